// The cluster configuration dialog of a backup server: which host it watches and how often,
// which saved configuration it loads after how long a silence and which it loads back after
// how long an answer. It starts and stops the server's cluster manager and shows the manager's
// status once a second. It talks only to the server of the caller's connection, except for
// one discovery probe of the watched host before a save.
#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrlui/krl_serverlink.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTimerEvent;
class KRL_Config;
class DRX_CorvantileInterface;
class DRX_StatusLabel;
class DRX_SyncClusterConfig;
class DRX_SyncConfigUser;
class DRX_ToolButton;

// What GetClusterStatus answers.
struct DRX_ClusterStatusInfo {
  u32 cluster_enabled = 0;
  u32 cluster_status = 0;  // 0 backup active, 1 normal, 10 pending
  u32 server_status = 0;   // 0 offline, 1 online, 10 pending
  u64 online_time = 0;     // ms the watched server has answered
  u64 offline_time = 0;    // ms it has been silent
  u32 error_count = 0;
};

inline constexpr int DRX_CLUSTER_STATUS_PANELS = 4;
// The texts of the four status panels ("Status:", "Server:", "Time:", "Errors:"): the bare
// captions while the cluster is disabled, else each caption with its value.
std::array<std::string, DRX_CLUSTER_STATUS_PANELS> DRX_FormatClusterPanels(const DRX_ClusterStatusInfo& status);

class DRX_SyncClusterConfigDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // How often the open dialog asks the server for the cluster status.
  static constexpr int kStatusIntervalMs = 1000;

  // None of the pointers is owned; the configurations and the options record serve the
  // discovery probe, the link (the window's connection, asked at each request) every
  // request; a bare `server` is a logged-in connection that nothing reconnects.
  DRX_SyncClusterConfigDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params,
                           KRL_DialogLink link);
  ~DRX_SyncClusterConfigDlg() override;
  DRX_SyncClusterConfigDlg(const DRX_SyncClusterConfigDlg&) = delete;
  DRX_SyncClusterConfigDlg& operator=(const DRX_SyncClusterConfigDlg&) = delete;

  // Reads the server's information, saved configurations, cluster settings and status, and
  // starts the status poll. 0 when a request failed: the caller does not run the dialog.
  int FillDialog();
  // One status poll: the buttons, the status label and the panels follow the server's answer.
  // 0 (nothing changed) when the request failed. While the window brings the connection back
  // the status label says so (KRL_ConnectionLostStatus), Start, Stop and Save are off and the
  // dialog keeps what it shows; the poll goes on and the next answer puts everything back. The
  // timer's poll closes the dialog, after the "Error" box "Cannot get the cluster status.",
  // for a refusal or a connection that nothing brings back.
  int UpdateStatus();

  // The poll's timer (-1 when none runs) and the polls it made.
  int GetTimerId() const { return timer_id_; }
  u32 GetTickCount() const { return tick_count_; }

  QLineEdit* GetHostEdit() const { return host_; }
  QSpinBox* GetFrequencySpin() const { return frequency_; }
  QComboBox* GetBackupCombo() const { return backup_combo_; }
  QSpinBox* GetSwitchOverSpin() const { return switch_over_; }
  QCheckBox* GetSwitchBackBox() const { return switch_back_box_; }
  QComboBox* GetNormalCombo() const { return normal_combo_; }
  QSpinBox* GetSwitchBackSpin() const { return switch_back_; }
  DRX_StatusLabel* GetStatusLabel() const { return status_label_; }
  QLabel* GetStatusPanel(int index) const { return panels_[static_cast<size_t>(index)]; }
  DRX_ToolButton* GetStartButton() const { return start_; }
  DRX_ToolButton* GetStopButton() const { return stop_; }
  DRX_ToolButton* GetSaveButton() const { return save_; }

 public Q_SLOTS:
  // Saves the settings and enables the cluster; Start and Save then wait for the next poll.
  void StartMonitor();
  void StopMonitor();
  void EnableSwitchBackClicked();
  // Edits the advanced settings (the server's current ones) and stores them when accepted.
  void AdvancedOptions();
  // Saves the settings with a "Message" box that says so.
  void SaveConfig();
  void CloseDialog();
  // Every way out (Close, Escape, the close box) stops the poll.
  void done(int result) override;

 protected:
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // The checks of Save and Start, then the settings read again from the server with the
  // dialog's values over them and stored. 0 after a refusal (a "Message" box) or a failed
  // request.
  int DoSaveConfig();
  void KillStatusTimer();
  // A request that failed: the level-5 report "DRX_SyncClusterConfigDlg::<report>", and the
  // "Error" box `what` with the reason when the connection is down. 0.
  int Failed(const char* report, const char* what);
  // The status label and the buttons of a connection that is down.
  void ShowConnectionLost();

  KRL_Config* config_;               // not owned
  DRX_SyncConfigUser* user_config_;  // not owned
  DRX_ConfigObj* params_;            // not owned
  KRL_DialogLink link_;
  std::unique_ptr<DRX_SyncClusterConfig> cluster_;
  std::string product_name_;  // of the server's product type
  int timer_id_ = -1;
  u32 tick_count_ = 0;

  DRX_StatusLabel* status_label_;
  QLineEdit* host_;
  QSpinBox* frequency_;
  QComboBox* backup_combo_;
  QSpinBox* switch_over_;
  QCheckBox* switch_back_box_;
  QComboBox* normal_combo_;
  QSpinBox* switch_back_;
  std::array<QLabel*, DRX_CLUSTER_STATUS_PANELS> panels_{};
  DRX_ToolButton* advanced_;
  DRX_ToolButton* start_;
  DRX_ToolButton* stop_;
  DRX_ToolButton* save_;
  DRX_ToolButton* close_;
};
