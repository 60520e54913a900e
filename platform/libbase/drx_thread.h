// DRX_ThreadObj: the base of every worker thread (engine scanners and copy workers, the
// sync manager, controllers, feeders). It starts one std::thread that runs ThreadFunc and
// stops it through a stop event; it never lets its object die while the thread runs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "libbase/drx_object.h"
#include "libbase/drx_sync.h"

// Thread status values: before the first start and after ThreadFunc has returned the
// status is idle (10); it is running (11) from a successful Lock until ThreadFunc returns.
inline constexpr u32 DRX_THREAD_STATUS_IDLE = 10;
inline constexpr u32 DRX_THREAD_STATUS_RUNNING = 11;
// How long Unlock waits before it warns (and goes on waiting), unless set otherwise.
inline constexpr u32 DRX_THREAD_DEFAULT_EXIT_TIMEOUT = 10000;

// Lifecycle:
//  - Lock(&error) resets the stop event, sets the status to 11 and starts a thread that
//    runs ThreadFunc(). It fails (0, error DRX_ERR_THREAD_RUNNING) while ThreadFunc of an
//    earlier start still runs; a thread that has already returned is joined first, so an
//    object can be started again after it ended or was stopped.
//  - ThreadFunc() does the work and returns when GetStopEvent() is set (waits on it with
//    time-out 0 or its own short time-outs). When it returns the status becomes 10.
//  - Unlock(callerSource) sets the stop event and waits until the thread has ended, then
//    joins it. Past the exit time-out it reports a warning naming the caller and keeps
//    waiting: it never returns while the thread runs. Called on the object's own thread
//    it only sets the stop event and returns 0 (a thread cannot wait for itself).
//  - Wait(timeout) waits for ThreadFunc to return: 1 when it has returned, 15 on time-out,
//    0 when no thread was started since the last Unlock (or the object is invalid).
//
// Destruction: the destructor stops and joins a running thread, but by then the derived
// part of the object is already gone. A subclass whose ThreadFunc uses its own members
// MUST call Unlock() in its own destructor. Never destroy the object from its own thread
// (if it happens it is reported and the thread is left to finish on its own).
//
// Lock, Unlock and Wait may be called from any thread; the accessors are thread-safe.
class DRX_ThreadObj : public DRX_Object {
 public:
  // The argument asks for the operating system's COM library on Windows; there is no COM
  // here, so it is accepted and ignored (NeedWindowsCOM() is always 0).
  explicit DRX_ThreadObj(int needWindowsCOM = 0);
  ~DRX_ThreadObj() override;

  // Starts the thread. 1 on success; 0 with *error (optional) set otherwise.
  virtual int Lock(u32* error);
  // Stops the thread; callerSource names the caller's source file for the warning.
  // 1 when no thread runs any more.
  virtual int Unlock(const char* callerSource);
  // The thread's work; its result is the thread's exit code.
  virtual u32 ThreadFunc() = 0;

  u32 Wait(u32 timeout);

  // Manual-reset event, set by Unlock, reset by Lock.
  DRX_Event* GetStopEvent() const { return stop_event_.get(); }

  u32 GetThreadStatus() const;
  void SetThreadStatus(u32 status);
  int NeedWindowsCOM() const { return 0; }
  // When set (the default), a failed start reports its own error (level 5).
  int GetReportThreadErrors() const { return report_errors_.load(); }
  void SetReportThreadErrors(int report) { report_errors_.store(report != 0 ? 1 : 0); }
  // Milliseconds Unlock waits before it warns; DRX_INFINITE never warns.
  u32 GetThreadExitTimeout() const { return exit_timeout_.load(); }
  void SetThreadExitTimeout(u32 timeout) { exit_timeout_.store(timeout); }

 private:
  struct State;

  // Joins the current thread after setting the stop event. Caller holds control_mutex_.
  int StopAndJoin(const char* callerSource);
  // True when the calling thread is this object's thread.
  bool OnOwnThread() const;

  std::unique_ptr<DRX_Event> stop_event_;  // the event itself is thread-safe
  // Run state shared with the running thread; it outlives the object if the thread
  // still holds it (see State in drx_thread.cpp).
  std::shared_ptr<State> state_;
  std::mutex control_mutex_;   // serialises starting, stopping and joining
  std::thread thread_;         // guarded by control_mutex_
  std::atomic<i32> report_errors_{1};  // atomic: set by the owner, read by Lock
  std::atomic<u32> exit_timeout_{DRX_THREAD_DEFAULT_EXIT_TIMEOUT};  // atomic: read by Unlock
};
