// Saved configurations: DRX_SyncConfigInfo (one named snapshot of the user configuration:
// id, name, date and time of its last save) and DRX_SyncConfigList (the catalogue, its file,
// and the snapshot files with their state directories, docs/saved-configurations.md).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"

class KRL_Config;
class DRX_SyncCommand;
class DRX_SyncConfigUser;

// Record file type of the catalogue and of each saved configuration; Serialize writes it as
// "FileType".
inline constexpr u32 DRX_CONFIG_LIST_FILE_TYPE = 1012;

// The saved configurations that a configuration copy makes on its destination are named
// "YYYYMMDD-HHMMSS-<own part><suffix>": the second of the copy's start, a part of the copy's
// own (no two copies share one) and what the configuration is: the copy's staging, which the
// commit makes the running configuration, or the configuration kept before a replacement.
// Earlier utilities wrote the names without the own part.
inline constexpr const char* DRX_SYNC_STAGING_SUFFIX = "-sync-staging";
inline constexpr const char* DRX_BEFORE_SYNC_SUFFIX = "-before-sync";
// The name of one copy's configuration; `ownPart` of letters, digits and "-" only.
std::string DRX_MakeCopyConfigName(u64 absTime, const std::string& ownPart, const char* suffix);
// Whether `name` is such a name (with or without an own part) for `suffix`.
bool DRX_IsCopyConfigName(const std::string& name, const char* suffix);

// One saved configuration. Its record is a child named by the id in decimal, with
// "ConfigId", "ConfigName", "ConfigDate" and "ConfigTime".
class DRX_SyncConfigInfo : public DRX_Object {
 public:
  // Id 0xFFFFFFFF, empty texts.
  DRX_SyncConfigInfo() = default;
  DRX_SyncConfigInfo(const DRX_SyncConfigInfo& other) : DRX_Object(), d_(other.d_) {}
  DRX_SyncConfigInfo& operator=(const DRX_SyncConfigInfo& other) {
    d_ = other.d_;
    return *this;
  }

  u32 GetConfigId() const { return d_.id; }
  void SetConfigId(u32 id) { d_.id = id; }
  // Text setters refuse (level-5 report, 0, value kept) a text that does not fit its member,
  // terminator included: 260 bytes for the name, 64 for the date and the time.
  const char* GetConfigName() const { return d_.name.c_str(); }
  int SetConfigName(const char* name);
  const char* GetConfigDate() const { return d_.date.c_str(); }
  int SetConfigDate(const char* date);
  const char* GetConfigTime() const { return d_.time.c_str(); }
  int SetConfigTime(const char* time);
  // Date and time = now, in the platform's date and time texts. Always 1.
  int UpdateConfigDate();

  // Adds the four fields to record. 1 for a record.
  int Serialize(DRX_ConfigObj* record) const;
  // Takes each field that is present and keeps the current value otherwise; a text longer
  // than its member is cut (on a character boundary). 1 for a record.
  int Deserialize(DRX_ConfigObj* record);

 private:
  struct Data {
    u32 id = DRX_INVALID_ID;
    std::string name;
    std::string date;
    std::string time;
  };
  Data d_;
};

// A check of each command that enters the running configuration from a snapshot, or a
// snapshot from a peer's record (the server's allowed roots, the fields the caller may not
// change, the pairs' directories): `command` as it comes in, `previous` the command of the
// same id that it replaces there (null for a command that is new there). 0 refuses the whole
// load, with its own report.
using DRX_ConfigCommandCheck = std::function<int(DRX_SyncCommand* command, DRX_SyncCommand* previous)>;

// The catalogue: one item per saved configuration, item id = configuration id, item name =
// configuration name, item data = the owned entry. Names compare byte-exact and
// case-sensitively; a null name matches nothing.
//
// Files, below the configuration's own "<product root>/config" ("<name>_config" for a
// configuration other than "corvan"; the data root without a product root): the catalogue
// "config_list.tdx", each snapshot "config_NNNN.tdx" (record "UserConfig", secrets sealed,
// written through a temporary file and renamed, no backup) and its state directory
// "state_NNNN" (copies of the last-state files of its stateful commands).
//
// Locking: mutex_ guards the entries, the next id and the damaged mark; every public member
// below takes it (the list base's own members do not: they are for the owner while nothing
// else uses the list). An operation that reads or changes the user configuration takes the
// configuration's lock inside mutex_ (shared to read and save, exclusive to change), never
// the other way round: a caller must not hold the configuration's lock.
class DRX_SyncConfigList : public DRX_OwningList<DRX_SyncConfigInfo> {
  // One snapshot state file copied to a staging directory for the running configuration.
  struct StagedState;
  // A directory of an operation's own, removed when the operation ends.
  class StagingDir;

 public:
  // An empty catalogue; none of the three is owned (the product configuration gives the
  // product type and, for the files, the root directory).
  DRX_SyncConfigList(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params);
  DRX_SyncConfigList(const DRX_SyncConfigList&) = delete;
  DRX_SyncConfigList& operator=(const DRX_SyncConfigList&) = delete;

  // Deletes every entry; the next id is 0 again. 1.
  int ClearAll();

  // The id the next new entry gets: one more than the highest id seen since the last
  // ClearAll (deleting an entry never lowers it; Load also counts the snapshot files and
  // state directories on disk, so an id is never handed out twice).
  u32 GetNextConfigId() const;

  // The entry of that name: 1 with *out set (when out is not null), else 0. The entry is
  // the list's: use it only while nothing else changes the list.
  int GetConfig(const char* name, DRX_SyncConfigInfo** out) const;
  int IsConfigExists(const char* name) const;
  // The names of the entries, in list order.
  std::vector<std::string> ListNames() const;

  // Record "SyncConfigList": "FileType" 1012, "ProductType", then the child "ConfigList"
  // with one entry record per item in list order. 0 with a report when a child record
  // cannot be added.
  int Serialize(DRX_ConfigObj* record);
  // Reads a catalogue record and appends its entries to the items already present.
  // Refused as a whole, nothing changed, when "FileType" is missing or not 1012 ("...: file
  // type is invalid (N)", N = 0 when missing), when "ConfigList" is missing, or when an entry
  // has no id, no name, or an id or name already in the catalogue ("...: cannot set config
  // info name" or "...: cannot deserialize config list"). "ProductType" is not used. The
  // next id becomes one more than the highest id read, when that is higher.
  int Deserialize(DRX_ConfigObj* record);

  // One line "NNNN <date> <time> <name>\n" per entry, or "No saved product configurations
  // to display.\n". Show prints it on standard output.
  std::string GetShowText() const;
  int Show() const;

  // ---- files ----
  // ClearAll, then reads the catalogue file; a missing file is an empty catalogue (1). A
  // file that cannot be read or is refused by Deserialize gives 0 with a report, stays on
  // disk as it is, and marks the catalogue damaged: every change (SaveConfig, SetConfig,
  // DeleteConfig) is then refused until a Load succeeds, so it is never overwritten.
  int Load();
  // Writes the catalogue file (temporary file and rename; the previous one kept as ".bak").
  // 0 with "DRX_SyncConfigList::Save: Cannot save config list file - <file>".
  int Save();
  // Snapshots the current user configuration under `name` (a new entry, or the existing
  // one overwritten, its id kept): the state files of its stateful commands whose state is
  // valid go to a new staging directory first, the snapshot file is written, and the
  // staging directory replaces the snapshot's state directory. A name that a command could
  // not have (empty, "/", "..", control bytes) is refused before anything is written. A
  // new entry is dropped again when its snapshot could not be written.
  int SaveConfig(const char* name);
  // Reads the snapshot into `record` (no fall-back to another file). 0 with a report for an
  // unknown name or a file that cannot be read.
  int LoadConfig(const char* name, DRX_ConfigObj* record);
  // Reads the snapshot into `target` (a configuration nothing else uses): every part must
  // be readable and the command list must pass the strict reading, else 0 with "...:
  // cannot deserialize configuration - <name>".
  int LoadConfig(const char* name, DRX_SyncConfigUser* target);
  // Makes the snapshot the current configuration: it is read and checked completely
  // (`check`, optional, sees each command) and its state files are staged before the
  // current configuration changes; then the parts are copied in under the exclusive lock,
  // timed and scheduled commands that are active get their next start from now, the
  // configuration is saved and the staged state files are renamed into the state directory.
  // A refused snapshot, or one whose save fails, changes nothing.
  int LoadConfig(const char* name, const DRX_ConfigCommandCheck& check = nullptr);
  // Adds the snapshot's commands whose names the current configuration lacks, each under a
  // new id, with its valid state files copied to the new id's names, and saves; when a command
  // cannot be added or the save fails, the added commands and their state files leave again.
  // 1 also when nothing was added.
  int LoadCommands(const char* name, const DRX_ConfigCommandCheck& check = nullptr);
  // Stores a record received from elsewhere as the snapshot `name` (new or replaced): it is
  // read over the snapshot's current content (or the defaults for a new name) in
  // `secretsMode` (a blank secret keeps the snapshot's value) and `flags` (DRX_PART_*,
  // KRL_PART_*), strictly, checked by `check`, and written with its secrets sealed; a refused
  // record or a failed write keeps the previous snapshot. The state directory stays.
  int SetConfig(const char* name, DRX_ConfigObj* record, u32 secretsMode, u32 flags,
                const DRX_ConfigCommandCheck& check = nullptr);
  // The same for a record in file form (secrets sealed by this machine), all parts.
  int SetConfig(const char* name, DRX_ConfigObj* record);
  // The state files of a snapshot's commands, copied for the running configuration into a
  // directory of their own below the config directory, which goes with the object.
  class StateStage {
   public:
    StateStage();
    ~StateStage();
    StateStage(const StateStage&) = delete;
    StateStage& operator=(const StateStage&) = delete;
    // Moves the staged files of the snapshot's command `commandName` to the state files of
    // the running configuration's command `commandId` (caller holds the configuration's lock,
    // the command in its list). 1 also when the command brought none; 0 with a report.
    int Place(const char* commandName, u32 commandId);

   private:
    friend class DRX_SyncConfigList;
    DRX_SyncConfigList* list_ = nullptr;
    std::unique_ptr<StagingDir> dir_;
    std::vector<StagedState> files_;
  };
  // Stages the valid state files of every command of the snapshot `name` in `stage`. 0 with a
  // report for an unknown name, a snapshot that cannot be read or a file that cannot be copied.
  int StageState(const char* name, StateStage* stage);
  // `check` on each command of `user` that `wanted` (null: all) takes, with the command of
  // the same id in `previous` (null, or a configuration without that id: none); `previous`
  // is read under its shared lock.
  using CommandFilter = std::function<bool(DRX_SyncCommand*)>;
  static int CheckCommands(DRX_SyncConfigUser* user, const DRX_ConfigCommandCheck& check, const CommandFilter& wanted,
                           DRX_SyncConfigUser* previous);
  // Removes the entry, saves the catalogue, then deletes the snapshot file and its state
  // directory. When the catalogue cannot be saved the entry stays and nothing is deleted.
  int DeleteConfig(const char* name);
  // The state check of a command of the snapshot against its state directory: as
  // DRX_SyncConfigUser::CheckSyncState (status 10, 1 or 0 and its text).
  int CheckSyncState(const char* configName, const char* commandName, u32* status, std::string* text);
  // The name of a pair's state file in the snapshot's state directory (made when missing):
  // status 1 when it exists, else 10; "NA" and 10 for a pair that keeps no state.
  int GetStateFileName(const char* configName, const char* commandName, u32 pairId, u32* status,
                       std::string* fileName);

  // A file a client uploaded into this server's state files (the command server's upload
  // check): `path` is the name the client gave, `file` the complete upload, not yet under that
  // name. A last-state file ("<key>_<pair>_last_state.bin") of the running configuration's
  // state directory or of a snapshot's becomes the state of the pair its name gives there:
  // DRX_RestampSyncStateFile gives it that command's id and key and, as its commit time, the
  // run time it records (the transfer does not carry its own). Refused (0 with *error and
  // *reason, the upload is dropped): a name that is no stateful pair of that configuration, a
  // damaged file, a file about another pair. Any other file is taken as it is.
  int TakeArrivedState(const std::string& path, const std::string& file, u32* error, std::string* reason);

  // The configuration's own directory (KRL_GetOwnDir: "<root>/config" for the default
  // configuration, "<root>/<name>_config" for another) and in it "config_list.tdx",
  // "config_NNNN.tdx" and "state_NNNN"; "" when no root can be had.
  std::string BuildConfigDir() const;
  std::string BuildConfigListFileName() const;
  std::string BuildConfigFileName(u32 id) const;
  std::string BuildConfigStateDir(u32 id) const;
  // 1 when Load found a catalogue it could not use (changes are refused).
  int IsDamaged() const;

  KRL_Config* GetProductConfig() const { return config_; }
  DRX_SyncConfigUser* GetUserConfig() const { return user_config_; }
  DRX_ConfigObj* GetParams() const { return params_; }

 protected:
  // The entry of that name; a new one (id = next id, the name, no date yet) appended when
  // there is none. 0 with a report for a null, empty or too long name or when the entry
  // cannot be made. Caller holds mutex_.
  int AddConfig(const char* name, DRX_SyncConfigInfo** out);
  int SerializeConfigList(DRX_ConfigObj* list);
  // Reads the entries of a "ConfigList" record into `entries` (a scratch list: nothing is
  // added to this catalogue). 0 with a report for a bad entry.
  int DeserializeConfigList(DRX_ConfigObj* list, DRX_OwningList<DRX_SyncConfigInfo>* entries);

 private:
  // A snapshot read into a fresh configuration whose state directory is the snapshot's.
  struct Snapshot;
  // The steps of the public members, caller holding mutex_.
  int SerializeLocked(DRX_ConfigObj* record);
  int DeserializeLocked(DRX_ConfigObj* record);
  int SaveLocked();
  // 0 with "<where>: invalid configuration name - <name>" for a name a command could not have.
  static int CheckName(const char* where, const char* name);
  // The entry of a name that a command could have; `where` names the operation in reports.
  int FindEntry(const char* where, const char* name, DRX_SyncConfigInfo** out) const;
  // 0 with a report when the catalogue is damaged.
  int CheckWritable(const char* where) const;
  int ReadSnapshot(const char* where, const char* name, Snapshot* snapshot);
  // The snapshot's command of that name.
  int FindSnapshotCommand(const char* where, Snapshot* snapshot, const char* commandName, DRX_SyncCommand** out);
  // The valid state files of the snapshot's command: (file in the snapshot, pair id).
  int CollectSnapshotState(const char* where, Snapshot* snapshot, DRX_SyncCommand* command,
                           std::vector<std::pair<std::string, u32>>* files);
  // Creates `staging` and copies into it the valid state files of the snapshot's commands
  // that `wanted` (null: all) takes; `staged` lists them.
  int StageSnapshotState(const char* where, Snapshot* snapshot, StagingDir* staging, const CommandFilter& wanted,
                         std::vector<StagedState>* staged);
  // Renames a staged file to the state file of the running configuration's command (caller
  // holds the configuration's lock).
  int PlaceStagedState(const char* where, const StagedState& state, u32 commandId);
  // Raises the next id above every snapshot file and state directory on disk.
  void CountIdsOnDisk();

  KRL_Config* config_;               // not owned
  DRX_SyncConfigUser* user_config_;  // not owned
  DRX_ConfigObj* params_;            // not owned
  mutable std::mutex mutex_;
  u32 next_config_id_ = 0;  // guarded by mutex_
  int damaged_ = 0;         // guarded by mutex_
};
