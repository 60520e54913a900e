// The e-mail options dialog.
#include "libkrlui/drx_emailoptionsdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "libkrl/krl_logoptions.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_valuecombo.h"
#include "libkrlui/krl_widgets.h"

namespace krl_emailoptionsdlg {

// Labels of the body formats; a supported format without one is shown as its number.
constexpr KRL_ValueRow kFormatLabels[] = {
    {"HTML", DRX_REPORT_FORMAT_HTML}, {"Text", DRX_REPORT_FORMAT_TEXT}, {"CSV", DRX_REPORT_FORMAT_CSV},
    {"XML", DRX_REPORT_FORMAT_XML},   {"PDF", DRX_REPORT_FORMAT_PDF},   {"XLSX", DRX_REPORT_FORMAT_XLSX},
    {"JSON", DRX_REPORT_FORMAT_JSON},
};
// The parts of a message, in the order the dialog offers them.
constexpr KRL_ValueRow kFlagRows[] = {
    {"Include Sync Summary", DRX_EMAIL_FLAG_SUMMARY},
    {"Include Error List", DRX_EMAIL_FLAG_ERRORS},
    {"Include Details", DRX_EMAIL_FLAG_DETAILS},
};
// The subject field holds 260 bytes with its terminator.
constexpr int kSubjectBytes = 259;

// Does a linear search of the label table. A format missing there still gets a usable entry, since
// its number becomes the text, so the combo never shows a blank row.
QString FormatLabel(u32 format) {
  for (const KRL_ValueRow& row : kFormatLabels) {
    if (row.value == format) return QString::fromUtf8(row.label);
  }
  return QString::number(format);
}

}  // namespace krl_emailoptionsdlg

// Builds the widgets but leaves the subject and the format list empty; FillDialog loads the
// values. Which check boxes exist is settled here, from the flags the options object supports at
// this moment, and both FillDialog and GetOptions later walk that same list.
DRX_EmailOptionsDlg::DRX_EmailOptionsDlg(QWidget* parent, const char* title, DRX_EmailOptions* options)
    : QDialog(parent), options_(options) {
  setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setColumnMinimumWidth(0, 90);
  grid->setColumnStretch(1, 1);
  subject_ = new QLineEdit(this);
  subject_->setPlaceholderText(QStringLiteral("Default subject"));
  format_ = new QComboBox(this);
  grid->addWidget(new QLabel(QStringLiteral("Subject:"), this), 0, 0);
  grid->addWidget(subject_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Format:"), this), 1, 0);
  grid->addWidget(format_, 1, 1);
  subject_->setFixedHeight(KRL_CONTROL_HEIGHT);
  format_->setFixedHeight(KRL_CONTROL_HEIGHT);
  // Rows 0 and 1 hold the subject and the format. The counter moves on only when a box is really
  // added, so an unsupported part leaves no gap in the grid.
  int row = 2;
  for (const KRL_ValueRow& flag : krl_emailoptionsdlg::kFlagRows) {
    if (options_ == nullptr || (options_->GetSupportedFlags() & flag.value) == 0) continue;
    auto* box = new DRX_CheckBox(this, flag.label);
    box->setProperty("flag", QVariant(flag.value));
    grid->addWidget(box, row++, 1);
    flags_.append(box);
  }
  layout->addLayout(grid);
  layout->addStretch(1);
  KRL_AddDialogButtons(this, layout);
  // The minimum height grows by 28 pixels for each box: three boxes give 120 + 84 = 204.
  setMinimumSize(400, 120 + 28 * static_cast<int>(flags_.size()));
}

int DRX_EmailOptionsDlg::FillDialog() {
  if (options_ == nullptr) return 0;
  subject_->setText(QString::fromUtf8(options_->GetSubject()));
  // Emptying the combo first lets FillDialog run again without listing the formats twice.
  format_->clear();
  // The upper bound is itself a valid format, hence <=. Each item carries its format number as
  // data, so the selection does not depend on an item's position or label.
  for (u32 format = 0; format <= DRX_EMAIL_MAX_FORMAT; ++format) {
    if (options_->IsFormatSupported(format)) format_->addItem(krl_emailoptionsdlg::FormatLabel(format), QVariant(format));
  }
  KRL_SelectComboValue(format_, options_->GetFormat());
  for (QCheckBox* box : flags_) box->setChecked((options_->GetFlags() & box->property("flag").toUInt()) != 0);
  return 1;
}

// The length is checked here, while the user can still correct the text, because GetOptions writes
// the subject without a check of its own. 259 bytes pass and 260 do not; the count is of UTF-8
// bytes, so an accented letter takes two or more.
void DRX_EmailOptionsDlg::accept() {
  if (!KRL_CheckBytes(this, subject_->text(), krl_emailoptionsdlg::kSubjectBytes, QStringLiteral("The subject"))) {
    subject_->setFocus();
    return;
  }
  QDialog::accept();
}

int DRX_EmailOptionsDlg::GetOptions() {
  if (options_ == nullptr) return 0;
  const QByteArray subject = subject_->text().toUtf8();
  options_->SetSubject(subject.constData());
  // A stored format the options do not support is kept as it is (SetFormat would refuse it).
  const u32 format = KRL_GetComboValue(format_, options_->GetFormat());
  if (format != options_->GetFormat() && options_->IsFormatSupported(format)) options_->SetFormat(format);
  // Collects two masks: the flags that have a box, and those among them that are ticked. Both are
  // needed to tell an unticked flag from one that was never offered.
  u32 offered = 0;
  u32 ticked = 0;
  for (QCheckBox* box : flags_) {
    const u32 flag = box->property("flag").toUInt();
    offered |= flag;
    if (box->isChecked()) ticked |= flag;
  }
  // Clears only the offered bits before adding the ticked ones. With stored flags 1001, offered
  // 0011 and ticked 0010 (binary), 1001 & ~0011 leaves 1000, and adding 0010 gives 1010: the bit
  // without a box survives.
  options_->SetFlags((options_->GetFlags() & ~offered) | ticked);
  return 1;
}
