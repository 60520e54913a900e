// Chart values of the sync history: the seven chart modes (title, what a command and one
// task contribute, unit text), the statistics of a series, and DRX_ChartData, the chart
// of one value per command that the chart dialogs draw. Drawing itself is the GUI's.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_list.h"
#include "libbase/drx_object.h"

class DRX_SyncHistoryTask;

// Chart modes.
inline constexpr u32 DRX_CHART_SYNC_COUNT = 0;     // "Total Number of Sync Operations"
inline constexpr u32 DRX_CHART_TOTAL_SPACE = 1;    // "Total Disk Space"
inline constexpr u32 DRX_CHART_TOTAL_FILES = 2;    // "Total File Count"
inline constexpr u32 DRX_CHART_SYNC_SPACE = 3;     // "Synchronized Disk Space"
inline constexpr u32 DRX_CHART_SYNC_FILES = 4;     // "Synchronized File Count"
inline constexpr u32 DRX_CHART_SYNC_ERRORS = 5;    // "File Synchronization Errors"
inline constexpr u32 DRX_CHART_FREE_SPACE = 6;     // "Free Disk Space"
inline constexpr u32 DRX_CHART_MODE_COUNT = 7;

// How a command's history yields its value for a chart mode.
enum class DRX_ChartSource {
  None,        // modes outside 0 to 6: always 0
  SyncCount,   // the history's count of recorded runs
  NewestTask,  // the task value of the newest kept task (0 without tasks)
  TaskSum,     // the sum of the task values over the kept tasks
};

// The title of a chart mode; "INV" for any other value.
const char* DRX_GetChartModeTitle(u32 mode);
// Where a command's value for the mode comes from.
DRX_ChartSource DRX_GetChartSource(u32 mode);
// A task's raw value for the mode (bytes, files or errors); 0 for modes 0 and others.
u64 DRX_GetTaskChartField(const DRX_SyncHistoryTask& task, u32 mode);
// A task's point in a series of the mode: megabytes for modes 1 and 3, gigabytes for 6,
// the count for 2, 4 and 5, 0 for mode 0 and others.
double DRX_GetTaskChartValue(const DRX_SyncHistoryTask& task, u32 mode);
// A series value with the mode's unit: "%.2f" (0 and others), "%.2f MB" (1, 3),
// "%.0f Files" (2, 4), "%.0f Errors" (5), "%.2f GB" (6). Locale-independent.
std::string DRX_FormatChartValue(u32 mode, double value);

// Statistics of a series: the minimum and maximum of its values, their total and their
// average. Only the given values count: the minimum starts from the first value and the
// average divides by their number, whatever a chart or series held before.
struct DRX_ChartStats {
  u32 Count = 0;
  double Minimum = 0.0;
  double Maximum = 0.0;
  double Total = 0.0;
  double Average = 0.0;
};
// 1 and the statistics when there is at least one value; 0 (stats untouched) for none.
int DRX_CalcChartStats(const std::vector<double>& values, DRX_ChartStats* stats);

// One value of a chart: its label, its value and its share of the chart's total in percent.
struct tagDRX_CHART_VALUE {
  std::string Label;
  u64 Value = 0;
  double Percent = 0.0;
};
using DRX_CHART_VALUE = tagDRX_CHART_VALUE;

// A list that owns its chart values: deleting an item or clearing the list frees them.
class DRX_ChartValueList : public DRX_List<tagDRX_CHART_VALUE*> {
 public:
  ~DRX_ChartValueList() override { Clear(); }

 protected:
  void DestroyItemData(tagDRX_CHART_VALUE*& value) override {
    delete value;
    value = nullptr;
  }
};

// Flags of DRX_ChartData::CalcChartData.
inline constexpr int DRX_CHART_SORT_BY_VALUE = 0x1;  // display list largest value first
// Label of the display entry that gathers the values past the limit.
inline constexpr const char* DRX_CHART_OTHERS_LABEL = "Others";

// A chart of labelled values (one per command in the history charts). Values are added in
// call order; CalcChartData computes the percentages, the statistics and the display list.
// Not thread-safe: one thread fills it, then readers use it.
class DRX_ChartData : public DRX_Object {
 public:
  DRX_ChartData();
  ~DRX_ChartData() override;

  u32 GetChartId() const { return chart_id_; }
  void SetChartId(u32 id) { chart_id_ = id; }
  // Name, title and footer hold at most 259 bytes; a longer text is refused (reported).
  const char* GetName() const { return name_.c_str(); }
  int SetName(const char* name);
  const char* GetTitle() const { return title_.c_str(); }
  int SetTitle(const char* title);
  const char* GetFooter() const { return footer_.c_str(); }
  int SetFooter(const char* footer);
  u32 GetClsMode() const { return cls_mode_; }
  void SetClsMode(u32 mode) { cls_mode_ = mode; }
  u32 GetChartMode() const { return chart_mode_; }
  void SetChartMode(u32 mode) { chart_mode_ = mode; }

  // The values in call order and the display list of the last CalcChartData; both owned
  // by the chart (deleting an item frees its value).
  DRX_List<tagDRX_CHART_VALUE*>* GetValueList() { return &values_; }
  DRX_List<tagDRX_CHART_VALUE*>* GetDisplayList() { return &display_; }
  u32 GetValueCount() const { return values_.Count(); }

  // Appends a value (a null label counts as empty); 0 when it cannot be stored.
  int AddValue(const char* label, u64 value, double percent);
  // Prepares the chart for display:
  //  - every value's percent becomes its share of the total (0 when the total is 0);
  //  - the statistics below are computed over the values;
  //  - the display list is rebuilt from copies of the values, largest first when flag has
  //    DRX_CHART_SORT_BY_VALUE (equal values keep their order), else in call order; when
  //    there are more values than `limit`, the first limit-1 stay and the rest are gathered
  //    into one "Others" entry (0xFFFFFFFF: no limit).
  // 1 on success, also for a chart without values (empty display list); 0 for a limit of 0
  // or when memory runs out (the display list is then empty).
  int CalcChartData(u32 limit, int flag);
  // Removes every value and display entry and resets the statistics.
  int ClearAll();

  // Statistics of the last CalcChartData (0 before it and for an empty chart). The total
  // stops at the largest u64.
  u64 GetTotal() const { return total_; }
  double GetMinimum() const { return stats_.Minimum; }
  double GetMaximum() const { return stats_.Maximum; }
  double GetAverage() const { return stats_.Average; }

 private:
  u32 chart_id_ = 0;
  std::string name_;
  std::string title_;
  std::string footer_;
  DRX_ChartValueList values_;
  DRX_ChartValueList display_;
  u32 cls_mode_ = 0;
  u32 chart_mode_ = 0;
  u64 total_ = 0;
  DRX_ChartStats stats_;
};
