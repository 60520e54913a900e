// The console's tools and its tray. The tools (sync log, statistics, history, space monitors,
// network drives, about, update check) come with the side bar's views. The tray icon stands
// in for the minimized window when "Minimize To System Tray" is on and the desktop has a
// tray; the tray status and tooltip are kept whether or not the icon exists.
#include "corvanc/drx_corvantilecln.h"

#include <QEvent>
#include <QTimer>

#include "libclient/drx_clienttray.h"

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
}
