// DRX_SyncRootLocks (see rootlocks.h): which roots a run writes, and their locks.

#include "libcore/engine/rootlocks.h"

#include <sys/stat.h>

#include <algorithm>

#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"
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

void DRX_SyncRootLocks::AddSteps(const std::string& root, std::vector<Step>* steps) {
  std::string real;
  // A root whose path cannot be resolved is taken as given (the run reports it as it meets it).
  if (!DRX_ResolvePath(root, &real)) real = root;
  for (size_t slash = real.find('/'); slash != std::string::npos && slash + 1 < real.size();
       slash = real.find('/', slash + 1)) {
    steps->push_back({slash == 0 ? std::string("/") : real.substr(0, slash), root, false});
  }
  steps->push_back({std::move(real), root, true});
}

int DRX_SyncRootLocks::HoldSteps(const std::vector<Step>& steps, std::string* busy) {
  for (const Step& step : steps) {
    u32 error = DRX_ERR_NONE;
    if (step.exclusive) {
      if (Hold(step, &error)) continue;
    } else if (locks_.Add(step.real.c_str(), &error, true) || error != DRX_ERR_DIR_IN_USE) {
      // A directory above a root that cannot be locked (no access, no such locks there, not
      // made yet) keeps out no one, and no one is kept out by it.
      continue;
    }
    if (busy != nullptr) *busy = step.root;
    return 0;
  }
  return 1;
}

int DRX_SyncRootLocks::Hold(const Step& step, u32* error) {
  const std::string& root = step.root;
  struct stat held {};
  if (locks_.Add(step.real.c_str(), error, false, &held)) {
    // The directory the lock holds is the root for the run (a root moved or replaced since
    // the run knew it is lost: the run's trees refuse it).
    if (identities_ != nullptr) identities_->Bind(root, static_cast<u64>(held.st_dev), static_cast<u64>(held.st_ino));
    return 1;
  }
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

int DRX_SyncRootLocks::Acquire(DRX_SyncCommand* command, std::string* busy,
                               std::shared_ptr<DRX_RootIdentities> identities) {
  std::lock_guard<std::mutex> lock(mutex_);
  locks_.Clear();
  missing_.clear();
  identities_ = std::move(identities);
  std::vector<Step> steps;
  for (const std::string& root : WrittenRoots(command)) AddSteps(root, &steps);
  // One step per directory, exclusive where any root is it, in the order of the real paths.
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    return a.real != b.real ? a.real < b.real : a.exclusive > b.exclusive;
  });
  steps.erase(std::unique(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.real == b.real; }),
              steps.end());
  if (HoldSteps(steps, busy)) return 1;
  locks_.Clear();
  missing_.clear();
  return 0;
}

int DRX_SyncRootLocks::HoldCreated(const std::string& path, u32* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find(missing_.begin(), missing_.end(), path);
  if (it == missing_.end()) return 1;
  missing_.erase(it);
  std::vector<Step> steps;
  AddSteps(path, &steps);
  if (HoldSteps(steps, nullptr)) return 1;
  *error = DRX_ERR_DIR_IN_USE;
  return 0;
}

int DRX_SyncRootLocks::HoldAppeared(std::string* busy) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> waiting;
  waiting.swap(missing_);  // Hold notes again each one that is still missing
  for (const std::string& root : waiting) {
    std::vector<Step> steps;
    AddSteps(root, &steps);
    if (!HoldSteps(steps, busy)) return 0;
  }
  return 1;
}

void DRX_SyncRootLocks::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  locks_.Clear();
  missing_.clear();
  identities_.reset();
}
