// Tests of the Linux mapping of attributes, owners and times (krl_fileattr.h) on a
// temporary tree: a plain file, a read-only file, a dot-file, a symlink, a directory and a
// fifo.

#include "libkrl/krl_fileattr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"

namespace {

class FileAttrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.File("plain.txt", "hello");
    chmod(tree_.File("locked.txt", "x").c_str(), 0444);
    tree_.File(".profile", "y");
    tree_.Dir("dir");
    tree_.Link("link", "plain.txt");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  }

  std::string Path(const char* name) const { return tree_.Path(name); }

  drx_test::TempTree tree_;
  const std::filesystem::path root_ = tree_.Root();
};

TEST_F(FileAttrTest, AttributeBitsOfEachKindOfEntry) {
  struct Row {
    const char* name;
    u32 attributes;
  };
  const Row rows[] = {
      {"plain.txt", 0},
      {"locked.txt", KRL_ATTR_READONLY},
      {".profile", KRL_ATTR_HIDDEN},
      {"dir", KRL_ATTR_DIRECTORY},
      {"link", KRL_ATTR_REPARSE_POINT},  // the link itself, not its target
      {"fifo", KRL_ATTR_SYSTEM},
  };
  for (const Row& row : rows) {
    tagKRL_FILE_ATTR attr;
    u32 error = 99;
    ASSERT_EQ(KRL_GetFileAttr(Path(row.name).c_str(), &attr, &error), 1) << row.name;
    EXPECT_EQ(error, DRX_ERR_NONE);
    // Compressed comes from the file system and may be set anywhere; archive never is.
    EXPECT_EQ(attr.attributes & ~KRL_ATTR_COMPRESSED, row.attributes) << row.name;
    EXPECT_EQ(KRL_GetFileAttributes(Path(row.name).c_str()), attr.attributes);
  }
  // A trailing slash does not hide the name of a directory.
  std::filesystem::create_directory(root_ / ".cache");
  EXPECT_EQ(KRL_GetFileAttributes((Path(".cache") + "/").c_str()), KRL_ATTR_DIRECTORY | KRL_ATTR_HIDDEN);
  EXPECT_EQ(KRL_ComputeAttributes(".", S_IFDIR | 0755, 0), KRL_ATTR_DIRECTORY);
  EXPECT_EQ(KRL_ComputeAttributes("..", S_IFDIR | 0555, 0), KRL_ATTR_DIRECTORY | KRL_ATTR_READONLY);
  EXPECT_EQ(KRL_ComputeAttributes("f", S_IFREG | 0644, STATX_ATTR_COMPRESSED), KRL_ATTR_COMPRESSED);
}

TEST_F(FileAttrTest, ModeSizesOwnerAndTimes) {
  // A known modification time, to the 100 ns.
  struct timespec times[2];
  times[0].tv_sec = 1700000000;
  times[0].tv_nsec = 123456700;
  times[1].tv_sec = 1600000000;
  times[1].tv_nsec = 500;
  ASSERT_EQ(utimensat(AT_FDCWD, Path("plain.txt").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  tagKRL_FILE_ATTR attr;
  ASSERT_EQ(KRL_GetFileAttr(Path("plain.txt").c_str(), &attr), 1);
  EXPECT_TRUE(S_ISREG(attr.mode));
  struct stat plain {};
  ASSERT_EQ(lstat(Path("plain.txt").c_str(), &plain), 0);
  EXPECT_EQ(attr.mode, plain.st_mode);
  EXPECT_EQ(attr.size, 5u);
  EXPECT_EQ(attr.hardLinks, 1u);
  EXPECT_EQ(attr.uid, static_cast<u32>(getuid()));
  EXPECT_EQ(attr.owner, KRL_GetUserNameOf(getuid()));
  EXPECT_EQ(attr.group, KRL_GetGroupNameOf(getgid()));
  EXPECT_EQ(attr.accessTime, DRX_ABS_TIME_UNIX_EPOCH + 1700000000ull * DRX_ABS_TIME_SECOND + 1234567);
  EXPECT_EQ(attr.modificationTime, DRX_ABS_TIME_UNIX_EPOCH + 1600000000ull * DRX_ABS_TIME_SECOND + 5);
  // Creation: the birth time where the file system keeps it, else the change time; both
  // are recent here.
  u64 now = DRX_GetAbsTime();
  EXPECT_GT(attr.creationTime, now - 3600 * DRX_ABS_TIME_SECOND);
  EXPECT_LE(attr.creationTime, now + DRX_ABS_TIME_SECOND);
  if (!attr.hasBirthTime) {
    EXPECT_EQ(attr.creationTime, attr.changeTime);
  }

  std::string owner;
  ASSERT_EQ(KRL_GetFileOwner(Path("link").c_str(), &owner), 1);
  EXPECT_EQ(owner, attr.owner);
}

TEST_F(FileAttrTest, MissingFileAndNames) {
  tagKRL_FILE_ATTR attr;
  u32 error = 0;
  EXPECT_EQ(KRL_GetFileAttr(Path("missing").c_str(), &attr, &error), 0);
  EXPECT_EQ(error, DRX_TranslateOsError(ENOENT));
  EXPECT_EQ(KRL_GetFileAttr(nullptr, &attr, &error), 0);
  EXPECT_EQ(KRL_GetFileAttributes(Path("missing").c_str()), 0xFFFFFFFFu);
  std::string owner = "keep";
  EXPECT_EQ(KRL_GetFileOwner(Path("missing").c_str(), &owner), 0);
  EXPECT_EQ(owner, "keep");

  EXPECT_EQ(KRL_GetFileAttrubute("READONLY"), KRL_ATTR_READONLY);
  EXPECT_EQ(KRL_GetFileAttrubute("reparse-point"), KRL_ATTR_REPARSE_POINT);
  EXPECT_EQ(KRL_GetFileAttrubute("SPARSE-FILE"), KRL_ATTR_SPARSE_FILE);
  EXPECT_EQ(KRL_GetFileAttrubute("BOGUS"), 0xFFFFFFFFu);
  EXPECT_EQ(KRL_GetFileAttrubute(nullptr), 0xFFFFFFFFu);
  EXPECT_STREQ(KRL_GetFileAttributeName(KRL_ATTR_SYSTEM), "SYSTEM");
  EXPECT_EQ(KRL_GetFileAttributeName(0x8), nullptr);
  EXPECT_EQ(KRL_BuildAttributeText(KRL_ATTR_READONLY | KRL_ATTR_HIDDEN | KRL_ATTR_DIRECTORY),
            "HIDDEN READONLY DIRECTORY");
  // An id without a name reads as its number.
  EXPECT_EQ(KRL_GetUserNameOf(4000000000u), "4000000000");
}

}  // namespace
