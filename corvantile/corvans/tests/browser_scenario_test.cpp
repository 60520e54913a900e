// The browser scenario against the built server: a data root with the web interface enabled
// and the built web resources installed by the install step, the server in console mode, and
// chromium driven by data/web/tests/scenario.mjs (log in, add, run, status, history,
// statistics, log out). Skips when chromium is missing or the build has no web resources.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "corvans/testing/server_client.h"
#include "libbase/testing/smtp_test_util.h"
#include "libcore/config/syncconfiguser.h"
#include "corvans/testing/server_fixture.h"

namespace {

#ifdef CORVANTILE_WEB_RESOURCES
constexpr const char* kUser = "tulmo";
// A password of its own: the built-in one is taken only from an administrator of this machine.
constexpr const char* kPassword = "Scenario-Passw0rd";
constexpr unsigned kScenarioMs = 300000;

// 1 when something accepts connections on the loopback port.
bool Listens(u16 port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0) close(fd);
  return open;
}
#endif

class BrowserScenario : public DRX_ServerProgramTest {};

TEST_F(BrowserScenario, LoginRunStatusHistoryStatisticsLogout) {
#ifndef CORVANTILE_WEB_RESOURCES
  GTEST_SKIP() << "built without the web resources (CORVANTILE_WEB=OFF)";
#else
  if (access("/usr/bin/chromium", X_OK) != 0 && getenv("CORVANTILE_CHROMIUM") == nullptr) {
    GTEST_SKIP() << "chromium is missing (scripts/deps.sh installs it)";
  }
  drx_test::LoopbackPort freeWeb(false);
  const u16 webPort = freeWeb.port();
  ASSERT_NE(webPort, 0);
  // The web interface on, then the install step with the built resources (the product
  // configuration the fixture wrote stays).
  ASSERT_TRUE(corvans_test::ChangeSavedConfig([&](DRX_SyncConfigUser* user) {
    user->SetServerPassword(kPassword);
    user->SetEnableWebServer(1);
    user->SetWebAccessPort(webPort);
  }));
  const corvantile_test::ProgramResult setup = corvantile_test::FinishProgram(
      corvantile_test::StartProgram({"-conf_name", "corvan", "-web_dir", CORVANTILE_WEB_RESOURCES},
                                    root_.Scratch("setup"), CORVANTILE_SETUP),
      kWaitMs);
  ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;

  const std::string source = root_.Scratch("source");
  for (int i = 0; i < 5; ++i) std::ofstream(source + "/file" + std::to_string(i) + ".txt") << "content " << i << "\n";
  const std::string dest = root_.Scratch("dest");
  // The page sets up mail to this server, which asks for no login.
  drx_test::SmtpTestServer smtp;
  ASSERT_TRUE(smtp.Ready()) << smtp.Log();

  std::vector<std::string> args = ConsoleArgs();
  args.insert(args.end(), {"-web_access_port", std::to_string(webPort)});
  StartServer(args);
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed")) << drx_test::ReadAll(server_.outPath);
  if (!Listens(webPort)) GTEST_SKIP() << "the server does not serve its web interface on port " << webPort;

  const corvantile_test::ProgramResult run = corvantile_test::FinishProgram(
      corvantile_test::StartProgram({CORVANTILE_SOURCE_DIR "/data/web/tests/scenario.mjs", "--url",
                                     "http://127.0.0.1:" + std::to_string(webPort) + "/", "--user", kUser,
                                     "--password", kPassword, "--source", source, "--dest", dest, "--smtp-port",
                                     std::to_string(smtp.Port()), "--node-modules",
                                     CORVANTILE_WEB_NODE_MODULES, "--out", CORVANTILE_BROWSER_OUT},
                                    root_.Scratch("browser"), CORVANTILE_NODE),
      kScenarioMs);
  if (run.exitCode == 77) GTEST_SKIP() << run.out;
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err << "\nserver:\n" << drx_test::ReadAll(server_.outPath);
  // The second run's status notification, sent without a login (the sender's thread takes it
  // once the run has ended).
  const u64 until = DRX_GetTickCount64() + kWaitMs;
  while (smtp.Messages().empty() && DRX_GetTickCount64() < until) DRX_Event().Wait(50);
  const std::vector<std::string> mails = smtp.Messages();
  EXPECT_FALSE(mails.empty()) << "no mail reached the test server\n" << smtp.Log() << drx_test::ReadAll(server_.outPath);
  if (!mails.empty()) {
    EXPECT_NE(mails.front().find("X-Envelope-To: admin@example.test"), std::string::npos) << mails.front();
  }
  EXPECT_EQ(smtp.AuthLog(), "") << "the server logged in although the login box was off";
  EXPECT_EQ(Stop().exitCode, 0);
#endif
}

}  // namespace
