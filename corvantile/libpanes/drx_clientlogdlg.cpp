// The server log dialog.
#include "libpanes/drx_clientlogdlg.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <string>
#include <utility>

#include "libbase/drx_path.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_debuglog.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_reportformats.h"

namespace client_log_dlg {

// The icon of a message's level; levels above 5 look like errors, below 2 like debug.
const char* LevelIcon(u32 level) {
  if (level >= DRX_LEVEL_ERROR) return ":/images/error_16px.png";
  if (level == DRX_LEVEL_WARNING) return ":/images/warning_16px.png";
  if (level == DRX_LEVEL_INFO) return ":/images/ready_16px.png";
  return ":/images/led_blue_16px.png";
}

// The entries of the level combo: text, icon and the lowest level shown.
struct ThresholdRow {
  const char* text;
  const char* icon;
  // Passed to the combo as the entry's data and read back by ThresholdChanged. The comparison with
  // it is unsigned, so no message falls below 0 and that row filters nothing.
  u32 threshold;
};
// The order here is the order in the combo. Nothing else depends on it, because the code finds an
// entry by its threshold and not by its position.
constexpr ThresholdRow kThresholds[] = {
    {"Show Errors", ":/images/error_16px.png", DRX_LEVEL_ERROR},
    {"Show Messages", ":/images/ready_16px.png", DRX_LEVEL_INFO},
    {"Show All", ":/images/profiles_16px.png", 0},
};

// The chooser of the text report: it starts in the user's directory and lists text files.
constexpr const char* kSaveCaption = "Save Text Report";
constexpr const char* kSaveFilter = "*.txt";

}  // namespace client_log_dlg

// The log is kept as a bare pointer, so it has to outlive the dialog; a null log gives an empty
// list. The widgets are children of the dialog and are deleted with it by Qt.
DRX_ClientLogDlg::DRX_ClientLogDlg(QWidget* parent, const char* title, DRX_DebugLog* log, KRL_DialogLink server,
                                   u32 threshold)
    : QDialog(parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      threshold_(threshold),
      log_(log),
      server_(std::move(server)),
      combo_(new QComboBox(this)),
      list_(new QTreeWidget(this)),
      save_(new DRX_ToolButton(this, "Save", 60, ":/images/save_16px.png")),
      clear_(new DRX_ToolButton(this, "Clear", 60, ":/images/close_16px.png")),
      close_(new DRX_ToolButton(this, "Close", 60)) {
  using namespace client_log_dlg;
  setModal(true);
  setSizeGripEnabled(true);
  setWindowTitle(QString::fromUtf8(title != nullptr ? title : ""));

  KRL_SetupList(list_);
  // Column 0 has no title because it holds only the level icon; its 22 pixels leave room for a 16
  // pixel image.
  list_->setHeaderLabels({QString(), QStringLiteral("Date"), QStringLiteral("Time"), QStringLiteral("Message")});
  list_->header()->resizeSection(0, 22);
  list_->header()->resizeSection(1, 80);
  list_->header()->resizeSection(2, 80);
  // With this policy Qt builds the context menu from the list's own actions, so no menu handler is
  // needed. Both actions lead to the same slots as the buttons below.
  list_->setContextMenuPolicy(Qt::ActionsContextMenu);
  QAction* saveAction = new QAction(QIcon(QStringLiteral(":/images/save_16px.png")), QStringLiteral("Save Text Report"), list_);
  QAction* clearAction = new QAction(QIcon(QStringLiteral(":/images/close_16px.png")), QStringLiteral("Clear All"), list_);
  list_->addAction(saveAction);
  list_->addAction(clearAction);
  connect(saveAction, &QAction::triggered, this, &DRX_ClientLogDlg::SaveTextReport);
  connect(clearAction, &QAction::triggered, this, &DRX_ClientLogDlg::ClearAll);
  // 3 is the message column, the one UpdateLogView fills with the text.
  KRL_ShowMessageOnDoubleClick(list_, 3);

  auto* line = new QFrame(this);
  line->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  line->setFixedHeight(10);

  combo_->setMinimumWidth(140);
  combo_->setFixedHeight(KRL_CONTROL_HEIGHT);
  for (const ThresholdRow& row : kThresholds) {
    combo_->addItem(QIcon(QString::fromUtf8(row.icon)), QString::fromUtf8(row.text), row.threshold);
  }
  // findData gives -1 for a threshold without an entry, and index -1 leaves the combo with nothing
  // selected. This runs before the connect, so neither filling the combo nor this choice triggers
  // ThresholdChanged; the list is filled once, at the end.
  combo_->setCurrentIndex(combo_->findData(threshold_));
  connect(combo_, &QComboBox::currentIndexChanged, this, &DRX_ClientLogDlg::ThresholdChanged);
  connect(save_, &QToolButton::clicked, this, &DRX_ClientLogDlg::SaveTextReport);
  connect(clear_, &QToolButton::clicked, this, &DRX_ClientLogDlg::ClearAll);
  connect(close_, &QToolButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addWidget(line);
  auto* row = new QHBoxLayout;
  row->addWidget(combo_);
  row->addWidget(save_);
  row->addWidget(clear_);
  row->addStretch(1);
  row->addWidget(close_);
  layout->addLayout(row);
  close_->setFocus(Qt::OtherFocusReason);

  setMinimumSize(540, 240);
  resize(540, 240);
  UpdateLogView();
}

DRX_ClientLogDlg::~DRX_ClientLogDlg() = default;

// Rebuilds the list from nothing, so a selection or scroll position in it is lost. Rows keep the
// order of the log's message list.
int DRX_ClientLogDlg::UpdateLogView() {
  list_->clear();
  if (log_ == nullptr) return 1;
  QTreeWidgetItem* last = nullptr;
  std::string date, time;
  for (auto* item = log_->GetMessageList().GetHead(); item != nullptr; item = item->GetNext()) {
    const tagDRX_ERROR_DESCR* message = item->GetData();
    // The threshold itself passes: with "Show Errors" a message of exactly DRX_LEVEL_ERROR is kept
    // and the ones below it are skipped.
    if (message->level < threshold_) continue;
    DRX_GetMessageDateTime(message->time, &date, &time);
    // Constructing the item with the list appends it as the last row and hands it over to the
    // list, whose clear() deletes it.
    last = new QTreeWidgetItem(list_);
    last->setIcon(0, QIcon(QString::fromUtf8(client_log_dlg::LevelIcon(message->level))));
    last->setText(1, QString::fromStdString(date));
    last->setText(2, QString::fromStdString(time));
    last->setText(3, KRL_ServerLines(message->text));
    last->setToolTip(3, last->text(3));
  }
  // Stays null when the log is empty or the threshold drops each message, and then there is no row
  // to scroll to.
  if (last != nullptr) list_->scrollToItem(last);
  return 1;
}

void DRX_ClientLogDlg::ThresholdChanged(int index) {
  const QVariant data = combo_->itemData(index);
  // Index -1, a combo without a current entry, has no data; the threshold in use and the list then
  // stay as they are.
  if (!data.isValid()) return;
  threshold_ = data.toUInt();
  UpdateLogView();
}

void DRX_ClientLogDlg::ClearAll() {
  // The server goes first, so that a refusal returns before the local log and the list are
  // touched. Get() tells whether the dialog was given a server at all, while GetServer() may still
  // be null when it was.
  if (server_.Get() != nullptr) {
    // The server's connection as it is now (its window may have connected again).
    DRX_CorvantileInterface* server = server_.GetServer();
    if (server == nullptr || !server->ClearDebugLog()) {
      KRL_RequestFailedBox(this, server_.Get(), QStringLiteral("Cannot clear the server's message log."));
      return;
    }
  }
  if (log_ != nullptr) log_->Clear();
  // Also needed without a log. The rows hold their own copies of the texts, so they don't depend
  // on the messages just cleared.
  list_->clear();
}

void DRX_ClientLogDlg::SaveTextReport() {
  if (log_ == nullptr) return;
  const QString answer = KRL_GetUiServices()->GetSaveFileName(
      this, QString::fromUtf8(client_log_dlg::kSaveCaption), QString::fromStdString(DRX_GetUserStartDir()),
      QString::fromUtf8(client_log_dlg::kSaveFilter));
  std::string path;
  // A cancelled chooser gives an empty answer. That and a path which cannot be normalized end here
  // without a box; only a failed write is reported.
  if (answer.isEmpty() || !DRX_NormalizePath(answer.toStdString(), &path, DRX_NORMALIZE_ABSOLUTE)) return;
  // The report comes from the log and not from the list, and the threshold is not passed on, so
  // the level chosen in the combo has no part in it.
  if (!log_->SaveTextReport(path.c_str())) {
    KRL_ErrorBox(this, QStringLiteral("Cannot save the report file - %1").arg(QString::fromStdString(path)));
  }
}
