// Many request threads at once against the task manager while tasks run: starts, stops,
// pauses and status reads for a few seconds. Nothing crashes, and every posted command is
// answered (none is lost). Run under ThreadSanitizer too (Makefile CORVANS_TSAN_FILTER).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "corvans/tests/task_fixture.h"

namespace {

class TaskThreadsTest : public DRX_TaskFixture {};

TEST_F(TaskThreadsTest, ConcurrentRequestsAreAllAnswered) {
  MakeFile("a.txt");
  std::vector<u32> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddLong("Long" + std::to_string(i)));
  ids.push_back(Add("Short"));
  ASSERT_TRUE(manager_->Start());

  std::atomic<bool> stop{false};
  std::atomic<u32> posted{0};
  std::atomic<u32> unanswered{0};
  const u32 codes[] = {DRX_TASK_CMD_START, DRX_TASK_CMD_STOP, DRX_TASK_CMD_PAUSE, DRX_TASK_CMD_RESUME,
                       DRX_TASK_CMD_GET_PROGRESS, DRX_TASK_CMD_GET_ERRORS};
  std::vector<std::thread> threads;
  for (u32 t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (u32 n = t; !stop.load(); ++n) {
        DRX_SyncTaskRequest block = manager_->GetTaskData(t + 1);
        block->argument = DRX_PROCESS_STREAM_SYNC;
        block->start_mode = n % 2;
        const u32 code = codes[n % std::size(codes)];
        if (!manager_->SendCommand(code, ids[n % ids.size()], block, DRX_INVALID_ID)) continue;  // queue full
        posted.fetch_add(1);
        block->Wait(DRX_TASK_WAIT_LONG);
        if (block->GetResult() == -1) unanswered.fetch_add(1);
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop.load()) {
      for (const auto& task : manager_->GetTaskList()) manager_->GetTaskState(task.command_id);
      manager_->GetTotalSyncErrors();
      manager_->ReadTask(ids[0], [](DRX_SyncTask* task) { task->GetEngine()->GetSyncFiles(); });
      std::this_thread::yield();
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop.store(true);
  for (std::thread& thread : threads) thread.join();

  EXPECT_GT(posted.load(), 20u);
  EXPECT_EQ(unanswered.load(), 0u);
  EXPECT_EQ(manager_->GetHandledCommands(), posted.load());
  // Pending tasks start as places free up: stop until none runs or waits.
  EXPECT_TRUE(WaitFor([&] {
    for (u32 id : ids) manager_->Execute(DRX_TASK_CMD_STOP, id, manager_->GetTaskData(0), DRX_TASK_WAIT_LONG);
    return manager_->GetRunningCount() == 0 && manager_->GetPendingCount() == 0;
  }));
}

}  // namespace
