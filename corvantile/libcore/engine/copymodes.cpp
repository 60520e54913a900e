// The copy functions of the copy worker and the table that picks one per file. Files are
// opened without following a final link and held with non-blocking OFD locks while they
// are copied, so a cooperating writer that holds a lock makes the copy "file in use".
#include "libcore/engine/copymodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libcore/command/keywords.h"

namespace {

// A descriptor closed when it goes out of scope (errors of that close are not seen: call
// Close where they matter).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Closes now; the errno of a failed close, else 0.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 && errno != EINTR ? errno : 0;
  }

 private:
  int fd_ = -1;
};

u32 LastError() { return DRX_TranslateFileError(errno); }

// Files are opened with O_NONBLOCK so that a fifo swapped in cannot hang the open; once the
// descriptor is known to be a regular file the flag is dropped again.
void ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Takes a non-blocking OFD lock of `type` (F_RDLCK, F_WRLCK) on the whole file. A lock of
// another opener gives DRX_ERR_FILE_IN_USE. A file system without record locks is copied
// unlocked (there is nobody to keep out).
int LockWholeFile(int fd, short type, u32* error) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 1;
  const int code = errno;
  if (code == EAGAIN || code == EACCES) {
    *error = DRX_ERR_FILE_IN_USE;
    return 0;
  }
  if (code == EINVAL || code == ENOLCK || code == EOPNOTSUPP || code == ENOSYS) return 1;
  *error = DRX_TranslateFileError(code);
  return 0;
}

// Creates the directory a file goes into when it is missing.
int CreateParent(const std::string& path, u32* error) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    *error = DRX_ERR_NOT_FOUND;
    return 0;
  }
  return DRX_CreateDirectory(path.substr(0, slash).c_str(), 0777, error);
}

// Gives the owner write permission on a regular file of ours that lacks it, so that it can
// be replaced (the metadata copy afterwards sets the source's bits). Through an O_PATH
// descriptor, so a link swapped in meanwhile is never changed.
int OpenUpReadOnly(const char* path) {
  UniqueFd file(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (st.st_uid != geteuid() || (st.st_mode & S_IWUSR) != 0) return 0;
  const std::string proc = "/proc/self/fd/" + std::to_string(file.Get());
  return chmod(proc.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 1 : 0;
}

// Opens the destination of a direct copy for writing, locked and empty. A symlink standing
// there is removed first (never written through); a missing parent directory is created.
// *created tells whether the file is new. job->destTouched is set once anything changed.
int OpenDestination(DRX_CopyJob* job, mode_t sourceMode, UniqueFd* out, u32* error) {
  const char* path = job->dest.c_str();
  const int base = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                   ((job->copyFlags & DRX_COPY_FLAG_WRITE_THROUGH) != 0 ? O_DSYNC : 0);
  bool parentMade = false;
  bool openedUp = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat existing {};
    bool exists = lstat(path, &existing) == 0;
    if (!exists && errno != ENOENT) {
      *error = LastError();
      return 0;
    }
    if (exists && S_ISLNK(existing.st_mode)) {
      if (unlink(path) != 0 && errno != ENOENT) {
        *error = LastError();
        return 0;
      }
      job->destTouched = 1;
      exists = false;
    } else if (exists && !S_ISREG(existing.st_mode)) {
      *error = DRX_TranslateFileError(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
      return 0;
    }
    const int fd = exists ? open(path, base) : open(path, base | O_CREAT | O_EXCL, sourceMode & 0777);
    if (fd < 0) {
      const int code = errno;
      if (!exists && code == EEXIST) continue;  // made by someone else meanwhile: look again
      if (exists && code == ENOENT) continue;   // gone meanwhile
      if (!exists && code == ENOENT && !parentMade) {
        parentMade = true;
        if (!CreateParent(job->dest, error)) return 0;
        continue;
      }
      if (exists && code == EACCES && !openedUp && OpenUpReadOnly(path)) {
        openedUp = true;
        continue;
      }
      *error = DRX_TranslateFileError(code);
      return 0;
    }
    out->Reset(fd);
    if (!exists) job->destTouched = 1;
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
      *error = LastError();
      return 0;
    }
    if (!S_ISREG(opened.st_mode)) {
      *error = DRX_TranslateFileError(EINVAL);
      return 0;
    }
    ClearNonBlocking(fd);
    if (!LockWholeFile(fd, F_WRLCK, error)) return 0;
    if ((job->copyFlags & DRX_COPY_FLAG_IPCF) != 0) DRX_SetPartialMark(path);
    if (exists) {
      if (ftruncate(fd, 0) != 0) {
        *error = LastError();
        return 0;
      }
      job->destTouched = 1;
    }
    return 1;
  }
  *error = DRX_ERR_FILE_IN_USE;  // the entry kept changing under us
  return 0;
}

// Writes all of `length` bytes; EINTR and short writes are retried.
int WriteAll(int fd, const u8* data, size_t length) {
  while (length != 0) {
    const ssize_t done = write(fd, data, length);
    if (done < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += done;
    length -= static_cast<size_t>(done);
  }
  return 1;
}

int Fail(DRX_CopyEnv* env, DRX_CopyJob* job, const char* message, const char* path, u32 error) {
  job->error = error;
  env->ReportError(message, path, error);
  return 0;
}

// The metadata copied after the data: the times are set from the source's information
// taken when it was opened, never read again (a source changed during the copy must keep
// looking newer than its copy).
u32 MetaFlagsAfterData(u32 metaFlags) { return metaFlags & ~static_cast<u32>(DRX_META_TIME); }

const DRX_CopyKindEntry kCopyKinds[] = {
    {DRX_CopyKind::kDirect, "direct", DRX_CopyFileDirect},
    // The large-file copy of AUTO mode is the direct copy until the unbuffered one exists.
    {DRX_CopyKind::kUnbuffered, "unbuffered", DRX_CopyFileDirect},
    {DRX_CopyKind::kBitLevel, "bit-level", DRX_CopyNotSupported},
    {DRX_CopyKind::kNative, "native", DRX_CopyNotSupported},
    {DRX_CopyKind::kFaultTolerant, "fault-tolerant", DRX_CopyNotSupported},
    {DRX_CopyKind::kLink, "link", DRX_CopySymlink},
};
static_assert(sizeof(kCopyKinds) / sizeof(kCopyKinds[0]) == static_cast<size_t>(DRX_CopyKind::kCount));

}  // namespace

const DRX_CopyKindEntry* DRX_GetCopyKindEntry(DRX_CopyKind kind) {
  for (const DRX_CopyKindEntry& entry : kCopyKinds) {
    if (entry.kind == kind) return &entry;
  }
  return &kCopyKinds[0];
}

DRX_CopyKind DRX_ChooseCopyKind(u32 copyMode, u32 copyFlags, u64 size, u32 lfThreshold, int destExists,
                                int sourceIsLink) {
  if (sourceIsLink != 0) return DRX_CopyKind::kLink;
  if ((copyFlags & DRX_COPY_FLAG_BLSYNC) != 0 && destExists != 0) return DRX_CopyKind::kBitLevel;
  switch (copyMode) {
    case DRX_COPY_MODE_NATIVE: return DRX_CopyKind::kNative;
    case DRX_COPY_MODE_DIRECT: return DRX_CopyKind::kDirect;
    case DRX_COPY_MODE_FAULT_TOLERANT: return DRX_CopyKind::kFaultTolerant;
    default: return size < lfThreshold ? DRX_CopyKind::kDirect : DRX_CopyKind::kUnbuffered;
  }
}

int DRX_CopyFileDirect(DRX_CopyEnv* env, DRX_CopyJob* job) {
  const char* source = job->source.c_str();
  const char* dest = job->dest.c_str();
  UniqueFd in(open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.Valid()) return Fail(env, job, "Cannot Open File", source, LastError());
  struct stat st {};
  if (fstat(in.Get(), &st) != 0) return Fail(env, job, "Cannot Get File Size", source, LastError());
  if (!S_ISREG(st.st_mode)) return Fail(env, job, "Cannot Open File", source, DRX_TranslateFileError(EINVAL));
  ClearNonBlocking(in.Get());
  u32 error = 0;
  if (!LockWholeFile(in.Get(), F_RDLCK, &error)) return Fail(env, job, "Cannot Open File", source, error);
  posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  UniqueFd out;
  if (!OpenDestination(job, st.st_mode, &out, &error)) return Fail(env, job, "Cannot Create File", dest, error);

  u8* buffer = env->GetBuffer();
  const u32 bufferSize = env->GetBufferSize();
  const u64 expected = static_cast<u64>(st.st_size);
  u64 done = 0;
  for (;;) {
    const ssize_t got = read(in.Get(), buffer, bufferSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(env, job, "Error Reading File", source, LastError());
    }
    if (got == 0) break;
    if (!WriteAll(out.Get(), buffer, static_cast<size_t>(got))) {
      return Fail(env, job, "Error Writing File", dest, LastError());
    }
    done += static_cast<u64>(got);
    job->completed = done;
    if (!env->OnBlock(static_cast<u64>(got), expected > done ? expected - done : 0)) {
      job->stopped = 1;
      return 0;
    }
  }

  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(out.Get(), times) != 0) return Fail(env, job, "Cannot Set File Time", dest, LastError());
  if (const int code = out.Close(); code != 0) {
    return Fail(env, job, "Error Writing File", dest, DRX_TranslateFileError(code));
  }
  if ((job->copyFlags & DRX_COPY_FLAG_IPCF) != 0) DRX_ClearPartialMark(dest);
  const u32 meta = MetaFlagsAfterData(job->metaFlags);
  if (meta != 0 && !DRX_CopyFileMetaData(source, dest, meta, &error)) {
    env->ReportError("Cannot Copy File Meta Data", dest, error);
  }
  return 1;
}

int DRX_CopySymlink(DRX_CopyEnv* env, DRX_CopyJob* job) {
  const char* source = job->source.c_str();
  const char* dest = job->dest.c_str();
  struct stat st {};
  if (lstat(source, &st) != 0) return Fail(env, job, "Cannot Open File", source, LastError());
  u32 error = 0;
  int copied = DRX_CopyFileEx(source, dest, 0, &error);
  if (!copied && error == DRX_ERR_NOT_FOUND && lstat(source, &st) == 0) {
    if (!CreateParent(job->dest, &error)) return Fail(env, job, "Cannot Create File", dest, error);
    copied = DRX_CopyFileEx(source, dest, 0, &error);
  }
  if (!copied) return Fail(env, job, "Cannot Copy File", dest, error);
  job->completed = static_cast<u64>(st.st_size);
  env->OnBlock(job->completed, 0);
  // On a link only the owner and the times mean anything.
  const u32 meta = job->metaFlags & (DRX_META_OWNER | DRX_META_TIME);
  if (meta != 0 && !DRX_CopyFileMetaData(source, dest, meta, &error)) {
    env->ReportError("Cannot Copy File Meta Data", dest, error);
  }
  return 1;
}

int DRX_CopyNotSupported(DRX_CopyEnv* env, DRX_CopyJob* job) {
  return Fail(env, job, "Cannot Copy File", job->dest.c_str(), DRX_ERR_NOT_SUPPORTED);
}

int DRX_CompressFileToZip(DRX_CopyEnv* env, DRX_CopyJob* job) {
  return Fail(env, job, "Cannot Create ZIP File", job->dest.c_str(), DRX_ERR_NOT_SUPPORTED);
}

int DRX_SavePreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, u32 versionsMode) {
  if (versionsMode == 0) return 1;
  env->ReportError("Cannot Save Previous Version", job->dest.c_str(), DRX_ERR_NOT_SUPPORTED);
  return 0;
}
