// DRX_SyncFileFilter: the command's file mask and rule list asked of one directory entry.
#include "libcore/engine/filefilter.h"

#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_filetask.h"
#include "libkrl/krl_rules.h"

// Decides whether a listed file takes part in a run by asking two tests in turn, the name mask and
// then the rule list. The constructor reads both from the command once, and the methods after it
// only read them. Takes asks the mask first, so an entry it refuses never has a rule task built
// for it.
DRX_SyncFileFilter::DRX_SyncFileFilter(const DRX_SyncCommand* command) {
  if (command == nullptr) return;
  if (command->GetUseFilter() != 0 && command->GetFileFilter()[0] != '\0') mask_text_ = command->GetFileFilter();
  mask_ = DRX_NameMask(mask_text_.c_str());
  rules_ = command->GetSearchRules();
}

int DRX_SyncFileFilter::HasRules() const { return rules_ != nullptr && rules_->GetRuleCount() != 0 ? 1 : 0; }

u32 DRX_SyncFileFilter::GetWalkOptions() const {
  return HasRules() ? static_cast<u32>(DRX_PARSE_RULE_DATA | DRX_PARSE_PARTIAL_MARK) : 0u;
}

int DRX_SyncFileFilter::MatchRules(const tagDRX_DIR_ENTRY* entry, DRX_Event* stop, u32* error) const {
  if (!HasRules()) return 1;
  DRX_FileTask task;
  task.SetFullName(DRX_JoinPath(entry->directory, entry->name).c_str());
  task.SetFileName(entry->name);
  task.SetDirName(entry->directory);
  task.SetSize(entry->size);
  task.SetAttributes(entry->attributes);
  task.SetFileMode(entry->extAttributes);
  task.SetLinkFile(entry->isLink != 0 ? 1 : 0);
  task.SetFileDate(entry->creationTime, entry->modificationTime, entry->accessTime);
  task.ExtractFileExtension();
  u32 code = 0;
  if (rules_->Evaluate(&task, stop, 0, &code)) return 1;
  // Evaluate returns 0 both for a refusal and for a stop, and only the code tells them apart. Any
  // other code counts as a refusal and leaves *error unwritten.
  if (code == DRX_ERR_STOPPED_RUN) {
    *error = code;
    return -1;
  }
  return 0;
}

int DRX_SyncFileFilter::Takes(const tagDRX_DIR_ENTRY* entry, DRX_Event* stop, u32* error) const {
  if (IsMaskedOut(entry)) return 0;
  return MatchRules(entry, stop, error);
}
