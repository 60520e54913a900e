// DRX_ThreadObj: start and stop, the stop-event loop, Wait results, restarts, the
// exit time-out warning and destruction of a running object.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"
#include "libbase/drx_thread.h"

namespace {

using namespace std::chrono_literals;

// Loops on the stop event until it is set; counts runs and passes.
class LoopThread : public DRX_ThreadObj {
 public:
  // The thread must end here, before runs and passes are destroyed. By the time the base
  // destructor runs, the members that ThreadFunc uses are already gone.
  ~LoopThread() override { Unlock(__FILE__); }
  u32 ThreadFunc() override {
    ++runs;
    // Wait(0) does not block; it only asks whether the event is set, and a time-out means keep
    // going.
    while (GetStopEvent()->Wait(0) == DRX_WAIT_TIMEOUT) {
      ++passes;
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  }
  // The counters are atomic because the tests read them while the thread is still writing.
  std::atomic<int> runs{0};
  std::atomic<int> passes{0};
};

// Returns at once (or after `delay`) without looking at the stop event.
class ShortThread : public DRX_ThreadObj {
 public:
  explicit ShortThread(std::chrono::milliseconds delay = 0ms) : delay_(delay) {}
  ~ShortThread() override { Unlock(__FILE__); }
  u32 ThreadFunc() override {
    // The stop event cannot shorten this sleep, so stopping the thread early still takes the rest
    // of the delay.
    std::this_thread::sleep_for(delay_);
    finished = true;
    return 7;
  }
  std::atomic<bool> finished{false};

 private:
  std::chrono::milliseconds delay_;
};


bool WaitUntil(const std::function<bool()>& condition) {
  // The limit of 5000 sleeps of at least 1 ms makes a condition that never comes true fail the
  // test instead of hanging it. The condition is asked once more at the end, so a change during
  // the last sleep counts.
  for (int i = 0; i < 5000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  return condition();
}

}  // namespace

TEST(ThreadObjTest, StartsRunsUntilStoppedAndGoesIdle) {
  LoopThread t;
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_IDLE);
  EXPECT_EQ(t.NeedWindowsCOM(), 0);
  // A starting value of 99 shows that a successful Lock also writes the error.
  u32 error = 99;
  ASSERT_EQ(t.Lock(&error), 1);
  EXPECT_EQ(error, DRX_ERR_NONE);
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_RUNNING);
  // The status alone could be set before ThreadFunc does anything; several passes prove that the
  // loop is really running.
  ASSERT_TRUE(WaitUntil([&] { return t.passes.load() > 2; }));
  EXPECT_EQ(t.Wait(10), static_cast<u32>(DRX_WAIT_TIMEOUT));

  EXPECT_EQ(t.Unlock(__FILE__), 1);
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_IDLE);
  // Unlock leaves the stop event set; it is the next Lock that resets it.
  EXPECT_EQ(t.GetStopEvent()->Wait(0), DRX_WAIT_SIGNALED);
  // A loop still alive would add several passes during the 10 ms, so an unchanged count shows that
  // Unlock waited for the end.
  const int passes = t.passes.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(t.passes.load(), passes);  // really ended
  EXPECT_EQ(t.Wait(0), 0u);            // joined: no thread any more
}

TEST(ThreadObjTest, WaitResults) {
  ShortThread never;
  EXPECT_EQ(never.Wait(0), 0u);  // never started

  ShortThread t(20ms);
  ASSERT_EQ(t.Lock(nullptr), 1);
  EXPECT_EQ(t.Wait(DRX_INFINITE), static_cast<u32>(DRX_WAIT_SIGNALED));
  EXPECT_TRUE(t.finished.load());
  // The status goes idle as soon as the run ends, even though the thread has not been joined. Wait
  // keeps reporting it as signaled until Unlock joins it, and returns 0 from then on.
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_IDLE);
  EXPECT_EQ(t.Wait(0), static_cast<u32>(DRX_WAIT_SIGNALED));  // ended, not yet joined
  EXPECT_EQ(t.Unlock(__FILE__), 1);
  EXPECT_EQ(t.Wait(0), 0u);
}

TEST(ThreadObjTest, SecondLockWhileRunningFailsAndLeavesTheThreadAlone) {
  LoopThread t;
  ASSERT_EQ(t.Lock(nullptr), 1);
  u32 error = 0;
  EXPECT_EQ(t.Lock(&error), 0);
  EXPECT_EQ(error, DRX_ERR_THREAD_RUNNING);
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_RUNNING);
  EXPECT_EQ(t.Unlock(__FILE__), 1);
  // A single run shows that the refused Lock did not start ThreadFunc a second time, and one
  // Unlock was enough to stop it.
  EXPECT_EQ(t.runs.load(), 1);
}

TEST(ThreadObjTest, RestartsAfterStopAndAfterItsOwnEnd) {
  LoopThread t;
  ASSERT_EQ(t.Lock(nullptr), 1);
  ASSERT_EQ(t.Unlock(__FILE__), 1);
  // The stop event is reset by the next start: the second run must keep running.
  ASSERT_EQ(t.Lock(nullptr), 1);
  // If the event were still set from the first stop, the loop would leave at its first check and
  // this would report signaled.
  EXPECT_EQ(t.Wait(30), static_cast<u32>(DRX_WAIT_TIMEOUT));
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_RUNNING);
  ASSERT_EQ(t.Unlock(__FILE__), 1);
  EXPECT_EQ(t.runs.load(), 2);

  ShortThread s;
  ASSERT_EQ(s.Lock(nullptr), 1);
  ASSERT_EQ(s.Wait(DRX_INFINITE), static_cast<u32>(DRX_WAIT_SIGNALED));
  // The flag is cleared between the runs, so the final check can only pass if the second run
  // reached its end.
  s.finished = false;
  ASSERT_EQ(s.Lock(nullptr), 1);  // the ended thread is joined, a new one starts
  ASSERT_EQ(s.Wait(DRX_INFINITE), static_cast<u32>(DRX_WAIT_SIGNALED));
  EXPECT_TRUE(s.finished.load());
}

TEST(ThreadObjTest, UnlockWarnsPastTheExitTimeOutAndStillWaits) {
  // Ignores the stop event for a while, as a thread stuck in a long call would.
  class SlowToStop : public DRX_ThreadObj {
   public:
    ~SlowToStop() override { Unlock(__FILE__); }
    u32 ThreadFunc() override {
      // The thread takes 150 ms after the stop signal, well past the 20 ms limit set below, so the
      // time-out must expire.
      GetStopEvent()->Wait(DRX_INFINITE);
      std::this_thread::sleep_for(150ms);
      done = true;
      return 0;
    }
    std::atomic<bool> done{false};
  } t;
  t.SetThreadExitTimeout(20);
  EXPECT_EQ(t.GetThreadExitTimeout(), 20u);

  // The capture exists before the thread starts, so it sees whatever is reported during the run
  // and the stop.
  DRX_ReportCapture capture;
  ASSERT_EQ(t.Lock(nullptr), 1);
  EXPECT_EQ(t.Unlock("caller_source.cpp"), 1);
  EXPECT_TRUE(t.done.load());  // Unlock returned only after the thread ended
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_IDLE);

  auto records = capture.Records();
  // The wait lasts several times the 20 ms limit, yet exactly one record is expected: the warning
  // is not repeated while Unlock goes on waiting.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, DRX_LEVEL_WARNING);
  // The warning carries the name passed to Unlock, which tells the reader which caller was kept
  // waiting.
  EXPECT_NE(records[0].second.find("caller_source.cpp"), std::string::npos);
  EXPECT_NE(records[0].second.find("20 ms"), std::string::npos);
}

TEST(ThreadObjTest, NoWarningWhenTheThreadEndsInTime) {
  LoopThread t;
  DRX_ReportCapture capture;
  ASSERT_EQ(t.Lock(nullptr), 1);
  ASSERT_EQ(t.Unlock(__FILE__), 1);
  // LoopThread checks the event about every millisecond, so it ends long before the default exit
  // time-out.
  EXPECT_TRUE(capture.Records().empty());
}

TEST(ThreadObjTest, UnlockOnItsOwnThreadSetsTheStopEventWithoutWaiting) {
  class SelfStop : public DRX_ThreadObj {
   public:
    ~SelfStop() override { Unlock(__FILE__); }
    u32 ThreadFunc() override {
      // A thread cannot join itself, so Unlock only sets the stop event here and returns 0. For
      // the same reason, even an infinite Wait comes back with a time-out, and Lock is refused
      // because the run is still going on.
      unlock_result = Unlock(__FILE__);
      wait_result = Wait(DRX_INFINITE);
      u32 error = 0;
      lock_result = Lock(&error);
      lock_error = error;
      saw_stop = GetStopEvent()->Wait(0) == DRX_WAIT_SIGNALED;
      return 0;
    }
    // The results start at -1, a value neither call is expected to return, so a run that never
    // reached the calls cannot pass.
    std::atomic<int> unlock_result{-1}, lock_result{-1};
    std::atomic<u32> wait_result{0}, lock_error{0};
    std::atomic<bool> saw_stop{false};
  } t;
  ASSERT_EQ(t.Lock(nullptr), 1);
  ASSERT_EQ(t.Wait(5000), static_cast<u32>(DRX_WAIT_SIGNALED));
  EXPECT_EQ(t.unlock_result.load(), 0);
  EXPECT_EQ(t.wait_result.load(), static_cast<u32>(DRX_WAIT_TIMEOUT));
  EXPECT_EQ(t.lock_result.load(), 0);
  EXPECT_EQ(t.lock_error.load(), DRX_ERR_THREAD_RUNNING);
  EXPECT_TRUE(t.saw_stop.load());
}

namespace {
// The flags live outside the object because they are read after it has been destroyed.
std::atomic<bool> g_entered{false};
std::atomic<bool> g_left{false};
}  // namespace

TEST(ThreadObjTest, DestructorStopsAndJoinsARunningThread) {
  // Uses only base members, so it may be stopped by the base destructor.
  class BaseOnly : public DRX_ThreadObj {
   public:
    u32 ThreadFunc() override {
      g_entered = true;
      while (GetStopEvent()->Wait(5) == DRX_WAIT_TIMEOUT) {
      }
      // This delay separates a destructor that joins from one that only signals: without the join,
      // g_left would still be false at the check.
      std::this_thread::sleep_for(20ms);
      g_left = true;
      return 0;
    }
  };
  // The flags outlast one run of the test, so they are cleared in case the test is repeated in the
  // same process.
  g_entered = false;
  g_left = false;
  auto* t = new BaseOnly();
  ASSERT_EQ(t->Lock(nullptr), 1);
  // Waiting for the entry makes sure that ThreadFunc is already running when destruction begins.
  // Destroying earlier could take the override away before the thread calls it.
  ASSERT_TRUE(WaitUntil([] { return g_entered.load(); }));
  t->Destroy();
  EXPECT_TRUE(g_left.load());
}

TEST(ThreadObjTest, ExceptionInThreadFuncIsReportedAndEndsTheRun) {
  class Throws : public DRX_ThreadObj {
   public:
    ~Throws() override { Unlock(__FILE__); }
    // An exception that left a std::thread function would end the whole process through
    // std::terminate, so it has to be caught around ThreadFunc.
    u32 ThreadFunc() override { throw std::runtime_error("disk gone"); }
  } t;
  DRX_ReportCapture capture;
  ASSERT_EQ(t.Lock(nullptr), 1);
  ASSERT_EQ(t.Wait(5000), static_cast<u32>(DRX_WAIT_SIGNALED));
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_IDLE);
  auto records = capture.Records();
  // One error record with the exception's own text is expected, and the run then counts as ended
  // like a normal return.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, DRX_LEVEL_ERROR);
  EXPECT_NE(records[0].second.find("disk gone"), std::string::npos);
}

TEST(ThreadObjTest, ConcurrentUnlocksBothReturnAfterTheEnd) {
  LoopThread t;
  ASSERT_EQ(t.Lock(nullptr), 1);
  std::atomic<int> ok{0};
  std::vector<std::thread> stoppers;
  // Four threads stop the same object at once. Each Unlock returns 1 only after the end, so the
  // sum must be 4, whichever thread does the actual join.
  for (int i = 0; i < 4; ++i) stoppers.emplace_back([&] { ok += t.Unlock(__FILE__); });
  for (auto& s : stoppers) s.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(t.GetThreadStatus(), DRX_THREAD_STATUS_IDLE);
  EXPECT_EQ(t.runs.load(), 1);
}
