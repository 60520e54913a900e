// The private temporary directory: made below TMPDIR with mode 0700, its files made 0600,
// and removed with what it holds (also by its destructor).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libbase/drx_privatedir.h"
#include "libbase/testing/fs_test_util.h"

namespace {

namespace fs = std::filesystem;

u32 ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFFu;
}

TEST(PrivateTempDir, IsTheOwnersAloneAndGoesWithItsFiles) {
  drx_test::TempTree tree;
  const std::string tmp = tree.Dir("tmp");
  setenv("TMPDIR", tmp.c_str(), 1);
  std::string kept;
  {
    DRX_PrivateTempDir dir;
    u32 error = 0;
    ASSERT_TRUE(dir.Create("report_", &error)) << error;
    unsetenv("TMPDIR");
    kept = dir.GetPath();
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(tmp));
    EXPECT_EQ(fs::path(kept).filename().string().rfind("report_", 0), 0u) << kept;
    EXPECT_EQ(ModeOf(kept), 0700u);

    const std::string file = kept + "/a.pdf";
    std::ofstream(file) << "%PDF";
    ASSERT_TRUE(dir.MakeFilePrivate(file.c_str(), &error)) << error;
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_FALSE(dir.MakeFilePrivate((tmp + "/elsewhere").c_str(), &error));  // no such file

    // A second Create replaces the first directory.
    ASSERT_TRUE(dir.Create("again_", &error));
    EXPECT_FALSE(fs::exists(kept));
    kept = dir.GetPath();
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_TRUE(fs::is_empty(tmp));

  DRX_PrivateTempDir refused;
  EXPECT_FALSE(refused.Create("a/b"));
  EXPECT_TRUE(refused.GetPath().empty());
}

}  // namespace
