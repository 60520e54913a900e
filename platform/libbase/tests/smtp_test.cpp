// The mail client against the test SMTP server: the message it builds (headers, bodies,
// attachments), TLS and its verification, logins, the refusal of a plain password to a
// server away from this computer, refused input, and the time-out and stop of a hung server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "libbase/drx_errors.h"
#include "libbase/drx_smtp.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_sync.h"
#include "libbase/testing/report_capture.h"
#include "libbase/testing/smtp_test_util.h"

namespace {

using drx_test::ParseMail;
using drx_test::SmtpServerOptions;
using drx_test::SmtpTestServer;
using Tls = SmtpServerOptions::Tls;

constexpr const char* kUser = "mailer";
constexpr const char* kPassword = "Sekr3t-pw-8831";

// Connects a client to the server with the login, secure flag and connect mode given.
int ConnectTo(DRX_SmtpClient& client, const SmtpTestServer& server, int login = 0, int secure = 0,
              const char* password = kPassword, u32 mode = DRX_SMTP_TLS_IF_AVAILABLE) {
  return client.Connect(server.Host().c_str(), server.Port(), kUser, password, login, secure, mode);
}

int SendText(DRX_SmtpClient& client, const char* to = "to@example.test", const char* subject = "Status") {
  DRX_StringList body;
  body.AddString("All commands ran.");
  return client.SendMessageA("from@example.test", to, subject, &body, 1, nullptr);
}

// No report text and no error text of the client holds the password.
void ExpectNoPassword(const DRX_ReportCapture& reports, const DRX_SmtpClient& client) {
  for (const std::string& text : reports.Texts()) EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_EQ(std::string(client.GetLastErrorText()).find(kPassword), std::string::npos) << client.GetLastErrorText();
}

TEST(SmtpClient, BuildsHeadersAndBodyForEachBodyFormat) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  DRX_SmtpClient client;
  ASSERT_EQ(ConnectTo(client, server), 1) << client.GetLastErrorText();
  const std::string subject = "Bericht \xC3\xBC" "ber Gr\xC3\xB6\xC3\x9F" "e \xE5\xAE\x8C\xE4\xBA\x86 " + std::string(60, 'x');
  const std::string longLine(3000, 'a');  // longer than any raw mail line may be
  struct Case {
    u32 format;
    const char* type;
  } cases[] = {{0, "text/html; charset=UTF-8"}, {1, "text/plain; charset=UTF-8"}};
  for (const Case& c : cases) {
    DRX_StringList body;
    body.AddString("<p>first</p>");
    body.AddString(".a line that starts with a dot");
    body.AddString(longLine.c_str());
    ASSERT_EQ(client.SendMessageA("from@example.test", " a@x.test; b@y.test ,c@z.test,", subject.c_str(), &body,
                                  c.format, nullptr),
              1)
        << client.GetLastErrorText();
  }
  const std::vector<std::string> messages = server.Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    drx_test::ParsedMail mail = ParseMail(messages[i]);
    EXPECT_EQ(mail.headers["x-envelope-to"], "a@x.test,b@y.test,c@z.test");
    EXPECT_EQ(mail.headers["x-envelope-from"], "from@example.test");
    EXPECT_EQ(mail.headers["to"], "a@x.test, b@y.test, c@z.test");
    EXPECT_EQ(mail.headers["from"], "from@example.test");
    EXPECT_EQ(drx_test::DecodeHeaderWords(mail.headers["subject"]), subject);
    EXPECT_FALSE(mail.headers["date"].empty());
    EXPECT_NE(mail.headers["message-id"].find('@'), std::string::npos);
    ASSERT_EQ(mail.parts.size(), 1u);
    EXPECT_EQ(mail.headers["content-type"], cases[i].type);
    EXPECT_EQ(mail.parts[0].body, "<p>first</p>\r\n.a line that starts with a dot\r\n" + longLine + "\r\n");
    size_t longest = 0;
    for (size_t pos = 0, eol; (eol = messages[i].find("\r\n", pos)) != std::string::npos; pos = eol + 2) {
      longest = std::max(longest, eol - pos);
    }
    EXPECT_LE(longest, 998u);
  }
}

TEST(SmtpClient, AttachmentsArriveByteExactWithTheirFormatsType) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  DRX_SmtpClient client;
  ASSERT_EQ(ConnectTo(client, server), 1) << client.GetLastErrorText();
  std::string data;
  for (int i = 0; i < 70000; ++i) data += static_cast<char>((i * 7919) >> 3);
  const std::string path = server.Tree().File("re\"port \xC3\xA9.bin", data);
  struct Case {
    u32 format;
    const char* type;
  } cases[] = {{6, "application/pdf"},
               {9, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
               {2, "text/csv; charset=UTF-8"},
               {5, "application/xml; charset=UTF-8"},
               {14, "application/json; charset=UTF-8"}};
  for (const Case& c : cases) {
    DRX_StringList body;
    body.AddString("<p>report attached</p>");
    ASSERT_EQ(client.SendMessageA("from@example.test", "to@example.test", "Report", &body, 0, path.c_str(), c.format,
                                  nullptr),
              1)
        << client.GetLastErrorText();
  }
  const std::vector<std::string> messages = server.Messages();
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(cases[i].type);
    drx_test::ParsedMail mail = ParseMail(messages[i]);
    ASSERT_EQ(mail.parts.size(), 2u) << messages[i].substr(0, 2000);
    EXPECT_EQ(mail.parts[0].headers["content-type"], "text/html; charset=UTF-8");
    EXPECT_EQ(mail.parts[0].body, "<p>report attached</p>\r\n");
    const std::string type = mail.parts[1].headers["content-type"];
    EXPECT_EQ(type.rfind(std::string(cases[i].type) + "; name=", 0), 0u) << type;
    EXPECT_EQ(drx_test::DecodeHeaderWords(mail.parts[1].headers["content-disposition"]),
              "attachment; filename=\"re\\\"port \xC3\xA9.bin\"");
    EXPECT_TRUE(mail.parts[1].body == data) << "attachment differs after decoding";
  }
}

TEST(SmtpClient, RefusesLineBreaksBadAddressesAndMissingAttachments) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  DRX_SmtpClient client;
  ASSERT_EQ(ConnectTo(client, server), 1) << client.GetLastErrorText();
  struct Case {
    const char* from;
    const char* to;
    const char* subject;
    const char* attachment;
  } cases[] = {
      {"from@example.test", "to@example.test", "Status\r\nBcc: victim@example.test", nullptr},
      {"from@example.test", "to@example.test\nBcc: victim@example.test", "Status", nullptr},
      {"from@example.test\r", "to@example.test", "Status", nullptr},
      {"from@example.test", "to@example.test, x y@example.test", "Status", nullptr},
      {"from@example.test", "<to@example.test>", "Status", nullptr},
      {"from@example.test", "to@", "Status", nullptr},
      {"from@example.test", "to@exa..mple.test", "Status", nullptr},
      {"from@example.test", " ; , ", "Status", nullptr},
      {"a@example.test, b@example.test", "to@example.test", "Status", nullptr},
      {"from@example.test", "to@example.test", "Status", "/nonexistent/report.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " | " + c.to + " | " + c.subject);
    DRX_ReportCapture reports;
    DRX_StringList body;
    body.AddString("text");
    EXPECT_EQ(client.SendMessageA(c.from, c.to, c.subject, &body, 1, c.attachment, 6, nullptr), 0);
    EXPECT_NE(client.GetLastError(), 0u);
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, client.GetLastErrorText())) << client.GetLastErrorText();
  }
  EXPECT_TRUE(server.Messages().empty());
  EXPECT_EQ(SendText(client), 1) << "the client still sends after refusals";
}

TEST(SmtpClient, LoginIsCheckedAtConnectAndNeverShowsThePassword) {
  struct Case {
    const char* name;
    bool failLogin;
    const char* password;
    u32 error;
  } cases[] = {
      {"accepted", false, kPassword, 0},
      {"wrong password", false, "not-the-password", DRX_ERR_MAIL_LOGIN},
      {"server refuses every login", true, kPassword, DRX_ERR_MAIL_LOGIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServerOptions options;
    options.user = kUser;
    options.password = kPassword;
    options.failLogin = c.failLogin;
    SmtpTestServer server(options);
    ASSERT_TRUE(server.Ready());
    DRX_SmtpClient client;
    DRX_ReportCapture reports;
    const int connected = ConnectTo(client, server, 1, 0, c.password);
    ExpectNoPassword(reports, client);
    if (c.error != 0) {
      EXPECT_EQ(connected, 0);
      EXPECT_EQ(client.GetLastError(), c.error) << client.GetLastErrorText();
      EXPECT_NE(server.AuthLog().find("mailer refused"), std::string::npos);
      EXPECT_EQ(SendText(client), 0) << "no send without a connection";
      continue;
    }
    ASSERT_EQ(connected, 1) << client.GetLastErrorText();
    EXPECT_EQ(SendText(client), 1) << client.GetLastErrorText();
    EXPECT_EQ(server.Messages().size(), 1u);
  }
}

// Each stored setting of "Use Secure Connect" and the connect mode against a server without
// TLS, one that offers STARTTLS, one that requires it and one under implicit TLS, with a
// login: what went out and whether it went under TLS, or why it did not. Ticked requires TLS
// and fails with the cause; unticked uses STARTTLS when offered and plain text otherwise (the
// password goes in plain text here because the server is on this computer). A certificate
// that does not verify is refused in every setting, never passed over for plain text.
TEST(SmtpClient, EachConnectSettingAgainstServersWithAndWithoutTls) {
  constexpr const char* kNoTls = "does not offer a secure (TLS) connection";
  constexpr const char* kHandshake = "The secure (TLS) connection with the mail server failed";
  constexpr const char* kNotVerified = "certificate";
  constexpr bool kCa = true;
  struct Case {
    const char* name;
    int secure;
    u32 mode;
    Tls tls;
    bool caFile;
    const char* received;  // "yes"/"no": sent, under TLS or not; null: refused
    const char* cause;     // a part of the refusal's text
  } cases[] = {
      {"unticked, no TLS: plain", 0, DRX_SMTP_TLS_IF_AVAILABLE, Tls::kNone, false, "no", nullptr},
      {"unticked, STARTTLS offered: used", 0, DRX_SMTP_TLS_IF_AVAILABLE, Tls::kStartTls, kCa, "yes", nullptr},
      {"unticked, STARTTLS offered but not verified", 0, DRX_SMTP_TLS_IF_AVAILABLE, Tls::kStartTls, false, nullptr,
       kNotVerified},
      {"unticked with a stored SSL mode: still if available", 0, DRX_SMTP_SSL, Tls::kNone, false, "no", nullptr},
      {"TLS, no STARTTLS: refused", 1, DRX_SMTP_TLS, Tls::kNone, false, nullptr, kNoTls},
      {"TLS, STARTTLS offered", 1, DRX_SMTP_TLS, Tls::kStartTls, kCa, "yes", nullptr},
      {"TLS, STARTTLS required by the server", 1, DRX_SMTP_TLS, Tls::kStartTlsRequired, kCa, "yes", nullptr},
      {"TLS without the CA", 1, DRX_SMTP_TLS, Tls::kStartTlsRequired, false, nullptr, kNotVerified},
      {"ticked with mode 0 (an older default): TLS required", 1, DRX_SMTP_TLS_IF_AVAILABLE, Tls::kNone, false,
       nullptr, kNoTls},
      {"ticked with a number no form offers: TLS required", 1, 7, Tls::kStartTls, kCa, "yes", nullptr},
      {"SSL, no TLS: refused", 1, DRX_SMTP_SSL, Tls::kNone, false, nullptr, kHandshake},
      {"SSL, STARTTLS only: refused", 1, DRX_SMTP_SSL, Tls::kStartTls, kCa, nullptr, kHandshake},
      {"SSL, implicit TLS", 1, DRX_SMTP_SSL, Tls::kImplicit, kCa, "yes", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServerOptions options;
    options.tls = c.tls;
    options.user = kUser;
    options.password = kPassword;
    SmtpTestServer server(options);
    ASSERT_TRUE(server.Ready());
    DRX_SmtpClient client;
    if (c.caFile) client.SetCaFile(server.CaFile().c_str());
    DRX_ReportCapture reports;
    const int connected = ConnectTo(client, server, 1, c.secure, kPassword, c.mode);
    ExpectNoPassword(reports, client);
    if (c.received == nullptr) {
      EXPECT_EQ(connected, 0);
      EXPECT_EQ(client.GetLastError(), static_cast<u32>(DRX_ERR_MAIL_TLS)) << client.GetLastErrorText();
      const std::string text = client.GetLastErrorText();
      EXPECT_NE(text.find(c.cause), std::string::npos) << text;
      EXPECT_EQ(text.find(".."), std::string::npos) << text;
      EXPECT_EQ(server.AuthLog(), "") << "no login before TLS";
      continue;
    }
    ASSERT_EQ(connected, 1) << client.GetLastErrorText();
    ASSERT_EQ(SendText(client), 1) << client.GetLastErrorText();
    const std::vector<std::string> messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u) << server.Log();
    EXPECT_EQ(ParseMail(messages[0]).headers["x-received-tls"], c.received);
    EXPECT_NE(server.AuthLog().find("mailer ok"), std::string::npos);
  }
}

// The server runs in a network namespace of its own, reached over a veth pair: not loopback.
TEST(SmtpClient, PlainPasswordIsNotSentToAServerAwayFromThisComputer) {
  drx_test::TestNetns netns;
  if (!netns.Ready()) GTEST_SKIP() << "needs root and the ip command to make a network namespace";
  SmtpServerOptions options;
  options.host = netns.RemoteAddress();
  options.netns = netns.Name();
  options.user = kUser;
  options.password = kPassword;
  SmtpTestServer server(options);
  ASSERT_TRUE(server.Ready());

  DRX_SmtpClient client;
  DRX_ReportCapture reports;
  EXPECT_EQ(ConnectTo(client, server, 1, 0), 0);
  EXPECT_EQ(client.GetLastError(), static_cast<u32>(DRX_ERR_MAIL_TLS)) << client.GetLastErrorText();
  EXPECT_NE(std::string(client.GetLastErrorText()).find("plain connection"), std::string::npos);
  EXPECT_EQ(server.AuthLog(), "") << "the server saw an AUTH command";
  ExpectNoPassword(reports, client);
  // The server is reachable: without a login the checking exchange goes through.
  EXPECT_EQ(ConnectTo(client, server, 0, 0), 1) << client.GetLastErrorText();
}

TEST(SmtpClient, HungServerEndsByStopOrTimeOut) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    bool hangOnData;  // else the server never answers at all
    bool stop;        // else the time-out ends it
    u32 error;
  } cases[] = {
      {"stop while waiting for the greeting", false, true, DRX_ERR_STOPPED},
      {"stop while waiting for the data's answer", true, true, DRX_ERR_STOPPED},
      {"time-out while waiting for the greeting", false, false, DRX_ERR_TIMEOUT},
      {"time-out while waiting for the data's answer", true, false, DRX_ERR_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServerOptions options;
    options.hang = !c.hangOnData;
    options.hangOnData = c.hangOnData;
    SmtpTestServer server(options);
    ASSERT_TRUE(server.Ready());
    DRX_SmtpClient client;
    DRX_Event stop(1, 0);
    client.SetStopEvent(&stop);
    // The short time-out is set for the wait it is to end: a connect before the data's wait
    // has the default one, however slow two busy cores make it.
    if (!c.stop && !c.hangOnData) client.SetTimeout(500);
    std::thread stopper;
    const auto start = Clock::now();
    if (c.stop) {
      stopper = std::thread([&] {
        // The stop comes once the server holds the data unanswered; a server that never
        // answers keeps the client waiting for its greeting from the connect on.
        if (c.hangOnData) {
          drx_test::Eventually([&] { return drx_test::fs::exists(server.Tree().Path("mail/data.hang")); });
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        stop.Set();
      });
    }
    int result = ConnectTo(client, server);
    if (c.hangOnData) {
      EXPECT_EQ(result, 1) << client.GetLastErrorText();
      if (!c.stop) client.SetTimeout(500);
      if (result == 1) result = SendText(client);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(client.GetLastError(), c.error) << client.GetLastErrorText();
    // Far below the default minute (with room for two busy cores): what ended the exchange is
    // the stop or the short time-out.
    EXPECT_LT(took, 30000);
  }
}

}  // namespace
