// DRX_SyncScanner: the thread that walks the directory pairs of one sync run, compares the
// source tree with the destination tree entry by entry by the rules of compare.h, and pushes
// one action record per difference into the manager's input queue. It changes nothing
// itself except deleting the leftovers of interrupted copies; copies and deletions are done
// by the manager and the copy workers. The walk over one directory pair (ScanDirectories)
// is separate from the recursion so that a parallel scanner can queue directory pairs.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libbase/drx_queue.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_thread.h"
#include "libcore/engine/compare.h"
#include "libcore/engine/filefilter.h"
#include "libcore/run/syncaction.h"
#include "libcore/engine/synchosts.h"
#include "libkrl/krl_allowedroots.h"
#include "libkrl/krl_excludedirs.h"

class DRX_CrashLog;
class DRX_DirHandle;
class DRX_RootedTree;
class DRX_ProcessLog;
class DRX_SyncCommand;
class DRX_SyncConfigUser;
class DRX_SyncLog;
class DRX_SyncPair;
class DRX_SyncPairState;
class KRL_PathHash;
struct tagDRX_DIR_ENTRY;
struct tagDRX_FILE_INFO;

// Scanner status values.
inline constexpr u32 DRX_SCAN_FAILED = 0;
inline constexpr u32 DRX_SCAN_COMPLETED = 1;
inline constexpr u32 DRX_SCAN_IDLE = 10;
inline constexpr u32 DRX_SCAN_ACTIVE = 11;

// The previous-versions store inside a synchronized directory; never entered by a scan.
inline constexpr const char DRX_VERSIONS_DIR_NAME[] = "__cv_versions";

// Advanced options the scanner reads.
inline constexpr const char DRX_OPTION_ABORT_ON_CRITICAL_ERRORS[] = "Abort Operation on Critical Errors";
inline constexpr const char DRX_OPTION_ENABLE_CRASH_LOG[] = "Enable Crash Log File";
inline constexpr const char DRX_OPTION_LOG_PENDING_ACTIONS[] = "Display Pending Actions in Sync Actions Log";

// One directory pair being compared. Paths are at most DRX_MAX_PATH - 1 bytes.
struct tagDRX_SYNC_CONTEXT {
  tagDRX_SYNC_CONTEXT* parent = nullptr;
  u32 secondDest = 0;       // 1 while the pair's second destination is scanned
  u32 mode = 0;             // sync mode of this pass
  u32 depth = 0;            // 0 at the pair's root
  i32 direction = -1;       // -1 at the root; tree copy: 1 towards the destination, 0 towards the
                            // source; tree deletion: 1 destination side, 0 source side
  std::string firstPath;    // the source directory (tree copy: the side read; deletion: the side removed)
  std::string secondPath;   // the destination directory (tree copy: the side written)
  u64 firstTime = 0;        // last-write time of the first directory (0 when not known)
  i32 firstIsLink = 0;      // the first directory is a followed directory link
  DRX_Event* stop = nullptr;  // the stop event of the thread that walks this context
  // The directories held open while this context's walk works on them (null, or closed:
  // not held; look-ups then go by path). Owned by the walk's stack frame; entries are looked
  // up, and subdirectories opened, relative to them.
  const DRX_DirHandle* firstDir = nullptr;   // firstPath's
  const DRX_DirHandle* secondDir = nullptr;  // secondPath's
  u32 stopError = 0;        // set by a callback that ends its walk (the walk's error is then not a read error)
};

// Threads: Start, Stop and the getters on the manager's thread; everything else on the
// scanner's own thread (a parallel scanner runs ScanDirectories on several threads at once:
// the counters and the last error are atomics, the rest is read-only during the scan).
class DRX_SyncScanner : public DRX_ThreadObj {
 public:
  // The user configuration (its advanced options are read here under its lock, so the
  // caller must not hold that lock), the host (not owned; the path table comes from it), the
  // run's working copy of the command, its input queue, pause event and action pool. Valid
  // when every argument but the user configuration is given.
  DRX_SyncScanner(DRX_SyncConfigUser* userConfig, DRX_SyncScanHost* host, DRX_SyncCommand* command,
                  DRX_FastDataQueue<tagDRX_SYNC_ACTION*>* inputQueue, DRX_Event* pauseEvent,
                  DRX_SyncActionPool* actionPool);
  // Stops a running scan first.
  ~DRX_SyncScanner() override;
  DRX_SyncScanner(const DRX_SyncScanner&) = delete;
  DRX_SyncScanner& operator=(const DRX_SyncScanner&) = delete;

  // Loads the excluded directories and starts the thread (status 11). 0 when it already
  // runs, the excluded directories cannot be loaded or the thread cannot start.
  virtual int Start();
  // Stops a running scan (status 10). 1.
  virtual int Stop();
  // The largest number of directory pairs waiting at once (a parallel scanner's); 0 here.
  virtual u32 GetMaxPendingScans() { return 0; }

  u32 ThreadFunc() override;
  // Scans every pair of the command in list order; 0 at the first failure.
  virtual int DoProcess();
  // Walks one directory pair whose two directories exist: the source directory completely,
  // then the destination directory. 0 with *error when the scan must stop.
  virtual int ScanDirectories(tagDRX_SYNC_CONTEXT* context, u32* error);
  // Walks what is inside a directory a tree copy has just asked to be created (`walk` is
  // the tree copy's context, firstPath the directory read): its files become copies, its
  // subdirectories tree copies of their own, on this thread (queueing each directory for the
  // parallel scanner's walkers made the 8-stream mirror into an empty destination 60% slower,
  // docs/performance.md). 0 with *error when the scan must stop.
  int WalkCopiedTree(tagDRX_SYNC_CONTEXT* walk, i32 firstIsLink, u32* error);

  // ---- read by the manager ----
  u32 GetStatus() const { return status_.load(std::memory_order_acquire); }
  u32 GetDirsScanned() const { return dirs_scanned_.load(std::memory_order_relaxed); }
  u32 GetExcludedDirs() const { return excluded_dirs_.load(std::memory_order_relaxed); }
  u32 GetExcludedFiles() const { return excluded_files_.load(std::memory_order_relaxed); }
  u64 GetExcludedBytes() const { return excluded_bytes_.load(std::memory_order_relaxed); }
  // 1 when the scan ended with a failure (after the thread ended).
  int IsFailed() const { return failed_.load(std::memory_order_acquire); }
  // The last error HandleScanError recorded; DRX_INVALID_ID when none.
  u32 GetLastError() const { return last_error_.load(std::memory_order_acquire); }
  // The error that ended a failed scan (0 when none).
  u32 GetStopError() const { return stop_error_.load(std::memory_order_acquire); }
  // 1 when the command has pairs and not one of them could be scanned: each failed at a
  // root that is missing, no directory or unreadable (after the thread ended).
  int AllPairsFailed() const {
    const u32 pairs = pairs_scanned_.load(std::memory_order_acquire);
    return pairs != 0 && pairs_failed_.load(std::memory_order_acquire) == pairs ? 1 : 0;
  }
  // Fifos, sockets and devices the scan met and left alone.
  u32 GetSpecialFiles() const { return special_files_.load(std::memory_order_relaxed); }

 protected:
  // One pair: its last state, its roots, the destination pass and the second-destination
  // pass (ScanPairRoots); counts the pair, and counts it as failed when a root error ended it.
  int ScanPair(DRX_SyncPair* pair, u32* error);
  int ScanPairRoots(DRX_SyncPair* pair, u32* error);
  // A directory pair: the destination looked at, the source-directory rule decided and
  // carried out (scan both, copy or delete a tree, or a conflict); then the pause and the
  // per-directory delay.
  int SyncDirPair(tagDRX_SYNC_CONTEXT* context, u32* error);
  // Creates the missing side of a directory and everything below it.
  // firstIsLink: the walked directory is a directory link the walk follows.
  int CopyDirTree(tagDRX_SYNC_CONTEXT* context, u64 entryTime, const std::string& firstPath,
                  const std::string& secondPath, i32 direction, u32 stateSelector, i32 firstIsLink, u32* error);
  // Removes one side of a directory tree, contents first. The directory is never a link.
  // What the run leaves alone (outside the mask, refused by the rules, a special file, an
  // excluded directory, the versions store) or cannot look at stays, and so does every
  // directory that holds it: its deletion is still sent, and kept by the manager with the
  // "directory kept" line. *left (optional) is set when something stays.
  struct DeleteWalk;
  int DeleteDirTree(tagDRX_SYNC_CONTEXT* context, u64 entryTime, const std::string& path, i32 direction,
                    u32 stateWord, u32* error, i32* left = nullptr);
  // The deletion of a tree's directory itself (direction 1: the destination side).
  int EmitDirDeletion(tagDRX_SYNC_CONTEXT* context, const std::string& path, i32 direction, u64 entryTime,
                      u32 stateWord, u32* error);

  // The tree deletion of the stateful mode (a step with keepChanged): as DeleteDirTree, but
  // only what the last state shows in sync and unchanged goes (IsPrunedRemoved); a file that
  // changed or is new is kept and copied to the other side, where `otherPath` is the
  // directory's counterpart, and a directory that is new is copied there whole; the
  // directories above them are created there first (once each), and a directory that holds
  // one is not deleted. A directory's own time never counts.
  struct KeepLevel;
  struct PruneWalk;
  int PruneDirTree(tagDRX_SYNC_CONTEXT* context, u64 entryTime, const std::string& path, const std::string& otherPath,
                   i32 direction, u32 stateWord, KeepLevel* parent, u32* error);
  int PruneTreeEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  // 1 when the file or link (directory 0) or the directory at `path`, below a tree deleted on
  // the other side, goes with it (DRX_IsPrunedItemRemoved); direction 1: it is on the
  // destination; `otherPath` is its counterpart; the times are the scan's of it.
  int IsPrunedRemoved(const tagDRX_SYNC_CONTEXT* context, i32 direction, const std::string& path,
                      const std::string& otherPath, int directory, u64 timeNs, u64 changeTimeNs) const;
  // Sends the creation of a kept directory's counterpart, its parents' first.
  int CreateKeptDir(tagDRX_SYNC_CONTEXT* context, KeepLevel* level, u32* error);
  // A file or link on the side being deleted (direction 1: the destination): copied to the
  // other side when it changed since the last run or is new (changed 1), else deleted (with
  // removedWord).
  // `directory` is its directory, `otherDirectory` the counterpart (which must exist or be
  // sent for creation first); size, time and inode are what the scan saw of it.
  int KeepOrDeleteFile(tagDRX_SYNC_CONTEXT* context, const std::string& directory, const std::string& otherDirectory,
                       const char* name, i32 direction, i32 isLink, u64 size, u64 time, u64 inode, int changed,
                       u32 removedWord, u32* error);

  // Per-entry work of the four walks (each ends with the per-entry delay); 1 to go on, 0
  // with *error to stop.
  int SourceEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  int DestEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  int CopyTreeEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  int DeleteTreeEntry(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  int SourceFile(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  int SourceDir(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  int DestFile(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  int DestDir(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);

  // The file steps every walk makes before it decides (on an entry the caller has counted
  // in, so `path` is below the length limit): kPrepareDecide to decide, kPrepareDone when the
  // entry is done with (a leftover of an interrupted copy deleted, a temporary file of a
  // copy), kPrepareRefused for a file the rules exclude (left alone: neither copied nor
  // deleted), kPrepareStop with *error to stop.
  static constexpr int kPrepareStop = -1;
  static constexpr int kPrepareDone = 0;
  static constexpr int kPrepareDecide = 1;
  static constexpr int kPrepareRefused = 2;
  int PrepareFile(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, const std::string& path, u32* error);
  // 1 when the file passes the command's rule list (always with an empty list), 0 when it
  // does not, -1 with *error DRX_ERR_STOPPED_RUN when stopped while evaluating.
  int MatchFileRules(tagDRX_SYNC_CONTEXT* context, tagDRX_DIR_ENTRY* entry, u32* error);
  // A directory pair that a walk enters: the child of `context` for the entry's name.
  tagDRX_SYNC_CONTEXT MakeChild(tagDRX_SYNC_CONTEXT* context, const tagDRX_DIR_ENTRY* entry) const;
  // 1 when the walk enters a subdirectory entry: a recursive pair, a real directory or a
  // followed link, and never the previous-versions store.
  int EntersDir(const tagDRX_DIR_ENTRY* entry) const;
  // A root that exists but cannot be used, or cannot be read: an error for the pair (never
  // an empty tree) with the real cause ("Not a directory.", "Access is denied."). The pair
  // counts as failed unless failsPair is 0 (a second destination: the first pass stands).
  // 1 to go on with the next pair, 0 with *error to stop.
  int RootError(const std::string& path, u32 code, u32* error, int failsPair = 1);
  // Decides how an error met on a path is handled (compare.h's table): logs it, records it,
  // and gives 1 to go on or 0 with *error to stop.
  int HandleScanError(const char* path, u32 code, u32* error);
  // A file whose two sides cannot be synchronized (a file facing a directory, a zip name
  // that two source files would share, two sizes at the same time): an error for the item,
  // counted as an error file. 1.
  int ReportConflict(const char* path, const char* reason);
  // 1 when a walk takes the entry as a file: anything but a directory, and a directory link
  // that is not followed (copied and deleted as the link itself).
  int IsFileEntry(const tagDRX_DIR_ENTRY* entry) const;
  // 1 for a fifo, socket or device (never a link to one).
  static int IsSpecialFile(const tagDRX_DIR_ENTRY* entry);
  // 1 when the link at `path` (isLink set) must not be followed or copied because it leads
  // outside the allowed roots: links are followed (copy flag 0x100000), the product
  // configuration's "AllowedRoots" is set, and the link's target lies outside every one of
  // them. The walk then leaves the item alone (neither entered nor copied, nor recorded in
  // the pair's state; removing the link itself, which follows nothing, stays allowed). It is
  // an error for the item, reported and counted once per run (the second destination's pass
  // walks the source again).
  int IsLinkOutsideRoots(const std::string& path, i32 isLink);
  // A special file in `directory`: never synchronized, and counted in no total. The scan
  // counts it and remembers the first one; ReportSpecialFiles, at the end of the scan, adds
  // one process-log warning for all of them (and a warning report): it counts as no error. 1.
  int SpecialFile(const std::string& directory, const tagDRX_DIR_ENTRY* entry);
  void ReportSpecialFiles();

  // Builds and sends one action. Directories are paths (empty: none); the name may be null.
  struct ActionSpec {
    i32 type = 0;
    const std::string* srcDir = nullptr;
    const std::string* dstDir = nullptr;
    const char* name = nullptr;
    i32 zip = 0;
    i32 link = 0;
    i32 destExists = 0;
    u64 srcSize = 0;
    u64 dstSize = 0;
    u64 srcTime = 0;
    u64 dstTime = 0;
    u64 inode = 0;  // a deletion's file (DeletedInode)
    u32 stateUpdate = 0;
    const char* where = "";  // the walk, for the allocation failure's message

    // Puts the directory, size and time of one side: the destination's (true) or the source's.
    void SetSide(bool destination, const std::string* dir, u64 size = 0, u64 time = 0) {
      (destination ? dstDir : srcDir) = dir;
      (destination ? dstSize : srcSize) = size;
      (destination ? dstTime : srcTime) = time;
    }
  };
  int EmitAction(tagDRX_SYNC_CONTEXT* context, const ActionSpec& spec, u32* error);
  // The inode number a deletion checks the entry's file against: the entry's own, or 0 (not
  // known) for a link, whose walk entry may carry the inode of what it points to.
  static u64 DeletedInode(const tagDRX_DIR_ENTRY* entry);
  // A record from the host, retried every 100 ms until one comes or the scan is stopped.
  tagDRX_SYNC_ACTION* GetFreeAction(tagDRX_SYNC_CONTEXT* context, u32* error);
  int SendAction(tagDRX_SYNC_ACTION* action, u32* error);

  // 1 when the directory is skipped as excluded: a pattern of the excluded directories, the
  // previous-versions store, or one of the current pair's roots (a pair whose destination
  // lies inside its source, or the reverse, never descends into the other root; checkRoots 0
  // leaves this last test out, for a pair's own root).
  int IsSkippedDir(const std::string& path, const tagDRX_DIR_ENTRY* entry, int checkRoots = 1) const;
  // 1 when the pair's last state is active and its set (of the pair state: 0-7) holds the path.
  int InLastState(u32 set, const std::string& path) const;
  // The facts every decision starts from: the pass's mode, what each side holds (source and
  // dest, DRX_SyncItemKind), the deletion flags, whether the last state is active, the time
  // tolerance and the last run's time.
  tagDRX_SYNC_FACTS BaseFacts(const tagDRX_SYNC_CONTEXT* context, u32 source, u32 dest) const;
  // The last-state bits of the facts, when their mode reads them: sets 0 and 1 of the
  // source path and, for a file (destPath given), set 2 of the source and set 3 of the
  // destination; the sets of the context's pass (the second destination keeps its own).
  void ReadLastState(const tagDRX_SYNC_CONTEXT* context, tagDRX_SYNC_FACTS* facts, const std::string& sourcePath,
                     const std::string* destPath) const;
  // Adds a source path to set 0 of the new state of the context's pass, when that pass
  // keeps state (the destination's in sync mode 8, the second destination's in
  // second-destination mode 9), with or without an active last state: a run without one
  // records what it leaves in sync, so that the next run has a state to go by.
  void AddSyncedPath(const tagDRX_SYNC_CONTEXT* context, const std::string& path);
  // The per-entry delay; 0 with DRX_ERR_STOPPED_RUN when the stop event is set.
  int EntryDelay(tagDRX_SYNC_CONTEXT* context, u32* error);
  void CrashLog(const char* what, const std::string& path);

  // Walks the listing `dir` has read with a per-entry member; 1 when the walk and every entry
  // went through. On a failed walk of the listing itself: *readError set, *error untouched, 0.
  using EntryFn = int (DRX_SyncScanner::*)(tagDRX_SYNC_CONTEXT*, tagDRX_DIR_ENTRY*, u32*);
  int Walk(tagDRX_SYNC_CONTEXT* context, const DRX_DirHandle& dir, const char* mask, EntryFn fn, u32* readError,
           u32* error);
  // Opens the directory `path` for a walk from `context`, relative to the open handle of its
  // parent directory where a context above holds one, else from its pair root one component
  // at a time (OpenTreeOf). A pair's root is followed when it is a link (the user chose it),
  // and with allowed roots set only while the directory opened lies inside them; below it a link is followed only where the walk listed the entry as a directory link it
  // follows (followLink), and then only while it leads inside the allowed roots, checked as
  // it is opened; so a directory replaced by a link since it was listed is refused
  // (DRX_ERR_PATH_LINK, DRX_ERR_LINK_OUTSIDE), never entered.
  int OpenWalkDir(const tagDRX_SYNC_CONTEXT* context, const std::string& path, int followLink, DRX_DirHandle* dir,
                  u32* code) const;
  // Reads the opened directory's listing (the scan's walk options). From kHeldDepth down the
  // handle is closed once listed: a descriptor per level would run out in a deep tree, so
  // there the look-ups that the listing cannot answer, and the subdirectories, go by path.
  int ReadWalkDir(const tagDRX_SYNC_CONTEXT* context, DRX_DirHandle* dir, u32* code) const;
  // OpenWalkDir and ReadWalkDir; a destination directory that the run's user owns and whose
  // bits keep the run from listing it is held open for the run (HoldToList) and tried again.
  int OpenListing(const tagDRX_SYNC_CONTEXT* context, const std::string& path, int followLink, DRX_DirHandle* dir,
                  u32* code);
  // After `code` refused the listing of `path`: when it is a directory of a destination side
  // (never the source's) owned by the run's user, whose bits shut the run out, it is held
  // open for the run (DRX_SyncDirModes, in a run that may write). 1 when held.
  int HoldToList(const std::string& path, u32 code);
  // Opens, reads and walks `path` (the walk context's firstDir set to it); an open or a read
  // that fails is a read error.
  int OpenAndWalk(tagDRX_SYNC_CONTEXT* walk, const std::string& path, int followLink, EntryFn fn, u32* readError,
                  u32* error);
  // DRX_GetFileInfo of `name` in `directory`: from the listing of the handle a context holds
  // for the directory when it holds the name, else looked up relative to that handle, else
  // (no handle, or a closed one) below the pair root (InfoBelowRoot).
  int LookUp(const tagDRX_SYNC_CONTEXT* context, const std::string& directory, const char* name, u32 flags,
             tagDRX_FILE_INFO* info, u32* code) const;
  // The rooted tree of the pair root that holds `path` (the longest that does) into *tree,
  // as the run may reach that side: below the source root links are taken only when the run
  // follows directory links, and then only inside the allowed roots; below a destination
  // root never. Every root is bound by the allowed roots and is the run's directory for it, as
  // the copying threads' are. *side is the root's index (0 the source). 0 when no root holds
  // the path.
  int OpenTreeOf(const std::string& path, DRX_RootedTree* tree, size_t* side, u32* error) const;
  // The rooted tree of the pair root roots_[side], as OpenTreeOf opens it.
  int OpenRootTree(size_t side, DRX_RootedTree* tree, u32* error) const;
  // The run's allowed roots when they restrict anything, else null.
  const DRX_LinkLimit* RootLimit() const { return root_limit_.IsRestricted() ? &root_limit_ : nullptr; }
  // 0 with DRX_ERR_LINK_OUTSIDE when the pair root at `path`, as it opens now, leads outside
  // the allowed roots (a root swapped for a link after the run's start), DRX_ERR_ROOT_MOVED
  // when it is no longer the run's directory for it (a root the run knew and finds missing
  // too); 1 otherwise (other errors are the walk's to find). The pair then fails before
  // anything of it is listed.
  int IsRootUsable(const std::string& path, u32* code) const;
  // DRX_GetFileInfo of `path` reached below its pair root (by its path when no root holds it).
  int InfoBelowRoot(const std::string& path, u32 flags, tagDRX_FILE_INFO* info, u32* code) const;
  // Tidies the previous-versions store when `entry` of `directory` is one (a real directory;
  // a run that may write): the scan never enters the store, but a killed run leaves the zip
  // writer's temporaries there as elsewhere (removed once stale), and versions it set aside
  // (DRX_PutBackSetAsideVersions: put back under their names, never removed).
  void SweepVersionsStore(const tagDRX_SYNC_CONTEXT* context, const std::string& directory,
                          const tagDRX_DIR_ENTRY* entry);
  // Puts back the versions a killed run left in the set-aside directory `setAside` of the
  // store `store`, on a side the run may write (MayTidy). 1 when the directory went.
  int PutBackBelowRoot(const tagDRX_SYNC_CONTEXT* context, const std::string& store, const char* setAside);
  // 1 when the run may tidy what an earlier run left on root `side` (0 the source): never in
  // a preview scan, on the source only in two-way modes.
  int MayTidy(const tagDRX_SYNC_CONTEXT* context, size_t side) const;
  // Directory levels below which walks keep their directories open.
  static constexpr u32 kHeldDepth = 48;

  // What changed at or after this time (a second before the scan began: file times come
  // from a coarser clock) may be a writer's of this run: a temporary or a partial-copy mark
  // is an earlier run's leftover only when older.
  u64 LiveSince() const;
  // 1 when a file carrying the partial-copy mark was marked before LiveSince: an interrupted
  // copy of an earlier run. A mark made since belongs to a copy of this run that is still
  // under way (a second destination's pass walks the source again) and is left.
  int IsStalePartial(const tagDRX_FILE_INFO& info) const;
  // Deletes a file below the root that holds it (rooted resolution, never through a link),
  // and only while it is still what `seen` describes (DRX_RootedTree::DeleteFileIfUnchanged).
  // Without `seen` the file is a temporary file of the file layer: removed only on a side
  // the run may write (the destination, and the source in two-way modes; nothing in a
  // preview scan) and only when an earlier run left it: no writer holds its lock and it
  // has not changed since LiveSince. 1 when it went.
  int DeleteBelowRoot(const tagDRX_SYNC_CONTEXT* context, const std::string& path, const tagDRX_FILE_INFO* seen,
                      u32* error);

  const tagDRX_SYNC_MODE_RULES* ModeRules(const tagDRX_SYNC_CONTEXT* context) const {
    return DRX_GetSyncModeRules(context->mode);
  }

  // Reads the settings of the command and the advanced options; invalid without a host,
  // command, queue, pause event or pool.
  void ReadSettings();

  // Given at construction.
  DRX_SyncConfigUser* user_config_;
  DRX_SyncScanHost* host_;
  DRX_SyncCommand* command_;
  DRX_FastDataQueue<tagDRX_SYNC_ACTION*>* input_queue_;  // has its own lock
  DRX_Event* pause_event_;
  DRX_SyncActionPool* action_pool_;  // locks every allocation itself
  DRX_CrashLog* crash_log_ = nullptr;  // null unless the crash log option is on

  // Settings read at construction (read-only afterwards).
  u32 copy_mode_ = 0;
  u32 time_delta_ = 0;
  u32 walk_options_ = 0;
  DRX_SyncFileFilter filter_;  // the mask and the rules, in every walk
  i32 abort_on_errors_ = 0;
  i32 log_pending_ = 0;
  i32 follow_dir_links_ = 0;
  i32 invalidate_partial_ = 0;
  i32 may_delete_source_ = 1;
  i32 may_delete_dest_ = 1;
  // ATTR or PERM (with OWNER when set) when the run carries permission bits, else 0
  // (tagDRX_SYNC_FACTS::modeFlags).
  u32 mode_flags_ = 0;
  DRX_ExcludeDirs exclude_dirs_;  // loaded by Start, read-only while the scan runs
  // The run's allowed roots (the host's): every pair root the scan opens must lead inside
  // them. Unrestricted when "AllowedRoots" is not set. Read-only while the scan runs.
  DRX_LinkLimit root_limit_;
  // The same roots for the links the scan follows; null when links are not followed or
  // nothing restricts them. Read-only while the scan runs.
  std::unique_ptr<DRX_AllowedRoots> link_roots_;
  // The directories the run's roots are (the host's; null: as each tree finds them). The
  // pointer is read-only while the scan runs; the object locks itself.
  std::shared_ptr<DRX_RootIdentities> root_identities_;

  // The current pair, set by ScanPair on the scanner thread before its directories are
  // walked (a parallel scanner's walkers see them through the queue's lock).
  DRX_SyncPair* pair_ = nullptr;
  DRX_SyncPairState* pair_state_ = nullptr;
  i32 state_active_ = 0;
  u64 last_run_time_ = 0;     // the last state's run time (0: none recorded)
  u64 last_commit_time_ = 0;  // when the last state's run ended (0: unknown)
  struct Root {
    std::string path;
    u64 device = 0;
    u64 inode = 0;
    i32 known = 0;  // device and inode were read
  };
  std::vector<Root> roots_;

  // Status and statistics: written by the scan thread(s), read by the manager.
  std::atomic<u32> status_{DRX_SCAN_IDLE};
  std::atomic<u32> dirs_scanned_{0};
  std::atomic<u32> excluded_dirs_{0};
  std::atomic<u32> excluded_files_{0};
  std::atomic<u64> excluded_bytes_{0};
  std::atomic<i32> failed_{0};
  std::atomic<u32> last_error_{DRX_INVALID_ID};
  std::atomic<u32> stop_error_{0};
  std::atomic<u32> pairs_scanned_{0};
  std::atomic<u32> pairs_failed_{0};
  i32 pair_failed_ = 0;  // the current pair met a root error (scanner thread only)
  std::atomic<u32> special_files_{0};
  std::mutex special_mutex_;
  std::string first_special_;  // guarded by special_mutex_
  std::set<std::string> outside_links_;  // the links reported by IsLinkOutsideRoots; guarded by special_mutex_
  u64 scan_start_time_ = 0;  // set by Start before the thread runs
};
