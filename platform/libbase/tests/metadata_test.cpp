// Metadata copies (mode, times, user attributes, owner, ACLs), never through a link;
// directory times of a tree; the privilege check; the partial-copy mark.

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_sync.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::TempTree;

constexpr u64 kAccess = 131000000000000000ull;
constexpr u64 kModified = 131500000001234560ull;

bool HasUserXattrs(const std::string& path) {
  if (setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0) return false;
  removexattr(path.c_str(), "user.probe");
  return true;
}

std::string Xattr(const std::string& path, const char* name) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string("<none>") : std::string(value, static_cast<size_t>(n));
}

struct stat Stat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

u64 ModifiedOf(const std::string& path) { return DRX_AbsTimeFromTimespec(Stat(path).st_mtim); }

TEST(MetadataTest, CopiesModeTimesAndUserAttributes) {
  TempTree tree;
  const std::string from = tree.File("from", "source");
  const std::string to = tree.File("to", "dest");
  if (!HasUserXattrs(from)) GTEST_SKIP() << "no user xattrs here";
  ASSERT_EQ(setxattr(from.c_str(), "user.kept", "one", 3, 0), 0);
  ASSERT_EQ(setxattr(from.c_str(), "user.binary", "a\0b", 3, 0), 0);
  ASSERT_EQ(setxattr(from.c_str(), DRX_PARTIAL_MARK_NAME, "1", 1, 0), 0);  // never copied
  ASSERT_EQ(setxattr(to.c_str(), "user.stale", "x", 1, 0), 0);           // removed
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  ASSERT_EQ(chmod(to.c_str(), 0600), 0);
  ASSERT_TRUE(drx_test::SetTimes(from, kAccess, kModified));

  // Times only.
  u32 error = 1;
  ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_TIME, &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  EXPECT_EQ(ModifiedOf(to), kModified);
  EXPECT_EQ(DRX_AbsTimeFromTimespec(Stat(to).st_atim), kAccess);
  EXPECT_EQ(Stat(to).st_mode & 07777, 0600u);
  EXPECT_EQ(Xattr(to, "user.stale"), "x");

  // Permission bits only.
  ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_PERM, &error), 1);
  EXPECT_EQ(Stat(to).st_mode & 07777, 0640u);
  EXPECT_EQ(Xattr(to, "user.kept"), "<none>");

  // Attributes: mode and the user.* set, the mark left alone on both sides.
  ASSERT_EQ(setxattr(to.c_str(), DRX_PARTIAL_MARK_NAME, "1", 1, 0), 0);
  ASSERT_EQ(chmod(to.c_str(), 0400), 0);  // read-only destination still gets its attributes
  ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_ATTR | DRX_META_TIME, &error), 1);
  EXPECT_EQ(Stat(to).st_mode & 07777, 0640u);
  EXPECT_EQ(Xattr(to, "user.kept"), "one");
  EXPECT_EQ(Xattr(to, "user.binary"), std::string("a\0b", 3));
  EXPECT_EQ(Xattr(to, "user.stale"), "<none>");
  EXPECT_EQ(Xattr(to, DRX_PARTIAL_MARK_NAME), "1");
  EXPECT_EQ(ModifiedOf(to), kModified);
}

TEST(MetadataTest, NeverWritesThroughALink) {
  TempTree tree;
  TempTree outside;
  const std::string victim = outside.File("victim", "keep");
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  const u64 victimTime = ModifiedOf(victim);
  const std::string from = tree.File("from", "x");
  ASSERT_EQ(chmod(from.c_str(), 0777), 0);
  ASSERT_TRUE(drx_test::SetTimes(from, kAccess, kModified));
  const std::string to = tree.Link("to", victim);

  u32 error = 0;
  ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_ATTR | DRX_META_DACL | DRX_META_TIME, &error), 1)
      << error;
  EXPECT_EQ(Stat(victim).st_mode & 07777, 0600u);
  EXPECT_EQ(ModifiedOf(victim), victimTime);
  EXPECT_EQ(ModifiedOf(to), kModified);  // the link's own time

  // A source link gives the link's own data, and a missing side is "not found".
  EXPECT_EQ(DRX_CopyFileMetaData(tree.Path("missing").c_str(), from.c_str(), DRX_META_TIME, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
}

TEST(MetadataTest, OwnerAndSetIdBits) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  TempTree tree;
  const std::string from = tree.File("from", "x");
  const std::string to = tree.File("to", "y");
  ASSERT_EQ(chown(from.c_str(), 12345, 23456), 0);
  ASSERT_EQ(chmod(from.c_str(), 06755), 0);
  u32 error = 0;
  // Without the owner the copy would run as someone else: the set-id bits stay off.
  ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_ATTR, &error), 1);
  EXPECT_EQ(Stat(to).st_mode & 07777, 0755u);
  ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_OWNER | DRX_META_ATTR, &error), 1);
  EXPECT_EQ(Stat(to).st_uid, 12345u);
  EXPECT_EQ(Stat(to).st_gid, 23456u);
  EXPECT_EQ(Stat(to).st_mode & 07777, 06755u);
  // A symlink's own owner.
  const std::string link = tree.Link("link", from);
  const std::string linkTo = tree.Link("linkto", to);
  ASSERT_EQ(lchown(link.c_str(), 4242, 4343), 0);
  ASSERT_EQ(DRX_CopyFileMetaData(link.c_str(), linkTo.c_str(), DRX_META_OWNER, &error), 1);
  EXPECT_EQ(Stat(linkTo).st_uid, 4242u);
  EXPECT_EQ(Stat(to).st_uid, 12345u);
}

TEST(MetadataTest, CopiesAccessAndDefaultAcls) {
  TempTree tree;
  const std::string from = tree.Dir("from");
  const std::string to = tree.Dir("to");
  acl_t acl = acl_from_text("u::rwx,u:12345:r-x,g::r-x,m::r-x,o::---");
  ASSERT_NE(acl, nullptr);
  const int rc = acl_set_file(from.c_str(), ACL_TYPE_ACCESS, acl);
  const int rcDefault = rc == 0 ? acl_set_file(from.c_str(), ACL_TYPE_DEFAULT, acl) : -1;
  acl_free(acl);
  if (rc != 0 || rcDefault != 0) GTEST_SKIP() << "no POSIX ACLs here";
  u32 error = 0;
  ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_DACL, &error), 1) << error;
  for (acl_type_t type : {ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT}) {
    acl_t copied = acl_get_file(to.c_str(), type);
    ASSERT_NE(copied, nullptr);
    char* text = acl_to_any_text(copied, nullptr, ',', 0);
    EXPECT_STREQ(text, "user::rwx,user:12345:r-x,group::r-x,mask::r-x,other::---");
    acl_free(text);
    acl_free(copied);
  }
  // A plain source takes the extended entries away again.
  const std::string plain = tree.Dir("plain");
  ASSERT_EQ(chmod(plain.c_str(), 0750), 0);
  ASSERT_EQ(DRX_CopyFileMetaData(plain.c_str(), to.c_str(), DRX_META_DACL, &error), 1) << error;
  acl_t copied = acl_get_file(to.c_str(), ACL_TYPE_ACCESS);
  mode_t mode = 0;
  EXPECT_EQ(acl_equiv_mode(copied, &mode), 0);
  EXPECT_EQ(mode & 0777, 0750u);
  acl_free(copied);
  acl_t inherited = acl_get_file(to.c_str(), ACL_TYPE_DEFAULT);
  EXPECT_EQ(acl_entries(inherited), 0);
  acl_free(inherited);
}

TEST(MetadataTest, SyncDirTimesFollowsTheSourceTreeOnly) {
  TempTree src;
  TempTree dst;
  TempTree outside;
  for (const char* d : {"a/b", "onlysrc", "x"}) src.Dir(d);
  for (const char* d : {"a/b", "onlydst"}) dst.Dir(d);
  dst.Link("x", outside.Root());  // a link where the source has a directory: left alone
  const u64 outsideTime = ModifiedOf(outside.Root());
  const u64 onlyDstTime = ModifiedOf(dst.Path("onlydst"));
  u64 stamp = kModified;
  for (const std::string& d : {src.Root(), src.Path("a"), src.Path("a/b"), src.Path("x")}) {
    ASSERT_TRUE(drx_test::SetTimes(d, kAccess, stamp));
    stamp += 10000000;
  }
  DRX_Event stop(1, 0);
  u32 error = 1;
  ASSERT_EQ(DRX_SyncDirTimes(src.Root().c_str(), dst.Root().c_str(), &stop, &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  EXPECT_EQ(ModifiedOf(dst.Root()), kModified);
  EXPECT_EQ(ModifiedOf(dst.Path("a")), kModified + 10000000);
  EXPECT_EQ(ModifiedOf(dst.Path("a/b")), kModified + 20000000);
  EXPECT_EQ(ModifiedOf(dst.Path("onlydst")), onlyDstTime);
  EXPECT_EQ(ModifiedOf(outside.Root()), outsideTime);

  stop.Set();
  EXPECT_EQ(DRX_SyncDirTimes(src.Root().c_str(), dst.Root().c_str(), &stop, &error), 0);
  EXPECT_EQ(error, DRX_ERR_STOPPED);
  EXPECT_EQ(DRX_SyncDirTimes(src.Path("none").c_str(), dst.Root().c_str(), nullptr, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
}

TEST(MetadataTest, ElevatePermissionsChecksCapabilities) {
  u32 error = 1;
  EXPECT_EQ(DRX_ElevatePermissions(DRX_META_ATTR | DRX_META_TIME, &error), 1);  // nothing beyond own files
  EXPECT_EQ(error, DRX_ERR_NONE);
  {
    drx_test::CapabilityDrop drop({CAP_CHOWN, CAP_FOWNER});
    if (drop.Effective()) {
      EXPECT_EQ(DRX_ElevatePermissions(DRX_META_OWNER, &error), 0);
      EXPECT_EQ(error, DRX_ERR_NO_PRIVILEGE);
      EXPECT_EQ(DRX_ElevatePermissions(DRX_META_DACL, &error), 0);
    }
  }
  if (geteuid() == 0) {
    EXPECT_EQ(DRX_ElevatePermissions(DRX_META_OWNER | DRX_META_DACL | DRX_META_SACL, &error), 1);
  }
}

TEST(MetadataTest, PartialMarkComesAndGoes) {
  TempTree tree;
  const std::string file = tree.File("copy", "x");
  if (!HasUserXattrs(file)) GTEST_SKIP() << "no user xattrs here";
  const std::string link = tree.Link("link", file);
  u32 error = 1;
  ASSERT_EQ(DRX_SetPartialMark(file.c_str(), &error), 1);
  tagDRX_FILE_INFO info;
  ASSERT_EQ(DRX_GetFileInfo(file.c_str(), DRX_FILEINFO_PARTIAL, &info, &error), 1);
  EXPECT_EQ(info.isPartial, 1u);
  EXPECT_EQ(DRX_SetPartialMark(link.c_str(), &error), 0);  // never through a link
  ASSERT_EQ(DRX_ClearPartialMark(file.c_str(), &error), 1);
  ASSERT_EQ(DRX_ClearPartialMark(file.c_str(), &error), 1);  // already gone
  ASSERT_EQ(DRX_GetFileInfo(file.c_str(), DRX_FILEINFO_PARTIAL, &info, &error), 1);
  EXPECT_EQ(info.isPartial, 0u);
}

}  // namespace
