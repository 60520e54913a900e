// The permission bits of server accounts and their display names.
#pragma once

#include "libbase/drx_types.h"

inline constexpr u32 KRL_PERM_READ_HISTORY = 1;
inline constexpr u32 KRL_PERM_CLEAR_HISTORY = 2;
inline constexpr u32 KRL_PERM_SERVER_CONFIG = 32;
inline constexpr u32 KRL_PERM_USER_ACCOUNTS = 64;
inline constexpr u32 KRL_PERM_ADD_COMMANDS = 128;
inline constexpr u32 KRL_PERM_EDIT_COMMANDS = 256;
inline constexpr u32 KRL_PERM_DELETE_COMMANDS = 512;
inline constexpr u32 KRL_PERM_RUN_COMMANDS = 1024;
// Every bit: an account that may do anything.
inline constexpr u32 KRL_PERM_ALL = 0xFFFFFFFFu;

// The display name of one permission bit ("Unknown permission" for any other value).
const char* KRL_GetUserPermissionName(u32 bit);
