// Tests of the history of all commands: which histories the command list keeps, run
// recording, deleting a command's history, totals, the chart values of every mode, and runs
// recorded again from saved reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_path.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/history.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_config.h"
#include "history_fixtures.h"

namespace {

using history_testing::MakeRun;

// A history whose command list is the map id -> name.
class HistoryTest : public testing::Test {
 protected:
  HistoryTest() {
    history_.SetCommandLookup([this](u32 id, std::string* name) {
      auto it = commands_.find(id);
      if (it == commands_.end()) return 0;
      if (name != nullptr) *name = it->second;
      return 1;
    });
  }

  std::vector<std::string> ChildNames(DRX_ConfigObj* record) {
    std::vector<std::string> names;
    for (DRX_Field* f = record->GetHead(); f != nullptr; f = f->GetNext()) names.push_back(f->GetName());
    return names;
  }

  std::map<u32, std::string> commands_;
  DRX_SyncHistory history_{nullptr, nullptr};
};

TEST_F(HistoryTest, RecordKeepsOnlyCommandsOfTheList) {
  DRX_ConfigObj record("History");
  for (u32 id : {3u, 7u, 7u}) {
    DRX_SyncHistoryCmd source;
    source.SetCommandId(id);
    ASSERT_EQ(source.Update(MakeRun(id, 5)), 1);
    DRX_ConfigObj* child = record.AddConfigObj(std::to_string(id).c_str());
    ASSERT_EQ(source.Serialize(child), 1);
  }
  record.AddField("stray", "text");  // not a history record: passed over

  commands_ = {{7, "Seven"}};
  DRX_ReportCapture reports;
  ASSERT_EQ(history_.Deserialize(&record), 1);
  EXPECT_EQ(history_.Count(), 1u);
  ASSERT_NE(history_.GetCommandHistory(7), nullptr);
  EXPECT_EQ(history_.GetCommandHistory(7)->GetTaskCount(), 1u);
  EXPECT_TRUE(reports.Contains("duplicate command history dropped - 7"));

  DRX_ConfigObj out("History");
  out.AddField("old", "value");  // Serialize clears the record first
  ASSERT_EQ(history_.Serialize(&out), 1);
  EXPECT_EQ(ChildNames(&out), (std::vector<std::string>{"7"}));

  // A history of a command that left the list stays in memory but is not written.
  ASSERT_EQ(history_.Update(MakeRun(9, 5)), 1);
  ASSERT_EQ(history_.Serialize(&out), 1);
  EXPECT_EQ(ChildNames(&out), (std::vector<std::string>{"7"}));
  commands_[9] = "Nine";
  ASSERT_EQ(history_.Serialize(&out), 1);
  EXPECT_EQ(ChildNames(&out), (std::vector<std::string>{"7", "9"}));

  DRX_SyncHistory reread(nullptr, nullptr);  // without a lookup every history counts
  ASSERT_EQ(reread.Deserialize(&out), 1);
  EXPECT_EQ(reread.Count(), 2u);
}

TEST_F(HistoryTest, UpdateCreatesOneHistoryPerCommand) {
  ASSERT_EQ(history_.Update(MakeRun(4, 2)), 1);
  ASSERT_EQ(history_.Count(), 1u);
  DRX_SyncHistoryCmd* four = history_.GetCommandHistory(4);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->GetCommandId(), 4u);
  EXPECT_EQ(four->GetTaskCount(), 1u);
  EXPECT_EQ(history_.GetHead()->GetId(), 4u);

  for (int run = 0; run < 3; ++run) ASSERT_EQ(history_.Update(MakeRun(4, 2)), 1);
  ASSERT_EQ(history_.Update(MakeRun(5, 2)), 1);
  EXPECT_EQ(history_.Count(), 2u);
  EXPECT_EQ(history_.GetCommandHistory(4), four);
  // Totals count every history, listed commands or not.
  EXPECT_EQ(history_.GetTotalSyncCount(), 5u);
  EXPECT_EQ(history_.GetTotalTaskCount(), 3u);
}

TEST_F(HistoryTest, DeleteCommandRemovesOnlyThatHistory) {
  ASSERT_EQ(history_.Update(MakeRun(1, 5)), 1);
  ASSERT_EQ(history_.Update(MakeRun(2, 5)), 1);
  EXPECT_EQ(history_.DeleteCommand(3), 0);
  EXPECT_EQ(history_.Count(), 2u);
  EXPECT_EQ(history_.DeleteCommand(1), 1);
  EXPECT_EQ(history_.GetCommandHistory(1), nullptr);
  EXPECT_NE(history_.GetCommandHistory(2), nullptr);
  EXPECT_EQ(history_.DeleteCommand(1), 0);
  EXPECT_EQ(history_.ClearAll(), 1);
  EXPECT_EQ(history_.Count(), 0u);
}

TEST_F(HistoryTest, SerializeRefusesNullRecord) {
  DRX_ReportCapture reports;
  EXPECT_EQ(history_.Serialize(nullptr), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncHistory::Serialize: Invalid history config object"));
}

TEST_F(HistoryTest, ChartModeTitles) {
  const char* titles[] = {"Total Number of Sync Operations", "Total Disk Space", "Total File Count",
                          "Synchronized Disk Space",         "Synchronized File Count",
                          "File Synchronization Errors",     "Free Disk Space",  "INV"};
  for (u32 mode = 0; mode < 8; ++mode) EXPECT_STREQ(DRX_SyncHistory::GetChartModeDescription(mode), titles[mode]);
}

TEST_F(HistoryTest, BuildChartDataGivesPercentOfLargest) {
  DRX_List<double> series;
  commands_ = {{1, "Alpha"}, {2, "Beta"}, {3, "Gamma"}};
  ASSERT_EQ(history_.Update(MakeRun(1, 5)), 1);
  EXPECT_EQ(history_.BuildChartData(5, 52, &series), 1);
  EXPECT_EQ(series.Count(), 0u);

  ASSERT_EQ(history_.Update(MakeRun(1, 5, 0, 0, 2)), 1);
  ASSERT_EQ(history_.Update(MakeRun(2, 5, 0, 0, 4)), 1);
  ASSERT_EQ(history_.Update(MakeRun(3, 5, 0, 0, 1)), 1);
  ASSERT_EQ(history_.BuildChartData(5, 52, &series), 1);
  ASSERT_EQ(series.Count(), 3u);
  std::vector<std::pair<std::string, double>> points;
  for (auto* item = series.GetHead(); item != nullptr; item = item->GetNext()) {
    EXPECT_EQ(item->GetId(), DRX_INVALID_ID);
    points.emplace_back(item->GetName(), item->GetData());
  }
  EXPECT_EQ(points[0], std::make_pair(std::string("2 Errors - Alpha"), 50.0));
  EXPECT_EQ(points[1], std::make_pair(std::string("4 Errors - Beta"), 100.0));
  EXPECT_EQ(points[2], std::make_pair(std::string("1 Error - Gamma"), 25.0));

  // A command that left the list is passed over, but its value still sets the scale.
  ASSERT_EQ(history_.Update(MakeRun(9, 5, 0, 0, 8)), 1);
  DRX_List<double> scaled;
  ASSERT_EQ(history_.BuildChartData(5, 52, &scaled), 1);
  ASSERT_EQ(scaled.Count(), 3u);
  EXPECT_DOUBLE_EQ(scaled.GetHead()->GetNext()->GetData(), 50.0);
}

TEST_F(HistoryTest, ChartLabelsOfEveryMode) {
  struct Case {
    u32 mode;
    u64 value;
    const char* label;
  };
  const Case cases[] = {
      {0, 1, "1 Sync Operation - Job"},
      {0, 12345678, "12,345,678 Sync Operations - Job"},
      {1, 2048, "2.00 KB Total Disk Space - Job"},
      {2, 1, "1 Total File - Job"},
      {2, 15000000, "15,000,000 Total Files - Job"},
      {3, 1536, "1.50 KB Sync Disk Space - Job"},
      {4, 2, "2 Sync Files - Job"},
      {5, 1, "1 Error - Job"},
      {6, 1ull << 30, "1.00 GB Free Disk Space - Job"},
      {7, 5, "Job"},
  };
  char label[DRX_MAX_NAME];
  for (const Case& c : cases) {
    EXPECT_EQ(history_.BuildChartLabel("Job", c.mode, c.value, 0.0, 52, label, sizeof label), 1);
    EXPECT_STREQ(label, c.label) << c.mode;
  }
  history_.BuildChartLabel("A very long command name that needs shortening", 5, 3, 0.0, 20, label, sizeof label);
  EXPECT_LE(std::string(label).size(), 20u);
}

TEST_F(HistoryTest, ChartDataOfEveryModeAboveTenMillion) {
  commands_ = {{1, "First command with a rather long name to shorten"}, {2, "Second"}};
  const u64 big = 30000000;
  for (u32 id : {1u, 2u}) {
    DRX_SyncRunSummary run = MakeRun(id, 5, static_cast<u32>(big * id), (big * id) << 20, static_cast<u32>(big * id));
    run.TotalFiles = static_cast<u32>(big * id);
    run.TotalSpace = (big * id) << 20;
    run.FreeSpace = (big * id) << 30;
    ASSERT_EQ(history_.Update(run), 1);
  }
  ASSERT_EQ(history_.Update(MakeRun(3, 5, 1, 1, 1)), 1);  // not in the list: no value

  struct Case {
    u32 mode;
    u64 first;
    u64 second;
  };
  const Case cases[] = {
      {0, 1, 1},
      {1, big << 20, (2 * big) << 20},
      {2, big, 2 * big},
      {3, big << 20, (2 * big) << 20},
      {4, big, 2 * big},
      {5, big, 2 * big},
      {6, big << 30, (2 * big) << 30},
      {8, 0, 0},
  };
  for (const Case& c : cases) {
    DRX_ChartData chart;
    ASSERT_EQ(history_.GetChartData(c.mode, &chart), 1) << c.mode;
    ASSERT_EQ(chart.GetValueCount(), 2u) << c.mode;
    const tagDRX_CHART_VALUE* first = chart.GetValueList()->GetHead()->GetData();
    const tagDRX_CHART_VALUE* second = chart.GetValueList()->GetTail()->GetData();
    EXPECT_EQ(first->Label, DRX_BuildShortName("First command with a rather long name to shorten", 40));
    EXPECT_LE(first->Label.size(), 40u);
    EXPECT_EQ(second->Label, "Second");
    EXPECT_EQ(first->Value, c.first) << c.mode;
    EXPECT_EQ(second->Value, c.second) << c.mode;
    EXPECT_DOUBLE_EQ(chart.GetMinimum(), static_cast<double>(c.first)) << c.mode;
    EXPECT_DOUBLE_EQ(chart.GetMaximum(), static_cast<double>(c.second)) << c.mode;
    EXPECT_EQ(chart.GetTotal(), c.first + c.second) << c.mode;
    // The display list is ordered by value, largest first.
    ASSERT_EQ(chart.GetDisplayList()->Count(), 2u);
    EXPECT_EQ(chart.GetDisplayList()->GetHead()->GetData()->Value, std::max(c.first, c.second));
  }

  DRX_SyncHistory empty(nullptr, nullptr);
  DRX_ChartData chart;
  EXPECT_EQ(empty.GetChartData(1, &chart), 1);
  EXPECT_EQ(chart.GetValueCount(), 0u);
}

// Runs that saved reports hold and the saved history lacks (the server died before its next
// save) are recorded from the reports' copies of their tasks: those that ended from the save
// on, for commands of the list, each once, trimmed to the command's limit. A report from
// before the save is passed over even when its task would fit: here it is the run of a
// command deleted since, whose id a new command took.
TEST_F(HistoryTest, RunsOfSavedReportsAreRecordedOnceFromTheirTasks) {
  drx_test::TempTree tree;
  KRL_Config config;
  DRX_SyncConfigUser user(&config, nullptr);
  ASSERT_TRUE(user.SetReportsDirectory(tree.Dir("reports").c_str()));
  user.SetMaxReportFiles(100);
  DRX_SyncReportIndex index(&config, &user);
  ASSERT_EQ(index.Load(), 1);
  constexpr u32 kKeep = 3;
  auto addReport = [&](DRX_SyncHistory* live, u32 commandId, u64 stopTime, u32 syncFiles) {
    ASSERT_EQ(live->Update(MakeRun(commandId, kKeep, syncFiles)), 1);
    DRX_ConfigObj task(DRX_SYNC_REPORT_HISTORY_TASK);
    ASSERT_EQ(live->GetCommandHistory(commandId)->GetNewestTask()->Serialize(&task), 1);
    task.AddField("HistoryTasks", kKeep);
    DRX_SyncReport report(&config, &user);
    report.SetStopTime(stopTime);
    ASSERT_EQ(report.SetHistoryTask(&task), 1);
    u32 id = 0;
    ASSERT_EQ(index.AddReport(&report, &id), 1);
  };
  DRX_SyncHistory deleted(nullptr, nullptr), live(nullptr, nullptr);
  addReport(&deleted, 6, 50, 1);  // command 6 before it was deleted
  addReport(&live, 4, 100, 1);
  addReport(&live, 4, 200, 2);
  DRX_ConfigObj saved("History");  // the configuration saved at 250
  commands_ = {{4, "Four"}, {6, "Six"}};
  ASSERT_EQ(live.Serialize(&saved), 1);
  addReport(&live, 4, 300, 3);
  addReport(&live, 6, 400, 10);  // the new command 6
  addReport(&live, 5, 500, 1);   // a command no longer in the list
  addReport(&live, 4, 600, 4);
  addReport(&live, 4, 700, 5);

  ASSERT_EQ(history_.Deserialize(&saved), 1);
  EXPECT_EQ(history_.RecordReportedRuns(&index, 250), 4u);
  for (int again = 0; again < 2; ++again) {
    DRX_SyncHistoryCmd* four = history_.GetCommandHistory(4);
    ASSERT_NE(four, nullptr);
    EXPECT_EQ(four->GetSyncCount(), 5u);
    EXPECT_EQ(four->GetNextTaskId(), 5u);
    EXPECT_EQ(four->GetSyncFiles(), 15u);
    EXPECT_EQ(four->GetTaskCount(), kKeep);
    EXPECT_EQ(four->GetNewestTask()->GetTaskId(), 4u);
    EXPECT_EQ(four->GetNewestTask()->GetSyncFiles(), 5u);
    DRX_SyncHistoryCmd* six = history_.GetCommandHistory(6);
    ASSERT_NE(six, nullptr);
    EXPECT_EQ(six->GetSyncCount(), 1u);
    EXPECT_EQ(six->GetSyncFiles(), 10u);
    EXPECT_EQ(history_.GetCommandHistory(5), nullptr);
    // Recording again finds every run counted.
    EXPECT_EQ(history_.RecordReportedRuns(&index, 0), 0u);
  }
}

}  // namespace
