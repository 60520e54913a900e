// The server connector: which UDP answers count as a server of the product, and the
// connection failures it reports or keeps quiet about, leaving the caller's pointer alone.
#include "libcore/protocol/syncconnector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/config/tests/userconf_fixtures.h"
#include "libcore/protocol/login.h"
#include "libcore/protocol/testing/test_agent.h"

namespace {

// What the test's UDP server answers: a product type (0: no "ProductType" field), or
// nothing at all.
struct UdpAnswer {
  // Atomic because the test thread writes these fields between probes while AnswerProbe reads them
  // on the server's side, where a probe can be handled as the test waits.
  std::atomic<u32> productType{112};
  std::atomic<bool> silent{false};
};

// Returns 1 even when it stays silent, so silence is shown by leaving data->answer unset and not
// by a failed return. The reply's fields are filled in before answer is set to 1.
int AnswerProbe(tagDRX_UDP_SERVER_CMD_DATA* data) {
  const auto* answer = static_cast<UdpAnswer*>(data->context);
  if (answer->silent) return 1;
  if (answer->productType != 0) data->reply->AddField("ProductType", answer->productType.load());
  data->reply->AddField("ProductVersion", "18.4.16");
  data->answer = 1;
  return 1;
}

class SyncConnectorTest : public userconf_testing::UserConfTest {
 protected:
  // The base set-up runs first because the connector is handed the addresses of its configuration
  // objects.
  void SetUp() override {
    UserConfTest::SetUp();
    connector_ = std::make_unique<DRX_SyncConnector>(&config_, user_.get(), nullptr);
  }
  // Declared in the derived fixture, so it is destroyed before the base members it points to.
  std::unique_ptr<DRX_SyncConnector> connector_;
};

TEST_F(SyncConnectorTest, OnlyServersOfTheProductCountAsRunning) {
  // Declared before the UDP server, so it outlives it: the server keeps this address as the
  // callback's context.
  UdpAnswer answer;
  DRX_UdpServerSettings settings;
  settings.burst = 100;
  // Port 0 lets the system pick a free port; the probes below ask GetPort() for the real one.
  DRX_UdpServer udp(DRX_UDP_PROTOCOL_DISCOVERY, 0, AnswerProbe, &answer, nullptr, settings);
  ASSERT_TRUE(udp.IsValid());
  ASSERT_TRUE(udp.Start(nullptr));
  struct Case {
    u32 productType;  // 0: the field is missing
    bool silent;
    int running;
  };
  // The two accepted types are 112 and 138. 101 is a type that must be turned down, 0 an answer
  // without the field, and the last row a good type that is never sent.
  const Case cases[] = {
      {112, false, 1}, {138, false, 1}, {101, false, 0}, {0, false, 0}, {112, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.productType) + (c.silent ? " silent" : ""));
    answer.productType = c.productType;
    answer.silent = c.silent;
    // 7 is none of the types in the table, so finding it afterwards shows that a probe returning 0
    // wrote nothing to the output.
    u32 type = 7;
    DRX_ReportCapture reports;
    EXPECT_EQ(connector_->IsServerRunning("127.0.0.1", udp.GetPort(), c.silent ? 300 : 3000, &type), c.running);
    EXPECT_EQ(type, c.running ? c.productType : 7u);
    EXPECT_TRUE(reports.Texts().empty());
  }
}

TEST_F(SyncConnectorTest, ARefusedConnectionIsNeverReported) {
  // Starting a server and destroying it at the end of the block yields a port that was just in use
  // and now has no listener, so the connection is refused.
  u16 port = 0;
  {
    drx_test::ProtocolServer gone;
    ASSERT_TRUE(gone.Start());
    port = gone.port();
  }
  // Only a recognisable non-null address; the test compares it and never uses it as an interface.
  auto* kept = reinterpret_cast<DRX_CorvantileInterface*>(connector_.get());
  DRX_CorvantileInterface* out = kept;
  DRX_ReportCapture reports;
  // Reporting is switched on with the 1, and still no text may appear, unlike the login failures
  // further down.
  EXPECT_FALSE(connector_->Connect("127.0.0.1", port, 2000, 1, &out));
  EXPECT_EQ(out, kept);
  EXPECT_TRUE(reports.Texts().empty());
}

// A server whose agents check logins against the account "operator" / "op-pw" in mode 2.
class ConnectorServerTest : public SyncConnectorTest {
 protected:
  void SetUp() override {
    SyncConnectorTest::SetUp();
    ASSERT_TRUE(user_->SetServerUserName("operator"));
    ASSERT_TRUE(user_->SetServerPassword("op-pw"));
    // The agents must not count as logged in from the start, or a wrong password would go
    // unnoticed. The script is set before Start(), so the first connection already meets it.
    server_.factory.autoLogin = false;
    drx_test::ScriptAccountLogin(&server_.script, "operator", "op-pw", &pacer_);
    ASSERT_TRUE(server_.Start());
  }

  // Connects with reportErrors set and unset; both must fail the same way, only the first
  // may report, and the caller's pointer stays as it was. The reports of the first.
  std::vector<std::string> FailBothWays() {
    auto* kept = reinterpret_cast<DRX_CorvantileInterface*>(connector_.get());
    DRX_CorvantileInterface* out = kept;
    {
      DRX_ReportCapture quiet;
      EXPECT_FALSE(connector_->Connect("127.0.0.1", server_.port(), 5000, 0, &out));
      // Other reports are allowed in the quiet run; only texts that speak of the server are ruled
      // out.
      for (const std::string& text : quiet.Texts()) EXPECT_EQ(text.find("Corvantile Server"), std::string::npos);
    }
    DRX_ReportCapture reports;
    EXPECT_FALSE(connector_->Connect("127.0.0.1", server_.port(), 5000, 1, &out));
    // Both calls share this pointer, so one comparison covers the two of them.
    EXPECT_EQ(out, kept);
    return reports.Texts();
  }

  // Declared before server_, so it is destroyed after it; the server's script holds its address.
  // The tiny delays keep tests with refused logins short.
  DRX_LoginPacer pacer_{{.baseDelay = 1, .maxDelay = 2}};
  drx_test::ProtocolServer server_;
};

TEST_F(ConnectorServerTest, ConnectHandsOverALoggedInInterface) {
  DRX_CorvantileInterface* out = nullptr;
  ASSERT_TRUE(connector_->Connect("127.0.0.1", server_.port(), 5000, 1, &out));
  ASSERT_NE(out, nullptr);
  // The caller owns the interface it receives.
  std::unique_ptr<DRX_CorvantileInterface> server(out);
  DRX_ConfigObj* status = nullptr;
  EXPECT_TRUE(server->GetServerStatus(&status));  // needs the login
  delete status;
  EXPECT_STREQ(server_.script.LastCall()->GetName(), "GetServerStatus");
}

TEST_F(ConnectorServerTest, LoginFailuresAreReportedOnlyWhenAsked) {
  ASSERT_TRUE(user_->SetServerPassword("wrong"));
  std::vector<std::string> reports = FailBothWays();
  const std::vector<std::string> refused = {"127.0.0.1 - Corvantile Server authentication failed.",
                                            "Please, login with a valid user name and password."};
  ASSERT_GE(reports.size(), 2u);
  // Only the last two texts are compared, as others may come before them.
  EXPECT_EQ(std::vector<std::string>(reports.end() - 2, reports.end()), refused);

  // The exchange itself fails.
  server_.script.SetAnswer("LoginEx2", [](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) { return 0; });
  reports = FailBothWays();
  EXPECT_EQ(reports.back(), "Cannot login to Corvantile Server - operator@127.0.0.1");
}

TEST_F(ConnectorServerTest, AnAccountGivenByTheCallerIsTheOneThatLogsIn) {
  // The user configuration's account is wrong: only the given one may count.
  ASSERT_TRUE(user_->SetServerPassword("wrong"));
  DRX_CorvantileInterface* out = nullptr;
  // The old text must be gone after a successful call, not merely left alone.
  std::string failure = "stale";
  ASSERT_TRUE(connector_->Connect("127.0.0.1", server_.port(), 5000, 1, "operator", "op-pw", &out, &failure));
  std::unique_ptr<DRX_CorvantileInterface> server(out);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(server->GetLoginUserName(), "operator");

  // Now the roles are swapped: the configuration is right and the given password wrong, so a
  // fallback to the configuration would let this connection through.
  ASSERT_TRUE(user_->SetServerPassword("op-pw"));
  out = nullptr;
  DRX_ReportCapture reports;
  EXPECT_FALSE(connector_->Connect("127.0.0.1", server_.port(), 5000, 0, "operator", "not-it", &out, &failure));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(failure,
            "127.0.0.1 - Corvantile Server authentication failed.\nPlease, login with a valid user name and password.");
  for (const std::string& text : reports.Texts()) EXPECT_EQ(text.find("Corvantile Server"), std::string::npos);
}

TEST_F(ConnectorServerTest, AServerThatWillNotSayWhatItIsIsLeft) {
  // The account is correct here, so the failure comes from the unanswered GetServerInfo call
  // alone.
  server_.script.SetAnswer("GetServerInfo", [](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) { return 0; });
  const std::vector<std::string> reports = FailBothWays();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), "127.0.0.1 - Cannot get Corvantile Server info");
}

}  // namespace
