// The queued e-mail record and the list of queued actions: texts with their bounds, the
// state names, the records they are written to, and the list's counters under its mutex.

#include "libcore/notify/notifyaction.h"

#include <cinttypes>
#include <memory>
#include <new>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_recordtext.h"

namespace {

// Bytes a date or time text may take with its terminator.
constexpr u32 kDateSize = 64;

// Text and icon are string literals, so the pointers GetStatusString and GetIconName hand out stay
// valid after the action is deleted.
struct StatusRow {
  u32 status;
  const char* text;
  const char* icon;
};
constexpr StatusRow kStatusRows[] = {
    {DRX_NOTIFY_STATUS_ERROR, "Error", ":/images/error_16px.png"},
    {DRX_NOTIFY_STATUS_READY, "Ready", ":/images/ready_16px.png"},
    {DRX_NOTIFY_STATUS_PENDING, "Pending", ":/images/idle_16px.png"},
    {DRX_NOTIFY_STATUS_RUNNING, "Running", ":/images/gar_16px.png"},
};
// Kept outside kStatusRows so that the search cannot match it; static storage lets FindStatus
// return it by reference.
constexpr StatusRow kUnknownStatus = {0xFFFFFFFFu, "INV", ":/images/errors_16px.png"};

// Linear search by value, since the states are not contiguous: 10 gives the "Pending" row, while 5
// matches none and falls through to "INV". The result is never null, so callers use it unchecked.
const StatusRow& FindStatus(u32 status) {
  for (const StatusRow& row : kStatusRows) {
    if (row.status == status) return row;
  }
  return kUnknownStatus;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// DRX_SyncAction

DRX_SyncAction::DRX_SyncAction() { SetValid(options_.IsValid() && body_.IsValid() ? 1 : 0); }

int DRX_SyncAction::ClearAll() { return body_.ClearAll(); }

// The buffers start zeroed, so one that is left unwritten yields an empty text. Their size is the
// bound the setters use, so the direct assignment cannot exceed it.
int DRX_SyncAction::UpdateDateTime() {
  char date[kDateSize] = {};
  char time[kDateSize] = {};
  DRX_GetDateString(date, sizeof date);
  DRX_GetTimeString(time, sizeof time);
  date_ = date;
  time_ = time;
  return 1;
}

int DRX_SyncAction::BuildActionDescription(char* buffer, u32 size) const {
  if (buffer == nullptr || size == 0) return 0;
  std::string text;
  int ok = 1;
  if (type_ == DRX_NOTIFY_ACTION_EMAIL) {
    text = DRX_Format("Send Error Notification To - %s", address_.c_str());
  } else if (type_ == DRX_NOTIFY_ACTION_STATUS_REPORT) {
    text = DRX_Format("Send Status Notification To - %s", address_.c_str());
  } else {
    // The buffer is filled for an unknown type too, so a caller can show the text even when the
    // result is 0.
    text = DRX_Format("Unsupported action type - %" PRId32, type_);
    ok = 0;
  }
  DRX_StrnCpy(buffer, text.c_str(), size);
  return ok;
}

// The address is refused when it is too long: cut, it would be another address. Every other
// text is cut to its field on a character boundary, so that no mail is lost for the length of
// a command name, a path in it or a subject.
int DRX_SyncAction::SetEmailAddress(const char* address) {
  return KRL_StoreText(&address_, address, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_SyncAction::SetEmailAddress");
}
int DRX_SyncAction::SetEmailSubject(const char* subject) {
  return KRL_StoreText(&subject_, subject, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_SyncAction::SetEmailSubject");
}
int DRX_SyncAction::SetCommandName(const char* name) {
  return KRL_StoreText(&command_name_, name, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_SyncAction::SetCommandName");
}
int DRX_SyncAction::SetDate(const char* date) {
  return KRL_StoreText(&date_, date, kDateSize, KRL_TEXT_CUT, "DRX_SyncAction::SetDate");
}
int DRX_SyncAction::SetTime(const char* time) {
  return KRL_StoreText(&time_, time, kDateSize, KRL_TEXT_CUT, "DRX_SyncAction::SetTime");
}

int DRX_SyncAction::IsFinished() const {
  // One load serves both comparisons; with two, a change of state by the sending thread between
  // them could make a finished action look unfinished.
  const u32 status = GetProcessStatus();
  return status == DRX_NOTIFY_STATUS_ERROR || status == DRX_NOTIFY_STATUS_READY ? 1 : 0;
}

const char* DRX_SyncAction::GetStatusString() const { return FindStatus(GetProcessStatus()).text; }
const char* DRX_SyncAction::GetIconName() const { return FindStatus(GetProcessStatus()).icon; }

// The text fields with their keys, sizes (terminator included) and how a longer text is
// treated (as the setters do), in record order.
template <typename Self, typename Visit>
void DRX_SyncAction::ForEachText(Self& self, Visit visit) {
  // Self is const when called from Serialize and non-const from Deserialize, so this one table
  // drives both directions and a text added here is written and read under the same key.
  visit("EmailAddress", self.address_, DRX_MAX_NAME, KRL_TEXT_REFUSE);
  visit("EmailSubject", self.subject_, DRX_MAX_NAME, KRL_TEXT_CUT);
  visit("CommandName", self.command_name_, DRX_MAX_NAME, KRL_TEXT_CUT);
  visit("Date", self.date_, kDateSize, KRL_TEXT_CUT);
  visit("Time", self.time_, kDateSize, KRL_TEXT_CUT);
}

int DRX_SyncAction::Serialize(DRX_ConfigObj* record) const {
  if (record == nullptr) return 0;
  // The chain stops at the first failure and later fields are skipped, so on 0 the record may hold
  // only part of the action.
  int ok = record->AddField("ActionId", id_) && record->AddField("ActionType", static_cast<int>(type_)) &&
           record->AddField("ProcessStatus", GetProcessStatus());
  ForEachText(*this, [&](const char* key, const std::string& text, u32, int) { ok = ok && record->AddField(key, text); });
  return ok && options_.Serialize(record, "EmailOptions") ? 1 : 0;
}

int DRX_SyncAction::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->GetField("ActionId", &id_);
  // Each local starts with the current value and is stored back only when the key was found. The
  // status needs this detour because it is atomic and changes only through its setter.
  int type = type_;
  if (record->GetField("ActionType", &type)) type_ = type;
  u32 status = GetProcessStatus();
  if (record->GetField("ProcessStatus", &status)) SetProcessStatus(status);
  ForEachText(*this, [record](const char* key, std::string& text, u32 size, int fit) {
    KRL_ReadText(record, key, &text, size, fit, "DRX_SyncAction::Deserialize");
  });
  options_.Deserialize(record, "EmailOptions");
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_SyncActionsList

DRX_SyncActionsList::DRX_SyncActionsList() { SetValid(mutex_.IsValid()); }

// Cleared here, not left to the base: once this destructor has ended, virtual calls no longer
// reach this class's DestroyItemData, which deletes the actions.
DRX_SyncActionsList::~DRX_SyncActionsList() { Clear(); }

// The lock covers both the insertion and the id, so no other holder of the lock sees an item whose
// action still carries its old id. The counters are not touched; AddAction does that separately.
int DRX_SyncActionsList::AppendAction(DRX_SyncAction* action) {
  if (action == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  u32 id = 0;
  if (!AddItemToTail(action, &id)) return 0;
  action->SetActionId(id);
  return 1;
}

// Takes no lock itself: the pointer is good only while the caller keeps holding the list's lock,
// as DeleteAction, TrimFinished or a clear could delete the action afterwards.
DRX_SyncAction* DRX_SyncActionsList::FindAction(u32 id) const {
  Item* item = GetListItem(id);
  return item != nullptr ? item->GetData() : nullptr;
}

void DRX_SyncActionsList::AddAction() {
  DRX_MutexLock lock(mutex_);
  ++submitted_;
  ++active_;
}

void DRX_SyncActionsList::ActionCompleted(int ok) {
  DRX_MutexLock lock(mutex_);
  ++completed_;
  if (!ok) ++errors_;
  // The test keeps the unsigned counter from wrapping to 4294967295 when a completion arrives with
  // nothing active, for example after the counters were reset.
  if (active_ != 0) --active_;
}

int DRX_SyncActionsList::DeleteAction(u32 id) {
  DRX_MutexLock lock(mutex_);
  Item* item = GetListItem(id);
  // The state is tested under the same lock as the deletion; an action still pending or running
  // may yet be used by the sending thread.
  if (item == nullptr || item->GetData() == nullptr || !item->GetData()->IsFinished()) return 0;
  return DeleteListItem(item);
}

int DRX_SyncActionsList::TrimFinished(u32 max) {
  DRX_MutexLock lock(mutex_);
  if (Count() <= max) return 0;
  // Appending goes to the tail, so the first finished item from the head is the oldest. At most
  // one goes per call: with max 100 and 102 items, 101 remain. If none is finished, the list stays
  // above max.
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData() != nullptr && item->GetData()->IsFinished()) return DeleteListItem(item);
  }
  return 0;
}

int DRX_SyncActionsList::ClearCompletedActions() {
  DRX_MutexLock lock(mutex_);
  for (Item* item = GetHead(); item != nullptr;) {
    // The successor is fetched first because deleting the item invalidates its link. Items without
    // an action are dropped as well; the counters keep their values.
    Item* next = item->GetNext();
    if (item->GetData() == nullptr || item->GetData()->IsFinished()) DeleteListItem(item);
    item = next;
  }
  return 1;
}

int DRX_SyncActionsList::ClearAll() {
  DRX_MutexLock lock(mutex_);
  u32 running = 0;
  for (Item* item = GetHead(); item != nullptr;) {
    Item* next = item->GetNext();
    if (item->GetData() != nullptr && item->GetData()->GetProcessStatus() == DRX_NOTIFY_STATUS_RUNNING) {
      ++running;
    } else {
      DeleteListItem(item);
    }
    item = next;
  }
  // Running actions will still report through ActionCompleted, so they must stay counted. With
  // five actions and one running, submitted and active become 1; its completion then gives
  // completed 1 and active 0.
  submitted_ = active_ = running;
  completed_ = errors_ = 0;
  return 1;
}

int DRX_SyncActionsList::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  if (!record->AddField("SubmittedActions", submitted_) || !record->AddField("CompletedActions", completed_) ||
      !record->AddField("ActiveActions", active_) || !record->AddField("ErrorActions", errors_)) {
    return 0;
  }
  DRX_ConfigObj* list = record->AddConfigObj("ActionList");
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsList::Serialize: Cannot add action list object");
    return 0;
  }
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncAction* action = item->GetData();
    if (action == nullptr) continue;
    // The child is named by the id in decimal, 7 as "7". The name only labels it; Deserialize
    // takes the id from the child's "ActionId" field.
    DRX_ConfigObj* child = list->AddConfigObj(std::to_string(action->GetActionId()).c_str());
    if (child == nullptr || !action->Serialize(child)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsList::Serialize: Cannot add action object");
      return 0;
    }
  }
  return 1;
}

int DRX_SyncActionsList::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  // Must precede the counter reads, since it resets the counters. It locks the mutex a second
  // time, which works only because the mutex is recursive.
  ClearAll();
  record->GetField("SubmittedActions", &submitted_);
  record->GetField("CompletedActions", &completed_);
  record->GetField("ActiveActions", &active_);
  record->GetField("ErrorActions", &errors_);
  DRX_ConfigObj* list = nullptr;
  if (!record->GetField("ActionList", &list) || list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsList::Deserialize: Cannot get action list object");
    return 0;
  }
  for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
    // Only nested records can be actions; this test is also what makes the static_cast below
    // valid.
    if (!field->IsRecord()) continue;
    // The pointer owns the action until the list has accepted it, so each early return frees it.
    // Actions restored before a failure stay in the list.
    std::unique_ptr<DRX_SyncAction> action(new (std::nothrow) DRX_SyncAction());
    if (!action || !action->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsList::Deserialize: Cannot create action object");
      return 0;
    }
    action->Deserialize(static_cast<DRX_ConfigObj*>(field));
    // This overload takes the stored id instead of the list's next one, so item and action ids
    // agree as they do after AppendAction.
    if (!AddItemToTail(action.get(), action->GetActionId())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncActionsList::Deserialize: Cannot create action object");
      return 0;
    }
    // Only now does the list own the action; without the release it would be deleted here and
    // again by the list.
    action.release();
  }
  return 1;
}

// The counter comes by reference so that it is read after the lock is taken; passed by value, it
// would be copied before.
u32 DRX_SyncActionsList::Read(const u32& counter) {
  DRX_MutexLock lock(mutex_);
  return counter;
}

u32 DRX_SyncActionsList::GetSubmittedActions() { return Read(submitted_); }
u32 DRX_SyncActionsList::GetCompletedActions() { return Read(completed_); }
u32 DRX_SyncActionsList::GetActiveActions() { return Read(active_); }
u32 DRX_SyncActionsList::GetErrorActions() { return Read(errors_); }
