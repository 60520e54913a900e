// Tests of the history task record: record round trips, partial and long texts, status
// names, the fill from a finished run, copies and the console line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libbase/drx_text.h"
#include "libbase/testing/report_capture.h"
#include "libcore/history/historytask.h"
#include "history_fixtures.h"

namespace {

// A task with every member set to a distinct value, two pairs included.
void FillTask(DRX_SyncHistoryTask* task) {
  // The helper sets day 15 and hour 9; the rest of 2024/07/15 09:30:15, which the record and
  // console tests expect, comes from the fixture.
  history_testing::SetTaskClock(task, 15, 9);
  task->SetCommandId(42);
  task->SetCommandName("Nightly \"backup\" <&>");
  task->SetTaskId(7);
  task->SetTaskStatus(DRX_TASK_STATUS_COMPLETED_WITH_ERRORS);
  task->SetTaskStatusString("Completed With Errors");
  task->SetErrorCount(3);
  task->SetStartTime(133000000000000000ull);
  task->SetStopTime(133000000100000000ull);
  task->SetProcessTime(10000);
  task->SetFilesPerSec(12.25);
  // 0.1 has no exact binary form, so it shows whether the record keeps enough digits of a double.
  task->SetMBPerSec(0.1);
  task->SetFreeDiskSpace(5ull << 40);
  task->SetTotalDirs(11);
  task->SetTotalFiles(20000000);
  task->SetTotalSpace(123456789012ull);
  task->SetSyncDirs(4);
  task->SetSyncFiles(17);
  task->SetSyncSpace(98765);
  task->SetExcludedDirs(2);
  task->SetExcludedFiles(5);
  task->SetExcludedSpace(4096);
  task->SetHostName("host-1");
  task->SetUserName("alice");
  task->GetSyncPairs()->AddField("/data/a", "/backup/a");
  task->GetSyncPairs()->AddField("/data/b", "/backup/b");
}

DRX_ConfigObj Record(DRX_SyncHistoryTask* task) {
  DRX_ConfigObj record("Task");
  // EXPECT rather than ASSERT: the fatal form returns without a value, which a function returning
  // a record cannot do.
  EXPECT_EQ(task->Serialize(&record), 1);
  return record;
}

TEST(HistoryTaskTest, RecordRoundTripKeepsEveryMember) {
  DRX_SyncHistoryTask original;
  FillTask(&original);
  tagDRX_DATE date = *original.GetDate();
  date.DayOfWeek = 3;  // not part of the record
  original.SetDate(&date);

  DRX_ConfigObj record = Record(&original);
  DRX_SyncHistoryTask copy;
  ASSERT_EQ(copy.Deserialize(&record), 1);

  // A member that Serialize leaves out would be missing from both records and still compare equal.
  // The getter checks below cover that for the members they name; a new member needs its own.
  DRX_ConfigObj again = Record(&copy);
  EXPECT_EQ(record.Compare(&again), 1);
  EXPECT_EQ(copy.GetTotalFiles(), 20000000u);
  EXPECT_EQ(copy.GetFreeDiskSpace(), 5ull << 40);
  EXPECT_DOUBLE_EQ(copy.GetMBPerSec(), 0.1);
  EXPECT_STREQ(copy.GetCommandName(), "Nightly \"backup\" <&>");
  // The Date text holds year, month and day only, so the 3 set above is lost and the copy keeps
  // the 0 it started with.
  EXPECT_EQ(copy.GetDate()->DayOfWeek, 0);
  EXPECT_EQ(copy.GetDate()->Day, 15);
  EXPECT_EQ(copy.GetTime()->Hour, 9);
  std::string value;
  ASSERT_EQ(copy.GetSyncPairs()->GetFieldList()->Count(), 2u);
  EXPECT_EQ(copy.GetSyncPairs()->GetField("/data/b", &value), 1);
  EXPECT_EQ(value, "/backup/b");
  EXPECT_STREQ(copy.GetSyncPairs()->GetName(), "SyncPairs");

  std::string text;
  ASSERT_EQ(record.GetField("Date", &text), 1);
  EXPECT_EQ(text, "2024/07/15");
  ASSERT_EQ(record.GetField("Time", &text), 1);
  EXPECT_EQ(text, "09:30:15");
}

TEST(HistoryTaskTest, AbsentKeysKeepValuesAndShortDateSetsLeadingParts) {
  DRX_SyncHistoryTask task;
  history_testing::SetTaskClock(&task, 21, 8);
  DRX_ConfigObj record("Task");
  record.AddField("ErrorCount", 9u);
  record.AddField("Date", "2025/3");
  record.AddField("Time", "23:59:58");
  EXPECT_EQ(task.Deserialize(&record), 1);
  EXPECT_EQ(task.GetErrorCount(), 9u);
  EXPECT_EQ(task.GetCommandId(), DRX_INVALID_ID);
  EXPECT_EQ(task.GetTaskStatus(), DRX_TASK_STATUS_IDLE);
  EXPECT_EQ(task.GetDate()->Year, 2025);
  EXPECT_EQ(task.GetDate()->Month, 3);
  EXPECT_EQ(task.GetDate()->Day, 21);  // unchanged
  EXPECT_EQ(task.GetTimeString(), "23:59:58");

  // Called directly, the parser returns 0 for a date without a day, while Deserialize above took
  // such a text and still returned 1.
  EXPECT_EQ(task.ParseDateString("2024/7"), 0);
  EXPECT_EQ(task.ParseTimeString("1:2:3"), 1);
  EXPECT_EQ(task.GetTimeString(), "01:02:03");
}

TEST(HistoryTaskTest, LongTextsAreCutWhenReadAndRefusedWhenSet) {
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";  // 300 bytes of "é"
  DRX_ConfigObj record("Task");
  record.AddField("CommandName", accents);
  DRX_SyncHistoryTask task;
  ASSERT_EQ(task.Deserialize(&record), 1);
  const std::string read = task.GetCommandName();
  // The limit is 259 bytes. Each "é" takes two, so a cut there would split the 130th; the cut
  // falls back to 129 characters, 258 bytes.
  EXPECT_EQ(read.size(), 258u);
  EXPECT_EQ(DRX_IsValidUtf8(read), 1);

  DRX_ReportCapture reports;
  EXPECT_EQ(task.SetHostName(std::string(259, 'h').c_str()), 1);
  // One byte over the limit: the setter changes nothing, so the 259 bytes set before remain.
  EXPECT_EQ(task.SetHostName(std::string(260, 'x').c_str()), 0);
  EXPECT_EQ(std::string(task.GetHostName()), std::string(259, 'h'));
  EXPECT_TRUE(reports.Contains("DRX_SyncHistoryTask::SetHostName: text too long"));
}

TEST(HistoryTaskTest, StatusNamesAndReportStatus) {
  struct Case {
    u32 status;
    const char* name;
    u32 report;
  };
  // Plain numbers instead of the constants, so a renumbering fails here. Values 0 and 24 share the
  // name "Failed"; 14 has the name "INV" and reports 5 as they do.
  const Case cases[] = {
      {0, "Failed", 5},   {1, "Completed", 1},  {10, "Idle", 7},      {11, "Active", 4},
      {12, "Paused", 4},  {14, "INV", 5},       {17, "Canceled", 4},  {22, "Completed With Errors", 4},
      {24, "Failed", 5},
  };
  DRX_SyncHistoryTask task;
  for (const Case& c : cases) {
    task.SetTaskStatus(c.status);
    EXPECT_STREQ(task.GetStatusString(), c.name) << c.status;
    EXPECT_EQ(task.GetRepStatus(), c.report) << c.status;
  }
}

TEST(HistoryTaskTest, UpdateFillsFromRunAndReplacesPairs) {
  // The fixture's run brings one pair, with the source "/src/5", so the added one makes two.
  DRX_SyncRunSummary run = history_testing::MakeRun(5, 3, 12, 3000, 2);
  run.SyncPairs.push_back({"/src/second", "/dst/second"});
  run.TotalFiles = 15000000;
  run.StartTime = 11;
  run.StopTime = 22;
  DRX_SyncHistoryTask task;
  task.SetTaskId(9);
  ASSERT_EQ(task.Update(run), 1);
  EXPECT_EQ(task.GetCommandId(), 5u);
  EXPECT_STREQ(task.GetCommandName(), "Command 5");
  EXPECT_EQ(task.GetTaskStatus(), DRX_TASK_STATUS_COMPLETED_WITH_ERRORS);
  EXPECT_STREQ(task.GetTaskStatusString(), "Completed With Errors");
  EXPECT_EQ(task.GetErrorCount(), 2u);
  EXPECT_EQ(task.GetSyncFiles(), 12u);
  EXPECT_EQ(task.GetTotalFiles(), 15000000u);
  EXPECT_EQ(task.GetStopTime(), 22u);
  EXPECT_EQ(task.GetTaskId(), 9u);  // the history numbers tasks
  EXPECT_EQ(task.IsHostNameSet(), 1);
  EXPECT_EQ(task.IsUserNameSet(), 1);
  EXPECT_NE(task.GetDate()->Year, 0);
  EXPECT_EQ(task.GetSyncPairs()->GetFieldList()->Count(), 2u);

  // The second update on the same task must remove the two earlier pairs even though it brings
  // none of its own.
  DRX_SyncRunSummary noPairs = history_testing::MakeRun(5, 3);
  noPairs.SyncPairs.clear();
  noPairs.TaskStatusString = std::string(300, 's');  // cut, never left from the earlier fill
  ASSERT_EQ(task.Update(noPairs), 1);
  EXPECT_EQ(task.GetSyncPairs()->GetFieldList()->Count(), 0u);
  EXPECT_EQ(std::string(task.GetTaskStatusString()), std::string(259, 's'));
  // Exactly one pair after this call means that Update replaces the list and does not add to it.
  ASSERT_EQ(task.Update(history_testing::MakeRun(5, 3)), 1);
  std::string value;
  ASSERT_EQ(task.GetSyncPairs()->GetFieldList()->Count(), 1u);
  EXPECT_EQ(task.GetSyncPairs()->GetField("/src/5", &value), 1);
}

TEST(HistoryTaskTest, CloneIsAnIndependentCopy) {
  DRX_SyncHistoryTask task;
  FillTask(&task);
  // Clone hands ownership to the caller; the unique_ptr frees the copy even when an assertion ends
  // the test early.
  std::unique_ptr<DRX_SyncHistoryTask> copy(task.Clone());
  ASSERT_NE(copy, nullptr);
  DRX_ConfigObj a = Record(&task);
  DRX_ConfigObj b = Record(copy.get());
  EXPECT_EQ(a.Compare(&b), 1);
  // Emptying the original's list would empty the copy's too if both shared it.
  task.GetSyncPairs()->Clear();
  EXPECT_EQ(copy->GetSyncPairs()->GetFieldList()->Count(), 2u);
  EXPECT_EQ(task.SetContent(nullptr), 0);
}

TEST(HistoryTaskTest, ShowPrintsOneLine) {
  DRX_SyncHistoryTask fresh;
  // Only one stdout capture can be active; GetCapturedStdout ends this one, so the second below
  // can start.
  testing::internal::CaptureStdout();
  EXPECT_EQ(fresh.Show(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0000/00/00 00:00:00 - Idle            Total:      0 Files,    0 Bytes, Synchronized:      0 Files,"
            "    0 Bytes, Errors: 0\n");

  DRX_SyncHistoryTask task;
  FillTask(&task);
  testing::internal::CaptureStdout();
  task.Show();
  // Sizes are divided by powers of 1024: 123456789012 / 1024^3 gives 114.98 GB and 98765 / 1024
  // gives 96.45 KB. The status name and the eight-digit count are wider than their columns and
  // push the rest to the right instead of being cut.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "2024/07/15 09:30:15 - Completed With Errors Total: 20000000 Files,  114.98 GB, Synchronized:     17 "
            "Files,   96.45 KB, Errors: 3\n");
}

}  // namespace
