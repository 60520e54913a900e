// The "Misc" page of the sync command editor.
#include "libpanes/drx_synccommandtabm.h"

DRX_SyncCommandTabM::DRX_SyncCommandTabM(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params) : DRX_SyncCommandTab(parent) {
  (void)config;
  (void)user;
  (void)params;
}

int DRX_SyncCommandTabM::FillSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}

int DRX_SyncCommandTabM::UpdateSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}
