// The permission bits of server accounts and their display names.
#pragma once

#include <string>

#include "libbase/drx_types.h"
#include "libkrl/krl_users.h"  // the KRL_PERM_* bits

// The display name of one permission bit ("Unknown permission" for any other value).
const char* KRL_GetUserPermissionName(u32 bit);

// Why a login that lacks `bit` is refused, as the server's report and the refusal's reason
// say it: "Permission to '<name>' has been denied. - <user name>" (without " - <user name>"
// when the login has none). The one text of every permission refusal.
std::string KRL_PermissionDeniedText(u32 bit, const std::string& userName);
// 1 when `text` is such a text (KRL_PermissionDeniedText of a known bit, with or without a user
// name): a client tells a refused permission from the server's other reasons by it.
bool KRL_IsPermissionDeniedText(const std::string& text);
