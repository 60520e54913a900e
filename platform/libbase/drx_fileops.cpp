// Directory deletion with descriptors relative to each parent (no link is ever followed),
// moves with renameat2 and an atomic copy fallback, file copies through a temporary file,
// and statvfs of the nearest existing ancestor.

#include "libbase/drx_fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_io.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sourcecheck.h"

namespace {

using drx_fs::UniqueFd;

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

int FailOs(u32* error, int osError) { return SetError(error, DRX_TranslateFileError(osError != 0 ? osError : EIO)); }

// A path split into its directory (for openat) and last name; trailing "/" ignored.
struct SplitPath {
  std::string directory;
  std::string name;
};

bool Split(const char* path, SplitPath* out) {
  std::string text(path);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const size_t slash = text.rfind('/');
  if (slash == std::string::npos) {
    out->directory = ".";
    out->name = text;
  } else {
    out->directory = slash == 0 ? "/" : text.substr(0, slash);
    out->name = text.substr(slash + 1);
  }
  return !out->name.empty() && out->name != "." && out->name != "..";
}

// ---- deletion ----

struct DeleteRun {
  dev_t device = 0;
  int firstError = 0;
  void Note(int osError) {
    if (firstError == 0) firstError = osError;
  }
};

// Deletes the directory `name` inside parentFd with its contents; `name` is known to be
// a directory (lstat) but may have been swapped since, hence O_NOFOLLOW.
void DeleteTreeAt(int parentFd, const char* name, DeleteRun* run) {
  UniqueFd fd(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno == ENOTDIR || errno == ELOOP) {
      // No longer a directory: remove what is there now, itself.
      if (unlinkat(parentFd, name, 0) != 0 && errno != ENOENT) run->Note(errno);
    } else if (errno != ENOENT) {
      run->Note(errno);
    }
    return;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) {
    run->Note(errno);
    return;
  }
  if (st.st_dev != run->device) {
    run->Note(EBUSY);  // a mount point inside the tree is left alone (rmdir would say EBUSY)
    return;
  }
  std::vector<std::string> names;
  {
    const int dupFd = fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0);
    DIR* stream = dupFd >= 0 ? fdopendir(dupFd) : nullptr;
    if (stream == nullptr) {
      if (dupFd >= 0) close(dupFd);
      run->Note(errno);
      return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, closedir);
    for (;;) {
      errno = 0;
      struct dirent* d = readdir(stream);
      if (d == nullptr) {
        if (errno != 0) run->Note(errno);
        break;
      }
      if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
    }
  }
  for (const std::string& child : names) {
    struct stat cst {};
    if (fstatat(fd.Get(), child.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) run->Note(errno);
      continue;
    }
    if (S_ISDIR(cst.st_mode)) {
      DeleteTreeAt(fd.Get(), child.c_str(), run);
    } else if (unlinkat(fd.Get(), child.c_str(), 0) != 0 && errno != ENOENT) {
      run->Note(errno);
    }
  }
  fd.Reset(-1);
  if (unlinkat(parentFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) run->Note(drx_fs::RemoveDirectoryError(errno));
}

// ---- copies ----

// A temporary beside the destination, named by the one rule of drx_tempname.h.
std::string TempPath(const SplitPath& to) { return drx_fs::Join(to.directory, DRX_MakeTempName(to.name)); }

// What one kernel copy moves at most: a copy that the fault seam or a look at the source can
// come between.
constexpr size_t kKernelChunk = 1 << 20;

// Copies all data from one descriptor to another: the kernel where it can, else a buffer.
// Fault points kCopyRange (one kernel copy) and kRead (one read).
int CopyData(int in, int out) {
  for (bool first = true;; first = false) {
    ssize_t n = -1;
    if (const int fault = drx_fs::Fault(DRX_FaultPoint::kCopyRange); fault != 0) {
      errno = fault;
    } else {
      n = copy_file_range(in, nullptr, out, nullptr, kKernelChunk, 0);
    }
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (!first || !drx_fs::IsCopyRangeRefused(errno)) return errno;
    break;  // not offered here: plain reads and writes
  }
  std::vector<char> buffer(1 << 17);
  for (;;) {
    ssize_t n = -1;
    if (const int fault = drx_fs::Fault(DRX_FaultPoint::kRead); fault != 0) {
      errno = fault;
    } else {
      n = read(in, buffer.data(), buffer.size());
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (!DRX_WriteAll(out, buffer.data(), static_cast<size_t>(n))) return errno;
  }
}

// Renames temp to `to`: replacing, or only when `to` does not exist.
int PlaceFile(const char* temp, const char* to, bool replace) {
  if (replace) return rename(temp, to) == 0 ? 0 : errno;
  if (renameat2(AT_FDCWD, temp, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot rename without replacing: a hard link fails on an existing name.
  if (link(temp, to) == 0) {
    unlink(temp);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat st {};
  if (lstat(to, &st) == 0) return EEXIST;
  return rename(temp, to) == 0 ? 0 : errno;
}

int CopyLink(const char* from, const SplitPath& toParts, const char* to, bool replace) {
  std::vector<char> target(DRX_MAX_PATH + 1);
  ssize_t n = readlink(from, target.data(), target.size());
  if (n < 0) return errno;
  if (static_cast<size_t>(n) >= target.size()) return ENAMETOOLONG;
  target[static_cast<size_t>(n)] = '\0';
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = TempPath(toParts);
    if (symlink(target.data(), temp.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    int code = PlaceFile(temp.c_str(), to, replace);
    if (code != 0) unlink(temp.c_str());
    return code;
  }
  return EEXIST;
}

// The copy of the open regular file `in` (status `st` at its open): DRX_ERR_NONE, or the code
// of the failed step (DRX_ERR_SOURCE_CHANGED: the source did not stay as it was read).
u32 CopyRegular(int in, const struct stat& st, const SplitPath& toParts, const char* to, bool replace) {
  std::string temp;
  UniqueFd out;
  for (int attempt = 0; attempt < 4 && !out.Valid(); ++attempt) {
    temp = TempPath(toParts);
    // Readable too: the copy is read back against a source whose change time moved.
    out.Reset(open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid() && errno != EEXIST) return DRX_TranslateFileError(errno);
  }
  if (!out.Valid()) return DRX_TranslateFileError(EEXIST);
  int code = CopyData(in, out.Get());
  // The copy takes the name only as the source stands after its last byte, with the mode
  // and times it has then.
  struct stat after {};
  const u32 check = code == 0 ? DRX_CheckCopiedSource(in, st, DRX_MatchCopyFile(out.Get()), &after) : 0u;
  if (code == 0 && check == DRX_ERR_NONE) {
    if (fchmod(out.Get(), after.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID)) != 0) code = errno;
    const struct timespec times[2] = {after.st_atim, after.st_mtim};
    if (code == 0 && futimens(out.Get(), times) != 0) code = errno;
    if (code == 0 && fsync(out.Get()) != 0) code = errno;
    if (code == 0 && close(out.Release()) != 0) code = errno;
    if (code == 0) code = PlaceFile(temp.c_str(), to, replace);
  }
  if (code == 0 && check == DRX_ERR_NONE) return DRX_ERR_NONE;
  unlink(temp.c_str());
  return code != 0 ? DRX_TranslateFileError(code) : check;
}

int SyncDirectoryOf(const char* path) {
  SplitPath parts;
  if (!Split(path, &parts)) return EINVAL;
  UniqueFd dir(open(parts.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return errno;
  return fsync(dir.Get()) == 0 ? 0 : errno;
}

}  // namespace

int DRX_DeleteDirectoryEx(const char* path, u32 flags, u32* error) {
  SplitPath parts;
  if (path == nullptr || *path == '\0' || !Split(path, &parts) || parts.name == "/") {
    return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  }
  UniqueFd parent(open(parts.directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.Valid()) return FailOs(error, errno);
  struct stat st {};
  if (fstatat(parent.Get(), parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailOs(error, errno);
  if (S_ISLNK(st.st_mode)) {
    // The link itself goes; its target is never looked at.
    if (unlinkat(parent.Get(), parts.name.c_str(), 0) != 0) return FailOs(error, errno);
    return SetError(error, DRX_ERR_NONE);
  }
  if (!S_ISDIR(st.st_mode)) return FailOs(error, ENOTDIR);
  if ((flags & DRX_DELETE_DIR_TREE) == 0) {
    if (unlinkat(parent.Get(), parts.name.c_str(), AT_REMOVEDIR) != 0) {
      return FailOs(error, drx_fs::RemoveDirectoryError(errno));
    }
    return SetError(error, DRX_ERR_NONE);
  }
  DeleteRun run;
  run.device = st.st_dev;
  DeleteTreeAt(parent.Get(), parts.name.c_str(), &run);
  if (run.firstError != 0) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_DeleteDirectoryEx: cannot delete all of the tree (%s) - %s",
                 std::strerror(run.firstError), path);
    return FailOs(error, run.firstError);
  }
  return SetError(error, DRX_ERR_NONE);
}

int DRX_CopyFileEx(const char* from, const char* to, u32 flags, u32* error) {
  SplitPath toParts;
  if (from == nullptr || *from == '\0' || to == nullptr || !Split(to, &toParts)) {
    return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  }
  const bool replace = (flags & DRX_COPYFILE_FAIL_IF_EXISTS) == 0;
  struct stat st {};
  if (lstat(from, &st) != 0) return FailOs(error, errno);
  int code = 0;
  if (S_ISLNK(st.st_mode)) {
    code = CopyLink(from, toParts, to, replace);
  } else if (S_ISREG(st.st_mode)) {
    UniqueFd in(open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!in.Valid()) return FailOs(error, errno);
    if (fstat(in.Get(), &st) != 0) return FailOs(error, errno);
    if (!S_ISREG(st.st_mode)) return FailOs(error, EINVAL);  // swapped since the lstat
    return SetError(error, CopyRegular(in.Get(), st, toParts, to, replace));
  } else {
    code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  return code == 0 ? SetError(error, DRX_ERR_NONE) : FailOs(error, code);
}

int DRX_MoveFileEx(const char* from, const char* to, u32 flags, u32* error) {
  if (from == nullptr || *from == '\0' || to == nullptr || *to == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  const bool replace = (flags & DRX_MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat st {};
  if (lstat(from, &st) != 0) return FailOs(error, errno);
  int code = 0;
  if (replace) {
    // rename() would also replace an empty directory; only files and links are replaced.
    struct stat existing {};
    if (lstat(to, &existing) == 0 && S_ISDIR(existing.st_mode)) {
      code = S_ISDIR(st.st_mode) ? EEXIST : EISDIR;
    } else if (rename(from, to) != 0) {
      code = errno;
    }
  } else if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    code = errno;
    if (code == EINVAL || code == ENOSYS) {
      struct stat existing {};
      code = lstat(to, &existing) == 0 ? EEXIST : (rename(from, to) == 0 ? 0 : errno);
    }
  }
  if (code == EXDEV && (flags & DRX_MOVEFILE_COPY_ALLOWED) && !S_ISDIR(st.st_mode)) {
    u32 copyError = DRX_ERR_NONE;
    if (!DRX_CopyFileEx(from, to, replace ? 0u : static_cast<u32>(DRX_COPYFILE_FAIL_IF_EXISTS), &copyError)) {
      return SetError(error, copyError);
    }
    code = unlink(from) == 0 ? 0 : errno;
  }
  if (code != 0) return FailOs(error, code);
  if ((flags & DRX_MOVEFILE_WRITE_THROUGH) && (code = SyncDirectoryOf(to)) != 0) return FailOs(error, code);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_GetDiskSpace(const char* path, u64* total, u64* free, u32* error) {
  if (path == nullptr || *path == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  std::string current;
  u32 code = DRX_ERR_NONE;
  if (!DRX_NormalizePath(path, &current, DRX_NORMALIZE_ABSOLUTE, &code)) return SetError(error, code);
  for (;;) {
    int code = 0;
    if (DRX_GetVolumeSpace(current.c_str(), total, free, nullptr, &code)) return SetError(error, DRX_ERR_NONE);
    if (code != ENOENT || current == "/") return FailOs(error, code);
    const size_t slash = current.rfind('/');
    current = slash == 0 ? "/" : current.substr(0, slash);
  }
}

int DRX_GetVolumeSpace(const char* path, u64* total, u64* free, int* readOnly, int* osError) {
  struct statvfs vfs {};
  if (path == nullptr || statvfs(path, &vfs) != 0) {
    if (osError != nullptr) *osError = path == nullptr ? EINVAL : errno;
    return 0;
  }
  const u64 unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  if (total != nullptr) *total = static_cast<u64>(vfs.f_blocks) * unit;
  if (free != nullptr) *free = static_cast<u64>(vfs.f_bavail) * unit;
  if (readOnly != nullptr) *readOnly = (vfs.f_flag & ST_RDONLY) != 0 ? 1 : 0;
  if (osError != nullptr) *osError = 0;
  return 1;
}
