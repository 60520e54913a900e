// The console's one connection: connect (TCP, login, server and service information, the
// server's configuration, the update check), the automatic and the dialog connects, the
// disconnect that returns the window to its empty state (or says that a lost connection is
// being brought back), and the connection check of every slot, with what a running slot may
// still hold kept until it returns.
#include <QLabel>
#include <QPixmap>
#include <QStackedWidget>
#include <QString>
#include <QToolButton>

#include <cinttypes>
#include <string>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_sidebar.h"
#include "corvanc/drx_synccmdview.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libclient/drx_clientwait.h"
#include "libclient/drx_connectfailure.h"
#include "libclient/drx_serveroptions.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_update.h"
#include "libkrl/krl_users.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/krl_uiservices.h"

namespace corvanc_network {

void ShowStatus(QLabel* icon, QLabel* text, const char* iconPath, const QString& message) {
  if (icon != nullptr) icon->setPixmap(QPixmap(QString::fromLatin1(iconPath)));
  if (text != nullptr) text->setText(message);
}

// The status bar of a window that never connected, or whose connect failed in its set-up.
constexpr const char* kDisconnectedText = "Press the 'Connect' button to connect to Corvantile Server";

}  // namespace corvanc_network

int DRX_CorvantileCln::Connect(const char* host, u16 port, const char* user, const char* password, int reportFailure,
                               u32 timeoutMs) {
  const std::string hostName = host != nullptr ? host : "";
  const std::string userName = user != nullptr ? user : "";
  server_host_name_.clear();
  connect_failure_.clear();
  if (interface_ != nullptr) DisconnectNow();
  interface_ = std::make_unique<DRX_CorvantileInterface>();
  // The time-out bounds the TCP connect; the TLS handshake, the opening exchange and the
  // requests of the set-up wait as replies do: a quiet (automatic) connect as the periodic
  // requests, one the user asked for as long as the protocol allows.
  DRX_CorvantileInterface* server = interface_.get();
  server->SetReplyTimeout(reportFailure ? DRX_CORVANTILE_REPLY_TIMEOUT : kPeriodicReplyMs);

  u32 error = 0;
  if (!WaitBesideEventLoop([&] { return server->Connect(hostName.c_str(), port, timeoutMs, &error); })) {
    connect_failure_ = DRX_ConnectFailureCause(error, server->GetNetTransport()->GetLastErrorText());
    if (reportFailure) {
      DRX_Report()(5, "DRX_CorvantileCln::Connect: Cannot connect to Corvantile Server @ %s:%" PRIu32 ": %s",
                   hostName.c_str(), static_cast<u32>(port), connect_failure_.c_str());
    }
    DisconnectNow();
    return 0;
  }
  if (!SetUpConnection(hostName, userName, password != nullptr ? password : "")) {
    if (connect_failure_.empty()) connect_failure_ = DRX_ConnectFailureCause(interface_->GetStatusCode(), "");
    auto_reconnect_ = 0;
    connection_lost_ = false;
    DisconnectNow();
    return 0;
  }
  interface_->SetReplyTimeout(DRX_CORVANTILE_REPLY_TIMEOUT);
  auto_reconnect_ = 1;
  connection_lost_ = false;
  return 1;
}

int DRX_CorvantileCln::WaitBesideEventLoop(const std::function<int()>& request) {
  network_wait_ = true;
  const int result = DRX_RunBesideEventLoop(request);
  network_wait_ = false;
  return result;
}

int DRX_CorvantileCln::SetUpConnection(const std::string& host, const std::string& user, const char* password) {
  u32 loginStatus = 0, userId = 0, permissions = 0;
  if (!interface_->Login(user.c_str(), password, &loginStatus, &userId, &permissions) || loginStatus != 1) {
    if (interface_->GetStatusCode() == DRX_ERR_NONE) connect_failure_ = DRX_CONNECT_CAUSE_LOGIN;
    DRX_Report()(5, "DRX_CorvantileCln::Connect: Cannot login to Corvantile Server @ %s as %s", host.c_str(),
                 user.c_str());
    return 0;
  }
  client_user_id_ = userId;
  permissions_ = permissions;

  u32 productType = 0;
  std::string version, serverHost;
  if (!interface_->GetServerInfo(&productType, &version, &serverHost)) {
    DRX_Report()(5, "DRX_CorvantileCln::Connect: Cannot get server info");
    return 0;
  }
  server_product_type_ = productType;
  server_version_ = version;
  server_host_name_ = serverHost;

  std::string serviceHost, serviceUser;
  if (!interface_->GetServiceInfo(&serviceHost, &serviceUser)) {
    DRX_Report()(5, "DRX_CorvantileCln::Connect: Cannot get Corvantile server info from - %s", host.c_str());
    return 0;
  }
  service_host_name_ = serviceHost;
  service_user_name_ = serviceUser;
  server_runs_as_system_ = service_user_name_ == "SYSTEM" ? 1 : 0;

  // Inside another slot (the timer's connect while that slot's dialog or box is open) the
  // working copies, which the slot may hold, stay as they are until it returns; the server's
  // configuration is read all the same, so that one this login cannot load fails the connect.
  const bool insideSlot = slot_depth_ > 1;
  if (insideSlot) {
    KRL_Config product(KRL_PRODUCT_SERVER);
    DRX_SyncConfigUser user(&product, GetOptions());
    if (!DRX_LoadServerConfig(interface_.get(), &product, &user)) return 0;
    server_copies_stale_ = true;
  } else if (!LoadServerConfig()) {
    return 0;
  }

  std::string localHost(260, '\0');
  server_on_this_computer_ = 0;
  if (DRX_GetHostName(localHost.data(), static_cast<u32>(localHost.size()))) {
    localHost.resize(localHost.find('\0'));
    server_on_this_computer_ = localHost == server_host_name_ ? 1 : 0;
  }
  server_product_name_ = KRL_GetProductName(server_product_type_);

  // Texts from the server and the user's input are UTF-8.
  const QString where = QString::fromUtf8(user.c_str()) + QLatin1Char('@') + QString::fromUtf8(host.c_str());
  corvanc_network::ShowStatus(status_icon_, status_text_, ":/images/ready_16px.png",
                              QStringLiteral("Connected To: ") + where);
  const std::string title = "Corvantile Client - Connected To: " + user + "@" + host;
  SetTrayStatus(1, title.c_str());

  if (!insideSlot) StartUpdateCheck();  // on the working copies: else when the slot returns
  // Only what the login may do: a login without permission 32 would make the server log a
  // refusal at every connect.
  if ((permissions_ & KRL_PERM_SERVER_CONFIG) != 0) interface_->ResetTasksStatistics();
  last_message_id_ = 0xFFFFFFFFu;
  if (message_view_ != nullptr) message_view_->ClearDebugLog();
  return 1;
}

void DRX_CorvantileCln::StartUpdateCheck() {
  StopUpdateCheck();
  auto manager = std::make_unique<KRL_UpdateManager>(&server_config_, &server_user_, GetOptions());
  if (!manager->IsValid()) return;
  // The console's own product configuration decides where it looks when it names a whole
  // address; a resource path alone is no address, and the manager then takes the one the
  // server's product configuration names.
  const std::string resource = product_config_.GetUpdateResourceName();
  GetUpdateRecord()->SetUrl(resource.find("://") != std::string::npos ? resource.c_str() : "");
  u32 error = 0;
  if (!manager->GetUpdateEx(GetUpdateRecord(), &error)) return;
  update_manager_ = std::move(manager);
}

void DRX_CorvantileCln::StopUpdateCheck() {
  if (update_manager_ == nullptr) return;
  update_manager_->StopAll();
  update_manager_.reset();
}

int DRX_CorvantileCln::Disconnect() {
  DisconnectNow();
  return 1;
}

void DRX_CorvantileCln::LoseConnection() {
  connection_lost_ = true;
  Disconnect();
}

void DRX_CorvantileCln::LeaveSlot() {
  if (slot_depth_ > 0) --slot_depth_;
  if (slot_depth_ != 0) return;
  // Not while a request waits beside the event loop: it may run on one of them.
  if (!network_wait_) retired_interfaces_.clear();
  if (server_copies_stale_) FinishDeferredSetUp();
}

void DRX_CorvantileCln::FinishDeferredSetUp() {
  server_copies_stale_ = false;
  if (!IsConnected()) return;
  if (!LoadServerConfig()) {
    // As a connect whose server configuration cannot be loaded: no retry.
    auto_reconnect_ = 0;
    connection_lost_ = false;
    Disconnect();
    return;
  }
  StartUpdateCheck();
}

void DRX_CorvantileCln::DisconnectNow() {
  if (interface_ != nullptr && slot_depth_ > 0) {
    // A running slot or its dialog may still hold the interface: closed now, so that what
    // they still send fails at once (unless a request waits on it beside the event loop),
    // and deleted when the outermost slot returns.
    if (!network_wait_) interface_->GetNetTransport()->Close();
    retired_interfaces_.push_back(std::move(interface_));
  }
  interface_.reset();
  StopUpdateCheck();
  ShowDisconnectedStatus();
  SetTrayStatus(3, "Corvantile Client - Disconnected");
  if (side_bar_ != nullptr) side_bar_->ClearViews();
  if (update_button_ != nullptr) update_button_->setVisible(false);
  if (command_view_ != nullptr) command_view_->clear();
  if (message_view_ != nullptr) message_view_->ClearDebugLog();
  last_commands_status_id_ = 0xFFFFFFFFu;
  server_host_name_.clear();
  server_on_this_computer_ = 0;
  permissions_ = 0;
  client_user_id_ = 0xFFFFFFFFu;
}

void DRX_CorvantileCln::ShowDisconnectedStatus() {
  // "reconnecting" only while the timer retries: not while the connect dialog holds it back.
  if (!IsReconnecting()) {
    corvanc_network::ShowStatus(status_icon_, status_text_, ":/images/idle_16px.png",
                                QString::fromUtf8(corvanc_network::kDisconnectedText));
    return;
  }
  // The timer connects again with the saved settings.
  corvanc_network::ShowStatus(status_icon_, status_text_, ":/images/warning_16px.png",
                              QStringLiteral("Connection to Corvantile Server @ ") +
                                  QString::fromUtf8(GetSavedServerName().c_str()) +
                                  QStringLiteral(" lost - reconnecting ..."));
}

int DRX_CorvantileCln::CheckConnection(int showMessage) {
  if (IsConnected()) return 1;
  if (!showMessage) return 0;
  if (IsReconnecting()) {
    // Connect would open the connect dialog, which stops the retries: the box says they run,
    // in the words of every box of a lost connection.
    KRL_RequestFailedBox(this, &server_link_, QStringLiteral("Corvantile Client is not connected."));
  } else {
    KRL_ErrorBox(this, QStringLiteral("Corvantile Client is not connected.\n"
                                      "Press the 'Connect' button to connect to a server."));
  }
  return 0;
}

KRL_LinkState DRX_CorvantileCln::ConsoleLink::GetState() {
  DRX_CorvantileCln* w = window_;
  if (w->interface_ != nullptr && !w->network_wait_ && !KRL_IsConnectionDown(w->interface_.get())) {
    return KRL_LinkState::kReady;
  }
  // Connected, the window's own request waiting on the interface beside the event loop.
  if (w->interface_ != nullptr && w->network_wait_ && !w->connection_lost_) return KRL_LinkState::kBusy;
  // Lost (a connection found closed counts as lost before the tick sees it) or being brought
  // back.
  return w->auto_reconnect_ == 1 && !w->RetriesHeld() ? KRL_LinkState::kReconnecting : KRL_LinkState::kDown;
}

DRX_CorvantileInterface* DRX_CorvantileCln::ConsoleLink::GetServer() {
  return GetState() == KRL_LinkState::kReady ? window_->interface_.get() : nullptr;
}

std::string DRX_CorvantileCln::ConsoleLink::GetServerName() { return window_->GetSavedServerName(); }

std::string DRX_CorvantileCln::GetSavedServerName() const {
  return std::string(local_user_.GetConnectHostName()) + ":" + std::to_string(local_user_.GetConnectControlPort());
}

int DRX_CorvantileCln::ShowServiceAccountWarning() {
  KRL_WarningBox(this, QStringLiteral("Corvantile Server is currently running under a local system account,\n"
                                      "which does not have permissions to access network shares.\n\n"
                                      "In order to enable Corvantile Server to access network shares,\n"
                                      "open the system services control panel and setup the Corvantile\n"
                                      "service to run under a user account with required permissions.\n"));
  return 1;
}

void DRX_CorvantileCln::DefaultConnect() {
  DRX_ClientSlotScope scope(this);
  // Scheduled by the timer, this may run inside another slot's dialog or box, and connects
  // there too (what that slot holds stays valid, see the header). Not beside a request that
  // waits on the interface, nor while the connect dialog is open: the timer tries again.
  if (network_wait_ || RetriesHeld()) return;
  if (Connect(local_user_.GetConnectHostName(), local_user_.GetConnectControlPort(), local_user_.GetConnectUserName(),
              local_user_.GetConnectPassword(), 0, 100)) {
    auto_connect_reported_.clear();
    UpdateStatus();
    return;
  }
  // The console says why, once for each new cause, without opening by itself.
  if (connect_failure_ != auto_connect_reported_) {
    auto_connect_reported_ = connect_failure_;
    DRX_Report()(DRX_LEVEL_WARNING, "Automatic connect to Corvantile Server @ %s:%" PRIu32 " failed: %s",
                 local_user_.GetConnectHostName(), static_cast<u32>(local_user_.GetConnectControlPort()),
                 connect_failure_.c_str());
  }
  Disconnect();
}

void DRX_CorvantileCln::ConnectToServer() {
  DRX_ClientSlotScope scope(this);
  // No retry runs while the dialog is open, and the status bar does not say that one does.
  connect_dialog_open_ = 1;
  if (!IsConnected()) ShowDisconnectedStatus();
  DRX_ClientConnectDlg dialog(this, "Connect to Corvantile Server", ":/images/connect_48px.png",
                              local_user_.GetConnectHostName(), local_user_.GetConnectControlPort(),
                              local_user_.GetConnectUserName(), local_user_.GetConnectPassword());
  const int accepted = KRL_GetUiServices()->RunDialog(&dialog) == QDialog::Accepted;
  connect_dialog_open_ = 0;
  if (!accepted) {
    if (!IsConnected()) ShowDisconnectedStatus();
    return;
  }
  DRX_ConnectEntry entry;
  if (!DRX_ReadConnectDialog(&dialog, &entry)) return;
  if (!Connect(entry.hostName.c_str(), entry.port, entry.userName.c_str(), entry.password.c_str(), 1, 1000)) {
    Disconnect();
    DRX_ShowConnectFailure(this, entry.hostName + ":" + std::to_string(entry.port), connect_failure_);
    return;
  }
  // Only settings that connected are kept.
  if (!local_user_.SetConnectHostName(entry.hostName.c_str()) || !local_user_.SetConnectUserName(entry.userName.c_str()) ||
      !local_user_.SetConnectPassword(entry.password.c_str())) {
    DRX_Report()(4, "DRX_CorvantileCln::ConnectToServer: the connection settings cannot be stored");
  }
  local_user_.SetConnectControlPort(entry.port);
  UpdateStatus();
}
