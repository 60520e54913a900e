// DRX_MonitoredRuns: the marks of the runs that a change monitor started and that have not
// ended, kept in a record file beside the user configuration. A run's mark is written before
// its monitor's count is cleared and removed when its end is recorded, so a server killed
// during such a run learns at its next start which commands lost the changes that started
// them. Not for anything else the task manager keeps: history and timers live in the user
// configuration.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "libbase/drx_types.h"

// Record file type of the marks file.
inline constexpr u32 DRX_MONITORED_RUNS_FILE_TYPE = 1020;

// Locking: the marks and the file are guarded by mutex_; no other lock is taken inside it.
class DRX_MonitoredRuns {
 public:
  // `fileName` empty: nothing is kept (a configuration without a file).
  explicit DRX_MonitoredRuns(std::string fileName) : file_name_(std::move(fileName)) {}
  DRX_MonitoredRuns(const DRX_MonitoredRuns&) = delete;
  DRX_MonitoredRuns& operator=(const DRX_MonitoredRuns&) = delete;

  // "<dir>/<name>_user.tdx" gives "<dir>/<name>_monitored_runs.tdx"; any other name gets
  // ".monitored_runs" appended; empty stays empty.
  static std::string FileNameFor(const std::string& userConfigFile);

  // Marks the run of `commandId` that began at `startTime` (absolute time) and writes the
  // file; 0 (reported once until a write succeeds) when it cannot be written.
  int Mark(u32 commandId, u64 startTime);
  // Removes the mark of `commandId` (nothing when it has none) and writes the file.
  int Clear(u32 commandId);
  // Reads the file: command id -> start time of every mark a killed server left. The marks
  // stay until Clear or Forget.
  std::map<u32, u64> Load();
  // Drops every mark, in memory and on disk.
  int Forget();

 private:
  int SaveLocked();

  const std::string file_name_;
  std::mutex mutex_;
  std::map<u32, u64> marks_;  // guarded by mutex_
  bool save_failed_ = false;  // guarded by mutex_
};
