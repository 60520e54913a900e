// DRX_SyncManager: the action records it hands out and takes back (GetAction,
// FillOutputQueue, ReleaseAction), and the pairs' saved state of a run: opening, additions
// under each pair state's own lock, commit, discard and clearing.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <string>
#include <vector>

#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libcore/command/syncpair.h"
#include "libcore/state/pairstate.h"
#include "libcore/engine/syncmanager.h"

namespace {

// Free records a scanner that ran dry waits for before it is woken (a quarter of the records
// that circulate in a run).
constexpr u32 kFreeRecordBatch = DRX_SYNC_RECYCLED_ACTIONS / 4;

}  // namespace

// ---- paths ----

int DRX_SyncManager::BuildActionPath(u32 dirId, const char* name, std::string* out) {
  DRX_MutexLock lock(*GetPathLock());
  return lock.Held() ? DRX_BuildActionPath(GetPathHash(), dirId, name, out) : 0;
}

int DRX_SyncManager::BuildStateUpdatePath(const tagDRX_SYNC_ACTION* action, std::string* out) {
  DRX_MutexLock lock(*GetPathLock());
  return lock.Held() ? DRX_BuildStateUpdatePath(GetPathHash(), action, out) : 0;
}

int DRX_SyncManager::AddSyncLogAction(tagDRX_SYNC_ACTION* action, double seconds, double mbPerSec,
                                      const char* result) {
  if (!command_.GetSaveSyncLog()) return 1;
  DRX_MutexLock lock(*GetPathLock());
  return sync_log_.AddAction(&command_, GetPathHash(), action, seconds, mbPerSec, result);
}

// ---- records ----

int DRX_SyncManager::GetAction(tagDRX_SYNC_ACTION** out, u32 timeout) {
  if (out == nullptr) return 0;
  const u32 mode = GetProcessMode();
  if (mode == DRX_PROCESS_PREVIEW_SCAN && GetPreviewMode() == 0) {
    tagDRX_SYNC_ACTION* action = GetActionPool()->AllocAction();
    if (action == nullptr) {
      // No record will come by waiting: the scan must end instead.
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::GetAction: Cannot alloc sync action record");
      return -1;
    }
    action->id = next_action_id_.fetch_add(1, std::memory_order_relaxed);
    *out = action;
    // Back-pressure: the scanner holds while the manager is behind.
    while (input_queue_.GetCount() >= DRX_SYNC_QUEUE_HIGH_WATER) {
      if (GetStopEvent()->Wait(DRX_SYNC_BACKPRESSURE_WAIT) == DRX_WAIT_SIGNALED) break;
    }
    return 1;
  }
  if (mode == DRX_PROCESS_STREAM_SYNC || mode == DRX_PROCESS_PREVIEW_SCAN) {
    tagDRX_SYNC_ACTION* action = nullptr;
    // Out of free records: the scanner is ahead of the copies. It sleeps until a batch of
    // records has come back, so that it is woken once per batch instead of once per copy
    // (several walkers of a parallel scan may wake for one batch: one that finds it taken
    // waits again for the rest of its time).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    while (!output_queue_.Pop(0, &action) || action == nullptr) {
      action = nullptr;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return 0;
      output_queue_.WaitForCount(kFreeRecordBatch, static_cast<u32>(left));
    }
    DRX_ClearSyncAction(action);
    action->id = next_action_id_.fetch_add(1, std::memory_order_relaxed);
    *out = action;
    return 1;
  }
  if (mode == DRX_PROCESS_PREVIEW_SYNC) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::GetAction: invalid process mode - %" PRId32, static_cast<i32>(mode));
  return 0;
}

int DRX_SyncManager::FillOutputQueue(u32 count) {
  total_actions_.store(count);
  for (u32 i = 0; i < count; ++i) {
    tagDRX_SYNC_ACTION* action = GetActionPool()->AllocAction();
    if (action == nullptr) return 0;
    if (!output_queue_.Push(action)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::FillOutputQueue: output queue overflow");
      return 0;
    }
  }
  return 1;
}

int DRX_SyncManager::ReleaseAction(tagDRX_SYNC_ACTION* action, int ok, double seconds, double mbPerSec) {
  if (action == nullptr) return 0;
  if (GetProcessMode() != DRX_PROCESS_PREVIEW_SCAN) {
    if (!ok) {
      SyncStateAddErrorAction(action);
    } else if (action->stateUpdate != 0) {
      UpdateSyncState(action);
    }
    AddSyncLogAction(action, seconds, mbPerSec, ok ? "READY" : "ERROR");
  }
  bool drained = false;
  {
    DRX_MutexLock lock(counters_mutex_);
    drained = completed_tasks_.fetch_add(1, std::memory_order_release) + 1 == GetSubmittedTasks();
  }
  // The end of a run waits for the last copy: tell it now rather than at its next poll.
  if (drained) drained_event_.Set();
  action->type = DRX_SYNC_ACTION_INVALID;
  if (!output_queue_.Push(action)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::ReleaseAction: output queue overflow");
    return 0;
  }
  return 1;
}

// ---- pair states ----

DRX_SyncPairState* DRX_SyncManager::FindPairState(DRX_SyncPair* pair) {
  return pair != nullptr ? pair->GetState() : nullptr;
}

int DRX_SyncManager::InitSyncState() {
  if (pair_states_.Count() != 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::InitSyncState: State list is not empty");
    return 0;
  }
  // The run time the new states record: taken now, just before the scan that builds this
  // run's actions (a preview scan's for the preview sync that follows it). Whatever changes
  // a file after it gives the file a later time.
  const u64 runTime = DRX_GetAbsTimeNs();
  for (auto* item = command_.GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = item->GetData();
    if (pair == nullptr) continue;
    pair->SetState(nullptr);
    if (!DRX_SyncPairState::IsStatefulPair(pair->GetSyncMode(), pair->GetDest2Mode())) continue;
    auto* state = new (std::nothrow) DRX_SyncPairState();
    if (state == nullptr || !state->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync pair state object");
      DRX_Destroy(state);
      return 0;
    }
    state->SetPairId(pair->GetId());
    state->SetStateKey(command_.GetStateKey());
    state->SetRunTime(runTime);
    if (!state->SetPairInfo(pair->GetSyncMode(), pair->GetDest2Mode(), pair->GetSource(), pair->GetDest(),
                            pair->GetDest2()) ||
        !state->OpenSyncState(state_directory_.c_str(), command_.GetId())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::InitSyncState: cannot open sync pair state");
      DRX_Destroy(state);
      return 0;
    }
    if (!pair_states_.AddItemToTail(state, pair->GetId())) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync pair state object");
      state->CloseSyncState(0);
      DRX_Destroy(state);
      return 0;
    }
    // A last state that the command's last-sync record does not confirm is not used.
    if (state->GetLastState() != nullptr && state->IsLastStateActive() && !command_.ValidateLastSync(pair)) {
      state->SetLastStateActive(0);
    }
    pair->SetState(state);
  }
  return OpenKeptEdits();
}

int DRX_SyncManager::OpenKeptEdits() {
  for (auto* item = command_.GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = item->GetData();
    if (pair == nullptr || !DRX_SyncKeptEdits::IsKeptEditsPair(pair->GetSyncMode(), pair->GetDest2Mode())) continue;
    tagDRX_SYNC_STATE_HEADER header;
    header.commandId = command_.GetId();
    header.pairId = pair->GetId();
    header.syncMode = pair->GetSyncMode();
    header.dest2Mode = pair->GetDest2Mode();
    header.source = pair->GetSource();
    header.destination = pair->GetDest();
    header.destination2 = pair->GetDest2();
    header.stateKey =
        command_.GetStateKey().empty() ? DRX_SyncPairState::GetStateKey(command_.GetId()) : command_.GetStateKey();
    auto kept = std::make_unique<DRX_SyncKeptEdits>();
    if (!kept->Open(state_directory_.c_str(), header)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::InitSyncState: cannot open the kept edits of a pair");
      return 0;
    }
    kept_edits_[pair] = std::move(kept);
  }
  return 1;
}

int DRX_SyncManager::IsKeptEdit(DRX_SyncPair* pair, const char* path) {
  const auto found = kept_edits_.find(pair);
  return found != kept_edits_.end() ? found->second->IsKept(path) : 0;
}

void DRX_SyncManager::AddKeptEdit(DRX_SyncPair* pair, const std::string& path) {
  const auto found = kept_edits_.find(pair);
  if (found != kept_edits_.end()) found->second->Add(path);
}

int DRX_SyncManager::UpdateSyncState(DRX_SyncPair* pair, u32 set, const char* path) {
  DRX_SyncPairState* state = FindPairState(pair);
  if (state == nullptr) return 1;
  // The pair state's own lock serialises the additions of the scanners, workers and manager;
  // under it UpdateState finds whether a new state is open (nothing is added when none is).
  state->UpdateState(set, path);
  return 1;
}

int DRX_SyncManager::SyncStateAddErrorAction(DRX_SyncPair* pair, u32 set, const char* path) {
  return UpdateSyncState(pair, set, path);
}

int DRX_SyncManager::UpdateState(DRX_SyncPair* pair, u32 word, const char* path) {
  if (path == nullptr || path[0] == '\0') return 1;
  return UpdateSyncState(pair, DRX_GetStateUpdateSet(word), path);
}

DRX_SyncPairState* DRX_SyncManager::FindPassState(const tagDRX_SYNC_ACTION* action) {
  DRX_SyncPairState* state = FindPairState(action->pair);
  // Only a pass that keeps state records into it, and only into its own sets: what one
  // destination synced never decides between the source and the other.
  const DRX_SyncPair* pair = action->pair;
  if (state == nullptr ||
      !DRX_SyncPairState::IsStatefulPass(pair->GetSyncMode(), pair->GetDest2Mode(), action->secondDest)) {
    return nullptr;
  }
  return state;
}

int DRX_SyncManager::UpdateSyncState(tagDRX_SYNC_ACTION* action) {
  if (action == nullptr || FindPassState(action) == nullptr) return 1;
  std::string path;
  if (!BuildStateUpdatePath(action, &path) || path.empty()) return 1;
  return UpdateSyncState(
      action->pair, DRX_SyncPairState::GetPassSet(DRX_GetStateUpdateSet(action->stateUpdate), action->secondDest),
      path.c_str());
}

int DRX_SyncManager::SyncStateAddErrorAction(tagDRX_SYNC_ACTION* action) {
  if (action == nullptr) return 1;
  CarryKeptEdit(action);
  if (FindPassState(action) == nullptr) return 1;
  std::string path;
  int built = 0;
  u32 set = DRX_SYNC_STATE_SET_NOT_COPIED;
  switch (action->type) {
    case DRX_SYNC_ACTION_COPY_TO_DST: built = BuildActionPath(action->srcDirId, action->name, &path); break;
    case DRX_SYNC_ACTION_COPY_TO_SRC: built = BuildActionPath(action->dstDirId, action->name, &path); break;
    case DRX_SYNC_ACTION_CREATE_SRC_DIR: built = BuildActionPath(action->srcDirId, nullptr, &path); break;
    case DRX_SYNC_ACTION_CREATE_DST_DIR: built = BuildActionPath(action->dstDirId, nullptr, &path); break;
    case DRX_SYNC_ACTION_DELETE_SRC_FILE:
      set = DRX_SYNC_STATE_SET_NOT_DELETED;
      built = BuildActionPath(action->srcDirId, action->name, &path);
      // The scan leaves a source file it decided to delete out of set 0 (a file kept from the
      // deletion must be in no set): one whose deletion did not happen is still in sync, so
      // that the next run tries again.
      if (built && !path.empty()) {
        UpdateSyncState(action->pair, DRX_SyncPairState::GetPassSet(DRX_SYNC_STATE_SET_SYNCED, action->secondDest),
                        path.c_str());
      }
      break;
    case DRX_SYNC_ACTION_DELETE_DST_FILE:
      set = DRX_SYNC_STATE_SET_NOT_DELETED;
      built = BuildActionPath(action->dstDirId, action->name, &path);
      break;
    case DRX_SYNC_ACTION_DELETE_SRC_DIR:
      set = DRX_SYNC_STATE_SET_NOT_DELETED;
      built = BuildActionPath(action->srcDirId, nullptr, &path);
      break;
    case DRX_SYNC_ACTION_DELETE_DST_DIR:
      set = DRX_SYNC_STATE_SET_NOT_DELETED;
      built = BuildActionPath(action->dstDirId, nullptr, &path);
      break;
    default: return 1;
  }
  if (!built || path.empty()) return 1;
  return UpdateSyncState(action->pair, DRX_SyncPairState::GetPassSet(set, action->secondDest), path.c_str());
}

void DRX_SyncManager::CarryKeptEdit(tagDRX_SYNC_ACTION* action) {
  // A kept edit whose copy to the source did not happen is still kept.
  if (action->type != DRX_SYNC_ACTION_COPY_TO_SRC && action->type != DRX_SYNC_ACTION_CREATE_SRC_DIR) return;
  const auto found = kept_edits_.find(action->pair);
  if (found == kept_edits_.end()) return;
  std::string path;
  const char* name = action->type == DRX_SYNC_ACTION_COPY_TO_SRC ? action->name : nullptr;
  if (BuildActionPath(action->dstDirId, name, &path) && found->second->IsKept(path.c_str())) found->second->Add(path);
}

int DRX_SyncManager::HasLostRoot(const DRX_SyncPair* pair) const {
  if (root_identities_ == nullptr || pair == nullptr) return 0;
  return root_identities_->IsLost(pair->GetSource()) || root_identities_->IsLost(pair->GetDest()) ||
                 (pair->GetDest2Mode() != 0 && root_identities_->IsLost(pair->GetDest2()))
             ? 1
             : 0;
}

int DRX_SyncManager::UpdateSyncState() {
  // A pair with a root that moved or was replaced keeps its last state: what this run saw of
  // it describes a directory no longer at its path.
  std::vector<const DRX_SyncPairState*> lost;
  for (auto* item = command_.GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    if (HasLostRoot(item->GetData())) lost.push_back(item->GetData()->GetState());
  }
  for (auto* item = pair_states_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPairState* state = item->GetData();
    if (state == nullptr) continue;
    const int keep = std::find(lost.begin(), lost.end(), state) == lost.end() ? 1 : 0;
    if (!state->CloseSyncState(keep) && keep) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot rename new sync state file - %s", state->GetLastStateFile());
    }
  }
  for (auto& [pair, kept] : kept_edits_) kept->Close(HasLostRoot(pair) ? 0 : 1);
  return ClearSyncState();
}

int DRX_SyncManager::DeleteSyncState() {
  for (auto* item = pair_states_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData() != nullptr) item->GetData()->CloseSyncState(0);
  }
  for (auto& [pair, kept] : kept_edits_) kept->Close(0);
  return ClearSyncState();
}

int DRX_SyncManager::ClearSyncState() {
  // The working copy's pairs no longer refer to the states once they are gone.
  for (auto* item = command_.GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData() != nullptr) item->GetData()->SetState(nullptr);
  }
  while (auto* item = pair_states_.GetHead()) {
    DRX_SyncPairState* state = item->GetData();
    pair_states_.DeleteListItem(item);
    DRX_Destroy(state);
  }
  kept_edits_.clear();
  return 1;
}
