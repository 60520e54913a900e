// Sync manager: whole runs on real temporary trees (preview scan, preview sync, streaming
// run) with their statuses, counters, results and logs; pause, continue, stop and cancel;
// the pair state of a two-way-with-state pair across canceled and stopped runs; the guards
// of a second preview sync and of two stops at once; free space, the copy buffers' limit,
// pre- and post-sync actions; the record hand-out members; the tasks and errors logs.

#include "libcore/engine/syncmanager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_system.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/state/pairstate.h"
#include "libcore/history/history.h"
#include "libcore/logs/tasklogs.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_secret.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;
using drx_test::TempTree;

constexpr u32 kMirror = 0;       // SYNC-DEST
constexpr u32 kTwoWayState = 8;  // SYNC-TWO-WAY-STATE
constexpr u32 kSlowPerfMode = 2;  // 50 ms per action on the manager's loop

bool WaitFor(const std::function<bool()>& done, int milliseconds = 30000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    names.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts the calls and can hold the first one until released.
class RecordingCtrl : public DRX_SyncActionsCtrl {
 public:
  int ExecuteActions(DRX_SyncManager* engine) override {
    (void)engine;
    if (calls_.fetch_add(1) == 0 && hold_) {
      entered_.set_value();
      release_.get_future().wait();
    }
    return 1;
  }
  void HoldFirstCall() { hold_ = true; }
  std::future<void> Entered() { return entered_.get_future(); }
  void Release() { release_.set_value(); }
  int Calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
  bool hold_ = false;
  std::promise<void> entered_;
  std::promise<void> release_;
};

class SyncManagerTest : public DRX_EnginePairFixture<> {
 protected:
  void TearDown() override {
    manager_.reset();
    DRX_EngineFixture<>::TearDown();
  }

  DRX_SyncManager* Manager() {
    if (!manager_) {
      manager_ = std::make_unique<DRX_SyncManager>(&config_, user_.get(), nullptr, &ctrl_);
      EXPECT_TRUE(manager_->IsValid());
    }
    return manager_.get();
  }
  // What the end of a run hands the tasks and errors logs.
  DRX_SyncRunSummary Summary() {
    DRX_SyncRunSummary run;
    EXPECT_TRUE(DRX_GetSyncRunSummary(Manager(), &run));
    return run;
  }

  // Init, start, wait for the thread's end, stop: the final status.
  u32 Run(DRX_SyncCommand* command, u32 processMode, u32 previewMode = 0) {
    DRX_SyncManager* manager = Manager();
    EXPECT_TRUE(DRX_RunToEnd(manager, command, processMode, previewMode));
    return manager->GetProcessStatus();
  }

  // The last-state (or new-state) file of the command's first pair.
  std::string StateFile(DRX_SyncCommand* command, int newState) {
    std::string dir = user_->GetStateDirectory();
    if (dir.empty()) {
      EXPECT_TRUE(KRL_GetStateDir(&dir));
    }
    DRX_SyncPair* pair = nullptr;
    EXPECT_TRUE(command->GetFirstPair(&pair));
    return DRX_SyncPairState::GetStateFileName(dir.c_str(), command->GetId(), pair->GetId(), newState);
  }

  std::string Result(const char* name) {
    std::string value;
    Manager()->GetResults()->GetField(name, &value);
    return value;
  }

  RecordingCtrl ctrl_;
  std::unique_ptr<DRX_SyncManager> manager_;
};

// ---- status without a run ----

TEST_F(SyncManagerTest, FreshManagerIsIdleAndNamesItsStatuses) {
  DRX_SyncManager* m = Manager();
  EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_IDLE);
  EXPECT_STREQ(m->GetStatusString(), "Idle");
  EXPECT_STREQ(m->GetCurrentFile(), "Idle");
  EXPECT_EQ(m->GetScanStatus(), DRX_INVALID_ID);
  EXPECT_EQ(m->GetProgress(), 0u);
  EXPECT_EQ(m->GetRepStatus(), 7u);
  char text[64];
  EXPECT_EQ(m->GetStatusValue(DRX_SYNC_STATUS_SYNC_DIRS, text, sizeof(text)), 0);
  EXPECT_STREQ(text, "NA");
  EXPECT_EQ(m->GetSupportedStatuses(), 0x337C6Fu);
  u32 items[10];
  EXPECT_EQ(m->GetDefaultStatusList(items, 10), 10u);
  EXPECT_EQ(items[0], DRX_SYNC_STATUS_CURRENT_FILE);
  EXPECT_EQ(items[9], DRX_SYNC_STATUS_ERRORS);
  EXPECT_EQ(m->GetDefaultStatusList(items, 9), 0u);  // too short a list is refused

  struct Row {
    u32 status;
    const char* name;
    u32 rep;
  };
  for (const Row& row : {Row{0, "Failed", 5}, Row{1, "Completed", 3}, Row{10, "Idle", 7}, Row{11, "Running", 4},
                         Row{17, "Canceled", 4}, Row{22, "Completed With Errors", 4}, Row{24, "Failed", 5},
                         Row{14, "INV", 5}}) {
    EXPECT_STREQ(DRX_GetProcessStatusName(row.status), row.name) << row.status;
    EXPECT_EQ(DRX_GetProcessRepStatus(row.status), row.rep) << row.status;
  }
  EXPECT_STREQ(DRX_GetProcessModeName(2), "Preview Sync");
  EXPECT_STREQ(DRX_GetProcessModeName(3), "INV");
}

TEST_F(SyncManagerTest, CounterAddersKeepErrorsAndResetTheConsecutiveCount) {
  DRX_SyncManager* m = Manager();
  m->AddErrorFiles();
  m->AddErrorFiles();
  EXPECT_EQ(m->GetConsErrors(), 2u);
  m->AddSyncFiles();
  EXPECT_EQ(m->GetConsErrors(), 0u);
  EXPECT_EQ(m->GetErrorFiles(), 2u);
  char text[64];
  ASSERT_TRUE(m->BuildProgressString(text, sizeof(text)));
  EXPECT_STREQ(text, "Synchronized: 1 File, 0 Bytes");
  m->DelSelectedFiles();  // stops at 0
  EXPECT_EQ(m->GetSelectedFiles(), 0u);
}

// ---- preparation ----

TEST_F(SyncManagerTest, InitRefusesACommandWithoutPairsOrAMissingSource) {
  DRX_ReportCapture reports;
  DRX_SyncCommand empty(user_.get());
  ASSERT_TRUE(empty.SetName("Empty"));
  EXPECT_FALSE(Manager()->Init(&empty, DRX_PROCESS_STREAM_SYNC, 0));
  EXPECT_EQ(Manager()->GetStatusText(), "Cannot Start Sync Operation");
  EXPECT_EQ(Manager()->GetProcessLog()->GetErrorCount(), 1u);
  EXPECT_TRUE(reports.Contains("Source and destination directories are not specified."));

  DRX_SyncCommand* missing = AddCommand("Missing", kMirror, tree_.Path("nowhere/src"), dst_);
  EXPECT_FALSE(Manager()->Init(missing, DRX_PROCESS_STREAM_SYNC, 0));
  EXPECT_TRUE(reports.Contains("Source directory does not exist - "));

  // A destination whose parent exists is fine: the run creates it.
  DRX_SyncCommand* fresh = AddCommand("Fresh", kMirror, src_, tree_.Path("new_dst"));
  EXPECT_TRUE(Manager()->Init(fresh, DRX_PROCESS_STREAM_SYNC, 0));
}

// Every start the engine refuses is a failed run at the time of the attempt: status 0 and
// "Cannot Start Sync Operation" (also where an earlier run left another text), the error
// actions (except for a preview scan, which sends none), and no history record.
TEST_F(SyncManagerTest, ARefusedStartIsAFailedRunAtTheTimeOfTheAttempt) {
  struct Case {
    const char* name;
    std::function<DRX_SyncCommand*()> command;
    u32 mode;
    int errorActions;
  };
  const Case cases[] = {
      {"no pairs",
       [this] { return AddCommand("Empty", kMirror, src_, dst_, [](DRX_SyncCommand* c) { c->ClearPairList(); }); },
       DRX_PROCESS_STREAM_SYNC, 1},
      {"the pair check", [this] { return AddCommand("Missing", kMirror, tree_.Path("nowhere/src"), dst_); },
       DRX_PROCESS_STREAM_SYNC, 1},
      {"the sync log folder",
       [this] {
         return AddCommand("Logged", kMirror, src_, dst_, [this](DRX_SyncCommand* c) {
           c->SetSaveSyncLog(1);
           EXPECT_TRUE(c->SetSyncLogDirectory(tree_.Path("no/such/dir").c_str()));
         });
       },
       DRX_PROCESS_STREAM_SYNC, 1},
      {"a preview scan", [this] { return AddCommand("Preview", kMirror, tree_.Path("nowhere/src"), dst_); },
       DRX_PROCESS_PREVIEW_SCAN, 0},
  };
  DRX_SyncManager* m = Manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DRX_SyncCommand* command = c.command();
    m->SetStatusString("Operation Successfully Completed");
    const int calls = ctrl_.Calls();
    const u64 before = DRX_GetAbsTime();
    EXPECT_FALSE(m->Init(command, c.mode, 0));
    const u64 after = DRX_GetAbsTime();
    EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_FAILED);
    EXPECT_EQ(m->GetStatusText(), "Cannot Start Sync Operation");
    EXPECT_EQ(m->IsStartRefused(), 1);
    EXPECT_GE(m->GetStartTime(), before);
    EXPECT_LE(m->GetStartTime(), after);
    EXPECT_EQ(m->GetStopTime(), m->GetStartTime());
    EXPECT_EQ(ctrl_.Calls() - calls, c.errorActions);
    EXPECT_EQ(user_->GetSyncHistory()->Update(m), 1);
    EXPECT_EQ(user_->GetSyncHistory()->GetCommandHistory(command->GetId()), nullptr);
  }
  // The next start that is not refused is a run again.
  EXPECT_TRUE(m->Init(AddCommand("Fine", kMirror, src_, dst_), DRX_PROCESS_STREAM_SYNC, 0));
  EXPECT_EQ(m->IsStartRefused(), 0);
  EXPECT_EQ(m->GetStartTime(), 0u);
}

// ---- streaming run ----

TEST_F(SyncManagerTest, StreamingMirrorRunSynchronizesTheTreeAndPublishesItsResults) {
  tree_.File("src/a.txt", "alpha");
  tree_.File("src/sub/b.txt", "bravo!");
  tree_.File("dst/stale.txt", "old");
  tree_.Dir("dst/stale_dir");
  const std::string logs = tree_.Dir("tasklogs");
  const std::string actionLogs = tree_.Dir("actionlogs");
  DRX_SyncCommand* command = AddCommand("Mirror", kMirror, src_, dst_, [&](DRX_SyncCommand* c) {
    c->SetSaveSyncLog(1);
    EXPECT_TRUE(c->SetSyncLogDirectory(actionLogs.c_str()));
    c->SetSaveTaskLog(1);
    EXPECT_TRUE(c->SetTaskLogDirectory(logs.c_str()));
    c->GetTaskLogOptions()->SetFormat(1);
    c->GetTaskLogOptions()->SetMode(0);
  });
  EXPECT_EQ(command->GetLastSync()->GetFieldCount(), 0u);

  EXPECT_EQ(Run(command, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_COMPLETED);
  DRX_SyncManager* m = Manager();
  EXPECT_EQ(m->GetStatusText(), "Operation Successfully Completed");
  EXPECT_STREQ(m->GetCurrentFile(), "Completed");
  EXPECT_EQ(Listing(dst_), Listing(src_));
  EXPECT_EQ(ReadAll(dst_ + "/sub/b.txt"), "bravo!");
  EXPECT_EQ(m->GetTotalFiles(), 3u);  // every file the scan saw, on both sides
  EXPECT_EQ(m->GetTotalSpace(), 14u);
  EXPECT_EQ(m->GetSyncFiles(), 3u);  // two copies and one deletion
  EXPECT_GE(m->GetSyncDirs(), 2u);   // "sub" created, "stale_dir" deleted
  EXPECT_EQ(m->GetProgress(), 0u);   // a streaming run reports no progress
  EXPECT_GE(m->GetProcessTime(), 1u);
  EXPECT_EQ(Result("Source"), src_);
  EXPECT_EQ(Result("Sync Files"), "3");
  EXPECT_EQ(Result("Status"), "Operation Successfully Completed");
  EXPECT_FALSE(Result("Sync Time").empty());

  // The run left its tasks log and rebuilt the command's last-sync record.
  std::vector<std::string> files = Listing(logs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("corvantile_tasks_", 0), 0u);
  const std::string block = ReadAll(logs + "/" + files[0]);
  EXPECT_NE(block.find("Sync Command:   Mirror\n"), std::string::npos) << block;
  EXPECT_NE(block.find("Sync Status:    Completed\n"), std::string::npos) << block;
  EXPECT_NE(block.find("Sync Files:     3\n"), std::string::npos) << block;
  EXPECT_EQ(command->GetLastSync()->GetFieldCount(), 1u);
  EXPECT_EQ(user_->GetTotalTasks(), 1u);
  // The sync actions log has a line per action.
  std::vector<std::string> actionFiles = Listing(actionLogs);
  ASSERT_EQ(actionFiles.size(), 1u);
  EXPECT_NE(ReadAll(actionLogs + "/" + actionFiles[0]).find("stale.txt"), std::string::npos);

  // The histories take the run through the engine.
  ASSERT_TRUE(user_->GetSyncHistory()->Update(m));
  DRX_SyncRunSummary run;
  ASSERT_TRUE(DRX_GetSyncRunSummary(m, &run));
  EXPECT_EQ(run.CommandName, "Mirror");
  EXPECT_EQ(run.SyncFiles, 3u);
  ASSERT_EQ(run.SyncPairs.size(), 1u);
  EXPECT_EQ(run.SyncPairs[0].second, dst_);
  ASSERT_TRUE(command->UpdateLastSyncData(m));
  EXPECT_EQ(command->GetSyncFiles(), 3u);
}

// What the runs of a command leave in the stored user configuration (its history, last-run
// data and space trend) stops growing once its history is full: later runs change values,
// never the number of records and fields (the space trend kept 30 values, 20 runs past a
// full history).
TEST_F(SyncManagerTest, TheStoredConfigurationStopsGrowingOnceTheHistoryIsFull) {
  tree_.File("src/a.txt", "alpha");
  DRX_SyncCommand* command = AddCommand("Bounded", kMirror, src_, dst_);
  // The number of fields and records below each record of the stored user configuration, by
  // its path of names (so that a failure names what grew).
  using Counts = std::map<std::string, size_t>;
  std::function<size_t(DRX_ConfigObj*, const std::string&, Counts*)> count = [&](DRX_ConfigObj* record,
                                                                                  const std::string& path,
                                                                                  Counts* counts) {
    size_t nodes = 1;
    for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
      nodes += field->IsRecord() ? count(static_cast<DRX_ConfigObj*>(field), path + "/" + (field->GetName() ? field->GetName() : ""), counts)
                                 : 1;
    }
    (*counts)[path] = nodes;
    return nodes;
  };
  auto stored = [&] {
    DRX_ConfigObj record("UserConfig");
    EXPECT_TRUE(user_->Serialize(&record));
    Counts counts;
    count(&record, "", &counts);
    return counts;
  };
  const u32 kept = command->GetHistoryTasks();
  Counts full;
  for (u32 run = 1; run <= kept + 25; ++run) {
    ASSERT_TRUE(RunToEnd(command));
    ASSERT_TRUE(user_->GetSyncHistory()->Update(run_.get()));
    ASSERT_TRUE(command->UpdateLastSyncData(run_.get()));
    if (run == kept) full = stored();
  }
  const Counts last = stored();
  // The input statistics keep the newest 1000 runs of all commands together (their own
  // bound, full after 5 runs of 200 commands): they are left out here.
  auto outside = [](const Counts& counts) { return counts.at("") - counts.at("/InputStats"); };
  std::string grown;
  for (const auto& [path, nodes] : last) {
    const auto before = full.find(path);
    if (before != full.end() && before->second != nodes) {
      grown += path + " " + std::to_string(before->second) + " -> " + std::to_string(nodes) + "\n";
    }
  }
  EXPECT_EQ(outside(last), outside(full)) << "what grew from run " << kept << " to run " << kept + 25 << ":\n"
                                          << grown;
}

TEST_F(SyncManagerTest, ErrorsEndTheRunCompletedWithErrorsAndReachTheErrorsLog) {
  tree_.File("src/a.txt", "alpha");
  const std::string logs = tree_.Dir("errlogs");
  DRX_SyncCommand* command = AddCommand("Errs", kMirror, src_, dst_, [&](DRX_SyncCommand* c) {
    c->SetSaveErrorLog(1);
    EXPECT_TRUE(c->SetErrorLogDirectory(logs.c_str()));
    c->GetErrorLogOptions()->SetFormat(2);
  });
  ASSERT_TRUE(user_->SetAdvancedOption("Send Verbose Error Notifications", 1));
  DRX_SyncManager* m = Manager();
  ASSERT_TRUE(m->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(m->StartProcess());
  ASSERT_TRUE(WaitFor([m] { return m->GetProcessStatus() != DRX_PROCESS_RUNNING; }));
  // An error of the run (as a worker would add it), before the run is ended.
  m->GetProcessLog()->AddError("/x/y", "%s", "Cannot Open File (Access Denied)");
  ASSERT_TRUE(m->StopProcess(0));
  EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS);
  EXPECT_EQ(m->GetStatusText(), "Operation Completed With Errors");
  EXPECT_EQ(ctrl_.Calls(), 1);  // verbose notifications: the controller is asked
  std::vector<std::string> files = Listing(logs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("corvantile_errors_", 0), 0u);
  EXPECT_EQ(fs::path(files[0]).extension(), ".csv");
  const std::string block = ReadAll(logs + "/" + files[0]);
  EXPECT_NE(block.find("Sync Command,Errs\n"), std::string::npos) << block;
  EXPECT_NE(block.find("/x/y"), std::string::npos) << block;
}

// ---- preview ----

TEST_F(SyncManagerTest, PreviewScanCollectsAndPreviewSyncExecutesTheSelectionOnce) {
  tree_.File("src/keep.txt", "1");
  tree_.File("src/skip.txt", "22");
  tree_.File("dst/extra.txt", "333");
  DRX_SyncCommand* command = AddCommand("Preview", kMirror, src_, dst_);

  EXPECT_EQ(Run(command, DRX_PROCESS_PREVIEW_SCAN), DRX_PROCESS_COMPLETED);
  DRX_SyncManager* m = Manager();
  EXPECT_EQ(Result("Scan Time").empty(), false);
  ASSERT_EQ(m->GetSyncActions()->GetActionCount(), 3u);
  EXPECT_EQ(m->GetSelectedFiles(), 3u);
  EXPECT_EQ(m->GetSelectedSpace(), 6u);
  EXPECT_EQ(m->GetSyncActions()->GetSelectedFiles(), 3u);  // copied into the list at the stop
  EXPECT_EQ(Listing(dst_), std::vector<std::string>{"extra.txt"});  // a preview changes nothing
  EXPECT_FALSE(fs::exists(tree_.Path("root/corvantile_tasks")));

  // The client deselects "skip.txt".
  for (tagDRX_SYNC_ACTION* a = m->GetActionList()->first; a != nullptr; a = a->next) {
    if (a->name != nullptr && std::string(a->name) == "skip.txt") a->selected = 0;
  }
  EXPECT_EQ(Run(command, DRX_PROCESS_PREVIEW_SYNC), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(Listing(dst_), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(m->GetProgress(), 100u);
  EXPECT_TRUE(m->IsProgressReported());

  // The list was executed: a second preview sync on it is refused.
  DRX_ReportCapture reports;
  EXPECT_FALSE(m->Init(command, DRX_PROCESS_PREVIEW_SYNC, 0));
  EXPECT_EQ(m->GetStatusText(), "Cannot Start Sync Operation");
  // So is a preview sync after a streaming run.
  EXPECT_EQ(Run(command, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_COMPLETED);
  EXPECT_FALSE(m->Init(command, DRX_PROCESS_PREVIEW_SYNC, 0));
}

TEST_F(SyncManagerTest, PairStatesOfPreviewsCommitOnlyWhenTheTreesAreInSync) {
  tree_.File("src/a.txt", "a");
  DRX_SyncCommand* command = AddCommand("Count", kTwoWayState, src_, dst_);
  DRX_SyncManager* m = Manager();
  EXPECT_EQ(Run(command, DRX_PROCESS_PREVIEW_SCAN, 1), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(m->GetSyncActions()->GetActionCount(), 0u);
  EXPECT_EQ(m->GetSyncFiles(), 1u);
  EXPECT_EQ(m->GetTotalActions(), 32u);
  // A counting preview executes nothing; its state must not become the last state.
  const std::string last = StateFile(command, 0);
  EXPECT_FALSE(fs::exists(last));
  EXPECT_FALSE(m->Init(command, DRX_PROCESS_PREVIEW_SYNC, 0));  // no list to execute

  // A preview that keeps its list leaves the state open for the preview sync, which
  // commits it.
  EXPECT_EQ(Run(command, DRX_PROCESS_PREVIEW_SCAN), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(m->GetSyncActions()->GetActionCount(), 1u);
  EXPECT_FALSE(fs::exists(last));
  EXPECT_EQ(m->GetSyncStateCount(), 1u);
  EXPECT_EQ(Run(command, DRX_PROCESS_PREVIEW_SYNC), DRX_PROCESS_COMPLETED);
  EXPECT_TRUE(fs::exists(dst_ + "/a.txt"));
  ASSERT_TRUE(fs::exists(last));
  // The trees are in sync now: a preview finds nothing and commits at once.
  fs::remove(last);
  EXPECT_EQ(Run(command, DRX_PROCESS_PREVIEW_SCAN), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(m->GetSyncActions()->GetActionCount(), 0u);
  EXPECT_TRUE(fs::exists(last));
  // An empty list may still be "executed" once.
  EXPECT_EQ(Run(command, DRX_PROCESS_PREVIEW_SYNC), DRX_PROCESS_COMPLETED);
}

// ---- pause, stop, cancel ----

TEST_F(SyncManagerTest, PauseHoldsTheRunAtStatusElevenAndContinueFinishesIt) {
  for (int i = 0; i < 30; ++i) tree_.File("src/f" + std::to_string(100 + i), "x");
  DRX_SyncCommand* command = AddCommand("Slow", kMirror, src_, dst_, [](DRX_SyncCommand* c) { c->SetPerfMode(kSlowPerfMode); });
  DRX_SyncManager* m = Manager();
  ASSERT_TRUE(m->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(m->StartProcess());
  ASSERT_TRUE(WaitFor([m] { return m->GetSyncFiles() >= 2; }));
  ASSERT_TRUE(m->Pause());
  EXPECT_EQ(m->GetStatusText(), "Operation Paused, Press 'Continue' To Resume ...");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const u32 held = m->GetSyncFiles();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LE(m->GetSyncFiles(), held + 1);  // at most a copy already under way
  EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_RUNNING);
  ASSERT_TRUE(m->Continue());
  EXPECT_EQ(m->GetStatusText(), "Operation In Progress, Please Wait ...");
  ASSERT_TRUE(WaitFor([m] { return m->GetProcessStatus() != DRX_PROCESS_RUNNING; }));
  ASSERT_TRUE(m->StopProcess(0));
  EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(Listing(dst_).size(), 30u);
}

// A two-way-with-state pair synchronized once, then a run that is ended from outside: its
// state is discarded, the last state stays as it was, no post-sync action or directory
// times, no last-sync update; the next complete run deletes nothing.
class InterruptedRunTest : public SyncManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InterruptedRunTest, AnInterruptedStatefulRunCommitsNothingAndTheNextRunDeletesNothing) {
  const bool cancelFlag = GetParam();
  tree_.File("src/base.txt", "b");
  const std::string marker = tree_.Path("post_action_ran");
  const std::string actionLogs = tree_.Dir("actionlogs");
  DRX_SyncCommand* command = AddCommand("State", kTwoWayState, src_, dst_, [&](DRX_SyncCommand* c) {
    c->SetSaveSyncLog(1);
    EXPECT_TRUE(c->SetSyncLogDirectory(actionLogs.c_str()));
    c->SetExecutePostSyncAction(1);
    EXPECT_TRUE(c->SetPostSyncAction(("touch '" + marker + "'").c_str()));
  });
  ASSERT_EQ(Run(command, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_COMPLETED);
  ASSERT_TRUE(fs::exists(marker));
  fs::remove(marker);
  const std::string last = StateFile(command, 0);
  const std::string fresh = StateFile(command, 1);
  ASSERT_TRUE(fs::exists(last));
  const std::string lastBytes = ReadAll(last);
  std::string lastSync;
  ASSERT_TRUE(command->GetLastSync()->Encode(&lastSync));

  // New files on both sides, and a slow run that is ended midway.
  for (int i = 0; i < 40; ++i) tree_.File("src/new" + std::to_string(100 + i), "n");
  tree_.File("dst/theirs.txt", "t");
  command->SetPerfMode(kSlowPerfMode);
  command->SetCopyMetaData(command->GetCopyMetaData() | 0x100);  // directory times
  DRX_SyncManager* m = Manager();
  ASSERT_TRUE(m->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(m->StartProcess());
  ASSERT_TRUE(WaitFor([m] { return m->GetSyncFiles() >= 3; }));
  if (cancelFlag) m->SetCanceled(1);
  ASSERT_TRUE(m->StopProcess(cancelFlag ? 1 : 0));
  EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_CANCELED);
  EXPECT_EQ(m->GetStatusText(), "Operation Canceled");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(ReadAll(last), lastBytes);
  std::string lastSyncAfter;
  ASSERT_TRUE(command->GetLastSync()->Encode(&lastSyncAfter));
  EXPECT_EQ(lastSyncAfter, lastSync);
  EXPECT_EQ(m->GetSyncStateCount(), 0u);

  // The next run finishes by itself and loses nothing on either side.
  command->SetPerfMode(0);
  EXPECT_EQ(Run(command, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_COMPLETED);
  EXPECT_TRUE(fs::exists(src_ + "/base.txt"));
  EXPECT_TRUE(fs::exists(src_ + "/theirs.txt"));
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(fs::exists(src_ + "/new" + std::to_string(100 + i))) << i;
  EXPECT_EQ(Listing(dst_), Listing(src_));
  EXPECT_TRUE(fs::exists(marker));
}

INSTANTIATE_TEST_SUITE_P(CancelOrStop, InterruptedRunTest, ::testing::Bool());

TEST_F(SyncManagerTest, TwoStopCallersAtOnceGetOneStop) {
  tree_.File("src/a.txt", "a");
  DRX_SyncCommand* command = AddCommand("Twice", kMirror, src_, dst_);
  ASSERT_TRUE(user_->SetAdvancedOption("Send Verbose Error Notifications", 1));
  ctrl_.HoldFirstCall();
  std::future<void> entered = ctrl_.Entered();
  DRX_SyncManager* m = Manager();
  ASSERT_TRUE(m->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(m->StartProcess());
  ASSERT_TRUE(WaitFor([m] { return m->GetProcessStatus() != DRX_PROCESS_RUNNING; }));
  m->GetProcessLog()->AddError("NA", "%s", "an error, so that the stop asks the controller");

  // The first stop is held inside the controller while the second one comes.
  auto first = std::async(std::launch::async, [m] { return m->StopProcess(0); });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  DRX_ReportCapture reports;
  EXPECT_EQ(m->StopProcess(0), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncManager::StopProcess: stop operation is in progress"));
  ctrl_.Release();
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS);
}

// ---- free space, pre- and post-sync actions ----

TEST_F(SyncManagerTest, FreeSpaceBelowTheLimitAbortsARunButNeverAPreview) {
  tree_.File("src/a.txt", "a");
  DRX_SyncCommand* command = AddCommand("Full", kMirror, src_, dst_);
  user_->SetCheckDiskSpace(1);
  user_->SetMinDiskSpace(101);  // no volume has that much free
  EXPECT_EQ(Run(command, DRX_PROCESS_PREVIEW_SCAN), DRX_PROCESS_COMPLETED);
  EXPECT_GT(Manager()->GetFreeDiskSpace(), 0u);

  EXPECT_EQ(Run(command, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_ABORTED);
  EXPECT_EQ(Manager()->GetAbortStatusCode(), static_cast<u32>(DRX_ERR_FATAL));
  EXPECT_EQ(Manager()->GetStatusText(), DRX_GetErrorText(DRX_ERR_FATAL) + ", Operation Aborted");
  EXPECT_TRUE(Manager()->IsOperationFailed());
  // An aborted run leaves the previous last-sync record.
  EXPECT_EQ(command->GetLastSync()->GetFieldCount(), 0u);
}

// However many streams and however large buffers a command stores, a run's copy buffers stay
// within the lesser of 1 GiB and a quarter of the machine's memory (faked here): above that
// each stream takes a smaller buffer, and the run says so once in its process log, as a
// warning that leaves it successful. The copies are the same.
TEST_F(SyncManagerTest, ARunsCopyBuffersStayWithinTheMachinesLimit) {
  struct MemoryGuard {
    ~MemoryGuard() { DRX_SetPhysicalMemoryForTests(0); }
  } guard;
  const std::string data(300000, 'a');
  tree_.File("src/a.txt", data);
  struct BufferCase {
    const char* name;
    u64 memory;
    u32 streams;
    u64 perStream;  // expected
    u32 warnings;
  };
  const BufferCase cases[] = {
      {"16 streams of 64 MiB on 128 MiB", 128ull << 20, 16, 2u << 20, 1},
      {"2 streams of 64 MiB on 16 GiB", 16ull << 30, 2, 64u << 20, 0},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dst_);
    DRX_SyncCommand* command = AddCommand(c.name, kMirror, src_, dst_, [&](DRX_SyncCommand* command) {
      ASSERT_EQ(command->SetStreamCount(c.streams), 1);
      ASSERT_EQ(command->SetBufferSize(64u << 20), 1);
    });
    DRX_SetPhysicalMemoryForTests(c.memory);
    EXPECT_EQ(Run(command, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_COMPLETED) << Manager()->GetStatusText();
    EXPECT_EQ(Manager()->GetCopyBufferBytes(), c.streams * c.perStream);
    u32 warnings = 0;
    for (auto* item = Manager()->GetProcessLog()->GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) {
      const std::string text = item->GetData()->GetDescription();
      EXPECT_EQ(text.rfind("Copy Buffers Reduced (16 streams ", 0), 0u) << text;
      EXPECT_TRUE(item->GetData()->IsWarning()) << text;
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(ReadAll(dst_ + "/a.txt"), data);
  }
}

TEST_F(SyncManagerTest, PreAndPostSyncActionsRunAroundTheSync) {
  tree_.File("src/a.txt", "a");
  const std::string order = tree_.Path("order.txt");
  DRX_SyncCommand* command = AddCommand("Actions", kMirror, src_, dst_, [&](DRX_SyncCommand* c) {
    c->SetExecutePreSyncAction(1);
    EXPECT_TRUE(c->SetPreSyncAction(("test ! -e '" + dst_ + "/a.txt' && echo pre >> '" + order + "'").c_str()));
    c->SetExecutePostSyncAction(1);
    EXPECT_TRUE(c->SetPostSyncAction(("test -e '" + dst_ + "/a.txt' && echo post >> '" + order + "'").c_str()));
  });
  EXPECT_EQ(Run(command, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(ReadAll(order), "pre\npost\n");

  // An empty pre-sync line fails the run before anything is scanned.
  DRX_SyncCommand* empty = AddCommand("NoPre", kMirror, src_, tree_.Path("dst2"),
                                      [](DRX_SyncCommand* c) { c->SetExecutePreSyncAction(1); });
  DRX_ReportCapture reports;
  EXPECT_EQ(Run(empty, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_FAILED);
  EXPECT_EQ(Manager()->GetStatusText(), "Operation Failed");
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Cannot execute pre-sync action command (ERR:0) - "));
  EXPECT_FALSE(fs::exists(tree_.Path("dst2/a.txt")));
}

TEST_F(SyncManagerTest, AStopEndsARunningPreSyncActionWithItsGroup) {
  const std::string pidFile = tree_.Path("bg.pid");
  DRX_SyncCommand* command = AddCommand("Sleepy", kMirror, src_, dst_, [&](DRX_SyncCommand* c) {
    c->SetExecutePreSyncAction(1);
    EXPECT_TRUE(c->SetPreSyncAction(("sleep 30 & echo $! > '" + pidFile + "'; wait").c_str()));
  });
  DRX_SyncManager* m = Manager();
  ASSERT_TRUE(m->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(m->StartProcess());
  const int background = drx_test::ReadPidFile(pidFile);
  ASSERT_GT(background, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(m->StopProcess(1));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(m->GetProcessStatus(), DRX_PROCESS_CANCELED);
  EXPECT_TRUE(drx_test::ProcessEnded(background));
}

TEST_F(SyncManagerTest, WhatTheActionsLeftRunningOutlivesACompletedRun) {
  tree_.File("src/a.txt", "a");
  const std::string pre = tree_.Path("pre.pid");
  const std::string post = tree_.Path("post.pid");
  DRX_SyncCommand* command = AddCommand("Leftovers", kMirror, src_, dst_, [&](DRX_SyncCommand* c) {
    c->SetExecutePreSyncAction(1);
    EXPECT_TRUE(c->SetPreSyncAction(("sleep 30 & echo $! > '" + pre + "'").c_str()));
    c->SetExecutePostSyncAction(1);
    EXPECT_TRUE(c->SetPostSyncAction(("sleep 30 & echo $! > '" + post + "'").c_str()));
  });
  EXPECT_EQ(Run(command, DRX_PROCESS_STREAM_SYNC), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(ReadAll(dst_ + "/a.txt"), "a");
  for (const std::string& file : {pre, post}) {
    const int pid = drx_test::ReadPidFile(file, 0);
    ASSERT_GT(pid, 0) << file;
    EXPECT_FALSE(drx_test::ProcessEnded(pid, 0)) << file;
    kill(pid, SIGKILL);
  }
}

// ---- records ----

TEST_F(SyncManagerTest, RecordHandOutFollowsTheProcessMode) {
  DRX_SyncCommand* command = AddCommand("Records", kMirror, src_, dst_);
  DRX_SyncManager* m = Manager();
  ASSERT_TRUE(m->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  tagDRX_SYNC_ACTION* action = nullptr;
  EXPECT_EQ(m->GetAction(&action, 0), 0);  // nothing in the output queue yet
  EXPECT_EQ(action, nullptr);
  ASSERT_TRUE(m->FillOutputQueue(2));
  ASSERT_TRUE(m->GetAction(&action, 0));
  EXPECT_EQ(action->type, DRX_SYNC_ACTION_INVALID);
  EXPECT_EQ(action->id, 0u);

  // A failed copy of a pair without state goes back to the output queue.
  action->type = DRX_SYNC_ACTION_COPY_TO_DST;
  EXPECT_TRUE(m->ReleaseAction(action, 0, 0.0, 0.0));
  EXPECT_EQ(action->type, DRX_SYNC_ACTION_INVALID);
  EXPECT_EQ(m->GetCompletedTasks(), 1u);
  EXPECT_EQ(m->GetOutputQueue()->GetCount(), 2u);

  DRX_ReportCapture reports;
  EXPECT_FALSE(m->FillOutputQueue(DRX_SYNC_QUEUE_CAPACITY));  // 2 + 64 do not fit
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncManager::FillOutputQueue: output queue overflow"));

  // In a preview sync no scanner runs: the caller's pointer stays.
  m->SetProcessMode(DRX_PROCESS_PREVIEW_SYNC);
  tagDRX_SYNC_ACTION* untouched = action;
  EXPECT_TRUE(m->GetAction(&untouched, 0));
  EXPECT_EQ(untouched, action);
}

TEST_F(SyncManagerTest, ProgressRecordListsPendingActionsOnlyWhenAsked) {
  DRX_SyncManager* m = Manager();
  DRX_ConfigObj plain("Progress");
  ASSERT_TRUE(m->GetSyncProgress(0, &plain));
  DRX_ConfigObj* pending = nullptr;
  EXPECT_FALSE(plain.GetField("PendingActions", &pending));
  DRX_ConfigObj withPending("Progress");
  ASSERT_TRUE(m->GetSyncProgress(1, &withPending));
  ASSERT_TRUE(withPending.GetField("PendingActions", &pending));
  EXPECT_EQ(pending->GetFieldCount(), 0u);

  DRX_ConfigObj debug("Debug");
  ASSERT_TRUE(m->GetDebugStatus(&debug));
  u32 queued = 99;
  ASSERT_TRUE(debug.GetField("Input Queue", &queued));
  EXPECT_EQ(queued, 0u);
}

// ---- tasks and errors logs ----

TEST_F(SyncManagerTest, UserConfigurationLogsGoIntoASubdirectoryPerCommandAndRotate) {
  const std::string logs = tree_.Dir("userlogs");
  user_->SetSaveTaskLog(1);
  ASSERT_TRUE(user_->SetTaskLogDirectory(logs.c_str()));
  user_->GetTaskLogOptions()->SetFormat(1);
  user_->GetTaskLogOptions()->SetMode(DRX_LOG_MODE_PER_RUN);
  user_->GetTaskLogOptions()->SetHistory(2);
  DRX_SyncCommand* command = AddCommand("Nightly Backup", kMirror, src_, dst_);
  ASSERT_TRUE(Manager()->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  DRX_SyncLogManager manager(&config_, user_.get());

  // Older files of the series and a file of another series in the sub-directory.
  const std::string sub = logs + "/Nightly Backup";
  fs::create_directories(sub);
  for (const char* name : {"corvantile_tasks_20200101_000000.txt", "corvantile_tasks_20200102_000000.txt"}) {
    tree_.File("userlogs/Nightly Backup/" + std::string(name), "old\n");
    drx_test::SetTimes(sub + "/" + name, 0, DRX_ABS_TIME_UNIX_EPOCH);
  }
  tree_.File("userlogs/Nightly Backup/corvantile_errors_20200101_000000.txt", "other\n");

  ASSERT_TRUE(manager.SaveTaskLog(Summary(), Manager()->GetSyncCommand()));
  std::vector<std::string> files = Listing(sub);
  EXPECT_EQ(files.size(), 3u);  // two of the tasks series (history 2) and the errors file
  EXPECT_TRUE(fs::exists(sub + "/corvantile_errors_20200101_000000.txt"));
  // No errors: nothing for the errors log even when it is on.
  user_->SetSaveErrorLog(1);
  ASSERT_TRUE(user_->SetErrorLogDirectory(tree_.Path("nonexistent").c_str()));
  EXPECT_TRUE(manager.SaveErrorLog(Summary(), Manager()->GetProcessLog(), Manager()->GetSyncCommand()));

  // The command's own log wins over the user configuration's, and must exist.
  DRX_SyncCommand* own = AddCommand("Own", kMirror, src_, dst_, [&](DRX_SyncCommand* c) {
    c->SetSaveTaskLog(1);
    EXPECT_TRUE(c->SetTaskLogDirectory(tree_.Path("missing").c_str()));
  });
  ASSERT_TRUE(Manager()->Init(own, DRX_PROCESS_STREAM_SYNC, 0));
  DRX_ReportCapture reports;
  EXPECT_FALSE(manager.SaveTaskLog(Summary(), Manager()->GetSyncCommand()));
  EXPECT_TRUE(reports.Contains("The specified tasks log directory does not exist - "));
  EXPECT_FALSE(fs::exists(logs + "/Own"));
}

TEST_F(SyncManagerTest, LogLinesEscapeOutsideText) {
  const std::string logs = tree_.Dir("csvlogs");
  DRX_SyncCommand* command = AddCommand("a,b \"c\"", kMirror, src_, dst_, [&](DRX_SyncCommand* c) {
    c->SetSaveTaskLog(1);
    EXPECT_TRUE(c->SetTaskLogDirectory(logs.c_str()));
    c->GetTaskLogOptions()->SetFormat(2);
  });
  ASSERT_TRUE(Manager()->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  DRX_SyncLogManager manager(&config_, user_.get());
  ASSERT_TRUE(manager.SaveTaskLog(Summary(), Manager()->GetSyncCommand()));
  // Appending to the same file of the series (per-day mode) keeps the first block.
  ASSERT_TRUE(manager.SaveTaskLog(Summary(), Manager()->GetSyncCommand()));
  std::vector<std::string> files = Listing(logs);
  ASSERT_EQ(files.size(), 1u);
  const std::string text = ReadAll(logs + "/" + files[0]);
  EXPECT_NE(text.find("Sync Command,\"a,b \"\"c\"\"\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Sync Command", text.find("Sync Command") + 1), std::string::npos);
}

}  // namespace
