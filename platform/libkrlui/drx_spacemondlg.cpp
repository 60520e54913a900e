// The disk space monitor editor and its action dialog.
#include "libkrlui/drx_spacemondlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdint>
#include <iterator>
#include <memory>
#include <new>

#include "libbase/drx_configobj.h"
#include "libkrl/krl_spacemonctrl.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_optionspages.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_valuecombo.h"
#include "libkrlui/krl_widgets.h"

namespace spacemon_dlg {

// Texts end in 260-byte fields with their terminator.
constexpr u64 kTextBytes = DRX_MAX_NAME - 1;

// These tables serve both the combos of the action dialog and the texts of the action list, so a
// label changed here changes in both.
constexpr KRL_ValueRow kConditionTypes[] = {
    {"Free space below", DRX_SPACEMON_COND_FREE_BELOW},
    {"Free space above", DRX_SPACEMON_COND_FREE_ABOVE},
    {"Used space above", DRX_SPACEMON_COND_USED_ABOVE},
    {"Used space below", DRX_SPACEMON_COND_USED_BELOW},
};
// The percent unit is the one that limits the number beside it: CheckInputs refuses a value above
// 100 for it.
constexpr KRL_ValueRow kConditionUnits[] = {
    {"bytes", DRX_SPACEMON_UNIT_BYTES}, {"KB", DRX_SPACEMON_UNIT_KB}, {"MB", DRX_SPACEMON_UNIT_MB},
    {"GB", DRX_SPACEMON_UNIT_GB},       {"TB", DRX_SPACEMON_UNIT_TB}, {"%", DRX_SPACEMON_UNIT_PERCENT},
};
constexpr KRL_ValueRow kRepStatuses[] = {
    {"Warning", DRX_SPACEMON_REP_WARNING},
    {"Error", DRX_SPACEMON_REP_ERROR},
};
// What the server does with the command text (krl_spacemonctrl.h).
constexpr KRL_ValueRow kCommandTypes[] = {
    {"Program and arguments", DRX_SPACEMON_COMMAND_PROGRAM},
    {"Shell command line", DRX_SPACEMON_COMMAND_SHELL},
};
constexpr KRL_ValueRow kRepeatUnits[] = {
    {"minutes", DRX_SPACEMON_REPEAT_MINUTES},
    {"hours", DRX_SPACEMON_REPEAT_HOURS},
    {"days", DRX_SPACEMON_REPEAT_DAYS},
};

// The label of a coded value; the number for one without a row.
template <size_t N>
QString RowLabel(const KRL_ValueRow (&rows)[N], u32 value) {
  // A value outside the table still has to be visible in the list, so a code of 9 without a row
  // appears as "9" instead of an empty text.
  for (const KRL_ValueRow& row : rows) {
    if (row.value == value) return QString::fromUtf8(row.label);
  }
  return QString::number(value);
}

// The combo is left empty here; its rows are added in DRX_SpaceMonActionDlg::FillDialog, when the
// value to select is known. The key becomes the Qt object name, so the control can be found by it.
QComboBox* MakeCombo(QWidget* parent, const char* key) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString::fromUtf8(key));
  combo->setFixedHeight(KRL_CONTROL_HEIGHT);
  return combo;
}

KRL_NumberSpinBox* MakeNumber(QWidget* parent, const char* key, u64 minimum) {
  // The upper limit is what a u32 can hold, because the values are cast from u64 to u32 when they
  // are written back. A wider range here would let that cast cut off digits.
  auto* spin = new KRL_NumberSpinBox(parent, minimum, UINT32_MAX);
  spin->setObjectName(QString::fromUtf8(key));
  return spin;
}

QCheckBox* MakeCheck(QWidget* parent, const char* key, const char* text) {
  auto* check = new DRX_CheckBox(parent, text);
  check->setObjectName(QString::fromUtf8(key));
  return check;
}

// A list row's texts: condition, status, e-mail, command, repeat.
QStringList ActionTexts(const DRX_SpaceMonAction* action) {
  // A condition reads like "Free space below 10 GB", put together from the type label, the number
  // and the unit label.
  const QString condition = QStringLiteral("%1 %2 %3")
                                .arg(RowLabel(kConditionTypes, action->GetConditionType()))
                                .arg(action->GetConditionValue())
                                .arg(RowLabel(kConditionUnits, action->GetConditionUnits()));
  QString status = RowLabel(kRepStatuses, action->GetRepStatus());
  // The colon is added only when there is a status text, so an action without one shows just
  // "Warning" and one with the text "Disk low" shows "Warning: Disk low".
  if (action->GetRepStatusString()[0] != '\0') status += QStringLiteral(": ") + QString::fromUtf8(action->GetRepStatusString());
  const QString none = QStringLiteral("--");
  // The on/off flags decide, not the texts: an address or command stored with its flag off is kept
  // in the action but shown as "--". The order has to match the header labels set in
  // DRX_SpaceMonDlg.
  return {condition, status, action->GetSendEmail() ? QString::fromUtf8(action->GetEmailAddress()) : none,
          action->GetExecuteCommand() ? QString::fromUtf8(action->GetCommandName()) : none,
          action->GetRepeatAction() ? QStringLiteral("Every %1 %2")
                                          .arg(action->GetRepeatTimeValue())
                                          .arg(RowLabel(kRepeatUnits, action->GetRepeatTimeUnits()))
                                    : none};
}

}  // namespace spacemon_dlg

// ---------------------------------------------------------------------------------------
// DRX_SpaceMonActionDlg

DRX_SpaceMonActionDlg::DRX_SpaceMonActionDlg(QWidget* parent, const char* title) : QDialog(parent) {
  using namespace spacemon_dlg;
  setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);

  condition_type_ = MakeCombo(this, "ConditionType");
  condition_value_ = MakeNumber(this, "ConditionValue", 0);
  condition_units_ = MakeCombo(this, "ConditionUnits");
  grid->addWidget(new QLabel(QStringLiteral("Condition:"), this), 0, 0);
  grid->addWidget(condition_type_, 0, 1);
  grid->addWidget(condition_value_, 0, 2);
  grid->addWidget(condition_units_, 0, 3, Qt::AlignLeft);

  rep_status_ = MakeCombo(this, "RepStatus");
  rep_text_ = KRL_MakeKeyedEdit(this, "RepStatusString");
  rep_text_->setPlaceholderText(QStringLiteral("The condition in words"));
  grid->addWidget(new QLabel(QStringLiteral("Report status:"), this), 1, 0);
  grid->addWidget(rep_status_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Status text:"), this), 2, 0);
  grid->addWidget(rep_text_, 2, 1, 1, 3);

  send_email_ = MakeCheck(this, "SendEmail", "Send e-mail to:");
  email_address_ = KRL_MakeKeyedEdit(this, "EmailAddress");
  email_address_->setToolTip(QStringLiteral("The server sends a plain-text message"));
  grid->addWidget(send_email_, 3, 0);
  grid->addWidget(email_address_, 3, 1, 1, 3);

  execute_command_ = MakeCheck(this, "ExecuteCommand", "Run command:");
  command_type_ = MakeCombo(this, "CommandType");
  command_name_ = KRL_MakeKeyedEdit(this, "CommandName");
  command_name_->setToolTip(
      QStringLiteral("Runs on the server as root, quietly, for at most 5 minutes; a program is split at blanks"));
  command_type_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  grid->addWidget(execute_command_, 4, 0);
  grid->addWidget(command_type_, 4, 1, 1, 2);
  grid->addWidget(command_name_, 5, 1, 1, 3);

  repeat_action_ = MakeCheck(this, "RepeatAction", "Repeat every:");
  repeat_value_ = MakeNumber(this, "RepeatTimeValue", 1);
  repeat_units_ = MakeCombo(this, "RepeatTimeUnits");
  grid->addWidget(repeat_action_, 6, 0);
  grid->addWidget(repeat_value_, 6, 1);
  grid->addWidget(repeat_units_, 6, 2);
  grid->addWidget(new QLabel(QStringLiteral("while the condition holds"), this), 6, 3);

  layout->addStretch(1);
  KRL_AddDialogButtons(this, layout);
  // One slot serves all three boxes and works out the state of every dependent field anew, so it
  // does not matter which box was toggled.
  for (QCheckBox* check : {send_email_, execute_command_, repeat_action_}) {
    connect(check, &QCheckBox::toggled, this, &DRX_SpaceMonActionDlg::EnableControls);
  }
  // A default action fills the combos and sets the first enabled states, so AddAction can run the
  // dialog without a FillDialog of its own. This has to come after all controls exist, since
  // FillDialog touches each of them.
  const DRX_SpaceMonAction fresh;
  FillDialog(&fresh);
  setMinimumSize(620, 300);
}

DRX_SpaceMonActionDlg::~DRX_SpaceMonActionDlg() = default;

// Loads an action into the controls without keeping a pointer to it; UpdateAction is given its
// target separately. It may be called again, as EditAction does after the constructor's own call.
int DRX_SpaceMonActionDlg::FillDialog(const DRX_SpaceMonAction* action) {
  using namespace spacemon_dlg;
  if (action == nullptr) return 0;
  KRL_FillValueCombo(condition_type_, kConditionTypes, std::size(kConditionTypes), action->GetConditionType());
  condition_value_->SetValue(action->GetConditionValue());
  KRL_FillValueCombo(condition_units_, kConditionUnits, std::size(kConditionUnits), action->GetConditionUnits());
  // A new action (no id yet) reports a warning; a stored status without a row is shown as
  // its number and kept.
  KRL_FillValueCombo(rep_status_, kRepStatuses, std::size(kRepStatuses),
                     action->GetActionId() == 0 ? DRX_SPACEMON_REP_WARNING : action->GetRepStatus());
  rep_text_->setText(QString::fromUtf8(action->GetRepStatusString()));
  send_email_->setChecked(action->GetSendEmail() != 0);
  email_address_->setText(QString::fromUtf8(action->GetEmailAddress()));
  execute_command_->setChecked(action->GetExecuteCommand() != 0);
  KRL_FillValueCombo(command_type_, kCommandTypes, std::size(kCommandTypes), action->GetCommandType());
  command_name_->setText(QString::fromUtf8(action->GetCommandName()));
  repeat_action_->setChecked(action->GetRepeatAction() != 0);
  repeat_value_->SetValue(action->GetRepeatTimeValue());
  KRL_FillValueCombo(repeat_units_, kRepeatUnits, std::size(kRepeatUnits), action->GetRepeatTimeUnits());
  // The toggled signal fires only when a box changes its state. A box that was already in the
  // right state would leave its fields as they were, so the states are set here in any case.
  EnableControls();
  return 1;
}

// Disabled fields keep their content, and UpdateAction still writes it. Switching an option off
// and on again therefore does not lose the address, the command or the interval.
void DRX_SpaceMonActionDlg::EnableControls() {
  email_address_->setEnabled(send_email_->isChecked());
  command_type_->setEnabled(execute_command_->isChecked());
  command_name_->setEnabled(execute_command_->isChecked());
  repeat_value_->setEnabled(repeat_action_->isChecked());
  repeat_units_->setEnabled(repeat_action_->isChecked());
}

// Checks in the order of the fields on screen and stops at the first problem, so the user sees one
// box at a time. It changes no action, and both accept and UpdateAction rely on it.
int DRX_SpaceMonActionDlg::CheckInputs() {
  using spacemon_dlg::kTextBytes;
  // 100 is still accepted and 101 is not. With the other units the number is limited only by the
  // range of the spin box.
  if (KRL_GetComboValue(condition_units_) == DRX_SPACEMON_UNIT_PERCENT && condition_value_->GetValue() > 100) {
    KRL_WarningBox(this, QStringLiteral("A percentage cannot be above 100."));
    condition_value_->setFocus();
    return 0;
  }
  // The limit counts bytes, not characters, because the text is stored as UTF-8: 130 letters of
  // two bytes each make 260 and exceed the 259 that leave room for the terminator.
  if (!KRL_CheckBytes(this, rep_text_->text(), kTextBytes, QStringLiteral("The status text"))) return 0;
  if (send_email_->isChecked() && email_address_->text().trimmed().isEmpty()) {
    KRL_WarningBox(this, QStringLiteral("Please enter the e-mail address."));
    email_address_->setFocus();
    return 0;
  }
  // The length is checked even when sending is switched off, because the address is stored in that
  // case too. It is trimmed here just as in UpdateAction, so that the checked text is the stored
  // one.
  if (!KRL_CheckBytes(this, email_address_->text().trimmed(), kTextBytes, QStringLiteral("The e-mail address"))) {
    return 0;
  }
  // Trimming only serves to detect a blank command; the command itself is checked and stored
  // exactly as typed.
  if (execute_command_->isChecked() && command_name_->text().trimmed().isEmpty()) {
    KRL_WarningBox(this, QStringLiteral("Please enter the command."));
    command_name_->setFocus();
    return 0;
  }
  return KRL_CheckBytes(this, command_name_->text(), kTextBytes, QStringLiteral("The command"));
}

// A failed check returns without closing, so the input stays on screen for correction.
void DRX_SpaceMonActionDlg::accept() {
  if (CheckInputs()) QDialog::accept();
}

// Meant for use after the dialog was accepted, while it still exists. The inputs are checked
// again, since the function can be called without accept having run. On 0 the action is left as it
// was.
int DRX_SpaceMonActionDlg::UpdateAction(DRX_SpaceMonAction* action) {
  if (action == nullptr || !CheckInputs()) return 0;
  // The setters are the final word; a copy keeps the action whole when one refuses.
  DRX_SpaceMonAction next;
  // Starting from the action's present content carries over whatever the dialog has no control
  // for.
  next.SetContent(action);
  // The texts come first because their setters can refuse a value. The address is trimmed, the
  // status text and the command are not.
  if (!next.SetRepStatusString(rep_text_->text().toUtf8().constData()) ||
      !next.SetEmailAddress(email_address_->text().trimmed().toUtf8().constData()) ||
      !next.SetCommandName(command_name_->text().toUtf8().constData())) {
    return 0;
  }
  next.SetConditionType(KRL_GetComboValue(condition_type_));
  // The cast loses nothing, as the spin box was created with UINT32_MAX as its upper limit.
  next.SetConditionValue(static_cast<u32>(condition_value_->GetValue()));
  next.SetConditionUnits(KRL_GetComboValue(condition_units_));
  next.SetRepStatus(KRL_GetComboValue(rep_status_));
  next.SetSendEmail(send_email_->isChecked());
  next.SetExecuteCommand(execute_command_->isChecked());
  next.SetCommandType(KRL_GetComboValue(command_type_));
  next.SetRepeatAction(repeat_action_->isChecked());
  next.SetRepeatTimeValue(static_cast<u32>(repeat_value_->GetValue()));
  next.SetRepeatTimeUnits(KRL_GetComboValue(repeat_units_));
  return action->SetContent(&next);
}

// ---------------------------------------------------------------------------------------
// DRX_SpaceMonDlg

DRX_SpaceMonDlg::DRX_SpaceMonDlg(QWidget* parent, KRL_Config* /*config*/) : QDialog(parent) {
  using namespace spacemon_dlg;
  setWindowTitle(QStringLiteral("Disk Space Monitor"));
  auto* layout = new QVBoxLayout(this);

  auto* settings = new QGroupBox(QStringLiteral("Monitor"), this);
  auto* grid = new QGridLayout(settings);
  grid->setColumnStretch(2, 1);
  path_ = KRL_MakeKeyedEdit(settings, "Path");
  path_->setPlaceholderText(QStringLiteral("A directory on the server"));
  grid->addWidget(new QLabel(QStringLiteral("Path:"), settings), 0, 0);
  grid->addWidget(path_, 0, 1, 1, 3);
  enabled_ = MakeCheck(settings, "Enabled", "Enabled");
  grid->addWidget(enabled_, 1, 1, 1, 3);
  frequency_ = MakeNumber(settings, "Frequency", 1);
  grid->addWidget(new QLabel(QStringLiteral("Measure every:"), settings), 2, 0);
  grid->addWidget(frequency_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("seconds"), settings), 2, 2);
  auto_disable_ = MakeCheck(settings, "AutoDisable", "Disable after:");
  max_errors_ = MakeNumber(settings, "MaxErrorCount", 1);
  grid->addWidget(auto_disable_, 3, 0);
  grid->addWidget(max_errors_, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("errors in a row"), settings), 3, 2);
  // The signal's bool goes straight into setEnabled, so the error limit can be edited only while
  // automatic disabling is on.
  connect(auto_disable_, &QCheckBox::toggled, max_errors_, &QWidget::setEnabled);
  layout->addWidget(settings);

  auto* box = new QGroupBox(QStringLiteral("Actions"), this);
  auto* boxLayout = new QVBoxLayout(box);
  actions_ = new QTreeWidget(box);
  KRL_SetupList(actions_);
  actions_->setHeaderLabels({QStringLiteral("Condition"), QStringLiteral("Status"), QStringLiteral("E-mail"),
                             QStringLiteral("Command"), QStringLiteral("Repeat")});
  actions_->setColumnWidth(0, 170);
  actions_->setColumnWidth(1, 140);
  actions_->setColumnWidth(2, 140);
  actions_->setColumnWidth(3, 140);
  boxLayout->addWidget(actions_, 1);
  auto* buttons = new QHBoxLayout;
  auto* add = new DRX_ToolButton(box, "Add ...", 70, ":/images/add_blue_16px.png");
  auto* edit = new DRX_ToolButton(box, "Edit ...", 70, ":/images/options_16px.png");
  auto* remove = new DRX_ToolButton(box, "Delete", 70, ":/images/close_16px.png");
  buttons->addWidget(add);
  buttons->addWidget(edit);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  boxLayout->addLayout(buttons);
  layout->addWidget(box, 1);
  connect(add, &QToolButton::clicked, this, &DRX_SpaceMonDlg::AddAction);
  connect(edit, &QToolButton::clicked, this, &DRX_SpaceMonDlg::EditAction);
  connect(remove, &QToolButton::clicked, this, &DRX_SpaceMonDlg::DeleteAction);
  // Double-clicking a row makes it the current one, which is the row EditAction works on. The
  // signal's item and column are dropped because the slot takes no arguments.
  connect(actions_, &QTreeWidget::itemDoubleClicked, this, &DRX_SpaceMonDlg::EditAction);

  KRL_AddDialogButtons(this, layout);
  FillDialog(&copy_);
  setMinimumSize(720, 460);
}

DRX_SpaceMonDlg::~DRX_SpaceMonDlg() = default;

// All editing works on copy_, and the monitor passed in is only read. Changes to actions go into
// copy_ at once, while the path and the other settings stay in their controls until UpdateMonitor
// collects them.
int DRX_SpaceMonDlg::FillDialog(DRX_SpaceMon* monitor) {
  if (monitor == nullptr || !copy_.SetContent(monitor)) return 0;
  path_->setText(QString::fromUtf8(copy_.GetPath()));
  enabled_->setChecked(copy_.IsEnabled() != 0);
  frequency_->SetValue(copy_.GetFrequency());
  auto_disable_->setChecked(copy_.GetAutoDisable() != 0);
  max_errors_->SetValue(copy_.GetMaxErrorCount());
  // Set by hand because the connected toggled signal does not fire when the box already had this
  // state.
  max_errors_->setEnabled(auto_disable_->isChecked());
  ShowActions();
  return 1;
}

void DRX_SpaceMonDlg::ShowActions() {
  // The id of the current row has to be read before clear() destroys the items. It is used
  // afterwards to select the same action again in the new rows; 0 stands for no current row.
  const u32 current = actions_->currentItem() != nullptr ? actions_->currentItem()->data(0, Qt::UserRole).toUInt() : 0;
  actions_->clear();
  for (auto* item = copy_.GetActionList()->GetHead(); item != nullptr; item = item->GetNext()) {
    auto* row = new QTreeWidgetItem(actions_, spacemon_dlg::ActionTexts(item->GetData()));
    // The id links the row to its action. CurrentAction looks the action up by it on each use, so
    // no pointers are kept in the rows that a deletion could leave dangling.
    row->setData(0, Qt::UserRole, item->GetId());
  }
  KRL_SelectRowById(actions_, current);
}

// Returns a pointer into the list of copy_, owned by that list and usable only until the action is
// deleted or the dialog is filled again. With no current row, or an id that is no longer listed,
// it tells the user and returns null, so the callers just return.
DRX_SpaceMonAction* DRX_SpaceMonDlg::CurrentAction() {
  DRX_SpaceMonAction* action = nullptr;
  QTreeWidgetItem* row = actions_->currentItem();
  if (row == nullptr || !copy_.GetAction(row->data(0, Qt::UserRole).toUInt(), &action)) {
    KRL_MessageBox(this, QStringLiteral("Select an action."));
    return nullptr;
  }
  return action;
}

void DRX_SpaceMonDlg::AddAction() {
  DRX_SpaceMonActionDlg dialog(this, "Add Action");
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  // The nothrow form gives null instead of an exception when memory runs out, and the test below
  // then ends the function.
  auto action = std::unique_ptr<DRX_SpaceMonAction>(new (std::nothrow) DRX_SpaceMonAction());
  u32 id = 0;
  // The order matters: the action is released to the list only after it has been filled
  // successfully. If UpdateAction fails, the unique_ptr still owns it and frees it.
  if (!action || !dialog.UpdateAction(action.get()) || !copy_.AddAction(action.release(), &id)) return;
  ShowActions();
  // ShowActions has tried to bring back the earlier selection, so the new action is selected
  // afterwards by the id the list gave it.
  KRL_SelectRowById(actions_, id);
}

void DRX_SpaceMonDlg::EditAction() {
  DRX_SpaceMonAction* action = CurrentAction();
  if (action == nullptr) return;
  DRX_SpaceMonActionDlg dialog(this, "Edit Action");
  dialog.FillDialog(action);
  // The action is changed in place inside copy_, so it keeps its id and ShowActions finds its row
  // again. If the dialog is cancelled or the update is refused, the rows still match and need no
  // refresh.
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted || !dialog.UpdateAction(action)) return;
  ShowActions();
}

void DRX_SpaceMonDlg::DeleteAction() {
  DRX_SpaceMonAction* action = CurrentAction();
  if (action == nullptr) return;
  // The action goes from copy_ only; the monitor keeps it until UpdateMonitor runs, so cancelling
  // the dialog discards the deletion. `action` must not be used after this call.
  copy_.DeleteAction(action->GetActionId());
  ShowActions();
}

// A path of blanks counts as missing, but otherwise the path is checked and stored untrimmed,
// because blanks can be a real part of a directory name.
int DRX_SpaceMonDlg::CheckInputs() {
  const QString path = path_->text();
  if (path.trimmed().isEmpty()) {
    KRL_WarningBox(this, QStringLiteral("Please enter the path of the disk to monitor."));
    path_->setFocus();
    return 0;
  }
  return KRL_CheckBytes(this, path, spacemon_dlg::kTextBytes, QStringLiteral("The path"));
}

void DRX_SpaceMonDlg::accept() {
  if (CheckInputs()) QDialog::accept();
}

// Collects the remaining settings from the controls into copy_, which already holds the edited
// actions, and then passes everything on together. It is meant to be called after the dialog was
// accepted and checks the inputs once more.
int DRX_SpaceMonDlg::UpdateMonitor(DRX_SpaceMon* monitor) {
  if (monitor == nullptr || !CheckInputs()) return 0;
  // The path is set first because its setter can refuse it; nothing else in copy_ has been changed
  // by then.
  if (!copy_.SetPath(path_->text().toUtf8().constData())) return 0;
  copy_.SetEnabled(enabled_->isChecked());
  copy_.SetFrequency(static_cast<u32>(frequency_->GetValue()));
  copy_.SetAutoDisable(auto_disable_->isChecked());
  copy_.SetMaxErrorCount(static_cast<u32>(max_errors_->GetValue()));
  // The settings and actions go over through their record; the monitor's id and its state
  // (not in a settings record) stay. Deserialize changes nothing when it fails.
  DRX_ConfigObj record("SpaceMon");
  if (!copy_.Serialize(&record, 0)) return 0;
  // The record carries the id of the copy. Taking it out leaves Deserialize with no id to put over
  // the one the target monitor has.
  record.DeleteField("MonitorId");
  return monitor->Deserialize(&record, 0);
}
