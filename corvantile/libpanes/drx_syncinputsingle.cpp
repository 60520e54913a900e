// The single-pair inputs.
#include "libpanes/drx_syncinputsingle.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QFont>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <string>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

// Builds the controls for one source/destination pair and moves values between them and a
// DRX_SyncPair. The constructor only makes the shared edits, mode combo and help button;
// DRX_SyncInputSimple and DRX_SyncInputExtended place them in grid_. Filling and updating a
// command both find its first pair and go through the virtual FillSyncPair and UpdateSyncPair,
// which is how the extended input adds its second destination. The update methods do not call
// ValidateInputs, so a host that wants the checks runs it first.
DRX_SyncInputSingle::DRX_SyncInputSingle(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user,
                                         DRX_ConfigObj* params, const char* className)
    : DRX_SyncInputWidget(parent, config, user, params), grid_(new QGridLayout(this)), class_name_(className) {
  grid_->setContentsMargins(0, 0, 0, 0);
  source_ = MakePathEdit("Source Directory");
  dest_ = MakePathEdit("Destination Directory");
  mode_combo_ = new QComboBox(this);
  mode_combo_->setFixedHeight(KRL_CONTROL_HEIGHT);
  mode_combo_->setToolTip(QStringLiteral("Select File Synchronization Mode"));
  const DRX_SyncModeRow* rows = DRX_GetSyncModeRows();
  // Each item carries its mode number as data because position and mode differ: index 4 holds mode
  // 8 and index 5 holds mode 4. Reading or setting a mode therefore goes through the data, not
  // through the index.
  for (int i = 0; i < DRX_SYNC_MODE_ROWS; ++i) {
    mode_combo_->addItem(QIcon(QString::fromUtf8(rows[i].icon)), QString::fromUtf8(rows[i].comboText),
                         QVariant(rows[i].mode));
  }
  help_button_ = DRX_MakeSquareButton(this, "?", nullptr, "Show Sync Mode Description");
  connect(help_button_, &QToolButton::clicked, this, &DRX_SyncInputSingle::ShowSyncModeHelp);
}

QLabel* DRX_SyncInputSingle::MakeLabel(const char* text) {
  auto* label = new QLabel(QString::fromUtf8(text), this);
  label->setFixedHeight(KRL_CONTROL_HEIGHT);
  return label;
}

QLineEdit* DRX_SyncInputSingle::MakePathEdit(const char* toolTip) {
  auto* edit = new QLineEdit(this);
  edit->setFixedHeight(KRL_CONTROL_HEIGHT);
  // Characters here; the bytes of the UTF-8 form are checked when the inputs are accepted.
  edit->setMaxLength(static_cast<int>(DRX_PAIR_PATH_BYTES));
  edit->setToolTip(QString::fromUtf8(toolTip));
  return edit;
}

// When no mode is selected the combo has no text, and the button shows nothing.
void DRX_SyncInputSingle::ShowSyncModeHelp() { ShowSyncModeDescription(this, mode_combo_); }

// A null command counts as a command without pairs and also gives 1. The call to FillSyncPair is
// virtual, so the extended input fills its second destination here as well.
int DRX_SyncInputSingle::FillSyncCommand(DRX_SyncCommand* command) {
  DRX_SyncPair* first = nullptr;
  if (command == nullptr || !command->GetFirstPair(&first) || first == nullptr) return 1;
  return FillSyncPair(first);
}

int DRX_SyncInputSingle::FillSyncPair(DRX_SyncPair* pair) {
  if (pair == nullptr) return 0;
  // findData gives -1 for a mode outside the table, which clears the selection. A pair with mode
  // 12 thus shows an empty combo, and UpdateSyncPair takes the negative index as the sign to leave
  // that 12 alone.
  mode_combo_->setCurrentIndex(mode_combo_->findData(QVariant(pair->GetSyncMode()), Qt::UserRole));
  source_->setText(QString::fromUtf8(pair->GetSource()));
  dest_->setText(QString::fromUtf8(pair->GetDest()));
  return 1;
}

// The setter is a member pointer so that source, destination and second destination share one
// conversion: UTF-8 bytes, lexical normalisation, then the pair's own setter. Either a failed
// normalisation or a refusing setter gives 0.
int DRX_SyncInputSingle::StorePath(QLineEdit* edit, DRX_SyncPair* pair, int (DRX_SyncPair::*setter)(const char*)) {
  const QByteArray bytes = edit->text().toUtf8();
  std::string path;
  // Lexical only: a relative path is the server's business, not this machine's directory.
  if (DRX_NormalizePath(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), &path, 0) != 1) {
    return 0;
  }
  return (pair->*setter)(path.c_str());
}

int DRX_SyncInputSingle::UpdateSyncPair(DRX_SyncPair* pair) {
  if (pair == nullptr) return 0;
  // A mode the combo does not show stays: turning a damaged mode into mode 0 would mirror
  // the source over the destination; the command's own check refuses it instead.
  if (mode_combo_->currentIndex() >= 0 && !pair->SetSyncMode(mode_combo_->currentData(Qt::UserRole).toUInt())) {
    return 0;
  }
  // The source goes in before the destination, and the && stops at the first path that cannot be
  // stored. What was written before that point stays in the pair; for a pair just added,
  // UpdateSyncCommand then removes the whole pair.
  return StorePath(source_, pair, &DRX_SyncPair::SetSource) && StorePath(dest_, pair, &DRX_SyncPair::SetDest);
}

int DRX_SyncInputSingle::UpdateSyncCommand(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  DRX_SyncPair* pair = nullptr;
  if (command->GetFirstPair(&pair) && pair != nullptr) return UpdateSyncPair(pair);
  // An incomplete entry in a command without pairs is no error here: 1 is returned and no pair is
  // added. ValidateInputs is what reports the missing directory.
  if (source_->text().isEmpty() || dest_->text().isEmpty()) return 1;
  // The empty paths and mode 0 are only placeholders; UpdateSyncPair writes the real values into
  // the new pair, so added and existing pairs take the same route.
  if (!command->AddSyncPair("", "", 0, &pair)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s::UpdateSyncCommand: internal error.", class_name_);
    return 0;
  }
  if (UpdateSyncPair(pair)) return 1;
  // Takes the new pair out again, so that a failed store does not leave a half-filled pair in the
  // command.
  command->DeleteSyncPair(pair->GetId());
  return 0;
}

int DRX_SyncInputSingle::Refuse(const char* text) {
  KRL_WarningBox(this, QString::fromUtf8(text));
  return 0;
}

// The edit's own limit counts characters, not bytes: 3000 two-byte letters fit in it but take 6000
// bytes, over the 4095 allowed, and are caught here.
int DRX_SyncInputSingle::CheckLength(QLineEdit* edit, const char* what) {
  return KRL_CheckBytes(this, edit->text(), DRX_PAIR_PATH_BYTES, QString::fromUtf8(what));
}

// The empty checks come first, so the comparison at the end always has two given paths. The first
// fault found ends the check, and the user sees one box at a time.
int DRX_SyncInputSingle::ValidateInputs() {
  if (source_->text().isEmpty()) return Refuse("Source directory is missing");
  if (dest_->text().isEmpty()) return Refuse("Destination directory is missing");
  if (!CheckLength(source_, "Source directory") || !CheckLength(dest_, "Destination directory")) return 0;
  if (DRX_IsSamePairPath(source_->text(), dest_->text())) {
    return Refuse("The source and destination directories are identical");
  }
  return 1;
}

// ---- Simple ----

DRX_SyncInputSimple::DRX_SyncInputSimple(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user,
                                         DRX_ConfigObj* params)
    : DRX_SyncInputSingle(parent, config, user, params, "DRX_SyncInputSimple") {
  // The edits span columns 1 and 2, so they end flush with the help button that stands in column 2
  // beside the combo.
  grid_->addWidget(MakeLabel("Source Dir:"), 0, 0);
  grid_->addWidget(source_, 0, 1, 1, 2);
  grid_->addWidget(MakeLabel("Dest Dir:"), 1, 0);
  grid_->addWidget(dest_, 1, 1, 1, 2);
  QLabel* modeLabel = MakeLabel("Sync Mode:");
  modeLabel->setMinimumWidth(80);
  grid_->addWidget(modeLabel, 2, 0);
  grid_->addWidget(mode_combo_, 2, 1);
  grid_->addWidget(help_button_, 2, 2);
  // The rows keep together at the top when the page is taller.
  grid_->setRowStretch(3, 1);
}

// ---- Extended ----

DRX_SyncInputExtended::DRX_SyncInputExtended(QWidget* parent, KRL_Config* config, KRL_ConfigUser* user,
                                             DRX_ConfigObj* params)
    : DRX_SyncInputSingle(parent, config, user, params, "DRX_SyncInputExtended") {
  // An icon has to be passed even though UpdateSecondDestControls sets it again:
  // DRX_MakeSquareButton makes a button without one text-only, and a later setIcon would not show.
  dest2_button_ = DRX_MakeSquareButton(this, "", DRX_GetSyncModeIcon(DRX_INVALID_ID),
                                       "Select Second Destination Directory Mode");
  dest2_ = MakePathEdit("Second Destination Directory");
  grid_->addWidget(MakeLabel("Source:"), 0, 0);
  grid_->addWidget(source_, 0, 1, 1, 5);
  grid_->addWidget(MakeLabel("Dest:"), 1, 0);
  grid_->addWidget(dest_, 1, 1, 1, 2);
  grid_->addWidget(dest2_button_, 1, 3);
  grid_->addWidget(dest2_, 1, 4, 1, 2);
  grid_->addWidget(MakeLabel("Mode:"), 2, 0);
  grid_->addWidget(mode_combo_, 2, 1, 1, 4);
  grid_->addWidget(help_button_, 2, 5);
  // Columns 1 and 4 share the spare width 128 to 100, so the first destination edit grows somewhat
  // faster than the second.
  grid_->setColumnStretch(1, 128);
  grid_->setColumnStretch(4, 100);
  grid_->setRowStretch(3, 1);
  connect(dest2_button_, &QToolButton::clicked, this, &DRX_SyncInputExtended::SelectSecondDestSyncMode);
  // Brings the edit and button in line with the initial mode 0 even if no pair is ever filled in.
  // It needs both widgets, so it stays after their creation.
  UpdateSecondDestControls();
}

int DRX_SyncInputExtended::FillSyncPair(DRX_SyncPair* pair) {
  // The base call also refuses a null pair, so it must come before the reads below.
  if (!DRX_SyncInputSingle::FillSyncPair(pair)) return 0;
  dest2_->setText(QString::fromUtf8(pair->GetDest2()));
  dest2_mode_ = pair->GetDest2Mode();
  UpdateSecondDestControls();
  return 1;
}

int DRX_SyncInputExtended::UpdateSyncPair(DRX_SyncPair* pair) {
  if (!DRX_SyncInputSingle::UpdateSyncPair(pair)) return 0;
  if (!StorePath(dest2_, pair, &DRX_SyncPair::SetDest2)) return 0;
  // A second-destination mode that is no mode (a damaged record) stays as it was.
  return dest2_mode_ == pair->GetDest2Mode() || dest2_mode_ > DRX_DEST2_MODE_TWO_WAY_STATE ||
         pair->SetDest2Mode(dest2_mode_);
}

int DRX_SyncInputExtended::ValidateInputs() {
  if (!DRX_SyncInputSingle::ValidateInputs()) return 0;
  // The second destination's text is stored even while it is off, so its length counts.
  if (!CheckLength(dest2_, "Second destination directory")) return 0;
  // With the second destination off, its text may be empty or equal to another path.
  if (dest2_mode_ == 0) return 1;
  if (dest2_->text().isEmpty()) return Refuse("Second destination directory is missing");
  if (DRX_IsSamePairPath(source_->text(), dest2_->text())) {
    return Refuse("The source and second destination directories are identical");
  }
  if (DRX_IsSamePairPath(dest_->text(), dest2_->text())) {
    return Refuse("The specified destination directories are identical");
  }
  return 1;
}

void DRX_SyncInputExtended::SelectSecondDestSyncMode() {
  QMenu menu(dest2_button_);
  // The stored value is the sync mode plus 1, which leaves 0 free for "off": mode 0 is stored as 1
  // and mode 8 as 9. The entry matching dest2_mode_ is bold; a value outside the table marks none.
  auto addAction = [&](const QString& text, const QIcon& icon, u32 stored) {
    QAction* action = menu.addAction(icon, text);
    action->setData(QVariant(stored));
    if (stored == dest2_mode_) {
      QFont font = action->font();
      font.setBold(true);
      action->setFont(font);
    }
  };
  const DRX_SyncModeRow* rows = DRX_GetSyncModeRows();
  for (int i = 0; i < DRX_SYNC_MODE_ROWS; ++i) {
    addAction(QString::fromUtf8(rows[i].secondDestText), QIcon(QString::fromUtf8(rows[i].icon)), rows[i].mode + 1);
  }
  menu.addSeparator();
  addAction(QStringLiteral("Disable Second Destination Directory"), QIcon(), 0);
  // The menu is a local object, so the slot has to be connected before it opens and must read the
  // action while the menu still exists.
  connect(&menu, &QMenu::triggered, this, &DRX_SyncInputExtended::SetSecondDestSyncMode);
  KRL_GetUiServices()->ExecMenu(&menu, QCursor::pos());
}

// Changes only the input's own state; the pair gets the new mode at the next UpdateSyncPair.
void DRX_SyncInputExtended::SetSecondDestSyncMode(QAction* action) {
  if (action == nullptr) return;
  dest2_mode_ = action->data().toUInt();
  UpdateSecondDestControls();
}

void DRX_SyncInputExtended::UpdateSecondDestControls() {
  dest2_->setEnabled(dest2_mode_ != 0);
  // For 0 the unsigned subtraction wraps to the largest u32, which matches no row and so gives the
  // neutral icon; 9 gives the icon of mode 8. The edit keeps its text while disabled, so switching
  // back on brings the path back.
  dest2_icon_ = QString::fromUtf8(DRX_GetSyncModeIcon(dest2_mode_ - 1));
  dest2_button_->setIcon(QIcon(dest2_icon_));
}
