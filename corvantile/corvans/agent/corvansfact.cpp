// DRX_CorvantileFact: creating, finding and deleting the agents of the connections.

#include "corvans/agent/corvansfact.h"

#include <new>

#include "libbase/drx_netserver.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"

// The signature login, unless the operating system's logon is enabled.
inline constexpr u32 kLoginSignature = 2;

u32 DRX_ServerLoginMode(DRX_SyncConfigUser* userConfig) {
  return userConfig->GetEnableOsLogon() ? userConfig->GetServerLogonMode() : kLoginSignature;
}

DRX_CorvantileFact::DRX_CorvantileFact(DRX_DebugLog* debugLog, DRX_AgentHost* host)
    : debug_log_(debugLog), host_(host) {
  SetValid(host != nullptr && host->GetCommandService() != nullptr ? 1 : 0);
  // No connection is served yet: what copies cut off by the server's last end left goes now.
  if (IsValid()) DRX_FinishCutOffConfigCopies(host);
}

DRX_CorvantileFact::~DRX_CorvantileFact() {
  decltype(agents_) agents;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    agents.swap(agents_);
  }
  agents.clear();  // outside the lock: an agent's end takes the configuration's lock
}

DRX_CorvantileAgent* DRX_CorvantileFact::CreateAgent(DRX_NetServerAgent* connection) {
  if (connection == nullptr || host_ == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_CorvantileAgent");
    return nullptr;
  }
  std::unique_ptr<DRX_CorvantileAgent> agent(
      new (std::nothrow) DRX_CorvantileAgent(debug_log_, host_, connection));
  if (agent == nullptr || !agent->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_CorvantileAgent");
    return nullptr;
  }
  const u32 id = connection->GetId();
  agent->SetAgentId(id);
  DRX_CorvantileAgent* created = agent.get();
  std::lock_guard<std::mutex> lock(mutex_);
  agents_[id] = std::move(agent);  // ids of live connections are unique
  return created;
}

DRX_CorvantileAgent* DRX_CorvantileFact::GetAgent(u32 agentId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = agents_.find(agentId);
    if (found != agents_.end()) return found->second.get();
  }
  DRX_Report()(DRX_LEVEL_ERROR, "Invalid agent Id - %" PRIu32, agentId);
  return nullptr;
}

int DRX_CorvantileFact::DeleteAgent(u32 agentId) {
  std::unique_ptr<DRX_CorvantileAgent> agent;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = agents_.find(agentId);
    if (found != agents_.end()) {
      agent = std::move(found->second);
      agents_.erase(found);
    }
  }
  if (agent == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Invalid agent Id - %" PRIu32, agentId);
    return 0;
  }
  agent.reset();  // the agent forgets its preview places itself
  return 1;
}

u32 DRX_CorvantileFact::GetLoginMode() {
  u32 mode = kLoginSignature;
  host_->GetCommandService()->ReadConfiguration([&mode](DRX_SyncConfigUser* user, KRL_Config*) {
    mode = DRX_ServerLoginMode(user);
    return 1;
  });
  return mode;
}

u32 DRX_CorvantileFact::GetAgentCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<u32>(agents_.size());
}
