// DRX_NetTransport: framing, the opening exchange and request/reply pairing over one channel.

#include "libbase/drx_nettransport.h"

#include <cinttypes>
#include <cstring>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_time.h"

namespace {

int Fail(u32* error, u32 code) {
  if (error) *error = code;
  return 0;
}

// The bytes read from the channel at once.
constexpr size_t kReadChunk = 64 * 1024;

// The pin file's name of a server: "host:port", an IPv6 literal in brackets.
std::string PinEntry(const char* host, u16 port) {
  std::string name = host;
  if (name.find(':') != std::string::npos) name = "[" + name + "]";
  return name + ":" + std::to_string(port);
}

u64 StartTime() {
  u64 start = DRX_GetProcessStartTime();
  return start != 0 ? start : DRX_GetAbsTime();
}

}  // namespace

DRX_NetTransport::DRX_NetTransport() = default;
DRX_NetTransport::~DRX_NetTransport() = default;

void DRX_NetTransport::Close() {
  channel_.Close();
  inbox_.clear();
  frame_begun_ = 0;
  awaiting_ = false;
}

int DRX_NetTransport::Drop(u32 code, u32* error) {
  Close();
  return Fail(error, code);
}

int DRX_NetTransport::Connect(const char* host, u16 port, u32 timeout, u32* error) {
  u32 ignored = DRX_ERR_NONE;
  if (error == nullptr) error = &ignored;
  Close();
  server_ = false;
  last_error_text_.clear();
  if (host == nullptr || *host == '\0') return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  host_ = host;
  u64 deadline = DRX_NetDeadline(timeout);
  u64 connectTime = DRX_GetAbsTime();
  DRX_NetFd socket;
  DRX_NetTlsContext context;
  if (!DRX_NetConnect(host, port, timeout, &socket, error)) return Drop(*error, error);
  if (handshake_timeout_ != 0) deadline = DRX_NetDeadline(handshake_timeout_);
  if (!DRX_NetClientContext(&context, error) || !channel_.Connect(context.get(), std::move(socket), -1, deadline, error)) {
    return Drop(*error, error);
  }
  u32 code = DRX_ERR_NONE;
  if (!DRX_NetCheckPin(pin_file_, PinEntry(host, port), channel_.PeerFingerprint(), &last_error_text_, &code)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetTransport::Connect: %s", last_error_text_.c_str());
    return Drop(code, error);
  }
  DRX_NetHello mine;
  mine.startTime = StartTime();
  mine.connectTime = connectTime;
  DRX_RandomBytes(mine.nonce, sizeof(mine.nonce));
  return ExchangeHello(mine, deadline, error);
}

int DRX_NetTransport::AcceptConnection(SSL_CTX* context, DRX_NetFd socket, const DRX_NetHelloTimes& times, int stopFd,
                                       u64 deadline, u32* error) {
  u32 ignored = DRX_ERR_NONE;
  if (error == nullptr) error = &ignored;
  Close();
  server_ = true;
  stop_fd_ = stopFd;
  if (!channel_.Accept(context, std::move(socket), stopFd, deadline, error)) return Drop(*error, error);
  DRX_NetHello mine;
  mine.loginMode = times.loginMode;
  mine.startTime = times.serverStart;
  mine.connectTime = times.serverConnect;
  DRX_RandomBytes(mine.nonce, sizeof(mine.nonce));
  return ExchangeHello(mine, deadline, error);
}

int DRX_NetTransport::ExchangeHello(const DRX_NetHello& mine, u64 deadline, u32* error) {
  std::string body;
  DRX_NetEncodeHello(mine, &body);
  DRX_NetFrameKind sent = server_ ? DRX_NetFrameKind::kServerHello : DRX_NetFrameKind::kClientHello;
  DRX_NetFrameKind expected = server_ ? DRX_NetFrameKind::kClientHello : DRX_NetFrameKind::kServerHello;
  DRX_NetFrameHeader header;
  DRX_NetHello theirs;
  if (!Send(sent, 0, body, deadline, error) || !Receive(&header, &body, deadline, error)) return 0;
  if (header.kind != expected || !DRX_NetDecodeHello(body.data(), body.size(), &theirs, error)) {
    return Drop(DRX_ERR_NET_HANDSHAKE, error);
  }
  const DRX_NetHello& server = server_ ? mine : theirs;
  const DRX_NetHello& client = server_ ? theirs : mine;
  server_login_mode_ = server.loginMode;
  server_start_time_ = server.startTime;
  server_connect_time_ = server.connectTime;
  client_start_time_ = client.startTime;
  client_connect_time_ = client.connectTime;
  std::memcpy(server_nonce_, server.nonce, DRX_NET_NONCE_SIZE);
  std::memcpy(client_nonce_, client.nonce, DRX_NET_NONCE_SIZE);
  sequence_ = 0;
  return 1;
}

int DRX_NetTransport::Send(DRX_NetFrameKind kind, u32 sequence, const std::string& body, u64 deadline, u32* error) {
  u32 ignored = DRX_ERR_NONE;
  if (error == nullptr) error = &ignored;
  std::string frame;
  frame.reserve(DRX_NET_HEADER_SIZE + body.size());
  DRX_NetAppendFrame(kind, sequence, body, &frame);
  // A frame cut off half way leaves the stream unusable.
  if (!channel_.Write(frame.data(), frame.size(), stop_fd_, deadline, error)) return Drop(*error, error);
  return 1;
}

int DRX_NetTransport::SendRawBytes(const std::string& bytes, u32 timeout, u32* error) {
  u32 ignored = DRX_ERR_NONE;
  if (error == nullptr) error = &ignored;
  if (!IsConnected()) return Fail(error, DRX_ERR_NET_CLOSED);
  const u64 deadline = DRX_NetDeadline(timeout == 0 ? send_timeout_ : timeout);
  if (!channel_.Write(bytes.data(), bytes.size(), stop_fd_, deadline, error)) return Drop(*error, error);
  return 1;
}

int DRX_NetTransport::Receive(DRX_NetFrameHeader* header, std::string* body, u64 deadline, u32* error) {
  u32 code = DRX_ERR_NONE;
  for (;;) {
    if (inbox_.size() >= DRX_NET_HEADER_SIZE) {
      if (!DRX_NetParseHeader(inbox_.data(), max_body_, header, &code)) {
        ReportRefusedHeader();
        return Drop(code, error);
      }
      size_t total = DRX_NET_HEADER_SIZE + header->bodyLength;
      if (inbox_.size() >= total) {
        body->assign(inbox_, DRX_NET_HEADER_SIZE, header->bodyLength);
        inbox_.erase(0, total);
        // What is left begins the next frame, whose clock starts now.
        frame_begun_ = inbox_.empty() ? 0 : DRX_NetNowMs();
        return 1;
      }
    }
    if (!inbox_.empty() && frame_begun_ == 0) frame_begun_ = DRX_NetNowMs();
    if (!channel_.Read(&inbox_, kReadChunk, stop_fd_, deadline, &frame_begun_, frame_timeout_, &code)) {
      if (code == DRX_ERR_TIMEOUT && frame_timeout_ != 0 && frame_begun_ != 0 &&
          DRX_NetNowMs() >= frame_begun_ + frame_timeout_) {
        DRX_Report()(DRX_LEVEL_WARNING,
                     "DRX_NetTransport: closing the connection with %s: a frame did not arrive whole within %" PRIu32
                     " ms",
                     host_.c_str(), frame_timeout_);
        return Drop(code, error);
      }
      // A time-out keeps what arrived so far; the next wait goes on from there.
      if (code == DRX_ERR_TIMEOUT) return Fail(error, code);
      return Drop(code, error);
    }
  }
}

void DRX_NetTransport::ReportRefusedHeader() const {
  // A header that is well formed but announces more than the limit: the peer's message is
  // refused by the limit, which the user must learn with the request it answers.
  DRX_NetFrameHeader whole;
  u32 ignored = DRX_ERR_NONE;
  if (!DRX_NetParseHeader(inbox_.data(), 0xFFFFFFFFu, &whole, &ignored)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_NetTransport: closing the connection with %s: malformed frame header",
                 host_.c_str());
    return;
  }
  const std::string what = server_ ? std::string("a request") : "the reply of " + awaiting_name_;
  DRX_Report()(DRX_LEVEL_ERROR,
               "DRX_NetTransport: closing the connection with %s: %s (%" PRIu32
               " bytes) exceeds the limit of %" PRIu32 " bytes per message",
               host_.c_str(), what.c_str(), whole.bodyLength, max_body_);
}

int DRX_NetTransport::SendMessageA(u32 timeout, DRX_NetMessage* message, u32* error) {
  return SendMessageBy(DRX_NetDeadline(timeout == 0 ? send_timeout_ : timeout), message, error);
}

int DRX_NetTransport::SendMessageBy(u64 deadline, DRX_NetMessage* message, u32* error) {
  if (message == nullptr) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  if (!IsConnected()) return Fail(error, DRX_ERR_NET_CLOSED);
  std::string body;
  if (!DRX_NetEncodeMessage(*message, &body, error)) return 0;
  if (server_) return Send(DRX_NetFrameKind::kReply, sequence_, body, deadline, error);
  // 0 is the opening exchange's number; requests skip it when the counter wraps.
  if (++sequence_ == 0) ++sequence_;
  awaiting_ = true;
  awaiting_name_ = message->GetCommandName();
  return Send(DRX_NetFrameKind::kRequest, sequence_, body, deadline, error);
}

int DRX_NetTransport::WaitForMessage(u32 timeout, DRX_NetMessage* message, u32* error) {
  return WaitForMessageBy(DRX_NetDeadline(timeout), message, error);
}

int DRX_NetTransport::WaitForMessageBy(u64 deadline, DRX_NetMessage* message, u32* error) {
  if (message == nullptr) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  if (!IsConnected()) return Fail(error, DRX_ERR_NET_CLOSED);
  DRX_NetFrameKind expected = server_ ? DRX_NetFrameKind::kRequest : DRX_NetFrameKind::kReply;
  for (;;) {
    DRX_NetFrameHeader header;
    std::string body;
    if (!Receive(&header, &body, deadline, error)) return 0;
    if (header.kind != expected) return Drop(DRX_ERR_NET_FRAME, error);
    bool late = !server_ && (!awaiting_ || header.sequence != sequence_);
    // A late reply is decoded too: a malformed one still closes the connection.
    DRX_NetMessage discarded;
    u32 code = DRX_ERR_NONE;
    if (!DRX_NetDecodeMessage(body.data(), body.size(), late ? &discarded : message, &code)) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_NetTransport: closing the connection with %s: malformed message",
                   host_.c_str());
      return Drop(code, error);
    }
    if (late) {
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_NetTransport: dropped the late reply %s (number %" PRIu32 ")",
                   discarded.GetCommandName(), header.sequence);
      continue;
    }
    if (server_) sequence_ = header.sequence;
    awaiting_ = false;
    return 1;
  }
}

int DRX_NetTransport::Call(DRX_NetMessage* request, DRX_NetMessage* reply, u32 timeout, u32* error) {
  if (server_) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  u64 deadline = DRX_NetDeadline(timeout);
  return SendMessageBy(deadline, request, error) && WaitForMessageBy(deadline, reply, error);
}

int DRX_NetTransport::ExportLoginKey(u8 key[DRX_NET_LOGIN_KEY_SIZE]) const {
  return channel_.ExportKeyingMaterial(DRX_NET_LOGIN_LABEL, key, DRX_NET_LOGIN_KEY_SIZE);
}
