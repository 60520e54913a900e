// DRX_ConfigSaver: the thread that writes the user configuration at most once per interval
// while changes keep coming, and the saves at once of the stop.
#include "corvans/tasks/configsaver.h"

#include <chrono>
#include <cinttypes>
#include <shared_mutex>
#include <string>

#include "libbase/drx_heap.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"

namespace {

u64 SteadyMs() {
  return static_cast<u64>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

}  // namespace

DRX_ConfigSaver::DRX_ConfigSaver(DRX_SyncConfigUser* user, u32 intervalMs) : user_(user), interval_ms_(intervalMs) {}

DRX_ConfigSaver::~DRX_ConfigSaver() { Stop(); }

int DRX_ConfigSaver::Start() {
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ConfigSaver::Start: Cannot start the saver thread (ERR:%" PRIu32 ")", error);
    return 0;
  }
  return 1;
}

int DRX_ConfigSaver::Stop() {
  // The stop event is set by Unlock; the wake makes the thread look at it now.
  GetStopEvent()->Set();
  wake_.Set();
  Unlock(__FILE__);
  return user_->HasUnsavedChanges() ? SaveNow() : 1;
}

void DRX_ConfigSaver::Changed() {
  user_->MarkUnsaved();
  wake_.Set();
}

int DRX_ConfigSaver::SaveNow() { return Save(); }

int DRX_ConfigSaver::Save() {
  std::lock_guard<std::mutex> guard(save_mutex_);
  u32 error = 0;
  int saved = 0;
  std::string file;
  {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    saved = user_->SaveConfig(&error);
    file = user_->GetConfigFileName();
  }
  last_attempt_ = SteadyMs();
  if (saved) {
    saves_.fetch_add(1);
    if (failing_) {
      failing_ = 0;
      DRX_Report()(DRX_LEVEL_INFO, "DRX_ConfigSaver: The user configuration is saved again - %s", file.c_str());
    }
    return 1;
  }
  failures_.fetch_add(1);
  // One report per failure spell: the thread retries every interval without repeating it.
  if (!failing_) {
    failing_ = 1;
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_ConfigSaver: Cannot save user configuration (ERR:%" PRIu32
                 ") - %s; the changes are kept and the save is tried again every %" PRIu32 " ms",
                 error, file.c_str(), interval_ms_);
  }
  return 0;
}

u32 DRX_ConfigSaver::ThreadFunc() {
  DRX_Event* stop = GetStopEvent();
  u32 wait = DRX_INFINITE;
  while (stop->Wait(0) != DRX_WAIT_SIGNALED) {
    wake_.Wait(wait);
    if (stop->Wait(0) == DRX_WAIT_SIGNALED) break;
    if (!user_->HasUnsavedChanges()) {
      wait = DRX_INFINITE;
      continue;
    }
    u64 last = 0;
    {
      std::lock_guard<std::mutex> guard(save_mutex_);
      last = last_attempt_;
    }
    const u64 since = SteadyMs() - last;
    if (last != 0 && since < interval_ms_) {
      wait = static_cast<u32>(interval_ms_ - since);  // the changes of this interval go into one save
      continue;
    }
    Save();
    // The record of the whole configuration (about 2 MB in many small blocks) was just freed:
    // its pages go back now instead of staying in this thread's arena between saves.
    DRX_ReleaseFreeHeap();
    // Left unsaved (a failure, or changes made while it wrote): the next try after an interval.
    wait = user_->HasUnsavedChanges() ? interval_ms_ : DRX_INFINITE;
  }
  return 0;
}
