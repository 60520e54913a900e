#include "corvann/drx_addcommanddlg.h"

#include <QComboBox>
#include <QLineEdit>

#include "corvann/hosts/drx_syncnetconfig.h"

DRX_AddCommandDlg::DRX_AddCommandDlg(QWidget* parent)
    : QDialog(parent), name_(new QLineEdit(this)), hosts_(new QComboBox(this)) {}
int DRX_AddCommandDlg::FillDialog(DRX_SyncNetConfig*) { return 1; }
int DRX_AddCommandDlg::GetData(std::string*, std::string*) { return 0; }
void DRX_AddCommandDlg::Accept() {}
