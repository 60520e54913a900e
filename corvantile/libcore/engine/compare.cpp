// The comparison rules of the sync modes: the mode table and the decisions drawn from it.
// Pure functions; the scanner (scanner.cpp) gathers the facts and carries the steps out.
#include "libcore/engine/compare.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string_view>

#include "libbase/drx_errors.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libcore/state/pairstate.h"
#include "libcore/run/syncaction.h"
#include "libkrl/krl_filetask.h"

namespace {

constexpr std::array<tagDRX_SYNC_MODE_RULES, 9> kModeRules = {{
    // mode group                     zip state  src  dst  source only                    dest only                      conflict
    {0, DRX_SYNC_GROUP_MIRROR, 0, 0, 1, 1, DRX_SYNC_SOURCE_ONLY_COPY, DRX_SYNC_DEST_ONLY_DELETE, DRX_SYNC_CONFLICT_SOURCE_WINS},
    {1, DRX_SYNC_GROUP_UPDATE, 0, 0, 1, 0, DRX_SYNC_SOURCE_ONLY_COPY, DRX_SYNC_DEST_ONLY_DELETE, DRX_SYNC_CONFLICT_REPORT},
    {2, DRX_SYNC_GROUP_ACCUMULATE, 0, 0, 1, 0, DRX_SYNC_SOURCE_ONLY_COPY, DRX_SYNC_DEST_ONLY_KEEP, DRX_SYNC_CONFLICT_REPORT},
    {3, DRX_SYNC_GROUP_TWO_WAY, 0, 0, 1, 2, DRX_SYNC_SOURCE_ONLY_COPY, DRX_SYNC_DEST_ONLY_DELETE, DRX_SYNC_CONFLICT_REPORT},
    {4, DRX_SYNC_GROUP_TWO_WAY, 0, 0, 1, 2, DRX_SYNC_SOURCE_ONLY_COPY, DRX_SYNC_DEST_ONLY_COPY_BACK, DRX_SYNC_CONFLICT_REPORT},
    {5, DRX_SYNC_GROUP_MIRROR, 1, 0, 1, 1, DRX_SYNC_SOURCE_ONLY_COPY, DRX_SYNC_DEST_ONLY_DELETE, DRX_SYNC_CONFLICT_SOURCE_WINS},
    {6, DRX_SYNC_GROUP_UPDATE, 1, 0, 1, 0, DRX_SYNC_SOURCE_ONLY_COPY, DRX_SYNC_DEST_ONLY_DELETE, DRX_SYNC_CONFLICT_REPORT},
    {7, DRX_SYNC_GROUP_ACCUMULATE, 1, 0, 1, 0, DRX_SYNC_SOURCE_ONLY_COPY, DRX_SYNC_DEST_ONLY_KEEP, DRX_SYNC_CONFLICT_REPORT},
    {8, DRX_SYNC_GROUP_TWO_WAY, 0, 1, 1, 2, DRX_SYNC_SOURCE_ONLY_BY_STATE, DRX_SYNC_DEST_ONLY_BY_STATE, DRX_SYNC_CONFLICT_REPORT},
}};

constexpr u64 kTicksPerSecond = 10000000;

// State-update words the rules give.
constexpr u32 kStateSourceFileRemoved = DRX_MakeStateUpdate(DRX_SYNC_STATE_SRC_FILE, DRX_SYNC_STATE_SET_REMOVED);
constexpr u32 kStateSourceFileSynced = DRX_MakeStateUpdate(DRX_SYNC_STATE_SRC_FILE, DRX_SYNC_STATE_SET_SYNCED);
constexpr u32 kStateSourceDirRemoved = DRX_MakeStateUpdate(DRX_SYNC_STATE_SRC_DIR, DRX_SYNC_STATE_SET_REMOVED);
constexpr u32 kStateSourceDirSynced = DRX_MakeStateUpdate(DRX_SYNC_STATE_SRC_DIR, DRX_SYNC_STATE_SET_SYNCED);

tagDRX_SYNC_DECISION Nothing() { return {}; }

tagDRX_SYNC_DECISION One(u32 kind, i32 type = 0, u32 stateUpdate = 0, i32 destExists = 0, i32 keepChanged = 0) {
  tagDRX_SYNC_DECISION decision;
  decision.count = 1;
  decision.steps[0] = {kind, type, stateUpdate, destExists, keepChanged};
  return decision;
}

tagDRX_SYNC_DECISION Two(const tagDRX_SYNC_STEP& first, const tagDRX_SYNC_STEP& second) {
  tagDRX_SYNC_DECISION decision;
  decision.count = 2;
  decision.steps[0] = first;
  decision.steps[1] = second;
  return decision;
}

bool UsesState(const tagDRX_SYNC_MODE_RULES& rules, const tagDRX_SYNC_FACTS& facts) {
  return rules.stateful != 0 && facts.stateActive != 0;
}


// The source item was in sync after the last run and is gone from the destination since:
// a file also must not be a copy that failed (set 2); a directory has no such record.
bool RemovedFromDest(const tagDRX_SYNC_FACTS& facts, bool file) {
  if (facts.sourceSynced == 0 || facts.sourceRemoved != 0) return false;
  return !file || facts.sourceNotCopied == 0;
}

// The destination directory is new since the last run (or the source's was removed by one).
bool NewDirInDest(const tagDRX_SYNC_FACTS& facts) { return facts.sourceRemoved != 0 || facts.sourceSynced == 0; }

// A file or directory on one side faces something else of the same name on the other.
tagDRX_SYNC_DECISION Conflict(const tagDRX_SYNC_MODE_RULES& rules, const tagDRX_SYNC_FACTS& facts, bool sourceIsFile) {
  if (rules.conflict != DRX_SYNC_CONFLICT_SOURCE_WINS || facts.mayDeleteDest == 0) return One(DRX_SYNC_STEP_CONFLICT);
  if (sourceIsFile) {
    // The source file replaces a destination directory, or a special file, of its name.
    if (facts.dest == DRX_SYNC_ITEM_DIRECTORY) {
      return Two({DRX_SYNC_STEP_DELETE_DEST_TREE, 0, 0, 0}, {DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_COPY_TO_DST, 0, 0});
    }
    return Two({DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_DELETE_DST_FILE, 0, 0},
               {DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_COPY_TO_DST, 0, 0});
  }
  // The source directory replaces a destination file or link of its name.
  return Two({DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_DELETE_DST_FILE, 0, 0}, {DRX_SYNC_STEP_COPY_TREE_TO_DEST, 0, 0, 0});
}

// Two regular files (a link has no bits of its own) of a one-way run that carries permission
// bits, the destination without those a copy would give it.
bool DifferentModes(const tagDRX_SYNC_MODE_RULES& rules, const tagDRX_SYNC_FACTS& facts) {
  if (facts.modeFlags == 0 || rules.group == DRX_SYNC_GROUP_TWO_WAY) return false;
  if (!S_ISREG(facts.sourceMode) || !S_ISREG(facts.destMode)) return false;
  const u32 wanted = DRX_CopiedModeBits(facts.sourceMode, facts.sourceUid, facts.sourceGid, facts.destUid,
                                        facts.destGid, facts.modeFlags);
  return wanted != 0xFFFFFFFF && (facts.destMode & 07777) != wanted;
}

}  // namespace

std::span<const tagDRX_SYNC_MODE_RULES> DRX_GetSyncModeRulesTable() { return kModeRules; }

const tagDRX_SYNC_MODE_RULES* DRX_GetSyncModeRules(u32 mode) {
  return mode < kModeRules.size() ? &kModeRules[mode] : nullptr;
}

const char* DRX_GetSyncModeGroupName(u32 group) {
  static constexpr const char* kNames[] = {"mirror", "update", "accumulate", "two-way"};
  return group < std::size(kNames) ? kNames[group] : "INV";
}

i32 DRX_CompareSyncTimes(u64 sourceTime, u64 destTime, u32 toleranceSeconds) {
  const u64 distance = sourceTime > destTime ? sourceTime - destTime : destTime - sourceTime;
  if (distance / kTicksPerSecond <= toleranceSeconds) return 0;
  return sourceTime > destTime ? 1 : -1;
}

std::string DRX_GetSyncDestName(u32 mode, const char* name, int isLink, i32* zipFlag) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(mode);
  const bool zip = rules != nullptr && rules->zip != 0 && isLink == 0 && KRL_IsCompressedFile(name) == 0;
  if (zipFlag != nullptr) *zipFlag = zip ? 1 : 0;
  std::string destName(name);
  if (zip) destName += ".zip";
  return destName;
}

int DRX_GetZipSourceName(const char* destName, std::string* sourceName) {
  if (destName == nullptr || std::strcmp(DRX_GetExtension(destName), "zip") != 0) return 0;
  const std::string_view name(destName);
  // The extension rule keeps at least one character before the dot.
  *sourceName = std::string(name.substr(0, name.size() - 4));
  return 1;
}

u32 DRX_GetTreeCopyStateWord(u32 mode, int directory) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(mode);
  if (rules == nullptr || rules->stateful == 0) return 0;
  return directory != 0 ? kStateSourceDirSynced : kStateSourceFileSynced;
}

int DRX_IsChangedSinceLastRun(u64 timeNs, u64 lastRunTime) {
  return lastRunTime == 0 || timeNs > lastRunTime ? 1 : 0;
}

int DRX_SyncNeedsLastState(u32 mode, int stateActive) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(mode);
  return rules != nullptr && rules->stateful != 0 && stateActive != 0 ? 1 : 0;
}

tagDRX_SYNC_DECISION DRX_DecideSourceFile(const tagDRX_SYNC_FACTS& facts) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(facts.mode);
  if (rules == nullptr) return Nothing();
  switch (facts.dest) {
    case DRX_SYNC_ITEM_ABSENT:
      // Deleted from the destination since the last run: the source goes too, by the test of
      // an item below a deleted tree; one changed since (an edit, or an old-dated file moved
      // over it) wins over the deletion and is copied back.
      if (rules->sourceOnly == DRX_SYNC_SOURCE_ONLY_BY_STATE && DRX_IsPrunedItemRemoved(facts) != 0) {
        if (facts.mayDeleteSource == 0) return Nothing();
        return One(DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_DELETE_SRC_FILE, kStateSourceFileRemoved);
      }
      return One(DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_COPY_TO_DST);
    case DRX_SYNC_ITEM_PARTIAL:
      // The interrupted copy is deleted and the file copied afresh.
      return One(DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_COPY_TO_DST);
    case DRX_SYNC_ITEM_FILE: {
      i32 newer = DRX_CompareSyncTimes(facts.sourceTime, facts.destTime, facts.timeDelta);
      if (newer == 0 && facts.destIsArchive == 0 && facts.sourceSize != facts.destSize) {
        // Changed within the tolerance: the source wins one way; two ways the exact times
        // decide, and a tie cannot be decided.
        if (rules->group != DRX_SYNC_GROUP_TWO_WAY) {
          newer = 1;
        } else if (facts.sourceTime == facts.destTime) {
          return One(DRX_SYNC_STEP_SAME_TIME);
        } else {
          newer = facts.sourceTime > facts.destTime ? 1 : -1;
        }
      }
      const i32 type = newer > 0 ? rules->onSourceNewer : newer < 0 ? rules->onDestNewer : 0;
      if (type != 0) return One(DRX_SYNC_STEP_ACTION, type, 0, 1);
      // The same content: in a one-way mode the copy's permission bits follow the source's
      // (a file made private since its copy is made private there too).
      if (newer == 0 && DifferentModes(*rules, facts)) {
        return One(DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_UPDATE_DST_ATTR, 0, 1);
      }
      return Nothing();
    }
    default:
      return Conflict(*rules, facts, true);
  }
}

tagDRX_SYNC_DECISION DRX_DecideDestOnlyFile(const tagDRX_SYNC_FACTS& facts) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(facts.mode);
  if (rules == nullptr) return Nothing();
  switch (rules->destOnly) {
    case DRX_SYNC_DEST_ONLY_KEEP:
      return Nothing();
    case DRX_SYNC_DEST_ONLY_COPY_BACK:
      return One(DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_COPY_TO_SRC);
    case DRX_SYNC_DEST_ONLY_BY_STATE:
      // Without a last state nothing is known to be deleted: the run merges. With it, a file
      // goes only by the test of an item below a deleted tree (known in sync, or a deletion
      // that failed, and unchanged by both its times); one new in the destination, or changed
      // since its source was deleted (an edit, or an old-dated file moved over it), is copied
      // back.
      if (DRX_IsPrunedItemRemoved(facts) == 0) {
        return One(DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_COPY_TO_SRC, kStateSourceFileSynced);
      }
      [[fallthrough]];
    default:
      // An edit a run kept from its deletion wins over the deletion: it goes to the source.
      if (facts.destKept != 0 && rules->group == DRX_SYNC_GROUP_TWO_WAY) {
        return One(DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_COPY_TO_SRC);
      }
      if (facts.mayDeleteDest == 0) return Nothing();
      return One(DRX_SYNC_STEP_ACTION, DRX_SYNC_ACTION_DELETE_DST_FILE);
  }
}

tagDRX_SYNC_DECISION DRX_DecideSourceDir(const tagDRX_SYNC_FACTS& facts) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(facts.mode);
  if (rules == nullptr) return Nothing();
  switch (facts.dest) {
    case DRX_SYNC_ITEM_DIRECTORY:
      return One(DRX_SYNC_STEP_SCAN);
    case DRX_SYNC_ITEM_ABSENT:
      if (rules->sourceOnly == DRX_SYNC_SOURCE_ONLY_BY_STATE && UsesState(*rules, facts) &&
          RemovedFromDest(facts, false)) {
        if (facts.mayDeleteSource == 0) return Nothing();
        return One(DRX_SYNC_STEP_DELETE_SOURCE_TREE, 0, kStateSourceDirRemoved, 0, 1);
      }
      return One(DRX_SYNC_STEP_COPY_TREE_TO_DEST, 0, DRX_GetTreeCopyStateWord(facts.mode, 1));
    default:
      return Conflict(*rules, facts, false);
  }
}

tagDRX_SYNC_DECISION DRX_DecideDestOnlyDir(const tagDRX_SYNC_FACTS& facts) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(facts.mode);
  if (rules == nullptr) return Nothing();
  switch (rules->destOnly) {
    case DRX_SYNC_DEST_ONLY_KEEP:
      return Nothing();
    case DRX_SYNC_DEST_ONLY_COPY_BACK:
      return One(DRX_SYNC_STEP_COPY_TREE_TO_SOURCE);
    case DRX_SYNC_DEST_ONLY_BY_STATE:
      if (!UsesState(*rules, facts) || NewDirInDest(facts)) {
        return One(DRX_SYNC_STEP_COPY_TREE_TO_SOURCE, 0, kStateSourceDirSynced);
      }
      if (facts.mayDeleteDest == 0) return Nothing();
      return One(DRX_SYNC_STEP_DELETE_DEST_TREE, 0, 0, 0, 1);
    default:
      if (facts.destKept != 0 && rules->group == DRX_SYNC_GROUP_TWO_WAY) return One(DRX_SYNC_STEP_COPY_TREE_TO_SOURCE);
      if (facts.mayDeleteDest == 0) return Nothing();
      return One(DRX_SYNC_STEP_DELETE_DEST_TREE);
  }
}

int DRX_IsPrunedItemRemoved(const tagDRX_SYNC_FACTS& facts) {
  const tagDRX_SYNC_MODE_RULES* rules = DRX_GetSyncModeRules(facts.mode);
  if (rules == nullptr || !UsesState(*rules, facts)) return 0;
  const bool onSource = facts.source != DRX_SYNC_ITEM_ABSENT;
  const bool file = (onSource ? facts.source : facts.dest) != DRX_SYNC_ITEM_DIRECTORY;
  const bool known = RemovedFromDest(facts, file) || (!onSource && file && facts.destNotDeleted != 0);
  if (!known) return 0;
  if (!file) return 1;
  const u64 timeNs = onSource ? facts.sourceTimeNs : facts.destTimeNs;
  const u64 changeTimeNs = onSource ? facts.sourceChangeTimeNs : facts.destChangeTimeNs;
  return !DRX_IsChangedSinceLastRun(timeNs, facts.lastRunTime) &&
                 !DRX_IsChangedSinceLastRun(changeTimeNs, facts.lastCommitTime)
             ? 1
             : 0;
}

tagDRX_SCAN_ERROR_RULE DRX_GetScanErrorRule(u32 error, int systemDirectory, int abortOnErrors) {
  // An errno code is handled as the class it belongs to; its own text is what gets logged.
  switch (DRX_GetFileErrorClass(error)) {
    case DRX_ERR_OPEN_REFUSED:
      if (systemDirectory != 0) return {0, 0, 0, 0, 0};
      return {1, 0, 0, 0, 0};
    case DRX_ERR_NOT_FOUND:
      return {0, 0, 0, 0, 0};
    case DRX_ERR_ACCESS_DENIED:
    case DRX_ERR_NOT_DIRECTORY:
      return {1, 0, 0, 0, 0};
    case DRX_ERR_CRITICAL_SCAN:
    case DRX_ERR_STOPPED_RUN:
      return {0, 0, 0, 1, error};
    case DRX_ERR_DIR_READ:
      return {1, 1, 1, 1, DRX_ERR_CRITICAL_SCAN};
    case DRX_ERR_NO_OBJECT:
      // Out of records or memory: no later entry can do better, and a scan that went on
      // would leave its actions incomplete.
      return {0, 0, 1, 1, DRX_ERR_NO_OBJECT};
    default:
      return {1, 0, 1, abortOnErrors != 0 ? 1 : 0, DRX_ERR_CRITICAL_SCAN};
  }
}

int DRX_IsSystemDirectoryPath(const char* path) {
  if (path == nullptr) return 0;
  static constexpr std::string_view kNames[] = {"System Volume Information", "lost+found"};
  const std::string_view text(path);
  for (std::string_view name : kNames) {
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
      const bool startsPart = at == 0 || text[at - 1] == '/';
      const size_t end = at + name.size();
      const bool endsPart = end == text.size() || text[end] == '/';
      if (startsPart && endsPart) return 1;
    }
  }
  return 0;
}
