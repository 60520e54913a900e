// Configuration export files: the whole user configuration as a record "UserConfig" in a file of
// its own (type 1011), written for another installation and read back as a candidate that replaces
// a user configuration only once every part of it has been read.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_types.h"

class DRX_SyncConfigUser;
class KRL_Config;

// Record version of export files.
inline constexpr u32 DRX_USER_CONFIG_EXPORT_VERSION = 9;

// Writes the configuration to fileName: created 0600, written through a temporary file and renamed
// (an earlier file of that name is kept as "<name>.bak"), secrets sealed with this machine's key as
// in the user configuration file. The caller holds the configuration's lock (shared). 0 with *error
// (DRX_ERR_*) when it cannot be built or written.
int DRX_ExportUserConfig(DRX_SyncConfigUser* user, const char* fileName, u32* error);

// What reading an export file found.
enum class DRX_ConfigImportStatus {
  kRead,             // every part read
  kCannotLoad,       // no readable record file (error holds the cause)
  kInvalidFile,      // not a user configuration (file type other than 1011)
  kProductMismatch,  // written by a product of another type (fileProductType)
  kUnreadablePart,   // a part could not be read (part names it)
  kCannotSeal,       // a blank secret could not be sealed with this machine's key
};

struct DRX_ConfigImportResult {
  DRX_ConfigImportStatus status = DRX_ConfigImportStatus::kCannotLoad;
  u32 error = 0;
  u32 fileProductType = 0;
  std::string part;
  // Secrets sealed by another machine's key: they are blank in the configuration read and must be
  // entered again. Each as "<record path>/<field>", a list entry with its name ("UserList/User
  // (admin)/Password").
  std::vector<std::string> lostSecrets;
};

// Reads an export file into `fresh`, a configuration on `config` that nothing else uses and that
// has no file name: the file must be a record file of type 1011 whose "FileType" is 1011 and whose
// "ProductType" is the product type of `config`; commands are read strictly and no other part may
// fail. The file itself is only read (a damaged one is neither moved nor replaced by its backup). 1
// when the status is kRead; `fresh` is to be thrown away otherwise.
int DRX_ReadUserConfigExport(KRL_Config* config, const char* fileName, DRX_SyncConfigUser* fresh,
                             DRX_ConfigImportResult* result);
