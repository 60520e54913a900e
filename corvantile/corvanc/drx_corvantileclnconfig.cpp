#include "corvanc/drx_corvantilecln.h"

#include "libcore/protocol/corvantileinterface.h"

int DRX_CorvantileCln::LoadServerConfig() { return 0; }
int DRX_CorvantileCln::CopyGuiOptions(KRL_ConfigUser*, KRL_ConfigUser*) { return 1; }
int DRX_CorvantileCln::SaveGuiLayout() { return 1; }
int DRX_CorvantileCln::ApplyGuiOptions() { return 1; }
void DRX_CorvantileCln::BackupConfiguration() {}
void DRX_CorvantileCln::RestoreConfiguration() {}
void DRX_CorvantileCln::ManageConfigurations() {}
void DRX_CorvantileCln::SyncProductConfiguration() {}
void DRX_CorvantileCln::ConfigureSyncCluster() {}
