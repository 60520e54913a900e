// The connection agent's frame: construction, the guards, the login, the shared steps of the
// operations (command lookup under the configuration lock, saving, task requests, reading a
// task's engine) and the operations this build does not carry.
#include "corvans/agent/corvantileagent.h"

#include <cinttypes>
#include <memory>
#include <shared_mutex>

#include "corvans/agent/corvansfact.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/login.h"
#include "libkrl/krl_permissions.h"

DRX_CorvantileAgent::DRX_CorvantileAgent(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_DebugLog* debugLog,
                                         DRX_AgentHost* host, DRX_NetServerAgent* connection)
    : config_(config), user_config_(userConfig), debug_log_(debugLog), host_(host), connection_(connection) {}

DRX_CorvantileAgent::~DRX_CorvantileAgent() {
  if (agent_id_ != DRX_INVALID_ID && Tasks() != nullptr) Tasks()->ReleaseTaskData(agent_id_);
  if (!user_name_.empty() && !host_name_.empty()) {
    DRX_Report()(DRX_LEVEL_INFO, "Disconnected: %s@%s", user_name_.c_str(), host_name_.c_str());
  }
}

// ---- guards ----

// A connection reports its first refusal only (at level 5), as the dispatcher does.
bool DRX_CorvantileAgent::TakeRefusalReport() { return connection_ == nullptr || connection_->TakeRefusalReport(); }

int DRX_CorvantileAgent::CheckLogin() {
  if (logged_in_ || (connection_ != nullptr && connection_->IsAuthenticated())) return 1;
  if (TakeRefusalReport()) DRX_Report()(DRX_LEVEL_ERROR, "Corvantile Server authentication failed.");
  return 0;
}

int DRX_CorvantileAgent::CheckPermission(u32 bit) {
  const u32 granted = connection_ != nullptr ? connection_->GetPermissions() : 0;
  if (granted == 0xFFFFFFFF || (granted & bit) != 0) return 1;
  if (TakeRefusalReport()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Permission to '%s' has been denied.", KRL_GetUserPermissionName(bit));
  }
  return 0;
}

// ---- login ----

int DRX_CorvantileAgent::LoginEx2(DRX_ConfigObj* loginData, DRX_ConfigObj** loginResults) {
  client_user_id_ = DRX_AGENT_NO_USER;
  logged_in_ = 0;
  DRX_LoginCheckInput input;
  input.loginMode = DRX_GetServerLoginMode(user_config_);
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (user_config_->GetUserList() != nullptr) input.SetAccounts(*user_config_->GetUserList());
    input.serverUserName = user_config_->GetServerUserName();
    input.serverPassword = user_config_->GetServerPassword();
  }
  // The check marks the connection: authenticated with the granted mask, or logged out
  // after any failure (also a failed second login), so it never keeps more rights.
  std::unique_ptr<DRX_ConfigObj> results;
  DRX_LoginOutcome outcome;
  if (loginData == nullptr || !DRX_CheckLogin(connection_, loginData, input, &results, &outcome)) return 0;
  if (outcome.status == 1) {
    client_user_id_ = outcome.clientUserId;
    host_name_ = outcome.hostName;
    user_name_ = outcome.userName;
    logged_in_ = 1;
  }
  *loginResults = results.release();
  return 1;
}

// ---- shared steps ----

int DRX_CorvantileAgent::WithCommand(const char* method, u32 id, bool exclusive, const CommandVisit& visit) {
  return WithCommand(method, id, exclusive, "%s: Invalid command ID - %" PRIu32, visit);
}

int DRX_CorvantileAgent::WithCommand(const char* method, u32 id, bool exclusive, const char* invalidFormat,
                                     const CommandVisit& visit) {
  std::shared_mutex& mutex = user_config_->GetConfigLock();
  std::unique_lock<std::shared_mutex> write(mutex, std::defer_lock);
  std::shared_lock<std::shared_mutex> read(mutex, std::defer_lock);
  if (exclusive) {
    write.lock();
  } else {
    read.lock();
  }
  DRX_SyncCommand* command = nullptr;
  if (!user_config_->GetCommandList()->GetCommand(id, &command) || command == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, invalidFormat, method, id);
    return 0;
  }
  return visit(command);
}

int DRX_CorvantileAgent::GetCommandName(const char* method, u32 id, std::string* name) {
  return WithCommand(method, id, false, [name](DRX_SyncCommand* command) {
    *name = command->GetName();
    return 1;
  });
}

int DRX_CorvantileAgent::SaveUserConfig(const char* method, bool quiet) {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  u32 error = 0;
  if (user_config_->SaveConfig(&error)) return 1;
  if (!quiet) DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot save product configuration file.", method);
  return 0;
}

int DRX_CorvantileAgent::RunTaskRequest(u32 code, u32 commandId, u32 wait, const BlockFill& fill,
                                        DRX_SyncTaskRequest* block, u32 parameter) {
  DRX_SyncTaskManager* tasks = Tasks();
  if (tasks == nullptr) return 0;
  DRX_SyncTaskRequest request = tasks->GetTaskData(agent_id_);
  if (request == nullptr) return 0;
  if (fill) fill(request.get());
  const int done = tasks->Execute(code, commandId, request, wait, parameter);
  if (block != nullptr) *block = request;
  return done;
}

int DRX_CorvantileAgent::ReadTaskView(u32 commandId, DRX_AgentTaskView* view) const {
  DRX_SyncTaskManager* tasks = Tasks();
  if (tasks == nullptr) return 0;
  return tasks->ReadTask(commandId, [view](DRX_SyncTask* task) {
    DRX_SyncManager* engine = task->GetEngine();
    view->state = task->GetState();
    view->process_mode = engine->GetProcessMode();
    view->status_text = engine->GetStatusText();
    view->total_files = engine->GetTotalFiles();
    view->total_space = engine->GetTotalSpace();
    view->sync_files = engine->GetSyncFiles();
    view->sync_space = engine->GetSyncSpace();
    view->free_space = engine->GetFreeDiskSpace();
    view->files_per_sec = engine->GetFilesPerSec();
    view->mb_per_sec = engine->GetMBPerSec();
    view->progress = engine->GetProgress();
    view->progress_reported = engine->IsProgressReported();
    view->current_file = engine->GetCurrentFileText();
    view->error_count = engine->GetSyncErrors();
    view->action_count = engine->GetSyncActions()->GetActionCount();
    view->perf_mode = engine->GetCommand()->GetPerfMode();
  });
}

// ---- operations not carried by this build ----

