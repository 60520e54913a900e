// A deletion never takes an edit made while the run goes: whole runs of the engine on real
// trees in which the file layer's fault seam edits a file between the scan and its deletion
// (a new size, a new time at the same size, another file put in its place with the same size
// and time), puts a new file into a directory being deleted, or puts a link or a file where an
// empty directory is about to go. The file (or the link) stays and is an error of the run; the
// directory stays with a warning, also when the command aborts on critical errors; the next
// run of a two-way mode copies the edit to the other side, and a mirror judges it afresh.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/testing/report_capture.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"
#include "libkrl/krl_processlog.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

constexpr time_t kBase = 1650000000;  // 2022-04-15: long before any run of a test

void SetTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What the seam does to the item about to be deleted.
enum class Edit {
  kResized,   // new content of another size, the time unchanged
  kRetimed,   // new content of the same size, a new time
  kReplaced,  // another file of the same size and time renamed over it (only the inode differs)
  kDirGains,  // a new file in the directory whose tree is being deleted
  kDirToLink, // an empty directory about to be deleted replaced by a link to a directory elsewhere
  kDirToFile, // the same replaced by a file
};

struct Case {
  const char* name;
  u32 mode;        // 0 mirror, 3 two-way, 8 two-way with state
  bool onSource;   // mode 8: the source's file goes (it was deleted from the destination)
  Edit edit;
  bool preview;    // a preview scan, then the preview sync executes its list
};

class SyncManagerEditWinsTest : public DRX_EngineFixture<> {
 protected:
  void SetUp() override {
    DRX_EngineFixture<>::SetUp();
    if (HasFatalFailure()) return;
    const char* abort = "Abort Operation on Critical Errors";
    if (!user_->SetAdvancedOption(abort, 1)) user_->GetAdvancedOptions()->AddField(abort, 1);
    ASSERT_EQ(user_->GetAdvancedOption(abort), 1);
  }
  void TearDown() override {
    DRX_DisarmFaults();
    DRX_EngineFixture<>::TearDown();
  }

  std::string File(const std::string& path, const std::string& content, time_t seconds = kBase) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    SetTime(path, seconds);
    return path;
  }

  // A run on a manager of its own: a streaming run, or a preview scan and the preview sync
  // of its list. The final status.
  u32 Run(DRX_SyncCommand* command, bool preview = false) {
    run_ = std::make_unique<DRX_SyncManager>(&config_, user_.get(), nullptr, &run_ctrl_);
    if (preview && !DRX_RunToEnd(run_.get(), command, DRX_PROCESS_PREVIEW_SCAN)) return 0xDEAD;
    const u32 mode = preview ? DRX_PROCESS_PREVIEW_SYNC : DRX_PROCESS_STREAM_SYNC;
    return DRX_RunToEnd(run_.get(), command, mode) ? run_->GetProcessStatus() : 0xDEAD;
  }

  // The seam's change to the item at `path` (for kDirGains, a directory); the content the
  // edited file holds afterwards.
  std::string MakeEdit(Edit edit, const std::string& path) {
    switch (edit) {
      case Edit::kResized:
        File(path, "data, edited");
        return "data, edited";
      case Edit::kRetimed:
        File(path, "DATA", kBase + 60);
        return "DATA";
      case Edit::kReplaced:
        File(path + ".other", "DATA");
        fs::rename(path + ".other", path);
        return "DATA";
      case Edit::kDirGains:
        File(path + "/new.txt", "new");
        return "new";
      case Edit::kDirToLink:
        File(Elsewhere() + "/t.txt", "target");
        fs::remove(path);
        fs::create_symlink(Elsewhere(), path);
        return "";
      case Edit::kDirToFile:
        fs::remove(path);
        File(path, "mine");
        return "mine";
    }
    return "";
  }
  // The directory a link put in place of a deleted one leads to.
  std::string Elsewhere() const { return tree_.Root() + "/elsewhere"; }
};

TEST_F(SyncManagerEditWinsTest, AFileChangedBetweenScanAndDeletionIsKeptAndWinsOnTheNextRun) {
  const Case cases[] = {
      {"mirror, new size", 0, false, Edit::kResized, false},
      {"mirror, new time", 0, false, Edit::kRetimed, false},
      {"mirror, replaced", 0, false, Edit::kReplaced, false},
      {"mirror, directory gains a file", 0, false, Edit::kDirGains, false},
      {"two-way, new size", 3, false, Edit::kResized, false},
      {"two-way, new time", 3, false, Edit::kRetimed, false},
      {"two-way, replaced", 3, false, Edit::kReplaced, false},
      {"two-way, replaced, preview sync", 3, false, Edit::kReplaced, true},
      {"two-way, directory gains a file", 3, false, Edit::kDirGains, false},
      {"stateful, destination, new size", 8, false, Edit::kResized, false},
      {"stateful, destination, new time", 8, false, Edit::kRetimed, false},
      {"stateful, destination, replaced", 8, false, Edit::kReplaced, false},
      {"stateful, destination, replaced, preview sync", 8, false, Edit::kReplaced, true},
      {"stateful, source, new size", 8, true, Edit::kResized, false},
      {"stateful, source, new time", 8, true, Edit::kRetimed, false},
      {"stateful, source, replaced", 8, true, Edit::kReplaced, false},
      {"stateful, destination, directory gains a file", 8, false, Edit::kDirGains, false},
      {"mirror, directory replaced by a link", 0, false, Edit::kDirToLink, false},
      {"mirror, directory replaced by a file", 0, false, Edit::kDirToFile, false},
      {"two-way, directory replaced by a link", 3, false, Edit::kDirToLink, false},
      {"two-way, directory replaced by a link, preview sync", 3, false, Edit::kDirToLink, true},
      {"stateful, destination, directory replaced by a link", 8, false, Edit::kDirToLink, false},
      {"stateful, source, directory replaced by a link", 8, true, Edit::kDirToLink, false},
      {"stateful, source, directory replaced by a file", 8, true, Edit::kDirToFile, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = tree_.Dir("row" + std::to_string(++row));
    const std::string src = tree_.Dir("row" + std::to_string(row) + "/src");
    const std::string dst = tree_.Dir("row" + std::to_string(row) + "/dst");
    const bool dir = c.edit == Edit::kDirGains;
    const bool emptyDir = c.edit == Edit::kDirToLink || c.edit == Edit::kDirToFile;
    // The item the run deletes: a file, a directory with a file in it, or an empty directory.
    const std::string item = dir || emptyDir ? "d" : "f.txt";
    const std::string file = dir ? "d/f.txt" : "f.txt";
    const std::string& deletedSide = c.onSource ? src : dst;
    DRX_SyncCommand* command = AddCommand(c.name, c.mode, src, dst);
    auto make = [&](const std::string& side) {
      if (emptyDir) {
        fs::create_directories(side + "/" + item);
      } else {
        File(side + "/" + file, "data");
      }
    };
    make(deletedSide);
    if (c.mode == 8) {
      // A first run establishes the state with the item on both sides; then it goes from
      // the other side, and the next run deletes it here.
      make(c.onSource ? dst : src);
      ASSERT_EQ(Run(command), DRX_PROCESS_COMPLETED);
      fs::remove_all((c.onSource ? dst : src) + "/" + item);
    }

    // A file is edited as its deletion looks at it; an empty directory is replaced as its
    // removal comes, the only removal of the run.
    std::string edited;
    const DRX_FaultPoint seam = emptyDir ? DRX_FaultPoint::kUnlink : DRX_FaultPoint::kDeleteCheck;
    DRX_ArmFault(seam, 0, 0, 1, [&] { edited = MakeEdit(c.edit, deletedSide + "/" + item); });
    DRX_ReportCapture reports;
    const u32 status = Run(command, c.preview);
    EXPECT_EQ(DRX_GetFaultHits(seam), 1u);
    DRX_DisarmFaults();
    const std::string side = c.onSource ? "src/" : "dst/";
    if (dir) {
      // The scanned file went; the directory stays with what it gained, with a warning.
      EXPECT_EQ(status, DRX_PROCESS_COMPLETED) << run_->GetStatusText();
      EXPECT_TRUE(LogLines(base).empty()) << ::testing::PrintToString(LogLines(base));
      EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "directory kept") && reports.Contains(deletedSide + "/d"));
      EXPECT_FALSE(fs::exists(deletedSide + "/d/f.txt"));
      EXPECT_EQ(ReadAll(deletedSide + "/d/new.txt"), "new");
    } else {
      EXPECT_EQ(status, DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
      EXPECT_EQ(run_->GetErrorFiles(), 1u);
      EXPECT_EQ(LogLines(base), std::vector<std::string>{side + item + ": Destination File Changed (The destination "
                                                                "file was created or changed after the scan.)"});
      if (c.edit == Edit::kDirToLink) {
        // The link stays, and nothing was taken from where it leads.
        EXPECT_TRUE(fs::is_symlink(deletedSide + "/d"));
        EXPECT_EQ(DRX_TreeEntries(Elsewhere()), std::vector<std::string>{"t.txt=target"});
      } else {
        EXPECT_EQ(ReadAll(deletedSide + "/" + item), edited);
      }
    }

    // The next run: two ways, the edit goes to the other side; a mirror deletes it now.
    ASSERT_EQ(Run(command), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
    const std::vector<std::string> expected =
        c.mode == 0                  ? std::vector<std::string>{}
        : dir                        ? std::vector<std::string>{"d/", "d/new.txt=new"}
        : c.edit == Edit::kDirToLink ? std::vector<std::string>{"d@"}
                                     : std::vector<std::string>{item + "=" + edited};
    EXPECT_EQ(DRX_TreeEntries(src), c.mode == 0 ? std::vector<std::string>{} : expected);
    EXPECT_EQ(DRX_TreeEntries(dst), expected);
  }
}

}  // namespace
