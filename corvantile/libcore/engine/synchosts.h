// The two small interfaces through which the scanner and the copy workers reach the run
// that owns them: report, count, log and look up state. DRX_SyncManager implements them with
// adapters of its own (syncmanager_hosts.cpp); tests give theirs. Nothing here knows the manager.
#pragma once

#include <memory>
#include <string>

#include "libbase/drx_rooted.h"
#include "libbase/drx_types.h"
#include "libcore/run/processmodes.h"
#include "libcore/run/syncaction.h"

class DRX_IntentFile;
class DRX_SyncDirModes;
class DRX_Mutex;
class DRX_ProcessLog;
class DRX_SyncLog;
class DRX_SyncPair;
class KRL_PathHash;

// What the scanner needs of the run that owns it. DRX_SyncManager provides it through an
// adapter it owns; tests may give their own. Every call may come from the scanner
// thread (or several scan threads) while the run's other threads work.
class DRX_SyncScanHost {
 public:
  DRX_SyncScanHost() = default;
  DRX_SyncScanHost(const DRX_SyncScanHost&) = delete;
  DRX_SyncScanHost& operator=(const DRX_SyncScanHost&) = delete;
  virtual ~DRX_SyncScanHost() = default;

  // A record to fill (DRX_SyncManager::GetAction): 1 with *out set, 0 when none came within
  // timeout ms, -1 when none can be allocated (the scan ends with DRX_ERR_NO_OBJECT).
  virtual int GetAction(tagDRX_SYNC_ACTION** out, u32 timeout) = 0;
  // Total files + 1 and total bytes + size (under the run's counters lock).
  virtual void AddTotals(u64 size) = 0;
  // Error files + 1: a file the scan reports as not synchronized (a conflict).
  virtual void AddErrorFiles() = 0;
  // Adds a path to a set of the pair's new state (under the pair state's lock).
  virtual int UpdateSyncState(DRX_SyncPair* pair, u32 set, const char* path) = 0;
  // The path-table id of a directory, added when new, under the lock that the readers of
  // the table take. DRX_INVALID_ID when it cannot be made.
  virtual u32 GetDirId(const char* path) = 0;
  // The path table (for the lines of the sync actions log).
  virtual KRL_PathHash* GetPathHash() = 0;
  // The lock under which the table is read while other threads add to it (the table grows
  // as it fills, so an unlocked read may meet a freed index); null when the host's table
  // needs none.
  virtual DRX_Mutex* GetPathLock() { return nullptr; }
  virtual u32 GetProcessMode() = 0;
  virtual DRX_ProcessLog* GetProcessLog() = 0;
  virtual DRX_SyncLog* GetSyncLog() = 0;
  // 1 when the path, or a directory above it, is an edit that the pair's last run kept from
  // its deletion (DRX_SyncKeptEdits); read-only while the scan runs.
  virtual int IsKeptEdit(DRX_SyncPair* pair, const char* path) = 0;
  // The run's "AllowedRoots" as the copying threads get it (DRX_SyncWorkHost::GetLinkLimit):
  // the bound of the pair roots the scan lists and of the links it follows. Asked once, when
  // the scanner is made; unrestricted by default.
  virtual DRX_LinkLimit GetLinkLimit() { return DRX_LinkLimit(); }
  // The directories the run holds open for its user (DRX_SyncDirModes): a destination
  // directory of the user's own that the scan cannot list for its bits is held open there.
  // Null (by default) when the run holds none.
  virtual DRX_SyncDirModes* GetDirModes() { return nullptr; }
  // The directories the run's roots are (DRX_RootIdentities): every tree the scan opens, and
  // the roots it lists, are bound to them. Null: each tree takes its root as it finds it.
  virtual std::shared_ptr<DRX_RootIdentities> GetRootIdentities() { return nullptr; }
};

// What a worker needs of the run that owns it. DRX_SyncManager provides it through an
// adapter it owns; tests may give their own. Every call comes from worker threads while
// the run's other threads work, so each must be thread-safe.
class DRX_SyncWorkHost {
 public:
  DRX_SyncWorkHost() = default;
  DRX_SyncWorkHost(const DRX_SyncWorkHost&) = delete;
  DRX_SyncWorkHost& operator=(const DRX_SyncWorkHost&) = delete;
  virtual ~DRX_SyncWorkHost() = default;

  // The path of a directory id joined with a name, under the path table's lock; 0 when the
  // directory is unknown.
  virtual int BuildActionPath(u32 dirId, const char* name, std::string* out) = 0;
  // The file a worker starts on (progress views).
  virtual void SetCurrentFile(const char* text) = 0;
  // An action line of the sync actions log (when the command keeps one).
  virtual int AddSyncLogAction(tagDRX_SYNC_ACTION* action, double seconds, double mbPerSec, const char* result) = 0;
  // Synchronized bytes + bytes (per block written).
  virtual void AddSyncSpace(u64 bytes) = 0;
  // A copy done: synchronized files + 1, consecutive errors = 0.
  virtual void AddSyncFiles() = 0;
  // A copy failed: error files + 1 and consecutive errors + 1 as one step; the counts after
  // the step come back in *errorFiles and *consErrors.
  virtual void AddErrorFiles(u32* errorFiles, u32* consErrors) = 0;
  // The error that ends the run; set before the abort event.
  virtual void SetAbortStatusCode(u32 code) = 0;
  // The run's error limits (a run ends when a count exceeds its limit).
  virtual u32 GetMaxTotalErrors() = 0;
  virtual u32 GetMaxConsErrors() = 0;
  // 1 when the advanced option DRX_OPTION_LOG_ACTIVE_ACTIONS is on.
  virtual int IsLogActiveActions() = 0;
  // Hands a copy action back (state, sync log, completed count, recycling).
  virtual int ReleaseAction(tagDRX_SYNC_ACTION* action, int ok, double seconds, double mbPerSec) = 0;
  // The run's intent file of in-place (bit-level) writes; null when the run keeps none (no
  // state directory, tests): nothing is recorded then.
  virtual DRX_IntentFile* GetIntentFile() { return nullptr; }
  // Where the links a source tree follows may lead (the product configuration's
  // "AllowedRoots"); unrestricted by default.
  virtual DRX_LinkLimit GetLinkLimit() { return DRX_LinkLimit(); }
  // The directories the run's roots are: the worker's trees are bound to them. Null: each
  // tree takes its root as it finds it.
  virtual std::shared_ptr<DRX_RootIdentities> GetRootIdentities() { return nullptr; }
};
