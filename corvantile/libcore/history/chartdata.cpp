// The chart-mode table, series statistics and DRX_ChartData's computation of a chart.
#include "libcore/history/chartdata.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/history/historytask.h"

namespace {

// Supplies the chart modes' data and computes a chart's shares, statistics and display list. One
// table indexed by mode feeds the title, source, field, scaling and unit lookups, so they agree on
// which modes exist. A chart is first filled through AddValue; CalcChartData then reads the value
// list, writes the percentages back into it and rebuilds a separate display list of copies. Values
// added later stay out of the display list and the statistics until CalcChartData runs again.
constexpr double kMegabyte = 1048576.0;
constexpr double kGigabyte = 1073741824.0;

// One chart mode: its title, where a command's value comes from, the task field it reads,
// the divisor of a series point and how a point is written.
struct ChartModeRow {
  const char* title;
  DRX_ChartSource source;
  // Null for mode 0, whose value is a count of runs and not a task's field; callers test it before
  // the call.
  u64 (*field)(const DRX_SyncHistoryTask& task);
  double divisor;
  int decimals;
  // Starts with its own space, as it is appended straight to the number.
  const char* unit;
};

// The mode is the index, so the rows must stay in the order of the DRX_CHART_ constants. For mode
// 6, 5368709120 bytes / 1073741824 gives the point 5.0, written "5.00 GB".
const ChartModeRow kChartModes[DRX_CHART_MODE_COUNT] = {
    {"Total Number of Sync Operations", DRX_ChartSource::SyncCount, nullptr, 1.0, 2, ""},
    {"Total Disk Space", DRX_ChartSource::NewestTask,
     [](const DRX_SyncHistoryTask& t) -> u64 { return t.GetTotalSpace(); }, kMegabyte, 2, " MB"},
    {"Total File Count", DRX_ChartSource::NewestTask,
     [](const DRX_SyncHistoryTask& t) -> u64 { return t.GetTotalFiles(); }, 1.0, 0, " Files"},
    {"Synchronized Disk Space", DRX_ChartSource::TaskSum,
     [](const DRX_SyncHistoryTask& t) -> u64 { return t.GetSyncSpace(); }, kMegabyte, 2, " MB"},
    {"Synchronized File Count", DRX_ChartSource::TaskSum,
     [](const DRX_SyncHistoryTask& t) -> u64 { return t.GetSyncFiles(); }, 1.0, 0, " Files"},
    {"File Synchronization Errors", DRX_ChartSource::TaskSum,
     [](const DRX_SyncHistoryTask& t) -> u64 { return t.GetErrorCount(); }, 1.0, 0, " Errors"},
    {"Free Disk Space", DRX_ChartSource::NewestTask,
     [](const DRX_SyncHistoryTask& t) -> u64 { return t.GetFreeDiskSpace(); }, kGigabyte, 2, " GB"},
};

const ChartModeRow* FindMode(u32 mode) { return mode < DRX_CHART_MODE_COUNT ? &kChartModes[mode] : nullptr; }

// Tests before adding, because a u64 sum would wrap to a small number: with a at the maximum less
// 1 and b = 3, only 1 is left, so the result is the maximum.
u64 AddSaturated(u64 a, u64 b) {
  constexpr u64 kMax = std::numeric_limits<u64>::max();
  return b > kMax - a ? kMax : a + b;
}

}  // namespace

const char* DRX_GetChartModeTitle(u32 mode) {
  const ChartModeRow* row = FindMode(mode);
  return row != nullptr ? row->title : "INV";
}

DRX_ChartSource DRX_GetChartSource(u32 mode) {
  const ChartModeRow* row = FindMode(mode);
  return row != nullptr ? row->source : DRX_ChartSource::None;
}

u64 DRX_GetTaskChartField(const DRX_SyncHistoryTask& task, u32 mode) {
  const ChartModeRow* row = FindMode(mode);
  return (row != nullptr && row->field != nullptr) ? row->field(task) : 0;
}

double DRX_GetTaskChartValue(const DRX_SyncHistoryTask& task, u32 mode) {
  const ChartModeRow* row = FindMode(mode);
  if (row == nullptr || row->field == nullptr) return 0.0;
  return static_cast<double>(row->field(task)) / row->divisor;
}

std::string DRX_FormatChartValue(u32 mode, double value) {
  const ChartModeRow* row = FindMode(mode);
  if (row == nullptr) return DRX_FormatFixed(value, 2);
  return DRX_FormatFixed(value, row->decimals) + row->unit;
}

// Works on a local result, so *stats changes only on success. The values 4, 10, 1 give minimum 1,
// maximum 10, total 15 and average 5.
int DRX_CalcChartStats(const std::vector<double>& values, DRX_ChartStats* stats) {
  if (values.empty()) return 0;
  DRX_ChartStats result;
  result.Minimum = values.front();
  result.Maximum = values.front();
  for (double value : values) {
    result.Total += value;
    result.Minimum = std::min(result.Minimum, value);
    result.Maximum = std::max(result.Maximum, value);
  }
  // Count is capped to fit u32; the average below divides by the full size.
  result.Count = static_cast<u32>(std::min<size_t>(values.size(), std::numeric_limits<u32>::max()));
  result.Average = result.Total / static_cast<double>(values.size());
  if (stats != nullptr) *stats = result;
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_ChartData

DRX_ChartData::DRX_ChartData() = default;

DRX_ChartData::~DRX_ChartData() = default;

int DRX_ChartData::SetName(const char* name) { return DRX_SetHistoryText(&name_, name, "DRX_ChartData::SetName"); }

int DRX_ChartData::SetTitle(const char* title) { return DRX_SetHistoryText(&title_, title, "DRX_ChartData::SetTitle"); }

int DRX_ChartData::SetFooter(const char* footer) {
  return DRX_SetHistoryText(&footer_, footer, "DRX_ChartData::SetFooter");
}

int DRX_ChartData::AddValue(const char* label, u64 value, double percent) {
  std::unique_ptr<tagDRX_CHART_VALUE> entry(new (std::nothrow) tagDRX_CHART_VALUE());
  if (!entry) return 0;
  entry->Label = label != nullptr ? label : "";
  entry->Value = value;
  entry->Percent = percent;
  // The list owns the entry only once it has accepted it; until then the unique_ptr frees it on
  // the way out.
  if (!values_.AddItemToTail(entry.get())) return 0;
  entry.release();
  return 1;
}

int DRX_ChartData::ClearAll() {
  values_.Clear();
  display_.Clear();
  total_ = 0;
  stats_ = DRX_ChartStats();
  return 1;
}

// Old results are dropped before the limit is checked, so a refused call leaves no display entries
// or statistics of an earlier one.
int DRX_ChartData::CalcChartData(u32 limit, int flag) {
  display_.Clear();
  total_ = 0;
  stats_ = DRX_ChartStats();
  if (limit == 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ChartData::CalcChartData: invalid display limit - %" PRIu32, limit);
    return 0;
  }

  std::vector<tagDRX_CHART_VALUE*> entries;
  std::vector<double> numbers;
  entries.reserve(values_.Count());
  numbers.reserve(values_.Count());
  for (auto* item = values_.GetHead(); item != nullptr; item = item->GetNext()) {
    tagDRX_CHART_VALUE* entry = item->GetData();
    if (entry == nullptr) continue;
    entries.push_back(entry);
    numbers.push_back(static_cast<double>(entry->Value));
    // This integer total may stop at the maximum. The percentages divide by the floating-point
    // total in stats_, which goes on growing, so the shares stay in proportion.
    total_ = AddSaturated(total_, entry->Value);
  }
  DRX_CalcChartStats(numbers, &stats_);
  // Must come before the display list is built: its copies and the "Others" sum take over these
  // percentages.
  for (tagDRX_CHART_VALUE* entry : entries) {
    entry->Percent = stats_.Total > 0.0 ? static_cast<double>(entry->Value) / stats_.Total * 100.0 : 0.0;
  }

  if (flag & DRX_CHART_SORT_BY_VALUE) {
    // Only the pointer vector is sorted; values_ keeps its call order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const tagDRX_CHART_VALUE* a, const tagDRX_CHART_VALUE* b) { return a->Value > b->Value; });
  }
  // With more values than the limit, the last display entry gathers the rest.
  const size_t kept = entries.size() > limit ? limit - 1 : entries.size();
  // Takes ownership and also refuses a null entry, so a failed allocation and a failed append end
  // the same way.
  auto add = [this](std::unique_ptr<tagDRX_CHART_VALUE> entry) {
    if (!entry || !display_.AddItemToTail(entry.get())) return false;
    entry.release();
    return true;
  };
  for (size_t i = 0; i < kept; ++i) {
    // A copy is needed because each list deletes its own items; a shared pointer would be freed
    // twice.
    std::unique_ptr<tagDRX_CHART_VALUE> copy(new (std::nothrow) tagDRX_CHART_VALUE(*entries[i]));
    if (!add(std::move(copy))) {
      display_.Clear();
      return 0;
    }
  }
  // Values 50, 20, 15, 10, 5 with limit 3 keep 50 and 20, and "Others" gets 30 with 30 percent.
  // Exactly 3 values would all stay, without "Others"; limit 1 with several values leaves "Others"
  // alone.
  if (kept < entries.size()) {
    std::unique_ptr<tagDRX_CHART_VALUE> others(new (std::nothrow) tagDRX_CHART_VALUE());
    if (others) {
      others->Label = DRX_CHART_OTHERS_LABEL;
      for (size_t i = kept; i < entries.size(); ++i) {
        others->Value = AddSaturated(others->Value, entries[i]->Value);
        others->Percent += entries[i]->Percent;
      }
    }
    if (!add(std::move(others))) {
      display_.Clear();
      return 0;
    }
  }
  return 1;
}
