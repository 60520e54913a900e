// The change monitor flags dialog and the checkable flag rows it shares with the Options page.
#include "libpanes/drx_syncmonflagsdlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "libkrl/krl_fsmon.h"
#include "libkrlui/krl_widgets.h"

namespace monflags_dlg {

// Shows a change mask as checkable rows and turns the ticked rows back into a mask. The table here
// supplies the rows, and each row carries its own bit as item data, so reading back needs neither
// the table nor the labels. The caller sets the mask, runs the dialog and reads the mask after an
// accepted run; a bit without a row is lost on that round trip. The free functions keep no state
// and work on whatever list they are given.
struct FlagRow {
  const char* label;
  u32 bit;
};

// Display order; the extended-attribute bit (0x80) is not offered.
constexpr FlagRow kRows[] = {
    {"Monitor File Name Changes", DRX_FSMON_CHANGE_FILE_NAME},
    {"Monitor File Size Changes", DRX_FSMON_CHANGE_SIZE},
    {"Monitor File Modifications", DRX_FSMON_CHANGE_LAST_WRITE},
    {"Monitor File Access Time Changes", DRX_FSMON_CHANGE_LAST_ACCESS},
    {"Monitor File Creation Time Changes", DRX_FSMON_CHANGE_CREATION},
    {"Monitor File Security Changes", DRX_FSMON_CHANGE_SECURITY},
    {"Monitor File Attributes Changes", DRX_FSMON_CHANGE_ATTRIBUTES},
    {"Monitor Directory Name Changes", DRX_FSMON_CHANGE_DIR_NAME},
};

// Constexpr, so the assertion below can work out the union of the rows while compiling.
constexpr u32 RowMask() {
  u32 mask = 0;
  for (const FlagRow& row : kRows) mask |= row.bit;
  return mask;
}
// Adding or removing a bit in the table alone stops the build; the table and the default constant
// have to change together.
static_assert(RowMask() == DRX_FSMON_DEFAULT_FLAGS, "the rows together are the default monitor flags");

}  // namespace monflags_dlg

void DRX_ToggleCurrentFlag(QTreeWidget* list) {
  QTreeWidgetItem* item = list->currentItem();
  // A row can stay current after Ctrl+click has deselected it, so being current is not enough to
  // toggle it.
  if (item == nullptr || !item->isSelected()) return;
  item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void DRX_AddFlagRow(QTreeWidget* list, u32 bit, const char* label, u32 mask) {
  auto* item = new QTreeWidgetItem(list);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(0, (mask & bit) != 0 ? Qt::Checked : Qt::Unchecked);
  // DRX_GetTickedFlags reads the bit back from this role, so both must use the same column and
  // role.
  item->setData(0, Qt::UserRole, QVariant(bit));
  item->setText(1, QString::fromUtf8(label));
}

u32 DRX_GetTickedFlags(const QTreeWidget* list) {
  u32 mask = 0;
  // Looks at top-level rows only; an empty list, or one with nothing ticked, gives 0.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    if (item->checkState(0) == Qt::Checked) mask |= item->data(0, Qt::UserRole).toUInt();
  }
  return mask;
}

DRX_SyncMonFlagsDlg::DRX_SyncMonFlagsDlg(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("Select File System Changes To Monitor"));
  layout_ = new QVBoxLayout(this);

  list_ = new QTreeWidget(this);
  KRL_SetupList(list_);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QString(), QStringLiteral("Monitor File System Changes")});
  list_->header()->resizeSection(0, 22);
  list_->header()->resizeSection(1, 200);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncMonFlagsDlg::FlagClicked);
  layout_->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(10);
  ok_button_ = new DRX_ToolButton(this, "Ok", 60);
  connect(ok_button_, &QToolButton::clicked, this, &QDialog::accept);
  buttons->addWidget(ok_button_);
  cancel_button_ = new DRX_ToolButton(this, "Cancel", 60);
  connect(cancel_button_, &QToolButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel_button_);
  layout_->addLayout(buttons);

  // At least 400 x 200, more when the desktop's fonts make the rows wider.
  setMinimumSize(QSize(400, 200).expandedTo(minimumSizeHint()));
  list_->setFocus();
}

int DRX_SyncMonFlagsDlg::SetFlags(u32 mask) {
  FillFlags(mask);
  return 1;
}

u32 DRX_SyncMonFlagsDlg::GetFlags() const { return DRX_GetTickedFlags(list_); }

// The signal's item and column are ignored: the toggle acts on the list's current row, whichever
// column was hit.
void DRX_SyncMonFlagsDlg::FlagClicked(QTreeWidgetItem*, int) { DRX_ToggleCurrentFlag(list_); }

void DRX_SyncMonFlagsDlg::FillFlags(u32 mask) {
  // Lets SetFlags be called again: without the clear the rows would double, and ticks from the
  // earlier mask would still be ORed into the result.
  list_->clear();
  for (const monflags_dlg::FlagRow& row : monflags_dlg::kRows) DRX_AddFlagRow(list_, row.bit, row.label, mask);
}
