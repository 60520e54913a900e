// The desktop programs' shared start-up steps, for drx_clientstartup.h.
#include "libclient/drx_clientstartup.h"

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"

namespace drx_clientstartup {

// 1 when `file` is a record file whose container is damaged and that has no readable backup:
// the load would move it aside itself and say so only at error level, without its new name.
int IsDamagedWithoutBackup(const std::string& file) {
  std::string payload;
  u32 type = 0, version = 0, error = 0;
  if (DRX_ReadRecordFile(file.c_str(), &payload, &type, &version, &error) || error != DRX_ERR_RECORD_FILE) return 0;
  const std::string backup = file + ".bak";
  return DRX_ReadRecordFile(backup.c_str(), &payload, &type, &version, &error) ? 0 : 1;
}

}  // namespace drx_clientstartup

DRX_ClientConfigLoad DRX_LoadClientUserConfig(DRX_SyncConfigUser* user, KRL_Config* config, std::string* keptAs) {
  if (keptAs != nullptr) keptAs->clear();
  if (user == nullptr) return DRX_ClientConfigLoad::kFailed;
  const std::string file = user->GetConfigFileName();
  const std::string backup = file + ".bak";
  const int present = DRX_IsFileExists(file.c_str()) || DRX_IsFileExists(backup.c_str());

  std::string kept;
  if (present && drx_clientstartup::IsDamagedWithoutBackup(file)) {
    u32 error = 0;
    if (!DRX_MoveRecordFileAside(file.c_str(), &kept, &error)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_LoadClientUserConfig: Cannot keep the unreadable user configuration - %s",
                   file.c_str());
      return DRX_ClientConfigLoad::kResetFailed;
    }
    // It may hold sealed secrets: only its owner reads it.
    DRX_SetFileMode(kept.c_str(), 0600, &error);
    DRX_Report()(DRX_LEVEL_WARNING, "%s", DRX_USER_CONFIG_CORRUPTED);
    if (keptAs != nullptr) *keptAs = kept;
  }

  int wasReset = 0;
  if (!user->LoadOrResetConfig(config, &wasReset)) {
    return present ? DRX_ClientConfigLoad::kResetFailed : DRX_ClientConfigLoad::kFailed;
  }
  DRX_AddClientGuiOptions(user);
  if (!wasReset) return DRX_ClientConfigLoad::kLoaded;
  return present ? DRX_ClientConfigLoad::kReset : DRX_ClientConfigLoad::kDefaults;
}

int DRX_AddClientGuiOptions(DRX_SyncConfigUser* user) {
  static constexpr tagKRL_ADVANCED_OPTION kGuiOptions[] = {
      {"Show Main Toolbar", 1},
      {"Save Last GUI Layout", 0},
      {"Minimize To System Tray", 0},
      {"Start Minimized", 0},
  };
  DRX_ConfigObj* options = user->GetAdvancedOptions();
  for (const tagKRL_ADVANCED_OPTION& row : kGuiOptions) {
    if (!options->IsFieldExists(row.name)) options->AddField(row.name, row.value);
  }
  return 1;
}

int DRX_DeleteUpdateFile(const char* path) {
  if (path == nullptr || path[0] == '\0') return 1;
  tagDRX_FILE_INFO info;
  u32 error = 0;
  if (!DRX_GetFileInfo(path, DRX_FILEINFO_BASIC, &info, &error)) {
    if (error == DRX_ERR_NOT_FOUND) return 1;
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_DeleteUpdateFile: Cannot read the update file - %s (%s)", path,
                 DRX_GetErrorText(error).c_str());
    return 0;
  }
  if (info.isLink || !DRX_IsRegularFile(info)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_DeleteUpdateFile: Not a regular file, kept - %s", path);
    return 0;
  }
  // The entry is removed itself: a link put there meanwhile goes, its target never.
  if (!DRX_DeleteFileEx(path, DRX_DELETE_ALL, &error)) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_DeleteUpdateFile: Cannot delete the update file - %s (%s)", path,
                 DRX_GetErrorText(error).c_str());
    return 0;
  }
  return 1;
}
