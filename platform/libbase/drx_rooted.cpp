// Rooted resolution (see drx_rooted.h): openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)
// where the kernel has it, openat(O_NOFOLLOW) per component where it does not.

#include "libbase/drx_rooted.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"

namespace {

using drx_fs::UniqueFd;

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

// A link met on the way (ELOOP of RESOLVE_NO_SYMLINKS or O_NOFOLLOW, EXDEV of
// RESOLVE_BENEATH) is its own error; the rest goes through the engine's table.
u32 TranslateResolveError(int code) {
  if (code == ELOOP || code == EXDEV) return DRX_ERR_PATH_LINK;
  return DRX_TranslateFileError(code);
}

// openat(O_DIRECTORY | O_NOFOLLOW) of `name` in `dir`; a link standing there (which gives
// ENOTDIR) is reported as ELOOP. -1 with errno.
int OpenDirNoFollow(int dir, const char* name) {
  const int fd = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != ENOTDIR) return fd;
  struct stat st {};
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  return -1;
}

std::atomic<bool> g_noOpenat2{false};  // the kernel said ENOSYS once: use the fallback

constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The components of a relative path ("" and "." dropped); false for one with "..".
bool SplitComponents(const std::string& rel, std::vector<std::string>* out) {
  size_t start = 0;
  while (start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    std::string component = rel.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") return false;
    out->push_back(std::move(component));
  }
  return true;
}

// Which links a resolution takes: none, or (follow) those whose directory lies inside the
// limit (null: unrestricted).
struct LinkPolicy {
  bool follow = false;
  const DRX_LinkLimit* limit = nullptr;
};

// Opens the directory `name` (one component) of `dir`: a link standing there is refused, or
// with a following policy taken and the directory it leads to checked as opened. -1 with *code.
int OpenComponent(int dir, const std::string& name, const LinkPolicy& policy, u32* code) {
  const int fd = openat(dir, name.c_str(), kDirFlags | O_NOFOLLOW);
  if (fd >= 0) return fd;
  const int osError = errno;
  struct stat st {};
  // O_PATH | O_NOFOLLOW | O_DIRECTORY on a link gives ENOTDIR.
  const bool link = (osError == ENOTDIR || osError == ELOOP) &&
                    fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  if (!link) {
    *code = DRX_TranslateFileError(osError);
    return -1;
  }
  if (!policy.follow) {
    *code = DRX_ERR_PATH_LINK;
    return -1;
  }
  UniqueFd target(openat(dir, name.c_str(), kDirFlags));
  if (!target.Valid()) {
    *code = DRX_TranslateFileError(errno);
    return -1;
  }
  // What is checked is the directory this descriptor holds, so a link changed after the
  // look above cannot lead elsewhere unseen.
  if (policy.limit != nullptr && !policy.limit->AllowsOpenDirectory(target.Get())) {
    *code = DRX_ERR_LINK_OUTSIDE;
    return -1;
  }
  return target.Release();
}

// Opens directory `rel` (no leading "/", not empty) below rootFd, one component at a time,
// taking links only as the policy says. -1 with *code.
int OpenBeneath(int rootFd, const std::string& rel, const LinkPolicy& policy, u32* code) {
  if (int fault = drx_fs::Fault(DRX_FaultPoint::kResolve); fault != 0) {
    *code = TranslateResolveError(fault);
    return -1;
  }
  // One call where the kernel has openat2; a link on the way sends a following policy to
  // the walk below, which looks at each link it takes.
  if (!g_noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<u64>(kDirFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
      const long fd = syscall(SYS_openat2, rootFd, rel.c_str(), &how, sizeof(how));
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;
      if (errno == ENOSYS) {
        g_noOpenat2.store(true, std::memory_order_relaxed);
        break;
      }
      if (!policy.follow || (errno != ELOOP && errno != EXDEV)) {
        *code = TranslateResolveError(errno);
        return -1;
      }
      break;
    }
  }
  std::vector<std::string> components;
  if (!SplitComponents(rel, &components)) {
    *code = DRX_ERR_PATH_LINK;
    return -1;
  }
  UniqueFd current(dup(rootFd));
  for (const std::string& component : components) {
    const int next = OpenComponent(current.Get(), component, policy, code);
    if (next < 0) return -1;
    current.Reset(next);
  }
  return current.Release();
}

// Makes the directory `name` in `dir` owner-only and opens it as OpenComponent does; one made
// here gets its final mode only then: `mode` less the umask, with the setgid bit it took from
// its parent. An O_PATH descriptor, or -1 with *code.
int MakeComponent(int dir, const std::string& name, u32 mode, u32* code) {
  int made = drx_fs::Fault(DRX_FaultPoint::kCreate);
  if (made == 0 && mkdirat(dir, name.c_str(), 0700) != 0) made = errno;
  if (made != 0 && made != EEXIST) {
    *code = DRX_TranslateFileError(made);
    return -1;
  }
  UniqueFd opened(OpenComponent(dir, name, LinkPolicy(), code));
  if (!opened.Valid() || made == EEXIST) return opened.Release();  // another made it meanwhile
  struct stat st {};
  const mode_t finalMode = drx_fs::NewEntryMode(static_cast<mode_t>(mode));
  if (fstat(opened.Get(), &st) != 0 ||
      chmod(drx_fs::FdPath(opened.Get()).c_str(), (st.st_mode & S_ISGID) | finalMode) != 0) {
    *code = DRX_TranslateFileError(errno);
    return -1;
  }
  return opened.Release();
}

// A root that does not exist (yet). The existing part of its path is resolved once (every
// link in it taken: the path is the user's setting) and the root it names there checked
// against the limit; the resolved path is then walked from "/" one component at a time,
// following no link, so a directory swapped for a link after the check is refused
// (DRX_ERR_PATH_LINK) and nothing is made. With `create` each missing component is made in
// the directory just opened, owner-only until it has its final mode (`mode` less the umask,
// and the group's setgid bit it inherits), and opened the same way: the result is the root.
// Without it the walk ends at the deepest directory there is. An O_PATH descriptor, or -1
// with *code.
int WalkRootPath(const std::string& root, const DRX_LinkLimit& limit, bool create, u32 mode, u32* code) {
  std::string resolved;
  if (!DRX_ResolvePath(root, &resolved, code)) return -1;
  if (limit.IsRestricted() && !limit.Allows(resolved)) {
    *code = DRX_ERR_LINK_OUTSIDE;
    return -1;
  }
  if (const int fault = drx_fs::Fault(DRX_FaultPoint::kMissingRoot, root); fault != 0) {
    *code = TranslateResolveError(fault);
    return -1;
  }
  std::vector<std::string> components;
  if (resolved.empty() || resolved.front() != '/' || !SplitComponents(resolved.substr(1), &components)) {
    *code = DRX_ERR_PATH_LINK;
    return -1;
  }
  UniqueFd current(open("/", kDirFlags));
  if (!current.Valid()) {
    *code = DRX_TranslateFileError(errno);
    return -1;
  }
  for (const std::string& component : components) {
    int next = OpenComponent(current.Get(), component, LinkPolicy(), code);
    if (next < 0 && *code == DRX_ERR_NOT_FOUND) {
      if (!create) return current.Release();
      next = MakeComponent(current.Get(), component, mode, code);
    }
    if (next < 0) return -1;
    current.Reset(next);
  }
  return current.Release();
}

}  // namespace

// ---- DRX_LinkLimit ----

DRX_LinkLimit::DRX_LinkLimit(std::vector<std::string> resolvedRoots)
    : restricted_(true), roots_(std::move(resolvedRoots)) {}

int DRX_LinkLimit::Allows(std::string_view resolved) const {
  if (!restricted_) return 1;
  if (resolved.empty() || resolved.front() != '/') return 0;
  for (const std::string& root : roots_) {
    if (root == "/" || resolved == root) return 1;
    if (resolved.size() > root.size() && resolved.substr(0, root.size()) == root && resolved[root.size()] == '/') {
      return 1;
    }
  }
  return 0;
}

int DRX_LinkLimit::AllowsOpenDirectory(int fd) const {
  if (!restricted_) return 1;
  // The kernel's own path of the open directory: every link on the way already taken.
  std::vector<char> target(DRX_MAX_PATH + 1);
  const ssize_t length = readlink(drx_fs::FdPath(fd).c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return 0;
  // A path outside this process's view of the file system does not start with "/" and is
  // not allowed. (A directory removed meanwhile reads "<path> (deleted)"; nothing can be
  // made in it.)
  return Allows(std::string_view(target.data(), static_cast<size_t>(length)));
}

namespace {

// The identity of a directory: device and inode number.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirId& other) const { return dev == other.dev && ino == other.ino; }
};

bool IdOfFd(int fd, DirId* id) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  *id = DirId{st.st_dev, st.st_ino};
  return true;
}

// A path with a ".." component: never resolved by the whole-path fast path below.
bool HasDotDot(std::string_view path) {
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (path.substr(start, slash - start) == "..") return true;
    start = slash + 1;
  }
  return false;
}

}  // namespace

// Nothing is kept from one operation to the next that could lead an operation into a
// directory no longer at its path: the root's descriptor is used only after a look at the
// root's path shows the same directory there (one statx), and the directory that holds a
// path below the root is resolved afresh for every operation.
struct DRX_RootedTree::Impl {
  u32 options = 0;
  DRX_LinkLimit limit;       // where DRX_ROOTED_FOLLOW_LINKS may lead
  UniqueFd root;             // opened on first use, checked against the root's path on each
  DirId rootId;              // the directory `root` holds
  // The root's path held no link when last tried: a parent below it is reached with one
  // openat2 of the whole path, which sees the root at its path too. Cleared when the
  // root's path turns out to hold one (the user's setting: the root is then taken as
  // opened and checked, and the parent resolved below it).
  bool plainRoot = true;
  int plainAllowed = -1;     // the limit allows the root's own path (-1: not asked yet)
  UniqueFd parent;           // the directory ResolveParent gave last (valid until the next call)
  // Whether the file system of the device `stableDev` keeps inode numbers
  // (drx_fs::HasStableInodes), asked once per device.
  bool stableKnown = false;
  dev_t stableDev = 0;
  int stable = 0;

  int StableInodes(int dirFd, dev_t dev) {
    if (!stableKnown || stableDev != dev) {
      stable = drx_fs::HasStableInodes(dirFd);
      stableDev = dev;
      stableKnown = true;
    }
    return stable;
  }

  LinkPolicy Policy() const {
    LinkPolicy policy;
    policy.follow = (options & DRX_ROOTED_FOLLOW_LINKS) != 0;
    policy.limit = limit.IsRestricted() ? &limit : nullptr;
    return policy;
  }

  // 1 while the directory the root's path leads to (links followed: the setting) is the one
  // kept open.
  bool RootStillAtPath(const std::string& path) const {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO, &st) != 0) return false;
    return DirId{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino} == rootId;
  }

  // The root, opened on first use as configured (a link there is the user's setting); with
  // a restricted limit only while the directory it leads to, as opened, lies inside it, so a
  // root swapped for a link after the run checked it leads nowhere. A root moved away since
  // it was opened (or replaced) is let go and the path opened again: what was moved away
  // receives nothing more. -1 with *code.
  int RootFd(const std::string& path, u32* code) {
    if (root.Valid()) {
      if (RootStillAtPath(path)) return root.Get();
      root.Reset(-1);
      plainRoot = true;
    }
    UniqueFd opened(open(path.c_str(), kDirFlags));
    if (!opened.Valid()) {
      *code = DRX_TranslateFileError(errno);
      return -1;
    }
    if (limit.IsRestricted() && !limit.AllowsOpenDirectory(opened.Get())) {
      *code = DRX_ERR_LINK_OUTSIDE;
      return -1;
    }
    return Keep(std::move(opened), code) ? root.Get() : -1;
  }

  bool Keep(UniqueFd opened, u32* code) {
    if (!IdOfFd(opened.Get(), &rootId)) {
      *code = DRX_TranslateFileError(errno);
      return false;
    }
    root = std::move(opened);
    return true;
  }

  // Makes the missing root `path` along its checked path (WalkRootPath) and keeps it open.
  bool MakeRoot(const std::string& path, u32 mode, u32* code) {
    UniqueFd made(WalkRootPath(path, limit, true, mode, code));
    if (!made.Valid()) return false;
    if (limit.IsRestricted() && !limit.AllowsOpenDirectory(made.Get())) {
      *code = DRX_ERR_LINK_OUTSIDE;
      return false;
    }
    return Keep(std::move(made), code);
  }

  // Opens the directory `rel` (not empty) below the root `path` as it stands now. Where the
  // root's path holds no link, one openat2 of the whole path with no link taken: it reaches
  // the root at its path and the directory at its path below it, or fails. Otherwise (or
  // for a link on the way, which a following tree may take) the root is checked at its path
  // and `rel` resolved below it. -1 with *code.
  int OpenDirectory(const std::string& path, std::string_view rel, u32* code) {
    if (int fault = drx_fs::Fault(DRX_FaultPoint::kResolve); fault != 0) {
      *code = TranslateResolveError(fault);
      return -1;
    }
    if (plainRoot && !g_noOpenat2.load(std::memory_order_relaxed) && !HasDotDot(rel)) {
      if (plainAllowed < 0) plainAllowed = !limit.IsRestricted() || limit.Allows(path) ? 1 : 0;
      if (plainAllowed != 0) {
        std::string whole = path;
        if (whole.back() != '/') whole += '/';
        whole.append(rel);
        struct open_how how {};
        how.flags = static_cast<u64>(kDirFlags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = -1;
        do {
          fd = syscall(SYS_openat2, AT_FDCWD, whole.c_str(), &how, sizeof(how));
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == ENOENT || errno == ENOTDIR) {
          *code = DRX_TranslateFileError(errno);
          return -1;
        }
        // ELOOP: a link on the root's path or below it; ENOSYS and the rest: the walk below.
      }
    }
    const int rootFd = RootFd(path, code);
    if (rootFd < 0) return -1;
    const LinkPolicy policy = Policy();
    const int fd = OpenBeneath(rootFd, std::string(rel), policy, code);
    // Reached below the root with no link taken: the link was on the root's own path.
    if (fd >= 0 && !policy.follow) plainRoot = false;
    return fd;
  }

  // 1 while the directory `fd` holds is the one at `rel` below the root (`rel` empty: the
  // root itself).
  bool AtItsPath(const std::string& path, const std::string& rel, int fd) {
    DirId held;
    if (!IdOfFd(fd, &held)) return false;
    u32 code = DRX_ERR_NONE;
    if (rel.empty()) return RootFd(path, &code) >= 0 && rootId == held;
    UniqueFd now(OpenDirectory(path, rel, &code));
    DirId found;
    return now.Valid() && IdOfFd(now.Get(), &found) && found == held;
  }
};

DRX_RootedTree::DRX_RootedTree() : impl_(std::make_unique<Impl>()) {}
DRX_RootedTree::~DRX_RootedTree() = default;

int DRX_RootedTree::Open(const char* root, u32 options, u32* error, const DRX_LinkLimit* limit) {
  impl_ = std::make_unique<Impl>();
  impl_->options = options;
  if (limit != nullptr) impl_->limit = *limit;
  root_.clear();
  if (root == nullptr || *root == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  u32 code = DRX_ERR_NONE;
  if (!DRX_NormalizePath(root, &root_, DRX_NORMALIZE_ABSOLUTE, &code)) return SetError(error, code);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_RootedTree::FollowsLinks() const {
  return impl_ != nullptr && (impl_->options & DRX_ROOTED_FOLLOW_LINKS) != 0 ? 1 : 0;
}

int DRX_RootedTree::Contains(std::string_view path) const {
  if (root_.empty() || path.size() < root_.size() || path.substr(0, root_.size()) != root_) return 0;
  return path.size() == root_.size() || root_ == "/" || path[root_.size()] == '/' ? 1 : 0;
}

int DRX_RootedTree::ResolveParent(std::string_view path, int* dirFd, std::string* leaf, u32* error) {
  if (const int fault = drx_fs::Fault(DRX_FaultPoint::kBelowRoot, path); fault != 0) {
    return SetError(error, TranslateResolveError(fault));
  }
  if (!Contains(path) || path.size() == root_.size()) return SetError(error, DRX_ERR_PATH_LINK);
  const std::string_view rel = path.substr(root_ == "/" ? 1 : root_.size() + 1);
  const size_t slash = rel.rfind('/');
  const std::string_view dirRel = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  leaf->assign(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  if (leaf->empty() || *leaf == "." || *leaf == "..") return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  u32 code = DRX_ERR_NONE;
  if (dirRel.empty()) {
    *dirFd = impl_->RootFd(root_, &code);
    return SetError(error, *dirFd < 0 ? code : DRX_ERR_NONE);
  }
  impl_->parent.Reset(impl_->OpenDirectory(root_, dirRel, &code));
  if (!impl_->parent.Valid()) return SetError(error, code);
  *dirFd = impl_->parent.Get();
  return SetError(error, DRX_ERR_NONE);
}

int DRX_RootedTree::CreateDirectory(const char* path, u32 mode, u32* error, u32* madeDirs) {
  if (madeDirs != nullptr) *madeDirs = 0;
  if (path == nullptr || !Contains(path)) return SetError(error, DRX_ERR_PATH_LINK);
  if (const int fault = drx_fs::Fault(DRX_FaultPoint::kBelowRoot, path); fault != 0) {
    return SetError(error, TranslateResolveError(fault));
  }
  u32 rootError = DRX_ERR_NONE;
  if (impl_->RootFd(root_, &rootError) < 0) {
    // A missing root is made along its checked path, never by its path.
    if (rootError != DRX_ERR_NOT_FOUND || !impl_->MakeRoot(root_, mode, &rootError)) return SetError(error, rootError);
  }
  // Missing before, the root is there now: this call made it.
  const u32 madeRoot = rootError == DRX_ERR_NOT_FOUND ? 1 : 0;
  const std::string_view whole(path);
  if (whole.size() == root_.size()) {
    if (madeDirs != nullptr) *madeDirs = madeRoot;
    return SetError(error, DRX_ERR_NONE);
  }
  const std::string rel(whole.substr(root_ == "/" ? 1 : root_.size() + 1));
  const LinkPolicy policy = impl_->Policy();
  std::vector<std::string> components;
  if (!SplitComponents(rel, &components)) return SetError(error, DRX_ERR_PATH_LINK);
  UniqueFd current(dup(impl_->root.Get()));
  u32 made = madeRoot;  // the directories at the end of the path made here
  for (const std::string& component : components) {
    int fault = drx_fs::Fault(DRX_FaultPoint::kCreate);
    if (fault == 0) {
      if (mkdirat(current.Get(), component.c_str(), mode) == 0) {
        ++made;
      } else if (errno == EEXIST) {
        made = 0;
      } else {
        fault = errno;
      }
    }
    if (fault != 0) return SetError(error, DRX_TranslateFileError(fault));
    u32 code = DRX_ERR_NONE;
    const int next = OpenBeneath(current.Get(), component, policy, &code);
    if (next < 0) return SetError(error, code);
    current.Reset(next);
  }
  if (madeDirs != nullptr) *madeDirs = made;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_RootedTree::DeleteFile(const char* path, u32* error) {
  int dir = -1;
  std::string leaf;
  if (path == nullptr || !ResolveParent(path, &dir, &leaf, error)) return 0;
  int code = drx_fs::Fault(DRX_FaultPoint::kUnlink);
  if (code == 0 && unlinkat(dir, leaf.c_str(), 0) != 0) code = errno;
  return SetError(error, DRX_TranslateFileError(code));
}

int DRX_RootedTree::DeleteFileIfUnchanged(const char* path, const tagDRX_SCANNED_FILE& scanned, u32* error) {
  int dir = -1;
  std::string leaf;
  if (path == nullptr || !ResolveParent(path, &dir, &leaf, error)) return 0;
  int code = drx_fs::Fault(DRX_FaultPoint::kDeleteCheck);
  struct statx st {};
  if (code == 0) drx_fs::StatAt(dir, leaf.c_str(), false, &st, &code);
  if (code != 0) return SetError(error, DRX_TranslateFileError(code));
  tagDRX_FILE_INFO now;
  DRX_FillFileInfo(st, leaf.c_str(), &now);
  // The window between this look and the unlink is the one system call between them.
  const bool inodeKnown =
      scanned.inode != 0 && impl_->StableInodes(dir, makedev(st.stx_dev_major, st.stx_dev_minor)) != 0;
  if (now.isDirectory != 0 || now.isLink != (scanned.isLink != 0 ? 1u : 0u) || now.size != scanned.size ||
      now.modificationTime != scanned.modificationTime || (inodeKnown && now.inode != scanned.inode)) {
    return SetError(error, DRX_ERR_DEST_CHANGED);
  }
  code = drx_fs::Fault(DRX_FaultPoint::kUnlink);
  if (code == 0 && unlinkat(dir, leaf.c_str(), 0) != 0) code = errno;
  return SetError(error, DRX_TranslateFileError(code));
}

int DRX_RootedTree::SetModeIfUnchanged(const char* path, const tagDRX_SCANNED_FILE& scanned,
                                       const tagDRX_FILE_INFO& source, u32 flags, u32* error, int* done) {
  if (done != nullptr) *done = 0;
  int dir = -1;
  std::string leaf;
  if (path == nullptr || !ResolveParent(path, &dir, &leaf, error)) return 0;
  // The entry itself, whatever it is: a link is looked at, never followed.
  UniqueFd entry(openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  struct statx st {};
  int code = 0;
  if (!drx_fs::StatAt(entry.Get(), "", false, &st, &code)) return SetError(error, DRX_TranslateFileError(code));
  tagDRX_FILE_INFO now;
  DRX_FillFileInfo(st, leaf.c_str(), &now);
  const bool inodeKnown =
      scanned.inode != 0 && impl_->StableInodes(dir, makedev(st.stx_dev_major, st.stx_dev_minor)) != 0;
  if (!S_ISREG(st.stx_mode) || scanned.isLink != 0 || now.size != scanned.size ||
      now.modificationTime != scanned.modificationTime || (inodeKnown && now.inode != scanned.inode)) {
    return SetError(error, DRX_ERR_DEST_CHANGED);
  }
  const u32 wanted = DRX_CopiedModeBits(source.mode, source.uid, source.gid, st.stx_uid, st.stx_gid, flags);
  if (wanted == 0xFFFFFFFF || (st.stx_mode & 07777) == wanted) return SetError(error, DRX_ERR_NONE);
  // The descriptor's /proc path reaches the inode it holds, not a name that may change.
  code = drx_fs::Fault(DRX_FaultPoint::kSetMode, path);
  if (code == 0 && chmod(drx_fs::FdPath(entry.Get()).c_str(), static_cast<mode_t>(wanted)) != 0) code = errno;
  const bool owned = geteuid() == 0 || geteuid() == st.stx_uid;
  if (code == EPERM && owned) return SetError(error, DRX_ERR_NOT_SUPPORTED);
  if (code != 0) return SetError(error, DRX_TranslateFileError(code));
  if (!drx_fs::StatAt(entry.Get(), "", false, &st, &code)) return SetError(error, DRX_TranslateFileError(code));
  if ((st.stx_mode & 07777) != wanted) return SetError(error, DRX_ERR_NOT_SUPPORTED);
  if (done != nullptr) *done = 1;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_RootedTree::DeleteDirectory(const char* path, u32* error) {
  int dir = -1;
  std::string leaf;
  if (path == nullptr || !ResolveParent(path, &dir, &leaf, error)) return 0;
  int code = drx_fs::Fault(DRX_FaultPoint::kUnlink);
  if (code == 0 && unlinkat(dir, leaf.c_str(), AT_REMOVEDIR) != 0) {
    code = drx_fs::RemoveDirectoryError(errno);
  }
  // Something else standing at the path (a link, a file) came there after the scan: it is
  // the user's, and stays.
  if (code == ENOTDIR) return SetError(error, DRX_ERR_DEST_CHANGED);
  return SetError(error, DRX_TranslateFileError(code));
}

int DRX_RootedTree::SetModificationTime(const char* path, u64 absTime, u32* error) {
  return SetTimes(path, DRX_TIME_OMIT, absTime, error);
}

namespace {

struct timespec TimespecOf(u64 absTime) {
  struct timespec out {0, 0};
  if (absTime == DRX_TIME_OMIT) {
    out.tv_nsec = UTIME_OMIT;
  } else if (absTime > DRX_ABS_TIME_UNIX_EPOCH) {
    const u64 since = absTime - DRX_ABS_TIME_UNIX_EPOCH;
    out.tv_sec = static_cast<time_t>(since / 10000000u);
    out.tv_nsec = static_cast<long>(since % 10000000u) * 100;
  }
  return out;
}

}  // namespace

int DRX_RootedTree::SetTimes(const char* path, u64 accessTime, u64 modificationTime, u32* error) {
  int dir = -1;
  std::string leaf;
  if (path == nullptr || !ResolveParent(path, &dir, &leaf, error)) return 0;
  const struct timespec times[2] = {TimespecOf(accessTime), TimespecOf(modificationTime)};
  int code = drx_fs::Fault(DRX_FaultPoint::kSetTimes);
  if (code == 0 && utimensat(dir, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) code = errno;
  return SetError(error, DRX_TranslateFileError(code));
}

int DRX_RootedTree::SetDirMode(const char* path, u32 mode, u32* error) {
  UniqueFd fd(OpenEntry(path, O_PATH, error));
  if (!fd.Valid()) return 0;
  struct statx st {};
  int osError = 0;
  if (!drx_fs::StatAt(fd.Get(), "", false, &st, &osError)) return SetError(error, DRX_TranslateFileError(osError));
  // A link has no bits of its own, and what it leads to is never reached through it; the
  // descriptor holds what was checked, so nothing put at the path since is changed.
  if (S_ISLNK(st.stx_mode)) return SetError(error, DRX_ERR_NOT_SUPPORTED);
  if (!S_ISDIR(st.stx_mode)) return SetError(error, DRX_ERR_NOT_DIRECTORY);
  return SetError(error, DRX_TranslateFileError(drx_fs::SetMode(fd.Get(), static_cast<mode_t>(mode & 07777))));
}

int DRX_RootedTree::GetVolumeSpace(u64* total, u64* free, u32* error) {
  u32 code = DRX_ERR_NONE;
  int fd = impl_->RootFd(root_, &code);
  UniqueFd walked;
  if (fd < 0) {
    if (code != DRX_ERR_NOT_FOUND) return SetError(error, code);
    walked.Reset(WalkRootPath(root_, impl_->limit, false, 0, &code));
    if (!walked.Valid()) return SetError(error, code);
    fd = walked.Get();
  }
  int osError = 0;
  if (!DRX_GetVolumeSpace(drx_fs::FdPath(fd).c_str(), total, free, nullptr, &osError)) {
    return SetError(error, DRX_TranslateFileError(osError));
  }
  return SetError(error, DRX_ERR_NONE);
}

int DRX_RootedTree::SyncDirTimesFrom(DRX_RootedTree* source, DRX_Event* stopEvent, u32* error, u32* walkError) {
  if (walkError != nullptr) *walkError = DRX_ERR_NONE;
  if (source == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  u32 code = DRX_ERR_NONE;
  const int sourceRoot = source->impl_->RootFd(source->root_, &code);
  if (sourceRoot < 0) return SetError(error, code);
  const int destRoot = impl_->RootFd(root_, &code);
  if (destRoot < 0) return SetError(error, code);
  // Listing and setting times need descriptors that are more than a path.
  UniqueFd from(openat(sourceRoot, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  UniqueFd to(openat(destRoot, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  // Each directory is set only while it is still at its path below the root.
  return drx_fs::SyncDirTimesFds(from.Get(), to.Get(), stopEvent, error, walkError,
                                 [this](const std::string& rel, int dirFd) { return impl_->AtItsPath(root_, rel, dirFd); });
}

int DRX_RootedTree::OpenDirectoryOf(const char* path, DRX_DirRef* out, std::string* leaf, u32* error) {
  int dir = -1;
  if (path == nullptr || out == nullptr || !ResolveParent(path, &dir, leaf, error)) return 0;
  UniqueFd copy(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  if (out->fd_ >= 0) close(out->fd_);
  out->fd_ = copy.Release();
  return SetError(error, DRX_ERR_NONE);
}

template <typename Act>
int DRX_RootedTree::AtParent(const char* path, u32* error, Act&& act) {
  int dir = -1;
  std::string leaf;
  if (path == nullptr || !ResolveParent(path, &dir, &leaf, error)) return 0;
  const int code = act(dir, leaf);
  return SetError(error, code == 0 ? DRX_ERR_NONE : code == ELOOP ? DRX_ERR_LINK_AT_NAME : DRX_TranslateFileError(code));
}

int DRX_RootedTree::OpenEntry(const char* path, int flags, u32* error) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (path != nullptr && std::string_view(path) == root_) {
    u32 rootError = DRX_ERR_NONE;
    const int rootFd = impl_->RootFd(root_, &rootError);
    const int fd = rootFd < 0 ? -1 : openat(rootFd, ".", flags & ~O_NOFOLLOW);
    if (fd < 0) SetError(error, rootFd < 0 ? rootError : DRX_TranslateFileError(errno));
    return fd;
  }
  int fd = -1;
  AtParent(path, error, [&fd, flags](int dir, const std::string& leaf) {
    fd = openat(dir, leaf.c_str(), flags);
    return fd >= 0 ? 0 : errno;
  });
  return fd;
}

int DRX_RootedTree::GetEntryInfo(const char* path, u32 flags, tagDRX_FILE_INFO* info, u32* error) {
  if (info == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (path != nullptr && std::string_view(path) == root_) {
    // The root itself, as the tree opens it.
    UniqueFd fd(OpenEntry(path, O_PATH, error));
    struct statx st {};
    int osError = 0;
    if (!fd.Valid()) return 0;
    if (!drx_fs::StatAt(fd.Get(), "", false, &st, &osError)) return SetError(error, DRX_TranslateFileError(osError));
    *info = tagDRX_FILE_INFO();
    DRX_FillFileInfo(st, root_.substr(root_.rfind('/') + 1).c_str(), info);
    return SetError(error, DRX_ERR_NONE);
  }
  return AtParent(path, error, [info, flags](int dir, const std::string& leaf) {
    struct statx st {};
    int osError = 0;
    if (!drx_fs::StatAt(dir, leaf.c_str(), false, &st, &osError)) return osError;
    *info = tagDRX_FILE_INFO();
    DRX_FillFileInfo(st, leaf.c_str(), info);
    if ((flags & DRX_FILEINFO_PARTIAL) != 0 && S_ISREG(st.stx_mode)) {
      info->isPartial = drx_fs::HasPartialMark(dir, leaf.c_str());
    }
    return 0;
  });
}

// ---- DRX_DirRef ----

DRX_DirRef::DRX_DirRef() = default;
DRX_DirRef::~DRX_DirRef() {
  if (fd_ >= 0) close(fd_);
}

std::string DRX_DirRef::PathOf(const std::string& name) const { return drx_fs::FdPath(fd_, name.c_str()); }

int DRX_DirRef::OpenChild(const char* name, int create, u32 mode, DRX_DirRef* out, u32* error, int* made) const {
  if (made != nullptr) *made = 0;
  if (fd_ < 0 || name == nullptr || out == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (create != 0) {
    int code = drx_fs::Fault(DRX_FaultPoint::kCreate);
    if (code == 0 && mkdirat(fd_, name, mode) == 0) {
      if (made != nullptr) *made = 1;
    } else if (code == 0 && errno != EEXIST) {
      code = errno;
    }
    if (code != 0) return SetError(error, DRX_TranslateFileError(code));
  }
  const int fd = openat(fd_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return SetError(error, TranslateResolveError(errno));
  if (out->fd_ >= 0) close(out->fd_);
  out->fd_ = fd;
  return SetError(error, DRX_ERR_NONE);
}

namespace {

// One component of a path: not empty, ".", ".." or longer than a name may be, no "/".
bool IsSingleName(const char* name) {
  if (name == nullptr) return false;
  const std::string_view text(name);
  return !text.empty() && text != "." && text != ".." && text.size() <= 255 && text.find('/') == std::string_view::npos;
}

}  // namespace

int DRX_DirRef::OpenOwnFile(const char* name, u32 flags, DRX_File* file, u32* error) const {
  if (fd_ < 0 || file == nullptr || !IsSingleName(name)) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  return file->Open(PathOf(name).c_str(), flags | DRX_FILE_OWN, error);
}

int DRX_DirRef::CheckOwnFile(const char* name, u32* error) const {
  if (fd_ < 0 || !IsSingleName(name)) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  struct stat st {};
  if (fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return SetError(error, errno == ENOENT ? DRX_ERR_NONE : DRX_TranslateFileError(errno));
  }
  if (S_ISLNK(st.st_mode)) return SetError(error, DRX_ERR_LINK_AT_NAME);
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) return SetError(error, DRX_ERR_FOREIGN_FILE);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_OpenLogDirectory(const char* path, int create, u32 mode, DRX_DirRef* out, u32* error) {
  if (path == nullptr || *path == '\0' || out == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  std::string normal;
  u32 code = DRX_ERR_NONE;
  if (!DRX_NormalizePath(path, &normal, DRX_NORMALIZE_ABSOLUTE, &code)) return SetError(error, code);
  UniqueFd dir;
  if (create != 0 && normal != "/") {
    // The parents as configured; the directory itself made here and entered by name.
    const size_t slash = normal.rfind('/');
    const std::string parent = slash == 0 ? std::string("/") : normal.substr(0, slash);
    const std::string leaf = normal.substr(slash + 1);
    if (!DRX_CreateDirectory(parent.c_str(), mode, &code)) return SetError(error, code);
    UniqueFd above(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!above.Valid()) return SetError(error, DRX_TranslateFileError(errno));
    int made = drx_fs::Fault(DRX_FaultPoint::kCreate);
    if (made == 0 && mkdirat(above.Get(), leaf.c_str(), static_cast<mode_t>(mode)) != 0) made = errno;
    if (made != 0 && made != EEXIST) return SetError(error, DRX_TranslateFileError(made));
    // An existing directory is the setting, link or not; one made here is never a link.
    dir.Reset(made == EEXIST ? openat(above.Get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : OpenDirNoFollow(above.Get(), leaf.c_str()));
    if (!dir.Valid()) return SetError(error, TranslateResolveError(errno));
  } else {
    dir.Reset(open(normal.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  }
  if (out->fd_ >= 0) close(out->fd_);
  out->fd_ = dir.Release();
  return SetError(error, DRX_ERR_NONE);
}

namespace {

// Opens the directory of `path` as configured and gives its last component.
int OpenParentOf(const char* path, DRX_DirRef* dir, std::string* leaf, u32* error) {
  if (path == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  std::string normal;
  u32 code = DRX_ERR_NONE;
  if (!DRX_NormalizePath(path, &normal, DRX_NORMALIZE_ABSOLUTE, &code)) return SetError(error, code);
  const size_t slash = normal.rfind('/');
  *leaf = normal.substr(slash + 1);
  if (leaf->empty()) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  return DRX_OpenLogDirectory(slash == 0 ? "/" : normal.substr(0, slash).c_str(), 0, 0, dir, error);
}

}  // namespace

int DRX_OpenOwnFile(const char* path, u32 flags, DRX_File* file, u32* error) {
  DRX_DirRef dir;
  std::string leaf;
  return OpenParentOf(path, &dir, &leaf, error) && dir.OpenOwnFile(leaf.c_str(), flags, file, error);
}

int DRX_CheckOwnFile(const char* path, u32* error) {
  DRX_DirRef dir;
  std::string leaf;
  return OpenParentOf(path, &dir, &leaf, error) && dir.CheckOwnFile(leaf.c_str(), error);
}

int DRX_RootedTree::CopyMetaData(const char* from, const char* to, u32 flags, u32* error, u32* failedSteps,
                                 DRX_RootedTree* fromTree) {
  if (failedSteps != nullptr) *failedSteps = 0;
  if (from == nullptr || to == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  UniqueFd src(fromTree != nullptr ? fromTree->OpenEntry(from, O_PATH, error) : open(from, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!src.Valid()) return fromTree != nullptr ? 0 : SetError(error, DRX_TranslateFileError(errno));
  if (std::string_view(to) == root_) {
    // The root itself, opened as configured: a directory, never a link.
    UniqueFd dst(OpenEntry(to, O_PATH, error));
    if (!dst.Valid()) return 0;
    return drx_fs::CopyMetaDataFds(src.Get(), dst.Get(), to, flags, error, failedSteps);
  }
  // Any other entry is reached, and a link there has its times set, through its directory as
  // resolved below the root: its path may lead elsewhere by now.
  bool reached = false;
  u32 metaError = DRX_ERR_NONE;
  int copied = 0;
  if (!AtParent(to, error, [&](int dir, const std::string& leaf) {
        UniqueFd dst(openat(dir, leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!dst.Valid()) return errno;
        drx_fs::KnownMetaData known;
        known.toDir = dir;
        known.toLeaf = leaf.c_str();
        reached = true;
        copied = drx_fs::CopyMetaDataFds(src.Get(), dst.Get(), to, flags, &metaError, failedSteps, &known);
        return 0;
      })) {
    return 0;
  }
  return reached && copied ? SetError(error, DRX_ERR_NONE) : SetError(error, metaError);
}

int DRX_RootedTree::RemoveStaleTemporary(const char* path, u64 liveSince, u32* error) {
  int dir = -1;
  std::string leaf;
  if (path == nullptr || !ResolveParent(path, &dir, &leaf, error)) return 0;
  if (!DRX_IsTempName(leaf)) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  struct stat link {};
  if (fstatat(dir, leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return SetError(error, DRX_TranslateFileError(errno));
  // A temporary changed since `liveSince` is a writer's still at work (a library's own
  // temporary and a link, which cannot be locked, included).
  if (DRX_AbsTimeFromTimespec(link.st_ctim) >= liveSince) return SetError(error, DRX_ERR_FILE_IN_USE);
  if (S_ISLNK(link.st_mode)) {
    if (unlinkat(dir, leaf.c_str(), 0) != 0) return SetError(error, DRX_TranslateFileError(errno));
    return SetError(error, DRX_ERR_NONE);
  }
  UniqueFd file(openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  struct stat st {};
  if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return SetError(error, DRX_ERR_ACCESS_DENIED);
  // A writer holds a write lock on its temporary until it is renamed: ours fails then. On a
  // file system without record locks nobody can tell a running copy's temporary from a
  // stale one, so it stays.
  const int code = drx_fs::LockWholeFileStrict(file.Get(), false);
  if (code != 0) {
    return SetError(error, code == EAGAIN || code == ENOLCK ? DRX_ERR_FILE_IN_USE : DRX_TranslateFileError(code));
  }
  if (unlinkat(dir, leaf.c_str(), 0) != 0) return SetError(error, DRX_TranslateFileError(errno));
  return SetError(error, DRX_ERR_NONE);
}

// ---- DRX_RootedTrees ----

int DRX_RootedTrees::Add(const char* root, u32 options, u32* error, const DRX_LinkLimit* limit) {
  if (root == nullptr || *root == '\0') return SetError(error, DRX_ERR_NONE);
  if (count_ >= kMaxRoots) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  auto tree = std::make_unique<DRX_RootedTree>();
  if (!tree->Open(root, options, error, limit)) return 0;
  trees_[count_++] = std::move(tree);
  return 1;
}

DRX_RootedTree* DRX_RootedTrees::Find(std::string_view path) {
  DRX_RootedTree* best = nullptr;
  for (size_t i = 0; i < count_; ++i) {
    DRX_RootedTree* tree = trees_[i].get();
    if (!tree->Contains(path)) continue;
    const bool stricter = best != nullptr && best->FollowsLinks() && !tree->FollowsLinks();
    const bool asStrict = best == nullptr || best->FollowsLinks() == tree->FollowsLinks();
    if (best == nullptr || stricter || (asStrict && tree->GetRoot().size() > best->GetRoot().size())) best = tree;
  }
  return best;
}
