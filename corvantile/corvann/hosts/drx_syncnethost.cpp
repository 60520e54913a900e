// One server of the network manager: the UDP probe, the connection with its login and server
// information, the status poll, the host record with its sealed password.
#include "corvann/hosts/drx_syncnethost.h"

#include <new>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/syncconnector.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_recordtext.h"
#include "libkrl/krl_secret.h"

namespace drx_syncnethost {

// The UDP probe's wait and the TCP connect's of a connect; the TLS handshake and the opening
// exchange wait as long as a reply of the poller.
constexpr u32 kProbeTimeoutMs = 500;
constexpr u32 kConnectTimeoutMs = 200;
// A disconnected host is tried on every sixth poll.
constexpr u32 kReconnectEvery = 6;

// A missing record or field counts as 0, so a status without one of the counters compares as 0 in
// UpdateStatus instead of failing the poll.
u32 FieldOrZero(DRX_ConfigObj* record, const char* name) {
  u32 value = 0;
  if (record == nullptr || !record->GetField(name, &value)) return 0;
  return value;
}

}  // namespace drx_syncnethost

DRX_SyncNetHost::DRX_SyncNetHost() = default;

// Disconnect runs while all members still exist; an interface it retires for an action goes with
// retired_ right after this body. The password is wiped before its string gives the memory back.
DRX_SyncNetHost::~DRX_SyncNetHost() {
  Disconnect(1);
  KRL_WipeText(&password_);
}

// The poller and the GUI actions share one interface, and GetActionInterface leaves the actions'
// reply time-out on it. So this has to run again before each poll request, not just once after
// connecting.
void DRX_SyncNetHost::UsePollReplyTimeout() {
  if (interface_ != nullptr) {
    interface_->SetReplyTimeout(poll_reply_timeout_ != 0 ? poll_reply_timeout_ : DRX_CORVANTILE_REPLY_TIMEOUT);
  }
}

DRX_CorvantileInterface* DRX_SyncNetHost::GetActionInterface() {
  if (interface_ == nullptr) return nullptr;
  interface_->SetReplyTimeout(DRX_CORVANTILE_REPLY_TIMEOUT);
  if (!taken_) taken_ = true;
  return interface_.get();
}

// Deletes the interfaces Disconnect kept, so a pointer the action got from GetActionInterface must
// not be used after this if the connection dropped meanwhile.
void DRX_SyncNetHost::ReleaseAction() {
  taken_ = false;
  retired_.clear();
}

int DRX_SyncNetHost::IsServerRunning(const char* host, u16 port, u32 timeoutMs, u32* productType, u32* error) {
  DRX_SyncConnector connector(nullptr, nullptr, nullptr);
  return connector.IsServerRunning(host, port, timeoutMs, productType, error);
}

// The order is probe, connect, login, server info, and a failure at any step leaves the host
// disconnected. Failures before the login leave auto_connect_ alone, so the poller tries again; a
// failed login or server info clears it. The host lock is held throughout, as every field written
// here is guarded by it.
int DRX_SyncNetHost::Connect() {
  using namespace drx_syncnethost;
  if (interface_ != nullptr) Disconnect(1);
  connect_error_ = DRX_ERR_NONE;
  login_refused_ = false;
  connect_error_text_.clear();
  u32 productType = 0;
  // No interface exists yet at this point, so there is nothing to drop on this return.
  if (!IsServerRunning(host_name_.c_str(), port_, kProbeTimeoutMs, &productType, &connect_error_)) return 0;

  interface_.reset(new (std::nothrow) DRX_CorvantileInterface());
  if (interface_ == nullptr || !interface_->IsValid()) {
    connect_error_ = DRX_ERR_NO_OBJECT;
    Disconnect(0);
    return 0;
  }
  UsePollReplyTimeout();
  if (!interface_->Connect(host_name_.c_str(), port_, kConnectTimeoutMs, &connect_error_)) {
    // Copied before Disconnect, which deletes the interface and its transport with it.
    connect_error_text_ = interface_->GetNetTransport()->GetLastErrorText();
    Disconnect(0);
    return 0;
  }

  u32 loginStatus = 0, userId = 0, permissions = 0;
  if (!interface_->Login(user_name_.c_str(), password_.c_str(), &loginStatus, &userId, &permissions) ||
      loginStatus != 1) {
    // Read while the interface still exists. No error code here means the exchange itself worked
    // and the server answered with a status other than 1, which is what login_refused_ records.
    connect_error_ = interface_->GetStatusCode();
    login_refused_ = connect_error_ == DRX_ERR_NONE;
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetHost::Connect: Cannot login to Corvantile Server @ %s as %s",
                 host_name_.c_str(), user_name_.c_str());
    auto_connect_ = 0;
    Disconnect(1);
    return 0;
  }
  client_user_id_ = userId;
  permissions_ = permissions;

  u32 serverType = 0;
  std::string version, serverHost;
  if (!interface_->GetServerInfo(&serverType, &version, &serverHost)) {
    connect_error_ = interface_->GetStatusCode();
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetHost::Connect: Cannot get server info");
    auto_connect_ = 0;
    Disconnect(1);
    return 0;
  }
  server_product_type_ = serverType;
  server_version_ = version;
  product_name_ = KRL_GetProductName(serverType);

  // Until this store UpdateStatus still treats the host as disconnected, so it comes after the
  // login and server values are in place.
  status_.store(DRX_NETHOST_CONNECTED);
  auto_connect_ = 1;
  poll_count_ = 0;
  change_count_.fetch_add(1);
  return 1;
}

int DRX_SyncNetHost::UpdateStatus() {
  using namespace drx_syncnethost;
  if (status_.load() == DRX_NETHOST_DISCONNECTED || interface_ == nullptr) {
    // Connect returns from a failed probe without calling Disconnect, so the state is reset here.
    // The 0 keeps repeated failed tries from moving ChangeCount on.
    if (auto_connect_ != 0 && poll_count_ % kReconnectEvery == 0 && !Connect()) Disconnect(0);
    // Also counted after a successful Connect, which has just set it to 0. A connection made by
    // the poller thus stands at 1: when it drops, the polls at 1 to 5 do nothing and the one at 6
    // tries again.
    ++poll_count_;
    return 0;
  }
  UsePollReplyTimeout();
  DRX_ConfigObj* serverRecord = nullptr;
  DRX_ConfigObj* commandsRecord = nullptr;
  const int read = interface_->GetStatusEx(&serverRecord, &commandsRecord);
  // Both records are owned from here on, so the early return below frees whichever of them was
  // delivered.
  const std::unique_ptr<DRX_ConfigObj> serverStatus(serverRecord);
  std::unique_ptr<DRX_ConfigObj> commandsStatus(commandsRecord);
  if (!read || serverStatus == nullptr || commandsStatus == nullptr) {
    // A status that cannot be read counts as a lost connection; later polls reconnect through the
    // branch above.
    Disconnect(1);
    return 0;
  }
  const u32 statusId = FieldOrZero(serverStatus.get(), "CommandsStatusId");
  const u32 errorTasks = FieldOrZero(serverStatus.get(), "ErrorTasks");
  const u32 runningTasks = FieldOrZero(serverStatus.get(), "RunningTasks");
  const u32 errorMessages = FieldOrZero(serverStatus.get(), "ErrorMessages");
  const u32 commandCount = commandsStatus->GetFieldCount();
  // Compared before the stores below overwrite the old values. ChangeCount moves by one however
  // many values differ.
  if (statusId != commands_status_id_.load() || errorTasks != error_tasks_.load() ||
      runningTasks != running_tasks_.load() || errorMessages != error_messages_.load() ||
      commandCount != command_count_.load()) {
    change_count_.fetch_add(1);
  }
  commands_status_id_.store(statusId);
  error_tasks_.store(errorTasks);
  running_tasks_.store(runningTasks);
  error_messages_.store(errorMessages);
  command_count_.store(commandCount);
  // Replaced on every successful poll, even when no value changed, so a pointer from
  // GetCommandStatus is good only until the next pass.
  command_status_ = std::move(commandsStatus);
  return 1;
}

int DRX_SyncNetHost::Disconnect(int countChange) {
  if (taken_ && interface_ != nullptr) {
    // The action that took it may still send on it: closed, so that this fails at once, and
    // kept until the action ends. A new connection is not taken until the action asks again.
    interface_->GetNetTransport()->Close();
    retired_.push_back(std::move(interface_));
  }
  // With the mark gone the next pass polls this host again instead of leaving it alone.
  taken_ = false;
  interface_.reset();
  command_status_.reset();
  status_.store(DRX_NETHOST_DISCONNECTED);
  command_count_.store(0);
  running_tasks_.store(0);
  error_tasks_.store(0);
  error_messages_.store(0);
  permissions_ = 0;
  client_user_id_ = 0xFFFFFFFFu;
  if (countChange != 0) change_count_.fetch_add(1);
  return 1;
}

// The command's entry is keyed by its id in decimal: command 12 is looked up under "12".
int DRX_SyncNetHost::GetCommandName(u32 commandId, std::string* name) const {
  DRX_ConfigObj* command = nullptr;
  if (command_status_ == nullptr || name == nullptr ||
      !command_status_->GetField(std::to_string(commandId).c_str(), &command) || command == nullptr) {
    return 0;
  }
  return command->GetField("Name", name);
}

// ---- the host record ----

int DRX_SyncNetHost::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  // The chain stops at the first field that fails and leaves the record half filled, so the caller
  // must drop it on 0.
  return record->AddField("HostId", host_id_) && record->AddField("HostName", host_name_) &&
         record->AddField("UserName", user_name_) &&
         KRL_WriteSecret(record, "Password", password_.c_str(), KRL_SECRETS_SEALED, sealed_password_) &&
         record->AddField("PortNumber", port_);
}

int DRX_SyncNetHost::Deserialize(DRX_ConfigObj* record) {
  static constexpr const char* kWhere = "DRX_SyncNetHost::Deserialize";
  if (record == nullptr) return 0;
  record->GetField("HostId", &host_id_);
  if (!KRL_ReadText(record, "HostName", &host_name_, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere) ||
      !KRL_ReadText(record, "UserName", &user_name_, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere)) {
    return 0;
  }
  record->GetField("PortNumber", &port_);
  // The result is not tested: a password that does not open must not keep the host from loading.
  KRL_ReadHeldSecret(record, "Password", DRX_MAX_NAME, &password_, &sealed_password_, KRL_SECRETS_SEALED, kWhere);
  return 1;
}

int DRX_SyncNetHost::SetHostName(const char* name) {
  return KRL_StoreText(&host_name_, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_SyncNetHost::SetHostName");
}

int DRX_SyncNetHost::SetUserName(const char* name) {
  return KRL_StoreText(&user_name_, name, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_SyncNetHost::SetUserName");
}

// The new text is checked in a local string first, so a refused one leaves both the password and
// the held sealed text as they were. Clearing the sealed text makes the next Serialize write the
// new password.
int DRX_SyncNetHost::SetPassword(const char* password) {
  std::string next;
  if (!KRL_StoreText(&next, password, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_SyncNetHost::SetPassword")) return 0;
  KRL_WipeText(&password_);
  password_.swap(next);
  sealed_password_.clear();
  return 1;
}
