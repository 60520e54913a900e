// The preview dialog's window, its refresh cycle (status, paging, view, categories), the
// status banner and bar, Pause/Continue/Stop, accept and close, and the action view's columns.
#include "libpanes/drx_clientpreviewdlg.h"

#include <QAction>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimerEvent>
#include <QToolButton>

#include <algorithm>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_refusals.h"
#include "libkrlui/krl_status.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_syncview.h"

namespace preview_dialog {

// One page of 500 actions is fetched per refresh, while up to 1000 queued rows move into the view,
// so the view can drain faster than full pages arrive and the queue does not pile up behind the
// paging.
constexpr int kRefreshPeriodMs = 200;
constexpr u32 kPageSize = 500;
constexpr u32 kRowsPerTick = 1000;

constexpr u32 kStatusCompleted = 1;
constexpr u32 kStatusIdle = 10;
constexpr u32 kStatusActive = 11;
constexpr u32 kStatusPaused = 12;
constexpr u32 kStatusCanceled = 17;
constexpr u32 kStatusWithErrors = 22;

// Idle counts as running, so paging and Sync wait through it as they do through an active or
// paused run.
bool IsRunning(u32 status) { return status == kStatusIdle || status == kStatusActive || status == kStatusPaused; }
// This is not the opposite of IsRunning: a status in neither set turns Pause off and leaves Save
// and Select disabled, yet paging goes on, because paging tests !IsRunning alone.
bool IsFinal(u32 status) {
  return status == kStatusCompleted || status == kStatusCanceled || status == kStatusWithErrors;
}

constexpr const char* kBusyProgressStyle =
    "QProgressBar { color: #302010; font-weight: bold; border: 1px solid #AE912D; text-align: center;} "
    "QProgressBar::chunk { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0.0 #F2EBBB, "
    "stop: 0.5 #F2DA55, stop: 1.0 #F2EBBB); width: 1px; }";

QString Utf8(const std::string& text) { return QString::fromUtf8(text.c_str()); }

QFrame* Separator(QWidget* parent, QFrame::Shape shape) {
  auto* line = new QFrame(parent);
  line->setFrameStyle(shape | QFrame::Sunken);
  return line;
}

}  // namespace preview_dialog

const char* const DRX_PREVIEW_IDLE_PROGRESS_STYLE =
    "QProgressBar { color: #101010; font-weight: normal; border: 1px solid #808080; text-align: center;} "
    "QProgressBar::chunk { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0.0 #f8fdff, "
    "stop: 0.5 #d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); width: 1px; }";

using namespace preview_dialog;

// Builds the widgets without contacting the server or starting the timer; UpdateDialog does both.
// The member order in the class matters here: display_ and classifier_ come after actions_, and
// cls_model_ comes last because it takes the addresses of cls_icons_ and classifier_. A null
// command name becomes an empty string.
DRX_ClientPreviewDlg::DRX_ClientPreviewDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* userConfig,
                                           DRX_ConfigObj* options, KRL_DialogLink link, u32 commandId,
                                           const char* commandName)
    : QDialog(parent, Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      main_layout_(new QBoxLayout(QBoxLayout::TopToBottom)),
      tool_bar_layout_(new QBoxLayout(QBoxLayout::LeftToRight)),
      config_(config),
      user_config_(userConfig),
      options_(options),
      link_(std::move(link)),
      command_id_(commandId),
      command_name_(commandName != nullptr ? commandName : ""),
      command_(userConfig),
      display_(config, userConfig, options),
      classifier_(config, userConfig, options),
      cls_model_(this, &cls_icons_, &classifier_) {
  // The object stays marked invalid until the last line of the constructor, when every widget the
  // refresh touches exists.
  SetValid(0);
  setModal(true);
  setSizeGripEnabled(true);
  setWindowTitle(Utf8(command_name_));

  main_layout_->setContentsMargins(0, 0, 0, 0);
  main_layout_->setSpacing(0);
  setLayout(main_layout_);
  main_layout_->addSpacing(2);
  QFrame* top = Separator(this, QFrame::HLine);
  top->setFixedHeight(4);
  main_layout_->addWidget(top, 1);
  main_layout_->addSpacing(1);

  main_layout_->addLayout(tool_bar_layout_, 0);
  tool_bar_layout_->addSpacing(2);
  // The button texts double as lookup keys for GetToolButton, so renaming one changes what callers
  // must ask for.
  sync_ = AddToolBarButton("Sync", ":/images/sync_32px.png");
  connect(sync_, &QToolButton::clicked, this, &DRX_ClientPreviewDlg::Sync);
  AddToolBarSeparator();
  pause_ = AddToolBarButton("Pause", ":/images/pause_32px.png");
  connect(pause_, &QToolButton::clicked, this, &DRX_ClientPreviewDlg::PauseCont);
  stop_ = AddToolBarButton("Stop", ":/images/stop_32px.png");
  connect(stop_, &QToolButton::clicked, this, &DRX_ClientPreviewDlg::Stop);
  tool_bar_layout_->addSpacing(4);
  banner_ = new DRX_StatusLabelEx(this);
  banner_->setFixedHeight(44);
  // A long status (the list gone after a server restart) wraps within the tool bar.
  banner_->SetWordWrap(1);
  banner_->SetStatusString(7, "File Synchronization Preview");
  tool_bar_layout_->addWidget(banner_, 1);
  tool_bar_layout_->addSpacing(4);

  save_ = AddToolBarButton("Save", ":/images/save_32px.png");
  auto* saveMenu = new QMenu(save_);
  DRX_AddReportMenuEntries(saveMenu, {6, 0, 1, 14, 2}, [this](u32 format) { SaveReport(format); });
  save_->setMenu(saveMenu);
  // With InstantPopup a click opens the menu at once; the button has no clicked handler of its
  // own. Select and View work the same way.
  save_->setPopupMode(QToolButton::InstantPopup);

  select_ = AddToolBarButton("Select", ":/images/select_32px.png");
  auto* selectMenu = new QMenu(select_);
  connect(selectMenu->addAction(QIcon(QStringLiteral(":/images/ok_16px.png")), QStringLiteral("Select All Actions")),
          &QAction::triggered, this, &DRX_ClientPreviewDlg::SelectAllActions);
  connect(selectMenu->addAction(QStringLiteral("Unselect All Actions")), &QAction::triggered, this,
          &DRX_ClientPreviewDlg::UnselectAllActions);
  selectMenu->addSeparator();
  connect(selectMenu->addAction(QIcon(QStringLiteral(":/images/action_16px.png")),
                                QStringLiteral("Select All Delete Actions")),
          &QAction::triggered, this, &DRX_ClientPreviewDlg::SelectAllDeleteActions);
  connect(selectMenu->addAction(QStringLiteral("Unselect All Delete Actions")), &QAction::triggered, this,
          &DRX_ClientPreviewDlg::UnselectAllDeleteActions);
  select_->setMenu(selectMenu);
  select_->setPopupMode(QToolButton::InstantPopup);

  view_button_ = AddToolBarButton("View", ":/images/profile_32px.png");
  auto* viewMenu = new QMenu(view_button_);
  connect(viewMenu->addAction(QIcon(QStringLiteral(":/images/app_16px.png")),
                              QStringLiteral("Set Compact Sync Preview")),
          &QAction::triggered, this, &DRX_ClientPreviewDlg::SetCompactView);
  connect(viewMenu->addAction(QIcon(QStringLiteral(":/images/options_16px.png")),
                              QStringLiteral("Set Extended Sync Preview")),
          &QAction::triggered, this, &DRX_ClientPreviewDlg::SetExtendedView);
  viewMenu->addSeparator();
  connect(viewMenu->addAction(QIcon(QStringLiteral(":/images/layouts_16px.png")),
                              QStringLiteral("Customize Sync Preview ...")),
          &QAction::triggered, this, &DRX_ClientPreviewDlg::EditSyncViewColumns);
  view_button_->setMenu(viewMenu);
  view_button_->setPopupMode(QToolButton::InstantPopup);

  QFrame* middle = Separator(this, QFrame::HLine);
  middle->setFixedHeight(4);
  main_layout_->addWidget(middle, 1);
  main_layout_->addSpacing(3);

  // The splitter must exist before the three Create calls, since CreateSyncView passes it as the
  // parent of the view.
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(3);
  main_layout_->addWidget(splitter_, 1);
  CreateSyncView();
  CreateClsPanel();
  CreateClsView();
  // Sizes go to the splitter's widgets in the order they were added, so 400 belongs to the action
  // view, which CreateSyncView adds first.
  splitter_->setSizes({400, 20, 168});

  auto* bar = new QStatusBar(this);
  status_icon_ = new DRX_StatusIcon(bar);
  status_icon_->setFixedSize(18, 18);
  status_icon_->SetStatus(7);
  status_icon_->SetActive(0);
  bar->addWidget(status_icon_);
  // Each field starts wide enough for a typical text of its kind; a longer text widens it
  // (and the dialog's minimum size), so a field never shows cut.
  constexpr const char* kTypicalTexts[4] = {"Total: 9999 Files, 999.99 MB", "Selected: 9999 Files, 999.99 MB",
                                            "Displayed: 999 Dirs, 9999 Files, 999.99 MB", "Free Space: 999.99 GB"};
  // Each label is given its typical text just long enough to measure it with the current font; the
  // measured width becomes the minimum and the text is cleared again. The last label has stretch 1
  // and takes the spare width of the bar.
  for (int index = 0; index < 4; ++index) {
    labels_[index] = new QLabel(bar);
    labels_[index]->setTextFormat(Qt::PlainText);
    labels_[index]->setIndent(4);
    labels_[index]->setFixedHeight(18);
    labels_[index]->setText(QString::fromUtf8(kTypicalTexts[index]));
    labels_[index]->setMinimumWidth(labels_[index]->sizeHint().width());
    labels_[index]->clear();
    bar->addWidget(labels_[index], index < 3 ? 0 : 1);
  }
  main_layout_->addWidget(bar, 0);
  // CreateSyncView already fitted the width once, but the status bar did not exist then, so the
  // fit is repeated now that its labels count in the layout.
  FitStatusBar();
  SetValid(1);
}

// Fields widen but do not shrink back, which keeps the bar from jittering as numbers change. With
// a minimum of 180 pixels, a text needing 200 raises the label to 200 and then the dialog if its
// layout needs it; a later text of 150 changes nothing but the text.
void DRX_ClientPreviewDlg::SetStatusText(int index, const QString& text) {
  QLabel* label = labels_[index];
  // The labels are created last in the constructor, so the pointer can still be null while the
  // views above them are being built.
  if (label == nullptr) return;
  label->setText(text);
  if (label->sizeHint().width() <= label->minimumWidth()) return;
  label->setMinimumWidth(label->sizeHint().width());
  FitStatusBar();
}

// Raises the minimum width and does not lower it. InitSyncViewHeader sets the minimum size afresh
// for its columns, so it has to call this afterwards or the status bar could be cut.
void DRX_ClientPreviewDlg::FitStatusBar() {
  const int needed = main_layout_->minimumSize().width();
  if (needed <= minimumWidth()) return;
  setMinimumWidth(needed);
  if (width() < needed) resize(needed, height());
}

DRX_ClientPreviewDlg::~DRX_ClientPreviewDlg() {
  StopRefreshTimer();
  // The readers of the list stop before it goes (the members' order does the same; the
  // view's rows point into the list and go with the widgets after it).
  classifier_.StopProcess();
  display_.StopProcess(1);
}

// Compares the text a button shows now: while the command is paused, "Pause" gives null and
// "Continue" finds that same button. Null also means that no button has this text.
QToolButton* DRX_ClientPreviewDlg::GetToolButton(const char* text) const {
  for (QToolButton* button : {sync_, pause_, stop_, save_, select_, view_button_}) {
    if (button != nullptr && button->text() == QString::fromUtf8(text)) return button;
  }
  return nullptr;
}

QToolButton* DRX_ClientPreviewDlg::AddToolBarButton(const char* text, const char* icon) {
  auto* button = new QToolButton(this);
  button->setText(QString::fromUtf8(text));
  button->setAutoRaise(true);
  button->setIconSize(QSize(32, 32));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIcon(QIcon(QString::fromUtf8(icon)));
  button->setMinimumWidth(60);
  tool_bar_layout_->addWidget(button, 0);
  return button;
}

int DRX_ClientPreviewDlg::AddToolBarSeparator() {
  QFrame* line = Separator(this, QFrame::VLine);
  line->setFixedWidth(6);
  tool_bar_layout_->addWidget(line, 0);
  return 1;
}

int DRX_ClientPreviewDlg::IsSyncRunning() const { return IsRunning(status_.A) ? 1 : 0; }

// Returns 0 so that a failing request can report and return in one statement. The server may be
// null here, since callers come this way when the link has none.
int DRX_ClientPreviewDlg::ActionFailed(const char* method, const char* what, DRX_CorvantileInterface* server) {
  KRL_CommandRequestFailed(this, link_.Get(), server,
                           DRX_Format("DRX_ClientPreviewDlg::%s: %s - %s", method, what, command_name_.c_str()), what,
                           command_name_);
  return 0;
}

// Save and Select stay as they are because they work on the actions held locally. The flag set
// here makes the next successful status read in UpdateStatus restore the banner and the buttons.
void DRX_ClientPreviewDlg::ShowConnectionLost() {
  connection_lost_ = 1;
  banner_->SetStatusString(4, KRL_ConnectionLostStatus(link_->GetState()));
  status_icon_->SetActive(0);
  sync_->setEnabled(false);
  pause_->setEnabled(false);
  stop_->setEnabled(false);
}

// ---- refresh ----

int DRX_ClientPreviewDlg::UpdateDialog() {
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->GetCommand(command_id_, &command_)) return 0;
  if (!UpdateStatus(0)) return 0;
  DoStartUpdate();
  refresh_timer_ = startTimer(kRefreshPeriodMs);
  return 1;
}

int DRX_ClientPreviewDlg::StartDisplay(int filterActive) {
  return display_.StartProcess(&actions_, command_.GetMaxPreviewActions(), filterActive, GetClsMode());
}

// Runs the readers over the list from its start, so the view and its counters are emptied first;
// otherwise rows would appear twice and displayed_ would no longer match what the feeder
// submitted. The closing UpdateStatus shows the first results without waiting for a tick.
int DRX_ClientPreviewDlg::DoStartUpdate() {
  ClearSyncView();
  if (!StartDisplay(cls_filter_active_)) return 0;
  SetDisplayActive();
  if (!StartCls()) return 0;
  UpdateStatus(0);
  return 1;
}

// Stops both readers before the rows are cleared and drops any category filter, so the next
// DoStartUpdate shows the actions unfiltered. The list itself is kept, and with it the user's
// selected flags.
int DRX_ClientPreviewDlg::DoStopUpdate() {
  StopCls();
  display_.StopProcess(1);
  cls_filter_active_ = 0;
  if (cls_clear_ != nullptr) cls_clear_->setEnabled(false);
  if (cls_banner_ != nullptr) cls_banner_->SetStatusString(0, "File Categories");
  ClsClearSelection();
  ClearSyncView();
  return 1;
}

int DRX_ClientPreviewDlg::SetDisplayActive() {
  // Stays 1 until UpdateStatus finds that every submitted row is in the view; until then the
  // progress bar keeps the busy style.
  display_active_ = 1;
  if (cls_progress_ != nullptr) {
    cls_progress_->setValue(0);
    cls_progress_->setStyleSheet(QString::fromUtf8(kBusyProgressStyle));
  }
  return 1;
}

// Called for a new session and for a list that was only partly fetched when the connection
// dropped. Leaving the list empty is what makes UpdateStatus ask for pages from the start again.
void DRX_ClientPreviewDlg::RestartCollection() {
  // The feeder and the classifier read the list on their threads: they stop before it is
  // cleared and start again on the empty list, which then fills with the new session's pages.
  const bool readersRan = display_.GetProcessStatus() == DRX_THREAD_STATUS_RUNNING || cls_running_;
  // On the very first refresh no reader has run yet, so none is started here; DoStartUpdate does
  // that once UpdateDialog has its first status.
  classifier_.StopProcess();
  display_.StopProcess(0);
  ClearSyncView();
  // The context action and the view's rows point into the list, so both are dropped before
  // ClearAll makes those pointers stale.
  context_action_ = nullptr;
  actions_.ClearAll();
  classifier_.ClearAll();
  if (readersRan) {
    if (StartDisplay(cls_filter_active_)) SetDisplayActive();
    StartCls();
  }
}

// Needs no server, so it also runs while the connection is down and after the server has lost the
// list: actions already fetched still reach the views.
bool DRX_ClientPreviewDlg::FollowLocalLists() {
  bool changed = false;
  if (display_.GetDisplayQueue()->GetCount() > 0) {
    UpdateSyncView(kRowsPerTick);
    changed = true;
  }
  // The classifier's update id tells whether it has new results; the category view is left alone
  // while the id stands still.
  if (cls_running_ && classifier_.GetUpdateId() != last_cls_pass_) {
    ClsUpdateView();
    last_cls_pass_ = classifier_.GetUpdateId();
    changed = true;
  }
  return changed;
}

// One refresh step, run by the timer and after each user command: read the status, handle a
// reconnect or a new session, fetch at most one page, update the buttons, then move local results
// into the views. It returns 0 exactly when it has closed the dialog, so callers must not go on
// refreshing after that.
int DRX_ClientPreviewDlg::UpdateStatus(int /*mode*/) {
  // Without the server's list the dialog only shows the actions it holds.
  if (list_gone_) {
    FollowLocalLists();
    return 1;
  }
  // The window's own request waits on the connection: the next tick asks.
  if (link_->GetState() == KRL_LinkState::kBusy) return 1;
  DRX_CorvantileInterface* server = link_->GetServer();
  // A status read into a scratch record: a failed one leaves the last one the dialog shows.
  tagDRX_SYNC_COMMAND_STATUS read;
  // The timer test below tells a running dialog from one still being opened: only the former is
  // kept open while the connection is being restored.
  if (server == nullptr || !server->GetCommandStatus(command_id_, 1, &read)) {
    // A lost connection keeps the dialog open with its actions until the window brings it back.
    if (refresh_timer_ != -1 && KRL_IsBeingRestored(link_.Get())) {
      ShowConnectionLost();
      FollowLocalLists();
      return 1;
    }
    CloseDialog(1);
    return 0;
  }
  if (connection_lost_) {
    connection_lost_ = 0;
    // Forgetting the last status forces the status-change branch further down to run, which turns
    // back on what ShowConnectionLost turned off even if the status is the same as before.
    last_status_ = DRX_INVALID_ID;
    if (read.S != last_session_ && read.B != 0) {
      // While the connection was down the server lost the previewed actions (it restarted, or
      // the command ran in another mode): the dialog keeps them to look at, Sync stays off.
      list_gone_ = 1;
      banner_->SetStatusString(4, "The previewed actions are no longer on the server: run the preview again.");
      status_icon_->SetActive(0);
      sync_->setEnabled(false);
      pause_->setEnabled(false);
      stop_->setEnabled(false);
      return 1;
    }
    // Back: the banner and the buttons follow the status again. The server keeps a client's
    // place in the action pages with its connection, so pages not yet fetched come from the
    // start again with the session's actions.
    if (actions_.GetActionCount() < read.F && read.S == last_session_ && read.B == 0 && !export_running_) {
      RestartCollection();
    }
  }
  status_ = read;
  // The first refresh takes this branch too, because last_session_ starts as DRX_INVALID_ID.
  if (status_.S != last_session_) {
    if (status_.B != 0) {
      // The timer stops before the box opens, so no tick can enter this method again while the
      // user reads it.
      StopRefreshTimer();
      KRL_MessageBox(this, QStringLiteral("The command was restarted in a different mode by\n"
                                          "the Corvantile server or another client application."));
      CloseDialog(0);
      return 0;
    }
    // A report being written reads the list: the new session waits for the next tick.
    if (export_running_) return 1;
    RestartCollection();
    sync_->setEnabled(false);
  }
  last_session_ = status_.S;

  bool changed = false;
  const u32 held = actions_.GetActionCount();
  // The server pages a preview once its scan has ended (it refuses while the run fills the
  // list); F counts the actions found so far meanwhile.
  if (!IsRunning(status_.A) && held < status_.F) {
    const u32 startMode = held == 0 ? DRX_ACTIONS_FROM_START : DRX_ACTIONS_CONTINUE;
    if (!server->GetActions(command_id_, startMode, kPageSize, &actions_)) {
      if (KRL_IsBeingRestored(link_.Get())) {
        ShowConnectionLost();
        FollowLocalLists();
        return 1;
      }
      CloseDialog(1);
      return 0;
    }
    UpdateProgress();
    changed = true;
  }

  if (status_.A != last_status_) {
    // Must be set before UpdateProgress, which reads last_status_ to decide whether the icon is
    // animated.
    last_status_ = status_.A;
    banner_->SetStatusString(GetRepStatus(status_.A), status_.E.c_str());
    const bool final = IsFinal(status_.A);
    // Provisional, like the banner text above: changed is set below, so this same call ends in
    // UpdateSyncStatus, which sets both again from the selection and the number of actions held.
    sync_->setEnabled(final);
    save_->setEnabled(final);
    select_->setEnabled(final);
    // An idle command can be paused but not stopped; Stop needs one that is active or paused.
    pause_->setEnabled(IsRunning(status_.A));
    const bool paused = status_.A == kStatusPaused;
    pause_->setText(paused ? QStringLiteral("Continue") : QStringLiteral("Pause"));
    pause_->setIcon(QIcon(paused ? QStringLiteral(":/images/play_32px.png") : QStringLiteral(":/images/pause_32px.png")));
    stop_->setEnabled(status_.A == kStatusActive || status_.A == kStatusPaused);
    UpdateProgress();
    changed = true;
  } else if (status_.A == kStatusActive) {
    UpdateProgress();
    changed = true;
  }

  if (FollowLocalLists()) changed = true;

  if (display_active_) {
    const u32 count = actions_.GetActionCount();
    // The feeder is done when it reports completion, which may come before the end of the list, or
    // when it has examined every action held.
    const bool fed = display_.IsProcessCompleted() || display_.GetReadyActions() >= count;
    // All conditions are needed together. Between two pages the feeder may have caught up with the
    // held list, so the count must also reach F; and rows it has submitted may still be on their
    // way, so the submitted count must equal displayed_ and the queue must be empty.
    if (!IsRunning(status_.A) && count >= status_.F && fed && display_.GetSubmittedActions() == displayed_ &&
        display_.GetDisplayQueue()->GetCount() == 0) {
      display_active_ = 0;
      if (cls_progress_ != nullptr) {
        cls_progress_->setValue(100);
        cls_progress_->setStyleSheet(QString::fromUtf8(DRX_PREVIEW_IDLE_PROGRESS_STYLE));
      }
      UpdateSyncStatus(1);
      return 1;
    }
    // Examined actions over what the feeder will look at; nothing to look at counts as 0.
    const u32 denominator = std::min(count, command_.GetMaxPreviewActions());
    u32 progress = 0;
    if (denominator != 0) {
      progress = static_cast<u32>(static_cast<double>(display_.GetReadyActions()) / denominator * 100.0);
    }
    // Capped at 99 because the feeder can finish before its rows are in the view; 100 is set only
    // in the branch above, together with the idle style.
    if (cls_progress_ != nullptr) cls_progress_->setValue(static_cast<int>(std::min<u32>(progress, 99)));
  }

  if (changed) UpdateSyncStatus(1);
  return 1;
}

// Redraws the icon and the Total, Selected and Free Space fields from status_ and the held list;
// the Displayed field belongs to UpdateSyncView and ClearSyncView.
int DRX_ClientPreviewDlg::UpdateProgress() {
  status_icon_->SetActive(IsRunning(status_.A) && last_status_ != kStatusPaused ? 1 : 0);
  status_icon_->SetStatus(GetRepStatus(status_.A));
  SetStatusText(0, QString::asprintf("Total: %" PRIu32 " File%s, %s", status_.C, status_.C == 1 ? "" : "s",
                                        DRX_FormatSize(status_.H).c_str()));
  const u32 files = actions_.GetSelectedFiles();
  SetStatusText(1, QString::asprintf("Selected: %" PRIu32 " File%s, %s", files, files > 1 ? "s" : "",
                                        DRX_FormatSize(actions_.GetSelectedSpace()).c_str()));
  SetStatusText(3, QString::asprintf("Free Space: %s", DRX_FormatSize(status_.R).c_str()));
  return 1;
}

// Chooses the banner text by priority: the server's message while the command runs, then selected
// files, then selected directories, then a hint to select something, and last the reason why the
// list is empty. With 3 files and 2 directories selected, only the files are named.
int DRX_ClientPreviewDlg::UpdateSyncStatus(int enableSync) {
  const u32 files = actions_.GetSelectedFiles();
  const u32 dirs = actions_.GetSelectedDirs();
  const u32 held = actions_.GetActionCount();
  // Sync waits for the last page: a selection sent before it would leave the actions not
  // fetched yet as the server holds them.
  const bool syncable = !IsRunning(status_.A) && held >= status_.F && (files != 0 || dirs != 0);
  SetStatusText(1, QString::asprintf("Selected: %" PRIu32 " File%s, %s", files, files > 1 ? "s" : "",
                                        DRX_FormatSize(actions_.GetSelectedSpace()).c_str()));
  QString text;
  u32 code = 1;
  if (status_.A == kStatusIdle) {
    text = Utf8(status_.E), code = 7;
  } else if (status_.A == kStatusActive || status_.A == kStatusPaused) {
    text = Utf8(status_.E), code = 4;
  } else if (files != 0) {
    text = QString::asprintf("%" PRIu32 " File%s, %s - Selected", files, files > 1 ? "s" : "",
                             DRX_FormatSize(actions_.GetSelectedSpace()).c_str());
    code = 3;
  } else if (dirs != 0) {
    text = QString::asprintf("%" PRIu32 " Director%s - Selected", dirs, dirs > 1 ? "ies" : "y");
    code = 3;
  } else if (held != 0) {
    text = QStringLiteral("Select One or More Files to Synchronize"), code = 7;
  } else if (last_status_ == kStatusCanceled) {
    text = QStringLiteral("Operation Canceled"), code = 4;
  } else {
    text = QStringLiteral("No Files To Synchronize"), code = 1;
  }
  const u32 shown = command_.GetMaxPreviewActions();
  // The limit concerns the view, not the fetching: with F at 5000 and a limit of 1000 the suffix
  // reads "(first 1000 of 5000 actions shown)", while paging still goes on to 5000. The selected
  // totals can therefore include actions that have no row.
  if (status_.F > shown) {
    text += QString::asprintf(" (first %" PRIu32 " of %" PRIu32 " actions shown)", shown, status_.F);
  }
  banner_->SetStatusString(code, text.toUtf8().constData());
  // The two flags matter because the selection can still change while the connection is down or
  // the list is gone, and that must not turn Sync back on. With enableSync 0 the button keeps its
  // state.
  if (enableSync) sync_->setEnabled(syncable && !list_gone_ && !connection_lost_);
  return 1;
}

// ---- Pause, Continue, Stop, Sync, close ----

void DRX_ClientPreviewDlg::PauseCont() {
  // Tests the same value that set the button's text, so a click does what the button says even if
  // the server's status has moved on since.
  if (last_status_ == kStatusPaused) {
    ContinueCommand();
  } else {
    PauseCommand();
  }
}

int DRX_ClientPreviewDlg::PauseCommand() {
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->PauseCommand(command_id_)) {
    return ActionFailed("PauseCommand", "Cannot pause command", server);
  }
  // Refreshes at once so that the button and the banner change without waiting for the next tick.
  UpdateStatus(0);
  return 1;
}

int DRX_ClientPreviewDlg::ContinueCommand() {
  // Resume, never start: a task that ended meanwhile must not begin executing the list.
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->ResumeCommand(command_id_)) {
    return ActionFailed("ContinueCommand", "Cannot resume command", server);
  }
  UpdateStatus(0);
  return 1;
}

// Ends the command but not the dialog: the following status reads bring the final state, after
// which the actions found so far are paged in and can be reviewed.
void DRX_ClientPreviewDlg::Stop() {
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->StopCommand(command_id_)) {
    ActionFailed("Stop", "Cannot stop command", server);
    return;
  }
  UpdateStatus(0);
}

// Ends the dialog as accepted and sends nothing. With the timer stopped no refresh can clear or
// refill the list, so the caller finds the selection in GetActionList as the user left it.
void DRX_ClientPreviewDlg::Sync() {
  if (list_gone_ || connection_lost_) return;
  StopRefreshTimer();
  accept();
}

// The timer stops before the error box, so ticks do not raise further boxes behind it. Rejecting
// makes exec() return 0.
int DRX_ClientPreviewDlg::CloseDialog(int showError) {
  StopRefreshTimer();
  if (showError) KRL_RequestFailedBox(this, link_.Get(), QStringLiteral("Cannot communicate with Corvantile server"));
  reject();
  return 1;
}

// May be called repeatedly; -1 means that no timer runs, and UpdateStatus relies on that value
// too.
void DRX_ClientPreviewDlg::StopRefreshTimer() {
  if (refresh_timer_ == -1) return;
  killTimer(refresh_timer_);
  refresh_timer_ = -1;
}

void DRX_ClientPreviewDlg::timerEvent(QTimerEvent* event) {
  // Ignores timers that are not the refresh timer, as well as a tick delivered after the timer was
  // stopped.
  if (refresh_timer_ == -1 || event->timerId() != refresh_timer_) return;
  ++tick_count_;
  UpdateStatus(0);
}

// Left empty so that QDialog's own handling does not run: Escape would otherwise reject the dialog
// and lose the selection.
void DRX_ClientPreviewDlg::keyPressEvent(QKeyEvent* /*event*/) {}

void DRX_ClientPreviewDlg::closeEvent(QCloseEvent* event) {
  StopRefreshTimer();
  QDialog::closeEvent(event);  // rejects: exec() gives 0
}

// ---- the action view ----

int DRX_ClientPreviewDlg::CreateSyncView() {
  view_ = new DRX_SyncView(splitter_, this);
  splitter_->addWidget(view_);
  KRL_SetupList(view_);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  connect(view_, &QTreeWidget::itemClicked, this, &DRX_ClientPreviewDlg::ActionClicked);
  connect(view_, &QTreeWidget::itemDoubleClicked, this, &DRX_ClientPreviewDlg::ActionDoubleClicked);
  InitSyncViewColumns();
  return InitSyncViewHeader();
}

int DRX_ClientPreviewDlg::InitSyncViewColumns() {
  columns_ = DRX_GetSyncViewColumnKinds(user_config_->GetSyncViewColumns());
  return 1;
}

// The unknown-kind check runs before the view's columns are changed. Widths are gathered first and
// applied after setColumnCount, once the columns exist.
int DRX_ClientPreviewDlg::InitSyncViewHeader() {
  view_->clear();
  QStringList headers;
  std::vector<int> widths;
  for (u32 kind : columns_) {
    const DRX_SyncViewColumn* column = DRX_FindSyncViewColumn(kind);
    if (column == nullptr) {
      DRX_Report()(5, "DRX_ClientPreviewDlg::InitSyncViewHeader: invalid search results column - %" PRIu32, kind);
      return 0;
    }
    headers << QString::fromUtf8(column->header);
    // Room for the widest text plus the cell's margins (and the icon of the first columns).
    const int needed = column->widest != nullptr
                           ? view_->fontMetrics().horizontalAdvance(QString::fromUtf8(column->widest)) + 24
                           : 0;
    // The configured width is a lower bound: with a width of 80 and a widest text of 70 pixels, 70
    // + 24 gives a column of 94.
    widths.push_back(std::max(column->width, needed));
  }
  view_->setColumnCount(static_cast<int>(columns_.size()));
  view_->setHeaderLabels(headers);
  for (size_t index = 0; index < widths.size(); ++index) view_->setColumnWidth(static_cast<int>(index), widths[index]);
  view_->SetPathColumns(columns_);
  const DRX_SyncViewSize size = DRX_GetSyncViewSize(static_cast<u32>(columns_.size()));
  // This replaces a minimum width that longer status texts may have raised, so FitStatusBar
  // follows to restore what the bar needs.
  setMinimumSize(size.width, size.height);
  resize(size.width, size.height);
  FitStatusBar();
  return 1;
}

int DRX_ClientPreviewDlg::SetSyncViewColumns(u32 mask) {
  // Choosing the layout already in use returns early, which spares a restart of both readers and
  // keeps an active category filter.
  if (mask == user_config_->GetSyncViewColumns()) return 1;
  user_config_->SetSyncViewColumns(mask);
  // Rows are built for a fixed set of columns, so the feeder stops and the view is emptied before
  // the columns change; DoStartUpdate then builds the rows again from the held list. The mask is
  // stored first because InitSyncViewColumns reads it back from the configuration.
  DoStopUpdate();
  if (!InitSyncViewColumns() || !InitSyncViewHeader()) return 0;
  DoStartUpdate();
  return 1;
}

void DRX_ClientPreviewDlg::SetCompactView() { SetSyncViewColumns(DRX_SYNCVIEW_COMPACT); }
void DRX_ClientPreviewDlg::SetExtendedView() { SetSyncViewColumns(DRX_SYNCVIEW_EXTENDED); }

// The counters are reset together with the rows, since UpdateStatus compares displayed_ with the
// feeder's submitted count to tell when the view is complete.
int DRX_ClientPreviewDlg::ClearSyncView() {
  view_->clear();
  displayed_ = dirs_shown_ = files_shown_ = 0;
  bytes_shown_ = 0;
  SetStatusText(2, QStringLiteral("Displayed: No Sync Actions"));
  return 1;
}

// Takes at most maxItems actions off the feeder's queue, which bounds the work of one tick, and
// adds their rows in one batch rather than one by one.
int DRX_ClientPreviewDlg::UpdateSyncView(u32 maxItems) {
  DRX_SyncDisplay::DisplayQueue* queue = display_.GetDisplayQueue();
  QList<QTreeWidgetItem*> rows;
  u32 popped = 0;
  for (tagDRX_SYNC_ACTION* action = nullptr; popped < maxItems && queue->Pop(0, &action); ++popped) {
    if (QTreeWidgetItem* row = DRX_CreateSyncActionItem({action, &actions_}, columns_)) rows.append(row);
    // Types 1 and 5 count the source size, 2 and 6 the destination size; the four directory types
    // add to the directory count and no bytes. Other types count in neither total.
    switch (action->type) {
      case 1:
      case 5:
        ++files_shown_, bytes_shown_ += action->srcSize;
        break;
      case 2:
      case 6:
        ++files_shown_, bytes_shown_ += action->dstSize;
        break;
      case 3:
      case 4:
      case 7:
      case 8:
        ++dirs_shown_;
        break;
      default:
        break;
    }
  }
  if (popped == 0) return 1;
  view_->addTopLevelItems(rows);
  // Counts popped actions, not created rows: an action that yields no row must still be counted,
  // or displayed_ would stay below the submitted count and the display would never be seen as
  // complete.
  displayed_ += popped;
  QString text = QStringLiteral("Displayed: ");
  if (dirs_shown_ != 0) text += QString::asprintf("%" PRIu32 " Dir%s", dirs_shown_, dirs_shown_ == 1 ? "" : "s");
  if (files_shown_ != 0) {
    text += QString::asprintf("%s%" PRIu32 " File%s, %s", dirs_shown_ != 0 ? ", " : "", files_shown_,
                              files_shown_ == 1 ? "" : "s", DRX_FormatSize(bytes_shown_).c_str());
  }
  SetStatusText(2, text);
  return 1;
}
