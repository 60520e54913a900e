// DRX_ClientPreviewDlg: the modal dialog in which a user reviews the pending actions of a
// preview scan the server ran for one command, picks the actions to carry out and accepts
// them with Sync. It pages the actions from the server itself (500 per 200 ms tick), shows
// them through the display feeder and sorts them through the classifier (both threads of the
// core library working on the dialog's own list). It sends nothing to the server by itself
// but Pause, Continue and Stop; the caller sends the selection and starts the sync. While the
// connection is down it stays open with the actions it holds and says so in its banner; once
// the window has the connection back it follows the run again.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_progress.h"
#include "libbase/drx_types.h"
#include "libcore/command/synccommand.h"
#include "libcore/preview/syncactionlist.h"
#include "libcore/preview/syncclassifier.h"
#include "libcore/preview/syncdisplay.h"
#include "libcore/protocol/commandstatus.h"
#include "libkrlui/drx_pixmapfactory.h"
#include "libkrlui/krl_serverlink.h"
#include "libpanes/drx_syncclsmodel.h"

class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_StatusIcon;
class DRX_StatusLabel;
class DRX_StatusLabelEx;
class DRX_SyncClsView;
class DRX_SyncConfigUser;
class DRX_SyncView;
class KRL_Config;
class QBoxLayout;
class QComboBox;
class QContextMenuEvent;
class QKeyEvent;
class QLabel;
class QModelIndex;
class QProgressBar;
class QSplitter;
class QToolButton;
class QTreeWidgetItem;

// The look of the display's progress bar once the view is complete.
extern const char* const DRX_PREVIEW_IDLE_PROGRESS_STYLE;

class DRX_ClientPreviewDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // Builds the window; sends nothing. None of the pointers is owned; all outlive the dialog.
  // The link gives the window's connection at each request; a bare interface is one that
  // nothing reconnects.
  DRX_ClientPreviewDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* options,
                       KRL_DialogLink link, u32 commandId, const char* commandName);
  ~DRX_ClientPreviewDlg() override;
  DRX_ClientPreviewDlg(const DRX_ClientPreviewDlg&) = delete;
  DRX_ClientPreviewDlg& operator=(const DRX_ClientPreviewDlg&) = delete;

  // Loads the command, runs the first refresh, starts the display, the classifier and the
  // 200 ms refresh timer. 0 when the command or its status cannot be read.
  int UpdateDialog();
  // The fetched actions with their selected flags as the user left them.
  DRX_SyncActionList* GetActionList() { return &actions_; }
  // The banner code of a process status.
  static u32 GetRepStatus(u32 status) { return DRX_GetRepStatus(status); }
  // 1 while the last status read is idle, active or paused.
  int IsSyncRunning() const;

  // The action view's context menu at the event's position; 0 when none was shown.
  int ContextMenuEvent(QContextMenuEvent* event);
  // The category view's context menu (always 1) and its keys: Escape drops an active filter,
  // else the category selection (1 for any key).
  int ContextMenuEventCls(QContextMenuEvent* event);
  int KeyPressEventCls(QKeyEvent* event);

  // ---- what tests and callers look at ----
  int GetRefreshTimerId() const { return refresh_timer_; }
  u32 GetTickCount() const { return tick_count_; }
  const tagDRX_SYNC_COMMAND_STATUS& GetCommandStatus() const { return status_; }
  DRX_SyncView* GetSyncView() const { return view_; }
  DRX_StatusLabelEx* GetStatusBanner() const { return banner_; }
  QToolButton* GetToolButton(const char* text) const;
  QLabel* GetStatusBarLabel(int index) const { return labels_[index]; }
  QProgressBar* GetDisplayProgress() const { return cls_progress_; }
  DRX_SyncDisplay* GetDisplay() { return &display_; }
  DRX_SyncClassifier* GetClassifier() { return &classifier_; }
  u32 GetDisplayedCount() const { return displayed_; }
  int IsDisplayActive() const { return display_active_; }
  QComboBox* GetClsModeCombo() const { return cls_mode_; }
  DRX_SyncClsView* GetClsView() const { return cls_view_; }
  DRX_SyncClsModel* GetClsModel() { return &cls_model_; }
  DRX_StatusLabel* GetClsBanner() const { return cls_banner_; }
  QToolButton* GetClsClearButton() const { return cls_clear_; }
  int IsClsFilterActive() const { return cls_filter_active_; }

 public Q_SLOTS:
  void PauseCont();
  void Stop();
  void Sync();
  void ActionClicked(QTreeWidgetItem* item, int column);
  void ActionDoubleClicked(QTreeWidgetItem* item, int column);
  void ActionProperties();
  void SelectActions();
  void UnselectActions();
  void SelectAllActions();
  void UnselectAllActions();
  void SelectAllDeleteActions();
  void UnselectAllDeleteActions();
  void SelectActionsByExt();
  void SelectActionsByPath();
  void UnselectActionsByExt();
  void UnselectActionsByPath();
  void OpenSourceFile();
  void OpenDestFile();
  void OpenSourceDir();
  void OpenDestDir();
  void SetCompactView();
  void SetExtendedView();
  void EditSyncViewColumns();
  // One Save menu entry: the report of the fetched actions in a format of the report table.
  void SaveReport(u32 format);
  void ClsModeChanged(int index);
  void ClsClearFilters();
  void ClsItemClicked(const QModelIndex& index);
  void ClsSetFilters();
  void CloseDialog() { CloseDialog(0); }

 protected:
  // ---- the refresh (every caller passes 0) ----
  int UpdateStatus(int mode);
  int UpdateProgress();
  int UpdateSyncStatus(int enableSync);
  int DoStartUpdate();
  int DoStopUpdate();
  int SetDisplayActive();
  int CloseDialog(int showError);
  int PauseCommand();
  int ContinueCommand();
  QToolButton* AddToolBarButton(const char* text, const char* icon);
  int AddToolBarSeparator();

  // ---- the action view ----
  int CreateSyncView();
  int InitSyncViewColumns();
  int InitSyncViewHeader();
  int SetSyncViewColumns(u32 mask);
  int ClearSyncView();
  int UpdateSyncView(u32 maxItems);

  // ---- the category panel ----
  int CreateClsPanel();
  int CreateClsView();
  int StartCls();
  int StopCls();
  int ClsUpdateView();
  // The classification mode of the mode combo's current item.
  u32 GetClsMode() const;
  // Clears the category view's selection and focus.
  void ClsClearSelection();

  // ---- report export ----
  int ExportReport(u32 format);

  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A status-bar field's text; the field (and the dialog's minimum width) widens to show it whole.
  void SetStatusText(int index, const QString& text);
  // Raises the dialog's minimum width to what its layout (the status bar) needs.
  void FitStatusBar();
  // Selecting and unselecting one row: the flag, the check box and the list's totals move
  // together. Create-directory actions stay selected. 1 when the flag changed.
  int SetRowSelected(QTreeWidgetItem* item, tagDRX_SYNC_ACTION* action, int select);
  // Walks the view's rows top to bottom (only the highlighted ones when asked) and sets
  // those that `pick` accepts to `select`; then the status follows.
  void SelectRows(int select, bool highlightedOnly, bool (*pick)(const tagDRX_SYNC_ACTION*));
  // The by-extension and by-directory operations of the context action.
  void SelectByExt(int select);
  void SelectByPath(int select);
  // The record of the current row when it is also highlighted (null otherwise).
  tagDRX_SYNC_ACTION* CurrentAction() const;
  // Opens the current row's file or directory on one side.
  void OpenActionFile(bool source);
  void OpenActionDir(bool source);
  void StopRefreshTimer();
  // Starts the display feeder over the whole list with the current filter and mode.
  int StartDisplay(int filterActive);
  // A new preview session: the old actions are dropped with the readers stopped first.
  void RestartCollection();
  // A user's request on `server` (null: none now) that failed: the level-5 report
  // "DRX_ClientPreviewDlg::<method>: <what> - <command name>" with the server's reason, the box
  // of a refused permission, and when the connection is down the "Error" box
  // "<what> - <command name>" that says so (KRL_CommandRequestFailed). 0.
  int ActionFailed(const char* method, const char* what, DRX_CorvantileInterface* server);
  // The connection is down: the banner says so, Sync, Pause and Stop are off, the refresh goes
  // on.
  void ShowConnectionLost();
  // Moves what the display feeder and the classifier have ready into the views (no request);
  // true when a view changed.
  bool FollowLocalLists();

  int refresh_timer_ = -1;
  u32 tick_count_ = 0;
  u32 last_session_ = DRX_INVALID_ID;
  u32 last_status_ = DRX_INVALID_ID;
  QBoxLayout* main_layout_;
  QBoxLayout* tool_bar_layout_;
  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_config_;
  DRX_ConfigObj* const options_;
  KRL_DialogLink link_;
  int connection_lost_ = 0;                        // the last refresh found the connection down
  int list_gone_ = 0;  // after a lost connection the server no longer held the previewed list
  const u32 command_id_;
  const std::string command_name_;
  tagDRX_SYNC_COMMAND_STATUS status_;
  DRX_SyncCommand command_;
  DRX_SyncActionList actions_;
  DRX_StatusLabelEx* banner_ = nullptr;
  DRX_StatusIcon* status_icon_ = nullptr;
  QLabel* labels_[4] = {};  // Total, Selected, Displayed, Free Space
  tagDRX_SYNC_ACTION* context_action_ = nullptr;
  DRX_SyncDisplay display_;
  int display_active_ = 0;
  u32 displayed_ = 0;
  u32 dirs_shown_ = 0;
  u32 files_shown_ = 0;
  u64 bytes_shown_ = 0;
  QSplitter* splitter_ = nullptr;
  DRX_SyncView* view_ = nullptr;
  std::vector<u32> columns_;
  // The category panel.
  QWidget* cls_panel_ = nullptr;
  QComboBox* cls_mode_ = nullptr;
  DRX_StatusLabel* cls_banner_ = nullptr;
  QProgressBar* cls_progress_ = nullptr;
  QToolButton* cls_clear_ = nullptr;
  DRX_SyncClsView* cls_view_ = nullptr;
  DRX_SyncClassifier classifier_;
  DRX_PixmapFactory cls_icons_;
  DRX_SyncClsModel cls_model_;
  u32 last_cls_pass_ = 0;
  int cls_running_ = 0;
  int cls_filter_active_ = 0;
  int export_running_ = 0;  // a report is being written from the list: it must not be cleared
  QToolButton* sync_ = nullptr;
  QToolButton* pause_ = nullptr;
  QToolButton* stop_ = nullptr;
  QToolButton* save_ = nullptr;
  QToolButton* select_ = nullptr;
  QToolButton* view_button_ = nullptr;
};
