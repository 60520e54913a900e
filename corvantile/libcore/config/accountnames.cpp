// The server user name beside the account names.

#include "libcore/config/accountnames.h"

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_users.h"

// Looks up the configured server user name among the accounts and words the refusal when the two
// collide; an empty server name skips the lookup, so an empty result reads as no clash.
std::string DRX_AccountNamedAsServer(KRL_ConfigUser* user) {
  const char* server = user->GetServerUserName();
  return server[0] != '\0' && user->GetUserList()->IsUserExists(server) ? server : "";
}

std::string DRX_ServerNameClashText(const std::string& name) {
  return DRX_Format("the name '%s' would be both the server user name and an account's name; the server user name "
                    "and the account names must differ",
                    DRX_FormatPrintable(name).c_str());
}
