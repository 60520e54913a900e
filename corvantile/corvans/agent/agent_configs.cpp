// The connection agent's saved-configuration operations: the catalogue, snapshots of the
// running configuration, loading one (through the controller), records to and from peers with
// their secrets by the peer's permissions, state checks of a snapshot and deleting one; the
// clean-up of configuration copies that were cut off.
#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvans/agent/agenthost.h"
#include "corvans/agent/corvantileagent.h"
#include "corvans/service/commandservice.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/config/configlist.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_paths.h"

namespace {

// The permission that shows secrets in clear to a peer and lets it set them.
constexpr u32 kPermissionServerConfig = 32;

// The commands a commit replaces, written beside the user configuration before the commit
// changes anything and removed after it: a commit cut off once the new list was saved left
// their state files, which the next start removes.
std::string CommitMarkFile(DRX_SyncConfigUser* user) {
  return KRL_FileBesideUserConfig(user->GetConfigFileName(), "commit_replaced");
}

// One commit at a time writes, reads and removes the mark (commits of the running
// configuration take their turns anyway, at its exclusive lock).
std::mutex& CommitMutex() {
  static std::mutex mutex;
  return mutex;
}

// Writes (ids given) or removes (none) the mark; 0 with a report. Caller holds CommitMutex.
int WriteCommitMark(const std::string& file, const std::vector<u32>& ids) {
  if (file.empty()) return 0;
  DRX_ConfigObj record("CommitReplaced");
  for (u32 id : ids) record.AddConfigObj("Command")->AddField("CommandId", id);
  u32 error = 0;
  if (DRX_SaveOrRemoveRecordFile(ids.empty() ? nullptr : &record, file.c_str(), DRX_COMMIT_REPLACED_FILE_TYPE,
                                 DRX_RECORD_VERSION, &error)) {
    return 1;
  }
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_CorvantileAgent::CommitConfig: Cannot %s the list of replaced commands (%s) - %s",
               ids.empty() ? "remove" : "write", DRX_GetErrorText(error).c_str(), file.c_str());
  return 0;
}

// The ids of a mark left by a commit; empty when there is none. *readable 0 for a file that
// is there but cannot be read (it stays).
std::vector<u32> ReadCommitMark(const std::string& file, int* readable) {
  *readable = 1;
  std::vector<u32> ids;
  if (file.empty() || !DRX_IsFileExists(file.c_str())) return ids;
  std::unique_ptr<DRX_ConfigObj> record;
  u32 fileType = 0, version = 0, error = 0;
  if (!DRX_LoadRecordFile(file.c_str(), &record, &fileType, &version, &error) ||
      fileType != DRX_COMMIT_REPLACED_FILE_TYPE) {
    *readable = 0;
    return ids;
  }
  for (u32 i = 0; i < record->GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    if (!record->GetFieldByIndex(i, &field) || field == nullptr || !field->IsRecord()) continue;
    u32 id = DRX_INVALID_ID;
    if (static_cast<DRX_ConfigObj*>(field)->GetField("CommandId", &id) && id != DRX_INVALID_ID) ids.push_back(id);
  }
  return ids;
}

}  // namespace

void DRX_FinishCutOffConfigCopies(DRX_AgentHost* host) {
  static constexpr const char* kWhere = "DRX_FinishCutOffConfigCopies";
  if (DRX_SyncConfigList* list = host->GetConfigList(); list != nullptr) {
    for (const std::string& name : list->ListNames()) {
      if (!DRX_IsCopyConfigName(name, DRX_SYNC_STAGING_SUFFIX)) continue;
      if (list->DeleteConfig(name.c_str())) {
        DRX_Report()(DRX_LEVEL_INFO, "Deleted the staging of a cut-off configuration copy: %s", name.c_str());
      }
    }
  }
  // The state files of the commands a cut-off commit replaced: of those ids only, and only
  // where the running configuration no longer has the command (the commit may have been cut
  // off before it changed anything). Saved configurations keep their own state.
  std::lock_guard<std::mutex> commitTurn(CommitMutex());
  host->GetCommandService()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    const std::string file = CommitMarkFile(user);
    int readable = 1;
    const std::vector<u32> replaced = ReadCommitMark(file, &readable);
    if (!readable) {
      DRX_Report()(DRX_LEVEL_WARNING, "%s: Cannot read the list of replaced commands - %s", kWhere, file.c_str());
      return 0;
    }
    if (replaced.empty()) return 1;
    const std::string stateDir = user->GetStateDirectory();
    int done = !stateDir.empty();
    for (u32 id : replaced) {
      DRX_SyncCommand* command = nullptr;
      if (done && !user->GetCommandList()->GetCommand(id, &command)) {
        done = DRX_SyncConfigUser::DeleteCommandStateIn(stateDir, id) && done;
      }
    }
    if (done) WriteCommitMark(file, {});
    return done;
  });
}

DRX_SyncConfigList* DRX_CorvantileAgent::ConfigList(const char* method) const {
  DRX_SyncConfigList* list = host_->GetConfigList();
  if (list == nullptr) DRX_Report()(DRX_LEVEL_ERROR, "%s: saved configurations are not available", method);
  return list;
}

int DRX_CorvantileAgent::GetConfigList(DRX_ConfigObj** configListObj) {
  DRX_SyncConfigList* list = ConfigList("DRX_CorvantileAgent::GetConfigList");
  return list != nullptr && HandOutRecord(configListObj, "ConfigList",
                                          "DRX_CorvantileAgent::GetConfigList: Cannot create config list object",
                                          [list](DRX_ConfigObj* record) { return list->Serialize(record); });
}

int DRX_CorvantileAgent::IsConfigExists(const char* configName, u32* status) {
  DRX_SyncConfigList* list = ConfigList("DRX_CorvantileAgent::IsConfigExists");
  if (list == nullptr) return 0;
  *status = list->IsConfigExists(configName) ? 1 : 0;
  return 1;
}

int DRX_CorvantileAgent::SaveConfig(const char* configName) {
  DRX_SyncConfigList* list = ConfigList("DRX_CorvantileAgent::SaveConfig");
  return list != nullptr && list->SaveConfig(configName);
}

int DRX_CorvantileAgent::LoadConfig(const char* configName) {
  if (!Service()->LoadSavedConfiguration(configName, Caller("DRX_CorvantileAgent::LoadConfig"))) return 0;
  DRX_Report()(DRX_LEVEL_INFO, "Product Configuration Loaded: %s", configName);
  return 1;
}

int DRX_CorvantileAgent::GetConfig(const char* configName, DRX_ConfigObj** configObj) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::GetConfig";
  DRX_SyncConfigList* list = ConfigList(kMethod);
  if (list == nullptr) return 0;
  if (!list->IsConfigExists(configName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: invalid configuration name - %s", kMethod,
                 configName != nullptr ? configName : "");
    return 0;
  }
  // The file is opened into a configuration of its own, which is written for this peer.
  std::unique_ptr<DRX_SyncConfigUser> saved(
      new (std::nothrow) DRX_SyncConfigUser(list->GetProductConfig(), list->GetParams()));
  if (saved == nullptr || !saved->IsValid() || !list->LoadConfig(configName, saved.get())) return 0;
  std::shared_lock<std::shared_mutex> lock(saved->GetConfigLock());
  return HandOutRecord(configObj, "Config", "DRX_CorvantileAgent::GetConfig: Cannot create config object",
                       [&](DRX_ConfigObj* record) { return SerializeForPeer(saved.get(), record); });
}

int DRX_CorvantileAgent::SetConfig(const char* configName, DRX_ConfigObj* configObj) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::SetConfig";
  DRX_SyncConfigList* list = ConfigList(kMethod);
  if (list == nullptr || configObj == nullptr) return 0;
  if (!list->SetConfig(configName, configObj, SecretsFor(kPermissionServerConfig), PeerConfigParts(KRL_PART_ALL),
                       Service()->CommandCheck(Caller(kMethod)))) {
    return 0;
  }
  const std::string name = configName;
  if (DRX_IsCopyConfigName(name, DRX_SYNC_STAGING_SUFFIX) &&
      std::find(stagings_.begin(), stagings_.end(), name) == stagings_.end()) {
    stagings_.push_back(name);
  }
  DRX_Report()(DRX_LEVEL_INFO, "Set Product Configuration: %s", configName);
  return 1;
}

int DRX_CorvantileAgent::CheckConfigSyncState(const char* configName, const char* commandName, u32* status,
                                              std::string* statusString) {
  DRX_SyncConfigList* list = ConfigList("DRX_CorvantileAgent::CheckConfigSyncState");
  return list != nullptr && list->CheckSyncState(configName, commandName, status, statusString);
}

int DRX_CorvantileAgent::GetConfigStateFileName(const char* configName, const char* commandName, u32 pairId,
                                                u32* status, std::string* fileName) {
  DRX_SyncConfigList* list = ConfigList("DRX_CorvantileAgent::GetConfigStateFileName");
  return list != nullptr && list->GetStateFileName(configName, commandName, pairId, status, fileName);
}

int DRX_CorvantileAgent::DeleteConfig(const char* configName) {
  DRX_SyncConfigList* list = ConfigList("DRX_CorvantileAgent::DeleteConfig");
  if (list == nullptr || !list->DeleteConfig(configName)) return 0;
  std::erase(stagings_, std::string(configName));
  return 1;
}

void DRX_CorvantileAgent::DropOwnStagings() {
  DRX_SyncConfigList* list = stagings_.empty() ? nullptr : host_->GetConfigList();
  if (list == nullptr) return;
  for (const std::string& name : stagings_) {
    if (list->IsConfigExists(name.c_str()) && list->DeleteConfig(name.c_str())) {
      DRX_Report()(DRX_LEVEL_INFO, "Deleted the staging of a configuration copy whose connection ended: %s",
                   name.c_str());
    }
  }
  stagings_.clear();
}

int DRX_CorvantileAgent::CommitConfig(const char* configName, u32 flags) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::CommitConfig";
  DRX_SyncConfigList* list = ConfigList(kMethod);
  if (list == nullptr) return 0;
  // Every refusal goes back with its reason.
  DRX_ReplyReason reason = ReplyReason();
  DRX_ServiceOutcome* outcome = reason;
  const DRX_ServiceCaller caller = Caller(kMethod);
  const char* name = configName != nullptr ? configName : "";
  const u32 parts = PeerConfigParts(flags | DRX_PART_COMMAND_LIST);
  if (!list->IsConfigExists(configName)) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, DRX_Format("invalid configuration name - %s", name),
                          outcome);
  }
  // The snapshot is read and its state files staged before anything of the running
  // configuration changes: a snapshot that cannot be read or staged changes nothing.
  std::unique_ptr<DRX_SyncConfigUser> fresh = Service()->NewConfiguration();
  if (fresh == nullptr || !list->LoadConfig(configName, fresh.get())) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed,
                          DRX_Format("Cannot read the saved configuration - %s", name), outcome);
  }
  DRX_SyncConfigList::StateStage stage;
  if (!list->StageState(configName, &stage)) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed,
                          DRX_Format("Cannot stage the state files of the saved configuration - %s", name), outcome);
  }
  // The ids read here are the ones the mark names: no other commit runs until this one ended.
  std::lock_guard<std::mutex> commitTurn(CommitMutex());
  u32 firstId = 0;
  std::string markFile;
  std::vector<u32> runningIds;
  Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    firstId = user->GetCommandList()->GetNextCommandId();
    markFile = CommitMarkFile(user);
    for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      runningIds.push_back(item->GetId());
    }
    return 1;
  });
  {
    std::unique_lock<std::shared_mutex> lock(fresh->GetConfigLock());
    fresh->GetCommandList()->ResetCommandsStatus();
    if (!fresh->GetCommandList()->Renumber(firstId)) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "no command ID left", outcome);
    }
    // As in a loaded configuration, never from a run on the other server.
    fresh->GetCommandList()->ResetActiveTimers();
  }
  // Under the configuration lock, once the new list is saved: each command that came in gets
  // the state files staged for it and no other; the replaced commands' state files go.
  const auto placeState = [&](DRX_SyncConfigUser* user, const std::vector<u32>& replacedIds,
                              DRX_ServiceOutcome* placed) {
    std::vector<u32> current;
    for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      current.push_back(item->GetId());
    }
    for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      if (!user->DeleteCommandState(command->GetId()) || !stage.Place(command->GetName(), command->GetId())) {
        for (u32 id : current) user->DeleteCommandState(id);
        return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed,
                              DRX_Format("Cannot place the state files of - %s", command->GetName()), placed);
      }
    }
    for (u32 id : replacedIds) {
      if (std::find(current.begin(), current.end(), id) == current.end()) user->DeleteCommandState(id);
    }
    return 1;
  };
  // Killed once the new list is saved, the commit leaves the replaced commands' state files:
  // the mark names them for the next start (a command added meanwhile has an id of its own
  // and is left alone there while the list holds it).
  const int marked = WriteCommitMark(markFile, runningIds);
  const int committed = Service()->ReplaceConfiguration(caller, fresh.get(), parts, true, outcome, placeState);
  if (marked) WriteCommitMark(markFile, {});
  if (!committed) return 0;
  DRX_Report()(DRX_LEVEL_INFO, "Product Configuration Committed: %s", configName);
  return 1;
}
