// DRX_ConfigCopyJob: what a configuration copy from one server to another does in the GUI,
// for the saved-configuration dialog and the cluster options dialog alike: reach the
// destination with an account the user types in (kept in memory only, never the stored
// logins), and carry the state files of stateful pairs over through a private local
// directory that is gone when the job ends. Failures are reported (level 5) and kept, so the
// dialog can tell them in one "Error" box.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "libbase/drx_privatedir.h"
#include "libbase/drx_types.h"

class QWidget;
class KRL_Config;
class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_EntryDlg;
class DRX_SyncCommand;
class DRX_SyncCommandList;
class DRX_SyncConfigUser;
class KRL_ServerLink;

// How long the destination may take to answer the presence probe, and the connection with
// its login (ms).
inline constexpr u32 DRX_COPY_PROBE_TIMEOUT_MS = 1000;
inline constexpr u32 DRX_COPY_CONNECT_TIMEOUT_MS = 5000;

// Texts of the destination's login dialog.
inline constexpr const char* DRX_COPY_LOGIN_TITLE = "Destination Corvantile Server Login";
inline constexpr const char* DRX_COPY_LOGIN_USER = "User Name:";
inline constexpr const char* DRX_COPY_LOGIN_PASSWORD = "Password:";

// One copy; GUI thread only. Not copyable.
class DRX_ConfigCopyJob {
 public:
  // None of the pointers is owned. `source` is the caller's logged-in connection; `method`
  // ("Class::Method") begins every report of the job.
  DRX_ConfigCopyJob(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params,
                    DRX_CorvantileInterface* source, const char* method);
  // Closes the destination connection and removes the local directory with its files.
  ~DRX_ConfigCopyJob();
  DRX_ConfigCopyJob(const DRX_ConfigCopyJob&) = delete;
  DRX_ConfigCopyJob& operator=(const DRX_ConfigCopyJob&) = delete;

  // Probes host:port, asks for the destination's account in an entry dialog (the user name
  // of the source's login offered, the password shown as dots) and logs in. 1 with the
  // connection (GetDestination); 0 when the user cancelled (IsCancelled) or it failed.
  int ConnectDestination(const std::string& host, u16 port);
  DRX_CorvantileInterface* GetDestination() const { return destination_.get(); }

  // Copies the state files of the stateful pairs of `commands` whose state the source holds
  // as valid: from the source's saved configuration `sourceName` (empty: its running
  // configuration, commands found by id) to the destination's saved configuration
  // `destName` (commands found by name). A pair whose file the source lacks is passed over.
  int CopyStateFiles(const std::string& sourceName, DRX_SyncCommandList* commands, const char* destName);

  // Reports "<method>: <text>" at level 5 and keeps `text` as the failure; 0.
  int Fail(const std::string& text);
  int IsCancelled() const { return cancelled_; }
  const std::string& GetFailure() const { return failure_; }
  // The one "Error" box of a failed copy: `what` and the failure on the next lines, then, when
  // the source's connection is down, KRL_ConnectionStateText of a lost connection (being
  // restored while the link says so; `link` may be null: nothing reconnects). Nothing after a
  // cancel.
  void ShowFailure(const QString& what, KRL_ServerLink* link = nullptr);
  // The local directory of the state files (empty until the first state file is copied).
  const std::string& GetTempDir() const { return temp_dir_.GetPath(); }

 private:
  // Asks for the account; 0 when cancelled.
  int AskAccount(std::string* user, std::string* password);
  // Downloads one pair's state file from `remote` into the job's directory and uploads it to
  // the destination; the local file is removed whatever happened.
  int MovePairState(const std::string& remote, DRX_SyncCommand* command, u32 pairId, const char* destName);

  QWidget* parent_;
  KRL_Config* config_;
  DRX_SyncConfigUser* user_;
  DRX_ConfigObj* params_;
  DRX_CorvantileInterface* source_;
  std::string method_;
  std::unique_ptr<DRX_CorvantileInterface, void (*)(DRX_CorvantileInterface*)> destination_;
  DRX_PrivateTempDir temp_dir_;
  std::string failure_;
  int cancelled_ = 0;
};
