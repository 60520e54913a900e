// Tests of the scanner on real temporary trees: the actions of every sync mode in walk order,
// zip names, the stateful mode with and without a last state, a second destination, excluded
// directories, masks and rules, links (never followed on deletion), nested pair roots,
// unreadable directories (never a deletion), interrupted copies, over-long paths, pause and
// stop. The manager is replaced by a small host that hands out pool records.

#include "libcore/engine/scanner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/state/pairstate.h"
#include "libcore/logs/syncactionslog.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_pathhash.h"
#include "libkrl/krl_processlog.h"
#include "libkrl/krl_rules.h"
#include "libkrl/krl_secret.h"
#include "libcore/engine/tests/test_hosts.h"

namespace fs = std::filesystem;

namespace scanner_test {

constexpr time_t kBase = 1650000000;  // 2022-04-15

using FakeHost = drx_test::ScanTestHost;

struct ScanResult {
  std::vector<std::string> actions;  // in the order the scanner sent them
  std::vector<std::string> states;   // state additions "<set> <path relative to the root>"
  u32 status = 0;
  int failed = 0;
  u32 lastError = 0;
  u32 stopError = 0;
  u32 errors = 0;  // process-log errors
  std::vector<std::string> errorObjects;
  std::vector<std::string> errorTexts;  // the descriptions, in the same order
  int allPairsFailed = 0;
  u32 specialFiles = 0;
  u32 excludedDirs = 0;
  u32 excludedFiles = 0;
  u64 totalFiles = 0;
};

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cv_scanner_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    src_ = root_ + "/src";
    dst_ = root_ + "/dst";
    fs::create_directories(src_);
    fs::create_directories(dst_);
  }
  void TearDown() override {
    // Give back every permission a test took away, then remove the tree.
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(root_.c_str(), 0755);
    fs::remove_all(root_, ignored);
  }

  // A file with content and a last-write time (seconds since 1970).
  void File(const std::string& path, time_t mtime = kBase, const std::string& content = "data") {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  void Dir(const std::string& path) { fs::create_directories(path); }
  void Link(const std::string& target, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
  }

  std::unique_ptr<DRX_SyncCommand> Command(u32 mode, const std::string& source = "", const std::string& dest = "") {
    auto command = std::make_unique<DRX_SyncCommand>(nullptr);
    command->SetId(1);
    DRX_SyncPair* pair = nullptr;
    EXPECT_TRUE(command->AddSyncPair((source.empty() ? src_ : source).c_str(), (dest.empty() ? dst_ : dest).c_str(),
                                     mode, &pair));
    command->SetSyncTimeDelta(2);
    command->SetCopyMetaData(0);
    command->SetFileDelay(0);
    return command;
  }
  DRX_SyncPair* FirstPair(DRX_SyncCommand* command) {
    DRX_SyncPair* pair = nullptr;
    command->GetFirstPair(&pair);
    return pair;
  }

  std::string Relative(const std::string& path) const {
    if (path.compare(0, root_.size() + 1, root_ + "/") == 0) return path.substr(root_.size() + 1);
    return path;
  }

  // "T<type>[+][L][z][/<state word>] <source side> <destination side>" with paths relative
  // to the test's root and "-" for a side the action does not have.
  std::string Describe(FakeHost* host, const tagDRX_SYNC_ACTION* action) const {
    auto side = [&](u32 id, bool zip) -> std::string {
      std::string path;
      if (!host->BuildActionPath(id, action->name, &path)) return "-";
      return Relative(path) + (zip ? ".zip" : "");
    };
    std::string text = "T" + std::to_string(action->type);
    if (action->dstExists != 0) text += "+";
    if (action->linkFlag != 0) text += "L";
    if (action->zipFlag != 0) text += "z";
    if (action->stateUpdate != 0) {
      char word[16];
      std::snprintf(word, sizeof(word), "/%x", action->stateUpdate);
      text += word;
    }
    return text + " " + side(action->srcDirId, false) + " " + side(action->dstDirId, action->zipFlag != 0);
  }

  // Runs one scan to its end, taking the actions as the manager would.
  ScanResult Scan(DRX_SyncCommand* command, FakeHost* host = nullptr, DRX_SyncConfigUser* user = nullptr) {
    FakeHost local;
    if (host == nullptr) host = &local;
    DRX_SyncActionQueue queue(DRX_SYNC_INPUT_QUEUE);
    host->queue = &queue;
    DRX_Event pause(1, 1);
    DRX_SyncScanner scanner(user, host, command, &queue, &pause, &host->pool);
    ScanResult result;
    EXPECT_TRUE(scanner.IsValid());
    EXPECT_TRUE(scanner.Start());
    for (;;) {
      tagDRX_SYNC_ACTION* action = nullptr;
      if (queue.Pop(20, &action)) {
        result.actions.push_back(Describe(host, action));
        EXPECT_EQ(action->selected, 1);
        EXPECT_NE(action->pair, nullptr);
        continue;
      }
      if (scanner.GetStatus() != DRX_SCAN_ACTIVE && queue.GetCount() == 0) break;
    }
    EXPECT_EQ(scanner.Wait(DRX_INFINITE), DRX_WAIT_SIGNALED);
    result.status = scanner.GetStatus();
    result.failed = scanner.IsFailed();
    result.lastError = scanner.GetLastError();
    result.stopError = scanner.GetStopError();
    result.excludedDirs = scanner.GetExcludedDirs();
    result.excludedFiles = scanner.GetExcludedFiles();
    result.allPairsFailed = scanner.AllPairsFailed();
    result.specialFiles = scanner.GetSpecialFiles();
    scanner.Stop();
    result.errors = host->log.GetErrorCount();
    for (auto* item = host->log.GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) {
      result.errorObjects.push_back(Relative(item->GetData()->GetName()));
      result.errorTexts.push_back(item->GetData()->GetDescription());
    }
    result.totalFiles = host->files.load();
    std::lock_guard<std::mutex> lock(host->mutex);
    for (const std::string& state : host->states) {
      result.states.push_back(state.substr(0, 2) + Relative(state.substr(2)));
    }
    host->queue = nullptr;  // the queue ends with this scan
    return result;
  }

  // Returns once the file system stamps a change time later than that of every entry directly
  // in `dir` (a committed state), so that a change made now shows as made after its commit.
  void PastTheNewestIn(const std::string& dir) {
    fs::file_time_type newest = fs::file_time_type::min();
    for (const auto& entry : fs::directory_iterator(dir)) newest = std::max(newest, entry.last_write_time());
    const std::string probe = root_ + "/clock.probe";
    do {
      std::this_thread::yield();
      std::ofstream(probe, std::ios::binary) << "t";
    } while (fs::last_write_time(probe) <= newest);
    fs::remove(probe);
  }

  // The run time of a run at `seconds` since 1970, on the state's scale.
  static u64 RunTime(time_t seconds) {
    struct timespec at {};
    at.tv_sec = seconds;
    return DRX_AbsTimeNsFromTimespec(at);
  }

  // Leaves a committed last state for pair 0 of command 1 in mode 8, recording the run time
  // given (by default now, so that every file of a test counts as unchanged since).
  std::unique_ptr<DRX_SyncPairState> OpenState(DRX_SyncPair* pair,
                                               const std::vector<std::pair<u32, std::string>>& lastState,
                                               u64 runTime = DRX_GetAbsTimeNs()) {
    const std::string dir = root_ + "/state";
    auto make = [&]() {
      auto state = std::make_unique<DRX_SyncPairState>();
      state->SetPairId(pair->GetId());
      EXPECT_TRUE(state->SetPairInfo(pair->GetSyncMode(), pair->GetDest2Mode(), pair->GetSource(), pair->GetDest(),
                                     pair->GetDest2()));
      return state;
    };
    if (!lastState.empty()) {
      auto first = make();
      first->SetRunTime(runTime);
      EXPECT_TRUE(first->OpenSyncState(dir.c_str(), 1));
      for (const auto& [set, path] : lastState) first->UpdateState(set, (root_ + "/" + path).c_str());
      EXPECT_TRUE(first->CloseSyncState(1));
    }
    auto state = make();
    EXPECT_TRUE(state->OpenSyncState(dir.c_str(), 1));
    pair->SetState(state.get());
    return state;
  }

  std::string root_;
  std::string src_;
  std::string dst_;
};

// ---- the decision table of every mode on one tree ----

TEST_F(ScannerTest, EveryModeOnOneTree) {
  File(src_ + "/a.txt");
  File(src_ + "/both/keep.txt");
  File(src_ + "/dir_src/f1.txt");
  File(src_ + "/dir_src/sub/f2.txt");
  File(src_ + "/newer_dst.txt", kBase);
  File(src_ + "/newer_src.txt", kBase + 100);
  File(src_ + "/same.txt", kBase + 1, "longer content");  // equal within the delta, other size: changed
  File(dst_ + "/both/keep.txt");
  File(dst_ + "/both/inner_dst.txt");
  File(dst_ + "/dir_dst/g.txt");
  File(dst_ + "/dir_dst/sub/h.txt");
  File(dst_ + "/newer_dst.txt", kBase + 100);
  File(dst_ + "/newer_src.txt", kBase);
  File(dst_ + "/only_dst.txt");
  File(dst_ + "/same.txt", kBase);

  struct Row {
    const char* action;
    const char* modes;  // the modes that send it
  };
  // Mode 8 without a last state merges as mode 4 does, and its copies carry the state
  // words that record them in the new state.
  const Row rows[] = {
      {"T1 src/a.txt dst/a.txt", "0123458"},
      {"T6 src/both/inner_dst.txt dst/both/inner_dst.txt", "013"},
      {"T2 src/both/inner_dst.txt dst/both/inner_dst.txt", "4"},
      {"T2/1 src/both/inner_dst.txt dst/both/inner_dst.txt", "8"},
      {"T4 src/dir_src dst/dir_src", "01234"},
      {"T4/3 src/dir_src dst/dir_src", "8"},
      {"T1 src/dir_src/f1.txt dst/dir_src/f1.txt", "01234"},
      {"T1/1 src/dir_src/f1.txt dst/dir_src/f1.txt", "8"},
      {"T4 src/dir_src/sub dst/dir_src/sub", "01234"},
      {"T4/3 src/dir_src/sub dst/dir_src/sub", "8"},
      {"T1 src/dir_src/sub/f2.txt dst/dir_src/sub/f2.txt", "01234"},
      {"T1/1 src/dir_src/sub/f2.txt dst/dir_src/sub/f2.txt", "8"},
      {"T1+ src/newer_dst.txt dst/newer_dst.txt", "0"},
      {"T2+ src/newer_dst.txt dst/newer_dst.txt", "348"},
      {"T1+ src/newer_src.txt dst/newer_src.txt", "0123458"},
      {"T1+ src/same.txt dst/same.txt", "0123458"},  // the exact times decide two ways
      {"T6 - dst/dir_dst/g.txt", "013"},
      {"T6 - dst/dir_dst/sub/h.txt", "013"},
      {"T8 - dst/dir_dst/sub", "013"},
      {"T8 - dst/dir_dst", "013"},
      {"T3 src/dir_dst dst/dir_dst", "4"},
      {"T3/3 src/dir_dst dst/dir_dst", "8"},
      {"T2 src/dir_dst/g.txt dst/dir_dst/g.txt", "4"},
      {"T2/1 src/dir_dst/g.txt dst/dir_dst/g.txt", "8"},
      {"T3 src/dir_dst/sub dst/dir_dst/sub", "4"},
      {"T3/3 src/dir_dst/sub dst/dir_dst/sub", "8"},
      {"T2 src/dir_dst/sub/h.txt dst/dir_dst/sub/h.txt", "4"},
      {"T2/1 src/dir_dst/sub/h.txt dst/dir_dst/sub/h.txt", "8"},
      {"T6 src/only_dst.txt dst/only_dst.txt", "013"},
      {"T2 src/only_dst.txt dst/only_dst.txt", "4"},
      {"T2/1 src/only_dst.txt dst/only_dst.txt", "8"},
  };
  for (u32 mode : {0u, 1u, 2u, 3u, 4u, 8u}) {
    std::vector<std::string> expected;
    for (const Row& row : rows) {
      if (std::strchr(row.modes, static_cast<char>('0' + mode)) != nullptr) expected.push_back(row.action);
    }
    auto command = Command(mode);
    const ScanResult result = Scan(command.get());
    EXPECT_EQ(result.actions, expected) << "mode " << mode;
    EXPECT_EQ(result.status, DRX_SCAN_COMPLETED) << "mode " << mode;
    EXPECT_EQ(result.failed, 0);
    EXPECT_EQ(result.errors, 0u);
    EXPECT_EQ(result.lastError, DRX_INVALID_ID);
    EXPECT_TRUE(result.states.empty()) << "no pair state, nothing recorded";
  }

  // "Never Delete Destination Files" keeps every destination-only item.
  auto command = Command(0);
  command->SetCopyMetaData(DRX_COPY_FLAG_NDD);
  for (const std::string& action : Scan(command.get()).actions) {
    EXPECT_NE(action[1], '6') << action;
    EXPECT_NE(action[1], '8') << action;
  }
}

TEST_F(ScannerTest, TimeDeltaAndTotals) {
  File(src_ + "/exact.txt", kBase + 3);  // 3 s newer
  File(dst_ + "/exact.txt", kBase);
  File(src_ + "/big.bin", kBase, std::string(1000, 'x'));  // the same time, another size
  File(dst_ + "/big.bin", kBase);
  File(dst_ + "/extra.txt", kBase, "12345");
  auto command = Command(3);
  command->SetSyncTimeDelta(3);
  FakeHost host;
  ScanResult result = Scan(command.get(), &host);
  // Two ways, times equal to the 100 ns with other sizes cannot be decided: an error for
  // the file, nothing copied either way.
  EXPECT_EQ(result.actions, (std::vector<std::string>{"T6 src/extra.txt dst/extra.txt"}));
  EXPECT_EQ(result.errorObjects, (std::vector<std::string>{"src/big.bin"}));
  EXPECT_EQ(host.errorFiles.load(), 1u);
  EXPECT_EQ(result.status, DRX_SCAN_COMPLETED);
  EXPECT_EQ(result.totalFiles, 3u);  // two source files and the destination-only one
  // One way the source wins.
  command = Command(1);
  command->SetSyncTimeDelta(3);
  EXPECT_EQ(Scan(command.get()).actions,
            (std::vector<std::string>{"T1+ src/big.bin dst/big.bin", "T6 src/extra.txt dst/extra.txt"}));
  command = Command(3);
  command->SetSyncTimeDelta(2);
  result = Scan(command.get());
  EXPECT_EQ(result.actions,
            (std::vector<std::string>{"T1+ src/exact.txt dst/exact.txt", "T6 src/extra.txt dst/extra.txt"}));
}

// ---- zip modes ----

TEST_F(ScannerTest, ZipModesNameTheDestinationFiles) {
  File(src_ + "/a.txt");
  File(src_ + "/b.zip");
  File(src_ + "/c.txt", kBase + 100);
  File(src_ + "/cz/x.txt");
  File(src_ + "/f.txt", kBase);
  File(src_ + "/g");
  File(src_ + "/g.zip");
  Link("a.txt", src_ + "/l.txt");
  File(dst_ + "/b.zip");
  File(dst_ + "/c.txt.zip", kBase);
  File(dst_ + "/d.ZIP");
  File(dst_ + "/e.txt.zip");
  File(dst_ + "/f.txt.zip", kBase + 100);

  struct Row {
    const char* action;
    const char* modes;
  };
  const Row rows[] = {
      {"T1z src/a.txt dst/a.txt.zip", "567"},
      {"T1+z src/c.txt dst/c.txt.zip", "567"},
      {"T4 src/cz dst/cz", "567"},
      {"T1z src/cz/x.txt dst/cz/x.txt.zip", "567"},
      {"T1+z src/f.txt dst/f.txt.zip", "5"},  // a newer destination is overwritten only when mirroring
      {"T1 src/g.zip dst/g.zip", "567"},      // compressed already: copied as it is
      {"T1L src/l.txt dst/l.txt", "567"},     // a link is never zipped
      {"T6 src/d.ZIP dst/d.ZIP", "56"},       // not a zip name: no counterpart "d"
      {"T6 src/e.txt.zip dst/e.txt.zip", "56"},
  };
  for (u32 mode : {5u, 6u, 7u}) {
    std::vector<std::string> expected;
    for (const Row& row : rows) {
      if (std::strchr(row.modes, static_cast<char>('0' + mode)) != nullptr) expected.push_back(row.action);
    }
    auto command = Command(mode);
    const ScanResult result = Scan(command.get());
    EXPECT_EQ(result.actions, expected) << "mode " << mode;
    // "g" zipped would become "g.zip", which another source file owns: an error for "g".
    EXPECT_EQ(result.errorObjects, std::vector<std::string>{"src/g"}) << "mode " << mode;
  }
}

// ---- the stateful mode ----

TEST_F(ScannerTest, StatefulModeUsesTheLastState) {
  File(src_ + "/keep.txt");
  File(src_ + "/gone_dst.txt");      // in sync last time, deleted from the destination since
  File(src_ + "/new_src.txt");       // new in the source
  File(src_ + "/removed_back.txt");  // removed by a run and back
  File(src_ + "/dgone/x.txt");       // a directory deleted from the destination since
  File(dst_ + "/keep.txt");
  File(dst_ + "/new_dst.txt");       // new in the destination
  File(dst_ + "/gone_src.txt");      // deleted from the source since
  File(dst_ + "/dnew/y.txt");        // a directory new in the destination

  const std::vector<std::pair<u32, std::string>> last = {
      {0, "src/keep.txt"},        {0, "src/gone_dst.txt"}, {0, "src/removed_back.txt"},
      {1, "src/removed_back.txt"}, {0, "src/gone_src.txt"}, {0, "src/dgone"}, {0, "src/dgone/x.txt"},
  };
  auto command = Command(8);
  auto state = OpenState(FirstPair(command.get()), last);
  ASSERT_TRUE(state->IsLastStateActive());
  ScanResult result = Scan(command.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{
                                "T5 src/dgone/x.txt -",
                                "T7/103 src/dgone -",
                                "T5/101 src/gone_dst.txt dst/gone_dst.txt",
                                "T1 src/new_src.txt dst/new_src.txt",
                                "T1 src/removed_back.txt dst/removed_back.txt",
                                "T3/3 src/dnew dst/dnew",
                                "T2/1 src/dnew/y.txt dst/dnew/y.txt",
                                "T6 src/gone_src.txt dst/gone_src.txt",
                                "T2/1 src/new_dst.txt dst/new_dst.txt",
                            }));
  // Every source file the walk passes goes to set 0 of the new state, but for one it
  // deletes (its deletion records it); a directory only once it is known on both sides
  // (dgone is being deleted); copies record themselves by their words when they succeed.
  EXPECT_EQ(result.states, (std::vector<std::string>{"0 src/keep.txt", "0 src/new_src.txt",
                                                     "0 src/removed_back.txt"}));

  // "Never Delete Source Files": nothing is deleted from the source, and nothing copied.
  command->SetCopyMetaData(DRX_COPY_FLAG_NDS);
  result = Scan(command.get());
  for (const std::string& action : result.actions) {
    EXPECT_EQ(action.find("gone_dst"), std::string::npos) << action;
    EXPECT_EQ(action.find("dgone"), std::string::npos) << action;
  }
  state->CloseSyncState(0);
  FirstPair(command.get())->SetState(nullptr);
}

TEST_F(ScannerTest, StatefulModeWithoutLastStateMerges) {
  File(src_ + "/only_src.txt");
  File(src_ + "/both.txt");
  File(dst_ + "/both.txt");
  File(dst_ + "/only_dst.txt");
  File(src_ + "/d/x.txt");
  File(dst_ + "/e/y.txt");
  File(src_ + "/f/z.txt");
  File(dst_ + "/f/z.txt");
  auto command = Command(8);
  auto state = OpenState(FirstPair(command.get()), {});
  ASSERT_FALSE(state->IsLastStateActive());
  const ScanResult result = Scan(command.get());
  // Nothing is deleted: what is on one side only goes to the other side.
  EXPECT_EQ(result.actions, (std::vector<std::string>{"T4/3 src/d dst/d", "T1/1 src/d/x.txt dst/d/x.txt",
                                                     "T1 src/only_src.txt dst/only_src.txt",
                                                     "T3/3 src/e dst/e", "T2/1 src/e/y.txt dst/e/y.txt",
                                                     "T2/1 src/only_dst.txt dst/only_dst.txt"}));
  // What the walk leaves in sync is recorded at once, the copies by their words: after this
  // one run every path is known.
  EXPECT_EQ(result.states, (std::vector<std::string>{"0 src/both.txt", "0 src/f", "0 src/f/z.txt",
                                                     "0 src/only_src.txt"}));
  state->CloseSyncState(0);
  FirstPair(command.get())->SetState(nullptr);
}

// A file that changed after the last run's time is never deleted because its counterpart
// was: it goes back to the other side. In a directory deleted on one side, the changed files
// keep their directories (created again on the other side) and the rest goes.
TEST_F(ScannerTest, EditsSinceTheLastRunWinOverDeletions) {
  const time_t run = kBase + 1000;
  File(src_ + "/old_gone_dst.txt", kBase);           // deleted from the destination, unchanged
  File(src_ + "/edited_gone_dst.txt", run + 10);     // deleted from the destination, edited since
  File(src_ + "/at_run_time.txt", run);              // exactly the run time: not later
  File(dst_ + "/edited_gone_src.txt", run + 10);     // deleted from the source, edited since
  File(dst_ + "/old_gone_src.txt", kBase);
  File(src_ + "/renamed/a_old.txt", kBase);          // "renamed" was renamed in the destination ...
  File(src_ + "/renamed/deep/b_new.txt", run + 1);   // ... while this file was edited in the source
  File(src_ + "/renamed/other/c_old.txt", kBase);
  File(dst_ + "/dgone/x_old.txt", kBase);            // deleted from the source
  File(dst_ + "/dgone/sub/y_new.txt", run + 5);
  const std::vector<std::pair<u32, std::string>> last = {
      {0, "src/old_gone_dst.txt"}, {0, "src/edited_gone_dst.txt"}, {0, "src/at_run_time.txt"},
      {0, "src/edited_gone_src.txt"}, {0, "src/old_gone_src.txt"}, {0, "src/renamed"},
      {0, "src/renamed/a_old.txt"}, {0, "src/renamed/deep"}, {0, "src/renamed/deep/b_new.txt"},
      {0, "src/renamed/other"}, {0, "src/renamed/other/c_old.txt"}, {0, "src/dgone"},
      {0, "src/dgone/x_old.txt"}, {0, "src/dgone/sub"}, {0, "src/dgone/sub/y_new.txt"},
  };
  auto command = Command(8);
  auto state = OpenState(FirstPair(command.get()), last, RunTime(run));
  ASSERT_TRUE(state->IsLastStateActive());
  EXPECT_EQ(state->GetLastRunTime(), RunTime(run));
  const ScanResult result = Scan(command.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{
                                "T5/101 src/at_run_time.txt dst/at_run_time.txt",
                                "T1 src/edited_gone_dst.txt dst/edited_gone_dst.txt",
                                "T5/101 src/old_gone_dst.txt dst/old_gone_dst.txt",
                                "T5 src/renamed/a_old.txt -",
                                "T4/3 src/renamed dst/renamed",
                                "T4/3 src/renamed/deep dst/renamed/deep",
                                "T1/1 src/renamed/deep/b_new.txt dst/renamed/deep/b_new.txt",
                                "T5 src/renamed/other/c_old.txt -",
                                "T7 src/renamed/other -",
                                "T3/3 src/dgone dst/dgone",
                                "T3/3 src/dgone/sub dst/dgone/sub",
                                "T2/1 src/dgone/sub/y_new.txt dst/dgone/sub/y_new.txt",
                                "T6 - dst/dgone/x_old.txt",
                                "T2/1 src/edited_gone_src.txt dst/edited_gone_src.txt",
                                "T6 src/old_gone_src.txt dst/old_gone_src.txt",
                            }));

  // A last state that records no run time (an older file) deletes nothing this rule keeps.
  auto again = Command(8);
  state->CloseSyncState(0);
  auto unknown = OpenState(FirstPair(again.get()), last, DRX_SYNC_STATE_NO_RUN_TIME);
  ASSERT_TRUE(unknown->IsLastStateActive());
  for (const std::string& action : Scan(again.get()).actions) {
    EXPECT_TRUE(action[1] != '5' && action[1] != '6' && action[1] != '7' && action[1] != '8') << action;
  }
  unknown->CloseSyncState(0);
  FirstPair(again.get())->SetState(nullptr);
  FirstPair(command.get())->SetState(nullptr);
}

TEST_F(ScannerTest, MissingDestinationRootNeverDeletesTheSource) {
  File(src_ + "/a.txt");
  fs::remove_all(dst_);
  auto command = Command(8);
  auto state = OpenState(FirstPair(command.get()), {{0, "src"}, {0, "src/a.txt"}});
  ASSERT_TRUE(state->IsLastStateActive());
  const ScanResult result = Scan(command.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{"T4/3 src dst", "T1/1 src/a.txt dst/a.txt"}));
  state->CloseSyncState(0);
  FirstPair(command.get())->SetState(nullptr);
}

// ---- second destination ----

TEST_F(ScannerTest, SecondDestinationIsScannedAfterTheFirst) {
  const std::string dst2 = root_ + "/dst2";
  File(src_ + "/a.txt");
  File(dst2 + "/old.txt");
  auto command = Command(0);
  DRX_SyncPair* pair = FirstPair(command.get());
  pair->SetDest2(dst2.c_str());
  pair->SetDest2Mode(3);  // mode 2: accumulate
  EXPECT_EQ(Scan(command.get()).actions,
            (std::vector<std::string>{"T1 src/a.txt dst/a.txt", "T1 src/a.txt dst2/a.txt"}));
  pair->SetDest2Mode(1);  // mode 0: mirror
  EXPECT_EQ(Scan(command.get()).actions, (std::vector<std::string>{"T1 src/a.txt dst/a.txt", "T1 src/a.txt dst2/a.txt",
                                                                  "T6 src/old.txt dst2/old.txt"}));

  // A stateful second destination: each stateful pass adds what it walks to sets of its own
  // (the second destination's are 4-7); a pass that keeps no state adds nothing, and a
  // second destination that keeps none adds nothing to the destination's.
  struct Modes {
    u32 syncMode, dest2Mode;
    std::vector<std::string> states;
  };
  for (const Modes& m : {Modes{8, 9, {"0 src/a.txt", "4 src/a.txt"}}, Modes{3, 9, {"4 src/a.txt"}},
                         Modes{8, 1, {"0 src/a.txt"}}}) {
    SCOPED_TRACE(std::to_string(m.syncMode) + "/" + std::to_string(m.dest2Mode));
    pair->SetSyncMode(m.syncMode);
    pair->SetDest2Mode(m.dest2Mode);
    fs::remove_all(root_ + "/state");
    auto state = OpenState(pair, {{0, "src/zzz"}});
    ASSERT_TRUE(state->IsLastStateActive());
    const ScanResult result = Scan(command.get());
    EXPECT_EQ(result.states, m.states);
    state->CloseSyncState(0);
    pair->SetState(nullptr);
  }
}

// The second destination's pass in the stateful mode empties a tree deleted there by its
// own sets of the pair's state as the first pass does by the destination's: what the state
// knows in sync goes, a file it does not know is new, whatever its time, and goes to that
// destination. A file alone whose counterpart is gone takes the same test: synced and
// unchanged it goes; an old-dated file moved over a synced path since the last run (its
// change time is new) is kept and copied, on the source side and on the second
// destination's. What one destination synced with the source never decides for the other:
// a file only the destination's sets know is new to the second destination, and the reverse.
TEST_F(ScannerTest, AStatefulSecondDestinationTakesFromADeletedTreeOnlyWhatTheStateKnows) {
  const std::string dst2 = root_ + "/dst2";
  File(src_ + "/d/x.txt", kBase);
  File(src_ + "/d/new.txt", kBase);
  File(dst_ + "/d/x.txt", kBase);
  File(dst_ + "/d/new.txt", kBase);
  // Alone in the source (moved.txt deleted from both destinations, same.txt from the second)
  // or in the second destination.
  File(src_ + "/same.txt", kBase);
  File(dst_ + "/same.txt", kBase);
  File(src_ + "/moved.txt", kBase);
  File(dst2 + "/same2.txt", kBase);
  // Synced by one destination's pass only (copied to the source from there by the last run).
  File(src_ + "/from_dst.txt", kBase);
  File(dst_ + "/from_dst.txt", kBase);
  File(src_ + "/from_dst2.txt", kBase);
  File(dst2 + "/from_dst2.txt", kBase);
  auto command = Command(8);
  DRX_SyncPair* pair = FirstPair(command.get());
  pair->SetDest2(dst2.c_str());
  pair->SetDest2Mode(9);
  auto state = OpenState(pair,
                         {{0, "src/d"}, {0, "src/d/x.txt"}, {0, "src/same.txt"}, {0, "src/moved.txt"},
                          {0, "src/from_dst.txt"}, {4, "src/d"}, {4, "src/d/x.txt"}, {4, "src/same.txt"},
                          {4, "src/moved.txt"}, {4, "src/same2.txt"}, {4, "src/moved2.txt"},
                          {4, "src/from_dst2.txt"}},
                         RunTime(kBase + 1000));
  ASSERT_TRUE(state->IsLastStateActive());
  // Moved over the synced paths after the last commit, with their old dates.
  const std::string committed = root_ + "/state";
  PastTheNewestIn(committed);
  for (const std::string& path : {src_ + "/moved.txt", dst2 + "/moved2.txt"}) {
    File(root_ + "/moving.txt", kBase, "other");
    fs::rename(root_ + "/moving.txt", path);
  }
  EXPECT_EQ(Scan(command.get()).actions, (std::vector<std::string>{
                                             "T1 src/from_dst2.txt dst/from_dst2.txt",
                                             "T1 src/moved.txt dst/moved.txt",
                                             "T4/3 src/d dst2/d",
                                             "T1/1 src/d/new.txt dst2/d/new.txt",
                                             "T5 src/d/x.txt -",
                                             "T1 src/from_dst.txt dst2/from_dst.txt",
                                             "T1 src/moved.txt dst2/moved.txt",
                                             "T5/101 src/same.txt dst2/same.txt",
                                             "T2/1 src/moved2.txt dst2/moved2.txt",
                                             "T6 src/same2.txt dst2/same2.txt",
                                         }));
  state->CloseSyncState(0);
  pair->SetState(nullptr);
}

// ---- what the scan leaves out ----

TEST_F(ScannerTest, ExcludedDirectoriesMasksAndRules) {
  File(src_ + "/skip/a.txt");
  File(src_ + "/keep/b.txt");
  File(src_ + "/keep/b.log");                              // outside the mask, in a new tree
  File(src_ + "/keep/big.txt", kBase, std::string(500, 'x'));
  File(src_ + "/c.log");
  File(src_ + "/d.txt");
  File(src_ + "/e.txt", kBase, std::string(500, 'x'));
  File(src_ + "/x.txt");                                   // a file where the destination keeps a directory
  File(dst_ + "/skip/old.txt");
  File(dst_ + "/f.log");
  File(dst_ + "/g.txt");
  File(dst_ + "/gone/j.txt");                              // a deleted tree holding nothing refused
  File(dst_ + "/old/h.txt");                               // a deleted tree holding refused files
  File(dst_ + "/old/notes.log");
  File(dst_ + "/old/big.txt", kBase, std::string(500, 'x'));
  File(dst_ + "/old/inner/i.log");
  File(dst_ + "/x.txt/keep.log");
  auto command = Command(0);
  command->GetExcludeDirs()->AddField("skip", "");
  command->SetUseFilter(1);
  command->SetFileFilter("*.txt");
  // The mask decides in every tree as at the top: nothing outside it is copied or deleted,
  // and a directory that keeps such a file is still sent for deletion (the manager keeps
  // it); the source file that was to replace one is a conflict, not copied.
  ScanResult result = Scan(command.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{
                                "T1 src/d.txt dst/d.txt", "T1 src/e.txt dst/e.txt", "T4 src/keep dst/keep",
                                "T1 src/keep/b.txt dst/keep/b.txt", "T1 src/keep/big.txt dst/keep/big.txt",
                                "T8 - dst/x.txt", "T6 src/g.txt dst/g.txt", "T6 - dst/gone/j.txt", "T8 - dst/gone",
                                "T6 - dst/old/big.txt", "T6 - dst/old/h.txt", "T8 - dst/old/inner", "T8 - dst/old"}));
  EXPECT_EQ(result.errorObjects, (std::vector<std::string>{"src/x.txt"}));
  EXPECT_EQ(result.excludedDirs, 1u);

  // Files the rules refuse are neither copied nor deleted, in every tree, and are counted.
  DRX_SearchRule* rule = nullptr;
  ASSERT_TRUE(command->GetSearchRules()->AddRule(nullptr, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID));
  ASSERT_TRUE(rule->Init("LT 100"));
  result = Scan(command.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{"T1 src/d.txt dst/d.txt", "T4 src/keep dst/keep",
                                                     "T1 src/keep/b.txt dst/keep/b.txt", "T8 - dst/x.txt",
                                                     "T6 src/g.txt dst/g.txt", "T6 - dst/gone/j.txt", "T8 - dst/gone",
                                                     "T6 - dst/old/h.txt", "T8 - dst/old/inner", "T8 - dst/old"}));
  EXPECT_EQ(result.excludedFiles, 3u);

  // A pruned tree (the stateful mode, its source side deleted since the last run) keeps the
  // refused files and their directory, which stays known in sync so that the next run
  // prunes it again rather than copying it back; a new tree copies only what is taken.
  fs::remove_all(src_);
  fs::remove_all(dst_);
  File(src_ + "/new/y.txt");
  File(src_ + "/new/x.log");
  File(src_ + "/new/big.txt", kBase, std::string(500, 'x'));
  File(dst_ + "/old/h.txt");
  File(dst_ + "/old/notes.log");
  File(dst_ + "/old/big.txt", kBase, std::string(500, 'x'));
  auto stateful = Command(8);
  stateful->SetUseFilter(1);
  stateful->SetFileFilter("*.txt");
  ASSERT_TRUE(stateful->GetSearchRules()->AddRule(nullptr, DRX_RULE_SIZE, &rule, -1, DRX_INVALID_ID));
  ASSERT_TRUE(rule->Init("LT 100"));
  auto state = OpenState(FirstPair(stateful.get()), {{0, "src/old"}, {0, "src/old/h.txt"}, {0, "src/old/big.txt"}});
  ASSERT_TRUE(state->IsLastStateActive());
  result = Scan(stateful.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{"T4/3 src/new dst/new", "T1/1 src/new/y.txt dst/new/y.txt",
                                                     "T6 - dst/old/h.txt", "T8 - dst/old"}));
  EXPECT_EQ(result.states, (std::vector<std::string>{"0 src/old"}));
  EXPECT_EQ(result.excludedFiles, 2u);
  state->CloseSyncState(0);
  FirstPair(stateful.get())->SetState(nullptr);
}

TEST_F(ScannerTest, TemporaryFilesAreNeverCopiedAndStaleOnesGoOnlyWhereTheRunWrites) {
  // A user's files that merely end in ".corvantile" are ordinary files in every mode.
  File(src_ + "/a.txt.corvantile");
  File(dst_ + "/b.txt.corvantile");
  // Temporaries of the file layer: one left by a killed copy on each side, one whose writer
  // still holds its lock.
  const std::string srcStale = src_ + "/" + DRX_MakeTempName("x");
  const std::string dstStale = dst_ + "/" + DRX_MakeTempName("y");
  const std::string dstBusy = dst_ + "/" + DRX_MakeTempName("z");
  File(srcStale);
  File(dstStale);
  File(dstBusy);
  const int busy = open(dstBusy.c_str(), O_RDWR);
  ASSERT_GE(busy, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  ASSERT_EQ(fcntl(busy, F_OFD_SETLK, &lock), 0);
  auto exists = [](const std::string& path) { return access(path.c_str(), F_OK) == 0; };
  // Left by an earlier run: older than a second before the scans below begin.
  drx_test::WaitUntilLeftBehind(root_);
  // Temporaries of copies under way (changed since a second before the scan began: each is
  // changed again just before a scan), a file no writer locks (libzip's own) and the
  // temporary link of a link copy: neither removed by a mirror as extras nor copied to the
  // source by a two-way run.
  const std::string dstNew = dst_ + "/" + DRX_MakeTempName("v");
  File(dstNew);
  const std::string dstLink = dst_ + "/" + DRX_MakeTempName("w");
  ASSERT_EQ(symlink("a.txt", dstLink.c_str()), 0);
  auto writing = [&] {
    const u64 now = DRX_GetAbsTime();
    ASSERT_TRUE(drx_test::SetTimes(dstNew, now, now) && drx_test::SetTimes(dstLink, now, now));
  };
  const std::vector<std::string> expected = {"T1 src/a.txt.corvantile dst/a.txt.corvantile",
                                             "T6 src/b.txt.corvantile dst/b.txt.corvantile"};
  for (const u32 copyMode : {DRX_COPY_MODE_FAULT_TOLERANT, DRX_COPY_MODE_DIRECT}) {
    auto command = Command(0);
    command->SetCopyMode(copyMode);
    // A preview scan changes nothing.
    FakeHost preview;
    preview.processMode = 0;
    EXPECT_EQ(Scan(command.get(), &preview).actions, expected);
    EXPECT_TRUE(exists(srcStale) && exists(dstStale) && exists(dstBusy));
  }
  // A mirror writes only the destination: the stale temporary there goes, the source's and
  // the locked one stay.
  FakeHost running;
  running.processMode = 1;
  auto mirror = Command(0);
  writing();
  EXPECT_EQ(Scan(mirror.get(), &running).actions, expected);
  EXPECT_FALSE(exists(dstStale));
  EXPECT_TRUE(exists(srcStale));
  EXPECT_TRUE(exists(dstBusy));
  EXPECT_TRUE(exists(dstNew));
  // A two-way run writes both sides.
  auto twoWay = Command(3);
  writing();
  for (const std::string& action : Scan(twoWay.get(), &running).actions) {
    EXPECT_EQ(action.find(".cv~"), std::string::npos) << action;
  }
  EXPECT_FALSE(exists(srcStale));
  EXPECT_TRUE(exists(dstBusy));
  EXPECT_TRUE(std::filesystem::is_symlink(dstLink));
  close(busy);
  writing();
  Scan(twoWay.get(), &running);
  EXPECT_FALSE(exists(dstBusy));
  EXPECT_TRUE(exists(dstNew));
}

TEST_F(ScannerTest, VersionsStoreAndNonRecursivePairs) {
  File(src_ + "/__cv_versions/v.txt");
  File(dst_ + "/__cv_versions/w.txt");
  File(src_ + "/sub/a.txt");
  File(src_ + "/top.txt");
  auto command = Command(0);
  EXPECT_EQ(Scan(command.get()).actions, (std::vector<std::string>{"T4 src/sub dst/sub", "T1 src/sub/a.txt dst/sub/a.txt",
                                                                  "T1 src/top.txt dst/top.txt"}));
  FirstPair(command.get())->SetRecursive(0);
  EXPECT_EQ(Scan(command.get()).actions, (std::vector<std::string>{"T1 src/top.txt dst/top.txt"}));
}

TEST_F(ScannerTest, AFileNamedLikeTheVersionsStoreNeverDeletesIt) {
  File(src_ + "/__cv_versions");
  File(dst_ + "/__cv_versions/report_20261214.txt");
  auto mirror = Command(0);
  const ScanResult result = Scan(mirror.get());
  EXPECT_TRUE(result.actions.empty());
  EXPECT_EQ(result.errorObjects, (std::vector<std::string>{"src/__cv_versions"}));
}

// ---- links: copied and deleted as links, entered only when asked, never followed on deletion ----

TEST_F(ScannerTest, LinksAreNeverFollowedForDeletion) {
  const std::string outside = root_ + "/outside";
  File(outside + "/secret.txt");
  Link(outside, dst_ + "/lnk");             // a destination-only directory link
  Link(outside, dst_ + "/olddir/inner");    // a link inside a destination-only tree
  File(src_ + "/x/f.txt");
  Link(outside, dst_ + "/x");               // a link where the source has a directory
  Link(outside + "/secret.txt", src_ + "/fl");  // a file link in the source

  auto command = Command(0);
  ScanResult result = Scan(command.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{
                                "T1L src/fl dst/fl",
                                "T6L - dst/x",
                                "T4 src/x dst/x",
                                "T1 src/x/f.txt dst/x/f.txt",
                                "T6L src/lnk dst/lnk",
                                "T6L - dst/olddir/inner",
                                "T8 - dst/olddir",
                            }));  // a directory link not followed is removed like a file link

  command->SetCopyMetaData(DRX_COPY_FLAG_PDL);
  result = Scan(command.get());
  EXPECT_NE(std::find(result.actions.begin(), result.actions.end(), "T6L src/lnk dst/lnk"), result.actions.end());
  for (const std::string& action : result.actions) {
    EXPECT_EQ(action.find("secret"), std::string::npos) << action;
    EXPECT_EQ(action.find("outside"), std::string::npos) << action;
  }

  // Outside mirroring the link in the way is a conflict: nothing changes.
  auto twoWay = Command(3);
  result = Scan(twoWay.get());
  EXPECT_EQ(std::count(result.errorObjects.begin(), result.errorObjects.end(), "src/x"), 1);
  for (const std::string& action : result.actions) EXPECT_EQ(action.find(" dst/x"), std::string::npos) << action;
}

TEST_F(ScannerTest, FollowedDirectoryLinksAreCopiedAndLoopsStop) {
  File(root_ + "/elsewhere/e.txt");
  Link(root_ + "/elsewhere", src_ + "/linked");
  Link(src_, src_ + "/self");  // a loop back to the root
  auto command = Command(0);
  // Not followed, a directory link is one file: copied as the link itself, and counted.
  FakeHost host;
  EXPECT_EQ(Scan(command.get(), &host).actions,
            (std::vector<std::string>{"T1L src/linked dst/linked", "T1L src/self dst/self"}));
  EXPECT_EQ(host.files.load(), 2u);
  // Inside a tree that is copied whole as well.
  File(src_ + "/tree/t.txt");
  Link(root_ + "/elsewhere", src_ + "/tree/inner");
  EXPECT_EQ(Scan(command.get()).actions,
            (std::vector<std::string>{"T1L src/linked dst/linked", "T1L src/self dst/self", "T4 src/tree dst/tree",
                                      "T1L src/tree/inner dst/tree/inner", "T1 src/tree/t.txt dst/tree/t.txt"}));
  fs::remove_all(src_ + "/tree");
  // Followed, the link is entered and its tree copied; the loop stays a link.
  command->SetCopyMetaData(DRX_COPY_FLAG_PDL);
  EXPECT_EQ(Scan(command.get()).actions,
            (std::vector<std::string>{"T4 src/linked dst/linked", "T1 src/linked/e.txt dst/linked/e.txt",
                                      "T1L src/self dst/self"}));
}

TEST_F(ScannerTest, FileAgainstDirectoryConflicts) {
  File(src_ + "/a");                 // a file where the destination has a directory
  File(dst_ + "/a/inner.txt");
  File(src_ + "/b/f.txt");           // a directory where the destination has a file
  File(dst_ + "/b");
  auto mirror = Command(0);
  ScanResult result = Scan(mirror.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{"T6 - dst/a/inner.txt", "T8 - dst/a", "T1 src/a dst/a",
                                                     "T6 - dst/b", "T4 src/b dst/b", "T1 src/b/f.txt dst/b/f.txt"}));
  EXPECT_EQ(result.errors, 0u);
  for (u32 mode : {1u, 2u, 3u, 4u, 8u}) {
    auto command = Command(mode);
    result = Scan(command.get());
    EXPECT_TRUE(result.actions.empty()) << mode;
    EXPECT_EQ(result.errorObjects, (std::vector<std::string>{"src/a", "src/b"})) << mode;
  }
}

// ---- nested pair roots ----

TEST_F(ScannerTest, NestedPairRootsAreNeverEntered) {
  // The destination inside the source.
  File(root_ + "/data/a.txt");
  File(root_ + "/data/backup/a.txt", kBase);
  auto inner = Command(0, root_ + "/data", root_ + "/data/backup");
  ScanResult result = Scan(inner.get());
  EXPECT_TRUE(result.actions.empty()) << result.actions.size();
  EXPECT_EQ(result.excludedDirs, 1u);

  // The source inside the destination: the destination walk never deletes the source.
  File(root_ + "/d/src/b.txt");
  File(root_ + "/d/old.txt");
  auto outer = Command(0, root_ + "/d/src", root_ + "/d");
  result = Scan(outer.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{"T1 d/src/b.txt d/b.txt", "T6 d/src/old.txt d/old.txt"}));
}

// ---- unreadable directories: an error for the item, never a deletion ----

class UnreadableTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    // The scanner's thread inherits the lowered capabilities of this thread.
    drop_ = std::make_unique<drx_test::CapabilityDrop>(drx_test::DacCapabilities());
    if (!drop_->Effective()) GTEST_SKIP() << "cannot drop the permission override";
  }
  void TearDown() override {
    drop_.reset();
    ScannerTest::TearDown();
  }
  std::unique_ptr<drx_test::CapabilityDrop> drop_;
};

TEST_F(UnreadableTest, UnreadableSourceDirectoryDeletesNothing) {
  File(src_ + "/a.txt");
  File(src_ + "/locked/f.txt");
  File(dst_ + "/locked/k.txt");
  File(dst_ + "/locked/deep/m.txt");
  ::chmod((src_ + "/locked").c_str(), 0);
  auto command = Command(0);
  const ScanResult result = Scan(command.get());
  EXPECT_EQ(result.actions, std::vector<std::string>{"T1 src/a.txt dst/a.txt"});
  EXPECT_EQ(result.errorObjects, std::vector<std::string>{"src/locked"});
  EXPECT_EQ(result.status, DRX_SCAN_COMPLETED);
}

TEST_F(UnreadableTest, UnreadableDestinationDirectoryIsAnError) {
  File(src_ + "/locked/f.txt");
  File(dst_ + "/locked/k.txt");
  ::chmod((dst_ + "/locked").c_str(), 0);
  auto command = Command(0);
  const ScanResult result = Scan(command.get());
  EXPECT_TRUE(result.actions.empty());
  EXPECT_EQ(result.errorObjects, std::vector<std::string>{"dst/locked"});
}

TEST_F(UnreadableTest, UnreadableRootsAreErrorsForThePair) {
  File(src_ + "/a.txt");
  File(dst_ + "/b.txt");
  ::chmod(src_.c_str(), 0);
  auto command = Command(0);
  ScanResult result = Scan(command.get());
  EXPECT_TRUE(result.actions.empty());
  EXPECT_EQ(result.errorObjects, std::vector<std::string>{"src"});
  EXPECT_EQ(result.errorTexts, std::vector<std::string>{"Cannot Parse Directory (Access is denied.)"});
  EXPECT_EQ(result.lastError, DRX_ERR_OPEN_REFUSED);
  EXPECT_EQ(result.status, DRX_SCAN_COMPLETED);
  EXPECT_EQ(result.allPairsFailed, 1);

  ::chmod(src_.c_str(), 0755);
  ::chmod(dst_.c_str(), 0);
  result = Scan(command.get());
  EXPECT_TRUE(result.actions.empty());
  EXPECT_EQ(result.errorObjects, std::vector<std::string>{"dst"});

  // A source root that has gone is an error too, never an empty source.
  ::chmod(dst_.c_str(), 0755);
  fs::remove_all(src_);
  result = Scan(command.get());
  EXPECT_TRUE(result.actions.empty());
  EXPECT_EQ(result.errorObjects, std::vector<std::string>{"src"});
}

TEST_F(ScannerTest, RootsThatAreNoDirectoriesFailTheirPairWithTheCause) {
  File(src_ + "/a.txt");
  File(root_ + "/plain", kBase, "not a directory");
  Dir(root_ + "/other");
  auto command = Command(0, src_, root_ + "/plain");
  ScanResult result = Scan(command.get());
  EXPECT_TRUE(result.actions.empty());
  EXPECT_EQ(result.errorObjects, std::vector<std::string>{"plain"});
  EXPECT_EQ(result.errorTexts, std::vector<std::string>{"Cannot Parse Directory (Not a directory.)"});
  EXPECT_EQ(result.status, DRX_SCAN_COMPLETED);
  EXPECT_EQ(result.allPairsFailed, 1);

  // A second pair that can be scanned keeps the run standing.
  DRX_SyncPair* second = nullptr;
  ASSERT_TRUE(command->AddSyncPair(src_.c_str(), (root_ + "/other").c_str(), 0, &second));
  result = Scan(command.get());
  EXPECT_EQ(result.actions, std::vector<std::string>{"T1 src/a.txt other/a.txt"});
  EXPECT_EQ(result.allPairsFailed, 0);

  // A source that is a file, or cannot be read: the same with the real cause.
  auto fromFile = Command(0, root_ + "/plain", dst_);
  result = Scan(fromFile.get());
  EXPECT_EQ(result.errorTexts, std::vector<std::string>{"Cannot Parse Directory (Not a directory.)"});
  EXPECT_EQ(result.allPairsFailed, 1);

  // A second destination that cannot be used leaves its pair's first pass standing.
  auto withDest2 = Command(0);
  DRX_SyncPair* pair = FirstPair(withDest2.get());
  pair->SetDest2((root_ + "/plain").c_str());
  pair->SetDest2Mode(1);
  result = Scan(withDest2.get());
  EXPECT_EQ(result.errorObjects, std::vector<std::string>{"plain"});
  EXPECT_EQ(result.allPairsFailed, 0);
}

// ---- special files ----

TEST_F(ScannerTest, SpecialFilesAreReportedOnceAndNeverCounted) {
  File(src_ + "/a.txt");
  ASSERT_EQ(mkfifo((src_ + "/pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dst_ + "/dpipe").c_str(), 0644), 0);          // only in the destination
  File(dst_ + "/gone/g.txt");
  ASSERT_EQ(mkfifo((dst_ + "/gone/inner").c_str(), 0644), 0);     // in a tree a mirror deletes
  File(src_ + "/new/n.txt");
  ASSERT_EQ(mkfifo((src_ + "/new/p2").c_str(), 0644), 0);         // in a tree a mirror copies
  for (u32 flags : {0u, static_cast<u32>(DRX_COPY_FLAG_PSF)}) {
    auto command = Command(0);
    command->SetCopyMetaData(flags);
    FakeHost host;
    const ScanResult result = Scan(command.get(), &host);
    EXPECT_EQ(result.actions, (std::vector<std::string>{"T1 src/a.txt dst/a.txt", "T4 src/new dst/new",
                                                        "T1 src/new/n.txt dst/new/n.txt", "T6 - dst/gone/g.txt",
                                                        "T8 - dst/gone"}))
        << flags;
    EXPECT_EQ(result.specialFiles, 4u);
    EXPECT_EQ(result.totalFiles, 3u);  // a.txt, n.txt, g.txt
    EXPECT_EQ(host.errorFiles.load(), 0u);
    ASSERT_EQ(result.errorTexts.size(), 1u);
    EXPECT_EQ(result.errorObjects[0], "src/new/p2");  // the first one met
    EXPECT_NE(result.errorTexts[0].find("Special Files Not Synchronized (4 "), std::string::npos) << result.errorTexts[0];
  }

  // A special file where the source has a file is in the way: a mirror replaces it, the
  // other modes report the file.
  ASSERT_EQ(mkfifo((dst_ + "/a.txt").c_str(), 0644), 0);
  auto mirror = Command(0);
  EXPECT_EQ(Scan(mirror.get()).actions[0], "T6 src/a.txt dst/a.txt");
  auto update = Command(1);
  const ScanResult result = Scan(update.get());
  EXPECT_EQ(std::count(result.errorObjects.begin(), result.errorObjects.end(), "src/a.txt"), 1);
}

// ---- interrupted copies ----

TEST_F(ScannerTest, InterruptedCopiesAreDeletedAndCopiedAgain) {
  File(src_ + "/p.txt");
  File(dst_ + "/p.txt");
  File(src_ + "/q.txt");
  const char mark[] = "1";
  if (::setxattr((dst_ + "/p.txt").c_str(), DRX_PARTIAL_MARK_NAME, mark, 1, 0) != 0 ||
      ::setxattr((src_ + "/q.txt").c_str(), DRX_PARTIAL_MARK_NAME, mark, 1, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  drx_test::WaitUntilLeftBehind(root_);  // marked by an earlier run
  auto command = Command(0);
  EXPECT_EQ(Scan(command.get()).actions, (std::vector<std::string>{"T1 src/q.txt dst/q.txt"}))
      << "without IPCF the marks mean nothing";
  command->SetCopyMetaData(DRX_COPY_FLAG_IPCF);
  EXPECT_EQ(Scan(command.get()).actions, (std::vector<std::string>{"T1 src/p.txt dst/p.txt"}));
  EXPECT_FALSE(fs::exists(dst_ + "/p.txt"));
  EXPECT_FALSE(fs::exists(src_ + "/q.txt"));
  EXPECT_TRUE(fs::exists(src_ + "/p.txt"));
}

// ---- path limits ----

TEST_F(ScannerTest, DestinationPathsOf4096BytesAreTooLong) {
  // Source and destination roots differ by one byte, so a source file whose path has 4095
  // bytes has a 4096-byte destination path.
  const std::string src = root_ + "/s";
  const std::string dst = root_ + "/dd";
  std::string dir;
  const std::string part(200, 'p');
  while (src.size() + dir.size() + 1 + part.size() + 1 + 10 < 4095) dir += "/" + part;
  Dir(src + dir);
  Dir(dst + dir);
  const size_t nameLength = 4095 - (src.size() + dir.size() + 1);
  const std::string longName(nameLength, 'n');
  const std::string shorterName(nameLength - 1, 'm');
  File(src + dir + "/" + longName);
  File(src + dir + "/" + shorterName);
  ASSERT_EQ((dst + dir + "/" + longName).size(), 4096u);
  auto command = Command(2, src, dst);
  const ScanResult result = Scan(command.get());
  ASSERT_EQ(result.actions.size(), 1u);
  EXPECT_NE(result.actions[0].find(shorterName), std::string::npos);
  EXPECT_EQ(result.errors, 1u);
  EXPECT_EQ(result.lastError, DRX_ERR_PATH_TOO_LONG);
}

// ---- advanced options of the user configuration ----

class ScannerOptionsTest : public ScannerTest {
 protected:
  void SetUp() override {
    ScannerTest::SetUp();
    setenv("CORVANTILE_ROOT", (root_ + "/data").c_str(), 1);
    KRL_ForgetSecretKeys();
    u32 error = 0;
    ASSERT_TRUE(config_.Init("corvan", &error)) << error;
    user_ = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
    ASSERT_TRUE(user_->IsValid());
  }
  void TearDown() override {
    user_.reset();
    unsetenv("CORVANTILE_ROOT");
    KRL_ForgetSecretKeys();
    ScannerTest::TearDown();
  }
  void SetOption(const char* name, int on) {
    if (!user_->SetAdvancedOption(name, on)) user_->GetAdvancedOptions()->AddField(name, on);
    ASSERT_EQ(user_->GetAdvancedOption(name), on);
  }

  KRL_Config config_;
  std::unique_ptr<DRX_SyncConfigUser> user_;
};

TEST_F(ScannerOptionsTest, AbortOnCriticalErrorsEndsTheScanAtAPairError) {
  File(root_ + "/s2/b.txt");
  auto command = Command(0, root_ + "/missing", dst_);
  ASSERT_TRUE(command->AddSyncPair((root_ + "/s2").c_str(), (root_ + "/d2").c_str(), 0, nullptr));
  ScanResult result = Scan(command.get(), nullptr, user_.get());
  EXPECT_EQ(result.actions, (std::vector<std::string>{"T4 s2 d2", "T1 s2/b.txt d2/b.txt"}));
  EXPECT_EQ(result.errorObjects, std::vector<std::string>{"missing"});
  EXPECT_EQ(result.failed, 0);

  SetOption(DRX_OPTION_ABORT_ON_CRITICAL_ERRORS, 1);
  result = Scan(command.get(), nullptr, user_.get());
  EXPECT_TRUE(result.actions.empty());
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.status, DRX_SCAN_FAILED);
  EXPECT_EQ(result.stopError, DRX_ERR_CRITICAL_SCAN);
  EXPECT_EQ(result.lastError, DRX_ERR_NOT_FOUND);
}

TEST_F(ScannerOptionsTest, PendingActionsGoToTheSyncLogOfARunThatExecutes) {
  File(src_ + "/a.txt");
  File(src_ + "/b.txt");
  auto command = Command(0);
  command->SetSaveSyncLog(1);
  ASSERT_TRUE(command->SetSyncLogDirectory(root_.c_str()));
  SetOption(DRX_OPTION_LOG_PENDING_ACTIONS, 1);
  DRX_SyncLog log;
  ASSERT_TRUE(log.Init(user_.get(), command.get()));
  FakeHost host;
  host.syncLog = &log;
  host.processMode = 0;  // a preview scan logs nothing
  EXPECT_EQ(Scan(command.get(), &host, user_.get()).actions.size(), 2u);
  EXPECT_EQ(log.GetBufferedLines(), 0u);
  FakeHost streaming;
  streaming.syncLog = &log;
  streaming.processMode = 1;
  EXPECT_EQ(Scan(command.get(), &streaming, user_.get()).actions.size(), 2u);
  EXPECT_EQ(log.GetBufferedLines(), 2u);
  SetOption(DRX_OPTION_LOG_PENDING_ACTIONS, 0);
  EXPECT_EQ(Scan(command.get(), &streaming, user_.get()).actions.size(), 2u);
  EXPECT_EQ(log.GetBufferedLines(), 2u);
}

// ---- pause and stop ----

TEST_F(ScannerTest, PauseHoldsAfterADirectoryPairAndStopEndsTheScan) {
  File(src_ + "/a/1.txt");
  File(src_ + "/b/2.txt");
  auto command = Command(0);
  FakeHost host;
  DRX_SyncActionQueue queue(DRX_SYNC_INPUT_QUEUE);
  DRX_Event pause(1, 0);  // paused from the start
  DRX_SyncScanner scanner(nullptr, &host, command.get(), &queue, &pause, &host.pool);
  ASSERT_TRUE(scanner.Start());
  EXPECT_FALSE(scanner.Start()) << "already running";
  // The first directory pair is done, then the scan holds.
  std::vector<std::string> actions;
  auto drain = [&](int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    tagDRX_SYNC_ACTION* action = nullptr;
    while (std::chrono::steady_clock::now() < end) {
      if (queue.Pop(10, &action)) actions.push_back(Describe(&host, action));
    }
  };
  drain(300);
  EXPECT_EQ(actions, (std::vector<std::string>{"T4 src/a dst/a", "T1 src/a/1.txt dst/a/1.txt"}));
  EXPECT_EQ(scanner.GetStatus(), DRX_SCAN_ACTIVE);
  pause.Set();
  drain(300);
  EXPECT_EQ(actions.size(), 4u);
  EXPECT_EQ(scanner.Wait(DRX_INFINITE), DRX_WAIT_SIGNALED);
  EXPECT_EQ(scanner.GetStatus(), DRX_SCAN_COMPLETED);

  // A scan that gets no record keeps trying until it is stopped.
  host.starve = true;
  DRX_SyncScanner starved(nullptr, &host, command.get(), &queue, &pause, &host.pool);
  ASSERT_TRUE(starved.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(starved.GetStatus(), DRX_SCAN_ACTIVE);
  starved.Stop();
  EXPECT_EQ(starved.IsFailed(), 1);
  EXPECT_EQ(starved.GetStopError(), DRX_ERR_STOPPED_RUN);
  EXPECT_EQ(starved.GetStatus(), DRX_SCAN_FAILED);

  // A record that cannot be allocated never comes by waiting: the scan ends at once.
  host.starve = false;
  host.exhausted = true;
  DRX_SyncScanner exhausted(nullptr, &host, command.get(), &queue, &pause, &host.pool);
  ASSERT_TRUE(exhausted.Start());
  EXPECT_EQ(exhausted.Wait(DRX_INFINITE), DRX_WAIT_SIGNALED);
  EXPECT_EQ(exhausted.IsFailed(), 1);
  EXPECT_EQ(exhausted.GetLastError(), DRX_ERR_NO_OBJECT);
  EXPECT_EQ(exhausted.GetStopError(), DRX_ERR_NO_OBJECT);
}

TEST(ScannerConstruction, NeedsItsParts) {
  DRX_SyncCommand command(nullptr);
  FakeHost host;
  DRX_SyncActionQueue queue(DRX_SYNC_INPUT_QUEUE);
  DRX_Event pause(1, 1);
  EXPECT_TRUE(DRX_SyncScanner(nullptr, &host, &command, &queue, &pause, &host.pool).IsValid());
  EXPECT_FALSE(DRX_SyncScanner(nullptr, static_cast<DRX_SyncScanHost*>(nullptr), &command, &queue, &pause, &host.pool)
                   .IsValid());
  EXPECT_FALSE(DRX_SyncScanner(nullptr, &host, nullptr, &queue, &pause, &host.pool).IsValid());
  DRX_SyncScanner idle(nullptr, &host, &command, &queue, &pause, &host.pool);
  EXPECT_EQ(idle.GetStatus(), DRX_SCAN_IDLE);
  EXPECT_EQ(idle.GetLastError(), DRX_INVALID_ID);
  EXPECT_EQ(idle.GetMaxPendingScans(), 0u);
  EXPECT_EQ(idle.Stop(), 1);
}

}  // namespace scanner_test