// What the server benchmarks share: clients polling GetStatusEx2 at a fixed rate with their
// latency percentiles, the server process's memory from /proc, the --poll_seconds flag and
// the main around a server.
#pragma once

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libcore/protocol/corvantileinterface.h"

namespace bench {

// Binds a client socket to the loopback source address 127.0.0.<host> before it connects
// (a server that counts connections by address sees each client apart).
inline void BindLoopbackSource(int fd, u32 host) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + host);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) perror("bind");
}

// A free loopback port (the system's choice, released at once).
inline u16 FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  u16 port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Takes --poll_seconds=N out of the arguments; `*seconds` keeps its value when it is absent.
inline void TakePollSeconds(int* argc, char** argv, u32* seconds) {
  int kept = 1;
  const char* prefix = "--poll_seconds=";
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], prefix, std::strlen(prefix)) == 0) {
      *seconds = static_cast<u32>(std::strtoul(argv[i] + std::strlen(prefix), nullptr, 10));
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
}

// A line of /proc/<pid>/status in bytes: "VmRSS" now, "VmHWM" the peak.
inline u64 ProcessMemory(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10) * 1024;
  }
  return 0;
}

inline void ReportProcessMemory(benchmark::State& state, pid_t pid) {
  state.counters["server_rss_MiB"] = static_cast<double>(ProcessMemory(pid, "VmRSS")) / (1024.0 * 1024.0);
  state.counters["server_peak_MiB"] = static_cast<double>(ProcessMemory(pid, "VmHWM")) / (1024.0 * 1024.0);
}

inline int PollStatusOnce(DRX_CorvantileInterface* client) {
  DRX_ConfigObj *server = nullptr, *commands = nullptr, *monitors = nullptr;
  const int ok = client->GetStatusEx2(&server, &commands, &monitors);
  for (DRX_ConfigObj* record : {server, commands, monitors}) {
    if (record != nullptr) record->Destroy();
  }
  return ok;
}

// The latencies (ms) of every poll and the calls that failed.
struct PollFigures {
  std::vector<double> latencies;
  std::atomic<u64> failed{0};
};

// Every client polls every `periodMs` for `seconds` on a thread of its own (phases spread
// over the period); a null client counts as one failure. `afterFirst` (when set) runs on the
// first client after each of its polls, outside the timing.
inline void PollAtRate(const std::vector<std::unique_ptr<DRX_CorvantileInterface>>& clients, u32 periodMs,
                       u32 seconds, PollFigures* figures,
                       const std::function<void(DRX_CorvantileInterface*)>& afterFirst = nullptr) {
  using Clock = std::chrono::steady_clock;
  const size_t count = clients.size();
  std::vector<std::vector<double>> perClient(count);
  const auto start = Clock::now() + std::chrono::milliseconds(50);
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    if (clients[i] == nullptr) {
      figures->failed++;
      continue;
    }
    threads.emplace_back([&, i] {
      auto next = start + std::chrono::milliseconds(periodMs * i / count);
      while (next < end) {
        std::this_thread::sleep_until(next);
        const auto begin = Clock::now();
        if (!PollStatusOnce(clients[i].get())) figures->failed++;
        perClient[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        if (i == 0 && afterFirst) afterFirst(clients[i].get());
        next += std::chrono::milliseconds(periodMs);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& values : perClient) figures->latencies.insert(figures->latencies.end(), values.begin(), values.end());
}

// What the polls came to.
struct PollSummary {
  size_t calls = 0;
  u64 failed = 0;
  double p50 = 0, p99 = 0, max = 0;  // ms
};

inline PollSummary SummarizePoll(PollFigures* figures) {
  std::vector<double>& latencies = figures->latencies;
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&latencies](double p) {
    if (latencies.empty()) return 0.0;
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * static_cast<double>(latencies.size())))];
  };
  PollSummary summary;
  summary.calls = latencies.size();
  summary.failed = figures->failed.load();
  summary.p50 = percentile(0.50);
  summary.p99 = percentile(0.99);
  summary.max = latencies.empty() ? 0.0 : latencies.back();
  return summary;
}

// calls, failed, p50_ms, p99_ms, max_ms.
inline void ReportPoll(benchmark::State& state, PollFigures* figures) {
  const PollSummary summary = SummarizePoll(figures);
  state.counters["calls"] = static_cast<double>(summary.calls);
  state.counters["failed"] = static_cast<double>(summary.failed);
  state.counters["p50_ms"] = summary.p50;
  state.counters["p99_ms"] = summary.p99;
  state.counters["max_ms"] = summary.max;
}

// Collects the server process (already asked to end) and removes the work directory.
inline void EndServer(pid_t pid, const std::string& dir) {
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// The main of a benchmark around a server: takes --poll_seconds, starts the server (on failure
// `failure` goes to standard error), runs the cases and stops the server; the exit code.
inline int RunAroundServer(int argc, char** argv, u32* pollSeconds, const std::function<bool()>& start,
                           const std::function<void()>& stop, const char* failure) {
  TakePollSeconds(&argc, argv, pollSeconds);
  signal(SIGPIPE, SIG_IGN);
  if (!start()) {
    std::fprintf(stderr, "%s\n", failure);
    stop();
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    stop();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop();
  return 0;
}

}  // namespace bench
