// The "Exclude" page of the sync command editor.
#include "libpanes/drx_synccommandtabe.h"

DRX_SyncCommandTabE::DRX_SyncCommandTabE(QWidget* parent, KRL_Config* config) : DRX_SyncCommandTab(parent) {
  (void)config;
}

int DRX_SyncCommandTabE::FillSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}

int DRX_SyncCommandTabE::UpdateSyncCommand(DRX_SyncCommand* command) {
  (void)command;
  return 1;
}
