// Tests of the chart computation: series statistics, and DRX_ChartData's percentages,
// statistics and display list (order, limit, "Others").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/history/chartdata.h"

namespace {

TEST(ChartStatsTest, StatisticsStartFromTheValues) {
  struct Case {
    std::vector<double> values;
    double minimum, maximum, average;
  };
  // The second row catches a minimum search that starts from a constant: any start below 20000000
  // would be returned itself. The last row has its minimum in the middle and averages 15 / 3 = 5.
  const Case cases[] = {
      {{3}, 3, 3, 3},
      {{20000000, 30000000, 25000000}, 20000000, 30000000, 25000000},  // all above ten million
      {{0, 0}, 0, 0, 0},
      {{5, 1, 9}, 1, 9, 5},
  };
  for (const Case& c : cases) {
    DRX_ChartStats stats;
    ASSERT_EQ(DRX_CalcChartStats(c.values, &stats), 1);
    EXPECT_EQ(stats.Count, c.values.size());
    EXPECT_DOUBLE_EQ(stats.Minimum, c.minimum);
    EXPECT_DOUBLE_EQ(stats.Maximum, c.maximum);
    EXPECT_DOUBLE_EQ(stats.Average, c.average);
  }
  DRX_ChartStats untouched;
  // The 7 is a marker: an empty series must return 0 without writing to the result.
  untouched.Minimum = 7;
  EXPECT_EQ(DRX_CalcChartStats({}, &untouched), 0);
  EXPECT_EQ(untouched.Minimum, 7);
}

// A chart of the given values labelled "v0", "v1", ...
void Fill(DRX_ChartData* chart, const std::vector<u64>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    // A failed ASSERT leaves only this helper, not the test that called it; it also requires the
    // helper to return void.
    ASSERT_EQ(chart->AddValue(("v" + std::to_string(i)).c_str(), values[i], 0.0), 1);
  }
}

std::vector<std::string> DisplayLabels(DRX_ChartData& chart) {
  std::vector<std::string> labels;
  for (auto* item = chart.GetDisplayList()->GetHead(); item != nullptr; item = item->GetNext()) {
    labels.push_back(item->GetData()->Label);
  }
  return labels;
}

TEST(ChartDataTest, PercentagesAndStatisticsAboveTenMillion) {
  DRX_ChartData chart;
  // The values add up to 100000001, so an exact integer total is told apart from one rounded to
  // 100000000.
  Fill(&chart, {30000000, 10000001, 60000000});
  ASSERT_EQ(chart.CalcChartData(DRX_INFINITE, 0), 1);
  EXPECT_EQ(chart.GetTotal(), 100000001u);
  EXPECT_DOUBLE_EQ(chart.GetMinimum(), 10000001);
  EXPECT_DOUBLE_EQ(chart.GetMaximum(), 60000000);
  EXPECT_DOUBLE_EQ(chart.GetAverage(), 100000001.0 / 3);
  // The exact share is about 59.9999994 percent, hence the tolerance.
  EXPECT_NEAR(chart.GetValueList()->GetTail()->GetData()->Percent, 60.0, 1e-5);
  // Without the sort flag the display list keeps call order.
  EXPECT_EQ(DisplayLabels(chart), (std::vector<std::string>{"v0", "v1", "v2"}));

  // Computing again counts the values once, not on top of the last result.
  ASSERT_EQ(chart.CalcChartData(DRX_INFINITE, DRX_CHART_SORT_BY_VALUE), 1);
  EXPECT_DOUBLE_EQ(chart.GetAverage(), 100000001.0 / 3);
  EXPECT_EQ(DisplayLabels(chart), (std::vector<std::string>{"v2", "v0", "v1"}));
}

TEST(ChartDataTest, LimitGathersTheRestIntoOthers) {
  DRX_ChartData chart;
  // The values add up to 100, so each value is also its own percentage.
  Fill(&chart, {5, 40, 5, 30, 20});
  // "Others" takes one of the three places: 40 and 30 stay, and 20 + 5 + 5 = 30 are gathered.
  ASSERT_EQ(chart.CalcChartData(3, DRX_CHART_SORT_BY_VALUE), 1);
  EXPECT_EQ(DisplayLabels(chart), (std::vector<std::string>{"v1", "v3", "Others"}));
  const tagDRX_CHART_VALUE* others = chart.GetDisplayList()->GetTail()->GetData();
  EXPECT_EQ(others->Value, 30u);
  EXPECT_DOUBLE_EQ(others->Percent, 30.0);

  // A limit equal to the number of values needs no "Others". v0 and v2 are both 5 and keep the
  // order in which they were added.
  ASSERT_EQ(chart.CalcChartData(5, DRX_CHART_SORT_BY_VALUE), 1);
  EXPECT_EQ(DisplayLabels(chart), (std::vector<std::string>{"v1", "v3", "v4", "v0", "v2"}));  // stable

  DRX_ReportCapture reports;
  // The list still holds five entries from the call before, so the count of 0 shows that a refused
  // limit also empties it.
  EXPECT_EQ(chart.CalcChartData(0, 0), 0);
  EXPECT_EQ(chart.GetDisplayList()->Count(), 0u);
  EXPECT_TRUE(reports.Contains("DRX_ChartData::CalcChartData: invalid display limit"));
}

TEST(ChartDataTest, EmptyAndZeroCharts) {
  DRX_ChartData chart;
  // A chart without values is a success with an empty result, not an error.
  EXPECT_EQ(chart.CalcChartData(DRX_INFINITE, DRX_CHART_SORT_BY_VALUE), 1);
  EXPECT_EQ(chart.GetDisplayList()->Count(), 0u);
  EXPECT_EQ(chart.GetTotal(), 0u);

  Fill(&chart, {0, 0});
  ASSERT_EQ(chart.CalcChartData(DRX_INFINITE, 0), 1);
  // With a total of 0 the share must come out as 0, not as the NaN of 0 / 0.
  EXPECT_EQ(chart.GetValueList()->GetHead()->GetData()->Percent, 0.0);
  EXPECT_EQ(chart.ClearAll(), 1);
  EXPECT_EQ(chart.GetValueCount(), 0u);
  EXPECT_EQ(chart.GetDisplayList()->Count(), 0u);

  // The total stops at the largest u64 instead of wrapping.
  Fill(&chart, {~0ull, 5});
  ASSERT_EQ(chart.CalcChartData(DRX_INFINITE, 0), 1);
  // A wrapped sum would be 4.
  EXPECT_EQ(chart.GetTotal(), ~0ull);
}

TEST(ChartDataTest, TextsAreBounded) {
  DRX_ChartData chart;
  EXPECT_EQ(chart.SetTitle("Sync Disk Space Per Command"), 1);
  EXPECT_STREQ(chart.GetTitle(), "Sync Disk Space Per Command");
  DRX_ReportCapture reports;
  // 260 bytes are one too many, and the earlier title must survive the refusal; the 259 of the
  // footer just fit.
  EXPECT_EQ(chart.SetTitle(std::string(260, 't').c_str()), 0);
  EXPECT_STREQ(chart.GetTitle(), "Sync Disk Space Per Command");
  EXPECT_EQ(chart.SetFooter(std::string(259, 'f').c_str()), 1);
  // Null is accepted and stands for an empty text.
  EXPECT_EQ(chart.SetName(nullptr), 1);
  EXPECT_STREQ(chart.GetName(), "");
}

}  // namespace
