// The command progress dialog.
#include "libpanes/drx_clientprocessdlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cinttypes>
#include <memory>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/run/processmodes.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_processlog.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/krl_refusals.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace client_process_dlg {

// Task states beside the engine's process states.
constexpr u32 kPaused = 12;
// Only the banner table names this state. The buttons treat it as neither running nor paused:
// Pause and Stop are disabled, and Sync is available unless the mode is a preview scan.
constexpr u32 kPending = 14;
// "No progress reported" in a status reply.
constexpr u32 kNoProgress = 0xFFFFFFFFu;

// The status items the dialog shows, by the engine's ids: the three totals above the list
// (with their titles) and the rows of the list (labels from the server), each with its icon.
struct StatusItem {
  // Serves both as a bit in the request mask and, in decimal, as the field name in the server's
  // values: 0x20 is looked up as "32".
  u32 id;
  const char* icon;
  const char* totalTitle;  // null for a row of the list
};
// The order of the titled entries fixes their column above the list. The constructor and
// UpdateStatusList both count through the table in this order, so totals_ needs a slot for each
// titled entry.
constexpr StatusItem kStatusItems[] = {
    {0x1, ":/images/file_current_16px.png", nullptr},     // Current File
    {0x2, ":/images/folder_16px.png", "Total Dirs"},      //
    {0x4, ":/images/file_attr_16px.png", "Total Files"},  //
    {0x8, ":/images/hard_disk_16px.png", "Total Space"},  //
    {0x20, ":/images/file_sync_16px.png", nullptr},       // Sync Files
    {0x40, ":/images/hard_disk_16px.png", nullptr},       // Sync Space
    {0x400, ":/images/time_16px.png", nullptr},           // Process Time
    {0x800, ":/images/performance_16px.png", nullptr},    // Performance
    {0x1000, ":/images/lock_center_16px.png", nullptr},   // Excluded Dirs
    {0x2000, ":/images/file_attr_16px.png", nullptr},     // Excluded Files
    {0x4000, ":/images/hard_disk_16px.png", nullptr},     // Excluded Space
    {0x20000, ":/images/file_action_16px.png", nullptr},  // Errors
};

// Collects the ids without a title: 0x1 + 0x20 + 0x40 + 0x400 + 0x800 + 0x1000 + 0x2000 + 0x4000 +
// 0x20000 = 0x27C61. The totals have fixed titles here, so no label is requested for them.
constexpr u32 RowMask() {
  u32 mask = 0;
  for (const StatusItem& item : kStatusItems) {
    if (item.totalTitle == nullptr) mask |= item.id;
  }
  return mask;
}
// Adding or removing a row in the table stops the build until this number is changed as well.
static_assert(RowMask() == 0x27C61, "the rows are the engine's items 1, 32, 64, 1024-16384 and 131072");

// Null means the id is not in the table; InitStatusList then falls back on the icon named by the
// server.
const StatusItem* FindStatusItem(u32 id) {
  for (const StatusItem& item : kStatusItems) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// The banner's icon code by process status; any other status is a failure (5).
struct BannerCode {
  u32 status;
  u32 code;
};
constexpr BannerCode kBannerCodes[] = {
    {DRX_PROCESS_COMPLETED, 1}, {DRX_PROCESS_IDLE, 0},     {DRX_PROCESS_RUNNING, 4}, {kPaused, 4},
    {kPending, 3},              {DRX_PROCESS_CANCELED, 4}, {DRX_PROCESS_COMPLETED_WITH_ERRORS, 4},
};

// The position is the value exchanged with the server: choosing "Medium Speed" sends 1, and a
// reported 1 selects it. Reordering the texts would change what is sent.
constexpr const char* kSpeeds[] = {"Full Speed", "Medium Speed", "Low Speed"};

}  // namespace client_process_dlg

const u32 DRX_ClientProcessDlg::kStatusRowMask = client_process_dlg::RowMask();

// Builds the window without contacting the server; UpdateDialog makes the first request and starts
// the timer. The child widgets belong to the dialog through their Qt parent.
DRX_ClientProcessDlg::DRX_ClientProcessDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                           DRX_ConfigObj* options, KRL_DialogLink link, u32 commandId,
                                           const char* commandName, int showProgress, const char* reportPrefix)
    : QDialog(parent),
      config_(config),
      user_(user),
      options_(options),
      link_(std::move(link)),
      command_id_(commandId),
      command_name_(commandName != nullptr ? commandName : ""),
      report_prefix_(reportPrefix != nullptr ? reportPrefix : "DRX_ClientProcessDlg"),
      banner_(new DRX_StatusLabelEx(this)),
      status_list_(new DRX_StatusList(this)),
      progress_bar_(new DRX_ProgressBar(this)),
      sync_(new DRX_ToolButton(this, "Sync", 60, ":/images/play_16px.png")),
      pause_(new DRX_ToolButton(this, "Pause", 66, ":/images/pause_16px.png")),
      stop_(new DRX_ToolButton(this, "Stop", 60, ":/images/stop_32px.png")),
      speed_(new QComboBox(this)),
      errors_(new DRX_ToolButton(this, "Errors", 68, ":/images/errors_16px.png")),
      close_(new DRX_ToolButton(this, "Close", 60)) {
  using namespace client_process_dlg;
  (void)options_;
  setModal(true);
  setWindowTitle(QString::fromStdString(command_name_));

  banner_->setFixedHeight(48);
  banner_->SetStatusString(0, "Please Wait, Inquiring Command Status ...");

  auto* totals = new QGridLayout;
  int column = 0;
  for (const StatusItem& item : kStatusItems) {
    if (item.totalTitle == nullptr) continue;
    auto* title = new QLabel(QString::fromUtf8(item.totalTitle), this);
    totals_[column] = new DRX_DataLabelEx(this);
    totals_[column]->SetValueString(7, "%s", "0");
    totals->addWidget(title, 0, column);
    totals->addWidget(totals_[column], 1, column);
    ++column;
  }

  status_list_->setHeaderHidden(false);
  status_list_->setHeaderLabels({QString(), QStringLiteral("Status"), QString()});

  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  // Only the starting state; UpdateStatus later shows or hides the bar according to whether the
  // server reports progress.
  progress_bar_->setVisible(showProgress != 0);

  auto* line = new QFrame(this);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setFixedHeight(10);

  for (const char* speed : kSpeeds) speed_->addItem(QString::fromUtf8(speed));
  speed_->setFixedHeight(KRL_CONTROL_HEIGHT);
  // Nothing is known about the command yet, so these stay disabled until the first status arrives.
  // Close is not in the list and works from the start.
  for (QWidget* control : {static_cast<QWidget*>(sync_), static_cast<QWidget*>(pause_),
                           static_cast<QWidget*>(stop_), static_cast<QWidget*>(speed_),
                           static_cast<QWidget*>(errors_)}) {
    control->setEnabled(false);
  }
  connect(sync_, &QToolButton::clicked, this, &DRX_ClientProcessDlg::StartProcess);
  connect(pause_, &QToolButton::clicked, this, &DRX_ClientProcessDlg::PauseProcess);
  connect(stop_, &QToolButton::clicked, this, &DRX_ClientProcessDlg::StopProcess);
  // Connected after the speeds were added: the first addItem moves the current index from -1 to 0,
  // and that signal would otherwise send a speed to the server.
  connect(speed_, &QComboBox::currentIndexChanged, this, &DRX_ClientProcessDlg::PerfModeChanged);
  connect(errors_, &QToolButton::clicked, this, &DRX_ClientProcessDlg::ShowErrors);
  // CloseDialog has two overloads, and qOverload<>() picks the one without arguments.
  connect(close_, &QToolButton::clicked, this, qOverload<>(&DRX_ClientProcessDlg::CloseDialog));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(sync_);
  buttons->addWidget(pause_);
  buttons->addWidget(stop_);
  buttons->addWidget(speed_, 1);
  buttons->addWidget(errors_);
  buttons->addWidget(close_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(banner_, 0);
  layout->addLayout(totals, 18);
  layout->addWidget(status_list_, 40);
  layout->addWidget(progress_bar_, 0);
  layout->addWidget(line, 0);
  layout->addLayout(buttons);

  // The 20 extra pixels make room for the progress bar. FitStatusList may raise this minimum
  // later.
  const int height = showProgress != 0 ? 412 : 392;
  setMinimumSize(560, height);
  resize(560, height);
  close_->setFocus(Qt::OtherFocusReason);
}

DRX_ClientProcessDlg::~DRX_ClientProcessDlg() { StopTimer(); }

// Looks the status up in the banner table: 14 gives 3, 12 gives 4, and a status without an entry
// gives 5.
u32 DRX_ClientProcessDlg::GetRepStatus(u32 status) {
  for (const client_process_dlg::BannerCode& row : client_process_dlg::kBannerCodes) {
    if (row.status == status) return row.code;
  }
  return 5;
}

// The first query runs at once, so the dialog has real values before the timer starts. If 0 is
// returned, UpdateStatus has already closed the dialog and no timer is running.
int DRX_ClientProcessDlg::UpdateDialog() {
  if (!UpdateStatus(1)) return 0;
  timer_id_ = startTimer(kRefreshMs);
  return 1;
}

// -1 stands for "no timer", which makes repeated calls harmless: CloseDialog, closeEvent and the
// destructor all come here.
void DRX_ClientProcessDlg::StopTimer() {
  if (timer_id_ != -1) killTimer(timer_id_);
  timer_id_ = -1;
}

// Asks for the whole state in one request and brings the dialog into line with it. Called with 1
// by UpdateDialog, and with 0 by the timer and after the button commands. Returns 0 only when it
// has closed the dialog; a busy or lost connection returns 1 and is tried again at the next tick.
int DRX_ClientProcessDlg::UpdateStatus(int initial) {
  using namespace client_process_dlg;
  // The window's own request waits on the connection: the next tick asks.
  if (!initial && link_->GetState() == KRL_LinkState::kBusy) return 1;
  u32 session = 0, mode = 0, status = 0, perf = 0, progress = 0, errorCount = 0;
  std::string text;
  DRX_ConfigObj* raw = nullptr;
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->GetCommandStatusFull(command_id_, &session, &mode, &status, &text, &perf,
                                                         &progress, &errorCount, &raw)) {
    // The reply object may have been set even though the call failed.
    delete raw;
    // A lost connection keeps the dialog open until the window brings it back.
    if (!initial && KRL_IsBeingRestored(link_.Get())) {
      ShowConnectionLost();
      return 1;
    }
    // Reached when the very first query fails or the connection is not being restored.
    CloseDialog(1);
    return 0;
  }
  const std::unique_ptr<DRX_ConfigObj> values(raw);
  // Back after a lost connection: whatever ran meanwhile is taken as it is now, and the rows
  // are built again.
  if (connection_lost_) {
    // Treating this as a first query skips the check for a different session below, since the run
    // may have changed in the meantime. The -1 forces the branch for a changed status, which also
    // sets again the buttons that ShowConnectionLost disabled.
    connection_lost_ = 0;
    initial = 1;
    last_status_ = -1;
  }

  // Another run of the command that is a preview scan: someone restarted it as a preview.
  if (!initial && session != last_session_ && mode == DRX_PROCESS_PREVIEW_SCAN) {
    // Stopped before the message, so that no tick calls this method again while the box is open.
    StopTimer();
    KRL_MessageBox(this, QStringLiteral("The command was restarted in a different mode by\n"
                                        "the Corvantile server or another client application."));
    CloseDialog(0);
    return 0;
  }
  // A new session in a mode other than a preview scan is simply followed from here on.
  last_session_ = session;

  // Rows, banner and buttons are rebuilt only when the status changes. While running, each tick
  // refreshes just the values; going from running to completed fills them in one last time, and
  // then they stay.
  if (status != last_status_) {
    if (!InitStatusList()) {
      if (!initial && KRL_IsBeingRestored(link_.Get())) {
        ShowConnectionLost();
        return 1;
      }
      CloseDialog(1);
      return 0;
    }
    // Recorded only after the labels have arrived, so a failed attempt is not taken for a finished
    // one.
    last_status_ = status;
    banner_->SetStatusString(GetRepStatus(status), status == DRX_PROCESS_IDLE
                                                       ? "Press the 'Sync' Button to Start Operation"
                                                       : KRL_ServerText(text).toUtf8().constData());
    banner_->SetActive(status == DRX_PROCESS_RUNNING ? 1 : 0);
    // A paused command can be continued in any mode. Otherwise Sync needs a command that is not
    // running and not in a preview scan: completed after a preview scan leaves it disabled.
    sync_->setEnabled(status == kPaused || (mode != DRX_PROCESS_PREVIEW_SCAN && status != DRX_PROCESS_RUNNING));
    sync_->setText(status == kPaused ? QStringLiteral("Cont") : QStringLiteral("Sync"));
    pause_->setEnabled(status == DRX_PROCESS_RUNNING);
    stop_->setEnabled(status == DRX_PROCESS_RUNNING || status == kPaused);
    speed_->setEnabled(status == DRX_PROCESS_RUNNING || status == kPaused);
    errors_->setEnabled(errorCount != 0);
    UpdateStatusList(values.get());
  } else if (status == DRX_PROCESS_RUNNING) {
    UpdateStatusList(values.get());
  }

  // Follow the server's speed without sending it back.
  if (speed_->currentIndex() != static_cast<int>(perf)) {
    // setCurrentIndex emits its signal before it returns, and the guard makes PerfModeChanged
    // ignore it.
    combo_guard_ = 1;
    speed_->setCurrentIndex(static_cast<int>(perf));
    combo_guard_ = 0;
  }

  const int reported = progress != kNoProgress ? 1 : 0;
  if (reported != progress_shown_) {
    progress_shown_ = reported;
    progress_bar_->setVisible(reported != 0);
  }
  // Values above 100 are held at 100, so 130 shows as 100. Without a report the bar is put back to
  // 0 and not to the clamped marker value.
  progress_bar_->setValue(reported ? static_cast<int>(std::min<u32>(progress, 100)) : 0);
  return 1;
}

// Builds the rows from the server's labels. The old rows are cleared only once new labels are
// there, so a failure leaves the list as it was.
int DRX_ClientProcessDlg::InitStatusList() {
  DRX_ConfigObj* raw = nullptr;
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr || !server->GetCommandStatusLabelsEx(command_id_, kStatusRowMask, &raw)) {
    delete raw;
    DRX_Report()(DRX_LEVEL_ERROR, "%s::InitStatusList: Cannot get task status labels - %" PRIu32, Prefix(),
                 command_id_);
    return 0;
  }
  const std::unique_ptr<DRX_ConfigObj> labels(raw);
  status_list_->clear();
  // Each field: "<id> <label>" with the engine's icon file name as its value.
  for (DRX_Field* field = labels->GetHead(); field != nullptr; field = field->GetNext()) {
    // For a field named "1024 Process Time" the token gives id 1024, the loop below skips the
    // blank, and the rest, "Process Time", becomes the label.
    const std::string name = field->GetName() != nullptr ? field->GetName() : "";
    size_t position = 0;
    std::string token;
    u32 id = 0;
    const bool numbered = DRX_GetToken1(name, &position, &token) && DRX_ParseU32(token, &id);
    const client_process_dlg::StatusItem* item = numbered ? client_process_dlg::FindStatusItem(id) : nullptr;
    const QString icon = item != nullptr ? QString::fromUtf8(item->icon)
                                         : QStringLiteral(":/images/%1").arg(QString::fromUtf8(field->GetValue() ? field->GetValue() : ""));
    // A field whose name does not start with a number becomes a row with an icon only, under id 0,
    // which no table entry uses.
    if (!numbered) {
      status_list_->AddRow(0, "", "", 0)->setIcon(0, QIcon(icon));
      continue;
    }
    while (position < name.size() && name[position] == ' ') ++position;
    // Shows "0" until UpdateStatusList finds a value for this id.
    status_list_->AddRow(0, name.c_str() + position, "0", id)->setIcon(0, QIcon(icon));
  }
  FitStatusList();
  return 1;
}

void DRX_ClientProcessDlg::FitStatusList() {
  // Every row shows without scrolling: the list is at least as tall as its rows (and a
  // horizontal scroll bar, which a long file name brings), and the dialog's minimum size
  // grows with it.
  const int rows = status_list_->topLevelItemCount();
  // With no rows sizeHintForRow(0) returns -1, which would spoil the height.
  if (rows == 0) return;
  // For example, a header of 24, 9 rows of 18, a scroll bar of 16 and a frame of 1 give 24 + 162 +
  // 16 + 2 + 2 = 206.
  const int height = status_list_->header()->sizeHint().height() + rows * status_list_->sizeHintForRow(0) +
                     status_list_->horizontalScrollBar()->sizeHint().height() + 2 * status_list_->frameWidth() + 2;
  // The list only ever grows, so the window does not jump when a later status brings fewer rows.
  if (height <= status_list_->minimumHeight()) return;
  status_list_->setMinimumHeight(height);
  // expandedTo keeps the minimum set by the constructor if the layout would be content with less.
  const QSize needed = layout()->minimumSize().expandedTo(minimumSize());
  setMinimumSize(needed);
  // Enlarges only a window that is too low, and leaves its width alone. this-> is needed because
  // the local height hides the method.
  if (this->height() < needed.height()) resize(width(), needed.height());
}

// Values are looked up by decimal id. A field absent from the reply leaves the previous text in
// place.
int DRX_ClientProcessDlg::UpdateStatusList(DRX_ConfigObj* values) {
  if (values == nullptr) return 1;
  std::string value;
  int column = 0;
  for (const client_process_dlg::StatusItem& item : client_process_dlg::kStatusItems) {
    if (item.totalTitle == nullptr) continue;
    if (values->GetField(std::to_string(item.id).c_str(), &value)) totals_[column]->SetValueString(0, "%s", value.c_str());
    // Counts titled entries whether or not a value came, so a missing one does not shift the
    // others into the wrong column.
    ++column;
  }
  for (int row = 0; row < status_list_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = status_list_->topLevelItem(row);
    // The id travels with the row itself, so the server may send the labels in any order.
    const u32 id = item->data(0, Qt::UserRole).toUInt();
    if (values->GetField(std::to_string(id).c_str(), &value)) item->setText(2, KRL_ServerText(value));
  }
  return 1;
}

// Passes a detailed text and a short one, such as "DRX_ClientProcessDlg::PauseProcess: Cannot
// pause command - Backup" and "Cannot pause command".
void DRX_ClientProcessDlg::ActionFailed(const char* method, const char* what, DRX_CorvantileInterface* server) {
  KRL_CommandRequestFailed(this, link_.Get(), server,
                           DRX_Format("%s::%s: %s - %s", Prefix(), method, what, command_name_.c_str()), what,
                           command_name_);
}

// Reports a missing connection itself, so callers just return on null.
DRX_CorvantileInterface* DRX_ClientProcessDlg::ActionServer(const char* method, const char* what) {
  DRX_CorvantileInterface* server = link_->GetServer();
  if (server == nullptr) ActionFailed(method, what, nullptr);
  return server;
}

void DRX_ClientProcessDlg::StartProcess() {
  // "Cont": resume only; should the run have ended meanwhile, nothing new starts.
  const bool paused = last_status_ == client_process_dlg::kPaused;
  const char* what = paused ? "Cannot continue command" : "Cannot start command";
  DRX_CorvantileInterface* server = ActionServer("StartProcess", what);
  if (server == nullptr) return;
  if (paused ? !server->ResumeCommand(command_id_) : !server->StartCommand(command_id_, DRX_PROCESS_STREAM_SYNC, 1)) {
    ActionFailed("StartProcess", what, server);
  }
  // Asks for the status after success and failure alike, so the buttons follow without waiting for
  // the next tick.
  UpdateStatus(0);
}

void DRX_ClientProcessDlg::PauseProcess() {
  const char* what = "Cannot pause command";
  DRX_CorvantileInterface* server = ActionServer("PauseProcess", what);
  if (server == nullptr) return;
  if (!server->PauseCommand(command_id_)) ActionFailed("PauseProcess", what, server);
  UpdateStatus(0);
}

void DRX_ClientProcessDlg::StopProcess() {
  const char* what = "Cannot stop command";
  DRX_CorvantileInterface* server = ActionServer("StopProcess", what);
  if (server == nullptr) return;
  if (!server->StopCommand(command_id_)) ActionFailed("StopProcess", what, server);
  UpdateStatus(0);
}

void DRX_ClientProcessDlg::PerfModeChanged(int index) {
  // The guard is set while UpdateStatus follows the server. A combo box reports -1 when it has no
  // current entry, which as a u32 would be sent as 4294967295.
  if (combo_guard_ || index < 0) return;
  const char* what = "Cannot change performance mode for command";
  DRX_CorvantileInterface* server = ActionServer("PerfModeChanged", what);
  if (server != nullptr && !server->SetPerfMode(command_id_, static_cast<u32>(index))) {
    // The box keeps the refused choice only until the next status, when UpdateStatus sets it back
    // to the server's speed.
    ActionFailed("PerfModeChanged", what, server);
  }
}

void DRX_ClientProcessDlg::ShowErrors() {
  // Declared before the dialog that is given its address, so it outlives that dialog.
  DRX_ProcessLog log(config_, user_);
  const char* what = "Cannot get error log for command";
  DRX_CorvantileInterface* server = ActionServer("ShowErrors", what);
  if (server == nullptr) return;
  if (!server->GetCommandErrors(command_id_, &log)) {
    ActionFailed("ShowErrors", what, server);
    return;
  }
  DRX_ProcessLogDlg dialog(this, &log);
  dialog.UpdateLogView();
  KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_ClientProcessDlg::CloseDialog() { CloseDialog(0); }

// The timer is stopped before the error box, so no status request runs while it is open. reject()
// then ends the dialog with the Rejected result.
int DRX_ClientProcessDlg::CloseDialog(int showError) {
  StopTimer();
  if (showError) KRL_RequestFailedBox(this, link_.Get(), QStringLiteral("Cannot communicate with Corvantile server"));
  reject();
  return 1;
}

// The timer is left running on purpose: its ticks find out when the connection is back, and
// connection_lost_ then makes UpdateStatus rebuild everything. Errors and Close are not touched.
void DRX_ClientProcessDlg::ShowConnectionLost() {
  connection_lost_ = 1;
  banner_->SetStatusString(4, KRL_ConnectionLostStatus(link_->GetState()));
  banner_->SetActive(0);
  for (QWidget* control : {static_cast<QWidget*>(sync_), static_cast<QWidget*>(pause_),
                           static_cast<QWidget*>(stop_), static_cast<QWidget*>(speed_)}) {
    control->setEnabled(false);
  }
}

void DRX_ClientProcessDlg::timerEvent(QTimerEvent* event) {
  // After StopTimer the id is -1, and an event that is still delivered has no effect.
  if (timer_id_ != -1 && event->timerId() == timer_id_) UpdateStatus(0);
}

// The base class is not called, so Escape does not close the dialog and Enter does not press a
// default button.
void DRX_ClientProcessDlg::keyPressEvent(QKeyEvent* event) { event->accept(); }

void DRX_ClientProcessDlg::closeEvent(QCloseEvent* event) {
  // The dialog object can outlive its window, and without this the ticks would go on querying the
  // server.
  StopTimer();
  event->accept();
}
