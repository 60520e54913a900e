// The controller's command line and discovery answer, the agent factory (agents by
// connection id, the login mode rule) and the information operations of the first agent.

#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvans/corvansctrl.h"
#include "corvans/corvansentry.h"
#include "corvans/agent/corvansfact.h"
#include "corvans/tests/agent_fixture.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/drx_netserver.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/testing/data_root.h"

namespace {

// Runs ParseCommandLine on the words (the program name is added).
int Parse(DRX_CorvantileCtrl* controller, std::vector<std::string> words) {
  // The program name is inserted before the pointers are collected, because an insertion moves the
  // strings and would leave earlier pointers dangling. The words are taken by value so that the
  // caller's row stays unchanged.
  words.insert(words.begin(), "corvans");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  return controller->ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Words that follow an option are joined with a space into the field named after it, and a
// repeated option adds to its field: "-conf_name a -console -conf_name b" gives "a b". An option
// without words still creates an empty field, while a word before the first option makes the parse
// return 0.
TEST(CorvansCommandLine, OptionsCollectTheirWords) {
  struct Case {
    std::vector<std::string> words;
    int result;
    const char* confName;  // null: no field
  };
  const Case cases[] = {
      {{}, 1, nullptr},
      {{"-console"}, 1, nullptr},
      {{"-conf_name", "a", "b"}, 1, "a b"},
      {{"-conf_name", "a", "-console", "-conf_name", "b"}, 1, "a b"},
      {{"-conf_name"}, 1, ""},
      {{"word", "-console"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    // A new controller for each row, because fields collect their words and would otherwise carry
    // over from row to row.
    DRX_CorvantileCtrl controller;
    EXPECT_EQ(Parse(&controller, c.words), c.result);
    std::string value;
    const int found = controller.GetParams()->GetField("conf_name", &value);
    // Presence is checked apart from the value, so that an empty field and a missing one are told
    // apart.
    EXPECT_EQ(found, c.confName != nullptr ? 1 : 0);
    if (c.confName != nullptr) {
      EXPECT_EQ(value, c.confName);
    }
  }
}

TEST(CorvansDiscovery, AnswersOnlyTheServerInfoRequest) {
  DRX_CorvantileCtrl controller;
  for (u32 command : {DRX_UDP_CMD_SERVER_INFO, 2u}) {
    DRX_ConfigObj reply(DRX_UDP_SERVER_INFO);
    tagDRX_UDP_SERVER_CMD_DATA data;
    data.command = command;
    data.reply = &reply;
    data.context = &controller;
    // The callback is static and reaches its controller through data.context. It returns 1 for
    // both commands; whether a reply is to be sent is told by data.answer alone.
    EXPECT_EQ(DRX_CorvantileCtrl::AnswerServerInfo(&data), 1);
    EXPECT_EQ(data.answer, command == DRX_UDP_CMD_SERVER_INFO ? 1 : 0);
    u32 type = 0;
    std::string version;
    // GetField returns 1 for a found field and 0 otherwise, so comparing it with the answer checks
    // both directions: fields present when answered, absent when not.
    EXPECT_EQ(reply.GetField("ProductType", &type), data.answer);
    EXPECT_EQ(reply.GetField("ProductVersion", &version), data.answer);
    if (data.answer) {
      EXPECT_EQ(version, KRL_PRODUCT_VERSION);
    }
  }
}

TEST(CorvansConsole, ReportLine) {
  EXPECT_EQ(DRX_FormatConsoleLine(DRX_LEVEL_INFO, "2026/01/02", "10:11:12", "Started"),
            " I  2026/01/02 10:11:12 Started\n");
  // A level without a letter of its own, here 7, is shown as ERR. Both tags are three characters
  // wide, so the columns after them line up.
  EXPECT_EQ(DRX_FormatConsoleLine(7, "d", "t", "x"), "ERR d t x\n");
}

// Members are built in the order they are declared: the data root first, then the configuration,
// then the user configuration that takes its address. The factories are locals of the cases, so
// they are gone before the connections and the host they were given.
class CorvansFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(user_.IsValid());
    host_.service = std::make_unique<DRX_CommandService>(&config_, &user_, nullptr, nullptr);
  }

  // The fixture keeps ownership and hands out a plain pointer. The vector holds unique_ptr, so its
  // growth does not move connections handed out earlier.
  DRX_NetServerAgent* Connection(u32 id) {
    connections_.push_back(std::make_unique<DRX_NetServerAgent>());
    connections_.back()->SetId(id);
    return connections_.back().get();
  }

  krl_test::DataRoot root_{"corvans_fact"};
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_SyncConfigUser user_{&config_, nullptr};
  std::vector<std::unique_ptr<DRX_NetServerAgent>> connections_;
  DRX_FakeAgentHost host_;
};

TEST_F(CorvansFactoryTest, AgentsAreFiledByConnectionAndDeletedOnce) {
  DRX_CorvantileFact factory(nullptr, &host_);
  DRX_CorvantileAgent* first = factory.CreateAgent(Connection(7));
  DRX_CorvantileAgent* second = factory.CreateAgent(Connection(8));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetAgentId(), 7u);
  EXPECT_EQ(factory.GetAgent(7), first);
  EXPECT_EQ(factory.GetAgent(8), second);
  EXPECT_EQ(factory.GetAgentCount(), 2u);

  DRX_ReportCapture reports;
  // The first delete returns 1 and the second, below, returns 0 with an error report, so a
  // repeated disconnect does no harm to the agent filed under 8.
  EXPECT_EQ(factory.DeleteAgent(7), 1);
  // A late request or a second disconnect of the old id finds nothing.
  EXPECT_EQ(factory.GetAgent(7), nullptr);
  EXPECT_EQ(factory.DeleteAgent(7), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Invalid agent Id - 7"));
  EXPECT_EQ(factory.GetAgent(8), second);
  // A null connection gives a null agent and a report, not a crash.
  EXPECT_EQ(factory.CreateAgent(nullptr), nullptr);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Cannot create DRX_CorvantileAgent"));
  // The stop-server event starts unset; the destructor deletes the agents still filed.
  EXPECT_EQ(factory.GetStopServerEvent()->Wait(0), DRX_WAIT_TIMEOUT);
}

TEST_F(CorvansFactoryTest, LoginModeAndServerInformation) {
  struct Case {
    int enableOsLogon;
    u32 serverLogonMode;
    u32 loginMode;
  };
  // With the OS logon disabled the mode is 2 whatever the server logon mode says, as in {0, 1, 2}.
  // With it enabled the server logon mode is passed on as it is, as in {1, 1, 1}.
  const Case cases[] = {{0, 0, 2}, {0, 1, 2}, {1, 0, 0}, {1, 1, 1}, {1, 2, 2}};
  DRX_CorvantileFact factory(nullptr, &host_);
  DRX_CorvantileAgent* agent = factory.CreateAgent(Connection(3));
  ASSERT_NE(agent, nullptr);
  for (const Case& c : cases) {
    {
      // The lock ends with this block, before the factory and the agent are asked: a shared_mutex
      // is not recursive, and a call that locks the configuration would hang on it.
      std::unique_lock<std::shared_mutex> lock(user_.GetConfigLock());
      user_.SetEnableOsLogon(c.enableOsLogon);
      user_.SetServerLogonMode(c.serverLogonMode);
    }
    EXPECT_EQ(factory.GetLoginMode(), c.loginMode) << c.enableOsLogon << " " << c.serverLogonMode;
    // The two modes start at 9, a value no row uses, so an output that was not filled in shows up.
    u32 type = 0, osLogon = 9, logonMode = 9;
    std::string version, host;
    ASSERT_EQ(agent->GetServerInfoEx(&type, &version, &host, &osLogon, &logonMode), 1);
    EXPECT_EQ(type, KRL_PRODUCT_SERVER);
    EXPECT_EQ(version, KRL_PRODUCT_VERSION);
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(osLogon, static_cast<u32>(c.enableOsLogon));
    // The agent reports the setting itself, not the derived login mode: for the row {0, 1, 2} this
    // is 1 while GetLoginMode gives 2.
    EXPECT_EQ(logonMode, c.serverLogonMode);
  }
  u32 status = 0, commandsStatus = 0;
  ASSERT_EQ(agent->GetStatus(&status, &commandsStatus), 1);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(commandsStatus, user_.GetCommandsStatus());

  std::string host, user;
  ASSERT_EQ(agent->GetServiceInfo(&host, &user), 1);
  EXPECT_FALSE(host.empty());
  EXPECT_FALSE(user.empty());

  DRX_ReportCapture reports;
  EXPECT_EQ(agent->SaveConfig("x"), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::SaveConfig: saved configurations are not available"));
}

}  // namespace

namespace {

// The controller in this process on a free port (the program fixture's data root and probes).
class CorvansControllerTest : public DRX_ServerProgramTest {
 protected:
  // Returns the result for the caller to assert on, since the ASSERT macros of gtest cannot be
  // used in a function that returns a value.
  int Init(DRX_CorvantileCtrl* controller) {
    std::vector<std::string> words = {"corvans", "-control_port", std::to_string(port_)};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    return controller->Init(static_cast<int>(argv.size()), argv.data());
  }
  // Waits until `count` reports contain `text`.
  bool WaitForReports(const DRX_ReportCapture& reports, const std::string& text, size_t count) {
    // Polls until the deadline. It counts reports that contain the text, not occurrences within
    // one report, and starts from the beginning of the capture each time, so `count` includes
    // reports made before the call.
    const u64 until = DRX_GetTickCount64() + kWaitMs;
    while (DRX_GetTickCount64() < until) {
      size_t seen = 0;
      for (const std::string& report : reports.Texts()) seen += report.find(text) != std::string::npos ? 1 : 0;
      if (seen >= count) return true;
      // Nobody else can set this temporary event, so the wait is a plain pause between two looks.
      DRX_Event().Wait(20);
    }
    return false;
  }
};

TEST_F(CorvansControllerTest, RestartRequestStopsAndStartsEveryPart) {
  // Created before Init so that the reports of the first start are captured too; the count of 2
  // awaited below relies on it.
  DRX_ReportCapture reports;
  DRX_CorvantileCtrl controller;
  ASSERT_EQ(Init(&controller), 1);
  ASSERT_EQ(controller.StartProcess(), 1);
  ASSERT_EQ(controller.WaitStarted(kWaitMs), 1);
  EXPECT_EQ(controller.GetProcessStatus(), DRX_CTRL_RUNNING);
  EXPECT_EQ(controller.GetControlPort(), port_);
  EXPECT_EQ(controller.GetSystemMonitor()->GetProcessStatus(), DRX_SYSMON_ACTIVE);
  EXPECT_EQ(controller.StartProcess(), 0);  // not twice
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SrvCtrl::StartProcess: already running"));

  // The request is only a flag that the running controller picks up by itself, so the test has to
  // wait for the effect.
  controller.RestartRequest = 1;
  // One completion comes from the first start and the second from the restart. Waiting for a
  // single one could succeed before the restart has begun.
  ASSERT_TRUE(WaitForReports(reports, "Initialization Completed", 2));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING, "------------ SERVER RESTART COMMAND ------------"));
  EXPECT_EQ(controller.RestartRequest.load(), 0);
  EXPECT_TRUE(WaitForProbe(1));

  // The states below are checked without waiting, so StopProcess may return only once the control
  // port is closed and the system monitor has stopped.
  EXPECT_EQ(controller.StopProcess(), 1);
  EXPECT_EQ(controller.GetProcessStatus(), DRX_CTRL_ENDED);
  EXPECT_EQ(controller.GetControlPort(), 0);
  EXPECT_EQ(controller.GetSystemMonitor()->GetProcessStatus(), DRX_SYSMON_STOPPED);
  EXPECT_TRUE(WaitForProbe(0));
}

TEST_F(CorvansControllerTest, SavedConfigurationsAreLoadedAtStartAndMadeCurrent) {
  // Each name is followed by a space, so one command gives "Normal run " and an empty list gives
  // "". The shared lock covers the whole walk of the list; calling this while holding the
  // configuration lock would block the thread on itself.
  auto commandNames = [](DRX_CorvantileCtrl* controller) {
    std::shared_lock<std::shared_mutex> lock(controller->GetUserConfig()->GetConfigLock());
    std::string names;
    for (auto* item = controller->GetUserConfig()->GetCommandList()->GetHead(); item != nullptr;
         item = item->GetNext()) {
      names += std::string(item->GetName()) + " ";
    }
    return names;
  };
  {
    // This controller is destroyed at the end of the block, so the second one can learn of the
    // snapshot only from what was written to disk.
    DRX_CorvantileCtrl controller;
    ASSERT_EQ(Init(&controller), 1);
    {
      DRX_SyncConfigUser* user = controller.GetUserConfig();
      // Released before SaveConfig is called below, so that the save is free to lock the
      // configuration itself.
      std::unique_lock<std::shared_mutex> lock(user->GetConfigLock());
      DRX_SyncCommand command(user);
      ASSERT_TRUE(command.SetName("Normal run"));
      ASSERT_TRUE(command.AddSyncPair("/srv/a", "/srv/b", 1, nullptr));
      ASSERT_TRUE(user->GetCommandList()->AddCommand(&command, nullptr));
    }
    ASSERT_TRUE(controller.GetConfigList()->SaveConfig("Normal"));
  }
  DRX_CorvantileCtrl controller;
  ASSERT_EQ(Init(&controller), 1);
  // The snapshot is already listed after Init, before the process is started.
  ASSERT_TRUE(controller.GetConfigList()->IsConfigExists("Normal"));
  ASSERT_EQ(controller.StartProcess(), 1);
  ASSERT_EQ(controller.WaitStarted(kWaitMs), 1);
  // The command was saved in the snapshot only, never in the user configuration's file.
  DRX_ReportCapture reports;
  // An unknown name returns 0 with a report from either load, and the empty command list checked
  // after both shows that nothing was changed.
  EXPECT_EQ(controller.LoadConfiguration("Nope"), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileCtrl::LoadConfiguration: Invalid configuration name - Nope"));
  EXPECT_EQ(controller.LoadCommands("Nope"), 0);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileCtrl::LoadCommands: Invalid configuration name - Nope"));
  EXPECT_EQ(commandNames(&controller), "");
  ASSERT_EQ(controller.LoadCommands("Normal"), 1);
  EXPECT_EQ(commandNames(&controller), "Normal run ");
  {
    std::unique_lock<std::shared_mutex> lock(controller.GetUserConfig()->GetConfigLock());
    // The rename makes the loaded list differ from the snapshot; without it the check after
    // LoadConfiguration would pass even if nothing was loaded.
    ASSERT_TRUE(controller.GetUserConfig()->GetCommandList()->RenameCommand(0, "Renamed"));
  }
  ASSERT_EQ(controller.LoadConfiguration("Normal"), 1);
  EXPECT_EQ(commandNames(&controller), "Normal run ");
  EXPECT_EQ(controller.StopProcess(), 1);
}

}  // namespace
