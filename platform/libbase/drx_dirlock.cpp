// DRX_DirLockSet (see drx_dirlock.h). A directory cannot be opened for writing, which a
// record lock of the file layer's own family needs (drx_fsutil.h), so a held directory is
// locked with flock on a read-only descriptor; flock and record locks never meet. Root's lock
// files are flocked too, and removed by the last set that releases one: that set holds the
// lock directory exclusively while it removes, a set that takes a file holds it shared from
// the open to the lock, so no lock is ever taken on a file that is gone.

#include "libbase/drx_dirlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <map>
#include <mutex>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_lockholders.h"
#include "libbase/drx_logon.h"
#include "libbase/drx_report.h"

namespace {

// How often a set looks again when the holds it was refused by are gone by the time it
// judges them, and how often it opens a lock file again that a releasing set removed.
constexpr int kAttempts = 4;

std::string RootFileName(const struct stat& st) {
  return std::to_string(static_cast<u64>(st.st_dev)) + "-" + std::to_string(static_cast<u64>(st.st_ino));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Holds the lock directory shared for a scope: no set removes a lock file meanwhile (one that
// removes files holds it exclusively, for a few calls only).
class NoRemovals {
 public:
  explicit NoRemovals(int dir) : dir_(dir) {
    while (::flock(dir_, LOCK_SH) != 0 && errno == EINTR) {
    }
  }
  ~NoRemovals() { ::flock(dir_, LOCK_UN); }
  NoRemovals(const NoRemovals&) = delete;
  NoRemovals& operator=(const NoRemovals&) = delete;

 private:
  int dir_;
};

// Opens (making it when missing) the directory of root's lock files: its descriptor, or -1
// with *cause when it is not root's own 0700 directory or cannot be opened.
int OpenRootLockDir(const char* path, std::string* cause) {
  const bool made = ::mkdir(path, 0700) == 0;
  if (!made && errno != EEXIST) {
    *cause = DRX_GetErrorText(DRX_TranslateFileError(errno));
    return -1;
  }
  drx_fs::UniqueFd dir(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.Valid()) {
    *cause = errno == ELOOP || errno == ENOTDIR ? "it is not a directory" : DRX_GetErrorText(DRX_TranslateFileError(errno));
    return -1;
  }
  struct stat st {};
  if (::fstat(dir.Get(), &st) != 0) {
    *cause = DRX_GetErrorText(DRX_TranslateFileError(errno));
    return -1;
  }
  // The umask may have taken bits of a directory made just now.
  if (made && st.st_uid == 0 && (st.st_mode & 07777) != 0700 && ::fchmod(dir.Get(), 0700) == 0) st.st_mode = S_IFDIR | 0700;
  if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0700) {
    *cause = "it is not root's own directory with mode 0700";
    return -1;
  }
  return dir.Release();
}

// Why a look at the holders of `path` that was cut short honours them: the text of its
// level-4 report, "" where it was not cut short.
std::string KeptOutText(const char* path, const DRX_DirHoldsSeen& seen) {
  if (!seen.cutShort || (!seen.locksTooLong && seen.unseen.empty())) return "";
  std::string text = "DRX_DirLockSet::Add: kept out of " + std::string(path) +
                     ": the look at its holders was cut short after " + std::to_string(seen.files) +
                     " files of /proc, and ";
  if (seen.locksTooLong) return text + "/proc/locks is longer than the 16 MiB it reads";
  const DRX_UnseenLock& lock = seen.unseen.front();
  text += "the exclusive lock on device " + lock.device + " inode " + std::to_string(lock.inode) + " (";
  if (lock.found) {
    text += "the directory " + (lock.where.empty() ? std::string(path) : std::string(path) + "/" + lock.where) +
            ", which a user other than root may write";
  } else if (seen.treeCutShort && seen.tree >= DRX_GetDirTreeReadBound()) {
    text += "not found among the first " + std::to_string(seen.tree) + " entries of the tree of " + path;
  } else if (seen.treeChanged) {
    text += "not found in the tree of " + std::string(path) + ", which changed while it was read";
  } else {
    text += "not found in the tree of " + std::string(path) + ", which could not be read whole";
  }
  text += ")";
  if (seen.unseen.size() > 1) text += " and " + std::to_string(seen.unseen.size() - 1) + " more such locks";
  return text + ", whose holders it did not see, may be a run that writes there";
}

// The kept-out reports given, by the directory (device, inode): each once while the same
// reason keeps root's runs out of it (a pending start of the server tries again on every
// pass); forgotten once the directory is taken.
std::mutex g_keptMutex;
std::map<std::pair<u64, u64>, std::string> g_keptReported;  // guarded by g_keptMutex

void ReportKeptOut(const struct stat& st, const std::string& text) {
  const std::pair<u64, u64> dir(static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino));
  {
    const std::lock_guard<std::mutex> guard(g_keptMutex);
    if (text.empty()) {
      g_keptReported.erase(dir);
      return;
    }
    std::string& given = g_keptReported[dir];
    if (given == text) return;
    given = text;
  }
  DRX_Report()(DRX_LEVEL_WARNING, "%s", text.c_str());
}

}  // namespace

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

int DRX_DirLockSet::LockDir(int fd, const struct stat& st, const char* path, bool shared, bool judge, u32* error) {
  for (int attempt = 1;; ++attempt) {
    if (Lock(fd, shared ? LOCK_SH : LOCK_EX, error)) {
      if (judge) ReportKeptOut(st, "");
      return 1;
    }
    if (!judge || *error != DRX_ERR_DIR_IN_USE) return 0;
    DRX_DirHoldsSeen seen;
    const DRX_DirHolds holds = DRX_JudgeDirHolds(fd, st, !shared, &seen, DRX_GetDirHoldsReadBound());
    if (holds == DRX_DirHolds::kHonoured) {
      ReportKeptOut(st, KeptOutText(path, seen));
      return 0;
    }
    // Gone at every look, although the lock was refused each time: a lock taken and dropped at
    // the very moments of the tries, or a directory whose locks this reader cannot name; the
    // latter could hide a writer's hold, so the directory stays as refused.
    if (holds == DRX_DirHolds::kGone) {
      if (attempt < kAttempts) continue;
      return 0;
    }
    std::string names;
    for (const DRX_DirHolder& holder : seen.holders) {
      names += names.empty() ? "" : ", ";
      names += "process " + std::to_string(holder.pid) + " (user " + DRX_GetUserNameById(holder.uid) + ")";
    }
    if (seen.cutShort) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_DirLockSet::Add: passed over the lock on %s: the look at its holders was cut short after "
                   "%" PRIu32 " files of /proc, and none of those it saw can be a run that writes there",
                   path, seen.files);
    } else {
      // Without a holder seen: where every process was read, a descriptor that no process
      // holds (in flight in a socket); else no process that may write there holds it.
      if (names.empty()) names = seen.everyone ? "a descriptor no process holds" : "no process that may write there";
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_DirLockSet::Add: passed over the lock on %s held by %s: it cannot be a run that writes there",
                   path, names.c_str());
    }
    ReportKeptOut(st, "");
    // Beside shared holders the directory is still held shared, which keeps out the sets of
    // other users that want it exclusively.
    u32 ignored = DRX_ERR_NONE;
    if (!shared) Lock(fd, LOCK_SH, &ignored);
    *error = DRX_ERR_NONE;
    return 1;
  }
}

bool DRX_DirLockSet::UsesRootLocks() {
  if (root_state_ != 0) return root_state_ > 0;
  root_state_ = -1;
  if (::geteuid() != 0) return false;
  const char* configured = std::getenv(DRX_RUN_LOCK_DIR_VARIABLE);
  const char* path = configured != nullptr && *configured != '\0' ? configured : DRX_RUN_LOCK_DIR;
  std::string cause;
  root_dir_ = OpenRootLockDir(path, &cause);
  if (root_dir_ < 0) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_DirLockSet::Add: the lock directory %s cannot be used (%s); every hold of a directory by "
                 "another user keeps this run out",
                 path, cause.c_str());
    return false;
  }
  root_state_ = 1;
  return true;
}

int DRX_DirLockSet::LockRootFile(const struct stat& st, bool shared, u32* error) {
  const std::string name = RootFileName(st);
  const NoRemovals guard(root_dir_);  // between the open and the lock
  int locked = -1;
  for (int attempt = 0; attempt < kAttempts && locked < 0; ++attempt) {
    drx_fs::UniqueFd file(
        ::openat(root_dir_, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat opened {};
    if (!file.Valid() || ::fstat(file.Get(), &opened) != 0) {
      *error = DRX_TranslateFileError(errno);
      break;
    }
    if (!S_ISREG(opened.st_mode)) {
      *error = DRX_ERR_NOT_REGULAR_FILE;
      break;
    }
    if (!Lock(file.Get(), shared ? LOCK_SH : LOCK_EX, error)) break;
    struct stat named {};
    if (::fstatat(root_dir_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, opened)) {
      locked = file.Release();
    } else {
      *error = DRX_ERR_DIR_IN_USE;
    }
  }
  return locked;
}

void DRX_DirLockSet::ReleaseRootFiles() {
  std::vector<RootFile> files;
  for (const Held& held : held_) {
    if (held.rootFd < 0) continue;
    struct stat st {};
    st.st_dev = static_cast<dev_t>(held.device);
    st.st_ino = static_cast<ino_t>(held.inode);
    files.push_back({held.rootFd, RootFileName(st), held.shared});
  }
  CloseRootFiles(files);
}

void DRX_DirLockSet::CloseRootFiles(const std::vector<RootFile>& files) {
  // A file no other set holds is removed, while no set is between opening and locking one,
  // nor removing. Whoever holds the lock directory holds it for a few calls and waits for
  // nothing meanwhile, so this wait is short.
  bool removing = false;
  for (;;) {
    removing = ::flock(root_dir_, LOCK_EX) == 0;
    if (removing || errno != EINTR) break;
  }
  for (const RootFile& file : files) {
    struct stat opened {}, named {};
    if (removing && (!file.shared || ::flock(file.fd, LOCK_EX | LOCK_NB) == 0) && ::fstat(file.fd, &opened) == 0 &&
        ::fstatat(root_dir_, file.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named)) {
      ::unlinkat(root_dir_, file.name.c_str(), 0);
    }
    ::close(file.fd);
  }
  if (removing) ::flock(root_dir_, LOCK_UN);
}

int DRX_DirLockSet::Add(const char* path, u32* error, bool shared, struct stat* status) {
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
  if (status != nullptr) *status = st;
  const bool root = UsesRootLocks();
  for (Held& held : held_) {
    if (held.device != static_cast<u64>(st.st_dev) || held.inode != static_cast<u64>(st.st_ino)) continue;
    if (shared || !held.shared) return 1;
    if (held.rootFd >= 0) {
      const NoRemovals guard(root_dir_);  // the conversion lets the file go for a moment
      if (!Lock(held.rootFd, LOCK_EX, error)) return 0;
    }
    if (!LockDir(held.fd, st, path, false, held.rootFd >= 0, error)) return 0;
    held.shared = false;
    return 1;
  }
  int rootFd = -1;
  if (root) {
    rootFd = LockRootFile(st, shared, error);
    if (rootFd < 0 && *error == DRX_ERR_DIR_IN_USE) return 0;
    if (rootFd < 0) {
      // Without its lock file this directory is kept from other runs of root by its own lock
      // alone: every hold of it is honoured.
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_DirLockSet::Add: cannot lock the file of %s in the lock directory (%s)",
                   path, DRX_GetErrorText(*error).c_str());
      *error = DRX_ERR_NONE;
    }
  }
  if (!LockDir(fd.Get(), st, path, shared, rootFd >= 0, error)) {
    // The lock file may be one this set made: it goes as a released one does.
    if (rootFd >= 0) CloseRootFiles({{rootFd, RootFileName(st), shared}});
    return 0;
  }
  held_.push_back({fd.Release(), rootFd, static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino), shared});
  return 1;
}

void DRX_DirLockSet::Clear() {
  // Closing the descriptor (its open file description's last) releases the lock.
  if (root_dir_ >= 0) ReleaseRootFiles();
  for (const Held& held : held_) ::close(held.fd);
  held_.clear();
  if (root_dir_ >= 0) ::close(root_dir_);
  root_dir_ = -1;
  root_state_ = 0;
}
