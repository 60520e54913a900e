// DRX_SyncManager: one run of one sync command at a time - preparation (Init), the run's own
// thread with its three procedures (preview scan, streaming sync, preview sync), the scanner
// and copy workers it creates, the directory work and deletions it does itself, statistics,
// the pairs' saved state, and the end of the run (StopProcess). Threads, locks and the run
// lifecycle are described in docs/engine.md. Copying is the worker's, comparing the scanner's.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_intentfile.h"
#include "libbase/drx_list.h"
#include "libbase/drx_perf.h"
#include "libbase/drx_process.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_thread.h"
#include "libcore/command/synccommand.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libcore/engine/copymodes.h"
#include "libcore/engine/dirmodes.h"
#include "libcore/engine/rootlocks.h"
#include "libcore/state/pairstate.h"
#include "libcore/run/syncaction.h"
#include "libcore/engine/synchosts.h"
#include "libcore/logs/syncactionslog.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_processlog.h"

class DRX_SyncConfigUser;
class DRX_SyncPair;
class DRX_SyncScanner;
class DRX_SyncWorker;
class KRL_Config;
class KRL_PathHash;
struct DRX_CopyBufferSizes;
struct DRX_SyncRunSummary;

// Status items of GetStatusName/GetStatusIcon/GetStatusValue (bit values).
inline constexpr u32 DRX_SYNC_STATUS_CURRENT_FILE = 0x1;
inline constexpr u32 DRX_SYNC_STATUS_TOTAL_DIRS = 0x2;
inline constexpr u32 DRX_SYNC_STATUS_TOTAL_FILES = 0x4;
inline constexpr u32 DRX_SYNC_STATUS_TOTAL_SPACE = 0x8;
inline constexpr u32 DRX_SYNC_STATUS_SYNC_DIRS = 0x10;
inline constexpr u32 DRX_SYNC_STATUS_SYNC_FILES = 0x20;
inline constexpr u32 DRX_SYNC_STATUS_SYNC_SPACE = 0x40;
inline constexpr u32 DRX_SYNC_STATUS_PROCESS_TIME = 0x400;
inline constexpr u32 DRX_SYNC_STATUS_PERFORMANCE = 0x800;
inline constexpr u32 DRX_SYNC_STATUS_EXCLUDED_DIRS = 0x1000;
inline constexpr u32 DRX_SYNC_STATUS_EXCLUDED_FILES = 0x2000;
inline constexpr u32 DRX_SYNC_STATUS_EXCLUDED_SPACE = 0x4000;
inline constexpr u32 DRX_SYNC_STATUS_FREE_SPACE = 0x10000;
inline constexpr u32 DRX_SYNC_STATUS_ERRORS = 0x20000;
inline constexpr u32 DRX_SYNC_STATUS_LIMIT_FILES = 0x100000;
inline constexpr u32 DRX_SYNC_STATUS_LIMIT_SPACE = 0x200000;
inline constexpr u32 DRX_SYNC_SUPPORTED_STATUSES = 0x337C6F;
inline constexpr u32 DRX_SYNC_DEFAULT_STATUS_COUNT = 10;

// Statistics tick of the run's loops, in ms.
inline constexpr u32 DRX_SYNC_STATS_INTERVAL = 200;

// Fills what the histories record of a finished run from the engine (status, counters,
// times, its command copy's id, name, history setting and pairs). 0 for a null argument.
int DRX_GetSyncRunSummary(DRX_SyncManager* engine, DRX_SyncRunSummary* run);

// Threads and locks (see docs/engine.md):
// - The caller's thread: constructor, Init, StartProcess, Pause, Continue, StopProcess,
//   destructor; any thread: the getters (status, texts, counters, progress records).
// - The manager's thread (ThreadFunc): the run procedures, directory actions, statistics,
//   commit or discard of the pair states, pre- and post-sync actions.
// - Scanner and copy-worker threads: GetAction, ReleaseAction, the counter adders, the state
//   updates, SetCurrentFile, SetAborted/SetAbortStatusCode, the events and queues.
// Counters are atomics (single reads need no lock); the adders that change two counters
// together take the counters mutex. Texts (status, current file) have their own mutex and
// are read as copies. Additions to a pair's new state go through that pair state's own lock.
class DRX_SyncManager : public KRL_ProcManager, public DRX_ThreadObj {
 public:
  // The configurations, option record and controller stay the caller's; all may be used
  // for the manager's whole life. The controller may be null (no notifications). The
  // constructor reads the advanced options; call it with the user configuration's lock
  // held (shared) when other threads may change it.
  DRX_SyncManager(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                  DRX_SyncActionsCtrl* actionsCtrl);
  // Stops a running run first (as a cancel), then drops the pair states and the list.
  ~DRX_SyncManager() override;
  DRX_SyncManager(const DRX_SyncManager&) = delete;
  DRX_SyncManager& operator=(const DRX_SyncManager&) = delete;

  // KRL_ProcManager and DRX_ThreadObj both offer Destroy; the manager has one.
  void Destroy() override { delete this; }

  // ---- lifecycle (caller's thread) ----
  // Prepares a run of `command` (copied into the manager's own working copy, except in mode
  // 2, which keeps the preview scan's copy, list and states). Reads the user configuration:
  // hold its lock (shared) around Init when other threads may change it. 0 when the run
  // must not start (reported, process-log error, error actions). A preview sync is refused
  // unless the manager's previous run was a completed preview scan that kept its list
  // (preview mode 0) and no preview sync has run on that list since.
  int Init(DRX_SyncCommand* command, u32 processMode, u32 previewMode);
  // A run of `command` that its caller refuses before Init (the utility's own checks: a
  // source that does not exist, a pair whose directories are one, no pairs), after it told
  // why: the command is copied as Init copies it, `reason` goes into the process log (on
  // `path` when given), and the start ends as one Init refuses (a failed run at the time of
  // the attempt, with the error actions; nothing is reported). Always 0; between runs only.
  int RefuseRun(DRX_SyncCommand* command, u32 processMode, const char* path, const char* reason);
  // After an Init that another run kept out (GetBusyRoot() names the root), for a caller
  // that keeps a report of every start it refused (the utility's process log): the run
  // becomes a refused start as RefuseRun makes it, its process log holding "Cannot Lock
  // Directory (Another run is writing this directory.)" on that root, without the error
  // actions (the start was only kept out, as Init keeps it). Always 0; between runs only.
  int RecordBusyRefusal(DRX_SyncCommand* command, u32 processMode);
  // A run of mode 1 or 2 first locks every root it writes (rootlocks.h) and holds them until
  // it ends (also when it fails or is canceled); a preview scan writes nothing and locks
  // nothing. When another run holds one, Init answers 0 at once and has changed nothing (no
  // report above level 2, no process-log entry, no error actions, a kept preview list still
  // ready): GetBusyRoot() then names that root. Empty after any other Init.
  const std::string& GetBusyRoot() const { return busy_root_; }
  // Why the last Init or RefuseRun refused the start, as its report says it (the first
  // reason: "Source directory does not exist - <path>"); empty after a start that was not
  // refused. For the requester of a start, who is told with the refusal itself.
  const std::string& GetStartRefusal() const { return start_refusal_; }
  // The kept preview list may no longer be executed (its command changed since the scan): a
  // later preview sync is refused as when no preview scan came before, and the pair states
  // opened for it are thrown away. The list stays readable. Between runs only: 0 while a run
  // is in progress.
  int DiscardPreviewList();
  // 1 when every pair is usable; reports and process-log errors otherwise.
  int ValidateSyncPairs();
  int StartProcess() override;
  int Pause() override;
  int Continue() override;
  // Ends the run and publishes its results; after every StartProcess, also when the thread
  // has ended by itself. A run still running when it is called is canceled (status 17, no
  // commit, no directory times, no post-sync action), whatever `cancel` says: only a run
  // that finished by itself commits its state. Takes the user configuration's lock
  // (exclusive) to update the command's last-sync record and the user statistics: the
  // caller must not hold it. A second caller while one is at work gets 0.
  int StopProcess(int cancel) override;
  u32 ThreadFunc() override;
  // Called on the manager's thread once a run's final status is stored (an owner that polls
  // the status wakes at once instead of at its next pass). Set it before the first
  // StartProcess; it must not call back into this engine's StopProcess.
  void SetEndHook(std::function<void()> hook) { end_hook_ = std::move(hook); }

  int ResetAll(u32 processMode);
  int ClearAll();
  int ShowResults();

  // ---- status (any thread) ----
  int IsProgressReported() override { return GetProcessMode() == DRX_PROCESS_PREVIEW_SYNC ? 1 : 0; }
  u32 GetProgress() override { return progress_.load(std::memory_order_relaxed); }
  u32 GetProcessStatus() override { return process_status_.load(std::memory_order_acquire); }
  void SetProcessStatus(u32 status) { process_status_.store(status, std::memory_order_release); }
  // The status text; the pointer is a per-thread copy, valid until the same thread calls
  // GetStatusString or GetCurrentFile again.
  const char* GetStatusString() override;
  std::string GetStatusText() const;
  void SetStatusString(const char* text);
  int UpdateStatusString() override;
  // The current file, as GetStatusString.
  const char* GetCurrentFile();
  std::string GetCurrentFileText() const;
  // Workers call this with the file they start copying.
  void SetCurrentFile(const char* text);
  int BuildProgressString(char* buffer, u32 length);
  const char* GetProcessStatusName() { return DRX_GetProcessStatusName(GetProcessStatus()); }
  const char* GetProcessModeName() { return DRX_GetProcessModeName(GetProcessMode()); }
  u32 GetRepStatus() { return DRX_GetProcessRepStatus(GetProcessStatus()); }
  int IsOperationFailed();

  DRX_ProcessLog* GetProcessLog() override { return &process_log_; }
  KRL_Command* GetCommand() override { return &command_; }
  DRX_SyncCommand* GetSyncCommand() { return &command_; }
  DRX_ConfigObj* GetResults() override { return &results_; }

  u32 GetSupportedStatuses() override { return DRX_SYNC_SUPPORTED_STATUSES; }
  // Writes the ten default items; `max` must be at least 10 (0 is returned otherwise).
  u32 GetDefaultStatusList(u32* list, u32 max) override;
  const char* GetStatusName(u32 item) override;
  const char* GetStatusIcon(u32 item) override;
  int GetStatusValue(u32 item, char* text, u32 size) override;

  // "Sync Manager" debug fields: statuses, task counters, queue counts, workers.
  int GetDebugStatus(DRX_ConfigObj* record);
  // The progress record of a client's progress view (workers' progress and, with
  // withPending, the actions waiting in the input and process queues).
  int GetSyncProgress(u32 withPending, DRX_ConfigObj* record);
  int PendingActionsCallback(DRX_ConfigObj* record, tagDRX_SYNC_ACTION* action);

  // ---- counters (any thread reads; see the adders for writes) ----
  u32 GetTotalDirs() const { return total_dirs_.load(std::memory_order_relaxed); }
  u32 GetTotalFiles() override { return total_files_.load(std::memory_order_relaxed); }
  u64 GetTotalSpace() override { return total_space_.load(std::memory_order_relaxed); }
  u32 GetSyncItems() const { return sync_items_.load(std::memory_order_relaxed); }
  u32 GetSyncDirs() const { return sync_dirs_.load(std::memory_order_relaxed); }
  u32 GetSyncFiles() const { return sync_files_.load(std::memory_order_relaxed); }
  // Files whose permission bits the run set without copying them (attribute updates); a
  // preview counts those it would set.
  u32 GetSyncAttrs() const { return sync_attrs_.load(std::memory_order_relaxed); }
  u64 GetSyncSpace() const { return sync_space_.load(std::memory_order_relaxed); }
  u32 GetSelectedDirs() const { return selected_dirs_.load(std::memory_order_relaxed); }
  u32 GetSelectedFiles() const { return selected_files_.load(std::memory_order_relaxed); }
  u64 GetSelectedSpace() const { return selected_space_.load(std::memory_order_relaxed); }
  u32 GetExcludedDirs() const { return excluded_dirs_.load(std::memory_order_relaxed); }
  u32 GetExcludedFiles() const { return excluded_files_.load(std::memory_order_relaxed); }
  u64 GetExcludedSpace() const { return excluded_space_.load(std::memory_order_relaxed); }
  u32 GetErrorFiles() const { return error_files_.load(std::memory_order_relaxed); }
  u32 GetConsErrors() const { return cons_errors_.load(std::memory_order_relaxed); }
  // The error count of the run's process log.
  u32 GetSyncErrors() { return process_log_.GetErrorCount(); }
  u32 GetSubmittedTasks() const { return submitted_tasks_.load(std::memory_order_relaxed); }
  u32 GetCompletedTasks() const { return completed_tasks_.load(std::memory_order_relaxed); }
  u32 GetTotalActions() const { return total_actions_.load(std::memory_order_relaxed); }
  u32 GetScanStatus() const { return scan_status_.load(std::memory_order_relaxed); }
  u64 GetFreeDiskSpace() const { return free_disk_space_.load(std::memory_order_relaxed); }
  // The bytes of copy buffers the workers of the last run that started them allocated.
  u64 GetCopyBufferBytes() const { return copy_buffer_bytes_.load(std::memory_order_relaxed); }
  u64 GetStartTime() const { return start_time_.load(std::memory_order_relaxed); }
  u64 GetStopTime() const { return stop_time_.load(std::memory_order_relaxed); }
  // 1 after an Init that refused the run (until the next Init): a failed run that carried
  // nothing out.
  int IsStartRefused() const { return start_refused_.load(std::memory_order_relaxed); }
  u64 GetProcessTime() const { return process_time_.load(std::memory_order_relaxed); }
  double GetFilesPerSec() const { return files_per_sec_.load(std::memory_order_relaxed); }
  double GetMBPerSec() const { return mb_per_sec_.load(std::memory_order_relaxed); }
  u32 GetFileLimitHit() const { return file_limit_hit_.load(std::memory_order_relaxed); }
  void SetFileLimitHit(u32 value) { file_limit_hit_.store(value, std::memory_order_relaxed); }
  u32 GetSpaceLimitHit() const { return space_limit_hit_.load(std::memory_order_relaxed); }
  void SetSpaceLimitHit(u32 value) { space_limit_hit_.store(value, std::memory_order_relaxed); }

  // Adders of the scanner and the workers (counters mutex).
  // Total files + 1 and total space + size (the scanner, per file it sees).
  void AddTotals(u64 size);
  // Error files + 1 and consecutive errors + 1 (a failed file action).
  void AddErrorFiles();
  // Synchronized files + 1 and consecutive errors = 0 (a file action done).
  void AddSyncFiles();
  // Synchronized space + bytes (workers, per block written).
  void AddSyncSpace(u64 bytes);
  // Selected counters of a preview (no lock needed: atomics).
  void AddSelectedDirs() { selected_dirs_.fetch_add(1, std::memory_order_relaxed); }
  void AddSelectedFiles() { selected_files_.fetch_add(1, std::memory_order_relaxed); }
  void AddSelectedSpace(u64 bytes) { selected_space_.fetch_add(bytes, std::memory_order_relaxed); }
  void DelSelectedDirs();
  void DelSelectedFiles();
  void DelSelectedSpace(u64 bytes);
  // The counters mutex itself, for a caller that reads several counters as one.
  DRX_Mutex* GetCountersMutex() { return &counters_mutex_; }

  // ---- flags and modes (any thread) ----
  u32 GetProcessMode() const { return process_mode_.load(std::memory_order_acquire); }
  void SetProcessMode(u32 mode) { process_mode_.store(mode, std::memory_order_release); }
  u32 GetPreviewMode() const { return preview_mode_.load(std::memory_order_acquire); }
  void SetPreviewMode(u32 mode) { preview_mode_.store(mode, std::memory_order_release); }
  int IsPaused() const { return paused_.load(std::memory_order_acquire); }
  void SetPaused(int value) { paused_.store(value != 0 ? 1 : 0, std::memory_order_release); }
  int IsCanceled() const { return canceled_.load(std::memory_order_acquire); }
  void SetCanceled(int value) { canceled_.store(value != 0 ? 1 : 0, std::memory_order_release); }
  int IsAborted() const { return aborted_.load(std::memory_order_acquire); }
  void SetAborted(int value) { aborted_.store(value != 0 ? 1 : 0, std::memory_order_release); }
  // The error that aborts the run (its description becomes the status text); workers set it
  // before they set the abort event. DRX_INVALID_ID when none.
  u32 GetAbortStatusCode() const { return abort_status_code_.load(std::memory_order_acquire); }
  void SetAbortStatusCode(u32 code) { abort_status_code_.store(code, std::memory_order_release); }
  u32 GetSyncPriority() const { return command_.GetSyncPriority(); }
  int IsAbortOnCriticalErrors() const { return abort_on_critical_.load(std::memory_order_relaxed); }

  // ---- what the scanner and the workers use ----
  // Set while the run may proceed, reset while paused (manual reset).
  DRX_Event* GetPauseEvent() { return &pause_event_; }
  // Set by a worker (after SetAbortStatusCode) to end the run.
  DRX_Event* GetAbortEvent() { return &abort_event_; }
  DRX_SyncActionQueue* GetInputQueue() { return &input_queue_; }
  DRX_SyncActionQueue* GetProcessQueue() { return &process_queue_; }
  DRX_SyncActionQueue* GetOutputQueue() { return &output_queue_; }
  DRX_SyncActionList* GetSyncActions() { return &action_list_; }
  tagDRX_SYNC_LIST* GetActionList() { return action_list_.GetActionList(); }
  // The path table. While a scan runs the scanner adds to it (DRX_SyncActionList::AddDirPath):
  // other threads read it under GetPathLock, or through BuildActionPath.
  KRL_PathHash* GetPathHash() { return action_list_.GetPathHash(); }
  DRX_Mutex* GetPathLock() { return action_list_.GetPathLock(); }
  // DRX_BuildActionPath and DRX_BuildStateUpdatePath under the path table's lock.
  int BuildActionPath(u32 dirId, const char* name, std::string* out);
  int BuildStateUpdatePath(const tagDRX_SYNC_ACTION* action, std::string* out);
  // An action line of the sync actions log (when the command keeps one), under that lock.
  int AddSyncLogAction(tagDRX_SYNC_ACTION* action, double seconds, double mbPerSec, const char* result);
  DRX_SyncActionPool* GetActionPool() { return action_list_.GetMemPool(); }
  DRX_SyncLog* GetSyncLog() { return &sync_log_; }
  KRL_Config* GetConfig() const { return config_; }
  DRX_SyncConfigUser* GetUserConfig() const { return user_config_; }
  DRX_ConfigObj* GetOptionRecord() const { return options_; }

  // A record for the scanner to fill (see the action record's life in each process mode):
  // mode 0 keeping its list: a new pool record, then holds while the input queue has 63 or
  // more records (10 ms steps, until the manager's stop event); counting mode 0 and mode 1:
  // a free record from the output queue within `timeout` ms (0 when none); mode 2: 1 with
  // *out untouched. -1 when a new record cannot be allocated (the scan then ends with
  // DRX_ERR_NO_OBJECT rather than waiting for one). Thread-safe.
  int GetAction(tagDRX_SYNC_ACTION** out, u32 timeout);
  // Puts `count` fresh records into the output queue ("Total Actions" = count).
  int FillOutputQueue(u32 count);
  // A worker hands back a copy action: records success or failure in the pair's new state,
  // writes the sync log, counts the task completed and returns the record to the output
  // queue (type -1).
  int ReleaseAction(tagDRX_SYNC_ACTION* action, int ok, double seconds, double mbPerSec);
  // Gives every file that an in-place copy of a killed run left listed in an intent file of
  // `stateDirectory` the modification time 0 (through its pair's root, only while it is
  // below it and, with a restricted `limit`, while the root leads inside it). Every run does
  // this before it scans, under its allowed roots. The number of files.
  static u32 RecoverInPlaceWrites(const char* stateDirectory, const DRX_LinkLimit* limit = nullptr);
  // The run's intent file of in-place (bit-level) writes, null when the run keeps none.
  DRX_IntentFile* GetIntentFile() { return intent_file_.IsOpen() ? &intent_file_ : nullptr; }
  // Where the run's source trees may follow links (manager's thread; see link_limit_).
  const DRX_LinkLimit& GetLinkLimit() const { return link_limit_; }
  // The directories the run holds open for its user (dirmodes.h); the scanner holds there
  // the destination directories it cannot list for their bits.
  DRX_SyncDirModes* GetDirModes() { return &dir_modes_; }
  // The directories the run's roots are (see root_identities_): every tree of the run is bound
  // to them.
  std::shared_ptr<DRX_RootIdentities> GetRootIdentities() const { return root_identities_; }

  // ---- pair states ----
  int InitSyncState();
  // Adds a path to a set of the pair's new state (under the pair state's lock); nothing when the
  // pair has no state or no open new state. Always 1.
  int UpdateSyncState(DRX_SyncPair* pair, u32 set, const char* path);
  int SyncStateAddErrorAction(DRX_SyncPair* pair, u32 set, const char* path);
  // UpdateSyncState with the set of bits 8-15 of a state-update word, for a non-empty path.
  int UpdateState(DRX_SyncPair* pair, u32 word, const char* path);
  // A successful action: the path its state-update word names goes into the word's set (of
  // the action's pass: a second destination's action into that destination's sets).
  int UpdateSyncState(tagDRX_SYNC_ACTION* action);
  // An action that did not happen: copies and creations go into set 2, deletions into set 3
  // (a source file's also into set 0), each of the action's pass, and only when that pass
  // keeps state; a kept edit whose copy did not happen stays kept.
  int SyncStateAddErrorAction(tagDRX_SYNC_ACTION* action);
  // Commit: every new state becomes the pair's last state, but for a pair with a lost root
  // (a root moved or replaced during the run), whose new state is thrown away; then
  // ClearSyncState.
  int UpdateSyncState();
  // 1 when a root of the pair is lost for this run (DRX_RootIdentities).
  int HasLostRoot(const DRX_SyncPair* pair) const;
  // Looks at every root the run knows once more and names each lost one in the process log
  // (an error of the run): before the run keeps its state.
  void ReportLostRoots();
  // Discard: every new state is thrown away; then ClearSyncState.
  int DeleteSyncState();
  // Drops the pair-state objects (and the pairs' references to them).
  int ClearSyncState();
  u32 GetSyncStateCount() const { return pair_states_.Count(); }
  // The edits the pair's last completed run kept from their deletion (SYNC-TWO-WAY pairs,
  // DRX_SyncKeptEdits): 1 when it kept the path or a directory above it. For the scanner.
  int IsKeptEdit(DRX_SyncPair* pair, const char* path);

  // ---- run procedures (manager's thread; public for the tests of single steps) ----
  int DoPreviewScan();
  int DoStreamProc();
  int DoPreviewProc();
  int StartWorkers();
  int StopWorkers();
  int CheckFreeSpace();
  // Runs a pre- or post-sync action line with /bin/sh -c in a process group of its own and
  // waits for it; the stop event ends the group (the action and all it started). What the
  // action leaves running in its group is ended when the run is canceled or stopped, and let
  // go when the run ends by itself (EndActionProcesses). 0
  // for an empty line, a failed start or a stop; *error the platform code.
  int ExecuteActionCommand(const char* commandLine, u32* error);
  int ExecuteErrorActions();

 private:
  // What a directory or deletion action of the manager came to.
  enum class ActionResult { kDone, kFailed, kFatal };

  // The scanner of a run: stopped, then destroyed, on every way out of a procedure.
  struct ScannerStop {
    void operator()(DRX_SyncScanner* scanner) const;
  };
  using ScannerPtr = std::unique_ptr<DRX_SyncScanner, ScannerStop>;
  // What a procedure's loop does after one action.
  enum class Step { kNext, kEnd, kFail };
  // How a procedure's loop paces itself between two actions.
  struct Pace {
    bool withRates = false;     // MB/s in the statistics
    bool withProgress = false;  // the progress percent
    u32 delay = 0;              // ms on the stop event after the pause (the per-file delay)
  };

  // Init's work; Init drops the preview scan's states when a preview sync cannot start.
  int Prepare(DRX_SyncCommand* command, u32 processMode, u32 previewMode);
  // The adapters of syncmanager_hosts.cpp.
  std::unique_ptr<DRX_SyncScanHost> MakeScanHost();
  std::unique_ptr<DRX_SyncWorkHost> MakeWorkHost();
  // The scanner of the command's scan mode, started; null (`failure` reported) when it cannot
  // be made or started.
  ScannerPtr StartScanner(const char* failure);
  ScannerPtr CreateSyncScanner();
  void MirrorScanner(DRX_SyncScanner* scanner);
  // The loop of the two scanning procedures: every action the scanner sends goes to `handle`
  // until the scan has ended and its queue is empty, the run is stopped or aborted, or
  // `handle` ends it (kFail: the caller fails the run). A failed scan then aborts the run.
  Step ScanLoop(DRX_SyncScanner* scanner, DRX_PerfCounter* counter, const Pace& pace,
                const std::function<Step(tagDRX_SYNC_ACTION*)>& handle);
  // Between two actions of any procedure: the statistics tick, the scanner's counters (when
  // there is one), the pause and the delay; kEnd when the run is stopped or aborted.
  Step PaceRun(DRX_PerfCounter* counter, const Pace& pace, DRX_SyncScanner* scanner);
  // Hands a copy to the workers; a full process queue leaves it not carried out, and
  // `recycled` goes back into the output queue.
  void SubmitCopy(tagDRX_SYNC_ACTION* action, tagDRX_SYNC_ACTION* recycled, const char* method);
  // The pre- or post-sync action when the command has one; 0 (reported) when it failed.
  int RunSyncAction(bool pre);
  // The copy buffers of the run's `streams` workers are smaller than the command asks (the
  // machine's limit, DRX_PlanCopyBuffers): a warning of the process log and a level-4 report.
  void ReportSmallerBuffers(u32 streams, const DRX_CopyBufferSizes& sizes);
  // Another run holds `root`, which this run was about to write: reported and logged; 0.
  int RootHeldElsewhere(const char* method, const std::string& root);
  // Locks the roots missing at Init that exist by now (before the scan); 0 when another run
  // holds one (RootHeldElsewhere).
  int HoldAppearedRoots(const char* method);
  // Executes one directory, deletion or attribute action (types 3-9) on the manager's thread.
  ActionResult ExecuteManagerAction(tagDRX_SYNC_ACTION* action, const char* method);
  // An attribute update (DRX_SYNC_ACTION_UPDATE_DST_ATTR) of the destination file at `path`.
  ActionResult UpdateAttributes(tagDRX_SYNC_ACTION* action, std::string path, const char* method);
  // A file deletion that found the file changed since the scan: the file stays, an error of
  // the run ("Destination File Changed"), recorded in no set of the new state, so that the
  // next run of a two-way mode copies it to the other side.
  ActionResult KeepChangedFile(tagDRX_SYNC_ACTION* action, const std::string& path);
  // A directory deletion that found the directory not empty (a file kept, or one made since
  // the scan): the directory stays with a warning, never a critical error.
  ActionResult KeepDirectory(tagDRX_SYNC_ACTION* action, const std::string& path, const char* method);
  // Adds a path to this run's kept edits of the pair (when it keeps them).
  void AddKeptEdit(DRX_SyncPair* pair, const std::string& path);
  // Opens the kept edits of every SYNC-TWO-WAY pair (InitSyncState); 0 when one cannot be read.
  int OpenKeptEdits();
  // A copy to the source (or its directory's creation) that did not happen, of an edit the
  // last run kept: this run keeps it too.
  void CarryKeptEdit(tagDRX_SYNC_ACTION* action);
  // The statistics tick; `withRates` adds MB/s, `withProgress` the progress percent.
  void StatsTick(DRX_PerfCounter* counter, bool withRates, bool withProgress);
  void EndStats(DRX_PerfCounter* counter, bool withRates);
  // 1 when the run must not commit: canceled, aborted or stopped from outside.
  int IsRunInterrupted();
  int IsStopSet();
  // The run of the current process mode; 1 when it ran to its end (its status tells how).
  u32 RunMode();
  // Waits on the pause event, then on the stop event for `delay` ms; 1 when stopped.
  int PauseAndDelay(u32 delay);
  // The drain of modes 1 and 2: waits until the workers finished what was submitted.
  void DrainWorkers(DRX_PerfCounter* counter, bool withProgress);
  // Directory times, commit or discard, post-sync action (modes 1 and 2).
  int FinishRun();
  // The directory times of the pair's destination root `dest` (its destination or second
  // destination) from its source, through the run's trees; a root refused there, or any
  // other failure but a stop or a missing root, is an error of the process log.
  void SyncDirTimes(DRX_SyncPair* pair, const char* dest);
  // Ends a run from inside its loop as failed: scanner (when given) and workers stopped,
  // then the states discarded.
  int FailRun(ScannerPtr* scanner);
  // A scan in which not one pair could be scanned (each failed at a root): the run fails
  // (status 0) with its states discarded and no post-sync action. 0.
  int FailNoPairScanned(const char* method);
  // A copy the manager could not hand to a worker: reported (process log, sync log "ERROR"),
  // counted as an error file and recorded as not done in the pair's state.
  void ReportNotCarriedOut(tagDRX_SYNC_ACTION* action, const char* reason);
  // Before a run scans: files an earlier run was changing in place when it was killed get
  // the modification time 0, and directories it held open get their bits (DRX_SyncDirModes);
  // then, for a bit-level run, this run's intent file is opened.
  void PrepareInPlaceWrites();
  // Before an action writes into a directory (the one that holds its file, or the one above
  // the directory it makes or removes): a directory of the user's own whose bits shut the
  // run out is held open for the run (once per directory and run; nothing for a run that
  // passes over permission bits).
  void OpenForWrites(tagDRX_SYNC_ACTION* action);
  // A directory the run has just made whose final bits would shut the run out goes back to
  // the bits it was made with (0700) until the run ends.
  void HoldMadeDirectory(tagDRX_SYNC_ACTION* action, DRX_RootedTree* tree, const std::string& path);
  // The end of a run, however it ended: every directory held open gets its bits.
  void ReleaseDirModes();
  void FillResults();
  void SetFinalStatus(int cancel);
  void ReadAdvancedOptions();
  // format is one of the manager's own texts with one "%s" for argument, or the whole text
  // when argument is null.
  int AddProcessError(const char* path, const char* format, const char* argument);
  DRX_SyncPairState* FindPairState(DRX_SyncPair* pair);
  // The pair state the action's pass records into: null when the pair has none or the pass
  // (destination or second destination) keeps no state.
  DRX_SyncPairState* FindPassState(const tagDRX_SYNC_ACTION* action);
  int InitFailed(const char* message, const char* path, const char* processText);
  // Ends an Init that refuses the run, or a run refused before it (RefuseRun): status 0 and
  // "Cannot Start Sync Operation", the time of the attempt as start and stop time, and the
  // error actions. `reason` is kept for GetStartRefusal unless one was kept already (null:
  // "Cannot Start Sync Operation" when none was). Returns 0.
  // Without `errorActions` no error notification is sent (RecordBusyRefusal).
  int RefuseStart(const char* reason = nullptr, bool errorActions = true);
  // The common start of RefuseRun and RecordBusyRefusal (`method` names it in the report of a
  // run still in progress, 0): the manager as Init leaves it before its checks, the command copied.
  int BeginRefusal(const char* method, DRX_SyncCommand* command, u32 processMode);
  // The process-log entry of a root that another run is writing. 0.
  int AddBusyRootError(const std::string& root);
  // At the end of the run (manager's thread): ends the process groups of the run's pre- and
  // post-sync actions when `terminate`, else lets go of the actions that have ended.
  void EndActionProcesses(bool terminate);

  // Given at construction, never changed (no lock); the caller's. The user configuration is
  // read under its own lock (see Init and StopProcess).
  KRL_Config* config_;
  DRX_SyncConfigUser* user_config_;
  DRX_ConfigObj* options_;
  DRX_SyncActionsCtrl* actions_ctrl_;

  std::atomic<i32> stop_in_progress_{0};  // exchanged by StopProcess: one caller at a time
  DRX_Mutex counters_mutex_;              // guards compound updates of the counters below
  std::atomic<u32> process_status_{DRX_PROCESS_IDLE};  // atomic: any thread
  std::function<void()> end_hook_;  // set before the first run, read by the manager's thread

  mutable std::mutex text_mutex_;  // guards status_text_ and current_file_
  std::string status_text_;        // guarded by text_mutex_
  std::string current_file_;       // guarded by text_mutex_

  DRX_ConfigObj results_;  // written by StopProcess (caller's thread), read after it

  // Flags and modes: atomics, each read and written alone by any thread (no lock).
  std::atomic<i32> paused_{0};
  std::atomic<i32> canceled_{0};
  std::atomic<i32> aborted_{0};
  std::atomic<i32> abort_on_critical_{0};      // advanced option, read at construction and Init
  std::atomic<i32> verbose_notifications_{0};  // advanced option, read at Init
  std::atomic<i32> errors_to_system_log_{0};   // advanced option, read at Init
  std::atomic<u32> abort_status_code_{DRX_INVALID_ID};
  std::atomic<u32> process_mode_{DRX_INVALID_ID};
  std::atomic<u32> preview_mode_{0};
  std::atomic<u32> progress_{0};

  // Counters: atomics; compound updates (two counters together) under counters_mutex_.
  std::atomic<u32> total_dirs_{0};
  std::atomic<u32> total_files_{0};
  std::atomic<u64> total_space_{0};
  std::atomic<u32> sync_items_{0};
  std::atomic<u32> sync_dirs_{0};
  std::atomic<u32> sync_files_{0};
  std::atomic<u32> sync_attrs_{0};
  // A destination that keeps no permission bits was reported in this run (once a run).
  std::atomic<bool> no_modes_reported_{false};
  std::atomic<u64> sync_space_{0};
  std::atomic<u32> selected_dirs_{0};
  std::atomic<u32> selected_files_{0};
  std::atomic<u64> selected_space_{0};
  std::atomic<u32> excluded_dirs_{0};
  std::atomic<u32> excluded_files_{0};
  std::atomic<u64> excluded_space_{0};
  std::atomic<u32> error_files_{0};
  std::atomic<u32> cons_errors_{0};
  std::atomic<u32> submitted_tasks_{0};
  std::atomic<u32> completed_tasks_{0};
  std::atomic<u32> total_actions_{0};
  std::atomic<u32> next_action_id_{0};
  std::atomic<u32> file_limit_hit_{0};
  std::atomic<u32> space_limit_hit_{0};
  std::atomic<u64> free_disk_space_{0};
  std::atomic<u64> copy_buffer_bytes_{0};  // atomic: the manager's thread writes, any thread reads
  std::atomic<u64> start_time_{0};
  std::atomic<u64> stop_time_{0};
  std::atomic<u32> start_refused_{0};  // atomic: set by Init, read by status requests
  std::atomic<u64> process_time_{0};
  std::atomic<double> files_per_sec_{0.0};
  std::atomic<double> mb_per_sec_{0.0};
  std::atomic<u32> scan_status_{DRX_INVALID_ID};

  // Cached at Init from the user configuration, so the run reads no shared options.
  std::string state_directory_;     // manager's and caller's threads, between runs
  std::atomic<i32> check_disk_space_{0};  // atomic: written by Init, read by the manager's thread
  std::atomic<u32> min_disk_space_{0};    // atomic: as check_disk_space_

  // Preview-sync guard: 1 after a completed preview scan that kept its list, until the
  // next Init. Caller's thread only.
  i32 preview_list_ready_ = 0;
  // The roots the run writes, locked by Init, released when the run ends (manager's thread)
  // or will not start (caller's thread); has its own mutex.
  DRX_SyncRootLocks root_locks_;
  // The directories the run's roots are: taken by Init from the root locks and the roots'
  // paths (a preview sync keeps its preview scan's, which made the list it executes), and by
  // the run for a root it makes. Replaced by Init only, while no run goes; the object locks
  // itself.
  std::shared_ptr<DRX_RootIdentities> root_identities_;
  std::string busy_root_;  // caller's thread only: the root another run held at the last Init
  std::string start_refusal_;  // caller's thread only: why the last Init refused the start

  DRX_ProcessLog process_log_;   // has its own mutex
  DRX_IntentFile intent_file_;   // has its own mutex; opened per run by the manager's thread
  DRX_SyncDirModes dir_modes_;   // has its own mutex; begun and released by the manager's thread
  std::unordered_set<std::string> write_dirs_checked_;  // the manager thread's own: OpenForWrites, per run
  DRX_PairTrees manager_trees_;  // the manager thread's own: roots of actions 3-8, free space, directory times
  bool space_refused_ = false;   // the manager thread's own: the free-space check was refused this run
  // Where a source tree's followed links may lead ("AllowedRoots"), read when the run starts;
  // the manager thread's own (the workers' host takes a copy on that thread).
  DRX_LinkLimit link_limit_;
  DRX_Event pause_event_{1, 1};  // manual reset; set = the run may proceed
  DRX_Event abort_event_{1, 1};  // manual reset; reset by Init, set by a worker to abort
  DRX_Event drained_event_{0, 0};  // auto-reset; set by ReleaseAction when the completed tasks reach the submitted ones
  DRX_SyncCommand command_;      // the working copy: changed only by Init (caller's thread)
  DRX_SyncActionList action_list_;  // locks its path table itself (GetPathLock); one thread appends (syncactionlist.h)
  DRX_SyncLog sync_log_;         // has its own lock
  // The queues lock themselves.
  DRX_SyncActionQueue input_queue_{DRX_SYNC_INPUT_QUEUE};
  DRX_SyncActionQueue process_queue_{DRX_SYNC_PROCESS_QUEUE};
  DRX_SyncActionQueue output_queue_{DRX_SYNC_OUTPUT_QUEUE};
  // The adapters the scanner and the workers reach the run through: the scanner's made at
  // construction, the workers' by StartWorkers (it reads the error limits of that run); the
  // manager's thread replaces it only while no worker runs.
  std::unique_ptr<DRX_SyncScanHost> scan_host_;
  std::unique_ptr<DRX_SyncWorkHost> work_host_;

  // The pre- and post-sync actions of the current run, each holding its process group until
  // the run ends. Manager's thread while a run goes; the destructor after it.
  std::vector<std::unique_ptr<DRX_Process>> action_processes_;

  std::atomic<i32> workers_started_{0};  // atomic: the manager's thread writes, any reads
  std::mutex workers_mutex_;                // guards workers_ (the list and its walk)
  DRX_List<DRX_SyncWorker*> workers_;       // guarded by workers_mutex_; item id = index
  DRX_List<DRX_SyncPairState*> pair_states_;  // manager's or caller's thread, never both at once
  // The kept edits of the SYNC-TWO-WAY pairs of the run: made and dropped with the pair
  // states (no scanner or worker runs then); the map is read-only while they run, and each
  // list locks its own additions.
  std::unordered_map<const DRX_SyncPair*, std::unique_ptr<DRX_SyncKeptEdits>> kept_edits_;
};
