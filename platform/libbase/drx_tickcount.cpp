// The tick count on std::chrono::steady_clock (CLOCK_MONOTONIC on Linux).

#include "libbase/drx_tickcount.h"

#include <chrono>

u64 DRX_GetTickCount64() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

u32 DRX_GetTickCount() { return static_cast<u32>(DRX_GetTickCount64()); }
