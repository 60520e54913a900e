// The command service's frame: the refusal helper, the reads, the saves with their undo, the
// changes of the user and product configuration and the loads of saved configurations.

#include "corvans/service/commandservice.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "corvans/service/configload.h"
#include "corvans/service/guardedfields.h"
#include "corvans/tasks/allowedroots.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/syncpair.h"
#include "libcore/config/accountnames.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_crashlog.h"
#include "libkrl/krl_permissions.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_users.h"

namespace {

using SharedLock = std::shared_lock<std::shared_mutex>;
using ExclusiveLock = std::unique_lock<std::shared_mutex>;

// The reports of a change of a guarded field, as the permission checks of the agents give
// them, then which field needs which permission.
int RefusePermission(const DRX_ServiceCaller& caller, const DRX_GuardedField& row, DRX_ServiceOutcome* outcome) {
  const std::string denied = KRL_PermissionDeniedText(row.permission, caller.user_name);
  DRX_Report()(DRX_LEVEL_ERROR, "%s", denied.c_str());
  DRX_Report()(DRX_LEVEL_ERROR, "The client user has not enough permissions to perform the requested operation.");
  if (outcome != nullptr) outcome->permission = denied;
  return DRX_RefuseCall(caller, DRX_ServiceRefusal::kPermission, DRX_GuardedRefusalText(row), outcome);
}

// Compares `before` and `after` (records of `record`'s kind) for the guarded fields whose
// permission the caller lacks; 1 when none changed, else the refusal.
int CheckGuarded(const DRX_ServiceCaller& caller, DRX_GuardedRecord record, DRX_ConfigObj* before,
                 DRX_ConfigObj* after, DRX_ServiceOutcome* outcome) {
  const DRX_GuardedField* row = DRX_FindGuardedChange(record, before, after, caller.permissions);
  return row == nullptr ? 1 : RefusePermission(caller, *row, outcome);
}

// A replaced account list may change only the accounts the caller could change one by one:
// every account added, removed or changed (name, password or permissions) must hold, before
// and after, only permissions the caller holds itself - as AddUser, SetUserObj and DeleteUser
// require. Accounts left as they are may hold more. The name of the first account the caller
// may not touch; null when every change is allowed.
const char* FindUngrantedAccount(const DRX_KrlUserList* now, const DRX_KrlUserList* next, u32 granted) {
  if (granted == DRX_PERMISSIONS_ALL) return nullptr;
  const auto mayHold = [granted](const DRX_KrlUser* user) { return (user->GetPermissions() & ~granted) == 0; };
  const auto same = [](const DRX_KrlUser* a, const DRX_KrlUser* b) {
    return std::strcmp(a->GetUserName(), b->GetUserName()) == 0 && a->GetPermissions() == b->GetPermissions() &&
           std::strcmp(a->GetPassword(), b->GetPassword()) == 0 && a->IsPasswordUnopened() == b->IsPasswordUnopened();
  };
  for (auto* item = next->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_KrlUser* fresh = item->GetData();
    DRX_KrlUser* old = nullptr;
    if (!now->GetUser(fresh->GetUserId(), &old) || old == nullptr) now->GetUser(fresh->GetUserName(), &old);
    if (old != nullptr && same(old, fresh)) continue;
    if (!mayHold(fresh)) return fresh->GetUserName();
    if (old != nullptr && !mayHold(old)) return old->GetUserName();
  }
  for (auto* item = now->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_KrlUser* old = item->GetData();
    DRX_KrlUser* kept = nullptr;
    const bool stays = (next->GetUser(old->GetUserId(), &kept) && kept != nullptr) ||
                       (next->GetUser(old->GetUserName(), &kept) && kept != nullptr);
    if (!stays && !mayHold(old)) return old->GetUserName();
  }
  return nullptr;
}

// No change may give an account the server user name or the server account an account's
// name. A pair that was stored so already (reported when it was loaded; the server account
// wins its logins) does not block changes that leave it as it was.
int CheckServerNameClash(const DRX_ServiceCaller& caller, DRX_SyncConfigUser* user, const std::string& before,
                         DRX_ServiceOutcome* outcome) {
  const std::string now = DRX_AccountNamedAsServer(user);
  if (now.empty() || now == before) return 1;
  return DRX_RefuseCall(caller, DRX_ServiceRefusal::kDuplicateName, DRX_ServerNameClashText(now), outcome);
}

// The pairs' directories (DRX_SyncCommand::CheckEnteringPairs, the utility's import checks
// them the same way), distinct unless the pair list is as `previous` holds it.
int CheckPairPaths(const DRX_ServiceCaller& caller, DRX_SyncCommand* command, DRX_SyncCommand* previous,
                   DRX_ServiceOutcome* outcome) {
  std::string reason;
  const int checked = command->CheckEnteringPairs(previous, &reason);
  if (checked > 0) return 1;
  return DRX_RefuseCall(caller, checked < 0 ? DRX_ServiceRefusal::kFailed : DRX_ServiceRefusal::kBadRecord, reason,
                        outcome);
}

// The checks of a command that enters or changes, for `caller`: the guarded fields whose
// permission it lacks, against `previous` (null: a command of default settings of the
// command's own configuration); with `pairs`, the pairs' directories (distinct unless the
// pair list is as `previous` holds it); the allowed roots `roots`. The caller holds the lock
// of the configurations the commands belong to.
int CheckEntering(const DRX_ServiceCaller& caller, const char* roots, DRX_SyncCommand* command,
                  DRX_SyncCommand* previous, bool pairs, DRX_ServiceOutcome* outcome) {
  const bool guarded = DRX_LacksGuardedPermission(DRX_GuardedRecord::kCommand, caller.permissions) != 0;
  const bool replaces = previous != nullptr;
  DRX_SyncCommand* replaced = previous;
  DRX_ConfigObj before("Command");
  DRX_ConfigObj after("Command");
  if (guarded || replaces) {
    std::unique_ptr<DRX_SyncCommand> blank;
    if (!replaces) {
      blank.reset(new (std::nothrow) DRX_SyncCommand(command->GetUserOptions()));
      previous = blank.get();
    }
    if (previous == nullptr || !previous->Serialize(&before) || !command->Serialize(&after)) {
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the command.", outcome);
    }
    if (guarded && !CheckGuarded(caller, DRX_GuardedRecord::kCommand, &before, &after, outcome)) return 0;
  }
  if (pairs && !CheckPairPaths(caller, command, replaced, outcome)) return 0;
  if (!DRX_CheckCommandRoots(roots, command, caller.method)) {  // reported there
    if (outcome != nullptr) {
      outcome->refusal = DRX_ServiceRefusal::kOutsideRoots;
      outcome->text =
          DRX_Format("%s - a directory of the command is outside the allowed roots (AllowedRoots)", command->GetName());
    }
    return 0;
  }
  return 1;
}

}  // namespace

int DRX_RefuseCall(const DRX_ServiceCaller& caller, DRX_ServiceRefusal refusal, const std::string& text,
                   DRX_ServiceOutcome* outcome) {
  if (outcome != nullptr) {
    outcome->refusal = refusal;
    outcome->text = text;
  }
  if (refusal != DRX_ServiceRefusal::kInput && !text.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: %s", caller.method, text.c_str());
  }
  return 0;
}

DRX_CommandService::DRX_CommandService(KRL_Config* product, DRX_SyncConfigUser* user, DRX_SyncTaskManager* tasks,
                                       DRX_SyncConfigList* configList)
    : product_(product), user_(user), tasks_(tasks), config_list_(configList) {}

u32 DRX_CommandService::GetCommandsStatus() const { return user_->GetCommandsStatus(); }

// ---- reads ----

int DRX_CommandService::ReadConfiguration(const Read& read) const {
  SharedLock lock(user_->GetConfigLock());
  return read(user_, product_);
}

DRX_SyncCommand* DRX_CommandService::FindCommand(const DRX_ServiceCaller& caller, u32 id,
                                                 DRX_ServiceOutcome* outcome) const {
  DRX_SyncCommand* command = nullptr;
  if (user_->GetCommandList()->GetCommand(id, &command) && command != nullptr) return command;
  DRX_Report()(DRX_LEVEL_ERROR, caller.invalid_id_format, caller.method, id);
  if (outcome != nullptr) {
    outcome->refusal = DRX_ServiceRefusal::kInvalidId;
    outcome->text = DRX_Format("Invalid command ID - %" PRIu32, id);
  }
  return nullptr;
}

int DRX_CommandService::ReadCommand(const DRX_ServiceCaller& caller, u32 id, const CommandRead& read,
                                    DRX_ServiceOutcome* outcome) const {
  SharedLock lock(user_->GetConfigLock());
  DRX_SyncCommand* command = FindCommand(caller, id, outcome);
  return command != nullptr ? read(command) : 0;
}

int DRX_CommandService::ReadCommand(const DRX_ServiceCaller& caller, u32 id, const CommandInRead& read,
                                    DRX_ServiceOutcome* outcome) const {
  SharedLock lock(user_->GetConfigLock());
  DRX_SyncCommand* command = FindCommand(caller, id, outcome);
  return command != nullptr ? read(command, user_) : 0;
}

int DRX_CommandService::GetCommandName(const DRX_ServiceCaller& caller, u32 id, std::string* name,
                                       DRX_ServiceOutcome* outcome) const {
  return ReadCommand(
      caller, id,
      [name](DRX_SyncCommand* command) {
        *name = command->GetName();
        return 1;
      },
      outcome);
}

std::vector<std::pair<u32, std::string>> DRX_CommandService::ListCommands() const {
  std::vector<std::pair<u32, std::string>> commands;
  SharedLock lock(user_->GetConfigLock());
  for (auto* item = user_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData() != nullptr) commands.emplace_back(item->GetData()->GetId(), item->GetData()->GetName());
  }
  return commands;
}

u32 DRX_CommandService::GetTaskState(u32 id) const { return tasks_->GetTaskState(id); }

int DRX_CommandService::GetTaskView(u32 id, DRX_TaskView* view) const { return tasks_->GetTaskView(id, view); }

int DRX_CommandService::ReadTask(u32 id, const std::function<void(DRX_SyncTask*)>& read) const {
  return tasks_->ReadTask(id, read);
}

namespace {

// The view of one command; the caller holds the configuration lock, and the task list's lock
// comes after it.
DRX_CommandView ViewOf(DRX_SyncCommand* command, DRX_SyncTaskManager* tasks) {
  DRX_CommandView view;
  view.id = command->GetId();
  view.name = command->GetName();
  view.has_task = tasks->GetTaskView(view.id, &view.task);
  return view;
}

}  // namespace

int DRX_CommandService::ReadCommandViews(const CommandViewRead& read) const {
  SharedLock lock(user_->GetConfigLock());
  for (auto* item = user_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    if (command != nullptr && !read(command, ViewOf(command, tasks_), user_)) return 0;
  }
  return 1;
}

int DRX_CommandService::ReadCommandView(u32 id, const CommandViewRead& read) const {
  SharedLock lock(user_->GetConfigLock());
  DRX_SyncCommand* command = nullptr;
  if (!user_->GetCommandList()->GetCommand(id, &command) || command == nullptr) return 0;
  return read(command, ViewOf(command, tasks_), user_);
}

// ---- shared steps ----

int DRX_CommandService::Save(const DRX_ServiceCaller& caller, DRX_ServiceOutcome* outcome) {
  u32 error = 0;
  if (user_->SaveConfig(&error)) return 1;
  return DRX_RefuseCall(caller, DRX_ServiceRefusal::kSaveFailed, "Cannot save product configuration file.", outcome);
}

int DRX_CommandService::CheckName(const DRX_ServiceCaller& caller, const std::string& name, u32 self,
                                  const char* duplicateText, DRX_ServiceOutcome* outcome) const {
  if (!DRX_ValidateCommandName(name)) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kInvalidName, "Invalid command name - " + name, outcome);
  }
  DRX_SyncCommand* other = nullptr;
  if (user_->GetCommandList()->GetCommand(name.c_str(), &other) && other != nullptr && other->GetId() != self) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kDuplicateName, std::string(duplicateText) + " - " + name,
                          outcome);
  }
  return 1;
}

int DRX_CommandService::CheckCommand(const DRX_ServiceCaller& caller, DRX_SyncCommand* command,
                                     DRX_SyncCommand* previous, DRX_ServiceOutcome* outcome) const {
  return CheckEntering(caller, product_->GetAllowedRoots(), command, previous, true, outcome);
}

void DRX_CommandService::CopyToPartner() { tasks_->DoSyncConfiguration(); }

// ---- the configuration ----

int DRX_CommandService::ChangeConfiguration(const DRX_ServiceCaller& caller, u32 parts, const ConfigMutate& mutate,
                                            DRX_ServiceOutcome* outcome) {
  DRX_ServiceOutcome ignored;  // the mutate always has one to fill
  if (outcome == nullptr) outcome = &ignored;
  ExclusiveLock lock(user_->GetConfigLock());
  // What the parts were, in memory only (secrets in clear), to go back to on any failure.
  DRX_ConfigObj before("UserConfig");
  if (!user_->Serialize(&before, KRL_SECRETS_COPY)) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the configuration.", outcome);
  }
  auto undo = [&] { user_->Deserialize(product_, &before, parts, KRL_SECRETS_COPY); };
  const std::string clash = DRX_AccountNamedAsServer(user_);
  if (!mutate(user_, outcome)) {
    if (outcome != nullptr && outcome->refusal == DRX_ServiceRefusal::kNone) outcome->refusal = DRX_ServiceRefusal::kInput;
    undo();
    return 0;
  }
  if (!CheckServerNameClash(caller, user_, clash, outcome)) {
    undo();
    return 0;
  }
  if (DRX_LacksGuardedPermission(DRX_GuardedRecord::kUserConfig, caller.permissions)) {
    DRX_ConfigObj after("UserConfig");
    if (!user_->Serialize(&after, KRL_SECRETS_COPY)) {
      undo();
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the configuration.", outcome);
    }
    if (!CheckGuarded(caller, DRX_GuardedRecord::kUserConfig, &before, &after, outcome)) {
      undo();
      return 0;
    }
  }
  if (!Save(caller, outcome)) {
    undo();
    return 0;
  }
  lock.unlock();
  CopyToPartner();
  return 1;
}

std::unique_ptr<DRX_SyncConfigUser> DRX_CommandService::NewConfiguration() const {
  std::unique_ptr<DRX_SyncConfigUser> fresh(new (std::nothrow) DRX_SyncConfigUser(product_, user_->GetParams()));
  if (fresh == nullptr || !fresh->IsValid() || !fresh->InitDefConfig(product_)) return nullptr;
  return fresh;
}

int DRX_CommandService::ReplaceConfiguration(const DRX_ServiceCaller& caller, DRX_SyncConfigUser* fresh, u32 parts,
                                             bool stopTasks, DRX_ServiceOutcome* outcome, const ReplaceStep& complete) {
  if (fresh == nullptr) return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "No configuration given.", outcome);
  {
    SharedLock lock(user_->GetConfigLock());
    if (parts & DRX_PART_COMMAND_LIST) {
      // Each command replaces the running one of its id, or comes in new.
      for (auto* item = fresh->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
        DRX_SyncCommand* command = item->GetData();
        if (command == nullptr) continue;
        DRX_SyncCommand* replaced = nullptr;
        if (!user_->GetCommandList()->GetCommand(command->GetId(), &replaced)) replaced = nullptr;
        if (!CheckCommand(caller, command, replaced, outcome)) return 0;
      }
    }
    if (DRX_LacksGuardedPermission(DRX_GuardedRecord::kUserConfig, caller.permissions)) {
      // What the configuration would become, compared with what it is.
      std::unique_ptr<DRX_SyncConfigUser> next(user_->Clone(product_));
      DRX_ConfigObj before("UserConfig");
      DRX_ConfigObj after("UserConfig");
      if (next == nullptr || !next->SetConfig(product_, fresh, parts) || !user_->Serialize(&before, KRL_SECRETS_COPY) ||
          !next->Serialize(&after, KRL_SECRETS_COPY)) {
        return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the configuration.", outcome);
      }
      if (!CheckGuarded(caller, DRX_GuardedRecord::kUserConfig, &before, &after, outcome)) return 0;
    }
  }
  if (stopTasks && !StopAllTasks(caller, DRX_TASK_WAIT_LONG)) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kTaskFailed, "Cannot Stop Running Tasks", outcome);
  }
  // The command monitors are off while the commands change; they run again also after a
  // refused change.
  tasks_->StopCommandMonitors();
  int done = 0;
  {
    ExclusiveLock lock(user_->GetConfigLock());
    DRX_ConfigObj before("UserConfig");
    std::vector<u32> replacedIds;
    if (complete) {
      for (auto* item = user_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
        replacedIds.push_back(item->GetId());
      }
    }
    const char* ungranted =
        (parts & KRL_PART_USERS) != 0
            ? FindUngrantedAccount(user_->GetUserList(), fresh->GetUserList(), caller.permissions)
            : nullptr;
    if (ungranted != nullptr) {
      DRX_RefuseCall(caller, DRX_ServiceRefusal::kPermission,
                     DRX_Format("the account '%s' holds or would hold permissions that this login does not have",
                                ungranted),
                     outcome);
    } else if (!user_->Serialize(&before, KRL_SECRETS_COPY)) {
      DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the configuration.", outcome);
    } else if (const std::string clash = DRX_AccountNamedAsServer(user_); !user_->SetConfig(product_, fresh, parts)) {
      user_->Deserialize(product_, &before, parts, KRL_SECRETS_COPY);
      DRX_RefuseCall(caller, DRX_ServiceRefusal::kBadRecord, "Cannot deserialize configuration object", outcome);
    } else if (!CheckServerNameClash(caller, user_, clash, outcome)) {
      user_->Deserialize(product_, &before, parts, KRL_SECRETS_COPY);
    } else if (!Save(caller, outcome)) {
      user_->Deserialize(product_, &before, parts, KRL_SECRETS_COPY);
    } else if (complete && !complete(user_, replacedIds, outcome)) {
      user_->Deserialize(product_, &before, parts, KRL_SECRETS_COPY);
      Save(caller, nullptr);
    } else {
      done = 1;
      // Every command may have changed: no preview list built before runs after it.
      if (parts & DRX_PART_COMMAND_LIST) {
        for (auto* item = user_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
          tasks_->DiscardPreview(item->GetId());
        }
      }
      if (user_->GetAdvancedOption("Enable Crash Log File") && user_->GetCrashLog() != nullptr) {
        user_->GetCrashLog()->Init(product_, user_);
      }
    }
  }
  if (done) {
    tasks_->ReadPriorityOption();
    CopyToPartner();
  }
  tasks_->StartCommandMonitors();
  return done;
}

int DRX_CommandService::ChangeProductConfig(const DRX_ServiceCaller& caller, const ProductMutate& mutate,
                                            DRX_ServiceOutcome* outcome) {
  DRX_ServiceOutcome ignored;  // the mutate always has one to fill
  if (outcome == nullptr) outcome = &ignored;
  ExclusiveLock lock(user_->GetConfigLock());
  DRX_ConfigObj before("ProductConfig");
  if (!product_->Serialize(&before)) {
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the product configuration.", outcome);
  }
  auto undo = [&] { product_->Deserialize(&before); };
  if (!mutate(product_, outcome)) {
    if (outcome != nullptr && outcome->refusal == DRX_ServiceRefusal::kNone) outcome->refusal = DRX_ServiceRefusal::kInput;
    undo();
    return 0;
  }
  if (DRX_LacksGuardedPermission(DRX_GuardedRecord::kProductConfig, caller.permissions)) {
    DRX_ConfigObj after("ProductConfig");
    if (!product_->Serialize(&after)) {
      undo();
      return DRX_RefuseCall(caller, DRX_ServiceRefusal::kFailed, "Cannot read the product configuration.", outcome);
    }
    if (!CheckGuarded(caller, DRX_GuardedRecord::kProductConfig, &before, &after, outcome)) {
      undo();
      return 0;
    }
  }
  u32 error = 0;
  if (!product_->SaveConfig(&error)) {
    undo();
    return DRX_RefuseCall(caller, DRX_ServiceRefusal::kSaveFailed, "Cannot save product configuration file.", outcome);
  }
  return 1;
}

DRX_ConfigCommandCheck DRX_CommandService::CommandCheck(const DRX_ServiceCaller& caller) const {
  return MakeCommandCheck(caller, true);
}

DRX_ConfigCommandCheck DRX_CommandService::MakeCommandCheck(const DRX_ServiceCaller& caller, bool pairs) const {
  std::string roots;
  {
    SharedLock lock(user_->GetConfigLock());
    roots = product_->GetAllowedRoots();
  }
  return [caller, roots = std::move(roots), pairs](DRX_SyncCommand* command, DRX_SyncCommand* previous) {
    return CheckEntering(caller, roots.c_str(), command, previous, pairs, nullptr);
  };
}

// The loads report as the controller's loads, whoever asked for them.
int DRX_CommandService::LoadSavedConfiguration(const char* name, const DRX_ServiceCaller& caller) {
  DRX_ServiceCaller load = caller;
  load.method = "DRX_CorvantileCtrl::LoadConfiguration";
  const int loaded =
      DRX_LoadSavedConfiguration(product_, user_, config_list_, tasks_, name, MakeCommandCheck(load, false));
  // An id may now name another command: no preview list built before the load runs.
  if (loaded) {
    for (const DRX_SyncTaskManager::TaskInfo& task : tasks_->GetTaskList()) tasks_->DiscardPreview(task.command_id);
  }
  return loaded;
}

int DRX_CommandService::LoadSavedCommands(const char* name, const DRX_ServiceCaller& caller) {
  DRX_ServiceCaller load = caller;
  load.method = "DRX_CorvantileCtrl::LoadCommands";
  return DRX_LoadSavedCommands(config_list_, tasks_, name, MakeCommandCheck(load, false));
}
