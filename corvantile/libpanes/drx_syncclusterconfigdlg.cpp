// The cluster configuration dialog. Its four status panels are one table of (caption, value
// formatter) over the answer of GetClusterStatus; the refusals of Save and Start are checked
// in one place (DoSaveConfig).
#include "libpanes/drx_syncclusterconfigdlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <iterator>

#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/configlist.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/syncconnector.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncclusterconfigexdlg.h"

namespace cluster_config_dlg {

// How long the watched host may take to answer the discovery probe.
constexpr u32 kProbeTimeoutMs = 1000;
// The longest host name the cluster record takes, in UTF-8 bytes.
constexpr u64 kMaxHostBytes = 259;
// The first item of both configuration combos: no configuration chosen.
constexpr int kNoConfig = -1;

// Pairs a status code from the server with the word shown for it.
struct CodedText {
  u32 code;
  const char* text;
};
constexpr CodedText kClusterStates[] = {{0, "Backup"}, {1, "Normal"}, {10, "Pending"}};
constexpr CodedText kServerStates[] = {{0, "Offline"}, {1, "Online"}, {10, "Pending"}};

// The table's length is deduced from the argument, so both state tables share this search. A code
// without a row stays visible as a number: 7 gives "ERR:7".
template <size_t N>
std::string CodeText(const CodedText (&rows)[N], u32 code) {
  for (const CodedText& row : rows) {
    if (row.code == code) return row.text;
  }
  return DRX_Format("ERR:%" PRIu32, code);
}

std::string ClusterValue(const DRX_ClusterStatusInfo& status) { return CodeText(kClusterStates, status.cluster_status); }
std::string ServerValue(const DRX_ClusterStatusInfo& status) { return CodeText(kServerStates, status.server_status); }
// How long the watched server has been in its present state: silent while it is offline.
std::string TimeValue(const DRX_ClusterStatusInfo& status) {
  // Only code 0 selects the offline time; every other state, 10 included, shows the online time.
  const u64 ms = status.server_status == 0 ? status.offline_time : status.online_time;
  // A time of 0 is taken as not yet known and shown as a word instead of a zero duration.
  return ms == 0 ? std::string("Pending") : DRX_FormatTime(ms);
}
std::string ErrorsValue(const DRX_ClusterStatusInfo& status) { return DRX_Format("%" PRIu32, status.error_count); }

// One status panel: its fixed caption, its least width in pixels, and the function that turns a
// status answer into the text after the caption.
struct Panel {
  const char* caption;
  int min_width;
  std::string (*value)(const DRX_ClusterStatusInfo&);
};
constexpr Panel kPanels[] = {
    {"Status:", 124, ClusterValue},
    {"Server:", 125, ServerValue},
    {"Time:", 125, TimeValue},
    {"Errors:", 125, ErrorsValue},
};
// DRX_FormatClusterPanels indexes kPanels up to this count, so a missing row would be read past
// the end of the table.
static_assert(std::size(kPanels) == DRX_CLUSTER_STATUS_PANELS, "one row per status panel");

QLabel* AddLabel(QWidget* parent, QGridLayout* grid, int row, int column, const char* text, int minWidth = 0) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  // expandedTo takes the larger value in each direction, so a caption wider than minWidth is not
  // cut: 168 asked and 190 needed gives 190.
  label->setMinimumSize(QSize(minWidth, KRL_CONTROL_HEIGHT).expandedTo(label->sizeHint()));
  grid->addWidget(label, row, column);
  return label;
}

QSpinBox* AddSeconds(QWidget* parent, QGridLayout* grid, int row, int maximum, int initial, const char* key) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QString::fromUtf8(key));
  // The box clamps every value set later to 1..maximum, so a stored 0 is shown as 1 second.
  spin->setRange(1, maximum);
  spin->setSuffix(QStringLiteral(" Sec."));
  spin->setValue(initial);
  grid->addWidget(spin, row, 3);
  return spin;
}

QComboBox* AddConfigCombo(QWidget* parent, QGridLayout* grid, int row, const char* first, const char* key) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromUtf8(key));
  // The placeholder is item 0 and real configurations follow from index 1; SelectConfig and
  // NoConfigChosen both rely on this position.
  combo->addItem(QString::fromUtf8(first), QVariant(kNoConfig));
  grid->addWidget(combo, row, 1);
  return combo;
}

// The combo item of the saved configuration named `name` (byte-exact), or the first item.
void SelectConfig(QComboBox* combo, const char* name) {
  const QString wanted = QString::fromUtf8(name);
  // The search starts after the placeholder, so a configuration that happens to have the same text
  // is never confused with it. If two items share a name, the first is taken.
  for (int i = 1; i < combo->count(); ++i) {
    if (combo->itemText(i) == wanted) {
      combo->setCurrentIndex(i);
      return;
    }
  }
  // A stored name that is no longer in the list, or an empty one, ends here; for the backup combo
  // DoSaveConfig then asks for a new choice.
  combo->setCurrentIndex(0);
}

// The comparison also covers -1, which Qt returns when a combo has no current item.
bool NoConfigChosen(const QComboBox* combo) { return combo->currentIndex() <= 0; }

}  // namespace cluster_config_dlg

// With the cluster disabled the panels show their captions alone; with it enabled and three errors
// the last one reads "Errors: 3".
std::array<std::string, DRX_CLUSTER_STATUS_PANELS> DRX_FormatClusterPanels(const DRX_ClusterStatusInfo& status) {
  std::array<std::string, DRX_CLUSTER_STATUS_PANELS> texts;
  for (size_t i = 0; i < texts.size(); ++i) {
    const cluster_config_dlg::Panel& panel = cluster_config_dlg::kPanels[i];
    texts[i] = status.cluster_enabled != 0 ? std::string(panel.caption) + " " + panel.value(status) : panel.caption;
  }
  return texts;
}

// Builds the widgets and their connections without asking the server anything. The lists, the
// stored settings and the status arrive with FillDialog, and the product name is the server
// product's until then. The widgets belong to the dialog through Qt's parent relation.
DRX_SyncClusterConfigDlg::DRX_SyncClusterConfigDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* userConfig,
                                                   DRX_ConfigObj* params, KRL_DialogLink link)
    : QDialog(parent),
      config_(config),
      user_config_(userConfig),
      params_(params),
      link_(std::move(link)),
      cluster_(std::make_unique<DRX_SyncClusterConfig>(config, userConfig)),
      product_name_(KRL_GetProductName(KRL_PRODUCT_SERVER)) {
  using namespace cluster_config_dlg;
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  status_label_ = new DRX_StatusLabel(this);
  status_label_->setFixedHeight(48);
  layout->addWidget(status_label_);

  auto* grid = new QGridLayout();
  layout->addLayout(grid);
  AddLabel(this, grid, 0, 0, "Monitor Host Name or IP Address:", 168);
  host_ = new QLineEdit(this);
  host_->setObjectName(QStringLiteral("MonitorHostName"));
  // This limit counts characters, not bytes, so DoSaveConfig still has to check the encoded
  // length.
  host_->setMaxLength(130);
  grid->addWidget(host_, 0, 1);
  AddLabel(this, grid, 0, 2, "Every:");
  frequency_ = AddSeconds(this, grid, 0, 60, 10, "MonitorFrequency");

  AddLabel(this, grid, 1, 0, "Switch To Backup Configuration:");
  backup_combo_ = AddConfigCombo(this, grid, 1, "Select Backup Configuration", "BackupConfigName");
  AddLabel(this, grid, 1, 2, "After:");
  switch_over_ = AddSeconds(this, grid, 1, 600, 30, "SwitchOverTime");

  switch_back_box_ = new DRX_CheckBox(this, "Switch Back To Normal Config:");
  switch_back_box_->setObjectName(QStringLiteral("EnableSwitchBack"));
  // clicked is emitted for the user's clicks but not for setChecked, so code that sets the box
  // calls EnableSwitchBackClicked itself.
  connect(switch_back_box_, &QCheckBox::clicked, this, &DRX_SyncClusterConfigDlg::EnableSwitchBackClicked);
  grid->addWidget(switch_back_box_, 2, 0);
  normal_combo_ = AddConfigCombo(this, grid, 2, "Select Normal Configuration", "NormalConfigName");
  AddLabel(this, grid, 2, 2, "After:");
  switch_back_ = AddSeconds(this, grid, 2, 600, 60, "SwitchBackTime");
  grid->setColumnStretch(1, 1);

  auto* panels = new QHBoxLayout();
  for (size_t i = 0; i < panels_.size(); ++i) {
    auto* panel = new QLabel(QString::fromUtf8(kPanels[i].caption), this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setTextFormat(Qt::PlainText);
    panel->setMinimumSize(kPanels[i].min_width, 22);
    panels->addWidget(panel, 1);
    panels_[i] = panel;
  }
  layout->addLayout(panels);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout();
  advanced_ = new DRX_ToolButton(this, "Advanced Options", 124, ":/images/options_16px.png");
  connect(advanced_, &QToolButton::clicked, this, &DRX_SyncClusterConfigDlg::AdvancedOptions);
  buttons->addWidget(advanced_);
  buttons->addStretch(1);
  start_ = new DRX_ToolButton(this, "Start", 60, ":/images/play_16px.png");
  connect(start_, &QToolButton::clicked, this, &DRX_SyncClusterConfigDlg::StartMonitor);
  buttons->addWidget(start_);
  stop_ = new DRX_ToolButton(this, "Stop", 60, ":/images/stop_16px.png");
  connect(stop_, &QToolButton::clicked, this, &DRX_SyncClusterConfigDlg::StopMonitor);
  buttons->addWidget(stop_);
  save_ = new DRX_ToolButton(this, "Save", 60, ":/images/save_16px.png");
  connect(save_, &QToolButton::clicked, this, &DRX_SyncClusterConfigDlg::SaveConfig);
  buttons->addWidget(save_);
  close_ = new DRX_ToolButton(this, "Close", 60);
  connect(close_, &QToolButton::clicked, this, &DRX_SyncClusterConfigDlg::CloseDialog);
  buttons->addWidget(close_);
  layout->addLayout(buttons);

  setMinimumSize(QSize(548, 264).expandedTo(minimumSizeHint()));
  // Brings the normal combo and its delay in line with the box, which starts unchecked.
  EnableSwitchBackClicked();
}

DRX_SyncClusterConfigDlg::~DRX_SyncClusterConfigDlg() { KillStatusTimer(); }

// Loads everything the dialog shows and starts the status timer last, so a failure at any request
// returns 0 with no timer running. Call it once per dialog: configurations are appended to the
// combos without clearing them.
int DRX_SyncClusterConfigDlg::FillDialog() {
  u32 productType = 0;
  std::string version, hostName;
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->GetServerInfo(&productType, &version, &hostName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterConfigDlg::FillDialog: Cannot get server info");
    return 0;
  }
  product_name_ = KRL_GetProductName(productType);
  // Only the host name is put in upper case; a host "node1" gives a title that begins with "NODE1
  // - ".
  setWindowTitle(QString::fromUtf8(hostName.c_str()).toUpper() + QStringLiteral(" - ") +
                 QString::fromUtf8(product_name_.c_str()) + QStringLiteral(" Cluster Configuration"));

  DRX_SyncConfigList list(config_, user_config_, params_);
  if (!server->GetConfigList(&list)) return 0;
  // Both combos get the same configurations in the same order. The id kept as item data lets
  // DoSaveConfig compare the two choices.
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncConfigInfo* info = item->GetData();
    const QString name = QString::fromUtf8(info->GetConfigName());
    backup_combo_->addItem(name, QVariant(info->GetConfigId()));
    normal_combo_->addItem(name, QVariant(info->GetConfigId()));
  }

  // The stored settings are read after the combos are filled, because SelectConfig can only pick
  // names that are already listed.
  if (!server->GetClusterConfig(cluster_.get())) return 0;
  host_->setText(QString::fromUtf8(cluster_->GetMonitorHostName()));
  cluster_config_dlg::SelectConfig(normal_combo_, cluster_->GetNormalConfigName());
  cluster_config_dlg::SelectConfig(backup_combo_, cluster_->GetBackupConfigName());
  switch_back_box_->setChecked(cluster_->GetEnableSwitchBack() != 0);
  // The cap is applied while the value is still unsigned. Cast first, a value above the int range
  // would turn negative and be clamped to 1 instead of 60.
  frequency_->setValue(static_cast<int>(std::min<u32>(cluster_->GetMonitorFrequency(), 60)));
  switch_over_->setValue(static_cast<int>(std::min<u32>(cluster_->GetSwitchOverTime(), 600)));
  switch_back_->setValue(static_cast<int>(std::min<u32>(cluster_->GetSwitchBackTime(), 600)));
  // setChecked above emits no clicked signal, so the dependent controls are updated here.
  EnableSwitchBackClicked();

  // While the connection is busy this succeeds without an answer; the panels then keep their
  // captions until a tick gets a status.
  if (!UpdateStatus()) return 0;
  // Any earlier timer is stopped first, since its id would be lost when timer_id_ is overwritten.
  KillStatusTimer();
  timer_id_ = startTimer(kStatusIntervalMs);
  return 1;
}

// Disabled controls keep their values, so unchecking and checking the box again loses no choice.
void DRX_SyncClusterConfigDlg::EnableSwitchBackClicked() {
  const bool on = switch_back_box_->isChecked();
  normal_combo_->setEnabled(on);
  switch_back_->setEnabled(on);
}

// Returns 1 when the status was shown or the connection is busy, and 0 when the request failed. On
// 0, timerEvent asks the link whether the connection is being restored to decide if the dialog
// stays open.
int DRX_SyncClusterConfigDlg::UpdateStatus() {
  DRX_ClusterStatusInfo status;
  // The window's own request waits on the connection: the next tick asks.
  if (link_->GetState() == KRL_LinkState::kBusy) return 1;
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr ||
      !server->GetClusterStatus(&status.cluster_enabled, &status.cluster_status, &status.server_status,
                                &status.online_time, &status.offline_time, &status.error_count)) {
    // A connection that is coming back is not reported as an error; the dialog shows the loss and
    // the timer goes on asking.
    if (KRL_IsBeingRestored(link_.Get())) {
      ShowConnectionLost();
      return 0;
    }
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterConfigDlg::UpdateStatus: Cannot get cluster status");
    return 0;
  }
  const bool enabled = status.cluster_enabled != 0;
  // The buttons follow the server's answer and not the last click. Start and Save are available
  // only while the cluster is disabled, Stop only while it is enabled.
  start_->setEnabled(!enabled);
  save_->setEnabled(!enabled);
  stop_->setEnabled(enabled);
  if (enabled) {
    status_label_->SetStatusString(3, (product_name_ + " Cluster Is Active").c_str());
  } else {
    status_label_->SetStatusString(0, (product_name_ + " Cluster Configuration").c_str());
  }
  const auto texts = DRX_FormatClusterPanels(status);
  for (size_t i = 0; i < panels_.size(); ++i) panels_[i]->setText(QString::fromUtf8(texts[i].c_str()));
  return 1;
}

void DRX_SyncClusterConfigDlg::timerEvent(QTimerEvent* event) {
  // Timers that are not the status timer go to the base class. The test for a negative id covers
  // an event that arrives after the timer was killed.
  if (timer_id_ < 0 || event->timerId() != timer_id_) {
    QDialog::timerEvent(event);
    return;
  }
  // A connection the window is bringing back keeps the dialog open; a refused status, or a
  // connection nothing brings back, ends it with a word.
  if (!UpdateStatus() && !KRL_IsBeingRestored(link_.Get())) {
    // The timer stops before the message appears, so no further tick can ask for the status and
    // report the same failure again.
    KillStatusTimer();
    KRL_RequestFailedBox(this, link_.Get(), QStringLiteral("Cannot get the cluster status."));
    CloseDialog();
  }
  ++tick_count_;
}

// The buttons stay disabled until UpdateStatus gets an answer again and sets them from it. The
// panels keep their last texts meanwhile.
void DRX_SyncClusterConfigDlg::ShowConnectionLost() {
  status_label_->SetStatusString(4, KRL_ConnectionLostStatus(link_->GetState()));
  start_->setEnabled(false);
  stop_->setEnabled(false);
  save_->setEnabled(false);
}

// The first text goes to the report and the second to the user. The constant 0 lets a caller
// return the failure in one statement.
int DRX_SyncClusterConfigDlg::Failed(const char* report, const char* what) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterConfigDlg::%s", report);
  KRL_TellConnectionDown(this, link_.Get(), QString::fromUtf8(what));
  return 0;
}

// Checks the input, then merges it into the server's current record and sends that back. Each
// check returns 0 at once, so nothing is sent unless all of them pass. StartMonitor goes through
// here too, so the same conditions hold for saving and for starting.
int DRX_SyncClusterConfigDlg::DoSaveConfig() {
  const QString host = host_->text();
  if (host.isEmpty()) {
    KRL_MessageBox(this, QStringLiteral("The monitored server host name is empty."));
    return 0;
  }
  // The field's limit of 130 characters does not ensure this: 130 letters of two UTF-8 bytes make
  // 260 bytes, one more than the record takes.
  if (!KRL_CheckBytes(this, host, cluster_config_dlg::kMaxHostBytes, QStringLiteral("The monitored server host name"))) {
    return 0;
  }
  const std::string hostText = host.toStdString();
  DRX_SyncConnector connector(config_, user_config_, params_);
  // The port comes from the record last read by FillDialog or AdvancedOptions, as the dialog's
  // main page has no field for it. The probe may take up to a second.
  if (!connector.IsServerRunning(hostText.c_str(), cluster_->GetMonitorPortNumber(), cluster_config_dlg::kProbeTimeoutMs,
                                 nullptr)) {
    KRL_MessageBox(this, QStringLiteral("Cannot connect to the monitored server."));
    return 0;
  }
  if (cluster_config_dlg::NoConfigChosen(backup_combo_)) {
    KRL_MessageBox(this, QStringLiteral("Please, select a backup server configuration."));
    return 0;
  }
  const bool switchBack = switch_back_box_->isChecked();
  if (switchBack) {
    // A normal configuration is required only with switch-back on; otherwise the placeholder may
    // stay selected.
    if (cluster_config_dlg::NoConfigChosen(normal_combo_)) {
      KRL_MessageBox(this, QStringLiteral("Please, select a normal server configuration."));
      return 0;
    }
    // The item data are configuration ids, so this compares the configurations themselves and not
    // their displayed names.
    if (normal_combo_->currentData() == backup_combo_->currentData()) {
      KRL_MessageBox(this, QStringLiteral("Normal and backup configurations are identical.\n"
                                          "Please, select different product configurations."));
      return 0;
    }
  }

  // The advanced settings stay as the server has them now.
  DRX_CorvantileInterface* server = link_->GetServer();
  // This overwrites the whole record, so it has to come before the setters below; afterwards it
  // would discard the values just taken from the dialog.
  if (server == nullptr || !server->GetClusterConfig(cluster_.get())) {
    return Failed("DoSaveConfig: Cannot get the cluster configuration", "Cannot save the cluster configuration.");
  }
  const std::string backup = backup_combo_->currentText().toStdString();
  // The placeholder item is no configuration name: without switch-back none is stored.
  const std::string normal =
      cluster_config_dlg::NoConfigChosen(normal_combo_) ? std::string() : normal_combo_->currentText().toStdString();
  // The chain stops at the first name that is refused, and the record is not sent. The next
  // attempt reads it from the server again, so a partly changed copy does not carry over.
  if (!cluster_->SetMonitorHostName(hostText.c_str()) || !cluster_->SetBackupConfigName(backup.c_str()) ||
      !cluster_->SetNormalConfigName(normal.c_str())) {
    return 0;
  }
  // The spin boxes hold at least 1, so the casts to unsigned cannot wrap.
  cluster_->SetMonitorFrequency(static_cast<u32>(frequency_->value()));
  cluster_->SetSwitchOverTime(static_cast<u32>(switch_over_->value()));
  cluster_->SetSwitchBackTime(static_cast<u32>(switch_back_->value()));
  cluster_->SetEnableSwitchBack(switchBack ? 1 : 0);
  if (!server->SetClusterConfig(cluster_.get())) {
    return Failed("DoSaveConfig: Cannot save the cluster configuration", "Cannot save the cluster configuration.");
  }
  return 1;
}

void DRX_SyncClusterConfigDlg::SaveConfig() {
  if (DoSaveConfig()) KRL_MessageBox(this, QStringLiteral("Corvantile cluster configuration saved."));
}

void DRX_SyncClusterConfigDlg::StartMonitor() {
  // Saving first means the cluster starts with the settings on screen; if the save is refused, the
  // cluster is not enabled.
  if (!DoSaveConfig()) return;
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->EnableCluster()) {
    Failed("StartMonitor: Cannot enable the cluster", "Cannot start the cluster.");
    return;
  }
  // Blocks a second click at once. Stop becomes available when the next status answer reports the
  // cluster as enabled.
  start_->setEnabled(false);
  save_->setEnabled(false);
}

void DRX_SyncClusterConfigDlg::StopMonitor() {
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->DisableCluster()) {
    Failed("StopMonitor: Cannot disable the cluster", "Cannot stop the cluster.");
    return;
  }
  // Start and Save come back only when a status answer reports the cluster as disabled.
  stop_->setEnabled(false);
}

void DRX_SyncClusterConfigDlg::AdvancedOptions() {
  DRX_CorvantileInterface* server = link_->GetServer();
  // The record is read anew so that the options dialog starts from the server's present values. If
  // the user then cancels, cluster_ keeps this fresh copy.
  if (server == nullptr || !server->GetClusterConfig(cluster_.get())) {
    Failed("AdvancedOptions: Cannot get the cluster configuration", "Cannot get the cluster configuration.");
    return;
  }
  DRX_SyncClusterConfigExDlg advanced(this);
  advanced.FillDialog(cluster_.get());
  if (KRL_GetUiServices()->RunDialog(&advanced) != QDialog::Accepted) return;
  // The dialog's record changes only with the server's (its port is what Save probes). The
  // connection is asked again: the window may have brought it back meanwhile.
  DRX_SyncClusterConfig edited(*cluster_);
  server = link_->GetServer();
  // The order matters: GetConfig must fill the copy before it is sent. If any step fails, cluster_
  // keeps the values read above, which still match what the server gave.
  if (!advanced.GetConfig(&edited) || server == nullptr || !server->SetClusterConfig(&edited)) {
    Failed("AdvancedOptions: Cannot save the advanced options", "Cannot save the advanced options.");
    return;
  }
  *cluster_ = edited;
}

// QDialog's reject calls done, so closing by this button also stops the timer.
void DRX_SyncClusterConfigDlg::CloseDialog() { reject(); }

// Accepting and rejecting both pass through here, which makes it the common place to stop the
// timer before the dialog is hidden.
void DRX_SyncClusterConfigDlg::done(int result) {
  KillStatusTimer();
  QDialog::done(result);
}

void DRX_SyncClusterConfigDlg::closeEvent(QCloseEvent* event) {
  // The base class may go on to reject the dialog and so reach done; stopping the timer twice does
  // no harm.
  KillStatusTimer();
  QDialog::closeEvent(event);
}

// An id of -1 means that no timer runs. Resetting it makes repeated calls harmless, which the
// destructor, done and closeEvent depend on, as they can follow one another for the same dialog.
void DRX_SyncClusterConfigDlg::KillStatusTimer() {
  if (timer_id_ < 0) return;
  killTimer(timer_id_);
  timer_id_ = -1;
}
