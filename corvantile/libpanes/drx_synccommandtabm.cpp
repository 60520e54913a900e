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
#include "libcore/command/boxedtexts.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_logoptions.h"
#include "libkrlui/drx_emailoptionsdlg.h"
#include "libkrlui/drx_logoptionsdlg.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace panes_tabm {

// Ties each row's tick box, text and optional dialog to the command's fields by one shared index
// into kMiscRows, the boxed texts and rows_. A fill copies flags, texts and option objects out of
// the command; the dialogs and the directory chooser then change only what the page holds, and the
// update writes it back. Validation shows the user a box for the first bad row, while the update
// repeats only the length check and logs a failure, so ValidateInputs belongs before
// UpdateSyncCommand.
enum class OptionsKind { kNone, kLog, kEmail };

// One row of the page: its box and buttons; the command's fields behind it and their check
// are the row of the same index in the command's boxed texts (boxedtexts.h).
struct MiscRow {
  const char* checkText;
  const char* browseTip;  // null: no browse button
  const char* browseCaption;
  OptionsKind optionsKind;
  const char* optionsTitle;  // also the options button's tooltip
  // Must be set for a kLog row, as emailOptions must for a kEmail row: fill and update call
  // through the pointer whenever the row has its options copy.
  DRX_LogOptions* (DRX_SyncCommand::*logOptions)();
  DRX_EmailOptions* (DRX_SyncCommand::*emailOptions)();
  u32 emailArgs[3];  // flags, supported formats, format of the page's e-mail copy
};

using C = DRX_SyncCommand;
// Order is part of the meaning: index i here is also the page's Row, the grid row and the boxed
// text, so an entry moved alone would pair a label with another field.
const MiscRow kMiscRows[] = {
    {"Save Sync Tasks Log in:", "Browse Tasks Log Directory", "Select Tasks Log Directory", OptionsKind::kLog,
     "Tasks Log Options", &C::GetTaskLogOptions, nullptr, {0, 0, 0}},
    {"Save Sync Error Log in:", "Browse Error Log Directory", "Select Error Log Directory", OptionsKind::kLog,
     "Error Log Options", &C::GetErrorLogOptions, nullptr, {0, 0, 0}},
    {"Save Sync Actions Log in:", "Browse Sync Log Dirtectory", "Select Sync Log Directory", OptionsKind::kLog,
     "Sync Log Options", &C::GetSyncLogOptions, nullptr, {0, 0, 0}},
    {"Send Error Notifications to:", nullptr, nullptr, OptionsKind::kEmail, "Error Notifications Options", nullptr,
     &C::GetErrorNotificationsOptions, {3, 3, 0}},
    {"Send Status Notifications to:", nullptr, nullptr, OptionsKind::kEmail, "Status Notifications Options", nullptr,
     &C::GetStatusNotificationsOptions, {5, 3, 0}},
    {"Execute Pre-Sync Action:", nullptr, nullptr, OptionsKind::kNone, nullptr, nullptr, nullptr, {0, 0, 0}},
    {"Execute Post-Sync Action:", nullptr, nullptr, OptionsKind::kNone, nullptr, nullptr, nullptr, {0, 0, 0}},
};
// This catches a missing or extra entry, but not two swapped ones.
static_assert(std::size(kMiscRows) == DRX_SyncCommandTabM::kRowCount && std::size(kMiscRows) == DRX_BOXED_TEXT_COUNT,
              "one table row per page row and boxed text");

const DRX_BoxedText& Boxed(int row) { return DRX_GetBoxedText(static_cast<DRX_BoxedTextRow>(row)); }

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

QString TooLongText(int row) {
  QString label = QString::fromUtf8(kMiscRows[row].checkText);
  // "Save Sync Tasks Log in:" is quoted in the message without its colon; the limit passed on is
  // one below the field size, the same as in FindTooLong.
  if (label.endsWith(QLatin1Char(':'))) label.chop(1);
  return KRL_TooLongText(QStringLiteral("The text of \"%1\"").arg(label), Boxed(row).text_size - 1);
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
    // Column 0 holds the box, 2 the browse button and 3 the options button. The edit takes the
    // free ones: a log row spans 1, a notification row 2 (columns 1 and 2), an action row 3.
    grid_->addWidget(widgets.edit, i, 1, 1, span);
    // clicked comes only from the user, not from setChecked, so code that sets the boxes must call
    // UpdateControls itself, as the fill does.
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
    // The pointers left null mark rows without such options; the other methods test them instead
    // of optionsKind.
    if (row.optionsKind == panes_tabm::OptionsKind::kLog) widgets.log = std::make_unique<DRX_LogOptions>();
    if (row.optionsKind == panes_tabm::OptionsKind::kEmail) {
      widgets.email = std::make_unique<DRX_EmailOptions>(row.emailArgs[0], row.emailArgs[1], row.emailArgs[2]);
    }
  }
  grid_->setRowStretch(kRowCount, 1);
  // The boxes start unticked, so this disables each edit and button until a fill or a click.
  UpdateControls();
}

// Defined here because the header only forward-declares the option classes, and unique_ptr needs
// their complete types to delete them.
DRX_SyncCommandTabM::~DRX_SyncCommandTabM() = default;

const char* DRX_SyncCommandTabM::GetFlagKey(Row row) { return panes_tabm::Boxed(row).flag_key; }
const char* DRX_SyncCommandTabM::GetTextKey(Row row) { return panes_tabm::Boxed(row).text_key; }

void DRX_SyncCommandTabM::UpdateControls() {
  for (RowWidgets& widgets : rows_) {
    const bool on = widgets.check->isChecked();
    widgets.edit->setEnabled(on);
    if (widgets.browse != nullptr) widgets.browse->setEnabled(on);
    if (widgets.options != nullptr) widgets.options->setEnabled(on);
  }
}

std::string DRX_SyncCommandTabM::StoredText(int row) const {
  const RowWidgets& widgets = rows_[row];
  const std::string text = widgets.edit->text().toUtf8().toStdString();
  // The tick takes part in the stored value. The length check and the setter in UpdateSyncCommand
  // both use this result, so they cannot disagree about the text.
  return std::string(DRX_BoxedTextValue(panes_tabm::Boxed(row), widgets.check->isChecked(), text));
}

int DRX_SyncCommandTabM::FindTooLong() const {
  for (int i = 0; i < kRowCount; ++i) {
    // Lengths are in UTF-8 bytes, not characters: with a text_size of 5 the limit is 4, so "éé" (4
    // bytes) fits and "ééé" (6) does not.
    if (StoredText(i).size() > panes_tabm::Boxed(i).text_size - 1) return i;
  }
  return kRowCount;
}

int DRX_SyncCommandTabM::ValidateInputs() {
  for (int i = 0; i < kRowCount; ++i) {
    const RowWidgets& widgets = rows_[i];
    const DRX_BoxedText& boxed = panes_tabm::Boxed(i);
    // The first row that fails ends the walk, so the user sees one box at a time, in row order.
    switch (DRX_CheckBoxedText(boxed, widgets.check->isChecked(), widgets.edit->text().toUtf8().toStdString())) {
      case DRX_BoxedCheck::kAccepted: break;
      // A directory that is not absolute gets the row's own request for one.
      case DRX_BoxedCheck::kMissing:
      case DRX_BoxedCheck::kRelative: KRL_WarningBox(this, QString::fromUtf8(boxed.empty_message)); return 0;
      case DRX_BoxedCheck::kTooLong: KRL_WarningBox(this, panes_tabm::TooLongText(i)); return 0;
    }
  }
  return 1;
}

int DRX_SyncCommandTabM::FillSyncCommand(DRX_SyncCommand* command) {
  for (int i = 0; i < kRowCount; ++i) {
    const panes_tabm::MiscRow& row = panes_tabm::kMiscRows[i];
    RowWidgets& widgets = rows_[i];
    const DRX_BoxedText& boxed = panes_tabm::Boxed(i);
    widgets.check->setChecked((command->*boxed.get_flag)() != 0);
    widgets.edit->setText(QString::fromUtf8((command->*boxed.get_text)()));
    if (widgets.log != nullptr) widgets.log->SetContent((command->*row.logOptions)());
    if (widgets.email != nullptr) widgets.email->SetContent((command->*row.emailOptions)());
  }
  UpdateControls();
  return 1;
}

int DRX_SyncCommandTabM::UpdateSyncCommand(DRX_SyncCommand* command) {
  // All lengths are tested before the first setter runs, so a long text in the last row cannot
  // leave the earlier rows already written.
  const int tooLong = FindTooLong();
  if (tooLong != kRowCount) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommandTabM::UpdateSyncCommand: the text of %s is too long",
                 panes_tabm::Boxed(tooLong).text_key);
    return 0;
  }
  int result = 1;
  for (int i = 0; i < kRowCount; ++i) {
    const panes_tabm::MiscRow& row = panes_tabm::kMiscRows[i];
    RowWidgets& widgets = rows_[i];
    const DRX_BoxedText& boxed = panes_tabm::Boxed(i);
    (command->*boxed.set_flag)(widgets.check->isChecked() ? 1 : 0);
    // A refused text makes the result 0 but does not stop the walk; the remaining rows are still
    // stored.
    if (!(command->*boxed.set_text)(StoredText(i).c_str())) result = 0;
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
    // GetOptions is called only after acceptance; it writes to the page's copy, which reaches the
    // command at the next update.
    if (KRL_GetUiServices()->RunDialog(&dialog) == QDialog::Accepted) dialog.GetOptions(widgets.log.get());
  } else if (widgets.email != nullptr) {
    DRX_EmailOptionsDlg dialog(this, row.optionsTitle, widgets.email.get());
    dialog.FillDialog();
    if (KRL_GetUiServices()->RunDialog(&dialog) == QDialog::Accepted) dialog.GetOptions();
  }
}

void DRX_SyncCommandTabM::BrowseClicked(int index) {
  // Notification and action rows have no browse button and no caption, so they are refused here
  // before the caption is read.
  if (index < 0 || index >= kRowCount || rows_[index].browse == nullptr) return;
  std::string start;
  DRX_GetUserDir(&start);
  const QString chosen = KRL_GetUiServices()->GetExistingDirectory(
      this, QString::fromUtf8(panes_tabm::kMiscRows[index].browseCaption), QString::fromUtf8(start.c_str()));
  // An empty name means the chooser was cancelled; the edit keeps its text.
  if (chosen.isEmpty()) return;
  std::string normalized;
  // The path is normalized to an absolute one because ValidateInputs refuses a relative directory;
  // on failure the edit keeps its old text.
  if (!DRX_NormalizePath(chosen.toUtf8().constData(), &normalized, DRX_NORMALIZE_ABSOLUTE)) {
    KRL_WarningBox(this, QStringLiteral("The chosen directory cannot be used - %1").arg(chosen));
    return;
  }
  rows_[index].edit->setText(QString::fromUtf8(normalized.c_str()));
}
