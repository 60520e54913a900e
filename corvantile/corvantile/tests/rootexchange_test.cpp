// Root's run of the utility into a destination another user owns: uid 65534, owner of the
// destination and of the directory above it, exchanges the destination with a link to a
// directory of root's outside the pair (renameat2 RENAME_EXCHANGE) while the run copies. The
// run is bound to the directory it locked at its start: nothing goes through the link, the
// outside directory stays as it was, the destination moved away keeps what was copied into
// it before, and the run ends "Completed With Errors" (exit 1), naming the root.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "corvantile/testing/program_runner.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tickcount.h"
#include "libbase/testing/process_test_util.h"
#include "libbase/testing/lock_holder.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kWaitMs = 120000;
constexpr uid_t kNobody = 65534;

// Every entry below `dir` (links not followed) with its size and content.
std::vector<std::string> Snapshot(const std::string& dir) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const auto status = fs::symlink_status(entry.path());
    std::string line = fs::relative(entry.path(), dir).string();
    if (fs::is_regular_file(status)) line += " " + drx_test::ReadAll(entry.path().string());
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The regular files directly in `dir`.
size_t FileCount(const std::string& dir) {
  size_t count = 0;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// In a child process of uid 65534: a link `link` to `target`, exchanged with `path`. The
// child's exit code: 0, or the errno of the step that failed.
int ExchangeAsNobody(const std::string& target, const std::string& link, const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(errno);
    }
    if (symlink(target.c_str(), link.c_str()) != 0) _exit(errno);
    _exit(renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0 ? errno : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class RootExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
    // uid 65534 reaches its directory.
    ASSERT_EQ(chmod(data_.Dir().c_str(), 0755), 0);
  }

  krl_test::DataRoot data_{"rootexchange"};
  drx_test::ScopedRunLockDir lockDir_{data_.Dir() + "/locks"};
};

TEST_F(RootExchange, ADestinationExchangedForALinkDuringTheRunReceivesNothingMore) {
  const std::string src = data_.Scratch("src");
  for (int i = 0; i < 40; ++i) {
    std::ofstream(src + "/f" + std::to_string(100 + i) + ".dat") << std::string(4096, static_cast<char>('a' + i % 26));
  }
  const std::string sub = data_.Scratch("src/sub");
  for (int i = 0; i < 5; ++i) std::ofstream(sub + "/g" + std::to_string(i) + ".dat") << "sub " << i;
  // The destination and the directory above it are the user's; the directory the link leads
  // to is root's.
  const std::string above = data_.Scratch("P"), dst = above + "/dst", swap = above + "/swap";
  ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
  ASSERT_EQ(chown(above.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(dst.c_str(), kNobody, kNobody), 0);
  const std::string outside = data_.Scratch("outside");
  std::ofstream(outside + "/keep.txt") << "root's own";
  const std::vector<std::string> before = Snapshot(outside);

  // A slow run (-perf LOW: a pause after every file), exchanged once it has copied a few.
  const corvantile_test::StartedProgram run = corvantile_test::StartProgram(
      {"-sync", "-source", src, "-dest", dst, "-perf", "LOW"}, data_.Scratch("run"));
  ASSERT_GT(run.pid, 0);
  DRX_Event tick;
  const u64 until = DRX_GetTickCount64() + kWaitMs;
  while (FileCount(dst) < 3 && DRX_GetTickCount64() < until && !drx_test::ProcessEnded(run.pid, 0)) tick.Wait(10);
  const size_t copiedBefore = FileCount(dst);
  ASSERT_GE(copiedBefore, 3u) << "the run did not copy";
  ASSERT_EQ(ExchangeAsNobody(outside, swap, dst), 0);
  // Copies may have ended between the count and the exchange: what the moved directory held
  // just after it is the bound.
  const size_t copiedAtExchange = FileCount(swap);
  const corvantile_test::ProgramResult r = corvantile_test::FinishProgram(run, kWaitMs);

  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Operation Completed With Errors"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(dst), std::string::npos) << "the root is not named\n" << r.out;
  ASSERT_TRUE(fs::is_symlink(dst));
  EXPECT_EQ(Snapshot(outside), before) << "the run wrote through the link";
  // What the run copied went into the directory it locked, now moved away, and no further
  // than a copy under way when it moved.
  const std::vector<std::string> moved = Snapshot(swap);
  EXPECT_LE(moved.size(), copiedAtExchange + 1) << ::testing::PrintToString(moved);
  for (const std::string& entry : moved) {
    const std::string name = entry.substr(0, entry.find(' '));
    EXPECT_EQ(entry, name + " " + drx_test::ReadAll(src + "/" + name)) << "not a whole copy of the source";
  }
}

}  // namespace
