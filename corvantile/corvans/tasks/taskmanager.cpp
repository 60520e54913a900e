// DRX_SyncTaskManager: the queue of task commands, the request blocks, the manager thread's
// loop and the handlers of the task commands. The pass's watch work (running tasks, automatic
// starts, priorities) is in taskschedule.cpp, the end of a task in taskcompletion.cpp.
#include "corvans/tasks/taskmanager.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <shared_mutex>

#include "libbase/drx_report.h"
#include "libbase/drx_path.h"
#include "libbase/drx_time.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/history.h"
#include "libcore/run/runsummary.h"
#include "libkrl/krl_config.h"

namespace {

using ConfigRead = std::shared_lock<std::shared_mutex>;

// The manager thread waits this long for a command in each pass (ms).
constexpr u32 kPassWait = 100;

}  // namespace

// ---- DRX_SyncTaskData ----

int DRX_SyncTaskData::Wait(u32 timeout) {
  // The block is shared with the queued command, so giving up here does not withdraw the request:
  // the manager thread may still carry it out and complete the block later.
  if (done_.Wait(timeout) != DRX_WAIT_SIGNALED) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager: %s", DRX_TASK_REQUEST_TIMED_OUT);
    return 0;
  }
  // Only a handler result of exactly 1 counts as success. StartTasks reads GetResult itself where
  // it must tell a refusal from a request that was not completed.
  return GetResult() == 1 ? 1 : 0;
}

void DRX_SyncTaskData::Complete(int result) {
  // The result is stored before the event is set, so a requester woken by the event finds it. The
  // handlers fill the block's other fields before this call, which is why they are read only after
  // completion.
  result_.store(result, std::memory_order_release);
  done_.Set();
}

// ---- DRX_SyncTask ----

DRX_SyncTask::DRX_SyncTask(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                           DRX_SyncActionsCtrl* actionsCtrl)
    : engine_(new (std::nothrow) DRX_SyncManager(config, userConfig, options, actionsCtrl)) {
  // The allocation does not throw: without memory the task exists with a null engine and is marked
  // invalid. DoStartTask checks IsValid before it adds a task to the list, so the other methods
  // use engine_ without a null check.
  SetValid(engine_ != nullptr && engine_->IsValid());
}

DRX_SyncTask::~DRX_SyncTask() {
  // StopProcess takes the configuration lock itself, so a task must not be destroyed by a thread
  // that holds that lock.
  if (engine_ != nullptr && engine_->GetProcessStatus() == DRX_PROCESS_RUNNING) engine_->StopProcess(1);
}

// A pending task does not count here: its engine has no run to stop, pause or record. A paused one
// does, and it stays in running_ until its run is finished.
int DRX_SyncTask::IsActiveOrPaused() const {
  const u32 state = GetState();
  return state == DRX_PROCESS_RUNNING || state == DRX_TASK_PAUSED;
}

// ---- construction, start and stop ----

DRX_SyncTaskManager::DRX_SyncTaskManager(KRL_Config* config, DRX_SyncConfigUser* userConfig,
                                         DRX_ConfigObj* options, DRX_TaskManagerHost* host, u32 saveIntervalMs)
    : config_(config),
      user_config_(userConfig),
      options_(options),
      host_(host),
      actions_ctrl_(config, userConfig),
      saver_(userConfig, saveIntervalMs) {}

DRX_SyncTaskManager::~DRX_SyncTaskManager() { DeleteAllTasks(); }

// The steps before the thread starts build on each other. Monitors must run before
// RecoverMonitoredRuns, which repeats a run only for a command whose monitor is active, and the
// first pass of the thread must find timers, monitors and recovered change counts in place.
int DRX_SyncTaskManager::Start() {
  if (process_status_.load() == DRX_PROCESS_RUNNING) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::Start: already running");
    return 0;
  }
  ReadPriorityOption();
  // Set before the thread starts, since SendCommand refuses every request while the status is
  // anything else.
  process_status_.store(DRX_PROCESS_RUNNING);
  actions_ctrl_.StartProcess();
  ResetCommandTimers();
  StartCommandMonitors();
  RecoverMonitoredRuns();
  saver_.Start();
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::Start: Cannot start process thread (ERR:%" PRIu32 ")", error);
    process_status_.store(DRX_PROCESS_FAILED);
    return 0;
  }
  return 1;
}

// Ends the thread, the saver and the actions, but leaves the tasks in the list and finishes no
// run. DeleteAllTasks does that, and may follow this call.
int DRX_SyncTaskManager::Stop() {
  StopThread();
  saver_.Stop();
  actions_ctrl_.StopAll();
  return 1;
}

// Does nothing unless the manager is running, so Stop, DeleteAllTasks and the destructor can each
// call it in turn.
void DRX_SyncTaskManager::StopThread() {
  if (process_status_.load() != DRX_PROCESS_RUNNING) return;
  Unlock(__FILE__);
  u32 running = DRX_PROCESS_RUNNING;
  // The thread function stores DRX_PROCESS_COMPLETED as it leaves, and that value is kept. Only a
  // status that still says running becomes idle.
  process_status_.compare_exchange_strong(running, DRX_PROCESS_IDLE);
  DropQueuedCommands();
}

// Runs after StopThread, when no manager thread is left to change tasks_, so the list is walked
// without tasks_mutex_. FinishTask does not remove tasks from it, which keeps the loop valid.
void DRX_SyncTaskManager::FinishInterruptedRuns() {
  for (const auto& owned : tasks_) {
    DRX_SyncTask* task = owned.get();
    if (!task->IsActiveOrPaused()) continue;
    const u32 status = task->engine_->GetProcessStatus();
    // An engine that ended by itself, but whose end no pass has recorded yet, is finished with
    // cancel 0 and keeps its own status. One still running or paused is canceled. The last
    // argument matters only for a canceled run: its monitored mark is then kept for the next
    // start, while a run that completed loses its mark as usual.
    FinishTask(task, status == DRX_PROCESS_RUNNING || status == DRX_TASK_PAUSED ? 1 : 0, true);
  }
}

void DRX_SyncTaskManager::DropQueuedCommands() {
  tagDRX_SYNC_TASK_CMD* command = nullptr;
  while (queue_.Pop(0, &command)) delete command;  // its requester's wait runs out
}

int DRX_SyncTaskManager::DeleteAllTasks() {
  // The thread goes first: from here on this caller alone changes tasks_ and finishes runs.
  StopThread();
  // Before the notification thread stops: a run's end queues its status mail.
  FinishInterruptedRuns();
  saver_.Stop();  // the runs just recorded, and whatever the saver had not written yet
  actions_ctrl_.StopAll();
  std::vector<std::unique_ptr<DRX_SyncTask>> tasks;
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    // Status readers on other threads see an empty list from here on, instead of tasks that are
    // being destroyed.
    tasks.swap(tasks_);
  }
  tasks.clear();  // outside the lock: a running engine's stop takes the configuration lock
  return 1;
}

// Copies the option into an atomic, so that each pass of the thread can test it without the
// configuration lock. A changed option has no effect until this is called again.
int DRX_SyncTaskManager::ReadPriorityOption() {
  ConfigRead lock(user_config_->GetConfigLock());
  priorities_enabled_.store(user_config_->GetAdvancedOption("Enable File Synchronization Priorities"));
  return 1;
}

// Walks the active commands under the exclusive configuration lock.
namespace {
// The visitor runs with the configuration lock held exclusive and must not take it again, as the
// lock is not recursive. Null entries and inactive commands are skipped.
template <typename Visit>
void ForActiveCommands(DRX_SyncConfigUser* user, Visit visit) {
  std::unique_lock<std::shared_mutex> lock(user->GetConfigLock());
  for (auto* item = user->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    if (command != nullptr && command->IsActive()) visit(command);
  }
}
}  // namespace

void DRX_SyncTaskManager::ResetCommandTimers() {
  ForActiveCommands(user_config_, [](DRX_SyncCommand* command) {
    if (command->GetTimeSync() || command->GetSchedSync()) command->ResetTime();
  });
}

// Starts the monitors and gives back the change counts that StopCommandMonitors kept, so that
// stopping and starting them loses no pending changes.
int DRX_SyncTaskManager::StartCommandMonitors() {
  ForActiveCommands(user_config_, [this](DRX_SyncCommand* command) {
    if (!command->GetEnableMonitor() || !command->StartMonitor()) return;
    std::lock_guard<std::mutex> lock(kept_mutex_);
    auto kept = kept_monitors_.find(command->GetId());
    // A kept count is used only when the monitor still has the same key. The larger count wins:
    // with 5 kept and 2 counted since the start the monitor gets 5, with 3 kept and 7 counted it
    // stays at 7.
    if (kept != kept_monitors_.end() && kept->second.first == command->GetMonitorKey()) {
      command->SetMonitorChanges(std::max(command->GetMonitorChanges(), kept->second.second));
    }
  });
  std::lock_guard<std::mutex> lock(kept_mutex_);
  // Whatever was not given back is dropped too, such as the count of a command that has been
  // removed or whose key changed. Left here, it could be applied at a much later start.
  kept_monitors_.clear();
  return 1;
}

// Walks inactive commands as well, unlike ForActiveCommands, so a monitor still active on one of
// them is stopped too. The configuration lock is taken before kept_mutex_, in the same order as in
// StartCommandMonitors.
int DRX_SyncTaskManager::StopCommandMonitors() {
  std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  std::lock_guard<std::mutex> kept(kept_mutex_);
  for (auto* item = user_config_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    if (command == nullptr) continue;
    if (command->IsMonitorActive()) {
      // Read before StopMonitor below. A command without an active monitor leaves an entry kept
      // earlier as it is.
      kept_monitors_[command->GetId()] = {command->GetMonitorKey(), command->GetMonitorChanges()};
    }
    command->StopMonitor();
  }
  return 1;
}

// Deals with the marks left by an earlier life of the server in three steps: load them, record
// each unrecorded run as interrupted and raise the monitor count of each command that can run
// again, then forget all marks. The runs are not started here but by the usual pass of the thread.
void DRX_SyncTaskManager::RecoverMonitoredRuns() {
  std::string configFile;
  {
    ConfigRead lock(user_config_->GetConfigLock());
    configFile = user_config_->GetConfigFileName();
  }
  // The marks file is read without the configuration lock, so that reading from disk holds up
  // nobody who needs the configuration.
  const std::map<u32, DRX_MonitoredRun> marks = monitored_runs_.Load(configFile);
  if (marks.empty()) return;
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    // The lock was released while the marks were loaded, so the file name is read again; Forget
    // below must get the one in force now.
    configFile = user_config_->GetConfigFileName();
    const u64 now = DRX_GetAbsTime();
    for (const auto& [id, mark] : marks) {
      DRX_SyncCommand* command = nullptr;
      // A command deleted since its run began has no history to update and nothing to start. Its
      // mark goes with the others in Forget.
      if (!user_config_->GetCommandList()->GetCommand(id, &command) || command == nullptr) continue;
      // Without an active monitor the run is only reported and, if need be, recorded; raising a
      // change count would start nothing.
      const bool again = command->IsActive() && command->IsMonitorActive();
      const std::string name = DRX_BuildShortName(command->GetName(), 32);
      if (mark.recorded) {
        // The server's stop ended it and recorded it as canceled.
        DRX_Report()(DRX_LEVEL_INFO, "Command %s: its monitored run was ended by the server's stop%s", name.c_str(),
                     again ? "; it runs again" : "");
      } else {
        // No engine exists for this run any more, so its history entry is built by hand from the
        // mark and the command as configured now. Runs marked as recorded skip this, as a second
        // entry would count them twice.
        DRX_SyncRunSummary run;
        run.CommandId = id;
        run.CommandName = command->GetName();
        run.HistoryTasks = command->GetHistoryTasks();
        run.TaskStatus = DRX_TASK_STATUS_CANCELED;
        run.TaskStatusString = "Interrupted";
        run.StartTime = mark.start;
        // If the clock was set back between the two lives of the server, the stop time would lie
        // before the start. With a start of 1000 and a present time of 900 the run stops at 1000
        // and has length 0, not a negative one that would wrap in an unsigned value.
        run.StopTime = std::max(mark.start, now);
        for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
          const DRX_SyncPair* pair = item->GetData();
          if (pair != nullptr) run.SyncPairs.emplace_back(pair->GetSource(), pair->GetDest());
        }
        user_config_->GetSyncHistory()->Update(run);
        DRX_Report()(DRX_LEVEL_WARNING, "Command %s: its monitored run was interrupted by the end of the server%s",
                     name.c_str(), again ? "; it runs again" : "");
      }
      // The changes that started it were cleared with its start: its monitor counts as
      // reached, and the usual pass starts it once the monitor's delay has passed.
      if (again) command->SetMonitorChanges(0xFFFFFFFFu);
    }
  }
  // Done after the walk, when each mark has been dealt with. Marks left in place would have the
  // next start record the same runs again.
  monitored_runs_.Forget(configFile);
  RequestConfigSave();
}

// Without a host there is nothing to synchronize with, and that counts as success.
int DRX_SyncTaskManager::DoSyncConfiguration() { return host_ != nullptr ? host_->SyncConfiguration() : 1; }

// ---- requests ----

DRX_SyncTaskRequest DRX_SyncTaskManager::GetTaskData(u32 agentId) { return std::make_shared<DRX_SyncTaskData>(agentId); }

// Only notes the agent. The manager thread forgets it in FreeUnusedTaskData at the end of a pass,
// because the task list is walked there without a lock. Releasing an agent twice before that pass
// leaves one entry.
int DRX_SyncTaskManager::ReleaseTaskData(u32 agentId) {
  std::lock_guard<std::mutex> lock(released_mutex_);
  released_agents_.insert(agentId);
  return 1;
}

// Callable from other threads: the id is only noted here, and ApplyDiscardedPreviews touches the
// engine on the manager thread. That happens before the next command is handled and once more just
// before a run is initialized.
int DRX_SyncTaskManager::DiscardPreview(u32 commandId) {
  std::lock_guard<std::mutex> lock(discard_mutex_);
  discarded_previews_.insert(commandId);
  return 1;
}

// A return of 1 means that the command is queued, not that it was carried out; the outcome comes
// through the block. A null block is allowed and means that nobody waits for the result.
int DRX_SyncTaskManager::SendCommand(u32 code, u32 commandId, const DRX_SyncTaskRequest& block, u32 parameter) {
  // The reason goes to the log and, with the refusal, to the requester.
  const auto refuse = [&block](const char* reason) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::SendCommand: %s", reason);
    if (block != nullptr) block->failure = reason;
    return 0;
  };
  if (process_status_.load() != DRX_PROCESS_RUNNING) return refuse("Monitor task manager is not running.");
  // The record's fields come in another order than this method's arguments: the parameter is
  // first. The record shares ownership of the block, which therefore outlives a requester that
  // gave up waiting.
  auto* command = new (std::nothrow) tagDRX_SYNC_TASK_CMD{parameter, code, commandId, block};
  if (command == nullptr) return refuse("Cannot alloc command object");
  // Once pushed, the record belongs to the queue and is deleted by the thread after handling it or
  // by DropQueuedCommands. Only a failed push leaves it to be deleted here.
  if (!queue_.Push(command)) {
    delete command;
    return refuse("command queue overflow");
  }
  return 1;
}

// This wrapper and those below only queue a command code. DRX_INVALID_ID fills the places a
// command does not use; the process mode and start mode of a start travel in the block.
int DRX_SyncTaskManager::StartTask(u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_START, commandId, block, DRX_INVALID_ID);
}
int DRX_SyncTaskManager::PauseTask(u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_PAUSE, commandId, block, DRX_INVALID_ID);
}
int DRX_SyncTaskManager::ResumeTask(u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_RESUME, commandId, block, DRX_INVALID_ID);
}
int DRX_SyncTaskManager::StopTask(u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_STOP, commandId, block, DRX_INVALID_ID);
}
int DRX_SyncTaskManager::UpdateTaskActions(u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_UPDATE_ACTIONS, commandId, block, DRX_INVALID_ID);
}
int DRX_SyncTaskManager::GetTaskProgress(u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_GET_PROGRESS, commandId, block, DRX_INVALID_ID);
}
int DRX_SyncTaskManager::GetTaskErrors(u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_GET_ERRORS, commandId, block, DRX_INVALID_ID);
}
int DRX_SyncTaskManager::DeleteTask(u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_DELETE, commandId, block, DRX_INVALID_ID);
}
// The one wrapper that uses the parameter: it carries the agent id, which DoGetActions takes from
// the record.
int DRX_SyncTaskManager::GetTaskActions(u32 agentId, u32 commandId, const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_GET_ACTIONS, commandId, block, agentId);
}
int DRX_SyncTaskManager::StopAllTasks(const DRX_SyncTaskRequest& block) {
  return SendCommand(DRX_TASK_CMD_STOP_ALL, DRX_INVALID_ID, block, DRX_INVALID_ID);
}

// Queues a command and waits for its result. Without a block nothing is queued, as there would be
// no result to wait for. Do not call it on the manager thread: that thread would wait for a
// command only it can handle, until the timeout. A 0 after a timeout does not mean that the
// command was not carried out.
int DRX_SyncTaskManager::Execute(u32 code, u32 commandId, const DRX_SyncTaskRequest& block, u32 timeout,
                                 u32 parameter) {
  return block != nullptr && SendCommand(code, commandId, block, parameter) && block->Wait(timeout) ? 1 : 0;
}

// Starts many commands within one time budget. The first loop queues all starts without waiting,
// as long as the queue has room; the second collects the results in the order of the ids. The
// manager thread can thus work through the starts while the later ones are still being queued.
int DRX_SyncTaskManager::StartTasks(const std::vector<u32>& ids, u32 processMode, u32 startMode, u32 budget,
                                    std::vector<int>* results, std::vector<std::string>* reasons) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(budget);
  // What is left of the shared budget, never negative. With a budget of 5000 ms, 1200 ms after the
  // call each wait may take up to 3800 ms; past the deadline this gives 0 and a wait only looks
  // whether the block is complete.
  auto left = [until] {
    const auto now = Clock::now();
    return now < until ? static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) : 0u;
  };
  std::vector<DRX_SyncTaskRequest> blocks(ids.size());
  size_t waited = 0;  // blocks before this one have been waited for
  if (reasons != nullptr) reasons->assign(ids.size(), std::string());
  for (size_t i = 0; i < ids.size(); ++i) {
    blocks[i] = GetTaskData(DRX_TASK_AGENT_CONTROLLER);
    blocks[i]->argument = processMode;
    blocks[i]->start_mode = startMode;
    // A full queue: wait for the oldest start not yet waited for, then try once more.
    while (queue_.GetCount() >= DRX_TASK_QUEUE_SIZE && waited < i && left() > 0) {
      // A block whose start could not be queued is null and is passed over, but still counted in
      // waited.
      if (blocks[waited] != nullptr) blocks[waited]->Wait(left());
      ++waited;
    }
    if (!StartTask(ids[i], blocks[i])) {
      // The command never reached the manager thread, so the reason can be read at once. Resetting
      // the block then tells the second loop that there is nothing to wait for.
      if (reasons != nullptr) (*reasons)[i] = blocks[i]->failure;
      blocks[i].reset();
    }
  }
  // Stays 1 for an empty list: no start failed.
  int all = 1;
  if (results != nullptr) results->assign(ids.size(), 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    // A block already waited for in the first loop is not waited for again. Its result is read as
    // it is now, so a start that timed out then but has completed since still counts.
    const int ok = blocks[i] != nullptr && (i < waited ? blocks[i]->GetResult() == 1 : blocks[i]->Wait(left()) == 1);
    if (results != nullptr) (*results)[i] = ok ? 1 : 0;
    if (!ok) all = 0;
    // A start that could not be queued has its reason already and is left out by its null block.
    // For the others a negative result means not completed, and then the texts are not touched
    // because the thread may still write them. After that a refusal goes before a general failure.
    if (!ok && reasons != nullptr && blocks[i] != nullptr) {
      // The block's texts are read only once the manager thread completed it.
      const DRX_SyncTaskData& block = *blocks[i];
      (*reasons)[i] = block.GetResult() < 0 ? DRX_TASK_REQUEST_TIMED_OUT
                      : !block.refusal.empty() ? block.refusal
                                               : block.failure;
    }
  }
  return all;
}

// ---- status reads ----

std::vector<DRX_SyncTaskManager::TaskInfo> DRX_SyncTaskManager::GetTaskList() const {
  // The list is a copy: states may change and tasks may go as soon as the lock is released.
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  std::vector<TaskInfo> list;
  list.reserve(tasks_.size());
  for (const auto& task : tasks_) list.push_back({task->GetCommandId(), task->GetState()});
  return list;
}

u32 DRX_SyncTaskManager::GetTaskState(u32 commandId) const {
  // A command that has no task, because it was never started or its task was deleted, reads as
  // idle.
  u32 state = DRX_PROCESS_IDLE;
  ReadTask(commandId, [&state](DRX_SyncTask* task) { state = task->GetState(); });
  return state;
}

// The callback runs with tasks_mutex_ held, which keeps the task from being removed meanwhile. It
// must not keep the pointer, nor call anything that takes this mutex again, such as GetTaskState
// or SetState. The return is 0, without a callback, when the command has no task.
int DRX_SyncTaskManager::ReadTask(u32 commandId, const std::function<void(DRX_SyncTask*)>& read) const {
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  for (const auto& task : tasks_) {
    if (task->GetCommandId() == commandId) {
      read(task.get());
      return 1;
    }
  }
  return 0;
}

int DRX_SyncTaskManager::GetTaskView(u32 commandId, DRX_TaskView* view) const {
  // The mutex holds the task and its state still, but not the engine, which may go on working; the
  // figures are read one after another and need not belong to the same instant. Without a task the
  // view is left as it was and 0 is returned.
  return ReadTask(commandId, [view](DRX_SyncTask* task) {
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

u32 DRX_SyncTaskManager::GetTotalSyncErrors() const {
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  u32 total = 0;
  for (const auto& task : tasks_) total += task->engine_->GetSyncErrors();
  return total;
}

// ---- the manager thread ----

DRX_SyncTask* DRX_SyncTaskManager::FindTask(u32 commandId) const {
  // Takes no lock, so it belongs on the manager thread, which alone adds and removes tasks while
  // it runs. Other threads go through ReadTask.
  for (const auto& task : tasks_) {
    if (task->GetCommandId() == commandId) return task.get();
  }
  return nullptr;
}

// The state is atomic, but it is changed under the mutex so that a callback of ReadTask sees one
// state throughout. A caller that holds tasks_mutex_ already must store the state directly, as
// DoDeleteTask does.
void DRX_SyncTaskManager::SetState(DRX_SyncTask* task, u32 state) {
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  task->state_.store(state, std::memory_order_release);
}

void DRX_SyncTaskManager::Lower(std::atomic<u32>* counter) {
  u32 value = counter->load();
  // A failed exchange reloads value, and the loop tests it again. A counter at 0 therefore stays
  // at 0, where a plain subtraction would wrap to 4294967295.
  while (value > 0 && !counter->compare_exchange_weak(value, value - 1)) {
  }
}

// A new command code needs a row here; without one HandleCommand reports it as unsupported and its
// requester gets 0.
const DRX_SyncTaskManager::HandlerRow DRX_SyncTaskManager::kHandlers[] = {
    {DRX_TASK_CMD_STOP, &DRX_SyncTaskManager::DoStopTask},
    {DRX_TASK_CMD_START, &DRX_SyncTaskManager::DoStartTask},
    {DRX_TASK_CMD_PAUSE, &DRX_SyncTaskManager::DoPauseTask},
    {DRX_TASK_CMD_RESUME, &DRX_SyncTaskManager::DoResumeTask},
    {DRX_TASK_CMD_GET_ACTIONS, &DRX_SyncTaskManager::DoGetActions},
    {DRX_TASK_CMD_UPDATE_ACTIONS, &DRX_SyncTaskManager::DoUpdateActions},
    {DRX_TASK_CMD_GET_PROGRESS, &DRX_SyncTaskManager::DoGetProgress},
    {DRX_TASK_CMD_GET_ERRORS, &DRX_SyncTaskManager::DoGetErrors},
    {DRX_TASK_CMD_DELETE, &DRX_SyncTaskManager::DoDeleteTask},
    {DRX_TASK_CMD_STOP_ALL, &DRX_SyncTaskManager::DoStopAllTasks},
};

int DRX_SyncTaskManager::HandleCommand(tagDRX_SYNC_TASK_CMD* command) {
  for (const HandlerRow& row : kHandlers) {
    if (row.code == command->code) return (this->*row.handler)(command);
  }
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::ThreadFunc: Unsupported command code - %" PRIu32, command->code);
  return 0;
}

// Each pass handles at most one command and then does the watch work, so a long queue does not
// keep ended runs from being noticed. Everything that changes tasks_ or starts a run while the
// manager is running happens on this thread.
u32 DRX_SyncTaskManager::ThreadFunc() {
  DRX_Event* stop = GetStopEvent();
  while (stop->Wait(0) != DRX_WAIT_SIGNALED) {
    tagDRX_SYNC_TASK_CMD* taken = nullptr;
    // The wait ends early when a command arrives or when an engine's end hook wakes the queue. A
    // wake without a command leaves popped false, and the pass goes straight to the watch work.
    // The stop event is tested between passes, so an idle thread notices it after about 100 ms at
    // the latest.
    const bool popped = queue_.Pop(kPassWait, &taken) != 0;
    // Before the command: a start posted after a change never finds the list of before.
    ApplyDiscardedPreviews();
    if (popped) {
      // Frees the record, and with it the record's share of the block, on leaving this scope,
      // after the requester has been woken.
      std::unique_ptr<tagDRX_SYNC_TASK_CMD> command(taken);
      const int result = HandleCommand(command.get());
      // Counted before the requester is woken, so that what it reads next includes its own.
      handled_.fetch_add(1);
      if (command->data != nullptr) command->data->Complete(result);
    }
    CheckRunningTasks();
    AutoStartCommands();
    if (priorities_enabled_.load()) UpdatePriorities();
    FreeUnusedTaskData();
  }
  process_status_.store(DRX_PROCESS_COMPLETED);
  return 0;
}

void DRX_SyncTaskManager::ApplyDiscardedPreviews() {
  std::set<u32> ids;
  {
    std::lock_guard<std::mutex> lock(discard_mutex_);
    if (discarded_previews_.empty()) return;
    // The set is emptied under the lock and worked through outside it, so DiscardPreview is never
    // held up by an engine. Ids added meanwhile wait for the next call.
    ids.swap(discarded_previews_);
  }
  for (u32 id : ids) {
    DRX_SyncTask* task = FindTask(id);
    if (task == nullptr) continue;  // never started: no list
    if (task->IsActiveOrPaused()) {
      // The run may be using the list, so it is only flagged here; FinishTask discards the list
      // once the engine has stopped.
      task->discard_preview_ = 1;
    } else {
      task->engine_->DiscardPreviewList();
    }
  }
}

void DRX_SyncTaskManager::FreeUnusedTaskData() {
  std::set<u32> released;
  {
    std::lock_guard<std::mutex> lock(released_mutex_);
    // Taken over in one step, as in ApplyDiscardedPreviews, so that ReleaseTaskData does not wait
    // while the tasks are walked.
    released.swap(released_agents_);
  }
  for (u32 agent : released) {
    for (const auto& task : tasks_) task->engine_->GetSyncActions()->ForgetAgent(agent);
  }
}

// ---- handlers ----

int DRX_SyncTaskManager::DoStartTask(tagDRX_SYNC_TASK_CMD* record) {
  // A start without a block is an automatic one: it gets a stream sync, to be started now.
  const u32 mode = record->data != nullptr ? record->data->argument : DRX_PROCESS_STREAM_SYNC;
  const u32 startMode = record->data != nullptr ? record->data->start_mode : DRX_TASK_START_NOW;
  const bool automatic = record->data == nullptr || record->data->GetAgentId() == DRX_TASK_AGENT_AUTO;
  DRX_SyncTask* task = FindTask(record->command_id);
  {
    // Held shared from the lookup of the command to the check of its roots, so the command pointer
    // stays valid throughout. It must be released before StartSyncTask, which takes the same lock
    // exclusive.
    ConfigRead lock(user_config_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    if (!user_config_->GetCommandList()->GetCommand(record->command_id, &command) || command == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoStartTask: Cannot start sync command (Invalid command ID %" PRIu32 ")",
                   record->command_id);
      return 0;
    }
    // Preview scan, stream sync and preview sync; any other mode is refused before a task or
    // a run exists, for every requester.
    if (mode > DRX_PROCESS_PREVIEW_SYNC) {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_SyncTaskManager::DoStartTask: Cannot start sync command (Invalid process mode %" PRIu32 ")", mode);
      return 0;
    }
    // A command keeps one task, which later starts reuse; a new one is made only at the first
    // start or after the task was deleted.
    if (task == nullptr) {
      auto created = std::make_unique<DRX_SyncTask>(config_, user_config_, options_, &actions_ctrl_);
      if (!created->IsValid()) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoStartTask: : Cannot create sync task object");
        return 0;
      }
      created->command_id_ = record->command_id;
      created->command_name_ = command->GetName();
      // An ended run is noticed at once, not at the end of the next queue wait.
      created->engine_->SetEndHook([this] { queue_.Wake(); });
      // The raw pointer is taken before the owner is moved into the list.
      task = created.get();
      // tasks_mutex_ is taken inside the configuration lock here. The opposite order elsewhere
      // could deadlock, which is why tasks are destroyed only after tasks_mutex_ is released.
      std::lock_guard<std::mutex> listLock(tasks_mutex_);
      tasks_.push_back(std::move(created));
    }
    // Starting a command that already runs or is paused succeeds without a second run. The process
    // mode is set further down, so the current run's mode is not changed.
    if (task->IsActiveOrPaused()) return 1;
    if (!CheckAllowedRoots(command, "DRX_SyncTaskManager::DoStartTask")) return 0;
  }
  task->process_mode_ = mode;
  // A start waits only when something is running, immediate start was not asked for and the task
  // is not pending yet. With one run active, the first such request makes the task pending; a
  // second request for the same command then starts it at once.
  if (running_.load() == 0 || startMode == DRX_TASK_START_NOW || task->GetState() == DRX_TASK_PENDING) {
    // Decides what happens when another run is writing the same roots: an automatic start waits
    // and is marked to start as soon as it can, an immediate start by a requester is refused, and
    // any other start waits as an ordinary pending task.
    const BusyRoots busy = automatic                          ? BusyRoots::kWaitNow
                           : startMode == DRX_TASK_START_NOW ? BusyRoots::kRefuse
                                                              : BusyRoots::kWait;
    return StartSyncTask(task, busy, record->data.get());
  }
  // The requester gets 1 here although no run has begun: the start has been accepted.
  SetState(task, DRX_TASK_PENDING);
  pending_.fetch_add(1);
  return 1;
}

// Starts the engine for a new or a pending task and keeps state, counters, mark, history and
// report in step with the outcome. There are three ends: the run started, another run holds one of
// its roots (KeepOut decides), or the start failed and is recorded as a failed run.
int DRX_SyncTaskManager::StartSyncTask(DRX_SyncTask* task, BusyRoots busy, DRX_SyncTaskData* requester) {
  // Noted before anything changes the state, because pending_ must be lowered exactly once when a
  // pending task stops waiting.
  const bool wasPending = task->GetState() == DRX_TASK_PENDING;
  DRX_SyncManager* engine = task->engine_.get();
  int started = 0;
  std::string name;
  std::string busyRoot;
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    // Looked up again under the exclusive lock: a pending task may have waited long, and its
    // command may have been deleted meanwhile.
    if (!user_config_->GetCommandList()->GetCommand(task->GetCommandId(), &command) || command == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoStartTask: Cannot start sync command (Invalid command ID %" PRIu32 ")",
                   task->GetCommandId());
      if (wasPending) {
        // The task leaves the pending state together with its count. Otherwise it would stay
        // pending for a command that no longer exists.
        SetState(task, DRX_PROCESS_FAILED);
        Lower(&pending_);
      }
      return 0;
    }
    if (task->IsActiveOrPaused()) return 1;
    // A pending task was checked when it was queued; the roots may have changed since.
    if (wasPending && !CheckAllowedRoots(command, "DRX_SyncTaskManager::StartSyncTask")) {
      SetState(task, DRX_PROCESS_FAILED);
      Lower(&pending_);
      return 0;
    }
    // A change made just before this start may have discarded the list a preview sync runs.
    ApplyDiscardedPreviews();
    // The run's mark is on disk before the changes that started it are forgotten: a server
    // killed during the run starts it again at its next start.
    const bool monitored = command->IsMonitorActive() != 0;
    if (monitored) {
      // The result is not tested: a mark that cannot be written is reported by Mark itself and
      // does not keep the run from starting.
      monitored_runs_.Mark(user_config_->GetConfigFileName(), task->GetCommandId(), DRX_GetAbsTime());
      command->ResetMonitor(0);
    }
    name = command->GetName();
    started = engine->Init(command, task->process_mode_, 0) && engine->StartProcess();
    // No run began, so the mark goes again. Left behind, it would make the next start of the
    // server record an interrupted run that never took place.
    if (monitored && !started) monitored_runs_.Clear(user_config_->GetConfigFileName(), task->GetCommandId());
    if (!started && !engine->GetBusyRoot().empty()) {
      busyRoot = engine->GetBusyRoot();  // no run: nothing to record
    } else if (started) {
      task->start_time_ = DRX_GetAbsTime();
      command->UpdateSessionId();
      command->SetRunning(1);
    } else {
      // The report of a refused start shows the attempt, never an earlier run's start.
      task->start_time_ = engine->GetStartTime();
      SetState(task, DRX_PROCESS_FAILED);
      // UpdateHistory and the report take their status from the engine, not from the task, so the
      // engine has to say failed before either is written.
      engine->SetProcessStatus(DRX_PROCESS_FAILED);
      UpdateHistory(engine, command);
    }
  }
  if (!busyRoot.empty()) {
    // Called after the configuration lock is released. The counters still show the task as it was
    // before the attempt.
    return KeepOut(task, wasPending, busy, name, busyRoot, requester != nullptr ? &requester->refusal : nullptr);
  }
  task->roots_busy_ = 0;
  task->start_now_ = 0;
  // Lowered for a start that succeeded as well as for one that failed: either way the task no
  // longer waits.
  if (wasPending) Lower(&pending_);
  if (!started) {
    if (requester != nullptr) requester->failure = engine->GetStartRefusal();
    // SaveTaskReport takes the configuration lock itself, so it can only be called after the block
    // above has released it.
    SaveTaskReport(task, engine, name);
    CountTaskStatus(DRX_PROCESS_FAILED);
    RequestConfigSave();
    return 0;
  }
  SetState(task, DRX_PROCESS_RUNNING);
  // Lowered again by FinishTask or DoDeleteTask; pausing and resuming leave it alone.
  running_.fetch_add(1);
  return 1;
}

// Handles a start whose roots another run is writing. With kRefuse the caller gets 0 and the
// task's state and counters stay as they were; otherwise the task becomes or stays pending and the
// caller gets 1, as the start is only put off.
int DRX_SyncTaskManager::KeepOut(DRX_SyncTask* task, bool wasPending, BusyRoots busy, const std::string& name,
                                 const std::string& root, std::string* refusal) {
  if (busy == BusyRoots::kRefuse) {
    DRX_Report()(DRX_LEVEL_WARNING, "Cannot Start Command: %s (another run is writing %s)", name.c_str(), root.c_str());
    // Kept apart from the block's failure text; StartTasks prefers this one when both are set.
    if (refusal != nullptr) *refusal = "Sync command is already running - " + name;
    return 0;
  }
  // A task that was pending before this attempt is counted already, and counting it at each new
  // attempt would let pending_ grow while one task waits.
  if (!wasPending) {
    SetState(task, DRX_TASK_PENDING);
    pending_.fetch_add(1);
  }
  if (busy == BusyRoots::kWaitNow) task->start_now_ = 1;
  // One report while it waits, however often the pass tries it again.
  if (!task->roots_busy_) {
    task->roots_busy_ = 1;
    DRX_Report()(DRX_LEVEL_WARNING, "Pending Command: %s (another run is writing %s)", name.c_str(), root.c_str());
  }
  return 1;
}

// Pause and resume share the same checks. Both accept a running and a paused task, so pausing a
// paused task calls the engine again and succeeds; a pending or ended task is refused.
int DRX_SyncTaskManager::ChangeTask(tagDRX_SYNC_TASK_CMD* record, const char* method, bool pause) {
  DRX_SyncTask* task = FindTask(record->command_id);
  if (task == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::%s: Invalid task id - %" PRIu32, method, record->command_id);
    return 0;
  }
  if (!task->IsActiveOrPaused()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::%s: Task is not active - %" PRIu32, method, record->command_id);
    return 0;
  }
  if (pause) {
    task->engine_->Pause();
  } else {
    task->engine_->Continue();
  }
  SetState(task, pause ? DRX_TASK_PAUSED : DRX_PROCESS_RUNNING);
  return 1;
}

int DRX_SyncTaskManager::DoPauseTask(tagDRX_SYNC_TASK_CMD* record) { return ChangeTask(record, "DoPauseTask", true); }
int DRX_SyncTaskManager::DoResumeTask(tagDRX_SYNC_TASK_CMD* record) { return ChangeTask(record, "DoResumeTask", false); }

int DRX_SyncTaskManager::DoStopTask(tagDRX_SYNC_TASK_CMD* record) {
  DRX_SyncTask* task = FindTask(record->command_id);
  if (task == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoStopTask: Invalid task id - %" PRIu32, record->command_id);
    return 0;
  }
  // FinishTask also covers the other states: a pending task is canceled without touching the
  // engine, and one that has ended already gives 1 with nothing done.
  return FinishTask(task, 1);
}

int DRX_SyncTaskManager::DoStopAllTasks(tagDRX_SYNC_TASK_CMD*) {
  // Pending tasks are passed over. FinishTask changes a task's state but not the list, so the
  // index stays valid.
  for (size_t i = 0; i < tasks_.size(); ++i) {
    if (tasks_[i]->IsActiveOrPaused()) FinishTask(tasks_[i].get(), 1);
  }
  return 1;
}

// Removes a task from the list, ending its run first if there is one. Unlike FinishTask it writes
// no history entry and no report for that run; it only counts the status and clears the command's
// running flag.
int DRX_SyncTaskManager::DoDeleteTask(tagDRX_SYNC_TASK_CMD* record) {
  DRX_SyncTask* task = FindTask(record->command_id);
  if (task == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoDeleteTask: Invalid task id - %" PRIu32, record->command_id);
    return 0;
  }
  if (task->IsActiveOrPaused()) {
    // Called before the lock below is taken, since StopProcess takes the configuration lock
    // itself.
    task->engine_->StopProcess(1);
    CountTaskStatus(task->engine_->GetProcessStatus());
    Lower(&running_);
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    if (user_config_->GetCommandList()->GetCommand(record->command_id, &command) && command != nullptr) {
      command->SetRunning(0);
    }
  } else if (task->GetState() == DRX_TASK_PENDING) {
    Lower(&pending_);
  }
  // Declared outside the locked block, so the task is destroyed after tasks_mutex_ is released.
  // Its destructor may stop an engine and so take the configuration lock, which other code takes
  // before this mutex.
  std::unique_ptr<DRX_SyncTask> removed;
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->get() == task) {
        // Stored directly, because SetState would lock the mutex that is already held here.
        task->state_.store(DRX_PROCESS_CANCELED);
        removed = std::move(*it);
        tasks_.erase(it);
        break;
      }
    }
  }
  return 1;
}

// The checks shared by the handlers that exchange data through the block: they need a block to
// read from or write to, and a task that exists, though its run may have ended. The result of work
// becomes the result of the command, so anything but 1 reaches the requester as a failure.
int DRX_SyncTaskManager::WithTaskData(tagDRX_SYNC_TASK_CMD* record, const char* method,
                                      const std::function<int(DRX_SyncTask*, DRX_SyncTaskData*)>& work) {
  if (record->data == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::%s: task data is invalid", method);
    return 0;
  }
  DRX_SyncTask* task = FindTask(record->command_id);
  if (task == nullptr) {
    // The id is printed as a signed number, so 4294967295 appears as -1.
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::%s: Invalid task id - %" PRId32, method,
                 static_cast<i32>(record->command_id));
    return 0;
  }
  return work(task, record->data.get());
}

int DRX_SyncTaskManager::DoGetActions(tagDRX_SYNC_TASK_CMD* record) {
  const u32 agent = record->parameter;
  return WithTaskData(record, "DoGetActions", [agent](DRX_SyncTask* task, DRX_SyncTaskData* data) {
    // The block says which part of the list is wanted, by first action and count; the agent id
    // comes from the record's parameter instead.
    return task->GetEngine()->GetSyncActions()->GetActions(agent, data->first_action, data->action_count, &data->output);
  });
}

int DRX_SyncTaskManager::DoUpdateActions(tagDRX_SYNC_TASK_CMD* record) {
  return WithTaskData(record, "DoUpdateActions", [](DRX_SyncTask* task, DRX_SyncTaskData* data) {
    // The only one of these handlers that reads the block's input; it writes no output, and the
    // requester learns just the result.
    return task->GetEngine()->GetSyncActions()->UpdateActions(&data->input);
  });
}

int DRX_SyncTaskManager::DoGetProgress(tagDRX_SYNC_TASK_CMD* record) {
  return WithTaskData(record, "DoGetProgress", [](DRX_SyncTask* task, DRX_SyncTaskData* data) {
    // The block's argument goes to the engine here, while DoStartTask reads a process mode from
    // the same field. Its meaning depends on the command sent.
    return task->GetEngine()->GetSyncProgress(data->argument, &data->output);
  });
}

int DRX_SyncTaskManager::DoGetErrors(tagDRX_SYNC_TASK_CMD* record) {
  return WithTaskData(record, "DoGetErrors", [](DRX_SyncTask* task, DRX_SyncTaskData* data) {
    // Copies the log into the block on the manager thread, so the requester reads its own copy
    // after completion and needs no access to the engine.
    return task->GetEngine()->GetProcessLog()->Serialize(&data->output);
  });
}
