// DRX_VirtualCmdServer: the accept loop, the connection threads and their bookkeeping.

#include "libbase/drx_netserver.h"

#include <poll.h>
#include <sys/socket.h>

#include "libbase/drx_errors.h"
#include "libbase/drx_netfile.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"

namespace {

// How often the accept loop wakes to join ended connections.
constexpr u64 kReapInterval = 500;

}  // namespace

DRX_VirtualCmdServer::DRX_VirtualCmdServer(const char* version, u16 port, u32* error,
                                           const DRX_NetServerSettings& settings)
    : version_(version ? version : ""),
      settings_(settings),
      start_time_(DRX_GetAbsTime()),
      stop_(std::make_unique<DRX_NetStopSignal>()) {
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
  Reap(true);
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

void DRX_VirtualCmdServer::AcceptLoop() {
  for (;;) {
    u32 code = DRX_ERR_NONE;
    int ready = DRX_NetWait(listener_.Get(), POLLIN, stop_->Fd(), DRX_NetDeadline(kReapInterval), &code);
    Reap(false);
    if (!ready) {
      if (code == DRX_ERR_TIMEOUT) continue;
      return;
    }
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    DRX_NetFd socket(accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.IsOpen()) continue;
    std::string peer = DRX_NetAddressText(address);
    std::lock_guard<std::mutex> lock(mutex_);
    if (connections_.size() >= settings_.maxConnections) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_VirtualCmdServer: %zu connections already, refused %s",
                   connections_.size(), peer.c_str());
      continue;
    }
    DRX_NetSetKeepAlive(socket.Get());
    auto agent = std::make_unique<DRX_NetServerAgent>();
    agent->SetId(TakeId());
    agent->GetTransport()->SetHostName(peer);
    agent->GetTransport()->SetMaxBodySize(settings_.maxBodySize);
    agent->GetTransport()->SetSendTimeout(settings_.sendTimeout);
    connections_.push_back(std::make_unique<Connection>());
    Connection* connection = connections_.back().get();
    connection->thread = std::thread(
        [this, connection, a = agent.release(), s = socket.Release()]() mutable {
          Serve(connection, std::unique_ptr<DRX_NetServerAgent>(a), DRX_NetFd(s));
        });
  }
}

void DRX_VirtualCmdServer::Serve(Connection* connection, std::unique_ptr<DRX_NetServerAgent> agent,
                                 DRX_NetFd socket) {
  DRX_NetTransport* transport = agent->GetTransport();
  DRX_NetHelloTimes times;
  times.loginMode = GetServerLoginMode();
  times.serverStart = start_time_;
  times.serverConnect = DRX_GetAbsTime();
  u32 code = DRX_ERR_NONE;
  if (transport->AcceptConnection(context_.get(), std::move(socket), times, stop_->Fd(),
                                  DRX_NetDeadline(settings_.handshakeTimeout), &code)) {
    ++agent_count_;
    ConnectEvent(agent.get());
    DRX_NetMessage request;
    DRX_NetMessage reply;
    DRX_NetFileService files(settings_.transferRoots);
    while (transport->WaitForMessage(DRX_INFINITE, &request, &code)) {
      reply.Init("ERR");
      if (DRX_NetIsFileMessage(request.GetCommandName())) {
        files.Handle(agent.get(), settings_.maxBodySize, &request, &reply);
      } else {
        files.Abort();
        DoCommand(agent.get(), &request, &reply);
      }
      if (!transport->SendMessageA(0, &reply, &code)) break;
    }
    files.Abort();
    DisconnectEvent(agent.get());
    --agent_count_;
  } else if (code != DRX_ERR_STOPPED) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_VirtualCmdServer: dropped %s before it was served - %s",
                 agent->GetPeerAddress(), DRX_GetErrorText(code).c_str());
  }
  u32 id = agent->GetId();
  agent.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  live_ids_.erase(id);
  connection->done.store(true);
}
