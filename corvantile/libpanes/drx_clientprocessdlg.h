// DRX_ClientProcessDlg: watches one sync command running on a server. Every 200 ms it asks
// for the command's full status; it rebuilds its status rows when the process status
// changes, follows the server's speed setting, and offers Sync/Cont, Pause, Stop, the speed
// choice and the error log. While the connection is down it stays open with what it shows,
// says so in its banner and follows the run again once the window has the connection back. It
// closes itself only when the server refuses the status or the command was restarted as a
// preview elsewhere; a finished run stays shown until Close.
// Not for running a command locally: everything comes from the server's interface.
#pragma once

#include <QDialog>

#include <string>

#include "libbase/drx_types.h"
#include "libkrlui/krl_serverlink.h"

class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_DataLabelEx;
class DRX_ProgressBar;
class DRX_StatusLabelEx;
class DRX_StatusList;
class DRX_SyncConfigUser;
class DRX_ToolButton;
class KRL_Config;
class QCloseEvent;
class QComboBox;
class QKeyEvent;
class QTimerEvent;

class DRX_ClientProcessDlg : public QDialog {
  Q_OBJECT
 public:
  // The status items whose labels the dialog asks for: the rows of its list.
  static const u32 kStatusRowMask;
  // The refresh period.
  static constexpr int kRefreshMs = 200;

  // Nothing passed is owned; the link gives the window's connection at each request (a bare
  // interface is one that nothing reconnects); no other thread uses what it gives while the
  // dialog lives. `reportPrefix` starts every report of the dialog (its class name; a
  // program's own dialog built on this one passes its own). Sends nothing.
  DRX_ClientProcessDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* options,
                       KRL_DialogLink link, u32 commandId, const char* commandName, int showProgress,
                       const char* reportPrefix = "DRX_ClientProcessDlg");
  ~DRX_ClientProcessDlg() override;
  DRX_ClientProcessDlg(const DRX_ClientProcessDlg&) = delete;
  DRX_ClientProcessDlg& operator=(const DRX_ClientProcessDlg&) = delete;

  // The first refresh; on success starts the refresh timer and returns 1. On failure the
  // dialog has told the user (why, when the connection is down) and closed itself, and the
  // result is 0.
  int UpdateDialog();
  // The banner's icon code of a process status: 1 completed 1, 10 idle 0, 14 pending 3,
  // 11 active, 12 paused, 17 canceled and 22 completed with errors 4, any other 5.
  static u32 GetRepStatus(u32 status);

  // The widgets, for the programs' own looks and for tests.
  int GetTimerId() const { return timer_id_; }
  DRX_StatusLabelEx* GetBanner() const { return banner_; }
  DRX_DataLabelEx* GetTotal(int index) const { return totals_[index]; }  // 0 dirs, 1 files, 2 space
  DRX_StatusList* GetStatusList() const { return status_list_; }
  DRX_ProgressBar* GetProgressBar() const { return progress_bar_; }
  DRX_ToolButton* GetSyncButton() const { return sync_; }
  DRX_ToolButton* GetPauseButton() const { return pause_; }
  DRX_ToolButton* GetStopButton() const { return stop_; }
  DRX_ToolButton* GetErrorsButton() const { return errors_; }
  DRX_ToolButton* GetCloseButton() const { return close_; }
  QComboBox* GetSpeedCombo() const { return speed_; }

 public Q_SLOTS:
  // "Sync" starts the command (process mode 1, at once); "Cont" (a paused run) resumes it and
  // never starts a new run. Then refreshes.
  void StartProcess();
  void PauseProcess();
  void StopProcess();
  // Sends the chosen speed, unless the dialog itself is following the server's.
  void PerfModeChanged(int index);
  // Fetches the command's error log and shows it.
  void ShowErrors();
  void CloseDialog();

 protected:
  // One refresh (`initial`: the first, which accepts any run; so is the first after the
  // connection came back). 0 when the dialog closed.
  int UpdateStatus(int initial);
  // Rebuilds the rows from the labels the server gives for kStatusRowMask. 0 when it fails.
  int InitStatusList();
  // Shows the values of a status record (one text field per status id, named by the id).
  int UpdateStatusList(DRX_ConfigObj* values);
  // Stops the refresh, tells "Cannot communicate with Corvantile server" when asked, rejects.
  int CloseDialog(int showError);

  void timerEvent(QTimerEvent* event) override;
  // Keys do nothing: Escape and Enter must not end the watch by accident.
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void StopTimer();
  // The connection is down: the banner says so, the controls are off, the refresh goes on.
  void ShowConnectionLost();
  // The interface for a user's request; null after ActionFailed when there is none now.
  DRX_CorvantileInterface* ActionServer(const char* method, const char* what);
  // A user's request on `server` (null: none now) failed: the level-5 report
  // "<prefix>::<method>: <what> - <name>" with the server's reason, the box of a refused
  // permission, and when the connection is down the "Error" box "<what> - <name>" that says so
  // (KRL_CommandRequestFailed).
  void ActionFailed(const char* method, const char* what, DRX_CorvantileInterface* server);
  // Grows the list's and the dialog's minimum heights until every row of the list shows.
  void FitStatusList();
  const char* Prefix() const { return report_prefix_.c_str(); }

  int timer_id_ = -1;
  i64 last_session_ = -1;  // the run seen at the last accepted refresh
  i64 last_status_ = -1;   // the process status of the last rebuild of the rows
  int progress_shown_ = 0;
  int combo_guard_ = 0;  // 1 while the dialog itself sets the speed combo
  int connection_lost_ = 0;  // the last refresh found the connection down

  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  DRX_ConfigObj* const options_;
  KRL_DialogLink link_;
  const u32 command_id_;
  const std::string command_name_;
  const std::string report_prefix_;

  DRX_StatusLabelEx* banner_;
  DRX_DataLabelEx* totals_[3];
  DRX_StatusList* status_list_;
  DRX_ProgressBar* progress_bar_;
  DRX_ToolButton* sync_;
  DRX_ToolButton* pause_;
  DRX_ToolButton* stop_;
  QComboBox* speed_;
  DRX_ToolButton* errors_;
  DRX_ToolButton* close_;
};
