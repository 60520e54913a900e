// The sync log dialog: the index of the sync reports the connected server keeps, newest
// first, with the totals over all of them; a double click opens one report (DRX_SyncReportDlg)
// and the Save menu writes the index in six formats. The index comes from one GetReportIndex
// call made by FillDialog, each report from GetReport on the connection the caller's link
// gives then (its window may have connected again meanwhile).
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libcore/reports/syncreport.h"
#include "libkrlui/krl_serverlink.h"

class DRX_StatusLabel;
class QHBoxLayout;
class QMenu;
class DRX_SyncConfigUser;
class KRL_Config;
class QLabel;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

class DRX_SyncLogDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The configurations are the caller's (not owned); `link` is its connection (its window's
  // link, or a logged-in interface). Nothing is sent here.
  DRX_SyncLogDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, KRL_DialogLink link);
  ~DRX_SyncLogDlg() override;
  DRX_SyncLogDlg(const DRX_SyncLogDlg&) = delete;
  DRX_SyncLogDlg& operator=(const DRX_SyncLogDlg&) = delete;

  // Fetches the index and fills the list, the totals and the banner. 0 when the index cannot
  // be fetched.
  int FillDialog();
  // One row per report of the index, newest (the last the server appended) first; each row
  // keeps its ReportId (column 0, Qt::UserRole). 1.
  int UpdateReportsView();
  // Asks for a file and writes the index in the format (0 html, 1 txt, 2 csv, 5 xml, 6 pdf,
  // 9 xlsx). 1 when written.
  int SaveReport(u32 format);

  DRX_SyncReportIndex* GetReportIndex() { return &index_; }
  QTreeWidget* GetReportList() const { return list_; }
  DRX_StatusLabel* GetStatusLabel() const { return status_; }
  QMenu* GetSaveMenu() const { return save_menu_; }
  // The totals: 0 tasks, 1 data, 2 files, 3 errors.
  QLabel* GetTotalLabel(int index) const { return index >= 0 && index < 4 ? totals_[index] : nullptr; }

 public Q_SLOTS:
  // Whatever row or column: ViewReport.
  void ItemDoubleClicked(QTreeWidgetItem* item, int column);
  // Fetches the report of the current, selected row (GetReport) and shows it in the sync
  // report dialog; nothing opens when there is no such row or the report cannot be fetched
  // (reported; a connection that is down says so in a box, KRL_TellConnectionDown).
  void ViewReport();

 private:
  // A totals label with its first text, added to the row.
  QLabel* AddStatusLabel(QHBoxLayout* layout, const char* text);

  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  KRL_DialogLink link_;
  DRX_SyncReportIndex index_;
  DRX_StatusLabel* status_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QLabel* totals_[4] = {};
  QMenu* save_menu_ = nullptr;
};
