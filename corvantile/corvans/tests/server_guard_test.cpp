// The built server against its own users and strangers, on loopback, with real unprivileged
// processes (this test program run again through setpriv): who a local peer is, the built-in
// default password, what an account manager may grant, the limits before login, the pacing of
// logins across connections and the reports of refused requests.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_netframe.h"
#include "libbase/drx_nettls.h"
#include "libbase/drx_nettransport.h"
#include "libbase/drx_record_codec.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/login.h"
#include "libcore/protocol/serverreasons.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_users.h"

namespace {

using corvans_test::kServerPassword;
using corvans_test::kServerUser;
using corvans_test::LoginClient;

constexpr u32 kNobody = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";

std::string SelfPath() {
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// ---- the children: this program's ServerGuardChild cases, started by the tests below ----

// What a child is told through its environment; false (the case skips) outside a test.
struct ChildSetup {
  u16 port = 0;
  std::string dir;  // shared with the test: pins, answers, signals

  bool Read() {
    const char* port_text = getenv("CV_GUARD_PORT");
    const char* dir_text = getenv("CV_GUARD_DIR");
    if (port_text == nullptr || dir_text == nullptr) return false;
    port = static_cast<u16>(atoi(port_text));
    dir = dir_text;
    return true;
  }
  std::string Pins() const { return dir + "/pins-" + std::to_string(getuid()); }
  void Answer(const std::string& text) const {
    std::ofstream(dir + "/answer-" + std::to_string(getuid())) << text;
  }
};

// A connected client that pins into the child's own file; null on failure.
std::unique_ptr<DRX_CorvantileInterface> ChildClient(const ChildSetup& setup) {
  auto client = std::make_unique<DRX_CorvantileInterface>();
  client->GetNetTransport()->SetPinFile(setup.Pins());
  if (!client->Connect("127.0.0.1", setup.port, 10000, nullptr)) return nullptr;
  return client;
}

// A mode-0 login record claiming `user`, sealed for this connection by hand (what a client
// that skips its own check of the account sends).
std::unique_ptr<DRX_ConfigObj> Claim(DRX_NetTransport* transport, const std::string& user,
                                     const char* host = "guard-test") {
  auto data = std::make_unique<DRX_ConfigObj>("LoginData");
  data->AddField("HostName", host);
  data->AddField("UserName", user);
  std::string key;
  if (!DRX_BuildLoginKeyText(transport, DRX_LoginKeyText::kRequest, &key) || !data->Encrypt(key.c_str(), 0, 0)) {
    return nullptr;
  }
  return data;
}

// Logs in with a claim (mode 0); the login status, or 99 when the exchange failed.
u32 ClaimLogin(DRX_CorvantileInterface* client, const std::string& user) {
  std::unique_ptr<DRX_ConfigObj> data = Claim(client->GetNetTransport(), user);
  DRX_ConfigObj* raw = nullptr;
  if (data == nullptr || !client->LoginEx2(data.get(), &raw) || raw == nullptr) return 99;
  std::unique_ptr<DRX_ConfigObj> results(raw);
  u32 status = 99, id = 0, permissions = 0;
  return DRX_ReadLoginResults(client->GetNetTransport(), results.get(), &status, &id, &permissions) ? status : 99;
}

// Claims root in a mode-0 login and, in the same breath, asks for a new account with every
// right; then closes at once, before the server has read either request.
TEST(ServerGuardChild, ClaimRootAddAnAccountAndClose) {
  ChildSetup setup;
  if (!setup.Read()) GTEST_SKIP() << "runs as a child of ServerGuardTest";
  auto client = ChildClient(setup);
  ASSERT_NE(client, nullptr);
  DRX_NetTransport* transport = client->GetNetTransport();
  std::unique_ptr<DRX_ConfigObj> claim = Claim(transport, "root", "guard-child");
  ASSERT_NE(claim, nullptr);
  DRX_NetMessage login, add;
  login.Init("LoginEx2");
  ASSERT_TRUE(login.GetData()->AddConfigObj("LoginData")->CopyFrom(claim.get()));
  add.Init("AddUser");
  add.GetData()->AddField("UserName", "intruder");
  add.GetData()->AddField("Password", "Intruder-pw1");
  add.GetData()->AddField("Permissions", 0xFFFFFFFFu);
  ASSERT_TRUE(transport->SendMessageA(0, &login, nullptr));
  ASSERT_TRUE(transport->SendMessageA(0, &add, nullptr));
  transport->Close();
}

// Logs in as the server account with its built-in password; answers "<status> <message>".
TEST(ServerGuardChild, LoginWithTheDefaultPassword) {
  ChildSetup setup;
  if (!setup.Read()) GTEST_SKIP() << "runs as a child of ServerGuardTest";
  auto client = ChildClient(setup);
  ASSERT_NE(client, nullptr);
  u32 status = 99, id = 0, permissions = 0;
  ASSERT_TRUE(client->Login(kServerUser, kServerPassword, &status, &id, &permissions));
  setup.Answer(std::to_string(status) + " " + client->GetLoginMessage());
}

// A connection that finished TLS and the opening exchange, and does no more.
std::unique_ptr<DRX_NetChannel> OpenIdle(u16 port) {
  DRX_NetFd socket;
  DRX_NetTlsContext context;
  auto channel = std::make_unique<DRX_NetChannel>();
  if (!DRX_NetConnect("127.0.0.1", port, 5000, &socket, nullptr) || !DRX_NetClientContext(&context, nullptr) ||
      !channel->Connect(context.get(), std::move(socket), -1, DRX_NetDeadline(5000), nullptr)) {
    return nullptr;
  }
  std::string body, frame, in;
  DRX_NetEncodeHello(DRX_NetHello{}, &body);
  DRX_NetAppendFrame(DRX_NetFrameKind::kClientHello, 0, body, &frame);
  if (!channel->Write(frame.data(), frame.size(), -1, DRX_NetDeadline(5000), nullptr) ||
      !channel->Read(&in, DRX_NET_HEADER_SIZE + DRX_NET_HELLO_SIZE, -1, DRX_NetDeadline(5000), nullptr)) {
    return nullptr;
  }
  return channel;
}

// Opens 256 idle connections and 16 that begin a 60 MiB request, says "ready", then goes on
// opening idle connections until told to stop (or 120 s have passed).
TEST(ServerGuardChild, FloodBeforeLogin) {
  ChildSetup setup;
  if (!setup.Read()) GTEST_SKIP() << "runs as a child of ServerGuardTest";
  std::vector<std::unique_ptr<DRX_NetChannel>> held;
  const auto keep = [&held](std::unique_ptr<DRX_NetChannel> channel) {
    if (channel == nullptr) return;
    if (held.size() >= 256) held.erase(held.begin());
    held.push_back(std::move(channel));
  };
  for (int i = 0; i < 256; ++i) keep(OpenIdle(setup.port));
  std::string header;
  DRX_NetAppendFrame(DRX_NetFrameKind::kRequest, 1, "", &header);
  const u32 length = 60u * 1024 * 1024;
  std::memcpy(&header[12], &length, sizeof(length));
  const std::string chunk(1024 * 1024, 'L');
  for (int i = 0; i < 16; ++i) {
    std::unique_ptr<DRX_NetChannel> large = OpenIdle(setup.port);
    if (large == nullptr) continue;
    if (large->Write(header.data(), header.size(), -1, DRX_NetDeadline(5000), nullptr)) {
      large->Write(chunk.data(), chunk.size(), -1, DRX_NetDeadline(5000), nullptr);
    }
    keep(std::move(large));
  }
  std::ofstream(setup.dir + "/ready");
  // Until told to stop, or the server has gone (the test ended early), or 120 s have passed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (int failures = 0; failures < 50 && access((setup.dir + "/stop").c_str(), F_OK) != 0 &&
                         std::chrono::steady_clock::now() < until;) {
    std::unique_ptr<DRX_NetChannel> next = OpenIdle(setup.port);
    failures = next == nullptr ? failures + 1 : 0;
    keep(std::move(next));
  }
}

// Logs a fresh connection in as `user`; "<status>" (99: no answer), and " closed" when the
// server ended the connection after its answer. *message: the server's text.
std::string LoginAs(const ChildSetup& setup, const std::string& user, std::string* message,
                    std::unique_ptr<DRX_CorvantileInterface>* kept) {
  auto client = ChildClient(setup);
  if (client == nullptr) return "no connection";
  u32 status = 99, id = 0, permissions = 0;
  if (!client->Login(user.c_str(), ("Pw-" + user).c_str(), &status, &id, &permissions)) status = 99;
  *message = client->GetLoginMessage();
  u32 serverStatus = 0, statusId = 0;
  const bool closed = status != 1 && !client->GetStatus(&serverStatus, &statusId);
  *kept = std::move(client);
  return std::to_string(status) + (closed ? " closed" : "");
}

// Logs in as "plain" (no permission bit) four times and as "ops" (32) once, keeping every
// connection; answers the outcomes and the first refusal's text, then holds the connections
// until told to stop (or 120 s have passed).
TEST(ServerGuardChild, FillTheConnectionsOpenToEveryone) {
  ChildSetup setup;
  if (!setup.Read()) GTEST_SKIP() << "runs as a child of ServerGuardTest";
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> held(5);
  std::string answer, refusal;
  for (size_t i = 0; i < held.size(); ++i) {
    std::string message;
    answer += (i == 0 ? "" : ", ") + LoginAs(setup, i < 4 ? "plain" : "ops", &message, &held[i]);
    if (refusal.empty()) refusal = message;
  }
  setup.Answer(answer + " | " + refusal);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (access((setup.dir + "/stop").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < until) {
    DRX_Event().Wait(50);
  }
}

// Logs in as "capa" and then as "capb" from this user's own group; answers both outcomes.
TEST(ServerGuardChild, LoginOnceAsEachAccount) {
  ChildSetup setup;
  if (!setup.Read()) GTEST_SKIP() << "runs as a child of ServerGuardTest";
  std::unique_ptr<DRX_CorvantileInterface> first, second;
  std::string message, ignored;
  const std::string a = LoginAs(setup, "capa", &message, &first);
  setup.Answer(a + " | " + message + " | " + LoginAs(setup, "capb", &ignored, &second));
}

// ---- the tests ----

class ServerGuardTest : public DRX_ServerProgramTest {
 protected:
  void SetUp() override {
    DRX_ServerProgramTest::SetUp();
    // The children (other users) reach the shared directory through the temporary one.
    ASSERT_EQ(chmod(root_.Dir().c_str(), 0711), 0);
    shared_ = root_.Scratch("shared");
    ASSERT_EQ(chmod(shared_.c_str(), 0777), 0);
  }

  // Before the start: the product configuration's connection limits.
  void SetLimits(const std::function<void(KRL_ConnectionLimits*)>& change) {
    KRL_Config config(KRL_PRODUCT_SERVER);
    u32 error = 0;
    ASSERT_TRUE(config.Init("corvan", &error) && config.LoadConfig(&error)) << error;
    KRL_ConnectionLimits limits = config.GetConnectionLimits();
    change(&limits);
    config.SetConnectionLimits(limits);
    ASSERT_TRUE(config.SaveConfig(&error)) << error;
  }
  // Before the start: the user configuration as `change` leaves it.
  void SetUserConfig(const std::function<void(DRX_SyncConfigUser*)>& change) {
    ASSERT_TRUE(corvans_test::ChangeSavedConfig(change));
  }
  void StartAndWait() {
    StartServer(ConsoleArgs());
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n"))
        << drx_test::ReadAll(server_.outPath) << drx_test::ReadAll(server_.errPath);
  }

  // Starts this program's child case `name` as uid (and gid) `uid`.
  corvantile_test::StartedProgram StartChild(u32 uid, const std::string& name) {
    const std::string id = std::to_string(uid);
    return corvantile_test::StartProgram(
        {"--reuid=" + id, "--regid=" + id, "--clear-groups", "env", "CV_GUARD_PORT=" + std::to_string(port_),
         "CV_GUARD_DIR=" + shared_, SelfPath(), "--gtest_filter=ServerGuardChild." + name},
        root_.Scratch("child-" + id + "-" + name), kSetpriv);
  }
  // Runs a child to its end; false (a test failure) when it failed.
  bool RunChild(u32 uid, const std::string& name) {
    const corvantile_test::StartedProgram child = StartChild(uid, name);
    const corvantile_test::ProgramResult result = corvantile_test::FinishProgram(child, kWaitMs);
    if (result.exitCode == 0) return true;
    ADD_FAILURE() << name << " as " << uid << ": " << drx_test::ReadAll(child.outPath);
    return false;
  }
  std::string ChildAnswer(u32 uid) const { return drx_test::ReadAll(shared_ + "/answer-" + std::to_string(uid)); }
  // A child that runs until told to stop (the file "stop" in the shared directory), stopped
  // and collected however the test ends.
  struct HeldChild {
    std::string signal;
    corvantile_test::StartedProgram program;
    ~HeldChild() {
      std::ofstream(signal).flush();
      EXPECT_EQ(corvantile_test::FinishProgram(program, kWaitMs).exitCode, 0);
    }
  };
  HeldChild HoldChild(u32 uid, const std::string& name) { return {shared_ + "/stop", StartChild(uid, name)}; }
  // Waits while `pending` holds and the child runs (up to twice kWaitMs).
  static void WaitWhile(const HeldChild& child, const std::function<bool()>& pending) {
    const u64 until = DRX_GetTickCount64() + 2 * kWaitMs;
    while (pending() && DRX_GetTickCount64() < until && kill(child.program.pid, 0) == 0) DRX_Event().Wait(50);
  }

  static bool CanDropPrivileges() { return geteuid() == 0 && access(kSetpriv, X_OK) == 0; }

  // The server's debug log as a logged-in client reads it.
  static std::vector<tagDRX_ERROR_DESCR> DebugLog(DRX_CorvantileInterface* client) {
    DRX_DebugLog log;
    u32 session = 0;
    std::vector<tagDRX_ERROR_DESCR> messages;
    if (!client->GetDebugLog(0, 0, &session, &log)) {
      ADD_FAILURE() << "GetDebugLog";
      return messages;
    }
    for (auto* item = log.GetMessageList().GetHead(); item != nullptr; item = item->GetNext()) {
      messages.push_back(*item->GetData());
    }
    return messages;
  }
  static size_t CountMessages(const std::vector<tagDRX_ERROR_DESCR>& log, u32 level, const std::string& part) {
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const tagDRX_ERROR_DESCR& m) {
      return m.level == level && m.text.find(part) != std::string::npos;
    }));
  }

  std::string shared_;
};

TEST_F(ServerGuardTest, ALocalUserThatClosesAtOnceNeverPassesForRoot) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
  SetUserConfig([](DRX_SyncConfigUser* user) {
    user->SetEnableOsLogon(1);
    user->SetServerLogonMode(0);
  });
  StartAndWait();
  // Twenty users of this machine (each its own pacing group) race at once.
  constexpr u32 kRuns = 20, kFirstUid = 60100;
  std::vector<corvantile_test::StartedProgram> children;
  for (u32 i = 0; i < kRuns; ++i) children.push_back(StartChild(kFirstUid + i, "ClaimRootAddAnAccountAndClose"));
  for (const auto& child : children) EXPECT_EQ(corvantile_test::FinishProgram(child, kWaitMs).exitCode, 0);

  auto root = std::make_unique<DRX_CorvantileInterface>();
  ASSERT_TRUE(root->Connect("127.0.0.1", port_, 10000, nullptr));
  ASSERT_EQ(ClaimLogin(root.get(), "root"), 1u);
  // Every claim has been judged, refused or (wrongly) taken, before the account list is read.
  std::vector<tagDRX_ERROR_DESCR> log;
  const u64 until = DRX_GetTickCount64() + kWaitMs;
  while (DRX_GetTickCount64() < until) {
    log = DebugLog(root.get());
    if (CountMessages(log, DRX_LEVEL_WARNING, "failed login of 'root'") +
            CountMessages(log, DRX_LEVEL_INFO, "Connected: root@guard-child") >= kRuns) {
      break;
    }
    DRX_Event().Wait(50);
  }
  EXPECT_EQ(CountMessages(log, DRX_LEVEL_WARNING, "failed login of 'root'"), kRuns);
  DRX_KrlUserList users;
  ASSERT_TRUE(root->GetUserList(&users));
  EXPECT_FALSE(users.IsUserExists("intruder")) << "a local user got every right";
  // A claim of another user from root's own socket is refused too.
  auto liar = std::make_unique<DRX_CorvantileInterface>();
  ASSERT_TRUE(liar->Connect("127.0.0.1", port_, 10000, nullptr));
  EXPECT_EQ(ClaimLogin(liar.get(), "nobody"), 0u);
}

TEST_F(ServerGuardTest, DefaultPasswordOnlyForAdministratorsAndNeverAnEmptyOne) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
  StartAndWait();
  ASSERT_TRUE(RunChild(kNobody, "LoginWithTheDefaultPassword"));
  EXPECT_EQ(ChildAnswer(kNobody), std::string("0 ") + DRX_DEFAULT_PASSWORD_REFUSED);
  auto owner = LoginClient(port_);
  ASSERT_NE(owner, nullptr);

  // Neither an empty password nor an empty name is taken; the account still logs in.
  EXPECT_FALSE(owner->SetServerPassword(""));
  EXPECT_FALSE(owner->SetServerUserName(""));
  EXPECT_NE(LoginClient(port_), nullptr);
  EXPECT_EQ(Stop(SIGTERM).exitCode, 0);

  // Stored empty (a secret that could not be opened, say): no password matches it, the empty
  // one least; the same for an account.
  SetUserConfig([](DRX_SyncConfigUser* user) {
    user->SetServerPassword("");
    DRX_KrlUser* blank = nullptr;
    ASSERT_TRUE(user->GetUserList()->AddUser("blank", "to-be-blanked", KRL_PERM_ALL, &blank));
    ASSERT_TRUE(blank->SetPassword(""));
  });
  StartAndWait();
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {kServerUser, ""}, {kServerUser, kServerPassword}, {"blank", ""}}) {
    auto client = std::make_unique<DRX_CorvantileInterface>();
    ASSERT_TRUE(client->Connect("127.0.0.1", port_, 10000, nullptr));
    u32 status = 99, id = 0, permissions = 0;
    ASSERT_TRUE(client->Login(user.c_str(), password.c_str(), &status, &id, &permissions)) << user;
    EXPECT_EQ(status, 0u) << user << "/" << password;
  }
}

// The account list as an encoded record (passwords in clear: the reader holds every right).
std::string Accounts(DRX_CorvantileInterface* client) {
  DRX_ConfigObj* raw = nullptr;
  if (!client->GetUserListObj(&raw) || raw == nullptr) return "unreadable";
  std::unique_ptr<DRX_ConfigObj> record(raw);
  std::string encoded;
  record->Encode(&encoded);
  return encoded;
}

TEST_F(ServerGuardTest, AnAccountManagerGrantsAndTouchesOnlyWhatItHolds) {
  StartAndWait();
  auto root = LoginClient(port_);
  ASSERT_NE(root, nullptr);
  // Managers: m40 holds 64 alone, m1c0 holds 64, 128 and 256, m60 holds 32 and 64 (so it may
  // also replace the whole configuration). Targets: t20 (32), t40 (64).
  const std::map<std::string, u32> accounts = {
      {"m40", 0x40}, {"m1c0", 0x1C0}, {"m60", 0x60}, {"t20", 0x20}, {"t40", 0x40}};
  using Op = std::function<int(DRX_CorvantileInterface*)>;
  const auto add = [](u32 bits) -> Op {
    return [bits](DRX_CorvantileInterface* c) {
      u32 id = 0;
      return c->AddUser("new", "New-pw1", bits, &id);
    };
  };
  const auto set = [](const char* target, const char* field, const std::string& value) -> Op {
    return [=](DRX_CorvantileInterface* c) {
      DRX_ConfigObj record("UserObj");
      record.AddField(field, value);
      return c->SetUserObj(target, &record);
    };
  };
  // The whole configuration read, its account list changed and sent back in one request.
  const auto replace = [](const std::function<void(DRX_KrlUserList*)>& change) -> Op {
    return [change](DRX_CorvantileInterface* c) {
      KRL_Config config;
      DRX_SyncConfigUser user(&config, nullptr);
      if (!c->GetUserConfig(&config, &user)) return 0;
      change(user.GetUserList());
      return c->SetUserConfig(&user, KRL_PART_ALL);
    };
  };
  const auto account = [](DRX_KrlUserList* list, const char* name) {
    DRX_KrlUser* user = nullptr;
    list->GetUser(name, &user);
    return user;
  };
  const struct {
    const char* what;
    const char* caller;
    Op op;
    bool allowed;
  } cases[] = {
      {"replace the list keeping stronger accounts as they are", "m60",
       replace([&](DRX_KrlUserList* l) { account(l, "t20")->SetPassword("Changed-pw2"); }), true},
      {"replace the list raising a peer within its bits", "m60",
       replace([&](DRX_KrlUserList* l) { account(l, "t40")->SetPermissions(0x60); }), true},
      {"replace the list raising a peer beyond its bits", "m60",
       replace([&](DRX_KrlUserList* l) { account(l, "t40")->SetPermissions(0xE0); }), false},
      {"replace the list adding an account with a bit it lacks", "m60",
       replace([](DRX_KrlUserList* l) { l->AddUser("new", "New-pw1", 0x80); }), false},
      {"replace the list without a stronger account", "m60",
       replace([](DRX_KrlUserList* l) { l->DeleteUser("m1c0"); }), false},
      {"replace the list with a stronger account's password changed", "m60",
       replace([&](DRX_KrlUserList* l) { account(l, "m1c0")->SetPassword("Taken-pw2"); }), false},
      {"replace the list renaming a stronger account", "m60",
       replace([&](DRX_KrlUserList* l) { account(l, "m1c0")->SetUserName("mine"); }), false},
      {"add with its own bit", "m40", add(0x40), true},
      {"add with a bit it lacks", "m40", add(0x60), false},
      {"add with every bit", "m40", add(0xFFFFFFFF), false},
      {"add with part of its bits", "m1c0", add(0x180), true},
      {"set a peer's password", "m40", set("t40", "Password", "Changed-pw1"), true},
      {"set a peer's bits to more", "m40", set("t40", "Permissions", "96"), false},
      {"set a stronger account's password", "m40", set("t20", "Password", "Taken-pw1"), false},
      {"set bits that are no number", "tulmo", set("t20", "Permissions", "lots"), false},
      {"set any bits as the server account", "tulmo", set("t20", "Permissions", "2019"), true},
      {"delete a peer", "m40", [](DRX_CorvantileInterface* c) { return c->DeleteUser("t40"); }, true},
      {"delete a stronger account", "m40", [](DRX_CorvantileInterface* c) { return c->DeleteUser("t20"); }, false},
      {"delete all with a stronger account", "m40", [](DRX_CorvantileInterface* c) { return c->DeleteAllUsers(); },
       false},
      {"move a stronger account", "m40", [](DRX_CorvantileInterface* c) { return c->MoveUserDown("t20"); }, false},
      {"move a peer", "m40", [](DRX_CorvantileInterface* c) { return c->MoveUserUp("t40"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(root->DeleteAllUsers());
    for (const auto& [name, bits] : accounts) {
      u32 id = 0;
      ASSERT_TRUE(root->AddUser(name.c_str(), ("Pw-" + name).c_str(), bits, &id));
    }
    std::unique_ptr<DRX_CorvantileInterface> caller;
    if (std::string(c.caller) == kServerUser) {
      caller = LoginClient(port_);
    } else {
      caller = std::make_unique<DRX_CorvantileInterface>();
      u32 status = 0, id = 0, permissions = 0;
      ASSERT_TRUE(caller->Connect("127.0.0.1", port_, 10000, nullptr));
      ASSERT_TRUE(caller->Login(c.caller, ("Pw-" + std::string(c.caller)).c_str(), &status, &id, &permissions));
      ASSERT_EQ(status, 1u);
    }
    ASSERT_NE(caller, nullptr);
    const std::string before = Accounts(root.get());
    EXPECT_EQ(c.op(caller.get()), c.allowed ? 1 : 0);
    // A refused request changes nothing; an allowed one changes the list.
    EXPECT_EQ(Accounts(root.get()) == before, !c.allowed);
  }
}

TEST_F(ServerGuardTest, AFloodBeforeLoginDelaysNobodyElse) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
  SetLimits([](KRL_ConnectionLimits* limits) { limits->loginDeadline = 2; });
  {
    // A sanitizer build keeps freed memory aside (up to 256 MiB) to catch late uses; with a
    // small quarantine the resident size shows what the server itself holds.
    const char* earlier = getenv("ASAN_OPTIONS");
    const std::string kept = earlier != nullptr ? earlier : "";
    setenv("ASAN_OPTIONS", (kept + (kept.empty() ? "" : ":") + "quarantine_size_mb=16").c_str(), 1);
    StartAndWait();
    if (earlier != nullptr) {
      setenv("ASAN_OPTIONS", kept.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
  }
  // However the test ends, the flood stops with it.
  const HeldChild flood = HoldChild(kNobody, "FloodBeforeLogin");
  WaitWhile(flood, [this] { return access((shared_ + "/ready").c_str(), F_OK) != 0; });
  ASSERT_EQ(access((shared_ + "/ready").c_str(), F_OK), 0) << drx_test::ReadAll(flood.program.outPath);

  // While the other user goes on flooding, root logs in and asks for the status.
  const auto start = std::chrono::steady_clock::now();
  auto client = LoginClient(port_);
  ASSERT_NE(client, nullptr);
  u32 status = 0, statusId = 0;
  ASSERT_TRUE(client->GetStatus(&status, &statusId));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(took.count(), 5000);

  // The server's memory stays small (a large request is refused at its header).
  std::ifstream proc("/proc/" + std::to_string(server_.pid) + "/status");
  u64 residentKb = 0;
  for (std::string line; std::getline(proc, line);) {
    if (line.rfind("VmRSS:", 0) == 0) residentKb = std::stoull(line.substr(6));
  }
  EXPECT_GT(residentKb, 0u);
  EXPECT_LT(residentKb, 256u * 1024);

  // A connection of root that does not log in is closed at the deadline (2 s).
  std::unique_ptr<DRX_NetChannel> idle = OpenIdle(port_);
  ASSERT_NE(idle, nullptr);
  std::string in;
  u32 error = 0;
  EXPECT_FALSE(idle->Read(&in, 16, -1, DRX_NetDeadline(kWaitMs), &error));
  EXPECT_NE(error, DRX_ERR_TIMEOUT);
}

TEST_F(ServerGuardTest, ParallelGuessesArePacedAsOne) {
  // Room for every guessing connection at once, so that only the pacing holds them back.
  SetLimits([](KRL_ConnectionLimits* limits) {
    limits->preLoginPerGroup = 128;
    limits->preLoginConnections = 128;
  });
  StartAndWait();
  constexpr int kGuessers = 100;
  constexpr auto kWindow = std::chrono::seconds(10);
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> clients;
  for (int i = 0; i < kGuessers; ++i) {
    clients.push_back(std::make_unique<DRX_CorvantileInterface>());
    ASSERT_TRUE(clients.back()->Connect("127.0.0.1", port_, 10000, nullptr)) << i;
  }
  std::atomic<int> judged{0};
  const auto end = std::chrono::steady_clock::now() + kWindow;
  std::vector<std::thread> guessers;
  for (auto& client : clients) {
    guessers.emplace_back([&judged, &client, end] {
      for (int guess = 0;; ++guess) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        // A guess whose answer would come after the window is given up.
        client->SetReplyTimeout(static_cast<u32>(left.count()));
        u32 status = 99, id = 0, permissions = 0;
        const std::string password = "guess-" + std::to_string(guess);
        if (!client->Login(kServerUser, password.c_str(), &status, &id, &permissions)) return;
        if (status == 0 && std::chrono::steady_clock::now() <= end) ++judged;
      }
    });
  }
  for (auto& guesser : guessers) guesser.join();
  EXPECT_GE(judged.load(), 1);
  EXPECT_LE(judged.load(), 20);
}

TEST_F(ServerGuardTest, AFloodOfRefusedRequestsLeavesOneReportPerConnection) {
  StartAndWait();
  auto root = LoginClient(port_);
  ASSERT_NE(root, nullptr);
  u32 id = 0;
  ASSERT_TRUE(root->AddUser("reader", "Reader-pw1", KRL_PERM_READ_HISTORY, &id));
  auto stranger = std::make_unique<DRX_CorvantileInterface>();
  ASSERT_TRUE(stranger->Connect("127.0.0.1", port_, 10000, nullptr));
  auto reader = std::make_unique<DRX_CorvantileInterface>();
  u32 status = 0, userId = 0, permissions = 0;
  ASSERT_TRUE(reader->Connect("127.0.0.1", port_, 10000, nullptr));
  ASSERT_TRUE(reader->Login("reader", "Reader-pw1", &status, &userId, &permissions));
  ASSERT_EQ(status, 1u);

  // More refused requests than the log holds messages: one without a login, one without the
  // permission (accounts, 64). Each refusal's reply names the permission and the user, the
  // log only the first.
  const std::string denied = "Permission to 'Manage User Accounts' has been denied. - reader";
  for (u32 i = 0; i < DRX_DEBUG_LOG_MAX_MESSAGES + 100; ++i) {
    u32 count = 0;
    ASSERT_FALSE(stranger->GetCommandCount(&count));
    ASSERT_FALSE(reader->AddUser("another", "Another-pw1", KRL_PERM_READ_HISTORY, &id));
    ASSERT_EQ(reader->GetRefusalReason(), denied) << "refusal " << i;
  }
  EXPECT_EQ(stranger->GetRefusalReason(), "");
  const std::vector<tagDRX_ERROR_DESCR> log = DebugLog(root.get());
  EXPECT_EQ(CountMessages(log, DRX_LEVEL_ERROR, "Corvantile Server authentication failed."), 1u);
  EXPECT_EQ(CountMessages(log, DRX_LEVEL_ERROR, "has been denied."), 1u);
  EXPECT_EQ(CountMessages(log, DRX_LEVEL_ERROR, denied), 1u);
  // What came before the flood is still there.
  EXPECT_EQ(CountMessages(log, DRX_LEVEL_INFO, "Initialization Completed"), 1u);
  // The reasons a client gathers after a refusal the log no longer reports.
  const u32 mark = DRX_MarkServerLog(reader.get());
  ASSERT_FALSE(reader->DeleteAllUsers());
  EXPECT_EQ(DRX_GetServerReasons(reader.get(), mark), std::vector<std::string>{denied});
}

// A login request whose record costs more than its decoding may take: 30,000 empty unnamed
// fields, the cheapest nodes on the wire (a body of some 60 KiB, within what an open
// operation may send before login).
std::string CostlyRequestFrame() {
  std::string record(1, '\x82');
  DRX_AppendVarint(&record, 30000);
  for (int i = 0; i < 30000; ++i) record += std::string("\x81\x00", 2);
  const std::string body = std::string(1, '\x08') + "LoginEx2" + std::string(8, '\0') + record;
  std::string frame;
  DRX_NetAppendFrame(DRX_NetFrameKind::kRequest, 1, body, &frame);
  return frame;
}

// Connections that a peer opens and that are closed before their login for what they sent are
// counted by the peer's group, never a line each: more of them than the debug log holds
// messages leave in it the failed login written before them, and one or two lines for the
// whole flood.
TEST_F(ServerGuardTest, AFloodClosedBeforeLoginKeepsTheFailedLoginInTheDebugLog) {
  StartAndWait();
  {
    auto guesser = std::make_unique<DRX_CorvantileInterface>();
    ASSERT_TRUE(guesser->Connect("127.0.0.1", port_, 10000, nullptr));
    u32 status = 99, id = 0, permissions = 0;
    ASSERT_TRUE(guesser->Login(kServerUser, "a-wrong-guess", &status, &id, &permissions));
    ASSERT_EQ(status, 0u);
  }
  const std::string costly = CostlyRequestFrame();
  for (u32 i = 0; i < DRX_DEBUG_LOG_MAX_MESSAGES + 20; ++i) {
    std::unique_ptr<DRX_NetChannel> peer = OpenIdle(port_);
    ASSERT_NE(peer, nullptr) << i;
    ASSERT_TRUE(peer->Write(costly.data(), costly.size(), -1, DRX_NetDeadline(kWaitMs), nullptr)) << i;
    std::string in;
    u32 error = 0;
    ASSERT_FALSE(peer->Read(&in, 16, -1, DRX_NetDeadline(kWaitMs), &error)) << i;
    ASSERT_NE(error, DRX_ERR_TIMEOUT) << "connection " << i << " was not closed";
  }
  auto root = LoginClient(port_);
  ASSERT_NE(root, nullptr);
  const std::vector<tagDRX_ERROR_DESCR> log = DebugLog(root.get());
  EXPECT_EQ(CountMessages(log, DRX_LEVEL_WARNING, std::string("failed login of '") + kServerUser + "'"), 1u);
  EXPECT_EQ(CountMessages(log, DRX_LEVEL_WARNING, "closing the connection with"), 0u);
  EXPECT_LE(CountMessages(log, DRX_LEVEL_WARNING, "connection(s) that had not logged in closed for what they sent"),
            2u);
  EXPECT_EQ(CountMessages(log, DRX_LEVEL_INFO, "Initialization Completed"), 1u);
}

}  // namespace

namespace {

// Accounts whose passwords are "Pw-<name>".
void AddAccounts(DRX_CorvantileInterface* admin, const std::map<std::string, u32>& accounts) {
  for (const auto& [name, bits] : accounts) {
    u32 id = 0;
    ASSERT_TRUE(admin->AddUser(name.c_str(), ("Pw-" + name).c_str(), bits, &id)) << name;
  }
}

constexpr const char* kAccountCapText = "Too many connections of this account are logged in (at most 2)";
constexpr const char* kGroupCapText = "Too many logged-in connections come from your address";

TEST_F(ServerGuardTest, LoggedInConnectionsAreCappedPerAccountAndPerGroup) {
  SetLimits([](KRL_ConnectionLimits* limits) {
    limits->loginsPerAccount = 2;
    limits->loginsPerGroup = 3;
  });
  StartAndWait();
  auto admin = LoginClient(port_);  // the first of root's group
  ASSERT_NE(admin, nullptr);
  AddAccounts(admin.get(), {{"capa", KRL_PERM_READ_HISTORY}, {"capb", KRL_PERM_READ_HISTORY}});
  ChildSetup self;
  self.port = port_;
  self.dir = shared_;
  // From root's group, in this order: the account's cap, then the group's.
  const struct {
    const char* user;
    const char* expected;
    const char* text;
  } steps[] = {
      {"capa", "1", ""},
      {"capa", "1", ""},
      {"capa", "0 closed", kAccountCapText},
      {"capb", "0 closed", kGroupCapText},
  };
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> held;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(held.size()) + ": " + step.user);
    std::string message;
    held.emplace_back();
    EXPECT_EQ(LoginAs(self, step.user, &message, &held.back()), step.expected);
    EXPECT_NE(message.find(step.text), std::string::npos) << message;
  }
  if (CanDropPrivileges()) {
    // Another local user is another group: the account's cap holds across groups, the group's
    // does not.
    ASSERT_TRUE(RunChild(kNobody, "LoginOnceAsEachAccount"));
    const std::string answer = ChildAnswer(kNobody);
    EXPECT_EQ(answer.rfind("0 closed | ", 0), 0u) << answer;
    EXPECT_NE(answer.find(kAccountCapText), std::string::npos) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 4), " | 1") << answer;
  }
  // A connection that ends leaves the counts: once one of capa's is closed, capa logs in again.
  held[0].reset();
  std::string outcome;
  const u64 until = DRX_GetTickCount64() + kWaitMs;
  do {
    std::string message;
    std::unique_ptr<DRX_CorvantileInterface> again;
    outcome = LoginAs(self, "capa", &message, &again);
    if (outcome == "1") break;
    DRX_Event().Wait(50);
  } while (DRX_GetTickCount64() < until);
  EXPECT_EQ(outcome, "1");
  // The refusals are reported in a count, not one line each.
  EXPECT_TRUE(WaitForOutput(server_, "login(s) refused: too many logged-in connections"));
}

TEST_F(ServerGuardTest, TheReserveLetsAdministratorsIn) {
  if (!CanDropPrivileges()) GTEST_SKIP() << "needs root and setpriv";
  // 4 of the 256 connections are open to every login (the administrator's below holds one).
  SetLimits([](KRL_ConnectionLimits* limits) { limits->loginReserve = 252; });
  StartAndWait();
  auto admin = LoginClient(port_);
  ASSERT_NE(admin, nullptr);
  AddAccounts(admin.get(), {{"plain", KRL_PERM_READ_HISTORY}, {"ops", KRL_PERM_SERVER_CONFIG}});
  const HeldChild filler = HoldChild(kNobody, "FillTheConnectionsOpenToEveryone");
  WaitWhile(filler, [this] { return ChildAnswer(kNobody).empty(); });
  // The other user takes what is open; its fourth login meets the reserve, its login with
  // permission 32 gets in.
  EXPECT_EQ(ChildAnswer(kNobody),
            "1, 1, 1, 0 closed, 1 | Every connection of the server is taken but the 252 kept for administrators; "
            "try again later.")
      << drx_test::ReadAll(filler.program.outPath);
  // Root logs in as that same account without permission 32, and as the server account.
  ChildSetup self;
  self.port = port_;
  self.dir = shared_;
  std::string message;
  std::unique_ptr<DRX_CorvantileInterface> rootPlain;
  EXPECT_EQ(LoginAs(self, "plain", &message, &rootPlain), "1") << message;
  auto second = LoginClient(port_);
  ASSERT_NE(second, nullptr);
  u32 status = 0, statusId = 0;
  EXPECT_TRUE(second->GetStatus(&status, &statusId));
}

}  // namespace
