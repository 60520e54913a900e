// Two-way sync with saved state through the whole engine on real trees: a first run without
// a state merges and the next one propagates deletions; a damaged state is kept aside and
// loses nothing; an edit since the last run wins over a deletion on the other side, also
// inside a directory renamed or deleted there; a file or a directory deleted on one side
// takes from the other only what the state knows in sync and unchanged; the run time a state
// records is the time taken before the scan that built the committed run's actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_bloom.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/syncpair.h"
#include "libcore/state/pairstate.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"
#include "libkrl/krl_paths.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

constexpr u32 kTwoWayState = 8;

class SyncManagerStateTest : public DRX_EnginePairFixture<> {
 protected:
  void SetUp() override {
    DRX_EnginePairFixture<>::SetUp();
    if (HasFatalFailure()) return;
    command_ = std::make_unique<DRX_SyncCommand>(user_.get());
    ASSERT_TRUE(command_->SetName("Stateful"));
    command_->SetId(3);
    ASSERT_TRUE(command_->AddSyncPair(src_.c_str(), dst_.c_str(), kTwoWayState, nullptr));
  }

  // One run on a manager of its own, as the utility and the self test make them: init,
  // start, wait, stop. Preview mode 2 (a preview sync) runs a preview scan first on the same
  // manager. The final status.
  u32 Run(u32 processMode = DRX_PROCESS_STREAM_SYNC) {
    DRX_SyncManager manager(&config_, user_.get(), nullptr, nullptr);
    auto once = [&](u32 mode) {
      return DRX_RunToEnd(&manager, command_.get(), mode) ? manager.GetProcessStatus() : 0xDEADu;
    };
    if (processMode == DRX_PROCESS_PREVIEW_SYNC) {
      const u32 scanned = once(DRX_PROCESS_PREVIEW_SCAN);
      if (scanned != DRX_PROCESS_COMPLETED) return scanned;
      between_scan_and_sync_(&manager);
    }
    return once(processMode);
  }

  std::string StateDir() const {
    std::string dir = user_->GetStateDirectory();
    if (dir.empty()) KRL_GetStateDir(&dir);
    return dir;
  }
  std::string LastStateFile() const {
    return DRX_SyncPairState::GetStateFileName(StateDir().c_str(), command_->GetId(), 0, 0);
  }
  // The run time the last state records.
  u64 LastRunTime() const {
    DRX_BloomState state;
    tagDRX_SYNC_STATE_HEADER header;
    EXPECT_TRUE(state.LoadStateFile(LastStateFile().c_str()));
    EXPECT_TRUE(DRX_DecodeSyncStateHeader(state.GetOwnerData(), &header));
    return header.runTime;
  }

  void ExpectBothSides(const std::vector<std::string>& files) {
    EXPECT_EQ(DRX_TreeEntries(src_), files);
    EXPECT_EQ(DRX_TreeEntries(dst_), files);
  }
  // Writes a file after the last run: the coarse clock the file system stamps with must
  // have moved past the run time first.
  void Edit(const std::string& path, const std::string& content) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tree_.File(path, content);
  }

  // Returns once the file system stamps a time later than the last state's commit, so that a
  // change made now shows as made after the last run.
  void PastTheLastCommit() {
    const auto committed = fs::last_write_time(LastStateFile());
    const std::string probe = tree_.Root() + "/clock.probe";
    do {
      std::this_thread::yield();
      tree_.File("clock.probe", "t");
    } while (fs::last_write_time(probe) <= committed);
    fs::remove(probe);
  }

  std::unique_ptr<DRX_SyncCommand> command_;
  std::function<void(DRX_SyncManager*)> between_scan_and_sync_ = [](DRX_SyncManager*) {};
};

TEST_F(SyncManagerStateTest, FirstRunMergesAndTheSecondPropagatesDeletions) {
  tree_.File("src/a.txt", "a");
  tree_.File("src/d/x.txt", "x");
  tree_.File("dst/b.txt", "b");
  tree_.File("dst/e/y.txt", "y");
  tree_.File("dst/e/f/z.txt", "z");
  ASSERT_FALSE(fs::exists(LastStateFile()));
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  // No state: nothing was deleted, each side got what the other had.
  ExpectBothSides({"a.txt=a", "b.txt=b", "d/", "d/x.txt=x", "e/", "e/f/", "e/f/z.txt=z", "e/y.txt=y"});
  ASSERT_TRUE(fs::exists(LastStateFile()));

  // The state after that one run knows every path, those copied by the run included.
  fs::remove(src_ + "/a.txt");          // walked and in sync
  fs::remove(dst_ + "/b.txt");          // copied to the source by the merge
  fs::remove(src_ + "/d/x.txt");        // copied inside a new tree
  fs::remove_all(src_ + "/e/f");        // a directory copied inside a new tree
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  ExpectBothSides({"d/", "e/", "e/y.txt=y"});

  // And the next run starts from there.
  fs::remove_all(dst_ + "/e");
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  ExpectBothSides({"d/"});
}

TEST_F(SyncManagerStateTest, DamagedStateIsKeptAsideAndTheRunDeletesNothing) {
  tree_.File("src/a.txt", "a");
  tree_.File("src/gone.txt", "g");
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  ExpectBothSides({"a.txt=a", "gone.txt=g"});
  std::string bytes = ReadAll(LastStateFile());
  bytes[bytes.size() / 2] ^= 0x20;
  tree_.File(LastStateFile().substr(tree_.Root().size() + 1), bytes);

  tree_.File("dst/only_dst.txt", "new");  // new in the destination since
  fs::remove(src_ + "/gone.txt");         // deleted from the source since
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  // The state tells nothing: nothing is deleted, both sides are merged.
  ExpectBothSides({"a.txt=a", "gone.txt=g", "only_dst.txt=new"});
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(StateDir())) {
    if (entry.path().filename().string().find("_last_state.bin.corrupt-") != std::string::npos) {
      ++aside;
      EXPECT_EQ(ReadAll(entry.path().string()), bytes);
    }
  }
  EXPECT_EQ(aside, 1);

  // The merge run left a sound state: deletions propagate again.
  fs::remove(src_ + "/gone.txt");
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  ExpectBothSides({"a.txt=a", "only_dst.txt=new"});
}

TEST_F(SyncManagerStateTest, AnEditWinsOverADeletionBothWays) {
  tree_.File("src/a.txt", "a");
  tree_.File("src/b.txt", "b");
  tree_.File("src/c.txt", "c");
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  Edit("dst/a.txt", "a edited in the destination");
  fs::remove(src_ + "/a.txt");
  Edit("src/b.txt", "b edited in the source");
  fs::remove(dst_ + "/b.txt");
  fs::remove(dst_ + "/c.txt");  // deleted, the other side unchanged: the deletion goes through
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  ExpectBothSides({"a.txt=a edited in the destination", "b.txt=b edited in the source"});
}

TEST_F(SyncManagerStateTest, ADirectoryRenamedOnOneSideKeepsAFileEditedOnTheOther) {
  tree_.File("src/docs/report.txt", "draft");
  tree_.File("src/docs/notes.txt", "notes");
  tree_.File("src/docs/old/archive.txt", "archive");
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  // Both ways round: renamed in the source and edited in the destination, and the reverse.
  for (const bool renameInSource : {true, false}) {
    SCOPED_TRACE(renameInSource ? "renamed in the source" : "renamed in the destination");
    const std::string& renamedSide = renameInSource ? src_ : dst_;
    const std::string editedSide = renameInSource ? "dst" : "src";
    fs::remove_all(src_ + "/papers");
    fs::remove_all(dst_ + "/papers");
    fs::rename(renamedSide + "/docs", renamedSide + "/papers");
    Edit(editedSide + "/docs/report.txt", "final");
    ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
    // The renamed tree arrives on the other side; the old name keeps the edited file only.
    ExpectBothSides({"docs/", "docs/report.txt=final", "papers/", "papers/notes.txt=notes", "papers/old/",
                     "papers/old/archive.txt=archive", "papers/report.txt=draft"});
    // Back to one tree for the other way round.
    fs::remove_all(src_ + "/docs");
    fs::remove_all(dst_ + "/docs");
    fs::rename(src_ + "/papers", src_ + "/docs");
    fs::rename(dst_ + "/papers", dst_ + "/docs");
    tree_.File("src/docs/report.txt", "draft");
    tree_.File("dst/docs/report.txt", "draft");
    fs::last_write_time(src_ + "/docs/report.txt", fs::last_write_time(dst_ + "/docs/report.txt"));
    ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
    ExpectBothSides({"docs/", "docs/notes.txt=notes", "docs/old/", "docs/old/archive.txt=archive",
                     "docs/report.txt=draft"});
  }
}

// A directory deleted on one side: on the other, an old-dated file or directory the state
// does not know (as `mv`, `cp -p` or `tar x` leave them) is new, also one made while the last
// run went (after its scan, so that its change time tells nothing), and an old-dated file
// moved over a synced path has changed (its change time tells); they are kept and copied back
// with their directories. What was synced and is unchanged goes, on either side, also where
// the last run itself copied it.
TEST_F(SyncManagerStateTest, ADeletedDirectoryTakesOnlyWhatTheStateKnowsUnchanged) {
  struct Row {
    const char* name;
    bool keptOnSource;  // the directory is deleted from the other side
    const char* added;  // the old-dated file, below the directory ("" for none)
    bool movedOver;     // renamed over the synced file of that path
    bool duringLastRun; // made between the first run's scan and its copies, not after the run
    std::vector<std::string> expected;  // the directory's entries on both sides afterwards
  };
  const Row rows[] = {
      {"new file, source", true, "new.txt", false, false, {"new.txt=new"}},
      {"new file, destination", false, "new.txt", false, false, {"new.txt=new"}},
      {"new file at depth, source", true, "sub/new.txt", false, false, {"sub/", "sub/new.txt=new"}},
      {"new file at depth, destination", false, "sub/new.txt", false, false, {"sub/", "sub/new.txt=new"}},
      {"new directory, source", true, "more/deep/new.txt", false, false,
       {"more/", "more/deep/", "more/deep/new.txt=new"}},
      {"new directory, destination", false, "more/deep/new.txt", false, false,
       {"more/", "more/deep/", "more/deep/new.txt=new"}},
      {"new file made during the last run, source", true, "sub/new.txt", false, true, {"sub/", "sub/new.txt=new"}},
      {"moved over a synced file, source", true, "a.txt", true, false, {"a.txt=new"}},
      {"moved over a synced file, destination", false, "sub/b.txt", true, false, {"sub/", "sub/b.txt=new"}},
      {"nothing new, source", true, "", false, false, {}},
      {"nothing new, destination", false, "", false, false, {}},
  };
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  const auto dir = [](size_t row) { return "r" + std::to_string(row); };
  const auto add = [&](size_t i) {
    const Row& row = rows[i];
    if (row.added[0] == '\0') return;
    const std::string target = (row.keptOnSource ? src_ : dst_) + "/" + dir(i) + "/" + row.added;
    const std::string written = row.movedOver ? tree_.Root() + "/moving.txt" : target;
    tree_.File(written.substr(tree_.Root().size() + 1), "new");
    fs::last_write_time(written, old);
    if (row.movedOver) fs::rename(written, target);
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    tree_.File("src/" + dir(i) + "/a.txt", "a");
    tree_.File("src/" + dir(i) + "/sub/b.txt", "b");
  }
  // A preview sync, so that files can come between its scan and its copies.
  between_scan_and_sync_ = [&](DRX_SyncManager*) {
    for (size_t i = 0; i < std::size(rows); ++i) {
      if (rows[i].duringLastRun) add(i);
    }
  };
  ASSERT_EQ(Run(DRX_PROCESS_PREVIEW_SYNC), DRX_PROCESS_COMPLETED);
  PastTheLastCommit();
  for (size_t i = 0; i < std::size(rows); ++i) {
    if (!rows[i].duringLastRun) add(i);
    fs::remove_all((rows[i].keptOnSource ? dst_ : src_) + "/" + dir(i));
  }
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    // "(gone)": the directory itself went.
    const std::vector<std::string> expected =
        rows[i].expected.empty() ? std::vector<std::string>{"(gone)"} : rows[i].expected;
    for (const std::string& side : {src_, dst_}) {
      const std::string path = side + "/" + dir(i);
      EXPECT_EQ(fs::exists(path) ? DRX_TreeEntries(path) : std::vector<std::string>{"(gone)"}, expected) << path;
    }
  }
}

// A file deleted on one side, alone (no directory deleted with it): on the other side an
// old-dated different file moved over it since the last run (as `mv`, `cp -p`, `tar x` or a
// restore leave it: its change time is new) has changed and is kept and copied back, in
// both directions; what was synced and is unchanged goes.
TEST_F(SyncManagerStateTest, ADeletedFileTakesTheOtherSideOnlyWhenTheStateKnowsItUnchanged) {
  struct Row {
    const char* name;
    bool keptOnSource;  // the file is deleted from the other side
    bool movedOver;     // an old-dated different file is renamed over it after the last run
  };
  const Row rows[] = {
      {"moved over, source", true, true},
      {"moved over, destination", false, true},
      {"unchanged, source", true, false},
      {"unchanged, destination", false, false},
  };
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  const auto name = [](size_t row) { return "f" + std::to_string(row) + ".txt"; };
  for (size_t i = 0; i < std::size(rows); ++i) tree_.File("src/" + name(i), "synced");
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  PastTheLastCommit();
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    if (row.movedOver) {
      tree_.File("moving.txt", "restored");
      fs::last_write_time(tree_.Root() + "/moving.txt", old);
      fs::rename(tree_.Root() + "/moving.txt", (row.keptOnSource ? src_ : dst_) + "/" + name(i));
    }
    fs::remove((row.keptOnSource ? dst_ : src_) + "/" + name(i));
  }
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    for (const std::string& side : {src_, dst_}) {
      const std::string path = side + "/" + name(i);
      EXPECT_EQ(fs::exists(path) ? ReadAll(path) : "(gone)", rows[i].movedOver ? "restored" : "(gone)") << path;
    }
  }
}

// A pair with a stateful second destination: what did not happen in that destination's
// pass (here a copy left unselected in a preview sync) is recorded in that pass's own sets,
// so the next run copies the file again instead of taking its absence there for a deletion
// from the second destination.
TEST_F(SyncManagerStateTest, ASecondDestinationsCopyThatDidNotHappenIsCopiedByTheNextRun) {
  const std::string dst2 = tree_.Dir("dst2");
  DRX_SyncPair* pair = nullptr;
  ASSERT_TRUE(command_->GetFirstPair(&pair));
  ASSERT_TRUE(pair->SetDest2(dst2.c_str()));
  ASSERT_TRUE(pair->SetDest2Mode(9));
  tree_.File("src/a.txt", "a");
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  ASSERT_EQ(DRX_TreeEntries(dst2), std::vector<std::string>{"a.txt=a"});

  tree_.File("src/b.txt", "b");
  int unselected = 0;
  between_scan_and_sync_ = [&](DRX_SyncManager* manager) {
    for (tagDRX_SYNC_ACTION* a = manager->GetActionList()->first; a != nullptr; a = a->next) {
      if (a->secondDest != 0 && a->name != nullptr && std::string(a->name) == "b.txt") {
        a->selected = 0;
        ++unselected;
      }
    }
  };
  ASSERT_EQ(Run(DRX_PROCESS_PREVIEW_SYNC), DRX_PROCESS_COMPLETED);
  ASSERT_EQ(unselected, 1);
  ExpectBothSides({"a.txt=a", "b.txt=b"});
  ASSERT_EQ(DRX_TreeEntries(dst2), std::vector<std::string>{"a.txt=a"});

  between_scan_and_sync_ = [](DRX_SyncManager*) {};
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  ExpectBothSides({"a.txt=a", "b.txt=b"});
  EXPECT_EQ(DRX_TreeEntries(dst2), (std::vector<std::string>{"a.txt=a", "b.txt=b"}));
}

TEST_F(SyncManagerStateTest, TheStateRecordsTheTimeTakenBeforeTheScanOfItsActions) {
  tree_.File("src/a.txt", "a");
  u64 before = DRX_GetAbsTimeNs();
  ASSERT_EQ(Run(), DRX_PROCESS_COMPLETED);
  const u64 streamed = LastRunTime();
  EXPECT_GE(streamed, before);
  EXPECT_LE(streamed, DRX_GetAbsTimeNs());

  // A preview sync commits the time of the preview scan before it, not its own.
  tree_.File("src/b.txt", "b");
  u64 scanned = 0;
  u64 syncStart = 0;
  before = DRX_GetAbsTimeNs();
  between_scan_and_sync_ = [&](DRX_SyncManager*) {
    scanned = DRX_GetAbsTimeNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    syncStart = DRX_GetAbsTimeNs();
  };
  ASSERT_EQ(Run(DRX_PROCESS_PREVIEW_SYNC), DRX_PROCESS_COMPLETED);
  ExpectBothSides({"a.txt=a", "b.txt=b"});
  EXPECT_GE(LastRunTime(), before);
  EXPECT_LE(LastRunTime(), scanned);
  EXPECT_LT(LastRunTime(), syncStart);

  // A preview scan that finds nothing commits at once, with its own time.
  before = DRX_GetAbsTimeNs();
  ASSERT_EQ(Run(DRX_PROCESS_PREVIEW_SCAN), DRX_PROCESS_COMPLETED);
  EXPECT_GE(LastRunTime(), before);
}

}  // namespace
