// Tests of KRL_ValueTrend: the trend of the newest value, the bounded series and the
// record form.

#include "libkrl/krl_valuetrend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/drx_configobj.h"

namespace {

// Reads a series back as plain numbers, oldest first, so that the tests can compare its content as
// a whole. The tests add values to a KRL_ValueTrend or load them from a record, then check the
// code, the percentage and the text derived from them. Each test uses objects of its own and gives
// the values in order of time.
std::vector<u64> Values(const KRL_ValueTrend& trend) {
  std::vector<u64> values;
  for (auto* item = trend.GetValues()->GetHead(); item != nullptr; item = item->GetNext()) {
    values.push_back(item->GetData()->value);
  }
  return values;
}

// A trend needs an earlier value to compare with, so one value alone still shows "NA". Added
// without a time, it gets a time other than 0.
TEST(ValueTrendTest, NewSeriesHasNoTrend) {
  KRL_ValueTrend trend;
  EXPECT_EQ(trend.GetStatusCode(), KRL_TREND_STEADY);
  EXPECT_STREQ(trend.GetTrendString(), "NA");
  EXPECT_EQ(trend.GetLastValue(), nullptr);
  ASSERT_EQ(trend.AddValue(500), 1);
  EXPECT_STREQ(trend.GetTrendString(), "NA");
  ASSERT_NE(trend.GetLastValue(), nullptr);
  EXPECT_EQ(trend.GetLastValue()->value, 500u);
  EXPECT_NE(trend.GetLastValue()->time, 0u);
}

TEST(ValueTrendTest, NewestValueIsComparedWithTheMeanBeforeIt) {
  struct Case {
    std::vector<u64> values;
    u32 code;
    const char* text;
  };
  // The fourth case has a mean of (100 + 100 + 150) / 3 = 116.7 before its newest value, and 50
  // lies 57.1 % below that. A change of exactly 1.0 % already counts as up or down. From a mean of
  // 0 no percentage can be computed, so a rise from it is given as +100 %.
  const Case cases[] = {
      {{100, 100}, KRL_TREND_STEADY, "+0.0%"},
      {{100, 100, 150}, KRL_TREND_UP, "+50.0%"},
      {{100, 100, 150, 50}, KRL_TREND_DOWN, "-57.1%"},
      {{1000, 1009}, KRL_TREND_STEADY, "+0.9%"},  // below the threshold
      {{1000, 1010}, KRL_TREND_UP, "+1.0%"},
      {{1000, 990}, KRL_TREND_DOWN, "-1.0%"},
      {{0, 0}, KRL_TREND_STEADY, "+0.0%"},
      {{0, 10}, KRL_TREND_UP, "+100.0%"},
      {{10, 0}, KRL_TREND_DOWN, "-100.0%"},
  };
  for (const Case& c : cases) {
    KRL_ValueTrend trend;
    u64 time = 1;
    for (u64 value : c.values) ASSERT_EQ(trend.AddValue(value, time++), 1);
    EXPECT_EQ(trend.GetStatusCode(), c.code) << c.text;
    EXPECT_STREQ(trend.GetTrendString(), c.text);
  }
}

TEST(ValueTrendTest, SeriesKeepsTheNewestValuesOnly) {
  KRL_ValueTrend trend;
  // Five values more than fit push out 1 to 5, so the oldest one left is 6.
  for (u64 i = 1; i <= KRL_TREND_MAX_VALUES + 5; ++i) trend.AddValue(i, i);
  auto values = Values(trend);
  ASSERT_EQ(values.size(), KRL_TREND_MAX_VALUES);
  EXPECT_EQ(values.front(), 6u);
  EXPECT_EQ(values.back(), KRL_TREND_MAX_VALUES + 5u);
  EXPECT_EQ(trend.ClearAll(), 1);
  EXPECT_TRUE(Values(trend).empty());
  EXPECT_EQ(trend.GetStatusCode(), KRL_TREND_STEADY);
  EXPECT_STREQ(trend.GetTrendString(), "NA");
}

TEST(ValueTrendTest, RecordRoundTripAndAbsentKeys) {
  KRL_ValueTrend trend;
  trend.AddValue(100, 11);
  trend.AddValue(200, 12);
  DRX_ConfigObj record("SpaceTrend");
  ASSERT_EQ(trend.Serialize(&record), 1);

  KRL_ValueTrend copy;
  ASSERT_EQ(copy.Deserialize(&record), 1);
  EXPECT_EQ(Values(copy), (std::vector<u64>{100, 200}));
  EXPECT_EQ(copy.GetLastValue()->time, 12u);
  EXPECT_EQ(copy.GetStatusCode(), KRL_TREND_UP);
  EXPECT_DOUBLE_EQ(copy.GetStatusTrend(), 100.0);
  EXPECT_STREQ(copy.GetTrendString(), "+100.0%");

  // Absent keys keep what the object has.
  DRX_ConfigObj partial("SpaceTrend");
  // Only the text is replaced; it is not worked out again from the values that were kept.
  partial.AddField("TrendString", "custom");
  ASSERT_EQ(copy.Deserialize(&partial), 1);
  EXPECT_EQ(Values(copy), (std::vector<u64>{100, 200}));
  EXPECT_EQ(copy.GetStatusCode(), KRL_TREND_UP);
  EXPECT_STREQ(copy.GetTrendString(), "custom");

  // A series longer than the limit keeps its newest values.
  DRX_ConfigObj longRecord("SpaceTrend");
  DRX_ConfigObj* values = longRecord.AddConfigObj("Values");
  // The values run from 0 and three too many are given, so 0, 1 and 2 are dropped and 3 comes
  // first. The children have no time field and are accepted all the same.
  for (u32 i = 0; i < KRL_TREND_MAX_VALUES + 3; ++i) {
    DRX_ConfigObj* child = values->AddConfigObj(std::to_string(i).c_str());
    child->AddField("Value", static_cast<u64>(i));
  }
  ASSERT_EQ(copy.Deserialize(&longRecord), 1);
  auto kept = Values(copy);
  ASSERT_EQ(kept.size(), KRL_TREND_MAX_VALUES);
  EXPECT_EQ(kept.front(), 3u);
}

}  // namespace
