// Disk-space monitors: action conditions, monitor and list records, the status list and the
// locked list operations.

#include "libkrl/krl_spacemon.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"

namespace {

// Decides from disk figures whether a monitor's action is due, and keeps the monitors with their
// actions in a list. Actions, monitors and the list each write themselves to a record and read
// themselves back, and addRuntime chooses whether measured state travels along with the settings.
// Copying or editing a monitor goes through the same record code. List operations that change or
// report the monitors hold mutex_, and adding, editing, deleting, clearing or reading the list
// raises monitors_status_, which shows that the content has changed.
constexpr u64 kTicksPerMinute = 600000000ull;  // 100-ns units

// One row per absolute unit; percent has no row because it needs the disk's total and is handled
// apart in IsConditionMet.
struct UnitScale {
  u32 units;
  u64 bytes;
};

constexpr UnitScale kUnitScales[] = {
    {DRX_SPACEMON_UNIT_BYTES, 1ull},
    {DRX_SPACEMON_UNIT_KB, 1ull << 10},
    {DRX_SPACEMON_UNIT_MB, 1ull << 20},
    {DRX_SPACEMON_UNIT_GB, 1ull << 30},
    {DRX_SPACEMON_UNIT_TB, 1ull << 40},
};

struct RepeatScale {
  u32 units;
  u64 ticks;
};

constexpr RepeatScale kRepeatScales[] = {
    {DRX_SPACEMON_REPEAT_MINUTES, kTicksPerMinute},
    {DRX_SPACEMON_REPEAT_HOURS, 60 * kTicksPerMinute},
    {DRX_SPACEMON_REPEAT_DAYS, 24 * 60 * kTicksPerMinute},
};

// Gives the largest u64 instead of wrapping around. The test divides so that it cannot overflow
// itself: for a = 2 the highest b allowed is 2^63 - 1, and 2^63 saturates. Zero is kept out of the
// division.
u64 SaturatingMultiply(u64 a, u64 b) {
  if (a != 0 && b > std::numeric_limits<u64>::max() / a) return std::numeric_limits<u64>::max();
  return a * b;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// DRX_SpaceMonAction

int DRX_SpaceMonAction::SetRepStatusString(const char* text) {
  // Display text is cut to fit, while the email address and the command name are refused when too
  // long, since a shortened one would mean something else.
  return KRL_StoreText(&d_.rep_status_string, text, DRX_MAX_NAME, KRL_TEXT_CUT,
                       "DRX_SpaceMonAction::SetRepStatusString");
}
int DRX_SpaceMonAction::SetEmailAddress(const char* address) {
  return KRL_StoreText(&d_.email_address, address, DRX_MAX_NAME, KRL_TEXT_REFUSE,
                       "DRX_SpaceMonAction::SetEmailAddress");
}
int DRX_SpaceMonAction::SetCommandName(const char* command) {
  return KRL_StoreText(&d_.command_name, command, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_SpaceMonAction::SetCommandName");
}

int DRX_SpaceMonAction::IsConditionMet(u64 total, u64 free) const {
  // Keeps total - free below from wrapping to a huge value when the figures do not agree.
  if (free > total) free = total;
  const bool onFree = d_.condition_type == DRX_SPACEMON_COND_FREE_BELOW ||
                      d_.condition_type == DRX_SPACEMON_COND_FREE_ABOVE;
  const bool below = d_.condition_type == DRX_SPACEMON_COND_FREE_BELOW ||
                     d_.condition_type == DRX_SPACEMON_COND_USED_BELOW;
  // An unknown type above the last one would leave both flags false and be judged as "used above",
  // so it is turned away here.
  if (d_.condition_type > DRX_SPACEMON_COND_USED_BELOW) return 0;
  const u64 measured = onFree ? free : total - free;
  if (d_.condition_units == DRX_SPACEMON_UNIT_PERCENT) {
    // A share of nothing has no meaning, so a percent condition is never met on a total of 0;
    // without this check both sides would be 0 and decide by accident of the comparison.
    if (total == 0) return 0;
    // measured / total against value / 100, in exact integers (128-bit products).
    const unsigned __int128 lhs = static_cast<unsigned __int128>(measured) * 100u;
    const unsigned __int128 rhs = static_cast<unsigned __int128>(d_.condition_value) * total;
    // Strict on both sides. With total 1000 and "free below 10 percent", free 99 gives 9900 <
    // 10000 and is met, while free 100 gives 10000 < 10000 and is not.
    return below ? lhs < rhs : lhs > rhs;
  }
  for (const UnitScale& scale : kUnitScales) {
    if (scale.units == d_.condition_units) {
      // Widened before multiplying, so a large value in terabytes cannot wrap to a small limit. A
      // value of 5 in GB gives 5 * 2^30 = 5368709120 bytes.
      const unsigned __int128 limit = static_cast<unsigned __int128>(d_.condition_value) * scale.bytes;
      return below ? measured < limit : measured > limit;
    }
  }
  // Units found neither here nor as percent never meet a condition.
  return 0;
}

u64 DRX_SpaceMonAction::GetRepeatInterval() const {
  for (const RepeatScale& scale : kRepeatScales) {
    // Two hours give 2 * 60 * 600000000 = 72000000000 ticks. A huge value saturates to a very long
    // interval instead of wrapping to a short one. Whether repeating is switched on is not looked
    // at here.
    if (scale.units == d_.repeat_time_units) return SaturatingMultiply(d_.repeat_time_value, scale.ticks);
  }
  return 0;
}

int DRX_SpaceMonAction::SetContent(const DRX_SpaceMonAction* other) {
  if (other == nullptr) return 0;
  if (other != this) d_ = other->d_;
  return 1;
}

int DRX_SpaceMonAction::Serialize(DRX_ConfigObj* record, int addRuntime) const {
  if (record == nullptr) return 0;
  int ok = record->AddField("ActionId", d_.action_id) && record->AddField("ConditionType", d_.condition_type) &&
           record->AddField("ConditionValue", d_.condition_value) &&
           record->AddField("ConditionUnits", d_.condition_units) && record->AddField("SendEmail", d_.send_email) &&
           record->AddField("EmailFormat", d_.email_format) && record->AddField("EmailAddress", d_.email_address) &&
           record->AddField("ExecuteCommand", d_.execute_command) && record->AddField("CommandType", d_.command_type) &&
           record->AddField("CommandName", d_.command_name) && record->AddField("RepeatAction", d_.repeat_action) &&
           record->AddField("RepeatTimeValue", d_.repeat_time_value) &&
           record->AddField("RepeatTimeUnits", d_.repeat_time_units) && record->AddField("RepStatus", d_.rep_status) &&
           record->AddField("RepStatusString", d_.rep_status_string);
  // Trigger state is written only on request, so a record made for settings alone does not carry
  // it.
  if (ok && addRuntime) {
    ok = record->AddField("Triggered", d_.triggered) && record->AddField("TriggerTime", d_.trigger_time) &&
         record->AddField("TriggerCount", d_.trigger_count);
  }
  return ok;
}

int DRX_SpaceMonAction::Deserialize(DRX_ConfigObj* record, int addRuntime) {
  if (record == nullptr) return 0;
  static constexpr const char* kWhere = "DRX_SpaceMonAction::Deserialize";
  // Works on a copy that replaces d_ only at the end; a refused address or command leaves the
  // action untouched, and absent keys keep their current values.
  Data next = d_;
  if (!KRL_ReadText(record, "EmailAddress", &next.email_address, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere) ||
      !KRL_ReadText(record, "CommandName", &next.command_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere)) {
    return 0;
  }
  record->GetField("ActionId", &next.action_id);
  record->GetField("ConditionType", &next.condition_type);
  record->GetField("ConditionValue", &next.condition_value);
  record->GetField("ConditionUnits", &next.condition_units);
  KRL_ReadFlag(record, "SendEmail", &next.send_email);
  record->GetField("EmailFormat", &next.email_format);
  KRL_ReadFlag(record, "ExecuteCommand", &next.execute_command);
  record->GetField("CommandType", &next.command_type);
  KRL_ReadFlag(record, "RepeatAction", &next.repeat_action);
  record->GetField("RepeatTimeValue", &next.repeat_time_value);
  record->GetField("RepeatTimeUnits", &next.repeat_time_units);
  record->GetField("RepStatus", &next.rep_status);
  KRL_ReadText(record, "RepStatusString", &next.rep_status_string, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
  // Without addRuntime, trigger fields present in the record are ignored and the current ones
  // stay.
  if (addRuntime) {
    KRL_ReadFlag(record, "Triggered", &next.triggered);
    record->GetField("TriggerTime", &next.trigger_time);
    record->GetField("TriggerCount", &next.trigger_count);
  }
  d_ = std::move(next);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_SpaceMon

int DRX_SpaceMon::SetPath(const char* path) {
  return KRL_StoreText(&d_.path, path, DRX_MAX_NAME, KRL_TEXT_REFUSE, "DRX_SpaceMon::SetPath");
}

int DRX_SpaceMon::SetStatusString(const char* text) {
  return KRL_StoreText(&d_.status_string, text, DRX_MAX_NAME, KRL_TEXT_CUT, "DRX_SpaceMon::SetStatusString");
}

// The action handed out stays owned by the monitor and is good only until it is deleted or the
// actions are replaced by Deserialize or SetContent.
int DRX_SpaceMon::GetAction(u32 itemId, DRX_SpaceMonAction** action) const {
  auto* item = actions_.GetListItem(itemId);
  if (item == nullptr) return 0;
  if (action != nullptr) *action = item->GetData();
  return 1;
}

int DRX_SpaceMon::AddAction(DRX_SpaceMonAction* action, u32* itemId) {
  // Takes ownership at once, so the action is freed on every failure and the caller must not use
  // or delete it after a 0.
  std::unique_ptr<DRX_SpaceMonAction> owned(action);
  if (!owned) return 0;
  u32 next = 1;
  for (auto* item = actions_.GetHead(); item != nullptr; item = item->GetNext()) {
    // The new id is one above the highest in use and gaps are not filled: ids 1 and 4 give 5.
    // DRX_INVALID_ID is left out of the maximum.
    if (item->GetId() != DRX_INVALID_ID && item->GetId() >= next) next = item->GetId() + 1;
  }
  // The action's own id and its list item id are set to the same value, because GetAction and
  // DeleteAction search by the item id while records carry the action's own.
  owned->SetActionId(next);
  if (!actions_.AddItemToTail(owned.get(), next)) return 0;
  owned.release();
  if (itemId != nullptr) *itemId = next;
  return 1;
}

int DRX_SpaceMon::DeleteAction(u32 itemId) { return actions_.DeleteItem(itemId); }

int DRX_SpaceMon::SetContent(const DRX_SpaceMon* other) {
  if (other == nullptr) return 0;
  if (other == this) return 1;
  // Copies through a record, runtime state included, so the actions become new objects instead of
  // shared pointers. Serialize writes the "Actions" child even for a monitor without actions, so
  // the old actions here are replaced in that case too.
  DRX_ConfigObj record("SpaceMon");
  if (!other->Serialize(&record, 1)) return 0;
  // The monitor id is a setting like the others.
  return Deserialize(&record, 1);
}

int DRX_SpaceMon::Serialize(DRX_ConfigObj* record, int addRuntime) const {
  if (record == nullptr) return 0;
  int ok = record->AddField("MonitorId", d_.monitor_id) && record->AddField("Enabled", d_.enabled) &&
           record->AddField("Path", d_.path) && record->AddField("Frequency", d_.frequency) &&
           record->AddField("AutoDisable", d_.auto_disable) && record->AddField("MaxErrorCount", d_.max_error_count);
  if (ok && addRuntime) {
    ok = record->AddField("Status", d_.status) && record->AddField("RepStatus", d_.rep_status) &&
         record->AddField("StatusString", d_.status_string) && record->AddField("UpdateTime", d_.update_time) &&
         record->AddField("TotalDiskSpace", d_.total_disk_space) &&
         record->AddField("FreeDiskSpace", d_.free_disk_space) &&
         record->AddField("FreeSpacePercent", d_.free_space_percent) &&
         record->AddField("ErrorCount", d_.error_count) && record->AddField("ReadOnly", d_.read_only);
  }
  // One null test covers both a field that failed and a child that could not be added. The child
  // is written even when empty, which lets Deserialize tell "no actions" from "actions not
  // mentioned".
  DRX_ConfigObj* actions = ok ? record->AddConfigObj("Actions") : nullptr;
  if (actions == nullptr) return 0;
  for (auto* item = actions_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = actions->AddConfigObj("Action");
    if (child == nullptr || !item->GetData()->Serialize(child, addRuntime)) return 0;
  }
  return 1;
}

int DRX_SpaceMon::Deserialize(DRX_ConfigObj* record, int addRuntime) {
  if (record == nullptr) return 0;
  static constexpr const char* kWhere = "DRX_SpaceMon::Deserialize";
  // Settings go to a copy and actions to a local vector, so a refused path or an unreadable action
  // returns before the monitor itself is changed.
  Data next = d_;
  if (!KRL_ReadText(record, "Path", &next.path, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere)) return 0;
  DRX_ConfigObj* actionsRecord = nullptr;
  if (!KRL_FindChildRecord(record, "Actions", &actionsRecord, kWhere)) return 0;
  std::vector<std::unique_ptr<DRX_SpaceMonAction>> actions;
  if (actionsRecord != nullptr) {
    std::set<u32> ids;
    for (DRX_Field* field = actionsRecord->GetHead(); field != nullptr; field = field->GetNext()) {
      auto* child = dynamic_cast<DRX_ConfigObj*>(field);
      if (child == nullptr || !child->HasName("Action")) continue;
      std::unique_ptr<DRX_SpaceMonAction> action(new (std::nothrow) DRX_SpaceMonAction());
      if (!action || !action->Deserialize(child, addRuntime)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMon::Deserialize: Cannot read action of monitor - %s", next.path.c_str());
        return 0;
      }
      // Ids of 0, unknown or repeated ids are given anew below.
      if (action->GetActionId() == DRX_INVALID_ID || !ids.insert(action->GetActionId()).second) action->SetActionId(0);
      actions.push_back(std::move(action));
    }
    // Numbering waits until all actions are read, so a new id cannot clash with one that comes
    // later in the record. Ids 3, 3, 0 end as 3, 4, 5: the first 3 is kept, and the other two are
    // numbered from 4.
    u32 nextId = 1;
    for (u32 id : ids) nextId = id >= nextId ? id + 1 : nextId;
    for (auto& action : actions) {
      if (action->GetActionId() == 0) action->SetActionId(nextId++);
    }
  }
  // The record may bring another monitor id; a caller that must keep the id has to set it again
  // afterwards, as SetMonitor does.
  record->GetField("MonitorId", &next.monitor_id);
  KRL_ReadFlag(record, "Enabled", &next.enabled);
  record->GetField("Frequency", &next.frequency);
  KRL_ReadFlag(record, "AutoDisable", &next.auto_disable);
  record->GetField("MaxErrorCount", &next.max_error_count);
  if (addRuntime) {
    record->GetField("Status", &next.status);
    record->GetField("RepStatus", &next.rep_status);
    KRL_ReadText(record, "StatusString", &next.status_string, DRX_MAX_NAME, KRL_TEXT_CUT, kWhere);
    record->GetField("UpdateTime", &next.update_time);
    record->GetField("TotalDiskSpace", &next.total_disk_space);
    record->GetField("FreeDiskSpace", &next.free_disk_space);
    record->GetField("FreeSpacePercent", &next.free_space_percent);
    record->GetField("ErrorCount", &next.error_count);
    KRL_ReadFlag(record, "ReadOnly", &next.read_only);
  }
  // When no "Actions" child was found the current actions stay; an empty one removes them all.
  if (actionsRecord != nullptr) {
    actions_.Clear();
    for (auto& action : actions) {
      if (!actions_.AddItemToTail(action.get(), action->GetActionId())) return 0;
      // The list has accepted the action and owns it now; letting go before the add would leak it
      // on a failure.
      action.release();
    }
  }
  d_ = std::move(next);
  return 1;
}

// ---------------------------------------------------------------------------------------
// DRX_SpaceMonList

DRX_SpaceMonList::DRX_SpaceMonList() = default;

// One above the highest id in the list. It takes no lock itself: AddMonitor calls it with mutex_
// held, so two threads adding at once cannot get the same id.
u32 DRX_SpaceMonList::NextId() const {
  u32 next = 1;
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const u32 id = item->GetData()->GetMonitorId();
    if (id != DRX_INVALID_ID && id >= next) next = id + 1;
  }
  return next;
}

// Searches by the monitor's own id and returns the list item, which the callers need for renaming,
// moving and deleting. It takes no lock; the methods here that change the list call it with mutex_
// held.
DRX_ListItem<DRX_SpaceMon*>* DRX_SpaceMonList::FindItem(u32 id) const {
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->GetMonitorId() == id) return item;
  }
  return nullptr;
}

int DRX_SpaceMonList::GetMonitor(u32 id, DRX_SpaceMon** monitor) const {
  auto* item = FindItem(id);
  if (item == nullptr) return 0;
  // The list keeps ownership, so the pointer is good only until this monitor is deleted or the
  // list is cleared or read anew.
  if (monitor != nullptr) *monitor = item->GetData();
  return 1;
}

int DRX_SpaceMonList::GetMonitor(const char* name, DRX_SpaceMon** monitor) const {
  if (name == nullptr) return 0;
  // The name is the monitor's path, compared byte by byte: case and a trailing slash make a
  // difference.
  return FindValue([&](const DRX_SpaceMon* m) { return std::strcmp(m->GetPath(), name) == 0; }, monitor);
}

int DRX_SpaceMonList::IsMonitorExists(const char* name) const { return GetMonitor(name, nullptr); }

int DRX_SpaceMonList::AddMonitor(DRX_SpaceMon* monitor, u32* id) {
  // Owns the monitor from the first line, so a missing path or a failed add frees it and the
  // caller must not touch it after a 0.
  std::unique_ptr<DRX_SpaceMon> owned(monitor);
  if (!owned || *owned->GetPath() == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonList::AddMonitor: A monitor needs a path");
    return 0;
  }
  DRX_MutexLock hold(mutex_);
  // The number is taken and the item added under one lock. An id the monitor already had is
  // overwritten. The path is not checked against the other monitors, so the same path can be
  // listed twice.
  const u32 next = NextId();
  owned->SetMonitorId(next);
  if (!AddItemToTail(owned.get(), owned->GetPath(), next)) return 0;
  owned.release();
  ++monitors_status_;
  if (id != nullptr) *id = next;
  return 1;
}

int DRX_SpaceMonList::AddMonitorA(DRX_ConfigObj* record, u32* id) {
  if (record == nullptr) return 0;
  std::unique_ptr<DRX_SpaceMon> monitor(new (std::nothrow) DRX_SpaceMon());
  // Runtime fields in the record are not read, and AddMonitor replaces any id it carries, so a
  // caller can supply settings only.
  if (!monitor || !monitor->Deserialize(record, 0)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonList::AddMonitorA: Cannot read space monitor");
    return 0;
  }
  return AddMonitor(monitor.release(), id);
}

int DRX_SpaceMonList::SetMonitor(u32 id, DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_MutexLock hold(mutex_);
  auto* item = FindItem(id);
  if (item == nullptr) return 0;
  // Read into a copy first: a refused record or one without a path changes nothing.
  DRX_SpaceMon updated;
  // The copy starts from the current monitor, so keys absent from the record keep their values and
  // the monitor's measured state is carried over. If the record lists actions, they are built anew
  // without reading their trigger state.
  if (!updated.SetContent(item->GetData()) || !updated.Deserialize(record, 0) || *updated.GetPath() == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonList::SetMonitor: Cannot read space monitor %" PRIu32, id);
    return 0;
  }
  updated.SetMonitorId(id);  // the record cannot move a monitor to another id
  DRX_SpaceMon* monitor = item->GetData();
  // The live object is overwritten in place, so a pointer to the monitor from GetMonitor stays
  // valid; pointers to its actions do not, since those are rebuilt.
  if (!monitor->SetContent(&updated)) return 0;
  // AddItemToTail gave the item the path as its name, so a changed path must be carried over to
  // keep the two in step.
  item->SetName(monitor->GetPath());
  ++monitors_status_;
  return 1;
}

int DRX_SpaceMonList::DeleteMonitorA(u32 id) {
  DRX_MutexLock hold(mutex_);
  if (!DeleteListItem(FindItem(id))) return 0;
  ++monitors_status_;
  return 1;
}

int DRX_SpaceMonList::MoveMonitorUp(u32 id) {
  DRX_MutexLock hold(mutex_);
  return MoveItemUp(FindItem(id));
}

int DRX_SpaceMonList::MoveMonitorDown(u32 id) {
  DRX_MutexLock hold(mutex_);
  auto* item = FindItem(id);
  if (item == nullptr) return 0;
  // Moving an item down is moving its successor up: in A, B, C, moving A down lifts B and gives B,
  // A, C. The last item has no successor and stays where it is, which counts as success.
  return item->GetNext() != nullptr ? MoveItemUp(item->GetNext()) : 1;
}

int DRX_SpaceMonList::ClearAll() {
  DRX_MutexLock hold(mutex_);
  Clear();
  // Counted even when the list was empty already, so a raised number does not prove that the
  // content differs.
  ++monitors_status_;
  return 1;
}

u32 DRX_SpaceMonList::GetMonitorsStatus() {
  DRX_MutexLock hold(mutex_);
  return monitors_status_;
}

void DRX_SpaceMonList::SetMonitorsStatus(u32 status) {
  DRX_MutexLock hold(mutex_);
  // Sets the number outright, so it can also go down; code that watches it should test for a
  // different value, not a greater one.
  monitors_status_ = status;
}

void DRX_SpaceMonList::UpdateMonitorsStatus() {
  DRX_MutexLock hold(mutex_);
  ++monitors_status_;
}

int DRX_SpaceMonList::Serialize(DRX_ConfigObj* record, int addRuntime) {
  if (record == nullptr) return 0;
  // Held for the whole walk, so the record shows the list at one moment. After a failure the
  // monitors already added remain in the record.
  DRX_MutexLock hold(mutex_);
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_ConfigObj* child = record->AddConfigObj("Monitor");
    if (child == nullptr || !item->GetData()->Serialize(child, addRuntime)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonList::Serialize: Cannot serialize space monitor - %s",
                   item->GetData()->GetPath());
      return 0;
    }
  }
  return 1;
}

int DRX_SpaceMonList::Deserialize(DRX_ConfigObj* record, int addRuntime) {
  if (record == nullptr) return 0;
  // Reading runs without the lock, so other threads can use the old list until the new monitors
  // are ready.
  std::vector<std::unique_ptr<DRX_SpaceMon>> read;
  std::set<u32> ids;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    auto* child = dynamic_cast<DRX_ConfigObj*>(field);
    if (child == nullptr || !child->HasName("Monitor")) continue;
    std::unique_ptr<DRX_SpaceMon> monitor(new (std::nothrow) DRX_SpaceMon());
    if (!monitor) return 0;
    // One bad monitor does not fail the read: it is reported and left out, and the others are
    // still taken.
    if (!monitor->Deserialize(child, addRuntime) || *monitor->GetPath() == '\0') {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SpaceMonList::Deserialize: Space monitor without a valid path skipped");
      continue;
    }
    u32 id = monitor->GetMonitorId();
    // An invalid id is treated like 0, which means "number it later".
    if (id == DRX_INVALID_ID) monitor->SetMonitorId(id = 0);
    // A repeated id drops the whole monitor, unlike repeated action ids, which are numbered anew.
    // Ids of 0 stay out of the set, so several unnumbered monitors can wait side by side.
    if (id != 0 && !ids.insert(id).second) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SpaceMonList::Deserialize: Repeated monitor id %" PRIu32 " skipped", id);
      continue;
    }
    read.push_back(std::move(monitor));
  }
  // Starts above the highest id read, so the new numbers cannot meet a given one: ids 2, 0, 7, 0
  // end as 2, 8, 7, 9.
  u32 next = 1;
  for (u32 id : ids) next = id >= next ? id + 1 : next;
  DRX_MutexLock hold(mutex_);
  Clear();
  for (auto& monitor : read) {
    if (monitor->GetMonitorId() == 0) monitor->SetMonitorId(next++);
    if (!AddItemToTail(monitor.get(), monitor->GetPath(), monitor->GetMonitorId())) return 0;
    monitor.release();
  }
  ++monitors_status_;
  return 1;
}

int DRX_SpaceMonList::BuildStatusList(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_MutexLock hold(mutex_);
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SpaceMon* monitor = item->GetData();
    // The largest u32 has 10 digits, so 16 bytes hold it with the NUL.
    char name[16];
    std::snprintf(name, sizeof name, "%" PRIu32, monitor->GetMonitorId());
    // Each child is named by the monitor's id, not "Monitor" as in Serialize, so this record
    // cannot be read back with Deserialize.
    DRX_ConfigObj* child = record->AddConfigObj(name);
    const int ok = child != nullptr && child->AddField("Id", monitor->GetMonitorId()) &&
                   child->AddField("Path", monitor->GetPath()) && child->AddField("Enabled", monitor->IsEnabled()) &&
                   child->AddField("Status", monitor->GetStatus()) &&
                   child->AddField("RepStatus", monitor->GetRepStatus()) &&
                   child->AddField("RepString", monitor->GetStatusString()) &&
                   child->AddField("Total", monitor->GetTotalDiskSpace()) &&
                   child->AddField("Free", monitor->GetFreeDiskSpace()) &&
                   child->AddField("Percent", monitor->GetFreeSpacePercent());
    if (!ok) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonList::BuildStatusList: Cannot add status of monitor %" PRIu32,
                   monitor->GetMonitorId());
      return 0;
    }
  }
  return 1;
}

int DRX_SpaceMonList::Show(int addRuntime) {
  DRX_MutexLock hold(mutex_);
  for (auto* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SpaceMon* monitor = item->GetData();
    std::printf("%-6" PRIu32 " %-8s %s\n", monitor->GetMonitorId(), monitor->IsEnabled() ? "ENABLED" : "DISABLED",
                monitor->GetPath());
    if (addRuntime) {
      // The formatted texts are temporaries that live until printf returns, so their c_str()
      // pointers are valid for the call but must not be kept.
      std::printf("       Total: %s  Free: %s (%s)  %s\n", DRX_FormatSize(monitor->GetTotalDiskSpace()).c_str(),
                  DRX_FormatSize(monitor->GetFreeDiskSpace()).c_str(),
                  DRX_FormatPercent(monitor->GetFreeSpacePercent()).c_str(), monitor->GetStatusString());
    }
  }
  return 1;
}
