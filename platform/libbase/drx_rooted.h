// Operations that stay below a root directory: every create, open, delete, rename,
// metadata and time change resolves its parent directory from a descriptor of the root, one
// component at a time with no link followed (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or openat with O_NOFOLLOW on each component where openat2 is missing),
// and acts on the last component without following it. A component that is a link is an
// error for that item (DRX_ERR_PATH_LINK); nothing outside the root is touched. Only a tree
// opened with DRX_ROOTED_FOLLOW_LINKS (a run's source tree when the run follows directory
// links) takes links on the way, each only while the directory it leads to lies inside the
// tree's link limit, checked on the directory as it is opened.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_types.h"

// A time that SetTimes leaves as it is.
inline constexpr u64 DRX_TIME_OMIT = ~0ull;

// Options of DRX_RootedTree::Open.
enum : u32 {
  // A link met while a parent is resolved is taken when the directory it leads to, as
  // opened, lies inside the tree's link limit (DRX_LinkLimit; an unrestricted limit takes
  // every link); one leading elsewhere is DRX_ERR_LINK_OUTSIDE. The last component is never
  // followed. For a run's source tree when the run follows directory links, never for a tree
  // the run writes to because it is a destination.
  DRX_ROOTED_FOLLOW_LINKS = 0x1,
};

// Where the links a tree follows may lead: directories given absolute and resolved (no link,
// no "..") that a followed link's directory must be or lie below. The default limit is
// unrestricted (links lead anywhere); a restricted one without directories lets them lead
// nowhere.
class DRX_LinkLimit {
 public:
  DRX_LinkLimit() = default;
  explicit DRX_LinkLimit(std::vector<std::string> resolvedRoots);
  bool IsRestricted() const { return restricted_; }
  const std::vector<std::string>& GetRoots() const { return roots_; }
  // 1 when the absolute, resolved path is allowed (always when unrestricted).
  int Allows(std::string_view resolved) const;
  // For the file layer: 1 when the directory the descriptor holds, where the kernel finds it
  // now, is allowed. A directory removed meanwhile is not.
  int AllowsOpenDirectory(int fd) const;

 private:
  bool restricted_ = false;
  std::vector<std::string> roots_;
};

// The directories a run's roots are, shared by the run's threads: each root's path (absolute,
// normalised) with the device and inode of the directory the run took for it when it started
// (the one its lock holds; for a root it does not lock, the one its path led to then, every
// link taken as configured) or, for a root missing then, of the one the run made or first
// found there. Every tree bound to it takes its root only while the root's path still leads
// to that directory; a root found no longer there (moved, renamed, exchanged for a link or for
// another directory) is lost for the rest of the run, for every tree bound to it: nothing more
// is read or written below it. Not copyable.
class DRX_RootIdentities {
 public:
  DRX_RootIdentities();
  ~DRX_RootIdentities();
  DRX_RootIdentities(const DRX_RootIdentities&) = delete;
  DRX_RootIdentities& operator=(const DRX_RootIdentities&) = delete;

  // Watches the paths of the roots (those bound now and later) through the kernel's
  // notifications of directory changes (inotify), so that a tree bound to these identities
  // learns whether its root is still at its path from one read of the notifications instead
  // of a look at the path, and keeps the directory it resolved last while nothing on its way
  // moves. A root whose path holds a link, or that cannot be watched, is looked at by its path
  // for every operation instead. 0 when the kernel gives no notifications (nothing watched).
  int Watch();
  // Drops every watch and the notification queue (a run's end: its trees are gone); the
  // directories stay known. Watch takes them up again.
  void StopWatching();
  // Takes the directory `device`/`inode` for `root` when the root has none yet. 1 when it is
  // the root's directory (taken now or before); 0 when the root has another or is lost (it is
  // lost then).
  int Bind(std::string_view root, u64 device, u64 inode);
  // Binds `root` to the directory its path leads to now, as Bind does; a root that cannot be
  // opened (missing: the run may make it) stays unbound and the result is 1.
  int BindPath(std::string_view root);
  // Marks lost every bound root whose path no longer leads to its directory (one look at each
  // path): for the end of a run, before its state is kept.
  void CheckAll();
  // 1 when `root` is lost.
  int IsLost(std::string_view root) const;
  // The lost roots, in the order they were first named.
  std::vector<std::string> GetLost() const;

  // For the file layer (opaque): a root's entry, made on first use, living as long as this
  // object; Bind of the directory the descriptor `fd` holds; the notifications (null unless
  // watched).
  struct Slot;
  struct Watcher;
  Slot* SlotOf(std::string_view root);
  int Take(Slot* slot, int fd);
  std::shared_ptr<Watcher> GetWatcher();

 private:
  mutable std::mutex mutex_;                  // guards slots_ and watcher_ (each slot and the watcher lock themselves)
  std::vector<std::unique_ptr<Slot>> slots_;  // guarded by mutex_
  std::shared_ptr<Watcher> watcher_;          // guarded by mutex_: set by Watch, dropped by StopWatching
};

class DRX_Event;
class DRX_File;
struct tagDRX_FILE_INFO;
// What a scan saw of a file that a run is to delete (DRX_RootedTree::DeleteFileIfUnchanged).
struct tagDRX_SCANNED_FILE {
  u64 size = 0;              // bytes; a link's is the length of its target text
  u64 modificationTime = 0;  // 100-ns units since 1601-01-01 UTC
  u64 inode = 0;             // 0: not known, not compared
  u32 isLink = 0;            // the scan saw a symbolic link
};

// A directory held open by a descriptor: paths that reach its entries whatever happens to
// the directory's own path ("/proc/self/fd/N/<name>"), for calls that take paths.
class DRX_DirRef {
 public:
  DRX_DirRef();
  ~DRX_DirRef();
  DRX_DirRef(const DRX_DirRef&) = delete;
  DRX_DirRef& operator=(const DRX_DirRef&) = delete;
  int IsOpen() const { return fd_ >= 0 ? 1 : 0; }
  // A path of the entry `name` of this directory (a single component).
  std::string PathOf(const std::string& name) const;
  // Opens the subdirectory `name` (created when missing and `create` is set, mode before
  // the umask; *made, optional, says whether this call made it) into *out, never through a
  // link: a link or anything but a directory standing there is refused.
  int OpenChild(const char* name, int create, u32 mode, DRX_DirRef* out, u32* error = nullptr,
                int* made = nullptr) const;
  // Opens the file `name` of this directory with `flags` and DRX_FILE_OWN (drx_file.h): a
  // link at the name is never followed, only a regular file of this process's user with one
  // name is written, a new file is made 0640.
  int OpenOwnFile(const char* name, u32 flags, DRX_File* file, u32* error = nullptr) const;
  // For writers that rename a complete file over the name: 1 when nothing, or a regular file
  // of this process's user, stands at `name`; 0 with DRX_ERR_LINK_AT_NAME for a link and
  // DRX_ERR_FOREIGN_FILE for anything else (a rename would replace it).
  int CheckOwnFile(const char* name, u32* error = nullptr) const;

 private:
  friend int DRX_OpenLogDirectory(const char* path, int create, u32 mode, DRX_DirRef* out, u32* error);
  friend class DRX_RootedTree;
  int fd_ = -1;
};

// One root. Not thread-safe: each thread keeps its own object. The root is one directory for
// the tree's life (for a tree bound to a run's DRX_RootIdentities, the run's directory for
// it): opened on first use, then used only while the root's path still leads to it. A root
// found no longer at its path is never opened again by its path: every operation of the tree
// fails with DRX_ERR_ROOT_MOVED from then on. Every operation reaches the directory that holds
// its path below the root's descriptor, resolved afresh (a copy's create and rename share
// one resolution), so a directory moved away during a run, out of the root or to another name
// inside it, receives at most the one operation under way when it moved.
class DRX_RootedTree {
 public:
  DRX_RootedTree();
  ~DRX_RootedTree();
  DRX_RootedTree(const DRX_RootedTree&) = delete;
  DRX_RootedTree& operator=(const DRX_RootedTree&) = delete;

  // Takes the root's path (made absolute and normalised); the root itself is opened, and
  // followed if it is a link (that is the user's setting), on first use. `limit` (copied;
  // null: unrestricted) bounds the links DRX_ROOTED_FOLLOW_LINKS takes and, whatever the
  // options, the root: a restricted limit takes the root only while the directory it leads
  // to, as opened, lies inside it (else every operation fails with DRX_ERR_LINK_OUTSIDE).
  // `identities` (a run's; null: the tree's own) names the directory the root must be: one
  // that its path no longer leads to is DRX_ERR_ROOT_MOVED for every operation, and a root it
  // knows is never made again. 0 for an empty path or one that cannot be normalised.
  int Open(const char* root, u32 options, u32* error = nullptr, const DRX_LinkLimit* limit = nullptr,
           std::shared_ptr<DRX_RootIdentities> identities = nullptr);
  const std::string& GetRoot() const { return root_; }
  // 1 when links below the root are followed (DRX_ROOTED_FOLLOW_LINKS).
  int FollowsLinks() const;
  // 1 when `path` is the root or below it (a lexical test).
  int Contains(std::string_view path) const;
  // 1 when the root can be used as the tree takes it (the directory its identities name,
  // still at its path; inside the limit); 0 with the error otherwise: DRX_ERR_NOT_FOUND for a
  // missing root nobody knew, DRX_ERR_ROOT_MOVED, DRX_ERR_LINK_OUTSIDE.
  int CheckRoot(u32* error = nullptr);

  // Creates the directory `path` and its missing parents below the root (mode before the
  // umask). An existing directory is success; a link standing in the way is an error. A
  // root that does not exist (and that the identities do not know: a root they know and
  // that is gone was moved, DRX_ERR_ROOT_MOVED) is made too, never by its path: the existing part of its path
  // is resolved once and the root checked against the limit there, then that resolved path
  // is walked down from "/" with no link followed and each missing component is made in the
  // directory just opened (owner-only until it has its final mode). A directory of the path
  // swapped for a link after the check is DRX_ERR_PATH_LINK and nothing is made.
  // *madeDirs (optional) gets, on success, how many directories at the end of the path it made
  // (1 for the root itself when it was missing), so that the caller can give what it made
  // its final mode: a run makes them owner-only (0700) first.
  int CreateDirectory(const char* path, u32 mode, u32* error = nullptr, u32* madeDirs = nullptr);
  // Deletes a file or a link (never followed); a directory is refused.
  int DeleteFile(const char* path, u32* error = nullptr);
  // Deletes a file or link only while it is still what the scan saw: its kind (link or
  // not), size and modification time, and its inode number where the file system keeps
  // inode numbers with their files (DRX_InodesStableOn), are looked at on the resolved
  // directory just before the unlink. A file that differs (edited, or replaced by another)
  // stays and the result is DRX_ERR_DEST_CHANGED; a directory standing there differs too.
  int DeleteFileIfUnchanged(const char* path, const tagDRX_SCANNED_FILE& scanned, u32* error = nullptr);
  // Gives the regular file at `path` the permission bits a copy from `source` (its mode, uid
  // and gid) with the metadata `flags` gives (DRX_CopiedModeBits against the file's own
  // owner), and nothing else: only while it is still what `scanned` describes (as
  // DeleteFileIfUnchanged looks; else DRX_ERR_DEST_CHANGED), through a descriptor of the entry
  // itself, never through a link (a link at the name is DRX_ERR_DEST_CHANGED too). The bits are
  // read back: a file system that does not keep them gives DRX_ERR_NOT_SUPPORTED, whether it
  // refuses the change of a file whose owner asks (or root; FAT without "quiet") or ignores it
  // (FAT with "quiet", exFAT). *done (optional) is 1 when the bits changed.
  int SetModeIfUnchanged(const char* path, const tagDRX_SCANNED_FILE& scanned, const tagDRX_FILE_INFO& source,
                         u32 flags, u32* error = nullptr, int* done = nullptr);
  // Deletes an empty directory. Anything else at the path (a link, never followed, or a file)
  // stays and the result is DRX_ERR_DEST_CHANGED, as for a file changed since the scan.
  int DeleteDirectory(const char* path, u32* error = nullptr);
  // Sets the modification time of the entry at `path` (a link's own) to `absTime`
  // (100-ns units since 1601; 0 is 1970-01-01), leaving its access time.
  int SetModificationTime(const char* path, u64 absTime, u32* error = nullptr);
  // Sets both times (DRX_TIME_OMIT leaves one as it is).
  int SetTimes(const char* path, u64 accessTime, u64 modificationTime, u32* error = nullptr);
  // Sets the permission bits (07777 of `mode`) of the directory at `path`, the root itself
  // too (as the tree opens it). Anything else there is left as it is: a link at the last
  // component is never followed (DRX_ERR_NOT_SUPPORTED), a file is refused
  // (DRX_ERR_NOT_DIRECTORY).
  int SetDirMode(const char* path, u32 mode, u32* error = nullptr);
  // The size of the root's volume and the bytes an unprivileged writer may still use there
  // (DRX_GetVolumeSpace of the root as the tree opens it). A root that does not exist yet is
  // measured at the deepest directory of its checked path (as CreateDirectory would walk it).
  int GetVolumeSpace(u64* total, u64* free, u32* error = nullptr);
  // Gives every directory of this tree that has a real-directory counterpart in `source`'s
  // tree (same relative path, roots included) the source's access and modification times,
  // children before parents; both roots as their trees open them, no link entered or changed
  // below them; a directory of this tree no longer at its path when its turn comes (moved
  // away during the pass) keeps its times. The stop event (optional) is tested once per directory (set:
  // DRX_ERR_STOPPED). Goes on after an error and returns 0 with the first. With `walkError`
  // only a root that cannot be opened as its tree allows (or the stop) fails the pass: the
  // first failure of the walk below and at the roots (a directory whose times this process
  // may not set, not being its owner; one that cannot be listed) goes there instead
  // (DRX_ERR_NONE: none) and the pass returns 1.
  int SyncDirTimesFrom(DRX_RootedTree* source, DRX_Event* stopEvent, u32* error = nullptr, u32* walkError = nullptr);
  // Opens the directory that holds `path` into *dir (resolved below the root) and gives the
  // last component in *leaf.
  int OpenDirectoryOf(const char* path, DRX_DirRef* dir, std::string* leaf, u32* error = nullptr);
  // Opens the entry `path` (the root itself for the root's path) with the open(2) `flags`
  // and O_NOFOLLOW: a link at the last component is never followed (DRX_ERR_LINK_AT_NAME,
  // unless O_PATH opens the link itself). A descriptor the caller owns, or -1 with *error.
  int OpenEntry(const char* path, int flags, u32* error = nullptr);
  // DRX_GetFileInfo of the entry at `path` (a link as itself; DRX_FILEINFO_PARTIAL reads the
  // partial mark), reached below the root, or of the root itself as the tree opens it; only
  // DRX_ERR_NOT_FOUND means absent.
  int GetEntryInfo(const char* path, u32 flags, tagDRX_FILE_INFO* info, u32* error = nullptr);
  // DRX_CopyFileMetaData from `from` to `to` below the root; `from` is reached below
  // `fromTree`'s root (a pair's other side), or by its path when that is null.
  int CopyMetaData(const char* from, const char* to, u32 flags, u32* error = nullptr, u32* failedSteps = nullptr,
                   DRX_RootedTree* fromTree = nullptr);
  // Removes `path` when it is a temporary (drx_tempname.h) that an earlier writer left: last
  // changed before `liveSince` (an absolute time: a writer of this run changes its temporary
  // as it writes, and a link or a library's own temporary cannot be locked) and, a file,
  // one whose OFD lock can be taken (no writer holds it). 1 when removed; 0 when kept
  // (in use, DRX_ERR_FILE_IN_USE; not a temporary; gone).
  int RemoveStaleTemporary(const char* path, u64 liveSince, u32* error = nullptr);

  // For the file layer: a descriptor of the directory that holds `path` (owned by this
  // object, valid until the next call) and the last component in *leaf. 0 with the error.
  int ResolveParent(std::string_view path, int* dirFd, std::string* leaf, u32* error);

 private:
  // Runs act(parent descriptor, last component), which gives an errno (0: done), on the
  // parent of `path`; once more on a fresh resolution when a parent resolved before has
  // lost the name. ELOOP is DRX_ERR_LINK_AT_NAME.
  template <typename Act>
  int AtParent(const char* path, u32* error, Act&& act);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string root_;
};

// The roots of one sync pair (source, destination, second destination): the tree whose
// root holds a path. Where roots nest (a destination inside the source, or the source inside
// a destination), a path below both is reached through a tree that follows no link when one
// holds it, so a destination's path never takes the source's followed links; otherwise
// through the longest root that holds it.
class DRX_RootedTrees {
 public:
  // Adds a root (made absolute and normalised; see DRX_RootedTree::Open). Empty paths are
  // passed over.
  int Add(const char* root, u32 options, u32* error = nullptr, const DRX_LinkLimit* limit = nullptr,
          const std::shared_ptr<DRX_RootIdentities>& identities = nullptr);
  // The tree that holds `path`, or null when no root does.
  DRX_RootedTree* Find(std::string_view path);
  size_t GetCount() const { return count_; }
  // The tree added `index`-th (roots given empty were passed over); below GetCount.
  DRX_RootedTree* At(size_t index) { return index < count_ ? trees_[index].get() : nullptr; }

 private:
  static constexpr size_t kMaxRoots = 3;
  std::unique_ptr<DRX_RootedTree> trees_[kMaxRoots];
  size_t count_ = 0;
};

// ---- Log and report files ----
// The server writes its logs and reports into directories a user may have chosen. The
// directory is taken as it is configured (links in its own path are followed: that is the
// setting); the file inside it is reached from the open directory by its name alone, with
// DRX_FILE_OWN (see DRX_DirRef::OpenOwnFile), and a directory the server makes for itself
// inside it is made and entered with OpenChild, never through a link.

// Opens the directory `path` into *out. With `create` a missing directory is made (missing
// parents too, `mode` before the umask), and a directory made here is entered without
// following a link at its last component, so one planted there after the mkdir is refused.
int DRX_OpenLogDirectory(const char* path, int create, u32 mode, DRX_DirRef* out, u32* error = nullptr);
// The same for a whole path: its directory opened as configured (DRX_OpenLogDirectory
// without create), then DRX_DirRef::OpenOwnFile or CheckOwnFile of its last component.
int DRX_OpenOwnFile(const char* path, u32 flags, DRX_File* file, u32* error = nullptr);
int DRX_CheckOwnFile(const char* path, u32* error = nullptr);
