// The command view and the command actions.
#include "corvann/drx_syncnetgui.h"

#include <QContextMenuEvent>
#include <QTreeWidgetItem>

#include "corvann/drx_addcommanddlg.h"
#include "corvann/drx_syncnetviews.h"
#include "corvann/hosts/drx_syncnethost.h"

int DRX_SyncNetGui::CreateCommandView() { return 1; }
int DRX_SyncNetGui::RebuildCommandView() { return 1; }
int DRX_SyncNetGui::UpdateCommandView() { return 1; }
int DRX_SyncNetGui::AddHostCommands(DRX_SyncNetHost*) { return 1; }
int DRX_SyncNetGui::UpdateCommandItem(QTreeWidgetItem*, DRX_ConfigObj*, int) { return 1; }
int DRX_SyncNetGui::SelectCommand(u32) { return 0; }
int DRX_SyncNetGui::FindCommand(const char*) { return 1; }
int DRX_SyncNetGui::ClearSelection() { return 1; }
int DRX_SyncNetGui::ShowCommandMenu(QContextMenuEvent*) { return 1; }
int DRX_SyncNetGui::ShowPreviewDialog(DRX_SyncNetHost*, u32, const char*) { return 0; }
int DRX_SyncNetGui::ShowProcessDialog(DRX_SyncNetHost*, u32, const char*) { return 1; }

void DRX_SyncNetGui::CommandClicked(QTreeWidgetItem*, int) {}
void DRX_SyncNetGui::SyncPreview() {}
void DRX_SyncNetGui::StartCommand() {}
void DRX_SyncNetGui::PauseCommand() {}
void DRX_SyncNetGui::StopCommand() {}
void DRX_SyncNetGui::AddCommand() {}
void DRX_SyncNetGui::EditCommand() {}
void DRX_SyncNetGui::CopyCommand() {}
void DRX_SyncNetGui::RenameCommand() {}
void DRX_SyncNetGui::SetCommandActive() {}
void DRX_SyncNetGui::SetCommandPassive() {}
void DRX_SyncNetGui::ViewSyncHistory() {}
void DRX_SyncNetGui::ExportCommand() {}
void DRX_SyncNetGui::DeleteCommand() {}
