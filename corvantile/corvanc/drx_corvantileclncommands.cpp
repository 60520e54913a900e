#include "corvanc/drx_corvantilecln.h"

#include "libcore/protocol/corvantileinterface.h"

int DRX_CorvantileCln::ClearCommandSelection() { return 1; }
int DRX_CorvantileCln::SelectCommand(u32) { return 0; }
void DRX_CorvantileCln::ViewSectionClicked(int) {}
void DRX_CorvantileCln::SelectedCommandChanged() {}
void DRX_CorvantileCln::AddCommand() {}
void DRX_CorvantileCln::EditCommand() {}
void DRX_CorvantileCln::CopyCommand() {}
void DRX_CorvantileCln::RenameCommand() {}
void DRX_CorvantileCln::SetCommandActive() {}
void DRX_CorvantileCln::SetCommandPassive() {}
void DRX_CorvantileCln::ExportCommand() {}
void DRX_CorvantileCln::ImportCommand() {}
void DRX_CorvantileCln::MoveCommandUp() {}
void DRX_CorvantileCln::MoveCommandDown() {}
void DRX_CorvantileCln::DeleteCommand() {}
