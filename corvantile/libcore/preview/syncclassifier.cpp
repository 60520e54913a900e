// The preview classifier: the mode table and its category names, the category records in
// the pool and the name hash, the pass on its own thread or the caller's, and the published
// picture that readers copy.
#include "libcore/preview/syncclassifier.h"

#include <cinttypes>
#include <cstring>
#include <string_view>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/preview/actioninfo.h"
#include "libcore/preview/clsnames.h"
#include "libcore/preview/clsplugins.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_fileattr.h"
#include "libkrl/krl_rulekinds.h"

namespace {

// Only a pass on its own thread uses this wait. ThreadFunc sleeps on the stop event for this long
// when the list held nothing new, so a stop still wakes it at once.
constexpr u32 kIdleWait = 100;   // ms an idle pass waits for more actions or its stop
constexpr u32 kStopCheck = 64;   // actions between two looks at the stop event in a batch
constexpr u32 kNameSize = DRX_MAX_PATH + 64;  // a category name: a path and a few words

// Attribute categories in the order a file's bits are looked at (names: krl_fileattr.h).
constexpr u32 kAttributeOrder[] = {
    KRL_ATTR_ARCHIVE, KRL_ATTR_COMPRESSED, KRL_ATTR_ENCRYPTED,     KRL_ATTR_HIDDEN,
    KRL_ATTR_NORMAL,  KRL_ATTR_OFFLINE,    KRL_ATTR_READONLY,      KRL_ATTR_REPARSE_POINT,
    KRL_ATTR_SPARSE_FILE, KRL_ATTR_SYSTEM, KRL_ATTR_TEMPORARY,     KRL_ATTR_DIRECTORY,
};

// The day number of a calendar date (days since 1601-01-01).
i64 DayNumber(const tagDRX_DATE& date) {
  // With midnight as the time, the division gives whole calendar days, so 23:50 and 00:10 the next
  // morning differ by 1. The result is signed because a file dated after today gives a negative
  // age.
  const tagDRX_TIME midnight{};
  return static_cast<i64>(DRX_CalcAbsTimeUtc(&date, &midnight) / DRX_ABS_TIME_DAY);
}

// The first `levels` components of a path with what precedes them ("/srv/data" for
// "/srv/data/x/y" at 2); empty when the path has fewer.
std::string_view LeadingDirs(const char* path, u32 levels) {
  // For "/srv/data/x/y" at 2, `at` moves to 1, 4, 5 and 9, and the first 9 characters are
  // returned. "/srv" and "/srv/" have no second component and give an empty view. The view points
  // into `path` and is valid only as long as that text.
  if (path == nullptr) return {};
  const std::string_view text(path);
  size_t at = 0;
  for (u32 found = 0; found < levels; ++found) {
    at = text.find_first_not_of('/', at);
    if (at == std::string_view::npos) return {};
    at = text.find('/', at);
    if (at == std::string_view::npos) at = text.size();
  }
  return text.substr(0, at);
}

// Copies a text into the pool; null when it does not fit or no buffer can be had.
char* PoolText(DRX_MemPool1* pool, std::string_view text) {
  // The terminator needs one byte more, so a text one byte shorter than a page is the longest
  // accepted and asks for exactly a page.
  if (text.size() >= DRX_MEM_PAGE_SIZE) return nullptr;
  char* copy = reinterpret_cast<char*>(pool->AllocBuffer(static_cast<u32>(text.size() + 1)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace

// One classification mode: the operation that classifies a file action, and whether the
// mode also takes the other actions (directories, stop markers).
struct DRX_SyncClassifier::ModeRow {
  // `classify` runs for file actions in each mode. `allActions` lets the remaining actions through
  // as well, and those then count in the totals like files.
  u32 mode;
  Classify classify;
  bool allActions;
};

const DRX_SyncClassifier::ModeRow* DRX_SyncClassifier::FindMode(u32 mode) {
  static constexpr ModeRow kModes[] = {
      {DRX_CLS_BY_EXTENSION, &DRX_SyncClassifier::ClassifyActionByExtension, false},
      {DRX_CLS_BY_PLUGIN, &DRX_SyncClassifier::ClassifyActionByPlugin, false},
      {DRX_CLS_BY_SIZE, &DRX_SyncClassifier::ClassifyActionBySize, false},
      {DRX_CLS_BY_OWNER, &DRX_SyncClassifier::ClassifyActionByUser, false},
      {DRX_CLS_BY_AGE, &DRX_SyncClassifier::ClassifyActionByTime, false},
      {DRX_CLS_BY_DATE, &DRX_SyncClassifier::ClassifyActionByDate, false},
      {DRX_CLS_BY_ATTRIBUTES, &DRX_SyncClassifier::ClassifyActionByAttr, false},
      {DRX_CLS_BY_DIRECTORY, &DRX_SyncClassifier::ClassifyActionByDirectory, false},
      {DRX_CLS_BY_ACTION_TYPE, &DRX_SyncClassifier::ClassifyActionByType, true},
      {DRX_CLS_BY_HOUR, &DRX_SyncClassifier::ClassifyActionByHour, false},
      {DRX_CLS_BY_MONTH, &DRX_SyncClassifier::ClassifyActionByMonth, false},
  };
  for (const ModeRow& row : kModes) {
    if (row.mode == mode) return &row;
  }
  // An unknown mode is not an error for the pass: ClassifySyncActions still walks the list and
  // advances its position, but makes no categories.
  return nullptr;
}

DRX_SyncClassifier::DRX_SyncClassifier(KRL_Config* product, KRL_ConfigUser* user, DRX_ConfigObj* options)
    : product_(product), user_(user), options_(options), module_(product, user, options), command_(user),
      results_(user) {
  SetReportThreadErrors(0);  // StartProcess reports a failed start itself
}

DRX_SyncClassifier::~DRX_SyncClassifier() {
  // The thread runs ThreadFunc on this object's members, so it has to end before they are cleared
  // and destroyed. This call does not depend on the status, unlike the one in StopProcess.
  Unlock(__FILE__);
  ClearAll();
  module_.ClearAll();
}

// ---- passes ----

int DRX_SyncClassifier::PreparePass(DRX_SyncActionList* list, u32 mode, const char* method) {
  // Clearing comes first because it also stops a running pass, whose thread reads list_, mode_ and
  // today_. It also resets the status, so the failure below must be stored after it.
  ClearAll();
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: no action list", method);
    status_.store(DRX_CLS_STATUS_FAILED, std::memory_order_release);
    return 0;
  }
  list_ = list;
  mode_.store(mode, std::memory_order_relaxed);
  tagDRX_DATE today{};
  // Today is taken once per pass, so files are all aged against the same day even when the pass
  // runs over midnight.
  today_ = LocalDate(DRX_GetRuleClock(), &today, nullptr) ? DayNumber(today) : 0;
  return 1;
}

int DRX_SyncClassifier::StartProcess(DRX_SyncActionList* list, u32 mode) {
  if (!PreparePass(list, mode, "DRX_SyncClassifier::StartProcess")) return 0;
  // The status is set before the thread starts because the thread stores its own final status. Set
  // afterwards, RUNNING could overwrite a FAILED from a plug-in that did not load.
  status_.store(DRX_CLS_STATUS_RUNNING, std::memory_order_release);
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClassifier::StartProcess: cannot start process thread (ERR:%" PRIu32 ")",
                 error);
    status_.store(DRX_CLS_STATUS_FAILED, std::memory_order_release);
    return 0;
  }
  return 1;
}

int DRX_SyncClassifier::StopProcess() {
  if (GetProcessStatus() != DRX_CLS_STATUS_IDLE) {
    Unlock(__FILE__);
    // IDLE is stored after Unlock because the ending thread writes COMPLETED or FAILED as its last
    // step. A pass that has already finished is brought back to IDLE here too.
    status_.store(DRX_CLS_STATUS_IDLE, std::memory_order_release);
  }
  return 1;
}

int DRX_SyncClassifier::ClearAll() {
  // The pass must have ended before anything below is touched: its thread changes the categories,
  // the totals and the list position without a lock.
  StopProcess();
  results_.ClearAll();
  categories_.Clear();
  order_.clear();
  // The hash and order_ hold pointers into the pool, so both are emptied before the reset. Only
  // the classifier's own pool is reset; records that DoClassify put in a caller's pool are left to
  // the caller.
  const int reset = pool_.Reset();
  pool_in_use_ = &pool_;
  update_id_ = 0;
  ready_actions_ = 0;
  last_action_ = nullptr;
  total_categories_ = 0;
  total_files_ = 0;
  total_space_ = 0;
  completed_.store(0, std::memory_order_release);
  // Publishing the empty table matters beyond the display: Publish copies texts only for rows it
  // has not published yet, so rows left from an earlier pass would keep their old names.
  Publish();
  return reset;
}

int DRX_SyncClassifier::DoClassify(DRX_SyncActionList* list, u32 mode, DRX_MemPool1* pool) {
  if (!PreparePass(list, mode, "DRX_SyncClassifier::DoClassify")) return 0;
  // This has to follow PreparePass, because ClearAll sets pool_in_use_ back to the classifier's
  // own pool.
  if (pool != nullptr) pool_in_use_ = pool;
  const int ready = PreparePlugin();
  if (ready) {
    // The largest count together with a null stop event means one run through the records
    // published so far, on the caller's thread and without stop checks.
    ClassifySyncActions(0xFFFFFFFFu, nullptr);
    ++update_id_;
  }
  Publish();
  completed_.store(1, std::memory_order_release);
  status_.store(ready ? DRX_CLS_STATUS_COMPLETED : DRX_CLS_STATUS_FAILED, std::memory_order_release);
  return ready;
}

u32 DRX_SyncClassifier::ThreadFunc() {
  DRX_Event* stop = GetStopEvent();
  // The plug-in is loaded on this thread, so StartProcess can return 1 and the failure shows up
  // later as the FAILED status.
  const int ready = PreparePlugin();
  while (ready) {
    // The list may still be growing, so reaching its end does not finish the pass. The loop keeps
    // looking for newly counted actions until the stop event is signalled.
    const bool waiting = ready_actions_ < list_->GetActionCount();
    if (waiting) {
      ClassifySyncActions(DRX_CLS_BATCH, stop);
      // The id moves once per batch and stays put in idle rounds, so an unchanged id means that
      // there is nothing new to copy.
      ++update_id_;
      Publish();
    }
    // While there was work the event is only polled, so batches follow each other without delay.
    if (stop->Wait(waiting ? 0 : kIdleWait) == DRX_WAIT_SIGNALED) break;
  }
  completed_.store(1, std::memory_order_release);
  status_.store(ready ? DRX_CLS_STATUS_COMPLETED : DRX_CLS_STATUS_FAILED, std::memory_order_release);
  return ready ? 0 : 1;
}

int DRX_SyncClassifier::PreparePlugin() {
  if (GetClsMode() != DRX_CLS_BY_PLUGIN) return 1;
  // The module is loaded when its class list is empty. ClearAll leaves it in place, so later
  // passes of the same object reuse the loaded classes.
  if (module_.GetClassList()->Count() == 0 && !InitModule()) return 0;
  results_.SetModuleName(module_.GetModuleInfo()->GetModuleName());
  if (DRX_SearchRuleList* rules = command_.GetSearchRules()) rules->Init(product_, user_, options_);
  // What the plug-in's rules read of a file besides its name, size and time.
  u32 info = 0;
  for (auto* item = module_.GetClassList()->GetHead(); item != nullptr; item = item->GetNext()) {
    item->GetData()->GetRuleList()->GetFileInfoFlags(&info);
  }
  // ClassifyActionByPlugin hands this to DRX_FillActionFileTask, so file attributes are asked for
  // only when a rule of some class needs them.
  plugin_reads_ = (info & DRX_RULE_INFO_ATTRIBUTES) != 0 ? DRX_ACTION_TASK_ATTRIBUTES : 0;
  return 1;
}

int DRX_SyncClassifier::InitModule() {
  return DRX_LoadClsPlugin(product_, user_, DRX_CLS_DEFAULT_PLUGIN, &module_, "DRX_SyncClassifier::InitModule");
}

void DRX_SyncClassifier::ClassifySyncActions(u32 count, DRX_Event* stop) {
  const ModeRow* row = FindMode(GetClsMode());
  // Kept in a member because the mode operations take only the action; ClassifyActionByPlugin
  // passes it on to the module.
  pass_stop_ = stop;
  for (u32 taken = 0; taken < count; ++taken) {
    // last_action_ and ready_actions_ together are the reader's position and survive between
    // batches. They must move in step, since GetNextAction decides from the count whether a
    // further record is published.
    const tagDRX_SYNC_ACTION* action = list_->GetNextAction(last_action_, ready_actions_);
    if (action == nullptr) break;
    if (row != nullptr && (row->allActions || DRX_IsFileAction(action->type))) (this->*row->classify)(action);
    // The position advances even when the mode does not take the action or its operation returns
    // 0. ready_actions_ therefore counts examined records, not classified ones, and a failing
    // record is not tried again.
    last_action_ = action;
    ++ready_actions_;
    // The remainder is 63 after the 64th, 128th and each further 64th action, so the event is not
    // polled for every record.
    if (stop != nullptr && taken % kStopCheck == kStopCheck - 1 && stop->Wait(0) == DRX_WAIT_SIGNALED) break;
  }
  pass_stop_ = nullptr;
}

void DRX_SyncClassifier::Publish() {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  published_.update_id = update_id_;
  published_.ready_actions = ready_actions_;
  published_.total_files = total_files_;
  published_.total_space = total_space_;
  // Categories are only ever added during a pass, and ClearAll publishes the empty table, so
  // the published rows are a prefix of order_ whose texts never change.
  const size_t known = published_.categories.size();
  // With 3 rows published and 5 in order_, rows 0 to 2 get only new counts, while rows 3 and 4
  // also get their texts. The texts are copied out of the pool, so readers do not depend on its
  // records.
  published_.categories.resize(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    DRX_ClsCategoryInfo& info = published_.categories[i];
    const tagDRX_CLS_CATEGORY* category = order_[i];
    if (i >= known) {
      info.name = category->name;
      info.sample = category->sample != nullptr ? category->sample : "";
    }
    info.files = category->files;
    info.bytes = category->size;
  }
  // Stored after the rows and under the lock, so a reader that sees the new id and then takes a
  // snapshot gets that picture or a later one.
  published_id_.store(update_id_, std::memory_order_release);
}

// ---- readers ----

u32 DRX_SyncClassifier::GetReadyActions() const {
  // The single-value readers take the published copy, not the running members that the pass
  // changes without the lock. Values from separate calls may belong to different batches;
  // GetSnapshot gives them together.
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return published_.ready_actions;
}

u32 DRX_SyncClassifier::GetTotalFiles() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return published_.total_files;
}

u64 DRX_SyncClassifier::GetTotalSpace() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return published_.total_space;
}

u32 DRX_SyncClassifier::GetTotalCategories() const {
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  return static_cast<u32>(published_.categories.size());
}

int DRX_SyncClassifier::GetSnapshot(DRX_ClsSnapshot* snapshot) const {
  if (snapshot == nullptr) return 0;
  std::lock_guard<std::mutex> lock(snapshot_mutex_);
  snapshot->update_id = published_.update_id;
  snapshot->ready_actions = published_.ready_actions;
  snapshot->total_files = published_.total_files;
  snapshot->total_space = published_.total_space;
  // Resizing and assigning in place lets a caller that passes the same snapshot again reuse its
  // strings' memory, which shortens the time the lock is held.
  snapshot->categories.resize(published_.categories.size());
  for (size_t i = 0; i < published_.categories.size(); ++i) {
    const DRX_ClsCategoryInfo& from = published_.categories[i];
    DRX_ClsCategoryInfo& to = snapshot->categories[i];
    to.name.assign(from.name);
    to.sample.assign(from.sample);
    to.files = from.files;
    to.bytes = from.bytes;
  }
  return 1;
}

u64 DRX_SyncClassifier::GetActionSize(const tagDRX_SYNC_ACTION* action) const { return DRX_GetActionSize(action); }

u64 DRX_SyncClassifier::GetActionAbsDate(const tagDRX_SYNC_ACTION* action) const {
  return DRX_GetActionAbsDate(action);
}

const char* DRX_SyncClassifier::GetActionDirName(const tagDRX_SYNC_ACTION* action) const {
  return DRX_GetActionDirName(list_, action);
}

// ---- categories ----

tagDRX_CLS_CATEGORY* DRX_SyncClassifier::FindOrMakeCategory(const char* name, const char* sample) {
  // `name` must not be null. A known category returns before `sample` is looked at, so the sample
  // stays that of the file that created the category.
  tagDRX_CLS_CATEGORY* category = nullptr;
  if (categories_.Lookup(name, &category)) return category;
  category = reinterpret_cast<tagDRX_CLS_CATEGORY*>(pool_in_use_->AllocBuffer(sizeof(tagDRX_CLS_CATEGORY)));
  if (category == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClassifier::GetCategory: Cannot alloc category buffer");
    return nullptr;
  }
  *category = tagDRX_CLS_CATEGORY{};
  category->name = PoolText(pool_in_use_, name);
  if (category->name == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClassifier::GetCategory: Cannot alloc category name buffer");
    return nullptr;
  }
  // A sample that cannot be copied does not fail the category; the pointer stays null and Publish
  // shows an empty text.
  if (sample != nullptr) category->sample = PoolText(pool_in_use_, sample);
  // The record joins order_ only once the hash has it. Otherwise the next file of that name would
  // create a second row.
  if (!categories_.Add(category, name)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClassifier::GetCategory: Cannot add category");
    return nullptr;
  }
  order_.push_back(category);
  ++total_categories_;
  return category;
}

int DRX_SyncClassifier::GetCategory(const char* name, tagDRX_CLS_CATEGORY** category) {
  tagDRX_CLS_CATEGORY* found = FindOrMakeCategory(name, nullptr);
  if (category != nullptr) *category = found;
  return found != nullptr ? 1 : 0;
}

int DRX_SyncClassifier::UpdateCategory(const char* name, const tagDRX_SYNC_ACTION* action, int keepSample) {
  const char* sample = keepSample && action->name != nullptr && action->name[0] != '\0' ? action->name : nullptr;
  tagDRX_CLS_CATEGORY* category = FindOrMakeCategory(name, sample);
  if (category == nullptr) return 0;
  ++category->files;
  category->size += DRX_GetActionSize(action);
  return 1;
}

void DRX_SyncClassifier::CountFile(const tagDRX_SYNC_ACTION* action) {
  ++total_files_;
  total_space_ += DRX_GetActionSize(action);
}

int DRX_SyncClassifier::CountInCategory(const char* name, const tagDRX_SYNC_ACTION* action, int keepSample) {
  // The totals move only after the category took the file, so in modes that count solely through
  // here they equal the sums over the categories.
  if (!UpdateCategory(name, action, keepSample)) return 0;
  CountFile(action);
  return 1;
}

int DRX_SyncClassifier::LocalDate(u64 absTime, tagDRX_DATE* date, tagDRX_TIME* time) {
  return DRX_ConvertAbsTime(absTime, date, time);
}

int DRX_SyncClassifier::BuildFullPath(const tagDRX_SYNC_ACTION* action) {
  return DRX_BuildActionFullPath(list_, action, &path_);
}

// ---- the modes ----

int DRX_SyncClassifier::ClassifyActionByExtension(const tagDRX_SYNC_ACTION* action) {
  // An action without a name passes a null extension on. A sample name is kept only when there is
  // a real extension to illustrate.
  const char* extension = action->name != nullptr ? DRX_GetExtension(action->name) : nullptr;
  const int withSample = extension != nullptr && *extension != '\0' ? 1 : 0;
  return CountInCategory(DRX_ClsExtensionName(extension).c_str(), action, withSample);
}

int DRX_SyncClassifier::ClassifyActionByPlugin(const tagDRX_SYNC_ACTION* action) {
  if (!DRX_FillActionFileTask(list_, action, plugin_reads_, &task_)) return 0;
  // matched_ is a member reused for each file, so the classes of the previous one must be dropped
  // first.
  matched_.Clear();
  u32 error = 0;
  if (!module_.DoClassify(&task_, pass_stop_, &matched_, &error)) return 0;
  int counted = 0;
  for (auto* item = matched_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ClsClass* cls = item->GetData();
    if (!results_.AddFile(&command_, &module_, cls, nullptr, nullptr, nullptr, &task_, nullptr)) return 0;
    if (UpdateCategory(cls->GetClassName(), action, 0)) counted = 1;
  }
  // A file may match several classes but enters the totals once: 10 bytes in two classes add 10 to
  // each category and 10 to the total. A file that matches none is left out of the totals.
  if (counted) CountFile(action);
  return counted;
}

int DRX_SyncClassifier::ClassifyActionBySize(const tagDRX_SYNC_ACTION* action) {
  return CountInCategory(DRX_GetClsSizeClass(DRX_GetActionSize(action))->name, action, 0);
}

int DRX_SyncClassifier::ClassifyActionByUser(const tagDRX_SYNC_ACTION* action) {
  // A file whose owner cannot be read is counted without a category.
  if (BuildFullPath(action) && KRL_GetFileOwner(path_.c_str(), &owner_) && !owner_.empty() &&
      !UpdateCategory(owner_.c_str(), action, 0)) {
    // Reached only when the owner was read but its category could not be made; the file then stays
    // out of the totals as well.
    return 0;
  }
  CountFile(action);
  return 1;
}

int DRX_SyncClassifier::ClassifyActionByTime(const tagDRX_SYNC_ACTION* action) {
  tagDRX_DATE date{};
  if (!LocalDate(DRX_GetActionAbsDate(action), &date, nullptr)) return 0;
  // Both day numbers come from local dates, so a file from yesterday evening has age 1 even if
  // only minutes have passed.
  return CountInCategory(DRX_GetClsAgeClass(today_ - DayNumber(date))->name, action, 0);
}

int DRX_SyncClassifier::ClassifyActionByDate(const tagDRX_SYNC_ACTION* action) {
  tagDRX_DATE date{};
  if (!LocalDate(DRX_GetActionAbsDate(action), &date, nullptr)) return 0;
  return CountInCategory(DRX_ClsDateName(date).c_str(), action, 0);
}

int DRX_SyncClassifier::ClassifyActionByAttr(const tagDRX_SYNC_ACTION* action) {
  const u32 attributes = BuildFullPath(action) ? KRL_GetFileAttributes(path_.c_str()) : 0xFFFFFFFFu;
  // This value stands for a missing path or unreadable attributes. It has every bit set, so
  // without this check the file would land in all the attribute categories.
  if (attributes == 0xFFFFFFFFu) return 0;
  const u64 size = DRX_GetActionSize(action);
  // A hidden, read-only file adds its size to two categories but counts once in the totals. The
  // order of the bits also decides the order in which one file's new categories appear in the
  // published rows.
  for (u32 bit : kAttributeOrder) {
    tagDRX_CLS_CATEGORY* category = nullptr;
    if ((attributes & bit) == 0 || !GetCategory(KRL_GetFileAttributeName(bit), &category)) continue;
    ++category->files;
    category->size += size;
  }
  CountFile(action);
  return 1;
}

int DRX_SyncClassifier::ClassifyActionByDirectory(const tagDRX_SYNC_ACTION* action) {
  const std::string_view top = LeadingDirs(DRX_GetActionDirName(list_, action), 2);
  // Files fewer than two levels deep, such as those in "/srv", share one category, as do names
  // that would not fit the buffer with their terminator.
  if (top.empty() || top.size() >= kNameSize) return CountInCategory(DRX_CLS_NO_DIRECTORY, action, 0);
  char name[kNameSize];
  // The view ends inside the longer path and has no terminator there, while the category functions
  // need a C string. "/srv/data/x" and "/srv/data/y" both become "/srv/data".
  std::memcpy(name, top.data(), top.size());
  name[top.size()] = '\0';
  return CountInCategory(name, action, 0);
}

int DRX_SyncClassifier::ClassifyActionByType(const tagDRX_SYNC_ACTION* action) {
  // The temporary name lives until the call returns, which is enough because a new category keeps
  // its own copy in the pool.
  return CountInCategory(DRX_ClsActionTypeName(action->type, action->dstExists).c_str(), action, 0);
}

int DRX_SyncClassifier::ClassifyActionByHour(const tagDRX_SYNC_ACTION* action) {
  tagDRX_TIME time{};
  // An action whose date cannot be converted gets no category and is left out of the totals, as in
  // the age, date and month modes.
  if (!LocalDate(DRX_GetActionAbsDate(action), nullptr, &time)) return 0;
  return CountInCategory(DRX_ClsHourName(time.Hour).c_str(), action, 0);
}

int DRX_SyncClassifier::ClassifyActionByMonth(const tagDRX_SYNC_ACTION* action) {
  tagDRX_DATE date{};
  if (!LocalDate(DRX_GetActionAbsDate(action), &date, nullptr)) return 0;
  return CountInCategory(DRX_ClsMonthName(date).c_str(), action, 0);
}
