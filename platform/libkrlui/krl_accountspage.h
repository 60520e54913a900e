// The user accounts page of the options dialog: the server's accounts (name, permissions)
// with Add, Edit and Delete. The page edits its own rows; Update replaces the configuration's
// list only when the user changed something, and an account whose password was left blank
// keeps its password (the server sends account passwords only to logins that may manage
// accounts and keeps a stored password for a blank one).
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_types.h"
#include "libkrlui/krl_optionspages.h"

class QTreeWidget;

class KRL_UserAccountsPage : public KRL_OptionsPage {
  Q_OBJECT
 public:
  // `clientUserId`: the account of the login, which cannot be deleted here.
  KRL_UserAccountsPage(QWidget* parent, u32 clientUserId);
  ~KRL_UserAccountsPage() override;

  int Fill(KRL_ConfigUser* user) override;
  int Update(KRL_ConfigUser* user) override;

  QTreeWidget* GetList() const { return list_; }

 public Q_SLOTS:
  // Each runs the account dialog (or the question) through the UI services.
  void AddAccount();
  void EditAccount();
  void DeleteAccount();

 private:
  struct Row {
    u32 id;
    std::string name;
    std::string password;  // "" keeps the stored password
    u32 permissions;
  };
  void ShowRows();
  int CurrentRow() const;
  std::vector<std::string> NamesBut(int row) const;
  void WipeRows();

  const u32 client_user_id_;
  std::vector<Row> rows_;
  u32 next_id_ = 1;
  bool changed_ = false;
  QTreeWidget* list_;
};
