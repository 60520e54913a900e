// DRX_KrlUser and DRX_KrlUserList: the accounts that may log in to a server (name,
// password, permission bits). Passwords are secrets: files carry them sealed (krl_secret.h)
// and nothing here reports or prints them. Checking a login is the server's business.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_recordtext.h"
#include "libkrl/krl_secret.h"

// Permission bits of an account (what the server lets it do).
inline constexpr u32 KRL_PERM_READ_HISTORY = 0x1;      // history and reports
inline constexpr u32 KRL_PERM_CLEAR_HISTORY = 0x2;     // clear a command's history
inline constexpr u32 KRL_PERM_SERVER_CONFIG = 0x20;    // server configuration, drives, shares, monitors
inline constexpr u32 KRL_PERM_USER_ACCOUNTS = 0x40;    // add, change, move and delete accounts
inline constexpr u32 KRL_PERM_ADD_COMMAND = 0x80;      // add commands
inline constexpr u32 KRL_PERM_EDIT_COMMANDS = 0x100;   // change, copy, rename and move commands
inline constexpr u32 KRL_PERM_DELETE_COMMANDS = 0x200; // delete commands
inline constexpr u32 KRL_PERM_RUN_COMMANDS = 0x400;    // start, pause, resume, stop; timers, schedules, monitors
inline constexpr u32 KRL_PERM_ALL = 0x7E3;

class DRX_KrlUser : public DRX_Object {
 public:
  DRX_KrlUser() = default;
  // Wipes the password from memory.
  ~DRX_KrlUser() override;

  u32 GetUserId() const { return d_.user_id; }
  void SetUserId(u32 id) { d_.user_id = id; }
  const char* GetUserName() const { return d_.user_name.c_str(); }
  // Names and passwords of 260 bytes or more are refused (report without the text, 0).
  int SetUserName(const char* name);
  // The password in clear (kept only in memory); "" while it is held unopened.
  const char* GetPassword() const { return d_.password.c_str(); }
  // Sets the password (and drops a sealed one that could not be opened).
  int SetPassword(const char* password);
  // 1 when the stored password was sealed under a key that does not open it: the account
  // cannot log in until its password is set again, and saves write the sealed text back.
  int IsPasswordUnopened() const { return d_.sealed_password.empty() ? 0 : 1; }
  u32 GetPermissions() const { return d_.permissions; }
  void SetPermissions(u32 permissions) { d_.permissions = permissions; }
  // 1 when every bit of `permission` is set.
  int HasPermission(u32 permission) const { return permission != 0 && (d_.permissions & permission) == permission; }
  // 1 when the password equals `password` (compared in constant time); 0 for null.
  int CheckPassword(const char* password) const;

  // Copies every member of other (null: 0).
  int SetContent(const DRX_KrlUser* other);
  // Adds "UserId", "UserName", "Password" (by secretsMode: sealed, plain or empty) and
  // "Permissions".
  int Serialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED) const;
  // Reads the same keys; absent keys keep the current values, an absent or empty
  // "Password" keeps the current password (empty means "unchanged"), a sealed password
  // that cannot be opened is held unopened (IsPasswordUnopened, level-4 report). An empty or
  // too long name fails the read (0) and leaves the account unchanged.
  int Deserialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED);
  // The strict reading of records from requests: besides the above, a "UserId" or
  // "Permissions" that is not a number fails the read (0, account unchanged) with
  // *refusal saying which value ("Invalid Permissions - <value>").
  int Deserialize(DRX_ConfigObj* record, u32 secretsMode, std::string* refusal);

 private:
  struct Data {
    u32 user_id = 0;
    std::string user_name;
    std::string password;
    std::string sealed_password;  // the sealed text read and not opened ("" when none)
    u32 permissions = 0;
  };
  Data d_;
};

// The accounts in order. Names are unique and compared exactly; ids are unique and given by
// the list (from 1). The list owns its accounts and cannot be copied.
class DRX_KrlUserList : public DRX_OwningList<DRX_KrlUser> {
 public:
  DRX_KrlUserList() = default;

  int GetUser(u32 id, DRX_KrlUser** user) const;
  int GetUser(const char* name, DRX_KrlUser** user) const;
  int IsUserExists(const char* name) const;
  // Adds a new account with the next id. 0 (with a report) for an empty or too long name or
  // password, or a name that an account already has. *user (optional) receives the account.
  int AddUser(const char* name, const char* password, u32 permissions, DRX_KrlUser** user = nullptr);
  // Deletes the account of that name; 0 when there is none.
  int DeleteUser(const char* name);
  // Moves the account one place towards the head or the tail (1 also at the ends); 0 when
  // no account has the name.
  int MoveUserUp(const char* name);
  int MoveUserDown(const char* name);
  int ClearAll();

  // One child record "User" per account, in order (DRX_KrlUser::Serialize).
  int Serialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED) const;
  // Replaces the list by the "User" children of record. A child starts from the account
  // listed now under its id (or, without a listed id, under its name), so an empty or
  // unreadable password keeps the current one.
  // Children without a usable name, and repeated ids or names, are skipped with a level-4
  // report. On failure the list is unchanged.
  int Deserialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED);

  // Prints one line per account (id, name, permission bits) to standard output; never the
  // password.
  int Show() const;

 private:
  DRX_ListItem<DRX_KrlUser*>* FindItem(const char* name) const;
  u32 NextId() const;
};
