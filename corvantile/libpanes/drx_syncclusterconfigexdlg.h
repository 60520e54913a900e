// The advanced cluster settings of a backup server: how the saved configurations are loaded on
// switch-over and switch-back, the port of the watched server, the custom server test, the
// notifications, the log directory and the primary's check of an active backup. It edits a
// DRX_SyncClusterConfig handed in and out by its caller; it talks to no server itself.
#pragma once

#include <QDialog>

#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class DRX_SyncClusterConfig;

class DRX_SyncClusterConfigExDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The rows that pair a check box with its text, in display order.
  enum TextRow : int { kCustomCommand = 0, kNotifications, kErrorLog, kBackupServer, kTextRowCount };

  explicit DRX_SyncClusterConfigExDlg(QWidget* parent);

  // Shows the nine advanced settings of `cluster`. 1.
  int FillDialog(const DRX_SyncClusterConfig* cluster);
  // Writes the nine settings into `cluster`; 0 when it refused a text (Accept checks them
  // first, so an accepted dialog always writes).
  int GetConfig(DRX_SyncClusterConfig* cluster) const;

  QComboBox* GetSwitchOverModeCombo() const { return switch_over_mode_; }
  QComboBox* GetSwitchBackModeCombo() const { return switch_back_mode_; }
  QSpinBox* GetPortSpin() const { return port_; }
  QCheckBox* GetCheckBox(TextRow row) const { return boxes_[static_cast<size_t>(row)]; }
  QLineEdit* GetEdit(TextRow row) const { return edits_[static_cast<size_t>(row)]; }

 public Q_SLOTS:
  // Refuses, in row order, a ticked row with an empty text (a "Message" box) and a text too
  // long to store (a "Warning" box); otherwise accepts.
  void Accept();
  // Each check box enables its text.
  void UpdateControls();

 private:
  QComboBox* switch_over_mode_;
  QComboBox* switch_back_mode_;
  QSpinBox* port_;
  std::vector<QCheckBox*> boxes_;  // one per TextRow
  std::vector<QLineEdit*> edits_;  // one per TextRow
};
