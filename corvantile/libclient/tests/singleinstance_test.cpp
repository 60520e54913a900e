// The single-instance guard: where its socket may live (private directories only, else no
// guard), a second start of the same user asking the first to show its window, and a socket
// served by another account, which neither stops the start nor gets a request.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "corvantile/testing/program_runner.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libclient/drx_singleinstance.h"

namespace singleinstance_test {

namespace fs = std::filesystem;

class SingleInstance : public ::testing::Test {
 protected:
  drx_test::TempTree tree_;
  const std::string base_ = tree_.Dir("tmp");  // stands in for /tmp
  const std::string own_ = base_ + "/corvantile-" + std::to_string(geteuid());  // the fallback in it
  corvantile_test::ScopedVariable runtime_{"XDG_RUNTIME_DIR", nullptr};
};

TEST_F(SingleInstance, OnlyAPrivateDirectoryOfTheUserHoldsTheGuard) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool usable;
    std::string expected;  // the directory when usable
  };
  const std::string privateRuntime = tree_.Dir("run");
  chmod(privateRuntime.c_str(), 0700);
  const std::string openRuntime = tree_.Dir("run-open");
  chmod(openRuntime.c_str(), 0755);
  const Case cases[] = {
      {"the fallback is made 0700", [] {}, true, own_},
      {"a private runtime directory", [&] { setenv("XDG_RUNTIME_DIR", privateRuntime.c_str(), 1); }, true,
       privateRuntime},
      {"an open runtime directory gives the fallback", [&] { setenv("XDG_RUNTIME_DIR", openRuntime.c_str(), 1); },
       true, own_},
      {"a fallback of mode 0755", [&] { fs::create_directory(own_); chmod(own_.c_str(), 0755); }, false, ""},
      {"a fallback that is a link to a private directory",
       [&] { fs::create_directory_symlink(privateRuntime, own_); }, false, ""},
      {"a fallback that is a file", [&] { tree_.File("tmp/corvantile-" + std::to_string(geteuid())); }, false, ""},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(own_, ec);
    unsetenv("XDG_RUNTIME_DIR");
    c.prepare();
    std::string dir, problem;
    EXPECT_EQ(DRX_GetSingleInstanceDir(base_.c_str(), &dir, &problem), c.usable ? 1 : 0) << c.name << ": " << problem;
    if (c.usable) {
      EXPECT_EQ(dir, c.expected) << c.name;
      struct stat st {};
      ASSERT_EQ(lstat(dir.c_str(), &st), 0) << c.name;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    } else {
      EXPECT_FALSE(problem.empty()) << c.name;
    }
  }
}

TEST_F(SingleInstance, AnUnsafeDirectoryStartsWithoutTheGuard) {
  fs::create_directory(own_);
  chmod(own_.c_str(), 0777);
  DRX_ReportCapture reports;
  DRX_SingleInstance guard;
  EXPECT_EQ(guard.Start("corvanc", base_.c_str()), DRX_SingleInstance::kUnguarded);
  EXPECT_FALSE(guard.IsListening());
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "mode 0777, not 0700"));
  EXPECT_TRUE(fs::is_empty(own_)) << "nothing is made in a directory others may write";
}

TEST_F(SingleInstance, ASecondStartAsksTheFirstToShowItsWindow) {
  DRX_SingleInstance first;
  ASSERT_EQ(first.Start("corvanc", base_.c_str()), DRX_SingleInstance::kFirst);
  EXPECT_TRUE(first.IsListening());
  int shown = 0;
  QObject::connect(&first, &DRX_SingleInstance::ShowRequested, [&shown] { ++shown; });

  // The second start blocks on its socket as a real one does; the first answers from this
  // thread's event loop.
  std::atomic<int> result{-1};
  std::atomic<int> answered{-1};
  std::thread second([&] {
    DRX_SingleInstance guard;
    int gotAnswer = 0;
    const int started = guard.Start("corvanc", base_.c_str(), 30000, &gotAnswer);
    answered = gotAnswer;
    result = started;
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.load() != -1; }, 60000)) << "the second start never ended";
  second.join();
  EXPECT_EQ(result.load(), DRX_SingleInstance::kOtherShown);
  EXPECT_EQ(answered.load(), 1) << "the first start answered after showing";
  EXPECT_EQ(shown, 1);

  // Given up, the guard goes to the next start.
  first.Stop();
  EXPECT_FALSE(fs::exists(first.GetSocketPath()));
  DRX_SingleInstance next;
  EXPECT_EQ(next.Start("corvanc", base_.c_str()), DRX_SingleInstance::kFirst);
}

// A socket at the guard's name served by another account: the start goes on without the guard
// and sends that account nothing.
TEST_F(SingleInstance, AForeignListenerDoesNotStopTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "listening as another account needs root";
  std::string dir, problem;
  ASSERT_EQ(DRX_GetSingleInstanceDir(base_.c_str(), &dir, &problem), 1) << problem;
  const std::string path = dir + "/corvanc.socket";
  QLockFile lock(QString::fromStdString(dir + "/corvanc.lock"));
  lock.setStaleLockTime(0);
  ASSERT_TRUE(lock.tryLock(0)) << "the lock stands for a running first start";

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bound as root in the private directory, listening as nobody: SO_PEERCRED tells the
    // listener's account at listen().
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    if (listen(fd, 4) != 0) _exit(4);
    char byte = 'x';
    if (write(ready[1], &byte, 1) != 1) _exit(5);
    char request[16];
    const ssize_t got = read(accept(fd, nullptr, nullptr), request, sizeof request);
    _exit(got > 0 ? 6 : 0);  // 6: the start sent something
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the foreign listener did not start";
  close(ready[0]);

  DRX_ReportCapture reports;
  DRX_SingleInstance::Result result = DRX_SingleInstance::kFirst;
  {
    DRX_SingleInstance guard;
    result = guard.Start("corvanc", base_.c_str());
  }
  EXPECT_EQ(result, DRX_SingleInstance::kUnguarded);
  if (result != DRX_SingleInstance::kUnguarded) kill(child, SIGKILL);  // it may still wait for a peer
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_WARNING, "(uid 65534)"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign listener received a request";
}

}  // namespace singleinstance_test
