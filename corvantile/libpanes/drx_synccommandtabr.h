// The "Rules" page of the sync command editor: the file-matching rules.
#pragma once

#include "libpanes/drx_synccommandtab.h"

class DRX_ConfigObj;
class DRX_SearchRuleList;
class KRL_Config;
class KRL_ConfigUser;

class DRX_SyncCommandTabR : public DRX_SyncCommandTab {
  Q_OBJECT
 public:
  DRX_SyncCommandTabR(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params, DRX_SearchRuleList* rules);

  int FillSyncCommand(DRX_SyncCommand* command) override;
  int UpdateSyncCommand(DRX_SyncCommand* command) override;
};
