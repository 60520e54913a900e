// DRX_SyncNetGui: the network manager's main window. It owns its user configuration (profile
// "_network"), the manager with the host list and the poller, and every widget: the command
// list of all connected servers over the list of servers, menus, tool bar, status bar, tray.
// Everything here runs on the GUI thread.
//
// Host lock. The poller holds the manager's host lock for each pass. The window's timer takes
// it for at most 100 ms (TryLockHosts) and skips its refresh otherwise; every action that reads
// or changes hosts, or talks to a server, takes it with LockHosts (the busy wait) and keeps it
// for its whole run, its dialogs included, through a DRX_NetHostsLock, which releases it on
// every path. A reader without the lock reads only a host's atomics. While an action holds it
// (its dialogs and boxes open), the timer makes the poller's pass under the action's lock,
// beside the event loop, so a lost server is connected again behind any dialog; the hosts the
// action took are left to it (DRX_SyncNetHost::GetActionInterface), and a dialog that talks
// to its server on its own takes the host's connection at each request (DRX_NetHostLink).
//
// The member functions are split over the source files by concern: start-up, window, timer,
// tray, keys, options, backup (drx_syncnetguiinit.cpp), the server view and the server actions
// (drx_syncnetguihosts.cpp), the command view and the command actions
// (drx_syncnetguicommands.cpp).
#pragma once

#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvann/hosts/drx_syncnetmanager.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"
#include "libclient/drx_clientwindow.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_mainwindow.h"
#include "libkrlui/krl_serverlink.h"

class DRX_CorvantileInterface;
class DRX_SingleInstance;
class DRX_SyncNetHost;
class DRX_SyncCmdView;
class DRX_SyncSrvView;
class QApplication;
class QContextMenuEvent;
class QEvent;
class QKeyEvent;
class QLabel;
class QSplitter;
class QToolBar;
class QTreeWidgetItem;

// The manager's own configurations (its user configuration is the profile "_network").
using DRX_SyncNetGuiConfigs = DRX_ClientWindowConfigs;

class DRX_SyncNetGui : public DRX_ClientWindow {
  Q_OBJECT
 public:
  static constexpr const char* kWindowTitle = "Corvantile Network";
  // The user configuration's profile: never the server's own "<conf>_user.tdx".
  static constexpr const char* kProfile = "_network";

  // The waits are the manager's (tests shorten them).
  explicit DRX_SyncNetGui(u32 pollReplyTimeoutMs = DRX_NETMAN_POLL_REPLY_TIMEOUT_MS,
                          u32 busyWaitMs = DRX_NETMAN_BUSY_WAIT_MS);
  ~DRX_SyncNetGui() override;

  // ---- start-up and shut-down (drx_syncnetguiinit.cpp; Run is the base's) ----
  int Init() override;
  // 1 when another manager of this user runs (it was asked to show its window).
  int IsAlreadyRunning();
  int InitGui(QApplication* app) override;

  // ---- window (drx_syncnetguiinit.cpp) ----
  int CreateLayout();
  int CreateMenus();
  int CreateToolBar();
  int CreateStatusBar();
  int SetGuiLayout(u32 layoutId);
  int SetToolBarIcons(u32 layoutId);
  int SaveWindowState();
  int ApplyUserOptions();
  // The timer's refresh under the host lock (100 ms). 0 when the lock was not taken. Until
  // the views have been filled once (the start's fill may find the lock busy), it fills them.
  int RefreshViews();
  bool GetViewsFilled() const { return views_filled_; }
  int UpdateStatusBar();
  int UpdateTrayStatus();
  int ShowMainWindow();
  int SetTrayStatus(u32 state, const char* text);
  int UpdateTrayIcon();
  int SysTrayHideWindow();
  int ProcessKey(QKeyEvent* event);
  void Tick() override;

  // ---- server view (drx_syncnetguihosts.cpp) ----
  int CreateServerView();
  int RebuildServerView();
  int UpdateServerView();
  // Rebuilds every view, the status bar and the tray (the caller holds the host lock).
  void FillViews();
  int UpdateHostItem(QTreeWidgetItem* item, DRX_SyncNetHost* host, int isNew);
  // The host of the selected server row (the caller holds the host lock); 0 after the box or
  // report when `report` is set.
  int GetSelectedHost(int report, int needConnected, DRX_SyncNetHost** host);
  int SelectHost(u32 hostId);
  int ShowServerMenu(QContextMenuEvent* event);

  // ---- command view (drx_syncnetguicommands.cpp) ----
  int CreateCommandView();
  int RebuildCommandView();
  int UpdateCommandView();
  int AddHostCommands(DRX_SyncNetHost* host);
  int UpdateCommandItem(QTreeWidgetItem* item, DRX_ConfigObj* entry, int force);
  int SelectCommand(u32 commandId);
  int FindCommand(const char* text);
  int ClearSelection();
  int ShowCommandMenu(QContextMenuEvent* event);
  int ShowPreviewDialog(DRX_SyncNetHost* host, u32 commandId, const char* name);
  int ShowProcessDialog(DRX_SyncNetHost* host, u32 commandId, const char* name);

  // ---- for the dialogs and tests ----
  DRX_SyncNetManager* GetManager() { return &manager_; }
  DRX_SyncCmdView* GetCommandView() const { return command_view_; }
  DRX_SyncSrvView* GetServerView() const { return server_view_; }
  QLabel* GetStatusLabel(int index) const;  // 0 icon, 1 Hosts, 2 Connected, 3 Active, 4 Failed, 5 Errors
  const std::string& GetTrayTooltip() const { return tray_text_; }
  int GetUpdateSuspended() const { return update_suspended_; }
  // 1 while the window's own work waits beside the event loop (a connect, a pass under an
  // action's lock): nothing else may use the hosts meanwhile.
  int IsWaitingBeside() const { return beside_depth_ != 0 ? 1 : 0; }

 public Q_SLOTS:
  void TrayIconActivated(QSystemTrayIcon::ActivationReason reason);
  void SysTrayShowWindow();
  void CommandClicked(QTreeWidgetItem* item, int column);
  void HostClicked(QTreeWidgetItem* item, int column);
  void ConnectToServer();
  void AboutServer();
  void SetConnectInfo();
  void ShowServerDebugLog();
  void ShowServerOptions();
  void ServerConnectNetworkDrive();
  void ManageConfigurations();
  void ConfigureSyncCluster();
  void SyncConfiguration();
  void MoveServerUp();
  void MoveServerDown();
  void DeleteServer();
  void SyncPreview();
  void StartCommand();
  void PauseCommand();
  void StopCommand();
  void AddCommand();
  void EditCommand();
  void CopyCommand();
  void RenameCommand();
  void SetCommandActive();
  void SetCommandPassive();
  void ViewSyncHistory();
  void ExportCommand();
  void ImportCommand();
  void DeleteCommand();
  void SwitchLayout();
  void AdvancedOptions();
  void BackupConfiguration();
  void RestoreConfiguration();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  friend class DRX_NetUpdateSuspend;

  explicit DRX_SyncNetGui(std::unique_ptr<DRX_SyncNetGuiConfigs> configs, u32 pollReplyTimeoutMs, u32 busyWaitMs);

  // ---- state (GUI thread only; the hosts are the manager's, under its host lock) ----
  DRX_SyncConfigUser& user_ = configs_->user_;
  DRX_SyncNetManager manager_;
  int config_loaded_ = 0;             // the destructor saves only when set
  std::string tray_text_ = "Corvantile Network";
  int update_suspended_ = 0;          // the timer does not refresh while set
  int saved_window_state_ = 0;        // Qt::WindowStates before the last change
  u32 last_change_total_ = 0;
  u32 last_status_id_total_ = 0;
  bool views_filled_ = false;         // the first fill of the views has been made
  int beside_depth_ = 0;              // work of the window waits beside the event loop

  // ---- widgets (owned by Qt's parent tree) ----
  QLabel* status_labels_[7] = {};     // icon, Hosts, Connected, Active, Failed, Errors, text
  QSplitter* splitter_ = nullptr;
  DRX_SyncCmdView* command_view_ = nullptr;
  DRX_SyncSrvView* server_view_ = nullptr;

  // ---- start-up and window: private helpers ----
  // Init's load of the user configuration and the host list, with the reset of an unreadable
  // one (kept aside first). 0 after the boxes when the start cannot go on.
  int LoadConfiguration();
  // Before the poller starts: each host whose stored password does not open on this machine
  // is asked for again (AskConnectSettings); Cancel leaves it stored as it was and the host
  // is not connected (AutoConnect 0).
  void AskUnopenedPasswords();
  // Shows the window as it was before it was minimized or hidden, and activates it.
  void RestoreWindow();
  // Runs work on the hosts beside the event loop (IsWaitingBeside meanwhile); its result.
  int RunBeside(const std::function<int()>& work);
  // The tick while a GUI action holds the host lock: the poller's pass made under it (a
  // taken host whose connection's end closed is dropped first, on this thread), then the
  // server rows and the status bar unless the refresh is suspended.
  void PassUnderAction();

  // ---- server view and server actions: private helpers ----
  // The host id of the server view's current row when that row is selected; 0 without one.
  int GetCurrentHostId(u32* hostId) const;
  // Under the caller's host lock: the selected server, which must be connected, and the
  // working copies of its configurations (product type 112). 0 after the box or report.
  int LoadSelectedServer(DRX_SyncNetHost** host, KRL_Config* product, DRX_SyncConfigUser* config);
  // The connect dialog prefilled with the host's settings (the caller holds the host lock, or
  // no poller runs yet); on OK the host takes the port, user name and password (not the name),
  // is disconnected and tried at the next pass. 1 when it took them.
  int AskConnectSettings(DRX_SyncNetHost* host);
  // Moves the current server one place up or down in the host list (MoveServerUp/Down).
  void MoveServer(int up);
  // ManageConfigurations (cluster 0) and ConfigureSyncCluster (cluster 1): the dialog over the
  // selected server's configurations.
  void RunServerConfigDialog(int cluster);

  // ---- command view and command actions: private helpers ----
  // What a command action needs of one row, read before any dialog runs: the keys the row
  // carries (command id in column 0, host id in column 2).
  struct CommandRowKeys {
    u32 commandId = 0;
    u32 hostId = 0;
  };
  // The current row when it is selected; otherwise the "Message" box `noSelection` (none when
  // null) and 0.
  int GetCurrentCommandRow(const char* noSelection, CommandRowKeys* row);
  // The current row's check, then every selected row in view order.
  int GetSelectedCommandRows(const char* noSelection, std::vector<CommandRowKeys>* rows);
  // Under the host lock: the host of a row when it is listed and connected, with its
  // interface for this action (DRX_SyncNetHost::GetActionInterface). 0 otherwise.
  int GetRowHost(u32 hostId, DRX_SyncNetHost** host, DRX_CorvantileInterface** client);
  // A row's command on its server: the host (connected), its interface and the command name.
  struct CommandTarget {
    CommandRowKeys keys;
    DRX_SyncNetHost* host = nullptr;
    DRX_CorvantileInterface* client = nullptr;
    std::string name;
  };
  // Under the host lock: the row's host when connected and the command's name from the host's
  // status list. 0 when the host is missing or disconnected (nothing reported) or the name is
  // missing (reported as "<slot>: Invalid command id - <id>" when `slot` is given).
  int GetCommandTarget(const CommandRowKeys& row, const char* slot, CommandTarget* target);
  // Start, pause or stop (by index) on every selected row of a connected host.
  void RunCommandRows(u32 actionIndex);
  // Set active (1) or passive (0) on every selected row of a connected host.
  void SetCommandRowsStatus(u32 status);
  // Copy or rename (DRX_NAME_COPY, DRX_NAME_RENAME) of the current row's command.
  void CopyOrRenameCommand(u32 nameAction);
  // The progress dialog of a command, run when its first refresh worked.
  void RunProgressDialog(KRL_ServerLink* link, u32 commandId, const char* name, int showProgress);
};

// The connection of one host as a dialog of a GUI action takes it: ready while the host is
// connected and its connection is not down (the host is then taken by the action, see
// GetActionInterface), reconnecting while the passes would connect it again, down when its
// AutoConnect is off. While the window's work waits beside the event loop (a pass under the
// action's lock, a connect) a host the action has not taken yet is busy; one it took is left
// to it by the pass and stays usable. Made and used under the action's host lock, on the GUI
// thread. The dialogs of the options, the command editor, the name entry, the server's
// message console and the drives take their host's connection through it too.
class DRX_NetHostLink final : public KRL_ServerLink {
 public:
  DRX_NetHostLink(DRX_SyncNetGui* window, u32 hostId) : window_(window), host_id_(hostId) {}
  KRL_LinkState GetState() override;
  DRX_CorvantileInterface* GetServer() override;
  std::string GetServerName() override;

 private:
  DRX_SyncNetHost* FindHost() const;

  DRX_SyncNetGui* const window_;
  const u32 host_id_;
};

// Holds the manager's host lock for a GUI action: Locked() is 0 (after the busy report) when
// the lock was not taken; the lock is released when the holder ends, and with it the hosts the
// action took (DRX_SyncNetManager::LockForAction).
class DRX_NetHostsLock {
 public:
  explicit DRX_NetHostsLock(DRX_SyncNetManager* manager) : manager_(manager), locked_(manager->LockForAction()) {}
  ~DRX_NetHostsLock() {
    if (locked_ != 0) manager_->UnlockAfterAction();
  }
  DRX_NetHostsLock(const DRX_NetHostsLock&) = delete;
  DRX_NetHostsLock& operator=(const DRX_NetHostsLock&) = delete;
  int Locked() const { return locked_; }
  // Releases early (before a dialog that needs no host). 1.
  int Release() {
    if (locked_ != 0) manager_->UnlockAfterAction();
    locked_ = 0;
    return 1;
  }

 private:
  DRX_SyncNetManager* const manager_;
  int locked_;
};

// Stops the timer's refresh while a dialog that polls its server on its own runs (progress,
// preview).
class DRX_NetUpdateSuspend {
 public:
  explicit DRX_NetUpdateSuspend(DRX_SyncNetGui* window) : window_(window) { ++window_->update_suspended_; }
  ~DRX_NetUpdateSuspend() { --window_->update_suspended_; }
  DRX_NetUpdateSuspend(const DRX_NetUpdateSuspend&) = delete;
  DRX_NetUpdateSuspend& operator=(const DRX_NetUpdateSuspend&) = delete;

 private:
  DRX_SyncNetGui* const window_;
};
