// DRX_FileLock: the whole-file OFD write lock (see drx_filelock.h).

#include "libbase/drx_filelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"

DRX_FileLock::~DRX_FileLock() { Unlock(); }

int DRX_FileLock::Lock(const char* path, u32* error, int create) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  Unlock();
  if (path == nullptr || path[0] == '\0') {
    *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  // O_NONBLOCK: a fifo standing at the path must not hang the open.
  const int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    const int code = errno;
    *error = code == EISDIR ? DRX_ERR_ACCESS_DENIED : DRX_TranslateFileError(code);
    return 0;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = DRX_ERR_ACCESS_DENIED;
    return 0;
  }
  if (const int code = drx_fs::LockWholeFile(fd, true); code != 0) {
    ::close(fd);
    *error = code == EAGAIN ? DRX_ERR_FILE_IN_USE : DRX_TranslateFileError(code);
    return 0;
  }
  fd_ = fd;
  return 1;
}

int DRX_FileLock::Unlock() {
  if (fd_ < 0) return 1;
  // Closing the last descriptor of the open file description releases its lock.
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 || errno == EINTR ? 1 : 0;
}
