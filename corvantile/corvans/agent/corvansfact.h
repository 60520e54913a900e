// DRX_CorvantileFact: the agent factory of the command server. One agent per connection,
// filed by the connection's id; the login mode the server demands; the stop-server event
// that ends the controller's main loop.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "corvans/agent/corvantileagent.h"
#include "libbase/drx_sync.h"
#include "libcore/protocol/corvantilefactory.h"

class DRX_DebugLog;
class DRX_NetServerAgent;
class DRX_SyncConfigUser;
class DRX_VirtualCmdServer;

// The server's login mode: the user configuration's ServerLogonMode when EnableOsLogon is
// set, else 2 (signature). The caller holds the configuration's lock (shared).
u32 DRX_ServerLoginMode(DRX_SyncConfigUser* userConfig);

// Locking: mutex_ guards the agent list. An agent is deleted only by DeleteAgent, which the
// command server calls on the connection's own thread after its last request, or by the
// destructor, which runs after the command server (and every connection thread) has
// stopped; so the pointer GetAgent hands out stays valid for the request that asked.
class DRX_CorvantileFact : public DRX_CorvantileVirtualFactory {
 public:
  // None of the pointers is owned; the host (the controller) is what the agents work with.
  DRX_CorvantileFact(DRX_DebugLog* debugLog, DRX_AgentHost* host);
  // Deletes the agents still filed.
  ~DRX_CorvantileFact() override;
  DRX_CorvantileFact(const DRX_CorvantileFact&) = delete;
  DRX_CorvantileFact& operator=(const DRX_CorvantileFact&) = delete;

  // A new agent filed under the connection's id; null (reported) when it cannot be made.
  DRX_CorvantileAgent* CreateAgent(DRX_NetServerAgent* connection) override;
  // The agent of the id; null with "Invalid agent Id - %ld" when there is none.
  DRX_CorvantileAgent* GetAgent(u32 agentId) override;
  // Deletes the agent of the id and tells the controller; 0 (reported) when there is none.
  int DeleteAgent(u32 agentId) override;
  u32 GetLoginMode() override;

  // Set by the StopServer operation; the controller's main loop waits on it.
  DRX_Event* GetStopServerEvent() { return &stop_server_event_; }
  u32 GetAgentCount();

 private:
  DRX_DebugLog* const debug_log_;
  DRX_AgentHost* const host_;
  DRX_Event stop_server_event_{1, 0};  // manual reset: stays set once a client asked
  std::mutex mutex_;
  std::map<u32, std::unique_ptr<DRX_CorvantileAgent>> agents_;  // guarded by mutex_
};
