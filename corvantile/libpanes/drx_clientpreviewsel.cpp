// The preview dialog's selection (check boxes, the Select menu, the context menu), opening an
// action's files and directories, and the report export of the fetched actions.
#include <QAction>
#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QTreeWidgetItemIterator>

#include <memory>

#include "libbase/drx_configobj.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/preview/exporter.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/drx_progressdlg.h"
#include "libkrlui/krl_shellopen.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_clientpreviewdlg.h"
#include "libcore/config/syncconfiguser.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_syncpropdlg.h"
#include "libpanes/drx_syncview.h"
#include "libpanes/drx_syncviewcolumnsdlg.h"

namespace preview_selection {

bool IsCreateDir(const tagDRX_SYNC_ACTION* a) { return a->type == 3 || a->type == 4; }
// Passed as the pick filter to SelectRows, so it has to stay a plain function taking only the
// action.
bool IsDeleteAction(const tagDRX_SYNC_ACTION* a) { return a->type == 5 || a->type == 6 || a->type == 8; }
// The side whose directory a file action lives in: the source for copies to the destination
// and source deletions, the destination for the others.
bool OnSourceSide(const tagDRX_SYNC_ACTION* a) { return a->type == 1 || a->type == 5; }
// The id comes from the side the action is filed under: a type 1 action with srcDirId 7 and
// dstDirId 9 gives 7, a type 2 action with the same ids gives 9.
u32 SideDirId(const tagDRX_SYNC_ACTION* a) { return OnSourceSide(a) ? a->srcDirId : a->dstDirId; }

// Upper case lets "a.jpg" and "b.JPG" compare as equal. A null name and a name without an
// extension both give an empty string, which callers must test before comparing.
QString UpperExtension(const char* name) {
  const char* ext = name != nullptr ? DRX_GetExtension(name) : nullptr;
  return ext != nullptr ? QString::fromUtf8(ext).toUpper() : QString();
}

constexpr const char* kReportPrefix = "Corvantile Sync Preview Report";

}  // namespace preview_selection

using namespace preview_selection;

// Every tick or untick in this file goes through here, because the flag and the running totals in
// actions_ have to change together. Returns 1 only if the flag really changed.
int DRX_ClientPreviewDlg::SetRowSelected(QTreeWidgetItem* item, tagDRX_SYNC_ACTION* action, int select) {
  // Directory creations cannot be left out: a box the user has just cleared is ticked again, and
  // neither flag nor totals are touched.
  if (IsCreateDir(action)) {
    item->setCheckState(DRX_SYNCVIEW_CHECK_COLUMN, Qt::Checked);
    return 0;
  }
  // The box is set before the flag is compared, so it is brought into line even when the action
  // already has the wanted state.
  item->setCheckState(DRX_SYNCVIEW_CHECK_COLUMN, select ? Qt::Checked : Qt::Unchecked);
  // Stops double counting: with selected 1 and select 1 both sides are true, and the totals stay
  // as they are.
  if ((action->selected == 1) == (select != 0)) return 0;
  action->selected = select ? 1 : 0;
  // Directory actions are only counted, while file actions also carry bytes.
  if (DRX_IsDirAction(action->type)) {
    select ? actions_.AddSelectedDirs() : actions_.DelSelectedDirs();
  } else {
    // The same function supplies the amount for adding and for subtracting, so clearing a box
    // takes back what ticking it added.
    const u64 bytes = DRX_GetSyncActionSpace(action);
    if (select) {
      actions_.AddSelectedFiles();
      actions_.AddSelectedSpace(bytes);
    } else {
      actions_.DelSelectedFiles();
      actions_.DelSelectedSpace(bytes);
    }
  }
  return 1;
}

// Common loop of the Select and Unselect commands. A null pick accepts all actions, and rows that
// pick refuses keep their state.
void DRX_ClientPreviewDlg::SelectRows(int select, bool highlightedOnly, bool (*pick)(const tagDRX_SYNC_ACTION*)) {
  // "Selected" here means Qt's highlighted rows, which have nothing to do with the check boxes or
  // action->selected.
  QTreeWidgetItemIterator it(view_, highlightedOnly ? QTreeWidgetItemIterator::Selected : QTreeWidgetItemIterator::All);
  for (; *it != nullptr; ++it) {
    tagDRX_SYNC_ACTION* action = DRX_GetSyncViewAction(*it);
    if (action == nullptr || IsCreateDir(action) || (pick != nullptr && !pick(action))) continue;
    SetRowSelected(*it, action, select);
  }
  // The status is refreshed once after the loop, when the totals are final, and not for each row.
  UpdateSyncStatus(1);
}

// Copies the box's present state to the action instead of toggling the flag. A click in the column
// that left the box alone therefore changes nothing in SetRowSelected.
void DRX_ClientPreviewDlg::ActionClicked(QTreeWidgetItem* item, int column) {
  if (item == nullptr || column != DRX_SYNCVIEW_CHECK_COLUMN) return;
  tagDRX_SYNC_ACTION* action = DRX_GetSyncViewAction(item);
  if (action == nullptr) return;
  SetRowSelected(item, action, item->checkState(DRX_SYNCVIEW_CHECK_COLUMN) == Qt::Checked ? 1 : 0);
  UpdateSyncStatus(1);
}

// The arguments are ignored because ActionProperties works on CurrentAction.
void DRX_ClientPreviewDlg::ActionDoubleClicked(QTreeWidgetItem* /*item*/, int /*column*/) { ActionProperties(); }

void DRX_ClientPreviewDlg::SelectActions() { SelectRows(1, true, nullptr); }
void DRX_ClientPreviewDlg::UnselectActions() { SelectRows(0, true, nullptr); }
void DRX_ClientPreviewDlg::SelectAllActions() { SelectRows(1, false, nullptr); }
void DRX_ClientPreviewDlg::UnselectAllActions() { SelectRows(0, false, nullptr); }
// Adds the delete actions to the present selection; other rows keep their boxes.
void DRX_ClientPreviewDlg::SelectAllDeleteActions() { SelectRows(1, false, IsDeleteAction); }
void DRX_ClientPreviewDlg::UnselectAllDeleteActions() { SelectRows(0, false, IsDeleteAction); }
// The four commands by extension and by path take their reference file from context_action_, which
// ContextMenuEvent sets, since a menu slot receives no argument.
void DRX_ClientPreviewDlg::SelectActionsByExt() { SelectByExt(1); }
void DRX_ClientPreviewDlg::UnselectActionsByExt() { SelectByExt(0); }
void DRX_ClientPreviewDlg::SelectActionsByPath() { SelectByPath(1); }
void DRX_ClientPreviewDlg::UnselectActionsByPath() { SelectByPath(0); }

void DRX_ClientPreviewDlg::SelectByExt(int select) {
  if (context_action_ == nullptr) return;
  const QString wanted = UpperExtension(context_action_->name);
  // Without this, a reference file with no extension would have nothing meaningful to match.
  if (wanted.isEmpty()) return;
  for (QTreeWidgetItemIterator it(view_); *it != nullptr; ++it) {
    tagDRX_SYNC_ACTION* action = DRX_GetSyncViewAction(*it);
    // Directories and rows already in the wanted state are passed over before the extension is
    // worked out.
    if (action == nullptr || !DRX_IsFileAction(action->type) || (action->selected == 1) == (select != 0)) continue;
    const QString ext = UpperExtension(action->name);
    if (!ext.isEmpty() && ext == wanted) SetRowSelected(*it, action, select);
  }
  UpdateSyncStatus(1);
}

// Selects by directory id and not by path text, so files in subdirectories with ids of their own
// are not included.
void DRX_ClientPreviewDlg::SelectByPath(int select) {
  if (context_action_ == nullptr) return;
  const bool sourceSide = OnSourceSide(context_action_);
  const u32 dirId = SideDirId(context_action_);
  for (QTreeWidgetItemIterator it(view_); *it != nullptr; ++it) {
    tagDRX_SYNC_ACTION* action = DRX_GetSyncViewAction(*it);
    if (action == nullptr || !DRX_IsFileAction(action->type) || (action->selected == 1) == (select != 0)) continue;
    // Side and id must both agree. For a type 1 reference with srcDirId 7, a type 5 action with
    // srcDirId 7 matches, but an action on the destination side with dstDirId 7 does not.
    if (OnSourceSide(action) == sourceSide && SideDirId(action) == dirId) SetRowSelected(*it, action, select);
  }
  UpdateSyncStatus(1);
}

// In Qt the current item can be one that is no longer highlighted, for example after Ctrl+click,
// so both are required. Null means there is nothing to act on.
tagDRX_SYNC_ACTION* DRX_ClientPreviewDlg::CurrentAction() const {
  QTreeWidgetItem* item = view_->currentItem();
  return item != nullptr && item->isSelected() ? DRX_GetSyncViewAction(item) : nullptr;
}

// Returns 1 if a menu was shown and 0 if no highlighted row has an action. The reference action is
// cleared first, so one from an earlier menu cannot steer this one.
int DRX_ClientPreviewDlg::ContextMenuEvent(QContextMenuEvent* event) {
  context_action_ = nullptr;
  tagDRX_SYNC_ACTION* action = CurrentAction();
  if (action == nullptr) return 0;
  QMenu menu(this);
  // A null icon gives a text-only entry. Slots must be members without arguments; the checked flag
  // of triggered is dropped.
  auto add = [this](QMenu* to, const char* icon, const QString& text, void (DRX_ClientPreviewDlg::*slot)()) {
    QAction* entry = icon != nullptr ? to->addAction(QIcon(QString::fromUtf8(icon)), text) : to->addAction(text);
    connect(entry, &QAction::triggered, this, slot);
  };
  add(&menu, ":/images/ok_16px.png", QStringLiteral("Select"), &DRX_ClientPreviewDlg::SelectActions);
  add(&menu, nullptr, QStringLiteral("Unselect"), &DRX_ClientPreviewDlg::UnselectActions);
  if (DRX_IsFileAction(action->type)) {
    // Set before the menu runs, because the by-extension and by-path slots read it when an entry
    // is chosen.
    context_action_ = action;
    menu.addSeparator();
    QMenu* selectMenu = menu.addMenu(QStringLiteral("Select"));
    QMenu* unselectMenu = menu.addMenu(QStringLiteral("Unselect"));
    const QString ext = UpperExtension(action->name);
    // Left out when there is no extension, as SelectByExt would then do nothing.
    if (!ext.isEmpty()) {
      const QString text = QStringLiteral("Files With Extension - ") + ext;
      add(selectMenu, ":/images/profiles_16px.png", text, &DRX_ClientPreviewDlg::SelectActionsByExt);
      add(unselectMenu, ":/images/profiles_16px.png", text, &DRX_ClientPreviewDlg::UnselectActionsByExt);
    }
    const char* dir = actions_.GetDirPath(SideDirId(action));
    if (dir != nullptr && dir[0] != '\0') {
      // Only the caption is shortened; the slot compares directory ids and does not need the full
      // path.
      const QString text = QStringLiteral("Files Located in - ") + QString::fromUtf8(DRX_BuildShortName(dir, 32).c_str());
      add(selectMenu, ":/images/dir_16px.png", text, &DRX_ClientPreviewDlg::SelectActionsByPath);
      add(unselectMenu, ":/images/dir_16px.png", text, &DRX_ClientPreviewDlg::UnselectActionsByPath);
    }
  }
  menu.addSeparator();
  add(&menu, ":/images/ok_16px.png", QStringLiteral("Select All"), &DRX_ClientPreviewDlg::SelectAllActions);
  add(&menu, nullptr, QStringLiteral("Unselect All"), &DRX_ClientPreviewDlg::UnselectAllActions);
  menu.addSeparator();
  add(&menu, ":/images/filter_all_16px.png", QStringLiteral("Open Source File ..."), &DRX_ClientPreviewDlg::OpenSourceFile);
  add(&menu, nullptr, QStringLiteral("Open Destination File ..."), &DRX_ClientPreviewDlg::OpenDestFile);
  menu.addSeparator();
  add(&menu, ":/images/folder_16px.png", QStringLiteral("Open Source Directory ..."), &DRX_ClientPreviewDlg::OpenSourceDir);
  add(&menu, nullptr, QStringLiteral("Open Destination Directory ..."), &DRX_ClientPreviewDlg::OpenDestDir);
  menu.addSeparator();
  add(&menu, ":/images/options_16px.png", QStringLiteral("Properties ..."), &DRX_ClientPreviewDlg::ActionProperties);
  // The menu and its submenus are locals, so the choice has to be made before this call returns.
  KRL_GetUiServices()->ExecMenu(&menu, event->globalPos());
  return 1;
}

// ---- opening files and directories ----

void DRX_ClientPreviewDlg::OpenActionFile(bool source) {
  const tagDRX_SYNC_ACTION* action = CurrentAction();
  if (action == nullptr || action->name == nullptr) return;
  // The side comes from the chosen command, not from the action type. An action without a
  // directory on that side ends silently below.
  const char* dir = actions_.GetDirPath(source ? action->srcDirId : action->dstDirId);
  if (dir == nullptr || dir[0] == '\0') return;
  // The destination file is looked up under its plain name, also for a zipped copy.
  std::string path;
  if (!DRX_NormalizePath(DRX_JoinPath(dir, action->name), &path, 0)) return;
  // The list shows planned work, so the file may not be there: a destination file may still have
  // to be copied, or a source file may have gone since the scan.
  if (!DRX_IsFileExists(path.c_str())) {
    KRL_MessageBox(this, QStringLiteral("File does not exist."));
    return;
  }
  u32 error = 0;
  DRX_ShellExecuteEx(path.c_str(), nullptr, dir, 1, &error, this);
}

// Unlike OpenActionFile this needs no file name, so it also serves directory actions.
void DRX_ClientPreviewDlg::OpenActionDir(bool source) {
  const tagDRX_SYNC_ACTION* action = CurrentAction();
  if (action == nullptr) return;
  const char* dir = actions_.GetDirPath(source ? action->srcDirId : action->dstDirId);
  if (dir == nullptr || dir[0] == '\0') return;
  if (!DRX_IsPathExists(dir)) {
    KRL_MessageBox(this, QStringLiteral("Directory does not exist."));
    return;
  }
  u32 error = 0;
  DRX_ShellExecute(dir, nullptr, &error, this);
}

void DRX_ClientPreviewDlg::OpenSourceFile() { OpenActionFile(true); }
void DRX_ClientPreviewDlg::OpenDestFile() { OpenActionFile(false); }
void DRX_ClientPreviewDlg::OpenSourceDir() { OpenActionDir(true); }
void DRX_ClientPreviewDlg::OpenDestDir() { OpenActionDir(false); }

// ---- report export ----

void DRX_ClientPreviewDlg::SaveReport(u32 format) { ExportReport(format); }

// Returns 1 when the report was written or there was nothing to export, and 0 for an unknown
// format, a cancelled file choice, or an export that did not start or failed.
int DRX_ClientPreviewDlg::ExportReport(u32 format) {
  const DRX_ReportFormat* row = DRX_FindReportFormat(format);
  if (row == nullptr) return 0;
  if (actions_.GetActionCount() == 0) {
    KRL_MessageBox(this, QStringLiteral("No file sync actions to export."));
    return 1;
  }
  DRX_SyncCommand command(user_config_);
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->GetCommand(command_id_, &command)) {
    return ActionFailed("ExportReport", "cannot get command", server);
  }
  DRX_ConfigObj* raw = nullptr;
  // A call that succeeds without handing over results counts as a failure too. What it returns
  // belongs to this method, hence the delete here and the unique_ptr below.
  if (!server->GetCommandResults(command_id_, &raw) || raw == nullptr) {
    delete raw;
    return ActionFailed("ExportReport", "cannot get command status", server);
  }
  std::unique_ptr<DRX_ConfigObj> results(raw);
  std::string path;
  // Asked only after the server has delivered, so nobody picks a file for a report that cannot be
  // made. Cancelling ends without a message.
  if (!DRX_AskReportPath(this, *row, kReportPrefix, &path)) return 0;
  // The null test is needed because a std::string must not be built from a null pointer. A command
  // named "Backup" gives the title "Backup - File Synchronization Preview".
  const std::string name = command.GetName() != nullptr ? command.GetName() : "";
  const std::string title =
      name.empty() ? "File Synchronization Preview" : name + " - File Synchronization Preview";

  DRX_SyncExporter exporter(config_, user_config_);
  if (!exporter.StartExport(&command, results.get(), &actions_, format, path.c_str(), title.c_str())) return 0;
  // The list must stay as it is while the exporter reads it (a new session waits).
  export_running_ = 1;
  DRX_ProgressDlg progress(this, &exporter, 0, 1);
  // If the process does not start, no dialog is shown and the status check below decides the
  // outcome.
  if (progress.StartProcess()) KRL_GetUiServices()->RunDialog(&progress);
  // Stop the exporter before the flag is dropped: once export_running_ is 0, the list may change.
  exporter.StopAll();
  export_running_ = 0;
  if (exporter.GetProcessStatus() == 0) {
    KRL_ErrorBox(this, QStringLiteral("Cannot save the report file - ") + QString::fromUtf8(path.c_str()));
    return 0;
  }
  return 1;
}

// ---- the dialogs of the action properties and the columns ----

void DRX_ClientPreviewDlg::ActionProperties() {
  tagDRX_SYNC_ACTION* action = CurrentAction();
  if (action == nullptr) return;
  DRX_SyncPropDlg dialog(this, config_, user_config_, options_, &actions_, action);
  dialog.FillDialog();
  KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_ClientPreviewDlg::EditSyncViewColumns() {
  DRX_SyncViewColumnsDlg dialog(this);
  dialog.FillDialog(user_config_->GetSyncViewColumns());
  unsigned long mask = 0;
  // Cancelling, or a dialog that yields no column mask, leaves the columns as they were.
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted || !dialog.GetSelectedColumns(&mask)) return;
  // Icon, check box, operation, source, direction and destination always stay.
  SetSyncViewColumns(static_cast<u32>(mask) | DRX_SYNCVIEW_COMPACT);
}
