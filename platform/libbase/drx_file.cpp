// The platform file on POSIX descriptors and the DRX_File wrapper with its text lines.
// Open flags map to open(2) flags, an OFD lock and posix_fadvise hints.

#include "libbase/drx_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <new>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_report.h"

namespace {

constexpr u64 kMaxOffset = static_cast<u64>(std::numeric_limits<off_t>::max());
// Seconds from 1601-01-01 to 1970-01-01.
constexpr u64 kEpochDelta1601 = 11644473600ull;
constexpr unsigned char kUtf8Bom[3] = {0xEF, 0xBB, 0xBF};
// Bytes read at a time while looking for a line break.
constexpr u32 kLineChunk = 4096;

void SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
}

void SetDone(u32* done, u32 count) {
  if (done != nullptr) *done = count;
}

int Fail(u32* error, int osError) {
  SetError(error, DRX_TranslateOsError(osError));
  return 0;
}

bool EmptiesOnOpen(u32 flags) {
  return (flags & DRX_FILE_DISPOSITION_MASK) == DRX_FILE_CREATE_ALWAYS || (flags & DRX_FILE_TRUNCATE) != 0;
}

// open(2) flags for the access, disposition and modifier bits; -1 for a bad combination.
int PosixOpenFlags(u32 flags) {
  int posix = O_CLOEXEC | O_NONBLOCK;  // O_NONBLOCK: a FIFO must not hang the open
  const bool read = (flags & DRX_FILE_READ) != 0;
  const bool write = (flags & DRX_FILE_WRITE) != 0;
  if (read && write) {
    posix |= O_RDWR;
  } else if (write) {
    posix |= O_WRONLY;
  } else if (read) {
    posix |= O_RDONLY;
  } else {
    return -1;
  }
  switch (flags & DRX_FILE_DISPOSITION_MASK) {
    case DRX_FILE_CREATE_NEW: posix |= O_CREAT | O_EXCL; break;
    case DRX_FILE_OPEN_EXISTING: break;
    case DRX_FILE_CREATE_ALWAYS:
    case DRX_FILE_OPEN_ALWAYS: posix |= O_CREAT; break;
    default: return -1;
  }
  // Emptying happens after the lock is held (see Open), never through O_TRUNC.
  if (EmptiesOnOpen(flags) && !write) return -1;
  if (flags & DRX_FILE_APPEND) posix |= O_APPEND;
  if (flags & (DRX_FILE_NO_FOLLOW | DRX_FILE_OWN)) posix |= O_NOFOLLOW;
  if (flags & DRX_FILE_WRITE_THROUGH) posix |= O_DSYNC;
  return posix;
}

// The mode of a file made with DRX_FILE_OWN: its owner writes, its group reads.
constexpr mode_t kOwnFileMode = 0640;
// The mode of a file made with DRX_FILE_PRIVATE alone.
constexpr mode_t kPrivateFileMode = 0600;

// open(2) with EINTR retried. A file of the process's own is made only where nothing stands
// (O_EXCL: whatever is at the name, a link included, is never taken as made here); an
// existing one is then opened without O_CREAT and judged by the caller. *created tells which.
int OpenOwnOrPlain(const char* fileName, int posix, bool own, mode_t plainMode, bool* created) {
  int fd;
  if (own && (posix & O_CREAT) != 0) {
    do {
      fd = ::open(fileName, posix | O_EXCL, kOwnFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST || (posix & O_EXCL) != 0) return -1;
    posix &= ~O_CREAT;
  }
  do {
    fd = ::open(fileName, posix, plainMode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

u64 ToAbsTime(const struct timespec& t) {
  if (t.tv_sec < 0 && static_cast<u64>(-t.tv_sec) > kEpochDelta1601) return 0;
  const u64 seconds = static_cast<u64>(static_cast<i64>(t.tv_sec) + static_cast<i64>(kEpochDelta1601));
  return seconds * 10000000ull + static_cast<u64>(t.tv_nsec) / 100;
}

}  // namespace

// ---- DRX_VirtualFile ----

DRX_VirtualFile::~DRX_VirtualFile() { Close(); }

int DRX_VirtualFile::Open(const char* fileName, u32 flags, u32* error) {
  SetError(error, DRX_ERR_NONE);
  Close();
  if (fileName == nullptr || *fileName == '\0') {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  const int posix = PosixOpenFlags(flags);
  if (posix < 0) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  const bool own = (flags & DRX_FILE_OWN) != 0;
  bool created = false;
  const mode_t plainMode = (flags & DRX_FILE_PRIVATE) != 0 ? kPrivateFileMode : 0666;
  int fd = OpenOwnOrPlain(fileName, posix, own, plainMode, &created);
  if (fd < 0) {
    const int e = errno;
    if (own && e == ELOOP) {
      SetError(error, DRX_ERR_LINK_AT_NAME);
    } else {
      SetError(error, (e == EACCES || e == EPERM) ? DRX_ERR_OPEN_REFUSED : DRX_TranslateOsError(e));
    }
    return 0;
  }
  auto give_up = [&](u32 code) {
    ::close(fd);
    SetError(error, code);
    return 0;
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return give_up(DRX_TranslateOsError(errno));
  if (own && !created && (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1)) {
    return give_up(DRX_ERR_FOREIGN_FILE);
  }
  if (created && ::fchmod(fd, kOwnFileMode) != 0) return give_up(DRX_TranslateOsError(errno));
  if (S_ISDIR(st.st_mode)) return give_up(DRX_TranslateOsError(EISDIR));
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return give_up(DRX_ERR_NOT_SUPPORTED);
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return give_up(DRX_TranslateOsError(errno));
  }

  if (S_ISREG(st.st_mode)) {
    // OFD locks, the one lock family of the system: the engine's copies and DRX_FileLock see
    // them, also from another descriptor of this process. A read lock needs read access: a
    // file opened only for writing without DRX_FILE_LOCK takes none and only checks that no
    // one keeps others out.
    const bool exclusive = (flags & DRX_FILE_LOCK) != 0 && (flags & DRX_FILE_WRITE) != 0;
    const bool canShare = (flags & DRX_FILE_READ) != 0;
    int rc = 0;
    if (exclusive || canShare) {
      rc = drx_fs::LockWholeFile(fd, exclusive);
    } else if (drx_fs::IsLockedByOther(fd, false)) {
      rc = EAGAIN;
    }
    // Only a real conflict refuses the open; file systems without locks open unlocked.
    if (rc == EAGAIN) return give_up(DRX_ERR_FILE_IN_USE);
    if (EmptiesOnOpen(flags) && ::ftruncate(fd, 0) != 0) return give_up(DRX_TranslateOsError(errno));
    if (flags & DRX_FILE_SEQUENTIAL) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (flags & DRX_FILE_NO_BUFFERING) ::posix_fadvise(fd, 0, 0, POSIX_FADV_NOREUSE);
  }
  fd_ = fd;
  flags_ = flags;
  name_ = fileName;
  return 1;
}

int DRX_VirtualFile::Read(void* buffer, u32 length, u32* done, u32* error) {
  SetDone(done, 0);
  SetError(error, DRX_ERR_NONE);
  if (fd_ < 0) return Fail(error, EBADF);
  if (buffer == nullptr && length > 0) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  u32 total = 0;
  while (total < length) {
    const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetDone(done, total);
      return Fail(error, errno);
    }
    if (n == 0) break;
    total += static_cast<u32>(n);
  }
  SetDone(done, total);
  return 1;
}

int DRX_VirtualFile::Write(const void* buffer, u32 length, u32* done, u32* error) {
  SetDone(done, 0);
  SetError(error, DRX_ERR_NONE);
  if (fd_ < 0) return Fail(error, EBADF);
  if (buffer == nullptr && length > 0) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  u32 total = 0;
  while (total < length) {
    const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + total, length - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      SetDone(done, total);
      return Fail(error, errno);
    }
    if (n == 0) {  // nothing written and no error: the device is full
      SetDone(done, total);
      return Fail(error, ENOSPC);
    }
    total += static_cast<u32>(n);
  }
  SetDone(done, total);
  return 1;
}

int DRX_VirtualFile::Seek(u32 high, u32 low, u32* error) {
  SetError(error, DRX_ERR_NONE);
  if (fd_ < 0) return Fail(error, EBADF);
  const u64 pos = (static_cast<u64>(high) << 32) | low;
  if (pos > kMaxOffset) return Fail(error, EINVAL);
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return Fail(error, errno);
  return 1;
}

int DRX_VirtualFile::GetCurrentPos(u64* pos) {
  if (fd_ < 0 || pos == nullptr) return 0;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return 0;
  *pos = static_cast<u64>(at);
  return 1;
}

int DRX_VirtualFile::GetCurrentPos(u32* high, u32* low) {
  u64 pos = 0;
  if (high == nullptr || low == nullptr || !GetCurrentPos(&pos)) return 0;
  *high = static_cast<u32>(pos >> 32);
  *low = static_cast<u32>(pos & 0xFFFFFFFFu);
  return 1;
}

int DRX_VirtualFile::GetFileSize(u64* size, u32* error) {
  SetError(error, DRX_ERR_NONE);
  if (fd_ < 0) return Fail(error, EBADF);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(error, errno);
  if (size != nullptr) *size = static_cast<u64>(st.st_size);
  return 1;
}

int DRX_VirtualFile::SetFileSize(u64 size, u32* error) {
  SetError(error, DRX_ERR_NONE);
  if (fd_ < 0) return Fail(error, EBADF);
  if (size > kMaxOffset) return Fail(error, EINVAL);
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(error, errno);
  return 1;
}

int DRX_VirtualFile::GetProperties(u32* attributes, u32* hardLinks, u64* lastWriteTime) {
  if (fd_ < 0) return 0;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return 0;
  if (attributes != nullptr) {
    u32 bits = 0;
    if ((st.st_mode & S_IWUSR) == 0) bits |= DRX_FILE_ATTRIBUTE_READONLY;
    const size_t slash = name_.find_last_of('/');
    const std::string base = slash == std::string::npos ? name_ : name_.substr(slash + 1);
    if (!base.empty() && base[0] == '.') bits |= DRX_FILE_ATTRIBUTE_HIDDEN;
    *attributes = bits != 0 ? bits : DRX_FILE_ATTRIBUTE_NORMAL;
  }
  if (hardLinks != nullptr) *hardLinks = static_cast<u32>(st.st_nlink);
  if (lastWriteTime != nullptr) *lastWriteTime = ToAbsTime(st.st_mtim);
  return 1;
}

int DRX_VirtualFile::GetModeAndOwner(u32* mode, u32* uid, u32* error) {
  SetError(error, DRX_ERR_NONE);
  if (fd_ < 0) return Fail(error, EBADF);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(error, errno);
  if (mode != nullptr) *mode = static_cast<u32>(st.st_mode);
  if (uid != nullptr) *uid = static_cast<u32>(st.st_uid);
  return 1;
}

int DRX_VirtualFile::SetMode(u32 mode, u32* error) {
  SetError(error, DRX_ERR_NONE);
  if (fd_ < 0) return Fail(error, EBADF);
  if (::fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) return Fail(error, errno);
  return 1;
}

u32 DRX_VirtualFile::GetHardLinks() {
  u32 links = 0;
  return GetProperties(nullptr, &links, nullptr) ? links : 0;
}

int DRX_VirtualFile::Flush() {
  if (fd_ < 0) return 0;
  int rc;
  do {
    rc = ::fsync(fd_);
  } while (rc != 0 && errno == EINTR);
  // A character device (such as /dev/null) has nothing to write back.
  return rc == 0 || errno == EINVAL ? 1 : 0;
}

int DRX_VirtualFile::IsEof() {
  u64 pos = 0, size = 0;
  if (!GetCurrentPos(&pos) || !GetFileSize(&size, nullptr)) return 1;
  return pos >= size ? 1 : 0;
}

int DRX_VirtualFile::Close() {
  if (fd_ < 0) return 1;
  if (flags_ & DRX_FILE_NO_BUFFERING) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  // The descriptor is released even when close reports an error; never retry it.
  const int rc = ::close(fd_);
  const int e = errno;
  fd_ = -1;
  flags_ = 0;
  name_.clear();
  return rc == 0 || e == EINTR ? 1 : 0;
}

DRX_VirtualFile* DRX_CreateFile() { return new (std::nothrow) DRX_VirtualFile(); }

// ---- DRX_File ----

DRX_File::~DRX_File() { Close(); }

int DRX_File::Open(const char* fileName, u32 flags, u32* error) {
  flags_ = flags;
  Close();
  file_.reset(DRX_CreateFile());
  if (!file_) {
    SetError(error, DRX_ERR_NO_OBJECT);
    return 0;
  }
  if (!file_->Open(fileName, flags, error)) {
    file_.reset();
    return 0;
  }
  return 1;
}

int DRX_File::Read(void* buffer, u32 length, u32* done, u32* error) {
  if (!file_) {
    SetDone(done, 0);
    return Fail(error, EBADF);
  }
  return file_->Read(buffer, length, done, error);
}

int DRX_File::Write(const void* buffer, u32 length, u32* done, u32* error) {
  if (!file_) {
    SetDone(done, 0);
    return Fail(error, EBADF);
  }
  return file_->Write(buffer, length, done, error);
}

int DRX_File::ReadString(char* buffer, u32 size, u32* error) {
  SetError(error, DRX_ERR_NONE);
  if (buffer == nullptr || size == 0) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  buffer[0] = '\0';
  u64 start = 0;
  if (!file_ || !file_->GetCurrentPos(&start)) return Fail(error, EBADF);

  // Reads chunks until a line break; keeps at most size bytes of the line (one more than
  // fits, so an overlong line is recognised) and skips the rest of it.
  std::string line;
  bool found_break = false;
  u64 consumed = 0;  // bytes of the file taken by this line, its break included
  u32 bom = 0;       // bytes of a byte-order mark skipped before the line
  char chunk[kLineChunk];
  for (bool first = true;; first = false) {
    u32 got = 0;
    if (!file_->Read(chunk, sizeof chunk, &got, error)) return 0;
    if (got == 0) break;
    const void* nl = std::memchr(chunk, '\n', got);
    const u32 take = nl ? static_cast<u32>(static_cast<const char*>(nl) - chunk) : got;
    // The byte-order mark at the start of the file is not part of the first line.
    if (first && start == 0 && take >= 3 && std::memcmp(chunk, kUtf8Bom, 3) == 0) bom = 3;
    const u32 skip = first ? bom : 0;
    if (line.size() <= size) line.append(chunk + skip, std::min<size_t>(take - skip, size + 1 - line.size()));
    consumed += take;
    if (nl != nullptr) {
      found_break = true;
      consumed += 1;
      break;
    }
  }
  if (consumed == bom && !found_break) return 0;  // end of file
  if (found_break) {
    // Put the position just after the line break (the last chunk read ahead of it).
    const u64 next = start + consumed;
    if (!file_->Seek(static_cast<u32>(next >> 32), static_cast<u32>(next), error)) return 0;
  }
  const bool overlong = line.size() > size;  // before the "\r" is dropped: it may be cut off
  if (!overlong && !line.empty() && line.back() == '\r') line.pop_back();
  if (overlong || line.size() > size - 1) {
    SetError(error, DRX_ERR_BUFFER_TOO_SMALL);
    return 0;
  }
  std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  return 1;
}

int DRX_File::WriteString(const char* text) {
  std::string line = text != nullptr ? text : "";
  line += '\n';
  if (line.size() > std::numeric_limits<u32>::max()) return 0;
  u32 done = 0;
  return Write(line.data(), static_cast<u32>(line.size()), &done, nullptr);
}

int DRX_File::WriteStringEx(const char* format, ...) {
  if (format == nullptr) return WriteString(nullptr);
  va_list args;
  va_start(args, format);
  std::string line = DRX_FormatV(format, args);
  va_end(args);
  return WriteString(line.c_str());
}

int DRX_File::Seek(u32 high, u32 low, u32* error) {
  if (!file_) return Fail(error, EBADF);
  return file_->Seek(high, low, error);
}

int DRX_File::GetCurrentPos(u64* pos) { return file_ ? file_->GetCurrentPos(pos) : 0; }

int DRX_File::GetCurrentPos(u32* high, u32* low) { return file_ ? file_->GetCurrentPos(high, low) : 0; }

int DRX_File::GetFileSize(u64* size, u32* error) {
  if (!file_) return Fail(error, EBADF);
  return file_->GetFileSize(size, error);
}

int DRX_File::SetFileSize(u64 size, u32* error) {
  if (!file_) return Fail(error, EBADF);
  return file_->SetFileSize(size, error);
}

int DRX_File::GetModeAndOwner(u32* mode, u32* uid, u32* error) {
  if (!file_) return Fail(error, EBADF);
  return file_->GetModeAndOwner(mode, uid, error);
}

int DRX_File::SetMode(u32 mode, u32* error) {
  if (!file_) return Fail(error, EBADF);
  return file_->SetMode(mode, error);
}

int DRX_File::GetProperties(u32* attributes, u32* hardLinks, u64* lastWriteTime) {
  return file_ ? file_->GetProperties(attributes, hardLinks, lastWriteTime) : 0;
}

u32 DRX_File::GetHardLinks() { return file_ ? file_->GetHardLinks() : 0; }

int DRX_File::Flush() { return file_ ? file_->Flush() : 0; }

int DRX_File::IsEof() { return file_ ? file_->IsEof() : 1; }

int DRX_File::Seek(u64 pos, u32* error) {
  return Seek(static_cast<u32>(pos >> 32), static_cast<u32>(pos & 0xFFFFFFFFu), error);
}

u64 DRX_File::GetPos() {
  u32 high = 0, low = 0;
  if (!GetCurrentPos(&high, &low)) return 0xFFFFFFFFu;
  return (static_cast<u64>(high) << 32) | low;
}

u32 DRX_File::GetPosHigh() {
  u32 high = 0, low = 0;
  return GetCurrentPos(&high, &low) ? high : 0xFFFFFFFFu;
}

int DRX_File::Close() {
  if (!file_) return 1;
  const int closed = file_->Close();
  file_.reset();
  return closed;
}

int DRX_File::AddHeaderUtf8(u32* error) {
  u64 size = 0;
  if (!GetFileSize(&size, error)) return 0;
  if (size != 0) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  if (!Seek(static_cast<u64>(0), error)) return 0;
  u32 done = 0;
  return Write(kUtf8Bom, sizeof kUtf8Bom, &done, error);
}

namespace {
int FailWith(u32* error, u32 code) {
  SetError(error, code);
  return 0;
}
}  // namespace

int DRX_ReadWholeFile(const char* path, std::string* out, u64 maxBytes, u32* error) {
  if (path == nullptr || *path == '\0' || out == nullptr) return FailWith(error, DRX_ERR_INVALID_ARGUMENT);
  drx_fs::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return FailWith(error, DRX_TranslateFileError(errno));
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailWith(error, DRX_TranslateFileError(errno));
    if (got == 0) break;
    if (data.size() + static_cast<u64>(got) > maxBytes) return FailWith(error, DRX_ERR_BUFFER_TOO_SMALL);
    data.append(buffer, static_cast<size_t>(got));
  }
  *out = std::move(data);
  SetError(error, DRX_ERR_NONE);
  return 1;
}
