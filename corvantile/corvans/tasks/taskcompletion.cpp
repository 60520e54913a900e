// The end of a server task, on the task manager's thread: the engine stopped, the log line,
// the command's last-sync data, history and status notification, the saved report with its
// index entry, the configuration copy and the reset of the command's timer and monitor.
#include <cinttypes>
#include <shared_mutex>

#include "corvans/tasks/taskmanager.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historytask.h"
#include "libcore/run/processmodes.h"
#include "libcore/reports/syncreport.h"

namespace {

// The level of the "Stop Command" line by the engine's final status.
u32 StopReportLevel(u32 status) {
  switch (status) {
    case DRX_PROCESS_COMPLETED:
    case DRX_PROCESS_IDLE:
    case DRX_PROCESS_RUNNING:
    case DRX_TASK_PAUSED:
    case DRX_TASK_PENDING:
    case DRX_PROCESS_COMPLETED_WITH_ERRORS:
      return DRX_LEVEL_INFO;
    case DRX_PROCESS_CANCELED:
      return DRX_LEVEL_WARNING;
    default:
      return DRX_LEVEL_ERROR;
  }
}

bool IsCompleted(u32 status) { return status == DRX_PROCESS_COMPLETED || status == DRX_PROCESS_COMPLETED_WITH_ERRORS; }

// The run's task as the command's history recorded it, with how many tasks that history keeps,
// for its report (DRX_SyncReport::SetHistoryTask); false when the newest task of the history
// is not this run's. Caller holds the configuration lock.
bool TakeHistoryTask(DRX_SyncConfigUser* user, DRX_SyncManager* engine, u32 commandId, DRX_ConfigObj* record) {
  DRX_SyncHistoryCmd* history = user->GetSyncHistory()->GetCommandHistory(commandId);
  DRX_SyncHistoryTask* newest = history != nullptr ? history->GetNewestTask() : nullptr;
  if (newest == nullptr || newest->GetStartTime() != engine->GetStartTime() ||
      newest->GetStopTime() != engine->GetStopTime() || newest->GetTaskStatus() != engine->GetProcessStatus()) {
    return false;
  }
  return newest->Serialize(record) && record->AddField("HistoryTasks", engine->GetSyncCommand()->GetHistoryTasks());
}

// Writes the run's report file and adds it to the index, which is not saved (the caller saves
// it outside the configuration lock). Caller holds the configuration lock: the reports
// directory, the limit and the history are read under it, and when it is held exclusive from
// the history's update on, no save of the configuration holds the run while its report is
// not yet on disk. 1 when the report was added.
int AddTaskReport(KRL_Config* config, DRX_SyncConfigUser* user, DRX_SyncReportIndex* index, u64 startTime,
                  DRX_SyncManager* engine, u32 commandId, const std::string& commandName) {
  DRX_SyncReport report(config, user);
  const u64 now = DRX_GetAbsTime();
  report.SetTaskStatus(engine->GetProcessStatus());
  report.SetStatusCode(engine->GetAbortStatusCode());
  report.SetErrorCount(engine->GetProcessLog()->GetErrorCount());
  report.SetCommandName(commandName.c_str());
  report.SetStartTime(startTime != 0 ? startTime : now);
  report.SetStopTime(now);
  report.SetProcessTime(engine->GetProcessTime());
  report.SetTotalFiles(engine->GetTotalFiles());
  report.SetTotalSpace(engine->GetTotalSpace());
  report.SetFreeDiskSpace(engine->GetFreeDiskSpace());
  report.SetSyncFiles(engine->GetSyncFiles());
  report.SetSyncSpace(engine->GetSyncSpace());
  report.SetFilesPerSec(engine->GetFilesPerSec());
  report.SetMBPerSec(engine->GetMBPerSec());
  DRX_ConfigObj log("ProcessLog");
  if (engine->GetProcessLog()->Serialize(&log)) report.GetProcessLog()->Deserialize(&log);
  DRX_ConfigObj task(DRX_SYNC_REPORT_HISTORY_TASK);
  if (TakeHistoryTask(user, engine, commandId, &task)) report.SetHistoryTask(&task);
  u32 id = 0;
  return index->AddReport(&report, &id);
}

}  // namespace

int DRX_SyncTaskManager::FinishTask(DRX_SyncTask* task, int cancel, bool serverStop) {
  if (task->GetState() == DRX_TASK_PENDING) {
    task->roots_busy_ = 0;
    task->start_now_ = 0;
    SetState(task, DRX_PROCESS_CANCELED);
    Lower(&pending_);
    return 1;
  }
  if (!task->IsActiveOrPaused()) return 1;
  DRX_SyncManager* engine = task->engine_.get();
  engine->StopProcess(cancel);  // takes the configuration lock itself
  if (task->discard_preview_) {
    task->discard_preview_ = 0;
    engine->DiscardPreviewList();
  }
  const u32 status = engine->GetProcessStatus();
  const u32 mode = engine->GetProcessMode();
  DRX_Report()(StopReportLevel(status), "Stop Command: %s (%s)",
               DRX_BuildShortName(engine->GetSyncCommand()->GetName(), 32).c_str(), DRX_GetProcessStatusName(status));

  std::string name;
  bool found = false;
  bool stateful = false;
  bool reported = false;
  std::string configFile;
  DRX_SyncReportIndex* index = host_ != nullptr ? host_->GetReportIndex() : nullptr;
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    configFile = user_config_->GetConfigFileName();
    DRX_SyncCommand* command = nullptr;
    found = user_config_->GetCommandList()->GetCommand(task->GetCommandId(), &command) && command != nullptr;
    if (found) {
      name = command->GetName();
      command->SetRunning(0);
      if (mode != DRX_PROCESS_PREVIEW_SCAN && IsCompleted(status)) command->UpdateLastSyncData(engine);
      UpdateHistory(engine, command);
      // The report file is on disk before the lock lets a save of the configuration hold the
      // run: after a crash the history never counts a run without its report, and a run
      // whose report is there is recorded again from it (DRX_SyncHistory::RecordReportedRuns).
      if (mode != DRX_PROCESS_PREVIEW_SCAN && index != nullptr) {
        reported =
            AddTaskReport(config_, user_config_, index, task->start_time_, engine, task->GetCommandId(), name) != 0;
      }
      stateful = command->IsStateful() != 0;
      if (command->IsActive() && (command->GetTimeSync() || command->GetSchedSync())) command->ResetTime();
      if (command->IsActive() && command->IsMonitorActive()) command->ResetMonitor(1);
    }
  }
  if (reported) index->Save();
  // The run's end is recorded: a monitored run's mark goes, unless the server's own stop
  // canceled the run (the changes that started it were never carried out whole): then the
  // next start runs it again without recording it a second time.
  if (serverStop && status == DRX_PROCESS_CANCELED) {
    monitored_runs_.KeepRecorded(configFile, task->GetCommandId());
  } else {
    monitored_runs_.Clear(configFile, task->GetCommandId());
  }
  RequestConfigSave();  // the engine's stop changed the statistics in any case
  if (stateful) DoSyncConfiguration();
  SetState(task, status);
  CountTaskStatus(status);
  Lower(&running_);
  return 1;
}

int DRX_SyncTaskManager::UpdateHistory(DRX_SyncManager* engine, DRX_SyncCommand* command) {
  if (engine->GetProcessMode() == DRX_PROCESS_PREVIEW_SCAN) return 1;
  DRX_SyncHistory* history = user_config_->GetSyncHistory();
  history->Update(engine);
  // The command's own address first, then the user configuration's.
  const char* address = nullptr;
  DRX_EmailOptions* options = nullptr;
  if (command->GetSendStatusNotifications() && command->GetStatusNotificationsAddress()[0] != '\0') {
    address = command->GetStatusNotificationsAddress();
    options = command->GetStatusNotificationsOptions();
  } else if (user_config_->GetSendStatusNotifications() && user_config_->GetStatusNotificationsAddress()[0] != '\0') {
    address = user_config_->GetStatusNotificationsAddress();
    options = user_config_->GetStatusNotificationsOptions();
  }
  DRX_SyncHistoryCmd* entry = history->GetCommandHistory(command->GetId());
  if (address != nullptr && entry != nullptr) {
    actions_ctrl_.SendStatusNotification(command, engine->GetProcessStatusName(), address, options, entry);
  }
  return 1;
}

int DRX_SyncTaskManager::SaveTaskReport(DRX_SyncTask* task, DRX_SyncManager* engine, const std::string& commandName) {
  DRX_SyncReportIndex* index = host_ != nullptr ? host_->GetReportIndex() : nullptr;
  if (index == nullptr) return 1;
  int added = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());  // the reports directory and limit
    added = AddTaskReport(config_, user_config_, index, task->start_time_, engine, task->GetCommandId(), commandName);
  }
  if (added) index->Save();
  return 1;
}

int DRX_SyncTaskManager::CountTaskStatus(u32 status) {
  switch (status) {
    case DRX_PROCESS_FAILED:
    case DRX_PROCESS_ABORTED:
      errors_.fetch_add(1);
      break;
    case DRX_PROCESS_COMPLETED:
    case DRX_PROCESS_COMPLETED_WITH_ERRORS:
      completed_.fetch_add(1);
      break;
    case DRX_PROCESS_CANCELED:
      canceled_.fetch_add(1);
      break;
    default:
      break;
  }
  return 1;
}
