#include "corvann/hosts/drx_syncnetconfig.h"

#include "corvann/hosts/drx_syncnethost.h"
#include "libbase/drx_configobj.h"

DRX_SyncNetConfig::DRX_SyncNetConfig() = default;
DRX_SyncNetConfig::~DRX_SyncNetConfig() { Clear(); }
int DRX_SyncNetConfig::AddHost(const char*, u16, const char*, const char*) { return 0; }
int DRX_SyncNetConfig::DeleteHost(u32) { return 0; }
int DRX_SyncNetConfig::Clear() {
  while (auto* item = hosts_.GetHead()) {
    delete item->GetData();
    hosts_.DeleteListItem(item);
  }
  return 1;
}
int DRX_SyncNetConfig::GetHost(u32, DRX_SyncNetHost**) const { return 0; }
int DRX_SyncNetConfig::GetHost(const char*, DRX_SyncNetHost**) const { return 0; }
int DRX_SyncNetConfig::MoveHostUp(u32) { return 0; }
int DRX_SyncNetConfig::MoveHostDown(u32) { return 0; }
int DRX_SyncNetConfig::Serialize(DRX_ConfigObj*) const { return 0; }
int DRX_SyncNetConfig::Deserialize(DRX_ConfigObj*) { return 0; }
int DRX_SyncNetConfig::SerializeHostList(DRX_ConfigObj*) const { return 0; }
int DRX_SyncNetConfig::DeserializeHostList(DRX_ConfigObj*) { return 0; }
