// The "Misc" page of the sync command editor.
#include "libpanes/drx_synccommandtabm.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QToolButton>

#include <iterator>
#include <string>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_logoptions.h"
#include "libkrlui/drx_emailoptionsdlg.h"
#include "libkrlui/drx_logoptionsdlg.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace panes_tabm {

enum class OptionsKind { kNone, kLog, kEmail };

// One row of the page: its box, the command's fields behind it, its buttons and its refusal.
struct MiscRow {
  const char* checkText;
  const char* flagKey;  // record keys of the command (commandrecord.cpp)
  const char* textKey;
  int (DRX_SyncCommand::*getFlag)() const;
  void (DRX_SyncCommand::*setFlag)(int);
  const char* (DRX_SyncCommand::*getText)() const;
  int (DRX_SyncCommand::*setText)(const char*);
  u32 textSize;  // the field's size in bytes with its terminator
  const char* browseTip;  // null: no browse button
  const char* browseCaption;
  OptionsKind optionsKind;
  const char* optionsTitle;  // also the options button's tooltip
  DRX_LogOptions* (DRX_SyncCommand::*logOptions)();
  DRX_EmailOptions* (DRX_SyncCommand::*emailOptions)();
  u32 emailArgs[3];  // flags, supported formats, format of the page's e-mail copy
  const char* emptyMessage;
};

// Directories are paths (4096 bytes with the terminator); addresses and command lines keep
// the 260 bytes of a name.
constexpr u32 kPathSize = 4096;
constexpr u32 kNameSize = 260;

using C = DRX_SyncCommand;
const MiscRow kMiscRows[] = {
    {"Save Sync Tasks Log in:", "SaveTaskLog", "TaskLogDirectory", &C::GetSaveTaskLog, &C::SetSaveTaskLog,
     &C::GetTaskLogDirectory, &C::SetTaskLogDirectory, kPathSize, "Browse Tasks Log Directory",
     "Select Tasks Log Directory", OptionsKind::kLog, "Tasks Log Options", &C::GetTaskLogOptions, nullptr, {0, 0, 0},
     "Please enter a sync tasks log directory."},
    {"Save Sync Error Log in:", "SaveSyncErrorLog", "SyncErrorLogDirectory", &C::GetSaveErrorLog, &C::SetSaveErrorLog,
     &C::GetErrorLogDirectory, &C::SetErrorLogDirectory, kPathSize, "Browse Error Log Directory",
     "Select Error Log Directory", OptionsKind::kLog, "Error Log Options", &C::GetErrorLogOptions, nullptr, {0, 0, 0},
     "Please enter a sync error log directory."},
    {"Save Sync Actions Log in:", "SaveSyncLog", "SyncLogDirectory", &C::GetSaveSyncLog, &C::SetSaveSyncLog,
     &C::GetSyncLogDirectory, &C::SetSyncLogDirectory, kPathSize, "Browse Sync Log Dirtectory",
     "Select Sync Log Directory", OptionsKind::kLog, "Sync Log Options", &C::GetSyncLogOptions, nullptr, {0, 0, 0},
     "Please enter a full sync log directory."},
    {"Send Error Notifications to:", "SendErrorNotifications", "ErrorNotificationsAddress",
     &C::GetSendErrorNotifications, &C::SetSendErrorNotifications, &C::GetErrorNotificationsAddress,
     &C::SetErrorNotificationsAddress, kNameSize, nullptr, nullptr, OptionsKind::kEmail,
     "Error Notifications Options", nullptr, &C::GetErrorNotificationsOptions, {3, 3, 0},
     "Please enter a destination E-Mail address."},
    {"Send Status Notifications to:", "SendStatusNotifications", "StatusNotificationsAddress",
     &C::GetSendStatusNotifications, &C::SetSendStatusNotifications, &C::GetStatusNotificationsAddress,
     &C::SetStatusNotificationsAddress, kNameSize, nullptr, nullptr, OptionsKind::kEmail,
     "Status Notifications Options", nullptr, &C::GetStatusNotificationsOptions, {5, 3, 0},
     "Please enter a destination E-Mail address."},
    {"Execute Pre-Sync Action:", "ExecutePreSyncAction", "PreSyncAction", &C::GetExecutePreSyncAction,
     &C::SetExecutePreSyncAction, &C::GetPreSyncAction, &C::SetPreSyncAction, kNameSize, nullptr, nullptr,
     OptionsKind::kNone, nullptr, nullptr, nullptr, {0, 0, 0}, "Please enter a pre-sync action command to execute."},
    {"Execute Post-Sync Action:", "ExecutePostSyncAction", "PostSyncAction", &C::GetExecutePostSyncAction,
     &C::SetExecutePostSyncAction, &C::GetPostSyncAction, &C::SetPostSyncAction, kNameSize, nullptr, nullptr,
     OptionsKind::kNone, nullptr, nullptr, nullptr, {0, 0, 0}, "Please enter a post-sync action command to execute."},
};
static_assert(std::size(kMiscRows) == DRX_SyncCommandTabM::kRowCount, "one table row per page row");

const char* const kSmallButtonStyle =
    "QToolButton { border: 1px solid #88A4B8; border-radius: 2px; background-color: qlineargradient(x1: 0, y1: 0, "
    "x2: 0, y2: 1, stop: 0.0 #f8fdff, stop: 0.5 #d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); } "
    "QToolButton:hover { background-color: #f4f8fd; } "
    "QToolButton:disabled { background-color: #d0d0d0; border: 1px solid #a0a0a0; }";

QToolButton* SmallButton(QWidget* parent, const char* tip) {
  auto* button = new QToolButton(parent);
  button->setFixedSize(KRL_CONTROL_HEIGHT, KRL_CONTROL_HEIGHT);
  button->setStyleSheet(QString::fromUtf8(kSmallButtonStyle));
  button->setToolTip(QString::fromUtf8(tip));
  return button;
}

QString TooLongText(const MiscRow& row) {
  QString label = QString::fromUtf8(row.checkText);
  if (label.endsWith(QLatin1Char(':'))) label.chop(1);
  return KRL_TooLongText(QStringLiteral("The text of \"%1\"").arg(label), row.textSize - 1);
}

}  // namespace panes_tabm

DRX_SyncCommandTabM::DRX_SyncCommandTabM(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                         DRX_ConfigObj* params)
    : DRX_SyncCommandTab(parent), config_(config), user_(user), params_(params), grid_(new QGridLayout(this)),
      rows_(kRowCount) {
  using panes_tabm::kMiscRows;
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setColumnStretch(1, 1);
  for (int i = 0; i < kRowCount; ++i) {
    const panes_tabm::MiscRow& row = kMiscRows[i];
    RowWidgets& widgets = rows_[i];
    widgets.check = new DRX_CheckBox(this, row.checkText);
    widgets.check->setMinimumWidth(150);
    grid_->addWidget(widgets.check, i, 0);
    widgets.edit = new QLineEdit(this);
    widgets.edit->setFixedHeight(KRL_CONTROL_HEIGHT);
    // No maxLength: Qt would cut a pasted text silently; lengths are checked in bytes on accept.
    const int span = row.optionsKind == panes_tabm::OptionsKind::kNone ? 3 : (row.browseTip != nullptr ? 1 : 2);
    grid_->addWidget(widgets.edit, i, 1, 1, span);
    connect(widgets.check, &QCheckBox::clicked, this, &DRX_SyncCommandTabM::UpdateControls);
    if (row.browseTip != nullptr) {
      widgets.browse = panes_tabm::SmallButton(this, row.browseTip);
      widgets.browse->setText(QStringLiteral("..."));
      grid_->addWidget(widgets.browse, i, 2);
      connect(widgets.browse, &QToolButton::clicked, this, [this, i] { BrowseClicked(i); });
    }
    if (row.optionsKind != panes_tabm::OptionsKind::kNone) {
      widgets.options = panes_tabm::SmallButton(this, row.optionsTitle);
      widgets.options->setIcon(QIcon(QStringLiteral(":/images/profile_16px.png")));
      widgets.options->setIconSize(QSize(16, 16));
      widgets.options->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      grid_->addWidget(widgets.options, i, 3);
      connect(widgets.options, &QToolButton::clicked, this, [this, i] { OptionsClicked(i); });
    }
    if (row.optionsKind == panes_tabm::OptionsKind::kLog) widgets.log = std::make_unique<DRX_LogOptions>();
    if (row.optionsKind == panes_tabm::OptionsKind::kEmail) {
      widgets.email = std::make_unique<DRX_EmailOptions>(row.emailArgs[0], row.emailArgs[1], row.emailArgs[2]);
    }
  }
  grid_->setRowStretch(kRowCount, 1);
  UpdateControls();
}

DRX_SyncCommandTabM::~DRX_SyncCommandTabM() = default;

const char* DRX_SyncCommandTabM::GetFlagKey(Row row) { return panes_tabm::kMiscRows[row].flagKey; }
const char* DRX_SyncCommandTabM::GetTextKey(Row row) { return panes_tabm::kMiscRows[row].textKey; }

void DRX_SyncCommandTabM::UpdateControls() {
  for (RowWidgets& widgets : rows_) {
    const bool on = widgets.check->isChecked();
    widgets.edit->setEnabled(on);
    if (widgets.browse != nullptr) widgets.browse->setEnabled(on);
    if (widgets.options != nullptr) widgets.options->setEnabled(on);
  }
}

int DRX_SyncCommandTabM::FindTooLong() const {
  for (int i = 0; i < kRowCount; ++i) {
    if (!KRL_FitsBytes(rows_[i].edit->text(), panes_tabm::kMiscRows[i].textSize - 1)) return i;
  }
  return kRowCount;
}

int DRX_SyncCommandTabM::ValidateInputs() {
  for (int i = 0; i < kRowCount; ++i) {
    const RowWidgets& widgets = rows_[i];
    if (widgets.check->isChecked() && widgets.edit->text().isEmpty()) {
      KRL_WarningBox(this, QString::fromUtf8(panes_tabm::kMiscRows[i].emptyMessage));
      return 0;
    }
    if (!KRL_FitsBytes(widgets.edit->text(), panes_tabm::kMiscRows[i].textSize - 1)) {
      KRL_WarningBox(this, panes_tabm::TooLongText(panes_tabm::kMiscRows[i]));
      return 0;
    }
  }
  return 1;
}

int DRX_SyncCommandTabM::FillSyncCommand(DRX_SyncCommand* command) {
  for (int i = 0; i < kRowCount; ++i) {
    const panes_tabm::MiscRow& row = panes_tabm::kMiscRows[i];
    RowWidgets& widgets = rows_[i];
    widgets.check->setChecked((command->*row.getFlag)() != 0);
    widgets.edit->setText(QString::fromUtf8((command->*row.getText)()));
    if (widgets.log != nullptr) widgets.log->SetContent((command->*row.logOptions)());
    if (widgets.email != nullptr) widgets.email->SetContent((command->*row.emailOptions)());
  }
  UpdateControls();
  return 1;
}

int DRX_SyncCommandTabM::UpdateSyncCommand(DRX_SyncCommand* command) {
  const int tooLong = FindTooLong();
  if (tooLong != kRowCount) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandTabM::UpdateSyncCommand: the text of %s is too long",
                 panes_tabm::kMiscRows[tooLong].textKey);
    return 0;
  }
  int result = 1;
  for (int i = 0; i < kRowCount; ++i) {
    const panes_tabm::MiscRow& row = panes_tabm::kMiscRows[i];
    RowWidgets& widgets = rows_[i];
    (command->*row.setFlag)(widgets.check->isChecked() ? 1 : 0);
    if (!(command->*row.setText)(widgets.edit->text().toUtf8().constData())) result = 0;
    if (widgets.log != nullptr) (command->*row.logOptions)()->SetContent(widgets.log.get());
    if (widgets.email != nullptr) (command->*row.emailOptions)()->SetContent(widgets.email.get());
  }
  return result;
}

void DRX_SyncCommandTabM::OptionsClicked(int index) {
  if (index < 0 || index >= kRowCount) return;
  const panes_tabm::MiscRow& row = panes_tabm::kMiscRows[index];
  RowWidgets& widgets = rows_[index];
  if (widgets.log != nullptr) {
    DRX_LogOptionsDlg dialog(this, row.optionsTitle);
    dialog.FillDialog(widgets.log.get());
    if (KRL_GetUiServices()->RunDialog(&dialog) == QDialog::Accepted) dialog.GetOptions(widgets.log.get());
  } else if (widgets.email != nullptr) {
    DRX_EmailOptionsDlg dialog(this, row.optionsTitle, widgets.email.get());
    dialog.FillDialog();
    if (KRL_GetUiServices()->RunDialog(&dialog) == QDialog::Accepted) dialog.GetOptions();
  }
}

void DRX_SyncCommandTabM::BrowseClicked(int index) {
  if (index < 0 || index >= kRowCount || rows_[index].browse == nullptr) return;
  std::string start;
  DRX_GetUserDir(&start);
  const QString chosen = KRL_GetUiServices()->GetExistingDirectory(
      this, QString::fromUtf8(panes_tabm::kMiscRows[index].browseCaption), QString::fromUtf8(start.c_str()));
  if (chosen.isEmpty()) return;
  std::string normalized;
  if (!DRX_NormalizePath(chosen.toUtf8().constData(), &normalized, DRX_NORMALIZE_ABSOLUTE)) {
    KRL_WarningBox(this, QStringLiteral("The chosen directory cannot be used - %1").arg(chosen));
    return;
  }
  rows_[index].edit->setText(QString::fromUtf8(normalized.c_str()));
}
