// DRX_FileLock: an open-file-description write lock on a whole file, held until Unlock or
// destruction. It is the lock the engine's copies test (with fcntl F_OFD_SETLK), so a file
// held this way is "in use" for them; the self tests use it to stand for a file another
// program keeps open exclusively. Not a general file class (see drx_file.h).
#pragma once

#include <string>

#include "libbase/drx_object.h"

// What Lock does besides locking.
enum : u32 {
  DRX_FILELOCK_CREATE = 0x1,  // a missing file is made (mode 0600 before the umask)
  // A file of another user is refused (DRX_ERR_FOREIGN_FILE) before it is locked or read:
  // for a lock whose holder writes into it (RecordHolder).
  DRX_FILELOCK_OWN = 0x2,
};

class DRX_FileLock : public DRX_Object {
 public:
  DRX_FileLock() = default;
  ~DRX_FileLock() override;  // releases the lock

  // Opens a regular file (never through a final symbolic link) and takes the
  // write lock without waiting. 0 with *error (optional): DRX_ERR_FILE_IN_USE when another
  // opener holds a lock on it, DRX_ERR_NOT_REGULAR_FILE for something that is not a regular
  // file (a directory, a pipe, a device), DRX_ERR_FOREIGN_FILE for another user's file with
  // DRX_FILELOCK_OWN, otherwise the code of DRX_TranslateFileError. A lock already held is
  // released first. `flags`: DRX_FILELOCK_*. When the file is in use, *holder (optional) is
  // the process id its holder wrote with RecordHolder, or 0 when none can be read.
  // Once locked, the path must still name the locked file (it may have been deleted or
  // replaced between the open and the lock): otherwise the lock is given up and the path
  // taken again, a few times at most (then DRX_ERR_FILE_IN_USE: someone keeps changing it).
  int Lock(const char* path, u32* error, u32 flags = 0, u32* holder = nullptr);
  // 1 when the path given to Lock still names the held file: the same device and inode,
  // looked at without following a link. 0 when nothing is held, or the path names nothing,
  // another file or a link (the file was deleted or replaced; the lock then keeps out no one
  // who opens the path).
  int IsPathHeld() const;
  // The path last given to Lock (whether or not it was locked).
  const std::string& GetPath() const { return path_; }
  // Writes this process's id into the locked file (its whole content), for the next opener
  // that finds the file in use. Never into a file that has other names (a hard link: what
  // they name would change with it): 0 with *error (optional) DRX_ERR_FOREIGN_FILE, nothing
  // written. 0 with DRX_ERR_INVALID_ARGUMENT when nothing is held, or the code of a failed
  // write.
  int RecordHolder(u32* error = nullptr);
  // Releases the lock and closes the file; 1 also when nothing was held.
  int Unlock();
  int IsLocked() const { return fd_ >= 0; }

 private:
  // One open and lock of the path, without the check that the path still names the file.
  int LockOnce(const char* path, u32* error, u32 flags, u32* holder);

  int fd_ = -1;        // the locked file; one thread uses the object at a time
  std::string path_;  // the path last given to Lock
};
