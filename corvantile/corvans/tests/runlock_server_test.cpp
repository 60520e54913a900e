// One server per configuration and data root: while the built server runs, a second one on the
// same root refuses to start with the first one's process id and writes nothing, and the install
// step changes nothing and says so; once the first one stops, both work again. A lock that
// cannot be taken for any other reason (a directory in its place, no permission, a read-only
// root, another user's file) stops the server, in a console and under systemd, and the install
// step the same way. A lock file with other names is taken but never written. A lock file
// deleted while the server runs is taken again; one that another process holds in its place
// stops the server that lost it.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "corvans/corvansentry.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_filelock.h"

namespace {

namespace fs = std::filesystem;

class RunLockServerTest : public DRX_ServerProgramTest {
 protected:
  corvantile_test::ProgramResult Install(const std::string& scratch) {
    return corvantile_test::FinishProgram(
        corvantile_test::StartProgram({"-conf_name", "corvan"}, root_.Scratch(scratch), CORVANTILE_SETUP), kWaitMs);
  }

  // How a program is started: as this process's user (root), as an unprivileged user, or
  // in a mount namespace of its own in which the data root is read-only.
  enum class As { kRoot, kNobody, kReadOnlyRoot };
  corvantile_test::StartedProgram Launch(As as, const char* program, const std::vector<std::string>& args,
                                         const std::string& scratch) {
    std::vector<std::string> line;
    const char* launcher = program;
    if (as == As::kNobody) {
      launcher = "/usr/bin/setpriv";
      line = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    } else if (as == As::kReadOnlyRoot) {
      launcher = "/usr/bin/unshare";
      line = {"--mount", "--propagation", "private", "/bin/sh", "-c", "mount --bind -o ro \"$0\" \"$0\" && exec \"$@\"",
              root_.Root(), program};
    }
    line.insert(line.end(), args.begin(), args.end());
    return corvantile_test::StartProgram(line, scratch, launcher);
  }
  // Whether this machine lets the test drop privileges and make a read-only mount.
  bool CanLaunchAll() {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0) return false;
    return corvantile_test::FinishProgram(Launch(As::kReadOnlyRoot, "/bin/true", {}, root_.Scratch("probe")), kWaitMs)
               .exitCode == 0;
  }

  // Every file below the data root with its size and modification time.
  std::map<std::string, std::string> RootFiles() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_.Root())) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) != 0) continue;
      files[entry.path().string()] = std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                                     std::to_string(st.st_mtim.tv_nsec);
    }
    return files;
  }
};

TEST_F(RunLockServerTest, ASecondServerAndTheInstallStepChangeNothingWhileOneRuns) {
  const corvantile_test::ProgramResult installed = Install("setup");
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  StartServer(ConsoleArgs());
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
  const std::string running = "Corvantile Server is already running with the configuration corvan in " +
                              root_.Root() + " (process " + std::to_string(server_.pid) + ").";
  // The plug-in the install step puts back when it is missing: it must stay missing.
  const fs::path plugins = root_.Root() + "/plugins";
  ASSERT_TRUE(fs::is_directory(plugins));
  fs::remove_all(plugins);
  const std::map<std::string, std::string> before = RootFiles();

  drx_test::LoopbackPort free(false);
  ASSERT_NE(free.port(), 0);
  const corvantile_test::ProgramResult second =
      corvantile_test::FinishProgram(Start({"-console", "-control_port", std::to_string(free.port())}, "second"), kWaitMs);
  EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
  EXPECT_NE(second.out.find(running), std::string::npos) << second.out << second.err;
  EXPECT_EQ(second.out.find("Initialization Completed"), std::string::npos) << second.out;

  const corvantile_test::ProgramResult setup = Install("setup2");
  EXPECT_EQ(setup.exitCode, 1) << setup.out << setup.err;
  EXPECT_NE(setup.err.find("corvantile-setup: " + running + " Nothing was changed; stop the server first.\n"),
            std::string::npos)
      << setup.err;
  EXPECT_EQ(setup.out, "");
  EXPECT_EQ(RootFiles(), before);

  // The first server goes on; once it stops, the install step works again.
  ASSERT_EQ(Stop(SIGTERM).exitCode, 0);
  const corvantile_test::ProgramResult after = Install("setup3");
  EXPECT_EQ(after.exitCode, 0) << after.out << after.err;
  EXPECT_TRUE(fs::is_directory(plugins));
}

// Whatever keeps the run lock from being taken, the server refuses to start with the cause
// (exit code 1 in a console, 102 under systemd) and the install step likewise (exit code 1);
// none of them writes anything.
TEST_F(RunLockServerTest, ALockThatCannotBeTakenStopsEveryStartWithItsCause) {
  if (!CanLaunchAll()) GTEST_SKIP() << "needs root, setpriv and a private read-only mount";
  ASSERT_EQ(Install("setup").exitCode, 0);
  const std::string lock = root_.Root() + "/corvan.lock";
  ASSERT_TRUE(fs::is_regular_file(lock));
  const std::string cannot = "Cannot take the run lock of the configuration corvan (" + lock + "): ";
  DRX_FileLock held;  // what another process's server holds
  auto openRoot = [&](fs::perms perms) {
    fs::permissions(root_.Dir(), perms);
    fs::permissions(root_.Root(), perms);
  };
  const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  struct Cause {
    const char* what;
    As as;
    std::function<void()> make;
    std::function<void()> undo;
    std::string text;
  } causes[] = {
      {"held by another process", As::kRoot,
       [&] {
         u32 error = 0;
         ASSERT_TRUE(held.Lock(lock.c_str(), &error)) << error;
         ASSERT_TRUE(held.RecordHolder());
       },
       [&] { held.Unlock(); },
       "Corvantile Server is already running with the configuration corvan in " + root_.Root() + " (process " +
           std::to_string(getpid()) + ")."},
      {"a directory", As::kRoot,
       [&] {
         fs::remove(lock);
         fs::create_directory(lock);
       },
       [&] { fs::remove(lock); }, cannot + "The path is not a regular file."},
      // The root may be entered; the lock file is root's own, 0600.
      {"no permission", As::kNobody,
       [&] {
         std::ofstream(lock).flush();
         fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
         openRoot(open);
       },
       [&] { openRoot(fs::perms::owner_all); }, cannot + "Access is denied."},
      {"a read-only root", As::kReadOnlyRoot, [] {}, [] {}, cannot + "The file system is read-only."},
      // Whatever it holds is never taken for a holder's process id, nor written.
      {"another user's file", As::kRoot,
       [&] {
         fs::remove(lock);
         std::ofstream(lock) << "4242\n";
         ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
       },
       [&] {
         EXPECT_EQ(drx_test::ReadAll(lock), "4242\n");
         fs::remove(lock);
       },
       cannot + DRX_GetErrorText(DRX_ERR_FOREIGN_FILE)},
  };
  for (const Cause& cause : causes) {
    SCOPED_TRACE(cause.what);
    cause.make();
    const std::map<std::string, std::string> before = RootFiles();

    const corvantile_test::ProgramResult console = corvantile_test::FinishProgram(
        Launch(cause.as, ServerProgram(), ConsoleArgs(), root_.Scratch("console")), kWaitMs);
    EXPECT_EQ(console.exitCode, 1) << console.out << console.err;
    EXPECT_NE(console.out.find("ERR "), std::string::npos) << console.out;
    EXPECT_NE(console.out.find(cause.text), std::string::npos) << console.out << console.err;
    EXPECT_EQ(console.out.find("Initialization Completed"), std::string::npos) << console.out;

    // Under systemd the report goes to the journal (standard error) as an error.
    const std::string service = root_.Scratch("service");
    ASSERT_TRUE(std::ofstream(service + "/err.txt").good());
    struct stat err {};
    ASSERT_EQ(stat((service + "/err.txt").c_str(), &err), 0);
    setenv("INVOCATION_ID", "runlock", 1);
    setenv("JOURNAL_STREAM", (std::to_string(err.st_dev) + ":" + std::to_string(err.st_ino)).c_str(), 1);
    const corvantile_test::StartedProgram started =
        Launch(cause.as, ServerProgram(), {"-control_port", std::to_string(port_)}, service);
    unsetenv("INVOCATION_ID");
    unsetenv("JOURNAL_STREAM");
    const corvantile_test::ProgramResult underSystemd = corvantile_test::FinishProgram(started, kWaitMs);
    EXPECT_EQ(underSystemd.exitCode, static_cast<int>(DRX_SERVICE_EXIT_START)) << underSystemd.out << underSystemd.err;
    EXPECT_NE(underSystemd.err.find("<3>" + cause.text), std::string::npos) << underSystemd.err;

    const corvantile_test::ProgramResult setup = corvantile_test::FinishProgram(
        Launch(cause.as, CORVANTILE_SETUP, {"-conf_name", "corvan"}, root_.Scratch("setup")), kWaitMs);
    EXPECT_EQ(setup.exitCode, 1) << setup.out << setup.err;
    EXPECT_NE(setup.err.find("corvantile-setup: " + cause.text + " Nothing was changed"), std::string::npos)
        << setup.err;
    EXPECT_EQ(setup.out, "");

    EXPECT_EQ(RootFiles(), before);
    cause.undo();
  }
  // With the causes gone, the install step takes the lock again.
  EXPECT_EQ(Install("after").exitCode, 0);
}

// The lock file deleted while a server runs ("a stale lock"): the server takes the path again
// within its check, and a second server started after that refuses as before.
TEST_F(RunLockServerTest, ADeletedLockFileIsTakenAgainAndASecondServerStillRefuses) {
  StartServer(ConsoleArgs());
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
  const std::string lock = root_.Root() + "/corvan.lock";
  const std::string pid = std::to_string(server_.pid) + "\n";
  ASSERT_EQ(drx_test::ReadAll(lock), pid);
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_TRUE(WaitUntil([&] { return drx_test::ReadAll(lock) == pid; })) << drx_test::ReadAll(server_.outPath);
  EXPECT_TRUE(WaitForOutput(server_, "The run lock of the configuration corvan was deleted or replaced; it is held again"));

  drx_test::LoopbackPort free(false);
  ASSERT_NE(free.port(), 0);
  const corvantile_test::ProgramResult second =
      corvantile_test::FinishProgram(Start({"-console", "-control_port", std::to_string(free.port())}, "second"), kWaitMs);
  EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
  EXPECT_NE(second.out.find("Corvantile Server is already running with the configuration corvan in " + root_.Root() +
                            " (process " + std::to_string(server_.pid) + ")."),
            std::string::npos)
      << second.out;
  EXPECT_EQ(second.out.find("Initialization Completed"), std::string::npos) << second.out;
  EXPECT_EQ(Stop(SIGTERM).exitCode, 0);
}

// Another process got in first and holds a new file at the lock's path (a second server
// started in the gap; here the test holds it): the first server saves its configuration,
// says so at level 5 and stops, within one check.
TEST_F(RunLockServerTest, AServerThatLostItsLockSavesItsConfigurationAndStops) {
  StartServer(ConsoleArgs());
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
  const std::string lock = root_.Root() + "/corvan.lock";
  const std::string user = root_.Root() + "/corvan_user.tdx";
  ASSERT_TRUE(fs::exists(user));
  fs::remove(user);  // what the server saves on its way out comes back
  // Put in place in one step, so that the server never sees the path free.
  const std::string spare = root_.Root() + "/corvan.lock.new";
  std::ofstream(spare) << "4242\n";
  DRX_FileLock intruder;
  u32 error = 0;
  ASSERT_TRUE(intruder.Lock(spare.c_str(), &error)) << error;
  ASSERT_EQ(rename(spare.c_str(), lock.c_str()), 0);

  const corvantile_test::ProgramResult stopped = corvantile_test::FinishProgram(server_, kWaitMs);
  server_.pid = -1;
  EXPECT_EQ(stopped.exitCode, 1) << stopped.out << stopped.err;
  EXPECT_NE(stopped.out.find("ERR "), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("Corvantile Server is already running with the configuration corvan in " + root_.Root() +
                             " (process 4242). This server lost its run lock (the lock file was deleted or "
                             "replaced) and stops; its configuration is saved."),
            std::string::npos)
      << stopped.out;
  EXPECT_TRUE(fs::exists(user));
  EXPECT_EQ(drx_test::ReadAll(lock), "4242\n");  // never written by the server that lost it
}

// A run lock with other names (a hard-link copy of the data root, or a link an attacker
// made) is taken by the server and the install step, which write nothing into it: the file
// it shares its content with stays as it was, and each says so once.
TEST_F(RunLockServerTest, ALinkedLockIsTakenButNeverWritten) {
  ASSERT_EQ(Install("setup").exitCode, 0);
  const std::string lock = root_.Root() + "/corvan.lock";
  const std::string victim = root_.Dir() + "/victim.txt";
  std::ofstream(victim) << "precious";
  fs::remove(lock);
  ASSERT_EQ(link(victim.c_str(), lock.c_str()), 0);
  const std::string warning = "KRL_LockServerRun: the run lock " + lock +
                              " has other names (hard links); it is held without the process id written into it";
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };

  StartServer(ConsoleArgs());
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.outPath);
  const corvantile_test::ProgramResult refused = Install("refused");
  EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
  // No process id was written: the refusal names none.
  EXPECT_NE(refused.err.find("Corvantile Server is already running with the configuration corvan in " + root_.Root() +
                             ". Nothing was changed"),
            std::string::npos)
      << refused.err;
  const corvantile_test::ProgramResult stopped = Stop(SIGTERM);
  ASSERT_EQ(stopped.exitCode, 0);
  EXPECT_EQ(count(stopped.out + stopped.err, warning), 1) << stopped.out << stopped.err;
  EXPECT_EQ(drx_test::ReadAll(victim), "precious");

  const corvantile_test::ProgramResult setup = Install("setup2");
  EXPECT_EQ(setup.exitCode, 0) << setup.out << setup.err;
  EXPECT_EQ(count(setup.err, warning), 1) << setup.err;
  EXPECT_EQ(drx_test::ReadAll(victim), "precious");
}

}  // namespace
