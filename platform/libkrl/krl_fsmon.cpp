// DRX_FileSystemMonitor on recursive inotify. Start watches every directory of the tree
// (symbolic links below the root are not followed); the monitor thread reads the event
// queue, keeps one watch per directory as directories appear, move and go, and calls back
// for each change the change flags ask for. A lost event (queue overflow, watch limit) is
// reported as one overflow record that counts as "threshold reached".
#include "libkrl/krl_fsmon.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"

namespace {

// The values are bits, so Wanted can AND a row's kind with the entry's: kBoth (3) matches both
// kDirs (2) and kFiles (1).
enum Applies : u8 { kFiles = 1, kDirs = 2, kBoth = 3 };

// Which inotify events report which change flag, and for which kind of entry.
struct FlagRow {
  u32 flag;
  u32 events;
  Applies applies;
};

constexpr u32 kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Several rows share an event on purpose. One IN_ATTRIB can satisfy four flags, yet it gives one
// record, because Wanted stops at the first matching row.
constexpr FlagRow kFlagRows[] = {
    {DRX_FSMON_CHANGE_FILE_NAME, kNameEvents, kFiles},
    {DRX_FSMON_CHANGE_DIR_NAME, kNameEvents, kDirs},
    {DRX_FSMON_CHANGE_ATTRIBUTES, IN_ATTRIB, kBoth},
    {DRX_FSMON_CHANGE_SIZE, IN_MODIFY, kFiles},
    {DRX_FSMON_CHANGE_LAST_WRITE, IN_MODIFY | IN_CLOSE_WRITE, kFiles},
    {DRX_FSMON_CHANGE_LAST_ACCESS, IN_ATTRIB, kBoth},
    {DRX_FSMON_CHANGE_CREATION, IN_CREATE | IN_MOVED_TO, kBoth},
    {DRX_FSMON_CHANGE_EA, IN_ATTRIB, kBoth},
    {DRX_FSMON_CHANGE_SECURITY, IN_ATTRIB, kBoth},
};

// Events the monitor needs for itself whatever the flags: to follow directories that
// appear, move and go.
constexpr u32 kOwnEvents = IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Every event some flag maps to.
constexpr u32 kMappedEvents = kNameEvents | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE;

// Must hold at least one event with the longest file name (16 + 255 + 1 bytes), because read fails
// on a buffer too small for the next event.
constexpr size_t kReadBufferSize = 64 * 1024;

// Bits that match none of the four name events, such as IN_ATTRIB or IN_MODIFY, fall through to
// "modified".
u32 ActionOf(u32 mask) {
  if (mask & IN_CREATE) return DRX_FSMON_ACTION_ADDED;
  if (mask & IN_DELETE) return DRX_FSMON_ACTION_REMOVED;
  if (mask & IN_MOVED_FROM) return DRX_FSMON_ACTION_RENAMED_OLD_NAME;
  if (mask & IN_MOVED_TO) return DRX_FSMON_ACTION_RENAMED_NEW_NAME;
  return DRX_FSMON_ACTION_MODIFIED;
}

// Strictly below: top itself does not count. The separator test keeps siblings apart: "/r/ab"
// starts with "/r/a", but its character at index 4 is 'b', not '/'. The size test comes first so
// that this index exists.
bool IsUnder(const std::string& path, const std::string& top) {
  return path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/';
}

// "/data//" becomes "/data", while "/" stays as it is. Null becomes an empty path, which the
// constructor then rejects.
std::string TrimDirectory(const char* directory) {
  std::string path = directory != nullptr ? directory : "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// ORs the events of each row whose flag is set. For example, 0x1 | 0x8 gives the four name events
// plus IN_MODIFY.
u32 DRX_FsmonNativeMask(u32 monitorFlags) {
  u32 mask = 0;
  for (const FlagRow& row : kFlagRows) {
    if (monitorFlags & row.flag) mask |= row.events;
  }
  return mask;
}

DRX_FileSystemMonitor::DRX_FileSystemMonitor(const char* directory, DRX_Event* event, u32 maxWatches,
                                             u32 monitorFlags, int watchSubtree, int /*unused1*/, int /*unused2*/,
                                             int /*unused3*/)
    : directory_(TrimDirectory(directory)),
      event_(event),
      max_watches_(maxWatches),
      watch_subtree_(watchSubtree != 0),
      monitor_flags_(monitorFlags),
      native_flags_(DRX_FsmonNativeMask(monitorFlags)) {
  if (directory_.empty() || directory_.size() >= DRX_MAX_PATH) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileSystemMonitor: Invalid directory");
    // Start checks this and returns 0, so an invalid object never opens a queue.
    SetValid(0);
  }
}

// The thread runs this class's ThreadFunc and uses its members, so it has to end before they are
// destroyed.
DRX_FileSystemMonitor::~DRX_FileSystemMonitor() { StopAll(); }

// Wanted reads the new flags at the next event, but a directory already watched keeps the kernel
// mask it was added with. A newly set flag can therefore stay silent there if its events were not
// asked for.
void DRX_FileSystemMonitor::SetMonitorFlags(u32 flags) {
  monitor_flags_.store(flags);
  native_flags_.store(DRX_FsmonNativeMask(flags));
}

int DRX_FileSystemMonitor::Start(DRX_FSMON_CALLBACK callback, void* context) {
  if (!IsValid()) return 0;
  // The descriptor is tested as well as the thread: a thread that ended on a poll error leaves the
  // queue open, and StopAll has to close it before a new Start.
  if (queue_fd_ >= 0 || GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileSystemMonitor::Start: Monitor already runs - %s", directory_.c_str());
    return 0;
  }
  callback_ = callback;
  context_ = context;
  overflow_count_.store(0);
  limit_reported_ = false;
  pending_overflow_ = false;
  queue_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (queue_fd_ < 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileSystemMonitor::Start: Cannot create change queue (ERR:%" PRIu32 ") - %s",
                 DRX_TranslateOsError(errno), directory_.c_str());
    return 0;
  }
  u32 error = 0;
  // The root is added here, not by WatchTree, because only this call lets a symbolic link be
  // followed. WatchTree is then told to leave the top alone.
  if (AddWatch(directory_, true, &error) < 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileSystemMonitor::Start: Cannot watch directory (ERR:%" PRIu32 ") - %s", error,
                 directory_.c_str());
    CloseQueue();
    return 0;
  }
  if (watch_subtree_) WatchTree(directory_, false, false);
  // From here on the tables, the descriptor and the callback belong to the monitor thread, so
  // everything above has to be set first.
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileSystemMonitor::Start: Cannot start process thread (ERR:%" PRIu32 ")", error);
    CloseQueue();
    return 0;
  }
  return 1;
}

int DRX_FileSystemMonitor::StopAll() {
  if (GetThreadStatus() == DRX_THREAD_STATUS_RUNNING) Unlock(__FILE__);
  CloseQueue();
  return 1;
}

// Closing the inotify descriptor removes its kernel watches too, so the tables only need clearing.
// The monitor thread must not be running, since it uses both without a lock.
void DRX_FileSystemMonitor::CloseQueue() {
  if (queue_fd_ >= 0) {
    close(queue_fd_);
    queue_fd_ = -1;
  }
  paths_by_watch_.clear();
  watches_by_path_.clear();
  pending_move_ = PendingMove();
  watch_count_.store(0);
}

// Returns the watch descriptor, or -1 with *error set. The kernel gives the same descriptor for a
// directory it already watches, so adding one twice does not raise the count.
int DRX_FileSystemMonitor::AddWatch(const std::string& path, bool isRoot, u32* error) {
  // A path already in the table passes even at the limit, which lets a rescan refresh it. With a
  // limit of 1 the root takes the only watch, and the first subdirectory ends up in LimitReached.
  if (max_watches_ != DRX_INVALID_ID && watch_count_.load() >= max_watches_ &&
      watches_by_path_.find(path) == watches_by_path_.end()) {
    LimitReached(path);
    *error = DRX_ERR_NOT_SUPPORTED;
    return -1;
  }
  // IN_ONLYDIR makes the call fail if the path is no longer a directory. IN_EXCL_UNLINK stops
  // events for files that were deleted but are still held open.
  u32 mask = native_flags_.load() | kOwnEvents | IN_ONLYDIR | IN_EXCL_UNLINK;
  if (!isRoot) mask |= IN_DONT_FOLLOW;
  int wd = inotify_add_watch(queue_fd_, path.c_str(), mask);
  if (wd < 0) {
    *error = DRX_TranslateOsError(errno);
    // ENOSPC is the system's own watch limit and counts as lost changes. Other failures, such as a
    // directory that has vanished in the meantime, only return -1.
    if (errno == ENOSPC) LimitReached(path);
    return -1;
  }
  auto known = paths_by_watch_.find(wd);
  if (known != paths_by_watch_.end()) {
    // The same directory again (a rescan, or a move we could not pair): keep one path.
    if (known->second != path) {
      watches_by_path_.erase(known->second);
      known->second = path;
    }
  } else {
    paths_by_watch_.emplace(wd, path);
    watch_count_.fetch_add(1);
  }
  watches_by_path_[path] = wd;
  return wd;
}

void DRX_FileSystemMonitor::LimitReached(const std::string& path) {
  // The log gets one warning per Start. Overflow records are not limited this way: on the monitor
  // thread each refused directory produces one.
  if (!limit_reported_) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_FileSystemMonitor: Watch limit reached; changes below some directories are not seen - %s",
                 path.c_str());
    limit_reported_ = true;
  }
  // During Start the callback must not run on the caller's thread, so the overflow is only noted.
  // However many directories were refused by then, ThreadFunc reports them as one.
  if (in_thread_) {
    ReportOverflow(0);
  } else {
    pending_overflow_ = true;
  }
}

// Walks the tree with an explicit stack, so deep trees do not use up the call stack. A directory
// that cannot be watched or opened is skipped together with what lies below it.
void DRX_FileSystemMonitor::WatchTree(const std::string& top, bool addTop, bool report) {
  std::vector<std::string> pending{top};
  while (!pending.empty()) {
    std::string dir = std::move(pending.back());
    pending.pop_back();
    if (dir != top || addTop) {
      u32 error = 0;
      // The watch comes before the listing. An entry made between the two is then seen at least
      // once, though it may be reported twice; the other order could miss it.
      if (AddWatch(dir, false, &error) < 0) continue;
    }
    // O_NOFOLLOW covers a directory that was replaced by a symbolic link after it was listed. Only
    // the monitored directory itself may be a link.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir == directory_ ? 0 : O_NOFOLLOW));
    if (fd < 0) continue;
    DIR* listing = fdopendir(fd);
    if (listing == nullptr) {
      close(fd);
      continue;
    }
    while (struct dirent* entry = readdir(listing)) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      std::string path = dir + "/" + name;
      if (path.size() >= DRX_MAX_PATH) continue;
      bool isDir = entry->d_type == DT_DIR;
      // Some file systems do not fill in the entry type. The lookup does not follow links, so a
      // link to a directory counts as a file here too.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        isDir = fstatat(dirfd(listing), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
      }
      if (report && Wanted(IN_CREATE, isDir)) {
        Report(DRX_FSMON_ACTION_ADDED, isDir, IN_CREATE | (isDir ? IN_ISDIR : 0), path);
      }
      if (isDir) pending.push_back(std::move(path));
    }
    // Also closes fd, which the listing has owned since fdopendir succeeded.
    closedir(listing);
  }
}

void DRX_FileSystemMonitor::DropWatchesUnder(const std::string& top) {
  for (auto it = watches_by_path_.lower_bound(top); it != watches_by_path_.end();) {
    if (it->first != top && !IsUnder(it->first, top)) break;
    // The kernel answers a removal with an IN_IGNORED event. By then the descriptor is gone from
    // the table, so HandleEvent ignores it and the count is not lowered twice.
    inotify_rm_watch(queue_fd_, it->second);
    paths_by_watch_.erase(it->second);
    watch_count_.fetch_sub(1);
    it = watches_by_path_.erase(it);
  }
}

// Descriptors stay valid across a rename because a watch follows the directory, not its name; only
// the paths change. From "/r/a" to "/r/b", the entry "/r/a/x" keeps its tail "/x" and becomes
// "/r/b/x".
void DRX_FileSystemMonitor::RenameWatchesUnder(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, int>> moved;
  for (auto it = watches_by_path_.lower_bound(from); it != watches_by_path_.end();) {
    if (it->first != from && !IsUnder(it->first, from)) break;
    moved.emplace_back(to + it->first.substr(from.size()), it->second);
    it = watches_by_path_.erase(it);
  }
  // Inserted only after the loop, so that the walk cannot meet entries it has just renamed.
  for (auto& [path, wd] : moved) {
    paths_by_watch_[wd] = path;
    watches_by_path_[path] = wd;
  }
}

bool DRX_FileSystemMonitor::Wanted(u32 mask, bool isDirectory) const {
  const u32 flags = monitor_flags_.load();
  const Applies kind = isDirectory ? kDirs : kFiles;
  for (const FlagRow& row : kFlagRows) {
    if ((flags & row.flag) && (mask & row.events) && (row.applies & kind)) return true;
  }
  // Events asked for through the native flags that no change flag names.
  return (mask & native_flags_.load() & ~(kMappedEvents | kOwnEvents)) != 0;
}

void DRX_FileSystemMonitor::Report(u32 action, bool isDirectory, u32 mask, const std::string& path) {
  // Set before the callback test, so the optional event is still signalled when no callback was
  // given.
  reported_ = true;
  if (callback_ == nullptr) return;
  tagDRX_FSMON_CHANGE change{};
  change.Action = action;
  change.Weight = 1;
  change.IsDirectory = isDirectory ? 1 : 0;
  change.NativeMask = mask;
  change.Time = DRX_GetAbsTime();
  change.Directory = directory_.c_str();
  change.Path = path.c_str();
  callback_(&change, context_);
}

void DRX_FileSystemMonitor::ReportOverflow(u32 mask) {
  overflow_count_.fetch_add(1);
  reported_ = true;
  if (callback_ == nullptr) return;
  tagDRX_FSMON_CHANGE change{};
  change.Action = DRX_FSMON_ACTION_OVERFLOW;
  change.Weight = DRX_FSMON_ALL_CHANGES;
  change.IsDirectory = 1;
  change.NativeMask = mask;
  change.Time = DRX_GetAbsTime();
  change.Directory = directory_.c_str();
  change.Path = directory_.c_str();
  callback_(&change, context_);
}

void DRX_FileSystemMonitor::ResolvePendingMove() {
  if (!pending_move_.active) return;
  // A directory moved out of the tree: its watches would report another place's changes.
  DropWatchesUnder(pending_move_.path);
  pending_move_ = PendingMove();
}

void DRX_FileSystemMonitor::HandleEvent(int wd, u32 mask, u32 cookie, const char* name) {
  // Has to come before the table lookup: an overflow event carries descriptor -1, which would be
  // dropped there as unknown.
  if (mask & IN_Q_OVERFLOW) {
    // The matching arrival may be among the lost events, so waiting for it makes no sense.
    ResolvePendingMove();
    ReportOverflow(mask);
    // Directories made while events were lost have no watch yet.
    if (watch_subtree_) WatchTree(directory_, false, false);
    return;
  }
  // Any event other than the arrival of a directory that moved away ends the wait for it;
  // resolving first drops the watches of a tree that left before its events are looked at.
  const bool pairsPendingMove = (mask & IN_MOVED_TO) && pending_move_.active && cookie == pending_move_.cookie;
  if (!pairsPendingMove) ResolvePendingMove();
  auto known = paths_by_watch_.find(wd);
  if (known == paths_by_watch_.end()) return;  // a watch already dropped
  const std::string dir = known->second;
  if (mask & IN_IGNORED) {
    auto byPath = watches_by_path_.find(dir);
    // The path may already belong to a newer watch, for example after a directory was deleted and
    // made again. That entry must stay.
    if (byPath != watches_by_path_.end() && byPath->second == wd) watches_by_path_.erase(byPath);
    paths_by_watch_.erase(known);
    watch_count_.fetch_sub(1);
    return;
  }
  if (name == nullptr || name[0] == '\0') {
    // An event on a watched directory itself; only the monitored directory's matter.
    if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && dir == directory_) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_FileSystemMonitor: Monitored directory was removed or moved - %s",
                   directory_.c_str());
      if (Wanted(IN_DELETE, true)) Report(DRX_FSMON_ACTION_REMOVED, true, mask, directory_);
    }
    return;
  }
  const bool isDir = (mask & IN_ISDIR) != 0;
  std::string path = dir + "/" + name;
  if (path.size() >= DRX_MAX_PATH) return;
  if (Wanted(mask, isDir)) Report(ActionOf(mask), isDir, mask, path);
  if (!isDir || !watch_subtree_) return;
  if (mask & IN_CREATE) {
    // With "mkdir -p a/b", b may exist before a has a watch, and then no event tells of it.
    // Listing a finds b, reports it as added and watches it.
    WatchTree(path, true, true);
  } else if (mask & IN_MOVED_FROM) {
    // Nothing is dropped yet: if the arrival with the same cookie comes next, the directory only
    // changed its name within the tree and its watches can be kept.
    pending_move_.active = true;
    pending_move_.cookie = cookie;
    pending_move_.path = path;
  } else if (mask & IN_MOVED_TO) {
    if (pairsPendingMove) {
      RenameWatchesUnder(pending_move_.path, path);
      pending_move_ = PendingMove();
    } else {
      WatchTree(path, true, true);  // moved in from outside: new to us, content included
    }
  }
}

void DRX_FileSystemMonitor::ReadEvents() {
  // Aligned because the bytes are read in place as inotify_event structures, and static so that 64
  // KiB do not land on the thread's stack.
  alignas(struct inotify_event) static thread_local char buffer[kReadBufferSize];
  for (;;) {
    ssize_t got = read(queue_fd_, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // EAGAIN: the queue is empty
    for (ssize_t offset = 0; offset < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      HandleEvent(event->wd, event->mask, event->cookie, event->len > 0 ? event->name : nullptr);
      // len includes the zero bytes that pad the name. For "a.txt" it is 16, so with the 16-byte
      // header the next event starts 32 bytes further on.
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
}

u32 DRX_FileSystemMonitor::ThreadFunc() {
  in_thread_ = true;
  if (pending_overflow_) {
    pending_overflow_ = false;
    ReportOverflow(0);
  }
  DRX_Event* stop = GetStopEvent();
  u32 result = 0;
  while (stop->Wait(0) != DRX_WAIT_SIGNALED) {
    reported_ = false;
    struct pollfd ready {};
    ready.fd = queue_fd_;
    ready.events = POLLIN;
    // Limits how long a stop request can go unnoticed while idle: 0 becomes 10 ms, 5000 becomes
    // 1000 ms.
    int period = static_cast<int>(std::clamp<u32>(stop_timeout_.load(), 10, 1000));
    int count = poll(&ready, 1, period);
    if (count < 0) {
      if (errno == EINTR) continue;
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_FileSystemMonitor::ThreadFunc: Cannot wait for changes (ERR:%" PRIu32 ") - %s",
                   DRX_TranslateOsError(errno), directory_.c_str());
      // The queue stays open after this, so the monitor needs StopAll before it can start again.
      result = 1;
      break;
    }
    if (count == 0) {
      // A directory moved away whose arrival never followed has left the tree.
      ResolvePendingMove();
      continue;
    }
    u32 gather = std::min<u32>(wait_timeout_.load(), 10000);
    // Waits on the stop event instead of sleeping, so a long gather time does not delay a stop.
    // Events still queued at that point are not reported.
    if (gather > 0 && stop->Wait(gather) == DRX_WAIT_SIGNALED) break;
    ReadEvents();
    if (reported_ && event_ != nullptr) event_->Set();
  }
  // Puts LimitReached back to noting an overflow for later, as the next Start needs.
  in_thread_ = false;
  return result;
}
