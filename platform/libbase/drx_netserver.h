// The command server base: listens on the control port (IPv6 and IPv4), serves each
// connection on its own thread through a DRX_NetServerAgent, and hands every request to
// the derived server's DoCommand. What the requests mean is the derived server's.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_nettransport.h"
#include "libbase/drx_object.h"

struct DRX_NetServerSettings {
  // Where the server's certificate and key are kept (made at the first start).
  std::string certDir;
  // Connections served at once; one more is closed as soon as it is accepted.
  u32 maxConnections = 64;
  // A peer that has not finished TLS and the opening exchange by then is dropped.
  u32 handshakeTimeout = 10000;
  u32 maxBodySize = DRX_NET_DEFAULT_MAX_BODY;
  // How long sending one reply may take.
  u32 sendTimeout = DRX_NET_DEFAULT_SEND_TIMEOUT;
  // The directories whose files clients may download and upload (the state and the
  // saved-configuration directories); none: every transfer is refused.
  std::vector<std::string> transferRoots;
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
  DRX_NetTransport* GetTransport() { return &transport_; }
  // "address:port" of the client.
  const char* GetPeerAddress() const { return transport_.GetHostName(); }

 private:
  u32 id_ = 0;              // used by the connection's own thread only
  int authenticated_ = 0;   // used by the connection's own thread only
  u32 permissions_ = 0;     // used by the connection's own thread only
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

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection* connection, std::unique_ptr<DRX_NetServerAgent> agent, DRX_NetFd socket);
  // Joins the connections that have ended (all of them when `all`).
  void Reap(bool all);
  u32 TakeId();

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
  std::atomic<u32> agent_count_{0};
};
