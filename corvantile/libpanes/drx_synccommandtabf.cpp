// The "Options" page of the sync command editor. The rows' labels come from the copy-flag
// tables of the command model, so the page, the utility's help and the XML document name a
// flag alike.
#include "libpanes/drx_synccommandtabf.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "libcore/command/synccommand.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncmonflagsdlg.h"

namespace options_tab {

// The rows in display order.
constexpr u32 kFlagRows[] = {
    DRX_COPY_FLAG_ATTR,           DRX_COPY_FLAG_PSF,          DRX_COPY_FLAG_PDL,
    DRX_COPY_FLAG_DFPC,           DRX_COPY_FLAG_OWNER,        DRX_COPY_FLAG_DACL,
    DRX_COPY_FLAG_SACL,           DRX_COPY_FLAG_DTIME,        DRX_COPY_FLAG_BLSYNC,
    DRX_COPY_FLAG_NO_BUFFERING,   DRX_COPY_FLAG_WRITE_THROUGH, DRX_COPY_FLAG_VERIFY,
    DRX_COPY_FLAG_ABORT_NO_SOURCE, DRX_COPY_FLAG_ABORT_NO_DEST, DRX_COPY_FLAG_SNMR,
    DRX_COPY_FLAG_NDS,            DRX_COPY_FLAG_NDD,          DRX_COPY_FLAG_IPCF,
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
  list_->clear();
  for (u32 bit : options_tab::kFlagRows) {
    DRX_AddFlagRow(list_, bit, DRX_GetCopyFlagLabel(bit), command->GetCopyMetaData());
  }
  return 1;
}

int DRX_SyncCommandTabF::UpdateSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  // Only the bits the list shows are the user's to change here (none before a fill).
  u32 shown = 0;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) shown |= list_->topLevelItem(i)->data(0, Qt::UserRole).toUInt();
  command->SetCopyMetaData((command->GetCopyMetaData() & ~shown) | DRX_GetTickedFlags(list_));
  return 1;
}

void DRX_SyncCommandTabF::FlagClicked(QTreeWidgetItem*, int) { DRX_ToggleCurrentFlag(list_); }
