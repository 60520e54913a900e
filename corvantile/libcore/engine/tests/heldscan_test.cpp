// The scan looks entries up and enters subdirectories relative to the directories it holds
// open: whole runs of the engine (both scanners) on real trees, where the file layer's fault
// seam swaps a listed directory for a link just before the scan opens it, or makes the
// look-up of one entry fail. A swapped directory is never entered (nothing behind the link
// is copied, nothing of the destination is judged against it); a failed look-up is an error
// for that file alone and the rest of the tree is synchronized.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libbase/drx_faults.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;

class HeldScanTest : public DRX_EnginePairFixture<> {
 protected:
  void TearDown() override {
    DRX_DisarmFaults();
    DRX_EnginePairFixture<>::TearDown();
  }

  void File(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  DRX_SyncCommand* Mirror(const std::string& name, u32 scanMode) {
    return AddCommand(name, 0, src_, dst_, [scanMode](DRX_SyncCommand* command) {
      command->SetScanMode(scanMode);
      command->SetScanThreads(2);
      command->SetStreamCount(2);
      command->SetFileDelay(0);
    });
  }
};

// The directories a scan opens, in order, for a source "sub" below the root: the two roots
// (destination first), then, where the destination holds "sub", its destination side and its
// source side; where it does not, the source side alone (a tree copy). Both scanners open
// them in this order: the pair below the root is walked only after the root's listing.
TEST_F(HeldScanTest, ADirectorySwappedForALinkIsNotEntered) {
  struct Case {
    const char* name;
    u32 scanMode;
    bool destHasSub;
  };
  const Case cases[] = {
      {"single scanner, both sides hold it", 0, true},
      {"single scanner, tree copy", 0, false},
      {"parallel scanner, both sides hold it", 1, true},
      {"parallel scanner, tree copy", 1, false},
  };
  const std::string outside = tree_.Dir("outside");
  File(outside + "/secret.txt", "not to be copied");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(src_);
    fs::remove_all(dst_);
    File(src_ + "/top.txt", "top");
    File(src_ + "/sub/inner.txt", "inner");
    fs::create_directories(dst_);
    if (c.destHasSub) File(dst_ + "/sub/kept.txt", "kept");
    DRX_SyncCommand* command = Mirror(c.name, c.scanMode);

    DRX_ArmFault(DRX_FaultPoint::kOpenDir, 0, c.destHasSub ? 3 : 2, 1, [&] {
      fs::rename(src_ + "/sub", tree_.Path("moved"));
      fs::create_directory_symlink(outside, src_ + "/sub");
    });
    ASSERT_TRUE(RunToEnd(command));
    EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kOpenDir), c.destHasSub ? 4u : 3u);
    DRX_DisarmFaults();

    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
    // The swapped directory is an error; in a tree copy the manager may also meet the link
    // when it gives the new destination directory the source's metadata (the creation was
    // sent before the swap), and says so.
    std::vector<std::string> log = LogLines();
    std::erase_if(log, [&](const std::string& line) {
      return !c.destHasSub && line.rfind("dst/sub: Cannot Copy Directory Meta Data (", 0) == 0;
    });
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(log[0].rfind("src/sub: Cannot Parse Directory (", 0), 0u) << log[0];
    // Nothing behind the link went over; the destination's own file below it stays, and so
    // does the rest of the tree's copy.
    std::vector<std::string> expected = {"sub/", "top.txt=top"};
    if (c.destHasSub) expected.insert(expected.begin() + 1, "sub/kept.txt=kept");
    EXPECT_EQ(DRX_TreeEntries(dst_), expected);
    fs::remove_all(tree_.Path("moved"));
  }
}

TEST_F(HeldScanTest, AFailedLookUpIsAnErrorOfThatFileAlone) {
  for (u32 scanMode : {0u, 1u}) {
    SCOPED_TRACE(scanMode == 0 ? "single scanner" : "parallel scanner");
    fs::remove_all(src_);
    fs::remove_all(dst_);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) File(src_ + "/" + name, name);
    File(dst_ + "/old.txt", "only here");
    DRX_SyncCommand* command = Mirror(scanMode == 0 ? "single" : "parallel", scanMode);

    // The destination lacks the three names, so the source walk looks each one up there, in
    // name order: b.txt's look-up is refused.
    DRX_ArmFault(DRX_FaultPoint::kLookup, EACCES, 1, 1);
    ASSERT_TRUE(RunToEnd(command));
    DRX_DisarmFaults();

    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
    const std::vector<std::string> log = LogLines();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0].rfind("dst/b.txt: Cannot Parse Directory (", 0), 0u) << log[0];
    // The others were copied, and the destination walk went on to delete what the source lacks.
    EXPECT_EQ(DRX_TreeEntries(dst_), (std::vector<std::string>{"a.txt=a.txt", "c.txt=c.txt"}));

    // The next run, with nothing failing, completes the mirror.
    ASSERT_TRUE(RunToEnd(command));
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
    EXPECT_EQ(DRX_TreeEntries(dst_), (std::vector<std::string>{"a.txt=a.txt", "b.txt=b.txt", "c.txt=c.txt"}));
  }
}

// Below the levels a walk keeps open, directories are closed once listed and reached by path:
// a tree deeper than that is mirrored, compared and cleaned the same way at every level.
TEST_F(HeldScanTest, ATreeDeeperThanTheHeldLevelsIsSynchronized) {
  std::string deep;
  for (int level = 0; level < 56; ++level) deep += "/d";
  for (u32 scanMode : {0u, 1u}) {
    SCOPED_TRACE(scanMode == 0 ? "single scanner" : "parallel scanner");
    fs::remove_all(src_);
    fs::remove_all(dst_);
    File(src_ + deep + "/bottom.txt", "one");
    File(src_ + deep.substr(0, 2 * 50) + "/at50.txt", "fifty");
    DRX_SyncCommand* command = Mirror(scanMode == 0 ? "single" : "parallel", scanMode);
    ASSERT_TRUE(RunToEnd(command));
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
    EXPECT_EQ(DRX_TreeEntries(dst_), DRX_TreeEntries(src_));

    // A changed file, a new one and one only in the destination, all below the held levels.
    File(src_ + deep + "/bottom.txt", "one, changed");
    File(src_ + deep + "/new.txt", "new");
    File(dst_ + deep.substr(0, 2 * 50) + "/only-here.txt", "x");
    ASSERT_TRUE(RunToEnd(command));
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
    EXPECT_EQ(DRX_TreeEntries(dst_), DRX_TreeEntries(src_));
    EXPECT_FALSE(fs::exists(dst_ + deep.substr(0, 2 * 50) + "/only-here.txt"));
  }
}

}  // namespace
