// Test fixtures of the client console: a main window (widgets built, own data root, recorded
// UI services) connected either to the scripted agent on loopback, whose answers come from a
// server-side configuration the test fills, or to a real `corvans -console` on loopback.
//
// The window's update check never leaves the machine: the fixtures give the console's own
// product configuration an update address the check refuses before it opens a socket (it
// takes https only), and a connected window's check uses that address.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvans/testing/server_client.h"
#include "libbase/testing/net_test_util.h"
#include "libclient/testing/tick_timer.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/login.h"
#include "libcore/protocol/operations.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_users.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"

namespace drx_test {

// The update address of every test window: refused at once (not https), so nothing is fetched.
inline constexpr const char* kConsoleTestUpdateAddress = "http://127.0.0.1/corvantile-console-test.xml";

// What every box says of a lost connection while the console brings it back (to the saved
// connection settings, which its timer connects with).
inline std::string ConsoleRestoringText(DRX_CorvantileCln* window) {
  DRX_SyncConfigUser* local = window->GetLocalUserConfig();
  return "The connection to Corvantile Server @ " + std::string(local->GetConnectHostName()) + ":" +
         std::to_string(local->GetConnectControlPort()) + " was lost and is being restored.\nTry again when it is back.";
}
// The "Error" box of an OK or Save that cannot reach the server while the console brings the
// connection back, as "Critical|Error|<text>".
inline std::string ConsoleUnsavedBox(DRX_CorvantileCln* window, const std::string& what) {
  return "Critical|Error|" + what + "\nYour changes are kept.\n\n" + ConsoleRestoringText(window);
}
// The "not connected" box of an action taken while the console brings its connection back.
inline std::string ConsoleNotConnectedBox(DRX_CorvantileCln* window) {
  return "Critical|Error|Corvantile Client is not connected.\n\n" + ConsoleRestoringText(window);
}

// A console window as the fixtures make it: widgets built, update check kept local.
inline std::unique_ptr<DRX_CorvantileCln> MakeConsoleWindow() {
  auto window = std::make_unique<DRX_CorvantileCln>();
  EXPECT_EQ(window->GetProductConfig()->SetUpdateResourceName(kConsoleTestUpdateAddress), 1);
  EXPECT_EQ(window->CreateGui(), 1);
  return window;
}

// A window and the scripted agent. Every operation is recorded (Count, Inputs) and answered
// by the test's override (Answer, AnswerTexts, Fail) or else by the fixture's defaults:
// - LoginEx2 accepts kUser / kPassword (the server account of login mode 2: every permission);
// - GetServerInfo: product type 112, version "18.4.16", host kServerHost;
//   GetServiceInfo: kServerHost and kServiceUser;
// - GetProductConfig / GetUserConfig: ServerProduct() and ServerUser() as they are at the call;
// - GetStatusEx2 and GetCommandStatusList: one row per command of ServerUser() (Id, Name,
//   LastSync, Data, Status, Performance, StatusCode, StatusString; CommandStatus() changes a
//   row) and the counters of ServerStatus() (CommandsStatusId, RunningTasks, ErrorTasks,
//   LastDebugMessageId);
// - every other operation: the test agent's deterministic defaults.
// Agents answer on the server's threads: the server-side state is reached under Lock().
class ConsoleAgentTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "console-tester";
  static constexpr const char* kPassword = "Console-pw1";
  static constexpr const char* kServerHost = "agent-host";
  static constexpr const char* kServiceUser = "corvantile";

  // Counters of the scripted server status record.
  struct ServerCounters {
    u32 commandsStatusId = 1;
    u32 runningTasks = 0;
    u32 errorTasks = 0;
    u32 lastDebugMessageId = 0;
  };
  // One command's row of the status list.
  // A row as the server sends it for a command that runs no task and has no schedule.
  struct CommandRow {
    u32 state = DRX_PROCESS_IDLE;
    u32 statusCode = 60;
    std::string statusText = "Passive";
    std::string lastSync = "Never";
  };

  void SetUp() override {
    agent_.factory.autoLogin = false;
    ScriptAccountLogin(&agent_.script, kUser, kPassword, &pacer_);
    RouteAllOperations(&agent_.script, [this](const std::string& name, const AgentScript::Answer& fallback,
                                              DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent* connection) {
      AgentScript::Answer answer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        inputs_[name].push_back(std::make_unique<DRX_ConfigObj>(*in));
        auto it = overrides_.find(name);
        if (it != overrides_.end()) answer = it->second;
      }
      if (answer) return answer(in, out, connection);
      if (fallback) return fallback(in, out, connection);
      return DefaultAnswer(name, out);
    });
    ASSERT_EQ(agent_.Start(), 1) << "the scripted agent does not listen";
    window_ = MakeConsoleWindow();
  }
  void TearDown() override {
    window_.reset();
    agent_.Stop();
  }

  // Window->Connect to the agent as kUser (or `password`); its result.
  int ConnectWindow(int reportFailure = 1, const char* password = kPassword) {
    return window_->Connect("127.0.0.1", agent_.port(), kUser, password, reportFailure, 10000);
  }
  // Connects and requires success.
  void ConnectOrFail() { ASSERT_EQ(ConnectWindow(), 1) << "the window did not connect to the scripted agent"; }

  // Replaces the answer of an operation (see AgentScript::Answer); Fail makes it fail.
  void Answer(const std::string& op, AgentScript::Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_[op] = std::move(answer);
  }
  void Fail(const std::string& op) {
    Answer(op, [](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) { return 0; });
  }
  // Answers `op` as by default, with these output texts changed.
  void AnswerTexts(const std::string& op, std::map<std::string, std::string> texts) {
    Answer(op, [this, op, texts](DRX_ConfigObj*, DRX_ConfigObj* out, DRX_NetServerAgent*) {
      if (!DefaultAnswer(op, out)) return 0;
      for (const auto& [name, value] : texts) {
        if (!Put(out, name.c_str(), value)) return 0;
      }
      return 1;
    });
  }
  // Back to the default answer.
  void Restore(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_.erase(op);
  }
  // Calls of an operation so far, and copies of their inputs (a record named after the
  // operation with the inputs under their wire names).
  size_t Count(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inputs_.find(op);
    return it != inputs_.end() ? it->second.size() : 0;
  }
  std::vector<DRX_ConfigObj> Inputs(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DRX_ConfigObj> copies;
    for (const auto& record : inputs_[op]) copies.push_back(*record);
    return copies;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    inputs_.clear();
  }

  // The server side; hold Lock() while reading or changing it.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
  KRL_Config* ServerProduct() { return &server_product_; }
  DRX_SyncConfigUser* ServerUser() { return &server_user_; }
  ServerCounters* ServerStatus() { return &counters_; }
  CommandRow* CommandStatus(u32 id) { return &rows_[id]; }

  // Adds a command with one pair to the server side and moves the CommandsStatusId on; its id.
  u32 AddServerCommand(const std::string& name, const std::string& src = "/tmp/src", const std::string& dst = "/tmp/dst") {
    DRX_SyncCommand command(nullptr);
    u32 id = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!command.SetName(name.c_str()) || !command.ClearPairList() ||
        !command.AddSyncPair(src.c_str(), dst.c_str(), 1, nullptr) ||
        !server_user_.GetCommandList()->AddCommand(&command, &id)) {
      ADD_FAILURE() << "the server-side command " << name << " was not added";
      return 0;
    }
    ++counters_.commandsStatusId;
    return id;
  }

  krl_test::DataRoot root_{"corvanc"};
  RecordingUiServices ui_;
  DRX_LoginPacer pacer_{DRX_LoginPacingSettings{1, 1, 60000, 64}};
  ProtocolServer agent_;
  std::unique_ptr<DRX_CorvantileCln> window_;

 private:
  int DefaultAnswer(const std::string& op, DRX_ConfigObj* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (op == "GetServerInfo") {
      return Put(out, "ServerProductType", u32{KRL_PRODUCT_SERVER}) && Put(out, "ServerVersion", "18.4.16") &&
             Put(out, "ServerHostName", kServerHost);
    }
    if (op == "GetServiceInfo") {
      return Put(out, "ServiceHostName", kServerHost) && Put(out, "ServiceUserName", kServiceUser);
    }
    if (op == "GetProductConfig") return Replace(out, "Config", [&](DRX_ConfigObj* r) { return server_product_.Serialize(r); });
    if (op == "GetUserConfig") {
      return Replace(out, "Config", [&](DRX_ConfigObj* r) { return server_user_.Serialize(r, KRL_SECRETS_PLAIN); });
    }
    if (op == "GetStatusEx2") {
      return Replace(out, "ServerStatus", [&](DRX_ConfigObj* r) { return FillServerStatus(r); }) &&
             Replace(out, "CommandsStatus", [&](DRX_ConfigObj* r) { return FillStatusList(r); }) &&
             Replace(out, "MonitorsStatus", [](DRX_ConfigObj*) { return 1; });
    }
    if (op == "GetCommandStatusList") {
      return Put(out, "CommandsStatusId", counters_.commandsStatusId) &&
             Replace(out, "StatusListObj", [&](DRX_ConfigObj* r) { return FillStatusList(r); });
    }
    return 1;
  }
  template <class T>
  static int Put(DRX_ConfigObj* out, const char* name, T value) {
    out->DeleteField(name);
    return out->AddField(name, value);
  }
  template <class Fill>
  static int Replace(DRX_ConfigObj* out, const char* name, Fill fill) {
    out->DeleteField(name);
    DRX_ConfigObj* record = out->AddConfigObj(name);
    return record != nullptr && fill(record);
  }
  int FillServerStatus(DRX_ConfigObj* r) {
    return r->AddField("ServerStatus", u32{1}) && r->AddField("CommandsStatusId", counters_.commandsStatusId) &&
           r->AddField("CommandCount", server_user_.GetCommandList()->GetCommandCount()) &&
           r->AddField("RunningTasks", counters_.runningTasks) && r->AddField("ErrorTasks", counters_.errorTasks) &&
           r->AddField("LastDebugMessageId", counters_.lastDebugMessageId);
  }
  int FillStatusList(DRX_ConfigObj* list) {
    for (auto* item = server_user_.GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      const CommandRow& row = rows_[command->GetId()];
      DRX_ConfigObj* r = list->AddConfigObj(std::to_string(command->GetId()).c_str());
      if (r == nullptr || !r->AddField("Id", command->GetId()) || !r->AddField("Name", command->GetName()) ||
          !r->AddField("LastSync", row.lastSync.c_str()) || !r->AddField("Data", "NA") ||
          !r->AddField("Status", row.state) || !r->AddField("Performance", "NA") ||
          !r->AddField("StatusCode", row.statusCode) || !r->AddField("StatusString", row.statusText.c_str())) {
        return 0;
      }
    }
    return 1;
  }

  std::mutex mutex_;
  KRL_Config server_product_{KRL_PRODUCT_SERVER};                      // guarded by mutex_
  DRX_SyncConfigUser server_user_{&server_product_, nullptr};          // guarded by mutex_
  ServerCounters counters_;                                            // guarded by mutex_
  std::map<u32, CommandRow> rows_;                                     // guarded by mutex_
  std::map<std::string, AgentScript::Answer> overrides_;               // guarded by mutex_
  std::map<std::string, std::vector<std::unique_ptr<DRX_ConfigObj>>> inputs_;  // guarded by mutex_
};

// A window connected to a real `corvans -console` on loopback (its own data root, a free
// port) as the server account, which holds every permission. The window shares the test's
// data root with the server (its files are "corvan_client_user.tdx" and the pins beside the
// server's own). LoginAs makes an account with the given permissions and connects the window
// with it; StartSecondServer starts another server with a data root of its own (the test's
// CORVANTILE_ROOT is back on the first one's afterwards).
class ConsoleServerWindowTest : public ConsoleServerTest {
 protected:
  void SetUp() override {
    ConsoleServerTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = MakeConsoleWindow();
    ASSERT_EQ(ConnectWindow(corvans_test::kServerUser, corvans_test::kServerPassword), 1)
        << "the window did not connect to the server";
  }
  void TearDown() override {
    window_.reset();
    ConsoleServerTest::TearDown();
  }

  int ConnectWindow(const char* user, const char* password, u16 port = 0) {
    return window_->Connect("127.0.0.1", port != 0 ? port : port_, user, password, 1, 30000);
  }
  // Adds the account (through a client logged in as the server account) and connects the
  // window as it; 1 when connected.
  int LoginAs(const char* user, const char* password, u32 permissions) {
    auto admin = Login();
    u32 id = 0;
    if (admin == nullptr || !admin->AddUser(user, password, permissions, &id)) {
      ADD_FAILURE() << "the account " << user << " was not added";
      return 0;
    }
    return ConnectWindow(user, password);
  }
  // A user without permission 32 (server configuration): every other permission.
  int LoginWithoutServerConfig() { return LoginAs("limited", "Limited-pw1", KRL_PERM_ALL & ~KRL_PERM_SERVER_CONFIG); }

  // Starts the second server (data root "rootB" beside the first, port port2_); its port, 0
  // on failure.
  u16 StartSecondServer() {
    PreparePartner();
    if (HasFatalFailure()) return 0;
    StartPartner();
    return HasFatalFailure() ? 0 : port2_;
  }

  RecordingUiServices ui_;
  std::unique_ptr<DRX_CorvantileCln> window_;
};

}  // namespace drx_test
