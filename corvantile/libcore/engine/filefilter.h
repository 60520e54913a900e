// DRX_SyncFileFilter: which files of a tree a run takes part in - the command's file mask and
// its rule list. The scanner asks it in every tree it walks (both sides of a directory pair, a
// tree it copies, deletes or prunes), and the manager asks it when it looks into a directory
// that a deletion had to keep, so that a file the run leaves alone never counts as the user's.
// It decides nothing about directories (excluded directories are DRX_ExcludeDirs').
#pragma once

#include <string>

#include "libbase/drx_dir.h"
#include "libbase/drx_types.h"

class DRX_Event;
class DRX_SearchRuleList;
class DRX_SyncCommand;

// Read-only after construction: any number of threads may ask at once.
class DRX_SyncFileFilter {
 public:
  // The command's mask ("*" when it uses none) and its rule list (not owned: the command's,
  // which outlives the filter). A null command takes every file.
  explicit DRX_SyncFileFilter(const DRX_SyncCommand* command = nullptr);

  // The mask as the walks of a directory pair pass it to the listing.
  const std::string& GetMask() const { return mask_text_; }
  // The walk options the rules need (0 without rules).
  u32 GetWalkOptions() const;
  int HasRules() const;

  // 1 when the mask leaves the entry out: a file, link or special file whose name it does
  // not match. Directories, and links to directories, are never masked (as in a listing).
  int IsMaskedOut(const tagDRX_DIR_ENTRY* entry) const {
    return !mask_.MatchesAll() && entry->isDirectory == 0 && !mask_.Matches(entry->name) ? 1 : 0;
  }
  // 1 when the file passes the rule list (always with an empty list), 0 when the rules
  // refuse it, -1 with *error DRX_ERR_STOPPED_RUN when `stop` was set while they were asked.
  int MatchRules(const tagDRX_DIR_ENTRY* entry, DRX_Event* stop, u32* error) const;
  // The mask and the rules together: 1 taken, 0 left alone, -1 stopped.
  int Takes(const tagDRX_DIR_ENTRY* entry, DRX_Event* stop, u32* error) const;

 private:
  std::string mask_text_ = "*";
  DRX_NameMask mask_;
  DRX_SearchRuleList* rules_ = nullptr;
};
