// The connection agent's frame: construction, the guards, the login, and the shared steps of
// the operations (the service's view of this connection, records handed out, secrets by the
// connection's permissions).
#include "corvans/agent/corvantileagent.h"

#include <atomic>
#include <cinttypes>
#include <memory>

#include "corvans/agent/corvansfact.h"
#include "libbase/drx_netserver.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/login.h"
#include "libkrl/krl_permissions.h"
#include "libkrl/krl_secret.h"

namespace {

// The tokens of the agents: one per agent for the life of the process, never 0.
std::atomic<u64> next_add_token{1};

}  // namespace

DRX_CorvantileAgent::DRX_CorvantileAgent(DRX_DebugLog* debugLog, DRX_AgentHost* host, DRX_NetServerAgent* connection)
    : add_token_(next_add_token.fetch_add(1)), debug_log_(debugLog), host_(host), connection_(connection) {}

DRX_CorvantileAgent::~DRX_CorvantileAgent() {
  // The commands this connection added and never set hold nothing in force: they go with it
  // (its client could not take them back itself).
  u32 takenBack = 0;
  if (host_->GetCommandService() != nullptr) {
    host_->GetCommandService()->TakeBackAdds(Caller("DRX_CorvantileAgent::Disconnect"), &takenBack);
  }
  if (agent_id_ != DRX_INVALID_ID && host_->GetTaskManager() != nullptr) {
    host_->GetTaskManager()->ReleaseTaskData(agent_id_);
  }
  DropOwnStagings();
  if (!user_name_.empty() && !host_name_.empty()) {
    DRX_Report()(DRX_LEVEL_INFO, "Disconnected: %s@%s from %s", user_name_.c_str(), host_name_.c_str(),
                 peer_address_.c_str());
  }
}

// ---- guards ----

u32 DRX_CorvantileAgent::Granted() const { return connection_ != nullptr ? connection_->GetPermissions() : 0; }

// A connection reports its first refusal only (at level 5), as the dispatcher does.
bool DRX_CorvantileAgent::TakeRefusalReport() { return connection_ == nullptr || connection_->TakeRefusalReport(); }

int DRX_CorvantileAgent::CheckLogin() {
  if (logged_in_ || (connection_ != nullptr && connection_->IsAuthenticated())) return 1;
  if (TakeRefusalReport()) DRX_Report()(DRX_LEVEL_ERROR, "Corvantile Server authentication failed.");
  return 0;
}

int DRX_CorvantileAgent::CheckPermission(u32 bit) {
  const u32 granted = Granted();
  if (granted == 0xFFFFFFFF || (granted & bit) != 0) return 1;
  const std::string text = KRL_PermissionDeniedText(bit, user_name_);
  if (connection_ != nullptr) connection_->SetRefusalReason(text);
  if (TakeRefusalReport()) DRX_Report()(DRX_LEVEL_ERROR, "%s", text.c_str());
  return 0;
}

// ---- login ----

int DRX_CorvantileAgent::LoginEx2(DRX_ConfigObj* loginData, DRX_ConfigObj** loginResults) {
  client_user_id_ = DRX_AGENT_NO_USER;
  logged_in_ = 0;
  DRX_LoginCheckInput input;
  Service()->ReadConfiguration([&input](DRX_SyncConfigUser* user, KRL_Config*) {
    input.loginMode = DRX_ServerLoginMode(user);
    if (user->GetUserList() != nullptr) input.SetAccounts(*user->GetUserList());
    input.serverUserName = user->GetServerUserName();
    input.serverPassword = user->GetServerPassword();
    return 1;
  });
  // The check marks the connection: authenticated with the granted mask, or logged out
  // after any failure (also a failed second login), so it never keeps more rights.
  std::unique_ptr<DRX_ConfigObj> results;
  DRX_LoginOutcome outcome;
  if (loginData == nullptr || !DRX_CheckLogin(connection_, loginData, input, &results, &outcome)) return 0;
  if (outcome.status == 1) {
    client_user_id_ = outcome.clientUserId;
    host_name_ = outcome.hostName;
    user_name_ = outcome.userName;
    peer_address_ = connection_ != nullptr ? connection_->GetPeerAddress() : "";
    logged_in_ = 1;
  }
  *loginResults = results.release();
  return 1;
}

// ---- shared steps ----

DRX_ReplyReason::~DRX_ReplyReason() {
  if (connection_ == nullptr || outcome_.refusal == DRX_ServiceRefusal::kNone || outcome_.text.empty()) return;
  // One reason a line: a refused permission names the permission and the user first.
  connection_->SetRefusalReason(outcome_.permission.empty() ? outcome_.text
                                                            : outcome_.permission + "\n" + outcome_.text);
}

DRX_ServiceCaller DRX_CorvantileAgent::Caller(const char* method, const char* invalidIdFormat) const {
  DRX_ServiceCaller caller;
  caller.method = method;
  caller.permissions = Granted();
  caller.agent_id = agent_id_;
  caller.user_name = user_name_;
  caller.add_token = add_token_;
  if (invalidIdFormat != nullptr) caller.invalid_id_format = invalidIdFormat;
  return caller;
}

u32 DRX_CorvantileAgent::SecretsFor(u32 bit) const {
  const u32 granted = Granted();
  return granted == 0xFFFFFFFF || (granted & bit) != 0 ? KRL_SECRETS_PLAIN : KRL_SECRETS_OMIT;
}

int DRX_CorvantileAgent::HandOutRecord(DRX_ConfigObj** out, const char* name, const char* fillFailure,
                                       const RecordFill& fill) {
  auto record = std::make_unique<DRX_ConfigObj>(name);
  if (!record->IsValid() || !fill(record.get())) {
    if (fillFailure != nullptr) DRX_Report()(DRX_LEVEL_ERROR, "%s", fillFailure);
    return 0;
  }
  *out = record.release();
  return 1;
}

int DRX_CorvantileAgent::ChangeAndSave(const char* method, u32 parts,
                                       const std::function<int(DRX_SyncConfigUser*)>& change) {
  return Service()->ChangeConfiguration(
      Caller(method), parts, [&change](DRX_SyncConfigUser* user, DRX_ServiceOutcome*) { return change(user); },
      ReplyReason());
}
