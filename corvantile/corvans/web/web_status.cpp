// The web interface's status pages: the command list (`status`), its XML refresh
// (`commands`), one command's page (`command`) and its XML refresh (`command_status`), all
// built from the command status row.

#include <cinttypes>

#include "corvans/web/websrv.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historytask.h"
#include "libkrl/krl_config.h"

namespace {

// One command as the status pages show it (built on demand, never stored).
struct CommandRow {
  // Every default here is what a command without task, monitor or schedule shows: idle, no errors
  // and "NA" for both amounts. The strings are copies and the icon points at a string literal, so
  // a row stays valid after the service has released its lock.
  u32 id = 0;
  std::string name;
  // Also set for a paused task, so the list offers Stop rather than Start for it.
  int running = 0;
  // The task's own state, sent to the scripts as tstatus. It can differ from the code below, which
  // only picks the icon: a finished task on a monitored command keeps its completed state here
  // while the code becomes 51.
  u32 taskState = DRX_PROCESS_IDLE;
  u32 code = DRX_PROCESS_IDLE;
  u32 errors = 0;
  const char* icon = "";
  std::string status;
  std::string total = "NA";
  std::string sync = "NA";
};

struct IconRow {
  u32 code;
  const char* icon;
};
// 50 and 51 are not task states; BuildRow sets them for a scheduled and a monitored command, so
// they must stay in step with the values there. A paused task has no entry and therefore gets the
// fallback icon.
constexpr IconRow kIcons[] = {
    {DRX_PROCESS_FAILED, "resources/error_16px.png"},    {DRX_PROCESS_ABORTED, "resources/error_16px.png"},
    {DRX_PROCESS_COMPLETED, "resources/ready_16px.png"}, {DRX_PROCESS_IDLE, "resources/idle_16px.png"},
    {DRX_PROCESS_RUNNING, "resources/active_16px.gif"},  {DRX_TASK_PENDING, "resources/pending_16px.png"},
    {DRX_PROCESS_CANCELED, "resources/warning_16px.png"},
    {DRX_PROCESS_COMPLETED_WITH_ERRORS, "resources/warning_16px.png"},
    {50, "resources/time_16px.png"},                     {51, "resources/monitor_16px.png"},
};

struct StateName {
  u32 state;
  const char* name;
};
// Aborted reads the same as failed, and completed with errors the same as completed. For the
// latter, only the warning icon and the error count tell the user the difference.
constexpr StateName kStateNames[] = {
    {DRX_PROCESS_FAILED, "Error"},     {DRX_PROCESS_ABORTED, "Error"},    {DRX_PROCESS_RUNNING, "Active"},
    {DRX_TASK_PAUSED, "Paused"},       {DRX_PROCESS_COMPLETED, "Completed"},
    {DRX_PROCESS_COMPLETED_WITH_ERRORS, "Completed"},                     {DRX_PROCESS_IDLE, "Idle"},
    {DRX_TASK_PENDING, "Pending"},     {DRX_PROCESS_CANCELED, "Canceled"},
};

const char* StateText(u32 state) {
  for (const StateName& row : kStateNames) {
    if (row.state == state) return row.name;
  }
  // Reached for a state without a table entry, so callers get printable text and never null.
  return "INV";
}

std::string FilesText(u64 files, u64 bytes) {
  // Only a count of exactly one drops the plural: 1 gives "1 File, ..." while 0 gives "0 Files,
  // ...". The text is not escaped here; the callers escape it for HTML or XML.
  return DRX_Format("%" PRIu64 " File%s, %s", files, files == 1 ? "" : "s", DRX_FormatSize(bytes).c_str());
}

// The row of a command from its view; the service holds the configuration lock (shared).
CommandRow BuildRow(DRX_SyncCommand* command, const DRX_CommandView& view, DRX_SyncConfigUser* user) {
  // The status is picked by precedence: a failed, aborted, running or paused task first, then an
  // active disk monitor, then a schedule, then whatever other state the task has, and idle last.
  // Moving a branch changes what users see, for instance a failed run would vanish behind "Disk
  // Monitor Active".
  CommandRow row;
  row.id = view.id;
  row.name = view.name;
  const int hasTask = view.has_task;
  if (hasTask) {
    row.taskState = view.task.state;
    row.errors = view.task.error_count;
  }
  row.running = row.taskState == DRX_PROCESS_RUNNING || row.taskState == DRX_TASK_PAUSED;
  const u32 state = row.taskState;
  if (hasTask && (state == DRX_PROCESS_FAILED || state == DRX_PROCESS_RUNNING || state == DRX_TASK_PAUSED ||
                  state == DRX_PROCESS_ABORTED)) {
    row.code = state;
    row.status = StateText(state);
  } else if (command->IsMonitorActive()) {
    // The count is read once, so the test for zero and the printed number agree even if more
    // changes arrive meanwhile. Zero changes gives the plain monitor text, 1 gives "1 Change" and
    // 5 gives "5 Changes".
    const u32 changes = command->GetMonitorChanges();
    row.code = 51;
    row.status = changes == 0 ? std::string("Disk Monitor Active")
                              : DRX_Format("%" PRIu32 " Change%s", changes, changes == 1 ? "" : "s");
  } else if ((command->GetTimeSync() || command->GetSchedSync()) && command->GetCommandStatus() == 1) {
    char next[260] = "NA";
    // The buffer is written again on failure because the call may have left something in it; the
    // status then reads "Next Sync: NA".
    if (!command->BuildStatusString(next, sizeof(next))) snprintf(next, sizeof(next), "NA");
    row.code = 50;
    row.status = std::string("Next Sync: ") + next;
  } else if (hasTask) {
    // What is left here are the quiet states such as completed, canceled or pending, shown only
    // when neither monitor nor schedule has something to say.
    row.code = state;
    row.status = StateText(state);
  } else {
    row.code = DRX_PROCESS_IDLE;
    row.status = "Idle";
  }
  // The question mark icon stays when no table entry matches, as happens with a paused task. The
  // loop does not stop at a match, so if a code were listed twice the later entry would win.
  row.icon = "resources/ask_16px.png";
  for (const IconRow& icon : kIcons) {
    if (icon.code == row.code) row.icon = icon.icon;
  }
  // A live task reports its own counters. Otherwise the totals come from the command and the
  // synchronized amount from the newest task in its history; with no files counted both stay "NA",
  // and with no history only the second does.
  if (hasTask && row.running) {
    row.total = FilesText(view.task.total_files, view.task.total_space);
    row.sync = FilesText(view.task.sync_files, view.task.sync_space);
  } else if (command->GetTotalFiles() != 0) {
    row.total = FilesText(command->GetTotalFiles(), command->GetTotalSpace());
    DRX_SyncHistoryCmd* history = user->GetSyncHistory()->GetCommandHistory(row.id);
    DRX_SyncHistoryTask* newest = history != nullptr ? history->GetNewestTask() : nullptr;
    if (newest != nullptr) row.sync = FilesText(newest->GetSyncFiles(), newest->GetSyncSpace());
  }
  return row;
}

// The rows of every command in list order.
std::vector<CommandRow> BuildRows(DRX_CommandService* service) {
  std::vector<CommandRow> rows;
  // The rows are filled inside the callback, where the command, view and user pointers are valid,
  // and none of these pointers is kept. The pages can then be written without holding up the
  // service.
  service->ReadCommandViews([&rows](DRX_SyncCommand* command, const DRX_CommandView& view, DRX_SyncConfigUser* user) {
    rows.push_back(BuildRow(command, view, user));
    return 1;
  });
  return rows;
}

// The row of the command the query's "cid" names; 0 when there is none.
int BuildOneRow(DRX_WebData* data, DRX_CommandService* service, u32* id, CommandRow* row) {
  // On a missing or unusable id the row keeps its defaults, so callers must test the result before
  // they use it.
  if (!DRX_SyncWebSrv::GetCommandId(data, id)) return 0;
  return service->ReadCommandView(*id,
                                  [row](DRX_SyncCommand* command, const DRX_CommandView& view, DRX_SyncConfigUser* user) {
                                    *row = BuildRow(command, view, user);
                                    return 1;
                                  });
}

}  // namespace

int DRX_SyncWebSrv::StatusPage(DRX_WebData* data) {
  DRX_HttpPage* page = data->Page();
  page->AddScript("resources/status.js", "text/javascript");
  page->SetBodyAttributes("onload='scheduleStatusUpdate()'");
  if (!page->OpenPage("") || !AddPageHeader(data)) return 0;
  // Percent-encoded for use in links. The sid attribute below carries the raw session id instead,
  // escaped only for HTML, or "NA" without a session.
  const std::string sid = data->session ? DRX_UrlEncode(data->sid) : std::string();
  page->AddString(
      "<div style='margin-top: 100px;' class='caption' id='commands_status' cstatus='%" PRIu32
      "' sid='%s'>%s Status</div>",
      service_->GetCommandsStatus(), data->session ? DRX_HtmlAttr(data->sid).c_str() : "NA",
      DRX_HtmlText(ProductName()).c_str());
  const std::vector<CommandRow> rows = BuildRows(service_);
  if (rows.empty()) {
    AddInfoMessage(page, 20, 0, "No file synchronization commands configured.");
  } else {
    OpenListTable(page, "commands", "commands_table",
                  {{"", 28}, {"Command", 0}, {"Status", 224}, {"Data", 220}, {"Errors", 68}, {"Tools", 78}});
    for (size_t i = 0; i < rows.size(); ++i) {
      const CommandRow& row = rows[i];
      // Shortened first and escaped second, so the limit of 38 counts characters of the name and
      // cannot cut through an entity such as &amp;.
      const std::string shortName = DRX_HtmlText(DRX_BuildShortName(row.name, 38));
      page->AddString("<tr cid='%" PRIu32 "' class='%s'>", row.id, RowClass(i, rows.size(), "nr"));
      page->AddString("<td><img src='%s'></td>", row.icon);
      // Visitors without a session may read the list, but get no links: the name is plain text and
      // the tools cell stays empty.
      if (data->session) {
        page->AddString("<td><a class='nf' href='command?sid=%s&cid=%" PRIu32 "'>%s</a></td>", sid.c_str(), row.id,
                        shortName.c_str());
      } else {
        page->AddString("<td>%s</td>", shortName.c_str());
      }
      page->AddString("<td>%s</td>", DRX_HtmlText(row.status).c_str());
      page->AddString("<td>%s</td>", DRX_HtmlText(row.total).c_str());
      page->AddString("<td>%" PRIu32 "</td>", row.errors);
      page->AddString("<td>");
      if (data->session) {
        // The same link starts or stops, depending on the row when the page was built. The command
        // id in the element's id makes it unique in the table.
        page->AddString(
            "<a id='ctrl_%" PRIu32 "' title='Start/Stop Command' href='%s?sid=%s&cid=%" PRIu32 "'><img src='%s'></a>",
            row.id, row.running ? "stop_command" : "start_command", sid.c_str(), row.id,
            row.running ? "resources/stop_16px.png" : "resources/start_16px.png");
        page->AddString("<a title='Edit Command' href='edit_command?sid=%s&cid=%" PRIu32
                        "'><img src='resources/options_16px.png'></a>",
                        sid.c_str(), row.id);
        page->AddString("<a title='Delete Command' href='delete_command?sid=%s&cid=%" PRIu32
                        "'><img src='resources/delete_16px.png'></a>",
                        sid.c_str(), row.id);
      }
      page->AddString("</td></tr>");
    }
    CloseListTable(page);
  }
  if (data->session) {
    // The session id is already encoded above and must not be encoded again here.
    const auto link = [&sid](const char* command) { return std::string(command) + "?sid=" + sid; };
    AddToolbar(page, {{"Add Command", link("add_command")},
                      {"View Statistics", link("view_statistics")},
                      {"Start All", link("start_all_commands")},
                      {"Stop All", link("stop_all_commands")},
                      {"Delete All", link("delete_all_commands")}});
  } else {
    AddToolbar(page, {{"Login", "login"}});
  }
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::CommandsXml(DRX_WebData* data) {
  const std::vector<CommandRow> rows = BuildRows(service_);
  // The count attribute comes from the same rows that are written below, so the two always agree.
  // Names are sent in full, unlike on the page, which shortens them.
  std::string xml = DRX_Format("<commands stime='%s' ccount='%zu' cstatus='%" PRIu32 "'>", DRX_XmlText(Now()).c_str(),
                               rows.size(), service_->GetCommandsStatus());
  for (const CommandRow& row : rows) {
    // The icon goes in without escaping because it can only be one of the literals in this source
    // file.
    xml += DRX_Format("<command id='%" PRIu32 "' name='%s' tstatus='%" PRIu32 "' icon='%s' data='%s' errors='%" PRIu32
                      "'>%s</command>",
                      row.id, DRX_XmlText(row.name).c_str(), row.taskState, row.icon, DRX_XmlText(row.total).c_str(),
                      row.errors, DRX_XmlText(row.status).c_str());
  }
  xml += "</commands>";
  return AnswerXml(data, std::move(xml));
}

int DRX_SyncWebSrv::CommandPage(DRX_WebData* data) {
  u32 id = 0;
  CommandRow row;
  if (!BuildOneRow(data, service_, &id, &row)) return CommandIdRefusal(data);
  DRX_HttpPage* page = data->Page();
  page->AddScript("resources/command_status.js", "text/javascript");
  page->SetBodyAttributes("onload='scheduleStatusUpdate()'");
  if (!page->OpenPage(row.name.c_str()) || !AddPageHeader(data)) return 0;
  // Chosen by the task state and not by the icon code, so a monitored or scheduled command without
  // a running or pending task shows the product picture, as does a paused one.
  const char* picture = row.taskState == DRX_PROCESS_RUNNING ? "active_64px.gif"
                        : row.taskState == DRX_TASK_PENDING  ? "pending_64px.gif"
                                                             : "corvantile_64px.png";
  page->AddString("<table class='command_status'><tr><th>%s</th></tr><tr><td>",
                  DRX_HtmlText(DRX_BuildShortName(row.name, 40)).c_str());
  page->AddString("<table id='command' class='command_status_data' cid='%" PRIu32 "'><tr><td>", row.id);
  page->AddString("<table id='status'>");
  page->AddString("<tr><td>Status:</td><td>%s</td></tr>", DRX_HtmlText(row.status).c_str());
  page->AddString("<tr><td>Total:</td><td>%s</td></tr>", DRX_HtmlText(row.total).c_str());
  page->AddString("<tr><td>Sync:</td><td>%s</td></tr>", DRX_HtmlText(row.sync).c_str());
  page->AddString("<tr><td>Errors:</td><td>%" PRIu32 "</td></tr>", row.errors);
  page->AddString("</table></td><td width=100><img src='resources/%s'></td></tr></table>", picture);
  page->AddString("</td></tr></table>");
  // Built once for the four command links. Close leads back to the list and so carries the session
  // id alone.
  const std::string ids = "?sid=" + DRX_UrlEncode(data->sid) + "&cid=" + std::to_string(row.id);
  AddToolbar(page, {{"Start", "start_command" + ids},
                    {"Stop", "stop_command" + ids},
                    {"Errors", "sync_errors" + ids},
                    {"History", "sync_history" + ids},
                    {"Close", "status?sid=" + DRX_UrlEncode(data->sid)}});
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::CommandStatusXml(DRX_WebData* data) {
  u32 id = 0;
  CommandRow row;
  if (!BuildOneRow(data, service_, &id, &row)) return 0;
  // Built from the same row as the command page, so a refresh shows the same wording. Unlike the
  // list's XML it also carries the synchronized amount.
  return AnswerXml(data,
                DRX_Format("<command cid='%" PRIu32 "' stime='%s' tstatus='%" PRIu32
                           "' data='%s' sync='%s' errors='%" PRIu32 "'>%s</command>",
                           row.id, DRX_XmlText(Now()).c_str(), row.taskState, DRX_XmlText(row.total).c_str(),
                           DRX_XmlText(row.sync).c_str(), row.errors, DRX_XmlText(row.status).c_str()));
}
