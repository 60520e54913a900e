// Tests of the comparison rules: every mode's decision for a file or directory on one side,
// on both sides with either one newer or both equal, sizes that differ within the time
// tolerance, file/directory conflicts, the stateful rules with the state active or not (a run
// without one merges; an edit since the last run wins over a deletion), zip names, the time
// tolerance and the scan error table.

#include "libcore/engine/compare.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_metadata.h"
#include "libcore/run/syncaction.h"

namespace {

constexpr u64 kSecond = 10000000;
constexpr u64 kBase = 133000000000000000ull;  // some time in 2022

// A decision written compactly: "-" for nothing, "A1" action 1, "A1+" action 1 on an existing
// target, "A5/101" action 5 with state word 0x101, "SCAN", "COPY>", "COPY<", "DEL>", "DEL<",
// "CONFLICT"; "k" marks a tree deletion that keeps what changed; two steps are joined by ",".
std::string Describe(const tagDRX_SYNC_DECISION& decision) {
  if (decision.count == 0) return "-";
  std::string text;
  for (u32 i = 0; i < decision.count; ++i) {
    const tagDRX_SYNC_STEP& step = decision.steps[i];
    if (i > 0) text += ",";
    switch (step.kind) {
      case DRX_SYNC_STEP_ACTION:
        text += "A" + std::to_string(step.type);
        if (step.destExists != 0) text += "+";
        break;
      case DRX_SYNC_STEP_SCAN: text += "SCAN"; break;
      case DRX_SYNC_STEP_COPY_TREE_TO_DEST: text += "COPY>"; break;
      case DRX_SYNC_STEP_COPY_TREE_TO_SOURCE: text += "COPY<"; break;
      case DRX_SYNC_STEP_DELETE_DEST_TREE: text += "DEL>"; break;
      case DRX_SYNC_STEP_DELETE_SOURCE_TREE: text += "DEL<"; break;
      case DRX_SYNC_STEP_CONFLICT: text += "CONFLICT"; break;
      case DRX_SYNC_STEP_SAME_TIME: text += "SAME-TIME"; break;
      default: text += "?"; break;
    }
    if (step.keepChanged != 0) text += "k";
    if (step.stateUpdate != 0) {
      char word[16];
      std::snprintf(word, sizeof(word), "/%x", step.stateUpdate);
      text += word;
    }
  }
  return text;
}

enum Decider { kSourceFile, kDestOnlyFile, kSourceDir, kDestOnlyDir };

std::string Decide(Decider decider, const tagDRX_SYNC_FACTS& facts) {
  switch (decider) {
    case kSourceFile: return Describe(DRX_DecideSourceFile(facts));
    case kDestOnlyFile: return Describe(DRX_DecideDestOnlyFile(facts));
    case kSourceDir: return Describe(DRX_DecideSourceDir(facts));
    default: return Describe(DRX_DecideDestOnlyDir(facts));
  }
}

// One situation and what each of the nine modes does in it (state inactive).
struct ModeRow {
  const char* what;
  Decider decider;
  u32 source;
  u32 dest;
  u64 sourceTime;
  u64 destTime;
  u32 delta;
  i32 mayDeleteSource;
  i32 mayDeleteDest;
  const char* expected[9];
};

TEST(SyncCompare, EveryModeDecidesEachSituation) {
  const u32 F = DRX_SYNC_ITEM_FILE, D = DRX_SYNC_ITEM_DIRECTORY, N = DRX_SYNC_ITEM_ABSENT;
  const u32 P = DRX_SYNC_ITEM_PARTIAL, O = DRX_SYNC_ITEM_OTHER;
  const ModeRow rows[] = {
      //                                                            modes 0      1      2      3      4      5      6      7      8
      {"file only in source", kSourceFile, F, N, kBase, 0, 2, 1, 1, {"A1", "A1", "A1", "A1", "A1", "A1", "A1", "A1", "A1"}},
      {"source newer", kSourceFile, F, F, kBase + 10 * kSecond, kBase, 2, 1, 1,
       {"A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+"}},
      {"destination newer", kSourceFile, F, F, kBase, kBase + 10 * kSecond, 2, 1, 1,
       {"A1+", "-", "-", "A2+", "A2+", "A1+", "-", "-", "A2+"}},
      {"equal within the delta", kSourceFile, F, F, kBase + 2 * kSecond, kBase, 2, 1, 1,
       {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"just past the delta", kSourceFile, F, F, kBase + 3 * kSecond, kBase, 2, 1, 1,
       {"A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+"}},
      {"partial copy in the destination", kSourceFile, F, P, kBase, kBase, 2, 1, 1,
       {"A1", "A1", "A1", "A1", "A1", "A1", "A1", "A1", "A1"}},
      // Mode 8 without a last state merges: nothing is known to be deleted, both sides are
      // kept, and what is copied is recorded in the new state (set 0).
      {"file only in destination", kDestOnlyFile, N, F, 0, kBase, 2, 1, 1,
       {"A6", "A6", "-", "A6", "A2", "A6", "A6", "-", "A2/1"}},
      {"file only in destination, never delete destination", kDestOnlyFile, N, F, 0, kBase, 2, 1, 0,
       {"-", "-", "-", "-", "A2", "-", "-", "-", "A2/1"}},
      {"directory only in source", kSourceDir, D, N, kBase, 0, 2, 1, 1,
       {"COPY>", "COPY>", "COPY>", "COPY>", "COPY>", "COPY>", "COPY>", "COPY>", "COPY>/3"}},
      {"directory on both sides", kSourceDir, D, D, kBase, kBase, 2, 1, 1,
       {"SCAN", "SCAN", "SCAN", "SCAN", "SCAN", "SCAN", "SCAN", "SCAN", "SCAN"}},
      {"directory only in destination", kDestOnlyDir, N, D, 0, kBase, 2, 1, 1,
       {"DEL>", "DEL>", "-", "DEL>", "COPY<", "DEL>", "DEL>", "-", "COPY</3"}},
      {"directory only in destination, never delete destination", kDestOnlyDir, N, D, 0, kBase, 2, 1, 0,
       {"-", "-", "-", "-", "COPY<", "-", "-", "-", "COPY</3"}},
      {"source file, destination directory", kSourceFile, F, D, kBase, kBase, 2, 1, 1,
       {"DEL>,A1", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "DEL>,A1", "CONFLICT", "CONFLICT", "CONFLICT"}},
      {"source file, destination special file", kSourceFile, F, O, kBase, kBase, 2, 1, 1,
       {"A6,A1", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "A6,A1", "CONFLICT", "CONFLICT", "CONFLICT"}},
      {"source directory, destination file", kSourceDir, D, F, kBase, kBase, 2, 1, 1,
       {"A6,COPY>", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "A6,COPY>", "CONFLICT", "CONFLICT", "CONFLICT"}},
      {"source directory, destination link", kSourceDir, D, O, kBase, kBase, 2, 1, 1,
       {"A6,COPY>", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "A6,COPY>", "CONFLICT", "CONFLICT", "CONFLICT"}},
      {"conflict, never delete destination", kSourceFile, F, D, kBase, kBase, 2, 1, 0,
       {"CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT", "CONFLICT"}},
  };
  for (const ModeRow& row : rows) {
    for (u32 mode = 0; mode <= 8; ++mode) {
      tagDRX_SYNC_FACTS facts;
      facts.mode = mode;
      facts.source = row.source;
      facts.dest = row.dest;
      facts.sourceTime = row.sourceTime;
      facts.destTime = row.destTime;
      facts.timeDelta = row.delta;
      facts.mayDeleteSource = row.mayDeleteSource;
      facts.mayDeleteDest = row.mayDeleteDest;
      EXPECT_EQ(Decide(row.decider, facts), row.expected[mode]) << row.what << ", mode " << mode;
    }
  }
}

// An item an earlier run kept from its deletion (it changed after that run's scan) goes to
// the source in the two-way modes; the other modes judge it as any item only in the
// destination.
TEST(SyncCompare, AKeptEditWinsOverTheDeletionOnlyTwoWays) {
  const char* files[9] = {"A6", "A6", "-", "A2", "A2", "A6", "A6", "-", "A2/1"};
  const char* dirs[9] = {"DEL>", "DEL>", "-", "COPY<", "COPY<", "DEL>", "DEL>", "-", "COPY</3"};
  for (u32 mode = 0; mode <= 8; ++mode) {
    tagDRX_SYNC_FACTS facts;
    facts.mode = mode;
    facts.dest = DRX_SYNC_ITEM_FILE;
    facts.destTime = kBase;
    facts.destKept = 1;
    EXPECT_EQ(Decide(kDestOnlyFile, facts), files[mode]) << "mode " << mode;
    facts.dest = DRX_SYNC_ITEM_DIRECTORY;
    EXPECT_EQ(Decide(kDestOnlyDir, facts), dirs[mode]) << "mode " << mode;
  }
}

// Two files equal within the tolerance whose sizes differ: changed all the same.
TEST(SyncCompare, ASizeThatDiffersIsAChangeWithinTheTolerance) {
  struct Case {
    const char* what;
    u64 sourceTime;
    u64 destTime;
    u64 sourceSize;
    u64 destSize;
    i32 archive;
    const char* expected[9];
  };
  const Case cases[] = {
      // modes                                                        0      1      2      3      4      5      6      7      8
      {"source a second later, larger", kBase + kSecond, kBase, 20, 10, 0,
       {"A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+"}},
      {"destination 100 ns later, larger", kBase, kBase + 1, 10, 20, 0,
       {"A1+", "A1+", "A1+", "A2+", "A2+", "A1+", "A1+", "A1+", "A2+"}},
      {"the same time to the 100 ns", kBase, kBase, 10, 20, 0,
       {"A1+", "A1+", "A1+", "SAME-TIME", "SAME-TIME", "A1+", "A1+", "A1+", "SAME-TIME"}},
      {"the same size: equal", kBase, kBase + kSecond, 10, 10, 0, {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"an archive in the destination: times only", kBase, kBase, 10, 20, 1,
       {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"past the tolerance the times decide as before", kBase, kBase + 10 * kSecond, 20, 10, 0,
       {"A1+", "-", "-", "A2+", "A2+", "A1+", "-", "-", "A2+"}},
  };
  for (const Case& c : cases) {
    for (u32 mode = 0; mode <= 8; ++mode) {
      tagDRX_SYNC_FACTS facts;
      facts.mode = mode;
      facts.source = DRX_SYNC_ITEM_FILE;
      facts.dest = DRX_SYNC_ITEM_FILE;
      facts.sourceTime = c.sourceTime;
      facts.destTime = c.destTime;
      facts.timeDelta = 2;
      facts.sourceSize = c.sourceSize;
      facts.destSize = c.destSize;
      facts.destIsArchive = c.archive;
      EXPECT_EQ(Decide(kSourceFile, facts), c.expected[mode]) << c.what << ", mode " << mode;
    }
  }
}

// Two files of the same content whose permission bits differ: a one-way run that carries
// the bits (ATTR or PERM) gives the copy the source's (action 9), the set-id bits only where
// a copy would give them; two-way modes, links and a content change decide as before.
TEST(SyncCompare, PermissionBitsAloneFollowTheSourceOneWay) {
  constexpr u32 kFile = S_IFREG;
  constexpr u32 kOwner = DRX_META_ATTR | DRX_META_OWNER;
  struct Case {
    const char* what;
    u32 flags;
    u32 sourceMode;
    u32 destMode;
    u32 destUid;    // the source's is 1000
    u64 destTime;   // the source's is kBase
    const char* expected[9];
  };
  const Case cases[] = {
      // modes                                                  0      1      2      3    4    5      6      7    8
      {"made private, ATTR", DRX_META_ATTR, kFile | 0600, kFile | 0644, 1000, kBase,
       {"A9+", "A9+", "A9+", "-", "-", "A9+", "A9+", "A9+", "-"}},
      {"made private, PERM", DRX_META_PERM, kFile | 0600, kFile | 0644, 1000, kBase,
       {"A9+", "A9+", "A9+", "-", "-", "A9+", "A9+", "A9+", "-"}},
      {"made private, no bits carried", DRX_META_TIME, kFile | 0600, kFile | 0644, 1000, kBase,
       {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"equal bits", DRX_META_ATTR, kFile | 0640, kFile | 0640, 1000, kBase,
       {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"the source newer: the copy carries them", DRX_META_ATTR, kFile | 0600, kFile | 0644, 1000, kBase - 5 * kSecond,
       {"A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+", "A1+"}},
      {"the copy newer: only the mirror copies", DRX_META_ATTR, kFile | 0600, kFile | 0644, 1000, kBase + 5 * kSecond,
       {"A1+", "-", "-", "A2+", "A2+", "A1+", "-", "-", "A2+"}},
      {"set-user-id without OWNER: not carried", DRX_META_ATTR, kFile | 04755, kFile | 0755, 1000, kBase,
       {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"set-user-id with OWNER, the same owner", kOwner, kFile | 04755, kFile | 0755, 1000, kBase,
       {"A9+", "A9+", "A9+", "-", "-", "A9+", "A9+", "A9+", "-"}},
      {"set-user-id with OWNER, another owner", kOwner, kFile | 04755, kFile | 0755, 0, kBase,
       {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {"a link in the source", DRX_META_ATTR, S_IFLNK | 0777, kFile | 0644, 1000, kBase,
       {"-", "-", "-", "-", "-", "-", "-", "-", "-"}},
  };
  for (const Case& c : cases) {
    for (u32 mode = 0; mode <= 8; ++mode) {
      tagDRX_SYNC_FACTS facts;
      facts.mode = mode;
      facts.source = DRX_SYNC_ITEM_FILE;
      facts.dest = DRX_SYNC_ITEM_FILE;
      facts.sourceTime = kBase;
      facts.destTime = c.destTime;
      facts.sourceSize = facts.destSize = 10;
      const u32 bits = DRX_META_ATTR | DRX_META_PERM;
      facts.modeFlags = (c.flags & bits) != 0 ? c.flags : 0;  // as the scanner gives them
      facts.sourceMode = c.sourceMode;
      facts.sourceUid = 1000;
      facts.destMode = c.destMode;
      facts.destUid = c.destUid;
      EXPECT_EQ(Decide(kSourceFile, facts), c.expected[mode]) << c.what << ", mode " << mode;
    }
  }
}

TEST(SyncCompare, ModeAboveEightDecidesNothing) {
  tagDRX_SYNC_FACTS facts;
  facts.mode = 9;
  facts.source = DRX_SYNC_ITEM_FILE;
  EXPECT_EQ(Decide(kSourceFile, facts), "-");
  EXPECT_EQ(Decide(kDestOnlyFile, facts), "-");
  facts.source = DRX_SYNC_ITEM_DIRECTORY;
  EXPECT_EQ(Decide(kSourceDir, facts), "-");
  EXPECT_EQ(Decide(kDestOnlyDir, facts), "-");
  EXPECT_EQ(DRX_GetSyncModeRules(9), nullptr);
  EXPECT_EQ(DRX_SyncNeedsLastState(9, 1), 0);
}

// The stateful mode: what the sets of the last state say about the name, and whether the
// file changed since the last run (its time against the run time the state records).
TEST(SyncCompare, StatefulModeFollowsTheLastState) {
  constexpr u64 kRun = kBase * 100 + 42;  // the last run's time, in nanoseconds
  constexpr u64 kOld = kRun - 60 * kSecond * 100;
  struct Case {
    const char* what;
    Decider decider;
    i32 active;
    i32 synced;      // source path in set 0
    i32 removed;     // set 1
    i32 notCopied;   // set 2
    i32 notDeleted;  // destination path in set 3
    i32 mayDeleteSource;
    i32 mayDeleteDest;
    u64 fileTime;    // the file's time, nanoseconds
    u64 lastRun;     // the run time the state records (0: none)
    const char* expected;
  };
  const Case cases[] = {
      // a file only in the source
      {"no last state: copied", kSourceFile, 0, 1, 0, 0, 0, 1, 1, kOld, kRun, "A1"},
      {"new in the source: copied", kSourceFile, 1, 0, 0, 0, 0, 1, 1, kOld, kRun, "A1"},
      {"deleted from the destination, unchanged: source deleted", kSourceFile, 1, 1, 0, 0, 0, 1, 1, kOld, kRun,
       "A5/101"},
      {"deleted, time equal to the run time: unchanged", kSourceFile, 1, 1, 0, 0, 0, 1, 1, kRun, kRun, "A5/101"},
      {"deleted, changed one nanosecond after the run: copied back", kSourceFile, 1, 1, 0, 0, 0, 1, 1, kRun + 1,
       kRun, "A1"},
      {"deleted, state without a run time: copied back", kSourceFile, 1, 1, 0, 0, 0, 1, 1, kOld, 0, "A1"},
      {"deleted, never delete source: nothing", kSourceFile, 1, 1, 0, 0, 0, 0, 1, kOld, kRun, "-"},
      {"deleted and changed, never delete source: copied back", kSourceFile, 1, 1, 0, 0, 0, 0, 1, kRun + 1, kRun,
       "A1"},
      {"removed by a run and back: copied", kSourceFile, 1, 1, 1, 0, 0, 1, 1, kOld, kRun, "A1"},
      {"copy failed last time: copied", kSourceFile, 1, 1, 0, 1, 0, 1, 1, kOld, kRun, "A1"},
      // a file only in the destination
      {"no last state: copied back (merge)", kDestOnlyFile, 0, 0, 0, 0, 0, 1, 1, kOld, kRun, "A2/1"},
      {"no last state, never delete destination: copied back", kDestOnlyFile, 0, 0, 0, 0, 0, 1, 0, kOld, kRun, "A2/1"},
      {"no last state, even when the source was in sync: copied back", kDestOnlyFile, 0, 1, 0, 0, 0, 1, 1, kOld, kRun,
       "A2/1"},
      {"new in the destination: copied back", kDestOnlyFile, 1, 0, 0, 0, 0, 1, 1, kOld, kRun, "A2/1"},
      {"removed from the source by a run: copied back", kDestOnlyFile, 1, 1, 1, 0, 0, 1, 1, kOld, kRun, "A2/1"},
      {"deleted from the source, unchanged: deleted", kDestOnlyFile, 1, 1, 0, 0, 0, 1, 1, kOld, kRun, "A6"},
      {"deleted from the source, time equal to the run time: deleted", kDestOnlyFile, 1, 1, 0, 0, 0, 1, 1, kRun, kRun,
       "A6"},
      {"deleted from the source, changed since: copied back", kDestOnlyFile, 1, 1, 0, 0, 0, 1, 1, kRun + 1, kRun,
       "A2/1"},
      {"deleted from the source, state without a run time: copied back", kDestOnlyFile, 1, 1, 0, 0, 0, 1, 1, kOld, 0,
       "A2/1"},
      {"deleted from the source, never delete destination", kDestOnlyFile, 1, 1, 0, 0, 0, 1, 0, kOld, kRun, "-"},
      {"its deletion failed before: deleted again", kDestOnlyFile, 1, 0, 0, 0, 1, 1, 1, kOld, kRun, "A6"},
      {"its deletion failed before, changed since: copied back", kDestOnlyFile, 1, 0, 0, 0, 1, 1, 1, kRun + 1, kRun,
       "A2/1"},
      // a directory only in the source (its own time never counts; its files decide)
      {"directory, no last state: copied", kSourceDir, 0, 1, 0, 0, 0, 1, 1, kRun + 1, kRun, "COPY>/3"},
      {"directory removed from the destination: pruned", kSourceDir, 1, 1, 0, 0, 0, 1, 1, kOld, kRun, "DEL<k/103"},
      {"directory removed, its own time newer: pruned all the same", kSourceDir, 1, 1, 0, 0, 0, 1, 1, kRun + 1, kRun,
       "DEL<k/103"},
      {"directory removed, never delete source", kSourceDir, 1, 1, 0, 0, 0, 0, 1, kOld, kRun, "-"},
      {"directory removed by a run and back: copied", kSourceDir, 1, 1, 1, 0, 0, 1, 1, kOld, kRun, "COPY>/3"},
      {"directory, set 2 is not consulted", kSourceDir, 1, 1, 0, 1, 0, 1, 1, kOld, kRun, "DEL<k/103"},
      // a directory only in the destination
      {"directory new in the destination: copied back", kDestOnlyDir, 1, 0, 0, 0, 0, 1, 1, kOld, kRun, "COPY</3"},
      {"directory, set 3 is not consulted", kDestOnlyDir, 1, 0, 0, 0, 1, 1, 1, kOld, kRun, "COPY</3"},
      {"directory deleted from the source: pruned", kDestOnlyDir, 1, 1, 0, 0, 0, 1, 1, kOld, kRun, "DEL>k"},
      {"directory deleted from the source, never delete destination", kDestOnlyDir, 1, 1, 0, 0, 0, 1, 0, kOld, kRun,
       "-"},
      {"directory, no last state: copied back (merge)", kDestOnlyDir, 0, 1, 0, 0, 0, 1, 1, kOld, kRun, "COPY</3"},
  };
  for (const Case& c : cases) {
    tagDRX_SYNC_FACTS facts;
    facts.mode = 8;
    const bool sourceSide = c.decider == kSourceFile || c.decider == kSourceDir;
    const u32 kind = c.decider == kSourceFile || c.decider == kDestOnlyFile ? DRX_SYNC_ITEM_FILE : DRX_SYNC_ITEM_DIRECTORY;
    facts.source = sourceSide ? kind : DRX_SYNC_ITEM_ABSENT;
    facts.dest = sourceSide ? DRX_SYNC_ITEM_ABSENT : kind;
    facts.stateActive = c.active;
    facts.sourceSynced = c.synced;
    facts.sourceRemoved = c.removed;
    facts.sourceNotCopied = c.notCopied;
    facts.destNotDeleted = c.notDeleted;
    facts.mayDeleteSource = c.mayDeleteSource;
    facts.mayDeleteDest = c.mayDeleteDest;
    (sourceSide ? facts.sourceTimeNs : facts.destTimeNs) = c.fileTime;
    // Changed when it was last written; the run's commit came after its copies.
    (sourceSide ? facts.sourceChangeTimeNs : facts.destChangeTimeNs) = c.fileTime;
    facts.lastRunTime = c.lastRun;
    facts.lastCommitTime = c.lastRun != 0 ? c.lastRun + 5000 : 0;
    EXPECT_EQ(Decide(c.decider, facts), c.expected) << c.what;
  }
}

TEST(SyncCompare, ChangedSinceTheLastRunIsStrictlyLaterOrUnknown) {
  constexpr u64 kRun = kBase * 100 + 7;  // nanoseconds
  EXPECT_EQ(DRX_IsChangedSinceLastRun(kRun - 1, kRun), 0);
  EXPECT_EQ(DRX_IsChangedSinceLastRun(kRun, kRun), 0);
  EXPECT_EQ(DRX_IsChangedSinceLastRun(kRun + 1, kRun), 1);
  EXPECT_EQ(DRX_IsChangedSinceLastRun(0, 0), 1);  // no run time recorded: everything counts as changed
  // What stateful tree copies record on success, and nothing in the other modes.
  EXPECT_EQ(DRX_GetTreeCopyStateWord(8, 1), 0x003u);
  EXPECT_EQ(DRX_GetTreeCopyStateWord(8, 0), 0x001u);
  for (u32 mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u}) {
    EXPECT_EQ(DRX_GetTreeCopyStateWord(mode, 1) | DRX_GetTreeCopyStateWord(mode, 0), 0u) << mode;
  }
}

// Inside a directory deleted on the other side, an item goes only when the state shows it
// synced there and, a file, unchanged by both its times; anything the state does not know is
// new whatever its times. A file alone whose counterpart was deleted follows the same test:
// deleted where the item would go, else copied back (an old-dated file moved over a synced
// path included, on either side).
TEST(SyncCompare, ADeletedTreeTakesOnlyWhatTheStateKnowsUnchanged) {
  constexpr u64 kRun = kBase * 100;     // nanoseconds
  constexpr u64 kCommit = kRun + 5000;  // the run's end, after its copies
  struct Case {
    const char* what;
    bool onDest;
    u32 kind;
    i32 synced, removed, notCopied, notDeleted;
    u64 timeNs, changeTimeNs;
    int expected;  // 1: goes with the directory
  };
  constexpr u32 kFile = DRX_SYNC_ITEM_FILE;
  constexpr u32 kDir = DRX_SYNC_ITEM_DIRECTORY;
  const Case cases[] = {
      {"synced, unchanged", false, kFile, 1, 0, 0, 0, kRun, kRun - 1, 1},
      {"synced, written by the last run itself", true, kFile, 1, 0, 0, 0, kRun - 1, kCommit, 1},
      {"in no state, old-dated", false, kFile, 0, 0, 0, 0, kRun - 1, kRun - 1, 0},
      {"in no state, old-dated, destination", true, kFile, 0, 0, 0, 0, kRun - 1, kRun - 1, 0},
      {"removed by a run", false, kFile, 1, 1, 0, 0, kRun - 1, kRun - 1, 0},
      {"its last copy failed", true, kFile, 1, 0, 1, 0, kRun - 1, kRun - 1, 0},
      {"edited since", false, kFile, 1, 0, 0, 0, kRun + 1, kRun + 1, 0},
      {"old-dated, moved over it since", true, kFile, 1, 0, 0, 0, kRun - 1, kCommit + 1, 0},
      {"old-dated, moved over it since, source", false, kFile, 1, 0, 0, 0, kRun - 1, kCommit + 1, 0},
      {"synced, unchanged, destination", true, kFile, 1, 0, 0, 0, kRun - 1, kRun - 1, 1},
      {"changed at the commit itself", false, kFile, 1, 0, 0, 0, kRun, kCommit, 1},
      {"a deletion that failed, destination", true, kFile, 0, 0, 0, 1, kRun - 1, kRun - 1, 1},
      {"directory synced", false, kDir, 1, 0, 0, 0, 0, 0, 1},
      {"directory in no state", true, kDir, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    tagDRX_SYNC_FACTS facts;
    facts.mode = 8;
    facts.stateActive = 1;
    facts.lastRunTime = kRun;
    facts.lastCommitTime = kCommit;
    (c.onDest ? facts.dest : facts.source) = c.kind;
    (c.onDest ? facts.destTimeNs : facts.sourceTimeNs) = c.timeNs;
    (c.onDest ? facts.destChangeTimeNs : facts.sourceChangeTimeNs) = c.changeTimeNs;
    facts.sourceSynced = c.synced;
    facts.sourceRemoved = c.removed;
    facts.sourceNotCopied = c.notCopied;
    facts.destNotDeleted = c.notDeleted;
    // A file alone: deleted on its side, or copied to the other.
    const Decider single = c.onDest ? kDestOnlyFile : kSourceFile;
    const char* deleted = c.onDest ? "A6" : "A5/101";
    const char* copied = c.onDest ? "A2/1" : "A1";
    EXPECT_EQ(DRX_IsPrunedItemRemoved(facts), c.expected) << c.what;
    if (c.kind == kFile) {
      EXPECT_EQ(Decide(single, facts), c.expected != 0 ? deleted : copied) << c.what << ", alone";
    }
    // Without an active state, or a commit time, nothing is known to go.
    facts.lastCommitTime = 0;
    EXPECT_EQ(DRX_IsPrunedItemRemoved(facts), c.kind == kDir ? c.expected : 0) << c.what << ", no commit time";
    if (c.kind == kFile) {
      EXPECT_EQ(Decide(single, facts), copied) << c.what << ", alone, no commit time";
    }
    facts.stateActive = 0;
    EXPECT_EQ(DRX_IsPrunedItemRemoved(facts), 0) << c.what << ", no state";
  }
}

// State bits never change the decision of a mode that keeps no state.
TEST(SyncCompare, StateBitsMatterOnlyInTheStatefulMode) {
  for (u32 mode = 0; mode <= 7; ++mode) {
    EXPECT_EQ(DRX_SyncNeedsLastState(mode, 1), 0) << mode;
    tagDRX_SYNC_FACTS plain;
    plain.mode = mode;
    plain.source = DRX_SYNC_ITEM_FILE;
    tagDRX_SYNC_FACTS stateful = plain;
    stateful.stateActive = 1;
    stateful.sourceSynced = 1;
    EXPECT_EQ(Decide(kSourceFile, stateful), Decide(kSourceFile, plain)) << mode;
    stateful.source = plain.source = DRX_SYNC_ITEM_ABSENT;
    stateful.dest = plain.dest = DRX_SYNC_ITEM_FILE;
    EXPECT_EQ(Decide(kDestOnlyFile, stateful), Decide(kDestOnlyFile, plain)) << mode;
  }
  EXPECT_EQ(DRX_SyncNeedsLastState(8, 1), 1);
  EXPECT_EQ(DRX_SyncNeedsLastState(8, 0), 0);
}

TEST(SyncCompare, TimesCompareInWholeSeconds) {
  struct Case {
    u64 source;
    u64 dest;
    u32 tolerance;
    i32 expected;
  };
  const Case cases[] = {
      {kBase + 9 * kSecond / 10, kBase, 0, 0},   // 0.9 s apart: equal even with tolerance 0
      {kBase, kBase + 9 * kSecond / 10, 0, 0},
      {kBase + kSecond, kBase, 0, 1},            // 1.0 s: differ with tolerance 0
      {kBase, kBase + kSecond, 0, -1},
      {kBase + kSecond, kBase, 1, 0},            // and equal with tolerance 1
      {kBase + 2 * kSecond - 1, kBase, 1, 0},    // 1.9999999 s truncates to 1
      {kBase + 2 * kSecond, kBase, 1, 1},
      {kBase, kBase, 0, 0},
      {0, ~0ull, 0xFFFFFFFFu, -1},               // no overflow at the extremes
      {~0ull, 0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DRX_CompareSyncTimes(c.source, c.dest, c.tolerance), c.expected)
        << c.source << " " << c.dest << " " << c.tolerance;
  }
}

TEST(SyncCompare, ZipNamesOfTheZipModes) {
  struct Case {
    u32 mode;
    const char* name;
    int isLink;
    const char* destName;
    i32 zip;
  };
  const Case cases[] = {
      {5, "a.txt", 0, "a.txt.zip", 1}, {6, "a.txt", 0, "a.txt.zip", 1}, {7, "noext", 0, "noext.zip", 1},
      {5, "b.zip", 0, "b.zip", 0},     {5, "d.ZIP", 0, "d.ZIP", 0},     {7, "e.tar.gz", 0, "e.tar.gz", 0},
      {5, "link.txt", 1, "link.txt", 0}, {0, "a.txt", 0, "a.txt", 0},   {8, "a.txt", 0, "a.txt", 0},
  };
  for (const Case& c : cases) {
    i32 zip = -1;
    EXPECT_EQ(DRX_GetSyncDestName(c.mode, c.name, c.isLink, &zip), c.destName) << c.mode << " " << c.name;
    EXPECT_EQ(zip, c.zip) << c.mode << " " << c.name;
  }

  struct Back {
    const char* destName;
    int ok;
    const char* sourceName;
  };
  const Back backs[] = {
      {"a.txt.zip", 1, "a.txt"}, {"x.zip", 1, "x"}, {"d.ZIP", 0, ""}, {".zip", 0, ""},
      {"zip", 0, ""},            {"a.zip.", 0, ""}, {"a.zipx", 0, ""},
  };
  for (const Back& b : backs) {
    std::string name;
    EXPECT_EQ(DRX_GetZipSourceName(b.destName, &name), b.ok) << b.destName;
    EXPECT_EQ(name, b.sourceName) << b.destName;
  }
}

TEST(SyncCompare, ScanErrorTable) {
  struct Case {
    u32 error;
    int system;
    int abort;
    tagDRX_SCAN_ERROR_RULE expected;  // log, short, last error, stop, out
  };
  const Case cases[] = {
      {DRX_ERR_OPEN_REFUSED, 1, 0, {0, 0, 0, 0, 0}},
      {DRX_ERR_OPEN_REFUSED, 0, 0, {1, 0, 0, 0, 0}},
      {DRX_ERR_OPEN_REFUSED, 0, 1, {1, 0, 0, 0, 0}},
      {DRX_ERR_NOT_FOUND, 0, 1, {0, 0, 0, 0, 0}},
      {DRX_ERR_ACCESS_DENIED, 0, 1, {1, 0, 0, 0, 0}},
      {DRX_ERR_NOT_DIRECTORY, 0, 1, {1, 0, 0, 0, 0}},
      {DRX_ERR_CRITICAL_SCAN, 0, 0, {0, 0, 0, 1, DRX_ERR_CRITICAL_SCAN}},
      {DRX_ERR_STOPPED_RUN, 0, 0, {0, 0, 0, 1, DRX_ERR_STOPPED_RUN}},
      {DRX_ERR_DIR_READ, 0, 0, {1, 1, 1, 1, DRX_ERR_CRITICAL_SCAN}},
      {DRX_ERR_NO_OBJECT, 0, 0, {0, 0, 1, 1, DRX_ERR_NO_OBJECT}},
      {DRX_ERR_PATH_TOO_LONG, 0, 0, {1, 0, 1, 0, DRX_ERR_CRITICAL_SCAN}},
      {DRX_ERR_DIR_PATH_TOO_LONG, 0, 1, {1, 0, 1, 1, DRX_ERR_CRITICAL_SCAN}},
      // errno codes of the file services go by their class.
      {ENOTDIR, 0, 1, {1, 0, 0, 0, 0}},
      {ENOTEMPTY, 0, 1, {1, 0, 0, 0, 0}},
      {EIO, 0, 0, {1, 1, 1, 1, DRX_ERR_CRITICAL_SCAN}},
      {ESTALE, 0, 0, {1, 1, 1, 1, DRX_ERR_CRITICAL_SCAN}},
      {ENOSPC, 0, 1, {1, 0, 1, 1, DRX_ERR_CRITICAL_SCAN}},
  };
  for (const Case& c : cases) {
    const tagDRX_SCAN_ERROR_RULE rule = DRX_GetScanErrorRule(c.error, c.system, c.abort);
    EXPECT_EQ(rule.log, c.expected.log) << c.error;
    EXPECT_EQ(rule.shortPath, c.expected.shortPath) << c.error;
    EXPECT_EQ(rule.setLastError, c.expected.setLastError) << c.error;
    EXPECT_EQ(rule.stop, c.expected.stop) << c.error;
    if (rule.stop != 0) {
      EXPECT_EQ(rule.outError, c.expected.outError) << c.error;
    }
  }

  EXPECT_EQ(DRX_IsSystemDirectoryPath("/mnt/disk/lost+found"), 1);
  EXPECT_EQ(DRX_IsSystemDirectoryPath("/mnt/disk/lost+found/x"), 1);
  EXPECT_EQ(DRX_IsSystemDirectoryPath("/mnt/x/System Volume Information"), 1);
  EXPECT_EQ(DRX_IsSystemDirectoryPath("/mnt/disk/lost+found2"), 0);
  EXPECT_EQ(DRX_IsSystemDirectoryPath("/mnt/my lost+found"), 0);
  EXPECT_EQ(DRX_IsSystemDirectoryPath(nullptr), 0);
}

}  // namespace
