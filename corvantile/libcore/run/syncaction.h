// The sync action record that carries one file or directory operation through the engine,
// the page pool its records and names come from, and the bounded queues of record pointers
// between the scanner, the manager and the copy workers. The manager's use of them (handing
// records out, recycling, stop markers per worker) lives with DRX_SyncManager.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "libbase/drx_mempool.h"
#include "libbase/drx_queue.h"
#include "libbase/drx_sync.h"

class DRX_SyncPair;
class KRL_PathHash;

// ---- action types ----
inline constexpr i32 DRX_SYNC_ACTION_INVALID = -1;           // a record not filled yet
inline constexpr i32 DRX_SYNC_ACTION_STOP = 0;               // stop marker ("Cancel Action")
inline constexpr i32 DRX_SYNC_ACTION_COPY_TO_DST = 1;        // source file copied to the destination
inline constexpr i32 DRX_SYNC_ACTION_COPY_TO_SRC = 2;        // destination file copied to the source
inline constexpr i32 DRX_SYNC_ACTION_CREATE_SRC_DIR = 3;
inline constexpr i32 DRX_SYNC_ACTION_CREATE_DST_DIR = 4;
inline constexpr i32 DRX_SYNC_ACTION_DELETE_SRC_FILE = 5;
inline constexpr i32 DRX_SYNC_ACTION_DELETE_DST_FILE = 6;
inline constexpr i32 DRX_SYNC_ACTION_DELETE_SRC_DIR = 7;
inline constexpr i32 DRX_SYNC_ACTION_DELETE_DST_DIR = 8;
// The destination file takes the source's permission bits, its content unchanged (one-way
// modes with ATTR or PERM).
inline constexpr i32 DRX_SYNC_ACTION_UPDATE_DST_ATTR = 9;
// The number of action types (0 to 8 and 9).
inline constexpr i32 DRX_SYNC_ACTION_TYPE_COUNT = 10;

// File actions are 1, 2, 5, 6 and 9; directory actions 3, 4, 7 and 8. Types 0 and -1 are neither.
constexpr bool DRX_IsFileAction(i32 type) { return type == 1 || type == 2 || type == 5 || type == 6 || type == 9; }
constexpr bool DRX_IsDirAction(i32 type) { return type == 3 || type == 4 || type == 7 || type == 8; }
// Copies go to the copy workers; every other filled type is executed by the manager.
constexpr bool DRX_IsCopyAction(i32 type) { return type == 1 || type == 2; }

// ---- state-update word: bits 0-7 the kind, bits 8-15 the set of the pair state (of the
// destination the action's pass syncs: the record's secondDest says which) ----
inline constexpr u32 DRX_SYNC_STATE_NONE = 0;      // nothing to record
inline constexpr u32 DRX_SYNC_STATE_SRC_FILE = 1;  // source directory + "/" + name
inline constexpr u32 DRX_SYNC_STATE_DST_FILE = 2;  // destination directory + "/" + name
inline constexpr u32 DRX_SYNC_STATE_SRC_DIR = 3;   // the source directory's path
inline constexpr u32 DRX_SYNC_STATE_DST_DIR = 4;   // the destination directory's path

constexpr u32 DRX_MakeStateUpdate(u32 kind, u32 set) { return (kind & 0xFFu) | ((set & 0xFFu) << 8); }
constexpr u32 DRX_GetStateUpdateKind(u32 word) { return word & 0xFFu; }
constexpr u32 DRX_GetStateUpdateSet(u32 word) { return (word >> 8) & 0xFFu; }

// One action. Exactly 104 bytes; directories are path-table ids (DRX_INVALID_ID for none),
// only the name inside the directory is stored per record. A record belongs to one thread
// at a time (the queues hand it over); records of a preview list are published through the
// list's count (DRX_SyncActionList).
struct tagDRX_SYNC_ACTION {
  DRX_SyncPair* pair;         // the pair whose state receives the action's state updates
  u32 id;                     // sequence number of the run, from 0
  i32 type;                   // DRX_SYNC_ACTION_*
  i32 selected;               // 1 = execute; a preview sync runs only records with exactly 1
  u32 stateUpdate;            // DRX_MakeStateUpdate(kind, set), 0 = no update
  u32 srcDirId;               // source-side directory (the directory itself for directory actions)
  u32 dstDirId;               // destination-side directory
  i32 zipFlag;                // 1: the destination is name + ".zip", written as a zip archive
  i32 linkFlag;               // 1: the item is a symbolic link
  i32 dstExists;              // 1: the target exists already (an update, not a creation)
  u32 secondDest;             // 1: made by the pass of the pair's second destination, whose
                              // own sets of the pair state receive its state updates
  char* name;                 // name inside the directory, in a pool buffer; null for directory actions
  u64 srcSize;                // bytes of the source-side file, 0 when there is none
  u64 dstSize;                // bytes of the destination-side file
  u64 srcTime;                // last-write times, 100 ns units since 1601 (0 when there is none)
  u64 dstTime;
  tagDRX_SYNC_ACTION* next;   // next record of a preview list, null at its end
  u64 inode;                  // a deletion's file as the scan saw it (its side's size and time
                              // above); 0 when not known
};

static_assert(sizeof(tagDRX_SYNC_ACTION) == 104, "the action record is 104 bytes");
static_assert(alignof(tagDRX_SYNC_ACTION) <= DRX_MEM_ALIGNMENT, "pool buffers must align the record");
static_assert(offsetof(tagDRX_SYNC_ACTION, name) == 48 && offsetof(tagDRX_SYNC_ACTION, next) == 88);

// The chain of a preview list: records linked through next, in insertion order. The count is
// the publication point: a record is complete and linked before the count includes it, so a
// reader on another thread that reads the count (acquire) may follow that many links.
// Records are appended with DRX_SyncActionList::AppendAction, never linked by hand.
struct tagDRX_SYNC_LIST {
  tagDRX_SYNC_ACTION* first = nullptr;  // written by the appending thread before the count
  tagDRX_SYNC_ACTION* last = nullptr;   // the appending thread's own
  std::atomic<u32> count{0};            // release by the appender, acquire by readers
};

// Clears a record for reuse: every field 0, type -1, no directories. The manager sets the id.
void DRX_ClearSyncAction(tagDRX_SYNC_ACTION* action);

// "Create Destination File", "Update Source File", ... ; "Invalid Action Type" for an unknown
// type or a null record.
const char* DRX_GetSyncActionDescription(const tagDRX_SYNC_ACTION* action);
// The bytes a file action moves or removes, as the selected and pending totals count them:
// both sides' sizes (0 for an attribute update, which moves none); 0 for any other action.
constexpr u64 DRX_GetSyncActionSpace(const tagDRX_SYNC_ACTION* action) {
  return action != nullptr && DRX_IsFileAction(action->type) && action->type != DRX_SYNC_ACTION_UPDATE_DST_ATTR
             ? action->srcSize + action->dstSize
             : 0;
}

// The path of a directory id joined with a name: the directory's path without a trailing "/",
// then "/" and the name. A null name gives the directory's path as stored. 0 when the id is
// DRX_INVALID_ID or not in the table (out is then unchanged).
int DRX_BuildActionPath(const KRL_PathHash* paths, u32 dirId, const char* name, std::string* out);
// The path the state-update kind of the action names (source or destination file, source or
// destination directory); 0 for kind 0 or an unknown kind, or when the directory is unknown.
int DRX_BuildStateUpdatePath(const KRL_PathHash* paths, const tagDRX_SYNC_ACTION* action, std::string* out);

// The page pool of one action list: action records and their names. Unlike the bare page
// pool it locks every call, because the scan workers of a parallel scan allocate names from
// several threads. Buffers are never returned one by one; Reset hands every byte out again.
// The base's AddPage and GetPageCount are not locked: they are for the owner's thread.
class DRX_SyncActionPool : public DRX_MemPool1 {
 public:
  DRX_SyncActionPool() { SetValid(IsValid() && mutex_.IsValid()); }

  int Init() override;
  int ClearAll() override;
  int Reset() override;
  u8* AllocBuffer(u32 length) override;
  u64 GetAllocatedLength() override;

  // A cleared record (DRX_ClearSyncAction); null when no page can be made.
  tagDRX_SYNC_ACTION* AllocAction();
  // A cleared record of type 0: the marker that ends a copy worker.
  tagDRX_SYNC_ACTION* AllocStopMarker();
  // A copy of `length` bytes of name with a terminating NUL; null when no buffer can be made.
  char* AllocName(const char* name, u32 length);

 private:
  DRX_Mutex mutex_;  // guards every page of the base pool
};

// ---- engine queues ----
inline constexpr u32 DRX_SYNC_QUEUE_CAPACITY = 64;
// A keeping preview scan holds its scanner while the input queue has this many records.
inline constexpr u32 DRX_SYNC_QUEUE_HIGH_WATER = 63;
// Records that circulate in a streaming run and in a counting preview.
inline constexpr u32 DRX_SYNC_RECYCLED_ACTIONS = 32;
// Waits on the queues (manager and workers) and of the preview scan's back-pressure, in ms.
inline constexpr u32 DRX_SYNC_QUEUE_WAIT = 100;
inline constexpr u32 DRX_SYNC_BACKPRESSURE_WAIT = 10;

enum DRX_SyncQueueKind : u32 {
  DRX_SYNC_INPUT_QUEUE = 0,    // scanner -> manager: filled records in scan order
  DRX_SYNC_PROCESS_QUEUE = 1,  // manager -> copy workers: copies, then one stop marker per worker
  DRX_SYNC_OUTPUT_QUEUE = 2,   // -> scanner: free records (tokens in a preview sync)
};

// "Input Queue", "Process Queue", "Output Queue"; "INV" for an unknown kind.
const char* DRX_GetSyncQueueName(u32 kind);

// One of the three queues of a run: a DRX_FastDataQueue of 64 record pointers with its name.
// The queue never owns the records; they belong to the action list's pool.
class DRX_SyncActionQueue : public DRX_FastDataQueue<tagDRX_SYNC_ACTION*> {
 public:
  explicit DRX_SyncActionQueue(u32 kind);

  u32 GetKind() const { return kind_; }
  const char* GetName() const { return DRX_GetSyncQueueName(kind_); }

  // Empties the queue for the next run: the records still queued are abandoned to the pool,
  // and the semaphore's counts for them are taken back so that no consumer wakes for them.
  // A consumer already past its wait finds the queue empty and takes nothing.
  int Reset();

  // Calls visit(record) for every record waiting, oldest first, under the queue's lock, so
  // the view is consistent; the records stay queued in their order. For status listings;
  // visit must not use this queue.
  template <typename Visit>
  int VisitQueued(Visit visit) {
    if (!IsValid()) return 0;
    DRX_MutexLock lock(*mutex_);
    if (!lock.Held()) return 0;
    const u32 count = queue_.Count();
    for (u32 i = 0; i < count; ++i) {
      tagDRX_SYNC_ACTION* action = nullptr;
      queue_.Pop(&action);
      visit(action);
      queue_.Push(action);
    }
    return 1;
  }

 private:
  const u32 kind_;
};
