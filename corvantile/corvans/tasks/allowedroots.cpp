// The allowed pair roots of the server (see allowedroots.h).
#include "corvans/tasks/allowedroots.h"

#include <string_view>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"

DRX_AllowedRoots::DRX_AllowedRoots(const char* setting) {
  std::string_view rest = setting != nullptr ? setting : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (entry.empty()) continue;
    restricted_ = true;
    std::string resolved;
    if (entry.front() == '/' && DRX_ResolvePath(entry, &resolved)) roots_.push_back(std::move(resolved));
  }
}

bool DRX_AllowedRoots::Allows(const char* directory) const {
  if (!restricted_) return true;
  std::string resolved;
  if (directory == nullptr || directory[0] != '/' || !DRX_ResolvePath(directory, &resolved)) return false;
  for (const std::string& root : roots_) {
    if (root == "/" || resolved == root) return true;
    if (resolved.size() > root.size() && resolved.compare(0, root.size(), root) == 0 && resolved[root.size()] == '/') {
      return true;
    }
  }
  return false;
}

int DRX_CheckCommandRoots(const char* setting, DRX_SyncCommand* command, const char* method) {
  const DRX_AllowedRoots allowed(setting);
  if (!allowed.IsRestricted()) return 1;
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncPair* pair = item->GetData();
    if (pair == nullptr) continue;
    const char* roots[] = {pair->GetSource(), pair->GetDest(), pair->GetDest2Mode() != 0 ? pair->GetDest2() : nullptr};
    for (const char* root : roots) {
      if (root == nullptr || allowed.Allows(root)) continue;
      DRX_Report()(DRX_LEVEL_ERROR, "%s: %s - the directory %s is outside the allowed roots (AllowedRoots)", method,
                   command->GetName(), root);
      return 0;
    }
  }
  return 1;
}
