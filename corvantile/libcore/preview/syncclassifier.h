// DRX_SyncClassifier: sorts the actions of a preview list into named categories by one
// classification mode (extension, plug-in class, size, owner, age, date, attributes, top
// directory, action type, hour, month), counting files and bytes per category. It runs on
// its own thread over a list that may still grow, or at once for a caller (DoClassify).
// Showing the categories is the preview dialog's and the display feeder's.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_hash.h"
#include "libbase/drx_mempool.h"
#include "libbase/drx_thread.h"
#include "libbase/drx_time.h"
#include "libcore/run/syncaction.h"
#include "libcore/preview/clscommand.h"
#include "libcore/preview/clsmodes.h"
#include "libcore/preview/clsmodule.h"
#include "libcore/preview/clsresults.h"
#include "libkrl/krl_filetask.h"

class DRX_ConfigObj;
class DRX_SyncActionList;
class KRL_Config;
class KRL_ConfigUser;


// Process status of a classification.
inline constexpr u32 DRX_CLS_STATUS_FAILED = 0;
inline constexpr u32 DRX_CLS_STATUS_COMPLETED = 1;
inline constexpr u32 DRX_CLS_STATUS_IDLE = 10;
inline constexpr u32 DRX_CLS_STATUS_RUNNING = 11;

// Actions a running classifier takes between two looks at its stop event.
inline constexpr u32 DRX_CLS_BATCH = 1000;

// The classification plug-in the plug-in mode uses.
inline constexpr const char* DRX_CLS_DEFAULT_PLUGIN = "Default File Classification Plugin";

// One category: its texts live in the classifier's pool (or the caller's, see DoClassify).
struct tagDRX_CLS_CATEGORY {
  char* name;    // the category's name
  char* sample;  // the first file's name (extension mode, files with an extension), or null
  u32 files;     // files counted in it
  u64 size;      // their bytes
};

// What a reader shows of one category.
struct DRX_ClsCategoryInfo {
  std::string name;
  std::string sample;
  u32 files = 0;
  u64 bytes = 0;
};

// A consistent picture of a classification, as of one batch.
struct DRX_ClsSnapshot {
  u32 update_id = 0;      // batches done; grows whenever the picture changes
  u32 ready_actions = 0;  // actions looked at
  u32 total_files = 0;    // files put into at least one category
  u64 total_space = 0;    // their bytes
  std::vector<DRX_ClsCategoryInfo> categories;  // in the order they were made
};

// Threads. One pass at a time: StartProcess, StopProcess, ClearAll and DoClassify are called
// from one owner thread. While a pass runs, the category records, the hash, the plug-in module
// and the results module belong to the classifier's thread; after every batch the thread
// copies the counts into the published picture under snapshot_mutex_. Other threads read that
// picture (GetSnapshot and the counters) or the atomics, never the records themselves. The
// records (GetCatHash, GetResultsModule, ...) may be read once the pass has stopped, or after
// DoClassify. The thread reads the list only up to its published count and never changes it.
class DRX_SyncClassifier : public DRX_ThreadObj {
 public:
  DRX_SyncClassifier(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options);
  ~DRX_SyncClassifier() override;
  DRX_SyncClassifier(const DRX_SyncClassifier&) = delete;
  DRX_SyncClassifier& operator=(const DRX_SyncClassifier&) = delete;

  // Stops a running pass, forgets every result and starts the thread on `list` (kept by the
  // caller until the pass is stopped) in `mode`: it classifies the actions in batches of
  // 1000 as they are published and goes on until StopProcess, so actions appended later are
  // classified too. 0 (status 0, level-5 report) when the thread cannot start.
  int StartProcess(DRX_SyncActionList* list, u32 mode);
  // Stops the thread (within 200 ms) unless the classifier is idle; status 10. Always 1.
  int StopProcess();
  // Stops a running pass and forgets every category, counter and plug-in result; the own
  // pool is reset (0 when that fails). The list pointer stays.
  int ClearAll();
  int Init() { return ClearAll(); }
  // Classifies the whole published list at once on the caller's thread. A non-null pool
  // takes the categories and their texts instead of the own pool until the next ClearAll;
  // the caller keeps it alive that long and resets it itself. 1 (status 1) when done; 0
  // (status 0) without a list, or in plug-in mode without the plug-in.
  int DoClassify(DRX_SyncActionList* list, u32 mode, DRX_MemPool1* pool);

  // ---- read from any thread ----
  u32 GetProcessStatus() const { return status_.load(std::memory_order_acquire); }
  int IsClsCompleted() const { return completed_.load(std::memory_order_acquire); }
  u32 GetClsMode() const { return mode_.load(std::memory_order_relaxed); }
  u32 GetUpdateId() const { return published_id_.load(std::memory_order_acquire); }
  u32 GetReadyActions() const;
  u32 GetTotalFiles() const;
  u64 GetTotalSpace() const;
  u32 GetTotalCategories() const;
  // The published picture; readers call it when GetUpdateId differs from what they show.
  // Reuses the strings of *snapshot where it can. Always 1 (0 for a null argument).
  int GetSnapshot(DRX_ClsSnapshot* snapshot) const;

  // ---- read once the pass has stopped (see Threads) ----
  DRX_NameHashTable<tagDRX_CLS_CATEGORY*>* GetCatHash() { return &categories_; }
  DRX_ClsModule* GetModule() { return &module_; }
  DRX_ClsResultsModule* GetResultsModule() { return &results_; }
  DRX_ClsCommand* GetClsCommand() { return &command_; }
  // The file side of an action (actioninfo.h); the directory needs the list of the pass.
  u64 GetActionSize(const tagDRX_SYNC_ACTION* action) const;
  u64 GetActionAbsDate(const tagDRX_SYNC_ACTION* action) const;
  const char* GetActionDirName(const tagDRX_SYNC_ACTION* action) const;

  // ---- the classifier's own thread (or DoClassify's caller) ----
  u32 ThreadFunc() override;
  // Clears the module and loads the default classification plug-in named in the user
  // options' plug-in list. 0 with a level-5 report when it is not listed or cannot be read.
  int InitModule();
  // Counts the action's file in the category `name`, made on first use (with the action's
  // name as its sample when `keepSample`). 0 when the category cannot be made.
  int UpdateCategory(const char* name, const tagDRX_SYNC_ACTION* action, int keepSample);
  // The category `name`, made empty (0 files) when missing; 0 with a level-5 report when it
  // cannot be made.
  int GetCategory(const char* name, tagDRX_CLS_CATEGORY** category);

 private:
  using Classify = int (DRX_SyncClassifier::*)(const tagDRX_SYNC_ACTION*);
  struct ModeRow;
  static const ModeRow* FindMode(u32 mode);

  // Everything a new pass starts from; 0 (status 0, report) without a list.
  int PreparePass(DRX_SyncActionList* list, u32 mode, const char* method);
  // Loads the plug-in for mode 101 when it is not loaded yet.
  int PreparePlugin();
  // Takes at most `count` published actions after the last one looked at. A non-null
  // `stop` is looked at every few actions; a set stop ends the batch early.
  void ClassifySyncActions(u32 count, DRX_Event* stop);
  // Copies the counters and categories into the published picture; update id + 1.
  void Publish();
  // Adds one file of the action to the totals.
  void CountFile(const tagDRX_SYNC_ACTION* action);
  // The category of `name` or a new one (empty, with `sample` when not null); null when it
  // cannot be made (level-5 report).
  tagDRX_CLS_CATEGORY* FindOrMakeCategory(const char* name, const char* sample);
  // UpdateCategory and CountFile when that succeeds.
  int CountInCategory(const char* name, const tagDRX_SYNC_ACTION* action, int keepSample);
  // The local calendar of a file time; 0 when it cannot be converted.
  static int LocalDate(u64 absTime, tagDRX_DATE* date, tagDRX_TIME* time);
  // The action's full path into path_; 0 when it has none.
  int BuildFullPath(const tagDRX_SYNC_ACTION* action);

  int ClassifyActionByExtension(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByPlugin(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionBySize(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByUser(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByTime(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByDate(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByAttr(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByDirectory(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByType(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByHour(const tagDRX_SYNC_ACTION* action);
  int ClassifyActionByMonth(const tagDRX_SYNC_ACTION* action);

  KRL_Config* product_;     // not owned
  KRL_ConfigUser* user_;    // not owned
  DRX_ConfigObj* options_;  // not owned

  // Set by the owner before the thread starts and after it ended; read by anyone.
  std::atomic<u32> status_{DRX_CLS_STATUS_IDLE};
  std::atomic<int> completed_{0};  // 1 once the pass (thread or DoClassify) has ended
  std::atomic<u32> mode_{0};
  i64 today_ = 0;  // local day number when the pass started; written before the thread starts
  DRX_SyncActionList* list_ = nullptr;  // the owner's; written before the thread starts

  // The pass's own: written by the classifier's thread while a pass runs.
  u32 update_id_ = 0;
  u32 ready_actions_ = 0;
  const tagDRX_SYNC_ACTION* last_action_ = nullptr;
  u32 total_categories_ = 0;
  u32 total_files_ = 0;
  u64 total_space_ = 0;
  DRX_ClsModule module_;
  DRX_ClsCommand command_;
  DRX_ClsResultsModule results_;
  DRX_List<DRX_ClsClass*> matched_;       // plug-in classes of one file
  u32 plugin_reads_ = 0;                  // DRX_ACTION_TASK_ bits the plug-in's rules need
  DRX_Event* pass_stop_ = nullptr;        // the running batch's stop event (null: none)
  DRX_FileTask task_;                     // the file of one action in plug-in mode
  std::string path_;                      // the full path of one action (owner, attributes)
  std::string owner_;                     // the owner of one file
  DRX_NameHashTable<tagDRX_CLS_CATEGORY*> categories_;
  std::vector<tagDRX_CLS_CATEGORY*> order_;  // the categories in the order they were made
  DRX_MemPool1 pool_;
  DRX_MemPool1* pool_in_use_ = &pool_;

  // The published picture.
  mutable std::mutex snapshot_mutex_;
  DRX_ClsSnapshot published_;                // guarded by snapshot_mutex_
  std::atomic<u32> published_id_{0};         // atomic: published_.update_id, stored after it
};
