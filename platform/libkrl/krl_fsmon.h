// DRX_FileSystemMonitor: watches one directory tree for changes on its own thread and
// calls back for every change it sees. Built on recursive inotify: one watch per
// directory, new directories watched as they appear. The mapping of the change flags onto
// inotify events is in docs/product-configuration.md.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <unordered_map>

#include "libbase/drx_sync.h"
#include "libbase/drx_thread.h"
#include "libbase/drx_types.h"

// Change flags (the monitor flags): which kinds of change are reported. The values are the
// ones the sync command stores in its MonitorFlags (default 383 = all of these but 0x80).
inline constexpr u32 DRX_FSMON_CHANGE_FILE_NAME = 0x1;     // files created, deleted, renamed
inline constexpr u32 DRX_FSMON_CHANGE_DIR_NAME = 0x2;      // directories created, deleted, renamed
inline constexpr u32 DRX_FSMON_CHANGE_ATTRIBUTES = 0x4;    // mode and other attributes
inline constexpr u32 DRX_FSMON_CHANGE_SIZE = 0x8;          // data written or truncated
inline constexpr u32 DRX_FSMON_CHANGE_LAST_WRITE = 0x10;   // data written, file closed after writing
inline constexpr u32 DRX_FSMON_CHANGE_LAST_ACCESS = 0x20;  // access time set explicitly (reads are not changes)
inline constexpr u32 DRX_FSMON_CHANGE_EA = 0x80;           // extended attributes
inline constexpr u32 DRX_FSMON_CHANGE_CREATION = 0x40;     // entries created or moved in
inline constexpr u32 DRX_FSMON_CHANGE_SECURITY = 0x100;    // owner, permissions, ACLs
inline constexpr u32 DRX_FSMON_DEFAULT_FLAGS = 383;

// Actions of a change record.
inline constexpr u32 DRX_FSMON_ACTION_ADDED = 1;
inline constexpr u32 DRX_FSMON_ACTION_REMOVED = 2;
inline constexpr u32 DRX_FSMON_ACTION_MODIFIED = 3;
inline constexpr u32 DRX_FSMON_ACTION_RENAMED_OLD_NAME = 4;
inline constexpr u32 DRX_FSMON_ACTION_RENAMED_NEW_NAME = 5;
// Changes were lost (the kernel's event queue overflowed, or a directory could not be
// watched): whatever the caller counts towards, treat it as reached.
inline constexpr u32 DRX_FSMON_ACTION_OVERFLOW = 100;

// The weight of an overflow record: "at least as many changes as any threshold".
inline constexpr u32 DRX_FSMON_ALL_CHANGES = 0xFFFFFFFFu;

// One change, handed to the callback on the monitor's thread. The texts are valid only
// during the call.
struct tagDRX_FSMON_CHANGE {
  u32 Action;         // DRX_FSMON_ACTION_*
  u32 Weight;         // changes this record stands for: 1, or DRX_FSMON_ALL_CHANGES for an overflow
  i32 IsDirectory;    // 1 when the entry is a directory
  u32 NativeMask;     // the inotify event bits behind the record
  u64 Time;           // absolute time (100 ns since 1601) when the change was read
  const char* Directory;  // the monitored directory
  const char* Path;       // full path of the changed entry (the monitored directory for an overflow)
};

typedef int (*DRX_FSMON_CALLBACK)(tagDRX_FSMON_CHANGE* change, void* context);

// The inotify events that report the given change flags (without the events the monitor
// always needs for itself).
u32 DRX_FsmonNativeMask(u32 monitorFlags);

class DRX_FileSystemMonitor : public DRX_ThreadObj {
 public:
  // directory: the tree to watch (a symbolic link given here is followed; links below it
  //            are not). Must be shorter than 4096 bytes, else the object is not valid.
  // event:     optional; set after every batch of reported changes.
  // maxWatches: the most directories watched (0xFFFFFFFF: as many as the system allows);
  //            directories past it are not watched and count as an overflow.
  // monitorFlags: the change flags above.
  // watchSubtree: 1 watches the whole tree, 0 only the directory's own entries.
  // The last three arguments are kept for the callers' argument list and are not used.
  DRX_FileSystemMonitor(const char* directory, DRX_Event* event, u32 maxWatches, u32 monitorFlags, int watchSubtree,
                        int unused1, int unused2, int unused3);
  ~DRX_FileSystemMonitor() override;

  // Watches the tree (synchronously: a change made after Start returns is seen) and starts
  // the thread that calls callback(change, context) for each change. The callback's result
  // is not used. 0 with a level-5 report when the directory cannot be watched or the
  // thread does not start, or when the monitor already runs.
  int Start(DRX_FSMON_CALLBACK callback, void* context);
  // Stops the thread (within about one stop time-out) and drops every watch. 1.
  int StopAll();

  // Milliseconds between two looks at the stop event while no change arrives (10 to 1000;
  // default 50).
  u32 GetStopTimeout() const { return stop_timeout_.load(); }
  void SetStopTimeout(u32 timeout) { stop_timeout_.store(timeout); }
  // Milliseconds the thread waits after the first change of a burst before it reads the
  // queue, so that a burst is read at once (0: read at once; at most 10000).
  u32 GetWaitTimeout() const { return wait_timeout_.load(); }
  void SetWaitTimeout(u32 timeout) { wait_timeout_.store(timeout); }
  // Setting the monitor flags also sets the native flags to DRX_FsmonNativeMask(flags).
  u32 GetMonitorFlags() const { return monitor_flags_.load(); }
  void SetMonitorFlags(u32 flags);
  // The inotify events asked for (beside those the monitor always needs). Events in the
  // native flags that no change flag names are reported as modifications. Takes effect for
  // directories watched after the change.
  u32 GetNativeFlags() const { return native_flags_.load(); }
  void SetNativeFlags(u32 flags) { native_flags_.store(flags); }
  u32 GetProcessStatus() const { return GetThreadStatus(); }

  const char* GetDirectory() const { return directory_.c_str(); }
  // Directories watched now (for tests and status).
  u32 GetWatchCount() const { return watch_count_.load(); }
  // Overflows seen since Start.
  u32 GetOverflowCount() const { return overflow_count_.load(); }

  u32 ThreadFunc() override;

 private:
  struct PendingMove {
    u32 cookie = 0;
    std::string path;
    bool active = false;
  };

  // The watch tables are used by the thread calling Start or StopAll while the monitor
  // thread does not run, and only by the monitor thread while it runs (thread confinement,
  // no lock). The thread start and join order the hand-over.
  int AddWatch(const std::string& path, bool isRoot, u32* error);
  // Watches every directory below top (and top itself with addTop). With report, the
  // entries found are reported as added (a directory that appeared while we watched).
  void WatchTree(const std::string& top, bool addTop, bool report);
  void DropWatchesUnder(const std::string& path);
  void RenameWatchesUnder(const std::string& from, const std::string& to);
  void ReadEvents();
  void HandleEvent(int wd, u32 mask, u32 cookie, const char* name);
  void ResolvePendingMove();
  void LimitReached(const std::string& path);
  void Report(u32 action, bool isDirectory, u32 mask, const std::string& path);
  void ReportOverflow(u32 mask);
  bool Wanted(u32 mask, bool isDirectory) const;
  void CloseQueue();

  const std::string directory_;
  DRX_Event* const event_;  // not owned; the event is thread-safe
  const u32 max_watches_;
  const bool watch_subtree_;
  std::atomic<u32> monitor_flags_;
  std::atomic<u32> native_flags_;
  std::atomic<u32> stop_timeout_{50};
  std::atomic<u32> wait_timeout_{0};
  std::atomic<u32> watch_count_{0};
  std::atomic<u32> overflow_count_{0};
  DRX_FSMON_CALLBACK callback_ = nullptr;  // set by Start before the thread starts
  void* context_ = nullptr;                // set by Start before the thread starts
  int queue_fd_ = -1;                      // the inotify descriptor; thread-confined as the tables
  std::unordered_map<int, std::string> paths_by_watch_;  // thread-confined (see above)
  std::map<std::string, int> watches_by_path_;           // thread-confined (see above)
  PendingMove pending_move_;                             // thread-confined (see above)
  bool limit_reported_ = false;                          // thread-confined (see above)
  bool pending_overflow_ = false;  // an overflow found by Start, reported by the thread; thread-confined
  bool in_thread_ = false;         // true while ThreadFunc runs; thread-confined
  bool reported_ = false;          // a change was reported in this round; thread-confined
};
