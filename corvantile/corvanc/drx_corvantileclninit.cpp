#include "corvanc/drx_corvantilecln.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimerEvent>

#include "libcore/protocol/corvantileinterface.h"

DRX_CorvantileClnConfigs::DRX_CorvantileClnConfigs() : local_user_(&product_config_, &options_) {}

DRX_CorvantileCln::DRX_CorvantileCln() : DRX_CorvantileCln(std::make_unique<DRX_CorvantileClnConfigs>()) {}

DRX_CorvantileCln::DRX_CorvantileCln(std::unique_ptr<DRX_CorvantileClnConfigs> configs)
    : KRL_MainWindow(&configs->local_user_, nullptr, &configs->options_),
      configs_(std::move(configs)),
      server_config_(112),
      server_user_(&server_config_, GetOptions()) {}

DRX_CorvantileCln::~DRX_CorvantileCln() = default;

int DRX_CorvantileCln::Run(QApplication*, int, char**) { return 0; }
int DRX_CorvantileCln::ParseCommandLine(int, char**) { return 1; }
int DRX_CorvantileCln::Init() { return 0; }
int DRX_CorvantileCln::CheckSingleInstance() { return 0; }
int DRX_CorvantileCln::InitGui(QApplication*) { return 0; }
int DRX_CorvantileCln::CreateGui() { return 1; }
int DRX_CorvantileCln::CreateMenus() { return 1; }
int DRX_CorvantileCln::CreateToolBar() { return 1; }
int DRX_CorvantileCln::CreateStatusBar() { return 1; }
int DRX_CorvantileCln::SetLayout(u32) { return 1; }
int DRX_CorvantileCln::UpdateToolBarIcons(u32) { return 1; }
int DRX_CorvantileCln::HandleShortcutKey(QKeyEvent*) { return 0; }
int DRX_CorvantileCln::AddReportAction(QMenu*, const char*, const char*, u32) { return 1; }
int DRX_CorvantileCln::UpdateStatus() { return 0; }
void DRX_CorvantileCln::Tick() {}
void DRX_CorvantileCln::timerEvent(QTimerEvent*) {}
void DRX_CorvantileCln::keyPressEvent(QKeyEvent*) {}
void DRX_CorvantileCln::ClearServerDebugLog() {}
void DRX_CorvantileCln::Exit() { close(); }
void DRX_CorvantileCln::SwitchLayout() {}
