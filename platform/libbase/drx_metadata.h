// File metadata for the engine: copying owner, permission bits, POSIX ACLs, user.* extended
// attributes and times from one entry to another; the partial-copy mark; and the privilege
// check before a run that copies owners or ACLs. (The directory times of a whole tree are set
// through rooted trees: DRX_RootedTree::SyncDirTimesFrom.)
// The mapping of the copy flags onto Linux is in docs/file-attributes.md.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_fileinfo.h"
#include "libbase/drx_types.h"

// Metadata flags: the copy-flag bits of a sync command that concern metadata.
enum : u32 {
  DRX_META_ATTR = 0x1,    // permission bits and user.* extended attributes
  DRX_META_OWNER = 0x2,   // owner and group
  DRX_META_TIME = 0x4,    // last-access and last-modification times
  DRX_META_DACL = 0x8,    // the POSIX access ACL, and a directory's default ACL
  DRX_META_SACL = 0x20,   // no Linux counterpart: accepted, nothing is done
  DRX_META_DTIME = 0x100, // directory times (DRX_RootedTree::SyncDirTimesFrom; nothing here)
  DRX_META_PERM = 0x200,  // permission bits
  // Not a copy flag: for an entry its caller has just made owner-only (a directory, a staged
  // archive, a temporary whose owner changes), the permission bits it ends with where neither
  // ATTR nor PERM copies the source's: the source's bits less the umask, as a file made new
  // with them gets. Set after the owner, so the entry never opens to anyone before it is theirs.
  DRX_META_NEW_MODE = 0x40000000,
};

// Copies the metadata the flags select from `from` to `to`, in this order: owner, user.*
// extended attributes, permission bits (or DRX_META_NEW_MODE), ACLs, times. Neither path's final symlink is
// followed: on a symlink only the owner and the times are set (Linux has no modes, ACLs
// or user attributes on links). Details:
// - OWNER changes uid and gid, which needs CAP_CHOWN (root) unless they are already the
//   copier's own; refused, the step fails with DRX_ERR_OPEN_REFUSED and the rest goes on;
// - setuid and setgid bits are copied only together with OWNER, and only when the
//   destination ended up with the source's owner (respectively group), so a copy never
//   gains privileges of its copier;
// - the destination's own user.* attributes that the source lacks are removed; the
//   partial-copy mark is never copied or removed; a destination file system without user
//   attributes skips them (reported once per process);
// - DACL: without ACL support on the source its permission bits are its list; a
//   destination without ACL support takes the permission bits when the source's list is
//   plain, and an extended or default list it cannot hold fails the step with
//   DRX_ERR_NOT_SUPPORTED. Without DACL no ACL call is made at all;
// - SACL has no Linux counterpart: accepted, nothing is done (reported once per process
//   at level 3);
// - the creation time cannot be set on Linux and is left.
// Every selected step is tried; 0 with the first failed step's error. *failedSteps
// (optional) receives the flags of the steps that failed (DRX_META_OWNER, DRX_META_ATTR,
// DRX_META_PERM, DRX_META_DACL, DRX_META_TIME), so that a caller can tell a security
// failure from one of the attributes or times; 0 on success.
int DRX_CopyFileMetaData(const char* from, const char* to, u32 flags, u32* error = nullptr, u32* failedSteps = nullptr);

// The permission bits (07777) a copy with the metadata `flags` gives a file whose source has
// st_mode `sourceMode` and the owner sourceUid:sourceGid, the copy being owned by
// destUid:destGid: with ATTR or PERM the source's bits, the set-user-id bit only with OWNER
// and the same owner, the set-group-id bit only with OWNER and the same group (what
// DRX_CopyFileMetaData sets); without ATTR and PERM nothing is carried (0xFFFFFFFF).
u32 DRX_CopiedModeBits(u32 sourceMode, u32 sourceUid, u32 sourceGid, u32 destUid, u32 destGid, u32 flags);

// 1 when the process may do what the metadata flags ask beyond its own files: changing
// owners (DRX_META_OWNER: CAP_CHOWN) and access lists of others' files (DRX_META_DACL:
// CAP_FOWNER); root has both. DRX_META_SACL needs nothing, as nothing is done for it. 0 with DRX_ERR_NO_PRIVILEGE otherwise. Nothing
// is raised: a service runs with the capabilities it was started with.
int DRX_ElevatePermissions(u32 flags, u32* error = nullptr);

// The calling thread as permission bits see it: its effective uid, and whether it passes over
// them (CAP_DAC_OVERRIDE in its effective set, as root has). Capabilities belong to a thread
// (and to those it starts afterwards), so a run asks on its own thread.
struct tagDRX_MODE_IDENTITY {
  u32 uid = 0;
  int overridesModes = 0;
  // 1 when the bits of `mode` (st_mode or permission bits) of an entry owned by `ownerUid`
  // shut this identity out of some use of it: it owns the entry, cannot pass over the bits,
  // and the owner's bits lack read, write or search.
  int IsShutOut(u32 mode, u32 ownerUid) const {
    return overridesModes == 0 && ownerUid == uid && (mode & 0700) != 0700 ? 1 : 0;
  }
};
tagDRX_MODE_IDENTITY DRX_GetModeIdentity();

// Sets the partial-copy mark (DRX_PARTIAL_MARK_NAME) on a file, never through a symlink.
// A file system without user attributes gives 0 with DRX_ERR_NOT_SUPPORTED, reported once
// per process at level 4.
int DRX_SetPartialMark(const char* path, u32* error = nullptr);
// Removes the mark; a file without it is success.
int DRX_ClearPartialMark(const char* path, u32* error = nullptr);

// Sets the permission bits (07777 of `mode`) of a file or directory. A final symbolic link
// is never followed: a link has no modes of its own, so it gives DRX_ERR_NOT_SUPPORTED.
// 0 with *error (optional) otherwise.
int DRX_SetFileMode(const char* path, u32 mode, u32* error = nullptr);

// ---- a file's properties for display ----

// Whether a part of tagDRX_FILE_PROPERTIES was read.
enum : u32 {
  DRX_PROPS_READ = 0,            // read (it may be empty)
  DRX_PROPS_NOT_SUPPORTED = 1,   // the file system keeps no such data
  DRX_PROPS_NOT_APPLICABLE = 2,  // the entry is a symbolic link, which has none of its own
  DRX_PROPS_FAILED = 3,          // it could not be read (no permission, I/O error)
};

// One extended attribute: its full name ("user.comment", "security.selinux") and its bytes.
struct tagDRX_XATTR {
  std::string name;
  std::string value;  // raw bytes, not necessarily text
  int readable = 1;   // 0 when the name is listed but its value could not be read
};

// What DRX_GetFileProperties reads of one entry.
struct tagDRX_FILE_PROPERTIES {
  tagDRX_FILE_INFO info;            // with the target text of a link
  u32 aclState = DRX_PROPS_READ;    // DRX_PROPS_*
  std::string accessAcl;            // one entry a line, "user::rw-", "user:nobody:r--", "mask::r--"
  std::string defaultAcl;           // a directory's default list; empty when it has none
  int aclExtended = 0;              // 1 when the access list holds more than the permission bits
  u32 xattrState = DRX_PROPS_READ;  // DRX_PROPS_*
  std::vector<tagDRX_XATTR> xattrs; // in the order the file system lists them
};

// Reads the entry at path itself (a final symbolic link is described as a link and never
// followed): its information, its access lists as text and its extended attributes (those the
// caller may list; trusted.* only as root), all through one descriptor of the entry. 1 on
// success; 0 with *error (optional, DRX_TranslateFileError) when the entry cannot be reached.
// A part that cannot be read only sets its state.
int DRX_GetFileProperties(const char* path, tagDRX_FILE_PROPERTIES* props, u32* error = nullptr);
