// The web interface under load: the controller in this process (its own data root, free
// loopback ports, the web interface on) with 200 commands; 16 clients ask for the status page
// and, apart, for the `commands` XML as fast as they are answered: requests per second,
// latency percentiles and failed requests. Each client connects from a loopback address of
// its own (127.0.0.10 and up), as the server takes at most 8 connections of one address.
// --poll_seconds=N sets how long each runs (default 10).

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_poll.h"
#include "corvans/corvansctrl.h"
#include "corvans/web/websrv.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

u32 g_poll_seconds = 10;
constexpr u32 kCommands = 200;
constexpr u32 kClients = 16;
constexpr const char* kUser = "benchadmin";
constexpr const char* kPassword = "bench-Passw0rd";

// StartServer fills these three before a client thread exists; afterwards they are just read until
// main resets the controller, so the threads share the port and the session id without a lock.
std::unique_ptr<DRX_CorvantileCtrl> g_controller;
u16 g_web_port = 0;
std::string g_sid;

// Gives back false so that a failing step can leave StartServer in one statement; the line number
// tells which step it was.
bool Refused(int line) {
  std::fprintf(stderr, "web_bench: the start failed (web_bench.cpp:%d)\n", line);
  return false;
}


bool StartServer(const std::string& dir) {
  // Has to come before config.Init and the controller's Init, so that both work under `dir`, which
  // main deletes at the end.
  setenv("CORVANTILE_ROOT", (dir + "/root").c_str(), 1);
  KRL_Config config(KRL_PRODUCT_SERVER);
  u32 error = 0;
  if (!config.Init("corvan", &error)) return Refused(__LINE__);
  config.SetProductType(KRL_PRODUCT_SERVER);
  if (!config.SaveConfig(&error)) return Refused(__LINE__);
  g_web_port = bench::FreePort();
  std::vector<std::string> words = {"corvans", "-control_port", std::to_string(bench::FreePort()), "-web_access_port",
                                    std::to_string(g_web_port)};
  // The pointers lead into the strings of `words`, which therefore must stay unchanged and alive
  // until Init has returned.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  g_controller = std::make_unique<DRX_CorvantileCtrl>();
  if (!g_controller->Init(static_cast<int>(argv.size()), argv.data())) return Refused(__LINE__);
  DRX_SyncConfigUser* user = g_controller->GetUserConfig();
  {
    // Held exclusively while the settings and the command list change, and released at the end of
    // the block, before StartProcess; the early return releases it too.
    std::unique_lock<std::shared_mutex> lock(user->GetConfigLock());
    user->SetEnableWebServer(1);
    user->SetServerUserName(kUser);
    user->SetServerPassword(kPassword);
    for (u32 i = 0; i < kCommands; ++i) {
      const std::string n = std::to_string(i);
      fs::create_directories(dir + "/src" + n);
      DRX_SyncCommand command(user);
      u32 id = 0;
      if (!command.SetName(("Command " + n).c_str()) ||
          !command.AddSyncPair((dir + "/src" + n).c_str(), (dir + "/dst" + n).c_str(), 1, nullptr) ||
          !user->GetCommandList()->AddCommand(&command, &id)) {
        return Refused(__LINE__);
      }
    }
  }
  if (!g_controller->StartProcess() || !g_controller->WaitStarted(30000)) return Refused(__LINE__);
  httplib::Client client("127.0.0.1", g_web_port);
  httplib::Result login = client.Get("/login");
  if (!login) return Refused(__LINE__);
  // The form's token is the 64 characters right behind this 20-character marker: found at 100, the
  // token starts at 120.
  const std::string marker = "name='token' value='";
  const size_t at = login->body.find(marker);
  if (at == std::string::npos) return Refused(__LINE__);
  const std::string token = login->body.substr(at + marker.size(), 64);
  const httplib::Params form = {{"token", token}, {"username", kUser}, {"password", kPassword}};
  httplib::Result done = client.Post("/login", form);
  // A successful login answers with a redirect. httplib does not follow it by default, so the 302
  // and its Location, which carries the session id, can be read here.
  if (!done || done->status != 302) return Refused(__LINE__);
  const std::string location = done->get_header_value("Location");
  g_sid = location.substr(location.find("sid=") + 4);
  return !g_sid.empty();
}

// kClients threads ask for `path` until the time is up; the answers must hold `expect`.
void Hammer(benchmark::State& state, const std::string& path, const char* expect) {
  for (auto _ : state) {
    // One list per thread, sized before the threads start: each appends to its own without a lock,
    // and they are merged after the join.
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<u64> failed{0};
    std::atomic<u64> bytes{0};
    const auto until = Clock::now() + std::chrono::seconds(g_poll_seconds);
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (u32 c = 0; c < kClients; ++c) {
      // `c` is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", g_web_port);
        client.set_keep_alive(true);
        // Runs on the new socket before it connects, while a source address can still be chosen:
        // client 0 passes 10, client 15 passes 25.
        client.set_socket_options([c](int fd) { bench::BindLoopbackSource(fd, 10 + c); });
        while (Clock::now() < until) {
          const auto start = Clock::now();
          httplib::Result answer = client.Get(path.c_str());
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          // A 200 answer without the expected text is a failure as well. Failures are left out of
          // the latencies and of the rate.
          if (!answer || answer->status != 200 || answer->body.find(expect) == std::string::npos) {
            failed.fetch_add(1);
          } else {
            latencies[c].push_back(ms);
            // Stored, not added: the counter shows the size of one good answer, the last one
            // stored by any thread.
            bytes.store(answer->body.size());
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Taken after the join, since a request begun just before `until` still finishes: with 10 s
    // set and the last answer at 10.2 s, the rate divides by 10.2.
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::vector<double> all;
    for (const auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    const auto percentile = [&all](double p) {
      // With 200 latencies p50 reads index 100 and p99 index 198; the clamp matters for p = 1, and
      // an empty list gives 0.
      return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())))];
    };
    state.counters["requests_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["failed"] = static_cast<double>(failed.load());
    state.counters["answer_KiB"] = static_cast<double>(bytes.load()) / 1024.0;
  }
}

void BM_StatusPage(benchmark::State& state) { Hammer(state, "/status?sid=" + g_sid, "commands_table"); }
// The 200 in the expected text is kCommands written out; change both together, or every request
// counts as failed.
void BM_CommandsXml(benchmark::State& state) { Hammer(state, "/commands", "ccount='200'"); }

// One iteration, because g_poll_seconds sets the length of the run; real time, because the work
// happens in other threads.
BENCHMARK(BM_StatusPage)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandsXml)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::TakePollSeconds(&argc, argv, &g_poll_seconds);
  DRX_SetReportConsole(1, DRX_LEVEL_WARNING);
  const char* base = std::getenv("CORVANTILE_BENCH_DIR");
  // mkdtemp replaces the six X's in place, so `dir` holds the real name afterwards.
  std::string dir = ((base != nullptr ? fs::path(base) : fs::temp_directory_path()) / "web_bench_XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  // Becomes 0 once the benchmarks have run; failed requests show in the `failed` counter, not in
  // the exit code.
  int rc = 1;
  if (StartServer(dir)) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = 0;
  } else {
    std::fprintf(stderr, "web_bench: the server did not start\n");
  }
  // The controller goes before its data root is deleted, also after a failed start; a reset
  // without a controller does nothing.
  g_controller.reset();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
