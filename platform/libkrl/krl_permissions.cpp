// Display names of the permission bits.
#include "libkrl/krl_permissions.h"

namespace {

struct PermissionName {
  u32 bit;
  const char* name;
};

constexpr PermissionName kNames[] = {
    {KRL_PERM_READ_HISTORY, "Read History and Reports"},
    {KRL_PERM_CLEAR_HISTORY, "Clear History"},
    {KRL_PERM_SERVER_CONFIG, "Change Server Configuration"},
    {KRL_PERM_USER_ACCOUNTS, "Manage User Accounts"},
    {KRL_PERM_ADD_COMMAND, "Add Commands"},
    {KRL_PERM_EDIT_COMMANDS, "Edit Commands"},
    {KRL_PERM_DELETE_COMMANDS, "Delete Commands"},
    {KRL_PERM_RUN_COMMANDS, "Run Commands"},
};

}  // namespace

// Compares the whole value with each row, so two bits combined match no row and come back as
// "Unknown permission".
const char* KRL_GetUserPermissionName(u32 bit) {
  for (const PermissionName& row : kNames) {
    if (row.bit == bit) return row.name;
  }
  return "Unknown permission";
}

std::string KRL_PermissionDeniedText(u32 bit, const std::string& userName) {
  std::string text = std::string("Permission to '") + KRL_GetUserPermissionName(bit) + "' has been denied.";
  if (!userName.empty()) text += " - " + userName;
  return text;
}

bool KRL_IsPermissionDeniedText(const std::string& text) {
  for (const PermissionName& row : kNames) {
    // Building the bare text with KRL_PermissionDeniedText keeps test and text in step; after a
    // display name changes, a text made with the old name is no longer recognised.
    const std::string bare = KRL_PermissionDeniedText(row.bit, std::string());
    if (text.compare(0, bare.size(), bare) != 0) continue;
    // Only the end or " - " may follow: "... has been denied. - user1" passes, "... has been
    // denied.x" does not.
    if (text.size() == bare.size() || text.compare(bare.size(), 3, " - ") == 0) return true;
  }
  return false;
}
