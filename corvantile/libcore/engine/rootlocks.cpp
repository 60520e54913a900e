// DRX_SyncRootLocks (see rootlocks.h): which roots a run writes, and their locks.

#include "libcore/engine/rootlocks.h"

#include <algorithm>

#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libcore/engine/compare.h"

namespace {

bool IsTwoWay(u32 mode) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(mode);
  return rules != nullptr && rules->group == DRX_SYNC_GROUP_TWO_WAY;
}

void AddRoot(const std::string& given, std::vector<std::string>* roots) {
  std::string root;
  const std::string expanded = DRX_SyncPair::ExpandEnvPath(given);
  if (expanded.empty() || !DRX_NormalizePath(expanded, &root, DRX_NORMALIZE_ABSOLUTE)) return;
  if (std::find(roots->begin(), roots->end(), root) == roots->end()) roots->push_back(std::move(root));
}

}  // namespace

std::vector<std::string> DRX_SyncRootLocks::WrittenRoots(DRX_SyncCommand* command) {
  std::vector<std::string> roots;
  if (command == nullptr) return roots;
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = item->GetData();
    if (pair == nullptr) continue;
    const bool second = pair->GetDest2Mode() != 0;
    if (IsTwoWay(pair->GetSyncMode()) || (second && IsTwoWay(pair->GetDest2Mode() - 1))) AddRoot(pair->GetSource(), &roots);
    AddRoot(pair->GetDest(), &roots);
    if (second) AddRoot(pair->GetDest2(), &roots);
  }
  return roots;
}

int DRX_SyncRootLocks::Hold(const std::string& root, u32* error) {
  if (locks_.Add(root.c_str(), error)) return 1;
  if (*error == DRX_ERR_DIR_IN_USE) return 0;
  if (*error == DRX_ERR_NOT_FOUND) {
    missing_.push_back(root);
  } else if (*error == DRX_ERR_NOT_SUPPORTED) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncManager::Init: the file system keeps no directory locks, other runs that write it are not "
                 "kept out - %s",
                 root.c_str());
  }
  *error = DRX_ERR_NONE;
  return 1;
}

int DRX_SyncRootLocks::Acquire(DRX_SyncCommand* command, std::string* busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  locks_.Clear();
  missing_.clear();
  for (const std::string& root : WrittenRoots(command)) {
    u32 error = DRX_ERR_NONE;
    if (Hold(root, &error)) continue;
    locks_.Clear();
    missing_.clear();
    if (busy != nullptr) *busy = root;
    return 0;
  }
  return 1;
}

int DRX_SyncRootLocks::HoldCreated(const std::string& path, u32* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find(missing_.begin(), missing_.end(), path);
  if (it == missing_.end()) return 1;
  missing_.erase(it);
  return Hold(path, error);
}

int DRX_SyncRootLocks::HoldAppeared(std::string* busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> waiting;
  waiting.swap(missing_);  // Hold notes again each one that is still missing
  for (const std::string& root : waiting) {
    u32 error = DRX_ERR_NONE;
    if (Hold(root, &error)) continue;
    *busy = root;
    return 0;
  }
  return 1;
}

void DRX_SyncRootLocks::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  locks_.Clear();
  missing_.clear();
}
