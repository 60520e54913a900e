// The side bar as an empty pane: its views (server status, command, system, space and disk) come
// with the console's tools; until then it keeps its interface and changes nothing.
#include "corvanc/drx_sidebar.h"

DRX_SideBar::DRX_SideBar(QWidget* parent, DRX_CorvantileCln* window) : QWidget(parent), window_(window) {}

int DRX_SideBar::LoadConfig() { return 1; }
int DRX_SideBar::SaveConfig() { return 1; }
int DRX_SideBar::UpdateStatus(DRX_ConfigObj*, DRX_ConfigObj*) { return 1; }
int DRX_SideBar::UpdateCommand(DRX_SyncCommand*) { return 1; }
int DRX_SideBar::ClearViews() { return 1; }
