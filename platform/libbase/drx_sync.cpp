// Platform synchronisation objects on std::mutex and std::condition_variable.

#include "libbase/drx_sync.h"

#include <chrono>
#include <new>

#include "libbase/drx_report.h"

namespace {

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

int DRX_VirtualSemaphore::Wait(u32 timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!WaitFor(available_, lock, timeout, [this] { return count_ > 0; })) return DRX_WAIT_TIMEOUT;
  --count_;
  return DRX_WAIT_SIGNALED;
}

int DRX_VirtualSemaphore::Release(u32 count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count == 0 || count > maximum_ || count_ > maximum_ - count) return 0;
    count_ += count;
  }
  if (count == 1) {
    available_.notify_one();
  } else {
    available_.notify_all();
  }
  return 1;
}

u32 DRX_VirtualSemaphore::GetCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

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
int DRX_Semaphore::Release() { return Release(1); }
int DRX_Semaphore::Release(u32 count) { return semaphore_ ? semaphore_->Release(count) : 0; }
