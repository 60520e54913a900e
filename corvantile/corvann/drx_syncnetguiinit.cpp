// The network manager's start-up and shut-down, its window (menus, tool bar, splitter, status
// bar, the three layouts), the refresh timer, the tray, keyboard shortcuts, its own options,
// and the backup and restore of its configuration.
#include "corvann/drx_syncnetgui.h"

#include <QApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPixmap>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTimerEvent>
#include <QToolBar>
#include <QWindowStateChangeEvent>

#include <cinttypes>
#include <iterator>
#include <memory>

#include "corvann/drx_syncnetguistatus.h"
#include "corvann/drx_syncnetmain.h"
#include "corvann/drx_syncnetviews.h"
#include "corvann/hosts/drx_syncnetconfig.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_io.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libclient/drx_clientlayout.h"
#include "libclient/drx_clientmain.h"
#include "libclient/drx_clientshortcuts.h"
#include "libclient/drx_clientstartup.h"
#include "libclient/drx_clienttray.h"
#include "libclient/drx_clientwait.h"
#include "libclient/drx_clientwindow.h"
#include "libclient/drx_configbackup.h"
#include "libclient/drx_singleinstance.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_options_table.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_windowplace.h"

namespace drx_syncnetguiinit {

constexpr const char* kProgramName = "corvann";
// The timer's period in milliseconds, two ticks a second. It is longer than kRefreshLockMs, so a
// refresh that waits the full 100 ms for the host lock still gives up well before the next tick is
// due.
constexpr int kTimerMs = 500;
// The wait RefreshViews allows for the host lock, in milliseconds. The refresh runs on the
// window's thread, so this bounds how long a tick can hold up the window.
constexpr u32 kRefreshLockMs = 100;
constexpr int kTrayHideDelayMs = 50;
constexpr const char* kBackupRecord = "UserConfig";
constexpr const char* kBackupFilter = "(*.tdx)";
// The parts the options dialog (mask 7) shows and the copy back takes: the options (the
// message limit), the advanced flags and the shortcuts.
constexpr u32 kOptionParts = KRL_PART_OPTIONS | KRL_PART_ADVANCED | KRL_PART_SHORTCUTS;
// 0x23 is the bits 0x01, 0x02 and 0x20 together. If one of the part constants changes, the build
// stops here instead of AdvancedOptions copying back a different set of parts.
static_assert(kOptionParts == 0x23);

// The menus: a row without text is a separator.
constexpr DRX_MenuRow<DRX_SyncNetGui> kMenuRows[] = {
    {"File", "Connect To Server ...", ":/images/link_16px.png", &DRX_SyncNetGui::ConnectToServer},
    {"File", nullptr, nullptr, nullptr},
    {"File", "Exit", nullptr, &DRX_SyncNetGui::Exit},
    {"Command", "Add Command ...", ":/images/add_blue_16px.png", &DRX_SyncNetGui::AddCommand},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Start Command", ":/images/preview_16px.png", &DRX_SyncNetGui::StartCommand},
    {"Command", "Pause Command", ":/images/pause_16px.png", &DRX_SyncNetGui::PauseCommand},
    {"Command", "Stop Command", ":/images/stop_16px.png", &DRX_SyncNetGui::StopCommand},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Edit Command ...", ":/images/options_16px.png", &DRX_SyncNetGui::EditCommand},
    {"Command", "Export Command ...", ":/images/save_16px.png", &DRX_SyncNetGui::ExportCommand},
    {"Command", "Copy Command ...", nullptr, &DRX_SyncNetGui::CopyCommand},
    {"Command", "Rename Command ...", nullptr, &DRX_SyncNetGui::RenameCommand},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Command History ...", ":/images/history_16px.png", &DRX_SyncNetGui::ViewSyncHistory},
    {"Command", nullptr, nullptr, nullptr},
    {"Command", "Delete Command", ":/images/close_16px.png", &DRX_SyncNetGui::DeleteCommand},
    {"Tools", "Switch Layout", ":/images/layouts_16px.png", &DRX_SyncNetGui::SwitchLayout},
    {"Tools", nullptr, nullptr, nullptr},
    {"Tools", "View Message Console ...", nullptr, &KRL_MainWindow::ViewMessageConsole},
    {"Tools", nullptr, nullptr, nullptr},
    {"Tools", "Advanced Options ...", ":/images/options_16px.png", &DRX_SyncNetGui::AdvancedOptions},
    {"Tools", nullptr, nullptr, nullptr},
    {"Tools", "Backup Configuration ...", nullptr, &DRX_SyncNetGui::BackupConfiguration},
    {"Tools", "Restore Configuration ...", nullptr, &DRX_SyncNetGui::RestoreConfiguration},
    {"Help", "About Corvantile Network", ":/images/corvan_16px.png", &KRL_MainWindow::About},
    {"Help", nullptr, nullptr, nullptr},
    {"Help", "View Online Help ...", nullptr, &KRL_MainWindow::OnlineHelp},
    {"Help", "View Release Notes ...", nullptr, &KRL_MainWindow::ReleaseNotes},
    {"Help", nullptr, nullptr, nullptr},
    {"Help", "Product Web Page ...", ":/images/web_16px.png", &KRL_MainWindow::ProductWebPage},
};

// The tool bar: a row without text is a separator.
constexpr DRX_ToolRow<DRX_SyncNetGui> kToolRows[] = {
    {"Connect", "Connect", &DRX_SyncNetGui::ConnectToServer},
    {nullptr, nullptr, nullptr},
    {"Add", "Add Command", &DRX_SyncNetGui::AddCommand},
    {"Delete", "Delete Command", &DRX_SyncNetGui::DeleteCommand},
    {nullptr, nullptr, nullptr},
    {"Layouts", "Switch Layout", &DRX_SyncNetGui::SwitchLayout},
    {"Options", "Advanced Options", &DRX_SyncNetGui::AdvancedOptions},
    {nullptr, nullptr, nullptr},
    {"Help", "Online Help", &KRL_MainWindow::OnlineHelp},
};
// The buttons' looks, in the order of the buttons above.
constexpr DRX_ToolBarButtonLook kToolLooks[] = {
    {":/images/connect_32px.png", ":/images/connect_16px.png", 52},
    {":/images/add_dir_32px.png", ":/images/add_dir_16px.png", 56},
    {":/images/del_dir_32px.png", ":/images/del_dir_16px.png", 56},
    {":/images/layouts_32px.png", ":/images/layouts_16px.png", 56},
    {":/images/options_32px.png", ":/images/options_16px.png", 56},
    {":/images/help_32px.png", ":/images/help_16px.png", 56},
};
// kToolRows has nine rows, three of them separators, which leaves six buttons. The 6 is written by
// hand and is not derived from kToolRows: a new button needs its look at the same position in
// kToolLooks and a higher number here.
static_assert(std::size(kToolLooks) == 6, "one look per tool bar button");

// The window's slot for each shortcut action (the options shortcut opens the selected
// server's options: the manager's own are in the Tools menu).
constexpr DRX_ShortcutSlot<DRX_SyncNetGui> kShortcutSlots[] = {
    {DRX_ShortcutAction::kStart, &DRX_SyncNetGui::StartCommand},
    {DRX_ShortcutAction::kPause, &DRX_SyncNetGui::PauseCommand},
    {DRX_ShortcutAction::kStop, &DRX_SyncNetGui::StopCommand},
    {DRX_ShortcutAction::kEdit, &DRX_SyncNetGui::EditCommand},
    {DRX_ShortcutAction::kCopy, &DRX_SyncNetGui::CopyCommand},
    {DRX_ShortcutAction::kRename, &DRX_SyncNetGui::RenameCommand},
    {DRX_ShortcutAction::kDelete, &DRX_SyncNetGui::DeleteCommand},
    {DRX_ShortcutAction::kOptions, &DRX_SyncNetGui::ShowServerOptions},
    {DRX_ShortcutAction::kSwitchLayout, &DRX_SyncNetGui::SwitchLayout},
    {DRX_ShortcutAction::kHelp, &KRL_MainWindow::OnlineHelp},
    {DRX_ShortcutAction::kExit, &DRX_SyncNetGui::Exit},
};

// The user configuration kept aside, named in the report (it may hold sealed host passwords).
void ReportKeptAside(const std::string& keptAs) {
  // An empty name means that no file was kept aside, so there is nothing to report.
  if (keptAs.empty()) return;
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncNetGui::Init: The unreadable user configuration was kept as %s",
               keptAs.c_str());
}

}  // namespace drx_syncnetguiinit

// ---- the totals as the window shows them ----

std::string DRX_NetStatusText(int index, const DRX_SyncNetTotals& totals, u32 hostCount) {
  // An index outside the field table gives an empty text instead of a read past the table's end.
  if (index < 0 || index >= DRX_NET_STATUS_FIELD_COUNT) return std::string();
  const DRX_NetStatusField& field = DRX_NET_STATUS_FIELDS[index];
  // A field without a member pointer shows the host count, which the caller passes separately
  // because it comes from the host list and not from the totals.
  const u32 value = field.total != nullptr ? totals.*field.total : hostCount;
  return std::string(field.prefix) + std::to_string(value);
}

// The first total that is not zero decides, from worst to best: with 1 failed host, 4 errors and 3
// connected hosts the error icon is chosen. DRX_NetTrayStatus tests the same totals in the same
// order, so a change here belongs there too, or the status bar and the tray disagree.
const char* DRX_NetStatusIcon(const DRX_SyncNetTotals& totals) {
  if (totals.failedHosts != 0) return ":/images/error_16px.png";
  if (totals.errorTotal != 0) return ":/images/warning_16px.png";
  if (totals.connectedHosts != 0) return ":/images/ready_16px.png";
  return ":/images/idle_16px.png";
}

// Picks the state and the text together, so that the tooltip explains the icon. The count decides
// the plural: with no failed hosts, an errorTotal of 1 gives the warning state and "1 - Error
// Message" under the title, and 2 gives "2 - Error Messages".
void DRX_NetTrayStatus(const DRX_SyncNetTotals& totals, u32* status, std::string* text) {
  const std::string title = DRX_SyncNetGui::kWindowTitle;
  if (totals.failedHosts != 0) {
    *status = DRX_TRAY_ERROR;
    *text = title + "\n" + std::to_string(totals.failedHosts) + " - Failed Sync Command" + (totals.failedHosts != 1 ? "s" : "");
  } else if (totals.errorTotal != 0) {
    *status = DRX_TRAY_WARNING;
    *text = title + "\n" + std::to_string(totals.errorTotal) + " - Error Message" + (totals.errorTotal != 1 ? "s" : "");
  } else if (totals.connectedHosts != 0) {
    *status = DRX_TRAY_CONNECTED;
    *text = title + "\n" + std::to_string(totals.connectedHosts) + " - Connected Host" +
            (totals.connectedHosts != 1 ? "s" : "");
  } else {
    *status = DRX_TRAY_IDLE;
    *text = title + "\nNo Connected Hosts";
  }
}

// Compares the totals with those of the last call and remembers the new ones. With 10 and 20
// remembered, totals of 11 and 25 give kHosts and store both; the same totals again give kInPlace.
// The caller must carry out the refresh it is told, because the change is not reported a second
// time.
DRX_NetRefresh DRX_NetRefreshOf(const DRX_SyncNetTotals& totals, u32* lastChangeTotal, u32* lastStatusIdTotal) {
  // Tested for any difference, not for growth, so a total that falls, for instance after a host is
  // removed, counts as a change as well.
  if (totals.changeTotal != *lastChangeTotal) {
    *lastChangeTotal = totals.changeTotal;
    // The rebuild shows every command list as it is now.
    *lastStatusIdTotal = totals.statusIdTotal;
    return DRX_NetRefresh::kHosts;
  }
  // Reached only when changeTotal is unchanged: the host rows can stay, and the command list alone
  // is rebuilt.
  if (totals.statusIdTotal != *lastStatusIdTotal) {
    *lastStatusIdTotal = totals.statusIdTotal;
    return DRX_NetRefresh::kCommands;
  }
  return DRX_NetRefresh::kInPlace;
}

// ---- construction and shut-down ----

DRX_SyncNetGui::DRX_SyncNetGui(u32 pollReplyTimeoutMs, u32 busyWaitMs)
    : DRX_SyncNetGui(std::make_unique<DRX_SyncNetGuiConfigs>(), pollReplyTimeoutMs, busyWaitMs) {}

// The base class takes the configurations over first, which leaves the parameter empty. The
// manager's initializer therefore reads configs_, which is filled by then because bases are built
// before members. The manager gets pointers into these configurations, so they must outlive it.
DRX_SyncNetGui::DRX_SyncNetGui(std::unique_ptr<DRX_SyncNetGuiConfigs> configs, u32 pollReplyTimeoutMs, u32 busyWaitMs)
    : DRX_ClientWindow(std::move(configs)),
      manager_(&configs_->product_config_, &configs_->user_, &configs_->options_, pollReplyTimeoutMs, busyWaitMs) {
  setWindowIcon(QIcon(QStringLiteral(":/images/corvan_16px.png")));
  // No tray icon exists yet, so this only stores the state and the text that SysTrayHideWindow
  // later gives to a new icon.
  SetTrayStatus(DRX_TRAY_IDLE, kWindowTitle);
  resize(680, 480);
  setMinimumSize(680, 480);
}

// The order matters: first the timer, so that no tick touches the hosts any more, then the poller,
// then the save. The host list and the window state go into user_ before SaveUserConfig, or the
// saved configuration would lack them.
DRX_SyncNetGui::~DRX_SyncNetGui() {
  if (timer_id_ != -1) killTimer(timer_id_);
  timer_id_ = -1;
  // The poller has ended before the hosts are read for the save.
  manager_.StopProcess();
  // Set by Init only after the configuration was loaded. A start that ended earlier, such as a
  // second instance or a failed load, must not write a configuration it never read over the user's
  // file.
  if (config_loaded_ == 0) return;
  manager_.SaveHostList(&user_);
  SaveWindowState();
  SaveUserConfig("DRX_SyncNetGui::~DRX_SyncNetGui");
}

// ---- start-up ----


int DRX_SyncNetGui::Init() {
  using namespace drx_syncnetguiinit;
  // The product configuration comes first, because the user configuration is initialised and
  // loaded with it.
  if (!DRX_LoadClientProductConfig(this, &product_config_, GetOptions(), "DRX_SyncNetGui::Init", nullptr)) return 0;
  // A second instance leaves before the user configuration is read. config_loaded_ is still 0
  // then, so its destructor saves nothing over the first instance's file.
  if (IsAlreadyRunning()) return 0;
  setWindowTitle(QString::fromUtf8(kWindowTitle));

  // Never the server's own "<conf>_user.tdx": for root the data root is the server's.
  if (!user_.Init(&product_config_, kProfile)) {
    KRL_ErrorBox(this, QStringLiteral("Unable to load user configuration file."));
    return 0;
  }
  if (!LoadConfiguration()) return 0;
  // From here on the destructor saves the configuration, even when a later step of the start
  // fails. Logins entered in AskUnopenedPasswords are thus kept if the poller does not start.
  config_loaded_ = 1;
  ApplyUserOptions();
  // Must come before StartProcess: AskConnectSettings changes the host records, and this call
  // holds no host lock. A host given a new login is also ready for the poller's first pass.
  AskUnopenedPasswords();
  if (!manager_.StartProcess()) {
    KRL_ErrorBox(this, QStringLiteral("Unable to start Corvantile network manager."));
    return 0;
  }
  return 1;
}

// Returns 1 with a usable configuration, either the stored one or defaults, and 0 when the start
// has to end. The file can fail at two levels: the configuration as a whole, handled by
// DRX_LoadClientUserConfig, and the host list inside it, handled below.
int DRX_SyncNetGui::LoadConfiguration() {
  using namespace drx_syncnetguiinit;
  std::string keptAs;
  const DRX_ClientConfigLoad load = DRX_LoadClientUserConfig(&user_, &product_config_, &keptAs);
  if (load == DRX_ClientConfigLoad::kReset || load == DRX_ClientConfigLoad::kResetFailed) ReportKeptAside(keptAs);
  if (!DRX_ShowClientConfigLoad(this, load)) return 0;
  // Defaults or a reset: there is no host list to read.
  if (load != DRX_ClientConfigLoad::kLoaded) return 1;
  // No poller runs yet: the host list is this thread's.
  if (manager_.LoadHostList(&user_)) return 1;

  // A host list that cannot be read: the file (with its sealed host passwords) is kept aside
  // before the defaults are written over its name.
  const std::string file = user_.GetConfigFileName();
  u32 error = 0;
  // The result decides whether defaults may be written at all. If the file cannot be moved aside,
  // reset stays 0, the chain below stops at its first operand, and the unreadable file keeps its
  // place and its contents.
  int reset = DRX_MoveRecordFileAside(file.c_str(), &keptAs, &error);
  if (reset) {
    // Mode 0600 leaves the kept copy readable and writable for its owner alone, since it still
    // holds the sealed passwords.
    DRX_SetFileMode(keptAs.c_str(), 0600, &error);
    ReportKeptAside(keptAs);
  } else {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::Init: Cannot keep the unreadable user configuration - %s",
                 file.c_str());
  }
  KRL_WarningBox(this, QString::fromUtf8(DRX_USER_CONFIG_RESET_WARNING));
  // Each step runs only if the one before it succeeded: the configuration is initialised afresh,
  // filled with the defaults and the window's own options, and saved last. A failure at any point
  // ends the start with the error box below.
  reset = reset && user_.Init(&product_config_, kProfile) && user_.InitDefConfig(&product_config_) &&
          DRX_AddClientGuiOptions(&user_) && user_.SaveConfig(&error);
  if (!reset) {
    KRL_ErrorBox(this, QString::fromUtf8(DRX_USER_CONFIG_RESET_FAILED));
    return 0;
  }
  return 1;
}

// Shows the connection dialog for each host whose stored password could not be opened, in list
// order. An accepted dialog turns the host's automatic connection on and sets its poll count to 0.
// AskConnectSettings also returns 0 when the entry cannot be read or stored, and such a host is
// left alone like a cancelled one.
void DRX_SyncNetGui::AskUnopenedPasswords() {
  // No poller runs yet: the host list is this thread's.
  for (auto* item = manager_.GetNetConfig()->GetHostList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncNetHost* host = item->GetData();
    if (host == nullptr || !host->IsPasswordUnopened()) continue;
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncNetGui::Init: The stored password of %s cannot be opened on this machine",
                 host->GetHostName().c_str());
    // Cancelled: the sealed password stays in the file as it was; the poller leaves the host.
    if (!AskConnectSettings(host)) host->SetAutoConnect(0);
  }
}

// The callback brings this window back, out of the tray if it is hidden there. It holds a plain
// pointer to the window, so it must not be called after the window is gone.
int DRX_SyncNetGui::IsAlreadyRunning() {
  return DRX_CheckSingleInstance(this, drx_syncnetguiinit::kProgramName, kWindowTitle, [this] { ShowMainWindow(); },
                                 &single_instance_);
}

// Needs a loaded configuration, since the layout and the start options come from user_. The
// widgets are created before SetGuiLayout, which works on the tool bar, and the timer starts last,
// so that the first tick finds the window complete.
int DRX_SyncNetGui::InitGui(QApplication*) {
  const int maximized = SetupGeometry();
  if (!CreateLayout()) return 0;
  DRX_DeleteOptionsUpdateFile(GetOptions());
  SetGuiLayout(user_.GetLayoutId());
  DRX_ShowStartWindow(this, maximized, user_.GetAdvancedOption("Start Minimized"));
  {
    // The first fill under the lock: the poller may have connected a host already. When a
    // pass holds the lock now, the timer's next refresh fills the views.
    DRX_NetHostsLock lock(&manager_);
    // Skipped when the lock is not obtained: views_filled_ then stays false, which makes
    // RefreshViews do the whole fill instead of an update.
    if (lock.Locked()) FillViews();
  }
  timer_id_ = DRX_StartRefreshTimer(this, drx_syncnetguiinit::kTimerMs, "DRX_SyncNetGui::InitGui");
  if (timer_id_ == -1) return 0;
  DRX_Report()(DRX_LEVEL_INFO, "Corvantile Network v%s Started ...", kVersion);
  return 1;
}

// ---- widgets ----

int DRX_SyncNetGui::CreateLayout() {
  CreateMenus();
  CreateToolBar();
  // Must exist before the two views are created, because CreateServerView takes it as parent and
  // adds itself to it. The command view is created first and so stands above the server view.
  splitter_ = new QSplitter(Qt::Vertical, this);
  setCentralWidget(splitter_);
  CreateCommandView();
  CreateServerView();
  // QSplitter treats these as proportions when the window's height differs from their sum: the
  // upper view gets two thirds and the lower one third.
  splitter_->setSizes({400, 200});
  CreateStatusBar();
  return 1;
}

int DRX_SyncNetGui::CreateMenus() {
  using namespace drx_syncnetguiinit;
  DRX_FillMenuBar(this, menuBar(), kMenuRows);
  return 1;
}

int DRX_SyncNetGui::CreateToolBar() {
  using namespace drx_syncnetguiinit;
  tool_bar_ = DRX_CreateToolBar(this, kToolRows);
  tool_bar_->setVisible(true);
  return 1;
}

int DRX_SyncNetGui::CreateStatusBar() {
  // Slot 0 is the state icon, the fields take the slots from 1 on, and slot 6 is the free text at
  // the end. There may be at most five fields, or the last one's label would share slot 6.
  status_labels_[0] = new QLabel(this);
  status_labels_[0]->setFixedSize(18, 18);
  status_labels_[0]->setAlignment(Qt::AlignCenter);
  status_labels_[0]->setPixmap(QPixmap(QStringLiteral(":/images/idle_16px.png")));
  statusBar()->addWidget(status_labels_[0], 0);
  for (int i = 0; i < DRX_NET_STATUS_FIELD_COUNT; ++i) {
    // The widths are minimums: a larger count or font never clips.
    QLabel* label = new QLabel(QString::fromUtf8(DRX_NET_STATUS_FIELDS[i].prefix), this);
    label->setMinimumSize(DRX_NET_STATUS_FIELDS[i].width, 18);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setIndent(6);
    statusBar()->addWidget(label, 0);
    status_labels_[i + 1] = label;
  }
  status_labels_[6] = new QLabel(this);
  status_labels_[6]->setFixedHeight(18);
  status_labels_[6]->setIndent(6);
  // The stretch of 1 gives this label all the remaining width. The others have 0 and stay at their
  // own size on the left.
  statusBar()->addWidget(status_labels_[6], 1);
  return 1;
}

int DRX_SyncNetGui::SetGuiLayout(u32 layoutId) {
  layout_id_ = layoutId;
  // An unknown layout is reported and the tool bar keeps the look it has.
  if (!DRX_IsGuiLayout(layoutId)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::SetGuiLayout: Invalid GUI layout ID - %" PRIu32, layoutId);
    return 0;
  }
  if (!DRX_SetToolBarLayout(tool_bar_, layoutId, drx_syncnetguiinit::kToolLooks,
                            std::size(drx_syncnetguiinit::kToolLooks))) {
    return 0;
  }
  // The tool bar's height changes with the layout: the window lays itself out again now.
  if (layout() != nullptr) layout()->activate();
  return 1;
}

int DRX_SyncNetGui::SetToolBarIcons(u32 layoutId) {
  return DRX_SetToolBarIcons(tool_bar_, layoutId, drx_syncnetguiinit::kToolLooks,
                             std::size(drx_syncnetguiinit::kToolLooks));
}

// The new layout is held in layout_id_ alone. It reaches user_ in SaveWindowState, at shut-down or
// before a backup.
void DRX_SyncNetGui::SwitchLayout() { SetGuiLayout(DRX_NextGuiLayout(layout_id_)); }

int DRX_SyncNetGui::SaveWindowState() {
  // Changes the configuration in memory only. The callers write it out afterwards, the destructor
  // to the user's file and BackupConfiguration to the chosen one.
  user_.SetLayoutId(layout_id_);
  SaveGeometry();
  return 1;
}

// Carries the loaded options over to the running window. It has to run after every change of these
// options in user_, because changeEvent reads minimize_to_tray_ and not the configuration.
int DRX_SyncNetGui::ApplyUserOptions() {
  minimize_to_tray_ = user_.GetAdvancedOption("Minimize To System Tray") ? 1 : 0;
  const u32 limit = user_.GetMaxLogMessage();
  // A stored limit of 0 stands for no setting and gives the default. ShowServerDebugLog applies
  // the same rule to a server's messages.
  GetMessageLog()->SetMaxDebugMessage(limit != 0 ? limit : DRX_DEBUG_LOG_MAX_MESSAGES);
  return 1;
}

// ---- the refresh ----

void DRX_SyncNetGui::Tick() {
  // Needs no host, so it comes before the checks below and runs on every tick, also while an
  // action or a connect is using the hosts.
  CheckMessageConsole(hidden_in_tray_);
  // The window's own work uses the hosts beside the event loop: nothing here may.
  if (beside_depth_ != 0) return;
  // An action holds the lock through its dialog or box: the poller cannot pass, the timer does.
  if (manager_.IsHeldByAction()) {
    PassUnderAction();
    return;
  }
  if (update_suspended_ == 0) RefreshViews();
}

// Runs the work while the event loop keeps handling events, so a tick can arrive before it
// returns. The raised depth makes Tick leave at once in that case. It is a count and not a flag:
// if one call nests in another it goes 1, 2, 1, 0, and ticks stay out until the outermost has
// ended.
int DRX_SyncNetGui::RunBeside(const std::function<int()>& work) {
  ++beside_depth_;
  const int result = DRX_RunBesideEventLoop(work);
  --beside_depth_;
  return result;
}

void DRX_SyncNetGui::PassUnderAction() {
  // A host the action took is this thread's: its connection, found down (closed, or a reply of
  // the action's that did not come), is dropped here as after a failed poll (the interface
  // kept, closed, for the action), and the pass connects it again like any other.
  for (auto* item = manager_.GetNetConfig()->GetHostList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncNetHost* host = item->GetData();
    // Only connections that the action took are dropped here. Other hosts, and taken ones whose
    // connection still stands, are left as they are.
    if (host->IsTaken() && host->IsConnected() && KRL_IsConnectionDown(host->GetInterface())) host->Disconnect(1);
  }
  // The action on this thread already holds the host lock, so the pass can use the hosts without
  // taking it. It runs beside the event loop to keep the action's open dialog responding.
  RunBeside([this] { return manager_.UpdateHosts(); });
  // The rows and the status bar follow; the command list waits for the action's end (its rows
  // are what the action acts on).
  if (update_suspended_ == 0 && views_filled_) {
    // Updates the rows in place. A rebuild would clear the selection the action started from.
    // Before the first fill there are no rows to update, hence the test of views_filled_.
    UpdateServerView();
    UpdateStatusBar();
    UpdateTrayStatus();
  }
}

// The caller must hold the host lock, as both InitGui and RefreshViews do. Setting views_filled_
// is what turns later refreshes into updates.
void DRX_SyncNetGui::FillViews() {
  RebuildServerView();
  RebuildCommandView();
  UpdateStatusBar();
  UpdateTrayStatus();
  views_filled_ = true;
}

int DRX_SyncNetGui::RefreshViews() {
  // Gives up when the lock cannot be had in time. Nothing is lost: the remembered totals are
  // untouched, so the next refresh still sees the same change.
  if (!manager_.TryLockHosts(drx_syncnetguiinit::kRefreshLockMs)) return 0;
  if (!views_filled_) {
    FillViews();
    // Called only to remember the totals, and its answer is ignored: the views have just been
    // filled, and the next tick would otherwise take the same totals for a change and rebuild the
    // command list again.
    DRX_NetRefreshOf(manager_.GetTotals(), &last_change_total_, &last_status_id_total_);
    manager_.UnlockHosts();
    return 1;
  }
  switch (DRX_NetRefreshOf(manager_.GetTotals(), &last_change_total_, &last_status_id_total_)) {
    case DRX_NetRefresh::kHosts:
      // An update is enough for the host rows even here, because the actions that add, move or
      // remove hosts rebuild this view themselves. The command list has to be rebuilt, since its
      // rows may have come or gone.
      UpdateServerView();
      UpdateStatusBar();
      UpdateTrayStatus();
      RebuildCommandView();
      break;
    case DRX_NetRefresh::kCommands:
      RebuildCommandView();
      break;
    case DRX_NetRefresh::kInPlace:
      // No total has changed, so the existing rows are kept and only their contents are brought up
      // to date.
      UpdateCommandView();
      break;
  }
  manager_.UnlockHosts();
  return 1;
}

int DRX_SyncNetGui::UpdateStatusBar() {
  // One copy serves all the fields and the icon, so they describe the same moment even if the
  // poller changes the totals meanwhile.
  const DRX_SyncNetTotals totals = manager_.GetTotals();
  const u32 hosts = manager_.GetNetConfig()->GetHostCount();
  for (int i = 0; i < DRX_NET_STATUS_FIELD_COUNT; ++i) {
    if (status_labels_[i + 1] != nullptr) {
      status_labels_[i + 1]->setText(QString::fromStdString(DRX_NetStatusText(i, totals, hosts)));
    }
  }
  if (status_labels_[0] != nullptr) {
    status_labels_[0]->setPixmap(QPixmap(QString::fromUtf8(DRX_NetStatusIcon(totals))));
  }
  return 1;
}

int DRX_SyncNetGui::UpdateTrayStatus() {
  u32 status = DRX_TRAY_IDLE;
  std::string text;
  DRX_NetTrayStatus(manager_.GetTotals(), &status, &text);
  return SetTrayStatus(status, text.c_str());
}

// ---- tray ----

int DRX_SyncNetGui::SetTrayStatus(u32 state, const char* text) {
  // Stored even without a tray icon: the window keeps its state up to date while it is visible,
  // and an icon created later starts with the current values.
  tray_status_ = state;
  tray_text_ = text != nullptr ? text : "";
  return UpdateTrayIcon();
}

int DRX_SyncNetGui::UpdateTrayIcon() {
  if (tray_icon_ != nullptr) DRX_UpdateTrayIcon(tray_icon_, tray_status_, tray_text_);
  return 1;
}

void DRX_SyncNetGui::changeEvent(QEvent* event) {
  KRL_MainWindow::changeEvent(event);
  if (minimize_to_tray_ == 0 || event->type() != QEvent::WindowStateChange) return;
  // Kept for RestoreWindow. When a maximized window is minimized, the old state contains the
  // maximized flag, and the window later comes back maximized instead of at its normal size.
  saved_window_state_ = static_cast<int>(static_cast<QWindowStateChangeEvent*>(event)->oldState());
  if (tray_icon_ == nullptr && (windowState() & Qt::WindowMinimized) != 0) SysTrayHideWindow();
}

int DRX_SyncNetGui::SysTrayHideWindow() {
  // An existing icon means the window is in the tray already; a second icon would replace the
  // pointer to the first one.
  if (tray_icon_ != nullptr) return 0;
  DRX_TrayActions actions;
  actions.show = [this] { SysTrayShowWindow(); };
  actions.quit = [this] { Exit(); };
  actions.activated = [this](QSystemTrayIcon::ActivationReason reason) { TrayIconActivated(reason); };
  tray_icon_ = DRX_CreateTrayIcon(this, "Show Corvantile Network", tray_status_, tray_text_, actions);
  // Without a system tray the window stays where it is: nothing could bring it back.
  if (tray_icon_ == nullptr) return 0;
  // Hides the window from the event loop a moment later, not inside the state change that
  // changeEvent is still handling. With this window as the timer's context, the call is dropped if
  // the window is destroyed first.
  QTimer::singleShot(drx_syncnetguiinit::kTrayHideDelayMs, this, &QWidget::hide);
  hidden_in_tray_ = 1;
  return 1;
}

void DRX_SyncNetGui::TrayIconActivated(QSystemTrayIcon::ActivationReason reason) {
  if (tray_icon_ != nullptr && reason == QSystemTrayIcon::DoubleClick) SysTrayShowWindow();
}

void DRX_SyncNetGui::SysTrayShowWindow() {
  if (tray_icon_ == nullptr) return;
  RestoreWindow();
  // Deleted later and not at once, because this slot can be running from the icon's own signal or
  // menu. The pointer is cleared right away, so the next minimize can create a new icon.
  tray_icon_->deleteLater();
  tray_icon_ = nullptr;
  hidden_in_tray_ = 0;
}

int DRX_SyncNetGui::ShowMainWindow() {
  if (tray_icon_ != nullptr) {
    SysTrayShowWindow();
  } else {
    RestoreWindow();
  }
  return 1;
}

void DRX_SyncNetGui::RestoreWindow() {
  // Tests the state saved by changeEvent, not the present one, which is minimized or hidden by
  // now.
  if ((Qt::WindowStates(saved_window_state_) & Qt::WindowMaximized) != 0) {
    showMaximized();
  } else {
    showNormal();
  }
  activateWindow();
  KRL_RaiseModalWindows();  // an open box or dialog stays above the window
}

// ---- keyboard shortcuts ----

void DRX_SyncNetGui::keyPressEvent(QKeyEvent* event) { ProcessKey(event); }

// Tries three meanings in a fixed order: a shortcut of the window, the key of a command, then a
// plain letter as a search. If A is assigned to a shortcut, it runs that slot and never searches;
// unassigned, it reaches FindCommand. Returns 1 when the key was used.
int DRX_SyncNetGui::ProcessKey(QKeyEvent* event) {
  const std::string key = DRX_KeyEventText(event);
  if (key.empty()) return 0;
  u32 cmdId = 0;
  if (DRX_FindShortcut(&user_, key, &cmdId)) {
    DRX_RunShortcutSlot(this, cmdId, drx_syncnetguiinit::kShortcutSlots);
    return 1;
  }
  KRL_Command* command = nullptr;
  if (user_.GetCommandByKey(key.c_str(), &command) && command != nullptr) {
    // StartCommand takes no argument, so the command is selected first. If it cannot be selected
    // nothing is started, but the key still counts as used and does not go on to the search.
    if (SelectCommand(command->GetId())) StartCommand();
    return 1;
  }
  // The keypad flag is ignored. With Ctrl, Alt or Shift held the key is no search.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (modifiers == Qt::NoModifier && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z) {
    FindCommand(key.c_str());
    return 1;
  }
  return 0;
}

// ---- options, backup and restore ----

void DRX_SyncNetGui::AdvancedOptions() {
  using namespace drx_syncnetguiinit;
  // The dialog works on a copy, so that Cancel or a failure to read the dialog leaves the running
  // configuration as it was.
  std::unique_ptr<DRX_SyncConfigUser> copy(user_.Clone(&product_config_));
  if (copy == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::AdvancedOptions: Cannot copy user configuration");
    return;
  }
  {
    KRL_OptionsDlg dialog(this, &product_config_, copy.get(), GetOptions(), KRL_OPTIONS_OWN, 0xFFFFFFFFu);
    dialog.FillDialog();
    if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
    if (!dialog.UpdateConfig()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::AdvancedOptions: Cannot take the options from the dialog");
      return;
    }
  }
  u32 error = 0;
  // Takes only the parts in kOptionParts from the copy. Everything else in user_, such as the host
  // list, keeps its present contents and is not replaced by what the copy held when the dialog
  // opened.
  if (!user_.SetConfig(&product_config_, copy.get(), kOptionParts) || !user_.SaveConfig(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::AdvancedOptions: Cannot save user configuration");
    return;
  }
  ApplyUserOptions();
  if (tool_bar_ != nullptr) tool_bar_->setVisible(true);
}

void DRX_SyncNetGui::BackupConfiguration() {
  using namespace drx_syncnetguiinit;
  const QString chosen = KRL_GetUiServices()->GetSaveFileName(
      this, QStringLiteral("Export Configuration"),
      QString::fromStdString(DRX_ProposedBackupPath(product_config_.GetProductType())), QString::fromUtf8(kBackupFilter));
  if (chosen.isEmpty()) return;
  SaveWindowState();
  {
    // The host list is written into the configuration from the hosts as they are now.
    DRX_NetHostsLock lock(&manager_);
    if (!lock.Locked()) return;
    // The lock covers only this step. The file is written after the block from user_ alone, so a
    // slow disk does not hold up the poller.
    manager_.SaveHostList(&user_);
  }
  std::string path;
  u32 error = 0;
  // The backup runs only if the path could be made absolute. Either step leaves its reason in
  // error for the report below.
  if (!DRX_NormalizePath(chosen.toStdString(), &path, DRX_NORMALIZE_ABSOLUTE, &error) ||
      !DRX_BackupUserConfig(&user_, kBackupRecord, path.c_str(), &error)) {
    if (error != DRX_ERR_RECORD_BUILD) {
      // An empty path means that the normalizing failed, so the name is shown as the user chose
      // it. The temporary UTF-8 text lives until the end of this statement, long enough for the
      // report.
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::BackupConfiguration: Cannot export product configuration - %s (%s)",
                   path.empty() ? chosen.toUtf8().constData() : path.c_str(), DRX_GetErrorText(error).c_str());
    }
    return;
  }
  KRL_MessageBox(this, QStringLiteral("Product configuration exported."));
}

void DRX_SyncNetGui::RestoreConfiguration() {
  using namespace drx_syncnetguiinit;
  const QMessageBox::StandardButton answer = KRL_GetUiServices()->MessageBox(
      this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
      QStringLiteral("The current product configuration will be lost.\nAre you sure you want to continue?"),
      QMessageBox::Ok | QMessageBox::Cancel, Qt::PlainText);
  if (answer != QMessageBox::Ok) return;
  const std::string proposed = DRX_ProposedBackupPath(product_config_.GetProductType());
  const QString chosen = KRL_GetUiServices()->GetOpenFileName(
      this, QStringLiteral("Import Configuration"), QString::fromStdString(DRX_GetParentDirectory(proposed)),
      QString::fromUtf8(kBackupFilter));
  if (chosen.isEmpty()) return;
  std::string path;
  // A path that cannot be normalized is tried as chosen, and a failure to open it is then reported
  // with that name.
  if (!DRX_NormalizePath(chosen.toStdString(), &path, DRX_NORMALIZE_ABSOLUTE)) path = chosen.toStdString();

  // Held from before user_ is replaced until the views show the new hosts, so that the poller
  // never works on a half-restored list.
  DRX_NetHostsLock lock(&manager_);
  if (!lock.Locked()) return;
  // The file is checked and read whole before the configuration takes it.
  DRX_ConfigImportResult read;
  if (!DRX_RestoreUserConfig(&product_config_, GetOptions(), path.c_str(), &user_, &read)) {
    switch (read.status) {
      case DRX_ConfigImportStatus::kCannotLoad:
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::RestoreConfiguration: Error loading configuration file - %s (%s)",
                     path.c_str(), DRX_GetErrorText(read.error).c_str());
        break;
      case DRX_ConfigImportStatus::kInvalidFile:
      case DRX_ConfigImportStatus::kProductMismatch:
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::RestoreConfiguration: The specified configuration file is invalid.");
        break;
      default:
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::RestoreConfiguration: Cannot read configuration file - %s (%s)",
                     path.c_str(), read.part.c_str());
        break;
    }
    return;
  }
  // A lost secret does not stop the restore. Each one is named in a warning so that the user knows
  // which to enter again.
  for (const std::string& secret : read.lostSecrets) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncNetGui::RestoreConfiguration: %s was sealed on another machine",
                 secret.c_str());
  }
  if (!manager_.LoadHostList(&user_)) return;
  // Puts the list back into user_ as the manager now holds it, so that the file saved next matches
  // the running hosts.
  manager_.SaveHostList(&user_);
  u32 error = 0;
  if (!user_.SaveConfig(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncNetGui::RestoreConfiguration: Unable to save product configuration file.");
    return;
  }
  // Rebuilt while the lock is still held: the poller may connect a host at once.
  RebuildServerView();
  RebuildCommandView();
  UpdateStatusBar();
  UpdateTrayStatus();
  // Released before the box, or the lock would be held until the user closes it.
  lock.Release();
  KRL_MessageBox(this, QStringLiteral("Product configuration imported."));
}

QLabel* DRX_SyncNetGui::GetStatusLabel(int index) const {
  // The valid slots are 0 to 6, as CreateStatusBar fills them; any other index gives null. A slot
  // may be null as well before the status bar is created.
  return index >= 0 && index < 7 ? status_labels_[index] : nullptr;
}

// ---- the program ----

int DRX_SyncNetMain(int argc, char** argv) {
  return DRX_RunClientProgram(argc, argv, [argc, argv](QApplication* app) {
    // Gone before the application: its destructor stops the poller and saves.
    auto window = std::make_unique<DRX_SyncNetGui>();
    // Installed before Run, so that reports made while the program starts already reach it.
    window->InstallReportSink();
    return window->Run(app, argc, argv);
  });
}
