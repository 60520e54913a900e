// The disk space monitor editor: the monitored path, whether it is enabled, how often it is
// measured, the errors allowed before it disables itself, and its actions (a condition on the
// free or used space, the report status it sets, and the optional e-mail and command). It
// edits a copy; UpdateMonitor writes the checked values into the caller's monitor.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_SpaceMon;
class KRL_Config;
class QLineEdit;

class DRX_SpaceMonDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The product configuration is the caller's and only read.
  DRX_SpaceMonDlg(QWidget* parent, KRL_Config* config);
  ~DRX_SpaceMonDlg() override;
  DRX_SpaceMonDlg(const DRX_SpaceMonDlg&) = delete;
  DRX_SpaceMonDlg& operator=(const DRX_SpaceMonDlg&) = delete;

  // Shows the monitor's settings and actions (an empty monitor: a new one). 1.
  int FillDialog(DRX_SpaceMon* monitor);
  // Writes the dialog's settings and actions into the monitor (its id and state stay). 0 when
  // a value does not fit (nothing is changed then).
  int UpdateMonitor(DRX_SpaceMon* monitor);

  QLineEdit* GetPathEdit() const { return path_; }

 private:
  QLineEdit* path_ = nullptr;  // the monitored path
};
