// The sync report dialog: one saved sync report of the server - its outcome in the banner,
// ten summary properties and the file errors the run recorded - and the Save menu (HTML, text,
// CSV). It shows the report the caller fetched and sends nothing to the server.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_StatusLabel;
class DRX_SyncConfigUser;
class DRX_SyncReport;
class KRL_Config;
class QTreeWidget;

class DRX_SyncReportDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The configurations and the report are the caller's; the report outlives the dialog.
  DRX_SyncReportDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_SyncReport* report);
  ~DRX_SyncReportDlg() override;
  DRX_SyncReportDlg(const DRX_SyncReportDlg&) = delete;
  DRX_SyncReportDlg& operator=(const DRX_SyncReportDlg&) = delete;

  // Fills the summary and the errors list. 1.
  int FillDialog();
  int UpdateErrorsView();
  // Asks for a file and writes the report in the format (0 html, 1 txt, 2 csv). 1 when written.
  int SaveReport(u32 format);

  QTreeWidget* GetSummaryList() const { return summary_; }
  QTreeWidget* GetErrorsList() const { return errors_; }
  DRX_StatusLabel* GetStatusLabel() const { return status_; }

 private:
  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  DRX_SyncReport* const report_;
  DRX_StatusLabel* status_ = nullptr;
  QTreeWidget* summary_ = nullptr;
  QTreeWidget* errors_ = nullptr;
};
