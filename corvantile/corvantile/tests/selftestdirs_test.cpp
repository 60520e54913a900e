// The guard of the self tests' directories: only empty, absent or recorded directories may
// be claimed, and a refusal changes nothing.

#include "selftestdirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libkrl/testing/data_root.h"

namespace {

namespace fs = std::filesystem;

class SelfTestDirs : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(data_.IsValid()); }
  static void Touch(const fs::path& file) { std::ofstream(file) << "data"; }

  krl_test::DataRoot data_{"selftestdirs"};
  const fs::path dir_{data_.Dir()};
};

TEST_F(SelfTestDirs, AbsentAndEmptyDirectoriesAreClaimedAndStayClaimed) {
  std::string message;
  const fs::path absent = dir_ / "new" / "A";
  ASSERT_EQ(DRX_ClaimSelfTestDirectory(absent.string(), &message), 1) << message;
  EXPECT_TRUE(fs::is_directory(absent));
  const fs::path empty = dir_ / "B";
  fs::create_directory(empty);
  ASSERT_EQ(DRX_ClaimSelfTestDirectory(empty.string(), &message), 1) << message;

  // Once recorded, a tree the test left behind may be emptied by the next run.
  Touch(absent / "left.txt");
  Touch(empty / "left.txt");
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
  EXPECT_EQ(DRX_IsSelfTestDirectory(tree.string()), 0);

  message.clear();
  EXPECT_EQ(DRX_ClaimSelfTestDirectory((tree / "keep.jpg").string(), &message), 0);
  EXPECT_FALSE(message.empty());
}

}  // namespace
