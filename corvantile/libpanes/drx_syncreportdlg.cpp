// The sync report dialog, and the list, button and save pieces it shares with the sync log
// dialog.
#include "libpanes/drx_syncreportdlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <iterator>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/reports/reporter.h"
#include "libcore/reports/syncreport.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_processlog.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_reportformats.h"

namespace drx_syncreportdlg {

// Shows one report in two lists, a summary and its recorded errors, and holds the widget builders
// and the save sequence as free functions so that other dialogs can use them. The constructor
// makes only the widgets and the banner; the lists stay empty until FillDialog adds the summary
// rows, grows the window to fit them and calls UpdateErrorsView. Both lists read from report_,
// which the dialog does not own. A choice in the Save menu goes to SaveReport and on to
// DRX_SaveReportFile, which checks the format, asks for a path and then calls back into the dialog
// to write the file.
constexpr DRX_ReportListColumn kSummaryColumns[] = {{"", 24}, {"Status", 154}, {"Value", 72}};
// The order is tied to UpdateErrorsView, which sets texts 1 to 4 by number; a column put in or
// moved here needs the same change there.
constexpr DRX_ReportListColumn kErrorColumns[] = {
    {"", 24}, {"Date", 82}, {"Time", 72}, {"Error Description", 220}, {"File Name", 80}};
// The Save menu: HTML, text, CSV (the formats one report is written in).
constexpr std::initializer_list<u32> kSaveMenu = {0, 1, 2};

}  // namespace drx_syncreportdlg

QTreeWidget* DRX_MakeReportList(QWidget* parent, const DRX_ReportListColumn* columns, size_t count) {
  auto* list = new QTreeWidget(parent);
  KRL_SetupList(list);
  list->setColumnCount(static_cast<int>(count));
  QStringList headers;
  for (size_t i = 0; i < count; ++i) headers << QString::fromUtf8(columns[i].header);
  list->setHeaderLabels(headers);
  // Widths come after the column count because a header section has to exist before it can be
  // sized.
  for (size_t i = 0; i < count; ++i) list->setColumnWidth(static_cast<int>(i), columns[i].width);
  return list;
}

void DRX_FitReportListColumns(QTreeWidget* list, const DRX_ReportListColumn* columns, size_t count) {
  for (int column = 1; column < static_cast<int>(count); ++column) {
    list->resizeColumnToContents(column);
    // Fitting to contents may also shrink a column, so the designed width is put back as a floor:
    // a 72 wide column whose texts need 50 stays at 72, one whose texts need 130 becomes 130.
    list->setColumnWidth(column, std::max(columns[column].width, list->columnWidth(column)));
  }
}

QToolButton* DRX_AddReportSaveButton(QWidget* parent, QHBoxLayout* row, std::initializer_list<u32> formats,
                                     std::function<void(u32)> onChoose, QMenu** menu) {
  auto* save = new DRX_ToolButton(parent, "Save", 60, ":/images/save_16px.png");
  save->setPopupMode(QToolButton::InstantPopup);
  auto* entries = new QMenu(save);
  DRX_AddReportMenuEntries(entries, formats, std::move(onChoose));
  save->setMenu(entries);
  row->addWidget(save, 0);
  // The menu is a child of the button, so the pointer handed out is valid only as long as the
  // button lives.
  if (menu != nullptr) *menu = entries;
  return save;
}

QLabel* DRX_AddTotalsLabel(QWidget* parent, QHBoxLayout* row, const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  // Plain text keeps Qt from reading a "<" in the totals as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setFixedHeight(22);
  row->addWidget(label, 1);
  return label;
}

QToolButton* DRX_AddReportCloseButton(QDialog* dialog, QHBoxLayout* row) {
  auto* close = new DRX_ToolButton(dialog, "Close");
  QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
  row->addWidget(close, 0);
  close->setFocus(Qt::OtherFocusReason);
  return close;
}

int DRX_SaveReportFile(QWidget* parent, u32 format, std::initializer_list<u32> offered, const char* who,
                       const char* prefix, const char* what,
                       const std::function<int(const DRX_ReportFormat& format, const char* path)>& write) {
  const DRX_ReportFormat* row = DRX_FindReportFormat(format);
  // Two tests, because the format table may know codes this dialog does not offer: with {0, 1, 2}
  // offered, code 3 is refused whether or not it has a table row.
  if (row == nullptr || std::find(offered.begin(), offered.end(), format) == offered.end()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: invalid report format - %" PRIu32, who, format);
    return 0;
  }
  std::string path;
  // Cancelling gives 0 with no message box, so a caller cannot tell it from a failed write by the
  // result alone.
  if (!DRX_AskReportPath(parent, *row, prefix, &path)) return 0;
  if (!write(*row, path.c_str())) {
    // Both values go into one arg() call, which replaces the markers in a single pass; with two
    // chained calls a path containing "%1" or "%2" could be altered.
    KRL_ErrorBox(parent, QStringLiteral("Cannot save the %1 to %2.").arg(QString::fromUtf8(what),
                                                                          QString::fromStdString(path)));
    return 0;
  }
  KRL_MessageBox(parent, QStringLiteral("Operation Successfully Completed"));
  return 1;
}

DRX_SyncReportDlg::DRX_SyncReportDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                     DRX_SyncReport* report)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint), config_(config), user_(user), report_(report) {
  using namespace drx_syncreportdlg;
  setModal(true);
  setSizeGripEnabled(true);
  setWindowTitle(QString::fromUtf8(report_->GetCommandName()));
  resize(640, 420);
  // This is only the starting minimum; FillDialog raises it once the height of the summary rows is
  // known.
  setMinimumSize(640, 420);
  auto* layout = new QVBoxLayout(this);

  status_ = new DRX_StatusLabel(this);
  status_->setFixedHeight(48);
  // The banner's text and code come from the report's own status table, the code being the
  // banner code every progress and report view uses for a task status.
  status_->SetStatusString(report_->GetRepStatus(), report_->GetStatusStringEx());
  layout->addWidget(status_, 1);

  summary_ = DRX_MakeReportList(this, kSummaryColumns, std::size(kSummaryColumns));
  layout->addWidget(summary_, 2);
  errors_ = DRX_MakeReportList(this, kErrorColumns, std::size(kErrorColumns));
  layout->addWidget(errors_, 1);
  layout->addWidget(KRL_MakeSeparator(this), 0);

  auto* row = new QHBoxLayout();
  layout->addLayout(row, 0);
  // The callback captures this, which holds because the button and its menu are children of the
  // dialog and are destroyed with it.
  DRX_AddReportSaveButton(this, row, kSaveMenu, [this](u32 format) { SaveReport(format); }, &save_menu_);
  row->addStretch(1);
  DRX_AddReportCloseButton(this, row);
}

DRX_SyncReportDlg::~DRX_SyncReportDlg() = default;

// Run it once per dialog: AddProperty appends and nothing here clears summary_, so a second call
// would repeat the rows. The errors list, in contrast, is rebuilt each time.
int DRX_SyncReportDlg::FillDialog() {
  DRX_SyncReport* r = report_;
  AddProperty("Total Files", "%" PRIu32, r->GetTotalFiles());
  // The string made by DRX_FormatSize lives until the end of the full statement, so its c_str()
  // stays valid while AddProperty formats it. The time rows below rely on the same rule.
  AddProperty("Total Disk Space", "%s", DRX_FormatSize(r->GetTotalSpace()).c_str());
  AddProperty("Synchronized Files", "%" PRIu32, r->GetSyncFiles());
  AddProperty("Synchronized Disk Space", "%s", DRX_FormatSize(r->GetSyncSpace()).c_str());
  AddProperty("File Sync Errors", "%" PRIu32, r->GetErrorCount());
  AddProperty("Start Time", "%s", DRX_FormatAbsTime(r->GetStartTime()).c_str());
  AddProperty("Stop Time", "%s", DRX_FormatAbsTime(r->GetStopTime()).c_str());
  AddProperty("Process Time", "%s", DRX_FormatTime(r->GetProcessTime()).c_str());
  AddProperty("File Sync Performance", "%.2f Files/Sec", r->GetFilesPerSec());
  AddProperty("File Sync Command", "%s", r->GetCommandName());
  DRX_FitReportListColumns(summary_, drx_syncreportdlg::kSummaryColumns, std::size(drx_syncreportdlg::kSummaryColumns));
  // The ten rows show whole; the dialog grows beyond its designed size when they need it.
  const int rows = summary_->topLevelItemCount();
  // The height is the header, the rows and the frame's two edges, with row 0 standing for the
  // height of each row. A header of 24, ten rows of 18 and a frame of 1 give 24 + 180 + 2 = 206.
  // The rows must exist by now, or there is no row to measure.
  summary_->setMinimumHeight(summary_->header()->sizeHint().height() + rows * summary_->sizeHintForRow(0) +
                             2 * summary_->frameWidth());
  // expandedTo takes the larger value in each direction: a layout that needs 600 x 470 gives a
  // least size of 640 x 470. The resize below works the same way, so a window that is already
  // larger keeps its size.
  const QSize least = QSize(640, 420).expandedTo(layout()->minimumSize());
  setMinimumSize(least);
  resize(size().expandedTo(least));
  UpdateErrorsView();
  return 1;
}

int DRX_SyncReportDlg::AddProperty(const char* title, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string value = DRX_FormatV(format, args);
  va_end(args);
  // Creating the item with the list as parent appends it and gives it to the list, so the calls in
  // FillDialog set the order of the rows.
  auto* item = new QTreeWidgetItem(summary_);
  item->setIcon(0, QIcon(QStringLiteral(":/images/attr_16px.png")));
  item->setText(1, QString::fromUtf8(title));
  item->setText(2, QString::fromStdString(value));
  return 1;
}

int DRX_SyncReportDlg::UpdateErrorsView() {
  // Clearing first lets this run again without doubling rows.
  errors_->clear();
  DRX_ProcessLog* log = report_->GetProcessLog();
  QTreeWidgetItem* last = nullptr;
  // A report without a process log is treated like one with an empty log: the loop does not run,
  // last stays null and nothing is scrolled.
  for (auto* entry = log != nullptr ? log->GetOperationList()->GetHead() : nullptr; entry != nullptr;
       entry = entry->GetNext()) {
    const DRX_ProcessOp* op = entry->GetData();
    last = new QTreeWidgetItem(errors_);
    last->setIcon(0, QIcon(QStringLiteral(":/images/errors_16px.png")));
    last->setText(1, QString::fromUtf8(op->GetDate()));
    last->setText(2, QString::fromUtf8(op->GetTime()));
    last->setText(3, QString::fromUtf8(op->GetDescription()));
    last->setText(4, QString::fromUtf8(op->GetName()));
  }
  // The fit must follow the rows, since the widths come from their texts, and it comes before the
  // scroll so that the last row is shown in the final layout.
  DRX_FitReportListColumns(errors_, drx_syncreportdlg::kErrorColumns, std::size(drx_syncreportdlg::kErrorColumns));
  if (last != nullptr) errors_->scrollToItem(last, QAbstractItemView::EnsureVisible);
  return 1;
}

int DRX_SyncReportDlg::SaveReport(u32 format) {
  return DRX_SaveReportFile(this, format, drx_syncreportdlg::kSaveMenu, "DRX_SyncReportDlg::SaveReport", "Corvantile File Sync Report", "report",
                            [this](const DRX_ReportFormat& row, const char* path) {
                              // The reporter lives for this one write. Its result goes back as
                              // write()'s own, so 0 leads to the error box and anything else to
                              // the success message. The callback runs before DRX_SaveReportFile
                              // returns, so capturing this is enough.
                              DRX_SyncReporter reporter(config_, user_);
                              return reporter.SaveReport(report_, "Corvantile File Synchronization Report",
                                                         row.format, 0, path);
                            });
}
