// The fault seam of the file layer (see drx_faults.h).

#include "libbase/drx_faults.h"

#include <array>
#include <atomic>
#include <mutex>

#include "libbase/drx_fsutil.h"

namespace {

// Keeps one record per fault point, saying which of its calls are to fail, and decides at each
// call whether this is one of them. Arming replaces the point's record and raises an atomic flag;
// FaultSlow numbers the call under the mutex and gives the errno to report, or 0 to go on.
// Disarming clears all records and the flag together.
struct Armed {
  bool on = false;
  int osError = 0;
  u32 skip = 0;
  u32 count = 0;
  u32 hits = 0;
  bool onPath = false;  // only the calls on `path` count
  std::string path;
  std::function<void()> before;
};

std::mutex g_faultMutex;                                                  // guards g_faults
std::array<Armed, static_cast<size_t>(DRX_FaultPoint::kCount)> g_faults;  // guarded by g_faultMutex

}  // namespace

namespace drx_fs {

std::atomic<bool> g_faultsArmed{false};

int FaultSlow(DRX_FaultPoint point, std::string_view subject) {
  std::function<void()> before;
  int code = 0;
  {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    Armed& armed = g_faults[static_cast<size_t>(point)];
    if (!armed.on || (armed.onPath && subject != armed.path)) return 0;
    // Calls before and after the failing window are numbered too, so DRX_GetFaultHits reports more
    // than the failures.
    const u32 hit = armed.hits++;
    // Subtracting avoids overflow in skip + count. With skip 2 and count 3, hits 2, 3 and 4 fail.
    if (hit < armed.skip || hit - armed.skip >= armed.count) return 0;
    before = armed.before;
    code = armed.osError;
  }
  // Runs on a copy, after the lock is released: the action may itself reach a fault point or arm
  // one, which would deadlock on this non-recursive mutex.
  if (before) before();
  return code;
}

}  // namespace drx_fs

namespace {

void Arm(DRX_FaultPoint point, int osError, u32 skip, u32 count, std::function<void()> before, bool onPath,
         std::string path) {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  Armed& armed = g_faults[static_cast<size_t>(point)];
  // Starting from a blank record also sets the hit count back to 0.
  armed = Armed{};
  armed.on = true;
  armed.osError = osError;
  armed.skip = skip;
  armed.count = count;
  armed.onPath = onPath;
  armed.path = std::move(path);
  armed.before = std::move(before);
  drx_fs::g_faultsArmed.store(true, std::memory_order_release);
}

}  // namespace

void DRX_ArmFault(DRX_FaultPoint point, int osError, u32 skip, u32 count, std::function<void()> before) {
  Arm(point, osError, skip, count, std::move(before), false, std::string());
}

void DRX_ArmFaultOn(DRX_FaultPoint point, std::string path, int osError, u32 skip, u32 count,
                    std::function<void()> before) {
  Arm(point, osError, skip, count, std::move(before), true, std::move(path));
}

void DRX_DisarmFaults() {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  // This erases the hit counts, so a test must read them before disarming.
  for (Armed& armed : g_faults) armed = Armed{};
  drx_fs::g_faultsArmed.store(false, std::memory_order_release);
}

u32 DRX_GetFaultHits(DRX_FaultPoint point) {
  std::lock_guard<std::mutex> lock(g_faultMutex);
  return g_faults[static_cast<size_t>(point)].hits;
}
