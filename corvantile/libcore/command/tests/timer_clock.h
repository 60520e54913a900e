// Test helper: holds the clock of timers, schedules and change monitors still at a chosen
// time (DRX_SetTimerClock), moves it by hand, and gives the system's clock back at the end.
#pragma once

#include "libcore/command/commandtimer.h"

class DRX_HeldTimerClock {
 public:
  explicit DRX_HeldTimerClock(u64 absTime) { Set(absTime); }
  ~DRX_HeldTimerClock() { DRX_SetTimerClock(0); }
  DRX_HeldTimerClock(const DRX_HeldTimerClock&) = delete;
  DRX_HeldTimerClock& operator=(const DRX_HeldTimerClock&) = delete;

  void Set(u64 absTime) { DRX_SetTimerClock(absTime); }
  u64 Get() const { return DRX_GetTimerClock(); }
};
