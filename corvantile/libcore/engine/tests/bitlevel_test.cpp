// Tests of the bit-level copy called directly on real temporary trees: only blocks that
// differ are written (and counted), the destination is updated in place and cut or grown to
// the source's length, verification catches a destination changed behind the copy, and a
// try cut short never leaves a mixed file that looks current.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_signature.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/command/keywords.h"
#include "libcore/engine/copymodes.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

// Each test builds files under a temporary src and dst, describes one copy in a DRX_CopyJob and
// runs it against a BitLevelEnv. The environment lends the copy its buffers and receives its
// progress calls and error reports. The tests then compare three things: the totals in the
// environment, the result fields in the job, and the file found on disk. The environment lives for
// a whole test while the tables run several copies through it, so a loop must clear the totals or
// reports it checks before each copy.
constexpr u32 kBlock = 4096;

// A worker stand-in with bit-level buffers of kBlock bytes; it sums what it is told.
class BitLevelEnv : public DRX_CopyEnv {
 public:
  u8* GetBuffer() override { return buffer.data(); }
  u32 GetBufferSize() override { return static_cast<u32>(buffer.size()); }
  // An ordinary copy reports only written bytes; counting them as compared too lets both kinds of
  // copy share one set of totals.
  int OnBlock(u64 written, u64 remaining) override { return OnCompareBlock(written, written, remaining); }
  int OnCompareBlock(u64 written, u64 compared, u64 remaining) override {
    // The parameters hide the fields of the same name, so this-> is needed to reach the totals.
    this->written += written;
    this->compared += compared;
    ++blocks;
    // Returning 1 lets the copy go on; a test's hook can return 0 to stop it.
    return onBlock ? onBlock(remaining) : 1;
  }
  int GetBitLevelBuffers(u8** source, u8** dest, u32* blockSize) override {
    *source = sourceBlock.data();
    *dest = destBlock.data();
    *blockSize = kBlock;
    return 1;
  }
  void ReportError(const char* message, const char* path, u32 error) override {
    reports.push_back(std::string(path) + ": " + message + " " + std::to_string(error));
  }

  std::vector<u8> buffer = std::vector<u8>(8192);
  std::vector<u8> sourceBlock = std::vector<u8>(kBlock);
  std::vector<u8> destBlock = std::vector<u8>(kBlock);
  u64 written = 0;
  u64 compared = 0;
  u32 blocks = 0;
  std::function<int(u64)> onBlock;
  std::vector<std::string> reports;
};

// Steps through the alphabet by 7, so seed 'a' gives a, h, o, v, c and repeats after 26 bytes.
// 4096 is no multiple of 26, so neighbouring blocks differ and a block written at the wrong offset
// would show. Seed 'A' gives a text that differs at every byte.
std::string Pattern(size_t length, char seed = 'a') {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>(seed + (i * 7) % 26);
  return data;
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symlink still standing at the destination is seen as one.
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

class BitLevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree.Root().empty());
    tree.Dir("src");
    tree.Dir("dst");
  }

  DRX_CopyJob Job(const std::string& name, u32 flags) {
    DRX_CopyJob job;
    job.source = tree.Path("src/" + name);
    job.dest = tree.Path("dst/" + name);
    job.copyFlags = flags;
    job.metaFlags = DRX_META_TIME | DRX_META_ATTR;
    job.verifyType = DRX_SIGNATURE_SHA256;
    // The size is read from the source here, so the source file must be written before Job is
    // called.
    job.size = ReadAll(job.source).size();
    return job;
  }

  TempTree tree;
  BitLevelEnv env;
};

// Takes the text by value, so the caller's copy stays as it was. The tests pass '#', which Pattern
// never produces, so the byte is sure to differ.
std::string WithByte(std::string data, size_t at, char value) {
  data[at] = value;
  return data;
}

TEST_F(BitLevelTest, WritesOnlyTheBlocksThatDifferAndEndsEqual) {
  const size_t size = 3 * kBlock + 100;
  const std::string source = Pattern(size);
  struct Case {
    const char* label;
    std::string source;
    std::string dest;
    u64 written;
  };
  // Differences count in whole blocks, and the last block is only 100 bytes long. Changing the
  // first and last byte therefore costs 4096 + 100 = 4196 bytes. The shorter destination holds
  // 4106 bytes: block 0 matches, block 1 has only 10 bytes and is written whole, giving 2 * 4096 +
  // 100 = 8292.
  const Case cases[] = {
      {"equal", source, source, 0},
      {"one byte in the middle block", source, WithByte(source, kBlock + 5, '#'), kBlock},
      {"first and last byte", source, WithByte(WithByte(source, 0, '#'), size - 1, '#'), kBlock + 100},
      {"all different", source, Pattern(size, 'A'), size},
      // Cut to the source's length: nothing needs writing.
      {"longer destination", source, source + Pattern(5 * kBlock, 'A'), 0},
      // Grown to the source's length: the missing blocks are written.
      {"shorter destination", source, source.substr(0, kBlock + 10), 2 * kBlock + 100},
      {"empty destination", source, "", size},
      {"empty source", "", source, 0},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "f" + std::to_string(index++);
    const std::string from = tree.File("src/" + name, c.source);
    ASSERT_EQ(chmod(from.c_str(), 0640), 0);
    ASSERT_TRUE(drx_test::SetTimes(from, 1000000000ull * 123 + 456, 1000000000ull * 789 + 1011));
    const std::string to = tree.File("dst/" + name, c.dest);
    // Taken before the copy: a new file renamed over the old one would have another inode.
    const ino_t inode = Stat(to).st_ino;
    env.written = env.compared = 0;
    env.reports.clear();

    DRX_CopyJob job = Job(name, DRX_COPY_FLAG_BLSYNC | DRX_COPY_FLAG_VERIFY);
    ASSERT_EQ(DRX_GetCopyKindEntry(DRX_CopyKind::kBitLevel)->copy(&env, &job), 1);
    EXPECT_TRUE(env.reports.empty());
    EXPECT_EQ(ReadAll(to), c.source);
    EXPECT_EQ(env.written, c.written);
    // The whole source counts as compared even when nothing is written, while the surplus of a
    // longer destination does not count.
    EXPECT_EQ(env.compared, c.source.size());
    EXPECT_EQ(job.completed, c.source.size());
    const struct stat copied = Stat(to);
    EXPECT_EQ(copied.st_ino, inode);  // updated in place
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, Stat(from).st_mtim.tv_sec);
    EXPECT_EQ(copied.st_mtim.tv_nsec, Stat(from).st_mtim.tv_nsec);
  }
}

TEST_F(BitLevelTest, ADestinationThatIsNoRegularFileGetsTheOrdinaryCopy) {
  // The symlink case points here; a copy that wrote through the link would change this text.
  const std::string victim = tree.File("victim", "outside, keep");
  struct Case {
    const char* label;
    std::function<void(const std::string&)> make;  // what stands at the destination
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}},
      {"symlink", [&](const std::string& path) { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "g" + std::to_string(index++);
    tree.File("src/" + name, Pattern(kBlock + 1));
    c.make(tree.Path("dst/" + name));
    env.written = 0;
    DRX_CopyJob job = Job(name, DRX_COPY_FLAG_BLSYNC);
    ASSERT_EQ(DRX_CopyFileBitLevel(&env, &job), 1);
    EXPECT_TRUE(S_ISREG(Stat(job.dest).st_mode));
    EXPECT_EQ(ReadAll(job.dest), Pattern(kBlock + 1));
    // With no regular file to compare against, all 4097 bytes are written.
    EXPECT_EQ(env.written, kBlock + 1u);
  }
  EXPECT_EQ(ReadAll(victim), "outside, keep");
}

TEST_F(BitLevelTest, AFailedOrStoppedTryNeverLeavesAFileThatLooksCurrent) {
  const std::string source = Pattern(3 * kBlock);
  struct Case {
    const char* label;
    u32 flags;
    std::function<int(const std::string& dest, u64 remaining)> onBlock;
    u32 error;  // 0: stopped without a report
  };
  const Case cases[] = {
      {"stopped after the first block", 0, [](const std::string&, u64) { return 0; }, 0},
      // The destination is changed behind the copy after its last block.
      {"verification mismatch", DRX_COPY_FLAG_VERIFY,
       [](const std::string& dest, u64 remaining) {
         if (remaining == 0) {
           const int fd = open(dest.c_str(), O_WRONLY);
           // The '!' replaces one byte without changing the length, so only reading the content
           // back can reveal it. If the change itself fails, returning 0 stops the copy and the
           // expectations below fail, instead of the case passing unnoticed.
           if (fd < 0 || pwrite(fd, "!", 1, 10) != 1) return 0;
           close(fd);
         }
         return 1;
       },
       DRX_ERR_VERIFY_MISMATCH},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = "h" + std::to_string(index++);
    tree.File("src/" + name, source);
    // Every block differs from the source, so the first one is already overwritten when the stop
    // comes, leaving a truly mixed file.
    const std::string dest = tree.File("dst/" + name, Pattern(3 * kBlock, 'A'));
    env.reports.clear();
    env.onBlock = [&c, dest](u64 remaining) { return c.onBlock(dest, remaining); };
    DRX_CopyJob job = Job(name, DRX_COPY_FLAG_BLSYNC | c.flags);
    EXPECT_EQ(DRX_CopyFileBitLevel(&env, &job), 0);
    // The hook refers to this round's case, so it is dropped before the loop moves on.
    env.onBlock = nullptr;
    EXPECT_EQ(job.destTouched, 1);
    // A stop requested by the hook is no error: stopped is set, error stays 0 and nothing is
    // reported. A mismatch is the reverse, with one report.
    EXPECT_EQ(job.stopped, c.error == 0 ? 1 : 0);
    EXPECT_EQ(job.error, c.error);
    EXPECT_EQ(env.reports.size(), c.error == 0 ? 0u : 1u);
    // Whatever the mixed file holds, its modification time makes every mode copy it again.
    EXPECT_EQ(Stat(dest).st_mtim.tv_sec, 0);
  }
}

TEST_F(BitLevelTest, AnUnreadableSourceLeavesTheDestinationUntouched) {
  const std::string dest = tree.File("dst/none", "keep");
  const time_t before = Stat(dest).st_mtim.tv_sec;
  // Filled in by hand because Job would read the source, which does not exist here.
  DRX_CopyJob job;
  job.source = tree.Path("src/none");
  job.dest = dest;
  job.copyFlags = DRX_COPY_FLAG_BLSYNC;
  EXPECT_EQ(DRX_CopyFileBitLevel(&env, &job), 0);
  EXPECT_EQ(job.destTouched, 0);
  EXPECT_EQ(job.error, static_cast<u32>(DRX_ERR_NOT_FOUND));
  ASSERT_EQ(env.reports.size(), 1u);
  // rfind with position 0 tests for a prefix, leaving the error number at the end of the report
  // unchecked.
  EXPECT_EQ(env.reports[0].rfind(job.source + ": Cannot Open File", 0), 0u);
  EXPECT_EQ(ReadAll(dest), "keep");
  EXPECT_EQ(Stat(dest).st_mtim.tv_sec, before);
}

}  // namespace
