// The built programs as an administrator or a script runs them: tables of invocations with
// their exit codes and first lines. Local runs tell failure in their exit code (real trees);
// the server words read numbers whole and the server refuses relative pair directories (a
// real server on loopback); corvans and corvantile-setup refuse what their option tables do
// not hold; and failures say their cause (a refused connection, a host that does not resolve,
// a peer that is no Corvantile server, one that hangs up before a byte, a changed
// certificate, a missing product configuration, a start or a new command the server refuses),
// and a damaged product configuration is named as damaged, with where it was moved, by every
// program.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "libkrl/krl_paths.h"
#include "libkrl/testing/data_root.h"
#include "server_words_fixture.h"
#include "user_configurations.h"

namespace {

namespace fs = std::filesystem;
using corvantile_test::AfterBanner;
using corvantile_test::Result;

// Which output a case looks at.
enum class Stream {
  kOut,  // standard output, after the banner and the connected line of a server word
  kErr,  // standard error
  kRun,  // standard output of a run: the lines are found in their order among the others
};

// One invocation: its arguments, its exit code and the lines its output begins with (each
// expected line is a prefix of the line printed; empty lines are passed over), or for kRun
// the lines it shows in that order.
struct Invocation {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  Stream where;
  std::vector<std::string> lines;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The lines of the stream a case looks at.
std::vector<std::string> Shown(const Result& r, Stream where, bool banner) {
  if (where == Stream::kErr) return Lines(r.err);
  std::vector<std::string> lines = Lines(banner ? AfterBanner(r.out) : r.out);
  if (!lines.empty() && lines[0].rfind("Connected To: ", 0) == 0) lines.erase(lines.begin());
  return lines;
}

void Check(const Invocation& c, const Result& r, bool banner) {
  SCOPED_TRACE(c.name);
  EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
  const std::vector<std::string> shown = Shown(r, c.where, banner);
  if (c.where == Stream::kRun) {
    size_t at = 0;
    for (const std::string& line : c.lines) {
      while (at < shown.size() && shown[at] != line) ++at;
      EXPECT_LT(at, shown.size()) << "no line \"" << line << "\" in order\n" << r.out << r.err;
    }
    return;
  }
  ASSERT_GE(shown.size(), c.lines.size()) << r.out << r.err;
  for (size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_EQ(shown[i].substr(0, c.lines[i].size()), c.lines[i]) << r.out << r.err;
  }
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// ---- local runs: a run that did not succeed exits with 1 ----

class LocalInvocations : public ::testing::Test {
 protected:
  void SetUp() override {
    int created = 0;
    u32 error = 0;
    ASSERT_EQ(KRL_InstallProductConfig("corvan", &created, &error), 1) << error;
    WriteFile(src_ / "a.txt", "alpha");
    WriteFile(src_ / "sub" / "b.txt", "bravo");
  }

  krl_test::DataRoot data_{"invocations"};
  const fs::path dir_ = data_.Dir();
  const fs::path src_ = dir_ / "src";
};

TEST_F(LocalInvocations, LocalRunsTellFailureInTheirExitCode) {
  const std::string src = src_.string();
  // Nothing can be made in /proc: every file of the run fails, the run itself ends.
  const std::string unwritable = "/proc/corvantile_test";
  const fs::path isFile = dir_ / "file";
  WriteFile(isFile, "not a directory");
  const std::string absent = (dir_ / "absent").string();
  const std::string batch = (dir_ / "batch").string();
  {
    // A stored command and an XML command file whose runs end with errors.
    std::unique_ptr<corvantile_test::Configurations> c = corvantile_test::LoadConfigurations();
    DRX_SyncCommand command(c->user.get());
    ASSERT_EQ(command.SetName("Backup"), 1);
    ASSERT_EQ(command.AddSyncPair(src.c_str(), unwritable.c_str(), 0, nullptr), 1);
    u32 id = 0;
    ASSERT_EQ(c->user->GetCommandList()->AddCommand(&command, &id), 1);
    u32 error = 0;
    ASSERT_EQ(c->user->SaveConfig(&error), 1) << error;
    fs::create_directories(batch);
    ASSERT_EQ(command.ExportXml(&c->config, (batch + "/backup.xml").c_str()), 1);
  }
  WriteFile(fs::path(batch) / "broken.xml", "<sync name='x'><unclosed>");
  const std::string ok = "Status                         - Operation Successfully Completed";
  const std::string errors = "Status                         - Operation Completed With Errors";
  const std::string failed = "Operation Failed";
  const Invocation cases[] = {
      {"SyncCompleted", {"-sync", "-source", src, "-dest", (dir_ / "dst").string()}, 0, Stream::kRun, {ok}},
      {"SyncWithErrors", {"-sync", "-source", src, "-dest", unwritable}, 1, Stream::kRun, {errors}},
      {"SyncFailed", {"-sync", "-source", src, "-dest", isFile.string()}, 1, Stream::kRun, {failed}},
      {"ExecuteWithErrors", {"-execute", "Backup"}, 1, Stream::kRun, {errors}},
      // The run with errors fails the batch; the invalid file after it is passed over.
      {"BatchWithErrors", {"-batch_execute", batch}, 1, Stream::kRun,
       {"Executing Command: " + batch + "/backup.xml", errors, "Invalid XML command file - " + batch + "/broken.xml"}},
      {"SyncPreviewWithErrors", {"-sync", "-preview", "-source", src, "-dest", unwritable}, 0, Stream::kRun, {ok}},
      // A preview only looks: 0 unless the scan itself failed.
      {"PreviewOfAnUnwritableDestination", {"-preview", "-source", src, "-dest", unwritable}, 0, Stream::kRun, {ok}},
      {"PreviewScanFailed", {"-preview", "-source", src, "-dest", isFile.string()}, 1, Stream::kRun, {failed}},
      // A report that cannot be saved leaves a clean run's exit code.
      {"CleanRunWithoutItsReport",
       {"-sync", "-source", src, "-dest", (dir_ / "dst2").string(), "-save_process_log", "-dir", absent},
       0,
       Stream::kRun,
       {ok}},
  };
  for (const Invocation& c : cases) {
    Check(c, corvantile_test::RunProgram(c.args, dir_.string()), true);
  }
  EXPECT_FALSE(fs::exists("/proc/corvantile_test"));
}

// ---- the server words and the server ----

class Invocations : public corvantile_test::ServerWords {
 protected:
  void SetUp() override {
    ServerWords::SetUp();
    client_ = corvans_test::LoginClient(port_);
    ASSERT_NE(client_, nullptr);
  }
  // Runs the cases on this test's server (a case that names its own -host or -port keeps it).
  void RunTable(const std::vector<Invocation>& cases) {
    for (const Invocation& c : cases) {
      std::vector<std::string> args = c.args;
      const bool ownHost = std::find(args.begin(), args.end(), "-host") != args.end();
      const bool ownPort = std::find(args.begin(), args.end(), "-port") != args.end();
      if (!ownHost) args.insert(args.end(), {"-host", "127.0.0.1"});
      if (!ownPort) args.insert(args.end(), {"-port", std::to_string(port_)});
      Check(c, corvantile_test::FinishProgram(corvantile_test::StartProgram(args, Dir("utility")), kWaitMs), true);
    }
  }
  // 1 when the server has a command of that name.
  bool HasCommand(const char* name) {
    u32 exists = 0;
    return client_->IsCommandExists(name, &exists) && exists == 1;
  }

  std::unique_ptr<DRX_CorvantileInterface> client_;
};

TEST_F(Invocations, ServerWordsReadNumbersWholeAndTheServerRefusesRelativeDirectories) {
  const std::string src = Dir("src"), dst = Dir("dst");
  ASSERT_EQ(Run({"-server_add_command", "Docs", "-source", src, "-dest", dst}).exitCode, 0);
  const std::string scheduleUsage = "Please, specify a scheduled sync time: -time <HH:MM:SS>.";
  RunTable({
      // Refused before anything is connected.
      {"TimeWithUnit", {"-server_enable_command_timer", "Docs", "-time", "2h"}, 1, Stream::kOut,
       {"Invalid time value - 2h"}},
      {"TimeNegative", {"-server_enable_command_timer", "Docs", "-time", "-3"}, 1, Stream::kOut,
       {"Invalid time value - -3"}},
      {"TimeTooLarge", {"-server_enable_command_timer", "Docs", "-time", "4294967296"}, 1, Stream::kOut,
       {"Invalid time value - 4294967296"}},
      {"TimeKeepValue", {"-server_enable_command_timer", "Docs", "-time", "4294967295"}, 1, Stream::kOut,
       {"Invalid time value - 4294967295"}},
      {"ChangesWithText", {"-server_enable_command_monitor", "Docs", "-changes", "5x"}, 1, Stream::kOut,
       {"Invalid monitor change count - 5x"}},
      {"ChangesHex", {"-server_enable_command_monitor", "Docs", "-changes", "0x10"}, 1, Stream::kOut,
       {"Invalid monitor change count - 0x10"}},
      {"ScheduleFieldWithText", {"-server_enable_command_schedule", "Docs", "-time", "7:5:0x"}, 1, Stream::kOut,
       {scheduleUsage}},
      {"ScheduleFourFields", {"-server_enable_command_schedule", "Docs", "-time", "1:2:3:4"}, 1, Stream::kOut,
       {scheduleUsage}},
      {"ScheduleEmptyField", {"-server_enable_command_schedule", "Docs", "-time", "1::3"}, 1, Stream::kOut,
       {scheduleUsage}},
      {"TestRuns", {"-server_test", "-source", src, "-dest", dst, "-i", "2x"}, 1, Stream::kOut,
       {"Invalid -i value - 2x"}},
      // Read once the command is fetched; nothing is sent.
      {"PairIndexWithText", {"-server_set_command_option", "Docs", "-sync_mode", "SYNC-TWO-WAY", "-dir", "1x"}, 1,
       Stream::kOut, {"Invalid sync directories pair index - 1x"}},
      {"StreamsNegative", {"-server_set_command_option", "Docs", "-streams", "-3"}, 1, Stream::kOut,
       {"Invalid number of sync streams - -3"}},
      {"StreamsWithText", {"-server_set_command_option", "Docs", "-streams", "4x"}, 1, Stream::kOut,
       {"Invalid number of sync streams - 4x"}},
      // Whole numbers go through.
      {"TimeWhole", {"-server_enable_command_timer", "Docs", "-time", "2"}, 0, Stream::kOut,
       {"Docs - periodic sync enabled."}},
      {"StreamsAboveTheLimit", {"-server_set_command_option", "Docs", "-streams", "100"}, 0, Stream::kOut,
       {"Docs - sync command updated."}},
      // The server takes absolute pair directories only, and says why it refused one.
      {"RelativeSource", {"-server_add_command", "Rel", "-source", "srvdata/docs", "-dest", dst}, 1, Stream::kOut,
       {"Cannot update sync command",
        "Server: Rel - the directory of a sync pair must be an absolute path - srvdata/docs"}},
      {"RelativeDestination", {"-server_add_command", "Rel", "-source", src, "-dest", "backup"}, 1, Stream::kOut,
       {"Cannot update sync command", "Server: Rel - the directory of a sync pair must be an absolute path - backup"}},
  });
  // The refusals changed nothing: the timer holds the whole number, the command added for
  // the refused pair is gone again.
  DRX_SyncCommand docs(nullptr);
  u32 id = 0, status = 0;
  ASSERT_TRUE(client_->GetCommandInfoByName("Docs", &id, &status));
  ASSERT_TRUE(client_->GetCommand(id, &docs));
  EXPECT_EQ(docs.GetTimeValue(), 2u);
  EXPECT_EQ(docs.GetStreamCount(), 32u);
  EXPECT_FALSE(HasCommand("Rel"));
}

TEST_F(Invocations, FailuresSayTheirCause) {
  drx_test::LoopbackPort closed(false);
  drx_test::ClosingListener other("HTTP/1.0 400 Bad Request\r\n\r\n");  // no Corvantile server
  ASSERT_NE(other.port(), 0);
  drx_test::ClosingListener full;  // a server with no free connection
  ASSERT_NE(full.port(), 0);
  // A command whose source is not there: the server refuses to start it.
  const std::string missing = Dir("gone") + "/source";
  ASSERT_NE(corvans_test::AddPairCommand(client_.get(), "Gone", missing, Dir("gone_dst"), nullptr), DRX_INVALID_ID);
  const std::string at = "Cannot connect to Corvantile Server - ";
  RunTable({
      {"Refused", {"-server_show_commands", "-port", std::to_string(closed.port())}, 1, Stream::kOut,
       {at + "127.0.0.1:" + std::to_string(closed.port()) + " (connection refused)"}},
      {"HostNotFound", {"-server_show_commands", "-host", "no-such-host.invalid"}, 1, Stream::kOut,
       {at + "no-such-host.invalid:" + std::to_string(port_) + " (host not found)"}},
      {"NotAServer", {"-server_show_commands", "-port", std::to_string(other.port())}, 1, Stream::kOut,
       {at + "127.0.0.1:" + std::to_string(other.port()) + " (not a Corvantile server)"}},
      {"NoFreeConnection", {"-server_show_commands", "-port", std::to_string(full.port())}, 1, Stream::kOut,
       {at + "127.0.0.1:" + std::to_string(full.port()) +
        " (the server closed the connection before answering: it may have no free connection; try again later)"}},
      {"ProductConfigurationMissing", {"-server_show_commands", "-conf_name", "other"}, 1, Stream::kErr,
       {"ERR Unable to load product configuration.",
        "ERR To install it, run: corvantile-setup -conf_name other (" + root_.Root() + "/other.tdx: "}},
      {"StartRefused", {"-server_start_command", "Gone"}, 1, Stream::kOut,
       {"Unable to start command - Gone", "Server: Source directory does not exist - " + missing}},
      {"ExecuteRefused", {"-server_execute_command", "Gone"}, 1, Stream::kOut,
       {"Unable to start command - Gone", "Server: Source directory does not exist - " + missing}},
      {"AddRefused", {"-server_add_command", "a/b", "-source", Dir("src"), "-dest", Dir("dst")}, 1, Stream::kOut,
       {"Cannot add sync command", "Server: Invalid command name - a/b"}},
  });

  // The server's certificate is not the one pinned for it: the connect says so, and the
  // report on standard error names the pin file.
  const std::string pins = root_.Root() + "/server-pins";
  const std::string entry = "127.0.0.1:" + std::to_string(port_);
  std::ofstream(pins, std::ios::trunc) << entry << " "
                                       << "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n";
  RunTable({{"CertificateChanged", {"-server_show_commands"}, 1, Stream::kOut,
             {at + entry + " (the server's certificate has changed)"}}});
  const Result r = Run({"-server_show_commands"});
  EXPECT_NE(r.err.find("the certificate of " + entry + " has changed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(pins), std::string::npos) << r.err;
}

// ---- the command lines of corvans and corvantile-setup ----

struct ProgramCase {
  const char* program;
  Invocation invocation;
};

TEST(ProgramOptions, UnknownOptionsAndBadPortsAreRefusedAndHelpPrintsTheOptions) {
  krl_test::DataRoot root("options");
  const std::string serverUsage = "Usage: corvans [-console] [-conf_name NAME] [-control_port PORT]";
  const std::string setupUsage = "Usage: corvantile-setup [-conf_name NAME] [-web_dir DIR]";
  const ProgramCase cases[] = {
      // Nothing starts for these: a started console server would not end by itself.
      {CORVANS_PROGRAM, {"ServerHelpInConsoleMode", {"-console", "-help"}, 0, Stream::kOut, {serverUsage, "  -console", "  -conf_name NAME"}}},
      {CORVANS_PROGRAM, {"ServerHelp", {"-help"}, 0, Stream::kOut, {serverUsage}}},
      {CORVANS_PROGRAM,
       {"ServerUnknownOption", {"-console", "-bogus"}, 1, Stream::kErr, {"corvans: Unknown option - -bogus", serverUsage}}},
      {CORVANS_PROGRAM,
       {"ServerHelpAfterAnUnknownOption", {"-console", "-bogus", "-help"}, 1, Stream::kErr,
        {"corvans: Unknown option - -bogus"}}},
      {CORVANS_PROGRAM,
       {"ServerPortTooLarge", {"-console", "-control_port", "99999"}, 1, Stream::kErr,
        {"corvans: Invalid port number for -control_port - 99999 (1 to 65535)", serverUsage}}},
      {CORVANS_PROGRAM,
       {"ServerPortZero", {"-console", "-control_port", "0"}, 1, Stream::kErr,
        {"corvans: Invalid port number for -control_port - 0 (1 to 65535)"}}},
      {CORVANS_PROGRAM,
       {"ServerPortMissing", {"-console", "-control_port"}, 1, Stream::kErr,
        {"corvans: Invalid port number for -control_port -  (1 to 65535)"}}},
      {CORVANS_PROGRAM,
       {"ServerWebPortWithText", {"-console", "-web_access_port", "80x"}, 1, Stream::kErr,
        {"corvans: Invalid port number for -web_access_port - 80x (1 to 65535)"}}},
      {CORVANS_PROGRAM,
       {"ServerPortTwice", {"-console", "-control_port", "9121", "-control_port", "9122"}, 1, Stream::kErr,
        {"corvans: Invalid port number for -control_port - 9121 9122 (1 to 65535)"}}},
      {CORVANS_PROGRAM,
       {"ServerFlagWithValue", {"-console", "9121"}, 1, Stream::kErr, {"corvans: The option -console takes no value."}}},
      {CORVANS_PROGRAM,
       {"ServerWordBeforeOptions", {"stray", "-console"}, 1, Stream::kErr,
        {"corvans: Unexpected command line argument - stray"}}},
      {CORVANTILE_SETUP, {"SetupHelp", {"-help"}, 0, Stream::kOut, {setupUsage}}},
      {CORVANTILE_SETUP,
       {"SetupUnknownOption", {"-x"}, 1, Stream::kErr, {"corvantile-setup: unknown option - -x", setupUsage}}},
      {CORVANTILE_SETUP,
       {"SetupValueMissing", {"-conf_name"}, 1, Stream::kErr, {"corvantile-setup: the option -conf_name needs a value"}}},
      {CORVANTILE_SETUP,
       {"SetupResetWithWebDir", {"-reset_server_password", "-web_dir", "web"}, 1, Stream::kErr,
        {"corvantile-setup: -web_dir and -reset_server_password do not go together"}}},
  };
  for (const ProgramCase& c : cases) {
    const corvantile_test::StartedProgram started =
        corvantile_test::StartProgram(c.invocation.args, root.Dir(), c.program);
    Check(c.invocation, corvantile_test::FinishProgram(started, 30000), false);
  }
  // No refused or helped setup installed anything.
  EXPECT_FALSE(fs::exists(root.Root() + "/corvan.tdx"));
}

// A truncated product configuration (no backup): whichever program loads it first moves it
// aside and says that it is damaged and where it went; later starts that find the file
// missing say that it is missing and name the last copy moved aside, never that it is
// damaged; the install step does not claim to keep it.
TEST(DamagedProductConfiguration, EveryProgramNamesItAndWhereItWasMoved) {
  krl_test::DataRoot root("damaged");
  const std::string file = root.Root() + "/corvan.tdx";
  auto run = [&](const char* program, const std::vector<std::string>& args) {
    return corvantile_test::FinishProgram(corvantile_test::StartProgram(args, root.Scratch("run"), program), 30000);
  };
  auto truncate = [&] {
    ASSERT_TRUE(fs::exists(file));
    fs::resize_file(file, fs::file_size(file) / 2);
  };
  auto movedAside = [&] {
    std::vector<std::string> moved;
    for (const auto& entry : fs::directory_iterator(root.Root())) {
      if (entry.path().filename().string().rfind("corvan.tdx.corrupt-", 0) == 0) moved.push_back(entry.path().string());
    }
    std::sort(moved.begin(), moved.end());
    return moved;
  };
  ASSERT_EQ(run(CORVANTILE_SETUP, {"-conf_name", "corvan"}).exitCode, 0);
  ASSERT_FALSE(fs::exists(file + ".bak"));
  truncate();

  // The install step is the first to load it.
  const Result setup = run(CORVANTILE_SETUP, {"-conf_name", "corvan"});
  std::vector<std::string> moved = movedAside();
  ASSERT_EQ(moved.size(), 1u) << setup.err;
  const std::string damaged = "The product configuration " + file + " is damaged; it was moved aside as ";
  EXPECT_EQ(setup.exitCode, 1);
  EXPECT_EQ(setup.out, "");
  EXPECT_NE(setup.err.find("corvantile-setup: " + damaged + moved[0] + ". Run corvantile-setup again"),
            std::string::npos)
      << setup.err;

  // The server and the utility start after it and find the file missing.
  const std::string missing =
      "The product configuration " + file + " is missing; the last damaged copy was moved aside as ";
  const std::string install = ". To install a new one, run: corvantile-setup -conf_name corvan";
  const Result server = run(CORVANS_PROGRAM, {"-console", "-control_port", "1"});
  EXPECT_EQ(server.exitCode, 1);
  EXPECT_NE(server.out.find(missing + moved[0] + install), std::string::npos) << server.out;
  EXPECT_EQ(server.out.find(" is damaged"), std::string::npos) << server.out;
  const Result utility = run(CORVANTILE_PROGRAM, {"-server_show_commands"});
  EXPECT_EQ(utility.exitCode, 1);
  EXPECT_NE(utility.err.find("ERR " + missing + moved[0] + install), std::string::npos) << utility.err;
  EXPECT_EQ(utility.err.find(" is damaged"), std::string::npos) << utility.err;

  // A new one installed and damaged again: the server's own load moves it and names the
  // newer of the two moved files.
  const Result installed = run(CORVANTILE_SETUP, {"-conf_name", "corvan"});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_EQ(installed.out.rfind("Created product configuration - " + file + "\n", 0), 0u) << installed.out;
  truncate();
  const Result again = run(CORVANS_PROGRAM, {"-console", "-control_port", "1"});
  moved = movedAside();
  ASSERT_EQ(moved.size(), 2u) << again.out;
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.out.find(damaged + moved[1] + install), std::string::npos) << again.out;

  // Installed again, then deleted: a later start finds it missing and names the newer copy.
  ASSERT_EQ(run(CORVANTILE_SETUP, {"-conf_name", "corvan"}).exitCode, 0);
  ASSERT_TRUE(fs::remove(file));
  const Result deleted = run(CORVANTILE_PROGRAM, {"-server_show_commands"});
  EXPECT_EQ(deleted.exitCode, 1);
  EXPECT_NE(deleted.err.find("ERR " + missing + moved[1] + install), std::string::npos) << deleted.err;
  EXPECT_EQ(deleted.err.find(" is damaged"), std::string::npos) << deleted.err;
}

}  // namespace
