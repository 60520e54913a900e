// DRX_MonitoredRuns: the marks file of monitored runs in progress.

#include "corvans/tasks/monitoredruns.h"

#include <cinttypes>
#include <memory>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_paths.h"

std::string DRX_MonitoredRuns::FileNameFor(const std::string& userConfigFile) {
  return KRL_FileBesideUserConfig(userConfigFile, "monitored_runs");
}

// Marking an id again replaces its start time and resets the recorded flag. The mark stays in
// memory even when the write fails, so the next successful save carries it.
int DRX_MonitoredRuns::Mark(const std::string& userConfigFile, u32 commandId, u64 startTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  marks_[commandId] = DRX_MonitoredRun{startTime, false};
  return SaveLocked(userConfigFile, true);
}

// An id without a mark is a success and leaves the file untouched.
int DRX_MonitoredRuns::KeepRecorded(const std::string& userConfigFile, u32 commandId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto mark = marks_.find(commandId);
  if (mark == marks_.end()) return 1;
  mark->second.recorded = true;
  return SaveLocked(userConfigFile, true);
}

int DRX_MonitoredRuns::Clear(const std::string& userConfigFile, u32 commandId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (marks_.erase(commandId) == 0) return 1;
  return SaveLocked(userConfigFile, false);
}

// Saves even when no marks are held, so a file left by an earlier run is removed too.
int DRX_MonitoredRuns::Forget(const std::string& userConfigFile) {
  std::lock_guard<std::mutex> lock(mutex_);
  marks_.clear();
  return SaveLocked(userConfigFile, false);
}

// Merges the file into the marks in memory and returns a copy of the result. A missing file, an
// unreadable one or one of another type leaves the marks as they were.
std::map<u32, DRX_MonitoredRun> DRX_MonitoredRuns::Load(const std::string& userConfigFile) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string fileName = FileNameFor(userConfigFile);
  if (fileName.empty() || !DRX_IsFileExists(fileName.c_str())) return marks_;
  std::unique_ptr<DRX_ConfigObj> record;
  u32 fileType = 0, version = 0, error = 0;
  if (!DRX_LoadRecordFile(fileName.c_str(), &record, &fileType, &version, &error) ||
      fileType != DRX_MONITORED_RUNS_FILE_TYPE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_MonitoredRuns: Cannot read the marks of monitored runs - %s", fileName.c_str());
    return marks_;
  }
  // Remembered so that a later save under another name removes this file.
  written_ = fileName;
  for (u32 i = 0; i < record->GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    if (!record->GetFieldByIndex(i, &field) || field == nullptr || !field->IsRecord()) continue;
    auto* entry = static_cast<DRX_ConfigObj*>(field);
    u32 id = DRX_INVALID_ID;
    DRX_MonitoredRun run;
    u32 recorded = 0;
    if (!entry->GetField("CommandId", &id) || id == DRX_INVALID_ID) continue;
    entry->GetField("StartTime", &run.start);
    entry->GetField("Recorded", &recorded);
    run.recorded = recorded != 0;
    // emplace keeps a mark already in memory, so a run marked before the load is not overwritten
    // by the file's older entry for the same id.
    marks_.emplace(id, run);
  }
  return marks_;
}

// The caller holds mutex_. The whole map is written each time; `always` makes a failure reported
// even when the save before it failed too.
int DRX_MonitoredRuns::SaveLocked(const std::string& userConfigFile, bool always) {
  const std::string fileName = FileNameFor(userConfigFile);
  u32 error = 0;
  int saved = 0;
  if (fileName.empty()) {
    // Nowhere to keep them: a configuration without a file keeps no marks.
    saved = marks_.empty() ? 1 : 0;
  } else {
    DRX_ConfigObj record("MonitoredRuns");
    for (const auto& [id, run] : marks_) {
      DRX_ConfigObj* entry = record.AddConfigObj("Run");
      entry->AddField("CommandId", id);
      entry->AddField("StartTime", run.start);
      if (run.recorded) entry->AddField("Recorded", 1u);
    }
    // With no marks left a null record is passed, which asks for the file's removal instead of
    // writing an empty one.
    saved = DRX_SaveOrRemoveRecordFile(marks_.empty() ? nullptr : &record, fileName.c_str(),
                                       DRX_MONITORED_RUNS_FILE_TYPE, DRX_RECORD_VERSION, &error);
  }
  // The previous file goes only after the save under the new name succeeded, so a failed move
  // keeps the old marks on disk.
  if (saved) {
    // The marks moved with the configuration: none stay beside the one before.
    if (!written_.empty() && written_ != fileName) {
      u32 removeError = 0;
      if (!DRX_SaveOrRemoveRecordFile(nullptr, written_.c_str(), DRX_MONITORED_RUNS_FILE_TYPE, DRX_RECORD_VERSION,
                                      &removeError)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_MonitoredRuns: Cannot remove the marks of monitored runs (%s) - %s",
                     DRX_GetErrorText(removeError).c_str(), written_.c_str());
      }
    }
    written_ = fileName;
    save_failed_ = false;
    return 1;
  }
  // Two failed Clear calls in a row give one report, as the first sets save_failed_; a failed Mark
  // or KeepRecorded is reported each time.
  if (always || !save_failed_) {
    if (fileName.empty()) {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_MonitoredRuns: Cannot write the marks of monitored runs: the user configuration has no file");
    } else {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_MonitoredRuns: Cannot write the marks of monitored runs (%s) - %s",
                   DRX_GetErrorText(error).c_str(), fileName.c_str());
    }
  }
  save_failed_ = true;
  return 0;
}
