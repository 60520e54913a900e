// Data signatures on OpenSSL EVP (MD5, SHA-1, SHA-256, SHA-512, BLAKE2s-256, BLAKE2b-512),
// zlib's CRC-32 and a table-driven CRC-64/XZ of our own, plus the whole-file signature
// that copy verification reads through.

#include "libbase/drx_signature.h"

#include "libbase/drx_fsutil.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"

namespace {

// One row per kind, in kind order. `evpName` is null for the CRCs.
struct SignatureKind {
  // Must equal the row's index, because FindKind uses the type as a subscript.
  u32 type;
  const char* name;
  const char* evpName;
  // In bytes. It sizes the callers' buffers and is compared with the length EVP reports at the
  // end.
  u32 length;
};

constexpr SignatureKind kKinds[DRX_SIGNATURE_KINDS] = {
    {DRX_SIGNATURE_SHA256, "SHA256", "SHA256", 32},
    {DRX_SIGNATURE_SHA1, "SHA1", "SHA1", 20},
    {DRX_SIGNATURE_MD5, "MD5", "MD5", 16},
    {DRX_SIGNATURE_CRC64, "CRC64", nullptr, 8},
    {DRX_SIGNATURE_CRC32, "CRC32", nullptr, 4},
    {DRX_SIGNATURE_BLAKE2S, "BLAKE2S", "BLAKE2S-256", 32},
    {DRX_SIGNATURE_BLAKE2B, "BLAKE2B", "BLAKE2B-512", 64},
    {DRX_SIGNATURE_SHA512, "SHA512", "SHA512", 64},
};

// The range check comes before the subscript, so DRX_SIGNATURE_INVALID and other unknown values
// give null.
const SignatureKind* FindKind(u32 type) { return type < DRX_SIGNATURE_KINDS ? &kKinds[type] : nullptr; }

// The digests are fetched from the provider once per process (a fetch per Init would cost
// a provider look-up per file). A digest the provider refuses stays null.
class DigestTable {
 public:
  // The CRC rows have no EVP name and are skipped; their entries keep the null from the member's
  // initializer.
  DigestTable() {
    for (const SignatureKind& kind : kKinds) {
      if (kind.evpName != nullptr) md_[kind.type] = EVP_MD_fetch(nullptr, kind.evpName, nullptr);
    }
  }
  // Entries that hold no digest are null, which EVP_MD_free ignores.
  ~DigestTable() {
    for (EVP_MD* md : md_) EVP_MD_free(md);
  }
  // A copy would free the same digest handles a second time.
  DigestTable(const DigestTable&) = delete;
  DigestTable& operator=(const DigestTable&) = delete;

  const EVP_MD* Get(u32 type) const { return type < DRX_SIGNATURE_KINDS ? md_[type] : nullptr; }

 private:
  std::array<EVP_MD*, DRX_SIGNATURE_KINDS> md_{};  // written only by the constructor
};

const DigestTable& Digests() {
  // Built on the first call; the language makes other threads that arrive meanwhile wait until the
  // constructor is done.
  static const DigestTable table;
  return table;
}

// CRC-64/XZ: polynomial 0x42F0E1EBA9EA3693 reflected, initial value and final xor all ones.
// Eight tables let the loop take eight bytes a step (slicing by eight).
constexpr u64 kCrc64Poly = 0xC96C5795D7870F42ull;

using Crc64Tables = std::array<std::array<u64, 256>, 8>;

// t[0][i] is the register after the single byte i, and t[k][i] the register after that byte and k
// zero bytes. That lets the update look up eight bytes independently and xor the results.
constexpr Crc64Tables MakeCrc64Tables() {
  Crc64Tables t{};
  for (u32 i = 0; i < 256; ++i) {
    u64 crc = i;
    // For i = 128 seven shifts bring the bit down to 1 and the eighth step xors in the polynomial,
    // so t[0][128] is kCrc64Poly itself.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ kCrc64Poly : crc >> 1;
    t[0][i] = crc;
  }
  for (u32 i = 0; i < 256; ++i) {
    // Feeds one more zero byte through table 0, which is why table 0 is completed in a loop of its
    // own first.
    for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

// Computed at compile time, so the tables are ready even for code that runs during static
// initialization.
constexpr Crc64Tables kCrc64 = MakeCrc64Tables();

// Continues a CRC-64 whose register (not yet inverted at the end) is `crc`.
u64 Crc64Update(u64 crc, const u8* p, size_t n) {
  while (n >= 8) {
    u64 word = 0;
    for (int i = 7; i >= 0; --i) word = (word << 8) | p[i];  // little-endian load
    crc ^= word;
    // The lowest byte came first in the data and has seven more behind it, so it uses table 7; the
    // highest byte has none behind it and uses table 0.
    crc = kCrc64[7][crc & 0xFF] ^ kCrc64[6][(crc >> 8) & 0xFF] ^ kCrc64[5][(crc >> 16) & 0xFF] ^
          kCrc64[4][(crc >> 24) & 0xFF] ^ kCrc64[3][(crc >> 32) & 0xFF] ^ kCrc64[2][(crc >> 40) & 0xFF] ^
          kCrc64[1][(crc >> 48) & 0xFF] ^ kCrc64[0][crc >> 56];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = kCrc64[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Returns the function result that belongs to the code, 1 for DRX_ERR_NONE and 0 otherwise, so a
// caller can store the error and return in one statement.
int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

u32 DRX_GetSignatureType(const char* name) {
  if (name == nullptr) return DRX_SIGNATURE_INVALID;
  for (const SignatureKind& kind : kKinds) {
    if (strcasecmp(name, kind.name) == 0) return kind.type;
  }
  return DRX_SIGNATURE_INVALID;
}

const char* DRX_GetSignatureName(u32 type) {
  const SignatureKind* kind = FindKind(type);
  return kind != nullptr ? kind->name : nullptr;
}

u32 DRX_GetSignatureLength(u32 type) {
  const SignatureKind* kind = FindKind(type);
  return kind != nullptr ? kind->length : 0;
}

// ---- DRX_DataSignature ----

struct DRX_DataSignature::Digest {
  Digest() : ctx(EVP_MD_CTX_new()) {}
  ~Digest() { EVP_MD_CTX_free(ctx); }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // Null when the allocation failed; Init and the assignment test it before use.
  EVP_MD_CTX* ctx;
};

// Constructor and destructor are defined here because unique_ptr needs the complete Digest type,
// which the header only declares.
DRX_DataSignature::DRX_DataSignature() = default;
DRX_DataSignature::~DRX_DataSignature() = default;

DRX_DataSignature::DRX_DataSignature(const DRX_DataSignature& other) : DRX_Object() { *this = other; }

// Copies the plain fields first, then duplicates the EVP context, so that both objects can go on
// separately. An existing context of this object is reused as the target.
DRX_DataSignature& DRX_DataSignature::operator=(const DRX_DataSignature& other) {
  if (this == &other) return *this;
  type_ = other.type_;
  started_ = other.started_;
  crc_ = other.crc_;
  // Without a running signature or a context on the other side the fields are enough; this object
  // keeps its own context for a later Init.
  if (!other.started_ || other.digest_ == nullptr) return *this;
  if (digest_ == nullptr) digest_ = std::make_unique<Digest>();
  if (digest_->ctx == nullptr || EVP_MD_CTX_copy_ex(digest_->ctx, other.digest_->ctx) != 1) {
    // The copy cannot go on where the original is: leave it not started, never half a state.
    started_ = false;
  }
  return *this;
}

// Clears the state first and sets type_ and started_ last, so each failing return leaves the
// object not started with an invalid type.
int DRX_DataSignature::Init(u32 type) {
  started_ = false;
  type_ = DRX_SIGNATURE_INVALID;
  const SignatureKind* kind = FindKind(type);
  if (kind == nullptr) return 0;
  if (kind->evpName == nullptr) {
    // The CRC-64 register starts as all ones and is inverted in FinishDigest. zlib does its own
    // inversions inside crc32_z, so its start value is what it returns for a null buffer.
    crc_ = type == DRX_SIGNATURE_CRC64 ? ~0ull : crc32_z(0, nullptr, 0);
  } else {
    const EVP_MD* md = Digests().Get(type);
    if (md == nullptr) {
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_DataSignature::Init: digest not available - %s", kind->evpName);
      return 0;
    }
    if (digest_ == nullptr) digest_ = std::make_unique<Digest>();
    if (digest_->ctx == nullptr || EVP_DigestInit_ex2(digest_->ctx, md, nullptr) != 1) return 0;
  }
  type_ = type;
  started_ = true;
  return 1;
}

int DRX_DataSignature::Update(const void* data, size_t length) {
  if (!started_ || (data == nullptr && length > 0)) return 0;
  // Returning here also keeps a null pointer with length 0 away from crc32_z, which would answer
  // with its start value and lose the running CRC.
  if (length == 0) return 1;
  const u8* bytes = static_cast<const u8*>(data);
  switch (type_) {
    case DRX_SIGNATURE_CRC64: crc_ = Crc64Update(crc_, bytes, length); return 1;
    case DRX_SIGNATURE_CRC32: crc_ = crc32_z(static_cast<uLong>(crc_), bytes, length); return 1;
    default: break;
  }
  if (EVP_DigestUpdate(digest_->ctx, bytes, length) != 1) {
    // The context can't be relied on after a failed update, so a later Finish has to fail rather
    // than give a wrong digest.
    started_ = false;
    return 0;
  }
  return 1;
}

// Shared end of the Finish variants. The caller provides room for the kind's full length. started_
// drops before the computation, so the signature is over even if that fails, while type_ stays
// readable.
int DRX_DataSignature::FinishDigest(u8* digest, u32* length) {
  if (!started_) return 0;
  started_ = false;
  const u32 n = DRX_GetSignatureLength(type_);
  if (type_ == DRX_SIGNATURE_CRC64 || type_ == DRX_SIGNATURE_CRC32) {
    // The value, most significant byte first.
    const u64 value = type_ == DRX_SIGNATURE_CRC64 ? ~crc_ : crc_ & 0xFFFFFFFFu;
    // For the CRC-32 value cbf43926, n is 4 and the shifts are 24, 16, 8 and 0, giving the bytes
    // cb, f4, 39, 26.
    for (u32 i = 0; i < n; ++i) digest[i] = static_cast<u8>(value >> (8 * (n - 1 - i)));
    *length = n;
    return 1;
  }
  unsigned int done = 0;
  // A length other than the table's would break the buffer sizes and texts derived from it, so it
  // counts as a failure.
  if (EVP_DigestFinal_ex(digest_->ctx, digest, &done) != 1 || done != n) return 0;
  *length = n;
  return 1;
}

// A null or short buffer also ends the signature, so a second try with a larger one needs Init and
// the data again. The outputs are written only on success.
int DRX_DataSignature::FinishRaw(u8* digest, u32 size, u32* length) {
  if (digest == nullptr || !started_ || size < DRX_GetSignatureLength(type_)) {
    started_ = false;
    return 0;
  }
  u8 raw[DRX_SIGNATURE_MAX_DIGEST];
  u32 n = 0;
  if (FinishDigest(raw, &n) == 0) return 0;
  std::memcpy(digest, raw, n);
  if (length != nullptr) *length = n;
  return 1;
}

int DRX_DataSignature::Finish(char* text, u32 size) {
  if (text != nullptr && size > 0) text[0] = '\0';
  // SHA-256 needs 2 * 32 + 1 = 65 bytes. The text was emptied just before, so each failure below
  // leaves an empty string.
  if (text == nullptr || !started_ || size < 2 * DRX_GetSignatureLength(type_) + 1) {
    started_ = false;
    return 0;
  }
  u8 raw[DRX_SIGNATURE_MAX_DIGEST];
  u32 n = 0;
  if (FinishDigest(raw, &n) == 0) return 0;
  for (u32 i = 0; i < n; ++i) {
    // The high half of the byte comes first: 0xcb is written as "c", then "b".
    text[2 * i] = kHexDigits[raw[i] >> 4];
    text[2 * i + 1] = kHexDigits[raw[i] & 0xF];
  }
  text[2 * n] = '\0';
  return 1;
}

// Goes through the buffer version, so *text keeps its old content when the call fails.
int DRX_DataSignature::Finish(std::string* text) {
  if (text == nullptr) {
    started_ = false;
    return 0;
  }
  char buffer[DRX_SIGNATURE_TEXT_SIZE];
  if (Finish(buffer, sizeof(buffer)) == 0) return 0;
  *text = buffer;
  return 1;
}

// The digest context is kept, and the next Init can reuse it.
void DRX_DataSignature::Reset() {
  started_ = false;
  type_ = DRX_SIGNATURE_INVALID;
}

int DRX_CalcDataSignature(u32 type, const void* data, size_t length, char* text, u32 size) {
  DRX_DataSignature signature;
  if (signature.Init(type) == 0 || signature.Update(data, length) == 0) {
    // Finish is not reached on this path, so the text has to be emptied here.
    if (text != nullptr && size > 0) text[0] = '\0';
    return 0;
  }
  return signature.Finish(text, size);
}

// An empty string means failure, since each kind's text has at least 8 digits.
std::string DRX_CalcDataSignature(u32 type, const void* data, size_t length) {
  char text[DRX_SIGNATURE_TEXT_SIZE];
  return DRX_CalcDataSignature(type, data, length, text, sizeof(text)) != 0 ? std::string(text) : std::string();
}

// ---- Whole files ----

namespace {

// Alignment of the read buffer for O_DIRECT. The block size has to stay a multiple of it: 0x40000
// is 64 * 4096.
constexpr size_t kDirectAlignment = 4096;

struct FreeDeleter {
  // Memory from aligned_alloc has to go back through free, not delete.
  void operator()(void* p) const { std::free(p); }
};

// read() that retries interruptions; with O_DIRECT refused at the first read, the
// descriptor falls back to buffered reads.
ssize_t ReadBlock(int fd, u8* buffer, size_t length, bool* direct) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, length);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    // Clearing *direct allows this fallback once; a further EINVAL is returned as an ordinary read
    // error.
    if (errno == EINVAL && *direct) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) {
        *direct = false;
        continue;
      }
    }
    return -1;
  }
}

}  // namespace

// With AT_FDCWD a relative path is resolved from the current directory.
int DRX_CalcFileSignature(const char* path, u32 type, u32 options, DRX_Event* stopEvent, char* text, u32 size,
                          u32* error, u64* bytes) {
  return drx_fs::CalcFileSignatureAt(AT_FDCWD, path, type, options, stopEvent, text, size, error, bytes);
}

// Resets the outputs, checks the arguments, then opens, reads and hashes block by block. The text
// is written only by Finish and *bytes only after it, so a failure leaves an empty text and a
// count of 0.
int drx_fs::CalcFileSignatureAt(int dirFd, const char* path, u32 type, u32 options, DRX_Event* stopEvent, char* text,
                                u32 size, u32* error, u64* bytes) {
  if (bytes != nullptr) *bytes = 0;
  if (text != nullptr && size > 0) text[0] = '\0';
  if (path == nullptr || *path == '\0' || text == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (FindKind(type) == nullptr) return SetError(error, DRX_ERR_SIGNATURE);
  if (size < 2 * DRX_GetSignatureLength(type) + 1) return SetError(error, DRX_ERR_BUFFER_TOO_SMALL);

  DRX_DataSignature signature;
  // Done before the open, so an unavailable digest is reported without touching the file.
  if (signature.Init(type) == 0) return SetError(error, DRX_ERR_SIGNATURE);

  // O_NOFOLLOW refuses a symlink only as the last component; links in the directories before it
  // are still followed.
  const int baseFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  bool direct = (options & DRX_SIGNATURE_UNBUFFERED) != 0;
  int fd = ::openat(dirFd, path, baseFlags | (direct ? O_DIRECT : 0));
  if (fd < 0 && direct && errno == EINVAL) {  // the file system does not do O_DIRECT
    direct = false;
    fd = ::openat(dirFd, path, baseFlags);
  }
  if (fd < 0) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_CalcFileSignature: cannot open %s - %s", path, std::strerror(errno));
    return SetError(error, DRX_ERR_SIG_OPEN);
  }
  // Closes the descriptor on each return below.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the one read even if the
  // name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_CalcFileSignature: cannot stat %s - %s", path, std::strerror(errno));
    return SetError(error, DRX_ERR_SIG_SIZE);
  }
  if (!S_ISREG(st.st_mode)) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_CalcFileSignature: not a regular file - %s", path);
    return SetError(error, DRX_ERR_SIG_OPEN);
  }
  // O_NONBLOCK only kept a fifo from blocking the open; regular files ignore it.
  if (!direct) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  void* block = std::aligned_alloc(kDirectAlignment, DRX_SIGNATURE_FILE_BLOCK);
  std::unique_ptr<u8, FreeDeleter> buffer(static_cast<u8*>(block));
  if (buffer == nullptr) return SetError(error, DRX_ERR_NO_OBJECT);

  u64 total = 0;
  for (;;) {
    const ssize_t n = ReadBlock(fd, buffer.get(), DRX_SIGNATURE_FILE_BLOCK, &direct);
    if (n < 0) {
      // Saved before the report call, which may change errno.
      const int osError = errno;
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_CalcFileSignature: cannot read %s - %s", path, std::strerror(osError));
      return SetError(error, DRX_TranslateFileError(osError));
    }
    // End of file. An empty file gets here on the first read and yields the signature of no data.
    if (n == 0) break;
    if (signature.Update(buffer.get(), static_cast<size_t>(n)) == 0) return SetError(error, DRX_ERR_SIGNATURE);
    total += static_cast<u64>(n);
    // Tested after hashing, so an event set during the last block still gives DRX_ERR_STOPPED,
    // while an empty file never tests it.
    if (stopEvent != nullptr && stopEvent->Wait(0) == DRX_WAIT_SIGNALED) return SetError(error, DRX_ERR_STOPPED);
  }
  if (signature.Finish(text, size) == 0) return SetError(error, DRX_ERR_SIGNATURE);
  if (bytes != nullptr) *bytes = total;
  return SetError(error, DRX_ERR_NONE);
}
