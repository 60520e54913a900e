// The "Advanced" page of the sync command editor: copy mode, previous versions, verification,
// the time delta, the history and preview sizes and the command's priority. Each control is
// one field of the command; the page validates nothing.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class QGridLayout;
class QLabel;
class QSpinBox;
class DRX_CodedCombo;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabP : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabP(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;

 private:
  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  QGridLayout* layout_;
  DRX_CodedCombo* copy_mode_;
  DRX_CodedCombo* versions_mode_;
  DRX_CodedCombo* verify_mode_;
  QSpinBox* time_delta_;
  QSpinBox* history_tasks_;
  QSpinBox* preview_actions_;
  DRX_CodedCombo* priority_;
};
