// DRX_SyncCommandList: lookups, the list changes with their name and id checks, sorting and
// the record form of the commands of a user configuration.
#include "libcore/command/commandlist.h"

#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "libbase/drx_report.h"
#include "libcore/command/recordreader.h"

namespace {

// A name as reports show it: bounded, control bytes as "?"; null as "".
std::string ShownName(const char* name) { return DRX_RecordReader::Shown(name != nullptr ? name : ""); }

// ---- sort orders: qsort comparisons of DRX_ListSortPair entries ----

const DRX_SyncCommand* CommandOf(const void* entry) {
  // qsort passes a pointer to an array entry, not to a command. The entry's item is cast back to
  // this list's item type, so these comparisons fit only lists that hold DRX_SyncCommand pointers.
  auto* item = static_cast<DRX_ListItem<DRX_SyncCommand*>*>(static_cast<const DRX_ListSortPair*>(entry)->item);
  return item->GetData();
}

// Subtracting the ids would wrap, as they are unsigned 32-bit values: 1 - 0xFFFFFFFE gives 3 and
// would put id 1 behind the larger id. Subtracting the two truth values gives 0 - 1 = -1 instead.
int CompareIds(const DRX_SyncCommand* a, const DRX_SyncCommand* b) {
  return (a->GetId() > b->GetId()) - (a->GetId() < b->GetId());
}

// The same scheme for sizes and times. A 64-bit difference cut down to int could lose its meaning:
// two values exactly 2^32 apart would look equal.
template <typename T>
int CompareValues(T a, T b) {
  return (a > b) - (a < b);
}

// Byte order as unsigned bytes (strcmp compares that way).
int KeyName(const DRX_SyncCommand* a, const DRX_SyncCommand* b) { return std::strcmp(a->GetName(), b->GetName()); }
int KeyStopTime(const DRX_SyncCommand* a, const DRX_SyncCommand* b) {
  return CompareValues(a->GetAbsStopTime(), b->GetAbsStopTime());
}
int KeySpace(const DRX_SyncCommand* a, const DRX_SyncCommand* b) {
  return CompareValues(a->GetTotalSpace(), b->GetTotalSpace());
}

// qsort has no context argument for its callback, so the key and the direction are template
// arguments and each order becomes a plain function of its own.
template <int (*Key)(const DRX_SyncCommand*, const DRX_SyncCommand*), bool Descending>
int CompareCommands(const void* x, const void* y) {
  const DRX_SyncCommand* a = CommandOf(x);
  const DRX_SyncCommand* b = CommandOf(y);
  // Descending swaps the arguments and leaves the id comparison below alone, so ties go by rising
  // id in both directions. Spaces 5, 5, 9 with ids 1, 2, 3 come out descending as ids 3, 1, 2.
  const int order = Descending ? Key(b, a) : Key(a, b);
  return order != 0 ? order : CompareIds(a, b);  // equal keys: a fixed order
}

using SortCompare = int (*)(const void*, const void*);
// Sort uses its mode as the index here, so the rows must stay in the order of the DRX_SORT_*
// values: mode 2 is the stop time ascending, mode 5 the space descending. The table's length is
// also the bound of a valid mode.
constexpr SortCompare kSortOrders[] = {
    CompareCommands<KeyName, false>,     CompareCommands<KeyName, true>,
    CompareCommands<KeyStopTime, false>, CompareCommands<KeyStopTime, true>,
    CompareCommands<KeySpace, false>,    CompareCommands<KeySpace, true>,
};

}  // namespace

DRX_SyncCommandList::DRX_SyncCommandList(DRX_SyncCommandOwner* owner) : owner_(owner) {}

// The commands must go while this class is still alive: once this body has ended, a virtual call
// from the base destructor no longer reaches the DestroyItemData override that destroys them.
DRX_SyncCommandList::~DRX_SyncCommandList() { ClearAll(); }

// ---- lookup ----

int DRX_SyncCommandList::GetCommand(u32 id, DRX_SyncCommand** out) const { return GetItem(id, out); }

int DRX_SyncCommandList::GetCommand(const char* name, DRX_SyncCommand** out) const {
  if (name == nullptr) return 0;
  return GetItem(name, out);
}

int DRX_SyncCommandList::GetCommandByKey(const char* key, DRX_SyncCommand** out) const {
  // An empty key would otherwise match the first command whose shortcut is empty.
  if (key == nullptr || *key == '\0') return 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    if (std::strcmp(item->GetData()->GetShortcut(), key) == 0) {
      if (out != nullptr) *out = item->GetData();
      return 1;
    }
  }
  return 0;
}

int DRX_SyncCommandList::IsCommandExists(u32 id) const { return GetListItem(id) != nullptr; }

int DRX_SyncCommandList::IsCommandExists(const char* name) const {
  return name != nullptr && GetListItem(name) != nullptr;
}

u32 DRX_SyncCommandList::GetScheduledCommandCount() const {
  u32 count = 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    // A command with both a timer and a schedule counts once.
    if (item->GetData()->GetTimeSync() || item->GetData()->GetSchedSync()) ++count;
  }
  return count;
}

u32 DRX_SyncCommandList::GetRealTimeCommandCount() const {
  u32 count = 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->GetEnableMonitor()) ++count;
  }
  return count;
}

u32 DRX_SyncCommandList::GetRunningCommandCount() const {
  u32 count = 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->IsRunning()) ++count;
  }
  return count;
}

// ---- changes ----

void DRX_SyncCommandList::UpdateCommandsStatus() { commands_status_.fetch_add(1, std::memory_order_acq_rel); }

int DRX_SyncCommandList::CheckNewName(const char* method, const char* name, const char* duplicateText) const {
  // A refused name goes to the report through ShownName, because it may be null or hold control
  // bytes. The duplicate report below can print the name as it is, since it has passed validation
  // by then.
  if (!DRX_ValidateCommandName(name)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::%s: invalid command name - %s", method,
                 ShownName(name).c_str());
    return 0;
  }
  // The lookup compares item names, not the names inside the commands, so it finds every duplicate
  // only while both are kept equal.
  if (GetListItem(name) != nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s - %s", duplicateText, name);
    return 0;
  }
  return 1;
}

DRX_SyncCommand* DRX_SyncCommandList::CopyOf(DRX_SyncCommand* source) const {
  // The smart pointer destroys the half-made copy on each early return. The callers set the new id
  // themselves after this returns, so a copy must not enter the list before SetId.
  std::unique_ptr<DRX_SyncCommand> copy(new (std::nothrow) DRX_SyncCommand(Options()));
  if (!copy || !copy->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create command object");
    return nullptr;
  }
  if (copy->SetContent(source) != 1) return nullptr;
  return copy.release();
}

int DRX_SyncCommandList::Append(DRX_SyncCommand* command) {
  const char* name = command->GetName();
  // An empty name is passed on as null. The list takes the command over only when this succeeds,
  // so callers hold it in a smart pointer and release it afterwards; releasing earlier would leak
  // it on failure.
  return AddItemToTail(command, *name != '\0' ? name : nullptr, command->GetId());
}

int DRX_SyncCommandList::AddCommand(DRX_SyncCommand* command, u32* id) {
  if (command == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::AddCommand: no command given");
    return 0;
  }
  const char* name = command->GetName();
  if (*name == '\0') {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::AddCommand: command name is empty.");
    return 0;
  }
  if (!CheckNewName("AddCommand", name, "DRX_SyncCommandList::AddCommand: duplicate command name")) return 0;
  // The counter has used up its range when it reaches the invalid id: 0xFFFFFFFE is the last id
  // given, because the next value stands for "no command" in Detach and Restore.
  if (next_command_id_ == DRX_INVALID_ID) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::AddCommand: no command ID left");
    return 0;
  }
  std::unique_ptr<DRX_SyncCommand> copy(CopyOf(command));
  if (!copy) return 0;
  // The id has to be set before Append, which reads it from the command to label the list item.
  copy->SetId(next_command_id_);
  if (!Append(copy.get())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::AddCommand: Cannot add sync command - %s", name);
    return 0;
  }
  copy.release();
  if (id != nullptr) *id = next_command_id_;
  // The counter grows only after the command is in the list, so a refused or failed add uses up no
  // id. With the counter at 7, the new command gets 7, *id receives 7 and the next one will get 8.
  ++next_command_id_;
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::CopyCommand(u32 id, const char* name, u32* newId) {
  DRX_SyncCommand* source = nullptr;
  if (!GetCommand(id, &source)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Invalid command ID - %" PRIu32, id);
    return 0;
  }
  if (!CheckNewName("CopyCommand", name, "Duplicate command name")) return 0;
  if (next_command_id_ == DRX_INVALID_ID) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::CopyCommand: no command ID left");
    return 0;
  }
  std::unique_ptr<DRX_SyncCommand> copy(CopyOf(source));
  // The copy still carries the source's name here. It is renamed before Append, which takes the
  // item's name from the command; the other way round the item would be listed under the source's
  // name.
  if (!copy || !copy->SetName(name)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot copy sync command - %s", source->GetName());
    return 0;
  }
  copy->SetId(next_command_id_);
  if (!Append(copy.get())) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot copy sync command - %s", source->GetName());
    return 0;
  }
  copy.release();
  if (newId != nullptr) *newId = next_command_id_;
  ++next_command_id_;
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::RenameCommand(u32 id, const char* name) {
  // The item is needed, not just the command, because the name is held in both and both have to
  // change.
  Item* item = GetListItem(id);
  if (item == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Invalid command ID - %" PRIu32, id);
    return 0;
  }
  if (!CheckNewName("RenameCommand", name, "Duplicate command name")) return 0;
  // The command is renamed first. If it refuses, the item has not been touched and still holds the
  // old name, which is what the rollback reads.
  if (!item->GetData()->SetName(name) || !item->SetName(name)) {
    // The command and its item must keep one name: put the item's back on the command.
    if (item->GetName() != nullptr) item->GetData()->SetName(item->GetName());
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::RenameCommand: Cannot rename sync command - %s", name);
    return 0;
  }
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::Delete(Item* item) {
  DRX_SyncCommand* command = item->GetData();
  // The owner is told first, while the command still exists to give its id: DeleteListItem
  // destroys the command together with its item.
  if (owner_ != nullptr) owner_->DeleteCommandData(command->GetId());
  if (!DeleteListItem(item)) return 0;
  UpdateCommandsStatus();
  return 1;
}

DRX_SyncCommand* DRX_SyncCommandList::Detach(u32 id, u32* nextId) {
  Item* item = GetListItem(id);
  if (item == nullptr) return nullptr;
  // The follower is noted before the item is unlinked, and by id instead of by pointer, because
  // its item may itself be gone by the time Restore looks for it.
  const u32 next = item->GetNext() != nullptr ? item->GetNext()->GetId() : DRX_INVALID_ID;
  if (!RemoveListItem(item)) return nullptr;
  if (nextId != nullptr) *nextId = next;
  DRX_SyncCommand* command = item->GetData();
  // Only the item is deleted. The command was taken from it just before and now belongs to the
  // caller.
  delete item;
  UpdateCommandsStatus();
  return command;
}

int DRX_SyncCommandList::Restore(DRX_SyncCommand* command, u32 nextId) {
  if (command == nullptr) return 0;
  Item* item = nullptr;
  const char* name = command->GetName();
  // The command enters at the tail first and is moved afterwards, so a missing neighbour or a
  // failed move still leaves it in the list. The next command id stays as it is.
  if (!AddItemToTail(command, *name != '\0' ? name : nullptr, &item) || item == nullptr) return 0;
  item->SetId(command->GetId());
  Item* next = nextId != DRX_INVALID_ID ? GetListItem(nextId) : nullptr;
  // From A, B, C, detaching B notes C; restoring gives A, C, B, then B is unlinked and put before
  // C. If that insertion fails, B is unlinked at this point and goes back to the tail, so that it
  // is not lost.
  if (next != nullptr && next != item && RemoveListItem(item) && !InsertItemBefore(item, next)) {
    InsertItemAfter(item, GetTail());
  }
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::DeleteCommand(u32 id) {
  Item* item = GetListItem(id);
  if (item == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Invalid command ID - %" PRId32, static_cast<i32>(id));
    return 0;
  }
  return Delete(item);
}

int DRX_SyncCommandList::DeleteCommand(const char* name) {
  Item* item = name != nullptr ? GetListItem(name) : nullptr;
  if (item == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Invalid command name - %s", ShownName(name).c_str());
    return 0;
  }
  return Delete(item);
}

int DRX_SyncCommandList::MoveCommandUp(u32 id) {
  if (!MoveItemUp(id)) return 0;
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::MoveCommandDown(u32 id) {
  if (!MoveItemDown(id)) return 0;
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::MoveCommandUp(const char* name) {
  if (name == nullptr || !MoveItemUp(name)) return 0;
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::MoveCommandDown(const char* name) {
  if (name == nullptr || !MoveItemDown(name)) return 0;
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::Sort(u32 mode) {
  if (Count() < 2) return 1;
  if (mode >= std::size(kSortOrders)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::Sort: invalid sorting mode - %" PRIu32, mode);
    return 0;
  }
  // SortItems takes its array before it unlinks anything: a failure leaves the list as it was.
  if (!SortItems(kSortOrders[mode])) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::Sort: Cannot alloc %" PRIu32 " bytes of memory",
                 static_cast<u32>(Count() * sizeof(DRX_ListSortPair)));
    return 0;
  }
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::ClearAll() {
  Clear();
  // Deserialize empties the list through here too and then raises the counter past the ids it
  // loaded.
  next_command_id_ = 0;
  return 1;
}

int DRX_SyncCommandList::SetCommandsStatus(u32 status) {
  if (status != DRX_COMMAND_PASSIVE && status != DRX_COMMAND_ACTIVE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::SetCommandsStatus: invalid command status - %" PRIu32, status);
    return 0;
  }
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) item->GetData()->SetCommandStatus(status);
  return 1;
}

int DRX_SyncCommandList::ResetCommandsStatus() {
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    item->GetData()->SetRunning(0);
    item->GetData()->SetMonitorActive(0);
  }
  return 1;
}

// ---- records ----

int DRX_SyncCommandList::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->Clear();
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    // The smart pointer owns the child until AddField has accepted it; from then on the record
    // does. After a failure the record holds just the commands written so far, so the caller must
    // not use it as a full list.
    std::unique_ptr<DRX_ConfigObj> child(new (std::nothrow) DRX_ConfigObj(command->GetName(), record));
    if (!child || !child->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create command object");
      return 0;
    }
    if (command->Serialize(child.get()) != 1) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandList::Serialize: Cannot serialize sync command - %s",
                   command->GetName());
      return 0;
    }
    if (!record->AddField(child.get())) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create command object");
      return 0;
    }
    child.release();
  }
  return 1;
}

int DRX_SyncCommandList::Deserialize(DRX_ConfigObj* record) {
  return Deserialize(record, DRX_READ_REPAIR, nullptr, 0);
}

int DRX_SyncCommandList::Deserialize(DRX_ConfigObj* record, DRX_RecordReadMode mode, char* message, u32 size) {
  static constexpr const char* kWhere = "DRX_SyncCommandList::Deserialize";
  const bool strict = mode == DRX_READ_STRICT;
  // Fills the caller's message and the report with the same text. It returns 0 so that a refusal
  // can be written as one return statement.
  auto refuse = [&](const std::string& text) {
    DRX_RecordReader::CopyMessage(text, message, size);
    DRX_Report()(DRX_LEVEL_ERROR, "%s: %s", kWhere, text.c_str());
    return 0;
  };
  if (record == nullptr) return refuse("no command list record");

  // Read every command first: the list changes only once the whole record was read. The
  // ids of the record, also those of commands that cannot be read, are never given anew:
  // histories and state files are kept by id.
  std::vector<std::unique_ptr<DRX_SyncCommand>> read;
  u32 highest = 0;
  bool any = false;
  u32 position = 0;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext(), ++position) {
    if (!field->IsRecord()) continue;  // the list writes only command records
    auto* child = static_cast<DRX_ConfigObj*>(field);
    u32 storedId = DRX_INVALID_ID;
    // The id is noted before the command itself is read, so an unreadable command still reserves
    // its id. The flag "any" tells a record without ids from one whose highest id is 0: the first
    // starts new ids at 0, the second at 1.
    if (child->GetField("Id", &storedId) == 1 && storedId != DRX_INVALID_ID && (!any || storedId > highest)) {
      highest = storedId;
      any = true;
    }
    std::unique_ptr<DRX_SyncCommand> command(new (std::nothrow) DRX_SyncCommand(Options()));
    if (!command || !command->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create command info object");
      return 0;
    }
    char reason[DRX_SYNC_MESSAGE_SIZE] = "";
    if (command->Deserialize(child, mode, reason, sizeof(reason)) != 1) {
      const std::string shown = ShownName(field->GetName());
      if (strict) return refuse(DRX_Format("Invalid sync command - %s: %s", shown.c_str(), reason));
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot read sync command %" PRIu32 " (%s) - skipped", kWhere, position,
                   shown.c_str());
      continue;
    }
    // The command's own reader lets an empty name pass, so it is settled here: refused in a strict
    // read, otherwise replaced by a name made from the id.
    if (*command->GetName() == '\0') {
      if (strict) return refuse("command name is empty.");
      const std::string name = DRX_MakeValidCommandName("", command->GetId());
      DRX_Report()(DRX_LEVEL_WARNING, "%s: command %" PRIu32 " without a name - named %s", kWhere, command->GetId(),
                   name.c_str());
      command->SetName(name.c_str());
    }
    read.push_back(std::move(command));
  }

  // Ids: the first command keeps an id; a later duplicate (or the invalid id) gets one
  // above every id of the record.
  u32 next = any ? highest + 1 : 0;
  std::set<u32> seen;
  for (auto& command : read) {
    const u32 id = command->GetId();
    if (id != DRX_INVALID_ID && seen.insert(id).second) continue;
    if (strict) return refuse(DRX_Format("Duplicate command ID - %" PRIu32, id));
    if (next == DRX_INVALID_ID) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: no command ID left for %s - skipped", kWhere, command->GetName());
      // The emptied slot stays in the vector and is passed over when the commands are appended.
      command.reset();
      continue;
    }
    DRX_Report()(DRX_LEVEL_WARNING, "%s: duplicate command ID %" PRIu32 " of %s - given ID %" PRIu32, kWhere, id,
                 command->GetName(), next);
    command->SetId(next);
    seen.insert(next);
    ++next;
  }

  // All refusals of a strict read lie above this line. From here on the old commands are gone, so
  // no new check that can refuse the record belongs below it.
  ClearAll();
  for (auto& command : read) {
    if (!command) continue;
    if (!Append(command.get())) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create command info object");
      UpdateCommandsStatus();
      return 0;
    }
    DRX_SyncCommand* added = command.release();
    if (added->GetId() >= next_command_id_) next_command_id_ = added->GetId() + 1;
  }
  // Needed when the highest id of the record belongs to a skipped command. With a readable command
  // 4 and an unreadable 9, the loop leaves 5, but the counter must become 10 so that 9 is not
  // given to another command.
  if (next > next_command_id_) next_command_id_ = next;
  UpdateCommandsStatus();
  return 1;
}

void DRX_ResetActiveTimer(DRX_SyncCommand* command) {
  if ((command->GetTimeSync() || command->GetSchedSync()) && command->GetCommandStatus() == 1) command->ResetTime();
}

void DRX_SyncCommandList::ResetActiveTimers() {
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) DRX_ResetActiveTimer(item->GetData());
}

int DRX_SyncCommandList::Renumber(u32 first) {
  // Written as a subtraction so that the test itself cannot overflow. From 0xFFFFFFFD two commands
  // fit, as 0xFFFFFFFD and 0xFFFFFFFE, and leave the counter at the invalid id, so no more can be
  // added; three are refused.
  if (first >= DRX_INVALID_ID || DRX_INVALID_ID - first < Count()) return 0;
  u32 id = first;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext(), ++id) {
    // Item and command are changed together: lookups go by the item's id, while Delete and Restore
    // use the command's.
    item->SetId(id);
    item->GetData()->SetId(id);
  }
  next_command_id_ = id;
  UpdateCommandsStatus();
  return 1;
}

int DRX_SyncCommandList::SetContent(DRX_SyncCommandList* source) {
  if (source == nullptr) return 0;
  // Copying onto itself ends here, without rebuilding the commands or raising the change counter.
  if (source == this) return 1;
  DRX_ConfigObj record("CommandList");
  if (source->Serialize(&record) != 1) return 0;
  // Reads in repair mode. The new commands are built on this list's own options, not the source's,
  // and the next id follows from the ids in the record, not from the source's counter.
  return Deserialize(&record);
}
