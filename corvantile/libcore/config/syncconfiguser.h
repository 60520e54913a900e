// DRX_SyncConfigUser: the product's user configuration, record "SyncConf" in the user
// configuration file (type 1011): the platform's user options plus the sync commands, space
// monitors, network shares, sounds, custom configurations, the history of all commands, the
// cluster copy options and the state and reports directories. Saved configurations and the
// cluster settings file live in their own classes.
#pragma once

#include <atomic>
#include <shared_mutex>
#include <string>

#include "libbase/drx_configobj.h"
#include "libcore/command/commandlist.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/syncsoundlist.h"
#include "libcore/history/history.h"
#include "libcore/run/usersettings.h"
#include "libcore/state/pairstate.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_netdisk.h"
#include "libkrl/krl_spacemon.h"

class DRX_SyncReportIndex;

// Part bits of Deserialize and SetConfig beside the platform's KRL_PART_* bits.
inline constexpr u32 DRX_PART_COMMAND_LIST = 0x4;      // "CommandList"
inline constexpr u32 DRX_PART_CUSTOM_CONFIGS = 0x40;   // "CustomConfigs"
inline constexpr u32 DRX_PART_HISTORY = 0x80;          // "History"
inline constexpr u32 DRX_PART_NET_SHARES = 0x800;      // "NetShares"
inline constexpr u32 DRX_PART_CLUSTER_OPTIONS = 0x1000;  // "ClusterOptions"
inline constexpr u32 DRX_PART_SPACE_MONITORS = 0x2000;   // "SpaceMonitors"

// Default column mask of the preview view.
inline constexpr u32 DRX_DEFAULT_SYNC_VIEW_COLUMNS = 399;
// The report of a load that failed, before the reset to the defaults.
inline constexpr const char* DRX_USER_CONFIG_CORRUPTED =
    "User configuration file is corrupted. Reseting the current user profile to the default configuration.";
inline constexpr const char* DRX_USER_CONFIG_RESET_FAILED = "Unable to reset user configuration file.";

// Locking. The object owns one std::shared_mutex (GetConfigLock). No member function of
// this class, of its command list, history or options takes it: they call each other (a
// Deserialize saves, a command deletion reaches the history), so the outermost caller takes
// it around a whole operation -
//   exclusive: every change (requests that add, edit, delete, move or sort commands or change
//     options; LoadConfig, InitDefConfig, Deserialize, SetConfig, the end of a run that
//     updates last-sync data, history and counters, ResetCommandsStatus);
//   shared: every read (lookups, status requests, Serialize, SaveConfig, Clone as the
//     source, GetStateFileName, CheckSyncState).
// Threads keep command ids, never command pointers, across waits and lock releases. Only
// the command list's change counter (GetCommandsStatus) may be read without the lock. The
// space monitor list has its own mutex, taken inside this lock (never the other way round).
class DRX_SyncConfigUser : public DRX_SyncUserSettings, public DRX_SyncCommandOwner {
 public:
  // Builds the base on both arguments (owned by the caller) and the members with their
  // defaults; the server and connect logins default to "tulmo" and the connect host to
  // "localhost". Not valid (IsValid() 0) when a member could not be built.
  DRX_SyncConfigUser(KRL_Config* config, DRX_ConfigObj* params);
  ~DRX_SyncConfigUser() override;

  // The lock described above.
  std::shared_mutex& GetConfigLock() const { return lock_; }

  // ---- members (owned by this object) ----
  DRX_SyncCommandList* GetCommandList() { return &command_list_; }
  DRX_SpaceMonList* GetSpaceMonitors() { return &space_monitors_; }
  DRX_NetShareList* GetNetShares() { return &net_shares_; }
  DRX_SyncSoundList* GetSoundList() { return &sound_list_; }
  DRX_ConfigObj* GetCustomConfigs() { return &custom_configs_; }
  DRX_SyncHistory* GetSyncHistory() { return &sync_history_; }
  DRX_SyncClusterOptions* GetClusterOptions() { return &cluster_options_; }
  // The change counter of the command list.
  u32 GetCommandsStatus() const { return command_list_.GetCommandsStatus(); }

  // Directories: a text of 4096 bytes or more is refused (level-5 report, 0).
  const char* GetStateDirectory() const { return state_directory_.c_str(); }
  int SetStateDirectory(const char* directory);
  const char* GetReportsDirectory() const override { return reports_directory_.c_str(); }
  int SetReportsDirectory(const char* directory);
  u32 GetSyncViewColumns() const { return sync_view_columns_; }
  void SetSyncViewColumns(u32 columns) { sync_view_columns_ = columns; }

  // ---- commands ----
  // The first command whose list name equals `name` (null: 0) / whose id is `id`.
  int GetCommand(const char* name, DRX_SyncCommand** out);
  int GetCommand(u32 id, DRX_SyncCommand** out) override;

  // ---- DRX_SyncCommandOwner ----
  KRL_ConfigUser* GetCommandOptions() override { return this; }
  // Deletes the command's history (none is fine) and the state files of its pairs.
  void DeleteCommandData(u32 commandId) override;

  // ---- KRL_ConfigUser slots ----
  // Writes the file (caller holds the lock, shared or exclusive). A successful save also
  // counts as saved every change MarkUnsaved counted before it began.
  int SaveConfig(u32* error) override;
  // Changes not yet in the file, for a saver that writes them later: MarkUnsaved counts a
  // change; call it inside the exclusive section that made the change or after it (never
  // before: a save in between would count it without holding it). Any thread, no lock.
  void MarkUnsaved() { changes_.fetch_add(1, std::memory_order_acq_rel); }
  // 1 while a counted change has not been written by a successful SaveConfig.
  int HasUnsavedChanges() const {
    return changes_.load(std::memory_order_acquire) != saved_changes_.load(std::memory_order_acquire) ? 1 : 0;
  }
  int InitDefConfig(KRL_Config* config) override;
  // The server table for server products (KRL_IsServer), else the desktop table; with reset
  // the shortcuts are cleared first. Always 1.
  int ValidateShortcuts(u32 productType, int reset) override;
  int GetCommandByKey(const char* key, KRL_Command** command) override;
  // 17 server rows or 14 desktop rows, in order, at most `max`; *count = rows copied.
  int GetDefaultAdvancedOptions(u32 productType, tagKRL_ADVANCED_OPTION* table, u32 max, u32* count) override;
  u32 GetCommandCount() override { return command_list_.Count(); }
  // The description of a shortcut type; "" for other types.
  const char* GetKeyDescription(u32 type) override;

  // ---- records and files ----
  // Writes "SyncConf": the base options (with "FileType" 1011), "ProductType",
  // "ReportsDirectory", "SyncViewColumns", "CommandList", then "SpaceMonitors", "NetShares",
  // "SoundList", "CustomConfigs" when not empty, "History" and "ClusterOptions". Secrets go
  // through secretsMode (sealed for files, plain or omitted for peers); the run-time state of
  // monitors and shares is written only for peers. 0 with a report when a part fails.
  int Serialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED);
  // Reads the base options and the parts selected by `flags` (KRL_PART_* and DRX_PART_*;
  // "SoundList", "ReportsDirectory" and "SyncViewColumns" whatever the mask). Absent keys
  // and parts keep their values. A command list, space monitor list, share list or history
  // that cannot be read is reported and emptied, and reading goes on (a single bad command
  // is only skipped by the list); a base part that cannot be read is reported and keeps its
  // value. 0 when the sound list or custom configurations cannot be read, or when the save
  // that a version change or newly filled sounds asks for fails.
  int Deserialize(KRL_Config* config, DRX_ConfigObj* record, u32 flags, u32 secretsMode = KRL_SECRETS_SEALED);
  // The same with the command list read in `mode`: with DRX_READ_STRICT (records from
  // requests) a command list that fails the strict read is refused (0, the reason in
  // `message`, the list unchanged) instead of being emptied.
  int Deserialize(KRL_Config* config, DRX_ConfigObj* record, u32 flags, u32 secretsMode, DRX_RecordReadMode mode,
                  char* message, u32 size);
  // Loads the configuration file: 0 when it is missing (a first start: no report), cannot
  // be loaded (level 3 "Error (N) loading user config file - <file>") or read (the file is then moved aside as
  // "<file>.corrupt-<time>" so that a reset cannot overwrite it); then sets the state
  // directory and makes sure the reports directory exists.
  int LoadConfig(KRL_Config* config);
  // LoadConfig, and on failure the reset the programs do: the warning
  // DRX_USER_CONFIG_CORRUPTED (not for a first start without any file), the file kept aside
  // when it is still in place, InitDefConfig and SaveConfig; DRX_USER_CONFIG_RESET_FAILED
  // and 0 when that fails (also when the file cannot be kept aside). *wasReset (optional)
  // is 1 when the defaults were written.
  int LoadOrResetConfig(KRL_Config* config, int* wasReset);
  // At start, after the configuration and the report index are loaded: records in the
  // histories the runs that saved reports hold and the loaded file does not (a server that
  // died before its next save), DRX_SyncHistory::RecordReportedRuns from the file's
  // "SaveTime" (stamped by SaveConfig) on, and saves the configuration when a run was
  // recorded (a failed save is a warning: the runs are recorded again at the next start).
  // Caller holds the lock exclusive. The number of runs recorded.
  u32 RecordReportedRuns(DRX_SyncReportIndex* index);
  // Copies the parts of source selected by flags through a record "UserConfig" (secrets in
  // plain text, KRL_SECRETS_COPY: the record never leaves memory; a secret the source holds
  // unopened arrives unopened, an empty one leaves this object's value).
  int SetConfig(KRL_Config* config, DRX_SyncConfigUser* source, u32 flags);
  // A new configuration on config and this object's params record holding a copy of this
  // one (without a file name; its secrets are this one's, none of the built-in defaults);
  // null with "Cannot create DRX_SyncConfigUser" on failure. The caller owns it.
  DRX_SyncConfigUser* Clone(KRL_Config* config);
  // The base's list and "share <name>" for each network share whose password is unopened.
  void ListUnopenedSecrets(std::vector<std::string>* names) override;

  // ---- state files ----
  // The last-state file of a command's pair: "<state directory>/<cmd>_<pair>_last_state.bin"
  // (ids of four digits at least), creating the state directory when missing; *status 1 when
  // the file exists, else 10. A pair that keeps no state gives "NA" and status 10. 0 with a
  // report for an unknown command or pair, a directory that cannot be made or a name that
  // does not fit `size`.
  int GetStateFileName(u32 commandId, u32 pairId, u32* status, char* fileName, u32 size);
  int GetStateFileName(u32 commandId, u32 pairId, u32* status, std::string* fileName);
  // Whether a command's stateful pairs have usable state: *status 10 and "<name> - is a
  // stateless sync command.", 1 and "<name> - sync state is valid." or 0 and "<name> -
  // sync state is not valid."; the function returns 1 in all three cases, 0 with a report
  // for an unknown command. text: at least 260 bytes are enough for every name.
  int CheckSyncState(u32 commandId, u32* status, char* text, u32 size);
  // Whom a last-state file of the command's pair belongs to, as a run of the command writes
  // it: the command's id and state key, the pair's id, sync modes and roots (no run time).
  // What a state copied from elsewhere is placed under (DRX_RestampSyncStateFile). 0 for an
  // unknown command or pair, or a pair that keeps no state.
  int GetStateOwner(u32 commandId, u32 pairId, tagDRX_SYNC_STATE_HEADER* owner);
  // Deletes every last-state and new-state file of the command id in the state directory
  // (the command list calls it when it deletes a command, so that a later command with the
  // same id never finds them). 1 also when there was none.
  int DeleteCommandState(u32 commandId);
  // The same in the state directory `directory` (which this configuration uses): for a caller
  // that holds the configuration's lock shared.
  static int DeleteCommandStateIn(const std::string& directory, u32 commandId);

  // The parts that the last Deserialize or LoadConfig could not read and emptied or kept
  // (DRX_PART_* bits; KRL_PART_OPTIONS for any part of the base options). 0 after a clean read.
  u32 GetUnreadParts() const { return unread_parts_; }

 protected:
  // Hooks of a configuration saved by another product version: nothing to migrate so far.
  virtual int FixConfigVersion(const char* savedVersion, DRX_ConfigObj* record, int* fixed);
  virtual int ValidateVersionChange(KRL_Config* config);

 private:
  // Why the last LoadConfig failed: LoadOrResetConfig resets only after a missing file or
  // an unusable one.
  enum class LoadFailure { kNone, kMissing, kDamaged, kOther };

  // Deserialize without its final save; *saveNeeded is 1 when the configuration should be
  // saved again (another product version, sounds filled in).
  int ReadRecord(KRL_Config* config, DRX_ConfigObj* record, u32 flags, u32 secretsMode, DRX_RecordReadMode mode,
                 char* message, u32 size, int* saveNeeded);
  // The state directory by the account: root (the service) keeps its state below the
  // product's root directory, other accounts below their own data root; in either the
  // configuration's own directory (KRL_GetConfDirName: "state" for the default
  // configuration, "<name>_state" for another). `where` names the operation in reports.
  int DeriveStateDirectory(const char* where, std::string* directory);
  // The product configuration's root directory (the data root without one); "" when there
  // is none.
  std::string DataRootOfConfig();
  // The configuration's own reports directory below that root: "<root>/reports" for the
  // default configuration, "<root>/<name>_reports" for another (KRL_GetOwnDir).
  std::string DefaultReportsDirectory();
  // A configuration other than the default one never writes into the default one's reports
  // directory ("<root>/reports", which every configuration was given before they had their
  // own): that setting becomes its own directory. Another directory stays as it is.
  void KeepOwnReportsDirectory();
  KRL_Config* ProductOf(KRL_Config* config) const { return config != nullptr ? config : GetConfig(); }
  // The name the product configuration was chosen by (-conf_name); null without one.
  const char* ConfName() const;

  // All guarded by lock_ as described above the class.
  mutable std::shared_mutex lock_;
  DRX_SyncCommandList command_list_{this};
  DRX_SyncClusterOptions cluster_options_;
  DRX_SpaceMonList space_monitors_;
  DRX_NetShareList net_shares_;
  DRX_SyncSoundList sound_list_;
  DRX_ConfigObj custom_configs_{"CustomConfigs"};
  u32 sync_view_columns_ = DRX_DEFAULT_SYNC_VIEW_COLUMNS;
  std::string state_directory_;
  std::string reports_directory_;
  DRX_SyncHistory sync_history_;
  LoadFailure load_failure_ = LoadFailure::kNone;
  u32 unread_parts_ = 0;
  // Atomic, no lock: the changes MarkUnsaved counted, and the count the latest successful
  // save began with (saves under the shared lock may run at once; the higher count stays).
  std::atomic<u64> changes_{0};
  std::atomic<u64> saved_changes_{0};
};
