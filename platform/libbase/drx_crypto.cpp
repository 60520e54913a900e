// Hashes, random bytes, base64 and AES-256-GCM on OpenSSL 3 (EVP interfaces only).

#include "libbase/drx_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace {

// The overload is chosen by pointer type, so both aliases below can share this deleter and every
// early return frees its context.
struct CtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, CtxDeleter>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Shared by the one-shot SHA-256 and MD5 functions. Null data is accepted only with length 0,
// which yields the digest of the empty input.
int Digest(const EVP_MD* md, const void* data, size_t length, u8* digest, unsigned int* digestLength) {
  if (md == nullptr || (data == nullptr && length > 0) || digest == nullptr) return 0;
  return EVP_Digest(data, length, digest, digestLength, md, nullptr) == 1;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64: 'a' gives 26, '0' gives 52. The -1 also covers '=', which is how the decoder
// rejects padding in a wrong place.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// EVP length arguments are int: feed long inputs in pieces.
constexpr size_t kMaxChunk = INT_MAX / 2;

}  // namespace

int DRX_CalcSHA256(const void* data, size_t length, u8 digest[DRX_SHA256_SIZE]) {
  unsigned int n = 0;
  return Digest(EVP_sha256(), data, length, digest, &n);
}

int DRX_CalcSHA256Hex(const void* data, size_t length, std::string* hex) {
  u8 digest[DRX_SHA256_SIZE];
  // The string is assigned only after the hash succeeded, so a failure leaves *hex as it was.
  if (hex == nullptr || !DRX_CalcSHA256(data, length, digest)) return 0;
  *hex = DRX_HexEncode(digest, sizeof digest);
  return 1;
}

int DRX_CalcMD5Hex(const void* data, size_t length, std::string* hex) {
  // Sized for the largest EVP digest; only the n bytes written (16 for MD5) are encoded. The
  // digest can fail where the loaded OpenSSL providers do not offer MD5.
  u8 digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (hex == nullptr || !Digest(EVP_md5(), data, length, digest, &n)) return 0;
  *hex = DRX_HexEncode(digest, n);
  return 1;
}

// The constructor cannot return an error, so ok carries it: true from a successful init until a
// failed Update or the first Final, and every call checks it first.
struct DRX_SHA256::State {
  MdCtx ctx{EVP_MD_CTX_new()};
  bool ok = false;
};

DRX_SHA256::DRX_SHA256() : state_(std::make_unique<State>()) {
  state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) == 1;
}

// Defined here because deleting through unique_ptr needs the complete State, which the header only
// declares.
DRX_SHA256::~DRX_SHA256() = default;

int DRX_SHA256::Update(const void* data, size_t length) {
  if (!state_->ok || (data == nullptr && length > 0)) return 0;
  state_->ok = EVP_DigestUpdate(state_->ctx.get(), data, length) == 1;
  return state_->ok;
}

int DRX_SHA256::Final(u8 digest[DRX_SHA256_SIZE]) {
  if (!state_->ok || digest == nullptr) return 0;
  unsigned int n = 0;
  // Cleared before finishing, whatever the outcome, so a second Final or a later Update returns 0
  // and never touches the finished context.
  state_->ok = false;
  return EVP_DigestFinal_ex(state_->ctx.get(), digest, &n) == 1 && n == DRX_SHA256_SIZE;
}

int DRX_RandomBytes(void* buffer, size_t length) {
  if (buffer == nullptr && length > 0) return 0;
  u8* out = static_cast<u8*>(buffer);
  // RAND_bytes takes an int count. A request of 2147483648 bytes runs as two pieces of 1073741823
  // and one of 2. If a later piece fails, the earlier ones are already in the buffer.
  while (length > 0) {
    size_t n = length < kMaxChunk ? length : kMaxChunk;
    if (RAND_bytes(out, static_cast<int>(n)) != 1) return 0;
    out += n;
    length -= n;
  }
  return 1;
}

std::string DRX_HexEncode(const void* data, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const u8* bytes = static_cast<const u8*>(data);
  std::string hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return hex;
}

std::string DRX_Base64Encode(const void* data, size_t length) {
  const u8* in = static_cast<const u8*>(data);
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    // Three bytes become one 24-bit number, first byte on top, cut into four 6-bit indexes: "Man"
    // gives 19, 22, 5, 46, so "TWFu".
    u32 v = (u32{in[i]} << 16) | (u32{in[i + 1]} << 8) | in[i + 2];
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(kBase64[(v >> 6) & 63]);
    out.push_back(kBase64[v & 63]);
  }
  // One or two bytes are left over, and the missing ones count as zero bits: "M" gives "TQ==",
  // "Ma" gives "TWE=".
  size_t rest = length - i;
  if (rest > 0) {
    u32 v = u32{in[i]} << 16;
    if (rest == 2) v |= u32{in[i + 1]} << 8;
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

int DRX_Base64Decode(const char* text, size_t length, std::string* out) {
  if (out == nullptr || (text == nullptr && length > 0) || length % 4 != 0) return 0;
  std::string result;
  result.reserve(length / 4 * 3);
  for (size_t i = 0; i < length; i += 4) {
    bool last = i + 4 == length;
    int pad = 0;
    // Only the last group may be padded. In "A=BC" or an earlier group the '=' reaches Base64Value
    // and fails.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4 - pad; ++k) {
      v[k] = Base64Value(text[i + k]);
      if (v[k] < 0) return 0;
    }
    // "TQ==" gives 0x4D0000, whose low 16 bits are zero, so it decodes to "M". "TR==" gives
    // 0x4D1000 and is refused, though its top byte is the same.
    u32 bits = (static_cast<u32>(v[0]) << 18) | (static_cast<u32>(v[1]) << 12) | (static_cast<u32>(v[2]) << 6) |
               static_cast<u32>(v[3]);
    // Bits below the last encoded byte must be zero (one text per byte string).
    if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0)) return 0;
    result.push_back(static_cast<char>(bits >> 16));
    if (pad < 2) result.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad < 1) result.push_back(static_cast<char>(bits & 0xFF));
  }
  *out = std::move(result);
  return 1;
}

int DRX_AeadSeal(const u8 key[DRX_AEAD_KEY_SIZE], const void* plain, size_t plainLength, const void* associated,
                 size_t associatedLength, std::string* sealed) {
  // The length limits keep the int casts below in range; the data go to EVP in one call, not in
  // pieces.
  if (key == nullptr || sealed == nullptr || (plain == nullptr && plainLength > 0) ||
      (associated == nullptr && associatedLength > 0) || plainLength > kMaxChunk || associatedLength > kMaxChunk) {
    return 0;
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  u8 nonce[DRX_AEAD_NONCE_SIZE];
  // GCM loses both secrecy and authenticity if a nonce repeats under one key, so each call draws a
  // new one. Its 12 bytes are the GCM default, so no length has to be set.
  if (!ctx || !DRX_RandomBytes(nonce, sizeof nonce) ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) != 1) {
    return 0;
  }
  // Five plain bytes give 33: nonce at 0 to 11, ciphertext at 12 to 16, tag at 17 to 32.
  std::string out(DRX_AEAD_NONCE_SIZE + plainLength + DRX_AEAD_TAG_SIZE, '\0');
  u8* bytes = reinterpret_cast<u8*>(out.data());
  std::copy(nonce, nonce + sizeof nonce, bytes);
  int n = 0;
  // A null output pointer marks the input as associated data, which must go in before any
  // plaintext. The n set here is not part of written.
  if (associatedLength > 0 && EVP_EncryptUpdate(ctx.get(), nullptr, &n, static_cast<const u8*>(associated),
                                                static_cast<int>(associatedLength)) != 1) {
    return 0;
  }
  int written = 0;
  if (plainLength > 0) {
    if (EVP_EncryptUpdate(ctx.get(), bytes + DRX_AEAD_NONCE_SIZE, &n, static_cast<const u8*>(plain),
                          static_cast<int>(plainLength)) != 1) {
      return 0;
    }
    written = n;
  }
  // The tag exists only after the final step, so the order of these conditions matters. GCM adds
  // no padding, so the ciphertext is as long as the plaintext.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes + DRX_AEAD_NONCE_SIZE + written, &n) != 1 ||
      static_cast<size_t>(written + n) != plainLength ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, DRX_AEAD_TAG_SIZE,
                          bytes + DRX_AEAD_NONCE_SIZE + plainLength) != 1) {
    return 0;
  }
  *sealed = std::move(out);
  return 1;
}

int DRX_AeadOpen(const u8 key[DRX_AEAD_KEY_SIZE], const void* sealed, size_t sealedLength, const void* associated,
                 size_t associatedLength, std::string* plain) {
  if (key == nullptr || plain == nullptr || sealed == nullptr || (associated == nullptr && associatedLength > 0) ||
      sealedLength < DRX_AEAD_NONCE_SIZE + DRX_AEAD_TAG_SIZE || sealedLength > kMaxChunk ||
      associatedLength > kMaxChunk) {
    return 0;
  }
  const u8* in = static_cast<const u8*>(sealed);
  // Cannot wrap: the check above requires at least 28 bytes, and exactly 28 means an empty
  // plaintext.
  size_t cipherLength = sealedLength - DRX_AEAD_NONCE_SIZE - DRX_AEAD_TAG_SIZE;
  u8 tag[DRX_AEAD_TAG_SIZE];
  std::copy(in + DRX_AEAD_NONCE_SIZE + cipherLength, in + sealedLength, tag);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, in) != 1) return 0;
  int n = 0;
  if (associatedLength > 0 && EVP_DecryptUpdate(ctx.get(), nullptr, &n, static_cast<const u8*>(associated),
                                                static_cast<int>(associatedLength)) != 1) {
    return 0;
  }
  std::string out(cipherLength, '\0');
  u8* bytes = reinterpret_cast<u8*>(out.data());
  int written = 0;
  if (cipherLength > 0) {
    if (EVP_DecryptUpdate(ctx.get(), bytes, &n, in + DRX_AEAD_NONCE_SIZE, static_cast<int>(cipherLength)) != 1) {
      // A std::string does not clear its memory when freed, so decrypted bytes that were never
      // authenticated are wiped first.
      DRX_Cleanse(out.data(), out.size());
      return 0;
    }
    written = n;
  }
  // The expected tag must be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so *plain is assigned only afterwards.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, DRX_AEAD_TAG_SIZE, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes + written, &n) != 1 || static_cast<size_t>(written + n) != cipherLength) {
    DRX_Cleanse(out.data(), out.size());
    return 0;
  }
  *plain = std::move(out);
  return 1;
}

void DRX_Cleanse(void* data, size_t length) {
  // OPENSSL_cleanse is used because an optimizer may drop a plain memset on memory that is not
  // read again.
  if (data != nullptr && length > 0) OPENSSL_cleanse(data, length);
}
