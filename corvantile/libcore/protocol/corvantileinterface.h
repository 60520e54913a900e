// DRX_CorvantileInterface: what client programs hold for one server connection: the proxy,
// the login, and typed wrappers that turn the records of the operations into the system's
// objects (commands, configurations, history ...). The wrappers report their failures;
// the record operations stay available beside them.
#pragma once

#include <string>

#include "libcore/protocol/commandstatus.h"
#include "libcore/protocol/corvantileclient.h"

class KRL_Config;
class DRX_SyncConfigUser;
class DRX_SyncConfigList;
class DRX_SyncClusterConfig;
class DRX_SyncClusterOptions;
class DRX_DebugLog;
class DRX_SyncCommand;
class DRX_SyncActionList;
class DRX_ProcessLog;
class DRX_SyncHistoryCmd;
class DRX_NetShareList;
class DRX_NetUseList;
class DRX_KrlUserList;
class DRX_SyncHistory;
class DRX_SyncReportIndex;
class DRX_SyncReport;
class DRX_SpaceMonList;
class DRX_SpaceMon;

class DRX_CorvantileInterface : public DRX_CorvantileClient {
 public:
  DRX_CorvantileInterface();
  ~DRX_CorvantileInterface() override;

  // Logs in with the login data the server's login mode asks for. 1 when the exchange
  // worked (the caller tests *loginStatus == 1 for an accepted login).
  int Login(const char* userName, const char* password, u32* loginStatus, u32* clientUserId, u32* permissions);
  // What the server said about the last refused login (empty when it said nothing).
  const std::string& GetLoginMessage() const { return login_message_; }
  // The user name of the last accepted login (empty before one); a dialog that logs in to
  // another server offers it.
  const std::string& GetLoginUserName() const { return login_user_; }

  // The record operations of the same names stay visible beside the wrappers.
  using DRX_CorvantileClient::GetProductConfig;
  using DRX_CorvantileClient::SetProductConfig;
  using DRX_CorvantileClient::GetUserConfig;
  using DRX_CorvantileClient::SetUserConfig;
  using DRX_CorvantileClient::GetConfigList;
  using DRX_CorvantileClient::GetClusterConfig;
  using DRX_CorvantileClient::SetClusterConfig;
  using DRX_CorvantileClient::GetClusterOptions;
  using DRX_CorvantileClient::SetClusterOptions;
  using DRX_CorvantileClient::GetDebugLog;
  using DRX_CorvantileClient::GetCommandErrors;
  using DRX_CorvantileClient::GetCommandHistory;
  using DRX_CorvantileClient::GetNetShareList;
  using DRX_CorvantileClient::SetNetShareList;
  using DRX_CorvantileClient::GetNetUseList;
  using DRX_CorvantileClient::GetSyncHistory;
  using DRX_CorvantileClient::GetReportIndex;
  using DRX_CorvantileClient::GetReport;
  using DRX_CorvantileClient::GetCommandStatus;

  int GetProductConfig(KRL_Config* config);
  int SetProductConfig(KRL_Config* config);
  int GetUserConfig(KRL_Config* config, DRX_SyncConfigUser* user);
  int SetUserConfig(DRX_SyncConfigUser* user, u32 flags);
  int GetConfigList(DRX_SyncConfigList* list);
  int GetSavedConfig(const char* name, KRL_Config* config, DRX_SyncConfigUser* user);
  int SetSavedConfig(const char* name, DRX_SyncConfigUser* user);
  int GetClusterConfig(DRX_SyncClusterConfig* cluster);
  int SetClusterConfig(DRX_SyncClusterConfig* cluster);
  int GetClusterOptions(DRX_SyncClusterOptions* options);
  int SetClusterOptions(DRX_SyncClusterOptions* options);
  int GetDebugLog(u32 lastMessageId, u32 count, u32* logSessionId, DRX_DebugLog* log);
  int GetCommand(u32 commandId, DRX_SyncCommand* command);
  int SetCommand(u32 commandId, DRX_SyncCommand* command);
  int GetActions(u32 commandId, u32 startPos, u32 maxActions, DRX_SyncActionList* actions);
  int UpdateActions(u32 commandId, DRX_SyncActionList* actions);
  int GetCommandErrors(u32 commandId, DRX_ProcessLog* log);
  int GetCommandHistory(u32 commandId, DRX_SyncHistoryCmd* history);
  int GetNetShareList(DRX_NetShareList* shares);
  int SetNetShareList(DRX_NetShareList* shares);
  int GetNetUseList(DRX_NetUseList* uses);
  int GetUserList(DRX_KrlUserList* users);
  int GetSyncHistory(DRX_SyncHistory* history);
  int GetReportIndex(DRX_SyncReportIndex* index);
  int GetReport(u32 reportId, DRX_SyncReport* report);
  int GetSpaceMonitorList(DRX_SpaceMonList* monitors, u32 addRuntimeData);
  int AddSpaceMonitor(DRX_SpaceMon* monitor);
  int SetSpaceMonitor(u32 monitorId, DRX_SpaceMon* monitor);
  int GetSpaceMonitor(u32 monitorId, u32 addRuntimeData, DRX_SpaceMon* monitor);
  int GetCommandStatus(u32 commandId, u32 mode, tagDRX_SYNC_COMMAND_STATUS* status);

 private:
  std::string login_message_;  // of the last Login
  std::string login_user_;     // of the last accepted Login
};
