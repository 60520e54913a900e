// What the benchmarks of the server program share: the built corvans started in console mode
// on a data root of its own and a free loopback port, the server account's login from
// loopback, commands of one mirror pair over generated files, and the server's CPU time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bench_poll.h"
#include "libcore/command/synccommand.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_config.h"

namespace bench {

struct ServerProcess {
  pid_t pid = -1;
  u16 port = 0;
  std::string dir;  // the work directory: data root ("root"), trees, the server's output
};

// `count` files of about `size` bytes in `dir` (made when missing).
inline void MakeFiles(const std::string& dir, u32 count, size_t size) {
  std::filesystem::create_directories(dir);
  for (u32 i = 0; i < count; ++i) {
    std::ofstream(dir + "/f" + std::to_string(i) + ".dat", std::ios::binary)
        << std::string(size + i % 7, static_cast<char>('a' + i % 26));
  }
}

// The server account's defaults, accepted from loopback; null when the login fails.
inline std::unique_ptr<DRX_CorvantileInterface> Login(const ServerProcess& server) {
  auto client = std::make_unique<DRX_CorvantileInterface>();
  client->GetNetTransport()->SetPinFile(server.dir + "/client-pins");
  u32 error = 0, status = 0, id = 0, permissions = 0;
  if (!client->Connect("127.0.0.1", server.port, 10000, &error) ||
      !client->Login("tulmo", "tulmo", &status, &id, &permissions) || status != 1) {
    return nullptr;
  }
  return client;
}

// A command with one pair in `mode`, changed by `edit` before it is stored; its id, or
// DRX_INVALID_ID.
inline u32 AddCommand(DRX_CorvantileInterface* client, const std::string& name, const std::string& src,
                      const std::string& dst, u32 mode, const std::function<void(DRX_SyncCommand*)>& edit = nullptr) {
  u32 id = 0;
  DRX_SyncCommand command(nullptr);
  if (!client->AddCommand(name.c_str(), &id) || !client->GetCommand(id, &command) || !command.ClearPairList() ||
      !command.AddSyncPair(src.c_str(), dst.c_str(), mode, nullptr)) {
    return DRX_INVALID_ID;
  }
  if (edit) edit(&command);
  return client->SetCommand(id, &command) ? id : DRX_INVALID_ID;
}

// User plus system time of the process in seconds.
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  u64 utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) {
      stime = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits up to 60 s for `text` in the file `path` while the process lives.
inline bool WaitForOutput(pid_t pid, const std::string& path, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (out.find(text) != std::string::npos) return true;
    if (kill(pid, 0) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A work directory below $CORVANTILE_BENCH_DIR (or /tmp) named after `prefix`, a data root
// "root" in it (CORVANTILE_ROOT) with a server product configuration, and `program` started
// there on a free port, its output in "server.out"; true once it has started.
inline bool StartServerProgram(const char* program, const char* prefix, ServerProcess* server) {
  const char* base = std::getenv("CORVANTILE_BENCH_DIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/" + prefix + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return false;
  server->dir = pattern;
  setenv("CORVANTILE_ROOT", (server->dir + "/root").c_str(), 1);
  {
    KRL_Config config(KRL_PRODUCT_SERVER);
    u32 error = 0;
    if (!config.Init("corvan", &error)) return false;
    config.SetProductType(KRL_PRODUCT_SERVER);
    // The benchmarks' clients (64 pollers and more) all log in as one account from loopback:
    // the caps on logged-in connections per account and per peer group go up to the pool's
    // size, so that every client is served.
    KRL_ConnectionLimits limits = config.GetConnectionLimits();
    limits.loginsPerAccount = 256;
    limits.loginsPerGroup = 256;
    config.SetConnectionLimits(limits);
    if (!config.SaveConfig(&error)) return false;
  }
  server->port = FreePort();
  const std::string out = server->dir + "/server.out";
  server->pid = fork();
  if (server->pid < 0) return false;
  if (server->pid == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string port = std::to_string(server->port);
    execl(program, program, "-console", "-control_port", port.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return WaitForOutput(server->pid, out, "Initialization Completed\n");
}

}  // namespace bench
