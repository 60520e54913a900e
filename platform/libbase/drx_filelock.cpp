// DRX_FileLock: the whole-file OFD write lock (see drx_filelock.h).

#include "libbase/drx_filelock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_text.h"

DRX_FileLock::~DRX_FileLock() { Unlock(); }

namespace {

// How often Lock takes a path again that was replaced between its open and its lock.
constexpr int kLockAttempts = 4;

// 1 when the path (not followed) names the file of `st`.
int NamesFile(const std::string& path, const struct stat& st) {
  struct stat now {};
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino ? 1 : 0;
}

// The process id a holder wrote into the file ("<pid>\n"); 0 when there is none.
u32 ReadHolder(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  std::string line(text, static_cast<size_t>(got));
  if (!line.empty() && line.back() == '\n') line.pop_back();
  u32 pid = 0;
  return DRX_ParseU32(line, &pid) ? pid : 0;
}

}  // namespace

int DRX_FileLock::Lock(const char* path, u32* error, u32 flags, u32* holder) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  if (holder != nullptr) *holder = 0;
  Unlock();
  path_ = path != nullptr ? path : "";
  if (path_.empty()) {
    *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (!LockOnce(path, error, flags, holder)) return 0;
    if (IsPathHeld()) return 1;
    Unlock();  // the path names another file now: this one keeps out no one
  }
  *error = DRX_ERR_FILE_IN_USE;
  return 0;
}

int DRX_FileLock::IsPathHeld() const {
  struct stat st {};
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && NamesFile(path_, st) ? 1 : 0;
}

int DRX_FileLock::LockOnce(const char* path, u32* error, u32 flags, u32* holder) {
  // O_NONBLOCK: a fifo standing at the path must not hang the open.
  const int fd =
      ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | ((flags & DRX_FILELOCK_CREATE) != 0 ? O_CREAT : 0), 0600);
  if (fd < 0) {
    const int code = errno;
    *error = code == EISDIR ? DRX_ERR_NOT_REGULAR_FILE : DRX_TranslateFileError(code);
    return 0;
  }
  struct stat st {};
  const int statCode = ::fstat(fd, &st) != 0 ? errno : 0;
  if (statCode != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = statCode != 0 ? DRX_TranslateFileError(statCode) : DRX_ERR_NOT_REGULAR_FILE;
    return 0;
  }
  if ((flags & DRX_FILELOCK_OWN) != 0 && st.st_uid != ::geteuid()) {
    ::close(fd);
    *error = DRX_ERR_FOREIGN_FILE;
    return 0;
  }
  if (const int code = drx_fs::LockWholeFile(fd, true); code != 0) {
    if (code == EAGAIN && holder != nullptr) *holder = ReadHolder(fd);
    ::close(fd);
    *error = code == EAGAIN ? DRX_ERR_FILE_IN_USE : DRX_TranslateFileError(code);
    return 0;
  }
  fd_ = fd;
  return 1;
}

int DRX_FileLock::RecordHolder(u32* error) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = DRX_ERR_NONE;
  if (fd_ < 0) {
    *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  // Looked at right before the file is emptied: a link made later is made by someone who may
  // write the file's directory.
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    *error = DRX_TranslateFileError(errno);
    return 0;
  }
  if (st.st_nlink > 1) {
    *error = DRX_ERR_FOREIGN_FILE;
    return 0;
  }
  const std::string text = std::to_string(::getpid()) + "\n";
  errno = 0;
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    *error = errno != 0 ? DRX_TranslateFileError(errno) : DRX_ERR_IO;
    return 0;
  }
  return 1;
}

int DRX_FileLock::Unlock() {
  if (fd_ < 0) return 1;
  // Closing the last descriptor of the open file description releases its lock.
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 || errno == EINTR ? 1 : 0;
}
