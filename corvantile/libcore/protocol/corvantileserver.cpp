// The command server's registration of the operations and its access check.
#include "libcore/protocol/corvantileserver.h"

#include "libkrl/krl_permissions.h"

DRX_CorvantileServer::DRX_CorvantileServer(DRX_CorvantileVirtualFactory* factory, u16 port, u32* error,
                                           const DRX_NetServerSettings& settings)
    : DRX_NetServer<DRX_CorvantileServer>(this, DRX_CORVANTILE_VERSION, port, error, settings), factory_(factory) {
  if (!IsValid()) return;
#define DRX_OP_REGISTER(name, access, ...) RegisterCommand(#name, &DRX_CorvantileServer::Handle<DRX_Op_##name>);
  DRX_CORVANTILE_OPERATIONS(DRX_OP_REGISTER)
#undef DRX_OP_REGISTER
  Start();
}

DRX_CorvantileServer::~DRX_CorvantileServer() { StopAll(); }

int DRX_CorvantileServer::ConnectEvent(DRX_NetServerAgent* connection) {
  factory_->CreateAgent(connection);
  return 1;
}

int DRX_CorvantileServer::DisconnectEvent(DRX_NetServerAgent* connection) {
  factory_->DeleteAgent(connection->GetId());
  return 1;
}

int DRX_CorvantileServer::CheckAccess(DRX_NetServerAgent* connection, u32 access) {
  if (access == DRX_OP_OPEN) return 1;
  if (!connection->IsAuthenticated()) {
    // A connection reports its first refusal only: a flood cannot push earlier messages out
    // of the server's log.
    if (connection->TakeRefusalReport()) DRX_Report()(5, "Corvantile Server authentication failed.");
    return 0;
  }
  const u32 granted = connection->GetPermissions();
  if (access == DRX_OP_LOGIN || granted == 0xFFFFFFFFu || (granted & access) != 0) return 1;
  // The reason goes to the client with every refusal, to the log with the first only.
  connection->SetRefusalReason(KRL_PermissionDeniedText(access, connection->GetUserName()));
  if (connection->TakeRefusalReport()) DRX_Report()(5, "%s", connection->GetRefusalReason().c_str());
  return 0;
}
