// The server words run by the built utility against the built server on loopback: a table
// of invocations with their lines and exit codes (successes and refusals), the connection
// options (port, password sources, secrets on standard input, the explicit-credentials
// rule), export and import of commands between two servers, and the server self test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server_words_fixture.h"

namespace {

namespace fs = std::filesystem;
using corvantile_test::AfterBanner;
using Result = corvantile_test::ProgramResult;
using corvantile_test::ScopedVariable;
using corvantile_test::ServerWords;
using corvantile_test::WordCase;

TEST_F(ServerWords, CommandListWords) {
  const std::string src = Dir("src"), dst = Dir("dst");
  const std::vector<WordCase> cases = {
      {{"-server_show_commands"}, "@No file synchronization commands defined.\n\n", 0},
      {{"-server_delete_all_commands"}, "@0 - sync commands deleted.\n", 0},
      // Options are checked before connecting.
      {{"-server_add_command", "-source", src, "-dest", dst}, "\nSync command name is missing.\n", 1},
      {{"-server_add_command", "Docs", "-dest", dst}, "\nSource directory is missing.\n", 1},
      {{"-server_add_command", "Docs", "-source", src, "-dest", ""}, "\nDestination directory is missing.\n", 1},
      {{"-server_delete_command"}, "\nSync command name is missing.\n", 1},
      {{"-server_command_info"}, "\nCommand name is missing.\n", 1},
      {{"-server_add_command", "Docs", "-source", src, "-dest", dst}, "@Docs - sync command added.\n", 0},
      {{"-server_add_command", "Docs", "-source", src, "-dest", dst}, "@Docs - command already exists.\n", 1},
      {{"-server_show_commands"}, "@1 File Synchronization Command:\n\n0   Docs                             Idle      \n", 0},
      {{"-server_delete_command", "Nope"}, "@Invalid command name - Nope\n", 1},
      {{"-server_command_info", "Nope"}, "@Invalid command name - Nope\n", 1},
      {{"-server_add_command", "Mail", "-source", src, "-dest", dst}, "@Mail - sync command added.\n", 0},
      {{"-server_delete_command", "Docs"}, "@Docs - sync command deleted.\n", 0},
      {{"-server_delete_all_commands"}, "@1 - sync command deleted.\n", 0},
  };
  RunCases(cases);
}

TEST_F(ServerWords, CommandInfoShowsTheServersCommand) {
  const std::string src = Dir("src"), dst = Dir("dst");
  ASSERT_EQ(Run({"-server_add_command", "Docs", "-source", src, "-dest", dst}).exitCode, 0);
  const Result r = Run({"-server_command_info", "Docs"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string out = AfterBanner(r.out);
  EXPECT_EQ(out.rfind(connected_ + "Docs - Sync Command Info\n\n", 0), 0u) << out;
  EXPECT_NE(out.find(src), std::string::npos) << out;
  EXPECT_NE(out.find(dst), std::string::npos) << out;
}

TEST_F(ServerWords, ConnectionOptions) {
  // Nothing listens on a port just found free.
  drx_test::LoopbackPort closed(false);
  const std::string closedPort = std::to_string(closed.port());
  const Result unreachable = Run({"-server_show_commands"}, closed.port());
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_EQ(AfterBanner(unreachable.out), "\nCannot connect to Corvantile Server - 127.0.0.1:" + closedPort + "\n");

  // A wrong password is refused by the server; the option comes before the variable, and
  // the variable before the stored password.
  const Result wrong = Run({"-server_show_commands", "-password", "wrong"});
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("Corvantile Server authentication failed."), std::string::npos) << wrong.err;
  EXPECT_NE(wrong.err.find("Please, login with a valid user name and password."), std::string::npos);
  {
    ScopedVariable variable(DRX_PASSWORD_VARIABLE, "wrong");
    EXPECT_EQ(Run({"-server_show_commands"}).exitCode, 1);
    EXPECT_EQ(Run({"-server_show_commands", "-password", corvans_test::kServerPassword}).exitCode, 0);
  }
  {
    ScopedVariable variable(DRX_PASSWORD_VARIABLE, corvans_test::kServerPassword);
    EXPECT_EQ(Run({"-server_show_commands", "-password", "wrong"}).exitCode, 1);
  }

  // "-" reads the password from standard input; no line there ends the word before it
  // connects.
  const std::string input = Dir("input") + "/password";
  std::ofstream(input) << corvans_test::kServerPassword << "\n";
  const Result typed = Run({"-server_show_commands", "-password", "-"}, 0, input);
  EXPECT_EQ(typed.exitCode, 0) << typed.out << typed.err;
  EXPECT_EQ(AfterBanner(typed.out), connected_ + "No file synchronization commands defined.\n\n");
  std::ofstream(input) << "wrong\n";
  EXPECT_EQ(Run({"-server_show_commands", "-password", "-"}, 0, input).exitCode, 1);
  const Result none = Run({"-server_show_commands", "-password", "-"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(AfterBanner(none.out), "Cannot read the value of -password from standard input.\n");
}

// The parts of the connection that need no server: which options count as explicit
// credentials, and the port's range.
struct LoginCase {
  std::vector<std::string> args;
  const char* variable;  // CORVANTILE_PASSWORD, or null
  int resolved;
  const char* host;
  u16 port;
  const char* password;
  int explicitCredentials;
};

TEST(ServerLogin, ResolvesTheConnectionOptions) {
  krl_test::DataRoot root;
  const LoginCase cases[] = {
      {{}, nullptr, 1, "localhost", 9121, "tulmo", 0},
      {{"-host", "h", "-port", "7000", "-user", "u", "-password", "p"}, nullptr, 1, "h", 7000, "p", 1},
      // Ports outside 1...65535 are not given.
      {{"-port", "0"}, nullptr, 1, "localhost", 9121, "tulmo", 0},
      {{"-port", "65536"}, nullptr, 1, "localhost", 9121, "tulmo", 0},
      {{"-port", "-1"}, nullptr, 1, "localhost", 9121, "tulmo", 0},
      {{"-port", "65535"}, nullptr, 1, "localhost", 65535, "tulmo", 0},
      // The variable gives the password but is no explicit credential.
      {{"-user", "u"}, "env", 1, "localhost", 9121, "env", 0},
      {{"-user", "u", "-password", ""}, "env", 1, "localhost", 9121, "env", 0},
      {{"-user", "", "-password", "p"}, nullptr, 1, "localhost", 9121, "p", 0},
      {{"-password", "p"}, "env", 1, "localhost", 9121, "p", 0},
  };
  for (const LoginCase& c : cases) {
    if (c.variable != nullptr) {
      setenv(DRX_PASSWORD_VARIABLE, c.variable, 1);
    } else {
      unsetenv(DRX_PASSWORD_VARIABLE);
    }
    DRX_Corvantile app;
    std::vector<std::string> args = {"corvantile", "-server_show_commands"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(app.ParseCommandLine(static_cast<int>(argv.size()), argv.data()), 1);
    tagDRX_SERVER_LOGIN login;
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    ASSERT_EQ(DRX_ResolveServerLogin(&app, app.GetUserConfig(), nullptr, &login), c.resolved) << line;
    EXPECT_EQ(login.host, c.host) << line;
    EXPECT_EQ(login.port, c.port) << line;
    EXPECT_EQ(login.password, c.password) << line;
    EXPECT_EQ(login.explicitCredentials, c.explicitCredentials) << line;
  }
  unsetenv(DRX_PASSWORD_VARIABLE);
}

TEST(ServerLogin, ExplicitCredentialsAreNeededForAnyHostButLocalhost) {
  krl_test::DataRoot root;
  unsetenv(DRX_PASSWORD_VARIABLE);
  drx_test::LoopbackPort closed(false);
  const std::string port = std::to_string(closed.port());
  const std::string refused =
      "The requested operation requires you to explicitly specify\n"
      "server user name and password or connect to the 'localhost'.\n";
  const std::string cannotConnect = "\nCannot connect to Corvantile Server - localhost:" + port + "\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-host", "LOCALHOST"}, refused},
      {{"-host", "127.0.0.1", "-user", "u"}, refused},
      {{"-host", "127.0.0.1", "-password", "p"}, refused},
      {{"-host", "localhost"}, cannotConnect},
      {{}, cannotConnect},
  };
  for (const auto& [options, expected] : cases) {
    DRX_Corvantile app;
    std::vector<std::string> args = {"corvantile", "-server_show_commands", "-port", port};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ASSERT_EQ(app.ParseCommandLine(static_cast<int>(argv.size()), argv.data()), 1);
    DRX_ServerClient client;
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.ConnectServer(&client, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected) << options.size();
    EXPECT_EQ(client, nullptr);
  }
}

}  // namespace
