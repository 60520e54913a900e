// KRL_ValueTrend: the bounded series, the trend of its newest value and its record form.

#include "libkrl/krl_valuetrend.h"

#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"

// Keeps a bounded series of values and rates the newest against the mean of the earlier ones.
// AddValue stores through Append, which also drops the oldest entries, and then has UpdateTrend
// derive code, percentage and text from the list. Deserialize uses Append alone and takes the
// three results from the record, so loading does not recompute them. The list holds plain
// pointers, so code that removes an item must delete its value first.
KRL_ValueTrend::KRL_ValueTrend() = default;

KRL_ValueTrend::~KRL_ValueTrend() { ClearAll(); }

void KRL_ValueTrend::SetTrendString(const char* text) {
  // A string_view must not be built from a null pointer, so null becomes an empty text.
  std::string_view view = text != nullptr ? std::string_view(text) : std::string_view();
  trend_text_.assign(view.substr(0, DRX_Utf8CutLength(view, DRX_MAX_NAME - 1)));
}

const tagDRX_TREND_VALUE* KRL_ValueTrend::GetLastValue() const {
  auto* tail = values_.GetTail();
  return tail != nullptr ? tail->GetData() : nullptr;
}

int KRL_ValueTrend::Append(u64 value, u64 time) {
  // Owns the entry until the list has accepted it; a failed add frees it on return.
  std::unique_ptr<tagDRX_TREND_VALUE> entry(new (std::nothrow) tagDRX_TREND_VALUE{value, time});
  if (!entry || !values_.AddItemToTail(entry.get())) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ValueTrend::AddValue: Cannot add trend value");
    return 0;
  }
  entry.release();
  // Trimming follows the add, so an eleventh value pushes out the first. The value is deleted
  // before its item, which holds the pointer to it.
  while (values_.Count() > KRL_TREND_MAX_VALUES) {
    delete values_.GetHead()->GetData();
    values_.DeleteHeadItem();
  }
  return 1;
}

void KRL_ValueTrend::UpdateTrend() {
  u32 count = values_.Count();
  if (count < 2) {
    status_code_ = KRL_TREND_STEADY;
    status_trend_ = 0.0;
    trend_text_ = "NA";
    return;
  }
  double sum = 0.0;
  // Stops at the tail, leaving the newest value out of the sum; hence the division by count - 1.
  for (auto* item = values_.GetHead(); item != values_.GetTail(); item = item->GetNext()) {
    sum += static_cast<double>(item->GetData()->value);
  }
  double mean = sum / (count - 1);
  double last = static_cast<double>(GetLastValue()->value);
  double trend = 0.0;
  // Guards the division. The values are unsigned, so a mean that is not above 0 is exactly 0.
  if (mean > 0.0) {
    trend = (last - mean) * 100.0 / mean;
  } else if (last > 0.0) {
    trend = 100.0;
  }
  status_trend_ = trend;
  // After 100 and 100, a value of 115 gives +15 and KRL_TREND_UP. A value of 100.5 percent of the
  // mean is steady, yet its text still reads "+0.5%".
  if (std::fabs(trend) < KRL_TREND_THRESHOLD) {
    status_code_ = KRL_TREND_STEADY;
  } else {
    status_code_ = trend > 0.0 ? KRL_TREND_UP : KRL_TREND_DOWN;
  }
  trend_text_ = DRX_Format("%+.1f%%", trend);
}

int KRL_ValueTrend::AddValue(u64 value) { return AddValue(value, DRX_GetAbsTime()); }

int KRL_ValueTrend::AddValue(u64 value, u64 time) {
  if (!Append(value, time)) return 0;
  UpdateTrend();
  return 1;
}

int KRL_ValueTrend::ClearAll() {
  for (auto* item = values_.GetHead(); item != nullptr; item = item->GetNext()) delete item->GetData();
  values_.Clear();
  // Runs on the emptied list, where a count below two resets code, percentage and text.
  UpdateTrend();
  return 1;
}

int KRL_ValueTrend::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  record->AddField("StatusCode", status_code_);
  record->AddField("StatusTrend", status_trend_);
  record->AddField("TrendString", trend_text_);
  DRX_ConfigObj* values = record->AddConfigObj("Values");
  if (values == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_ValueTrend::Serialize: Cannot create values object");
    return 0;
  }
  u32 index = 0;
  for (auto* item = values_.GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    // Children are named by position, "0" for the oldest. Deserialize ignores these names and
    // relies on their order.
    std::string name = std::to_string(index);
    DRX_ConfigObj* child = values->AddConfigObj(name.c_str());
    if (child == nullptr || !child->AddField("Value", item->GetData()->value) ||
        !child->AddField("Time", item->GetData()->time)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_ValueTrend::Serialize: Cannot add trend value - %" PRIu32, index);
      return 0;
    }
  }
  return 1;
}

int KRL_ValueTrend::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_ConfigObj* values = nullptr;
  if (record->GetField("Values", &values)) {
    for (auto* item = values_.GetHead(); item != nullptr; item = item->GetNext()) delete item->GetData();
    values_.Clear();
    for (DRX_Field* field = values->GetHead(); field != nullptr; field = field->GetNext()) {
      if (!field->IsRecord()) continue;
      auto* child = static_cast<DRX_ConfigObj*>(field);
      u64 value = 0;
      u64 time = 0;
      // An entry without a readable value is skipped, while one without a time is kept with time
      // 0.
      if (!child->GetField("Value", &value)) continue;
      child->GetField("Time", &time);
      // Append trims as it goes, so a record with 12 values leaves the last 10.
      if (!Append(value, time)) return 0;
    }
  }
  u32 code = status_code_;
  double trend = status_trend_;
  std::string text;
  if (record->GetField("StatusCode", &code)) status_code_ = code;
  // A NaN or infinite percentage is ignored and the current one stays.
  if (record->GetField("StatusTrend", &trend) && std::isfinite(trend)) status_trend_ = trend;
  if (record->GetField("TrendString", &text)) SetTrendString(text.c_str());
  return 1;
}
