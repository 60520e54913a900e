// DRX_SyncDirModes: directories held open for a run and given their permission bits at its end.
#include "libcore/engine/dirmodes.h"

#include <algorithm>
#include <cinttypes>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"

void DRX_SyncDirModes::Begin(const std::string& stateDirectory) {
  identity_ = DRX_GetModeIdentity();
  state_directory_ = stateDirectory;
  std::lock_guard<std::mutex> lock(mutex_);
  held_.clear();
}

int DRX_SyncDirModes::IsShutOut(const tagDRX_FILE_INFO& info) const {
  return info.isDirectory != 0 ? identity_.IsShutOut(info.mode, info.uid) : 0;
}

u32 DRX_SyncDirModes::GetHeldCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<u32>(held_.size());
}

int DRX_SyncDirModes::Hold(const DRX_SyncPair* pair, DRX_RootedTree* tree, const std::string& path, u32 now,
                           u32 final, u32* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (held_.count(path) != 0) return 1;
  // Recorded before the bits change: a run killed after the change leaves the record.
  if (!state_directory_.empty()) {
    if (!record_.IsOpen() && !record_.Open(state_directory_.c_str(), error)) return 0;
    if (!record_.Add(tree->GetRoot(), path, final & 07777, error)) return 0;
  }
  if (!tree->SetDirMode(path.c_str(), now, error)) return 0;
  held_[path] = Held{pair, final & 07777};
  return 1;
}

void DRX_SyncDirModes::Release(const std::function<DRX_RootedTree*(const DRX_SyncPair*, const std::string&)>& find,
                               const std::function<void(const std::string&, u32)>& failed) {
  std::vector<std::pair<std::string, Held>> held;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held.assign(held_.begin(), held_.end());
    held_.clear();
  }
  // Deepest first: a directory whose bits shut the user out would keep it from those below.
  const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
  std::stable_sort(held.begin(), held.end(), [&depth](const auto& a, const auto& b) { return depth(a.first) > depth(b.first); });
  for (const auto& [path, entry] : held) {
    DRX_RootedTree* tree = find(entry.pair, path);
    u32 error = DRX_ERR_PATH_LINK;
    if (tree != nullptr && tree->SetDirMode(path.c_str(), entry.mode, &error)) continue;
    if (error != DRX_ERR_NOT_FOUND) failed(path, error);
  }
  record_.Close();
}

u32 DRX_SyncDirModes::Recover(const char* stateDirectory, const DRX_LinkLimit* limit) {
  u32 given = 0;
  DRX_RecoverIntentFiles(stateDirectory, "dirmodes", [limit, &given](const std::string& root, const std::string& path,
                                                                       u32 mode) {
    // Through the root the record names (only while it leads inside the limit), and only
    // while the directory is still below it.
    DRX_RootedTree tree;
    u32 error = 0;
    if (!root.empty() && tree.Open(root.c_str(), 0, &error, limit) && tree.SetDirMode(path.c_str(), mode, &error)) {
      ++given;
    } else if (error != DRX_ERR_NOT_FOUND) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_SyncDirModes::Recover: cannot give a directory its permissions back (%s) - %s",
                   DRX_GetErrorText(error).c_str(), path.c_str());
    }
  });
  if (given != 0) {
    DRX_Report()(DRX_LEVEL_INFO,
                 "DRX_SyncDirModes::Recover: %" PRIu32 " directory(ies) an interrupted run held open got their permissions",
                 given);
  }
  return given;
}
