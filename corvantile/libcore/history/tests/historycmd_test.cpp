// Tests of one command's history: the task limit, totals, record round trips, console
// listing, chart values and series of every chart mode, and the report summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/history/chartdata.h"
#include "libcore/history/historycmd.h"
#include "history_fixtures.h"

namespace {

using history_testing::MakeRun;

// Opens the operations the reports use.
class TestHistoryCmd : public DRX_SyncHistoryCmd {
 public:
  using DRX_SyncHistoryCmd::BuildSummary;
  using DRX_SyncHistoryCmd::BuildTasksHistory;
  using DRX_SyncHistoryCmd::FormatHistoryValue;
  using DRX_SyncHistoryCmd::SerializeTaskList;
};

// Walks the list from head to tail, so the ids come back oldest task first. On the way it checks
// that the id a list item carries equals the id stored in its task, which every caller thus tests
// as well.
std::vector<u32> TaskIds(DRX_SyncHistoryCmd& history) {
  std::vector<u32> ids;
  for (auto* item = history.GetTaskList()->GetHead(); item != nullptr; item = item->GetNext()) {
    EXPECT_EQ(item->GetId(), item->GetData()->GetTaskId());
    ids.push_back(item->GetId());
  }
  return ids;
}

// Gives the names in stored order, so that comparing the result checks the order of the fields as
// well as their presence.
std::vector<std::string> ChildNames(DRX_ConfigObj* record) {
  std::vector<std::string> names;
  for (DRX_Field* f = record->GetHead(); f != nullptr; f = f->GetNext()) names.push_back(f->GetName());
  return names;
}

TEST(HistoryCmdTest, TaskLimitKeepsNewestTasksAndTotals) {
  DRX_SyncHistoryCmd history;
  // MakeRun takes the command id, the task limit, files, bytes and errors. Five runs under a limit
  // of 3 get the ids 0 to 4, and the two oldest, 0 and 1, are dropped.
  for (u32 run = 0; run < 5; ++run) ASSERT_EQ(history.Update(MakeRun(1, 3, 10, 1000, run)), 1);
  EXPECT_EQ(TaskIds(history), (std::vector<u32>{2, 3, 4}));
  EXPECT_EQ(history.GetSyncCount(), 5u);
  EXPECT_EQ(history.GetNextTaskId(), 5u);
  EXPECT_EQ(history.GetSyncFiles(), 50u);
  EXPECT_EQ(history.GetSyncSpace(), 5000u);
  // The errors of the dropped runs 0 and 1 still count: the sum is 10, while the three kept tasks
  // alone would give 9. Files and space work alike, with 5 x 10 and 5 x 1000.
  EXPECT_EQ(history.GetSyncErrors(), 0u + 1 + 2 + 3 + 4);
  EXPECT_EQ(history.GetNewestTask()->GetErrorCount(), 4u);

  DRX_ConfigObj record("History");
  ASSERT_EQ(history.Serialize(&record), 1);
  DRX_ConfigObj* list = nullptr;
  ASSERT_EQ(record.GetField("TaskList", &list), 1);
  // Each task is stored under its id as the field name, oldest first, so the names show which
  // tasks were written.
  EXPECT_EQ(ChildNames(list), (std::vector<std::string>{"2", "3", "4"}));
}

TEST(HistoryCmdTest, LoweredLimitAndZeroLimit) {
  DRX_SyncHistoryCmd history;
  for (int run = 0; run < 5; ++run) ASSERT_EQ(history.Update(MakeRun(1, 5)), 1);
  EXPECT_EQ(TaskIds(history), (std::vector<u32>{0, 1, 2, 3, 4}));
  // The limit travels with each run, so a lower one takes effect at the next update. Task 5 is
  // appended to 0 to 4, then the list is cut down to its two newest, 4 and 5.
  ASSERT_EQ(history.Update(MakeRun(1, 2)), 1);
  EXPECT_EQ(TaskIds(history), (std::vector<u32>{4, 5}));

  // A limit of 0 acts as a limit of 1: the run just made is kept and replaces the one before it.
  DRX_SyncHistoryCmd single;
  for (int run = 0; run < 3; ++run) {
    ASSERT_EQ(single.Update(MakeRun(1, 0)), 1);
    EXPECT_EQ(single.GetTaskCount(), 1u);
  }
  EXPECT_EQ(TaskIds(single), (std::vector<u32>{2}));

  // ClearAll drops the tasks only; numbering goes on.
  single.ClearAll();
  EXPECT_EQ(single.GetTaskCount(), 0u);
  EXPECT_EQ(single.GetSyncCount(), 3u);
  // Three runs used the ids 0 to 2. Clearing does not reset the counter, so this run becomes task
  // 3 and no id is given out twice.
  ASSERT_EQ(single.Update(MakeRun(1, 0)), 1);
  EXPECT_EQ(TaskIds(single), (std::vector<u32>{3}));
}

TEST(HistoryCmdTest, RecordRoundTripAndClone) {
  DRX_SyncHistoryCmd history;
  history.SetCommandId(8);
  // The space of one run, 2^40 bytes, is already beyond 32 bits, so a total cut to 32 bits
  // anywhere on the way through the record would show. Four runs under a limit of 3 leave the
  // tasks 1 to 3.
  for (int run = 0; run < 4; ++run) ASSERT_EQ(history.Update(MakeRun(8, 3, 20000000, 1ull << 40, 1)), 1);
  DRX_ConfigObj record("History");
  ASSERT_EQ(history.Serialize(&record), 1);

  DRX_SyncHistoryCmd copy;
  ASSERT_EQ(copy.Deserialize(&record), 1);
  EXPECT_EQ(copy.GetCommandId(), 8u);
  EXPECT_EQ(copy.GetSyncFiles(), 80000000u);
  EXPECT_EQ(copy.GetSyncSpace(), 4ull << 40);
  EXPECT_EQ(TaskIds(copy), (std::vector<u32>{1, 2, 3}));
  // Writing the copy out again and comparing the two records covers the fields that the single
  // checks above do not name.
  DRX_ConfigObj again("History");
  ASSERT_EQ(copy.Serialize(&again), 1);
  EXPECT_EQ(record.Compare(&again), 1);

  std::unique_ptr<DRX_SyncHistoryCmd> clone(history.Clone());
  ASSERT_NE(clone, nullptr);
  // Emptying the original after cloning shows that the clone has tasks of its own. With a shared
  // list its count would drop to 0 here.
  history.ClearAll();
  EXPECT_EQ(clone->GetTaskCount(), 3u);

  // A record without "TaskList" keeps the tasks; an absent total keeps its value.
  DRX_ConfigObj partial("History");
  partial.AddField("SyncCount", 99u);
  ASSERT_EQ(clone->Deserialize(&partial), 1);
  EXPECT_EQ(clone->GetSyncCount(), 99u);
  EXPECT_EQ(clone->GetTaskCount(), 3u);
  EXPECT_EQ(clone->GetNextTaskId(), 4u);
}

TEST(HistoryCmdTest, SerializeTaskListRefusesNullList) {
  DRX_ReportCapture reports;
  TestHistoryCmd history;
  EXPECT_EQ(history.SerializeTaskList(nullptr), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SerializeTaskList: Invalid task list config object"));
}

TEST(HistoryCmdTest, ShowListsTotalsAndTasksNewestFirst) {
  DRX_SyncHistoryCmd history;
  // Five thousand million is above 4294967295, the largest 32-bit value, so the listing must print
  // this total in 64 bits.
  history.SetSyncFiles(5000000000ull);
  testing::internal::CaptureStdout();
  history.Show();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Total Sync Count: 0\nTotal Sync Files: 5000000000\nTotal Sync Space: 0 Bytes\n");

  ASSERT_EQ(history.Update(MakeRun(1, 5)), 1);
  testing::internal::CaptureStdout();
  history.Show();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n1 Last Sync Task:\n\n"), std::string::npos) << out;

  // The second run differs from the first by its 7 errors, which makes the two tasks tell their
  // order in the output. The header also changes from "Task" to "Tasks" with the second one.
  ASSERT_EQ(history.Update(MakeRun(1, 5, 0, 0, 7)), 1);
  testing::internal::CaptureStdout();
  history.Show();
  out = testing::internal::GetCapturedStdout();
  const size_t header = out.find("\n2 Last Sync Tasks:\n\n");
  ASSERT_NE(header, std::string::npos) << out;
  EXPECT_LT(out.find("Errors: 7"), out.find("Errors: 0"));  // newest first
}

// Three tasks whose fields grow, all above ten million.
void FillBigTasks(DRX_SyncHistoryCmd* history) {
  const u64 big = 20000000;
  // The product is taken before the shift, so run i synchronizes 20, 40 and 60 million files and
  // as many megabytes, while its total files and space go 60, 40, 20 million. The opposite
  // directions let a test tell a field's newest value from its largest.
  for (u32 i = 0; i < 3; ++i) {
    DRX_SyncRunSummary run = MakeRun(3, 10, static_cast<u32>(big * (i + 1)), big * (i + 1) << 20,
                                     static_cast<u32>(big + i));
    run.TotalFiles = static_cast<u32>(big * (3 - i));  // shrinking: the newest is smallest
    run.TotalSpace = (big * (3 - i)) << 20;
    run.FreeSpace = (big * (i + 1)) << 30;
    ASSERT_EQ(history->Update(run), 1);
    // The clock can be set only after Update, which creates the task. Day 10 + i and hour i give
    // the labels 2024/07/10 00:30:15 to 2024/07/12 02:30:15.
    history_testing::SetTaskClock(history->GetNewestTask(), static_cast<u16>(10 + i), static_cast<u16>(i));
  }
}

TEST(HistoryCmdTest, ChartValuesOfEveryMode) {
  DRX_SyncHistoryCmd empty;
  // A sync count without any task separates the two sources: mode 0 reads the counter and gives 4,
  // while the other modes need tasks and give 0.
  empty.SetSyncCount(4);
  const u64 big = 20000000;
  struct Case {
    u32 mode;
    u64 withoutTasks;
    u64 withTasks;
  };
  // In units of 20 million the synchronized amounts are 1 + 2 + 3 = 6, and the errors are 20000000
  // + 20000001 + 20000002 = 60000003. Sizes stay in bytes here, and an unknown mode gives 0 and no
  // failure.
  const Case cases[] = {
      {0, 4, 3},
      {1, 0, big << 20},                // newest task's total space
      {2, 0, big},                      // newest task's total files
      {3, 0, (6 * big) << 20},          // sum of synchronized space
      {4, 0, 6 * big},                  // sum of synchronized files
      {5, 0, 3 * big + 0 + 1 + 2},      // sum of errors
      {6, 0, (3 * big) << 30},          // newest task's free space
      {7, 0, 0},
      {DRX_INVALID_ID, 0, 0},
  };
  DRX_SyncHistoryCmd history;
  FillBigTasks(&history);
  for (const Case& c : cases) {
    EXPECT_EQ(empty.GetChartValue(c.mode), c.withoutTasks) << c.mode;
    EXPECT_EQ(history.GetChartValue(c.mode), c.withTasks) << c.mode;
  }
}

TEST(HistoryCmdTest, SeriesOfEveryModeWithStatistics) {
  TestHistoryCmd history;
  FillBigTasks(&history);
  const double big = 20000000.0;
  struct Case {
    u32 mode;
    double values[3];
  };
  // Unlike the chart values, the series are scaled down from bytes: by 2^20 for modes 1 and 3 and
  // by 2^30 for mode 6. Modes 0 and 9 still add one point for each task, with the value 0.
  const Case cases[] = {
      {0, {0, 0, 0}},
      {1, {3 * big, 2 * big, big}},                      // megabytes
      {2, {3 * big, 2 * big, big}},
      {3, {big, 2 * big, 3 * big}},                      // megabytes
      {4, {big, 2 * big, 3 * big}},
      {5, {big, big + 1, big + 2}},
      {6, {big, 2 * big, 3 * big}},                      // gigabytes
      {9, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    DRX_List<double> series;
    // No expected result is -1, so a statistic that the call leaves unwritten fails the
    // comparisons below.
    double minimum = -1, maximum = -1, average = -1;
    ASSERT_EQ(history.BuildTasksHistory(c.mode, &series, &minimum, &maximum, &average), 1);
    ASSERT_EQ(series.Count(), 3u);
    u32 i = 0;
    for (auto* item = series.GetHead(); item != nullptr; item = item->GetNext(), ++i) {
      EXPECT_DOUBLE_EQ(item->GetData(), c.values[i]) << c.mode;
      EXPECT_EQ(item->GetId(), DRX_INVALID_ID);
    }
    // The minimum is the smallest value even above ten million.
    EXPECT_DOUBLE_EQ(minimum, std::min({c.values[0], c.values[1], c.values[2]})) << c.mode;
    EXPECT_DOUBLE_EQ(maximum, std::max({c.values[0], c.values[1], c.values[2]})) << c.mode;
    EXPECT_DOUBLE_EQ(average, (c.values[0] + c.values[1] + c.values[2]) / 3) << c.mode;
  }
  DRX_List<double> series;
  // The three statistics are optional: with null pointers the series is still built. Each point is
  // named after the date and time of its task, oldest at the head.
  ASSERT_EQ(history.BuildTasksHistory(5, &series, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ(series.GetHead()->GetName(), "2024/07/10 00:30:15");
  EXPECT_STREQ(series.GetTail()->GetName(), "2024/07/12 02:30:15");
}

TEST(HistoryCmdTest, SeriesStatisticsCountOnlyThisCall) {
  TestHistoryCmd empty;
  DRX_List<double> series;
  // The value 42 marks the outputs as untouched. A history without tasks returns 0 and must leave
  // them alone, even when the series already holds a point from elsewhere.
  double minimum = 42, maximum = 42, average = 42;
  EXPECT_EQ(empty.BuildTasksHistory(5, &series, &minimum, &maximum, &average), 0);
  series.AddItemToTail(1000.0, "earlier");
  EXPECT_EQ(empty.BuildTasksHistory(5, &series, &minimum, &maximum, &average), 0);
  EXPECT_EQ(minimum, 42);
  EXPECT_EQ(average, 42);

  TestHistoryCmd history;
  ASSERT_EQ(history.Update(MakeRun(1, 5, 0, 0, 3)), 1);
  // The new point joins the earlier 1000 in the same list, but the statistics cover the new one
  // only. Counting both would give a maximum of 1000 and an average of 501.5.
  ASSERT_EQ(history.BuildTasksHistory(5, &series, &minimum, &maximum, &average), 1);
  EXPECT_EQ(series.Count(), 2u);
  EXPECT_EQ(minimum, 3);
  EXPECT_EQ(maximum, 3);
  EXPECT_EQ(average, 3);
  DRX_SyncHistoryTask* task = history.GetNewestTask();
  EXPECT_EQ(std::string(series.GetTail()->GetName()), task->GetDateString() + " " + task->GetTimeString());
}

TEST(HistoryCmdTest, FormatHistoryValueUnits) {
  TestHistoryCmd history;
  struct Case {
    u32 mode;
    double value;
    const char* text;
  };
  // Sizes and unknown modes show two decimals, so 12.346 is rounded to 12.35, while files and
  // errors are whole numbers.
  const Case cases[] = {
      {0, 3, "3.00"},          {1, 12.346, "12.35 MB"},         {2, 25000000, "25000000 Files"},
      {3, 0.5, "0.50 MB"},     {4, 7, "7 Files"},               {5, 2, "2 Errors"},
      {6, 1.25, "1.25 GB"},    {7, 1, "1.00"},
  };
  char buffer[64];
  for (const Case& c : cases) {
    EXPECT_EQ(history.FormatHistoryValue(c.mode, c.value, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, c.text) << c.mode;
  }
  // The text "25000000 Files" needs 15 bytes with its terminator. A buffer of 5 makes the call
  // return 0.
  EXPECT_EQ(history.FormatHistoryValue(2, 25000000, buffer, 5), 0);
}

TEST(HistoryCmdTest, SummaryFields) {
  TestHistoryCmd history;
  DRX_ConfigObj bare("Summary");
  // Null directories leave out their two fields, and a history without tasks leaves out the last
  // sync time and the free space. Only the four totals remain.
  ASSERT_EQ(history.BuildSummary(nullptr, nullptr, &bare), 1);
  EXPECT_EQ(ChildNames(&bare), (std::vector<std::string>{"Total Sync Tasks", "Total Sync Files",
                                                        "Total Sync Space", "Total Sync Errors"}));

  ASSERT_EQ(history.Update(MakeRun(1, 5, 4, 2048, 1)), 1);
  // Day 2 and hour 6 give the expected "2024/07/02 06:30:15". The free space is set on the task as
  // well, since the summary takes both from the newest task and not from the totals.
  history_testing::SetTaskClock(history.GetNewestTask(), 2, 6);
  history.GetNewestTask()->SetFreeDiskSpace(3ull << 30);
  DRX_ConfigObj full("Summary");
  ASSERT_EQ(history.BuildSummary("/src", "/dst", &full), 1);
  EXPECT_EQ(ChildNames(&full),
            (std::vector<std::string>{"Source Dir", "Destination Dir", "Total Sync Tasks", "Total Sync Files",
                                      "Total Sync Space", "Total Sync Errors", "Last Sync Time", "Free Disk Space"}));
  std::string text;
  full.GetField("Total Sync Space", &text);
  EXPECT_EQ(text, "2.00 KB");
  full.GetField("Last Sync Time", &text);
  EXPECT_EQ(text, "2024/07/02 06:30:15");
  full.GetField("Free Disk Space", &text);
  EXPECT_EQ(text, "3.00 GB");
}

}  // namespace
