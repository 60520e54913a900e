// DRX_FileLock: the lock keeps other OFD lockers out until it is released, a second lock on
// the same file is refused as in use, and paths that are no lockable file are refused.

#include "libbase/drx_filelock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"

namespace {

// 1 when another open file description can take a read lock on the whole file.
bool ReadLockFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  const bool free = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
  if (fd >= 0) close(fd);
  return free;
}

TEST(FileLock, HoldsOthersOutUntilReleased) {
  drx_test::TempTree tree;
  const std::string path = tree.File("f.txt", "data");
  {
    DRX_FileLock lock;
    ASSERT_TRUE(lock.Lock(path.c_str(), nullptr));
    EXPECT_TRUE(lock.IsLocked());
    EXPECT_FALSE(ReadLockFree(path));
    DRX_FileLock second;
    u32 error = 0;
    EXPECT_FALSE(second.Lock(path.c_str(), &error));
    EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(ReadLockFree(path));
    ASSERT_TRUE(second.Lock(path.c_str(), &error));
    EXPECT_FALSE(ReadLockFree(path));
  }
  EXPECT_TRUE(ReadLockFree(path));  // the destructor released it
}

// With create a missing file is made (0600 at most) and locked; an existing one is kept.
TEST(FileLock, CreatesAMissingFileWhenAsked) {
  drx_test::TempTree tree;
  const std::string path = tree.Path("run.lock");
  DRX_FileLock lock;
  u32 error = 0;
  EXPECT_FALSE(lock.Lock(path.c_str(), &error));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_NOT_FOUND));
  ASSERT_TRUE(lock.Lock(path.c_str(), &error, DRX_FILELOCK_CREATE));
  EXPECT_FALSE(ReadLockFree(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  DRX_FileLock second;
  EXPECT_FALSE(second.Lock(path.c_str(), &error, DRX_FILELOCK_CREATE));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FILE_IN_USE));
  const std::string kept = tree.File("kept.lock", "data");
  ASSERT_TRUE(second.Lock(kept.c_str(), &error, DRX_FILELOCK_CREATE));
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
}

TEST(FileLock, RefusesWhatIsNoRegularFile) {
  drx_test::TempTree tree;
  const std::string file = tree.File("f.txt", "data");
  const std::string link = tree.Path("link");
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string fifo = tree.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    u32 error;
  } cases[] = {
      {tree.Path("missing"), DRX_ERR_NOT_FOUND},
      {tree.Dir("dir"), DRX_ERR_NOT_REGULAR_FILE},
      {fifo, DRX_ERR_NOT_REGULAR_FILE},
      {"", DRX_ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    DRX_FileLock lock;
    u32 error = 0;
    EXPECT_FALSE(lock.Lock(c.path.c_str(), &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_FALSE(lock.IsLocked());
  }
  DRX_FileLock lock;
  EXPECT_FALSE(lock.Lock(link.c_str(), nullptr));  // a final link is never followed
  EXPECT_FALSE(lock.Lock(link.c_str(), nullptr, DRX_FILELOCK_CREATE));  // nor made through
  EXPECT_TRUE(ReadLockFree(file));
}

}  // namespace

namespace {

// The holder's process id goes only into a file of one name: a hard link to it keeps its
// content (the lock is still taken). With DRX_FILELOCK_OWN another user's file is refused
// before it is locked or read; without it, it is locked as any file.
TEST(FileLock, RecordsTheHolderOnlyInItsOwnFileOfOneName) {
  drx_test::TempTree tree;
  const std::string victim = tree.File("victim.txt", "precious");
  const std::string linked = tree.Path("run.lock");
  ASSERT_EQ(link(victim.c_str(), linked.c_str()), 0);
  DRX_FileLock lock;
  u32 error = 0;
  ASSERT_TRUE(lock.Lock(linked.c_str(), &error, DRX_FILELOCK_CREATE | DRX_FILELOCK_OWN)) << error;
  EXPECT_FALSE(lock.RecordHolder(&error));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FOREIGN_FILE));
  EXPECT_EQ(drx_test::ReadAll(victim), "precious");
  EXPECT_FALSE(ReadLockFree(linked));

  const std::string own = tree.File("own.lock", "old");
  ASSERT_TRUE(lock.Lock(own.c_str(), &error, DRX_FILELOCK_OWN));
  ASSERT_TRUE(lock.RecordHolder(&error)) << error;
  EXPECT_EQ(drx_test::ReadAll(own), std::to_string(getpid()) + "\n");

  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string foreign = tree.File("foreign.lock", "theirs");
  ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(lock.Lock(foreign.c_str(), &error, DRX_FILELOCK_CREATE | DRX_FILELOCK_OWN));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_FOREIGN_FILE));
  EXPECT_TRUE(ReadLockFree(foreign));
  EXPECT_TRUE(lock.Lock(foreign.c_str(), &error)) << error;
  EXPECT_EQ(drx_test::ReadAll(foreign), "theirs");
}

}  // namespace
