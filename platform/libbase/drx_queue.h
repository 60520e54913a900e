// Queues that hand values between threads: the bounded ring (DRX_FastQueue, and
// DRX_FastDataQueue with its mutex and semaphore) and the unbounded list queue (DRX_Queue,
// and DRX_DataQueue with its own mutex and semaphore). Queues never own the queued values.
#pragma once

#include <memory>
#include <new>

#include "libbase/drx_list.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"

namespace drx_queue_detail {

// The mutex of a locked queue; reports when the object cannot be made (the mutex's own
// constructor reports when its platform object cannot be made).
inline std::unique_ptr<DRX_Mutex> MakeMutex() {
  std::unique_ptr<DRX_Mutex> mutex(new (std::nothrow) DRX_Mutex());
  if (!mutex) DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_VirtualMutex");
  return mutex;
}

// The semaphore that counts queued values: initial 0, maximum capacity + 1.
inline std::unique_ptr<DRX_Semaphore> MakeSemaphore(u32 capacity) {
  const u32 maximum = capacity == DRX_INFINITE ? capacity : capacity + 1;
  std::unique_ptr<DRX_Semaphore> semaphore(new (std::nothrow) DRX_Semaphore(0, maximum));
  if (!semaphore) DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_VirtualSemaphore");
  return semaphore;
}

inline bool Usable(const DRX_Object* object) { return object != nullptr && object->IsValid(); }

}  // namespace drx_queue_detail

// A ring of `capacity` values. No lock: DRX_FastDataQueue guards it.
// The read and write positions wrap at the capacity, so they never overflow.
template <typename T>
class DRX_FastQueue : public DRX_Object {
 public:
  explicit DRX_FastQueue(u32 capacity) : ring_(new (std::nothrow) T[capacity == 0 ? 1 : capacity]()), capacity_(capacity) {
    if (!ring_) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_FastQueue::DRX_FastQueue: MemAlloc error.");
      capacity_ = 0;
      SetValid(0);
    }
  }

  // 0 when the ring is full (the value is not stored).
  int Push(T value) {
    if (count_ >= capacity_) return 0;
    ring_[write_] = value;
    write_ = write_ + 1 == capacity_ ? 0 : write_ + 1;
    ++count_;
    return 1;
  }

  // The oldest value; 0 when the ring is empty.
  int Pop(T* out) {
    if (count_ == 0 || out == nullptr) return 0;
    *out = ring_[read_];
    read_ = read_ + 1 == capacity_ ? 0 : read_ + 1;
    --count_;
    return 1;
  }

  u32 GetCount() const { return count_; }
  u32 Count() const { return count_; }
  u32 GetCapacity() const { return capacity_; }
  int IsFull() const { return count_ >= capacity_; }
  int IsEmpty() const { return count_ == 0; }

 private:
  std::unique_ptr<T[]> ring_;
  u32 read_ = 0;   // slot of the oldest value
  u32 write_ = 0;  // slot the next value goes to
  u32 count_ = 0;
  u32 capacity_;
};

// A first-in first-out list: Push adds before the head, Pop takes the tail. No lock.
template <typename T>
class DRX_Queue : public DRX_List<T> {
 public:
  using Item = DRX_ListItem<T>;

  // 0 only when the item cannot be made.
  virtual int Push(T value) { return this->AddItemToHead(value); }

  // The oldest value; 0 when the queue is empty.
  virtual int Pop(T* out) {
    Item* tail = this->GetTail();
    if (tail == nullptr || out == nullptr) return 0;
    *out = tail->GetData();
    this->DeleteListItem(tail);
    return 1;
  }
};

namespace drx_queue_detail {

// A queue `Q` with its mutex and the semaphore that counts queued values. Push stores under
// the mutex, then releases the semaphore once; Pop waits on the semaphore, then takes a value
// under the mutex. At most `capacity` values wait (past that the semaphore could not count).
template <typename Q, typename T>
class LockedQueue : public DRX_Object {
 public:
  // Stores `value` and wakes one consumer; 0 when the queue is full (nothing is stored).
  int Push(T value) {
    if (!IsValid() || mutex_->Lock(DRX_INFINITE) != DRX_WAIT_SIGNALED) return 0;
    const int stored = queue_.Count() < capacity_ ? queue_.Push(value) : 0;
    mutex_->Unlock();
    if (!stored) return 0;
    semaphore_->Release(1);
    return 1;
  }

  // Waits up to `timeout` ms for a value and takes the oldest one; 0 on time-out or when a
  // wake-up finds the queue empty. Time-out 0 only looks.
  int Pop(u32 timeout, T* out) {
    if (!IsValid() || out == nullptr) return 0;
    if (semaphore_->Wait(timeout) != DRX_WAIT_SIGNALED) return 0;
    if (mutex_->Lock(DRX_INFINITE) != DRX_WAIT_SIGNALED) return 0;
    const int taken = queue_.Pop(out);
    mutex_->Unlock();
    return taken;
  }

  // Waits up to `timeout` ms until at least `count` values are queued, taking none (a
  // consumer that ran dry gathers a batch before it is woken). 1 when they are there.
  int WaitForCount(u32 count, u32 timeout) {
    return IsValid() && semaphore_->WaitForCount(count, timeout) == DRX_WAIT_SIGNALED ? 1 : 0;
  }

  // Wakes one waiting consumer without a value: its Pop takes nothing and returns 0, so it
  // looks at its own conditions now rather than at the end of its wait. The semaphore then
  // counts at least as many wake-ups as values, so no value's wake-up is ever lost.
  void Wake() {
    if (IsValid()) semaphore_->Release(1);
  }

  // Values queued now.
  u32 GetCount() {
    if (!IsValid() || mutex_->Lock(DRX_INFINITE) != DRX_WAIT_SIGNALED) return 0;
    const u32 count = queue_.Count();
    mutex_->Unlock();
    return count;
  }
  u32 GetCapacity() const { return capacity_; }

 protected:
  template <typename... QueueArgs>
  explicit LockedQueue(u32 capacity, QueueArgs... args)
      : queue_(args...), mutex_(MakeMutex()), semaphore_(MakeSemaphore(capacity)), capacity_(capacity) {
    SetValid(queue_.IsValid() && Usable(mutex_.get()) && Usable(semaphore_.get()));
  }

  Q queue_;                                   // guarded by mutex_
  std::unique_ptr<DRX_Mutex> mutex_;
  std::unique_ptr<DRX_Semaphore> semaphore_;  // one count per queued value
  const u32 capacity_;
};

}  // namespace drx_queue_detail

// The bounded hand-over point between threads: producers Push (fails when full),
// consumers Pop with a time-out so that they can test their stop events between waits.
template <typename T>
class DRX_FastDataQueue : public drx_queue_detail::LockedQueue<DRX_FastQueue<T>, T> {
 public:
  explicit DRX_FastDataQueue(u32 capacity) : drx_queue_detail::LockedQueue<DRX_FastQueue<T>, T>(capacity, capacity) {}
};

// The unbounded hand-over point: a DRX_Queue with its own mutex and semaphore. Callers that
// drive the parts themselves use the accessors and keep to the same protocol as Push and Pop.
template <typename T>
class DRX_DataQueue : public drx_queue_detail::LockedQueue<DRX_Queue<T>, T> {
 public:
  explicit DRX_DataQueue(u32 capacity) : drx_queue_detail::LockedQueue<DRX_Queue<T>, T>(capacity) {}

  DRX_Mutex* GetMutex() { return this->mutex_.get(); }
  DRX_Semaphore* GetSemaphore() { return this->semaphore_.get(); }
  DRX_Queue<T>* GetQueue() { return &this->queue_; }  // use under GetMutex()
};
