// Whole-entry operations of the engine's file services: deleting directories (never
// through a link), moving and copying files (atomically, links recreated as links), and
// the disk space of the volume a path is on. Errors come from DRX_TranslateFileError.
// Deleting single files and creating directories are in drx_path.h.
#pragma once

#include "libbase/drx_types.h"

// Flags of DRX_DeleteDirectoryEx.
enum : u32 {
  // Delete the directory with everything below it. Without it only an empty directory is
  // deleted (a directory that is not empty is an error, so nothing the caller did not
  // list, such as an excluded subdirectory, ever goes with it).
  DRX_DELETE_DIR_TREE = 0x1,
};

// Deletes a directory. Links are never followed: a path that is a symlink (to a directory
// or anything else) is removed itself, and a tree delete removes the symlinks it meets
// without looking at their targets. A tree delete opens each directory relative to its
// parent with O_NOFOLLOW, so a directory swapped for a link while it runs is not entered,
// and it does not cross into another file system (that subdirectory is left, and the
// result is an error). A tree delete goes on after a failure and reports the first one.
// Refused: an empty path, "/", and paths ending in "." or "..". A missing path is
// DRX_ERR_NOT_FOUND.
int DRX_DeleteDirectoryEx(const char* path, u32 flags, u32* error = nullptr);

// Flags of DRX_MoveFileEx (the values of the system it was written for).
enum : u32 {
  DRX_MOVEFILE_REPLACE_EXISTING = 0x1,  // an existing destination file is replaced
  DRX_MOVEFILE_COPY_ALLOWED = 0x2,      // across file systems: copy, then delete the source
  DRX_MOVEFILE_WRITE_THROUGH = 0x8,     // the move is on the device when the call returns
};

// Moves (renames) a file, a symlink or a directory. Without DRX_MOVEFILE_REPLACE_EXISTING
// an existing destination is never replaced (checked atomically where the file system
// can). With DRX_MOVEFILE_COPY_ALLOWED a regular file or symlink on another file system is
// copied (DRX_CopyFileEx) and the source deleted; directories are never copied.
int DRX_MoveFileEx(const char* from, const char* to, u32 flags, u32* error = nullptr);

// Flags of DRX_CopyFileEx.
enum : u32 {
  DRX_COPYFILE_FAIL_IF_EXISTS = 0x1,  // an existing destination is an error
};

// Copies a regular file: the data go to a temporary file beside the destination
// (".<name>.XXXXXX.corvantile"), which gets the source's permission bits and times, is
// flushed, and is then renamed over the destination, so a reader never sees a half
// written file. It takes the name only when the source passed the check after its last byte
// (drx_sourcecheck.h); else DRX_ERR_SOURCE_CHANGED and the temporary is removed. A symlink
// is recreated as a symlink with the same target text (never written through). Directories
// and special files are refused.
int DRX_CopyFileEx(const char* from, const char* to, u32 flags, u32* error = nullptr);

// Size and free space of the volume that holds `path`. The path need not exist: the
// nearest existing ancestor is measured (a destination that will be created lands there).
// Only a missing part of the path makes the call go up; any other error fails it.
// free = the bytes an unprivileged writer may still use.
int DRX_GetDiskSpace(const char* path, u64* total, u64* free, u32* error = nullptr);

// Size and free space of the volume that holds the existing `path` itself (no ancestor is
// measured in its place), and whether it is mounted read-only. Each output is optional.
// 0 with *osError (optional) holding the errno value when the volume cannot be asked.
int DRX_GetVolumeSpace(const char* path, u64* total, u64* free, int* readOnly, int* osError = nullptr);
