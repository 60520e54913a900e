// DRX_ConfigSaver: writes the user configuration after the task manager's changes (the end
// of a run, a failed start, a disabled command) at most once per interval while they keep
// coming, on a thread of its own, so that 200 task ends a minute cost a save every 2 s and
// not 200 rewrites of the whole file. Edits through the command service save at once and are
// not its business.
#pragma once

#include <atomic>
#include <mutex>

#include "libbase/drx_sync.h"
#include "libbase/drx_thread.h"

class DRX_SyncConfigUser;

// The shortest time between two of the saver's saves (ms): what a crash may lose at most.
inline constexpr u32 DRX_CONFIG_SAVE_INTERVAL_MS = 2000;

// When it saves: a change after a quiet spell (no save for a whole interval) is saved at once;
// changes that follow within the interval wait until it has passed since the previous save
// and go into one save. A failed save is reported once (level 5) until a save succeeds again
// (level 3) and is retried every interval. Any save of the configuration (the command
// service's, the controller's at stop) clears what it wrote (DRX_SyncConfigUser::
// HasUnsavedChanges), so the saver never writes a change twice.
//
// Locking: the saves take the configuration lock shared, inside save_mutex_ (never the other
// way round); save_mutex_ guards the saver's own record of the last attempt and the failure
// spell. Changed() and the counters take no lock.
class DRX_ConfigSaver : public DRX_ThreadObj {
 public:
  // `user` is not owned and must outlive the saver.
  explicit DRX_ConfigSaver(DRX_SyncConfigUser* user, u32 intervalMs = DRX_CONFIG_SAVE_INTERVAL_MS);
  // Stops the thread and saves what is left.
  ~DRX_ConfigSaver() override;
  DRX_ConfigSaver(const DRX_ConfigSaver&) = delete;
  DRX_ConfigSaver& operator=(const DRX_ConfigSaver&) = delete;

  // Starts the thread (not while it runs). 1/0.
  int Start();
  // Stops the thread, then saves at once when a change is still unsaved; 1 unless that save
  // failed. Also when the thread did not run.
  int Stop();
  // The caller changed the configuration (inside or after its exclusive section): marks it
  // unsaved and wakes the thread. Any thread; never waits for a save.
  void Changed();
  // Saves at once on the caller's thread (shared configuration lock taken here), whatever
  // the interval; a failure is reported like the thread's. 1/0.
  int SaveNow();
  // Saves made and failed since construction (successful ones, failed attempts).
  u32 GetSaveCount() const { return saves_.load(); }
  u32 GetFailedSaves() const { return failures_.load(); }

  u32 ThreadFunc() override;

 private:
  // SaveNow's work; `retried` tells the failure report that the thread tries again.
  int Save();

  DRX_SyncConfigUser* user_;
  const u32 interval_ms_;
  DRX_Event wake_{0, 0};  // auto reset: set by Changed and Stop
  std::mutex save_mutex_;
  u64 last_attempt_ = 0;  // guarded by save_mutex_: steady milliseconds of the last save tried (0: none)
  int failing_ = 0;       // guarded by save_mutex_: the last save failed and was reported
  std::atomic<u32> saves_{0};     // atomic: successful saves
  std::atomic<u32> failures_{0};  // atomic: failed saves
};
