#include "libkrlui/drx_spacemonchartdlg.h"

#include "libkrl/krl_spacemon.h"

DRX_SpaceMonChartDlg::DRX_SpaceMonChartDlg(QWidget* parent, KRL_Config*, DRX_SpaceMon* monitor)
    : QDialog(parent), monitor_(monitor) {}
DRX_SpaceMonChartDlg::~DRX_SpaceMonChartDlg() = default;
int DRX_SpaceMonChartDlg::FillDialog() { return 0; }
