// The built program on its own data root: banner, usage text and exit codes, the word that
// wins, refused command lines, words not in this build yet, and the loading of the product
// and user configuration (missing, invalid, corrupted).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"
#include "corvantile/testing/program_runner.h"

namespace {

namespace fs = std::filesystem;

using corvantile_test::AfterBanner;
using Result = corvantile_test::ProgramResult;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.IsValid());
    usage_ = drx_test::ReadAll(std::string(CORVANTILE_TESTS_DIR) + "/usage.golden");
    ASSERT_FALSE(usage_.empty());
  }

  // The install step: the default product configuration in the data root.
  void Install() {
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
  }

  Result Run(const std::vector<std::string>& args) { return corvantile_test::RunProgram(args, dir_); }

  // The banner line every invocation starts with.
  static std::string Banner() { return std::string("\nCorvantile Version ") + KRL_PRODUCT_VERSION + " ("; }
  static bool StartsWithBanner(const std::string& out) { return out.rfind(Banner(), 0) == 0; }
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
    return n;
  }

  krl_test::DataRoot data_{"corvantile"};
  const std::string dir_ = data_.Dir();
  const std::string root_ = data_.Root();
  std::string usage_;
};

// What a command line prints after the banner and how it ends, on an installed data root.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  const char* message;  // printed before the usage text, or alone when usage is false
  bool usage;           // the usage text follows the message
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class ProgramCommandLine : public Program, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(ProgramCommandLine, OutputAndExitCode) {
  const CommandLineCase& c = GetParam();
  Install();
  const Result r = Run(c.args);
  EXPECT_EQ(r.exitCode, c.exitCode);
  EXPECT_TRUE(StartsWithBanner(r.out)) << r.out;
  EXPECT_EQ(AfterBanner(r.out), std::string(c.message) + (c.usage ? usage_ : std::string()));
  EXPECT_EQ(r.err, "");
}

const CommandLineCase kCommandLineCases[] = {
    {"Version", {"-v"}, 0, "", false},
    {"Help", {"-help"}, 0, "", true},
    {"NoOptions", {}, 1, "", true},
    {"NoWordOfTheTable", {"-source", "a", "-dest", "b"}, 1, "", true},
    {"HelpBeforeOtherWords", {"-execute", "X", "-help"}, 0, "", true},
    {"VersionBeforeHelp", {"-help", "-v"}, 0, "", false},
    {"StrayArgument", {"-v", "stray", "x"}, 1, "Unexpected command line argument - x\n", true},
    {"RepeatedWord", {"-sync", "-sync"}, 1, "The option -sync is given more than once.\n", true},
    {"ExecutePrecedesSync",
     {"-sync", "-source", "a", "-dest", "b", "-execute", "nope"},
     1,
     "Invalid sync command name - nope\n",
     false},
    // A value equal to a word does not select that word.
    {"ValueIsNotAWord", {"-execute", "help"}, 1, "Invalid sync command name - help\n", false},
};

INSTANTIATE_TEST_SUITE_P(Table, ProgramCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST_F(Program, UnknownWordIsRefusedBeforeTheConfigurationIsLoaded) {
  // No product configuration: the word is refused first, so nothing is even loaded.
  const Result r = Run({"-sync", "-source", "a", "-dest", "b", "-Mode", "SAD"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.out), "Unknown option - -Mode\n" + usage_);
  EXPECT_EQ(r.err, "");
}

TEST_F(Program, SecondSelfTestShowsWhyASettingIsRefused) {
  Install();
  const Result r = Run({"-test2", "-source", dir_ + "/src", "-dest", dir_ + "/dst", "-vmode", "9"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.out), "Invalid -vmode value - 9 (the copy verify mode must be 0 to 7)\n\nSync Test Failed.\n\n");
  EXPECT_NE(r.err.find("invalid copy verify mode - 9"), std::string::npos) << r.err;
}

TEST_F(Program, MissingProductConfigurationFailsBeforeTheWord) {
  // No install step: even -help stops after the report and prints no usage text.
  const Result r = Run({"-help"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(AfterBanner(r.out), "");
  EXPECT_EQ(Count(r.err, "Unable to load product configuration."), 1) << r.err;
  EXPECT_NE(r.err.find("ERR"), std::string::npos);

  // A configuration name that is not installed, or cannot be a file name.
  Install();
  EXPECT_EQ(Run({"-conf_name", "other", "-v"}).exitCode, 1);
  const Result bad = Run({"-conf_name", "../corvan", "-v"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("Unable to load product configuration."), std::string::npos) << bad.err;
  EXPECT_EQ(Run({"-conf_name", "corvan", "-v"}).exitCode, 0);
}

TEST_F(Program, ProductTypeMustBeAServerOrWorkstation) {
  Install();
  KRL_Config config;
  u32 error = 0;
  ASSERT_EQ(config.Init("corvan", &error), 1);
  ASSERT_EQ(config.LoadConfig(&error), 1);
  config.SetProductType(KRL_PRODUCT_DESKTOP);
  ASSERT_EQ(config.SaveConfig(&error), 1);
  const Result desktop = Run({"-v"});
  EXPECT_EQ(desktop.exitCode, 1);
  EXPECT_NE(desktop.err.find("Product configuration file is invalid."), std::string::npos) << desktop.err;

  config.SetProductType(KRL_PRODUCT_WORKSTATION);
  ASSERT_EQ(config.SaveConfig(&error), 1);
  EXPECT_EQ(Run({"-v"}).exitCode, 0);
}

TEST_F(Program, UserConfigurationFirstStartAndCorruption) {
  Install();
  const std::string userFile = root_ + "/corvan_user.tdx";
  // First start: the defaults are written without a warning.
  Result r = Run({"-v"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(fs::exists(userFile));

  // A damaged file (and backup) is kept aside, reported once and replaced by the defaults;
  // the word still runs.
  std::ofstream(userFile, std::ios::binary | std::ios::trunc) << "not a record file";
  std::error_code ec;
  fs::remove(userFile + ".bak", ec);
  r = Run({"-v"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Count(r.err, "User configuration file is corrupted."), 1) << r.err;
  EXPECT_EQ(r.err.find("Unable to reset"), std::string::npos) << r.err;
  bool keptAside = false;
  for (const auto& entry : fs::directory_iterator(root_)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("corvan_user.tdx.corrupt-", 0) == 0) {
      keptAside = drx_test::ReadAll(entry.path()) == "not a record file";
    }
  }
  EXPECT_TRUE(keptAside);

  // The defaults written are a usable configuration: the next start is silent.
  r = Run({"-v"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
