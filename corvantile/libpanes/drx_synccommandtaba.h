// The "Schedule" page of the sync command editor: the start triggers (a periodic timer, a
// schedule on a day or weekday, a change monitor on the pair directories) and the time limit of
// a run. Periodic and scheduled runs exclude each other here; a changed trigger makes the
// command recompute its next start. Ctrl+M edits the monitor's change kinds.
#pragma once

#include "libbase/drx_types.h"
#include "libpanes/drx_synccommandtab.h"

class QGridLayout;
class QKeyEvent;
class QSpinBox;
class QTimeEdit;
class DRX_CheckBox;
class DRX_CodedCombo;
class DRX_ConfigObj;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabA : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabA(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;

  // While the monitor row is ticked: runs the change kinds dialog on the page's flag word;
  // 1 when it was accepted (the word then holds its choice), else 0 and nothing changes.
  int EditMonitorFlags();
  u32 GetMonitorFlags() const { return monitor_flags_; }

 public Q_SLOTS:
  void PeriodicSyncClicked();
  void ScheduleSyncClicked();
  void CancelTimeoutClicked();
  void EnableMonitorClicked();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The enabling rule: a row's two controls are enabled exactly when its box is ticked.
  void EnableRows();

  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  DRX_ConfigObj* const params_;
  QGridLayout* layout_;
  DRX_CheckBox* periodic_box_;
  QSpinBox* periodic_value_;
  DRX_CodedCombo* periodic_units_;
  DRX_CheckBox* cancel_box_;
  QSpinBox* cancel_value_;
  DRX_CodedCombo* cancel_units_;
  DRX_CheckBox* schedule_box_;
  DRX_CodedCombo* schedule_day_;
  QTimeEdit* schedule_time_;
  DRX_CheckBox* monitor_box_;
  DRX_CodedCombo* monitor_scope_;
  QSpinBox* monitor_threshold_;
  // The change kinds the monitor reacts to (DRX_FSMON_CHANGE_* bits).
  u32 monitor_flags_;
};
