// DRX_BurstReport: one report line standing for many events of one kind (connections refused,
// closed or evicted), so that a flood cannot fill a log. The first event opens a burst; the
// burst is reported once, with its whole count, when it has lasted `burst` ms. Later events
// are reported at most once per `interval` ms after the previous report, each time with the
// count since then. Nothing counted is left unreported: the owner's housekeeping calls Flush,
// which reports a count whose time has come even when no further event follows.
//
// Not thread-safe: the owner calls it under its own lock.
#pragma once

#include <string>

#include "libbase/drx_types.h"

class DRX_BurstReport {
 public:
  // Reports at `level` as "<prefix>: <count> <what> (last: <detail>)".
  DRX_BurstReport(u32 level, std::string prefix, std::string what, u64 burst = 2000, u64 interval = 60000);

  // One more event at `now` (DRX_NetNowMs or any steady ms clock); `detail` names the last
  // one (shown printable, cut to 120 bytes). Reports when the count is due.
  void Note(const std::string& detail, u64 now);
  // Reports the open count when its time has come; nothing otherwise.
  void Flush(u64 now);
  // Events counted and not yet reported.
  u32 Pending() const { return count_; }
  // Nothing is counted and a new event would be reported as the first of a burst: the owner
  // may drop this report and make a new one for the next event.
  bool IsIdle(u64 now) const { return count_ == 0 && (reported_ == 0 || now - reported_ >= interval_); }

 private:
  const u32 level_;
  const std::string prefix_;
  const std::string what_;
  const u64 burst_;
  const u64 interval_;
  u64 opened_ = 0;    // when the first unreported event came
  u64 reported_ = 0;  // when the last report was made; 0: never
  u32 count_ = 0;
  std::string detail_;
};
