// Tests of the copy functions called directly on real temporary trees: verification with
// every signature kind catching a copy changed behind it before it takes the destination's
// name, every kind writing a temporary file that replaces the destination in one rename, and
// which kinds let the kernel move the bytes (and what happens when it refuses or fails); and
// the check of the source after the last byte over every path that copies content (copies,
// zip archives, zipped versions, DRX_CopyFileEx, the transfer reader).

#include "libcore/engine/copymodes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_netfile.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_signature.h"
#include "libbase/drx_time.h"
#include "libbase/drx_zip.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/keywords.h"

namespace {

using drx_test::ReadAll;
using drx_test::TemporaryIn;
using drx_test::TempTree;

// A worker stand-in: a small buffer, a hook after every block, the reports as text.
class TestEnv : public DRX_CopyEnv {
 public:
  u8* GetBuffer() override { return buffer; }
  u32 GetBufferSize() override { return sizeof(buffer); }
  int OnBlock(u64, u64 remaining) override { return onBlock ? onBlock(remaining) : 1; }
  void ReportError(const char* message, const char* path, u32 error) override {
    reports.push_back(std::string(path) + ": " + message + " " + std::to_string(error));
    lastError = error;
  }
  // The pair's root where a test gives one (zip archives and versions need it).
  DRX_RootedTree* GetTreeOf(const std::string& path) override {
    return root != nullptr && root->Contains(path) ? root : nullptr;
  }

  alignas(4096) u8 buffer[4096] = {};  // aligned as unbuffered I/O needs
  std::function<int(u64)> onBlock;
  std::vector<std::string> reports;
  u32 lastError = 0;
  DRX_RootedTree* root = nullptr;
};

std::string Pattern(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
  return data;
}

// Flips one byte of a file through a descriptor of its own.
void Corrupt(const std::string& path, off_t offset) {
  const int fd = open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, offset), 1);
  byte = static_cast<char>(byte ^ 0x5A);
  ASSERT_EQ(pwrite(fd, &byte, 1, offset), 1);
  close(fd);
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

class CopyModesTest : public ::testing::Test {
 protected:
  DRX_CopyJob Job(const std::string& name, u32 flags, u32 verifyType = DRX_SIGNATURE_SHA256) {
    DRX_CopyJob job;
    job.source = tree.Path("src/" + name);
    job.dest = tree.Path("dst/" + name);
    job.copyFlags = flags;
    job.metaFlags = DRX_META_TIME;
    job.verifyType = verifyType;
    job.size = ReadAll(job.source).size();
    return job;
  }

  TempTree tree;
  TestEnv env;
  const std::string data = Pattern(3 * 4096 + 17);
};

TEST_F(CopyModesTest, VerificationWithEveryKindPassesGoodCopiesAndCatchesCorruptOnes) {
  tree.Dir("dst");
  const DRX_CopyFunc funcs[] = {DRX_CopyFileDirect, DRX_CopyFileNative, DRX_CopyFileUnbuffered,
                                DRX_CopyFileFaultTolerant};
  const char* const suffixes[] = {"-d", "-n", "-u", "-ft"};
  for (u32 type = 0; type < DRX_SIGNATURE_KINDS; ++type) {
    for (size_t f = 0; f < 4; ++f) {
      const DRX_CopyFunc copy = funcs[f];
      const std::string name = std::string(DRX_GetSignatureName(type)) + suffixes[f];
      SCOPED_TRACE(name);
      tree.File("src/" + name, data);
      DRX_CopyJob good = Job(name, DRX_COPY_FLAG_VERIFY, type);
      env.reports.clear();
      env.onBlock = nullptr;
      ASSERT_EQ(copy(&env, &good), 1);
      EXPECT_EQ(ReadAll(good.dest), data);
      EXPECT_TRUE(env.reports.empty());

      // The destination is changed after the last block is written, before it is read back.
      DRX_CopyJob bad = Job(name, DRX_COPY_FLAG_VERIFY, type);
      bad.dest += ".2";
      // The temporary file is changed after the last block is written, before it is read back.
      env.onBlock = [&](u64 remaining) {
        if (remaining == 0) Corrupt(TemporaryIn(tree.Path("dst")), 4096 + 3);
        return 1;
      };
      EXPECT_EQ(copy(&env, &bad), 0);
      EXPECT_EQ(bad.error, static_cast<u32>(DRX_ERR_VERIFY_MISMATCH));
      ASSERT_EQ(env.reports.size(), 1u);
      EXPECT_EQ(env.reports[0], bad.dest + ": Cannot Verify Destination File " + std::to_string(DRX_ERR_VERIFY_MISMATCH));
      // The corrupt copy never takes the destination's name, and its temporary is gone.
      EXPECT_NE(access(bad.dest.c_str(), F_OK), 0);
      EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
    }
  }
}

TEST_F(CopyModesTest, EveryModeCopiesContentTimesAndPermissions) {
  struct ModeCase {
    const char* name;
    DRX_CopyFunc copy;
  };
  const ModeCase modes[] = {
      {"direct", DRX_CopyFileDirect},
      {"native", DRX_CopyFileNative},
      {"unbuffered", DRX_CopyFileUnbuffered},
      {"fault-tolerant", DRX_CopyFileFaultTolerant},
  };
  const size_t sizes[] = {0, 1, 4096, 3 * 4096 + 17};
  for (const ModeCase& mode : modes) {
    for (const size_t size : sizes) {
      for (const bool destExists : {false, true}) {
        const std::string name = std::string(mode.name) + "-" + std::to_string(size) + (destExists ? "-over" : "");
        SCOPED_TRACE(name);
        const std::string source = tree.File("src/" + name, Pattern(size));
        ASSERT_EQ(chmod(source.c_str(), 0640), 0);
        ASSERT_TRUE(drx_test::SetTimes(source, 1000000000ull * 123 + 456, 1000000000ull * 789 + 1011));
        if (destExists) tree.File("dst/" + name, "a longer old content that must not remain at all");
        DRX_CopyJob job = Job(name, 0);
        job.metaFlags = DRX_META_TIME | DRX_META_ATTR;
        ASSERT_EQ(mode.copy(&env, &job), 1);
        EXPECT_TRUE(env.reports.empty());
        EXPECT_EQ(ReadAll(job.dest), Pattern(size));
        EXPECT_EQ(job.completed, size);
        const struct stat from = Stat(source);
        const struct stat to = Stat(job.dest);
        EXPECT_EQ(to.st_mode & 07777, 0640u);
        EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec);
        EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec);
        // Access times are not compared: any reader of the source (the kernel's relatime rules
        // included) may move the source's access time while the test runs.
        EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
      }
    }
  }
}

// A file whose content a copy replaces, where the flags do not carry the source's bits,
// keeps its own bits but its set-user-id and set-group-id bits only where its source has them
// under the same owner and group: a set-user-id program of root never takes another user's
// content, replaced through a temporary or written in place (where they go before the first
// byte changes). Content the bit-level copy finds equal changes nothing.
TEST_F(CopyModesTest, ReplacedContentKeepsSetIdBitsOnlyWhereItsSourceHasThemWithTheSameOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  constexpr uid_t kNobody = 65534;
  const struct {
    const char* name;
    DRX_CopyFunc copy;
    bool inPlace;
  } modes[] = {{"direct", DRX_CopyFileDirect, false}, {"bit-level", DRX_CopyFileBitLevel, true}};
  const struct {
    const char* name;
    mode_t destMode;
    mode_t sourceMode;
    uid_t sourceOwner;
    bool sameContent;
    mode_t kept;
    mode_t keptInPlace;  // where the bit-level copy differs
  } rows[] = {
      {"set-user-id over another user's file", 04755, 0755, kNobody, false, 0755, 0755},
      {"set-group-id over another user's file", 02755, 0755, kNobody, false, 0755, 0755},
      {"both over a plain file of the same owner", 06750, 0644, 0, false, 0750, 0750},
      {"over another user's set-user-id file", 04755, 04755, kNobody, false, 0755, 0755},
      {"over the same owner's set-id file", 06755, 06700, 0, false, 06755, 06755},
      {"over equal content, which a replace copy still replaces", 04755, 0755, kNobody, true, 0755, 04755},
  };
  for (const auto& mode : modes) {
    for (const auto& row : rows) {
      const std::string name = std::string(mode.name) + "-" + std::to_string(&row - rows);
      SCOPED_TRACE(std::string(mode.name) + ", " + row.name);
      const std::string source = tree.File("src/" + name, Pattern(5000));
      const std::string dest = tree.File("dst/" + name, row.sameContent ? Pattern(5000) : "the old program");
      ASSERT_EQ(chown(source.c_str(), row.sourceOwner, row.sourceOwner), 0);
      ASSERT_EQ(chmod(source.c_str(), row.sourceMode), 0);
      ASSERT_EQ(chown(dest.c_str(), 0, 0), 0);
      ASSERT_EQ(chmod(dest.c_str(), row.destMode), 0);
      DRX_CopyJob job = Job(name, 0);
      ASSERT_EQ(mode.copy(&env, &job), 1);
      EXPECT_EQ(ReadAll(dest), Pattern(5000));
      const struct stat to = Stat(dest);
      EXPECT_EQ(to.st_mode & 07777, mode.inPlace ? row.keptInPlace : row.kept);
      EXPECT_EQ(to.st_uid, 0u);
    }
  }
  EXPECT_TRUE(env.reports.empty());
}

TEST_F(CopyModesTest, VerificationWithAnUnknownKindFailsBeforeWriting) {
  tree.File("src/f", data);
  DRX_CopyJob job = Job("f", DRX_COPY_FLAG_VERIFY, 99);
  EXPECT_EQ(DRX_CopyFileDirect(&env, &job), 0);
  EXPECT_EQ(job.error, static_cast<u32>(DRX_ERR_SIGNATURE));
  EXPECT_EQ(job.destTouched, 0);
  EXPECT_NE(access(job.dest.c_str(), F_OK), 0);
}

TEST_F(CopyModesTest, EmptyFileIsNotVerified) {
  tree.File("src/empty", "");
  DRX_CopyJob job = Job("empty", DRX_COPY_FLAG_VERIFY);
  EXPECT_EQ(DRX_CopyFileDirect(&env, &job), 1);
  EXPECT_TRUE(env.reports.empty());
  EXPECT_EQ(ReadAll(job.dest), "");
}

TEST_F(CopyModesTest, EveryKindReplacesTheDestinationInOneRename) {
  const DRX_CopyFunc funcs[] = {DRX_CopyFileDirect, DRX_CopyFileNative, DRX_CopyFileUnbuffered,
                                DRX_CopyFileFaultTolerant};
  for (const DRX_CopyFunc copy : funcs) {
    tree.File("src/f", data);
    ASSERT_TRUE(drx_test::SetTimes(tree.Path("src/f"), 1000000000ull * 10, 1000000000ull * 20));
    const std::string dest = tree.File("dst/f", "old content");
    // A second name of the old file shows it is neither written in place nor emptied: the
    // rename gives the destination's name a new file and splits the hard link.
    const std::string alias = tree.Path("dst/alias");
    unlink(alias.c_str());
    ASSERT_EQ(link(dest.c_str(), alias.c_str()), 0);
    // A user's file that merely ends in ".corvantile" is nobody's temporary.
    const std::string users = tree.File("dst/f.corvantile", "the user's");

    DRX_CopyJob job = Job("f", 0);
    env.reports.clear();
    ASSERT_EQ(copy(&env, &job), 1);
    EXPECT_TRUE(env.reports.empty());
    EXPECT_EQ(ReadAll(dest), data);
    EXPECT_EQ(ReadAll(alias), "old content");
    EXPECT_EQ(ReadAll(users), "the user's");
    EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
    EXPECT_EQ(job.completed, data.size());
    EXPECT_EQ(job.destTouched, 1);
    const struct stat source = Stat(tree.Path("src/f"));
    const struct stat copied = Stat(dest);
    EXPECT_EQ(copied.st_mtim.tv_sec, source.st_mtim.tv_sec);
    EXPECT_EQ(copied.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
    EXPECT_EQ(copied.st_nlink, 1u);
  }
}

TEST_F(CopyModesTest, ACopyCutShortLeavesTheOldDestinationAndNoTemporary) {
  tree.File("src/f", data);
  const std::string dest = tree.File("dst/f", "old content");
  const ino_t oldInode = Stat(dest).st_ino;
  struct Case {
    const char* name;
    std::function<int(u64)> onBlock;
  };
  // A stop in the middle (what a crash looks like to the destination), and the temporary
  // file vanishing under the copy.
  const Case cases[] = {
      {"stopped", [](u64) { return 0; }},
      {"temporary removed", [&](u64 remaining) {
         if (remaining == 0) unlink(TemporaryIn(tree.Path("dst")).c_str());
         return 1;
       }},
  };
  for (const DRX_CopyFunc copy : {DRX_CopyFileDirect, DRX_CopyFileFaultTolerant}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      env.onBlock = c.onBlock;
      DRX_CopyJob job = Job("f", 0);
      EXPECT_EQ(copy(&env, &job), 0);
      EXPECT_EQ(ReadAll(dest), "old content");
      EXPECT_EQ(Stat(dest).st_ino, oldInode);
      EXPECT_EQ(job.destTouched, 0);
      EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
    }
  }
}

// ---- who moves the bytes ----

// Counts the kernel copies and the buffered reads of copy data while it lives.
class DataPathCounter {
 public:
  DataPathCounter() {
    DRX_ArmFault(DRX_FaultPoint::kCopyRange, 0, 0, 0);
    DRX_ArmFault(DRX_FaultPoint::kRead, 0, 0, 0);
  }
  ~DataPathCounter() { DRX_DisarmFaults(); }
  DataPathCounter(const DataPathCounter&) = delete;
  DataPathCounter& operator=(const DataPathCounter&) = delete;
  u32 KernelCopies() const { return DRX_GetFaultHits(DRX_FaultPoint::kCopyRange); }
  u32 Reads() const { return DRX_GetFaultHits(DRX_FaultPoint::kRead); }
};

TEST_F(CopyModesTest, TheKernelMovesTheDataUnlessVerificationOrTheBitLevelCopyReadsThem) {
  struct Case {
    const char* name;
    DRX_CopyFunc copy;
    u32 flags;
    bool destExists;
    bool kernel;  // the kernel copies every byte, none passes the buffer
  };
  const Case cases[] = {
      {"direct", DRX_CopyFileDirect, 0, false, true},
      {"direct over a file", DRX_CopyFileDirect, 0, true, true},
      {"fault-tolerant", DRX_CopyFileFaultTolerant, 0, false, true},
      {"native", DRX_CopyFileNative, 0, false, true},
      {"direct, verified", DRX_CopyFileDirect, DRX_COPY_FLAG_VERIFY, false, false},
      {"fault-tolerant, verified", DRX_CopyFileFaultTolerant, DRX_COPY_FLAG_VERIFY, false, false},
      {"unbuffered", DRX_CopyFileUnbuffered, 0, false, false},
      {"bit-level", DRX_CopyFileBitLevel, DRX_COPY_FLAG_BLSYNC, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("f-") + c.name;
    tree.File("src/" + name, data);
    if (c.destExists) tree.File("dst/" + name, Pattern(2 * 4096) + "old");
    DRX_CopyJob job = Job(name, c.flags);
    env.reports.clear();
    // While the kernel copies, the bytes go to a temporary beside the destination; the
    // destination's own name holds the old file or nothing.
    std::vector<std::string> during;
    DataPathCounter counter;
    DRX_ArmFault(DRX_FaultPoint::kCopyRange, 0, 0, 1, [&] {
      during.push_back(TemporaryIn(tree.Path("dst")));
      during.push_back(c.destExists ? ReadAll(job.dest) : std::to_string(access(job.dest.c_str(), F_OK)));
    });
    ASSERT_EQ(c.copy(&env, &job), 1);
    EXPECT_TRUE(env.reports.empty());
    EXPECT_EQ(ReadAll(job.dest), data);
    EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
    if (c.kernel) {
      EXPECT_EQ(counter.KernelCopies(), 4u);  // blocks of the buffer's size, no look past the end
      EXPECT_EQ(counter.Reads(), 0u);
      ASSERT_EQ(during.size(), 2u);
      EXPECT_NE(during[0], "");
      EXPECT_EQ(during[1], c.destExists ? Pattern(2 * 4096) + "old" : "-1");
    } else {
      EXPECT_EQ(counter.KernelCopies(), 0u);
      EXPECT_GE(counter.Reads(), 1u);
    }
  }
}

TEST_F(CopyModesTest, AKernelCopyThatIsRefusedGoesOnThroughTheBufferFromWhereItStood) {
  struct Case {
    int osError;
    u32 skip;  // kernel copies that went through first
  };
  const Case cases[] = {{EXDEV, 0}, {ENOSYS, 0}, {EOPNOTSUPP, 0}, {EXDEV, 2}, {EOPNOTSUPP, 1}};
  for (const Case& c : cases) {
    const std::string name = "f-" + std::to_string(c.osError) + "-" + std::to_string(c.skip);
    SCOPED_TRACE(name);
    const std::string source = tree.File("src/" + name, data);
    ASSERT_EQ(chmod(source.c_str(), 0604), 0);
    ASSERT_TRUE(drx_test::SetTimes(source, 1000000000ull * 123 + 456, 1000000000ull * 789 + 1011));
    DRX_CopyJob job = Job(name, 0);
    env.reports.clear();
    DataPathCounter counter;
    DRX_ArmFault(DRX_FaultPoint::kCopyRange, c.osError, c.skip, 1);
    ASSERT_EQ(DRX_CopyFileDirect(&env, &job), 1);
    EXPECT_TRUE(env.reports.empty());
    EXPECT_EQ(ReadAll(job.dest), data);
    EXPECT_EQ(job.completed, data.size());
    EXPECT_EQ(counter.KernelCopies(), c.skip + 1);  // none after the refusal
    EXPECT_GE(counter.Reads(), 1u);
    const struct stat from = Stat(source);
    const struct stat to = Stat(job.dest);
    EXPECT_EQ(to.st_mode & 07777, 0604u);
    EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec);
    EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec);
    EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
  }
}

TEST_F(CopyModesTest, AKernelCopyThatFailsOrFindsTheSourceCutShortKeepsTheRules) {
  // An error of the kernel's copy is a write error: the old destination stays.
  const std::string source = tree.File("src/f", data);
  const std::string dest = tree.File("dst/f", "old content");
  {
    DataPathCounter counter;
    DRX_ArmFault(DRX_FaultPoint::kCopyRange, EIO, 1, 1);
    DRX_CopyJob job = Job("f", 0);
    EXPECT_EQ(DRX_CopyFileDirect(&env, &job), 0);
    ASSERT_EQ(env.reports.size(), 1u);
    EXPECT_EQ(env.reports[0], dest + ": Error Writing File " + std::to_string(DRX_TranslateFileError(EIO)));
    EXPECT_EQ(ReadAll(dest), "old content");
    EXPECT_EQ(job.destTouched, 0);
    EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
  }
  // The source cut short after the first block: the kernel moves nothing more and the
  // buffer finds the end. The copy is reported and never takes the name: the old
  // destination stays.
  {
    env.reports.clear();
    DataPathCounter counter;
    DRX_ArmFault(DRX_FaultPoint::kCopyRange, 0, 1, 1, [&] { ASSERT_EQ(truncate(source.c_str(), 4096), 0); });
    DRX_CopyJob job = Job("f", 0);
    EXPECT_EQ(DRX_CopyFileDirect(&env, &job), 0);
    ASSERT_EQ(env.reports.size(), 1u);
    EXPECT_EQ(env.reports[0],
              source + ": Source File Changed During Copy " + std::to_string(DRX_ERR_SOURCE_CHANGED));
    EXPECT_EQ(ReadAll(dest), "old content");
    EXPECT_EQ(job.destTouched, 0);
    EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
  }
  // A verified copy reads through the buffer, so a read error is the source's.
  {
    tree.File("src/g", data);
    env.reports.clear();
    DRX_ArmFault(DRX_FaultPoint::kRead, EIO, 1, 1);
    DRX_CopyJob job = Job("g", DRX_COPY_FLAG_VERIFY);
    EXPECT_EQ(DRX_CopyFileDirect(&env, &job), 0);
    DRX_DisarmFaults();
    ASSERT_EQ(env.reports.size(), 1u);
    EXPECT_EQ(env.reports[0], job.source + ": Error Reading File " + std::to_string(DRX_TranslateFileError(EIO)));
    EXPECT_NE(access(job.dest.c_str(), F_OK), 0);
  }
}

TEST_F(CopyModesTest, ADirectoryAtTheDestinationIsRefused) {
  tree.File("src/f", data);
  tree.Dir("dst/f");
  DRX_CopyJob job = Job("f", 0);
  EXPECT_EQ(DRX_CopyFileFaultTolerant(&env, &job), 0);
  ASSERT_EQ(env.reports.size(), 1u);
  EXPECT_EQ(env.reports[0].rfind(tree.Path("dst/f") + ": Cannot Create File", 0), 0u);
  EXPECT_EQ(TemporaryIn(tree.Path("dst")), "");
}

// ---- the check of the source after the last byte, over every path that copies content ----

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Returns once a change made now gives the file a change time after the one it has: the
// file system's clock has moved past it (a probe beside it, changed until its change time is
// later), whatever that file system's granularity.
void WaitPastChangeTime(const std::string& path) {
  const struct stat file = Stat(path);
  const std::string probe = path + ".probe";
  const int fd = open(probe.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << probe;
  for (mode_t mode = 0600;; mode ^= 0040) {
    struct stat st {};
    ASSERT_EQ(fchmod(fd, mode), 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    const bool later = st.st_ctim.tv_sec > file.st_ctim.tv_sec ||
                       (st.st_ctim.tv_sec == file.st_ctim.tv_sec && st.st_ctim.tv_nsec > file.st_ctim.tv_nsec);
    if (later) break;
    sched_yield();
  }
  close(fd);
  unlink(probe.c_str());
}

// The writers run between two reads of the source.
// Changes a block already read and one not read yet in place, then sets the modification
// time back, as tools that keep times do: only the change time tells.
void RewriteKeepingTime(const std::string& path) {
  WaitPastChangeTime(path);
  const struct stat before = Stat(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  const std::string changed(2000, 'X');
  ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), 100), static_cast<ssize_t>(changed.size()));
  ASSERT_EQ(pwrite(fd, changed.data(), changed.size(), before.st_size - 3000), static_cast<ssize_t>(changed.size()));
  const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
  const struct stat after = Stat(path);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim)) << "the modification time was not set back";
  EXPECT_FALSE(SameTime(after.st_ctim, before.st_ctim)) << "the change time did not move";
}

// Changes the mode only: the content stays.
void ChangeModeOnly(const std::string& path) {
  WaitPastChangeTime(path);
  const struct stat before = Stat(path);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_FALSE(SameTime(Stat(path).st_ctim, before.st_ctim)) << "the change time did not move";
}

// What one path made of the source.
// The time of a destination from before the copy.
const u64 kPreviousTime = DRX_AbsTimeFromTimespec({1234567890, 0});

struct Outcome {
  int ok = 0;
  u32 error = 0;
  std::string copy;  // the content the copy holds (what was sent, for a transfer)
};

class SourceCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { env.root = &root; }
  void TearDown() override { DRX_DisarmFaults(); }

  DRX_CopyJob Job(const std::string& source, const std::string& dest, u32 flags = 0) {
    DRX_CopyJob job;
    job.source = tree.Path(source);
    job.dest = tree.Path(dest);
    job.copyFlags = flags;
    job.metaFlags = DRX_META_TIME | DRX_META_PERM;
    job.verifyType = 0;
    job.size = data.size();
    return job;
  }
  Outcome Copy(DRX_CopyFunc copy, DRX_CopyJob job) {
    Outcome out;
    out.ok = copy(&env, &job);
    out.error = job.error;
    out.copy = ReadAll(job.dest);
    return out;
  }
  std::string Entry(const std::string& archive, const char* name) {
    DRX_ZipFile zip;
    std::string content;
    if (zip.Open(archive.c_str(), DRX_ZIP_READ) == 0 || zip.ReadEntry(name, &content, 64u << 20) == 0) return "<none>";
    return content;
  }

  TempTree tree;
  DRX_RootedTree root;  // the pair's root: the whole tree
  TestEnv env;
  const std::string data = Pattern(2 * 1024 * 1024 + 17);
};

TEST_F(SourceCheckTest, EveryPathThatCopiesASourceChecksItsChangeTimeAfterTheLastByte) {
  const std::string changedReport = ": Source File Changed During Copy " + std::to_string(DRX_ERR_SOURCE_CHANGED);
  const char* const version = "dst/__cv_versions/f_20260305.zip";  // mode 4 on that day
  struct Row {
    const char* name;
    const char* source;  // the file read, below the tree
    const char* dest;    // where the copy takes its name ("" where none does)
    bool reported;       // a copy worker's path: its failure goes to the process log
    std::function<Outcome()> run;
    bool inPlace = false;  // writes into the destination itself
  };
  const Row rows[] = {
      {"copy through the kernel", "src/f", "dst/f", true,
       [&] { return Copy(DRX_CopyFileNative, Job("src/f", "dst/f")); }},
      {"copy through the buffer, verified", "src/f", "dst/f", true,
       [&] { return Copy(DRX_CopyFileDirect, Job("src/f", "dst/f", DRX_COPY_FLAG_VERIFY)); }},
      {"fault-tolerant copy", "src/f", "dst/f", true,
       [&] { return Copy(DRX_CopyFileFaultTolerant, Job("src/f", "dst/f")); }},
      {"unbuffered copy", "src/f", "dst/f", true,
       [&] { return Copy(DRX_CopyFileUnbuffered, Job("src/f", "dst/f")); }},
      {"bit-level copy", "src/f", "dst/f", true,
       [&] {
         tree.File("dst/f", Pattern(data.size() + 5).substr(5));
         return Copy(DRX_CopyFileBitLevel, Job("src/f", "dst/f", DRX_COPY_FLAG_BLSYNC));
       },
       true},
      {"zip destination", "src/f", "dst/f.zip", true,
       [&] {
         Outcome out = Copy(DRX_CompressFileToZip, Job("src/f", "dst/f.zip"));
         out.copy = Entry(tree.Path("dst/f.zip"), "f");
         return out;
       }},
      {"zipped previous version", "dst/f", version, true,
       [&] {
         const DRX_CopyJob job = Job("src/f", "dst/f");
         Outcome out;
         out.ok = DRX_SavePreviousVersionAt(&env, &job, 4, tagDRX_DATE{2026, 3, 5, 0}, tagDRX_TIME{7, 8, 9, 0});
         out.error = env.lastError;
         out.copy = Entry(tree.Path(version), "f");
         return out;
       }},
      {"copy of a version to another device", "dst/f", "dst/kept", false,
       [&] {
         Outcome out;
         out.ok = DRX_CopyFileEx(tree.Path("dst/f").c_str(), tree.Path("dst/kept").c_str(), 0, &out.error);
         out.copy = ReadAll(tree.Path("dst/kept"));
         return out;
       }},
      {"file sent over a connection", "src/f", "", false,
       [&] {
         Outcome out;
         DRX_NetFileReader reader;
         std::string piece, hash;
         if (!reader.Open(AT_FDCWD, tree.Path("src/f").c_str(), true, &out.error)) return out;
         while (reader.GetDone() < reader.GetSize()) {
           if (!reader.Read(64 * 1024, &piece, &out.error)) return out;
           out.copy += piece;
         }
         out.ok = reader.Finish(&hash, &out.error);
         u8 digest[DRX_SHA256_SIZE];
         DRX_CalcSHA256(out.copy.data(), out.copy.size(), digest);
         if (out.ok != 0) {
           EXPECT_EQ(hash, DRX_HexEncode(digest, sizeof digest));
         }
         return out;
       }},
  };
  struct Writer {
    const char* name;
    std::function<void(const std::string&)> write;
    bool copied;  // the copy is done (else refused as a changed source)
  };
  const Writer writers[] = {
      {"rewritten in place, time set back", RewriteKeepingTime, false},
      {"mode changed", ChangeModeOnly, true},
  };
  for (const Writer& writer : writers) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + writer.name);
      std::filesystem::remove_all(tree.Path("src"));
      std::filesystem::remove_all(tree.Path("dst"));
      tree.Dir("dst");
      ASSERT_EQ(root.Open(tree.Root().c_str(), 0), 1);  // resolves the new directories afresh
      // A previous copy where the path takes a name: a failed try leaves it as it was.
      const std::string dest = *row.dest != '\0' ? tree.Path(row.dest) : std::string();
      const std::string previous = "the previous copy";
      if (!dest.empty()) {
        tree.File(row.dest, previous);
        ASSERT_TRUE(drx_test::SetTimes(dest, kPreviousTime, kPreviousTime));
      }
      const std::string source = tree.File(row.source, data);
      ASSERT_EQ(chmod(source.c_str(), 0644), 0);
      env.reports.clear();
      env.lastError = 0;
      // The writer runs once, before the second read of the source, whichever way it is read.
      std::atomic<bool> written{false};
      auto between = [&] {
        if (!written.exchange(true)) writer.write(source);
      };
      DRX_ArmFault(DRX_FaultPoint::kRead, 0, 1, 1, between);
      DRX_ArmFault(DRX_FaultPoint::kCopyRange, 0, 1, 1, between);
      DRX_ArmFault(DRX_FaultPoint::kCompareRead, 0, 0, 0);  // counts the second reading
      const Outcome out = row.run();
      const u32 secondReads = DRX_GetFaultHits(DRX_FaultPoint::kCompareRead);
      DRX_DisarmFaults();
      ASSERT_TRUE(written.load()) << "the source was read in one piece";

      if (writer.copied) {
        EXPECT_EQ(out.ok, 1) << DRX_GetErrorText(out.error);
        EXPECT_EQ(env.reports, std::vector<std::string>{});
        EXPECT_TRUE(out.copy == data) << "the copy is not the source's content";
        EXPECT_GT(secondReads, 0u) << "the copy was not compared with the source";
        continue;
      }
      EXPECT_EQ(out.ok, 0);
      EXPECT_EQ(out.error, DRX_ERR_SOURCE_CHANGED) << DRX_GetErrorText(out.error);
      if (row.reported) {
        EXPECT_EQ(env.reports, std::vector<std::string>{source + changedReport});
      }
      // Nothing under a real name passes the mix of two contents off as the source: the
      // previous copy stays as it was, or one written into itself looks older than any
      // source, so the next run copies again.
      struct stat st {};
      if (!dest.empty()) {
        ASSERT_EQ(lstat(dest.c_str(), &st), 0);
        if (row.inPlace) {
          EXPECT_EQ(st.st_mtim.tv_sec, 0) << "a torn copy carries the source's time";
        } else {
          EXPECT_EQ(ReadAll(dest), previous) << "a torn copy replaced the previous one";
          EXPECT_EQ(DRX_AbsTimeFromTimespec(st.st_mtim), kPreviousTime);
        }
      }
      EXPECT_EQ(drx_test::TemporariesIn(tree.Path("dst")), std::vector<std::string>{});
      EXPECT_EQ(drx_test::TemporariesIn(tree.Path("dst/__cv_versions")), std::vector<std::string>{});
    }
  }
}

}  // namespace
