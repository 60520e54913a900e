// The command view and the command actions: one list of the commands of every connected
// server, built from the status lists the poller keeps per host, and the slots that act on
// its rows through each row's own server.
//
// Every action takes the host lock (DRX_NetHostsLock, the busy wait) before it reads a host
// and keeps it to its end, its dialogs included, so the poller and the timer's refresh stay
// off the hosts meanwhile; hosts are looked up by id under that lock. The rows' keys are read
// before any dialog runs. The row icons, the row writer, the name checks, the editor loop,
// export and the accepted preview are libclient's, shared with the console.
#include "corvann/drx_syncnetgui.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QIcon>
#include <QMenu>
#include <QSplitter>
#include <QTreeWidgetItem>
#include <QVariant>

#include <cinttypes>

#include "corvann/drx_addcommanddlg.h"
#include "corvann/drx_syncnetviews.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libclient/drx_commandfiles.h"
#include "libclient/drx_commandicons.h"
#include "libclient/drx_commandnames.h"
#include "libclient/drx_commandruns.h"
#include "libclient/drx_servercommands.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/historycmd.h"
#include "libcore/protocol/commandstatus.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_menutable.h"
#include "libkrlui/krl_refusals.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_clientprocessdlg.h"
#include "libpanes/drx_reportformats.h"

namespace corvann_commands {

// Column widths of the view ("", "Command", "Last Sync", "Data", "Status"); the command
// column holds the name over the host's name.
constexpr int kColumnWidths[DRX_CMD_COLUMN_COUNT] = {58, 236, 120, 120, 100};

// The context menu (a row without text is a separator).
constexpr KRL_MenuRow<DRX_SyncNetGui> kMenu[] = {
    {"Add Command ...", ":/images/add_blue_16px.png", &DRX_SyncNetGui::AddCommand},
    {nullptr, nullptr, nullptr},
    {"Start Command", ":/images/preview_16px.png", &DRX_SyncNetGui::StartCommand},
    {"Pause Command", ":/images/pause_16px.png", &DRX_SyncNetGui::PauseCommand},
    {"Stop Command", ":/images/stop_16px.png", &DRX_SyncNetGui::StopCommand},
    {nullptr, nullptr, nullptr},
    {"Sync Preview ...", ":/images/sync_16px.png", &DRX_SyncNetGui::SyncPreview},
    {nullptr, nullptr, nullptr},
    {"Edit Command ...", ":/images/options_16px.png", &DRX_SyncNetGui::EditCommand},
    {"Export Command ...", ":/images/save_16px.png", &DRX_SyncNetGui::ExportCommand},
    {"Copy Command ...", nullptr, &DRX_SyncNetGui::CopyCommand},
    {"Rename Command ...", nullptr, &DRX_SyncNetGui::RenameCommand},
    {nullptr, nullptr, nullptr},
    {"Set Command Active", ":/images/select_16px.png", &DRX_SyncNetGui::SetCommandActive},
    {"Set Command Passive", nullptr, &DRX_SyncNetGui::SetCommandPassive},
    {nullptr, nullptr, nullptr},
    {"Command History ...", ":/images/history_16px.png", &DRX_SyncNetGui::ViewSyncHistory},
    {nullptr, nullptr, nullptr},
    {"Delete Command", ":/images/close_16px.png", &DRX_SyncNetGui::DeleteCommand},
};

// Start, pause and stop: the box without a selected row, the request per row, and the slot and
// text of a refused row's report ("DRX_SyncNetGui::<slot>: <refused> '<command>' on host
// '<host>'", the server's reason added), the text heading the box of refused permissions.
struct RowAction {
  const char* missing;
  // Returns zero when the server refuses the request; RunCommandRows then records the refusal and
  // goes on with the next row. A plain function pointer is enough because the lambdas in the table
  // capture nothing, and that also lets the table be constexpr.
  int (*send)(DRX_CorvantileInterface* server, u32 id);
  const char* slot;
  const char* refused;
};
// Indexes into kRowActions, so the enum's order and the table's order must stay the same: kStop is
// 2 and picks the third row. A new action needs an entry at the same place in both.
enum : u32 { kStart, kPause, kStop };
// The start row passes 1 as the second argument of StartCommand. SyncPreview passes 0 in that
// place for the run whose preview it opens, so the two starts are not interchangeable.
constexpr RowAction kRowActions[] = {
    {"Select one or more commands to start.",
     [](DRX_CorvantileInterface* server, u32 id) { return server->StartCommand(id, 1, 1); }, "StartCommand",
     "Cannot start command"},
    {"Select one or more commands to pause.",
     [](DRX_CorvantileInterface* server, u32 id) { return server->PauseCommand(id); }, "PauseCommand",
     "Cannot pause command"},
    {"Select one or more commands to stop.",
     [](DRX_CorvantileInterface* server, u32 id) { return server->StopCommand(id); }, "StopCommand",
     "Cannot stop command"},
};

// A yes/no (or yes/no/cancel) warning titled "Warning"; the button pressed.
QMessageBox::StandardButton AskWarning(QWidget* parent, const char* text, QMessageBox::StandardButtons buttons) {
  // Plain text keeps Qt from reading anything in the message as markup. Callers compare the result
  // with the button they need, so any other answer has to count as a refusal to go on.
  return KRL_GetUiServices()->MessageBox(parent, KRL_BoxKind::Warning, QStringLiteral("Warning"),
                                         QString::fromUtf8(text), buttons, Qt::PlainText);
}

// The task status of a command (GetCommandStatus, mode 0); reported when it cannot be read.
int GetStatus(DRX_CorvantileInterface* client, u32 id, const std::string& name, const char* slot,
              tagDRX_SYNC_COMMAND_STATUS* status) {
  // Fills status and returns 1, or returns 0 after writing the log line. Callers can therefore
  // just return on 0 without a message of their own, and must not read status in that case.
  if (client->GetCommandStatus(id, 0, status)) return 1;
  DRX_Report()(5, "DRX_SyncNetGui::%s: Cannot get command status for - %s", slot, name.c_str());
  return 0;
}

}  // namespace corvann_commands

// ---- the view ----

int DRX_SyncNetGui::CreateCommandView() {
  // The view goes into the splitter when there is one and straight into the window otherwise.
  // Either way the Qt parent owns it, so nothing here deletes it.
  QWidget* parent = splitter_ != nullptr ? static_cast<QWidget*>(splitter_) : this;
  command_view_ = new DRX_SyncCmdView(parent, this);
  DRX_SetupCommandView(command_view_, corvann_commands::kColumnWidths);
  // CommandClicked ignores the item and column of this signal and works on the current selected
  // row, as the menu actions do.
  connect(command_view_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncNetGui::CommandClicked);
  return 1;
}

// Builds all rows anew from the hosts' status lists, in the order of the host list. It takes no
// host lock itself, so the caller has to keep the hosts still. Use UpdateCommandView when the set
// of commands has not changed, since that keeps the rows and the selection.
int DRX_SyncNetGui::RebuildCommandView() {
  if (command_view_ == nullptr) return 1;
  // Clearing deletes the row items, so an item pointer kept from before is dead afterwards. This
  // is why the actions carry command and host ids (CommandRowKeys) and not the items.
  command_view_->clear();
  for (auto* item = manager_.GetNetConfig()->GetHostList()->GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->GetCommandStatus() != nullptr) AddHostCommands(item->GetData());
  }
  return 1;
}

// Refreshes the existing rows in place and neither adds nor removes any. A row whose host or
// command is no longer found keeps its last contents until RebuildCommandView runs.
int DRX_SyncNetGui::UpdateCommandView() {
  if (command_view_ == nullptr) return 1;
  for (int i = 0; i < command_view_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = command_view_->topLevelItem(i);
    DRX_SyncNetHost* host = nullptr;
    // The host id sits in the user data of the Last Sync column, where AddHostCommands put it. An
    // unknown host only skips this row.
    if (!manager_.GetNetConfig()->GetHost(DRX_GetCommandRowData(row, DRX_CMD_COLUMN_LAST_SYNC), &host)) continue;
    DRX_ConfigObj* list = host->GetCommandStatus();
    DRX_ConfigObj* entry = nullptr;
    // The fields of a status list are looked up by the command id in decimal: a row with id 42
    // looks for the field "42".
    const std::string key = std::to_string(DRX_GetCommandRowData(row, DRX_CMD_COLUMN_ICON));
    if (list != nullptr && list->GetField(key.c_str(), &entry)) UpdateCommandItem(row, entry, 0);
  }
  return 1;
}

// Appends one row per command record of the host. It does not look for rows already there, so a
// second call for the same host would list its commands twice; RebuildCommandView clears the view
// first.
int DRX_SyncNetGui::AddHostCommands(DRX_SyncNetHost* host) {
  DRX_ConfigObj* list = host->GetCommandStatus();
  if (command_view_ == nullptr || list == nullptr) return 1;
  const QString hostName = QString::fromStdString(host->GetHostName());
  for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
    // Fields that are not records are passed over; the check is also what makes the cast on the
    // next line valid.
    if (!field->IsRecord()) continue;
    auto* entry = static_cast<DRX_ConfigObj*>(field);
    // Constructing the item with the view as parent appends it as a top-level row and gives the
    // view ownership.
    auto* row = new QTreeWidgetItem(command_view_);
    u32 value = 0;
    // The user data of three columns carries the row's hidden values: the icon column the command
    // id, the name column the status and the Last Sync column the host id. The variable is shared
    // by the Id and Status reads, so each value is stored only when its own read succeeded;
    // otherwise an id could end up as a status.
    if (entry->GetField("Id", &value)) row->setData(DRX_CMD_COLUMN_ICON, Qt::UserRole, QVariant::fromValue<u32>(value));
    std::string name;
    if (entry->GetField("Name", &name)) {
      // Command "Nightly" on host "nas1" becomes "Nightly", a line break and "nas1". The command
      // name has to come first, because FindCommand matches the start of this text.
      row->setText(DRX_CMD_COLUMN_NAME, KRL_ServerText(name) + QLatin1Char('\n') + hostName);
    }
    if (entry->GetField("Status", &value)) row->setData(DRX_CMD_COLUMN_NAME, Qt::UserRole, QVariant::fromValue<u32>(value));
    // A newly made row is written with force 1, while UpdateCommandView passes 0 for rows that
    // already have contents.
    UpdateCommandItem(row, entry, 1);
    // Commands are looked up on the server they belong to, so the command id alone does not say
    // which command a row means. The pair of command id and host id does, and the actions read
    // both.
    row->setData(DRX_CMD_COLUMN_LAST_SYNC, Qt::UserRole, QVariant::fromValue<u32>(host->GetHostId()));
  }
  return 1;
}

// A null row or entry is accepted: nothing is written and the result is still 1.
int DRX_SyncNetGui::UpdateCommandItem(QTreeWidgetItem* item, DRX_ConfigObj* entry, int force) {
  if (item == nullptr || entry == nullptr) return 1;
  return DRX_UpdateCommandRow(item, entry, force);
}

// Returns 0 when the view has not been created, where the neighbouring view methods return 1 for
// the same case.
int DRX_SyncNetGui::SelectCommand(u32 commandId) {
  return command_view_ != nullptr ? DRX_SelectCommandRow(command_view_, commandId) : 0;
}

// Selects the first row whose text starts with the given text. Qt ignores case with these match
// flags, so "night" finds "Nightly". The old selection is dropped even when nothing matches, and
// the result is 1 in both cases, so it does not tell the caller whether a row was found.
int DRX_SyncNetGui::FindCommand(const char* text) {
  if (command_view_ == nullptr || text == nullptr) return 1;
  const QList<QTreeWidgetItem*> found =
      command_view_->findItems(QString::fromUtf8(text), Qt::MatchStartsWith, DRX_CMD_COLUMN_NAME);
  command_view_->clearSelection();
  if (!found.isEmpty()) {
    command_view_->setCurrentItem(found.first());
    found.first()->setSelected(true);
    command_view_->scrollToItem(found.first());
  }
  return 1;
}

int DRX_SyncNetGui::ClearSelection() {
  // The casts give both pointers the same type, which the braced list needs for the loop. Either
  // view may still be null, hence the check inside.
  for (QTreeWidget* view : {static_cast<QTreeWidget*>(command_view_), static_cast<QTreeWidget*>(server_view_)}) {
    if (view == nullptr) continue;
    view->clearSelection();
    view->clearFocus();
  }
  return 1;
}

int DRX_SyncNetGui::ShowCommandMenu(QContextMenuEvent* event) {
  KRL_ExecMenuTable(this, corvann_commands::kMenu, event);
  return 1;
}

// ---- row and host helpers ----

int DRX_SyncNetGui::GetCurrentCommandRow(const char* noSelection, CommandRowKeys* row) {
  // Reads the ids of the current selected row, or returns 0 and leaves the keys untouched. A null
  // noSelection suppresses the box; CommandClicked uses that so a double click without a selected
  // row ends silently.
  QTreeWidgetItem* item = command_view_ != nullptr ? DRX_GetCurrentSelectedRow(command_view_) : nullptr;
  if (item == nullptr) {
    if (noSelection != nullptr) KRL_MessageBox(this, QString::fromUtf8(noSelection));
    return 0;
  }
  row->commandId = DRX_GetCommandRowData(item, DRX_CMD_COLUMN_ICON);
  row->hostId = DRX_GetCommandRowData(item, DRX_CMD_COLUMN_LAST_SYNC);
  return 1;
}

int DRX_SyncNetGui::GetSelectedCommandRows(const char* noSelection, std::vector<CommandRowKeys>* rows) {
  // The current row serves only as the test that something is selected, and brings up the box if
  // not. The result vector is then filled from the full selection, replacing whatever it held.
  CommandRowKeys current;
  if (!GetCurrentCommandRow(noSelection, &current)) return 0;
  rows->clear();
  for (const QTreeWidgetItem* item : DRX_GetSelectedRows(command_view_)) {
    rows->push_back({DRX_GetCommandRowData(item, DRX_CMD_COLUMN_ICON), DRX_GetCommandRowData(item, DRX_CMD_COLUMN_LAST_SYNC)});
  }
  return 1;
}

// Succeeds only for a host that is listed, connected and has an action interface. The out
// parameters are written only then, so after a 0 they still hold what the caller put in.
// GetCommandTarget's callers rely on this to tell the failures apart.
int DRX_SyncNetGui::GetRowHost(u32 hostId, DRX_SyncNetHost** host, DRX_CorvantileInterface** client) {
  DRX_SyncNetHost* found = nullptr;
  if (!manager_.GetNetConfig()->GetHost(hostId, &found) || !found->IsConnected()) return 0;
  DRX_CorvantileInterface* action = found->GetActionInterface();
  if (action == nullptr) return 0;
  *host = found;
  *client = action;
  return 1;
}

// Fills the target in stages: the keys, then host and interface, then the command's name. After a
// 0, a null host means the host is gone or disconnected, and a host that is set means the command
// id has no name there. For that test the target must start with a null host. Only the second
// failure is logged, and only when slot is given.
int DRX_SyncNetGui::GetCommandTarget(const CommandRowKeys& row, const char* slot, CommandTarget* target) {
  target->keys = row;
  if (!GetRowHost(row.hostId, &target->host, &target->client)) return 0;
  if (target->host->GetCommandName(row.commandId, &target->name)) return 1;
  if (slot != nullptr) DRX_Report()(5, "DRX_SyncNetGui::%s: Invalid command id - %" PRIu32, slot, row.commandId);
  return 0;
}

// Runs the progress dialog over a link owned by the caller, which must outlive the call.
// showProgress is 1 when a run follows an accepted preview and 0 when ShowProcessDialog opens the
// dialog.
void DRX_SyncNetGui::RunProgressDialog(KRL_ServerLink* link, u32 commandId, const char* name, int showProgress) {
  DRX_ClientProcessDlg dialog(this, &product_config_, &user_, GetOptions(), link, commandId, name, showProgress);
  // A dialog whose first refresh failed has told the user and closed itself.
  if (dialog.UpdateDialog()) KRL_GetUiServices()->RunDialog(&dialog);
}

int DRX_SyncNetGui::ShowProcessDialog(DRX_SyncNetHost* host, u32 commandId, const char* name) {
  // Declared before the link, so it is destroyed after it and covers the dialog's whole run.
  DRX_NetUpdateSuspend suspend(this);
  DRX_NetHostLink link(this, host->GetHostId());
  // Without a server behind the link no dialog opens, but the selection is still cleared and the
  // result is still 1.
  if (link.GetServer() != nullptr) RunProgressDialog(&link, commandId, name, 0);
  ClearSelection();
  return 1;
}

// Runs the preview and, when the user accepts it, the progress dialog for the run that follows.
// Returns 0, with the selection left alone, when the link has no server or the preview fails. A
// preview that is closed without being accepted counts as success and returns 1.
int DRX_SyncNetGui::ShowPreviewDialog(DRX_SyncNetHost* host, u32 commandId, const char* name) {
  DRX_NetUpdateSuspend suspend(this);
  DRX_NetHostLink link(this, host->GetHostId());
  if (link.GetServer() == nullptr) return 0;
  int accepted = 0;
  // The host may have lost its connection while the preview was open (the timer's pass under
  // the action's lock drops it): the accepted list is then not sent.
  const auto connected = [&link] { return link.GetState() == KRL_LinkState::kReady ? 1 : 0; };
  if (!DRX_RunAcceptedPreview(this, &product_config_, &user_, GetOptions(), &link, commandId, name, connected,
                              "DRX_SyncNetGui::ShowPreviewDialog", &accepted)) {
    return 0;
  }
  // The preview (its threads and its list) is gone before the run is watched.
  if (accepted) RunProgressDialog(&link, commandId, name, 1);
  ClearSelection();
  return 1;
}

// ---- the actions ----

void DRX_SyncNetGui::CommandClicked(QTreeWidgetItem*, int) {
  CommandRowKeys row;
  if (!GetCurrentCommandRow(nullptr, &row)) return;
  // The lock is taken after the keys are read and can fail; the action then ends without having
  // touched a host. As a local object it is released on every return below.
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  CommandTarget target;
  if (!GetCommandTarget(row, "CommandClicked", &target)) return;
  tagDRX_SYNC_COMMAND_STATUS status;
  if (!corvann_commands::GetStatus(target.client, row.commandId, target.name, "CommandClicked", &status)) return;
  // A preview scan as the command's run: its preview; any other run (or none): its progress.
  if (status.B == 0) {
    ShowPreviewDialog(target.host, row.commandId, target.name.c_str());
  } else {
    ShowProcessDialog(target.host, row.commandId, target.name.c_str());
  }
}

void DRX_SyncNetGui::SyncPreview() {
  CommandRowKeys row;
  if (!GetCurrentCommandRow("Select a sync command to show preview for.", &row)) return;
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  CommandTarget target;
  if (!GetCommandTarget(row, "SyncPreview", &target)) return;
  DRX_CorvantileInterface* client = target.client;
  const std::string& name = target.name;
  // Makes the log line and the box from one phrase, for example "DRX_SyncNetGui::SyncPreview:
  // Cannot stop command - Nightly". It captures by reference, so it is only for use inside this
  // method.
  const auto refusedOne = [&](const char* what) {
    KRL_ActionRefusals::RefusedOne(this, client, QString::fromUtf8(what),
                                   DRX_Format("DRX_SyncNetGui::SyncPreview: %s - %s", what, name.c_str()), name);
  };
  tagDRX_SYNC_COMMAND_STATUS status;
  if (!corvann_commands::GetStatus(client, row.commandId, name, "SyncPreview", &status)) return;
  // A running command has to be stopped before the preview run can start. Any answer but Yes
  // leaves it running and sends nothing, and a refused stop ends the action before the start is
  // tried.
  if (DRX_IsCommandRunning(status.A)) {
    if (corvann_commands::AskWarning(this, "The selected command is active.\nWould you like to stop the command?",
                                     QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
      return;
    }
    if (!client->StopCommand(row.commandId)) {
      refusedOne("Cannot stop command");
      return;
    }
  }
  // The 0 asks for a run other than the plain start of kRowActions, which sends 1.
  // ShowPreviewDialog must come after it, since it opens on the run started here.
  if (!client->StartCommand(row.commandId, 0, 1)) {
    refusedOne("Cannot start command");
    return;
  }
  ShowPreviewDialog(target.host, row.commandId, name.c_str());
}

// Common body of start, pause and stop. The index is not checked, so pass only kStart, kPause or
// kStop. One refused row does not keep the others from being sent.
void DRX_SyncNetGui::RunCommandRows(u32 actionIndex) {
  const corvann_commands::RowAction& action = corvann_commands::kRowActions[actionIndex];
  std::vector<CommandRowKeys> rows;
  if (!GetSelectedCommandRows(action.missing, &rows)) return;
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  KRL_ActionRefusals refusals(QString::fromUtf8(action.refused));
  for (const CommandRowKeys& row : rows) {
    CommandTarget target;
    // The null slot makes this silent: a row whose host is disconnected or whose command has no
    // name is skipped without a log line or an entry in the box.
    if (!GetCommandTarget(row, nullptr, &target)) continue;
    if (!action.send(target.client, row.commandId)) {
      const std::string& host = target.host->GetHostName();
      // For kStop with command "Nightly" on host "nas1" the log gets "DRX_SyncNetGui::StopCommand:
      // Cannot stop command 'Nightly' on host 'nas1'", and the name handed over for the box is
      // "Nightly on host nas1".
      refusals.Refused(target.client,
                       DRX_Format("DRX_SyncNetGui::%s: %s '%s' on host '%s'", action.slot, action.refused,
                                  target.name.c_str(), host.c_str()),
                       target.name + " on host " + host);
    }
  }
  // Shown once after the loop, so that several refusals do not interrupt the remaining rows with a
  // box each.
  refusals.ShowBox(this);
  // Redraws the rows from the status lists the hosts already hold and asks no server. It runs
  // while the lock is still held, because it reads the hosts.
  UpdateCommandView();
  ClearSelection();
}

void DRX_SyncNetGui::StartCommand() { RunCommandRows(corvann_commands::kStart); }
void DRX_SyncNetGui::PauseCommand() { RunCommandRows(corvann_commands::kPause); }
void DRX_SyncNetGui::StopCommand() { RunCommandRows(corvann_commands::kStop); }

// Sets the status of all selected rows, 1 for active and 0 for passive. Unlike RunCommandRows it
// stops at the first refusal: if the second of three rows is refused, the first keeps its new
// status, the third is not sent and the selection stays.
void DRX_SyncNetGui::SetCommandRowsStatus(u32 status) {
  const char* slot = status == 1 ? "SetCommandActive" : "SetCommandPassive";
  std::vector<CommandRowKeys> rows;
  if (!GetSelectedCommandRows(status == 1 ? "Select one or more commands to set active."
                                          : "Select one or more commands to set passive.",
                              &rows)) {
    return;
  }
  {
    // The inner block releases the lock before the selection is cleared, which needs no host.
    DRX_NetHostsLock lock(GetManager());
    if (!lock.Locked()) return;
    for (const CommandRowKeys& row : rows) {
      CommandTarget target;
      if (!GetCommandTarget(row, slot, &target)) {
        // A row of a host that is gone or disconnected is passed over; a missing name ends.
        if (target.host == nullptr) continue;
        return;
      }
      if (!target.client->SetCommandStatus(row.commandId, status)) {
        KRL_ReportRefused(target.client, "DRX_SyncNetGui::%s: Cannot set command status for - %s", slot,
                          target.name.c_str());
        return;
      }
    }
  }
  ClearSelection();
}

void DRX_SyncNetGui::SetCommandActive() { SetCommandRowsStatus(1); }
void DRX_SyncNetGui::SetCommandPassive() { SetCommandRowsStatus(0); }

void DRX_SyncNetGui::AddCommand() {
  // No row keys are needed here, so the lock comes first. It is held through the name dialog and
  // the editor, up to the end of the method.
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  // The totals are the poller's, read under the lock.
  if (manager_.GetTotals().connectedHosts == 0) {
    KRL_MessageBox(this, QStringLiteral("No connected Corvantile servers to add a command to.\n"
                                        "Connect to one or more Corvantile servers and try again."));
    return;
  }
  // The selected server when it is connected, else the only connected one, is chosen.
  u32 preselected = DRX_INVALID_ID;
  DRX_SyncNetHost* selected = nullptr;
  if (GetSelectedHost(0, 1, &selected) && selected != nullptr) {
    preselected = selected->GetHostId();
  } else if (manager_.GetTotals().connectedHosts == 1) {
    // With exactly one connected host at most one item matches, so the loop needs no early exit.
    // With two or more connected and no connected one selected, the loop is skipped and
    // preselected stays DRX_INVALID_ID.
    for (auto* item = manager_.GetNetConfig()->GetHostList()->GetHead(); item != nullptr; item = item->GetNext()) {
      if (item->GetData()->IsConnected()) preselected = item->GetData()->GetHostId();
    }
  }
  std::string hostName;
  std::string commandName;
  {
    // The block destroys this dialog before any of the message boxes or the editor below opens.
    // The tests run in order: the dialog is shown only if it could be filled, and its data is read
    // only if it was accepted. Failing any of them ends the action without a message.
    DRX_AddCommandDlg dialog(this);
    if (!dialog.FillDialog(manager_.GetNetConfig(), preselected) || KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted ||
        !dialog.GetData(&hostName, &commandName)) {
      return;
    }
  }
  if (hostName.empty() || commandName.empty()) {
    KRL_MessageBox(this, QStringLiteral("Command and/or host name are missing."));
    return;
  }
  DRX_SyncNetHost* host = nullptr;
  DRX_CorvantileInterface* client = nullptr;
  // The dialog returns a host name, so the host is found by name first and then passed through
  // GetRowHost by id. The second step is needed because the lookup by name does not tell whether
  // the host is connected, and the connection may have gone while the dialog was open.
  if (!manager_.GetNetConfig()->GetHost(hostName.c_str(), &host) || !GetRowHost(host->GetHostId(), &host, &client)) {
    KRL_MessageBox(this, QStringLiteral("The selected host is inactive."));
    return;
  }
  const DRX_NameCheckRow* refused = nullptr;
  // Lets the shared name check ask this server whether a name is taken.
  const auto exists = [client](const char* text, u32* taken) { return client->IsCommandExists(text, taken); };
  if (!DRX_CheckCommandName(DRX_NAME_ADD, commandName.c_str(), std::string(), exists, &refused)) {
    // A failed check has two meanings. With no refusing row the server could not be asked, which
    // goes to the log; with a row the name broke a rule, and the row's message is shown to the
    // user. The pointer must be tested before its message is read.
    if (refused == nullptr) {
      DRX_Report()(5, "DRX_SyncNetGui::AddCommand: Cannot communicate with Corvantile server");
    } else {
      KRL_MessageBox(this, QString::fromUtf8(refused->message));
    }
    return;
  }
  DRX_SyncCommand command(&user_);
  command.SetName(commandName.c_str());
  command.SetProcMode(1);
  // The editor saves on the host's connection as it is at Save (the timer's passes connect it
  // again behind the editor).
  DRX_NetHostLink link(this, host->GetHostId());
  // The 1 marks a new command, where EditCommand passes 0. The save step uses the server handed to
  // it and not the earlier client, which may be out of date by the time the user saves. A failed
  // add is split into unreachable and refused, so that a lost connection is not taken for a
  // rejected command.
  DRX_EditCommandUntilSaved(this, &product_config_, &user_, GetOptions(), &command, 1, &link,
                            [&](DRX_CorvantileInterface* server, DRX_ConfigObj*, std::string* reasons) {
                              u32 newId = 0;
                              DRX_AddRefusal refusal = DRX_AddRefusal::kNone;
                              if (DRX_AddServerCommand(server, &command, &newId, &refusal, reasons)) {
                                return DRX_SaveStep::kSaved;
                              }
                              return KRL_IsConnectionDown(server) ? DRX_SaveStep::kUnreachable
                                                                  : DRX_SaveStep::kRefused;
                            });
}

void DRX_SyncNetGui::EditCommand() {
  CommandRowKeys row;
  if (!GetCurrentCommandRow("Select a sync command to edit.", &row)) return;
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  CommandTarget target;
  // No slot is given because this method writes its own log line for either failure, choosing the
  // text by whether the target's host was found.
  if (!GetCommandTarget(row, nullptr, &target)) {
    DRX_Report()(5, target.host == nullptr ? "DRX_SyncNetGui::EditCommand: The command's host is inactive"
                                           : "DRX_SyncNetGui::EditCommand: Unable to access command info");
    return;
  }
  DRX_SyncNetHost* host = target.host;
  const std::string& name = target.name;
  DRX_SyncCommand command(&user_);
  // The editor works on this local copy. The server's command stays as it is until
  // DRX_SendCommandChanges runs in the save step.
  if (!target.client->GetCommand(row.commandId, &command)) {
    DRX_Report()(5, "DRX_SyncNetGui::EditCommand: Cannot access command '%s' on '%s'", name.c_str(),
                 host->GetHostName().c_str());
    return;
  }
  DRX_NetHostLink link(this, host->GetHostId());
  const int saved = DRX_EditCommandUntilSaved(
      this, &product_config_, &user_, GetOptions(), &command, 0, &link,
      [&](DRX_CorvantileInterface* client, DRX_ConfigObj* shown, std::string* reasons) {
        // The status is read on each save and not once before the editor opens, since the command
        // may have started or ended while the user was editing.
        tagDRX_SYNC_COMMAND_STATUS status;
        const DRX_SaveStep read = DRX_ReadStatusForSave(client, row.commandId, &status, reasons);
        if (read == DRX_SaveStep::kRefused) {
          // The line for the log, and the box over the editor with the reason.
          DRX_Report()(5, "DRX_SyncNetGui::EditCommand: Cannot get command status for - %s", name.c_str());
        }
        // Here kSaved only means that the status was read and the step may go on. Every other
        // value ends this save attempt before anything is sent.
        if (read != DRX_SaveStep::kSaved) return read;
        bool restart = false;
        // A running command brings up the question. Yes saves and restarts it, No saves and leaves
        // it running, and anything else ends the editing with nothing sent.
        if (DRX_IsCommandRunning(status.A)) {
          const QMessageBox::StandardButton answer = corvann_commands::AskWarning(
              this,
              "The command you have requested to save is active.\nWould you like to save and restart the command?",
              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
          if (answer != QMessageBox::Yes && answer != QMessageBox::No) return DRX_SaveStep::kEnded;
          // The timer's passes ran inside the box: the interface is taken again.
          client = link.GetServer();
          if (client == nullptr) return DRX_SaveStep::kUnreachable;
          restart = answer == QMessageBox::Yes;
        }
        // The changes go out before the command is stopped, so a refused save leaves the running
        // command undisturbed.
        const DRX_SaveStep sent = DRX_SendCommandChanges(client, row.commandId, shown, &command, reasons);
        if (sent != DRX_SaveStep::kSaved) return sent;
        if (!restart) return DRX_SaveStep::kSaved;
        // The changes are already on the server at this point, so a refused stop or start is only
        // reported and the step still returns kSaved. The start is tried only after a successful
        // stop, with a mode derived from the status read before the question.
        if (!client->StopCommand(row.commandId)) {
          KRL_ReportRefused(client, "DRX_SyncNetGui::EditCommand: Cannot stop command - %s", name.c_str());
        } else if (!client->StartCommand(row.commandId, DRX_GetRestartProcMode(status.B), 1)) {
          KRL_ReportRefused(client, "DRX_SyncNetGui::EditCommand: Cannot start command - %s", name.c_str());
        }
        return DRX_SaveStep::kSaved;
      });
  // The selection stays when the editor ends without a save, so the user can open the same command
  // again at once.
  if (saved) ClearSelection();
}

void DRX_SyncNetGui::CopyOrRenameCommand(u32 nameAction) {
  // Everything other than DRX_NAME_RENAME is handled as a copy, so a third name action would need
  // its own branch here.
  const bool rename = nameAction == DRX_NAME_RENAME;
  const char* slot = rename ? "RenameCommand" : "CopyCommand";
  CommandRowKeys row;
  if (!GetCurrentCommandRow(rename ? "Select a sync command to rename." : "Select a sync command to copy.", &row)) {
    return;
  }
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  CommandTarget target;
  if (!GetCommandTarget(row, slot, &target)) return;
  DRX_CorvantileInterface* client = target.client;
  const std::string& name = target.name;
  // Only a rename needs the command at rest; a copy goes ahead without looking at the status.
  if (rename) {
    tagDRX_SYNC_COMMAND_STATUS status;
    if (!corvann_commands::GetStatus(client, row.commandId, name, slot, &status)) return;
    if (DRX_IsCommandRunning(status.A)) {
      KRL_GetUiServices()->MessageBox(this, KRL_BoxKind::Warning, QStringLiteral("Message"),
                                      QStringLiteral("Cannot rename active command - %1").arg(QString::fromStdString(name)),
                                      QMessageBox::Ok, Qt::PlainText);
      return;
    }
  }
  const DRX_NameEntry entry{nameAction, rename ? "Rename Command" : "Copy Command", "New Command Name", name};
  std::string newName;
  // The timer's passes may drop the host under the entry dialog and connect it again: the
  // name is checked, and the command copied or renamed, on its connection as it is then.
  DRX_NetHostLink link(this, target.host->GetHostId());
  // Ends without a message when the dialog returns no name; nothing has been sent to the server by
  // then.
  if (!DRX_AskCommandName(this, entry, &link, &newName)) return;
  // The client taken before the dialog is replaced here. Both calls below and the refusal report
  // must use the new one, and a null means the host has no usable connection now.
  client = link.GetServer();
  if (client == nullptr) return;
  u32 newId = 0;
  if (rename ? client->RenameCommand(row.commandId, newName.c_str())
             : client->CopyCommand(row.commandId, newName.c_str(), &newId)) {
    ClearSelection();
  } else {
    KRL_ReportRefused(client, "DRX_SyncNetGui::%s: Cannot %s command - %s", slot, rename ? "rename" : "copy",
                      name.c_str());
  }
}

void DRX_SyncNetGui::CopyCommand() { CopyOrRenameCommand(DRX_NAME_COPY); }
void DRX_SyncNetGui::RenameCommand() { CopyOrRenameCommand(DRX_NAME_RENAME); }

void DRX_SyncNetGui::ViewSyncHistory() {
  CommandRowKeys row;
  if (!GetCurrentCommandRow("Select a sync command to view history.", &row)) return;
  // The server's configurations, for the dialog's texts of the command.
  KRL_Config serverConfig(KRL_PRODUCT_SERVER);
  // Built on serverConfig, so it is declared after it and destroyed before it. These objects stand
  // outside the locked block because the history dialog uses them after the lock is released.
  DRX_SyncConfigUser serverUser(&serverConfig, GetOptions());
  DRX_SyncCommand command(&user_);
  DRX_SyncHistoryCmd history;
  {
    DRX_NetHostsLock lock(GetManager());
    if (!lock.Locked()) return;
    CommandTarget target;
    if (!GetCommandTarget(row, "ViewSyncHistory", &target)) return;
    DRX_CorvantileInterface* client = target.client;
    const std::string& name = target.name;
    // The order matters: the product configuration is read first, because the user configuration
    // is read with it. If either fails the action ends without a message.
    if (!client->GetProductConfig(&serverConfig) || !client->GetUserConfig(&serverConfig, &serverUser)) return;
    if (!client->GetCommand(row.commandId, &command)) {
      DRX_Report()(5, "DRX_SyncNetGui::ViewSyncHistory: Cannot get sync command - %s", name.c_str());
      return;
    }
    if (!client->GetCommandHistory(row.commandId, &history)) {
      DRX_Report()(5, "DRX_SyncNetGui::ViewSyncHistory: Cannot get command history for - %s", name.c_str());
      return;
    }
  }  // the dialog works on the copies alone: the hosts are free while it runs
  DRX_ShowCommandHistory(this, &serverConfig, &serverUser, &command, &history);
}

void DRX_SyncNetGui::ExportCommand() {
  std::vector<CommandRowKeys> rows;
  if (!GetSelectedCommandRows("Select one or more commands to export.", &rows)) return;
  // The directory is asked for before the lock is taken, so the hosts are free while this dialog
  // is open. The rows are held as ids and looked up only afterwards, so a rebuild of the view in
  // between does no harm. An empty result means the user cancelled.
  const QString directory = KRL_GetUiServices()->GetExistingDirectory(
      this, QStringLiteral("Select Destination Directory"), QString::fromStdString(DRX_GetUserStartDir()));
  if (directory.isEmpty()) return;
  DRX_CommandExport files(&product_config_, &user_, directory.toStdString());
  {
    DRX_NetHostsLock lock(GetManager());
    if (!lock.Locked()) return;
    for (const CommandRowKeys& row : rows) {
      CommandTarget target;
      if (GetCommandTarget(row, nullptr, &target)) {
        files.Export(target.client, row.commandId, target.name.c_str());
      } else {
        // A row whose host or command can no longer be reached does not stop the export; it is
        // passed to the exporter as skipped and the loop goes on.
        files.CountSkipped();
      }
    }
  }
  ClearSelection();
  const QString summary = QString::fromStdString(files.GetSummary());
  // The plain box appears only when the two counts are equal. With 2 written out of a count of 3,
  // the same summary comes in a warning box.
  if (files.GetWritten() == files.GetCount()) {
    KRL_MessageBox(this, summary);
  } else {
    KRL_WarningBox(this, summary);
  }
}

void DRX_SyncNetGui::DeleteCommand() {
  std::vector<CommandRowKeys> rows;
  if (!GetSelectedCommandRows("Select one or more commands to delete.", &rows)) return;
  DRX_NetHostsLock lock(GetManager());
  if (!lock.Locked()) return;
  // The lock is held from here to the end: the hosts found stay listed and connected.
  std::vector<CommandTarget> targets;
  // The targets are resolved before the question so that its number counts the commands that can
  // be reached. With five rows selected, two of them on a disconnected host, the user is asked
  // about 3 commands. With none left there is no question at all.
  for (const CommandRowKeys& row : rows) {
    CommandTarget target;
    if (GetCommandTarget(row, nullptr, &target)) targets.push_back(target);
  }
  if (targets.empty()) return;
  // The second placeholder is the plural ending: one target gives "1 selected command?", three
  // give "3 selected commands?".
  const QString question = QStringLiteral("Are you sure you want to delete %1 selected command%2?")
                               .arg(targets.size())
                               .arg(targets.size() == 1 ? QString() : QStringLiteral("s"));
  if (KRL_GetUiServices()->MessageBox(this, KRL_BoxKind::Warning, QStringLiteral("Warning"), question,
                                      QMessageBox::Ok | QMessageBox::Cancel, Qt::PlainText) != QMessageBox::Ok) {
    return;
  }
  for (const CommandTarget& target : targets) {
    DRX_CorvantileInterface* client = target.client;
    tagDRX_SYNC_COMMAND_STATUS status;
    // Each status is read just before its own delete, after the user has confirmed. A failed read
    // ends the whole action; commands deleted earlier in the loop stay deleted.
    if (!client->GetCommandStatus(target.keys.commandId, 0, &status)) {
      DRX_Report()(5, "DRX_SyncNetGui::DeleteCommand: Cannot get command status for - %s on %s", target.name.c_str(),
                   target.host->GetHostName().c_str());
      return;
    }
    // A running command is logged and passed over, and the loop goes on. A refused delete below
    // returns instead and leaves the later targets untouched.
    if (DRX_IsCommandRunning(status.A)) {
      DRX_Report()(5, "DRX_SyncNetGui::DeleteCommand: Cannot delete active command - %s", target.name.c_str());
      continue;
    }
    if (!client->DeleteCommand(target.keys.commandId)) {
      KRL_ReportRefused(client, "DRX_SyncNetGui::DeleteCommand: Cannot delete command - %s", target.name.c_str());
      return;
    }
  }
  // Reached only when the loop ran to its end. The rows of deleted commands are not removed here;
  // they go when the view is next rebuilt from status lists that no longer hold them.
  ClearSelection();
}
