// What the system sees of a file on Linux: the Windows attribute bits computed from
// lstat/statx, owner and group names, the three times as 100-ns counts since 1601 and the
// st_mode. The mapping is in docs/file-attributes.md. The engine and the rules use it;
// absolute times come from drx_time.h.
#pragma once

#include <string>

#include "libbase/drx_types.h"

// Attribute bits (the values the rules, reports and copy flags know).
inline constexpr u32 KRL_ATTR_READONLY = 0x1;
inline constexpr u32 KRL_ATTR_HIDDEN = 0x2;
inline constexpr u32 KRL_ATTR_SYSTEM = 0x4;
inline constexpr u32 KRL_ATTR_DIRECTORY = 0x10;
inline constexpr u32 KRL_ATTR_ARCHIVE = 0x20;
inline constexpr u32 KRL_ATTR_NORMAL = 0x80;
inline constexpr u32 KRL_ATTR_TEMPORARY = 0x100;
inline constexpr u32 KRL_ATTR_SPARSE_FILE = 0x200;
inline constexpr u32 KRL_ATTR_REPARSE_POINT = 0x400;
inline constexpr u32 KRL_ATTR_COMPRESSED = 0x800;
inline constexpr u32 KRL_ATTR_OFFLINE = 0x1000;
inline constexpr u32 KRL_ATTR_ENCRYPTED = 0x4000;

// Everything KRL_GetFileAttr reads of one file (the link itself for a symlink).
struct tagKRL_FILE_ATTR {
  u32 attributes = 0;         // KRL_ATTR_ bits
  u32 mode = 0;               // st_mode
  u32 uid = 0;
  u32 gid = 0;
  std::string owner;          // user name, or the uid in decimal when it has no name
  std::string group;          // group name, or the gid in decimal
  u64 size = 0;               // bytes
  u64 sizeOnDisk = 0;         // allocated bytes
  u32 hardLinks = 0;
  u64 creationTime = 0;       // birth time where the file system has it, else the change time
  u64 modificationTime = 0;
  u64 accessTime = 0;
  u64 changeTime = 0;         // inode change time
  int hasBirthTime = 0;       // 1 when creationTime is the real birth time
};

// Reads the file's data without following a final symlink. 0 on failure with the
// platform error in *error (may be null); no report (callers decide).
int KRL_GetFileAttr(const char* path, tagKRL_FILE_ATTR* attr, u32* error = nullptr);
// The attribute bits alone; 0xFFFFFFFF when the file cannot be read.
u32 KRL_GetFileAttributes(const char* path);
// The owner's user name; 0 when the file cannot be read.
int KRL_GetFileOwner(const char* path, std::string* owner);

// Attribute bits from what stat gives: the name decides "hidden", the mode the rest;
// statxAttributes are the statx attribute bits (0 when unknown).
u32 KRL_ComputeAttributes(const char* name, u32 mode, u64 statxAttributes);

// Names of uids and gids (cached); the number in decimal when there is no name.
std::string KRL_GetUserNameOf(u32 uid);
std::string KRL_GetGroupNameOf(u32 gid);

// An attribute name ("READONLY", "REPARSE-POINT"; case ignored) to its bit; 0xFFFFFFFF for
// a name it does not know.
u32 KRL_GetFileAttrubute(const char* name);
// The name of one bit; null for a bit without name.
const char* KRL_GetFileAttributeName(u32 bit);
// The names of the set bits, blank-separated, in table order ("READONLY HIDDEN").
std::string KRL_BuildAttributeText(u32 attributes);
