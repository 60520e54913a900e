// The utility's application object: construction, the configuration loading and the
// dispatcher. The usage text is in usage.cpp; word handlers of other groups in their own files.

#include "corvantile.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "libbase/drx_report.h"
#include "libcore/app/programconfig.h"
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
  connect_profile_.reset();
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
  // Why requests failed comes after the word's own lines (never into a progress line).
  for (const std::string& line : request_failures_) std::printf("%s", line.c_str());
  request_failures_.clear();
  return result;
}

DRX_OptionKind DRX_Corvantile::GetOptionKind(const std::string& word) const { return DRX_GetWordKind(word.c_str()); }

int DRX_Corvantile::LoadConfigurations() {
  // -conf_name chooses the product configuration as in the other programs; KRL_Config::Init
  // refuses a name that could not be a plain file name.
  std::string confName;
  if (IsOption("conf_name") && !GetOptionValue("conf_name", &confName, DRX_MAX_NAME)) return 0;
  return DRX_LoadProgramConfigs(&config_, user_config_.get(), confName.c_str(), DRX_ACCEPT_WORKSTATION);
}

int DRX_Corvantile::Version() { return 1; }

int DRX_Corvantile::NotAvailable() {
  std::printf("The command -%s is not available in this build yet.\n",
              current_word_ != nullptr ? current_word_->word : "");
  return 0;
}
