// The sync history dialog: its charts, task list, totals and Save menu.
#include "libpanes/drx_synchistorydlg.h"

#include <QAction>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <iterator>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/history/chartdata.h"
#include "libcore/history/historycmd.h"
#include "libkrl/krl_config.h"
#include "libkrlui/drx_linechart.h"
#include "libkrlui/krl_status.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_synchistorytaskdlg.h"
#include "libpanes/drx_syncreportdlg.h"

namespace drx_synchistorydlg {

// The charts in selector order; mode 4 is shown first.
constexpr DRX_HistoryChartMode kChartModes[] = {
    {4, "Sync File Count", ":/images/file_sync_32px.png", "Sync History - Synchronized File Count",
     DRX_LINECHART_UNITS_FILES, "Synchronized Files", DRX_CHART_SYNC_FILES},
    {3, "Sync Disk Space", ":/images/hard_disk_sync_32px.png", "Sync History - Synchronized Disk Space",
     DRX_LINECHART_UNITS_BYTES, "Synchronized Disk Space", DRX_CHART_SYNC_SPACE},
    {1, "Total File Count", ":/images/file_32px.png", "Sync History - Total File Count", DRX_LINECHART_UNITS_FILES,
     "Total Number Of Files", DRX_CHART_TOTAL_FILES},
    {0, "Total Disk Space", ":/images/hard_disk_32px.png", "Sync History - Total Disk Space",
     DRX_LINECHART_UNITS_BYTES, "Total Disk Space", DRX_CHART_TOTAL_SPACE},
    {5, "Free Disk Space", ":/images/hard_disk_32px.png", "Sync History - Free Disk Space", DRX_LINECHART_UNITS_BYTES,
     "Free Disk Space", DRX_CHART_FREE_SPACE},
    {2, "File Sync Errors", ":/images/action_32px.png", "Sync History - Number of Sync Errors",
     DRX_LINECHART_UNITS_ERRORS, "File Synchronization Errors", DRX_CHART_SYNC_ERRORS},
};
// Has to name the mode in the first row of kChartModes. The selector marks its first row as
// selected, so another value here would show a chart that does not match the marked row.
constexpr u32 kFirstChart = 4;

// The Save menu: the report formats in this order, a separator, then the chart images.
constexpr std::initializer_list<u32> kReportMenu = {0, 6, 9, 1, 14, 2, 5};
// One image entry of the Save menu; the code is what SaveChartImage receives when the entry is
// chosen.
struct ImageEntry {
  u32 code;
  const char* text;
  const char* icon;
};
constexpr ImageEntry kImageMenu[] = {{DRX_CHART_IMAGE_BMP, "BMP Image ...", ":/images/image_16px.png"},
                                     {DRX_CHART_IMAGE_JPG, "JPG Image ...", ":/images/file_jpg_16px.png"},
                                     {DRX_CHART_IMAGE_PNG, "PNG Image ...", ":/images/file_png_16px.png"}};

// The task list's columns: header and width.
struct TaskColumn {
  const char* header;
  int width;
};
// The order has to match the texts array in UpdateTasksView, which fills the columns by index.
// Column 0 has no header because it shows only the status icon. The widths serve both as the
// starting size and as the lower limit when the columns are fitted to their texts.
constexpr TaskColumn kTaskColumns[] = {{"", 22},           {"Date", 72},          {"Time", 62},
                                       {"Status", 140},    {"Errors", 60},        {"Total", 160},
                                       {"Synchronized", 160}, {"Free Disk Space", 100}};

// Joins a count and a size for one cell: 12 files give "12 Files, " followed by the formatted
// size.
std::string FilesAndSize(u64 files, u64 bytes) {
  return std::to_string(files) + " Files, " + DRX_FormatSize(bytes);
}

}  // namespace drx_synchistorydlg

// Builds the widgets only; the chart, the task rows and the totals stay without data until
// FillDialog is called. The command and the history are kept as plain pointers and read again by
// later clicks and saves, so both have to outlive the dialog, and neither may be null.
DRX_SyncHistoryDlg::DRX_SyncHistoryDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                       DRX_SyncCommand* command, DRX_SyncHistoryCmd* history)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint), layout_(new QVBoxLayout(this)),
      top_(new QHBoxLayout()), config_(config), user_(user), history_(history), command_(command) {
  using namespace drx_synchistorydlg;
  setModal(true);
  setSizeGripEnabled(true);
  setWindowTitle(QStringLiteral("%1 - File Synchronization History").arg(QString::fromUtf8(command_->GetName())));
  resize(820, 460);
  setMinimumSize(820, 460);

  // top_ was created without a parent and gets one here. Its stretch of 1 gives the extra height
  // to the chart row, while the task list and the bottom row keep theirs.
  layout_->addLayout(top_, 1);
  CreateChartSelector();
  frame_ = new DRX_LineChartFrame(this);
  top_->addWidget(frame_, 1);

  tasks_ = new QTreeWidget(this);
  KRL_SetupList(tasks_);
  tasks_->setColumnCount(static_cast<int>(std::size(kTaskColumns)));
  QStringList headers;
  for (const TaskColumn& column : kTaskColumns) headers << QString::fromUtf8(column.header);
  tasks_->setHeaderLabels(headers);
  for (int i = 0; i < static_cast<int>(std::size(kTaskColumns)); ++i) tasks_->setColumnWidth(i, kTaskColumns[i].width);
  tasks_->setFixedHeight(122);
  connect(tasks_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncHistoryDlg::TaskClicked);
  layout_->addWidget(tasks_, 0);

  auto* separator = new QFrame(this);
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  separator->setFixedHeight(10);
  layout_->addWidget(separator, 0);

  auto* bottom = new QHBoxLayout();
  layout_->addLayout(bottom, 0);
  CreateSaveButton(bottom);
  const char* totals[] = {"Total Tasks:", "Total Data:", "Total Files:", "Total Errors:"};
  // The position in the array is the meaning: FillDialog writes tasks, data, files and errors to
  // indexes 0 to 3 and replaces the whole text, caption included.
  for (int i = 0; i < 4; ++i) totals_[i] = AddStatusLabel(bottom, totals[i]);
  auto* close = new DRX_ToolButton(this, "Close");
  connect(close, &QToolButton::clicked, this, &QDialog::reject);
  bottom->addWidget(close);
  close->setFocus();
}

DRX_SyncHistoryDlg::~DRX_SyncHistoryDlg() = default;

// The table is in selector order, so a mode is not an index: mode 4 is in the first row and mode 0
// in the fourth. That is why the rows are searched. The returned pointer refers to the constant
// table and stays valid; an unknown mode gives null, which the callers handle.
const DRX_HistoryChartMode* DRX_SyncHistoryDlg::FindChartMode(u32 mode) {
  for (const DRX_HistoryChartMode& row : drx_synchistorydlg::kChartModes) {
    if (row.mode == mode) return &row;
  }
  return nullptr;
}

const char* DRX_SyncHistoryDlg::GetChartModeDescription(u32 mode) {
  const DRX_HistoryChartMode* row = FindChartMode(mode);
  return row != nullptr ? row->description : "Invalid Chart Mode";
}

void DRX_SyncHistoryDlg::CreateChartSelector() {
  selector_ = new QTreeWidget(this);
  KRL_SetupList(selector_);
  selector_->setStyleSheet(QStringLiteral(
      "QTreeWidget { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
      "stop: 0.0 #b0c8d8, stop: 0.05 #dae8f4, stop: 0.92 #dae8f4, stop: 1.0 #b0c8d8); }"));
  selector_->setIconSize(QSize(32, 32));
  selector_->setColumnCount(2);
  selector_->setHeaderLabels({QString(), QStringLiteral("Chart Name")});
  selector_->setColumnWidth(0, 36);
  selector_->setColumnWidth(1, 60);
  selector_->setHeaderHidden(true);
  // Both signals lead to the same slot, which takes no arguments and reads the current row itself.
  // Choosing the shown chart again simply redraws it.
  connect(selector_, &QTreeWidget::itemClicked, this, &DRX_SyncHistoryDlg::ChartSelected);
  connect(selector_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncHistoryDlg::ChartSelected);
  top_->addWidget(selector_, 0);
  // Collects the widest name for the fixed width set after the loop. With a frame width of 1, a
  // name of 120 pixels gives 36 + 120 + 2 + 16 = 174, while one of 90 gives 144 and is raised to
  // 154.
  int textWidth = 0;
  for (const DRX_HistoryChartMode& mode : drx_synchistorydlg::kChartModes) {
    AddChartToSelector(mode);
    // Measured in bold because AddChartToSelector sets the names in bold; the normal font would
    // usually give too small a width.
    QFont bold = selector_->font();
    bold.setWeight(QFont::Bold);
    textWidth = std::max(textWidth, QFontMetrics(bold).horizontalAdvance(QString::fromUtf8(mode.selectorText)));
  }
  // 154 pixels at least, wider when the bold names need it: they are never cut.
  selector_->setFixedWidth(std::max(154, 36 + textWidth + 2 * selector_->frameWidth() + 16));
}

void DRX_SyncHistoryDlg::AddChartToSelector(const DRX_HistoryChartMode& mode) {
  auto* item = new QTreeWidgetItem(selector_);
  item->setIcon(0, QIcon(QString::fromUtf8(mode.icon)));
  item->setText(1, QString::fromUtf8(mode.selectorText));
  QFont bold = item->font(1);
  bold.setWeight(QFont::Bold);
  item->setFont(1, bold);
  item->setForeground(1, QColor(QStringLiteral("#204060")));
  // ChartSelected reads the mode back from this role, so the rows can be reordered without
  // changing the slot.
  item->setData(0, Qt::UserRole, mode.mode);
  // The item joined the tree when it was constructed, so a count of 1 means that this is the first
  // row. It is marked here without a click signal, and FillDialog draws the matching chart.
  if (selector_->topLevelItemCount() == 1) {
    selector_->setCurrentItem(item);
    item->setSelected(true);
  }
}

QLabel* DRX_SyncHistoryDlg::AddStatusLabel(QHBoxLayout* layout, const char* text) {
  return DRX_AddTotalsLabel(this, layout, text);
}

void DRX_SyncHistoryDlg::CreateSaveButton(QHBoxLayout* layout) {
  save_ = new DRX_ToolButton(this, "Save", 60, ":/images/save_16px.png");
  // Pressing the button opens the menu at once, as saving has no default format.
  save_->setPopupMode(QToolButton::InstantPopup);
  save_menu_ = new QMenu(save_);
  DRX_AddReportMenuEntries(save_menu_, drx_synchistorydlg::kReportMenu, [this](u32 format) { SaveReport(format); });
  save_menu_->addSeparator();
  for (const drx_synchistorydlg::ImageEntry& entry : drx_synchistorydlg::kImageMenu) {
    QAction* action = save_menu_->addAction(QIcon(QString::fromUtf8(entry.icon)), QString::fromUtf8(entry.text));
    // The lambda runs long after this loop has ended, so it captures the code by value.
    const u32 code = entry.code;
    connect(action, &QAction::triggered, this, [this, code] { SaveChartImage(code); });
  }
  // setMenu does not take ownership; the menu is freed with the button because it was created as
  // the button's child.
  save_->setMenu(save_menu_);
  layout->addWidget(save_);
}

int DRX_SyncHistoryDlg::FillDialog() {
  // The chart comes first, and its failure ends the fill with 0 before the task list and the
  // totals are touched.
  if (!UpdateLineChart(drx_synchistorydlg::kFirstChart)) return 0;
  UpdateTasksView();
  // The totals are read from the history object, not added up from the rows on show.
  totals_[0]->setText(QStringLiteral("Total Tasks: %1").arg(history_->GetSyncCount()));
  totals_[1]->setText(QStringLiteral("Total Data: %1").arg(QString::fromStdString(DRX_FormatSize(history_->GetSyncSpace()))));
  totals_[2]->setText(QStringLiteral("Total Files: %1").arg(history_->GetSyncFiles()));
  totals_[3]->setText(QStringLiteral("Total Errors: %1").arg(history_->GetSyncErrors()));
  return 1;
}

// Rebuilds the shared chart_ from the whole task list for one mode. An unknown mode is not
// refused: it draws a zero for each task, under the plain title and in byte units.
int DRX_SyncHistoryDlg::UpdateLineChart(u32 mode) {
  const DRX_HistoryChartMode* row = FindChartMode(mode);
  chart_.ClearAll();
  chart_.SetTitle(row != nullptr ? row->title : "Sync History");
  chart_.SetUnits(row != nullptr ? row->units : DRX_LINECHART_UNITS_BYTES);
  // Walking from the head while adding each value at the chart's head reverses the order: tasks A,
  // B, C end up in the chart as C, B, A. UpdateTasksView walks from the tail, so its first row is
  // C as well.
  for (auto* item = history_->GetTaskList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncHistoryTask* task = item->GetData();
    char label[DRX_MAX_NAME] = "";
    if (!DRX_FormatDateTimeString(task->GetDate(), task->GetTime(), DRX_DATE_FORMAT_YMD, "-", label, sizeof(label))) {
      // A failed conversion may leave part of a text in the buffer, so it is emptied. The task is
      // still plotted, only without a label.
      label[0] = '\0';
    }
    // Sizes are unsigned 64-bit: above 2^63 bytes they still plot as positive values.
    const double value = row != nullptr ? static_cast<double>(DRX_GetTaskChartField(*task, row->taskField)) : 0.0;
    // Stops before the caption and the chart widget are updated, so a chart holding only some of
    // the tasks is not handed over for display.
    if (!chart_.AddValueToHead(value, label)) return 0;
  }
  const std::string caption = std::string(command_->GetName()) + " - " + GetChartModeDescription(mode);
  frame_->GetSelect()->SetStatusString(0, caption.c_str());
  frame_->GetChartWidget()->Update(&chart_);
  return 1;
}

int DRX_SyncHistoryDlg::UpdateTasksView() {
  tasks_->clear();
  // Starts at the tail, so the task at the end of the history becomes the top row.
  for (auto* item = history_->GetTaskList()->GetTail(); item != nullptr; item = item->GetPrev()) {
    const DRX_SyncHistoryTask* task = item->GetData();
    auto* row = new QTreeWidgetItem(tasks_);
    row->setIcon(0, QIcon(QString::fromUtf8(DRX_GetListStatusIcon(task->GetTaskStatus()))));
    // TaskClicked uses this id to find the task again, so a row holds no pointer into the history.
    row->setData(0, Qt::UserRole, task->GetTaskId());
    // The index in this array is the column number. The first text is an empty placeholder for the
    // icon column, and the loop below therefore starts at 1.
    const std::string texts[] = {std::string(),
                                 task->GetDateString(),
                                 task->GetTimeString(),
                                 DRX_GetListStatusText(task->GetTaskStatus()),
                                 std::to_string(task->GetErrorCount()),
                                 drx_synchistorydlg::FilesAndSize(task->GetTotalFiles(), task->GetTotalSpace()),
                                 drx_synchistorydlg::FilesAndSize(task->GetSyncFiles(), task->GetSyncSpace()),
                                 DRX_FormatSize(task->GetFreeDiskSpace())};
    for (int column = 1; column < static_cast<int>(std::size(texts)); ++column) {
      row->setText(column, QString::fromStdString(texts[column]));
    }
  }
  // The designed widths are the least; a column whose texts need more gets it.
  for (int column = 1; column < static_cast<int>(std::size(drx_synchistorydlg::kTaskColumns)); ++column) {
    // Fits the column first, which may also make it narrower, and then raises it to the designed
    // width. For the errors column, set to 60, a fitted width of 48 goes back to 60, and one of 75
    // stays.
    tasks_->resizeColumnToContents(column);
    tasks_->setColumnWidth(column, std::max(drx_synchistorydlg::kTaskColumns[column].width, tasks_->columnWidth(column)));
  }
  return 1;
}

void DRX_SyncHistoryDlg::ChartSelected() {
  QTreeWidgetItem* item = selector_->currentItem();
  // The current row may be unselected, in which case the chart on show is left alone.
  if (item == nullptr || !item->isSelected()) return;
  UpdateLineChart(item->data(0, Qt::UserRole).toUInt());
}

void DRX_SyncHistoryDlg::TaskClicked() {
  QTreeWidgetItem* item = tasks_->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  const u32 id = item->data(0, Qt::UserRole).toUInt();
  for (auto* entry = history_->GetTaskList()->GetHead(); entry != nullptr; entry = entry->GetNext()) {
    // The search compares the id of the list entry, while the row stored the id of the task
    // itself, so the two have to be equal for a click to find its task.
    if (entry->GetId() != id) continue;
    DRX_SyncHistoryTask* task = entry->GetData();
    const std::string title = task->IsCommandNameSet() ? std::string(task->GetCommandName()) + " - Sync History Task"
                                                       : std::string("File Sync History Task");
    DRX_SyncHistoryTaskDlg dialog(this, title.c_str());
    dialog.InitDialog(task);
    KRL_GetUiServices()->RunDialog(&dialog);
    // Leaves after the first match. The report below is reached only when no entry of the history
    // has the id of the clicked row.
    return;
  }
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryDlg::TaskClicked: invalid sync task ID - %" PRIu32, id);
}

// Gives the start of the proposed file name for both reports and chart images. The command name is
// normalized because it may hold characters that a file name cannot. When that fails, the name is
// left out and the prefix alone is used.
std::string DRX_SyncHistoryDlg::ReportPrefix() const {
  char safe[DRX_MAX_NAME] = "";
  if (!DRX_NormalizeFileName(command_->GetName(), safe, sizeof(safe))) safe[0] = '\0';
  return std::string("Corvantile History ") + safe;
}

// Returns 1 only when the report was written. An unknown format goes to the log, a path that was
// not obtained ends the call without a message from this method, and a failed write shows an error
// box with the path.
int DRX_SyncHistoryDlg::SaveReport(u32 format) {
  const DRX_ReportFormat* row = DRX_FindReportFormat(format);
  if (row == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryDlg::SaveReport: invalid report format - %" PRIu32, format);
    return 0;
  }
  std::string path;
  // The path is settled before the report is produced, so backing out at this point leaves nothing
  // on disk.
  if (!DRX_AskReportPath(this, *row, ReportPrefix().c_str(), &path)) return 0;
  if (history_->SaveReport(config_, user_, command_, format, 1, 1, path.c_str())) return 1;
  KRL_ErrorBox(this, QStringLiteral("Cannot save the report file - %1").arg(QString::fromStdString(path)));
  return 0;
}

int DRX_SyncHistoryDlg::SaveChartImage(u32 code) {
  const DRX_ChartImageFormat* format = DRX_FindChartImageFormat(code);
  if (format == nullptr) return frame_->GetChartWidget()->SaveChartImage(code);  // reports the code
  // A known format adds a proposed path, made from the same prefix as the reports and the
  // extension of the format, so the two kinds of file are named alike. The chart widget does the
  // saving, and its result is returned unchanged.
  return frame_->GetChartWidget()->SaveChartImage(code, DRX_ProposedReportPath(ReportPrefix().c_str(),
                                                                               format->extension));
}
