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
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libbase/drx_zip.h"
#include "libbase/testing/acl_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"
#include "libcore/engine/tests/versions_test_util.h"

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

// "name=content" of every entry directly in `dir` (a directory as "name/"), sorted; a content
// shows its first 40 bytes.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    out.push_back(it->is_directory() ? name + "/" : name + "=" + ReadAll(it->path().string()).substr(0, 40));
  }
  std::sort(out.begin(), out.end());
  return out;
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

// A version kept earlier today stays byte for byte when no try of a later copy places the
// file, on the paths the worker's own tests do not take: a store on another device (a copy of
// the file is kept there) and the source's side of a two-way run, moved and zipped. Once a
// try places the file, the version of that name holds the content it replaced.
TEST_F(SyncManagerKeptVersionsTest, AVersionKeptEarlierStaysUnlessATryPlacesTheFile) {
  struct Row {
    const char* name;
    u32 syncMode;
    u32 versionsMode;
    bool mounted;  // the store is a file system of its own
  };
  const Row rows[] = {
      {"moved, a store on another device", DRX_SYNC_MODE_DEST, 1, true},
      {"moved, the source's side of a two-way run", DRX_SYNC_MODE_TWO_WAY, 1, false},
      {"zipped, the source's side of a two-way run", DRX_SYNC_MODE_TWO_WAY, 4, false},
  };
  const std::string earlier = "a version kept earlier today";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(src_);
    fs::remove_all(dst_);
    fs::create_directory(dst_);
    DRX_SyncCommand* command = AddCommand(row.name, row.syncMode, src_, dst_, [&](DRX_SyncCommand* c) {
      c->SetVersionsMode(row.versionsMode);
      c->SetCopyRetryCount(2);
      c->SetCopyRetryDelay(1);
    });
    Change(Content(0), 0);
    ASSERT_TRUE(RunToEnd(command));
    // A two-way run replaces the older side: the source, once the destination is newer.
    const bool back = row.syncMode == DRX_SYNC_MODE_TWO_WAY;
    const std::string older = back ? src_ : dst_;
    const std::string store = older + "/a/__cv_versions";
    ASSERT_TRUE(fs::create_directory(store));
    const std::string newer = tree_.File(fs::path(back ? dst_ : src_).filename().string() + "/a/big.txt", Content(1));
    const u64 when = DRX_GetAbsTime() + 10 * DRX_ABS_TIME_SECOND;
    ASSERT_TRUE(drx_test::SetTimes(newer, when, when));
    const std::string stamp = drx_test::TodaysStamp();
    const std::string version = "big" + stamp + (row.versionsMode == 4 ? ".zip" : ".txt");
    auto body = [&]() -> std::string {
      std::string failed;
      tree_.File(fs::relative(store + "/" + version, tree_.Root()).string(), earlier);
      // No try opens the source (the version is kept without that step): none places the file.
      DRX_ArmFault(DRX_FaultPoint::kOpenSource, EIO, 0, 100);
      if (!RunToEnd(command)) return "the run did not end";
      DRX_DisarmFaults();
      if (run_->GetErrorFiles() != 1) failed += "not one error file: " + ::testing::PrintToString(LogLines()) + "; ";
      if (ReadAll(older + "/a/big.txt") != Content(0)) failed += "the file was changed; ";
      if (Listing(store) != std::vector<std::string>{version + "=" + earlier}) {
        failed += "the store changed: " + ::testing::PrintToString(Listing(store)) + "; ";
      }
      // The next run places the file: the version of today holds what it replaced.
      if (!RunToEnd(command)) return failed + "the second run did not end";
      if (run_->GetErrorFiles() != 0) failed += "errors: " + ::testing::PrintToString(LogLines()) + "; ";
      if (ReadAll(older + "/a/big.txt") != Content(1)) failed += "the file was not replaced; ";
      if (KeptContents(store) != std::vector<std::string>{Content(0)}) failed += "the replaced content is not kept; ";
      if (!drx_test::TemporariesIn(store).empty()) failed += "a temporary was left in the store; ";
      return failed;
    };
    const std::string failures = row.mounted ? drx_test::RunOnPrivateMount(store, "tmpfs", nullptr, body) : body();
    if (failures.starts_with("skip:")) {
      std::printf("[  SKIPPED ] %s: %s\n", row.name, failures.c_str());
      continue;
    }
    EXPECT_EQ(failures, "");
  }
}

// A run killed after it set a version aside and before it settled it leaves the version in a
// directory of the store named by the temporary-name rule. The next run that may write there
// puts it back under its name, whether a later version took the name meanwhile (that one
// moves to a name of its own) or not; a preview leaves it, and nothing of it is counted.
TEST_F(SyncManagerKeptVersionsTest, AVersionSetAsideByAKilledRunIsPutBackByTheNextRun) {
  DRX_SyncCommand* command =
      AddCommand("killed", DRX_SYNC_MODE_DEST, src_, dst_, [](DRX_SyncCommand* c) { c->SetVersionsMode(1); });
  Change(Content(0), 0);
  ASSERT_TRUE(RunToEnd(command));
  const std::string store = dst_ + "/a/__cv_versions";
  ASSERT_TRUE(fs::create_directory(store));
  const std::string stamp = drx_test::TodaysStamp();
  // big: the killed run had moved the file under the name; other: it had not come so far.
  const std::string big = "big" + stamp + ".txt", other = "other" + stamp + ".txt";
  const std::string bigAside = DRX_MakeTempName(big), otherAside = DRX_MakeTempName(other);
  const std::string relative = fs::relative(store, tree_.Root()).string();
  tree_.File(relative + "/" + bigAside + "/" + big, "big, kept earlier today");
  tree_.File(relative + "/" + big, "big, moved by the killed run");
  tree_.File(relative + "/" + otherAside + "/" + other, "other, kept earlier today");
  const std::vector<std::string> left = Listing(store);

  ASSERT_TRUE(RunToEnd(command, DRX_PROCESS_PREVIEW_SCAN));
  EXPECT_EQ(Listing(store), left) << "a preview changed the store";

  ASSERT_TRUE(RunToEnd(command));
  EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(run_->GetTotalFiles(), 1u) << "the store was counted";
  EXPECT_EQ(run_->GetSyncFiles(), 0u);
  EXPECT_EQ(Listing(store), (std::vector<std::string>{big + "=big, kept earlier today",
                                                       "big" + stamp + "_2.txt=big, moved by the killed run",
                                                       other + "=other, kept earlier today"}));
  EXPECT_EQ(ReadAll(dst_ + "/a/big.txt"), Content(0));
}

}  // namespace

