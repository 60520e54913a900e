// The utility's application object: construction, the configuration loading and the
// dispatcher. The usage text is in usage.cpp; word handlers of other groups in their own files.

#include "corvantile.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "libbase/drx_report.h"
#include "libcore/preview/clsplugins.h"

DRX_Corvantile::DRX_Corvantile() : DRX_CmdTool("corvantile") {
  user_config_.reset(new (std::nothrow) DRX_SyncConfigUser(&config_, GetOptions()));
  actions_ctrl_.reset(new (std::nothrow) DRX_SyncActionsCtrl(&config_, user_config_.get()));
  SetValid(user_config_ && user_config_->IsValid() && actions_ctrl_ && actions_ctrl_->IsValid() ? 1 : 0);
}

DRX_Corvantile::~DRX_Corvantile() {
  DRX_RemoveClassMatcher();  // it reads both configurations
  engine_.reset();  // uses both configurations and the controller
  actions_ctrl_.reset();
  user_config_.reset();
}

int DRX_Corvantile::Execute(int argc, char** argv) {
  std::printf("\nCorvantile Version %s (%s)\n\n", KRL_PRODUCT_VERSION, __DATE__);
  std::fflush(stdout);  // reports go to standard error; keep the banner first
  if (!IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_Corvantile");
    return 0;
  }
  if (!ParseCommandLine(argc, argv)) {
    Usage();
    return 0;
  }
  if (!LoadConfigurations()) return 0;

  const tagDRX_COMMAND_WORD* word = DRX_SelectCommandWord(GetOptions());
  if (word == nullptr) {
    Usage();
    return 0;
  }
  current_word_ = word;
  const DRX_WordHandler handler = word->handler != nullptr ? word->handler : &DRX_Corvantile::NotAvailable;
  const int result = (this->*handler)();
  current_word_ = nullptr;
  return result;
}

DRX_OptionKind DRX_Corvantile::GetOptionKind(const std::string& word) const { return DRX_GetWordKind(word.c_str()); }

int DRX_Corvantile::LoadConfigurations() {
  // -conf_name chooses the product configuration as in the other programs; KRL_Config::Init
  // refuses a name that could not be a plain file name.
  std::string confName;
  if (IsOption("conf_name") && !GetOptionValue("conf_name", &confName, DRX_MAX_NAME)) return 0;
  u32 error = 0;
  if (!config_.Init(confName.c_str(), &error) || !config_.LoadConfig(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to load product configuration.");
    return 0;
  }
  const u32 type = config_.GetProductType();
  if (type != KRL_PRODUCT_WORKSTATION && type != KRL_PRODUCT_SERVER && type != KRL_PRODUCT_SERVER_2) {
    DRX_Report()(DRX_LEVEL_ERROR, "Product configuration file is invalid.");
    return 0;
  }

  std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  if (!user_config_->Init(&config_, nullptr)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to load user configuration file.");
    return 0;
  }
  // An unusable stored configuration is kept aside and replaced by the defaults (with the
  // warning "User configuration file is corrupted. ..."); a file that merely cannot be read
  // now (access, I/O) is left alone and the word does not run.
  if (!user_config_->LoadOrResetConfig(&config_, nullptr)) return 0;
  // File-matching rules of the plug-in kind classify with the plug-ins the user options list.
  DRX_InstallClassMatcher(&config_, user_config_.get());
  return 1;
}

int DRX_Corvantile::Version() { return 1; }

int DRX_Corvantile::NotAvailable() {
  std::printf("The command -%s is not available in this build yet.\n",
              current_word_ != nullptr ? current_word_->word : "");
  return 0;
}
