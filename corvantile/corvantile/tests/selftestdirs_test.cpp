// The guard of the self tests' directories: only empty, absent or recorded directories may
// be claimed, and a refusal changes nothing.

#include "selftestdirs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libkrl/testing/data_root.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so every test starts with its own data
// root and no directory claimed by another test.
class SelfTestDirs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(data_.IsValid()); }
  static void Touch(const fs::path& file) { std::ofstream(file) << "data"; }

  krl_test::DataRoot data_{"selftestdirs"};
  // Initialised from data_, so it has to stay declared after it.
  const fs::path dir_{data_.Dir()};
};

TEST_F(SelfTestDirs, AbsentAndEmptyDirectoriesAreClaimedAndStayClaimed) {
  std::string message;
  // Neither "new" nor "A" exists yet, so the claim has to create the parent as well.
  const fs::path absent = dir_ / "new" / "A";
  ASSERT_EQ(DRX_ClaimSelfTestDirectory(absent.string(), &message), 1) << message;
  EXPECT_TRUE(fs::is_directory(absent));
  const fs::path empty = dir_ / "B";
  fs::create_directory(empty);
  ASSERT_EQ(DRX_ClaimSelfTestDirectory(empty.string(), &message), 1) << message;

  // Once recorded, a tree the test left behind may be emptied by the next run.
  Touch(absent / "left.txt");
  Touch(empty / "left.txt");
  // Both directories now hold a file, so being empty can no longer admit them; only the record
  // made by the first claims can.
  EXPECT_EQ(DRX_IsSelfTestDirectory(absent.string()), 1);
  EXPECT_EQ(DRX_ClaimSelfTestDirectory(absent.string(), &message), 1) << message;
  EXPECT_EQ(DRX_ClaimSelfTestDirectory(empty.string(), &message), 1) << message;
}

TEST_F(SelfTestDirs, UserTreesAndFilesAreRefusedUntouched) {
  const fs::path tree = dir_ / "photos";
  fs::create_directory(tree);
  Touch(tree / "keep.jpg");
  std::string message;
  EXPECT_EQ(DRX_ClaimSelfTestDirectory(tree.string(), &message), 0);
  EXPECT_NE(message.find(tree.string()), std::string::npos);
  EXPECT_TRUE(fs::exists(tree / "keep.jpg"));
  // A refused claim must leave no record, or the next claim would accept the user's tree.
  EXPECT_EQ(DRX_IsSelfTestDirectory(tree.string()), 0);

  // Emptied so that the text checked below can only come from the second refusal, that of a
  // regular file.
  message.clear();
  EXPECT_EQ(DRX_ClaimSelfTestDirectory((tree / "keep.jpg").string(), &message), 0);
  EXPECT_FALSE(message.empty());
}

TEST_F(SelfTestDirs, ADirectoryHoldingOnlyAFifoIsNotEmpty) {
  const fs::path tree = dir_ / "pipes";
  fs::create_directory(tree);
  // A fifo is neither a regular file nor a directory, so a check that counts only those would take
  // this tree for empty.
  ASSERT_EQ(mkfifo((tree / "pipe").c_str(), 0600), 0);
  std::string message;
  EXPECT_EQ(DRX_ClaimSelfTestDirectory(tree.string(), &message), 0);
  EXPECT_NE(message.find("is not empty"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(tree / "pipe"));
}

// The record keeps a directory as "<major << 32 | minor> <inode> <birth seconds>" (statx's
// view); a record written that way stays valid.
TEST_F(SelfTestDirs, RecordLinesOfTheKernelsDeviceNumbersAreRecognised) {
  const fs::path tree = dir_ / "recorded";
  fs::create_directory(tree);
  std::ofstream(tree / "left.txt") << "data";
  struct statx sx {};
  ASSERT_EQ(statx(AT_FDCWD, tree.c_str(), 0, STATX_INO | STATX_BTIME, &sx), 0);
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. Major 8, minor 1
  // gives 34359738369.
  const unsigned long long device = (static_cast<unsigned long long>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  // The mask tells whether the file system reported a birth time; without one the record holds 0.
  const long long birth = (sx.stx_mask & STATX_BTIME) != 0 ? static_cast<long long>(sx.stx_btime.tv_sec) : 0;
  fs::create_directories(data_.Root());
  std::ofstream(fs::path(data_.Root()) / "selftest-dirs", std::ios::app)
      << device << " " << static_cast<unsigned long long>(sx.stx_ino) << " " << birth << "\n";
  // Nothing was claimed in this test, so a 1 here comes from the handwritten line alone.
  EXPECT_EQ(DRX_IsSelfTestDirectory(tree.string()), 1);
  std::string message;
  EXPECT_EQ(DRX_ClaimSelfTestDirectory(tree.string(), &message), 1) << message;
}

}  // namespace
