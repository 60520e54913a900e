// Test fixture of the server program: a private data root with a product configuration, a
// free loopback port, and the built corvans started in console or service mode; helpers to
// wait for its output and to ask its UDP side who it is.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <functional>
#include <string>
#include <vector>

#include "corvantile/testing/program_runner.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_netsocket.h"
#include "libbase/drx_netudp.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tickcount.h"
#include "libbase/testing/net_test_util.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/testing/data_root.h"

// Routes this process's reports into a controller's debug log while it lives, as the program's
// entry does, for a controller run in the test's own process.
class DRX_DebugLogSink {
 public:
  explicit DRX_DebugLogSink(DRX_DebugLog* log) {
    previous_ = DRX_SetReportSink([log](const DRX_ReportRecord& record) {
      log->AddMessage(record.level, record.source != nullptr ? record.source : "", record.text);
    });
  }
  ~DRX_DebugLogSink() { DRX_SetReportSink(previous_); }
  DRX_DebugLogSink(const DRX_DebugLogSink&) = delete;
  DRX_DebugLogSink& operator=(const DRX_DebugLogSink&) = delete;

 private:
  DRX_ReportSink previous_;
};

// systemd's side: a datagram socket whose name the server finds in NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = bind(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool IsBound() const { return bound_; }
  // The next notice, or "" when none came within timeoutMs.
  std::string Receive(int timeoutMs) {
    timeval wait = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[256];
    const ssize_t got = recv(fd_.Get(), buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }

 private:
  std::string path_;
  DRX_NetFd fd_;
  bool bound_ = false;
};

class DRX_ServerProgramTest : public ::testing::Test {
 protected:
  // How long a start or a stop may take under the sanitizers.
  static constexpr unsigned kWaitMs = 30000;

  void SetUp() override {
    // A run inside a systemd unit must not make every start a service start.
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
    WriteProductConfig(KRL_PRODUCT_SERVER);
    drx_test::LoopbackPort free(false);
    port_ = free.port();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    for (corvantile_test::StartedProgram* program : {&partner_, &server_}) {
      if (program->pid > 0) {
        kill(program->pid, SIGKILL);
        corvantile_test::FinishProgram(*program, kWaitMs);
      }
    }
  }

  // A second server ("B"): its own data root "rootB" beside the first's "root" and its own
  // port port2_. PreparePartner picks the port and writes B's product configuration;
  // StartPartner starts it and waits for its start. TearDown ends it.
  void PreparePartner() {
    drx_test::LoopbackPort free(false);
    port2_ = free.port();
    ASSERT_NE(port2_, 0);
    root_.Use("rootB");
    WriteProductConfig(KRL_PRODUCT_SERVER);
    root_.Use("root");
  }
  void StartPartner() {
    root_.Use("rootB");
    partner_ = Start({"-console", "-control_port", std::to_string(port2_)}, "B");
    root_.Use("root");
    ASSERT_TRUE(WaitForOutput(partner_, "Initialization Completed\n")) << drx_test::ReadAll(partner_.outPath);
  }

  // The built server: CORVANS_PROGRAM where the tests of another program start it too.
  static const char* ServerProgram() {
#ifdef CORVANS_PROGRAM
    return CORVANS_PROGRAM;
#else
    return corvantile_test::kDefaultProgram;
#endif
  }

  void WriteProductConfig(u32 productType) {
    KRL_Config config(productType);
    u32 error = 0;
    ASSERT_TRUE(config.Init("corvan", &error)) << error;
    config.SetProductType(productType);
    ASSERT_TRUE(config.SaveConfig(&error)) << error;
  }

  std::vector<std::string> ConsoleArgs() const { return {"-console", "-control_port", std::to_string(port_)}; }

  // Starts the server; its outputs go to files in a directory of its own.
  corvantile_test::StartedProgram Start(const std::vector<std::string>& args, const std::string& name = "server") {
    return corvantile_test::StartProgram(args, root_.Scratch(name), ServerProgram());
  }
  void StartServer(const std::vector<std::string>& args) { server_ = Start(args); }

  // Waits until the started program's standard output holds `text`; false after `waitMs` or
  // when the program ended first.
  bool WaitForOutput(const corvantile_test::StartedProgram& program, const std::string& text,
                     unsigned waitMs = kWaitMs) {
    return WaitForText(program, program.outPath, text, waitMs);
  }
  // The same for one of its output files (program.errPath: standard error).
  bool WaitForText(const corvantile_test::StartedProgram& program, const std::string& path, const std::string& text,
                   unsigned waitMs = kWaitMs) {
    const u64 until = DRX_GetTickCount64() + waitMs;
    while (DRX_GetTickCount64() < until) {
      if (drx_test::ReadAll(path).find(text) != std::string::npos) return true;
      if (kill(program.pid, 0) != 0) return false;
      DRX_Event().Wait(20);
    }
    return false;
  }

  // Polls `done` until it holds; false after `timeoutMs`.
  static bool WaitUntil(const std::function<bool()>& done, u32 timeoutMs = kWaitMs) {
    const u64 until = DRX_GetTickCount64() + timeoutMs;
    while (!done()) {
      if (DRX_GetTickCount64() > until) return false;
      DRX_Event().Wait(20);
    }
    return true;
  }

  // How often the started program's standard output holds `text` so far.
  static size_t CountOutput(const corvantile_test::StartedProgram& program, const std::string& text) {
    const std::string out = drx_test::ReadAll(program.outPath);
    size_t count = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++count;
    return count;
  }

  // Ends the server with `signal` and collects it.
  corvantile_test::ProgramResult Stop(int signal = SIGTERM) {
    kill(server_.pid, signal);
    corvantile_test::ProgramResult result = corvantile_test::FinishProgram(server_, kWaitMs);
    server_.pid = -1;
    return result;
  }

  // Asks the UDP side who it is; 1 with the answer's record.
  int Probe(DRX_ConfigObj* reply, u32 timeout = 2000) {
    DRX_UdpClient client(DRX_UDP_PROTOCOL_DISCOVERY);
    u32 error = 0;
    if (!client.Connect("127.0.0.1", port_, &error)) return 0;
    return client.SendCommand(DRX_UDP_CMD_SERVER_INFO, timeout, &error, nullptr, reply);
  }

  // Probes until the result is `expected` (1 answered, 0 silent); false after kWaitMs.
  bool WaitForProbe(int expected) {
    const u64 until = DRX_GetTickCount64() + kWaitMs;
    while (DRX_GetTickCount64() < until) {
      DRX_ConfigObj reply;
      if (Probe(&reply, 200) == expected) return true;
      DRX_Event().Wait(50);
    }
    return false;
  }

  krl_test::DataRoot root_{"corvans"};
  u16 port_ = 0;
  corvantile_test::StartedProgram server_;
  u16 port2_ = 0;
  corvantile_test::StartedProgram partner_;
};
