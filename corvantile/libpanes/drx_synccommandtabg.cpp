// The "Dirs" page of the sync command editor.
#include "libpanes/drx_synccommandtabg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_syncinputexpert.h"
#include "libpanes/drx_syncinputsingle.h"

namespace tabg_layout {

// Edits directory pairs through one replaceable input widget, with working_ as the store that
// outlives it. A fill copies the command into working_ and builds the input for its mode; a mode
// button writes the current input into working_, deletes it and fills the next one from there.
// Validation and update also push the input into working_ first, and only the update writes to the
// caller's command. The constructor already makes an input, so validation and update use input_
// without a null test.
struct ModeButton {
  const char* text;
  const char* toolTip;
  int width;
};
constexpr ModeButton kModeButtons[3] = {
    {"Simple", "Simple Configuration Mode", 80},
    {"Extended", "Extended Configuration Mode", 90},
    {"Expert", "Expert Configuration Mode", 80},
};

constexpr const char* kSharedDirsQuestion =
    "One or more of the specified directories are used in multiple sync\npairs. When used improperly, this may "
    "result in inconsistent file\nsynchronization results. Are you sure you want to continue?";

}  // namespace tabg_layout

DRX_SyncCommandTabG::DRX_SyncCommandTabG(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user,
                                         DRX_ConfigObj* params)
    : DRX_SyncCommandTab(parent), config_(config), user_(user), params_(params), working_(user),
      layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  input_ = new DRX_SyncInputSimple(this, config_, user_, params_);
  layout_->addWidget(input_, 1);

  layout_->addWidget(DRX_MakeSeparator(this, 14));

  auto* row = new QHBoxLayout();
  mode_label_ = new QLabel(QStringLiteral("Configuration Mode:"), this);
  mode_label_->setMinimumWidth(142);
  mode_label_->setFixedHeight(22);
  row->addWidget(mode_label_);
  for (int i = 0; i < 3; ++i) {
    const tabg_layout::ModeButton& spec = tabg_layout::kModeButtons[i];
    auto* button = new QRadioButton(QString::fromUtf8(spec.text), this);
    button->setToolTip(QString::fromUtf8(spec.toolTip));
    button->setMinimumWidth(spec.width);
    button->setFixedHeight(22);
    button->setAutoExclusive(true);
    connect(button, &QRadioButton::toggled, this, &DRX_SyncCommandTabG::InputsModeChanged);
    row->addWidget(button);
    mode_buttons_[i] = button;
  }
  row->addStretch();
  layout_->addLayout(row);
  layout_->addSpacing(2);
}

void DRX_SyncCommandTabG::InputsModeChanged(bool on) {
  // One change of mode fires toggled twice, off for the old button and on for the new; acting on
  // both would rebuild the input twice.
  if (!on) return;
  for (u32 mode = 0; mode < 3; ++mode) {
    if (mode_buttons_[mode]->isChecked()) {
      mode_ = mode;
      break;
    }
  }
  SwitchInput(1);
}

int DRX_SyncCommandTabG::SwitchInput(int keepInputs) {
  if (input_ != nullptr) {
    // Must run before the delete, since edits not yet written to working_ exist only in the old
    // input.
    if (keepInputs) input_->UpdateSyncCommand(&working_);
    delete input_;
  }
  switch (mode_) {
    case 1: input_ = new DRX_SyncInputExtended(this, config_, user_, params_); break;
    case 2: input_ = new DRX_SyncInputExpert(this, config_, user_, params_); break;
    default: input_ = new DRX_SyncInputSimple(this, config_, user_, params_); break;
  }
  // Deleting the old widget also took it out of the layout, so index 0 puts the new one back above
  // the separator and the mode buttons.
  layout_->insertWidget(0, input_, 1);
  // A child made after the page was shown stays hidden until told otherwise.
  input_->show();
  return input_->FillSyncCommand(&working_) ? 1 : 0;
}

int DRX_SyncCommandTabG::FillSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr || !working_.SetContent(command)) return 0;
  const u32 mode = command->GetConfigMode();
  mode_ = mode == 1 || mode == 2 ? mode : 0;
  // The input is rebuilt below from the fresh copy: what the old one held belongs to the
  // command shown before.
  for (u32 i = 0; i < 3; ++i) {
    const bool blocked = mode_buttons_[i]->blockSignals(true);
    // Going from mode 0 to 2, the pass for 0 changes nothing, as an auto-exclusive group keeps its
    // ticked button until another is ticked; the pass for 2 moves the tick. Button 0 then signals
    // off, which InputsModeChanged ignores.
    mode_buttons_[i]->setChecked(i == mode_);
    mode_buttons_[i]->blockSignals(blocked);
  }
  return SwitchInput(0);
}

int DRX_SyncCommandTabG::ValidateInputs() {
  if (!input_->ValidateInputs()) return 0;
  if (!input_->UpdateSyncCommand(&working_)) {
    KRL_WarningBox(this, QStringLiteral("The directory pairs cannot be stored."));
    return 0;
  }
  char message[DRX_SYNC_MESSAGE_SIZE] = "";
  if (!working_.Validate(message, sizeof message)) {
    KRL_WarningBox(this, QString::fromUtf8(message));
    return 0;
  }
  if (working_.CrossCheckDirs()) return 1;
  return KRL_GetUiServices()->MessageBox(this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
                                         QString::fromUtf8(tabg_layout::kSharedDirsQuestion),
                                         QMessageBox::Yes | QMessageBox::No, Qt::PlainText) == QMessageBox::Yes
             ? 1
             : 0;
}

int DRX_SyncCommandTabG::UpdateSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr || !input_->UpdateSyncCommand(&working_)) return 0;
  if (!DRX_ReplacePairList(command, &working_, user_, "DRX_SyncCommandTabG::UpdateSyncCommand")) return 0;
  // The mode is set only after the pairs were replaced, so a refused list leaves the command's old
  // mode in place too.
  return command->SetConfigMode(mode_);
}
