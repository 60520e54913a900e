// The allowed pair roots of the server (see allowedroots.h).
#include "corvans/tasks/allowedroots.h"

#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"

// An unrestricted setting passes before the pair list is read. Otherwise the check stops at the
// first refused root, so a command with several bad roots gets one report.
int DRX_CheckCommandRoots(const char* setting, DRX_SyncCommand* command, const char* method) {
  const DRX_AllowedRoots allowed(setting);
  if (!allowed.IsRestricted()) return 1;
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncPair* pair = item->GetData();
    if (pair == nullptr) continue;
    // The second destination counts only when its mode is nonzero; otherwise a null takes its slot
    // and the loop below skips it.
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
