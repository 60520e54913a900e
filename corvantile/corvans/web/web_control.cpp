// The web interface's run control pages: start one command at once, stop one command, and
// start or stop all of them after a confirmation, each through the command service.

#include <cinttypes>

#include "corvans/web/websrv.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"

namespace {

// Each handler here turns a browser request into one call on `service_`, then answers with a
// redirect on success or a message page on refusal. The single-command handlers first resolve the
// command and ask for its task state. Running and paused both count as busy, so a paused command
// is not started again and can still be stopped. Stopping one command and the two all-command
// actions use one URL twice: a GET shows the confirmation form, and the POST it sends must pass
// CheckPostToken before the service is called.
int IsRunningState(u32 state) { return state == DRX_PROCESS_RUNNING || state == DRX_TASK_PAUSED; }

// A refusal's fixed text, then on its own line the reason the service gave with it (none
// when it gave none).
std::string WithReason(const std::string& text, const DRX_ServiceOutcome& outcome) {
  // `text` goes into the page as it is, so the caller must already have escaped any command name
  // in it; only the service's reason is escaped here.
  if (outcome.text.empty()) return text;
  return text + "<br>" + DRX_HtmlText(outcome.text);
}

}  // namespace

int DRX_SyncWebSrv::StartCommandPage(DRX_WebData* data) {
  u32 id = 0;
  std::string name;
  if (!FindCommandName(data, &id, &name)) return CommandIdRefusal(data);
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_ServiceOutcome outcome;
  // The state test comes first and short-circuits: a command already running or paused skips
  // StartCommand and ends in the redirect to its page, just as after a fresh start.
  if (!IsRunningState(service_->GetTaskState(id)) &&
      !service_->StartCommand(Caller("DRX_SyncWebSrv::StartCommand"), id, DRX_PROCESS_STREAM_SYNC,
                              DRX_TASK_START_NOW, &outcome)) {
    DRX_HttpPage* page = data->Page();
    if (!page->OpenPage("") || !AddPageHeader(data)) return 0;
    AddMessage(page, 200, "error_message", ("status?sid=" + sid).c_str(), "%s",
               WithReason("Cannot Start Command - " + DRX_HtmlText(DRX_BuildShortName(name, 32)), outcome).c_str());
    return AddPageFooter(data);
  }
  return data->Page()->RedirectTo("command?sid=%s&cid=%" PRIu32, sid.c_str(), id);
}

int DRX_SyncWebSrv::StopCommandPage(DRX_WebData* data) {
  u32 id = 0;
  std::string name;
  if (!FindCommandName(data, &id, &name)) return CommandIdRefusal(data);
  const std::string sid = DRX_UrlEncode(data->sid);
  // A task that has ended, perhaps between the confirmation and its POST, leaves nothing to stop,
  // so either method goes back to the status page with no error.
  if (!IsRunningState(service_->GetTaskState(id))) return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Stop Command", DRX_Format("stop_command?sid=%s&cid=%" PRIu32, sid.c_str(), id))) return 0;
    return AddConfirmation(data, {"<p><b>" + DRX_HtmlText(DRX_BuildShortName(name, 32)) + "</b> - Operation In Progress</p>",
                                  "<p>Are you sure you would like to stop the operation?</p>"});
  }
  if (!CheckPostToken(data)) return 1;
  DRX_ServiceOutcome outcome;
  if (!service_->StopCommand(Caller("DRX_SyncWebSrv::StopCommand"), id, &outcome)) {
    DRX_HttpPage* page = data->Page();
    if (!page->OpenPage("") || !AddPageHeader(data)) return 0;
    AddErrorMessage(page, 200, 1, "%s", WithReason(DRX_Format("Cannot Stop Task: %" PRIu32, id), outcome).c_str());
    return AddPageFooter(data);
  }
  return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
}

int DRX_SyncWebSrv::StartAllCommandsPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Start All Commands", "start_all_commands?sid=" + sid)) return 0;
    return AddConfirmation(data, {"<p>Are you sure you would like to start all commands?</p>"});
  }
  // Only a POST may go on to the change; another method ends here before the service is called.
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  u32 started = 0;
  std::string failed;
  DRX_ServiceOutcome outcome;
  if (!service_->StartAllCommands(Caller("DRX_SyncWebSrv::StartAllCommands"), DRX_TASK_START_NOW, &started, &failed,
                                  &outcome)) {
    // The first command that did not start (those before and after it that started stay
    // started), and why.
    DRX_HttpPage* page = data->Page();
    if (!page->OpenPage("") || !AddPageHeader(data)) return 0;
    AddErrorMessage(page, 200, 1, "%s",
                    WithReason("Cannot Start Command: " + DRX_HtmlText(DRX_BuildShortName(failed, 32)), outcome).c_str());
    return AddPageFooter(data);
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
  // The stop is given the long wait, and a 0 from it is answered with an error page, so the
  // redirect to the status page means that the service reported success.
  if (!service_->StopAllTasks(Caller("DRX_SyncWebSrv::StopAllCommands"), DRX_TASK_WAIT_LONG)) {
    return ErrorPage(data, "Cannot Stop Running Tasks");
  }
  return data->Page()->RedirectTo("status?sid=%s", sid.c_str());
}
