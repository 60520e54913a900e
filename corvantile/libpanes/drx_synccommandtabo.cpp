// The "Speed" page of the sync command editor.
#include "libpanes/drx_synccommandtabo.h"

DRX_SyncCommandTabO::DRX_SyncCommandTabO(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user) : DRX_SyncCommandTab(parent) {
  (void)config;
  (void)user;
}

int DRX_SyncCommandTabO::FillSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}

int DRX_SyncCommandTabO::UpdateSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}
