// KRL_UserAccountDlg: one server account as the options dialog's accounts page edits it: the
// name, the password (shown as dots) and the permission bits, one check box per bit. The
// caller's account changes only through GetData.
#pragma once

#include <QDialog>

#include <string>
#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class QCheckBox;
class QLineEdit;

class KRL_UserAccountDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // `takenNames`: the names of the other accounts. For a new account a password is required;
  // for an existing one a blank password means "unchanged".
  KRL_UserAccountDlg(QWidget* parent, const char* title, bool newAccount, std::vector<std::string> takenNames);
  ~KRL_UserAccountDlg() override;

  // Shows the account. Permission bits without a check box are kept and given back.
  void SetData(const std::string& name, const std::string& password, u32 permissions);
  // The account as shown (the password in clear, "" when left blank).
  void GetData(std::string* name, std::string* password, u32* permissions) const;

  // OK: a name is required (at most 259 bytes, no other account's), a password of at most 259
  // bytes, and one at all for a new account; a refusal keeps the dialog open.
  void accept() override;

  QLineEdit* GetNameEdit() const { return name_; }
  QLineEdit* GetPasswordEdit() const { return password_; }
  // The check box of one permission bit, or null.
  QCheckBox* GetPermissionBox(u32 bit) const;

 private:
  struct Permission {
    u32 bit;
    QCheckBox* box;
  };

  const bool new_account_;
  const std::vector<std::string> taken_names_;
  QLineEdit* name_;
  QLineEdit* password_;
  std::vector<Permission> permissions_;
  u32 other_bits_ = 0;  // bits without a check box, given back as they came
};
