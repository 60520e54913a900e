// Directory deletion (never through a link, nothing beyond what is asked), moves that do
// not replace unless told, atomic copies with links recreated as links, and disk space of
// the nearest existing ancestor.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/testing/fs_test_util.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;
namespace fs = std::filesystem;

// Uses lstat, so a link counts as an entry even when its target is gone, and a removed link counts
// as gone while its target stays. Any lstat failure reads as absent.
bool EntryExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

TEST(DeleteDirectoryTest, WithoutTreeFlagOnlyAnEmptyDirectoryGoes) {
  TempTree tree;
  tree.Dir("empty");
  tree.File("full/kept.txt", "x");
  // Starts nonzero, so the check for DRX_ERR_NONE shows that a successful call stores its result
  // too.
  u32 error = 1;
  EXPECT_EQ(DRX_DeleteDirectoryEx(tree.Path("empty").c_str(), 0, &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  EXPECT_FALSE(EntryExists(tree.Path("empty")));
  EXPECT_EQ(DRX_DeleteDirectoryEx(tree.Path("full").c_str(), 0, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(ENOTEMPTY));
  EXPECT_EQ(ReadAll(tree.Path("full/kept.txt")), "x");

  struct Case {
    std::string path;
    u32 error;
  };
  // Each of these is tried with the tree flag, so the refusal cannot come from a missing flag. The
  // calls are real: "full/.." is the root of the temporary tree, and an accepted "/" would start
  // deleting at the file system root. The refusal therefore has to come before anything is
  // removed.
  const Case refused[] = {
      {tree.Path("missing"), DRX_ERR_NOT_FOUND},
      {tree.Path("full/kept.txt"), ENOTDIR},
      {"/", DRX_ERR_INVALID_ARGUMENT},
      {"", DRX_ERR_INVALID_ARGUMENT},
      {tree.Path("full/.."), DRX_ERR_INVALID_ARGUMENT},
      {tree.Path("full/."), DRX_ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(DRX_DeleteDirectoryEx(c.path.c_str(), DRX_DELETE_DIR_TREE, &error), 0) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_TRUE(EntryExists(tree.Path("full/kept.txt")));
}

TEST(DeleteDirectoryTest, TreeDeleteNeverFollowsALink) {
  TempTree tree;
  // The link targets live in a tree of their own. Inside victim, a file deleted through a link
  // would go unnoticed, because everything there is meant to disappear.
  TempTree outside;
  outside.File("precious/data.txt", "keep");
  outside.File("single.txt", "keep");
  tree.Dir("victim/sub/deeper");
  tree.File("victim/sub/deeper/f", "1");
  tree.File("victim/.hidden", "2");
  // One link to a directory, one to a file a level further down and one to nothing: each has to be
  // removed as an entry, without opening what it names.
  tree.Link("victim/dirlink", outside.Path("precious"));
  tree.Link("victim/sub/filelink", outside.Path("single.txt"));
  tree.Link("victim/dangling", "/nonexistent/place");

  u32 error = 1;
  ASSERT_EQ(DRX_DeleteDirectoryEx(tree.Path("victim").c_str(), DRX_DELETE_DIR_TREE, &error), 1) << error;
  EXPECT_FALSE(EntryExists(tree.Path("victim")));
  EXPECT_EQ(ReadAll(outside.Path("precious/data.txt")), "keep");
  EXPECT_EQ(ReadAll(outside.Path("single.txt")), "keep");

  // A path that is itself a link to a directory: the link goes, the directory stays.
  tree.Link("alias", outside.Path("precious"));
  ASSERT_EQ(DRX_DeleteDirectoryEx(tree.Path("alias").c_str(), DRX_DELETE_DIR_TREE, &error), 1);
  EXPECT_FALSE(EntryExists(tree.Path("alias")));
  EXPECT_EQ(ReadAll(outside.Path("precious/data.txt")), "keep");
  tree.Link("alias2", outside.Path("precious"));
  // A trailing slash makes the system resolve a link to its directory. The call succeeds without
  // the tree flag although precious holds a file, so it acted on the link: the directory itself
  // would have given ENOTEMPTY.
  ASSERT_EQ(DRX_DeleteDirectoryEx((tree.Path("alias2") + "/").c_str(), 0, &error), 1);
  EXPECT_TRUE(EntryExists(outside.Path("precious/data.txt")));
}

TEST(DeleteDirectoryTest, ATreeThatCannotBeEmptiedIsAnError) {
  TempTree tree;
  tree.Dir("tree/closed");
  tree.File("tree/closed/inside", "x");
  tree.File("tree/other", "x");
  // Mode 0 keeps even the owner from listing the directory, so its file has to be made first. A
  // process with the permission override could still open it, hence the dropped capabilities and
  // the skip when they cannot be dropped.
  ASSERT_EQ(chmod(tree.Path("tree/closed").c_str(), 0), 0);
  drx_test::CapabilityDrop drop(drx_test::DacCapabilities());
  if (!drop.Effective()) GTEST_SKIP() << "cannot drop the permission override";
  u32 error = 0;
  // One closed directory makes the whole call fail, but it neither stops the work nor undoes it:
  // the sibling file is gone afterwards and only the closed branch and its parent remain.
  EXPECT_EQ(DRX_DeleteDirectoryEx(tree.Path("tree").c_str(), DRX_DELETE_DIR_TREE, &error), 0);
  EXPECT_EQ(error, DRX_ERR_OPEN_REFUSED);
  EXPECT_FALSE(EntryExists(tree.Path("tree/other")));  // the rest went
  EXPECT_TRUE(EntryExists(tree.Path("tree/closed")));
}

TEST(MoveFileTest, ReplacesOnlyWhenTold) {
  TempTree tree;
  const std::string a = tree.File("a", "A");
  const std::string b = tree.File("b", "B");
  u32 error = 0;
  // A refused move reports the plain errno value and leaves both files as they were.
  EXPECT_EQ(DRX_MoveFileEx(a.c_str(), b.c_str(), 0, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(EEXIST));
  EXPECT_EQ(ReadAll(a), "A");
  EXPECT_EQ(ReadAll(b), "B");
  ASSERT_EQ(DRX_MoveFileEx(a.c_str(), b.c_str(), DRX_MOVEFILE_REPLACE_EXISTING | DRX_MOVEFILE_WRITE_THROUGH, &error), 1);
  EXPECT_FALSE(EntryExists(a));
  EXPECT_EQ(ReadAll(b), "A");
  ASSERT_EQ(DRX_MoveFileEx(b.c_str(), tree.Path("c").c_str(), 0, &error), 1);
  EXPECT_EQ(ReadAll(tree.Path("c")), "A");

  // Directories are moved but never replace one.
  tree.Dir("d1");
  tree.Dir("d2");
  // The replace flag does not extend to directories. A plain rename() would replace the empty d2
  // with d1, so the refusal has to be made by the function itself. The next call tries the same
  // with a file as the source.
  EXPECT_EQ(DRX_MoveFileEx(tree.Path("d1").c_str(), tree.Path("d2").c_str(), DRX_MOVEFILE_REPLACE_EXISTING, &error), 0);
  EXPECT_EQ(DRX_MoveFileEx(tree.Path("c").c_str(), tree.Path("d2").c_str(), DRX_MOVEFILE_REPLACE_EXISTING, &error), 0);
  EXPECT_TRUE(EntryExists(tree.Path("d1")));
  ASSERT_EQ(DRX_MoveFileEx(tree.Path("d1").c_str(), tree.Path("d3").c_str(), 0, &error), 1);
  EXPECT_EQ(DRX_MoveFileEx(tree.Path("nothing").c_str(), tree.Path("x").c_str(), 0, &error), 0);
  EXPECT_EQ(error, DRX_ERR_NOT_FOUND);
}

TEST(MoveFileTest, CopiesAcrossFileSystemsWhenAllowed) {
  TempTree tree;
  struct statvfs here {};
  struct stat a {};
  struct stat b {};
  // The test needs a writable place on another device than the temporary tree. The two stat calls
  // come first in the chain because the device numbers may be compared only after both structures
  // are filled.
  if (stat("/dev/shm", &b) != 0 || stat(tree.Root().c_str(), &a) != 0 || a.st_dev == b.st_dev ||
      access("/dev/shm", W_OK) != 0 || statvfs("/dev/shm", &here) != 0) {
    GTEST_SKIP() << "no second file system to move to";
  }
  const std::string from = tree.File("moving", "payload");
  const std::string to = "/dev/shm/drx_move_test_" + std::to_string(getpid());
  // The target lies outside the temporary tree, so the test removes it by hand. A leftover from an
  // earlier process with the same id would be in the way of the first move, which has to fail with
  // EXDEV and not because the name is taken.
  unlink(to.c_str());
  u32 error = 0;
  EXPECT_EQ(DRX_MoveFileEx(from.c_str(), to.c_str(), 0, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(EXDEV));
  // With copying allowed the same move succeeds: the content arrives on the other file system and
  // the source is removed, so the caller sees a move and not a second copy.
  ASSERT_EQ(DRX_MoveFileEx(from.c_str(), to.c_str(), DRX_MOVEFILE_COPY_ALLOWED, &error), 1) << error;
  EXPECT_FALSE(EntryExists(from));
  EXPECT_EQ(ReadAll(to), "payload");
  unlink(to.c_str());
}

TEST(CopyFileTest, CopiesAtomicallyAndRecreatesLinks) {
  TempTree tree;
  const std::string from = tree.File("from", std::string(300000, 'q'));
  // The mode and time are set explicitly before the copy, so finding the same values on the target
  // shows that they were carried over with the content.
  ASSERT_EQ(chmod(from.c_str(), 0751), 0);
  ASSERT_TRUE(drx_test::SetTimes(from, 131000000000000000ull, 131000000000000000ull));
  const std::string to = tree.File("to", "old");
  u32 error = 1;
  EXPECT_EQ(DRX_CopyFileEx(from.c_str(), to.c_str(), DRX_COPYFILE_FAIL_IF_EXISTS, &error), 0);
  EXPECT_EQ(ReadAll(to), "old");
  ASSERT_EQ(DRX_CopyFileEx(from.c_str(), to.c_str(), 0, &error), 1) << error;
  EXPECT_EQ(ReadAll(to), ReadAll(from));
  struct stat st {};
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(DRX_AbsTimeFromTimespec(st.st_mtim), 131000000000000000ull);

  // The link's target does not exist, so a copy that read through the link would fail. Success
  // means that the link was made anew, with its relative text unchanged.
  const std::string link = tree.Link("link", "some/relative target");
  ASSERT_EQ(DRX_CopyFileEx(link.c_str(), tree.Path("link2").c_str(), 0, &error), 1) << error;
  EXPECT_EQ(fs::read_symlink(tree.Path("link2")).string(), "some/relative target");

  tree.Dir("dir");
  EXPECT_EQ(DRX_CopyFileEx(tree.Path("dir").c_str(), tree.Path("dir2").c_str(), 0, &error), 0);
  // No temporary file stays behind.
  int count = 0;
  // Runs after the refused copies as well as the successful ones, so leftovers of either kind
  // would be counted. Only the top directory is searched, which is where all the targets above
  // lie.
  for (const auto& entry : fs::directory_iterator(tree.Root())) count += entry.path().string().find(".corvantile") != std::string::npos;
  EXPECT_EQ(count, 0);
}

TEST(DiskSpaceTest, MeasuresTheNearestExistingAncestor) {
  TempTree tree;
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(tree.Root().c_str(), &vfs), 0);
  u64 total = 0;
  u64 free = 0;
  u32 error = 1;
  ASSERT_EQ(DRX_GetDiskSpace(tree.Root().c_str(), &total, &free, &error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  // Blocks are counted in units of f_frsize, and the cast makes the product 64 bits wide: 1000
  // blocks of 4096 bytes give 4096000. Free space is only compared with the total, since other
  // processes can change it between two calls.
  EXPECT_EQ(total, static_cast<u64>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_GT(total, 0u);
  EXPECT_LE(free, total);
  u64 total2 = 0;
  // None of the three parts exists, so the search climbs from created over yet and not to the root
  // of the tree, and has to report the same total.
  ASSERT_EQ(DRX_GetDiskSpace(tree.Path("not/yet/created").c_str(), &total2, &free, &error), 1);
  EXPECT_EQ(total2, total);
  // Only a missing part lets the search go up: a file in the way is an error.
  tree.File("plainfile", "x");
  EXPECT_EQ(DRX_GetDiskSpace(tree.Path("plainfile/below").c_str(), &total2, &free, &error), 0);
  EXPECT_EQ(error, static_cast<u32>(ENOTDIR));
}

// The volume of the path itself: no ancestor stands in for a missing path, and the errno
// value of a failure is given as it is.
TEST(DiskSpaceTest, VolumeSpaceMeasuresThePathItself) {
  TempTree tree;
  struct statvfs vfs {};
  ASSERT_EQ(statvfs(tree.Root().c_str(), &vfs), 0);
  u64 total = 0, free = 0;
  // -1 is neither a valid flag nor the expected error, so the checks show that both outputs are
  // written on success too.
  int readOnly = -1, osError = -1;
  ASSERT_EQ(DRX_GetVolumeSpace(tree.Root().c_str(), &total, &free, &readOnly, &osError), 1);
  EXPECT_EQ(total, static_cast<u64>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_LE(free, total);
  EXPECT_EQ(readOnly, (vfs.f_flag & ST_RDONLY) != 0 ? 1 : 0);
  EXPECT_EQ(osError, 0);
  EXPECT_EQ(DRX_GetVolumeSpace(tree.Path("not/yet").c_str(), &total, &free, &readOnly, &osError), 0);
  EXPECT_EQ(osError, ENOENT);
  // Looks for a system where /proc is mounted writable and /sys read-only. The structure is
  // refilled between the two flag checks, so their order matters. The call then also shows that
  // outputs the caller does not want may be null.
  if (statvfs("/proc", &vfs) == 0 && (vfs.f_flag & ST_RDONLY) == 0 && statvfs("/sys", &vfs) == 0 &&
      (vfs.f_flag & ST_RDONLY) != 0) {
    ASSERT_EQ(DRX_GetVolumeSpace("/sys", nullptr, nullptr, &readOnly, nullptr), 1);
    EXPECT_EQ(readOnly, 1);
  }
}

}  // namespace
