// DRX_LineChart: the data of a line chart (a title, the unit its values are counted in and
// labelled values, the newest at the head). The GUI's chart widget draws it; this class only
// keeps the series and its statistics.
#pragma once

#include <deque>
#include <string>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

// The unit of a line chart's values; the chart widget writes its axis texts by it.
inline constexpr u32 DRX_LINECHART_UNITS_BYTES = 0;
inline constexpr u32 DRX_LINECHART_UNITS_FILES = 1;
inline constexpr u32 DRX_LINECHART_UNITS_ERRORS = 2;

// A chart keeps at most this many values unless told otherwise: AddValueToHead then drops
// the oldest (the tail).
inline constexpr u32 DRX_LINECHART_MAX_VALUES = 10000;

struct tagDRX_LINECHART_VALUE {
  double value = 0.0;
  std::string label;
};

// Not thread-safe: one thread fills it and draws it.
class DRX_LineChart : public DRX_Object {
 public:
  DRX_LineChart();
  ~DRX_LineChart() override;
  DRX_LineChart(const DRX_LineChart&) = delete;
  DRX_LineChart& operator=(const DRX_LineChart&) = delete;

  // Title, footer and units description hold at most 259 bytes: a longer text is refused
  // (reported) and the member kept.
  const char* GetTitle() const { return title_.c_str(); }
  int SetTitle(const char* title);
  const char* GetFooter() const { return footer_.c_str(); }
  int SetFooter(const char* footer);
  const char* GetUnitsDescr() const { return units_descr_.c_str(); }
  int SetUnitsDescr(const char* text);
  u32 GetUnits() const { return units_; }
  void SetUnits(u32 units) { units_ = units; }
  u32 GetMaxValueCount() const { return max_values_; }
  // At least 1; fewer values than now held drops the oldest at once.
  void SetMaxValueCount(u32 count);

  // Adds a value before every other (a null label counts as empty); beyond the maximum
  // value count the oldest value goes. Labels longer than 259 bytes are cut on a character
  // boundary. 0 when memory runs out (the chart is then as before).
  int AddValueToHead(double value, const char* label);
  // Removes every value and clears title, footer and units description; the unit becomes
  // bytes. The maximum value count stays.
  int ClearAll();

  u32 GetValueCount() const { return static_cast<u32>(values_.size()); }
  // The value at position index (0 is the head, the newest), or null past the end.
  const tagDRX_LINECHART_VALUE* GetValue(u32 index) const;

  // Statistics of the values held (all 0 without values).
  double GetMinimum() const;
  double GetMaximum() const;
  double GetTotal() const;
  double GetAverage() const;

 private:
  std::string title_;
  std::string footer_;
  std::string units_descr_;
  u32 units_ = DRX_LINECHART_UNITS_BYTES;
  u32 max_values_ = DRX_LINECHART_MAX_VALUES;
  std::deque<tagDRX_LINECHART_VALUE> values_;  // head = newest
};
