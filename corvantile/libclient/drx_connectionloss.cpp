// A connection that is down, told apart from a server's refusal.
#include "libclient/drx_connectionloss.h"

#include "libcore/protocol/corvantileinterface.h"

int DRX_IsConnectionDown(DRX_CorvantileInterface* client) {
  if (client == nullptr) return 1;
  DRX_NetTransport* transport = client->GetNetTransport();
  if (!transport->IsConnected() || transport->PeerClosed()) return 1;
  return client->GetLastFailure() == DRX_CallFailure::kTransport ? 1 : 0;
}
