// DRX_SyncDisplay: the preview view's feeder. On a thread of its own it walks a preview's
// action list from where it stopped, lets through the actions that pass the classification
// filter and queues their record pointers for the view, at most a set number in total. It
// neither classifies (the classifier does) nor owns or changes the list and its records.
#pragma once

#include <atomic>
#include <memory>

#include "libbase/drx_list.h"
#include "libbase/drx_queue.h"
#include "libbase/drx_thread.h"
#include "libcore/run/syncaction.h"
#include "libcore/preview/clsmodes.h"

class DRX_ConfigObj;
class DRX_FileTask;
class DRX_SearchRuleList;
class DRX_SyncActionList;
class KRL_Config;
class KRL_ConfigUser;

// Process status of the feeder (besides the thread statuses idle 10 and running 11).
inline constexpr u32 DRX_DISPLAY_STATUS_FAILED = 0;   // the thread could not start
inline constexpr u32 DRX_DISPLAY_STATUS_STOPPED = 1;  // StopProcess stopped it

// Defaults: the pointers queued in total, and the display queue's capacity.
inline constexpr u32 DRX_DISPLAY_MAX_ACTIONS = 100000;
inline constexpr u32 DRX_DISPLAY_QUEUE_CAPACITY = 1000000;

// The classification mode that filters by the selected categories; the rule-based modes are
// 100, 101, 102, 103, 105, 108, 115, 116, 122 and 128 (103 also reads each file's owner, 115
// its attributes); with any other mode nothing passes an active filter.
inline constexpr u32 DRX_DISPLAY_MODE_CATEGORIES = DRX_CLS_BY_ACTION_TYPE;

// Threads. The feeder's thread reads the action list only through GetActionCount and
// GetNextAction, so it never passes a record the list has not published, and the list may
// grow meanwhile (a client appending fetched pages). StartProcess, StopProcess, ClearAll,
// SetMaxActions and the filter and category accessors belong to the view's thread; the
// filter and the categories are filled only while the feeder is not running (after
// StopProcess or ClearAll, before StartProcess). The counters, the status and the display
// queue may be read from any thread while the feeder runs.
//
// The view takes the pointers out of the display queue (DRX_DataQueue::Pop) and must keep
// the list unchanged except for appends until the feeder is stopped and the queue drained.
class DRX_SyncDisplay : public DRX_ThreadObj {
 public:
  using DisplayQueue = DRX_DataQueue<tagDRX_SYNC_ACTION*>;

  // None of the three is owned; they must outlive the feeder. The filter is built on the user
  // configuration.
  DRX_SyncDisplay(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_ConfigObj* params);
  ~DRX_SyncDisplay() override;  // stops the thread, then ClearAll(1)
  // The feeder owns its queue, filter and categories; it is never copied.
  DRX_SyncDisplay(const DRX_SyncDisplay&) = delete;
  DRX_SyncDisplay& operator=(const DRX_SyncDisplay&) = delete;

  // Feeds `list` from its first action: at most maxActions pointers, through the filter when
  // filterActive (by `mode`). A running feeder is stopped and emptied first (its filter and
  // categories are kept). 0 without a message when a rule-based filter is empty or its
  // Init fails (status unchanged), 0 with an error and status 0 when the thread cannot start.
  int StartProcess(DRX_SyncActionList* list, u32 maxActions, int filterActive, u32 mode);
  // Unless idle (10): stops the thread, status 1, then ClearAll(clearAll). Always 1.
  int StopProcess(int clearAll);
  // Stops a running feeder, empties the display queue and starts the counters over; with
  // `all` also drops the filter's rules, the categories, the mode and the filter flag.
  // Always 1.
  int ClearAll(int all);

  DisplayQueue* GetDisplayQueue() { return &queue_; }
  // The view fills these while the feeder is stopped: the rules of the chosen category (for
  // a rule-based mode) or the category ids (mode 120; (destination-exists << 16) | type).
  DRX_SearchRuleList* GetClsFilter() { return filter_.get(); }
  DRX_List<unsigned long>* GetClsSelectedCategories() { return &categories_; }

  u32 GetReadyActions() const { return ready_.load(); }
  u32 GetSubmittedActions() const { return submitted_.load(); }
  u32 GetMaxActions() const { return max_actions_.load(); }
  void SetMaxActions(u32 maxActions) { max_actions_.store(maxActions); }
  int GetClsFilterActive() const { return filter_active_; }
  u32 GetClsMode() const { return mode_; }
  u32 GetProcessStatus() const { return status_.load(); }
  void SetProcessStatus(u32 status) { status_.store(status); }
  int IsProcessCompleted() const { return completed_.load(); }
  void SetProcessCompleted(int completed) { completed_.store(completed != 0 ? 1 : 0); }

  // The prefix, then "NA" when nothing was queued, else "<count> Sync Action" with "s" unless
  // the count is 1. Written within `size` bytes; 0 when it does not fit (text truncated).
  int BuildStatusString(const char* prefix, char* text, u32 size) const;
  // The directory of the action on its side (source for types 1, 3, 5, 7; destination for
  // 2, 4, 6, 8) from the list's paths; null for other types, an unknown id or no list.
  const char* GetActionDirName(const tagDRX_SYNC_ACTION* action) const;

  // Feeds until stopped or until max actions are queued; then IsProcessCompleted is 1.
  u32 ThreadFunc() override;

 protected:
  // One pass: at most `count` pointers queued (and a bounded number of actions examined),
  // from the action after the last examined one. 0 when the queue refused a pointer (that
  // action is tried again on the next pass).
  int ProcessActions(u32 count);
  // 1 when the action passes the filter of the current mode.
  int ClsFilterAction(const tagDRX_SYNC_ACTION* action);
  int ClsFilterActionByRules(u32 mode, const tagDRX_SYNC_ACTION* action);
  int ClsFilterActionBySat(const tagDRX_SYNC_ACTION* action) const;

 private:
  // Stops the thread (when one was started) and sets status 1.
  void StopThread();

  KRL_Config* const config_;
  KRL_ConfigUser* const user_config_;
  DRX_ConfigObj* const params_;

  std::atomic<u32> status_{DRX_THREAD_STATUS_IDLE};  // atomic: read by the view while the thread runs
  std::atomic<i32> completed_{0};                     // atomic: set by the thread when it ends
  std::atomic<u32> max_actions_{DRX_DISPLAY_MAX_ACTIONS};
  std::atomic<u32> ready_{0};      // atomic: actions examined, written by the thread
  std::atomic<u32> submitted_{0};  // atomic: pointers queued, written by the thread

  DisplayQueue queue_;  // has its own mutex and semaphore; holds pointers, owns no record

  // Set by the view's thread while no feeder thread runs, read by the thread (its start and
  // join order the accesses).
  DRX_SyncActionList* list_ = nullptr;
  int filter_active_ = 0;
  u32 mode_ = DRX_INVALID_ID;
  std::unique_ptr<DRX_SearchRuleList> filter_;
  DRX_List<unsigned long> categories_;

  // The thread's own while it runs; reset by the view's thread while it does not.
  const tagDRX_SYNC_ACTION* last_action_ = nullptr;  // the last action examined
  std::unique_ptr<DRX_FileTask> task_;               // what the rules are evaluated on
};
