#include "corvann/hosts/drx_syncnetmanager.h"

#include "corvann/hosts/drx_syncnethost.h"
#include "libcore/config/syncconfiguser.h"

DRX_SyncNetManager::DRX_SyncNetManager(KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* options,
                                       u32 pollReplyTimeoutMs, u32 busyWaitMs)
    : DRX_ThreadObj(0),
      product_config_(config),
      user_config_(user),
      options_(options),
      poll_reply_timeout_(pollReplyTimeoutMs),
      busy_wait_(busyWaitMs) {}
DRX_SyncNetManager::~DRX_SyncNetManager() { StopProcess(); }
int DRX_SyncNetManager::StartProcess() { return 0; }
int DRX_SyncNetManager::StopProcess() { return 0; }
u32 DRX_SyncNetManager::ThreadFunc() { return 1; }
int DRX_SyncNetManager::UpdateHosts() { return 1; }
int DRX_SyncNetManager::AddHost(const char*, u16, const char*, const char*) { return 0; }
int DRX_SyncNetManager::SaveHostList(DRX_SyncConfigUser*) { return 0; }
int DRX_SyncNetManager::LoadHostList(DRX_SyncConfigUser*) { return 1; }
int DRX_SyncNetManager::LockHosts() { return 0; }
int DRX_SyncNetManager::TryLockHosts(u32) { return 0; }
void DRX_SyncNetManager::UnlockHosts() { host_lock_.release(); }
