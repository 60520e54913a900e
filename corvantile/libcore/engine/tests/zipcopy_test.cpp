// Tests of zip destinations on real temporary trees: the archive's one entry, its times and
// bits, progress by source bytes, an old archive replaced whole and never left half written,
// a stop or a failure that leaves nothing behind, links at the destination, and one action
// with the zip flag through a copy worker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_zip.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libcore/engine/copymodes.h"
#include "libcore/engine/worker.h"
#include "libkrl/krl_pathhash.h"
#include "libkrl/krl_processlog.h"
#include "libcore/engine/tests/test_hosts.h"

namespace zipcopy_test {

using drx_test::ReadAll;
using drx_test::TempTree;

// Runs DRX_CompressFileToZip against a fresh temporary tree per test and compares what it left on
// disk, in the job and in the environment. TestEnv stands between test and code: it lends the
// buffer, records progress and reports, answers which rooted tree holds a path, and lets a test
// act in the middle of a copy through onBlock. The fixture opens a root over the whole tree first,
// since a path without a root is refused. The last test drives the same compression through a
// worker thread and its queue, with a host from the shared test helpers.
class TestEnv : public DRX_CopyEnv {
 public:
  u8* GetBuffer() override { return buffer; }
  u32 GetBufferSize() override { return sizeof(buffer); }
  // Records the step before asking the hook, so a step that stops the copy is counted too. The
  // hook gets the bytes remaining, not those written; its 0 stops the copy, and without a hook the
  // copy goes on.
  int OnBlock(u64 written, u64 remaining) override {
    steps.push_back(written);
    return onBlock ? onBlock(remaining) : 1;
  }
  void ReportError(const char* message, const char* path, u32 error) override {
    reports.push_back(std::string(path) + ": " + message + " " + std::to_string(error));
  }

  // The tree that holds the path, as the worker's pair trees give it.
  DRX_RootedTree* GetTreeOf(const std::string& path) override {
    // The narrower root wins, so a test can have the destination resolved below its own root while
    // the source still falls back to top. Null means that no root holds the path.
    if (root != nullptr && root->Contains(path)) return root;
    return top.Contains(path) ? &top : nullptr;
  }

  u8 buffer[4096] = {};
  std::vector<u64> steps;
  std::function<int(u64)> onBlock;
  std::vector<std::string> reports;
  DRX_RootedTree* root = nullptr;  // the pair's destination root, when a test gives one
  DRX_RootedTree top;              // else a root holding both sides (the test's tree), once opened
};

// Pseudo-random but repeatable content: the same size gives the same bytes, starting with 211. The
// u32 product wraps on purpose, and the high byte is taken because the low bits of such a
// generator repeat quickly.
std::string Bytes(size_t size) {
  std::string data(size, '\0');
  u32 x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>(x >> 24);
  }
  return data;
}

// Sorted, because a directory is listed in no fixed order. Hidden names are included, so a
// leftover staging file shows up in the exact comparisons. A directory that cannot be opened gives
// an empty list.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// name and content of every entry of an archive.
std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  DRX_ZipFile zip;
  // The marker pair matches no expected list, so an unreadable archive fails the caller's
  // comparison with a readable text instead of looking like an archive without entries.
  if (!zip.Open(path.c_str(), DRX_ZIP_READ)) return {{"<not an archive>", ""}};
  std::vector<tagDRX_ZIP_ENTRY> entries;
  EXPECT_EQ(zip.ListEntries(&entries), 1);
  for (const tagDRX_ZIP_ENTRY& entry : entries) {
    std::string data;
    EXPECT_EQ(zip.ReadEntry(entry.name.c_str(), &data, 1 << 24), 1);
    out.emplace_back(entry.name, data);
  }
  return out;
}

// Asks the path itself, not the target of a link. Only the presence of the mark counts; a value
// above 8 bytes would fail with ERANGE and read as no mark.
bool HasMark(const std::string& path) {
  char value[8];
  return lgetxattr(path.c_str(), DRX_PARTIAL_MARK_NAME, value, sizeof(value)) >= 0;
}

// Some file systems refuse user attributes, so the tree's own one is probed. The probe lies
// outside src and dst and is removed, which keeps it out of their listings.
bool UserXattrs(const TempTree& tree) {
  const std::string probe = tree.File("xattr-probe", "");
  const bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return ok;
}

constexpr u32 kZipBlock = 49152;  // the zip service's largest read

class ZipCopyTest : public ::testing::Test {
 protected:
  // ASSERT ends the setup at once when the temporary tree could not be made; the paths below would
  // otherwise be built on an empty root.
  void SetUp() override {
    ASSERT_FALSE(tree.Root().empty());
    tree.Dir("src");
    tree.Dir("dst");
    ASSERT_EQ(env.top.Open(tree.Root().c_str(), 0), 1);
  }

  // Job("small") reads src/small and writes dst/small.zip: the suffix is added to the whole name,
  // so empty.txt becomes empty.txt.zip.
  DRX_CopyJob Job(const std::string& name, u32 flags = 0) {
    DRX_CopyJob job;
    job.source = tree.Path("src/" + name);
    job.dest = tree.Path("dst/" + name + ".zip");
    job.copyFlags = flags;
    job.metaFlags = DRX_META_TIME | DRX_META_PERM;
    return job;
  }

  TempTree tree;
  TestEnv env;
};

// ---- the archive ----

struct ContentCase {
  const char* name;
  size_t size;
};

TEST_F(ZipCopyTest, HoldsOneEntryNamedBySourceWithItsBytesTimesAndBits) {
  // No data at all, less than one block, and three full blocks plus 17 bytes (147473), so that the
  // short last read is covered too.
  const ContentCase cases[] = {{"empty.txt", 0}, {"small", 5}, {"several blocks.bin", 3 * kZipBlock + 17}};
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment is shared by all cases; without this the byte sum below would include the
    // steps of the case before.
    env.steps.clear();
    const std::string data = Bytes(c.size);
    const std::string source = tree.File(std::string("src/") + c.name, data);
    ASSERT_EQ(chmod(source.c_str(), 0640), 0);
    // The first time is the access time, the second the modification time. The 500 nanoseconds
    // show whether the archive file keeps the part below a second; the entry inside is compared in
    // whole seconds only.
    const struct timespec times[2] = {{1100000000, 0}, {1200000000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    DRX_CopyJob job = Job(c.name);

    ASSERT_EQ(DRX_CompressFileToZip(&env, &job), 1);

    EXPECT_TRUE(env.reports.empty());
    EXPECT_EQ(job.completed, c.size);
    EXPECT_EQ(job.destTouched, 1);
    // Steps are increments in source bytes, so they add up to the source's size however small the
    // archive gets, and to 0 for the empty file.
    u64 counted = 0;
    for (const u64 step : env.steps) counted += step;
    EXPECT_EQ(counted, c.size);
    struct stat st {};
    ASSERT_EQ(stat(job.dest.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ZipEntries(job.dest), (std::vector<std::pair<std::string, std::string>>{{c.name, data}}));
    DRX_ZipFile zip;
    ASSERT_EQ(zip.Open(job.dest.c_str(), DRX_ZIP_READ), 1);
    tagDRX_ZIP_ENTRY entry;
    ASSERT_EQ(zip.GetEntryInfo(c.name, &entry), 1);
    EXPECT_EQ(entry.modificationTime, DRX_AbsTimeFromTimeT(times[1].tv_sec));
  }
  EXPECT_EQ(Names(tree.Path("dst")),
            (std::vector<std::string>{"empty.txt.zip", "several blocks.bin.zip", "small.zip"}));
}

TEST_F(ZipCopyTest, OldArchiveIsReplacedWholeAndMarkedOnlyWhileWritten) {
  const bool xattrs = UserXattrs(tree);
  const std::string data = Bytes(4 * kZipBlock);
  tree.File("src/a.dat", data);
  const std::string old = tree.File("dst/a.dat.zip", "the old archive");
  DRX_CopyJob job = Job("a.dat", DRX_COPY_FLAG_IPCF);
  std::vector<std::string> seen;  // what a reader of the destination finds at each step
  // Runs inside the compression call, while the source is still being read. Finding the old
  // content each time shows that the new archive grows elsewhere and takes the name only at the
  // end.
  env.onBlock = [&](u64) {
    seen.push_back(ReadAll(old) + (HasMark(old) ? " (marked)" : ""));
    return 1;
  };
  ASSERT_EQ(DRX_CompressFileToZip(&env, &job), 1);
  // Where the file system has no user attributes the mark cannot be set, so only the old content
  // is expected.
  const std::string during = std::string("the old archive") + (xattrs ? " (marked)" : "");
  // Needed because the expected list takes its length from seen: two empty lists would compare
  // equal and prove nothing.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen, std::vector<std::string>(seen.size(), during));
  EXPECT_FALSE(HasMark(old));
  EXPECT_EQ(ZipEntries(old), (std::vector<std::pair<std::string, std::string>>{{"a.dat", data}}));
  EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"a.dat.zip"});
  EXPECT_TRUE(env.reports.empty());
}

TEST_F(ZipCopyTest, DestinationLinkIsReplacedNotWrittenThrough) {
  const std::string victim = tree.File("victim.zip", "victim");
  tree.File("src/b.txt", "content");
  tree.Link("dst/b.txt.zip", victim);
  DRX_CopyJob job = Job("b.txt");
  ASSERT_EQ(DRX_CompressFileToZip(&env, &job), 1);
  EXPECT_EQ(ReadAll(victim), "victim");
  struct stat st {};
  // lstat, not stat: stat would follow a link that was left in place and report the victim, a
  // regular file as well.
  ASSERT_EQ(lstat(job.dest.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ZipEntries(job.dest), (std::vector<std::pair<std::string, std::string>>{{"b.txt", "content"}}));
}

// A directory below the destination root that turned into a link leads nowhere: the
// archive is refused and nothing appears outside the root.
TEST_F(ZipCopyTest, ADirectorySwappedForALinkIsNotWrittenThrough) {
  const std::string outside = tree.Dir("outside");
  tree.File("src/c.txt", "content");
  tree.Link("dst/sub", outside);
  DRX_RootedTree root;
  ASSERT_EQ(root.Open(tree.Path("dst").c_str(), 0), 1);
  // The destination is now resolved below dst, where sub is a link on the way to the file. The
  // source is not below that root and still comes from top.
  env.root = &root;
  DRX_CopyJob job = Job("c.txt");
  job.dest = tree.Path("dst/sub/c.txt.zip");
  EXPECT_EQ(DRX_CompressFileToZip(&env, &job), 0);
  EXPECT_TRUE(Names(outside).empty());
  ASSERT_EQ(env.reports.size(), 1u);
  EXPECT_NE(env.reports[0].find("Cannot Create ZIP File"), std::string::npos) << env.reports[0];
}

// A side that no pair root holds is refused, never reached by its path: the source is not
// read, no archive is written.
TEST_F(ZipCopyTest, ASideThatNoPairRootHoldsIsRefused) {
  tree.File("src/d.txt", "content");
  DRX_RootedTree source;
  ASSERT_EQ(source.Open(tree.Path("src").c_str(), 0), 1);
  // With no root at all the source is refused first. With a root over src only, the source passes
  // and the destination is refused. The error code is the same both times, so the path and message
  // in the report tell which side failed.
  const struct {
    DRX_RootedTree* held;  // the only root the env gives (null: none)
    const char* report;
  } cases[] = {
      {nullptr, "src/d.txt: Cannot Compress File "},
      {&source, "dst/d.txt.zip: Cannot Create ZIP File "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    // Its top is never opened, unlike the fixture's, so it holds no path and cannot serve as a
    // fallback.
    TestEnv bare;
    bare.root = c.held;
    DRX_CopyJob job = Job("d.txt");
    EXPECT_EQ(DRX_CompressFileToZip(&bare, &job), 0);
    EXPECT_EQ(bare.reports, std::vector<std::string>{tree.Root() + "/" + c.report + std::to_string(DRX_ERR_PATH_LINK)});
    EXPECT_EQ(job.error, static_cast<u32>(DRX_ERR_PATH_LINK));
    EXPECT_TRUE(Names(tree.Path("dst")).empty());
  }
}

// ---- stop and failures leave nothing behind ----

TEST_F(ZipCopyTest, StopMidwayLeavesNoDestinationAndNoPartialArchive) {
  // The first pass must leave dst empty; the second adds an old archive, which must survive with
  // its content and without the mark.
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "over an old archive" : "new archive");
    env.steps.clear();
    tree.File("src/big", Bytes(5 * kZipBlock));
    if (old) tree.File("dst/big.zip", "the old archive");
    DRX_CopyJob job = Job("big", DRX_COPY_FLAG_IPCF);
    env.onBlock = [](u64) { return 0; };  // stopped during the first block
    EXPECT_EQ(DRX_CompressFileToZip(&env, &job), 0);
    EXPECT_EQ(job.stopped, 1);
    // A stop is no failure: stopped is set while error stays 0 and nothing is reported.
    EXPECT_EQ(job.error, 0u);
    EXPECT_EQ(job.destTouched, 0);
    // One step out of five blocks of source: the copy asks no further once the hook has returned
    // 0.
    EXPECT_EQ(env.steps.size(), 1u);
    EXPECT_TRUE(env.reports.empty());
    if (old) {
      EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"big.zip"});
      EXPECT_EQ(ReadAll(job.dest), "the old archive");
      EXPECT_FALSE(HasMark(job.dest));
    } else {
      EXPECT_TRUE(Names(tree.Path("dst")).empty());
    }
  }
}

// The report ends in a space because the test appends the code to it and puts the tree's root in
// front, giving "<root>/src/f: Cannot Compress File <code>".
struct FailureCase {
  const char* label;
  std::function<void(const TempTree&)> prepare;
  const char* dest;    // relative to the tree
  const char* report;  // "<path relative to the tree>: message "
  u32 code;
};

TEST_F(ZipCopyTest, FailuresAreReportedAndLeaveTheDestinationAlone) {
  // The linked source points to a name that is never created. ELOOP rather than a not-found error
  // therefore shows that the link itself was refused, not followed.
  const FailureCase cases[] = {
      {"missing source", [](const TempTree&) {}, "dst/f.zip", "src/f: Cannot Compress File ", DRX_ERR_NOT_FOUND},
      {"source is a link", [](const TempTree& t) { t.Link("src/f", "../outside"); }, "dst/f.zip",
       "src/f: Cannot Compress File ", ELOOP},
      {"missing destination directory", [](const TempTree& t) { t.File("src/f", "x"); }, "dst/no/f.zip",
       "dst/no/f.zip: Cannot Create ZIP File ", DRX_ERR_NOT_FOUND},
      {"destination is a directory",
       [](const TempTree& t) {
         t.File("src/f", "x");
         t.Dir("dst/f.zip/inner");
       },
       "dst/f.zip", "dst/f.zip: Cannot Create ZIP File ", EISDIR},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A tree and environment of its own for each case, since each prepares a different src/f or
    // dst, and the one expected report must not mix with others.
    TempTree t;
    t.Dir("src");
    t.Dir("dst");
    c.prepare(t);
    // Taken after prepare, so the case with a directory at the destination expects f.zip to be
    // still listed.
    const std::vector<std::string> before = Names(t.Path("dst"));
    TestEnv caseEnv;
    ASSERT_EQ(caseEnv.top.Open(t.Root().c_str(), 0), 1);
    DRX_CopyJob job;
    job.source = t.Path("src/f");
    job.dest = t.Path(c.dest);
    job.metaFlags = DRX_META_TIME;
    EXPECT_EQ(DRX_CompressFileToZip(&caseEnv, &job), 0);
    EXPECT_EQ(caseEnv.reports, std::vector<std::string>{t.Root() + "/" + c.report + std::to_string(c.code)});
    EXPECT_EQ(job.error, c.code);
    EXPECT_EQ(job.destTouched, 0);
    EXPECT_EQ(job.stopped, 0);
    EXPECT_EQ(Names(t.Path("dst")), before);
  }

  // A source that shrinks while it is read: the compression fails as a changed source, the
  // old archive stays.
  tree.File("src/s", Bytes(3 * kZipBlock));
  tree.File("dst/s.zip", "the old archive");
  DRX_CopyJob job = Job("s");
  // The first step cuts the source from 147456 to 49152 bytes while the compression still counts
  // on the rest; later calls leave the size as it is.
  env.onBlock = [&](u64) {
    EXPECT_EQ(truncate(job.source.c_str(), kZipBlock), 0);
    return 1;
  };
  EXPECT_EQ(DRX_CompressFileToZip(&env, &job), 0);
  EXPECT_EQ(env.reports, std::vector<std::string>{job.source + ": Source File Changed During Copy " +
                                                  std::to_string(DRX_ERR_SOURCE_CHANGED)});
  EXPECT_EQ(job.error, DRX_ERR_SOURCE_CHANGED);
  EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"s.zip"});
  EXPECT_EQ(ReadAll(job.dest), "the old archive");
}

// Times the archive cannot get are reported as its metadata; the archive stands.
TEST_F(ZipCopyTest, TimesThatCannotBeSetAreReportedAsMetaData) {
  tree.File("src/t", "timed");
  DRX_CopyJob job = Job("t");
  DRX_ArmFault(DRX_FaultPoint::kSetTimes, EIO, 0, 1000);
  const int copied = DRX_CompressFileToZip(&env, &job);
  // The hits are read and the fault disarmed before the first ASSERT, which would leave the
  // function and let the armed fault reach later tests.
  const u32 hits = DRX_GetFaultHits(DRX_FaultPoint::kSetTimes);
  DRX_DisarmFaults();
  ASSERT_GT(hits, 0u) << "the archive's times are set elsewhere than the fault point";
  EXPECT_EQ(copied, 1);
  ASSERT_EQ(env.reports.size(), 1u);
  // rfind from position 0 is a test for the prefix; the detail after the message is left open.
  EXPECT_EQ(env.reports[0].rfind(job.dest + ": Cannot Copy File Meta Data ", 0), 0u) << env.reports[0];
  EXPECT_EQ(ZipEntries(job.dest), (std::vector<std::pair<std::string, std::string>>{{"t", "timed"}}));
}

// ---- through a copy worker ----

using ZipWorkHost = drx_test::WorkTestHost;

TEST(ZipCopyWorkerTest, ActionWithTheZipFlagWritesNameDotZipAndCountsItsBytes) {
  TempTree tree;
  const std::string data = Bytes(2 * kZipBlock + 100);
  tree.File("src/report.txt", data);
  tree.Dir("dst");
  ZipWorkHost host;
  DRX_SyncActionPool pool;
  ASSERT_EQ(pool.Init(), 1);
  DRX_SyncCommand command{nullptr};
  DRX_SyncActionQueue queue{DRX_SYNC_PROCESS_QUEUE};
  DRX_Event pause{1, 1};
  DRX_Event abort{1, 0};
  DRX_ProcessLog log{nullptr, nullptr};
  tagDRX_SYNC_ACTION* action = pool.AllocAction();
  action->type = DRX_SYNC_ACTION_COPY_TO_DST;
  action->selected = 1;
  action->zipFlag = 1;
  action->srcDirId = host.paths.GetPathId(tree.Path("src").c_str());
  action->dstDirId = host.paths.GetPathId(tree.Path("dst").c_str());
  // 10 is the length of "report.txt". The action carries the source's name; the worker adds .zip,
  // as the listing at the end shows.
  action->name = pool.AllocName("report.txt", 10);
  action->srcSize = data.size();
  DRX_SyncPair pair;
  ASSERT_TRUE(pair.SetSource(tree.Path("src").c_str()));
  ASSERT_TRUE(pair.SetDest(tree.Path("dst").c_str()));
  action->pair = &pair;

  // Declared after everything it points to, so it is destroyed first and its thread never outlives
  // the queue, the events or the pair.
  DRX_SyncWorker worker(&host, &command, &queue, &pause, &abort, &log);
  ASSERT_EQ(worker.IsValid(), 1);
  ASSERT_EQ(worker.Start(), 1);
  ASSERT_EQ(queue.Push(action), 1);
  // The marker is queued behind the action, so the worker finishes the copy before it ends. The
  // wait is bounded so that a hanging worker fails the test instead of blocking it.
  ASSERT_EQ(queue.Push(pool.AllocStopMarker()), 1);
  ASSERT_EQ(worker.Wait(20000), DRX_WAIT_SIGNALED);
  worker.Stop();

  EXPECT_EQ(host.released, (std::vector<std::pair<std::string, int>>{{"report.txt", 1}}));
  EXPECT_EQ(host.syncFiles, 1u);
  EXPECT_EQ(host.errorFiles, 0u);
  // Counts the source's 98404 bytes, not the size of the archive written.
  EXPECT_EQ(host.syncSpace.load(), data.size());
  EXPECT_EQ(Names(tree.Path("dst")), std::vector<std::string>{"report.txt.zip"});
  EXPECT_EQ(ZipEntries(tree.Path("dst/report.txt.zip")),
            (std::vector<std::pair<std::string, std::string>>{{"report.txt", data}}));
}

}  // namespace zipcopy_test
