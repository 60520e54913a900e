// The account dialog of the options dialog's accounts page.
#include "libkrlui/krl_useraccountdlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

#include "libbase/drx_types.h"
#include "libkrl/krl_permissions.h"
#include "libkrlui/krl_dialogbuttons.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_widgets.h"

namespace krl_useraccountdlg {

// Names and passwords fill 260-byte fields with their terminator.
constexpr u64 kTextBytes = DRX_MAX_NAME - 1;

}  // namespace krl_useraccountdlg

// The edits and check boxes get this dialog or the group box as parent, so Qt deletes them with it
// and the members are plain pointers into that tree.
KRL_UserAccountDlg::KRL_UserAccountDlg(QWidget* parent, const char* title, bool newAccount,
                                       std::vector<std::string> takenNames)
    : QDialog(parent), new_account_(newAccount), taken_names_(std::move(takenNames)) {
  setWindowTitle(QString::fromUtf8(title));
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  name_ = new QLineEdit(this);
  password_ = new QLineEdit(this);
  password_->setEchoMode(QLineEdit::Password);
  if (!newAccount) password_->setToolTip(QStringLiteral("Leave blank to keep the password"));
  name_->setFixedHeight(KRL_CONTROL_HEIGHT);
  password_->setFixedHeight(KRL_CONTROL_HEIGHT);
  grid->addWidget(new QLabel(QStringLiteral("User Name:"), this), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Password:"), this), 1, 0);
  grid->addWidget(password_, 1, 1);
  layout->addLayout(grid);

  auto* box = new QGroupBox(QStringLiteral("Permissions"), this);
  auto* boxes = new QVBoxLayout(box);
  // Walks the bits upwards until the shift pushes the last one out and leaves 0. Only bits in
  // KRL_PERM_ALL get a box: a mask of 0x5 would give two, for 1 and 4.
  for (u32 bit = 1; bit != 0; bit <<= 1) {
    if ((KRL_PERM_ALL & bit) == 0) continue;
    auto* check = new DRX_CheckBox(box, KRL_GetUserPermissionName(bit));
    boxes->addWidget(check);
    permissions_.push_back(Permission{bit, check});
  }
  layout->addWidget(box);
  layout->addStretch(1);
  KRL_AddDialogButtons(this, layout);
  setMinimumSize(360, 360);
}

// The body runs before QWidget deletes its children, so the edit still exists here.
KRL_UserAccountDlg::~KRL_UserAccountDlg() { password_->clear(); }

void KRL_UserAccountDlg::SetData(const std::string& name, const std::string& password, u32 permissions) {
  name_->setText(QString::fromUtf8(name));
  password_->setText(QString::fromUtf8(password));
  for (const Permission& permission : permissions_) permission.box->setChecked((permissions & permission.bit) != 0);
  // Keeps what no box can show. If KRL_PERM_ALL were 0x0F, permissions of 0x35 would check the
  // boxes of 1 and 4 and keep 0x30 here.
  other_bits_ = permissions & ~KRL_PERM_ALL;
}

// The result starts from the kept bits and adds the checked ones, so an untouched dialog returns
// the permissions SetData received. All three pointers must be valid.
void KRL_UserAccountDlg::GetData(std::string* name, std::string* password, u32* permissions) const {
  *name = name_->text().toUtf8().toStdString();
  *password = password_->text().toUtf8().toStdString();
  u32 bits = other_bits_;
  for (const Permission& permission : permissions_) {
    if (permission.box->isChecked()) bits |= permission.bit;
  }
  *permissions = bits;
}

// Matches one exact bit; a mask of several bits finds no box.
QCheckBox* KRL_UserAccountDlg::GetPermissionBox(u32 bit) const {
  for (const Permission& permission : permissions_) {
    if (permission.bit == bit) return permission.box;
  }
  return nullptr;
}

// The checks run in order and the first that fails shows its box and returns before
// QDialog::accept().
void KRL_UserAccountDlg::accept() {
  const QString name = name_->text();
  if (name.isEmpty()) {
    KRL_MessageBox(this, QStringLiteral("Please, enter a user name."));
    return;
  }
  // Counts UTF-8 bytes, not characters: 130 two-byte letters make 260 bytes and are refused.
  if (!KRL_CheckBytes(this, name, krl_useraccountdlg::kTextBytes, QStringLiteral("The user name"))) return;
  const std::string utf8 = name.toUtf8().toStdString();
  // An exact byte comparison, so "Admin" and "admin" are different names. The list must leave out
  // the edited account's own name, or keeping that name would be refused.
  if (std::find(taken_names_.begin(), taken_names_.end(), utf8) != taken_names_.end()) {
    KRL_MessageBox(this, QStringLiteral("A user account named \"%1\" already exists.").arg(name));
    return;
  }
  if (new_account_ && password_->text().isEmpty()) {
    KRL_MessageBox(this, QStringLiteral("Please, enter a password."));
    return;
  }
  if (!KRL_CheckBytes(this, password_->text(), krl_useraccountdlg::kTextBytes, QStringLiteral("The password"))) return;
  QDialog::accept();
}
