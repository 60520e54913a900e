// The sync action record's helpers (clearing, descriptions, paths), the locked page pool of
// action records and names, and the named engine queues.

#include "libcore/run/syncaction.h"

#include <cstring>
#include <iterator>
#include <new>

#include "libkrl/krl_pathhash.h"

// Supplies the record side of the sync engine: it resets and describes action records, resolves
// their directory ids to paths, and allocates records and names from a pool that several threads
// may share. The pool's overrides take the mutex and forward to DRX_MemPool1, while AllocAction,
// AllocStopMarker and AllocName go through the locked AllocBuffer and fill their buffer after the
// lock is released. Queues carry only pointers to these records, so emptying a queue leaves the
// records' memory in the pool.
void DRX_ClearSyncAction(tagDRX_SYNC_ACTION* action) {
  if (action == nullptr) return;
  *action = tagDRX_SYNC_ACTION{};
  action->type = DRX_SYNC_ACTION_INVALID;
  action->srcDirId = DRX_INVALID_ID;
  action->dstDirId = DRX_INVALID_ID;
}

const char* DRX_GetSyncActionDescription(const tagDRX_SYNC_ACTION* action) {
  // Index = type; the first column without the destination-exists flag, the second with it.
  static constexpr const char* kDescriptions[][2] = {
      {"Cancel Action", "Cancel Action"},
      {"Create Destination File", "Update Destination File"},
      {"Create Source File", "Update Source File"},
      {"Create Source Directory", "Create Source Directory"},
      {"Create Destination Directory", "Create Destination Directory"},
      {"Delete Source File", "Delete Source File"},
      {"Delete Destination File", "Delete Destination File"},
      {"Delete Source Directory", "Delete Source Directory"},
      {"Delete Destination Directory", "Delete Destination Directory"},
      {"Update Destination Attributes", "Update Destination Attributes"},
  };
  // Ties the table to the type constants: a new action type without a row here stops the build.
  static_assert(std::size(kDescriptions) == DRX_SYNC_ACTION_TYPE_COUNT);
  constexpr i32 kCount = static_cast<i32>(sizeof kDescriptions / sizeof kDescriptions[0]);
  // The type is signed, so both ends are checked; -1, the type of a cleared record, would
  // otherwise index before the table.
  if (action == nullptr || action->type < 0 || action->type >= kCount) return "Invalid Action Type";
  return kDescriptions[action->type][action->dstExists != 0 ? 1 : 0];
}

int DRX_BuildActionPath(const KRL_PathHash* paths, u32 dirId, const char* name, std::string* out) {
  if (paths == nullptr || out == nullptr || dirId == DRX_INVALID_ID) return 0;
  const char* dir = paths->GetPath(dirId);
  if (dir == nullptr) return 0;
  if (name == nullptr) {
    out->assign(dir);
    return 1;
  }
  std::string path(dir);
  // Dropping one trailing slash before adding one makes "/data/dst/" and "a.txt" give
  // "/data/dst/a.txt", and the root "/" with "etc" give "/etc".
  if (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  path += name;
  // The path is built apart and swapped in last, so name may even point into *out.
  out->swap(path);
  return 1;
}

int DRX_BuildStateUpdatePath(const KRL_PathHash* paths, const tagDRX_SYNC_ACTION* action, std::string* out) {
  if (action == nullptr) return 0;
  // Only the low byte selects the path: the word 0x302 is kind 2, the destination file, with set
  // 3.
  switch (DRX_GetStateUpdateKind(action->stateUpdate)) {
    case DRX_SYNC_STATE_SRC_FILE:
      // A null name must be refused here, because DRX_BuildActionPath would take it as a request
      // for the directory alone and report success.
      return action->name != nullptr && DRX_BuildActionPath(paths, action->srcDirId, action->name, out);
    case DRX_SYNC_STATE_DST_FILE:
      return action->name != nullptr && DRX_BuildActionPath(paths, action->dstDirId, action->name, out);
    case DRX_SYNC_STATE_SRC_DIR:
      return DRX_BuildActionPath(paths, action->srcDirId, nullptr, out);
    case DRX_SYNC_STATE_DST_DIR:
      return DRX_BuildActionPath(paths, action->dstDirId, nullptr, out);
    default:
      return 0;
  }
}

// ---- DRX_SyncActionPool ----

int DRX_SyncActionPool::Init() {
  DRX_MutexLock lock(mutex_);
  // The qualified call runs the base version; an unqualified one would call this override again. A
  // lock that is not held gives failure without touching the pages.
  return lock.Held() ? DRX_MemPool1::Init() : 0;
}

int DRX_SyncActionPool::ClearAll() {
  DRX_MutexLock lock(mutex_);
  return lock.Held() ? DRX_MemPool1::ClearAll() : 0;
}

int DRX_SyncActionPool::Reset() {
  DRX_MutexLock lock(mutex_);
  return lock.Held() ? DRX_MemPool1::Reset() : 0;
}

u8* DRX_SyncActionPool::AllocBuffer(u32 length) {
  DRX_MutexLock lock(mutex_);
  return lock.Held() ? DRX_MemPool1::AllocBuffer(length) : nullptr;
}

u64 DRX_SyncActionPool::GetAllocatedLength() {
  DRX_MutexLock lock(mutex_);
  return lock.Held() ? DRX_MemPool1::GetAllocatedLength() : 0;
}

tagDRX_SYNC_ACTION* DRX_SyncActionPool::AllocAction() {
  u8* buffer = AllocBuffer(sizeof(tagDRX_SYNC_ACTION));
  if (buffer == nullptr) return nullptr;
  // The buffer is raw memory, so placement new starts the record's lifetime before its fields are
  // set.
  tagDRX_SYNC_ACTION* action = new (buffer) tagDRX_SYNC_ACTION{};
  DRX_ClearSyncAction(action);
  return action;
}

tagDRX_SYNC_ACTION* DRX_SyncActionPool::AllocStopMarker() {
  tagDRX_SYNC_ACTION* action = AllocAction();
  if (action != nullptr) action->type = DRX_SYNC_ACTION_STOP;
  return action;
}

char* DRX_SyncActionPool::AllocName(const char* name, u32 length) {
  // A name of page size or more leaves no room for its NUL within one page; the limit also keeps
  // length + 1 from wrapping to 0.
  if (name == nullptr || length >= DRX_MEM_PAGE_SIZE) return nullptr;
  u8* buffer = AllocBuffer(length + 1);
  if (buffer == nullptr) return nullptr;
  char* copy = reinterpret_cast<char*>(buffer);
  std::memcpy(copy, name, length);
  copy[length] = '\0';
  return copy;
}

// ---- engine queues ----

const char* DRX_GetSyncQueueName(u32 kind) {
  static constexpr const char* kNames[] = {"Input Queue", "Process Queue", "Output Queue"};
  // kind is unsigned, so the upper bound alone rejects every unknown value.
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "INV";
}

DRX_SyncActionQueue::DRX_SyncActionQueue(u32 kind)
    : DRX_FastDataQueue<tagDRX_SYNC_ACTION*>(DRX_SYNC_QUEUE_CAPACITY), kind_(kind) {}

int DRX_SyncActionQueue::Reset() {
  if (!IsValid()) return 0;
  DRX_MutexLock lock(*mutex_);
  if (!lock.Held()) return 0;
  tagDRX_SYNC_ACTION* abandoned = nullptr;
  // Runs under the queue's lock until the ring is empty; the popped pointers are dropped, since
  // the pool owns the records.
  while (queue_.Pop(&abandoned)) {
  }
  // Every count still in the semaphore stands for a value that is gone now.
  while (semaphore_->Wait(0) == DRX_WAIT_SIGNALED) {
  }
  return 1;
}
