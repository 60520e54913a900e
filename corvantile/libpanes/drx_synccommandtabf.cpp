// The "Options" page of the sync command editor: one row per copy flag, in the page's own
// words (the utility's help describes the same bits in its own).
#include "libpanes/drx_synccommandtabf.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "libcore/command/synccommand.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncmonflagsdlg.h"

namespace options_tab {

// Fills a list with one checkable row per table entry, ticked according to the command's flag
// word, and later folds the ticks back into that word. The bit of each row travels with its item,
// so the update learns from the list itself which bits it may touch. FillSyncCommand must come
// before UpdateSyncCommand for the ticks to have an effect; a double click in between changes the
// list alone and leaves the command untouched.
struct FlagRow {
  u32 bit;
  const char* text;
};

// The rows in display order.
constexpr FlagRow kFlagRows[] = {
    {DRX_COPY_FLAG_ATTR, "Synchronize File Attributes"},
    {DRX_COPY_FLAG_PSF, "Synchronize Protected System Files"},
    {DRX_COPY_FLAG_PDL, "Synchronize Directory Links and Junctions"},
    {DRX_COPY_FLAG_DFPC, "Disable Failed Periodic Sync Commands"},
    {DRX_COPY_FLAG_OWNER, "Sync User/Group Security Descriptor"},
    {DRX_COPY_FLAG_DACL, "Sync Discretionary Access Control List (DACL)"},
    {DRX_COPY_FLAG_SACL, "Sync System Access Control List (SACL)"},
    {DRX_COPY_FLAG_DTIME, "Sync Directories Timestamps"},
    {DRX_COPY_FLAG_BLSYNC, "Bit-Level File Synchronization"},
    {DRX_COPY_FLAG_NO_BUFFERING, "Disable Buffering For Large Files"},
    {DRX_COPY_FLAG_WRITE_THROUGH, "Enable File Write Through"},
    {DRX_COPY_FLAG_VERIFY, "Verify Files After Synchronization"},
    {DRX_COPY_FLAG_ABORT_NO_SOURCE, "Abort If There Are No Files In Source"},
    {DRX_COPY_FLAG_ABORT_NO_DEST, "Abort If There Are No Files In Destination"},
    {DRX_COPY_FLAG_SNMR, "Do Not Reset Monitor After Sync"},
    {DRX_COPY_FLAG_NDS, "Never Delete Source Files"},
    {DRX_COPY_FLAG_NDD, "Never Delete Destination Files"},
    {DRX_COPY_FLAG_IPCF, "Invalidate Partially Copied Files"},
};

}  // namespace options_tab

DRX_SyncCommandTabF::DRX_SyncCommandTabF(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                         DRX_ConfigObj* params)
    : DRX_SyncCommandTab(parent), config_(config), user_(user), params_(params) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  list_ = new QTreeWidget(this);
  KRL_SetupList(list_);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QString(), QString()});
  list_->header()->resizeSection(0, 22);
  list_->header()->resizeSection(1, 200);
  list_->header()->hide();
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncCommandTabF::FlagClicked);
  layout_->addWidget(list_, 1);
  list_->setFocus();
}

int DRX_SyncCommandTabF::FillSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  // The rows are built again on each fill; without the clear a second fill would show each flag
  // twice.
  list_->clear();
  for (const options_tab::FlagRow& row : options_tab::kFlagRows) {
    DRX_AddFlagRow(list_, row.bit, row.text, command->GetCopyMetaData());
  }
  return 1;
}

int DRX_SyncCommandTabF::UpdateSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  // Only the bits the list shows are the user's to change here (none before a fill).
  u32 shown = 0;
  // Column 0 of an item carries its flag bit under Qt::UserRole, so this builds the mask of the
  // listed bits; an empty list gives 0, and the old word then survives whole.
  for (int i = 0; i < list_->topLevelItemCount(); ++i) shown |= list_->topLevelItem(i)->data(0, Qt::UserRole).toUInt();
  // Unlisted bits come from the old word, listed ones from the ticks: with old 0x13, shown 0x03
  // and only 0x01 ticked, the result is 0x10 | 0x01 = 0x11.
  command->SetCopyMetaData((command->GetCopyMetaData() & ~shown) | DRX_GetTickedFlags(list_));
  return 1;
}

void DRX_SyncCommandTabF::FlagClicked(QTreeWidgetItem*, int) { DRX_ToggleCurrentFlag(list_); }
