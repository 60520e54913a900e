// DRX_SyncManager: construction, preparation (Init, ValidateSyncPairs), start, pause and
// stop of a run, the results and final status, and the error actions. The run's own thread
// is in syncmanager_run.cpp, records and pair states in syncmanager_state.cpp, the status
// readers in syncmanager_status.cpp.
#include "libcore/engine/syncmanager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "libbase/drx_errors.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rootpath.h"
#include "libbase/drx_syslog.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/state/pairstate.h"
#include "libcore/history/historytask.h"
#include "libcore/logs/tasklogs.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_crashlog.h"
#include "libkrl/krl_rules.h"

namespace {

constexpr const char kCannotStart[] = "Cannot Start Sync Operation";
constexpr const char kInProgress[] = "Operation In Progress, Please Wait ...";
constexpr const char kPaused[] = "Operation Paused, Press 'Continue' To Resume ...";

// The run's name in a report: the command's, or "<source> -> <destination>" for one without a name.
std::string ShortName(const DRX_SyncCommand& command) { return DRX_BuildShortName(command.GetRunName(), 32); }

std::string ErrorDescription(u32 code) { return DRX_GetErrorText(code); }

}  // namespace

DRX_SyncManager::DRX_SyncManager(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                                 DRX_SyncActionsCtrl* actionsCtrl)
    : DRX_ThreadObj(0),
      config_(config),
      user_config_(userConfig),
      options_(options),
      actions_ctrl_(actionsCtrl),
      status_text_("Idle"),
      current_file_("Idle"),
      results_("Results"),
      process_log_(config, userConfig),
      command_(userConfig),
      scan_host_(MakeScanHost()) {
  ReadAdvancedOptions();
  const bool valid = DRX_ThreadObj::IsValid() && counters_mutex_.IsValid() &&
                     pause_event_.IsValid() && abort_event_.IsValid() && process_log_.IsValid() &&
                     command_.IsValid() && action_list_.IsValid() && input_queue_.IsValid() &&
                     process_queue_.IsValid() && output_queue_.IsValid() && user_config_ != nullptr;
  SetValid(valid ? 1 : 0);
}

DRX_SyncManager::~DRX_SyncManager() {
  // A run still going is canceled: nothing of it is committed.
  if (GetProcessStatus() == DRX_PROCESS_RUNNING || GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    SetCanceled(1);
    pause_event_.Set();
  }
  Unlock(__FILE__);
  StopWorkers();
  ClearSyncState();
  ClearAll();
}

void DRX_SyncManager::ReadAdvancedOptions() {
  if (user_config_ == nullptr) return;
  abort_on_critical_.store(user_config_->GetAdvancedOption("Abort Operation on Critical Errors"));
  verbose_notifications_.store(user_config_->GetAdvancedOption("Send Verbose Error Notifications"));
  errors_to_system_log_.store(user_config_->GetAdvancedOption("Send Errors To System Event Log"));
}

int DRX_SyncManager::ClearAll() { return action_list_.ClearAll(); }

int DRX_SyncManager::ResetAll(u32 processMode) {
  canceled_.store(0);
  progress_.store(0);
  paused_.store(0);
  SetProcessStatus(DRX_PROCESS_IDLE);
  if (processMode != DRX_PROCESS_PREVIEW_SYNC) {
    total_dirs_.store(0);
    total_files_.store(0);
    total_space_.store(0);
    selected_files_.store(0);
    selected_space_.store(0);
    ClearAll();
  }
  free_disk_space_.store(0);
  no_modes_reported_.store(false);
  start_time_.store(0);
  stop_time_.store(0);
  start_refused_.store(0);
  process_time_.store(0);
  files_per_sec_.store(0.0);
  mb_per_sec_.store(0.0);
  for (auto* counter : {&sync_dirs_, &sync_files_, &sync_attrs_, &sync_items_, &excluded_dirs_, &excluded_files_, &selected_dirs_,
                        &submitted_tasks_, &completed_tasks_, &error_files_, &cons_errors_, &total_actions_,
                        &next_action_id_}) {
    counter->store(0);
  }
  // A preview sync measures its progress against the selection of the preview as the
  // client left it (the list's totals follow every selection change).
  if (processMode == DRX_PROCESS_PREVIEW_SYNC) {
    selected_dirs_.store(action_list_.GetSelectedDirs());
    selected_files_.store(action_list_.GetSelectedFiles());
    selected_space_.store(action_list_.GetSelectedSpace());
  }
  sync_space_.store(0);
  excluded_space_.store(0);
  workers_started_.store(0);
  SetCurrentFile("Idle");
  scan_status_.store(DRX_INVALID_ID);
  results_.Clear();
  process_log_.Clear();
  input_queue_.Reset();
  process_queue_.Reset();
  output_queue_.Reset();
  abort_event_.Reset();
  drained_event_.Reset();
  aborted_.store(0);
  abort_status_code_.store(DRX_INVALID_ID);
  return 1;
}

int DRX_SyncManager::AddProcessError(const char* path, const char* format, const char* argument) {
  const char* object = path != nullptr && path[0] != '\0' ? path : "NA";
  std::string text = format;
  const size_t at = text.find("%s");
  if (argument != nullptr && at != std::string::npos) text.replace(at, 2, argument);
  return process_log_.AddError(object, "%s", text.c_str());
}

int DRX_SyncManager::InitFailed(const char* message, const char* path, const char* processText) {
  if (message != nullptr) DRX_Report()(DRX_LEVEL_ERROR, "%s", message);
  DRX_Report()(DRX_LEVEL_ERROR, "Cannot start sync command - %s", ShortName(command_).c_str());
  AddProcessError(path, processText, nullptr);
  return RefuseStart(processText);
}

int DRX_SyncManager::RefuseStart(const char* reason, bool errorActions) {
  if (start_refusal_.empty()) start_refusal_ = reason != nullptr ? reason : kCannotStart;
  // A failed run for the notifications, the system log and the caller's exit code, at the
  // time of the attempt; the caller records no history for it (nothing was carried out).
  const u64 now = DRX_GetAbsTime();
  start_time_.store(now);
  stop_time_.store(now);
  start_refused_.store(1);
  SetProcessStatus(DRX_PROCESS_FAILED);
  SetStatusString(kCannotStart);
  // As at the end of a run: a preview scan sends no error notification.
  if (errorActions && GetProcessMode() != DRX_PROCESS_PREVIEW_SCAN) ExecuteErrorActions();
  return 0;
}

int DRX_SyncManager::Init(DRX_SyncCommand* command, u32 processMode, u32 previewMode) {
  if (GetProcessStatus() == DRX_PROCESS_RUNNING || GetThreadStatus() == DRX_THREAD_STATUS_RUNNING ||
      stop_in_progress_.load() != 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::Init: a run of this manager is still in progress");
    return 0;
  }
  busy_root_.clear();
  start_refusal_.clear();
  const int prepared = Prepare(command, processMode, previewMode);
  if (prepared) return 1;
  root_locks_.Release();
  if (root_identities_ != nullptr) root_identities_->StopWatching();
  // A preview sync that cannot start leaves no open state behind; one that another run keeps
  // out has touched nothing and may start later.
  if (processMode == DRX_PROCESS_PREVIEW_SYNC && busy_root_.empty()) DeleteSyncState();
  return 0;
}

int DRX_SyncManager::RefuseRun(DRX_SyncCommand* command, u32 processMode, const char* path, const char* reason) {
  if (!BeginRefusal("RefuseRun", command, processMode)) return 0;
  AddProcessError(path, reason != nullptr ? reason : kCannotStart, nullptr);
  return RefuseStart(reason);
}

int DRX_SyncManager::RecordBusyRefusal(DRX_SyncCommand* command, u32 processMode) {
  const std::string root = busy_root_;
  if (!BeginRefusal("RecordBusyRefusal", command, processMode)) return 0;
  AddBusyRootError(root);
  return RefuseStart(nullptr, false);
}

int DRX_SyncManager::BeginRefusal(const char* method, DRX_SyncCommand* command, u32 processMode) {
  if (GetProcessStatus() == DRX_PROCESS_RUNNING || GetThreadStatus() == DRX_THREAD_STATUS_RUNNING ||
      stop_in_progress_.load() != 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::%s: a run of this manager is still in progress", method);
    return 0;
  }
  busy_root_.clear();
  start_refusal_.clear();
  root_locks_.Release();
  DiscardPreviewList();  // as any run after a preview scan, it uses the kept list up
  SetProcessMode(processMode);
  SetPreviewMode(0);
  ResetAll(processMode);
  ReadAdvancedOptions();
  // The notifications and reports name the run by its command (or its directories).
  if (command != nullptr) command_.SetContent(command);
  return 1;
}

int DRX_SyncManager::DiscardPreviewList() {
  if (GetProcessStatus() == DRX_PROCESS_RUNNING || GetThreadStatus() == DRX_THREAD_STATUS_RUNNING ||
      stop_in_progress_.load() != 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::DiscardPreviewList: a run of this manager is still in progress");
    return 0;
  }
  if (preview_list_ready_) {
    preview_list_ready_ = 0;
    DeleteSyncState();
  }
  return 1;
}

int DRX_SyncManager::Prepare(DRX_SyncCommand* command, u32 processMode, u32 previewMode) {
  if (!IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::Init: the sync manager is not valid");
    return 0;
  }
  // Before anything else: a run that another run keeps out of a root it writes changes
  // nothing, not even the list a preview sync would execute.
  // The directories the run's roots are: a preview sync executes the list its preview scan
  // made of the scan's roots, so it keeps them (a root replaced in between is lost for it).
  if (processMode != DRX_PROCESS_PREVIEW_SYNC || preview_list_ready_ == 0 || root_identities_ == nullptr) {
    root_identities_ = std::make_shared<DRX_RootIdentities>();
  }
  // Notified of changes on the roots' paths, the run's trees need no look at a path for each
  // operation (without notifications they look). The run's end stops the watch.
  root_identities_->Watch();
  if (processMode == DRX_PROCESS_PREVIEW_SCAN) {
    root_locks_.Release();
  } else if (!root_locks_.Acquire(processMode == DRX_PROCESS_PREVIEW_SYNC ? &command_ : command, &busy_root_,
                                  root_identities_)) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_SyncManager::Init: another run is writing %s", busy_root_.c_str());
    return 0;
  }
  // A preview sync executes the list of the preview scan just before it, once.
  const i32 listReady = preview_list_ready_;
  preview_list_ready_ = 0;
  SetProcessMode(processMode);
  SetPreviewMode(previewMode);
  ResetAll(processMode);
  ReadAdvancedOptions();

  if (processMode == DRX_PROCESS_PREVIEW_SYNC && !listReady) {
    return InitFailed(
        "DRX_SyncManager::Init: no preview list to execute (a preview scan that keeps its list must come first, "
        "and a list is executed once)",
        nullptr, "There is no preview list to execute; run a new preview.");
  }
  if (processMode != DRX_PROCESS_PREVIEW_SYNC) {
    if (command == nullptr || !command_.SetContent(command)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::Init: cannot copy the sync command");
      SetStatusString(kCannotStart);
      return 0;
    }
    DRX_SearchRuleList* defaults = user_config_->GetRules();
    DRX_SearchRuleList* own = command_.GetSearchRules();
    if (defaults != nullptr && own != nullptr && defaults->GetRuleCount() != 0 && own->GetRuleCount() == 0) {
      own->SetContent(defaults);
    }
    DRX_ConfigObj* defaultDirs = user_config_->GetExcludeDirs();
    if (defaultDirs->GetFieldCount() != 0 && command_.GetExcludeDirs()->GetFieldCount() == 0) {
      command_.GetExcludeDirs()->CopyFrom(defaultDirs);
    }
  }

  if (command_.GetPairCount() == 0) {
    return InitFailed("Source and destination directories are not specified.", nullptr,
                      "Source and destination directories are not specified.");
  }
  if (!ValidateSyncPairs()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot start file sync command - %s", ShortName(command_).c_str());
    return RefuseStart();
  }
  // The roots the locks did not take (read-only sources, a preview scan's roots) are the
  // directories their paths lead to now; a locked one must be its lock's.
  for (auto* item = command_.GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = item->GetData();
    if (pair == nullptr) continue;
    root_identities_->BindPath(pair->GetSource());
    root_identities_->BindPath(pair->GetDest());
    if (pair->GetDest2Mode() != 0) root_identities_->BindPath(pair->GetDest2());
  }

  const u32 meta = command_.GetCopyMetaData();
  if (processMode != DRX_PROCESS_PREVIEW_SCAN && (meta & (DRX_COPY_FLAG_OWNER | DRX_COPY_FLAG_DACL | DRX_COPY_FLAG_SACL)) != 0) {
    u32 error = 0;
    if (!DRX_ElevatePermissions(meta, &error)) {
      AddProcessError(nullptr, "Cannot Enable Backup Privileges (%s)", ErrorDescription(error).c_str());
    }
  }

  if (command_.GetSaveSyncLog() && !sync_log_.Init(user_config_, &command_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "The specified sync log directory is invalid.");
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot start sync command - %s", ShortName(command_).c_str());
    AddProcessError(command_.GetSyncLogDirectory(), "The specified sync log directory is invalid.", nullptr);
    return RefuseStart("The specified sync log directory is invalid.");
  }

  if (processMode != DRX_PROCESS_PREVIEW_SYNC) ClearSyncState();

  if (processMode == DRX_PROCESS_PREVIEW_SCAN || processMode == DRX_PROCESS_STREAM_SYNC) {
    DRX_SearchRuleList* rules = command_.GetSearchRules();
    if (rules == nullptr || !rules->Init(config_, user_config_, options_)) {
      return InitFailed("Cannot initialize file matching rules.", nullptr, "Cannot initialize file matching rules.");
    }
  }

  // What the run needs of the user configuration, read now under the caller's lock.
  state_directory_ = user_config_->GetStateDirectory();
  check_disk_space_.store(user_config_->GetCheckDiskSpace());
  min_disk_space_.store(user_config_->GetMinDiskSpace());
  return 1;
}

int DRX_SyncManager::ValidateSyncPairs() {
  struct Failure {
    const char* processText;
    const char* reportFormat;
  };
  auto fail = [this](const char* path, const Failure& failure) {
    AddProcessError(path, failure.processText, nullptr);
    std::string report = failure.reportFormat;
    const size_t at = report.find("%s");
    if (path != nullptr && at != std::string::npos) report.replace(at, 2, path);
    DRX_Report()(DRX_LEVEL_ERROR, "%s", report.c_str());
    start_refusal_ = report;
    return 0;
  };
  for (auto* item = command_.GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = item->GetData();
    if (pair == nullptr) continue;
    if (pair->GetSource()[0] == '\0') {
      return fail(nullptr, {"The source directory is empty.", "The source directory is empty."});
    }
    if (pair->GetDest()[0] == '\0') {
      return fail(nullptr, {"The destination directory is empty.", "The destination directory is empty."});
    }
    pair->ExpandEnvStrings();
    // A relative directory would be taken from whatever the working directory is now (a cron
    // job's home, the server's "/"): a configuration written by hand or by an older build, a
    // command file of a batch.
    if (const std::string relative = pair->FindRelativeDir(); !relative.empty()) {
      return fail(relative.c_str(), {"The directory of a sync pair must be an absolute path.",
                                     "The directory of a sync pair must be an absolute path - %s"});
    }
    // A pair whose directories are one would compare a tree with itself and write into its
    // source: one path (a command stored before such pairs were refused), or one directory
    // under two names (a link, a bind mount), as the roots are found now.
    char distinct[DRX_SYNC_MESSAGE_SIZE] = "";
    if (!pair->CheckDistinctDirs(distinct, sizeof distinct) || !pair->CheckDistinctRoots(distinct, sizeof distinct)) {
      const std::string report = std::string(distinct) + " - %s";
      return fail(pair->GetSource(), {distinct, report.c_str()});
    }
    const u32 meta = command_.GetCopyMetaData();
    if (!DRX_IsRootPathExists(pair->GetSource())) {
      return fail(pair->GetSource(), {"Source directory does not exist.", "Source directory does not exist - %s"});
    }
    if (!DRX_IsRootPathExists(pair->GetDest())) {
      return fail(pair->GetDest(),
                  {"Destination directory does not exist.", "Destination directory does not exist - %s"});
    }
    if (!DRX_IsPathExists(pair->GetSource())) {
      return fail(pair->GetSource(), {"Source directory does not exist.", "Source directory does not exist - %s"});
    }
    if ((meta & DRX_COPY_FLAG_ABORT_NO_SOURCE) != 0 && !DRX_IsDirPopulated(pair->GetSource())) {
      return fail(pair->GetSource(), {"There are no files in the source directory.",
                                      "There are no files in the source directory - %s"});
    }
    if ((meta & DRX_COPY_FLAG_ABORT_NO_DEST) != 0 && !DRX_IsDirPopulated(pair->GetDest())) {
      return fail(pair->GetDest(), {"There are no files in the destination directory.",
                                    "There are no files in the destination directory - %s"});
    }
    if (pair->GetDest2Mode() != 0) {
      if (pair->GetDest2()[0] == '\0') {
        return fail(nullptr,
                    {"The second destination directory is empty.", "The second destination directory is empty."});
      }
      if (!DRX_IsRootPathExists(pair->GetDest2())) {
        return fail(pair->GetDest2(),
                    {"Second destination path does not exist.", "Second destination path does not exist - %s"});
      }
      if ((meta & DRX_COPY_FLAG_ABORT_NO_DEST) != 0 && !DRX_IsDirPopulated(pair->GetDest2())) {
        return fail(pair->GetDest2(), {"There are no files in the second destination directory.",
                                       "There are no files in the second destination directory - %s"});
      }
    }
  }
  return 1;
}

int DRX_SyncManager::StartProcess() {
  if (GetProcessStatus() == DRX_PROCESS_RUNNING) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::StartProcess: the run is already in progress");
    return 0;
  }
  pause_event_.Set();
  SetProcessStatus(DRX_PROCESS_RUNNING);
  SetCurrentFile("Scanning ...");
  SetStatusString(kInProgress);
  if (user_config_ != nullptr && user_config_->GetCrashLog() != nullptr) {
    user_config_->GetCrashLog()->AddMessage(1, "%-20s %s", "--- Start Operation:", "File Synchronization");
  }
  action_list_.SetRunActive(1);
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::StartProcess: Cannot start process thread (ERR:%" PRIu32 ")",
                 error);
    action_list_.SetRunActive(0);
    root_locks_.Release();
    SetProcessStatus(DRX_PROCESS_FAILED);
    return 0;
  }
  return 1;
}

int DRX_SyncManager::Pause() {
  pause_event_.Reset();
  SetPaused(1);
  SetStatusString(kPaused);
  return 1;
}

int DRX_SyncManager::Continue() {
  pause_event_.Set();
  SetPaused(0);
  SetStatusString(kInProgress);
  return 1;
}

void DRX_SyncManager::FillResults() {
  char text[DRX_MAX_SHORT];
  DRX_GetDateStringEx(text, sizeof(text), "-");
  results_.AddField("Date", text, 0);
  DRX_GetTimeString(text, sizeof(text));
  results_.AddField("Time", text, 0);
  DRX_SyncPair* first = nullptr;
  if (command_.GetFirstPair(&first) && first != nullptr) {
    results_.AddField("Source", first->GetSource(), 0);
    results_.AddField("Destination", first->GetDest(), 0);
  }
  results_.AddField("Total Files", GetTotalFiles(), 1);
  results_.AddField("Total Space", DRX_FormatSize(GetTotalSpace()), 1);
  results_.AddField("Free Space", DRX_FormatSize(GetFreeDiskSpace()), 1);
  results_.AddField("Sync Files", GetSyncFiles(), 1);
  results_.AddField("Sync Space", DRX_FormatSize(GetSyncSpace()), 1);
  results_.AddField("Sync Attributes", GetSyncAttrs(), 1);
  if (GetProcessMode() == DRX_PROCESS_PREVIEW_SCAN) {
    results_.AddField("Scan Time", DRX_FormatTime(GetProcessTime()), 1);
    results_.AddField("Performance", DRX_Format("%.0f Files/Sec", GetFilesPerSec()), 1);
  } else {
    results_.AddField("Sync Time", DRX_FormatTime(GetProcessTime()), 1);
    results_.AddField("Performance", DRX_Format("%.0f Files/Sec, %.2f MB/Sec", GetFilesPerSec(), GetMBPerSec()), 1);
  }
}

void DRX_SyncManager::SetFinalStatus(int cancel) {
  if (cancel) {
    SetProcessStatus(DRX_PROCESS_CANCELED);
    SetStatusString("Operation Canceled");
  } else if (IsAborted()) {
    SetProcessStatus(DRX_PROCESS_ABORTED);
    SetStatusString(DRX_Format("%s, Operation Aborted", ErrorDescription(GetAbortStatusCode()).c_str()).c_str());
  } else if (GetProcessStatus() == DRX_PROCESS_COMPLETED) {
    const bool errors = process_log_.GetErrorCount() != 0;
    SetProcessStatus(errors ? DRX_PROCESS_COMPLETED_WITH_ERRORS : DRX_PROCESS_COMPLETED);
    SetStatusString(
        DRX_Format("Operation %s", errors ? "Completed With Errors" : "Successfully Completed").c_str());
  } else {
    SetStatusString("Operation Failed");
  }
  results_.AddField("Status", GetStatusText(), 0);
}

int DRX_SyncManager::StopProcess(int cancel) {
  if (stop_in_progress_.exchange(1) != 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::StopProcess: stop operation is in progress");
    return 0;
  }
  // A caller that stops a run still in progress cancels it: only a run that ended by itself
  // commits its state, sets directory times and runs its post-sync action.
  const int canceled = cancel != 0 || GetProcessStatus() == DRX_PROCESS_RUNNING;
  if (canceled) SetCanceled(1);
  pause_event_.Set();
  Unlock(__FILE__);
  root_locks_.Release();  // the thread released them at its end; a run that never started holds them still
  if (root_identities_ != nullptr) root_identities_->StopWatching();
  action_list_.SetRunActive(0);

  action_list_.Update(this);
  FillResults();
  SetCurrentFile("NA");
  SetFinalStatus(canceled);
  if (command_.GetSaveSyncLog()) sync_log_.Flush(1);

  const u32 mode = GetProcessMode();
  if (mode == DRX_PROCESS_STREAM_SYNC || mode == DRX_PROCESS_PREVIEW_SYNC) {
    ExecuteErrorActions();
    if (user_config_ != nullptr) {
      std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
      DRX_SyncRunSummary run;
      DRX_GetSyncRunSummary(this, &run);
      DRX_SyncLogManager logs(config_, user_config_);
      logs.SaveTaskLog(run, &command_);
      logs.SaveErrorLog(run, &process_log_, &command_);
    }
    ClearSyncState();
  } else if (mode == DRX_PROCESS_PREVIEW_SCAN) {
    const u32 status = GetProcessStatus();
    const bool completed = status == DRX_PROCESS_COMPLETED || status == DRX_PROCESS_COMPLETED_WITH_ERRORS;
    if (completed && GetPreviewMode() == 0) {
      preview_list_ready_ = 1;
    } else {
      // No preview sync can follow: the states opened for one are thrown away now.
      DeleteSyncState();
    }
  }
  SetCurrentFile("Completed");

  if (user_config_ != nullptr) {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if ((mode == DRX_PROCESS_STREAM_SYNC || mode == DRX_PROCESS_PREVIEW_SYNC) && !IsCanceled() && !IsAborted()) {
      DRX_SyncCommand* original = nullptr;
      if (user_config_->GetCommandList()->GetCommand(command_.GetId(), &original) && original != nullptr) {
        original->UpdateLastSync(&command_);
      }
    }
    if (user_config_->GetCrashLog() != nullptr) {
      user_config_->GetCrashLog()->AddMessage(0, "%-20s %s", "--- Stop Operation:", GetStatusText().c_str());
    }
    user_config_->AddTotalTasks();
    user_config_->AddTotalFiles(GetTotalFiles());
    user_config_->AddTotalSpace(GetTotalSpace());
    if (user_config_->GetInputStats() != nullptr) {
      command_.UpdateInputStats(user_config_->GetInputStats(), GetTotalFiles(), GetTotalSpace());
    }
  }

  file_limit_hit_.store(0);
  space_limit_hit_.store(0);
  stop_in_progress_.store(0);
  return 1;
}

int DRX_SyncManager::ExecuteErrorActions() {
  const u32 status = GetProcessStatus();
  const bool failed = status == DRX_PROCESS_FAILED || status == DRX_PROCESS_ABORTED;
  if (failed && errors_to_system_log_.load() && config_ != nullptr) {
    const u32 product = config_->GetProductType();
    DRX_SystemLog(KRL_GetProductName(product), product * 200 + 1, DRX_LEVEL_ERROR,
                  DRX_Format("%s Error: %s", command_.GetRunName().c_str(), GetStatusText().c_str()).c_str());
  }
  if (process_log_.GetErrorCount() != 0 && (failed || verbose_notifications_.load()) && actions_ctrl_ != nullptr) {
    actions_ctrl_->ExecuteActions(this);
  }
  return 1;
}

int DRX_SyncManager::ShowResults() {
  const u32 count = results_.GetFieldCount();
  for (u32 i = 0; i < count; ++i) {
    DRX_Field* field = nullptr;
    if (!results_.GetFieldByIndex(i, &field) || field == nullptr) continue;
    const char* name = field->GetName() != nullptr ? field->GetName() : "";
    const char* value = field->GetValue();
    if (value != nullptr && value[0] != '\0') {
      std::printf("%-30s - %s\n", name, value);
    } else {
      std::printf("%-30s\n", name);
    }
  }
  return 1;
}
