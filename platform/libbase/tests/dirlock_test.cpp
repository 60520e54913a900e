// DRX_DirLockSet: a held directory keeps out every other holder - another set of this
// process, another process, another path to the same directory - until it is released, and
// a program started meanwhile never keeps it; shared holders keep out only exclusive ones;
// paths that are no directory are refused.

#include "libbase/drx_dirlock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

#include "libbase/drx_errors.h"
#include "libbase/testing/fs_test_util.h"

extern char** environ;

namespace {

// Runs `program args...` and returns its exit code (-1 when it did not exit).
int RunProgram(std::vector<std::string> args, pid_t* started = nullptr) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  if (started != nullptr) {
    *started = pid;
    return 0;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What another program sees: 0 when it could take the directory's lock, 9 when it is held.
int OtherProgramLocks(const std::string& dir) { return RunProgram({"/usr/bin/flock", "-n", "-E", "9", dir, "/bin/true"}); }

TEST(DirLockSet, KeepsEveryOtherHolderOutUntilReleased) {
  drx_test::TempTree tree;
  const std::string dir = tree.Dir("root");
  const std::string link = tree.Link("link", dir);
  ASSERT_EQ(OtherProgramLocks(dir), 0);
  {
    DRX_DirLockSet held;
    ASSERT_TRUE(held.Add(dir.c_str()));
    // The same directory by another path is the one lock already held.
    EXPECT_TRUE(held.Add(link.c_str()));
    EXPECT_TRUE(held.Add((dir + "/.").c_str()));
    EXPECT_EQ(held.GetCount(), 1u);
    EXPECT_EQ(OtherProgramLocks(dir), 9);

    DRX_DirLockSet second;
    for (const std::string& path : {dir, link}) {
      u32 error = 0;
      EXPECT_FALSE(second.Add(path.c_str(), &error)) << path;
      EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE)) << path;
    }
    EXPECT_EQ(second.GetCount(), 0u);

    held.Clear();
    EXPECT_EQ(OtherProgramLocks(dir), 0);
    ASSERT_TRUE(second.Add(link.c_str()));
    EXPECT_EQ(OtherProgramLocks(dir), 9);
  }
  EXPECT_EQ(OtherProgramLocks(dir), 0);  // the destructor released it
}

// Shared holders go together and keep every exclusive one out, also another program's; a
// set converts its own shared hold when asked for it exclusively.
TEST(DirLockSet, SharedHoldersKeepOutOnlyExclusiveOnes) {
  drx_test::TempTree tree;
  const std::string dir = tree.Dir("root");
  DRX_DirLockSet first;
  DRX_DirLockSet second;
  ASSERT_TRUE(first.Add(dir.c_str(), nullptr, true));
  ASSERT_TRUE(second.Add(dir.c_str(), nullptr, true));
  EXPECT_EQ(OtherProgramLocks(dir), 9);
  DRX_DirLockSet exclusive;
  u32 error = 0;
  EXPECT_FALSE(exclusive.Add(dir.c_str(), &error));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE));
  EXPECT_FALSE(first.Add(dir.c_str(), &error)) << "converted beside another shared holder";

  second.Clear();
  first.Clear();
  ASSERT_TRUE(first.Add(dir.c_str(), nullptr, true));
  ASSERT_TRUE(first.Add(dir.c_str()));  // converted: now it keeps shared holders out too
  EXPECT_TRUE(first.Add(dir.c_str(), nullptr, true));
  EXPECT_EQ(first.GetCount(), 1u);
  EXPECT_FALSE(second.Add(dir.c_str(), &error, true));
  EXPECT_EQ(error, static_cast<u32>(DRX_ERR_DIR_IN_USE));
}

TEST(DirLockSet, AProgramStartedWhileHeldDoesNotKeepTheLock) {
  drx_test::TempTree tree;
  const std::string dir = tree.Dir("root");
  DRX_DirLockSet held;
  ASSERT_TRUE(held.Add(dir.c_str()));
  pid_t child = 0;
  ASSERT_EQ(RunProgram({"/bin/sleep", "60"}, &child), 0);
  held.Clear();
  EXPECT_EQ(OtherProgramLocks(dir), 0) << "the started program holds the directory";
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(DirLockSet, RefusesWhatIsNoDirectory) {
  drx_test::TempTree tree;
  const struct {
    std::string path;
    u32 error;
  } cases[] = {
      {tree.Path("missing"), DRX_ERR_NOT_FOUND},
      {tree.File("file.txt", "x"), static_cast<u32>(ENOTDIR)},
      {"", DRX_ERR_INVALID_ARGUMENT},
  };
  DRX_DirLockSet set;
  for (const auto& c : cases) {
    u32 error = 0;
    EXPECT_FALSE(set.Add(c.path.c_str(), &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  EXPECT_EQ(set.GetCount(), 0u);
}

}  // namespace
