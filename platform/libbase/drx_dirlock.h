// DRX_DirLockSet: directories held for one writer at a time. Each directory is opened
// read-only (following links, as a configured root is taken) and locked with
// flock(LOCK_EX | LOCK_NB) for as long as the set keeps it, so that two holders - two sets
// of one process or of any two processes - never hold one directory together, whatever path
// each reached it by. A directory may also be held shared (flock(LOCK_SH | LOCK_NB)): any
// number of shared holders, and no exclusive one beside them. Not for files
// (drx_filelock.h) and not a wait: a held directory is refused at once.
//
// Any user who can open a directory can flock it, so a set of root (effective uid 0) keeps
// other sets of root out through locks that only root can make: one file per directory
// (named by its device and inode) in a root-owned 0700 directory, DRX_RUN_LOCK_DIR, locked
// the same way. It takes the directory's own lock as well, for the sets of other users to
// see, but passes over a hold of that lock that no writer can have made (drx_lockholders.h),
// with a warning that names the directory and the holders. Sets of other users honour
// every hold.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "libbase/drx_types.h"

// The directory of root's lock files, and the environment variable that names another one
// (for tests, so that they never meet the machine's real runs). It is made 0700 when missing
// (its parent must exist); one that is not a directory of root's own with mode 0700 (a link,
// a file, another owner, other bits) is not used: root's sets then honour every hold, as
// other users' sets do, and say so once per filling.
inline constexpr const char* DRX_RUN_LOCK_DIR = "/run/corvantile-locks";
inline constexpr const char* DRX_RUN_LOCK_DIR_VARIABLE = "CORVANTILE_RUN_LOCK_DIR";

class DRX_DirLockSet {
 public:
  DRX_DirLockSet() = default;
  ~DRX_DirLockSet();  // releases every lock
  DRX_DirLockSet(const DRX_DirLockSet&) = delete;
  DRX_DirLockSet& operator=(const DRX_DirLockSet&) = delete;

  // Opens and locks the directory `path`, exclusively unless `shared`. 1 when the set holds
  // it now, also when it held that directory already (through this or another path: one
  // lock per device and inode; a shared hold asked for exclusively is converted, which
  // flock does not do atomically: on a refusal the set may have lost that hold). 0 with
  // *error (optional): DRX_ERR_DIR_IN_USE when another holder has it (exclusively, or at
  // all when asked for exclusively; for root: another set of root, or a hold that may be a
  // writer's), DRX_ERR_NOT_SUPPORTED when its file system keeps no such locks, otherwise the
  // code of DRX_TranslateFileError for the open (DRX_ERR_NOT_FOUND for a missing directory).
  // *status (optional) gets, on success, the status of the directory held.
  int Add(const char* path, u32* error = nullptr, bool shared = false, struct stat* status = nullptr);
  // Releases every lock.
  void Clear();
  size_t GetCount() const { return held_.size(); }

 private:
  struct Held {
    int fd;       // the directory
    int rootFd;   // root's lock file of the directory, -1 when none is held
    u64 device;
    u64 inode;
    bool shared;  // the hold asked for
  };
  // flock(operation | LOCK_NB) on fd: 1, or 0 with *error as Add gives it.
  static int Lock(int fd, int operation, u32* error);
  // Locks the directory fd (status st, reached by `path`): 1 when held, or when every hold
  // that keeps it from being held is passed over (only with `judge`, for root's sets); 0
  // with *error as Add gives it.
  static int LockDir(int fd, const struct stat& st, const char* path, bool shared, bool judge, u32* error);
  // 1 when this set takes root's lock files (run by root, the lock directory usable); opens
  // the lock directory the first time after a Clear.
  bool UsesRootLocks();
  // Root's lock file of the directory with status st, locked: its descriptor, or -1 with
  // *error (DRX_ERR_DIR_IN_USE when another set of root holds it).
  int LockRootFile(const struct stat& st, bool shared, u32* error);
  // A lock file to close: its descriptor, its name in the lock directory, the hold taken.
  struct RootFile {
    int fd;
    std::string name;
    bool shared;
  };
  // Closes the lock files the set holds, removing each that no other set holds.
  void ReleaseRootFiles();
  // Closes `files`, removing each that no other set holds.
  void CloseRootFiles(const std::vector<RootFile>& files);

  // One thread uses the set at a time (DRX_SyncRootLocks holds its mutex around every call).
  std::vector<Held> held_;
  int root_dir_ = -1;   // the lock directory while UsesRootLocks
  int root_state_ = 0;  // 0 not looked at since Clear, 1 root's lock files are used, -1 not
};
