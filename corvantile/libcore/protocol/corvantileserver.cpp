// The command server's registration of the operations and its access check.
#include "libcore/protocol/corvantileserver.h"

#include <algorithm>

#include "libbase/drx_netfile.h"
#include "libkrl/krl_permissions.h"

DRX_CorvantileServer::DRX_CorvantileServer(DRX_CorvantileVirtualFactory* factory, u16 port, u32* error,
                                           const DRX_NetServerSettings& settings)
    : DRX_NetServer<DRX_CorvantileServer>(this, DRX_CORVANTILE_VERSION, port, error, settings), factory_(factory) {
  // The base constructor has already tried to open the port; without one nothing is registered or
  // started.
  if (!IsValid()) return;
// Expands once per table entry, using the name both as the command's text and to pick the handler.
// All handlers are registered before Start() so that the first request already finds its own.
#define DRX_OP_REGISTER(name, access, ...) RegisterCommand(#name, &DRX_CorvantileServer::Handle<DRX_Op_##name>);
  DRX_CORVANTILE_OPERATIONS(DRX_OP_REGISTER)
#undef DRX_OP_REGISTER
  Start();
}

// Stops the server while this class's overrides and factory_ still exist, since connection threads
// use both.
DRX_CorvantileServer::~DRX_CorvantileServer() { StopAll(); }

// Returns 1 even if no agent could be made; HandleWith then finds none and fails each request.
int DRX_CorvantileServer::ConnectEvent(DRX_NetServerAgent* connection) {
  factory_->CreateAgent(connection);
  return 1;
}

int DRX_CorvantileServer::DisconnectEvent(DRX_NetServerAgent* connection) {
  factory_->DeleteAgent(connection->GetId());
  return 1;
}

bool DRX_CorvantileServer::MayCall(DRX_NetServerAgent* connection, u32 access) {
  if (access == DRX_OP_OPEN) return true;
  if (!connection->IsAuthenticated()) return false;
  const u32 granted = connection->GetPermissions();
  // The own-adds flag is no permission itself: with it set, a user holding only
  // KRL_PERM_ADD_COMMAND passes by the last test below.
  const u32 bit = access & ~DRX_OP_OWN_ADDS;
  return bit == DRX_OP_LOGIN || granted == 0xFFFFFFFFu || (granted & bit) != 0 ||
         ((access & DRX_OP_OWN_ADDS) != 0 && (granted & KRL_PERM_ADD_COMMAND) != 0);
}

DRX_NetRequestGate::Limit DRX_CorvantileServer::RequestLimit(DRX_NetServerAgent* connection, const std::string& name) {
  const DRX_NetRequestGate::Limit most = DRX_VirtualCmdServer::RequestLimit(connection, name);
  if (DRX_NetIsFileMessage(name.c_str())) return most;
  const DRX_OpInfo* op = DRX_FindOperation(name);
  // An unknown name has no access value to test, so it is not callable and gets the smallest body.
  const bool callable = op != nullptr && MayCall(connection, op->access);
  return {op != nullptr ? DRX_OpBodyLimit(*op, callable, most.bytes) : std::min(most.bytes, DRX_NET_SMALLEST_BODY),
          callable};
}

u32 DRX_OpBodyLimit(const DRX_OpInfo& op, bool callable, u32 most) {
  u32 limit = most;
  // Tested first, so a refused caller can't send a large body even to an operation that takes
  // records. Open operations stay at the text limit because they need no login.
  if (!callable || op.input == DRX_OpInput::kNumbers) {
    limit = DRX_NET_SMALLEST_BODY;
  } else if (op.input == DRX_OpInput::kTexts || op.access == DRX_OP_OPEN) {
    limit = DRX_NET_TEXT_BODY;
  }
  return std::min(limit, most);
}

// Exact match; the result points into the table and must not be freed.
const DRX_OpInfo* DRX_FindOperation(const std::string& name) {
  for (const DRX_OpInfo& op : DRX_OPERATIONS) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

int DRX_CorvantileServer::CheckAccess(DRX_NetServerAgent* connection, u32 access) {
  // Uses the same test as RequestLimit, so body limits and access agree.
  if (MayCall(connection, access)) return 1;
  if (!connection->IsAuthenticated()) {
    // A connection reports its first refusal only: a flood cannot push earlier messages out
    // of the server's log.
    if (connection->TakeRefusalReport()) DRX_Report()(5, "Corvantile Server authentication failed.");
    return 0;
  }
  // The reason goes to the client with every refusal, to the log with the first only.
  connection->SetRefusalReason(KRL_PermissionDeniedText(access & ~DRX_OP_OWN_ADDS, connection->GetUserName()));
  if (connection->TakeRefusalReport()) DRX_Report()(5, "%s", connection->GetRefusalReason().c_str());
  return 0;
}
