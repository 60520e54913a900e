// Helpers of the file services: statx with its fallback, descriptor paths under /proc,
// the partial-copy mark test and name masks.

#include "libbase/drx_fsutil.h"

#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libbase/drx_fileinfo.h"

namespace drx_fs {

namespace {

// Wraps Linux file calls whose answers differ between kernels, file systems and descriptor kinds,
// and gives callers one plain result. StatAt tries statx and, only on ENOSYS, runs fstatat and
// converts the answer with FromStat. The lock functions share whole-file OFD locks, with
// LockWholeFile softening the result of LockWholeFileStrict. SetMode and HasPartialMark go through
// the /proc paths that FdPath builds. The one shared state is the cached umask, which CurrentUmask
// fills on demand and ForgetUmask resets to -1.
struct statx FromStat(const struct stat& plain) {
  struct statx out {};
  // STATX_BTIME stays out of the mask because struct stat has no birth time, so a caller must test
  // the mask before using stx_btime.
  out.stx_mask = STATX_BASIC_STATS;
  out.stx_mode = static_cast<u16>(plain.st_mode);
  out.stx_uid = plain.st_uid;
  out.stx_gid = plain.st_gid;
  out.stx_nlink = static_cast<u32>(plain.st_nlink);
  out.stx_size = static_cast<u64>(plain.st_size);
  out.stx_blocks = static_cast<u64>(plain.st_blocks);
  out.stx_ino = plain.st_ino;
  out.stx_dev_major = major(plain.st_dev);
  out.stx_dev_minor = minor(plain.st_dev);
  out.stx_atime.tv_sec = plain.st_atim.tv_sec;
  out.stx_atime.tv_nsec = static_cast<u32>(plain.st_atim.tv_nsec);
  out.stx_mtime.tv_sec = plain.st_mtim.tv_sec;
  out.stx_mtime.tv_nsec = static_cast<u32>(plain.st_mtim.tv_nsec);
  out.stx_ctime.tv_sec = plain.st_ctim.tv_sec;
  out.stx_ctime.tv_nsec = static_cast<u32>(plain.st_ctim.tv_nsec);
  return out;
}

}  // namespace

int LockWholeFile(int fd, bool exclusive) {
  const int code = LockWholeFileStrict(fd, exclusive);
  return code == ENOLCK ? 0 : code;  // a file system without record locks: nobody to keep out
}

int LockWholeFileStrict(int fd, bool exclusive) {
  // Zero-filling matters beyond tidiness: the OFD commands require l_pid to be 0 and fail with
  // EINVAL otherwise.
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // the whole file, also what is appended later
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
    const int code = errno;
    if (code == EINTR) continue;
    if (code == EAGAIN || code == EACCES) return EAGAIN;
    // A kernel that does not know the OFD commands answers EINVAL, so that joins the codes meaning
    // no lock can be had here.
    if (code == EINVAL || code == ENOLCK || code == EOPNOTSUPP || code == ENOSYS) return ENOLCK;
    return code;
  }
}

int LockWholeFileWaiting(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLKW, &lock) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// F_OFD_GETLK takes no lock: it overwrites the struct with a conflicting lock, or sets l_type to
// F_UNLCK when there is none. A failed query also gives 0.
int IsLockedByOther(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return 0;
  return lock.l_type != F_UNLCK ? 1 : 0;
}

// EBADF is listed because copy_file_range gives it for a destination opened with O_APPEND. Codes
// outside the list, such as ENOSPC or EIO, return false and stay real errors.
bool IsCopyRangeRefused(int code) {
  return code == EXDEV || code == EINVAL || code == EOPNOTSUPP || code == ENOSYS || code == EBADF ||
         code == ETXTBSY || code == EPERM;
}

int StatAt(int dirFd, const char* name, bool follow, struct statx* out, int* osError) {
  // An empty name asks about dirFd itself (an O_PATH descriptor of the entry).
  const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, out) == 0) return 1;
  if (errno != ENOSYS) {
    *osError = errno;
    return 0;
  }
  struct stat plain {};
  if (fstatat(dirFd, name, &plain, (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (*name == '\0' ? AT_EMPTY_PATH : 0)) != 0) {
    *osError = errno;
    return 0;
  }
  *out = FromStat(plain);
  return 1;
}

int SetMode(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return errno;
  // For an O_PATH descriptor, chmod on the /proc path reaches the held file itself, even if its
  // name has since been changed.
  return chmod(FdPath(fd).c_str(), mode) == 0 ? 0 : errno;
}

int HasStableInodes(int fd) {
  struct statfs fsInfo {};
  if (fstatfs(fd, &fsInfo) != 0) return 0;
  // Keeps the low 32 bits so that a type with its top bit set, say 0xFF000000, is not compared in
  // a sign-extended form.
  const u64 type = static_cast<u64>(static_cast<unsigned long>(fsInfo.f_type)) & 0xFFFFFFFFull;
  if (!DRX_InodesStableOn(type, std::string())) return 0;
  // Only CIFS/SMB depends on a mount option: the mount table is read for those alone.
  if (DRX_InodesStableOn(type, "noserverino")) return 1;
  struct stat st {};
  if (fstat(fd, &st) != 0) return 0;
  UniqueFd table(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table.Valid()) return 0;
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(table.Get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both stop here; whatever was read is searched, and a mount not
    // found in it gives 0.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  std::string options;
  return DRX_FindMountSuperOptions(text, st.st_dev, &options) ? DRX_InodesStableOn(type, options) : 0;
}

std::string FdPath(int fd, const char* name) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (name != nullptr) {
    path += '/';
    path += name;
  }
  return path;
}

int HasPartialMark(int dirFd, const char* name) {
  // AT_FDCWD is no real descriptor and has no entry under /proc/self/fd, so the name is used as a
  // path by itself.
  const std::string path = dirFd == AT_FDCWD ? std::string(name) : FdPath(dirFd, name);
  // Size 0 asks only for the value's length, so a mark with an empty value still counts.
  return lgetxattr(path.c_str(), DRX_PARTIAL_MARK_NAME, nullptr, 0) >= 0 ? 1 : 0;
}

namespace {

std::atomic<int> g_umask{-1};  // the umask read last; -1: to be read

mode_t ReadUmask() {
  UniqueFd status(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  if (!status.Valid()) return 077;
  char buffer[4096];
  size_t length = 0;
  for (;;) {
    const ssize_t n = read(status.Get(), buffer + length, sizeof(buffer) - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (length == sizeof(buffer) - 1) break;
  }
  buffer[length] = '\0';
  // "Umask:\t0022" (Linux 4.7 and later).
  const char* line = std::strstr(buffer, "\nUmask:");
  if (line == nullptr) return 077;
  char* end = nullptr;
  // The searched text is 7 characters long, so parsing starts at the tab, which strtoul skips;
  // "0022" in base 8 gives 18.
  const unsigned long value = std::strtoul(line + 7, &end, 8);
  return end != line + 7 && value <= 0777 ? static_cast<mode_t>(value) : 077;
}

}  // namespace

// The 077 fallback is cached like a real value and stays until ForgetUmask.
mode_t CurrentUmask() {
  const int known = g_umask.load(std::memory_order_acquire);
  if (known >= 0) return static_cast<mode_t>(known);
  const mode_t mask = ReadUmask();
  g_umask.store(static_cast<int>(mask), std::memory_order_release);
  return mask;
}

void ForgetUmask() { g_umask.store(-1, std::memory_order_release); }

std::string Join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // An empty directory adds no slash: "" and "a" give "a", "/" and "a" give "/a".
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace drx_fs
