// Synchronisation objects: the platform objects (recursive mutex, event, counting
// semaphore) and the DRX_ wrappers that own one each. Waits return DRX_WAIT_SIGNALED (1)
// or DRX_WAIT_TIMEOUT (15); time-outs are milliseconds, DRX_INFINITE waits without limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "libbase/drx_object.h"

// A recursive mutex with timed locking. Unlock by a thread that does not hold it fails.
class DRX_VirtualMutex {
 public:
  DRX_VirtualMutex() = default;
  DRX_VirtualMutex(const DRX_VirtualMutex&) = delete;
  DRX_VirtualMutex& operator=(const DRX_VirtualMutex&) = delete;

  int Lock(u32 timeout);
  int Unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;  // guarded by mutex_
  u32 depth_ = 0;          // guarded by mutex_
};

// An event: manual-reset events stay set until Reset(); automatic-reset events
// release one waiter and clear themselves.
class DRX_VirtualEvent {
 public:
  DRX_VirtualEvent(int manualReset, int initialState)
      : manual_(manualReset != 0), set_(initialState != 0) {}
  DRX_VirtualEvent(const DRX_VirtualEvent&) = delete;
  DRX_VirtualEvent& operator=(const DRX_VirtualEvent&) = delete;

  int Wait(u32 timeout);
  int Set();
  // Releases the waiters present now and leaves the event clear.
  int Pulse();
  int Reset();

 private:
  const bool manual_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_;          // guarded by mutex_
  u64 generation_ = 0;  // guarded by mutex_; counts pulses
};

// A counting semaphore with an upper bound: a release past the maximum fails.
//
// The engine's queues hand one record at a time from thread to thread; a consumer that went
// to sleep on every empty queue would cost the producer a wake-up (a futex call and a
// context switch) per record. So a waiter first takes a unit without the lock and looks
// again for a few microseconds (yielding its processor) before it sleeps, and a release
// signals only when somebody sleeps.
class DRX_VirtualSemaphore {
 public:
  DRX_VirtualSemaphore(u32 initial, u32 maximum) : count_(initial), maximum_(maximum) {}
  DRX_VirtualSemaphore(const DRX_VirtualSemaphore&) = delete;
  DRX_VirtualSemaphore& operator=(const DRX_VirtualSemaphore&) = delete;

  int Wait(u32 timeout);
  // Waits up to `timeout` ms until at least `count` units are there, taking none: a consumer
  // that runs dry can sleep until a batch has gathered and be woken once for it instead of
  // once per unit. DRX_WAIT_SIGNALED or DRX_WAIT_TIMEOUT.
  int WaitForCount(u32 count, u32 timeout);
  int Release(u32 count);
  u32 GetCount();

 private:
  // Takes one unit when there is one; never blocks.
  bool TryTake();
  // Looks again for a few microseconds until `ready()`; whether it came.
  template <typename Ready>
  static bool Spin(Ready ready);

  std::mutex mutex_;
  std::condition_variable available_;
  std::atomic<u32> count_;   // atomic; raised under mutex_, taken with or without it
  u32 sleepers_ = 0;         // guarded by mutex_: Wait callers blocked on available_
  u32 batch_sleepers_ = 0;   // guarded by mutex_: WaitForCount callers blocked on available_
  u32 batch_wanted_ = 0;     // guarded by mutex_: the smallest count one of them waits for
  const u32 maximum_;
};

// Factories of the platform objects; null when the object cannot be made.
DRX_VirtualMutex* DRX_CreateMutex();
DRX_VirtualEvent* DRX_CreateEvent(int manualReset, int initialState);
DRX_VirtualSemaphore* DRX_CreateSemaphore(u32 initial, u32 maximum);

class DRX_Mutex : public DRX_Object {
 public:
  DRX_Mutex();
  virtual int Lock(u32 timeout);
  virtual int Unlock();

 private:
  std::unique_ptr<DRX_VirtualMutex> mutex_;
};

// (manual reset, initially set), as on Windows.
class DRX_Event : public DRX_Object {
 public:
  DRX_Event(int manualReset = 0, int initialState = 0);
  virtual int Wait(u32 timeout);
  virtual int Set();
  virtual int Pulse();
  virtual int Reset();

 private:
  std::unique_ptr<DRX_VirtualEvent> event_;
};

class DRX_Semaphore : public DRX_Object {
 public:
  DRX_Semaphore(u32 initial, u32 maximum);
  virtual int Wait(u32 timeout);
  virtual int WaitForCount(u32 count, u32 timeout);
  virtual int Release();
  virtual int Release(u32 count);

 private:
  std::unique_ptr<DRX_VirtualSemaphore> semaphore_;
};

// Holds a DRX_Mutex for a scope (infinite wait).
class DRX_MutexLock {
 public:
  explicit DRX_MutexLock(DRX_Mutex& mutex) : mutex_(mutex), held_(mutex.Lock(DRX_INFINITE) == DRX_WAIT_SIGNALED) {}
  ~DRX_MutexLock() {
    if (held_) mutex_.Unlock();
  }
  DRX_MutexLock(const DRX_MutexLock&) = delete;
  DRX_MutexLock& operator=(const DRX_MutexLock&) = delete;
  bool Held() const { return held_; }

 private:
  DRX_Mutex& mutex_;
  bool held_;
};
