// Rooted resolution (see drx_rooted.h): openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)
// where the kernel has it, openat(O_NOFOLLOW) per component where it does not.

#include "libbase/drx_rooted.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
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

// The directory `path` leads to now, every link taken (a root's path is the user's setting).
bool IdOfPath(const std::string& path, DirId* id) {
  struct statx st {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO, &st) != 0 || !S_ISDIR(st.stx_mode)) return false;
  *id = DirId{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  return true;
}

}  // namespace

// ---- DRX_RootIdentities ----

struct DRX_RootIdentities::Slot {
  explicit Slot(std::string_view path) : root(path) {}
  // Takes `id` when nothing is known yet (*fresh then): true when it is the root's
  // directory. A root found with another directory is lost.
  bool Take(const DirId& id, bool* fresh) {
    std::lock_guard<std::mutex> lock(mutex);
    *fresh = !known;
    if (!known) {
      known = true;
      dir = id;
    } else if (!(dir == id)) {
      lost.store(true, std::memory_order_release);
    }
    return !lost.load(std::memory_order_acquire);
  }
  // The directory taken, when one is.
  bool Known(DirId* id) {
    std::lock_guard<std::mutex> lock(mutex);
    if (known) *id = dir;
    return known;
  }
  void Lose() { lost.store(true, std::memory_order_release); }
  bool Lost() const { return lost.load(std::memory_order_acquire); }

  const std::string root;
  std::mutex mutex;               // guards known and dir
  bool known = false;             // guarded by mutex
  DirId dir;                      // guarded by mutex
  std::atomic<bool> lost{false};  // atomic: set once, never cleared
  // The root's path watched (guarded by the watcher's mutex): the watches of the directories
  // above the root. Not watched (a path with a link, no watch to be had): its trees look at
  // the path for every operation.
  bool watched = false;
  std::vector<int> above;
};

// The kernel's notifications of changes (inotify) to the directories on the paths of a run's
// roots: one read of the queue, no look at any path, tells a tree whether its root may have
// left its path or a directory it keeps may have moved. Watched are the directories above
// each root (an entry of theirs on the root's path moved, renamed or deleted, or they
// themselves moved: the root's path may lead elsewhere) and every directory a tree keeps
// below a root with those between (moved). Every change, and an overflow of the queue,
// counts: each root is looked at by its path again and watched anew, and every kept
// directory is resolved again. The queue is read under the mutex, so a change the kernel
// has queued is seen by every operation that starts after it.
struct DRX_RootIdentities::Watcher {
  explicit Watcher(int queue) : fd(queue) {}
  ~Watcher() { close(fd); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // One watched directory: how many hold its watch, and for a directory above a root the
  // names below it on the roots' paths (an entry of another name may come and go freely).
  struct Watch {
    u32 users = 0;
    std::vector<std::string> names;
  };
  std::mutex mutex;                             // guards the rest, and every slot's watch
  const int fd;                                 // the notification queue (non-blocking)
  std::unordered_map<int, Watch> watches;       // guarded by mutex: by watch descriptor
  u64 generation = 1;                           // guarded by mutex: changes seen (kept directories of an older one are stale)
  std::vector<Slot*> slots;                     // guarded by mutex: the roots watched
  // guarded by mutex: the run that watched ended (StopWatching). A tree that still holds the
  // queue keeps its own directories by it, but no slot is its to read: the next run's
  // watcher has them.
  bool stopped = false;
};

namespace {

using Slot = DRX_RootIdentities::Slot;
using Watcher = DRX_RootIdentities::Watcher;

// The directories above a root: their entries coming and going, and themselves moving. A
// link is never followed.
constexpr u32 kEntryMoves = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_CREATE;
constexpr u32 kAboveMask = IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT |
                           IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;
// A directory kept below a root (named by its parent's descriptor path and its name, the
// last component not followed): itself moving. (One removed, or renamed over, while kept is
// dead: it takes no entry, and AtParent resolves its path again.) Nothing of its entries:
// the run's own copies go there.
constexpr u32 kKeptMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD;

// Caller holds w->mutex. A watch of `path` with one more holder (`name`: for a directory
// above a root, the entry on the root's path): its descriptor, or -1.
int AddWatchLocked(Watcher* w, const std::string& path, u32 mask, const std::string& name = std::string()) {
  const int wd = inotify_add_watch(w->fd, path.c_str(), mask);
  if (wd < 0) return -1;
  Watcher::Watch& watch = w->watches[wd];
  ++watch.users;
  if (!name.empty()) watch.names.push_back(name);
  return wd;
}

// Caller holds w->mutex. One holder less (with the name it added); the watch goes with its
// last. (The kernel hands out watch descriptors cyclically: one it removed is not given to
// another directory soon.)
void DropWatchLocked(Watcher* w, int wd, const std::string& name = std::string()) {
  const auto found = w->watches.find(wd);
  if (found == w->watches.end()) return;
  std::vector<std::string>& names = found->second.names;
  if (const auto at = std::find(names.begin(), names.end(), name); !name.empty() && at != names.end()) names.erase(at);
  if (--found->second.users == 0) {
    w->watches.erase(found);
    inotify_rm_watch(w->fd, wd);
  }
}

// Caller holds w->mutex. Reads the whole queue: true when a change came. What happens to the
// entries of a directory above a root counts only for the entry on a root's path; a watch
// the kernel dropped, or one this process removed, is no change by itself.
bool DrainLocked(Watcher* w) {
  alignas(struct inotify_event) char buffer[4096];
  bool changed = false;
  for (;;) {
    const ssize_t got = read(w->fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (got <= 0) return true;  // cannot tell: taken as a change
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      const auto found = w->watches.find(event->wd);
      if ((event->mask & IN_IGNORED) != 0) {
        if (found != w->watches.end()) w->watches.erase(found);
        continue;
      }
      if (event->len != 0) {
        // An entry of a watched directory: only one on a root's path coming or going counts.
        if ((event->mask & kEntryMoves) == 0 || found == w->watches.end()) continue;
        const std::vector<std::string>& names = found->second.names;
        if (std::find(names.begin(), names.end(), std::string(event->name)) == names.end()) continue;
      }
      changed = true;  // the watched directory itself, an entry on a root's path, an overflow
    }
  }
  return changed;
}

// The directory `path` leads to with no link on the way (a link there: ELOOP), as a
// descriptor. -1 with errno.
int OpenPlain(const std::string& path) {
  struct open_how how {};
  how.flags = static_cast<u64>(kDirFlags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how));
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) return static_cast<int>(fd);
  }
}

// Caller holds w->mutex. Drops the watches `above` of the directories above the slot's root
// (in the order they were added, from "/").
void DropAboveLocked(Watcher* w, const Slot* slot, const std::vector<int>& above) {
  size_t slash = 0;
  for (int wd : above) {
    const size_t next = slot->root.find('/', slash + 1);
    DropWatchLocked(w, wd, slot->root.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1));
    slash = next;
  }
}

// Caller holds w->mutex. Watches the directories above the slot's root anew (top down), then
// looks at the path once more: the root is watched when the path, with no link on it, still
// leads to its directory; lost when it leads elsewhere; left unwatched (its trees look at
// the path every time) when the path holds a link or a watch cannot be had.
void WatchRootLocked(Watcher* w, Slot* slot) {
  std::vector<int> before;
  before.swap(slot->above);
  // The entry each directory above the root holds on the root's path.
  const auto nameAfter = [&](size_t slash) {
    const size_t next = slot->root.find('/', slash + 1);
    return slot->root.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
  };
  slot->watched = false;
  DirId known;
  if (slot->root == "/") {
    slot->watched = true;  // nothing above it
  } else if (!slot->Lost() && slot->Known(&known)) {
    const auto atPath = [&](int* osError) {
      UniqueFd now(OpenPlain(slot->root));
      *osError = now.Valid() ? 0 : errno;
      DirId id;
      return now.Valid() && IdOfFd(now.Get(), &id) && id == known;
    };
    int osError = 0;
    bool ok = atPath(&osError);
    for (size_t slash = 0; ok && slash < slot->root.size(); slash = slot->root.find('/', slash + 1)) {
      const int wd = AddWatchLocked(w, slash == 0 ? std::string("/") : slot->root.substr(0, slash), kAboveMask,
                                    nameAfter(slash));
      if (wd < 0) ok = false;
      if (wd >= 0) slot->above.push_back(wd);
    }
    if (ok && atPath(&osError)) {
      slot->watched = true;
    } else if (osError != ELOOP && osError != ENOSYS && osError != EACCES) {
      // The path leads elsewhere, or nowhere: the root moved.
      UniqueFd now(open(slot->root.c_str(), kDirFlags));
      DirId id;
      if (!now.Valid() || !IdOfFd(now.Get(), &id) || !(id == known)) slot->Lose();
    }
    if (!slot->watched) {
      DropAboveLocked(w, slot, slot->above);
      slot->above.clear();
    }
  }
  DropAboveLocked(w, slot, before);
}

// Watches a root that has just got its directory (when its identities watch).
void WatchFresh(DRX_RootIdentities* identities, Slot* slot) {
  const std::shared_ptr<Watcher> w = identities->GetWatcher();
  if (w == nullptr) return;
  std::lock_guard<std::mutex> lock(w->mutex);
  w->slots.push_back(slot);
  WatchRootLocked(w.get(), slot);
}

// Reads the notifications: after a change, every watched root is looked at and watched anew.
// The generation of kept directories valid now; *watched: the slot's root is watched (then
// needs no look at its path) and not lost.
u64 PollWatch(Watcher* w, Slot* slot, bool* watched) {
  std::lock_guard<std::mutex> lock(w->mutex);
  if (w->stopped) {
    *watched = false;
    if (DrainLocked(w)) ++w->generation;
    return w->generation;
  }
  if (DrainLocked(w)) {
    ++w->generation;
    for (Slot* watchedSlot : w->slots) WatchRootLocked(w, watchedSlot);
  }
  *watched = slot->watched && !slot->Lost();
  return w->generation;
}

}  // namespace

DRX_RootIdentities::DRX_RootIdentities() = default;

DRX_RootIdentities::~DRX_RootIdentities() { StopWatching(); }

void DRX_RootIdentities::StopWatching() {
  std::shared_ptr<Watcher> w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    w.swap(watcher_);
  }
  if (w == nullptr) return;
  std::lock_guard<std::mutex> lock(w->mutex);
  for (Slot* slot : w->slots) {
    DropAboveLocked(w.get(), slot, slot->above);
    slot->above.clear();
    slot->watched = false;
  }
  w->slots.clear();
  w->stopped = true;
}

int DRX_RootIdentities::Watch() {
  std::vector<Slot*> known;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watcher_ != nullptr) return 1;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return 0;
    watcher_ = std::make_shared<Watcher>(fd);
    for (const std::unique_ptr<Slot>& slot : slots_) known.push_back(slot.get());
  }
  for (Slot* slot : known) {
    DirId id;
    if (slot->Known(&id)) WatchFresh(this, slot);
  }
  return 1;
}

std::shared_ptr<DRX_RootIdentities::Watcher> DRX_RootIdentities::GetWatcher() {
  std::lock_guard<std::mutex> lock(mutex_);
  return watcher_;
}

DRX_RootIdentities::Slot* DRX_RootIdentities::SlotOf(std::string_view root) {
  std::string normal;
  if (!DRX_NormalizePath(root, &normal, DRX_NORMALIZE_ABSOLUTE)) normal.assign(root);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->root == normal) return slot.get();
  }
  slots_.push_back(std::make_unique<Slot>(normal));
  return slots_.back().get();
}

int DRX_RootIdentities::Take(Slot* slot, int fd) {
  DirId id;
  if (!IdOfFd(fd, &id)) return 0;
  bool fresh = false;
  const bool same = slot->Take(id, &fresh);
  if (fresh) WatchFresh(this, slot);
  return same ? 1 : 0;
}

int DRX_RootIdentities::Bind(std::string_view root, u64 device, u64 inode) {
  Slot* slot = SlotOf(root);
  bool fresh = false;
  const bool same = slot->Take(DirId{static_cast<dev_t>(device), static_cast<ino_t>(inode)}, &fresh);
  if (fresh) WatchFresh(this, slot);
  return same ? 1 : 0;
}

int DRX_RootIdentities::BindPath(std::string_view root) {
  Slot* slot = SlotOf(root);
  UniqueFd opened(open(slot->root.c_str(), kDirFlags));
  if (!opened.Valid()) return 1;
  return Take(slot, opened.Get());
}

void DRX_RootIdentities::CheckAll() {
  std::vector<Slot*> slots;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Slot>& slot : slots_) slots.push_back(slot.get());
  }
  for (Slot* slot : slots) {
    DirId known, now;
    if (slot->Lost() || !slot->Known(&known)) continue;
    if (!IdOfPath(slot->root, &now) || !(now == known)) slot->Lose();
  }
}

int DRX_RootIdentities::IsLost(std::string_view root) const {
  std::string normal;
  if (!DRX_NormalizePath(root, &normal, DRX_NORMALIZE_ABSOLUTE)) normal.assign(root);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->root == normal) return slot->Lost() ? 1 : 0;
  }
  return 0;
}

std::vector<std::string> DRX_RootIdentities::GetLost() const {
  std::vector<std::string> lost;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::unique_ptr<Slot>& slot : slots_) {
    if (slot->Lost()) lost.push_back(slot->root);
  }
  return lost;
}

// The root is one directory for the tree's life: its descriptor is opened once (or the root
// made once, when it was missing and nobody knew it), and used only while the root is at its
// path: with watched identities, one read of their notifications says so; otherwise one look
// at the root's path (a statx). Once the path leads elsewhere the root is lost and nothing
// is opened by its path again. The directory that holds a path below the root is resolved
// below the root's descriptor: kept from one operation to the next while the notifications
// show it, and everything between it and the root, unmoved (a copy's create and its rename
// then reach it once), otherwise resolved afresh for every operation. So nothing leads an
// operation into a directory no longer at its path.
struct DRX_RootedTree::Impl {
  ~Impl() { ForgetKept(); }

  u32 options = 0;
  DRX_LinkLimit limit;       // where DRX_ROOTED_FOLLOW_LINKS may lead
  // The directory the root must be: the run's, or this tree's own.
  std::shared_ptr<DRX_RootIdentities> identities;
  DRX_RootIdentities::Slot* slot = nullptr;
  std::shared_ptr<DRX_RootIdentities::Watcher> watcher;  // the identities' notifications, or null
  UniqueFd root;             // opened on first use, checked at its path before each use
  DirId rootId;              // the directory `root` holds
  UniqueFd parent;           // the directory ResolveParent gave last, resolved afresh
  // The directory ResolveParent keeps (watched roots only): each component of its path below
  // the root, held and watched, as of the notifications' generation keptGeneration.
  struct Kept {
    std::string name;
    UniqueFd fd;
    int wd = -1;
  };
  std::vector<Kept> kept;
  std::string keptRel;       // the path below the root `kept` leads to (empty: none)
  u64 keptGeneration = 0;
  bool keepRefused = false;  // a watch could not be had: nothing is kept any more
  std::string lastRel;       // the directory resolved afresh last (asked again: kept)
  bool fromKept = false;     // the last ResolveParent gave the kept directory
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

  // -1 with DRX_ERR_ROOT_MOVED: the root is lost for every tree bound to it.
  int Lost(u32* code) {
    slot->Lose();
    ForgetKept();
    root.Reset(-1);
    *code = DRX_ERR_ROOT_MOVED;
    return -1;
  }

  // Lets the kept directory go.
  void ForgetKept() {
    fromKept = false;
    keptRel.clear();
    if (kept.empty()) return;
    if (watcher != nullptr) {
      std::lock_guard<std::mutex> lock(watcher->mutex);
      for (const Kept& k : kept) DropWatchLocked(watcher.get(), k.wd);
    }
    kept.clear();
  }

  // The root's descriptor: opened on first use as configured (a link there is the user's
  // setting), and only while the directory it leads to is the root's (taken now when nobody
  // knew it) and, with a restricted limit, lies inside the limit as opened, so a root swapped
  // for a link or another directory after the run's start leads nowhere. Once kept, used only
  // while the root is at its path. *generation (optional) gets the notifications' generation
  // when the root is watched, else 0. -1 with *code: DRX_ERR_NOT_FOUND for a root nobody knew
  // that is missing (CreateDirectory makes it), DRX_ERR_ROOT_MOVED for a lost one.
  int RootFd(const std::string& path, u32* code, u64* generation = nullptr) {
    if (generation != nullptr) *generation = 0;
    if (slot == nullptr) {
      *code = DRX_ERR_INVALID_ARGUMENT;  // never opened
      return -1;
    }
    if (slot->Lost()) return Lost(code);
    if (root.Valid()) {
      bool watched = false;
      const u64 now = watcher != nullptr ? PollWatch(watcher.get(), slot, &watched) : 0;
      if (slot->Lost()) return Lost(code);
      if (watched) {
        if (generation != nullptr) *generation = now;
        return root.Get();
      }
      DirId id;
      if (IdOfPath(path, &id) && id == rootId) return root.Get();
      return Lost(code);
    }
    UniqueFd opened(open(path.c_str(), kDirFlags));
    DirId known;
    const bool bound = slot->Known(&known);
    if (!opened.Valid()) {
      // A root the run knows and no longer finds has moved away: never made again.
      if (bound && errno == ENOENT) return Lost(code);
      *code = DRX_TranslateFileError(errno);
      return -1;
    }
    if (!IdOfFd(opened.Get(), &rootId)) {
      *code = DRX_TranslateFileError(errno);
      return -1;
    }
    const bool same = identities->Take(slot, opened.Get()) != 0;
    if (limit.IsRestricted() && !limit.AllowsOpenDirectory(opened.Get())) {
      *code = DRX_ERR_LINK_OUTSIDE;
      return -1;
    }
    if (!same) return Lost(code);
    root = std::move(opened);
    return RootFd(path, code, generation);  // the look at its path, as for every use
  }

  // Makes the missing root `path` along its checked path (WalkRootPath) and keeps it open: the
  // root's directory from now on, unless another thread of the run took one meanwhile.
  bool MakeRoot(const std::string& path, u32 mode, u32* code) {
    UniqueFd made(WalkRootPath(path, limit, true, mode, code));
    if (!made.Valid()) return false;
    if (limit.IsRestricted() && !limit.AllowsOpenDirectory(made.Get())) {
      *code = DRX_ERR_LINK_OUTSIDE;
      return false;
    }
    if (!IdOfFd(made.Get(), &rootId)) {
      *code = DRX_TranslateFileError(errno);
      return false;
    }
    if (!identities->Take(slot, made.Get())) {
      Lost(code);
      return false;
    }
    root = std::move(made);
    return true;
  }

  // Opens the directory `rel` (not empty) below the root `path`, checked at its path, as the
  // tree's policy takes links. -1 with *code.
  int OpenDirectory(const std::string& path, std::string_view rel, u32* code) {
    if (!Resolving(code)) return -1;
    const int rootFd = RootFd(path, code);
    if (rootFd < 0) return -1;
    return OpenBeneath(rootFd, std::string(rel), Policy(), code);
  }

  // The seam of a resolution below the root: false with *code when it fails.
  static bool Resolving(u32* code) {
    if (int fault = drx_fs::Fault(DRX_FaultPoint::kResolve); fault != 0) {
      *code = TranslateResolveError(fault);
      return false;
    }
    return true;
  }

  // The directory `rel` (not empty) below the root's descriptor `rootFd`, kept from the last
  // call while the notifications of generation `generation` show nothing moved. A directory
  // asked for a second time in a row is kept from then on (a tree that lives for one
  // operation, as the scanner's, never pays for a watch): the components it shares with the
  // one kept before stay, the rest are opened one at a time with no link taken, each watched
  // before it is opened (so a move between the watch and the open is a change the next
  // operation sees). -1 when it is not kept (asked for the first time, a link on the way, no
  // watch to be had, nothing there): the caller resolves afresh.
  int KeptDirectory(int rootFd, std::string_view rel, u64 generation) {
    if (keepRefused) return -1;
    if (generation != keptGeneration) ForgetKept();
    keptGeneration = generation;
    if (!kept.empty() && rel == keptRel) return kept.back().fd.Get();  // the usual case: no split
    keptRel.clear();
    std::vector<std::string> components;
    if (!SplitComponents(std::string(rel), &components) || components.empty()) return -1;
    size_t common = 0;
    while (common < kept.size() && common < components.size() && kept[common].name == components[common]) ++common;
    if (common == components.size() && common == kept.size()) {
      keptRel.assign(rel);
      return kept.back().fd.Get();
    }
    if (rel != lastRel) {
      lastRel.assign(rel);
      return -1;
    }
    std::lock_guard<std::mutex> lock(watcher->mutex);
    while (kept.size() > common) {
      DropWatchLocked(watcher.get(), kept.back().wd);
      kept.pop_back();
    }
    for (size_t i = common; i < components.size(); ++i) {
      const int above = i == 0 ? rootFd : kept[i - 1].fd.Get();
      Kept next;
      next.name = components[i];
      next.wd = AddWatchLocked(watcher.get(), drx_fs::FdPath(above, next.name.c_str()), kKeptMask);
      if (next.wd < 0) {
        // No such directory (or a link: the fresh resolution says which), or no watch left.
        if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) keepRefused = true;
        break;
      }
      next.fd.Reset(openat(above, next.name.c_str(), kDirFlags | O_NOFOLLOW));
      if (!next.fd.Valid()) {
        DropWatchLocked(watcher.get(), next.wd);
        break;
      }
      kept.push_back(std::move(next));
    }
    if (kept.size() == components.size()) {
      keptRel.assign(rel);
      return kept.back().fd.Get();
    }
    for (const Kept& k : kept) DropWatchLocked(watcher.get(), k.wd);
    kept.clear();
    return -1;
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

int DRX_RootedTree::Open(const char* root, u32 options, u32* error, const DRX_LinkLimit* limit,
                         std::shared_ptr<DRX_RootIdentities> identities) {
  impl_ = std::make_unique<Impl>();
  impl_->options = options;
  if (limit != nullptr) impl_->limit = *limit;
  impl_->identities = identities != nullptr ? std::move(identities) : std::make_shared<DRX_RootIdentities>();
  root_.clear();
  if (root == nullptr || *root == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  u32 code = DRX_ERR_NONE;
  if (!DRX_NormalizePath(root, &root_, DRX_NORMALIZE_ABSOLUTE, &code)) return SetError(error, code);
  impl_->slot = impl_->identities->SlotOf(root_);
  impl_->watcher = impl_->identities->GetWatcher();
  return SetError(error, DRX_ERR_NONE);
}

int DRX_RootedTree::FollowsLinks() const {
  return impl_ != nullptr && (impl_->options & DRX_ROOTED_FOLLOW_LINKS) != 0 ? 1 : 0;
}

int DRX_RootedTree::Contains(std::string_view path) const {
  if (root_.empty() || path.size() < root_.size() || path.substr(0, root_.size()) != root_) return 0;
  return path.size() == root_.size() || root_ == "/" || path[root_.size()] == '/' ? 1 : 0;
}

int DRX_RootedTree::CheckRoot(u32* error) {
  u32 code = DRX_ERR_NONE;
  return SetError(error, impl_->RootFd(root_, &code) < 0 ? code : DRX_ERR_NONE);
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
  u64 generation = 0;
  impl_->fromKept = false;
  if (!dirRel.empty() && !Impl::Resolving(&code)) return SetError(error, code);
  const int rootFd = impl_->RootFd(root_, &code, &generation);
  if (rootFd < 0 || dirRel.empty()) {
    *dirFd = rootFd;
    return SetError(error, rootFd < 0 ? code : DRX_ERR_NONE);
  }
  // A watched root's directory is kept between operations while nothing on its way moves.
  if (generation != 0 && impl_->watcher != nullptr) {
    const int kept = impl_->KeptDirectory(rootFd, dirRel, generation);
    if (kept >= 0) {
      impl_->fromKept = true;
      *dirFd = kept;
      return SetError(error, DRX_ERR_NONE);
    }
  }
  impl_->parent.Reset(OpenBeneath(rootFd, std::string(dirRel), impl_->Policy(), &code));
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
  for (int attempt = 0;; ++attempt) {
    int dir = -1;
    std::string leaf;
    if (path == nullptr || !ResolveParent(path, &dir, &leaf, error)) return 0;
    const int code = act(dir, leaf);
    // The kept directory has lost the name (removed while kept, it takes no entry): its path
    // may lead to another one now.
    if (code == ENOENT && impl_->fromKept && attempt == 0) {
      impl_->ForgetKept();
      continue;
    }
    return SetError(error,
                    code == 0 ? DRX_ERR_NONE : code == ELOOP ? DRX_ERR_LINK_AT_NAME : DRX_TranslateFileError(code));
  }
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

int DRX_RootedTrees::Add(const char* root, u32 options, u32* error, const DRX_LinkLimit* limit,
                         const std::shared_ptr<DRX_RootIdentities>& identities) {
  if (root == nullptr || *root == '\0') return SetError(error, DRX_ERR_NONE);
  if (count_ >= kMaxRoots) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  auto tree = std::make_unique<DRX_RootedTree>();
  if (!tree->Open(root, options, error, limit, identities)) return 0;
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
