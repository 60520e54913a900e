// Permission bit names: every bit of an account has its own name; anything else is unknown.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "libkrl/krl_permissions.h"
#include "libkrl/krl_users.h"

namespace {

TEST(PermissionNames, OneDistinctNamePerBit) {
  const std::string unknown = KRL_GetUserPermissionName(0);
  std::set<std::string> names;
  for (u32 bit = 1; bit != 0; bit <<= 1) {
    const std::string name = KRL_GetUserPermissionName(bit);
    if ((KRL_PERM_ALL & bit) == 0) {
      EXPECT_EQ(name, unknown) << bit;
      continue;
    }
    EXPECT_NE(name, unknown) << bit;
    EXPECT_TRUE(names.insert(name).second) << "shared name: " << name;
  }
  EXPECT_EQ(names.size(), 8u);
  EXPECT_STREQ(KRL_GetUserPermissionName(KRL_PERM_READ_HISTORY), "read history and reports");
  // A mask of two bits is no one permission.
  EXPECT_EQ(KRL_GetUserPermissionName(KRL_PERM_ADD_COMMAND | KRL_PERM_EDIT_COMMANDS), unknown);
}

}  // namespace
