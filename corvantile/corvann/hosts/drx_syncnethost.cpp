#include "corvann/hosts/drx_syncnethost.h"

#include "libcore/protocol/corvantileinterface.h"

DRX_SyncNetHost::DRX_SyncNetHost() = default;
DRX_SyncNetHost::~DRX_SyncNetHost() { Disconnect(1); }
int DRX_SyncNetHost::Connect() { return 0; }
DRX_CorvantileInterface* DRX_SyncNetHost::GetActionInterface() { return interface_.get(); }
int DRX_SyncNetHost::UpdateStatus() { return 0; }
int DRX_SyncNetHost::Disconnect(int countChange) {
  interface_.reset();
  command_status_.reset();
  status_.store(DRX_NETHOST_DISCONNECTED);
  if (countChange != 0) change_count_.fetch_add(1);
  return 1;
}
int DRX_SyncNetHost::IsServerRunning(const char*, u16, u32, u32*) { return 0; }
int DRX_SyncNetHost::GetCommandName(u32, std::string*) const { return 0; }
int DRX_SyncNetHost::Serialize(DRX_ConfigObj*) const { return 0; }
int DRX_SyncNetHost::Deserialize(DRX_ConfigObj*) { return 0; }
int DRX_SyncNetHost::SetHostName(const char* name) {
  host_name_ = name != nullptr ? name : "";
  return 1;
}
int DRX_SyncNetHost::SetUserName(const char* name) {
  user_name_ = name != nullptr ? name : "";
  return 1;
}
int DRX_SyncNetHost::SetPassword(const char* password) {
  password_ = password != nullptr ? password : "";
  return 1;
}
