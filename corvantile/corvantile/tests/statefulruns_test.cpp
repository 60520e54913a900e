// Two-way runs with saved state through the built program (`-batch_execute` of one XML
// command): a deletion on one side carries over to a file on the other only where the state
// knows that file in sync and unchanged, also between the source and a stateful second
// destination, whose state is its own. The rules themselves are tested in the engine's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "libbase/drx_bloom.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libcore/state/pairstate.h"
#include "libkrl/testing/data_root.h"
#include "corvantile/testing/program_runner.h"
#include "user_configurations.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class StatefulRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.IsValid());
    dir_ = data_.Dir();
    src_ = dir_ / "src";
    dst_ = dir_ / "dst";
    batch_ = dir_ / "batch";
    Export(batch_, {src_, dst_}, DRX_SYNC_MODE_TWO_WAY_STATE);
  }

  // Writes `batch`/stateful.xml: one pair from sides[0] to sides[1] in syncMode and, with a
  // third side, to it as the second destination in dest2Mode. Creates the sides.
  void Export(const fs::path& batch, const std::vector<fs::path>& sides, u32 syncMode, u32 dest2Mode = 0) {
    for (const fs::path& side : sides) fs::create_directories(side);
    const auto configurations = corvantile_test::LoadConfigurations();
    ASSERT_FALSE(HasFailure());
    DRX_SyncCommand command(configurations->user.get());
    ASSERT_EQ(command.SetName("Stateful"), 1);
    DRX_SyncPair* pair = nullptr;
    ASSERT_EQ(command.AddSyncPair(sides[0].c_str(), sides[1].c_str(), syncMode, &pair), 1);
    if (sides.size() > 2) {
      ASSERT_EQ(pair->SetDest2(sides[2].c_str()), 1);
      ASSERT_EQ(pair->SetDest2Mode(dest2Mode), 1);
    }
    fs::create_directories(batch);
    ASSERT_EQ(command.ExportXml(&configurations->config, (batch / "stateful.xml").c_str()), 1);
  }

  corvantile_test::ProgramResult Run(const fs::path& batch = {}) {
    return corvantile_test::RunProgram({"-batch_execute", (batch.empty() ? batch_ : batch).string()}, dir_.string());
  }

  // Runs the command of `batch` once; a failure says which run.
  void RunClean(const fs::path& batch, const std::string& which) {
    const corvantile_test::ProgramResult r = Run(batch);
    EXPECT_EQ(r.exitCode, 0) << which << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("Operation Successfully Completed"), std::string::npos) << which << "\n" << r.out;
  }

  // Renames a different file with a date 400 days old over `path` (as `mv`, `cp -p`, `tar x`
  // or a restore leave it: its change time is new).
  void MoveOldDatedOver(const fs::path& path, const std::string& text) {
    WriteFile(dir_ / "restored.txt", text);
    fs::last_write_time(dir_ / "restored.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    fs::rename(dir_ / "restored.txt", path);
  }

  // Returns once the file system stamps a time later than every saved state's, so that a
  // change made now shows as made after the last run's commit.
  void PastTheLastCommit() {
    fs::file_time_type newest = fs::file_time_type::min();
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(data_.Root()) / "state")) {
      if (entry.is_regular_file()) newest = std::max(newest, entry.last_write_time());
    }
    const fs::path probe = dir_ / "clock.probe";
    do {
      std::this_thread::yield();
      WriteFile(probe, "t");
    } while (fs::last_write_time(probe) <= newest);
    fs::remove(probe);
  }

  static std::string Content(const fs::path& path) { return fs::exists(path) ? drx_test::ReadAll(path) : "(gone)"; }

  krl_test::DataRoot data_{"statefulruns"};
  fs::path dir_, src_, dst_, batch_;
};

// An old-dated different file moved over a synced path (as `mv`, `cp -p`, `tar x` or a
// restore leave it: its change time is new) while the other side deleted that path is kept
// and copied back; a synced unchanged file deleted on the other side goes.
TEST_F(StatefulRuns, AFileMovedOverAPathDeletedOnTheOtherSideIsKeptAndCopiedBack) {
  WriteFile(src_ / "moved.txt", "synced");
  WriteFile(src_ / "same.txt", "synced");
  corvantile_test::ProgramResult r = Run();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  ASSERT_EQ(Content(dst_ / "moved.txt"), "synced");
  PastTheLastCommit();

  MoveOldDatedOver(dst_ / "moved.txt", "restored");
  fs::remove(src_ / "moved.txt");
  fs::remove(dst_ / "same.txt");
  r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Operation Successfully Completed"), std::string::npos) << r.out;
  EXPECT_EQ(Content(src_ / "moved.txt"), "restored");
  EXPECT_EQ(Content(dst_ / "moved.txt"), "restored");
  EXPECT_EQ(Content(src_ / "same.txt"), "(gone)");
  EXPECT_EQ(Content(dst_ / "same.txt"), "(gone)");
}

// A pair with a stateful second destination, run four times after one change per file:
// each destination's pass decides by what it synced with the source, so a file new on any
// side reaches the other two and stays, an old-dated file moved over the second
// destination's copy while the source deleted it is copied back everywhere, and a synced
// unchanged file deleted on one side goes from the other two. With SYNC-TWO-WAY between the
// source and the destination, the source decides what the destination holds: a file new
// there goes, one deleted there comes back.
TEST_F(StatefulRuns, AStatefulSecondDestinationTakesNewFilesAndDeletionsToTheOtherSides) {
  enum Change {
    kNewOnSource,
    kNewOnDest,
    kNewOnDest2,
    kMovedOverDest2,
    kDeletedOnSource,
    kDeletedOnDest,
    kDeletedOnDest2,
  };
  struct Row {
    const char* name;
    Change change;
    const char* stateful;  // on every side after runs 2 and 4, SyncMode 8
    const char* twoWay;    // the same, SyncMode 3
  };
  const Row rows[] = {
      {"new_src.txt", kNewOnSource, "new", "new"},
      {"new_dst.txt", kNewOnDest, "new", "(gone)"},
      {"new_dst2.txt", kNewOnDest2, "new", "new"},
      {"moved.txt", kMovedOverDest2, "restored", "restored"},
      {"del_src.txt", kDeletedOnSource, "(gone)", "(gone)"},
      {"del_dst.txt", kDeletedOnDest, "(gone)", "synced"},
      {"del_dst2.txt", kDeletedOnDest2, "(gone)", "(gone)"},
  };
  for (u32 syncMode : {DRX_SYNC_MODE_TWO_WAY_STATE, DRX_SYNC_MODE_TWO_WAY}) {
    const std::string mode = "SyncMode " + std::to_string(syncMode) + " with Dest2Mode 9";
    SCOPED_TRACE(mode);
    const fs::path base = dir_ / ("mode" + std::to_string(syncMode));
    const std::vector<fs::path> sides = {base / "src", base / "dst", base / "dst2"};
    const fs::path batch = base / "batch";
    Export(batch, sides, syncMode, 9);
    ASSERT_FALSE(HasFatalFailure());
    for (const Row& row : rows) {
      if (row.change >= kMovedOverDest2) WriteFile(sides[0] / row.name, "synced");
    }
    RunClean(batch, "first run");
    RunClean(batch, "second run");
    for (const Row& row : rows) {
      for (const fs::path& side : sides) {
        if (row.change >= kMovedOverDest2) {
          ASSERT_EQ(Content(side / row.name), "synced") << side;
        }
      }
    }
    PastTheLastCommit();
    for (const Row& row : rows) {
      switch (row.change) {
        case kNewOnSource:
        case kNewOnDest:
        case kNewOnDest2:
          WriteFile(sides[row.change - kNewOnSource] / row.name, "new");
          break;
        case kMovedOverDest2:
          MoveOldDatedOver(sides[2] / row.name, "restored");
          fs::remove(sides[0] / row.name);
          break;
        default:
          fs::remove(sides[row.change - kDeletedOnSource] / row.name);
          break;
      }
    }
    for (int run = 1; run <= 4; ++run) {
      RunClean(batch, "run " + std::to_string(run));
      if (run % 2 != 0) continue;
      for (const Row& row : rows) {
        for (const fs::path& side : sides) {
          EXPECT_EQ(Content(side / row.name), syncMode == DRX_SYNC_MODE_TWO_WAY_STATE ? row.stateful : row.twoWay)
              << row.name << " after run " << run << " in " << side;
        }
      }
    }
  }
}

// A state of a pair with a stateful second destination left by an older version, in which
// both passes shared one set of paths, may hold a file that the second destination's pass
// copied to the source as one in sync with the destination. The first run after the update
// does not use it and deletes nothing; the state it leaves carries deletions over again.
TEST_F(StatefulRuns, AStateOfTheOlderSharedLayoutLosesNothingOnTheFirstRun) {
  const fs::path base = dir_ / "updated";
  const std::vector<fs::path> sides = {base / "src", base / "dst", base / "dst2"};
  const fs::path batch = base / "batch";
  Export(batch, sides, DRX_SYNC_MODE_TWO_WAY_STATE, 9);
  ASSERT_FALSE(HasFatalFailure());
  WriteFile(sides[0] / "kept.txt", "synced");
  RunClean(batch, "run of the older version");
  fs::path stateFile;
  for (const auto& entry : fs::directory_iterator(fs::path(data_.Root()) / "state")) {
    if (entry.path().filename().string().ends_with("_last_state.bin")) stateFile = entry.path();
  }
  ASSERT_FALSE(stateFile.empty());
  DRX_BloomState written;
  ASSERT_TRUE(written.LoadStateFile(stateFile.c_str()));
  ASSERT_TRUE(written.IsItemExists(DRX_SYNC_STATE_SET_SYNCED, (sides[0] / "kept.txt").c_str()));

  // What that version left after it copied a file new on the second destination to the source.
  for (const fs::path& side : {sides[0], sides[2]}) {
    WriteFile(side / "new.txt", "new");
    fs::last_write_time(side / "new.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }
  fs::remove(stateFile);
  {
    DRX_BloomState shared;
    ASSERT_TRUE(shared.AddSet(DRX_SYNC_STATE_SET_SYNCED, DRX_SYNC_STATE_CAPACITY_SYNCED, DRX_SYNC_STATE_RATE));
    for (u32 set = DRX_SYNC_STATE_SET_REMOVED; set < DRX_SYNC_STATE_SET_COUNT; ++set) {
      ASSERT_TRUE(shared.AddSet(set, DRX_SYNC_STATE_CAPACITY_OTHER, DRX_SYNC_STATE_RATE));
    }
    ASSERT_TRUE(shared.SetOwnerData(written.GetOwnerData()));
    ASSERT_TRUE(shared.CreateStateFile(stateFile.c_str()));
    for (const char* name : {"kept.txt", "new.txt"}) {
      ASSERT_TRUE(shared.AddItem(DRX_SYNC_STATE_SET_SYNCED, (sides[0] / name).c_str()));
    }
    ASSERT_TRUE(shared.CloseStateFile());
  }

  RunClean(batch, "first run after the update");
  for (const fs::path& side : sides) {
    EXPECT_EQ(Content(side / "new.txt"), "new") << side;
    EXPECT_EQ(Content(side / "kept.txt"), "synced") << side;
  }
  PastTheLastCommit();
  fs::remove(sides[0] / "kept.txt");
  RunClean(batch, "second run after the update");
  for (const fs::path& side : sides) {
    EXPECT_EQ(Content(side / "new.txt"), "new") << side;
    EXPECT_EQ(Content(side / "kept.txt"), "(gone)") << side;
  }
}

}  // namespace
