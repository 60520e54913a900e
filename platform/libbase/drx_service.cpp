// The service manager's control signals and notification socket.

#include "libbase/drx_service.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <cstddef>

#include "libbase/drx_netsocket.h"

namespace {

// Turns four signals into request codes and sends state texts to the service manager. One table
// feeds both the signal set and the translation after a wait, so a new row is blocked, waited for
// and mapped together. Blocking has to come before waiting, because sigtimedwait takes pending
// signals and an unblocked one would get its normal action instead. The notification half shares
// nothing with this and reads its socket name from the environment on each call.
struct SignalRow {
  int signal;
  u32 request;
};
constexpr SignalRow kSignals[] = {
    {SIGINT, DRX_SERVICE_SIGNAL_INTERRUPT},
    {SIGTERM, DRX_SERVICE_SIGNAL_STOP},
    {SIGUSR1, DRX_SERVICE_SIGNAL_PAUSE},
    {SIGUSR2, DRX_SERVICE_SIGNAL_CONTINUE},
};

sigset_t ServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const SignalRow& row : kSignals) sigaddset(&set, row.signal);
  return set;
}

}  // namespace

int DRX_BlockServiceSignals() {
  const sigset_t set = ServiceSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0 ? 1 : 0;
}

u32 DRX_WaitServiceSignal(u32 timeout) {
  const sigset_t set = ServiceSignals();
  // 2500 ms becomes 2 s and 500000000 ns; the remainder keeps the nanoseconds below one second, as
  // sigtimedwait requires.
  timespec wait = {static_cast<time_t>(timeout / 1000), static_cast<long>(timeout % 1000) * 1000000L};
  // Gives -1 on a timeout or an interruption, which matches no row and so ends as
  // DRX_SERVICE_SIGNAL_NONE.
  const int signal = sigtimedwait(&set, nullptr, &wait);
  for (const SignalRow& row : kSignals) {
    if (row.signal == signal) return row.request;
  }
  return DRX_SERVICE_SIGNAL_NONE;
}

int DRX_IsStartedByServiceManager() {
  const char* notify = getenv("NOTIFY_SOCKET");
  const char* invocation = getenv("INVOCATION_ID");
  return (notify != nullptr && notify[0] != '\0') || (invocation != nullptr && invocation[0] != '\0') ? 1 : 0;
}

int DRX_NotifyServiceManager(const char* state) {
  const char* path = getenv("NOTIFY_SOCKET");
  if (path == nullptr || state == nullptr) return 0;
  const size_t length = strlen(path);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // "@name" is an abstract socket: a leading zero byte, no terminator.
  if (length < 2 || length >= sizeof address.sun_path || (path[0] != '/' && path[0] != '@')) return 0;
  memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = '\0';
  // The size marks where an abstract name ends: "@name" counts 5 bytes, while the path "/run/x"
  // counts 6 and its terminator.
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (path[0] == '/' ? 1 : 0));
  DRX_NetFd socket_fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket_fd.Get() < 0) return 0;
  const size_t bytes = strlen(state);
  return sendto(socket_fd.Get(), state, bytes, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), size) ==
                 static_cast<ssize_t>(bytes)
             ? 1
             : 0;
}
