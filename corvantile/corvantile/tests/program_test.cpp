// The built program on its own data root: banner, usage text and exit codes, the word that
// wins, refused command lines, words not in this build yet, and the loading of the product
// and user configuration (missing, invalid, corrupted).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.IsValid());
    usage_ = ReadFile(std::string(CORVANTILE_TESTS_DIR) + "/usage.golden");
    ASSERT_FALSE(usage_.empty());
  }

  // The install step: the default product configuration in the data root.
  void Install() {
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
  }

  // Runs the program with the arguments; standard output and error are kept apart.
  Result Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {CORVANTILE_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = dir_ + "/out.txt";
    const std::string errPath = dir_ + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Result result;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
  }

  // The banner line every invocation starts with.
  static std::string Banner() { return std::string("\nCorvantile Version ") + KRL_PRODUCT_VERSION + " ("; }
  static bool StartsWithBanner(const std::string& out) { return out.rfind(Banner(), 0) == 0; }
  // Standard output without the banner's three lines.
  static std::string AfterBanner(const std::string& out) {
    size_t pos = 0;
    for (int i = 0; i < 3 && pos != std::string::npos; ++i) pos = out.find('\n', pos) + 1;
    return pos == std::string::npos ? std::string() : out.substr(pos);
  }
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
    {"NoWordOfTheTable", {"-source", "a", "-nonsense"}, 1, "", true},
    {"HelpBeforeOtherWords", {"-execute", "X", "-help"}, 0, "", true},
    {"VersionBeforeHelp", {"-help", "-v"}, 0, "", false},
    {"StrayArgument", {"-v", "stray", "x"}, 1, "Unexpected command line argument - x\n", true},
    {"RepeatedWord", {"-sync", "-sync"}, 1, "The option -sync is given more than once.\n", true},
    {"WordNotInThisBuild",
     {"-server_status"},
     1,
     "The command -server_status is not available in this build yet.\n",
     false},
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
    if (name.rfind("corvan_user.tdx.corrupt-", 0) == 0) keptAside = ReadFile(entry.path()) == "not a record file";
  }
  EXPECT_TRUE(keptAside);

  // The defaults written are a usable configuration: the next start is silent.
  r = Run({"-v"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
