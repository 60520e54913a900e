// The network manager's poller: the thread, its passes over the hosts with the six totals,
// the host lock, and the host list's place in the user configuration.
#include "corvann/hosts/drx_syncnetmanager.h"

#include <chrono>
#include <memory>
#include <new>

#include "corvann/hosts/drx_syncnethost.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"

namespace drx_syncnetmanager {

// The record of the host list among the user configuration's custom records.
constexpr const char* kRecordName = "NetConfig";
// The poller's own wait for the host lock; a pass it cannot start is skipped.
constexpr u32 kPassLockWaitMs = 500;

}  // namespace drx_syncnetmanager

DRX_SyncNetManager::DRX_SyncNetManager(KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* options,
                                       u32 pollReplyTimeoutMs, u32 busyWaitMs)
    : DRX_ThreadObj(0),
      product_config_(config),
      user_config_(user),
      options_(options),
      poll_reply_timeout_(pollReplyTimeoutMs),
      busy_wait_(busyWaitMs) {}

DRX_SyncNetManager::~DRX_SyncNetManager() {
  // The thread uses the hosts: it ends before the host list (a member) deletes them.
  StopProcess();
}

int DRX_SyncNetManager::StartProcess() {
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncNetManager::StartProcess: Already running");
    return 0;
  }
  process_status_.store(11);
  // The lock is held from construction until the first start; a later start finds it free
  // (the thread that stopped released it), and a binary semaphore takes one release only.
  if (!lock_opened_.exchange(true)) host_lock_.release();
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncNetManager::StartProcess: Cannot start sync network manager process thread");
    return 0;
  }
  return 1;
}

int DRX_SyncNetManager::StopProcess() {
  if (GetThreadStatus() != DRX_THREAD_STATUS_RUNNING) return 0;
  // Unlock returns only after ThreadFunc has returned (it waits past its warning).
  Unlock(__FILE__);
  process_status_.store(10);
  return 1;
}

u32 DRX_SyncNetManager::ThreadFunc() {
  using namespace drx_syncnetmanager;
  while (GetStopEvent()->Wait(DRX_NETMAN_PASS_INTERVAL_MS) == DRX_WAIT_TIMEOUT) {
    if (!TryLockHosts(kPassLockWaitMs)) continue;
    const int passed = UpdateHosts();
    UnlockHosts();
    if (!passed) {
      process_status_.store(0);
      return 0;
    }
  }
  process_status_.store(1);
  return 1;
}

int DRX_SyncNetManager::UpdateHosts() {
  DRX_SyncNetTotals totals;
  for (auto* item = config_.GetHostList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncNetHost* host = item->GetData();
    // A GUI action sends on the interface it took (on its own thread): left alone.
    if (!host->IsTaken()) {
      host->SetPollReplyTimeout(poll_reply_timeout_);
      host->UpdateStatus();
    }
    totals.changeTotal += host->GetChangeCount();
    totals.statusIdTotal += host->GetCommandsStatusId();
    if (host->GetStatus() != DRX_NETHOST_DISCONNECTED) ++totals.connectedHosts;
    if (host->GetRunningTasks() != 0) ++totals.activeHosts;
    if (host->GetErrorTasks() != 0) ++totals.failedHosts;
    totals.errorTotal += host->GetErrorMessages();
  }
  totals_ = totals;
  return 1;
}

int DRX_SyncNetManager::AddHost(const char* hostName, u16 port, const char* userName, const char* password) {
  if (!LockHosts()) return 0;
  const int added = config_.AddHost(hostName, port, userName, password);
  UnlockHosts();
  return added;
}

int DRX_SyncNetManager::SaveHostList(DRX_SyncConfigUser* user) {
  using namespace drx_syncnetmanager;
  if (user == nullptr) return 0;
  // Written aside first: a list that cannot be written (a password that cannot be sealed)
  // leaves the record as it was.
  std::unique_ptr<DRX_ConfigObj> record(new (std::nothrow) DRX_ConfigObj(kRecordName));
  if (record == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetManager::SaveHostList: Cannot create net config object");
    return 0;
  }
  if (!config_.Serialize(record.get())) return 0;
  DRX_ConfigObj* custom = user->GetCustomConfigs();
  custom->DeleteField(kRecordName);
  if (!custom->AddField(record.get())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetManager::SaveHostList: Cannot create net config object");
    return 0;
  }
  record.release();
  return 1;
}

int DRX_SyncNetManager::LoadHostList(DRX_SyncConfigUser* user) {
  using namespace drx_syncnetmanager;
  config_.Clear();
  if (user == nullptr) return 0;
  DRX_ConfigObj* record = nullptr;
  if (!user->GetCustomConfigs()->GetField(kRecordName, &record) || record == nullptr) return 1;
  return config_.Deserialize(record);
}

int DRX_SyncNetManager::LockHosts() {
  if (TryLockHosts(busy_wait_)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetManager::LockHosts: Corvantile network manager is busy.");
  return 0;
}

int DRX_SyncNetManager::TryLockHosts(u32 timeoutMs) {
  return host_lock_.try_acquire_for(std::chrono::milliseconds(timeoutMs)) ? 1 : 0;
}

void DRX_SyncNetManager::UnlockHosts() { host_lock_.release(); }

int DRX_SyncNetManager::LockForAction() {
  if (!LockHosts()) return 0;
  held_by_action_ = 1;
  return 1;
}

void DRX_SyncNetManager::UnlockAfterAction() {
  for (auto* item = config_.GetHostList()->GetHead(); item != nullptr; item = item->GetNext()) {
    item->GetData()->ReleaseAction();
  }
  held_by_action_ = 0;
  UnlockHosts();
}
