// DRX_CorvantileAgent: the server's side of one client connection. The command server's
// dispatcher calls the agent of the connection for every request, after it checked the login
// and the operation's permission bit; the agent reads and changes the server's configuration
// and drives runs through the task manager.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvans/agent/agenthost.h"
#include "corvans/service/commandservice.h"
#include "libcore/protocol/corvantilevirtual.h"

class DRX_DebugLog;
class DRX_KrlUser;
class DRX_KrlUserList;
class DRX_SpaceMonList;
class DRX_NetServerAgent;
class DRX_SyncCommand;
class DRX_SyncConfigList;
class DRX_SyncConfigUser;

// The agent's identity before a login matched an account: every permission check passes.
inline constexpr u32 DRX_AGENT_NO_USER = 0xFFFFFFFF;

// Locking: the agent has no lock of its own and takes none of the configuration's: it reads
// and changes commands and the configuration, and drives runs, only through the host's
// command service, which locks (see commandservice.h). Requests of one connection never
// overlap, so the agent's own members belong to its connection's thread.
// The outcome of one service call whose refusal goes back to the client as the reply's
// reason (the text the service refused with), so that a client says why each time without
// reading the server's log. Made for one call: `Service()->X(..., ReplyReason())`; the
// reason is handed over when the temporary ends, right after the call.
class DRX_ReplyReason {
 public:
  explicit DRX_ReplyReason(DRX_NetServerAgent* connection) : connection_(connection) {}
  ~DRX_ReplyReason();
  DRX_ReplyReason(const DRX_ReplyReason&) = delete;
  DRX_ReplyReason& operator=(const DRX_ReplyReason&) = delete;
  operator DRX_ServiceOutcome*() { return &outcome_; }

 private:
  DRX_NetServerAgent* const connection_;
  DRX_ServiceOutcome outcome_;
};

// Record file type of the list of the commands a commit replaces, kept while it runs.
inline constexpr u32 DRX_COMMIT_REPLACED_FILE_TYPE = 1021;

// At a start of the server, before it serves a connection: removes what configuration copies
// cut off by the server's end left behind: every staging of a copy (saved configurations named
// by DRX_IsCopyConfigName with DRX_SYNC_STAGING_SUFFIX), and the state files of the commands a
// commit replaced when the commit was cut off after the new list was saved (agent_configs.cpp).
void DRX_FinishCutOffConfigCopies(DRX_AgentHost* host);

class DRX_CorvantileAgent : public DRX_CorvantileVirtual {
 public:
  // None of the pointers is owned; all outlive the agent (the factory deletes its agents
  // before the controller's objects go). The host gives the command service.
  DRX_CorvantileAgent(DRX_DebugLog* debugLog, DRX_AgentHost* host, DRX_NetServerAgent* connection);
  // Deletes the commands the connection added and never set (its unset adds, see
  // DeleteCommand); forgets the connection's place in preview lists; deletes the stagings of
  // configuration copies the connection stored and left (DropOwnStagings); reports "Disconnected:
  // <user>@<host> from <peer address:port>" when a login named both (the address as the server saw it, as
  // "Connected:" has it: the host name is the client's own word).
  ~DRX_CorvantileAgent() override;
  DRX_CorvantileAgent(const DRX_CorvantileAgent&) = delete;
  DRX_CorvantileAgent& operator=(const DRX_CorvantileAgent&) = delete;

  int IsLocalInterface() override { return 1; }

  // The connection's id, the key of its place in preview lists; DRX_INVALID_ID until the
  // factory sets it right after construction.
  u32 GetAgentId() const { return agent_id_; }
  void SetAgentId(u32 id) { agent_id_ = id; }
  u32 GetClientUserId() const { return client_user_id_; }

  // The server status record and the commands status list, filled into `record`. The
  // commands status list leaves `record` to the caller also when it fails.
  int BuildServerStatusObj(DRX_ConfigObj* record);
  int BuildCommandsStatusList(DRX_ConfigObj* record);

  // ---- Login, server information and status (agent_status.cpp) ----
  int LoginEx2(DRX_ConfigObj* loginData, DRX_ConfigObj** loginResults) override;
  int GetStatus(u32* serverStatus, u32* commandsStatusId) override;
  int GetStatusEx(DRX_ConfigObj** serverStatus, DRX_ConfigObj** commandsStatus) override;
  int GetStatusEx2(DRX_ConfigObj** serverStatus, DRX_ConfigObj** commandsStatus,
                   DRX_ConfigObj** monitorsStatus) override;
  int GetCommandStatusList(u32* commandsStatusId, DRX_ConfigObj** statusListObj) override;
  int GetServerStatus(DRX_ConfigObj** statusObj) override;
  int GetServerInfo(u32* serverProductType, std::string* serverVersion, std::string* serverHostName) override;
  int GetServerInfoEx(u32* serverProductType, std::string* serverVersion, std::string* serverHostName,
                      u32* enableOsLogon, u32* serverLogonMode) override;
  int GetServiceInfo(std::string* serviceHostName, std::string* serviceUserName) override;
  int Suspend() override;

  // ---- The command list and single commands (agent_commands.cpp) ----
  int GetCommandCount(u32* commandCount) override;
  int GetCommandInfo(u32 index, u32* commandId, std::string* name, u32* status) override;
  int GetCommandInfoByName(const char* commandName, u32* commandId, u32* status) override;
  int IsCommandExists(const char* name, u32* status) override;
  int GetCommandList(DRX_ConfigObj** commandListObj) override;
  int GetCommandObj(u32 commandId, DRX_ConfigObj** commandObj) override;
  int SortCommandList(u32 mode) override;
  int AddCommand(const char* name, u32* newCommandId) override;
  int CopyCommand(u32 commandId, const char* newName, u32* newCommandId) override;
  int RenameCommand(u32 commandId, const char* newName) override;
  int MoveCommandUp(u32 commandId) override;
  int MoveCommandDown(u32 commandId) override;
  int SetCommandObj(u32 commandId, DRX_ConfigObj* commandObj) override;
  int SetCommandStatus(u32 commandId, u32 commandStatus) override;
  // With the delete right, any command that is not running. The dispatcher lets the add
  // right through too (DRX_OP_OWN_ADDS): then only a command this connection added and that
  // has not been changed since (a refused add, import or test taken back); any other id is
  // refused as the delete right's refusal.
  int DeleteCommand(u32 commandId) override;
  int DeleteAllCommands(u32* commandCount) override;
  int CheckSyncState(u32 commandId, u32* status, std::string* statusString) override;
  int GetStateFileName(u32 commandId, u32 pairId, u32* status, std::string* fileName) override;

  // ---- Run control, run data, history, speed and priority (agent_commands.cpp) ----
  int StartCommand(u32 commandId, u32 procMode, u32 startMode) override;
  int PauseCommand(u32 commandId) override;
  int ResumeCommand(u32 commandId) override;
  int StopCommand(u32 commandId) override;
  int StartAllCommands(u32 startMode, u32* commandCount) override;
  int PauseAllCommands(u32* commandCount) override;
  int ResumeAllCommands(u32* commandCount) override;
  int StopAllCommands(u32* commandCount) override;
  int GetActionsObj(u32 commandId, u32 startPos, u32 maxActions, DRX_ConfigObj** actionsObj) override;
  int UpdateActionsObj(u32 commandId, DRX_ConfigObj* actionsObj) override;
  int GetCommandResults(u32 commandId, DRX_ConfigObj** resultsObj) override;
  int GetCommandProgress(u32 commandId, u32 addPendingActions, DRX_ConfigObj** statusObj) override;
  int GetCommandErrors(u32 commandId, DRX_ConfigObj** errorsObj) override;
  int GetCommandHistory(u32 commandId, DRX_ConfigObj** historyObj) override;
  int ClearCommandHistory(u32 commandId) override;
  int SetPerfMode(u32 commandId, u32 perfMode) override;
  int SetSyncPriority(u32 commandId, u32 syncPriority, u32 savePriority) override;

  // ---- Change monitor, timer and schedule of a command (agent_commands.cpp) ----
  int EnableCommandMonitor(u32 commandId, u32 monitorMode, u32 monitorThreshold) override;
  int DisableCommandMonitor(u32 commandId) override;
  int EnableCommandTimer(u32 commandId, u32 timerValue, u32 timerUnits) override;
  int DisableCommandTimer(u32 commandId) override;
  int EnableCommandSchedule(u32 commandId, u32 mode, u32 hour, u32 min, u32 sec) override;
  int DisableCommandSchedule(u32 commandId) override;

  // ---- Status records of one command (agent_status.cpp) ----
  int GetCommandStatus(u32 commandId, u32 mode, DRX_ConfigObj** statusObj) override;
  int GetCommandStatusEx(u32 commandId, DRX_ConfigObj** statusObj) override;
  int GetCommandStatusFull(u32 commandId, u32* sessionId, u32* procMode, u32* procStatus, std::string* statusString,
                           u32* perfMode, u32* progress, u32* errorCount, DRX_ConfigObj** statusObj) override;
  int GetCommandStatusLabels(u32 commandId, DRX_ConfigObj** statusLabels) override;
  int GetCommandStatusLabelsEx(u32 commandId, u32 statusMask, DRX_ConfigObj** statusLabels) override;
  int GetCommandStatusAP(u32 commandId, u32* commandStatus) override;

  // ---- Administration (agent_admin.cpp). Secrets in records go in clear to a peer with
  //      permission 32 and blank to others; account passwords in clear only with 64. Every
  //      change is saved before the operation succeeds. ----
  int GetDebugLog(u32 lastMessageId, u32 count, u32* logSessionId, DRX_ConfigObj** debugLogObj) override;
  int ClearDebugLog() override;
  int SendStatusReport(const char* emailAddress, const char* subject, u32 format) override;
  int ResetTasksStatistics() override;
  int GetProductConfig(DRX_ConfigObj** config) override;
  int SetProductConfig(DRX_ConfigObj* config) override;
  int GetUserConfig(DRX_ConfigObj** config) override;
  int SetUserConfig(DRX_ConfigObj* config, u32 flags) override;
  int GetAdvancedOption(const char* name, u32* value) override;
  int SetAdvancedOption(const char* name, u32 value) override;
  int SetServerUserName(const char* userName) override;
  int SetServerPassword(const char* password) override;
  int SetServerPort(u32 port) override;
  int StartWebServer() override;
  int StopWebServer() override;
  int StopServer() override;
  int ConnectNetworkDrive(const char* localName, const char* remoteName, const char* userName, const char* password,
                          u32* status, u32* errorCode) override;
  int DisconnectNetworkDrive(const char* resourceName, u32 force, u32* status, u32* errorCode) override;
  int GetAvailableDiskLetters(DRX_ConfigObj** letters) override;
  int GetNetShareList(DRX_ConfigObj** netShareListObj) override;
  int SetNetShareList(DRX_ConfigObj* netShareListObj) override;
  int GetNetUseList(DRX_ConfigObj** netUseList) override;
  int GetSpaceMonitorListObj(DRX_ConfigObj** spaceMonListObj, u32 addRuntimeData) override;
  int GetSpaceMonitorsStatusObj(DRX_ConfigObj** monitorsStatus) override;
  int AddSpaceMonitorObj(DRX_ConfigObj* spaceMonObj) override;
  int SetSpaceMonitorObj(u32 monitorId, DRX_ConfigObj* spaceMonObj) override;
  int GetSpaceMonitorObj(u32 monitorId, u32 addRuntimeData, DRX_ConfigObj** spaceMonObj) override;
  int EnableSpaceMonitor(u32 monitorId, u32 status) override;
  int EnableAllSpaceMonitors(u32 status, u32* monitorCount) override;
  int MoveSpaceMonitorUp(u32 monitorId) override;
  int MoveSpaceMonitorDown(u32 monitorId) override;
  int DeleteSpaceMonitor(u32 monitorId) override;
  int DeleteAllSpaceMonitors() override;
  int GetUserListObj(DRX_ConfigObj** userListObj) override;
  int IsUserExists(const char* userName, u32* status) override;
  int AddUser(const char* userName, const char* password, u32 permissions, u32* userId) override;
  int GetUserObj(const char* userName, DRX_ConfigObj** userObj) override;
  int SetUserObj(const char* userName, DRX_ConfigObj* userObj) override;
  int MoveUserUp(const char* userName) override;
  int MoveUserDown(const char* userName) override;
  int DeleteUser(const char* userName) override;
  int DeleteAllUsers() override;
  int GetSyncHistory(DRX_ConfigObj** historyObj) override;
  int GetReportIndex(DRX_ConfigObj** indexObj) override;
  int GetReport(u32 reportId, DRX_ConfigObj** reportObj) override;

  // ---- Saved configurations (agent_configs.cpp): the host's DRX_SyncConfigList; records
  //      go to and come from the peer with secrets by its permissions ----
  int GetConfigList(DRX_ConfigObj** configListObj) override;
  int IsConfigExists(const char* configName, u32* status) override;
  int SaveConfig(const char* configName) override;
  int LoadConfig(const char* configName) override;
  int GetConfig(const char* configName, DRX_ConfigObj** configObj) override;
  int SetConfig(const char* configName, DRX_ConfigObj* configObj) override;
  int CheckConfigSyncState(const char* configName, const char* commandName, u32* status,
                           std::string* statusString) override;
  int GetConfigStateFileName(const char* configName, const char* commandName, u32 pairId, u32* status,
                             std::string* fileName) override;
  int DeleteConfig(const char* configName) override;
  // Makes the snapshot's command list (under ids this server has not given) and its parts
  // `flags` the running configuration's in one step, every task stopped first, with the state
  // files the snapshot holds for its commands (a command without them starts with none). The
  // snapshot stays (the caller deletes its staging).
  int CommitConfig(const char* configName, u32 flags) override;

  // ---- The cluster (agent_cluster.cpp): settings and options read into a fresh copy and
  //      saved before they replace the stored ones ----
  int GetClusterConfig(DRX_ConfigObj** clusterConfigObj) override;
  int SetClusterConfig(DRX_ConfigObj* clusterConfigObj) override;
  int GetClusterOptions(DRX_ConfigObj** clusterOptionsObj) override;
  int SetClusterOptions(DRX_ConfigObj* clusterOptionsObj) override;
  int GetClusterStatus(u32* clusterEnabled, u32* clusterStatus, u32* serverStatus, u64* onlineTime, u64* offlineTime,
                       u32* errorCount) override;
  int EnableCluster() override;
  int DisableCluster() override;

 protected:
  // Guards for the cases the dispatcher's table does not cover: reports and fails when the
  // connection is not logged in / its granted permissions lack the bit.
  int CheckLogin();
  int CheckPermission(u32 bit);

 private:
  using BlockFill = DRX_CommandService::BlockFill;
  using RecordFill = std::function<int(DRX_ConfigObj*)>;

  DRX_CommandService* Service() const { return host_->GetCommandService(); }
  // The service's view of this connection for `method` (and the report of an unknown
  // command id, when the operation has its own).
  DRX_ServiceCaller Caller(const char* method, const char* invalidIdFormat = nullptr) const;
  // The outcome argument of a service call whose refusal the reply explains.
  DRX_ReplyReason ReplyReason() const { return DRX_ReplyReason(connection_); }
  // A change of one command through the service; `successFormat` (optional) is reported
  // with the command's name at level 3 once it lasted.
  int ChangeCommand(const char* method, u32 id, const char* successFormat, u32 timer,
                    const DRX_CommandService::CommandMutate& change, const char* invalidFormat = nullptr);
  // A run operation that needs the command's task: reports "<method>: <name> - command is
  // not active." when it has none.
  int RequireTask(const char* method, u32 id, std::string* name);
  // A run-data request (actions, progress, errors) whose "Output" is handed out.
  int FetchTaskOutput(const char* method, u32 code, u32 id, u32 wait, const BlockFill& fill, DRX_ConfigObj** out,
                      u32 parameter = DRX_INVALID_ID);
  // Writes a user configuration for this peer: secrets in clear with permission 32, account
  // passwords as SerializeAccounts writes them. Caller holds its lock (shared).
  int SerializeForPeer(DRX_SyncConfigUser* user, DRX_ConfigObj* record) const;
  // Writes accounts for this peer: a password in clear only when the connection holds
  // permission 64 and every permission of that account (the server account holds all),
  // blank otherwise. Caller holds the configuration lock (shared).
  int SerializeAccounts(const DRX_KrlUserList* users, DRX_ConfigObj* record) const;
  int SerializeAccount(const DRX_KrlUser* user, DRX_ConfigObj* record) const;
  // The record parts a peer may set: the accounts only with permission 64.
  u32 PeerConfigParts(u32 flags) const;
  // The host's saved configurations; null (reported for `method`) when there are none.
  DRX_SyncConfigList* ConfigList(const char* method) const;
  // The secrets mode of records for this connection: plain when its granted permissions hold
  // `bit`, else omitted.
  u32 SecretsFor(u32 bit) const;
  // The permissions the connection's login granted.
  u32 Granted() const;
  // A new record `name` filled by `fill`, handed to *out; on failure reports `fillFailure`
  // (when given), deletes the record and fails.
  static int HandOutRecord(DRX_ConfigObj** out, const char* name, const char* fillFailure, const RecordFill& fill);
  // A change of parts of the user configuration through the service (`change` runs under
  // its exclusive lock; the parts come back when it or the save fails).
  int ChangeAndSave(const char* method, u32 parts, const std::function<int(DRX_SyncConfigUser*)>& change);
  // Space-monitor changes through the service (part DRX_PART_SPACE_MONITORS), and reads.
  int ChangeMonitors(const std::function<int(DRX_SpaceMonList*)>& change);
  int ReadMonitors(const std::function<int(DRX_SpaceMonList*)>& read);
  // The account of that name (caller holds the configuration lock); an unknown name reports
  // "DRX_CorvantileAgent::GetUserObj: invalid user name - <name>".
  static int FindUser(DRX_SyncConfigUser* config, const char* userName, DRX_KrlUser** user);
  // A login grants, and acts on accounts holding, only permissions it holds itself (the
  // server account holds all): 1 when every bit of `permissions` is the connection's; else
  // reported (the connection's first refusal only) and 0.
  int MayGrant(const char* method, const char* userName, u32 permissions);
  // Runs `change` on the account list through the service (part KRL_PART_USERS); refused
  // when MayGrant does not allow acting on the named account.
  int ChangeUser(const char* method, const char* userName, const std::function<void(DRX_KrlUserList*)>& change);
  // The first refusal of the connection: 1 when it is to be reported.
  bool TakeRefusalReport();
  // The stagings of configuration copies that this connection stored (SetConfig) and did not
  // delete: its copy was cut off, or ended before its delete; they go with the connection.
  void DropOwnStagings();
  // The commands status list row of one command (caller holds the configuration lock).
  static int AddCommandStatus(DRX_ConfigObj* list, DRX_SyncCommand* command, const DRX_CommandView& view);

  // Written by the factory right after construction, then read by the connection's thread.
  u32 agent_id_ = DRX_INVALID_ID;
  // What marks the commands this connection adds as its unset adds (DRX_ServiceCaller::
  // add_token): unique in the process, set at construction.
  const u64 add_token_;
  // The connection's thread only (requests of one connection never overlap).
  u32 client_user_id_ = DRX_AGENT_NO_USER;
  int logged_in_ = 0;
  std::string host_name_;
  std::string user_name_;
  std::string peer_address_;  // of the connection, as the server saw it at the login
  std::vector<std::string> stagings_;  // stored by this connection, see DropOwnStagings
  // Set at construction; the objects lock themselves (see above).
  DRX_DebugLog* const debug_log_;
  DRX_AgentHost* const host_;
  DRX_NetServerAgent* const connection_;
};
