// Metadata copies (mode, times, user attributes, owner, ACLs), never through a link; the
// steps that fail without privileges or on a file system without ACLs; directory times of a
// tree; the privilege check; the partial-copy mark.

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sched.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_sync.h"
#include "libbase/testing/acl_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"

namespace {

using drx_test::AclText;
using drx_test::RunOnRamfs;
using drx_test::SetAcl;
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

constexpr const char* kExtendedAcl = "u::rw-,u:12345:r--,g::r--,m::r--,o::---";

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

TEST(MetadataTest, SetIdBitsComeOnlyWithTheOwner) {
  // Even a copy of the copier's own file leaves them off unless the owner is copied too.
  TempTree tree;
  const std::string from = tree.File("from", "x");
  const std::string to = tree.File("to", "y");
  ASSERT_EQ(chmod(from.c_str(), 07755), 0);
  struct Case {
    u32 flags;
    mode_t mode;
  };
  for (const Case& c : {Case{DRX_META_ATTR, 01755}, Case{DRX_META_PERM, 01755},
                        Case{DRX_META_OWNER | DRX_META_PERM, 07755}, Case{DRX_META_ATTR, 01755}}) {
    u32 error = 1;
    u32 failed = 1;
    ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), c.flags, &error, &failed), 1) << c.flags;
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(Stat(to).st_mode & 07777, c.mode) << c.flags;
  }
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

TEST(MetadataTest, ARefusedOwnerFailsOnlyItsOwnStep) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another owner needs root";
  TempTree tree;
  const std::string from = tree.File("from", "x");
  const std::string to = tree.File("to", "y");
  ASSERT_EQ(chown(from.c_str(), 12345, 23456), 0);
  ASSERT_EQ(chmod(from.c_str(), 06750), 0);
  ASSERT_TRUE(drx_test::SetTimes(from, kAccess, kModified));
  drx_test::CapabilityDrop drop({CAP_CHOWN});
  if (!drop.Effective()) GTEST_SKIP() << "cannot drop CAP_CHOWN";
  u32 error = 0;
  u32 failed = 0;
  EXPECT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_OWNER | DRX_META_PERM | DRX_META_TIME, &error,
                                 &failed),
            0);
  EXPECT_EQ(error, DRX_ERR_OPEN_REFUSED);
  EXPECT_EQ(failed, static_cast<u32>(DRX_META_OWNER));
  // The other steps were made, without the set-id bits of an owner the copy does not have.
  EXPECT_EQ(Stat(to).st_uid, 0u);
  EXPECT_EQ(Stat(to).st_mode & 07777, 0750u);
  EXPECT_EQ(ModifiedOf(to), kModified);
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

TEST(MetadataTest, SaclIsAcceptedAndChangesNothing) {
  TempTree tree;
  const std::string from = tree.File("from", "x");
  const std::string to = tree.File("to", "y");
  ASSERT_EQ(chmod(from.c_str(), 0604), 0);
  ASSERT_EQ(chmod(to.c_str(), 0600), 0);
  const u64 modified = ModifiedOf(to);
  DRX_ReportCapture capture;
  for (int i = 0; i < 3; ++i) {
    u32 error = 1;
    ASSERT_EQ(DRX_CopyFileMetaData(from.c_str(), to.c_str(), DRX_META_SACL, &error), 1);
    EXPECT_EQ(error, DRX_ERR_NONE);
  }
  EXPECT_EQ(Stat(to).st_mode & 07777, 0600u);
  EXPECT_EQ(ModifiedOf(to), modified);
  // Said once per process at level 3 (earlier tests of this program may have said it).
  int said = 0;
  for (const DRX_ReportCapture::Record& r : capture.Records()) {
    if (r.second.find("SACL") == std::string::npos) continue;
    ++said;
    EXPECT_EQ(r.first, DRX_LEVEL_INFO);
  }
  EXPECT_LE(said, 1);
}

// A file system without ACLs fails only the ACL step, and only when information would be
// lost; a copy that does not ask for ACLs never notices.
TEST(MetadataTest, AclsOnAFileSystemWithoutThem) {
  TempTree tree;
  const std::string acl = tree.File("acl.txt", "a");
  const std::string plain = tree.File("plain.txt", "p");
  const std::string inheriting = tree.Dir("inheriting");
  const std::string extDest = tree.File("ext_dest.txt", "e");
  const std::string extDir = tree.Dir("ext_dir");
  const std::string ram = tree.Dir("ram");
  if (!SetAcl(acl, ACL_TYPE_ACCESS, kExtendedAcl) || !SetAcl(inheriting, ACL_TYPE_DEFAULT, kExtendedAcl) ||
      !SetAcl(extDest, ACL_TYPE_ACCESS, kExtendedAcl) || !SetAcl(extDir, ACL_TYPE_DEFAULT, kExtendedAcl)) {
    GTEST_SKIP() << "no POSIX ACLs on the temporary directory";
  }
  ASSERT_EQ(chmod(plain.c_str(), 0640), 0);
  ASSERT_TRUE(drx_test::SetTimes(acl, kAccess, kModified));
  if (HasUserXattrs(acl)) {
    ASSERT_EQ(setxattr(acl.c_str(), "user.kept", "one", 3, 0), 0);  // the ramfs takes none
  }

  const std::string outcome = RunOnRamfs(ram, [&]() -> std::string {
    std::string failures;
    auto expect = [&failures](bool ok, const std::string& what) {
      if (!ok) failures += what + "\n";
    };
    const std::string noAcl = ram + "/probe";
    std::ofstream(noAcl) << "x";
    if (SetAcl(noAcl, ACL_TYPE_ACCESS, kExtendedAcl)) return "skip: ramfs keeps ACLs here";
    struct Case {
      const char* name;
      std::string from;
      std::string to;  // made first as a file, or as a directory when `from` is one
      u32 flags;
      u32 error;   // expected (0: success)
      u32 failed;  // steps expected to fail
    };
    const Case cases[] = {
        {"no ACL asked", acl, ram + "/f1", DRX_META_ATTR | DRX_META_PERM | DRX_META_TIME, 0, 0},
        {"extended list", acl, ram + "/f2", DRX_META_DACL | DRX_META_PERM | DRX_META_TIME, DRX_ERR_NOT_SUPPORTED,
         DRX_META_DACL},
        {"plain list", plain, ram + "/f3", DRX_META_DACL, 0, 0},
        {"default list", inheriting, ram + "/d1", DRX_META_DACL | DRX_META_TIME, DRX_ERR_NOT_SUPPORTED, DRX_META_DACL},
        {"to ACLs, file", noAcl, extDest, DRX_META_DACL, 0, 0},
        {"to ACLs, directory", ram, extDir, DRX_META_DACL, 0, 0},
    };
    for (const Case& c : cases) {
      const bool dir = S_ISDIR(Stat(c.from).st_mode);
      if (Stat(c.to).st_ino == 0) {
        if (dir) {
          mkdir(c.to.c_str(), 0700);
        } else {
          std::ofstream(c.to) << "x";
        }
      }
      u32 error = 12345;
      u32 failed = 12345;
      const int rc = DRX_CopyFileMetaData(c.from.c_str(), c.to.c_str(), c.flags, &error, &failed);
      expect(rc == (c.error == 0 ? 1 : 0), std::string(c.name) + ": result " + std::to_string(rc));
      expect(error == c.error, std::string(c.name) + ": error " + std::to_string(error));
      expect(failed == c.failed, std::string(c.name) + ": failed steps " + std::to_string(failed));
      // Whatever the ACL step did, the permission bits and times are the source's.
      if (c.flags & DRX_META_TIME) expect(ModifiedOf(c.to) == ModifiedOf(c.from), std::string(c.name) + ": time");
      if (c.flags & (DRX_META_PERM | DRX_META_DACL)) {
        expect((Stat(c.to).st_mode & 0777) == (Stat(c.from).st_mode & 0777), std::string(c.name) + ": mode");
      }
    }
    // A list the destination can hold is the source's plain one; its default list is gone.
    expect(AclText(extDest, ACL_TYPE_ACCESS).find("12345") == std::string::npos, "to ACLs: extended entries kept");
    acl_t inherited = acl_get_file(extDir.c_str(), ACL_TYPE_DEFAULT);
    expect(inherited != nullptr && acl_entries(inherited) == 0, "to ACLs: default list kept");
    if (inherited != nullptr) acl_free(inherited);
    return failures;
  });
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "");
}

// The directory-times pass goes through the two rooted trees: below the roots it follows the
// source's real directories only, and a root that leads outside its tree's limit (a
// destination swapped for a link) has no times set.
TEST(MetadataTest, DirectoryTimesFollowTheSourceTreeOnly) {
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
  DRX_RootedTree from;
  DRX_RootedTree to;
  ASSERT_TRUE(from.Open(src.Root().c_str(), 0));
  ASSERT_TRUE(to.Open(dst.Root().c_str(), 0));
  DRX_Event stop(1, 0);
  u32 error = 1;
  ASSERT_EQ(to.SyncDirTimesFrom(&from, &stop, &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  EXPECT_EQ(ModifiedOf(dst.Root()), kModified);
  EXPECT_EQ(ModifiedOf(dst.Path("a")), kModified + 10000000);
  EXPECT_EQ(ModifiedOf(dst.Path("a/b")), kModified + 20000000);
  EXPECT_EQ(ModifiedOf(dst.Path("onlydst")), onlyDstTime);
  EXPECT_EQ(ModifiedOf(outside.Root()), outsideTime);

  stop.Set();
  EXPECT_EQ(to.SyncDirTimesFrom(&from, &stop, &error), 0);
  EXPECT_EQ(error, DRX_ERR_STOPPED);
  DRX_RootedTree none;
  ASSERT_TRUE(none.Open(src.Path("none").c_str(), 0));
  EXPECT_EQ(to.SyncDirTimesFrom(&none, nullptr, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);

  std::string resolved;
  ASSERT_TRUE(DRX_ResolvePath(dst.Root(), &resolved));
  const DRX_LinkLimit limit({resolved});
  DRX_RootedTree swapped;
  ASSERT_TRUE(swapped.Open(dst.Path("x").c_str(), 0, nullptr, &limit));
  EXPECT_EQ(swapped.SyncDirTimesFrom(&from, nullptr, &error), 0);
  EXPECT_EQ(error, DRX_ERR_LINK_OUTSIDE);
  EXPECT_EQ(ModifiedOf(outside.Root()), outsideTime);
  u32 walkError = 1;
  EXPECT_EQ(swapped.SyncDirTimesFrom(&from, nullptr, &error, &walkError), 0) << "a refused root fails the pass";
  EXPECT_EQ(walkError, DRX_ERR_NONE);

  // Asked for, the walk's failures (times this process may not set) go apart and the pass
  // goes on: "a/b" keeps its times, its parents get theirs.
  ASSERT_TRUE(drx_test::SetTimes(dst.Path("a/b"), kAccess, kModified - 10000000));
  ASSERT_TRUE(drx_test::SetTimes(dst.Path("a"), kAccess, kModified - 10000000));
  DRX_ArmFault(DRX_FaultPoint::kSetTimes, EPERM, 0, 1);
  const int passed = to.SyncDirTimesFrom(&from, nullptr, &error, &walkError);
  DRX_DisarmFaults();
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  EXPECT_EQ(walkError, DRX_TranslateFileError(EPERM));
  EXPECT_EQ(ModifiedOf(dst.Path("a/b")), kModified - 10000000);
  EXPECT_EQ(ModifiedOf(dst.Path("a")), kModified + 10000000);

  // A directory moved out of the tree during the pass (here once "a/b" has its times) keeps
  // its own; the root, still at its path, gets the source's.
  ASSERT_TRUE(drx_test::SetTimes(dst.Path("a"), kAccess, kModified - 20000000));
  ASSERT_TRUE(drx_test::SetTimes(dst.Root(), kAccess, kModified - 20000000));
  DRX_ArmFault(DRX_FaultPoint::kSetTimes, 0, 0, 1,
               [&] { ASSERT_EQ(rename(dst.Path("a").c_str(), outside.Path("a").c_str()), 0); });
  EXPECT_EQ(to.SyncDirTimesFrom(&from, nullptr, &error), 1);
  EXPECT_EQ(DRX_GetFaultHits(DRX_FaultPoint::kSetTimes), 2u) << "a/b and the root, not a";
  DRX_DisarmFaults();
  EXPECT_EQ(ModifiedOf(outside.Path("a")), kModified - 20000000);
  EXPECT_EQ(ModifiedOf(dst.Root()), kModified);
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
      EXPECT_EQ(DRX_ElevatePermissions(DRX_META_SACL, &error), 1);  // nothing is done for it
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

TEST(MetadataTest, SetFileModeChangesTheEntryItselfNeverALinkTarget) {
  TempTree tree;
  const std::string file = tree.File("file", "x");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  u32 error = 0;
  ASSERT_EQ(DRX_SetFileMode(file.c_str(), 0100640, &error), 1) << error;  // only 07777 counts
  EXPECT_EQ(Stat(file).st_mode & 07777, 0640u);
  const std::string dir = tree.Dir("dir");
  ASSERT_EQ(DRX_SetFileMode(dir.c_str(), 0750, &error), 1) << error;
  EXPECT_EQ(Stat(dir).st_mode & 07777, 0750u);

  const std::string link = tree.Link("link", file);
  EXPECT_EQ(DRX_SetFileMode(link.c_str(), 0777, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_SUPPORTED));
  EXPECT_EQ(Stat(file).st_mode & 07777, 0640u);
  EXPECT_EQ(DRX_SetFileMode(tree.Path("missing").c_str(), 0600, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));
}

}  // namespace
