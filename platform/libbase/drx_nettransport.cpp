// DRX_NetTransport: framing, the opening exchange and request/reply pairing over one channel.

#include "libbase/drx_nettransport.h"

#include <algorithm>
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

int DRX_NetTransport::Fill(size_t bytes, u64 deadline, u32* error) {
  u32 code = DRX_ERR_NONE;
  while (inbox_.size() < bytes) {
    if (!inbox_.empty() && frame_begun_ == 0) frame_begun_ = DRX_NetNowMs();
    if (!channel_.Read(&inbox_, kReadChunk, stop_fd_, deadline, &frame_begun_, frame_timeout_, &code)) {
      if (code == DRX_ERR_TIMEOUT && frame_timeout_ != 0 && frame_begun_ != 0 &&
          DRX_NetNowMs() >= frame_begun_ + frame_timeout_) {
        ReportClosing(DRX_LEVEL_WARNING,
                      DRX_Format("a frame did not arrive whole within %" PRIu32 " ms", frame_timeout_));
        return Drop(code, error);
      }
      // A time-out keeps what arrived so far; the next wait goes on from there.
      if (code == DRX_ERR_TIMEOUT) return Fail(error, code);
      return Drop(code, error);
    }
  }
  return 1;
}

int DRX_NetTransport::Receive(DRX_NetFrameHeader* header, std::string* body, u64 deadline, u32* error,
                              Skipped* skipped) {
  u32 code = DRX_ERR_NONE;
  if (!Fill(DRX_NET_HEADER_SIZE, deadline, error)) return 0;
  if (!DRX_NetParseHeader(inbox_.data(), max_body_, header, &code)) {
    ReportRefusedHeader();
    // A reply over the limit fails as too large, never as a malformed one.
    DRX_NetFrameHeader whole;
    if (!server_ && DRX_NetParseHeader(inbox_.data(), 0xFFFFFFFFu, &whole, nullptr)) code = DRX_ERR_RECORD_TOO_LARGE;
    return Drop(code, error);
  }
  if (skipped != nullptr && gate_ != nullptr && header->kind == DRX_NetFrameKind::kRequest) {
    if (!GateRequest(*header, deadline, error, skipped)) return 0;
    if (*skipped != Skipped::kNone) return 1;
  }
  const size_t total = DRX_NET_HEADER_SIZE + header->bodyLength;
  if (!Fill(total, deadline, error)) return 0;
  body->assign(inbox_, DRX_NET_HEADER_SIZE, header->bodyLength);
  inbox_.erase(0, total);
  gated_ = false;
  // What is left begins the next frame, whose clock starts now.
  frame_begun_ = inbox_.empty() ? 0 : DRX_NetNowMs();
  return 1;
}

int DRX_NetTransport::GateRequest(const DRX_NetFrameHeader& header, u64 deadline, u32* error, Skipped* skipped) {
  // A wait that timed out comes back here with the room already taken.
  if (gated_) return 1;
  // The name is the first thing of the body: its length byte, then the name.
  size_t nameBytes = 0;
  if (header.bodyLength > 0) {
    if (!Fill(DRX_NET_HEADER_SIZE + 1, deadline, error)) return 0;
    nameBytes = std::min<size_t>(1 + static_cast<u8>(inbox_[DRX_NET_HEADER_SIZE]), header.bodyLength);
    if (!Fill(DRX_NET_HEADER_SIZE + nameBytes, deadline, error)) return 0;
  }
  gate_name_.clear();
  // A malformed name keeps the empty one, and its body the decoder's refusal.
  DRX_NetPeekName(inbox_.data() + DRX_NET_HEADER_SIZE, nameBytes, &gate_name_);
  const DRX_NetRequestGate::Limit limit = gate_->BodyLimit(gate_name_);
  if (header.bodyLength > limit.bytes) {
    if (!limit.callable) {
      *skipped = Skipped::kNotCallable;
      return Skip(DRX_NET_HEADER_SIZE + header.bodyLength, deadline, error);
    }
    ReportRefusedHeader(gate_name_, limit.bytes);
    return Drop(DRX_ERR_NET_FRAME, error);
  }
  switch (gate_->Take(u64{header.bodyLength} + DRX_NetDecodeBudget(header.bodyLength))) {
    case DRX_NetRequestGate::Room::kTaken:
      break;
    case DRX_NetRequestGate::Room::kClosing:
      return Drop(DRX_ERR_STOPPED, error);
    case DRX_NetRequestGate::Room::kRefused:
      *skipped = Skipped::kNoRoom;
      return Skip(DRX_NET_HEADER_SIZE + header.bodyLength, deadline, error);
  }
  gated_ = true;
  // A wait for room was the server's own: the rest of the frame has its whole time from now.
  if (frame_begun_ != 0) frame_begun_ = DRX_NetNowMs();
  return 1;
}

int DRX_NetTransport::Skip(size_t bytes, u64 deadline, u32* error) {
  for (;;) {
    const size_t dropped = std::min(bytes, inbox_.size());
    inbox_.erase(0, dropped);
    bytes -= dropped;
    if (bytes == 0) break;
    // Only a server skips, and its waits have no time-out: a failure ends the connection.
    if (!Fill(1, deadline, error)) return Drop(error ? *error : DRX_ERR_NET_CLOSED, error);
  }
  frame_begun_ = inbox_.empty() ? 0 : DRX_NetNowMs();
  return 1;
}

void DRX_NetTransport::ReportRefusedHeader(const std::string& name, u32 limit) const {
  // A header that is well formed but announces more than the limit: the peer's message is
  // refused by the limit, which the user must learn with the request it answers.
  DRX_NetFrameHeader whole;
  u32 ignored = DRX_ERR_NONE;
  if (!DRX_NetParseHeader(inbox_.data(), 0xFFFFFFFFu, &whole, &ignored)) {
    ReportClosing(DRX_LEVEL_WARNING, "malformed frame header");
    return;
  }
  std::string what = server_ ? std::string("a request") : "the reply of " + awaiting_name_;
  if (server_ && !name.empty()) what += " " + name;
  ReportClosing(DRX_LEVEL_ERROR, DRX_Format("%s (%" PRIu32 " bytes) exceeds the limit of %" PRIu32 " bytes per message",
                                            what.c_str(), whole.bodyLength, limit != 0 ? limit : max_body_));
}

void DRX_NetTransport::ReportClosing(u32 level, const std::string& reason) const {
  if (closing_report_ && closing_report_(level, reason)) return;
  DRX_Report()(level, "DRX_NetTransport: closing the connection with %s: %s", host_.c_str(), reason.c_str());
}

int DRX_NetTransport::SendMessageA(u32 timeout, DRX_NetMessage* message, u32* error) {
  return SendMessageBy(DRX_NetDeadline(timeout == 0 ? send_timeout_ : timeout), message, error);
}

int DRX_NetTransport::SendMessageBy(u64 deadline, DRX_NetMessage* message, u32* error) {
  if (message == nullptr) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  if (!IsConnected()) return Fail(error, DRX_ERR_NET_CLOSED);
  std::string body;
  u32 code = DRX_ERR_NONE;
  const int encoded = DRX_NetEncodeMessage(*message, &body, &code);
  if (server_ && (!encoded || body.size() > DRX_NET_MAX_REPLY_BODY)) {
    // Never a reply the client would refuse, nor one cut short: the request is refused instead.
    const std::string reason =
        encoded ? DRX_Format("The reply of %s would be %zu bytes, more than the %" PRIu32
                             " bytes a client takes; ask for less at once.",
                             awaiting_name_.c_str(), body.size(), DRX_NET_MAX_REPLY_BODY)
                : DRX_Format("The reply of %s is too large to send (%s).", awaiting_name_.c_str(),
                             DRX_GetErrorText(code).c_str());
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_NetTransport: to %s: %s", host_.c_str(), reason.c_str());
    DRX_NetMessage refusal;
    refusal.Init("ERR");
    refusal.GetData()->AddField(DRX_NET_REFUSAL_REASON, reason);
    body.clear();
    if (!DRX_NetEncodeMessage(refusal, &body, error)) return 0;
  } else if (!encoded) {
    return Fail(error, code);
  }
  last_sent_ = body.size();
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
    skipped_ = Skipped::kNone;
    if (!Receive(&header, &body, deadline, error, server_ ? &skipped_ : nullptr)) return 0;
    if (header.kind != expected) return Drop(DRX_ERR_NET_FRAME, error);
    if (skipped_ != Skipped::kNone) {
      // Read past unseen: the server answers it by its name alone.
      message->Init(gate_name_.c_str());
      sequence_ = header.sequence;
      awaiting_name_ = gate_name_;
      return 1;
    }
    bool late = !server_ && (!awaiting_ || header.sequence != sequence_);
    // A late reply is decoded too: a malformed one still closes the connection. A request is
    // held to its decoding budget; a reply to the node limit alone, so that whatever a server
    // sends within the body limit is taken whole.
    DRX_NetMessage discarded;
    u32 code = DRX_ERR_NONE;
    u64 cost = 0;
    const u64 budget = server_ ? DRX_NetDecodeBudget(body.size()) : ~0ull;
    if (!DRX_NetDecodeMessage(body.data(), body.size(), late ? &discarded : message, &code, budget, &cost)) {
      ReportClosing(DRX_LEVEL_WARNING, code == DRX_ERR_RECORD_TOO_LARGE
                                           ? "its message's record costs more than its decoding may take"
                                           : "malformed message");
      return Drop(code == DRX_ERR_RECORD_TOO_LARGE ? DRX_ERR_NET_FRAME : code, error);
    }
    if (server_ && gate_ != nullptr) {
      std::string().swap(body);
      gate_->Settle(cost);
    }
    if (late) {
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_NetTransport: dropped the late reply %s (number %" PRIu32 ")",
                   discarded.GetCommandName(), header.sequence);
      continue;
    }
    if (server_) {
      sequence_ = header.sequence;
      awaiting_name_ = message->GetCommandName();
    }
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
