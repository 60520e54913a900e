// The connection agent's server information and status operations, the commands status list
// the clients poll, and the status records of one command (letters, named fields, the
// progress dialog's full status and the status labels).
#include <cinttypes>
#include <memory>

#include "corvans/agent/corvantileagent.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/commandstatus.h"
#include "libcore/protocol/corvantileserver.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_debuglog.h"

namespace {

// The task manager's state as the server counters show it.
const char* TaskManagerStateName(u32 state) {
  // Paused, pending, aborted and canceled have no case of their own, so they show as INV, like a
  // value that is no state at all.
  switch (state) {
    case DRX_PROCESS_FAILED:
      return "Error";
    case DRX_PROCESS_COMPLETED:
      return "Ready";
    case DRX_PROCESS_IDLE:
      return "Idle";
    case DRX_PROCESS_RUNNING:
      return "Active";
    default:
      return "INV";
  }
}

// The commands status list's status code and text of a command (first rule that applies).
void CommandStatusCode(DRX_SyncCommand* command, u32 taskState, u32* code, std::string* text) {
  // The run's state outranks the command's own settings: these five states return at once. Idle,
  // completed and canceled reach the default branch, and the rules below then judge the command
  // itself.
  switch (taskState) {
    // Both states show the same text, so only the code tells a failed run from an aborted one.
    case DRX_PROCESS_FAILED:
    case DRX_PROCESS_ABORTED:
      *code = taskState;
      *text = "Error";
      return;
    case DRX_PROCESS_RUNNING:
      *code = taskState;
      *text = "Active";
      return;
    case DRX_TASK_PAUSED:
      *code = taskState;
      *text = "Paused";
      return;
    case DRX_TASK_PENDING:
      *code = taskState;
      *text = "Pending";
      return;
    default:
      break;
  }
  // Tested before the schedule rule, so an active command with both a monitor and a schedule shows
  // its change count and not its schedule. An inactive command falls through and ends as 60,
  // Passive.
  if (command->IsMonitorActive() && command->IsActive()) {
    // Read once, so that the number and the plural ending agree: 0 gives "No Changes", 1 gives "1
    // Change" and 5 gives "5 Changes".
    const u32 changes = command->GetMonitorChanges();
    *code = 51;
    *text =
        changes == 0 ? std::string("No Changes") : DRX_Format("%" PRIu32 " Change%s", changes, changes == 1 ? "" : "s");
    return;
  }
  if (command->GetTimeSync() || command->GetSchedSync()) {
    if (command->IsActive()) {
      char next[260] = "NA";
      // Writes NA again on failure, because the failed call may have left other text in the
      // buffer.
      if (!command->BuildStatusString(next, sizeof(next))) snprintf(next, sizeof(next), "NA");
      *code = 50;
      *text = next;
    } else {
      *code = 60;
      *text = "Passive";
    }
    return;
  }
  // Reached only without a time sync, a schedule or an active monitor on an active command. Code
  // and text both come from the space trend, so the code is not one of the fixed 50, 51 or 60
  // here.
  if (command->IsActive()) {
    *code = command->GetSpaceTrend()->GetStatusCode();
    *text = command->GetSpaceTrend()->GetTrendString();
    return;
  }
  *code = 60;
  *text = "Passive";
}

// "YYYY-MM-DD\nHH:MM:SS" of an absolute time; "NA" for 0 or a time that cannot be shown.
std::string LastSyncText(u64 absTime) {
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  char day[64];
  char clock[64];
  // The order matters: 0 is caught before any conversion, and the two formatters need the date and
  // time that the conversion fills in. One failing step turns the whole text into NA, so a day
  // never appears without its clock time.
  if (absTime == 0 || !DRX_ConvertAbsTime(absTime, &date, &time) ||
      !DRX_FormatDateString(&date, DRX_DATE_FORMAT_YMD, "-", day, sizeof(day)) ||
      !DRX_FormatTimeString(&time, clock, sizeof(clock))) {
    return "NA";
  }
  return DRX_Format("%s\n%s", day, clock);
}

std::string HostName() {
  // Starts empty, so the result is an empty text if the call writes nothing.
  char name[1024] = "";
  DRX_GetHostName(name, sizeof(name));
  return name;
}

}  // namespace

// ---- server status ----

int DRX_CorvantileAgent::BuildServerStatusObj(DRX_ConfigObj* record) {
  // Gathers the counters from the current configuration, the task manager, the debug log and the
  // host into one flat record. It returns 0 at the first field that cannot be added, which leaves
  // the record partly filled; GetStatusEx then throws it away.
  DRX_SyncTaskManager* tasks = Service()->GetTaskManager();
  u32 commands = 0;
  u32 scheduled = 0;
  u32 realTime = 0;
  u32 running = 0;
  u32 monitorsStatus = 0;
  // The counts are copied to locals inside the callback, so the user and its command list are not
  // touched after the read ends. They stay 0 if the callback does not run.
  Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    DRX_SyncCommandList* list = user->GetCommandList();
    commands = list->GetCommandCount();
    scheduled = list->GetScheduledCommandCount();
    realTime = list->GetRealTimeCommandCount();
    running = list->GetRunningCommandCount();
    monitorsStatus = user->GetSpaceMonitors()->GetMonitorsStatus();
    return 1;
  });
  // The chain stops at the first failed field. An agent without a debug log still writes both log
  // fields, with 0.
  int ok = record->AddField("ServerStatus", 1) &&
           record->AddField("CommandsStatusId", Service()->GetCommandsStatus()) &&
           record->AddField("CommandCount", commands) && record->AddField("ScheduledCommands", scheduled) &&
           record->AddField("RealTimeCommands", realTime) && record->AddField("RunningTasks", running) &&
           record->AddField("CompletedTasks", tasks->GetCompletedTasks()) &&
           record->AddField("CanceledTasks", tasks->GetCanceledTasks()) &&
           record->AddField("ErrorTasks", tasks->GetErrorTasks()) &&
           record->AddField("SyncErrors", tasks->GetTotalSyncErrors()) &&
           record->AddField("LastDebugMessageId", debug_log_ != nullptr ? debug_log_->GetLastMessageId() : 0u) &&
           record->AddField("ErrorMessages", debug_log_ != nullptr ? debug_log_->GetErrorCount() : 0u) &&
           record->AddField("MonitorsStatusId", monitorsStatus);
  DRX_AgentSystemSamples samples;
  // Without samples the record is still good, but SysStatus and the twelve figures are left out
  // and not sent as 0. A reader of the record must expect them to be missing.
  if (ok && host_->GetSystemSamples(&samples)) {
    const std::pair<const char*, double> values[] = {
        {"CpuUsage", samples.cpu_usage}, {"MemUsage", samples.mem_usage}, {"MemFree", samples.mem_free},
        {"DiskAct", samples.disk_act},   {"ReadAct", samples.read_act},   {"WriteAct", samples.write_act},
        {"DiskRate", samples.disk_rate}, {"ReadRate", samples.read_rate}, {"WriteRate", samples.write_rate},
        {"DiskIops", samples.disk_iops}, {"ReadIops", samples.read_iops}, {"WriteIops", samples.write_iops},
    };
    ok = record->AddField("SysStatus", samples.status);
    // After a failure the loop runs on but adds nothing more, since ok is tested before each
    // AddField.
    for (const auto& [name, value] : values) ok = ok && record->AddField(name, value);
  }
  return ok;
}

// Adds one row to the list, named by the command's id in decimal, so the command with id 17 gets
// the object "17". The task view supplies the run's figures and the command supplies the rest.
int DRX_CorvantileAgent::AddCommandStatus(DRX_ConfigObj* list, DRX_SyncCommand* command,
                                          const DRX_CommandView& commandView) {
  DRX_ConfigObj* row = list->AddConfigObj(DRX_Format("%" PRIu32, command->GetId()).c_str());
  if (row == nullptr) {
    // The report carries the caller's name, BuildCommandsStatusList, so search the log for that
    // and not for this method.
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::BuildCommandsStatusList: Cannot create command status object");
    return 0;
  }
  const DRX_TaskView& view = commandView.task;
  const bool hasTask = commandView.has_task != 0;
  // Read once, so the NA test, the number and the plural ending use the same count even if a run
  // changes it meanwhile.
  const u64 files = command->GetTotalFiles();
  u32 code = 0;
  std::string text;
  // A command without a task is passed as idle, which makes CommandStatusCode skip the run states
  // and decide by the command's settings.
  CommandStatusCode(command, hasTask ? view.state : DRX_PROCESS_IDLE, &code, &text);
  // Status is the raw task state, while StatusCode is the code of the shown text. They match for a
  // running task, but an idle, inactive command has the idle state in Status and 60 in StatusCode.
  // Data and Performance are ready-made display texts, such as "1 File" over its size, or "12.50
  // Files/Sec".
  return row->AddField("Id", command->GetId()) && row->AddField("Name", command->GetName()) &&
         row->AddField("LastSync", LastSyncText(command->GetAbsStopTime())) &&
         row->AddField("Data", files == 0 ? std::string("NA")
                                          : DRX_Format("%" PRIu64 " File%s\n%s", files, files == 1 ? "" : "s",
                                                       DRX_FormatSize(command->GetTotalSpace()).c_str())) &&
         row->AddField("Status", view.state) &&
         row->AddField("Performance", hasTask ? DRX_Format("%.2f Files/Sec", view.files_per_sec) : std::string("NA")) &&
         row->AddField("StatusCode", code) && row->AddField("StatusString", text);
}

int DRX_CorvantileAgent::BuildCommandsStatusList(DRX_ConfigObj* record) {
  // Each callback adds one row and returns 0 if that row failed; the caller gets the result of
  // ReadCommandViews.
  return Service()->ReadCommandViews(
      [record](DRX_SyncCommand* command, const DRX_CommandView& view, DRX_SyncConfigUser*) {
        return AddCommandStatus(record, command, view);
      });
}

// The cheap poll: it builds no record, so nothing has to be freed, and it always returns 1.
int DRX_CorvantileAgent::GetStatus(u32* serverStatus, u32* commandsStatusId) {
  *serverStatus = 1;
  *commandsStatusId = Service()->GetCommandsStatus();
  return 1;
}

// Both records stay in unique pointers until both are complete. On failure they are freed here and
// the outputs are left untouched; on success the caller owns the two objects.
int DRX_CorvantileAgent::GetStatusEx(DRX_ConfigObj** serverStatus, DRX_ConfigObj** commandsStatus) {
  auto server = std::make_unique<DRX_ConfigObj>("ServerStatus");
  auto commands = std::make_unique<DRX_ConfigObj>("CommandsStatus");
  if (!BuildServerStatusObj(server.get()) || !BuildCommandsStatusList(commands.get())) return 0;
  *serverStatus = server.release();
  *commandsStatus = commands.release();
  return 1;
}

// Adds the space monitors' list to the two records of GetStatusEx. The caller owns all three
// objects on success and none on failure.
int DRX_CorvantileAgent::GetStatusEx2(DRX_ConfigObj** serverStatus, DRX_ConfigObj** commandsStatus,
                                      DRX_ConfigObj** monitorsStatus) {
  auto monitors = std::make_unique<DRX_ConfigObj>("MonitorsStatus");
  if (!Service()->ReadConfiguration([&monitors](DRX_SyncConfigUser* user, KRL_Config*) {
        return user->GetSpaceMonitors()->BuildStatusList(monitors.get());
      })) {
    return 0;
  }
  // Must stay the last step that can fail, because it hands two records to the caller. If the
  // monitors were built after it and failed, the caller would get 0 together with two objects it
  // does not expect to own.
  if (!GetStatusEx(serverStatus, commandsStatus)) return 0;
  *monitorsStatus = monitors.release();
  return 1;
}

int DRX_CorvantileAgent::GetCommandStatusList(u32* commandsStatusId, DRX_ConfigObj** statusListObj) {
  // The status id is read before the rows are built, so if it moves on during the build the caller
  // holds the older id, not a newer id with older rows.
  auto list = std::make_unique<DRX_ConfigObj>("StatusList");
  *commandsStatusId = Service()->GetCommandsStatus();
  // On failure the id has already been written, but the list pointer has not.
  if (!BuildCommandsStatusList(list.get())) return 0;
  *statusListObj = list.release();
  return 1;
}

// A separate record from BuildServerStatusObj, with spaced names such as "Command Count" in place
// of "CommandCount", so the two cannot be read with the same keys.
int DRX_CorvantileAgent::GetServerStatus(DRX_ConfigObj** statusObj) {
  DRX_SyncTaskManager* tasks = Service()->GetTaskManager();
  u32 commands = 0;
  u32 running = 0;
  Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    commands = user->GetCommandList()->GetCommandCount();
    running = user->GetCommandList()->GetRunningCommandCount();
    return 1;
  });
  DRX_SyncActionsCtrl* actions = tasks->GetActionsCtrl();
  const u32 submitted = actions->GetSubmittedActions();
  const u32 completed = actions->GetCompletedActions();
  auto record = std::make_unique<DRX_ConfigObj>("StatusObj");
  // Total Tasks is the size of the task manager's list, while Running Tasks is counted by the
  // command list. One failed field discards the whole record and leaves the output untouched.
  if (!record->AddField("Task Manager", TaskManagerStateName(tasks->GetProcessStatus())) ||
      !record->AddField("Connected Agents", host_->GetConnectedAgents()) ||
      !record->AddField("Command Count", commands) ||
      !record->AddField("Total Tasks", static_cast<u32>(tasks->GetTaskList().size())) ||
      !record->AddField("Running Tasks", running) || !record->AddField("Error Tasks", tasks->GetErrorTasks()) ||
      !record->AddField("Task Requests", tasks->GetHandledCommands()) ||
      !record->AddField("Debug Messages", debug_log_ != nullptr ? debug_log_->GetMessageCount() : 0u) ||
      !record->AddField("Active Actions", submitted - completed) || !record->AddField("Submitted Actions", submitted) ||
      !record->AddField("Completed Actions", completed)) {
    return 0;
  }
  *statusObj = record.release();
  return 1;
}

int DRX_CorvantileAgent::GetServerInfo(u32* serverProductType, std::string* serverVersion,
                                       std::string* serverHostName) {
  // The product type comes from the second callback argument, the product's configuration; the
  // version is a constant built into the program.
  Service()->ReadConfiguration([serverProductType](DRX_SyncConfigUser*, KRL_Config* product) {
    *serverProductType = product->GetProductType();
    return 1;
  });
  *serverVersion = DRX_CORVANTILE_VERSION;
  *serverHostName = HostName();
  return 1;
}

int DRX_CorvantileAgent::GetServerInfoEx(u32* serverProductType, std::string* serverVersion,
                                         std::string* serverHostName, u32* enableOsLogon, u32* serverLogonMode) {
  // The result needs no test, since GetServerInfo always returns 1.
  GetServerInfo(serverProductType, serverVersion, serverHostName);
  // This read alone decides the result, so a return of 0 can come with the version and host name
  // already written.
  return Service()->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    *enableOsLogon = static_cast<u32>(user->GetEnableOsLogon());
    *serverLogonMode = user->GetServerLogonMode();
    return 1;
  });
}

int DRX_CorvantileAgent::GetServiceInfo(std::string* serviceHostName, std::string* serviceUserName) {
  // Starts empty, so the user name is an empty text if the call writes nothing.
  char user[1024] = "";
  DRX_GetUserName(user, sizeof(user));
  *serviceHostName = HostName();
  *serviceUserName = user;
  return 1;
}

int DRX_CorvantileAgent::Suspend() {
  u32 product = 0;
  // Copies the product type out of the callback, so the report is written after the configuration
  // read has ended.
  Service()->ReadConfiguration([&product](DRX_SyncConfigUser*, KRL_Config* config) {
    product = config->GetProductType();
    return 1;
  });
  DRX_Report()(DRX_LEVEL_INFO, "%s Suspended", KRL_GetProductName(product));
  return 1;
}

// ---- status records of one command ----

int DRX_CorvantileAgent::GetCommandStatus(u32 commandId, u32 mode, DRX_ConfigObj** statusObj) {
  // Owned here until the command has been read and the record written; an unknown id or a failed
  // write frees it and leaves the output untouched.
  auto record = std::make_unique<DRX_ConfigObj>("Status");
  const int ok = Service()->ReadCommand(Caller("DRX_CorvantileAgent::GetCommandStatus"), commandId, [&](DRX_SyncCommand* command) {
    // Without a task the view's defaults are the letters of an idle command.
    DRX_TaskView view;
    // These three values must be set before GetTaskView, which replaces them when the command has
    // a task. Its result is not tested, because a command without a task is a normal case here and
    // is still answered with a full record.
    view.process_mode = DRX_PROCESS_STREAM_SYNC;
    view.status_text = "Idle";
    view.current_file = "NA";
    Service()->GetTaskView(commandId, &view);
    tagDRX_SYNC_COMMAND_STATUS status;
    // The session id is taken from the command itself, so it is there without a task too; the
    // other members are all copied from the one view.
    status.S = command->GetSessionId();
    status.A = view.state;
    status.B = view.process_mode;
    status.C = view.total_files;
    status.D = view.sync_files;
    status.R = view.free_space;
    status.E = view.status_text;
    status.F = view.action_count;
    status.G = view.error_count;
    status.H = view.total_space;
    status.I = view.sync_space;
    status.K = view.files_per_sec;
    status.L = view.perf_mode;
    status.M = view.progress_reported;
    status.N = view.progress;
    status.O = view.mb_per_sec;
    status.P = view.current_file;
    // The mode is passed on as it came; this method neither checks it nor gives it a meaning.
    const int added = DRX_WriteCommandStatus(status, mode, record.get());
    if (!added) {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_CorvantileAgent::GetCommandStatus: Cannot create status object for command: %" PRIu32,
                   commandId);
    }
    return added;
  });
  if (!ok) return 0;
  *statusObj = record.release();
  return 1;
}

// Writes the same run figures as GetCommandStatus, but under readable field names, and adds the
// engine's debug status when a task can be read.
int DRX_CorvantileAgent::GetCommandStatusEx(u32 commandId, DRX_ConfigObj** statusObj) {
  auto record = std::make_unique<DRX_ConfigObj>("Status");
  DRX_ConfigObj* r = record.get();
  // Kept apart from the ReadCommand callback so that its several ways to fail all end in the one
  // report below.
  const auto fill = [&](DRX_SyncCommand* command) -> int {
    if (!r->AddField("Session Id", command->GetSessionId())) return 0;
    DRX_TaskView view;
    // Without a task the record ends here, with just Session Id and Task Status, and still counts
    // as a success. Readers must not rely on the other fields.
    if (!Service()->GetTaskView(commandId, &view)) return r->AddField("Task Status", DRX_PROCESS_IDLE);
    int added = r->AddField("Task Status", view.state) && r->AddField("Status String", view.status_text) &&
                r->AddField("Process Mode", view.process_mode) && r->AddField("Total Space", view.total_space) &&
                r->AddField("Total Files", view.total_files) && r->AddField("Sync Space", view.sync_space) &&
                r->AddField("Sync Files", view.sync_files) && r->AddField("Free Space", view.free_space) &&
                r->AddField("Action Count", view.action_count) && r->AddField("Process Errors", view.error_count) &&
                r->AddField("Files/Sec", view.files_per_sec) && r->AddField("MB/Sec", view.mb_per_sec) &&
                r->AddField("Perf Mode", view.perf_mode) && r->AddField("Progress Reported", view.progress_reported) &&
                r->AddField("Sync Progress", view.progress) && r->AddField("Current File", view.current_file);
    // A second lookup, separate from the view above, so the task may be gone by now. If the
    // callback does not run, added keeps its value and the record is simply without the debug
    // fields. A field that failed earlier also skips the debug status.
    Service()->ReadTask(commandId, [&](DRX_SyncTask* task) { added = added && task->GetEngine()->GetDebugStatus(r); });
    return added;
  };
  if (!Service()->ReadCommand(Caller("DRX_CorvantileAgent::GetCommandStatusEx"), commandId, [&](DRX_SyncCommand* command) {
        if (fill(command)) return 1;
        DRX_Report()(DRX_LEVEL_ERROR,
                     "DRX_CorvantileAgent::GetCommandStatusEx: Cannot create status object for command: %" PRIu32,
                     commandId);
        return 0;
      })) {
    return 0;
  }
  *statusObj = record.release();
  return 1;
}

// Returns the main figures through the outputs and every status value the engine supports in the
// record. The outputs other than the session id get their idle defaults first, so they are written
// even when the method returns 0; the session id is set only once the command is found.
int DRX_CorvantileAgent::GetCommandStatusFull(u32 commandId, u32* sessionId, u32* procMode, u32* procStatus,
                                              std::string* statusString, u32* perfMode, u32* progress, u32* errorCount,
                                              DRX_ConfigObj** statusObj) {
  // Static, so the lambdas can use it without capturing it.
  static const char* const kMethod = "DRX_CorvantileAgent::GetCommandStatusFull";
  auto record = std::make_unique<DRX_ConfigObj>("Status");
  *procMode = DRX_PROCESS_STREAM_SYNC;
  *procStatus = DRX_PROCESS_IDLE;
  *statusString = "NA";
  *perfMode = 0;
  *progress = 0xFFFFFFFF;
  *errorCount = 0;
  const int ok = Service()->ReadCommand(Caller(kMethod), commandId, [&](DRX_SyncCommand* command) {
    *sessionId = command->GetSessionId();
    // Starts at 1, so a command without a task succeeds with the defaults and an empty record.
    int added = 1;
    Service()->ReadTask(commandId, [&](DRX_SyncTask* task) {
      DRX_SyncManager* engine = task->GetEngine();
      // Read once, so the reported state and the text chosen from it belong together. Pending and
      // canceled get fixed texts; any other state shows the engine's own. Progress stays
      // 0xFFFFFFFF while the engine reports none, which keeps that case apart from a real 0.
      const u32 state = task->GetState();
      *procMode = engine->GetProcessMode();
      *procStatus = state;
      *statusString = state == DRX_TASK_PENDING       ? "Sync Operation Is Pending"
                      : state == DRX_PROCESS_CANCELED ? "Sync Operation Canceled"
                                                      : engine->GetStatusText();
      *perfMode = engine->GetCommand()->GetPerfMode();
      *progress = engine->IsProgressReported() ? engine->GetProgress() : 0xFFFFFFFF;
      *errorCount = engine->GetSyncErrors();
      const u32 supported = engine->GetSupportedStatuses();
      // Walks the 32 bits of the mask from the lowest up and stops at the first field that cannot
      // be added.
      for (u32 position = 0; position < 32 && added; ++position) {
        // The shifted 1 is unsigned, which keeps position 31 well defined. The field is named by
        // the bit's value, not its position: position 3 gives the field "8".
        const u32 bit = u32{1} << position;
        if ((supported & bit) == 0) continue;
        // Emptied for each status, so a value the engine does not write cannot show the previous
        // one's text.
        char value[260] = "";
        engine->GetStatusValue(bit, value, sizeof(value));
        if (!record->AddField(DRX_Format("%" PRIu32, bit).c_str(), value)) {
          // Logs the bit's position, so a failure of field "8" is reported as 3.
          DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot add status value - %" PRIu32, kMethod, position);
          added = 0;
        }
      }
    });
    return added;
  });
  if (!ok) return 0;
  *statusObj = record.release();
  return 1;
}

// Lists the engine's default statuses as fields, with the status name as key and its icon as
// value. A command without a task gives an empty list and still returns 1.
int DRX_CorvantileAgent::GetCommandStatusLabels(u32 commandId, DRX_ConfigObj** statusLabels) {
  auto record = std::make_unique<DRX_ConfigObj>("StatusList");
  const int ok = Service()->ReadCommand(Caller("DRX_CorvantileAgent::GetCommandStatusLabels"), commandId, [&](DRX_SyncCommand*) {
    int added = 1;
    Service()->ReadTask(commandId, [&](DRX_SyncTask* task) {
      DRX_SyncManager* engine = task->GetEngine();
      u32 items[24] = {};
      const u32 count = engine->GetDefaultStatusList(items, 24);
      // The count is checked against 24 as well, so a larger number returned by the engine cannot
      // lead past the end of the array.
      for (u32 i = 0; i < count && i < 24 && added; ++i) {
        added = record->AddField(engine->GetStatusName(items[i]), engine->GetStatusIcon(items[i]));
      }
    });
    if (!added)
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetCommandStatusLabels: cannot create status object");
    return added;
  });
  if (!ok) return 0;
  *statusLabels = record.release();
  return 1;
}

// Like GetCommandStatusLabels, but the caller picks the statuses by mask and each key also carries
// the bit's value.
int DRX_CorvantileAgent::GetCommandStatusLabelsEx(u32 commandId, u32 statusMask, DRX_ConfigObj** statusLabels) {
  auto record = std::make_unique<DRX_ConfigObj>("StatusList");
  const int ok = Service()->ReadCommand(Caller("DRX_CorvantileAgent::GetCommandStatusLabelsEx"), commandId, [&](DRX_SyncCommand*) {
    int added = 1;
    Service()->ReadTask(commandId, [&](DRX_SyncTask* task) {
      DRX_SyncManager* engine = task->GetEngine();
      // Bits the engine does not support are dropped without an error, so a mask of 0, or one with
      // no supported bit, gives an empty list and a return of 1.
      const u32 wanted = engine->GetSupportedStatuses() & statusMask;
      for (u32 position = 0; position < 32 && added; ++position) {
        const u32 bit = u32{1} << position;
        if ((wanted & bit) == 0) continue;
        // The number in front of the name is the same one GetCommandStatusFull uses as its field
        // name, so a label "8 ..." belongs to the value in field "8".
        added = record->AddField(DRX_Format("%" PRIu32 " %s", bit, engine->GetStatusName(bit)).c_str(),
                                 engine->GetStatusIcon(bit));
      }
    });
    if (!added)
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::GetCommandStatusLabelsEx: cannot create status object");
    return added;
  });
  if (!ok) return 0;
  *statusLabels = record.release();
  return 1;
}

int DRX_CorvantileAgent::GetCommandStatusAP(u32 commandId, u32* commandStatus) {
  *commandStatus = 0;
  // The output is set to 0 beforehand, so it is defined even if the command is not found. The
  // value is read from the command and needs no task.
  return Service()->ReadCommand(
      Caller("DRX_CorvantileAgent::SetCommandStatus", "%s: invalid command ID - %" PRIu32), commandId,
      [commandStatus](DRX_SyncCommand* command) {
        *commandStatus = command->GetCommandStatus();
        return 1;
      });
}
