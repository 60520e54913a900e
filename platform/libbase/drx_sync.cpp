// Platform synchronisation objects on std::mutex and std::condition_variable.

#include "libbase/drx_sync.h"

#include <chrono>
#include <new>

#include "libbase/drx_report.h"

namespace {

// How often a semaphore waiter looks again before it sleeps (some tens of microseconds).
constexpr int kSemaphoreLooks = 1000;

// A pause that tells the processor a thread spins (no system call).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// Waits on `cv` until `ready()` or the time-out; returns whether `ready()` held.
template <typename Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, u32 timeout, Pred ready) {
  if (timeout == DRX_INFINITE) {
    cv.wait(lock, ready);
    return true;
  }
  // A zero time-out only looks: a condition wait with a deadline already past still sleeps
  // until the timer interrupt, which costs a context switch on every poll of an event.
  if (timeout == 0) return ready();
  return cv.wait_for(lock, std::chrono::milliseconds(timeout), ready);
}

}  // namespace

int DRX_VirtualMutex::Lock(u32 timeout) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex_);
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return DRX_WAIT_SIGNALED;
  }
  if (!WaitFor(released_, lock, timeout, [this] { return depth_ == 0; })) return DRX_WAIT_TIMEOUT;
  owner_ = self;
  depth_ = 1;
  return DRX_WAIT_SIGNALED;
}

int DRX_VirtualMutex::Unlock() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return 0;
  if (--depth_ == 0) {
    owner_ = std::thread::id();
    lock.unlock();
    released_.notify_one();
  }
  return 1;
}

int DRX_VirtualEvent::Wait(u32 timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  const u64 generation = generation_;
  if (!WaitFor(changed_, lock, timeout, [&] { return set_ || generation_ != generation; })) return DRX_WAIT_TIMEOUT;
  if (set_ && !manual_) set_ = false;
  return DRX_WAIT_SIGNALED;
}

int DRX_VirtualEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
  }
  if (manual_) {
    changed_.notify_all();
  } else {
    changed_.notify_one();
  }
  return 1;
}

int DRX_VirtualEvent::Pulse() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    set_ = false;
  }
  changed_.notify_all();
  return 1;
}

int DRX_VirtualEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
  return 1;
}

bool DRX_VirtualSemaphore::TryTake() {
  u32 count = count_.load(std::memory_order_relaxed);
  while (count != 0) {
    if (count_.compare_exchange_weak(count, count - 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

template <typename Ready>
bool DRX_VirtualSemaphore::Spin(Ready ready) {
  for (int look = 0; look < kSemaphoreLooks; ++look) {
    CpuRelax();
    if (ready()) return true;
  }
  return false;
}

int DRX_VirtualSemaphore::Wait(u32 timeout) {
  if (TryTake()) return DRX_WAIT_SIGNALED;
  if (timeout == 0) return DRX_WAIT_TIMEOUT;
  // A producer that is busy right now usually releases within microseconds.
  if (Spin([this] { return TryTake(); })) return DRX_WAIT_SIGNALED;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (TryTake()) return DRX_WAIT_SIGNALED;
    ++sleepers_;
    bool woken = true;
    if (timeout == DRX_INFINITE) {
      available_.wait(lock);
    } else {
      woken = available_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    }
    --sleepers_;
    if (!woken) return TryTake() ? DRX_WAIT_SIGNALED : DRX_WAIT_TIMEOUT;
  }
}

int DRX_VirtualSemaphore::WaitForCount(u32 count, u32 timeout) {
  auto enough = [this, count] { return count_.load(std::memory_order_acquire) >= count; };
  if (enough()) return DRX_WAIT_SIGNALED;
  if (timeout == 0) return DRX_WAIT_TIMEOUT;
  if (Spin(enough)) return DRX_WAIT_SIGNALED;
  std::unique_lock<std::mutex> lock(mutex_);
  if (batch_sleepers_ == 0 || count < batch_wanted_) batch_wanted_ = count;
  ++batch_sleepers_;
  const bool came = WaitFor(available_, lock, timeout, enough);
  --batch_sleepers_;
  return came ? DRX_WAIT_SIGNALED : DRX_WAIT_TIMEOUT;
}

int DRX_VirtualSemaphore::Release(u32 count) {
  bool wake = false;
  bool wakeAll = count != 1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const u32 current = count_.load(std::memory_order_relaxed);
    if (count == 0 || count > maximum_ || current > maximum_ - count) return 0;
    const u32 now = count_.fetch_add(count, std::memory_order_release) + count;
    // A batch waiter is woken only once its batch has gathered (with all sleepers, since
    // they share one condition).
    const bool batchReady = batch_sleepers_ != 0 && now >= batch_wanted_;
    wake = sleepers_ != 0 || batchReady;
    // One notification could reach a batch waiter whose batch is not there yet instead of
    // a plain waiter: with both kinds asleep, all are woken.
    wakeAll = wakeAll || batchReady || (sleepers_ != 0 && batch_sleepers_ != 0);
  }
  if (!wake) return 1;
  if (wakeAll) {
    available_.notify_all();
  } else {
    available_.notify_one();
  }
  return 1;
}

u32 DRX_VirtualSemaphore::GetCount() { return count_.load(std::memory_order_acquire); }

DRX_VirtualMutex* DRX_CreateMutex() { return new (std::nothrow) DRX_VirtualMutex(); }

DRX_VirtualEvent* DRX_CreateEvent(int manualReset, int initialState) {
  return new (std::nothrow) DRX_VirtualEvent(manualReset, initialState);
}

DRX_VirtualSemaphore* DRX_CreateSemaphore(u32 initial, u32 maximum) {
  if (initial > maximum) return nullptr;
  return new (std::nothrow) DRX_VirtualSemaphore(initial, maximum);
}

DRX_Mutex::DRX_Mutex() : mutex_(DRX_CreateMutex()) {
  if (!mutex_) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_VirtualMutex");
    SetValid(0);
  }
}

int DRX_Mutex::Lock(u32 timeout) { return mutex_ ? mutex_->Lock(timeout) : 0; }
int DRX_Mutex::Unlock() { return mutex_ ? mutex_->Unlock() : 0; }

DRX_Event::DRX_Event(int manualReset, int initialState) : event_(DRX_CreateEvent(manualReset, initialState)) {
  if (!event_) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_VirtualEvent");
    SetValid(0);
  }
}

int DRX_Event::Wait(u32 timeout) { return event_ ? event_->Wait(timeout) : 0; }
int DRX_Event::Set() { return event_ ? event_->Set() : 0; }
int DRX_Event::Pulse() { return event_ ? event_->Pulse() : 0; }
int DRX_Event::Reset() { return event_ ? event_->Reset() : 0; }

DRX_Semaphore::DRX_Semaphore(u32 initial, u32 maximum) : semaphore_(DRX_CreateSemaphore(initial, maximum)) {
  if (!semaphore_) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_VirtualSemaphore");
    SetValid(0);
  }
}

int DRX_Semaphore::Wait(u32 timeout) { return semaphore_ ? semaphore_->Wait(timeout) : 0; }
int DRX_Semaphore::WaitForCount(u32 count, u32 timeout) {
  return semaphore_ ? semaphore_->WaitForCount(count, timeout) : 0;
}
int DRX_Semaphore::Release() { return Release(1); }
int DRX_Semaphore::Release(u32 count) { return semaphore_ ? semaphore_->Release(count) : 0; }
