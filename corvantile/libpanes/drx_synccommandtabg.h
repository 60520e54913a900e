// The "Dirs" page of the sync command editor: the directory pairs and the configuration mode.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class DRX_ConfigObj;
class KRL_Config;
class KRL_ConfigUser;

class DRX_SyncCommandTabG : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabG(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
};
