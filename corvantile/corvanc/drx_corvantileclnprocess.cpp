#include "corvanc/drx_corvantilecln.h"

#include "libcore/protocol/corvantileinterface.h"

void DRX_CorvantileCln::CommandClicked(QTreeWidgetItem*, int) {}
void DRX_CorvantileCln::SyncPreview() {}
void DRX_CorvantileCln::StartCommand() {}
void DRX_CorvantileCln::BatchStart() {}
void DRX_CorvantileCln::PauseCommand() {}
void DRX_CorvantileCln::StopCommand() {}
int DRX_CorvantileCln::ShowProcessDialog(u32, const char*) { return 1; }
int DRX_CorvantileCln::ShowPreviewDialog(u32, const char*) { return 1; }
