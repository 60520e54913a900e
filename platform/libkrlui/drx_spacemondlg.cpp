#include "libkrlui/drx_spacemondlg.h"

#include <QLineEdit>

#include "libkrl/krl_spacemon.h"

DRX_SpaceMonDlg::DRX_SpaceMonDlg(QWidget* parent, KRL_Config*) : QDialog(parent), path_(new QLineEdit(this)) {}
DRX_SpaceMonDlg::~DRX_SpaceMonDlg() = default;
int DRX_SpaceMonDlg::FillDialog(DRX_SpaceMon* monitor) {
  path_->setText(QString::fromUtf8(monitor->GetPath()));
  return 1;
}
int DRX_SpaceMonDlg::UpdateMonitor(DRX_SpaceMon* monitor) { return monitor->SetPath(path_->text().toUtf8().constData()); }
