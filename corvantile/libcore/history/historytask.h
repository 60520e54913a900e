// DRX_SyncHistoryTask: the record of one finished sync run (a task) in a command's history;
// it is filled from a DRX_SyncRunSummary (libcore/run/runsummary.h).
// The histories own their tasks; the record form is what the user configuration saves.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_time.h"
#include "libcore/run/runsummary.h"

class DRX_SyncManager;

// Replaces *member by text (null: empty) when it fits a 260-byte text member of the
// histories and their charts; otherwise reports "<operation>: text too long - <its start>"
// and keeps the member (0).
int DRX_SetHistoryText(std::string* member, const char* text, const char* operation);

// Not thread-safe: a task lives inside a command history, which its owner locks (the user
// configuration's lock in the server).
class DRX_SyncHistoryTask : public DRX_Object {
 public:
  DRX_SyncHistoryTask();
  ~DRX_SyncHistoryTask() override;

  // Appends the task's fields and a copy of its "SyncPairs" record; 0 only for a null record.
  virtual int Serialize(DRX_ConfigObj* record);
  // Reads the keys that are present (absent keys keep their value; texts longer than 259
  // bytes are cut on a character boundary); 0 only for a null record.
  virtual int Deserialize(DRX_ConfigObj* record);

  // Fills the task from a finished run of the engine. Built with the sync manager: it reads
  // the engine into a DRX_SyncRunSummary and calls the overload below.
  int Update(DRX_SyncManager* engine);
  // Fills the task from a finished run: date, time, host and user now, the run's values
  // (texts cut to 259 bytes on a character boundary), and the pairs (replacing those of an
  // earlier fill). TaskId is left to the history.
  int Update(const DRX_SyncRunSummary& run);

  // Makes this task a copy of source through a temporary record.
  int SetContent(DRX_SyncHistoryTask* source);
  // A new copy owned by the caller, or null (reported).
  DRX_SyncHistoryTask* Clone();

  // "YYYY/MM/DD", "HH:MM:SS" and "YYYY/MM/DD HH:MM:SS" of the task's date and time; 0 when
  // the text does not fit (the buffer then holds what fits).
  int BuildDateString(char* buffer, u32 size) const;
  int BuildTimeString(char* buffer, u32 size) const;
  int BuildDateTimeString(char* buffer, u32 size) const;
  std::string GetDateString() const;
  std::string GetTimeString() const;
  // Read "year/month/day" and "hour:minute:second" (each part as atol reads it); a part
  // is stored as soon as it is read, so a short text sets the leading parts and returns 0.
  int ParseDateString(const char* text);
  int ParseTimeString(const char* text);

  // "Failed", "Completed", "Idle", ... of TaskStatus; "INV" for other codes.
  const char* GetStatusString() const;
  // The report status of TaskStatus: 1 -> 1, 10 -> 7, 11/12/17/22 -> 4, others -> 5.
  u32 GetRepStatus() const;
  // Prints the task's one-line summary on standard output.
  int Show();

  // ---- accessors ----
  // Texts hold at most 259 bytes: a longer text is refused (reported) and the member kept.
  tagDRX_DATE* GetDate() { return &date_; }
  void SetDate(const tagDRX_DATE* date);
  tagDRX_TIME* GetTime() { return &time_; }
  void SetTime(const tagDRX_TIME* time);
  u32 GetCommandId() const { return command_id_; }
  void SetCommandId(u32 id) { command_id_ = id; }
  const char* GetCommandName() const { return command_name_.c_str(); }
  int SetCommandName(const char* name);
  int IsCommandNameSet() const { return !command_name_.empty(); }
  u32 GetTaskId() const { return task_id_; }
  void SetTaskId(u32 id) { task_id_ = id; }
  u32 GetTaskStatus() const { return task_status_; }
  void SetTaskStatus(u32 status) { task_status_ = status; }
  const char* GetTaskStatusString() const { return task_status_string_.c_str(); }
  int SetTaskStatusString(const char* text);
  int IsTaskStatusStringSet() const { return !task_status_string_.empty(); }
  u32 GetErrorCount() const { return error_count_; }
  void SetErrorCount(u32 count) { error_count_ = count; }
  u64 GetStartTime() const { return start_time_; }
  void SetStartTime(u64 time) { start_time_ = time; }
  u64 GetStopTime() const { return stop_time_; }
  void SetStopTime(u64 time) { stop_time_ = time; }
  u64 GetProcessTime() const { return process_time_; }
  void SetProcessTime(u64 milliseconds) { process_time_ = milliseconds; }
  double GetFilesPerSec() const { return files_per_sec_; }
  void SetFilesPerSec(double rate) { files_per_sec_ = rate; }
  double GetMBPerSec() const { return mb_per_sec_; }
  void SetMBPerSec(double rate) { mb_per_sec_ = rate; }
  u64 GetFreeDiskSpace() const { return free_space_; }
  void SetFreeDiskSpace(u64 bytes) { free_space_ = bytes; }
  u32 GetTotalDirs() const { return total_dirs_; }
  void SetTotalDirs(u32 count) { total_dirs_ = count; }
  u32 GetTotalFiles() const { return total_files_; }
  void SetTotalFiles(u32 count) { total_files_ = count; }
  u64 GetTotalSpace() const { return total_space_; }
  void SetTotalSpace(u64 bytes) { total_space_ = bytes; }
  u32 GetSyncDirs() const { return sync_dirs_; }
  void SetSyncDirs(u32 count) { sync_dirs_ = count; }
  u32 GetSyncFiles() const { return sync_files_; }
  void SetSyncFiles(u32 count) { sync_files_ = count; }
  u64 GetSyncSpace() const { return sync_space_; }
  void SetSyncSpace(u64 bytes) { sync_space_ = bytes; }
  u32 GetExcludedDirs() const { return excluded_dirs_; }
  void SetExcludedDirs(u32 count) { excluded_dirs_ = count; }
  u32 GetExcludedFiles() const { return excluded_files_; }
  void SetExcludedFiles(u32 count) { excluded_files_ = count; }
  u64 GetExcludedSpace() const { return excluded_space_; }
  void SetExcludedSpace(u64 bytes) { excluded_space_ = bytes; }
  const char* GetHostName() const { return host_name_.c_str(); }
  int SetHostName(const char* name);
  int IsHostNameSet() const { return !host_name_.empty(); }
  const char* GetUserName() const { return user_name_.c_str(); }
  int SetUserName(const char* name);
  int IsUserNameSet() const { return !user_name_.empty(); }
  // One text field per pair: name = source directory, value = destination directory.
  // Owned by the task.
  DRX_ConfigObj* GetSyncPairs() { return &sync_pairs_; }

 private:
  // Calls visit(key, member) for the record's scalar and text fields, in record order.
  template <typename Visitor>
  void VisitFields(Visitor&& visit);

  tagDRX_DATE date_{};
  tagDRX_TIME time_{};
  u32 command_id_ = DRX_INVALID_ID;
  std::string command_name_;
  u32 task_id_ = DRX_INVALID_ID;
  u32 task_status_ = DRX_TASK_STATUS_IDLE;
  std::string task_status_string_;
  u32 error_count_ = 0;
  u64 start_time_ = 0;
  u64 stop_time_ = 0;
  u64 process_time_ = 0;
  double files_per_sec_ = 0.0;
  double mb_per_sec_ = 0.0;
  u64 free_space_ = 0;
  u32 total_dirs_ = 0;
  u32 total_files_ = 0;
  u64 total_space_ = 0;
  u32 sync_dirs_ = 0;
  u32 sync_files_ = 0;
  u64 sync_space_ = 0;
  u32 excluded_dirs_ = 0;
  u32 excluded_files_ = 0;
  u64 excluded_space_ = 0;
  std::string host_name_;
  std::string user_name_;
  DRX_ConfigObj sync_pairs_;
};
