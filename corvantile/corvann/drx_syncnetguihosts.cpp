// The server view and the server actions.
#include "corvann/drx_syncnetgui.h"

#include <QContextMenuEvent>
#include <QTreeWidgetItem>

#include "corvann/drx_syncnetviews.h"
#include "corvann/hosts/drx_syncnethost.h"

int DRX_SyncNetGui::CreateServerView() { return 1; }
int DRX_SyncNetGui::RebuildServerView() { return 1; }
int DRX_SyncNetGui::UpdateServerView() { return 1; }
int DRX_SyncNetGui::UpdateHostItem(QTreeWidgetItem*, DRX_SyncNetHost*, int) { return 1; }
int DRX_SyncNetGui::GetSelectedHost(int, int, DRX_SyncNetHost**) { return 0; }
int DRX_SyncNetGui::SelectHost(u32) { return 1; }
int DRX_SyncNetGui::ShowServerMenu(QContextMenuEvent*) { return 1; }

void DRX_SyncNetGui::HostClicked(QTreeWidgetItem*, int) {}
void DRX_SyncNetGui::ConnectToServer() {}
void DRX_SyncNetGui::SetConnectInfo() {}
void DRX_SyncNetGui::AboutServer() {}
void DRX_SyncNetGui::ShowServerDebugLog() {}
void DRX_SyncNetGui::ShowServerOptions() {}
void DRX_SyncNetGui::ServerConnectNetworkDrive() {}
void DRX_SyncNetGui::ImportCommand() {}
void DRX_SyncNetGui::ManageConfigurations() {}
void DRX_SyncNetGui::ConfigureSyncCluster() {}
void DRX_SyncNetGui::SyncConfiguration() {}
void DRX_SyncNetGui::MoveServerUp() {}
void DRX_SyncNetGui::MoveServerDown() {}
void DRX_SyncNetGui::DeleteServer() {}
