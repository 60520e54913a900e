#include "corvanc/drx_corvantilecln.h"

#include "libbase/drx_report.h"
#include "libcore/protocol/corvantileinterface.h"

int DRX_CorvantileCln::LoadServerConfig() {
  if (interface_ == nullptr) return 0;
  if (!interface_->GetProductConfig(&server_config_)) {
    DRX_Report()(5, "DRX_CorvantileCln::LoadServerConfig: Cannot load server product configuration");
    return 0;
  }
  // The copy holds the secrets the server sends now: one it leaves blank (this login may not
  // read it) must not keep what the copy held from before, or its built-in default.
  server_user_.ClearSecretOptions();
  if (!interface_->GetUserConfig(&server_config_, &server_user_)) {
    DRX_Report()(5, "DRX_CorvantileCln::LoadServerConfig: Cannot load server user configuration");
    return 0;
  }
  return 1;
}
int DRX_CorvantileCln::SaveGuiLayout() { return 1; }
int DRX_CorvantileCln::ApplyGuiOptions() { return 1; }
void DRX_CorvantileCln::BackupConfiguration() {}
void DRX_CorvantileCln::RestoreConfiguration() {}
void DRX_CorvantileCln::ManageConfigurations() {}
void DRX_CorvantileCln::SyncProductConfiguration() {}
void DRX_CorvantileCln::ConfigureSyncCluster() {}
