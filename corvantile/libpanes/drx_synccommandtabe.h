// The "Exclude" page of the sync command editor: the excluded directories.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class KRL_Config;

class DRX_SyncCommandTabE : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabE(QWidget* parent, KRL_Config* config);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
};
