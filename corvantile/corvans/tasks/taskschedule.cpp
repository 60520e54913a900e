// The task manager thread's watch work after each command: ending finished and overdue runs,
// starting pending tasks and due commands (timer, schedule, change monitor), the priority
// rules, and the check that a command's pair roots stay inside the allowed roots.
#include <cinttypes>
#include <shared_mutex>

#include "corvans/tasks/allowedroots.h"
#include "corvans/tasks/taskmanager.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

namespace {

// The copy flag "DFPC": a command whose automatic start fails is switched off.
constexpr u32 kDisableFailedPeriodic = 0x400000;
// Seconds a change monitor's changes must have waited before they start their command.
constexpr u64 kMonitorSettleSeconds = 3;

enum Priority : u32 { kLow = 0, kNormal = 1, kHigh = 2, kCritical = 3 };

}  // namespace

void DRX_SyncTaskManager::CheckRunningTasks() {
  for (size_t i = 0; i < tasks_.size(); ++i) {
    DRX_SyncTask* task = tasks_[i].get();
    if (task->GetState() != DRX_PROCESS_RUNNING) continue;
    DRX_SyncManager* engine = task->engine_.get();
    const u32 status = engine->GetProcessStatus();
    if (status != DRX_PROCESS_RUNNING && status != DRX_TASK_PAUSED) {
      FinishTask(task, 0);
      continue;
    }
    DRX_SyncCommand* copy = engine->GetSyncCommand();  // changed only by Init, on this thread
    if (copy->GetCancelAfter() && engine->GetProcessTime() / 1000 > copy->GetCancelTimeout()) FinishTask(task, 1);
  }
  if (pending_.load() == 0) return;
  u32 maxActive = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    maxActive = user_config_->GetMaxActiveTasks();
  }
  // The first queued task in task-list order takes a free place; one whose roots another run
  // writes stays pending and leaves the place to the next. A task that only waits for its
  // roots (an automatic start) needs no free place.
  bool placeTaken = false;
  for (size_t i = 0; i < tasks_.size(); ++i) {
    DRX_SyncTask* task = tasks_[i].get();
    if (task->GetState() != DRX_TASK_PENDING) continue;
    const bool now = task->start_now_ != 0;
    if (!now && (placeTaken || running_.load() >= maxActive)) continue;
    StartSyncTask(task, now ? BusyRoots::kWaitNow : BusyRoots::kWait);
    if (!now && task->GetState() != DRX_TASK_PENDING) placeTaken = true;
  }
}

void DRX_SyncTaskManager::AutoStartCommands() {
  std::vector<std::pair<u32, std::string>> due;
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());  // CalcTimeLeft may reset the time
    for (auto* item = user_config_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      if (command == nullptr || command->IsRunning()) continue;
      u64 left = 1;
      const bool timed = command->IsActive() && (command->GetTimeSync() || command->GetSchedSync()) &&
                         command->CalcTimeLeft(&left) && left == 0;
      const bool changed = command->IsMonitorActive() && command->GetMonitorChanges() >= command->GetMonitorThreshold() &&
                           command->GetMonitorProcessTime() >= kMonitorSettleSeconds;
      if (!timed && !changed) continue;
      // The occurrence is used up by this start, whatever becomes of it: a run that ends
      // before the clock has moved on, or a start that waits or fails, never finds it again.
      // (The start itself clears the monitor's count.)
      if (timed) command->TakeDueTime();
      due.emplace_back(command->GetId(), command->GetName());
    }
  }
  for (const auto& [id, name] : due) {
    // Already waiting for its roots: the pass starts it once they are free.
    const DRX_SyncTask* waiting = FindTask(id);
    if (waiting != nullptr && waiting->GetState() == DRX_TASK_PENDING && waiting->roots_busy_) continue;
    DRX_Report()(DRX_LEVEL_INFO, "Auto Start Command: %s", name.c_str());
    tagDRX_SYNC_TASK_CMD start{DRX_INVALID_ID, DRX_TASK_CMD_START, id, GetTaskData(DRX_TASK_AGENT_AUTO)};
    start.data->argument = DRX_PROCESS_STREAM_SYNC;
    start.data->start_mode = DRX_TASK_START_NOW;
    if (DoStartTask(&start)) continue;
    bool disabled = false;
    {
      std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
      DRX_SyncCommand* command = nullptr;
      if (!user_config_->GetCommandList()->GetCommand(id, &command) || command == nullptr) continue;
      if (command->GetCopyMetaData() & kDisableFailedPeriodic) {
        command->SetTimeSync(0);
        command->SetSchedSync(0);
        command->SetEnableMonitor(0);
        disabled = true;
        DRX_Report()(DRX_LEVEL_ERROR, "Disable Failed Command: %s", command->GetName());
      } else {
        command->ResetTime();
        if (command->IsMonitorActive()) command->ResetMonitor(0);
      }
    }
    if (disabled) saver_.SaveNow();  // a change of the command's settings: saved at once
  }
}

void DRX_SyncTaskManager::AdjustTask(DRX_SyncTask* task, bool pause, const char* format) {
  if (pause) {
    task->engine_->Pause();
  } else {
    task->engine_->Continue();
  }
  task->priority_adjusted_ = pause ? 1 : 0;
  SetState(task, pause ? DRX_TASK_PAUSED : DRX_PROCESS_RUNNING);
  DRX_Report()(DRX_LEVEL_INFO, format, task->GetCommandName().c_str());
}

void DRX_SyncTaskManager::UpdatePriorities() {
  if (tasks_.empty()) return;
  u32 counted[4] = {0, 0, 0, 0};
  for (const auto& task : tasks_) {
    const u32 priority = task->engine_->GetSyncPriority();
    if (task->IsActiveOrPaused() && priority <= kCritical) ++counted[priority];
  }
  const bool critical = counted[kCritical] > 0;
  const bool high = counted[kHigh] > 0;
  const bool aboveLow = critical || high || counted[kNormal] > 0;
  for (const auto& owned : tasks_) {
    DRX_SyncTask* task = owned.get();
    const u32 priority = task->engine_->GetSyncPriority();
    if (task->GetState() == DRX_PROCESS_RUNNING) {
      if (priority == kLow && aboveLow) {
        AdjustTask(task, true, "Pause Low Priority Command: %s");
      } else if (priority == kNormal && critical) {
        AdjustTask(task, true, "Pause Normal Priority Command: %s");
      } else if (priority == kNormal && high && !task->perf_slowed_) {
        DRX_SyncCommand* copy = task->engine_->GetSyncCommand();
        task->saved_perf_mode_ = copy->GetPerfMode();
        copy->SetPerfMode(2);
        task->perf_slowed_ = 1;
        DRX_Report()(DRX_LEVEL_INFO, "Slow-Down Normal Priority Command: %s", task->GetCommandName().c_str());
      } else if (priority == kNormal && !high && !critical && task->perf_slowed_) {
        task->engine_->GetSyncCommand()->SetPerfMode(task->saved_perf_mode_);
        task->perf_slowed_ = 0;
        DRX_Report()(DRX_LEVEL_INFO, "Speed-Up Normal Priority Command: %s", task->GetCommandName().c_str());
      } else if (priority == kHigh && critical) {
        AdjustTask(task, true, "Pause High Priority Command: %s");
      }
    } else if (task->GetState() == DRX_TASK_PAUSED && task->priority_adjusted_) {
      if (priority == kNormal && !critical) {
        AdjustTask(task, false, "Resume Normal Priority Command: %s");
      } else if (priority == kHigh && !critical) {
        AdjustTask(task, false, "Resume High Priority Command: %s");
      } else if (priority == kLow && !aboveLow) {
        AdjustTask(task, false, "Resume Low Priority Command: %s");
      }
    }
  }
}

int DRX_SyncTaskManager::CheckAllowedRoots(DRX_SyncCommand* command, const char* method) {
  return DRX_CheckCommandRoots(config_->GetAllowedRoots(), command, method);
}
