// DRX_CorvantileCln: the client console's main window. It owns everything the console holds:
// its own user configuration (profile "_client"), the working copies of the connected
// server's product and user configuration, the one connection (DRX_CorvantileInterface) and
// every widget. Everything runs on the GUI thread; each server call blocks it until the
// reply or the interface's time-out.
//
// Connection lifetime. The interface exists exactly while connected. The 500 ms timer also
// ticks inside the slots' modal dialogs and boxes: a failed poll there disconnects the window
// at once, and the timer's automatic connect goes on there, so a lost connection comes back
// while a box is open. What a running slot may still hold stays valid until the outermost slot
// returns (SlotScope): a dropped interface is closed and kept until then, and a connect made
// inside a slot leaves the working copies of the server's configuration (which the slot's
// dialogs may show) as they are until then. So a slot checks the connection again after each
// exec() or box before its next server call, takes the interface afresh for it, and never finds
// anything deleted under it. A dialog that talks to the server on its own takes the connection
// from the window's link (GetServerLink) at each request, so it goes on working on the
// connection the timer brought back; so do the options dialog's OK and the command editor's
// Save. The timer finds a lost connection also while such a dialog holds the update lock: a
// connection that is down (KRL_IsConnectionDown: closed, or a request's reply did not come)
// counts as lost at once.
//
// The member functions are split over the source files by concern: start-up, widgets, timer
// (drx_corvantileclninit.cpp), connection (…network.cpp), command list (drx_synccmdview.cpp),
// tools and tray (…tools.cpp), command actions (…commands.cpp), process actions
// (…process.cpp), configuration actions (…config.cpp), the options dialog (…options.cpp).
#pragma once

#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libclient/drx_clientwindow.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_update.h"
#include "libkrlui/krl_mainwindow.h"
#include "libkrlui/krl_serverlink.h"

class DRX_ClientLogView;
class DRX_CorvantileInterface;
class DRX_NetShareInfo;
class DRX_SideBar;
class DRX_SingleInstance;
class DRX_SyncCmdView;
class DRX_SyncHistory;
class QApplication;
class QContextMenuEvent;
class QEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QTreeWidgetItem;
class QWidget;

// The console's own configurations (its user configuration is the profile "_client"); the
// window's functions reach the options record through GetOptions().
using DRX_CorvantileClnConfigs = DRX_ClientWindowConfigs;

class DRX_CorvantileCln : public DRX_ClientWindow {
  Q_OBJECT
 public:
  static constexpr const char* kWindowTitle = "Corvantile Client";

  DRX_CorvantileCln();
  ~DRX_CorvantileCln() override;

  // ---- start-up (drx_corvantileclninit.cpp; Run is the base's) ----
  int Init() override;
  int CheckSingleInstance();
  int InitGui(QApplication* app) override;

  // ---- widgets and layouts (drx_corvantileclninit.cpp) ----
  int CreateGui();
  int CreateMenus();
  int CreateToolBar();
  int CreateStatusBar();
  int SetLayout(u32 layoutId);
  int UpdateToolBarIcons(u32 layoutId);
  int HandleShortcutKey(QKeyEvent* event);
  int AddReportAction(QMenu* menu, const char* iconPath, const char* text, u32 reportFormat);

  // ---- connection (drx_corvantileclnnetwork.cpp) ----
  int Connect(const char* host, u16 port, const char* user, const char* password, int reportFailure,
              u32 timeoutMs);
  // Drops the connection and resets the window at once (an interface a running slot may hold
  // is kept until it returns, see above). 1.
  int Disconnect();
  // 1 when connected; else 0, after the "not connected" error box when showMessage is set
  // (while the timer brings a lost connection back, the box says so instead of sending the
  // user to the connect dialog, which would stop the retries).
  int CheckConnection(int showMessage);
  int IsConnected() const { return interface_ != nullptr ? 1 : 0; }
  // 1 while the timer retries a lost connection: lost, automatic reconnect on, and the
  // connect dialog not open (it holds the retries back).
  int IsReconnecting() const {
    return connection_lost_ && auto_reconnect_ == 1 && !RetriesHeld() ? 1 : 0;
  }
  // 1 while no automatic connect runs: the connect dialog is open, or a dialog that keeps the
  // interface it was given (the disk space monitors) is.
  bool RetriesHeld() const { return connect_dialog_open_ != 0 || retries_held_ != 0; }
  // The connection as the dialogs of the window's slots take it (see the header's comment).
  KRL_ServerLink* GetServerLink() { return &server_link_; }
  int ShowServiceAccountWarning();
  // The update check started by the last connect, while it runs or waits for the timer.
  KRL_UpdateManager* GetUpdateManager() const { return update_manager_.get(); }
  u32 GetClientUserId() const { return client_user_id_; }
  int GetServerRunsAsSystem() const { return server_runs_as_system_; }
  int GetServerOnThisComputer() const { return server_on_this_computer_; }
  const std::string& GetServerHostName() const { return server_host_name_; }

  // ---- status refresh (drx_corvantileclninit.cpp) ----
  // The periodic requests (the status and the server's messages) wait at most
  // kPeriodicReplyMs, beside the event loop; a time-out counts as a lost connection.
  static constexpr u32 kPeriodicReplyMs = 5000;
  int UpdateStatus();
  // Why the last Connect failed, as the user reads it (empty after a success).
  const std::string& GetConnectFailure() const { return connect_failure_; }

  // ---- command list (drx_synccmdview.cpp) ----
  int CreateCommandView();
  int FillCommandList(DRX_ConfigObj* statusList);
  int UpdateCommandList(DRX_ConfigObj* statusList);
  int UpdateCommandItem(QTreeWidgetItem* item, DRX_ConfigObj* record, int force);
  int RefreshCommandList();
  int RefreshCommandStatus();
  int ShowCommandMenu(QContextMenuEvent* event);

  // ---- command actions (drx_corvantileclncommands.cpp) ----
  int ClearCommandSelection();
  int SelectCommand(u32 commandId);

  // ---- process actions (drx_corvantileclnprocess.cpp) ----
  int ShowProcessDialog(u32 commandId, const char* name);
  int ShowPreviewDialog(u32 commandId, const char* name);

  // ---- configuration actions (drx_corvantileclnconfig.cpp, …options.cpp) ----
  int LoadServerConfig();
  static int CopyGuiOptions(KRL_ConfigUser* from, KRL_ConfigUser* to, std::vector<std::string>* added = nullptr);
  int SaveGuiLayout();
  int ApplyGuiOptions();

  // ---- tools and tray (drx_corvantileclntools.cpp) ----
  // Shows the window again (from the tray or minimized), raises and activates it.
  void ShowMainWindow();
  void SetTrayStatus(u32 status, const char* tooltip);

  // ---- for the dialogs and tests ----
  DRX_CorvantileInterface* GetInterface() const { return interface_.get(); }
  KRL_Config* GetServerProductConfig() { return &server_config_; }
  DRX_SyncConfigUser* GetServerUserConfig() { return &server_user_; }
  DRX_SyncCmdView* GetCommandView() const { return command_view_; }
  DRX_SideBar* GetSideBar() const { return side_bar_; }
  DRX_ClientLogView* GetMessageView() const { return message_view_; }
  QLabel* GetStatusText() const { return status_text_; }
  QToolButton* GetUpdateButton() const { return update_button_; }
  u32 GetPermissions() const { return permissions_; }
  const std::string& GetTrayTooltip() const { return tray_tooltip_; }
  int GetUpdateLockCount() const { return update_lock_count_; }
  u32 GetTickCount() const { return tick_count_; }
  int GetAutoReconnect() const { return auto_reconnect_; }
  int GetSortMode() const { return sort_mode_; }

  void Tick() override;

 public Q_SLOTS:
  void TrayIconActivated(QSystemTrayIcon::ActivationReason reason);
  void SysTrayShowWindow();
  void CommandClicked(QTreeWidgetItem* item, int column);
  void ViewSectionClicked(int column);
  void SelectedCommandChanged();
  void DefaultConnect();
  void ClearServerDebugLog();
  void ConnectToServer();
  void SyncPreview();
  void StartCommand();
  void BatchStart();
  void PauseCommand();
  void StopCommand();
  void AddCommand();
  void EditCommand();
  void CopyCommand();
  void RenameCommand();
  void ViewSyncHistory();
  void ClearSyncHistory();
  void SetCommandActive();
  void SetCommandPassive();
  void ExportCommand();
  void ImportCommand();
  void MoveCommandUp();
  void MoveCommandDown();
  void DeleteCommand();
  void SwitchLayout();
  void ViewSyncLog();
  void ViewSyncStats();
  void SaveSyncStats(QAction* action);
  void AdvancedOptions();
  void BackupConfiguration();
  void RestoreConfiguration();
  void ConnectNetworkDrive();
  void ManageNetworkShares();
  void ManageConfigurations();
  void SyncProductConfiguration();
  void ConfigureSyncCluster();
  void AboutServer();
  void CheckServerUpdates();
  void ManageSpaceMonitors();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class DRX_ClientUpdateLock;
  friend class DRX_ClientSlotScope;

  explicit DRX_CorvantileCln(std::unique_ptr<DRX_CorvantileClnConfigs> configs);

  // Every slot (and every operation a slot may run a dialog or box in) holds one: what a
  // disconnect or a connect meanwhile replaced is let go of when the outermost scope ends.
  void EnterSlot() { ++slot_depth_; }
  void LeaveSlot();
  void DisconnectNow();
  // A status refresh found the connection gone: disconnects, and the status bar says that the
  // timer brings it back (while automatic reconnect is on).
  void LoseConnection();
  // The status bar of a window without connection: lost and being retried, or the plain text.
  void ShowDisconnectedStatus();
  // "<host>:<port>" of the saved connection settings, which the timer's connect uses.
  std::string GetSavedServerName() const;
  // What a connect inside a running slot left for that slot's end: the server's configuration
  // into the working copies, and the update check on them.
  void FinishDeferredSetUp();

  // The window's connection as its dialogs see it.
  class ConsoleLink final : public KRL_ServerLink {
   public:
    explicit ConsoleLink(DRX_CorvantileCln* window) : window_(window) {}
    KRL_LinkState GetState() override;
    DRX_CorvantileInterface* GetServer() override;
    std::string GetServerName() override;

   private:
    DRX_CorvantileCln* const window_;
  };

  // ---- state (the shared state of the console; GUI thread only) ----
  DRX_SyncConfigUser& local_user_ = configs_->user_;  // profile "_client"
  KRL_Config server_config_;             // the server's product configuration (working copy)
  DRX_SyncConfigUser server_user_;       // the server's user configuration (working copy)
  std::unique_ptr<DRX_CorvantileInterface> interface_;  // present exactly while connected
  int user_config_loaded_ = 0;           // the destructor saves the local configuration only when set
  int server_runs_as_system_ = 0;
  std::string service_host_name_;
  std::string service_user_name_;
  std::string server_host_name_;
  std::string config_name_ = "corvan";
  std::string tray_tooltip_ = "Corvantile Client - Disconnected";
  u32 tick_count_ = 0;
  u32 last_commands_status_id_ = 0xFFFFFFFFu;
  u32 last_message_id_ = 0xFFFFFFFFu;
  int update_lock_count_ = 0;
  int slot_depth_ = 0;                   // slots running (nested through modal loops)
  // Interfaces dropped while a slot ran: closed, deleted when slot_depth_ reaches 0.
  std::vector<std::unique_ptr<DRX_CorvantileInterface>> retired_interfaces_;
  bool server_copies_stale_ = false;     // a connect inside a slot left the working copies as they were
  bool connection_lost_ = false;         // the last connection was lost (not ended by a failed set-up)
  int connect_dialog_open_ = 0;
  int retries_held_ = 0;                 // the disk space monitors dialog is open
  int auto_reconnect_ = 1;
  u32 client_user_id_ = 0;
  u32 permissions_ = 0;
  u32 server_product_type_ = 0;
  std::string server_product_name_;
  std::string server_version_;
  int server_on_this_computer_ = 0;
  int previous_window_state_ = 0;
  int sort_mode_ = -1;
  std::string connect_failure_;          // the cause of the last failed Connect
  std::string auto_connect_reported_;    // the cause of failed automatic connects last reported
  bool network_wait_ = false;            // a request runs beside the event loop: ticks and
                                         // automatic connects keep off the interface
  ConsoleLink server_link_{this};

  // ---- widgets (owned by Qt's parent tree) ----
  QLabel* status_icon_ = nullptr;
  QLabel* status_text_ = nullptr;
  QSplitter* main_splitter_ = nullptr;
  QSplitter* right_splitter_ = nullptr;
  DRX_SideBar* side_bar_ = nullptr;
  DRX_SyncCmdView* command_view_ = nullptr;
  DRX_ClientLogView* message_view_ = nullptr;
  QStackedWidget* corner_stack_ = nullptr;
  QToolButton* update_button_ = nullptr;

  // ---- start-up and widgets: private helpers ----
  // The saved connect password does not open on this computer: the first connect asks for it.
  int ask_connect_password_ = 0;
  // Runs the action of a keyboard shortcut's command id; other ids do nothing.
  void RunShortcutCommand(u32 cmdId);

  // ---- connection: private helpers ----
  // Connect's steps after the TCP connection: login, server and service information, the
  // server's configuration, the connected window, the update check. 0 after the failure's report.
  int SetUpConnection(const std::string& host, const std::string& user, const char* password);
  // Runs one request of the interface beside the event loop (network_wait_ set meanwhile).
  int WaitBesideEventLoop(const std::function<int()>& request);
  void StartUpdateCheck();
  void StopUpdateCheck();
  std::unique_ptr<KRL_UpdateManager> update_manager_;  // the running or finished update check

  // ---- command actions: private helpers ----

  // ---- process actions: private helpers ----
  // The current, selected row's command id and name; 0 without one (after the "Message" box
  // `missing` when it is given).
  int GetCurrentCommand(const char* missing, u32* id, std::string* name);
  // Start, batch start, pause or stop on every selected row (an index of the action table).
  void RunProcessRows(u32 actionIndex);
  // Constructs the progress dialog on the connected interface and runs it (when its first
  // refresh worked).
  void RunProgressDialog(u32 commandId, const char* name, int showProgress);

  // ---- configuration actions: private helpers ----

  // ---- options dialog: private helpers ----

  // ---- tools and tray: private helpers ----
  // Replaces the window by the tray icon; 0 when the icon exists or the desktop has no tray.
  int SysTrayHideWindow();
  int UpdateTrayIcon();
  // Shows the window by the state it had before it was minimized (or hidden in the tray).
  void RestoreWindowState();
  // The statistics slots' first steps: the connection, the server's configurations and the
  // server's history of all commands into `history` (counted and named by the server's
  // command list). 0 after the box or the report (level 5, "DRX_CorvantileCln::<slot>: ..."),
  // and after the "Message" box `emptyText` when the history holds no command.
  int FetchSyncHistory(DRX_SyncHistory* history, const char* slot, const char* emptyText);
};

// The context of the network shares dialog's control function: the window's link, whose
// connection each request takes as it is then, and the dialog, over which a box says why a
// request did not reach the server.
struct DRX_NetShareControl {
  KRL_ServerLink* link = nullptr;
  QWidget* dialog = nullptr;
};

// The control function the network shares dialog is given (DRX_NetShareCtrlFunc): connects
// (code 0) or disconnects (code 1) one share on the server at once; `context` is a
// DRX_NetShareControl. 1 on success; 0 after a level-5 report (and, when the connection is
// down, the "Error" box over the dialog that says so: KRL_TellConnectionDown).
int CorvantileClnNetShareCtrl(DRX_NetShareInfo* share, u32 code, void* context);

// Holds the main window's refresh off while a dialog that talks to the server on its own is
// open (progress, preview, saved configurations, configuration sync, cluster, space monitors).
// A lost connection is still found meanwhile (the tick looks at the connection's end, not at a
// reply), and brought back unless the disk space monitors dialog is open (it keeps its
// interface: no reconnect happens until it closes).
class DRX_ClientUpdateLock : public DRX_Object {
 public:
  explicit DRX_ClientUpdateLock(DRX_CorvantileCln* window) : window_(window) { ++window_->update_lock_count_; }
  ~DRX_ClientUpdateLock() override {
    if (window_->update_lock_count_ != 0) --window_->update_lock_count_;
  }
  DRX_ClientUpdateLock(const DRX_ClientUpdateLock&) = delete;
  DRX_ClientUpdateLock& operator=(const DRX_ClientUpdateLock&) = delete;

 private:
  DRX_CorvantileCln* const window_;
};

// Marks a running slot (see the connection lifetime above). Every slot of the window that
// may run a dialog, a box or a server call opens one first.
class DRX_ClientSlotScope {
 public:
  explicit DRX_ClientSlotScope(DRX_CorvantileCln* window) : window_(window) { window_->EnterSlot(); }
  ~DRX_ClientSlotScope() { window_->LeaveSlot(); }
  DRX_ClientSlotScope(const DRX_ClientSlotScope&) = delete;
  DRX_ClientSlotScope& operator=(const DRX_ClientSlotScope&) = delete;

 private:
  DRX_CorvantileCln* const window_;
};
