// DRX_CorvantileCtrl's cluster parts: the cluster manager's start and stop, the check of the
// backup server at start, the configuration copy requests and what the cluster manager and
// the agents need of the controller (DRX_ClusterHost, the cluster settings and state).

#include <memory>
#include <new>
#include <shared_mutex>

#include "corvans/cluster/configcopy.h"
#include "corvans/corvansctrl.h"
#include "libbase/drx_report.h"
#include "libcore/command/commandlist.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/syncconnector.h"
#include "libcore/command/keywords.h"
#include "libkrl/krl_logoptions.h"

namespace {

constexpr u32 kBackupCheckTimeoutMs = 1000;

}  // namespace

// The getter comes as a member pointer, so one locked body serves every int getter of the cluster
// configuration that takes no argument. cluster_config_ is used without a null test, so it must
// exist before the first call.
int DRX_CorvantileCtrl::ReadClusterFlag(int (DRX_SyncClusterConfig::*flag)() const) {
  std::lock_guard<std::mutex> lock(cluster_mutex_);
  return (cluster_config_.get()->*flag)();
}

// `use` runs with cluster_mutex_ held and the mutex is not recursive: a callback that calls
// GetClusterState, StartClusterManager or another method locking it would deadlock. The pointer is
// guarded only until `use` returns.
int DRX_CorvantileCtrl::WithClusterConfig(const std::function<int(DRX_SyncClusterConfig*)>& use) {
  std::lock_guard<std::mutex> lock(cluster_mutex_);
  return use(cluster_config_.get());
}

int DRX_CorvantileCtrl::GetClusterState(DRX_ClusterState* state) {
  std::lock_guard<std::mutex> lock(cluster_mutex_);
  // Also the answer while StartClusterManager is still inside StartProcess, as the manager is not
  // published yet; *state is then left untouched.
  if (cluster_manager_ == nullptr) return 0;
  *state = cluster_manager_->GetState();
  return 1;
}

// Returns 1 also when the manager could not be created or started, so the result does not tell
// whether one runs; GetClusterState does.
int DRX_CorvantileCtrl::StartClusterManager() {
  StopClusterManager();
  std::unique_ptr<DRX_SyncClusterManager> manager;
  {
    std::lock_guard<std::mutex> lock(cluster_mutex_);
    manager.reset(new (std::nothrow) DRX_SyncClusterManager(
        *cluster_config_, std::make_unique<DRX_SyncConnector>(&config_, user_config_.get(), &params_), this));
  }
  // Started outside the lock: its checks ask this controller for saved configurations.
  if (manager == nullptr || !manager->StartProcess()) return 1;
  {
    // Published only once it has started. A manager whose start failed is deleted by the local
    // pointer on the return above.
    std::lock_guard<std::mutex> lock(cluster_mutex_);
    cluster_manager_ = std::move(manager);
  }
  DRX_Report()(DRX_LEVEL_INFO, "%s Cluster Manager Started", ProductName());
  return 1;
}

int DRX_CorvantileCtrl::StopClusterManager() {
  std::unique_ptr<DRX_SyncClusterManager> gone;
  {
    std::lock_guard<std::mutex> lock(cluster_mutex_);
    // From here GetClusterState returns 0, even while the old manager is still being deleted. A
    // second stop finds null and reports nothing.
    gone = std::move(cluster_manager_);
  }
  if (gone == nullptr) return 1;
  // Deleted outside the lock: its thread may be loading a configuration.
  gone.reset();
  DRX_Report()(DRX_LEVEL_INFO, "%s Cluster Manager Stopped", ProductName());
  return 1;
}

int DRX_CorvantileCtrl::CheckBackupServer() {
  std::string backup;
  u16 port = 0;
  {
    // Copied out so that the network call below does not hold cluster_mutex_ and block the other
    // users of the cluster settings.
    std::lock_guard<std::mutex> lock(cluster_mutex_);
    backup = cluster_config_->GetBackupServerName();
    port = cluster_config_->GetMonitorPortNumber();
  }
  DRX_CorvantileInterface* raw = nullptr;
  if (!DRX_ReachServer(&config_, user_config_.get(), &params_, backup.c_str(), port, kBackupCheckTimeoutMs,
                       "Cannot connect to the backup server - %s:%d", &raw)) {
    return 0;
  }
  std::unique_ptr<DRX_CorvantileInterface> partner(raw);
  u32 enabled = 0, clusterStatus = 0, serverStatus = 0, errorCount = 0;
  u64 onlineTime = 0, offlineTime = 0;
  const int asked =
      partner->GetClusterStatus(&enabled, &clusterStatus, &serverStatus, &onlineTime, &offlineTime, &errorCount);
  // The answers are already in locals, so the connection ends before the wait for the
  // configuration lock below.
  partner->GetNetTransport()->Close();
  partner.reset();
  if (!asked) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot get cluster status from the backup server - %s:%d", backup.c_str(),
                 static_cast<int>(port));
    return 0;
  }
  // Only an enabled cluster with an active backup turns the commands passive here. Otherwise their
  // status stays, and the result is still 1, because it says that the partner answered, not which
  // state it is in.
  if (enabled && clusterStatus == DRX_CLUSTER_BACKUP_ACTIVE) {
    {
      // Exclusive, since the status of the commands changes; SendClusterMail takes the same lock
      // shared to read.
      std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
      user_config_->GetCommandList()->SetCommandsStatus(DRX_COMMAND_PASSIVE);
    }
    DRX_Report()(DRX_LEVEL_WARNING, "%s - backup server is active", backup.c_str());
    DRX_Report()(DRX_LEVEL_WARNING, "Sync commands switched to the passive mode");
  }
  return 1;
}

int DRX_CorvantileCtrl::SyncConfiguration() { return config_copy_->Enqueue(); }

int DRX_CorvantileCtrl::IsSavedConfig(const char* name) {
  return name != nullptr && name[0] != '\0' && config_list_ != nullptr && config_list_->IsConfigExists(name);
}

int DRX_CorvantileCtrl::SendClusterMail(const char* address, const char* subject, DRX_StringList* body) {
  DRX_SyncActionsCtrl* actions = task_manager_->GetActionsCtrl();
  if (actions == nullptr) return 0;
  DRX_EmailOptions options(0, 1u << DRX_REPORT_FORMAT_HTML, DRX_REPORT_FORMAT_HTML);
  {
    // Held for the option only, so a slow mail does not keep configuration changes waiting.
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!user_config_->GetEnableEmail()) return 0;
  }
  return actions->SendNotification(address, subject, &options, body);
}
