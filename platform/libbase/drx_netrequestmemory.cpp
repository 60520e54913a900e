// DRX_NetRequestMemory: the bound on what a server's requests in flight hold together.

#include "libbase/drx_netrequestmemory.h"

#include <algorithm>
#include <chrono>

namespace {

// How often a request waiting for room asks whether its connection is ending.
constexpr auto kClosingCheck = std::chrono::milliseconds(200);

}  // namespace

// With bound 100, reserve 20 and 95 held, an administrator's 20 fits (115 <= 120) and anyone
// else's does not. Administrators have no share limit of their own.
bool DRX_NetRequestMemory::Fits(const std::string& account, bool administrator, u64 bytes) const {
  if (administrator) return held_ + bytes <= bound_ + reserve_;
  const auto it = by_account_.find(account);
  const u64 ofAccount = it == by_account_.end() ? 0 : it->second;
  return held_ + bytes <= bound_ && ofAccount + bytes <= bound_ / 2;
}

DRX_NetRequestMemory::Outcome DRX_NetRequestMemory::Take(const std::string& account, bool administrator, u64 bytes,
                                                         const std::function<bool()>& closing, Hold* hold) {
  // Without this test a request too big even for an empty server would wait until its connection
  // closed. It needs no lock, as both limits are const.
  if (administrator ? bytes > bound_ + reserve_ : bytes > bound_ / 2) return Outcome::kRefused;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!Fits(account, administrator, bytes)) {
    ++waiting_;
    while (!Fits(account, administrator, bytes)) {
      // The callback runs without the mutex, so it cannot hold up other requests or deadlock by
      // taking locks of its own.
      lock.unlock();
      const bool ending = closing && closing();
      lock.lock();
      if (ending) {
        --waiting_;
        return Outcome::kClosing;
      }
      // The timeout gets `closing` asked again when nothing is freed, and limits the delay if a
      // release was signalled while the mutex was dropped above.
      freed_.wait_for(lock, kClosingCheck);
    }
    --waiting_;
  }
  held_ += bytes;
  u64& ofAccount = by_account_[account];
  ofAccount += bytes;
  u64& peak = peaks_[account];
  peak = std::max(peak, ofAccount);
  hold->account = account;
  hold->administrator = administrator;
  hold->bytes = bytes;
  return Outcome::kTaken;
}

void DRX_NetRequestMemory::Settle(Hold* hold, u64 bytes) {
  // A hold can only shrink here; growing it would bypass the limits Take checks.
  if (bytes >= hold->bytes) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const u64 freed = hold->bytes - bytes;
    held_ -= freed;
    by_account_[hold->account] -= freed;
    hold->bytes = bytes;
  }
  // Waiters differ in size and account, so all are woken: a single one might still not fit.
  freed_.notify_all();
}

void DRX_NetRequestMemory::Release(Hold* hold) {
  // Makes a repeated release harmless, as when the request gate's destructor follows an explicit
  // one.
  if (hold->bytes == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= hold->bytes;
    auto it = by_account_.find(hold->account);
    it->second -= hold->bytes;
    // An account with nothing left gives up its entry here; its peak stays for PeakOf.
    if (it->second == 0) by_account_.erase(it);
    hold->bytes = 0;
  }
  freed_.notify_all();
}

u64 DRX_NetRequestMemory::Held() {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

u64 DRX_NetRequestMemory::HeldBy(const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = by_account_.find(account);
  return it == by_account_.end() ? 0 : it->second;
}

u64 DRX_NetRequestMemory::PeakOf(const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = peaks_.find(account);
  return it == peaks_.end() ? 0 : it->second;
}

u32 DRX_NetRequestMemory::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}
