// The stop-watch on std::chrono::steady_clock (CLOCK_MONOTONIC): never goes back when the
// wall clock is set.

#include "libbase/drx_perf.h"

void DRX_PerfCounter::Start() { start_ = std::chrono::steady_clock::now(); }

double DRX_PerfCounter::GetTime() const {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
}
