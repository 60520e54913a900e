// DRX_SyncManager: the adapters through which its scanner and copy workers reach the run
// (synchosts.h). They live on the manager's side so that the scanner and the workers know
// only their small interfaces, never the manager.
#include <memory>
#include <shared_mutex>

#include "libcore/config/syncconfiguser.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/engine/worker.h"

namespace {

// The option table's defaults, for a run without a user configuration.
constexpr u32 kDefaultMaxTotalErrors = 1000;
constexpr u32 kDefaultMaxConsErrors = 100;

// The manager as the scanner's host: records, totals, state additions and the path table.
class ManagerScanHost final : public DRX_SyncScanHost {
 public:
  explicit ManagerScanHost(DRX_SyncManager* manager) : manager_(manager) {}

  int GetAction(tagDRX_SYNC_ACTION** out, u32 timeout) override { return manager_->GetAction(out, timeout); }
  void AddTotals(u64 size) override { manager_->AddTotals(size); }
  void AddErrorFiles() override { manager_->AddErrorFiles(); }
  int UpdateSyncState(DRX_SyncPair* pair, u32 set, const char* path) override {
    return manager_->UpdateSyncState(pair, set, path);
  }
  // The action list's own table is shared with the manager and the workers: added under its lock.
  u32 GetDirId(const char* path) override { return manager_->GetSyncActions()->AddDirPath(path); }
  KRL_PathHash* GetPathHash() override { return manager_->GetPathHash(); }
  DRX_Mutex* GetPathLock() override { return manager_->GetPathLock(); }
  u32 GetProcessMode() override { return manager_->GetProcessMode(); }
  DRX_ProcessLog* GetProcessLog() override { return manager_->GetProcessLog(); }
  DRX_SyncLog* GetSyncLog() override { return manager_->GetSyncLog(); }
  int IsKeptEdit(DRX_SyncPair* pair, const char* path) override { return manager_->IsKeptEdit(pair, path); }
  // The scanner is made on the manager's thread, after the run read its limit.
  DRX_LinkLimit GetLinkLimit() override { return manager_->GetLinkLimit(); }
  DRX_SyncDirModes* GetDirModes() override { return manager_->GetDirModes(); }
  std::shared_ptr<DRX_RootIdentities> GetRootIdentities() override { return manager_->GetRootIdentities(); }

 private:
  DRX_SyncManager* manager_;
};

// The manager as the workers' host. The limits and the option are read once, when the run
// starts its workers, under the user configuration's shared lock.
class ManagerWorkHost final : public DRX_SyncWorkHost {
 public:
  explicit ManagerWorkHost(DRX_SyncManager* manager) : manager_(manager), link_limit_(manager->GetLinkLimit()) {
    DRX_SyncConfigUser* user = manager->GetUserConfig();
    if (user == nullptr) return;
    std::shared_lock<std::shared_mutex> lock(user->GetConfigLock());
    max_total_ = user->GetMaxTotalErrors();
    max_cons_ = user->GetMaxConsErrors();
    log_active_ = user->GetAdvancedOption(DRX_OPTION_LOG_ACTIVE_ACTIONS) != 0 ? 1 : 0;
  }

  int BuildActionPath(u32 dirId, const char* name, std::string* out) override {
    return manager_->BuildActionPath(dirId, name, out);
  }
  void SetCurrentFile(const char* text) override { manager_->SetCurrentFile(text); }
  int AddSyncLogAction(tagDRX_SYNC_ACTION* action, double seconds, double mbPerSec, const char* result) override {
    return manager_->AddSyncLogAction(action, seconds, mbPerSec, result);
  }
  void AddSyncSpace(u64 bytes) override { manager_->AddSyncSpace(bytes); }
  void AddSyncFiles() override { manager_->AddSyncFiles(); }
  void AddErrorFiles(u32* errorFiles, u32* consErrors) override {
    // The counters mutex is recursive: the step and the reads are one.
    DRX_MutexLock lock(*manager_->GetCountersMutex());
    manager_->AddErrorFiles();
    *errorFiles = manager_->GetErrorFiles();
    *consErrors = manager_->GetConsErrors();
  }
  void SetAbortStatusCode(u32 code) override { manager_->SetAbortStatusCode(code); }
  u32 GetMaxTotalErrors() override { return max_total_; }
  u32 GetMaxConsErrors() override { return max_cons_; }
  int IsLogActiveActions() override { return log_active_; }
  int ReleaseAction(tagDRX_SYNC_ACTION* action, int ok, double seconds, double mbPerSec) override {
    return manager_->ReleaseAction(action, ok, seconds, mbPerSec);
  }
  DRX_IntentFile* GetIntentFile() override { return manager_->GetIntentFile(); }
  DRX_LinkLimit GetLinkLimit() override { return link_limit_; }
  std::shared_ptr<DRX_RootIdentities> GetRootIdentities() override { return manager_->GetRootIdentities(); }

 private:
  DRX_SyncManager* manager_;
  const DRX_LinkLimit link_limit_;  // the run's, copied on the manager's thread
  u32 max_total_ = kDefaultMaxTotalErrors;
  u32 max_cons_ = kDefaultMaxConsErrors;
  i32 log_active_ = 0;
};

}  // namespace

std::unique_ptr<DRX_SyncScanHost> DRX_SyncManager::MakeScanHost() { return std::make_unique<ManagerScanHost>(this); }

std::unique_ptr<DRX_SyncWorkHost> DRX_SyncManager::MakeWorkHost() { return std::make_unique<ManagerWorkHost>(this); }
