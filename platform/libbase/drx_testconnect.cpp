// DRX_TestConnect: one non-blocking connect per resolved address, timed with poll.

#include "libbase/drx_testconnect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"

namespace {

// Resolves a host name and tries its addresses one after another, writing one child record for
// each attempt. DRX_TestConnect checks the arguments, gets the address list and times ConnectOnce,
// which turns the outcome of a non-blocking connect into a status text and an errno value. A
// refused or timed-out address is a result, not a failure of the test; only bad arguments, an
// unresolved name or a record that cannot be built give 0. The address list and each socket are
// released by their owning objects on every return path.
constexpr u32 kDefaultConnectTimeoutMs = 1000;

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// A socket that closes itself.
class Socket {
 public:
  // Takes ownership of the descriptor. A negative one, from a failed socket call, is held but not
  // closed.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The status points to a string literal, so an Attempt can be copied and kept without owning any
// text.
struct Attempt {
  const char* status;
  int os_error;  // 0 after success or a time-out
};

// Connects to one address within timeoutMs.
Attempt ConnectOnce(const addrinfo* address, u32 timeoutMs) {
  Socket s(socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol));
  // The errno value is copied into the result before the Socket's destructor runs, so close cannot
  // change what is reported. The later returns rely on the same order.
  if (s.fd() < 0) return {"Failed", errno};
  if (connect(s.fd(), address->ai_addr, address->ai_addrlen) == 0) return {"Connected", 0};
  // EINPROGRESS is the normal answer of a non-blocking connect that has yet to finish; any other
  // error is final.
  if (errno != EINPROGRESS) return {errno == ECONNREFUSED ? "Refused" : "Failed", errno};
  pollfd wait{s.fd(), POLLOUT, 0};
  int ready = 0;
  // A signal can interrupt poll without saying anything about the connection, so EINTR waits again
  // instead of counting as a failure.
  do {
    ready = poll(&wait, 1, static_cast<int>(timeoutMs));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return {"Failed", errno};
  if (ready == 0) return {"Timed out", 0};
  // Being ready only means that the connect has ended, well or badly. SO_ERROR tells which: 0 for
  // a connection, else the error it ended with.
  int result = 0;
  socklen_t length = sizeof(result);
  if (getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &result, &length) != 0) return {"Failed", errno};
  if (result == 0) return {"Connected", 0};
  return {result == ECONNREFUSED ? "Refused" : "Failed", result};
}

// "127.0.0.1" or "::1".
std::string AddressText(const addrinfo* address) {
  char text[INET6_ADDRSTRLEN] = "";
  // IPv4 and IPv6 keep the address at different places in their socket structures, and inet_ntop
  // needs a pointer to the address itself.
  const void* raw = address->ai_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address->ai_addr)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address->ai_addr)->sin_addr);
  if (inet_ntop(address->ai_family, raw, text, sizeof(text)) == nullptr) return "?";
  return text;
}

int Fail(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return 0;
}

}  // namespace

int DRX_TestConnect(const char* host, u16 port, u32 family, u32 stopAtFirst, int delayMs, u32 connectTimeoutMs,
                    DRX_ConfigObj* results, u32* error) {
  if (host == nullptr || *host == '\0' || port == 0 || family > DRX_CONNECT_FAMILY_IPV6 || results == nullptr) {
    return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  }
  // Indexed by the family argument, which the check above limits to 0, 1 or 2. The order must
  // match the DRX_CONNECT_FAMILY_ constants.
  static constexpr int kFamilies[] = {AF_UNSPEC, AF_INET, AF_INET6};
  addrinfo hints{};
  hints.ai_family = kFamilies[family];
  // Without a socket type the resolver may list the same address once for each type, and each
  // would be tried and recorded.
  hints.ai_socktype = SOCK_STREAM;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  const int resolved = getaddrinfo(host, service.c_str(), &hints, &found);
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  if (resolved != 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_TestConnect: Cannot resolve %s - %s", host, gai_strerror(resolved));
    return Fail(error, DRX_ERR_NOT_FOUND);
  }
  const u32 timeout = connectTimeoutMs != 0 ? connectTimeoutMs : kDefaultConnectTimeoutMs;
  for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
    // The pause comes before the second and later attempts, so there is none before the first or
    // after the last.
    if (address != list.get() && delayMs > 0) DRX_Sleep(static_cast<u32>(delayMs));
    const std::string text = AddressText(address);
    const bool v6 = address->ai_family == AF_INET6;
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    const std::string name = (v6 ? "[" + text + "]" : text) + ":" + service;
    // The steady clock is not moved by changes to the system time. The name is already resolved
    // here, so the time covers the attempt alone.
    const auto start = std::chrono::steady_clock::now();
    const Attempt attempt = ConnectOnce(address, timeout);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    DRX_ConfigObj* child = results->AddConfigObj(name.c_str());
    if (child == nullptr || !child->AddField("Host", host) || !child->AddField("Address", text) ||
        !child->AddField("Family", v6 ? "IPv6" : "IPv4") || !child->AddField("Status", attempt.status) ||
        !child->AddField("Connect Time", std::to_string(took.count()) + " ms") ||
        (attempt.os_error != 0 && !child->AddField("Error", DRX_GetErrorText(static_cast<u32>(attempt.os_error))))) {
      // Children added for earlier addresses stay in results, so after this error the caller may
      // hold a partial list.
      return Fail(error, DRX_ERR_RECORD_BUILD);
    }
    if (stopAtFirst != 0 && std::strcmp(attempt.status, "Connected") == 0) break;
  }
  if (error != nullptr) *error = 0;
  return 1;
}
