// DRX_MonitoredRuns: the marks of the runs that a change monitor started and that have not
// ended, kept in a record file beside the user configuration. A run's mark is written before
// its monitor's count is cleared and removed when its end is recorded, so a server killed
// during such a run learns at its next start which commands lost the changes that started
// them. A run that the server's own stop ends keeps its mark, noted as recorded (its end is in
// the history), so that the next start runs it again too. Not for anything else the task
// manager keeps: history and timers live in the user configuration.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "libbase/drx_types.h"

// Record file type of the marks file.
inline constexpr u32 DRX_MONITORED_RUNS_FILE_TYPE = 1020;

// One marked run: when it began, and whether its end is in its command's history already (a
// run the server's own stop ended) or not (a run of a server that was killed).
struct DRX_MonitoredRun {
  u64 start = 0;
  bool recorded = false;
  bool operator==(const DRX_MonitoredRun&) const = default;
};

// Where the marks go: beside the user configuration in force when they are written. Every
// call names that configuration's file (read by the caller under the configuration's lock);
// marks written beside another file before (a configuration named or changed since) move to
// the new place with the next write. A mark that cannot be written is reported at level 5,
// every time.
//
// Locking: the marks and the file are guarded by mutex_; no other lock is taken inside it.
class DRX_MonitoredRuns {
 public:
  DRX_MonitoredRuns() = default;
  DRX_MonitoredRuns(const DRX_MonitoredRuns&) = delete;
  DRX_MonitoredRuns& operator=(const DRX_MonitoredRuns&) = delete;

  // "<dir>/<name>_user.tdx" gives "<dir>/<name>_monitored_runs.tdx"; any other name gets
  // ".monitored_runs" appended; empty stays empty.
  static std::string FileNameFor(const std::string& userConfigFile);

  // Marks the run of `commandId` that began at `startTime` (absolute time) and writes the
  // marks beside `userConfigFile`; 0 (reported) when they cannot be written there, also for
  // a configuration without a file.
  int Mark(const std::string& userConfigFile, u32 commandId, u64 startTime);
  // Removes the mark of `commandId` (nothing when it has none) and writes the marks.
  int Clear(const std::string& userConfigFile, u32 commandId);
  // Keeps the mark of `commandId` for the next start, noted as recorded: the server's stop
  // ended the run and its end is in the history (nothing when it has none). Writes the marks.
  int KeepRecorded(const std::string& userConfigFile, u32 commandId);
  // Reads the marks an earlier life of the server left beside `userConfigFile`, with those
  // of this object: command id -> the run. The marks stay until Clear or Forget.
  std::map<u32, DRX_MonitoredRun> Load(const std::string& userConfigFile);
  // Drops every mark, in memory and on disk.
  int Forget(const std::string& userConfigFile);

 private:
  // Writes marks_ to the marks file of `userConfigFile` (removed when no run is marked) and
  // removes the file written before when that was another. A failure is reported when
  // `always` is set or it is the first of a spell.
  int SaveLocked(const std::string& userConfigFile, bool always);

  std::mutex mutex_;
  std::map<u32, DRX_MonitoredRun> marks_;  // guarded by mutex_
  std::string written_;       // guarded by mutex_: the marks file written last ("" none)
  bool save_failed_ = false;  // guarded by mutex_
};
