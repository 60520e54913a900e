// The advanced cluster settings dialog. The four rows of a check box with its text are one
// table: building, filling, reading, enabling and the checks of Accept all walk it.
#include "libpanes/drx_syncclusterconfigexdlg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include "libcore/config/clusterconfig.h"
#include "libkrl/krl_config.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace cluster_config_ex_dlg {

// The longest text a setting of the cluster record takes, in UTF-8 bytes.
constexpr u64 kMaxTextBytes = 259;
// What a text edit accepts, in characters.
constexpr int kEditChars = 130;

// Pointers to members let one loop reach any of the four settings. A text setter reports whether
// it took the text, a flag setter reports nothing, so GetConfig takes its result from the text
// setters and the two mode setters only.
struct CheckedText {
  const char* box;      // the check box
  const char* what;     // the text, in the too-long warning
  const char* refusal;  // ticked with an empty text
  int (DRX_SyncClusterConfig::*get_flag)() const;
  void (DRX_SyncClusterConfig::*set_flag)(int);
  const char* (DRX_SyncClusterConfig::*get_text)() const;
  int (DRX_SyncClusterConfig::*set_text)(const char*);
};

// The order must be that of the TextRow enum: boxes_ and edits_ are filled by walking this table
// and later indexed with a TextRow, so a swapped pair would hand callers the wrong check box and
// text.
constexpr CheckedText kTextRows[] = {
    {"Execute Custom Server Test:", "The custom server test", "Please, enter a custom command to execute.\n",
     &DRX_SyncClusterConfig::GetExecuteCustomCommand, &DRX_SyncClusterConfig::SetExecuteCustomCommand,
     &DRX_SyncClusterConfig::GetCustomCommand, &DRX_SyncClusterConfig::SetCustomCommand},
    {"Send E-Mail Notifications To:", "The e-mail address",
     "Please, enter an e-mail address to send notifications to.\n", &DRX_SyncClusterConfig::GetSendNotifications,
     &DRX_SyncClusterConfig::SetSendNotifications, &DRX_SyncClusterConfig::GetEmailAddress,
     &DRX_SyncClusterConfig::SetEmailAddress},
    {"Save Log Files In Directory:", "The log directory", "Please, enter a directory to save log files in.\n",
     &DRX_SyncClusterConfig::GetSaveErrorLog, &DRX_SyncClusterConfig::SetSaveErrorLog,
     &DRX_SyncClusterConfig::GetLogDirectory, &DRX_SyncClusterConfig::SetLogDirectory},
    {"Disable If Backup Server Active:", "The backup server host name", "Please, enter a backup server host name.\n",
     &DRX_SyncClusterConfig::GetDisableIfBackupActive, &DRX_SyncClusterConfig::SetDisableIfBackupActive,
     &DRX_SyncClusterConfig::GetBackupServerName, &DRX_SyncClusterConfig::SetBackupServerName},
};
// Stops the build when a row is added on one side only. It compares the counts, not the order.
static_assert(std::size(kTextRows) == DRX_SyncClusterConfigExDlg::kTextRowCount, "one table row per text row");

// The two load modes, as both mode combos offer them.
constexpr struct {
  const char* label;
  u32 mode;
} kLoadModes[] = {
    {"Replace Commands and Options", DRX_CLUSTER_REPLACE_CONFIG},
    {"Load Additional Sync Commands", DRX_CLUSTER_ADD_COMMANDS},
};

// The mode value travels as the item's data, so selecting and reading go by value and the entries
// can be reordered freely. The label and the combo belong to the parent.
QComboBox* AddModeCombo(QWidget* parent, QGridLayout* grid, int row, const char* label) {
  grid->addWidget(new QLabel(QString::fromUtf8(label), parent), row, 0);
  auto* combo = new QComboBox(parent);
  for (const auto& mode : kLoadModes) combo->addItem(QString::fromUtf8(mode.label), QVariant(mode.mode));
  grid->addWidget(combo, row, 1);
  return combo;
}

// A mode that is not in kLoadModes makes findData return -1. The max turns that into index 0, so
// the combo shows "Replace Commands and Options" instead of going blank, and a later GetConfig
// writes that mode.
void SelectMode(QComboBox* combo, u32 mode) { combo->setCurrentIndex(std::max(0, combo->findData(QVariant(mode)))); }

// Relies on a current entry, because an empty selection would read as 0. The first addItem selects
// index 0 and SelectMode never goes below it.
u32 ChosenMode(const QComboBox* combo) { return combo->currentData().toUInt(); }

}  // namespace cluster_config_ex_dlg

// Builds the rows and leaves every box unticked with an empty text. The caller then runs
// FillDialog, shows the dialog and, once it was accepted, collects the values with GetConfig.
DRX_SyncClusterConfigExDlg::DRX_SyncClusterConfigExDlg(QWidget* parent) : QDialog(parent) {
  using namespace cluster_config_ex_dlg;
  setModal(true);
  setWindowTitle(QString::fromUtf8(KRL_GetProductName(KRL_PRODUCT_SERVER)) + QStringLiteral(" Cluster Options"));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout();
  layout->addLayout(grid);

  switch_over_mode_ = AddModeCombo(this, grid, 0, "Sync Cluster Switch Over Mode:");
  switch_back_mode_ = AddModeCombo(this, grid, 1, "Sync Cluster Switch Back Mode:");
  grid->addWidget(new QLabel(QStringLiteral("Corvantile Server Port Number:"), this), 2, 0);
  port_ = new QSpinBox(this);
  // The range keeps the value within 16 bits, so the cast to u16 in GetConfig loses nothing, and
  // port 0 cannot be chosen.
  port_->setRange(1, 65535);
  port_->setValue(KRL_GetControlPort(KRL_PRODUCT_SERVER));
  grid->addWidget(port_, 2, 1);

  // Grid rows 0 to 2 hold the two modes and the port, so the table's rows land on 3 to 6.
  int row = 3;
  for (const CheckedText& text : kTextRows) {
    auto* box = new DRX_CheckBox(this, text.box);
    auto* edit = new QLineEdit(this);
    edit->setMaxLength(kEditChars);
    // The toggled signal also comes when code changes the box, so the text follows setChecked as
    // well as the user's click.
    connect(box, &QCheckBox::toggled, this, &DRX_SyncClusterConfigExDlg::UpdateControls);
    grid->addWidget(box, row, 0);
    grid->addWidget(edit, row, 1);
    // Both lists grow in the same pass, which keeps boxes_[i] and edits_[i] a pair. UpdateControls
    // counts only the boxes and depends on that.
    boxes_.push_back(box);
    edits_.push_back(edit);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  layout->addStretch(1);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* ok = new DRX_ToolButton(this, "Ok", 60);
  connect(ok, &QToolButton::clicked, this, &DRX_SyncClusterConfigExDlg::Accept);
  buttons->addWidget(ok);
  auto* cancel = new DRX_ToolButton(this, "Cancel", 60);
  connect(cancel, &QToolButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  setMinimumSize(QSize(420, 262).expandedTo(minimumSizeHint()));
  UpdateControls();
}

// The cluster must not be null and is only read. Nothing here refuses a value: unknown modes and
// ports out of range are replaced by ones the controls can show.
int DRX_SyncClusterConfigExDlg::FillDialog(const DRX_SyncClusterConfig* cluster) {
  using namespace cluster_config_ex_dlg;
  SelectMode(switch_over_mode_, cluster->GetSwitchOverMode());
  SelectMode(switch_back_mode_, cluster->GetSwitchBackMode());
  // The spin box clamps to its range, so a stored 0 appears as 1.
  port_->setValue(cluster->GetMonitorPortNumber());
  for (size_t i = 0; i < std::size(kTextRows); ++i) {
    const CheckedText& row = kTextRows[i];
    boxes_[i]->setChecked((cluster->*row.get_flag)() != 0);
    edits_[i]->setText(QString::fromUtf8((cluster->*row.get_text)()));
  }
  UpdateControls();
  return 1;
}

// Results are joined with &= and not with &&, so every setter runs even after one refused. A 0
// therefore means that the record is partly changed. The setters must answer 1 for success, since
// a 2 would clear the result.
int DRX_SyncClusterConfigExDlg::GetConfig(DRX_SyncClusterConfig* cluster) const {
  using namespace cluster_config_ex_dlg;
  int ok = cluster->SetSwitchOverMode(ChosenMode(switch_over_mode_));
  ok &= cluster->SetSwitchBackMode(ChosenMode(switch_back_mode_));
  cluster->SetMonitorPortNumber(static_cast<u16>(port_->value()));
  for (size_t i = 0; i < std::size(kTextRows); ++i) {
    const CheckedText& row = kTextRows[i];
    (cluster->*row.set_flag)(boxes_[i]->isChecked() ? 1 : 0);
    // The UTF-8 bytes are a temporary that lives until the end of this statement, so the pointer
    // is good for the setter's call only.
    ok &= (cluster->*row.set_text)(edits_[i]->text().toUtf8().constData());
  }
  return ok;
}

// Two passes, so an empty text is reported before a long one: with row 0 too long and row 3 ticked
// but empty, the message about row 3 comes first. Each refusal puts the focus on the edit
// concerned and leaves the dialog open. Nothing is written here; that is GetConfig's part.
void DRX_SyncClusterConfigExDlg::Accept() {
  using namespace cluster_config_ex_dlg;
  for (size_t i = 0; i < std::size(kTextRows); ++i) {
    if (boxes_[i]->isChecked() && edits_[i]->text().isEmpty()) {
      KRL_MessageBox(this, QString::fromUtf8(kTextRows[i].refusal));
      edits_[i]->setFocus();
      return;
    }
  }
  // Every text is stored, ticked or not; none may be cut.
  for (size_t i = 0; i < std::size(kTextRows); ++i) {
    // The edit limits characters, the record limits bytes: 130 letters of two bytes each fit the
    // edit but make 260 bytes, one more than the record takes.
    if (!KRL_CheckBytes(this, edits_[i]->text(), kMaxTextBytes, QString::fromUtf8(kTextRows[i].what))) {
      edits_[i]->setFocus();
      return;
    }
  }
  accept();
}

// Only the enabled state changes. The text of an unticked row stays, is stored by GetConfig beside
// its 0 flag, and is there again when the box is ticked.
void DRX_SyncClusterConfigExDlg::UpdateControls() {
  for (size_t i = 0; i < boxes_.size(); ++i) edits_[i]->setEnabled(boxes_[i]->isChecked());
}
