// Configuration backups of the desktop programs: a connected server's user configuration (the
// program's working copy of it) written to a file the user chose, and read back to replace
// that copy before it is sent to the server. The file is a user configuration export (record
// file type 1011 with "FileType" and "ProductType"), so the utility's export and a program's
// backup read each other. Sending to the server is the caller's.
#pragma once

#include <string>

#include "libbase/drx_types.h"
#include "libcore/config/userconfigfile.h"

class DRX_ConfigObj;
class DRX_SyncConfigUser;
class KRL_Config;

// The file a backup proposes: "<user dir>/<product name> Config.tdx" (the system disk when
// the user's directory cannot be read).
std::string DRX_ProposedBackupPath(u32 productType);

// Writes `user` as the record `recordName` to fileName: its secrets sealed with this
// machine's key, the file created 0600 through a temporary name and renamed over (a link of
// that name is replaced, never followed; an earlier file is kept as "<name>.bak"). 0 with
// *error (DRX_ERR_*) when the record cannot be built or the file cannot be written.
int DRX_BackupUserConfig(DRX_SyncConfigUser* user, const char* recordName, const char* fileName, u32* error);

// Reads a backup onto `target`, a server's configuration copy bound to `config`, the server's
// product configuration: the file must be a record file of type 1011 whose "FileType" is 1011
// and whose "ProductType" is config's, and every part must read into a scratch configuration
// (on config and `params`) first. Only then does target take every part (a copy that fails
// itself, short of memory, may leave it partly changed); otherwise target and the file are
// left as they were. Secrets sealed by another machine arrive blank, and a
// blank one leaves target's value. 1 when target took the backup; *result tells why not, and
// lists the secrets that did not open.
int DRX_RestoreUserConfig(KRL_Config* config, DRX_ConfigObj* params, const char* fileName, DRX_SyncConfigUser* target,
                          DRX_ConfigImportResult* result);
