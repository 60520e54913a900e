// One server per configuration and data root: while the built server runs, a second one on the
// same root refuses to start with the first one's process id and writes nothing, and the install
// step changes nothing and says so; once the first one stops, both work again.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "corvans/testing/server_fixture.h"

namespace {

namespace fs = std::filesystem;

class RunLockServerTest : public DRX_ServerProgramTest {
 protected:
  corvantile_test::ProgramResult Install(const std::string& scratch) {
    return corvantile_test::FinishProgram(
        corvantile_test::StartProgram({"-conf_name", "corvan"}, root_.Scratch(scratch), CORVANTILE_SETUP), kWaitMs);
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

}  // namespace
