// DRX_ProcessOp and DRX_ProcessLog: bounded heap texts with masking, the thread-safe error
// list of a run, its record form and its text and CSV reports.

#include "libkrl/krl_processlog.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "libbase/drx_configobj.h"
#include "libbase/drx_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"

namespace {

// Longest description kept (display text, cut on a character boundary).
constexpr u32 kMaxDescription = DRX_MAX_NAME - 1;
// Longest name kept: an object is a path.
constexpr u32 kMaxName = DRX_MAX_PATH - 1;

// A heap copy of at most maxBytes of text (cut on a character boundary); null for a null or
// empty text. *failed is set when the copy could not be made.
std::unique_ptr<char[]> CopyText(const char* text, u32 maxBytes, const char* method, bool* failed) {
  *failed = false;
  if (text == nullptr || *text == '\0') return nullptr;
  std::string_view view(text);
  size_t length = DRX_Utf8CutLength(view, maxBytes);
  std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
  if (!copy) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessOp::%s: Cannot alloc %zu bytes of memory", method, length + 1);
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  return copy;
}

// One CSV field: control characters become "?", then quoted as RFC 4180 asks.
std::string CsvField(const char* text) { return DRX_FormatCsvField(DRX_FormatReportText(text != nullptr ? text : "")); }

}  // namespace

// ---- DRX_ProcessOp ----

void DRX_ProcessOp::SetDate(const char* text) { DRX_StrnCpy(date_, text != nullptr ? text : "", sizeof date_); }

void DRX_ProcessOp::SetTime(const char* text) { DRX_StrnCpy(time_, text != nullptr ? text : "", sizeof time_); }

int DRX_ProcessOp::SetName(const char* text, int mask) {
  bool failed = false;
  name_ = CopyText(text, kMaxName, "SetName", &failed);
  if (name_ && mask != 0) {
    for (char* p = name_.get(); *p != '\0'; ++p) {
      if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) *p = 'X';
    }
  }
  return failed ? 0 : 1;
}

int DRX_ProcessOp::SetDescription(const char* text) {
  bool failed = false;
  description_ = CopyText(text, kMaxDescription, "SetDescription", &failed);
  return failed ? 0 : 1;
}

// ---- DRX_ProcessLog ----

DRX_ProcessLog::DRX_ProcessLog(KRL_Config* config, KRL_ConfigUser* options) : config_(config), options_(options) {
  if (!mutex_.IsValid()) SetValid(0);
}

DRX_ProcessLog::~DRX_ProcessLog() { ClearLocked(); }

u32 DRX_ProcessLog::GetErrorCount() {
  DRX_MutexLock lock(mutex_);
  return error_count_;
}

u32 DRX_ProcessLog::GetNotListedCount() {
  DRX_MutexLock lock(mutex_);
  return not_listed_;
}

void DRX_ProcessLog::AppendLocked(std::unique_ptr<DRX_ProcessOp> op) {
  if (operations_.Count() >= KRL_PROCESS_LOG_MAX_OPS) {
    ++not_listed_;
    return;
  }
  if (operations_.AddItemToTail(op.get())) {
    op.release();
  } else {
    ++not_listed_;
  }
}

void DRX_ProcessLog::ClearLocked() {
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext()) delete item->GetData();
  operations_.Clear();
  error_count_ = 0;
  not_listed_ = 0;
}

int DRX_ProcessLog::AddError(const char* object, const char* format, ...) {
  std::string description;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    description = DRX_FormatV(format, args);
    va_end(args);
  }

  DRX_DATE date{};
  DRX_TIME time{};
  char dateText[KRL_PROCESS_OP_DATE] = "";
  char timeText[KRL_PROCESS_OP_DATE] = "";
  if (DRX_GetDateTime(&date, &time)) {
    DRX_FormatDateString(&date, DRX_DATE_FORMAT_YMD, "/", dateText, sizeof dateText);
    DRX_FormatTimeString(&time, timeText, sizeof timeText);
  }

  std::unique_ptr<DRX_ProcessOp> op(new (std::nothrow) DRX_ProcessOp());
  int ok = op != nullptr;
  if (op) {
    op->SetDate(dateText);
    op->SetTime(timeText);
    ok = op->SetName(object) & op->SetDescription(description.c_str());
  } else {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::AddError: Cannot create process operation object");
  }

  DRX_MutexLock lock(mutex_);
  ++error_count_;
  if (op) {
    AppendLocked(std::move(op));
  } else {
    ++not_listed_;
  }
  return ok;
}

int DRX_ProcessLog::Clear() {
  DRX_MutexLock lock(mutex_);
  ClearLocked();
  return 1;
}

int DRX_ProcessLog::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  record->AddField("ErrorCount", error_count_);
  record->AddField("NotListed", not_listed_);
  DRX_ConfigObj* list = record->AddConfigObj("OperationList");
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::Serialize: Cannot create operation list object");
    return 0;
  }
  u32 index = 0;
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    const DRX_ProcessOp* op = item->GetData();
    std::string name = std::to_string(index);
    DRX_ConfigObj* child = list->AddConfigObj(name.c_str());
    if (child == nullptr || !child->AddField("Date", op->GetDate()) || !child->AddField("Time", op->GetTime()) ||
        !child->AddField("Name", op->GetName()) || !child->AddField("Description", op->GetDescription())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::Serialize: Cannot add process operation - %" PRIu32, index);
      return 0;
    }
  }
  return 1;
}

int DRX_ProcessLog::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  ClearLocked();
  u32 errorCount = 0;
  u32 notListed = 0;
  record->GetField("ErrorCount", &errorCount);
  record->GetField("NotListed", &notListed);

  DRX_ConfigObj* list = nullptr;
  if (record->GetField("OperationList", &list)) {
    for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
      if (!field->IsRecord()) continue;
      auto* child = static_cast<DRX_ConfigObj*>(field);
      std::string date, time, name, description;
      child->GetField("Date", &date);
      child->GetField("Time", &time);
      child->GetField("Name", &name);
      child->GetField("Description", &description);
      std::unique_ptr<DRX_ProcessOp> op(new (std::nothrow) DRX_ProcessOp());
      if (!op) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::Deserialize: Cannot create process operation object");
        return 0;
      }
      op->SetDate(date.c_str());
      op->SetTime(time.c_str());
      op->SetName(name.c_str());
      op->SetDescription(description.c_str());
      AppendLocked(std::move(op));
    }
  }
  // The counters can never say less than the list holds.
  not_listed_ += notListed;
  u32 listed = operations_.Count();
  error_count_ = errorCount > listed + not_listed_ ? errorCount : listed + not_listed_;
  return 1;
}

int DRX_ProcessLog::SaveTextReport(DRX_File* file) {
  if (file == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_ProcessOp* op = item->GetData();
    std::string line = DRX_Format("%s %s  %-32s %s", op->GetDate(), op->GetTime(),
                                  DRX_FormatReportText(op->GetDescription()).c_str(), DRX_FormatReportText(op->GetName()).c_str());
    if (!file->WriteString(line.c_str())) return 0;
  }
  if (not_listed_ != 0) {
    std::string line = DRX_Format("%" PRIu32 " more errors not listed", not_listed_);
    if (!file->WriteString(line.c_str())) return 0;
  }
  return 1;
}

int DRX_ProcessLog::SaveCsvReport(DRX_File* file) {
  if (file == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  if (!file->WriteString("Date,Time,Description,Name")) return 0;
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_ProcessOp* op = item->GetData();
    std::string line = CsvField(op->GetDate()) + "," + CsvField(op->GetTime()) + "," +
                       CsvField(op->GetDescription()) + "," + CsvField(op->GetName());
    if (!file->WriteString(line.c_str())) return 0;
  }
  if (not_listed_ != 0) {
    std::string line = DRX_Format(",,%" PRIu32 " more errors not listed,", not_listed_);
    if (!file->WriteString(line.c_str())) return 0;
  }
  return 1;
}

int DRX_ProcessLog::SaveReportFile(const char* fileName, int (DRX_ProcessLog::*save)(DRX_File*)) {
  if (fileName == nullptr || *fileName == '\0') return 0;
  DRX_File file;
  u32 error = 0;
  if (!file.Open(fileName, DRX_FILE_MODE_CREATE, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::SaveReport: Cannot create report file (ERR:%" PRIu32 ") - %s", error,
                 fileName);
    return 0;
  }
  int ok = (this->*save)(&file);
  if (!file.Close()) ok = 0;
  if (!ok) DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::SaveReport: Cannot write report file - %s", fileName);
  return ok;
}

int DRX_ProcessLog::SaveTextReport(const char* fileName) {
  return SaveReportFile(fileName, static_cast<int (DRX_ProcessLog::*)(DRX_File*)>(&DRX_ProcessLog::SaveTextReport));
}

int DRX_ProcessLog::SaveCsvReport(const char* fileName) {
  return SaveReportFile(fileName, static_cast<int (DRX_ProcessLog::*)(DRX_File*)>(&DRX_ProcessLog::SaveCsvReport));
}
