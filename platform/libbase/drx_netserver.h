// The command server base: listens on the control port (IPv6 and IPv4), serves each
// connection on its own thread through a DRX_NetServerAgent, and hands every request to
// the derived server's DoCommand. What the requests mean is the derived server's.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_burstreport.h"
#include "libbase/drx_netfile.h"
#include "libbase/drx_netrequestmemory.h"
#include "libbase/drx_nettransport.h"
#include "libbase/drx_object.h"

struct DRX_NetServerSettings {
  // Where the server's certificate and key are kept (made at the first start).
  std::string certDir;
  // Connections served at once; one more is closed as soon as it is accepted (when none of
  // them is still waiting to log in: then such a connection makes room, see below).
  u32 maxConnections = 64;
  // A peer that has not finished TLS and the opening exchange by then is dropped.
  u32 handshakeTimeout = 10000;
  // The largest frame body of a logged-in connection, and of one that has not logged in.
  u32 maxBodySize = DRX_NET_DEFAULT_MAX_BODY;
  u32 preLoginMaxBody = DRX_NET_PRELOGIN_MAX_BODY;
  // A connection that has not logged in this long (ms) after its accept is closed; 0: never.
  // A connection that stops being logged in (logged out, or a later login refused) is again
  // one that has not logged in: its deadline counts from then, and it counts in the limits
  // below as a newly accepted one does.
  u32 loginDeadline = 30000;
  // A frame must arrive whole within this (ms) of its first byte; 0: no limit.
  u32 frameDeadline = 60000;
  // Connections that have not logged in yet, per group (DRX_PeerGroup: an IPv4 address, an
  // IPv6 /64, a local user) and in all. One more of a group at its limit closes one of that
  // group's waiting connections, chosen at random; one more while all of them are taken (or
  // maxConnections is reached) closes, at random, one of the group that holds the most.
  u32 preLoginPerGroup = 16;
  u32 preLoginPool = 64;
  // Logged-in connections per account and per group (DRX_NetServerAgent::AdmitLogin), and
  // the reserve: while this many or fewer of maxConnections are left, only a login that may
  // use the reserve (an administrator) is admitted.
  u32 loginsPerAccount = 32;
  u32 loginsPerGroup = 64;
  u32 loginReserve = 8;
  // TCP keepalive of every connection (finds dead peers; an idle peer is never dropped):
  // seconds of silence before the first probe, seconds between probes, probes.
  u32 keepAliveIdle = 60;
  u32 keepAliveInterval = 10;
  u32 keepAliveCount = 6;
  // How long sending one reply may take.
  u32 sendTimeout = DRX_NET_DEFAULT_SEND_TIMEOUT;
  // Closed, refused and evicted connections are reported in counts (DRX_BurstReport): a burst
  // once, this long (ms) after it began, then at most once per interval. So are the
  // connections closed before their login for what they sent (a frame over a limit, a
  // malformed one, a record that costs more than its decoding may take, a frame that does not
  // arrive whole in time), in a count per peer group.
  u32 reportBurst = 2000;
  u32 reportInterval = 60000;
  // What the requests in flight may hold together (DRX_NetRequestMemory: each its body and
  // its decoded record): the requests of every account at most requestMemory, one account
  // at most half of it; administrators' requests a reserve above it, adminRequestMemory
  // (0: room for one request of maxBodySize and its decoding). A request that would pass its
  // bound waits for room; one that could never have it is answered as refused. A request
  // before login takes none of it: preLoginPool connections of one request of at most
  // preLoginMaxBody each bound those, so a login never waits for room.
  u64 requestMemory = 1024ull * 1024 * 1024;
  u64 adminRequestMemory = 0;
  // The directories whose files clients may download and upload (the state and the
  // saved-configuration directories); none: every transfer is refused.
  std::vector<std::string> transferRoots;
  // Sees every upload before it takes its name (drx_netfile.h); unset: uploads are taken as
  // they come. Called on the connection's thread.
  DRX_NetUploadCheck uploadCheck;
};

// One connected client, served on its own thread.
class DRX_NetServerAgent : public DRX_Object {
 public:
  // Ids are unique among live connections and never 0 or 0xFFFFFFFF (the server program
  // keeps those for itself).
  int SetId(u32 id) {
    id_ = id;
    return 1;
  }
  u32 GetId() const { return id_; }
  void SetAuthenticated(int authenticated) { authenticated_ = authenticated; }
  int IsAuthenticated() const { return authenticated_; }
  // The permission bits the login granted (0xFFFFFFFF: all).
  void SetPermissions(u32 permissions) { permissions_ = permissions; }
  u32 GetPermissions() const { return permissions_; }
  // The user name of the login (empty until a login succeeds); what refusals name.
  void SetUserName(std::string name) { user_name_ = std::move(name); }
  const std::string& GetUserName() const { return user_name_; }
  DRX_NetTransport* GetTransport() { return &transport_; }
  // "address:port" of the client.
  const char* GetPeerAddress() const { return transport_.GetHostName(); }

  // Who owns the peer's socket on this machine, taken from the kernel when the connection
  // was accepted, before any byte of it was read (DRX_GetTcpPeerUid); it never changes.
  // 0 when the peer is elsewhere or its socket was no longer established then.
  int HasLocalIdentity() const { return has_identity_; }
  u32 GetLocalUid() const { return local_uid_; }
  // The peer's group (DRX_PeerGroup): what limits and login pacing count by.
  const std::string& GetPeerGroup() const { return group_; }
  // Set by the server before the connection's thread starts.
  void SetPeer(int hasIdentity, u32 uid, const std::string& group) {
    has_identity_ = hasIdentity;
    local_uid_ = uid;
    group_ = group;
  }
  void SetStopSignal(const DRX_NetStopSignal* stop) { stop_ = stop; }
  // The server is ending this connection (it was evicted, missed its login deadline, or the
  // server stops) or the peer has closed its end: a long wait on its behalf should give up.
  // The connection's own thread only.
  bool IsClosing() const { return (stop_ != nullptr && stop_->IsSet()) || transport_.PeerClosed(); }

  // Refused requests are reported once per connection: 1 the first time (the caller reports
  // at level 5), 0 afterwards (the caller stays silent), so a flood of refused requests
  // cannot push earlier messages out of a server's log.
  int TakeRefusalReport() {
    const int first = refusal_reported_ ? 0 : 1;
    refusal_reported_ = 1;
    return first;
  }
  // Why the current request is refused, for the client: the server adds it to the request's
  // reply "ERR" as the text field "Reason" (every refused request, also those the server's
  // log no longer reports). Cleared before each request.
  void SetRefusalReason(std::string reason) { refusal_reason_ = std::move(reason); }
  const std::string& GetRefusalReason() const { return refusal_reason_; }

  // What the server's caps on logged-in connections say of a login that has been accepted:
  // 1 when the connection may be logged in as `account` (the key the caps count by), and it
  // then counts as that account's; 0 with *refusal, the text for the client, when the
  // account's or the group's logged-in connections are at their cap, or when only the
  // reserve is left and the login may not use it (`reserved` 0). A refused login closes
  // its connection once the reply is sent. Without a server (an agent of its own) every
  // login is admitted. The connection's own thread only.
  int AdmitLogin(const std::string& account, bool reserved, std::string* refusal) {
    return admit_ ? admit_(account, reserved, refusal) : 1;
  }
  // The connection ends after the reply to the current request.
  void CloseAfterReply() { close_after_reply_ = 1; }
  int ClosesAfterReply() const { return close_after_reply_; }
  // Set by the server before the connection's thread starts.
  using Admission = std::function<int(const std::string& account, bool reserved, std::string* refusal)>;
  void SetAdmission(Admission admit) { admit_ = std::move(admit); }

 private:
  u32 id_ = 0;              // used by the connection's own thread only
  int authenticated_ = 0;   // used by the connection's own thread only
  u32 permissions_ = 0;     // used by the connection's own thread only
  int refusal_reported_ = 0;  // used by the connection's own thread only
  std::string user_name_;       // used by the connection's own thread only
  std::string refusal_reason_;  // used by the connection's own thread only
  int close_after_reply_ = 0;  // used by the connection's own thread only
  Admission admit_;            // set before the connection's thread starts, read-only afterwards
  int has_identity_ = 0;    // set before the connection's thread starts, read-only afterwards
  u32 local_uid_ = 0;       // the same
  std::string group_;       // the same
  const DRX_NetStopSignal* stop_ = nullptr;  // the same; the signal outlives the agent
  DRX_NetTransport transport_;
};

class DRX_VirtualCmdServer : public DRX_Object {
 public:
  // Makes or loads the certificate and opens the listening port (0: any; GetPort() tells
  // which). Invalid, with the cause in *error, when either fails. Nothing is accepted
  // before Lock().
  DRX_VirtualCmdServer(const char* version, u16 port, u32* error, const DRX_NetServerSettings& settings);
  // A derived server calls StopAll() in its own destructor, before its members go; this
  // one calls it again for a server that never did.
  ~DRX_VirtualCmdServer() override;

  // Starts accepting; call it once the derived server is complete. 0 with DRX_ERR_THREAD_
  // RUNNING when running, with the cause when the server is invalid.
  int Lock(u32* error);
  int Unlock() { return StopAll(); }
  // Stops listening and every connection, and joins every thread. Requests under way
  // finish first. Not to be called from a connection's own thread.
  int StopAll();

  u16 GetPort() const { return port_; }
  // Connections that have finished their opening exchange and not yet ended.
  u32 GetAgentCount() const { return agent_count_.load(); }
  // Connections accepted and not yet ended, those still opening included (what the limit
  // counts).
  u32 GetConnectionCount();
  const char* GetVersion() const { return version_.c_str(); }
  // SHA-256 of the server's certificate (what clients pin).
  const std::string& GetFingerprint() const { return fingerprint_; }

  // Called on the connection's thread: one request (reply named "ERR" on entry); the reply
  // is sent when it returns. File-transfer messages (names beginning with '#') never reach
  // it: the server answers them itself (drx_netfile.h).
  virtual int DoCommand(DRX_NetServerAgent* agent, DRX_NetMessage* request, DRX_NetMessage* reply) = 0;
  virtual int ConnectEvent(DRX_NetServerAgent* agent) = 0;
  virtual int DisconnectEvent(DRX_NetServerAgent* agent) = 0;
  // The login mode told to every connecting client.
  virtual u32 GetServerLoginMode() = 0;
  // What a request of that name may be on the connection, asked on its thread before the
  // request's body is read (DRX_NetRequestGate::BodyLimit). Here: maxBodySize once logged
  // in, preLoginMaxBody before; a file-transfer message from a connection that may not
  // transfer is not callable. A derived server narrows it by its operations.
  virtual DRX_NetRequestGate::Limit RequestLimit(DRX_NetServerAgent* agent, const std::string& name);

  // What the requests in flight hold (for tests and benchmarks).
  DRX_NetRequestMemory& GetRequestMemory() { return memory_; }

 private:
  class RequestGate;
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
    DRX_NetStopSignal stop;   // ends this connection's waits (eviction, login deadline, StopAll)
    std::string group;        // the peer's group; set before the thread starts
    // DRX_NetNowMs() of the accept, or of when it stopped being logged in: where its login
    // deadline counts from. Guarded by mutex_ (set before the thread starts).
    u64 waitingSince = 0;
    bool waiting = true;      // guarded by mutex_: not logged in, and counted in the pool
    bool ended = false;       // guarded by mutex_: stopped by the server, no longer counted
    bool admitted = false;    // guarded by mutex_: logged in, counted by the login caps
    bool administrator = false;  // guarded by mutex_: the login may use the reserves (when admitted)
    std::string account;      // guarded by mutex_: the account it is logged in as, when admitted
  };

  void AcceptLoop();
  void Serve(Connection* connection, std::unique_ptr<DRX_NetServerAgent> agent, DRX_NetFd socket);
  // Joins the connections that have ended (all of them when `all`).
  void Reap(bool all);
  u32 TakeId();
  // Caller holds mutex_. Makes room for a new connection of `group`, or for `returning` (a
  // connection of it that stops being logged in, not counted itself): closes a waiting
  // connection of the group at its limit, or of the largest group when the pool or the
  // connection limit is reached. 0 when the limit is reached and nobody waits.
  int MakeRoom(const std::string& group, const Connection* returning = nullptr);
  // Caller holds mutex_. Stops one waiting connection of `group`, chosen at random.
  void Evict(const std::string& group);
  // Caller holds mutex_. Closes the waiting connections past their login deadline.
  void EnforceLoginDeadline(u64 now);
  // Caller holds mutex_. Counts one more of `report` (see DRX_BurstReport).
  void Note(DRX_BurstReport* report, const std::string& detail);
  // Caller holds mutex_. Reports the counts whose time has come.
  void FlushReports(u64 now);
  // Counts a connection of `group` closed before its login for what it sent (`detail`: its
  // address and the transport's reason), in its group's burst; the groups past
  // kClosedGroups share one. Caller holds mutex_.
  void NoteClosedBeforeLogin(const std::string& group, const std::string& detail);
  // The caps on logged-in connections for a login of `connection` (DRX_NetServerAgent::
  // AdmitLogin).
  int AdmitLogin(Connection* connection, const std::string& account, bool reserved, std::string* refusal);
  // A connection's login state after a request: a logged-in connection leaves the pool and
  // gets the full frame bound; one that is not logged in has the bound before login and no
  // longer counts by the login caps, and one that was logged in and no longer is returns to
  // the pool as a newly accepted one enters it (its deadline from now, room made for it).
  void UpdateLogin(Connection* connection, DRX_NetServerAgent* agent);

  const std::string version_;
  const DRX_NetServerSettings settings_;
  const u64 start_time_;
  DRX_NetTlsContext context_;  // shared read-only by the connections
  std::string fingerprint_;
  DRX_NetFd listener_;
  u16 port_ = 0;
  std::unique_ptr<DRX_NetStopSignal> stop_;
  std::thread acceptor_;  // started by Lock, joined by StopAll (caller's thread)
  std::mutex mutex_;
  std::list<std::unique_ptr<Connection>> connections_;  // guarded by mutex_
  std::set<u32> live_ids_;                               // guarded by mutex_
  u32 next_id_ = 1;                                      // guarded by mutex_
  std::minstd_rand random_;                              // guarded by mutex_
  DRX_BurstReport evictions_;                            // guarded by mutex_
  DRX_BurstReport late_logins_;                          // guarded by mutex_
  DRX_BurstReport refusals_;                             // guarded by mutex_
  DRX_BurstReport dropped_;                              // guarded by mutex_
  DRX_BurstReport refused_logins_;                       // guarded by mutex_
  // The connections closed before their login for what they sent, by peer group: at most
  // kClosedGroups groups at once (one is dropped once its count is reported and an interval
  // has passed), the others together in closed_elsewhere_.
  std::map<std::string, DRX_BurstReport> closed_before_login_;  // guarded by mutex_
  DRX_BurstReport closed_elsewhere_;                             // guarded by mutex_
  std::atomic<u32> agent_count_{0};
  DRX_NetRequestMemory memory_;  // locks itself
};
