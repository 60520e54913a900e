// Saved reports and their index: the record keys of a report summary, the status texts,
// the report file of one run and the index that numbers, lists and trims the reports.

#include "libcore/reports/syncreport.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <type_traits>
#include <variant>

#include "libcore/run/usersettings.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_processlog.h"

// ---- the record keys of the info fields, in the order a record holds them ----

struct DRX_SyncReportKeys {
  using Data = DRX_SyncReportInfo::Data;
  struct Name {};  // the command name, a bounded text
  using Member = std::variant<u32 Data::*, u64 Data::*, double Data::*, Name>;
  struct Key {
    const char* name;
    Member member;
  };
  static constexpr Key kKeys[] = {
      {"ReportId", &Data::report_id},       {"CommandName", Name{}},
      {"TaskStatus", &Data::task_status},   {"StatusCode", &Data::status_code},
      {"ErrorCount", &Data::error_count},   {"StartTime", &Data::start_time},
      {"StopTime", &Data::stop_time},       {"ProcessTime", &Data::process_time},
      {"TotalFiles", &Data::total_files},   {"TotalSpace", &Data::total_space},
      {"FreeSpace", &Data::free_space},     {"SyncFiles", &Data::sync_files},
      {"SyncSpace", &Data::sync_space},     {"FilesPerSec", &Data::files_per_sec},
      {"MBPerSec", &Data::mb_per_sec},
  };

  static int Write(DRX_SyncReportInfo* info, DRX_ConfigObj* record) {
    for (const Key& key : kKeys) {
      const int ok = std::visit(
          [&](auto member) -> int {
            if constexpr (std::is_same_v<decltype(member), Name>) {
              return record->AddField(key.name, info->d_.command_name);
            } else {
              return record->AddField(key.name, info->d_.*member);
            }
          },
          key.member);
      if (!ok) return 0;
    }
    return 1;
  }

  static void Read(DRX_SyncReportInfo* info, DRX_ConfigObj* record) {
    for (const Key& key : kKeys) {
      std::visit(
          [&](auto member) {
            if constexpr (std::is_same_v<decltype(member), Name>) {
              std::string name;
              if (record->GetField(key.name, &name)) info->SetCommandName(name.c_str());
            } else {
              record->GetField(key.name, &(info->d_.*member));
            }
          },
          key.member);
    }
  }
};

namespace {

// The texts and the report status of each task status.
struct StatusRow {
  u32 task_status;
  const char* text;
  const char* text_ex;
  u32 rep_status;
};

constexpr StatusRow kStatuses[] = {
    {0, "Failed", "Sync Operation Failed", 5},
    {24, "Failed", "Sync Operation Failed", 5},
    {1, "Completed", "Sync Operation Completed", 1},
    {10, "Idle", "Sync Operation Is Pending", 7},
    {11, "Active", "Sync Operation In Progress", 4},
    {12, "Paused", "Sync Operation Paused", 4},
    {17, "Canceled", "Sync Operation Canceled", 4},
    {22, "Completed With Errors", "Sync Operation Completed With Errors", 4},
};
constexpr StatusRow kUnknownStatus = {0, "INV", "Unknown Status", 5};

const StatusRow& FindStatus(u32 taskStatus) {
  for (const StatusRow& row : kStatuses) {
    if (row.task_status == taskStatus) return row;
  }
  return kUnknownStatus;
}

constexpr const char* kReportRecord = "Report";
constexpr const char* kProcessLogRecord = "ProcessLog";

void SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// DRX_SyncReportInfo

int DRX_SyncReportInfo::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  if (!record->AddField("FileType", static_cast<int>(DRX_SYNC_REPORT_FILE_TYPE)) ||
      !record->AddField("FileVersion", "1.0") || !record->AddField("KrlVersion", KRL_PRODUCT_VERSION)) {
    return 0;
  }
  return DRX_SyncReportKeys::Write(this, record);
}

int DRX_SyncReportInfo::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_SyncReportKeys::Read(this, record);
  return 1;
}

int DRX_SyncReportInfo::SetContent(DRX_SyncReportInfo* other) {
  if (other == nullptr) return 0;
  DRX_ConfigObj record(kReportRecord);
  if (!other->DRX_SyncReportInfo::Serialize(&record)) return 0;
  return DRX_SyncReportInfo::Deserialize(&record);
}

DRX_SyncReportInfo* DRX_SyncReportInfo::Clone() {
  std::unique_ptr<DRX_SyncReportInfo> copy(new (std::nothrow) DRX_SyncReportInfo());
  if (!copy) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportInfo::Clone: Cannot create sync report info object");
    return nullptr;
  }
  if (!copy->SetContent(this)) return nullptr;
  return copy.release();
}

void DRX_SyncReportInfo::SetCommandName(const char* name) {
  DRX_StrnCpy(d_.command_name, name != nullptr ? name : "", sizeof d_.command_name);
}

const char* DRX_SyncReportInfo::GetStatusString() const { return FindStatus(d_.task_status).text; }

const char* DRX_SyncReportInfo::GetStatusStringEx() const { return FindStatus(d_.task_status).text_ex; }

u32 DRX_SyncReportInfo::GetRepStatus() const { return FindStatus(d_.task_status).rep_status; }

std::string DRX_SyncReportInfo::GetShowLine() const {
  return DRX_Format("%s - %s - %s (Total: %" PRIu32 " Files, %s, Sync: %" PRIu32 " Files, %s, Errors: %" PRIu32 ")\n",
                    DRX_FormatAbsTime(d_.start_time).c_str(), DRX_FormatPrintable(d_.command_name).c_str(),
                    GetStatusString(), d_.total_files, DRX_FormatSize(d_.total_space).c_str(), d_.sync_files,
                    DRX_FormatSize(d_.sync_space).c_str(), d_.error_count);
}

int DRX_SyncReportInfo::Show() const {
  std::fputs(GetShowLine().c_str(), stdout);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_SyncReport

DRX_SyncReport::DRX_SyncReport(KRL_Config* config, DRX_SyncUserSettings* userConfig)
    : config_(config), user_config_(userConfig), process_log_(new (std::nothrow) DRX_ProcessLog(config, userConfig)) {
  if (!process_log_) SetValid(0);
}

DRX_SyncReport::~DRX_SyncReport() {
  if (process_log_) process_log_->ClearAll();
}

int DRX_SyncReport::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr || !process_log_) return 0;
  if (!DRX_SyncReportInfo::Serialize(record)) return 0;
  DRX_ConfigObj* child = record->AddConfigObj(kProcessLogRecord);
  return child != nullptr && process_log_->Serialize(child);
}

int DRX_SyncReport::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr || !process_log_) return 0;
  process_log_->ClearAll();
  if (!DRX_SyncReportInfo::Deserialize(record)) return 0;
  DRX_ConfigObj* child = nullptr;
  if (!record->GetField(kProcessLogRecord, &child)) return 1;  // a report without errors listed
  return process_log_->Deserialize(child);
}

int DRX_SyncReport::Save(const char* path, u32* error) {
  DRX_ConfigObj record(kReportRecord);
  if (!Serialize(&record)) {
    SetError(error, DRX_ERR_SIGNATURE);
    return 0;
  }
  return record.Save(path, DRX_SYNC_REPORT_FILE_TYPE, DRX_RECORD_VERSION, error);
}

int DRX_SyncReport::Load(const char* path, u32* error) {
  if (process_log_) process_log_->ClearAll();
  DRX_ConfigObj record(kReportRecord);
  if (!record.Load(path, error)) return 0;
  if (!Deserialize(&record)) {
    SetError(error, DRX_ERR_SIGNATURE);
    return 0;
  }
  return 1;
}

int DRX_SyncReport::SetContent(DRX_SyncReport* other) {
  if (other == nullptr) return 0;
  DRX_ConfigObj record(kReportRecord);
  if (!other->Serialize(&record)) return 0;
  return Deserialize(&record);
}

DRX_SyncReport* DRX_SyncReport::Clone() {
  std::unique_ptr<DRX_SyncReport> copy(new (std::nothrow) DRX_SyncReport(config_, user_config_));
  if (!copy || !copy->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReport::Clone: Cannot create sync report info object");
    return nullptr;
  }
  if (!copy->SetContent(this)) return nullptr;
  return copy.release();
}

// ---------------------------------------------------------------------------------------
// DRX_SyncReportIndex

DRX_SyncReportIndex::DRX_SyncReportIndex(KRL_Config* config, DRX_SyncUserSettings* userConfig)
    : config_(config), user_config_(userConfig) {}

DRX_SyncReportIndex::~DRX_SyncReportIndex() = default;

std::string DRX_SyncReportIndex::ReportsDirectory() const {
  return user_config_ != nullptr ? user_config_->GetReportsDirectory() : "";
}

std::string DRX_SyncReportIndex::GetReportPath(u32 id) const {
  const std::string dir = ReportsDirectory();
  if (dir.empty()) return "";
  return DRX_JoinPath(dir, DRX_Format("corvantile_log_%" PRIu32 ".tdx", id));
}

std::string DRX_SyncReportIndex::GetIndexPath() const {
  const std::string dir = ReportsDirectory();
  return dir.empty() ? "" : DRX_JoinPath(dir, DRX_SYNC_REPORT_INDEX_FILE);
}

std::string DRX_SyncReportIndex::GetJournalPath() const {
  const std::string dir = ReportsDirectory();
  return dir.empty() ? "" : DRX_JoinPath(dir, DRX_SYNC_REPORT_JOURNAL_FILE);
}

namespace {

// The journal's record of one save: one child per change, in order, "Change" 1 with the
// entry's fields for an added report, 2 with "ReportId" for a deleted one.
constexpr u32 kChangeAdded = 1;
constexpr u32 kChangeDeleted = 2;
constexpr u32 kMinJournalChanges = 64;

}  // namespace

int DRX_SyncReportIndex::Load() {
  const std::string path = GetIndexPath();
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  rewrite_ = true;
  if (path.empty()) return 1;
  const bool written = DRX_IsFileExists(path.c_str());
  u32 writtenNextId = 0;
  if (written) {
    DRX_ConfigObj record("ReportIndex");
    u32 error = 0;
    if (!record.Load(path.c_str(), &error)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::Load: Cannot load report index (ERR:%" PRIu32 ") - %s",
                   error, path.c_str());
      return 0;
    }
    if (!DeserializeLocked(&record)) return 0;
    // An index written before this field: its largest id is what it had seen.
    if (!record.GetField("NextReportId", &writtenNextId)) writtenNextId = next_report_id_;
  }
  ReplayJournalLocked(GetJournalPath(), writtenNextId);
  if (!written) rewrite_ = true;  // the first save makes the index file
  return 1;
}

void DRX_SyncReportIndex::ReplayJournalLocked(const std::string& path, u32 writtenNextId) {
  std::vector<std::unique_ptr<DRX_ConfigObj>> saves;
  u64 size = 0;
  int complete = 0;
  u32 error = 0;
  if (!DRX_ReadRecordJournal(path.c_str(), DRX_SYNC_REPORT_JOURNAL_FILE_TYPE, &saves, &size, &complete, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::Load: Cannot read the index's journal (ERR:%" PRIu32 ") - %s",
                 error, path.c_str());
    return;  // rewrite_ stays: the next save writes the index whole
  }
  // Replaying is idempotent: an index written whole before its journal was removed (a crash
  // between the two) already holds the changes. Ids grow with every report, so an added
  // report below the next id the index file was written with is in it, or was deleted by a
  // change it holds; a deleted one is never added again.
  u32 changes = 0;
  for (const auto& save : saves) {
    for (DRX_Field* field = save->GetHead(); field != nullptr; field = field->GetNext(), ++changes) {
      if (!field->IsRecord()) continue;
      auto* child = static_cast<DRX_ConfigObj*>(field);
      u32 kind = 0;
      child->GetField("Change", &kind);
      if (kind == kChangeDeleted) {
        u32 id = 0;
        if (!child->GetField("ReportId", &id)) continue;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
          if ((*it)->GetReportId() != id) continue;
          entries_.erase(it);
          break;
        }
        continue;
      }
      auto info = std::make_unique<DRX_SyncReportInfo>();
      if (kind != kChangeAdded || !info->Deserialize(child)) continue;
      const u32 id = info->GetReportId();
      if (id < writtenNextId) continue;
      if (id >= next_report_id_) next_report_id_ = id + 1;
      bool known = false;
      for (const auto& entry : entries_) known = known || entry->GetReportId() == id;
      if (!known) entries_.push_back(std::move(info));
    }
  }
  if (!complete) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncReportIndex::Load: the index's journal ends in an incomplete change (left out) - %s",
                 path.c_str());
    return;
  }
  journal_size_ = size;
  journal_changes_ = changes;
  rewrite_ = false;
}

int DRX_SyncReportIndex::AppendChangesLocked(const std::string& indexPath) {
  if (rewrite_ || indexPath.empty()) return 0;
  const u32 bound = entries_.size() > kMinJournalChanges ? static_cast<u32>(entries_.size()) : kMinJournalChanges;
  if (journal_changes_ + changes_.size() > bound) return 0;
  DRX_ConfigObj record("ReportIndexChanges");
  u32 index = 0;
  for (const Change& change : changes_) {
    DRX_SyncReportInfo* entry = nullptr;
    for (const auto& e : entries_) {
      if (change.added && e->GetReportId() == change.id) entry = e.get();
    }
    if (change.added && entry == nullptr) continue;  // deleted again before this save
    DRX_ConfigObj* child = record.AddConfigObj(DRX_Format("%" PRIu32, index++).c_str());
    if (child == nullptr) return 0;
    if (entry == nullptr) {
      if (!child->AddField("Change", kChangeDeleted) || !child->AddField("ReportId", change.id)) return 0;
    } else if (!child->AddField("Change", kChangeAdded) || !entry->Serialize(child)) {
      return 0;
    }
  }
  const std::string path = GetJournalPath();
  u32 error = DRX_ERR_INVALID_ARGUMENT;
  u64 size = 0;
  if (!DRX_CheckOwnFile(path.c_str(), &error) ||
      !DRX_AppendRecordJournal(record, path.c_str(), DRX_SYNC_REPORT_JOURNAL_FILE_TYPE, DRX_RECORD_VERSION,
                               journal_size_, &size, &error)) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncReportIndex::Save: Cannot append to the index's journal, the index is written whole (ERR:%" PRIu32
                 ": %s) - %s",
                 error, DRX_GetErrorText(error).c_str(), path.c_str());
    return 0;
  }
  journal_size_ = size;
  journal_changes_ += static_cast<u32>(changes_.size());
  return 1;
}

int DRX_SyncReportIndex::Save() {
  const std::string path = GetIndexPath();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!rewrite_ && changes_.empty()) return 1;
  if (AppendChangesLocked(path)) {
    changes_.clear();
    return 1;
  }
  DRX_ConfigObj record("ReportIndex");
  if (!SerializeLocked(&record) || !record.AddField("NextReportId", next_report_id_)) return 0;
  u32 error = DRX_ERR_INVALID_ARGUMENT;
  if (path.empty() || !DRX_CheckOwnFile(path.c_str(), &error) ||
      !record.Save(path.c_str(), DRX_SYNC_REPORT_INDEX_FILE_TYPE, DRX_RECORD_VERSION, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::Save: Cannot save report index (ERR:%" PRIu32 ": %s) - %s",
                 error, DRX_GetErrorText(error).c_str(), path.c_str());
    return 0;
  }
  // The index holds every change now; a journal that cannot be removed is replayed onto it
  // without effect, and appended to never again (its size is no longer the one known).
  changes_.clear();
  journal_changes_ = 0;
  journal_size_ = 0;
  const std::string journal = GetJournalPath();
  rewrite_ = DRX_IsFileExists(journal.c_str()) && !DRX_DeleteFile(journal.c_str());
  return 1;
}

int DRX_SyncReportIndex::AddReport(DRX_SyncReport* report, u32* id) {
  if (report == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const u32 newId = next_report_id_;
  report->SetReportId(newId);
  const std::string path = GetReportPath(newId);
  // The reports directory is a setting: a link or another user's file at the report's name
  // is refused (the record file would be renamed over it), never replaced.
  u32 error = DRX_ERR_INVALID_ARGUMENT;
  if (path.empty() || !DRX_CheckOwnFile(path.c_str(), &error) || !report->Save(path.c_str(), &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::AddReport: Cannot save report file (ERR:%" PRIu32 ": %s) - %s",
                 error, DRX_GetErrorText(error).c_str(), path.c_str());
    return 0;
  }
  std::unique_ptr<DRX_SyncReportInfo> info(report->DRX_SyncReportInfo::Clone());
  if (!info) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::AddReport: Cannot copy report info");
    DRX_DeleteFile(path.c_str());
    return 0;
  }
  entries_.push_back(std::move(info));
  changes_.push_back({true, newId});
  const u32 maxReports = user_config_ != nullptr ? user_config_->GetMaxReportFiles() : 0;
  while (entries_.size() > maxReports) DeleteReportLocked(entries_.front()->GetReportId());
  if (id != nullptr) *id = newId;
  next_report_id_ = newId + 1;
  return 1;
}

int DRX_SyncReportIndex::LoadReport(u32 id, DRX_SyncReport* report) {
  if (report == nullptr) return 0;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = false;
    for (const auto& entry : entries_) found = found || entry->GetReportId() == id;
    if (!found) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::LoadReport: invalid report id - %" PRIu32, id);
      return 0;
    }
    path = GetReportPath(id);
  }
  // The file is read outside the lock: report files are written once and never changed.
  u32 error = 0;
  if (!report->Load(path.c_str(), &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::LoadReport: Cannot load report file (ERR:%" PRIu32 ") - %s",
                 error, path.c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncReportIndex::DeleteReport(u32 id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return DeleteReportLocked(id);
}

int DRX_SyncReportIndex::DeleteReportLocked(u32 id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->GetReportId() != id) continue;
    entries_.erase(it);
    changes_.push_back({false, id});
    const std::string path = GetReportPath(id);
    if (!path.empty()) {
      DRX_DeleteFile(path.c_str());
      DRX_DeleteFile((path + ".bak").c_str());  // left by a report file written twice
    }
    return 1;
  }
  return 0;
}

int DRX_SyncReportIndex::GetReportInfo(u32 id, DRX_SyncReportInfo* info) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry->GetReportId() != id) continue;
    if (info != nullptr) *info = *entry;
    return 1;
  }
  return 0;
}

std::vector<DRX_SyncReportInfo> DRX_SyncReportIndex::GetEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DRX_SyncReportInfo> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(*entry);
  return out;
}

u32 DRX_SyncReportIndex::GetCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<u32>(entries_.size());
}

u32 DRX_SyncReportIndex::GetNextReportId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_report_id_;
}

u64 DRX_SyncReportIndex::GetSyncSpace() const {
  std::lock_guard<std::mutex> lock(mutex_);
  u64 total = 0;
  for (const auto& entry : entries_) total += entry->GetSyncSpace();
  return total;
}

u64 DRX_SyncReportIndex::GetSyncFiles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  u64 total = 0;
  for (const auto& entry : entries_) total += entry->GetSyncFiles();
  return total;
}

u32 DRX_SyncReportIndex::GetSyncErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  u32 total = 0;
  for (const auto& entry : entries_) total += entry->GetErrorCount();
  return total;
}

int DRX_SyncReportIndex::Serialize(DRX_ConfigObj* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SerializeLocked(record);
}

int DRX_SyncReportIndex::SerializeLocked(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  for (const auto& entry : entries_) {
    DRX_ConfigObj* child = record->AddConfigObj(DRX_Format("%" PRIu32, entry->GetReportId()).c_str());
    if (child == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::Serialize: Cannot create report info config object");
      return 0;
    }
    if (!entry->Serialize(child)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::Serialize: Cannot serialize report info object");
      return 0;
    }
  }
  return 1;
}

int DRX_SyncReportIndex::Deserialize(DRX_ConfigObj* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return DeserializeLocked(record);
}

int DRX_SyncReportIndex::DeserializeLocked(DRX_ConfigObj* record) {
  ClearLocked();
  rewrite_ = true;
  if (record == nullptr) return 0;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    if (!field->IsRecord()) continue;  // only report entries are records
    std::unique_ptr<DRX_SyncReportInfo> info(new (std::nothrow) DRX_SyncReportInfo());
    if (!info) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReportIndex::Deserilaize: cannot create report info object");
      return 0;
    }
    if (!info->Deserialize(static_cast<DRX_ConfigObj*>(field))) {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_SyncReportIndex::Deserialize: Cannot deserialize report info to the report index");
      return 0;
    }
    if (info->GetReportId() >= next_report_id_) next_report_id_ = info->GetReportId() + 1;
    entries_.push_back(std::move(info));
  }
  return 1;
}

int DRX_SyncReportIndex::ClearAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
  rewrite_ = true;
  return 1;
}

void DRX_SyncReportIndex::ClearLocked() {
  entries_.clear();
  changes_.clear();
  next_report_id_ = 0;
}

std::string DRX_SyncReportIndex::GetShowText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t count = entries_.size();
  const char* product = config_ != nullptr ? config_->GetProductName() : KRL_GetProductSName(KRL_PRODUCT_SERVER);
  std::string text = DRX_Format("%zu %s Log%s:\n\n", count, product, count == 1 ? "" : "s");
  for (const auto& entry : entries_) text += entry->GetShowLine();
  return text;
}

int DRX_SyncReportIndex::Show() const {
  std::fputs(GetShowText().c_str(), stdout);
  return 1;
}
