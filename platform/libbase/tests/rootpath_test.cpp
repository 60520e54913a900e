// Root checks of sync pairs: the parent of a root must exist, a directory is populated when
// it holds any entry.

#include "libbase/drx_rootpath.h"

#include <gtest/gtest.h>

#include <string>

#include "libbase/testing/fs_test_util.h"

namespace {

TEST(RootPathTest, ARootExistsWhenItsParentDirectoryExists) {
  drx_test::TempTree tree;
  tree.Dir("a/b");
  tree.File("file", "x");
  // Only the parent decides: "a/new" passes because "a" is there, "a/new/deeper" fails because
  // "a/new" is not, and "file/child" fails because its parent is no directory. "/" counts as
  // existing.
  struct Case {
    std::string path;
    int exists;
  };
  for (const Case& c : {Case{tree.Path("a/b"), 1}, Case{tree.Path("a/new"), 1}, Case{tree.Path("a/new/deeper"), 0},
                        Case{tree.Path("file/child"), 0}, Case{"/", 1}, Case{"", 0}}) {
    EXPECT_EQ(DRX_IsRootPathExists(c.path.c_str()), c.exists) << c.path;
  }
  EXPECT_EQ(DRX_IsRootPathExists(nullptr), 0);
  // 5000 characters exceed Linux's path limit of 4096 and must give 0.
  EXPECT_EQ(DRX_IsRootPathExists(std::string(5000, 'a').c_str()), 0);
}

TEST(RootPathTest, APopulatedDirectoryHoldsAnyEntry) {
  drx_test::TempTree tree;
  tree.Dir("empty");
  tree.File("full/.hidden", "");
  tree.File("plain", "x");
  EXPECT_EQ(DRX_IsDirPopulated(tree.Path("empty").c_str()), 0);
  EXPECT_EQ(DRX_IsDirPopulated(tree.Path("full").c_str()), 1);
  // A plain file and a missing path also give 0, so 0 alone does not prove an empty directory.
  EXPECT_EQ(DRX_IsDirPopulated(tree.Path("plain").c_str()), 0);
  EXPECT_EQ(DRX_IsDirPopulated(tree.Path("missing").c_str()), 0);
}

}  // namespace
