// One run of a root at a time: the roots each mode writes are held from Init to the run's
// end; a second run of such a root is refused at its start and touches nothing (a preview
// scan runs beside it, the preview sync after it waits with its list); a root made by the
// run is held before anything is written into it; a run of a root inside or above a running
// run's root is refused as well; the roots are free again once a run ended, failed or was
// canceled. Runs of root are kept apart by root's own lock files, and pass over the holds of
// another user that cannot be a run writing there.

#include "libcore/engine/rootlocks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libbase/drx_dirlock.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_sync.h"
#include "libbase/testing/lock_holder.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/syncpair.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace rootlocks_test {

namespace fs = std::filesystem;

constexpr u32 kMirror = 0;

// 1 when another holder keeps the directory, as a second run would find it.
bool IsHeld(const std::string& dir) {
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
  // A manager whose run's end sets `ended` (when given).
  std::unique_ptr<DRX_SyncManager> NewManager(DRX_Event* ended = nullptr) {
    auto manager = std::make_unique<DRX_SyncManager>(&config_, user_.get(), nullptr, &ctrl_);
    EXPECT_TRUE(manager->IsValid());
    if (ended != nullptr) manager->SetEndHook([ended] { ended->Set(); });
    return manager;
  }
  // A pre-sync action that lasts until the run is canceled (the run holds its roots meanwhile).
  static void HeldUntilCanceled(DRX_SyncCommand* c) {
    c->SetExecutePreSyncAction(1);
    EXPECT_TRUE(c->SetPreSyncAction("sleep 60"));
  }
  static bool WaitEnded(DRX_Event* ended) { return ended->Wait(60000) == DRX_WAIT_SIGNALED; }

  CountingCtrl ctrl_;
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
    EXPECT_EQ(IsHeld(src_), row.src);
    EXPECT_EQ(IsHeld(dst_), row.dst);
    EXPECT_EQ(IsHeld(dst2), row.second);
  }
}

TEST_F(SyncManagerRootLocks, ASecondRunOfARootIsRefusedAtItsStartAndTouchesNothing) {
  tree_.File("src/a.txt", "a");
  const std::string other = tree_.Dir("other");
  tree_.File("other/b.txt", "b");
  tree_.File("dst/only_here.txt", "a mirror of another source deletes me");
  const std::string link = tree_.Link("dst_link", dst_);
  DRX_SyncCommand* first = AddCommand("First", kMirror, src_, dst_, HeldUntilCanceled);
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
  EXPECT_FALSE(IsHeld(other));

  // A preview scan writes nothing and runs beside it; the preview sync of its list waits.
  ASSERT_TRUE(DRX_RunToEnd(second.get(), byLink, DRX_PROCESS_PREVIEW_SCAN));
  EXPECT_FALSE(second->Init(byLink, DRX_PROCESS_PREVIEW_SYNC, 0));
  EXPECT_EQ(second->GetBusyRoot(), link);
  EXPECT_EQ(DRX_TreeEntries(dst_), (std::vector<std::string>{"only_here.txt=a mirror of another source deletes me"}));

  ASSERT_TRUE(running->StopProcess(1));
  EXPECT_EQ(running->GetProcessStatus(), DRX_PROCESS_CANCELED);

  // The first run is canceled before it wrote anything: the list still matches the tree and
  // kept its right to run once.
  ASSERT_TRUE(DRX_RunToEnd(second.get(), byLink, DRX_PROCESS_PREVIEW_SYNC));
  EXPECT_EQ(second->GetProcessStatus(), DRX_PROCESS_COMPLETED);
  EXPECT_EQ(DRX_TreeEntries(dst_), (std::vector<std::string>{"b.txt=b"}));
  EXPECT_TRUE(second->GetBusyRoot().empty());
}

// Nested roots are kept apart too: beside a run that writes a root, a run that writes the
// root, a link to it, a directory inside it or the directory that holds it is refused and
// touches nothing; only a sibling's run goes (the two share the directory above them).
TEST_F(SyncManagerRootLocks, ARunKeepsOutRunsOfRootsInsideOrAboveItsRoot) {
  const std::string root = tree_.Dir("outer/root");
  tree_.File("outer/root/d000/kept.txt", "kept");
  const std::string sibling = tree_.Dir("outer/sibling");
  tree_.File("src/a.txt", "a");
  const std::string other = tree_.Dir("other");
  tree_.File("other/b.txt", "b");
  auto running = NewManager();
  ASSERT_TRUE(running->Init(AddCommand("Running", kMirror, src_, root, HeldUntilCanceled), DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(running->StartProcess());

  const struct {
    const char* name;
    std::string dest;
    bool runs;
  } rows[] = {
      {"same root", root, false},
      {"a link to it", tree_.Link("root_link", root), false},
      {"a child", root + "/d000", false},
      {"a parent", tree_.Path("outer"), false},
      {"a sibling", sibling, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::string> before = DRX_TreeEntries(tree_.Path("outer"));
    DRX_SyncCommand* command = AddCommand(row.name, kMirror, other, row.dest);
    auto second = NewManager();
    if (!row.runs) {
      EXPECT_FALSE(second->Init(command, DRX_PROCESS_STREAM_SYNC, 0));
      EXPECT_EQ(second->GetBusyRoot(), row.dest);
      EXPECT_EQ(second->GetProcessStatus(), DRX_PROCESS_IDLE);
      EXPECT_EQ(DRX_TreeEntries(tree_.Path("outer")), before);
      // A preview scan writes nothing and locks nothing: it runs beside it.
      ASSERT_TRUE(DRX_RunToEnd(second.get(), command, DRX_PROCESS_PREVIEW_SCAN));
      EXPECT_EQ(second->GetProcessStatus(), DRX_PROCESS_COMPLETED) << second->GetStatusText();
      continue;
    }
    ASSERT_TRUE(DRX_RunToEnd(second.get(), command, DRX_PROCESS_STREAM_SYNC));
    EXPECT_EQ(second->GetProcessStatus(), DRX_PROCESS_COMPLETED) << second->GetStatusText();
    EXPECT_EQ(DRX_TreeEntries(row.dest), DRX_TreeEntries(other));
  }
  EXPECT_EQ(drx_test::ReadAll(root + "/d000/kept.txt"), "kept");
  ASSERT_TRUE(running->StopProcess(1));
}

// The roots are free as soon as the run's status is final (a pending start may follow at
// once), whether it completed, failed or was canceled.
TEST_F(SyncManagerRootLocks, TheRootsAreFreeOnceTheRunEndedFailedOrWasCanceled) {
  tree_.File("src/a.txt", "a");
  DRX_SyncCommand* completes = AddCommand("Completes", 3, src_, dst_);
  DRX_SyncCommand* fails = AddCommand("Fails", 3, src_, dst_, [](DRX_SyncCommand* c) { c->SetExecutePreSyncAction(1); });
  DRX_SyncCommand* canceled = AddCommand("Canceled", 3, src_, dst_, HeldUntilCanceled);
  struct Row {
    DRX_SyncCommand* command;
    u32 status;
  };
  for (const Row& row : {Row{completes, DRX_PROCESS_COMPLETED}, Row{fails, DRX_PROCESS_FAILED},
                         Row{canceled, DRX_PROCESS_CANCELED}}) {
    SCOPED_TRACE(row.command->GetName());
    DRX_Event ended;
    auto manager = NewManager(&ended);
    ASSERT_TRUE(manager->Init(row.command, DRX_PROCESS_STREAM_SYNC, 0));
    ASSERT_TRUE(manager->StartProcess());
    if (row.status == DRX_PROCESS_CANCELED) {
      EXPECT_TRUE(IsHeld(src_) && IsHeld(dst_));
      ASSERT_TRUE(manager->StopProcess(1));
    } else {
      ASSERT_TRUE(WaitEnded(&ended));
      EXPECT_FALSE(IsHeld(src_) || IsHeld(dst_)) << "held after the run's end";
      ASSERT_TRUE(manager->StopProcess(0));
    }
    EXPECT_EQ(manager->GetProcessStatus(), row.status);
    EXPECT_FALSE(IsHeld(src_) || IsHeld(dst_));
  }
}

// A destination the run makes is held from then on (its post-sync action, another program,
// finds it locked), in both writing modes; one that another run made and holds after this
// run's start ends this run before it writes anything.
TEST_F(SyncManagerRootLocks, AMissingDestinationIsHeldOnceItExists) {
  for (int i = 0; i < 3; ++i) tree_.File("src/f" + std::to_string(i) + ".txt", "data");
  const std::string probe = tree_.Path("probe");
  for (const u32 processMode : {DRX_PROCESS_STREAM_SYNC, DRX_PROCESS_PREVIEW_SYNC}) {
    SCOPED_TRACE(processMode);
    const std::string made = tree_.Path("made" + std::to_string(processMode));
    DRX_SyncCommand* command = AddCommand("Made" + std::to_string(processMode), kMirror, src_, made,
                                          [&](DRX_SyncCommand* c) {
                                            c->SetExecutePostSyncAction(1);
                                            EXPECT_TRUE(c->SetPostSyncAction(
                                                ("flock -n -E 9 '" + made + "' true; echo $? > '" + probe + "'").c_str()));
                                          });
    auto manager = NewManager();
    if (processMode == DRX_PROCESS_PREVIEW_SYNC) {
      ASSERT_TRUE(DRX_RunToEnd(manager.get(), command, DRX_PROCESS_PREVIEW_SCAN));
    }
    ASSERT_TRUE(DRX_RunToEnd(manager.get(), command, processMode));
    EXPECT_EQ(manager->GetProcessStatus(), DRX_PROCESS_COMPLETED);
    EXPECT_EQ(drx_test::ReadAll(probe), "9\n") << "the made root was not held";
    EXPECT_EQ(DRX_TreeEntries(made), DRX_TreeEntries(src_));
    EXPECT_FALSE(IsHeld(made));
  }

  const std::string raced = tree_.Path("raced");
  DRX_SyncCommand* late = AddCommand("Late", kMirror, src_, raced);
  DRX_Event ended;
  auto manager = NewManager(&ended);
  ASSERT_TRUE(manager->Init(late, DRX_PROCESS_STREAM_SYNC, 0));
  fs::create_directory(raced);
  DRX_DirLockSet other;
  ASSERT_TRUE(other.Add(raced.c_str()));
  DRX_ReportCapture reports;
  ASSERT_TRUE(manager->StartProcess());
  ASSERT_TRUE(WaitEnded(&ended));
  ASSERT_TRUE(manager->StopProcess(0));
  EXPECT_EQ(manager->GetProcessStatus(), DRX_PROCESS_FAILED);
  EXPECT_TRUE(fs::is_empty(raced));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncManager::DoStreamProc: another run is writing " + raced));
  EXPECT_EQ(manager->GetProcessLog()->GetErrorCount(), 1u);
}

// Holds of uid 65534 on the directories above the roots, exclusive or shared, and shared
// holds on the root that it takes and drops all the time keep no run of root out: it
// starts, completes and says which hold it passed over. A run of root still keeps another one
// out of its root while uid 65534 holds that root shared.
class SyncManagerRootLocksAndOtherUsers : public SyncManagerRootLocks {
 protected:
  void SetUp() override {
    if (!drx_test::CanHoldAsNobody()) GTEST_SKIP() << "needs root and setpriv";
    SyncManagerRootLocks::SetUp();
    ASSERT_EQ(chmod(tree_.Root().c_str(), 0755), 0);
  }
  struct Row {
    std::string held;
    bool exclusive;
    bool churning = false;  // takes and drops shared holds on it all the time
    std::string dst = {};   // the run's destination (dst_ when empty)
  };
  // Mirrors src_ into the row's destination beside uid 65534's hold of the row; the holder
  // waits `waitSeconds` for its lock. *notTaken says why when it could not take it (nothing
  // was tried then).
  void ExpectRunsBeside(const Row& row, int waitSeconds, std::string* notTaken) {
    SCOPED_TRACE(row.held + (row.exclusive ? " exclusively" : " shared") + (row.churning ? ", churning" : ""));
    const std::string dst = row.dst.empty() ? dst_ : row.dst;
    fs::remove_all(dst);
    if (row.churning) fs::create_directory(dst);
    std::optional<drx_test::LockHolder> holder;
    if (row.churning) {
      holder.emplace(drx_test::LockHolder::Churning{}, row.held);
    } else {
      holder.emplace(std::vector<drx_test::LockHolder::Hold>{{row.held, row.exclusive}}, drx_test::LockHolder::As::kNobody,
                     false, waitSeconds);
    }
    if (holder->Pid() == 0) {
      *notTaken = "uid 65534 could not hold " + row.held + (row.exclusive ? " exclusively" : " shared") + " within " +
                  std::to_string(waitSeconds) + " s (other programs hold it)";
      return;
    }
    // Every start, however the holds change meanwhile.
    for (int start = 0; start < (row.churning ? 3 : 1); ++start) {
      DRX_ReportCapture reports;
      auto manager = NewManager();
      const bool ran = DRX_RunToEnd(manager.get(), AddCommand("Run" + std::to_string(++runs_), kMirror, src_, dst),
                                    DRX_PROCESS_STREAM_SYNC);
      ASSERT_TRUE(ran) << "kept out of " << manager->GetBusyRoot() << "; " << testing::PrintToString(reports.Texts());
      EXPECT_EQ(manager->GetProcessStatus(), DRX_PROCESS_COMPLETED) << manager->GetStatusText();
      EXPECT_EQ(DRX_TreeEntries(dst), DRX_TreeEntries(src_));
      // A shared hold's holders are named (the churner's flock(1) of the moment may be named
      // first); an exclusive one's are not read where they cannot write there. Shared holds
      // above the root stand in no one's way.
      const std::string passedOver = "DRX_DirLockSet::Add: passed over the lock on " + row.held + " held by " +
                                     (row.exclusive ? "no process that may write there" : "");
      const std::string holderName = row.churning ? "process " + std::to_string(holder->Pid()) + " (user nobody)" : "";
      EXPECT_EQ(reports.Contains(DRX_LEVEL_WARNING, passedOver) && reports.Contains(DRX_LEVEL_WARNING, holderName),
                row.exclusive || row.churning)
          << testing::PrintToString(reports.Texts());
    }
    holder->Release();
  }

  drx_test::ScopedRunLockDir lockDir_{tree_.Path("locks")};
  int runs_ = 0;
};

// The directories above are the test's own: the one right above the roots, and one two levels
// above a destination.
TEST_F(SyncManagerRootLocksAndOtherUsers, HoldsOfAUserWhoCannotWriteThereKeepNoRunOut) {
  tree_.File("src/a.txt", "a");
  const std::string parent = tree_.Root(), above = tree_.Dir("above");
  const std::string deep = tree_.Dir("above/mid") + "/dst";
  const Row rows[] = {{above, true, false, deep}, {above, false, false, deep}, {parent, true}, {parent, false},
                      {dst_, false, true}};
  for (const Row& row : rows) {
    std::string notTaken;
    ExpectRunsBeside(row, 60, &notTaken);
    EXPECT_EQ(notTaken, "");
  }
}

// The same on "/", which every run of the machine holds shared: where uid 65534 cannot take it
// within a few seconds, the row is not tried and the test says so.
TEST_F(SyncManagerRootLocksAndOtherUsers, HoldsOnSlashOfAUserWhoCannotWriteThereKeepNoRunOut) {
  tree_.File("src/a.txt", "a");
  std::string skipped;
  for (const Row& row : {Row{"/", true}, Row{"/", false}}) {
    std::string notTaken;
    ExpectRunsBeside(row, 5, &notTaken);
    skipped += notTaken.empty() ? "" : (skipped.empty() ? "" : "; ") + notTaken;
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(SyncManagerRootLocksAndOtherUsers, TwoRunsOfRootOnOneRootStillKeepEachOtherOut) {
  drx_test::LockHolder holder({{dst_, false}});
  ASSERT_NE(holder.Pid(), 0);
  DRX_SyncCommand* first = AddCommand("First", kMirror, src_, dst_, HeldUntilCanceled);
  auto running = NewManager();
  ASSERT_TRUE(running->Init(first, DRX_PROCESS_STREAM_SYNC, 0));
  ASSERT_TRUE(running->StartProcess());
  auto second = NewManager();
  DRX_SyncCommand* other = AddCommand("Second", kMirror, src_, dst_);
  EXPECT_FALSE(second->Init(other, DRX_PROCESS_STREAM_SYNC, 0));
  EXPECT_EQ(second->GetBusyRoot(), dst_);
  ASSERT_TRUE(running->StopProcess(1));
  EXPECT_TRUE(DRX_RunToEnd(second.get(), other, DRX_PROCESS_STREAM_SYNC));
  EXPECT_EQ(second->GetProcessStatus(), DRX_PROCESS_COMPLETED) << second->GetStatusText();
}

}  // namespace rootlocks_test
