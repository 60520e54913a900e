// The network drives dialog and its share dialog.
#include "libkrlui/drx_netsharedlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_netdrive.h"
#include "libkrlui/drx_netdrivedlg.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace netshare_dlg {

// User names and passwords end in 260-byte fields with their terminator.
constexpr u64 kTextBytes = DRX_MAX_NAME - 1;

// Two dialogs edit a list of network shares: a list dialog with a private working copy, and a
// share dialog it opens to add or edit one entry. FillDialog copies the caller's list in, Add,
// Edit and Delete change only that copy and rebuild the rows from it, and accept writes the result
// back. In the share dialog, accept only checks the inputs; UpdateShare then checks again and
// writes. The list dialog's constructor loads nothing, so FillDialog has to run before accept,
// which would otherwise empty the caller's list.
struct StatusText {
  u32 status;
  const char* text;
};
// The statuses the server gives a share (krl_netsharectrl.h) and what the dialog sets.
constexpr StatusText kStatusTexts[] = {
    {0, "Connection Failed"},
    {1, "Connected"},
    {10, "Not Connected"},
};

// Status 10 gives "Not Connected", while a value without a row, such as 2, falls through to
// "Unknown".
QString ShareStatusText(u32 status) {
  for (const StatusText& row : kStatusTexts) {
    if (row.status == status) return QString::fromUtf8(row.text);
  }
  return QStringLiteral("Unknown");
}

QCheckBox* MakeCheck(QWidget* parent, const char* key, const char* text) {
  auto* check = new DRX_CheckBox(parent, text);
  check->setObjectName(QString::fromUtf8(key));
  return check;
}

}  // namespace netshare_dlg

// ---------------------------------------------------------------------------------------
// DRX_NetShareDlg

DRX_NetShareDlg::DRX_NetShareDlg(QWidget* parent, const char* title, DRX_ConfigObj* letters,
                                 std::vector<std::string> takenDrives)
    : QDialog(parent), letters_(letters), taken_drives_(std::move(takenDrives)) {
  using namespace netshare_dlg;
  setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  share_name_ = KRL_MakeKeyedEdit(this, "ShareName");
  share_name_->setPlaceholderText(QStringLiteral("//server/share"));
  grid->addWidget(new QLabel(QStringLiteral("Network Share:"), this), 0, 0);
  grid->addWidget(share_name_, 0, 1);
  assign_drive_ = MakeCheck(this, "AssignDriveLetter", "Assign Drive:");
  drive_ = new QComboBox(this);
  drive_->setObjectName(QStringLiteral("DriveLetter"));
  drive_->setFixedHeight(KRL_CONTROL_HEIGHT);
  grid->addWidget(assign_drive_, 1, 0);
  grid->addWidget(drive_, 1, 1);
  auto_connect_ = MakeCheck(this, "AutoConnect", "Connect when the server starts");
  grid->addWidget(auto_connect_, 2, 1);
  custom_login_ = MakeCheck(this, "UseCustomLogin", "Log in as another user");
  grid->addWidget(custom_login_, 3, 1);
  user_name_ = KRL_MakeKeyedEdit(this, "UserName");
  grid->addWidget(new QLabel(QStringLiteral("User Name:"), this), 4, 0);
  grid->addWidget(user_name_, 4, 1);
  password_ = KRL_MakeKeyedEdit(this, "Password");
  password_->setEchoMode(QLineEdit::Password);
  grid->addWidget(new QLabel(QStringLiteral("Password:"), this), 5, 0);
  grid->addWidget(password_, 5, 1);

  layout->addStretch(1);
  KRL_AddDialogButtons(this, layout);
  // EnableControls takes no argument, so Qt drops the signal's bool and one slot can serve both
  // boxes by reading their states.
  connect(assign_drive_, &QCheckBox::toggled, this, &DRX_NetShareDlg::EnableControls);
  connect(custom_login_, &QCheckBox::toggled, this, &DRX_NetShareDlg::EnableControls);
  const DRX_NetShareInfo fresh;
  // A default share gives the state for a new entry. EditShare calls FillDialog again with the
  // real share, so each call has to set every widget.
  FillDialog(&fresh);
  setMinimumSize(440, 260);
}

// The child widgets still exist while this body runs; QObject deletes them afterwards.
DRX_NetShareDlg::~DRX_NetShareDlg() { password_->clear(); }

// With X, Y and Z free, Y taken by another share and W as the share's own drive, the combo ends as
// W, X, Z with W selected. A null share returns 0 and leaves the widgets as they are.
int DRX_NetShareDlg::FillDialog(const DRX_NetShareInfo* share) {
  if (share == nullptr) return 0;
  share_name_->setText(QString::fromUtf8(share->GetShareName()));
  KRL_FillDriveNameCombo(drive_, letters_);
  for (const std::string& taken : taken_drives_) {
    const int index = drive_->findText(QString::fromUtf8(taken));
    if (index >= 0) drive_->removeItem(index);
  }
  // The share's own drive is in use on the server while it is connected: offer it anyway.
  const QString own = QString::fromUtf8(share->GetDriveLetter());
  if (!own.isEmpty() && drive_->findText(own) < 0) drive_->insertItem(0, own);
  // Without an own drive the first free one is preselected. An empty combo gets -1, which
  // CheckInputs reads as no drive chosen.
  drive_->setCurrentIndex(own.isEmpty() ? (drive_->count() > 0 ? 0 : -1) : drive_->findText(own));
  assign_drive_->setChecked(share->GetAssignDriveLetter() != 0);
  auto_connect_->setChecked(share->GetAutoConnect() != 0);
  custom_login_->setChecked(share->GetUseCustomLogin() != 0);
  user_name_->setText(QString::fromUtf8(share->GetUserName()));
  // The edit is left blank even when a password is stored, because UpdateShare takes blank as
  // "keep it". The hint appears only when the share already has a name, which is how an existing
  // share is told from a new one.
  password_->clear();
  password_->setPlaceholderText(share->GetShareName()[0] != '\0' ? QStringLiteral("Leave blank to keep the password")
                                                                  : QString());
  // Called directly because toggled fires only on a change: a box that was unticked and stays so
  // would not update its fields.
  EnableControls();
  return 1;
}

// Disabled fields keep their text, so unticking and ticking a box again loses nothing typed.
void DRX_NetShareDlg::EnableControls() {
  drive_->setEnabled(assign_drive_->isChecked());
  user_name_->setEnabled(custom_login_->isChecked());
  password_->setEnabled(custom_login_->isChecked());
}

// Stops at the first refusal, so the user sees one box at a time. It changes no share, which lets
// both accept and UpdateShare call it.
int DRX_NetShareDlg::CheckInputs(std::string* shareName) {
  using netshare_dlg::kTextBytes;
  // The parser fills in the kind and the error code, but the message below is the same for every
  // failure.
  DRX_NetDriveKind kind = DRX_NetDriveKind::kCifs;
  u32 error = 0;
  const QByteArray text = share_name_->text().trimmed().toUtf8();
  if (!DRX_ParseRemoteName(text.constData(), shareName, &kind, &error)) {
    KRL_WarningBox(this, QStringLiteral("Please enter the network share as //server/share or server:/path."));
    share_name_->setFocus();
    return 0;
  }
  // The drive counts only while its box is ticked. The item count separates an empty offer from a
  // choice not made.
  if (assign_drive_->isChecked() && drive_->currentIndex() < 0) {
    KRL_WarningBox(this, drive_->count() == 0 ? QStringLiteral("The server has no free drive.")
                                              : QStringLiteral("Please select a drive."));
    return 0;
  }
  if (custom_login_->isChecked() && user_name_->text().isEmpty()) {
    KRL_WarningBox(this, QStringLiteral("Please enter the user name."));
    user_name_->setFocus();
    return 0;
  }
  // Both lengths are checked even with the custom login unticked, since UpdateShare stores these
  // texts either way.
  return KRL_CheckBytes(this, user_name_->text(), kTextBytes, QStringLiteral("The user name")) &&
         KRL_CheckBytes(this, password_->text(), kTextBytes, QStringLiteral("The password"));
}

// The normalised name is dropped here, as this call only decides whether the dialog may close;
// UpdateShare works it out again.
void DRX_NetShareDlg::accept() {
  std::string shareName;
  if (CheckInputs(&shareName)) QDialog::accept();
}

// Reads the values from the widgets, so it has to be called while the dialog object still exists,
// as the list dialog does after RunDialog returns.
int DRX_NetShareDlg::UpdateShare(DRX_NetShareInfo* share) {
  std::string shareName;
  if (share == nullptr || !CheckInputs(&shareName)) return 0;
  // The setters are the final word; a copy keeps the share whole when one refuses.
  DRX_NetShareInfo next;
  // Starting from the share's present content carries over what no widget supplies, such as the
  // stored password when the edit is blank.
  next.SetContent(share);
  // With the box unticked the stored drive name stays, so the combo's preselected entry does not
  // slip into the share.
  const std::string drive = assign_drive_->isChecked() ? drive_->currentText().toUtf8().toStdString()
                                                       : std::string(share->GetDriveLetter());
  const QByteArray password = password_->text().toUtf8();
  if (!next.SetShareName(shareName.c_str()) || !next.SetDriveLetter(drive.c_str()) ||
      !next.SetUserName(user_name_->text().toUtf8().constData()) ||
      (!password.isEmpty() && !next.SetPassword(password.constData()))) {
    return 0;
  }
  next.SetAssignDriveLetter(assign_drive_->isChecked());
  next.SetAutoConnect(auto_connect_->isChecked());
  next.SetUseCustomLogin(custom_login_->isChecked());
  return share->SetContent(&next);
}

// ---------------------------------------------------------------------------------------
// DRX_NetShareListDlg

DRX_NetShareListDlg::DRX_NetShareListDlg(QWidget* parent, KRL_Config* /*config*/, KRL_ConfigUser* /*user*/,
                                         DRX_NetShareList* shares, DRX_ConfigObj* letters,
                                         DRX_NetShareCtrlFunc control, void* context)
    : QDialog(parent), shares_(shares), letters_(letters), control_(control), context_(context) {
  setWindowTitle(QStringLiteral("Network Drives"));
  auto* layout = new QVBoxLayout(this);
  list_ = new QTreeWidget(this);
  KRL_SetupList(list_);
  list_->setIconSize(QSize(16, 16));
  list_->setHeaderLabels({QStringLiteral("Share Name"), QStringLiteral("Drive"), QStringLiteral("Automatic Connection"),
                          QStringLiteral("Status")});
  list_->setColumnWidth(0, 240);
  list_->setColumnWidth(1, 70);
  list_->setColumnWidth(2, 150);
  layout->addWidget(list_, 1);

  struct Button {
    const char* text;
    const char* icon;
    void (DRX_NetShareListDlg::*slot)();
  };
  // The buttons appear in this order; another action needs a row here and a slot without
  // arguments.
  static constexpr Button kButtons[] = {
      {"Add ...", ":/images/add_blue_16px.png", &DRX_NetShareListDlg::AddShare},
      {"Edit ...", ":/images/options_16px.png", &DRX_NetShareListDlg::EditShare},
      {"Delete", ":/images/close_16px.png", &DRX_NetShareListDlg::DeleteShare},
      {"Connect", ":/images/connect_16px.png", &DRX_NetShareListDlg::ConnectShare},
      {"Disconnect", ":/images/stop_16px.png", &DRX_NetShareListDlg::DisconnectShare},
  };
  auto* row = new QHBoxLayout;
  for (const Button& button : kButtons) {
    auto* tool = new DRX_ToolButton(this, button.text, 80, button.icon);
    row->addWidget(tool);
    connect(tool, &QToolButton::clicked, this, button.slot);
  }
  row->addStretch(1);
  layout->addLayout(row);
  KRL_AddDialogButtons(this, layout);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &DRX_NetShareListDlg::EditShare);
  setMinimumSize(640, 340);
}

DRX_NetShareListDlg::~DRX_NetShareListDlg() = default;

// Starts over from the caller's list and drops earlier edits. A failed copy does not end the loop:
// the working copy then lacks that share and the result is 0, which the caller has to heed,
// because OK would write back the shorter list.
int DRX_NetShareListDlg::FillDialog() {
  copy_.ClearAll();
  next_id_ = 1;
  int ok = 1;
  if (shares_ != nullptr) {
    for (auto* item = shares_->GetHead(); item != nullptr; item = item->GetNext()) {
      const DRX_NetShareInfo* share = item->GetData();
      auto copy = std::unique_ptr<DRX_NetShareInfo>(new (std::nothrow) DRX_NetShareInfo());
      if (!copy || !copy->SetContent(share) || !copy_.AddShare(copy.release())) ok = 0;
      // Ids 3 and 7 give 8, and an empty list leaves 1. A share whose copy failed still raises the
      // number.
      next_id_ = std::max(next_id_, share->GetShareId() + 1);
    }
  }
  ShowShares();
  return ok;
}

// The current id is read before clear(), which deletes the items and leaves currentRow dangling;
// the id then finds the same share among the new rows. 0 stands for no current row.
void DRX_NetShareListDlg::ShowShares() {
  const QTreeWidgetItem* currentRow = list_->currentItem();
  const u32 current = currentRow != nullptr ? currentRow->data(0, Qt::UserRole).toUInt() : 0;
  list_->clear();
  for (auto* item = copy_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_NetShareInfo* share = item->GetData();
    auto* row = new QTreeWidgetItem(
        list_, QStringList{QString::fromUtf8(share->GetShareName()),
                           share->GetAssignDriveLetter() ? QString::fromUtf8(share->GetDriveLetter()) : QStringLiteral("--"),
                           share->GetAutoConnect() ? QStringLiteral("Yes") : QStringLiteral("No"),
                           netshare_dlg::ShareStatusText(share->GetStatus())});
    // CurrentShare finds the share again through this id, so a row holds no pointer that could go
    // stale.
    row->setData(0, Qt::UserRole, share->GetShareId());
    row->setIcon(3, QIcon(QString::fromUtf8(DRX_NetDisk::GetStatusIcon(share->GetStatus()))));
  }
  KRL_SelectRowById(list_, current);
}

// The result points into the working copy, so a change made through it is an edit of the list. It
// is valid until that share is deleted or FillDialog runs again.
DRX_NetShareInfo* DRX_NetShareListDlg::CurrentShare() {
  DRX_NetShareInfo* share = nullptr;
  const QTreeWidgetItem* row = list_->currentItem();
  if (row == nullptr || !copy_.GetShare(row->data(0, Qt::UserRole).toUInt(), &share)) {
    KRL_MessageBox(this, QStringLiteral("Select a network share."));
    return nullptr;
  }
  return share;
}

// A drive name left in a share whose assign flag is off does not count and stays on offer.
// `except` is compared by address, so it has to come from this working copy; null leaves no share
// out.
std::vector<std::string> DRX_NetShareListDlg::TakenDrives(const DRX_NetShareInfo* except) const {
  std::vector<std::string> taken;
  for (auto* item = copy_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_NetShareInfo* share = item->GetData();
    if (share != except && share->GetAssignDriveLetter() && share->GetDriveLetter()[0] != '\0') {
      taken.emplace_back(share->GetDriveLetter());
    }
  }
  return taken;
}

// The share is created only after OK, so a cancelled dialog leaves nothing behind.
void DRX_NetShareListDlg::AddShare() {
  DRX_NetShareDlg dialog(this, "Add Network Share", letters_, TakenDrives(nullptr));
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  auto share = std::unique_ptr<DRX_NetShareInfo>(new (std::nothrow) DRX_NetShareInfo());
  if (!share || !dialog.UpdateShare(share.get())) return;
  // The id is kept in a local because release() gives the share away before the new row is
  // selected. next_id_ moves on only once the list has taken the share.
  const u32 id = next_id_;
  share->SetShareId(id);
  if (!copy_.AddShare(share.release())) return;
  ++next_id_;
  ShowShares();
  KRL_SelectRowById(list_, id);
}

// The share is changed in place in the working copy. It is passed to TakenDrives as the exception,
// so its own drive is not counted as taken.
void DRX_NetShareListDlg::EditShare() {
  DRX_NetShareInfo* share = CurrentShare();
  if (share == nullptr) return;
  DRX_NetShareDlg dialog(this, "Edit Network Share", letters_, TakenDrives(share));
  dialog.FillDialog(share);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted || !dialog.UpdateShare(share)) return;
  // The list item carries the share's name for lookups by name.
  for (auto* item = copy_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData() == share) item->SetName(share->GetShareName());
  }
  ShowShares();
}

// The share pointer must not be used after the deletion. next_id_ is not lowered, so the id is not
// given out again by AddShare.
void DRX_NetShareListDlg::DeleteShare() {
  DRX_NetShareInfo* share = CurrentShare();
  if (share == nullptr) return;
  copy_.DeleteShare(share->GetShareId());
  ShowShares();
}

// Takes effect at once, and cancelling the dialog does not reverse it. The new status is set from
// the function's success alone, without asking for the actual state.
void DRX_NetShareListDlg::Control(u32 code, u32 newStatus) {
  DRX_NetShareInfo* share = CurrentShare();
  if (share == nullptr) return;
  if (control_ == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetShareListDlg::Control: no share control is set");
    return;
  }
  if (!control_(share, code, context_)) return;  // the function reported why
  share->SetStatus(newStatus);
  ShowShares();
}

// The second argument is a status from kStatusTexts: connecting a share at 10 moves its row to 1,
// "Connected".
void DRX_NetShareListDlg::ConnectShare() { Control(DRX_NETSHARE_CTRL_CONNECT, 1); }
void DRX_NetShareListDlg::DisconnectShare() { Control(DRX_NETSHARE_CTRL_DISCONNECT, 10); }

void DRX_NetShareListDlg::accept() {
  if (shares_ != nullptr) {
    // All copies are made before the caller's list is touched, so a failure here leaves that list
    // whole and the dialog open.
    std::vector<std::unique_ptr<DRX_NetShareInfo>> copies;
    for (auto* item = copy_.GetHead(); item != nullptr; item = item->GetNext()) {
      auto copy = std::unique_ptr<DRX_NetShareInfo>(new (std::nothrow) DRX_NetShareInfo());
      if (!copy || !copy->SetContent(item->GetData())) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_NetShareListDlg::accept: cannot copy the network shares");
        return;
      }
      copies.push_back(std::move(copy));
    }
    // Each copy now passes to the caller's list, while the working copy stays intact for another
    // try.
    shares_->ClearAll();
    for (auto& copy : copies) shares_->AddShare(copy.release());
  }
  // The check runs after the write so that it can work with the new list. When it refuses, the
  // caller's list keeps the new content, and the next OK rebuilds it from the working copy.
  if (!PassesAcceptCheck()) return;
  QDialog::accept();
}
