#include "libkrlui/drx_spacemondlg.h"

#include "libkrl/krl_spacemon.h"

DRX_SpaceMonDlg::DRX_SpaceMonDlg(QWidget* parent, KRL_Config*) : QDialog(parent) {}
DRX_SpaceMonDlg::~DRX_SpaceMonDlg() = default;
int DRX_SpaceMonDlg::FillDialog(DRX_SpaceMon*) { return 1; }
int DRX_SpaceMonDlg::UpdateMonitor(DRX_SpaceMon*) { return 0; }
