// The "Options" page of the sync command editor.
#include "libpanes/drx_synccommandtabf.h"

DRX_SyncCommandTabF::DRX_SyncCommandTabF(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params) : DRX_SyncCommandTab(parent) {
  (void)config;
  (void)user;
  (void)params;
}

int DRX_SyncCommandTabF::FillSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}

int DRX_SyncCommandTabF::UpdateSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}
