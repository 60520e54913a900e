// DRX_SyncActionList: the preview's pending actions, their paging text (server and client
// sides), the saved-list record, the selection update and the console listing.

#include "libcore/preview/syncactionlist.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

// Longest token of an action line.
constexpr size_t kMaxTokenLength = 260;

// Subtracts without passing below 0.
template <typename T>
void SubtractToZero(std::atomic<T>& value, T amount) {
  T current = value.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the difference is worked out again from the newest
  // value. Taking 5 from 3 stores 0 instead of wrapping round to a huge unsigned total.
  while (!value.compare_exchange_weak(current, current > amount ? current - amount : 0, std::memory_order_relaxed)) {
  }
}

// The action line: eleven decimal numbers separated by single blanks. Directory ids are
// written as signed numbers, so "no directory" (0xFFFFFFFF) travels as "-1".
std::string FormatActionLine(const tagDRX_SYNC_ACTION* action) {
  // The order of these numbers is the format itself: ParseActionLine reads them back by position,
  // so both must change together. The name is not in the line; it travels as the name of the field
  // that holds it.
  return DRX_Format("%" PRId32 " %" PRId32 " %" PRId32 " %" PRId32 " %d %d %d %" PRIu64 " %" PRIu64 " %" PRIu64
                    " %" PRIu64,
                    action->type, action->selected, static_cast<i32>(action->srcDirId),
                    static_cast<i32>(action->dstDirId), action->dstExists, action->zipFlag, action->linkFlag,
                    action->srcSize, action->dstSize, action->srcTime, action->dstTime);
}

// A token of exactly 260 bytes still passes; a longer one fails the whole line.
bool NextToken(std::string_view text, size_t* position, std::string* token) {
  return DRX_GetToken1(text, position, token) && token->size() <= kMaxTokenLength;
}

// Both bounds are inclusive, and value is written only when the number has passed every test.
bool ReadSigned(std::string_view text, size_t* position, i64 low, i64 high, i64* value) {
  std::string token;
  i64 number = 0;
  if (!NextToken(text, position, &token) || !DRX_ParseI64(token, &number)) return false;
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

// Fills the numbers of an action line into the record; false for a missing or malformed
// number. Directory ids are accepted as signed ("-1") or unsigned ("4294967295") text.
bool ParseActionLine(std::string_view text, tagDRX_SYNC_ACTION* action) {
  constexpr i64 kI32Min = std::numeric_limits<i32>::min();
  constexpr i64 kI32Max = std::numeric_limits<i32>::max();
  constexpr i64 kU32Max = std::numeric_limits<u32>::max();
  // Both tables are indexed by the position of the number in the line. Positions 2 and 3 are null
  // in flags and set in dirs, so isDir must match these gaps or a null pointer would be written
  // through.
  i32* const flags[] = {&action->type, &action->selected, nullptr, nullptr,
                        &action->dstExists, &action->zipFlag, &action->linkFlag};
  u32* const dirs[] = {nullptr, nullptr, &action->srcDirId, &action->dstDirId};
  size_t position = 0;
  for (size_t i = 0; i < 7; ++i) {
    const bool isDir = i == 2 || i == 3;
    i64 number = 0;
    // Only directory ids may go above the signed range: 4294967295 passes at position 2 but fails
    // as a type or flag. Both "-1" and "4294967295" become 0xFFFFFFFF in the cast below.
    if (!ReadSigned(text, &position, kI32Min, isDir ? kU32Max : kI32Max, &number)) return false;
    if (isDir) {
      *dirs[i] = static_cast<u32>(number);
    } else {
      *flags[i] = static_cast<i32>(number);
    }
  }
  // Sizes and times use the whole unsigned 64-bit range, so they are parsed apart from the signed
  // numbers above.
  u64* const sizes[] = {&action->srcSize, &action->dstSize, &action->srcTime, &action->dstTime};
  for (u64* size : sizes) {
    std::string token;
    if (!NextToken(text, &position, &token) || !DRX_ParseU64(token, size)) return false;
  }
  return true;
}

// A name that can stand for one entry of a directory: not empty, no "/" or NUL, not "." or "..".
bool IsEntryName(const char* name, u32 length) {
  if (name == nullptr || length == 0) return false;
  // The name is searched over its full length because a NUL inside it would end it early when it
  // is later used as a C string: "a", NUL, "b" would read as "a".
  if (std::memchr(name, '\0', length) != nullptr || std::memchr(name, '/', length) != nullptr) return false;
  const std::string_view view(name, length);
  return view != "." && view != "..";
}

// A field's name as bytes; an unnamed field reads as the empty name.
std::string_view FieldName(const DRX_Field* field) {
  const char* name = field->GetName();
  return name == nullptr ? std::string_view() : std::string_view(name, field->GetNameLength());
}

// The field's value as a NUL-free text, or null.
const char* FieldText(const DRX_Field* field) {
  // Callers parse the result as a C string, so a value with a NUL inside is refused rather than
  // read only up to that NUL.
  const char* value = field->GetValue();
  if (value == nullptr || std::memchr(value, '\0', field->GetValueLength()) != nullptr) return nullptr;
  return value;
}

// Printable form of a path for the console.
std::string Printable(const std::string& text) { return DRX_FormatPrintable(text); }

}  // namespace

// The pool is initialised only when both the pool and the mutex are valid; the list is valid only
// if all three tests succeed.
DRX_SyncActionList::DRX_SyncActionList() { SetValid(pool_.IsValid() && paths_mutex_.IsValid() && pool_.Init()); }

DRX_SyncActionList::~DRX_SyncActionList() { ClearAll(); }

// ---- the chain ----

int DRX_SyncActionList::AppendAction(tagDRX_SYNC_ACTION* action) {
  // The action is linked in, not copied, and its old next pointer is cleared, so it must not be
  // part of another list that is still to be walked.
  if (action == nullptr) return 0;
  action->next = nullptr;
  if (chain_.last != nullptr) {
    chain_.last->next = action;
  } else {
    chain_.first = action;
  }
  chain_.last = action;
  // The count is raised last, with release order: a reader that loads it with acquire order and
  // sees the new count also sees the links set above. GetNextAction relies on this count to decide
  // how far it may go.
  chain_.count.fetch_add(1, std::memory_order_release);
  return 1;
}

void DRX_SyncActionList::AppendChain(tagDRX_SYNC_ACTION* first) {
  while (first != nullptr) {
    // next is read first because AppendAction clears it; otherwise the walk would end after one
    // action.
    tagDRX_SYNC_ACTION* next = first->next;
    AppendAction(first);
    first = next;
  }
}

// examined is the number of actions the caller has already had. With 2 actions, 0 gives the first,
// 1 gives its successor and 2 gives null, without reading the next pointer of the last action,
// which an append may be changing.
tagDRX_SYNC_ACTION* DRX_SyncActionList::GetNextAction(const tagDRX_SYNC_ACTION* cursor, u32 examined) const {
  if (examined >= GetActionCount()) return nullptr;
  return cursor != nullptr ? cursor->next : chain_.first;
}

// Null stands for an unknown id and also for a lock that could not be taken; GetActions treats
// both as an internal error.
const char* DRX_SyncActionList::GetDirPath(u32 dirId) const {
  DRX_MutexLock lock(paths_mutex_);
  return lock.Held() ? paths_.GetPath(dirId) : nullptr;
}

u32 DRX_SyncActionList::AddDirPath(const char* path) {
  DRX_MutexLock lock(paths_mutex_);
  // A lock that could not be taken gives DRX_INVALID_ID, the same value an action uses for a side
  // without a directory, so the result must be checked before it is stored as an id.
  return lock.Held() ? paths_.GetPathId(path) : DRX_INVALID_ID;
}

// ---- totals ----

void DRX_SyncActionList::DelSelectedFiles() { SubtractToZero<u32>(selected_files_, 1); }
void DRX_SyncActionList::DelSelectedDirs() { SubtractToZero<u32>(selected_dirs_, 1); }
void DRX_SyncActionList::DelSelectedSpace(u64 bytes) { SubtractToZero<u64>(selected_space_, bytes); }

// Any direction above 0 adds the action to the totals and any other takes it out. Directories
// change only their count, files change their count and the space, and other types change nothing.
void DRX_SyncActionList::CountSelection(const tagDRX_SYNC_ACTION* action, int direction) {
  if (DRX_IsDirAction(action->type)) {
    direction > 0 ? AddSelectedDirs() : DelSelectedDirs();
  } else if (DRX_IsFileAction(action->type)) {
    const u64 bytes = DRX_GetSyncActionSpace(action);
    if (direction > 0) {
      AddSelectedFiles();
      AddSelectedSpace(bytes);
    } else {
      DelSelectedFiles();
      DelSelectedSpace(bytes);
    }
  }
}

int DRX_SyncActionList::ClearAll() {
  // Cursors hold plain pointers to actions of the pool, and so does the chain. Both are emptied
  // before the pool is reset, so that neither is left pointing at records the pool has taken back.
  cursors_.Clear();
  chain_.first = nullptr;
  chain_.last = nullptr;
  chain_.count.store(0, std::memory_order_release);
  pool_.Reset();
  {
    DRX_MutexLock lock(paths_mutex_);
    paths_.ClearAll();
  }
  SetSelectedFiles(0);
  SetSelectedDirs(0);
  SetSelectedSpace(0);
  return 1;
}

const char* DRX_SyncActionList::GetActionDescription(const tagDRX_SYNC_ACTION* action) const {
  return DRX_GetSyncActionDescription(action);
}

// ---- reading action lines ----

int DRX_SyncActionList::ReadActionList(DRX_ConfigObj* record, tagDRX_SYNC_LIST* read) {
  DRX_ConfigObj* lines = nullptr;
  if (record == nullptr || !record->GetField("ActionList", &lines)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::DeserializeActionList: cannot access action list object");
    return 0;
  }
  u32 index = 0;
  for (DRX_Field* field = lines->GetHead(); field != nullptr; field = field->GetNext(), ++index) {
    tagDRX_SYNC_ACTION* action = pool_.AllocAction();
    if (action == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::DeserializeActionList: cannot create sync action object");
      return 0;
    }
    // A nested record has no action line, so it is refused in the same way as a value that cannot
    // be parsed.
    const char* line = field->IsRecord() ? nullptr : FieldText(field);
    if (line == nullptr || !ParseActionLine(line, action)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::DeserializeActionList: invalid action line (field %" PRIu32 ")",
                   index);
      return 0;
    }
    // An empty name marks an action without a name; any other name is one directory entry.
    const std::string_view name = FieldName(field);
    if (!name.empty()) {
      if (!IsEntryName(name.data(), static_cast<u32>(name.size()))) {
        DRX_Report()(DRX_LEVEL_ERROR,
                     "DRX_SyncActionList::DeserializeActionList: invalid action name (field %" PRIu32 ")", index);
        return 0;
      }
      action->name = pool_.AllocName(name.data(), static_cast<u32>(name.size()));
      if (action->name == nullptr) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncManager::DeserializeActionList: Cannot alloc %" PRId32 " bytes of memory",
                     static_cast<i32>(name.size() + 1));
        return 0;
      }
    } else if (DRX_IsFileAction(action->type)) {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_SyncActionList::DeserializeActionList: file action without a name (field %" PRIu32 ")", index);
      return 0;
    }
    // Adding at the tail keeps the order of the fields, which matters because UpdateActions
    // matches a selection to the actions by position.
    if (read->last != nullptr) {
      read->last->next = action;
    } else {
      read->first = action;
    }
    read->last = action;
  }
  return 1;
}

// Called before AppendChain, so that a bad id is found while the actions are still outside the
// chain. Once inside, it would make GetActions fail on the page that holds it. method only names
// the caller in the report.
int DRX_SyncActionList::ResolveDirs(const tagDRX_SYNC_ACTION* first, const char* method) const {
  DRX_MutexLock lock(paths_mutex_);
  for (const tagDRX_SYNC_ACTION* action = first; action != nullptr; action = action->next) {
    for (u32 id : {action->srcDirId, action->dstDirId}) {
      // DRX_INVALID_ID is allowed: it marks a side that has no directory.
      if (id != DRX_INVALID_ID && paths_.GetPath(id) == nullptr) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::%s: unknown directory id - %" PRIu32, method, id);
        return 0;
      }
    }
  }
  return 1;
}

// ---- saved list ----

int DRX_SyncActionList::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // The totals are saved as they stand, and Deserialize takes them back without counting the
  // actions again.
  if (!record->AddField("SelectedFiles", GetSelectedFiles()) || !record->AddField("SelectedDirs", GetSelectedDirs()) ||
      !record->AddField("SelectedSpace", GetSelectedSpace())) {
    return 0;
  }
  DRX_ConfigObj* pathRecord = record->AddConfigObj("PathHash");
  if (pathRecord == nullptr) return 0;
  {
    DRX_MutexLock lock(paths_mutex_);
    if (!paths_.Serialize(pathRecord)) return 0;
  }
  DRX_ConfigObj* lines = record->AddConfigObj("ActionList");
  if (lines == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::SerializeActionList: cannot create action list object");
    return 0;
  }
  const tagDRX_SYNC_ACTION* action = nullptr;
  for (u32 examined = 0; (action = GetNextAction(action, examined)) != nullptr; ++examined) {
    // The name becomes the field's name and the numbers its value, the form ReadActionList
    // expects.
    if (!lines->AddField(action->name != nullptr ? action->name : "", FormatActionLine(action))) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::SerializeActionList: cannot add action field");
      return 0;
    }
  }
  return 1;
}

int DRX_SyncActionList::Deserialize(DRX_ConfigObj* record) {
  // The old list is dropped before the record is looked at, so even a null record leaves the list
  // empty.
  ClearAll();
  if (record == nullptr) return 0;
  u32 files = 0, dirs = 0;
  u64 space = 0;
  // These results are not tested, so a record without totals is still read, whereas a missing
  // PathHash or ActionList ends the read with 0.
  record->GetField("SelectedFiles", &files);
  record->GetField("SelectedDirs", &dirs);
  record->GetField("SelectedSpace", &space);
  SetSelectedFiles(files);
  SetSelectedDirs(dirs);
  SetSelectedSpace(space);
  DRX_ConfigObj* pathRecord = nullptr;
  if (!record->GetField("PathHash", &pathRecord)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::Deserialize: cannot access path hash object");
    return 0;
  }
  {
    // The block releases paths_mutex_ before ResolveDirs below takes it again. The paths must be
    // loaded first, since the directory ids of the actions are checked against them.
    DRX_MutexLock lock(paths_mutex_);
    if (!lock.Held() || !paths_.Deserialize(pathRecord)) return 0;
  }
  tagDRX_SYNC_LIST read;
  if (!ReadActionList(record, &read) || !ResolveDirs(read.first, "Deserialize")) return 0;
  AppendChain(read.first);
  return 1;
}

// ---- paging ----

void DRX_SyncActionList::ForgetAgent(u32 agentId) {
  // An agent without a cursor is no error, so this may be called whether or not it has read a
  // page.
  Cursor* cursor = cursors_.GetListItem(agentId);
  if (cursor != nullptr) cursors_.DeleteListItem(cursor);
}

// Copies up to maxCount actions into page and remembers the last one sent to this agent. With 5
// actions and maxCount 2, a start call sends 1 and 2, and two continue calls send 3 and 4, then 5.
// The next continue call finds nothing after 5, reports that and returns 0, so the end of the list
// shows as a failed call.
int DRX_SyncActionList::GetActions(u32 agentId, u32 startMode, u32 maxCount, DRX_ConfigObj* page) {
  if (page == nullptr) return 0;
  // Until the run that fills the list has ended there is nothing to page.
  if (IsRunActive()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: no actions to process");
    return 0;
  }
  KRL_PathHash pagePaths;
  Cursor* cursor = cursors_.GetListItem(agentId);
  const tagDRX_SYNC_ACTION* start = nullptr;
  if (startMode == DRX_ACTIONS_FROM_START) {
    // cursor is set to null as well, so that the end of the call adds a new entry instead of
    // writing to the deleted one.
    if (cursor != nullptr) cursors_.DeleteListItem(cursor);
    cursor = nullptr;
    start = GetNextAction(nullptr, 0);
  } else if (startMode == DRX_ACTIONS_CONTINUE) {
    if (cursor == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot get last sync action for the agent - %" PRId32, static_cast<i32>(agentId));
      return 0;
    }
    // The cursor keeps the last action sent, not the next one to send. If it stood at the end of
    // the list and actions were appended since, its next pointer now leads to them.
    start = cursor->GetData()->next;
  } else {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: invalid start position mode - %" PRId32,
                 static_cast<i32>(startMode));
    return 0;
  }
  if (start == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: no actions to process");
    return 0;
  }
  DRX_ConfigObj* pathRecord = page->AddConfigObj("PathHash");
  if (pathRecord == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: Cannot create path hash object");
    return 0;
  }
  DRX_ConfigObj* lines = page->AddConfigObj("ActionList");
  if (lines == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: cannot create action list object");
    return 0;
  }

  u32 files = 0, dirs = 0, added = 0;
  u64 space = 0;
  tagDRX_SYNC_ACTION* last = nullptr;
  // With maxCount 0 the loop does not run: the page gets empty records and zero totals, and last
  // stays null, so no position is stored.
  for (const tagDRX_SYNC_ACTION* action = start; action != nullptr && added < maxCount; action = action->next) {
    for (u32 id : {action->srcDirId, action->dstDirId}) {
      // Each path goes into a page once, however many of its actions use the directory. pagePaths
      // starts empty on every call, so a later page repeats the paths it needs and can be resolved
      // by itself.
      if (id == DRX_INVALID_ID || pagePaths.GetPath(id) != nullptr) continue;
      const char* path = GetDirPath(id);
      if (path == nullptr) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: internal error.");
        return 0;
      }
      if (!pagePaths.AddPath(id, path)) return 0;
    }
    if (!lines->AddField(action->name != nullptr ? action->name : "", FormatActionLine(action))) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::SerializeActionList: cannot add action field");
      return 0;
    }
    if (DRX_IsDirAction(action->type)) {
      ++dirs;
    } else if (DRX_IsFileAction(action->type)) {
      ++files;
      // The totals cover this page alone; AddActions on the receiving side adds them up page by
      // page.
      space += DRX_GetSyncActionSpace(action);
    }
    ++added;
    last = const_cast<tagDRX_SYNC_ACTION*>(action);
  }
  if (!pagePaths.Serialize(pathRecord) || !page->AddField("SelectedDirs", dirs) ||
      !page->AddField("SelectedFiles", files) || !page->AddField("SelectedSpace", space)) {
    return 0;
  }
  // The position moves only after the whole page has been filled. A continue call that fails
  // earlier leaves the cursor where it was, so the same actions can be asked for again.
  if (last != nullptr) {
    if (cursor != nullptr) {
      cursor->SetData(last);
    } else if (!cursors_.AddItemToTail(last, agentId)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetActions: cannot keep the position of the agent - %" PRId32,
                   static_cast<i32>(agentId));
      return 0;
    }
  }
  return 1;
}

int DRX_SyncActionList::AddActions(DRX_ConfigObj* page) {
  // The page is checked whole before anything is appended, so a bad page leaves the list as it was.
  tagDRX_SYNC_LIST read;
  // The actions are read first but stay in read, outside the chain, until the path table has been
  // filled and their ids checked.
  if (!ReadActionList(page, &read)) return 0;
  DRX_ConfigObj* pathRecord = nullptr;
  if (!page->GetField("PathHash", &pathRecord)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot access path hash object.");
    return 0;
  }
  {
    DRX_MutexLock lock(paths_mutex_);
    if (!lock.Held()) return 0;
    for (DRX_Field* field = pathRecord->GetHead(); field != nullptr; field = field->GetNext()) {
      const std::string_view name = FieldName(field);
      const char* path = field->IsRecord() ? nullptr : FieldText(field);
      u32 id = 0;
      // In the path record the field name is the directory id in decimal and the value is the
      // path, for example "7" with "/data/in".
      if (!DRX_ParseU32(name, &id) || path == nullptr) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::AddActions: invalid path entry");
        return 0;
      }
      // Pages repeat the directories they share, so an id that is already known is passed over and
      // keeps the path it has.
      if (paths_.GetPath(id) == nullptr && !paths_.AddPath(id, path)) return 0;
    }
  }
  // This must follow the merge above, because an action may refer to a path that came with its own
  // page; ids known from earlier pages resolve as well.
  if (!ResolveDirs(read.first, "AddActions")) return 0;
  AppendChain(read.first);
  u32 files = 0, dirs = 0;
  u64 space = 0;
  // The sender's totals are trusted to match its actions and are not counted again here. The
  // results are not tested, so a page may come without them.
  page->GetField("SelectedDirs", &dirs);
  page->GetField("SelectedFiles", &files);
  page->GetField("SelectedSpace", &space);
  selected_dirs_.fetch_add(dirs, std::memory_order_relaxed);
  selected_files_.fetch_add(files, std::memory_order_relaxed);
  AddSelectedSpace(space);
  return 1;
}

// ---- selection ----

int DRX_SyncActionList::GetSelection(DRX_ConfigObj* selection) {
  if (selection == nullptr) return 0;
  const tagDRX_SYNC_ACTION* action = nullptr;
  for (u32 examined = 0; (action = GetNextAction(action, examined)) != nullptr; ++examined) {
    // The cast sends a negative state as a large unsigned number: -1 goes out as 4294967295, which
    // UpdateActions accepts and turns back into -1.
    if (!selection->AddField(action->name != nullptr ? action->name : "", static_cast<u32>(action->selected))) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::GetSelection: cannot add action status field");
      return 0;
    }
  }
  return 1;
}

int DRX_SyncActionList::UpdateActions(DRX_ConfigObj* selection) {
  if (selection == nullptr) return 0;
  // Selection states and totals are not changed while a run is active, just as GetActions hands
  // out no page then.
  if (IsRunActive()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::UpdateActions: the sync run has not ended");
    return 0;
  }
  tagDRX_SYNC_ACTION* action = nullptr;
  u32 examined = 0;
  for (DRX_Field* field = selection->GetHead(); field != nullptr; field = field->GetNext(), ++examined) {
    // The n-th field belongs to the n-th action. A selection with fewer fields than actions leaves
    // the remaining ones unchanged; one with more fails at the first field without an action.
    action = GetNextAction(action, examined);
    if (action == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::UpdateActions: too many fields to update");
      return 0;
    }
    const std::string_view fieldName = FieldName(field);
    const std::string_view actionName = action->name != nullptr ? std::string_view(action->name) : std::string_view();
    // Names may repeat between directories, so the name only confirms the match by position; a
    // difference means the selection was made from another list.
    if (fieldName != actionName) {
      const std::string shown(fieldName);
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::UpdateActions: action name missmatch: '%s' - '%s'",
                   shown.c_str(), action->name != nullptr ? action->name : "");
      return 0;
    }
    const char* text = field->IsRecord() ? nullptr : FieldText(field);
    i64 value = 0;
    // The range spans signed and unsigned 32-bit text, so -1 and 4294967295 both pass and give the
    // same selected value below.
    if (text == nullptr || !DRX_ParseI64(text, &value) || value < std::numeric_limits<i32>::min() ||
        value > static_cast<i64>(std::numeric_limits<u32>::max())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionList::UpdateActions: invalid selection value (field %" PRIu32 ")",
                   examined);
      return 0;
    }
    const i32 selected = static_cast<i32>(static_cast<u32>(value));
    // Only 1 counts as selected, and the totals move only when that changes: 0 to 1 adds the
    // action, 1 to 0 takes it out, while 1 to 1 or 0 to 2 leaves them alone. The old state must be
    // compared before it is overwritten.
    if ((action->selected == 1) != (selected == 1)) CountSelection(action, selected == 1 ? 1 : -1);
    action->selected = selected;
  }
  return 1;
}

// ---- console listing ----

std::string DRX_SyncActionList::GetListing() const {
  const u32 count = GetActionCount();
  if (count == 0) return "No sync actions to display.\n\n";
  std::string listing = DRX_Format("%" PRIu32 " File Sync Actions:\n\n", count);
  // The lock covers the whole walk because DRX_BuildActionPath is given the path table itself, not
  // a path fetched through GetDirPath.
  DRX_MutexLock lock(paths_mutex_);
  const tagDRX_SYNC_ACTION* action = nullptr;
  for (u32 examined = 0; (action = GetNextAction(action, examined)) != nullptr; ++examined) {
    u32 dirId = DRX_INVALID_ID;
    // Each action is listed with one path, and its type decides whether that is the destination or
    // the source directory.
    switch (action->type) {
      case 1: case 4: case 6: case 8: dirId = action->dstDirId; break;
      case 2: case 3: case 5: case 7: dirId = action->srcDirId; break;
      default: break;  // stop markers and invalid records have no path
    }
    std::string path;
    // Only file actions pass a name; for the rest the path comes from the directory id alone.
    DRX_BuildActionPath(&paths_, dirId, DRX_IsFileAction(action->type) ? action->name : nullptr, &path);
    listing += DRX_Format("%-30s - %s\n", DRX_GetSyncActionDescription(action), Printable(path).c_str());
  }
  return listing;
}

int DRX_SyncActionList::Show() const {
  // The whole text is built first, so paths_mutex_ is already released when the output, which may
  // be slow, begins.
  const std::string listing = GetListing();
  std::fwrite(listing.data(), 1, listing.size(), stdout);
  std::fflush(stdout);
  return 1;
}
