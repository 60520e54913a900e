// Data signatures: the digests and checksums a copy is verified with (SHA-256, SHA-1, MD5,
// CRC-64/XZ, CRC-32, BLAKE2s-256, BLAKE2b-512, SHA-512), computed in parts or over a whole
// file, and their text form. Not for passwords, keys or record integrity (drx_crypto.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "libbase/drx_object.h"

class DRX_Event;

// Signature kinds, numbered as the copy option CopyVerifyMode stores them.
enum : u32 {
  DRX_SIGNATURE_SHA256 = 0,
  DRX_SIGNATURE_SHA1 = 1,
  DRX_SIGNATURE_MD5 = 2,
  DRX_SIGNATURE_CRC64 = 3,   // CRC-64/XZ (ECMA-182 polynomial, reflected, all ones in and out)
  DRX_SIGNATURE_CRC32 = 4,   // the CRC-32 of zip and gzip (zlib)
  DRX_SIGNATURE_BLAKE2S = 5, // BLAKE2s with a 256-bit digest
  DRX_SIGNATURE_BLAKE2B = 6, // BLAKE2b with a 512-bit digest
  DRX_SIGNATURE_SHA512 = 7,
  DRX_SIGNATURE_KINDS = 8,
  DRX_SIGNATURE_INVALID = 0xFFFFFFFFu,
};

// Size of the text buffers callers pass (the longest text, SHA-512 and BLAKE2b, is 128
// digits and the terminator).
inline constexpr u32 DRX_SIGNATURE_TEXT_SIZE = 260;
// The longest digest in bytes.
inline constexpr u32 DRX_SIGNATURE_MAX_DIGEST = 64;
// Block size of the whole-file signature.
inline constexpr u32 DRX_SIGNATURE_FILE_BLOCK = 0x40000;

// The kind named by a keyword: "SHA256", "SHA1", "MD5", "CRC64", "CRC32", "BLAKE2S",
// "BLAKE2B", "SHA512" (ASCII case ignored). DRX_SIGNATURE_INVALID for anything else.
u32 DRX_GetSignatureType(const char* name);
// The keyword of a kind; null for an unknown kind.
const char* DRX_GetSignatureName(u32 type);
// Digest length of a kind in bytes (4 for CRC-32, 8 for CRC-64); 0 for an unknown kind.
u32 DRX_GetSignatureLength(u32 type);

// One signature being computed: Init with a kind, Update with each block in order, Finish
// into the text form. The text form is the digest in lower-case hexadecimal, two digits a
// byte in digest order; a CRC is written as its value, most significant digit first
// (CRC-32 of "123456789": "cbf43926"), so it reads like the common tools print it.
// Two texts are equal exactly when kind and digest are equal in length and value.
//
// Copies carry the state: a copy taken in the middle goes on independently. Used by one
// thread at a time.
class DRX_DataSignature : public DRX_Object {
 public:
  DRX_DataSignature();
  ~DRX_DataSignature() override;
  DRX_DataSignature(const DRX_DataSignature& other);
  DRX_DataSignature& operator=(const DRX_DataSignature& other);

  // Starts a signature of the kind (a running one is dropped). 0 for an unknown kind, or
  // when the crypto library refuses the digest (the object is then not started).
  int Init(u32 type);
  // Adds bytes. 0 when no signature is running (before Init or after Finish).
  int Update(const void* data, size_t length);
  // Ends the signature and writes its text (needs 2 * length + 1 bytes; 260 always fits).
  // 0 when none was running or the buffer is too small (the text is then empty when size
  // is not 0). The object must be started again with Init before the next Update.
  int Finish(char* text, u32 size);
  int Finish(std::string* text);
  // Ends the signature and writes the raw digest (its length into *length).
  int FinishRaw(u8* digest, u32 size, u32* length);
  // Drops a running signature.
  void Reset();

  // The kind given to Init, DRX_SIGNATURE_INVALID before.
  u32 GetType() const { return type_; }
  // 1 between Init and Finish.
  int IsStarted() const { return started_ ? 1 : 0; }

 private:
  struct Digest;  // the crypto library's digest context
  int FinishDigest(u8* digest, u32* length);

  u32 type_ = DRX_SIGNATURE_INVALID;
  bool started_ = false;
  u64 crc_ = 0;  // running CRC-32 / CRC-64
  std::unique_ptr<Digest> digest_;
};

// The signature text of a block of data. 0 for an unknown kind or a short buffer.
int DRX_CalcDataSignature(u32 type, const void* data, size_t length, char* text, u32 size);
std::string DRX_CalcDataSignature(u32 type, const void* data, size_t length);

// Options of DRX_CalcFileSignature.
enum : u32 {
  // Read past the page cache (O_DIRECT with aligned blocks) so that a file just written is
  // read back from the device; file systems that refuse it are read normally.
  DRX_SIGNATURE_UNBUFFERED = 0x1,
};

// The signature text of a whole file, read in blocks of 256 KiB. The file must be a regular
// file (a final symlink is refused); an empty file has the signature of no data.
// stopEvent (optional) is tested after every block. Errors in *error: DRX_ERR_SIG_OPEN when
// the file cannot be opened or is no regular file, DRX_ERR_SIG_SIZE when its size cannot be
// read, DRX_ERR_NO_OBJECT when no buffer can be had, the translated read error
// (DRX_TranslateFileError), DRX_ERR_STOPPED when the event was set, DRX_ERR_SIGNATURE for
// an unknown kind or a digest that cannot be computed, DRX_ERR_BUFFER_TOO_SMALL for a text
// buffer below the kind's length. *bytes (optional) receives the bytes read.
int DRX_CalcFileSignature(const char* path, u32 type, u32 options, DRX_Event* stopEvent, char* text, u32 size,
                          u32* error, u64* bytes = nullptr);
