// DRX_LineChart: the series of a line chart and its statistics.

#include "libkrl/krl_linechart.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace krl_linechart {

// Replaces *member when the text fits a 260-byte text member; else reports and keeps it.
int SetText(std::string* member, const char* text, const char* operation) {
  // A null text counts as empty, so passing null to one of the setters clears that text.
  const std::string_view view = text != nullptr ? std::string_view(text) : std::string_view();
  // 259 bytes still fit; 260 are refused, not cut as the labels are.
  if (view.size() > DRX_MAX_NAME - 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: text too long - %.40s", operation, std::string(view).c_str());
    return 0;
  }
  member->assign(view);
  return 1;
}

}  // namespace krl_linechart

DRX_LineChart::DRX_LineChart() = default;

DRX_LineChart::~DRX_LineChart() = default;

int DRX_LineChart::SetTitle(const char* title) {
  return krl_linechart::SetText(&title_, title, "DRX_LineChart::SetTitle");
}

int DRX_LineChart::SetFooter(const char* footer) {
  return krl_linechart::SetText(&footer_, footer, "DRX_LineChart::SetFooter");
}

int DRX_LineChart::SetUnitsDescr(const char* text) {
  return krl_linechart::SetText(&units_descr_, text, "DRX_LineChart::SetUnitsDescr");
}

void DRX_LineChart::SetMaxValueCount(u32 count) {
  // A count of 0 becomes 1, so a value just added is not dropped again at once.
  max_values_ = std::max<u32>(count, 1);
  while (values_.size() > max_values_) values_.pop_back();
}

int DRX_LineChart::AddValueToHead(double value, const char* label) {
  const std::string_view view = label != nullptr ? std::string_view(label) : std::string_view();
  try {
    // Inserting before trimming means the deque briefly holds one value over the maximum. If
    // memory runs out, push_front leaves the deque unchanged and no old value has been dropped
    // yet.
    values_.push_front({value, std::string(view.substr(0, DRX_Utf8CutLength(view, DRX_MAX_NAME - 1)))});
  } catch (const std::bad_alloc&) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_LineChart::AddValueToHead: Cannot add chart value");
    return 0;
  }
  while (values_.size() > max_values_) values_.pop_back();
  return 1;
}

int DRX_LineChart::ClearAll() {
  values_.clear();
  title_.clear();
  footer_.clear();
  units_descr_.clear();
  units_ = DRX_LINECHART_UNITS_BYTES;
  return 1;
}

const tagDRX_LINECHART_VALUE* DRX_LineChart::GetValue(u32 index) const {
  // The pointer refers into the deque. It stays good while newer values are added, until its own
  // value is dropped or cleared, but the index of that value grows by one with each addition.
  return index < values_.size() ? &values_[index] : nullptr;
}

double DRX_LineChart::GetMinimum() const {
  if (values_.empty()) return 0.0;
  // The empty case must return earlier, because min_element would then give end(), which may not
  // be dereferenced.
  return std::min_element(values_.begin(), values_.end(), [](const auto& a, const auto& b) {
           return a.value < b.value;
         })->value;
}

double DRX_LineChart::GetMaximum() const {
  if (values_.empty()) return 0.0;
  return std::max_element(values_.begin(), values_.end(), [](const auto& a, const auto& b) {
           return a.value < b.value;
         })->value;
}

double DRX_LineChart::GetTotal() const {
  double total = 0.0;
  for (const tagDRX_LINECHART_VALUE& entry : values_) total += entry.value;
  return total;
}

// The test avoids 0.0 / 0, which would give NaN. Values 2, 4 and 9 give 15 / 3 = 5; the sum is
// taken anew on each call.
double DRX_LineChart::GetAverage() const { return values_.empty() ? 0.0 : GetTotal() / values_.size(); }
