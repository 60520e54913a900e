// The table of permission bit names.

#include "libkrl/krl_permissions.h"

#include "libkrl/krl_users.h"

namespace {

struct PermissionName {
  u32 bit;
  const char* name;
};

constexpr PermissionName kNames[] = {
    {KRL_PERM_READ_HISTORY, "read history and reports"},
    {KRL_PERM_CLEAR_HISTORY, "clear history"},
    {KRL_PERM_SERVER_CONFIG, "change the server configuration"},
    {KRL_PERM_USER_ACCOUNTS, "manage user accounts"},
    {KRL_PERM_ADD_COMMAND, "add commands"},
    {KRL_PERM_EDIT_COMMANDS, "edit commands"},
    {KRL_PERM_DELETE_COMMANDS, "delete commands"},
    {KRL_PERM_RUN_COMMANDS, "run and control commands"},
};

constexpr u32 AllBits() {
  u32 all = 0;
  for (const PermissionName& row : kNames) all |= row.bit;
  return all;
}
static_assert(AllBits() == KRL_PERM_ALL, "every permission bit has a name");

}  // namespace

const char* KRL_GetUserPermissionName(u32 bit) {
  for (const PermissionName& row : kNames) {
    if (row.bit == bit) return row.name;
  }
  return "unknown permission";
}
