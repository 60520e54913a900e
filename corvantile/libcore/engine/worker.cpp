// DRX_SyncWorker: the copy thread's loop (actions from the process queue until a stop
// marker), the retries and the stable-source check around each copy, error counting
// against the run's limits. The worker reaches its run only through DRX_SyncWorkHost.
#include "libcore/engine/worker.h"

#include <algorithm>
#include <cinttypes>
#include <new>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_intentfile.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_path.h"
#include "libbase/drx_perf.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_system.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_processlog.h"

namespace {

constexpr u64 kPauseFreeTail = 0x100000;  // the last MiB of a file is never paused
// The metadata a copy hands on: CopyMetaData's metadata bits, and always the times.
constexpr u32 kMetaBits = DRX_META_ATTR | DRX_META_OWNER | DRX_META_DACL | DRX_META_SACL | DRX_META_PERM;

// A buffer size the command should never hold, kept sound: 0 is the default, others are
// kept within the accepted range.
u32 SoundBufferSize(u32 size, u32 fallback) {
  if (size == 0) return fallback;
  return std::clamp(size, DRX_MIN_COPY_BUFFER_SIZE, DRX_MAX_COPY_BUFFER_SIZE);
}

// `size` scaled by part / whole, in whole units of the smallest buffer and never below one.
u32 ScaledBufferSize(u32 size, u64 part, u64 whole) {
  const u64 unit = DRX_MIN_COPY_BUFFER_SIZE;
  const u64 scaled = static_cast<u64>(size) * part / whole / unit * unit;  // at most 2^26 x 2^30
  return static_cast<u32>(std::max(scaled, unit));
}

u32 SoundAlignment(u32 alignment) {
  const bool valid = alignment >= DRX_MIN_MEMORY_ALIGNMENT && alignment <= DRX_MAX_MEMORY_ALIGNMENT &&
                     (alignment & (alignment - 1)) == 0;
  return valid ? alignment : DRX_DEFAULT_MEMORY_ALIGNMENT;
}

bool IsSet(DRX_Event* event) { return event != nullptr && event->Wait(0) == DRX_WAIT_SIGNALED; }

}  // namespace

// ---- buffers ----

DRX_CopyBufferSizes DRX_PlanCopyBuffers(u32 streams, u32 bufferSize, u32 blsBufferSize, bool bitLevel,
                                        u64 physicalMemory) {
  DRX_CopyBufferSizes sizes;
  sizes.bufferSize = SoundBufferSize(bufferSize, DRX_DEFAULT_BUFFER_SIZE);
  sizes.blsBufferSize = bitLevel ? SoundBufferSize(blsBufferSize, DRX_DEFAULT_BLS_BUFFER_SIZE) : 0;
  sizes.limit = physicalMemory != 0 ? std::min(DRX_MAX_RUN_COPY_BUFFERS, physicalMemory / 4) : DRX_MAX_RUN_COPY_BUFFERS;
  const u64 workers = streams != 0 ? streams : 1;
  const auto total = [workers](const DRX_CopyBufferSizes& s) {
    return workers * (static_cast<u64>(s.bufferSize) + 2ull * s.blsBufferSize);
  };
  const u64 wanted = total(sizes);
  if (wanted > sizes.limit) {
    sizes.reduced = true;
    sizes.bufferSize = ScaledBufferSize(sizes.bufferSize, sizes.limit, wanted);
    if (bitLevel) sizes.blsBufferSize = ScaledBufferSize(sizes.blsBufferSize, sizes.limit, wanted);
  }
  sizes.runTotal = total(sizes);
  return sizes;
}

// ---- construction ----

DRX_SyncWorker::DRX_SyncWorker(DRX_SyncWorkHost* host, DRX_SyncCommand* command, DRX_SyncActionQueue* processQueue,
                               DRX_Event* pauseEvent, DRX_Event* abortEvent, DRX_ProcessLog* processLog)
    : host_(host) {
  Setup(command, processQueue, pauseEvent, abortEvent, processLog);
}

DRX_SyncWorker::~DRX_SyncWorker() {
  Unlock(__FILE__);
  buffer_.Release();
}

void DRX_SyncWorker::Setup(DRX_SyncCommand* command, DRX_SyncActionQueue* processQueue, DRX_Event* pauseEvent,
                           DRX_Event* abortEvent, DRX_ProcessLog* processLog) {
  command_ = command;
  process_queue_ = processQueue;
  pause_event_ = pauseEvent;
  abort_event_ = abortEvent;
  process_log_ = processLog;
  if (host_ == nullptr || command == nullptr || processQueue == nullptr || pauseEvent == nullptr ||
      abortEvent == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncWorker::DRX_SyncWorker: missing host, command, queue or event");
    SetValid(0);
    return;
  }
  copy_mode_ = command->GetCopyMode();
  copy_flags_ = command->GetCopyMetaData();
  verify_mode_ = command->GetCopyVerifyMode();
  meta_flags_ = (copy_flags_ & kMetaBits) | DRX_META_TIME;
  // The run's workers together hold no more than the machine can spare.
  const DRX_CopyBufferSizes sizes =
      DRX_PlanCopyBuffers(command->GetStreamCount(), command->GetBufferSize(), command->GetBlsBufferSize(),
                          (copy_flags_ & DRX_COPY_FLAG_BLSYNC) != 0, DRX_GetPhysicalMemory());
  buffer_size_ = sizes.bufferSize;
  bls_buffer_size_ = sizes.blsBufferSize;
  memory_alignment_ = command->GetMemoryAlignment();
  lf_threshold_ = command->GetLFCopyThreshold();
  retry_count_ = command->GetCopyRetryCount();
  retry_delay_ = command->GetCopyRetryDelay();
  size_verify_delay_ = command->GetSizeVerifyDelay();
  size_verify_count_ = command->GetSizeVerifyCount();
  versions_mode_ = command->GetVersionsMode();
  block_delay_ = command->GetBlockDelay();
  log_active_actions_ = host_->IsLogActiveActions() != 0 && command->GetSaveSyncLog() != 0 ? 1 : 0;
  max_total_errors_ = host_->GetMaxTotalErrors();
  max_cons_errors_ = host_->GetMaxConsErrors();
  trees_.Configure(copy_flags_, host_->GetLinkLimit(), host_->GetRootIdentities());
  SetValid(IsValid() && InitBuffers());
}

int DRX_SyncWorker::InitBuffers() {
  if (!buffer_.Init(buffer_size_, SoundAlignment(memory_alignment_))) return 0;
  bls_buffers_.reset();
  bls_size_ = 0;
  if ((copy_flags_ & DRX_COPY_FLAG_BLSYNC) == 0) return 1;
  const u32 size = bls_buffer_size_;
  // Source block first: it failing is reported as the source buffer, the second half as the
  // destination buffer (one allocation holds both).
  bls_buffers_.reset(new (std::nothrow) u8[2 * static_cast<size_t>(size)]);
  if (!bls_buffers_) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncWorker::InitBuffers: Cannot alloc bit-level sync source buffer (%" PRIu32 " bytes)", size);
    return 0;
  }
  bls_size_ = size;
  return 1;
}

// ---- thread ----

int DRX_SyncWorker::Start() {
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncWorker::Start: Already running");
    return 0;
  }
  status_.store(DRX_WORKER_RUNNING, std::memory_order_release);
  u32 error = 0;
  if (!Lock(&error)) {
    status_.store(DRX_WORKER_IDLE, std::memory_order_release);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncWorker::Start: Cannot start process thread (ERR:%" PRIu32 ")", error);
    return 0;
  }
  return 1;
}

int DRX_SyncWorker::Stop() {
  // Stopped while running: idle. A loop that had ended by itself keeps its status 1.
  const bool running = GetStatus() == DRX_WORKER_RUNNING;
  Unlock(__FILE__);
  if (running) status_.store(DRX_WORKER_IDLE, std::memory_order_release);
  return 1;
}

u32 DRX_SyncWorker::ThreadFunc() {
  // A paused run holds here, before the next action is taken.
  while (WaitWhilePaused()) {
    tagDRX_SYNC_ACTION* action = nullptr;
    if (process_queue_->Pop(DRX_SYNC_QUEUE_WAIT, &action) && action != nullptr) {
      // The manager's stop marker: not handed back.
      if (action->type == DRX_SYNC_ACTION_STOP) break;
      if (!ProcessAction(action)) break;
    }
  }
  status_.store(DRX_WORKER_ENDED, std::memory_order_release);
  return 0;
}

int DRX_SyncWorker::WaitWhilePaused() {
  DRX_Event* stop = GetStopEvent();
  while (pause_event_->Wait(DRX_SYNC_QUEUE_WAIT) != DRX_WAIT_SIGNALED) {
    if (IsSet(stop)) return 0;
  }
  return IsSet(stop) ? 0 : 1;
}

bool DRX_SyncWorker::ProcessAction(tagDRX_SYNC_ACTION* action) {
  const i32 type = action->type;
  if (!DRX_IsCopyAction(type)) {
    // Handed back as failed all the same, so the run's count of finished tasks stays whole.
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncWorker::ThreadFunc: invalid action type - %" PRId32, type);
    CountFailure();
    host_->ReleaseAction(action, 0, 0, 0);
    return !IsSet(abort_event_);
  }
  const bool toDest = type == DRX_SYNC_ACTION_COPY_TO_DST;
  const char* name = action->name != nullptr ? action->name : "";
  SetFileProgress(name, toDest ? action->srcSize : action->dstSize);
  host_->SetCurrentFile(name);
  if (log_active_actions_ != 0) host_->AddSyncLogAction(action, 0, 0, "ACTIVE");

  DRX_CopyJob job;
  job.copyFlags = copy_flags_;
  job.metaFlags = meta_flags_;
  job.verifyType = verify_mode_;
  job.size = toDest ? action->srcSize : action->dstSize;
  // What the scan saw of the file about to be replaced: anything else is not replaced.
  job.checkDest = 1;
  job.expected.exists = action->dstExists != 0 ? 1 : 0;
  job.expected.size = toDest ? action->dstSize : action->srcSize;
  job.expected.time = toDest ? action->dstTime : action->srcTime;
  current_pair_ = action->pair;
  const u32 readDir = toDest ? action->srcDirId : action->dstDirId;
  const u32 writeDir = toDest ? action->dstDirId : action->srcDirId;
  int ok = 0;
  double seconds = 0;
  double mbPerSec = 0;
  if (action->name == nullptr || !host_->BuildActionPath(readDir, action->name, &job.source) ||
      !host_->BuildActionPath(writeDir, action->name, &job.dest)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncWorker::ThreadFunc: invalid path ID - %" PRIu32 " / %" PRIu32, readDir,
                 writeDir);
  } else if (GetTreeOf(job.source) == nullptr) {
    // Every copy reads and writes below its pair's roots: a path that none of them holds is
    // refused as one leading outside them, never reached by its path.
    ReportError("Cannot Open File", job.source.c_str(), DRX_ERR_PATH_LINK);
  } else if (GetTreeOf(job.dest) == nullptr) {
    ReportError("Cannot Create File", job.dest.c_str(), DRX_ERR_PATH_LINK);
  } else if (toDest && action->zipFlag != 0) {
    job.dest += ".zip";
    DRX_PerfCounter timer;
    ok = DRX_CompressFileToZip(this, &job);
    seconds = timer.GetTime() / 1000.0;
  } else {
    ok = CopyFileWithRetries(action, &job, &seconds, &mbPerSec);
  }
  if (ok) {
    host_->AddSyncFiles();
  } else {
    CountFailure();
  }
  host_->ReleaseAction(action, ok, seconds, mbPerSec);
  return ok || !IsSet(abort_event_);
}

void DRX_SyncWorker::CountFailure() {
  u32 errorFiles = 0;
  u32 consErrors = 0;
  host_->AddErrorFiles(&errorFiles, &consErrors);
  if (errorFiles > max_total_errors_) {
    host_->SetAbortStatusCode(DRX_ERR_TOO_MANY_ERRORS);
    abort_event_->Set();
  } else if (consErrors > max_cons_errors_) {
    host_->SetAbortStatusCode(DRX_ERR_TOO_MANY_CONS_ERRORS);
    abort_event_->Set();
  }
}

// ---- one file ----

int DRX_SyncWorker::CopyFileWithRetries(tagDRX_SYNC_ACTION* action, DRX_CopyJob* job, double* seconds,
                                        double* mbPerSec) {
  // Only a file that was there at the scan has a version to keep (the layer looks again).
  // The file is replaced only once its version is complete under its name: a version that
  // could not be kept (reported) or was stopped leaves the file as it is, and the copy fails.
  // A version of the same name waits aside until the tries are over.
  DRX_KeptVersion kept;
  if (versions_mode_ != 0 && action->dstExists != 0 && !DRX_SavePreviousVersion(this, job, versions_mode_, &kept)) {
    return 0;
  }
  const u32 tries = retry_count_ > 1 ? retry_count_ : 1;
  DRX_Event* stop = GetStopEvent();
  bool touched = false;
  for (u32 done = 0;;) {
    // A failed try leaves nothing of its own behind: its temporary is gone and the
    // destination holds what it held, or a bit-level destination it changed carries the
    // modification time 0.
    if (CopyFileChecked(action, job, seconds, mbPerSec)) {
      // Placed: the version replaces the one of the same name.
      DRX_CommitPreviousVersion(this, job, &kept);
      return 1;
    }
    touched = touched || job->destTouched != 0;
    // The change this try made in place is the run's own: the next try expects it, so only
    // a change by someone else since the scan refuses it.
    if (job->left.exists != 0) job->expected = job->left;
    bool again = job->stopped == 0 && ++done < tries;
    // A destination that changed since the scan stays changed, and a root lost stays lost:
    // no try will replace it.
    again = again && job->error != DRX_ERR_DEST_CHANGED && job->error != DRX_ERR_ROOT_MOVED;
    again = again && stop->Wait(retry_delay_) != DRX_WAIT_SIGNALED && WaitWhilePaused();
    if (again) continue;
    // A file no try replaced keeps no version of itself, and the store is as it was; one a
    // try changed in place keeps what it held under a version name of its own.
    DRX_DropPreviousVersion(this, job, &kept, touched ? 1 : 0);
    return 0;
  }
}

int DRX_SyncWorker::CopyFileChecked(tagDRX_SYNC_ACTION* action, DRX_CopyJob* job, double* seconds, double* mbPerSec) {
  job->ResetResults();
  completed_.store(0, std::memory_order_relaxed);
  const bool toDest = action->type == DRX_SYNC_ACTION_COPY_TO_DST;
  if (size_verify_delay_ != 0 && size_verify_count_ != 0 && !CheckSourceStable(action, job)) return 0;

  // The scan's facts choose the kind: a link is copied as a link (a file that turned into a
  // link meanwhile is found by the copy, which never reads through it), and only the
  // bit-level copy depends on an existing destination.
  const int sourceIsLink = action->linkFlag != 0 ? 1 : 0;
  const int destExists = (copy_flags_ & DRX_COPY_FLAG_BLSYNC) != 0 && action->dstExists != 0 ? 1 : 0;
  const DRX_CopyKind kind = DRX_ChooseCopyKind(copy_mode_, copy_flags_, job->size, lf_threshold_, destExists, sourceIsLink);
  DRX_PerfCounter timer;
  const int ok = DRX_GetCopyKindEntry(kind)->copy(this, job);
  const double ms = timer.GetTime();
  (toDest ? action->srcSize : action->dstSize) = job->completed;
  *seconds = ms / 1000.0;
  *mbPerSec = *seconds > 0 ? static_cast<double>(job->completed) / 1048576.0 / *seconds : 0;
  return ok;
}

int DRX_SyncWorker::CheckSourceStable(tagDRX_SYNC_ACTION* action, DRX_CopyJob* job) {
  DRX_Event* stop = GetStopEvent();
  const char* source = job->source.c_str();
  auto unreadable = [this, job, source](u32 error) {
    job->error = error;
    ReportError("Cannot Access Source File", source, error);
    return 0;
  };
  auto stopped = [job]() {
    job->stopped = 1;
    return 0;
  };
  // Looked at below the source's root, as the copy will open it.
  DRX_RootedTree* tree = GetTreeOf(job->source);
  auto look = [tree, source](tagDRX_FILE_INFO* info, u32* error) {
    return tree != nullptr ? tree->GetEntryInfo(source, DRX_FILEINFO_BASIC, info, error)
                           : DRX_GetFileInfo(source, DRX_FILEINFO_BASIC, info, error);
  };
  tagDRX_FILE_INFO last;
  u32 error = 0;
  if (!look(&last, &error)) return unreadable(error);
  if (stop->Wait(size_verify_delay_) == DRX_WAIT_SIGNALED) return stopped();
  for (u32 unequal = 0;;) {
    if (!WaitWhilePaused()) return stopped();
    tagDRX_FILE_INFO now;
    if (!look(&now, &error)) return unreadable(error);
    if (now.size == last.size && now.modificationTime / 10000000 == last.modificationTime / 10000000) {
      job->size = now.size;
      file_size_.store(now.size, std::memory_order_relaxed);
      (action->type == DRX_SYNC_ACTION_COPY_TO_DST ? action->srcSize : action->dstSize) = now.size;
      return 1;
    }
    if (++unequal >= size_verify_count_) {
      job->error = DRX_ERR_FILE_IN_USE;
      ReportError("Source File In Use", source, DRX_ERR_FILE_IN_USE);
      return 0;
    }
    last = now;
    if (stop->Wait(size_verify_delay_) == DRX_WAIT_SIGNALED) return stopped();
  }
}

// ---- what the copy functions call ----

int DRX_SyncWorker::OnCompareBlock(u64 written, u64 compared, u64 remaining) {
  host_->AddSyncSpace(written);
  completed_.fetch_add(compared, std::memory_order_relaxed);
  if (GetStopEvent()->Wait(block_delay_) == DRX_WAIT_SIGNALED) return 0;
  if (remaining > kPauseFreeTail) return WaitWhilePaused();
  return 1;
}

int DRX_SyncWorker::GetBitLevelBuffers(u8** source, u8** dest, u32* blockSize) {
  if (bls_size_ == 0) return 0;
  *source = bls_buffers_.get();
  *dest = bls_buffers_.get() + bls_size_;
  *blockSize = bls_size_;
  return 1;
}

DRX_RootedTree* DRX_SyncWorker::GetTreeOf(const std::string& path) {
  return trees_.Find(current_pair_, path);
}

int DRX_SyncWorker::BeginInPlace(const std::string& path) {
  DRX_IntentFile* intents = host_->GetIntentFile();
  if (intents == nullptr) return 1;  // a run without a state directory (tests): nothing to record in
  DRX_RootedTree* tree = GetTreeOf(path);
  return intents->Add(tree != nullptr ? tree->GetRoot() : std::string(), path);
}

void DRX_SyncWorker::EndInPlace(const std::string& path) {
  if (DRX_IntentFile* intents = host_->GetIntentFile()) intents->Remove(path);
}

void DRX_SyncWorker::ReportError(const char* message, const char* path, u32 error) {
  char description[DRX_MAX_NAME];
  DRX_GetErrorDescr(error, description, sizeof(description));
  if (process_log_ != nullptr) process_log_->AddError(path, "%s (%s)", message, description);
  if (DRX_GetFileErrorClass(error) == DRX_ERR_FATAL) {
    // A full disk ends the whole run.
    host_->SetAbortStatusCode(DRX_ERR_FATAL);
    abort_event_->Set();
  }
}

// ---- progress ----

void DRX_SyncWorker::SetFileProgress(const char* name, u64 size) {
  {
    std::lock_guard<std::mutex> lock(file_mutex_);
    file_name_ = name;
  }
  file_size_.store(size, std::memory_order_relaxed);
  completed_.store(0, std::memory_order_relaxed);
}

int DRX_SyncWorker::GetProgress(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  std::string name;
  {
    std::lock_guard<std::mutex> lock(file_mutex_);
    name = file_name_;
  }
  return record->AddField("Status", GetStatus()) && record->AddField("FileName", name) &&
                 record->AddField("FileSize", file_size_.load(std::memory_order_relaxed)) &&
                 record->AddField("Completed", completed_.load(std::memory_order_relaxed))
             ? 1
             : 0;
}
