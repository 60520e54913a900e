// DRX_ThreadObj on std::thread: start, stop event, exit time-out warning and joining.
// The run state lives in a block shared with the thread, so the thread never touches the
// object after ThreadFunc has returned.

#include "libbase/drx_thread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <new>
#include <system_error>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"

struct DRX_ThreadObj::State {
  std::mutex mutex;               // guards started, running and worker
  std::condition_variable ended;  // notified when ThreadFunc has returned
  bool started = false;           // guarded by mutex: a thread exists and is not joined yet
  bool running = false;           // guarded by mutex: ThreadFunc has not returned yet
  std::thread::id worker;         // guarded by mutex: id of the started thread
  std::atomic<u32> status{DRX_THREAD_STATUS_IDLE};
};

namespace {

void SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
}

}  // namespace

DRX_ThreadObj::DRX_ThreadObj(int /*needWindowsCOM*/) : stop_event_(new (std::nothrow) DRX_Event(1, 0)) {
  try {
    state_ = std::make_shared<State>();
  } catch (const std::bad_alloc&) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ThreadObj::DRX_ThreadObj: Cannot create thread state");
  }
  if (!stop_event_ || !stop_event_->IsValid() || !state_) SetValid(0);
}

DRX_ThreadObj::~DRX_ThreadObj() {
  if (!state_) return;
  if (OnOwnThread()) {
    // The thread deletes its own object: it cannot be joined from here. It only uses the
    // shared state once ThreadFunc returns, so letting it finish detached is safe.
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ThreadObj::~DRX_ThreadObj: thread object destroyed by its own thread");
    std::lock_guard<std::mutex> control(control_mutex_);
    if (thread_.joinable()) thread_.detach();
    return;
  }
  std::lock_guard<std::mutex> control(control_mutex_);
  StopAndJoin("DRX_ThreadObj::~DRX_ThreadObj");
}

int DRX_ThreadObj::Lock(u32* error) {
  SetError(error, DRX_ERR_NONE);
  if (!IsValid() || !stop_event_ || !state_) {
    SetError(error, DRX_ERR_NO_OBJECT);
    return 0;
  }
  auto running = [this] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->running;
  };
  // Checked before taking control_mutex_ so that a call from the running thread itself
  // fails at once instead of waiting for a concurrent Unlock that waits for this thread.
  if (running()) {
    SetError(error, DRX_ERR_THREAD_RUNNING);
    return 0;
  }
  std::lock_guard<std::mutex> control(control_mutex_);
  if (running()) {
    SetError(error, DRX_ERR_THREAD_RUNNING);
    return 0;
  }
  if (thread_.joinable()) thread_.join();  // an earlier run that has already returned
  stop_event_->Reset();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->started = true;
    state_->running = true;
    state_->worker = std::thread::id();
    state_->status.store(DRX_THREAD_STATUS_RUNNING);
  }
  std::shared_ptr<State> state = state_;
  try {
    thread_ = std::thread([this, state] {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->worker = std::this_thread::get_id();
      }
      try {
        ThreadFunc();
      } catch (const std::exception& e) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_ThreadObj::ThreadFunc: unhandled exception - %s", e.what());
      } catch (...) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_ThreadObj::ThreadFunc: unhandled exception - %s", "unknown");
      }
      // From here on only the shared state is used: the object may already be gone.
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
        state->status.store(DRX_THREAD_STATUS_IDLE);
      }
      state->ended.notify_all();
    });
  } catch (const std::system_error& e) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->started = false;
      state_->running = false;
      state_->status.store(DRX_THREAD_STATUS_IDLE);
    }
    const u32 code = DRX_TranslateOsError(e.code().value());
    SetError(error, code);
    if (GetReportThreadErrors()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_ThreadObj::Lock: Cannot create thread (ERR:%" PRIu32 ")", code);
    }
    return 0;
  }
  return 1;
}

int DRX_ThreadObj::Unlock(const char* callerSource) {
  if (!stop_event_ || !state_) return 0;
  if (OnOwnThread()) {
    stop_event_->Set();
    return 0;
  }
  std::lock_guard<std::mutex> control(control_mutex_);
  return StopAndJoin(callerSource);
}

int DRX_ThreadObj::StopAndJoin(const char* callerSource) {
  if (stop_event_) stop_event_->Set();
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (!state_->started) return 1;
    auto ended = [this] { return !state_->running; };
    const u32 timeout = exit_timeout_.load();
    if (timeout != DRX_INFINITE && !state_->ended.wait_for(lock, std::chrono::milliseconds(timeout), ended)) {
      lock.unlock();
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_ThreadObj::Unlock: thread has not ended within %" PRIu32 " ms, still waiting - %s", timeout,
                   callerSource != nullptr ? callerSource : "");
      lock.lock();
    }
    state_->ended.wait(lock, ended);
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->started = false;
  state_->worker = std::thread::id();
  return 1;
}

bool DRX_ThreadObj::OnOwnThread() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->started && state_->worker == std::this_thread::get_id();
}

u32 DRX_ThreadObj::Wait(u32 timeout) {
  if (!IsValid() || !state_) return 0;
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (!state_->started) return 0;
  if (state_->worker == std::this_thread::get_id()) return DRX_WAIT_TIMEOUT;  // cannot outlive itself
  auto ended = [this] { return !state_->running; };
  if (timeout == DRX_INFINITE) {
    state_->ended.wait(lock, ended);
    return DRX_WAIT_SIGNALED;
  }
  return state_->ended.wait_for(lock, std::chrono::milliseconds(timeout), ended) ? DRX_WAIT_SIGNALED
                                                                                : DRX_WAIT_TIMEOUT;
}

u32 DRX_ThreadObj::GetThreadStatus() const { return state_ ? state_->status.load() : DRX_THREAD_STATUS_IDLE; }

void DRX_ThreadObj::SetThreadStatus(u32 status) {
  if (state_) state_->status.store(status);
}
