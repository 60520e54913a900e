// Links a run follows ("Process Directory Links", copy flag 0x100000) stay inside the product
// configuration's "AllowedRoots": whole runs of the engine with both scanners on a tree whose
// directory and file links lead outside them. Such a link is neither entered nor copied, it is
// one error of the run however often the run walks it, and the rest of the run goes on; with
// no allowed roots set the links are followed as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "libcore/command/syncpair.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"
#include "libkrl/krl_processlog.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

constexpr const char kNotFollowed[] =
    "Cannot Follow Link (it leads outside the directories this server may use (AllowedRoots))";

class SyncManagerLinkRootsTest : public DRX_EnginePairFixture<> {
 protected:
  void SetUp() override {
    DRX_EnginePairFixture<>::SetUp();
    if (HasFatalFailure()) return;
    dst2_ = tree_.Dir("dst2");
    shared_ = tree_.Dir("shared");
    tree_.File("shared/shared.txt", "shared");
    tree_.File("outside/secret.txt", "secret");
    tree_.File("outside/sub/deeper.txt", "deeper");
    outside_ = tree_.Path("outside");
  }

  u32 Run(DRX_SyncCommand* command) {
    EXPECT_TRUE(RunToEnd(command));
    return run_->GetProcessStatus();
  }

  // The process log of the last run, sorted (the parallel scanner reports in any order).
  std::vector<std::string> SortedLog() {
    std::vector<std::string> lines = LogLines();
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  std::string dst2_;
  std::string shared_;
  std::string outside_;
};

TEST_F(SyncManagerLinkRootsTest, FollowedLinksStayInsideTheAllowedRootsWithEitherScanner) {
  tree_.File("src/ok.txt", "ok");
  tree_.Link("src/out_dir", outside_);                   // a directory link leading outside
  tree_.Link("src/out_file", outside_ + "/secret.txt");  // a file link leading outside
  tree_.Link("src/in_dir", shared_);                     // a directory link inside an allowed root
  tree_.File("src/tree/t.txt", "t");                     // a tree copied whole, with a link out in it
  tree_.Link("src/tree/nested", outside_ + "/sub");
  tree_.Link("dst/old_link", outside_);  // only in the destination: the mirror removes the link itself
  for (const u32 scanMode : {0u, 1u}) {
    SCOPED_TRACE(scanMode == 0 ? "single scanner" : "parallel scanner");
    for (const std::string& root : {dst_, dst2_}) {
      fs::remove_all(root);
      fs::create_directory(root);
    }
    tree_.Link("dst/old_link", outside_);
    ASSERT_TRUE(config_.SetAllowedRoots((src_ + ":" + dst_ + ":" + dst2_ + ":" + shared_).c_str()));
    DRX_SyncCommand* command = AddCommand("links " + std::to_string(scanMode), 0, src_, dst_, [&](DRX_SyncCommand* c) {
      c->SetCopyMetaData(DRX_COPY_FLAG_PDL);
      ASSERT_TRUE(c->SetScanMode(scanMode));
      ASSERT_TRUE(c->SetScanThreads(scanMode == 0 ? 0 : 2));
      DRX_SyncPair* pair = nullptr;
      ASSERT_TRUE(c->GetFirstPair(&pair));
      // A second destination: the source is walked again, its links reported once all the same.
      ASSERT_TRUE(pair->SetDest2Mode(1));
      ASSERT_TRUE(pair->SetDest2(dst2_.c_str()));
    });

    EXPECT_EQ(Run(command), DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
    EXPECT_EQ(SortedLog(), (std::vector<std::string>{std::string("src/out_dir: ") + kNotFollowed,
                                                    std::string("src/out_file: ") + kNotFollowed,
                                                    std::string("src/tree/nested: ") + kNotFollowed}));
    EXPECT_EQ(run_->GetErrorFiles(), 3u);
    const std::vector<std::string> synced = {"in_dir/", "in_dir/shared.txt=shared", "ok.txt=ok", "tree/",
                                             "tree/t.txt=t"};
    EXPECT_EQ(DRX_TreeEntries(dst_), synced);
    EXPECT_EQ(DRX_TreeEntries(dst2_), synced);
    EXPECT_EQ(DRX_TreeEntries(outside_),
              (std::vector<std::string>{"secret.txt=secret", "sub/", "sub/deeper.txt=deeper"}));

    // Without allowed roots the links are followed as before.
    ASSERT_TRUE(config_.SetAllowedRoots(""));
    EXPECT_EQ(Run(command), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(SortedLog());
    EXPECT_EQ(ReadAll(dst_ + "/out_dir/secret.txt"), "secret");
    EXPECT_EQ(ReadAll(dst_ + "/tree/nested/deeper.txt"), "deeper");
    EXPECT_TRUE(fs::is_symlink(dst_ + "/out_file"));
  }
}

// Two ways, a directory link only in the destination would be walked to copy its tree to the
// source: not when it leads outside.
TEST_F(SyncManagerLinkRootsTest, ADestinationLinkLeadingOutsideIsNotCopiedBack) {
  tree_.Link("dst/back", outside_);
  tree_.File("dst/new.txt", "new");
  ASSERT_TRUE(config_.SetAllowedRoots((src_ + ":" + dst_).c_str()));
  DRX_SyncCommand* command =
      AddCommand("back", 4, src_, dst_, [](DRX_SyncCommand* c) { c->SetCopyMetaData(DRX_COPY_FLAG_PDL); });
  EXPECT_EQ(Run(command), DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
  EXPECT_EQ(SortedLog(), std::vector<std::string>{std::string("dst/back: ") + kNotFollowed});
  EXPECT_EQ(DRX_TreeEntries(src_), std::vector<std::string>{"new.txt=new"});
  EXPECT_TRUE(fs::is_symlink(dst_ + "/back"));
}

}  // namespace
