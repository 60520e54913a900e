#include "corvanc/drx_sidebar.h"

DRX_SideBar::DRX_SideBar(QWidget* parent, DRX_CorvantileCln* window) : QWidget(parent), window_(window) {}

int DRX_SideBar::LoadConfig() { return 1; }
int DRX_SideBar::SaveConfig() { return 1; }
int DRX_SideBar::UpdateStatus(DRX_ConfigObj*, DRX_ConfigObj*) { return 1; }
int DRX_SideBar::UpdateCommand(DRX_SyncCommand*) { return 1; }
int DRX_SideBar::ClearViews() { return 1; }
