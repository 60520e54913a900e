// DRX_SyncLog: the sync actions log of a run, one line per file or directory action in text or
// CSV form, buffered in memory and appended in blocks to the command's own series of log files,
// which is trimmed to its history count. Also builds the one-line text of a pending action of a
// preview. The file naming and the rotation live in logseries.h.
#pragma once

#include <atomic>
#include <deque>
#include <string>

#include "libbase/drx_object.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_types.h"
#include "libcore/logs/logseries.h"

class DRX_SyncCommand;
class KRL_ConfigUser;
class KRL_PathHash;
struct tagDRX_SYNC_ACTION;

// Line formats (the log options' format); other formats name the file but write no lines.
inline constexpr u32 DRX_SYNC_LOG_FORMAT_TEXT = 1;
inline constexpr u32 DRX_SYNC_LOG_FORMAT_CSV = 2;
// With buffering on, a block is written when the buffer holds more lines than this.
inline constexpr u32 DRX_SYNC_LOG_FLUSH_LINES = 5000;
// Most lines the buffer keeps while the file cannot be written; further lines are dropped
// and counted.
inline constexpr u32 DRX_SYNC_LOG_MAX_LINES = 50000;

// Advanced options (named integers of the user options) read by Init.
inline constexpr const char DRX_SYNC_LOG_OPTION_COMMAND_NAME[] = "Display Command Name in Sync Actions Log";
inline constexpr const char DRX_SYNC_LOG_OPTION_BOTH_NAMES[] = "Display Both File Names in Sync Actions Log";
inline constexpr const char DRX_SYNC_LOG_OPTION_NO_BUFFERING[] = "Disable Buffering in Sync Actions Log";

// Concurrency: AddAction is called at the same time from the manager, scanner and copy-worker
// threads of a run. Lines are built outside the lock from the action, the command and the path
// table (their owner keeps them alive and unchanged meanwhile); mutex_ then serialises the
// buffer, its counters and every write to the file, so one thread at a time writes.
class DRX_SyncLog : public DRX_Object {
 public:
  // Empty buffer, no file, format 0, history 10, display and buffering options off. AddAction
  // fails until Init succeeds.
  DRX_SyncLog();
  // Frees the buffered lines without writing them.
  ~DRX_SyncLog() override;
  DRX_SyncLog(const DRX_SyncLog&) = delete;
  DRX_SyncLog& operator=(const DRX_SyncLog&) = delete;

  // Prepares a run: reads the three advanced options of config (null: all off), the command's
  // "SyncLogDirectory" and its sync log options (mode, format, history), and names the file
  // "<directory>/corvantile_log_<name part>_<stamp>.<extension>" (DRX_LogSeries). Lines still
  // buffered from an earlier run stay and go into the new file. 0 with "The specified sync
  // log directory does not exist - %s" when the directory is missing; AddAction then fails.
  int Init(KRL_ConfigUser* config, DRX_SyncCommand* command);

  // Builds one line for the action and buffers it; writes the buffer when buffering is off or
  // it holds more than 5000 lines. seconds and mbPerSec are a copy's duration and rate (0 for
  // the other kinds); result is the caller's word ("READY", "ERROR", "PENDING", "ACTIVE").
  // 0 before a successful Init, for a format other than text and CSV or a kind outside 1 to 8
  // (each reported), when the line is dropped because the buffer is full, or when a write
  // that this call made failed. After a failed write the next automatic write waits for
  // another 5000 lines; while the buffer holds 50,000 lines new lines are dropped, counted
  // and reported once, and the count is reported again when a write succeeds.
  int AddAction(DRX_SyncCommand* command, KRL_PathHash* paths, tagDRX_SYNC_ACTION* action, double seconds,
                double mbPerSec, const char* result);

  // Writes the buffered lines. 0 when that fails (the lines stay for the next try). Otherwise,
  // when manage is not 0, trims the series to the history count (its result is reported but
  // does not change the result) and returns 1.
  int Flush(int manage);

  // The pending-action line of a preview: "<id, 8 digits> <KEYWORD> ..." (docs/logs.md);
  // uses the both-names option of the last Init. Length of the line; 0 for a kind outside
  // 1 to 8 or null arguments. The buffer form also gives 0 (and an empty buffer) when the
  // line does not fit in size-1 bytes.
  int BuildPendingActionString(const KRL_PathHash* paths, const tagDRX_SYNC_ACTION* action, std::string* line);
  u32 BuildPendingActionString(KRL_PathHash* paths, tagDRX_SYNC_ACTION* action, char* buffer, u32 size);

  // ---- state (each read under the lock) ----
  std::string GetLogDirectory();
  std::string GetLogFile();
  u32 GetFormat() const { return format_.load(); }
  u32 GetHistory();
  u32 GetBufferedLines();
  // Bytes the buffered lines take in the file (each line with its line break).
  u64 GetBufferedBytes();
  // Lines dropped so far because the buffer was full.
  u64 GetDroppedLines();

 protected:
  // Appends the buffered lines to the log file in blocks; the lines written leave the buffer.
  // 1 with nothing to write. Caller holds mutex_.
  int SaveLogFile();
  // Trims the series, always keeping the current file. Caller holds mutex_.
  int ManageLogFiles();
  // Frees every buffered line. 1. Caller holds mutex_.
  int ClearAll();
  // The text and CSV lines of an action (docs/logs.md); length of the line, 0 (line empty)
  // for a kind outside 1 to 8 or null arguments.
  u32 BuildActionStringText(DRX_SyncCommand* command, const KRL_PathHash* paths, const tagDRX_SYNC_ACTION* action,
                            double seconds, double mbPerSec, const char* result, std::string* line);
  u32 BuildActionStringCsv(DRX_SyncCommand* command, const KRL_PathHash* paths, const tagDRX_SYNC_ACTION* action,
                           double seconds, double mbPerSec, const char* result, std::string* line);

 private:
  // Adds one built line; the part of AddAction under the lock.
  int AppendLine(std::string&& line);
  void MarkWriteFailed();

  // Set by Init, read by the line builders on the run's threads.
  std::atomic<bool> display_command_name_{false};
  std::atomic<bool> display_both_names_{false};
  std::atomic<bool> disable_buffering_{false};
  std::atomic<u32> format_{0};

  DRX_Mutex mutex_;                   // a plain lock for everything below
  bool initialized_ = false;          // guarded by mutex_; set by a successful Init
  std::string log_directory_;         // guarded by mutex_
  std::string log_file_;              // guarded by mutex_; full path of the current file
  DRX_LogSeries series_;              // guarded by mutex_
  u32 history_ = 10;                  // guarded by mutex_
  std::deque<std::string> lines_;     // guarded by mutex_; built lines without line breaks
  u64 buffered_bytes_ = 0;            // guarded by mutex_; sum of line lengths + 1 each
  bool write_failed_ = false;         // guarded by mutex_; the last write attempt failed
  u32 lines_since_failure_ = 0;       // guarded by mutex_; lines offered since that failure
  u64 dropped_lines_ = 0;             // guarded by mutex_; total dropped
  u64 dropped_reported_ = 0;          // guarded by mutex_; of those, reported after a later write
  bool dropping_ = false;             // guarded by mutex_; dropping began and was reported
  bool uninit_reported_ = false;      // guarded by mutex_; AddAction before Init was reported
};
