// The "Rules" page of the sync command editor.
#include "libpanes/drx_synccommandtabr.h"

DRX_SyncCommandTabR::DRX_SyncCommandTabR(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params, DRX_SearchRuleList* rules) : DRX_SyncCommandTab(parent) {
  (void)config;
  (void)user;
  (void)params;
  (void)rules;
}

int DRX_SyncCommandTabR::FillSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}

int DRX_SyncCommandTabR::UpdateSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}
