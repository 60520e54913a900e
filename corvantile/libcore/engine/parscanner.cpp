// DRX_SyncScannerHP and its scan workers: directory pairs queued as requests and walked by
// several threads with the comparison rules of DRX_SyncScanner.
#include "libcore/engine/parscanner.h"

#include <cinttypes>
#include <chrono>
#include <new>
#include <thread>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"

namespace {

// A waiting walker looks at its stop event and the pending count this often (ms).

bool IsSet(DRX_Event* event) { return event->Wait(0) == DRX_WAIT_SIGNALED; }

}  // namespace

// ---- scan worker ----

DRX_SyncScannerHPW::DRX_SyncScannerHPW(DRX_SyncScannerHP* owner) : DRX_ThreadObj(0), owner_(owner) {
  SetValid(owner != nullptr ? 1 : 0);
}

DRX_SyncScannerHPW::~DRX_SyncScannerHPW() { Unlock(__FILE__); }

int DRX_SyncScannerHPW::StartProcess() {
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncScannerHPW::Start: Already running");
    return 0;
  }
  status_.store(DRX_SCANW_RUNNING, std::memory_order_release);
  SetReportThreadErrors(0);
  u32 error = 0;
  if (!Lock(&error)) {
    status_.store(DRX_SCANW_IDLE, std::memory_order_release);
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScannerHPW::StartProcess: Cannot start process thread (ERR:%" PRIu32 ")",
                 error);
    return 0;
  }
  return 1;
}

int DRX_SyncScannerHPW::StopAll() {
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    status_.store(DRX_SCANW_IDLE, std::memory_order_release);
    Unlock(__FILE__);
  }
  return 1;
}

u32 DRX_SyncScannerHPW::ThreadFunc() {
  const int ok = DoProcess();
  status_.store(ok ? DRX_SCANW_COMPLETED : DRX_SCANW_FAILED, std::memory_order_release);
  return ok ? 0 : 1;
}

int DRX_SyncScannerHPW::DoProcess() {
  DRX_Event* stop = GetStopEvent();
  while (!IsSet(stop)) {
    u32 error = 0;
    // A failed walk is recorded by the owner for its own thread; the worker goes on.
    if (!owner_->ProcessPendingScans(stop, &error)) stop->Wait(DRX_SyncScannerHP::kRequestWait);
  }
  return 1;
}

// ---- parallel scanner ----

// Several walkers may each hold a record between taking it and queuing it. A walker gets a
// record only while the input queue has room for one from every walker, so that a queue
// pushed by all of them at once never overflows.
class DRX_SyncScannerHP::GateHost : public DRX_SyncScanHost {
 public:
  GateHost(DRX_SyncScanHost* host, DRX_FastDataQueue<tagDRX_SYNC_ACTION*>* queue, u32 walkers)
      : host_(host), queue_(queue), walkers_(walkers) {}
  int GetAction(tagDRX_SYNC_ACTION** out, u32 timeout) override {
    const u32 capacity = queue_->GetCapacity();
    const u32 limit = capacity > walkers_ ? capacity - walkers_ : 0;
    for (u32 waited = 0; queue_->GetCount() > limit; waited += kGateWait) {
      if (waited >= timeout) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(kGateWait));
    }
    return host_->GetAction(out, timeout);
  }
  void AddTotals(u64 size) override { host_->AddTotals(size); }
  void AddErrorFiles() override { host_->AddErrorFiles(); }
  int UpdateSyncState(DRX_SyncPair* pair, u32 set, const char* path) override {
    return host_->UpdateSyncState(pair, set, path);
  }
  u32 GetDirId(const char* path) override { return host_->GetDirId(path); }
  KRL_PathHash* GetPathHash() override { return host_->GetPathHash(); }
  DRX_Mutex* GetPathLock() override { return host_->GetPathLock(); }
  u32 GetProcessMode() override { return host_->GetProcessMode(); }
  DRX_ProcessLog* GetProcessLog() override { return host_->GetProcessLog(); }
  DRX_SyncLog* GetSyncLog() override { return host_->GetSyncLog(); }
  int IsKeptEdit(DRX_SyncPair* pair, const char* path) override { return host_->IsKeptEdit(pair, path); }
  DRX_LinkLimit GetLinkLimit() override { return host_->GetLinkLimit(); }
  DRX_SyncDirModes* GetDirModes() override { return host_->GetDirModes(); }
  std::shared_ptr<DRX_RootIdentities> GetRootIdentities() override { return host_->GetRootIdentities(); }

 private:
  static constexpr u32 kGateWait = 5;
  DRX_SyncScanHost* host_;
  DRX_FastDataQueue<tagDRX_SYNC_ACTION*>* queue_;  // has its own lock
  u32 walkers_;
};

DRX_SyncScannerHP::DRX_SyncScannerHP(DRX_SyncConfigUser* userConfig, DRX_SyncScanHost* host,
                                     DRX_SyncCommand* command, DRX_FastDataQueue<tagDRX_SYNC_ACTION*>* inputQueue,
                                     DRX_Event* pauseEvent, DRX_SyncActionPool* actionPool)
    : DRX_SyncScanner(userConfig, host, command, inputQueue, pauseEvent, actionPool) {
  Setup();
}

void DRX_SyncScannerHP::Setup() {
  if (!IsValid()) return;
  wake_count_ = command_->GetScanThreads() + 1;
  gate_host_ = std::make_unique<GateHost>(host_, input_queue_, wake_count_);
  host_ = gate_host_.get();
  counters_mutex_ = drx_queue_detail::MakeMutex();
  if (counters_mutex_ == nullptr || !counters_mutex_->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_VirtualMutex");
    SetValid(0);
    return;
  }
  if (!queue_.IsValid()) SetValid(0);
}

DRX_SyncScannerHP::~DRX_SyncScannerHP() {
  // The thread uses this object's members: it ends before anything goes.
  Unlock(__FILE__);
  StopScanWorkers();
  ClearScanQueue();
}

u32 DRX_SyncScannerHP::GetMaxPendingScans() {
  if (counters_mutex_ == nullptr) return 0;
  DRX_MutexLock lock(*counters_mutex_);
  return max_pending_;
}

int DRX_SyncScannerHP::DoProcess() {
  {
    DRX_MutexLock lock(*counters_mutex_);
    submitted_ = 0;
    completed_ = 0;
    max_pending_ = 0;
  }
  fatal_error_.store(0, std::memory_order_release);
  u32 error = 0;
  int ok = StartScanWorkers();
  if (!ok) error = DRX_ERR_CRITICAL_SCAN;
  DRX_Event* stop = GetStopEvent();
  for (auto* item = ok ? command_->GetPairList()->GetHead() : nullptr; item != nullptr; item = item->GetNext()) {
    // A pair whose root is a tree copy queues nothing: no wait for requests then.
    ok = ScanPair(item->GetData(), &error) && (PendingScans() == 0 || ProcessPendingScans(stop, &error, kDrainLook));
    // A stop that came while this thread waited for the workers ends the scan too.
    if (ok && IsSet(stop)) {
      error = DRX_ERR_STOPPED_RUN;
      ok = 0;
    }
    if (!ok) break;
  }
  StopScanWorkers();
  ClearScanQueue();
  if (!ok) {
    stop_error_.store(error != 0 ? error : DRX_ERR_CRITICAL_SCAN, std::memory_order_release);
    return 0;
  }
  return 1;
}

int DRX_SyncScannerHP::ScanDirectories(tagDRX_SYNC_CONTEXT* context, u32* error) {
  auto* request = new (std::nothrow) tagDRX_SYNC_REQUEST;
  if (request == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScannerHP::ScheduleDirSync: cannot alloc %" PRIu32 " bytes of memory",
                 static_cast<u32>(sizeof(tagDRX_SYNC_REQUEST) + context->firstPath.size() +
                                  context->secondPath.size() + 2));
    *error = DRX_ERR_NO_OBJECT;
    return 0;
  }
  request->secondDest = context->secondDest;
  request->mode = context->mode;
  request->depth = context->depth;
  request->direction = context->direction;
  request->firstTime = context->firstTime;
  request->firstIsLink = context->firstIsLink;
  request->firstPath = context->firstPath;
  request->secondPath = context->secondPath;

  // Counted before any other thread can see it, so that completed never reaches submitted
  // while a queued directory pair is still to be walked.
  {
    DRX_MutexLock lock(*counters_mutex_);
    ++submitted_;
    if (submitted_ - completed_ > max_pending_) max_pending_ = submitted_ - completed_;
  }
  if (!queue_.Push(request)) {
    {
      DRX_MutexLock lock(*counters_mutex_);
      --submitted_;
    }
    delete request;
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScannerHP::ScheduleDirSync: cannot submit scan request");
    *error = DRX_ERR_NO_OBJECT;
    return 0;
  }
  return 1;
}

tagDRX_SYNC_REQUEST* DRX_SyncScannerHP::TakeRequest() {
  tagDRX_SYNC_REQUEST* request = nullptr;
  DRX_MutexLock lock(*queue_.GetMutex());
  if (!lock.Held() || !queue_.GetQueue()->Pop(&request)) return nullptr;
  return request;
}

int DRX_SyncScannerHP::ProcessPendingScans(DRX_Event* stop, u32* error, u32 wait) {
  for (;;) {
    if (IsSet(stop)) return 1;
    // A walk on another thread met an error that ends the scan.
    const u32 fatal = fatal_error_.load(std::memory_order_acquire);
    if (fatal != 0) {
      *error = fatal;
      return 0;
    }
    tagDRX_SYNC_REQUEST* request = nullptr;
    if (queue_.GetSemaphore()->Wait(wait) == DRX_WAIT_SIGNALED) request = TakeRequest();
    if (request != nullptr) {
      tagDRX_SYNC_CONTEXT context;
      context.secondDest = request->secondDest;
      context.mode = request->mode;
      context.depth = request->depth;
      context.direction = request->direction;
      context.firstTime = request->firstTime;
      context.firstIsLink = request->firstIsLink;
      context.firstPath = std::move(request->firstPath);
      context.secondPath = std::move(request->secondPath);
      context.stop = stop;
      delete request;
      u32 walkError = 0;
      const int ok = DRX_SyncScanner::ScanDirectories(&context, &walkError);
      // Counted done even when it failed, so that no thread waits for it.
      bool drained = false;
      {
        DRX_MutexLock lock(*counters_mutex_);
        ++completed_;
        drained = completed_ >= submitted_;
      }
      // The walk that finishes the last pending request wakes every walker waiting on the
      // queue, so that the scanner thread sees the pair's end now rather than at the end of
      // its 100 ms wait. A wake-up that finds the queue empty only looks at the counts again.
      if (drained) queue_.GetSemaphore()->Release(wake_count_);
      if (!ok) {
        if (walkError == 0) walkError = DRX_ERR_CRITICAL_SCAN;
        // A walk ended by its own thread's stop is no failure of the scan; any other error
        // that ends a walk ends the scan, whichever thread met it.
        if (!IsSet(stop)) {
          u32 expected = 0;
          fatal_error_.compare_exchange_strong(expected, walkError, std::memory_order_acq_rel);
        }
        *error = walkError;
        return 0;
      }
    }
    DRX_MutexLock lock(*counters_mutex_);
    if (completed_ >= submitted_) return 1;
  }
}

int DRX_SyncScannerHP::StartScanWorkers() {
  const u32 count = command_->GetScanThreads();
  for (u32 index = 0; index < count; ++index) {
    auto* worker = new (std::nothrow) DRX_SyncScannerHPW(this);
    if (worker == nullptr || !workers_.AddItemToTail(worker)) {
      delete worker;
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScannerHP::StartScanWorkers: cannot create scan worker");
      return 0;
    }
    if (!worker->StartProcess()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncScannerHP::StartScanWorkers: cannot create scan worker");
      return 0;
    }
  }
  return 1;
}

u32 DRX_SyncScannerHP::PendingScans() {
  DRX_MutexLock lock(*counters_mutex_);
  return submitted_ - completed_;
}

int DRX_SyncScannerHP::StopScanWorkers() {
  u32 count = 0;
  for (auto* item = workers_.GetHead(); item != nullptr; item = item->GetNext()) {
    item->GetData()->GetStopEvent()->Set();
    ++count;
  }
  // Idle workers wait on the request queue: one wake-up each, so that they see their stop
  // now rather than at the end of their wait. ClearScanQueue takes what is left.
  if (count != 0) queue_.GetSemaphore()->Release(count);
  DRX_SyncScannerHPW* worker = nullptr;
  while (workers_.GetHeadItem(&worker)) {
    workers_.DeleteHeadItem();
    worker->StopAll();
    delete worker;
  }
  return 1;
}

int DRX_SyncScannerHP::ClearScanQueue() {
  while (queue_.GetSemaphore()->Wait(0) == DRX_WAIT_SIGNALED) {
    tagDRX_SYNC_REQUEST* request = TakeRequest();
    if (request == nullptr) break;
    delete request;
  }
  return 1;
}
