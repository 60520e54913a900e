// Test fixtures of the network manager: a main window with its widgets built (CreateLayout),
// its configurations on a data root of its own, recorded UI services and shortened waits
// (poller replies 300 ms, busy wait 200 ms), whose manager holds hosts pointing at real
// `corvans -console` servers on loopback or at the scripted agent.
//
// The poller thread is not started: a test drives the passes itself (Pass, PassUntil: take the
// host lock, UpdateHosts(), release) and refreshes the views with RefreshViews. The host lock
// is unavailable until the poller's start releases it the first time; the fixtures release it
// once when they make the window, and StartPoller takes it back before it starts the thread.
//
// Host names are compared as bytes, so two servers on loopback are listed as "127.0.0.1" and
// "127.0.0.2" (both loopback; the servers listen on every address).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <string>

#include "corvann/drx_syncnetgui.h"
#include "corvann/hosts/drx_syncnetconfig.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "corvann/hosts/drx_syncnetmanager.h"
#include "corvans/testing/server_client.h"
#include "corvans/tests/primary_probe.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tickcount.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/login.h"
#include "libcore/protocol/operations.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_secret.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"

namespace drx_test {

// The fixtures' waits: the poller's reply time-out, an action's wait for the host lock, and how
// long a condition may take to come true under the sanitizers on busy cores.
inline constexpr u32 kNetTestReplyTimeoutMs = 300;
inline constexpr u32 kNetTestBusyWaitMs = 200;
inline constexpr u32 kNetTestWaitMs = 30000;
inline constexpr u32 kNetNoHost = 0xFFFFFFFFu;

// A manager window as the fixtures make it on the current data root: product configuration
// "corvan", user configuration of the manager's profile with its defaults, widgets built, the
// host lock available (the poller not started).
inline std::unique_ptr<DRX_SyncNetGui> MakeNetWindow(u32 replyTimeoutMs = kNetTestReplyTimeoutMs,
                                                     u32 busyWaitMs = kNetTestBusyWaitMs) {
  auto window = std::make_unique<DRX_SyncNetGui>(replyTimeoutMs, busyWaitMs);
  KRL_Config* product = window->GetProductConfig();
  DRX_SyncConfigUser* user = window->GetLocalUserConfig();
  u32 error = 0;
  EXPECT_TRUE(product->Init("corvan", &error)) << "product configuration: error " << error;
  EXPECT_TRUE(user->Init(product, DRX_SyncNetGui::kProfile)) << "user configuration";
  EXPECT_TRUE(user->InitDefConfig(product)) << "user configuration defaults";
  EXPECT_EQ(window->CreateLayout(), 1);
  window->GetManager()->UnlockHosts();
  return window;
}

// Drives a window's manager from the test thread.
class NetWindowDriver {
 public:
  explicit NetWindowDriver(DRX_SyncNetGui* window) : window_(window) {}

  DRX_SyncNetManager* Manager() const { return window_->GetManager(); }

  // Adds a host through the manager (as the window's connect dialog does); its HostId, or
  // kNetNoHost when it was not added.
  u32 AddHost(const char* name, u16 port, const char* user, const char* password) {
    if (!Manager()->AddHost(name, port, user, password)) return kNetNoHost;
    u32 id = kNetNoHost;
    WithHost(name, [&](DRX_SyncNetHost* host) { id = host->GetHostId(); });
    return id;
  }

  // Runs f(host) under the host lock; false when the lock was busy or no host has that id
  // (or name).
  bool WithHost(u32 hostId, const std::function<void(DRX_SyncNetHost*)>& f) {
    return Locked([&] {
      DRX_SyncNetHost* host = nullptr;
      if (!Manager()->GetNetConfig()->GetHost(hostId, &host) || host == nullptr) return false;
      f(host);
      return true;
    });
  }
  bool WithHost(const char* name, const std::function<void(DRX_SyncNetHost*)>& f) {
    return Locked([&] {
      DRX_SyncNetHost* host = nullptr;
      if (!Manager()->GetNetConfig()->GetHost(name, &host) || host == nullptr) return false;
      f(host);
      return true;
    });
  }
  // Whether the host is connected (read under the lock).
  bool IsConnected(u32 hostId) {
    bool connected = false;
    WithHost(hostId, [&](DRX_SyncNetHost* host) { connected = host->IsConnected() != 0; });
    return connected;
  }

  // One pass of the poller under the host lock; 0 when the lock was busy.
  int Pass() {
    return Locked([&] { return Manager()->UpdateHosts() != 0; }) ? 1 : 0;
  }
  // Passes until `done` (asked under the host lock after each pass) holds; false, with a test
  // failure naming `what`, when it did not within kNetTestWaitMs. Passes follow one another
  // with a short pause (the poller's own interval is 500 ms), so a host's reconnect every
  // sixth pass comes round quickly.
  bool PassUntil(const std::function<bool(DRX_SyncNetManager*)>& done, const std::string& what,
                 u32 timeoutMs = kNetTestWaitMs) {
    const u64 until = DRX_GetTickCount64() + timeoutMs;
    u32 passes = 0;
    while (DRX_GetTickCount64() < until) {
      bool held = false;
      const bool ok = Locked([&] {
        Manager()->UpdateHosts();
        held = done(Manager());
        return true;
      });
      if (ok) ++passes;
      if (held) return true;
      DRX_Event().Wait(20);
    }
    ADD_FAILURE() << "after " << passes << " passes in " << timeoutMs << " ms: " << what;
    return false;
  }
  // Passes until the host is connected.
  bool PassUntilConnected(u32 hostId) {
    return PassUntil(
        [hostId](DRX_SyncNetManager* manager) {
          DRX_SyncNetHost* host = nullptr;
          return manager->GetNetConfig()->GetHost(hostId, &host) && host != nullptr && host->IsConnected() != 0;
        },
        "host " + std::to_string(hostId) + " is not connected");
  }

  // The timer's refresh (it takes the lock itself, 100 ms); its result.
  int RefreshViews() { return window_->RefreshViews(); }

  // Starts the poller thread (the test asked for it): the fixture's release of the host lock
  // is taken back first, since the start releases it.
  int StartPoller() {
    if (!Manager()->TryLockHosts(kNetTestWaitMs)) {
      ADD_FAILURE() << "the host lock was not free before the poller's start";
      return 0;
    }
    return Manager()->StartProcess();
  }

 private:
  // Runs f under the host lock (the GUI's busy wait); false when the lock was busy or f
  // returned false.
  bool Locked(const std::function<bool()>& f) {
    DRX_NetHostsLock lock(Manager());
    if (!lock.Locked()) return false;
    return f();
  }

  DRX_SyncNetGui* const window_;
};

// A window without hosts on its own data root.
class NetManWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = MakeNetWindow();
    net_ = std::make_unique<NetWindowDriver>(window_.get());
  }
  void TearDown() override {
    net_.reset();
    window_.reset();
  }

  krl_test::DataRoot root_{"corvann"};
  RecordingUiServices ui_;
  std::unique_ptr<DRX_SyncNetGui> window_;
  std::unique_ptr<NetWindowDriver> net_;
};

// Real servers: `corvans -console` on loopback (data root "root", port port_), optionally a
// second (StartSecondServer: data root "rootB", port port2_), and a window on a data root of
// its own ("manager") whose host list holds the first server as "127.0.0.1" (host_) with the
// server account. The poller is not started.
class NetManServerTest : public ConsoleServerTest {
 protected:
  static constexpr const char* kFirstHost = "127.0.0.1";
  static constexpr const char* kSecondHost = "127.0.0.2";

  void SetUp() override {
    ConsoleServerTest::SetUp();
    if (HasFatalFailure()) return;
    UseManagerRoot();
    window_ = MakeNetWindow();
    net_ = std::make_unique<NetWindowDriver>(window_.get());
    host_ = net_->AddHost(kFirstHost, port_, corvans_test::kServerUser, corvans_test::kServerPassword);
  }
  void TearDown() override {
    net_.reset();
    window_.reset();
    ConsoleServerTest::TearDown();
  }

  // Starts the second server and lists it as "127.0.0.2"; its HostId, kNetNoHost on failure.
  u32 StartSecondServer() {
    PreparePartner();
    if (!HasFatalFailure()) StartPartner();
    UseManagerRoot();
    if (HasFatalFailure()) return kNetNoHost;
    return net_->AddHost(kSecondHost, port2_, corvans_test::kServerUser, corvans_test::kServerPassword);
  }
  // Stops the first server (SIGTERM) and collects it.
  void StopFirstServer() { Stop(SIGTERM); }

  RecordingUiServices ui_;
  std::unique_ptr<DRX_SyncNetGui> window_;
  std::unique_ptr<NetWindowDriver> net_;
  u32 host_ = kNetNoHost;

 private:
  void UseManagerRoot() {
    root_.Use("manager");
    KRL_ForgetSecretKeys();
  }
};

// The scripted agent on loopback with a discovery responder (product type 112) on the same
// port number, and a window whose host list holds it as "127.0.0.1" (host_) with kUser. Every
// operation the agent receives is counted (Count); Answer overrides one.
class NetManAgentTest : public ::testing::Test {
 protected:
  static constexpr const char* kUser = "netman-tester";
  static constexpr const char* kPassword = "Netman-pw1";

  void SetUp() override {
    agent_.factory.autoLogin = false;
    ScriptAccountLogin(&agent_.script, kUser, kPassword, &pacer_);
    RouteAllOperations(&agent_.script, [this](const std::string& op, const AgentScript::Answer& earlier,
                                              DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent* connection) {
      AgentScript::Answer answer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[op];
        auto it = overrides_.find(op);
        if (it != overrides_.end()) answer = it->second;
      }
      if (answer) return answer(in, out, connection);
      return earlier ? earlier(in, out, connection) : 1;
    });
    ASSERT_EQ(agent_.Start(), 1) << "the scripted agent does not listen";
    discovery_ = std::make_unique<DRX_TestDiscoveryServer>(agent_.port());
    ASSERT_EQ(discovery_->Start(), 1) << "the discovery responder does not listen on port " << agent_.port();
    window_ = MakeNetWindow();
    net_ = std::make_unique<NetWindowDriver>(window_.get());
    host_ = net_->AddHost("127.0.0.1", agent_.port(), kUser, kPassword);
  }
  void TearDown() override {
    net_.reset();
    window_.reset();
    discovery_.reset();
    agent_.Stop();
  }

  void Answer(const std::string& op, AgentScript::Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_[op] = std::move(answer);
  }
  size_t Count(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(op);
    return it != counts_.end() ? it->second : 0;
  }
  // Calls of every operation so far.
  size_t CountAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t all = 0;
    for (const auto& [name, count] : counts_) all += count;
    return all;
  }

  krl_test::DataRoot root_{"corvann_agent"};
  RecordingUiServices ui_;
  DRX_LoginPacer pacer_{DRX_LoginPacingSettings{1, 1, 60000, 64}};
  ProtocolServer agent_;
  std::unique_ptr<DRX_TestDiscoveryServer> discovery_;
  std::unique_ptr<DRX_SyncNetGui> window_;
  std::unique_ptr<NetWindowDriver> net_;
  u32 host_ = kNetNoHost;

 private:
  std::mutex mutex_;
  std::map<std::string, size_t> counts_;                   // guarded by mutex_
  std::map<std::string, AgentScript::Answer> overrides_;   // guarded by mutex_
};

}  // namespace drx_test
