// The display names of the account permission bits (krl_users.h), as the server's refusal
// "Permission to '%s' has been denied." and the account dialogs show them.
#pragma once

#include "libbase/drx_types.h"

// The name of one permission bit ("read history and reports", ...); "unknown permission" for
// a value that is not exactly one known bit. Never null.
const char* KRL_GetUserPermissionName(u32 bit);
