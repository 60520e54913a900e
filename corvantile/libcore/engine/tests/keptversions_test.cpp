// Previous versions kept by whole runs: a file is replaced only once its previous version is
// complete under its name. Round after round every replaced content is found in a version,
// also while the scan sweeps the versions store as a version is being written there (the
// seam holds the writer inside its archive until the sweep has passed, and the sweep until
// the writer is inside); a zip destination is rewritten the same rounds. A version that
// cannot be kept leaves the file as it was, is an error of the run, and the next run keeps
// it and replaces the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_time.h"
#include "libbase/drx_zip.h"
#include "libbase/testing/acl_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using drx_test::ReadAll;

// Every content kept below a versions store: a moved version's, each zipped entry's.
std::vector<std::string> KeptContents(const std::string& store) {
  std::vector<std::string> kept;
  std::error_code ec;
  for (auto it = fs::directory_iterator(store, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (!path.ends_with(".zip")) {
      kept.push_back(ReadAll(path));
      continue;
    }
    DRX_ZipFile zip;
    std::vector<tagDRX_ZIP_ENTRY> entries;
    if (!zip.Open(path.c_str(), DRX_ZIP_READ) || !zip.ListEntries(&entries)) continue;
    for (const tagDRX_ZIP_ENTRY& entry : entries) {
      std::string data;
      if (zip.ReadEntry(entry.name.c_str(), &data, 1 << 20)) kept.push_back(data);
    }
  }
  return kept;
}

std::string EntryOf(const std::string& archive, const char* name) {
  DRX_ZipFile zip;
  std::string data;
  u32 error = 0;
  if (!zip.Open(archive.c_str(), DRX_ZIP_READ, &error) || !zip.ReadEntry(name, &data, 1 << 20, &error)) {
    return "error " + std::to_string(error);
  }
  return data;
}

// A process-log line with the digits of a version's stamp as '#'.
std::string Unstamped(std::string line) {
  std::replace_if(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }, '#');
  return line;
}

// One event of a run's threads that another thread of it waits for, for a while at most.
class Moment {
 public:
  void Reach() {
    std::lock_guard<std::mutex> lock(mutex_);
    reached_ = true;
    changed_.notify_all();
  }
  bool Await() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [this] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;  // guarded by mutex_
};

class SyncManagerKeptVersionsTest : public DRX_EnginePairFixture<> {
 protected:
  void TearDown() override {
    DRX_DisarmFaults();
    DRX_EnginePairFixture<>::TearDown();
  }
  // Gives the source file new content, newer than anything the destination holds.
  void Change(const std::string& content, int round) {
    const std::string path = tree_.File("src/a/big.txt", content);
    const u64 when = DRX_GetAbsTime() + static_cast<u64>(round) * 10 * DRX_ABS_TIME_SECOND;
    ASSERT_TRUE(drx_test::SetTimes(path, when, when));
  }
  static std::string Content(int round) { return "round " + std::to_string(round) + std::string(70000, 'x'); }
};

TEST_F(SyncManagerKeptVersionsTest, EveryReplacedContentIsInAVersionWhileTheScanSweepsTheStore) {
  struct Row {
    const char* name;
    u32 syncMode;
    u32 versionsMode;
  };
  const Row rows[] = {
      {"moved, one a day", DRX_SYNC_MODE_DEST, 1},
      {"zipped, one a day", DRX_SYNC_MODE_DEST, 4},
      {"zipped, one a replacement", DRX_SYNC_MODE_DEST, 6},
      {"zip destination", DRX_SYNC_MODE_DEST_ZIP, 0},
  };
  const std::string store = "/a/__cv_versions";
  const std::string extra = "/a/zzz.txt.zip";  // an extra the mirror deletes after the sweep
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(src_);
    fs::remove_all(dst_);
    fs::create_directory(dst_);
    DRX_SyncCommand* command = AddCommand(row.name, row.syncMode, src_, dst_,
                                          [&](DRX_SyncCommand* c) { c->SetVersionsMode(row.versionsMode); });
    Change(Content(0), 0);
    ASSERT_TRUE(RunToEnd(command));
    for (int round = 1; round <= 4; ++round) {
      SCOPED_TRACE(round);
      Change(Content(round), round);
      tree_.File("dst" + extra, "extra");
      // The scan lists the store only once the first data of the run move (into the version's
      // archive being written, or the copy's temporary); they move on once the deletion after
      // the sweep is reached.
      Moment writing;
      Moment swept;
      bool sweepWaited = true;
      bool writerWaited = true;
      std::atomic<bool> entered{false};
      DRX_ArmFaultOn(DRX_FaultPoint::kOpenDir, dst_ + store, 0, 0, 1, [&] { sweepWaited = writing.Await(); });
      for (const DRX_FaultPoint data : {DRX_FaultPoint::kRead, DRX_FaultPoint::kCopyRange}) {
        DRX_ArmFault(data, 0, 0, 1, [&] {
          if (entered.exchange(true)) return;
          writing.Reach();
          writerWaited = swept.Await();
        });
      }
      DRX_ArmFaultOn(DRX_FaultPoint::kBelowRoot, dst_ + extra, 0, 0, 1, [&] { swept.Reach(); });
      ASSERT_TRUE(RunToEnd(command));
      DRX_DisarmFaults();
      EXPECT_TRUE(sweepWaited && writerWaited) << "the writer and the sweep did not meet";
      EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(LogLines());
      if (row.versionsMode != 0) {
        EXPECT_EQ(ReadAll(dst_ + "/a/big.txt"), Content(round));
        const std::vector<std::string> kept = KeptContents(dst_ + store);
        EXPECT_NE(std::find(kept.begin(), kept.end(), Content(round - 1)), kept.end()) << "the replaced content is lost";
        EXPECT_EQ(drx_test::TemporariesIn(dst_ + store), std::vector<std::string>{});
      } else {
        EXPECT_EQ(EntryOf(dst_ + "/a/big.txt.zip", "big.txt"), Content(round));
      }
      EXPECT_EQ(drx_test::TemporariesIn(dst_ + "/a"), std::vector<std::string>{});
    }
  }
}

TEST_F(SyncManagerKeptVersionsTest, AVersionThatCannotBeKeptLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    DRX_FaultPoint point;  // its first call in the run fails with EIO
    std::string line;      // the process log's line, stamp digits as '#'
  };
  const std::string io = DRX_GetErrorText(static_cast<u32>(EIO));
  const Case cases[] = {
      {"the versions store cannot be made", DRX_FaultPoint::kCreate,
       "dst/a/__cv_versions: Cannot Create Versions Directory (" + io + ")"},
      {"the version's archive cannot be closed", DRX_FaultPoint::kRename,
       "dst/a/__cv_versions/big_########.zip: Cannot Close Previous Version File (" + io + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(src_);
    fs::remove_all(dst_);
    fs::create_directory(dst_);
    DRX_SyncCommand* command =
        AddCommand(c.name, DRX_SYNC_MODE_DEST, src_, dst_, [](DRX_SyncCommand* cmd) { cmd->SetVersionsMode(4); });
    Change(Content(0), 0);
    ASSERT_TRUE(RunToEnd(command));
    Change(Content(1), 1);
    DRX_ArmFault(c.point, EIO, 0, 1);
    ASSERT_TRUE(RunToEnd(command));
    DRX_DisarmFaults();
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS);
    std::vector<std::string> lines;
    for (const std::string& line : LogLines()) lines.push_back(Unstamped(line));
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
    EXPECT_EQ(run_->GetErrorFiles(), 1u);
    EXPECT_EQ(ReadAll(dst_ + "/a/big.txt"), Content(0)) << "replaced without its version";
    EXPECT_EQ(drx_test::TemporariesIn(dst_ + "/a"), std::vector<std::string>{});
    EXPECT_EQ(drx_test::TemporariesIn(dst_ + "/a/__cv_versions"), std::vector<std::string>{});

    // Nothing is lost: the next run keeps the version and replaces the file.
    ASSERT_TRUE(RunToEnd(command));
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(ReadAll(dst_ + "/a/big.txt"), Content(1));
    EXPECT_EQ(KeptContents(dst_ + "/a/__cv_versions"), std::vector<std::string>{Content(0)});
  }
}

}  // namespace

namespace {

// Every copy kind keeps the replaced content, in a moved and in a zipped version: the plain
// kinds, the unbuffered one from the large-file threshold on, the bit-level one that rewrites
// an existing destination in place, a copy that needs a second try, and a two-way run that
// replaces the file on the source's side.
TEST_F(SyncManagerKeptVersionsTest, EveryCopyKindKeepsTheReplacedContent) {
  struct Row {
    const char* name;
    u32 syncMode;
    u32 copyMode;
    u32 flags;      // copy flags added to the defaults
    u32 threshold;  // LFCopyThreshold, 0 for the default
    bool secondTry;  // the first try's kernel copy fails
  };
  const Row rows[] = {
      {"auto", DRX_SYNC_MODE_DEST, 0, 0, 0, false},
      {"auto, unbuffered", DRX_SYNC_MODE_DEST, 0, 0, 4096, false},
      {"native", DRX_SYNC_MODE_DEST, 1, 0, 0, false},
      {"direct", DRX_SYNC_MODE_DEST, 2, 0, 0, false},
      {"fault-tolerant", DRX_SYNC_MODE_DEST, 3, 0, 0, false},
      {"bit-level", DRX_SYNC_MODE_DEST, 0, DRX_COPY_FLAG_BLSYNC, 0, false},
      {"a second try", DRX_SYNC_MODE_DEST, 2, 0, 0, true},
      {"two-way, the source's side", DRX_SYNC_MODE_TWO_WAY, 0, 0, 0, false},
  };
  for (const Row& row : rows) {
    for (const u32 versionsMode : {1u, 4u}) {
      const std::string name = std::string(row.name) + ", versions mode " + std::to_string(versionsMode);
      SCOPED_TRACE(name);
      fs::remove_all(src_);
      fs::remove_all(dst_);
      fs::create_directory(dst_);
      DRX_SyncCommand* command = AddCommand(name, row.syncMode, src_, dst_, [&](DRX_SyncCommand* c) {
        c->SetVersionsMode(versionsMode);
        EXPECT_TRUE(c->SetCopyMode(row.copyMode));
        c->SetCopyMetaData(c->GetCopyMetaData() | row.flags);
        if (row.threshold != 0) c->SetLFCopyThreshold(row.threshold);
        if (row.secondTry) c->SetCopyRetryCount(2);
      });
      Change(Content(0), 0);
      ASSERT_TRUE(RunToEnd(command));
      // The side a two-way run replaces is the older one.
      const bool back = row.syncMode == DRX_SYNC_MODE_TWO_WAY;
      const std::string older = back ? src_ : dst_;
      const std::string newer = back ? dst_ : src_;
      const std::string path = tree_.File(fs::path(newer).filename().string() + "/a/big.txt", Content(1));
      const u64 when = DRX_GetAbsTime() + 10 * DRX_ABS_TIME_SECOND;
      ASSERT_TRUE(drx_test::SetTimes(path, when, when));
      if (row.secondTry) DRX_ArmFault(DRX_FaultPoint::kCopyRange, EIO, 0, 1);
      ASSERT_TRUE(RunToEnd(command));
      if (row.secondTry) {
        EXPECT_GE(DRX_GetFaultHits(DRX_FaultPoint::kCopyRange), 2u) << "no second try";
      }
      DRX_DisarmFaults();
      EXPECT_EQ(run_->GetErrorFiles(), 0u) << ::testing::PrintToString(LogLines());
      EXPECT_EQ(ReadAll(older + "/a/big.txt"), Content(1));
      EXPECT_EQ(KeptContents(older + "/a/__cv_versions"), std::vector<std::string>{Content(0)});
      EXPECT_EQ(drx_test::TemporariesIn(older + "/a"), std::vector<std::string>{});
    }
  }
}

// A versions store on another file system (one mounted there): a moved version is a copy
// there, complete under its name, and the file is replaced as with a store beside it.
TEST_F(SyncManagerKeptVersionsTest, AStoreOnAnotherDeviceKeepsACopy) {
  DRX_SyncCommand* command =
      AddCommand("mounted", DRX_SYNC_MODE_DEST, src_, dst_, [](DRX_SyncCommand* c) { c->SetVersionsMode(3); });
  Change(Content(0), 0);
  ASSERT_TRUE(RunToEnd(command));
  const std::string store = dst_ + "/a/__cv_versions";
  ASSERT_TRUE(fs::create_directory(store));
  Change(Content(1), 1);
  const std::string failures = drx_test::RunOnPrivateMount(store, "tmpfs", nullptr, [&] {
    if (!RunToEnd(command)) return std::string("the run did not end");
    std::string failed;
    if (run_->GetErrorFiles() != 0) failed += "errors: " + ::testing::PrintToString(LogLines()) + "; ";
    if (ReadAll(dst_ + "/a/big.txt") != Content(1)) failed += "the file was not replaced; ";
    if (KeptContents(store) != std::vector<std::string>{Content(0)}) failed += "the replaced content is lost; ";
    if (!drx_test::TemporariesIn(store).empty()) failed += "a temporary was left in the store; ";
    return failed;
  });
  if (failures.starts_with("skip:")) GTEST_SKIP() << failures;
  EXPECT_EQ(failures, "");
}

}  // namespace
