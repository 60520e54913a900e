#include "corvanc/drx_corvantilecln.h"

#include <QEvent>

// The tools of the console (sync log, statistics, history, space monitors, network drives,
// about, update check) come with the side bar's views.
void DRX_CorvantileCln::ViewSyncHistory() {}
void DRX_CorvantileCln::ClearSyncHistory() {}
void DRX_CorvantileCln::ViewSyncLog() {}
void DRX_CorvantileCln::ViewSyncStats() {}
void DRX_CorvantileCln::SaveSyncStats(QAction*) {}
void DRX_CorvantileCln::ConnectNetworkDrive() {}
void DRX_CorvantileCln::ManageNetworkShares() {}
void DRX_CorvantileCln::AboutServer() {}
void DRX_CorvantileCln::CheckServerUpdates() {}
void DRX_CorvantileCln::ManageSpaceMonitors() {}

void DRX_CorvantileCln::TrayIconActivated(QSystemTrayIcon::ActivationReason) {}
void DRX_CorvantileCln::SysTrayShowWindow() {}
void DRX_CorvantileCln::ShowMainWindow() {}
void DRX_CorvantileCln::SetTrayStatus(u32 status, const char* tooltip) {
  tray_status_ = status;
  tray_tooltip_ = tooltip != nullptr ? tooltip : "";
}
void DRX_CorvantileCln::changeEvent(QEvent* event) { KRL_MainWindow::changeEvent(event); }
