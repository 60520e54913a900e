// The parallel scanner (ScanMode 1, with 1, 4 and 8 scan threads) against the single scanner
// (ScanMode 0) in whole manager runs over a generated tree of a few thousand files in nested
// directories: a preview, a first mirror and a resync after files were changed, added and
// deleted must give the same counters and the same destination trees.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "libbase/drx_dirsignature.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace scanmode_test {

namespace fs = std::filesystem;

constexpr u32 kMirror = 0;  // SYNC-DEST

// The counters a run leaves, compared as a whole.
struct Counters {
  u32 status = 0;
  u32 totalDirs = 0;
  u32 totalFiles = 0;
  u64 totalSpace = 0;
  u32 totalActions = 0;
  u32 selectedDirs = 0;
  u32 selectedFiles = 0;
  u64 selectedSpace = 0;
  u32 syncDirs = 0;
  u32 syncFiles = 0;
  u64 syncSpace = 0;
  u32 errorFiles = 0;
  u32 syncErrors = 0;

  auto Tie() const {
    return std::tie(status, totalDirs, totalFiles, totalSpace, totalActions, selectedDirs, selectedFiles,
                    selectedSpace, syncDirs, syncFiles, syncSpace, errorFiles, syncErrors);
  }
  bool operator==(const Counters& other) const { return Tie() == other.Tie(); }
};

std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{status " << c.status << ", total dirs " << c.totalDirs << " files " << c.totalFiles << " space "
             << c.totalSpace << ", actions " << c.totalActions << ", selected dirs " << c.selectedDirs << " files "
             << c.selectedFiles << " space " << c.selectedSpace << ", sync dirs " << c.syncDirs << " files "
             << c.syncFiles << " space " << c.syncSpace << ", error files " << c.errorFiles << ", errors "
             << c.syncErrors << "}";
}

struct Scan {
  const char* name;
  u32 mode;
  u32 threads;
};

// The single scanner first: the others are compared with it.
const Scan kScans[] = {{"single", 0, 1}, {"parallel1", 1, 1}, {"parallel4", 1, 4}, {"parallel8", 1, 8}};

std::string Content(u32 index, u32 generation) {
  return "file " + std::to_string(index) + " generation " + std::to_string(generation) +
         std::string(index % 97 + generation, 'x') + "\n";
}

class ScanModeTest : public DRX_EnginePairFixture<> {
 protected:
  // 12 top directories of 8 subdirectories of 30 files, files beside them, and one chain
  // of directories 8 deep: 2,900 files in 117 directories.
  void MakeSource() {
    u32 index = 0;
    for (int top = 0; top < 12; ++top) {
      const std::string topDir = "src/t" + std::to_string(top);
      tree_.File(topDir + "/top.txt", Content(index++, 0));
      for (int sub = 0; sub < 8; ++sub) {
        const std::string subDir = topDir + "/s" + std::to_string(sub);
        for (int file = 0; file < 30; ++file) {
          tree_.File(subDir + "/f" + std::to_string(file) + ".dat", Content(index++, 0));
        }
      }
    }
    std::string chain = "src/chain";
    for (int depth = 0; depth < 8; ++depth) {
      chain += "/d" + std::to_string(depth);
      tree_.File(chain + "/leaf.txt", Content(index++, 0));
    }
    files_ = index;
  }

  // Changed (newer and longer), added and deleted files, an added and a deleted subtree.
  void ChangeSource() {
    const auto newer = [](const std::string& path) {
      const struct timespec times[2] = {{2000000000, 0}, {2000000000, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    };
    for (int top = 0; top < 12; ++top) {
      for (int sub = 0; sub < 8; ++sub) {
        const std::string subDir = "src/t" + std::to_string(top) + "/s" + std::to_string(sub);
        for (int file = (top + sub) % 7; file < 30; file += 7) {
          newer(tree_.File(subDir + "/f" + std::to_string(file) + ".dat", Content(top * 1000 + file, 1)));
        }
        if ((top + sub) % 5 == 0) {
          ASSERT_EQ(unlink(tree_.Path(subDir + "/f29.dat").c_str()), 0);
          tree_.File(subDir + "/added.dat", Content(top + sub, 2));
        }
      }
    }
    fs::remove_all(tree_.Path("src/t3/s4"));
    fs::remove_all(tree_.Path("src/chain/d0/d1/d2/d3/d4"));
    for (int file = 0; file < 25; ++file) tree_.File("src/t11/new/n" + std::to_string(file), Content(file, 3));
  }

  DRX_SyncCommand* AddMirror(const Scan& scan, const std::string& dst) {
    return AddCommand(scan.name, kMirror, src_, dst, [&](DRX_SyncCommand* command) {
      EXPECT_TRUE(command->SetScanMode(scan.mode));
      EXPECT_TRUE(command->SetScanThreads(scan.threads));
    });
  }

  // One run to its end, on a manager of its own; its counters.
  Counters Run(DRX_SyncCommand* command, u32 processMode) {
    Counters c;
    EXPECT_TRUE(RunToEnd(command, processMode));
    DRX_SyncManager& manager = *run_;
    c.status = manager.GetProcessStatus();
    c.totalDirs = manager.GetTotalDirs();
    c.totalFiles = manager.GetTotalFiles();
    c.totalSpace = manager.GetTotalSpace();
    c.totalActions = manager.GetTotalActions();
    c.selectedDirs = manager.GetSelectedDirs();
    c.selectedFiles = manager.GetSelectedFiles();
    c.selectedSpace = manager.GetSelectedSpace();
    c.syncDirs = manager.GetSyncDirs();
    c.syncFiles = manager.GetSyncFiles();
    c.syncSpace = manager.GetSyncSpace();
    c.errorFiles = manager.GetErrorFiles();
    c.syncErrors = manager.GetSyncErrors();
    return c;
  }

  // Runs every scan kind into its own destination; checks the counters against the single
  // scanner's and every destination against the source. The single scanner's counters.
  Counters RunAll(const std::vector<DRX_SyncCommand*>& commands, u32 processMode, const char* what) {
    std::vector<Counters> results;
    for (DRX_SyncCommand* command : commands) results.push_back(Run(command, processMode));
    for (size_t i = 1; i < results.size(); ++i) {
      EXPECT_EQ(results[i], results[0]) << what << ": " << kScans[i].name << " against " << kScans[0].name;
    }
    if (processMode == DRX_PROCESS_STREAM_SYNC) {
      DRX_DirSignature signature(1, 0);
      for (size_t i = 0; i < commands.size(); ++i) {
        std::string difference;
        EXPECT_EQ(signature.CompareDirectories(src_.c_str(), Dest(i).c_str(), &difference), 1)
            << what << ", " << kScans[i].name << ": " << difference;
      }
    }
    return results[0];
  }

  std::string Dest(size_t i) const { return tree_.Path(std::string("dst_") + kScans[i].name); }

  u32 files_ = 0;
};

TEST_F(ScanModeTest, ParallelScansGiveTheSingleScannersRunsAndTrees) {
  MakeSource();
  ASSERT_EQ(files_, 2900u);
  std::vector<DRX_SyncCommand*> commands;
  for (size_t i = 0; i < std::size(kScans); ++i) {
    // Every destination starts with the same stale entries, which the mirror deletes.
    tree_.File(std::string("dst_") + kScans[i].name + "/stale/old.txt", "old");
    tree_.File(std::string("dst_") + kScans[i].name + "/t0/s0/gone.dat", "gone");
    commands.push_back(AddMirror(kScans[i], Dest(i)));
  }

  const Counters preview = RunAll(commands, DRX_PROCESS_PREVIEW_SCAN, "preview");
  EXPECT_EQ(preview.status, DRX_PROCESS_COMPLETED);
  EXPECT_EQ(preview.totalFiles, files_ + 2);

  const Counters first = RunAll(commands, DRX_PROCESS_STREAM_SYNC, "first mirror");
  EXPECT_EQ(first.status, DRX_PROCESS_COMPLETED);
  EXPECT_EQ(first.syncFiles, files_ + 2);  // every copy and the two deletions
  EXPECT_EQ(first.errorFiles, 0u);

  ChangeSource();
  // A file lost from every destination is copied again.
  for (size_t i = 0; i < std::size(kScans); ++i) ASSERT_EQ(unlink((Dest(i) + "/t5/s1/f3.dat").c_str()), 0);
  const Counters resync = RunAll(commands, DRX_PROCESS_STREAM_SYNC, "resync");
  EXPECT_EQ(resync.status, DRX_PROCESS_COMPLETED);
  EXPECT_GT(resync.syncFiles, 400u);
  EXPECT_LT(resync.syncFiles, files_ / 2);
  EXPECT_EQ(resync.errorFiles, 0u);

  // Nothing left to do: every kind of scan finds the trees in sync.
  const Counters again = RunAll(commands, DRX_PROCESS_STREAM_SYNC, "in sync");
  EXPECT_EQ(again.syncFiles, 0u);
  EXPECT_EQ(again.syncDirs, 0u);
}

}  // namespace scanmode_test