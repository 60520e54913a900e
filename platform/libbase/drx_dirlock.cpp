// DRX_DirLockSet (see drx_dirlock.h). A directory cannot be opened for writing, which a
// record lock of the file layer's own family needs (drx_fsutil.h), so a held directory is
// locked with flock on a read-only descriptor; flock and record locks never meet.

#include "libbase/drx_dirlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"

DRX_DirLockSet::~DRX_DirLockSet() { Clear(); }

int DRX_DirLockSet::Lock(int fd, int operation, u32* error) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return 1;
    const int code = errno;
    if (code == EINTR) continue;
    // EWOULDBLOCK: another open of the directory holds it. Anything else: the file system
    // (NFS without lock emulation of read-only opens, some FUSE ones) keeps no such locks.
    *error = code == EWOULDBLOCK ? DRX_ERR_DIR_IN_USE
             : code == EBADF || code == ENOLCK || code == EINVAL || code == EOPNOTSUPP || code == ENOSYS
                 ? DRX_ERR_NOT_SUPPORTED
                 : DRX_TranslateFileError(code);
    return 0;
  }
}

int DRX_DirLockSet::Add(const char* path, u32* error, bool shared) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = DRX_ERR_NONE;
  if (path == nullptr || path[0] == '\0') {
    *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  // Close-on-exec: an action the run starts must never carry the lock past the run.
  drx_fs::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    *error = DRX_TranslateFileError(errno);
    return 0;
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) {
    *error = DRX_TranslateFileError(errno);
    return 0;
  }
  for (Held& held : held_) {
    if (held.device != static_cast<u64>(st.st_dev) || held.inode != static_cast<u64>(st.st_ino)) continue;
    if (shared || !held.shared) return 1;
    if (!Lock(held.fd, LOCK_EX, error)) return 0;
    held.shared = false;
    return 1;
  }
  if (!Lock(fd.Get(), shared ? LOCK_SH : LOCK_EX, error)) return 0;
  held_.push_back({fd.Release(), static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino), shared});
  return 1;
}

void DRX_DirLockSet::Clear() {
  // Closing the descriptor (its open file description's last) releases the lock.
  for (const Held& held : held_) ::close(held.fd);
  held_.clear();
}
