// Tests of the login exchange over real connections on this machine: the client's sealed
// login data and results, the server's check in the three login modes, the binding of the
// sealed records to their connection, the default password's loopback rule and the pacing of
// failed logins.

#include "libcore/protocol/login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "libbase/drx_errors.h"
#include "libbase/drx_logon.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_nettransport.h"
#include "libbase/drx_system.h"
#include "libbase/testing/account_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libbase/testing/smtp_test_util.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libkrl/krl_signature.h"
#include "libkrl/krl_users.h"

namespace login_test {

using drx_test::TempTree;
using drx_test::TestAccount;

// What the server's configuration says about logins; the agents read it under its mutex.
struct LoginConfig {
  std::mutex mutex;
  u32 mode = 2;                               // guarded by mutex
  DRX_KrlUserList users;                      // guarded by mutex
  std::string serverUser = "tulmo";           // guarded by mutex
  std::string serverPassword = "server-pw";   // guarded by mutex
  std::vector<u32> delays;                    // guarded by mutex: of each login, in order
  DRX_LoginPacer pacer{{.baseDelay = 1, .maxDelay = 4}};
};

// Scripts the test agent's LoginEx2 to run the server's login check with the settings of
// `config` at the time of each login.
void ScriptServerLogin(drx_test::AgentScript* script, LoginConfig* config) {
  script->SetAnswer("LoginEx2", [config](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs, DRX_NetServerAgent* connection) {
    DRX_ConfigObj* data = nullptr;
    if (!inputs->GetField("LoginData", &data)) return 0;
    DRX_LoginCheckInput input;
    {
      std::lock_guard<std::mutex> lock(config->mutex);
      input.loginMode = config->mode;
      input.SetAccounts(config->users);
      input.serverUserName = config->serverUser;
      input.serverPassword = config->serverPassword;
      input.pacer = &config->pacer;
    }
    std::unique_ptr<DRX_ConfigObj> sealed;
    DRX_LoginOutcome outcome;
    const int ok = DRX_CheckLogin(connection, data, input, &sealed, &outcome);
    {
      std::lock_guard<std::mutex> lock(config->mutex);
      config->delays.push_back(outcome.delay);
    }
    if (!ok) return 0;
    outputs->DeleteField("LoginResults");
    sealed->SetName("LoginResults");
    outputs->AddField(sealed.release());
    return 1;
  });
}

struct Answer {
  int ok = 0;  // the call worked and the results were read
  u32 status = 99, id = 99, permissions = 99;
};

Answer Login(DRX_CorvantileInterface* client, const std::string& user, const std::string& password) {
  Answer answer;
  answer.ok = client->Login(user.c_str(), password.c_str(), &answer.status, &answer.id, &answer.permissions);
  return answer;
}

// Sends a login record as it is and reads the answer.
Answer Send(DRX_CorvantileInterface* client, std::unique_ptr<DRX_ConfigObj> data) {
  Answer answer;
  DRX_ConfigObj* results = nullptr;
  if (!client->LoginEx2(data.get(), &results) || !results) return answer;
  std::unique_ptr<DRX_ConfigObj> owned(results);
  answer.ok = DRX_ReadLoginResults(client->GetNetTransport(), results, &answer.status, &answer.id,
                                   &answer.permissions);
  return answer;
}

// A sealed login record of these fields written by hand (what a client that skips its own
// checks would send).
std::unique_ptr<DRX_ConfigObj> Sealed(DRX_NetTransport* transport,
                                      const std::vector<std::pair<std::string, std::string>>& fields) {
  auto data = std::make_unique<DRX_ConfigObj>("LoginData");
  for (const auto& [name, value] : fields) data->AddField(name.c_str(), value);
  std::string key;
  EXPECT_TRUE(DRX_BuildLoginKeyText(transport, DRX_LoginKeyText::kRequest, &key));
  EXPECT_TRUE(data->Encrypt(key.c_str(), 0, 0));
  return data;
}

// A mode-0 record: host and user name only.
std::unique_ptr<DRX_ConfigObj> Claim(DRX_CorvantileInterface* client, const std::string& user) {
  return Sealed(client->GetNetTransport(), {{"HostName", "test-host"}, {"UserName", user}});
}

// An operation that needs a login, and one that needs permission 32 as well.
bool LoggedIn(DRX_CorvantileInterface* client) {
  DRX_ConfigObj* record = nullptr;
  const int ok = client->GetServerStatus(&record);
  delete record;
  return ok;
}
bool MayConfigureServer(DRX_CorvantileInterface* client) { return client->StopServer(); }

struct Expect {
  u32 status, id, permissions;
};

void ExpectAnswer(const Answer& answer, const Expect& expect, const std::string& what) {
  EXPECT_TRUE(answer.ok) << what;
  EXPECT_EQ(expect.status, answer.status) << what;
  EXPECT_EQ(expect.id, answer.id) << what;
  EXPECT_EQ(expect.permissions, answer.permissions) << what;
}

std::string ThisHost() {
  char host[260] = {};
  DRX_GetHostName(host, sizeof(host));
  return host;
}

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.factory.autoLogin = false;
    ScriptServerLogin(&server.script, &config);
    ASSERT_TRUE(server.Start());
    std::lock_guard<std::mutex> lock(config.mutex);
    ASSERT_TRUE(config.users.AddUser("alice", "alice-pw", 0x401));
    ASSERT_TRUE(config.users.AddUser("carol", "carol-pw", 0x1));
  }

  void SetMode(u32 mode) {
    std::lock_guard<std::mutex> lock(config.mutex);
    config.mode = mode;
    server.factory.loginMode = mode;
  }

  std::unique_ptr<DRX_CorvantileInterface> Connect() {
    auto client = server.Connect();
    EXPECT_NE(nullptr, client);
    return client;
  }

  TempTree tree;
  LoginConfig config;
  drx_test::ProtocolServer server;
};

constexpr u32 kAll = DRX_LOGIN_ALL_PERMISSIONS;
constexpr u32 kAllId = DRX_LOGIN_ALL_USERS_ID;
constexpr u32 kNoId = DRX_LOGIN_UNLISTED_USER_ID;

TEST_F(LoginTest, SignatureLoginOfAccountsAndTheServerAccount) {
  const struct {
    const char* user;
    const char* password;
    Expect expect;
  } cases[] = {
      {"alice", "alice-pw", {1, 1, 0x401}},
      {"alice", "carol-pw", {0, kNoId, 0}},   // another account's password
      {"Alice", "alice-pw", {0, kNoId, 0}},   // names are compared exactly
      {"tulmo", "server-pw", {1, kAllId, kAll}},
      {"tulmo", "alice-pw", {0, kNoId, 0}},
      {"bob", "server-pw", {0, kNoId, 0}},    // no account: only the server account's name signs
  };
  for (const auto& c : cases) {
    auto client = Connect();
    DRX_ReportCapture reports;
    const std::string what = std::string(c.user) + "/" + c.password;
    ExpectAnswer(Login(client.get(), c.user, c.password), c.expect, what);
    EXPECT_EQ(c.expect.status == 1, LoggedIn(client.get())) << what;
    EXPECT_EQ(c.expect.status == 1 && (c.expect.permissions & 32) != 0, MayConfigureServer(client.get())) << what;
    EXPECT_EQ(c.expect.status == 1, reports.Has(DRX_LEVEL_INFO, "Connected: " + std::string(c.user) + "@" + ThisHost() +
                                                                    " from " + client->GetNetTransport()->GetLocalAddress()))
        << what;
    EXPECT_EQ(c.expect.status != 1, reports.Has(DRX_LEVEL_ERROR, "User authentication failed.")) << what;
    for (const std::string& text : reports.Texts()) EXPECT_EQ(std::string::npos, text.find(c.password)) << text;
  }
}

// A client that signs the server user name and password but sends another name, one no account
// has, is refused; the server user name itself logs in, and the log names it with the peer's
// address as the server saw it.
TEST_F(LoginTest, OnlyTheServerUserNameLogsInAsTheServerAccount) {
  for (const std::string user : {"backup-operator", "tulmo"}) {
    auto client = Connect();
    DRX_NetTransport* transport = client->GetNetTransport();
    const std::string signedText = DRX_Format("tulmo_%" PRIu64 "%" PRIu64 "_server-pw", transport->GetServerStartTime(),
                                              transport->GetServerConnectTime());
    std::string signature;
    ASSERT_TRUE(DRX_CalcSigSHA256(signedText.data(), signedText.size(), &signature));
    DRX_ReportCapture reports;
    const Answer answer =
        Send(client.get(), Sealed(transport, {{"HostName", "test-host"}, {"UserName", user}, {"AuthSig", signature}}));
    const bool server = user == "tulmo";
    ExpectAnswer(answer, server ? Expect{1, kAllId, kAll} : Expect{0, kNoId, 0}, user);
    EXPECT_EQ(server, LoggedIn(client.get())) << user;
    EXPECT_EQ(server, reports.Has(DRX_LEVEL_INFO, "Connected: tulmo@test-host from " + transport->GetLocalAddress()))
        << user;
    EXPECT_EQ(server, reports.Contains("Connected: ")) << user;
  }
}

TEST_F(LoginTest, AFailedSecondLoginLogsTheConnectionOut) {
  auto client = Connect();
  ExpectAnswer(Login(client.get(), "alice", "alice-pw"), {1, 1, 0x401}, "first");
  ASSERT_TRUE(LoggedIn(client.get()));
  ExpectAnswer(Login(client.get(), "tulmo", "wrong"), {0, kNoId, 0}, "second");
  EXPECT_FALSE(LoggedIn(client.get()));
}

// Connections whose second login failed are no longer logged in: they hold no place an
// administrator needs. With two connections in all, two of an account logged in and then
// refused a second login are closed to make room for an administrator, who logs in; the one
// left is closed at the login deadline.
TEST(LoginLimits, LoggedOutConnectionsMakeRoomForAnAdministrator) {
  DRX_NetServerSettings settings;
  settings.maxConnections = 2;
  settings.loginReserve = 1;
  settings.loginDeadline = 1000;
  LoginConfig config;
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    ASSERT_TRUE(config.users.AddUser("carol", "carol-pw", 0x1));
  }
  drx_test::ProtocolServer server(settings);
  server.factory.autoLogin = false;
  ScriptServerLogin(&server.script, &config);
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> refused;
  for (int i = 0; i < 2; ++i) {
    refused.push_back(server.Connect());
    ASSERT_NE(nullptr, refused.back());
    ASSERT_EQ(1u, Login(refused.back().get(), "carol", "carol-pw").status);
    ASSERT_EQ(0u, Login(refused.back().get(), "carol", "wrong").status);
  }
  auto admin = server.Connect();
  ASSERT_NE(nullptr, admin) << "the administrator's connection was refused";
  ExpectAnswer(Login(admin.get(), "tulmo", "server-pw"), {1, kAllId, kAll}, "administrator");
  EXPECT_TRUE(MayConfigureServer(admin.get()));
  // Open: an operation that needs no login answers.
  const auto open = [](DRX_CorvantileInterface* client) {
    u32 status = 0, id = 0;
    return client->GetStatus(&status, &id) != 0;
  };
  EXPECT_TRUE(drx_test::Eventually([&] { return !open(refused[0].get()) && !open(refused[1].get()); }))
      << "a logged-out connection outlived its login deadline";
  EXPECT_TRUE(LoggedIn(admin.get()));
}

TEST_F(LoginTest, SealedRecordsOpenOnTheirOwnConnectionOnly) {
  auto first = Connect(), second = Connect();
  std::unique_ptr<DRX_ConfigObj> one, two;
  ASSERT_TRUE(DRX_BuildLoginData(first->GetNetTransport(), "alice", "alice-pw", &one));
  ASSERT_TRUE(DRX_BuildLoginData(second->GetNetTransport(), "alice", "alice-pw", &two));

  // The signature differs per connection (the server's connect time is signed) and the
  // password itself is not in the record.
  DRX_ConfigObj openOne(*one), openTwo(*two);
  std::string key1, key2, sig1, sig2;
  ASSERT_TRUE(DRX_BuildLoginKeyText(first->GetNetTransport(), DRX_LoginKeyText::kRequest, &key1));
  ASSERT_TRUE(DRX_BuildLoginKeyText(second->GetNetTransport(), DRX_LoginKeyText::kRequest, &key2));
  EXPECT_FALSE(DRX_ConfigObj(*one).Decrypt(key2.c_str(), 0, 0));
  ASSERT_TRUE(openOne.Decrypt(key1.c_str(), 0, 0));
  ASSERT_TRUE(openTwo.Decrypt(key2.c_str(), 0, 0));
  ASSERT_TRUE(openOne.GetField("AuthSig", &sig1));
  ASSERT_TRUE(openTwo.GetField("AuthSig", &sig2));
  EXPECT_NE(sig1, sig2);
  EXPECT_FALSE(openOne.IsFieldExists("Password"));

  // Replayed on another connection, the record does not open: "ERR", still logged out.
  DRX_ReportCapture reports;
  EXPECT_FALSE(Send(second.get(), std::move(one)).ok);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: the login data is invalid (incorrect format)"));
  EXPECT_FALSE(LoggedIn(second.get()));
  // Its own record still logs it in.
  EXPECT_EQ(1u, Send(second.get(), std::move(two)).status);
}

TEST_F(LoginTest, MalformedLoginDataFailsWithItsReport) {
  const struct {
    const char* drop;  // field left out
    const char* report;
  } cases[] = {
      {"HostName", "DRX_CorvantileAgent::LoginEx2: the login data is invalid (no host name)"},
      {"UserName", "DRX_CorvantileAgent::LoginEx2: the login data is invalid (no user name)"},
      {"AuthSig", "DRX_BrastelwynAgent::LoginEx2: the login data is invalid (no signature)"},
  };
  for (const auto& c : cases) {
    auto client = Connect();
    std::vector<std::pair<std::string, std::string>> fields;
    for (const char* field : {"HostName", "UserName", "AuthSig"}) {
      if (std::string(field) != c.drop) fields.emplace_back(field, "x");
    }
    DRX_ReportCapture reports;
    EXPECT_FALSE(Send(client.get(), Sealed(client->GetNetTransport(), fields)).ok) << c.drop;
    EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, c.report)) << c.drop;
  }
  SetMode(7);
  auto client = Connect();
  client->GetNetTransport()->SetServerLoginMode(2);
  DRX_ReportCapture reports;
  EXPECT_FALSE(Login(client.get(), "alice", "alice-pw").ok);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::LoginEx2: invalid server login mode - 7"));
}

TEST_F(LoginTest, ClientBuildsTheRecordOfTheModeAndReadsResultsInOrder) {
  auto client = Connect();
  std::string key;
  ASSERT_TRUE(DRX_BuildLoginKeyText(client->GetNetTransport(), DRX_LoginKeyText::kRequest, &key));

  // Mode 1: exactly HostName, UserName, Password, in that order.
  client->GetNetTransport()->SetServerLoginMode(1);
  std::unique_ptr<DRX_ConfigObj> data;
  ASSERT_TRUE(DRX_BuildLoginData(client->GetNetTransport(), "alice", "pw1", &data));
  EXPECT_FALSE(data->IsFieldExists("Password"));
  ASSERT_TRUE(data->Decrypt(key.c_str(), 0, 0));
  std::vector<std::string> names;
  for (DRX_Field* f = data->GetHead(); f; f = f->GetNext()) names.push_back(f->GetName());
  EXPECT_EQ((std::vector<std::string>{"HostName", "UserName", "Password"}), names);

  DRX_ReportCapture reports;
  client->GetNetTransport()->SetServerLoginMode(3);
  EXPECT_FALSE(DRX_BuildLoginData(client->GetNetTransport(), "alice", "pw1", &data));
  EXPECT_EQ(nullptr, data);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: invaid server login mode - 3"));

  // Mode 0 checks the account here first: a wrong password sends nothing.
  client->GetNetTransport()->SetServerLoginMode(0);
  EXPECT_FALSE(DRX_BuildLoginData(client->GetNetTransport(), "root", "surely-not-roots-password", &data));
  EXPECT_EQ(nullptr, data);
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "User authentication error ("));

  // Results: each value is written as it is read; a missing one stops with its report.
  std::string replyKey;
  ASSERT_TRUE(DRX_BuildLoginKeyText(client->GetNetTransport(), DRX_LoginKeyText::kReply, &replyKey));
  DRX_ConfigObj results("LoginResults");
  results.AddField("LoginStatus", 0u);
  results.AddField("ClientUserId", 7u);
  DRX_ConfigObj sealed(results);
  ASSERT_TRUE(sealed.Encrypt(replyKey.c_str(), 0, 0));
  u32 status = 99, id = 99, permissions = 99;
  EXPECT_FALSE(DRX_ReadLoginResults(client->GetNetTransport(), &sealed, &status, &id, &permissions));
  EXPECT_EQ(0u, status);
  EXPECT_EQ(7u, id);
  EXPECT_EQ(99u, permissions);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: cannot get user permissions"));
  // Sealed with the request's key text, results do not open.
  DRX_ConfigObj wrongKey(results);
  ASSERT_TRUE(wrongKey.Encrypt(key.c_str(), 0, 0));
  EXPECT_FALSE(DRX_ReadLoginResults(client->GetNetTransport(), &wrongKey, &status, &id, &permissions));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileInterface::Login: login results error"));
}

TEST_F(LoginTest, SystemPasswordLoginChecksTheAccountOnTheServer) {
  TestAccount plain, admin(true);
  if (!plain.Ready() || !admin.Ready()) GTEST_SKIP() << "needs root to make throw-away accounts";
  SetMode(1);
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    ASSERT_TRUE(config.users.AddUser(admin.Name().c_str(), "unused", 0x1));  // id 3
  }
  const struct {
    const TestAccount* account;
    bool rightPassword;
    Expect expect;
  } cases[] = {
      {&plain, true, {1, kNoId, 0}},     // a user of the machine without an account: no rights
      {&plain, false, {0, kNoId, 0}},
      {&admin, true, {1, 3, 0x1}},       // the account of the same name decides the rights
  };
  for (const auto& c : cases) {
    auto client = Connect();
    DRX_ReportCapture reports;
    const std::string password = c.rightPassword ? c.account->Password() : "wrong-password";
    ExpectAnswer(Login(client.get(), c.account->Name(), password), c.expect, c.account->Name());
    EXPECT_EQ(c.expect.status != 1, reports.Contains(DRX_LEVEL_ERROR, "User authentication failed (")) << password;
    // The granted mask decides: a login without permission 32 may not stop the server.
    EXPECT_EQ(c.expect.status == 1, LoggedIn(client.get())) << password;
    EXPECT_FALSE(MayConfigureServer(client.get())) << password;
  }
  // An administrator of the machine without an account gets every right.
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    config.users.DeleteUser(admin.Name().c_str());
  }
  auto client = Connect();
  ExpectAnswer(Login(client.get(), admin.Name(), admin.Password()), {1, kAllId, kAll}, "admin");
  EXPECT_TRUE(MayConfigureServer(client.get()));
}

std::string SelfPath() {
  char path[4096] = {};
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Runs this test binary's ModeZeroClient case as uid 65534; returns what it wrote.
std::string RunChildAsNobody(const std::string& dir, u16 port, const std::string& user) {
  const std::string out = dir + "/answer";
  std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups env CV_LOGIN_CHILD_PORT=" +
                        std::to_string(port) + " CV_LOGIN_CHILD_USER=" + user + " CV_LOGIN_CHILD_DIR=" + dir +
                        " " + SelfPath() + " --gtest_filter=LoginChild.ModeZeroClient " +
                        "> /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return "child failed";
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(LoginTest, SystemLogonWithoutPasswordIsBelievedOnlyFromThatUsersSocket) {
  TestAccount plain;
  if (!plain.Ready()) GTEST_SKIP() << "needs root to make throw-away accounts";
  SetMode(0);
  // This process runs as root: root is believed, the claim of another user is not.
  auto client = Connect();
  ExpectAnswer(Send(client.get(), Claim(client.get(), "root")), {1, kAllId, kAll}, "root");
  client = Connect();
  {
    DRX_ReportCapture reports;
    ExpectAnswer(Send(client.get(), Claim(client.get(), plain.Name())), {0, kNoId, 0}, plain.Name());
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "not to '" + plain.Name() + "'; system logon refused"));
  }

  // Another local user (65534) cannot pass for the test user, and is itself only a user.
  ASSERT_EQ(0, chmod(tree.Root().c_str(), 0777));
  const std::string dir = tree.Dir("child");
  ASSERT_EQ(0, chmod(dir.c_str(), 0777));
  EXPECT_EQ("1 0 4294967294 0 0 0", RunChildAsNobody(dir, server.port(), plain.Name()));
  EXPECT_EQ("1 1 4294967294 0 1 0", RunChildAsNobody(dir, server.port(), "nobody"));
}

// Only when started by the test above: logs in with a hand-made mode-0 record and writes the
// answer to a file.
TEST(LoginChild, ModeZeroClient) {
  const char* port = getenv("CV_LOGIN_CHILD_PORT");
  const char* user = getenv("CV_LOGIN_CHILD_USER");
  const char* dir = getenv("CV_LOGIN_CHILD_DIR");
  if (!port || !user || !dir) GTEST_SKIP() << "runs as the child of a mode-0 login test";
  DRX_CorvantileInterface client;
  client.GetNetTransport()->SetPinFile(std::string(dir) + "/pins");
  ASSERT_TRUE(client.Connect("127.0.0.1", static_cast<u16>(atoi(port)), 5000, nullptr));
  Answer answer = Send(&client, Claim(&client, user));
  std::ofstream(std::string(dir) + "/answer") << answer.ok << " " << answer.status << " " << answer.id << " "
                                              << answer.permissions << " " << LoggedIn(&client) << " "
                                              << MayConfigureServer(&client);
}

// A client whose connection comes from another network namespace over a veth pair (not
// loopback) logs in to this server.
Answer LoginFromNamespace(const drx_test::TestNetns& netns, u16 port, const std::string& pins, const char* user,
                          const char* password) {
  Answer answer;
  netns.RunInside([&] {
    DRX_CorvantileInterface client;
    client.GetNetTransport()->SetPinFile(pins);
    if (client.Connect(netns.LocalAddress().c_str(), port, 5000, nullptr)) answer = Login(&client, user, password);
  });
  return answer;
}

TEST_F(LoginTest, DefaultServerPasswordIsRefusedFromOtherMachines) {
  drx_test::TestNetns netns;
  if (!netns.Ready()) GTEST_SKIP() << "needs root for a network namespace";
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    config.serverPassword = DRX_GetDefaultServerPassword();
  }
  DRX_ReportCapture reports;
  const Answer remote = LoginFromNamespace(netns, server.port(), server.PinFile(), "tulmo", "tulmo");
  ExpectAnswer(remote, {0, kNoId, 0}, "remote, default password");
  EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, DRX_DEFAULT_PASSWORD_REFUSED));
  // An account with a password of its own logs in from there; so does the server account
  // from this machine, and from anywhere once its password is changed.
  ExpectAnswer(LoginFromNamespace(netns, server.port(), server.PinFile(), "alice", "alice-pw"), {1, 1, 0x401},
               "remote account");
  auto local = Connect();
  ExpectAnswer(Login(local.get(), "tulmo", "tulmo"), {1, kAllId, kAll}, "local, default password");
  {
    std::lock_guard<std::mutex> lock(config.mutex);
    config.serverPassword = "changed-pw";
  }
  ExpectAnswer(LoginFromNamespace(netns, server.port(), server.PinFile(), "tulmo", "changed-pw"),
               {1, kAllId, kAll}, "remote, changed password");
}

TEST_F(LoginTest, FailedLoginsAreHeldBackLongerEachTime) {
  for (const char* password : {"x", "y", "z", "alice-pw", "w"}) {
    auto client = Connect();
    Login(client.get(), "alice", password);
  }
  std::lock_guard<std::mutex> lock(config.mutex);
  // Each attempt waits out the delay of the failures before it: none, 1, 2, 4 ms; a success
  // clears the group and the next attempt waits for nothing.
  EXPECT_EQ((std::vector<u32>{0, 1, 2, 4, 0}), config.delays);
}

TEST_F(LoginTest, ParallelConnectionsOfOneGroupAreJudgedOneAfterAnother) {
  config.pacer.SetSettings({.baseDelay = 20, .maxDelay = 80});
  // Twelve connections of this machine's root (one group) guess at once.
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> clients;
  for (int i = 0; i < 12; ++i) clients.push_back(Connect());
  std::vector<std::thread> guesses;
  for (auto& client : clients) guesses.emplace_back([&client] { Login(client.get(), "alice", "wrong"); });
  for (auto& guess : guesses) guess.join();
  std::lock_guard<std::mutex> lock(config.mutex);
  // One after another, each after the delay of all failures before it; in parallel they
  // would all have been judged at once, with no delay due.
  std::vector<u32> delays = config.delays;
  std::sort(delays.begin(), delays.end());
  EXPECT_EQ((std::vector<u32>{0, 20, 40, 80, 80, 80, 80, 80, 80, 80, 80, 80}), delays);
}

TEST(LoginPacer, AWebPageIsToldHowLongToWaitInsteadOfWaiting) {
  DRX_LoginPacer pacer({.baseDelay = 1500, .maxDelay = 5000});
  u32 seconds = 0;
  ASSERT_TRUE(pacer.TryBegin("10.0.0.1", &seconds));
  // While an attempt of the group is judged, the group's next one is told to come back.
  EXPECT_FALSE(pacer.TryBegin("10.0.0.1", &seconds));
  EXPECT_EQ(1u, seconds);
  EXPECT_TRUE(pacer.TryBegin("10.0.0.2", &seconds));
  pacer.End("10.0.0.2", true);
  pacer.End("10.0.0.1", false);
  // After the failure: 1.5 s, told as 2 whole seconds; a waiting attempt of the group gives
  // up when asked to.
  EXPECT_FALSE(pacer.TryBegin("10.0.0.1", &seconds));
  EXPECT_EQ(2u, seconds);
  u32 delay = 0;
  int asked = 0;
  EXPECT_FALSE(pacer.Begin("10.0.0.1", [&asked] { return ++asked == 2; }, &delay));
  EXPECT_EQ(2, asked);
  EXPECT_TRUE(pacer.Begin("10.0.0.2", nullptr, &delay));
  EXPECT_EQ(0u, delay);
}

TEST(LoginPacer, DefaultPasswordOnlyForAdministratorsOnThisMachine) {
  const struct {
    const char* peer;
    int identified;
    u32 uid;
    int allowed;
  } cases[] = {
      {"127.0.0.1:5000", 1, 0, 1},      // root
      {"[::1]:5000", 1, 0, 1},
      {"127.0.0.1:5000", 0, 0, 0},      // no identity: closed before it was asked, say
      {"127.0.0.1:5000", 1, 65534, 0},  // another local user
      {"192.0.2.7:5000", 1, 0, 0},      // another machine, whatever it claims
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.allowed, DRX_MayUseDefaultPassword(c.peer, c.identified, c.uid)) << c.peer << " " << c.uid;
  }
  TestAccount admin(true);
  if (!admin.Ready()) return;
  u32 uid = 0;
  ASSERT_TRUE(DRX_GetUserIdByName(admin.Name().c_str(), &uid));
  EXPECT_EQ(1, DRX_MayUseDefaultPassword("127.0.0.1:5000", 1, uid));
}

TEST(LoginPacer, DelayDoublesPerAddressUpToTheCapAndExpires) {
  DRX_LoginPacer pacer({.baseDelay = 10, .maxDelay = 45, .expiry = 60000, .maxEntries = 2});
  std::vector<u32> delays;
  for (int i = 0; i < 5; ++i) delays.push_back(pacer.NoteFailure("10.0.0.1"));
  EXPECT_EQ((std::vector<u32>{10, 20, 40, 45, 45}), delays);
  EXPECT_EQ(10u, pacer.NoteFailure("10.0.0.2"));  // another address starts anew
  EXPECT_EQ(45u, pacer.NoteFailure("10.0.0.1"));
  pacer.NoteSuccess("10.0.0.1");
  EXPECT_EQ(10u, pacer.NoteFailure("10.0.0.1"));
  // The table is full (2): a third address pushes out the oldest, which then starts anew.
  EXPECT_EQ(10u, pacer.NoteFailure("10.0.0.3"));
  EXPECT_EQ(10u, pacer.NoteFailure("10.0.0.2"));

  DRX_LoginPacer forgetful({.baseDelay = 10, .maxDelay = 45, .expiry = 0, .maxEntries = 8});
  forgetful.NoteFailure("10.0.0.1");
  EXPECT_EQ(10u, forgetful.NoteFailure("10.0.0.1"));
}

}  // namespace login_test