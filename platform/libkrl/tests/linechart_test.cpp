// Tests of DRX_LineChart: values added at the head come out newest first, the oldest go
// beyond the maximum count, ClearAll empties everything but the limit, and texts that do not
// fit are refused or cut, never overrun.

#include "libkrl/krl_linechart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace linechart_test {

std::vector<std::string> Labels(const DRX_LineChart& chart) {
  std::vector<std::string> labels;
  for (u32 i = 0; i < chart.GetValueCount(); ++i) labels.push_back(chart.GetValue(i)->label);
  return labels;
}

TEST(LineChart, HeadIsNewestAndTheOldestGoBeyondTheLimit) {
  DRX_LineChart chart;
  EXPECT_EQ(chart.GetUnits(), DRX_LINECHART_UNITS_BYTES);
  EXPECT_EQ(chart.GetMaxValueCount(), DRX_LINECHART_MAX_VALUES);
  EXPECT_EQ(chart.GetValue(0), nullptr);
  EXPECT_EQ(chart.GetAverage(), 0.0);
  for (int i = 1; i <= 4; ++i) ASSERT_EQ(chart.AddValueToHead(i * 10.0, ("t" + std::to_string(i)).c_str()), 1);
  ASSERT_EQ(chart.AddValueToHead(-5.0, nullptr), 1);
  EXPECT_EQ(Labels(chart), (std::vector<std::string>{"", "t4", "t3", "t2", "t1"}));
  EXPECT_EQ(chart.GetValue(1)->value, 40.0);
  EXPECT_EQ(chart.GetMinimum(), -5.0);
  EXPECT_EQ(chart.GetMaximum(), 40.0);
  EXPECT_EQ(chart.GetTotal(), 95.0);
  EXPECT_EQ(chart.GetAverage(), 19.0);

  chart.SetMaxValueCount(3);  // drops t1 and t2 at once
  EXPECT_EQ(Labels(chart), (std::vector<std::string>{"", "t4", "t3"}));
  ASSERT_EQ(chart.AddValueToHead(1.0, "t5"), 1);
  EXPECT_EQ(Labels(chart), (std::vector<std::string>{"t5", "", "t4"}));
  chart.SetMaxValueCount(0);  // at least one value is kept
  EXPECT_EQ(Labels(chart), (std::vector<std::string>{"t5"}));

  ASSERT_EQ(chart.SetTitle("Sync History"), 1);
  chart.SetUnits(DRX_LINECHART_UNITS_ERRORS);
  ASSERT_EQ(chart.ClearAll(), 1);
  EXPECT_EQ(chart.GetValueCount(), 0u);
  EXPECT_STREQ(chart.GetTitle(), "");
  EXPECT_EQ(chart.GetUnits(), DRX_LINECHART_UNITS_BYTES);
  EXPECT_EQ(chart.GetMaxValueCount(), 1u);
}

TEST(LineChart, LongTextsAreRefusedOrCutOnACharacter) {
  DRX_LineChart chart;
  ASSERT_EQ(chart.SetTitle(std::string(259, 't').c_str()), 1);
  EXPECT_EQ(chart.SetTitle(std::string(260, 'x').c_str()), 0);
  EXPECT_EQ(std::string(chart.GetTitle()), std::string(259, 't'));
  EXPECT_EQ(chart.SetFooter(std::string(300, 'f').c_str()), 0);
  EXPECT_STREQ(chart.GetFooter(), "");
  // 258 ASCII bytes and a two-byte character: the character does not fit whole.
  const std::string label = std::string(258, 'a') + "\xc3\xa9";
  ASSERT_EQ(chart.AddValueToHead(1.0, label.c_str()), 1);
  EXPECT_EQ(chart.GetValue(0)->label, std::string(258, 'a'));
}

}  // namespace linechart_test
