// DRX_CorvansCmdServer: connections to agents; requests refused until dispatched.

#include "corvans/cmdserver.h"

#include "corvans/corvansfact.h"
#include "libbase/drx_netmessage.h"
#include "libkrl/krl_config.h"

// Connections and agents meet only in the factory: connecting creates an agent, each request looks
// it up by the connection's id, and disconnecting deletes it by that id.
DRX_CorvansCmdServer::DRX_CorvansCmdServer(DRX_CorvantileFact* factory, u16 port, u32* error,
                                           const DRX_NetServerSettings& settings)
    : DRX_VirtualCmdServer(KRL_PRODUCT_VERSION, port, error, settings), factory_(factory) {}

// Calls StopAll while this part of the object still exists; after this body, virtual calls no
// longer reach the overrides here.
DRX_CorvansCmdServer::~DRX_CorvansCmdServer() { StopAll(); }

int DRX_CorvansCmdServer::DoCommand(DRX_NetServerAgent* agent, DRX_NetMessage* request, DRX_NetMessage* /*reply*/) {
  DRX_CorvantileAgent* target = factory_->GetAgent(agent->GetId());
  // A connection without an agent fails silently, with no report.
  if (target == nullptr) return 0;
  return target->NotAvailable(request->GetCommandName());
}

int DRX_CorvansCmdServer::ConnectEvent(DRX_NetServerAgent* agent) {
  factory_->CreateAgent(agent);
  return 1;
}

int DRX_CorvansCmdServer::DisconnectEvent(DRX_NetServerAgent* agent) {
  factory_->DeleteAgent(agent->GetId());
  return 1;
}

u32 DRX_CorvansCmdServer::GetServerLoginMode() { return factory_->GetLoginMode(); }
