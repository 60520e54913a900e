// The connection agent's command operations: the command list and single commands, run
// control through the task manager (one request block per request), the data of a run, the
// command history, speed and priority, and the change monitor, timer and schedule.
#include <cinttypes>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "corvans/tasks/allowedroots.h"
#include "corvans/agent/corvantileagent.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

namespace {

constexpr u32 kPermissionServerConfig = 32;

bool IsActiveOrPaused(u32 state) { return state == DRX_PROCESS_RUNNING || state == DRX_TASK_PAUSED; }

// One row of the run control: which task states the request acts on, the task command and
// its wait, and the reports (a null failure text: none).
struct RunControl {
  const char* operation;
  u32 code;
  u32 wait;
  bool (*acts_on)(u32 state);
  const char* success;       // level 3, with the command's name
  const char* post_failure;  // the request could not be queued
  const char* wait_failure;  // it was not carried out (in time)
  u32 failure_level;
};

bool IsActive(u32 state) { return state == DRX_PROCESS_RUNNING; }
bool IsPaused(u32 state) { return state == DRX_TASK_PAUSED; }
bool IsStoppable(u32 state) { return IsActiveOrPaused(state) || state == DRX_TASK_PENDING; }
bool IsStartable(u32 state) { return !IsActiveOrPaused(state); }

// Single commands (the failure texts take the name).
const RunControl kCommandControl[] = {
    {"StartCommand", DRX_TASK_CMD_START, DRX_TASK_WAIT_LONG, IsStartable, "Start Command: %s", nullptr, nullptr,
     DRX_LEVEL_INFO},
    {"PauseCommand", DRX_TASK_CMD_PAUSE, DRX_TASK_WAIT_CONTROL, IsActive, "Pause Command: %s",
     "DRX_CorvantileAgent::PauseCommand: Cannot Pause Command: %s",
     "DRX_CorvantileAgent::PauseCommand: Cannot Pause Command: %s", DRX_LEVEL_INFO},
    {"ResumeCommand", DRX_TASK_CMD_RESUME, DRX_TASK_WAIT_CONTROL, IsPaused, "Resume Command: %s",
     "DRX_CorvantileAgent::ResumeCommand: Cannot resume command: %s",
     "DRX_CorvantileAgent::ResumeCommand: Cannot resume command: %s", DRX_LEVEL_INFO},
    {"StopCommand", DRX_TASK_CMD_STOP, DRX_TASK_WAIT_CONTROL, IsStoppable, "Stop Command: %s",
     "DRX_CorvantileAgent::StopCommand: Cannot stop command: %s",
     "DRX_CorvantileAgent::StopCommand: Cannot Stop Command: %s", DRX_LEVEL_INFO},
};

// Every command (the failure texts take the command id).
const RunControl kAllControl[] = {
    {"StartAllCommands", DRX_TASK_CMD_START, DRX_TASK_START_ALL_BUDGET, IsStartable, "Start Command: %s",
     "DRX_CorvantileAgent::StartAllCommands: Cannot start command: %s",
     "DRX_CorvantileAgent::StartAllCommands: Cannot start command: %s", DRX_LEVEL_ERROR},
    {"PauseAllCommands", DRX_TASK_CMD_PAUSE, DRX_TASK_WAIT_CONTROL, IsActive, "Pause Command: %s",
     "DRX_CorvantileAgent::PauseAllCommands: Cannot pause task - %" PRIu32,
     "DRX_CorvantileAgent::StopAllCommands: Cannot pause task - %" PRIu32, DRX_LEVEL_ERROR},
    {"ResumeAllCommands", DRX_TASK_CMD_RESUME, DRX_TASK_WAIT_CONTROL, IsPaused, "Resume Command: %s",
     "DRX_CorvantileAgent::StopAllCommands: Cannot resume task - %" PRIu32,
     "DRX_CorvantileAgent::StopAllCommands: Cannot resume task - %" PRIu32, DRX_LEVEL_ERROR},
    {"StopAllCommands", DRX_TASK_CMD_STOP, DRX_TASK_WAIT_CONTROL, IsActiveOrPaused, "Stop Command: %s",
     "DRX_CorvantileAgent::StopAllCommands: Cannot stop task - %" PRIu32,
     "DRX_CorvantileAgent::StopAllCommands: Cannot stop task - %" PRIu32, DRX_LEVEL_ERROR},
};

template <size_t N>
const RunControl& FindControl(const RunControl (&table)[N], const char* operation) {
  for (const RunControl& row : table) {
    if (std::string_view(row.operation) == operation) return row;
  }
  return table[0];
}

std::string Method(const char* operation) { return std::string("DRX_CorvantileAgent::") + operation; }

// A copy of a record handed out to the caller; null when the copy failed.
DRX_ConfigObj* CopyRecord(DRX_ConfigObj* source, const char* name) {
  auto copy = std::make_unique<DRX_ConfigObj>(*source);
  if (!copy->IsValid() || !copy->SetName(name)) return nullptr;
  return copy.release();
}

// Did the pre- or post-sync action change? Changing it needs the server configuration right.
bool ActionsDiffer(DRX_SyncCommand* a, DRX_SyncCommand* b) {
  return a->GetExecutePreSyncAction() != b->GetExecutePreSyncAction() ||
         std::string_view(a->GetPreSyncAction()) != b->GetPreSyncAction() ||
         a->GetExecutePostSyncAction() != b->GetExecutePostSyncAction() ||
         std::string_view(a->GetPostSyncAction()) != b->GetPostSyncAction();
}

// After a change: the timer of an active timed or scheduled command starts again, and its
// monitor runs when enabled.
void RestartSchedule(DRX_SyncCommand* command) {
  if (!command->IsActive()) return;
  if (command->GetTimeSync() || command->GetSchedSync()) command->ResetTime();
  if (command->GetEnableMonitor()) command->StartMonitor();
}

// After the timer or schedule was switched on: an active command's next run is due anew.
int ResetActiveTimer(DRX_SyncCommand* command) {
  if (command->IsActive()) command->ResetTime();
  return 1;
}

// Switches a timer or schedule flag off.
template <void (DRX_SyncCommand::*Set)(int)>
int SwitchOff(DRX_SyncCommand* command) {
  (command->*Set)(0);
  return 1;
}

}  // namespace

// ---- shared steps of the command operations ----

int DRX_CorvantileAgent::CheckIncomingCommand(const char* method, DRX_SyncCommand* command, DRX_SyncCommand* previous) {
  if (!DRX_CheckCommandRoots(config_->GetAllowedRoots(), command, method)) return 0;
  if (previous != nullptr && ActionsDiffer(command, previous)) return CheckPermission(kPermissionServerConfig);
  return 1;
}

int DRX_CorvantileAgent::RequireTask(const char* method, u32 id, std::string* name) {
  if (!GetCommandName(method, id, name)) return 0;
  if (Tasks()->ReadTask(id, [](DRX_SyncTask*) {})) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: %s - command is not active.", method, name->c_str());
  return 0;
}

int DRX_CorvantileAgent::FetchTaskOutput(u32 code, u32 id, u32 wait, const BlockFill& fill, DRX_ConfigObj** out,
                                         u32 parameter) {
  DRX_SyncTaskRequest block;
  if (!RunTaskRequest(code, id, wait, fill, &block, parameter)) return 0;
  DRX_ConfigObj* copy = CopyRecord(&block->output, "Output");
  if (copy == nullptr) return 0;
  *out = copy;
  return 1;
}

int DRX_CorvantileAgent::DeleteCommandTask(const char* method, u32 id) {
  if (RunTaskRequest(DRX_TASK_CMD_DELETE, id, DRX_TASK_WAIT_CONTROL)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot Delete Task - %" PRIu32, method, id);
  return 0;
}

// ---- the command list and single commands ----

int DRX_CorvantileAgent::GetCommandCount(u32* commandCount) {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  *commandCount = user_config_->GetCommandList()->GetCommandCount();
  return 1;
}

int DRX_CorvantileAgent::GetCommandInfo(u32 index, u32* commandId, std::string* name, u32* status) {
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    u32 position = 0;
    auto* item = user_config_->GetCommandList()->GetHead();
    for (; item != nullptr && position < index; item = item->GetNext()) ++position;
    if (item == nullptr || item->GetData() == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetCommandInfo: Invalid command index - %" PRIu32, index);
      return 0;
    }
    *commandId = item->GetData()->GetId();
    *name = item->GetData()->GetName();
  }
  *status = Tasks()->GetTaskState(*commandId);
  return 1;
}

int DRX_CorvantileAgent::GetCommandInfoByName(const char* commandName, u32* commandId, u32* status) {
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    if (!user_config_->GetCommandList()->GetCommand(commandName, &command) || command == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetCommandInfoByName: Invalid command name - %s",
                   commandName);
      return 0;
    }
    *commandId = command->GetId();
  }
  *status = Tasks()->GetTaskState(*commandId);
  return 1;
}

int DRX_CorvantileAgent::IsCommandExists(const char* name, u32* status) {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  *status = user_config_->GetCommandList()->IsCommandExists(name) ? 1 : 0;
  return 1;
}

int DRX_CorvantileAgent::GetCommandList(DRX_ConfigObj** commandListObj) {
  auto record = std::make_unique<DRX_ConfigObj>("CommandListObj");
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  if (!user_config_->GetCommandList()->Serialize(record.get())) return 0;
  *commandListObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::GetCommandObj(u32 commandId, DRX_ConfigObj** commandObj) {
  auto record = std::make_unique<DRX_ConfigObj>("Command");
  if (!WithCommand("DRX_CorvantileAgent::GetCommandObj", commandId, false, "%s: Invalid command name - %" PRIu32,
                   [&record](DRX_SyncCommand* command) { return command->Serialize(record.get()); })) {
    return 0;
  }
  *commandObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::SortCommandList(u32 mode) {
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    user_config_->GetCommandList()->Sort(mode);
  }
  return SaveUserConfig("DRX_CorvantileAgent::SortCommandList");
}

int DRX_CorvantileAgent::AddCommand(const char* name, u32* newCommandId) {
  static const char* const kMethod = "DRX_CorvantileAgent::AddCommand";
  u32 id = DRX_INVALID_ID;
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    DRX_SyncCommandList* list = user_config_->GetCommandList();
    if (list->IsCommandExists(name)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Duplicate command name - %s", kMethod, name);
      return 0;
    }
    DRX_SyncCommand command(user_config_);
    if (!command.SetName(name) || !command.SetProcMode(DRX_PROCESS_STREAM_SYNC)) return 0;
    if (!CheckIncomingCommand(kMethod, &command, nullptr) || !list->AddCommand(&command, &id)) return 0;
  }
  if (!SaveUserConfig(kMethod)) return 0;
  *newCommandId = id;
  DRX_Report()(DRX_LEVEL_INFO, "Add Command: %s", name);
  return 1;
}

int DRX_CorvantileAgent::CopyCommand(u32 commandId, const char* newName, u32* newCommandId) {
  static const char* const kMethod = "DRX_CorvantileAgent::CopyCommand";
  std::string source;
  if (!GetCommandName(kMethod, commandId, &source)) return 0;
  DRX_Report()(DRX_LEVEL_INFO, "Copy Command: '%s' to '%s'", source.c_str(), newName);
  u32 id = DRX_INVALID_ID;
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!user_config_->GetCommandList()->CopyCommand(commandId, newName, &id)) return 0;
  }
  if (!SaveUserConfig(kMethod, true)) return 0;
  if (!WithCommand(kMethod, id, true, "%s: Cannot get command copy - %" PRIu32, [](DRX_SyncCommand* copy) {
        RestartSchedule(copy);
        return 1;
      })) {
    return 0;
  }
  *newCommandId = id;
  return 1;
}

int DRX_CorvantileAgent::RenameCommand(u32 commandId, const char* newName) {
  static const char* const kMethod = "DRX_CorvantileAgent::RenameCommand";
  std::string old;
  if (!GetCommandName(kMethod, commandId, &old)) return 0;
  DRX_Report()(DRX_LEVEL_INFO, "Rename Command: '%s' to '%s'", old.c_str(), newName);
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!user_config_->GetCommandList()->RenameCommand(commandId, newName)) return 0;
  }
  if (!SaveUserConfig(kMethod, true)) return 0;
  Tasks()->DoSyncConfiguration();
  return 1;
}

int DRX_CorvantileAgent::MoveCommandUp(u32 commandId) {
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!user_config_->GetCommandList()->MoveCommandUp(commandId)) return 0;
  }
  return SaveUserConfig("DRX_CorvantileAgent::MoveCommandUp");
}

int DRX_CorvantileAgent::MoveCommandDown(u32 commandId) {
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!user_config_->GetCommandList()->MoveCommandDown(commandId)) return 0;
  }
  return SaveUserConfig("DRX_CorvantileAgent::MoveCommandDown");
}

int DRX_CorvantileAgent::SetCommandObj(u32 commandId, DRX_ConfigObj* commandObj) {
  static const char* const kMethod = "DRX_CorvantileAgent::SetCommandObj";
  std::string name;
  // The record is read into a fresh copy of the command and checked; only an accepted
  // command replaces the stored one, so a refused record changes nothing.
  const int accepted = WithCommand(kMethod, commandId, true, [&](DRX_SyncCommand* stored) {
    DRX_SyncCommandList* list = user_config_->GetCommandList();
    DRX_SyncCommand fresh(user_config_);
    char message[1024] = "";
    if (commandObj == nullptr || !fresh.SetContent(stored)) return 0;
    if (!fresh.Deserialize(commandObj, DRX_READ_STRICT, message, sizeof(message))) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: the command record is refused - %s", kMethod, message);
      return 0;
    }
    fresh.SetId(commandId);
    if (!CheckIncomingCommand(kMethod, &fresh, stored)) return 0;
    const std::string newName = fresh.GetName();
    const bool renamed = newName != stored->GetName();
    if (renamed && (!DRX_ValidateCommandName(newName.c_str()) || list->IsCommandExists(newName.c_str()))) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Invalid command name - %s", kMethod, newName.c_str());
      return 0;
    }
    fresh.SetName(stored->GetName());
    if (stored->IsMonitorActive()) stored->StopMonitor();
    if (!stored->SetContent(&fresh)) return 0;
    stored->SetId(commandId);
    if (renamed && !list->RenameCommand(commandId, newName.c_str())) return 0;
    list->UpdateCommandsStatus();
    name = newName;
    return 1;
  });
  if (!accepted || !SaveUserConfig(kMethod)) return 0;
  Tasks()->DoSyncConfiguration();
  WithCommand(kMethod, commandId, true, [](DRX_SyncCommand* command) {
    RestartSchedule(command);
    return 1;
  });
  DRX_Report()(DRX_LEVEL_INFO, "Save Command: %s", name.c_str());
  return 1;
}

int DRX_CorvantileAgent::SetCommandStatus(u32 commandId, u32 commandStatus) {
  static const char* const kMethod = "DRX_CorvantileAgent::SetCommandStatus";
  if (!WithCommand(kMethod, commandId, true, "%s: invalid command ID - %" PRIu32,
                   [commandStatus](DRX_SyncCommand* command) {
                     if (!command->SetCommandStatus(commandStatus)) return 0;
                     if (commandStatus == 1 && (command->GetTimeSync() || command->GetSchedSync()))
                       command->ResetTime();
                     if (command->GetEnableMonitor() && command->IsActive()) {
                       command->StartMonitor();
                     } else {
                       command->StopMonitor();
                     }
                     return 1;
                   })) {
    return 0;
  }
  return SaveUserConfig(kMethod);
}

int DRX_CorvantileAgent::DeleteCommand(u32 commandId) {
  static const char* const kMethod = "DRX_CorvantileAgent::DeleteCommand";
  std::string name;
  if (!GetCommandName(kMethod, commandId, &name)) return 0;
  if (IsActiveOrPaused(Tasks()->GetTaskState(commandId))) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot delete active command: %" PRIu32, kMethod, commandId);
    return 0;
  }
  if (Tasks()->ReadTask(commandId, [](DRX_SyncTask*) {}) && !DeleteCommandTask(kMethod, commandId)) return 0;
  DRX_Report()(DRX_LEVEL_INFO, "Delete Command: %s", name.c_str());
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!user_config_->GetCommandList()->DeleteCommand(commandId)) return 0;
  }
  if (!SaveUserConfig(kMethod)) return 0;
  Tasks()->DoSyncConfiguration();
  return 1;
}

int DRX_CorvantileAgent::DeleteAllCommands(u32* commandCount) {
  static const char* const kMethod = "DRX_CorvantileAgent::DeleteAllCommands";
  std::vector<std::pair<u32, std::string>> commands;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    for (auto* item = user_config_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      if (item->GetData() != nullptr) commands.emplace_back(item->GetData()->GetId(), item->GetData()->GetName());
    }
  }
  u32 count = 0;
  for (const auto& [id, name] : commands) {
    if (IsActiveOrPaused(Tasks()->GetTaskState(id))) continue;
    if (Tasks()->ReadTask(id, [](DRX_SyncTask*) {}) && !DeleteCommandTask(kMethod, id)) return 0;
    DRX_Report()(DRX_LEVEL_INFO, "Delete Command: %s", name.c_str());
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!user_config_->GetCommandList()->DeleteCommand(id)) return 0;
    ++count;
  }
  if (!SaveUserConfig(kMethod)) return 0;
  Tasks()->DoSyncConfiguration();
  *commandCount = count;
  return 1;
}

int DRX_CorvantileAgent::CheckSyncState(u32 commandId, u32* status, std::string* statusString) {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  char text[1024] = "";
  if (!user_config_->CheckSyncState(commandId, status, text, sizeof(text))) return 0;
  *statusString = text;
  return 1;
}

int DRX_CorvantileAgent::GetStateFileName(u32 commandId, u32 pairId, u32* status, std::string* fileName) {
  fileName->clear();
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  return user_config_->GetStateFileName(commandId, pairId, status, fileName);
}

// ---- run control ----

int DRX_CorvantileAgent::ControlCommand(const char* operation, u32 id, u32 procMode, u32 startMode) {
  const RunControl& row = FindControl(kCommandControl, operation);
  const std::string method = Method(operation);
  std::string name;
  if (!GetCommandName(method.c_str(), id, &name)) return 0;
  const u32 state = Tasks()->GetTaskState(id);
  if (row.code == DRX_TASK_CMD_START && state == DRX_TASK_PAUSED) return ControlCommand("ResumeCommand", id);
  if (!row.acts_on(state)) return 1;
  DRX_SyncTaskRequest block = Tasks()->GetTaskData(agent_id_);
  block->argument = procMode;
  block->start_mode = startMode;
  if (!Tasks()->SendCommand(row.code, id, block, DRX_INVALID_ID)) {
    if (row.post_failure != nullptr) DRX_Report()(row.failure_level, row.post_failure, name.c_str());
    return 0;
  }
  if (block->Wait(row.wait) != 1) {
    if (row.wait_failure != nullptr) DRX_Report()(row.failure_level, row.wait_failure, name.c_str());
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, row.success, name.c_str());
  return 1;
}

int DRX_CorvantileAgent::ControlAllCommands(const char* operation, u32* count) {
  const RunControl& row = FindControl(kAllControl, operation);
  std::vector<std::pair<u32, std::string>> commands;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    for (auto* item = user_config_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      if (command != nullptr && row.acts_on(Tasks()->GetTaskState(command->GetId()))) {
        commands.emplace_back(command->GetId(), command->GetName());
      }
    }
  }
  *count = 0;
  for (const auto& [id, name] : commands) {
    DRX_SyncTaskRequest block = Tasks()->GetTaskData(agent_id_);
    if (!Tasks()->SendCommand(row.code, id, block, DRX_INVALID_ID)) {
      DRX_Report()(row.failure_level, row.post_failure, id);
      return 0;
    }
    if (block->Wait(row.wait) != 1) {
      DRX_Report()(row.failure_level, row.wait_failure, id);
      return 0;
    }
    DRX_Report()(DRX_LEVEL_INFO, row.success, name.c_str());
    ++*count;
  }
  return 1;
}

int DRX_CorvantileAgent::StartCommand(u32 commandId, u32 procMode, u32 startMode) {
  return ControlCommand("StartCommand", commandId, procMode, startMode);
}
int DRX_CorvantileAgent::PauseCommand(u32 commandId) { return ControlCommand("PauseCommand", commandId); }
int DRX_CorvantileAgent::ResumeCommand(u32 commandId) { return ControlCommand("ResumeCommand", commandId); }
int DRX_CorvantileAgent::StopCommand(u32 commandId) { return ControlCommand("StopCommand", commandId); }

int DRX_CorvantileAgent::StartAllCommands(u32 startMode, u32* commandCount) {
  static const char* const kMethod = "DRX_CorvantileAgent::StartAllCommands";
  std::vector<u32> ids;
  std::vector<std::string> names;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    for (auto* item = user_config_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      if (command != nullptr && IsStartable(Tasks()->GetTaskState(command->GetId()))) {
        ids.push_back(command->GetId());
        names.emplace_back(command->GetName());
      }
    }
  }
  // Every start is posted first, then all are waited for within one budget below the
  // client's reply time-out.
  std::vector<int> results;
  Tasks()->StartTasks(ids, DRX_PROCESS_STREAM_SYNC, startMode, DRX_TASK_START_ALL_BUDGET, &results);
  u32 started = 0;
  int all = 1;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (results[i] == 1) {
      DRX_Report()(DRX_LEVEL_INFO, "Start Command: %s", names[i].c_str());
      ++started;
    } else {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot start command: %s", kMethod, names[i].c_str());
      all = 0;
    }
  }
  *commandCount = started;
  return all;
}

int DRX_CorvantileAgent::PauseAllCommands(u32* commandCount) {
  return ControlAllCommands("PauseAllCommands", commandCount);
}
int DRX_CorvantileAgent::ResumeAllCommands(u32* commandCount) {
  return ControlAllCommands("ResumeAllCommands", commandCount);
}
int DRX_CorvantileAgent::StopAllCommands(u32* commandCount) {
  return ControlAllCommands("StopAllCommands", commandCount);
}

// ---- the data of a run ----

int DRX_CorvantileAgent::GetActionsObj(u32 commandId, u32 startPos, u32 maxActions, DRX_ConfigObj** actionsObj) {
  std::string name;
  if (!RequireTask("DRX_CorvantileAgent::GetActionsObj", commandId, &name)) return 0;
  return FetchTaskOutput(
      DRX_TASK_CMD_GET_ACTIONS, commandId, DRX_TASK_WAIT_LONG,
      [startPos, maxActions](DRX_SyncTaskData* block) {
        block->first_action = startPos;
        block->action_count = maxActions;
      },
      actionsObj, agent_id_);
}

int DRX_CorvantileAgent::UpdateActionsObj(u32 commandId, DRX_ConfigObj* actionsObj) {
  std::string name;
  if (actionsObj == nullptr || !RequireTask("DRX_CorvantileAgent::UpdateActionsObj", commandId, &name)) return 0;
  auto copy = std::make_shared<DRX_ConfigObj>(*actionsObj);  // the caller's record stays the caller's
  if (!copy->IsValid()) return 0;
  return RunTaskRequest(DRX_TASK_CMD_UPDATE_ACTIONS, commandId, DRX_TASK_WAIT_LONG,
                        [copy](DRX_SyncTaskData* block) { block->input.SwapChildren(*copy); });
}

int DRX_CorvantileAgent::GetCommandResults(u32 commandId, DRX_ConfigObj** resultsObj) {
  std::string name;
  if (!RequireTask("DRX_CorvantileAgent::GetCommandResults", commandId, &name)) return 0;
  DRX_ConfigObj* copy = nullptr;
  Tasks()->ReadTask(commandId,
                    [&copy](DRX_SyncTask* task) { copy = CopyRecord(task->GetEngine()->GetResults(), "Results"); });
  if (copy == nullptr) return 0;
  *resultsObj = copy;
  return 1;
}

int DRX_CorvantileAgent::GetCommandProgress(u32 commandId, u32 addPendingActions, DRX_ConfigObj** statusObj) {
  static const char* const kMethod = "DRX_CorvantileAgent::GetCommandProgress";
  std::string name;
  if (!GetCommandName(kMethod, commandId, &name)) return 0;
  auto record = std::make_unique<DRX_ConfigObj>("Progress");
  if (!Tasks()->ReadTask(commandId, [](DRX_SyncTask*) {})) {
    if (!record->AddField("CommandName", name) || !record->AddField("ProcessStatus", DRX_PROCESS_IDLE)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot create progress object", kMethod);
      return 0;
    }
  } else {
    DRX_SyncTaskRequest block;
    if (!RunTaskRequest(
            DRX_TASK_CMD_GET_PROGRESS, commandId, DRX_TASK_WAIT_LONG,
            [addPendingActions](DRX_SyncTaskData* data) { data->argument = addPendingActions; }, &block)) {
      return 0;
    }
    if (!record->CopyFrom(&block->output) || !record->SetName("Progress")) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot copy progress object", kMethod);
      return 0;
    }
  }
  *statusObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::GetCommandErrors(u32 commandId, DRX_ConfigObj** errorsObj) {
  std::string name;
  if (!RequireTask("DRX_CorvantileAgent::GetCommandErrors", commandId, &name)) return 0;
  return FetchTaskOutput(DRX_TASK_CMD_GET_ERRORS, commandId, DRX_TASK_WAIT_LONG, nullptr, errorsObj);
}

int DRX_CorvantileAgent::GetCommandHistory(u32 commandId, DRX_ConfigObj** historyObj) {
  static const char* const kMethod = "DRX_CorvantileAgent::GetCommandHistory";
  auto record = std::make_unique<DRX_ConfigObj>("History");
  if (!WithCommand(kMethod, commandId, false, [&](DRX_SyncCommand*) -> int {
        DRX_SyncHistoryCmd* history = user_config_->GetSyncHistory()->GetCommandHistory(commandId);
        if (history == nullptr) return record->AddField("CommandId", commandId) && record->AddField("SyncCount", 0);
        if (history->Serialize(record.get())) return 1;
        DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot serialize command history", kMethod);
        return 0;
      })) {
    return 0;
  }
  *historyObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::ClearCommandHistory(u32 commandId) {
  static const char* const kMethod = "DRX_CorvantileAgent::ClearCommandHistory";
  std::string name;
  if (!WithCommand(kMethod, commandId, true, [&](DRX_SyncCommand* command) {
        name = command->GetName();
        user_config_->GetSyncHistory()->DeleteCommand(commandId);
        return 1;
      })) {
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, "Clear Command History - %s", name.c_str());
  return SaveUserConfig(kMethod);
}

// ---- speed and priority ----

int DRX_CorvantileAgent::SetPerfMode(u32 commandId, u32 perfMode) {
  std::string name;
  if (!RequireTask("DRX_CorvantileAgent::SetPerfMode", commandId, &name)) return 0;
  return Tasks()->ReadTask(commandId,
                           [perfMode](DRX_SyncTask* task) { task->GetEngine()->GetCommand()->SetPerfMode(perfMode); });
}

int DRX_CorvantileAgent::SetSyncPriority(u32 commandId, u32 syncPriority, u32 savePriority) {
  static const char* const kMethod = "DRX_CorvantileAgent::SetSyncPriority";
  if (!WithCommand(kMethod, commandId, savePriority != 0, [=](DRX_SyncCommand* command) {
        return savePriority == 0 || command->SetSyncPriority(syncPriority);
      })) {
    return 0;
  }
  // A run keeps the priority it started with; the stored one counts from the next run.
  return savePriority == 0 || SaveUserConfig(kMethod);
}

// ---- change monitor, timer and schedule ----

int DRX_CorvantileAgent::ChangeSchedule(const char* method, u32 id, const char* successFormat,
                                        const CommandVisit& change, const CommandVisit& after) {
  std::string name;
  if (!WithCommand(method, id, true, [&](DRX_SyncCommand* command) {
        name = command->GetName();
        return change(command);
      })) {
    return 0;
  }
  if (!SaveUserConfig(method)) return 0;
  if (after) WithCommand(method, id, true, after);
  DRX_Report()(DRX_LEVEL_INFO, successFormat, name.c_str());
  return 1;
}

int DRX_CorvantileAgent::EnableCommandMonitor(u32 commandId, u32 monitorMode, u32 monitorThreshold) {
  return ChangeSchedule(
      "DRX_CorvantileAgent::EnableCommandMonitor", commandId, "Enable Command Monitor - %s",
      [=](DRX_SyncCommand* command) {
        if (monitorMode != 0xFFFFFFFF && !command->SetMonitorMode(monitorMode)) return 0;
        if (command->IsMonitorActive()) command->StopMonitor();
        if (monitorThreshold != 0xFFFFFFFF) command->SetMonitorThreshold(monitorThreshold);
        command->SetEnableMonitor(1);
        return 1;
      },
      [](DRX_SyncCommand* command) { return !command->IsActive() || command->StartMonitor(); });
}

int DRX_CorvantileAgent::DisableCommandMonitor(u32 commandId) {
  return ChangeSchedule(
      "DRX_CorvantileAgent::DisableCommandMonitor", commandId, "Disable Command Monitor: %s",
      [](DRX_SyncCommand* command) {
        if (command->IsMonitorActive()) command->StopMonitor();
        command->SetEnableMonitor(0);
        return 1;
      },
      nullptr);
}

int DRX_CorvantileAgent::EnableCommandTimer(u32 commandId, u32 timerValue, u32 timerUnits) {
  return ChangeSchedule(
      "DRX_CorvantileAgent::EnableCommandTimer", commandId, "Enable Periodic Sync - %s",
      [=](DRX_SyncCommand* command) {
        if (timerUnits != 0xFFFFFFFF && !command->SetTimeUnits(timerUnits)) return 0;
        if (timerValue != 0xFFFFFFFF) command->SetTimeValue(timerValue);
        command->SetTimeSync(1);
        return 1;
      },
      ResetActiveTimer);
}

int DRX_CorvantileAgent::DisableCommandTimer(u32 commandId) {
  return ChangeSchedule("DRX_CorvantileAgent::DisableCommandTimer", commandId, "Disable Periodic Sync: %s",
                        SwitchOff<&DRX_SyncCommand::SetTimeSync>, nullptr);
}

int DRX_CorvantileAgent::EnableCommandSchedule(u32 commandId, u32 mode, u32 hour, u32 min, u32 sec) {
  return ChangeSchedule(
      "DRX_CorvantileAgent::EnableCommandSchedule", commandId, "Enable Scheduled Sync - %s",
      [=](DRX_SyncCommand* command) {
        const tagDRX_TIME old = *command->GetSchedTime();
        if (!command->SetSchedTime(hour & 0xFFFF, min & 0xFFFF, sec & 0xFFFF)) return 0;
        if (!command->SetSchedMode(mode)) {
          command->SetSchedTime(old.Hour, old.Minute, old.Second);
          return 0;
        }
        command->SetSchedSync(1);
        return 1;
      },
      ResetActiveTimer);
}

int DRX_CorvantileAgent::DisableCommandSchedule(u32 commandId) {
  return ChangeSchedule("DRX_CorvantileAgent::DisableCommandSchedule", commandId, "Disable Scheduled Sync - %s",
                        SwitchOff<&DRX_SyncCommand::SetSchedSync>, nullptr);
}
