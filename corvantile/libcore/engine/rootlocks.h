// DRX_SyncRootLocks: the pair roots a run writes, held with the platform's directory lock
// (drx_dirlock.h) from the run's Init to its end, so that two runs that write one root - the
// same command twice, two commands sharing a destination, from any program or data root -
// never overlap, nor two runs of which one writes a root inside the other's. A run writes
// its destinations and second destinations, and its sources in the two-way modes. Each such
// root is held exclusively and every directory above it shared, all by their real paths
// (links resolved): a run of a root inside it then finds this root held, a run of a root
// above it finds this root's directories held, and runs of sibling roots share their common
// directories. Every lock is a try (no run waits while holding), taken in the order of the
// real paths, so of two runs that want the same directories one goes. Runs of root keep each
// other out through root's own lock files as well and pass over holds of other users that
// cannot be a writer's run (drx_dirlock.h). Not the run's pair state (that lives under each
// data root and exists for the stateful mode only).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_dirlock.h"
#include "libbase/drx_types.h"

class DRX_RootIdentities;
class DRX_SyncCommand;

class DRX_SyncRootLocks {
 public:
  DRX_SyncRootLocks() = default;
  DRX_SyncRootLocks(const DRX_SyncRootLocks&) = delete;
  DRX_SyncRootLocks& operator=(const DRX_SyncRootLocks&) = delete;

  // Releases what an earlier run left, then locks every root the command writes. 1 when the
  // run may go. 0 with *busy naming the first root another run holds: then nothing is held.
  // A root that does not exist yet is noted for HoldCreated; a root whose file system keeps
  // no such locks goes unlocked (reported at level 4); a root that cannot be opened for any
  // other reason is left to the run, which reports it as it meets it. Every root locked, now
  // or later by HoldCreated and HoldAppeared, is bound in `identities` (when given) to the
  // directory its lock holds: that directory is the root for the run.
  int Acquire(DRX_SyncCommand* command, std::string* busy,
              std::shared_ptr<DRX_RootIdentities> identities = nullptr);
  // The run has just made the directory `path` (absolute, normalised as the scan's paths
  // are). When it is a root that was missing at Acquire it is locked now, before anything is
  // written into it: 0 with *error DRX_ERR_DIR_IN_USE when another run holds it (it made or
  // found it first). 1 otherwise.
  int HoldCreated(const std::string& path, u32* error);
  // Locks the roots missing at Acquire that exist by now (another program, or the run's own
  // pre-sync action, made them): called before the run scans. 0 with *busy naming the first
  // one another run holds; the run must then write nothing. 1 otherwise.
  int HoldAppeared(std::string* busy);
  // Releases every lock (the run has ended, or it will not start).
  void Release();

  // The roots a run of the command writes, absolute and normalised, in pair order, each
  // once; environment references expanded as the run expands them.
  static std::vector<std::string> WrittenRoots(DRX_SyncCommand* command);

 private:
  // One directory to lock: a root (exclusively) or a directory above one (shared).
  struct Step {
    std::string real;  // the real path, what the steps are ordered by
    std::string root;  // the root it is locked for, as WrittenRoots gives it
    bool exclusive;
  };
  // The steps of one root: its real path's directories from the top, then the root itself.
  static void AddSteps(const std::string& root, std::vector<Step>* steps);
  // Locks the steps in order. 1 when the run may go; 0 with *busy naming the root of the
  // first step another run holds. Caller holds mutex_.
  int HoldSteps(const std::vector<Step>& steps, std::string* busy);
  // Locks the root of an exclusive step; see Acquire and HoldCreated. Caller holds mutex_.
  int Hold(const Step& step, u32* error);

  std::mutex mutex_;                  // Init, the run's end (caller's thread) and HoldCreated (manager's thread)
  DRX_DirLockSet locks_;              // guarded by mutex_
  std::vector<std::string> missing_;  // guarded by mutex_: roots to lock once made
  std::shared_ptr<DRX_RootIdentities> identities_;  // guarded by mutex_: the run's, or null
};
