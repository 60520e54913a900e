// The sync log dialog: the report list, the totals, the banner and the Save menu.
#include "libpanes/drx_synclogdlg.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cinttypes>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/reports/reporter.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_status.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_syncreportdlg.h"

namespace drx_synclogdlg {

// Shows the server's index of sync reports as a list with totals, opens single reports and saves
// the log. The constructor only builds the widgets; FillDialog must run to load index_ from the
// server and derive the rows, totals and banner from it. A double click takes the report id kept
// in the row and fetches that report in full, while saving writes the index_ already held. The
// server is asked for through link_ at each use and not kept.
constexpr DRX_ReportListColumn kColumns[] = {{"", 22},      {"Date", 120},  {"Command", 140},     {"Status", 100},
                                             {"Errors", 60}, {"Total", 160}, {"Synchronized", 120}};
// The Save menu: HTML, PDF, Excel, Text, CSV, XML.
constexpr std::initializer_list<u32> kSaveMenu = {0, 6, 9, 1, 2, 5};

// The count is a u32 and the size a u64, so only the count goes through the format macro;
// DRX_FormatSize turns the bytes into text first.
std::string FilesAndSize(u32 files, u64 bytes) {
  return DRX_Format("%" PRIu32 " Files, %s", files, DRX_FormatSize(bytes).c_str());
}

// "" for one, "s" for any other number.
const char* Plural(u64 count) { return count == 1 ? "" : "s"; }

}  // namespace drx_synclogdlg

DRX_SyncLogDlg::DRX_SyncLogDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, KRL_DialogLink link)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint), config_(config), user_(user), link_(std::move(link)),
      index_(config, user) {
  using namespace drx_synclogdlg;
  setModal(true);
  setSizeGripEnabled(true);
  setWindowTitle(QStringLiteral("File Synchronization Log"));
  resize(820, 380);
  setMinimumSize(820, 380);
  auto* layout = new QVBoxLayout(this);

  status_ = new DRX_StatusLabel(this);
  status_->setFixedHeight(48);
  status_->SetStatusString(3, "File Synchronization Log");
  layout->addWidget(status_, 1);

  list_ = DRX_MakeReportList(this, kColumns, std::size(kColumns));
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncLogDlg::ItemDoubleClicked);
  layout->addWidget(list_, 0);
  layout->addWidget(KRL_MakeSeparator(this), 0);

  auto* row = new QHBoxLayout();
  layout->addLayout(row, 0);
  // The same kSaveMenu is passed again in SaveReport, so the formats in the menu and those offered
  // on saving come from one list.
  DRX_AddReportSaveButton(this, row, kSaveMenu, [this](u32 format) { SaveReport(format); }, &save_menu_);
  // The order is fixed by FillDialog, which sets the labels by index: 0 tasks, 1 data, 2 files, 3
  // errors. These texts stand only until it runs.
  const char* totals[] = {"Total Tasks:", "Total Data:", "Total Files:", "Total Errors:"};
  for (int i = 0; i < 4; ++i) totals_[i] = AddStatusLabel(row, totals[i]);
  DRX_AddReportCloseButton(this, row);
}

DRX_SyncLogDlg::~DRX_SyncLogDlg() = default;

QLabel* DRX_SyncLogDlg::AddStatusLabel(QHBoxLayout* layout, const char* text) {
  return DRX_AddTotalsLabel(this, layout, text);
}

int DRX_SyncLogDlg::FillDialog() {
  DRX_CorvantileInterface* server = link_.GetServer();
  // Without a connection, or when the index cannot be fetched, 0 is returned before the list,
  // totals and banner are touched.
  if (server == nullptr || !server->GetReportIndex(&index_)) return 0;
  const u32 count = index_.GetCount();
  const u32 errors = index_.GetSyncErrors();
  UpdateReportsView();
  totals_[0]->setText(QString::fromStdString(DRX_Format("Sync Tasks: %" PRIu32, count)));
  totals_[1]->setText(QString::fromStdString("Total Data: " + DRX_FormatSize(index_.GetSyncSpace())));
  totals_[2]->setText(QString::fromStdString(DRX_Format("Total Files: %" PRIu64, index_.GetSyncFiles())));
  totals_[3]->setText(QString::fromStdString(DRX_Format("Total Errors: %" PRIu32, errors)));
  // Each count picks its own ending: 1 task and 0 errors give "1 File Synchronization Task, 0 File
  // Synchronization Errors".
  const std::string banner =
      DRX_Format("%" PRIu32 " File Synchronization Task%s, %" PRIu32 " File Synchronization Error%s", count,
                 drx_synclogdlg::Plural(count), errors, drx_synclogdlg::Plural(errors));
  // A single error is enough to change the banner from 3, the state the constructor set, to 4.
  status_->SetStatusString(errors > 0 ? 4 : 3, banner.c_str());
  return 1;
}

int DRX_SyncLogDlg::UpdateReportsView() {
  list_->clear();
  // A local vector keeps the entries in place for the whole loop, with both iterators taken from
  // the same object.
  const std::vector<DRX_SyncReportInfo> entries = index_.GetEntries();
  // Walks backwards, so the last entry of the index becomes the top row.
  for (auto info = entries.rbegin(); info != entries.rend(); ++info) {
    // Constructing the item with the list appends it and hands over ownership; the clear above
    // deletes the items of an earlier fill.
    auto* item = new QTreeWidgetItem(list_);
    item->setIcon(0, QIcon(QString::fromUtf8(DRX_GetListStatusIcon(info->GetTaskStatus()))));
    // Row and index order differ, so the row carries its report id; ViewReport reads it from this
    // same column and role.
    item->setData(0, Qt::UserRole, info->GetReportId());
    item->setText(1, QString::fromStdString(DRX_FormatAbsTime(info->GetStartTime())));
    item->setText(2, QString::fromUtf8(info->GetCommandName()));
    item->setText(3, QString::fromUtf8(DRX_GetListStatusText(info->GetTaskStatus())));
    item->setText(4, QString::number(info->GetErrorCount()));
    item->setText(5, QString::fromStdString(drx_synclogdlg::FilesAndSize(info->GetTotalFiles(), info->GetTotalSpace())));
    item->setText(6, QString::fromStdString(drx_synclogdlg::FilesAndSize(info->GetSyncFiles(), info->GetSyncSpace())));
  }
  DRX_FitReportListColumns(list_, drx_synclogdlg::kColumns, std::size(drx_synclogdlg::kColumns));
  return 1;
}

// The clicked item is not passed on, because ViewReport works from the list's current row.
void DRX_SyncLogDlg::ItemDoubleClicked(QTreeWidgetItem*, int) { ViewReport(); }

void DRX_SyncLogDlg::ViewReport() {
  QTreeWidgetItem* item = list_->currentItem();
  // A row can be current without being selected, for example after its selection was taken away;
  // such a row opens nothing.
  if (item == nullptr || item->treeWidget() == nullptr || !item->isSelected()) return;
  const u32 id = item->data(0, Qt::UserRole).toUInt();
  // The dialog below gets a pointer to this report, so the report is declared first and outlives
  // it.
  DRX_SyncReport report(config_, user_);
  // The connection as it is now (the window may have connected again since the dialog opened).
  DRX_CorvantileInterface* server = link_.GetServer();
  if (server == nullptr || !server->GetReport(id, &report)) {
    // The failure is both logged with the report id and told to the user, and the log dialog stays
    // open.
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLogDlg::ViewReport: Cannot get sync report - %" PRIu32, id);
    KRL_TellConnectionDown(this, link_.Get(), QStringLiteral("Cannot get the sync report."));
    return;
  }
  DRX_SyncReportDlg dialog(this, config_, user_, &report);
  // The report dialog is run only if it could be filled, so the user never gets an empty one.
  if (dialog.FillDialog()) KRL_GetUiServices()->RunDialog(&dialog);
}

int DRX_SyncLogDlg::SaveReport(u32 format) {
  // DRX_SaveReportFile calls the lambda with the format row and the path to write. The log is
  // written from index_ as last loaded by FillDialog, so saving does not ask the server again and
  // matches the rows on show.
  return DRX_SaveReportFile(this, format, drx_synclogdlg::kSaveMenu, "DRX_SyncLogDlg::SaveReport", "Corvantile File Sync Log", "sync log",
                            [this](const DRX_ReportFormat& row, const char* path) {
                              DRX_SyncReporter reporter(config_, user_);
                              return reporter.SaveReport(&index_, "Corvantile File Synchronization Log", row.format,
                                                         0, path);
                            });
}
