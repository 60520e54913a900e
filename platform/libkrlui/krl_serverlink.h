// KRL_ServerLink: the server connection a dialog sends its requests on, as its window holds it
// now. A window that brings a lost connection back while the dialog is open hands the dialog
// the new interface at its next request, so the dialog stays open and goes on working; a
// dialog therefore asks the link at each request instead of keeping an interface. Also the
// one rule of "the connection is down" (KRL_IsConnectionDown), which the windows' timers use
// too, and the one text of a connection that cannot take a request now, which every box of
// both programs says. GUI thread only.
#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <string>

#include "libbase/drx_types.h"

class DRX_CorvantileInterface;
class QWidget;

// Where the connection stands for a dialog.
enum class KRL_LinkState {
  kReady,         // connected: GetServer() gives the interface to send on
  kBusy,          // connected, but the window's own request waits on it beside the event loop
  kReconnecting,  // lost; the window is bringing it back
  kDown,          // lost or closed, and nothing brings it back
};

class KRL_ServerLink {
 public:
  KRL_ServerLink() = default;
  KRL_ServerLink(const KRL_ServerLink&) = delete;
  KRL_ServerLink& operator=(const KRL_ServerLink&) = delete;
  virtual ~KRL_ServerLink() = default;

  // A connection found gone counts as lost at once (kReconnecting or kDown), before the
  // window's own refresh has seen it.
  virtual KRL_LinkState GetState() = 0;
  // The logged-in interface to send on now; null unless the state is kReady. What it gives
  // stays valid (closed at worst) until the window's action that opened the dialog ends.
  virtual DRX_CorvantileInterface* GetServer() = 0;
  // "<host>:<port>" of the server, as the texts of a connection that is down name it.
  virtual std::string GetServerName() = 0;
};

// A link to one interface that nothing reconnects (a dialog built on a bare interface): ready
// while its connection is open, down once it closed.
class KRL_FixedServerLink final : public KRL_ServerLink {
 public:
  explicit KRL_FixedServerLink(DRX_CorvantileInterface* server) : server_(server) {}
  KRL_LinkState GetState() override;
  DRX_CorvantileInterface* GetServer() override;
  std::string GetServerName() override;

 private:
  DRX_CorvantileInterface* const server_;  // not owned
};

// What a dialog keeps of its connection: the window's link, or a link of its own to a bare
// interface (a KRL_FixedServerLink), or none (nullptr: a dialog without a server, such as a
// local message log; Get() is null then). It converts from each, so that one constructor of a
// dialog takes them all.
class KRL_DialogLink {
 public:
  KRL_DialogLink(std::nullptr_t) : link_(nullptr) {}     // implicit on purpose
  KRL_DialogLink(KRL_ServerLink* link) : link_(link) {}  // implicit on purpose
  KRL_DialogLink(DRX_CorvantileInterface* server)        // implicit on purpose
      : own_(std::make_unique<KRL_FixedServerLink>(server)), link_(own_.get()) {}
  KRL_DialogLink(KRL_DialogLink&&) = default;
  KRL_DialogLink& operator=(KRL_DialogLink&&) = default;

  KRL_ServerLink* Get() const { return link_; }
  KRL_ServerLink* operator->() const { return link_; }
  // The interface to send on now: the link's (KRL_ServerLink::GetServer), null without one.
  DRX_CorvantileInterface* GetServer() const { return link_ != nullptr ? link_->GetServer() : nullptr; }

 private:
  std::unique_ptr<KRL_FixedServerLink> own_;
  KRL_ServerLink* link_;  // own_'s, or the window's (not owned)
};

// 1 when requests on `server` cannot reach the server now: no interface, its transport closed,
// the peer has closed its end, or the last request's send or wait failed (a reply that did not
// come within the reply time-out included). 0 while the connection stands, also right after
// the server refused a request. A request that failed on such an interface failed because the
// connection is down, not because the server refused it; the windows count such a connection
// as lost and connect again.
int KRL_IsConnectionDown(DRX_CorvantileInterface* server);

// What a box says of a connection that cannot take a request now, naming the server `where`
// ("<host>:<port>"): while the window brings it back "The connection to Corvantile Server @
// <where> was lost and is being restored.\nTry again when it is back."; when nothing brings it
// back "The connection to Corvantile Server @ <where> was lost."; while the window's own
// request waits on it "Corvantile Server @ <where> is answering another request of this
// window.\nTry again in a moment."; empty while it is ready. The one text of both programs.
QString KRL_ConnectionStateText(KRL_LinkState state, const std::string& where);
// The same for a link (null: down, naming no server).
QString KRL_ConnectionStateText(KRL_ServerLink* link);
// The status line of a dialog that follows the server while its connection is down:
// "Connection to Corvantile Server lost - reconnecting ..." or "Connection to Corvantile
// Server lost".
const char* KRL_ConnectionLostStatus(KRL_LinkState state);
// The "Error" box of a request that failed inside a dialog, or that the dialog could not make:
// `what` (the dialog's own text of the failure), then, unless the connection is ready,
// KRL_ConnectionStateText after an empty line. 0.
int KRL_RequestFailedBox(QWidget* parent, KRL_ServerLink* link, const QString& what);
// For a request whose refusal the dialog only reports: when the connection is down, the same
// box as KRL_RequestFailedBox (the user learns why nothing happened); 1 when it was shown.
int KRL_TellConnectionDown(QWidget* parent, KRL_ServerLink* link, const QString& what);
// 1 while the link's connection can take a request (kReady); 0 without a link.
int KRL_IsLinkReady(KRL_ServerLink* link);
// 1 while the link's connection is lost (kReconnecting or kDown).
int KRL_IsLinkDown(KRL_ServerLink* link);
// 1 while the window is bringing the link's lost connection back (kReconnecting): a dialog
// that follows the server stays open for it. With nothing to bring it back (kDown) the dialog
// ends as after any other failure.
int KRL_IsBeingRestored(KRL_ServerLink* link);
