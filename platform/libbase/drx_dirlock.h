// DRX_DirLockSet: directories held for one writer at a time. Each directory is opened
// read-only (following links, as a configured root is taken) and locked with
// flock(LOCK_EX | LOCK_NB) for as long as the set keeps it, so that two holders - two sets
// of one process or of any two processes - never hold one directory together, whatever path
// each reached it by. A directory may also be held shared (flock(LOCK_SH | LOCK_NB)): any
// number of shared holders, and no exclusive one beside them. Not for files
// (drx_filelock.h) and not a wait: a held directory is refused at once.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_types.h"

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
  // all when asked for exclusively), DRX_ERR_NOT_SUPPORTED when its file system keeps no
  // such locks, otherwise the code of DRX_TranslateFileError for the open
  // (DRX_ERR_NOT_FOUND for a missing directory).
  int Add(const char* path, u32* error = nullptr, bool shared = false);
  // Releases every lock.
  void Clear();
  size_t GetCount() const { return held_.size(); }

 private:
  struct Held {
    int fd;
    u64 device;
    u64 inode;
    bool shared;
  };
  // flock(operation | LOCK_NB) on fd: 1, or 0 with *error as Add gives it.
  static int Lock(int fd, int operation, u32* error);
  std::vector<Held> held_;  // one thread uses the set at a time
};
