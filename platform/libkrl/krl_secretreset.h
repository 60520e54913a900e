// The offline reset of the server password: the way back when the machine key was lost or
// replaced and the sealed passwords no longer open (the server then refuses the logins of
// those accounts). Run with the server stopped by `corvantile-setup -conf_name NAME
// -reset_server_password`; not for a running server.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_types.h"

struct KRL_SecretReset {
  int newKey = 0;                    // a new machine key was made
  std::string keyFile;               // the machine key file
  std::string keptKey;               // where the unusable old key file was kept ("" when none was there)
  std::vector<std::string> files;    // the record files written again
  u32 resealed = 0;                  // secrets opened with the old key and sealed with the new one
  std::vector<std::string> blanked;  // "<file>: <secret>" for each secret that could not be opened
};

// For the configuration `confName` of the current data root:
//  1. refuses (DRX_ERR_FILE_IN_USE) while a server holds the configuration's run lock
//     (KRL_LockServerRun), and (DRX_ERR_NOT_FOUND) when there is no user configuration;
//  2. keeps the machine key when it opens at least one sealed value of the data root's record
//     files (the user configuration and the saved configurations); otherwise - missing,
//     unusable, or opening none of them - makes a new key, keeping an old key file beside it
//     as "secret.key.old-YYYYMMDDhhmmss";
//  3. in each of those files seals again (under the new key) every secret the old key opens,
//     and blanks (seals an empty value for) every secret it does not, listing it;
//  4. sets the user configuration's "ServerPassword" to `password` (not empty, below 260 bytes).
// Files are saved as record files (the previous one kept as ".bak"); a file without a change is
// not written. 1 on success; 0 with *error and a level-5 report. The key is replaced before
// any file is written, so a failed run leaves files that the next run can still take.
int KRL_ResetServerPassword(const char* confName, const std::string& password, KRL_SecretReset* result,
                            u32* error = nullptr);
