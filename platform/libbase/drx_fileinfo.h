// File information for the engine: size, times, attribute bits, kind and identity of one
// entry, read without following a final symlink (a link is described as itself), and the
// Windows-valued attribute bits computed from a Linux mode (docs/file-attributes.md).
// Directory walks are in drx_dir.h; metadata copies in drx_metadata.h.
#pragma once

#include <string>

#include "libbase/drx_file.h"
#include "libbase/drx_types.h"

// Attribute bits besides the three of drx_file.h (same values as the rules and reports use).
enum : u32 {
  DRX_FILE_ATTRIBUTE_SYSTEM = 0x0004,         // not a regular file, directory or symlink
  DRX_FILE_ATTRIBUTE_DIRECTORY = 0x0010,
  DRX_FILE_ATTRIBUTE_ARCHIVE = 0x0020,        // never set on Linux
  DRX_FILE_ATTRIBUTE_REPARSE_POINT = 0x0400,  // a symlink
  DRX_FILE_ATTRIBUTE_COMPRESSED = 0x0800,     // the file system compresses the file
};

// The extended attribute that marks a file while a copy writes it (an interrupted copy
// keeps it). "Partial" means the attribute is present.
inline constexpr char DRX_PARTIAL_MARK_NAME[] = "user.corvantile.partial";

// Information flags of DRX_GetFileInfo and DRX_GetFileInfoEx.
enum : u32 {
  DRX_FILEINFO_PARTIAL = 0x08,  // also read the partial-copy mark (isPartial)
  DRX_FILEINFO_BASIC = 0x10,    // size, times, attributes, kind (always given)
};

// One entry's information. Times are 100-ns counts since 1601-01-01 UTC.
struct tagDRX_FILE_INFO {
  u64 creationTime = 0;      // birth time where the file system keeps it, else the change time
  u64 modificationTime = 0;
  u64 accessTime = 0;
  u64 changeTime = 0;
  u64 size = 0;              // bytes; for a symlink the length of its target text
  u64 sizeOnDisk = 0;        // bytes allocated on the device
  u32 attributes = 0;        // DRX_FILE_ATTRIBUTE_ bits
  u32 mode = 0;              // st_mode (type and permission bits)
  u32 uid = 0;
  u32 gid = 0;
  u32 hardLinks = 0;
  u64 device = 0;
  u64 inode = 0;
  u32 isDirectory = 0;       // a directory (never set for a symlink)
  u32 isLink = 0;            // a symlink
  u32 isPartial = 0;         // with DRX_FILEINFO_PARTIAL: a regular file carrying the mark
  u32 hasBirthTime = 0;      // creationTime is the real birth time
  u64 modificationTimeNs = 0;  // modificationTime at full resolution (DRX_AbsTimeNsFromTimespec)
  u64 changeTimeNs = 0;        // changeTime at full resolution
  std::string linkTarget;    // DRX_GetFileInfoEx only: the text a symlink holds
};
using DRX_FILE_INFO = tagDRX_FILE_INFO;

// Reads the information of the entry at path itself (a final symlink is not followed).
// 1 on success. 0 with *error (optional) from DRX_TranslateFileError: only
// DRX_ERR_NOT_FOUND (100113) means the entry does not exist; any other code is an error
// reading it.
int DRX_GetFileInfo(const char* path, u32 flags, tagDRX_FILE_INFO* info, u32* error);
// The same, and for a symlink also its target text (a target that cannot be read is an
// error).
int DRX_GetFileInfoEx(const char* path, u32 flags, tagDRX_FILE_INFO* info, u32* error);

// 1 when the entry the information describes is a regular file.
int DRX_IsRegularFile(const tagDRX_FILE_INFO& info);

// Attribute bits of an entry named `name` with st_mode `mode`; statxAttributes are statx's
// attribute bits (0 when unknown). The name decides "hidden" (leading "."; not "." or "..").
u32 DRX_ComputeFileAttributes(const char* name, u32 mode, u64 statxAttributes);

// ---- inode numbers that stay with a file ----
// Most file systems keep a file's inode number for its life, so a file replaced by another
// (renamed over, deleted and created again) shows a new number. Some make numbers up when a
// file is looked at and may give one file another number later: FAT (vfat) and exFAT, FUSE
// file systems (ntfs-3g, sshfs, ...) and CIFS/SMB mounts without server inode numbers
// ("noserverino"). On those an inode number tells nothing and is not compared.
// 1 when the file system of type fsType (statfs's f_type) with these super options (the
// last field of its line in /proc/self/mountinfo, comma-separated) keeps inode numbers.
int DRX_InodesStableOn(u64 fsType, const std::string& superOptions);
// The super options of the mount whose device is `device` (makedev(major, minor)) in a
// /proc/self/mountinfo text. 0 when no line names the device.
int DRX_FindMountSuperOptions(const std::string& mountinfo, u64 device, std::string* options);

struct statx;
// Fills info from a statx result of an entry named `name` (internal to the file services;
// linkTarget and isPartial are left as they are).
void DRX_FillFileInfo(const struct statx& st, const char* name, tagDRX_FILE_INFO* info);
