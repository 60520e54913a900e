// DRX_SyncManager: what status readers see - status and mode names, the status and current
// file texts, the status items of progress panels, the debug and progress records, and the
// counter adders of the scanner and the workers.
#include <cinttypes>
#include <cstring>
#include <span>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/worker.h"

namespace {

// Presents the manager's live state to readers as names, texts and records. Fixed tables map
// statuses, modes and panel items to names, icons and codes, and each lookup has a fallback for a
// value it does not know. The status and current file texts are shared under text_mutex_ and leave
// it as copies. Numbers are fetched one getter at a time, so a record built during a run is not a
// snapshot of one instant. The progress record walks the workers under workers_mutex_ and lists
// the queued actions after that lock is released. The adders at the end feed the counters.
struct StatusRow {
  u32 status;
  const char* name;
  // Coarser than the status itself: running, canceled and completed with errors all map to 4, so
  // the status cannot be recovered from it.
  u32 repStatus;
  i32 failed;
};

// Rows are found by comparing the status, so their order carries no meaning. Failed and aborted
// share a name, a code and the failed flag, and so look the same through these lookups.
constexpr StatusRow kStatusRows[] = {
    {DRX_PROCESS_FAILED, "Failed", 5, 1},
    {DRX_PROCESS_COMPLETED, "Completed", 3, 0},
    {DRX_PROCESS_IDLE, "Idle", 7, 0},
    {DRX_PROCESS_RUNNING, "Running", 4, 0},
    {DRX_PROCESS_CANCELED, "Canceled", 4, 0},
    {DRX_PROCESS_COMPLETED_WITH_ERRORS, "Completed With Errors", 4, 0},
    {DRX_PROCESS_ABORTED, "Failed", 5, 1},
};

// Gives null for a status without a row, and each caller picks its own fallback.
const StatusRow* FindStatus(u32 status) {
  for (const StatusRow& row : kStatusRows) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

// Indexed directly by the mode value, so the order of the names must follow the values of the mode
// constants.
constexpr const char* kModeNames[] = {"Preview Scan", "Stream Sync", "Preview Sync"};

// One status item of a progress panel.
struct ItemRow {
  u32 item;
  const char* name;
  const char* icon;
};

// GetStatusName and GetStatusIcon both read this table, while the value of an item comes from the
// switch in GetStatusValue. A new item needs an entry in both places.
constexpr ItemRow kItemRows[] = {
    {DRX_SYNC_STATUS_CURRENT_FILE, "Current File", "file_current_16px.png"},
    {DRX_SYNC_STATUS_TOTAL_DIRS, "Total Dirs", "folder_16px.png"},
    {DRX_SYNC_STATUS_TOTAL_FILES, "Total Files", "file_attr_16px.png"},
    {DRX_SYNC_STATUS_TOTAL_SPACE, "Total Space", "hard_disk_16px.png"},
    {DRX_SYNC_STATUS_SYNC_DIRS, "Sync Dirs", "folder_16px.png"},
    {DRX_SYNC_STATUS_SYNC_FILES, "Sync Files", "file_sync_16px.png"},
    {DRX_SYNC_STATUS_SYNC_SPACE, "Sync Space", "hard_disk_16px.png"},
    {DRX_SYNC_STATUS_PROCESS_TIME, "Process Time", "time_16px.png"},
    {DRX_SYNC_STATUS_PERFORMANCE, "Performance", "performance_16px.png"},
    {DRX_SYNC_STATUS_EXCLUDED_DIRS, "Excluded Dirs", "lock_center_16px.png"},
    {DRX_SYNC_STATUS_EXCLUDED_FILES, "Excluded Files", "file_attr_16px.png"},
    {DRX_SYNC_STATUS_EXCLUDED_SPACE, "Excluded Space", "hard_disk_16px.png"},
    {DRX_SYNC_STATUS_FREE_SPACE, "Free Space", "ask_16px.png"},
    {DRX_SYNC_STATUS_ERRORS, "Errors", "file_action_16px.png"},
    {DRX_SYNC_STATUS_LIMIT_FILES, "Limit Files", "file_action_16px.png"},
    {DRX_SYNC_STATUS_LIMIT_SPACE, "Limit Space", "file_action_16px.png"},
};

const ItemRow* FindItem(u32 item) {
  for (const ItemRow& row : kItemRows) {
    if (row.item == item) return &row;
  }
  return nullptr;
}

// The array size is fixed by the constant: one initializer too many does not compile, but one too
// few would silently leave a 0 item at the end. Change the list and the constant together.
constexpr u32 kDefaultItems[DRX_SYNC_DEFAULT_STATUS_COUNT] = {
    DRX_SYNC_STATUS_CURRENT_FILE, DRX_SYNC_STATUS_TOTAL_DIRS,   DRX_SYNC_STATUS_TOTAL_FILES,
    DRX_SYNC_STATUS_TOTAL_SPACE,  DRX_SYNC_STATUS_SYNC_FILES,   DRX_SYNC_STATUS_SYNC_SPACE,
    DRX_SYNC_STATUS_FREE_SPACE,   DRX_SYNC_STATUS_PROCESS_TIME, DRX_SYNC_STATUS_PERFORMANCE,
    DRX_SYNC_STATUS_ERRORS};

// The pointer texts handed out to callers: a copy per thread, so a reader never sees a text
// while the run rewrites it.
const char* ThreadCopy(std::string text) {
  // Each thread has a single slot, shared by GetStatusString and GetCurrentFile. A pointer from
  // either holds only until the same thread calls one of them again, so a caller that needs both
  // texts must copy the first.
  thread_local std::string copy;
  copy = std::move(text);
  return copy.c_str();
}

// Subtracts one (or `amount`) without going below 0.
template <typename T>
void SubtractFloor(std::atomic<T>* counter, T amount) {
  T current = counter->load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the difference is worked out again from the newest value
  // and no concurrent change is lost. With a counter of 5, taking 3 leaves 2; with a counter of 3,
  // taking 5 leaves 0.
  while (!counter->compare_exchange_weak(current, current > amount ? current - amount : 0, std::memory_order_relaxed)) {
  }
}

}  // namespace

const char* DRX_GetProcessStatusName(u32 status) {
  const StatusRow* row = FindStatus(status);
  // Never null, so callers can format the result without a check.
  return row != nullptr ? row->name : "INV";
}

// The bound check keeps a mode beyond the table from reading past its end.
const char* DRX_GetProcessModeName(u32 mode) { return mode < std::size(kModeNames) ? kModeNames[mode] : "INV"; }

u32 DRX_GetProcessRepStatus(u32 status) {
  const StatusRow* row = FindStatus(status);
  // An unknown status gets the same code as a failed one.
  return row != nullptr ? row->repStatus : 5;
}

int DRX_SyncManager::IsOperationFailed() {
  const StatusRow* row = FindStatus(GetProcessStatus());
  // Completed with errors does not count as failed here, and neither does a status without a row.
  return row != nullptr ? row->failed : 0;
}

// ---- texts ----

std::string DRX_SyncManager::GetStatusText() const {
  std::lock_guard<std::mutex> lock(text_mutex_);
  return status_text_;
}

const char* DRX_SyncManager::GetStatusString() { return ThreadCopy(GetStatusText()); }

void DRX_SyncManager::SetStatusString(const char* text) {
  std::string value = text != nullptr ? text : "";
  // The limit of DRX_MAX_NAME - 1 leaves room for a terminator in a buffer of DRX_MAX_NAME. The
  // text is copied and cut before the lock is taken, so readers wait only for the move.
  if (value.size() >= DRX_MAX_NAME) value.resize(DRX_Utf8CutLength(value, DRX_MAX_NAME - 1));
  std::lock_guard<std::mutex> lock(text_mutex_);
  status_text_ = std::move(value);
}

std::string DRX_SyncManager::GetCurrentFileText() const {
  std::lock_guard<std::mutex> lock(text_mutex_);
  return current_file_;
}

const char* DRX_SyncManager::GetCurrentFile() { return ThreadCopy(GetCurrentFileText()); }

void DRX_SyncManager::SetCurrentFile(const char* text) {
  std::string value = text != nullptr ? text : "";
  // Same scheme as the status text, with the path limit in place of the name limit.
  if (value.size() >= DRX_MAX_PATH) value.resize(DRX_Utf8CutLength(value, DRX_MAX_PATH - 1));
  std::lock_guard<std::mutex> lock(text_mutex_);
  current_file_ = std::move(value);
}

// SetStatusString takes text_mutex_ itself, and that mutex is not recursive, so this must not be
// called with it held.
int DRX_SyncManager::UpdateStatusString() {
  const std::string total = DRX_FormatSize(GetTotalSpace());
  const std::string synced = DRX_FormatSize(GetSyncSpace());
  if (GetProcessMode() == DRX_PROCESS_PREVIEW_SCAN) {
    SetStatusString(DRX_Format("Total: %" PRIu32 " Files %s, Sync: %" PRIu32 " Files %s, Perf: %.0f Files/Sec",
                               GetTotalFiles(), total.c_str(), GetSyncFiles(), synced.c_str(), GetFilesPerSec())
                        .c_str());
  } else {
    SetStatusString(DRX_Format("Total: %" PRIu32 " Files %s, Sync: %" PRIu32
                               " Files %s, Perf: %.0f Files/Sec, %.2f MB/Sec",
                               GetTotalFiles(), total.c_str(), GetSyncFiles(), synced.c_str(), GetFilesPerSec(),
                               GetMBPerSec())
                        .c_str());
  }
  return 1;
}

int DRX_SyncManager::BuildProgressString(char* buffer, u32 length) {
  if (buffer == nullptr || length == 0) return 0;
  // Read once, so that the number and the plural ending agree even while files are being added: 1
  // gives "1 File", 0 gives "0 Files".
  const u32 files = GetSyncFiles();
  const std::string text =
      DRX_Format("%s: %" PRId32 " File%s, %s", GetProcessMode() == DRX_PROCESS_PREVIEW_SCAN ? "Total" : "Synchronized",
                 static_cast<i32>(files), files == 1 ? "" : "s", DRX_FormatSize(GetSyncSpace()).c_str());
  DRX_StrnCpy(buffer, text.c_str(), length);
  return 1;
}

// ---- status items ----

u32 DRX_SyncManager::GetDefaultStatusList(u32* list, u32 max) {
  // The caller's list must hold all ten items; a shorter one is refused, not overrun.
  if (list == nullptr || max < DRX_SYNC_DEFAULT_STATUS_COUNT) return 0;
  // Copies the whole table, which is why a list with less room gets nothing instead of a shortened
  // set.
  std::memcpy(list, kDefaultItems, sizeof(kDefaultItems));
  return DRX_SYNC_DEFAULT_STATUS_COUNT;
}

const char* DRX_SyncManager::GetStatusName(u32 item) {
  const ItemRow* row = FindItem(item);
  return row != nullptr ? row->name : "NA";
}

const char* DRX_SyncManager::GetStatusIcon(u32 item) {
  const ItemRow* row = FindItem(item);
  return row != nullptr ? row->icon : "ask_16px.png";
}

// An unknown item still fills the buffer, with "NA", and returns 0. A null or zero-sized buffer
// also returns 0 but is left untouched.
int DRX_SyncManager::GetStatusValue(u32 item, char* text, u32 size) {
  if (text == nullptr || size == 0) return 0;
  std::string value;
  int result = 1;
  switch (item) {
    case DRX_SYNC_STATUS_CURRENT_FILE: {
      // At most half the buffer, as progress panels expect.
      DRX_StrnCpy(text, GetCurrentFileText().c_str(), size / 2 > 0 ? size / 2 : 1);
      return 1;
    }
    case DRX_SYNC_STATUS_TOTAL_DIRS: value = DRX_Format("%" PRIu32, GetTotalDirs()); break;
    case DRX_SYNC_STATUS_TOTAL_FILES: value = DRX_Format("%" PRIu32, GetTotalFiles()); break;
    case DRX_SYNC_STATUS_TOTAL_SPACE: value = DRX_FormatSize(GetTotalSpace()); break;
    case DRX_SYNC_STATUS_SYNC_FILES: value = DRX_Format("%" PRIu32, GetSyncFiles()); break;
    case DRX_SYNC_STATUS_SYNC_SPACE: value = DRX_FormatSize(GetSyncSpace()); break;
    case DRX_SYNC_STATUS_PROCESS_TIME: value = DRX_FormatTime(GetProcessTime()); break;
    case DRX_SYNC_STATUS_PERFORMANCE:
      // The data rate is added only above 1 MB/Sec: at 0.8 the text shows files per second alone.
      value = GetMBPerSec() > 1.0 ? DRX_Format("%.0f Files/Sec, %.2f MB/Sec", GetFilesPerSec(), GetMBPerSec())
                                  : DRX_Format("%.0f Files/Sec", GetFilesPerSec());
      break;
    case DRX_SYNC_STATUS_EXCLUDED_DIRS: value = DRX_Format("%" PRIu32, GetExcludedDirs()); break;
    case DRX_SYNC_STATUS_EXCLUDED_FILES: value = DRX_Format("%" PRIu32, GetExcludedFiles()); break;
    case DRX_SYNC_STATUS_EXCLUDED_SPACE: value = DRX_FormatSize(GetExcludedSpace()); break;
    case DRX_SYNC_STATUS_FREE_SPACE: value = DRX_FormatSize(GetFreeDiskSpace()); break;
    case DRX_SYNC_STATUS_ERRORS: value = DRX_Format("%" PRIu32, GetSyncErrors()); break;
    case DRX_SYNC_STATUS_LIMIT_FILES: value = DRX_Format("%" PRIu32, GetFileLimitHit()); break;
    // Shown as a plain number like the file limit, not formatted as a size.
    case DRX_SYNC_STATUS_LIMIT_SPACE: value = DRX_Format("%" PRIu32, GetSpaceLimitHit()); break;
    default:
      value = "NA";
      result = 0;
      break;
  }
  DRX_StrnCpy(text, value.c_str(), size);
  return result;
}

// ---- records ----

int DRX_SyncManager::GetDebugStatus(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->AddField("Sync Manager", "----- Debug Status -----");
  // The run goes on while these fields are read, so submitted and completed tasks may come from
  // slightly different moments.
  record->AddField("Process Status", GetProcessStatus());
  record->AddField("Operation Paused", static_cast<u32>(IsPaused()));
  record->AddField("Submitted Tasks", GetSubmittedTasks());
  record->AddField("Completed Tasks", GetCompletedTasks());
  record->AddField("Error Files", GetErrorFiles());
  record->AddField("Consecutive Errors", GetConsErrors());
  record->AddField("Total Actions", GetTotalActions());
  record->AddField("Input Queue", input_queue_.GetCount());
  record->AddField("Process Queue", process_queue_.GetCount());
  record->AddField("Output Queue", output_queue_.GetCount());
  record->AddField("Scan Status", GetScanStatus());
  u32 workers = 0;
  {
    // Only the count is taken under the lock; the field is added after its release.
    std::lock_guard<std::mutex> lock(workers_mutex_);
    workers = workers_.Count();
  }
  record->AddField("Sync Workers", workers);
  return 1;
}

// A result of 0 does not mean an empty record: fields added before a failure stay in it.
int DRX_SyncManager::GetSyncProgress(u32 withPending, DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->AddField("CommandName", command_.GetName());
  record->AddField("ProcessStatus", GetProcessStatus());
  record->AddField("ScanStatus", GetScanStatus());
  record->AddField("TotalFiles", GetTotalFiles());
  record->AddField("TotalSpace", GetTotalSpace());
  record->AddField("SyncFiles", GetSyncFiles());
  record->AddField("SyncSpace", GetSyncSpace());
  record->AddField("ErrorFiles", GetErrorFiles());
  int result = 1;
  {
    // The workers are stopped and deleted under the same lock, so none goes away during
    // the walk.
    std::lock_guard<std::mutex> lock(workers_mutex_);
    record->AddField("Workers", workers_.Count());
    // The count above is recorded in any case, but the per-worker objects appear only once the
    // workers have started and the list is not empty.
    if (workers_started_.load() && workers_.Count() != 0) {
      DRX_ConfigObj* progress = record->AddConfigObj("WorkersProgress");
      if (progress == nullptr) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::GetSyncProgress: cannot add workers progress object");
        result = 0;
      } else {
        u32 index = 0;
        for (auto* item = workers_.GetHead(); item != nullptr; item = item->GetNext()) {
          ++index;
          // Workers are named by their position in the list, starting at "1".
          DRX_ConfigObj* one = progress->AddConfigObj(DRX_Format("%" PRIu32, index).c_str());
          if (one == nullptr) {
            DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::GetSyncProgress: cannot add worker progress object");
            // Ends the whole call, so the pending actions are left out too. The guard releases
            // workers_mutex_ on the way out.
            return 0;
          }
          // A worker that cannot report turns the result to 0 but does not stop the walk, so the
          // others are still recorded.
          if (item->GetData() == nullptr || !item->GetData()->GetProgress(one)) result = 0;
        }
      }
    }
  }
  if (withPending != 0) {
    DRX_ConfigObj* pending = record->AddConfigObj("PendingActions");
    if (pending == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::GetSyncProgress: cannot add pending actions object");
      return 0;
    }
    // The callback's result is dropped: an action that cannot be added is reported in the log but
    // does not change what this method returns.
    auto visit = [this, pending](tagDRX_SYNC_ACTION* action) { PendingActionsCallback(pending, action); };
    input_queue_.VisitQueued(visit);
    process_queue_.VisitQueued(visit);
  }
  return result;
}

int DRX_SyncManager::PendingActionsCallback(DRX_ConfigObj* record, tagDRX_SYNC_ACTION* action) {
  if (record == nullptr || action == nullptr) return 0;
  std::string line;
  {
    // The path lock guards the path hash while the line is built, and is released before the
    // record is touched.
    DRX_MutexLock lock(*GetPathLock());
    sync_log_.BuildPendingActionString(GetPathHash(), action, &line);
  }
  // The field is named by the id that GetAction gave the record, which tells apart actions with
  // equal lines.
  if (!record->AddField(DRX_Format("%" PRIu32, action->id).c_str(), line)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::PendingActionsCallback: cannot add pending action field");
    return 0;
  }
  return 1;
}

// ---- counters ----

void DRX_SyncManager::AddTotals(u64 size) {
  // Both counters change under one lock, so code that holds counters_mutex_ sees a file and its
  // size together.
  DRX_MutexLock lock(counters_mutex_);
  total_files_.fetch_add(1, std::memory_order_relaxed);
  total_space_.fetch_add(size, std::memory_order_relaxed);
}

void DRX_SyncManager::AddErrorFiles() {
  DRX_MutexLock lock(counters_mutex_);
  error_files_.fetch_add(1, std::memory_order_relaxed);
  // Counts failures in a row, which AddSyncFiles sets back to 0. Two errors, a success and another
  // error leave error_files_ at 3 and cons_errors_ at 1.
  cons_errors_.fetch_add(1, std::memory_order_relaxed);
}

void DRX_SyncManager::AddSyncFiles() {
  DRX_MutexLock lock(counters_mutex_);
  sync_files_.fetch_add(1, std::memory_order_relaxed);
  cons_errors_.store(0, std::memory_order_relaxed);
}

// A single atomic add with no second counter to keep in step, so it needs no lock.
void DRX_SyncManager::AddSyncSpace(u64 bytes) { sync_space_.fetch_add(bytes, std::memory_order_relaxed); }

// The counters are unsigned, so a plain subtraction at 0 would wrap to a huge number; these three
// stop at 0 instead.
void DRX_SyncManager::DelSelectedDirs() { SubtractFloor<u32>(&selected_dirs_, 1); }
void DRX_SyncManager::DelSelectedFiles() { SubtractFloor<u32>(&selected_files_, 1); }
void DRX_SyncManager::DelSelectedSpace(u64 bytes) { SubtractFloor<u64>(&selected_space_, bytes); }
