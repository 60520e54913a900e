// Directory listings: DRX_ParseDirEx, the engine's one-level walk with a callback per
// entry, DRX_DirHandle, a directory held open for a walk (listed, its entries looked up and
// its subdirectories opened relative to the held descriptor), and DRX_Dir, a listing kept
// as a list (the utility and the self tests use it). All read the whole directory first and
// give the entries sorted by name in byte order, so the order never depends on the file
// system. None descends by itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_object.h"

class DRX_LinkLimit;
class DRX_RootedTree;

struct tagDRX_FILE_INFO;

// Walk options of DRX_ParseDirEx.
enum : u32 {
  DRX_PARSE_RULE_DATA = 0x01,     // accepted: entries always carry all the rules read
  DRX_PARSE_PARTIAL_MARK = 0x02,  // read each regular file's partial-copy mark
  DRX_PARSE_DIRECTORIES = 0x04,   // report subdirectories and symlinks to directories
  DRX_PARSE_SYSTEM_FILES = 0x08,  // report fifos, sockets and devices
  DRX_PARSE_FILES = 0x10,         // report regular files and symlinks to anything else
};

// A walk's name mask: one or more glob patterns separated by ";" ("*.xml;*.txt"); "*", "*.*"
// and an empty or null mask match every name. Matching is by bytes and case-sensitive; a
// leading dot is an ordinary character. For a caller that sees every entry and must tell
// which files the mask leaves out.
class DRX_NameMask {
 public:
  explicit DRX_NameMask(const char* mask = nullptr);
  bool MatchesAll() const { return all_; }
  bool Matches(const char* name) const;

 private:
  bool all_ = true;
  std::vector<std::string> patterns_;
};

// One entry of a walk. The texts point into the walk's own storage and are valid during
// the callback only. Times are 100-ns counts since 1601-01-01 UTC.
struct tagDRX_DIR_ENTRY {
  const char* directory;  // the listed directory, as the caller gave it
  const char* name;
  u32 isDirectory;        // a directory, or a symlink to a directory
  u32 attributes;         // DRX_FILE_ATTRIBUTE_ bits (a link to a directory: REPARSE_POINT | DIRECTORY)
  u64 size;               // bytes; for a symlink the length of its target text
  u64 creationTime;
  u64 modificationTime;
  u64 accessTime;
  u32 isLink;             // a symlink (reparse point)
  u32 extAttributes;      // the further attribute word: st_mode of the entry itself
  u32 depth;              // the depth the caller passed
  u32 isPartial;          // with DRX_PARSE_PARTIAL_MARK: the file carries the mark
  u32 uid;
  u32 gid;
  u64 device;             // of the entry; for a symlink to a directory, of the directory
  u64 inode;
  u64 modificationTimeNs; // modificationTime at full resolution: nanoseconds since 1601
  u64 changeTimeNs;       // the inode's change time (no user can set it), the same scale
};
using DRX_DIR_ENTRY = tagDRX_DIR_ENTRY;

// Called once per entry; returns 1 to go on, 0 to stop the walk (with *error set).
typedef int (*DRX_ParseDirCallback)(tagDRX_DIR_ENTRY* entry, u32* error, void* param1, void* param2);

// Lists the directory `path` (a final symlink is followed: the caller decided to enter
// it) and calls `callback` for each entry the options select, in byte order of names.
// The mask ("*", "*.xml", "a*;b*") selects files, links to files and system files;
// directories are reported whatever their name. Rules:
// - a symlink is reported as a link (isLink 1), never as what it points to; one that
//   points to a directory has isDirectory 1 so that a caller that does not follow
//   directory links passes it over;
// - a symlink to a directory that is the listed directory or one of its ancestors (same
//   device and inode as a directory on the path) has isDirectory 0: following it would
//   loop, so even a caller that follows directory links takes it as a link file;
// - "." and ".." are never reported; an entry that vanishes while it is read is passed
//   over;
// - any error reading the directory or one of its entries (other than vanishing) fails
//   the listing before the first callback: 0 with *error from DRX_TranslateFileError.
//   A missing directory is DRX_ERR_NOT_FOUND; nothing is reported as an empty listing.
// 1 when every callback returned 1; 0 when a callback stopped the walk (its error kept).
int DRX_ParseDirEx(const char* path, const char* mask, u32 options, u32 depth, u32* error,
                   DRX_ParseDirCallback callback, void* param1, void* param2);

// Options of DRX_DirHandle::Open and OpenChild.
enum : u32 {
  // A link standing at the directory's own name is refused (DRX_ERR_PATH_LINK), never
  // followed: for a walk that listed a directory and descends into it, so that a directory
  // replaced by a link meanwhile is not entered.
  DRX_DIR_NO_FOLLOW = 0x1,
};

// A directory held open by a descriptor while a walk works on it. Its path is resolved
// once, when it is opened; then its listing, the look-up of any name in it and the opening
// of a subdirectory go relative to the descriptor, never through the path again, so a walk
// costs no path walk per entry and a directory renamed or replaced meanwhile is not mixed
// with the one opened. The listing it read is kept, so a walk over the other side of a
// directory pair can ask it about a name without a look-up of its own. One thread at a
// time; the handle owns its descriptor.
class DRX_DirHandle {
 public:
  DRX_DirHandle();
  ~DRX_DirHandle();
  DRX_DirHandle(const DRX_DirHandle&) = delete;
  DRX_DirHandle& operator=(const DRX_DirHandle&) = delete;

  // Opens the directory `path` (kept as given: the walk's texts name entries by it). A final
  // link is followed unless DRX_DIR_NO_FOLLOW is given. The directory must be one this
  // process may list and enter. 0 with *error (optional): DRX_ProbeDirectory's codes
  // (DRX_ERR_NOT_FOUND only when nothing is there), DRX_ERR_PATH_LINK for a refused link.
  // Drops what the handle held before, its listing too. With a restricted `limit` (a pair's
  // root under "AllowedRoots") the directory as opened, every link on the way taken, must lie
  // inside it (else DRX_ERR_LINK_OUTSIDE, nothing held): a root swapped for a link to a
  // directory elsewhere is never listed.
  int Open(const char* path, u32 options, u32* error = nullptr, const DRX_LinkLimit* limit = nullptr);
  // Opens the subdirectory `name` (one component) of the open `parent` relative to the
  // parent's descriptor; its path is the parent's joined with the name. The same options and
  // codes. A link followed at the name (no DRX_DIR_NO_FOLLOW) must lead inside `limit` when
  // one is given, checked on the directory as opened (else DRX_ERR_LINK_OUTSIDE).
  int OpenChild(const DRX_DirHandle& parent, const char* name, u32 options, u32* error = nullptr,
                const DRX_LinkLimit* limit = nullptr);
  // Opens `path` below `tree`'s root: its parent resolved as the tree resolves parents
  // (drx_rooted.h: no link taken on the way unless the tree follows links, and then only
  // inside its limit), the last component as OpenChild opens it. The root's own path opens
  // the root as the tree holds it (the run's directory for it, at its path: a root moved or
  // replaced is DRX_ERR_ROOT_MOVED).
  int OpenBelow(DRX_RootedTree* tree, const char* path, u32 options, u32* error = nullptr,
                const DRX_LinkLimit* limit = nullptr);
  // Closes the descriptor; the path and a listing read stay until the next open.
  void Close();
  int IsOpen() const { return fd_ >= 0 ? 1 : 0; }
  const std::string& GetPath() const { return path_; }

  // DRX_GetFileInfo (DRX_FILEINFO_ flags) of the entry `name` of this directory, asked now,
  // a final link not followed, with its codes (only DRX_ERR_NOT_FOUND means absent).
  int GetEntryInfo(const char* name, u32 flags, tagDRX_FILE_INFO* info, u32* error = nullptr) const;

  // Reads the directory whole, every entry with its status (DRX_ParseDirEx's rules and
  // errors; DRX_PARSE_PARTIAL_MARK also reads the marks of regular files), and keeps it.
  int Read(u32 options, u32* error = nullptr);
  // Hands the kept listing to `callback` as DRX_ParseDirEx does (the options select kinds,
  // the mask names); entries name GetPath() as their directory.
  int Walk(const char* mask, u32 options, u32 depth, u32* error, DRX_ParseDirCallback callback, void* param1,
           void* param2) const;
  // The entry `name` as the kept listing saw it (a link as itself), as GetEntryInfo gives it
  // for `flags`: 1 when the listing holds the name; 0 when it does not, or cannot answer
  // (nothing read, or DRX_FILEINFO_PARTIAL asked of a listing that did not read the marks).
  // It never asks the file system: a name the listing lacks may have come since.
  int FindListed(const char* name, u32 flags, tagDRX_FILE_INFO* info) const;
  // Read and Walk.
  int Parse(const char* mask, u32 options, u32 depth, u32* error, DRX_ParseDirCallback callback, void* param1,
            void* param2);
  // The same, with the descriptor closed once the listing is read, before the first
  // callback: for a walk too deep to keep a descriptor open per level.
  int ParseAndClose(const char* mask, u32 options, u32 depth, u32* error, DRX_ParseDirCallback callback,
                    void* param1, void* param2);

 private:
  struct Listing;
  // Opens `name` of dirFd as the handle's directory; `seam`: the fault point kOpenDir is met here.
  int OpenAt(int dirFd, const char* name, std::string path, u32 options, u32* error, const DRX_LinkLimit* limit,
             bool seam = true);
  std::string path_;
  int fd_ = -1;
  bool rewind_ = false;               // the descriptor's position moved: rewind before a read
  std::unique_ptr<Listing> listing_;  // null until Read
};

// Kinds of a DRX_Dir entry.
inline constexpr u32 DRX_DIR_KIND_FILE = 0;
inline constexpr u32 DRX_DIR_KIND_DIRECTORY = 1;

// One entry of a DRX_Dir listing.
struct DRX_DirItem {
  std::string name;
  std::string path;          // directory + "/" + name
  u32 kind = DRX_DIR_KIND_FILE;
  u32 isLink = 0;            // a symlink: always of kind "file", whatever it points to
  u32 attributes = 0;
  u64 size = 0;
  u64 lastWriteTime = 0;     // 100-ns units since 1601
};

// The entries directly inside one directory: files (kind 0) and directories (kind 1),
// other kinds (fifos, sockets, devices) passed over. A symlink is listed as a file, so
// a caller that walks or empties directories through this listing never goes through a
// link. Sorted by name in byte order.
class DRX_Dir : public DRX_Object {
 public:
  DRX_Dir() = default;

  // Lists `path` with a name mask for the files (directories are always listed). Replaces
  // the previous listing. Failure: 0 with *error (optional) from DRX_TranslateFileError and
  // an empty listing.
  int Parse(const char* path, const char* mask, u32* error);
  // The same; the three option words the callers pass ((0, 2, 0) to empty a directory,
  // (1, 2, 4) for tree signatures) are accepted: the listing is always complete and sorted.
  int Parse(const char* path, const char* mask, u32 options1, u32 options2, u32 options3, u32* error);
  // As Parse, for a directory that may not be there (saved configurations, a data root's
  // folders made on first use): one that does not exist is an empty listing, 1 without a
  // report. Every other failure is Parse's.
  int ParseOptional(const char* path, const char* mask, u32* error);

  u32 GetCount() const { return static_cast<u32>(items_.size()); }
  // The entry at a position, or null past the end.
  const DRX_DirItem* GetItem(u32 index) const { return index < items_.size() ? &items_[index] : nullptr; }
  void Clear() { items_.clear(); }

  std::vector<DRX_DirItem>::const_iterator begin() const { return items_.begin(); }
  std::vector<DRX_DirItem>::const_iterator end() const { return items_.end(); }

 private:
  int Parse(const char* path, const char* mask, bool optional, u32* error);

  std::vector<DRX_DirItem> items_;
};
