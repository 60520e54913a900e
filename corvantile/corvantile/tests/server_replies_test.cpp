// The server words against a scripted protocol server that breaks one reply: one that never
// comes, a frame of the wrong kind, a connection closed in the middle of a reply, an "OK"
// without its fields, a list that claims 4294967295 rows. The utility runs in this process,
// so that its reply time-out can be short; each case checks the lines it prints (the true
// cause, and nothing that names another) and its exit code.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "corvantile.h"
#include "corvantile/testing/program_runner.h"
#include "libbase/drx_netframe.h"
#include "libbase/drx_netmessage.h"
#include "libbase/drx_sync.h"
#include "libcore/protocol/login.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "user_configurations.h"

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-pw";
// The reply time-out of a case whose reply never comes, and of every other case.
constexpr u32 kShortTimeoutMs = 2000;
constexpr u32 kLongTimeoutMs = DRX_CORVANTILE_REPLY_TIMEOUT;

// What the scripted operation of a case does in place of its answer.
using Breakage = std::function<int(DRX_ConfigObj* outputs, DRX_NetServerAgent* connection)>;

struct ReplyCase {
  const char* name;
  std::vector<std::string> args;
  const char* operation;  // the request that is broken
  Breakage breakage;
  std::string out;        // after the banner; "@" stands for the connected line, "#" for the server
  int exitCode;
  u32 timeoutMs;
};

// The first `bytes` bytes of a reply frame "OK" that holds one field.
std::string CutReply(size_t bytes) {
  DRX_NetMessage reply;
  reply.Init("OK");
  reply.GetData()->AddField("CommandCount", static_cast<u32>(7));
  std::string body, frame;
  u32 error = 0;
  EXPECT_TRUE(DRX_NetEncodeMessage(reply, &body, &error)) << error;
  DRX_NetAppendFrame(DRX_NetFrameKind::kReply, 1, body, &frame);
  return frame.substr(0, bytes);
}

class ServerReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    corvantile_test::LoadConfigurations();
    server_.factory.autoLogin = false;
    drx_test::ScriptAccountLogin(&server_.script, kUser, kPassword, &pacer_);
    server_.script.SetAnswer("GetServerInfo", [](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      outputs->Clear();
      return outputs->AddField("ServerProductType", KRL_PRODUCT_SERVER) && outputs->AddField("ServerVersion", "1.0") &&
             outputs->AddField("ServerHostName", "scripted");
    });
    server_.script.SetAnswer("GetCommandInfoByName", [](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      std::string name;
      return inputs->GetField("CommandName", &name) && name == "Docs" && outputs->DeleteField("CommandId") &&
             outputs->AddField("CommandId", static_cast<u32>(3));
    });
    server_.script.SetAnswer("GetCommandInfo", [this](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) {
      ++rows_asked_;
      return 1;
    });
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    release_.Set();  // answers still holding their reply back end before the server stops
    server_.Stop();
  }

  // Runs the utility in this process against the scripted server: the exit code its main
  // would return, and what it printed on standard output after the banner.
  int RunWord(const std::vector<std::string>& words, u32 timeoutMs, std::string* out) {
    std::vector<std::string> args = {"corvantile"};
    args.insert(args.end(), words.begin(), words.end());
    args.insert(args.end(), {"-host", "127.0.0.1", "-port", std::to_string(server_.port()), "-user", kUser,
                             "-password", kPassword});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    DRX_Corvantile app;
    app.SetRequestTimeout(timeoutMs);
    testing::internal::CaptureStdout();
    const int result = app.Execute(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    *out = corvantile_test::AfterBanner(testing::internal::GetCapturedStdout());
    return result != 0 ? 0 : 1;
  }

  std::string Expand(const std::string& pattern) const {
    const std::string connected =
        std::string("Connected To: ") + KRL_GetProductName(KRL_PRODUCT_SERVER) + " v1.0 @ scripted\n\n";
    const std::string server = "127.0.0.1:" + std::to_string(server_.port());
    std::string out;
    for (char c : pattern) out += c == '@' ? connected : c == '#' ? server : std::string(1, c);
    return out;
  }

  krl_test::DataRoot root_{"replies"};
  DRX_LoginPacer pacer_;
  drx_test::ProtocolServer server_;
  DRX_Event release_{1, 0};
  std::atomic<u32> rows_asked_{0};
};

TEST_F(ServerReplies, AFailedRequestSaysWhyAndNothingElse) {
  const ReplyCase cases[] = {
      // The command exists: the lookup that times out is no "Invalid command name".
      {"TimeOut", {"-server_command_info", "Docs"}, "GetCommandInfoByName",
       [this](DRX_ConfigObj*, DRX_NetServerAgent*) {
         release_.Wait(DRX_CORVANTILE_REPLY_TIMEOUT);
         return 1;
       },
       "@Request GetCommandInfoByName to # failed: no reply within the reply time-out of 2 s.\n", 1,
       kShortTimeoutMs},
      {"WrongFrameKind", {"-server_show_commands"}, "GetCommandCount",
       [](DRX_ConfigObj*, DRX_NetServerAgent* connection) {
         std::string frame;
         DRX_NetAppendFrame(DRX_NetFrameKind::kRequest, 1, CutReply(1000).substr(DRX_NET_HEADER_SIZE), &frame);
         connection->GetTransport()->SendRawBytes(frame, 0, nullptr);
         return 1;
       },
       "@Request GetCommandCount to # failed: a malformed or unexpected reply.\n", 1, kLongTimeoutMs},
      {"ClosedMidReply", {"-server_show_commands"}, "GetCommandCount",
       [](DRX_ConfigObj*, DRX_NetServerAgent* connection) {
         connection->GetTransport()->SendRawBytes(CutReply(DRX_NET_HEADER_SIZE + 8), 0, nullptr);
         connection->GetTransport()->Close();
         return 1;
       },
       "@Request GetCommandCount to # failed: the connection was closed (secure channel error).\n", 1,
       kLongTimeoutMs},
      {"OkWithoutFields", {"-server_command_info", "Docs"}, "GetCommandInfoByName",
       [](DRX_ConfigObj*, DRX_NetServerAgent* connection) {
         DRX_NetMessage ok;
         ok.Init("OK");
         connection->GetTransport()->SendMessageA(0, &ok, nullptr);
         return 1;
       },
       "@Request GetCommandInfoByName to # failed: the reply lacks its field CommandId.\n", 1, kLongTimeoutMs},
      // The request for the server's reasons that follows, on the connection that broke, is
      // not told again.
      {"ClosedBeforeTheReasons", {"-server_start_command", "Docs"}, "StartCommand",
       [](DRX_ConfigObj*, DRX_NetServerAgent* connection) {
         connection->GetTransport()->Close();
         return 1;
       },
       "@Unable to start command - Docs\nRequest StartCommand to # failed: the connection was closed (secure channel "
       "error).\n",
       1, kLongTimeoutMs},
      {"ClaimedCount", {"-server_show_commands"}, "GetCommandCount",
       [](DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
         outputs->Clear();
         return outputs->AddField("CommandCount", 0xFFFFFFFFu);
       },
       "@The server claims 4294967295 sync commands; this client asks for at most 100000 rows of a list.\n", 1,
       kLongTimeoutMs},
      // The server's own refusal still names the command.
      {"Refused", {"-server_command_info", "Nope"}, "", nullptr, "@Invalid command name - Nope\n", 1, kLongTimeoutMs},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    release_.Reset();
    const drx_test::AgentScript::Answer earlier = server_.script.GetAnswer(c.operation);
    if (c.breakage) {
      server_.script.SetAnswer(c.operation, [&c](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent* connection) {
        return c.breakage(outputs, connection);
      });
    }
    std::string out;
    EXPECT_EQ(RunWord(c.args, c.timeoutMs, &out), c.exitCode) << out;
    EXPECT_EQ(out, Expand(c.out));
    release_.Set();
    server_.script.SetAnswer(c.operation, earlier);
  }
  EXPECT_EQ(rows_asked_.load(), 0u) << "no row of a list longer than the bound is asked for";
}

}  // namespace
