#include "libpanes/drx_syncreportdlg.h"

#include <QTreeWidget>

#include "libcore/config/syncconfiguser.h"
#include "libcore/reports/syncreport.h"

DRX_SyncReportDlg::DRX_SyncReportDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                     DRX_SyncReport* report)
    : QDialog(parent), config_(config), user_(user), report_(report) {}
DRX_SyncReportDlg::~DRX_SyncReportDlg() = default;
int DRX_SyncReportDlg::FillDialog() { return 1; }
int DRX_SyncReportDlg::UpdateErrorsView() { return 1; }
int DRX_SyncReportDlg::SaveReport(u32) { return 0; }
