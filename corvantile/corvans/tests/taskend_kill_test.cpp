// A server killed during the ends of its runs: each life is a child process that starts as
// the server does (configuration, report index, runs recorded again from their reports), runs
// commands with a task manager whose saver writes the configuration only when asked, and
// kills itself with SIGKILL at a chosen point of a task end through the file layer's fault
// seam (before the report file is written, before the index is saved) or after its last run.
// After every life each command's run counters and newest history tasks match the indexed
// reports, and loading again counts nothing twice.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvans/tests/task_fixture.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_sync.h"
#include "libbase/testing/report_capture.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historytask.h"

namespace {

// Where a life kills itself: at the kill run's task end, its kSaveRecord call number `step`
// (0: the report file, 1: the index's save); no kill run: after its last run.
struct KillPoint {
  int run = -1;
  u32 step = 0;
};

// A command of the test: its name, how many history tasks it keeps, its source.
struct KilledCommand {
  std::string name;
  u32 keep;
  std::string source;
  std::string dest;
  u32 id = DRX_INVALID_ID;
  u32 runs = 0;  // the runs that must be counted
};

class TaskEndKillTest : public DRX_EnginePairFixture<> {
 protected:
  void SetUp() override {
    DRX_EnginePairFixture<>::SetUp();
    if (HasFatalFailure()) return;
    commands_ = {{"Alpha", 2, tree_.Dir("alpha/src"), tree_.Dir("alpha/dst")},
                 {"Beta", 3, tree_.Dir("beta/src"), tree_.Dir("beta/dst")}};
    for (KilledCommand& command : commands_) {
      command.id = AddCommand(command.name, 0, command.source, command.dest,
                              [&](DRX_SyncCommand* c) { c->SetHistoryTasks(command.keep); })
                       ->GetId();
    }
    u32 error = 0;
    ASSERT_TRUE(user_->SaveConfig(&error)) << error;
  }

  // One life of the server in a child process: runs[i] is the command of run i. Each run
  // finds one more file in its source, so its total file count tells it apart. The
  // configuration is saved after run `saveAfter` (-1: never). A child that does not die of
  // its kill fails the test with the step it stopped at.
  void Life(const std::vector<int>& runs, int saveAfter, KillPoint kill) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RunLife(runs, saveAfter, kill));
    for (size_t i = 0; i < runs.size(); ++i) {
      ++files_;
      if (static_cast<int>(i) != kill.run || kill.step > 0) ++commands_[static_cast<size_t>(runs[i])].runs;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the life ended at its step " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    // The kill fell into the task end: the killed run had copied its new file, and its report
    // file is there exactly when the kill came after it.
    if (kill.run >= 0) {
      const KilledCommand& killed = commands_[static_cast<size_t>(runs[static_cast<size_t>(kill.run)])];
      const std::string file = "/f" + std::to_string(files_ - runs.size() + static_cast<size_t>(kill.run));
      EXPECT_TRUE(std::filesystem::exists(killed.dest + file)) << "killed before its run ended";
    }
    u32 reportFiles = 0, runsCounted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(user_->GetReportsDirectory())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("corvantile_log_", 0) == 0 && name != DRX_SYNC_REPORT_INDEX_FILE &&
          name.size() > 4 && name.compare(name.size() - 4, 4, ".tdx") == 0) {
        ++reportFiles;
      }
    }
    for (const KilledCommand& command : commands_) runsCounted += command.runs;
    EXPECT_EQ(reportFiles, runsCounted);
  }

  // The child's side: never returns when all goes well.
  int RunLife(const std::vector<int>& runs, int saveAfter, KillPoint kill) {
    KRL_Config config;
    u32 error = 0;
    if (!config.Init("corvan", &error)) return 1;
    DRX_SyncConfigUser user(&config, nullptr);
    if (!user.Init(&config, nullptr) || !user.LoadConfig(&config)) return 2;
    DRX_SyncReportIndex index(&config, &user);
    index.Load();
    {
      std::unique_lock<std::shared_mutex> lock(user.GetConfigLock());
      user.RecordReportedRuns(&index);
    }
    DRX_FakeTaskHost host;
    host.index = &index;
    DRX_SyncTaskManager manager(&config, &user, nullptr, &host, 3600 * 1000);
    if (!manager.Start()) return 3;
    // A save now: the saver then waits an hour before it writes the runs' changes itself.
    if (!manager.GetConfigSaver()->SaveNow()) return 4;
    for (size_t i = 0; i < runs.size(); ++i) {
      const KilledCommand& command = commands_[static_cast<size_t>(runs[i])];
      std::ofstream(command.source + "/f" + std::to_string(files_ + i)) << "data";
      if (static_cast<int>(i) == kill.run) {
        DRX_ArmFault(DRX_FaultPoint::kSaveRecord, 0, kill.step, 1, [] { raise(SIGKILL); });
      }
      const u32 before = manager.GetCompletedTasks();
      DRX_SyncTaskRequest block = manager.GetTaskData(1);
      block->argument = DRX_PROCESS_STREAM_SYNC;
      block->start_mode = DRX_TASK_START_NOW;
      if (!manager.Execute(DRX_TASK_CMD_START, command.id, block, DRX_TASK_WAIT_LONG)) return 5;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (manager.GetCompletedTasks() == before) {
        if (std::chrono::steady_clock::now() > until) return 6;
        DRX_Event().Wait(10);
      }
      if (static_cast<int>(i) == saveAfter && !manager.GetConfigSaver()->SaveNow()) return 7;
    }
    raise(SIGKILL);  // nothing is saved at a stop
    return 8;
  }

  // Loads the configuration and the index as the server starts, then checks each command:
  // its run count and next task id are the runs that must be counted, and so many reports of
  // it are indexed; its kept tasks are the newest of those reports, in order.
  void Verify(const char* after, bool reindexed = false) {
    SCOPED_TRACE(after);
    KRL_Config config;
    u32 error = 0;
    ASSERT_TRUE(config.Init("corvan", &error));
    DRX_SyncConfigUser user(&config, nullptr);
    ASSERT_TRUE(user.Init(&config, nullptr));
    ASSERT_TRUE(user.LoadConfig(&config));
    DRX_SyncReportIndex index(&config, &user);
    DRX_ReportCapture reports;  // lost reports and runs are found again with warnings
    index.Load();
    EXPECT_EQ(reports.Contains(DRX_LEVEL_WARNING, "1 report file the index did not hold indexed again"), reindexed);
    std::unique_lock<std::shared_mutex> lock(user.GetConfigLock());
    user.RecordReportedRuns(&index);
    std::map<std::string, std::vector<u32>> reported;  // command name -> total files of its reports
    for (const DRX_SyncReportInfo& entry : index.GetEntries()) {
      reported[entry.GetCommandName()].push_back(entry.GetTotalFiles());
    }
    for (const KilledCommand& command : commands_) {
      SCOPED_TRACE(command.name);
      const std::vector<u32>& runs = reported[command.name];
      EXPECT_EQ(runs.size(), command.runs);
      DRX_SyncHistoryCmd* history = user.GetSyncHistory()->GetCommandHistory(command.id);
      ASSERT_NE(history, nullptr);
      EXPECT_EQ(history->GetSyncCount(), runs.size());
      EXPECT_EQ(history->GetNextTaskId(), runs.size());
      std::vector<u32> kept;
      for (auto* item = history->GetTaskList()->GetHead(); item != nullptr; item = item->GetNext()) {
        kept.push_back(item->GetData()->GetTotalFiles());
      }
      const size_t newest = std::min<size_t>(command.keep, runs.size());
      EXPECT_EQ(kept, std::vector<u32>(runs.end() - static_cast<std::ptrdiff_t>(newest), runs.end()));
    }
  }

  std::vector<KilledCommand> commands_;
  u32 files_ = 0;
};

TEST_F(TaskEndKillTest, CountersAndNewestHistoryTasksMatchTheIndexedReports) {
  constexpr int kAlpha = 0, kBeta = 1;
  // Saved after its second run; killed as the fifth writes its report: that run leaves
  // nothing, the two before it are recorded again from their reports.
  Life({kAlpha, kBeta, kAlpha, kAlpha, kBeta}, 1, {4, 0});
  Verify("a kill before a report file");
  Verify("loading again");
  // Never saved; killed after the fourth run's report file, before the index's save: the
  // index takes the file in and the history records its run.
  Life({kBeta, kAlpha, kBeta, kAlpha}, -1, {3, 1});
  Verify("a kill before the index's save", true);
  // Saved after its first run, killed after its last.
  Life({kAlpha, kBeta, kBeta}, 0, {});
  Verify("a kill after the last run");
  Verify("loading again");
}

}  // namespace
