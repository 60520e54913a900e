// One run of a root at a time: the roots each mode writes are held from Init to the run's
// end; a second run of such a root is refused at its start and touches nothing (a preview
// scan runs beside it, the preview sync after it waits with its list); a root made by the
// run is held before anything is written into it; the roots are free again once a run
// ended, failed or was canceled.

#include "libcore/engine/rootlocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_dirlock.h"
#include "libbase/drx_errors.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/syncpair.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kMirror = 0;
constexpr u32 kSlowPerfMode = 2;  // 50 ms per action

// 1 when another holder keeps the directory, as a second run would find it.
bool Held(const std::string& dir) {
  DRX_DirLockSet probe;
  u32 error = 0;
  return !probe.Add(dir.c_str(), &error) && error == DRX_ERR_DIR_IN_USE;
}

// Counts the error actions (notifications) a refused start must not send.
class CountingCtrl : public DRX_SyncActionsCtrl {
 public:
  int ExecuteActions(DRX_SyncManager*) override {
    ++calls;
    return 1;
  }
  int calls = 0;
};

class SyncManagerRootLocks : public DRX_EnginePairFixture<> {
 protected:
  std::unique_ptr<DRX_SyncManager> NewManager() {
    auto manager = std::make_unique<DRX_SyncManager>(&config_, user_.get(), nullptr, &ctrl_);
    EXPECT_TRUE(manager->IsValid());
    return manager;
  }
  // A pre-sync action that holds the run until Open() (the run holds its roots meanwhile).
  std::function<void(DRX_SyncCommand*)> Gated() {
    return [this](DRX_SyncCommand* c) {
      c->SetExecutePreSyncAction(1);
      EXPECT_TRUE(c->SetPreSyncAction(("while [ ! -e '" + gate_ + "' ]; do sleep 0.02; done").c_str()));
    };
  }
  void Open() { tree_.File("gate"); }
  // Waits until the manager's thread has ended by itself.
  static bool WaitEnded(DRX_SyncManager* manager) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (manager->GetProcessStatus() == DRX_PROCESS_RUNNING) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  CountingCtrl ctrl_;
  const std::string gate_ = tree_.Path("gate");
};

// Which roots a run holds: the destinations always, the source in the two-way modes (also a
// second destination's), nothing in a preview scan.
TEST_F(SyncManagerRootLocks, EachModeHoldsTheRootsItWrites) {
  const std::string dst2 = tree_.Dir("dst2");
  struct Row {
    const char* name;
    u32 mode;
    u32 dest2Mode;  // 0: none, else the mode + 1
    u32 processMode;
    bool src, dst, second;
  };
  const Row rows[] = {
      {"mirror", kMirror, 0, DRX_PROCESS_STREAM_SYNC, false, true, false},
      {"update", 1, 0, DRX_PROCESS_STREAM_SYNC, false, true, false},
      {"accumulate", 2, 0, DRX_PROCESS_STREAM_SYNC, false, true, false},
      {"two-way", 3, 0, DRX_PROCESS_STREAM_SYNC, true, true, false},
      {"two-way accumulate", 4, 0, DRX_PROCESS_STREAM_SYNC, true, true, false},
      {"zip", 5, 0, DRX_PROCESS_STREAM_SYNC, false, true, false},
      {"two-way with state", 8, 0, DRX_PROCESS_STREAM_SYNC, true, true, false},
      {"mirror, mirrored second", kMirror, 1, DRX_PROCESS_STREAM_SYNC, false, true, true},
      {"mirror, two-way second", kMirror, 4, DRX_PROCESS_STREAM_SYNC, true, true, true},
      {"preview scan of a two-way", 3, 4, DRX_PROCESS_PREVIEW_SCAN, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DRX_SyncCommand* command = AddCommand(row.name, row.mode, src_, dst_, [&](DRX_SyncCommand* c) {
      DRX_SyncPair* pair = nullptr;
      ASSERT_TRUE(c->GetFirstPair(&pair));
      if (row.dest2Mode != 0) {
        ASSERT_TRUE(pair->SetDest2(dst2.c_str()));
        ASSERT_TRUE(pair->SetDest2Mode(row.dest2Mode));
      }
    });
    auto manager = NewManager();
    ASSERT_TRUE(manager->Init(command, row.processMode, 0));
    EXPECT_EQ(Held(src_), row.src);
    EXPECT_EQ(Held(dst_), row.dst);
    EXPECT_EQ(Held(dst2), row.second);
  }
}

TEST_F(SyncManagerRootLocks, ASecondRunOfARootIsRefusedAtItsStartAndTouchesNothing) {
  tree_.File("src/a.txt", "a");
  const std::string other = tree_.Dir("other");
  tree_.File("other/b.txt", "b");
  tree_.File("dst/only_here.txt", "a mirror of another source deletes me");
  const std::string link = tree_.Link("dst_link", dst_);
  DRX_SyncCommand* first = AddCommand("First", kMirror, src_, dst_, Gated());
  auto running = NewManager();
  ASSERT_TRUE(running->Init(first, DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(running->StartProcess());

  // The same command again, and commands sharing its destination by the same or another path.
  DRX_SyncCommand* byLink = AddCommand("ByLink", kMirror, other, link);
  DRX_SyncCommand* shared = AddCommand("Shared", 3, other, dst_);
  auto second = NewManager();
  for (DRX_SyncCommand* command : {first, byLink, shared}) {
    SCOPED_TRACE(command->GetName());
    DRX_ReportCapture reports;
    EXPECT_FALSE(second->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
    EXPECT_EQ(second->GetBusyRoot(), command == byLink ? link : dst_);
    EXPECT_EQ(second->GetProcessStatus(), DRX_PROCESS_IDLE);
    EXPECT_EQ(second->GetProcessLog()->GetErrorCount(), 0u);
    for (const DRX_ReportCapture::Record& r : reports.Records()) EXPECT_LT(r.first, DRX_LEVEL_INFO) << r.second;
  }
  EXPECT_EQ(ctrl_.calls, 0);
  // Nothing of a refused run is held: the shared source stays free.
  EXPECT_FALSE(Held(other));

  // A preview scan writes nothing and runs beside it; the preview sync of its list waits.
  ASSERT_TRUE(DRX_RunToEnd(second.get(), byLink, DRX_PROCESS_PREVIEW_SCAN));
  EXPECT_FALSE(second->Init(byLink, DRX_PROCESS_PREVIEW_SYNC, 0));
  EXPECT_EQ(second->GetBusyRoot(), link);
  EXPECT_EQ(DRX_TreeEntries(dst_), (std::vector<std::string>{"only_here.txt=a mirror of another source deletes me"}));

  Open();
  ASSERT_TRUE(WaitEnded(running.get()));
  ASSERT_TRUE(running->StopProcess(0));
  EXPECT_EQ(running->GetProcessStatus(), DRX_PROCESS_COMPLETED);
  // The list kept its right to run once.
  ASSERT_TRUE(DRX_RunToEnd(second.get(), byLink, DRX_PROCESS_PREVIEW_SYNC));
  EXPECT_EQ(second->GetProcessStatus(), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(DRX_TreeEntries(dst_), (std::vector<std::string>{"b.txt=b"}));
  EXPECT_TRUE(second->GetBusyRoot().empty());
}

// The roots are free as soon as the run's status is final (a pending start may follow at
// once), whether it completed, failed or was canceled.
TEST_F(SyncManagerRootLocks, TheRootsAreFreeOnceTheRunEndedFailedOrWasCanceled) {
  tree_.File("src/a.txt", "a");
  DRX_SyncCommand* completes = AddCommand("Completes", 3, src_, dst_);
  DRX_SyncCommand* fails = AddCommand("Fails", 3, src_, dst_, [](DRX_SyncCommand* c) { c->SetExecutePreSyncAction(1); });
  DRX_SyncCommand* canceled = AddCommand("Canceled", 3, src_, dst_, Gated());
  struct Row {
    DRX_SyncCommand* command;
    u32 status;
  };
  for (const Row& row : {Row{completes, DRX_PROCESS_COMPLETED}, Row{fails, DRX_PROCESS_FAILED},
                         Row{canceled, DRX_PROCESS_CANCELED}}) {
    SCOPED_TRACE(row.command->GetName());
    auto manager = NewManager();
    ASSERT_TRUE(manager->Init(row.command, DRX_PROCESS_STREAM_SYNC, 0));
    ASSERT_TRUE(manager->StartProcess());
    if (row.status == DRX_PROCESS_CANCELED) {
      EXPECT_TRUE(Held(src_) && Held(dst_));
      ASSERT_TRUE(manager->StopProcess(1));
    } else {
      ASSERT_TRUE(WaitEnded(manager.get()));
      EXPECT_FALSE(Held(src_) || Held(dst_)) << "held after the run's end";
      ASSERT_TRUE(manager->StopProcess(0));
    }
    EXPECT_EQ(manager->GetProcessStatus(), row.status);
    EXPECT_FALSE(Held(src_) || Held(dst_));
  }
}

// A destination the run makes is held as soon as it exists; when another run made it first
// and holds it, this run ends before it writes anything into it.
TEST_F(SyncManagerRootLocks, AMissingDestinationIsHeldOnceMadeBeforeAnythingIsWritten) {
  for (int i = 0; i < 6; ++i) tree_.File("src/f" + std::to_string(i) + ".txt", "data");
  const std::string made = tree_.Path("made");
  DRX_SyncCommand* command = AddCommand("Made", kMirror, src_, made, [](DRX_SyncCommand* c) { c->SetPerfMode(kSlowPerfMode); });
  auto manager = NewManager();
  ASSERT_TRUE(manager->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(manager->StartProcess());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(made + "/f0.txt") && manager->GetProcessStatus() == DRX_PROCESS_RUNNING &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(fs::exists(made + "/f0.txt"));
  EXPECT_TRUE(Held(made)) << "a file was written into the root before it was held";
  ASSERT_TRUE(WaitEnded(manager.get()));
  ASSERT_TRUE(manager->StopProcess(0));
  EXPECT_EQ(manager->GetProcessStatus(), DRX_PROCESS_COMPLETED);

  // Another run makes and holds the missing root between this run's start and its creation.
  const std::string raced = tree_.Path("raced");
  DRX_SyncCommand* late = AddCommand("Late", kMirror, src_, raced);
  ASSERT_TRUE(manager->Init(late, DRX_PROCESS_STREAM_SYNC, 0));
  fs::create_directory(raced);
  DRX_DirLockSet other;
  ASSERT_TRUE(other.Add(raced.c_str()));
  DRX_ReportCapture reports;
  ASSERT_TRUE(manager->StartProcess());
  ASSERT_TRUE(WaitEnded(manager.get()));
  ASSERT_TRUE(manager->StopProcess(0));
  EXPECT_EQ(manager->GetProcessStatus(), DRX_PROCESS_FAILED);
  EXPECT_TRUE(fs::is_empty(raced));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncManager::DoStreamProc: another run is writing " + raced));
  EXPECT_EQ(manager->GetProcessLog()->GetErrorCount(), 1u);
}

}  // namespace
