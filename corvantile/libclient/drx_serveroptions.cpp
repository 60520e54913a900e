/*
 * Moves a server's options between the server, an options dialog and the client's saved login. The
 * dialog run records the options as shown, and at each OK records them again; a difference goes to
 * the save, which loads the server's present configuration, merges in only what the user changed
 * and sends the result. The save's outcome decides whether the dialog closes or stays open with
 * the entries. The shown record must therefore be taken before the user edits anything. Separate
 * helpers read the connect dialog, confirm a new control port and carry changed login data over to
 * the saved login.
 */
#include "libclient/drx_serveroptions.h"

#include <QMessageBox>

#include <cstring>

#include "libbase/drx_configobj.h"
#include "libbase/drx_crypto.h"
#include "libbase/drx_recordmerge.h"
#include "libbase/drx_report.h"
#include "libclient/drx_saveboxes.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/serverreasons.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_secret.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/krl_acceptcheck.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"

namespace drx_serveroptions {

// The longest host name, user name and password the connect dialog hands over.
constexpr u32 kConnectTextBytes = 260;

// The text a buffer of kConnectTextBytes + 1 holds up to its terminator.
std::string BufferText(const std::string& buffer) { return buffer.substr(0, buffer.find('\0')); }

}  // namespace drx_serveroptions

int DRX_ReadConnectDialog(DRX_ClientConnectDlg* dialog, DRX_ConnectEntry* entry) {
  using drx_serveroptions::BufferText;
  using drx_serveroptions::kConnectTextBytes;
  // Each buffer is 261 bytes, 260 for text and one for the terminator, and starts zero-filled so
  // that BufferText finds an end. The entry is written only when the dialog gave its data.
  std::string host(kConnectTextBytes + 1, '\0'), user(kConnectTextBytes + 1, '\0'),
      password(kConnectTextBytes + 1, '\0');
  u16 port = 0;
  const int read = dialog->GetData(host.data(), static_cast<u32>(host.size()), &port, user.data(),
                                   static_cast<u32>(user.size()), password.data(), static_cast<u32>(password.size()));
  if (read) {
    entry->hostName = BufferText(host);
    entry->port = port;
    entry->userName = BufferText(user);
    entry->password = BufferText(password);
  }
  // Runs whether or not the read worked, so the password does not linger in this buffer after the
  // return.
  DRX_Cleanse(password.data(), password.size());
  return read;
}

int DRX_LoadServerConfig(DRX_CorvantileInterface* client, KRL_Config* product, DRX_SyncConfigUser* user) {
  if (client == nullptr) return 0;
  if (!client->GetProductConfig(product)) {
    DRX_Report()(5, "DRX_LoadServerConfig: Cannot load server product configuration");
    return 0;
  }
  // Cleared before the read, so a secret the server does not send stays blank instead of keeping
  // an earlier value. The product configuration has to be loaded first because the user
  // configuration is read against it. If this second read fails, `product` is already replaced and
  // the secrets of `user` are gone.
  user->ClearSecretOptions();
  if (!client->GetUserConfig(product, user)) {
    DRX_Report()(5, "DRX_LoadServerConfig: Cannot load server user configuration");
    return 0;
  }
  return 1;
}

// The comparison is exact, upper and lower case included; a null login name gives 0.
int DRX_IsServerLogin(const char* loginUser, const KRL_ConfigUser* server) {
  return loginUser != nullptr && std::strcmp(loginUser, server->GetServerUserName()) == 0 ? 1 : 0;
}

// An unchanged port passes without a question. Any answer but OK puts the old port back into the
// configuration, so a caller that goes on uses the old one.
int DRX_ConfirmServerPort(QWidget* parent, KRL_ConfigUser* server, u16 oldPort) {
  if (server->GetServerControlPort() == oldPort) return 1;
  const QMessageBox::StandardButton answer = KRL_GetUiServices()->MessageBox(
      parent, KRL_BoxKind::Information, QStringLiteral("Message"), QString::fromUtf8(DRX_SERVER_PORT_QUESTION),
      QMessageBox::Ok | QMessageBox::Cancel, Qt::PlainText);
  if (answer == QMessageBox::Ok) return 1;
  server->SetServerControlPort(oldPort);
  return 0;
}

DRX_OptionsSave DRX_SaveServerOptions(DRX_CorvantileInterface* client, DRX_ConfigObj* shown, DRX_ConfigObj* edited,
                                      int webSwitched, u32 parts, KRL_Config* product, DRX_SyncConfigUser* stored,
                                      std::string* reasons) {
  if (reasons != nullptr) reasons->clear();
  if (KRL_IsConnectionDown(client)) return DRX_OptionsSave::kUnreachable;
  // Set before the first request, so that `failed` can gather the reasons for a refused load as
  // well as for a refused send.
  const u32 mark = DRX_MarkServerLog(client);
  // A request that failed: the connection went down, or the server refused it (and says why).
  const auto failed = [&] {
    if (KRL_IsConnectionDown(client)) return DRX_OptionsSave::kUnreachable;
    if (reasons != nullptr) *reasons = DRX_JoinServerReasons(client, mark);
    return DRX_OptionsSave::kRefused;
  };
  // The configuration as the server has it now, which others may have changed since the
  // dialog opened.
  if (!DRX_LoadServerConfig(client, product, stored)) return failed();
  DRX_ConfigObj now;
  u32 changes = 0;
  // Secrets are written and read back in the same plain form; the two flags must stay equal for
  // the values to survive the round trip. As long as nothing was merged, `stored` is left as it
  // was loaded.
  if (!stored->Serialize(&now, KRL_SECRETS_PLAIN) || !DRX_MergeRecordChanges(shown, edited, &now, &changes) ||
      (changes != 0 && !stored->Deserialize(product, &now, KRL_PART_ALL, KRL_SECRETS_PLAIN))) {
    DRX_Report()(5, "DRX_SaveServerOptions: Cannot apply the changed options to the server's configuration");
    return DRX_OptionsSave::kCancelled;
  }
  if (changes == 0) return DRX_OptionsSave::kUnchanged;
  // At this point `stored` already holds the merged options. If the send fails it differs from the
  // server, which the load at the start of the next attempt corrects.
  if (!client->SetUserConfig(stored, parts)) return failed();
  // Done after the send, so the server has the new settings before its web server is switched. The
  // direction comes from the merged configuration, and the outcome is kSent whatever these two
  // calls return.
  if (webSwitched) {
    if (stored->GetEnableWebServer()) {
      client->StartWebServer();
    } else {
      client->StopWebServer();
    }
  }
  return DRX_OptionsSave::kSent;
}

DRX_OptionsSave DRX_RunServerOptionsDialog(KRL_OptionsDlg* dialog, const DRX_ServerOptionsEdit& edit,
                                           KRL_Config* product, DRX_SyncConfigUser* stored) {
  DRX_ConfigObj shown;
  // The base for each later comparison, taken once before the dialog runs. It is not renewed after
  // a failed save, so a second OK still sends all the user's changes.
  edit.record(&shown);
  const int shownWeb = edit.config->GetEnableWebServer();
  DRX_OptionsSave outcome = DRX_OptionsSave::kCancelled;
  const QString refused = QStringLiteral("Cannot save server configuration file");
  // At OK, with the dialog still open: 1 closes it, 0 keeps it open with what the user entered.
  const auto commit = [&]() -> int {
    if (!dialog->UpdateConfig()) {
      DRX_Report()(5, "%s: Cannot take the options from the dialog", edit.method);
      outcome = DRX_OptionsSave::kCancelled;
      return 1;
    }
    // The answer needs no check: a Cancel has restored the old port in edit.config, and the other
    // options are still saved. The `edited` record is built afterwards for this reason. With 7000
    // shown, 7100 entered and Cancel chosen, it holds 7000, and if nothing else changed the
    // outcome is kUnchanged.
    if (edit.config->GetServerControlPort() != edit.shownPort) {
      DRX_ConfirmServerPort(dialog, edit.config, edit.shownPort);
    }
    DRX_ConfigObj edited;
    edit.record(&edited);
    // Nothing to send: closed as any OK without a change, whatever the connection.
    if (DRX_SameField(&shown, &edited)) {
      outcome = DRX_OptionsSave::kUnchanged;
      return 1;
    }
    // Taken afresh: the window may have connected again since the last OK.
    DRX_CorvantileInterface* client = edit.link->GetServer();
    std::string reasons;
    outcome = client == nullptr
                  ? DRX_OptionsSave::kUnreachable
                  : DRX_SaveServerOptions(client, &shown, &edited, edit.config->GetEnableWebServer() != shownWeb,
                                          edit.parts, product, stored, &reasons);
    if (outcome == DRX_OptionsSave::kUnreachable) {
      DRX_ShowSaveUnreachable(dialog, edit.link, refused);
      return 0;
    }
    if (outcome == DRX_OptionsSave::kRefused) {
      DRX_Report()(5, "%s: Cannot save server configuration file", edit.method);
      DRX_ShowSaveRefused(dialog, refused, reasons);
      return 0;
    }
    // Reached for kSent and kUnchanged, and also for kCancelled when the merge could not be
    // applied, so that failure closes the dialog too.
    return 1;
  };
  // An earlier OK may have left kRefused or kUnreachable in `outcome`; a dialog that is then
  // cancelled must report kCancelled instead.
  if (!KRL_RunWithAcceptCheck(dialog, dialog, commit)) return DRX_OptionsSave::kCancelled;
  return outcome;
}

// Name and password follow only when `serverLogin` is set, and a blank server password keeps the
// saved one. The port follows for every login, but only when it differs from the one shown.
int DRX_FollowServerLogin(const KRL_ConfigUser* server, int serverLogin, u16 shownPort, DRX_SavedLogin* saved) {
  if (serverLogin != 0) {
    saved->userName = server->GetServerUserName();
    if (server->GetServerPassword()[0] != '\0') saved->password = server->GetServerPassword();
  }
  if (server->GetServerControlPort() != shownPort) saved->port = server->GetServerControlPort();
  return 1;
}
