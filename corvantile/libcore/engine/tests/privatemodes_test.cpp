// What a run makes for a private file (0600 in a 0700 directory) is never open to others:
// not the directory it creates, not a temporary, a copy, a zip archive (staged, libzip's own
// temporary, placed) nor a previous version moved or zipped, and not the versions store. The
// file layer's fault seam looks at the whole destination before every create, read, write,
// time change and rename of the run; afterwards every entry has its final mode and owner:
// the source's permission bits, copied or less the umask, and with the owner flag the
// source's owner, a previous version and its store those of what they keep.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_faults.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/testing/report_capture.h"
#include "libbase/drx_time.h"
#include "libcore/command/keywords.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // the source's owner where the run may copy owners

// "0600": the permission bits as octal text.
std::string ModeText(const struct stat& st) {
  char mode[8];
  std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return mode;
}

// "name mode uid" of every entry below `root`, digits of stamps as '#', sorted; a directory
// ends with "/".
std::vector<std::string> Entries(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    std::string name = fs::relative(it->path(), root).string();
    if (name.find("__cv_versions/") != std::string::npos) {
      std::replace_if(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
    }
    out.push_back(name + (S_ISDIR(st.st_mode) ? "/ " : " ") + ModeText(st) + " " + std::to_string(st.st_uid));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class SyncManagerPrivateModesTest : public DRX_EnginePairFixture<> {
 protected:
  void TearDown() override {
    DRX_DisarmFaults();
    DRX_EnginePairFixture<>::TearDown();
  }

  // Arms every point of the file layer a run passes as it makes, fills and places what it
  // writes, and every resolution below a root (the metadata of a directory just made come
  // through one): before each, nothing below the destination may be open to group or others
  // (the final modes here are all owner-only).
  void Watch() {
    for (const DRX_FaultPoint point : {DRX_FaultPoint::kCreate, DRX_FaultPoint::kBelowRoot, DRX_FaultPoint::kRead,
                                       DRX_FaultPoint::kWrite, DRX_FaultPoint::kSetTimes, DRX_FaultPoint::kRename}) {
      DRX_ArmFault(point, 0, 0, 0xFFFFFFFFu, [this] { LookForOpenEntries(); });
    }
  }
  void LookForOpenEntries() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dst_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      struct stat st {};
      if (lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      open_.push_back(fs::relative(it->path(), dst_).string() + " " + ModeText(st));
    }
  }
  std::vector<std::string> Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }

  std::mutex mutex_;
  std::vector<std::string> open_;  // guarded by mutex_
};

TEST_F(SyncManagerPrivateModesTest, NothingARunMakesIsEverOpenToOthersAndAllEndsWithItsFinalMode) {
  const DRX_FileMask umask(022);  // one meaning of "less the umask" here
  const bool root = geteuid() == 0;
  struct Row {
    const char* name;
    u32 syncMode;
    u32 versionsMode;
    std::vector<std::string> made;  // names below the destination after two runs
  };
  const Row rows[] = {
      {"mirror", DRX_SYNC_MODE_DEST, 0, {"private/", "private/secret.txt"}},
      {"mirror into zip archives", DRX_SYNC_MODE_DEST_ZIP, 0, {"private/", "private/secret.txt.zip"}},
      {"update into zip archives", DRX_SYNC_MODE_UPDATE_DEST_ZIP, 0, {"private/", "private/secret.txt.zip"}},
      {"accumulate into zip archives", DRX_SYNC_MODE_ACC_DEST_ZIP, 0, {"private/", "private/secret.txt.zip"}},
      {"moved previous versions", DRX_SYNC_MODE_DEST, 1,
       {"private/", "private/__cv_versions/", "private/__cv_versions/secret_########.txt", "private/secret.txt"}},
      {"zipped previous versions", DRX_SYNC_MODE_DEST, 4,
       {"private/", "private/__cv_versions/", "private/__cv_versions/secret_########.zip", "private/secret.txt"}},
  };
  struct Flags {
    const char* name;
    u32 copyFlags;
    bool owner;  // the run copies the owner
  };
  const Flags flagSets[] = {
      {"no permission flags", 0, false},
      {"permissions copied", DRX_COPY_FLAG_ATTR | DRX_COPY_FLAG_PERM | (root ? DRX_COPY_FLAG_OWNER : 0u), root},
  };
  int runs = 0;
  for (const Row& row : rows) {
    for (const Flags& flags : flagSets) {
      SCOPED_TRACE(std::string(row.name) + ", " + flags.name);
      fs::remove_all(src_);
      fs::remove_all(dst_);
      fs::create_directory(dst_);
      const std::string secret = tree_.File("src/private/secret.txt", "first");
      ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
      ASSERT_EQ(chmod((src_ + "/private").c_str(), 0700), 0);
      if (root) {
        ASSERT_EQ(lchown(secret.c_str(), kOther, kOther), 0);
        ASSERT_EQ(lchown((src_ + "/private").c_str(), kOther, kOther), 0);
      }
      DRX_SyncCommand* command =
          AddCommand(std::string("private ") + std::to_string(++runs), row.syncMode, src_, dst_,
                     [&](DRX_SyncCommand* c) {
                       c->SetCopyMetaData(flags.copyFlags);
                       c->SetVersionsMode(row.versionsMode);
                     });
      open_.clear();
      Watch();
      // The first run makes the directory and the copy or archive; the second replaces them,
      // keeping a previous version where the row asks.
      for (int round = 0; round < 2; ++round) {
        tree_.File("src/private/secret.txt", round == 0 ? "first" : "second, longer");
        const u64 changed = DRX_GetAbsTime() + static_cast<u64>(round) * 10 * DRX_ABS_TIME_SECOND;
        ASSERT_TRUE(drx_test::SetTimes(secret, changed, changed));
        ASSERT_TRUE(RunToEnd(command));
        EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(LogLines());
      }
      DRX_DisarmFaults();
      EXPECT_EQ(Open(), std::vector<std::string>{}) << "open to others before it was final";
      const std::string owner = std::to_string(flags.owner ? kOther : geteuid());
      std::vector<std::string> expected;
      for (const std::string& name : row.made) {
        expected.push_back(name + (name.back() == '/' ? " 0700 " : " 0600 ") + owner);
      }
      EXPECT_EQ(Entries(dst_), expected);
    }
  }
}

// A file made private after its copy (chmod 600 of the source; the content and times stay):
// the next run of a one-way mode that copies permission bits gives the copy the same bits and
// copies nothing; two-way modes and runs without the bits leave it. A destination that keeps
// no permission bits (FAT and the like: the fault seam refuses the change as FAT refuses it)
// changes nothing, run after run, is said once a run and counted nowhere.
TEST_F(SyncManagerPrivateModesTest, AFileMadePrivateAfterItsCopyIsMadePrivateInTheCopy) {
  struct Row {
    const char* name;
    u32 syncMode;
    u32 copyFlags;
    bool modeless;     // the destination keeps no permission bits
    const char* mode;  // the copy's bits after the second run
  };
  const Row rows[] = {
      {"mirror, ATTR", DRX_SYNC_MODE_DEST, DRX_COPY_FLAG_ATTR, false, "0600"},
      {"update, PERM", DRX_SYNC_MODE_UPDATE_DEST, DRX_COPY_FLAG_PERM, false, "0600"},
      {"accumulate, ATTR", DRX_SYNC_MODE_ACC_DEST, DRX_COPY_FLAG_ATTR, false, "0600"},
      {"mirror into zip archives, ATTR", DRX_SYNC_MODE_DEST_ZIP, DRX_COPY_FLAG_ATTR, false, "0600"},
      {"two-way, ATTR", DRX_SYNC_MODE_TWO_WAY, DRX_COPY_FLAG_ATTR, false, "0644"},
      {"mirror without ATTR or PERM", DRX_SYNC_MODE_DEST, DRX_COPY_FLAG_TIME, false, "0644"},
      {"mirror, ATTR, a destination without modes", DRX_SYNC_MODE_DEST, DRX_COPY_FLAG_ATTR, true, "0644"},
  };
  int runs = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(src_);
    fs::remove_all(dst_);
    fs::create_directory(dst_);
    const std::string file = tree_.File("src/a.txt", "the content");
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    DRX_SyncCommand* command = AddCommand("made private " + std::to_string(++runs), row.syncMode, src_, dst_,
                                          [&](DRX_SyncCommand* c) { c->SetCopyMetaData(row.copyFlags); });
    ASSERT_TRUE(RunToEnd(command));
    const bool zip = row.syncMode == DRX_SYNC_MODE_DEST_ZIP;
    const std::string copy = dst_ + (zip ? "/a.txt.zip" : "/a.txt");
    struct stat before {};
    ASSERT_EQ(lstat(copy.c_str(), &before), 0);
    ASSERT_EQ(ModeText(before), "0644");
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    if (row.modeless) DRX_ArmFaultOn(DRX_FaultPoint::kSetMode, copy, EPERM, 0, 0xFFFFFFFFu);
    for (int again = 0; again < (row.modeless ? 2 : 1); ++again) {
      DRX_ReportCapture reports;
      ASSERT_TRUE(RunToEnd(command));
      EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(LogLines());
      EXPECT_EQ(run_->GetSyncFiles(), 0u) << "content copied";
      const bool changes = std::string(row.mode) == "0600";
      EXPECT_EQ(run_->GetSyncAttrs(), changes ? 1u : 0u);
      struct stat after {};
      ASSERT_EQ(lstat(copy.c_str(), &after), 0);
      EXPECT_EQ(ModeText(after), row.mode);
      EXPECT_EQ(after.st_ino, before.st_ino) << "the copy was replaced";
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      size_t said = 0;
      for (const std::string& text : reports.Texts(DRX_LEVEL_WARNING)) {
        said += text.find("keeps no permission bits") != std::string::npos ? 1 : 0;
      }
      EXPECT_EQ(said, row.modeless ? 1u : 0u) << "not said once a run";
    }
    DRX_DisarmFaults();
    // In sync: the next run finds nothing to do.
    if (!row.modeless) {
      ASSERT_TRUE(RunToEnd(command));
      EXPECT_EQ(run_->GetSyncAttrs(), 0u);
    }
  }
}

}  // namespace
