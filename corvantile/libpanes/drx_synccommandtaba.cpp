// The "Schedule" page of the sync command editor.
#include "libpanes/drx_synccommandtaba.h"

DRX_SyncCommandTabA::DRX_SyncCommandTabA(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* params) : DRX_SyncCommandTab(parent) {
  (void)config;
  (void)user;
  (void)params;
}

int DRX_SyncCommandTabA::FillSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}

int DRX_SyncCommandTabA::UpdateSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}
