// DRX_SyncCommand: one named sync job with its pairs and every setting that governs how,
// when and with what traces it runs; its defaults, checks, record form and printing.
// The timer, schedule and change monitor operations are defined in commandtimer.cpp, the
// XML document in the XML module, UpdateLastSyncData with the sync manager.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_time.h"
#include "libbase/drx_types.h"
#include "libcore/command/keywords.h"
#include "libcore/command/syncpair.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_valuetrend.h"

class DRX_FileSystemMonitor;
class DRX_InputStats;
class DRX_SyncManager;
class KRL_Config;
class KRL_ConfigUser;
struct tagDRX_FSMON_CHANGE;

// ---- command names ----

// Most bytes of a command name (the name becomes part of file names).
inline constexpr u32 DRX_MAX_COMMAND_NAME = DRX_MAX_NAME - 1;

// 1 when `name` may name a command: not empty, at most 259 bytes, valid UTF-8, no "/",
// "\", NUL or other control byte (0x01-0x1F, 0x7F), no direction control (U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), and neither "." nor "..". The command
// list (add, rename, copy), the XML import and the request handlers all call it.
int DRX_ValidateCommandName(std::string_view name);
int DRX_ValidateCommandName(const char* name);

// The last hour, minute and second of a schedule's time of day (each starts at 0).
inline constexpr u32 DRX_SCHED_HOUR_LAST = 23;
inline constexpr u32 DRX_SCHED_MINUTE_LAST = 59;
inline constexpr u32 DRX_SCHED_SECOND_LAST = 59;
// A usable name made from a stored one that fails the check: bad bytes and direction
// controls become "_", the
// text is cut to 259 bytes on a character boundary, and a name that stays unusable
// becomes "Command <id>". Loading uses it so that one bad name never drops a command.
std::string DRX_MakeValidCommandName(std::string_view name, u32 id);

// ---- performance options ----

// The ten copy options of a command, in this order.
struct tagDRX_SYNC_PERF_OPTIONS {
  u32 CopyMode;         // DRX_COPY_MODE_*
  u32 BufferSize;       // copy buffer, bytes
  u32 BlsBufferSize;    // block of the bit-level copy, bytes
  u32 MemoryAlignment;  // alignment of copy buffers, bytes (a power of two)
  u32 LFCopyThreshold;  // size from which AUTO copies unbuffered, bytes
  u32 CopyRetryCount;   // attempts per file
  u32 CopyRetryDelay;   // ms between attempts
  u32 CopyVerifyMode;   // signature kind used to verify copies (0 to 7)
  u32 SizeVerifyDelay;  // ms between looks of the stable-source check
  u32 SizeVerifyCount;  // looks of the stable-source check (0: none)
};

// Copy buffer settings: their defaults and the values a command accepts.
inline constexpr u32 DRX_DEFAULT_BUFFER_SIZE = 524288;     // BufferSize of a new command
inline constexpr u32 DRX_DEFAULT_BLS_BUFFER_SIZE = 40960;  // BlsBufferSize of a new command
inline constexpr u32 DRX_DEFAULT_MEMORY_ALIGNMENT = 4096;  // MemoryAlignment of a new command
inline constexpr u32 DRX_MIN_COPY_BUFFER_SIZE = 4096;      // BufferSize and BlsBufferSize, bytes
inline constexpr u32 DRX_MAX_COPY_BUFFER_SIZE = 64u * 1024 * 1024;
inline constexpr u32 DRX_MIN_MEMORY_ALIGNMENT = 512;       // a power of two in between
inline constexpr u32 DRX_MAX_MEMORY_ALIGNMENT = 4096;

// ---- allowed values of the numeric settings ----

// Range flags.
inline constexpr u32 DRX_RANGE_CLAMP = 0x1;         // repair by clamping into min..max (else: use `repair`)
inline constexpr u32 DRX_RANGE_POW2_OR_ZERO = 0x2;  // the value must also be 0 or a power of two

// One checked u32 setting, by record key: setters refuse values outside it, loading repairs
// them (clamp or `repair`) with a warning, strict reads refuse them.
struct DRX_SyncSettingRange {
  const char* key;   // record key, also the accessor's name
  const char* what;  // words for messages, e.g. "sync priority"
  u32 min;
  u32 max;
  u32 repair;        // the value a bad stored value becomes (unless clamped)
  u32 flags;         // DRX_RANGE_*
};
std::span<const DRX_SyncSettingRange> DRX_GetSyncSettingRanges();
// The row of a key, or null.
const DRX_SyncSettingRange* DRX_FindSyncSettingRange(const char* key);
// 1 when value is allowed by the row.
int DRX_IsSyncSettingValid(const DRX_SyncSettingRange& range, u32 value);

// The pairs of a command; the list owns them (ids are the pair ids).
class DRX_SyncPairList : public DRX_List<DRX_SyncPair*> {
 public:
  DRX_SyncPairList() = default;
  ~DRX_SyncPairList() override { Clear(); }

 protected:
  void DestroyItemData(DRX_SyncPair*& pair) override { DRX_Destroy(pair); }
};

// Concurrency: a command has no lock of its own except the monitor mutex. Everything else
// is read and changed under the user configuration's lock by whoever owns the command
// (request handlers, the task manager, the end of a run); the engine works on its own copy.
class DRX_SyncCommand : public KRL_Command {
 public:
  // The user options are not owned; the advanced options decide the default copy flags.
  explicit DRX_SyncCommand(KRL_ConfigUser* options);
  // Stops the monitors and frees the pairs.
  ~DRX_SyncCommand() override;

  // ---- copies: only through records ----
  // Serialize `source` into a temporary record "Command" and Deserialize it here. The run
  // state (Running, SessionId, UserData, monitors) is not copied. 0 when either step fails.
  int SetContent(DRX_SyncCommand* source);
  // A new command on the same user options filled by SetContent(this); null on failure
  // ("Cannot create command object" when it cannot be made). The caller owns it.
  DRX_SyncCommand* Clone();

  // ---- pairs ----
  // Appends a pair under the next pair id (then increments it); *out (when not null)
  // receives it. Paths longer than 4095 bytes or a sync mode above 8 are refused (report,
  // 0, nothing added); "Cannot create sync pair object" when the pair cannot be made.
  int AddSyncPair(const char* source, const char* dest, u32 syncMode, DRX_SyncPair** out);
  // Removes and destroys the pair with that id; 0 when none. The next pair id stays.
  int DeleteSyncPair(u32 id);
  // Destroys every pair; the next pair id restarts at 0. 1.
  int ClearPairList();
  int GetFirstPair(DRX_SyncPair** out);
  // What a run of the command is called in its notifications and system log entries: its
  // name, or for a command without one (the utility's -sync) "<source> -> <destination>" of
  // its first pair (the name, empty, without a pair).
  std::string GetRunName() const;
  // The pair with that id, or null.
  DRX_SyncPair* GetPair(u32 id) const;
  DRX_SyncPairList* GetPairList() { return &pair_list_; }
  u32 GetPairCount() const { return pair_list_.Count(); }
  u32 GetNextPairId() const { return next_pair_id_; }

  // StopMonitor(), the base's ClearAll, the space trend's ClearAll, ClearPairList(). 1.
  int ClearAll();
  // Every setting to its default (Algorithms of the class description in
  // docs/sync-command.md); pairs, the base, log and e-mail options, the space trend and the
  // last-sync record stay. 1.
  int ResetAll();

  // ---- checks ----
  // 1 when every pair validates; else 0 with the first failing pair's message, or "No
  // source and destination directories defined" without pairs. message: at least 64 bytes.
  int Validate(char* message, u32 size);
  // 1 when no pair has two directories that are the same path (DRX_SyncPair::
  // CheckDistinctDirs); else 0 with the first such pair's message (and the pair in *failed,
  // when given). message: at least 64 bytes.
  int CheckPairDirs(char* message, u32 size, DRX_SyncPair** failed = nullptr);
  // The check of the pairs of a command that enters a configuration, one for every door (the
  // server's add, change, copy and import, the web restore, the utility's import): each
  // directory must be absolute as a run reads it, its %NAME% variables expanded (a relative
  // one would be taken from whatever the working directory is then): "<name> - the
  // directory of a sync pair must be an absolute path - <dir>"; and no pair's directories may
  // be one path (CheckDistinctDirs): "<name> - <its message>", unless the pair list is the
  // one `previous` holds (the command of the same id that this one replaces; null for a new
  // one), so that a pair stored so already does not block changes that leave it as it was.
  // An empty directory is left to the run, which refuses it. 1 when the pairs pass; 0 with
  // the refusal in *reason; -1 with "Cannot read the command." when a pair cannot be copied.
  int CheckEnteringPairs(DRX_SyncCommand* previous, std::string* reason);
  // 1 when no directory of one pair equals a directory of another pair.
  int CrossCheckDirs();
  // 1 when process mode, config mode, speed, priority, streams and the pairs (by id) match.
  int Compare(DRX_SyncCommand* other);
  int ProcessesNetworkLocations();
  // 1 when a pair runs the stateful two-way mode (sync mode 8 or second-destination mode 9).
  int IsStateful();
  // 1 when copy flags 0x2, 0x8 or 0x20 are set.
  int AreAdminPrivilegesRequired();
  // The cancel limit in seconds (value x 60 for units 0, x 3600 for units 1, else the value).
  u32 GetCancelTimeout();

  // ---- record form (commandrecord.cpp; keys in docs/sync-command.md) ----
  int Serialize(DRX_ConfigObj* record) override;
  // Loads a record: absent keys keep the current values; a bad stored value is repaired
  // with a warning (level 4), a duplicate or invalid pair id gets a new id (warning), a
  // non-empty name that fails DRX_ValidateCommandName is made valid (warning).
  int Deserialize(DRX_ConfigObj* record) override;
  // The same read; with DRX_READ_STRICT (records from requests) the first bad value,
  // duplicate pair id or invalid non-empty name fails (0) with a message. A failed read
  // leaves the command partly filled; the caller discards it.
  int Deserialize(DRX_ConfigObj* record, DRX_RecordReadMode mode, char* message, u32 size);
  int SerializePairList(DRX_ConfigObj* record);
  int DeserializePairList(DRX_ConfigObj* record);
  int DeserializePairList(DRX_ConfigObj* record, DRX_RecordReadMode mode, char* message, u32 size);
  // Rebuilds the last-sync record from the pairs of `command` (the engine's copy that ran).
  int UpdateLastSync(DRX_SyncCommand* command);
  // 1 when the last-sync record has no entry for the pair or the entry matches the pair.
  int ValidateLastSync(DRX_SyncPair* pair);
  // The identity under which the engine keeps the saved state of the command's stateful
  // pairs (DRX_SyncPairState::GetStateKey, MakeXmlStateKey). Empty, the default, means the
  // one of the command id. In memory only: neither stored nor sent; SetContent copies it.
  const std::string& GetStateKey() const { return state_key_; }
  void SetStateKey(const std::string& stateKey) { state_key_ = stateKey; }

  // ---- run data ----
  // Copies the engine's results into the last-run members (built with the sync manager).
  int UpdateLastSyncData(DRX_SyncManager* manager);
  // Hands the directories of every pair to the input statistics. 1.
  int UpdateInputStats(DRX_InputStats* stats, u64 first, u64 second);
  // A short form of the first pair's source ("NA" without pairs). 1.
  int BuildInputDescription(u32 maxLength, char* text, u32 size);
  // The command as ShowInfo prints it.
  std::string BuildInfoText();
  // Prints BuildInfoText() to standard output. 1.
  int ShowInfo();

  // ---- timer, schedule and change monitor (commandtimer.cpp) ----
  // Every time these read is DRX_GetTimerClock()'s. ResetTime never gives a due time at or
  // before the last one TakeDueTime used up, even when the clock went back since, as long as
  // that occurrence still counts: it is forgotten when the timer, schedule or monitor
  // settings change, and when the clock went back further than one round of the timer or
  // schedule (a wrong clock corrected: waiting for it would stall the command).
  int ResetTime();
  // The due time starts a run now: it is used up (remembered, and AbsStartTime moved on to
  // the next occurrence by ResetTime), so one occurrence starts the command at most once.
  int TakeDueTime();
  // Seconds until AbsStartTime. A due time further ahead than one round of the timer or
  // schedule (the clock went back) is computed again first, as one missed by more than the
  // grace is.
  int CalcTimeLeft(u64* seconds);
  // 1 when `other` starts by itself on the same timer, schedule and monitor settings (what
  // ResetTime and the used-up occurrence depend on), whatever else differs.
  int HasSameAutoStart(const DRX_SyncCommand& other) const;
  int IsTimeReady();
  int FormatAbsTime(u64 seconds, char* text, u32 size);
  // "NA", or the time until the next due time as CalcTimeLeft would count it, computed
  // without storing anything: status readers call it side by side under a shared lock.
  int BuildStatusString(char* text, u32 size);
  // Starts the monitors of the directories the monitor mode names. The count of changes
  // seen is kept when the same directories were watched last (a restart by the server:
  // an edit, a configuration load, pause and resume), else it starts from 0.
  int StartMonitor();
  // Stops the monitors; the count of changes stays.
  int StopMonitor();
  int ResetMonitor(u32 afterSync);
  // What the monitor watches: the monitor mode and the directories, one text; equal keys
  // watch the same directories.
  std::string GetMonitorKey() const;
  int MonitorCallback(tagDRX_FSMON_CHANGE* change);
  // Whole seconds since the monitors started or were last reset (0 when not active). A clock
  // set back to before that moment makes the moment now: the settling time is counted again
  // from there, never waited out until the clock catches up.
  u64 GetMonitorProcessTime();

  // ---- XML document (XML module) ----
  int ExportXml(KRL_Config* product, const char* path);
  int ImportXml(KRL_Config* product, const char* path);

  // ---- KRL_Command slots ----
  // Stores the mode unchanged; mode 1 sets delays 5/1 ms, mode 2 50/20 ms, any other 0/0.
  // The mode and the delays are read and written atomically here: the server slows down or
  // speeds up a running engine's copy while the engine reads its delays.
  void SetPerfMode(u32 mode) override;
  u32 GetPerfMode() override { return std::atomic_ref<u32>(perf_mode_).load(std::memory_order_relaxed); }
  u32 GetFileDelay() override { return std::atomic_ref<u32>(file_delay_).load(std::memory_order_relaxed); }
  u32 GetBlockDelay() override { return std::atomic_ref<u32>(block_delay_).load(std::memory_order_relaxed); }

  // ---- accessors ----
  // Setters returning int refuse a value outside the allowed range (DRX_GetSyncSettingRanges)
  // or a text that is too long or null with a report (level 5) and 0; the old value stays.

  // Mode and status.
  u32 GetProcMode() const { return proc_mode_; }
  int SetProcMode(u32 mode);
  u32 GetConfigMode() const { return config_mode_; }
  int SetConfigMode(u32 mode);
  u32 GetCommandStatus() const { return command_status_; }
  int SetCommandStatus(u32 status);
  int IsActive() const { return command_status_ == DRX_COMMAND_ACTIVE; }

  // Results of the last run.
  u64 GetTotalFiles() const { return total_files_; }
  void SetTotalFiles(u64 value) { total_files_ = value; }
  u64 GetTotalSpace() const { return total_space_; }
  void SetTotalSpace(u64 value) { total_space_ = value; }
  u64 GetFreeDiskSpace() const { return free_space_; }
  void SetFreeDiskSpace(u64 value) { free_space_ = value; }
  u32 GetSyncFiles() const { return sync_files_; }
  void SetSyncFiles(u32 value) { sync_files_ = value; }
  u64 GetSyncSpace() const { return sync_space_; }
  void SetSyncSpace(u64 value) { sync_space_ = value; }
  u32 GetSyncErrors() const { return sync_errors_; }
  void SetSyncErrors(u32 value) { sync_errors_ = value; }
  u64 GetProcessTime() const { return process_time_; }
  void SetProcessTime(u64 value) { process_time_ = value; }
  u64 GetAbsStartTime() const { return abs_start_time_; }
  void SetAbsStartTime(u64 value) { abs_start_time_ = value; }
  u64 GetAbsStopTime() const { return abs_stop_time_; }
  void SetAbsStopTime(u64 value) { abs_stop_time_ = value; }

  // Engine settings.
  void SetFileDelay(u32 ms) { std::atomic_ref<u32>(file_delay_).store(ms, std::memory_order_relaxed); }
  void SetBlockDelay(u32 ms) { std::atomic_ref<u32>(block_delay_).store(ms, std::memory_order_relaxed); }
  u32 GetSyncTimeDelta() const { return sync_time_delta_; }
  int SetSyncTimeDelta(u32 seconds);
  u32 GetSyncPriority() const { return sync_priority_; }
  int SetSyncPriority(u32 priority);
  u32 GetCopyMetaData() const { return copy_meta_data_; }
  void SetCopyMetaData(u32 flags) { copy_meta_data_ = flags; }
  u32 GetStreamCount() const { return stream_count_; }
  int SetStreamCount(u32 count);
  u32 GetScanMode() const { return scan_mode_; }
  int SetScanMode(u32 mode);
  u32 GetScanThreads() const { return scan_threads_; }
  int SetScanThreads(u32 count);
  u32 GetVersionsMode() const { return versions_mode_; }
  void SetVersionsMode(u32 mode) { versions_mode_ = mode; }
  u32 GetHistoryTasks() const { return history_tasks_; }
  void SetHistoryTasks(u32 count) { history_tasks_ = count; }
  u32 GetMaxPreviewActions() const { return max_preview_actions_; }
  void SetMaxPreviewActions(u32 count) { max_preview_actions_ = count; }
  int GetUseFilter() const { return use_filter_; }
  void SetUseFilter(int value) { use_filter_ = value != 0; }
  const char* GetFileFilter() const { return file_filter_.c_str(); }
  int SetFileFilter(const char* filter);  // at most 259 bytes

  // Logs.
  int GetSaveTaskLog() const { return save_task_log_; }
  void SetSaveTaskLog(int value) { save_task_log_ = value != 0; }
  const char* GetTaskLogDirectory() const { return task_log_directory_.c_str(); }
  int SetTaskLogDirectory(const char* path);  // at most 4095 bytes
  DRX_LogOptions* GetTaskLogOptions() { return &task_log_; }
  int GetSaveSyncLog() const { return save_sync_log_; }
  void SetSaveSyncLog(int value) { save_sync_log_ = value != 0; }
  const char* GetSyncLogDirectory() const { return sync_log_directory_.c_str(); }
  int SetSyncLogDirectory(const char* path);
  DRX_LogOptions* GetSyncLogOptions() { return &sync_log_; }
  int GetSaveErrorLog() const { return save_sync_error_log_; }
  void SetSaveErrorLog(int value) { save_sync_error_log_ = value != 0; }
  const char* GetErrorLogDirectory() const { return sync_error_log_directory_.c_str(); }
  int SetErrorLogDirectory(const char* path);
  DRX_LogOptions* GetErrorLogOptions() { return &error_log_; }

  // Actions before and after a run.
  int GetExecutePreSyncAction() const { return execute_pre_sync_action_; }
  void SetExecutePreSyncAction(int value) { execute_pre_sync_action_ = value != 0; }
  const char* GetPreSyncAction() const { return pre_sync_action_.c_str(); }
  int SetPreSyncAction(const char* action);  // at most 4095 bytes
  int GetExecutePostSyncAction() const { return execute_post_sync_action_; }
  void SetExecutePostSyncAction(int value) { execute_post_sync_action_ = value != 0; }
  const char* GetPostSyncAction() const { return post_sync_action_.c_str(); }
  int SetPostSyncAction(const char* action);

  // Notifications.
  int GetSendErrorNotifications() const { return send_error_notifications_; }
  void SetSendErrorNotifications(int value) { send_error_notifications_ = value != 0; }
  const char* GetErrorNotificationsAddress() const { return error_notifications_address_.c_str(); }
  int SetErrorNotificationsAddress(const char* address);  // at most 259 bytes
  DRX_EmailOptions* GetErrorNotificationsOptions() { return &error_notifications_; }
  int GetSendStatusNotifications() const { return send_status_notifications_; }
  void SetSendStatusNotifications(int value) { send_status_notifications_ = value != 0; }
  const char* GetStatusNotificationsAddress() const { return status_notifications_address_.c_str(); }
  int SetStatusNotificationsAddress(const char* address);
  DRX_EmailOptions* GetStatusNotificationsOptions() { return &status_notifications_; }

  // Performance options (read-only view; change them through the setters).
  const tagDRX_SYNC_PERF_OPTIONS* GetPerfOptions() const { return &perf_; }
  // Copies all ten after checking every one; 0 and nothing changed when one is refused.
  int SetPerfOptions(const tagDRX_SYNC_PERF_OPTIONS* options);
  u32 GetCopyMode() const { return perf_.CopyMode; }
  int SetCopyMode(u32 mode);
  // Copy buffer and bit-level block: DRX_MIN_COPY_BUFFER_SIZE to DRX_MAX_COPY_BUFFER_SIZE
  // bytes; alignment: a power of two from DRX_MIN_MEMORY_ALIGNMENT to DRX_MAX_MEMORY_ALIGNMENT.
  u32 GetBufferSize() const { return perf_.BufferSize; }
  int SetBufferSize(u32 bytes);
  u32 GetBlsBufferSize() const { return perf_.BlsBufferSize; }
  int SetBlsBufferSize(u32 bytes);
  u32 GetMemoryAlignment() const { return perf_.MemoryAlignment; }
  int SetMemoryAlignment(u32 bytes);
  u32 GetLFCopyThreshold() const { return perf_.LFCopyThreshold; }
  void SetLFCopyThreshold(u32 bytes) { perf_.LFCopyThreshold = bytes; }
  u32 GetCopyRetryCount() const { return perf_.CopyRetryCount; }
  void SetCopyRetryCount(u32 count) { perf_.CopyRetryCount = count; }
  u32 GetCopyRetryDelay() const { return perf_.CopyRetryDelay; }
  void SetCopyRetryDelay(u32 ms) { perf_.CopyRetryDelay = ms; }
  u32 GetCopyVerifyMode() const { return perf_.CopyVerifyMode; }
  int SetCopyVerifyMode(u32 mode);
  u32 GetSizeVerifyDelay() const { return perf_.SizeVerifyDelay; }
  void SetSizeVerifyDelay(u32 ms) { perf_.SizeVerifyDelay = ms; }
  u32 GetSizeVerifyCount() const { return perf_.SizeVerifyCount; }
  void SetSizeVerifyCount(u32 count) { perf_.SizeVerifyCount = count; }

  // Real-time monitor settings and state.
  int GetEnableMonitor() const { return enable_monitor_; }
  void SetEnableMonitor(int value) { enable_monitor_ = value != 0; }
  int IsMonitorActive() const { return monitor_active_; }
  void SetMonitorActive(int value) { monitor_active_ = value != 0; }
  u32 GetMonitorMode() const { return monitor_mode_; }
  int SetMonitorMode(u32 mode);
  u32 GetMonitorFlags() const { return monitor_flags_; }
  void SetMonitorFlags(u32 flags) { monitor_flags_ = flags; }
  u32 GetMonitorThreshold() const { return monitor_threshold_; }
  void SetMonitorThreshold(u32 changes) { monitor_threshold_ = changes; }
  u32 GetMonitorChanges() const { return monitor_changes_.load(std::memory_order_relaxed); }
  void SetMonitorChanges(u32 changes) { monitor_changes_.store(changes, std::memory_order_relaxed); }

  // Timer and schedule.
  int GetTimeSync() const { return time_sync_; }
  void SetTimeSync(int value) { time_sync_ = value != 0; }
  u32 GetTimeValue() const { return time_value_; }
  void SetTimeValue(u32 value) { time_value_ = value; }
  u32 GetTimeUnits() const { return time_units_; }
  int SetTimeUnits(u32 units);
  int GetSchedSync() const { return sched_sync_; }
  void SetSchedSync(int value) { sched_sync_ = value != 0; }
  u32 GetSchedMode() const { return sched_mode_; }
  int SetSchedMode(u32 mode);  // 0 every day, 1 to 7 Sunday to Saturday
  const tagDRX_TIME* GetSchedTime() const { return &sched_time_; }
  // 0..23, 0..59, 0..59 (DRX_SCHED_*_LAST); anything else is refused.
  int SetSchedTime(u32 hour, u32 minute, u32 second);

  // Cancel after.
  int GetCancelAfter() const { return cancel_after_; }
  void SetCancelAfter(int value) { cancel_after_ = value != 0; }
  u32 GetCancelTimeValue() const { return cancel_time_value_; }
  void SetCancelTimeValue(u32 value) { cancel_time_value_ = value; }
  u32 GetCancelTimeUnits() const { return cancel_time_units_; }
  void SetCancelTimeUnits(u32 units) { cancel_time_units_ = units; }  // 0 min, 1 hours, other seconds

  // Run state (not stored).
  int IsRunning() const { return running_; }
  void SetRunning(int value) { running_ = value != 0; }
  u32 GetSessionId() const { return session_id_; }
  void SetSessionId(u32 id) { session_id_ = id; }
  u32 UpdateSessionId() { return ++session_id_; }
  void* GetUserData() const { return user_data_; }
  void SetUserData(void* data) { user_data_ = data; }
  // The server's connection (its token) that added the command and has not set it since:
  // nothing of such a command is in force yet, and that connection may take it back. 0 for
  // none. Neither stored, sent nor copied (SetContent, Clone).
  u64 GetUnsetAddBy() const { return unset_add_by_; }
  void SetUnsetAddBy(u64 token) { unset_add_by_ = token; }

  // Trend and last-sync data.
  KRL_ValueTrend* GetSpaceTrend() { return &space_trend_; }
  DRX_ConfigObj* GetLastSync() { return &last_sync_; }

  // Keywords of single members.
  const char* GetConfigModeName() const { return DRX_GetConfigModeName(config_mode_); }
  const char* GetMonitorModeName() const { return DRX_GetMonitorModeName(monitor_mode_); }
  const char* GetTimeUnitsName() const { return DRX_GetTimeUnitsName(time_units_); }
  const char* GetProcModeName() const { return DRX_GetProcModeName(proc_mode_); }
  const char* GetCopyModeName() const { return DRX_GetCopyModeName(perf_.CopyMode); }

 protected:
  // Appends an empty pair under the next pair id (the XML import fills it).
  int AddSyncPair(DRX_SyncPair** out);
  // 0 when a directory of `pair` equals a directory of another pair.
  int CrossCheckPair(DRX_SyncPair* pair);
  // Starts one directory monitor (commandtimer.cpp).
  int StartMonitor(const char* directory);

 private:
  struct RecordKey;  // one row of the record layout (commandrecord.cpp)
  static std::span<const RecordKey> RecordKeys();

  // Checks `value` against the range row of `key`; reports and returns 0 when refused.
  int SetChecked(const char* key, const char* method, u32 value, u32* member);
  // Stores a text of at most `maxBytes` bytes; reports and returns 0 otherwise.
  int SetText(const char* method, const char* text, u32 maxBytes, std::string* member);
  // Appends a pair and takes the next id.
  int AppendPair(DRX_SyncPair* pair);

  // What decides when the command starts by itself (commandtimer.cpp). An occurrence used
  // up under other settings no longer holds the next one back.
  struct AutoStartSettings {
    i32 time_sync;
    u64 period;  // DRX_CalcTimerPeriod of the timer's value and units
    i32 sched_sync;
    u32 sched_mode;
    u16 sched_hour, sched_minute, sched_second;
    i32 enable_monitor;
    u32 monitor_mode, monitor_flags, monitor_threshold;
    bool operator==(const AutoStartSettings&) const = default;
  };
  AutoStartSettings GetAutoStartSettings() const;
  // One round of the timer (its period) or of the schedule (a day or a week). 0 without
  // either, or with an invalid unit.
  u64 GetDueReach() const;
  // The occurrence TakeDueTime used up while it still counts (taken under the present
  // settings, at most one round ahead of `now`), else 0. Changes nothing: the status readers
  // call CalcTimeLeft side by side; ResetTime, TakeDueTime and SetContent forget it.
  u64 GetTakenDueTime(u64 now) const;
  // The due time ResetTime would set at `now`; 0 when there is none (no timer or schedule,
  // or invalid settings).
  u64 NextDueTime(u64 now) const;
  // Seconds from `now` until `*due`; a due time missed by more than the grace or further
  // ahead than one round is replaced in `*due` by the next one first. Changes nothing else.
  int TimeLeftAt(u64 now, u64* due, u64* seconds) const;

  // Mode and status.
  u32 proc_mode_ = 0;
  u32 config_mode_ = 0;
  u32 command_status_ = 1;

  // Pairs.
  DRX_SyncPairList pair_list_;
  u32 next_pair_id_ = 0;

  // Results of the last run.
  u64 total_files_ = 0;
  u64 total_space_ = 0;
  u64 free_space_ = 0;
  u32 sync_files_ = 0;
  u64 sync_space_ = 0;
  u32 sync_errors_ = 0;
  u64 process_time_ = 0;
  u64 abs_start_time_ = 0;  // next due time of the timer or schedule
  u64 abs_stop_time_ = 0;   // when the results were last written

  // Engine settings.
  u32 perf_mode_ = 0;
  u32 file_delay_ = 0;
  u32 block_delay_ = 0;
  u32 sync_time_delta_ = 2;
  u32 sync_priority_ = 1;
  u32 copy_meta_data_ = DRX_COPY_FLAG_ATTR;
  u32 stream_count_ = 1;
  u32 scan_mode_ = 0;
  u32 scan_threads_ = 1;
  u32 versions_mode_ = 0;
  u32 history_tasks_ = 10;
  u32 max_preview_actions_ = 10000;
  i32 use_filter_ = 0;
  std::string file_filter_ = "*";

  // Logs.
  i32 save_task_log_ = 0;
  std::string task_log_directory_;
  DRX_LogOptions task_log_;
  i32 save_sync_log_ = 0;
  std::string sync_log_directory_;
  DRX_LogOptions sync_log_;
  i32 save_sync_error_log_ = 0;
  std::string sync_error_log_directory_;
  DRX_LogOptions error_log_;

  // Actions.
  i32 execute_pre_sync_action_ = 0;
  std::string pre_sync_action_;
  i32 execute_post_sync_action_ = 0;
  std::string post_sync_action_;

  // Notifications.
  i32 send_error_notifications_ = 0;
  std::string error_notifications_address_;
  DRX_EmailOptions error_notifications_{3, 3, 0};
  i32 send_status_notifications_ = 0;
  std::string status_notifications_address_;
  DRX_EmailOptions status_notifications_{5, 3, 0};

  // Performance options.
  tagDRX_SYNC_PERF_OPTIONS perf_{};

  // Real-time monitor. The monitor threads call MonitorCallback.
  i32 enable_monitor_ = 0;
  i32 monitor_active_ = 0;  // changed by StartMonitor/StopMonitor, one thread at a time
  u32 monitor_mode_ = 0;
  u32 monitor_flags_ = 383;
  u32 monitor_threshold_ = 100;
  std::atomic<u32> monitor_changes_{0};     // changed under monitor_mutex_; read without it
  std::atomic<u64> monitor_reset_time_{0};  // changed under monitor_mutex_; read without it
  DRX_Mutex monitor_mutex_;                 // guards changes of the two members above
  DRX_List<DRX_FileSystemMonitor*> monitor_list_;  // owned monitors; StopMonitor destroys them
  // GetMonitorKey() of the last StartMonitor; changed with monitor_active_, and kept over a
  // SetContent, as the count is (both are the run-time state, not the command's content).
  std::string monitor_key_;

  // Timer and schedule.
  i32 time_sync_ = 0;
  u32 time_value_ = 10;
  u32 time_units_ = 0;
  i32 sched_sync_ = 0;
  u32 sched_mode_ = 0;
  tagDRX_TIME sched_time_{12, 0, 0, 0};
  u64 taken_due_time_ = 0;  // the last due time that started a run (TakeDueTime); not stored
  AutoStartSettings taken_settings_{};  // the settings taken_due_time_ was used up under

  // Cancel after.
  i32 cancel_after_ = 0;
  u32 cancel_time_value_ = 2;
  u32 cancel_time_units_ = 1;

  // Run state.
  i32 running_ = 0;
  u32 session_id_ = 0;
  void* user_data_ = nullptr;  // owned by whoever sets it
  u64 unset_add_by_ = 0;

  // Trend and last-sync data.
  KRL_ValueTrend space_trend_;
  DRX_ConfigObj last_sync_{"LastSync"};
  std::string state_key_;  // empty: the command id's
};
