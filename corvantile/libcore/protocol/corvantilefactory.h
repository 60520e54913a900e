// DRX_CorvantileVirtualFactory: how the command server reaches the server program. It makes
// one agent (the server's implementation of the command interface) per connection, finds it
// by the connection's id, deletes it when the connection ends, and names the login mode
// that connecting clients are told. Called from every connection's thread.
#pragma once

#include "libbase/drx_netserver.h"
#include "libcore/protocol/corvantilevirtual.h"

class DRX_CorvantileVirtualFactory : public DRX_Object {
 public:
  // Makes the agent of a new connection and files it under the connection's id; null when
  // it could not be made.
  virtual DRX_CorvantileVirtual* CreateAgent(DRX_NetServerAgent* connection) = 0;
  // The agent filed under the id, or null.
  virtual DRX_CorvantileVirtual* GetAgent(u32 agentId) = 0;
  // Deletes the agent filed under the id; 0 when there is none.
  virtual int DeleteAgent(u32 agentId) = 0;
  // 0 the client checked an OS account, 1 a password checked by the server, 2 a signature.
  virtual u32 GetLoginMode() = 0;
};
