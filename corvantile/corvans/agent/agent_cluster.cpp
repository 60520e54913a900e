// The connection agent's cluster operations: the fail-over settings (kept by the controller
// under its cluster lock), the copy options of the user configuration, the cluster manager's
// state, and the requests that start and stop the manager. Every change is saved first.

#include <memory>

#include "corvans/cluster/clustermgr.h"
#include "corvans/agent/corvantileagent.h"
#include "libbase/drx_report.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/syncconfiguser.h"

namespace {

// Sets the enabled flag and saves; the flag goes back when the file cannot be written.
int SaveEnabled(DRX_SyncClusterConfig* settings, int enabled, const char* failure) {
  const int previous = settings->IsClusterEnabled();
  settings->SetClusterEnabled(enabled);
  if (settings->Save()) return 1;
  settings->SetClusterEnabled(previous);
  DRX_Report()(DRX_LEVEL_ERROR, "%s", failure);
  return 0;
}

}  // namespace

int DRX_CorvantileAgent::GetClusterConfig(DRX_ConfigObj** clusterConfigObj) {
  return HandOutRecord(clusterConfigObj, "ClusterConfig",
                       "DRX_CorvantileAgent::GetClusterConfig: Cannot create config object",
                       [this](DRX_ConfigObj* record) {
                         return host_->WithClusterConfig(
                             [record](DRX_SyncClusterConfig* settings) { return settings->Serialize(record); });
                       });
}

int DRX_CorvantileAgent::SetClusterConfig(DRX_ConfigObj* clusterConfigObj) {
  return host_->WithClusterConfig([clusterConfigObj](DRX_SyncClusterConfig* settings) {
    // Read into a copy: a refused record or a failed save leaves the settings as they were.
    DRX_SyncClusterConfig fresh(*settings);
    if (clusterConfigObj == nullptr || !fresh.Deserialize(clusterConfigObj)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::SetClusterConfig: Cannot deserialize configuration object");
      return 0;
    }
    if (!fresh.Save()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::SetClusterConfig: Cannot save cluster configuration.");
      return 0;
    }
    *settings = fresh;
    DRX_Report()(DRX_LEVEL_INFO, "Cluster Configuration File Saved");
    return 1;
  });
}

int DRX_CorvantileAgent::GetClusterOptions(DRX_ConfigObj** clusterOptionsObj) {
  return HandOutRecord(clusterOptionsObj, "ClusterOptions",
                       "DRX_CorvantileAgent::GetClusterOptions: Cannot create config object",
                       [this](DRX_ConfigObj* record) {
                         return Service()->ReadConfiguration([record](DRX_SyncConfigUser* user, KRL_Config*) {
                           return user->GetClusterOptions()->Serialize(record);
                         });
                       });
}

int DRX_CorvantileAgent::SetClusterOptions(DRX_ConfigObj* clusterOptionsObj) {
  static constexpr const char* kMethod = "DRX_CorvantileAgent::SetClusterOptions";
  // Read into a copy of the stored options: a refused record changes nothing.
  if (!ChangeAndSave(kMethod, DRX_PART_CLUSTER_OPTIONS, [clusterOptionsObj](DRX_SyncConfigUser* user) {
        DRX_SyncClusterOptions fresh(*user->GetClusterOptions());
        if (clusterOptionsObj == nullptr || !fresh.Deserialize(clusterOptionsObj)) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::SetClusterConfig: Cannot deserialize cluster options");
          return 0;
        }
        *user->GetClusterOptions() = fresh;
        return 1;
      })) {
    return 0;
  }
  DRX_Report()(DRX_LEVEL_INFO, "Sync Cluster Options Updated");
  return 1;
}

int DRX_CorvantileAgent::GetClusterStatus(u32* clusterEnabled, u32* clusterStatus, u32* serverStatus, u64* onlineTime,
                                          u64* offlineTime, u32* errorCount) {
  *clusterEnabled = static_cast<u32>(
      host_->WithClusterConfig([](DRX_SyncClusterConfig* settings) { return settings->IsClusterEnabled(); }));
  DRX_ClusterState state;  // 10, 10, 0, 0, 0 when no manager runs
  host_->GetClusterState(&state);
  *clusterStatus = state.cluster_status;
  *serverStatus = state.server_status;
  *onlineTime = state.online_time;
  *offlineTime = state.offline_time;
  *errorCount = state.error_count;
  return 1;
}

int DRX_CorvantileAgent::EnableCluster() {
  int requested = 0;
  if (!host_->WithClusterConfig([&requested](DRX_SyncClusterConfig* settings) {
        // Settings that cannot run the manager: nothing changes, and that is no failure.
        if (!settings->IsValid()) return 1;
        requested = 1;
        return SaveEnabled(settings, 1, "DRX_CorvantileAgent::EnableCluster: cannot save cluster configuration");
      })) {
    return 0;
  }
  if (requested) host_->PostRequest(DRX_AgentRequest::ClusterStart);
  return 1;
}

int DRX_CorvantileAgent::DisableCluster() {
  if (!host_->WithClusterConfig([](DRX_SyncClusterConfig* settings) {
        return SaveEnabled(settings, 0, "DRX_CorvantileAgent::DisableCluster: cannot save cluster configuration");
      })) {
    return 0;
  }
  host_->PostRequest(DRX_AgentRequest::ClusterStop);
  return 1;
}
