#include "libkrlui/drx_netsharedlg.h"

#include "libkrl/krl_netdisk.h"

DRX_NetShareListDlg::DRX_NetShareListDlg(QWidget* parent, KRL_Config*, KRL_ConfigUser*, DRX_NetShareList* shares,
                                         DRX_ConfigObj* letters, DRX_NetShareCtrlFunc control, void* context)
    : QDialog(parent), shares_(shares), letters_(letters), control_(control), context_(context) {}
DRX_NetShareListDlg::~DRX_NetShareListDlg() = default;
int DRX_NetShareListDlg::FillDialog() { return 1; }
