// The console's tools and its tray. The tools (sync log, statistics, history, space monitors,
// network drives, about, update check) work on the connected server and hand the window's
// copies of the server's configurations to their dialogs. The tray icon stands in for the
// minimized window when "Minimize To System Tray" is on and the desktop has a tray; the tray
// status and tooltip are kept whether or not the icon exists.
#include "corvanc/drx_corvantilecln.h"

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <cinttypes>
#include <memory>
#include <string>

#include "corvanc/drx_spacemonitorsdlg.h"
#include "corvanc/drx_synccmdview.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libclient/drx_clienttray.h"
#include "libclient/drx_commandruns.h"
#include "libclient/drx_saveboxes.h"
#include "libcore/command/synccommand.h"
#include "libcore/history/chartdata.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_netdisk.h"
#include "libkrlui/drx_chartdlg.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/drx_netsharedlg.h"
#include "libkrlui/drx_updatedlg.h"
#include "libkrlui/krl_acceptcheck.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_windowplace.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_synchistorydlg.h"
#include "libpanes/drx_synclogdlg.h"
#include "libpanes/drx_syncnetusedlg.h"

namespace corvanc_tools {

// The statistics charts, in the order the chart dialog lists them: each command's value of
// the history's chart mode.
struct StatsChart {
  const char* name;
  const char* icon;
  const char* title;
  u32 kind;  // DRX_CHART_KIND_*
  u32 mode;  // DRX_CHART_* of the history
};
constexpr StatsChart kStatsCharts[] = {
    {"Sync Operations", ":/images/profile_32px.png", "File Sync Operations Per Command", DRX_CHART_KIND_SYNCS,
     DRX_CHART_SYNC_COUNT},
    {"Sync File Count", ":/images/file_sync_32px.png", "Sync File Count Per Command", DRX_CHART_KIND_FILES,
     DRX_CHART_SYNC_FILES},
    {"Sync Disk Space", ":/images/hard_disk_sync_32px.png", "Sync Disk Space Per Command", DRX_CHART_KIND_SPACE,
     DRX_CHART_SYNC_SPACE},
    {"Total File Count", ":/images/file_32px.png", "Total File Count Per Command", DRX_CHART_KIND_FILES,
     DRX_CHART_TOTAL_FILES},
    {"Total Disk Space", ":/images/hard_disk_32px.png", "Total Disk Space Per Command", DRX_CHART_KIND_SPACE,
     DRX_CHART_TOTAL_SPACE},
    {"File Sync Errors", ":/images/action_32px.png", "File Sync Errors Per Command", DRX_CHART_KIND_ERRORS,
     DRX_CHART_SYNC_ERRORS},
};
// The most bars a statistics chart shows before it gathers the rest into "Others".
constexpr u32 kStatsChartLimit = 90;

// The formats the statistics are saved in (the data of the "Save Sync Statistics To" entries),
// with the filter each offers; the extension comes from the report-format table.
struct StatsFormat {
  u32 format;
  const char* filter;
};
constexpr StatsFormat kStatsFormats[] = {
    {0, "HTML Files (*.html)"}, {1, "Text Files (*.txt)"}, {2, "CSV Files (*.csv)"},
    {5, "XML Files (*.xml)"},   {6, "PDF Files (*.pdf)"},  {9, "Excel Files (*.xlsx)"},
};
constexpr const char* kStatsFilePrefix = "File Sync Statistics";
constexpr const char* kStatsReportTitle = "Corvantile File Sync Statistics";
constexpr const char* kStatsCaption = "Enter Report File Name";

constexpr const char* kSelectCommand = "Select a file synchronization command.";

// The file-prompt row of a statistics format (the statistics' own caption and filter); 0 for
// another code.
int FindStatsFormat(u32 format, DRX_ReportFormat* row) {
  for (const StatsFormat& allowed : kStatsFormats) {
    const DRX_ReportFormat* shared = allowed.format == format ? DRX_FindReportFormat(format) : nullptr;
    if (shared != nullptr) {
      *row = *shared;
      row->caption = kStatsCaption;
      row->filter = allowed.filter;
      return 1;
    }
  }
  return 0;
}

}  // namespace corvanc_tools

// ---- sync log, statistics, history ----

void DRX_CorvantileCln::ViewSyncLog() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  DRX_SyncLogDlg dialog(this, &server_config_, &server_user_, GetServerLink());
  if (dialog.FillDialog()) KRL_GetUiServices()->RunDialog(&dialog);
}

int DRX_CorvantileCln::FetchSyncHistory(DRX_SyncHistory* history, const char* slot, const char* emptyText) {
  if (!CheckConnection(1) || !LoadServerConfig()) return 0;
  // The histories count, and are named, by the server's command list just loaded.
  history->SetCommandLookup([this](u32 commandId, std::string* name) {
    DRX_SyncCommand* command = nullptr;
    if (!server_user_.GetCommand(commandId, &command) || command == nullptr) return 0;
    if (name != nullptr) *name = command->GetName();
    return 1;
  });
  if (!interface_->GetSyncHistory(history)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCln::%s: cannot get sync history", slot);
    return 0;
  }
  if (history->Count() == 0) {
    KRL_MessageBox(this, QString::fromUtf8(emptyText));
    return 0;
  }
  return 1;
}

void DRX_CorvantileCln::ViewSyncStats() {
  using namespace corvanc_tools;
  DRX_ClientSlotScope scope(this);
  DRX_SyncHistory history(&server_config_, &server_user_);
  if (!FetchSyncHistory(&history, "ViewSyncStats", "No sync statistics to display.")) return;
  DRX_ChartDlgEx dialog(this, &server_config_, &server_user_, "File Synchronization Statistics");
  for (const StatsChart& row : kStatsCharts) {
    DRX_ChartData* chart = nullptr;
    if (dialog.AddChart(row.name, row.icon, row.title, kStatsChartLimit, row.kind, &chart) && chart != nullptr) {
      history.GetChartData(row.mode, chart);
    }
  }
  dialog.FillDialog();
  KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_CorvantileCln::SaveSyncStats(QAction* action) {
  using namespace corvanc_tools;
  DRX_ClientSlotScope scope(this);
  DRX_SyncHistory history(&server_config_, &server_user_);
  if (!FetchSyncHistory(&history, "SaveSyncStats", "No sync statistics to save.")) return;
  bool isNumber = false;
  const u32 format = action != nullptr ? action->data().toUInt(&isNumber) : 0xFFFFFFFFu;
  DRX_ReportFormat row{};
  if (!isNumber || !FindStatsFormat(format, &row)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCln::SaveSyncStats: invalid report format - %" PRIu32, format);
    return;
  }
  std::string path;
  if (!DRX_AskReportPath(this, row, kStatsFilePrefix, &path)) return;
  // The history is this slot's own copy: a disconnect during the chooser does not matter here.
  if (!history.SaveReport(kStatsReportTitle, format, 1, path.c_str())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCln::SaveSyncStats: Cannot save sync statistics - %s", path.c_str());
    KRL_ErrorBox(this, QStringLiteral("Cannot save the sync statistics report file - %1").arg(QString::fromStdString(path)));
    return;
  }
  KRL_MessageBox(this, QStringLiteral("File synchronization statistics saved."));
}

void DRX_CorvantileCln::ViewSyncHistory() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  u32 id = 0;
  std::string name;
  if (!GetCurrentCommand(corvanc_tools::kSelectCommand, &id, &name)) return;
  DRX_SyncCommand command(&local_user_);
  DRX_SyncHistoryCmd history;
  if (!interface_->GetCommand(id, &command)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot get sync command - %s", name.c_str());
    return;
  }
  if (!interface_->GetCommandHistory(id, &history)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot get sync command history for - %s", name.c_str());
    return;
  }
  DRX_ShowCommandHistory(this, &server_config_, &server_user_, &command, &history);
}

void DRX_CorvantileCln::ClearSyncHistory() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  u32 id = 0;
  std::string name;
  if (!GetCurrentCommand(corvanc_tools::kSelectCommand, &id, &name)) return;
  const QMessageBox::StandardButton answer = KRL_GetUiServices()->MessageBox(
      this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
      QStringLiteral("The sync history for the selected command will be lost.\nAre you sure you want to clear the sync "
                     "history?"),
      QMessageBox::Ok | QMessageBox::Cancel, Qt::PlainText);
  if (answer != QMessageBox::Ok || !CheckConnection(1)) return;
  if (!interface_->ClearCommandHistory(id)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot clear command history for - %s", name.c_str());
  }
}

// ---- about, update, space monitors ----

void DRX_CorvantileCln::AboutServer() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  DRX_ClientAboutDlg dialog(this, ":/images/corvan_64px.png", server_product_type_, server_product_name_.c_str(),
                            server_version_.c_str());
  KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_CorvantileCln::CheckServerUpdates() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  // The dialog only informs (its one button closes it): the console goes on whatever the
  // user answers.
  DRX_UpdateDlg dialog(this, &server_config_, &server_user_, GetOptions(), server_host_name_.c_str());
  if (dialog.GetUpdate()) KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_CorvantileCln::ManageSpaceMonitors() {
  DRX_ClientSlotScope scope(this);
  DRX_ClientUpdateLock lock(this);
  if (!CheckConnection(1) || !LoadServerConfig()) return;
  // The dialog works on this interface for its whole run: no reconnect happens while it is open
  // (a connection lost meanwhile is dropped, and the interface kept, until the slot returns).
  DRX_SpaceMonitorsDlg dialog(this, &server_config_, interface_.get());
  // A first fill that fails has been reported; the dialog still opens (empty, without refresh).
  dialog.FillDialog();
  ++retries_held_;
  KRL_GetUiServices()->RunDialog(&dialog);
  --retries_held_;
  // A connection lost meanwhile: the retries start now, and the status bar says so.
  if (!IsConnected()) ShowDisconnectedStatus();
}

// ---- network drives ----

void DRX_CorvantileCln::ConnectNetworkDrive() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  DRX_SyncNetUseDlg dialog(this, &product_config_, &local_user_, GetServerLink());
  dialog.FillDialog();
  KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_CorvantileCln::ManageNetworkShares() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  DRX_NetShareList shares;
  if (!interface_->GetNetShareList(&shares)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCln::ManageNetworkShares: Cannot get network shares");
    return;
  }
  DRX_ConfigObj* handed = nullptr;
  if (!interface_->GetAvailableDiskLetters(&handed) || handed == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCln::ManageNetworkShares: Cannot get available disk letters");
    return;
  }
  // The slot frees the letters after the dialog.
  std::unique_ptr<DRX_ConfigObj> letters(handed);
  // The control function takes the connection from the window's link at each request, so
  // that Connect and Disconnect work on the connection the timer brought back.
  DRX_NetShareControl control{GetServerLink(), nullptr};
  DRX_NetShareListDlg dialog(this, &product_config_, &local_user_, &shares, letters.get(), &CorvantileClnNetShareCtrl,
                             &control);
  control.dialog = &dialog;
  dialog.FillDialog();
  // At OK, with the dialog still open: the edited list goes to the server on the connection
  // as it is then; while that cannot take it the dialog stays open with the user's edits.
  KRL_RunWithAcceptCheck(&dialog, &dialog, [&]() -> int {
    DRX_CorvantileInterface* server = server_link_.GetServer();
    if (server != nullptr && server->SetNetShareList(&shares)) return 1;
    if (server == nullptr || KRL_IsConnectionDown(server)) {
      DRX_ShowSaveUnreachable(&dialog, &server_link_, QStringLiteral("Cannot save the network shares."));
      return 0;
    }
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCln::ManageNetworkShares: cannot update network shares");
    return 1;
  });
}

int CorvantileClnNetShareCtrl(DRX_NetShareInfo* share, u32 code, void* context) {
  const auto* control = static_cast<const DRX_NetShareControl*>(context);
  if (control == nullptr || control->link == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "CorvantileClnNetShareCtrl: server control is not set");
    return 0;
  }
  if (share == nullptr || (code != DRX_NETSHARE_CTRL_CONNECT && code != DRX_NETSHARE_CTRL_DISCONNECT)) {
    DRX_Report()(DRX_LEVEL_ERROR, "CorvantileClnNetShareCtrl: invalid net share control code - %" PRIu32, code);
    return 0;
  }
  // A share without a drive letter of its own is named by its share name.
  const char* letter = share->GetAssignDriveLetter() ? share->GetDriveLetter() : "";
  u32 status = 0, error = 0;
  const bool connect = code == DRX_NETSHARE_CTRL_CONNECT;
  int reached = 0;
  // The connection as it is now: the timer may have connected again while the dialog is open.
  DRX_CorvantileInterface* server = control->link->GetServer();
  if (server == nullptr) {
    // Not sent: the box over the dialog says why.
  } else if (connect) {
    const bool custom = share->GetUseCustomLogin() != 0;
    reached = server->ConnectNetworkDrive(letter, share->GetShareName(), custom ? share->GetUserName() : "",
                                          custom ? share->GetPassword() : "", &status, &error);
  } else {
    reached = server->DisconnectNetworkDrive(*letter != '\0' ? letter : share->GetShareName(), 1, &status, &error);
  }
  if (!reached) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot communicate with the Corvantile server.");
    KRL_TellConnectionDown(control->dialog, control->link, QStringLiteral("Cannot communicate with the Corvantile server."));
    return 0;
  }
  if (status == 1) return 1;
  const std::string reason = DRX_GetErrorText(error);
  if (connect) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot connect network share (%s).", reason.c_str());
  } else {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot disconnect network share (%s).", reason.c_str());
  }
  return 0;
}

// ---- the tray ----

void DRX_CorvantileCln::SetTrayStatus(u32 status, const char* tooltip) {
  tray_status_ = status;
  tray_tooltip_ = tooltip != nullptr ? tooltip : "";
  if (tray_icon_ != nullptr) UpdateTrayIcon();
}

int DRX_CorvantileCln::UpdateTrayIcon() {
  DRX_UpdateTrayIcon(tray_icon_, tray_status_, tray_tooltip_);
  return 1;
}

void DRX_CorvantileCln::changeEvent(QEvent* event) {
  KRL_MainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Kept whatever the option says: a second start restores a minimized window by it too.
  previous_window_state_ = static_cast<QWindowStateChangeEvent*>(event)->oldState().toInt();
  if (minimize_to_tray_ && tray_icon_ == nullptr && (windowState() & Qt::WindowMinimized)) SysTrayHideWindow();
}

int DRX_CorvantileCln::SysTrayHideWindow() {
  if (tray_icon_ != nullptr) return 0;
  DRX_TrayActions actions;
  actions.show = [this] { SysTrayShowWindow(); };
  actions.quit = [this] { Exit(); };
  actions.activated = [this](QSystemTrayIcon::ActivationReason reason) { TrayIconActivated(reason); };
  // Without a system tray the window just stays minimized.
  tray_icon_ = DRX_CreateTrayIcon(this, "Show Corvantile Client", tray_status_, tray_tooltip_, actions);
  if (tray_icon_ == nullptr) return 0;
  QTimer::singleShot(50, this, &QWidget::hide);
  hidden_in_tray_ = 1;
  return 1;
}

void DRX_CorvantileCln::TrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  if (tray_icon_ != nullptr && reason == QSystemTrayIcon::DoubleClick) SysTrayShowWindow();
}

void DRX_CorvantileCln::SysTrayShowWindow() {
  if (tray_icon_ == nullptr) return;
  RestoreWindowState();
  // The icon may be the sender of this call: it goes when the call has returned.
  tray_icon_->hide();
  tray_icon_->deleteLater();
  tray_icon_ = nullptr;
  hidden_in_tray_ = 0;
}

void DRX_CorvantileCln::ShowMainWindow() {
  if (tray_icon_ != nullptr) {
    SysTrayShowWindow();
    return;
  }
  // A window on screen keeps its state; a minimized or hidden one comes back as it was.
  if (isMinimized() || !isVisible()) {
    RestoreWindowState();
  } else {
    raise();
    activateWindow();
    KRL_RaiseModalWindows();  // an open box or dialog stays above the window
  }
}

void DRX_CorvantileCln::RestoreWindowState() {
  if (previous_window_state_ & Qt::WindowMaximized) {
    showMaximized();
  } else {
    showNormal();
  }
  raise();
  activateWindow();
  KRL_RaiseModalWindows();
}
