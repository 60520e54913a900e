// The history task dialog: banner, counters and the property rows of one task.
#include "libpanes/drx_synchistorytaskdlg.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iterator>
#include <optional>
#include <string>

#include "libbase/drx_field.h"
#include "libbase/drx_progress.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/history/historytask.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/krl_status.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace drx_synchistorytaskdlg {

using Task = DRX_SyncHistoryTask;

// The property rows after the sync pairs, in list order: icon, name and the value text (no
// value: the row is left out).
struct PropertyRow {
  const char* icon;
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and read only the
  // task they are given. An empty optional drops the row, while an empty string would still make
  // one.
  std::optional<std::string> (*value)(const Task& task);
};
// InitDialog appends these in table order, below two rows for each sync pair, so moving an entry
// moves its row in the list.
const PropertyRow kPropertyRows[] = {
    {"time_16px.png", "Start Time", [](const Task& t) -> std::optional<std::string> { return DRX_FormatAbsTime(t.GetStartTime()); }},
    {"time_16px.png", "Stop Time", [](const Task& t) -> std::optional<std::string> { return DRX_FormatAbsTime(t.GetStopTime()); }},
    {"time_16px.png", "Process Time", [](const Task& t) -> std::optional<std::string> { return DRX_FormatTime(t.GetProcessTime()); }},
    {"performance_16px.png", "Performance",
     [](const Task& t) -> std::optional<std::string> { return DRX_FormatFixed(t.GetFilesPerSec(), 0) + " Files/Sec"; }},
    // The byte rate only when it says more than the file rate: above 1 MB per second.
    {"performance_16px.png", "Performance",
     [](const Task& t) -> std::optional<std::string> {
       // The test is negated, so a NaN rate drops the row just as a low one does. Exactly 1.0 is
       // dropped too, while 1.5 adds a second Performance row below the file rate.
       if (!(t.GetMBPerSec() > 1.0)) return std::nullopt;
       return DRX_FormatFixed(t.GetMBPerSec(), 2) + " MB/Sec";
     }},
    {"hard_disk_16px.png", "Free Disk Space", [](const Task& t) -> std::optional<std::string> { return DRX_FormatSize(t.GetFreeDiskSpace()); }},
    {"exclude_16px.png", "Excluded Dirs", [](const Task& t) -> std::optional<std::string> { return std::to_string(t.GetExcludedDirs()); }},
    {"file_16px.png", "Excluded Files", [](const Task& t) -> std::optional<std::string> { return std::to_string(t.GetExcludedFiles()); }},
    {"hard_disk_16px.png", "Excluded Space", [](const Task& t) -> std::optional<std::string> { return DRX_FormatSize(t.GetExcludedSpace()); }},
    {"system_16px.png", "Host Name",
     [](const Task& t) -> std::optional<std::string> {
       // An unset host name leaves the row out instead of showing a blank value; the user name
       // below follows the same rule.
       if (!t.IsHostNameSet()) return std::nullopt;
       return std::string(t.GetHostName());
     }},
    {"user_16px.png", "User Name",
     [](const Task& t) -> std::optional<std::string> {
       if (!t.IsUserNameSet()) return std::nullopt;
       return std::string(t.GetUserName());
     }},
    {"action_16px.png", "Errors", [](const Task& t) -> std::optional<std::string> { return std::to_string(t.GetErrorCount()); }},
};

// The counters: name and value text, grid row and column by position.
struct CounterRow {
  const char* name;
  std::string (*value)(const Task& task);
};
// The position here is also the index into counters_ and the argument of GetCounter. InitDialog
// loops over the whole table, so it must not grow beyond the six elements of counters_ unless that
// array and the bound in GetCounter grow with it.
const CounterRow kCounters[] = {
    {"Total Dirs", [](const Task& t) { return std::to_string(t.GetTotalDirs()); }},
    {"Total Files", [](const Task& t) { return std::to_string(t.GetTotalFiles()); }},
    {"Total Space", [](const Task& t) { return DRX_FormatSize(t.GetTotalSpace()); }},
    {"Sync Dirs", [](const Task& t) { return std::to_string(t.GetSyncDirs()); }},
    {"Sync Files", [](const Task& t) { return std::to_string(t.GetSyncFiles()); }},
    {"Sync Space", [](const Task& t) { return DRX_FormatSize(t.GetSyncSpace()); }},
};

}  // namespace drx_synchistorytaskdlg

// Builds only the frame: the banner and the still empty grid go into the main layout here, in top
// to bottom order. The bottom row is created without a parent and stays outside the layout until
// FinishDialog.
DRX_SyncHistoryTaskDlg::DRX_SyncHistoryTaskDlg(QWidget* parent, const char* title)
    : QDialog(parent), layout_(new QVBoxLayout(this)), bottom_(new QHBoxLayout()),
      banner_(new DRX_StatusLabelEx(this)), grid_(new QGridLayout()) {
  setWindowTitle(QString::fromUtf8(title != nullptr ? title : ""));
  setModal(true);
  setSizeGripEnabled(true);
  banner_->setFixedHeight(48);
  banner_->SetStatusString(7, "Report Info");
  layout_->addWidget(banner_, 0);
  // The counters keep their height; the property list below takes the room.
  layout_->addLayout(grid_, 0);
}

// This body runs before the QWidget base deletes the layouts, so bottom_ can still be asked for
// its parent. Once FinishDialog has placed it, the parent is set and Qt deletes it; deleting it
// here as well would free it twice.
DRX_SyncHistoryTaskDlg::~DRX_SyncHistoryTaskDlg() {
  // The bottom row is placed by FinishDialog; before that nothing owns it.
  if (bottom_->parent() == nullptr) delete bottom_;
}

// Call it once per dialog with a non-null task. Nothing is cleared first, so a second call would
// stack new counter cells over the old ones and add another list and another Close button. The
// task's values are turned into text here, and the dialog keeps no pointer to the task.
int DRX_SyncHistoryTaskDlg::InitDialog(DRX_SyncHistoryTask* task) {
  using namespace drx_synchistorytaskdlg;
  resize(560, 468);
  setMinimumSize(560, 468);
  const u32 code = DRX_GetRepStatus(task->GetTaskStatus());
  // The "name - status" form needs both strings. If either is unset, the banner falls back to the
  // general text for the raw task status, with the same mapped code.
  if (task->IsCommandNameSet() && task->IsTaskStatusStringSet()) {
    banner_->SetStatusStringEx(code, "%s - %s", task->GetCommandName(), task->GetTaskStatusString());
  } else {
    banner_->SetStatusString(code, DRX_GetListStatusText(task->GetTaskStatus()));
  }

  for (int i = 0; i < static_cast<int>(std::size(kCounters)); ++i) {
    auto* cell = new QFrame(this);
    cell->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* box = new QVBoxLayout(cell);
    box->setContentsMargins(6, 2, 6, 2);
    auto* name = new QLabel(QString::fromUtf8(kCounters[i].name), cell);
    name->setStyleSheet(QStringLiteral("color: #606060;"));
    counters_[i] = new DRX_DataLabelEx(cell);
    // font() gives a copy, so the bold and larger size take effect only through the setFont call
    // below.
    QFont large = counters_[i]->font();
    large.setBold(true);
    large.setPointSizeF(large.pointSizeF() + 2);
    counters_[i]->setFont(large);
    // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
    // The temporary string lives until the call returns.
    counters_[i]->SetValueString(0, "%s", kCounters[i].value(*task).c_str());
    box->addWidget(name);
    box->addWidget(counters_[i]);
    // Three cells to a row: index 4 lands in row 1, column 1, which puts Sync Files right under
    // Total Files.
    grid_->addWidget(cell, i / 3, i % 3);
  }
  grid_->setRowStretch(0, 1);
  grid_->setRowStretch(1, 1);

  // Must come before the first AddProperty, which hangs its rows on properties_, null until this
  // call.
  CreatePropList();
  // Each pair is kept as a field whose name is the source and whose value is the destination. A
  // null one becomes an empty string, because a std::string must not be built from a null pointer.
  for (const DRX_Field* pair = task->GetSyncPairs()->GetFieldList()->GetHead(); pair != nullptr;
       pair = pair->GetNext()) {
    AddProperty("folder_16px.png", "Source Directory", pair->GetName() != nullptr ? pair->GetName() : "");
    AddProperty("folder_16px.png", "Dest Directory", pair->GetValue() != nullptr ? pair->GetValue() : "");
  }
  for (const PropertyRow& row : kPropertyRows) {
    if (std::optional<std::string> value = row.value(*task)) AddProperty(row.icon, row.name, *value);
  }
  // Comes last because the layout stacks from top to bottom: the separator and the Close button
  // belong under the list.
  FinishDialog();
  return 1;
}

void DRX_SyncHistoryTaskDlg::CreatePropList() {
  properties_ = new QTreeWidget(this);
  KRL_SetupList(properties_);
  properties_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  properties_->setColumnCount(3);
  properties_->setHeaderLabels({QString(), QStringLiteral("Property"), QStringLiteral("Value")});
  properties_->setColumnWidth(0, 24);
  properties_->setColumnWidth(1, 152);
  properties_->setColumnWidth(2, 80);
  connect(properties_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncHistoryTaskDlg::PropertyClicked);
  layout_->addWidget(properties_, 1);
}

// Building the item with the tree as its parent appends it and hands it to the tree, so nothing
// here frees it. PropertyClicked reads columns 1 and 2 back, so the two must agree on the columns.
int DRX_SyncHistoryTaskDlg::AddProperty(const char* icon, const char* name, const std::string& value) {
  auto* item = new QTreeWidgetItem(properties_);
  item->setIcon(0, QIcon(QStringLiteral(":/images/%1").arg(QString::fromUtf8(icon))));
  item->setText(1, QString::fromUtf8(name));
  item->setText(2, QString::fromStdString(value));
  return 1;
}

void DRX_SyncHistoryTaskDlg::FinishDialog() {
  auto* separator = new QFrame(this);
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  separator->setFixedHeight(10);
  layout_->addWidget(separator, 0);
  // From here on the main layout is the parent of bottom_, which is what the destructor checks.
  layout_->addLayout(bottom_, 0);
  bottom_->addStretch();
  auto* close = new DRX_ToolButton(this, "Close");
  connect(close, &QToolButton::clicked, this, &QDialog::accept);
  bottom_->addWidget(close);
  bottom_->addStretch();
  close->setFocus();
}

// The signal also carries a column, which this slot leaves out. Rows can be toggled under extended
// selection, so a double-clicked row that ends up unselected opens nothing.
void DRX_SyncHistoryTaskDlg::PropertyClicked(QTreeWidgetItem* item) {
  if (item == nullptr || !item->isSelected()) return;
  // Both arrays are named locals declared before the viewer, so the pointers it is given stay
  // valid until it is destroyed.
  const QByteArray name = item->text(1).toUtf8();
  const QByteArray value = item->text(2).toUtf8();
  DRX_FieldDlg viewer(this, name.constData(), name.constData(), value.constData());
  KRL_GetUiServices()->RunDialog(&viewer);
}
