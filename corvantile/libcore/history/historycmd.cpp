// DRX_SyncHistoryCmd: record form, the task limit of Update, console listing, chart values,
// series and report summary of one command's history.
#include "libcore/history/historycmd.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/history/chartdata.h"

// Records finished sync runs of one command as a bounded list of tasks plus running totals that
// outlive trimmed tasks. Update and AddMissedTask both take a task object from TakeTaskSlot, fill
// it and hand it to AppendTask, which links it at the tail and moves the totals and the next id
// forward. The list therefore runs oldest to newest, and trimming, the newest-task lookup, the
// listing and the charts rely on that order. Serialize and Deserialize carry the same state
// through a config record, which SetContent and Clone also use to copy a history.
DRX_SyncHistoryCmd::DRX_SyncHistoryCmd() = default;

DRX_SyncHistoryCmd::~DRX_SyncHistoryCmd() { ClearAll(); }

int DRX_SyncHistoryCmd::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->AddField("CommandId", command_id_);
  record->AddField("NextTaskId", next_task_id_);
  record->AddField("SyncCount", sync_count_);
  record->AddField("SyncFiles", sync_files_);
  record->AddField("SyncSpace", sync_space_);
  record->AddField("SyncErrors", sync_errors_);
  // A null child from AddConfigObj is reported and refused in SerializeTaskList; the totals are
  // already in the record by then.
  return SerializeTaskList(record->AddConfigObj("TaskList"));
}

int DRX_SyncHistoryCmd::SerializeTaskList(DRX_ConfigObj* list) {
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SerializeTaskList: Invalid task list config object");
    return 0;
  }
  // Emptied first, so that children the list already holds cannot mix with the ones written below.
  list->Clear();
  for (auto* item = tasks_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncHistoryTask* task = item->GetData();
    const std::string name = DRX_Format("%" PRIu32, task->GetTaskId());
    std::unique_ptr<DRX_ConfigObj> child(new (std::nothrow) DRX_ConfigObj(name.c_str(), list));
    if (!child || !child->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SerializeTaskList: Cannot create task config object");
      return 0;
    }
    if (!task->Serialize(child.get())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SerializeTaskList: Cannot serialize task object");
      return 0;
    }
    if (!list->AddField(child.get())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SerializeTaskList: Cannot create task config object");
      return 0;
    }
    // The list owns the child once AddField succeeds; until then each early return frees it
    // through the unique_ptr.
    child.release();
  }
  return 1;
}

// A field missing from the record keeps its present value, and without a TaskList the present
// tasks stay too. The totals are read before the tasks, so they are already replaced when a task
// fails.
int DRX_SyncHistoryCmd::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->GetField("CommandId", &command_id_);
  record->GetField("NextTaskId", &next_task_id_);
  record->GetField("SyncCount", &sync_count_);
  record->GetField("SyncFiles", &sync_files_);
  record->GetField("SyncSpace", &sync_space_);
  record->GetField("SyncErrors", &sync_errors_);
  DRX_ConfigObj* list = nullptr;
  if (record->GetField("TaskList", &list) && !DeserializeTaskList(list)) return 0;
  return 1;
}

int DRX_SyncHistoryCmd::DeserializeTaskList(DRX_ConfigObj* list) {
  // The old tasks go even when the list is null, which counts as an empty history and succeeds.
  ClearAll();
  if (list == nullptr) return 1;
  for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
    // This check is also what permits the cast to DRX_ConfigObj below.
    if (!field->IsRecord()) continue;  // only task records belong here
    std::unique_ptr<DRX_SyncHistoryTask> task(new (std::nothrow) DRX_SyncHistoryTask());
    if (!task || !task->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::DeserializeTaskList: Cannot create history task object");
      return 0;
    }
    if (!task->Deserialize(static_cast<DRX_ConfigObj*>(field))) {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_SyncHistoryCmd::DeserializeTaskList: Cannot deserialize history task object");
      return 0;
    }
    // Tasks are appended in record order without sorting, so the record must hold them oldest
    // first. The item id comes from the task, which is why the task is read before it is added.
    if (!tasks_.AddItemToTail(task.get(), task->GetTaskId())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::DeserializeTaskList: Cannot create history task object");
      return 0;
    }
    task.release();
  }
  return 1;
}

// Makes room before the new task is appended. With 5 tasks and a limit of 3, two are deleted and
// the third oldest is detached for reuse, leaving 2; the append brings the list back to 3. With a
// limit of 0 the list is emptied, no head is left to reuse, and a new object is made.
std::unique_ptr<DRX_SyncHistoryTask> DRX_SyncHistoryCmd::TakeTaskSlot(u32 limit) {
  std::unique_ptr<DRX_SyncHistoryTask> task;
  if (tasks_.Count() >= limit) {
    while (tasks_.Count() > limit) tasks_.DeleteHeadItem();
    // The list is full: the oldest task object takes the new record.
    if (auto* oldest = tasks_.GetHead(); oldest != nullptr) {
      task.reset(oldest->GetData());
      // The item is unlinked and deleted by itself, because its task lives on in the unique_ptr
      // and must not be freed with it.
      tasks_.RemoveListItem(oldest);
      delete oldest;
    }
  }
  if (!task) {
    task.reset(new (std::nothrow) DRX_SyncHistoryTask());
    if (!task || !task->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::Update: Cannot create history task object");
      return nullptr;
    }
  }
  return task;
}

// Totals and next id change only after the list has accepted the task; on failure the unique_ptr
// frees it and the counters stay as they were.
int DRX_SyncHistoryCmd::AppendTask(std::unique_ptr<DRX_SyncHistoryTask> task) {
  const u32 id = task->GetTaskId();
  if (!tasks_.AddItemToTail(task.get(), id)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::Update: Cannot create history task object");
    return 0;
  }
  // The list owns the task from here on; the pointer is only used to read the counts.
  const DRX_SyncHistoryTask* added = task.release();
  ++sync_count_;
  sync_files_ += added->GetSyncFiles();
  sync_space_ += added->GetSyncSpace();
  sync_errors_ += added->GetErrorCount();
  next_task_id_ = id + 1;
  return 1;
}

int DRX_SyncHistoryCmd::Update(const DRX_SyncRunSummary& run) {
  std::unique_ptr<DRX_SyncHistoryTask> task = TakeTaskSlot(run.HistoryTasks);
  if (!task || !task->Update(run)) return 0;
  // The id must be set before AppendTask, which uses it as item id and derives the next one from
  // it: with NextTaskId 12 the run becomes task 12 and NextTaskId 13.
  task->SetTaskId(next_task_id_);
  return AppendTask(std::move(task));
}

int DRX_SyncHistoryCmd::AddMissedTask(DRX_SyncHistoryTask* source, u32 limit) {
  // Ids below NextTaskId count as recorded, so missed runs must arrive in ascending id order. With
  // NextTaskId 7, accepting task 9 sets it to 10, and tasks 7 and 8 are refused afterwards.
  if (source == nullptr || source->GetTaskId() < next_task_id_) return 0;
  std::unique_ptr<DRX_SyncHistoryTask> task = TakeTaskSlot(limit);
  if (!task || !task->SetContent(source)) return 0;
  return AppendTask(std::move(task));
}

int DRX_SyncHistoryCmd::ClearAll() {
  tasks_.Clear();
  return 1;
}

int DRX_SyncHistoryCmd::SetContent(DRX_SyncHistoryCmd* source) {
  if (source == nullptr) return 0;
  DRX_ConfigObj record("Command");
  // The source is written out completely before this history is touched, so a failure here leaves
  // it unchanged.
  if (!source->Serialize(&record)) return 0;
  return Deserialize(&record);
}

DRX_SyncHistoryCmd* DRX_SyncHistoryCmd::Clone() {
  std::unique_ptr<DRX_SyncHistoryCmd> copy(new (std::nothrow) DRX_SyncHistoryCmd());
  if (!copy || !copy->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::Clone: Cannot create sync history command object");
    return nullptr;
  }
  if (!copy->SetContent(this)) return nullptr;
  return copy.release();
}

int DRX_SyncHistoryCmd::Show() {
  std::printf("Total Sync Count: %" PRIu32 "\n", sync_count_);
  std::printf("Total Sync Files: %" PRIu64 "\n", sync_files_);
  std::printf("Total Sync Space: %s\n", DRX_FormatSize(sync_space_).c_str());
  const u32 count = tasks_.Count();
  if (count > 0) {
    std::printf("\n%" PRIu32 " Last Sync Task%s:\n\n", count, count == 1 ? "" : "s");
    for (auto* item = tasks_.GetTail(); item != nullptr; item = item->GetPrev()) item->GetData()->Show();
  }
  return 1;
}

DRX_SyncHistoryTask* DRX_SyncHistoryCmd::GetNewestTask() const {
  auto* item = tasks_.GetTail();
  return item != nullptr ? item->GetData() : nullptr;
}

u64 DRX_SyncHistoryCmd::GetChartValue(u32 mode) const {
  switch (DRX_GetChartSource(mode)) {
    case DRX_ChartSource::SyncCount:
      return sync_count_;
    case DRX_ChartSource::NewestTask: {
      const DRX_SyncHistoryTask* newest = GetNewestTask();
      return newest != nullptr ? DRX_GetTaskChartField(*newest, mode) : 0;
    }
    // Covers the kept tasks only, unlike the running totals. If three runs synchronized 5, 3 and 4
    // files and two tasks are kept, the sum is 7 while sync_files_ is 12.
    case DRX_ChartSource::TaskSum: {
      u64 sum = 0;
      for (auto* item = tasks_.GetHead(); item != nullptr; item = item->GetNext()) {
        sum += DRX_GetTaskChartField(*item->GetData(), mode);
      }
      return sum;
    }
    case DRX_ChartSource::None:
      break;
  }
  return 0;
}

int DRX_SyncHistoryCmd::BuildTasksHistory(u32 mode, DRX_List<double>* series, double* minimum, double* maximum,
                                          double* average) {
  if (series == nullptr) return 0;
  // Collected separately because series may already hold points of the caller, which must not
  // enter the statistics.
  std::vector<double> values;
  values.reserve(tasks_.Count());
  for (auto* item = tasks_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncHistoryTask* task = item->GetData();
    const std::string label = task->GetDateString() + " " + task->GetTimeString();
    const double value = DRX_GetTaskChartValue(*task, mode);
    // Points added before a failure remain in series.
    if (!series->AddItemToTail(value, label.c_str(), DRX_INVALID_ID)) return 0;
    values.push_back(value);
  }
  DRX_ChartStats stats;
  // Without tasks there are no values, this fails, and the outputs are not written. Values 2, 4
  // and 9 give minimum 2, maximum 9 and average 5.
  if (!DRX_CalcChartStats(values, &stats)) return 0;
  if (minimum != nullptr) *minimum = stats.Minimum;
  if (maximum != nullptr) *maximum = stats.Maximum;
  if (average != nullptr) *average = stats.Average;
  return 1;
}

int DRX_SyncHistoryCmd::FormatHistoryValue(u32 mode, double value, char* buffer, u32 size) {
  return DRX_StrnCpy(buffer, DRX_FormatChartValue(mode, value).c_str(), size);
}

int DRX_SyncHistoryCmd::BuildSummary(const char* firstSource, const char* firstDestination,
                                     DRX_ConfigObj* summary) {
  if (summary == nullptr) return 0;
  // The directories are written as a pair or not at all.
  if (firstSource != nullptr && firstDestination != nullptr) {
    summary->AddField("Source Dir", firstSource);
    summary->AddField("Destination Dir", firstDestination);
  }
  // This is the count of recorded runs, which can exceed the number of kept tasks.
  summary->AddField("Total Sync Tasks", sync_count_);
  summary->AddField("Total Sync Files", sync_files_);
  summary->AddField("Total Sync Space", DRX_FormatSize(sync_space_));
  summary->AddField("Total Sync Errors", sync_errors_);
  // Time and free space describe the latest run, so both fields are absent when no task is kept,
  // even if the totals are not 0.
  if (DRX_SyncHistoryTask* newest = GetNewestTask(); newest != nullptr) {
    char text[DRX_MAX_NAME];
    newest->BuildDateTimeString(text, sizeof text);
    summary->AddField("Last Sync Time", text);
    summary->AddField("Free Disk Space", DRX_FormatSize(newest->GetFreeDiskSpace()));
  }
  return 1;
}
