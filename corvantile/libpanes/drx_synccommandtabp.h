// The "Advanced" page of the sync command editor: copy mode, versions, verification and priority.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabP : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabP(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
};
