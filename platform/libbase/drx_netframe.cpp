// Frame header, message body and hello body of the command protocol, all little-endian.

#include "libbase/drx_netframe.h"

#include <cstring>
#include <memory>

#include "libbase/drx_errors.h"
#include "libbase/drx_io.h"
#include "libbase/drx_netmessage.h"
#include "libbase/drx_record_codec.h"

namespace {


int Fail(u32* error, u32 code) {
  if (error) *error = code;
  return 0;
}

}  // namespace

// Appends after whatever *out already holds, so frames can be queued back to back. The header is 4
// + 1 + 1 + 2 + 4 + 4 = 16 bytes, at the offsets DRX_NetParseHeader reads: kind at 4, sequence at
// 8, body length at 12.
void DRX_NetAppendFrame(DRX_NetFrameKind kind, u32 sequence, const std::string& body, std::string* out) {
  DRX_PutLE32(out, DRX_NET_MAGIC);
  out->push_back(static_cast<char>(kind));
  out->push_back('\0');  // flags
  out->append(2, '\0');  // reserved
  DRX_PutLE32(out, sequence);
  DRX_PutLE32(out, static_cast<u32>(body.size()));
  out->append(body);
}

// There is no length parameter: the caller must have the whole header in hand. *out is written
// after the last check, so a refused header leaves it untouched.
int DRX_NetParseHeader(const void* data, u32 maxBody, DRX_NetFrameHeader* out, u32* error) {
  const u8* p = static_cast<const u8*>(data);
  u8 kind = p[4];
  if (DRX_GetLE32(p) != DRX_NET_MAGIC || kind < static_cast<u8>(DRX_NetFrameKind::kServerHello) ||
      kind > static_cast<u8>(DRX_NetFrameKind::kReply) || p[5] != 0 || p[6] != 0 || p[7] != 0) {
    return Fail(error, DRX_ERR_NET_FRAME);
  }
  u32 length = DRX_GetLE32(p + 12);
  // The length is the peer's claim, so it is held against the limit before the caller can act on
  // it; a body of exactly maxBody passes.
  if (length > maxBody) return Fail(error, DRX_ERR_NET_FRAME);
  out->kind = static_cast<DRX_NetFrameKind>(kind);
  out->sequence = DRX_GetLE32(p + 8);
  out->bodyLength = length;
  return 1;
}

// Builds in a local string and swaps at the end, so *body keeps its old contents when the record
// cannot be encoded.
int DRX_NetEncodeMessage(const DRX_NetMessage& message, std::string* body, u32* error) {
  const char* name = message.GetCommandName();
  // The cap of 63 keeps the length within its one byte and within what the decoder accepts.
  size_t nameLength = strnlen(name, DRX_NET_MAX_NAME);
  std::string out;
  out.push_back(static_cast<char>(nameLength));
  out.append(name, nameLength);
  DRX_PutLE32(&out, message.GetControlCode());
  DRX_PutLE32(&out, message.GetControlFlags());
  if (!DRX_EncodeRecordTree(*message.GetData(), &out, error)) return 0;
  body->swap(out);
  return 1;
}

int DRX_NetPeekName(const void* body, size_t length, std::string* name) {
  const u8* p = static_cast<const u8*>(body);
  if (length < 1) return 0;
  const size_t nameLength = p[0];
  // The length test must precede memchr, which would otherwise read past a short body. A zero byte
  // is refused because the name ends up as a C string and would be cut there.
  if (nameLength > DRX_NET_MAX_NAME || length < 1 + nameLength || memchr(p + 1, '\0', nameLength) != nullptr) return 0;
  name->assign(reinterpret_cast<const char*>(p + 1), nameLength);
  return 1;
}

int DRX_NetDecodeMessage(const void* body, size_t length, DRX_NetMessage* message, u32* error) {
  // A 1,000-byte body gets the floor of 65,536, since 20 * 1,000 is less; a 10,000-byte body gets
  // 200,000.
  return DRX_NetDecodeMessage(body, length, message, error, DRX_NetDecodeBudget(length));
}

int DRX_NetDecodeMessage(const void* body, size_t length, DRX_NetMessage* message, u32* error, u64 maxCost,
                         u64* cost) {
  const u8* p = static_cast<const u8*>(body);
  if (length < 1) return Fail(error, DRX_ERR_NET_FRAME);
  size_t nameLength = p[0];
  // Where the record starts: a 5-byte name gives 1 + 5 + 8 = 14. The decoder moves this on, and it
  // must end at length, so trailing bytes are refused.
  size_t position = 1 + nameLength + 8;
  if (nameLength > DRX_NET_MAX_NAME || length < position || memchr(p + 1, '\0', nameLength) != nullptr) {
    return Fail(error, DRX_ERR_NET_FRAME);
  }
  std::unique_ptr<DRX_ConfigObj> record;
  u32 code = DRX_ERR_NONE;
  DRX_RecordDecodeBudget budget;
  budget.maxBytes = maxCost;
  const int decoded = DRX_DecodeRecordTree(p, length, &position, &record, &budget, &code);
  // Set before the result is checked, so the caller also learns the cost of a failed decode.
  if (cost) *cost = budget.used;
  if (!decoded || position != length) {
    return Fail(error, code == DRX_ERR_NO_OBJECT || code == DRX_ERR_RECORD_TOO_LARGE ? code : DRX_ERR_NET_FRAME);
  }
  // Decoded once and handed over whole: a large request is never copied.
  message->GetData()->TakeTree(*record);
  char name[DRX_NET_MAX_NAME + 1];
  std::memcpy(name, p + 1, nameLength);
  name[nameLength] = '\0';
  message->SetCommandName(name);
  // With a 5-byte name the code is read at offset 6 and the flags at 10, just before the record at
  // 14.
  message->SetControlCode(DRX_GetLE32(p + 1 + nameLength));
  message->SetControlFlags(DRX_GetLE32(p + 5 + nameLength));
  return 1;
}

// Field order and widths must match DRX_NetDecodeHello: 4 + 4 + 8 + 8 + 32 = 56 bytes,
// DRX_NET_HELLO_SIZE.
void DRX_NetEncodeHello(const DRX_NetHello& hello, std::string* body) {
  body->clear();
  DRX_PutLE32(body, hello.version);
  DRX_PutLE32(body, hello.loginMode);
  DRX_PutLE64(body, hello.startTime);
  DRX_PutLE64(body, hello.connectTime);
  body->append(reinterpret_cast<const char*>(hello.nonce), sizeof(hello.nonce));
}

int DRX_NetDecodeHello(const void* body, size_t length, DRX_NetHello* hello, u32* error) {
  const u8* p = static_cast<const u8*>(body);
  // The size is tested first, so the version is not read from a body too short to hold it.
  if (length != DRX_NET_HELLO_SIZE || DRX_GetLE32(p) != DRX_NET_PROTOCOL_VERSION) return Fail(error, DRX_ERR_NET_HANDSHAKE);
  hello->version = DRX_GetLE32(p);
  hello->loginMode = DRX_GetLE32(p + 4);
  hello->startTime = DRX_GetLE64(p + 8);
  hello->connectTime = DRX_GetLE64(p + 16);
  std::memcpy(hello->nonce, p + 24, DRX_NET_NONCE_SIZE);
  return 1;
}
