/*
 * Shows the disk space monitors as a list and offers a context menu to add, view, edit, move and
 * delete them on the server. UpdateMonitors compares the server's MonitorsStatusId with the last
 * one seen: an equal id refreshes the existing rows, a different one rebuilds the list. The slots
 * take the monitor's id from the current row and call the server interface without touching the
 * rows, which change only through updates. Setting monitors_status_id_ to -1 is how other methods
 * ask for a rebuild.
 */
#include "corvanc/drx_multiviewmonitors.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include <cinttypes>
#include <string>

#include "corvanc/drx_corvantilecln.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_spacemon.h"
#include "libkrlui/drx_spacemonchartdlg.h"
#include "libkrlui/drx_spacemondlg.h"
#include "libkrlui/krl_menutable.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace drx_multiviewmonitors {

struct Column {
  const char* header;
  int width;
};
// Column 0 has no header text and holds the status icon. The row code uses these positions as
// plain numbers, so a new order here also needs changes in BuildMonitorList and UpdateMonitorItem.
constexpr Column kColumns[] = {{"", 24}, {"Disk", 64}, {"Total", 72}, {"Free", 20}};

// The status icon of a report status.
const char* RepStatusIcon(u32 repStatus) {
  // The default branch also takes 7, the value UpdateMonitorItem falls back to when a record has
  // no RepStatus.
  switch (repStatus) {
    case 1: return ":/images/ready_16px.png";
    case 4: return ":/images/warning_16px.png";
    case 5: return ":/images/error_16px.png";
    default: return ":/images/idle_16px.png";
  }
}

// Each entry names the slot it runs; the rows of nulls stand between the groups.
constexpr KRL_MenuRow<DRX_MultiViewMonitors> kMenu[] = {
    {"Add Monitor ...", ":/images/add_blue_16px.png", &DRX_MultiViewMonitors::AddMonitor},
    {nullptr, nullptr, nullptr},
    {"View Monitor ...", ":/images/chart_16px.png", &DRX_MultiViewMonitors::ViewMonitor},
    {"Edit Monitor ...", ":/images/options_16px.png", &DRX_MultiViewMonitors::EditMonitor},
    {nullptr, nullptr, nullptr},
    {"Move Monitor Up", ":/images/move_up_16px.png", &DRX_MultiViewMonitors::MoveMonitorUp},
    {"Move Monitor Down", ":/images/move_down_16px.png", &DRX_MultiViewMonitors::MoveMonitorDown},
    {nullptr, nullptr, nullptr},
    {"Delete Monitor", ":/images/close_16px.png", &DRX_MultiViewMonitors::DeleteMonitor},
    {"Delete All Monitors", nullptr, &DRX_MultiViewMonitors::DeleteAllMonitors},
};

}  // namespace drx_multiviewmonitors

DRX_MonitorsViewWidget::DRX_MonitorsViewWidget(QWidget* parent, DRX_MultiViewMonitors* view)
    : QTreeWidget(parent), view_(view) {}

// Passed on to the view because the menu's slots are members of the view, not of the list widget.
void DRX_MonitorsViewWidget::contextMenuEvent(QContextMenuEvent* event) { view_->ShowContextMenu(event); }

DRX_MultiViewMonitors::DRX_MultiViewMonitors(DRX_MultiView* pane) : DRX_MultiViewTool(pane) {
  using namespace drx_multiviewmonitors;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The first argument is the Qt parent, the second the view that receives the context menu event.
  list_ = new DRX_MonitorsViewWidget(this, this);
  KRL_SetupList(list_);
  list_->setIconSize(QSize(16, 16));
  list_->setColumnCount(static_cast<int>(std::size(kColumns)));
  QStringList headers;
  for (const Column& column : kColumns) headers << QString::fromUtf8(column.header);
  list_->setHeaderLabels(headers);
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) list_->setColumnWidth(i, kColumns[i].width);
  layout->addWidget(list_, 1);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &DRX_MultiViewMonitors::MonitorClicked);
}

int DRX_MultiViewMonitors::ClearList() {
  // The remembered id must go together with the rows. If it stayed, an update with the same id
  // would only refresh, and refreshing an empty list shows nothing.
  list_->clear();
  monitors_status_id_ = -1;
  return 1;
}

int DRX_MultiViewMonitors::UpdateMonitors(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus) {
  const u32 statusId = DRX_ViewField<u32>(serverStatus, "MonitorsStatusId", 0);
  // With 5 remembered, an update carrying 5 refreshes the rows in place and keeps the selection,
  // while 6 rebuilds them. A missing field reads as 0.
  if (static_cast<i32>(statusId) == monitors_status_id_) {
    UpdateMonitorList(monitorsStatus);
  } else {
    BuildMonitorList(monitorsStatus);
  }
  monitors_status_id_ = static_cast<i32>(statusId);
  return 1;
}

int DRX_MultiViewMonitors::BuildMonitorList(DRX_ConfigObj* monitorsStatus) {
  // This deletes the row items, and with them the current row and the selection.
  list_->clear();
  if (monitorsStatus == nullptr) return 1;
  for (DRX_Field* field = monitorsStatus->GetHead(); field != nullptr; field = field->GetNext()) {
    // The record may hold plain fields beside the monitors; the cast below is valid only for
    // records.
    if (!field->IsRecord()) continue;
    auto* monitor = static_cast<DRX_ConfigObj*>(field);
    const u32 id = DRX_ViewField<u32>(monitor, "Id", 0);
    std::string path;
    monitor->GetField("Path", &path);
    // Constructing the item with the list as parent appends it and gives the list ownership.
    auto* row = new QTreeWidgetItem(list_);
    row->setText(1, QString::fromUtf8(path.data(), static_cast<int>(path.size())));
    UpdateMonitorItem(row, monitor, 1);
    // The id hidden in column 0 is the row's only link to its monitor; UpdateMonitorList and
    // GetCurrentMonitor both read it back.
    row->setData(0, Qt::UserRole, QVariant::fromValue<u32>(id));
  }
  return 1;
}

// Walks the rows, not the records, so it neither adds nor removes any. A row whose monitor is
// absent from the record keeps its old values.
int DRX_MultiViewMonitors::UpdateMonitorList(DRX_ConfigObj* monitorsStatus) {
  if (monitorsStatus == nullptr) return 1;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = list_->topLevelItem(i);
    // Monitor records are looked up by their id in decimal, so a row with id 12 asks for the field
    // "12".
    const std::string key = DRX_Format("%" PRIu32, row->data(0, Qt::UserRole).toUInt());
    DRX_ConfigObj* monitor = nullptr;
    if (monitorsStatus->GetField(key.c_str(), &monitor)) UpdateMonitorItem(row, monitor, 0);
  }
  return 1;
}

// Fills the sizes and icon of one row, for both a new row and a refresh. The sizes are shown only
// for status 1; a record without Status reads as 10 and gets dashes.
int DRX_MultiViewMonitors::UpdateMonitorItem(QTreeWidgetItem* row, DRX_ConfigObj* monitor, int isNew) {
  if (row == nullptr || monitor == nullptr) return 0;
  const u32 status = DRX_ViewField<u32>(monitor, "Status", 10);
  const u32 repStatus = DRX_ViewField<u32>(monitor, "RepStatus", 7);
  if (status == 1) {
    row->setText(2, QString::fromStdString(DRX_FormatSize(DRX_ViewField<u64>(monitor, "Total", 0))));
    row->setText(3, QString::fromStdString(DRX_FormatSize(DRX_ViewField<u64>(monitor, "Free", 0))));
  } else {
    row->setText(2, QStringLiteral("--"));
    row->setText(3, QStringLiteral("--"));
  }
  // Column 1 remembers the report status behind the present icon, so an unchanged one skips
  // loading the icon again. The isValid test matters because an unset value converts to 0 and
  // would pass for a stored status 0. The size texts are already updated at this point.
  if (!isNew && row->data(1, Qt::UserRole).isValid() && row->data(1, Qt::UserRole).toUInt() == repStatus) return 1;
  row->setIcon(0, QIcon(QString::fromUtf8(drx_multiviewmonitors::RepStatusIcon(repStatus))));
  row->setData(1, Qt::UserRole, QVariant::fromValue<u32>(repStatus));
  return 1;
}

void DRX_MultiViewMonitors::ShowContextMenu(QContextMenuEvent* event) {
  KRL_ExecMenuTable(this, drx_multiviewmonitors::kMenu, event);
}

// Gives the id of the current row, or returns 0 and leaves *id alone. In Qt a row can be current
// without being selected; a nonzero `selected` demands both.
int DRX_MultiViewMonitors::GetCurrentMonitor(int selected, u32* id) const {
  QTreeWidgetItem* row = list_->currentItem();
  if (row == nullptr || (selected && !row->isSelected())) return 0;
  *id = row->data(0, Qt::UserRole).toUInt();
  return 1;
}

// ---- slots: each marks itself running on the window, checks the connection before its
// first server call and again after every dialog or box ----

void DRX_MultiViewMonitors::MonitorClicked(QTreeWidgetItem*, int) { ViewMonitor(); }

void DRX_MultiViewMonitors::AddMonitor() {
  DRX_CorvantileCln* window = GetOwner();
  DRX_ClientSlotScope scope(window);
  if (!window->CheckConnection(1)) return;
  DRX_SpaceMon monitor;
  DRX_SpaceMonDlg dialog(this, window->GetProductConfig());
  if (!dialog.FillDialog(&monitor)) return;
  // The order matters: UpdateMonitor copies the input into the monitor only after the dialog was
  // accepted, and its failure also ends the slot without a server call.
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted || !dialog.UpdateMonitor(&monitor)) return;
  if (!window->CheckConnection(1)) return;
  window->GetInterface()->AddSpaceMonitor(&monitor);
}

void DRX_MultiViewMonitors::ViewMonitor() {
  DRX_CorvantileCln* window = GetOwner();
  DRX_ClientSlotScope scope(window);
  u32 id = 0;
  // Viewing changes nothing, so the current row is enough even when it is not selected. Without a
  // row the connection is not checked at all.
  if (!GetCurrentMonitor(0, &id) || !window->CheckConnection(1)) return;
  DRX_SpaceMon monitor;
  if (!window->GetInterface()->GetSpaceMonitor(id, 1, &monitor)) return;
  DRX_SpaceMonChartDlg dialog(this, window->GetProductConfig(), &monitor);
  if (dialog.FillDialog()) KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_MultiViewMonitors::EditMonitor() {
  DRX_CorvantileCln* window = GetOwner();
  DRX_ClientSlotScope scope(window);
  u32 id = 0;
  // The id is copied before the dialog opens, so the later SetSpaceMonitor does not depend on the
  // row still being there.
  if (!GetCurrentMonitor(1, &id) || !window->CheckConnection(1)) return;
  DRX_SpaceMon monitor;
  // The dialog is filled from the monitor fetched here, not from the row, which holds only the
  // path, sizes and status.
  if (!window->GetInterface()->GetSpaceMonitor(id, 0, &monitor)) return;
  DRX_SpaceMonDlg dialog(this, window->GetProductConfig());
  if (!dialog.FillDialog(&monitor)) return;
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted || !dialog.UpdateMonitor(&monitor)) return;
  if (!window->CheckConnection(1)) return;
  window->GetInterface()->SetSpaceMonitor(id, &monitor);
}

// Shared body of the two move slots, with 1 for up and 0 for down. A failed move leaves the
// remembered id as it is, so no rebuild is forced.
void DRX_MultiViewMonitors::MoveMonitor(int up) {
  DRX_CorvantileCln* window = GetOwner();
  DRX_ClientSlotScope scope(window);
  u32 id = 0;
  if (!GetCurrentMonitor(1, &id) || !window->CheckConnection(1)) return;
  DRX_CorvantileInterface* client = window->GetInterface();
  // The server's MonitorsStatusId need not change with the order: the next update rebuilds.
  if (up ? client->MoveSpaceMonitorUp(id) : client->MoveSpaceMonitorDown(id)) monitors_status_id_ = -1;
}

void DRX_MultiViewMonitors::MoveMonitorUp() { MoveMonitor(1); }
void DRX_MultiViewMonitors::MoveMonitorDown() { MoveMonitor(0); }

void DRX_MultiViewMonitors::DeleteMonitor() {
  DRX_CorvantileCln* window = GetOwner();
  DRX_ClientSlotScope scope(window);
  u32 id = 0;
  if (!GetCurrentMonitor(1, &id) || !window->CheckConnection(1)) return;
  // The row stays in the list for now; it goes when an update with a different MonitorsStatusId
  // rebuilds it.
  window->GetInterface()->DeleteSpaceMonitor(id);
}

void DRX_MultiViewMonitors::DeleteAllMonitors() {
  DRX_CorvantileCln* window = GetOwner();
  DRX_ClientSlotScope scope(window);
  if (!window->CheckConnection(1)) return;
  const QMessageBox::StandardButton answer = KRL_GetUiServices()->MessageBox(
      this, KRL_BoxKind::Information, QStringLiteral("Message"),
      QStringLiteral("Are you sure you want to delete all monitors?"), QMessageBox::Yes | QMessageBox::No,
      Qt::PlainText);
  // Any answer but Yes ends here, and the connection is tested again only after a Yes because it
  // may have dropped while the box was open.
  if (answer != QMessageBox::Yes || !window->CheckConnection(1)) return;
  window->GetInterface()->DeleteAllSpaceMonitors();
}
