// The permission bits of server accounts and their display names.
#pragma once

#include "libbase/drx_types.h"
#include "libkrl/krl_users.h"  // the KRL_PERM_* bits

// The display name of one permission bit ("Unknown permission" for any other value).
const char* KRL_GetUserPermissionName(u32 bit);
