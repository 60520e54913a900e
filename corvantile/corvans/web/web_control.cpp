// The web interface's run control pages: start one command at once, stop one command, and
// start or stop all of them after a confirmation. Every request goes to the task manager on
// a request block of its own.

#include <cinttypes>
#include <shared_mutex>

#include "corvans/corvansctrl.h"
#include "corvans/web/websrv.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"

namespace {

int IsRunningState(u32 state) { return state == DRX_PROCESS_RUNNING || state == DRX_TASK_PAUSED; }

}  // namespace

int DRX_SyncWebSrv::StartCommandPage(DRX_WebData* data) {
  u32 id = 0;
  std::string name;
  if (!FindCommandName(data, &id, &name)) return ErrorPage(data, DRX_Format("Invalid command ID - %" PRIu32, id));
  const std::string sid = DRX_UrlEncode(data->sid);
  if (!IsRunningState(task_manager_->GetTaskState(id))) {
    const std::string shortName = DRX_BuildShortName(name, 32);
    if (!RunTaskRequest(DRX_TASK_CMD_START, id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_WAIT_LONG)) {
      DRX_HttpPage* page = data->Page();
      if (!page->OpenPage("") || !AddPageHeader(data)) return 0;
      AddMessage(page, 200, "error_message", ("status?sid=" + sid).c_str(), "Cannot Start Command - %s",
                 DRX_HtmlText(shortName).c_str());
      return AddPageFooter(data);
    }
    DRX_Report()(DRX_LEVEL_INFO, "%s - Start Command", shortName.c_str());
  }
  return data->Page()->RedirectTo("command?sid=%s&cid=%" PRIu32, sid.c_str(), id);
}

int DRX_SyncWebSrv::StopCommandPage(DRX_WebData* data) {
  u32 id = 0;
  std::string name;
  if (!FindCommandName(data, &id, &name)) return ErrorPage(data, DRX_Format("Invalid command ID - %" PRIu32, id));
  const std::string sid = DRX_UrlEncode(data->sid);
  if (!IsRunningState(task_manager_->GetTaskState(id))) return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Stop Command", DRX_Format("stop_command?sid=%s&cid=%" PRIu32, sid.c_str(), id))) return 0;
    return AddConfirmation(data, {"<p><b>" + DRX_HtmlText(DRX_BuildShortName(name, 32)) + "</b> - Operation In Progress</p>",
                                  "<p>Are you sure you would like to stop the operation?</p>"});
  }
  if (!CheckPostToken(data)) return 1;
  if (!RunTaskRequest(DRX_TASK_CMD_STOP, id, 0, DRX_TASK_WAIT_LONG)) {
    return ErrorPage(data, DRX_Format("Cannot Stop Task: %" PRIu32, id));
  }
  return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
}

int DRX_SyncWebSrv::StartAllCommandsPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Start All Commands", "start_all_commands?sid=" + sid)) return 0;
    return AddConfirmation(data, {"<p>Are you sure you would like to start all commands?</p>"});
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  std::vector<std::pair<u32, std::string>> commands;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    for (auto* item = user_config_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      if (item->GetData() != nullptr) commands.emplace_back(item->GetData()->GetId(), item->GetData()->GetName());
    }
  }
  for (const auto& [id, name] : commands) {
    if (IsRunningState(task_manager_->GetTaskState(id))) continue;
    const std::string shortName = DRX_BuildShortName(name, 32);
    if (!RunTaskRequest(DRX_TASK_CMD_START, id, DRX_PROCESS_STREAM_SYNC, DRX_TASK_WAIT_LONG)) {
      return ErrorPage(data, "Cannot Start Command: " + shortName);
    }
    DRX_Report()(DRX_LEVEL_INFO, "%s - Start Command", shortName.c_str());
  }
  return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
}

int DRX_SyncWebSrv::StopAllCommandsPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Stop All Tasks", "stop_all_commands?sid=" + sid)) return 0;
    return AddConfirmation(data, {"<p><b>Warning</b>: All running commands will be canceled.</p>",
                                  "<p>Are you sure you would like to stop all commands?</p>"});
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  if (!RunTaskRequest(DRX_TASK_CMD_STOP_ALL, DRX_INVALID_ID, 0, DRX_TASK_WAIT_LONG)) {
    return ErrorPage(data, "Cannot Stop Running Tasks");
  }
  return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
}
