// DRX_SyncManager: the run's own thread - the three procedures (preview scan, streaming
// sync, preview sync), the directory work and deletions done on this thread, the scanner
// and workers it creates and stops, statistics, the free-space check, and the pre- and
// post-sync actions.
#include <cerrno>
#include <cinttypes>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_process.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/state/pairstate.h"
#include "libcore/engine/filefilter.h"
#include "libcore/engine/parscanner.h"
#include "libcore/engine/scanner.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/worker.h"
#include "libkrl/krl_allowedroots.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_excludedirs.h"

namespace {

constexpr double kMegabyte = 1048576.0;
// Polling of a pre- or post-sync action, in ms.
constexpr u32 kProcessWait = 100;
constexpr u32 kProcessPoll = 20;

bool IsSet(DRX_Event* event) { return event->Wait(0) == DRX_WAIT_SIGNALED; }

}  // namespace

// ---- the thread ----

u32 DRX_SyncManager::ThreadFunc() {
  link_limit_ = DRX_LinkLimit();
  if (user_config_ != nullptr && user_config_->GetConfig() != nullptr) {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    link_limit_ = DRX_AllowedRoots(user_config_->GetConfig()->GetAllowedRoots()).GetLinkLimit();
  }
  manager_trees_.Configure(command_.GetCopyMetaData(), link_limit_, root_identities_);
  space_refused_ = false;
  const u32 result = RunMode();
  // The roots stay open, and watched, no longer than the run: the engine may serve many runs.
  manager_trees_.Clear();
  if (root_identities_ != nullptr) root_identities_->StopWatching();
  if (end_hook_) end_hook_();
  return result;
}

u32 DRX_SyncManager::RunMode() {
  start_time_.store(DRX_GetAbsTime());
  const u32 mode = GetProcessMode();
  dir_modes_.Begin(state_directory_);
  write_dirs_checked_.clear();
  int ok = 0;
  switch (mode) {
    case DRX_PROCESS_PREVIEW_SCAN: ok = DoPreviewScan(); break;
    case DRX_PROCESS_STREAM_SYNC: ok = DoStreamProc(); break;
    case DRX_PROCESS_PREVIEW_SYNC: ok = DoPreviewProc(); break;
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::ThreadFunc: invalid process mode - %" PRId32,
                   static_cast<i32>(mode));
      stop_time_.store(DRX_GetAbsTime());
      root_locks_.Release();
      SetProcessStatus(DRX_PROCESS_FAILED);
      return 0;
  }
  // Done, stopped or failed: the directories held open for the run get their bits before
  // its roots are free.
  ReleaseDirModes();
  // A canceled or stopped run takes down what its actions left running; a run that ended by
  // itself lets it go on.
  EndActionProcesses(IsCanceled() || IsStopSet());
  stop_time_.store(DRX_GetAbsTime());
  // The roots are free before the final status shows: whoever sees the run ended may start
  // the next run of them.
  root_locks_.Release();
  SetProcessStatus(ok ? DRX_PROCESS_COMPLETED : DRX_PROCESS_FAILED);
  return 1;
}

int DRX_SyncManager::IsStopSet() { return IsSet(GetStopEvent()) ? 1 : 0; }

int DRX_SyncManager::IsRunInterrupted() { return IsCanceled() || IsAborted() || IsStopSet(); }

int DRX_SyncManager::PauseAndDelay(u32 delay) {
  pause_event_.Wait(DRX_INFINITE);
  return GetStopEvent()->Wait(delay) == DRX_WAIT_SIGNALED ? 1 : 0;
}

// ---- statistics ----

void DRX_SyncManager::StatsTick(DRX_PerfCounter* counter, bool withRates, bool withProgress) {
  if (IsPaused()) return;
  const double elapsed = counter->GetTime();
  if (elapsed < DRX_SYNC_STATS_INTERVAL) return;
  counter->Start();
  const u64 processTime = process_time_.fetch_add(static_cast<u64>(elapsed)) + static_cast<u64>(elapsed);
  const double seconds = static_cast<double>(processTime) / 1000.0;
  if (seconds > 0.0) {
    files_per_sec_.store(GetTotalFiles() / seconds);
    if (withRates) mb_per_sec_.store(static_cast<double>(GetSyncSpace()) / kMegabyte / seconds);
  }
  if (withProgress) {
    const u64 selected = GetSelectedSpace();
    const u64 synced = GetSyncSpace();
    progress_.store(selected == 0 ? 0 : static_cast<u32>(synced >= selected ? 100 : synced * 100 / selected));
  }
  CheckFreeSpace();
}

void DRX_SyncManager::EndStats(DRX_PerfCounter* counter, bool withRates) {
  u64 processTime = process_time_.load() + static_cast<u64>(counter->GetTime());
  if (processTime == 0) processTime = 1;
  process_time_.store(processTime);
  counter->Start();
  const double seconds = static_cast<double>(processTime) / 1000.0;
  files_per_sec_.store(GetTotalFiles() != 0 ? GetTotalFiles() / seconds : 0.0);
  if (withRates) mb_per_sec_.store(static_cast<double>(GetSyncSpace()) / kMegabyte / seconds);
}

// ---- scanner ----

void DRX_SyncManager::ScannerStop::operator()(DRX_SyncScanner* scanner) const {
  scanner->Stop();
  DRX_Destroy(scanner);
}

DRX_SyncManager::ScannerPtr DRX_SyncManager::CreateSyncScanner() {
  const u32 scanMode = command_.GetScanMode();
  if (scanMode > 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::CreateSyncScanner: invalid scan mode - %" PRIu32, scanMode);
    return nullptr;
  }
  DRX_SyncScanHost* host = scan_host_.get();
  DRX_SyncScanner* scanner =
      scanMode == 1
          ? new (std::nothrow) DRX_SyncScannerHP(user_config_, host, &command_, &input_queue_, &pause_event_,
                                                 GetActionPool())
          : new (std::nothrow) DRX_SyncScanner(user_config_, host, &command_, &input_queue_, &pause_event_,
                                               GetActionPool());
  if (scanner != nullptr && !scanner->IsValid()) DRX_Destroy(scanner);
  return ScannerPtr(scanner);
}

DRX_SyncManager::ScannerPtr DRX_SyncManager::StartScanner(const char* failure) {
  ScannerPtr scanner = CreateSyncScanner();
  if (scanner == nullptr || !scanner->Start()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s", failure);
    return nullptr;
  }
  return scanner;
}

void DRX_SyncManager::MirrorScanner(DRX_SyncScanner* scanner) {
  if (scanner == nullptr) return;
  scan_status_.store(scanner->GetStatus());
  total_dirs_.store(scanner->GetDirsScanned());
  excluded_dirs_.store(scanner->GetExcludedDirs());
  excluded_files_.store(scanner->GetExcludedFiles());
  excluded_space_.store(scanner->GetExcludedBytes());
}

// ---- workers ----

int DRX_SyncManager::StartWorkers() {
  {
    // A new run's limits; the host of workers that still run stays theirs. The host reads
    // the configuration under its lock, so it is made before workers_mutex_ is taken: status
    // readers take that mutex while they hold the server's task list lock.
    auto host = MakeWorkHost();
    std::lock_guard<std::mutex> lock(workers_mutex_);
    if (workers_.Count() == 0) work_host_ = std::move(host);
  }
  const u32 count = command_.GetStreamCount() != 0 ? command_.GetStreamCount() : 1;
  // Each worker takes these sizes itself; the run says once when they are smaller than the
  // command asks.
  const DRX_CopyBufferSizes sizes =
      DRX_PlanCopyBuffers(count, command_.GetBufferSize(), command_.GetBlsBufferSize(),
                          (command_.GetCopyMetaData() & DRX_COPY_FLAG_BLSYNC) != 0, DRX_GetPhysicalMemory());
  if (sizes.reduced) ReportSmallerBuffers(count, sizes);
  copy_buffer_bytes_.store(0);
  for (u32 index = 0; index < count; ++index) {
    auto* worker = new (std::nothrow)
        DRX_SyncWorker(work_host_.get(), &command_, &process_queue_, &pause_event_, &abort_event_, &process_log_);
    if (worker == nullptr || !worker->IsValid()) {
      DRX_Destroy(worker);
      StopWorkers();
      return 0;
    }
    worker->SetWorkerIndex(static_cast<i32>(index));
    copy_buffer_bytes_.fetch_add(worker->GetBufferBytes());
    if (!worker->Start()) {
      DRX_Destroy(worker);
      StopWorkers();
      return 0;
    }
    std::lock_guard<std::mutex> lock(workers_mutex_);
    workers_.AddItemToTail(worker, index);
  }
  workers_started_.store(1);
  return 1;
}

void DRX_SyncManager::ReportSmallerBuffers(u32 streams, const DRX_CopyBufferSizes& sizes) {
  constexpr double kKiB = 1024.0;
  const std::string text =
      DRX_Format("Copy Buffers Reduced (%" PRIu32 " streams with the command's buffer sizes would hold more than the %.0f MiB"
                 " a run may use on this machine; each stream copies with a %.0f KiB buffer",
                 streams, static_cast<double>(sizes.limit) / kMegabyte, sizes.bufferSize / kKiB) +
      (sizes.blsBufferSize != 0 ? DRX_Format(" and %.0f KiB bit-level blocks)", sizes.blsBufferSize / kKiB)
                                : std::string(")"));
  process_log_.AddWarning(nullptr, "%s", text.c_str());
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncManager::StartWorkers: %s - %s", text.c_str(), command_.GetName());
}

int DRX_SyncManager::StopWorkers() {
  workers_started_.store(0);
  std::vector<DRX_SyncWorker*> workers;
  {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    for (auto* item = workers_.GetHead(); item != nullptr; item = item->GetNext()) workers.push_back(item->GetData());
    workers_.Clear();
  }
  int result = 1;
  for (size_t i = 0; i < workers.size(); ++i) {
    tagDRX_SYNC_ACTION* marker = GetActionPool()->AllocStopMarker();
    if (marker == nullptr) {
      // The workers are still stopped below, through their own stop events.
      result = 0;
      break;
    }
    if (!process_queue_.Push(marker)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::StopWorkers: process queue overflow");
    }
  }
  for (DRX_SyncWorker* worker : workers) {
    if (worker == nullptr) continue;
    worker->Stop();
    DRX_Destroy(worker);
  }
  return result;
}

// ---- free space ----

int DRX_SyncManager::CheckFreeSpace() {
  if (IsAborted()) return 1;
  DRX_SyncPair* first = nullptr;
  if (!command_.GetFirstPair(&first) || first == nullptr) return 0;
  u64 total = 0;
  u64 free = 0;
  u32 error = DRX_ERR_PATH_LINK;
  // The destination as the run's trees reach it: a root swapped for a link leading outside
  // the allowed roots is not measured (said once a run), nor one on its way to be made.
  DRX_RootedTree* tree = manager_trees_.RootTree(first, first->GetDest());
  if (tree == nullptr || !tree->GetVolumeSpace(&total, &free, &error)) {
    if ((error == DRX_ERR_LINK_OUTSIDE || error == DRX_ERR_PATH_LINK) && !space_refused_) {
      space_refused_ = true;
      AddProcessError(first->GetDest(), "Cannot Check Free Disk Space (%s)", DRX_GetErrorText(error).c_str());
    }
    return 0;
  }
  free_disk_space_.store(free);
  if (check_disk_space_.load() && GetProcessMode() != DRX_PROCESS_PREVIEW_SCAN && total != 0 &&
      static_cast<double>(free) / static_cast<double>(total) * 100.0 < static_cast<double>(min_disk_space_.load())) {
    AddProcessError(first->GetDest(), "Disk Full, Operation Aborted", nullptr);
    SetAbortStatusCode(DRX_ERR_FATAL);
    SetAborted(1);
  }
  return 1;
}

// ---- pre- and post-sync actions ----

int DRX_SyncManager::ExecuteActionCommand(const char* commandLine, u32* error) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = 0;
  if (commandLine == nullptr || commandLine[0] == '\0') return 0;
  auto started = std::make_unique<DRX_Process>();
  if (!started->Start(commandLine, nullptr, 0, error)) return 0;
  // Kept until the run ends: the group may hold what the action started in the background.
  DRX_Process* process = started.get();
  action_processes_.push_back(std::move(started));
  for (;;) {
    if (process->Wait(kProcessWait, kProcessPoll) == DRX_WAIT_SIGNALED) break;
    if (IsStopSet()) {
      process->Terminate();
      *error = DRX_ERR_STOPPED_RUN;
      return 0;
    }
  }
  u32 exitCode = 0;
  if (process->GetExitCode(&exitCode) && exitCode != 0) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncManager::ExecuteActionCommand: the action ended with exit code %" PRIu32,
                 exitCode);
  }
  return 1;
}

void DRX_SyncManager::EndActionProcesses(bool terminate) {
  for (const std::unique_ptr<DRX_Process>& process : action_processes_) {
    if (terminate || !process->Release()) process->Terminate();
  }
  action_processes_.clear();
}

// ---- actions of the manager's thread ----

DRX_SyncManager::ActionResult DRX_SyncManager::ExecuteManagerAction(tagDRX_SYNC_ACTION* action, const char* method) {
  const i32 type = action->type;
  const bool onSource = type == DRX_SYNC_ACTION_CREATE_SRC_DIR || type == DRX_SYNC_ACTION_DELETE_SRC_FILE ||
                        type == DRX_SYNC_ACTION_DELETE_SRC_DIR;
  const u32 dirId = onSource ? action->srcDirId : action->dstDirId;
  const bool isDir = DRX_IsDirAction(type);
  const bool critical = IsAbortOnCriticalErrors() != 0;
  auto log = [this, action](const char* result) { AddSyncLogAction(action, 0, 0, result); };

  std::string path;
  if (!BuildActionPath(dirId, isDir ? nullptr : action->name, &path)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::%s: invalid %s path ID - %" PRId32, method,
                 onSource ? "source" : "dest", static_cast<i32>(dirId));
    return ActionResult::kFatal;
  }
  if (type == DRX_SYNC_ACTION_UPDATE_DST_ATTR) return UpdateAttributes(action, path, method);
  u32 error = 0;
  char description[DRX_MAX_NAME];
  auto describe = [&description](u32 code) {
    DRX_GetErrorDescr(code, description, sizeof(description));
    return description;
  };

  // Every change stays below the pair's roots (drx_rooted.h): a path that none of them holds
  // is refused as a path leading outside them, never reached by its path.
  const u32 copyFlags = command_.GetCopyMetaData();
  DRX_RootedTree* tree = manager_trees_.Find(action->pair, path);
  if (tree == nullptr) error = DRX_ERR_PATH_LINK;
  int ok = 0;
  const char* failure = nullptr;
  u32 made = 0;  // directories at the end of the path made here (owner-only)
  switch (type) {
    case DRX_SYNC_ACTION_CREATE_SRC_DIR:
    case DRX_SYNC_ACTION_CREATE_DST_DIR:
      ok = tree != nullptr && tree->CreateDirectory(path.c_str(), 0700, &error, &made);
      failure = "Cannot Create Directory (%s)";
      break;
    case DRX_SYNC_ACTION_DELETE_SRC_FILE:
    case DRX_SYNC_ACTION_DELETE_DST_FILE: {
      // Only the file the scan saw goes: one edited or replaced since then stays.
      tagDRX_SCANNED_FILE scanned;
      scanned.size = onSource ? action->srcSize : action->dstSize;
      scanned.modificationTime = onSource ? action->srcTime : action->dstTime;
      scanned.inode = action->inode;
      scanned.isLink = action->linkFlag != 0 ? 1 : 0;
      ok = tree != nullptr && tree->DeleteFileIfUnchanged(path.c_str(), scanned, &error);
      failure = "Cannot Delete File (%s)";
      break;
    }
    case DRX_SYNC_ACTION_DELETE_SRC_DIR:
    case DRX_SYNC_ACTION_DELETE_DST_DIR:
      // Only an empty directory goes: its contents were deleted by the actions before it.
      ok = tree != nullptr && tree->DeleteDirectory(path.c_str(), &error);
      failure = "Cannot Delete Directory (%s)";
      break;
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "Unsupported sync action type - %" PRId32, type);
      return ActionResult::kFatal;
  }
  const bool created = type == DRX_SYNC_ACTION_CREATE_SRC_DIR || type == DRX_SYNC_ACTION_CREATE_DST_DIR;
  // A deletion that finds another item than the scan saw (a file edited or replaced, a link or
  // a file where a directory was) keeps it as the user's edit.
  if (!ok && !created && error == DRX_ERR_DEST_CHANGED) return KeepChangedFile(action, path);
  // A directory that is not empty holds what this run must not delete.
  if (!ok && isDir && !created && error == static_cast<u32>(ENOTEMPTY)) return KeepDirectory(action, path, method);
  // A root that was missing when the run started is locked as soon as it exists, before
  // anything is written into it; one that another run made and holds meanwhile ends this run.
  if (ok && created && !root_locks_.HoldCreated(path, &error)) {
    RootHeldElsewhere(method, path);
    log("ERROR");
    return ActionResult::kFatal;
  }
  // A failed file deletion is an error file and never ends the run; a directory's failure
  // ends it under abort-on-critical-errors.
  if (!ok) {
    AddProcessError(path.c_str(), failure, describe(error));
    if (!isDir) AddErrorFiles();
    SyncStateAddErrorAction(action);
    log("ERROR");
    return critical && isDir ? ActionResult::kFatal : ActionResult::kFailed;
  }
  // The directory the new one takes its metadata from is reached below its own root, and
  // only there. One made here (owner-only) takes, where the flags carry no permission bits,
  // the other side's less the umask, as a new file does: never more than what it holds.
  std::string from;
  const u32 metaFlags = copyFlags | (made != 0 ? static_cast<u32>(DRX_META_NEW_MODE) : 0u);
  auto copyMetaData = [&]() {
    DRX_RootedTree* fromTree = manager_trees_.Find(action->pair, from);
    if (fromTree == nullptr) error = DRX_ERR_PATH_LINK;
    return fromTree != nullptr && tree->CopyMetaData(from.c_str(), path.c_str(), metaFlags, &error, nullptr, fromTree);
  };
  if (created && metaFlags != 0 && BuildActionPath(onSource ? action->dstDirId : action->srcDirId, nullptr, &from) &&
      !copyMetaData()) {
    AddProcessError(path.c_str(), "Cannot Copy Directory Meta Data (%s)", describe(error));
    if (critical) return ActionResult::kFatal;
  }
  if (created && made != 0) HoldMadeDirectory(action, tree, path);
  if (isDir) sync_dirs_.fetch_add(1);
  UpdateSyncState(action);
  log("READY");
  if (!isDir) {
    DRX_MutexLock lock(counters_mutex_);
    sync_files_.fetch_add(1);
    sync_space_.fetch_add(onSource ? action->srcSize : action->dstSize);
  }
  return ActionResult::kDone;
}

DRX_SyncManager::ActionResult DRX_SyncManager::UpdateAttributes(tagDRX_SYNC_ACTION* action, std::string path,
                                                               const char* method) {
  // The archive of a zip mode; the source's bits as they are now, read below its own root;
  // the destination changed only while it is still the file the scan saw.
  if (action->zipFlag != 0) path += ".zip";
  u32 error = 0;
  std::string from;
  tagDRX_FILE_INFO source;
  DRX_RootedTree* tree = manager_trees_.Find(action->pair, path);
  DRX_RootedTree* fromTree = BuildActionPath(action->srcDirId, action->name, &from)
                                 ? manager_trees_.Find(action->pair, from)
                                 : nullptr;
  tagDRX_SCANNED_FILE scanned;
  scanned.size = action->dstSize;
  scanned.modificationTime = action->dstTime;
  scanned.inode = action->inode;
  int changed = 0;
  if (tree == nullptr || fromTree == nullptr) error = DRX_ERR_PATH_LINK;
  // Only a regular file has bits to give: a source replaced by a link meanwhile gives none.
  auto readSource = [&]() {
    if (!fromTree->GetEntryInfo(from.c_str(), DRX_FILEINFO_BASIC, &source, &error)) return false;
    if (!DRX_IsRegularFile(source)) error = DRX_ERR_SOURCE_CHANGED;
    return DRX_IsRegularFile(source) != 0;
  };
  const bool ok = tree != nullptr && fromTree != nullptr && readSource() &&
                  tree->SetModeIfUnchanged(path.c_str(), scanned, source, command_.GetCopyMetaData(), &error, &changed);
  if (!ok && error == DRX_ERR_NOT_SUPPORTED) {
    // A file system that keeps no permission bits (FAT, exFAT): said once a run, and nothing
    // is counted, so that a destination there is not taken for changed run after run.
    if (!no_modes_reported_.exchange(true)) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_SyncManager::%s: the destination keeps no permission bits, they are left as they are - %s",
                   method, path.c_str());
    }
    return ActionResult::kDone;
  }
  if (!ok) {
    char description[DRX_MAX_NAME];
    DRX_GetErrorDescr(error, description, sizeof(description));
    AddProcessError(path.c_str(), "Cannot Set File Attributes (%s)", description);
    AddErrorFiles();
    AddSyncLogAction(action, 0, 0, "ERROR");
    return ActionResult::kFailed;
  }
  if (changed != 0) sync_attrs_.fetch_add(1);
  AddSyncLogAction(action, 0, 0, "READY");
  return ActionResult::kDone;
}

DRX_SyncManager::ActionResult DRX_SyncManager::KeepChangedFile(tagDRX_SYNC_ACTION* action, const std::string& path) {
  char description[DRX_MAX_NAME];
  DRX_GetErrorDescr(DRX_ERR_DEST_CHANGED, description, sizeof(description));
  AddProcessError(path.c_str(), "Destination File Changed (%s)", description);
  AddErrorFiles();
  AddKeptEdit(action->pair, path);
  AddSyncLogAction(action, 0, 0, "ERROR");
  return ActionResult::kFailed;
}

DRX_SyncManager::ActionResult DRX_SyncManager::KeepDirectory(tagDRX_SYNC_ACTION* action, const std::string& path,
                                                           const char* method) {
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncManager::%s: directory kept, it holds what this run did not delete - %s",
               method, path.c_str());
  // A SYNC-TWO-WAY pair copies it to the source next time when something of the user's is
  // in it; what the run leaves alone (the previous-versions store, temporaries, an excluded
  // directory, a file outside the mask or refused by the rules) does not keep it.
  if (kept_edits_.count(action->pair) != 0) {
    // Listed as the deletion reached it: below the pair's root, never through a link.
    DRX_RootedTree* tree = manager_trees_.Find(action->pair, path);
    DRX_DirHandle listing;
    u32 error = 0;
    struct Look {
      DRX_SyncFileFilter filter;
      DRX_ExcludeDirs excluded;
      bool holds = false;
    } look;
    look.filter = DRX_SyncFileFilter(&command_);
    look.excluded.SetExcludeDirs(command_.GetExcludeDirs());
    const auto visit = [](tagDRX_DIR_ENTRY* entry, u32*, void* param, void*) {
      Look* self = static_cast<Look*>(param);
      const bool directory = entry->isDirectory != 0 && entry->isLink == 0;
      u32 ignored = 0;
      if (directory ? std::string_view(entry->name) != DRX_VERSIONS_DIR_NAME &&
                          !self->excluded.IsDirExcluded(DRX_JoinPath(entry->directory, entry->name).c_str())
                    : !DRX_IsTempName(entry->name) && self->filter.Takes(entry, nullptr, &ignored) == 1) {
        self->holds = true;
      }
      return 1;
    };
    if (tree != nullptr && listing.OpenBelow(tree, path.c_str(), DRX_DIR_NO_FOLLOW, &error)) {
      listing.Parse("*", DRX_PARSE_DIRECTORIES | DRX_PARSE_FILES | look.filter.GetWalkOptions(), 0, &error, visit,
                    &look, nullptr);
    }
    if (look.holds) AddKeptEdit(action->pair, path);
  }
  AddSyncLogAction(action, 0, 0, "ERROR");
  return ActionResult::kFailed;
}

// ---- directories held open for the run ----

void DRX_SyncManager::OpenForWrites(tagDRX_SYNC_ACTION* action) {
  if (!dir_modes_.MayShutOut()) return;
  const i32 type = action->type;
  const bool onSource = type == DRX_SYNC_ACTION_COPY_TO_SRC || type == DRX_SYNC_ACTION_CREATE_SRC_DIR ||
                        type == DRX_SYNC_ACTION_DELETE_SRC_FILE || type == DRX_SYNC_ACTION_DELETE_SRC_DIR;
  std::string path;
  if (!BuildActionPath(onSource ? action->srcDirId : action->dstDirId, nullptr, &path)) return;
  // A directory is made or removed in the directory above it.
  if (DRX_IsDirAction(type)) path = DRX_SplitFileName(path).directory;
  if (!write_dirs_checked_.insert(path).second) return;
  DRX_RootedTree* tree = manager_trees_.Find(action->pair, path);
  tagDRX_FILE_INFO info;
  u32 error = 0;
  if (tree == nullptr || !tree->GetEntryInfo(path.c_str(), DRX_FILEINFO_BASIC, &info, &error) ||
      !dir_modes_.IsShutOut(info)) {
    return;
  }
  if (!dir_modes_.Hold(action->pair, tree, path, (info.mode & 07777) | 0700, info.mode, &error)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncManager::OpenForWrites: cannot open a directory for this run (%s) - %s",
                 DRX_GetErrorText(error).c_str(), path.c_str());
  }
}

void DRX_SyncManager::HoldMadeDirectory(tagDRX_SYNC_ACTION* action, DRX_RootedTree* tree, const std::string& path) {
  if (!dir_modes_.MayShutOut()) return;
  tagDRX_FILE_INFO info;
  u32 error = 0;
  if (!tree->GetEntryInfo(path.c_str(), DRX_FILEINFO_BASIC, &info, &error) || !dir_modes_.IsShutOut(info)) return;
  if (!dir_modes_.Hold(action->pair, tree, path, 0700, info.mode, &error)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncManager::HoldMadeDirectory: cannot keep a directory open for this run (%s) - %s",
                 DRX_GetErrorText(error).c_str(), path.c_str());
  }
}

void DRX_SyncManager::ReleaseDirModes() {
  dir_modes_.Release(
      [this](const DRX_SyncPair* pair, const std::string& path) { return manager_trees_.Find(pair, path); },
      [this](const std::string& path, u32 error) {
        char description[DRX_MAX_NAME];
        DRX_GetErrorDescr(error, description, sizeof(description));
        AddProcessError(path.c_str(), "Cannot Copy Directory Meta Data (%s)", description);
      });
}

// ---- in-place writes ----

u32 DRX_SyncManager::RecoverInPlaceWrites(const char* stateDirectory, const DRX_LinkLimit* limit) {
  const u32 recovered = DRX_RecoverIntentFiles(stateDirectory, [limit](const std::string& root, const std::string& path) {
    // Through the root the entry names (only while it leads inside the limit), and only
    // while the file is still below it.
    DRX_RootedTree tree;
    u32 error = 0;
    if (root.empty() || !tree.Open(root.c_str(), 0, &error, limit) || !tree.SetModificationTime(path.c_str(), 0, &error)) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncManager::RecoverInPlaceWrites: cannot mark an interrupted copy (%s) - %s",
                   DRX_GetErrorText(error).c_str(), path.c_str());
    }
  });
  if (recovered != 0) {
    DRX_Report()(DRX_LEVEL_INFO,
                 "DRX_SyncManager::RecoverInPlaceWrites: %" PRIu32
                 " file(s) left by an interrupted in-place copy will be copied again",
                 recovered);
  }
  return recovered;
}

void DRX_SyncManager::PrepareInPlaceWrites() {
  RecoverInPlaceWrites(state_directory_.c_str(), &link_limit_);
  // Only a run that can be shut out holds directories; one that passes over the bits (root)
  // has no record of its own to take up, and changes no bits on anyone's word.
  if (dir_modes_.MayShutOut()) DRX_SyncDirModes::Recover(state_directory_.c_str(), &link_limit_);
  if ((command_.GetCopyMetaData() & DRX_COPY_FLAG_BLSYNC) != 0 && !state_directory_.empty()) {
    u32 error = 0;
    if (!intent_file_.Open(state_directory_.c_str(), &error)) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncManager::PrepareInPlaceWrites: cannot create the intent file (%s) - %s",
                   DRX_GetErrorText(error).c_str(), state_directory_.c_str());
    }
  }
}

// ---- endings ----

int DRX_SyncManager::FailRun(ScannerPtr* scanner) {
  // The scanner goes first: it adds to the states that are discarded below.
  if (scanner != nullptr) scanner->reset();
  StopWorkers();
  intent_file_.Close();
  DeleteSyncState();
  return 0;
}

int DRX_SyncManager::FailNoPairScanned(const char* method) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::%s: not one sync pair could be scanned", method);
  DeleteSyncState();
  return 0;
}

void DRX_SyncManager::ReportNotCarriedOut(tagDRX_SYNC_ACTION* action, const char* reason) {
  // The file the copy would have written.
  const bool toSource = action->type == DRX_SYNC_ACTION_COPY_TO_SRC;
  std::string path;
  if (!BuildActionPath(toSource ? action->srcDirId : action->dstDirId, action->name, &path)) path.clear();
  AddProcessError(path.c_str(), "Cannot Copy File (%s)", reason);
  AddErrorFiles();
  SyncStateAddErrorAction(action);
  AddSyncLogAction(action, 0, 0, "ERROR");
}

void DRX_SyncManager::ReportLostRoots() {
  if (root_identities_ == nullptr) return;
  root_identities_->CheckAll();
  for (const std::string& root : root_identities_->GetLost()) {
    AddProcessError(root.c_str(), "Directory Moved or Replaced (%s)", DRX_GetErrorText(DRX_ERR_ROOT_MOVED).c_str());
  }
}

int DRX_SyncManager::FinishRun() {
  // The workers have stopped: nothing is being changed in place any more.
  intent_file_.Close();
  ReportLostRoots();
  if (IsRunInterrupted()) {
    // Canceled, stopped or aborted: nothing of this run becomes the pairs' last state.
    DeleteSyncState();
    return IsAborted() ? 0 : 1;
  }
  if ((command_.GetCopyMetaData() & DRX_COPY_FLAG_DTIME) != 0) {
    for (auto* item = command_.GetPairList()->GetHead(); item != nullptr && !IsStopSet(); item = item->GetNext()) {
      DRX_SyncPair* pair = item->GetData();
      if (pair == nullptr) continue;
      SyncDirTimes(pair, pair->GetDest());
      if (pair->GetDest2Mode() != 0 && pair->GetDest2()[0] != '\0') SyncDirTimes(pair, pair->GetDest2());
    }
  }
  if (IsRunInterrupted()) {
    DeleteSyncState();
    return IsAborted() ? 0 : 1;
  }
  UpdateSyncState();
  return RunSyncAction(false);
}

void DRX_SyncManager::SyncDirTimes(DRX_SyncPair* pair, const char* dest) {
  DRX_RootedTree* from = manager_trees_.RootTree(pair, pair->GetSource());
  DRX_RootedTree* to = manager_trees_.RootTree(pair, dest);
  u32 error = DRX_ERR_PATH_LINK, walkError = DRX_ERR_NONE;
  if (from != nullptr && to != nullptr && to->SyncDirTimesFrom(from, GetStopEvent(), &error, &walkError)) {
    // Times that could not be set below the roots (a directory of another owner in a run that
    // is not root's) leave the run as it was: a warning, never an error of the run.
    if (walkError != DRX_ERR_NONE) {
      process_log_.AddWarning(dest, "Cannot Sync Directory Timestamps (%s)", DRX_GetErrorText(walkError).c_str());
    }
    return;
  }
  // A stop ends the pass; a root that is not there has no times to take or give. A root the
  // rooted layer refuses (one swapped for a link) is an error of the run.
  if (error == DRX_ERR_STOPPED || error == DRX_ERR_NOT_FOUND) return;
  AddProcessError(dest, "Cannot Sync Directory Timestamps (%s)", DRX_GetErrorText(error).c_str());
}

void DRX_SyncManager::DrainWorkers(DRX_PerfCounter* counter, bool withProgress) {
  if (IsCanceled() || IsAborted()) return;
  // Polled every 100 ms for the statistics, the stop and the abort; the last copy to complete
  // wakes the wait at once (drained_event_), so a run ends as soon as its work is done.
  while (!IsSet(GetStopEvent()) && (process_queue_.GetCount() != 0 ||
                                    GetSubmittedTasks() != completed_tasks_.load(std::memory_order_acquire))) {
    if (IsSet(&abort_event_)) {
      SetAborted(1);
      return;
    }
    StatsTick(counter, true, withProgress);
    drained_event_.Wait(DRX_SYNC_QUEUE_WAIT);
  }
}

// ---- the procedures' loops ----

DRX_SyncManager::Step DRX_SyncManager::PaceRun(DRX_PerfCounter* counter, const Pace& pace, DRX_SyncScanner* scanner) {
  StatsTick(counter, pace.withRates, pace.withProgress);
  MirrorScanner(scanner);
  if (PauseAndDelay(pace.delay)) return Step::kEnd;
  if (IsSet(&abort_event_) || IsAborted()) {
    SetAborted(1);
    return Step::kEnd;
  }
  return Step::kNext;
}

DRX_SyncManager::Step DRX_SyncManager::ScanLoop(DRX_SyncScanner* scanner, DRX_PerfCounter* counter, const Pace& pace,
                                                const std::function<Step(tagDRX_SYNC_ACTION*)>& handle) {
  Step step = Step::kNext;
  while (step == Step::kNext) {
    if (scanner->GetStatus() != DRX_SCAN_ACTIVE && input_queue_.GetCount() == 0) break;
    tagDRX_SYNC_ACTION* action = nullptr;
    if (input_queue_.Pop(DRX_SYNC_QUEUE_WAIT, &action) && action != nullptr) {
      step = handle(action);
      if (step != Step::kNext) break;
    }
    step = PaceRun(counter, pace, scanner);
  }
  if (step == Step::kFail) return step;
  if (scanner->IsFailed()) {
    SetAborted(1);
    SetAbortStatusCode(scanner->GetLastError());
  }
  return Step::kEnd;
}

void DRX_SyncManager::SubmitCopy(tagDRX_SYNC_ACTION* action, tagDRX_SYNC_ACTION* recycled, const char* method) {
  if (process_queue_.Push(action)) {
    submitted_tasks_.fetch_add(1, std::memory_order_release);
    return;
  }
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::%s: process queue overflow", method);
  ReportNotCarriedOut(action, "the copy queue is full");
  if (!output_queue_.Push(recycled)) DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::%s: output queue overflow", method);
}

int DRX_SyncManager::RootHeldElsewhere(const char* method, const std::string& root) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::%s: another run is writing %s", method, root.c_str());
  return AddBusyRootError(root);
}

int DRX_SyncManager::AddBusyRootError(const std::string& root) {
  AddProcessError(root.c_str(), "Cannot Lock Directory (%s)", DRX_GetErrorText(DRX_ERR_DIR_IN_USE).c_str());
  return 0;
}

int DRX_SyncManager::HoldAppearedRoots(const char* method) {
  std::string busy;
  return root_locks_.HoldAppeared(&busy) ? 1 : RootHeldElsewhere(method, busy);
}

int DRX_SyncManager::RunSyncAction(bool pre) {
  if (!(pre ? command_.GetExecutePreSyncAction() : command_.GetExecutePostSyncAction())) return 1;
  const char* line = pre ? command_.GetPreSyncAction() : command_.GetPostSyncAction();
  u32 error = 0;
  if (ExecuteActionCommand(line, &error)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "Cannot execute %s-sync action command (ERR:%" PRIu32 ") - %s", pre ? "pre" : "post",
               error, line);
  return 0;
}

// ---- mode 0 ----

int DRX_SyncManager::DoPreviewScan() {
  DRX_PerfCounter counter;
  const bool keepList = GetPreviewMode() == 0;
  if (!keepList && !FillOutputQueue(DRX_SYNC_RECYCLED_ACTIONS)) return 0;
  if (!InitSyncState()) {
    DeleteSyncState();
    return 0;
  }
  ScannerPtr scanner = StartScanner("DRX_SyncManager::DoPreviewScan: cannot start sync scanner");
  if (scanner == nullptr) return FailRun(nullptr);
  counter.Start();
  const Step step = ScanLoop(scanner.get(), &counter, Pace{}, [this, keepList](tagDRX_SYNC_ACTION* action) {
    const i32 type = action->type;
    if (DRX_IsFileAction(type)) {
      const u64 bytes = DRX_GetSyncActionSpace(action);
      sync_items_.fetch_add(1);
      (type == DRX_SYNC_ACTION_UPDATE_DST_ATTR ? sync_attrs_ : sync_files_).fetch_add(1);
      sync_space_.fetch_add(bytes);
      selected_files_.fetch_add(1);
      selected_space_.fetch_add(bytes);
    } else if (DRX_IsDirAction(type)) {
      sync_items_.fetch_add(1);
      sync_dirs_.fetch_add(1);
      selected_dirs_.fetch_add(1);
    } else if (type != DRX_SYNC_ACTION_STOP) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::DoPreviewScan: Unsupported sync action type - %" PRId32, type);
      return Step::kFail;
    }
    if (keepList) {
      if (type != DRX_SYNC_ACTION_STOP) action_list_.AppendAction(action);
    } else if (!output_queue_.Push(action)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::DoPreviewScan: output queue overflow");
    }
    return Step::kNext;
  });
  if (step == Step::kFail) return FailRun(&scanner);
  const bool noPairScanned = scanner->AllPairsFailed() != 0;
  EndStats(&counter, false);
  CheckFreeSpace();
  MirrorScanner(scanner.get());
  scanner.reset();
  if (noPairScanned && !IsRunInterrupted()) return FailNoPairScanned("DoPreviewScan");

  // Only a scan that found nothing to do may make its new state the last state: then the
  // trees are in sync. A counting preview that found actions executes none of them, so its
  // state is thrown away; a kept list leaves the states open for the preview sync.
  ReportLostRoots();
  if (!IsRunInterrupted() && GetSyncItems() == 0) {
    UpdateSyncState();
  } else if (!keepList || IsRunInterrupted()) {
    DeleteSyncState();
  }
  return 1;
}

// ---- mode 1 ----

int DRX_SyncManager::DoStreamProc() {
  DRX_PerfCounter counter;
  if (!RunSyncAction(true) || !HoldAppearedRoots("DoStreamProc")) return 0;
  if (!FillOutputQueue(DRX_SYNC_RECYCLED_ACTIONS)) return 0;
  if (!StartWorkers()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::DoStreamProc: Cannot start process threads");
    StopWorkers();
    return 0;
  }
  if (!InitSyncState()) {
    StopWorkers();
    DeleteSyncState();
    return 0;
  }
  CheckFreeSpace();
  PrepareInPlaceWrites();
  ScannerPtr scanner = StartScanner("DRX_SyncManager::DoStreamProc: Cannot start sync scanner");
  if (scanner == nullptr) return FailRun(nullptr);
  counter.Start();
  const Pace pace{true, false, command_.GetFileDelay()};
  const Step step = ScanLoop(scanner.get(), &counter, pace, [this](tagDRX_SYNC_ACTION* action) {
    const i32 type = action->type;
    if (type == DRX_SYNC_ACTION_STOP) return Step::kEnd;
    if (DRX_IsCopyAction(type)) {
      OpenForWrites(action);
      SubmitCopy(action, action, "DoStreamProc");
    } else if (DRX_IsDirAction(type) || DRX_IsFileAction(type)) {
      OpenForWrites(action);
      if (ExecuteManagerAction(action, "DoStreamProc") == ActionResult::kFatal) return Step::kFail;
      if (!output_queue_.Push(action)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::DoStreamProc: output queue overflow");
      }
    } else {
      DRX_Report()(DRX_LEVEL_ERROR, "Unsupported sync action type - %" PRId32, type);
      return Step::kFail;
    }
    return Step::kNext;
  });
  if (step == Step::kFail) return FailRun(&scanner);
  const bool noPairScanned = scanner->AllPairsFailed() != 0;
  DrainWorkers(&counter, true);
  MirrorScanner(scanner.get());
  scanner.reset();
  StopWorkers();
  if (IsSet(&abort_event_)) SetAborted(1);
  EndStats(&counter, true);
  CheckFreeSpace();
  if (noPairScanned && !IsRunInterrupted()) return FailNoPairScanned("DoStreamProc");
  return FinishRun();
}

// ---- mode 2 ----

int DRX_SyncManager::DoPreviewProc() {
  DRX_PerfCounter counter;
  if (!RunSyncAction(true) || !HoldAppearedRoots("DoPreviewProc")) {
    DeleteSyncState();
    return 0;
  }
  if (!FillOutputQueue(command_.GetStreamCount() != 0 ? command_.GetStreamCount() : 1)) {
    DeleteSyncState();
    return 0;
  }
  PrepareInPlaceWrites();
  if (!StartWorkers()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::DoPreviewProc: Cannot start process threads");
    return FailRun(nullptr);
  }
  CheckFreeSpace();
  counter.Start();

  const Pace pace{true, true, command_.GetFileDelay()};
  const tagDRX_SYNC_LIST* list = GetActionList();
  const u32 count = list->count.load(std::memory_order_acquire);
  tagDRX_SYNC_ACTION* action = list->first;
  for (u32 i = 0; i < count && action != nullptr; ++i, action = action->next) {
    const i32 type = action->type;
    if (type == DRX_SYNC_ACTION_STOP) break;
    if (action->selected == 1) {
      if (DRX_IsCopyAction(type) || DRX_IsDirAction(type) || DRX_IsFileAction(type)) OpenForWrites(action);
      if (DRX_IsCopyAction(type)) {
        // One token of the output queue per copy: at most StreamCount copies are out.
        bool stopped = false;
        for (;;) {
          if (IsStopSet()) {
            stopped = true;
            break;
          }
          tagDRX_SYNC_ACTION* token = nullptr;
          if (output_queue_.Pop(DRX_SYNC_QUEUE_WAIT, &token)) {
            SubmitCopy(action, token, "DoPreviewProc");
            break;
          }
          StatsTick(&counter, true, true);
          if (IsSet(&abort_event_) || IsAborted()) break;
        }
        if (stopped) break;
      } else if (DRX_IsDirAction(type) || DRX_IsFileAction(type)) {
        if (ExecuteManagerAction(action, "DoPreviewProc") == ActionResult::kFatal) return FailRun(nullptr);
      } else {
        DRX_Report()(DRX_LEVEL_ERROR, "Unsupported sync action type - %" PRId32, type);
        return FailRun(nullptr);
      }
    } else {
      // Not done this time: the next run still sees the difference.
      SyncStateAddErrorAction(action);
    }
    if (PaceRun(&counter, pace, nullptr) != Step::kNext) break;
  }
  DrainWorkers(&counter, true);
  StopWorkers();
  if (IsSet(&abort_event_)) SetAborted(1);
  if (IsAborted()) {
    progress_.store(0);
  } else if (!IsRunInterrupted()) {
    progress_.store(100);
  }
  EndStats(&counter, true);
  CheckFreeSpace();
  return FinishRun();
}
