// The copy functions of the copy worker and the table that picks one per file. Files are
// opened without following a final link and held with non-blocking OFD locks while they
// are copied, so a cooperating writer that holds a lock makes the copy "file in use".
#include "libcore/engine/copymodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_signature.h"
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
  for (int attempt = 0; attempt < 5; ++attempt) {
    // The first try creates a new file at once (O_EXCL fails on anything standing there, a
    // link included, which is never followed); the entry is looked at only after that, so a
    // new file costs one look-up of its directory instead of two.
    struct stat existing {};
    bool exists = attempt != 0 && lstat(path, &existing) == 0;
    if (attempt != 0 && !exists && errno != ENOENT) {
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

// copy_file_range errors that mean "not between these two files": copy through the buffer.
bool IsCopyRangeRefused(int code) {
  return code == EXDEV || code == EINVAL || code == EOPNOTSUPP || code == ENOSYS || code == EBADF ||
         code == ETXTBSY || code == EPERM;
}

// Compares the signature of the bytes read (of the source file when signature is null: the
// kernel copied the data) with the destination's, read back from the device. 0 after reporting (silently when stopped).
int VerifyDestination(DRX_CopyEnv* env, DRX_CopyJob* job, DRX_DataSignature* signature) {
  const char* source = job->source.c_str();
  const char* dest = job->dest.c_str();
  std::string sourceText;
  u32 error = 0;
  if (signature != nullptr) {
    if (!signature->Finish(&sourceText)) return Fail(env, job, "Cannot Calc Source File Signature", source, DRX_ERR_SIGNATURE);
  } else {
    char text[DRX_SIGNATURE_TEXT_SIZE];
    if (!DRX_CalcFileSignature(source, job->verifyType, 0, env->GetCopyStopEvent(), text, sizeof(text), &error)) {
      if (error == DRX_ERR_STOPPED) {
        job->stopped = 1;
        return 0;
      }
      return Fail(env, job, "Cannot Calc Source File Signature", source, error);
    }
    sourceText = text;
  }
  char destText[DRX_SIGNATURE_TEXT_SIZE];
  if (!DRX_CalcFileSignature(dest, job->verifyType, DRX_SIGNATURE_UNBUFFERED, env->GetCopyStopEvent(), destText,
                             sizeof(destText), &error)) {
    if (error == DRX_ERR_STOPPED) {
      job->stopped = 1;
      return 0;
    }
    return Fail(env, job, "Cannot Calc Dest File Signature", dest, error);
  }
  if (sourceText != destText) return Fail(env, job, "Cannot Verify Destination File", dest, DRX_ERR_VERIFY_MISMATCH);
  return 1;
}

// The metadata copied after the data: the times are set from the source's information
// taken when it was opened, never read again (a source changed during the copy must keep
// looking newer than its copy).
u32 MetaFlagsAfterData(u32 metaFlags) { return metaFlags & ~static_cast<u32>(DRX_META_TIME); }

const DRX_CopyKindEntry kCopyKinds[] = {
    {DRX_CopyKind::kDirect, "direct", DRX_CopyFileDirect},
    {DRX_CopyKind::kUnbuffered, "unbuffered", DRX_CopyFileUnbuffered},
    {DRX_CopyKind::kBitLevel, "bit-level", DRX_CopyFileBitLevel},
    {DRX_CopyKind::kNative, "native", DRX_CopyFileNative},
    {DRX_CopyKind::kFaultTolerant, "fault-tolerant", DRX_CopyFileFaultTolerant},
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

namespace {

// Unbuffered I/O moves whole blocks of this size from buffers aligned to it (the largest
// logical block size of common devices).
constexpr u32 kDirectBlock = 4096;

// Turns O_DIRECT on or off on an open descriptor; 0 when the file system refuses.
int SetDirectIo(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  return fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0 ? 1 : 0;
}

enum class DataPath { kBuffered, kNative, kUnbuffered };

// The data copy of the direct, native and unbuffered kinds (see copymodes.h).
int CopyFileData(DRX_CopyEnv* env, DRX_CopyJob* job, DataPath path) {
  const bool native = path == DataPath::kNative;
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

  const bool verify = (job->copyFlags & DRX_COPY_FLAG_VERIFY) != 0;
  DRX_DataSignature signature;
  if (verify && !signature.Init(job->verifyType)) {
    return Fail(env, job, "Cannot Calc Source File Signature", source, DRX_ERR_SIGNATURE);
  }

  UniqueFd out;
  if (!OpenDestination(job, st.st_mode, &out, &error)) return Fail(env, job, "Cannot Create File", dest, error);

  u8* buffer = env->GetBuffer();
  const u32 bufferSize = env->GetBufferSize();
  const u64 expected = static_cast<u64>(st.st_size);
  u64 done = 0;
  // The native copy lets the kernel move the data (a reflink or a server-side copy where the
  // file system can); a file system that cannot is copied through the buffer. The offsets
  // move only with copied data, so the fallback is taken before the first byte only.
  bool inKernel = native;
  // Unbuffered: both files bypass the page cache while whole aligned blocks move; a file
  // system that refuses, a buffer that is not aligned, and the last partial block go buffered.
  bool direct = path == DataPath::kUnbuffered && reinterpret_cast<uintptr_t>(buffer) % kDirectBlock == 0 &&
                bufferSize % kDirectBlock == 0 && SetDirectIo(in.Get(), true);
  if (direct && !SetDirectIo(out.Get(), true)) {
    SetDirectIo(in.Get(), false);
    direct = false;
  }
  for (;;) {
    ssize_t got = 0;
    if (inKernel) {
      got = copy_file_range(in.Get(), nullptr, out.Get(), nullptr, bufferSize, 0);
      if (got < 0 && errno == EINTR) continue;
      if (done == 0 && (got < 0 ? IsCopyRangeRefused(errno) : (got == 0 && expected != 0))) {
        inKernel = false;
        continue;
      }
      if (got < 0) return Fail(env, job, "Error Writing File", dest, LastError());
      if (got == 0) break;
    } else {
      got = read(in.Get(), buffer, bufferSize);
      if (got < 0 && direct && errno == EINVAL) {
        SetDirectIo(in.Get(), false);
        SetDirectIo(out.Get(), false);
        direct = false;
        continue;
      }
      if (got < 0) {
        if (errno == EINTR) continue;
        return Fail(env, job, "Error Reading File", source, LastError());
      }
      if (got == 0) break;
      if (verify) signature.Update(buffer, static_cast<size_t>(got));
      if (direct && static_cast<u64>(got) % kDirectBlock != 0) {
        SetDirectIo(out.Get(), false);
        direct = false;
      }
      if (!WriteAll(out.Get(), buffer, static_cast<size_t>(got))) {
        return Fail(env, job, "Error Writing File", dest, LastError());
      }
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
  if (verify && done != 0 && !VerifyDestination(env, job, inKernel ? nullptr : &signature)) return 0;
  if ((job->copyFlags & DRX_COPY_FLAG_IPCF) != 0) DRX_ClearPartialMark(dest);
  const u32 meta = MetaFlagsAfterData(job->metaFlags);
  DRX_CopyMetaDataAfterCopy(env, source, dest, meta);
  return 1;
}

}  // namespace

int DRX_CopyFileDirect(DRX_CopyEnv* env, DRX_CopyJob* job) { return CopyFileData(env, job, DataPath::kBuffered); }

int DRX_CopyFileNative(DRX_CopyEnv* env, DRX_CopyJob* job) { return CopyFileData(env, job, DataPath::kNative); }

int DRX_CopyFileUnbuffered(DRX_CopyEnv* env, DRX_CopyJob* job) {
  return CopyFileData(env, job, DataPath::kUnbuffered);
}

int DRX_CopyFileFaultTolerant(DRX_CopyEnv* env, DRX_CopyJob* job) {
  DRX_CopyJob temp = *job;
  temp.dest = job->dest + ".corvantile";
  const char* tempPath = temp.dest.c_str();
  // A temporary file left by an earlier run is ours to remove; a directory of that name is not.
  struct stat stale {};
  if (lstat(tempPath, &stale) == 0) {
    if (S_ISDIR(stale.st_mode)) return Fail(env, job, "Cannot Create File", tempPath, DRX_TranslateFileError(EISDIR));
    if (unlink(tempPath) != 0 && errno != ENOENT) return Fail(env, job, "Cannot Create File", tempPath, LastError());
  }
  const int copied = DRX_CopyFileDirect(env, &temp);
  job->completed = temp.completed;
  job->stopped = temp.stopped;
  job->error = temp.error;
  if (copied) {
    // The data reach the device before the name does, so a crash leaves old or new, never
    // an empty file under the destination's name.
    UniqueFd flush(open(tempPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!flush.Valid() || fsync(flush.Get()) != 0) {
      Fail(env, job, "Error Writing File", tempPath, LastError());
    } else if (rename(tempPath, job->dest.c_str()) != 0) {
      Fail(env, job, "Cannot Rename Dest File", job->dest.c_str(), LastError());
    } else {
      job->destTouched = 1;
      return 1;
    }
  }
  if (temp.destTouched != 0) unlink(tempPath);
  return 0;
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
  DRX_CopyMetaDataAfterCopy(env, source, dest, meta);
  return 1;
}

int DRX_CopyNotSupported(DRX_CopyEnv* env, DRX_CopyJob* job) {
  return Fail(env, job, "Cannot Copy File", job->dest.c_str(), DRX_ERR_NOT_SUPPORTED);
}

// ---- bit-level copy ----

namespace {

// The block size of a bit-level copy whose environment has no buffers of its own.
constexpr u32 kDefaultBitLevelBlock = 40960;

// Reads up to `length` bytes at `offset`, fewer only at the end of the file; -1 on error.
ssize_t ReadAt(int fd, u8* data, size_t length, u64 offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, data + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Writes all of `length` bytes at `offset`.
int WriteAt(int fd, const u8* data, size_t length, u64 offset) {
  while (length != 0) {
    const ssize_t done = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    data += done;
    offset += static_cast<u64>(done);
    length -= static_cast<size_t>(done);
  }
  return 1;
}

enum class BitLevelOpen { kOpened, kFailed, kNotAFile };

// Opens the existing regular destination of a bit-level copy for reading and writing with a
// non-blocking OFD write lock. kNotAFile when there is no regular file to update in place
// (gone, a link, a directory): the caller makes the ordinary copy, which deals with those.
BitLevelOpen OpenBitLevelDestination(DRX_CopyJob* job, UniqueFd* out, u32* error) {
  const char* path = job->dest.c_str();
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                    ((job->copyFlags & DRX_COPY_FLAG_WRITE_THROUGH) != 0 ? O_DSYNC : 0);
  for (bool openedUp = false;;) {
    const int fd = open(path, flags);
    if (fd >= 0) {
      out->Reset(fd);
      break;
    }
    const int code = errno;
    if (code == ENOENT || code == ELOOP || code == EISDIR) return BitLevelOpen::kNotAFile;
    if (code == EACCES && !openedUp && OpenUpReadOnly(path)) {
      openedUp = true;
      continue;
    }
    *error = DRX_TranslateFileError(code);
    return BitLevelOpen::kFailed;
  }
  struct stat st {};
  if (fstat(out->Get(), &st) != 0) {
    *error = LastError();
    return BitLevelOpen::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    out->Reset(-1);
    return BitLevelOpen::kNotAFile;
  }
  ClearNonBlocking(out->Get());
  return LockWholeFile(out->Get(), F_WRLCK, error) ? BitLevelOpen::kOpened : BitLevelOpen::kFailed;
}

// A bit-level try that ends without success after it changed the destination (or gave it
// the source's times) leaves the destination with the modification time 0: a mixed file must
// never look like a current copy to the next scan.
class MixedFileGuard {
 public:
  explicit MixedFileGuard(const DRX_CopyJob* job) : job_(job) {}
  MixedFileGuard(const MixedFileGuard&) = delete;
  MixedFileGuard& operator=(const MixedFileGuard&) = delete;
  ~MixedFileGuard() {
    if (done_ || job_->destTouched == 0) return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    utimensat(AT_FDCWD, job_->dest.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  void Done() { done_ = true; }

 private:
  const DRX_CopyJob* job_;
  bool done_ = false;
};

}  // namespace

int DRX_CopyFileBitLevel(DRX_CopyEnv* env, DRX_CopyJob* job) {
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

  const bool verify = (job->copyFlags & DRX_COPY_FLAG_VERIFY) != 0;
  DRX_DataSignature signature;
  if (verify && !signature.Init(job->verifyType)) {
    return Fail(env, job, "Cannot Calc Source File Signature", source, DRX_ERR_SIGNATURE);
  }

  UniqueFd out;
  const BitLevelOpen opened = OpenBitLevelDestination(job, &out, &error);
  if (opened == BitLevelOpen::kFailed) return Fail(env, job, "Cannot Create File", dest, error);
  if (opened == BitLevelOpen::kNotAFile) {
    in.Reset(-1);
    return DRX_CopyFileDirect(env, job);
  }

  u8* sourceBlock = nullptr;
  u8* destBlock = nullptr;
  u32 block = 0;
  std::unique_ptr<u8[]> own;
  if (!env->GetBitLevelBuffers(&sourceBlock, &destBlock, &block) || sourceBlock == nullptr || destBlock == nullptr ||
      block == 0) {
    block = kDefaultBitLevelBlock;
    own.reset(new (std::nothrow) u8[2 * static_cast<size_t>(block)]);
    if (!own) return Fail(env, job, "Cannot Copy File", dest, DRX_ERR_NO_OBJECT);
    sourceBlock = own.get();
    destBlock = own.get() + block;
  }
  posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(out.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  MixedFileGuard guard(job);
  const bool mark = (job->copyFlags & DRX_COPY_FLAG_IPCF) != 0;
  // The first change of the destination marks it as partial (IPCF) and as touched.
  auto beginChange = [job, mark, dest]() {
    if (job->destTouched != 0) return;
    job->destTouched = 1;
    if (mark) DRX_SetPartialMark(dest);
  };
  const u64 expected = static_cast<u64>(st.st_size);
  struct stat current {};
  if (fstat(out.Get(), &current) != 0) return Fail(env, job, "Cannot Set File Size", dest, LastError());
  if (static_cast<u64>(current.st_size) != expected) {
    beginChange();
    if (ftruncate(out.Get(), st.st_size) != 0) return Fail(env, job, "Cannot Set File Size", dest, LastError());
  }

  u64 position = 0;
  for (;;) {
    const ssize_t got = ReadAt(in.Get(), sourceBlock, block, position);
    if (got < 0) return Fail(env, job, "Error Reading File", source, LastError());
    if (got == 0) break;
    const size_t length = static_cast<size_t>(got);
    if (verify) signature.Update(sourceBlock, length);
    const ssize_t have = ReadAt(out.Get(), destBlock, length, position);
    if (have < 0) return Fail(env, job, "Error Reading File", dest, LastError());
    u64 written = 0;
    if (static_cast<size_t>(have) != length || std::memcmp(sourceBlock, destBlock, length) != 0) {
      beginChange();
      if (!WriteAt(out.Get(), sourceBlock, length, position)) {
        return Fail(env, job, "Error Writing File", dest, LastError());
      }
      written = length;
    }
    position += length;
    job->completed = position;
    if (!env->OnCompareBlock(written, length, expected > position ? expected - position : 0)) {
      job->stopped = 1;
      return 0;
    }
  }
  // A source that changed its length while it was read: the destination ends where it did.
  if (position != expected) {
    beginChange();
    if (ftruncate(out.Get(), static_cast<off_t>(position)) != 0) {
      return Fail(env, job, "Cannot Set File Size", dest, LastError());
    }
  }

  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(out.Get(), times) != 0) return Fail(env, job, "Cannot Set File Time", dest, LastError());
  // From here the destination claims to be current: a later failure must undo that.
  job->destTouched = 1;
  if (const int code = out.Close(); code != 0) {
    return Fail(env, job, "Error Writing File", dest, DRX_TranslateFileError(code));
  }
  if (verify && position != 0 && !VerifyDestination(env, job, &signature)) return 0;
  if (mark) DRX_ClearPartialMark(dest);
  guard.Done();
  const u32 meta = MetaFlagsAfterData(job->metaFlags);
  DRX_CopyMetaDataAfterCopy(env, source, dest, meta);
  return 1;
}

void DRX_CopyMetaDataAfterCopy(DRX_CopyEnv* env, const char* source, const char* dest, u32 meta) {
  if (meta == 0) return;
  u32 error = 0;
  u32 failed = 0;
  if (DRX_CopyFileMetaData(source, dest, meta, &error, &failed)) return;
  // The steps in the order they run; the error is the first failed step's.
  struct Step {
    u32 flags;
    const char* message;
  };
  static constexpr Step kSteps[] = {
      {DRX_META_OWNER, "Cannot Copy Security Attributes"},
      {DRX_META_ATTR | DRX_META_PERM, "Cannot Set File Attributes"},
      {DRX_META_DACL, "Cannot Copy Security Attributes"},
      {DRX_META_TIME, "Cannot Copy File Timestamps"},
  };
  const char* message = "Cannot Copy File Meta Data";
  for (const Step& step : kSteps) {
    if ((failed & step.flags) != 0) {
      message = step.message;
      break;
    }
  }
  env->ReportError(message, dest, error);
}
