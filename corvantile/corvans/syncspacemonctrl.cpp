// The server's disk-space monitoring: the platform controller on the user configuration's
// monitor list, with its mail handed to the notification controller.

#include "corvans/syncspacemonctrl.h"

#include <mutex>
#include <shared_mutex>

#include "libcore/config/syncconfiguser.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libkrl/krl_logoptions.h"

DRX_SyncSpaceMonCtrl::DRX_SyncSpaceMonCtrl(KRL_Config* config, DRX_SyncConfigUser* userConfig,
                                           DRX_ConfigObj* /*options*/, DRX_CorvantileCtrl* ctrl)
    : DRX_SpaceMonCtrl(config, userConfig, userConfig != nullptr ? userConfig->GetSpaceMonitors() : nullptr),
      user_(userConfig),
      ctrl_(ctrl) {
  SetMailer(this);
}

DRX_SyncSpaceMonCtrl::~DRX_SyncSpaceMonCtrl() { StopAll(); }

int DRX_SyncSpaceMonCtrl::SendSpaceMonMail(const char* address, const char* subject, DRX_StringList* body) {
  DRX_SyncActionsCtrl* actions = actions_.load();
  if (actions == nullptr || user_ == nullptr) return 0;
  DRX_EmailOptions options(0, 1u << DRX_REPORT_FORMAT_TEXT, DRX_REPORT_FORMAT_TEXT);
  std::shared_lock<std::shared_mutex> hold(user_->GetConfigLock());
  // With e-mail off the notification controller takes the message and drops it; here that
  // is a mail not sent.
  if (!user_->GetEnableEmail()) return 0;
  return actions->SendNotification(address, subject, &options, body);
}
