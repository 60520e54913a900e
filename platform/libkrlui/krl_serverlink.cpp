// The links of dialogs to their server, and the texts of a connection that is down.
#include "libkrlui/krl_serverlink.h"

#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_uiservices.h"

int KRL_IsConnectionDown(DRX_CorvantileInterface* server) {
  if (server == nullptr) return 1;
  DRX_NetTransport* transport = server->GetNetTransport();
  return transport == nullptr || !transport->IsConnected() || transport->PeerClosed() ? 1 : 0;
}

KRL_LinkState KRL_FixedServerLink::GetState() {
  return KRL_IsConnectionDown(server_) ? KRL_LinkState::kDown : KRL_LinkState::kReady;
}

DRX_CorvantileInterface* KRL_FixedServerLink::GetServer() {
  return GetState() == KRL_LinkState::kReady ? server_ : nullptr;
}

QString KRL_ConnectionLostText(KRL_LinkState state) {
  if (state == KRL_LinkState::kReconnecting) {
    return QStringLiteral("The connection to Corvantile Server was lost and is being restored.\n"
                          "Try again when it is back.");
  }
  return QStringLiteral("The connection to Corvantile Server was lost.");
}

const char* KRL_ConnectionLostStatus(KRL_LinkState state) {
  return state == KRL_LinkState::kReconnecting ? "Connection to Corvantile Server lost - reconnecting ..."
                                               : "Connection to Corvantile Server lost";
}

namespace {
bool IsLost(KRL_LinkState state) { return state == KRL_LinkState::kReconnecting || state == KRL_LinkState::kDown; }
KRL_LinkState StateOf(KRL_ServerLink* link) { return link != nullptr ? link->GetState() : KRL_LinkState::kDown; }
}  // namespace

int KRL_IsLinkDown(KRL_ServerLink* link) { return IsLost(StateOf(link)) ? 1 : 0; }

int KRL_IsBeingRestored(KRL_ServerLink* link) { return StateOf(link) == KRL_LinkState::kReconnecting ? 1 : 0; }

int KRL_RequestFailedBox(QWidget* parent, KRL_ServerLink* link, const QString& what) {
  const KRL_LinkState state = StateOf(link);
  QString text = what;
  if (IsLost(state)) text += QStringLiteral("\n\n") + KRL_ConnectionLostText(state);
  KRL_ErrorBox(parent, text);
  return 0;
}

int KRL_TellConnectionDown(QWidget* parent, KRL_ServerLink* link, const QString& what) {
  if (!KRL_IsLinkDown(link)) return 0;
  KRL_RequestFailedBox(parent, link, what);
  return 1;
}
