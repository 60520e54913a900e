// The server account beside the accounts of a user configuration: no account may have the
// server user name, since a login with that name could then be either.
#pragma once

#include <string>

class KRL_ConfigUser;

// The server user name when an account of the configuration has it too (compared byte for
// byte, as a login compares names), else "". The caller holds the configuration's lock.
std::string DRX_AccountNamedAsServer(KRL_ConfigUser* user);

// The refusal of a change that would give an account the server user name `name`, or the
// server account an account's name.
std::string DRX_ServerNameClashText(const std::string& name);
