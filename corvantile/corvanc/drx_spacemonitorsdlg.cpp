// The disk space monitors dialog: building the window, the refill and the one-second refresh,
// the banner, and the slots that change the server's monitors.
#include "corvanc/drx_spacemonitorsdlg.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <cinttypes>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_types.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_spacemonctrl.h"
#include "libkrlui/drx_spacemonchartdlg.h"
#include "libkrlui/drx_spacemondlg.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace drx_spacemonitorsdlg {

using Slot = void (DRX_SpaceMonitorsDlg::*)();

constexpr int kRefreshMs = 1000;
constexpr const char* kNoFigure = "--";

struct Column {
  const char* header;
  // The starting width; for the path and status columns it is also the minimum after they have
  // been fitted to their texts.
  int width;
};
// The position in this table is the column number, so the order has to agree with the dialog's
// column constants.
constexpr Column kColumns[] = {{"", 24},         {"Path", 100},  {"Status", 100},   {"Total", 90},
                               {"Used", 90},     {"Free", 90},   {"Free (%)", 90}};
// Stops the build when a column is added or removed without moving kPercentColumn, which
// SetFigures uses as its last column.
static_assert(std::size(kColumns) == DRX_SpaceMonitorsDlg::kPercentColumn + 1);

// The buttons under the list; a row without text is a stretch.
struct Button {
  const char* text;
  int minWidth;
  const char* icon;
  Slot slot;
};
// Laid out from left to right. The constructor gives the focus to the last button, so "Close" has
// to stay at the end.
const Button kButtons[] = {
    {"Add", 60, ":/images/add_blue_16px.png", &DRX_SpaceMonitorsDlg::AddMonitor},
    {"Edit", 60, ":/images/options_16px.png", &DRX_SpaceMonitorsDlg::EditMonitor},
    {"Delete", 68, ":/images/close_16px.png", &DRX_SpaceMonitorsDlg::DeleteMonitor},
    {nullptr, 0, nullptr, nullptr},
    {"Enable All", 68, nullptr, &DRX_SpaceMonitorsDlg::EnableAllMonitors},
    {"Disable All", 68, nullptr, &DRX_SpaceMonitorsDlg::DisableAllMonitors},
    {nullptr, 0, nullptr, nullptr},
    {"Close", 60, nullptr, &DRX_SpaceMonitorsDlg::reject},
};

// The context menu; a row without text is a separator.
struct MenuRow {
  const char* text;
  const char* icon;
  // Connected directly to the action's signal; null only in a separator row, which is skipped
  // before connecting.
  Slot slot;
};
constexpr MenuRow kMenuRows[] = {
    {"Add Disk Space Monitor ...", ":/images/plus_16px.png", &DRX_SpaceMonitorsDlg::AddMonitor},
    {nullptr, nullptr, nullptr},
    {"View Disk Space Monitor ...", ":/images/chart_16px.png", &DRX_SpaceMonitorsDlg::ViewMonitor},
    {"Edit Disk Space Monitor ...", ":/images/options_16px.png", &DRX_SpaceMonitorsDlg::EditMonitor},
    {nullptr, nullptr, nullptr},
    {"Enable Monitor", nullptr, &DRX_SpaceMonitorsDlg::EnableMonitor},
    {"Disable Monitor", nullptr, &DRX_SpaceMonitorsDlg::DisableMonitor},
    {nullptr, nullptr, nullptr},
    {"Delete Monitor", ":/images/close_16px.png", &DRX_SpaceMonitorsDlg::DeleteMonitor},
};

// The banner: the first row whose count is above 0, with "s" unless the count is 1.
struct BannerRow {
  const char* noun;
  u32 code;
};
// The order is the priority of the banner and has to match the order of the counts in
// UpdateStatusLabel.
constexpr BannerRow kBannerRows[] = {
    {"Disk Space Monitoring Error", 5},
    {"Disk Space Monitoring Warning", 4},
    {"Active Disk Space Monitor", 3},
};
constexpr const char* kNoActiveMonitors = "No Active Disk Space Monitors";
constexpr u32 kNoActiveCode = 7;

// Any status other than ready, warning or error gets the idle icon, including 0.
const char* StatusIcon(u32 repStatus) {
  switch (repStatus) {
    case DRX_SPACEMON_REP_READY:
      return ":/images/ready_16px.png";
    case DRX_SPACEMON_REP_WARNING:
      return ":/images/warning_16px.png";
    case DRX_SPACEMON_REP_ERROR:
      return ":/images/error_16px.png";
    default:
      return ":/images/idle_16px.png";
  }
}

// The icon and the stored report status of a row.
void SetRowStatus(QTreeWidgetItem* row, u32 repStatus) {
  row->setIcon(DRX_SpaceMonitorsDlg::kIconColumn, QIcon(QString::fromUtf8(StatusIcon(repStatus))));
  // The status is kept in the user data of the path column because the same role in the icon
  // column already holds the monitor's id. UpdateMonitorsStatus compares against it to find
  // changes.
  row->setData(DRX_SpaceMonitorsDlg::kPathColumn, Qt::UserRole, QVariant(static_cast<uint>(repStatus)));
}

u32 RowRepStatus(const QTreeWidgetItem* row) {
  return row->data(DRX_SpaceMonitorsDlg::kPathColumn, Qt::UserRole).toUInt();
}

// The link between a row and its monitor on the server: the slots and the refresh identify a
// monitor by this id, not by its row number or path.
u32 RowMonitorId(const QTreeWidgetItem* row) {
  return row->data(DRX_SpaceMonitorsDlg::kIconColumn, Qt::UserRole).toUInt();
}

// "12.5 %" (the C locale's decimal point whatever the user's locale).
QString PercentText(double percent) { return QString::number(percent, 'f', 1) + QStringLiteral(" %"); }

QString SizeText(u64 bytes) { return QString::fromStdString(DRX_FormatSize(bytes)); }

// Columns 3 to 6: the figures of a measured monitor, else "--" in each.
void SetFigures(QTreeWidgetItem* row, bool measured, u64 total, u64 free, const QString& percent) {
  // The four figures are written by offset from this column, so total, used, free and percent must
  // stay next to each other in that order.
  const int first = DRX_SpaceMonitorsDlg::kTotalColumn;
  // Every figure is overwritten, so a monitor that is no longer measured does not keep showing old
  // numbers.
  if (!measured) {
    for (int column = first; column <= DRX_SpaceMonitorsDlg::kPercentColumn; ++column) {
      row->setText(column, QString::fromUtf8(kNoFigure));
    }
    return;
  }
  row->setText(first, SizeText(total));
  // The values are unsigned, and free above total would wrap round to a huge number. Total 100 and
  // free 30 give 70 used; free 120 gives 0.
  row->setText(first + 1, SizeText(total > free ? total - free : 0));
  row->setText(first + 2, SizeText(free));
  row->setText(first + 3, percent);
}

// Counts a row's report status into the banner's counters.
void CountStatus(u32 repStatus, int* errors, int* warnings) {
  // Other statuses raise neither counter; the callers count active monitors themselves.
  if (repStatus == DRX_SPACEMON_REP_ERROR) ++*errors;
  if (repStatus == DRX_SPACEMON_REP_WARNING) ++*warnings;
}

}  // namespace drx_spacemonitorsdlg

// ---- the list ----

DRX_MonitorsView::DRX_MonitorsView(QWidget* parent, DRX_SpaceMonitorsDlg* dialog) : QTreeWidget(parent), dialog_(dialog) {}

// The menu's slots belong to the dialog, so the list only passes the event on.
void DRX_MonitorsView::contextMenuEvent(QContextMenuEvent* event) { dialog_->ShowContextMenu(event); }

// ---- the window ----

DRX_SpaceMonitorsDlg::DRX_SpaceMonitorsDlg(QWidget* parent, KRL_Config* productConfig, DRX_CorvantileInterface* server)
    : QDialog(parent), config_(productConfig), server_(server) {
  using namespace drx_spacemonitorsdlg;
  setModal(true);
  setSizeGripEnabled(true);
  setWindowTitle(QStringLiteral("Disk Space Monitors"));
  Qt::WindowFlags flags = windowFlags();
  // A window with a parent gets only the maximize button in addition; one without a parent gets
  // minimize as well.
  flags |= parent != nullptr ? Qt::WindowMaximizeButtonHint : (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  setWindowFlags(flags);
  setMinimumSize(720, 380);
  resize(720, 380);

  layout_ = new QVBoxLayout(this);
  status_ = new DRX_StatusLabel(this);
  status_->setFixedHeight(48);
  // Shown until FillDialog has loaded the list and set the real banner.
  status_->SetStatusString(kNoActiveCode, kNoActiveMonitors);
  layout_->addWidget(status_, 0);
  view_ = CreateMonitorsView();
  layout_->addWidget(view_, 0);
  layout_->addWidget(KRL_MakeSeparator(this), 1);

  auto* buttons = new QHBoxLayout();
  QToolButton* close = nullptr;
  for (const Button& row : kButtons) {
    if (row.text == nullptr) {
      buttons->addStretch();
      continue;
    }
    auto* button = new DRX_ToolButton(this, row.text, row.minWidth, row.icon);
    // The slots are member pointers from the table, which Qt checks against the signal at compile
    // time.
    connect(button, &QToolButton::clicked, this, row.slot);
    buttons->addWidget(button);
    close = button;  // the last button
  }
  layout_->addLayout(buttons);
  if (close != nullptr) close->setFocus();
}

DRX_SpaceMonitorsDlg::~DRX_SpaceMonitorsDlg() {
  // The id is -1 when FillDialog never started the timer.
  if (timer_id_ != -1) killTimer(timer_id_);
}

DRX_MonitorsView* DRX_SpaceMonitorsDlg::CreateMonitorsView() {
  using namespace drx_spacemonitorsdlg;
  auto* view = new DRX_MonitorsView(this, this);
  KRL_SetupList(view);
  // Several rows can be selected for enabling, disabling and deleting; viewing and editing work on
  // the current row alone.
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setColumnCount(static_cast<int>(std::size(kColumns)));
  QStringList headers;
  for (const Column& column : kColumns) headers << QString::fromUtf8(column.header);
  view->setHeaderLabels(headers);
  // The widths can be set only once the column count is known to the view.
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) view->setColumnWidth(i, kColumns[i].width);
  connect(view, &QTreeWidget::itemDoubleClicked, this, &DRX_SpaceMonitorsDlg::ItemDoubleClicked);
  return view;
}

// ---- filling and refreshing ----

int DRX_SpaceMonitorsDlg::FillDialog() {
  // When the first load fails the timer is not started, so the dialog does not go on asking the
  // server every second.
  if (!UpdateMonitorList()) return 0;
  // The test keeps a second call from starting another timer, whose predecessor could then no
  // longer be stopped through timer_id_.
  if (timer_id_ == -1) timer_id_ = startTimer(drx_spacemonitorsdlg::kRefreshMs);
  return 1;
}

int DRX_SpaceMonitorsDlg::UpdateMonitorList() {
  using namespace drx_spacemonitorsdlg;
  // Cleared before the request, so a failed load leaves an empty list rather than outdated rows.
  // The selection and the current row are lost as well, which is why the periodic refresh does not
  // use this method.
  view_->clear();
  DRX_SpaceMonList monitors;
  if (server_ == nullptr || !server_->GetSpaceMonitorList(&monitors, 1)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SpaceMonitorsDlg::UpdateMonitorList: Cannot get disk space monitor list");
    return 0;
  }
  int errors = 0, warnings = 0, active = 0;
  for (auto* item = monitors.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SpaceMon* monitor = item->GetData();
    // The item adds itself to the tree, which owns it from then on and deletes it in clear().
    auto* row = new QTreeWidgetItem(view_);
    row->setData(kIconColumn, Qt::UserRole, QVariant(static_cast<uint>(monitor->GetMonitorId())));
    SetRowStatus(row, monitor->GetRepStatus());
    // The texts are copied into the row, so nothing in the list refers to the local monitors after
    // the return.
    row->setText(kPathColumn, QString::fromUtf8(monitor->GetPath()));
    row->setText(kStatusColumn, QString::fromUtf8(monitor->GetStatusString()));
    // A share of a total of 0 is no figure yet; the next refresh brings the server's.
    const bool share = monitor->IsEnabled() && monitor->GetTotalDiskSpace() != 0;
    // Being measured decides over all four figures, the share only over the last one. A measured,
    // enabled monitor with a total of 0 shows its sizes but "--" as the percentage.
    SetFigures(row, monitor->GetStatus() == DRX_SPACEMON_STATUS_MEASURED, monitor->GetTotalDiskSpace(),
               monitor->GetFreeDiskSpace(),
               share ? PercentText(monitor->GetFreeSpacePercent()) : QString::fromUtf8(kNoFigure));
    CountStatus(monitor->GetRepStatus(), &errors, &warnings);
    if (monitor->IsEnabled()) ++active;
  }
  // The path and status columns grow with their texts (never below their designed widths).
  for (int column : {kPathColumn, kStatusColumn}) {
    view_->resizeColumnToContents(column);
    // A path column fitted to 60 pixels goes back to 100, while one fitted to 240 keeps its width.
    if (view_->columnWidth(column) < kColumns[column].width) view_->setColumnWidth(column, kColumns[column].width);
  }
  return UpdateStatusLabel(errors, warnings, active);
}

// Refreshes the existing rows in place, so selection, current row and scroll position survive. It
// neither adds nor removes rows; that takes UpdateMonitorList.
int DRX_SpaceMonitorsDlg::UpdateMonitorsStatus() {
  using namespace drx_spacemonitorsdlg;
  DRX_ConfigObj* handed = nullptr;
  if (server_ == nullptr || !server_->GetSpaceMonitorsStatusObj(&handed) || handed == nullptr) {
    // The caller owns what the request handed out, and an object may have been set even though the
    // call reported failure. Deleting null does nothing.
    delete handed;
    return 0;
  }
  // Frees the record on every way out; the monitor pointers taken from it below are valid only as
  // long as it lives.
  std::unique_ptr<DRX_ConfigObj> record(handed);
  int errors = 0, warnings = 0, active = 0;
  for (int i = 0; i < view_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = view_->topLevelItem(i);
    DRX_ConfigObj* monitor = nullptr;
    // The record names each monitor by its id in decimal, so id 12 is looked up as "12". A row
    // without an entry keeps its texts and is left out of the banner's counts.
    if (!record->GetField(std::to_string(RowMonitorId(row)).c_str(), &monitor) || monitor == nullptr) continue;
    u32 status = 0, repStatus = 0;
    std::string repString;
    monitor->GetField("Status", &status);
    monitor->GetField("RepStatus", &repStatus);
    monitor->GetField("RepString", &repString);
    // The status text follows only a change of the report status.
    if (repStatus != RowRepStatus(row)) {
      // Icon, stored status and text change together; a stored status left behind would make every
      // later tick see a change again.
      SetRowStatus(row, repStatus);
      row->setText(kStatusColumn, QString::fromStdString(repString));
    }
    const bool measured = status == DRX_SPACEMON_STATUS_MEASURED;
    u64 total = 0, free = 0;
    double percent = 0.0;
    // Without a measurement the figures stay 0 and are not shown, since SetFigures then writes
    // "--".
    if (measured) {
      monitor->GetField("Total", &total);
      monitor->GetField("Free", &free);
      monitor->GetField("Percent", &percent);
      // In a refresh, a measured monitor counts as active.
      ++active;
    }
    SetFigures(row, measured, total, free, PercentText(percent));
    CountStatus(repStatus, &errors, &warnings);
  }
  return UpdateStatusLabel(errors, warnings, active);
}

int DRX_SpaceMonitorsDlg::UpdateStatusLabel(int errors, int warnings, int active) {
  using namespace drx_spacemonitorsdlg;
  // Parallel to kBannerRows; the assertion below catches a difference in length, but not in order.
  const int counts[] = {errors, warnings, active};
  static_assert(std::size(counts) == std::size(kBannerRows));
  for (size_t i = 0; i < std::size(kBannerRows); ++i) {
    // The first count above 0 wins and hides the rest: 0 errors, 2 warnings and 5 active give "2
    // Disk Space Monitoring Warnings" with code 4. A single warning is written without the "s".
    if (counts[i] <= 0) continue;
    const std::string text =
        DRX_Format("%d %s%s", counts[i], kBannerRows[i].noun, counts[i] == 1 ? "" : "s");
    status_->SetStatusString(kBannerRows[i].code, text.c_str());
    return 1;
  }
  status_->SetStatusString(kNoActiveCode, kNoActiveMonitors);
  return 1;
}

void DRX_SpaceMonitorsDlg::timerEvent(QTimerEvent* event) {
  // Other timers of the widget arrive here too, hence the comparison of ids. The result is not
  // needed: after a failed refresh the rows keep their last figures until the next tick.
  if (timer_id_ != -1 && event->timerId() == timer_id_) UpdateMonitorsStatus();
}

void DRX_SpaceMonitorsDlg::ShowContextMenu(QContextMenuEvent* event) {
  using namespace drx_spacemonitorsdlg;
  QMenu menu(this);
  for (const MenuRow& row : kMenuRows) {
    if (row.text == nullptr) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QIcon(QString::fromUtf8(row.icon != nullptr ? row.icon : "")), QString::fromUtf8(row.text));
    // The actions belong to the menu on the stack, so the connections end with this call and do
    // not pile up from one menu to the next.
    connect(action, &QAction::triggered, this, row.slot);
  }
  KRL_GetUiServices()->ExecMenu(&menu, event->globalPos());
}

// ---- the slots ----

int DRX_SpaceMonitorsDlg::GetCurrentMonitor(int mustBeSelected, u32* id) const {
  QTreeWidgetItem* row = view_->currentItem();
  // The current row need not be selected, for example after it was deselected with Ctrl. Actions
  // that change a monitor ask for both, and the id is left untouched when 0 is returned.
  if (row == nullptr || (mustBeSelected && !row->isSelected())) return 0;
  *id = drx_spacemonitorsdlg::RowMonitorId(row);
  return 1;
}

void DRX_SpaceMonitorsDlg::ItemDoubleClicked(QTreeWidgetItem*, int) { ViewMonitor(); }

void DRX_SpaceMonitorsDlg::AddMonitor() {
  DRX_SpaceMon monitor;
  DRX_SpaceMonDlg dialog(this, config_);
  dialog.FillDialog(&monitor);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  // The conditions run in this order: the server is called only when the dialog's values could be
  // taken over, and the list is refilled only when the server accepted them.
  if (dialog.UpdateMonitor(&monitor) && server_->AddSpaceMonitor(&monitor)) UpdateMonitorList();
}

void DRX_SpaceMonitorsDlg::ViewMonitor() {
  u32 id = 0;
  // Viewing changes nothing, so the current row is enough even when it is not selected.
  if (!GetCurrentMonitor(0, &id)) return;
  DRX_SpaceMon monitor;
  if (!server_->GetSpaceMonitor(id, 1, &monitor)) return;
  DRX_SpaceMonChartDlg dialog(this, config_, &monitor);
  // The chart dialog is opened only when it could be filled.
  if (dialog.FillDialog()) KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_SpaceMonitorsDlg::EditMonitor() {
  u32 id = 0;
  if (!GetCurrentMonitor(1, &id)) return;
  DRX_SpaceMon monitor;
  // The values to edit come from the server and not from the row, which holds only formatted
  // texts.
  if (!server_->GetSpaceMonitor(id, 0, &monitor)) return;
  DRX_SpaceMonDlg dialog(this, config_);
  dialog.FillDialog(&monitor);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  // The monitor is written back under the id read at the start, so the result does not depend on
  // which row is current after the dialog has closed.
  if (dialog.UpdateMonitor(&monitor) && server_->SetSpaceMonitor(id, &monitor)) UpdateMonitorList();
}

// Common part of the slots that act on several rows: it collects the ids of the selected rows,
// calls the function for each in list order and refills the list at the end.
void DRX_SpaceMonitorsDlg::ForSelectedMonitors(const std::function<int(u32 id)>& call, const char* failure) {
  u32 current = 0;
  // Only a test that there is a selected current row; the id itself is not used, because the loop
  // below collects that row along with the others.
  if (!GetCurrentMonitor(1, &current)) return;
  // The ids are read first: the list does not change before the refill.
  std::vector<u32> ids;
  for (int i = 0; i < view_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = view_->topLevelItem(i);
    if (row->isSelected()) ids.push_back(drx_spacemonitorsdlg::RowMonitorId(row));
  }
  for (u32 id : ids) {
    // The first failure ends the run without a refill. With ids 3, 5 and 8 and a failure at 5, the
    // change to 3 stands, 8 is not tried, and the report names 5.
    if (!call(id)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s - %" PRIu32, failure, id);
      return;
    }
  }
  UpdateMonitorList();
}

void DRX_SpaceMonitorsDlg::EnableMonitor() {
  // Capturing this is sound because the function is called only before ForSelectedMonitors
  // returns.
  ForSelectedMonitors([this](u32 id) { return server_->EnableSpaceMonitor(id, 1); },
                      "DRX_SpaceMonitorsDlg::EnableMonitor: Cannot enable disk space monitor");
}

void DRX_SpaceMonitorsDlg::DisableMonitor() {
  ForSelectedMonitors([this](u32 id) { return server_->EnableSpaceMonitor(id, 0); },
                      "DRX_SpaceMonitorsDlg::DisableMonitor: Cannot disable disk space monitor");
}

void DRX_SpaceMonitorsDlg::EnableAllMonitors() {
  u32 count = 0;
  // The outcome is not checked: the refill that follows shows the state the server really has.
  server_->EnableAllSpaceMonitors(1, &count);
  UpdateMonitorList();
}

void DRX_SpaceMonitorsDlg::DisableAllMonitors() {
  u32 count = 0;
  server_->EnableAllSpaceMonitors(0, &count);
  UpdateMonitorList();
}

void DRX_SpaceMonitorsDlg::DeleteMonitor() {
  u32 current = 0;
  // Tested before the question, so that the user is not asked about deleting when nothing is
  // selected.
  if (!GetCurrentMonitor(1, &current)) return;
  const QMessageBox::StandardButton answer = KRL_GetUiServices()->MessageBox(
      this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
      QStringLiteral("Are you sure you want to delete selected monitors?"), QMessageBox::Yes | QMessageBox::No,
      Qt::PlainText);
  // Anything but Yes cancels, including closing the box.
  if (answer != QMessageBox::Yes) return;
  // The selection is read only now, after the answer, so the rows selected at this moment are the
  // ones deleted.
  ForSelectedMonitors([this](u32 id) { return server_->DeleteSpaceMonitor(id); },
                      "DRX_SpaceMonitorsDlg::DeleteMonitor: cannot delete disk space monitor");
}

void DRX_SpaceMonitorsDlg::DeleteAllMonitors() {
  // Asks no question of its own, unlike DeleteMonitor, and the list is refilled whatever the
  // result.
  server_->DeleteAllSpaceMonitors();
  UpdateMonitorList();
}
