// Test helpers: a TCP port on the loopback address that listens (connections complete in its
// backlog; nothing is accepted) or that is closed, for tests of connecting code; one that
// closes every connection it accepts before a byte; whether a loopback port listens; a raw
// TCP client from a chosen loopback address.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

namespace drx_test {

// The IPv4 loopback address with that port.
inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket listening on a free loopback port, and that port in *port; -1 when none could be had.
inline int ListenOnLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackAddress(0);
  socklen_t length = sizeof(address);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Whether something accepts TCP connections on that loopback port now.
inline bool IsListening(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  const bool connected = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  if (fd >= 0) close(fd);
  return connected;
}

class LoopbackPort {
 public:
  // listening: keep the port open and listening; otherwise bind it, note it and close it
  // again, so that it refuses connections. port() is 0 when no port could be had.
  explicit LoopbackPort(bool listening) {
    if (!listening) {
      port_ = FreeReleasedPort();
      return;
    }
    fd_ = ListenOnLoopback(&port_);
  }
  ~LoopbackPort() { Close(); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  static sockaddr_in Loopback(uint16_t port) { return LoopbackAddress(port); }

  // A port that binds now, taken below the kernel's ephemeral range: a port bound and
  // released there is the next source port of any test's outgoing connection, and a server
  // started on it a moment later finds it taken. Each process starts its search at a
  // different place so that tests started together rarely try the same port.
  static uint16_t FreeReleasedPort() {
    unsigned low = 32768;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
      unsigned first = 0;
      unsigned last = 0;
      if (std::fscanf(range, "%u %u", &first, &last) == 2 && first > 1024) low = first;
      std::fclose(range);
    }
    const unsigned base = low > 12000 ? low - 10000 : 1025;
    const unsigned span = low - base;
    static std::atomic<unsigned> next{static_cast<unsigned>(getpid()) * 7919u};
    for (unsigned tries = 0; tries < span; ++tries) {
      const uint16_t port = static_cast<uint16_t>(base + next++ % span);
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return 0;
      const sockaddr_in address = Loopback(port);
      const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
      close(fd);
      if (bound) return port;
    }
    return 0;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port that accepts every connection and hangs up: at once, nothing read or
// written, as a server with no free connection does; or, given an answer, after reading what
// arrives first and writing the answer, as a peer of another protocol does.
class ClosingListener {
 public:
  explicit ClosingListener(std::string answer = "") : answer_(std::move(answer)) {
    fd_ = ListenOnLoopback(&port_);
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      for (;;) {
        const int peer = accept(fd_, nullptr, nullptr);
        if (peer < 0) return;  // shut down by the destructor
        if (!answer_.empty()) {
          char buffer[512];
          (void)!read(peer, buffer, sizeof buffer);
          (void)!write(peer, answer_.data(), answer_.size());
        }
        close(peer);
      }
    });
  }
  ~ClosingListener() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  ClosingListener(const ClosingListener&) = delete;
  ClosingListener& operator=(const ClosingListener&) = delete;

  uint16_t port() const { return port_; }

 private:
  const std::string answer_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The two ports a connect test needs: one that listens and one that refuses.
struct LoopbackPortPair {
  LoopbackPort open{true};
  LoopbackPort closed{false};
  bool IsReady() const { return open.port() != 0 && closed.port() != 0; }
};

// A TCP connection to 127.0.0.1:port from a chosen loopback source address, spoken to byte by
// byte.
class RawTcpClient {
 public:
  RawTcpClient(const std::string& source, uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
                 connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
  }
  ~RawTcpClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawTcpClient(const RawTcpClient&) = delete;
  RawTcpClient& operator=(const RawTcpClient&) = delete;

  bool Connected() const { return connected_; }
  bool Send(const std::string& text) const {
    return connected_ && send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Waits up to `waitMs` for the server to close the connection, keeping what it sent.
  bool WaitClosed(int waitMs, std::string* received) const {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    while (connected_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
      if (got <= 0) return true;  // closed (or reset)
      received->append(buffer, static_cast<size_t>(got));
    }
    return false;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace drx_test
