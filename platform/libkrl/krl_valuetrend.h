// KRL_ValueTrend: a short series of values (the total space of a command's runs) and the
// trend of its newest value, shown as a status code and a text in the command status list.
#pragma once

#include <string>

#include "libbase/drx_list.h"

class DRX_ConfigObj;

// One value of the series and when it was added (absolute time, 100-ns units).
struct tagDRX_TREND_VALUE {
  u64 value = 0;
  u64 time = 0;
};

// The series keeps the newest values only: as many as a command's history keeps runs by
// default, so that a stored command stops growing when its history is full.
inline constexpr u32 KRL_TREND_MAX_VALUES = 10;
// Status codes of a trend (the command status list shows them with their own icons).
inline constexpr u32 KRL_TREND_STEADY = 61;  // fewer than two values, or a change below the threshold
inline constexpr u32 KRL_TREND_UP = 62;
inline constexpr u32 KRL_TREND_DOWN = 63;
// A change of less than this many percent counts as steady.
inline constexpr double KRL_TREND_THRESHOLD = 1.0;

// The trend: the newest value against the mean of the values before it, in percent,
// (newest - mean) * 100 / mean. A mean of 0 gives 0 for a newest value of 0 and +100 for
// any other. The text is the percentage with sign and one decimal ("+12.5%", "-3.0%"), or
// "NA" while the series holds fewer than two values.
class KRL_ValueTrend : public DRX_Object {
 public:
  KRL_ValueTrend();
  ~KRL_ValueTrend() override;
  // The series owns its values: copy through records.
  KRL_ValueTrend(const KRL_ValueTrend&) = delete;
  KRL_ValueTrend& operator=(const KRL_ValueTrend&) = delete;

  u32 GetStatusCode() const { return status_code_; }
  void SetStatusCode(u32 code) { status_code_ = code; }
  double GetStatusTrend() const { return status_trend_; }
  void SetStatusTrend(double trend) { status_trend_ = trend; }
  const char* GetTrendString() const { return trend_text_.c_str(); }
  // Display text, cut at DRX_MAX_NAME - 1 bytes on a character boundary.
  void SetTrendString(const char* text);
  // The newest value, or null for an empty series.
  const tagDRX_TREND_VALUE* GetLastValue() const;
  // The series from the oldest to the newest; the trend owns the values.
  const DRX_List<tagDRX_TREND_VALUE*>* GetValues() const { return &values_; }

  // Appends a value stamped with the current time (or the given time), drops the oldest
  // beyond KRL_TREND_MAX_VALUES and computes the trend. 0 when no memory.
  int AddValue(u64 value);
  int AddValue(u64 value, u64 time);
  // Empties the series; code KRL_TREND_STEADY, trend 0, text "NA".
  int ClearAll();

  // Record form: "StatusCode", "StatusTrend", "TrendString" and a child "Values" with one
  // child record per value, oldest first ("Value", "Time"). Deserialize keeps the current
  // value of an absent key; a "Values" child replaces the series (its newest values only).
  int Serialize(DRX_ConfigObj* record) const;
  int Deserialize(DRX_ConfigObj* record);

 private:
  int Append(u64 value, u64 time);
  void UpdateTrend();

  u32 status_code_ = KRL_TREND_STEADY;
  double status_trend_ = 0.0;
  std::string trend_text_ = "NA";
  DRX_List<tagDRX_TREND_VALUE*> values_;  // owns its values
};
