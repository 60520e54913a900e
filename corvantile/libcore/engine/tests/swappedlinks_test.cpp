// A directory swapped for a link during a run never leads the run out of its trees: whole
// runs of the engine in which the file layer's seam swaps a directory of the destination or of
// the source for a link to a private directory outside the pair, just as the run is about to
// act on a path below it (after the scan saw it). Whatever the action (creating a directory or
// a file, replacing one, deleting a file or a directory, copying a new directory's metadata,
// keeping a previous version, writing a zip archive, reading a source, the parallel scan
// opening a directory), with "follow directory links" on or off and with or without allowed
// roots, the private directory stays as it was, the refusal is an error of the process log
// that names the path, and the run goes on with the rest. A pair root swapped the same way
// is never listed by the scan, a missing root is never made through a parent swapped so,
// the directory times never reach a swapped root, and an action whose path no pair root
// holds is refused rather than done by its path. One run with a thread that keeps swapping the directory the run has
// just made stands for the attack as it happens.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_copyfile.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_path.h"
#include "libbase/drx_rooted.h"
#include "libcore/command/keywords.h"
#include "libcore/command/syncpair.h"
#include "libcore/engine/copymodes.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/tests/engine_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr time_t kOld = 1600000000;  // the destination's and the private directory's files
constexpr time_t kNew = 1650000000;  // the sources
constexpr u32 kPdl = DRX_COPY_FLAG_PDL;

std::string Text(u32 code) { return DRX_GetErrorText(code); }

void SetTime(const std::string& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Everything below a directory with its mode and modification time (links not followed).
std::vector<std::string> Snapshot(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    std::string line = fs::relative(entry.path(), root).string() + " " + std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_mtim.tv_sec);
    if (S_ISREG(st.st_mode)) line += " " + drx_test::ReadAll(entry.path().string());
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

struct SwapCase {
  const char* name;
  u32 mode;
  u32 copyFlags;
  u32 versionsMode;
  u32 scanMode;
  bool allowedRoots;                // AllowedRoots holds only the pair's two roots
  std::vector<const char*> entries; // below the tree (see Put; sources new, the rest old)
  const char* swapped;              // the directory swapped for a link to the private directory
  const char* at;                   // the path whose operation swaps it (after `skip` operations on it)
  u32 skip;
  const char* logged;               // "<path>: <message>" among the run's errors
  u32 code;                         // the cause in the message
};

class SyncManagerSwappedLinkTest : public DRX_EnginePairFixture<> {
 protected:
  void SetUp() override {
    DRX_EnginePairFixture<>::SetUp();
    if (HasFatalFailure()) return;
    private_ = tree_.Dir("private");
  }
  void TearDown() override {
    DRX_DisarmFaults();
    DRX_EnginePairFixture<>::TearDown();
  }

  // The private directory the links lead to: what a run would hit there if it followed them.
  void FillPrivate() {
    Put("private/f=private f", kOld);
    Put("private/old=old", kOld);  // the destination's file to delete, to the byte and second
    Put("private/olddir/", kOld);
    Put("private/new/", kOld);
    ASSERT_EQ(chmod(private_.c_str(), 0700), 0);
  }

  // "dir/", "file=content" or "link@target".
  void Put(const std::string& entry, time_t time) {
    const size_t at = entry.find('@');
    if (at != std::string::npos) {
      fs::create_directory_symlink(entry.substr(at + 1), tree_.Path(entry.substr(0, at)));
      return;
    }
    const size_t equals = entry.find('=');
    const std::string path = tree_.Path(entry.substr(0, equals));
    if (equals == std::string::npos) {
      fs::create_directories(path);
    } else {
      fs::create_directories(fs::path(path).parent_path());
      std::ofstream(path, std::ios::binary) << entry.substr(equals + 1);
    }
    SetTime(path, time);
  }

  // Replaces the directory `relative` with a link to the private directory (a link there
  // is pointed there instead).
  void Swap(const std::string& relative) {
    const std::string path = tree_.Path(relative);
    if (fs::is_symlink(path)) {
      fs::remove(path);
    } else {
      fs::rename(path, path + ".moved");
    }
    fs::create_directory_symlink(private_, path);
  }

  std::string private_;
};

TEST_F(SyncManagerSwappedLinkTest, ADirectorySwappedForALinkBetweenScanAndActionLeadsNowhere) {
  const SwapCase cases[] = {
      {"create a directory", 0, kPdl, 0, 0, false, {"src/d/new/x=x", "dst/d/"}, "dst/d", "dst/d/new", 0,
       "dst/d/new: Cannot Create Directory", DRX_ERR_PATH_LINK},
      {"create a file", 0, kPdl, 0, 0, true, {"src/d/f=new", "dst/d/"}, "dst/d", "dst/d/f", 0,
       "dst/d/f: Cannot Create File", DRX_ERR_PATH_LINK},
      {"replace a file", 1, kPdl, 0, 0, false, {"src/d/f=new", "dst/d/f=old f"}, "dst/d", "dst/d/f", 0,
       "dst/d/f: Cannot Create File", DRX_ERR_PATH_LINK},
      {"delete a file", 0, kPdl, 0, 0, true, {"src/d/", "dst/d/old=old"}, "dst/d", "dst/d/old", 0,
       "dst/d/old: Cannot Delete File", DRX_ERR_PATH_LINK},
      {"delete a directory", 0, kPdl, 0, 0, false, {"src/d/", "dst/d/olddir/"}, "dst/d", "dst/d/olddir", 0,
       "dst/d/olddir: Cannot Delete Directory", DRX_ERR_PATH_LINK},
      // The new directory is made, then the directory above it is swapped before its
      // metadata are copied.
      {"attributes of a new directory", 0, kPdl | DRX_COPY_FLAG_TIME, 0, 0, false, {"src/d/new/", "dst/d/"}, "dst/d",
       "dst/d/new", 1, "dst/d/new: Cannot Copy Directory Meta Data", DRX_ERR_PATH_LINK},
      {"keep a previous version", 1, kPdl, 1, 0, true, {"src/d/f=new", "dst/d/f=old f"}, "dst/d", "dst/d/f", 0,
       "dst/d/__cv_versions: Cannot Create Versions Directory", DRX_ERR_PATH_LINK},
      {"write a zip archive", DRX_SYNC_MODE_ACC_DEST_ZIP, kPdl, 0, 0, true, {"src/d/f=new", "dst/d/"}, "dst/d",
       "dst/d/f.zip", 0, "dst/d/f.zip: Cannot Create ZIP File", DRX_ERR_PATH_LINK},
      {"read a source", 0, 0, 0, 0, false, {"src/d/f=new", "dst/d/"}, "src/d", "src/d/f", 0,
       "src/d/f: Cannot Open File", DRX_ERR_PATH_LINK},
      {"read a source, links followed inside the allowed roots", 0, kPdl, 0, 0, true, {"src/d/f=new", "dst/d/"},
       "src/d", "src/d/f", 0, "src/d/f: Cannot Open File", DRX_ERR_LINK_OUTSIDE},
      {"read a source into a zip archive", DRX_SYNC_MODE_ACC_DEST_ZIP, 0, 0, 0, false, {"src/d/f=new", "dst/d/"},
       "src/d", "src/d/f", 0, "src/d/f: Cannot Compress File", DRX_ERR_PATH_LINK},
      {"parallel scan of a source directory", 0, kPdl, 0, 1, true, {"src/d/f=new", "dst/d/"}, "src/d", "src/d", 0,
       "src/d: Cannot Parse Directory", DRX_ERR_PATH_LINK},
      {"parallel scan of a destination directory", 0, kPdl, 0, 1, false, {"src/d/f=new", "dst/d/old=old"}, "dst/d",
       "dst/d", 0, "dst/d: Cannot Parse Directory", DRX_ERR_PATH_LINK},
      // A link the scan follows (it led inside the allowed roots when it was listed) is looked
      // at again when it is opened.
      {"parallel scan of a followed link changed since", 0, kPdl, 0, 1, true, {"src/real/f=new", "src/d@real", "dst/d/"},
       "src/d", "src/d", 0, "src/d: Cannot Parse Directory", DRX_ERR_LINK_OUTSIDE},
  };
  for (const SwapCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& dir : {src_, dst_, private_}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    FillPrivate();
    Put("src/other.txt=other", kNew);  // the rest of the run
    for (const char* entry : c.entries) Put(entry, std::string(entry).compare(0, 4, "src/") == 0 ? kNew : kOld);
    const std::vector<std::string> before = Snapshot(private_);
    ASSERT_TRUE(config_.SetAllowedRoots(c.allowedRoots ? (src_ + ":" + dst_).c_str() : ""));

    DRX_SyncCommand* command = AddCommand(c.name, c.mode, src_, dst_, [&](DRX_SyncCommand* command) {
      command->SetCopyMetaData(c.copyFlags);
      command->SetVersionsMode(c.versionsMode);
      ASSERT_TRUE(command->SetScanMode(c.scanMode));
      ASSERT_TRUE(command->SetScanThreads(c.scanMode == 0 ? 0 : 2));
    });
    const std::string swapped = c.swapped;
    DRX_ArmFaultOn(DRX_FaultPoint::kBelowRoot, tree_.Path(c.at), 0, c.skip, 1, [&] { Swap(swapped); });
    EXPECT_TRUE(RunToEnd(command));
    EXPECT_GT(DRX_GetFaultHits(DRX_FaultPoint::kBelowRoot), c.skip) << "the seam was never reached";
    DRX_DisarmFaults();

    EXPECT_EQ(Snapshot(private_), before);
    const std::vector<std::string> lines = LogLines();
    const std::string logged = std::string(c.logged) + " (" + Text(c.code) + ")";
    EXPECT_NE(std::find(lines.begin(), lines.end(), logged), lines.end())
        << "missing: " << logged << "\nlogged: " << ::testing::PrintToString(lines);
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
    const bool zip = c.mode == DRX_SYNC_MODE_ACC_DEST_ZIP;
    EXPECT_TRUE(fs::is_regular_file(dst_ + (zip ? "/other.txt.zip" : "/other.txt"))) << "the run did not go on";
    // Nothing of the private directory reached the destination either (links not followed).
    for (const auto& entry : fs::recursive_directory_iterator(dst_)) {
      if (entry.is_regular_file()) {
        EXPECT_NE(drx_test::ReadAll(entry.path().string()), "private f") << entry.path();
      }
    }
  }
}

// A pair's root swapped for a link after the run's start leads nowhere either: each thread
// opens its trees on first use, bound to the directories the run took for its roots when it
// started (DRX_RootIdentities); a root found elsewhere is lost, with or without allowed roots
// (which refuse the link first). Nothing is made in the link's target, and nothing read from
// it reaches the destination.
TEST_F(SyncManagerSwappedLinkTest, ARootSwappedForALinkAfterTheStartLeadsNowhere) {
  FillPrivate();
  Put("src/f=new", kNew);
  const std::vector<std::string> before = Snapshot(private_);
  DRX_SyncPair pair;
  ASSERT_TRUE(pair.SetSource(src_.c_str()));
  ASSERT_TRUE(pair.SetDest(dst_.c_str()));
  std::string resolvedSrc, resolvedDst;
  ASSERT_TRUE(DRX_ResolvePath(src_, &resolvedSrc));
  ASSERT_TRUE(DRX_ResolvePath(dst_, &resolvedDst));
  u8 buffer[4096];
  for (const bool limited : {true, false}) {
    for (const char* side : {"src", "dst"}) {
      for (const u32 flags : {0u, kPdl}) {
        SCOPED_TRACE(std::string(side) + (flags != 0 ? ", links followed" : "") +
                     (limited ? ", allowed roots" : ", no allowed roots"));
        // The run's start: its roots as they are now.
        const auto identities = std::make_shared<DRX_RootIdentities>();
        ASSERT_TRUE(identities->BindPath(src_));
        ASSERT_TRUE(identities->BindPath(dst_));
        DRX_PairTrees trees;
        trees.Configure(flags, limited ? DRX_LinkLimit({resolvedSrc, resolvedDst}) : DRX_LinkLimit(), identities);
        Swap(side);
        const u32 expected = limited ? DRX_ERR_LINK_OUTSIDE : DRX_ERR_ROOT_MOVED;
        const std::string made = tree_.Path(side) + "/made";
        DRX_RootedTree* tree = trees.Find(&pair, made);
        ASSERT_NE(tree, nullptr);
        u32 error = 0;
        EXPECT_FALSE(tree->CreateDirectory(made.c_str(), 0777, &error));
        EXPECT_EQ(error, expected);
        // A copy of f (the private directory has one too) through the pair's trees: the root
        // is lost for the run now.
        const std::string source = src_ + "/f", dest = dst_ + "/f";
        DRX_CopyFileSpec spec;
        spec.source = source.c_str();
        spec.sourceTree = trees.Find(&pair, source);
        spec.dest = dest.c_str();
        spec.tree = trees.Find(&pair, dest);
        spec.buffer = buffer;
        spec.bufferSize = sizeof(buffer);
        DRX_CopyFileResult result;
        EXPECT_FALSE(DRX_CopyFileReplace(spec, &result));
        EXPECT_EQ(result.error, static_cast<u32>(DRX_ERR_ROOT_MOVED));
        EXPECT_EQ(Snapshot(private_), before);
        if (std::string(side) == "src") {
          EXPECT_FALSE(fs::exists(dst_ + "/f")) << "the copy reached the destination";
        }
        fs::remove(tree_.Path(side));
        fs::rename(tree_.Path(side) + ".moved", tree_.Path(side));
        EXPECT_EQ(identities->IsLost(tree_.Path(side)), 1);
      }
    }
  }
}

// A destination root that does not exist yet is made along its checked path, never by its
// path: with allowed roots set, a parent the user owns swapped for a link to a private
// directory between the run's start and the root's creation leads the run nowhere. The
// creation is an error of the process log naming the root, nothing is made in the private
// directory and nothing of the run lands there.
TEST_F(SyncManagerSwappedLinkTest, AMissingDestinationRootIsNeverMadeThroughASwappedParent) {
  FillPrivate();
  const std::vector<std::string> before = Snapshot(private_);
  Put("src/f=new", kNew);
  Put("src/sub/g=new", kNew);
  const std::string parent = tree_.Dir("v6");
  const std::string root = parent + "/dst";
  ASSERT_TRUE(config_.SetAllowedRoots((src_ + ":" + parent).c_str()));
  DRX_SyncCommand* command = AddCommand("missing root", 0, src_, root);
  DRX_ArmFaultOn(DRX_FaultPoint::kBelowRoot, root, 0, 0, 1, [&] { Swap("v6"); });
  EXPECT_TRUE(RunToEnd(command));
  EXPECT_GE(DRX_GetFaultHits(DRX_FaultPoint::kBelowRoot), 1u) << "the seam was never reached";
  DRX_DisarmFaults();

  ASSERT_TRUE(fs::is_symlink(parent)) << "the parent was not swapped";
  EXPECT_EQ(Snapshot(private_), before);
  const std::vector<std::string> lines = LogLines();
  const std::string logged = "v6/dst: Cannot Create Directory (" + Text(DRX_ERR_LINK_OUTSIDE) + ")";
  EXPECT_NE(std::find(lines.begin(), lines.end(), logged), lines.end())
      << "missing: " << logged << "\nlogged: " << ::testing::PrintToString(lines);
  EXPECT_NE(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
}

// The directory-times pass (copy flag DTIME) reaches the roots through the run's trees like
// every write: a second destination swapped for a link to a private directory under the
// allowed roots after the first copies leaves the private directory's times, and those of
// the directory in it that the source also has, as they were. The refusal is an error of
// the process log, and the run ends with errors.
TEST_F(SyncManagerSwappedLinkTest, TheDirectoryTimesPassNeverFollowsASwappedRoot) {
  FillPrivate();
  const std::string dst2 = tree_.Dir("dst2");
  Put("src/f=new", kNew);
  Put("src/new/", kNew);
  Put("src/", kNew);
  Put("dst2/new/", kOld);
  struct stat privateBefore {};
  ASSERT_EQ(stat(private_.c_str(), &privateBefore), 0);
  const std::vector<std::string> before = Snapshot(private_);
  ASSERT_TRUE(config_.SetAllowedRoots((src_ + ":" + dst_ + ":" + dst2).c_str()));
  DRX_SyncCommand* command = AddCommand("times", 0, src_, dst_, [&](DRX_SyncCommand* command) {
    command->SetCopyMetaData(DRX_COPY_FLAG_DTIME);
    DRX_SyncPair* pair = nullptr;
    ASSERT_TRUE(command->GetFirstPair(&pair));
    ASSERT_TRUE(pair->SetDest2Mode(1));
    ASSERT_TRUE(pair->SetDest2(dst2.c_str()));
  });
  // The first copy into the second destination finds it swapped.
  DRX_ArmFaultOn(DRX_FaultPoint::kBelowRoot, dst2 + "/f", 0, 0, 1, [&] { Swap("dst2"); });
  EXPECT_TRUE(RunToEnd(command));
  EXPECT_GE(DRX_GetFaultHits(DRX_FaultPoint::kBelowRoot), 1u) << "the seam was never reached";
  DRX_DisarmFaults();

  EXPECT_EQ(Snapshot(private_), before);
  struct stat privateAfter {};
  ASSERT_EQ(stat(private_.c_str(), &privateAfter), 0);
  EXPECT_EQ(privateAfter.st_mtim.tv_sec, privateBefore.st_mtim.tv_sec);
  EXPECT_EQ(privateAfter.st_atim.tv_sec, privateBefore.st_atim.tv_sec);
  const std::vector<std::string> lines = LogLines();
  // The copies found the root swapped first: it is lost for the rest of the run.
  const std::string logged = "dst2: Cannot Sync Directory Timestamps (" + Text(DRX_ERR_ROOT_MOVED) + ")";
  EXPECT_NE(std::find(lines.begin(), lines.end(), logged), lines.end())
      << "missing: " << logged << "\nlogged: " << ::testing::PrintToString(lines);
  EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
  // The first destination, which stayed as it was, got the source's times.
  struct stat dest {};
  ASSERT_EQ(stat((dst_ + "/new").c_str(), &dest), 0);
  EXPECT_EQ(dest.st_mtim.tv_sec, kNew);
}

// Times the pass may not set below the roots (a directory of another owner, in a run that is
// not root's: EPERM) are a warning of the process log, and the run completes; the pass goes on
// with the other directories.
TEST_F(SyncManagerSwappedLinkTest, DirectoryTimesTheRunMayNotSetAreAWarning) {
  Put("src/a/", kNew);
  Put("src/", kNew);
  Put("dst/a/", kOld);
  Put("dst/", kOld);
  DRX_SyncCommand* command = AddCommand("times", 0, src_, dst_, [](DRX_SyncCommand* command) {
    command->SetCopyMetaData(DRX_COPY_FLAG_DTIME);
  });
  // The pass's first directory, children before parents: "a".
  DRX_ArmFault(DRX_FaultPoint::kSetTimes, EPERM, 0, 1);
  EXPECT_TRUE(RunToEnd(command));
  EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kSetTimes), 2u) << "the pass sets times elsewhere than the seam";
  DRX_DisarmFaults();

  const std::vector<std::string> lines = LogLines();
  const std::string logged = "dst: Cannot Sync Directory Timestamps (" + Text(DRX_TranslateFileError(EPERM)) + ")";
  EXPECT_EQ(lines, std::vector<std::string>{logged});
  DRX_ProcessLog* log = run_->GetProcessLog();
  ASSERT_NE(log->GetOperationList()->GetHead(), nullptr);
  EXPECT_TRUE(log->GetOperationList()->GetHead()->GetData()->IsWarning());
  EXPECT_EQ(run_->GetSyncErrors(), 0u);
  EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
  struct stat st {};
  ASSERT_EQ(stat((dst_ + "/a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kOld);
  ASSERT_EQ(stat(dst_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, kNew);
}

// The scan holds the same rule for the roots it lists: under allowed roots a pair root that
// leads elsewhere when the scan opens it (swapped for a link after the start's check, before
// the scan looks at it or between that look and the walk) fails the pair with the refusal in
// the process log, and nothing of the private directory reaches the preview list, which any
// logged-in client may read. Either scanner, either side.
TEST_F(SyncManagerSwappedLinkTest, ARootSwappedForALinkIsNeverListedByTheScan) {
  struct RootCase {
    const char* name;
    const char* side;  // the root swapped
    u32 skip;          // opens of the root before the swap: 0 the scan's look at the pair, 1 its walk
    u32 scanMode;
  };
  const RootCase cases[] = {
      {"source, before the scan looks at it", "src", 0, 0},
      {"source, between the look and the walk", "src", 1, 0},
      {"destination, before the scan looks at it", "dst", 0, 0},
      {"destination, between the look and the walk", "dst", 1, 0},
      {"source, parallel scan's walk", "src", 1, 1},
      {"destination, parallel scan's walk", "dst", 1, 1},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& dir : {src_, dst_, private_, src_ + ".moved", dst_ + ".moved"}) fs::remove_all(dir);
    for (const std::string& dir : {src_, dst_, private_}) fs::create_directory(dir);
    FillPrivate();
    Put("src/a=new", kNew);
    ASSERT_TRUE(config_.SetAllowedRoots((src_ + ":" + dst_).c_str()));
    DRX_SyncCommand* command = AddCommand(c.name, 0, src_, dst_, [&](DRX_SyncCommand* command) {
      ASSERT_TRUE(command->SetScanMode(c.scanMode));
      ASSERT_TRUE(command->SetScanThreads(c.scanMode == 0 ? 0 : 2));
    });
    const std::string side = c.side;
    DRX_ArmFaultOn(DRX_FaultPoint::kOpenDir, tree_.Path(side), 0, c.skip, 1, [&] { Swap(side); });
    EXPECT_TRUE(RunToEnd(command, DRX_PROCESS_PREVIEW_SCAN));
    EXPECT_GT(DRX_GetFaultHits(DRX_FaultPoint::kOpenDir), c.skip) << "the seam was never reached";
    DRX_DisarmFaults();
    ASSERT_TRUE(fs::is_symlink(tree_.Path(side))) << "the root was not swapped";

    // Without the check the list held the private directory's names (as copies of a source,
    // or as deletions of a destination).
    std::vector<std::string> listed;
    for (tagDRX_SYNC_ACTION* a = run_->GetActionList()->first; a != nullptr; a = a->next) {
      listed.push_back(a->name != nullptr ? a->name : "<directory>");
    }
    EXPECT_TRUE(listed.empty()) << ::testing::PrintToString(listed);
    EXPECT_EQ(run_->GetSyncActions()->GetActionCount(), 0u);
    const std::vector<std::string> lines = LogLines();
    const std::string logged = side + ": Cannot Parse Directory (" + Text(DRX_ERR_LINK_OUTSIDE) + ")";
    EXPECT_NE(std::find(lines.begin(), lines.end(), logged), lines.end())
        << "missing: " << logged << "\nlogged: " << ::testing::PrintToString(lines);
  }
}

// An action whose path no pair root holds is refused, never carried out by its path: a
// preview's list executed with its actions' pair taken away. Each is an error of the
// process log naming the path; the run goes on with the rest and changes nothing.
TEST_F(SyncManagerSwappedLinkTest, AnActionThatNoPairRootHoldsIsRefusedNotDoneByItsPath) {
  Put("src/newdir/", kNew);
  Put("src/newfile=new", kNew);
  Put("dst/extra.txt=old", kOld);
  Put("dst/extradir/", kOld);
  DRX_SyncCommand* command = AddCommand("outside", 0, src_, dst_);
  ASSERT_TRUE(RunToEnd(command, DRX_PROCESS_PREVIEW_SCAN));
  ASSERT_EQ(run_->GetSyncActions()->GetActionCount(), 4u);
  for (tagDRX_SYNC_ACTION* a = run_->GetActionList()->first; a != nullptr; a = a->next) a->pair = nullptr;
  const std::vector<std::string> sourceBefore = Snapshot(src_);
  const std::vector<std::string> destBefore = Snapshot(dst_);
  ASSERT_TRUE(DRX_RunToEnd(run_.get(), command, DRX_PROCESS_PREVIEW_SYNC));

  EXPECT_EQ(Snapshot(src_), sourceBefore);
  EXPECT_EQ(Snapshot(dst_), destBefore);
  std::vector<std::string> lines = LogLines();
  std::sort(lines.begin(), lines.end());
  const std::string cause = " (" + Text(DRX_ERR_PATH_LINK) + ")";
  EXPECT_EQ(lines, (std::vector<std::string>{"dst/extra.txt: Cannot Delete File" + cause,
                                             "dst/extradir: Cannot Delete Directory" + cause,
                                             "dst/newdir: Cannot Create Directory" + cause,
                                             "src/newfile: Cannot Open File" + cause}));
  EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
}

// The attack as it happens: a thread renames the directory the run has just made in the
// destination and puts a link to the private directory in its place, then keeps swapping
// the two while the run copies into it. The seam holds the run's first write below the
// directory until the first swap is done, so the swaps fall among the copies.
TEST_F(SyncManagerSwappedLinkTest, AThreadSwappingTheNewDirectoryForALinkNeverRedirectsTheWrites) {
  constexpr int kFiles = 200;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "src/sub/f%03d=data %d", i, i);
    Put(name, kNew);
  }
  FillPrivate();
  const std::vector<std::string> before = Snapshot(private_);
  ASSERT_TRUE(config_.SetAllowedRoots((src_ + ":" + dst_).c_str()));
  DRX_SyncCommand* command = AddCommand("swapping", 0, src_, dst_, [](DRX_SyncCommand* command) {
    command->SetCopyMetaData(kPdl);
    command->SetStreamCount(2);
  });

  const std::string sub = dst_ + "/sub";
  const std::string moved = dst_ + "/sub.moved";
  std::mutex mutex;
  std::condition_variable changed;
  bool requested = false;  // guarded by mutex
  bool swapped = false;    // guarded by mutex
  std::atomic<bool> ended{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return requested || ended.load(); });
    }
    // The directory the run made goes aside, a link takes its place; then back and forth.
    for (bool link = false; !ended.load(); link = !link) {
      std::error_code error;
      if (!link) {
        fs::rename(sub, moved, error);
        fs::create_directory_symlink(private_, sub, error);
      } else {
        fs::remove(sub, error);
        fs::rename(moved, sub, error);
      }
      if (swaps.fetch_add(1) == 0) {
        std::lock_guard<std::mutex> lock(mutex);
        swapped = true;
        changed.notify_all();
      }
      std::this_thread::yield();
    }
  });
  DRX_ArmFaultOn(DRX_FaultPoint::kBelowRoot, sub + "/f000", 0, 0, 1, [&] {
    std::unique_lock<std::mutex> lock(mutex);
    requested = true;
    changed.notify_all();
    changed.wait(lock, [&] { return swapped; });
  });
  const bool ran = RunToEnd(command);
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended.store(true);
    changed.notify_all();
  }
  swapper.join();
  DRX_DisarmFaults();
  ASSERT_TRUE(ran);
  EXPECT_GT(swaps.load(), 0);

  EXPECT_EQ(Snapshot(private_), before);
  // Every error is a refusal of a path below the swapped directory: a link on the way, or
  // the directory away in the middle of a swap.
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.compare(0, 8, "dst/sub/"), 0) << line;
    EXPECT_TRUE(line.find(Text(DRX_ERR_PATH_LINK)) != std::string::npos ||
                line.find(Text(DRX_ERR_NOT_FOUND)) != std::string::npos)
        << line;
  }
  // What was not refused went into the directory the run made, under whichever name it has,
  // whole. (A directory the swapper renamed over one the run had just made again takes that
  // one's files with it: the user's own doing, inside the user's tree.)
  for (const std::string& dir : {sub, moved}) {
    if (fs::is_symlink(dir) || !fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(drx_test::ReadAll(entry.path().string()), drx_test::ReadAll(src_ + "/sub/" + name)) << name;
    }
  }
}

// A directory moved out of the pair, or to another name inside it, while the run acts in it
// receives nothing more: whole runs that delete or create a tree on the destination of a
// mirror, or on the source of a two-way run with saved state (a tree pruned there because
// the other side deleted it, a tree the other side made), with the seam moving the directory
// away just before the run acts on one of its files. What the moved directory holds then
// stays as it is; a deletion that finds nothing at its path is an error of the run, and a
// copy makes its directory again at its path.
TEST_F(SyncManagerSwappedLinkTest, ADirectoryMovedAwayDuringARunReceivesNothingMore) {
  constexpr int kFiles = 12;
  struct Row {
    const char* name;
    u32 mode;
    bool deleted;      // the run deletes the tree (else it creates it)
    const char* side;  // the side the tree is deleted or created on
    bool inside;       // moved to another name inside the root (else out of the pair)
  };
  const Row rows[] = {
      {"a tree deleted on the destination", DRX_SYNC_MODE_DEST, true, "dst", false},
      {"a tree deleted on the destination, renamed inside it", DRX_SYNC_MODE_DEST, true, "dst", true},
      {"a tree created on the destination", DRX_SYNC_MODE_DEST, false, "dst", false},
      {"a tree pruned on the source of a two-way run", DRX_SYNC_MODE_TWO_WAY_STATE, true, "src", false},
      {"a tree created on the source of a two-way run", DRX_SYNC_MODE_TWO_WAY_STATE, false, "src", false},
  };
  const auto name = [](int i) {
    char text[16];
    std::snprintf(text, sizeof(text), "f%02d", i);
    return std::string(text);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& dir : {src_, dst_, private_}) {
      fs::remove_all(dir);
      fs::create_directory(dir);
    }
    const std::string side = row.side;
    const bool twoWay = row.mode == DRX_SYNC_MODE_TWO_WAY_STATE;
    // Where the files are at the start: on the side the run deletes from, or on the other.
    const std::string filled = row.deleted ? side : side == "dst" ? "src" : "dst";
    Put("src/T/", kOld);
    Put("dst/T/", kOld);
    Put("src/other.txt=other", kNew);  // the rest of the run
    if (!twoWay || row.deleted) {
      for (int i = 0; i < kFiles; ++i) Put(filled + "/T/sub/" + name(i) + "=data " + name(i), kOld);
    }
    DRX_SyncCommand* command = AddCommand(row.name, row.mode, src_, dst_);
    if (twoWay) {
      // The first run makes the saved state; then the other side deletes the tree or makes it.
      ASSERT_TRUE(RunToEnd(command));
      ASSERT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << run_->GetStatusText();
      if (row.deleted) {
        fs::remove_all(dst_ + "/T/sub");
      } else {
        for (int i = 0; i < kFiles; ++i) Put("dst/T/sub/" + name(i) + "=data " + name(i), kNew);
      }
    }
    const std::string moving = tree_.Path(side + "/T/sub");
    const std::string away = row.inside ? tree_.Path(side + "/T/away") : private_ + "/sub";
    std::vector<std::string> atTheMove;
    DRX_ArmFaultOn(DRX_FaultPoint::kBelowRoot, moving + "/" + name(3), 0, 0, 1, [&] {
      fs::rename(moving, away);
      atTheMove = Snapshot(away);
    });
    EXPECT_TRUE(RunToEnd(command));
    EXPECT_GE(DRX_GetFaultHits(DRX_FaultPoint::kBelowRoot), 1u) << "the seam was never reached";
    DRX_DisarmFaults();

    EXPECT_EQ(Snapshot(away), atTheMove) << "the directory moved away was changed";
    EXPECT_TRUE(fs::is_regular_file(src_ + "/other.txt") && fs::is_regular_file(dst_ + "/other.txt"))
        << "the run did not go on";
    const std::vector<std::string> lines = LogLines();
    if (row.deleted) {
      // What the run could not delete is no success of it.
      EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED_WITH_ERRORS) << run_->GetStatusText();
      const std::string missing = side + "/T/sub/" + name(3) + ": Cannot Delete File (" + Text(DRX_ERR_NOT_FOUND) + ")";
      EXPECT_NE(std::find(lines.begin(), lines.end(), missing), lines.end())
          << "missing: " << missing << "\nlogged: " << ::testing::PrintToString(lines);
      EXPECT_FALSE(fs::exists(moving));
      continue;
    }
    // Each file is whole in one place: copied before the move (it went with the directory),
    // or from the move on into the directory made again at its path.
    EXPECT_EQ(run_->GetProcessStatus(), DRX_PROCESS_COMPLETED) << ::testing::PrintToString(lines);
    for (int i = 0; i < kFiles; ++i) {
      const bool moved = fs::exists(away + "/" + name(i));
      const std::string there = moving + "/" + name(i);
      EXPECT_NE(moved, fs::exists(there)) << name(i);
      if (!moved) {
        EXPECT_EQ(drx_test::ReadAll(there), "data " + name(i));
      }
    }
    EXPECT_TRUE(fs::exists(moving + "/" + name(3))) << "the action under way went to the directory moved away";
  }
}

}  // namespace
