// DRX_SyncHistory: record form, run recording and the per-command chart values of the
// history of all commands.
#include "libcore/history/history.h"

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <new>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/reports/syncreport.h"

// Keeps one history entry per command in a list keyed by command id, saves and loads it as config
// records, records runs and derives chart values. FindCommand tells which commands still exist;
// saving, loading, recovering runs from reports and charting pass over the others. New runs and
// recovered ones both reach their entry through FindOrAddCommandHistory, so an id does not get a
// second one. Deserialize empties the list first, so runs recovered from reports must be added
// after loading, not before.
DRX_SyncHistory::DRX_SyncHistory(KRL_Config* config, DRX_SyncUserSettings* userConfig)
    : config_(config), user_config_(userConfig) {}

DRX_SyncHistory::~DRX_SyncHistory() { ClearAll(); }

// Without a lookup function each id counts as existing and its name is the number itself, "42" for
// 42. The lookup must accept a null name, since several callers only ask whether the command
// exists.
int DRX_SyncHistory::FindCommand(u32 commandId, std::string* name) const {
  if (!lookup_) {
    if (name != nullptr) *name = DRX_Format("%" PRIu32, commandId);
    return 1;
  }
  return lookup_(commandId, name) ? 1 : 0;
}

int DRX_SyncHistory::ClearAll() {
  Clear();
  return 1;
}

// The record is emptied first and filled child by child, so after a failure it holds only the
// commands written so far; the caller must not take it for a full history when 0 is returned.
int DRX_SyncHistory::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Serialize: Invalid history config object");
    return 0;
  }
  record->Clear();
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncHistoryCmd* history = item->GetData();
    // Leaves the entry out of the saved record only; it stays in the list in memory.
    if (!FindCommand(history->GetCommandId(), nullptr)) continue;
    const std::string name = DRX_Format("%" PRIu32, history->GetCommandId());
    std::unique_ptr<DRX_ConfigObj> child(new (std::nothrow) DRX_ConfigObj(name.c_str(), record));
    if (!child || !child->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Serialize: Cannot create command history config object");
      return 0;
    }
    if (!history->Serialize(child.get())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Serialize: Cannot serialize command history object");
      return 0;
    }
    if (!record->AddField(child.get())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Serialize: Cannot create command history config object");
      return 0;
    }
    // The record has taken the child by now; releasing it any earlier would leak it on the failure
    // returns above.
    child.release();
  }
  return 1;
}

// A null record returns before ClearAll, so the present history survives it. A later failure keeps
// the entries loaded up to then.
int DRX_SyncHistory::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  ClearAll();
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord()) continue;  // only command history records belong here
    std::unique_ptr<DRX_SyncHistoryCmd> history(new (std::nothrow) DRX_SyncHistoryCmd());
    if (!history || !history->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Deserialize: Cannot create command history object");
      return 0;
    }
    // The cast relies on the IsRecord test above.
    if (!history->Deserialize(static_cast<DRX_ConfigObj*>(field))) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Deserialize: Cannot deserialize command history object");
      return 0;
    }
    // The id is read from the loaded content, not from the field's name.
    const u32 id = history->GetCommandId();
    if (!FindCommand(id, nullptr)) continue;  // the command is gone: drop its history
    // Ids must be unique in the list, as GetListItem finds entries by them. The first record of an
    // id wins, and loading goes on.
    if (GetListItem(id) != nullptr) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncHistory::Deserialize: duplicate command history dropped - %" PRIu32,
                   id);
      continue;
    }
    if (!AddItemToTail(history.get(), id)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Deserialize: Cannot create command history object");
      return 0;
    }
    history.release();
  }
  return 1;
}

int DRX_SyncHistory::DeleteCommand(u32 commandId) { return DeleteItem(commandId); }

DRX_SyncHistoryCmd* DRX_SyncHistory::GetCommandHistory(u32 commandId) const {
  Item* item = GetListItem(commandId);
  return item != nullptr ? item->GetData() : nullptr;
}

// Returns an entry that the list holds, made on first use; null only when it could not be created
// or added.
DRX_SyncHistoryCmd* DRX_SyncHistory::FindOrAddCommandHistory(u32 commandId) {
  if (DRX_SyncHistoryCmd* history = GetCommandHistory(commandId); history != nullptr) return history;
  std::unique_ptr<DRX_SyncHistoryCmd> history(new (std::nothrow) DRX_SyncHistoryCmd());
  if (!history || !history->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Update: cannot create command history object");
    return nullptr;
  }
  // The object's id must equal the list key: searches use the key, while Serialize names the
  // record and checks the command by the object's id.
  history->SetCommandId(commandId);
  if (!AddItemToTail(history.get(), commandId)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::Update: cannot create command history object");
    return nullptr;
  }
  return history.release();
}

int DRX_SyncHistory::Update(const DRX_SyncRunSummary& run) {
  DRX_SyncHistoryCmd* history = FindOrAddCommandHistory(run.CommandId);
  return history != nullptr ? history->Update(run) : 0;
}

// Brings in runs that finished after the history was last saved, using the task record kept in
// each report. A report that cannot be loaded or read is skipped without ending the loop. The
// result counts only the tasks that AddMissedTask took.
u32 DRX_SyncHistory::RecordReportedRuns(DRX_SyncReportIndex* index, u64 savedAt) {
  if (index == nullptr) return 0;
  u32 recorded = 0;
  for (const DRX_SyncReportInfo& entry : index->GetEntries()) {
    // Checked before the costly loading of the report. The bound is inclusive: with savedAt 1000,
    // a stop time of 999 is skipped, while 1000 and 1001 are looked at.
    if (entry.GetStopTime() < savedAt) continue;
    DRX_SyncReport report(index->GetConfig(), index->GetUserConfig());
    if (!report.IsValid() || !index->LoadReport(entry.GetReportId(), &report)) continue;
    const DRX_ConfigObj* saved = report.GetHistoryTask();
    if (saved == nullptr) continue;  // a run the history did not record (a preview)
    // The report gives out a const record, so the reading below works on a copy.
    DRX_ConfigObj record(*saved);
    DRX_SyncHistoryTask task;
    u32 limit = 0;
    // The limit on kept tasks comes from the same saved record; a record without "HistoryTasks" is
    // passed over.
    if (!record.IsValid() || !task.Deserialize(&record) || !record.GetField("HistoryTasks", &limit)) continue;
    if (!FindCommand(task.GetCommandId(), nullptr)) continue;  // the command is gone
    DRX_SyncHistoryCmd* history = FindOrAddCommandHistory(task.GetCommandId());
    if (history != nullptr && history->AddMissedTask(&task, limit)) ++recorded;
  }
  return recorded;
}

// Adds up the whole list, including entries whose command FindCommand would reject.
u32 DRX_SyncHistory::GetTotalSyncCount() const {
  u32 total = 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) total += item->GetData()->GetSyncCount();
  return total;
}

u32 DRX_SyncHistory::GetTotalTaskCount() const {
  u32 total = 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) total += item->GetData()->GetTaskCount();
  return total;
}

// Appends to the chart without clearing it, so values already there count towards the percentages.
// Commands with a value of 0 get an entry too, unlike in BuildChartData.
int DRX_SyncHistory::GetChartData(u32 mode, DRX_ChartData* chart) {
  if (chart == nullptr) return 0;
  std::string name;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncHistoryCmd* history = item->GetData();
    if (!FindCommand(history->GetCommandId(), &name)) continue;
    const std::string label = DRX_BuildShortName(name, 40);
    // The 0.0 is provisional; CalcChartData sets the real share once all values are in.
    if (!chart->AddValue(label.c_str(), history->GetChartValue(mode), 0.0)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::GetChartData: cannot add chart value");
      return 0;
    }
  }
  if (!chart->CalcChartData(DRX_INFINITE, DRX_CHART_SORT_BY_VALUE)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::GetChartData: cannot calc chart data");
    return 0;
  }
  return 1;
}

// Takes two passes, as each bar is scaled against the largest value and not against the total:
// 200, 50 and 0 give 100 and 25 percent, and the 0 gets no bar. The series is not cleared first,
// and points added before a failure stay in it.
int DRX_SyncHistory::BuildChartData(u32 mode, u32 labelLength, DRX_List<double>* series) {
  if (series == nullptr) return 0;
  u64 largest = 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    largest = std::max(largest, item->GetData()->GetChartValue(mode));
  }
  // Avoids a division by zero below; having nothing to draw still counts as success.
  if (largest == 0) return 1;
  std::string name;
  char label[DRX_MAX_NAME];
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncHistoryCmd* history = item->GetData();
    const u64 value = history->GetChartValue(mode);
    if (value == 0 || !FindCommand(history->GetCommandId(), &name)) continue;
    const double percent = static_cast<double>(value) / static_cast<double>(largest) * 100.0;
    BuildChartLabel(name.c_str(), mode, value, percent, labelLength, label, sizeof label);
    if (!series->AddItemToTail(percent, label, DRX_INVALID_ID)) return 0;
  }
  return 1;
}

// Writes the label for one bar into the caller's buffer. The percentage is accepted but not used
// in the text.
int DRX_SyncHistory::BuildChartLabel(const char* name, u32 mode, u64 value, double /*percent*/, u32 labelLength,
                                     char* buffer, u32 size) {
  if (name == nullptr) name = "";
  const std::string count = DRX_FormatCount(value);
  const std::string bytes = DRX_FormatSize(value);
  // Only exactly 1 is singular; 0 takes the plural, as in "0 Errors".
  const char* plural = value == 1 ? "" : "s";
  std::string text;
  switch (mode) {
    case DRX_CHART_SYNC_COUNT:
      text = DRX_Format("%s Sync Operation%s - %s", count.c_str(), plural, name);
      break;
    case DRX_CHART_TOTAL_SPACE:
      text = DRX_Format("%s Total Disk Space - %s", bytes.c_str(), name);
      break;
    case DRX_CHART_TOTAL_FILES:
      text = DRX_Format("%s Total File%s - %s", count.c_str(), plural, name);
      break;
    case DRX_CHART_SYNC_SPACE:
      text = DRX_Format("%s Sync Disk Space - %s", bytes.c_str(), name);
      break;
    case DRX_CHART_SYNC_FILES:
      text = DRX_Format("%s Sync File%s - %s", count.c_str(), plural, name);
      break;
    case DRX_CHART_SYNC_ERRORS:
      text = DRX_Format("%s Error%s - %s", count.c_str(), plural, name);
      break;
    case DRX_CHART_FREE_SPACE:
      text = DRX_Format("%s Free Disk Space - %s", bytes.c_str(), name);
      break;
    default:
      text = name;
      break;
  }
  // Shortens the finished text, not the name alone, so the figure and its wording count towards
  // labelLength as well.
  DRX_BuildShortName(text.c_str(), labelLength, buffer, size);
  return 1;
}

const char* DRX_SyncHistory::GetChartModeDescription(u32 mode) { return DRX_GetChartModeTitle(mode); }
