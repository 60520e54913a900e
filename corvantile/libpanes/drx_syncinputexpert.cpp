// The multi-pair input.
#include "libpanes/drx_syncinputexpert.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "libcore/command/syncpair.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncpairdlg.h"

// Edits a command's list of source and destination pairs on a private copy, so the command changes
// only when UpdateSyncCommand writes the copy back. FillSyncCommand loads the copy, and the
// buttons, the double click and the context menu then change it. The visible rows are rebuilt from
// the copy after a change and hold only pair ids, through which a selected row is traced back to
// its pair. ValidateInputs checks the copy, not the command, and UpdateSyncCommand does not call
// it.
void DRX_PairList::contextMenuEvent(QContextMenuEvent* event) { owner_->ShowContextMenu(event->globalPos()); }

DRX_SyncInputExpert::DRX_SyncInputExpert(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user,
                                         DRX_ConfigObj* params)
    : DRX_SyncInputWidget(parent, config, user, params), copy_(user), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 3, 0, 3);
  // The widget is passed twice, as the Qt parent and as the owner to which the list forwards its
  // context menu event.
  pair_list_ = new DRX_PairList(this, this);
  KRL_SetupList(pair_list_);
  pair_list_->setColumnCount(3);
  pair_list_->setHeaderLabels({QString(), QStringLiteral("Source"), QStringLiteral("Destination")});
  pair_list_->header()->resizeSection(0, 22);
  pair_list_->header()->resizeSection(1, 160);
  connect(pair_list_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncInputExpert::PairClicked);
  layout_->addWidget(pair_list_, 1);

  auto* buttons = new QVBoxLayout();
  add_ = DRX_MakeSquareButton(this, "", ":/images/add_blue_16px.png", "Add");
  edit_ = DRX_MakeSquareButton(this, "", ":/images/options_16px.png", "Edit");
  delete_ = DRX_MakeSquareButton(this, "", ":/images/close_16px.png", "Delete");
  buttons->addWidget(add_);
  buttons->addStretch();
  buttons->addWidget(edit_);
  buttons->addStretch();
  buttons->addWidget(delete_);
  layout_->addLayout(buttons);
  connect(add_, &QToolButton::clicked, this, &DRX_SyncInputExpert::AddPair);
  connect(edit_, &QToolButton::clicked, this, &DRX_SyncInputExpert::EditPair);
  connect(delete_, &QToolButton::clicked, this, &DRX_SyncInputExpert::DeletePair);
}

// With a null command or a failed load it returns 0 before the view is touched, so the rows stay
// as they were.
int DRX_SyncInputExpert::FillSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr || !copy_.SetContent(command)) return 0;
  return UpdatePairView();
}

int DRX_SyncInputExpert::UpdateSyncCommand(DRX_SyncCommand* command) {
  return DRX_ReplacePairList(command, &copy_, user_, "DRX_SyncInputExpert::UpdateSyncCommand");
}

// Returns 1 without showing anything when the copy is valid. Otherwise the text Validate left in
// the buffer is shown as a warning and the result is 0.
int DRX_SyncInputExpert::ValidateInputs() {
  char message[DRX_SYNC_MESSAGE_SIZE] = "";
  if (copy_.Validate(message, sizeof message)) return 1;
  KRL_WarningBox(this, QString::fromUtf8(message));
  return 0;
}

// Rebuilds all rows in the order of the copy. Clearing the tree drops the selection too, so a
// caller that wants to keep it must call SelectPair afterwards.
int DRX_SyncInputExpert::UpdatePairView() {
  pair_list_->clear();
  const QIcon folder(QStringLiteral(":/images/folder_16px.png"));
  for (auto* item = copy_.GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = item->GetData();
    auto* row = new QTreeWidgetItem(pair_list_);
    row->setIcon(0, folder);
    // The id, not the pointer, ties the row to its pair; SelectPair and SelectedPair both read it
    // from this column and role.
    row->setData(0, Qt::UserRole, QVariant(pair->GetId()));
    row->setText(1, QString::fromUtf8(pair->GetSource()));
    row->setText(2, QString::fromUtf8(pair->GetDest()));
  }
  return 1;
}

// Returns 1 even when no row has the id; the selection is then simply left cleared.
int DRX_SyncInputExpert::SelectPair(u32 id) {
  pair_list_->clearSelection();
  pair_list_->clearFocus();
  for (int i = 0; i < pair_list_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = pair_list_->topLevelItem(i);
    if (row->data(0, Qt::UserRole).toUInt() != id) continue;
    // The row is made both current and selected, because SelectedPair accepts nothing less.
    pair_list_->setCurrentItem(row);
    row->setSelected(true);
    pair_list_->scrollToItem(row);
    pair_list_->setFocus();
    break;
  }
  return 1;
}

void DRX_SyncInputExpert::ShowContextMenu(const QPoint& globalPos) {
  QMenu menu(this);
  connect(menu.addAction(QIcon(QStringLiteral(":/images/options_16px.png")), QStringLiteral("Edit ...")),
          &QAction::triggered, this, &DRX_SyncInputExpert::EditPair);
  menu.addSeparator();
  connect(menu.addAction(QIcon(QStringLiteral(":/images/move_up_16px.png")), QStringLiteral("Move Up ...")),
          &QAction::triggered, this, &DRX_SyncInputExpert::MoveUp);
  connect(menu.addAction(QIcon(QStringLiteral(":/images/move_down_16px.png")), QStringLiteral("Move Down ...")),
          &QAction::triggered, this, &DRX_SyncInputExpert::MoveDown);
  menu.addSeparator();
  connect(menu.addAction(QIcon(QStringLiteral(":/images/close_16px.png")), QStringLiteral("Delete")),
          &QAction::triggered, this, &DRX_SyncInputExpert::DeletePair);
  // The menu is a local object, so it has to be run to its end here. The chosen action calls its
  // slot, which finds the pair through the list's selection, not through the click position.
  KRL_GetUiServices()->ExecMenu(&menu, globalPos);
}

// A current row that is not selected counts as no choice. In that case, or when the id is no
// longer in the copy, the user sees the given text and the caller gets null and must stop.
DRX_SyncPair* DRX_SyncInputExpert::SelectedPair(const char* text) {
  QTreeWidgetItem* row = pair_list_->currentItem();
  DRX_SyncPair* pair = row != nullptr && row->isSelected() ? copy_.GetPair(row->data(0, Qt::UserRole).toUInt()) : nullptr;
  if (pair == nullptr) KRL_MessageBox(this, QString::fromUtf8(text));
  return pair;
}

void DRX_SyncInputExpert::PairClicked(QTreeWidgetItem*, int) { EditPair(); }

void DRX_SyncInputExpert::AddPair() {
  DRX_SyncPairDlg dialog(this, config_, user_, params_, &copy_, 0);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  DRX_SyncPair* pair = nullptr;
  // The dialog writes into an existing pair, so an empty one is added first. This happens only
  // after the dialog is accepted, so cancelling leaves the copy untouched.
  if (!copy_.AddSyncPair("", "", 0, &pair)) return;
  // A pair the dialog could not fill completely is not kept half-made.
  if (!dialog.UpdateSyncPair(pair)) copy_.DeleteSyncPair(pair->GetId());
  UpdatePairView();
}

void DRX_SyncInputExpert::EditPair() {
  DRX_SyncPair* pair = SelectedPair("Select directories to edit");
  if (pair == nullptr) return;
  DRX_SyncPairDlg dialog(this, config_, user_, params_, &copy_, 1);
  dialog.FillSyncPair(pair);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  dialog.UpdateSyncPair(pair);
  UpdatePairView();
}

void DRX_SyncInputExpert::DeletePair() {
  DRX_SyncPair* pair = SelectedPair("Select directories to delete");
  if (pair == nullptr) return;
  // Any answer other than Yes, including closing the box, keeps the pair.
  if (KRL_GetUiServices()->MessageBox(this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
                                      QStringLiteral("Are you sure you want to delete selected directories?"),
                                      QMessageBox::Yes | QMessageBox::No, Qt::PlainText) != QMessageBox::Yes) {
    return;
  }
  copy_.DeleteSyncPair(pair->GetId());
  // Rebuilding at once removes the row that still carries the deleted pair's id.
  UpdatePairView();
}

void DRX_SyncInputExpert::MovePair(int up) {
  DRX_SyncPair* pair = SelectedPair("Select directories to move");
  if (pair == nullptr) return;
  // The id is taken first because the rebuild below loses the selection. With pairs A, B, C,
  // moving B up gives B, A, C, and B is selected again, so a repeated move carries the same pair
  // on.
  const u32 id = pair->GetId();
  if (up) {
    copy_.GetPairList()->MoveItemUp(id);
  } else {
    copy_.GetPairList()->MoveItemDown(id);
  }
  UpdatePairView();
  SelectPair(id);
}

void DRX_SyncInputExpert::MoveUp() { MovePair(1); }

void DRX_SyncInputExpert::MoveDown() { MovePair(0); }
