// DRX_SyncPairState: the saved state of one stateful sync pair (SYNC-TWO-WAY-STATE, or a
// second destination in that mode): the last state that the previous completed run left,
// the new state this run builds, and their two state files. It decides nothing about files;
// the scanner asks it, the sync manager fills, commits and discards it.
//
// Each stateful pass of the pair keeps its own sets: the destination's pass (sync mode 8)
// sets 0-3, the second destination's pass (second-destination mode 9) the same four sets
// shifted by DRX_SYNC_STATE_DEST2_SETS, so that what the source and one destination synced
// never decides between the source and the other. Both live in the pair's one file and are
// committed together.
//
// How the sync manager drives it (the manager's own members are built with the engine):
//   InitSyncState     -> new DRX_SyncPairState; SetPairId; SetPairInfo(pair's modes and
//                        paths); SetStateKey(the command's); SetRunTime(the time taken
//                        just before the scan); OpenSyncState(state directory, command id);
//                        SetLastStateActive(DRX_SyncCommand::ValidateLastSync(pair))
//   UpdateSyncState / SyncStateAddErrorAction (pair, set, path) -> UpdateState(set, path)
//   scanner's questions -> IsInLastState(set, path) (or GetLastState() and IsLastStateActive())
//   commit (UpdateSyncState())  -> CloseSyncState(1), then Destroy
//   discard (DeleteSyncState()) -> CloseSyncState(0), then Destroy
// File format in docs/state-files.md.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_bloom.h"
#include "libbase/drx_object.h"

// The sets of a state.
enum : u32 {
  DRX_SYNC_STATE_SET_SYNCED = 0,       // present and in sync after the run
  DRX_SYNC_STATE_SET_REMOVED = 1,      // removed by the run (deletions that follow the other side)
  DRX_SYNC_STATE_SET_NOT_COPIED = 2,   // copies and directory creations that did not happen
  DRX_SYNC_STATE_SET_NOT_DELETED = 3,  // deletions that did not happen
};
inline constexpr u32 DRX_SYNC_STATE_SET_COUNT = 4;
// The second destination's pass keeps set n of its own as set n + this.
inline constexpr u32 DRX_SYNC_STATE_DEST2_SETS = 4;
inline constexpr u32 DRX_SYNC_STATE_CAPACITY_SYNCED = 1013417;
inline constexpr u32 DRX_SYNC_STATE_CAPACITY_OTHER = 253313;
inline constexpr u32 DRX_SYNC_STATE_RATE = 100;
// Version of the pair header kept in the state file's owner block. Version 1 (no state key,
// no run time) is still read.
inline constexpr u32 DRX_SYNC_STATE_HEADER_VERSION = 2;
// The run time of a state that does not record one (a version 1 header).
inline constexpr u64 DRX_SYNC_STATE_NO_RUN_TIME = 0;

// What a state file says about the pair it belongs to. A last state is used only when
// every field but the version and the run time equals the pair's.
struct tagDRX_SYNC_STATE_HEADER {
  u32 formatVersion = DRX_SYNC_STATE_HEADER_VERSION;
  u32 commandId = 0;
  u32 pairId = 0;
  u32 syncMode = 0;
  u32 dest2Mode = 0;
  std::string source;
  std::string destination;
  std::string destination2;
  // The state identity of the command (DRX_SyncPairState::GetStateKey); a version 1 header
  // has the one of its command id.
  std::string stateKey;
  // The time taken just before the scan that built the actions of the run that committed
  // this state, in nanoseconds since 1601 (DRX_GetAbsTimeNs); DRX_SYNC_STATE_NO_RUN_TIME
  // when the file does not record it.
  u64 runTime = DRX_SYNC_STATE_NO_RUN_TIME;
};

// The header as the owner block of a state file (always the current version), and back
// (either version; 0 on any malformed block: wrong length, a path or key of DRX_MAX_PATH
// bytes or more, bytes left over, an unknown version).
int DRX_EncodeSyncStateHeader(const tagDRX_SYNC_STATE_HEADER& header, std::string* block);
int DRX_DecodeSyncStateHeader(const std::string& block, tagDRX_SYNC_STATE_HEADER* header);
// The name of the first field that tells another pair's state, or null when the headers
// belong to the same pair (the version and the run time are not compared).
const char* DRX_CompareSyncStateHeaders(const tagDRX_SYNC_STATE_HEADER& a, const tagDRX_SYNC_STATE_HEADER& b);

// The modification time a state file takes when it is placed under another command: the
// commit time the next run compares change times with (docs/state-files.md).
enum class DRX_StateFileTime {
  kKeep,     // the file's own: a copy made on this machine keeps the time of its commit
  kRunTime,  // the run time its header records (at most now): a file that arrived without it
};

// Makes the closed state file `fileName` the last state of the pair that `owner` describes
// (command id, pair id, state key, sync modes and roots; its run time is not used). Of what
// the file says, only what the state is about is believed: its sync modes and roots must be
// the owner's, else DRX_ERR_STATE_OTHER_PAIR. Its ids and key are replaced by the owner's, so
// that the strict header check of the owner's next run takes it; the sets stay byte for byte
// and the file takes its modification time by `time` (a new file renamed over it in one step).
// 0 with *error and *reason (one sentence naming the file's fault, or the failure): a damaged
// file DRX_ERR_RECORD_FILE, another pair's DRX_ERR_STATE_OTHER_PAIR (see DRX_IsStateRefusal),
// else the platform's code; the file is then as it was.
int DRX_RestampSyncStateFile(const char* fileName, const tagDRX_SYNC_STATE_HEADER& owner, DRX_StateFileTime time,
                             u32* error, std::string* reason);
// 1 for a code of DRX_RestampSyncStateFile that says the file can be no state of that pair
// (damaged, another pair's, a header this version does not read), rather than that it could
// not be read or written.
int DRX_IsStateRefusal(u32 code);

class DRX_SyncPairState : public DRX_Object {
 public:
  DRX_SyncPairState() = default;
  // Deletes both state objects; an open new-state file is closed without its end record
  // and is deleted by the next OpenSyncState.
  ~DRX_SyncPairState() override = default;

  // 1 when a pair with these modes keeps state (sync mode 8 or second-destination mode 9).
  static int IsStatefulPair(u32 syncMode, u32 dest2Mode);
  // 1 when the pass of the destination (secondDest 0: sync mode 8) or of the second
  // destination (1: second-destination mode 9) keeps state; only such a pass reads or adds.
  static int IsStatefulPass(u32 syncMode, u32 dest2Mode, int secondDest);
  // The set of the pair state that holds set `set` (0-3) of a pass.
  static u32 GetPassSet(u32 set, int secondDest) { return secondDest != 0 ? set + DRX_SYNC_STATE_DEST2_SETS : set; }
  // The state identity of a configured command (and of the self test's): its id as four
  // decimal digits at least.
  static std::string GetStateKey(u32 commandId);
  // The state identity of a command run from an XML file: "x" and the first 16 hex digits of
  // the SHA-256 of the file's absolute path, a NUL byte and the command's name. It never
  // equals the identity of a configured command, and two files never share one.
  static std::string MakeXmlStateKey(const char* absolutePath, const char* commandName);
  // "<directory>/<state key>_<pair id>_last_state.bin" (or "_new_state.bin"), the pair id as
  // four decimal digits at least; the second form takes the key of a command id.
  static std::string GetStateFileName(const char* directory, const std::string& stateKey, u32 pairId, int newState);
  static std::string GetStateFileName(const char* directory, u32 commandId, u32 pairId, int newState);
  // The limits a state file of a pair is loaded with: the capacities and rate of the sets
  // this class creates, no other set.
  static const tagDRX_BLOOM_LIMITS& GetLoadLimits();

  // The pair this state belongs to; set both before OpenSyncState or CheckSyncState.
  void SetPairId(u32 pairId) { pair_id_ = pairId; }
  u32 GetPairId() const { return pair_id_; }
  // Sync mode, second-destination mode and the three roots of the pair; they go into the
  // new state file's header and must equal a last state file's header for it to be used.
  // With second-destination mode 9 the states also hold that pass's sets, and a last state
  // without them (written while both passes shared sets 0-3) is not used.
  // Refused (0, level-5 report) for a path of DRX_MAX_PATH bytes or more.
  int SetPairInfo(u32 syncMode, u32 dest2Mode, const char* source, const char* destination, const char* destination2);

  // The state identity the file names and the header use (GetStateKey, MakeXmlStateKey);
  // empty, the default, means the one of the command id given to OpenSyncState. Set before
  // OpenSyncState or CheckSyncState.
  void SetStateKey(const std::string& stateKey) { state_key_ = stateKey; }
  // The run time the new state records (see tagDRX_SYNC_STATE_HEADER::runTime): the time
  // taken just before the scan. Set before OpenSyncState; without it the new state records
  // none, and the run after it keeps every file whose other side was deleted.
  void SetRunTime(u64 runTime) { run_time_ = runTime; }
  // The run time the loaded last state records (DRX_SYNC_STATE_NO_RUN_TIME when none is
  // loaded or its file records none).
  u64 GetLastRunTime() const { return last_run_time_; }
  // When the run that committed the loaded last state ended: the last-state file's own
  // modification time, written by that commit after every copy and deletion of the run
  // (DRX_SYNC_STATE_NO_RUN_TIME when no state is loaded, its file records no run time or its
  // time cannot be read). A change time not after it may be that run's own doing; one after
  // it never is.
  u64 GetLastCommitTime() const { return last_commit_time_; }

  // Opens the state of a run: creates the state directory when missing (0700); loads the
  // last state when its file exists; deletes a new-state file left by an interrupted run;
  // creates the new state with its sets (four, or eight with the second destination's) and
  // its file. A null or empty directory means
  // the data root's state directory (KRL_GetStateDir).
  // - A last-state file that fails its check is damaged: it is kept aside under
  //   "<name>.corrupt-<local time>" (level-5 report) and the run goes on without a last
  //   state. When it cannot be moved aside it stays in place and the next commit replaces it.
  //   One that cannot be read for another reason (permissions, I/O) is kept and the result
  //   is 0 (the run does not start).
  // - A last state whose header does not match this pair is loaded but inactive and cannot
  //   be activated (level-4 report); the next commit replaces its file.
  // Level-5 reports and 0 on every failure; refused while a state is open.
  int OpenSyncState(const char* stateDirectory, u32 commandId);

  // Ends the state of a run. Always drops the last state. With commit 1: closes the new
  // state file (end record, sync), renames it over the last-state file and syncs the
  // directory; 0 when that fails (reported; a file that did not close is deleted, one that
  // closed but could not be renamed is left for the next OpenSyncState to delete). With
  // commit 0: deletes the new-state file. 1 otherwise, also when no state was open.
  int CloseSyncState(int commit);

  // 1 when the state directory exists and this pair's last-state file exists, loads and
  // matches the pair (ids and SetPairInfo, and the second destination's sets where the pair
  // needs them). Creates nothing and keeps nothing loaded.
  int CheckSyncState(const char* stateDirectory, u32 commandId);

  // Adds a path to a set of the new state; does nothing when no new state is open or the
  // path is null or empty. Safe from several threads at once. 0 when the addition was lost
  // (the state is then incomplete and the commit will fail).
  int UpdateState(u32 set, const char* path);

  // 1 when the last state is active and its set (0-7, see GetPassSet) holds the path (exact:
  // a filter hit alone never counts). Reads only; safe from several scanner threads while no
  // Open or Close runs.
  int IsInLastState(u32 set, const char* path) const;

  // The last state is active when it was loaded, its header matched, and the caller has not
  // turned it off (the manager turns it off when the command's last-sync record does not
  // confirm it). Activating a state that is missing or did not match is refused (0).
  int IsLastStateActive() const { return last_state_active_; }
  int SetLastStateActive(int active);
  // 1 when a last state was loaded and its header matched the pair.
  int IsLastStateConfirmed() const { return last_state_confirmed_; }

  // The state objects (owned here), or null. The new state's pointer is read under the lock
  // that guards it; additions go through UpdateState only, so a caller looks at the object
  // only while no Open or Close runs.
  DRX_BloomState* GetLastState() const { return last_state_.get(); }
  DRX_BloomState* GetNewState() const;
  const char* GetLastStateFile() const { return last_state_file_.c_str(); }
  const char* GetNewStateFile() const { return new_state_file_.c_str(); }

 private:
  tagDRX_SYNC_STATE_HEADER ExpectedHeader(u32 commandId) const;
  // 1 when the pair's states hold the second destination's sets too.
  int HasSecondDestSets() const { return pair_info_.dest2Mode == 9 ? 1 : 0; }
  std::string KeyOf(u32 commandId) const { return state_key_.empty() ? GetStateKey(commandId) : state_key_; }
  // Moves a damaged last-state file out of the way (or leaves it for the commit to replace).
  void KeepDamagedFile();
  int LoadLastState(const std::string& fileName, u32 commandId, int forCheck,
                    std::unique_ptr<DRX_BloomState>* state, const char** mismatch, u64* runTime, u32* error);

  // Set on the manager's (or caller's) thread while no scanner or worker runs; read-only
  // while they run (no lock).
  u32 pair_id_ = 0;
  std::string state_key_;  // empty: the command id's
  u64 run_time_ = DRX_SYNC_STATE_NO_RUN_TIME;
  u64 last_run_time_ = DRX_SYNC_STATE_NO_RUN_TIME;
  u64 last_commit_time_ = DRX_SYNC_STATE_NO_RUN_TIME;
  i32 last_state_active_ = 0;
  i32 last_state_confirmed_ = 0;
  tagDRX_SYNC_STATE_HEADER pair_info_;  // syncMode, dest2Mode and the roots
  std::string last_state_file_;
  std::string new_state_file_;
  std::unique_ptr<DRX_BloomState> last_state_;  // read by scanner threads, changed only by Open/Close

  // Guards new_state_ (the pointer and the object's content): additions come from the
  // scanner, the manager and the copy workers at once.
  mutable std::mutex update_mutex_;
  std::unique_ptr<DRX_BloomState> new_state_;  // guarded by update_mutex_
};

// The edits of a SYNC-TWO-WAY pair (no saved state; mode 3 or a second destination in it)
// that a run kept from their deletion: a destination file that changed after the scan, or a
// destination directory that still held something when its deletion came. That mode deletes
// what is only in the destination, so without this list the next run would delete the edit
// after all; with it, the next run copies the kept item to the source instead (an edit wins
// over a deletion). The list lives in "<state key>_<pair id>_kept.bin" in the state
// directory (the state file format of docs/state-files.md with one set of path hashes and
// the pair header); a run that reaches its end replaces it with what it kept (or removes
// it when it kept nothing), an interrupted run leaves it.
//
// Threads: Open and Close on the manager's thread while no scanner or worker runs; IsKept
// from the scan threads (read-only); Add from the manager's thread (its own lock).
class DRX_SyncKeptEdits {
 public:
  DRX_SyncKeptEdits() = default;
  DRX_SyncKeptEdits(const DRX_SyncKeptEdits&) = delete;
  DRX_SyncKeptEdits& operator=(const DRX_SyncKeptEdits&) = delete;

  // 1 for a pair one of whose passes is SYNC-TWO-WAY (sync mode 3, second-destination
  // mode 4).
  static int IsKeptEditsPair(u32 syncMode, u32 dest2Mode);
  static std::string GetFileName(const char* directory, const std::string& stateKey, u32 pairId);

  // Loads the list the pair's last completed run left. No file is an empty list; a damaged
  // file is kept aside (as a damaged state is) and one of another pair is not used (both
  // reported; the run goes on with an empty list). 0 when an existing file cannot be read
  // for another reason (permissions, I/O): the run does not start rather than delete what
  // the list keeps. A null or empty directory means the data root's state directory.
  int Open(const char* stateDirectory, const tagDRX_SYNC_STATE_HEADER& pair);
  // 1 when the last run kept `path` or a directory above it.
  int IsKept(const char* path) const;
  // Adds a path this run keeps.
  void Add(const std::string& path);
  // Commit (1): the file is replaced by what this run kept, or removed when it kept
  // nothing; 0 when it cannot be written (reported). Discard (0): the file stays as it was.
  int Close(int commit);

 private:
  std::string directory_;
  std::string file_;
  std::string header_;  // the pair header, encoded
  std::unique_ptr<DRX_BloomState> last_;  // read-only between Open and Close
  mutable std::mutex mutex_;
  std::vector<std::string> added_;  // guarded by mutex_
};
