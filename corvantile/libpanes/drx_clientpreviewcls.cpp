// The preview dialog's category panel: the mode combo, the filter banner, the display's
// progress bar and the clear-filter button, the category view, the classifier's start and
// stop, and the category filter of the action view.
#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QResizeEvent>
#include <QSplitter>
#include <QToolButton>

#include <string>
#include <vector>

#include "libcore/config/syncconfiguser.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_clientpreviewdlg.h"
#include "libpanes/drx_clsfilters.h"
#include "libpanes/drx_syncclsview.h"


// Lays the controls out from left to right in a strip of fixed height and adds it to the splitter,
// which must exist by now. The banner, progress bar and clear button start in the state for no
// filter.
int DRX_ClientPreviewDlg::CreateClsPanel() {
  auto* panel = new QFrame(splitter_);
  panel->setFixedHeight(24);
  auto* layout = new QHBoxLayout(panel);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  // Each call adds a sunken line with stretch 1. The two lines, one on each side of the banner,
  // therefore share the spare width equally and the other controls keep their places between them.
  auto addLine = [panel, layout] {
    auto* line = new QFrame(panel);
    line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    line->setFixedHeight(18);
    layout->addWidget(line, 1);
    layout->addSpacing(10);
  };
  cls_mode_ = new QComboBox(panel);
  cls_mode_->setFixedHeight(22);
  cls_mode_->setMinimumWidth(210);  // wider when a mode's text needs it
  cls_mode_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  cls_mode_->setMaxVisibleItems(20);
  // Filled and set to its first entry before the signal is connected; otherwise ClsModeChanged
  // would stop and start the classifier while the panel is still being built.
  DRX_FillClsModeCombo(cls_mode_);
  cls_mode_->setCurrentIndex(0);
  connect(cls_mode_, &QComboBox::currentIndexChanged, this, &DRX_ClientPreviewDlg::ClsModeChanged);
  layout->addWidget(cls_mode_);
  layout->addSpacing(12);
  addLine();
  cls_banner_ = new DRX_StatusLabel(panel);
  cls_banner_->setFixedHeight(20);
  cls_banner_->setFixedWidth(220);
  cls_banner_->SetStatusString(0, "File Categories");
  layout->addWidget(cls_banner_);
  layout->addSpacing(10);
  addLine();
  cls_progress_ = new QProgressBar(panel);
  cls_progress_->setFixedHeight(18);
  cls_progress_->setFixedWidth(120);
  cls_progress_->setRange(0, 100);
  cls_progress_->setValue(100);
  cls_progress_->setTextVisible(true);
  cls_progress_->setStyleSheet(QString::fromUtf8(DRX_PREVIEW_IDLE_PROGRESS_STYLE));
  layout->addWidget(cls_progress_);
  layout->addSpacing(4);
  cls_clear_ = new QToolButton(panel);
  cls_clear_->setAutoRaise(true);
  cls_clear_->setToolButtonStyle(Qt::ToolButtonIconOnly);
  cls_clear_->setIconSize(QSize(16, 16));
  cls_clear_->setIcon(QIcon(QStringLiteral(":/images/clear_16px.png")));
  cls_clear_->setToolTip(QStringLiteral("Clear File Filter"));
  // Enabled by ClsSetFilters once a filtered display has started, and disabled again by
  // ClsClearFilters.
  cls_clear_->setEnabled(false);
  connect(cls_clear_, &QToolButton::clicked, this, &DRX_ClientPreviewDlg::ClsClearFilters);
  layout->addWidget(cls_clear_);
  layout->addSpacing(3);
  splitter_->addWidget(panel);
  cls_panel_ = panel;
  return 1;
}

int DRX_ClientPreviewDlg::CreateClsView() {
  cls_view_ = new DRX_SyncClsView(splitter_);
  splitter_->addWidget(cls_view_);
  // The model is a member of the dialog and the view only refers to it. Setting it also gives the
  // view the selection model that ClsUpdateView and ClsSetFilters read.
  cls_view_->setModel(&cls_model_);
  cls_view_->header()->hide();
  // Several categories can be selected together, and ClsSetFilters passes the names of them all to
  // one filter.
  cls_view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(cls_view_, &QTreeView::doubleClicked, this, &DRX_ClientPreviewDlg::ClsItemClicked);
  cls_view_->SetContextMenuHandler([this](QContextMenuEvent* event) { ContextMenuEventCls(event); });
  cls_view_->SetKeyHandler([this](QKeyEvent* event) { KeyPressEventCls(event); });
  return 1;
}

// Falls back to the extension mode while the combo does not exist yet or has no current entry.
u32 DRX_ClientPreviewDlg::GetClsMode() const {
  const QVariant data = cls_mode_ != nullptr ? cls_mode_->currentData(Qt::UserRole) : QVariant();
  return data.isValid() ? data.toUInt() : DRX_CLS_BY_EXTENSION;
}

// Starts a new pass over the actions in the combo's mode. A pass still under way is stopped before
// its results are cleared, and the view is refreshed so that old categories don't stay visible.
// Returns 0 when the classifier refuses to start; cls_running_ is set only after a successful
// start.
int DRX_ClientPreviewDlg::StartCls() {
  const u32 mode = GetClsMode();
  if (classifier_.GetProcessStatus() != DRX_CLS_STATUS_IDLE) classifier_.StopProcess();
  classifier_.ClearAll();
  ClsUpdateView();
  last_cls_pass_ = 0;
  if (!classifier_.StartProcess(&actions_, mode)) return 0;
  cls_running_ = 1;
  return 1;
}

// Does more than halt the pass: the categories found so far are dropped and the view is refreshed
// to match.
int DRX_ClientPreviewDlg::StopCls() {
  if (classifier_.GetProcessStatus() != DRX_CLS_STATUS_IDLE) classifier_.StopProcess();
  classifier_.ClearAll();
  ClsUpdateView();
  cls_running_ = 0;
  return 1;
}

int DRX_ClientPreviewDlg::ClsUpdateView() {
  // Without a view there is no selection to keep, so only the model is brought up to date.
  if (cls_view_ == nullptr) return cls_model_.UpdateCategories();
  // The selection is remembered by name and made again on the new rows, which the reset of
  // the model reorders as the categories grow.
  QItemSelectionModel* selection = cls_view_->selectionModel();
  std::vector<std::string> names;
  for (const QModelIndex& row : selection->selectedRows()) {
    if (const DRX_ClsCategoryInfo* category = cls_model_.CategoryAt(row.row())) names.push_back(category->name);
  }
  selection->clearSelection();
  const int updated = cls_model_.UpdateCategories();
  for (const std::string& name : names) {
    // A category that is no longer in the model gives an invalid index, and its selection is
    // dropped.
    const QModelIndex row = cls_model_.index(name);
    // Select adds to the rows chosen in earlier rounds of the loop. Rows widens the choice to the
    // whole row, which selectedRows() needs to report it the next time.
    if (row.isValid()) selection->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  return updated;
}

void DRX_ClientPreviewDlg::ClsClearSelection() {
  if (cls_view_ == nullptr) return;
  cls_view_->selectionModel()->clearSelection();
  cls_view_->clearFocus();
}

// An active filter was built from categories of the former mode, so it is removed before the new
// pass starts. Without one the display is left running undisturbed. StopCls has already set
// cls_running_ to 0, which is what remains if StartCls fails.
void DRX_ClientPreviewDlg::ClsModeChanged(int /*index*/) {
  StopCls();
  if (cls_filter_active_) ClsClearFilters();
  StartCls();
}

void DRX_ClientPreviewDlg::ClsSetFilters() {
  const u32 mode = GetClsMode();
  // Checked before the display is stopped, so that a request with no categories leaves the action
  // view as it was.
  if (classifier_.GetTotalCategories() == 0) {
    KRL_MessageBox(this, QStringLiteral("No file categories to filter."));
    return;
  }
  display_.StopProcess(1);
  // Set before the filter is built, so that after a refused rule the menu's "Clear Filters" and
  // the Escape key still reach ClsClearFilters.
  cls_filter_active_ = 1;
  std::vector<std::string> names;
  for (const QModelIndex& row : cls_view_->selectionModel()->selectedRows()) {
    if (const DRX_ClsCategoryInfo* category = cls_model_.CategoryAt(row.row())) names.push_back(category->name);
  }
  // A name that does not parse or a refused rule leaves the feeder stopped with its filters
  // cleared; "Clear Filters" starts the full display again.
  if (!DRX_BuildClsFilter(mode, names, &display_, user_config_)) return;
  // The old rows go only once the new filter has been accepted; the display then fills the view
  // again from the start.
  ClearSyncView();
  if (!StartDisplay(1)) {
    cls_filter_active_ = 0;
    return;
  }
  SetDisplayActive();
  cls_banner_->SetStatusString(3, "File Filter is Active");
  cls_clear_->setEnabled(true);
}

// Stops the display before its rows are cleared and then starts it without the filter. The
// category selection goes too, so the next filter begins with a fresh choice.
void DRX_ClientPreviewDlg::ClsClearFilters() {
  display_.StopProcess(1);
  cls_filter_active_ = 0;
  cls_clear_->setEnabled(false);
  cls_banner_->SetStatusString(0, "File Categories");
  ClsClearSelection();
  ClearSyncView();
  if (StartDisplay(0)) SetDisplayActive();
}

// The clicked row is not needed: the filter is built from the selection, which the double click
// has already set.
void DRX_ClientPreviewDlg::ClsItemClicked(const QModelIndex& /*index*/) { ClsSetFilters(); }

int DRX_ClientPreviewDlg::ContextMenuEventCls(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* set = menu.addAction(QIcon(QStringLiteral(":/images/profiles_16px.png")),
                                QStringLiteral("Set Selected Filters ..."));
  // Without classified files there is nothing to choose from. ClsSetFilters still makes its own
  // check, because a double click reaches it without this menu.
  set->setEnabled(classifier_.GetTotalFiles() != 0);
  connect(set, &QAction::triggered, this, &DRX_ClientPreviewDlg::ClsSetFilters);
  QAction* clear = menu.addAction(QIcon(QStringLiteral(":/images/clear_16px.png")), QStringLiteral("Clear Filters"));
  clear->setEnabled(cls_filter_active_ != 0);
  connect(clear, &QAction::triggered, this, &DRX_ClientPreviewDlg::ClsClearFilters);
  KRL_GetUiServices()->ExecMenu(&menu, event->globalPos());
  return 1;
}

// Escape removes an active filter, and the selection with it; with no filter it clears just the
// selection. Other keys do nothing here.
int DRX_ClientPreviewDlg::KeyPressEventCls(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    if (cls_filter_active_) {
      ClsClearFilters();
    } else {
      ClsClearSelection();
    }
  }
  return 1;
}

void DRX_ClientPreviewDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A resize can arrive before CreateClsView has made the view.
  if (cls_view_ == nullptr) return;
  // Half of the width left after 284 pixels, shifted in favour of the name column. At a width of
  // 884 the share is 300, the name column gets 380 and the space column 219, together 599.
  const int share = (width() - 284) / 2;
  cls_view_->setColumnWidth(DRX_CLS_COLUMN_NAME, share + 80);
  cls_view_->setColumnWidth(DRX_CLS_COLUMN_SPACE, share - 81);
}
