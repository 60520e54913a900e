// DRX_SyncScannerHP: the scanner of ScanMode 1. It applies the comparison rules of
// DRX_SyncScanner, but every directory pair whose two sides exist becomes a request in a
// queue that its own thread and ScanThreads scan workers (DRX_SyncScannerHPW) walk in parallel.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "libbase/drx_list.h"
#include "libbase/drx_queue.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_thread.h"
#include "libcore/engine/scanner.h"

class DRX_SyncScannerHP;

// One queued directory pair: what a walker needs to rebuild its context. Owned by the queue
// until a thread takes it; the taker deletes it.
struct tagDRX_SYNC_REQUEST {
  u32 secondDest = 0;
  u32 mode = 0;
  u32 depth = 0;
  i32 direction = -1;
  u64 firstTime = 0;
  i32 firstIsLink = 0;
  std::string firstPath;
  std::string secondPath;
};

// Scan worker status values.
inline constexpr u32 DRX_SCANW_FAILED = 0;
inline constexpr u32 DRX_SCANW_COMPLETED = 1;
inline constexpr u32 DRX_SCANW_IDLE = 10;
inline constexpr u32 DRX_SCANW_RUNNING = 11;

// One scan worker: takes requests of its owner until its own stop event is set.
class DRX_SyncScannerHPW : public DRX_ThreadObj {
 public:
  explicit DRX_SyncScannerHPW(DRX_SyncScannerHP* owner);
  // Stops a running thread first.
  ~DRX_SyncScannerHPW() override;
  DRX_SyncScannerHPW(const DRX_SyncScannerHPW&) = delete;
  DRX_SyncScannerHPW& operator=(const DRX_SyncScannerHPW&) = delete;

  // Starts the thread (status 11); 0 when it already runs or cannot start.
  int StartProcess();
  // Stops a running thread and waits for it (status 10). 1.
  int StopAll();
  u32 ThreadFunc() override;
  // Calls the owner's ProcessPendingScans until the stop event is set. 1.
  int DoProcess();
  u32 GetStatus() const { return status_.load(std::memory_order_acquire); }

 private:
  DRX_SyncScannerHP* owner_;
  std::atomic<u32> status_{DRX_SCANW_IDLE};  // written by the worker and its owner's thread
};

// Threads: the manager's thread drives it as the base scanner; the scanner's thread and the
// scan workers run the walk callbacks at the same time on different directory pairs. The base
// scanner's counters and last error are atomics; the host's path table, records, totals and
// state set are locked by the host; the per-pair members (pair, state, roots) are written by
// the scanner thread only while no request of the pair is queued or being walked.
class DRX_SyncScannerHP : public DRX_SyncScanner {
 public:
  // The request queue's capacity.
  static constexpr u32 kQueueCapacity = 1000000;

  DRX_SyncScannerHP(DRX_SyncConfigUser* userConfig, DRX_SyncScanHost* host, DRX_SyncCommand* command,
                    DRX_FastDataQueue<tagDRX_SYNC_ACTION*>* inputQueue, DRX_Event* pauseEvent,
                    DRX_SyncActionPool* actionPool);
  // Stops the scan and the workers and frees the queued requests.
  ~DRX_SyncScannerHP() override;
  DRX_SyncScannerHP(const DRX_SyncScannerHP&) = delete;
  DRX_SyncScannerHP& operator=(const DRX_SyncScannerHP&) = delete;

  int DoProcess() override;
  // Queues the directory pair (its log texts name it ScheduleDirSync). 0 with error 100137
  // when the request cannot be made or queued.
  int ScanDirectories(tagDRX_SYNC_CONTEXT* context, u32* error) override;
  u32 GetMaxPendingScans() override;

  // Takes and walks queued requests until none is pending or `stop` is set. 1; 0 with
  // *error when a walk must end the scan.
  // `wait`: ms per look at the request queue. The scanner thread looks often: the walkers,
  // which loop on the same queue, may take every wake-up the walk that drains it gives.
  int ProcessPendingScans(DRX_Event* stop, u32* error, u32 wait = kRequestWait);
  static constexpr u32 kRequestWait = 100;  // ms; a walker's look at the request queue
  static constexpr u32 kDrainLook = 2;      // ms; the scanner thread's, while a pair drains
  // ScanThreads workers created and started; 0 when one cannot be.
  int StartScanWorkers();
  // Every worker's stop event set, then each one stopped and destroyed. 1.
  int StopScanWorkers();
  // Frees every queued request. 1.
  int ClearScanQueue();

 private:
  void Setup();
  // Submitted minus completed requests, under the counters mutex.
  u32 PendingScans();
  // Takes the oldest request without waiting on the semaphore; null when none.
  tagDRX_SYNC_REQUEST* TakeRequest();

  // The host the walkers use: the given one, holding a walker that asks for a record while
  // the input queue has no room for one more record from every walker.
  class GateHost;
  std::unique_ptr<GateHost> gate_host_;
  std::unique_ptr<DRX_Mutex> counters_mutex_;
  DRX_DataQueue<tagDRX_SYNC_REQUEST*> queue_{kQueueCapacity};  // has its own mutex and semaphore
  DRX_List<DRX_SyncScannerHPW*> workers_;  // the scanner thread only (DoProcess)
  u32 wake_count_ = 1;    // the walkers (workers and the scanner thread); set before any runs
  u32 submitted_ = 0;     // guarded by counters_mutex_
  u32 completed_ = 0;     // guarded by counters_mutex_
  u32 max_pending_ = 0;   // guarded by counters_mutex_
  // The error of a walk that must end the scan, met on any thread (0: none); atomic.
  std::atomic<u32> fatal_error_{0};
};
