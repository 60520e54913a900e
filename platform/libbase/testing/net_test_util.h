// Test helper: a TCP port on the loopback address that listens (connections complete in its
// backlog; nothing is accepted) or that is closed, for tests of connecting code.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace drx_test {

class LoopbackPort {
 public:
  // listening: keep the port open and listening; otherwise bind it, note it and close it
  // again, so that it refuses connections. port() is 0 when no port could be had.
  explicit LoopbackPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        (listening && listen(fd_, 16) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (!listening) Close();
  }
  ~LoopbackPort() { Close(); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
};

// The two ports a connect test needs: one that listens and one that refuses.
struct LoopbackPortPair {
  LoopbackPort open{true};
  LoopbackPort closed{false};
  bool IsReady() const { return open.port() != 0 && closed.port() != 0; }
};

}  // namespace drx_test
