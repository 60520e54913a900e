// Discovery datagrams: the server's answer loop with its allowance per peer group, and the probe.

#include "libbase/drx_netudp.h"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_io.h"
#include "libbase/drx_peercred.h"
#include "libbase/drx_record_codec.h"
#include "libbase/drx_report.h"

namespace {

// Answers discovery requests over UDP on a server thread and sends such requests from a client. On
// the server, Loop receives a datagram, Answer checks its header, spends an allowance from the
// limiter and lets the callback fill a record, and Loop sends the result back from the address
// that was asked. The limiter keeps token buckets per peer group, one for loopback and one that
// newcomers share under pressure. The client must Connect before SendCommand, which matches an
// answer to its request by protocol, kind, command and random id.
constexpr u8 kRequest = 1;
constexpr u8 kAnswer = 2;

int Fail(u32* error, u32 code) {
  if (error) *error = code;
  return 0;
}

// The address a request was sent to, as the kernel tells it (IPV6_PKTINFO on the dual-stack
// socket, IP_PKTINFO on an IPv4 one), kept as the control message of the answer: the answer
// leaves from that address. Without it a host with several addresses (127.0.0.2 beside
// 127.0.0.1, a second address on an interface) answers from the address its route prefers,
// and a client that asked another of them drops the answer as foreign.
struct ReplySource {
  // Aligned for a cmsghdr because the bytes are read and written through that type. One buffer
  // type serves both directions: it receives the request's control data and carries the answer's.
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))] = {};
  size_t length = 0;
};

// Asks the kernel for the destination address of every datagram.
void AskForDestination(int fd) {
  const int on = 1;
  // The IPv6 option fails on a plain IPv4 socket, and the IPv4 one is then tried. If neither
  // takes, no destination is reported, the reply source stays empty and the kernel picks the
  // address.
  if (setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof(on)) != 0) {
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
  }
}

// Makes `data` the one control message of the answer.
void PutControl(ReplySource* source, int level, int type, const void* data, size_t size) {
  cmsghdr* out = reinterpret_cast<cmsghdr*>(source->control);
  out->cmsg_level = level;
  out->cmsg_type = type;
  out->cmsg_len = CMSG_LEN(size);
  std::memcpy(CMSG_DATA(out), data, size);
  // cmsg_len counts the header and data without trailing padding, while the length handed to
  // sendmsg includes that padding.
  source->length = CMSG_SPACE(size);
}

// The answer's control message from the request's: the destination becomes the source. A
// request to a multicast or broadcast address gets none (such an address cannot send).
void TakeDestination(msghdr* request, ReplySource* source) {
  source->length = 0;
  for (cmsghdr* at = CMSG_FIRSTHDR(request); at != nullptr; at = CMSG_NXTHDR(request, at)) {
    if (at->cmsg_level == IPPROTO_IPV6 && at->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(at), sizeof(info));
      if (IN6_IS_ADDR_MULTICAST(&info.ipi6_addr)) return;
      // An IPv4 request on the dual-stack socket arrives as ::ffff:a.b.c.d, which the IPv6
      // multicast test does not recognise. The last four bytes are therefore tested again as an
      // IPv4 address.
      if (IN6_IS_ADDR_V4MAPPED(&info.ipi6_addr)) {
        u32 v4 = 0;
        std::memcpy(&v4, &info.ipi6_addr.s6_addr[12], sizeof(v4));
        if (IN_MULTICAST(ntohl(v4)) || ntohl(v4) == INADDR_BROADCAST) return;
      }
      // The interface matters only where the address alone does not name one.
      if (!IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr)) info.ipi6_ifindex = 0;
      PutControl(source, IPPROTO_IPV6, IPV6_PKTINFO, &info, sizeof(info));
      return;
    }
    if (at->cmsg_level == IPPROTO_IP && at->cmsg_type == IP_PKTINFO) {
      // On sending, a non-zero interface index would let the kernel replace ipi_spec_dst with that
      // interface's own address, so the index is cleared.
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(at), sizeof(info));
      // ipi_spec_dst is the local address the kernel matched the request to.
      info.ipi_ifindex = 0;
      info.ipi_addr.s_addr = 0;
      PutControl(source, IPPROTO_IP, IP_PKTINFO, &info, sizeof(info));
      return;
    }
  }
}


}  // namespace

// Layout: protocol in bytes 0-3, kind in 4, zeros in 5-7, command in 8-11, then the id from 12.
// DRX_UdpDecodeHeader relies on these offsets and refuses non-zero padding.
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
      stop_(std::make_unique<DRX_NetStopSignal>()),
      limiter_(settings) {
  u32 code = DRX_ERR_NONE;
  // The checks run left to right, so without a callback no port is bound.
  bool ok = callback != nullptr && stop_->Fd() >= 0 && DRX_NetBind(SOCK_DGRAM, port, &socket_, &port_, &code);
  if (callback == nullptr) code = DRX_ERR_INVALID_ARGUMENT;
  if (ok) AskForDestination(socket_.Get());
  if (error) *error = code;
  SetValid(ok ? 1 : 0);
}

DRX_UdpServer::~DRX_UdpServer() { Stop(); }

int DRX_UdpServer::Start(u32* error) {
  if (!IsValid()) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  // The stop signal is not reset here, so a server that was stopped cannot be started again.
  if (thread_.joinable() || stop_->IsSet()) return Fail(error, DRX_ERR_THREAD_RUNNING);
  thread_ = std::thread([this] { Loop(); });
  return 1;
}

// Sets the signal before joining, since the loop's wait watches it. The join also waits for a
// callback in progress, so the callback must not call this.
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
    ReplySource requestControl;
    iovec part{datagram, sizeof(datagram)};
    msghdr request{};
    request.msg_name = &from;
    request.msg_namelen = sizeof(from);
    request.msg_iov = &part;
    request.msg_iovlen = 1;
    request.msg_control = requestControl.control;
    request.msg_controllen = sizeof(requestControl.control);
    // With MSG_TRUNC the result is the datagram's real length even when the buffer was smaller, so
    // Answer's exact length check sees the true size.
    ssize_t length = recvmsg(socket_.Get(), &request, MSG_TRUNC);
    if (length < 0) continue;
    std::string answer;
    if (!Answer(datagram, static_cast<size_t>(length), from, &answer)) continue;
    ReplySource source;
    TakeDestination(&request, &source);
    iovec out{answer.data(), answer.size()};
    msghdr reply{};
    reply.msg_name = &from;
    reply.msg_namelen = request.msg_namelen;
    reply.msg_iov = &out;
    reply.msg_iovlen = 1;
    reply.msg_control = source.length != 0 ? source.control : nullptr;
    reply.msg_controllen = source.length;
    // An address that may not send (a subnet's broadcast address): the kernel's choice then.
    if (sendmsg(socket_.Get(), &reply, 0) < 0 && source.length != 0) {
      reply.msg_control = nullptr;
      reply.msg_controllen = 0;
      sendmsg(socket_.Get(), &reply, 0);
    }
  }
}

DRX_UdpLimiter::DRX_UdpLimiter(const DRX_UdpServerSettings& settings)
    : burst_(settings.burst),
      refill_ms_(settings.refillMs),
      max_groups_(std::max<u32>(settings.maxGroups, 1)),
      loopback_burst_(settings.loopbackBurst != 0 ? settings.loopbackBurst : settings.burst),
      loopback_refill_ms_(settings.loopbackRefillMs != 0 ? settings.loopbackRefillMs : settings.refillMs),
      loopback_{loopback_burst_, 0},
      newcomers_{burst_, 0} {}

// Adds the tokens earned since the last refill, up to the burst, then takes one. The refill time
// advances only by whole intervals, so the remainder still counts: with burst 5, an interval of
// 1000 ms, 1 token and 2500 ms elapsed, 2 are gained, 2000 ms are booked, and 2 tokens remain
// after the take. An interval of 0 never refills.
bool DRX_UdpLimiter::Take(Bucket* bucket, u32 burst, u32 refillMs, u64 now) {
  if (refillMs > 0 && now > bucket->refilled) {
    const u64 gained = (now - bucket->refilled) / refillMs;
    if (bucket->tokens + gained >= burst) {
      bucket->tokens = burst;
      bucket->refilled = now;
    } else if (gained > 0) {
      bucket->tokens += static_cast<u32>(gained);
      bucket->refilled += gained * refillMs;
    }
  }
  if (bucket->tokens == 0) return false;
  --bucket->tokens;
  return true;
}

bool DRX_UdpLimiter::Allow(const std::string& address, u64 now) {
  if (DRX_IsLoopbackAddress(address.c_str())) {
    return Take(&loopback_, loopback_burst_, loopback_refill_ms_, now);
  }
  std::string group = DRX_PeerGroup(address.c_str(), 0, 0);
  auto found = groups_.find(group);
  if (found != groups_.end()) {
    // Moves the group to the front as the latest to ask. Splicing keeps list iterators valid, so
    // the one stored in the map needs no update.
    recent_.splice(recent_.begin(), recent_, found->second);
  } else {
    Bucket fresh{burst_, now};
    bool shared = false;
    if (groups_.size() >= max_groups_) {
      // The oldest group would have its whole allowance back if it asked now: forgetting it
      // gives nothing away. Otherwise the newcomer is one more of a flood's groups.
      const Bucket& oldest = recent_.back().second;
      const u64 gained = refill_ms_ > 0 && now > oldest.refilled ? (now - oldest.refilled) / refill_ms_ : 0;
      // With burst 5 and an interval of 1000 ms, an oldest group holding 3 tokens is whole again
      // after 2500 ms (3 + 2), and the newcomer starts with a full bucket. After 1500 ms it has
      // only 4, so the newcomer starts empty and draws on the shared bucket this time.
      if (oldest.tokens + gained < burst_) {
        fresh.tokens = 0;
        shared = true;
      }
      groups_.erase(recent_.back().first);
      recent_.pop_back();
    }
    recent_.emplace_front(group, fresh);
    groups_.emplace(std::move(group), recent_.begin());
    if (shared) return Take(&newcomers_, burst_, refill_ms_, now);
    return Take(&recent_.front().second, burst_, refill_ms_, now);
  }
  return Take(&found->second->second, burst_, refill_ms_, now);
}

bool DRX_UdpServer::Answer(const u8* datagram, size_t length, const sockaddr_storage& from, std::string* answer) {
  DRX_UdpHeader header;
  // A request is exactly one header with no record after it. These checks come before the limiter,
  // so malformed or foreign datagrams use up no allowance.
  if (length != DRX_UDP_HEADER_SIZE || !DRX_UdpDecodeHeader(datagram, length, &header) || header.protocol != protocol_ ||
      header.kind != kRequest || header.command != DRX_UDP_CMD_SERVER_INFO) {
    return false;
  }
  if (!limiter_.Allow(DRX_NetHostText(from), DRX_NetNowMs())) return false;
  DRX_ConfigObj reply(DRX_UDP_SERVER_INFO);
  tagDRX_UDP_SERVER_CMD_DATA data;
  data.command = header.command;
  data.reply = &reply;
  data.context = context_;
  data.source = DRX_NetAddressText(from);
  // Runs on the loop's thread, so a slow callback holds up later requests. The reply record is
  // local to this call and the callback must not keep its pointer.
  callback_(&data);
  if (!data.answer) return false;
  // The request's header is reused with only the kind changed, so the answer echoes the id and
  // command the client compares.
  header.kind = kAnswer;
  answer->clear();
  DRX_UdpEncodeHeader(header, answer);
  if (!DRX_EncodeRecordTree(reply, answer, nullptr) || answer->size() > DRX_UDP_MAX_ANSWER) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_UdpServer: the answer to %s does not fit in a datagram", data.source.c_str());
    return false;
  }
  return true;
}

DRX_UdpClient::DRX_UdpClient(u32 protocolId) : protocol_(protocolId) {}

// Tries only the first resolved address. The new socket replaces the old one only after connect
// succeeds, so a failure leaves an earlier connection in place.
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
  // A request carries no record, so a non-empty one is refused instead of being silently left out.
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
      // The socket is non-blocking and a reported datagram may be gone by the time it is read; the
      // wait then resumes with the same deadline.
      if (errno == EAGAIN || errno == EINTR) continue;
      return Fail(error, DRX_TranslateOsError(errno));
    }
    DRX_UdpHeader answer;
    // Anything that does not match is ignored, including a late answer to an earlier call, whose
    // id differs. Ignored datagrams do not extend the deadline.
    if (!DRX_UdpDecodeHeader(buffer, static_cast<size_t>(length), &answer) || answer.protocol != protocol_ ||
        answer.kind != kAnswer || answer.command != command ||
        std::memcmp(answer.id, header.id, DRX_UDP_ID_SIZE) != 0) {
      continue;
    }
    size_t position = DRX_UDP_HEADER_SIZE;
    std::unique_ptr<DRX_ConfigObj> record;
    DRX_RecordDecodeBudget budget;
    budget.maxBytes = DRX_UDP_MAX_RECORD_COST;
    // The record must decode within the budget and end exactly at the datagram's end. The caller's
    // reply is filled only after both hold.
    if (!DRX_DecodeRecordTree(buffer, static_cast<size_t>(length), &position, &record, &budget, nullptr) ||
        position != static_cast<size_t>(length)) {
      continue;
    }
    reply->TakeTree(*record);
    return 1;
  }
}
