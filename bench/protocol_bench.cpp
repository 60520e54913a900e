// Command protocol on loopback: connect with TLS, round trips of GetStatusEx2 (the call every
// console polls) from 1 and 16 client threads, and 64 clients polling at 5 Hz with their
// latency percentiles, failed calls and the server's resident memory.
//
// The server runs in a child process (forked before any thread starts) with the test agent
// factory and a bench agent that answers every operation at once and records nothing: GetStatusEx2 hands out a status of 20 commands and
// 4 space monitors, copied per call as a server's agent builds it. So the figures are the
// protocol's own (TLS, frames, record codec, dispatch), not a server's work.
// --poll_seconds=N sets how long the 64 clients poll (default 30).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_poll.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/corvantileserver.h"
#include "libcore/protocol/login.h"
#include "libcore/protocol/testing/test_agent.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

u32 g_poll_seconds = 30;
constexpr u32 kPollClients = 64;
constexpr u32 kPollPeriodMs = 200;  // 5 Hz

// ---- the server side (child process) ----

// The records GetStatusEx2 hands out, built once and copied per call.
std::map<std::string, std::unique_ptr<DRX_ConfigObj>> MakeSamples() {
  std::map<std::string, std::unique_ptr<DRX_ConfigObj>> samples;
  auto server = std::make_unique<DRX_ConfigObj>("ServerStatus");
  for (const char* name : {"ServerStatus", "CommandsStatusId", "CommandCount", "ScheduledCommands", "RealTimeCommands",
                           "RunningTasks", "CompletedTasks", "CanceledTasks", "ErrorTasks", "SyncErrors",
                           "LastDebugMessageId", "ErrorMessages", "MonitorsStatusId"}) {
    server->AddField(name, static_cast<u32>(std::strlen(name)));
  }
  auto commands = std::make_unique<DRX_ConfigObj>("CommandsStatus");
  for (u32 i = 0; i < 20; ++i) {
    DRX_ConfigObj* command = commands->AddConfigObj(std::to_string(i).c_str());
    command->AddField("Id", i + 1);
    command->AddField("Name", ("Nightly backup of share " + std::to_string(i)).c_str());
    command->AddField("LastSync", "2026-12-14\n23:10:05");
    command->AddField("Data", "12841 Files\n3.41 GB");
    command->AddField("Status", static_cast<u32>(1));
    command->AddField("Performance", "812.40 Files/Sec");
    command->AddField("StatusCode", static_cast<u32>(0));
    command->AddField("StatusString", "Completed");
  }
  auto monitors = std::make_unique<DRX_ConfigObj>("MonitorsStatus");
  for (u32 i = 0; i < 4; ++i) {
    DRX_ConfigObj* monitor = monitors->AddConfigObj(std::to_string(i).c_str());
    monitor->AddField("Id", i + 1);
    monitor->AddField("Path", ("/srv/volume" + std::to_string(i)).c_str());
    monitor->AddField("Status", static_cast<u32>(1));
    monitor->AddField("FreeSpace", static_cast<u64>(1) << 40);
  }
  samples["ServerStatus"] = std::move(server);
  samples["CommandsStatus"] = std::move(commands);
  samples["MonitorsStatus"] = std::move(monitors);
  return samples;
}

// Answers every operation at once: numbers 0, empty texts, records copied from the samples
// (an empty record for other wire names).
class BenchAgentCore : public DRX_CorvantileVirtual {
 public:
  using Samples = std::map<std::string, std::unique_ptr<DRX_ConfigObj>>;
  explicit BenchAgentCore(const Samples* samples) : samples_(samples) {}
  int IsLocalInterface() override { return 1; }

  template <class Op, class... P>
  int RunOperation(P... args) {
    return Answer(typename Op::Args{}, args...);
  }

 private:
  template <class... A, class... P>
  int Answer(DRX_OpArgs<A...>, P... args) {
    (Fill<A>(args), ...);
    return 1;
  }
  template <class A>
  void Fill(typename A::Param out) {
    if constexpr (A::kKind == DRX_ArgKind::OutU32 || A::kKind == DRX_ArgKind::OutU64) *out = 0;
    if constexpr (A::kKind == DRX_ArgKind::OutText) out->clear();
    if constexpr (A::kKind == DRX_ArgKind::OutRecord) {
      auto it = samples_->find(A::kName);
      *out = it != samples_->end() ? new DRX_ConfigObj(*it->second) : new DRX_ConfigObj(A::kName);
    }
    (void)out;
  }

  const Samples* const samples_;  // read-only, shared by every agent
};

// The server account the login case signs in with (signature login, mode 2).
constexpr const char* kBenchUser = "bench";
constexpr const char* kBenchPassword = "bench-password-7";

class BenchAgent : public DRX_OpImplementation<BenchAgentCore> {
 public:
  BenchAgent(const Samples* samples, DRX_NetServerAgent* connection)
      : DRX_OpImplementation<BenchAgentCore>(samples), connection_(connection) {}

  // The server's login check with the server account and no account list.
  int LoginEx2(DRX_ConfigObj* data, DRX_ConfigObj** results) override {
    DRX_LoginCheckInput input;
    input.loginMode = 2;
    input.serverUserName = kBenchUser;
    input.serverPassword = kBenchPassword;
    std::unique_ptr<DRX_ConfigObj> sealed;
    DRX_LoginOutcome outcome;
    if (!DRX_CheckLogin(connection_, data, input, &sealed, &outcome)) return 0;
    *results = sealed.release();
    return 1;
  }

 private:
  DRX_NetServerAgent* const connection_;
};

// Runs the server until the parent closes `hold`; the port goes out through `report`.
[[noreturn]] void ServeUntilClosed(const std::string& certDir, int report, int hold) {
  // The test agent factory takes every connection as logged in with all rights; its agents
  // here are bench agents, which record nothing.
  const BenchAgentCore::Samples samples = MakeSamples();
  drx_test::AgentScript script;
  drx_test::TestAgentFactory factory(&script);
  factory.SetMaker(
      [&samples](drx_test::AgentScript*, DRX_NetServerAgent* connection) -> std::unique_ptr<DRX_CorvantileVirtual> {
        return std::make_unique<BenchAgent>(&samples, connection);
      });
  DRX_NetServerSettings settings;
  settings.certDir = certDir;
  // The pollers plus the connections of earlier cases that may still be closing.
  settings.maxConnections = 2 * kPollClients;
  u32 error = 0;
  auto server = std::make_unique<DRX_CorvantileServer>(&factory, 0, &error, settings);
  const u16 port = server->IsValid() ? server->GetPort() : 0;
  if (write(report, &port, sizeof port) != static_cast<ssize_t>(sizeof port)) _exit(1);
  close(report);
  char byte = 0;
  while (read(hold, &byte, 1) > 0) {
  }
  server.reset();
  _exit(0);
}

// ---- the client side ----

struct ServerProcess {
  pid_t pid = -1;
  int hold = -1;  // closing it ends the server
  u16 port = 0;
  std::string dir;
};
ServerProcess g_server;

void ReportServerMemory(benchmark::State& state) { bench::ReportProcessMemory(state, g_server.pid); }

std::unique_ptr<DRX_CorvantileInterface> Connect() {
  auto client = std::make_unique<DRX_CorvantileInterface>();
  client->GetNetTransport()->SetPinFile(g_server.dir + "/client-pins");
  u32 error = 0;
  if (!client->Connect("127.0.0.1", g_server.port, 10000, &error)) return nullptr;
  return client;
}

// Connect: TCP, TLS 1.3 with the pinned certificate checked, and the opening exchange.
void BM_Connect(benchmark::State& state) {
  for (auto _ : state) {
    auto client = Connect();
    if (!client) {
      state.SkipWithError("connect failed");
      break;
    }
    state.PauseTiming();
    client.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Connect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Connect and log in: the above, then the sealed login exchange (signature, mode 2).
void BM_ConnectLogin(benchmark::State& state) {
  for (auto _ : state) {
    auto client = Connect();
    u32 status = 0, id = 0, permissions = 0;
    if (!client || !client->Login(kBenchUser, kBenchPassword, &status, &id, &permissions) || status != 1) {
      state.SkipWithError("connect or login failed");
      break;
    }
    state.PauseTiming();
    client.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectLogin)->Unit(benchmark::kMillisecond)->UseRealTime();

// Round trips of GetStatusEx2, each thread on its own connection.
void BM_StatusRoundTrip(benchmark::State& state) {
  auto client = Connect();
  if (!client) {
    state.SkipWithError("connect failed");
    return;
  }
  u64 failed = 0;
  for (auto _ : state) failed += bench::PollStatusOnce(client.get()) ? 0 : 1;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["failed"] = static_cast<double>(failed);
  if (state.thread_index() == 0) ReportServerMemory(state);
}
BENCHMARK(BM_StatusRoundTrip)->Threads(1)->Threads(16)->UseRealTime();

// 64 clients, each polling GetStatusEx2 every 200 ms (phases spread over the period).
void BM_Poll64(benchmark::State& state) {
  bench::PollFigures figures;
  for (auto _ : state) {
    std::vector<std::unique_ptr<DRX_CorvantileInterface>> clients;
    for (u32 i = 0; i < kPollClients; ++i) clients.push_back(Connect());
    bench::PollAtRate(clients, kPollPeriodMs, g_poll_seconds, &figures);
    ReportServerMemory(state);
  }
  bench::ReportPoll(state, &figures);
}
BENCHMARK(BM_Poll64)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int StartServer() {
  const char* base = std::getenv("CORVANTILE_BENCH_DIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/protocol_bench_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return 0;
  g_server.dir = pattern;
  std::error_code ec;
  fs::create_directories(g_server.dir + "/server", ec);
  int report[2];
  int hold[2];
  if (pipe(report) != 0 || pipe(hold) != 0) return 0;
  g_server.pid = fork();
  if (g_server.pid < 0) return 0;
  if (g_server.pid == 0) {
    close(report[0]);
    close(hold[1]);
    ServeUntilClosed(g_server.dir + "/server", report[1], hold[0]);
  }
  close(report[1]);
  close(hold[0]);
  g_server.hold = hold[1];
  const bool got = read(report[0], &g_server.port, sizeof g_server.port) == static_cast<ssize_t>(sizeof g_server.port);
  close(report[0]);
  // The first connect pins the certificate, so the timed cases never write the pin file.
  return got && g_server.port != 0 && Connect() != nullptr;
}

void StopServer() {
  if (g_server.pid > 0) close(g_server.hold);
  bench::EndServer(g_server.pid, g_server.dir);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAroundServer(
      argc, argv, &g_poll_seconds, [] { return StartServer() != 0; }, StopServer, "protocol_bench: the server did not start");
}
