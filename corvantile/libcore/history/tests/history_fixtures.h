// Shared test helpers of the history tests: finished runs and fixed task dates.
#pragma once

#include <string>

#include "libcore/history/historytask.h"

namespace history_testing {

// A finished run of command `id` with the given counters and a one-pair command.
inline DRX_SyncRunSummary MakeRun(u32 id, u32 historyTasks, u32 syncFiles = 0, u64 syncSpace = 0, u32 errors = 0) {
  DRX_SyncRunSummary run;
  run.CommandId = id;
  run.CommandName = "Command " + std::to_string(id);
  run.HistoryTasks = historyTasks;
  run.TaskStatus = errors ? DRX_TASK_STATUS_COMPLETED_WITH_ERRORS : DRX_TASK_STATUS_COMPLETED;
  run.TaskStatusString = errors ? "Completed With Errors" : "Completed";
  run.SyncFiles = syncFiles;
  run.SyncSpace = syncSpace;
  run.ErrorCount = errors;
  run.SyncPairs = {{"/src/" + std::to_string(id), "/dst/" + std::to_string(id)}};
  return run;
}

// Gives a task a fixed date and time, so labels do not depend on the clock.
inline void SetTaskClock(DRX_SyncHistoryTask* task, u16 day, u16 hour) {
  tagDRX_DATE date{2024, 7, day, 0};
  tagDRX_TIME time{hour, 30, 15, 0};
  task->SetDate(&date);
  task->SetTime(&time);
}

}  // namespace history_testing
