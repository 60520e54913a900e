// Backup and restore of a server's user configuration copy through a file of the user's.
// The file work is libbase's (record files written through a temporary name); the checks of
// a file read back are the user configuration export's.

#include "libclient/drx_configbackup.h"

#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_secret.h"
#include "libpanes/drx_reportformats.h"

std::string DRX_ProposedBackupPath(u32 productType) {
  std::string path = DRX_GetUserStartDir();
  if (path.back() != '/') path += '/';
  return path.append(KRL_GetProductName(productType)).append(" Config.tdx");
}

int DRX_BackupUserConfig(DRX_SyncConfigUser* user, const char* recordName, const char* fileName, u32* error) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  DRX_ConfigObj record(recordName);
  int built = 0;
  if (user != nullptr) {
    std::shared_lock<std::shared_mutex> lock(user->GetConfigLock());
    built = user->Serialize(&record, KRL_SECRETS_SEALED);
  }
  if (!built) {
    *error = DRX_ERR_RECORD_BUILD;
    return 0;
  }
  return record.Save(fileName, KRL_USER_CONFIG_FILE_TYPE, DRX_USER_CONFIG_EXPORT_VERSION, error);
}

int DRX_RestoreUserConfig(KRL_Config* config, DRX_ConfigObj* params, const char* fileName, DRX_SyncConfigUser* target,
                          DRX_ConfigImportResult* result) {
  *result = DRX_ConfigImportResult();
  if (config == nullptr || target == nullptr || fileName == nullptr) return 0;
  std::unique_ptr<DRX_SyncConfigUser> scratch(new (std::nothrow) DRX_SyncConfigUser(config, params));
  if (!scratch || !scratch->IsValid()) return 0;
  // The scratch copy keeps none of its built-in defaults: a secret the file does not bring
  // must never become the default password on the server.
  scratch->ClearSecretOptions();
  if (!DRX_ReadUserConfigExport(config, fileName, scratch.get(), result)) return 0;
  std::shared_lock<std::shared_mutex> sourceLock(scratch->GetConfigLock());
  std::unique_lock<std::shared_mutex> targetLock(target->GetConfigLock());
  if (!target->SetConfig(config, scratch.get(), KRL_PART_ALL)) {
    result->status = DRX_ConfigImportStatus::kUnreadablePart;
    return 0;
  }
  return 1;
}
