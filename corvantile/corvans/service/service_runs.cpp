// The command service's run control: start, pause, resume and stop one command or every
// command through the task manager (one request block per request), the run-data requests
// of a task and the speed of a running task.

#include <iterator>
#include <string_view>
#include <vector>

#include "corvans/service/commandservice.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

bool IsActive(u32 state) { return state == DRX_PROCESS_RUNNING; }
bool IsPaused(u32 state) { return state == DRX_TASK_PAUSED; }
bool IsActiveOrPaused(u32 state) { return IsActive(state) || IsPaused(state); }
bool IsStoppable(u32 state) { return IsActiveOrPaused(state) || state == DRX_TASK_PENDING; }
bool IsStartable(u32 state) { return !IsActiveOrPaused(state); }

// One row of the run control: which task states the request acts on, the task command and
// its wait, and the reports (a null failure text: none). The texts of one command take its
// name, those of every command its id.
struct RunControl {
  u32 code;
  u32 wait;
  bool (*acts_on)(u32 state);
  const char* success;       // level 3, with the command's name
  const char* post_failure;  // the request could not be queued
  const char* wait_failure;  // it was not carried out (in time)
  u32 failure_level;
};

// Rows are chosen by these names only, never looked up by a request's text: a request
// the service does not know has no row to fall back on.
enum Row : u32 { kStart, kPause, kResume, kStop, kRowCount };

const RunControl kCommandControl[] = {
    {DRX_TASK_CMD_START, DRX_TASK_WAIT_LONG, IsStartable, "Start Command: %s", nullptr, nullptr, DRX_LEVEL_INFO},
    {DRX_TASK_CMD_PAUSE, DRX_TASK_WAIT_CONTROL, IsActive, "Pause Command: %s", "%s: Cannot Pause Command: %s",
     "%s: Cannot Pause Command: %s", DRX_LEVEL_INFO},
    {DRX_TASK_CMD_RESUME, DRX_TASK_WAIT_CONTROL, IsPaused, "Resume Command: %s", "%s: Cannot resume command: %s",
     "%s: Cannot resume command: %s", DRX_LEVEL_INFO},
    {DRX_TASK_CMD_STOP, DRX_TASK_WAIT_CONTROL, IsStoppable, "Stop Command: %s", "%s: Cannot stop command: %s",
     "%s: Cannot Stop Command: %s", DRX_LEVEL_INFO},
};

const RunControl kAllControl[] = {
    {DRX_TASK_CMD_START, DRX_TASK_START_ALL_BUDGET, IsStartable, "Start Command: %s", nullptr, nullptr,
     DRX_LEVEL_ERROR},
    {DRX_TASK_CMD_PAUSE, DRX_TASK_WAIT_CONTROL, IsActive, "Pause Command: %s", "%s: Cannot pause task - %" PRIu32,
     "%s: Cannot pause task - %" PRIu32, DRX_LEVEL_ERROR},
    {DRX_TASK_CMD_RESUME, DRX_TASK_WAIT_CONTROL, IsPaused, "Resume Command: %s", "%s: Cannot resume task - %" PRIu32,
     "%s: Cannot resume task - %" PRIu32, DRX_LEVEL_ERROR},
    {DRX_TASK_CMD_STOP, DRX_TASK_WAIT_CONTROL, IsActiveOrPaused, "Stop Command: %s",
     "%s: Cannot stop task - %" PRIu32, "%s: Cannot stop task - %" PRIu32, DRX_LEVEL_ERROR},
};

static_assert(std::size(kCommandControl) == kRowCount && std::size(kAllControl) == kRowCount,
              "one run-control row per request");

// The process modes a start may ask for: preview, sync, execute the previewed list.
constexpr u32 kLastProcessMode = DRX_PROCESS_PREVIEW_SYNC;

}  // namespace

int DRX_CommandService::TaskRequest(const DRX_ServiceCaller& caller, u32 code, u32 id, u32 wait,
                                    const BlockFill& fill, DRX_SyncTaskRequest* block, u32 parameter) {
  DRX_SyncTaskRequest request = tasks_->GetTaskData(caller.agent_id);
  if (request == nullptr) return 0;
  if (fill) fill(request.get());
  const int done = tasks_->Execute(code, id, request, wait, parameter);
  if (block != nullptr) *block = request;
  return done;
}

int DRX_CommandService::StopAllTasks(const DRX_ServiceCaller& caller, u32 wait) {
  return TaskRequest(caller, DRX_TASK_CMD_STOP_ALL, DRX_INVALID_ID, wait, nullptr, nullptr);
}

int DRX_CommandService::ControlCommand(const DRX_ServiceCaller& caller, u32 row, u32 id, u32 procMode,
                                       u32 startMode, DRX_ServiceOutcome* outcome) {
  const RunControl& control = kCommandControl[row];
  std::string name;
  if (!GetCommandName(caller, id, &name, outcome)) return 0;
  const u32 state = tasks_->GetTaskState(id);
  if (row == kStart && state == DRX_TASK_PAUSED) return ControlCommand(caller, kResume, id, 0, 0, outcome);
  if (!control.acts_on(state)) return 1;
  DRX_SyncTaskRequest block = tasks_->GetTaskData(caller.agent_id);
  block->argument = procMode;
  block->start_mode = startMode;
  if (!tasks_->SendCommand(control.code, id, block, DRX_INVALID_ID)) {
    if (control.post_failure != nullptr) DRX_Report()(control.failure_level, control.post_failure, caller.method, name.c_str());
    if (outcome != nullptr) {
      outcome->refusal = DRX_ServiceRefusal::kTaskFailed;
      outcome->text = block->failure;
    }
    return 0;
  }
  if (block->Wait(control.wait) != 1) {
    // Another run writes one of the command's roots: refused as a command already running.
    if (block->GetResult() == 0 && !block->refusal.empty()) {
      if (outcome != nullptr) {
        outcome->refusal = DRX_ServiceRefusal::kRunning;
        outcome->text = block->refusal;
      }
      return 0;
    }
    if (control.wait_failure != nullptr) DRX_Report()(control.failure_level, control.wait_failure, caller.method, name.c_str());
    if (outcome != nullptr) {
      // The reason travels with the refusal: the engine's for a start it refused, the time-out
      // for a request not carried out in time.
      outcome->refusal = DRX_ServiceRefusal::kTaskFailed;
      const int result = block->GetResult();
      outcome->text = result == 0 ? block->failure : result < 0 ? DRX_TASK_REQUEST_TIMED_OUT : "";
    }
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, control.success, name.c_str());
  return 1;
}

int DRX_CommandService::StartCommand(const DRX_ServiceCaller& caller, u32 id, u32 procMode, u32 startMode,
                                     DRX_ServiceOutcome* outcome) {
  if (procMode > kLastProcessMode) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kBadRecord, DRX_Format("Invalid process mode - %" PRIu32, procMode),
                          outcome);
  }
  return ControlCommand(caller, kStart, id, procMode, startMode, outcome);
}

int DRX_CommandService::PauseCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome) {
  return ControlCommand(caller, kPause, id, 0, 0, outcome);
}

int DRX_CommandService::ResumeCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome) {
  return ControlCommand(caller, kResume, id, 0, 0, outcome);
}

int DRX_CommandService::StopCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome) {
  return ControlCommand(caller, kStop, id, 0, 0, outcome);
}

int DRX_CommandService::ControlAll(const DRX_ServiceCaller& caller, u32 row, u32* count) {
  const RunControl& control = kAllControl[row];
  std::vector<std::pair<u32, std::string>> commands;
  for (auto& command : ListCommands()) {
    if (control.acts_on(tasks_->GetTaskState(command.first))) commands.push_back(std::move(command));
  }
  *count = 0;
  for (const auto& [id, name] : commands) {
    DRX_SyncTaskRequest block = tasks_->GetTaskData(caller.agent_id);
    if (!tasks_->SendCommand(control.code, id, block, DRX_INVALID_ID)) {
      DRX_Report()(control.failure_level, control.post_failure, caller.method, id);
      return 0;
    }
    if (block->Wait(control.wait) != 1) {
      DRX_Report()(control.failure_level, control.wait_failure, caller.method, id);
      return 0;
    }
    DRX_Report()(DRX_LEVEL_INFO, control.success, name.c_str());
    ++*count;
  }
  return 1;
}

int DRX_CommandService::StartAllCommands(const DRX_ServiceCaller& caller, u32 startMode, u32* count,
                                         std::string* failedName, DRX_ServiceOutcome* outcome) {
  std::vector<u32> ids;
  std::vector<std::string> names;
  for (const auto& [id, name] : ListCommands()) {
    if (IsStartable(tasks_->GetTaskState(id))) {
      ids.push_back(id);
      names.push_back(name);
    }
  }
  // Every start is posted first, then all are waited for within one budget below the
  // client's reply time-out.
  std::vector<int> results;
  std::vector<std::string> reasons;
  tasks_->StartTasks(ids, DRX_PROCESS_STREAM_SYNC, startMode, DRX_TASK_START_ALL_BUDGET, &results, &reasons);
  u32 started = 0;
  int all = 1;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (results[i] == 1) {
      DRX_Report()(DRX_LEVEL_INFO, "Start Command: %s", names[i].c_str());
      ++started;
    } else {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot start command: %s", caller.method, names[i].c_str());
      if (all) {
        if (failedName != nullptr) *failedName = names[i];
        if (outcome != nullptr) {
          outcome->refusal = DRX_ServiceRefusal::kTaskFailed;
          outcome->text = reasons[i];
        }
      }
      all = 0;
    }
  }
  *count = started;
  return all;
}

int DRX_CommandService::PauseAllCommands(const DRX_ServiceCaller& caller, u32* count) {
  return ControlAll(caller, kPause, count);
}
int DRX_CommandService::ResumeAllCommands(const DRX_ServiceCaller& caller, u32* count) {
  return ControlAll(caller, kResume, count);
}
int DRX_CommandService::StopAllCommands(const DRX_ServiceCaller& caller, u32* count) {
  return ControlAll(caller, kStop, count);
}

int DRX_CommandService::SetRunningPerfMode(const DRX_ServiceCaller& caller, u32 id, u32 perfMode,
                                           DRX_ServiceOutcome* outcome) {
  std::string name;
  if (!GetCommandName(caller, id, &name, outcome)) return 0;
  if (tasks_->ReadTask(id, [perfMode](DRX_SyncTask* task) { task->GetEngine()->GetCommand()->SetPerfMode(perfMode); })) {
    return 1;
  }
  return DRX_RefuseCall(caller, DRX_ServiceRefusal::kNotActive, name + " - command is not active.", outcome);
}
