// Small I/O helpers shared by every writer of binary files: little-endian integers in byte
// strings, writing a whole buffer to a descriptor, reading a whole block at an offset, and
// syncing the directory that holds a file (after a rename, so the new name survives a crash).
#pragma once

#include <cstddef>
#include <string>

#include "libbase/drx_types.h"

inline void DRX_PutLE32(std::string* out, u32 value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void DRX_PutLE64(std::string* out, u64 value) {
  DRX_PutLE32(out, static_cast<u32>(value));
  DRX_PutLE32(out, static_cast<u32>(value >> 32));
}
inline u32 DRX_GetLE32(const u8* p) {
  return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
}
inline u64 DRX_GetLE64(const u8* p) { return u64{DRX_GetLE32(p)} | (u64{DRX_GetLE32(p + 4)} << 32); }

// Writes all `length` bytes, retrying short writes and EINTR. 1 on success; 0 with errno set.
int DRX_WriteAll(int fd, const void* data, size_t length);

// Reads `length` bytes at `offset` (pread: the descriptor's offset stays), retrying short
// reads and EINTR; fewer only at the end of the file. The count, or -1 with errno set.
long DRX_ReadAllAt(int fd, void* data, size_t length, u64 offset);

// The directory part of a path ("." for a bare name, "/" for a name in the root).
std::string DRX_GetParentDirectory(const std::string& path);

// fsyncs the directory that holds `path`. 0 on success (also where the file system cannot
// sync directories), else the errno value.
int DRX_SyncParentDirectory(const std::string& path);
