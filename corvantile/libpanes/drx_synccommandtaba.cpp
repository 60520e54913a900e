// The "Schedule" page of the sync command editor.
#include "libpanes/drx_synccommandtaba.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QSpinBox>
#include <QTimeEdit>

#include <array>
#include <utility>

#include "libcore/command/synccommand.h"
#include "libkrl/krl_fsmon.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_editorcontrols.h"
#include "libpanes/drx_syncmonflagsdlg.h"

namespace schedule_tab {

// Hours first, as users pick them most.
constexpr DRX_ComboRow kTimeUnits[] = {
    {"Hours", DRX_TIME_UNITS_HOUR},
    {"Minutes", DRX_TIME_UNITS_MIN},
    {"Seconds", DRX_TIME_UNITS_SECOND},
};
// The run limit has codes of its own and no seconds: a value of 2 with code 1 stops a run after
// two hours.
constexpr DRX_ComboRow kCancelUnits[] = {
    {"Minutes", 0},
    {"Hours", 1},
};
// Code 0 means every day and 1 to 7 run from Sunday to Saturday. QDate::dayOfWeek counts from
// Monday as 1, so its numbers cannot be used here directly.
constexpr DRX_ComboRow kWeekdays[] = {
    {"Day", 0},     {"Sunday", 1}, {"Monday", 2},   {"Tuesday", 3},
    {"Wednesday", 4}, {"Thursday", 5}, {"Friday", 6}, {"Saturday", 7},
};
constexpr DRX_ComboRow kMonitorScopes[] = {
    {"Source Dir", DRX_MONITOR_MODE_SRC},
    {"Dest Dir", DRX_MONITOR_MODE_DST},
    {"All Dirs", DRX_MONITOR_MODE_ALL},
};

}  // namespace schedule_tab

// Lays out four rows of one tick box and two controls. The monitor flags start at the default set,
// so the page holds a usable word even before FillSyncCommand replaces it.
DRX_SyncCommandTabA::DRX_SyncCommandTabA(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                         DRX_ConfigObj* params)
    : DRX_SyncCommandTab(parent),
      config_(config),
      user_(user),
      params_(params),
      monitor_flags_(DRX_FSMON_DEFAULT_FLAGS) {
  layout_ = new QGridLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);

  periodic_box_ = new DRX_CheckBox(this, "Periodic Sync Every:");
  // The range starts at 1, so the user cannot enter an interval of zero.
  periodic_value_ = DRX_MakeSpinBox(this, 1, 3600);
  periodic_units_ = new DRX_CodedCombo(this, schedule_tab::kTimeUnits);
  cancel_box_ = new DRX_CheckBox(this, "Stop File Sync After:");
  cancel_value_ = DRX_MakeSpinBox(this, 1, 10000);
  cancel_units_ = new DRX_CodedCombo(this, schedule_tab::kCancelUnits);
  schedule_box_ = new DRX_CheckBox(this, "Schedule Sync Every:");
  schedule_day_ = new DRX_CodedCombo(this, schedule_tab::kWeekdays);
  schedule_time_ = new QTimeEdit(this);
  // Seconds are not displayed, although FillSyncCommand and UpdateSyncCommand pass them along with
  // the hour and the minute.
  schedule_time_->setDisplayFormat(QStringLiteral("H:mm"));
  schedule_time_->setFixedHeight(KRL_CONTROL_HEIGHT);
  monitor_box_ = new DRX_CheckBox(this, "Monitor Changes In:");
  monitor_scope_ = new DRX_CodedCombo(this, schedule_tab::kMonitorScopes);
  monitor_scope_->setMinimumWidth(100);
  // Prefix and suffix are part of the displayed text: a threshold of 50 reads "Sync Every 50 CHs".
  monitor_threshold_ = DRX_MakeSpinBox(this, 1, 1000000, "Sync Every ", " CHs");

  // Each control is named by the record key of its field.
  const std::pair<QWidget*, const char*> rows[][3] = {
      {{periodic_box_, "TimeSync"}, {periodic_value_, "TimeValue"}, {periodic_units_, "TimeUnits"}},
      {{cancel_box_, "CancelAfter"}, {cancel_value_, "CancelTimeValue"}, {cancel_units_, "CancelTimeUnits"}},
      {{schedule_box_, "SchedSync"}, {schedule_day_, "SchedMode"}, {schedule_time_, "SchedTime"}},
      {{monitor_box_, "EnableMonitor"}, {monitor_scope_, "MonitorMode"}, {monitor_threshold_, "MonitorThreshold"}},
  };
  // The bounds repeat the size of the table above; a fifth row would need a new bound here and a
  // new index for the stretch row below.
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 3; ++column) {
      rows[row][column].first->setObjectName(QString::fromUtf8(rows[row][column].second));
      layout_->addWidget(rows[row][column].first, row, column);
    }
  }
  layout_->setColumnStretch(1, 1);
  layout_->setColumnStretch(2, 1);
  // Row 4 is empty and takes the spare height, which keeps the four real rows together at the top.
  layout_->setRowStretch(4, 1);

  // The clicked signal comes from the user and not from setChecked. One handler can therefore
  // untick the other box without setting off that box's handler, and FillSyncCommand can tick
  // both.
  connect(periodic_box_, &QCheckBox::clicked, this, &DRX_SyncCommandTabA::PeriodicSyncClicked);
  connect(schedule_box_, &QCheckBox::clicked, this, &DRX_SyncCommandTabA::ScheduleSyncClicked);
  connect(cancel_box_, &QCheckBox::clicked, this, &DRX_SyncCommandTabA::CancelTimeoutClicked);
  connect(monitor_box_, &QCheckBox::clicked, this, &DRX_SyncCommandTabA::EnableMonitorClicked);
  EnableRows();
}

// Works out all four rows from the boxes on each call, so a caller may change several boxes first
// and call it once afterwards.
void DRX_SyncCommandTabA::EnableRows() {
  const std::pair<DRX_CheckBox*, std::array<QWidget*, 2>> rows[] = {
      {periodic_box_, {periodic_value_, periodic_units_}},
      {cancel_box_, {cancel_value_, cancel_units_}},
      {schedule_box_, {schedule_day_, schedule_time_}},
      {monitor_box_, {monitor_scope_, monitor_threshold_}},
  };
  for (const auto& [box, controls] : rows) {
    for (QWidget* control : controls) control->setEnabled(box->isChecked());
  }
}

// Ticking the timer unticks the schedule before the rows are refreshed, so the schedule's controls
// go grey in the same step. Unticking it does not bring the schedule back; both may be off.
void DRX_SyncCommandTabA::PeriodicSyncClicked() {
  if (periodic_box_->isChecked()) schedule_box_->setChecked(false);
  EnableRows();
}

void DRX_SyncCommandTabA::ScheduleSyncClicked() {
  if (schedule_box_->isChecked()) periodic_box_->setChecked(false);
  EnableRows();
}

// The time limit excludes no other row, so there is no box to untick here.
void DRX_SyncCommandTabA::CancelTimeoutClicked() { EnableRows(); }

void DRX_SyncCommandTabA::EnableMonitorClicked() { EnableRows(); }

void DRX_SyncCommandTabA::keyPressEvent(QKeyEvent* event) {
  // The keypad flag is removed so that it does not become part of the key text compared below.
  const QKeyCombination combination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key()));
  // The portable form is the same in every language, which the comparison with "Ctrl+M" relies on.
  const QString text = QKeySequence(combination).toString(QKeySequence::PortableText);
  if (text.isEmpty()) return;  // not a key this page or its parents know: dropped
  if (text == QLatin1String("Ctrl+M")) {
    EditMonitorFlags();
    return;
  }
  // The base class ignores keys it does not use, so they travel on to the dialog, where Enter and
  // Escape have their meaning.
  QWidget::keyPressEvent(event);
}

int DRX_SyncCommandTabA::EditMonitorFlags() {
  if (!monitor_box_->isChecked()) return 0;
  DRX_SyncMonFlagsDlg dialog(this);
  dialog.SetFlags(monitor_flags_);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return 0;
  // The choice stays in the page until UpdateSyncCommand stores it; cancelling the editor leaves
  // the command's flags alone.
  monitor_flags_ = dialog.GetFlags();
  return 1;
}

int DRX_SyncCommandTabA::FillSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  periodic_box_->setChecked(command->GetTimeSync() != 0);
  DRX_SetSpinValue(periodic_value_, command->GetTimeValue());
  periodic_units_->SetValue(command->GetTimeUnits());

  cancel_box_->setChecked(command->GetCancelAfter() != 0);
  DRX_SetSpinValue(cancel_value_, command->GetCancelTimeValue());
  cancel_units_->SetValue(command->GetCancelTimeUnits());

  // A command with both a timer and a schedule (set elsewhere) shows both ticked until the
  // user clicks one of them.
  schedule_box_->setChecked(command->GetSchedSync() != 0);
  schedule_day_->SetValue(command->GetSchedMode());
  const tagDRX_TIME* time = command->GetSchedTime();
  schedule_time_->setTime(QTime(time->Hour, time->Minute, time->Second));

  monitor_box_->setChecked(command->GetEnableMonitor() != 0);
  monitor_scope_->SetValue(command->GetMonitorMode());
  DRX_SetSpinValue(monitor_threshold_, command->GetMonitorThreshold());
  monitor_flags_ = command->GetMonitorFlags();
  // Needed because setChecked above sends no clicked signal, so no handler has refreshed the rows.
  EnableRows();
  return 1;
}

int DRX_SyncCommandTabA::UpdateSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  const u32 units = periodic_units_->GetValue();
  const u32 value = DRX_GetSpinValue(periodic_value_);
  // The next start is recomputed for a schedule, and for a timer that is new or changed; an
  // unchanged timer keeps its running count-down.
  const bool periodic = periodic_box_->isChecked();
  // Decided before the setters run, because it compares the page with the command's old values. A
  // timer going from 30 to 45 minutes gives true, an untouched one false; after the setters, value
  // and units would compare equal. ResetTime itself comes last and sees the new settings.
  const bool recompute = schedule_box_->isChecked() ||
                         (periodic && (!command->GetTimeSync() || command->GetTimeValue() != value ||
                                       command->GetTimeUnits() != units));

  // The setters whose result counts are gathered here and applied ahead of the rest, so a refusal
  // is known before the plain setters below have changed anything.
  DRX_SettingBatch checked("DRX_SyncCommandTabA::UpdateSyncCommand");
  // A combo can hold a code from the command that none of its rows has; such a code is not written
  // back, and the command keeps what it had.
  if (periodic_units_->IsRowValue()) {
    checked.Add("TimeUnits", units, [command](u32 v) { return command->SetTimeUnits(v); });
  }
  if (schedule_day_->IsRowValue()) {
    checked.Add("SchedMode", schedule_day_->GetValue(), [command](u32 v) { return command->SetSchedMode(v); });
  }
  if (monitor_scope_->IsRowValue()) {
    checked.Add("MonitorMode", monitor_scope_->GetValue(), [command](u32 v) { return command->SetMonitorMode(v); });
  }
  // The 0 reaches the dialog's UpdateCommand, which reports it to the caller.
  if (!checked.Apply()) return 0;

  command->SetTimeSync(periodic);
  // Values are stored even when their box is unticked, so they are there again when the user next
  // ticks it.
  command->SetTimeValue(value);
  command->SetSchedSync(schedule_box_->isChecked());
  const QTime time = schedule_time_->time();
  command->SetSchedTime(static_cast<u32>(time.hour()), static_cast<u32>(time.minute()),
                        static_cast<u32>(time.second()));
  command->SetCancelAfter(cancel_box_->isChecked());
  command->SetCancelTimeValue(DRX_GetSpinValue(cancel_value_));
  if (cancel_units_->IsRowValue()) command->SetCancelTimeUnits(cancel_units_->GetValue());
  command->SetEnableMonitor(monitor_box_->isChecked());
  command->SetMonitorThreshold(DRX_GetSpinValue(monitor_threshold_));
  // No change kind at all is no monitor setting: every kind is watched instead.
  if (monitor_flags_ == 0) monitor_flags_ = DRX_FSMON_DEFAULT_FLAGS;
  command->SetMonitorFlags(monitor_flags_);

  // ResetTime reports a failure itself; the server recomputes the next start of every
  // command it receives, so the page's store stands either way.
  if (recompute) command->ResetTime();
  return 1;
}
