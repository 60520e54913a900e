// The console's connection to the server: connect and its failures, the connect dialog, the
// disconnect that empties the window, a disconnect and a connect inside a running slot (what
// the slot holds stays valid until it returns), and a real server that stops and comes back
// while a box or any dialog that talks to the server on its own is open.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvanc/drx_spacemonitorsdlg.h"
#include "corvanc/tests/console_test_util.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_system.h"
#include "libbase/testing/delay_forwarder.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/clusterconfig.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/testing/reconnect_checks.h"

namespace console_connect_test {

using ConsoleConnect = drx_test::ConsoleAgentTest;

constexpr u32 kNoUser = 0xFFFFFFFFu;
constexpr const char* kNotConnected =
    "Corvantile Client is not connected.\nPress the 'Connect' button to connect to a server.";

// What every failed connect leaves: no interface, the disconnected window.
void ExpectDisconnected(DRX_CorvantileCln* window, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(window->IsConnected(), 0);
  EXPECT_EQ(window->GetInterface(), nullptr);
  EXPECT_EQ(window->GetClientUserId(), kNoUser);
  EXPECT_EQ(window->GetPermissions(), 0u);
  EXPECT_EQ(window->GetServerHostName(), "");
  EXPECT_EQ(window->GetServerOnThisComputer(), 0);
  EXPECT_EQ(window->GetUpdateManager(), nullptr);
  EXPECT_EQ(window->GetTrayStatus(), 3u);
  EXPECT_EQ(window->GetTrayTooltip(), "Corvantile Client - Disconnected");
}

TEST_F(ConsoleConnect, EachFailureLeavesTheWindowDisconnectedWithItsReportAndRetryRule) {
  drx_test::LoopbackPort closed(false);
  ASSERT_NE(closed.port(), 0);
  const std::string closedAddress = "127.0.0.1:" + std::to_string(closed.port());
  struct Case {
    const char* name;
    const char* failingOp;  // made to fail on the agent (null: none)
    u16 port;               // 0: the agent's
    int reportFlag;
    const char* password;
    const char* report;     // part of the level-5 report (null: no level-5 report at all)
    int autoReconnect;
  };
  const std::string refused = "Cannot connect to Corvantile Server @ " + closedAddress;
  const Case cases[] = {
      {"TCP refused, reported", nullptr, closed.port(), 1, kPassword, refused.c_str(), 1},
      {"TCP refused, quiet", nullptr, closed.port(), 0, kPassword, nullptr, 1},
      {"login refused", nullptr, 0, 0, "wrong-password", "Cannot login to Corvantile Server @ 127.0.0.1 as console-tester", 0},
      {"login call fails", "LoginEx2", 0, 0, kPassword, "Cannot login to Corvantile Server @ 127.0.0.1 as console-tester", 0},
      {"server info fails", "GetServerInfo", 0, 0, kPassword, "DRX_CorvantileCln::Connect: Cannot get server info", 0},
      {"service info fails", "GetServiceInfo", 0, 0, kPassword, "Cannot get Corvantile server info from - 127.0.0.1", 0},
      {"product configuration fails", "GetProductConfig", 0, 0, kPassword, "Cannot load server product configuration", 0},
      {"user configuration fails", "GetUserConfig", 0, 0, kPassword, "Cannot load server user configuration", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_ = drx_test::MakeConsoleWindow();
    if (c.failingOp != nullptr) Fail(c.failingOp);
    DRX_ReportCapture reports;
    EXPECT_EQ(window_->Connect("127.0.0.1", c.port != 0 ? c.port : agent_.port(), kUser, c.password, c.reportFlag, 5000), 0);
    ExpectDisconnected(window_.get(), c.name);
    EXPECT_EQ(window_->GetAutoReconnect(), c.autoReconnect);
    if (c.report != nullptr) {
      EXPECT_TRUE(reports.Contains(5, c.report));
    } else {
      for (const auto& [level, text] : reports.Records()) EXPECT_NE(level, 5u) << text;
    }
    if (c.failingOp != nullptr) Restore(c.failingOp);
  }
  EXPECT_TRUE(ui_.calls.empty()) << "a failed connect shows no box: " << ui_.calls.front().title;
}

TEST_F(ConsoleConnect, ASuccessfulConnectSetsUpTheWindowFromTheServersAnswers) {
  AddServerCommand("Nightly");
  char host[260] = "";
  ASSERT_EQ(DRX_GetHostName(host, sizeof host), 1);
  AnswerTexts("GetServerInfo", {{"ServerHostName", host}});
  AnswerTexts("GetServiceInfo", {{"ServiceUserName", "SYSTEM"}});
  // A refused statistics reset (it needs permission 32) does not spoil the connect.
  Fail("ResetTasksStatistics");
  ConnectOrFail();
  EXPECT_EQ(window_->GetServerOnThisComputer(), 1);
  EXPECT_EQ(window_->GetServerRunsAsSystem(), 1);
  EXPECT_EQ(window_->GetClientUserId(), DRX_LOGIN_ALL_USERS_ID);
  EXPECT_EQ(window_->GetPermissions(), DRX_LOGIN_ALL_PERMISSIONS);
  EXPECT_EQ(window_->GetAutoReconnect(), 1);
  EXPECT_EQ(window_->GetTrayStatus(), 1u);
  EXPECT_EQ(window_->GetTrayTooltip(), std::string("Corvantile Client - Connected To: ") + kUser + "@127.0.0.1");
  EXPECT_EQ(window_->GetServerUserConfig()->GetCommandList()->GetCommandCount(), 1u);
  EXPECT_EQ(Count("ResetTasksStatistics"), 1u);
  // The update check asks the address of the console's own product configuration.
  KRL_UpdateManager* check = window_->GetUpdateManager();
  ASSERT_NE(check, nullptr);
  ASSERT_EQ(check->Wait(KRL_UPDATE_DEFAULT_TIMEOUT + 5000), 1u);
  EXPECT_EQ(check->GetProcessStatus(), KRL_UPDATE_STATUS_FAILED);
  EXPECT_NE(check->GetStatusText().find(drx_test::kConsoleTestUpdateAddress), std::string::npos) << check->GetStatusText();

  // "SYSTEM" only, exactly.
  AnswerTexts("GetServiceInfo", {{"ServiceUserName", "system"}});
  Restore("GetServerInfo");
  ConnectOrFail();
  EXPECT_EQ(window_->GetServerRunsAsSystem(), 0);
  EXPECT_EQ(window_->GetServerOnThisComputer(), 0);
  EXPECT_EQ(window_->GetServerHostName(), kServerHost);
}

TEST_F(ConsoleConnect, TheStatusBarShowsTheLoginAsUtf8) {
  const char* user = "J\xC3\xB6rg \xE5\x90\x8C\xE6\x9C\x9F";  // "Jörg 同期"
  drx_test::AgentScript account;
  drx_test::ScriptAccountLogin(&account, user, kPassword, &pacer_);
  Answer("LoginEx2", account.GetAnswer("LoginEx2"));
  ASSERT_EQ(window_->Connect("127.0.0.1", agent_.port(), user, kPassword, 1, 5000), 1);
  ASSERT_NE(window_->GetStatusText(), nullptr);
  EXPECT_EQ(window_->GetStatusText()->text(), QString::fromUtf8("Connected To: J\xC3\xB6rg \xE5\x90\x8C\xE6\x9C\x9F@127.0.0.1"));
}

TEST_F(ConsoleConnect, ADisconnectResetsTheWindow) {
  ConnectOrFail();
  ASSERT_NE(window_->GetUpdateManager(), nullptr);
  ASSERT_NE(window_->GetUpdateButton(), nullptr);
  window_->GetUpdateButton()->setVisible(true);
  EXPECT_EQ(window_->Disconnect(), 1);
  ExpectDisconnected(window_.get(), "after Disconnect");
  EXPECT_TRUE(window_->GetUpdateButton()->isHidden());
  ASSERT_NE(window_->GetStatusText(), nullptr);
  EXPECT_EQ(window_->GetStatusText()->text(), "Press the 'Connect' button to connect to Corvantile Server");
  EXPECT_EQ(window_->CheckConnection(0), 0);
  EXPECT_TRUE(ui_.calls.empty());
  EXPECT_EQ(window_->CheckConnection(1), 0);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "Critical");
  EXPECT_EQ(ui_.calls[0].title, "Error");
  EXPECT_EQ(ui_.calls[0].text, kNotConnected);
}

// Inside a running slot (a dialog or box of it open) a disconnect shows at once, and the
// timer's connect connects; the interface the slot may hold lives on (closed) and the working
// copies it may hold stay as they were until the slot returns (AddressSanitizer sees a use
// after free).
TEST_F(ConsoleConnect, InsideASlotTheConnectionGoesAndComesBackAndWhatTheSlotHoldsStays) {
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  ASSERT_TRUE(local->SetConnectHostName("127.0.0.1") && local->SetConnectUserName(kUser) &&
              local->SetConnectPassword(kPassword));
  local->SetConnectControlPort(agent_.port());
  ConnectOrFail();
  DRX_SyncCommandList* copies = window_->GetServerUserConfig()->GetCommandList();
  {
    DRX_ClientSlotScope outer(window_.get());
    DRX_CorvantileInterface* held = window_->GetInterface();
    {
      DRX_ClientSlotScope inner(window_.get());
      EXPECT_EQ(window_->Disconnect(), 1);
      ExpectDisconnected(window_.get(), "inside the slot");
      EXPECT_EQ(window_->CheckConnection(1), 0);
    }
    u32 type = 0;
    std::string version, host;
    EXPECT_EQ(held->GetServerInfo(&type, &version, &host), 0) << "the held interface is closed";

    AddServerCommand("Added meanwhile");
    window_->DefaultConnect();
    EXPECT_EQ(window_->IsConnected(), 1);
    EXPECT_EQ(Count("LoginEx2"), 2u);
    EXPECT_EQ(window_->GetServerUserConfig()->GetCommandList(), copies);
    EXPECT_EQ(copies->GetCommandCount(), 0u) << "the working copies changed under the slot";
    EXPECT_EQ(window_->GetUpdateManager(), nullptr) << "an update check on the working copies";
  }
  // The slot returned: the copies and the update check follow the new connection.
  EXPECT_EQ(window_->IsConnected(), 1);
  EXPECT_EQ(copies->GetCommandCount(), 1u);
  EXPECT_NE(window_->GetUpdateManager(), nullptr);
  ASSERT_EQ(ui_.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui_.Calls("Critical")[0].text, kNotConnected);

  // Outside any slot the disconnect is at once.
  window_->Disconnect();
  EXPECT_EQ(window_->GetInterface(), nullptr);
}

TEST_F(ConsoleConnect, DefaultConnectUsesTheSavedSettingsQuietly) {
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  ASSERT_TRUE(local->SetConnectHostName("127.0.0.1") && local->SetConnectUserName(kUser) &&
              local->SetConnectPassword(kPassword));
  local->SetConnectControlPort(agent_.port());
  window_->DefaultConnect();
  EXPECT_EQ(window_->IsConnected(), 1);

  DRX_ReportCapture reports;
  drx_test::LoopbackPort closed(false);
  local->SetConnectControlPort(closed.port());
  window_->DefaultConnect();
  ExpectDisconnected(window_.get(), "saved settings of a stopped server");
  EXPECT_EQ(window_->GetAutoReconnect(), 1);
  EXPECT_FALSE(reports.Contains(5, "Cannot connect"));
  EXPECT_TRUE(ui_.calls.empty());
}

// Over a slow link (40 ms each way) the automatic connect's short time-out bounds the TCP
// connect alone: the console connects by itself.
TEST_F(ConsoleConnect, TheAutomaticConnectGetsThroughASlowLink) {
  drx_test::DelayForwarder slow(agent_.port(), 40);
  ASSERT_NE(slow.port(), 0);
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  ASSERT_TRUE(local->SetConnectHostName("127.0.0.1") && local->SetConnectUserName(kUser) &&
              local->SetConnectPassword(kPassword));
  local->SetConnectControlPort(slow.port());
  window_->DefaultConnect();
  EXPECT_EQ(window_->IsConnected(), 1) << window_->GetConnectFailure();
}

// A failed automatic connect says why in the message console (a warning: the console does
// not open by itself), once for each new cause.
TEST_F(ConsoleConnect, AFailedAutomaticConnectSaysWhyOnce) {
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  drx_test::LoopbackPort closed(false);
  ASSERT_TRUE(local->SetConnectHostName("127.0.0.1") && local->SetConnectUserName(kUser) &&
              local->SetConnectPassword(kPassword));
  local->SetConnectControlPort(closed.port());
  DRX_ReportCapture reports;
  window_->DefaultConnect();
  window_->DefaultConnect();
  const std::string line = "Automatic connect to Corvantile Server @ 127.0.0.1:" + std::to_string(closed.port()) +
                           " failed: Connection refused";
  size_t told = 0;
  for (const auto& [level, text] : reports.Records()) {
    EXPECT_LT(level, 5u) << text;
    if (text.find(line) != std::string::npos) ++told;
  }
  EXPECT_EQ(told, 1u);
  EXPECT_TRUE(ui_.calls.empty());
}

// A server that stops answering: the status request waits beside the event loop, which goes
// on handling events; its time-out leaves the window disconnected, to be connected again.
TEST_F(ConsoleConnect, AHungServerNeitherFreezesTheWindowNorLeavesItConnected) {
  ConnectOrFail();
  // Shared with the agent's thread, which may wake from the wait only after the test ended.
  struct Hold {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
  };
  const auto hold = std::make_shared<Hold>();
  Answer("GetStatusEx2", [hold](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) {
    std::unique_lock<std::mutex> lock(hold->mutex);
    hold->released.wait_for(lock, std::chrono::seconds(30), [&] { return hold->release; });
    return 0;
  });
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point handled{};
  QTimer::singleShot(100, [&] { handled = Clock::now(); });
  window_->UpdateStatus();
  const Clock::time_point end = Clock::now();
  {
    std::lock_guard<std::mutex> lock(hold->mutex);
    hold->release = true;
  }
  hold->released.notify_all();
  ASSERT_NE(handled, Clock::time_point{}) << "no event was handled while the request waited";
  EXPECT_LT(handled - start, std::chrono::seconds(2)) << "the event loop stood still";
  EXPECT_LT(end - start, std::chrono::milliseconds(DRX_CorvantileCln::kPeriodicReplyMs + 3000));
  ExpectDisconnected(window_.get(), "after the time-out");
  EXPECT_EQ(window_->GetAutoReconnect(), 1) << "the timer connects again as after a closed connection";
}

// Fills the connect dialog with these values and accepts it; *title gets its title.
std::function<int(QDialog*)> FillConnectDialog(const std::string& host, u16 port, const std::string& user,
                                               const std::string& password, std::vector<std::string>* offered) {
  return [=](QDialog* raw) {
    auto* dialog = dynamic_cast<DRX_ClientConnectDlg*>(raw);
    if (dialog == nullptr) {
      ADD_FAILURE() << "not the connect dialog";
      return int(QDialog::Rejected);
    }
    offered->clear();
    offered->push_back(raw->windowTitle().toStdString());
    const std::string values[] = {host, std::to_string(port), user, password};
    for (int i = 0; i < 4; ++i) {
      offered->push_back(dialog->GetEntry(i)->text().toStdString());
      dialog->GetEntry(i)->setText(QString::fromStdString(values[i]));
    }
    return int(QDialog::Accepted);
  };
}

TEST_F(ConsoleConnect, TheConnectDialogsValuesAreStoredOnlyAfterASuccessfulConnect) {
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  ASSERT_TRUE(local->SetConnectHostName("saved-host") && local->SetConnectUserName("saved-user") &&
              local->SetConnectPassword("saved-pw"));
  local->SetConnectControlPort(4000);
  std::vector<std::string> offered;
  const std::vector<std::string> savedOffer = {"Connect to Corvantile Server", "saved-host", "4000", "saved-user",
                                               "saved-pw"};

  // Cancelled: nothing happens.
  ui_.dialogs.push_back([](QDialog*) { return int(QDialog::Rejected); });
  window_->ConnectToServer();
  EXPECT_EQ(Count("LoginEx2"), 0u);

  // A refused login: reported, the saved values stay.
  DRX_ReportCapture reports;
  ui_.dialogs.push_back(FillConnectDialog("127.0.0.1", agent_.port(), kUser, "wrong", &offered));
  window_->ConnectToServer();
  EXPECT_EQ(offered, savedOffer);
  EXPECT_EQ(window_->IsConnected(), 0);
  EXPECT_TRUE(reports.Contains(5, "Cannot login to Corvantile Server @ 127.0.0.1 as console-tester"));
  EXPECT_STREQ(local->GetConnectHostName(), "saved-host");
  EXPECT_EQ(local->GetConnectControlPort(), 4000);

  // An unreachable server is reported when the user asked, in a box too.
  drx_test::LoopbackPort closed(false);
  ui_.dialogs.push_back(FillConnectDialog("127.0.0.1", closed.port(), kUser, kPassword, &offered));
  window_->ConnectToServer();
  EXPECT_TRUE(reports.Contains(5, "Cannot connect to Corvantile Server @ 127.0.0.1:" + std::to_string(closed.port())));
  EXPECT_STREQ(local->GetConnectUserName(), "saved-user");
  const std::vector<drx_test::UiCall> boxes = ui_.Calls("Critical");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Cannot connect to Corvantile Server @ 127.0.0.1:" + std::to_string(agent_.port()) +
                               "\nLogin refused");
  EXPECT_EQ(boxes[1].text,
            "Cannot connect to Corvantile Server @ 127.0.0.1:" + std::to_string(closed.port()) + "\nConnection refused");
  EXPECT_EQ(drx_test::SaveBoxScreenshot(boxes[1], "console", "connect_failed_box"), 1);

  // A server that closes the connection before a byte (it has no free connection) is told
  // as such, in the text the utility shows too.
  drx_test::ClosingListener full;
  ASSERT_NE(full.port(), 0);
  ui_.dialogs.push_back(FillConnectDialog("127.0.0.1", full.port(), kUser, kPassword, &offered));
  window_->ConnectToServer();
  ASSERT_EQ(ui_.Calls("Critical").size(), 3u);
  EXPECT_EQ(ui_.Calls("Critical")[2].text, "Cannot connect to Corvantile Server @ 127.0.0.1:" +
                                               std::to_string(full.port()) + "\n" +
                                               DRX_GetErrorText(DRX_ERR_NET_UNANSWERED));
  EXPECT_EQ(DRX_GetErrorText(DRX_ERR_NET_UNANSWERED),
            "The server closed the connection before answering: it may have no free connection; try again later.");

  ui_.dialogs.push_back(FillConnectDialog("127.0.0.1", agent_.port(), kUser, kPassword, &offered));
  window_->ConnectToServer();
  EXPECT_EQ(offered, savedOffer);
  EXPECT_EQ(window_->IsConnected(), 1);
  EXPECT_STREQ(local->GetConnectHostName(), "127.0.0.1");
  EXPECT_EQ(local->GetConnectControlPort(), agent_.port());
  EXPECT_STREQ(local->GetConnectUserName(), kUser);
  EXPECT_STREQ(local->GetConnectPassword(), kPassword);
  EXPECT_EQ(ui_.Calls("Dialog").size(), 5u);
  EXPECT_EQ(ui_.Calls("Critical").size(), 3u) << "a successful connect shows no box";
}

TEST_F(ConsoleConnect, TheServiceAccountWarning) {
  EXPECT_EQ(window_->ShowServiceAccountWarning(), 1);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "Warning");
  EXPECT_EQ(ui_.calls[0].title, "Warning");
  EXPECT_EQ(ui_.calls[0].text,
            "Corvantile Server is currently running under a local system account,\n"
            "which does not have permissions to access network shares.\n\n"
            "In order to enable Corvantile Server to access network shares,\n"
            "open the system services control panel and setup the Corvantile\n"
            "service to run under a user account with required permissions.\n");
}

using ConsoleConnectServer = drx_test::ConsoleServerWindowTest;

TEST_F(ConsoleConnectServer, ConnectsAndLogsInToARealServer) {
  EXPECT_EQ(window_->IsConnected(), 1);
  EXPECT_EQ(window_->GetPermissions(), DRX_LOGIN_ALL_PERMISSIONS);
  EXPECT_EQ(window_->GetServerProductConfig()->GetProductType(), u32{KRL_PRODUCT_SERVER});
  char host[260] = "";
  ASSERT_EQ(DRX_GetHostName(host, sizeof host), 1);
  EXPECT_EQ(window_->GetServerHostName(), host);
  EXPECT_EQ(window_->GetServerOnThisComputer(), 1);
  const std::string where = std::string(corvans_test::kServerUser) + "@127.0.0.1";
  EXPECT_EQ(window_->GetTrayTooltip(), "Corvantile Client - Connected To: " + where);
  ASSERT_NE(window_->GetStatusText(), nullptr);
  EXPECT_EQ(window_->GetStatusText()->text().toStdString(), "Connected To: " + where);

  ASSERT_EQ(LoginWithoutServerConfig(), 1);
  EXPECT_EQ(window_->GetPermissions() & KRL_PERM_SERVER_CONFIG, 0u);
  EXPECT_NE(window_->GetClientUserId(), DRX_LOGIN_ALL_USERS_ID);
  const u16 second = StartSecondServer();
  ASSERT_NE(second, 0);
  EXPECT_EQ(ConnectWindow(corvans_test::kServerUser, corvans_test::kServerPassword, second), 1);
}

using drx_test::TickTimer;

// The window's saved connection (what its timer connects with): this test's server, as the
// server's account; false when a setting was refused.
bool SaveServerConnection(DRX_CorvantileCln* window, u16 port) {
  DRX_SyncConfigUser* local = window->GetLocalUserConfig();
  if (!local->SetConnectHostName("127.0.0.1") || !local->SetConnectUserName(corvans_test::kServerUser) ||
      !local->SetConnectPassword(corvans_test::kServerPassword)) {
    return false;
  }
  local->SetConnectControlPort(port);
  return true;
}

// The status bar while the timer brings the connection back.
std::string ReconnectingText(u16 port) {
  return "Connection to Corvantile Server @ 127.0.0.1:" + std::to_string(port) + " lost - reconnecting ...";
}

// A box open, the server stops and comes back: the console says the connection was lost and is
// being retried, and connects again within 12 ticks (6 s) of the server's return, the box still
// open. Once for a box opened while connected, once for the "not connected" box of an action
// taken while the server was away.
TEST_F(ConsoleConnectServer, ALostConnectionComesBackWhileABoxIsOpen) {
  ASSERT_TRUE(SaveServerConnection(window_.get(), port_));
  const std::string lost = ReconnectingText(port_);
  const std::string connected = std::string("Connected To: ") + corvans_test::kServerUser + "@127.0.0.1";
  const auto statusText = [this] { return window_->GetStatusText()->text().toStdString(); };
  DRX_ReportCapture reports;
  TickTimer ticks(window_.get());

  // The server stops; the refresh finds it gone and a retry fails.
  const auto stop = [&] {
    reports.Clear();
    Stop(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->IsConnected() == 0; }, 60000)) << "the loss was not seen";
    EXPECT_EQ(statusText(), lost);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.Contains("Automatic connect to Corvantile Server"); }, 60000))
        << "no retry while the server was away";
    EXPECT_EQ(statusText(), lost) << "after a failed retry";
  };
  // The server comes back; counted in ticks from its return.
  const auto comeBack = [&] {
    StartServer(ConsoleArgs());
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.errPath);
    const u32 returned = window_->GetTickCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->IsConnected() == 1; }, 60000)) << "not connected again";
    EXPECT_LE(window_->GetTickCount() - returned, 12u) << "connected again only after the ticks counted";
    EXPECT_EQ(statusText(), connected);
  };
  const std::vector<std::string> noSelection = {"Information|Message|Select one or more file sync commands to start."};
  // The box of an action taken while the retries run does not send the user to Connect.
  const std::vector<std::string> notConnected = {drx_test::ConsoleNotConnectedBox(window_.get())};
  const auto boxes = [this] {
    std::vector<std::string> shown;
    for (const drx_test::UiCall& call : ui_.calls) shown.push_back(call.kind + "|" + call.title + "|" + call.text);
    return shown;
  };

  bool inside = false;
  ui_.whileBoxOpen.push_back([&] {
    inside = true;
    stop();
    comeBack();
  });
  window_->StartCommand();
  EXPECT_TRUE(inside);
  EXPECT_EQ(boxes(), noSelection);
  EXPECT_EQ(window_->IsConnected(), 1) << "the slot's end dropped the new connection";

  ui_.calls.clear();
  stop();
  inside = false;
  ui_.whileBoxOpen.push_back([&] {
    inside = true;
    comeBack();
  });
  window_->StartCommand();
  EXPECT_TRUE(inside);
  EXPECT_EQ(boxes(), notConnected);
  EXPECT_EQ(window_->IsConnected(), 1);
}

// The disk space monitors dialog works on the interface it was given: while it is open a lost
// connection is found (the window drops it, the status bar no longer says it is connected),
// but no reconnect happens, not even after the server is back; the dialog's refresh fails and
// changes nothing. Once the dialog closes, the console connects again within 12 ticks (6 s).
TEST_F(ConsoleConnectServer, NoReconnectHappensWhileTheSpaceMonitorsDialogIsOpen) {
  ASSERT_TRUE(SaveServerConnection(window_.get(), port_));
  const std::string reconnecting = ReconnectingText(port_);
  const auto statusText = [this] { return window_->GetStatusText()->text().toStdString(); };
  TickTimer ticks(window_.get());
  bool ran = false;
  ui_.dialogs.push_back([&](QDialog* dialog) {
    ran = true;
    auto* monitors = dynamic_cast<DRX_SpaceMonitorsDlg*>(dialog);
    EXPECT_NE(monitors, nullptr) << dialog->metaObject()->className();
    if (monitors == nullptr) return 0;
    const std::string banner = monitors->GetStatusLabel()->GetText().toStdString();
    Stop(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->IsConnected() == 0; }, 60000)) << "the loss was not seen";
    EXPECT_NE(statusText(), reconnecting) << "no retry runs while the dialog is open";
    StartServer(ConsoleArgs());
    EXPECT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.errPath);
    // Twice the ticks a retry needs, with the server back: still not connected.
    const u32 returned = window_->GetTickCount();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window_->GetTickCount() - returned >= 24 || window_->IsConnected() == 1; }, 60000))
        << "the ticks did not run";
    EXPECT_EQ(window_->IsConnected(), 0) << "the console connected again while the dialog was open";
    EXPECT_EQ(monitors->UpdateMonitorsStatus(), 0);
    EXPECT_EQ(monitors->GetStatusLabel()->GetText().toStdString(), banner) << "a failed refresh changes nothing";
    return static_cast<int>(QDialog::Rejected);
  });
  window_->ManageSpaceMonitors();
  EXPECT_TRUE(ran) << "the dialog was not opened: " << drx_test::LastBox(ui_);
  ui_.dialogs.clear();
  EXPECT_EQ(statusText(), reconnecting) << "the retries start once the dialog is closed";
  const u32 closed = window_->GetTickCount();
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->IsConnected() == 1; }, 60000)) << "not connected again";
  EXPECT_LE(window_->GetTickCount() - closed, 12u) << "connected again only after the ticks counted";
}

// Each dialog that talks to the server on its own (and holds the update lock), open while the
// server stops and comes back: the status bar says the connection is being retried, the
// dialog says so itself (a request's box, or its status line), the console is connected again
// within 12 ticks (6 s) of the server's return with the dialog still open, and the dialog then
// works on the new connection (drx_test::ReconnectChecks).
TEST_F(ConsoleConnectServer, EveryServerDialogStaysOpenAndWorksAgainWhileTheConnectionComesBack) {
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  ASSERT_TRUE(local->SetConnectHostName("127.0.0.1") && local->SetConnectUserName(corvans_test::kServerUser) &&
              local->SetConnectPassword(corvans_test::kServerPassword));
  local->SetConnectControlPort(port_);
  u32 id = 0;
  {
    auto client = Login();
    ASSERT_NE(client, nullptr);
    id = drx_test::AddPreviewedCommand(client.get(), root_.Scratch("trees"));
    ASSERT_FALSE(HasFailure());
  }
  const std::string lost = "Connection to Corvantile Server @ 127.0.0.1:" + std::to_string(port_) +
                           " lost - reconnecting ...";
  const auto statusText = [this] { return window_->GetStatusText()->text().toStdString(); };
  TickTimer ticks(window_.get());
  const std::map<std::string, std::function<void()>> opens = {
      {"preview", [&] { window_->ShowPreviewDialog(id, "Alpha"); }},
      {"saved configurations", [&] { window_->ManageConfigurations(); }},
      {"configuration sync", [&] { window_->SyncProductConfiguration(); }},
      {"cluster", [&] { window_->ConfigureSyncCluster(); }},
      {"progress", [&] { window_->ShowProcessDialog(id, "Alpha"); }},
      {"sync log", [&] { window_->ViewSyncLog(); }},
      {"network drives", [&] { window_->ConnectNetworkDrive(); }},
      {"network shares", [&] { window_->ManageNetworkShares(); }},
  };
  size_t checked = 0;
  for (const drx_test::ReconnectCheck& c : drx_test::ReconnectChecks(&ui_, "127.0.0.1:" + std::to_string(port_))) {
    if (opens.count(c.dialog) == 0) continue;  // a dialog of the network manager
    ++checked;
    SCOPED_TRACE(c.dialog);
    ui_.calls.clear();
    bool ran = false;
    ui_.dialogs.push_back([&](QDialog* dialog) {
      ran = true;
      bool closed = false;
      QObject::connect(dialog, &QDialog::finished, dialog, [&closed] { closed = true; });
      Stop(SIGTERM);
      EXPECT_TRUE(QTest::qWaitFor([&] { return statusText() == lost; }, 60000))
          << "the loss was not seen behind the dialog: " << statusText();
      c.whileDown(dialog);
      EXPECT_FALSE(closed) << "the dialog closed while the server was away";
      StartServer(ConsoleArgs());
      EXPECT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.errPath);
      const u32 returned = window_->GetTickCount();
      EXPECT_TRUE(QTest::qWaitFor([&] { return window_->IsConnected() == 1; }, 60000)) << "not connected again";
      EXPECT_LE(window_->GetTickCount() - returned, 12u) << "connected again only after the ticks counted";
      EXPECT_FALSE(closed) << "the dialog closed when the connection came back";
      if (!HasFailure()) c.afterBack(dialog);
      return static_cast<int>(QDialog::Rejected);
    });
    opens.at(c.dialog)();
    EXPECT_TRUE(ran) << "the dialog was not opened: " << drx_test::LastBox(ui_);
    ui_.dialogs.clear();
    ASSERT_EQ(window_->IsConnected(), 1) << "the slot's end dropped the new connection";
    if (HasFailure()) return;
  }
  EXPECT_EQ(checked, opens.size()) << "a dialog has no checks";
  auto client = Login();
  DRX_SyncClusterOptions stored;
  ASSERT_TRUE(client != nullptr && client->GetClusterOptions(&stored));
  EXPECT_EQ(std::string(stored.GetSyncConfigName()), "Partner copy") << "Ok of the configuration sync stored nothing";
}

}  // namespace console_connect_test
