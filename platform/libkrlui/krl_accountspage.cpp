// The user accounts page of the options dialog.
#include "libkrlui/krl_accountspage.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "libkrl/krl_configuser.h"
#include "libkrl/krl_permissions.h"
#include "libkrl/krl_secret.h"
#include "libkrl/krl_users.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_useraccountdlg.h"
#include "libkrlui/krl_widgets.h"

namespace krl_accountspage {

// The names of the permission bits an account holds, in bit order.
QString PermissionText(u32 permissions) {
  QStringList names;
  // The unsigned shift drops the top bit after 32 rounds, which makes `bit` 0 and ends the loop.
  // Permissions of 5 give the names of bits 1 and 4.
  for (u32 bit = 1; bit != 0; bit <<= 1) {
    if ((permissions & bit) != 0) names << QString::fromUtf8(KRL_GetUserPermissionName(bit));
  }
  return names.isEmpty() ? QStringLiteral("None") : names.join(QStringLiteral(", "));
}

}  // namespace krl_accountspage

KRL_UserAccountsPage::KRL_UserAccountsPage(QWidget* parent, u32 clientUserId)
    : KRL_OptionsPage(parent), client_user_id_(clientUserId) {
  auto* layout = new QVBoxLayout(this);
  list_ = KRL_MakeOptionsList(this, "User Name", "Permissions");
  layout->addWidget(list_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* add = new DRX_ToolButton(this, "Add ...", 70, ":/images/add_blue_16px.png");
  auto* edit = new DRX_ToolButton(this, "Edit ...", 70, ":/images/profile_16px.png");
  auto* remove = new DRX_ToolButton(this, "Delete", 70, ":/images/close_16px.png");
  buttons->addWidget(add);
  buttons->addWidget(edit);
  buttons->addWidget(remove);
  layout->addLayout(buttons);
  connect(add, &QToolButton::clicked, this, &KRL_UserAccountsPage::AddAccount);
  connect(edit, &QToolButton::clicked, this, &KRL_UserAccountsPage::EditAccount);
  connect(remove, &QToolButton::clicked, this, &KRL_UserAccountsPage::DeleteAccount);
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &KRL_UserAccountsPage::EditAccount);
}

KRL_UserAccountsPage::~KRL_UserAccountsPage() { WipeRows(); }

// The passwords are wiped before clear(), which would release their memory with the text still in
// it.
void KRL_UserAccountsPage::WipeRows() {
  for (Row& row : rows_) KRL_WipeText(&row.password);
  rows_.clear();
}

// Loads copies of the accounts, so edits stay in the page until Update. A null user or list
// returns 0 and leaves the present rows alone.
int KRL_UserAccountsPage::Fill(KRL_ConfigUser* user) {
  if (user == nullptr || user->GetUserList() == nullptr) return 0;
  WipeRows();
  next_id_ = 1;
  for (auto* item = user->GetUserList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_KrlUser* account = item->GetData();
    if (account == nullptr) continue;
    rows_.push_back(Row{account->GetUserId(), account->GetUserName(), account->GetPassword(),
                        account->GetPermissions()});
    // Keeps next_id_ above the highest id seen: ids 1 and 4 give 5, so the gap is not filled.
    if (account->GetUserId() >= next_id_) next_id_ = account->GetUserId() + 1;
  }
  changed_ = false;
  ShowRows();
  return 1;
}

// Rebuilds the list in the order of rows_, so that a list index is also an index into rows_;
// CurrentRow and its callers rely on that.
void KRL_UserAccountsPage::ShowRows() {
  // Must be read before clear() drops the selection. After deleting row 1 of 0 to 2, the account
  // that moved up to 1 is selected; after deleting row 2, none is.
  const int current = CurrentRow();
  list_->clear();
  for (const Row& row : rows_) {
    auto* item = new QTreeWidgetItem(
        list_, QStringList{QString::fromUtf8(row.name), krl_accountspage::PermissionText(row.permissions)});
    item->setIcon(0, QIcon(QStringLiteral(":/images/user_16px.png")));
    item->setData(0, Qt::UserRole, row.id);
  }
  if (current >= 0 && current < list_->topLevelItemCount()) list_->setCurrentItem(list_->topLevelItem(current));
}

int KRL_UserAccountsPage::CurrentRow() const {
  QTreeWidgetItem* item = list_->currentItem();
  // Qt can have a current item that is not selected; it counts as no choice, so Edit and Delete do
  // not act on a row the user sees unmarked.
  if (item == nullptr || !item->isSelected()) return -1;
  const int row = list_->indexOfTopLevelItem(item);
  return row < static_cast<int>(rows_.size()) ? row : -1;
}

// Leaves out the row being edited, so the dialog does not get the account's own name among the
// others. -1 matches no index and gives all names.
std::vector<std::string> KRL_UserAccountsPage::NamesBut(int row) const {
  std::vector<std::string> names;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (static_cast<int>(i) != row) names.push_back(rows_[i].name);
  }
  return names;
}

void KRL_UserAccountsPage::AddAccount() {
  KRL_UserAccountDlg dialog(this, "Add User Account", true, NamesBut(-1));
  dialog.SetData("", "", 0);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  // The id is taken only after the dialog was accepted, so a cancelled one uses none up.
  Row row{next_id_++, {}, {}, 0};
  dialog.GetData(&row.name, &row.password, &row.permissions);
  rows_.push_back(std::move(row));
  changed_ = true;
  ShowRows();
  // ShowRows restores the earlier selection; the new account, appended last, is selected
  // afterwards.
  list_->setCurrentItem(list_->topLevelItem(list_->topLevelItemCount() - 1));
}

void KRL_UserAccountsPage::EditAccount() {
  const int current = CurrentRow();
  if (current < 0) {
    KRL_MessageBox(this, QStringLiteral("Please, select a user account to edit."));
    return;
  }
  // The reference is used again after the dialog has run, so rows_ must not gain or lose entries
  // meanwhile.
  Row& row = rows_[current];
  KRL_UserAccountDlg dialog(this, "Edit User Account", false, NamesBut(current));
  dialog.SetData(row.name, row.password, row.permissions);
  if (KRL_GetUiServices()->RunDialog(&dialog) != QDialog::Accepted) return;
  std::string password;
  dialog.GetData(&row.name, &password, &row.permissions);
  // A password left blank keeps the stored one.
  if (!password.empty()) row.password.swap(password);
  // After the swap this local holds the replaced password, so the wipe clears the old one and not
  // the new.
  KRL_WipeText(&password);
  changed_ = true;
  ShowRows();
}

void KRL_UserAccountsPage::DeleteAccount() {
  const int current = CurrentRow();
  if (current < 0) {
    KRL_MessageBox(this, QStringLiteral("Please, select a user account to delete."));
    return;
  }
  // Compares ids, not names, so renaming the account does not lift the ban.
  if (rows_[current].id == client_user_id_) {
    KRL_MessageBox(this, QStringLiteral("The user account you are logged in with cannot be deleted."));
    return;
  }
  const QString question = QStringLiteral("Are you sure you want to delete the user account \"%1\"?")
                               .arg(QString::fromUtf8(rows_[current].name));
  if (KRL_QuestionBox(this, QStringLiteral("Warning"), question) != QMessageBox::Yes) return;
  KRL_WipeText(&rows_[current].password);
  rows_.erase(rows_.begin() + current);
  changed_ = true;
  ShowRows();
}

// Writes the rows back as a whole. Without a change it returns 1 and leaves the user list
// untouched.
int KRL_UserAccountsPage::Update(KRL_ConfigUser* user) {
  if (user == nullptr || user->GetUserList() == nullptr) return 0;
  if (!changed_) return 1;
  // The list reads the rows as its record: a listed id starts from its account, so a blank
  // password keeps the stored one (also one this machine could not open).
  DRX_ConfigObj record("UserList");
  for (const Row& row : rows_) {
    DRX_ConfigObj* child = record.AddConfigObj("User");
    // A failed field returns before Deserialize, so the user list is not changed by a half-built
    // record.
    if (child == nullptr || !child->AddField("UserId", row.id) || !child->AddField("UserName", row.name) ||
        !KRL_WriteSecret(child, "Password", row.password.c_str(), KRL_SECRETS_PLAIN) ||
        !child->AddField("Permissions", row.permissions)) {
      return 0;
    }
  }
  // The mode must match the one given to KRL_WriteSecret above, as the rows hold their passwords
  // in plain form. changed_ stays set, so a later Update writes the rows again.
  return user->GetUserList()->Deserialize(&record, KRL_SECRETS_PLAIN);
}
