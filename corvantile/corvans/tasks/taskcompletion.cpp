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

}  // namespace

int DRX_SyncTaskManager::FinishTask(DRX_SyncTask* task, int cancel) {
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
  {
    std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    found = user_config_->GetCommandList()->GetCommand(task->GetCommandId(), &command) && command != nullptr;
    if (found) {
      name = command->GetName();
      command->SetRunning(0);
      if (mode != DRX_PROCESS_PREVIEW_SCAN && IsCompleted(status)) command->UpdateLastSyncData(engine);
      UpdateHistory(engine, command);
      stateful = command->IsStateful() != 0;
      if (command->IsActive() && (command->GetTimeSync() || command->GetSchedSync())) command->ResetTime();
      if (command->IsActive() && command->IsMonitorActive()) command->ResetMonitor(1);
    }
  }
  if (found && mode != DRX_PROCESS_PREVIEW_SCAN) SaveTaskReport(task, engine, name);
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
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());  // the reports directory and limit
  DRX_SyncReport report(config_, user_config_);
  const u64 now = DRX_GetAbsTime();
  report.SetTaskStatus(engine->GetProcessStatus());
  report.SetStatusCode(engine->GetAbortStatusCode());
  report.SetErrorCount(engine->GetProcessLog()->GetErrorCount());
  report.SetCommandName(commandName.c_str());
  report.SetStartTime(task->start_time_ != 0 ? task->start_time_ : now);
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
  u32 id = 0;
  if (index->AddReport(&report, &id)) index->Save();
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
