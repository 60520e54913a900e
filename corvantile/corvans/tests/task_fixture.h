// Test fixture of the server's task manager: the engine fixture's temporary tree and
// configurations, a report index, a fake controller that counts configuration copies, and a
// started task manager; helpers to add commands and post task commands.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "corvans/tasks/taskmanager.h"
#include "libcore/engine/tests/engine_fixture.h"
#include "libcore/reports/syncreport.h"

class DRX_FakeTaskHost : public DRX_TaskManagerHost {
 public:
  DRX_SyncReportIndex* GetReportIndex() override { return index; }
  int SyncConfiguration() override {
    syncs.fetch_add(1);
    return 1;
  }
  DRX_SyncReportIndex* index = nullptr;
  std::atomic<int> syncs{0};
};

class DRX_TaskFixture : public DRX_EnginePairFixture<> {
 protected:
  void SetUp() override {
    DRX_EnginePairFixture<>::SetUp();
    if (HasFatalFailure()) return;
    index_ = std::make_unique<DRX_SyncReportIndex>(&config_, user_.get());
    ASSERT_TRUE(index_->Load());
    host_.index = index_.get();
    manager_ = std::make_unique<DRX_SyncTaskManager>(&config_, user_.get(), nullptr, &host_);
  }
  void TearDown() override {
    manager_.reset();
    index_.reset();
    DRX_EnginePairFixture<>::TearDown();
  }

  // A file of `size` bytes below the source directory.
  void MakeFile(const std::string& name, size_t size = 100) {
    std::ofstream(src_ + "/" + name) << std::string(size, 'x');
  }

  // Adds a one-pair command (src -> dst unless another destination is given, mirror mode
  // unless said otherwise); its id.
  u32 Add(const std::string& name, const std::function<void(DRX_SyncCommand*)>& edit = nullptr, u32 mode = 1,
          const std::string& dest = "") {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    return AddCommand(name, mode, src_, dest.empty() ? dst_ : dest, edit)->GetId();
  }
  // A command whose run lasts until it is stopped: its pre-sync action sleeps. Each writes a
  // destination of its own, so that several run at once (a run holds the roots it writes).
  u32 AddLong(const std::string& name, const std::function<void(DRX_SyncCommand*)>& edit = nullptr) {
    return Add(
        name,
        [&edit](DRX_SyncCommand* command) {
          command->SetExecutePreSyncAction(1);
          command->SetPreSyncAction("sleep 60");
          if (edit) edit(command);
        },
        1, tree_.Dir("long_" + name));
  }

  // Posts a command and waits for it; the block is given to `fill` first.
  int Post(u32 code, u32 id, const std::function<void(DRX_SyncTaskData*)>& fill = nullptr,
           DRX_SyncTaskRequest* out = nullptr, u32 timeout = DRX_TASK_WAIT_LONG) {
    DRX_SyncTaskRequest block = manager_->GetTaskData(1);
    if (fill) fill(block.get());
    const int result = manager_->Execute(code, id, block, timeout);
    if (out != nullptr) *out = block;
    return result;
  }
  int Start(u32 id, u32 mode = DRX_PROCESS_STREAM_SYNC, u32 startMode = DRX_TASK_START_NOW) {
    return Post(DRX_TASK_CMD_START, id, [=](DRX_SyncTaskData* data) {
      data->argument = mode;
      data->start_mode = startMode;
    });
  }

  // Waits up to 60 s until `done` holds.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  bool WaitState(u32 id, u32 state) {
    return WaitFor([&] { return manager_->GetTaskState(id) == state; });
  }
  // Waits until the command's run completed or failed.
  bool WaitRunEnded(u32 id) {
    return WaitFor([&] {
      const u32 state = manager_->GetTaskState(id);
      return state == DRX_PROCESS_COMPLETED || state == DRX_PROCESS_FAILED;
    });
  }
  void SetMaxActiveTasks(u32 count) {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    user_->SetMaxActiveTasks(count);
  }
  // The runs the command's history holds.
  u32 HistoryRuns(u32 id) {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncHistoryCmd* history = user_->GetSyncHistory()->GetCommandHistory(id);
    return history != nullptr ? history->GetSyncCount() : 0;
  }

  std::unique_ptr<DRX_SyncReportIndex> index_;
  DRX_FakeTaskHost host_;
  std::unique_ptr<DRX_SyncTaskManager> manager_;
};
