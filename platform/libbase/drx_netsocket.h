// Sockets of the command protocol and the discovery service: resolving, connecting with a
// time-out, listening on every address (IPv6 and IPv4), and waits that a stop signal ends.
// No protocol here; drx_nettls.h and drx_netudp.h build on it.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "libbase/drx_types.h"

// A socket descriptor that closes itself.
class DRX_NetFd {
 public:
  DRX_NetFd() = default;
  explicit DRX_NetFd(int fd) : fd_(fd) {}
  DRX_NetFd(DRX_NetFd&& other) noexcept : fd_(other.Release()) {}
  DRX_NetFd& operator=(DRX_NetFd&& other) noexcept;
  DRX_NetFd(const DRX_NetFd&) = delete;
  DRX_NetFd& operator=(const DRX_NetFd&) = delete;
  ~DRX_NetFd() { Reset(); }

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A signal that, once set, stays set and wakes every DRX_NetWait that names it.
class DRX_NetStopSignal {
 public:
  DRX_NetStopSignal();
  DRX_NetStopSignal(const DRX_NetStopSignal&) = delete;
  DRX_NetStopSignal& operator=(const DRX_NetStopSignal&) = delete;

  void Set();
  bool IsSet() const;
  int Fd() const { return fd_.Get(); }

 private:
  DRX_NetFd fd_;
};

// Milliseconds of a monotonic clock.
u64 DRX_NetNowMs();
// The deadline `timeout` ms from now; DRX_INFINITE gives none (0).
u64 DRX_NetDeadline(u32 timeout);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT). 0 with DRX_ERR_TIMEOUT when the
// deadline (0: none) passes first, DRX_ERR_STOPPED when the stop descriptor (-1: none)
// becomes readable.
int DRX_NetWait(int fd, short events, int stopFd, u64 deadline, u32* error);

// The addresses of host:port for a socket type (SOCK_STREAM, SOCK_DGRAM), IPv6 and IPv4.
int DRX_NetResolve(const char* host, u16 port, int socketType, std::vector<sockaddr_storage>* out, u32* error);

// Connects a non-blocking TCP socket to host:port, trying each address until one answers
// within the time-out; keepalive is on. DRX_ERR_NET_HOST when the name does not resolve.
int DRX_NetConnect(const char* host, u16 port, u32 timeout, DRX_NetFd* out, u32* error);

// Non-blocking sockets bound to `port` (0: the system chooses) on every address: one
// dual-stack IPv6 socket, or an IPv4 one where IPv6 is missing. TCP sockets listen.
// *boundPort receives the port in use.
int DRX_NetBind(int socketType, u16 port, DRX_NetFd* out, u16* boundPort, u32* error);

void DRX_NetSetNonBlocking(int fd);
// TCP keepalive, so that a dead peer is noticed (a silent live one is kept): 60 s of silence,
// then a probe every 10 s, 6 probes; or the given numbers. Also TCP_NODELAY.
void DRX_NetSetKeepAlive(int fd);
void DRX_NetSetKeepAlive(int fd, u32 idleSeconds, u32 intervalSeconds, u32 probes);

// The length of the address's own structure (IPv6 or IPv4).
socklen_t DRX_NetAddressLength(const sockaddr_storage& address);
// "192.0.2.1:4000" or "[2001:db8::1]:4000"; an IPv4 address mapped into IPv6 reads as IPv4.
std::string DRX_NetAddressText(const sockaddr_storage& address);
// The address alone, for keying per-source state.
std::string DRX_NetHostText(const sockaddr_storage& address);
