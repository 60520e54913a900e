// The stop-watch (monotonic, copies keep their start), the system-log line and the report
// line.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "libbase/drx_perf.h"
#include "libbase/drx_syslog.h"
#include "libbase/testing/report_capture.h"

namespace {

TEST(PerfCounterTest, MeasuresSinceTheLastStart) {
  DRX_PerfCounter counter;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double first = counter.GetTime();
  EXPECT_GE(first, 20.0);
  DRX_PerfCounter copy(counter);
  EXPECT_GE(copy.GetTime(), first);  // the copy carries the start point
  counter.Start();
  EXPECT_LT(counter.GetTime(), first);
  DRX_PerfCounter assigned;
  assigned = copy;
  EXPECT_GE(assigned.GetTime(), first);
}

TEST(SystemLogTest, WritesOneSafeLine) {
  EXPECT_EQ(DRX_BuildSystemLogText(22401, "Sync Error: failed"), "[22401] Sync Error: failed");
  EXPECT_EQ(DRX_BuildSystemLogText(1, "a\nforged line\r\x1b[1m"), "[1] a?forged line??[1m");
  EXPECT_EQ(DRX_SystemLog("Corvantile Server", 22401, DRX_LEVEL_ERROR, "test message from the unit tests"), 1);
  EXPECT_EQ(DRX_SystemLog("Corvantile Server", 22401, DRX_LEVEL_ERROR, nullptr), 0);
}

// A name a client chose cannot make a report of more than one line, whichever sink shows it.
TEST(ReportLine, ControlCharactersOfOutsideTextShowAsQuestionMarks) {
  DRX_ReportCapture reports;
  const char* name = "job\n ERR 2026/12/15 00:00:00 forged\r\x1b[2J";
  DRX_Report()(DRX_LEVEL_INFO, "Start Command: %s\n", name);
  EXPECT_EQ(reports.Texts(), std::vector<std::string>{"Start Command: job? ERR 2026/12/15 00:00:00 forged??[2J"});
}

}  // namespace
