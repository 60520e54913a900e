// DRX_SyncRunSummary: the values of a finished sync run that the histories and the tasks and
// errors logs record, and the two status scales (process status, report status) that those
// records name. The engine fills a summary at the end of a run; what records runs reads it
// without knowing the engine.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_types.h"

// Process status codes that a task's record names (the engine's status scale).
inline constexpr u32 DRX_TASK_STATUS_FAILED = 0;
inline constexpr u32 DRX_TASK_STATUS_COMPLETED = 1;
inline constexpr u32 DRX_TASK_STATUS_IDLE = 10;
inline constexpr u32 DRX_TASK_STATUS_ACTIVE = 11;
inline constexpr u32 DRX_TASK_STATUS_PAUSED = 12;
inline constexpr u32 DRX_TASK_STATUS_CANCELED = 17;
inline constexpr u32 DRX_TASK_STATUS_COMPLETED_WITH_ERRORS = 22;
inline constexpr u32 DRX_TASK_STATUS_ABORTED = 24;

// Report status codes (the second status scale of reports).
inline constexpr u32 DRX_REP_STATUS_READY = 1;
inline constexpr u32 DRX_REP_STATUS_WARNING = 4;
inline constexpr u32 DRX_REP_STATUS_ERROR = 5;
inline constexpr u32 DRX_REP_STATUS_IDLE = 7;

// Everything the histories and the tasks and errors logs take from a finished run: the engine's status and counters and
// its own copy of the command (id, name, "HistoryTasks" setting, pairs). The engine side
// fills one of these at the end of a run; the Update(DRX_SyncManager*) operations of the
// histories are that step followed by the Update(const DRX_SyncRunSummary&) below.
struct DRX_SyncRunSummary {
  u32 CommandId = DRX_INVALID_ID;
  std::string CommandName;
  u32 HistoryTasks = 0;  // how many task records the command's history keeps
  u32 TaskStatus = DRX_TASK_STATUS_IDLE;
  std::string TaskStatusString;
  u32 ErrorCount = 0;  // errors of the run's process log
  u32 ErrorFiles = 0;  // files whose action failed (the logs' "Sync Errors")
  u64 FreeSpace = 0;
  u32 TotalDirs = 0;
  u32 TotalFiles = 0;
  u64 TotalSpace = 0;
  u32 SyncDirs = 0;
  u32 SyncFiles = 0;
  u64 SyncSpace = 0;
  u32 ExcludedDirs = 0;
  u32 ExcludedFiles = 0;
  u64 ExcludedSpace = 0;
  u64 StartTime = 0;    // absolute times (100-ns units)
  u64 StopTime = 0;
  u64 ProcessTime = 0;  // milliseconds
  double FilesPerSec = 0.0;
  double MBPerSec = 0.0;
  // (source directory, destination directory) of each pair, in pair order.
  std::vector<std::pair<std::string, std::string>> SyncPairs;
};
