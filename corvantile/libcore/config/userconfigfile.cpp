// Configuration export files: writing the user configuration to a file of its own and reading one
// back into a candidate configuration, with the checks an import makes before anything is replaced.
// Not the user configuration file itself (DRX_SyncConfigUser::SaveConfig).

#include "libcore/config/userconfigfile.h"

#include <mutex>
#include <shared_mutex>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_record_file.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_secret.h"

namespace {

// The parts a read may leave unread, by the names the record gives them.
struct PartName {
  u32 bit;
  const char* name;
};
constexpr PartName kPartNames[] = {
    {KRL_PART_OPTIONS, "user options"},
    {DRX_PART_COMMAND_LIST, "CommandList"},
    {DRX_PART_SPACE_MONITORS, "SpaceMonitors"},
    {DRX_PART_NET_SHARES, "NetShares"},
    {DRX_PART_HISTORY, "History"},
    {DRX_PART_CLUSTER_OPTIONS, "ClusterOptions"},
};

std::string PartNames(u32 parts) {
  std::string names;
  for (const PartName& part : kPartNames) {
    if ((parts & part.bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += part.name;
  }
  return names;
}

// Every secret of the record tree that this machine cannot open (sealed by another machine's key,
// damaged, or not sealed at all) is replaced by a blank one sealed here, so that it is read as
// blank instead of keeping a default; its path is added to `lost`. 0 when a blank cannot be sealed.
int BlankForeignSecrets(DRX_ConfigObj* record, std::vector<std::string>* lost) {
  return KRL_ForEachSecretField(record, [lost](DRX_Field* field, const std::string& path) {
    std::string plain;
    const int opened = KRL_OpenSecret(field->GetName(), field->GetValue(), &plain);
    KRL_WipeText(&plain);
    if (opened) return 1;
    std::string blank;
    if (!KRL_SealSecret(field->GetName(), "", &blank) || !field->SetValue(blank.c_str())) return 0;
    lost->push_back(path);
    return 1;
  });
}

int Refuse(DRX_ConfigImportResult* result, DRX_ConfigImportStatus status) {
  result->status = status;
  return 0;
}

}  // namespace

int DRX_ExportUserConfig(DRX_SyncConfigUser* user, const char* fileName, u32* error) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  DRX_ConfigObj record("UserConfig");
  if (user == nullptr || !user->Serialize(&record, KRL_SECRETS_SEALED)) {
    *error = DRX_ERR_RECORD_BUILD;
    return 0;
  }
  return record.Save(fileName, KRL_USER_CONFIG_FILE_TYPE, DRX_USER_CONFIG_EXPORT_VERSION, error);
}

int DRX_ReadUserConfigExport(KRL_Config* config, const char* fileName, DRX_SyncConfigUser* fresh,
                             DRX_ConfigImportResult* result) {
  *result = DRX_ConfigImportResult();
  if (config == nullptr || fresh == nullptr) return Refuse(result, DRX_ConfigImportStatus::kCannotLoad);
  std::string payload;
  u32 fileType = 0;
  u32 version = 0;
  DRX_ConfigObj record("UserConfig");
  if (!DRX_ReadRecordFile(fileName, &payload, &fileType, &version, &result->error) ||
      !record.Decode(payload.data(), payload.size(), &result->error)) {
    return Refuse(result, DRX_ConfigImportStatus::kCannotLoad);
  }
  u32 recordType = 0;
  if (fileType != KRL_USER_CONFIG_FILE_TYPE || !record.GetField("FileType", &recordType) ||
      recordType != KRL_USER_CONFIG_FILE_TYPE) {
    return Refuse(result, DRX_ConfigImportStatus::kInvalidFile);
  }
  record.GetField("ProductType", &result->fileProductType);
  if (result->fileProductType != config->GetProductType()) {
    return Refuse(result, DRX_ConfigImportStatus::kProductMismatch);
  }
  if (!BlankForeignSecrets(&record, &result->lostSecrets)) {
    return Refuse(result, DRX_ConfigImportStatus::kCannotSeal);
  }

  std::unique_lock<std::shared_mutex> lock(fresh->GetConfigLock());
  char message[DRX_MAX_NAME] = {};
  if (!fresh->Deserialize(config, &record, KRL_PART_ALL, KRL_SECRETS_SEALED, DRX_READ_STRICT, message,
                          sizeof message)) {
    result->part = message[0] != '\0' ? std::string("CommandList: ") + message : "SoundList or CustomConfigs";
    return Refuse(result, DRX_ConfigImportStatus::kUnreadablePart);
  }
  if (fresh->GetUnreadParts() != 0) {
    result->part = PartNames(fresh->GetUnreadParts());
    return Refuse(result, DRX_ConfigImportStatus::kUnreadablePart);
  }
  result->status = DRX_ConfigImportStatus::kRead;
  return 1;
}
