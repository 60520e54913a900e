// Start-up, shut-down, the window's widgets, timer, tray, keys, options, backup and restore.
#include "corvann/drx_syncnetgui.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimerEvent>

#include "corvann/drx_syncnetmain.h"
#include "corvann/drx_syncnetviews.h"
#include "libclient/drx_singleinstance.h"

DRX_SyncNetGuiConfigs::DRX_SyncNetGuiConfigs() : user_(&product_config_, &options_) {}

DRX_SyncNetGui::DRX_SyncNetGui(u32 pollReplyTimeoutMs, u32 busyWaitMs)
    : DRX_SyncNetGui(std::make_unique<DRX_SyncNetGuiConfigs>(), pollReplyTimeoutMs, busyWaitMs) {}

DRX_SyncNetGui::DRX_SyncNetGui(std::unique_ptr<DRX_SyncNetGuiConfigs> configs, u32 pollReplyTimeoutMs, u32 busyWaitMs)
    : KRL_MainWindow(&configs->user_, nullptr, &configs->options_),
      configs_(std::move(configs)),
      manager_(&configs_->product_config_, &configs_->user_, &configs_->options_, pollReplyTimeoutMs, busyWaitMs) {}

DRX_SyncNetGui::~DRX_SyncNetGui() { manager_.StopProcess(); }

int DRX_SyncNetGui::Run(QApplication*, int, char**) { return 0; }
int DRX_SyncNetGui::ParseCommandLine(int, char**) { return 1; }
int DRX_SyncNetGui::Init() { return 0; }
int DRX_SyncNetGui::IsAlreadyRunning() { return 0; }
int DRX_SyncNetGui::InitGui(QApplication*) { return 0; }
int DRX_SyncNetGui::CreateLayout() { return 1; }
int DRX_SyncNetGui::CreateMenus() { return 1; }
int DRX_SyncNetGui::CreateToolBar() { return 1; }
int DRX_SyncNetGui::CreateStatusBar() { return 1; }
int DRX_SyncNetGui::SetGuiLayout(u32 layoutId) {
  layout_id_ = layoutId;
  return 1;
}
int DRX_SyncNetGui::SetToolBarIcons(u32) { return 1; }
int DRX_SyncNetGui::SaveWindowState() { return 1; }
int DRX_SyncNetGui::ApplyUserOptions() { return 1; }
int DRX_SyncNetGui::RefreshViews() { return 0; }
int DRX_SyncNetGui::UpdateStatusBar() { return 1; }
int DRX_SyncNetGui::UpdateTrayStatus() { return 1; }
int DRX_SyncNetGui::ShowMainWindow() { return 1; }
int DRX_SyncNetGui::SetTrayStatus(u32 state, const char* text) {
  tray_status_ = state;
  tray_text_ = text != nullptr ? text : "";
  return 1;
}
int DRX_SyncNetGui::UpdateTrayIcon() { return 1; }
int DRX_SyncNetGui::SysTrayHideWindow() { return 0; }
int DRX_SyncNetGui::ProcessKey(QKeyEvent*) { return 0; }
void DRX_SyncNetGui::Tick() {}
QLabel* DRX_SyncNetGui::GetStatusLabel(int index) const {
  return index >= 0 && index < 7 ? status_labels_[index] : nullptr;
}

void DRX_SyncNetGui::TrayIconActivated(QSystemTrayIcon::ActivationReason) {}
void DRX_SyncNetGui::SysTrayShowWindow() {}
void DRX_SyncNetGui::Exit() { close(); }
void DRX_SyncNetGui::SwitchLayout() {}
void DRX_SyncNetGui::AdvancedOptions() {}
void DRX_SyncNetGui::BackupConfiguration() {}
void DRX_SyncNetGui::RestoreConfiguration() {}

void DRX_SyncNetGui::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_id_) {
    KRL_MainWindow::timerEvent(event);
    return;
  }
  Tick();
}
void DRX_SyncNetGui::keyPressEvent(QKeyEvent* event) { ProcessKey(event); }
void DRX_SyncNetGui::changeEvent(QEvent* event) { KRL_MainWindow::changeEvent(event); }

int DRX_SyncNetMain(int, char**) { return 1; }
