// Who may reach the web interface and how much a client may hold of it, through the real
// server's pages on loopback: the Host a request names (by the address the interface listens
// on and the option "WebAllowedHosts"), the origin of form posts, and the connection limits
// (slow request heads from many addresses, more than 8 connections of one address, a head
// dribbled for longer than 5 s). Raw connections choose their source address among 127.0.0.x.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvans/tests/web_fixture.h"
#include "libbase/drx_netsocket.h"
#include "libkrl/krl_http.h"

namespace {

using namespace drx_web_test;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A TCP connection to the web port from a chosen loopback address, spoken to byte by byte.
class RawClient {
 public:
  RawClient(const std::string& source, u16 port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  bool Send(const std::string& text) const {
    return connected_ && send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Waits up to `waitMs` for the server to close the connection, keeping what it sent.
  bool WaitClosed(int waitMs, std::string* received) const {
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    while (connected_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
      if (got <= 0) return true;  // closed (or reset)
      received->append(buffer, static_cast<size_t>(got));
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// A whole exchange on a connection of its own: the server's answer, read until it closes.
std::string Exchange(u16 port, const std::string& request, const std::string& source = "127.0.0.1") {
  RawClient client(source, port);
  std::string answer;
  if (!client.Send(request) || !client.WaitClosed(30000, &answer)) return "no answer";
  return answer;
}

int StatusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string GetCommands(u16 port, const std::string& hostLine) {
  return Exchange(port, "GET /commands HTTP/1.1\r\n" + hostLine + "Connection: close\r\n\r\n");
}

class WebAccessTest : public WebTest {
 protected:
  // Starts the web interface again on these advanced options and waits until it answers for
  // `marker`, a host name only the new settings allow.
  void Restart(const std::string& bindAddress, const std::string& allowedHosts, const std::string& marker) {
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      DRX_ConfigObj* advanced = user_->GetAdvancedOptions();
      for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"WebBindAddress", bindAddress},
                                        {"WebAllowedHosts", allowedHosts}}) {
        advanced->DeleteField(name);
        advanced->AddField(name, value);
      }
    }
    controller_->WebStartRequest = 1;
    const auto start = Clock::now();
    while (StatusOf(GetCommands(web_port_, "Host: " + marker + "\r\n")) != 200) {
      ASSERT_LT(SecondsSince(start), 30) << "the web interface did not start again on " << bindAddress;
      usleep(20000);
    }
    web_ = controller_->GetWebServer();
  }
};

// Requests are answered only for the host names of this server: loopback ones always (and the
// names of "WebAllowedHosts"); this machine's own names and addresses only when the interface
// listens on more than loopback. Everything else gets 403 and no page.
TEST_F(WebAccessTest, HostMustNameThisServer) {
  const std::string port = std::to_string(web_port_);
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
  std::vector<std::string> addresses;
  ASSERT_TRUE(DRX_NetLocalAddresses(&addresses, nullptr));
  struct Case {
    std::string host;  // the Host line's value; "-" sends no Host line
    bool onLoopback;   // answered when the interface listens on 127.0.0.1
    bool onAll;        // answered when it listens on every address
  };
  std::vector<Case> cases = {
      {"localhost", true, true},
      {"LOCALHOST.:" + port, true, true},
      {"foo.localhost", true, true},
      {"127.0.0.5", true, true},
      {"[::1]:" + port, true, true},
      {"sync.example.com", true, true},         // "WebAllowedHosts"
      {"PROXY.example:8443", true, true},       // ... written there with a trailing dot and a port
      {"evil.example", false, false},
      {"localhost.evil.example", false, false},
      {"127.0.0.1.evil.example", false, false},
      {"::1", false, false},                    // IPv6 without brackets
      {"", false, false},
      {"-", false, false},
      {name, false, true},
      {std::string(name) + ":" + port, false, true},
  };
  // The first address of this machine that is not loopback, when it has one.
  for (const std::string& address : addresses) {
    if (address.rfind("127.", 0) != 0 && address != "::1") {
      cases.push_back({address.find(':') == std::string::npos ? address : "[" + address + "]", false, true});
      break;
    }
  }
  const char* const kBinds[] = {"127.0.0.1", "0.0.0.0", "::"};
  for (size_t b = 0; b < std::size(kBinds); ++b) {
    const std::string bind = kBinds[b];
    SCOPED_TRACE(bind);
    // Each start allows a name of its own, so the test knows when the new one answers.
    const std::string marker = "start" + std::to_string(b) + ".example";
    Restart(bind, " sync.example.com ,Proxy.Example.:8443, ," + marker, marker);
    const bool all = bind != "127.0.0.1";
    for (const Case& c : cases) {
      SCOPED_TRACE("Host: " + c.host);
      const std::string answer = GetCommands(web_port_, c.host == "-" ? "" : "Host: " + c.host + "\r\n");
      const bool served = all ? c.onAll : c.onLoopback;
      EXPECT_EQ(StatusOf(answer), served ? 200 : 403) << answer;
      EXPECT_EQ(answer.find("<commands") != std::string::npos, served);
      if (!served) {
        EXPECT_NE(answer.find("Forbidden: this server does not answer for that host name."), std::string::npos);
      }
    }
    // Two Host lines are refused, whatever they say.
    EXPECT_EQ(StatusOf(GetCommands(web_port_, "Host: localhost\r\nHost: localhost\r\n")), 403);
  }
}

// A form post is carried out only when it comes from a page of this server: its Origin is the
// request's own scheme, host and port, or, without Origin, the browser says it is same-origin
// (or a user's own navigation); a client that sends neither is no browser. A refused post
// answers 403 and deletes nothing.
TEST_F(WebAccessTest, FormPostsOnlyFromThisServersPages) {
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  const std::string self = "127.0.0.1:" + std::to_string(web_port_);
  const std::string named = "localhost:" + std::to_string(web_port_);
  struct Case {
    const char* what;
    httplib::Headers headers;
    bool carriedOut;
  };
  const Case cases[] = {
      {"same origin", {{"Origin", "http://" + self}}, true},
      {"same origin in capitals", {{"Origin", "HTTP://" + self}}, true},
      {"same origin by another name", {{"Host", named}, {"Origin", "http://" + named}}, true},
      {"another name than the Host", {{"Origin", "http://" + named}}, false},
      {"another port", {{"Origin", "http://127.0.0.1:1"}}, false},
      {"another scheme", {{"Origin", "https://" + self}}, false},
      {"another site", {{"Origin", "http://evil.example"}}, false},
      {"opaque origin", {{"Origin", "null"}}, false},
      {"two origins", {{"Origin", "http://" + self}, {"Origin", "http://" + self}}, false},
      {"no origin, same-origin fetch", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"no origin, the user's own navigation", {{"Sec-Fetch-Site", "none"}}, true},
      {"no origin, same-site fetch", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"no origin, cross-site fetch", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"no browser", {}, true},
      {"another host with its own origin", {{"Host", "evil.example"}, {"Origin", "http://evil.example"}}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const u32 id = AddCommand("Post " + std::to_string(++n));
    const std::string page = "/delete_command?sid=" + sid + "&cid=" + std::to_string(id);
    const std::string token = TokenOf(page);
    ASSERT_EQ(token.size(), 64u);
    httplib::Result result = client_->Post(page.c_str(), c.headers, httplib::Params{{"token", token}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.carriedOut ? 302 : 403) << result->body;
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    EXPECT_EQ(user_->GetCommandList()->IsCommandExists(id), c.carriedOut ? 0 : 1);
  }
}

// 64 connections from eight other addresses that never finish their request head leave the
// status page answering within a second; a ninth connection of one address is closed unread
// while another address is served; every slow head, also one that dribbles a line every half
// second, is closed 5 s after its accept without an answer.
TEST_F(WebAccessTest, SlowHeadsAndBusyAddressesDoNotLockOthersOut) {
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  const auto opened = Clock::now();
  RawClient dribbler("127.0.0.11", web_port_);
  ASSERT_TRUE(dribbler.Send("GET /status HTTP/1.1\r\n"));
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int address = 2; address <= 9; ++address) {
    for (u32 i = 0; i < DRX_HTTP_MAX_PER_ADDRESS; ++i) {
      slow.push_back(std::make_unique<RawClient>("127.0.0." + std::to_string(address), web_port_));
      ASSERT_TRUE(slow.back()->Send("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << address;
    }
  }
  while (web_->GetConnectionCount() < slow.size() + 1) {
    ASSERT_LT(SecondsSince(opened), 4) << "the server accepted " << web_->GetConnectionCount() << " connections";
    usleep(5000);
  }

  const auto asked = Clock::now();
  httplib::Result status = Get("/status?sid=" + sid);
  const double took = SecondsSince(asked);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_TRUE(Has(status, "Status</div>"));
  EXPECT_LT(took, 1.0) << "the status page took " << took << " s";

  // A ninth connection of a busy address is closed without an answer; another address is served.
  RawClient ninth("127.0.0.2", web_port_);
  std::string refused;
  EXPECT_TRUE(ninth.Send("GET /commands HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(ninth.WaitClosed(10000, &refused));
  EXPECT_EQ(refused, "");
  EXPECT_EQ(StatusOf(Exchange(web_port_, "GET /commands HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                              "127.0.0.10")),
            200);
  ASSERT_LT(SecondsSince(opened), 4.5) << "too slow to see the 64 slow heads still open";
  EXPECT_GE(web_->GetConnectionCount(), slow.size() + 1);

  // The dribbler sends a header line every half second, never ending its head.
  std::string answer;
  bool closed = false;
  while (!closed && SecondsSince(opened) < 15) {
    closed = dribbler.WaitClosed(500, &answer);
    if (!closed) dribbler.Send("X-Slow: 1\r\n");
  }
  const double lasted = SecondsSince(opened);
  EXPECT_TRUE(closed) << "a head dribbled for " << lasted << " s was not closed";
  EXPECT_GE(lasted, 4.5);
  EXPECT_EQ(answer, "");
  for (const auto& client : slow) {
    std::string received;
    EXPECT_TRUE(client->WaitClosed(10000, &received));
    EXPECT_EQ(received, "");
  }
}

}  // namespace
