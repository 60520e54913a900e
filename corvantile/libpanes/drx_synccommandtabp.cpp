// The "Advanced" page of the sync command editor.
#include "libpanes/drx_synccommandtabp.h"

DRX_SyncCommandTabP::DRX_SyncCommandTabP(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user) : DRX_SyncCommandTab(parent) {
  (void)config;
  (void)user;
}

int DRX_SyncCommandTabP::FillSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}

int DRX_SyncCommandTabP::UpdateSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}
