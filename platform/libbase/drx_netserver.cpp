// DRX_VirtualCmdServer: the accept loop, the connection threads and their bookkeeping.

#include "libbase/drx_netserver.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_heap.h"
#include "libbase/drx_netfile.h"
#include "libbase/drx_peercred.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"

namespace {

// How often the accept loop wakes to join ended connections, to close those past their login
// deadline and to report the counts whose time has come.
constexpr u64 kReapInterval = 500;
constexpr const char* kReportPrefix = "DRX_VirtualCmdServer";
// The peer groups whose connections closed before login are counted apart at once; more
// groups share one count, so a flood from many groups writes a bounded number of lines too.
constexpr size_t kClosedGroups = 16;
constexpr const char* kClosedWhat = "connection(s) that had not logged in closed for what they sent";

// "address:port" of a socket's own end; empty when it cannot be told.
std::string LocalAddressOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "";
  return DRX_NetAddressText(address);
}

// A refused request's reply carries the reason the refusal gave the connection.
void AddRefusalReason(const DRX_NetServerAgent* agent, DRX_NetMessage* reply) {
  if (agent->GetRefusalReason().empty() || std::strcmp(reply->GetCommandName(), "ERR") != 0) return;
  reply->GetData()->AddField(DRX_NET_REFUSAL_REASON, agent->GetRefusalReason());
}

// A request whose record, or a reply whose body, took this much is followed by giving the free
// heap back.
constexpr u64 kTrimAfter = 4u * 1024 * 1024;

u64 AdminReserve(const DRX_NetServerSettings& settings) {
  if (settings.adminRequestMemory != 0) return settings.adminRequestMemory;
  return u64{settings.maxBodySize} + DRX_NetDecodeBudget(settings.maxBodySize);
}

u32 SeedOf() {
  u32 seed = 0;
  DRX_RandomBytes(reinterpret_cast<u8*>(&seed), sizeof(seed));
  return seed;
}

}  // namespace

DRX_VirtualCmdServer::DRX_VirtualCmdServer(const char* version, u16 port, u32* error,
                                           const DRX_NetServerSettings& settings)
    : version_(version ? version : ""),
      settings_(settings),
      start_time_(DRX_GetAbsTime()),
      stop_(std::make_unique<DRX_NetStopSignal>()),
      random_(SeedOf()),
      evictions_(DRX_LEVEL_WARNING, kReportPrefix, "connection(s) that had not logged in closed to make room",
                 settings.reportBurst, settings.reportInterval),
      late_logins_(DRX_LEVEL_WARNING, kReportPrefix, "connection(s) closed: not logged in in time",
                   settings.reportBurst, settings.reportInterval),
      refusals_(DRX_LEVEL_WARNING, kReportPrefix, "connection(s) refused: every connection is taken",
                settings.reportBurst, settings.reportInterval),
      dropped_(DRX_LEVEL_DEBUG, kReportPrefix, "connection(s) dropped before they were served",
               settings.reportBurst, settings.reportInterval),
      refused_logins_(DRX_LEVEL_WARNING, kReportPrefix, "login(s) refused: too many logged-in connections",
                      settings.reportBurst, settings.reportInterval),
      closed_elsewhere_(DRX_LEVEL_WARNING, kReportPrefix, std::string(kClosedWhat) + " in other peer groups",
                        settings.reportBurst, settings.reportInterval),
      memory_(settings.requestMemory, AdminReserve(settings)) {
  u32 code = DRX_ERR_NONE;
  bool ok = stop_->Fd() >= 0 && DRX_NetServerContext(settings_.certDir, &context_, &fingerprint_, &code) &&
            DRX_NetBind(SOCK_STREAM, port, &listener_, &port_, &code);
  if (!ok) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_VirtualCmdServer: cannot serve port %u - %s", static_cast<unsigned>(port),
                 DRX_GetErrorText(code).c_str());
  }
  if (error) *error = code;
  SetValid(ok ? 1 : 0);
}

DRX_VirtualCmdServer::~DRX_VirtualCmdServer() { StopAll(); }

int DRX_VirtualCmdServer::Lock(u32* error) {
  u32 ignored = DRX_ERR_NONE;
  if (error == nullptr) error = &ignored;
  if (!IsValid()) {
    *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  if (acceptor_.joinable() || stop_->IsSet()) {
    *error = DRX_ERR_THREAD_RUNNING;
    return 0;
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return 1;
}

int DRX_VirtualCmdServer::StopAll() {
  stop_->Set();
  if (acceptor_.joinable()) acceptor_.join();
  listener_.Reset();
  {
    // The acceptor is gone: no connection is added any more.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& connection : connections_) connection->stop.Set();
  }
  Reap(true);
  std::lock_guard<std::mutex> lock(mutex_);
  // What was counted and not yet reported is reported now (the burst's wait is over).
  FlushReports(DRX_NetNowMs() + settings_.reportBurst + settings_.reportInterval);
  return 1;
}

void DRX_VirtualCmdServer::Reap(bool all) {
  std::list<std::unique_ptr<Connection>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done.load()) {
        ended.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : ended) connection->thread.join();
}

u32 DRX_VirtualCmdServer::GetConnectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<u32>(live_ids_.size());
}

u32 DRX_VirtualCmdServer::TakeId() {
  // Caller holds mutex_.
  while (next_id_ == 0 || next_id_ == DRX_INVALID_ID || live_ids_.count(next_id_) != 0) ++next_id_;
  u32 id = next_id_++;
  live_ids_.insert(id);
  return id;
}

void DRX_VirtualCmdServer::Note(DRX_BurstReport* report, const std::string& detail) {
  report->Note(detail, DRX_NetNowMs());
}

void DRX_VirtualCmdServer::FlushReports(u64 now) {
  for (DRX_BurstReport* report :
       {&evictions_, &late_logins_, &refusals_, &dropped_, &refused_logins_, &closed_elsewhere_}) {
    report->Flush(now);
  }
  for (auto it = closed_before_login_.begin(); it != closed_before_login_.end();) {
    it->second.Flush(now);
    it = it->second.IsIdle(now) ? closed_before_login_.erase(it) : std::next(it);
  }
}

void DRX_VirtualCmdServer::NoteClosedBeforeLogin(const std::string& group, const std::string& detail) {
  auto found = closed_before_login_.find(group);
  if (found == closed_before_login_.end() && closed_before_login_.size() < kClosedGroups) {
    found = closed_before_login_
                .try_emplace(group, DRX_LEVEL_WARNING, kReportPrefix, std::string(kClosedWhat) + " from " + group,
                             settings_.reportBurst, settings_.reportInterval)
                .first;
  }
  Note(found != closed_before_login_.end() ? &found->second : &closed_elsewhere_,
       found != closed_before_login_.end() ? detail : group + " " + detail);
}

void DRX_VirtualCmdServer::Evict(const std::string& group) {
  std::vector<Connection*> candidates;
  for (auto& connection : connections_) {
    if (connection->waiting && !connection->ended && connection->group == group) candidates.push_back(connection.get());
  }
  if (candidates.empty()) return;
  Connection* chosen = candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(random_)];
  chosen->waiting = false;
  chosen->ended = true;
  chosen->stop.Set();
  Note(&evictions_, group);
}

int DRX_VirtualCmdServer::MakeRoom(const std::string& group, const Connection* returning) {
  u32 live = 0, waiting = 0, ofGroup = 0;
  std::map<std::string, u32> groups;
  for (auto& connection : connections_) {
    if (connection->ended || connection.get() == returning) continue;
    ++live;
    if (!connection->waiting) continue;
    ++waiting;
    ++groups[connection->group];
    if (connection->group == group) ++ofGroup;
  }
  if (ofGroup >= std::max<u32>(settings_.preLoginPerGroup, 1)) {
    Evict(group);
    return 1;
  }
  if (waiting < std::max<u32>(settings_.preLoginPool, 1) && live < settings_.maxConnections) return 1;
  if (waiting == 0) return 0;
  // The group that holds the most; among equals, one chosen at random.
  u32 most = 0;
  std::vector<const std::string*> largest;
  for (const auto& [name, count] : groups) {
    if (count > most) largest.clear();
    if (count >= most) {
      most = count;
      largest.push_back(&name);
    }
  }
  Evict(*largest[std::uniform_int_distribution<size_t>(0, largest.size() - 1)(random_)]);
  return 1;
}

void DRX_VirtualCmdServer::EnforceLoginDeadline(u64 now) {
  if (settings_.loginDeadline == 0) return;
  for (auto& connection : connections_) {
    if (!connection->waiting || connection->ended || now - connection->waitingSince < settings_.loginDeadline) {
      continue;
    }
    connection->waiting = false;
    connection->ended = true;
    connection->stop.Set();
    Note(&late_logins_, connection->group);
  }
}

void DRX_VirtualCmdServer::AcceptLoop() {
  for (;;) {
    u32 code = DRX_ERR_NONE;
    int ready = DRX_NetWait(listener_.Get(), POLLIN, stop_->Fd(), DRX_NetDeadline(kReapInterval), &code);
    Reap(false);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const u64 now = DRX_NetNowMs();
      EnforceLoginDeadline(now);
      FlushReports(now);
    }
    if (!ready) {
      if (code == DRX_ERR_TIMEOUT) continue;
      return;
    }
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    DRX_NetFd socket(accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.IsOpen()) continue;
    const u64 accepted = DRX_NetNowMs();
    std::string peer = DRX_NetAddressText(address);
    // Who is at the other end is asked now, before a byte is read: later the peer may have
    // closed its end, and a closed socket no longer tells its owner.
    u32 uid = 0;
    const int identified = DRX_GetTcpPeerUid(LocalAddressOf(socket.Get()).c_str(), peer.c_str(), &uid, nullptr);
    const std::string group = DRX_PeerGroup(peer.c_str(), identified, uid);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!MakeRoom(group)) {
      Note(&refusals_, peer);
      continue;
    }
    DRX_NetSetKeepAlive(socket.Get(), settings_.keepAliveIdle, settings_.keepAliveInterval, settings_.keepAliveCount);
    connections_.push_back(std::make_unique<Connection>());
    Connection* connection = connections_.back().get();
    connection->group = group;
    connection->waitingSince = accepted;
    auto agent = std::make_unique<DRX_NetServerAgent>();
    agent->SetId(TakeId());
    agent->SetPeer(identified, uid, group);
    agent->SetStopSignal(&connection->stop);
    agent->SetAdmission([this, connection](const std::string& account, bool reserved, std::string* refusal) {
      return AdmitLogin(connection, account, reserved, refusal);
    });
    agent->GetTransport()->SetHostName(peer);
    // What a peer that has not logged in causes is counted by its group, never one line a
    // connection: a flood of them cannot push other reports out of a log.
    agent->GetTransport()->SetClosingReport(
        [this, group, peer, a = agent.get()](u32, const std::string& reason) {
          if (a->IsAuthenticated()) return false;  // a line of its own, as any client's
          std::lock_guard<std::mutex> lock(mutex_);
          NoteClosedBeforeLogin(group, peer + ": " + reason);
          return true;
        });
    agent->GetTransport()->SetMaxBodySize(settings_.preLoginMaxBody);
    agent->GetTransport()->SetFrameTimeout(settings_.frameDeadline);
    agent->GetTransport()->SetSendTimeout(settings_.sendTimeout);
    connection->thread = std::thread(
        [this, connection, a = agent.release(), s = socket.Release()]() mutable {
          Serve(connection, std::unique_ptr<DRX_NetServerAgent>(a), DRX_NetFd(s));
        });
  }
}

int DRX_VirtualCmdServer::AdmitLogin(Connection* connection, const std::string& account, bool reserved,
                                     std::string* refusal) {
  std::lock_guard<std::mutex> lock(mutex_);
  u32 all = 0, ofAccount = 0, ofGroup = 0;
  for (const auto& other : connections_) {
    if (other.get() == connection || !other->admitted) continue;
    ++all;
    if (other->account == account) ++ofAccount;
    if (other->group == connection->group) ++ofGroup;
  }
  // What is left once the reserve is kept aside.
  const u32 open = settings_.maxConnections - std::min(settings_.maxConnections, settings_.loginReserve);
  if (ofAccount >= settings_.loginsPerAccount) {
    *refusal = DRX_Format("Too many connections of this account are logged in (at most %" PRIu32
                          "); close one of them and try again.",
                          settings_.loginsPerAccount);
  } else if (ofGroup >= settings_.loginsPerGroup) {
    *refusal = DRX_Format("Too many logged-in connections come from your address, or on the server's machine from "
                          "your user (at most %" PRIu32 "); close one of them and try again.",
                          settings_.loginsPerGroup);
  } else if (!reserved && all >= open) {
    *refusal = DRX_Format("Every connection of the server is taken but the %" PRIu32
                          " kept for administrators; try again later.",
                          settings_.loginReserve);
  } else {
    connection->admitted = true;
    connection->administrator = reserved;
    connection->account = account;
    connection->waiting = false;
    return 1;
  }
  Note(&refused_logins_, account + " from " + connection->group);
  return 0;
}

void DRX_VirtualCmdServer::UpdateLogin(Connection* connection, DRX_NetServerAgent* agent) {
  const bool in = agent->IsAuthenticated() != 0;
  agent->GetTransport()->SetMaxBodySize(in ? settings_.maxBodySize : settings_.preLoginMaxBody);
  std::lock_guard<std::mutex> lock(mutex_);
  if (in) {
    connection->waiting = false;
    return;
  }
  connection->admitted = false;
  connection->account.clear();
  if (connection->waiting || connection->ended) return;
  // Logged out, or a later login refused: under every rule of a connection that has not
  // logged in, as if accepted now.
  if (!MakeRoom(connection->group, connection)) {
    connection->ended = true;
    connection->stop.Set();
    Note(&refusals_, agent->GetPeerAddress());
    return;
  }
  connection->waiting = true;
  connection->waitingSince = DRX_NetNowMs();
}

// The gate of one connection's requests: the limit the server chooses by the request's name,
// and room in the server's request memory for the account the connection is logged in as.
// A request before login takes no room there: it is at most preLoginMaxBody, and the
// connections that have not logged in are bounded (preLoginPool, maxConnections), so their
// requests are bounded by those limits alone; a login is never kept waiting behind the
// requests of logged-in accounts.
class DRX_VirtualCmdServer::RequestGate : public DRX_NetRequestGate {
 public:
  RequestGate(DRX_VirtualCmdServer* server, Connection* connection, DRX_NetServerAgent* agent)
      : server_(server), connection_(connection), agent_(agent) {}
  ~RequestGate() override { Release(); }

  Limit BodyLimit(const std::string& name) override { return server_->RequestLimit(agent_, name); }
  Room Take(u64 bytes) override {
    if (!agent_->IsAuthenticated()) return Room::kTaken;
    std::string account;
    bool administrator = false;
    {
      std::lock_guard<std::mutex> lock(server_->mutex_);
      if (connection_->admitted) {
        account = connection_->account;
        administrator = connection_->administrator;
      }
    }
    switch (server_->memory_.Take(account, administrator, bytes, [this] { return agent_->IsClosing(); }, &hold_)) {
      case DRX_NetRequestMemory::Outcome::kTaken:
        return Room::kTaken;
      case DRX_NetRequestMemory::Outcome::kClosing:
        return Room::kClosing;
      case DRX_NetRequestMemory::Outcome::kRefused:
        break;
    }
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_VirtualCmdServer: a request of %" PRIu64 " bytes (its body and its decoding) from %s refused: "
                 "more than the %" PRIu64 " bytes one account's requests may hold",
                 bytes, agent_->GetPeerAddress(), server_->memory_.Bound() / 2);
    return Room::kRefused;
  }
  void Settle(u64 bytes) override {
    server_->memory_.Settle(&hold_, bytes);
    large_ = bytes >= kTrimAfter;
  }
  void Release() override { server_->memory_.Release(&hold_); }
  // The request just answered was large: its memory is worth giving back to the system.
  bool TakeLarge() { return std::exchange(large_, false); }

 private:
  DRX_VirtualCmdServer* const server_;
  Connection* const connection_;
  DRX_NetServerAgent* const agent_;
  DRX_NetRequestMemory::Hold hold_;  // the connection's own thread only
  bool large_ = false;               // the same
};

DRX_NetRequestGate::Limit DRX_VirtualCmdServer::RequestLimit(DRX_NetServerAgent* agent, const std::string& name) {
  const u32 most = agent->IsAuthenticated() ? settings_.maxBodySize : settings_.preLoginMaxBody;
  if (DRX_NetIsFileMessage(name.c_str()) &&
      (!agent->IsAuthenticated() || (agent->GetPermissions() & DRX_NET_FILE_PERMISSION) == 0)) {
    return {std::min(most, DRX_NET_SMALLEST_BODY), false};
  }
  return {most, true};
}

void DRX_VirtualCmdServer::Serve(Connection* connection, std::unique_ptr<DRX_NetServerAgent> agent,
                                 DRX_NetFd socket) {
  DRX_NetTransport* transport = agent->GetTransport();
  DRX_NetHelloTimes times;
  times.loginMode = GetServerLoginMode();
  times.serverStart = start_time_;
  times.serverConnect = DRX_GetAbsTime();
  u32 code = DRX_ERR_NONE;
  const int stopFd = connection->stop.Fd();
  const bool opened = transport->AcceptConnection(context_.get(), std::move(socket), times, stopFd,
                                                  DRX_NetDeadline(settings_.handshakeTimeout), &code) != 0;
  if (opened) {
    ++agent_count_;
    ConnectEvent(agent.get());
    UpdateLogin(connection, agent.get());
    DRX_NetMessage request;
    DRX_NetMessage reply;
    DRX_NetFileService files(settings_.transferRoots, settings_.uploadCheck);
    RequestGate gate(this, connection, agent.get());
    transport->SetRequestGate(&gate);
    while (transport->WaitForMessage(DRX_INFINITE, &request, &code)) {
      // A connection the server has closed (evicted, past its login deadline, stopping) is
      // served no more, also when its peer's next request had already arrived: a peer that
      // keeps sending cannot outlive its closing.
      if (connection->stop.IsSet()) break;
      reply.Init("ERR");
      agent->SetRefusalReason(std::string());
      if (transport->RequestSkipped() == DRX_NetTransport::Skipped::kNoRoom) {
        agent->SetRefusalReason(DRX_Format("The request is larger than the server takes from one account at once (at "
                                           "most %" PRIu64 " MiB with its decoding); send a smaller one.",
                                           memory_.Bound() / 2 / (1024 * 1024)));
        AddRefusalReason(agent.get(), &reply);
      } else if (DRX_NetIsFileMessage(request.GetCommandName())) {
        files.Handle(agent.get(), settings_.maxBodySize, &request, &reply);
      } else {
        files.Abort();
        DoCommand(agent.get(), &request, &reply);
        AddRefusalReason(agent.get(), &reply);
      }
      UpdateLogin(connection, agent.get());
      const bool sent = transport->SendMessageA(0, &reply, &code) != 0;
      // The request is over: its record goes, then its memory, and the free heap of a large
      // request or reply goes back to the system.
      const bool large = gate.TakeLarge() || transport->LastSentBytes() >= kTrimAfter;
      request.Init("");
      reply.Init("");
      gate.Release();
      if (large) DRX_ReleaseFreeHeap();
      if (!sent || agent->ClosesAfterReply()) break;
    }
    transport->SetRequestGate(nullptr);
    gate.Release();
    files.Abort();
    DisconnectEvent(agent.get());
    --agent_count_;
  }
  const std::string peer = agent->GetPeerAddress();
  u32 id = agent->GetId();
  agent.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  if (!opened && code != DRX_ERR_STOPPED) {
    Note(&dropped_, peer + " - " + DRX_GetErrorText(code));
  }
  live_ids_.erase(id);
  connection->waiting = false;
  connection->admitted = false;
  connection->done.store(true);
}
