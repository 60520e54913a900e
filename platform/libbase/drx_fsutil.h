// Small helpers shared by libbase's file services (walks, file information, metadata,
// deletes, file lists): descriptors that close themselves, statx of one entry, the
// /proc path of a descriptor. Internal to libbase; other layers use the
// DRX_ functions built on them.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_faults.h"
#include "libbase/drx_types.h"

class DRX_Event;

namespace drx_fs {

// ---- the fault seam (drx_faults.h) ----
extern std::atomic<bool> g_faultsArmed;
int FaultSlow(DRX_FaultPoint point, std::string_view subject);
// The errno a test armed for this call of `point` (after running its action), else 0.
// `subject`: the path the call acts on, for points armed on one path.
inline int Fault(DRX_FaultPoint point, std::string_view subject = {}) {
  return g_faultsArmed.load(std::memory_order_relaxed) ? FaultSlow(point, subject) : 0;
}

// ---- the one lock family: open-file-description (OFD) locks on whole files ----
// Every lock of the system is of this kind, so DRX_File, DRX_FileLock and the copies all
// see each other's locks, also between two descriptors of one process.
// Takes a non-blocking read (exclusive false) or write lock. 0 on success and on file
// systems without record locks; EAGAIN when another opener holds a conflicting lock; the
// errno of any other failure.
int LockWholeFile(int fd, bool exclusive);
// The same, for a caller that must know whether the lock is real: ENOLCK when the file
// system has no record locks (where LockWholeFile gives 0).
int LockWholeFileStrict(int fd, bool exclusive);
// Waits for the lock (shared or exclusive) of the whole file. 0 on success; the errno of a
// failure (ENOLCK on a file system without record locks).
int LockWholeFileWaiting(int fd, bool exclusive);
// 1 when another opener holds a lock on the file that a lock of this kind would conflict
// with (exclusive: any lock; shared: a write lock). Needs no access mode of fd.
int IsLockedByOther(int fd, bool exclusive);

// ---- removing a directory ----
// The errno of a failed rmdir, with "not empty" always ENOTEMPTY (POSIX lets a file
// system answer EEXIST, whose text would speak of creating a file).
inline int RemoveDirectoryError(int code) { return code == EEXIST ? ENOTEMPTY : code; }

// ---- the one copy_file_range rule ----
// copy_file_range errors that mean "not between these two files": copy through a buffer.
bool IsCopyRangeRefused(int code);

// A file descriptor closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(-1); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// statx of `name` relative to dirFd (AT_FDCWD for a path), never following a final
// symlink unless follow is set; an empty name means dirFd itself. Falls back to fstatat where the kernel has no statx.
// 0 with *osError on failure.
int StatAt(int dirFd, const char* name, bool follow, struct statx* out, int* osError);

// 1 when the file system that holds the directory (or file) fd keeps inode numbers with
// their files (DRX_InodesStableOn). One statfs; the mount table is read only for CIFS/SMB.
// A file system that cannot be asked counts as not keeping them.
int HasStableInodes(int fd);

// "/proc/self/fd/N" (or "/proc/self/fd/N/name"): a path that reaches the file the
// descriptor holds, for the calls that have no descriptor form (ACLs, xattrs on O_PATH
// descriptors, times and modes without following links).
std::string FdPath(int fd, const char* name = nullptr);

// Sets the permission bits of what the descriptor holds: fchmod, or chmod on the /proc path
// of an O_PATH descriptor (which fchmod refuses; the descriptor was opened without following
// a link, and the /proc path leads to what it holds). 0 or the errno.
int SetMode(int fd, mode_t mode);

// 1 when the file carries the partial-copy mark (an xattr); 0 when it does not or the mark
// cannot be read: a file is only ever called partial when the mark is surely there.
int HasPartialMark(int dirFd, const char* name);

// The signature of the regular file `name` relative to dirFd (AT_FDCWD for a path); the
// behaviour of DRX_CalcFileSignature.
int CalcFileSignatureAt(int dirFd, const char* name, u32 type, u32 options, DRX_Event* stopEvent, char* text,
                        u32 size, u32* error, u64* bytes);

// What a caller of CopyMetaDataFds already knows of the two descriptors, so that they are
// not asked again: the status of each (taken on that descriptor after its last change of
// owner or mode), and whether the destination is a file the caller has just created (it
// then carries no user.* attributes to remove); and the directory that holds the destination
// with its name there, through which the times of a destination that is a link are set (a
// link's times cannot be set through its descriptor).
struct KnownMetaData {
  const struct stat* from = nullptr;
  const struct stat* to = nullptr;
  bool toIsNew = false;
  int toDir = -1;
  const char* toLeaf = nullptr;
};

// DRX_CopyFileMetaData between two open descriptors (of any access mode, O_PATH too);
// `toName` names the destination in reports, and reaches a destination link for its times
// unless `known` gives its directory and name. Same steps, flags and results.
int CopyMetaDataFds(int fromFd, int toFd, const char* toName, u32 flags, u32* error, u32* failedSteps,
                    const KnownMetaData* known = nullptr);

// The directory-times pass (DRX_RootedTree::SyncDirTimesFrom) between two directories held
// open for reading: every directory below `destDir` with a real-directory counterpart below
// `sourceDir` gets its times, and `destDir` itself; links are never entered or changed.
// `walkError` as DRX_RootedTree::SyncDirTimesFrom's. `atItsPath` (optional) is asked, just
// before a directory's times are set, whether it is still at its path (relative to
// `destDir`, "" for `destDir` itself); one that is not is left as it is.
using DirAtPathCheck = std::function<bool(const std::string& rel, int dirFd)>;
int SyncDirTimesFds(int sourceDir, int destDir, DRX_Event* stopEvent, u32* error, u32* walkError = nullptr,
                    const DirAtPathCheck& atItsPath = nullptr);

// ---- the modes of what the layer makes ----
// The process's umask, read from /proc/self/status (reading it with umask(2) would change it
// for every thread a moment) once and kept; 077 where it cannot be read, so that doubt keeps
// things private. The one way the system sets the umask (DRX_FileMask, drx_system.h) forgets
// the kept value whenever it does.
mode_t CurrentUmask();
void ForgetUmask();
// The permission bits a new file or directory made with `bits` gets: `bits` less the umask
// (never set-id or sticky bits). What the layer makes owner-only first ends with these.
inline mode_t NewEntryMode(mode_t bits) { return bits & 0777 & ~CurrentUmask(); }

// Directory and name joined with one "/".
std::string Join(std::string_view directory, std::string_view name);

}  // namespace drx_fs
