// The web interface under load: the server's controller in this process (its own data root,
// free loopback ports, the web interface on) with 200 commands; 16 clients, each on its own
// keep-alive connection, ask for the status page (logged in) or the `commands` XML as fast as
// they are answered: requests per second and latency percentiles.
// --seconds=N sets how long each case runs (default 10).

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvans/corvansctrl.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

u32 g_seconds = 10;
constexpr u32 kCommands = 200;
constexpr u32 kClients = 16;
constexpr const char* kUser = "benchadmin";
constexpr const char* kPassword = "Bench-Passw0rd";

// Two different free loopback ports (the system's choice, released at once).
bool FreePorts(u16* first, u16* second) {
  int sockets[2] = {-1, -1};
  u16 ports[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    sockets[i] = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (sockets[i] >= 0 && bind(sockets[i], reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(sockets[i], reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      ports[i] = ntohs(address.sin_port);
    }
  }
  for (int fd : sockets) {
    if (fd >= 0) close(fd);
  }
  *first = ports[0];
  *second = ports[1];
  return ports[0] != 0 && ports[1] != 0;
}

struct WebServer {
  std::string dir;
  u16 webPort = 0;
  std::unique_ptr<DRX_CorvantileCtrl> controller;
  std::string sid;
};
WebServer* g_web = nullptr;

// Says which step of the start failed; null.
WebServer* Failed(const char* step) {
  std::fprintf(stderr, "web_bench: cannot start the server: %s\n", step);
  return nullptr;
}

// Starts the controller on a fresh data root with the commands; null when it cannot.
WebServer* StartServer() {
  auto web = std::make_unique<WebServer>();
  std::string pattern = (fs::temp_directory_path() / "web_bench_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return Failed("temporary directory");
  web->dir = pattern;
  setenv("CORVANTILE_ROOT", (web->dir + "/root").c_str(), 1);
  {
    KRL_Config config(KRL_PRODUCT_SERVER);
    u32 error = 0;
    if (!config.Init("corvan", &error)) return Failed("product configuration");
    config.SetProductType(KRL_PRODUCT_SERVER);
    if (!config.SaveConfig(&error)) return Failed("product configuration save");
  }
  u16 controlPort = 0;
  if (!FreePorts(&web->webPort, &controlPort)) return Failed("free ports");
  std::vector<std::string> words = {"corvans", "-control_port", std::to_string(controlPort), "-web_access_port",
                                    std::to_string(web->webPort)};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  web->controller = std::make_unique<DRX_CorvantileCtrl>();
  if (web->controller->Init(static_cast<int>(argv.size()), argv.data()) != 1) return Failed("controller");
  DRX_SyncConfigUser* user = web->controller->GetUserConfig();
  {
    std::unique_lock<std::shared_mutex> lock(user->GetConfigLock());
    user->SetEnableWebServer(1);
    user->SetServerUserName(kUser);
    user->SetServerPassword(kPassword);
  }
  for (u32 i = 0; i < kCommands; ++i) {
    const std::string tree = web->dir + "/trees/" + std::to_string(i);
    fs::create_directories(tree + "/src");
    fs::create_directories(tree + "/dst");
    DRX_SyncCommand command(user);
    command.SetName(("command " + std::to_string(i) + " <mirror & copy>").c_str());
    command.AddSyncPair((tree + "/src").c_str(), (tree + "/dst").c_str(), 1, nullptr);
    std::unique_lock<std::shared_mutex> lock(user->GetConfigLock());
    u32 id = DRX_INVALID_ID;
    if (!user->GetCommandList()->AddCommand(&command, &id)) return Failed("commands");
  }
  if (web->controller->StartProcess() != 1 || web->controller->WaitStarted(30000) != 1) return Failed("start");
  // Log in once: the token of the login form, then the session id of the redirect.
  httplib::Client client("127.0.0.1", web->webPort);
  httplib::Result form = client.Get("/login");
  if (!form) return Failed("login form");
  const std::string marker = "name='token' value='";
  const size_t at = form->body.find(marker);
  if (at == std::string::npos) return Failed("login token");
  const std::string token = form->body.substr(at + marker.size(), 64);
  httplib::Result login =
      client.Post("/login", httplib::Params{{"token", token}, {"username", kUser}, {"password", kPassword}});
  if (!login || login->status != 302) return Failed("login");
  const std::string location = login->get_header_value("Location");
  web->sid = location.substr(location.find("sid=") + 4);
  return web.release();
}

// 16 clients ask for `path` for g_seconds; every answer must contain `expect`.
void RunClients(benchmark::State& state, const std::string& path, const char* expect) {
  if (g_web == nullptr) {
    state.SkipWithError("the server did not start");
    return;
  }
  for (auto _ : state) {
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<u64> failed{0};
    const Clock::time_point start = Clock::now();
    const Clock::time_point until = start + std::chrono::seconds(g_seconds);
    std::vector<std::thread> clients;
    for (u32 c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client client("127.0.0.1", g_web->webPort);
        client.set_keep_alive(true);
        client.set_url_encode(false);
        while (Clock::now() < until) {
          const Clock::time_point sent = Clock::now();
          httplib::Result result = client.Get(path.c_str());
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
          if (!result || result->status != 200 || result->body.find(expect) == std::string::npos) {
            failed.fetch_add(1);
            continue;
          }
          latencies[c].push_back(ms);
        }
      });
    }
    for (std::thread& client : clients) client.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& one : latencies) all.insert(all.end(), one.begin(), one.end());
    std::sort(all.begin(), all.end());
    const auto percentile = [&all](double p) {
      return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())))];
    };
    state.counters["requests_per_s"] = static_cast<double>(all.size()) / elapsed;
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_ms"] = all.empty() ? 0.0 : all.back();
    state.counters["failed"] = static_cast<double>(failed.load());
  }
}

void BM_StatusPage(benchmark::State& state) {
  RunClients(state, "/status?sid=" + (g_web ? g_web->sid : std::string()), "</table>");
}
BENCHMARK(BM_StatusPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommandsXml(benchmark::State& state) { RunClients(state, "/commands", "</commands>"); }
BENCHMARK(BM_CommandsXml)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_seconds = static_cast<u32>(std::max(1, std::atoi(argv[i] + 10)));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  DRX_SetReportConsole(1, DRX_LEVEL_ERROR);  // why a start fails
  g_web = StartServer();
  DRX_SetReportConsole(0);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_web != nullptr) {
    const std::string dir = g_web->dir;
    delete g_web;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  return 0;
}
