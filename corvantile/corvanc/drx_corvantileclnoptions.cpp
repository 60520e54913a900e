// The console's options dialog: the server's options shown together with the console's own GUI
// options and shortcuts; what the user changed of the server's options saved to the server at
// OK (the dialog stays open while the server cannot be reached or refuses them), the rest to
// the console's configuration.
#include <QToolBar>

#include "corvanc/drx_corvantilecln.h"
#include "libbase/drx_report.h"
#include "libclient/drx_serveroptions.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_users.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_uiservices.h"

namespace drx_corvantileclnoptions {

// The parts the options dialog sends back: the options, the advanced options and the accounts
// (which the server takes only from a login that may manage them). 0x8000 is part of the
// console's word but selects no part of today's configuration.
constexpr u32 kOptionParts = KRL_PART_OPTIONS | KRL_PART_ADVANCED | KRL_PART_USERS | 0x8000;
static_assert(kOptionParts == 0x8421);

// The server's user configuration as a record (plain secrets) without the console's own GUI
// options `added` for the dialog: what is compared and sent.
void ServerRecord(DRX_SyncConfigUser* user, const std::vector<std::string>& added, DRX_ConfigObj* record) {
  record->Clear();
  user->Serialize(record, KRL_SECRETS_PLAIN);
  DRX_ConfigObj* advanced = nullptr;
  if (added.empty() || !record->GetField(user->GetAdvancedOptions()->GetName(), &advanced)) return;
  for (const std::string& name : added) advanced->DeleteField(name.c_str());
}

}  // namespace drx_corvantileclnoptions

int DRX_CorvantileCln::CopyGuiOptions(KRL_ConfigUser* from, KRL_ConfigUser* to, std::vector<std::string>* added) {
  if (from == nullptr || to == nullptr) return 1;
  for (const char* name : KRL_GUI_OPTION_NAMES) {
    // Only an option both hold is copied: one the source lacks leaves the target's value as it
    // is (the server's table has no "Minimize To System Tray"). One the target lacks is added
    // only when `added` is given, which then lists it, so that the caller can take it out
    // again before the target goes back to its owner.
    if (!from->IsAdvancedFlag(name)) continue;
    if (!to->IsAdvancedFlag(name)) {
      if (added == nullptr || !to->GetAdvancedOptions()->AddField(name, from->GetAdvancedOption(name))) continue;
      added->push_back(name);
      continue;
    }
    to->SetAdvancedOption(name, from->GetAdvancedOption(name));
  }
  DRX_ConfigObj shortcuts("Shortcuts");
  if (from->SerializeShortcuts(&shortcuts)) to->DeserializeShortcuts(&shortcuts);
  return 1;
}

void DRX_CorvantileCln::AdvancedOptions() {
  using namespace drx_corvantileclnoptions;
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  if (!LoadServerConfig()) return;
  const u16 oldPort = server_user_.GetServerControlPort();
  // The saved connection follows the server's login only when the console is connected with it.
  const int serverLogin = DRX_IsServerLogin(local_user_.GetConnectUserName(), &server_user_);
  // The dialog's GUI page shows the console's own four GUI options: those the server's record
  // holds show the console's values, those it lacks are added to the working copy for the
  // dialog and taken out again. Neither counts as the user's change of the server's options.
  CopyGuiOptions(&local_user_, &server_user_);
  std::vector<std::string> added;
  CopyGuiOptions(&local_user_, &server_user_, &added);
  const auto takeOut = [&] {
    for (const std::string& name : added) server_user_.GetAdvancedOptions()->DeleteField(name.c_str());
  };
  // Saved at OK while the dialog is open: what the user changed, onto the server's
  // configuration as it is then.
  KRL_Config product(KRL_PRODUCT_SERVER);
  DRX_SyncConfigUser stored(&product, GetOptions());
  DRX_OptionsSave outcome = DRX_OptionsSave::kCancelled;
  const u32 pageMask = (permissions_ & KRL_PERM_USER_ACCOUNTS) != 0 ? KRL_OPTIONS_CONSOLE_ACCOUNTS : KRL_OPTIONS_CONSOLE;
  {
    KRL_OptionsDlg dialog(this, &server_config_, &server_user_, GetOptions(), pageMask, client_user_id_);
    dialog.FillDialog();
    DRX_ServerOptionsEdit edit;
    edit.method = "DRX_CorvantileCln::AdvancedOptions";
    edit.config = &server_user_;
    edit.shownPort = oldPort;
    edit.parts = kOptionParts;
    edit.record = [&](DRX_ConfigObj* record) { ServerRecord(&server_user_, added, record); };
    edit.link = &server_link_;
    outcome = DRX_RunServerOptionsDialog(&dialog, edit, &product, &stored);
  }
  if (outcome == DRX_OptionsSave::kCancelled) {
    takeOut();
    return;
  }
  CopyGuiOptions(&server_user_, &local_user_);
  takeOut();
  if (tool_bar_ != nullptr) tool_bar_->setVisible(local_user_.GetAdvancedOption("Show Main Toolbar") != 0);

  u32 error = 0;
  if (!local_user_.SaveConfig(&error)) {
    DRX_Report()(5, "DRX_CorvantileCln::AdvancedOptions: Cannot save product configuration file");
    return;
  }
  if (outcome == DRX_OptionsSave::kSent) {
    // The login as the server stores it now.
    DRX_SavedLogin saved{local_user_.GetConnectUserName(), local_user_.GetConnectPassword(),
                         local_user_.GetConnectControlPort()};
    DRX_FollowServerLogin(&stored, serverLogin, oldPort, &saved);
    local_user_.SetConnectUserName(saved.userName.c_str());
    local_user_.SetConnectPassword(saved.password.c_str());
    local_user_.SetConnectControlPort(saved.port);
  }
  ApplyGuiOptions();
  DRX_Report()(3, "Product configuration saved.");
}
