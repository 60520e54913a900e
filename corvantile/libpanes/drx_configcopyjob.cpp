// The configuration copy's shared steps: reaching the destination with a typed account and
// carrying state files through a private directory.
#include "libpanes/drx_configcopyjob.h"

#include <QLineEdit>

#include <cinttypes>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/syncconnector.h"
#include "libcore/state/pairstate.h"
#include "libkrl/krl_secret.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"

namespace config_copy_job {

// The state check's answer for a command whose state files can be copied, and the state
// file name's answer for a file that exists.
constexpr u32 kStateValid = 1;
constexpr u32 kFileExists = 1;
// The width argument of the entry dialogs' labels, and the size of their text buffers.
constexpr int kLabelWidth = 130;
constexpr u32 kTextSize = 260;

// The deleter of destination_. It closes the transport while the interface that hands it out still
// exists, so Destroy has to come last. A unique_ptr never calls its deleter with null; the null
// check serves a direct call.
void CloseServer(DRX_CorvantileInterface* server) {
  if (server == nullptr) return;
  server->GetNetTransport()->Close();
  server->Destroy();
}

// Removes a local file when it goes out of scope.
struct RemoveOnExit {
  // A reference, not a copy: the string must outlive the guard. In MovePairState the path is
  // declared before the guard and so is destroyed after it.
  const std::string& path;
  ~RemoveOnExit() { DRX_DeleteFile(path.c_str()); }
};

}  // namespace config_copy_job

// Nothing is contacted or created here: destination_ starts out null and only carries its deleter.
// A null method becomes an empty string, because a std::string must not be built from a null
// pointer.
DRX_ConfigCopyJob::DRX_ConfigCopyJob(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                     DRX_ConfigObj* params, DRX_CorvantileInterface* source, const char* method)
    : parent_(parent),
      config_(config),
      user_(user),
      params_(params),
      source_(source),
      method_(method != nullptr ? method : ""),
      destination_(nullptr, config_copy_job::CloseServer) {}

// The order is spelled out because the members alone would go the other way round: temp_dir_ is
// declared after destination_ and would be destroyed first. Here the connection is closed before
// the directory is removed.
DRX_ConfigCopyJob::~DRX_ConfigCopyJob() {
  destination_.reset();
  temp_dir_.Remove();
}

// Always returns 0, so a failing step can end with "return Fail(...)". A later failure replaces
// the kept text; the reports keep them both.
int DRX_ConfigCopyJob::Fail(const std::string& text) {
  DRX_Report()(DRX_LEVEL_ERROR, "%s: %s", method_.c_str(), text.c_str());
  failure_ = text;
  return 0;
}

// Builds one text from up to three parts, with a blank line between them: what was tried, the kept
// failure, and the state of the source's connection.
void DRX_ConfigCopyJob::ShowFailure(const QString& what, KRL_ServerLink* link) {
  if (cancelled_) return;
  QString text = what;
  if (!failure_.empty()) text += QStringLiteral("\n\n") + QString::fromUtf8(failure_.c_str());
  if (KRL_IsConnectionDown(source_)) {
    // The source's connection was lost: being restored, or gone (also when the window has
    // brought it back meanwhile: the copy ran on the lost one).
    const KRL_LinkState state = link != nullptr && link->GetState() == KRL_LinkState::kReconnecting
                                    ? KRL_LinkState::kReconnecting
                                    : KRL_LinkState::kDown;
    // The link's name for the server is preferred; without a link the source's own name is used,
    // and with neither the name stays empty.
    const std::string where = link != nullptr ? link->GetServerName() : source_ != nullptr ? source_->GetFullName() : "";
    text += QStringLiteral("\n\n") + KRL_ConnectionStateText(state, where);
  }
  KRL_ErrorBox(parent_, text);
}

// Offers the login name of the source connection, or the user settings' connect name when that is
// empty. The user name is stored before the password is read, so a result of 0 can still leave
// *user filled.
int DRX_ConfigCopyJob::AskAccount(std::string* user, std::string* password) {
  std::string offered = source_ != nullptr ? source_->GetLoginUserName() : std::string();
  if (offered.empty() && user_ != nullptr) offered = user_->GetConnectUserName();
  DRX_EntryDlg dialog(parent_, DRX_COPY_LOGIN_TITLE, 0);
  dialog.AddEntry(DRX_COPY_LOGIN_USER, offered.c_str(), config_copy_job::kLabelWidth);
  dialog.AddEntry(DRX_COPY_LOGIN_PASSWORD, "", config_copy_job::kLabelWidth);
  dialog.GetEntry(1)->setEchoMode(QLineEdit::Password);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return 0;
  // One buffer takes both entries in turn, the password last, so the single wipe further down
  // covers it.
  char buffer[config_copy_job::kTextSize];
  if (!dialog.GetData(0, buffer, sizeof buffer)) return 0;
  *user = buffer;
  // The result is held back instead of returned at once, so that the buffer and the edit are
  // cleared even when the read fails.
  const int read = dialog.GetData(1, buffer, sizeof buffer);
  if (read) *password = buffer;
  DRX_Cleanse(buffer, sizeof buffer);
  // The dialog's own copy goes with it; the edit is emptied before that.
  dialog.GetEntry(1)->clear();
  return read;
}

// The steps run in a fixed order: probe, account, login. The probe comes first so that the user is
// not asked for a password when nothing answers at that address.
int DRX_ConfigCopyJob::ConnectDestination(const std::string& host, u16 port) {
  DRX_SyncConnector connector(config_, user_, params_);
  u32 productType = 0;
  if (!connector.IsServerRunning(host.c_str(), port, DRX_COPY_PROBE_TIMEOUT_MS, &productType)) {
    return Fail(DRX_Format("Cannot connect to Corvantile server - %s:%d", host.c_str(), static_cast<int>(port)));
  }
  std::string user, password;
  if (!AskAccount(&user, &password)) {
    KRL_WipeText(&password);
    // A cancel sets no failure text and makes no report; ShowFailure sees the flag and shows
    // nothing.
    cancelled_ = 1;
    return 0;
  }
  DRX_CorvantileInterface* destination = nullptr;
  std::string refused;
  const int connected = connector.Connect(host.c_str(), port, DRX_COPY_CONNECT_TIMEOUT_MS, 1, user.c_str(),
                                          password.c_str(), &destination, &refused);
  // Wiped before the result is looked at, so the success path and both failure paths leave no
  // password in this string.
  KRL_WipeText(&password);
  if (!connected) {
    // The connector reported the refused login itself; a connection that could not be
    // made is this job's to report.
    if (!refused.empty()) {
      // Kept without Fail, which would report the same refusal a second time.
      failure_ = refused;
      return 0;
    }
    return Fail(DRX_Format("Cannot connect to Corvantile server - %s:%d", host.c_str(), static_cast<int>(port)));
  }
  // From here the job owns the connection; one left from an earlier call would be closed by this
  // reset.
  destination_.reset(destination);
  return 1;
}

// Needs a successful ConnectDestination first. An empty sourceName selects the source's calls that
// take a command id, any other name those that take the configuration and command names. The first
// failure ends the copy, and files uploaded before it are not taken back.
int DRX_ConfigCopyJob::CopyStateFiles(const std::string& sourceName, DRX_SyncCommandList* commands,
                                      const char* destName) {
  if (destination_ == nullptr || commands == nullptr) return Fail("Not connected to the destination server.");
  for (auto* item = commands->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    u32 state = 0;
    std::string text;
    const int checked = sourceName.empty()
                            ? source_->CheckSyncState(command->GetId(), &state, &text)
                            : source_->CheckConfigSyncState(sourceName.c_str(), command->GetName(), &state, &text);
    if (!checked) return Fail(DRX_Format("Cannot check command sync state for - %s", command->GetName()));
    // A command without a valid state is no failure: its pairs are skipped and the copy goes on.
    if (state != config_copy_job::kStateValid) continue;
    for (auto* pairItem = command->GetPairList()->GetHead(); pairItem != nullptr; pairItem = pairItem->GetNext()) {
      const DRX_SyncPair* pair = pairItem->GetData();
      if (pair == nullptr || !DRX_SyncPairState::IsStatefulPair(pair->GetSyncMode(), pair->GetDest2Mode())) continue;
      u32 fileState = 0;
      std::string remote;
      const int named = sourceName.empty() ? source_->GetStateFileName(command->GetId(), pair->GetId(), &fileState,
                                                                        &remote)
                                           : source_->GetConfigStateFileName(sourceName.c_str(), command->GetName(),
                                                                             pair->GetId(), &fileState, &remote);
      if (!named) {
        return Fail(DRX_Format("Cannot get state file name for %s (Pair=%" PRIu32 ")", command->GetName(),
                               pair->GetId()));
      }
      if (fileState != config_copy_job::kFileExists) continue;
      // MovePairState has already reported and kept its failure, so nothing is added here.
      if (!MovePairState(remote, command, pair->GetId(), destName)) return 0;
    }
  }
  // Also reached when no file had to be copied, for example with an empty list.
  return 1;
}

// The directory is created for the first file and reused for later ones. The two ids keep the
// local names apart: command 7 with pair 2 gives "7_2.bin".
int DRX_ConfigCopyJob::MovePairState(const std::string& remote, DRX_SyncCommand* command, u32 pairId,
                                     const char* destName) {
  u32 error = 0;
  if (temp_dir_.GetPath().empty() && !temp_dir_.Create("corvantile-copy-", &error)) {
    return Fail("Cannot get temp directory.");
  }
  const std::string local =
      DRX_JoinPath(temp_dir_.GetPath(), DRX_Format("%" PRIu32 "_%" PRIu32 ".bin", command->GetId(), pairId));
  // The name is made here, new and not through a link; the download replaces it whole.
  {
    // The inner block ends the life of this file object before the download writes to the same
    // path.
    DRX_File file;
    if (!file.Open(local.c_str(), DRX_FILE_WRITE | DRX_FILE_CREATE_NEW | DRX_FILE_NO_FOLLOW | DRX_FILE_PRIVATE,
                   &error)) {
      return Fail(DRX_Format("Cannot create state file (ERR:%" PRIu32 ") - %s", error, local.c_str()));
    }
  }
  // Set up only after the file was created here, so a failed create deletes nothing. Each return
  // below removes the file.
  config_copy_job::RemoveOnExit removeLocal{local};
  if (!source_->GetNetTransport()->DownloadFile(remote.c_str(), local.c_str(), 1, &error, nullptr)) {
    return Fail(DRX_Format("Cannot download state file (ERR:%" PRIu32 ") - %s", error, remote.c_str()));
  }
  u32 status = 0;
  std::string target;
  // The destination chooses its own path for the file, found by configuration and command name,
  // with the pair id carried over unchanged. The returned status is not tested, since the file is
  // about to be written.
  if (!destination_->GetConfigStateFileName(destName, command->GetName(), pairId, &status, &target)) {
    return Fail(DRX_Format("Cannot get state file name for %s (Pair=%" PRIu32 ")", command->GetName(), pairId));
  }
  if (!destination_->GetNetTransport()->UploadFile(local.c_str(), target.c_str(), 1, &error, nullptr)) {
    // The destination says why it did not take a state (another pair's, damaged).
    const std::string& reason = destination_->GetNetTransport()->GetLastErrorText();
    // The server's own words are preferred; the error number with the target path is used only
    // when it gave none.
    if (!reason.empty()) {
      return Fail(DRX_Format("The state of %s (Pair=%" PRIu32 ") was not taken: %s", command->GetName(), pairId,
                             reason.c_str()));
    }
    return Fail(DRX_Format("Cannot upload state file (ERR:%" PRIu32 ") - %s", error, target.c_str()));
  }
  return 1;
}
