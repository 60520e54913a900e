// The stop-signal handlers: a single word written by the handler (async-signal-safe, no other
// work in it) and read by the program's loops.

#include "libbase/drx_signal.h"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace {

// The strongest request so far. The handler runs with the three signals blocked, so two of
// them never race on it.
std::atomic<u32> g_request{DRX_STOP_NONE};
static_assert(std::atomic<u32>::is_always_lock_free, "the signal handler needs a lock-free word");

std::once_flag g_install_once;
bool g_installed = false;  // written once under g_install_once

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signal) {
  const u32 request = signal == SIGINT ? DRX_STOP_INTERRUPT : DRX_STOP_TERMINATE;
  if (request > g_request.load(std::memory_order_relaxed)) g_request.store(request, std::memory_order_relaxed);
}

bool Install() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  for (const int signal : kStopSignals) {
    if (sigaction(signal, &action, nullptr) != 0) return false;
  }
  return true;
}

}  // namespace

int DRX_CatchStopSignals() {
  std::call_once(g_install_once, [] { g_installed = Install(); });
  return g_installed ? 1 : 0;
}

u32 DRX_GetStopRequest() { return g_request.load(std::memory_order_relaxed); }
