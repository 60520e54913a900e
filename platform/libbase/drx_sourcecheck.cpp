// The check of a copied source after its last byte (drx_sourcecheck.h): one look at the
// descriptor's status, and where only the change time moved, one more reading of the source
// against the copy.

#include "libbase/drx_sourcecheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_io.h"

namespace {

// Blocks of the second reading, aligned as unbuffered reads want them.
constexpr size_t kAlign = 4096;
constexpr size_t kBlock = 256 * 1024;

struct FreeAligned {
  void operator()(u8* p) const { std::free(p); }
};
using AlignedBlock = std::unique_ptr<u8, FreeAligned>;

AlignedBlock NewBlock() { return AlignedBlock(static_cast<u8*>(std::aligned_alloc(kAlign, kBlock))); }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What a copy relies on, but the change time: the content's size and the time users see.
bool SameSizeAndTime(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim);
}

bool SameStatus(const struct stat& a, const struct stat& b) {
  return SameSizeAndTime(a, b) && SameTime(a.st_ctim, b.st_ctim);
}

// Up to kBlock bytes at `offset`, fewer only at the end; -1 with errno.
ssize_t ReadBlock(int fd, u8* data, u64 offset) { return DRX_ReadAllAt(fd, data, kBlock, offset); }

// The source read again from its start, every block given to the matcher.
u32 ReadAgainst(int fd, const DRX_CopyMatcher& matcher) {
  AlignedBlock block = NewBlock();
  if (!block) return DRX_ERR_NO_OBJECT;
  u64 offset = 0;
  u32 error = DRX_ERR_NONE;
  for (;;) {
    if (const int fault = drx_fs::Fault(DRX_FaultPoint::kCompareRead); fault != 0 && fault != EINTR) {
      return DRX_TranslateFileError(fault);
    }
    const ssize_t got = ReadBlock(fd, block.get(), offset);
    if (got < 0) return DRX_TranslateFileError(errno);
    const int same = matcher.Match(block.get(), static_cast<size_t>(got), offset, &error);
    if (same < 0) return error != DRX_ERR_NONE ? error : DRX_ERR_IO;
    if (same == 0) return DRX_ERR_SOURCE_CHANGED;
    if (got == 0) return DRX_ERR_NONE;
    offset += static_cast<u64>(got);
  }
}

}  // namespace

DRX_SourceLook DRX_LookAtCopiedSource(int fd, const struct stat& atOpen, struct stat* now) {
  struct stat after {};
  const bool known = fstat(fd, &after) == 0;
  if (!known) after = {};
  if (now != nullptr) *now = after;
  if (!known || !SameSizeAndTime(atOpen, after)) return DRX_SourceLook::kChanged;
  return SameTime(atOpen.st_ctim, after.st_ctim) ? DRX_SourceLook::kSame : DRX_SourceLook::kOnlyChangeTime;
}

u32 DRX_CompareCopiedSource(int fd, const struct stat& now, const DRX_CopyMatcher& matcher) {
  // What was compared is the source as it stands only if it stayed still meanwhile.
  if (const u32 code = ReadAgainst(fd, matcher); code != DRX_ERR_NONE) return code;
  struct stat last {};
  return fstat(fd, &last) == 0 && SameStatus(now, last) ? DRX_ERR_NONE : DRX_ERR_SOURCE_CHANGED;
}

u32 DRX_CheckCopiedSource(int fd, const struct stat& atOpen, const DRX_CopyMatcher& matcher, struct stat* now) {
  struct stat after {};
  const DRX_SourceLook look = DRX_LookAtCopiedSource(fd, atOpen, &after);
  if (now != nullptr) *now = after;
  if (look == DRX_SourceLook::kChanged) return DRX_ERR_SOURCE_CHANGED;
  // Only the change time moved: the content decides.
  return look == DRX_SourceLook::kSame ? DRX_ERR_NONE : DRX_CompareCopiedSource(fd, after, matcher);
}

void DRX_MatchCopyFile::FreeBlock::operator()(u8* p) const { std::free(p); }

DRX_MatchCopyFile::DRX_MatchCopyFile(int copyFd) : copy_fd_(copyFd) {}
DRX_MatchCopyFile::~DRX_MatchCopyFile() = default;

int DRX_MatchCopyFile::Match(const u8* data, size_t length, u64 offset, u32* error) const {
  if (length == 0) {
    struct stat st {};
    if (fstat(copy_fd_, &st) != 0) {
      *error = DRX_TranslateFileError(errno);
      return -1;
    }
    return static_cast<u64>(st.st_size) == offset ? 1 : 0;
  }
  if (!block_) block_.reset(NewBlock().release());
  if (!block_) {
    *error = DRX_ERR_NO_OBJECT;
    return -1;
  }
  const ssize_t got = ReadBlock(copy_fd_, block_.get(), offset);
  if (got < 0) {
    *error = DRX_TranslateFileError(errno);
    return -1;
  }
  return static_cast<size_t>(got) >= length && std::memcmp(block_.get(), data, length) == 0 ? 1 : 0;
}

DRX_MatchCopyDigest::DRX_MatchCopyDigest(const u8 (&digest)[DRX_SHA256_SIZE]) {
  std::memcpy(copy_, digest, sizeof(copy_));
}
DRX_MatchCopyDigest::~DRX_MatchCopyDigest() = default;

int DRX_MatchCopyDigest::Match(const u8* data, size_t length, u64 /*offset*/, u32* error) const {
  if (!hash_) hash_ = std::make_unique<DRX_SHA256>();
  if (length != 0) {
    if (hash_->Update(data, length)) return 1;
    *error = DRX_ERR_SIGNATURE;
    return -1;
  }
  u8 source[DRX_SHA256_SIZE];
  if (!hash_->Final(source)) {
    *error = DRX_ERR_SIGNATURE;
    return -1;
  }
  return std::memcmp(source, copy_, sizeof(source)) == 0 ? 1 : 0;
}
