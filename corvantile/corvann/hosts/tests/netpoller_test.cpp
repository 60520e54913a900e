// The network manager's poller against servers on loopback: scripted protocol servers with a
// discovery responder on the same port number, bare responders and listeners, and the built
// server. The passes are driven directly (UpdateHosts) unless a test is about the thread.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "corvann/hosts/drx_syncnethost.h"
#include "corvann/hosts/drx_syncnetmanager.h"
#include "corvans/testing/server_client.h"
#include "corvans/testing/server_fixture.h"
#include "libbase/drx_netudp.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tickcount.h"
#include "libbase/testing/delay_forwarder.h"
#include "libbase/testing/report_capture.h"
#include "libcore/protocol/login.h"
#include "libcore/protocol/testing/test_agent.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"

namespace netpoller_test {

constexpr u32 kReplyTimeoutMs = 300;
constexpr u32 kBusyWaitMs = 200;
// What a test waits at most for something another thread does.
constexpr u32 kEventWaitMs = 20000;
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-pw";

// Sets an event when the scope ends: declared after the servers, it wakes their agents before
// the servers stop and join them, on every path out of a test.
struct SetOnExit {
  DRX_Event* event;
  ~SetOnExit() { event->Set(); }
};

// A discovery responder on a UDP port: counts the requests and answers with `productType`
// (0: it stays silent, as a stopped server does).
class UdpResponder {
 public:
  UdpResponder(u16 port, u32 productType) : type_(productType) {
    u32 error = 0;
    server_ = std::make_unique<DRX_UdpServer>(DRX_UDP_PROTOCOL_DISCOVERY, port, &Answer, this, &error);
    started_ = server_->IsValid() && server_->Start(&error);
  }
  ~UdpResponder() { server_->Stop(); }
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;

  bool Started() const { return started_; }
  u32 Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Waits until `count` requests came; false after kEventWaitMs.
  bool WaitForRequests(u32 count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(kEventWaitMs), [&] { return requests_ >= count; });
  }

 private:
  static int Answer(tagDRX_UDP_SERVER_CMD_DATA* data) {
    auto* self = static_cast<UdpResponder*>(data->context);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++self->requests_;
    }
    self->arrived_.notify_all();
    if (self->type_ == 0) return 1;
    data->reply->AddField("ProductType", self->type_);
    data->answer = 1;
    return 1;
  }

  const u32 type_;
  std::unique_ptr<DRX_UdpServer> server_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;
  u32 requests_ = 0;  // guarded by mutex_
};

// A scripted server of the product: the protocol server, logins checked against one account,
// and the discovery answer (product type 112) on the same port number.
class FakeServer {
 public:
  FakeServer() {
    server.factory.autoLogin = false;
    drx_test::ScriptAccountLogin(&server.script, kUser, kPassword, &pacer_);
    server.script.SetAnswer("GetServerInfo", [](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      outputs->DeleteField("ServerProductType");
      return outputs->AddField("ServerProductType", KRL_PRODUCT_SERVER);
    });
    started_ = server.Start() != 0;
    if (started_) udp_ = std::make_unique<UdpResponder>(server.port(), KRL_PRODUCT_SERVER);
  }
  bool Started() const { return started_ && udp_->Started(); }
  u16 port() const { return server.port(); }
  // Answers GetStatusEx with these server values and `commands` commands named "c<id>".
  void ScriptStatus(u32 statusId, u32 running, u32 errorTasks, u32 errorMessages, u32 commands) {
    server.script.SetAnswer("GetStatusEx", [=](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
      DRX_ConfigObj* status = nullptr;
      DRX_ConfigObj* list = nullptr;
      if (!outputs->GetField("ServerStatus", &status) || !outputs->GetField("CommandsStatus", &list)) return 0;
      status->AddField("CommandsStatusId", statusId);
      status->AddField("RunningTasks", running);
      status->AddField("ErrorTasks", errorTasks);
      status->AddField("ErrorMessages", errorMessages);
      list->Clear();
      for (u32 id = 1; id <= commands; ++id) list->AddConfigObj(std::to_string(id).c_str())->AddField("Name", "c" + std::to_string(id));
      return 1;
    });
  }
  drx_test::ProtocolServer server;

 private:
  DRX_LoginPacer pacer_;
  bool started_ = false;
  std::unique_ptr<UdpResponder> udp_;
};

// A manager with the tests' waits on a data root of its own. The manager is not started, so
// the host lock is the test's and the passes are UpdateHosts() called here.
class NetPollerTest : public ::testing::Test {
 protected:
  DRX_SyncNetHost* AddHost(u16 port, const char* password = kPassword, const char* name = "127.0.0.1") {
    DRX_SyncNetHost* host = nullptr;
    EXPECT_TRUE(manager_.GetNetConfig()->AddHost(name, port, kUser, password));
    EXPECT_TRUE(manager_.GetNetConfig()->GetHost(name, &host));
    return host;
  }

  krl_test::DataRoot root_{"netpoller"};
  DRX_SyncNetManager manager_{nullptr, nullptr, nullptr, kReplyTimeoutMs, kBusyWaitMs};
};

}  // namespace netpoller_test

using netpoller_test::FakeServer;
using netpoller_test::NetPollerTest;
using netpoller_test::UdpResponder;

// Connected on the first pass; the status values, the change count and the totals follow
// the server; the poller's reply time-out is on the interface except while an action has it.
TEST_F(NetPollerTest, ConnectsPollsAndLosesAServer) {
  FakeServer fake;
  ASSERT_TRUE(fake.Started());
  fake.ScriptStatus(7, 1, 1, 3, 2);
  DRX_SyncNetHost* host = AddHost(fake.port());

  manager_.UpdateHosts();
  ASSERT_EQ(host->GetStatus(), DRX_NETHOST_CONNECTED) << "not connected within one pass";
  EXPECT_EQ(host->GetChangeCount(), 1u);
  EXPECT_EQ(host->GetProductName(), KRL_GetProductName(KRL_PRODUCT_SERVER));
  EXPECT_EQ(host->GetServerProductType(), KRL_PRODUCT_SERVER);
  EXPECT_EQ(host->GetInterface()->GetReplyTimeout(), netpoller_test::kReplyTimeoutMs);
  EXPECT_EQ(manager_.GetTotals().connectedHosts, 1u);

  manager_.UpdateHosts();
  EXPECT_EQ(host->GetCommandsStatusId(), 7u);
  EXPECT_EQ(host->GetCommandCount(), 2u);
  EXPECT_EQ(host->GetChangeCount(), 2u);
  std::string name;
  EXPECT_TRUE(host->GetCommandName(2, &name));
  EXPECT_EQ(name, "c2");
  EXPECT_FALSE(host->GetCommandName(9, &name));
  DRX_SyncNetTotals totals = manager_.GetTotals();
  EXPECT_EQ(totals.changeTotal, 2u);
  EXPECT_EQ(totals.statusIdTotal, 7u);
  EXPECT_EQ(totals.activeHosts, 1u);
  EXPECT_EQ(totals.failedHosts, 1u);
  EXPECT_EQ(totals.errorTotal, 3u);

  // Unchanged values change nothing the views redraw.
  ASSERT_EQ(host->GetActionInterface()->GetReplyTimeout(), DRX_CORVANTILE_REPLY_TIMEOUT);
  host->ReleaseAction();  // the action ends
  manager_.UpdateHosts();
  EXPECT_EQ(host->GetChangeCount(), 2u);
  EXPECT_EQ(host->GetInterface()->GetReplyTimeout(), netpoller_test::kReplyTimeoutMs);

  fake.ScriptStatus(8, 0, 0, 3, 2);
  manager_.UpdateHosts();
  EXPECT_EQ(host->GetChangeCount(), 3u);
  EXPECT_EQ(manager_.GetTotals().statusIdTotal, 8u);
  EXPECT_EQ(manager_.GetTotals().failedHosts, 0u);

  fake.server.Stop();
  manager_.UpdateHosts();
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_DISCONNECTED);
  EXPECT_EQ(host->GetInterface(), nullptr);
  EXPECT_EQ(host->GetCommandStatus(), nullptr);
  EXPECT_EQ(host->GetChangeCount(), 4u);
  totals = manager_.GetTotals();
  EXPECT_EQ(totals.connectedHosts, 0u);
  EXPECT_EQ(totals.errorTotal, 0u);
  EXPECT_EQ(totals.statusIdTotal, 8u);  // the last id stays
}

// A host a GUI action took is left to it by the passes (made under the action's lock by the
// window's timer); when its server goes, the window drops the host on the action's thread so
// that the passes connect it again, and the interface the action holds stays there, closed,
// until the action ends.
TEST_F(NetPollerTest, AHostAnActionTookIsLeftToItAndDroppedWhenItsServerGoes) {
  FakeServer fake;
  ASSERT_TRUE(fake.Started());
  fake.ScriptStatus(7, 0, 0, 0, 1);
  DRX_SyncNetHost* host = AddHost(fake.port());
  manager_.UpdateHosts();
  ASSERT_EQ(host->GetStatus(), DRX_NETHOST_CONNECTED);
  manager_.UpdateHosts();
  ASSERT_EQ(host->GetCommandsStatusId(), 7u);

  DRX_CorvantileInterface* held = host->GetActionInterface();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(host->IsTaken(), 1);
  fake.ScriptStatus(8, 0, 0, 0, 1);
  manager_.UpdateHosts();
  EXPECT_EQ(host->GetCommandsStatusId(), 7u) << "a pass sent on the interface the action holds";
  EXPECT_EQ(host->GetInterface()->GetReplyTimeout(), DRX_CORVANTILE_REPLY_TIMEOUT);

  const u32 changes = host->GetChangeCount();
  fake.server.Stop();
  ASSERT_EQ(host->Disconnect(1), 1);
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_DISCONNECTED);
  EXPECT_EQ(host->GetInterface(), nullptr);
  EXPECT_EQ(host->GetChangeCount(), changes + 1) << "the loss is counted for the views";
  EXPECT_EQ(host->IsTaken(), 0) << "the next connection is not the action's until it asks";
  EXPECT_FALSE(held->GetNetTransport()->IsConnected()) << "the action's interface is kept, closed";
  host->ReleaseAction();
}

// Over a slow link (40 ms each way) the poller's short connect time-out bounds the TCP
// connect alone; the handshake and the login wait as replies do: logged in within one pass.
TEST(NetPollerSlowLink, LogsInWithinOnePass) {
  krl_test::DataRoot root{"netpoller_slow"};
  DRX_SyncNetManager manager{nullptr, nullptr, nullptr, 5000, netpoller_test::kBusyWaitMs};
  FakeServer fake;
  ASSERT_TRUE(fake.Started());
  drx_test::DelayForwarder slow(fake.port(), 40);
  ASSERT_NE(slow.port(), 0);
  UdpResponder probe(slow.port(), KRL_PRODUCT_SERVER);
  ASSERT_TRUE(probe.Started());
  DRX_SyncNetHost* host = nullptr;
  ASSERT_TRUE(manager.GetNetConfig()->AddHost("127.0.0.1", slow.port(), netpoller_test::kUser, netpoller_test::kPassword));
  ASSERT_TRUE(manager.GetNetConfig()->GetHost("127.0.0.1", &host));
  manager.UpdateHosts();
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_CONNECTED) << "not logged in within one pass over the slow link";
}

// A discovery answer of another product: never a TCP connection.
TEST_F(NetPollerTest, OtherProductIsNeverConnected) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const u16 port = ntohs(address.sin_port);
  UdpResponder responder(port, 77);
  ASSERT_TRUE(responder.Started());
  DRX_SyncNetHost* host = AddHost(port);

  for (int pass = 0; pass < 7; ++pass) manager_.UpdateHosts();
  EXPECT_EQ(responder.Requests(), 2u) << "probed on passes 0 and 6";
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_DISCONNECTED);
  EXPECT_EQ(host->GetChangeCount(), 0u);
  EXPECT_EQ(accept(listener, nullptr, nullptr), -1) << "a TCP connection reached the listener";
  close(listener);
}

// A stopped server (its discovery side silent) is probed on passes 0, 6 and 12 only.
TEST_F(NetPollerTest, StoppedServerIsProbedEverySixthPass) {
  const u16 port = FakeServer().port();  // a port whose server is gone
  UdpResponder responder(port, 0);
  ASSERT_TRUE(responder.Started());
  DRX_SyncNetHost* host = AddHost(port);
  u32 expected = 0;
  for (u32 pass = 0; pass <= 12; ++pass) {
    manager_.UpdateHosts();
    if (pass % 6 == 0) {
      ++expected;
      ASSERT_TRUE(responder.WaitForRequests(expected)) << "no probe on pass " << pass;
    }
    EXPECT_EQ(responder.Requests(), expected) << "after pass " << pass;
    EXPECT_EQ(host->GetPollCount(), pass + 1);
  }
  EXPECT_EQ(host->GetChangeCount(), 0u);
  EXPECT_EQ(host->GetAutoConnect(), 1);
}

// A refused login is reported once, without the password, and not tried again.
TEST_F(NetPollerTest, WrongPasswordIsReportedOnceAndNotRetried) {
  FakeServer fake;
  ASSERT_TRUE(fake.Started());
  DRX_ReportCapture reports;
  DRX_SyncNetHost* host = AddHost(fake.port(), "wrong-pw");
  manager_.UpdateHosts();
  const size_t calls = fake.server.script.CallCount();
  for (int pass = 1; pass <= 12; ++pass) manager_.UpdateHosts();

  size_t logins = 0;
  for (const std::string& text : reports.Texts()) {
    if (text.find("Cannot login to Corvantile Server @ 127.0.0.1 as alice") != std::string::npos) ++logins;
    EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;
  }
  EXPECT_EQ(logins, 1u);
  EXPECT_EQ(host->GetAutoConnect(), 0);
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_DISCONNECTED);
  EXPECT_EQ(host->GetChangeCount(), 1u);
  EXPECT_EQ(fake.server.script.CallCount(), calls) << "the login was tried again";
}

// A server that stops answering holds a pass for at most the reply time-out; the other
// host's status keeps arriving pass after pass.
TEST_F(NetPollerTest, HungServerDelaysAPassByTheReplyTimeoutOnly) {
  // What the servers' agents use is made before the servers, so it outlives their threads.
  DRX_Event release(1, 0);
  std::atomic<u32> statusId{0};
  FakeServer hung, healthy;
  const netpoller_test::SetOnExit wake{&release};
  ASSERT_TRUE(hung.Started());
  ASSERT_TRUE(healthy.Started());
  hung.server.script.SetAnswer("GetStatusEx", [&](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) {
    release.Wait(netpoller_test::kEventWaitMs);
    return 0;
  });
  healthy.server.script.SetAnswer("GetStatusEx", [&](DRX_ConfigObj*, DRX_ConfigObj* outputs, DRX_NetServerAgent*) {
    DRX_ConfigObj* status = nullptr;
    return outputs->GetField("ServerStatus", &status) && status->AddField("CommandsStatusId", ++statusId);
  });
  DRX_SyncNetHost* first = AddHost(hung.port(), netpoller_test::kPassword, "127.0.0.1");
  DRX_SyncNetHost* second = AddHost(healthy.port(), netpoller_test::kPassword, "127.1");
  manager_.UpdateHosts();
  ASSERT_EQ(first->GetStatus(), DRX_NETHOST_CONNECTED);
  ASSERT_EQ(second->GetStatus(), DRX_NETHOST_CONNECTED);

  for (u32 pass = 1; pass <= 3; ++pass) {
    const u64 start = DRX_GetTickCount64();
    manager_.UpdateHosts();
    const u64 took = DRX_GetTickCount64() - start;
    // Generous: one reply time-out plus a reconnect's probe and connect, on busy cores.
    EXPECT_LT(took, netpoller_test::kReplyTimeoutMs + 4000u) << "pass " << pass;
    EXPECT_EQ(second->GetCommandsStatusId(), pass) << "pass " << pass;
    EXPECT_EQ(second->GetStatus(), DRX_NETHOST_CONNECTED);
  }
  EXPECT_GE(first->GetChangeCount(), 2u);  // connected, then dropped by the hung request
}

// The thread: one start, the busy report while the GUI holds the lock (and no request from
// the poller meanwhile), and a stop that returns only after the pass under way ended.
TEST_F(NetPollerTest, ThreadLockAndStop) {
  DRX_Event polled(0, 0), entered(1, 0), release(1, 0);
  std::atomic<bool> hang{false};
  FakeServer fake;
  const netpoller_test::SetOnExit wake{&release};
  ASSERT_TRUE(fake.Started());
  fake.server.script.SetAnswer("GetStatusEx", [&](DRX_ConfigObj*, DRX_ConfigObj*, DRX_NetServerAgent*) {
    polled.Set();
    if (!hang) return 1;
    entered.Set();
    release.Wait(netpoller_test::kEventWaitMs);
    return 0;
  });
  ASSERT_TRUE(manager_.GetNetConfig()->AddHost("127.0.0.1", fake.port(), netpoller_test::kUser,
                                               netpoller_test::kPassword));
  EXPECT_EQ(manager_.TryLockHosts(0), 0) << "the lock is free before the first start";
  ASSERT_EQ(manager_.StartProcess(), 1);
  EXPECT_EQ(manager_.GetProcessStatus(), 11u);
  {
    DRX_ReportCapture reports;
    EXPECT_EQ(manager_.StartProcess(), 0);
    EXPECT_TRUE(reports.Has(4, "DRX_SyncNetManager::StartProcess: Already running"));
  }
  ASSERT_EQ(polled.Wait(netpoller_test::kEventWaitMs), DRX_WAIT_SIGNALED) << "the poller never polled";

  // While the GUI holds the lock: busy after the busy wait, and no pass reaches the server
  // (five busy waits outlast the poller's pass interval and its own wait for the lock).
  ASSERT_EQ(manager_.LockHosts(), 1);
  const size_t calls = fake.server.script.CallCount();
  {
    DRX_ReportCapture reports;
    std::thread other([&] {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(manager_.LockHosts(), 0);
    });
    other.join();
    EXPECT_TRUE(reports.Has(5, "DRX_SyncNetManager::LockHosts: Corvantile network manager is busy."));
  }
  EXPECT_EQ(fake.server.script.CallCount(), calls) << "the poller sent a request while the lock was held";
  manager_.UnlockHosts();

  hang = true;
  ASSERT_EQ(entered.Wait(netpoller_test::kEventWaitMs), DRX_WAIT_SIGNALED);
  EXPECT_EQ(manager_.StopProcess(), 1);
  // The pass that was waiting for the hung reply has ended: the lock is free, the host
  // dropped, the thread gone.
  EXPECT_EQ(manager_.GetThreadStatus(), DRX_THREAD_STATUS_IDLE);
  EXPECT_EQ(manager_.GetProcessStatus(), 10u);
  EXPECT_EQ(manager_.TryLockHosts(0), 1);
  DRX_SyncNetHost* host = nullptr;
  ASSERT_TRUE(manager_.GetNetConfig()->GetHost("127.0.0.1", &host));
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_DISCONNECTED);
  manager_.UnlockHosts();
  EXPECT_EQ(manager_.StopProcess(), 0);
}

// The built server with the shipped waits: connected on the first pass, its status read,
// and dropped when it stops.
class NetPollerServerTest : public DRX_ServerProgramTest {};

TEST_F(NetPollerServerTest, RealServerWithShippedWaits) {
  StartServer(ConsoleArgs());
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.errPath);
  DRX_SyncNetManager manager(nullptr, nullptr, nullptr);
  EXPECT_EQ(manager.GetPollReplyTimeout(), 5000u);
  EXPECT_EQ(manager.GetBusyWait(), 2000u);
  ASSERT_TRUE(manager.GetNetConfig()->AddHost("127.0.0.1", port_, corvans_test::kServerUser,
                                              corvans_test::kServerPassword));
  DRX_SyncNetHost* host = nullptr;
  ASSERT_TRUE(manager.GetNetConfig()->GetHost(0u, &host));

  manager.UpdateHosts();
  ASSERT_EQ(host->GetStatus(), DRX_NETHOST_CONNECTED) << "not connected within one pass";
  EXPECT_EQ(host->GetInterface()->GetReplyTimeout(), 5000u);
  EXPECT_EQ(host->GetProductName(), KRL_GetProductName(KRL_PRODUCT_SERVER));
  EXPECT_FALSE(host->GetServerVersion().empty());
  EXPECT_NE(host->GetPermissions(), 0u);

  manager.UpdateHosts();
  ASSERT_NE(host->GetCommandStatus(), nullptr);
  EXPECT_EQ(host->GetCommandCount(), host->GetCommandStatus()->GetFieldCount());
  EXPECT_EQ(manager.GetTotals().connectedHosts, 1u);
  const u32 changes = host->GetChangeCount();

  Stop(SIGTERM);
  manager.UpdateHosts();
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_DISCONNECTED);
  EXPECT_EQ(host->GetChangeCount(), changes + 1);
  EXPECT_EQ(manager.GetTotals().connectedHosts, 0u);
}
