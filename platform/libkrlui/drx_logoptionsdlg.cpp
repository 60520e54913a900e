// The log options dialog.
#include "libkrlui/drx_logoptionsdlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "libkrl/krl_logoptions.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_valuecombo.h"
#include "libkrlui/krl_widgets.h"

namespace krl_logoptionsdlg {

// Builds a form of two value combos and a spin box for one log's options. FillDialog loads the
// widgets from an options object and GetOptions writes them back into one; neither keeps the
// pointer, and both return 0 for null. Only the file count is remembered beside the widgets,
// because the spin box cannot show every u32.
constexpr KRL_ValueRow kModeRows[] = {
    {"A New Log File For Every Sync", DRX_LOG_MODE_PER_RUN},
    {"A New Log File Every Hour", DRX_LOG_MODE_PER_HOUR},
    {"A New Log File Every Day", DRX_LOG_MODE_PER_DAY},
    {"A New Log File Every Month", DRX_LOG_MODE_PER_MONTH},
};
// The formats the tasks, errors and sync actions logs are written in.
constexpr KRL_ValueRow kFormatRows[] = {
    {"Text", DRX_REPORT_FORMAT_TEXT},
    {"CSV", DRX_REPORT_FORMAT_CSV},
};
constexpr int kMaxHistory = 100000;

}  // namespace krl_logoptionsdlg

DRX_LogOptionsDlg::DRX_LogOptionsDlg(QWidget* parent, const char* title) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setColumnMinimumWidth(0, 130);
  grid->setColumnStretch(1, 1);
  mode_ = new QComboBox(this);
  format_ = new QComboBox(this);
  history_ = new QSpinBox(this);
  history_->setRange(0, krl_logoptionsdlg::kMaxHistory);
  const char* labels[] = {"Log Files:", "Log Format:", "Keep Last Log Files:"};
  QWidget* controls[] = {mode_, format_, history_};
  for (int row = 0; row < 3; ++row) {
    grid->addWidget(new QLabel(QString::fromUtf8(labels[row]), this), row, 0);
    controls[row]->setFixedHeight(KRL_CONTROL_HEIGHT);
    grid->addWidget(controls[row], row, 1);
  }
  layout->addLayout(grid);
  layout->addStretch(1);
  KRL_AddDialogButtons(this, layout);
  // The default options give the combos their rows before the caller's first FillDialog. The local
  // object may go afterwards, since its values have been copied.
  DRX_LogOptions defaults;
  FillDialog(&defaults);
  setMinimumSize(380, 170);
}

int DRX_LogOptionsDlg::FillDialog(DRX_LogOptions* options) {
  if (options == nullptr) return 0;
  KRL_FillValueCombo(mode_, krl_logoptionsdlg::kModeRows, std::size(krl_logoptionsdlg::kModeRows), options->GetMode());
  KRL_FillValueCombo(format_, krl_logoptionsdlg::kFormatRows, std::size(krl_logoptionsdlg::kFormatRows),
                     options->GetFormat());
  filled_history_ = options->GetHistory();
  // The minimum is taken as u32, before the cast, so that a huge count cannot turn into a negative
  // int.
  history_->setValue(static_cast<int>(std::min<u32>(filled_history_, krl_logoptionsdlg::kMaxHistory)));
  return 1;
}

int DRX_LogOptionsDlg::GetOptions(DRX_LogOptions* options) {
  if (options == nullptr) return 0;
  options->SetMode(KRL_GetComboValue(mode_, options->GetMode()));
  options->SetFormat(KRL_GetComboValue(format_, options->GetFormat()));
  const u32 shown = static_cast<u32>(history_->value());
  // The count is untouched when the box still shows what FillDialog put there. A stored 250000 is
  // shown as 100000 and, left alone, is written back as 250000; an entered 500 is written as 500.
  const bool untouched = shown == std::min<u32>(filled_history_, krl_logoptionsdlg::kMaxHistory);
  options->SetHistory(untouched ? filled_history_ : shown);
  return 1;
}
