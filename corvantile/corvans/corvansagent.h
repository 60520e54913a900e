// DRX_CorvantileAgent: the server's side of one client connection. This build answers the
// server information and status operations and Suspend; every other operation of the interface
// is refused with a report that it is not available yet. Created and deleted by the factory
// (corvansfact.h).
#pragma once

#include <string>

#include "libbase/drx_sync.h"
#include "libbase/drx_types.h"
#include "libcore/protocol/corvantilevirtual.h"

class DRX_CorvantileCtrl;
class DRX_DebugLog;
class DRX_NetServerAgent;
class DRX_SyncConfigUser;
class DRX_VirtualCmdServer;
class KRL_Config;

// What every operation of the interface does unless the agent overrides it.
class DRX_CorvantileAgentCore : public DRX_CorvantileVirtual {
 public:
  int IsLocalInterface() override { return 1; }
  // Reports "<operation> is not available in this build" (level 5) and fails.
  static int NotAvailable(const char* operation);
  template <class Op, class... P>
  int RunOperation(P...) {
    return NotAvailable(Op::kName);
  }
};

class DRX_CorvantileAgent : public DRX_OpImplementation<DRX_CorvantileAgentCore> {
 public:
  // None of the pointers is owned; all outlive the agent (the factory deletes its agents
  // before the controller's objects go).
  DRX_CorvantileAgent(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_DebugLog* debugLog,
                      DRX_Event* stopServerEvent, DRX_VirtualCmdServer* server, DRX_NetServerAgent* connection,
                      DRX_CorvantileCtrl* controller);
  ~DRX_CorvantileAgent() override = default;
  DRX_CorvantileAgent(const DRX_CorvantileAgent&) = delete;
  DRX_CorvantileAgent& operator=(const DRX_CorvantileAgent&) = delete;

  // The connection's id; DRX_INVALID_ID until the factory sets it.
  u32 GetAgentId() const { return agent_id_; }
  void SetAgentId(u32 id) { agent_id_ = id; }
  // What the agent works on (the operations of later steps use them; named apart from the
  // interface's operations such as GetDebugLog).
  DRX_CorvantileCtrl* Controller() const { return controller_; }
  DRX_NetServerAgent* Connection() const { return connection_; }
  DRX_VirtualCmdServer* CommandServer() const { return server_; }
  DRX_DebugLog* DebugLog() const { return debug_log_; }
  DRX_Event* StopServerEvent() const { return stop_server_event_; }

  // ---- operations without a login ----
  // Server status 1 and the command list's change counter.
  int GetStatus(u32* serverStatus, u32* commandsStatusId) override;
  // Product type, version text and the computer's name.
  int GetServerInfo(u32* productType, std::string* version, std::string* hostName) override;
  // GetServerInfo and the user configuration's two logon settings.
  int GetServerInfoEx(u32* productType, std::string* version, std::string* hostName, u32* enableOsLogon,
                      u32* serverLogonMode) override;
  // The computer's name and the account the server runs under.
  int GetServiceInfo(std::string* hostName, std::string* userName) override;
  // Reports "<product name> Suspended" (level 3).
  int Suspend() override;

 private:
  // Set at construction, then by the factory right after; the connection's thread only.
  u32 agent_id_ = DRX_INVALID_ID;
  KRL_Config* config_;
  DRX_SyncConfigUser* user_config_;
  DRX_DebugLog* debug_log_;
  DRX_Event* stop_server_event_;
  DRX_VirtualCmdServer* server_;
  DRX_NetServerAgent* connection_;
  DRX_CorvantileCtrl* controller_;
};
