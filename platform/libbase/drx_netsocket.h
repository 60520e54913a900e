// Sockets of the command protocol, the discovery service and the web server: resolving,
// connecting with a time-out, listening on every address (IPv6 and IPv4) or on one, accepting,
// plain reads and writes with deadlines, waits that a stop signal ends, and this machine's own
// addresses and names. No protocol here; drx_nettls.h and drx_netudp.h build on it.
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

// A non-blocking TCP socket listening on one address of `host` (an address literal or a name:
// the first of its addresses that binds), port 0 for any free one. An IPv6 socket also takes
// IPv4 connections ("::" is every address of both). The backlog is the system's largest.
int DRX_NetListen(const char* host, u16 port, DRX_NetFd* out, u16* boundPort, u32* error);

// Takes one waiting connection of a listening socket (non-blocking, closed on exec), with the
// peer's address and this end's. 0 with DRX_ERR_TIMEOUT when none is waiting.
int DRX_NetAccept(int listenFd, DRX_NetFd* out, sockaddr_storage* peer, sockaddr_storage* local, u32* error);

// Plain reads and writes on a non-blocking socket, ended by the deadline (0: none) or the stop
// descriptor (-1: none) as DRX_NetWait. Recv reads at least one and at most `size` bytes
// (DRX_ERR_NET_CLOSED when the peer has closed); SendAll writes all bytes.
int DRX_NetRecv(int fd, void* buffer, size_t size, int stopFd, u64 deadline, size_t* got, u32* error);
int DRX_NetSendAll(int fd, const void* data, size_t size, int stopFd, u64 deadline, u32* error);

// The addresses of this machine's network interfaces, read from the system at each call, as
// DRX_NetCanonicalAddress writes them (IPv6 link-local ones without their zone).
int DRX_NetLocalAddresses(std::vector<std::string>* out, u32* error);
// This machine's names in lower case: the kernel's host name and, when the resolver knows
// it (hosts file or DNS), its canonical name.
int DRX_NetHostNames(std::vector<std::string>* out);
// The one text form of an address literal: dotted IPv4 (exactly four decimal parts) or
// compressed IPv6 (without brackets). 0 when `text` is not such a literal. *family is
// AF_INET or AF_INET6; *loopback is 1 for 127.0.0.0/8 and ::1.
int DRX_NetCanonicalAddress(const std::string& text, std::string* out, int* family, int* loopback);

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
// The port of an IPv6 or IPv4 address.
u16 DRX_NetPort(const sockaddr_storage& address);
