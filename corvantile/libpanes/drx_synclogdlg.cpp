#include "libpanes/drx_synclogdlg.h"

#include <QTreeWidget>

#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"

DRX_SyncLogDlg::DRX_SyncLogDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                               DRX_CorvantileInterface* server)
    : QDialog(parent), config_(config), user_(user), server_(server), index_(config, user) {}
DRX_SyncLogDlg::~DRX_SyncLogDlg() = default;
int DRX_SyncLogDlg::FillDialog() { return 0; }
int DRX_SyncLogDlg::UpdateReportsView() { return 1; }
int DRX_SyncLogDlg::SaveReport(u32) { return 0; }
void DRX_SyncLogDlg::ItemDoubleClicked(QTreeWidgetItem*, int) {}
void DRX_SyncLogDlg::ViewReport() {}
