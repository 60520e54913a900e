// The one check every copy makes of its source after the last byte: the plain and the
// bit-level copies, zip archives and zipped versions, DRX_CopyFileEx and the transfer reader.
// It says whether what was read is the source as it stands; it reads nothing else.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>

#include "libbase/drx_crypto.h"
#include "libbase/drx_types.h"

// Takes the source's content from its start, block by block in order (`length` bytes at
// `offset`), and then once with length 0 at its end (`offset`: the size read): 1 while the
// copy holds the same bytes, 0 as soon as it differs, -1 with *error when the copy cannot be
// read.
using DRX_CopyMatcher = std::function<int(const u8* data, size_t length, u64 offset, u32* error)>;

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

// A matcher that reads the copy back through `copyFd` (a readable descriptor of it, read with
// pread: its offset stays) and wants its size to be the source's.
DRX_CopyMatcher DRX_MatchCopyFile(int copyFd);

// A matcher for a copy known by the SHA-256 of its bytes: sent over a connection, or
// compressed into an archive.
DRX_CopyMatcher DRX_MatchCopyDigest(const u8 (&digest)[DRX_SHA256_SIZE]);
