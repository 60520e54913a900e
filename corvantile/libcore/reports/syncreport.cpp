// Saved reports and their index: the record keys of a report summary, the status texts,
// the report file of one run and the index that numbers, lists and trims the reports.

#include "libcore/reports/syncreport.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "libcore/run/usersettings.h"
#include "libbase/drx_dir.h"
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
  if (child == nullptr || !process_log_->Serialize(child)) return 0;
  if (!history_task_) return 1;
  DRX_ConfigObj* task = record->AddConfigObj(DRX_SYNC_REPORT_HISTORY_TASK);
  return task != nullptr && task->CopyFrom(history_task_.get());
}

int DRX_SyncReport::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr || !process_log_) return 0;
  process_log_->ClearAll();
  history_task_.reset();
  if (!DRX_SyncReportInfo::Deserialize(record)) return 0;
  DRX_ConfigObj* task = nullptr;
  if (record->GetField(DRX_SYNC_REPORT_HISTORY_TASK, &task) && !SetHistoryTask(task)) return 0;
  DRX_ConfigObj* child = nullptr;
  if (!record->GetField(kProcessLogRecord, &child)) return 1;  // a report without errors listed
  return process_log_->Deserialize(child);
}

int DRX_SyncReport::SetHistoryTask(const DRX_ConfigObj* record) {
  if (record == nullptr) {
    history_task_.reset();
    return 1;
  }
  std::unique_ptr<DRX_ConfigObj> copy(new (std::nothrow) DRX_ConfigObj(*record));
  if (!copy || !copy->IsValid()) return 0;
  copy->SetName(DRX_SYNC_REPORT_HISTORY_TASK);
  history_task_ = std::move(copy);
  return 1;
}

int DRX_SyncReport::BuildRecord(DRX_ConfigObj* record, u32* error) {
  if (Serialize(record)) return 1;
  SetError(error, DRX_ERR_SIGNATURE);
  return 0;
}

int DRX_SyncReport::Save(const char* path, u32* error) {
  DRX_ConfigObj record(kReportRecord);
  return BuildRecord(&record, error) && record.Save(path, DRX_SYNC_REPORT_FILE_TYPE, DRX_RECORD_VERSION, error);
}

int DRX_SyncReport::SaveNew(const char* path, u32* error) {
  DRX_ConfigObj record(kReportRecord);
  return BuildRecord(&record, error) &&
         DRX_SaveNewRecordFile(record, path, DRX_SYNC_REPORT_FILE_TYPE, DRX_RECORD_VERSION, error);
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

namespace {

// Report files: "corvantile_log_<id>.tdx", the id in decimal without leading zeros.
constexpr std::string_view kReportFilePrefix = "corvantile_log_";
constexpr std::string_view kReportFileSuffix = ".tdx";
constexpr std::string_view kBackupSuffix = ".bak";

// The id of a report file's name, or of the backup a record save keeps beside it ("<name>.bak";
// *backup 1). 0 for any other name.
int ParseReportFileName(std::string_view name, u32* id, int* backup) {
  const auto endsWith = [](std::string_view text, std::string_view end) {
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
  };
  *backup = endsWith(name, kBackupSuffix);
  if (*backup) name.remove_suffix(kBackupSuffix.size());
  if (name.size() <= kReportFilePrefix.size() + kReportFileSuffix.size() ||
      name.substr(0, kReportFilePrefix.size()) != kReportFilePrefix || !endsWith(name, kReportFileSuffix)) {
    return 0;
  }
  const std::string_view digits =
      name.substr(kReportFilePrefix.size(), name.size() - kReportFilePrefix.size() - kReportFileSuffix.size());
  // One spelling per id: no leading zeros.
  return (digits.size() == 1 || digits[0] != '0') && DRX_ParseU32(digits, id);
}

// Reads a report file as it is: no fall-back to a backup, nothing moved aside (a file the
// index does not hold is looked at, never changed). 0 with *error for a file that cannot be
// read or is no report.
int ReadReportFile(const std::string& path, DRX_SyncReport* report, u32* error) {
  std::string payload;
  u32 fileType = 0;
  if (!DRX_ReadRecordFile(path.c_str(), &payload, &fileType, nullptr, error)) return 0;
  DRX_ConfigObj record(kReportRecord);
  if (fileType != DRX_SYNC_REPORT_FILE_TYPE || !record.Decode(payload.data(), payload.size(), error) ||
      !report->Deserialize(&record)) {
    SetError(error, DRX_ERR_RECORD_FILE);
    return 0;
  }
  return 1;
}

}  // namespace

std::string DRX_SyncReportIndex::GetReportPath(u32 id) const {
  const std::string dir = ReportsDirectory();
  if (dir.empty()) return "";
  return DRX_JoinPath(dir, DRX_Format("%.*s%" PRIu32 "%.*s", static_cast<int>(kReportFilePrefix.size()),
                                      kReportFilePrefix.data(), id, static_cast<int>(kReportFileSuffix.size()),
                                      kReportFileSuffix.data()));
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

// The next id goes above `id`, which was handed out (the largest id is never passed).
void PassId(u32 id, u32* next) {
  if (id >= *next) *next = id == 0xFFFFFFFFu ? id : id + 1;
}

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
      // The damaged file is kept aside by the record layer; what the report files give is
      // indexed again below, and the next save writes the index whole.
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_SyncReportIndex::Load: Cannot load report index (ERR:%" PRIu32
                   "), it is built again from the report files - %s",
                   error, path.c_str());
      ClearLocked();
      CatchUpWithDirectoryLocked("Load");
      return 0;
    }
    if (!DeserializeLocked(&record)) {
      CatchUpWithDirectoryLocked("Load");
      return 0;
    }
    // An index written before this field: its largest id is what it had seen.
    if (!record.GetField("NextReportId", &writtenNextId)) writtenNextId = next_report_id_;
    // Ids it handed out stay used up, also those of reports deleted since (a limit of 0).
    if (writtenNextId > next_report_id_) next_report_id_ = writtenNextId;
  }
  ReplayJournalLocked(GetJournalPath(), writtenNextId);
  if (!written) rewrite_ = true;  // the first save makes the index file
  CatchUpWithDirectoryLocked("Load");
  return 1;
}

void DRX_SyncReportIndex::CatchUpWithDirectoryLocked(const char* where) {
  const std::string dir = ReportsDirectory();
  checked_dir_ = dir;
  if (dir.empty()) return;
  DRX_Dir listing;
  u32 error = 0;
  if (!listing.ParseOptional(dir.c_str(), "*", &error)) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncReportIndex::%s: Cannot list the reports directory (ERR:%" PRIu32 ": %s) - %s", where, error,
                 DRX_GetErrorText(error).c_str(), dir.c_str());
    checked_dir_.clear();  // checked again before the next report is written
    return;
  }
  std::set<u32> known;
  for (const auto& entry : entries_) known.insert(entry->GetReportId());
  std::vector<u32> lost;
  for (const DRX_DirItem& item : listing) {
    u32 id = 0;
    int backup = 0;
    if (!ParseReportFileName(item.name, &id, &backup)) continue;
    // Every name of a report is used up, whatever stands at it, so that the next report goes
    // above it. Only the server's own regular files are reports: anything else (a link,
    // another user's file) is neither read nor moved nor deleted, and never written through.
    PassId(id, &next_report_id_);
    u32 foreign = DRX_ERR_NONE;
    if (!DRX_CheckOwnFile(item.path.c_str(), &foreign)) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_SyncReportIndex::%s: A report's name is taken by a file not the server's own; its id is "
                   "passed over (ERR:%" PRIu32 ": %s) - %s",
                   where, foreign, DRX_GetErrorText(foreign).c_str(), item.path.c_str());
      continue;
    }
    if (!backup && known.count(id) == 0) lost.push_back(id);
  }
  if (lost.empty()) return;
  std::sort(lost.begin(), lost.end());
  u32 indexed = 0;
  for (const u32 id : lost) {
    const std::string path = GetReportPath(id);
    DRX_SyncReport report(config_, user_config_);
    u32 loadError = 0;
    std::unique_ptr<DRX_SyncReportInfo> info(new (std::nothrow) DRX_SyncReportInfo());
    if (!info || !report.IsValid() || !ReadReportFile(path, &report, &loadError) || !info->SetContent(&report)) {
      // Kept as it is: its id stays taken, and the file is never overwritten.
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_SyncReportIndex::%s: Cannot read a report file the index does not hold (ERR:%" PRIu32 ") - %s",
                   where, loadError, path.c_str());
      continue;
    }
    info->SetReportId(id);  // the file's name decides: LoadReport reads it by that name
    auto at = entries_.begin();
    while (at != entries_.end() && (*at)->GetReportId() < id) ++at;
    entries_.insert(at, std::move(info));
    changes_.push_back({true, id});
    ++indexed;
  }
  if (indexed == 0) return;
  // Ids below the index file's next id are passed over when a journal is replayed: only the
  // whole index holds these.
  rewrite_ = true;
  const bool one = indexed == 1;
  DRX_Report()(DRX_LEVEL_WARNING,
               "DRX_SyncReportIndex::%s: %" PRIu32 " report file%s the index did not hold indexed again from %s - %s",
               where, indexed, one ? "" : "s", one ? "its summary" : "their summaries", dir.c_str());
  const u32 maxReports = user_config_ != nullptr ? user_config_->GetMaxReportFiles() : 0;
  while (entries_.size() > maxReports) DeleteReportLocked(entries_.front()->GetReportId());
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
        // Its id was handed out, whether or not the index file ever held the report (a limit
        // of 0 deletes each report before the save that records it).
        PassId(id, &next_report_id_);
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
      PassId(id, &next_report_id_);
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
  if (checked_dir_.empty() || checked_dir_ != ReportsDirectory()) CatchUpWithDirectoryLocked("AddReport");
  // A report file is written once, under a name nothing stands at. Something there is a
  // report the index does not know (a copied folder, another process): the directory is
  // checked again, which takes the next id above it, and the report tries that id.
  constexpr int kAttempts = 4;
  u32 newId = 0;
  std::string path;
  u32 error = DRX_ERR_INVALID_ARGUMENT;
  bool saved = false;
  for (int attempt = 1;; ++attempt) {
    newId = next_report_id_;
    report->SetReportId(newId);
    path = GetReportPath(newId);
    // The reports directory is a setting: a link or another user's file at the report's name
    // is never written through; like any other name that is taken, it is passed over.
    error = DRX_ERR_INVALID_ARGUMENT;
    if (path.empty()) break;
    if (!DRX_CheckOwnFile(path.c_str(), &error)) {
      if (error != DRX_ERR_LINK_AT_NAME && error != DRX_ERR_FOREIGN_FILE) break;
      error = DRX_ERR_NAME_TAKEN;  // the check of the directory below names it
    } else if (DRX_IsFileExists((path + std::string(kBackupSuffix)).c_str())) {
      error = DRX_ERR_NAME_TAKEN;  // the backup of another run's report (a build that wrote them twice)
    } else {
      saved = report->SaveNew(path.c_str(), &error) != 0;
    }
    if (saved || error != DRX_ERR_NAME_TAKEN || attempt == kAttempts) break;
    CatchUpWithDirectoryLocked("AddReport");
    if (next_report_id_ == newId) next_report_id_ = newId + 1;
  }
  if (!saved) {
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
  checked_dir_.clear();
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
