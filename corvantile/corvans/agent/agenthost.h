// DRX_AgentHost: what a connection agent needs of the server's controller: the command
// service (the one way to the commands, the configurations and the runs), the factory's stop-server event, the count of connected
// clients, the system monitor's latest samples, the controller's request flags, the report
// index, the status report mail, the saved configurations with their load, the cluster
// settings and the cluster manager's state.
#pragma once

#include <functional>

#include "libbase/drx_sync.h"
#include "libbase/drx_types.h"
#include "libcore/config/configlist.h"

class DRX_CommandService;
class DRX_SyncClusterConfig;
class DRX_SyncReportIndex;
class DRX_SyncTaskManager;
struct DRX_ClusterState;

// The latest samples of the system monitor, in the order the server status record lists them.
struct DRX_AgentSystemSamples {
  u32 status = 0;  // the monitor's report status
  double cpu_usage = 0;
  double mem_usage = 0;
  double mem_free = 0;
  double disk_act = 0;
  double read_act = 0;
  double write_act = 0;
  double disk_rate = 0;
  double read_rate = 0;
  double write_rate = 0;
  double disk_iops = 0;
  double read_iops = 0;
  double write_iops = 0;
};

// The controller's request flags that agents set; its main loop serves them.
enum class DRX_AgentRequest { Restart, WebStart, WebStop, ClusterStart, ClusterStop };

// Every member is called from connection threads, many at once: an implementation locks
// what it needs itself. The objects handed out live as long as the agents.
class DRX_AgentHost {
 public:
  virtual ~DRX_AgentHost() = default;
  // The command service of the server (never null while agents exist).
  virtual DRX_CommandService* GetCommandService() = 0;
  // The task manager of the server, for its counters (never null while agents exist).
  virtual DRX_SyncTaskManager* GetTaskManager() = 0;
  // The event whose setting ends the controller's main loop.
  virtual DRX_Event* GetStopServerEvent() = 0;
  // The command server's count of connected clients.
  virtual u32 GetConnectedAgents() = 0;
  // 1 and the latest samples while the system monitor is active; 0 otherwise.
  virtual int GetSystemSamples(DRX_AgentSystemSamples* samples) = 0;
  // Sets one request flag of the controller.
  virtual void PostRequest(DRX_AgentRequest request) = 0;
  // The index of saved sync reports (locks itself); null when there is none.
  virtual DRX_SyncReportIndex* GetReportIndex() = 0;
  // Mails a status report to `address` through the notifications; 1 when handed over or
  // when mail is off.
  virtual int SendStatusReport(const char* address, const char* subject, u32 format) = 0;
  // The saved configurations (they lock themselves); null when there are none.
  virtual DRX_SyncConfigList* GetConfigList() = 0;
  // Makes a saved configuration the current one (the command service's load).
  virtual int LoadConfiguration(const char* name) = 0;
  // Runs `use` on the server's cluster settings under the host's cluster lock and returns
  // its result; `use` may change and save them.
  virtual int WithClusterConfig(const std::function<int(DRX_SyncClusterConfig*)>& use) = 0;
  // 1 and the running cluster manager's state; 0 (state untouched) when none runs.
  virtual int GetClusterState(DRX_ClusterState* state) = 0;
};
