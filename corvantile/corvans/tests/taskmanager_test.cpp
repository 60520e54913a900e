// The server's task manager with real engine runs on temporary trees: run control through
// posted task commands, what a finished run leaves behind, pending tasks, refusals, timed-out
// requests, automatic starts, the priority rules and the allowed roots.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "corvans/tasks/allowedroots.h"
#include "corvans/tests/task_fixture.h"
#include "libbase/testing/report_capture.h"
#include "libcore/notify/tests/notify_fixture.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_time.h"
#include "libcore/command/keywords.h"
#include "libcore/config/syncconfiguser.h"

namespace fs = std::filesystem;

namespace {

// Starts the manager's thread on top of the fixture, which only builds the manager. A test that
// needs an option in place before the thread runs has to derive its own SetUp and start the
// manager itself, as TaskPriorityTest does.
class TaskManagerTest : public DRX_TaskFixture {
 protected:
  void SetUp() override {
    DRX_TaskFixture::SetUp();
    // A failed assertion in the base SetUp leaves only that function, so without this check
    // manager_ could still be null on the next line.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(manager_->Start());
  }
};

TEST_F(TaskManagerTest, FinishedRunLeavesHistoryReportTasksLogAndSavedConfiguration) {
  MakeFile("a.txt");
  MakeFile("b.txt");
  const std::string logs = tree_.Dir("logs");
  const u32 id = Add("Copy", [&](DRX_SyncCommand* command) {
    command->SetSaveTaskLog(1);
    ASSERT_TRUE(command->SetTaskLogDirectory(logs.c_str()));
  });
  const fs::path saved = user_->GetConfigFileName();
  std::error_code ec;
  // Removing the file first makes its later existence proof that the end of the run wrote it. The
  // error code overload keeps a file that is not there from throwing.
  fs::remove(saved, ec);

  ASSERT_TRUE(Start(id));
  // Start returns when the manager has handled the request, not when the run is over, so what the
  // run leaves behind can be checked only after this wait.
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));

  EXPECT_TRUE(fs::exists(dst_ + "/a.txt"));
  EXPECT_EQ(HistoryRuns(id), 1u);
  const std::vector<DRX_SyncReportInfo> reports = index_->GetEntries();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_STREQ(reports[0].GetCommandName(), "Copy");
  EXPECT_EQ(reports[0].GetTaskStatus(), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(reports[0].GetSyncFiles(), 2u);
  DRX_SyncReport report(&config_, user_.get());
  EXPECT_TRUE(index_->LoadReport(reports[0].GetReportId(), &report));
  EXPECT_FALSE(fs::is_empty(logs));
  // The saver writes the end of a run after a quiet spell at once, on its own thread.
  EXPECT_TRUE(WaitFor([&] { return fs::exists(saved); }));
  EXPECT_EQ(manager_->GetCompletedTasks(), 1u);
  EXPECT_EQ(manager_->GetRunningCount(), 0u);
  // The lock is taken only here because HistoryRuns above locks the same mutex itself, and one
  // thread must not lock a shared_mutex twice. The command pointer belongs to the configuration's
  // list and is used only while the lock is held.
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  DRX_SyncCommand* command = nullptr;
  ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
  EXPECT_FALSE(command->IsRunning());
  EXPECT_EQ(command->GetSyncFiles(), 2u);
}

// One task's engine serves every run of its command: what a run learnt of the destination
// must not outlive it when the destination is emptied or removed between runs.
TEST_F(TaskManagerTest, RunsAfterTheDestinationWasEmptiedOrRemovedCopyEverythingAgain) {
  // The directories come first because MakeFile opens a plain output stream, which does not create
  // missing parent directories.
  for (const char* dir : {"d1", "d2", "d2/d3"}) fs::create_directories(src_ + "/" + dir);
  for (const char* file : {"a.txt", "d1/b.txt", "d2/d3/c.txt"}) MakeFile(file);
  // Adds 20 directories of 50 files, so each run has 1003 files to copy with the three above.
  for (int d = 0; d < 20; ++d) {
    fs::create_directories(src_ + "/m" + std::to_string(d));
    for (int f = 0; f < 50; ++f) MakeFile("m" + std::to_string(d) + "/f" + std::to_string(f));
  }
  const u32 id = Add("Again", nullptr, DRX_SYNC_MODE_DEST);
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    std::error_code ec;
    // Even runs empty the destination but keep the directory itself, odd runs remove it
    // altogether. Run 1 therefore removes what run 0 copied, run 2 empties what run 1 made again,
    // and run 3 removes it once more, all on the same task.
    if (run % 2 == 0) {
      for (const auto& entry : fs::directory_iterator(dst_, ec)) fs::remove_all(entry.path(), ec);
    } else {
      fs::remove_all(dst_, ec);
    }
    // A new capture for each run keeps the texts printed on a failure to those of that run.
    DRX_ReportCapture reports;
    ASSERT_TRUE(Start(id));
    // Waits for either outcome, so that a failed run shows at once with its reports in the next
    // check instead of using up the 60 s of a wait for completion.
    ASSERT_TRUE(WaitRunEnded(id));
    EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(reports.Texts());
    for (const char* file : {"a.txt", "d1/b.txt", "d2/d3/c.txt"}) EXPECT_TRUE(fs::exists(dst_ + "/" + file)) << file;
    // The engine keeps no directory of the tree open between runs (a later run must find
    // the destination afresh, wherever its pairs are allocated).
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
      // The manager runs in the test's own process, so its descriptors are listed here too. A
      // descriptor closed meanwhile gives an empty target, which passes. Searching backwards from
      // position 0 finds dst_ only as a prefix, and a removed directory still matches, since Linux
      // only appends a mark to its path.
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      EXPECT_NE(target.rfind(dst_, 0), 0u) << target;
    }
  }
}

// A preview ends as completed like a real run but copies nothing, so the file, the history and the
// report index are all checked to be untouched. Its action list stays with the task and is then
// read page by page, with a place kept for each agent.
TEST_F(TaskManagerTest, PreviewLeavesNoReportNorHistoryAndPagesPerAgent) {
  for (int i = 0; i < 20; ++i) MakeFile("f" + std::to_string(i));
  const u32 id = Add("Look");
  ASSERT_TRUE(Start(id, DRX_PROCESS_PREVIEW_SCAN));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
  EXPECT_EQ(HistoryRuns(id), 0u);
  EXPECT_EQ(index_->GetCount(), 0u);
  EXPECT_FALSE(fs::exists(dst_ + "/f0"));

  // Asks for one action on behalf of an agent, with the start mode passed in first_action. It
  // yields true only if the request was accepted and its block was also answered successfully in
  // time.
  auto page = [&](u32 agent, u32 startMode) {
    DRX_SyncTaskRequest block = manager_->GetTaskData(agent);
    block->first_action = startMode;
    block->action_count = 1;
    return manager_->GetTaskActions(agent, id, block) && block->Wait(DRX_TASK_WAIT_LONG);
  };
  EXPECT_TRUE(page(5, DRX_ACTIONS_FROM_START));
  EXPECT_TRUE(page(5, DRX_ACTIONS_CONTINUE));
  // The agent's connection has gone: its place in the list is forgotten.
  manager_->ReleaseTaskData(5);
  DRX_ReportCapture reports;
  // Polls because the release need not have taken effect when its call returns; the first page
  // that is refused ends the wait.
  ASSERT_TRUE(WaitFor([&] { return !page(5, DRX_ACTIONS_CONTINUE); }));
  EXPECT_TRUE(reports.Contains("Cannot get last sync action for the agent - 5"));
}

// The status notification goes to the command's own address when it has one, and to the
// user configuration's otherwise.
TEST_F(TaskManagerTest, StatusNotificationPrefersTheCommandsOwnAddress) {
  drx_test::SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_UseTestMailServer(user_.get(), server);
    user_->SetSendStatusNotifications(1);
    user_->SetStatusNotificationsAddress("user@example.com");
  }
  const u32 own = Add("Own", [](DRX_SyncCommand* command) {
    command->SetSendStatusNotifications(1);
    ASSERT_TRUE(command->SetStatusNotificationsAddress("cmd@example.com"));
  });
  const u32 shared = Add("Shared");
  // Both commands write dst_, and a run holds the roots it writes, so the second is started only
  // after the first has completed.
  for (u32 id : {own, shared}) {
    ASSERT_TRUE(Start(id));
    ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
  }
  // The messages reach the server apart from the change of state, so a completed task does not
  // mean that its mail has arrived.
  ASSERT_TRUE(WaitFor([&] { return server.Messages().size() == 2; }));
  std::string toOwn;
  std::string toShared;
  // Sorts the messages by their text, not by arrival. If neither named Own, toOwn would stay empty
  // and its check below would fail.
  for (const std::string& message : server.Messages()) {
    (message.find("Own - Completed") != std::string::npos ? toOwn : toShared) = message;
  }
  EXPECT_NE(toOwn.find("X-Envelope-To: cmd@example.com"), std::string::npos) << toOwn;
  EXPECT_NE(toShared.find("X-Envelope-To: user@example.com"), std::string::npos) << toShared;
}

// Takes one task through running, paused, running and canceled, then starts it again. The states
// are read without waiting, because Post returns only after the manager thread has carried out the
// command.
TEST_F(TaskManagerTest, PauseResumeAndStopOfARunningTask) {
  MakeFile("a.txt");
  const u32 id = AddLong("Long");
  DRX_ReportCapture reports;
  ASSERT_TRUE(Start(id));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_RUNNING);
  EXPECT_EQ(manager_->GetRunningCount(), 1u);
  // A second start of an active task changes nothing.
  EXPECT_TRUE(Start(id));
  EXPECT_EQ(manager_->GetRunningCount(), 1u);

  ASSERT_TRUE(Post(DRX_TASK_CMD_PAUSE, id));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_TASK_PAUSED);
  ASSERT_TRUE(Post(DRX_TASK_CMD_RESUME, id));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_RUNNING);

  // The request block doubles as the answer: Post hands it back through its last argument, and the
  // progress fields are read from its output.
  DRX_SyncTaskRequest progress;
  ASSERT_TRUE(Post(DRX_TASK_CMD_GET_PROGRESS, id, nullptr, &progress));
  EXPECT_TRUE(progress->output.IsFieldExists("ProcessStatus"));

  ASSERT_TRUE(Post(DRX_TASK_CMD_STOP, id));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_CANCELED);
  EXPECT_EQ(manager_->GetCanceledTasks(), 1u);
  EXPECT_EQ(manager_->GetRunningCount(), 0u);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, "Stop Command: Long (Canceled)"));
  // A run stopped by the user counts as a run, so it leaves one history entry and one report,
  // unlike the stopped pending task in the next test.
  EXPECT_EQ(HistoryRuns(id), 1u);
  EXPECT_EQ(index_->GetCount(), 1u);
  // A task in a final state starts again on its engine.
  ASSERT_TRUE(Start(id));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_RUNNING);
  ASSERT_TRUE(Post(DRX_TASK_CMD_STOP_ALL, DRX_INVALID_ID));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_CANCELED);
}

// With a limit of 1, First runs, Third and Second queue, and Fourth runs over the limit, which
// makes two running and two pending. AddLong gives each command its own destination, so the limit
// alone holds the queued ones back.
TEST_F(TaskManagerTest, QueuedStartsWaitForAFreePlaceInTaskListOrder) {
  SetMaxActiveTasks(1);
  const u32 first = AddLong("First");
  const u32 second = AddLong("Second");
  const u32 third = AddLong("Third");
  const u32 fourth = AddLong("Fourth");
  ASSERT_TRUE(Start(first));
  // Start mode 0 queues while a task runs; start mode 1 runs at once over the limit.
  ASSERT_TRUE(Start(third, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_QUEUED));
  ASSERT_TRUE(Start(second, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_QUEUED));
  ASSERT_TRUE(Start(fourth, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  EXPECT_EQ(manager_->GetTaskState(third), DRX_TASK_PENDING);
  EXPECT_EQ(manager_->GetTaskState(second), DRX_TASK_PENDING);
  EXPECT_EQ(manager_->GetTaskState(fourth), DRX_PROCESS_RUNNING);
  EXPECT_EQ(manager_->GetPendingCount(), 2u);

  // Stopping a pending task cancels it and writes nothing.
  ASSERT_TRUE(Post(DRX_TASK_CMD_STOP, second));
  EXPECT_EQ(manager_->GetTaskState(second), DRX_PROCESS_CANCELED);
  EXPECT_EQ(manager_->GetPendingCount(), 1u);
  EXPECT_EQ(HistoryRuns(second), 0u);

  // Stopping First is not enough: Fourth still fills the single place. Only when it stops too does
  // the count fall below 1, and a later pass of the manager starts Third, hence the wait.
  ASSERT_TRUE(Post(DRX_TASK_CMD_STOP, first));
  ASSERT_TRUE(Post(DRX_TASK_CMD_STOP, fourth));
  ASSERT_TRUE(WaitState(third, DRX_PROCESS_RUNNING));
  EXPECT_EQ(manager_->GetPendingCount(), 0u);

  // Deleting a pending task keeps the count right; the task is gone.
  ASSERT_TRUE(Start(first, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_QUEUED));
  EXPECT_EQ(manager_->GetPendingCount(), 1u);
  ASSERT_TRUE(Post(DRX_TASK_CMD_DELETE, first));
  EXPECT_EQ(manager_->GetPendingCount(), 0u);
  EXPECT_EQ(manager_->GetTaskState(first), DRX_PROCESS_IDLE);
  // First and Third are now deleted, the latter while it was running. The canceled Second and
  // Fourth stay in the list, which gives the two tasks counted below.
  ASSERT_TRUE(Post(DRX_TASK_CMD_DELETE, third));
  EXPECT_EQ(manager_->GetRunningCount(), 0u);
  EXPECT_EQ(manager_->GetTaskList().size(), 2u);
}

TEST_F(TaskManagerTest, RefusedCommandsNameTheirReason) {
  const u32 id = Add("Idle");
  // The finished preview gives this command a task in a final state. The resume row needs that: it
  // is refused because the task is not active, not because the id is unknown.
  ASSERT_TRUE(Start(id, DRX_PROCESS_PREVIEW_SCAN));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
  // One refused request: its code and command id, whether it carries a request block, and the
  // error text it must report. Id 999 belongs to no command.
  struct Row {
    u32 code;
    u32 command;
    bool block;
    const char* message;
  };
  const Row rows[] = {
      {4, id, true, "DRX_SyncTaskManager::ThreadFunc: Unsupported command code - 4"},
      {11, id, true, "DRX_SyncTaskManager::ThreadFunc: Unsupported command code - 11"},
      {DRX_TASK_CMD_START, 999, true, "DRX_SyncTaskManager::DoStartTask: Cannot start sync command (Invalid command ID 999)"},
      {DRX_TASK_CMD_PAUSE, 999, true, "DRX_SyncTaskManager::DoPauseTask: Invalid task id - 999"},
      {DRX_TASK_CMD_RESUME, id, true, "DRX_SyncTaskManager::DoResumeTask: Task is not active - "},
      {DRX_TASK_CMD_STOP, 999, true, "DRX_SyncTaskManager::DoStopTask: Invalid task id - 999"},
      {DRX_TASK_CMD_DELETE, 999, true, "DRX_SyncTaskManager::DoDeleteTask: Invalid task id - 999"},
      {DRX_TASK_CMD_GET_ERRORS, 999, true, "DRX_SyncTaskManager::DoGetErrors: Invalid task id - 999"},
      {DRX_TASK_CMD_GET_PROGRESS, id, false, "DRX_SyncTaskManager::DoGetProgress: task data is invalid"},
  };
  for (const Row& row : rows) {
    DRX_ReportCapture reports;
    // A request without a block gives the sender nothing to wait on, so its handling is seen by
    // the counter of handled commands going past this earlier value.
    const u32 before = manager_->GetHandledCommands();
    if (row.block) {
      EXPECT_FALSE(Post(row.code, row.command)) << row.message;
    } else {
      ASSERT_TRUE(manager_->SendCommand(row.code, row.command, nullptr, DRX_INVALID_ID));
      ASSERT_TRUE(WaitFor([&] { return manager_->GetHandledCommands() > before; }));
    }
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, row.message)) << row.message;
  }
  // The same manager thread still answers a valid request after all the refusals.
  EXPECT_TRUE(Post(DRX_TASK_CMD_GET_ERRORS, id));
}

TEST_F(TaskManagerTest, AProcessModeOtherThanZeroToTwoIsRefusedWithoutARun) {
  MakeFile("a.txt");
  const u32 id = Add("Odd");
  DRX_ReportCapture reports;
  // The mode is checked before a task is made: the list stays empty and no failed task is counted,
  // unlike a start that the engine refuses, which is recorded as a failed run.
  EXPECT_FALSE(Start(id, 7));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoStartTask: Cannot start sync command (Invalid process mode 7)"));
  EXPECT_TRUE(manager_->GetTaskList().empty());
  EXPECT_EQ(HistoryRuns(id), 0u);
  EXPECT_EQ(index_->GetCount(), 0u);
  EXPECT_EQ(manager_->GetErrorTasks(), 0u);
  // Queued behind a running task the same.
  const u32 running = AddLong("Running");
  ASSERT_TRUE(Start(running));
  // 3 is the first value above the accepted range. The mode must be refused on posting, not when a
  // place becomes free, so nothing may be pending afterwards.
  EXPECT_FALSE(Start(id, 3, DRX_TASK_START_QUEUED));
  EXPECT_EQ(manager_->GetPendingCount(), 0u);
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_IDLE);
}

// A preview list whose command changed is never executed: a preview sync then answers as
// when no preview came before; an unchanged one is executed.
TEST_F(TaskManagerTest, APreviewListOfAChangedCommandIsNotExecuted) {
  MakeFile("a.txt");
  // One case: whether a preview scan comes first, whether its list is then discarded, and whether
  // the preview sync may execute. Each row has its own destination, so a file copied for one row
  // cannot satisfy the check of another.
  struct Row {
    const char* name;
    bool preview;
    bool changed;
    bool executes;
  };
  const Row rows[] = {
      {"NoPreview", false, false, false},
      {"Changed", true, true, false},
      {"Unchanged", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dst = tree_.Dir(std::string("dst_") + row.name);
    u32 id = 0;
    {
      // The block ends the lock before the start below, since the manager thread needs the
      // configuration to carry out the start.
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      id = AddCommand(row.name, 1, src_, dst)->GetId();
    }
    if (row.preview) {
      ASSERT_TRUE(Start(id, DRX_PROCESS_PREVIEW_SCAN));
      ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
    }
    // The command itself is not edited here; the call stands for what a change has to do to the
    // task's list.
    if (row.changed) manager_->DiscardPreview(id);
    DRX_ReportCapture reports;
    EXPECT_EQ(Start(id, DRX_PROCESS_PREVIEW_SYNC), row.executes ? 1 : 0);
    ASSERT_TRUE(WaitRunEnded(id));
    EXPECT_EQ(manager_->GetTaskState(id), row.executes ? DRX_PROCESS_COMPLETED : DRX_PROCESS_FAILED);
    EXPECT_EQ(reports.Contains(DRX_LEVEL_ERROR, "no preview list to execute"), !row.executes);
    EXPECT_EQ(fs::exists(dst + "/a.txt"), row.executes);
    // The refusal is a failed run, as without a list, but carried nothing out: no history.
    EXPECT_EQ(HistoryRuns(id), row.executes ? 1u : 0u);
  }
}

// The server stops: active and paused runs end as canceled runs with their line, history
// entry and report; a pending task is no run and leaves nothing.
TEST_F(TaskManagerTest, DeletingAllTasksRecordsTheInterruptedRuns) {
  // Active and Paused take both places, and the test relies on the paused run keeping its place,
  // so the queued third command stays pending.
  SetMaxActiveTasks(2);
  const u32 active = AddLong("Active");
  const u32 paused = AddLong("Paused");
  const u32 pending = AddLong("Pending");
  ASSERT_TRUE(Start(active));
  ASSERT_TRUE(Start(paused));
  ASSERT_TRUE(Post(DRX_TASK_CMD_PAUSE, paused));
  ASSERT_TRUE(Start(pending, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_QUEUED));
  ASSERT_EQ(manager_->GetTaskState(pending), DRX_TASK_PENDING);
  const fs::path saved = user_->GetConfigFileName();
  std::error_code ec;
  fs::remove(saved, ec);

  // Captured only from here on, so that lines written while the tasks were started cannot count
  // for or against the checks below.
  DRX_ReportCapture reports;
  ASSERT_TRUE(manager_->DeleteAllTasks());
  EXPECT_TRUE(manager_->GetTaskList().empty());
  for (const char* name : {"Active", "Paused"}) {
    EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, std::string("Stop Command: ") + name + " (Canceled)")) << name;
  }
  EXPECT_FALSE(reports.Contains("Pending"));
  EXPECT_EQ(HistoryRuns(active), 1u);
  EXPECT_EQ(HistoryRuns(paused), 1u);
  EXPECT_EQ(HistoryRuns(pending), 0u);
  EXPECT_EQ(manager_->GetCanceledTasks(), 2u);
  const std::vector<DRX_SyncReportInfo> entries = index_->GetEntries();
  ASSERT_EQ(entries.size(), 2u);
  for (const DRX_SyncReportInfo& entry : entries) EXPECT_EQ(entry.GetTaskStatus(), DRX_PROCESS_CANCELED);
  // Checked without a wait, unlike after a normal run: the configuration must be on disk by the
  // time DeleteAllTasks returns, because at a server stop nothing may be left to save it later.
  EXPECT_TRUE(fs::exists(saved));
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  DRX_SyncCommand* command = nullptr;
  ASSERT_TRUE(user_->GetCommandList()->GetCommand(active, &command));
  EXPECT_FALSE(command->IsRunning());
}

TEST_F(TaskManagerTest, TimedOutRequestIsStillCarriedOutLater) {
  const u32 id = AddLong("Late");
  DRX_ReportCapture reports;
  // The block is made here and not by Post, because the test must keep it after the first wait has
  // failed and wait on it again.
  DRX_SyncTaskRequest block = manager_->GetTaskData(1);
  block->argument = DRX_PROCESS_STREAM_SYNC;
  {
    // The manager thread cannot reach the configuration meanwhile.
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // This thread holds the configuration lock exclusively, so the manager cannot finish the start
    // within the 200 ms given. The timeout ends only the wait; the request stays with the manager.
    EXPECT_FALSE(manager_->Execute(DRX_TASK_CMD_START, id, block, 200));
  }
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "request timed out; the task manager may still carry it out"));
  // With the lock released, the same block receives its answer, and the run that was reported as
  // timed out is going on.
  EXPECT_TRUE(block->Wait(DRX_TASK_WAIT_LONG));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_RUNNING);
}

TEST_F(TaskManagerTest, StopDropsQueuedCommandsAndStartAcceptsAgain) {
  manager_->Stop();
  DRX_ReportCapture reports;
  // Adding a command needs only the configuration and works while the manager is stopped. The
  // start is refused as it is sent, without waiting for a timeout.
  EXPECT_FALSE(Start(Add("Later")));
  EXPECT_TRUE(reports.Contains("DRX_SyncTaskManager::SendCommand: Monitor task manager is not running."));
  EXPECT_EQ(manager_->GetProcessStatus(), DRX_PROCESS_COMPLETED);
  ASSERT_TRUE(manager_->Start());
  EXPECT_FALSE(manager_->Start());
  EXPECT_TRUE(reports.Contains("DRX_SyncTaskManager::Start: already running"));
  EXPECT_TRUE(Start(Add("Now"), DRX_PROCESS_PREVIEW_SCAN));
}

TEST_F(TaskManagerTest, StartOfManyCommandsWaitsWithinOneBudgetAcrossAFullQueue) {
  // There are eight more ids than the queue has places, so the sender must wait for room instead
  // of dropping requests. The only valid command is the last one: its result of 1 shows that the
  // starts behind the full queue were still made.
  std::vector<u32> ids(DRX_TASK_QUEUE_SIZE + 8, 999);  // each refused at once
  const u32 real = Add("Real");
  ids.back() = real;
  DRX_ReportCapture reports;
  std::vector<int> results;
  // The call as a whole is false because some starts were refused; the results vector holds one
  // entry per id, in the order of the ids.
  EXPECT_FALSE(manager_->StartTasks(ids, DRX_PROCESS_PREVIEW_SCAN, DRX_TASK_START_NOW, DRX_TASK_START_ALL_BUDGET,
                                    &results));
  ASSERT_EQ(results.size(), ids.size());
  EXPECT_EQ(results.front(), 0);
  EXPECT_EQ(results.back(), 1);
  EXPECT_FALSE(reports.Contains("command queue overflow"));
  EXPECT_FALSE(reports.Contains("request timed out"));
}

// A start the engine refuses is a failed run with its report and its error notification
// (without the verbose option), but no history: it carried nothing out. Its report starts at
// the attempt, also after an earlier run of the same command.
TEST_F(TaskManagerTest, FailedEngineStartIsRecordedAsAFailedRun) {
  drx_test::SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_UseTestMailServer(user_.get(), server);
    user_->SetSendErrorNotifications(1);
    user_->SetErrorNotificationsAddress("ops@example.com");
  }
  MakeFile("a.txt");
  const u32 id = Add("Broken");
  // The good run comes first so that the failing start finds a task with an earlier run's data in
  // it.
  ASSERT_TRUE(Start(id));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
  ASSERT_EQ(index_->GetCount(), 1u);
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
    // Replaces the pair under the lock with directories that do not exist, so that the command
    // stays valid by id and only the engine can refuse it.
    command->ClearPairList();
    command->AddSyncPair("/nonexistent/corvans/source", "/nonexistent/corvans/dest", 0, nullptr);
  }
  // Taken between the two runs: a start time left over from the first run would be earlier than
  // this and fail the check of the second report.
  const u64 before = DRX_GetAbsTime();
  EXPECT_FALSE(Start(id));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_FAILED);
  EXPECT_EQ(manager_->GetErrorTasks(), 1u);
  EXPECT_EQ(HistoryRuns(id), 1u);  // the first run only
  ASSERT_EQ(index_->GetCount(), 2u);
  EXPECT_EQ(index_->GetEntries()[1].GetTaskStatus(), DRX_PROCESS_FAILED);
  EXPECT_GE(index_->GetEntries()[1].GetStartTime(), before);
  // Exactly one message is expected. Only error notifications are switched on, so the completed
  // first run sends none.
  ASSERT_TRUE(WaitFor([&] { return server.Messages().size() == 1; })) << server.Log();
  EXPECT_NE(server.Messages()[0].find("Broken - Cannot Start Sync Operation"), std::string::npos);
}

// Two commands share a destination: while one runs, a client's start of the other is refused
// and recorded nowhere; its timed start waits pending with one warning, however many passes
// go by, and runs once the destination is free.
TEST_F(TaskManagerTest, ADestinationAnotherRunWritesRefusesAClientsStartAndKeepsATimedOnePending) {
  MakeFile("a.txt");
  MakeFile("b.txt", 300);
  // Holder's pre-sync action loops until this file exists, which keeps its run, and with it the
  // hold on dst_, going for as long as the test needs. Both commands use the fixture's source and
  // destination.
  const std::string gate = tree_.Path("gate");
  const u32 holder = Add("Holder", [&](DRX_SyncCommand* command) {
    command->SetExecutePreSyncAction(1);
    command->SetPreSyncAction(("while [ ! -e '" + gate + "' ]; do sleep 0.02; done").c_str());
  });
  const u32 sharer = Add("Sharer");
  ASSERT_TRUE(Start(holder));

  DRX_ReportCapture reports;
  DRX_SyncTaskRequest refused;
  // Uses Post and not Start because the refusal text for the client is returned in the request
  // block.
  EXPECT_FALSE(Post(DRX_TASK_CMD_START, sharer, [](DRX_SyncTaskData* data) { data->argument = DRX_PROCESS_STREAM_SYNC; },
                    &refused));
  EXPECT_EQ(refused->refusal, "Sync command is already running - Sharer");
  EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, "Cannot Start Command: Sharer (another run is writing " + dst_ + ")"));
  EXPECT_EQ(manager_->GetTaskState(sharer), DRX_PROCESS_IDLE);

  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommandList()->GetCommand(sharer, &command));
    command->SetTimeSync(1);
    command->SetTimeValue(1);
    command->SetTimeUnits(DRX_TIME_UNITS_HOUR);
    // Sets the due time one second into the past, so that the next pass of the manager starts the
    // command itself without waiting for the hour to go by.
    command->SetAbsStartTime(DRX_GetAbsTime() - DRX_ABS_TIME_SECOND);
  }
  ASSERT_TRUE(WaitState(sharer, DRX_TASK_PENDING));
  // Each handled command is followed by a pass that tries the pending start again.
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(Post(DRX_TASK_CMD_GET_ERRORS, holder));
  EXPECT_EQ(manager_->GetTaskState(sharer), DRX_TASK_PENDING);
  // Counts whole texts that are equal, not parts of them. Over several passes both the pending
  // line and the automatic start line must stay at one, although the start is tried again each
  // time.
  auto count = [&](const std::string& text) {
    int n = 0;
    for (const DRX_ReportCapture::Record& r : reports.Records()) n += r.second == text ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("Pending Command: Sharer (another run is writing " + dst_ + ")"), 1);
  EXPECT_EQ(count("Auto Start Command: Sharer"), 1);

  // Creating the file lets Holder finish, which frees the destination. Nothing posts a start for
  // Sharer after this: its pending start goes ahead by itself.
  tree_.File("gate");
  ASSERT_TRUE(WaitState(holder, DRX_PROCESS_COMPLETED));
  ASSERT_TRUE(WaitState(sharer, DRX_PROCESS_COMPLETED));
  EXPECT_EQ(DRX_TreeEntries(dst_), DRX_TreeEntries(src_));
  // Neither the refusal nor the wait was a run.
  EXPECT_EQ(HistoryRuns(sharer), 1u);
  // One report is Holder's and one is Sharer's.
  EXPECT_EQ(index_->GetCount(), 2u);
  EXPECT_EQ(manager_->GetErrorTasks(), 0u);
  EXPECT_EQ(manager_->GetPendingCount(), 0u);
}

TEST_F(TaskManagerTest, StatefulCommandCopiesTheConfigurationAtEveryEnd) {
  const u32 id = Add("Both", nullptr, 8);
  ASSERT_TRUE(Start(id, DRX_PROCESS_PREVIEW_SCAN));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
  // The preview of the command in mode 8 has made the host copy the configuration once. The count
  // is read with no further wait, so the copy must be made before the task shows as completed. The
  // plain command below, in mode 1, leaves the count at 1 even after a real run.
  EXPECT_EQ(host_.syncs.load(), 1);
  const u32 plain = Add("Plain");
  ASSERT_TRUE(Start(plain));
  ASSERT_TRUE(WaitState(plain, DRX_PROCESS_COMPLETED));
  EXPECT_EQ(host_.syncs.load(), 1);
}

TEST_F(TaskManagerTest, CancelAfterEndsAnOverdueRun) {
  // At 50 ms a file, 200 files take about 10 s, so the limit of 1 s passes long before the run
  // could complete by itself.
  for (int i = 0; i < 200; ++i) MakeFile("f" + std::to_string(i));
  const u32 id = Add("Overdue", [](DRX_SyncCommand* command) {
    command->SetPerfMode(2);  // 50 ms a file
    command->SetCancelAfter(1);
    command->SetCancelTimeValue(1);
    command->SetCancelTimeUnits(2);  // seconds
  });
  ASSERT_TRUE(Start(id));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_CANCELED));
  EXPECT_EQ(manager_->GetCanceledTasks(), 1u);
}

// A periodic command that is due now starts by itself; a failing one is switched off with
// the copy flag "DFPC" and waits for its next time without it.
TEST_F(TaskManagerTest, DueTimerCommandsStartAndFailingOnesAreDisabledWhenAsked) {
  // One case: whether the pair is replaced by directories that do not exist, the copy flag to set,
  // and whether the timer must still be on after the run.
  struct Row {
    const char* name;
    bool broken;
    u32 flags;
    bool timerAfter;
  };
  const Row rows[] = {
      {"Timer", false, 0, true},
      {"DisableOnFailure", true, 0x400000, false},
      {"RetryLater", true, 0, true},
  };
  for (const Row& row : rows) {
    const u32 id = Add(row.name, [&](DRX_SyncCommand* command) {
      if (row.broken) {
        command->ClearPairList();
        command->AddSyncPair("/nonexistent/corvans/source", "/nonexistent/corvans/dest", 0, nullptr);
      }
      // Clears the bit before applying the row's own value, so that a default setting cannot
      // switch it on for the rows that test its absence.
      command->SetCopyMetaData((command->GetCopyMetaData() & ~0x400000u) | row.flags);
      command->SetTimeSync(1);
      command->SetTimeValue(1);
      command->SetTimeUnits(DRX_TIME_UNITS_HOUR);
    });
    DRX_ReportCapture reports;
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      DRX_SyncCommand* command = nullptr;
      ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
      command->SetAbsStartTime(DRX_GetAbsTime() - DRX_ABS_TIME_SECOND);
    }
    // Waits for the start line first, which shows that the timer and not a client started the run;
    // only then is its final state awaited.
    ASSERT_TRUE(WaitFor([&] { return reports.Has(DRX_LEVEL_INFO, std::string("Auto Start Command: ") + row.name); }))
        << row.name;
    ASSERT_TRUE(WaitState(id, row.broken ? DRX_PROCESS_FAILED : DRX_PROCESS_COMPLETED)) << row.name;
    // Leaves the manager time to deal with the end of the run before the timer is inspected. The
    // configuration lock is taken only after the sleep, since holding it would block the manager.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
    EXPECT_EQ(command->GetTimeSync() != 0, row.timerAfter) << row.name;
    EXPECT_EQ(reports.Contains(DRX_LEVEL_ERROR, std::string("Disable Failed Command: ") + row.name), !row.timerAfter)
        << row.name;
    // Reset to a later time: not started again at once.
    u64 left = 0;
    if (row.timerAfter) {
      EXPECT_TRUE(command->CalcTimeLeft(&left) && left > 0) << row.name;
    }
  }
}

TEST_F(TaskManagerTest, AllowedRootsRefuseCommandsOutsideThem) {
  const std::string allowed = tree_.Dir("allowed");
  // The setting is a list separated by colons. Its first root does not exist, which must not spoil
  // the second.
  ASSERT_TRUE(config_.SetAllowedRoots(("/nonexistent/root:" + allowed).c_str()));
  DRX_ReportCapture reports;
  const u32 outside = Add("Outside");
  EXPECT_FALSE(Start(outside));
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "Outside - the directory " + src_ + " is outside the allowed roots"));
  EXPECT_EQ(index_->GetCount(), 0u);

  fs::create_directories(allowed + "/a");
  fs::create_directories(allowed + "/b");
  u32 inside = 0;
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // Calls AddCommand directly because Add takes src_ as the source, and that lies outside the
    // allowed root.
    inside = AddCommand("Inside", 0, allowed + "/a", allowed + "/b")->GetId();
  }
  EXPECT_TRUE(Start(inside, DRX_PROCESS_PREVIEW_SCAN));
}

TEST(AllowedRootsTest, ResolvedPathsDecide) {
  drx_test::TempTree tree;
  const std::string root = tree.Dir("allowed");
  fs::create_directories(root + "/inside");
  fs::create_directories(tree.Dir("other"));
  // A link inside the root that leads out of it: its path begins with the root, but the directory
  // it resolves to does not, so it must be refused.
  fs::create_symlink(tree.Dir("other"), root + "/escape");
  // A sibling whose name merely begins with the root's name, "allowed2" beside "allowed".
  // Comparing the strings without a separator would let it through.
  fs::create_directories(root + "2");
  struct Row {
    std::string setting;
    std::string directory;
    bool allowed;
  };
  const Row rows[] = {
      {"", "/anything", true},
      {root, root, true},
      {root, root + "/inside", true},
      {root, root + "/new/not/yet/made", true},
      {root, root + "/../other", false},
      {root, root + "/escape", false},
      {root, root + "2", false},
      {root, "relative/path", false},
      {"relative:", root, false},                     // restricted, with no usable root
      {"/nonexistent/x:" + root, root + "/inside", true},
      {"/", root, true},
  };
  for (const Row& row : rows) {
    const DRX_AllowedRoots roots(row.setting.c_str());
    EXPECT_EQ(roots.Allows(row.directory.c_str()), row.allowed) << row.setting << " / " << row.directory;
  }
}

class TaskPriorityTest : public TaskManagerTest {
 protected:
  void SetUp() override {
    // Calls the fixture's SetUp and skips TaskManagerTest's, which would start the manager before
    // the option is set.
    DRX_TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      ASSERT_TRUE(user_->SetAdvancedOption("Enable File Synchronization Priorities", 1));
    }
    ASSERT_TRUE(manager_->Start());
  }
  u32 AddWithPriority(const std::string& name, u32 priority) {
    return AddLong(name, [priority](DRX_SyncCommand* command) { command->SetSyncPriority(priority); });
  }
  // Reads the mode from the command held by the task's engine, where the priority rules apply it,
  // and not from the configuration's list. The result stays DRX_INVALID_ID if no task is visited.
  u32 PerfMode(u32 id) {
    u32 mode = DRX_INVALID_ID;
    manager_->ReadTask(id, [&mode](DRX_SyncTask* task) { mode = task->GetEngine()->GetSyncCommand()->GetPerfMode(); });
    return mode;
  }
};

// The priorities are 0 for Low and UserPaused, 2 for High and 3 for Critical. High pauses Low, and
// Critical then pauses High. When Critical stops, High resumes while Low stays paused behind it,
// and Low resumes only after High has stopped.
TEST_F(TaskPriorityTest, CriticalPausesTheOthersUntilItEnds) {
  const u32 low = AddWithPriority("Low", 0);
  const u32 high = AddWithPriority("High", 2);
  const u32 userPaused = AddWithPriority("UserPaused", 0);
  ASSERT_TRUE(Start(userPaused));
  ASSERT_TRUE(Post(DRX_TASK_CMD_PAUSE, userPaused));
  ASSERT_TRUE(Start(low));
  ASSERT_TRUE(Start(high));
  ASSERT_TRUE(WaitState(low, DRX_TASK_PAUSED));
  const u32 critical = AddWithPriority("Critical", 3);
  ASSERT_TRUE(Start(critical));
  ASSERT_TRUE(WaitState(high, DRX_TASK_PAUSED));
  ASSERT_TRUE(Post(DRX_TASK_CMD_STOP, critical));
  ASSERT_TRUE(WaitState(high, DRX_PROCESS_RUNNING));
  EXPECT_EQ(manager_->GetTaskState(low), DRX_TASK_PAUSED);
  ASSERT_TRUE(Post(DRX_TASK_CMD_STOP, high));
  ASSERT_TRUE(WaitState(low, DRX_PROCESS_RUNNING));
  // A task a user paused is never resumed by the rules.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(manager_->GetTaskState(userPaused), DRX_TASK_PAUSED);
}

// A preview the priority rules hold paused while its command changes leaves no list to
// execute when it ends; without the change its list is executed.
TEST_F(TaskPriorityTest, APreviewPausedDuringTheChangeLeavesNoListToExecute) {
  MakeFile("a.txt");
  // The subdirectory gives the fault hook below a directory to hold the scan in, and it must exist
  // before MakeFile writes into it.
  fs::create_directories(src_ + "/sub");
  MakeFile("sub/b.txt");
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "unchanged");
    const std::string name = changed ? "Changed" : "Unchanged";
    const std::string dst = tree_.Dir("dst_" + name);
    // At priority 1 this long run makes the rules pause the preview, which has priority 0, for as
    // long as it goes on.
    const u32 normal = AddWithPriority("Normal" + name, 1);
    u32 low = 0;
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      low = AddCommand("Low" + name, 1, src_, dst, [](DRX_SyncCommand* command) { command->SetSyncPriority(0); })
                ->GetId();
    }
    ASSERT_TRUE(Start(normal));
    // The preview's scan is held in its first subdirectory until the rules have paused it: a
    // scan this small could otherwise end before the manager's next pass looks at it.
    DRX_ArmFaultOn(DRX_FaultPoint::kOpenDir, src_ + "/sub", 0, 0, 1, [this, &low] {
      // The hook runs inside the scan and looks for the pause itself. The limit of 60 s lets the
      // scan go on if the pause never comes, so the test fails instead of hanging.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (manager_->GetTaskState(low) != DRX_TASK_PAUSED && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    ASSERT_TRUE(Start(low, DRX_PROCESS_PREVIEW_SCAN));
    ASSERT_TRUE(WaitState(low, DRX_TASK_PAUSED));
    // The list is discarded while the scan is paused and still unfinished. The scan later
    // completes normally, so the change must be remembered until then for the preview sync to be
    // refused.
    if (changed) manager_->DiscardPreview(low);
    ASSERT_TRUE(Post(DRX_TASK_CMD_STOP, normal));
    ASSERT_TRUE(WaitState(low, DRX_PROCESS_COMPLETED));
    EXPECT_EQ(Start(low, DRX_PROCESS_PREVIEW_SYNC), changed ? 0 : 1);
    ASSERT_TRUE(WaitRunEnded(low));
    // The hook refers to this round's low, so it is disarmed while that variable still exists and
    // before the next round arms its own.
    DRX_DisarmFaults();
    EXPECT_EQ(fs::exists(dst + "/a.txt"), !changed);
  }
}

// Normal is set to performance mode 1 and keeps running beside High, but in mode 2. Stopping High
// must bring back the command's own mode 1. Both changes are made by the manager's thread, so they
// are polled for.
TEST_F(TaskPriorityTest, HighSlowsNormalDownAndItsEndRestoresTheMode) {
  const u32 normal = AddLong("Normal", [](DRX_SyncCommand* command) {
    command->SetSyncPriority(1);
    command->SetPerfMode(1);
  });
  const u32 high = AddWithPriority("High", 2);
  ASSERT_TRUE(Start(normal));
  ASSERT_TRUE(Start(high));
  ASSERT_TRUE(WaitFor([&] { return PerfMode(normal) == 2; }));
  EXPECT_EQ(manager_->GetTaskState(normal), DRX_PROCESS_RUNNING);
  ASSERT_TRUE(Post(DRX_TASK_CMD_STOP, high));
  ASSERT_TRUE(WaitFor([&] { return PerfMode(normal) == 1; }));
}

}  // namespace
