// The wire form of the command protocol: a fixed 16-byte frame header, then the body. A
// message body is the name, the control words and the record tree; a hello body opens a
// connection. Pure functions over bytes (docs/protocol.md has the layouts).
#pragma once

#include <cstddef>
#include <string>

#include "libbase/drx_types.h"

class DRX_NetMessage;

inline constexpr size_t DRX_NET_HEADER_SIZE = 16;
// "CVNF" as the first four bytes of every frame.
inline constexpr u32 DRX_NET_MAGIC = 0x464E5643;
// The largest body a transport accepts unless set otherwise.
inline constexpr u32 DRX_NET_DEFAULT_MAX_BODY = 64u * 1024 * 1024;
// The largest reply body a server sends: what every client takes (its default body limit).
// A larger reply is replaced by a refusal that says so.
inline constexpr u32 DRX_NET_MAX_REPLY_BODY = DRX_NET_DEFAULT_MAX_BODY;
// The largest body a server accepts from a connection that has not logged in.
inline constexpr u32 DRX_NET_PRELOGIN_MAX_BODY = 64u * 1024;
// The largest request body of an operation that takes numbers alone, or that the connection
// may not call (a refusal needs no body), and of one whose inputs are texts.
inline constexpr u32 DRX_NET_SMALLEST_BODY = 4096;
inline constexpr u32 DRX_NET_TEXT_BODY = 64u * 1024;
// The longest command name on the wire.
inline constexpr u32 DRX_NET_MAX_NAME = 63;
// Version of the opening exchange.
inline constexpr u32 DRX_NET_PROTOCOL_VERSION = 1;
inline constexpr size_t DRX_NET_NONCE_SIZE = 32;
inline constexpr size_t DRX_NET_HELLO_SIZE = 56;

enum class DRX_NetFrameKind : u8 {
  kServerHello = 1,
  kClientHello = 2,
  kRequest = 3,
  kReply = 4,
};

struct DRX_NetFrameHeader {
  DRX_NetFrameKind kind = DRX_NetFrameKind::kRequest;
  u32 sequence = 0;
  u32 bodyLength = 0;
};

// What each end tells the other after the secure channel is up. The client's login mode
// is 0 and carries no meaning.
struct DRX_NetHello {
  u32 version = DRX_NET_PROTOCOL_VERSION;
  u32 loginMode = 0;
  u64 startTime = 0;
  u64 connectTime = 0;
  u8 nonce[DRX_NET_NONCE_SIZE] = {};
};

// Appends header and body as one frame.
void DRX_NetAppendFrame(DRX_NetFrameKind kind, u32 sequence, const std::string& body, std::string* out);
// Reads a header from DRX_NET_HEADER_SIZE bytes. Wrong magic, an unknown kind, flags or
// reserved bits set, or a body over maxBody give 0 with DRX_ERR_NET_FRAME.
int DRX_NetParseHeader(const void* data, u32 maxBody, DRX_NetFrameHeader* out, u32* error);

// Message body: name length (1 byte, at most 63), name, control code and control flags
// (u32 each), then the record tree. Encoding fails (DRX_ERR_RECORD_TOO_LARGE) for a record
// the decoder would refuse.
int DRX_NetEncodeMessage(const DRX_NetMessage& message, std::string* body, u32* error);
// How many times its length on the wire a message body's decoded record may cost the
// receiver's heap (DRX_RecordNodeCost), and what any body may cost: a small body's record
// never needs more than DRX_NET_DECODE_FLOOR.
inline constexpr u32 DRX_NET_DECODE_FACTOR = 20;
inline constexpr u64 DRX_NET_DECODE_FLOOR = 64 * 1024;
// The most a decoded body of `length` bytes may cost.
inline constexpr u64 DRX_NetDecodeBudget(size_t length) {
  return u64{DRX_NET_DECODE_FACTOR} * length > DRX_NET_DECODE_FLOOR ? u64{DRX_NET_DECODE_FACTOR} * length
                                                                     : DRX_NET_DECODE_FLOOR;
}

// Fills `message` from a body that the encoding must use up exactly; on any fault 0 with
// DRX_ERR_NET_FRAME and the message unchanged. The record is decoded once, straight into the
// message, within `maxCost` bytes of heap; a record that would cost more gives
// DRX_ERR_RECORD_TOO_LARGE. *cost (when given) receives what the decoded record costs.
int DRX_NetDecodeMessage(const void* body, size_t length, DRX_NetMessage* message, u32* error, u64 maxCost,
                         u64* cost = nullptr);
// Within DRX_NetDecodeBudget(length).
int DRX_NetDecodeMessage(const void* body, size_t length, DRX_NetMessage* message, u32* error);
// The command name a body begins with: 0 when the body is too short for it or the name is
// malformed. For choosing a request's limits before the rest of its body is read.
int DRX_NetPeekName(const void* body, size_t length, std::string* name);

void DRX_NetEncodeHello(const DRX_NetHello& hello, std::string* body);
// A body of another size or version gives 0 with DRX_ERR_NET_HANDSHAKE.
int DRX_NetDecodeHello(const void* body, size_t length, DRX_NetHello* hello, u32* error);
