// DRX_SyncWorker: one copy thread of a sync run. It takes copy actions (types 1 and 2) from
// the run's process queue, copies each file with the copy mode of the command (copymodes.h),
// its metadata after it, counts failures against the run's error limits and hands every
// action back to the run. Directory work and deletions stay with the manager.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "libbase/drx_thread.h"
#include "libbase/drx_types.h"
#include "libcore/engine/copymodes.h"
#include "libcore/run/syncaction.h"
#include "libcore/engine/synchosts.h"
#include "libkrl/krl_copybuffer.h"

class DRX_ConfigObj;
class DRX_Event;
class DRX_IntentFile;
class DRX_ProcessLog;
class DRX_SyncCommand;

// Worker status values.
inline constexpr u32 DRX_WORKER_ENDED = 1;  // the loop has ended
inline constexpr u32 DRX_WORKER_IDLE = 10;
inline constexpr u32 DRX_WORKER_RUNNING = 11;

// Advanced option: "ACTIVE" lines in the sync actions log when a copy starts.
inline constexpr const char DRX_OPTION_LOG_ACTIVE_ACTIONS[] = "Display Active Actions in Sync Actions Log";

// The most a run's copy buffers may hold together, whatever the machine: 1 GiB (and never
// more than a quarter of its physical memory).
inline constexpr u64 DRX_MAX_RUN_COPY_BUFFERS = 1ull << 30;

// The buffers each copy worker of a run allocates.
struct DRX_CopyBufferSizes {
  u32 bufferSize = 0;     // the copy buffer
  u32 blsBufferSize = 0;  // each of the two bit-level blocks; 0 without BLSYNC
  u64 runTotal = 0;       // what the run's workers hold together
  u64 limit = 0;          // what they may hold: the lesser of 1 GiB and a quarter of the memory
  bool reduced = false;   // the command's sizes would have held more than the limit
};

// The sizes the `streams` workers of a run take (0 streams count as 1, as the manager starts
// one then). The command's BufferSize and BlsBufferSize are made sound first (0 is the
// default, others are kept within 4 KiB to 64 MiB); a run holds streams x (copy buffer + two
// bit-level blocks with BLSYNC). When that is more than the limit (physicalMemory 0: not
// known, the limit is 1 GiB), both sizes are scaled down by the same factor to whole 4 KiB,
// never below 4 KiB. Stored values are not touched.
DRX_CopyBufferSizes DRX_PlanCopyBuffers(u32 streams, u32 bufferSize, u32 blsBufferSize, bool bitLevel,
                                        u64 physicalMemory);

// Threads: constructor, Start, Stop, SetWorkerIndex and the destructor on the manager's
// thread; ThreadFunc on the worker's own; GetProgress and the getters from any thread.
class DRX_SyncWorker : public DRX_ThreadObj, private DRX_CopyEnv {
 public:
  // The host, command, queue, events and log stay the caller's and outlive the worker; the
  // host's error limits and options are read here (on the manager's thread) and not again.
  // Valid only when the copy buffers could be made (InitBuffers).
  DRX_SyncWorker(DRX_SyncWorkHost* host, DRX_SyncCommand* command, DRX_SyncActionQueue* processQueue,
                 DRX_Event* pauseEvent, DRX_Event* abortEvent, DRX_ProcessLog* processLog);
  // Stops a running thread first.
  ~DRX_SyncWorker() override;

  // Allocates the copy buffer aligned to MemoryAlignment and, with BLSYNC, the two bit-level
  // block buffers, of the sizes DRX_PlanCopyBuffers gives for the command's StreamCount,
  // BufferSize and BlsBufferSize and this machine's memory. An alignment that is no power of
  // two from 512 to 4096 is 4096. 1 on success; a bit-level buffer that cannot be had is
  // reported (level 5).
  int InitBuffers();
  // The bytes of the buffers InitBuffers allocated (copy buffer and bit-level blocks).
  u64 GetBufferBytes() const { return buffer_.GetAllocatedLength() + 2ull * bls_size_; }
  // Starts the thread: 0 when it already runs or cannot start (reported).
  int Start();
  // Stops the thread (the stop event, then a join); always 1.
  int Stop();
  u32 ThreadFunc() override;

  // "Status", "FileName", "FileSize", "Completed" of the file being copied.
  int GetProgress(DRX_ConfigObj* record);

  u32 GetStatus() const { return status_.load(std::memory_order_acquire); }
  i32 GetWorkerIndex() const { return worker_index_.load(std::memory_order_relaxed); }
  void SetWorkerIndex(i32 index) { worker_index_.store(index, std::memory_order_relaxed); }

 private:
  void Setup(DRX_SyncCommand* command, DRX_SyncActionQueue* processQueue, DRX_Event* pauseEvent,
             DRX_Event* abortEvent, DRX_ProcessLog* processLog);
  // One action of the loop; false when the loop must end.
  bool ProcessAction(tagDRX_SYNC_ACTION* action);
  // The copy with its retries; *seconds and *mbPerSec of the successful try.
  int CopyFileWithRetries(tagDRX_SYNC_ACTION* action, DRX_CopyJob* job, double* seconds, double* mbPerSec);
  // One try: the stable-source check, the copy function the table gives, the action's size.
  int CopyFileChecked(tagDRX_SYNC_ACTION* action, DRX_CopyJob* job, double* seconds, double* mbPerSec);
  // The stable-source check (SizeVerifyDelay, SizeVerifyCount); 0 after reporting, or
  // silently when stopped.
  int CheckSourceStable(tagDRX_SYNC_ACTION* action, DRX_CopyJob* job);
  // Counts a failed action against the error limits; sets the abort event past a limit.
  void CountFailure();
  // Holds while the run is paused; 0 when the worker is stopped meanwhile.
  int WaitWhilePaused();
  void SetFileProgress(const char* name, u64 size);

  // DRX_CopyEnv
  u8* GetBuffer() override { return buffer_.GetDataBuffer(); }
  u32 GetBufferSize() override { return buffer_.GetAllocatedLength(); }
  int OnBlock(u64 written, u64 remaining) override { return OnCompareBlock(written, written, remaining); }
  int OnCompareBlock(u64 written, u64 compared, u64 remaining) override;
  int GetBitLevelBuffers(u8** source, u8** dest, u32* blockSize) override;
  void ReportError(const char* message, const char* path, u32 error) override;
  DRX_Event* GetCopyStopEvent() override { return GetStopEvent(); }
  DRX_RootedTree* GetTreeOf(const std::string& path) override;
  int BeginInPlace(const std::string& path) override;
  void EndInPlace(const std::string& path) override;

  DRX_SyncWorkHost* host_ = nullptr;               // set at construction, then read only
  DRX_SyncCommand* command_ = nullptr;             // the run's; not read after construction
  DRX_SyncActionQueue* process_queue_ = nullptr;   // has its own lock
  DRX_Event* pause_event_ = nullptr;               // events are thread-safe
  DRX_Event* abort_event_ = nullptr;
  DRX_ProcessLog* process_log_ = nullptr;          // has its own lock

  std::atomic<u32> status_{DRX_WORKER_IDLE};  // atomic: written by both threads, read by any
  std::atomic<i32> worker_index_{-1};         // atomic: set by the manager, read by any

  // Settings read at construction (manager's thread), read only afterwards.
  u32 copy_mode_ = 0;
  u32 copy_flags_ = 0;          // CopyMetaData
  u32 verify_mode_ = 0;         // CopyVerifyMode: the signature kind of VERIFY
  u32 meta_flags_ = 0;          // handed to the metadata copy: CopyMetaData's metadata bits and TIME
  u32 buffer_size_ = 0;          // as DRX_PlanCopyBuffers gives it
  u32 bls_buffer_size_ = 0;      // likewise; 0 without BLSYNC
  u32 memory_alignment_ = 0;
  u32 lf_threshold_ = 0;
  u32 retry_count_ = 0;
  u32 retry_delay_ = 0;
  u32 size_verify_delay_ = 0;
  u32 size_verify_count_ = 0;
  u32 versions_mode_ = 0;
  u32 block_delay_ = 0;
  i32 log_active_actions_ = 0;  // "ACTIVE" lines (the option and SaveSyncLog)
  u32 max_total_errors_ = 0;
  u32 max_cons_errors_ = 0;

  DRX_CopyBuffer buffer_;  // the worker thread's own once started
  // The bit-level block buffers (BLSYNC only): source and destination block side by side,
  // bls_size_ bytes each; made at construction, then the worker thread's own.
  std::unique_ptr<u8[]> bls_buffers_;
  u32 bls_size_ = 0;
  // The worker thread's own: the roots it reads and writes below, and the pair of the
  // current action.
  DRX_PairTrees trees_;
  const DRX_SyncPair* current_pair_ = nullptr;

  mutable std::mutex file_mutex_;  // guards file_name_ (GetProgress reads it)
  std::string file_name_;          // guarded by file_mutex_
  std::atomic<u64> file_size_{0};  // atomic: bytes of the current file
  std::atomic<u64> completed_{0};  // atomic: bytes of it done
};
