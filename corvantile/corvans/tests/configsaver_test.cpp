// The saver of the user configuration: changes that come faster than its interval are one
// save, a stop saves what the interval held back, a failing save is reported once and tried
// again; and the same through the task manager with real runs. Saves are counted where the
// record file is written (the fault seam's hit counter, armed to let every save through).
#include <gtest/gtest.h>

#include <chrono>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvans/tasks/configsaver.h"
#include "corvans/tests/task_fixture.h"
#include "libbase/drx_faults.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"

namespace {

using Clock = std::chrono::steady_clock;

// A saver interval that never passes within a test: after its first save the saver writes
// nothing more until it is stopped.
constexpr u32 kNever = 3600 * 1000;

// Counts the record files written while it lives (every save goes through).
class SaveCounter {
 public:
  SaveCounter() { DRX_ArmFault(DRX_FaultPoint::kSaveRecord, 0, 0, 0xFFFFFFFFu); }
  ~SaveCounter() { DRX_DisarmFaults(); }
  SaveCounter(const SaveCounter&) = delete;
  SaveCounter& operator=(const SaveCounter&) = delete;
  u32 Count() const { return DRX_GetFaultHits(DRX_FaultPoint::kSaveRecord); }
};

class ConfigSaverTest : public DRX_TaskFixture {
 protected:
  void SetUp() override {
    DRX_TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    manager_.reset();  // these cases drive a saver of their own
    u32 error = 0;
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(user_->SaveConfig(&error)) << error;
  }
  void TearDown() override {
    DRX_DisarmFaults();
    DRX_TaskFixture::TearDown();
  }

  // One change of the configuration, as the task manager makes them, then the saver told.
  void Change(DRX_ConfigSaver* saver, u32 value) {
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      user_->SetMaxActiveTasks(value);
    }
    saver->Changed();
  }
  // MaxActiveTasks as the file holds it.
  u32 SavedValue() {
    DRX_SyncConfigUser saved(&config_, nullptr);
    EXPECT_TRUE(saved.Init(&config_, nullptr));
    EXPECT_TRUE(saved.LoadConfig(&config_));
    return saved.GetMaxActiveTasks();
  }
  bool WaitSaved() {
    return WaitFor([&] { return !user_->HasUnsavedChanges(); });
  }
};

TEST_F(ConfigSaverTest, ChangesFasterThanTheIntervalAreOneSaveAfterThePromptOne) {
  DRX_ConfigSaver saver(user_.get());
  ASSERT_TRUE(saver.Start());
  SaveCounter counter;
  // 200 changes spread over about a second, as task ends come: a saver that wrote each one
  // would keep up with them.
  const auto begin = Clock::now();
  for (u32 i = 1; i <= 200; ++i) {
    Change(&saver, i);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
  ASSERT_TRUE(WaitSaved()) << "the saver did not write the changes";
  EXPECT_EQ(SavedValue(), 200u);
  // The first change after a quiet spell is saved at once, the rest once the interval has
  // passed: two saves, one more for each interval the changes took on a slow machine.
  const u32 bound = 2 + static_cast<u32>(spent / DRX_CONFIG_SAVE_INTERVAL_MS);
  EXPECT_GE(counter.Count(), 1u);
  EXPECT_LE(counter.Count(), bound) << "200 changes in " << spent << " ms";
  EXPECT_EQ(saver.GetSaveCount(), counter.Count());
}

TEST_F(ConfigSaverTest, StopSavesWhatTheIntervalHeldBackAndASaveAtOnceClearsIt) {
  DRX_ConfigSaver saver(user_.get(), kNever);
  ASSERT_TRUE(saver.Start());
  Change(&saver, 7);
  ASSERT_TRUE(WaitSaved());
  ASSERT_EQ(SavedValue(), 7u);
  Change(&saver, 8);  // within the interval: held back
  EXPECT_TRUE(user_->HasUnsavedChanges());
  EXPECT_EQ(SavedValue(), 7u);
  ASSERT_TRUE(saver.Stop());
  EXPECT_FALSE(user_->HasUnsavedChanges());
  EXPECT_EQ(SavedValue(), 8u);
  EXPECT_EQ(saver.GetSaveCount(), 2u);

  // A save made elsewhere (an edit of the command service) writes the held-back change: the
  // saver's stop has nothing left to write.
  ASSERT_TRUE(saver.Start());
  Change(&saver, 10);  // the stop's save began the interval: held back
  {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    u32 error = 0;
    ASSERT_TRUE(user_->SaveConfig(&error));
  }
  EXPECT_FALSE(user_->HasUnsavedChanges());
  SaveCounter counter;
  ASSERT_TRUE(saver.Stop());
  EXPECT_EQ(counter.Count(), 0u);
  EXPECT_EQ(SavedValue(), 10u);
}

TEST_F(ConfigSaverTest, AFailingSaveIsReportedOnceAndRetriedUntilItSucceeds) {
  DRX_ConfigSaver saver(user_.get(), 20);
  ASSERT_TRUE(saver.Start());
  DRX_ReportCapture reports;
  DRX_ArmFault(DRX_FaultPoint::kSaveRecord, EIO, 0, 5);  // the first five saves fail
  Change(&saver, 3);
  ASSERT_TRUE(WaitSaved()) << "the failed save was not tried again";
  EXPECT_EQ(saver.GetFailedSaves(), 5u);
  EXPECT_EQ(saver.GetSaveCount(), 1u);
  EXPECT_EQ(SavedValue(), 3u);
  u32 failures = 0, recoveries = 0;
  for (const auto& [level, text] : reports.Records()) {
    if (text.find("Cannot save user configuration") != std::string::npos) {
      ++failures;
      EXPECT_EQ(level, DRX_LEVEL_ERROR) << text;
    }
    if (text.find("saved again") != std::string::npos) ++recoveries;
  }
  EXPECT_EQ(failures, 1u) << "one report per failure spell, not per attempt";
  EXPECT_EQ(recoveries, 1u);

  // A second spell is reported again.
  DRX_ArmFault(DRX_FaultPoint::kSaveRecord, EIO, 0, 1);
  Change(&saver, 4);
  ASSERT_TRUE(WaitSaved());
  u32 second = 0;
  for (const std::string& text : reports.Texts()) second += text.find("Cannot save user configuration") != std::string::npos;
  EXPECT_EQ(second, 2u);
  EXPECT_EQ(SavedValue(), 4u);
}

// The same through the task manager: real runs end, the saver writes their histories.
class TaskManagerSavesTest : public DRX_TaskFixture {
 protected:
  void Restart(u32 intervalMs) {
    manager_ = std::make_unique<DRX_SyncTaskManager>(&config_, user_.get(), nullptr, &host_, intervalMs);
    ASSERT_TRUE(manager_->Start());
  }
  // The runs of the command that the configuration file holds.
  u32 SavedRuns(u32 id) {
    DRX_SyncConfigUser saved(&config_, nullptr);
    EXPECT_TRUE(saved.Init(&config_, nullptr));
    EXPECT_TRUE(saved.LoadConfig(&config_));
    DRX_SyncHistoryCmd* history = saved.GetSyncHistory()->GetCommandHistory(id);
    return history != nullptr ? history->GetSyncCount() : 0;
  }
};

TEST_F(TaskManagerSavesTest, ManyTaskEndsAreFewSavesAndTheFileHoldsEveryRun) {
  Restart(DRX_CONFIG_SAVE_INTERVAL_MS);
  MakeFile("a.txt");
  constexpr u32 kCommands = 16;
  std::vector<u32> ids;
  for (u32 i = 0; i < kCommands; ++i) {
    ids.push_back(Add("C" + std::to_string(i), nullptr, 1, tree_.Dir("dst" + std::to_string(i))));
  }
  SetMaxActiveTasks(kCommands);
  const u32 before = manager_->GetConfigSaver()->GetSaveCount();
  const auto begin = Clock::now();
  std::vector<int> results;
  ASSERT_TRUE(manager_->StartTasks(ids, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW, DRX_TASK_START_ALL_BUDGET, &results));
  for (u32 id : ids) ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED)) << id;
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
  ASSERT_TRUE(WaitFor([&] { return !user_->HasUnsavedChanges(); })) << "the saver did not write the runs";
  const u32 saves = manager_->GetConfigSaver()->GetSaveCount() - before;
  EXPECT_LE(saves, 2 + static_cast<u32>(spent / DRX_CONFIG_SAVE_INTERVAL_MS))
      << kCommands << " task ends in " << spent << " ms";
  EXPECT_LT(saves, kCommands);
  for (u32 id : ids) EXPECT_EQ(SavedRuns(id), 1u) << id;
}

TEST_F(TaskManagerSavesTest, StopSavesWhatTheLastTaskEndChanged) {
  Restart(kNever);
  MakeFile("a.txt");
  const u32 id = Add("Copy");
  ASSERT_TRUE(Start(id));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
  ASSERT_TRUE(WaitFor([&] { return !user_->HasUnsavedChanges(); }));  // the prompt save
  ASSERT_EQ(SavedRuns(id), 1u);
  MakeFile("b.txt");
  ASSERT_TRUE(Start(id));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
  ASSERT_TRUE(user_->HasUnsavedChanges()) << "the interval holds the second end back";
  EXPECT_EQ(SavedRuns(id), 1u);
  ASSERT_TRUE(manager_->DeleteAllTasks());
  EXPECT_FALSE(user_->HasUnsavedChanges());
  EXPECT_EQ(SavedRuns(id), 2u);
}

}  // namespace
