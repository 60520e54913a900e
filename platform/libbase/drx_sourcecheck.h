// The one check every copy makes of its source after the last byte: the plain and the
// bit-level copies, zip archives and zipped versions, DRX_CopyFileEx and the transfer reader.
// It says whether what was read is the source as it stands; it reads nothing else.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>

#include "libbase/drx_crypto.h"
#include "libbase/drx_types.h"

// Takes the source's content from its start, block by block in order (`length` bytes at
// `offset`), and then once with length 0 at its end (`offset`: the size read): 1 while the
// copy holds the same bytes, 0 as soon as it differs, -1 with *error when the copy cannot be
// read. A matcher is made for every copy but used only where the change time moved, so it
// takes nothing (memory, reads, a hash) before its first block.
class DRX_CopyMatcher {
 public:
  DRX_CopyMatcher() = default;
  DRX_CopyMatcher(const DRX_CopyMatcher&) = delete;
  DRX_CopyMatcher& operator=(const DRX_CopyMatcher&) = delete;
  virtual ~DRX_CopyMatcher() = default;
  virtual int Match(const u8* data, size_t length, u64 offset, u32* error) const = 0;
};

// A copy counts as done only when the source it read through `fd` has, by fstat of that
// descriptor after the last byte, the size, modification time and change time it had at its
// open (`atOpen`). The change time is the one no user can set: a file rewritten in place and
// given its old modification time again still moves it. Where only the change time moved (a
// chmod, a chown, a new hard link, a rename), the source is read again from its start and
// given to `matcher`, so a change of metadata costs one more read, never a failure.
//
// DRX_ERR_NONE: the copy is the source's content. DRX_ERR_SOURCE_CHANGED: the size or the
// modification time moved, the copy differs, or the source moved again while it was read a
// second time. Any other code: the second reading failed (the copy cannot be vouched for).
// *now (optional) gets the status after the copy (the first look), all zeros when fstat
// failed (then DRX_ERR_SOURCE_CHANGED).
u32 DRX_CheckCopiedSource(int fd, const struct stat& atOpen, const DRX_CopyMatcher& matcher,
                          struct stat* now = nullptr);

// The two halves of DRX_CheckCopiedSource, for a copy that can be compared only later (a
// zip entry, once its archive is written): the look by fstat (*now: the status then, all
// zeros when fstat failed, which is kChanged), and the second reading against the copy,
// which wants the source's status to stay `now` over it.
enum class DRX_SourceLook { kSame, kChanged, kOnlyChangeTime };
DRX_SourceLook DRX_LookAtCopiedSource(int fd, const struct stat& atOpen, struct stat* now);
u32 DRX_CompareCopiedSource(int fd, const struct stat& now, const DRX_CopyMatcher& matcher);

// A matcher that reads the copy back through `copyFd` (a readable descriptor of it, read with
// pread: its offset stays) and wants its size to be the source's.
class DRX_MatchCopyFile final : public DRX_CopyMatcher {
 public:
  explicit DRX_MatchCopyFile(int copyFd);
  ~DRX_MatchCopyFile() override;
  int Match(const u8* data, size_t length, u64 offset, u32* error) const override;

 private:
  struct FreeBlock {
    void operator()(u8* p) const;
  };
  int copy_fd_;
  mutable std::unique_ptr<u8, FreeBlock> block_;  // made by the first block compared
};

// A matcher for a copy known by the SHA-256 of its bytes: sent over a connection, or
// compressed into an archive.
class DRX_MatchCopyDigest final : public DRX_CopyMatcher {
 public:
  explicit DRX_MatchCopyDigest(const u8 (&digest)[DRX_SHA256_SIZE]);
  ~DRX_MatchCopyDigest() override;
  int Match(const u8* data, size_t length, u64 offset, u32* error) const override;

 private:
  u8 copy_[DRX_SHA256_SIZE];
  mutable std::unique_ptr<DRX_SHA256> hash_;  // made by the first block compared
};
