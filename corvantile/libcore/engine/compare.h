// The comparison rules of the nine sync modes as pure functions over one table: given what
// each side holds at a name (kind, time, state membership) they say which actions or tree
// operations the scanner emits. No files, threads or queues here; the scanner gathers the
// facts and carries the decision out. docs/sync-modes.md is written from this table.
#pragma once

#include <span>
#include <string>

#include "libbase/drx_types.h"

// ---- the mode table ----

// What a mode does with a file or directory that exists only in the destination.
enum DRX_SyncDestOnlyRule : u32 {
  DRX_SYNC_DEST_ONLY_DELETE = 0,     // deleted, unless "Never Delete Destination Files"
  DRX_SYNC_DEST_ONLY_KEEP = 1,       // left alone (accumulation)
  DRX_SYNC_DEST_ONLY_COPY_BACK = 2,  // copied to the source
  DRX_SYNC_DEST_ONLY_BY_STATE = 3,   // deleted when its source was deleted since the last run and
                                     // it did not change since; else copied back (also without a
                                     // last state: such a run merges the two sides)
};

// What a mode does with a file or directory that exists only in the source.
enum DRX_SyncSourceOnlyRule : u32 {
  DRX_SYNC_SOURCE_ONLY_COPY = 0,      // copied to the destination
  DRX_SYNC_SOURCE_ONLY_BY_STATE = 1,  // deleted when it was in sync, removed from the destination since and
                                      // did not change since, else copied
};

// What a mode does when a file faces a directory (or a link) of the same name.
enum DRX_SyncConflictRule : u32 {
  DRX_SYNC_CONFLICT_SOURCE_WINS = 0,  // the destination item is deleted, the source item copied
  DRX_SYNC_CONFLICT_REPORT = 1,       // an error for the item; neither side changes
};

// Groups of modes, for documents and displays.
enum DRX_SyncModeGroup : u32 {
  DRX_SYNC_GROUP_MIRROR = 0,
  DRX_SYNC_GROUP_UPDATE = 1,
  DRX_SYNC_GROUP_ACCUMULATE = 2,
  DRX_SYNC_GROUP_TWO_WAY = 3,
};

// One row per sync mode (0 to 8).
struct tagDRX_SYNC_MODE_RULES {
  u32 mode;
  u32 group;            // DRX_SyncModeGroup
  i32 zip;              // 1: destination files are zip archives named "<name>.zip"
  i32 stateful;         // 1: decisions consult the pair's last state
  i32 onSourceNewer;    // action type when the source file is newer (1), 0 for none
  i32 onDestNewer;      // action type when the destination file is newer (1, 2), 0 for none
  u32 sourceOnly;       // DRX_SyncSourceOnlyRule
  u32 destOnly;         // DRX_SyncDestOnlyRule
  u32 conflict;         // DRX_SyncConflictRule
};

// The whole table, in mode order.
std::span<const tagDRX_SYNC_MODE_RULES> DRX_GetSyncModeRulesTable();
// The row of a mode, or null for a mode above 8 (such a mode produces nothing).
const tagDRX_SYNC_MODE_RULES* DRX_GetSyncModeRules(u32 mode);
// "mirror", "update", "accumulate", "two-way"; "INV" for an unknown group.
const char* DRX_GetSyncModeGroupName(u32 group);

// ---- times ----

// Compares two modification times (100-ns units) in whole seconds: the distance is
// truncated to seconds, and a side is newer only when its time is greater and that distance
// is strictly greater than the tolerance (seconds). 1: source newer, -1: destination newer,
// 0: equal. Times less than one second apart are always equal.
i32 DRX_CompareSyncTimes(u64 sourceTime, u64 destTime, u32 toleranceSeconds);

// The run-time rule of the stateful mode: 1 when a file with this modification time
// (nanoseconds, DRX_GetAbsTimeNs's scale) changed since the last run, whose run time the
// last state records. Only a strictly later time counts; a state that records no run time
// (0) counts every file as changed, so that it deletes nothing this rule would keep.
int DRX_IsChangedSinceLastRun(u64 timeNs, u64 lastRunTime);

// The state-update word of what a tree copy creates in this mode: in the stateful mode a
// created directory (directory 1) or a copied file records its source path in set 0 when it
// succeeds, so the next run knows it as in sync; 0 in every other mode.
u32 DRX_GetTreeCopyStateWord(u32 mode, int directory);

// ---- zip names (modes 5 to 7) ----

// The destination name of a source file: in a zip mode, "<name>.zip" with *zipFlag 1 unless
// the entry is a link or already a compressed file (KRL_IsCompressedFile); else the name
// itself with *zipFlag 0.
std::string DRX_GetSyncDestName(u32 mode, const char* name, int isLink, i32* zipFlag);
// A destination name whose extension is exactly "zip" (lower case) stands for the source
// name without its last four characters: 1 with that name in *sourceName; 0 (nothing
// written) for any other name, "x.ZIP" included.
int DRX_GetZipSourceName(const char* destName, std::string* sourceName);

// ---- decisions ----

// What one side holds at a name, as the scanner saw it. Errors reading a side never reach
// these functions: an item that cannot be read is an error for that item, and only "not
// found" is DRX_SYNC_ITEM_ABSENT.
enum DRX_SyncItemKind : u32 {
  DRX_SYNC_ITEM_ABSENT = 0,
  DRX_SYNC_ITEM_FILE = 1,       // a regular file or a file link
  DRX_SYNC_ITEM_DIRECTORY = 2,  // a directory that is entered (real, or a followed link)
  DRX_SYNC_ITEM_PARTIAL = 3,    // destination only: a file an interrupted copy left (deleted first)
  DRX_SYNC_ITEM_OTHER = 4,      // destination only: a link, device or the like where a directory is expected
};

// The facts about one name. The state bits are read only in a stateful mode with the state
// active; the scanner asks the last state for them only then (DRX_SyncNeedsLastState).
struct tagDRX_SYNC_FACTS {
  u32 mode = 0;
  u32 source = DRX_SYNC_ITEM_ABSENT;  // DRX_SyncItemKind
  u32 dest = DRX_SYNC_ITEM_ABSENT;
  u64 sourceTime = 0;
  u64 destTime = 0;
  u32 timeDelta = 0;          // seconds
  u64 sourceSize = 0;         // two files: a size that differs is a change whatever the times say
  u64 destSize = 0;
  i32 destIsArchive = 0;      // the destination file is a zip archive of the source: times only
  i32 mayDeleteSource = 1;    // copy flag "Never Delete Source Files" absent
  i32 mayDeleteDest = 1;      // copy flag "Never Delete Destination Files" absent
  i32 stateActive = 0;        // the pair's last state is loaded and confirmed
  i32 sourceSynced = 0;       // last state: source path in set 0 (in sync)
  i32 sourceRemoved = 0;      // set 1 (removed by a run)
  i32 sourceNotCopied = 0;    // set 2 (a copy that failed)
  i32 destNotDeleted = 0;     // last state: destination path in set 3 (a deletion that failed)
  // The destination item is an edit that an earlier run kept from its deletion because it
  // changed after that run's scan (DRX_SyncKeptEdits): a two-way mode copies it to the
  // source instead of deleting it.
  i32 destKept = 0;
  // The run-time rule (stateful mode, state active): the file times at full resolution and
  // the last state's run time (see DRX_IsChangedSinceLastRun). A directory's own time never
  // counts.
  u64 sourceTimeNs = 0;
  u64 destTimeNs = 0;
  u64 lastRunTime = 0;
  // An item below a tree deleted on the other side (DRX_IsPrunedItemRemoved): its change time
  // at full resolution, and when the run of the last state ended (its commit; 0: unknown).
  u64 sourceChangeTimeNs = 0;
  u64 destChangeTimeNs = 0;
  u64 lastCommitTime = 0;
  // Permission bits in a one-way mode: the run's metadata flags when they carry the bits
  // (ATTR or PERM, with OWNER when set), else 0; and both files' st_mode, uid and gid.
  u32 modeFlags = 0;
  u32 sourceMode = 0;
  u32 sourceUid = 0;
  u32 sourceGid = 0;
  u32 destMode = 0;
  u32 destUid = 0;
  u32 destGid = 0;
};

// 1 when a decision in this mode reads the state bits (stateful mode, state active).
int DRX_SyncNeedsLastState(u32 mode, int stateActive);

// Steps of a decision.
enum DRX_SyncStepKind : u32 {
  DRX_SYNC_STEP_NONE = 0,
  DRX_SYNC_STEP_ACTION = 1,            // one action of `type` on the name itself
  DRX_SYNC_STEP_SCAN = 2,              // both directories exist: compare their contents
  DRX_SYNC_STEP_COPY_TREE_TO_DEST = 3, // create the destination directory and copy the tree
  DRX_SYNC_STEP_COPY_TREE_TO_SOURCE = 4,
  DRX_SYNC_STEP_DELETE_DEST_TREE = 5,  // the destination directory, contents first
  DRX_SYNC_STEP_DELETE_SOURCE_TREE = 6,
  DRX_SYNC_STEP_CONFLICT = 7,          // a file faces a directory: an error for the item
  DRX_SYNC_STEP_SAME_TIME = 8,         // two-way: the same time to the 100 ns, other sizes: an error for the file
};

struct tagDRX_SYNC_STEP {
  u32 kind = DRX_SYNC_STEP_NONE;  // DRX_SyncStepKind
  i32 type = 0;                   // action type of DRX_SYNC_STEP_ACTION
  u32 stateUpdate = 0;            // state-update word of the action, or of the tree's own directory action
  i32 destExists = 0;             // DRX_SYNC_STEP_ACTION: the target exists already
  // A tree deletion of the stateful mode: a file below the directory that changed since the
  // last run is kept and copied to the other side (its directories created there first),
  // and a directory that holds such a file is not deleted.
  i32 keepChanged = 0;
};

// At most two steps, carried out in order (a deletion that clears the way, then a copy).
struct tagDRX_SYNC_DECISION {
  u32 count = 0;
  tagDRX_SYNC_STEP steps[2];
};

// A file found in the source walk (facts.source is FILE); facts.dest is ABSENT, FILE,
// PARTIAL, DIRECTORY or OTHER. Two files are compared by their times in whole seconds
// (DRX_CompareSyncTimes); when those are equal within the tolerance but the sizes differ
// (and the destination is no archive), the file has changed all the same: a one-way mode
// copies the source, a two-way mode lets the exact times decide, and exactly equal times
// give DRX_SYNC_STEP_SAME_TIME. Two regular files judged equal in a one-way mode whose run
// carries permission bits (facts.modeFlags) get DRX_SYNC_ACTION_UPDATE_DST_ATTR when the
// destination's bits are not those a copy would give it (DRX_CopiedModeBits); a link on
// either side has no bits of its own. A file whose destination was deleted since the last run is
// deleted in the stateful mode only where DRX_IsPrunedItemRemoved says so (the facts carry
// its change time and the last commit).
tagDRX_SYNC_DECISION DRX_DecideSourceFile(const tagDRX_SYNC_FACTS& facts);
// A file found in the destination walk whose source counterpart is absent; in the stateful
// mode it is deleted only where DRX_IsPrunedItemRemoved says so, else copied back.
tagDRX_SYNC_DECISION DRX_DecideDestOnlyFile(const tagDRX_SYNC_FACTS& facts);
// A directory found in the source walk (facts.source is DIRECTORY); facts.dest is ABSENT,
// DIRECTORY, FILE, PARTIAL or OTHER.
tagDRX_SYNC_DECISION DRX_DecideSourceDir(const tagDRX_SYNC_FACTS& facts);
// A directory found in the destination walk whose source counterpart is absent.
tagDRX_SYNC_DECISION DRX_DecideDestOnlyDir(const tagDRX_SYNC_FACTS& facts);
// An item whose counterpart the other side deleted since the last run: a file alone on one
// side, or an item below a directory deleted on the other side (a tree deletion with
// keepChanged). facts.source or facts.dest is the item (FILE or DIRECTORY) on the side it is
// on, with its times and the state bits of its path. 1 when the deletion carries over to it
// (a file alone is deleted, an item below the tree goes with the directory): the last state
// shows it in sync there (not removed by a run, a file not a copy that failed; a destination
// file also when its deletion failed), and a file has not changed since: its modification
// time is not after the last run time and its change time, which no user can set, not after
// that run's commit (an unknown time counts as a change). Else 0: it is new (a path in no
// state, whatever its times) or changed, and is kept and copied back.
int DRX_IsPrunedItemRemoved(const tagDRX_SYNC_FACTS& facts);

// ---- scan errors ----

// How the scanner handles an error met on a path.
struct tagDRX_SCAN_ERROR_RULE {
  i32 log;            // 1: the process log gets "Cannot Parse Directory (%s)"
  i32 shortPath;      // 1: the logged path is shortened to 250 characters
  i32 setLastError;   // 1: the scanner's last error takes the code
  i32 stop;           // 1: the scan ends with outError
  u32 outError;       // the error the scan ends with (when stop)
};
// The rule for an error code. systemDirectory: the path lies in a directory the operating
// system keeps unreadable on purpose ("System Volume Information", "lost+found"), where an
// access error is passed over silently. "lost+found" is Linux's counterpart: mkfs makes it at
// the root of every ext file system, owned by root with mode 0700, so a pair that syncs a
// whole mounted disk as an ordinary user would otherwise report on every run an error the
// user cannot clear. Only access errors are silenced there; any other error is reported.
// abortOnErrors: the advanced option "Abort Operation on Critical Errors".
tagDRX_SCAN_ERROR_RULE DRX_GetScanErrorRule(u32 error, int systemDirectory, int abortOnErrors);
// 1 when a part of the path is one of those system directories.
int DRX_IsSystemDirectoryPath(const char* path);
