// A server killed during a run that its change monitor started. The changes that started the
// run were cleared with its start, so the next start must not forget them: it records the
// killed run in the history as interrupted and runs the command once more, once the monitor's
// delay has passed, and no run follows that one by itself. A clean stop leaves nothing to run.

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
#include "corvans/tests/task_fixture.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_path.h"
#include "libbase/drx_sync.h"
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
  // A clean stop records its runs and leaves no mark to start anything at the next start.
  manager.DeleteAllTasks();
  EXPECT_FALSE(DRX_IsFileExists(marks_.c_str()));
}

}  // namespace
