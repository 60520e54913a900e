// The "Speed" page of the sync command editor: streams, scan threads, buffers and the performance mode.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabO : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabO(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
};
