// Sockets: resolving, connecting with a deadline, binding on every address or on one,
// accepting, plain reads and writes, waiting, this machine's addresses and names.

#include "libbase/drx_netsocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "libbase/drx_errors.h"

namespace {

// Returns 0 so that a caller can set the cause and give up in one statement, `return Fail(error,
// code)`. A null error is allowed and drops the cause.
int Fail(u32* error, u32 code) {
  if (error) *error = code;
  return 0;
}

// Reads errno at the moment of the call, so it has to come directly after the system call that
// failed; another call in between could overwrite the cause.
int FailErrno(u32* error) { return Fail(error, DRX_TranslateOsError(errno)); }

// Binds and listens a prepared socket; *boundPort is the port it got.
int BindAndListen(const DRX_NetFd& fd, int socketType, const sockaddr* address, socklen_t length, u16* boundPort,
                  u32* error) {
  int on = 1;
  // Lets a restarted server bind its port while connections of the previous run are still in
  // TIME_WAIT; without it bind could fail with "address in use". Only stream sockets get it, and
  // only they are put into listening below.
  if (socketType == SOCK_STREAM) setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (bind(fd.Get(), address, length) != 0) return FailErrno(error);
  if (socketType == SOCK_STREAM && listen(fd.Get(), SOMAXCONN) != 0) return FailErrno(error);
  // Asks the kernel for the bound address instead of echoing the requested port: with port 0 the
  // kernel picks one, and this is how the caller learns which.
  sockaddr_storage bound{};
  socklen_t size = sizeof(bound);
  if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) return FailErrno(error);
  *boundPort = DRX_NetPort(bound);
  return 1;
}

}  // namespace

// Takes over the descriptor of `other`, which is left holding -1, and closes the one held before,
// so each descriptor keeps a single owner.
DRX_NetFd& DRX_NetFd::operator=(DRX_NetFd&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

// Gives the descriptor up without closing it; closing it is then the caller's job.
int DRX_NetFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// Closes what is held, then owns `fd`; -1 leaves it empty. `fd` must not be the descriptor already
// held, since that one has just been closed when it is stored.
void DRX_NetFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// The counter starts at 0, which makes the descriptor unreadable until Set() adds to it. Being
// non-blocking, a write in Set() cannot hang, however often it is called.
DRX_NetStopSignal::DRX_NetStopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void DRX_NetStopSignal::Set() {
  u64 one = 1;
  // Never read: the descriptor stays readable, so every later wait ends at once.
  if (write(fd_.Get(), &one, sizeof(one)) < 0) return;
}

// A poll with timeout 0 only looks and returns at once. It consumes nothing, so asking does not
// clear the signal for other waiters.
bool DRX_NetStopSignal::IsSet() const {
  pollfd p{fd_.Get(), POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Any family other than AF_INET6 is measured as IPv4, so pass only addresses of these two
// families.
socklen_t DRX_NetAddressLength(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Taken from the steady clock, so a change of the wall clock neither shortens nor stretches a
// running deadline. The value is good for differences, not as a date.
u64 DRX_NetNowMs() {
  return static_cast<u64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Turns a timeout into a point in time that several waits can share. With the clock at 5000, a
// timeout of 10000 gives 15000. DRX_INFINITE gives 0, which DRX_NetWait reads as no deadline; a
// timeout of 0 gives the present moment, so a wait on it reports DRX_ERR_TIMEOUT without polling.
u64 DRX_NetDeadline(u32 timeout) { return timeout == DRX_INFINITE ? 0 : DRX_NetNowMs() + timeout; }

// Waits until `fd` has one of `events`, the stop descriptor becomes readable or the deadline
// passes. A negative stopFd means there is no stop signal, a deadline of 0 no time limit. When
// poll runs out of time it returns 0, no branch matches, and the next round reports the timeout
// from the clock.
int DRX_NetWait(int fd, short events, int stopFd, u64 deadline, u32* error) {
  for (;;) {
    int wait = -1;
    if (deadline != 0) {
      u64 now = DRX_NetNowMs();
      if (now >= deadline) return Fail(error, DRX_ERR_TIMEOUT);
      // Capped at 2^30 ms, about 12 days, so that the value fits poll's int. A longer deadline is
      // simply waited for in several rounds.
      wait = static_cast<int>(std::min<u64>(deadline - now, 1u << 30));
    }
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    int n = poll(fds, stopFd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      // A signal handler interrupted poll; the next round works out the remaining time afresh, so
      // interruptions do not extend the deadline.
      if (errno == EINTR) continue;
      return FailErrno(error);
    }
    // Checked before `fd`, so a stop wins even when data is ready at the same moment.
    if (stopFd >= 0 && (fds[1].revents & POLLIN)) return Fail(error, DRX_ERR_STOPPED);
    // An error or hang-up is "ready": the read or write that follows reports it.
    if (fds[0].revents != 0) return 1;
  }
}

int DRX_NetResolve(const char* host, u16 port, int socketType, std::vector<sockaddr_storage>* out, u32* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socketType;
  // The service is a port number in digits and needs no lookup; AI_ADDRCONFIG leaves out address
  // families this machine has no address of.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (host == nullptr || *host == '\0' || getaddrinfo(host, service.c_str(), &hints, &list) != 0) {
    return Fail(error, DRX_ERR_NET_HOST);
  }
  // Cleared only after a successful lookup: a host that does not resolve leaves the caller's list
  // as it was.
  out->clear();
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage address{};
    std::memcpy(&address, a->ai_addr, a->ai_addrlen);
    out->push_back(address);
  }
  freeaddrinfo(list);
  if (out->empty()) return Fail(error, DRX_ERR_NET_HOST);
  return 1;
}

void DRX_NetSetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void DRX_NetSetKeepAlive(int fd) { DRX_NetSetKeepAlive(fd, 60, 10, 6); }

// With 60, 10 and 6, a peer that vanishes is given up after about 60 + 10 * 6 = 120 seconds of
// silence. Values out of range are clamped, so 0 becomes 1.
void DRX_NetSetKeepAlive(int fd, u32 idleSeconds, u32 intervalSeconds, u32 probes) {
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  // The kernel's bounds: 1 to 32767 seconds, 1 to 127 probes.
  int idle = static_cast<int>(std::clamp<u32>(idleSeconds, 1, 32767));
  int interval = static_cast<int>(std::clamp<u32>(intervalSeconds, 1, 32767));
  int count = static_cast<int>(std::clamp<u32>(probes, 1, 127));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count));
  // Turns off Nagle's algorithm, so a small message is sent at once instead of waiting for earlier
  // data to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Tries the resolved addresses in order and hands out the first that connects, still non-blocking.
// `last` keeps the cause of the latest failure, which is what the caller gets when none connects.
int DRX_NetConnect(const char* host, u16 port, u32 timeout, DRX_NetFd* out, u32* error) {
  std::vector<sockaddr_storage> addresses;
  if (!DRX_NetResolve(host, port, SOCK_STREAM, &addresses, error)) return 0;
  // One deadline for all addresses together, counted from the end of the lookup.
  u64 deadline = DRX_NetDeadline(timeout);
  u32 last = DRX_ERR_TIMEOUT;
  for (const sockaddr_storage& address : addresses) {
    DRX_NetFd fd(socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsOpen()) {
      last = DRX_TranslateOsError(errno);
      continue;
    }
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), DRX_NetAddressLength(address)) != 0) {
      // On a non-blocking socket EINPROGRESS is the normal answer: the connection is still being
      // made, and the socket turns writable once it is decided.
      if (errno != EINPROGRESS) {
        last = DRX_TranslateOsError(errno);
        continue;
      }
      if (!DRX_NetWait(fd.Get(), POLLOUT, -1, deadline, &last)) {
        // The shared deadline is used up, so the remaining addresses would time out at once.
        if (last == DRX_ERR_TIMEOUT) break;
        continue;
      }
      // Writable only means that the attempt is over, whether it succeeded or failed; SO_ERROR
      // tells which.
      int soError = 0;
      socklen_t size = sizeof(soError);
      getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &size);
      if (soError != 0) {
        last = DRX_TranslateOsError(soError);
        continue;
      }
    }
    DRX_NetSetKeepAlive(fd.Get());
    *out = std::move(fd);
    return 1;
  }
  return Fail(error, last);
}

// Binds on every address with one socket where possible. The IPv4 branch is taken only when an
// IPv6 socket cannot be created; a failed bind is reported, not retried with IPv4.
int DRX_NetBind(int socketType, u16 port, DRX_NetFd* out, u16* boundPort, u32* error) {
  DRX_NetFd fd(socket(AF_INET6, socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_storage address{};
  if (fd.IsOpen()) {
    int off = 0;
    // With V6ONLY off the IPv6 socket takes IPv4 peers too. They appear as mapped addresses, which
    // DRX_NetHostText turns back into plain IPv4 text.
    setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = htons(port);
  } else {
    fd.Reset(socket(AF_INET, socketType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsOpen()) return FailErrno(error);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(port);
  }
  if (!BindAndListen(fd, socketType, reinterpret_cast<const sockaddr*>(&address), DRX_NetAddressLength(address),
                     boundPort, error)) {
    return 0;
  }
  *out = std::move(fd);
  return 1;
}

// Listens on one given host. It may resolve to several addresses; the first that can be bound is
// used and the others are left alone.
int DRX_NetListen(const char* host, u16 port, DRX_NetFd* out, u16* boundPort, u32* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (host == nullptr || *host == '\0' || getaddrinfo(host, service.c_str(), &hints, &list) != 0) {
    return Fail(error, DRX_ERR_NET_HOST);
  }
  u32 last = DRX_ERR_NET_HOST;
  for (addrinfo* at = list; at != nullptr; at = at->ai_next) {
    DRX_NetFd fd(socket(at->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsOpen()) {
      last = DRX_TranslateOsError(errno);
      continue;
    }
    if (at->ai_family == AF_INET6) {
      int off = 0;
      setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
    }
    // The address belongs to the getaddrinfo list, so the list is freed only after the bind.
    if (BindAndListen(fd, SOCK_STREAM, at->ai_addr, at->ai_addrlen, boundPort, &last)) {
      freeaddrinfo(list);
      *out = std::move(fd);
      return 1;
    }
  }
  freeaddrinfo(list);
  return Fail(error, last);
}

// Does not wait: with no connection pending it fails with DRX_ERR_TIMEOUT, which a caller can tell
// from a real error. `local` is the address the peer reached, which a listener on every address
// cannot know beforehand.
int DRX_NetAccept(int listenFd, DRX_NetFd* out, sockaddr_storage* peer, sockaddr_storage* local, u32* error) {
  socklen_t size = sizeof(*peer);
  DRX_NetFd fd(accept4(listenFd, reinterpret_cast<sockaddr*>(peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd.IsOpen()) return errno == EAGAIN || errno == EWOULDBLOCK ? Fail(error, DRX_ERR_TIMEOUT) : FailErrno(error);
  size = sizeof(*local);
  if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(local), &size) != 0) return FailErrno(error);
  *out = std::move(fd);
  return 1;
}

// Reads what is there, up to `size`, and waits only when there is nothing; data already received
// is therefore returned even after the stop signal or the deadline. The socket must be
// non-blocking, or recv itself would block past both. `size` must be above 0, because a result of
// 0 is taken as the peer having closed.
int DRX_NetRecv(int fd, void* buffer, size_t size, int stopFd, u64 deadline, size_t* got, u32* error) {
  for (;;) {
    const ssize_t length = recv(fd, buffer, size, 0);
    if (length > 0) {
      *got = static_cast<size_t>(length);
      return 1;
    }
    if (length == 0) return Fail(error, DRX_ERR_NET_CLOSED);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailErrno(error);
    if (!DRX_NetWait(fd, POLLIN, stopFd, deadline, error)) return 0;
  }
}

// Succeeds only when all bytes are handed to the kernel; a size of 0 succeeds at once. After a
// failure part of the data may already be out and the count is not returned, so the call cannot be
// resumed.
int DRX_NetSendAll(int fd, const void* data, size_t size, int stopFd, u64 deadline, u32* error) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL turns writing to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would by default end the process.
    const ssize_t length = send(fd, bytes + done, size - done, MSG_NOSIGNAL);
    if (length >= 0) {
      done += static_cast<size_t>(length);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FailErrno(error);
    if (!DRX_NetWait(fd, POLLOUT, stopFd, deadline, error)) return 0;
  }
  return 1;
}

int DRX_NetLocalAddresses(std::vector<std::string>* out, u32* error) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return FailErrno(error);
  out->clear();
  for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // An interface may have no address, and on Linux the list also holds link-layer entries; both
    // are passed over.
    if (at->ifa_addr == nullptr || (at->ifa_addr->sa_family != AF_INET && at->ifa_addr->sa_family != AF_INET6)) {
      continue;
    }
    sockaddr_storage address{};
    memcpy(&address, at->ifa_addr, at->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    out->push_back(DRX_NetHostText(address));
  }
  freeifaddrs(list);
  return 1;
}

// Collects the machine's own name first, then the resolver's canonical one if it differs. It
// returns 1 even when no name is found; the list is then empty.
int DRX_NetHostNames(std::vector<std::string>* out) {
  out->clear();
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return 1;
  // Brings names to one form before comparing: "Node1." and "node1" both become "node1" and are
  // listed once.
  const auto add = [out](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty() && std::find(out->begin(), out->end(), text) == out->end()) out->push_back(std::move(text));
  };
  add(name);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) == 0) {
    // getaddrinfo puts the canonical name in the first entry only, so the rest of the list is not
    // searched.
    if (list->ai_canonname != nullptr) add(list->ai_canonname);
    freeaddrinfo(list);
  }
  return 1;
}

// Accepts only a numeric address, no host name, and writes it in its standard form:
// "0:0:0:0:0:0:0:1" becomes "::1" with loopback 1. For other text it returns 0 and leaves the
// outputs untouched.
int DRX_NetCanonicalAddress(const std::string& text, std::string* out, int* family, int* loopback) {
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    address.ss_family = AF_INET;
    *loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127 ? 1 : 0;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    address.ss_family = AF_INET6;
    *loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr) ? 1 : 0;
  } else {
    return 0;
  }
  *family = address.ss_family;
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(address.ss_family, address.ss_family == AF_INET6 ? static_cast<const void*>(&v6->sin6_addr)
                                                              : static_cast<const void*>(&v4->sin_addr),
            buffer, sizeof(buffer));
  *out = buffer;
  return 1;
}

u16 DRX_NetPort(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::string DRX_NetHostText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof(text));
      return text;
    }
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    return text;
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
  return text;
}

std::string DRX_NetAddressText(const sockaddr_storage& address) {
  std::string host = DRX_NetHostText(address);
  u16 port = DRX_NetPort(address);
  bool bracket = host.find(':') != std::string::npos;
  return (bracket ? "[" + host + "]" : host) + ":" + std::to_string(port);
}
