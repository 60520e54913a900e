// DRX_PerfCounter: a stop-watch on the monotonic clock for statistics ticks and intervals.
// Start restarts it; GetTime gives the milliseconds since the last start. Copies carry the
// start point with them.
#pragma once

#include <chrono>

#include "libbase/drx_object.h"

class DRX_PerfCounter : public DRX_Object {
 public:
  DRX_PerfCounter() { Start(); }
  DRX_PerfCounter(const DRX_PerfCounter& other) : DRX_Object(), start_(other.start_) {}
  DRX_PerfCounter& operator=(const DRX_PerfCounter& other) {
    start_ = other.start_;
    return *this;
  }
  ~DRX_PerfCounter() override = default;

  // Restarts the stop-watch.
  void Start();
  // Milliseconds since the last Start (or the construction), with fractions.
  double GetTime() const;

 private:
  std::chrono::steady_clock::time_point start_;
};
