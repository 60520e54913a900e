// The hosts that stand in for the manager when a scanner or a copy worker runs alone on a
// temporary tree (synchosts.h): they hand out pool records, keep the counts and record what
// the run reports, each safe for the threads that call it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "libcore/run/syncaction.h"
#include "libcore/engine/synchosts.h"
#include "libkrl/krl_pathhash.h"
#include "libkrl/krl_processlog.h"

namespace drx_test {

// What the scanner needs of a run: records from a pool, totals, state additions, a path
// table and a process log. With `starve` it never has a record (a run whose workers are busy);
// with `exhausted` it cannot allocate one.
class ScanTestHost : public DRX_SyncScanHost {
 public:
  ScanTestHost() { pool.Init(); }

  int GetAction(tagDRX_SYNC_ACTION** out, u32 timeout) override {
    if (exhausted.load()) return -1;
    if (starve.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      return 0;
    }
    // Like the manager, hand out a record only while the input queue has room for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (queue != nullptr && queue->GetCount() >= DRX_SYNC_QUEUE_HIGH_WATER) {
      if (std::chrono::steady_clock::now() >= deadline) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    *out = pool.AllocAction();
    return *out != nullptr ? 1 : 0;
  }
  DRX_SyncActionQueue* queue = nullptr;  // the scan's input queue, when the test gives it
  void AddTotals(u64 size) override {
    files.fetch_add(1);
    bytes.fetch_add(size);
  }
  void AddErrorFiles() override { errorFiles.fetch_add(1); }
  int UpdateSyncState(DRX_SyncPair*, u32 set, const char* path) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(std::to_string(set) + " " + path);
    return 1;
  }
  u32 GetDirId(const char* path) override {
    std::lock_guard<std::mutex> lock(mutex);
    return paths.GetPathId(path);
  }
  // The path of a directory id joined with a name, read under the lock the scan threads add
  // under (the table's index moves as it grows).
  int BuildActionPath(u32 dirId, const char* name, std::string* out) {
    std::lock_guard<std::mutex> lock(mutex);
    return DRX_BuildActionPath(&paths, dirId, name, out);
  }
  KRL_PathHash* GetPathHash() override { return &paths; }
  u32 GetProcessMode() override { return processMode; }
  DRX_ProcessLog* GetProcessLog() override { return &log; }
  DRX_SyncLog* GetSyncLog() override { return syncLog; }
  int IsKeptEdit(DRX_SyncPair*, const char*) override { return 0; }  // no earlier run kept anything

  DRX_SyncActionPool pool;
  KRL_PathHash paths;
  DRX_ProcessLog log{nullptr, nullptr};
  std::mutex mutex;
  std::vector<std::string> states;  // guarded by mutex
  std::atomic<u64> files{0};
  std::atomic<u64> bytes{0};
  std::atomic<u32> errorFiles{0};
  std::atomic<bool> starve{false};
  std::atomic<bool> exhausted{false};
  u32 processMode = 0;
  DRX_SyncLog* syncLog = nullptr;
};

// What a worker needs of a run, recorded for the tests. Called from the worker's thread.
class WorkTestHost : public DRX_SyncWorkHost {
 public:
  int BuildActionPath(u32 dirId, const char* name, std::string* out) override {
    std::lock_guard<std::mutex> lock(mutex);
    return DRX_BuildActionPath(&paths, dirId, name, out);
  }
  void SetCurrentFile(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex);
    currentFile = text;
  }
  int AddSyncLogAction(tagDRX_SYNC_ACTION*, double, double, const char* result) override {
    std::lock_guard<std::mutex> lock(mutex);
    logResults.emplace_back(result);
    return 1;
  }
  void AddSyncSpace(u64 bytes) override {
    syncSpace += bytes;
    if (onBlock) onBlock();
  }
  void AddSyncFiles() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++syncFiles;
    consErrors = 0;
  }
  void AddErrorFiles(u32* errors, u32* cons) override {
    std::lock_guard<std::mutex> lock(mutex);
    *errors = ++errorFiles;
    *cons = ++consErrors;
  }
  void SetAbortStatusCode(u32 code) override { abortCode = code; }
  u32 GetMaxTotalErrors() override { return maxTotal; }
  u32 GetMaxConsErrors() override { return maxCons; }
  int IsLogActiveActions() override { return logActive; }
  int ReleaseAction(tagDRX_SYNC_ACTION* action, int ok, double, double) override {
    std::lock_guard<std::mutex> lock(mutex);
    released.emplace_back(action->name != nullptr ? action->name : "", ok);
    return 1;
  }

  std::vector<std::pair<std::string, int>> Released() {
    std::lock_guard<std::mutex> lock(mutex);
    return released;
  }

  KRL_PathHash paths;  // guarded by mutex
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> released;  // guarded by mutex
  std::vector<std::string> logResults;                // guarded by mutex
  std::string currentFile;                            // guarded by mutex
  u32 syncFiles = 0;                                  // guarded by mutex
  u32 errorFiles = 0;                                 // guarded by mutex
  u32 consErrors = 0;                                 // guarded by mutex
  std::atomic<u64> syncSpace{0};
  std::atomic<u32> abortCode{DRX_INVALID_ID};
  // Set before the worker starts.
  u32 maxTotal = 1000;
  u32 maxCons = 100;
  int logActive = 0;
  std::function<void()> onBlock;  // runs on the worker's thread after each block
};

}  // namespace drx_test
