// The connection agent's saved-configuration operations: the catalogue, snapshots of the
// running configuration, loading one (through the controller), records to and from peers with
// their secrets by the peer's permissions, state checks of a snapshot and deleting one.
#include <algorithm>
#include <memory>
#include <new>
#include <shared_mutex>
#include <vector>

#include "corvans/agent/agenthost.h"
#include "corvans/agent/corvantileagent.h"
#include "corvans/service/commandservice.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/config/configlist.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_options_table.h"

namespace {

// The permission that shows secrets in clear to a peer and lets it set them.
constexpr u32 kPermissionServerConfig = 32;

}  // namespace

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
  return list != nullptr && list->DeleteConfig(configName);
}

int DRX_CorvantileAgent::CommitConfig(const char* configName, u32 flags) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::CommitConfig";
  DRX_SyncConfigList* list = ConfigList(kMethod);
  if (list == nullptr) return 0;
  const u32 parts = PeerConfigParts(flags | DRX_PART_COMMAND_LIST);
  // The snapshot is read and its state files staged before anything of the running
  // configuration changes: a snapshot that cannot be read or staged changes nothing.
  std::unique_ptr<DRX_SyncConfigUser> fresh = Service()->NewConfiguration();
  if (fresh == nullptr || !list->LoadConfig(configName, fresh.get())) return 0;
  DRX_SyncConfigList::StateStage stage;
  if (!list->StageState(configName, &stage)) return 0;
  u32 firstId = 0;
  Service()->ReadConfiguration([&firstId](DRX_SyncConfigUser* user, KRL_Config*) {
    firstId = user->GetCommandList()->GetNextCommandId();
    return 1;
  });
  {
    std::unique_lock<std::shared_mutex> lock(fresh->GetConfigLock());
    fresh->GetCommandList()->ResetCommandsStatus();
    if (!fresh->GetCommandList()->Renumber(firstId)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: no command ID left", kMethod);
      return 0;
    }
    // As in a loaded configuration, never from a run on the other server.
    fresh->GetCommandList()->ResetActiveTimers();
  }
  // Under the configuration lock, once the new list is saved: each command that came in gets
  // the state files staged for it and no other; the replaced commands' state files go.
  const auto placeState = [&](DRX_SyncConfigUser* user, const std::vector<u32>& replacedIds,
                              DRX_ServiceOutcome* outcome) {
    std::vector<u32> current;
    for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      current.push_back(item->GetId());
    }
    for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      if (!user->DeleteCommandState(command->GetId()) || !stage.Place(command->GetName(), command->GetId())) {
        for (u32 id : current) user->DeleteCommandState(id);
        return DRX_RefuseCall(Caller(kMethod), DRX_ServiceRefusal::kFailed,
                              DRX_Format("Cannot place the state files of - %s", command->GetName()), outcome);
      }
    }
    for (u32 id : replacedIds) {
      if (std::find(current.begin(), current.end(), id) == current.end()) user->DeleteCommandState(id);
    }
    return 1;
  };
  if (!Service()->ReplaceConfiguration(Caller(kMethod), fresh.get(), parts, true, nullptr, placeState)) return 0;
  DRX_Report()(DRX_LEVEL_INFO, "Product Configuration Committed: %s", configName);
  return 1;
}
