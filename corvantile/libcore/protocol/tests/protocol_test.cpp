// The proxy, the wire and the dispatcher together: records handed over and back, replies
// that fail a call, and the access rules the dispatcher applies.
#include <gtest/gtest.h>

#include "libbase/testing/report_capture.h"
#include "libcore/protocol/testing/test_agent.h"

namespace {

using drx_test::DefaultText;
using drx_test::DefaultU32;
using drx_test::ProtocolServer;

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.Start()); }
  ProtocolServer server;
};

TEST_F(ProtocolTest, FieldsCrossTheWireBothWays) {
  auto client = server.Connect();
  ASSERT_NE(client, nullptr);
  u32 id = 0, status = 0;
  std::string name;
  ASSERT_TRUE(client->GetCommandInfo(7, &id, &name, &status));
  EXPECT_EQ(id, DefaultU32(DRX_OP_GetCommandInfo, 1));
  EXPECT_EQ(name, DefaultText("GetCommandInfo", "Name"));
  EXPECT_EQ(status, DefaultU32(DRX_OP_GetCommandInfo, 3));
  auto call = server.script.LastCall();
  ASSERT_NE(call, nullptr);
  u32 index = 0;
  EXPECT_TRUE(call->GetField("Index", &index));
  EXPECT_EQ(index, 7u);
}

TEST_F(ProtocolTest, RecordsAreLentAndHandedOver) {
  auto client = server.Connect();
  ASSERT_NE(client, nullptr);
  DRX_ConfigObj command("MyCommand");
  command.AddField("Name", "backup");
  ASSERT_TRUE(client->SetCommandObj(3, &command));
  EXPECT_STREQ(command.GetName(), "CommandObj");  // renamed to its wire name, and the caller's again
  EXPECT_EQ(command.GetParent(), nullptr);
  ASSERT_TRUE(client->SetCommandObj(4, &command));  // can be sent again
  auto call = server.script.LastCall();
  DRX_ConfigObj* sent = nullptr;
  ASSERT_TRUE(call->GetField("CommandObj", &sent));
  std::string value;
  EXPECT_TRUE(sent->GetField("Name", &value));
  EXPECT_EQ(value, "backup");

  DRX_ConfigObj* server_status = nullptr;
  DRX_ConfigObj* commands = nullptr;
  DRX_ConfigObj* monitors = nullptr;
  ASSERT_TRUE(client->GetStatusEx2(&server_status, &commands, &monitors));
  std::unique_ptr<DRX_ConfigObj> a(server_status), b(commands), c(monitors);
  EXPECT_EQ(a->GetParent(), nullptr);
  EXPECT_TRUE(c->GetField("Operation", &value));
  EXPECT_EQ(value, "GetStatusEx2");
}

TEST_F(ProtocolTest, FailedOperationsLeaveNothingBehind) {
  server.script.SetAnswer("SetCommandObj", [](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) { return 0; });
  server.script.SetAnswer("GetStatusEx", [](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
    return outputs->DeleteField("CommandsStatus");
  });
  auto client = server.Connect();
  ASSERT_NE(client, nullptr);
  DRX_ConfigObj command("Mine");
  EXPECT_FALSE(client->SetCommandObj(3, &command));
  EXPECT_EQ(command.GetParent(), nullptr);
  DRX_ConfigObj* first = reinterpret_cast<DRX_ConfigObj*>(&command);
  DRX_ConfigObj* second = first;
  EXPECT_FALSE(client->GetStatusEx(&first, &second));
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(second, nullptr);
  // The connection goes on serving.
  u32 status = 0, id = 0;
  EXPECT_TRUE(client->GetStatus(&status, &id));
}

TEST_F(ProtocolTest, AccessRulesOfTheDispatcher) {
  DRX_ReportCapture reports;
  server.factory.autoLogin = false;
  auto client = server.Connect();
  ASSERT_NE(client, nullptr);
  u32 a = 0, b = 0;
  EXPECT_TRUE(client->GetStatus(&a, &b));
  EXPECT_FALSE(client->GetCommandCount(&a));
  EXPECT_TRUE(reports.Contains("Corvantile Server authentication failed."));

  server.factory.autoLogin = true;
  server.factory.autoPermissions = 1024;
  auto runner = server.Connect();
  ASSERT_NE(runner, nullptr);
  EXPECT_TRUE(runner->StartCommand(1, 1, 0));
  EXPECT_FALSE(runner->StopServer());
  EXPECT_TRUE(reports.Contains("Permission to 'Change Server Configuration' has been denied."));
  EXPECT_TRUE(runner->GetCommandCount(&a));
}

// A request's limit is chosen by its operation and the connection's permissions before its
// body is read: the smallest for an operation the connection may not call (it is read past
// and refused) and for numbers alone, a text's for texts and the open operations, the full
// body for records.
TEST_F(ProtocolTest, RequestLimitsFollowTheOperationAndThePermissions) {
  constexpr u32 kFull = DRX_NET_DEFAULT_MAX_BODY;
  struct Case {
    const char* name;
    bool loggedIn;
    u32 permissions;
    u32 limit;
    bool callable;
  } cases[] = {
      {"GetServerInfo", false, 0, DRX_NET_SMALLEST_BODY, true},
      {"GetServerInfo", true, 1, DRX_NET_SMALLEST_BODY, true},
      {"LoginEx2", false, 0, DRX_NET_TEXT_BODY, true},
      {"LoginEx2", true, 0xFFFFFFFFu, DRX_NET_TEXT_BODY, true},
      {"GetCommandCount", false, 0, DRX_NET_SMALLEST_BODY, false},
      {"SendStatusReport", true, 1, DRX_NET_TEXT_BODY, true},
      {"SendStatusReport", true, 2, DRX_NET_SMALLEST_BODY, false},
      {"SetUserConfig", true, 32, kFull, true},
      {"SetUserConfig", true, 1, DRX_NET_SMALLEST_BODY, false},
      {"SetUserConfig", false, 0, DRX_NET_SMALLEST_BODY, false},
      {"SetCommandObj", true, 256, kFull, true},
      {"SetCommandObj", true, 0xFFFFFFFFu, kFull, true},
      {"SetCommandObj", true, 128, DRX_NET_SMALLEST_BODY, false},
      {"StartCommand", true, 1024, DRX_NET_SMALLEST_BODY, true},
      {"NoSuchOperation", true, 0xFFFFFFFFu, DRX_NET_SMALLEST_BODY, false},
      {"#FilePut", true, 32, kFull, true},
      {"#FilePut", true, 1, DRX_NET_SMALLEST_BODY, false},
  };
  for (const Case& c : cases) {
    DRX_NetServerAgent agent;
    agent.SetAuthenticated(c.loggedIn ? 1 : 0);
    agent.SetPermissions(c.permissions);
    const DRX_NetRequestGate::Limit limit = server.server()->RequestLimit(&agent, c.name);
    const std::string what = std::string(c.name) + " with " + std::to_string(c.permissions);
    // Before login no body is larger than the pre-login bound.
    EXPECT_EQ(c.loggedIn ? c.limit : std::min(c.limit, DRX_NET_PRELOGIN_MAX_BODY), limit.bytes) << what;
    EXPECT_EQ(c.callable, limit.callable) << what;
  }
}

}  // namespace
