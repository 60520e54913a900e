// The connection agent's command operations: the command list and single commands, run
// control, the data of a run, the command history, speed and priority, and the change
// monitor, timer and schedule. Each turns its request into a call of the command service
// and the service's answer into its reply; the checks and after-effects are the service's.
#include <cinttypes>
#include <memory>

#include "corvans/agent/corvantileagent.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_users.h"

namespace {

// A copy of a record handed out to the caller; null when the copy failed.
DRX_ConfigObj* CopyRecord(DRX_ConfigObj* source, const char* name) {
  // The copy constructor reports failure through IsValid, so the copy is tested before it is
  // named. Until release the unique_ptr owns it, and a failed copy or a refused name frees it;
  // afterwards the caller owns it.
  auto copy = std::make_unique<DRX_ConfigObj>(*source);
  if (!copy->IsValid() || !copy->SetName(name)) return nullptr;
  return copy.release();
}

// Switches a timer or schedule flag off.
template <void (DRX_SyncCommand::*Set)(int)>
int SwitchOff(DRX_SyncCommand* command, DRX_ServiceOutcome*) {
  (command->*Set)(0);
  return 1;
}

}  // namespace

// ---- shared steps ----

int DRX_CorvantileAgent::RequireTask(const char* method, u32 id, std::string* name) {
  // The name lookup comes first, so an unknown id fails inside the service call, while a known
  // command without a run fails below with its own message. The lookup also fills the name that
  // this message prints.
  if (!Service()->GetCommandName(Caller(method), id, name)) return 0;
  // The empty callback makes this a pure probe: only the return value counts, and it tells whether
  // a task exists for the id at this moment. The run may still end before the caller's next call,
  // so callers must check that call's result too.
  if (Service()->ReadTask(id, [](DRX_SyncTask*) {})) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: %s - command is not active.", method, name->c_str());
  return 0;
}

// Sends one request to the running task and hands out a copy of what it answers. Here fill writes
// the request's arguments into the block and may be null for a request without any; *out is set
// only on success.
int DRX_CorvantileAgent::FetchTaskOutput(const char* method, u32 code, u32 id, u32 wait, const BlockFill& fill,
                                         DRX_ConfigObj** out, u32 parameter) {
  DRX_SyncTaskRequest block;
  if (!Service()->TaskRequest(Caller(method), code, id, wait, fill, &block, parameter)) return 0;
  // The output belongs to the request block, which goes away with this function, so the caller
  // gets a record of its own, named "Output".
  DRX_ConfigObj* copy = CopyRecord(&block->output, "Output");
  if (copy == nullptr) return 0;
  *out = copy;
  return 1;
}

// The shared path for edits of one stored command: the service calls the change on a copy, and a 0
// from the change or from the service ends in 0 here. The timer argument tells the service whether
// to reset or keep the command's timer, and invalidFormat words the error for an unknown id.
int DRX_CorvantileAgent::ChangeCommand(const char* method, u32 id, const char* successFormat, u32 timer,
                                       const DRX_CommandService::CommandMutate& change, const char* invalidFormat) {
  std::string name;
  if (!Service()->ChangeCommand(Caller(method, invalidFormat), id,
                                [&](DRX_SyncCommand* copy, DRX_ServiceOutcome* outcome) {
                                  const int changed = change(copy, outcome);
                                  // The name is taken after the change, so a record that renames
                                  // the command is reported under its new name. It is stored
                                  // outside the lambda because the copy is out of reach once the
                                  // service call returns.
                                  name = copy->GetName();
                                  return changed;
                                },
                                timer, ReplyReason())) {
    return 0;
  }
  // A null format means success is not reported. Any other format must hold exactly one %s, as the
  // name is the only argument.
  if (successFormat != nullptr) DRX_Report()(DRX_LEVEL_INFO, successFormat, name.c_str());
  return 1;
}

// ---- the command list and single commands ----

int DRX_CorvantileAgent::GetCommandCount(u32* commandCount) {
  return Service()->ReadConfiguration([commandCount](DRX_SyncConfigUser* user, KRL_Config*) {
    *commandCount = user->GetCommandList()->GetCommandCount();
    return 1;
  });
}

int DRX_CorvantileAgent::GetCommandInfo(u32 index, u32* commandId, std::string* name, u32* status) {
  // The index counts positions in this one snapshot of the list. A command added, moved or deleted
  // between two calls shifts the positions, so callers should hold on to the returned id and not
  // to the index.
  const auto commands = Service()->ListCommands();
  // With three commands the indexes 0 to 2 pass and 3 is refused; an empty list refuses every
  // index, including 0.
  if (index >= commands.size()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetCommandInfo: Invalid command index - %" PRIu32, index);
    return 0;
  }
  *commandId = commands[index].first;
  *name = commands[index].second;
  *status = Service()->GetTaskState(*commandId);
  return 1;
}

// Resolves the name to an id inside the configuration read and asks for the task state only
// afterwards, by that id. The two answers therefore come from two separate moments.
int DRX_CorvantileAgent::GetCommandInfoByName(const char* commandName, u32* commandId, u32* status) {
  if (!Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
        DRX_SyncCommand* command = nullptr;
        if (!user->GetCommandList()->GetCommand(commandName, &command) || command == nullptr) {
          DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetCommandInfoByName: Invalid command name - %s",
                       commandName);
          return 0;
        }
        *commandId = command->GetId();
        return 1;
      })) {
    return 0;
  }
  *status = Service()->GetTaskState(*commandId);
  return 1;
}

// The return value tells whether the question could be answered, and the answer itself is in
// *status: an unknown name gives *status 0 together with a return of 1.
int DRX_CorvantileAgent::IsCommandExists(const char* name, u32* status) {
  return Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    *status = user->GetCommandList()->IsCommandExists(name) ? 1 : 0;
    return 1;
  });
}

int DRX_CorvantileAgent::GetCommandList(DRX_ConfigObj** commandListObj) {
  // The record stays with the unique_ptr until the whole list is written. A failed read frees it
  // and leaves *commandListObj as it was.
  auto record = std::make_unique<DRX_ConfigObj>("CommandListObj");
  if (!Service()->ReadConfiguration(
          [&](DRX_SyncConfigUser* user, KRL_Config*) { return user->GetCommandList()->Serialize(record.get()); })) {
    return 0;
  }
  *commandListObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::GetCommandObj(u32 commandId, DRX_ConfigObj** commandObj) {
  auto record = std::make_unique<DRX_ConfigObj>("Command");
  // Caller gets a message format here, which takes the method name and the numeric id in that
  // order; a replacement text must keep both placeholders and their types.
  if (!Service()->ReadCommand(Caller("DRX_CorvantileAgent::GetCommandObj", "%s: Invalid command name - %" PRIu32),
                              commandId,
                              [&record](DRX_SyncCommand* command) { return command->Serialize(record.get()); })) {
    return 0;
  }
  *commandObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::SortCommandList(u32 mode) {
  return Service()->SortCommands(Caller("DRX_CorvantileAgent::SortCommandList"), mode, ReplyReason());
}

int DRX_CorvantileAgent::AddCommand(const char* name, u32* newCommandId) {
  return Service()->AddCommand(Caller("DRX_CorvantileAgent::AddCommand"), name, newCommandId, ReplyReason());
}

int DRX_CorvantileAgent::CopyCommand(u32 commandId, const char* newName, u32* newCommandId) {
  return Service()->CopyCommand(Caller("DRX_CorvantileAgent::CopyCommand"), commandId, newName, newCommandId, ReplyReason());
}

int DRX_CorvantileAgent::RenameCommand(u32 commandId, const char* newName) {
  return Service()->RenameCommand(Caller("DRX_CorvantileAgent::RenameCommand"), commandId, newName, ReplyReason());
}

int DRX_CorvantileAgent::MoveCommandUp(u32 commandId) {
  // The flag is the direction: true moves the command up, and MoveCommandDown makes the same call
  // with false.
  return Service()->MoveCommand(Caller("DRX_CorvantileAgent::MoveCommandUp"), commandId, true, ReplyReason());
}

int DRX_CorvantileAgent::MoveCommandDown(u32 commandId) {
  return Service()->MoveCommand(Caller("DRX_CorvantileAgent::MoveCommandDown"), commandId, false, ReplyReason());
}

int DRX_CorvantileAgent::SetCommandObj(u32 commandId, DRX_ConfigObj* commandObj) {
  // Static storage lets the lambda below use the name without capturing it.
  static const char* const kMethod = "DRX_CorvantileAgent::SetCommandObj";
  if (commandObj == nullptr) return 0;
  // The record is read strictly over a copy of the stored command: a refused record changes
  // nothing.
  return ChangeCommand(kMethod, commandId, "Save Command: %s", DRX_CommandService::kResetTimer,
                       [commandObj](DRX_SyncCommand* copy, DRX_ServiceOutcome* outcome) {
                         char message[1024] = "";
                         // The buffer size goes along with the buffer, and the message starts
                         // empty, so the report below prints a valid string even if the reader
                         // writes no reason.
                         if (copy->Deserialize(commandObj, DRX_READ_STRICT, message, sizeof(message))) return 1;
                         DRX_Report()(DRX_LEVEL_ERROR, "%s: the command record is refused - %s", kMethod, message);
                         // The refusal kind and its text travel back through the outcome, so the
                         // peer can learn why its record was refused and not merely that the call
                         // failed.
                         outcome->refusal = DRX_ServiceRefusal::kBadRecord;
                         outcome->text = message;
                         return 0;
                       });
}

int DRX_CorvantileAgent::SetCommandStatus(u32 commandId, u32 commandStatus) {
  // The setter's own result decides: a status it refuses returns 0 and the change ends there. The
  // null format keeps a successful change out of the report.
  return ChangeCommand(
      "DRX_CorvantileAgent::SetCommandStatus", commandId, nullptr, DRX_CommandService::kResetTimer,
      [commandStatus](DRX_SyncCommand* copy, DRX_ServiceOutcome*) { return copy->SetCommandStatus(commandStatus); },
      "%s: invalid command ID - %" PRIu32);
}

int DRX_CorvantileAgent::DeleteCommand(u32 commandId) {
  const DRX_ServiceCaller caller = Caller("DRX_CorvantileAgent::DeleteCommand");
  const u32 granted = Granted();
  // A caller with the delete right takes the ordinary way, and so does one whose mask has all bits
  // set. Any other caller can at most take back an add that is still unset; for a command past
  // that stage the answer is that of the check for the delete right.
  if (granted == 0xFFFFFFFF || (granted & KRL_PERM_DELETE_COMMANDS) != 0) {
    return Service()->DeleteCommand(caller, commandId, ReplyReason());
  }
  // Only the add right brought the request here.
  if (!Service()->IsUnsetAdd(caller, commandId)) return CheckPermission(KRL_PERM_DELETE_COMMANDS);
  return Service()->TakeBackAdd(caller, commandId, ReplyReason());
}

int DRX_CorvantileAgent::DeleteAllCommands(u32* commandCount) {
  return Service()->DeleteAllCommands(Caller("DRX_CorvantileAgent::DeleteAllCommands"), false, commandCount, ReplyReason());
}

int DRX_CorvantileAgent::CheckSyncState(u32 commandId, u32* status, std::string* statusString) {
  return Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    // The text starts empty and is copied out only after a successful check, so a failure leaves
    // *statusString alone. *status is handed straight to the check, so callers should read it only
    // after a return of 1.
    char text[1024] = "";
    if (!user->CheckSyncState(commandId, status, text, sizeof(text))) return 0;
    *statusString = text;
    return 1;
  });
}

int DRX_CorvantileAgent::GetStateFileName(u32 commandId, u32 pairId, u32* status, std::string* fileName) {
  // Cleared before the read, so a name left over from an earlier call cannot pass for an answer
  // when the lookup writes none.
  fileName->clear();
  return Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    return user->GetStateFileName(commandId, pairId, status, fileName);
  });
}

// ---- run control ----

int DRX_CorvantileAgent::StartCommand(u32 commandId, u32 procMode, u32 startMode) {
  return Service()->StartCommand(Caller("DRX_CorvantileAgent::StartCommand"), commandId, procMode, startMode, ReplyReason());
}
int DRX_CorvantileAgent::PauseCommand(u32 commandId) {
  return Service()->PauseCommand(Caller("DRX_CorvantileAgent::PauseCommand"), commandId, ReplyReason());
}
int DRX_CorvantileAgent::ResumeCommand(u32 commandId) {
  return Service()->ResumeCommand(Caller("DRX_CorvantileAgent::ResumeCommand"), commandId, ReplyReason());
}
int DRX_CorvantileAgent::StopCommand(u32 commandId) {
  return Service()->StopCommand(Caller("DRX_CorvantileAgent::StopCommand"), commandId, ReplyReason());
}
int DRX_CorvantileAgent::StartAllCommands(u32 startMode, u32* commandCount) {
  // The calls for all commands pass no reason slot, unlike those for a single command; what comes
  // back is the return value and the count.
  return Service()->StartAllCommands(Caller("DRX_CorvantileAgent::StartAllCommands"), startMode, commandCount);
}
int DRX_CorvantileAgent::PauseAllCommands(u32* commandCount) {
  return Service()->PauseAllCommands(Caller("DRX_CorvantileAgent::PauseAllCommands"), commandCount);
}
int DRX_CorvantileAgent::ResumeAllCommands(u32* commandCount) {
  return Service()->ResumeAllCommands(Caller("DRX_CorvantileAgent::ResumeAllCommands"), commandCount);
}
int DRX_CorvantileAgent::StopAllCommands(u32* commandCount) {
  return Service()->StopAllCommands(Caller("DRX_CorvantileAgent::StopAllCommands"), commandCount);
}

// ---- the data of a run ----

int DRX_CorvantileAgent::GetActionsObj(u32 commandId, u32 startPos, u32 maxActions, DRX_ConfigObj** actionsObj) {
  static const char* const kMethod = "DRX_CorvantileAgent::GetActionsObj";
  std::string name;
  if (!RequireTask(kMethod, commandId, &name)) return 0;
  // The two numbers select a window of the action list: startPos 200 with maxActions 100 is sent
  // as first_action 200 and action_count 100. The agent's own id goes along as the extra
  // parameter.
  return FetchTaskOutput(
      kMethod, DRX_TASK_CMD_GET_ACTIONS, commandId, DRX_TASK_WAIT_LONG,
      [startPos, maxActions](DRX_SyncTaskData* block) {
        block->first_action = startPos;
        block->action_count = maxActions;
      },
      actionsObj, agent_id_);
}

int DRX_CorvantileAgent::UpdateActionsObj(u32 commandId, DRX_ConfigObj* actionsObj) {
  static const char* const kMethod = "DRX_CorvantileAgent::UpdateActionsObj";
  std::string name;
  if (actionsObj == nullptr || !RequireTask(kMethod, commandId, &name)) return 0;
  auto copy = std::make_shared<DRX_ConfigObj>(*actionsObj);  // the caller's record stays the caller's
  if (!copy->IsValid()) return 0;
  // The lambda shares ownership of the copy, so the record lives as long as the lambda does. Its
  // children are swapped into the block's input, which saves a second deep copy and leaves the
  // copy without its former content; the null block pointer means that no output is wanted.
  return Service()->TaskRequest(Caller(kMethod), DRX_TASK_CMD_UPDATE_ACTIONS, commandId, DRX_TASK_WAIT_LONG,
                                [copy](DRX_SyncTaskData* block) { block->input.SwapChildren(*copy); }, nullptr);
}

int DRX_CorvantileAgent::GetCommandResults(u32 commandId, DRX_ConfigObj** resultsObj) {
  std::string name;
  if (!RequireTask("DRX_CorvantileAgent::GetCommandResults", commandId, &name)) return 0;
  DRX_ConfigObj* copy = nullptr;
  // The results are read straight from the task's engine, without a task request, and copied
  // inside the callback, the only place where the task pointer is used. If the run ended after
  // RequireTask, the callback does not run, copy stays null and the method returns 0.
  Service()->ReadTask(commandId,
                      [&copy](DRX_SyncTask* task) { copy = CopyRecord(task->GetEngine()->GetResults(), "Results"); });
  if (copy == nullptr) return 0;
  *resultsObj = copy;
  return 1;
}

int DRX_CorvantileAgent::GetCommandProgress(u32 commandId, u32 addPendingActions, DRX_ConfigObj** statusObj) {
  static const char* const kMethod = "DRX_CorvantileAgent::GetCommandProgress";
  std::string name;
  // RequireTask is not used here because a command without a run is a valid case: it gets a small
  // record with its name and the idle status. Only an id without a command fails at this point.
  if (!Service()->GetCommandName(Caller(kMethod), commandId, &name)) return 0;
  auto record = std::make_unique<DRX_ConfigObj>("Progress");
  if (!Service()->ReadTask(commandId, [](DRX_SyncTask*) {})) {
    if (!record->AddField("CommandName", name) || !record->AddField("ProcessStatus", DRX_PROCESS_IDLE)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot create progress object", kMethod);
      return 0;
    }
  } else {
    DRX_SyncTaskRequest block;
    if (!Service()->TaskRequest(
            Caller(kMethod), DRX_TASK_CMD_GET_PROGRESS, commandId, DRX_TASK_WAIT_LONG,
            [addPendingActions](DRX_SyncTaskData* data) { data->argument = addPendingActions; }, &block)) {
      return 0;
    }
    // The name is set after the copy, so both branches hand out a record called "Progress"
    // whatever name the task's output carried.
    if (!record->CopyFrom(&block->output) || !record->SetName("Progress")) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot copy progress object", kMethod);
      return 0;
    }
  }
  *statusObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::GetCommandErrors(u32 commandId, DRX_ConfigObj** errorsObj) {
  static const char* const kMethod = "DRX_CorvantileAgent::GetCommandErrors";
  std::string name;
  if (!RequireTask(kMethod, commandId, &name)) return 0;
  // This request needs no arguments, hence the null fill.
  return FetchTaskOutput(kMethod, DRX_TASK_CMD_GET_ERRORS, commandId, DRX_TASK_WAIT_LONG, nullptr, errorsObj);
}

int DRX_CorvantileAgent::GetCommandHistory(u32 commandId, DRX_ConfigObj** historyObj) {
  static const char* const kMethod = "DRX_CorvantileAgent::GetCommandHistory";
  auto record = std::make_unique<DRX_ConfigObj>("History");
  // The return type is spelled out because the lambda returns both bool and int expressions, which
  // could not be deduced to one type.
  if (!Service()->ReadCommand(Caller(kMethod), commandId, [&](DRX_SyncCommand*, DRX_SyncConfigUser* user) -> int {
        DRX_SyncHistoryCmd* history = user->GetSyncHistory()->GetCommandHistory(commandId);
        // A command that has no history yet is no error: the caller gets its id and a SyncCount of
        // 0.
        if (history == nullptr) return record->AddField("CommandId", commandId) && record->AddField("SyncCount", 0);
        if (history->Serialize(record.get())) return 1;
        DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot serialize command history", kMethod);
        return 0;
      })) {
    return 0;
  }
  *historyObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::ClearCommandHistory(u32 commandId) {
  return Service()->ClearCommandHistory(Caller("DRX_CorvantileAgent::ClearCommandHistory"), commandId, ReplyReason());
}

// ---- speed and priority ----

int DRX_CorvantileAgent::SetPerfMode(u32 commandId, u32 perfMode) {
  // This goes to a service call of its own and not through ChangeCommand, so no stored command is
  // edited here.
  return Service()->SetRunningPerfMode(Caller("DRX_CorvantileAgent::SetPerfMode"), commandId, perfMode, ReplyReason());
}

int DRX_CorvantileAgent::SetSyncPriority(u32 commandId, u32 syncPriority, u32 savePriority) {
  static const char* const kMethod = "DRX_CorvantileAgent::SetSyncPriority";
  // A run keeps the priority it started with; the stored one counts from the next run.
  if (savePriority == 0) return Service()->ReadCommand(Caller(kMethod), commandId, [](DRX_SyncCommand*) { return 1; });
  return ChangeCommand(kMethod, commandId, nullptr, DRX_CommandService::kKeepTimer,
                       [syncPriority](DRX_SyncCommand* copy, DRX_ServiceOutcome*) {
                         return copy->SetSyncPriority(syncPriority);
                       });
}

// ---- change monitor, timer and schedule ----

int DRX_CorvantileAgent::EnableCommandMonitor(u32 commandId, u32 monitorMode, u32 monitorThreshold) {
  return ChangeCommand("DRX_CorvantileAgent::EnableCommandMonitor", commandId, "Enable Command Monitor - %s",
                       DRX_CommandService::kKeepTimer, [=](DRX_SyncCommand* copy, DRX_ServiceOutcome*) {
                         // The value 0xFFFFFFFF means "keep what is stored", for the mode and the
                         // threshold alike; passing it for both only switches the monitor on. A
                         // refused mode returns before the threshold and the flag are touched.
                         if (monitorMode != 0xFFFFFFFF && !copy->SetMonitorMode(monitorMode)) return 0;
                         if (monitorThreshold != 0xFFFFFFFF) copy->SetMonitorThreshold(monitorThreshold);
                         copy->SetEnableMonitor(1);
                         return 1;
                       });
}

int DRX_CorvantileAgent::DisableCommandMonitor(u32 commandId) {
  return ChangeCommand("DRX_CorvantileAgent::DisableCommandMonitor", commandId, "Disable Command Monitor: %s",
                       DRX_CommandService::kKeepTimer, [](DRX_SyncCommand* copy, DRX_ServiceOutcome*) {
                         copy->SetEnableMonitor(0);
                         return 1;
                       });
}

int DRX_CorvantileAgent::EnableCommandTimer(u32 commandId, u32 timerValue, u32 timerUnits) {
  return ChangeCommand("DRX_CorvantileAgent::EnableCommandTimer", commandId, "Enable Periodic Sync - %s",
                       DRX_CommandService::kResetTimer, [=](DRX_SyncCommand* copy, DRX_ServiceOutcome*) {
                         // The same keep value applies here: timerValue 30 with timerUnits
                         // 0xFFFFFFFF sets 30 in the units already stored. The units come first
                         // because they can be refused, while the value setter's result is not
                         // tested.
                         if (timerUnits != 0xFFFFFFFF && !copy->SetTimeUnits(timerUnits)) return 0;
                         if (timerValue != 0xFFFFFFFF) copy->SetTimeValue(timerValue);
                         copy->SetTimeSync(1);
                         return 1;
                       });
}

int DRX_CorvantileAgent::DisableCommandTimer(u32 commandId) {
  // The template argument picks the setter, and the resulting function has the signature
  // ChangeCommand expects. Switching off asks the service to keep the timer, whereas enabling asks
  // for a reset so that the new interval counts.
  return ChangeCommand("DRX_CorvantileAgent::DisableCommandTimer", commandId, "Disable Periodic Sync: %s",
                       DRX_CommandService::kKeepTimer, SwitchOff<&DRX_SyncCommand::SetTimeSync>);
}

int DRX_CorvantileAgent::EnableCommandSchedule(u32 commandId, u32 mode, u32 hour, u32 min, u32 sec) {
  return ChangeCommand("DRX_CorvantileAgent::EnableCommandSchedule", commandId, "Enable Scheduled Sync - %s",
                       DRX_CommandService::kResetTimer, [=](DRX_SyncCommand* copy, DRX_ServiceOutcome*) {
                         // Each part is cut to its low 16 bits, and this method has no keep value
                         // of its own: an hour of 0xFFFFFFFF reaches the setter as 65535, and the
                         // setter decides. The flag is set last, once time and mode are both
                         // accepted.
                         if (!copy->SetSchedTime(hour & 0xFFFF, min & 0xFFFF, sec & 0xFFFF)) return 0;
                         if (!copy->SetSchedMode(mode)) return 0;
                         copy->SetSchedSync(1);
                         return 1;
                       });
}

int DRX_CorvantileAgent::DisableCommandSchedule(u32 commandId) {
  // Only the flag is cleared here; the method does not touch the time and mode of the schedule.
  return ChangeCommand("DRX_CorvantileAgent::DisableCommandSchedule", commandId, "Disable Scheduled Sync - %s",
                       DRX_CommandService::kKeepTimer, SwitchOff<&DRX_SyncCommand::SetSchedSync>);
}
