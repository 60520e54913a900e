// DRX_LoadProgramConfigs: the start-up loading shared by the server and the utility.

#include "libcore/app/programconfig.h"

#include <mutex>
#include <shared_mutex>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/preview/clsplugins.h"
#include "libkrl/krl_config.h"

int DRX_LoadProgramConfigs(KRL_Config* config, DRX_SyncConfigUser* userConfig, const char* confName, u32 accept) {
  // KRL_Config::Init refuses a name that could not be a plain file name.
  u32 error = 0;
  const char* name = confName != nullptr && confName[0] != '\0' ? confName : KRL_DEFAULT_CONF_NAME;
  if (!config->Init(confName, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to load product configuration.");
    DRX_Report()(DRX_LEVEL_ERROR, "Invalid configuration name - %s", name);
    return 0;
  }
  if (!config->LoadConfig(&error)) {
    // The next step for the administrator: the install step writes a missing one. Where a
    // damaged one was moved aside (by this load, or by an earlier one before the file went
    // missing) the text says which of the two it is, and where the copy is.
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to load product configuration.");
    const std::string damaged = KRL_DamagedConfigText(*config, error);
    if (!damaged.empty()) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s To install a new one, run: corvantile-setup -conf_name %s", damaged.c_str(),
                   name);
    } else {
      DRX_Report()(DRX_LEVEL_ERROR, "To install it, run: corvantile-setup -conf_name %s (%s: %s)", name,
                   config->GetConfigFileName(), DRX_GetErrorText(error).c_str());
    }
    return 0;
  }
  const u32 type = config->GetProductType();
  if (!KRL_IsServer(type) && !(accept == DRX_ACCEPT_WORKSTATION && type == KRL_PRODUCT_WORKSTATION)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Product configuration file is invalid.");
    return 0;
  }
  std::unique_lock<std::shared_mutex> lock(userConfig->GetConfigLock());
  if (!userConfig->Init(config, nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to load user configuration file.");
    return 0;
  }
  // An unusable stored configuration is kept aside and replaced by the defaults (with the
  // warning "User configuration file is corrupted. ..."); a file that merely cannot be read
  // now (access, I/O) is left alone and the program does not go on.
  if (!userConfig->LoadOrResetConfig(config, nullptr)) return 0;
  // File-matching rules of the plug-in kind classify with the plug-ins the user options list.
  DRX_InstallClassMatcher(config, userConfig);
  return 1;
}
