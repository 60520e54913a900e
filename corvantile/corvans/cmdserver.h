// DRX_CorvansCmdServer: the command server on the control port as this build runs it. It
// accepts connections, has the factory make and delete their agents and tells clients the
// login mode; requests are answered "ERR" (reported) until the protocol's dispatcher serves
// them.
#pragma once

#include "libbase/drx_netserver.h"

class DRX_CorvantileFact;

class DRX_CorvansCmdServer : public DRX_VirtualCmdServer {
 public:
  // Invalid (the cause in *error) when the port cannot be served. The factory is not owned.
  DRX_CorvansCmdServer(DRX_CorvantileFact* factory, u16 port, u32* error, const DRX_NetServerSettings& settings);
  ~DRX_CorvansCmdServer() override;

  int DoCommand(DRX_NetServerAgent* agent, DRX_NetMessage* request, DRX_NetMessage* reply) override;
  int ConnectEvent(DRX_NetServerAgent* agent) override;
  int DisconnectEvent(DRX_NetServerAgent* agent) override;
  u32 GetServerLoginMode() override;

 private:
  DRX_CorvantileFact* const factory_;
};
