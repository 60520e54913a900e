// Tests of the parallel scanner on real temporary trees: the same set of actions and state
// additions as the single scanner in every sync mode and with several thread counts (a second
// destination included), pause, stop while requests are queued, and an unreadable directory
// (an error for the item, never a deletion of its counterpart).

#include "libcore/engine/parscanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libkrl/krl_pathhash.h"
#include "libkrl/krl_processlog.h"
#include "libcore/engine/tests/test_hosts.h"

namespace fs = std::filesystem;

namespace {

// All files share this time unless a test shifts it. MakeTree's newer files are 100 s ahead, far
// beyond the sync time delta of 2 that Command sets, so no pair is near the limit.
constexpr time_t kBase = 1650000000;

using ParHost = drx_test::ScanTestHost;

// What two scans are compared by. Walkers running side by side queue in no fixed order, so the
// lists are sorted before comparison; duplicates stay in them, so an action queued twice shows up
// as a difference.
struct Outcome {
  std::vector<std::string> actions;  // sorted
  std::vector<std::string> states;   // sorted
  std::vector<std::string> errors;   // sorted process-log objects
  u32 status = 0;
  u64 files = 0;
  u32 dirs = 0;
  // Not compared between the scanners; the tests ask only whether it is 0 or at least 1.
  u32 maxPending = 0;
};

class ParScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cv_parscan_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // mkdtemp replaced the X's in place, so pattern now holds the real path.
    root_ = pattern;
    src_ = root_ + "/src";
    dst_ = root_ + "/dst";
    fs::create_directories(src_);
    fs::create_directories(dst_);
  }
  void TearDown() override {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      // A directory with mode 0 must be opened again before the iterator descends into it and
      // remove_all empties it. Links are passed over because chmod would change their target.
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    fs::remove_all(root_, ignored);
  }

  void File(const std::string& path, time_t mtime = kBase, const std::string& content = "data") {
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement. The time is set after that, since
    // a later write would replace it.
    std::ofstream(path, std::ios::binary) << content;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  // A tree of `fanout` directories per level, `depth` levels, in which every directory holds
  // the cases of the decision table: a file on one side only, newer on either side, equal,
  // and a directory tree on one side only.
  void MakeTree(const std::string& rel, u32 depth, u32 fanout) {
    // An empty rel is the root pair itself. The number of pairs is the sum over the levels: depth
    // 2 with fanout 3 gives 1 + 3 + 9 = 13.
    const std::string s = src_ + rel, d = dst_ + rel;
    File(s + "/only_src.txt");
    File(d + "/only_dst.txt");
    File(s + "/newer_src.txt", kBase + 100);
    File(d + "/newer_src.txt", kBase);
    File(s + "/newer_dst.txt", kBase);
    File(d + "/newer_dst.txt", kBase + 100);
    File(s + "/same.txt");
    File(d + "/same.txt");
    File(s + "/tree_src/a/f.txt");
    File(d + "/tree_dst/b/g.txt");
    // Checked after the files are made, so the deepest level holds all the cases too.
    if (depth == 0) return;
    for (u32 i = 0; i < fanout; ++i) MakeTree(rel + "/d" + std::to_string(i), depth - 1, fanout);
  }

  std::unique_ptr<DRX_SyncCommand> Command(u32 mode, u32 scanThreads) {
    auto command = std::make_unique<DRX_SyncCommand>(nullptr);
    command->SetId(1);
    DRX_SyncPair* pair = nullptr;
    EXPECT_TRUE(command->AddSyncPair(src_.c_str(), dst_.c_str(), mode, &pair));
    command->SetSyncTimeDelta(2);
    command->SetCopyMetaData(0);
    command->SetFileDelay(0);
    command->SetScanThreads(scanThreads);
    return command;
  }

  std::string Relative(const std::string& path) const {
    // The slash is part of the comparison, so a sibling whose name merely begins with root_ is not
    // cut. Other paths come back whole.
    if (path.compare(0, root_.size() + 1, root_ + "/") == 0) return path.substr(root_.size() + 1);
    return path;
  }
  std::string Describe(ParHost* host, const tagDRX_SYNC_ACTION* action) const {
    // Ids are resolved to paths by the host of the same scan, so the text does not depend on the
    // ids themselves. A side without a path becomes "-".
    auto side = [&](u32 id) -> std::string {
      std::string path;
      if (!host->BuildActionPath(id, action->name, &path)) return "-";
      return Relative(path);
    };
    // For example type 1 with an existing destination, no zip flag and state update 0 reads "T1+/0
    // src/a.txt dst/a.txt".
    return "T" + std::to_string(action->type) + (action->dstExists != 0 ? "+" : "") +
           (action->zipFlag != 0 ? "z" : "") + "/" + std::to_string(action->stateUpdate) + " " +
           side(action->srcDirId) + " " + side(action->dstDirId);
  }

  // One scan to its end: `parallel` picks the scanner.
  Outcome Scan(DRX_SyncCommand* command, bool parallel) {
    ParHost host;
    DRX_SyncActionQueue queue(DRX_SYNC_INPUT_QUEUE);
    host.queue = &queue;
    // The second argument 1 starts the event signaled, so the scan is not held; the pause test
    // passes 0.
    DRX_Event pause(1, 1);
    // Declared after the host, queue and event it points to, so it is destroyed before them.
    std::unique_ptr<DRX_SyncScanner> scanner;
    if (parallel) {
      scanner = std::make_unique<DRX_SyncScannerHP>(nullptr, &host, command, &queue, &pause, &host.pool);
    } else {
      scanner = std::make_unique<DRX_SyncScanner>(nullptr, &host, command, &queue, &pause, &host.pool);
    }
    Outcome outcome;
    EXPECT_TRUE(scanner->IsValid());
    EXPECT_TRUE(scanner->Start());
    for (;;) {
      tagDRX_SYNC_ACTION* action = nullptr;
      if (queue.Pop(20, &action)) {
        outcome.actions.push_back(Describe(&host, action));
        continue;
      }
      // The order matters: the status is read first, so once the scan is no longer active an empty
      // queue is final. The other way round, an action queued between the two checks could be
      // missed.
      if (scanner->GetStatus() != DRX_SCAN_ACTIVE && queue.GetCount() == 0) break;
    }
    // The totals and the host's lists are read only after the scan has ended, so no walker is
    // still changing them.
    EXPECT_EQ(scanner->Wait(DRX_INFINITE), DRX_WAIT_SIGNALED);
    outcome.status = scanner->GetStatus();
    outcome.files = host.files.load();
    outcome.dirs = scanner->GetDirsScanned();
    outcome.maxPending = scanner->GetMaxPendingScans();
    scanner->Stop();
    for (auto* item = host.log.GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) {
      outcome.errors.push_back(Relative(item->GetData()->GetName()));
    }
    // The first two characters of a state are kept as a prefix; the rest is a path and is made
    // relative.
    for (const std::string& state : host.states) outcome.states.push_back(state.substr(0, 2) + Relative(state.substr(2)));
    std::sort(outcome.actions.begin(), outcome.actions.end());
    std::sort(outcome.states.begin(), outcome.states.end());
    std::sort(outcome.errors.begin(), outcome.errors.end());
    return outcome;
  }

  std::string root_;
  std::string src_;
  std::string dst_;
};

// ---- the same set of actions as the single scanner ----

TEST_F(ParScannerTest, SameActionsAsSingleScannerInEveryModeAndThreadCount) {
  MakeTree("", 3, 4);  // 85 directory pairs that exist on both sides
  const std::string dst2 = root_ + "/dst2";
  // The second destination has only d1, so the other directories of the tree have no counterpart
  // there.
  File(dst2 + "/d1/only_dst2.txt");
  for (u32 mode = 0; mode <= 8; ++mode) {
    for (int withDest2 : {0, 1}) {
      // The second destination is tried with mode 0 only, which gives 9 + 1 = 10 cases, each
      // scanned in parallel with four thread counts.
      if (withDest2 != 0 && mode != 0) continue;
      auto single = Command(mode, 0);
      if (withDest2 != 0) {
        DRX_SyncPair* pair = nullptr;
        single->GetFirstPair(&pair);
        pair->SetDest2(dst2.c_str());
        // The value is the mode plus one, with 0 for none, so 3 stands for mode 2.
        pair->SetDest2Mode(3);
      }
      // Scan collects actions and nothing carries them out, so the tree stays the same for the
      // parallel scans that follow.
      const Outcome expected = Scan(single.get(), false);
      ASSERT_EQ(expected.status, DRX_SCAN_COMPLETED);
      // Without this, two scanners that both found nothing would pass as equal.
      ASSERT_FALSE(expected.actions.empty()) << mode;
      for (u32 threads : {0u, 1u, 3u, 8u}) {
        auto command = Command(mode, threads);
        // The same second destination as in the single scan, or the two sets could not match.
        if (withDest2 != 0) {
          DRX_SyncPair* pair = nullptr;
          command->GetFirstPair(&pair);
          pair->SetDest2(dst2.c_str());
          pair->SetDest2Mode(3);
        }
        const Outcome got = Scan(command.get(), true);
        const std::string where = "mode " + std::to_string(mode) + " threads " + std::to_string(threads) +
                                  " dest2 " + std::to_string(withDest2);
        EXPECT_EQ(got.status, DRX_SCAN_COMPLETED) << where;
        EXPECT_EQ(got.actions, expected.actions) << where;
        EXPECT_EQ(got.states, expected.states) << where;
        EXPECT_EQ(got.errors, expected.errors) << where;
        EXPECT_EQ(got.files, expected.files) << where;
        EXPECT_EQ(got.dirs, expected.dirs) << where;
        // Shows that directories really went through the request queue, even with 0 threads; equal
        // results alone would not prove it.
        EXPECT_GE(got.maxPending, 1u) << where;
      }
    }
  }
}

// What is not queued here are scan requests, as no directory exists on both sides. The actions
// need only equal the single scanner's.
TEST_F(ParScannerTest, MissingDestinationRootQueuesNothing) {
  File(src_ + "/a/b/c.txt");
  fs::remove_all(dst_);
  auto command = Command(0, 2);
  const Outcome single = Scan(Command(0, 0).get(), false);
  const Outcome got = Scan(command.get(), true);
  EXPECT_EQ(got.actions, single.actions);
  EXPECT_EQ(got.maxPending, 0u);
}

// ---- pause and stop ----

TEST_F(ParScannerTest, PauseHoldsAndContinueFinishesTheSameSet) {
  MakeTree("", 2, 3);
  const Outcome expected = Scan(Command(0, 0).get(), false);
  auto command = Command(0, 3);
  ParHost host;
  DRX_SyncActionQueue queue(DRX_SYNC_INPUT_QUEUE);
  DRX_Event pause(1, 0);  // paused from the start
  DRX_SyncScannerHP scanner(nullptr, &host, command.get(), &queue, &pause, &host.pool);
  ASSERT_TRUE(scanner.Start());
  std::vector<std::string> actions;
  // Drains for a fixed time instead of to the end of the scan, because a paused scan does not end.
  // The last Pop may run a little past the limit.
  auto drain = [&](u32 ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      tagDRX_SYNC_ACTION* action = nullptr;
      if (queue.Pop(20, &action)) actions.push_back(Describe(&host, action));
    }
  };
  drain(300);
  EXPECT_EQ(scanner.GetStatus(), DRX_SCAN_ACTIVE) << "a paused scan holds";
  // Fewer, not none: actions queued before the scan came to its hold are allowed.
  EXPECT_LT(actions.size(), expected.actions.size());
  pause.Set();
  for (;;) {
    tagDRX_SYNC_ACTION* action = nullptr;
    if (queue.Pop(20, &action)) {
      // Added to the actions drained during the pause, so the final comparison finds any that the
      // pause lost or repeated.
      actions.push_back(Describe(&host, action));
      continue;
    }
    if (scanner.GetStatus() != DRX_SCAN_ACTIVE && queue.GetCount() == 0) break;
  }
  EXPECT_EQ(scanner.GetStatus(), DRX_SCAN_COMPLETED);
  std::sort(actions.begin(), actions.end());
  EXPECT_EQ(actions, expected.actions);
}

TEST_F(ParScannerTest, StopWhileRequestsAreQueuedEndsEveryThread) {
  MakeTree("", 3, 4);
  for (u32 threads : {0u, 4u}) {
    auto command = Command(0, threads);
    ParHost host;
    // Set before Start, so no walker gets a record first.
    host.starve = true;  // no records: every walker waits in its first directory
    DRX_SyncActionQueue queue(DRX_SYNC_INPUT_QUEUE);
    DRX_Event pause(1, 1);
    DRX_SyncScannerHP scanner(nullptr, &host, command.get(), &queue, &pause, &host.pool);
    ASSERT_TRUE(scanner.Start());
    // Time for the walkers to reach their wait; the active status below shows that they are stuck
    // there and not finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(scanner.GetStatus(), DRX_SCAN_ACTIVE);
    // Must return although no record ever arrives, so the stop itself has to wake the waiting
    // walkers.
    EXPECT_EQ(scanner.Stop(), 1);
    EXPECT_NE(scanner.GetThreadStatus(), DRX_THREAD_STATUS_RUNNING) << threads;
    EXPECT_TRUE(queue.GetCount() == 0);
    // Queued request blocks are freed (the sanitizer build finds a leak otherwise).
  }
}

// ---- unreadable directories ----

class ParUnreadableTest : public ParScannerTest {
 protected:
  void SetUp() override {
    ParScannerTest::SetUp();
    // A process with the permission override reads a directory of mode 0 all the same, and the
    // test would prove nothing. After a skip here TearDown still runs and removes the tree.
    drop_ = std::make_unique<drx_test::CapabilityDrop>(drx_test::DacCapabilities());
    if (!drop_->Effective()) GTEST_SKIP() << "cannot drop the permission override";
  }
  void TearDown() override {
    // The drop ends before the tree is removed.
    drop_.reset();
    ParScannerTest::TearDown();
  }
  std::unique_ptr<drx_test::CapabilityDrop> drop_;
};

TEST_F(ParUnreadableTest, UnreadableSourceDirectoryDeletesNothing) {
  MakeTree("", 2, 3);
  File(src_ + "/d1/d0/locked/f.txt");
  // Files that a mirror would delete if it took the unreadable source directory for an empty one.
  File(dst_ + "/d1/d0/locked/k.txt");
  File(dst_ + "/d1/d0/locked/deep/m.txt");
  ::chmod((src_ + "/d1/d0/locked").c_str(), 0);
  for (u32 threads : {0u, 3u}) {
    const Outcome got = Scan(Command(0, threads).get(), true);
    EXPECT_EQ(got.status, DRX_SCAN_COMPLETED);
    EXPECT_EQ(got.errors, std::vector<std::string>{"src/d1/d0/locked"}) << threads;
    for (const std::string& action : got.actions) {
      // Describe puts both paths into the text, so this covers the directory and everything below
      // it on either side.
      EXPECT_EQ(action.find("locked"), std::string::npos) << action;
    }
    // The rest of the tree must still be scanned in full, with the same actions as the single
    // scanner.
    EXPECT_EQ(got.actions, Scan(Command(0, 0).get(), false).actions);
  }
}

}  // namespace
