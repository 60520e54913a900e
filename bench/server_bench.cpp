// The server program under load: the built corvans (console mode, its own data root and a
// free loopback port) with 200 commands over small trees, 8 of which are started again
// whenever they end, while 64 clients poll GetStatusEx2 at 5 Hz: latency percentiles, failed calls,
// and the server's CPU and resident memory from /proc. Then one sync of a tree through the
// server against the same sync run by the engine in this process: the ratio of the times.
// Then the resident size around eight requests of 999,990 nodes sent at once.
// --poll_seconds=N sets how long the clients poll (default 60).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/run/processmodes.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/history/historycmd.h"
#include "libbase/drx_netframe.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_config.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

u32 g_poll_seconds = 60;
constexpr u32 kCommands = 200;
constexpr u32 kLooping = 8;
constexpr u32 kPollClients = 64;
constexpr u32 kPollPeriodMs = 200;  // 5 Hz
constexpr u32 kPairMode = DRX_SYNC_MODE_DEST;  // the mirror
// The tree of the through-server comparison.
constexpr u32 kRatioDirs = 20;
constexpr u32 kRatioFilesPerDir = 500;
constexpr size_t kRatioFileSize = 4096;
constexpr int kRatioRounds = 5;

bench::ServerProcess g_server;
std::vector<u32> g_looping;  // the commands kept running during the poll
u32 g_ratio_command = 0;

std::unique_ptr<DRX_CorvantileInterface> Login() { return bench::Login(g_server); }

bool IsBusy(u32 state) { return state == DRX_PROCESS_RUNNING || state == 12 || state == 14; }

// The command's state (GetCommandStatus mode 0), or 0xFFFFFFFF when the call failed.
u32 CommandState(DRX_CorvantileInterface* client, u32 id) {
  tagDRX_SYNC_COMMAND_STATUS status;
  return client->GetCommandStatus(id, 0, &status) ? status.A : 0xFFFFFFFF;
}

// ---- /proc of the server ----

// The runs the looping commands' histories hold (0 when they cannot be read).
u32 LoopingRuns() {
  auto client = Login();
  u32 runs = 0;
  for (u32 id : g_looping) {
    DRX_SyncHistoryCmd history;
    if (client && client->GetCommandHistory(id, &history)) runs += history.GetSyncCount();
  }
  return runs;
}

// 64 clients polling every 200 ms while the looping commands are started again whenever they
// have ended.
void BM_Poll64With8Syncs(benchmark::State& state) {
  bench::PollFigures figures;
  double cpu = 0, wall = 0;
  const u32 runsBefore = LoopingRuns();
  for (auto _ : state) {
    std::vector<std::unique_ptr<DRX_CorvantileInterface>> clients;
    for (u32 i = 0; i < kPollClients; ++i) clients.push_back(Login());
    const double cpuBefore = bench::ProcessCpuSeconds(g_server.pid);
    const auto begin = Clock::now();
    // The first client also starts every looping command that is not running, after each
    // of its polls (the server takes 64 connections, all of them pollers').
    bench::PollAtRate(clients, kPollPeriodMs, g_poll_seconds, &figures, [&](DRX_CorvantileInterface* client) {
      for (u32 id : g_looping) {
        const u32 current = CommandState(client, id);
        if (current == 0xFFFFFFFF || (!IsBusy(current) && !client->StartCommand(id, DRX_PROCESS_STREAM_SYNC, 1))) {
          figures.failed++;
        }
      }
    });
    cpu += bench::ProcessCpuSeconds(g_server.pid) - cpuBefore;
    wall += std::chrono::duration<double>(Clock::now() - begin).count();
  }
  bench::ReportPoll(state, &figures);
  state.counters["looping_runs"] = static_cast<double>(LoopingRuns() - runsBefore);
  state.counters["server_cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
  bench::ReportProcessMemory(state, g_server.pid);
}
BENCHMARK(BM_Poll64With8Syncs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- one sync through the server against the engine in this process ----

std::string RatioSource() { return g_server.dir + "/ratio/src"; }
std::string RatioDest() { return g_server.dir + "/ratio/dst"; }

// Seconds of one run through the server (start, poll every 2 ms until it ends); < 0 on failure.
double SyncThroughServer(DRX_CorvantileInterface* client) {
  const auto begin = Clock::now();
  if (!client->StartCommand(g_ratio_command, DRX_PROCESS_STREAM_SYNC, 1)) return -1;
  u32 current = DRX_PROCESS_RUNNING;
  while (IsBusy(current)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    current = CommandState(client, g_ratio_command);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  if (current != DRX_PROCESS_COMPLETED) std::fprintf(stderr, "server_bench: the run ended with state %u\n", current);
  return current == DRX_PROCESS_COMPLETED ? seconds : -1;
}

// Seconds of the same run by an engine of this process, with a configuration of its own.
double SyncInProcess(KRL_Config* config, DRX_SyncConfigUser* user) {
  DRX_SyncCommand command(user);
  if (!command.SetName("ratio") || !command.AddSyncPair(RatioSource().c_str(), RatioDest().c_str(), kPairMode, nullptr)) {
    return -1;
  }
  const auto begin = Clock::now();
  DRX_SyncManager manager(config, user, nullptr, nullptr);
  if (!manager.IsValid() || !manager.Init(&command, DRX_PROCESS_STREAM_SYNC, 0) || !manager.StartProcess()) return -1;
  while (manager.GetProcessStatus() == DRX_PROCESS_RUNNING) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  manager.StopProcess(0);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return manager.GetProcessStatus() == DRX_PROCESS_COMPLETED ? seconds : -1;
}

// Rounds alternate the two ways into an empty destination; the medians are compared.
void BM_SyncServerVsInProcess(benchmark::State& state) {
  KRL_Config config(KRL_PRODUCT_SERVER);
  DRX_SyncConfigUser user(&config, nullptr);
  u32 error = 0;
  if (!config.Init("corvan", &error) || !user.Init(&config, nullptr) || !user.InitDefConfig(&config)) {
    state.SkipWithError("no configuration for the in-process run");
    return;
  }
  user.SetCheckDiskSpace(0);
  auto client = Login();
  if (!client) {
    state.SkipWithError("login failed");
    return;
  }
  std::vector<double> server, local;
  for (auto _ : state) {
    for (int round = 0; round < kRatioRounds; ++round) {
      for (int way = 0; way < 2; ++way) {
        // The destination's content goes; the directory stays (see docs/performance.md).
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(RatioDest(), ec)) fs::remove_all(entry.path(), ec);
        const double seconds = way == 0 ? SyncThroughServer(client.get()) : SyncInProcess(&config, &user);
        if (seconds < 0) {
          state.SkipWithError(way == 0 ? "the run through the server failed" : "the in-process run failed");
          return;
        }
        (way == 0 ? server : local).push_back(seconds);
      }
    }
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["server_ms"] = 1000 * median(server);
  state.counters["in_process_ms"] = 1000 * median(local);
  state.counters["ratio"] = median(server) / median(local);
  state.counters["files"] = kRatioDirs * kRatioFilesPerDir;
}
BENCHMARK(BM_SyncServerVsInProcess)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- large requests ----

// Eight connections send at once a request whose record has 999,990 fields: GetServerInfo
// with empty fields (4 MB, the shape of an attack; refused at its header by the operation's
// limit) and SetCommandObj of a command that does not exist with fields of a name and a
// value (14 MB, decoded and refused after). The server's resident size before, the most seen
// while they are served, and after they end.
constexpr u32 kLargeNodes = 999990;
constexpr int kLargeRequests = 8;

std::string LargeRecordBody(const char* name, bool named) {
  DRX_NetMessage message;
  message.Init(name);
  message.GetData()->AddField("CommandId", 0xFFFFFFF0u);
  DRX_ConfigObj* record = message.GetData()->AddConfigObj("CommandObj");
  for (u32 i = 0; i < kLargeNodes - 2; ++i) record->AddField(named ? "field" : "f", named ? "value" : nullptr);
  std::string body;
  DRX_NetEncodeMessage(message, &body, nullptr);
  return body;
}

void BM_EightLargeRequests(benchmark::State& state) {
  const bool decoded = state.range(0) != 0;
  const char* name = decoded ? "SetCommandObj" : "GetServerInfo";
  DRX_NetMessage request;
  {
    const std::string body = LargeRecordBody(name, decoded);
    DRX_NetDecodeMessage(body.data(), body.size(), &request, nullptr, ~0ull);
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  }
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> clients;
  for (int i = 0; i < kLargeRequests; ++i) clients.push_back(Login());
  for (const auto& client : clients) {
    if (!client) {
      state.SkipWithError("login failed");
      return;
    }
  }
  const pid_t pid = g_server.pid;
  for (auto _ : state) {
    const u64 before = bench::ProcessMemory(pid, "VmRSS");
    std::atomic<int> done{0};
    std::atomic<int> answered{0};
    std::vector<std::thread> senders;
    for (auto& client : clients) {
      senders.emplace_back([&, c = client.get()] {
        DRX_NetMessage copy(request), reply;
        reply.Init("None");
        if (c->GetNetTransport()->Call(&copy, &reply, 120000, nullptr)) ++answered;
        ++done;
      });
    }
    u64 during = before;
    while (done.load() < kLargeRequests) {
      during = std::max(during, bench::ProcessMemory(pid, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& sender : senders) sender.join();
    // The connections end too (the refused ones already have).
    clients.clear();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const u64 after = bench::ProcessMemory(pid, "VmRSS");
    state.counters["before_MiB"] = static_cast<double>(before) / (1024.0 * 1024.0);
    state.counters["during_MiB"] = static_cast<double>(during) / (1024.0 * 1024.0);
    state.counters["after_MiB"] = static_cast<double>(after) / (1024.0 * 1024.0);
    state.counters["answered"] = answered.load();
  }
}
BENCHMARK(BM_EightLargeRequests)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- the server process ----

// The data root with a server product configuration, the server started on a free port,
// and its commands.
bool StartServer() {
  if (!bench::StartServerProgram(CORVANS_PROGRAM, "server_bench", &g_server)) return false;
  auto client = Login();
  if (!client) return false;
  for (u32 i = 0; i < kCommands; ++i) {
    const std::string tree = g_server.dir + "/trees/t" + std::to_string(i);
    bench::MakeFiles(tree + "/src", 20, 1024);
    const u32 id = bench::AddCommand(client.get(), "Command " + std::to_string(i), tree + "/src", tree + "/dst", kPairMode);
    if (id == DRX_INVALID_ID) return false;
    if (i < kLooping) g_looping.push_back(id);
  }
  fs::create_directories(RatioDest());
  for (u32 d = 0; d < kRatioDirs; ++d) {
    bench::MakeFiles(RatioSource() + "/d" + std::to_string(d), kRatioFilesPerDir, kRatioFileSize);
  }
  g_ratio_command = bench::AddCommand(client.get(), "Ratio", RatioSource(), RatioDest(), kPairMode);
  // The in-process engine works on a data root of its own.
  setenv("CORVANTILE_ROOT", (g_server.dir + "/local").c_str(), 1);
  return g_ratio_command != DRX_INVALID_ID;
}

void StopServer() {
  if (g_server.pid > 0) kill(g_server.pid, SIGTERM);
  bench::EndServer(g_server.pid, g_server.dir);
}

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAroundServer(
      argc, argv, &g_poll_seconds, [] { return StartServer() != 0; }, StopServer, "server_bench: the server did not start or take its commands");
}
