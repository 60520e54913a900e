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

namespace {
constexpr const char* kUserSuffix = "_user.tdx";
}  // namespace

std::string DRX_MonitoredRuns::FileNameFor(const std::string& userConfigFile) {
  if (userConfigFile.empty()) return std::string();
  const size_t suffix = std::char_traits<char>::length(kUserSuffix);
  if (userConfigFile.size() > suffix && userConfigFile.compare(userConfigFile.size() - suffix, suffix, kUserSuffix) == 0) {
    return userConfigFile.substr(0, userConfigFile.size() - suffix) + "_monitored_runs.tdx";
  }
  return userConfigFile + ".monitored_runs";
}

int DRX_MonitoredRuns::Mark(u32 commandId, u64 startTime) {
  std::lock_guard<std::mutex> lock(mutex_);
  marks_[commandId] = startTime;
  return SaveLocked();
}

int DRX_MonitoredRuns::Clear(u32 commandId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (marks_.erase(commandId) == 0) return 1;
  return SaveLocked();
}

int DRX_MonitoredRuns::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  marks_.clear();
  return SaveLocked();
}

std::map<u32, u64> DRX_MonitoredRuns::Load() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_name_.empty() || !DRX_IsFileExists(file_name_.c_str())) return marks_;
  std::unique_ptr<DRX_ConfigObj> record;
  u32 fileType = 0, version = 0, error = 0;
  if (!DRX_LoadRecordFile(file_name_.c_str(), &record, &fileType, &version, &error) ||
      fileType != DRX_MONITORED_RUNS_FILE_TYPE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_MonitoredRuns: Cannot read the marks of monitored runs - %s", file_name_.c_str());
    return marks_;
  }
  for (u32 i = 0; i < record->GetFieldCount(); ++i) {
    DRX_Field* field = nullptr;
    if (!record->GetFieldByIndex(i, &field) || field == nullptr || !field->IsRecord()) continue;
    auto* entry = static_cast<DRX_ConfigObj*>(field);
    u32 id = DRX_INVALID_ID;
    u64 start = 0;
    if (!entry->GetField("CommandId", &id) || id == DRX_INVALID_ID) continue;
    entry->GetField("StartTime", &start);
    marks_.emplace(id, start);
  }
  return marks_;
}

int DRX_MonitoredRuns::SaveLocked() {
  if (file_name_.empty()) return 1;
  DRX_ConfigObj record("MonitoredRuns");
  for (const auto& [id, start] : marks_) {
    DRX_ConfigObj* entry = record.AddConfigObj("Run");
    entry->AddField("CommandId", id);
    entry->AddField("StartTime", start);
  }
  u32 error = 0;
  const int saved = DRX_SaveOrRemoveRecordFile(marks_.empty() ? nullptr : &record, file_name_.c_str(),
                                               DRX_MONITORED_RUNS_FILE_TYPE, DRX_RECORD_VERSION, &error);
  if (saved) {
    save_failed_ = false;
    return 1;
  }
  if (!save_failed_) {
    save_failed_ = true;
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_MonitoredRuns: Cannot write the marks of monitored runs (%s) - %s",
                 DRX_GetErrorText(error).c_str(), file_name_.c_str());
  }
  return 0;
}
