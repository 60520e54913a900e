// Permission bit names: each of the eight bits an account can hold has its own name; any
// other value (another bit, a mask of two) is unknown. The refusal's text is told from other
// reasons.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "libkrl/krl_permissions.h"

namespace {

TEST(PermissionNames, OneDistinctNamePerBit) {
  const u32 bits[] = {KRL_PERM_READ_HISTORY, KRL_PERM_CLEAR_HISTORY, KRL_PERM_SERVER_CONFIG, KRL_PERM_USER_ACCOUNTS,
                      KRL_PERM_ADD_COMMAND, KRL_PERM_EDIT_COMMANDS, KRL_PERM_DELETE_COMMANDS, KRL_PERM_RUN_COMMANDS};
  const std::string unknown = KRL_GetUserPermissionName(0);
  std::set<std::string> names;
  u32 all = 0;
  for (u32 bit : bits) {
    const std::string name = KRL_GetUserPermissionName(bit);
    EXPECT_NE(name, unknown) << bit;
    EXPECT_TRUE(names.insert(name).second) << "shared name: " << name;
    all |= bit;
  }
  for (u32 bit = 1; bit != 0; bit <<= 1) {
    if ((all & bit) == 0) {
      EXPECT_EQ(KRL_GetUserPermissionName(bit), unknown) << bit;
    }
  }
  EXPECT_EQ(KRL_GetUserPermissionName(KRL_PERM_ADD_COMMAND | KRL_PERM_EDIT_COMMANDS), unknown);
}

TEST(PermissionNames, TheRefusalsTextIsToldFromOtherReasons) {
  const struct {
    std::string text;
    bool permission;
  } cases[] = {
      {KRL_PermissionDeniedText(KRL_PERM_RUN_COMMANDS, "viewer"), true},
      {KRL_PermissionDeniedText(KRL_PERM_SERVER_CONFIG, ""), true},
      {KRL_PermissionDeniedText(KRL_PERM_EDIT_COMMANDS, "a - b"), true},
      {KRL_PermissionDeniedText(0, "viewer"), false},  // no permission of that name
      {"Permission to 'Run Commands' has been denied.x", false},
      {"Permission to 'Run Commands' has been", false},
      {"Source directory does not exist - /srv/docs", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KRL_IsPermissionDeniedText(c.text), c.permission) << c.text;
}

}  // namespace
