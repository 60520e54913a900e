// The sync command editor's frame: the page tree, the page stack and the bottom row.
#include "libpanes/drx_synccommanddlg.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_synccommandtaba.h"
#include "libpanes/drx_synccommandtabe.h"
#include "libpanes/drx_synccommandtabf.h"
#include "libpanes/drx_synccommandtabg.h"
#include "libpanes/drx_synccommandtabm.h"
#include "libpanes/drx_synccommandtabo.h"
#include "libpanes/drx_synccommandtabp.h"
#include "libpanes/drx_synccommandtabr.h"

namespace {

// Builds a modal editor around one sync command: a tree on the left picks which page of a stack is
// visible, and a row below holds two combos and the closing buttons. The list of pages ties it
// together, because loading, checking and storing all walk it in tree order. Values go from the
// command into the pages in FillDialog and come back in UpdateCommand, which the caller runs.
// Between the two, Accept asks the pages whether their inputs may stand and then passes through
// the caller's check in accept().
constexpr const char* kTreeStyle =
    "QTreeWidget { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.05 #dae8f4, stop: 0.92 #dae8f4, stop: 1.0 #b0c8d8); }";

}  // namespace

DRX_SyncCommandDlg::DRX_SyncCommandDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                       DRX_ConfigObj* params, DRX_SyncCommand* command, int isSave)
    : QDialog(parent), config_(config), user_(user), params_(params) {
  setModal(true);
  // Without a command, or with an unnamed one, the window gets the generic title.
  const char* name = command != nullptr ? command->GetName() : "";
  setWindowTitle(name[0] != '\0' ? QString::fromUtf8(name) : QStringLiteral("Synchronize Directories"));

  main_layout_ = new QVBoxLayout(this);
  auto* body = new QHBoxLayout();
  // Stretch 1 here against 0 for the bottom row gives added height to the tree and the pages.
  main_layout_->addLayout(body, 1);

  tab_tree_ = new QTreeWidget(this);
  tab_tree_->setFixedWidth(120);
  tab_tree_->setStyleSheet(QString::fromUtf8(kTreeStyle));
  tab_tree_->setRootIsDecorated(false);
  tab_tree_->setUniformRowHeights(true);
  tab_tree_->setSortingEnabled(false);
  tab_tree_->setItemsExpandable(false);
  tab_tree_->setAllColumnsShowFocus(true);
  tab_tree_->setIconSize(QSize(32, 32));
  tab_tree_->setColumnCount(2);
  tab_tree_->setHeaderLabels({QString(), QStringLiteral("Tab Name")});
  tab_tree_->header()->setSectionsMovable(false);
  tab_tree_->header()->resizeSection(0, 36);
  tab_tree_->header()->resizeSection(1, 60);
  tab_tree_->header()->hide();
  connect(tab_tree_, &QTreeWidget::itemClicked, this, &DRX_SyncCommandDlg::TabSelected);
  connect(tab_tree_, &QTreeWidget::itemDoubleClicked, this, &DRX_SyncCommandDlg::TabSelected);
  body->addWidget(tab_tree_);
  body->addSpacing(6);

  pages_ = new QStackedWidget(this);
  pages_->setContentsMargins(0, 0, 0, 0);
  body->addWidget(pages_, 1);

  KRL_ConfigUser* options = user;
  // The Rules page takes its rule list at construction, before FillDialog runs, so the constructor
  // and FillDialog must be given the same command.
  DRX_SearchRuleList* rules = command != nullptr ? command->GetSearchRules() : nullptr;
  // The order of these calls fixes the tree order, the page shown at opening and the order in
  // which pages are loaded, checked and stored. Each name is also the key that TabSelected looks
  // up, so no two pages may share one.
  AddTab(new DRX_SyncCommandTabG(pages_, config, options, params), ":/images/dir_32px.png", "Dirs");
  AddTab(new DRX_SyncCommandTabA(pages_, config, user, params), ":/images/pjobs_32px.png", "Schedule");
  AddTab(new DRX_SyncCommandTabP(pages_, config, user), ":/images/options_32px.png", "Advanced");
  AddTab(new DRX_SyncCommandTabF(pages_, config, user, params), ":/images/profile_32px.png", "Options");
  AddTab(new DRX_SyncCommandTabO(pages_, config, user), ":/images/advanced_options_32px.png", "Speed");
  AddTab(new DRX_SyncCommandTabR(pages_, config, options, params, rules), ":/images/select_32px.png", "Rules");
  AddTab(new DRX_SyncCommandTabE(pages_, config), ":/images/exclude_32px.png", "Exclude");
  AddTab(new DRX_SyncCommandTabM(pages_, config, user, params), ":/images/profiles_32px.png", "Misc");
  // Every page's row stays in sight: the tree never scrolls, whatever the dialog's height.
  int rows_height = 2 * tab_tree_->frameWidth();
  // The sum starts with the frame's top and bottom edges: eight rows of 34 pixels in a 1-pixel
  // frame would need 2 + 8 * 34 = 274 pixels.
  for (int row = 0; row < tab_tree_->topLevelItemCount(); ++row) rows_height += tab_tree_->sizeHintForRow(row);
  tab_tree_->setMinimumHeight(rows_height);

  auto* line = new QFrame(this);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setFixedHeight(10);
  main_layout_->addWidget(line);

  auto* bottom = new QHBoxLayout();
  main_layout_->addLayout(bottom, 0);
  status_combo_ = new QComboBox(this);
  // Sizes from the layout are minimums: Linux fonts are wider than the ones they were made for.
  status_combo_->setMinimumWidth(120);
  status_combo_->setFixedHeight(KRL_CONTROL_HEIGHT);
  status_combo_->addItems({QStringLiteral("Passive Command"), QStringLiteral("Active Command")});
  bottom->addWidget(status_combo_);
  proc_mode_combo_ = new QComboBox(this);
  proc_mode_combo_->setFixedHeight(KRL_CONTROL_HEIGHT);
  proc_mode_combo_->addItems({QStringLiteral("Sync With Preview"), QStringLiteral("Sync Without Preview")});
  bottom->addWidget(proc_mode_combo_);
  bottom->addStretch();
  // isSave changes just the label and the icon; both variants close through the same checks.
  accept_button_ = new DRX_ToolButton(this, isSave ? "Save" : "Sync", 60,
                                      isSave ? ":/images/save_16px.png" : ":/images/preview_16px.png");
  // This is Accept with a capital, which checks the pages; connecting the lower-case accept()
  // would skip them. Cancel goes straight to reject, as nothing has been written that would need
  // undoing.
  connect(accept_button_, &QToolButton::clicked, this, &DRX_SyncCommandDlg::Accept);
  bottom->addWidget(accept_button_);
  cancel_button_ = new DRX_ToolButton(this, "Cancel", 60);
  connect(cancel_button_, &QToolButton::clicked, this, &QDialog::reject);
  bottom->addWidget(cancel_button_);

  // 560 x 280 at least, and never smaller than what the pages need.
  setMinimumSize(QSize(560, 280).expandedTo(minimumSizeHint()));
  // Width and height are raised separately: a hint of 520 x 400 with a minimum of 560 x 280 opens
  // at 560 x 400.
  resize(sizeHint().expandedTo(minimumSize()));
  tab_tree_->setFocus();
}

DRX_SyncCommandDlg::~DRX_SyncCommandDlg() = default;

// Registers a page in three places that must agree: the stack that displays it, the list that
// finds it by name and the tree row that carries the same name as text.
int DRX_SyncCommandDlg::AddTab(DRX_SyncCommandTab* tab, const char* iconPath, const char* name) {
  pages_->addWidget(tab);
  tabs_.AddItemToTail(tab, name);
  auto* item = new QTreeWidgetItem(tab_tree_);
  item->setIcon(0, QIcon(QString::fromUtf8(iconPath)));
  item->setText(1, QString::fromUtf8(name));
  // The stack shows its first page by itself, so selecting the first row makes the tree match it.
  if (tab_tree_->topLevelItemCount() == 1) {
    item->setSelected(true);
    tab_tree_->setCurrentItem(item);
  }
  return 1;
}

// Works from the tree's current row and not from the arguments. A Ctrl-click can leave that row
// unselected, and then the visible page stays.
void DRX_SyncCommandDlg::TabSelected(QTreeWidgetItem*, int) {
  QTreeWidgetItem* current = tab_tree_->currentItem();
  if (current == nullptr || !current->isSelected()) return;
  DRX_SyncCommandTab* tab = nullptr;
  if (GetTab(current->text(1).toUtf8().constData(), &tab)) pages_->setCurrentWidget(tab);
}

int DRX_SyncCommandDlg::GetTab(const char* name, DRX_SyncCommandTab** tab) {
  auto* item = tabs_.GetListItem(name);
  if (item == nullptr) return 0;
  // A null `tab` turns the call into a test of whether the page exists.
  if (tab != nullptr) *tab = item->GetData();
  return 1;
}

int DRX_SyncCommandDlg::FillDialog(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  for (auto* item = tabs_.GetHead(); item != nullptr; item = item->GetNext()) {
    item->GetData()->FillSyncCommand(command);
  }
  // The combo index is the stored code itself, here and in UpdateCommand, so the order of the
  // items added in the constructor must not change: index 0 is the passive command, 1 the active
  // one.
  status_combo_->setCurrentIndex(static_cast<int>(command->GetCommandStatus()));
  proc_mode_combo_->setCurrentIndex(static_cast<int>(command->GetProcMode()));
  return 1;
}

int DRX_SyncCommandDlg::UpdateCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  int stored = 1;
  for (auto* item = tabs_.GetHead(); item != nullptr; item = item->GetNext()) {
    // A failing page does not end the loop: the later pages and both combos are still stored, so
    // after a result of 0 the command may hold a mix of old and new values.
    if (!item->GetData()->UpdateSyncCommand(command)) stored = 0;
  }
  command->SetCommandStatus(static_cast<u32>(status_combo_->currentIndex()));
  command->SetProcMode(static_cast<u32>(proc_mode_combo_->currentIndex()));
  return stored;
}

void DRX_SyncCommandDlg::Accept() {
  for (auto* item = tabs_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (!item->GetData()->ValidateInputs()) {
      pages_->setCurrentWidget(item->GetData());
      return;
    }
  }
  // Reached when no page refused; the call lands in the override below, where the caller's check
  // still has its say.
  accept();
}

// Overriding the slot puts the caller's check in front of every close with Accepted that goes
// through accept(), not just the button's. If the check fails, QDialog::accept is not reached and
// the dialog stays open.
void DRX_SyncCommandDlg::accept() {
  if (PassesAcceptCheck()) QDialog::accept();
}
