// The console's process actions: start (with the progress dialog for a single command), batch
// start, pause, stop, the sync preview and the double click on a command, and the two
// launchers of the dialogs a run is watched in. Each dialog runs with the update lock held,
// so the window's own refresh stays off the interface the dialog polls.

#include <QMessageBox>
#include <QTreeWidgetItem>

#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_synccmdview.h"
#include "corvanc/drx_syncprocessdlg.h"
#include "libbase/drx_report.h"
#include "libclient/drx_commandruns.h"
#include "libcore/protocol/commandstatus.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_refusals.h"
#include "libkrlui/krl_uiservices.h"

namespace corvanc_process {

// The actions on every selected row: the box without a selected row, the request per row, and
// the slot and text of a refused row's report ("DRX_CorvantileCln::<slot>: <refused> - <name>",
// the server's reason added), the text heading the box of refused permissions.
struct RowAction {
  const char* missing;
  int (*send)(DRX_CorvantileInterface* server, u32 id);
  const char* slot;
  const char* refused;
  int showProgressForOne;  // one row: its progress dialog opens afterwards
};
enum : u32 { kStart, kBatchStart, kPause, kStop };
constexpr RowAction kRowActions[] = {
    {"Select one or more file sync commands to start.",
     [](DRX_CorvantileInterface* server, u32 id) { return server->StartCommand(id, 1, 1); }, "StartCommand",
     "Cannot start file sync command", 1},
    {"Select one or more file sync commands to start.",
     [](DRX_CorvantileInterface* server, u32 id) { return server->StartCommand(id, 1, 0); }, "BatchStart",
     "Cannot start file sync command", 0},
    {"Select one or more commands to pause.",
     [](DRX_CorvantileInterface* server, u32 id) { return server->PauseCommand(id); }, "PauseCommand",
     "Cannot pause command", 0},
    {"Select one or more commands to stop.",
     [](DRX_CorvantileInterface* server, u32 id) { return server->StopCommand(id); }, "StopCommand",
     "Cannot stop command", 0},
};

// The report of a refused request of the console's slot for one command.
std::string ReportLine(const char* slot, const char* what, const std::string& name) {
  return DRX_Format("DRX_CorvantileCln::%s: %s - %s", slot, what, name.c_str());
}

}  // namespace corvanc_process

int DRX_CorvantileCln::GetCurrentCommand(const char* missing, u32* id, std::string* name) {
  QTreeWidgetItem* row = command_view_ != nullptr ? command_view_->GetCurrentSelectedRow() : nullptr;
  if (row == nullptr) {
    if (missing != nullptr) KRL_MessageBox(this, QString::fromUtf8(missing));
    return 0;
  }
  *id = DRX_SyncCmdView::GetRowCommandId(row);
  *name = DRX_SyncCmdView::GetRowCommandName(row);
  return 1;
}

void DRX_CorvantileCln::RunProcessRows(u32 actionIndex) {
  const corvanc_process::RowAction& action = corvanc_process::kRowActions[actionIndex];
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  u32 currentId = 0;
  std::string currentName;
  if (!GetCurrentCommand(action.missing, &currentId, &currentName)) return;

  // The rows are read first: nothing below changes the list before the refresh.
  struct Command {
    u32 id;
    std::string name;
  };
  std::vector<Command> commands;
  for (QTreeWidgetItem* row : command_view_->GetSelectedRows()) {
    commands.push_back({DRX_SyncCmdView::GetRowCommandId(row), DRX_SyncCmdView::GetRowCommandName(row)});
  }
  KRL_ActionRefusals refusals(QString::fromUtf8(action.refused));
  for (const Command& command : commands) {
    if (!IsConnected()) break;
    if (!action.send(interface_.get(), command.id)) {
      refusals.Refused(interface_.get(), corvanc_process::ReportLine(action.slot, action.refused, command.name),
                       command.name);
    }
  }
  refusals.ShowBox(this);
  // The progress dialog of a single start opens also when the server refused it: it shows
  // the command's state.
  if (action.showProgressForOne && commands.size() == 1) ShowProcessDialog(commands[0].id, commands[0].name.c_str());
  RefreshCommandStatus();
  ClearCommandSelection();
}

void DRX_CorvantileCln::StartCommand() { RunProcessRows(corvanc_process::kStart); }
void DRX_CorvantileCln::BatchStart() { RunProcessRows(corvanc_process::kBatchStart); }
void DRX_CorvantileCln::PauseCommand() { RunProcessRows(corvanc_process::kPause); }
void DRX_CorvantileCln::StopCommand() { RunProcessRows(corvanc_process::kStop); }

void DRX_CorvantileCln::SyncPreview() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  u32 id = 0;
  std::string name;
  if (!GetCurrentCommand("Select a file synchronization command.", &id, &name)) return;
  const auto refusedOne = [&](const char* what) {
    KRL_ActionRefusals::RefusedOne(this, interface_.get(), QString::fromUtf8(what),
                                   corvanc_process::ReportLine("SyncPreview", what, name), name);
  };
  tagDRX_SYNC_COMMAND_STATUS status;
  if (!interface_->GetCommandStatus(id, 0, &status)) {
    DRX_Report()(5, "DRX_CorvantileCln::SyncPreview: Cannot get command status for - %s", name.c_str());
    return;
  }
  if (DRX_IsCommandRunning(status.A)) {
    const QMessageBox::StandardButton answer = KRL_GetUiServices()->MessageBox(
        this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
        QStringLiteral("The selected command is currently active.\nWould you like to stop the command?"),
        QMessageBox::Yes | QMessageBox::No, Qt::PlainText);
    if (answer != QMessageBox::Yes || !CheckConnection(1)) return;
    if (!interface_->StopCommand(id)) {
      refusedOne("Cannot stop command");
      return;
    }
  }
  if (!interface_->StartCommand(id, 0, 1)) {
    refusedOne("Cannot start command");
    return;
  }
  ShowPreviewDialog(id, name.c_str());
}

void DRX_CorvantileCln::CommandClicked(QTreeWidgetItem*, int) {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  u32 id = 0;
  std::string name;
  if (!GetCurrentCommand(nullptr, &id, &name)) return;
  tagDRX_SYNC_COMMAND_STATUS status;
  if (!interface_->GetCommandStatus(id, 0, &status)) {
    DRX_Report()(5, "DRX_CorvantileCln::CommandClicked: Cannot get command status for - %s", name.c_str());
    return;
  }
  // The last run a preview scan: its preview; any other run (or none): its progress.
  if (status.B == 0) {
    ShowPreviewDialog(id, name.c_str());
  } else {
    ShowProcessDialog(id, name.c_str());
  }
}

void DRX_CorvantileCln::RunProgressDialog(u32 commandId, const char* name, int showProgress) {
  DRX_SyncProcessDlg dialog(this, GetProductConfig(), &local_user_, GetOptions(), GetServerLink(), commandId, name,
                            showProgress);
  // A dialog whose first refresh failed has told the user and closed itself.
  if (dialog.UpdateDialog()) KRL_GetUiServices()->RunDialog(&dialog);
}

int DRX_CorvantileCln::ShowProcessDialog(u32 commandId, const char* name) {
  DRX_ClientSlotScope scope(this);
  DRX_ClientUpdateLock lock(this);
  if (!CheckConnection(1)) return 1;
  RunProgressDialog(commandId, name, 0);
  UpdateStatus();
  ClearCommandSelection();
  return 1;
}

int DRX_CorvantileCln::ShowPreviewDialog(u32 commandId, const char* name) {
  DRX_ClientSlotScope scope(this);
  DRX_ClientUpdateLock lock(this);
  if (!CheckConnection(1)) return 0;
  int accepted = 0;
  if (!DRX_RunAcceptedPreview(this, GetProductConfig(), &local_user_, GetOptions(), GetServerLink(), commandId, name,
                              [this] { return CheckConnection(1); }, "DRX_CorvantileCln::ShowPreviewDialog",
                              &accepted)) {
    return 0;
  }
  // The preview (its threads and its list) is gone before the run is watched.
  if (accepted) RunProgressDialog(commandId, name, 1);
  UpdateStatus();
  ClearCommandSelection();
  return 1;
}
