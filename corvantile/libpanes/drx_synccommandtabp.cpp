// The "Advanced" page of the sync command editor.
#include "libpanes/drx_synccommandtabp.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <algorithm>

#include "libcore/command/synccommand.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_editorcontrols.h"

namespace advanced_tab {

// Builds one grid page that edits seven fields of a sync command through code-and-text combo boxes
// and ranged spin boxes. FillSyncCommand copies the command's values into the controls, and
// UpdateSyncCommand writes them back, so a fill has to come first or the controls' starting values
// are written. The writing runs in two stages: four fields go through a batch that can refuse, and
// the other three follow only when it succeeds. Each table here pairs the text of a row with the
// code that the command stores.
constexpr DRX_ComboRow kCopyModes[] = {
    {"Automatic File Copy Mode", DRX_COPY_MODE_AUTO},
    {"OS Native File Copy Mode", DRX_COPY_MODE_NATIVE},
    {"Direct File Copy Mode", DRX_COPY_MODE_DIRECT},
    {"Fault Tolerant File Copy", DRX_COPY_MODE_FAULT_TOLERANT},
};
// The stored value is the number beside the text, not the row's position, so a row can be moved
// freely but its number has to stay.
constexpr DRX_ComboRow kVersionsModes[] = {
    {"Do Not Keep Previous Versions", 0},
    {"Keep Previous Versions For Each Day", 1},
    {"Keep Previous Versions For Each Month", 2},
    {"Keep All Previous Versions", 3},
    {"Compress Previous Versions For Each Day", 4},
    {"Compress Previous Versions For Each Month", 5},
    {"Compress All Previous Versions", 6},
};
// SHA-512 came last to the engine and keeps its code 7; the list shows it beside SHA-256.
constexpr DRX_ComboRow kVerifyModes[] = {
    {"Compare SHA-256 Signatures", 0},  {"Compare SHA-512 Signatures", 7},  {"Compare SHA-1 Signatures", 1},
    {"Compare MD5 Signatures", 2},      {"Compare CRC64 Checksums", 3},     {"Compare CRC32 Checksums", 4},
    {"Compare BLAKE2-S Signatures", 5}, {"Compare BLAKE2-B Signatures", 6},
};
constexpr DRX_ComboRow kPriorities[] = {
    {"Low Sync Priority", DRX_SYNC_PRIORITY_LOW},
    {"Normal Sync Priority", DRX_SYNC_PRIORITY_NORMAL},
    {"High Sync Priority", DRX_SYNC_PRIORITY_HIGH},
    {"Critical Sync Priority", DRX_SYNC_PRIORITY_CRITICAL},
};

}  // namespace advanced_tab

DRX_SyncCommandTabP::DRX_SyncCommandTabP(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user)
    : DRX_SyncCommandTab(parent), config_(config), user_(user) {
  layout_ = new QGridLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  copy_mode_ = new DRX_CodedCombo(this, advanced_tab::kCopyModes);
  versions_mode_ = new DRX_CodedCombo(this, advanced_tab::kVersionsModes);
  verify_mode_ = new DRX_CodedCombo(this, advanced_tab::kVerifyModes);
  time_delta_ = DRX_MakeSpinBox(this, 1, 60, nullptr, " Seconds");
  history_tasks_ = DRX_MakeSpinBox(this, 10, 100, "Keep Last ", " Tasks");
  preview_actions_ = DRX_MakeSpinBox(this, 1000, 100000, "Show ", " Sync Actions");
  priority_ = new DRX_CodedCombo(this, advanced_tab::kPriorities);

  // Each control is named by the record key of its field.
  struct Row {
    const char* label;
    QWidget* control;
    const char* key;
  };
  const Row rows[] = {
      {"File Copy Mode:", copy_mode_, "CopyMode"},
      {"Previous Versions:", versions_mode_, "VersionsMode"},
      {"Verification Mode:", verify_mode_, "CopyVerifyMode"},
      {"Sync Time Delta:", time_delta_, "SyncTimeDelta"},
      {"Sync History Statistics:", history_tasks_, "HistoryTasks"},
      {"Sync Preview Actions:", preview_actions_, "MaxPreviewActions"},
      {"Sync Command Priority:", priority_, "SyncPriority"},
  };
  int row = 0;
  // The index goes up once for each entry, so the order of the table is the order on the page, and
  // a new control needs only one more entry here besides its fill and update code.
  for (const auto& [text, control, key] : rows) {
    control->setObjectName(QString::fromUtf8(key));
    QLabel* label = DRX_MakeLabel(this, text);
    // A grid column is as wide as its widest minimum, so setting it on the first label alone gives
    // the whole label column at least 140 pixels.
    if (row == 0) label->setMinimumWidth(std::max(140, label->minimumWidth()));
    layout_->addWidget(label, row, 0);
    layout_->addWidget(control, row, 1);
    ++row;
  }
  layout_->setColumnStretch(1, 1);
  // After the loop row is 7, one past the last control. Stretching that empty row makes it take
  // the spare height, which keeps the seven rows together at the top.
  layout_->setRowStretch(row, 1);
}

int DRX_SyncCommandTabP::FillSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  copy_mode_->SetValue(command->GetCopyMode());
  versions_mode_->SetValue(command->GetVersionsMode());
  verify_mode_->SetValue(command->GetCopyVerifyMode());
  DRX_SetSpinValue(time_delta_, command->GetSyncTimeDelta());
  DRX_SetSpinValue(history_tasks_, command->GetHistoryTasks());
  DRX_SetSpinValue(preview_actions_, command->GetMaxPreviewActions());
  priority_->SetValue(command->GetSyncPriority());
  return 1;
}

int DRX_SyncCommandTabP::UpdateSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  DRX_SettingBatch checked("DRX_SyncCommandTabP::UpdateSyncCommand");
  // A combo that holds no row's code is left out of the batch, so the command keeps the mode it
  // already has instead of getting a code that the page cannot show. The same test guards the
  // other combos.
  if (copy_mode_->IsRowValue()) {
    checked.Add("CopyMode", copy_mode_->GetValue(), [command](u32 v) { return command->SetCopyMode(v); });
  }
  if (verify_mode_->IsRowValue()) {
    checked.Add("CopyVerifyMode", verify_mode_->GetValue(), [command](u32 v) { return command->SetCopyVerifyMode(v); });
  }
  if (priority_->IsRowValue()) {
    checked.Add("SyncPriority", priority_->GetValue(), [command](u32 v) { return command->SetSyncPriority(v); });
  }
  checked.Add("SyncTimeDelta", DRX_GetSpinValue(time_delta_), [command](u32 v) { return command->SetSyncTimeDelta(v); });
  // A refused batch ends the update here with 0, before the versions mode, the history size and
  // the preview size are written.
  if (!checked.Apply()) return 0;

  // These three setters are called directly and their results are not looked at, so from here on
  // the method reports 1.
  if (versions_mode_->IsRowValue()) command->SetVersionsMode(versions_mode_->GetValue());
  command->SetHistoryTasks(DRX_GetSpinValue(history_tasks_));
  command->SetMaxPreviewActions(DRX_GetSpinValue(preview_actions_));
  return 1;
}
