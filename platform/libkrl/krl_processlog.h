// DRX_ProcessOp and DRX_ProcessLog: the errors of one process run (a sync run, a copy or a
// delete), with their record form, their text and CSV reports and the process log report
// (a run's results and errors as HTML or text). The log is filled from the engine's threads
// under its own mutex.
#pragma once

#include <cstdarg>
#include <functional>
#include <memory>
#include <string>

#include "libbase/drx_list.h"
#include "libbase/drx_sync.h"
#include "libkrl/krl_reportlines.h"

class DRX_ConfigObj;
class DRX_File;
class KRL_Config;
class KRL_ConfigUser;

inline constexpr u32 KRL_PROCESS_OP_DATE = 12;  // date and time fields, including the terminator

// One operation of a process log: when it happened, the object it concerns (a path) and
// what went wrong.
class DRX_ProcessOp : public DRX_Object {
 public:
  DRX_ProcessOp() = default;

  const char* GetDate() const { return date_; }
  const char* GetTime() const { return time_; }
  // The texts, or the empty text when none is set.
  const char* GetName() const { return name_ ? name_.get() : ""; }
  const char* GetDescription() const { return description_ ? description_.get() : ""; }
  // 1 for a warning: listed with the errors but counted in no error count.
  int IsWarning() const { return warning_ ? 1 : 0; }
  void SetWarning(int warning) { warning_ = warning != 0; }

  // Copy display texts into the 12-byte fields (cut on a character boundary).
  void SetDate(const char* text);
  void SetTime(const char* text);
  // Replaces the name by a copy; a null or empty text leaves no name. With mask set, every
  // ASCII letter of the copy becomes "X". A name longer than a path is cut on a character
  // boundary. 0 (with an error report) when the copy cannot be made; the name is then empty.
  int SetName(const char* text, int mask = 0);
  // The same for the description (no masking); texts are cut at DRX_MAX_NAME - 1 bytes.
  int SetDescription(const char* text);

 private:
  char date_[KRL_PROCESS_OP_DATE] = {};
  char time_[KRL_PROCESS_OP_DATE] = {};
  std::unique_ptr<char[]> name_;
  std::unique_ptr<char[]> description_;
  bool warning_ = false;
};

// At most this many operations are kept; further errors are still counted (GetErrorCount)
// and the ones not kept are counted by GetNotListedCount. This keeps a log's record within
// what a record file and a peer accept.
inline constexpr u32 KRL_PROCESS_LOG_MAX_OPS = 100000;

class DRX_ProcessLog : public DRX_Object {
 public:
  // Neither configuration is owned; either may be null.
  DRX_ProcessLog(KRL_Config* config, KRL_ConfigUser* options);
  ~DRX_ProcessLog() override;
  DRX_ProcessLog(const DRX_ProcessLog&) = delete;
  DRX_ProcessLog& operator=(const DRX_ProcessLog&) = delete;

  // The operations in the order they were added; the log owns them. Readers walk it only
  // while no thread adds errors (after the run), or between Lock and Unlock.
  DRX_List<DRX_ProcessOp*>* GetOperationList() { return &operations_; }
  u32 GetErrorCount();
  // Errors counted but not kept in the list because it was full.
  u32 GetNotListedCount();
  int Lock() { return mutex_.Lock(DRX_INFINITE) == DRX_WAIT_SIGNALED; }
  void Unlock() { mutex_.Unlock(); }

  // Adds one operation stamped with the local date and time: its name is `object` (null for
  // none) and its description the text formatted from `format` (a format of the caller's
  // own, never outside text). Counts the error. 0 when the operation could not be made
  // (the error is still counted).
  int AddError(const char* object, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // The same for something the run left alone on purpose: listed (as a warning) but never
  // counted, so it does not change the run's status. A warning that finds the list full is
  // dropped.
  int AddWarning(const char* object, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Removes every operation and zeroes the counters.
  int Clear();
  int ClearAll() { return Clear(); }

  // Record form: "ErrorCount", "NotListed" and a child "OperationList" with one child record
  // per operation ("Date", "Time", "Name", "Description", and "Warning" 1 on a warning only).
  // Deserialize replaces the content.
  int Serialize(DRX_ConfigObj* record);
  int Deserialize(DRX_ConfigObj* record);

  // Write the error list into an open file, one line per operation. Control characters in
  // names and descriptions are written as "?". The CSV report quotes fields as RFC 4180 asks.
  int SaveTextReport(DRX_File* file);
  int SaveCsvReport(DRX_File* file);
  // The same into a new file (an existing one is replaced); 0 with a report when the file
  // cannot be written. The file is written beside the target under a temporary name and
  // renamed over it when complete: a failed save leaves an existing file as it was.
  int SaveTextReport(const char* fileName);
  int SaveCsvReport(const char* fileName);

  // The process log report of a run: `title`, the fields of the run's `results` record (name
  // and value, in record order; null for none), then `subtitle` and the errors (date, time,
  // name, description). HTML (a small self-contained document) unless `text` is set; every
  // outside text is escaped for its format (control characters become "?" in text). Written
  // like the reports above: complete or not at all. 0 with a report when it cannot be; *error
  // (optional) then receives the file layer's code of the write that failed (0 for none).
  int ExportReport(const char* title, const char* subtitle, int text, DRX_ConfigObj* results, const char* fileName,
                   u32* error = nullptr);

  KRL_Config* GetConfig() const { return config_; }
  KRL_ConfigUser* GetUserConfig() const { return options_; }

 private:
  using LineSink = KRL_LineSink;

  // Appends an operation (takes it over); counts it as listed or not listed. Caller holds mutex_.
  void AppendLocked(std::unique_ptr<DRX_ProcessOp> op);
  void ClearLocked();
  // Adds one operation stamped with the local date and time (AddError and AddWarning).
  int AddOp(bool warning, const char* object, const char* format, va_list args) __attribute__((format(printf, 4, 0)));
  // The error lines of the text and CSV reports and the lines of the process log report.
  // Caller holds mutex_.
  int TextLinesLocked(const LineSink& sink);
  int CsvLinesLocked(const LineSink& sink);
  int ExportHtmlLocked(const char* title, const char* subtitle, DRX_ConfigObj* results, const LineSink& sink);
  int ExportTextLocked(const char* title, const char* subtitle, DRX_ConfigObj* results, const LineSink& sink);
  // Writes the lines that `lines` gives (under mutex_) to fileName (KRL_SaveReportLines).
  int SaveLinesToFile(const char* fileName, const char* method, const std::function<int(const LineSink&)>& lines,
                      u32* error = nullptr);

  KRL_Config* config_;
  KRL_ConfigUser* options_;
  DRX_List<DRX_ProcessOp*> operations_;  // guarded by mutex_; owns its values
  u32 error_count_ = 0;                  // guarded by mutex_
  u32 not_listed_ = 0;                   // guarded by mutex_
  DRX_Mutex mutex_;
};
