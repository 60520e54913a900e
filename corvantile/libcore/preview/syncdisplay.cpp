// The preview view's feeder: walks a preview action list on its own thread and queues the
// pointers of the actions that pass the classification filter for the view.
#include "libcore/preview/syncdisplay.h"

#include <cinttypes>
#include <cstdio>

#include "libbase/drx_report.h"
#include "libcore/preview/actioninfo.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_filetask.h"
#include "libkrl/krl_rules.h"

namespace {

// A pass queues at most this many pointers and examines at most this many actions, so the
// thread looks at its stop event often even when the filter rejects most of the list.
constexpr u32 kPassPointers = 200;
constexpr u32 kPassExamined = 2000;
// The wait on the stop event once the feeder has caught up with the list (or the queue
// refused a pointer).
constexpr u32 kIdleWaitMs = 100;

// The rule-based classification modes and what the file task of each reads from the file
// itself besides the action's own fields.
struct RuleMode {
  u32 mode;
  u32 read;  // DRX_ACTION_TASK_* bits
};
constexpr RuleMode kRuleModes[] = {
    {DRX_CLS_BY_EXTENSION, 0}, {DRX_CLS_BY_PLUGIN, 0}, {DRX_CLS_BY_SIZE, 0},
    {DRX_CLS_BY_OWNER, DRX_ACTION_TASK_OWNER}, {DRX_CLS_BY_AGE, 0}, {DRX_CLS_BY_DATE, 0},
    {DRX_CLS_BY_ATTRIBUTES, DRX_ACTION_TASK_ATTRIBUTES}, {DRX_CLS_BY_DIRECTORY, 0},
    {DRX_CLS_BY_HOUR, 0}, {DRX_CLS_BY_MONTH, 0},
};

const RuleMode* FindRuleMode(u32 mode) {
  for (const RuleMode& row : kRuleModes) {
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

}  // namespace

DRX_SyncDisplay::DRX_SyncDisplay(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_ConfigObj* params)
    : config_(config),
      user_config_(userConfig),
      params_(params),
      queue_(DRX_DISPLAY_QUEUE_CAPACITY),
      filter_(std::make_unique<DRX_SearchRuleList>(userConfig)),
      task_(std::make_unique<DRX_FileTask>()) {
  SetReportThreadErrors(0);  // StartProcess reports a failed start in its own words
  SetValid(queue_.IsValid());
}

DRX_SyncDisplay::~DRX_SyncDisplay() {
  Unlock(__FILE__);  // the thread reads this object's members: it ends before they go
  ClearAll(1);
}

int DRX_SyncDisplay::StartProcess(DRX_SyncActionList* list, u32 maxActions, int filterActive, u32 mode) {
  if (status_.load() == DRX_THREAD_STATUS_RUNNING) ClearAll(0);
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncDisplay::StartProcess: no action list to display");
    return 0;
  }
  list_ = list;
  ready_.store(0);
  submitted_.store(0);
  last_action_ = nullptr;
  filter_active_ = filterActive;
  mode_ = mode;
  max_actions_.store(maxActions);
  if (filterActive && mode != DRX_DISPLAY_MODE_CATEGORIES &&
      (filter_->GetRuleCount() == 0 || !filter_->Init(config_, user_config_, params_))) {
    return 0;
  }
  status_.store(DRX_THREAD_STATUS_RUNNING);
  completed_.store(0);
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncDisplay::StartProcess: cannot start process thread (ERR:%" PRIu32 ")",
                 error);
    status_.store(DRX_DISPLAY_STATUS_FAILED);
    return 0;
  }
  return 1;
}

void DRX_SyncDisplay::StopThread() {
  Unlock(__FILE__);
  status_.store(DRX_DISPLAY_STATUS_STOPPED);
}

int DRX_SyncDisplay::StopProcess(int clearAll) {
  if (status_.load() != DRX_THREAD_STATUS_IDLE) {
    StopThread();
    ClearAll(clearAll);
  }
  return 1;
}

int DRX_SyncDisplay::ClearAll(int all) {
  if (status_.load() == DRX_THREAD_STATUS_RUNNING) StopThread();
  tagDRX_SYNC_ACTION* dropped = nullptr;
  while (queue_.Pop(0, &dropped)) {
  }
  ready_.store(0);
  submitted_.store(0);
  last_action_ = nullptr;
  completed_.store(0);
  if (all) {
    filter_active_ = 0;
    mode_ = DRX_INVALID_ID;
    filter_->ClearAll();
    categories_.Clear();
  }
  return 1;
}

int DRX_SyncDisplay::BuildStatusString(const char* prefix, char* text, u32 size) const {
  if (text == nullptr || size == 0) return 0;
  const char* head = prefix != nullptr ? prefix : "";
  const u32 count = submitted_.load();
  const int length = count == 0 ? std::snprintf(text, size, "%sNA", head)
                                : std::snprintf(text, size, "%s%" PRIu32 " Sync Action%s", head, count,
                                                count == 1 ? "" : "s");
  return length >= 0 && static_cast<u32>(length) < size ? 1 : 0;
}

const char* DRX_SyncDisplay::GetActionDirName(const tagDRX_SYNC_ACTION* action) const {
  return DRX_GetActionDirName(list_, action);
}

u32 DRX_SyncDisplay::ThreadFunc() {
  DRX_Event* stop = GetStopEvent();
  const auto behind = [this] { return list_->GetActionCount() > ready_.load(); };
  while (submitted_.load() < max_actions_.load()) {
    const int passed = behind() ? ProcessActions(kPassPointers) : 1;
    const u32 wait = passed && behind() ? 0 : kIdleWaitMs;
    if (stop->Wait(wait) != DRX_WAIT_TIMEOUT) break;
  }
  completed_.store(1);
  return 1;
}

int DRX_SyncDisplay::ProcessActions(u32 count) {
  u32 queued = 0;
  u32 examined = 0;
  tagDRX_SYNC_ACTION* action = nullptr;
  while (queued < count && examined < kPassExamined &&
         (action = list_->GetNextAction(last_action_, ready_.load())) != nullptr) {
    if (submitted_.load() >= max_actions_.load()) return 1;
    if (!filter_active_ || ClsFilterAction(action)) {
      if (!queue_.Push(action)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncDisplay::ProcessActions: display queue overflow");
        return 0;
      }
      submitted_.fetch_add(1);
      ++queued;
    }
    last_action_ = action;
    ready_.fetch_add(1);
    ++examined;
  }
  return 1;
}

int DRX_SyncDisplay::ClsFilterAction(const tagDRX_SYNC_ACTION* action) {
  if (mode_ == DRX_DISPLAY_MODE_CATEGORIES) return ClsFilterActionBySat(action);
  return ClsFilterActionByRules(mode_, action);
}

int DRX_SyncDisplay::ClsFilterActionBySat(const tagDRX_SYNC_ACTION* action) const {
  const unsigned long key =
      (static_cast<unsigned long>(static_cast<u32>(action->dstExists)) << 16) | (static_cast<u32>(action->type) & 0xFFFFu);
  for (const auto* item = categories_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData() == key) return 1;
  }
  return 0;
}

int DRX_SyncDisplay::ClsFilterActionByRules(u32 mode, const tagDRX_SYNC_ACTION* action) {
  const RuleMode* rules = FindRuleMode(mode);
  if (rules == nullptr || !DRX_FillActionFileTask(list_, action, rules->read, task_.get())) return 0;
  u32 error = 0;
  return filter_->Evaluate(task_.get(), nullptr, 0, &error) ? 1 : 0;
}
