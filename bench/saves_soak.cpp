// The server program over a long stretch: the built corvans (console mode, its own data root
// and a free loopback port) with 200 commands on one-minute timers over small trees, while
// 64 clients poll GetStatusEx2 at 5 Hz over the command protocol. Each minute it prints the
// task ends, the saves of the user configuration file (watched with inotify: each file that
// arrives under its name), the bytes they wrote, the file's size, the sizes of the report
// index and its journal, the process's write_bytes (and per task end) and its resident
// memory; at the end the totals per task end and per minute and the poll latencies.
// Not a Google Benchmark: it runs for minutes and prints a row per minute.
//
//   saves_soak [--minutes=N] [--short] [--program=PATH]
//     --minutes=N  how long the clients poll (default 30); --short is --minutes=2
//     --program    the corvans to run (default: the one of this build), e.g. another build's

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "libbase/drx_path.h"
#include "libcore/command/keywords.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/reports/syncreport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kCommands = 200;
constexpr u32 kFilesPerTree = 10;
constexpr size_t kFileSize = 1024;
constexpr u32 kPollClients = 64;
constexpr u32 kPollPeriodMs = 200;  // 5 Hz
constexpr double kMiB = 1024.0 * 1024.0;

// Saves of one file, seen through inotify on its directory: every arrival under its name
// (a rename over it or a close after writing), and the file's size at each.
class FileWatch {
 public:
  explicit FileWatch(const std::string& path) {
    const size_t slash = path.rfind('/');
    dir_ = path.substr(0, slash);
    name_ = path.substr(slash + 1);
    path_ = path;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, dir_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) >= 0) {
      thread_ = std::thread([this] { Run(); });
    }
  }
  ~FileWatch() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  bool Ok() const { return thread_.joinable(); }
  u64 Saves() const { return saves_.load(); }
  u64 Bytes() const { return bytes_.load(); }

 private:
  void Run() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (!stop_.load()) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      const ssize_t length = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) {
          struct stat info = {};
          saves_.fetch_add(1);
          if (stat(path_.c_str(), &info) == 0) bytes_.fetch_add(static_cast<u64>(info.st_size));
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string dir_, name_, path_;
  int fd_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<u64> saves_{0};
  std::atomic<u64> bytes_{0};
};

// write_bytes of /proc/<pid>/io: what the process had written to storage.
u64 ProcessWriteBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("write_bytes:", 0) == 0) return std::strtoull(line.c_str() + 12, nullptr, 10);
  }
  return 0;
}

// Completed, canceled and failed runs of the server's task manager (0 when the call fails).
u64 TaskEnds(DRX_CorvantileInterface* client) {
  DRX_ConfigObj *server = nullptr, *commands = nullptr, *monitors = nullptr;
  u64 ends = 0;
  if (client != nullptr && client->GetStatusEx2(&server, &commands, &monitors) && server != nullptr) {
    for (const char* name : {"CompletedTasks", "CanceledTasks", "ErrorTasks"}) {
      u32 value = 0;
      if (server->GetField(name, &value)) ends += value;
    }
  }
  for (DRX_ConfigObj* record : {server, commands, monitors}) {
    if (record != nullptr) record->Destroy();
  }
  return ends;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Options {
  u32 minutes = 30;
  std::string program = CORVANS_PROGRAM;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      options->minutes = 2;
    } else if (arg.rfind("--minutes=", 0) == 0) {
      options->minutes = static_cast<u32>(std::strtoul(arg.c_str() + 10, nullptr, 10));
    } else if (arg.rfind("--program=", 0) == 0) {
      options->program = arg.substr(10);
    } else {
      std::fprintf(stderr, "usage: saves_soak [--minutes=N] [--short] [--program=PATH]\n");
      return false;
    }
  }
  return options->minutes > 0;
}

// The commands, each on a one-minute timer over a tree of its own.
bool AddTimedCommands(const bench::ServerProcess& server) {
  auto client = bench::Login(server);
  if (!client) return false;
  for (u32 i = 0; i < kCommands; ++i) {
    const std::string tree = server.dir + "/trees/t" + std::to_string(i);
    bench::MakeFiles(tree + "/src", kFilesPerTree, kFileSize);
    const u32 id = bench::AddCommand(client.get(), "Command " + std::to_string(i), tree + "/src", tree + "/dst",
                                     DRX_SYNC_MODE_DEST, [](DRX_SyncCommand* command) {
                                       command->SetTimeSync(1);
                                       command->SetTimeValue(1);
                                       command->SetTimeUnits(DRX_TIME_UNITS_MIN);
                                     });
    if (id == DRX_INVALID_ID) return false;
  }
  return true;
}

// The user configuration file of the data root the server uses (CORVANTILE_ROOT is set) and
// its reports directory.
std::string UserConfigFile(std::string* reports) {
  KRL_Config config(KRL_PRODUCT_SERVER);
  u32 error = 0;
  if (!config.Init("corvan", &error)) return "";
  DRX_SyncConfigUser user(&config, nullptr);
  if (!user.Init(&config, nullptr)) return "";
  // The directory a loaded configuration names (a configuration that is only set up names
  // none yet): the data root's "reports" as the server makes it.
  *reports = user.GetReportsDirectory();
  if (reports->empty()) *reports = DRX_JoinPath(config.GetRootDir(), "reports");
  return user.GetConfigFileName();
}

// A file's size in bytes, 0 when it is missing.
double FileSize(const std::string& path) {
  struct stat info = {};
  return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
}

int Soak(const Options& options, bench::ServerProcess* server) {
  if (!bench::StartServerProgram(options.program.c_str(), "saves_soak", server)) {
    std::fprintf(stderr, "saves_soak: the server did not start (%s)\n", options.program.c_str());
    return 1;
  }
  std::string reports;
  const std::string file = UserConfigFile(&reports);
  const std::string index = reports + "/" + DRX_SYNC_REPORT_INDEX_FILE;
  const std::string journal = reports + "/" + DRX_SYNC_REPORT_JOURNAL_FILE;
  FileWatch watch(file);
  if (file.empty() || !watch.Ok()) {
    std::fprintf(stderr, "saves_soak: cannot watch the user configuration file '%s'\n", file.c_str());
    return 1;
  }
  if (!AddTimedCommands(*server)) {
    std::fprintf(stderr, "saves_soak: the server did not take its commands\n");
    return 1;
  }
  auto counter = bench::Login(*server);
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> clients;
  for (u32 i = 0; i < kPollClients; ++i) clients.push_back(bench::Login(*server));
  const auto refused = std::count(clients.begin(), clients.end(), nullptr);
  if (counter == nullptr || refused != 0) {
    std::fprintf(stderr, "saves_soak: %ld of %u clients could not log in (see %s/server.out)\n",
                 static_cast<long>(refused) + (counter == nullptr ? 1 : 0), kPollClients + 1, server->dir.c_str());
    return 1;
  }
  std::printf("saves_soak: %u commands on one-minute timers, %u clients polling at %u ms, %u minutes, nproc %u, "
              "load %s\n",
              kCommands, kPollClients, kPollPeriodMs, options.minutes, std::thread::hardware_concurrency(),
              LoadAverage().c_str());
  std::printf("%6s %9s %6s %10s %9s %9s %10s %9s %12s %13s\n", "minute", "task_ends", "saves", "config_MB",
              "file_MB", "index_KB", "journal_KB", "rss_MiB", "written_MB", "written_KB/end");
  std::fflush(stdout);

  bench::PollFigures figures;
  std::thread pollers([&] { bench::PollAtRate(clients, kPollPeriodMs, options.minutes * 60, &figures); });
  const u64 ends0 = TaskEnds(counter.get());
  const u64 saves0 = watch.Saves(), bytes0 = watch.Bytes(), written0 = ProcessWriteBytes(server->pid);
  u64 ends = ends0, saves = saves0, bytes = bytes0, written = written0;
  const auto begin = Clock::now();
  std::vector<double> rss;
  for (u32 minute = 1; minute <= options.minutes; ++minute) {
    std::this_thread::sleep_until(begin + std::chrono::minutes(minute));
    const u64 nowEnds = TaskEnds(counter.get()), nowSaves = watch.Saves(), nowBytes = watch.Bytes();
    const u64 nowWritten = ProcessWriteBytes(server->pid);
    rss.push_back(static_cast<double>(bench::ProcessMemory(server->pid, "VmRSS")) / kMiB);
    const double minuteEnds = static_cast<double>(nowEnds - ends);
    std::printf("%6u %9llu %6llu %10.1f %9.3f %9.1f %10.1f %9.1f %12.1f %13.1f\n", minute,
                static_cast<unsigned long long>(nowEnds - ends), static_cast<unsigned long long>(nowSaves - saves),
                static_cast<double>(nowBytes - bytes) / kMiB, FileSize(file) / 1e6, FileSize(index) / 1e3,
                FileSize(journal) / 1e3, rss.back(), static_cast<double>(nowWritten - written) / kMiB,
                minuteEnds > 0 ? static_cast<double>(nowWritten - written) / 1e3 / minuteEnds : 0.0);
    std::fflush(stdout);
    ends = nowEnds;
    saves = nowSaves;
    bytes = nowBytes;
    written = nowWritten;
  }
  pollers.join();
  const bench::PollSummary summary = bench::SummarizePoll(&figures);
  struct stat info = {};
  const double fileMB = stat(file.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / kMiB : 0;
  const double totalEnds = static_cast<double>(ends - ends0);
  std::printf("task ends %.0f (%.1f per minute); saves %llu (%.1f per minute); user configuration %.2f MB\n", totalEnds,
              totalEnds / options.minutes, static_cast<unsigned long long>(saves - saves0),
              static_cast<double>(saves - saves0) / options.minutes, fileMB);
  std::printf("bytes to the user configuration per task end %.0f; process write_bytes per task end %.0f\n",
              totalEnds > 0 ? static_cast<double>(bytes - bytes0) / totalEnds : 0.0,
              totalEnds > 0 ? static_cast<double>(written - written0) / totalEnds : 0.0);
  std::printf("rss MiB first %.1f last %.1f peak %.1f; polls %zu failed %llu p50 %.2f ms p99 %.2f ms; load %s\n",
              rss.empty() ? 0.0 : rss.front(), rss.empty() ? 0.0 : rss.back(),
              static_cast<double>(bench::ProcessMemory(server->pid, "VmHWM")) / kMiB, summary.calls,
              static_cast<unsigned long long>(summary.failed), summary.p50, summary.p99, LoadAverage().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) return 2;
  signal(SIGPIPE, SIG_IGN);
  bench::ServerProcess server;
  const int result = Soak(options, &server);
  if (server.pid > 0) kill(server.pid, SIGTERM);
  bench::EndServer(server.pid, server.dir);
  return result;
}
