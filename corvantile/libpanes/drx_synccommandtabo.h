// The "Speed" page of the sync command editor: the performance mode (with its delays), copy
// streams, the directory scan, the copy buffers and the retry and size-verify settings. Each
// control is one field of the command; the page validates nothing.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class QGridLayout;
class QSpinBox;
class DRX_CodedCombo;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabO : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabO(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;

 private:
  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  QGridLayout* layout_;
  DRX_CodedCombo* perf_mode_;
  QSpinBox* stream_count_;
  DRX_CodedCombo* scan_mode_;
  QSpinBox* scan_threads_;
  DRX_CodedCombo* buffer_size_;
  DRX_CodedCombo* memory_alignment_;
  DRX_CodedCombo* bls_buffer_size_;
  DRX_CodedCombo* lf_copy_threshold_;
  QSpinBox* retry_count_;
  QSpinBox* retry_delay_;
  QSpinBox* verify_count_;
  QSpinBox* verify_delay_;
};
