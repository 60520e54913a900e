// The "Misc" page of the sync command editor: logs, e-mail notifications and the pre- and post-sync actions.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class DRX_ConfigObj;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabM : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabM(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
};
