// DRX_NetRequestMemory: the memory that a command server's requests in flight hold together,
// each counted from before its body is read until its reply has gone: first its body and the
// most its decoding may cost (DRX_NetDecodeBudget), then what the decoder counted. The
// requests of every account together hold at most the bound, one account at most half of it;
// administrators' requests have a reserve above the bound that no one else takes, so one of
// them always finds room once the administrators' earlier requests are answered. The server
// charges the requests of logged-in connections only (see DRX_NetServerSettings::requestMemory).
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "libbase/drx_types.h"

class DRX_NetRequestMemory {
 public:
  DRX_NetRequestMemory(u64 bound, u64 reserve) : bound_(bound), reserve_(reserve) {}
  DRX_NetRequestMemory(const DRX_NetRequestMemory&) = delete;
  DRX_NetRequestMemory& operator=(const DRX_NetRequestMemory&) = delete;

  // What one request holds; a connection has one request in flight at a time.
  struct Hold {
    std::string account;  // "" for a connection logged in without an account
    bool administrator = false;
    u64 bytes = 0;        // 0: holds nothing
  };

  enum class Outcome { kTaken, kRefused, kClosing };
  // Takes `bytes` for a request of `account` into *hold (which holds nothing). Waits while
  // other requests hold the room, until `closing` returns true (asked now and then while
  // waiting). kRefused at once when the request could never have the room: more than half
  // the bound for anyone but an administrator, more than bound and reserve for one.
  Outcome Take(const std::string& account, bool administrator, u64 bytes, const std::function<bool()>& closing,
               Hold* hold);
  // The request now holds `bytes` (less than it took: the rest is free again).
  void Settle(Hold* hold, u64 bytes);
  // Frees what *hold holds.
  void Release(Hold* hold);

  u64 Bound() const { return bound_; }
  u64 Reserve() const { return reserve_; }
  // What is held now, by all and by one account; the most one account held at once so far;
  // the requests that wait for room now.
  u64 Held();
  u64 HeldBy(const std::string& account);
  u64 PeakOf(const std::string& account);
  u32 Waiting();

 private:
  // Caller holds mutex_.
  bool Fits(const std::string& account, bool administrator, u64 bytes) const;

  const u64 bound_;
  const u64 reserve_;
  std::mutex mutex_;
  std::condition_variable freed_;          // signalled under no lock when memory is given back
  u64 held_ = 0;                           // guarded by mutex_
  std::map<std::string, u64> by_account_;  // guarded by mutex_: what each account holds now
  std::map<std::string, u64> peaks_;       // guarded by mutex_: the most each account held at once
  u32 waiting_ = 0;                        // guarded by mutex_
};
