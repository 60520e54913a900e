// The links of dialogs to their server, and the texts of a connection that is down.
#include "libkrlui/krl_serverlink.h"

#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_uiservices.h"

// Decides whether a connection can take a request and turns the answer into the states, texts and
// boxes that dialogs show. The test here looks at the transport first and at the last call's
// failure second; KRL_FixedServerLink maps its result to ready or down, so a fixed link never
// reports busy or reconnecting. The functions on a link treat a null one as down and ask it for
// its state anew at each call, so two calls in a row may differ.
int KRL_IsConnectionDown(DRX_CorvantileInterface* server) {
  if (server == nullptr) return 1;
  DRX_NetTransport* transport = server->GetNetTransport();
  if (transport == nullptr || !transport->IsConnected() || transport->PeerClosed()) return 1;
  // A reply that did not come in time leaves the transport open: the stream is still whole
  // (a late reply is dropped), but the server did not answer.
  return server->GetLastFailure() == DRX_CallFailure::kTransport ? 1 : 0;
}

KRL_LinkState KRL_FixedServerLink::GetState() {
  return KRL_IsConnectionDown(server_) ? KRL_LinkState::kDown : KRL_LinkState::kReady;
}

DRX_CorvantileInterface* KRL_FixedServerLink::GetServer() {
  // A null server_ already counts as down in GetState(), so the ready branch never hands out null.
  return GetState() == KRL_LinkState::kReady ? server_ : nullptr;
}

std::string KRL_FixedServerLink::GetServerName() { return server_ != nullptr ? server_->GetFullName() : ""; }

QString KRL_ConnectionStateText(KRL_LinkState state, const std::string& where) {
  const QString server = QStringLiteral("Corvantile Server @ ") + QString::fromUtf8(where.c_str());
  switch (state) {
    case KRL_LinkState::kReady: return QString();
    case KRL_LinkState::kBusy:
      return server + QStringLiteral(" is answering another request of this window.\nTry again in a moment.");
    case KRL_LinkState::kReconnecting:
      return QStringLiteral("The connection to ") + server +
             QStringLiteral(" was lost and is being restored.\nTry again when it is back.");
    // Leaves the switch for the return below, which also gives a value outside the enumeration a
    // text.
    case KRL_LinkState::kDown: break;
  }
  return QStringLiteral("The connection to ") + server + QStringLiteral(" was lost.");
}

QString KRL_ConnectionStateText(KRL_ServerLink* link) {
  if (link == nullptr) return KRL_ConnectionStateText(KRL_LinkState::kDown, "");
  return KRL_ConnectionStateText(link->GetState(), link->GetServerName());
}

const char* KRL_ConnectionLostStatus(KRL_LinkState state) {
  return state == KRL_LinkState::kReconnecting ? "Connection to Corvantile Server lost - reconnecting ..."
                                               : "Connection to Corvantile Server lost";
}

namespace {
// kBusy is not lost: while the window's own request is waiting, KRL_IsLinkReady() and
// KRL_IsLinkDown() both return 0.
bool IsLost(KRL_LinkState state) { return state == KRL_LinkState::kReconnecting || state == KRL_LinkState::kDown; }
KRL_LinkState StateOf(KRL_ServerLink* link) { return link != nullptr ? link->GetState() : KRL_LinkState::kDown; }
}  // namespace

int KRL_IsLinkReady(KRL_ServerLink* link) { return StateOf(link) == KRL_LinkState::kReady ? 1 : 0; }

int KRL_IsLinkDown(KRL_ServerLink* link) { return IsLost(StateOf(link)) ? 1 : 0; }

int KRL_IsBeingRestored(KRL_ServerLink* link) { return StateOf(link) == KRL_LinkState::kReconnecting ? 1 : 0; }

int KRL_RequestFailedBox(QWidget* parent, KRL_ServerLink* link, const QString& what) {
  QString text = what;
  // The state is read now, after the failure. With the connection ready the text is empty and the
  // box shows `what` alone.
  const QString why = KRL_ConnectionStateText(link);
  if (!why.isEmpty()) text += QStringLiteral("\n\n") + why;
  KRL_ErrorBox(parent, text);
  return 0;
}

int KRL_TellConnectionDown(QWidget* parent, KRL_ServerLink* link, const QString& what) {
  // Busy counts as not down, so this shows nothing then and returns 0. The box reads the state a
  // second time for its own text.
  if (!KRL_IsLinkDown(link)) return 0;
  KRL_RequestFailedBox(parent, link, what);
  return 1;
}
