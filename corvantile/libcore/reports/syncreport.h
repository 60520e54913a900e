// Saved reports of sync runs: DRX_SyncReportInfo (the summary of one run, an index entry),
// DRX_SyncReport (the summary and the run's process log, saved as one record file) and
// DRX_SyncReportIndex (the summaries of every saved report in the reports directory, with the
// next report id, saved as the index file). Writing them out as documents is reporter.h's job.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ProcessLog;
class DRX_SyncUserSettings;
class KRL_Config;

// Record file types of a saved report and of the report index.
inline constexpr u32 DRX_SYNC_REPORT_FILE_TYPE = 1015;
inline constexpr u32 DRX_SYNC_REPORT_INDEX_FILE_TYPE = 1017;
// The record type of each change in the report index's journal.
inline constexpr u32 DRX_SYNC_REPORT_JOURNAL_FILE_TYPE = 1018;
// The child record of a saved report that holds the run's task as its command's history
// recorded it (DRX_SyncReport::SetHistoryTask).
inline constexpr const char* DRX_SYNC_REPORT_HISTORY_TASK = "HistoryTask";
// Bytes kept of a command name, the terminator included.
inline constexpr u32 DRX_SYNC_REPORT_NAME_SIZE = 64;
// The index file in the reports directory.
inline constexpr const char* DRX_SYNC_REPORT_INDEX_FILE = "corvantile_log_index.tdx";
// The changes made to the index since it was last written whole, beside it.
inline constexpr const char* DRX_SYNC_REPORT_JOURNAL_FILE = "corvantile_log_index.journal";

// Not thread-safe on its own: an info is either a caller's object or an entry of an index,
// which guards its entries with its own lock.
class DRX_SyncReportInfo : public DRX_Object {
 public:
  DRX_SyncReportInfo() = default;
  // Copy the info fields.
  DRX_SyncReportInfo(const DRX_SyncReportInfo& other) : DRX_Object(), d_(other.d_) {}
  DRX_SyncReportInfo& operator=(const DRX_SyncReportInfo& other) {
    d_ = other.d_;
    return *this;
  }
  ~DRX_SyncReportInfo() override = default;

  // Appends "FileType" (1015), "FileVersion", "KrlVersion" and the fifteen data fields.
  virtual int Serialize(DRX_ConfigObj* record);
  // Reads the data fields that are present (absent ones keep their value); the file type
  // and versions are not read. 0 only for a null record.
  virtual int Deserialize(DRX_ConfigObj* record);

  // Makes this info a copy of other's fields through a "Report" record.
  int SetContent(DRX_SyncReportInfo* other);
  // A new copy of the info fields owned by the caller, or null (reported).
  DRX_SyncReportInfo* Clone();

  // "Failed", "Completed", "Idle", ... of the task status; "INV" for other codes.
  const char* GetStatusString() const;
  // "Sync Operation Failed", ...; "Unknown Status" for other codes.
  const char* GetStatusStringEx() const;
  // The report status of the task status: 1 -> 1, 10 -> 7, 11/12/17/22 -> 4, others -> 5.
  u32 GetRepStatus() const;
  // "<start> - <command> - <status> (Total: N Files, <size>, Sync: N Files, <size>, Errors: N)";
  // Show prints it on standard output.
  std::string GetShowLine() const;
  int Show() const;

  u32 GetReportId() const { return d_.report_id; }
  void SetReportId(u32 value) { d_.report_id = value; }
  u32 GetTaskStatus() const { return d_.task_status; }
  void SetTaskStatus(u32 value) { d_.task_status = value; }
  u32 GetStatusCode() const { return d_.status_code; }
  void SetStatusCode(u32 value) { d_.status_code = value; }
  u32 GetErrorCount() const { return d_.error_count; }
  void SetErrorCount(u32 value) { d_.error_count = value; }
  const char* GetCommandName() const { return d_.command_name; }
  // Keeps at most 63 bytes, cut on a UTF-8 character; a null name is the empty name.
  void SetCommandName(const char* name);
  u64 GetStartTime() const { return d_.start_time; }
  void SetStartTime(u64 value) { d_.start_time = value; }
  u64 GetStopTime() const { return d_.stop_time; }
  void SetStopTime(u64 value) { d_.stop_time = value; }
  // The run's duration in milliseconds.
  u64 GetProcessTime() const { return d_.process_time; }
  void SetProcessTime(u64 value) { d_.process_time = value; }
  double GetFilesPerSec() const { return d_.files_per_sec; }
  void SetFilesPerSec(double value) { d_.files_per_sec = value; }
  double GetMBPerSec() const { return d_.mb_per_sec; }
  void SetMBPerSec(double value) { d_.mb_per_sec = value; }
  u32 GetTotalFiles() const { return d_.total_files; }
  void SetTotalFiles(u32 value) { d_.total_files = value; }
  u64 GetTotalSpace() const { return d_.total_space; }
  void SetTotalSpace(u64 value) { d_.total_space = value; }
  u64 GetFreeDiskSpace() const { return d_.free_space; }
  void SetFreeDiskSpace(u64 value) { d_.free_space = value; }
  u32 GetSyncFiles() const { return d_.sync_files; }
  void SetSyncFiles(u32 value) { d_.sync_files = value; }
  u64 GetSyncSpace() const { return d_.sync_space; }
  void SetSyncSpace(u64 value) { d_.sync_space = value; }

 private:
  friend struct DRX_SyncReportKeys;  // the record key table (syncreport.cpp)

  // The info fields, copied as one.
  struct Data {
    u32 report_id = 0;
    u32 task_status = 10;
    u32 status_code = 0;
    u32 error_count = 0;
    char command_name[DRX_SYNC_REPORT_NAME_SIZE] = {};
    u64 start_time = 0;
    u64 stop_time = 0;
    u64 process_time = 0;
    double files_per_sec = 0.0;
    double mb_per_sec = 0.0;
    u32 total_files = 0;
    u64 total_space = 0;
    u64 free_space = 0;
    u32 sync_files = 0;
    u64 sync_space = 0;
  };
  Data d_;
};

// One saved report: the summary and the run's process log (owned). Not copyable: a copy goes
// through a record (SetContent, Clone).
class DRX_SyncReport : public DRX_SyncReportInfo {
 public:
  // Neither configuration is owned; either may be null.
  DRX_SyncReport(KRL_Config* config, DRX_SyncUserSettings* userConfig);
  ~DRX_SyncReport() override;
  DRX_SyncReport(const DRX_SyncReport&) = delete;
  DRX_SyncReport& operator=(const DRX_SyncReport&) = delete;

  // The info fields, then the process log as the child record "ProcessLog" and, when the
  // report has one, a copy of its history task record as the child "HistoryTask".
  int Serialize(DRX_ConfigObj* record) override;
  // Empties the process log and the history task, reads the info fields and the children
  // "ProcessLog" and "HistoryTask" when present.
  int Deserialize(DRX_ConfigObj* record) override;

  // Saves the record "Report" (file type 1015) atomically. 0 with *error: DRX_ERR_SIGNATURE
  // when the record cannot be built, else the file layer's code.
  int Save(const char* path, u32* error);
  // The same for a new report file: written only when nothing stands at the path (a report
  // file is never overwritten); DRX_ERR_NAME_TAKEN otherwise.
  int SaveNew(const char* path, u32* error);
  // Empties the process log and loads the file (its file type is not compared). 0 with
  // *error: the file layer's code, or DRX_ERR_SIGNATURE when the record cannot be read.
  int Load(const char* path, u32* error);

  int SetContent(DRX_SyncReport* other);
  DRX_SyncReport* Clone();

  DRX_ProcessLog* GetProcessLog() { return process_log_.get(); }
  KRL_Config* GetConfig() const { return config_; }
  DRX_SyncUserSettings* GetUserConfig() const { return user_config_; }

  // The run's task as its command's history recorded it (a record "HistoryTask": the task's
  // fields and "HistoryTasks", how many tasks that history keeps), saved with the report so
  // that a run the user configuration had not saved when the server died is recorded again
  // from it. Null when the report has none (a preview, a run the history did not record).
  // SetHistoryTask copies the record (null removes it); 0 when the copy cannot be made.
  int SetHistoryTask(const DRX_ConfigObj* record);
  const DRX_ConfigObj* GetHistoryTask() const { return history_task_.get(); }

 private:
  // The record "Report" of this report; 0 with *error DRX_ERR_SIGNATURE.
  int BuildRecord(DRX_ConfigObj* record, u32* error);

  KRL_Config* config_;               // not owned
  DRX_SyncUserSettings* user_config_;  // not owned
  std::unique_ptr<DRX_ProcessLog> process_log_;
  std::unique_ptr<DRX_ConfigObj> history_task_;
};

// The index of saved reports, oldest first. Every operation holds the index's own lock, so
// the server's task manager may add reports while connection threads read the index. Entries
// leave the index only as copies (GetEntries, GetReportInfo).
class DRX_SyncReportIndex : public DRX_Object {
 public:
  // Neither configuration is owned. The reports directory and the number of reports kept
  // are read from the user configuration at each operation.
  DRX_SyncReportIndex(KRL_Config* config, DRX_SyncUserSettings* userConfig);
  ~DRX_SyncReportIndex() override;
  DRX_SyncReportIndex(const DRX_SyncReportIndex&) = delete;
  DRX_SyncReportIndex& operator=(const DRX_SyncReportIndex&) = delete;

  // Replaces the entries by the index file and the changes of its journal; a missing file is
  // an empty index (1). A damaged file falls back to its backup copy; when neither loads, the
  // result is 0 and the index holds what the report files give (below). Then the reports
  // directory is checked: the next id goes above every report name in it (also one where a
  // link or another user's file stands, which is never read), and a report file the index
  // does not hold (lost with a damaged index or journal, or written by a process that died
  // before its save) is indexed again from its own summary, oldest first, and counts toward
  // the user's limit (the oldest beyond it are deleted). What was indexed again is stored by
  // the next Save, which writes the index whole.
  int Load();
  // Stores the changes since the last Save or Load. As long as only reports were added and
  // deleted, and the journal holds fewer changes than the index has entries (at least 64),
  // they are appended to the journal as one record (file type 1018, synced); otherwise the
  // record "ReportIndex" (file type 1017) is saved whole and atomically and the journal
  // removed. A crash at any point leaves an index that loads with the changes saved before.
  int Save();

  // Saves the report as "corvantile_log_<id>.tdx" under the next id, appends its summary,
  // then deletes the oldest reports beyond the user's limit (GetMaxReportFiles). The index
  // file is not saved (call Save). A report file is never overwritten: a file already at the
  // name (one the index does not know, or a link or another user's file, left as it is), or a
  // reports directory not yet checked since a ClearAll, Deserialize or a change of the
  // setting, makes the index check the directory as Load does and take an id above every
  // report name in it. 0 (reported) when the report file cannot be written: the id is not
  // used up and nothing is indexed.
  int AddReport(DRX_SyncReport* report, u32* id);
  // Loads the report of an indexed id; 0 (reported) for an id not in the index, even when
  // its file is still there, and for a missing or damaged file.
  int LoadReport(u32 id, DRX_SyncReport* report);
  // Removes the entry and deletes its report file; 0 when no entry has the id. The index
  // file is not saved.
  int DeleteReport(u32 id);
  // A copy of the entry with that id; 0 when there is none.
  int GetReportInfo(u32 id, DRX_SyncReportInfo* info) const;

  // Copies of the entries, oldest first, taken under the lock in one go.
  std::vector<DRX_SyncReportInfo> GetEntries() const;
  u32 GetCount() const;
  u32 GetNextReportId() const;
  // Sums over the entries.
  u64 GetSyncSpace() const;
  u64 GetSyncFiles() const;
  u32 GetSyncErrors() const;

  // One child record "<id>" per entry, in list order.
  int Serialize(DRX_ConfigObj* record);
  // Replaces the entries by the child records; the next id becomes the largest id read plus
  // 1 (0 for an empty index). On failure the entries read so far stay and 0 is returned.
  int Deserialize(DRX_ConfigObj* record);
  // Deletes every entry (not the files) and sets the next id to 0.
  int ClearAll();
  // "N Corvantile Logs:" and each entry's line, on standard output.
  std::string GetShowText() const;
  int Show() const;

  // "<reports directory>/corvantile_log_<id>.tdx" and the index file; "" when the user
  // configuration names no reports directory.
  std::string GetReportPath(u32 id) const;
  std::string GetIndexPath() const;
  std::string GetJournalPath() const;

  KRL_Config* GetConfig() const { return config_; }
  DRX_SyncUserSettings* GetUserConfig() const { return user_config_; }

 private:
  std::string ReportsDirectory() const;
  int DeleteReportLocked(u32 id);
  int SerializeLocked(DRX_ConfigObj* record);
  int DeserializeLocked(DRX_ConfigObj* record);
  void ClearLocked();
  // Replays the journal's changes onto the entries (Load): those made after the index file
  // was written with the next id `writtenNextId`. Caller holds mutex_.
  void ReplayJournalLocked(const std::string& path, u32 writtenNextId);
  // Appends the pending changes to the journal; 0 when the index must be written whole.
  // Caller holds mutex_.
  int AppendChangesLocked(const std::string& indexPath);
  // Checks the reports directory (Load, AddReport): the next id goes above every report name
  // in it, the server's own report files the index does not hold are indexed again from
  // their own summaries and the oldest beyond the user's limit deleted. Caller holds mutex_.
  void CatchUpWithDirectoryLocked(const char* where);

  // One change not yet stored: a report added (its entry) or deleted.
  struct Change {
    bool added;
    u32 id;
  };

  KRL_Config* config_;               // not owned
  DRX_SyncUserSettings* user_config_;  // not owned
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<DRX_SyncReportInfo>> entries_;  // guarded by mutex_; oldest first
  u32 next_report_id_ = 0;                                    // guarded by mutex_
  std::vector<Change> changes_;                               // guarded by mutex_: since the last Save
  bool rewrite_ = true;      // guarded by mutex_: the next Save writes the index whole
  u64 journal_size_ = 0;     // guarded by mutex_: the journal's bytes as this index knows them
  u32 journal_changes_ = 0;  // guarded by mutex_: the changes it holds
  std::string checked_dir_;  // guarded by mutex_: the reports directory last checked ("" none since ClearAll)
};
