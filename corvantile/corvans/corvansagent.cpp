// DRX_CorvantileAgent: the information and status operations of this build.

#include "corvans/corvansagent.h"

#include <mutex>
#include <shared_mutex>

#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"

// Fills the caller's out-pointers, which must not be null, from the product configuration, the
// user configuration shared with the rest of the server, and the operating system. The overrides
// here return 1, while operations without an override end in NotAvailable and return 0.
DRX_CorvantileAgent::DRX_CorvantileAgent(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_DebugLog* debugLog,
                                         DRX_Event* stopServerEvent, DRX_VirtualCmdServer* server,
                                         DRX_NetServerAgent* connection, DRX_CorvantileCtrl* controller)
    : config_(config),
      user_config_(userConfig),
      debug_log_(debugLog),
      stop_server_event_(stopServerEvent),
      server_(server),
      connection_(connection),
      controller_(controller) {
  // The operations below dereference both configurations, so these two alone decide validity.
  SetValid(config != nullptr && userConfig != nullptr ? 1 : 0);
}

int DRX_CorvantileAgent::GetStatus(u32* serverStatus, u32* commandsStatusId) {
  *serverStatus = 1;
  *commandsStatusId = user_config_->GetCommandsStatus();  // the one read without the lock
  return 1;
}

int DRX_CorvantileAgent::GetServerInfo(u32* productType, std::string* version, std::string* hostName) {
  // The lookup's result is not checked; starting empty means a call that writes nothing yields an
  // empty name.
  char host[DRX_MAX_NAME] = "";
  DRX_GetHostName(host, sizeof host);
  *productType = config_->GetProductType();
  *version = KRL_PRODUCT_VERSION;
  *hostName = host;
  return 1;
}

int DRX_CorvantileAgent::GetServerInfoEx(u32* productType, std::string* version, std::string* hostName,
                                         u32* enableOsLogon, u32* serverLogonMode) {
  // Done before locking, so the host name lookup does not hold up writers of the configuration.
  GetServerInfo(productType, version, hostName);
  // Held until return, so both settings come from the same state; other readers may still enter.
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  *enableOsLogon = static_cast<u32>(user_config_->GetEnableOsLogon());
  *serverLogonMode = user_config_->GetServerLogonMode();
  return 1;
}

int DRX_CorvantileAgent::GetServiceInfo(std::string* hostName, std::string* userName) {
  char host[DRX_MAX_NAME] = "";
  char user[DRX_MAX_NAME] = "";
  DRX_GetHostName(host, sizeof host);
  DRX_GetUserName(user, sizeof user);
  *hostName = host;
  *userName = user;
  return 1;
}

// Only reports; no state changes here.
int DRX_CorvantileAgent::Suspend() {
  DRX_Report()(DRX_LEVEL_INFO, "%s Suspended", KRL_GetProductName(config_->GetProductType()));
  return 1;
}

// Also called by the command server with a request's command name: "X" gives
// "DRX_CorvantileAgent::X: X is not available in this build".
int DRX_CorvantileAgentCore::NotAvailable(const char* operation) {
  DRX_Report()(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::%s: %s is not available in this build", operation, operation);
  return 0;
}
