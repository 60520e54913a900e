// The server program as started by a user or by systemd: the console lines, the port taken
// from -control_port (TCP and the UDP answer), refused starts, a clean stop on SIGTERM with
// the configuration saved, and the service mode's notices, pause and continue.

#include <sys/stat.h>
#include <unistd.h>

#include "corvans/testing/server_fixture.h"
#include "libcore/protocol/corvantileclient.h"

namespace {

// "<tag> YYYY/MM/DD HH:MM:SS " comes before the message.
constexpr size_t kMessageAt = 24;

bool IsReportLine(const std::string& line) {
  if (line.size() <= kMessageAt) return false;
  const std::string tag = line.substr(0, 3);
  if (tag != "ERR" && tag != " D " && tag != " I " && tag != " W ") return false;
  const std::string shape = "   #dddd/dd/dd#dd:dd:dd#";  // d: a digit, #: a blank
  for (size_t i = 3; i < shape.size(); ++i) {
    const char c = line[i];
    const bool ok = shape[i] == 'd' ? (c >= '0' && c <= '9') : shape[i] == '#' ? c == ' ' : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

TEST_F(DRX_ServerProgramTest, ConsoleStartAnswersProbesAndStopsCleanly) {
  const std::string userConfig = root_.Root() + "/corvan_user.tdx";
  StartServer(ConsoleArgs());
  ASSERT_TRUE(WaitForOutput(server_, "Corvantile Server Initialization Completed\n"));

  DRX_ConfigObj reply;
  ASSERT_EQ(Probe(&reply), 1);
  u32 type = 0;
  std::string version;
  EXPECT_TRUE(reply.GetField("ProductType", &type));
  EXPECT_EQ(type, KRL_PRODUCT_SERVER);
  EXPECT_TRUE(reply.GetField("ProductVersion", &version));
  EXPECT_EQ(version, KRL_PRODUCT_VERSION);

  // The command protocol: the open information operations answer without a login; the
  // rest is refused.
  {
    DRX_CorvantileClient client;
    u32 error = 0;
    ASSERT_EQ(client.Connect("127.0.0.1", port_, kWaitMs, &error), 1) << error;
    u32 status = 0, commandsStatus = 0, osLogon = 9, logonMode = 9;
    EXPECT_EQ(client.GetStatus(&status, &commandsStatus), 1);
    EXPECT_EQ(status, 1u);
    std::string host;
    EXPECT_EQ(client.GetServerInfoEx(&type, &version, &host, &osLogon, &logonMode), 1);
    EXPECT_EQ(type, KRL_PRODUCT_SERVER);
    EXPECT_EQ(version, KRL_PRODUCT_VERSION);
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(osLogon, 0u);
    EXPECT_EQ(client.Suspend(), 0);  // needs a login with the server-configuration right
    u32 value = 9;
    EXPECT_EQ(client.GetAdvancedOption("No Such Option", &value), 1);  // open to every client
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(client.StartCommand(1, 1, 1), 0);                               // needs a login
  }

  // A second server on the same port (with a data root of its own, which it could take) stops
  // at once and says why.
  root_.Use("rootB");
  WriteProductConfig(KRL_PRODUCT_SERVER);
  const corvantile_test::ProgramResult taken = corvantile_test::FinishProgram(Start(ConsoleArgs(), "second"), kWaitMs);
  root_.Use("root");
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.out.find("ERR "), std::string::npos);
  EXPECT_NE(taken.out.find("Cannot start server on port - " + std::to_string(port_) + "\n"), std::string::npos)
      << taken.out;

  struct stat before {};
  ASSERT_EQ(stat(userConfig.c_str(), &before), 0);
  DRX_Event().Wait(1100);  // a save after this shows in the file's time
  const corvantile_test::ProgramResult stopped = Stop(SIGTERM);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
  struct stat after {};
  ASSERT_EQ(stat(userConfig.c_str(), &after), 0);
  EXPECT_GT(after.st_mtim.tv_sec * 1000000000LL + after.st_mtim.tv_nsec,
            before.st_mtim.tv_sec * 1000000000LL + before.st_mtim.tv_nsec);

  // Every report, the update check's too, is one line "<tag> <date> <time> <text>"; the start
  // line names host and port.
  const std::string startText = "Corvantile Server v18.4.16 Started on - ";
  const std::string startEnd = ":" + std::to_string(port_) + " ...";
  bool sawStart = false;
  size_t begin = 0;
  for (size_t end; (end = stopped.out.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string text = stopped.out.substr(begin, end - begin);
    EXPECT_TRUE(IsReportLine(text)) << text;
    const std::string message = text.size() > kMessageAt ? text.substr(kMessageAt) : "";
    sawStart = sawStart || (text.rfind(" I ", 0) == 0 && message.rfind(startText, 0) == 0 &&
                            message.size() >= startEnd.size() &&
                            message.compare(message.size() - startEnd.size(), startEnd.size(), startEnd) == 0);
  }
  EXPECT_TRUE(sawStart) << stopped.out;
  // The refused Suspend of the connection that never logged in wrote nothing.
  EXPECT_EQ(stopped.out.find("Corvantile Server Suspended\n"), std::string::npos);
}

// A first start on a fresh data root says nothing an administrator would have to act on: no
// warning or error (no missing optional folder, no unreachable update server as a warning),
// the update check's outcome once as information; the web interface's line names the
// loopback address it listens on, the one to open.
TEST_F(DRX_ServerProgramTest, AFreshStartIsQuietAndNamesTheWebAddress) {
  drx_test::LoopbackPort web(false);
  ASSERT_NE(web.port(), 0);
  std::vector<std::string> args = ConsoleArgs();
  args.insert(args.end(), {"-web_access_port", std::to_string(web.port())});
  StartServer(args);
  ASSERT_TRUE(WaitForOutput(server_, "Corvantile Server Initialization Completed\n"));
  ASSERT_TRUE(WaitForOutput(server_, "KRL_UpdateManager::CheckUpdates: ")) << drx_test::ReadAll(server_.outPath);
  const corvantile_test::ProgramResult stopped = Stop(SIGTERM);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;

  EXPECT_NE(stopped.out.find(" Web Interface Started on - 127.0.0.1:" + std::to_string(web.port()) + "\n"),
            std::string::npos)
      << stopped.out;
  int updateLines = 0;
  size_t begin = 0;
  for (size_t end; (end = stopped.out.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = stopped.out.substr(begin, end - begin);
    const std::string tag = line.substr(0, 3);
    EXPECT_TRUE(tag != " W " && tag != "ERR") << "a fresh start warns: " << line;
    EXPECT_EQ(line.find("DRX_ParseDir"), std::string::npos) << "a missing optional folder is reported: " << line;
    if (line.find("KRL_UpdateManager::CheckUpdates: ") != std::string::npos) {
      ++updateLines;
      EXPECT_EQ(tag, " I ") << line;
    }
  }
  EXPECT_EQ(updateLines, 1) << stopped.out;
  EXPECT_EQ(stopped.err, "");
}

TEST_F(DRX_ServerProgramTest, RefusedStarts) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    u32 productType;
    const char* output;  // on standard output (console) or standard error
  };
  const Case cases[] = {
      {"a workstation configuration", {"-console"}, KRL_PRODUCT_WORKSTATION, "Product configuration file is invalid."},
      {"no such configuration", {"-console", "-conf_name", "other"}, KRL_PRODUCT_SERVER,
       "Unable to load product configuration."},
      {"-console not first", {"-conf_name", "corvan", "-console"}, KRL_PRODUCT_SERVER, "not started by the service manager"},
      {"no arguments", {}, KRL_PRODUCT_SERVER, "not started by the service manager"},
  };
  for (const Case& c : cases) {
    WriteProductConfig(c.productType);
    const corvantile_test::ProgramResult result = corvantile_test::FinishProgram(Start(c.args), kWaitMs);
    EXPECT_EQ(result.exitCode, 1) << c.what;
    EXPECT_NE((result.out + result.err).find(c.output), std::string::npos) << c.what << ": " << result.out << result.err;
  }
}

TEST_F(DRX_ServerProgramTest, ServiceNotifiesPausesContinuesAndStops) {
  NotifySocket notify(root_.Dir() + "/notify");
  ASSERT_TRUE(notify.IsBound());
  setenv("NOTIFY_SOCKET", (root_.Dir() + "/notify").c_str(), 1);
  StartServer({"-control_port", std::to_string(port_)});
  unsetenv("NOTIFY_SOCKET");
  ASSERT_EQ(notify.Receive(kWaitMs), "READY=1");
  DRX_ConfigObj reply;
  EXPECT_EQ(Probe(&reply), 1);
  // A second service on the same port fails its start: exit code 102.
  setenv("INVOCATION_ID", "second", 1);
  const corvantile_test::ProgramResult second =
      corvantile_test::FinishProgram(Start({"-control_port", std::to_string(port_)}, "second"), kWaitMs);
  unsetenv("INVOCATION_ID");
  EXPECT_EQ(second.exitCode, 102);

  // Pause stops every part (no answer); continue starts them again on the same controller.
  kill(server_.pid, SIGUSR1);
  EXPECT_TRUE(WaitForProbe(0));
  kill(server_.pid, SIGUSR2);
  EXPECT_TRUE(WaitForProbe(1));

  kill(server_.pid, SIGTERM);
  EXPECT_EQ(notify.Receive(kWaitMs), "STOPPING=1");
  const corvantile_test::ProgramResult stopped = Stop(0);  // already asked to stop
  EXPECT_EQ(stopped.exitCode, 0) << stopped.out << stopped.err;
  // A service writes its reports to its debug log (and start failures to syslog), not on
  // the console, nor on a standard error that is not the journal's stream.
  EXPECT_EQ(stopped.out.find("Initialization Completed"), std::string::npos);
  EXPECT_EQ(stopped.err.find("Initialization Completed"), std::string::npos) << stopped.err;
}

}  // namespace
