// DRX_ProbeDirectory: a directory that can be listed and entered, followed through a link;
// "absent" only for a missing path; a file, an unreadable or an unsearchable directory are
// errors with the information of what is there.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "libbase/drx_dirprobe.h"
#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::TempTree;

// Builds a temporary tree and probes it in two stages: first the paths whose outcome does not
// hinge on permissions, then the two restricted directories once the override capabilities are
// dropped. A return of 0 alone does not tell the causes apart, so the error code and the info
// struct are checked as well.
TEST(ProbeDirectoryTest, TellsAbsentFromUnusable) {
  TempTree tree;
  tree.Dir("dir");
  tree.File("file", "x");
  tree.Link("link", tree.Path("dir"));
  tree.Dir("locked");
  tree.Dir("noexec");
  ASSERT_EQ(chmod(tree.Path("locked").c_str(), 0), 0);
  // Mode 0444 keeps read but not search permission, so noexec can be listed yet not entered;
  // locked allows neither.
  ASSERT_EQ(chmod(tree.Path("noexec").c_str(), 0444), 0);

  tagDRX_FILE_INFO dir;
  u32 error = 1;
  ASSERT_EQ(DRX_ProbeDirectory(tree.Path("dir").c_str(), &dir, &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  EXPECT_EQ(dir.isDirectory, 1u);
  tagDRX_FILE_INFO viaLink;
  ASSERT_EQ(DRX_ProbeDirectory(tree.Path("link").c_str(), &viaLink, nullptr), 1);
  // The inode of dir together with isLink 0 shows that the info describes the link's target.
  EXPECT_EQ(viaLink.inode, dir.inode);
  EXPECT_EQ(viaLink.isLink, 0u);

  tagDRX_FILE_INFO info;
  EXPECT_EQ(DRX_ProbeDirectory(tree.Path("missing").c_str(), &info, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
  EXPECT_EQ(info.inode, 0u);
  EXPECT_EQ(DRX_ProbeDirectory(tree.Path("file").c_str(), &info, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_DIRECTORY);
  EXPECT_EQ(DRX_GetErrorText(error), "Not a directory.");
  EXPECT_NE(info.inode, 0u);
  EXPECT_EQ(DRX_ProbeDirectory(tree.Path("file/below").c_str(), nullptr, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_DIRECTORY);
  EXPECT_EQ(DRX_ProbeDirectory("", nullptr, &error), 0);
  EXPECT_EQ(DRX_ProbeDirectory(nullptr, nullptr, &error), 0);

  // A privileged user bypasses mode bits, so without this drop both directories would probe as
  // usable.
  drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
  if (!drop.Effective()) GTEST_SKIP() << "cannot drop the permission override";
  for (const char* name : {"locked", "noexec"}) {
    error = 0;
    EXPECT_EQ(DRX_ProbeDirectory(tree.Path(name).c_str(), &info, &error), 0) << name;
    EXPECT_EQ(error, DRX_ERR_OPEN_REFUSED) << name;
    EXPECT_EQ(info.isDirectory, 1u) << name;
  }
}

}  // namespace
