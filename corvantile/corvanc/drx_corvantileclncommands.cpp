// The console's command actions: add, edit, copy, rename, set active or passive, export,
// import, move and delete the connected server's sync commands; sorting by a header click,
// the selected command for the side bar, and the two selection operations other actions use.
// Every change goes to the server; the console keeps no command list of its own.
//
// Each slot opens a DRX_ClientSlotScope and checks the connection first and again after every
// dialog, chooser or box before its next server call (the refresh timer runs inside them and
// may have lost the connection). Rows are read before any dialog opens: the refresh may
// rebuild the list meanwhile.
#include "corvanc/drx_corvantilecln.h"

#include <QDialog>
#include <QHeaderView>

#include <functional>
#include <vector>

#include "corvanc/drx_sidebar.h"
#include "corvanc/drx_synccmdview.h"
#include "libbase/drx_report.h"
#include "libclient/drx_commandfiles.h"
#include "libclient/drx_commandicons.h"
#include "libclient/drx_commandruns.h"
#include "libclient/drx_commandnames.h"
#include "libclient/drx_servercommands.h"
#include "libcore/command/synccommand.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_refusals.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_synccommanddlg.h"

namespace drx_clncommands {

struct CommandRow {
  u32 id = 0;
  std::string name;
};

CommandRow ReadRow(const QTreeWidgetItem* item) {
  return CommandRow{DRX_SyncCmdView::GetRowCommandId(item), DRX_SyncCmdView::GetRowCommandName(item)};
}

// The list's current row when it is selected; otherwise the "Message" box `noSelection`.
int GetCurrentRow(QWidget* parent, DRX_SyncCmdView* view, const char* noSelection, CommandRow* row) {
  QTreeWidgetItem* item = view != nullptr ? view->GetCurrentSelectedRow() : nullptr;
  if (item == nullptr) {
    KRL_MessageBox(parent, QString::fromUtf8(noSelection));
    return 0;
  }
  *row = ReadRow(item);
  return 1;
}

// The multi-row actions start from a selected current row, then take every selected row.
int GetSelection(QWidget* parent, DRX_SyncCmdView* view, const char* noSelection, std::vector<CommandRow>* rows) {
  CommandRow current;
  if (!GetCurrentRow(parent, view, noSelection, &current)) return 0;
  rows->clear();
  for (const QTreeWidgetItem* item : view->GetSelectedRows()) rows->push_back(ReadRow(item));
  return 1;
}

// The command editor on the server's configurations until the server takes the settings;
// while the connection cannot take them the editor stays open (the window's link).
int EditUntilSaved(DRX_CorvantileCln* window, DRX_SyncCommand* command, int adding, const DRX_CommandSave& save) {
  return DRX_EditCommandUntilSaved(window, window->GetServerProductConfig(), window->GetServerUserConfig(),
                                   window->GetOptions(), command, adding, window->GetServerLink(), save);
}

// The name entry of add, copy and rename (the checks are libclient's); 1 with *name, the
// window's interface having just answered the check.
int AskName(DRX_CorvantileCln* window, u32 action, const std::string& current, std::string* name) {
  DRX_NameEntry entry{DRX_NAME_ADD, "Add Sync Command", "Command Name:", std::string()};
  if (action == DRX_NAME_COPY) entry = {action, "Copy Sync Command", "New Command Name:", current};
  if (action == DRX_NAME_RENAME) entry = {action, "Rename Sync Command", "New Command Name:", current};
  return DRX_AskCommandName(window, entry, window->GetServerLink(), name);
}

// The system-account warning before a command that reaches network locations is sent to a
// server that runs as the system account. The interface to send on afterwards (the timer runs
// inside the box and may have connected again): `server` when no box ran, null when the
// connection cannot take the save now.
DRX_CorvantileInterface* WarnServiceAccount(DRX_CorvantileCln* window, int runsAsSystem, DRX_SyncCommand* command,
                                            DRX_CorvantileInterface* server) {
  if (!runsAsSystem || !command->ProcessesNetworkLocations()) return server;
  window->ShowServiceAccountWarning();
  return window->GetServerLink()->GetServer();
}

// The sort modes of the sorting columns: a click gives `first`, or `second` when the list is
// already in `first`; the indicator shows the order of the mode.
struct SortColumn {
  int column;
  int first;
  int second;
};
constexpr SortColumn kSortColumns[] = {
    {1, 0, 1},  // "Command": name ascending, then descending
    {2, 3, 2},  // "Last Sync": last stop time descending, then ascending
    {3, 5, 4},  // "Data": total space descending, then ascending
};

// SetCommandActive (status 1) and SetCommandPassive (0): every selected row; the first
// refusal ends the action without a refresh.
void SetSelectionStatus(DRX_CorvantileCln* window, u32 status, const char* slot) {
  DRX_ClientSlotScope scope(window);
  if (!window->CheckConnection(1)) return;
  std::vector<CommandRow> rows;
  if (!GetSelection(window, window->GetCommandView(), "Select one or more commands.", &rows)) return;
  for (const CommandRow& row : rows) {
    if (!window->GetInterface()->SetCommandStatus(row.id, status)) {
      KRL_ReportRefused(window->GetInterface(), "DRX_CorvantileCln::%s: Cannot set command status for - %s", slot,
                        row.name.c_str());
      return;
    }
  }
  window->RefreshCommandList();
}

// MoveCommandUp and MoveCommandDown: the current row; the moved command is selected again in
// the rebuilt list.
void MoveCurrentCommand(DRX_CorvantileCln* window, bool up) {
  DRX_ClientSlotScope scope(window);
  if (!window->CheckConnection(1)) return;
  CommandRow row;
  if (!GetCurrentRow(window, window->GetCommandView(), "Select a command to move.", &row)) return;
  DRX_CorvantileInterface* client = window->GetInterface();
  if (!(up ? client->MoveCommandUp(row.id) : client->MoveCommandDown(row.id))) {
    KRL_ReportRefused(client, "DRX_CorvantileCln::%s: Cannot move command - %s",
                      up ? "MoveCommandUp" : "MoveCommandDown", row.name.c_str());
    return;
  }
  window->RefreshCommandList();
  window->SelectCommand(row.id);
}

}  // namespace drx_clncommands

using drx_clncommands::CommandRow;

int DRX_CorvantileCln::ClearCommandSelection() {
  if (command_view_ == nullptr) return 1;
  command_view_->clearSelection();
  command_view_->clearFocus();
  return 1;
}

int DRX_CorvantileCln::SelectCommand(u32 commandId) {
  return command_view_ != nullptr ? DRX_SelectCommandRow(command_view_, commandId) : 0;
}

void DRX_CorvantileCln::ViewSectionClicked(int column) {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1) || command_view_ == nullptr) return;
  QHeaderView* header = command_view_->header();
  for (const drx_clncommands::SortColumn& sort : drx_clncommands::kSortColumns) {
    if (sort.column != column) continue;
    sort_mode_ = sort_mode_ == sort.first ? sort.second : sort.first;
    // Even modes sort ascending, odd ones descending.
    header->setSortIndicator(column, sort_mode_ % 2 == 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
    header->setSortIndicatorShown(true);
    interface_->SortCommandList(static_cast<u32>(sort_mode_));
    RefreshCommandList();
    return;
  }
  header->setSortIndicatorShown(false);
}

void DRX_CorvantileCln::SelectedCommandChanged() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(0) || command_view_ == nullptr) return;
  QTreeWidgetItem* item = command_view_->GetCurrentSelectedRow();
  if (item == nullptr) return;
  DRX_SyncCommand command(&server_user_);
  if (interface_->GetCommand(DRX_SyncCmdView::GetRowCommandId(item), &command) && side_bar_ != nullptr) side_bar_->UpdateCommand(&command);
}

void DRX_CorvantileCln::AddCommand() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1) || !LoadServerConfig()) return;
  std::string name;
  if (!drx_clncommands::AskName(this, DRX_NAME_ADD, std::string(), &name)) return;
  DRX_SyncCommand command(&server_user_);
  command.SetName(name.c_str());
  command.SetProcMode(1);
  drx_clncommands::EditUntilSaved(this, &command, 1, [&](DRX_CorvantileInterface* server, DRX_ConfigObj*,
                                                         std::string* reasons) {
    server = drx_clncommands::WarnServiceAccount(this, server_runs_as_system_, &command, server);
    if (server == nullptr) return DRX_SaveStep::kUnreachable;
    u32 newId = 0;
    DRX_AddRefusal refusal = DRX_AddRefusal::kNone;
    if (DRX_AddServerCommand(server, &command, &newId, &refusal, reasons)) {
      RefreshCommandList();
      return DRX_SaveStep::kSaved;
    }
    return KRL_IsConnectionDown(server) ? DRX_SaveStep::kUnreachable : DRX_SaveStep::kRefused;
  });
}

void DRX_CorvantileCln::EditCommand() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1) || !LoadServerConfig()) return;
  CommandRow row;
  if (!drx_clncommands::GetCurrentRow(this, command_view_, "Select a command to edit.", &row)) return;
  DRX_SyncCommand command(&server_user_);
  if (!interface_->GetCommand(row.id, &command)) return;
  const int saved = drx_clncommands::EditUntilSaved(this, &command, 0, [&](DRX_CorvantileInterface* server,
                                                                          DRX_ConfigObj* shown, std::string* reasons) {
    tagDRX_SYNC_COMMAND_STATUS status;
    const DRX_SaveStep read = DRX_ReadStatusForSave(server, row.id, &status, reasons);
    if (read == DRX_SaveStep::kRefused) {
      // The line for the log, and the box over the editor with the reason.
      DRX_Report()(5, "DRX_CorvantileCln::EditCommand: Cannot get command status for - %s", row.name.c_str());
    }
    if (read != DRX_SaveStep::kSaved) return read;
    bool restart = false;
    if (DRX_IsCommandRunning(status.A)) {
      const QMessageBox::StandardButton answer = KRL_GetUiServices()->MessageBox(
          this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
          QStringLiteral("The command you have requested to save is active.\n"
                         "Would you like to save and restart the command?"),
          QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, Qt::PlainText);
      if (answer != QMessageBox::Yes && answer != QMessageBox::No) return DRX_SaveStep::kEnded;
      // The timer ran inside the box: the interface is taken again.
      server = server_link_.GetServer();
      if (server == nullptr) return DRX_SaveStep::kUnreachable;
      restart = answer == QMessageBox::Yes;
    }
    server = drx_clncommands::WarnServiceAccount(this, server_runs_as_system_, &command, server);
    if (server == nullptr) return DRX_SaveStep::kUnreachable;
    const DRX_SaveStep sent = DRX_SendCommandChanges(server, row.id, shown, &command, reasons);
    if (sent != DRX_SaveStep::kSaved) return sent;
    if (!restart) return DRX_SaveStep::kSaved;
    const u32 mode = DRX_GetRestartProcMode(status.B);
    if (!server->StopCommand(row.id)) {
      KRL_ReportRefused(server, "DRX_CorvantileCln::EditCommand: Cannot stop command - %s", command.GetName());
    } else if (!server->StartCommand(row.id, mode, 1)) {
      KRL_ReportRefused(server, "DRX_CorvantileCln::EditCommand: Cannot start command - %s", command.GetName());
    }
    return DRX_SaveStep::kSaved;
  });
  if (saved) ClearCommandSelection();
}

void DRX_CorvantileCln::CopyCommand() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  CommandRow row;
  if (!drx_clncommands::GetCurrentRow(this, command_view_, "Select a command to copy", &row)) return;
  std::string name;
  if (!drx_clncommands::AskName(this, DRX_NAME_COPY, row.name, &name)) return;
  u32 newId = 0;
  if (interface_->CopyCommand(row.id, name.c_str(), &newId)) {
    RefreshCommandList();
  } else {
    KRL_ReportRefused(interface_.get(), "DRX_CorvantileCln::CopyCommand: Cannot copy command - %s", row.name.c_str());
  }
}

void DRX_CorvantileCln::RenameCommand() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  CommandRow row;
  if (!drx_clncommands::GetCurrentRow(this, command_view_, "Select a command to rename", &row)) return;
  tagDRX_SYNC_COMMAND_STATUS status;
  if (!interface_->GetCommandStatus(row.id, 0, &status)) {
    DRX_Report()(5, "DRX_CorvantileCln::RenameCommand: Cannot get command status for - %s", row.name.c_str());
    return;
  }
  if (DRX_IsCommandRunning(status.A)) {
    KRL_GetUiServices()->MessageBox(
        this, KRL_BoxKind::Warning, QStringLiteral("Message"),
        QStringLiteral("Cannot rename active command - %1").arg(QString::fromUtf8(row.name)), QMessageBox::Ok,
        Qt::PlainText);
    return;
  }
  std::string name;
  if (!drx_clncommands::AskName(this, DRX_NAME_RENAME, row.name, &name)) return;
  if (interface_->RenameCommand(row.id, name.c_str())) {
    RefreshCommandList();
  } else {
    KRL_ReportRefused(interface_.get(), "DRX_CorvantileCln::RenameCommand: Cannot rename command - %s",
                      row.name.c_str());
  }
}

void DRX_CorvantileCln::SetCommandActive() { drx_clncommands::SetSelectionStatus(this, 1, "SetCommandActive"); }

void DRX_CorvantileCln::SetCommandPassive() { drx_clncommands::SetSelectionStatus(this, 0, "SetCommandPassive"); }

void DRX_CorvantileCln::ExportCommand() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1) || !LoadServerConfig()) return;
  std::vector<CommandRow> rows;
  if (!drx_clncommands::GetSelection(this, command_view_, "Select one or more commands to export.", &rows)) return;
  const QString directory = KRL_GetUiServices()->GetExistingDirectory(
      this, QStringLiteral("Select Destination Directory"), QString::fromStdString(DRX_GetUserStartDir()));
  if (directory.isEmpty() || !CheckConnection(1)) return;
  DRX_CommandExport files(&server_config_, &server_user_, directory.toStdString());
  for (const CommandRow& row : rows) files.Export(interface_.get(), row.id, row.name.c_str());
  const QString summary = QString::fromStdString(files.GetSummary());
  if (files.GetWritten() == files.GetCount()) {
    KRL_MessageBox(this, summary);
  } else {
    KRL_WarningBox(this, summary);
  }
  ClearCommandSelection();
}

void DRX_CorvantileCln::ImportCommand() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1) || !LoadServerConfig()) return;
  const QStringList chosen = KRL_GetUiServices()->GetOpenFileNames(
      this, QStringLiteral("Import Sync Commands"), QString::fromStdString(DRX_GetUserStartDir()),
      QStringLiteral("*.xml"));
  if (chosen.isEmpty() || !CheckConnection(1)) return;
  std::vector<std::string> files;
  for (const QString& file : chosen) files.push_back(file.toStdString());
  u32 imported = 0;
  if (!DRX_ImportCommandFiles(interface_.get(), &server_config_, &server_user_, files, &imported)) return;
  KRL_MessageBox(this, QString::fromStdString(DRX_ImportSummary(imported)));
  ClearCommandSelection();
  if (IsConnected()) RefreshCommandList();
}

void DRX_CorvantileCln::MoveCommandUp() { drx_clncommands::MoveCurrentCommand(this, true); }

void DRX_CorvantileCln::MoveCommandDown() { drx_clncommands::MoveCurrentCommand(this, false); }

void DRX_CorvantileCln::DeleteCommand() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  std::vector<CommandRow> rows;
  if (!drx_clncommands::GetSelection(this, command_view_, "Select one or more commands to delete.", &rows)) return;
  const QString question = QStringLiteral("Are you sure you want to delete %1 selected command%2?")
                               .arg(rows.size())
                               .arg(rows.size() == 1 ? QString() : QStringLiteral("s"));
  if (KRL_GetUiServices()->MessageBox(this, KRL_BoxKind::Warning, QStringLiteral("Warning"), question,
                                      QMessageBox::Ok | QMessageBox::Cancel, Qt::PlainText) != QMessageBox::Ok) {
    return;
  }
  if (!CheckConnection(1)) return;
  for (const CommandRow& row : rows) {
    tagDRX_SYNC_COMMAND_STATUS status;
    if (!interface_->GetCommandStatus(row.id, 0, &status)) {
      DRX_Report()(5, "DRX_CorvantileCln::DeleteCommand: Cannot get command status for - %s", row.name.c_str());
      return;
    }
    if (DRX_IsCommandRunning(status.A)) {
      DRX_Report()(5, "DRX_CorvantileCln::DeleteCommand: Cannot delete active command - %s", row.name.c_str());
      continue;
    }
    if (!interface_->DeleteCommand(row.id)) {
      KRL_ReportRefused(interface_.get(), "DRX_CorvantileCln::DeleteCommand: Cannot delete command - %s",
                        row.name.c_str());
      return;
    }
  }
  RefreshCommandList();
}
