// The copy service (see drx_copyfile.h): replacing copies through a temporary file (unnamed
// for a new file, else locked and renamed over the destination), in-place block copies, links.

#include "libbase/drx_copyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_io.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_signature.h"
#include "libbase/drx_sourcecheck.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"

namespace {

using drx_fs::Fault;
using drx_fs::UniqueFd;

// Unbuffered I/O moves whole blocks of this size from buffers aligned to it.
constexpr u32 kDirectBlock = 4096;
// The block size of an in-place copy given no buffers.
constexpr u32 kDefaultCompareBlock = 40960;
// Names tried for a temporary before giving up (a clash needs equal random parts).
constexpr int kTempAttempts = 4;

int Fail(DRX_CopyFileResult* result, DRX_CopyStep step, u32 error) {
  result->step = step;
  result->error = error;
  return 0;
}

int FailOs(DRX_CopyFileResult* result, DRX_CopyStep step, int code) {
  return Fail(result, step, DRX_TranslateFileError(code));
}

// A copy whose source did not pass the check after its last byte (drx_sourcecheck.h): the
// source changed, or reading it again against the copy failed.
int FailSourceCheck(DRX_CopyFileResult* result, u32 code) {
  return Fail(result, code == DRX_ERR_SOURCE_CHANGED ? DRX_CopyStep::kSourceChanged : DRX_CopyStep::kRead, code);
}

// Files are opened with O_NONBLOCK so that a fifo swapped in cannot hang the open; once the
// descriptor is known to be a regular file the flag is dropped again.
void ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int SetDirectIo(int fd, bool on) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return 0;
  return fcntl(fd, F_SETFL, on ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0 ? 1 : 0;
}

u64 AbsTimeOf(const struct timespec& t) { return DRX_AbsTimeFromTimespec(t); }

// read() with faults, EINTR retried.
ssize_t ReadSome(int fd, u8* data, size_t length) {
  if (const int fault = Fault(DRX_FaultPoint::kRead); fault != 0) {
    errno = fault;
    if (fault != EINTR) return -1;
  }
  for (;;) {
    const ssize_t got = read(fd, data, length);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Writes everything; an injected EINTR is retried like a real one.
int WriteAllFaulted(int fd, const u8* data, size_t length) {
  if (const int fault = Fault(DRX_FaultPoint::kWrite); fault != 0 && fault != EINTR) {
    errno = fault;
    return 0;
  }
  return DRX_WriteAll(fd, data, length);
}

// Reads up to `length` bytes at `offset`, fewer only at the end of the file; -1 on error.
ssize_t ReadAt(int fd, u8* data, size_t length, u64 offset) {
  if (const int fault = Fault(DRX_FaultPoint::kRead); fault != 0 && fault != EINTR) {
    errno = fault;
    return -1;
  }
  return DRX_ReadAllAt(fd, data, length, offset);
}

int WriteAt(int fd, const u8* data, size_t length, u64 offset) {
  if (const int fault = Fault(DRX_FaultPoint::kWrite); fault != 0 && fault != EINTR) {
    errno = fault;
    return 0;
  }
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

// Opens the source entry with `flags` and O_NOFOLLOW: below its root when the spec names the
// tree, else by its path. A descriptor, or -1 with *code (DRX_ERR_LINK_AT_NAME for a link at
// the last component).
int OpenSourceEntry(const DRX_CopyFileSpec& spec, int flags, u32* code) {
  if (const int fault = Fault(DRX_FaultPoint::kOpenSource); fault != 0) {
    *code = fault == ELOOP ? DRX_ERR_LINK_AT_NAME : DRX_TranslateFileError(fault);
    return -1;
  }
  if (spec.sourceTree != nullptr) return spec.sourceTree->OpenEntry(spec.source, flags, code);
  const int fd = open(spec.source, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) *code = errno == ELOOP ? DRX_ERR_LINK_AT_NAME : DRX_TranslateFileError(errno);
  return fd;
}

// The source: opened without following a link, a regular file, read-locked.
int OpenSource(const DRX_CopyFileSpec& spec, UniqueFd* in, struct stat* st, DRX_CopyFileResult* result) {
  u32 code = DRX_ERR_NONE;
  in->Reset(OpenSourceEntry(spec, O_RDONLY | O_NONBLOCK, &code));
  if (code == DRX_ERR_LINK_AT_NAME) result->sourceIsLink = 1;
  if (!in->Valid()) return Fail(result, DRX_CopyStep::kOpenSource, code);
  if (fstat(in->Get(), st) != 0) return FailOs(result, DRX_CopyStep::kSourceSize, errno);
  if (!S_ISREG(st->st_mode)) return FailOs(result, DRX_CopyStep::kOpenSource, EINVAL);
  // O_NONBLOCK (which kept a fifo swapped in from hanging the open) changes nothing for the
  // reads of a regular file, so it stays.
  const int locked = drx_fs::LockWholeFile(in->Get(), false);
  if (locked == EAGAIN) return Fail(result, DRX_CopyStep::kOpenSource, DRX_ERR_FILE_IN_USE);
  if (locked != 0) return FailOs(result, DRX_CopyStep::kOpenSource, locked);
  return 1;
}

// The parent directory of a path ("" when it has none).
std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Directories a copy made for its destination (the last `made` of `dir`, each owner-only)
// take the metadata of the copy's flags, and where those carry no permission bits the bits
// of their counterpart less the umask: the directory at the same place above the source.
// Their times are the directory-times pass's. A failure is noted as the copy's metadata
// failure; the directory stays owner-only.
void GiveMadeDirectories(const DRX_CopyFileSpec& spec, DRX_RootedTree* tree, std::string dir, u32 made,
                         DRX_CopyFileResult* result) {
  const u32 flags = (spec.metaFlags & ~static_cast<u32>(DRX_META_TIME)) | DRX_META_NEW_MODE;
  std::string from = ParentOf(spec.source);
  for (u32 i = 0; i < made && !dir.empty() && !from.empty(); ++i) {
    u32 error = 0;
    u32 failed = 0;
    if (!tree->CopyMetaData(from.c_str(), dir.c_str(), flags, &error, &failed, spec.sourceTree) &&
        result->metaError == 0) {
      result->metaError = error;
      result->metaFailedSteps = failed != 0 ? failed : DRX_META_PERM;
    }
    dir = ParentOf(dir);
    from = ParentOf(from);
  }
}

// The destination's directory below the root; a missing one is created.
class Parent {
 public:
  int Resolve(const DRX_CopyFileSpec& spec, DRX_CopyFileResult* result) {
    DRX_RootedTree* tree = spec.tree;
    if (tree == nullptr) {
      // No root given: the destination's own directory is the root.
      const std::string dest = spec.dest;
      const size_t slash = dest.rfind('/');
      own_ = std::make_unique<DRX_RootedTree>();
      u32 code = 0;
      if (slash == std::string::npos ||
          !own_->Open(slash == 0 ? "/" : dest.substr(0, slash).c_str(), 0, &code)) {
        return Fail(result, DRX_CopyStep::kCreate, code != 0 ? code : DRX_ERR_INVALID_ARGUMENT);
      }
      tree = own_.get();
    }
    u32 code = 0;
    if (tree->ResolveParent(spec.dest, &fd_, &leaf_, &code)) return 1;
    if (code != DRX_ERR_NOT_FOUND) return Fail(result, DRX_CopyStep::kCreate, code);
    const std::string dest = spec.dest;
    const std::string dir = dest.substr(0, dest.rfind('/'));
    // Made owner-only, then each given what its counterpart on the source's side has.
    u32 made = 0;
    if (!tree->CreateDirectory(dir.c_str(), 0700, &code, &made)) return Fail(result, DRX_CopyStep::kCreate, code);
    GiveMadeDirectories(spec, tree, dir, made, result);
    if (!tree->ResolveParent(spec.dest, &fd_, &leaf_, &code)) return Fail(result, DRX_CopyStep::kCreate, code);
    return 1;
  }
  int Fd() const { return fd_; }
  const std::string& Leaf() const { return leaf_; }

 private:
  std::unique_ptr<DRX_RootedTree> own_;
  int fd_ = -1;
  std::string leaf_;
};

// What stands at the destination before it is replaced.
struct Existing {
  bool present = false;  // a regular file
  bool other = false;    // a link (replaced as an entry); directories and the rest are refused
  struct stat st {};
  UniqueFd fd;           // read-locked while the copy runs (when it could be opened)
};

int LookAtDestination(const DRX_CopyFileSpec& spec, const Parent& parent, Existing* existing,
                      DRX_CopyFileResult* result) {
  const bool check = (spec.options & DRX_COPYOPT_CHECK_DEST) != 0;
  // Nothing was there at the scan: the rename refuses to replace anything (below), so a
  // new file costs no look-up here.
  if (check && spec.expected.exists == 0) return 1;
  existing->fd.Reset(openat(parent.Fd(), parent.Leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  int statResult = 0;
  if (existing->fd.Valid()) {
    statResult = fstat(existing->fd.Get(), &existing->st);
  } else {
    const int code = errno;
    if (code == ENOENT) return 1;  // gone meanwhile: nothing to replace
    // A link, or a file we may not read: looked at without opening it.
    statResult = fstatat(parent.Fd(), parent.Leaf().c_str(), &existing->st, AT_SYMLINK_NOFOLLOW);
    if (statResult != 0 && errno == ENOENT) return 1;
  }
  if (statResult != 0) return FailOs(result, DRX_CopyStep::kCreate, errno);
  if (S_ISLNK(existing->st.st_mode)) {
    existing->other = true;
  } else if (S_ISREG(existing->st.st_mode)) {
    existing->present = true;
  } else {
    return FailOs(result, DRX_CopyStep::kCreate, S_ISDIR(existing->st.st_mode) ? EISDIR : EINVAL);
  }
  if (check && existing->present &&
      (static_cast<u64>(existing->st.st_size) != spec.expected.size ||
       AbsTimeOf(existing->st.st_mtim) != spec.expected.time)) {
    return Fail(result, DRX_CopyStep::kDestChanged, DRX_ERR_DEST_CHANGED);
  }
  if (existing->present && existing->fd.Valid()) {
    ClearNonBlocking(existing->fd.Get());
    // Another opener's write lock refuses ours; a reader's lock is seen by the test.
    const int code = drx_fs::LockWholeFile(existing->fd.Get(), false);
    if (code == EAGAIN || (code == 0 && drx_fs::IsLockedByOther(existing->fd.Get(), true))) {
      return Fail(result, DRX_CopyStep::kCreate, DRX_ERR_FILE_IN_USE);
    }
  }
  return 1;
}

// Whether this process can give a file made with no name (O_TMPFILE) its name: through its
// descriptor (AT_EMPTY_PATH, which kernels before 6.10 allow only with CAP_DAC_READ_SEARCH) or
// else through its /proc path. Without /proc it cannot count on either, and new files take
// named temporaries.
bool CanNameUnnamed() {
  static const bool proc = access("/proc/self/fd", X_OK) == 0;
  return proc;
}

// Gives the unnamed file `fd` the name `name` in `dirFd`; refuses (EEXIST) a name taken
// meanwhile, as a rename that replaces nothing. Through the descriptor where the kernel lets
// this process (older kernels only with CAP_DAC_READ_SEARCH: ENOENT), else through its /proc
// path. 0 or the errno.
int LinkUnnamed(int fd, int dirFd, const char* name) {
  int fault = Fault(DRX_FaultPoint::kNameByDescriptor);
  if (fault == 0 && linkat(fd, "", dirFd, name, AT_EMPTY_PATH) != 0) fault = errno;
  if (fault == 0) return 0;
  if (fault != ENOENT && fault != EPERM) return fault;
  const std::string path = drx_fs::FdPath(fd);
  return linkat(AT_FDCWD, path.c_str(), dirFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The temporary file beside the destination. A new file is written with no name at all where
// the file system allows it (O_TMPFILE): nobody sees it, nothing is left by a failure or a
// kill, and it gets its name only once complete (LinkUnnamed refuses a name taken since). Any
// other is created exclusively under a temporary name and write-locked, removed by the
// destructor unless it was renamed.
class Temporary {
 public:
  explicit Temporary(const Parent& parent) : parent_(parent) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() { Drop(); }

  // `unnamed`: the file may be made with no name (a new file, not read back by its name).
  int Create(mode_t mode, int extraFlags, bool unnamed, DRX_CopyFileResult* result) {
    unnamed = unnamed && CanNameUnnamed();
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
      int fault = Fault(DRX_FaultPoint::kCreate);
      if (fault == 0 && unnamed) {
        fd_.Reset(openat(parent_.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC | extraFlags, mode));
        if (fd_.Valid()) {
          if (fstat(fd_.Get(), &status_) != 0) return FailOs(result, DRX_CopyStep::kCreate, errno);
          name_.clear();
          return 1;
        }
        // A file system that makes no unnamed files, or a directory that takes none (one
        // removed says EPERM here on ext4): a named temporary from now on, whose create
        // says why plainly.
        unnamed = false;
      }
      name_ = DRX_MakeTempName(parent_.Leaf());
      if (fault == 0) {
        // Readable too: the copy is read back against a source whose change time moved.
        fd_.Reset(openat(parent_.Fd(), name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags,
                         mode));
        if (!fd_.Valid()) fault = errno;
      }
      if (fault == EEXIST) continue;
      if (fault != 0) return FailOs(result, DRX_CopyStep::kCreate, fault);
      // Ours alone once locked: a scan that finds it while we write leaves it (drx_rooted.h).
      // A scan can come between the create and the lock: it holds the file locked to remove
      // it (our lock fails), or has removed it already (no link left). Either way the file
      // is the scan's to remove, and a new name is taken.
      if (drx_fs::LockWholeFile(fd_.Get(), true) != 0 || fstat(fd_.Get(), &status_) != 0 || status_.st_nlink == 0) {
        fd_.Reset(-1);
        continue;
      }
      created_ = true;
      return 1;
    }
    return FailOs(result, DRX_CopyStep::kCreate, EEXIST);
  }
  int Fd() const { return fd_.Get(); }
  // Empty for a file made with no name.
  const std::string& Name() const { return name_; }
  bool Unnamed() const { return name_.empty(); }
  // Its status right after it was made (owner and mode stay until the caller changes them).
  const struct stat& Status() const { return status_; }
  // The rename took the name: nothing to remove any more.
  void Placed() { created_ = false; }
  // Closes the descriptor (releasing the lock); the errno of a failed close, else 0.
  int Close() {
    const int fd = fd_.Release();
    return fd >= 0 && close(fd) != 0 && errno != EINTR ? errno : 0;
  }

 private:
  void Drop() {
    if (created_) unlinkat(parent_.Fd(), name_.c_str(), 0);
    created_ = false;
  }
  const Parent& parent_;
  std::string name_;
  UniqueFd fd_;
  struct stat status_ {};
  bool created_ = false;  // a named temporary to remove
};

// One kernel copy of up to `length` bytes at the two files' offsets (which move with the
// data), with faults; -1 with errno, EINTR retried.
ssize_t CopyRangeSome(int in, int out, size_t length) {
  if (const int fault = Fault(DRX_FaultPoint::kCopyRange); fault != 0 && fault != EINTR) {
    errno = fault;
    return -1;
  }
  for (;;) {
    const ssize_t got = copy_file_range(in, nullptr, out, nullptr, length, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Moves the data from `in` to `out` as spec.data says; the signature (optional) is fed
// every block read through the buffer. *kernel tells whether the kernel moved any of the
// data (the signature then has not seen them all).
int MoveData(const DRX_CopyFileSpec& spec, int in, int out, u64 expected, DRX_DataSignature* signature, bool* kernel,
             DRX_CopyFileResult* result) {
  u8* buffer = spec.buffer;
  const u32 bufferSize = spec.bufferSize;
  if (buffer == nullptr || bufferSize == 0) return Fail(result, DRX_CopyStep::kNoMemory, DRX_ERR_NO_OBJECT);
  u64 done = 0;
  u64 kernelBytes = 0;
  bool inKernel = spec.data == DRX_COPYDATA_KERNEL;
  bool direct = spec.data == DRX_COPYDATA_UNBUFFERED && reinterpret_cast<uintptr_t>(buffer) % kDirectBlock == 0 &&
                bufferSize % kDirectBlock == 0 && SetDirectIo(in, true);
  if (direct && !SetDirectIo(out, true)) {
    SetDirectIo(in, false);
    direct = false;
  }
  for (;;) {
    ssize_t got = 0;
    if (inKernel) {
      // The size the source had when it was opened is copied; one that grew or shrank since
      // is seen by the caller's look at it after the copy.
      if (done >= expected) break;
      if (const int fault = Fault(DRX_FaultPoint::kWrite); fault != 0 && fault != EINTR) {
        return FailOs(result, DRX_CopyStep::kWrite, fault);
      }
      got = CopyRangeSome(in, out, static_cast<size_t>(std::min<u64>(bufferSize, expected - done)));
      // Refused between these two files, or nothing moved where data remain: both offsets
      // stand at `done`, so the rest goes through the buffer from there.
      if (got < 0 ? drx_fs::IsCopyRangeRefused(errno) : got == 0) {
        inKernel = false;
        continue;
      }
      if (got < 0) return FailOs(result, DRX_CopyStep::kWrite, errno);
      kernelBytes += static_cast<u64>(got);
    } else {
      got = ReadSome(in, buffer, bufferSize);
      if (got < 0 && direct && errno == EINVAL) {
        SetDirectIo(in, false);
        SetDirectIo(out, false);
        direct = false;
        continue;
      }
      if (got < 0) return FailOs(result, DRX_CopyStep::kRead, errno);
      if (got == 0) break;
      if (signature != nullptr) signature->Update(buffer, static_cast<size_t>(got));
      // The last block of the expected size: the end is not read again (a source that grew
      // meanwhile is seen by the caller's look at it after the copy).
      if (direct && static_cast<u64>(got) % kDirectBlock != 0) {
        SetDirectIo(out, false);
        direct = false;
      }
      if (!WriteAllFaulted(out, buffer, static_cast<size_t>(got))) return FailOs(result, DRX_CopyStep::kWrite, errno);
    }
    done += static_cast<u64>(got);
    result->completed = done;
    if (spec.progress != nullptr &&
        !spec.progress->OnCopyBlock(static_cast<u64>(got), static_cast<u64>(got), expected > done ? expected - done : 0)) {
      result->stopped = 1;
      return 0;
    }
    if (!inKernel && !direct && done == expected && static_cast<u64>(got) < bufferSize) break;
  }
  if (direct) SetDirectIo(out, false);
  // The source is read again where it must be compared with the copy: in whole pages no more.
  if (spec.data == DRX_COPYDATA_UNBUFFERED) SetDirectIo(in, false);
  *kernel = kernelBytes != 0;
  return 1;
}

// The signature of the whole open file `fd`, read through the copy buffer (the kernel
// moved the data, so none were seen on the way).
int SignatureOfOpenFile(const DRX_CopyFileSpec& spec, int fd, DRX_Event* stop, char* text, u32 size,
                        DRX_CopyFileResult* result) {
  DRX_DataSignature signature;
  if (!signature.Init(spec.verifyType)) return Fail(result, DRX_CopyStep::kVerifySource, DRX_ERR_SIGNATURE);
  for (u64 offset = 0;;) {
    const ssize_t got = ReadAt(fd, spec.buffer, spec.bufferSize, offset);
    if (got < 0) return FailOs(result, DRX_CopyStep::kVerifySource, errno);
    if (got == 0) break;
    signature.Update(spec.buffer, static_cast<size_t>(got));
    offset += static_cast<u64>(got);
    if (stop != nullptr && stop->Wait(0) == DRX_WAIT_SIGNALED) {
      result->stopped = 1;
      return 0;
    }
  }
  return signature.Finish(text, size) ? 1 : Fail(result, DRX_CopyStep::kVerifySource, DRX_ERR_SIGNATURE);
}

// The signature of the data read (of the source file when the kernel moved them) against
// the written file's, read back past the page cache.
int Verify(const DRX_CopyFileSpec& spec, int sourceFd, int dirFd, const std::string& writtenName,
           DRX_DataSignature* signature, DRX_CopyFileResult* result) {
  DRX_Event* stop = spec.progress != nullptr ? spec.progress->GetCopyStopEvent() : nullptr;
  char sourceText[DRX_SIGNATURE_TEXT_SIZE];
  u32 error = 0;
  if (signature != nullptr) {
    if (!signature->Finish(sourceText, sizeof(sourceText))) {
      return Fail(result, DRX_CopyStep::kVerifySource, DRX_ERR_SIGNATURE);
    }
  } else if (!SignatureOfOpenFile(spec, sourceFd, stop, sourceText, sizeof(sourceText), result)) {
    return 0;
  }
  char destText[DRX_SIGNATURE_TEXT_SIZE];
  if (!drx_fs::CalcFileSignatureAt(dirFd, writtenName.c_str(), spec.verifyType, DRX_SIGNATURE_UNBUFFERED, stop,
                                   destText, sizeof(destText), &error, nullptr)) {
    if (error == DRX_ERR_STOPPED) {
      result->stopped = 1;
      return 0;
    }
    return Fail(result, DRX_CopyStep::kVerifyDest, error);
  }
  if (std::strcmp(sourceText, destText) != 0) return Fail(result, DRX_CopyStep::kVerifyMismatch, DRX_ERR_VERIFY_MISMATCH);
  return 1;
}

// The metadata the flags ask for, on an open descriptor; failures are noted, never fatal.
// `known` holds what the copy has seen of the two files already.
void CopyMetaData(int from, int to, const char* shownName, u32 metaFlags, const drx_fs::KnownMetaData& known,
                  DRX_CopyFileResult* result) {
  const u32 flags = metaFlags & ~static_cast<u32>(DRX_META_TIME);
  if (flags == 0) return;
  u32 error = 0;
  u32 failed = 0;
  if (!drx_fs::CopyMetaDataFds(from, to, shownName, flags, &error, &failed, &known)) {
    result->metaError = error;
    result->metaFailedSteps = failed;
  }
}

// The permission bits a file keeps over new content where the flags do not carry the
// source's: its own, but its set-user-id and set-group-id bits only where the source has
// them too under the same owner and group (as the metadata copy carries them), so a
// program of another owner never becomes one that runs as the kept owner.
mode_t KeptMode(const struct stat& old, const struct stat& source) {
  mode_t mode = old.st_mode & 07777;
  if ((source.st_mode & S_ISUID) == 0 || source.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
  if ((source.st_mode & S_ISGID) == 0 || source.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
  return mode;
}

// A replaced file keeps its owner, group and permission bits (KeptMode) where the flags do
// not carry the source's: a run as root must not leave users' files owned by root.
void KeepReplacedIdentity(int fd, const struct stat& old, const struct stat& source, u32 metaFlags) {
  if ((metaFlags & DRX_META_OWNER) == 0 && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && old.st_gid != getegid()) {
      fchown(fd, static_cast<uid_t>(-1), old.st_gid);  // at least the group, where we are a member
    }
  }
  if ((metaFlags & (DRX_META_ATTR | DRX_META_PERM)) == 0) fchmod(fd, KeptMode(old, source));
}

int SetTimes(int fd, const struct stat& source, bool changed, DRX_CopyFileResult* result) {
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  // A source that changed while it was read: the copy must look older than any source.
  if (changed) times[1] = {0, 0};
  int fault = Fault(DRX_FaultPoint::kSetTimes);
  if (fault == 0 && futimens(fd, times) != 0) fault = errno;
  return fault == 0 ? 1 : FailOs(result, DRX_CopyStep::kSetTime, fault);
}

// fsyncs a directory reached through an O_PATH descriptor.
void SyncDirectory(int dirFd) {
  UniqueFd dir(openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) fsync(dir.Get());
}

// Renames the temporary over the destination, or gives an unnamed one the destination's
// name. Nothing was there at the scan: neither replaces anything that appeared since.
// `unnamedFd`: the unnamed file to name (`name` is then empty), else -1.
int Place(const DRX_CopyFileSpec& spec, const Parent& parent, const std::string& name, int unnamedFd,
          DRX_CopyFileResult* result) {
  const bool noReplace = (spec.options & DRX_COPYOPT_CHECK_DEST) != 0 && spec.expected.exists == 0;
  int fault = Fault(DRX_FaultPoint::kRename);
  if (fault == 0 && unnamedFd >= 0) {
    fault = LinkUnnamed(unnamedFd, parent.Fd(), parent.Leaf().c_str());
  } else if (fault == 0) {
    const char* from = name.c_str();
    const char* to = parent.Leaf().c_str();
    int rc = noReplace ? renameat2(parent.Fd(), from, parent.Fd(), to, RENAME_NOREPLACE)
                       : renameat(parent.Fd(), from, parent.Fd(), to);
    if (rc != 0 && noReplace && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot refuse in the rename: look first.
      struct stat st {};
      rc = fstatat(parent.Fd(), to, &st, AT_SYMLINK_NOFOLLOW) == 0 ? (errno = EEXIST, -1)
                                                                    : renameat(parent.Fd(), from, parent.Fd(), to);
    }
    if (rc != 0) fault = errno;
  }
  if (fault == EEXIST && noReplace) return Fail(result, DRX_CopyStep::kDestChanged, DRX_ERR_DEST_CHANGED);
  if (fault != 0) return FailOs(result, DRX_CopyStep::kRename, fault);
  result->destReplaced = 1;
  if ((spec.options & DRX_COPYOPT_SYNC) != 0) SyncDirectory(parent.Fd());
  return 1;
}

}  // namespace

int DRX_CopyFileReplace(const DRX_CopyFileSpec& spec, DRX_CopyFileResult* result) {
  *result = DRX_CopyFileResult{};
  if (spec.source == nullptr || spec.dest == nullptr) return Fail(result, DRX_CopyStep::kOpenSource, DRX_ERR_INVALID_ARGUMENT);
  UniqueFd in;
  struct stat st {};
  if (!OpenSource(spec, &in, &st, result)) return 0;
  if (static_cast<u64>(st.st_size) > spec.bufferSize) posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const bool verify = (spec.options & DRX_COPYOPT_VERIFY) != 0;
  DRX_DataSignature signature;
  if (verify && !signature.Init(spec.verifyType)) return Fail(result, DRX_CopyStep::kVerifySource, DRX_ERR_SIGNATURE);

  Parent parent;
  if (!parent.Resolve(spec, result)) return 0;
  Existing existing;
  if (!LookAtDestination(spec, parent, &existing, result)) return 0;

  Temporary temp(parent);
  // A new file that stays its writer's gets the source's permission bits (the umask
  // applies). One whose owner changes, and a replaced one, are written privately and get
  // their bits below, once they have their owner: its group could be another's until then.
  const bool ownerChanges = (spec.metaFlags & DRX_META_OWNER) != 0;
  const mode_t mode = existing.present || ownerChanges ? 0600 : (st.st_mode & 0777);
  const int extra = (spec.options & DRX_COPYOPT_WRITE_THROUGH) != 0 ? O_DSYNC : 0;
  // A new file (refused where a name appeared since the scan) that is not read back by name
  // is written with no name.
  const bool unnamed = (spec.options & DRX_COPYOPT_CHECK_DEST) != 0 && spec.expected.exists == 0 && !verify &&
                       !existing.present && !existing.other;
  if (!temp.Create(mode, extra, unnamed, result)) return 0;

  bool kernel = false;
  if (!MoveData(spec, in.Get(), temp.Fd(), static_cast<u64>(st.st_size), verify ? &signature : nullptr, &kernel, result)) {
    return 0;
  }
  struct stat after {};
  // A source that did not stay as it was read places nothing: the temporary goes, and the
  // destination keeps what it held (the previous copy, or no file).
  if (const u32 sourceCheck = DRX_CheckCopiedSource(in.Get(), st, DRX_MatchCopyFile(temp.Fd()), &after);
      sourceCheck != DRX_ERR_NONE) {
    return FailSourceCheck(result, sourceCheck);
  }

  // The temporary is ours and new; its status is known unless a replaced file's owner and
  // bits were given to it.
  drx_fs::KnownMetaData known;
  known.from = &after;
  known.to = &temp.Status();
  known.toIsNew = true;
  u32 metaFlags = spec.metaFlags;
  if (existing.present) {
    KeepReplacedIdentity(temp.Fd(), existing.st, st, spec.metaFlags);
    known.to = nullptr;
  } else if (ownerChanges) {
    metaFlags |= DRX_META_NEW_MODE;
  }
  CopyMetaData(in.Get(), temp.Fd(), spec.dest, metaFlags, known, result);
  if (!SetTimes(temp.Fd(), st, false, result)) return 0;
  if (verify && result->completed != 0 &&
      !Verify(spec, in.Get(), parent.Fd(), temp.Name(), kernel ? nullptr : &signature, result)) {
    return 0;
  }
  if ((spec.options & DRX_COPYOPT_SYNC) != 0 && fsync(temp.Fd()) != 0) return FailOs(result, DRX_CopyStep::kWrite, errno);
  // A reader that locked the destination since we looked keeps it.
  if (existing.fd.Valid() && drx_fs::IsLockedByOther(existing.fd.Get(), true)) {
    return Fail(result, DRX_CopyStep::kCreate, DRX_ERR_FILE_IN_USE);
  }
  if (!Place(spec, parent, temp.Name(), temp.Unnamed() ? temp.Fd() : -1, result)) return 0;
  temp.Placed();
  if (const int code = temp.Close(); code != 0) return FailOs(result, DRX_CopyStep::kWrite, code);
  return 1;
}

int DRX_CopyLinkReplace(const DRX_CopyFileSpec& spec, DRX_CopyFileResult* result) {
  *result = DRX_CopyFileResult{};
  if (spec.source == nullptr || spec.dest == nullptr) return Fail(result, DRX_CopyStep::kOpenSource, DRX_ERR_INVALID_ARGUMENT);
  u32 code = DRX_ERR_NONE;
  UniqueFd link(OpenSourceEntry(spec, O_PATH, &code));
  struct stat st {};
  if (!link.Valid()) return Fail(result, DRX_CopyStep::kOpenSource, code);
  if (fstat(link.Get(), &st) != 0) return FailOs(result, DRX_CopyStep::kOpenSource, errno);
  if (!S_ISLNK(st.st_mode)) return FailOs(result, DRX_CopyStep::kOpenSource, EINVAL);
  std::vector<char> target(DRX_MAX_PATH + 1);
  const ssize_t length = readlinkat(link.Get(), "", target.data(), target.size());
  if (length < 0) return FailOs(result, DRX_CopyStep::kRead, errno);
  if (static_cast<size_t>(length) >= target.size()) return FailOs(result, DRX_CopyStep::kRead, ENAMETOOLONG);
  target[static_cast<size_t>(length)] = '\0';

  Parent parent;
  if (!parent.Resolve(spec, result)) return 0;
  Existing existing;
  if (!LookAtDestination(spec, parent, &existing, result)) return 0;
  std::string name;
  for (int attempt = 0;; ++attempt) {
    name = DRX_MakeTempName(parent.Leaf());
    int fault = Fault(DRX_FaultPoint::kCreate);
    if (fault == 0 && symlinkat(target.data(), parent.Fd(), name.c_str()) != 0) fault = errno;
    if (fault == 0) break;
    if (fault != EEXIST || attempt + 1 >= kTempAttempts) return FailOs(result, DRX_CopyStep::kCreate, fault);
  }
  // The link's own owner and times, set on the temporary before it takes the name.
  if ((spec.metaFlags & DRX_META_OWNER) != 0 &&
      fchownat(parent.Fd(), name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
    result->metaError = DRX_TranslateFileError(errno);
    result->metaFailedSteps |= DRX_META_OWNER;
  }
  if ((spec.metaFlags & DRX_META_TIME) != 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(parent.Fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 && result->metaError == 0) {
      result->metaError = DRX_TranslateFileError(errno);
      result->metaFailedSteps |= DRX_META_TIME;
    }
  }
  if (!Place(spec, parent, name, -1, result)) {
    unlinkat(parent.Fd(), name.c_str(), 0);
    return 0;
  }
  result->completed = static_cast<u64>(st.st_size);
  return 1;
}

// ---- in place ----

namespace {

// A try that ends without success after it changed the destination (or gave it the
// source's times) leaves it with the modification time 0: a mixed file must never look
// like a current copy. The size and time it is left with are the result's `left`, so the
// next try knows the change as its own.
class MixedFileGuard {
 public:
  MixedFileGuard(int fd, DRX_CopyFileResult* result) : fd_(fd), result_(result) {}
  MixedFileGuard(const MixedFileGuard&) = delete;
  MixedFileGuard& operator=(const MixedFileGuard&) = delete;
  ~MixedFileGuard() {
    if (done_ || result_->destReplaced == 0) return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    futimens(fd_, times);
    struct stat st {};
    if (fstat(fd_, &st) != 0) return;
    result_->left.exists = 1;
    result_->left.size = static_cast<u64>(st.st_size);
    result_->left.time = AbsTimeOf(st.st_mtim);
  }
  void Done() { done_ = true; }

 private:
  int fd_;
  DRX_CopyFileResult* result_;
  bool done_ = false;
};

// Gives the owner write permission on a file of ours that lacks it, so it can be updated
// (the metadata copy afterwards sets the source's bits).
int OpenUpReadOnly(int dirFd, const std::string& leaf) {
  UniqueFd file(openat(dirFd, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (st.st_uid != geteuid() || (st.st_mode & S_IWUSR) != 0) return 0;
  return chmod(drx_fs::FdPath(file.Get()).c_str(), (st.st_mode & 07777) | S_IWUSR) == 0 ? 1 : 0;
}

}  // namespace

int DRX_CopyFileInPlace(const DRX_CopyFileSpec& spec, DRX_CopyFileResult* result) {
  *result = DRX_CopyFileResult{};
  if (spec.source == nullptr || spec.dest == nullptr) return Fail(result, DRX_CopyStep::kOpenSource, DRX_ERR_INVALID_ARGUMENT);
  UniqueFd in;
  struct stat st {};
  if (!OpenSource(spec, &in, &st, result)) return 0;
  const bool verify = (spec.options & DRX_COPYOPT_VERIFY) != 0;
  DRX_DataSignature signature;
  if (verify && !signature.Init(spec.verifyType)) return Fail(result, DRX_CopyStep::kVerifySource, DRX_ERR_SIGNATURE);

  Parent parent;
  if (!parent.Resolve(spec, result)) return 0;
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                    ((spec.options & DRX_COPYOPT_WRITE_THROUGH) != 0 ? O_DSYNC : 0);
  UniqueFd out;
  for (bool openedUp = false;;) {
    out.Reset(openat(parent.Fd(), parent.Leaf().c_str(), flags));
    if (out.Valid()) break;
    const int code = errno;
    if (code == ENOENT || code == ELOOP || code == EISDIR) {
      result->notAFile = 1;
      return Fail(result, DRX_CopyStep::kCreate, DRX_TranslateFileError(code));
    }
    if (code == EACCES && !openedUp && OpenUpReadOnly(parent.Fd(), parent.Leaf())) {
      openedUp = true;
      continue;
    }
    return FailOs(result, DRX_CopyStep::kCreate, code);
  }
  struct stat current {};
  if (fstat(out.Get(), &current) != 0) return FailOs(result, DRX_CopyStep::kCreate, errno);
  if (!S_ISREG(current.st_mode)) {
    result->notAFile = 1;
    return FailOs(result, DRX_CopyStep::kCreate, EINVAL);
  }
  if ((spec.options & DRX_COPYOPT_CHECK_DEST) != 0 &&
      (spec.expected.exists == 0 || static_cast<u64>(current.st_size) != spec.expected.size ||
       AbsTimeOf(current.st_mtim) != spec.expected.time)) {
    return Fail(result, DRX_CopyStep::kDestChanged, DRX_ERR_DEST_CHANGED);
  }
  ClearNonBlocking(out.Get());
  if (const int code = drx_fs::LockWholeFile(out.Get(), true); code != 0) {
    return code == EAGAIN ? Fail(result, DRX_CopyStep::kCreate, DRX_ERR_FILE_IN_USE)
                          : FailOs(result, DRX_CopyStep::kCreate, code);
  }

  u8* sourceBlock = spec.sourceBlock;
  u8* destBlock = spec.destBlock;
  u32 block = spec.blockSize;
  std::unique_ptr<u8[]> own;
  if (sourceBlock == nullptr || destBlock == nullptr || block == 0) {
    block = kDefaultCompareBlock;
    own.reset(new (std::nothrow) u8[2 * static_cast<size_t>(block)]);
    if (!own) return Fail(result, DRX_CopyStep::kNoMemory, DRX_ERR_NO_OBJECT);
    sourceBlock = own.get();
    destBlock = own.get() + block;
  }
  posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  posix_fadvise(out.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  MixedFileGuard guard(out.Get(), result);
  const bool mark = (spec.options & DRX_COPYOPT_PARTIAL_MARK) != 0;
  // The first change of the destination marks it as partial and as changed, and takes its
  // set-id bits before any byte of the new content is in it (root's writes keep them).
  const mode_t setIdBits = current.st_mode & static_cast<mode_t>(S_ISUID | S_ISGID);
  auto beginChange = [&]() {
    if (result->destReplaced != 0) return;
    result->destReplaced = 1;
    if (setIdBits != 0) fchmod(out.Get(), current.st_mode & 07777 & ~setIdBits);
    if (mark) fsetxattr(out.Get(), DRX_PARTIAL_MARK_NAME, "1", 1, 0);
  };
  const u64 expected = static_cast<u64>(st.st_size);
  if (static_cast<u64>(current.st_size) != expected) {
    beginChange();
    if (ftruncate(out.Get(), st.st_size) != 0) return FailOs(result, DRX_CopyStep::kSetSize, errno);
  }
  u64 position = 0;
  for (;;) {
    const ssize_t got = ReadAt(in.Get(), sourceBlock, block, position);
    if (got < 0) return FailOs(result, DRX_CopyStep::kRead, errno);
    if (got == 0) break;
    const size_t length = static_cast<size_t>(got);
    if (verify) signature.Update(sourceBlock, length);
    const ssize_t have = ReadAt(out.Get(), destBlock, length, position);
    if (have < 0) return FailOs(result, DRX_CopyStep::kReadDest, errno);
    u64 written = 0;
    if (static_cast<size_t>(have) != length || std::memcmp(sourceBlock, destBlock, length) != 0) {
      beginChange();
      if (!WriteAt(out.Get(), sourceBlock, length, position)) return FailOs(result, DRX_CopyStep::kWrite, errno);
      written = length;
    }
    position += length;
    result->completed = position;
    if (spec.progress != nullptr &&
        !spec.progress->OnCopyBlock(written, length, expected > position ? expected - position : 0)) {
      result->stopped = 1;
      return 0;
    }
  }
  // A source that changed its length while it was read: the destination ends where it did.
  if (position != expected) {
    beginChange();
    if (ftruncate(out.Get(), static_cast<off_t>(position)) != 0) return FailOs(result, DRX_CopyStep::kSetSize, errno);
  }
  struct stat after {};
  const u32 sourceCheck = DRX_CheckCopiedSource(in.Get(), st, DRX_MatchCopyFile(out.Get()), &after);
  const bool afterKnown = after.st_mode != 0;
  const bool changed = sourceCheck != DRX_ERR_NONE;
  // Where the flags do not carry the source's bits, the file keeps its own (KeptMode).
  if (setIdBits != 0 && result->destReplaced != 0 && (spec.metaFlags & (DRX_META_ATTR | DRX_META_PERM)) == 0 &&
      KeptMode(current, st) != (current.st_mode & 07777 & ~setIdBits)) {
    fchmod(out.Get(), KeptMode(current, st));
  }
  // The destination is asked again: writing may have cleared its set-id bits.
  drx_fs::KnownMetaData known;
  known.from = afterKnown ? &after : nullptr;
  CopyMetaData(in.Get(), out.Get(), spec.dest, spec.metaFlags, known, result);
  if (!SetTimes(out.Get(), st, changed, result)) return 0;
  // From here the destination claims to be current: a later failure must undo that.
  result->destReplaced = 1;
  if (verify && position != 0 && !Verify(spec, in.Get(), parent.Fd(), parent.Leaf(), &signature, result)) return 0;
  if (mark) fremovexattr(out.Get(), DRX_PARTIAL_MARK_NAME);
  if (changed) return FailSourceCheck(result, sourceCheck);
  guard.Done();
  if (close(out.Release()) != 0 && errno != EINTR) return FailOs(result, DRX_CopyStep::kWrite, errno);
  return 1;
}
