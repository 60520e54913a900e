// Accounts of this machine: checking an account's logon through PAM (service "corvans") and
// whether an account may administer the server. Passwords are never reported, logged or kept.
// Who may do what inside the server is decided above this layer.
#pragma once

#include <string>

#include "libbase/drx_types.h"

// The PAM service the logon check runs under; the install step writes /etc/pam.d/corvans.
inline constexpr const char* DRX_LOGON_SERVICE = "corvans";
// Members of this group (and root) administer the server with every right.
inline constexpr const char* DRX_ADMIN_GROUP = "corvantile-admin";

// Checks that `user` may log on with `password` (pam_authenticate, then pam_acct_mgmt).
// flags are reserved (0). 1 when both pass; 0 with DRX_ERR_LOGON_FAILED when the system
// refuses the name, the password or the account, DRX_ERR_LOGON_SERVICE when PAM cannot be
// started, DRX_ERR_INVALID_ARGUMENT for a null or empty name or a null password. Checks of
// several threads run one after another. PAM's own delay after a failure is switched off: the
// server paces failed logins itself.
int DRX_LogonUser(const char* user, const char* password, u32 flags, u32* error);

// 1 when the account exists and is root (uid 0) or a member of DRX_ADMIN_GROUP (as its
// primary group or a supplementary one); 0 otherwise, also for an unknown name.
int DRX_IsAdminUser(const char* user);
// The same for the account of a user id (an id without an account is no administrator).
int DRX_IsAdminUserId(u32 uid);

// The numeric id of an account; 0 when no account has the name.
int DRX_GetUserIdByName(const char* user, u32* uid);
// The name of the account of a user id; the id itself as text when no account has it.
std::string DRX_GetUserNameById(u32 uid);
