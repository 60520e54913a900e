// Mutex, event and semaphore semantics, alone and under threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "libbase/drx_sync.h"

// Most checks wait with 0, which polls the state without blocking, so they don't depend on timing.
// The threaded tests use longer or infinite waits that end once the other thread acts. Every test
// builds its own object on the stack and joins its threads before that object goes away.
TEST(EventTest, AutoResetEventReleasesOneWaitThenClears) {
  DRX_Event event(0, 0);
  EXPECT_EQ(event.Wait(0), DRX_WAIT_TIMEOUT);
  event.Set();
  EXPECT_EQ(event.Wait(0), DRX_WAIT_SIGNALED);
  EXPECT_EQ(event.Wait(0), DRX_WAIT_TIMEOUT);
}

TEST(EventTest, ManualResetEventStaysSetUntilReset) {
  // The first argument selects manual reset and the second the starting state, so this event is
  // already set before the first wait.
  DRX_Event event(1, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(event.Wait(0), DRX_WAIT_SIGNALED);
  event.Reset();
  EXPECT_EQ(event.Wait(0), DRX_WAIT_TIMEOUT);
}

TEST(EventTest, SetFromAnotherThreadWakesWaiter) {
  DRX_Event event(0, 0);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  EXPECT_EQ(event.Wait(DRX_INFINITE), DRX_WAIT_SIGNALED);
  setter.join();
}

TEST(EventTest, ManualEventWakesAllWaiters) {
  DRX_Event event(1, 0);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(5000) == DRX_WAIT_SIGNALED) ++woken;
    });
  }
  // Some waiters may not have reached Wait yet. The event stays set, so late ones pass too; an
  // auto-reset event would let one through and leave the rest to time out.
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(SemaphoreTest, CountsAndRefusesReleasePastMaximum) {
  DRX_Semaphore sem(0, 2);
  EXPECT_EQ(sem.Wait(0), DRX_WAIT_TIMEOUT);
  EXPECT_EQ(sem.Release(), 1);
  EXPECT_EQ(sem.Release(), 1);
  EXPECT_EQ(sem.Release(), 0);  // maximum reached
  EXPECT_EQ(sem.Wait(0), DRX_WAIT_SIGNALED);
  EXPECT_EQ(sem.Wait(0), DRX_WAIT_SIGNALED);
  EXPECT_EQ(sem.Wait(0), DRX_WAIT_TIMEOUT);
}

TEST(SemaphoreTest, InitialAboveMaximumLeavesWrapperInvalid) {
  DRX_Semaphore sem(3, 2);
  EXPECT_EQ(sem.IsValid(), 0);
  EXPECT_EQ(sem.Wait(0), 0);
}

TEST(MutexTest, RecursiveAndOwnedByOneThread) {
  DRX_Mutex mutex;
  ASSERT_EQ(mutex.Lock(DRX_INFINITE), DRX_WAIT_SIGNALED);
  ASSERT_EQ(mutex.Lock(0), DRX_WAIT_SIGNALED);  // same thread again
  int other_lock = -1, other_unlock = -1;
  std::thread other([&] {
    other_unlock = mutex.Unlock();  // not the owner
    // The main thread holds the mutex until after the join, so this wait must be bounded; an
    // infinite one would deadlock.
    other_lock = mutex.Lock(20);
  });
  other.join();
  EXPECT_EQ(other_unlock, 0);
  EXPECT_EQ(other_lock, DRX_WAIT_TIMEOUT);
  EXPECT_EQ(mutex.Unlock(), 1);
  EXPECT_EQ(mutex.Unlock(), 1);
  // Two locks needed two unlocks; a third finds the mutex no longer held and is refused.
  EXPECT_EQ(mutex.Unlock(), 0);
}

TEST(MutexTest, GuardsACounterAcrossThreads) {
  DRX_Mutex mutex;
  long counter = 0;  // guarded by mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        DRX_MutexLock lock(mutex);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}
