// DRX_SyncActionList: the pending actions a preview run found, with the directory paths they
// name by id and the selected totals. The server pages it to clients as record text; clients
// rebuild an equal list from the pages. It does not run the preview (DRX_SyncManager does).
#pragma once

#include <atomic>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libcore/run/syncaction.h"
#include "libkrl/krl_pathhash.h"

class DRX_SyncManager;

// Start modes of GetActions.
inline constexpr u32 DRX_ACTIONS_FROM_START = 0;
inline constexpr u32 DRX_ACTIONS_CONTINUE = 1;

// Threads. One thread appends (the engine on the server, the preview dialog on a client);
// other threads may read at the same time through GetActionCount/GetNextAction, which only
// reach records that were complete before they were counted. Clearing, loading, paging and
// selection changes are not done while another thread appends or reads: on the server the
// task manager's thread does all of them; a run marks the list with SetRunActive so that
// paging and selection wait for the run's end.
class DRX_SyncActionList : public DRX_Object {
 public:
  DRX_SyncActionList();
  ~DRX_SyncActionList() override;
  DRX_SyncActionList(const DRX_SyncActionList&) = delete;
  DRX_SyncActionList& operator=(const DRX_SyncActionList&) = delete;

  // ---- members ----
  tagDRX_SYNC_LIST* GetActionList() { return &chain_; }
  DRX_SyncActionPool* GetMemPool() { return &pool_; }
  // The path table itself: for the thread that fills the list. Reader threads use GetDirPath.
  KRL_PathHash* GetPathHash() { return &paths_; }
  const KRL_PathHash* GetPathHash() const { return &paths_; }
  // The path of a directory id, or null; safe while pages are appended. The text stays valid
  // until ClearAll or Deserialize.
  const char* GetDirPath(u32 dirId) const;
  // The id of a directory path, added when new (KRL_PathHash::GetPathId), under the lock that
  // GetDirPath takes: the scanner adds paths this way while other threads read them.
  u32 AddDirPath(const char* path);
  // That lock (recursive), for a reader that hands the table itself to code that reads it
  // (the sync actions log) while the scanner may add paths.
  DRX_Mutex* GetPathLock() const { return &paths_mutex_; }

  // ---- the chain ----
  // Links a complete record at the end and only then counts it. The record must come from
  // this list's pool; its next member is set to null.
  int AppendAction(tagDRX_SYNC_ACTION* action);
  // The records published so far (acquire: their fields and links are visible).
  u32 GetActionCount() const { return chain_.count.load(std::memory_order_acquire); }
  // A reader's step: the record after `cursor` (the first record for a null cursor), where
  // `examined` is the number of records the reader has passed; null while no further record
  // is published.
  tagDRX_SYNC_ACTION* GetNextAction(const tagDRX_SYNC_ACTION* cursor, u32 examined) const;

  // ---- selected totals (no lock; single values are read and written atomically) ----
  u32 GetSelectedFiles() const { return selected_files_.load(std::memory_order_relaxed); }
  u32 GetSelectedDirs() const { return selected_dirs_.load(std::memory_order_relaxed); }
  u64 GetSelectedSpace() const { return selected_space_.load(std::memory_order_relaxed); }
  void SetSelectedFiles(u32 count) { selected_files_.store(count, std::memory_order_relaxed); }
  void SetSelectedDirs(u32 count) { selected_dirs_.store(count, std::memory_order_relaxed); }
  void SetSelectedSpace(u64 bytes) { selected_space_.store(bytes, std::memory_order_relaxed); }
  void AddSelectedFiles() { selected_files_.fetch_add(1, std::memory_order_relaxed); }
  void AddSelectedDirs() { selected_dirs_.fetch_add(1, std::memory_order_relaxed); }
  void AddSelectedSpace(u64 bytes) { selected_space_.fetch_add(bytes, std::memory_order_relaxed); }
  // Copies the selected files, directories and bytes of the manager that ran the preview
  // (built with the sync manager); always 1.
  int Update(DRX_SyncManager* manager);
  // The subtractions stop at 0.
  void DelSelectedFiles();
  void DelSelectedDirs();
  void DelSelectedSpace(u64 bytes);

  // ---- the run that fills the list ----
  // Set while a run fills or executes the list; paging and selection changes are refused
  // meanwhile. ClearAll does not change it.
  void SetRunActive(int active) { run_active_.store(active != 0, std::memory_order_release); }
  int IsRunActive() const { return run_active_.load(std::memory_order_acquire) ? 1 : 0; }

  // Forgets every record (the pool is reset), every path and every agent cursor; totals 0.
  int ClearAll();

  // "Create Destination File", "Update Source File", ...
  const char* GetActionDescription(const tagDRX_SYNC_ACTION* action) const;

  // ---- records ----
  // The saved list: "SelectedFiles", "SelectedDirs", "SelectedSpace", child "PathHash", child
  // "ActionList" with one action line per record.
  int Serialize(DRX_ConfigObj* record);
  // Replaces the whole list by a saved list; a record that names an unknown directory or
  // holds a malformed line fails the load.
  int Deserialize(DRX_ConfigObj* record);

  // Server side of paging: adds to `page` at most maxCount actions for the agent, from the
  // first action (start mode 0) or after the last one this agent received (start mode 1),
  // with the paths they use and the page's totals. Refused while the run is active.
  int GetActions(u32 agentId, u32 startMode, u32 maxCount, DRX_ConfigObj* page);
  // Forgets where the agent's paging stands (its connection has gone); on the paging thread.
  void ForgetAgent(u32 agentId);
  // Client side of paging: appends a page's actions (all or none), files its paths and adds
  // its totals.
  int AddActions(DRX_ConfigObj* page);
  // Client side of a selection change: one u32 field per action in chain order, named by the
  // action's name ("" for an action without a name), holding its selected value.
  int GetSelection(DRX_ConfigObj* selection);
  // Server side of a selection change: walks the selection's fields and the chain together,
  // sets each action's selected value and moves the totals by every action whose selection
  // changed. Refused while the run is active.
  int UpdateActions(DRX_ConfigObj* selection);

  // The console listing: "No sync actions to display.\n\n", or "%u File Sync Actions:\n\n"
  // and one "%-30s - %s\n" line per action (description, path). Show prints it.
  std::string GetListing() const;
  int Show() const;

 private:
  using Cursor = DRX_ListItem<tagDRX_SYNC_ACTION*>;

  // Reads the "ActionList" child into unlinked records of this pool; all or none.
  int ReadActionList(DRX_ConfigObj* record, tagDRX_SYNC_LIST* read);
  // Links a chain of records read by ReadActionList, one by one, each counted after linking.
  void AppendChain(tagDRX_SYNC_ACTION* first);
  // 1 when every directory id of the chain is none or has a path.
  int ResolveDirs(const tagDRX_SYNC_ACTION* first, const char* method) const;
  // Moves the totals by one action entering (+1) or leaving (-1) the selection.
  void CountSelection(const tagDRX_SYNC_ACTION* action, int direction);

  std::atomic<u32> selected_files_{0};
  std::atomic<u32> selected_dirs_{0};
  std::atomic<u64> selected_space_{0};
  tagDRX_SYNC_LIST chain_;                // appended by one thread; readers go by its count
  DRX_SyncActionPool pool_;               // owns every record and name of the chain
  KRL_PathHash paths_;                    // guarded by paths_mutex_ inside this class
  mutable DRX_Mutex paths_mutex_;         // pages add paths while reader threads look them up
  DRX_List<tagDRX_SYNC_ACTION*> cursors_; // the paging thread's: id = agent id, data = last action sent
  std::atomic<bool> run_active_{false};
};
