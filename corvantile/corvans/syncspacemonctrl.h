// DRX_SyncSpaceMonCtrl: the server's disk-space monitoring. It binds the platform's
// space-monitor controller to the server's user configuration (its monitor list and e-mail
// account) and sends the monitors' mail through the server's notification controller.
#pragma once

#include <atomic>

#include "libkrl/krl_spacemonctrl.h"

class DRX_ConfigObj;
class DRX_CorvantileCtrl;
class DRX_SyncActionsCtrl;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncSpaceMonCtrl : public DRX_SpaceMonCtrl, private DRX_SpaceMonMailer {
 public:
  // Watches the user configuration's space monitors; the options record is not used. All
  // arguments stay their owner's.
  DRX_SyncSpaceMonCtrl(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                       DRX_CorvantileCtrl* ctrl);
  ~DRX_SyncSpaceMonCtrl() override;  // stops the thread

  DRX_CorvantileCtrl* GetCtrl() const { return ctrl_; }
  // The notification controller the monitors' mail goes through (the task manager's); until
  // it is set, mail actions are reported as not sent.
  void SetActionsCtrl(DRX_SyncActionsCtrl* actions) { actions_.store(actions); }

 private:
  // Plain-text mail through the notification controller, with the user configuration's lock
  // held (shared) while it reads the account.
  int SendSpaceMonMail(const char* address, const char* subject, DRX_StringList* body) override;

  DRX_SyncConfigUser* const user_;
  DRX_CorvantileCtrl* const ctrl_;
  std::atomic<DRX_SyncActionsCtrl*> actions_{nullptr};
};
