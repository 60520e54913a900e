// The "Schedule" page of the sync command editor: the start triggers: timer, schedule, change monitor.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class DRX_ConfigObj;
class DRX_SyncConfigUser;
class KRL_Config;

class DRX_SyncCommandTabA : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabA(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
};
