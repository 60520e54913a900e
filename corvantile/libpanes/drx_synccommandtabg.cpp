// The "Dirs" page of the sync command editor.
#include "libpanes/drx_synccommandtabg.h"

DRX_SyncCommandTabG::DRX_SyncCommandTabG(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user, DRX_ConfigObj* params) : DRX_SyncCommandTab(parent) {
  (void)config;
  (void)user;
  (void)params;
}

int DRX_SyncCommandTabG::FillSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}

int DRX_SyncCommandTabG::UpdateSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}
