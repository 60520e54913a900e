// Discovery datagrams: the server's answer loop with its per-source allowance, and the probe.

#include "libbase/drx_netudp.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_io.h"
#include "libbase/drx_record_codec.h"
#include "libbase/drx_report.h"

namespace {

constexpr u8 kRequest = 1;
constexpr u8 kAnswer = 2;

int Fail(u32* error, u32 code) {
  if (error) *error = code;
  return 0;
}


}  // namespace

void DRX_UdpEncodeHeader(const DRX_UdpHeader& header, std::string* out) {
  DRX_PutLE32(out, header.protocol);
  out->push_back(static_cast<char>(header.kind));
  out->append(3, '\0');
  DRX_PutLE32(out, header.command);
  out->append(reinterpret_cast<const char*>(header.id), DRX_UDP_ID_SIZE);
}

int DRX_UdpDecodeHeader(const void* data, size_t length, DRX_UdpHeader* header) {
  const u8* p = static_cast<const u8*>(data);
  if (length < DRX_UDP_HEADER_SIZE || p[5] != 0 || p[6] != 0 || p[7] != 0) return 0;
  header->protocol = DRX_GetLE32(p);
  header->kind = p[4];
  header->command = DRX_GetLE32(p + 8);
  std::memcpy(header->id, p + 12, DRX_UDP_ID_SIZE);
  return 1;
}

DRX_UdpServer::DRX_UdpServer(u32 protocolId, u16 port, DRX_UdpServerCallback callback, void* context, u32* error,
                             const DRX_UdpServerSettings& settings)
    : protocol_(protocolId),
      callback_(callback),
      context_(context),
      settings_(settings),
      stop_(std::make_unique<DRX_NetStopSignal>()) {
  u32 code = DRX_ERR_NONE;
  bool ok = callback != nullptr && stop_->Fd() >= 0 && DRX_NetBind(SOCK_DGRAM, port, &socket_, &port_, &code);
  if (callback == nullptr) code = DRX_ERR_INVALID_ARGUMENT;
  if (error) *error = code;
  SetValid(ok ? 1 : 0);
}

DRX_UdpServer::~DRX_UdpServer() { Stop(); }

int DRX_UdpServer::Start(u32* error) {
  if (!IsValid()) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  if (thread_.joinable() || stop_->IsSet()) return Fail(error, DRX_ERR_THREAD_RUNNING);
  thread_ = std::thread([this] { Loop(); });
  return 1;
}

void DRX_UdpServer::Stop() {
  stop_->Set();
  if (thread_.joinable()) thread_.join();
}

void DRX_UdpServer::Loop() {
  u8 datagram[DRX_UDP_MAX_ANSWER];
  for (;;) {
    u32 code = DRX_ERR_NONE;
    if (!DRX_NetWait(socket_.Get(), POLLIN, stop_->Fd(), 0, &code)) return;
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    ssize_t length = recvfrom(socket_.Get(), datagram, sizeof(datagram), MSG_TRUNC,
                              reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 0) continue;
    Answer(datagram, static_cast<size_t>(length), from, fromLength);
  }
}

bool DRX_UdpServer::Allow(const std::string& source, u64 now) {
  auto it = buckets_.find(source);
  if (it == buckets_.end()) {
    if (buckets_.size() >= settings_.maxSources) {
      // Forget the sources whose allowance has grown back in full: they ask no more.
      for (auto b = buckets_.begin(); b != buckets_.end();) {
        bool idle = now - b->second.refilled >= static_cast<u64>(settings_.refillMs) * settings_.burst;
        b = idle ? buckets_.erase(b) : std::next(b);
      }
      if (buckets_.size() >= settings_.maxSources) return false;
    }
    it = buckets_.emplace(source, Bucket{settings_.burst, now}).first;
  }
  Bucket& bucket = it->second;
  if (settings_.refillMs > 0) {
    u64 gained = (now - bucket.refilled) / settings_.refillMs;
    if (gained > 0) {
      bucket.tokens = static_cast<u32>(std::min<u64>(settings_.burst, bucket.tokens + gained));
      bucket.refilled += gained * settings_.refillMs;
    }
  }
  if (bucket.tokens == 0) return false;
  --bucket.tokens;
  return true;
}

void DRX_UdpServer::Answer(const u8* datagram, size_t length, const sockaddr_storage& from, socklen_t fromLength) {
  DRX_UdpHeader header;
  if (length != DRX_UDP_HEADER_SIZE || !DRX_UdpDecodeHeader(datagram, length, &header) || header.protocol != protocol_ ||
      header.kind != kRequest || header.command != DRX_UDP_CMD_SERVER_INFO) {
    return;
  }
  if (!Allow(DRX_NetHostText(from), DRX_NetNowMs())) return;
  DRX_ConfigObj reply(DRX_UDP_SERVER_INFO);
  tagDRX_UDP_SERVER_CMD_DATA data;
  data.command = header.command;
  data.reply = &reply;
  data.context = context_;
  data.source = DRX_NetAddressText(from);
  callback_(&data);
  if (!data.answer) return;
  header.kind = kAnswer;
  std::string answer;
  DRX_UdpEncodeHeader(header, &answer);
  if (!DRX_EncodeRecordTree(reply, &answer, nullptr) || answer.size() > DRX_UDP_MAX_ANSWER) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_UdpServer: the answer to %s does not fit in a datagram", data.source.c_str());
    return;
  }
  sendto(socket_.Get(), answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
}

DRX_UdpClient::DRX_UdpClient(u32 protocolId) : protocol_(protocolId) {}

int DRX_UdpClient::Connect(const char* host, u16 port, u32* error) {
  std::vector<sockaddr_storage> addresses;
  if (!DRX_NetResolve(host, port, SOCK_DGRAM, &addresses, error)) return 0;
  const sockaddr_storage& address = addresses.front();
  DRX_NetFd fd(socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // A connected datagram socket receives only from that address.
  if (!fd.IsOpen() ||
      connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), DRX_NetAddressLength(address)) != 0) {
    return Fail(error, DRX_TranslateOsError(errno));
  }
  socket_ = std::move(fd);
  return 1;
}

int DRX_UdpClient::SendCommand(u32 command, u32 timeout, u32* error, DRX_ConfigObj* request, DRX_ConfigObj* reply) {
  if (reply == nullptr || (request != nullptr && request->GetFieldCount() != 0)) {
    return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  }
  if (!socket_.IsOpen()) return Fail(error, DRX_ERR_NET_CLOSED);
  DRX_UdpHeader header;
  header.protocol = protocol_;
  header.kind = kRequest;
  header.command = command;
  if (!DRX_RandomBytes(header.id, sizeof(header.id))) return Fail(error, DRX_ERR_FATAL);
  std::string datagram;
  DRX_UdpEncodeHeader(header, &datagram);
  if (send(socket_.Get(), datagram.data(), datagram.size(), 0) < 0) return Fail(error, DRX_TranslateOsError(errno));
  u64 deadline = DRX_NetDeadline(timeout);
  u8 buffer[DRX_UDP_MAX_ANSWER];
  for (;;) {
    if (!DRX_NetWait(socket_.Get(), POLLIN, -1, deadline, error)) return 0;
    ssize_t length = recv(socket_.Get(), buffer, sizeof(buffer), 0);
    if (length < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Fail(error, DRX_TranslateOsError(errno));
    }
    DRX_UdpHeader answer;
    if (!DRX_UdpDecodeHeader(buffer, static_cast<size_t>(length), &answer) || answer.protocol != protocol_ ||
        answer.kind != kAnswer || answer.command != command ||
        std::memcmp(answer.id, header.id, DRX_UDP_ID_SIZE) != 0) {
      continue;
    }
    size_t position = DRX_UDP_HEADER_SIZE;
    std::unique_ptr<DRX_ConfigObj> record;
    if (!DRX_DecodeRecordTree(buffer, static_cast<size_t>(length), &position, &record, nullptr) ||
        position != static_cast<size_t>(length)) {
      continue;
    }
    if (!reply->CopyFrom(record.get())) return Fail(error, DRX_ERR_NO_OBJECT);
    return 1;
  }
}
