// The server view and the server actions: one row per host of the host list with its state
// and the counters of its last poll, and the slots that add, edit, reorder and remove servers
// or open one server's dialogs. Every action that reads or changes hosts, or talks to a
// server, holds the host lock (DRX_NetHostsLock) for its whole run, dialogs included, and
// finds its host again by id under that lock.
#include "corvann/drx_syncnetgui.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIcon>
#include <QSplitter>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <string>
#include <vector>

#include "corvann/drx_syncnetviews.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libclient/drx_clientwait.h"
#include "libclient/drx_commandfiles.h"
#include "libclient/drx_connectfailure.h"
#include "libclient/drx_serveroptions.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_users.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/drx_netdrivedlg.h"
#include "libkrlui/krl_menutable.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_clientlogdlg.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_syncclusterconfigdlg.h"
#include "libpanes/drx_syncclusteroptionsdlg.h"
#include "libpanes/drx_syncconfiglistdlg.h"

namespace netman_hosts {

enum Column { kIcon = 0, kName, kStatus, kCommands, kActive, kFailed, kErrors, kColumnCount };

struct ColumnRow {
  const char* header;
  int width;  // the least width; a wider header widens it
};
constexpr ColumnRow kColumns[kColumnCount] = {
    {"", 22},          {"Host Name", 160}, {"Status", 112}, {"Commands", 80},
    {"Active", 80},    {"Failed", 80},     {"Errors", 80},
};

constexpr KRL_MenuRow<DRX_SyncNetGui> kServerMenu[] = {
    {"Connect to Corvantile Server ...", ":/images/connect_16px.png", &DRX_SyncNetGui::SetConnectInfo},
    {nullptr, nullptr, nullptr},
    {"About Corvantile Server ...", ":/images/corvan_16px.png", &DRX_SyncNetGui::AboutServer},
    {"Server Advanced Options ...", ":/images/options_16px.png", &DRX_SyncNetGui::ShowServerOptions},
    {"Server Message Console ...", nullptr, &DRX_SyncNetGui::ShowServerDebugLog},
    {"Connect Network Drive ...", nullptr, &DRX_SyncNetGui::ServerConnectNetworkDrive},
    {"Import Sync Commands ...", nullptr, &DRX_SyncNetGui::ImportCommand},
    {nullptr, nullptr, nullptr},
    {"Manage Configurations ...", ":/images/profile_16px.png", &DRX_SyncNetGui::ManageConfigurations},
    {"Configure Sync Cluster ...", nullptr, &DRX_SyncNetGui::ConfigureSyncCluster},
    {"Sync Configuration ...", nullptr, &DRX_SyncNetGui::SyncConfiguration},
    {nullptr, nullptr, nullptr},
    {"Move Server Up", ":/images/move_up_16px.png", &DRX_SyncNetGui::MoveServerUp},
    {"Move Server Down", ":/images/move_down_16px.png", &DRX_SyncNetGui::MoveServerDown},
    {nullptr, nullptr, nullptr},
    {"Remove Server", ":/images/close_16px.png", &DRX_SyncNetGui::DeleteServer},
};

constexpr const char* kConnectTitle = "Connect to Corvantile Server";
constexpr const char* kConnectIcon = ":/images/connect_48px.png";
// The options a server's advanced options send: the platform user options only (0x8000 is
// part of the word the manager sends and selects no part); the accounts are never sent.
constexpr u32 kServerOptionParts = KRL_PART_OPTIONS | 0x8000;
static_assert(kServerOptionParts == 0x8001);
// The level a server's message console opens with.
constexpr u32 kLogThreshold = 5;

const char* StateText(u32 status) {
  switch (status) {
    case 0:
      return "Error";
    case DRX_NETHOST_CONNECTED:
      return "Connected";
    case DRX_NETHOST_DISCONNECTED:
      return "Disconnected";
    default:
      return "NA";
  }
}

// The row's icon by the host's state: idle while disconnected, else error for failed tasks,
// warning for error messages, ready otherwise.
const char* StateIcon(u32 status, u32 errorTasks, u32 errorMessages) {
  if (status == DRX_NETHOST_DISCONNECTED) return ":/images/idle_16px.png";
  if (errorTasks != 0) return ":/images/error_16px.png";
  if (errorMessages != 0) return ":/images/warning_16px.png";
  return ":/images/ready_16px.png";
}

u32 RowHostId(const QTreeWidgetItem* item) { return item->data(kIcon, Qt::UserRole).toUInt(); }

}  // namespace netman_hosts

// ---- the server view ----

int DRX_SyncNetGui::CreateServerView() {
  using namespace netman_hosts;
  server_view_ = new DRX_SyncSrvView(splitter_ != nullptr ? static_cast<QWidget*>(splitter_) : this, this);
  if (splitter_ != nullptr) splitter_->addWidget(server_view_);
  server_view_->setRootIsDecorated(false);
  server_view_->setUniformRowHeights(true);
  server_view_->setSortingEnabled(false);
  server_view_->setItemsExpandable(false);
  server_view_->setAllColumnsShowFocus(true);
  server_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  server_view_->setIconSize(QSize(16, 16));
  server_view_->header()->setSectionsMovable(false);
  server_view_->setColumnCount(kColumnCount);
  QStringList headers;
  for (const ColumnRow& column : kColumns) headers << QString::fromUtf8(column.header);
  server_view_->setHeaderLabels(headers);
  const QFontMetrics metrics(server_view_->header()->font());
  for (int i = 0; i < kColumnCount; ++i) {
    // A header never clips: its text plus the section's margins.
    const int needed = metrics.horizontalAdvance(headers[i]) + 2 * metrics.averageCharWidth() + 8;
    server_view_->setColumnWidth(i, std::max(kColumns[i].width, needed));
  }
  connect(server_view_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncNetGui::HostClicked);
  return 1;
}

int DRX_SyncNetGui::RebuildServerView() {
  if (server_view_ != nullptr) {
    server_view_->clear();
    const DRX_List<DRX_SyncNetHost*>* hosts = manager_.GetNetConfig()->GetHostList();
    for (auto* entry = hosts->GetHead(); entry != nullptr; entry = entry->GetNext()) {
      auto* row = new QTreeWidgetItem(server_view_);
      UpdateHostItem(row, entry->GetData(), 1);
    }
  }
  UpdateStatusBar();
  UpdateTrayStatus();
  return 1;
}

int DRX_SyncNetGui::UpdateServerView() {
  if (server_view_ != nullptr) {
    for (int i = 0; i < server_view_->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = server_view_->topLevelItem(i);
      DRX_SyncNetHost* host = nullptr;
      // A row whose host has gone stays as it is until the next rebuild.
      if (manager_.GetNetConfig()->GetHost(netman_hosts::RowHostId(row), &host) && host != nullptr) {
        UpdateHostItem(row, host, 0);
      }
    }
  }
  UpdateStatusBar();
  UpdateTrayStatus();
  return 1;
}

int DRX_SyncNetGui::UpdateHostItem(QTreeWidgetItem* item, DRX_SyncNetHost* host, int isNew) {
  using namespace netman_hosts;
  if (item == nullptr || host == nullptr) return 0;
  if (isNew != 0) {
    item->setText(kName, QString::fromStdString(host->GetHostName()));
    item->setData(kIcon, Qt::UserRole, QVariant::fromValue<u32>(host->GetHostId()));
  }
  // Each value is an atomic the poller writes: read once, whole.
  const u32 status = host->GetStatus();
  const u32 counters[] = {host->GetCommandCount(), host->GetRunningTasks(), host->GetErrorTasks(),
                          host->GetErrorMessages()};
  item->setText(kStatus, QString::fromUtf8(StateText(status)));
  for (int i = 0; i < 4; ++i) {
    item->setText(kCommands + i, status == DRX_NETHOST_DISCONNECTED ? QStringLiteral("-") : QString::number(counters[i]));
  }
  item->setIcon(kIcon, KRL_CachedIcon(StateIcon(status, counters[2], counters[3])));
  return 1;
}

int DRX_SyncNetGui::GetCurrentHostId(u32* hostId) const {
  QTreeWidgetItem* item = server_view_ != nullptr ? server_view_->currentItem() : nullptr;
  if (item == nullptr || !item->isSelected()) return 0;
  *hostId = netman_hosts::RowHostId(item);
  return 1;
}

int DRX_SyncNetGui::GetSelectedHost(int report, int needConnected, DRX_SyncNetHost** host) {
  *host = nullptr;
  u32 id = 0;
  if (!GetCurrentHostId(&id)) {
    if (report != 0) KRL_MessageBox(this, QStringLiteral("Select a server to perform the operation on."));
    return 0;
  }
  DRX_SyncNetHost* found = nullptr;
  if (!manager_.GetNetConfig()->GetHost(id, &found) || found == nullptr) {
    if (report != 0) DRX_Report()(5, "DRX_SyncNetGui::GetSelectedHost: Cannot access host - %" PRIu32, id);
    return 0;
  }
  if (needConnected != 0 && !found->IsConnected()) {
    if (report != 0) KRL_MessageBox(this, QStringLiteral("The selected host is inactive"));
    return 0;
  }
  *host = found;
  return 1;
}

int DRX_SyncNetGui::SelectHost(u32 hostId) {
  if (server_view_ == nullptr) return 1;
  server_view_->clearSelection();
  server_view_->clearFocus();
  for (int i = 0; i < server_view_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = server_view_->topLevelItem(i);
    if (netman_hosts::RowHostId(row) != hostId) continue;
    server_view_->setCurrentItem(row);
    row->setSelected(true);
    server_view_->scrollToItem(row);
    server_view_->setFocus(Qt::OtherFocusReason);
    break;
  }
  return 1;
}

int DRX_SyncNetGui::ShowServerMenu(QContextMenuEvent* event) {
  KRL_ExecMenuTable(this, netman_hosts::kServerMenu, event);
  return 1;
}

void DRX_SyncNetGui::HostClicked(QTreeWidgetItem*, int) {
  // Without the lock: the host list changes only on this thread, and the state and the message
  // count are atomics read whole. The slot chosen takes the lock and looks again.
  DRX_SyncNetHost* host = nullptr;
  u32 id = 0;
  if (!GetCurrentHostId(&id) || !GetSelectedHost(1, 0, &host)) return;
  if (host->GetStatus() == DRX_NETHOST_DISCONNECTED) {
    SetConnectInfo();
  } else if (host->GetErrorMessages() != 0) {
    ShowServerDebugLog();
  } else {
    AboutServer();
  }
}

int DRX_SyncNetGui::LoadSelectedServer(DRX_SyncNetHost** host, KRL_Config* product, DRX_SyncConfigUser* config) {
  return GetSelectedHost(1, 1, host) && DRX_LoadServerConfig((*host)->GetActionInterface(), product, config) ? 1 : 0;
}

// ---- adding a server and its connection settings ----

void DRX_SyncNetGui::ConnectToServer() {
  // The connect login of the manager's own configuration prefills the dialog; it is not changed.
  DRX_ClientConnectDlg dialog(this, netman_hosts::kConnectTitle, netman_hosts::kConnectIcon, user_.GetConnectHostName(),
                              user_.GetConnectControlPort(), user_.GetConnectUserName(), user_.GetConnectPassword());
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  DRX_ConnectEntry entry;
  if (!DRX_ReadConnectDialog(&dialog, &entry)) return;
  // Takes the lock for the addition alone; a name already listed adds nothing.
  const int added =
      manager_.AddHost(entry.hostName.c_str(), entry.port, entry.userName.c_str(), entry.password.c_str());
  std::string cause;
  {
    // The view reads the host list and the poller's totals: under the lock again. The host
    // (new, or listed already and not connected) is connected at once as the user asked,
    // beside the event loop (the refresh waits meanwhile), so that the user learns why a
    // connect fails; a host that is connected keeps its connection.
    DRX_NetUpdateSuspend suspend(this);
    DRX_NetHostsLock lock(GetManager());
    if (!lock.Locked()) return;
    DRX_SyncNetHost* host = nullptr;
    if (added && manager_.GetNetConfig()->GetHost(entry.hostName.c_str(), &host) && host != nullptr &&
        !host->IsConnected() && !RunBeside([host] { return host->Connect(); })) {
      cause = host->IsLoginRefused() ? std::string(DRX_CONNECT_CAUSE_LOGIN)
                                     : DRX_ConnectFailureCause(host->GetConnectError(), host->GetConnectErrorText());
    }
    RebuildServerView();
  }
  if (!cause.empty()) DRX_ShowConnectFailure(this, entry.hostName + ":" + std::to_string(entry.port), cause);
}

void DRX_SyncNetGui::SetConnectInfo() {
  u32 id = 0;
  if (!GetCurrentHostId(&id)) {
    ConnectToServer();
    return;
  }
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetHost* host = nullptr;
  if (!GetSelectedHost(1, 0, &host)) return;
  if (AskConnectSettings(host)) UpdateServerView();
}

int DRX_SyncNetGui::AskConnectSettings(DRX_SyncNetHost* host) {
  DRX_ClientConnectDlg dialog(this, netman_hosts::kConnectTitle, netman_hosts::kConnectIcon,
                              host->GetHostName().c_str(), host->GetPortNumber(), host->GetUserName().c_str(),
                              host->GetPassword().c_str());
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return 0;
  DRX_ConnectEntry entry;
  if (!DRX_ReadConnectDialog(&dialog, &entry)) return 0;
  // The host keeps its name; a login the host record cannot hold changes nothing.
  const std::string oldUser = host->GetUserName(), oldPassword = host->GetPassword();
  if (!host->SetUserName(entry.userName.c_str()) || !host->SetPassword(entry.password.c_str())) {
    host->SetUserName(oldUser.c_str());
    host->SetPassword(oldPassword.c_str());
    DRX_Report()(5, "DRX_SyncNetGui::SetConnectInfo: Cannot store the connection settings of - %s",
                 host->GetHostName().c_str());
    return 0;
  }
  host->Disconnect(1);
  host->SetPortNumber(entry.port);
  // The poller tries the new settings at its next pass.
  host->SetAutoConnect(1);
  host->SetPollCount(0);
  return 1;
}

// ---- one server's dialogs ----

void DRX_SyncNetGui::AboutServer() {
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetHost* host = nullptr;
  if (!GetSelectedHost(1, 1, &host)) return;
  DRX_ClientAboutDlg dialog(this, ":/images/corvan_64px.png", host->GetServerProductType(),
                            host->GetProductName().c_str(), host->GetServerVersion().c_str());
  KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_SyncNetGui::ShowServerDebugLog() {
  // As many messages as the manager's own message console keeps.
  const u32 limit = user_.GetMaxLogMessage() != 0 ? user_.GetMaxLogMessage() : DRX_DEBUG_LOG_MAX_MESSAGES;
  DRX_DebugLog log(limit);
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetHost* host = nullptr;
  if (!GetSelectedHost(1, 1, &host)) return;
  // The dialog's Clear takes the host's connection as it is then.
  DRX_NetHostLink link(this, host->GetHostId());
  DRX_CorvantileInterface* server = link.GetServer();
  u32 logSessionId = 0;
  if (server == nullptr || !server->GetDebugLog(0, limit, &logSessionId, &log)) {
    DRX_Report()(5, "DRX_SyncNetGui::ShowServerDebugLog: Cannot access server log for - %s", host->GetHostName().c_str());
    return;
  }
  const std::string title = host->GetHostName() + " - Server Message Console";
  DRX_ClientLogDlg dialog(this, title.c_str(), &log, &link, netman_hosts::kLogThreshold);
  KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_SyncNetGui::ShowServerOptions() {
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetHost* host = nullptr;
  KRL_Config product(KRL_PRODUCT_SERVER);
  DRX_SyncConfigUser config(&product, GetOptions());
  if (!LoadSelectedServer(&host, &product, &config)) return;
  const u16 oldPort = config.GetServerControlPort();
  // Asked before the dialog, which may change the server login.
  const int serverLogin = DRX_IsServerLogin(host->GetUserName().c_str(), &config);
  const u32 pages =
      (host->GetPermissions() & KRL_PERM_USER_ACCOUNTS) != 0 ? KRL_OPTIONS_SERVER_ACCOUNTS : KRL_OPTIONS_SERVER;
  // Saved at OK while the dialog is open: what the user changed, onto the server's
  // configuration as it is then, on the host's connection as it is then (the timer's passes
  // connect it again behind the dialog).
  DRX_NetHostLink link(this, host->GetHostId());
  KRL_Config storedProduct(KRL_PRODUCT_SERVER);
  DRX_SyncConfigUser stored(&storedProduct, GetOptions());
  DRX_OptionsSave outcome = DRX_OptionsSave::kCancelled;
  {
    KRL_OptionsDlg dialog(this, &product, &config, GetOptions(), pages, host->GetClientUserId());
    dialog.FillDialog();
    DRX_ServerOptionsEdit edit;
    edit.method = "DRX_SyncNetGui::ShowServerOptions";
    edit.config = &config;
    edit.shownPort = oldPort;
    edit.parts = netman_hosts::kServerOptionParts;
    edit.record = [&config](DRX_ConfigObj* record) {
      record->Clear();
      config.Serialize(record, KRL_SECRETS_PLAIN);
    };
    edit.link = &link;
    outcome = DRX_RunServerOptionsDialog(&dialog, edit, &storedProduct, &stored);
  }
  if (outcome != DRX_OptionsSave::kSent) return;  // cancelled, or nothing changed
  // The next connection to this server uses the login it now has, and the port the options
  // changed it to (an unchanged port keeps the one the host connects on).
  DRX_SavedLogin saved{host->GetUserName(), host->GetPassword(), host->GetPortNumber()};
  DRX_FollowServerLogin(&stored, serverLogin, oldPort, &saved);
  if (!host->SetUserName(saved.userName.c_str()) || !host->SetPassword(saved.password.c_str())) {
    DRX_Report()(4, "DRX_SyncNetGui::ShowServerOptions: the login of - %s cannot be stored", host->GetHostName().c_str());
  }
  host->SetPortNumber(saved.port);
}

void DRX_SyncNetGui::ServerConnectNetworkDrive() {
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetHost* host = nullptr;
  if (!GetSelectedHost(1, 1, &host)) return;
  DRX_NetHostLink link(this, host->GetHostId());
  DRX_CorvantileInterface* server = link.GetServer();
  DRX_ConfigObj* handed = nullptr;
  if (server == nullptr || !server->GetAvailableDiskLetters(&handed) || handed == nullptr) {
    DRX_Report()(5, "DRX_SyncNetGui::ServerConnectNetworkDrive: Cannot get available disk letters");
    return;
  }
  std::unique_ptr<DRX_ConfigObj> letters(handed);
  DRX_NetDriveRequest request;
  if (!DRX_AskNetworkDrive(this, &product_config_, &user_, letters.get(), &request)) return;
  // Taken afresh: the timer's passes may have connected the host again behind the dialog.
  server = link.GetServer();
  u32 status = 0, error = 0;
  const int reached = server != nullptr && server->ConnectNetworkDrive(request.letter, request.share, request.user,
                                                                       request.password, &status, &error);
  // Why a request that did not reach the server failed, while the host can still be asked.
  const QString why = reached ? QString() : KRL_ConnectionStateText(&link);
  // The answer's box needs no host.
  lock.Release();
  if (!reached) {
    KRL_MessageBox(this, QStringLiteral("Cannot communicate with the Corvantile Server.") +
                             (why.isEmpty() ? QString() : QStringLiteral("\n\n") + why));
  } else if (status == 1) {
    KRL_MessageBox(this, QStringLiteral("Network Drive Successfully Connected"));
  } else {
    KRL_MessageBox(this, QStringLiteral("Unable to connect to the specified network share (%1).")
                             .arg(QString::fromStdString(DRX_GetErrorText(error))));
  }
}

void DRX_SyncNetGui::ImportCommand() {
  const QStringList chosen = KRL_GetUiServices()->GetOpenFileNames(
      this, QStringLiteral("Import Sync Commands"), QString::fromStdString(DRX_GetUserStartDir()),
      QStringLiteral("*.xml"));
  if (chosen.isEmpty()) return;
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetHost* host = nullptr;
  KRL_Config product(KRL_PRODUCT_SERVER);
  DRX_SyncConfigUser config(&product, GetOptions());
  if (!LoadSelectedServer(&host, &product, &config)) return;
  DRX_CorvantileInterface* server = host->GetActionInterface();
  std::vector<std::string> files;
  for (const QString& file : chosen) files.push_back(file.toStdString());
  u32 imported = 0;
  // A file that ends the import has been reported; no summary then.
  if (!DRX_ImportCommandFiles(server, &product, &config, files, &imported)) return;
  RebuildCommandView();
  lock.Release();
  KRL_MessageBox(this, QString::fromStdString(DRX_ImportSummary(imported)));
  ClearSelection();
}

void DRX_SyncNetGui::RunServerConfigDialog(int cluster) {
  KRL_Config product(KRL_PRODUCT_SERVER);
  DRX_SyncConfigUser config(&product, GetOptions());
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetHost* host = nullptr;
  if (!LoadSelectedServer(&host, &product, &config)) return;
  DRX_NetHostLink link(this, host->GetHostId());
  if (cluster != 0) {
    DRX_SyncClusterConfigDlg dialog(this, &product, &config, GetOptions(), &link);
    if (dialog.FillDialog() == 1) KRL_GetUiServices()->RunDialog(&dialog);
  } else {
    DRX_SyncConfigListDlg dialog(this, &product, &config, GetOptions(), &link);
    if (dialog.FillDialog() == 1) KRL_GetUiServices()->RunDialog(&dialog);
  }
}

void DRX_SyncNetGui::ManageConfigurations() { RunServerConfigDialog(0); }

void DRX_SyncNetGui::ConfigureSyncCluster() { RunServerConfigDialog(1); }

void DRX_SyncNetGui::SyncConfiguration() {
  DRX_SyncClusterOptions options;
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetHost* host = nullptr;
  if (!GetSelectedHost(1, 1, &host)) return;
  DRX_CorvantileInterface* server = host->GetActionInterface();
  if (server == nullptr || !server->GetClusterOptions(&options)) return;
  DRX_NetHostLink link(this, host->GetHostId());
  DRX_SyncClusterOptionsDlg dialog(this, &product_config_, &user_, GetOptions(), &link);
  if (!dialog.FillDialog(&options)) return;
  // Ok stores the options before the dialog closes (it stays open when they cannot be stored).
  KRL_GetUiServices()->RunDialog(&dialog);
}

// ---- a host's connection for a dialog ----

DRX_SyncNetHost* DRX_NetHostLink::FindHost() const {
  DRX_SyncNetHost* host = nullptr;
  if (!window_->GetManager()->GetNetConfig()->GetHost(host_id_, &host)) return nullptr;
  return host;
}

KRL_LinkState DRX_NetHostLink::GetState() {
  // The list is only read, here and by the work beside the event loop.
  DRX_SyncNetHost* host = FindHost();
  if (host == nullptr) return KRL_LinkState::kDown;
  // The pass or a connect beside the event loop uses the hosts now, all but those the action
  // took (the pass leaves them to it).
  if (window_->IsWaitingBeside() && !host->IsTaken()) return KRL_LinkState::kBusy;
  if (host->IsConnected() && !KRL_IsConnectionDown(host->GetInterface())) return KRL_LinkState::kReady;
  return host->GetAutoConnect() != 0 ? KRL_LinkState::kReconnecting : KRL_LinkState::kDown;
}

DRX_CorvantileInterface* DRX_NetHostLink::GetServer() {
  if (GetState() != KRL_LinkState::kReady) return nullptr;
  return FindHost()->GetActionInterface();
}

std::string DRX_NetHostLink::GetServerName() {
  const DRX_SyncNetHost* host = FindHost();
  return host != nullptr ? host->GetHostName() + ":" + std::to_string(host->GetPortNumber()) : "";
}

// ---- order and removal ----

void DRX_SyncNetGui::MoveServer(int up) {
  u32 id = 0;
  if (!GetCurrentHostId(&id)) return;
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  DRX_SyncNetConfig* hosts = manager_.GetNetConfig();
  if (up != 0) {
    hosts->MoveHostUp(id);
  } else {
    hosts->MoveHostDown(id);
  }
  RebuildServerView();
  RebuildCommandView();
  SelectHost(id);
}

void DRX_SyncNetGui::MoveServerUp() { MoveServer(1); }

void DRX_SyncNetGui::MoveServerDown() { MoveServer(0); }

void DRX_SyncNetGui::DeleteServer() {
  u32 current = 0;
  if (!GetCurrentHostId(&current)) {
    KRL_MessageBox(this, QStringLiteral("Select one or more servers to remove."));
    return;
  }
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  std::vector<u32> ids;
  for (int i = 0; i < server_view_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = server_view_->topLevelItem(i);
    if (row->isSelected()) ids.push_back(netman_hosts::RowHostId(row));
  }
  if (ids.empty()) return;
  const QString question = QStringLiteral("Are you sure you want to remove %1 selected server%2?")
                               .arg(ids.size())
                               .arg(ids.size() == 1 ? QString() : QStringLiteral("s"));
  if (KRL_GetUiServices()->MessageBox(this, KRL_BoxKind::Warning, QStringLiteral("Warning"), question,
                                      QMessageBox::Ok | QMessageBox::Cancel, Qt::PlainText) != QMessageBox::Ok) {
    return;
  }
  for (u32 id : ids) manager_.GetNetConfig()->DeleteHost(id);
  ClearSelection();
  RebuildServerView();
  RebuildCommandView();
}
