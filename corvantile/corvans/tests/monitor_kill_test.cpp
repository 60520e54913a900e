// A server killed during a run that its change monitor started. The changes that started the
// run were cleared with its start, so the next start must not forget them: it records the
// killed run in the history as interrupted and runs the command once more, once the monitor's
// delay has passed, and no run follows that one by itself. A stop once no run is under way
// leaves nothing to run. The same through the built server program, whose task manager exists
// before the configuration is named, also for a run that the server's own stop (SIGTERM) ends;
// and the marks file itself, which follows the configuration in force.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <string>

#include "corvans/tasks/monitoredruns.h"
#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "corvans/tests/task_fixture.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_path.h"
#include "libbase/drx_sync.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/keywords.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historytask.h"

namespace {

constexpr int kFiles = 20;

class MonitorKillTest : public DRX_EnginePairFixture<> {
 protected:
  void SetUp() override {
    DRX_EnginePairFixture<>::SetUp();
    if (HasFatalFailure()) return;
    id_ = AddCommand("Watched", 0, src_, dst_, [](DRX_SyncCommand* command) {
            command->SetEnableMonitor(1);
            command->SetMonitorThreshold(10);
          })->GetId();
    u32 error = 0;
    ASSERT_TRUE(user_->SaveConfig(&error)) << error;
    marks_ = DRX_MonitoredRuns::FileNameFor(user_->GetConfigFileName());
  }

  // Waits (up to 60 s) until `done` holds; polling, as the server's own objects give no event.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      DRX_Event().Wait(10);
    }
    return true;
  }

  // The first life, in a child process: the server starts, the files arrive in the watched
  // source, the monitor starts the command, and the server is killed at the run's fifth copy.
  // Never returns when all goes well; its exit code says the step it stopped at.
  int KilledLife() {
    KRL_Config config;
    u32 error = 0;
    if (!config.Init("corvan", &error)) return 1;
    DRX_SyncConfigUser user(&config, nullptr);
    if (!user.Init(&config, nullptr) || !user.LoadConfig(&config)) return 2;
    DRX_FakeTaskHost host;
    DRX_SyncTaskManager manager(&config, &user, nullptr, &host, 3600 * 1000);
    if (!manager.Start()) return 3;
    DRX_ArmFault(DRX_FaultPoint::kRename, 0, 4, 1, [] { raise(SIGKILL); });
    for (int i = 0; i < kFiles; ++i) std::ofstream(src_ + "/f" + std::to_string(i)) << "data " << i;
    if (!WaitFor([] { return false; })) return 4;  // the monitor never started the run
    return 5;
  }

  u32 id_ = DRX_INVALID_ID;
  std::string marks_;
};

TEST_F(MonitorKillTest, AServerKilledDuringAMonitoredRunRunsTheCommandOnceAfterItsStart) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(KilledLife());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the first life ended at its step " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  ASSERT_TRUE(DRX_IsFileExists(marks_.c_str())) << "the monitored run left no mark";
  size_t copied = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dst_)) copied += entry.is_regular_file() ? 1 : 0;
  ASSERT_LT(copied, static_cast<size_t>(kFiles)) << "the kill came after the run";

  // The second life: nothing changes in the source, yet the command runs once.
  KRL_Config config;
  u32 error = 0;
  ASSERT_TRUE(config.Init("corvan", &error));
  DRX_SyncConfigUser user(&config, nullptr);
  ASSERT_TRUE(user.Init(&config, nullptr));
  ASSERT_TRUE(user.LoadConfig(&config));
  DRX_FakeTaskHost host;
  DRX_SyncTaskManager manager(&config, &user, nullptr, &host);
  ASSERT_TRUE(manager.Start());
  ASSERT_TRUE(WaitFor([&] { return manager.GetCompletedTasks() == 1; }))
      << "the interrupted monitored run was not run again";
  ASSERT_TRUE(WaitFor([&] { return !DRX_IsFileExists(marks_.c_str()); })) << "the run's end left its mark";
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_TRUE(DRX_IsFileExists((dst_ + "/f" + std::to_string(i)).c_str())) << "f" << i;
  }
  {
    std::shared_lock<std::shared_mutex> lock(user.GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user.GetCommandList()->GetCommand(id_, &command));
    // No change was seen since the run began: nothing can start it again by itself.
    EXPECT_TRUE(command->IsMonitorActive());
    EXPECT_LT(command->GetMonitorChanges(), command->GetMonitorThreshold()) << "the command would run again";
    DRX_SyncHistoryCmd* history = user.GetSyncHistory()->GetCommandHistory(id_);
    ASSERT_NE(history, nullptr);
    std::vector<u32> statuses;
    for (auto* item = history->GetTaskList()->GetHead(); item != nullptr; item = item->GetNext()) {
      statuses.push_back(item->GetData()->GetTaskStatus());
    }
    EXPECT_EQ(statuses, (std::vector<u32>{DRX_TASK_STATUS_CANCELED, DRX_TASK_STATUS_COMPLETED}))
        << "the killed run must be in the history as interrupted, then the run after the start";
  }
  // A stop with no run under way leaves no mark to start anything at the next start.
  manager.DeleteAllTasks();
  EXPECT_FALSE(DRX_IsFileExists(marks_.c_str()));
}

// The marks go beside the configuration named when they are written: a task manager made
// before its configuration has a file keeps them once it has one, and they move with it.
TEST(MonitoredRunsFile, MarksFollowTheConfigurationInForceAndAFailedMarkIsReported) {
  krl_test::DataRoot root("marks");
  const std::string first = root.Scratch("a") + "/corvan_user.tdx";
  const std::string second = root.Scratch("b") + "/corvan_user.tdx";
  const std::string firstMarks = DRX_MonitoredRuns::FileNameFor(first);
  const std::string secondMarks = DRX_MonitoredRuns::FileNameFor(second);
  const auto failedWrites = [](const DRX_ReportCapture& reports) {
    size_t count = 0;
    for (const std::string& text : reports.Texts(DRX_LEVEL_ERROR)) {
      count += text.find("Cannot write the marks of monitored runs") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  DRX_MonitoredRuns runs;
  {
    DRX_ReportCapture reports;
    EXPECT_FALSE(runs.Mark("", 7, 70)) << "a configuration without a file cannot keep a mark";
    EXPECT_FALSE(runs.Mark("", 8, 80));
    EXPECT_EQ(failedWrites(reports), 2u)
        << "each mark that cannot be written is reported: " << ::testing::PrintToString(reports.Texts());
  }
  ASSERT_TRUE(runs.Mark(first, 9, 90));
  ASSERT_TRUE(DRX_IsFileExists(firstMarks.c_str()));
  ASSERT_TRUE(runs.Clear(second, 7));
  EXPECT_FALSE(DRX_IsFileExists(firstMarks.c_str())) << "the marks stayed beside the configuration before";
  ASSERT_TRUE(DRX_IsFileExists(secondMarks.c_str()));
  DRX_MonitoredRuns next;
  ASSERT_TRUE(runs.KeepRecorded(second, 9));
  EXPECT_EQ(next.Load(second), (std::map<u32, DRX_MonitoredRun>{{8, {80, false}}, {9, {90, true}}}));
  ASSERT_TRUE(next.Forget(second));
  EXPECT_FALSE(DRX_IsFileExists(secondMarks.c_str()));
  {
    DRX_ReportCapture reports;
    const std::string blocked = root.Scratch("c") + "/file";
    std::ofstream(blocked) << "a file where the configuration's directory goes";
    EXPECT_FALSE(runs.Mark(blocked + "/corvan_user.tdx", 10, 100));
    EXPECT_EQ(failedWrites(reports), 1u)
        << ::testing::PrintToString(reports.Texts());
  }
}

// The built server ended during a run that its change monitor started (the slowest speed, so
// that the end lands between copies), by a kill or by its own stop (SIGTERM): the mark is on
// disk during the run and stays, and the next start runs the command once, copying every file,
// with one history entry for the ended run: "Interrupted" after a kill (the next start records
// it), "Operation Canceled" (status canceled) after a stop (the stop recorded it).
class MonitorKillProgram : public DRX_ServerProgramTest {
 protected:
  std::string Dir(const std::string& name) const { return root_.Scratch(name); }
  // How many of the `files` source files are found under their names in `dir` with their
  // content.
  static int Copied(const std::string& dir, int files) {
    int copied = 0;
    for (int i = 0; i < files; ++i) {
      const std::string name = "/f" + std::to_string(i) + ".txt";
      copied += drx_test::ReadAll(dir + name) == "data " + std::to_string(i) ? 1 : 0;
    }
    return copied;
  }
  // The command's status text in the server's list ("No Changes", "3 Changes", "Running"...).
  static std::string StatusText(DRX_CorvantileInterface* client, u32 id) {
    u32 statusId = 0;
    DRX_ConfigObj* raw = nullptr;
    if (!client->GetCommandStatusList(&statusId, &raw)) return "(no list)";
    std::unique_ptr<DRX_ConfigObj> list(raw);
    DRX_ConfigObj* entry = nullptr;
    std::string text = "(not listed)";
    if (list->GetField(std::to_string(id).c_str(), &entry)) entry->GetField("StatusString", &text);
    return text;
  }
};

TEST_F(MonitorKillProgram, AServerKilledDuringAMonitoredRunRunsTheCommandOnceAfterItsStart) {
  const std::string marks = root_.Root() + "/corvan_monitored_runs.tdx";
  const struct {
    const char* name;  // the command's
    int signal;
    int files;           // a stop lets the run go on until it is canceled: more files keep it going
    const char* status;  // of the ended run in the history
    std::string line;    // of the next start
  } rows[] = {
      {"Killed", SIGKILL, 40, "Interrupted",
       "Command Killed: its monitored run was interrupted by the end of the server; it runs again\n"},
      {"Stopped", SIGTERM, 100, "Operation Canceled",
       "Command Stopped: its monitored run was ended by the server's stop; it runs again\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = row.name;
    const std::string src = Dir(name + "_src"), dst = Dir(name + "_dst"), staged = Dir(name + "_staged");
    server_ = Start(ConsoleArgs(), name + "_first");
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
    u32 id = DRX_INVALID_ID;
    {
      auto client = corvans_test::LoginClient(port_);
      ASSERT_NE(client, nullptr);
      std::string failure;
      id = corvans_test::AddPairCommand(client.get(), name, src, dst, &failure);
      ASSERT_NE(id, DRX_INVALID_ID) << failure;
      DRX_SyncCommand command(nullptr);
      ASSERT_TRUE(client->GetCommand(id, &command));
      command.SetEnableMonitor(1);
      ASSERT_TRUE(command.SetMonitorMode(DRX_MONITOR_MODE_SRC));
      command.SetMonitorThreshold(10);
      command.SetPerfMode(2);  // the slowest: 50 ms between files
      ASSERT_TRUE(client->SetCommand(id, &command));
      ASSERT_TRUE(WaitUntil([&] { return StatusText(client.get(), id) == "No Changes"; }))
          << "the monitor did not start: " << StatusText(client.get(), id);
    }
    // The files arrive at once (renamed in), so the run that the monitor starts finds them all.
    for (int i = 0; i < row.files; ++i) {
      const std::string file = "/f" + std::to_string(i) + ".txt";
      std::ofstream(staged + file) << "data " << i;
      std::filesystem::rename(staged + file, src + file);
    }
    ASSERT_TRUE(WaitUntil([&] { return DRX_IsFileExists(marks.c_str()) && Copied(dst, row.files) >= 3; }))
        << "no run with its mark: mark " << DRX_IsFileExists(marks.c_str()) << ", " << Copied(dst, row.files)
        << " copied\n" << drx_test::ReadAll(server_.outPath);
    if (row.signal == SIGKILL) {
      // Stopped first, so that what it copied is known when it dies.
      ASSERT_EQ(kill(server_.pid, SIGSTOP), 0);
      const int copiedBefore = Copied(dst, row.files);
      Stop(SIGKILL);
      ASSERT_LT(copiedBefore, row.files) << "the kill came after the run";
    } else {
      const corvantile_test::ProgramResult stopped = Stop(row.signal);
      EXPECT_EQ(stopped.exitCode, 0) << stopped.out;
      ASSERT_LT(Copied(dst, row.files), row.files) << "the stop came after the run";
      EXPECT_NE(stopped.out.find("Stop Command: " + name + " (Canceled)"), std::string::npos) << stopped.out;
    }
    ASSERT_TRUE(DRX_IsFileExists(marks.c_str())) << "the ended run left no mark";

    // The next start: nothing changes in the source, yet the command runs once.
    server_ = Start(ConsoleArgs(), name + "_again");
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
    EXPECT_TRUE(WaitForOutput(server_, row.line)) << drx_test::ReadAll(server_.outPath);
    auto client = corvans_test::LoginClient(port_);
    ASSERT_NE(client, nullptr);
    const auto statuses = [&] {
      std::vector<std::pair<u32, std::string>> found;
      DRX_SyncHistoryCmd history;
      if (!client->GetCommandHistory(id, &history)) return found;
      for (auto* item = history.GetTaskList()->GetHead(); item != nullptr; item = item->GetNext()) {
        found.emplace_back(item->GetData()->GetTaskStatus(), item->GetData()->GetTaskStatusString());
      }
      return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return statuses().size() >= 2; }, 2 * kWaitMs))
        << "the ended run was not run again: " << Copied(dst, row.files) << " copied\n"
        << drx_test::ReadAll(server_.outPath);
    const auto ran = statuses();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], (std::pair<u32, std::string>{DRX_TASK_STATUS_CANCELED, row.status}));
    EXPECT_EQ(ran[1].first, DRX_TASK_STATUS_COMPLETED) << ran[1].second;
    EXPECT_EQ(Copied(dst, row.files), row.files);
    EXPECT_TRUE(WaitUntil([&] { return !DRX_IsFileExists(marks.c_str()); })) << "the run's end left its mark";
    // No change was seen since that run began: nothing starts it again by itself.
    EXPECT_EQ(StatusText(client.get(), id), "No Changes");
    EXPECT_EQ(CountOutput(server_, "Auto Start Command: " + name), 1u) << drx_test::ReadAll(server_.outPath);
    client.reset();
    ASSERT_EQ(Stop(SIGTERM).exitCode, 0);
  }
}

}  // namespace
