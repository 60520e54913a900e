// The shipped classification plug-in: text, list entry and install.
#include "libkrl/krl_defaultplugin.h"

#include <cstring>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_clsmodule.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_paths.h"

namespace {

// Carries the text of a classification plug-in inside the program. KRL_AddDefaultPlugin enters the
// plug-in in a module list, and KRL_InstallDefaultPlugin writes the text into the plug-ins
// directory; neither calls the other. The install path comes from KRL_GetPluginPath, which refuses
// names that would lead out of that directory.
constexpr const char kDefaultPluginText[] =
#include "default-classification.xml.inc"
    ;

bool ClimbsOut(const char* name) {
  if (*name == '/') return true;
  // The added slashes make a whole ".." part match wherever it stands: "../a" becomes "/../a/" and
  // is refused, while "a..b" becomes "/a..b/" and passes.
  const std::string text = std::string("/") + name + "/";
  return text.find("/../") != std::string::npos;
}

}  // namespace

const char* KRL_GetDefaultPluginText() { return kDefaultPluginText; }

std::string KRL_GetPluginPath(const KRL_Config* product, const char* fileName) {
  if (product == nullptr || fileName == nullptr || *fileName == '\0' || ClimbsOut(fileName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetPluginPath: Invalid plugin file name - %s",
                 fileName != nullptr ? fileName : "(null)");
    return std::string();
  }
  return std::string(product->GetPluginsDir()) + "/" + fileName;
}

int KRL_AddDefaultPlugin(DRX_ClsModuleList* list) {
  if (list == nullptr) return 0;
  if (list->IsModuleExists(KRL_DEFAULT_PLUGIN_NAME)) return 1;
  auto* info = new DRX_ClsModuleInfo();
  info->SetModuleName(KRL_DEFAULT_PLUGIN_NAME);
  info->SetFileName(KRL_DEFAULT_PLUGIN_FILE);
  info->SetModuleVersion("1.0");
  info->SetModuleAuthor("Corvantile");
  info->SetProtected(1);
  // The id follows the size of the list: after three modules this one gets 4.
  info->SetModuleId(list->Count() + 1);
  return list->AddModule(info);  // the list takes it over, also on failure
}

int KRL_InstallDefaultPlugin(const KRL_Config* product, int* created, u32* error) {
  if (created != nullptr) *created = 0;
  const std::string path = KRL_GetPluginPath(product, KRL_DEFAULT_PLUGIN_FILE);
  if (path.empty()) {
    if (error != nullptr) *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  // A null product has already given an empty path above, so it can be used here without a test.
  if (!KRL_MakePrivateDir(product->GetPluginsDir(), error)) return 0;
  tagDRX_FILE_INFO info;
  u32 infoError = DRX_ERR_NONE;
  if (DRX_GetFileInfo(path.c_str(), DRX_FILEINFO_BASIC, &info, &infoError)) {
    if (error != nullptr) *error = DRX_ERR_NONE;
    return 1;  // an installed plug-in (or anything under its name) is never changed
  }
  // Only a missing file leads on to the write. After another error something may already stand
  // under this name, and it must not be replaced.
  if (infoError != DRX_ERR_NOT_FOUND) {
    if (error != nullptr) *error = infoError;
    return 0;
  }
  // The length from strlen leaves the terminating zero out of the file.
  if (!DRX_WriteFileAtomic(path.c_str(), kDefaultPluginText, std::strlen(kDefaultPluginText), 0, error, 0644)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_InstallDefaultPlugin: Cannot write - %s", path.c_str());
    return 0;
  }
  if (created != nullptr) *created = 1;
  return 1;
}
