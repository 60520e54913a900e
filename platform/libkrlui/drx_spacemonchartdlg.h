// The chart of one disk space monitor: its path and status, and its last measurement drawn as
// one bar of used and free space with the figures beside it.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_SpaceMon;
class KRL_Config;

class DRX_SpaceMonChartDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The configuration and the monitor are the caller's; the monitor is read by FillDialog only.
  DRX_SpaceMonChartDlg(QWidget* parent, KRL_Config* config, DRX_SpaceMon* monitor);
  ~DRX_SpaceMonChartDlg() override;
  DRX_SpaceMonChartDlg(const DRX_SpaceMonChartDlg&) = delete;
  DRX_SpaceMonChartDlg& operator=(const DRX_SpaceMonChartDlg&) = delete;

  // Shows the monitor. 1; 0 without a monitor.
  int FillDialog();

 private:
  DRX_SpaceMon* const monitor_;
};
