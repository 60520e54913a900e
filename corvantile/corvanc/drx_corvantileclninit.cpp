// The console's start-up (command line, configurations, single instance, GUI start), its
// widgets (menus, tool bar, splitters, status bar, the three layouts, keyboard shortcuts) and
// the refresh timer's tick with the status refresh.
#include "corvanc/drx_corvantilecln.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QTimerEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVariant>

#include <cinttypes>
#include <iterator>
#include <memory>

#include "corvanc/drx_sidebar.h"
#include "corvanc/drx_synccmdview.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libclient/drx_clientlayout.h"
#include "libclient/drx_clientshortcuts.h"
#include "libclient/drx_clientstartup.h"
#include "libclient/drx_singleinstance.h"
#include "libclient/drx_clienttray.h"
#include "libclient/drx_clientwindow.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_update.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_cvtupdate.h"

namespace drx_corvantileclninit {

// The program's name for its single-instance guard.
constexpr const char* kProgramName = "corvanc";
constexpr int kTimerMs = 500;
constexpr int kFirstConnectMs = 100;
// Server messages fetched per refresh at most.
constexpr u32 kDebugLogBatch = 500;

// The menus: one row per entry, in order; a row without text is a separator, the row without
// a slot the submenu "Save Sync Statistics To".
constexpr DRX_MenuRow<DRX_CorvantileCln> kMenuRows[] = {
    {"File", "Connect To Server ...", ":/images/link_16px.png", &DRX_CorvantileCln::ConnectToServer},
    {"File", nullptr, nullptr, nullptr},
    {"File", "Backup Configuration ...", ":/images/save_16px.png",
     &DRX_CorvantileCln::BackupConfiguration},
    {"File", "Restore Configuration ...", nullptr, &DRX_CorvantileCln::RestoreConfiguration},
    {"File", nullptr, nullptr, nullptr},
    {"File", "Exit", nullptr, &DRX_CorvantileCln::Exit},
    {"Command", "Add Command ...", ":/images/add_blue_16px.png", &DRX_CorvantileCln::AddCommand},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Start Command", ":/images/preview_16px.png", &DRX_CorvantileCln::StartCommand},
    {"Command", "Pause Command", ":/images/pause_16px.png", &DRX_CorvantileCln::PauseCommand},
    {"Command", "Stop Command", ":/images/stop_16px.png", &DRX_CorvantileCln::StopCommand},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Sync Preview ...", ":/images/sync_16px.png", &DRX_CorvantileCln::SyncPreview},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Edit Command ...", ":/images/profile_16px.png", &DRX_CorvantileCln::EditCommand},
    {"Command", "Copy Command ...", nullptr, &DRX_CorvantileCln::CopyCommand},
    {"Command", "Rename Command ...", nullptr, &DRX_CorvantileCln::RenameCommand},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "View Sync History ...", ":/images/history_16px.png",
     &DRX_CorvantileCln::ViewSyncHistory},
    {"Command", "Clear History", nullptr, &DRX_CorvantileCln::ClearSyncHistory},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Export Command ...", ":/images/save_16px.png", &DRX_CorvantileCln::ExportCommand},
    {"Command", "Import Command ...", nullptr, &DRX_CorvantileCln::ImportCommand},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Move Command Up ...", ":/images/move_up_16px.png", &DRX_CorvantileCln::MoveCommandUp},
    {"Command", "Move Command Down ...", ":/images/move_down_16px.png",
     &DRX_CorvantileCln::MoveCommandDown},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Delete Command", ":/images/close_16px.png", &DRX_CorvantileCln::DeleteCommand},
    {"Tools", "Switch Layout", ":/images/layouts_16px.png", &DRX_CorvantileCln::SwitchLayout},
    {"Tools", nullptr, nullptr, nullptr},
    {"Tools", "View Sync Log ...", ":/images/select_16px.png", &DRX_CorvantileCln::ViewSyncLog},
    {"Tools", "View Sync Statistics ...", ":/images/chart_16px.png", &DRX_CorvantileCln::ViewSyncStats},
    {"Tools", "Save Sync Statistics To", ":/images/save_16px.png", nullptr},
    {"Tools", nullptr, nullptr, nullptr},
    {"Tools", "View Message Console ...", ":/images/action_16px.png",
     &KRL_MainWindow::ViewMessageConsole},
    {"Tools", nullptr, nullptr, nullptr},
    {"Tools", "Connect Network Drive ...", ":/images/network_drive_16px.png",
     &DRX_CorvantileCln::ConnectNetworkDrive},
    {"Tools", "Manage Network Drives ...", nullptr, &DRX_CorvantileCln::ManageNetworkShares},
    {"Tools", nullptr, nullptr, nullptr},
    {"Tools", "Manage Configurations ...", ":/images/profile_16px.png",
     &DRX_CorvantileCln::ManageConfigurations},
    {"Tools", "Configure Sync Cluster ...", nullptr, &DRX_CorvantileCln::ConfigureSyncCluster},
    {"Tools", "Sync Configuration ...", nullptr, &DRX_CorvantileCln::SyncProductConfiguration},
    {"Tools", nullptr, nullptr, nullptr},
    {"Tools", "Advanced Options ...", ":/images/options_16px.png", &DRX_CorvantileCln::AdvancedOptions},
    {"Help", "About Corvantile Server", ":/images/corvan_16px.png", &DRX_CorvantileCln::AboutServer},
    {"Help", nullptr, nullptr, nullptr},
    {"Help", "View Product Web Page ...", ":/images/web_16px.png", &KRL_MainWindow::ProductWebPage},
    {"Help", "View Release Notes ...", nullptr, &KRL_MainWindow::ReleaseNotes},
    {"Help", "View Online Help ...", nullptr, &KRL_MainWindow::OnlineHelp},
    {"Help", nullptr, nullptr, nullptr},
    {"Help", "Check For Updates ...", ":/images/ok_16px.png", &DRX_CorvantileCln::CheckServerUpdates},
};

// The submenu "Save Sync Statistics To": the report format is each action's data.
struct ReportRow {
  const char* text;
  const char* icon;
  u32 format;
};
constexpr ReportRow kReportRows[] = {
    {"HTML Report ...", ":/images/file_html_16px.png", 0}, {"PDF Report ...", ":/images/file_pdf_16px.png", 6},
    {"Excel Report ...", ":/images/file_excel_16px.png", 9}, {"Text Report ...", ":/images/file_text_16px.png", 1},
    {"CSV Report ...", ":/images/file_csv_16px.png", 2},    {"XML Report ...", ":/images/file_xml_16px.png", 5},
};

// The tool bar: a row without text is a separator.
constexpr DRX_ToolRow<DRX_CorvantileCln> kToolRows[] = {
    {"Sync", "Start Sync Command", &DRX_CorvantileCln::StartCommand},
    {nullptr, nullptr, nullptr},
    {"Add", "Add Sync Command", &DRX_CorvantileCln::AddCommand},
    {"Edit", "Edit Sync Command", &DRX_CorvantileCln::EditCommand},
    {"Delete", "Delete Sync Command", &DRX_CorvantileCln::DeleteCommand},
    {nullptr, nullptr, nullptr},
    {"Log", "View File Sync Log", &DRX_CorvantileCln::ViewSyncLog},
    {nullptr, nullptr, nullptr},
    {"History", "View Sync History", &DRX_CorvantileCln::ViewSyncHistory},
    {"Charts", "View Sync Statistics", &DRX_CorvantileCln::ViewSyncStats},
    {nullptr, nullptr, nullptr},
    {"Connect", "Connect", &DRX_CorvantileCln::ConnectToServer},
    {"Layouts", "Switch Layout", &DRX_CorvantileCln::SwitchLayout},
    {"Options", "Advanced Options", &DRX_CorvantileCln::AdvancedOptions},
    {nullptr, nullptr, nullptr},
    {"Help", "Online Help", &KRL_MainWindow::OnlineHelp},
};
// The buttons' looks, in the order of the buttons above.
constexpr DRX_ToolBarButtonLook kToolLooks[] = {
    {":/images/corvan_32px.png", ":/images/corvan_16px.png", 57},
    {":/images/add_dir_32px.png", ":/images/add_dir_16px.png", 57},
    {":/images/profile_32px.png", ":/images/profile_16px.png", 57},
    {":/images/close_32px.png", ":/images/close_16px.png", 58},
    {":/images/select_32px.png", ":/images/select_16px.png", 56},
    {":/images/history_32px.png", ":/images/history_16px.png", 54},
    {":/images/chart_32px.png", ":/images/chart_16px.png", 52},
    {":/images/connect_32px.png", ":/images/connect_16px.png", 52},
    {":/images/layouts_32px.png", ":/images/layouts_16px.png", 52},
    {":/images/options_32px.png", ":/images/options_16px.png", 52},
    {":/images/help_32px.png", ":/images/help_16px.png", 52},
};
static_assert(std::size(kToolLooks) == 11, "one look per tool bar button");

// What each layout shows beside the tool bar, and the window's minimum size.
struct LayoutRow {
  bool sideBar;
  bool messages;
  int width;
  int height;
};
constexpr LayoutRow kLayouts[DRX_GUI_LAYOUT_COUNT] = {
    {true, true, 860, 620},
    {false, true, 860, 620},
    {false, false, 640, 400},
};

// The window's slot for each shortcut action.
constexpr DRX_ShortcutSlot<DRX_CorvantileCln> kShortcutSlots[] = {
    {DRX_ShortcutAction::kStart, &DRX_CorvantileCln::StartCommand},
    {DRX_ShortcutAction::kPause, &DRX_CorvantileCln::PauseCommand},
    {DRX_ShortcutAction::kStop, &DRX_CorvantileCln::StopCommand},
    {DRX_ShortcutAction::kEdit, &DRX_CorvantileCln::EditCommand},
    {DRX_ShortcutAction::kCopy, &DRX_CorvantileCln::CopyCommand},
    {DRX_ShortcutAction::kRename, &DRX_CorvantileCln::RenameCommand},
    {DRX_ShortcutAction::kDelete, &DRX_CorvantileCln::DeleteCommand},
    {DRX_ShortcutAction::kOptions, &DRX_CorvantileCln::AdvancedOptions},
    {DRX_ShortcutAction::kSwitchLayout, &DRX_CorvantileCln::SwitchLayout},
    {DRX_ShortcutAction::kHelp, &KRL_MainWindow::OnlineHelp},
    {DRX_ShortcutAction::kExit, &DRX_CorvantileCln::Exit},
};

// The tray text of a status refresh: errors before running tasks.
void TrayStatusOf(u32 runningTasks, u32 errorTasks, u32* status, std::string* text) {
  if (errorTasks != 0) {
    *status = DRX_TRAY_ERROR;
    *text = "Corvantile Client - " + DRX_CountText(errorTasks, "Error Command");
  } else if (runningTasks != 0) {
    *status = DRX_TRAY_WARNING;
    *text = "Corvantile Client - " + DRX_CountText(runningTasks, "Active Command");
  } else {
    *status = DRX_TRAY_CONNECTED;
    *text = "Corvantile Client - No Active Commands";
  }
}

u32 FieldOrZero(DRX_ConfigObj* record, const char* name) {
  u32 value = 0;
  if (record != nullptr) record->GetField(name, &value);
  return value;
}

}  // namespace drx_corvantileclninit

// ---- construction ----

DRX_CorvantileCln::DRX_CorvantileCln() : DRX_CorvantileCln(std::make_unique<DRX_CorvantileClnConfigs>()) {}

DRX_CorvantileCln::DRX_CorvantileCln(std::unique_ptr<DRX_CorvantileClnConfigs> configs)
    : DRX_ClientWindow(std::move(configs)),
      server_config_(112),
      server_user_(&server_config_, GetOptions()) {
  setWindowIcon(QIcon(QStringLiteral(":/images/corvan_16px.png")));
  SetTrayStatus(DRX_TRAY_IDLE, "Corvantile Client - Disconnected");
  resize(860, 620);
  setMinimumSize(860, 620);
}

DRX_CorvantileCln::~DRX_CorvantileCln() {
  if (timer_id_ != -1) killTimer(timer_id_);
  timer_id_ = -1;
  // No slot runs any more: the connection goes now.
  if (interface_ != nullptr) DisconnectNow();
  retired_interfaces_.clear();
  if (user_config_loaded_) {
    SaveGuiLayout();
    SaveUserConfig("DRX_CorvantileCln::~DRX_CorvantileCln");
  }
}

// ---- start-up ----


int DRX_CorvantileCln::Init() {
  using namespace drx_corvantileclninit;
  if (!DRX_LoadClientProductConfig(this, &product_config_, GetOptions(), "DRX_CorvantileCln::Init", &config_name_)) {
    return 0;
  }
  if (CheckSingleInstance()) return 0;
  // Set only now, so that nothing of this start looks like the running console.
  setWindowTitle(QString::fromUtf8(kWindowTitle));

  if (!local_user_.Init(&product_config_, "_client")) {
    KRL_ErrorBox(this, QStringLiteral("Unable to load user configuration file."));
    return 0;
  }
  if (!DRX_ShowClientConfigLoad(this, DRX_LoadClientUserConfig(&local_user_, &product_config_, nullptr))) return 0;
  // A password sealed by another machine's key is kept as it is; the first connect asks for it.
  ask_connect_password_ = local_user_.IsSecretOptionUnopened("ConnectPassword");
  if (ask_connect_password_) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_CorvantileCln::Init: The saved connection password cannot be opened on this "
                 "computer; it is asked for again");
  }
  user_config_loaded_ = 1;
  return ApplyGuiOptions();
}

int DRX_CorvantileCln::CheckSingleInstance() {
  return DRX_CheckSingleInstance(this, drx_corvantileclninit::kProgramName, kWindowTitle, [this] { ShowMainWindow(); },
                                 &single_instance_);
}

int DRX_CorvantileCln::InitGui(QApplication*) {
  using namespace drx_corvantileclninit;
  if (!CreateGui()) return 0;
  DRX_DeleteOptionsUpdateFile(GetOptions());
  SetLayout(local_user_.GetLayoutId());
  const int maximized = SetupGeometry();
  DRX_ShowStartWindow(this, maximized, local_user_.GetAdvancedOption("Start Minimized"));
  timer_id_ = DRX_StartRefreshTimer(this, kTimerMs, "DRX_CorvantileCln::InitGui");
  if (timer_id_ == -1) return 0;
  QTimer::singleShot(kFirstConnectMs, this,
                     ask_connect_password_ ? &DRX_CorvantileCln::ConnectToServer : &DRX_CorvantileCln::DefaultConnect);
  DRX_Report()(DRX_LEVEL_INFO, "Corvantile Client v%s Started ...", kVersion);
  return 1;
}

// ---- widgets ----

int DRX_CorvantileCln::CreateGui() {
  CreateMenus();
  CreateToolBar();
  main_splitter_ = new QSplitter(Qt::Horizontal, this);
  main_splitter_->setHandleWidth(4);
  setCentralWidget(main_splitter_);
  side_bar_ = new DRX_SideBar(main_splitter_, this);
  main_splitter_->addWidget(side_bar_);
  side_bar_->LoadConfig();
  right_splitter_ = new QSplitter(Qt::Vertical, main_splitter_);
  right_splitter_->setHandleWidth(4);
  main_splitter_->addWidget(right_splitter_);
  CreateCommandView();
  message_view_ = new DRX_ClientLogView(right_splitter_, &last_message_id_, local_user_.GetMaxLogMessage());
  right_splitter_->addWidget(message_view_);
  connect(message_view_, &DRX_ClientLogView::ClearLog, this, &DRX_CorvantileCln::ClearServerDebugLog);
  main_splitter_->setSizes({40, 640});
  right_splitter_->setSizes({400, 151});
  CreateStatusBar();
  main_splitter_->setFocus(Qt::OtherFocusReason);
  return 1;
}

int DRX_CorvantileCln::CreateMenus() {
  using namespace drx_corvantileclninit;
  DRX_FillMenuBar(this, menuBar(), kMenuRows, [this](QMenu* reports) {
    for (const ReportRow& report : kReportRows) AddReportAction(reports, report.icon, report.text, report.format);
    connect(reports, &QMenu::triggered, this, &DRX_CorvantileCln::SaveSyncStats);
  });

  // The update button at the menu bar's right, behind an empty page until a check finds one.
  corner_stack_ = new QStackedWidget(menuBar());
  corner_stack_->addWidget(new QWidget(corner_stack_));
  update_button_ = new QToolButton(corner_stack_);
  update_button_->setText(QStringLiteral(" - Update - "));
  update_button_->setStyleSheet(QStringLiteral(
      "QToolButton { color: #706050; font-weight: bold; border: 1px solid #B0A890; border-radius: 1px; "
      "background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0.0 #fff0d0, stop: 0.4 #f0e080, "
      "stop: 0.6 #f0e080, stop: 1.0 #fff0d0); } QToolButton:hover { background-color: #f8f0d0; }"));
  corner_stack_->addWidget(update_button_);
  connect(update_button_, &QToolButton::clicked, this, &DRX_CorvantileCln::CheckServerUpdates);
  update_button_->setVisible(false);
  SetCornerWidget(corner_stack_);
  return 1;
}

int DRX_CorvantileCln::AddReportAction(QMenu* menu, const char* iconPath, const char* text, u32 reportFormat) {
  QAction* action = menu->addAction(QIcon(QString::fromUtf8(iconPath != nullptr ? iconPath : "")),
                                    QString::fromUtf8(text != nullptr ? text : ""));
  action->setData(QVariant(static_cast<int>(reportFormat)));
  return 1;
}

int DRX_CorvantileCln::CreateToolBar() {
  using namespace drx_corvantileclninit;
  tool_bar_ = DRX_CreateToolBar(this, kToolRows);
  tool_bar_->setVisible(local_user_.GetAdvancedOption("Show Main Toolbar") != 0);
  return 1;
}

int DRX_CorvantileCln::CreateStatusBar() {
  using namespace drx_corvantileclninit;
  status_icon_ = new QLabel(this);
  status_icon_->setFixedSize(18, 18);
  status_icon_->setAlignment(Qt::AlignCenter);
  statusBar()->addWidget(status_icon_, 0);
  status_text_ = new QLabel(this);
  status_text_->setMinimumHeight(18);
  status_text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_text_->setIndent(8);
  statusBar()->addWidget(status_text_, 1);
  ShowDisconnectedStatus();
  return 1;
}

int DRX_CorvantileCln::SetLayout(u32 layoutId) {
  using namespace drx_corvantileclninit;
  layout_id_ = layoutId;
  if (!DRX_IsGuiLayout(layoutId)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileCln::SetLayout: Invalid GUI layout ID - %" PRIu32, layoutId);
    return 0;
  }
  const LayoutRow& row = kLayouts[layoutId];
  if (side_bar_ != nullptr) side_bar_->setVisible(row.sideBar);
  if (message_view_ != nullptr) message_view_->setVisible(row.messages);
  DRX_SetToolBarLayout(tool_bar_, layoutId, kToolLooks, std::size(kToolLooks));
  setMinimumSize(row.width, row.height);
  resize(row.width, row.height);
  return 1;
}

int DRX_CorvantileCln::UpdateToolBarIcons(u32 layoutId) {
  using namespace drx_corvantileclninit;
  return DRX_SetToolBarIcons(tool_bar_, layoutId, kToolLooks, std::size(kToolLooks));
}

void DRX_CorvantileCln::SwitchLayout() { SetLayout(DRX_NextGuiLayout(layout_id_)); }

// ---- keyboard shortcuts ----

void DRX_CorvantileCln::keyPressEvent(QKeyEvent* event) {
  // Nothing goes on to the base window: a key is a shortcut or nothing.
  HandleShortcutKey(event);
}

int DRX_CorvantileCln::HandleShortcutKey(QKeyEvent* event) {
  const std::string key = DRX_KeyEventText(event);
  u32 cmdId = 0;
  if (!DRX_FindShortcut(&local_user_, key, &cmdId)) return 0;
  KRL_Command* command = nullptr;
  if (local_user_.GetCommandByKey(key.c_str(), &command) && command != nullptr) {
    if (!SelectCommand(command->GetId())) return 0;
    StartCommand();
    return 1;
  }
  RunShortcutCommand(cmdId);
  return 1;
}

void DRX_CorvantileCln::RunShortcutCommand(u32 cmdId) {
  DRX_RunShortcutSlot(this, cmdId, drx_corvantileclninit::kShortcutSlots);
}

// ---- the refresh timer ----

void DRX_CorvantileCln::Tick() {
  CheckMessageConsole(hidden_in_tray_);
  KRL_UpdateManager* check = GetUpdateManager();
  if (check != nullptr && check->GetProcessStatus() != KRL_UPDATE_STATUS_ACTIVE) {
    // The update entry may show its dialog: a disconnect meanwhile waits for its end.
    DRX_ClientSlotScope scope(this);
    if (check->GetProcessStatus() == KRL_UPDATE_STATUS_DONE &&
        GetUpdateRecord()->GetAbsVersion() > DRX_GetAbsVersion(kVersion) && update_button_ != nullptr) {
      corner_stack_->setCurrentWidget(update_button_);
      update_button_->setVisible(true);
    }
    StopUpdateCheck();
    DRX_CvtCheckProductUpdate(this, &product_config_, &local_user_, GetUpdateRecord(), interface_.get());
  }
  // A request waiting beside the event loop holds the interface: nothing here may use it.
  if (network_wait_) return;
  // A connection that is down (closed, or a request's reply did not come) is lost: found here
  // also while a dialog that polls the server holds the update lock (the refresh below does
  // not run then), so the retries start and the status says so behind any dialog or box.
  if (IsConnected() && KRL_IsConnectionDown(interface_.get())) LoseConnection();
  // A dialog that polls the server holds the lock: the window does not poll meanwhile. The
  // automatic connect goes on under any dialog or box but the connect dialog and the disk
  // space monitors; a dialog that holds the interface of a lost connection keeps it (a connect
  // makes a new one).
  if (update_lock_count_ == 0 && IsConnected() && tick_count_ % 2 == 0) UpdateStatus();
  if (auto_reconnect_ == 1 && !IsConnected() && !RetriesHeld() && tick_count_ != 0 &&
      tick_count_ % 6 == 0) {
    QTimer::singleShot(drx_corvantileclninit::kFirstConnectMs, this, &DRX_CorvantileCln::DefaultConnect);
  }
  ++tick_count_;
}

int DRX_CorvantileCln::UpdateStatus() {
  using namespace drx_corvantileclninit;
  // The interface survives a disconnect meanwhile (its request may still be waiting).
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return 0;
  if (network_wait_) return 1;
  DRX_ConfigObj* serverRecord = nullptr;
  DRX_ConfigObj* commandsRecord = nullptr;
  DRX_ConfigObj* monitorsRecord = nullptr;
  // A server that does not answer costs the window kPeriodicReplyMs at most, and it goes on
  // painting and ticking meanwhile; the time-out drops the connection, which the timer then
  // connects again as after a closed one.
  DRX_CorvantileInterface* server = interface_.get();
  server->SetReplyTimeout(kPeriodicReplyMs);
  const int read =
      WaitBesideEventLoop([&] { return server->GetStatusEx2(&serverRecord, &commandsRecord, &monitorsRecord); });
  server->SetReplyTimeout(DRX_CORVANTILE_REPLY_TIMEOUT);
  if (!read) {
    delete serverRecord;
    delete commandsRecord;
    delete monitorsRecord;
    LoseConnection();
    return 0;
  }
  const std::unique_ptr<DRX_ConfigObj> serverStatus(serverRecord);
  const std::unique_ptr<DRX_ConfigObj> commandsStatus(commandsRecord);
  const std::unique_ptr<DRX_ConfigObj> monitorsStatus(monitorsRecord);
  const u32 commandsStatusId = FieldOrZero(serverStatus.get(), "CommandsStatusId");
  const u32 runningTasks = FieldOrZero(serverStatus.get(), "RunningTasks");
  const u32 errorTasks = FieldOrZero(serverStatus.get(), "ErrorTasks");
  const u32 lastDebugMessageId = FieldOrZero(serverStatus.get(), "LastDebugMessageId");

  if (side_bar_ != nullptr) side_bar_->UpdateStatus(serverStatus.get(), monitorsStatus.get());
  if (commandsStatusId == last_commands_status_id_) {
    UpdateCommandList(commandsStatus.get());
  } else {
    FillCommandList(commandsStatus.get());
  }
  last_commands_status_id_ = commandsStatusId;

  u32 trayStatus = 0;
  std::string trayText;
  TrayStatusOf(runningTasks, errorTasks, &trayStatus, &trayText);
  SetTrayStatus(trayStatus, trayText.c_str());

  if (lastDebugMessageId == last_message_id_) return 1;
  // The list or side bar may have run a box meanwhile; the connection is asked again.
  if (!IsConnected()) return 1;
  DRX_DebugLog log(kDebugLogBatch);
  u32 sessionId = 0;
  server = interface_.get();
  server->SetReplyTimeout(kPeriodicReplyMs);
  const u32 after = last_message_id_;
  const int got = WaitBesideEventLoop([&] { return server->GetDebugLog(after, kDebugLogBatch, &sessionId, &log); });
  server->SetReplyTimeout(DRX_CORVANTILE_REPLY_TIMEOUT);
  if (!got) {
    if (server->GetStatusCode() == DRX_ERR_TIMEOUT) LoseConnection();
    return 1;
  }
  if (message_view_ != nullptr) message_view_->Update(&log, sessionId);
  return 1;
}

void DRX_CorvantileCln::ClearServerDebugLog() {
  DRX_ClientSlotScope scope(this);
  if (IsConnected()) interface_->ClearDebugLog();
  last_message_id_ = 0xFFFFFFFFu;
}
