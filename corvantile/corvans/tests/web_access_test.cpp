// Who may reach the web interface and how much a client may hold of it, through the real
// server's pages on loopback: the Host a request names (by the address the interface listens
// on and the option "WebAllowedHosts"), the origin of form posts, and the connection limits
// (slow request heads from many local users, more than 8 connections of one user from several
// addresses, a head dribbled for longer than 5 s), the bound of request bodies by page and
// session, and what the log keeps of refused requests. Raw connections choose their source
// address among 127.0.0.x.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "corvans/tests/web_fixture.h"
#include "libbase/drx_netsocket.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_http.h"

namespace {

using namespace drx_web_test;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using RawClient = drx_test::RawTcpClient;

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

// A process of another user of this machine (setpriv) that holds `count` connections to the
// web port, each from the next loopback address from 127.0.0.<first> and each with an
// unfinished request head. It connects once `go` exists and keeps its state in a file: "started",
// then "open" followed by the connections the server closed (by index; "+answer" when the
// server answered one). It ends when told or after 60 s.
constexpr const char* kHolderScript = R"(
import os, select, socket, sys, time
port, first, count, state, go = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
def write(text):
    with open(state + ".tmp", "w") as f:
        f.write(text)
    os.replace(state + ".tmp", state)
write("started")
end = time.time() + 60
while not os.path.exists(go) and time.time() < end:
    time.sleep(0.01)
held = {}
for i in range(count):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (first + i), 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
    held[s] = i
closed = []
write("open")
while time.time() < end and not os.path.exists(state + ".stop"):
    ready = select.select(list(held), [], [], 0.05)[0]
    for s in ready:
        try:
            data = s.recv(4096)
        except OSError:
            data = b""
        closed.append(str(held.pop(s)) + ("+answer" if data else ""))
    if ready:
        write(" ".join(["open"] + closed))
)";

class SlowHeadsOfUser {
 public:
  SlowHeadsOfUser(const std::string& dir, u32 uid, u16 port, int first, int count, const std::string& go)
      : state_(dir + "/holder-" + std::to_string(uid)) {
    const std::string id = std::to_string(uid);
    std::filesystem::create_directories(dir + "/run-" + id);
    program_ = corvantile_test::StartProgram(
        {"--reuid=" + id, "--regid=" + id, "--clear-groups", "/usr/bin/python3", "-c", kHolderScript, std::to_string(port),
         std::to_string(first), std::to_string(count), state_, go},
        dir + "/run-" + id, "/usr/bin/setpriv");
  }
  ~SlowHeadsOfUser() {
    std::ofstream(state_ + ".stop").flush();
    corvantile_test::FinishProgram(program_, 10000);
  }
  SlowHeadsOfUser(const SlowHeadsOfUser&) = delete;
  SlowHeadsOfUser& operator=(const SlowHeadsOfUser&) = delete;

  std::string State() const { return drx_test::ReadAll(state_); }
  std::string Output() const { return drx_test::ReadAll(program_.errPath); }

 private:
  std::string state_;
  corvantile_test::StartedProgram program_;
};

// 64 connections that never finish their request heads, from eight other users of this machine,
// leave the status page answering within a second. A user is one source whatever loopback
// address it sends from: its ninth connection, from a ninth address, is closed unread while
// root is served. Every slow head, also one that dribbles a line every half second, is closed
// 5 s after its accept without an answer.
TEST_F(WebAccessTest, SlowHeadsAndBusySourcesDoNotLockOthersOut) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) {
    GTEST_SKIP() << "needs root, setpriv and python3";
  }
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  ASSERT_EQ(chmod(root_.Dir().c_str(), 0711), 0);
  const std::string shared = root_.Scratch("shared");
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  const std::string go = shared + "/go";
  constexpr int kUsers = 8;
  std::vector<std::unique_ptr<SlowHeadsOfUser>> holders;
  for (int k = 0; k < kUsers; ++k) {
    holders.push_back(std::make_unique<SlowHeadsOfUser>(shared, 60300 + k, web_port_, 2 + 9 * k,
                                                        k == 0 ? DRX_HTTP_MAX_PER_ADDRESS + 1 : DRX_HTTP_MAX_PER_ADDRESS,
                                                        go));
  }
  const auto every = [&](const std::function<bool(const std::string&)>& test) {
    return std::all_of(holders.begin(), holders.end(), [&](const auto& holder) { return test(holder->State()); });
  };
  // They all connect at once: the 5 s of their heads run from about the same moment.
  ASSERT_TRUE(drx_test::Eventually([&] { return every([](const std::string& s) { return !s.empty(); }); }))
      << holders[0]->Output();
  std::ofstream(go).flush();
  const auto opened = Clock::now();
  RawClient dribbler("127.0.0.80", web_port_);
  ASSERT_TRUE(dribbler.Send("GET /status HTTP/1.1\r\n"));
  const size_t slow = kUsers * DRX_HTTP_MAX_PER_ADDRESS;
  while (!every([](const std::string& s) { return s.rfind("open", 0) == 0; }) ||
         web_->GetConnectionCount() < slow + 1) {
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

  // The first user's ninth connection was closed unanswered; another source is served.
  EXPECT_EQ(StatusOf(Exchange(web_port_, "GET /commands HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                              "127.0.0.81")),
            200);
  ASSERT_TRUE(drx_test::Eventually([&] { return holders[0]->State() != "open"; }));
  EXPECT_EQ(holders[0]->State(), "open 8");
  ASSERT_LT(SecondsSince(opened), 4.5) << "too slow to see the 64 slow heads still open";
  for (int k = 1; k < kUsers; ++k) EXPECT_EQ(holders[k]->State(), "open") << k;
  EXPECT_GE(web_->GetConnectionCount(), slow + 1);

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
  // Every slow head is closed, none answered.
  const auto allClosed = [](const std::string& state) {
    return static_cast<size_t>(std::count(state.begin(), state.end(), ' ')) >= DRX_HTTP_MAX_PER_ADDRESS;
  };
  EXPECT_TRUE(drx_test::Eventually([&] { return every(allClosed); }));
  for (const auto& holder : holders) EXPECT_EQ(holder->State().find("answer"), std::string::npos) << holder->State();
}

// Only a restore with a valid session takes a body larger than a form's, and that is decided
// from the head: any other request, and a restore without a valid session, is answered 413
// before a byte of its body is sent, and its connection is closed.
TEST_F(WebAccessTest, OnlyARestoreWithASessionTakesALargeBody) {
  const std::string sid = Login();
  ASSERT_FALSE(sid.empty());
  const std::string large(200 * 1024, 'j');
  const std::string path = "/restore_configuration?sid=" + sid;
  // With the session the body is read, and the page judges it: the token first, then the file.
  httplib::MultipartFormDataItems items = {{"backup_file", large, "backup.tdx", "application/octet-stream"}};
  httplib::Result noToken = client_->Post(path.c_str(), items);
  EXPECT_TRUE(Has(noToken, "Cannot access the security token.")) << (noToken ? noToken->body : "no answer");
  items.push_back({"token", TokenOf(path), "", ""});
  httplib::Result read = client_->Post(path.c_str(), items);
  EXPECT_TRUE(Has(read, "Error loading configuration file - backup.tdx")) << (read ? read->body : "no answer");

  for (const std::string& target : {std::string("/restore_configuration?sid=0123456789abcdef0123456789abcdef"),
                                    std::string("/restore_configuration"), "/add_command?sid=" + sid,
                                    std::string("/login")}) {
    SCOPED_TRACE(target);
    RawClient client("127.0.0.1", web_port_);
    ASSERT_TRUE(client.Send("POST " + target +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                            "Content-Length: " + std::to_string(large.size()) + "\r\n\r\n"));
    std::string answer;
    EXPECT_TRUE(client.WaitClosed(10000, &answer)) << "the connection stayed open: " << answer;
    EXPECT_EQ(StatusOf(answer), 413) << answer;
  }
}

// Refused requests that carry a session id (too large, too slow, a head that does not tell its
// body's length, another host, a form posted from elsewhere, an ended session) are reported by
// their path alone: neither the debug log that any logged-in client reads (GetDebugLog) nor the
// message log file the web interface saves holds a session id.
TEST_F(WebAccessTest, RefusalsNeverLogASessionId) {
  // The controller's debug log gets this process's reports, as the program's entry does.
  DRX_DebugLogSink sink(controller_->GetDebugLog());
  const std::string sid = Login();
  const std::string ended = Login();
  ASSERT_FALSE(sid.empty());
  ASSERT_FALSE(ended.empty());
  httplib::Result logout = Get("/logout?sid=" + ended);
  ASSERT_TRUE(logout);
  ASSERT_EQ(logout->status, 302);

  // A body must arrive within 300 ms on the interface started again for this test.
  web_->StopAll();
  DRX_HttpServerSettings settings;
  settings.bodyTimeout = 300;
  u32 error = 0;
  ASSERT_TRUE(web_->StartProcess(0, settings, &error)) << error;
  const u16 port = web_->GetPort();
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const struct {
    const char* what;
    std::string request;
    int status;          // 0: closed without an answer
    const char* logged;  // what the log says of it ("": nothing)
  } cases[] = {
      {"too large", "POST /edit_command?sid=" + sid + "&cid=1 HTTP/1.1\r\n" + host + form + "Content-Length: 100000\r\n\r\n",
       413, "refused: the body is larger than allowed (last: /edit_command from 127.0.0.1)"},
      {"too slow", "POST /add_command?sid=" + sid + " HTTP/1.1\r\n" + host + form + "Content-Length: 100\r\n\r\ntoken=",
       0, "closed: the body did not arrive in time (last: /add_command from 127.0.0.1)"},
      {"a bad head", "POST /settings?sid=" + sid + " HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400,
       "refused: the head does not tell where the body ends (last: /settings from 127.0.0.1)"},
      {"another host", "GET /status?sid=" + sid + " HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n", 403,
       "refused: the Host does not name this server (last: Host: evil.example, /status from 127.0.0.1)"},
      {"a form from elsewhere",
       "POST /setup_login?sid=" + sid + " HTTP/1.1\r\n" + host + "Origin: http://evil.example/?sid=" + sid + "\r\n" + form +
           "Content-Length: 3\r\nConnection: close\r\n\r\na=1",
       403, "refused: not sent by a page of this server (last: Origin: http://evil.example/, /setup_login from"},
      {"an ended session", "GET /status?sid=" + ended + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = Exchange(port, c.request);
    EXPECT_EQ(StatusOf(answer), c.status) << answer;
    EXPECT_EQ(answer.find("Session ID is invalid.") != std::string::npos, c.status == 200) << answer;
  }
  web_->StopAll();  // reports every count now

  // The log as a logged-in client reads it.
  DRX_CorvantileInterface client;
  u32 status = 0, userId = 0, permissions = 0, session = 0;
  ASSERT_EQ(client.Connect("127.0.0.1", port_, 30000, &error), 1) << error;
  ASSERT_EQ(client.Login(kUser, kPassword, &status, &userId, &permissions), 1);
  ASSERT_EQ(status, 1u);
  DRX_DebugLog log;
  ASSERT_TRUE(client.GetDebugLog(0, 0, &session, &log));
  std::string texts;
  for (auto* item = log.GetMessageList().GetHead(); item != nullptr; item = item->GetNext()) {
    texts += item->GetData()->text + "\n";
  }
  for (const auto& c : cases) EXPECT_NE(texts.find(c.logged), std::string::npos) << c.what << " in\n" << texts;

  // The message log file, as the web interface saves it.
  ASSERT_TRUE(web_->StartProcess(0, settings, &error)) << error;
  client_ = std::make_unique<httplib::Client>("127.0.0.1", web_->GetPort());
  client_->set_url_encode(false);
  httplib::Result offered = Get("/save_message_log?sid=" + sid);
  ASSERT_TRUE(offered);
  const std::string saved = ValueAfter(offered->body, "the message log file: <a href='");
  ASSERT_EQ(saved.rfind("downloads/", 0), 0u) << saved;
  httplib::Result file = Get("/" + saved);
  ASSERT_TRUE(file);
  EXPECT_NE(file->body.find(cases[0].logged), std::string::npos) << file->body;

  for (const std::string& text : {texts, file->body}) {
    EXPECT_EQ(text.find(sid), std::string::npos) << text;
    EXPECT_EQ(text.find(ended), std::string::npos) << text;
  }
}

}  // namespace
