// The "Exclude" page of the sync command editor.
#include "libpanes/drx_synccommandtabe.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include "libbase/drx_configobj.h"
#include "libbase/drx_field.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace panes_tabe {

// The exclude list keeps the paths' full length (the input dialog's 4096-byte limit).
constexpr u32 kPathBufferSize = 4096;

// The icon depends on the first character alone: "$work" gets the action folder, "/work" the plain
// one. Whoever changes a row's text must set its icon again.
QIcon RowIcon(const QString& path) {
  return QIcon(path.startsWith(QLatin1Char('$')) ? QStringLiteral(":/images/folder_action_16px.png")
                                                 : QStringLiteral(":/images/folder_16px.png"));
}

// The fixed 40 x 58 pixels hold a 32-pixel icon with one line of text under it, so a label has to
// stay short.
QToolButton* PageButton(QWidget* parent, const char* text, const char* icon) {
  auto* button = new QToolButton(parent);
  button->setText(QString::fromUtf8(text));
  button->setIcon(QIcon(QString::fromUtf8(icon)));
  button->setIconSize(QSize(32, 32));
  button->setFixedSize(40, 58);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  return button;
}

void ShowExists(QWidget* parent) { KRL_MessageBox(parent, QStringLiteral("The specified exclude directory already exists.")); }

// An empty text would store a nameless field: refused with a box.
int RefuseEmpty(QWidget* parent, const char* path) {
  // Returns 1 for a refusal, so that callers can chain it with other reasons to stop. Just the
  // empty text counts; a single blank passes.
  if (*path != '\0') return 0;
  KRL_WarningBox(parent, QStringLiteral("Please enter an exclude directory."));
  return 1;
}

}  // namespace panes_tabe

// The view is a child of the page it points to, so the pointer stays valid as long as the view
// exists.
DRX_ExcludeDirsView::DRX_ExcludeDirsView(DRX_SyncCommandTabE* page) : QTreeWidget(page), page_(page) {}

// The menu's actions are slots of the page, so the request is handed over instead of being handled
// in the view.
void DRX_ExcludeDirsView::contextMenuEvent(QContextMenuEvent* event) { page_->ShowContextMenu(event); }

DRX_SyncCommandTabE::DRX_SyncCommandTabE(QWidget* parent, KRL_Config* /*config*/)
    : DRX_SyncCommandTab(parent), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  list_ = new DRX_ExcludeDirsView(this);
  KRL_SetupList(list_);
  // Several rows can be selected for Del at once, while editing works on the current row alone.
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHeaderLabels({QString(), QStringLiteral("Exclude Directories")});
  list_->header()->resizeSection(0, 22);
  list_->header()->resizeSection(1, 120);
  list_->setFocus();
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncCommandTabE::ExcludeDirClicked);
  layout_->addWidget(list_, 1);

  auto* buttons = new QVBoxLayout;
  add_ = panes_tabe::PageButton(this, "Add", ":/images/add_ydir_32px.png");
  delete_ = panes_tabe::PageButton(this, "Del", ":/images/del_ydir_32px.png");
  buttons->addWidget(add_, 32);
  buttons->addWidget(delete_, 32);
  connect(add_, &QToolButton::clicked, this, &DRX_SyncCommandTabE::AddExcludeDir);
  connect(delete_, &QToolButton::clicked, this, &DRX_SyncCommandTabE::DeleteExcludeDir);
  layout_->addLayout(buttons, 0);
}

// Does not look for duplicates: FillSyncCommand relies on that to show a record as it is, and
// AddExcludeDir asks IsExcludeDirListed first.
int DRX_SyncCommandTabE::AddExcludeDirItem(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  const QString text = QString::fromUtf8(path);
  auto* row = new QTreeWidgetItem(list_);
  row->setIcon(0, panes_tabe::RowIcon(text));
  row->setText(1, text);
  list_->scrollToItem(row);
  return 1;
}

// Compares UTF-8 bytes without normalising, so "/data/a", "/data/A" and "/data/a/" are three
// different directories. A null path becomes the empty text, which matches no row because empty
// rows are refused on adding and editing.
int DRX_SyncCommandTabE::IsExcludeDirListed(const char* path) {
  const QByteArray wanted(path != nullptr ? path : "");
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (list_->topLevelItem(i)->text(1).toUtf8() == wanted) return 1;
  }
  return 0;
}

int DRX_SyncCommandTabE::FillSyncCommand(DRX_SyncCommand* command) {
  // Clearing first lets the page be filled again without doubling its rows.
  list_->clear();
  DRX_ConfigObj* record = command->GetExcludeDirs();
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    // The path is the field's name and its value is not read; a field with an empty name gets no
    // row.
    AddExcludeDirItem(field->GetName());
  }
  return 1;
}

int DRX_SyncCommandTabE::UpdateSyncCommand(DRX_SyncCommand* command) {
  // Built aside and swapped in: a failed step leaves the command's record as it was. A
  // directory listed twice (from a record that held it twice) is stored twice.
  DRX_ConfigObj rows("ExcludeDirs");
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    const QByteArray path = list_->topLevelItem(i)->text(1).toUtf8();
    // Mirrors FillSyncCommand: the path goes in as the name, with an empty value.
    if (!rows.AddField(path.constData(), "", 0)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandTabE::UpdateSyncCommand: cannot store the excluded directories");
      return 0;
    }
  }
  // The command's record changes at this one point, and the result of the swap is the page's own
  // result.
  return command->GetExcludeDirs()->SwapChildren(rows);
}

void DRX_SyncCommandTabE::AddExcludeDir() {
  DRX_InputDlg dialog(this, "Add Exclude Directory", 1, 0);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  char path[panes_tabe::kPathBufferSize];
  // The order matters: RefuseEmpty may look at `path` only after GetInputValue has filled it.
  if (!dialog.GetInputValue(path, sizeof(path), 0) || panes_tabe::RefuseEmpty(this, path)) return;
  if (IsExcludeDirListed(path)) {
    panes_tabe::ShowExists(this);
    return;
  }
  AddExcludeDirItem(path);
}

void DRX_SyncCommandTabE::EditExcludeDir() {
  QTreeWidgetItem* row = list_->currentItem();
  // Editing needs a row that is both current and selected; after a deselection there is nothing to
  // edit.
  if (row == nullptr || !row->isSelected()) return;
  const QByteArray old = row->text(1).toUtf8();
  DRX_InputDlg dialog(this, "Edit Exclude Directory", 1, 0);
  dialog.FillDialog(old.constData());
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  char path[panes_tabe::kPathBufferSize];
  // The comparison with the old text has to come before the duplicate check. Otherwise confirming
  // an unchanged path would find the row itself and report it as already existing.
  if (!dialog.GetInputValue(path, sizeof(path), 0) || old == path || panes_tabe::RefuseEmpty(this, path)) return;
  if (IsExcludeDirListed(path)) {
    panes_tabe::ShowExists(this);
    return;
  }
  const QString text = QString::fromUtf8(path);
  // Changing "/work" to "$work" changes the kind of icon too, so it is chosen anew with the text.
  row->setIcon(0, panes_tabe::RowIcon(text));
  row->setText(1, text);
}

// A double-click has already made its row current, so the arguments are not needed.
void DRX_SyncCommandTabE::ExcludeDirClicked(QTreeWidgetItem* /*item*/, int /*column*/) { EditExcludeDir(); }

// Deletes by rebuilding: the texts of the unselected rows are copied, the list is emptied and the
// copies are added again in their order. From a, b and c with b selected, a and c remain. With
// nothing selected, the same rows come back.
void DRX_SyncCommandTabE::DeleteExcludeDir() {
  QStringList kept;
  for (int i = 0; i < list_->topLevelItemCount(); ++i) {
    if (!list_->topLevelItem(i)->isSelected()) kept << list_->topLevelItem(i)->text(1);
  }
  // The texts must have been copied by now, since clear() deletes the row items.
  list_->clear();
  for (const QString& path : kept) AddExcludeDirItem(path.toUtf8().constData());
}

// Edit acts on the current row and Delete on all selected ones, just as double-click and the Del
// button do.
void DRX_SyncCommandTabE::ShowContextMenu(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* add = menu.addAction(QIcon(QStringLiteral(":/images/add_blue_16px.png")), QStringLiteral("Add Directory ..."));
  menu.addSeparator();
  QAction* edit = menu.addAction(QIcon(QStringLiteral(":/images/options_16px.png")), QStringLiteral("Edit Directory ..."));
  menu.addSeparator();
  QAction* remove = menu.addAction(QIcon(QStringLiteral(":/images/close_16px.png")), QStringLiteral("Delete Directory"));
  connect(add, &QAction::triggered, this, &DRX_SyncCommandTabE::AddExcludeDir);
  connect(edit, &QAction::triggered, this, &DRX_SyncCommandTabE::EditExcludeDir);
  connect(remove, &QAction::triggered, this, &DRX_SyncCommandTabE::DeleteExcludeDir);
  // The menu is a local object, so its actions have to be triggered before this function returns.
  KRL_GetUiServices()->ExecMenu(&menu, event->globalPos());
}
