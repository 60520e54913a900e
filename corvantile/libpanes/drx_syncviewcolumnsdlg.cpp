// The preview columns dialog: one table of the optional columns; the check rows are those of
// the editor's flag lists.
#include "libpanes/drx_syncviewcolumnsdlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncmonflagsdlg.h"

namespace viewcolumns_dlg {

// Lets the user tick optional preview columns and turns the ticks into a column mask. One constant
// table feeds both the list rows and the set of offered bits, so the two cannot drift apart.
// FillDialog builds the rows from a mask, the buttons and double clicks change their check boxes,
// and GetSelectedColumns reads the result back. The ticks live in the list alone, so FillDialog
// has to run before there is anything to read.
struct ColumnRow {
  const char* text;
  u32 bit;
};

// List order.
constexpr ColumnRow kColumns[] = {
    {"Sync Action Description", 4},
    {"Source File Name", 8},
    {"Source File Size", 16},
    {"Source File Modification Date", 32},
    {"Destination File Name", 256},
    {"Destination File Size", 512},
    {"Destination File Modification Date", 1024},
};

}  // namespace viewcolumns_dlg

// The table gives 4+8+16+32+256+512+1024 = 1852. DRX_SYNCVIEW_EXTENDED (1983) has 131 more, the
// bits 1, 2 and 128, which a caller has to keep itself.
u32 DRX_GetSyncViewColumnBits() {
  u32 bits = 0;
  for (const viewcolumns_dlg::ColumnRow& row : viewcolumns_dlg::kColumns) bits |= row.bit;
  return bits;
}

DRX_SyncViewColumnsDlg::DRX_SyncViewColumnsDlg(QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QStringLiteral("Select Sync Preview Columns"));
  layout_ = new QVBoxLayout(this);

  list_ = new QTreeWidget(this);
  KRL_SetupList(list_);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setColumnCount(2);
  list_->setHeaderLabels({QString(), QStringLiteral("Search Results Columns")});
  list_->header()->resizeSection(0, 24);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncViewColumnsDlg::ColumnClicked);
  layout_->addWidget(list_, 1);

  auto* separator = new QFrame(this);
  separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  separator->setFixedHeight(10);
  layout_->addWidget(separator);

  // Created without a parent; addLayout below hands it to layout_, which then owns it.
  buttons_ = new QHBoxLayout;
  select_all_ = new DRX_ToolButton(this, "Select All", 84, ":/images/select_16px.png");
  connect(select_all_, &QToolButton::clicked, this, &DRX_SyncViewColumnsDlg::SelectAllColumns);
  buttons_->addWidget(select_all_);
  unselect_all_ = new DRX_ToolButton(this, "Unselect All", 82);
  connect(unselect_all_, &QToolButton::clicked, this, &DRX_SyncViewColumnsDlg::UnselectAllColumns);
  buttons_->addWidget(unselect_all_);
  buttons_->addStretch(1);
  ok_ = new DRX_ToolButton(this, "Ok", 60);
  connect(ok_, &QToolButton::clicked, this, &QDialog::accept);
  buttons_->addWidget(ok_);
  cancel_ = new DRX_ToolButton(this, "Cancel", 60);
  connect(cancel_, &QToolButton::clicked, this, &QDialog::reject);
  buttons_->addWidget(cancel_);
  layout_->addLayout(buttons_);

  // At least 400 x 242, more when the fonts make the rows wider.
  setMinimumSize(QSize(400, 242).expandedTo(minimumSizeHint()));
  // Comes after all widgets are laid out, since the size hint behind the minimum depends on them.
  resize(minimumSize());
  ok_->setFocus();
}

DRX_SyncViewColumnsDlg::~DRX_SyncViewColumnsDlg() = default;

// Clearing first keeps a second call from doubling the rows, and drops any ticks not in the new
// mask. With mask 399 the rows 4, 8 and 256 start ticked, so an unchanged list reads back as 268.
int DRX_SyncViewColumnsDlg::FillDialog(unsigned long mask) {
  list_->clear();
  for (const viewcolumns_dlg::ColumnRow& row : viewcolumns_dlg::kColumns) AddColumn(row.text, row.bit, mask);
  return 1;
}

int DRX_SyncViewColumnsDlg::AddColumn(const char* text, unsigned long bit, unsigned long mask) {
  DRX_AddFlagRow(list_, static_cast<u32>(bit), text, static_cast<u32>(mask));
  return 1;
}

// Overwrites the target instead of merging into it; a null pointer gives 0.
int DRX_SyncViewColumnsDlg::GetSelectedColumns(unsigned long* mask) {
  if (mask == nullptr) return 0;
  *mask = GetSelectedColumns();
  return 1;
}

u32 DRX_SyncViewColumnsDlg::GetSelectedColumns() { return DRX_GetTickedFlags(list_); }

void DRX_SyncViewColumnsDlg::ColumnClicked(QTreeWidgetItem*, int) { DRX_ToggleCurrentFlag(list_); }

void DRX_SyncViewColumnsDlg::SelectAllColumns() { CheckAll(true); }

void DRX_SyncViewColumnsDlg::UnselectAllColumns() { CheckAll(false); }

// Changes only the check state in column 0.
void DRX_SyncViewColumnsDlg::CheckAll(bool checked) {
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    list_->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  }
}
