// Small cryptographic helpers on OpenSSL: hashes (SHA-256, and MD5 for the old login
// signature), random bytes, strict base64, and AES-256-GCM sealing of a byte string.
// Secrets passed in are never reported; callers wipe their own copies.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "libbase/drx_types.h"

inline constexpr size_t DRX_SHA256_SIZE = 32;
inline constexpr size_t DRX_AEAD_KEY_SIZE = 32;
inline constexpr size_t DRX_AEAD_NONCE_SIZE = 12;
inline constexpr size_t DRX_AEAD_TAG_SIZE = 16;

// SHA-256 of `length` bytes into 32 raw bytes.
int DRX_CalcSHA256(const void* data, size_t length, u8 digest[DRX_SHA256_SIZE]);
// SHA-256 as 64 lower-case hex digits.
int DRX_CalcSHA256Hex(const void* data, size_t length, std::string* hex);
// MD5 as 32 lower-case hex digits (only for the signature text of the old login).
int DRX_CalcMD5Hex(const void* data, size_t length, std::string* hex);

// Incremental SHA-256 for data that comes in parts.
class DRX_SHA256 {
 public:
  DRX_SHA256();
  ~DRX_SHA256();
  DRX_SHA256(const DRX_SHA256&) = delete;
  DRX_SHA256& operator=(const DRX_SHA256&) = delete;

  int Update(const void* data, size_t length);
  // Writes the digest; the object cannot be updated afterwards.
  int Final(u8 digest[DRX_SHA256_SIZE]);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Fills buffer with cryptographically strong random bytes.
int DRX_RandomBytes(void* buffer, size_t length);

// Lower-case hex of raw bytes.
std::string DRX_HexEncode(const void* data, size_t length);

// Standard base64 (RFC 4648, with padding).
std::string DRX_Base64Encode(const void* data, size_t length);
// Strict decoding: padding required, no whitespace or foreign characters; 0 on bad text
// (*out is then unchanged).
int DRX_Base64Decode(const char* text, size_t length, std::string* out);

// AES-256-GCM: *sealed receives nonce (12 bytes) || ciphertext || tag (16 bytes), with a
// fresh random nonce. The associated data are authenticated, not encrypted.
int DRX_AeadSeal(const u8 key[DRX_AEAD_KEY_SIZE], const void* plain, size_t plainLength, const void* associated,
                 size_t associatedLength, std::string* sealed);
// Reverses DRX_AeadSeal; 0 on a wrong key or any change of sealed data or associated data
// (*plain is then unchanged).
int DRX_AeadOpen(const u8 key[DRX_AEAD_KEY_SIZE], const void* sealed, size_t sealedLength, const void* associated,
                 size_t associatedLength, std::string* plain);

// Overwrites memory so that secrets do not linger.
void DRX_Cleanse(void* data, size_t length);
