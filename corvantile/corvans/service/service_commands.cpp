// The command service's command changes: add, copy, rename, change, delete, move, sort and
// the history of one command. Each change and its save happen under the exclusive
// configuration lock; a failed save puts back what the change replaced.

#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "corvans/service/commandservice.h"
#include "corvans/service/guardedfields.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_permissions.h"

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;
using ExclusiveLock = std::unique_lock<std::shared_mutex>;

bool IsActiveOrPaused(u32 state) { return state == DRX_PROCESS_RUNNING || state == DRX_TASK_PAUSED; }

// What a preview list is built from: a change of any of these makes a ready list stale.
constexpr const char* kPreviewInputs[] = {"PairList", "Rules", "ExcludeDirs", "UseFilter", "FileFilter"};

// What the change monitor watches and how: a change of any of these starts it anew.
constexpr const char* kMonitorInputs[] = {"PairList",     "ExcludeDirs",      "EnableMonitor", "MonitorMode",
                                          "MonitorFlags", "MonitorThreshold", "CommandStatus"};

template <size_t N>
bool KeysDiffer(DRX_SyncCommand* before, DRX_SyncCommand* after, const char* const (&keys)[N]) {
  DRX_ConfigObj was("Command");
  DRX_ConfigObj is("Command");
  if (!before->Serialize(&was) || !after->Serialize(&is)) return true;
  for (const char* key : keys) {
    if (!DRX_SameRecordValue(&was, &is, key)) return true;
  }
  return false;
}

// The command list's order, to go back to.
std::vector<u32> ListOrder(DRX_SyncCommandList* list) {
  std::vector<u32> ids;
  for (auto* item = list->GetHead(); item != nullptr; item = item->GetNext()) ids.push_back(item->GetId());
  return ids;
}

void RestoreOrder(DRX_SyncCommandList* list, const std::vector<u32>& ids) {
  for (u32 id : ids) list->MoveItemToTail(id);
  list->UpdateCommandsStatus();
}

// Takes a new command out again after its save failed.
void DropNew(DRX_SyncCommandList* list, u32 id) { std::unique_ptr<DRX_SyncCommand> command(list->Detach(id, nullptr)); }

}  // namespace

// ---- add, copy, rename ----

int DRX_CommandService::AddCommand(const DRX_ServiceCaller& caller, const std::string& name, u32* id,
                                   DRX_ServiceOutcome* outcome) {
  u32 added = DRX_INVALID_ID;
  {
    ExclusiveLock lock(user_->GetConfigLock());
    DRX_SyncCommandList* list = user_->GetCommandList();
    if (!CheckName(caller, name, DRX_INVALID_ID, "Duplicate command name", outcome)) return 0;
    DRX_SyncCommand command(user_);
    if (!command.SetName(name.c_str()) || !command.SetProcMode(DRX_PROCESS_STREAM_SYNC)) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot add sync command - " + name, outcome);
    }
    if (!CheckCommand(caller, &command, nullptr, outcome)) return 0;
    if (!list->AddCommand(&command, &added)) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot add sync command - " + name, outcome);
    }
    if (!Save(caller, outcome)) {
      DropNew(list, added);
      return 0;
    }
    DRX_SyncCommand* stored = nullptr;
    if (list->GetCommand(added, &stored) && stored != nullptr) stored->SetUnsetAddBy(caller.add_token);
  }
  *id = added;
  DRX_Report()(DRX_LEVEL_INFO, "Add Command: %s", name.c_str());
  CopyToPartner();
  return 1;
}

int DRX_CommandService::CopyCommand(const DRX_ServiceCaller& caller, u32 id, const std::string& name, u32* newId,
                                    DRX_ServiceOutcome* outcome) {
  u32 added = DRX_INVALID_ID;
  {
    ExclusiveLock lock(user_->GetConfigLock());
    DRX_SyncCommandList* list = user_->GetCommandList();
    DRX_SyncCommand* source = FindCommand(caller, id, outcome);
    if (source == nullptr) return 0;
    DRX_Report()(DRX_LEVEL_INFO, "Copy Command: '%s' to '%s'", source->GetName(), name.c_str());
    if (!CheckName(caller, name, DRX_INVALID_ID, "Duplicate command name", outcome)) return 0;
    // A copy carries the source's actions and log directories: it enters like a new command.
    if (!CheckCommand(caller, source, nullptr, outcome)) return 0;
    if (!list->CopyCommand(id, name.c_str(), &added)) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot copy sync command - " + name, outcome);
    }
    if (!Save(caller, outcome)) {
      DropNew(list, added);
      return 0;
    }
  }
  RestartCommand(added, kResetTimer, true);
  *newId = added;
  CopyToPartner();
  return 1;
}

int DRX_CommandService::RenameCommand(const DRX_ServiceCaller& caller, u32 id, const std::string& name,
                                      DRX_ServiceOutcome* outcome) {
  {
    ExclusiveLock lock(user_->GetConfigLock());
    DRX_SyncCommandList* list = user_->GetCommandList();
    DRX_SyncCommand* command = FindCommand(caller, id, outcome);
    if (command == nullptr) return 0;
    const std::string old = command->GetName();
    DRX_Report()(DRX_LEVEL_INFO, "Rename Command: '%s' to '%s'", old.c_str(), name.c_str());
    if (name == old) return 1;
    if (!CheckName(caller, name, id, "Duplicate command name", outcome)) return 0;
    if (!list->RenameCommand(id, name.c_str())) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot rename sync command - " + old, outcome);
    }
    if (!Save(caller, outcome)) {
      list->RenameCommand(id, old.c_str());
      return 0;
    }
    command->SetUnsetAddBy(0);  // a change lasted: the command is in force
  }
  CopyToPartner();
  return 1;
}

// ---- change ----

int DRX_CommandService::ChangeCommand(const DRX_ServiceCaller& caller, u32 id, const CommandMutate& mutate,
                                      u32 timer, DRX_ServiceOutcome* outcome) {
  DRX_ServiceOutcome ignored;  // the mutate always has one to fill
  if (outcome == nullptr) outcome = &ignored;
  bool stalePreview = false;
  bool monitor = false;
  bool newTimer = false;
  int done = 0;
  {
    ExclusiveLock lock(user_->GetConfigLock());
    DRX_SyncCommandList* list = user_->GetCommandList();
    DRX_SyncCommand* stored = FindCommand(caller, id, outcome);
    if (stored == nullptr) return 0;
    // The change is made on a copy; `before` is what an undo puts back.
    std::unique_ptr<DRX_SyncCommand> copy(stored->Clone());
    std::unique_ptr<DRX_SyncCommand> before(stored->Clone());
    if (copy == nullptr || before == nullptr) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot update command.", outcome);
    }
    if (!mutate(copy.get(), outcome)) {
      if (outcome != nullptr && outcome->refusal == DRX_ServiceRefusal::kNone) {
        outcome->refusal = DRX_ServiceRefusal::kInput;
      }
      return 0;
    }
    copy->SetId(id);
    if (!CheckCommand(caller, copy.get(), stored, outcome)) return 0;
    const std::string oldName = stored->GetName();
    const std::string newName = copy->GetName();
    const bool renamed = newName != oldName;
    if (renamed && !CheckName(caller, newName, id, "Invalid command name", outcome)) return 0;
    stalePreview = KeysDiffer(stored, copy.get(), kPreviewInputs);
    monitor = KeysDiffer(stored, copy.get(), kMonitorInputs);
    // A change that leaves when the command starts by itself as it was (and its status
    // active) keeps the stored due time, whatever a record sent with it says: a time that is
    // due now and not yet taken by the task manager starts its run as it would have.
    newTimer = !stored->HasSameAutoStart(*copy) || (copy->IsActive() && !stored->IsActive());
    if (!newTimer) copy->SetAbsStartTime(stored->GetAbsStartTime());
    copy->SetName(oldName.c_str());
    // The monitor watches the old settings; it starts again below on the new ones.
    if (monitor && stored->IsMonitorActive()) stored->StopMonitor();
    done = stored->SetContent(copy.get());
    stored->SetId(id);
    if (done && renamed) done = list->RenameCommand(id, newName.c_str());
    if (!done) DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot update command.", outcome);
    if (done && !Save(caller, outcome)) done = 0;
    if (!done) {
      if (renamed) list->RenameCommand(id, oldName.c_str());
      stored->SetContent(before.get());
      stored->SetId(id);
    } else {
      stored->SetUnsetAddBy(0);  // a change lasted: the command is in force
      // In the same section as the change, so that no start in between takes the old list.
      if (stalePreview) tasks_->DiscardPreview(id);
    }
    list->UpdateCommandsStatus();
  }
  // The monitor starts again whether or not the change lasted: it was stopped for it.
  RestartCommand(id, done && newTimer ? timer : kKeepTimer, monitor);
  if (!done) return 0;
  CopyToPartner();
  return 1;
}

void DRX_CommandService::RestartCommand(u32 id, u32 timer, bool monitor) {
  ExclusiveLock lock(user_->GetConfigLock());
  DRX_SyncCommand* command = nullptr;
  if (!user_->GetCommandList()->GetCommand(id, &command) || command == nullptr) return;
  const bool active = command->IsActive();
  if (timer == kResetTimer && active && (command->GetTimeSync() || command->GetSchedSync())) command->ResetTime();
  if (!monitor) return;
  if (!active || !command->GetEnableMonitor()) {
    if (command->IsMonitorActive()) command->StopMonitor();
  } else if (!command->IsMonitorActive()) {
    command->StartMonitor();
  }
}

// ---- delete ----

int DRX_CommandService::DeleteTask(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome) {
  if (!tasks_->ReadTask(id, [](DRX_SyncTask*) {})) return 1;
  if (TaskRequest(caller, DRX_TASK_CMD_DELETE, id, DRX_TASK_WAIT_CONTROL, nullptr, nullptr)) return 1;
  return DRX_RefuseCall(caller, DRX_ServiceRefusal::kTaskFailed, DRX_Format("Cannot Delete Task - %" PRIu32, id),
                        outcome);
}

int DRX_CommandService::DeleteCommand(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome) {
  return DeleteOne(caller, id, false, outcome);
}

int DRX_CommandService::DeleteOne(const DRX_ServiceCaller& caller, u32 id, bool unsetAddsOnly,
                                  DRX_ServiceOutcome* outcome) {
  u32 count = 0;
  std::string name;
  if (!GetCommandName(caller, id, &name, outcome)) return 0;
  if (IsActiveOrPaused(tasks_->GetTaskState(id))) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kRunning,
                          DRX_Format("Cannot delete active command: %" PRIu32, id), outcome);
  }
  if (!DeleteTask(caller, id, outcome)) return 0;
  return DeleteCommands(caller, {id}, &count, outcome, unsetAddsOnly);
}

int DRX_CommandService::IsUnsetAdd(const DRX_ServiceCaller& caller, u32 id) const {
  if (caller.add_token == 0) return 0;
  SharedLock lock(user_->GetConfigLock());
  DRX_SyncCommand* command = nullptr;
  return user_->GetCommandList()->GetCommand(id, &command) && command != nullptr &&
                 command->GetUnsetAddBy() == caller.add_token
             ? 1
             : 0;
}

int DRX_CommandService::TakeBackAdd(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome) {
  return DeleteOne(caller, id, true, outcome);
}

int DRX_CommandService::TakeBackAdds(const DRX_ServiceCaller& caller, u32* count) {
  *count = 0;
  if (caller.add_token == 0) return 1;
  std::vector<u32> ids;
  {
    SharedLock lock(user_->GetConfigLock());
    for (auto* item = user_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      if (item->GetData() != nullptr && item->GetData()->GetUnsetAddBy() == caller.add_token) ids.push_back(item->GetId());
    }
  }
  int all = 1;
  for (u32 id : ids) {
    if (TakeBackAdd(caller, id, nullptr)) {
      ++*count;
    } else {
      all = 0;
    }
  }
  return all;
}

int DRX_CommandService::DeleteAllCommands(const DRX_ServiceCaller& caller, bool stopFirst, u32* count,
                                          DRX_ServiceOutcome* outcome) {
  *count = 0;
  if (stopFirst && !StopAllTasks(caller, DRX_TASK_WAIT_LONG)) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kTaskFailed, "Cannot Stop Running Tasks", outcome);
  }
  std::vector<u32> ids;
  for (const auto& [id, name] : ListCommands()) {
    if (IsActiveOrPaused(tasks_->GetTaskState(id))) continue;
    if (!DeleteTask(caller, id, outcome)) return 0;
    ids.push_back(id);
  }
  return DeleteCommands(caller, ids, count, outcome);
}

int DRX_CommandService::DeleteCommands(const DRX_ServiceCaller& caller, const std::vector<u32>& ids, u32* count,
                                       DRX_ServiceOutcome* outcome, bool unsetAddsOnly) {
  struct Taken {
    std::unique_ptr<DRX_SyncCommand> command;
    u32 next = DRX_INVALID_ID;
    std::string name;
  };
  std::vector<Taken> taken;
  {
    ExclusiveLock lock(user_->GetConfigLock());
    DRX_SyncCommandList* list = user_->GetCommandList();
    DRX_ConfigObj history("History");
    if (!user_->GetSyncHistory()->Serialize(&history)) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the sync history.", outcome);
    }
    // Checked again under this lock: a change of the command since it was asked for makes it
    // one in force, which only the delete right removes.
    for (u32 id : ids) {
      DRX_SyncCommand* command = nullptr;
      if (unsetAddsOnly && !(list->GetCommand(id, &command) && command != nullptr && caller.add_token != 0 &&
                             command->GetUnsetAddBy() == caller.add_token)) {
        return DRX_RefuseCall(caller, DRX_ServiceRefusal::kPermission,
                              KRL_PermissionDeniedText(KRL_PERM_DELETE_COMMANDS, caller.user_name), outcome);
      }
    }
    for (u32 id : ids) {
      // A task cannot start meanwhile (its start takes the configuration lock), but one may
      // have been started between the check and this lock: such a command stays.
      if (tasks_->ReadTask(id, [](DRX_SyncTask*) {})) continue;
      Taken entry;
      entry.command.reset(list->Detach(id, &entry.next));
      if (entry.command == nullptr) continue;
      entry.name = entry.command->GetName();
      user_->GetSyncHistory()->DeleteCommand(id);
      taken.push_back(std::move(entry));
    }
    if (!Save(caller, outcome)) {
      for (auto entry = taken.rbegin(); entry != taken.rend(); ++entry) {
        if (list->Restore(entry->command.get(), entry->next)) entry->command.release();
      }
      user_->GetSyncHistory()->Deserialize(&history);
      return 0;
    }
    // The deletion lasts: the state files of the commands go with them.
    for (Taken& entry : taken) user_->DeleteCommandState(entry.command->GetId());
  }
  for (const Taken& entry : taken) DRX_Report()(DRX_LEVEL_INFO, "Delete Command: %s", entry.name.c_str());
  *count = static_cast<u32>(taken.size());
  CopyToPartner();
  return ids.size() == taken.size() ? 1
                                    : DRX_RefuseCall(caller, DRX_ServiceRefusal::kRunning,
                                                     "A command was started meanwhile and is kept.", outcome);
}

// ---- order and history ----

int DRX_CommandService::MoveCommand(const DRX_ServiceCaller& caller, u32 id, bool up, DRX_ServiceOutcome* outcome) {
  ExclusiveLock lock(user_->GetConfigLock());
  DRX_SyncCommandList* list = user_->GetCommandList();
  if (FindCommand(caller, id, outcome) == nullptr) return 0;
  const std::vector<u32> order = ListOrder(list);
  if (!(up ? list->MoveCommandUp(id) : list->MoveCommandDown(id))) return 0;
  if (!Save(caller, outcome)) {
    RestoreOrder(list, order);
    return 0;
  }
  return 1;
}

int DRX_CommandService::SortCommands(const DRX_ServiceCaller& caller, u32 mode, DRX_ServiceOutcome* outcome) {
  ExclusiveLock lock(user_->GetConfigLock());
  DRX_SyncCommandList* list = user_->GetCommandList();
  const std::vector<u32> order = ListOrder(list);
  if (!list->Sort(mode)) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kBadRecord, DRX_Format("Invalid sort mode - %" PRIu32, mode),
                          outcome);
  }
  if (!Save(caller, outcome)) {
    RestoreOrder(list, order);
    return 0;
  }
  return 1;
}

int DRX_CommandService::ClearCommandHistory(const DRX_ServiceCaller& caller, u32 id, DRX_ServiceOutcome* outcome) {
  std::string name;
  {
    ExclusiveLock lock(user_->GetConfigLock());
    DRX_SyncCommand* command = FindCommand(caller, id, outcome);
    if (command == nullptr) return 0;
    name = command->GetName();
    DRX_ConfigObj history("History");
    if (!user_->GetSyncHistory()->Serialize(&history)) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the sync history.", outcome);
    }
    user_->GetSyncHistory()->DeleteCommand(id);
    if (!Save(caller, outcome)) {
      user_->GetSyncHistory()->Deserialize(&history);
      return 0;
    }
  }
  DRX_Report()(DRX_LEVEL_INFO, "Clear Command History - %s", name.c_str());
  return 1;
}
