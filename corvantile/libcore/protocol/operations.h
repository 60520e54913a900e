// The command interface's operations: one row per operation, in the interface's fixed
// order, with who may call it and its parameters (kind and wire name, in argument order).
// The interface, the client proxy and the server's dispatcher are all generated from this
// table; adding an operation means adding one row.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_types.h"

// Who may call an operation: anyone (no login), any logged-in client, or a logged-in client
// whose granted permission mask has the bit (1 history and reports, 2 clear history,
// 32 server configuration, 64 user accounts, 128 add commands, 256 edit commands,
// 512 delete commands, 1024 run control).
inline constexpr u32 DRX_OP_OPEN = 0xFFFFFFFFu;
inline constexpr u32 DRX_OP_LOGIN = 0;
// Added to a permission bit: a client with the add right (128) passes too, and the server's
// agent then allows the operation only on a command its own connection added and has not
// set (DeleteCommand: a refused add is taken back by the account that made it).
inline constexpr u32 DRX_OP_OWN_ADDS = 0x80000000u;

// A wire name as a template argument: DRX_InU32<"CommandId">.
template <size_t N>
struct DRX_WireName {
  char text[N]{};
  consteval DRX_WireName(const char (&name)[N]) {  // NOLINT: implicit on purpose
    for (size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

enum class DRX_ArgKind { InU32, InText, InRecord, OutU32, OutU64, OutText, OutRecord };

template <DRX_ArgKind Kind>
struct DRX_ArgParam;
template <> struct DRX_ArgParam<DRX_ArgKind::InU32> { using Type = u32; };
template <> struct DRX_ArgParam<DRX_ArgKind::InText> { using Type = const char*; };
template <> struct DRX_ArgParam<DRX_ArgKind::InRecord> { using Type = DRX_ConfigObj*; };
template <> struct DRX_ArgParam<DRX_ArgKind::OutU32> { using Type = u32*; };
template <> struct DRX_ArgParam<DRX_ArgKind::OutU64> { using Type = u64*; };
// Text outputs are whole strings: paths and status texts are never cut.
template <> struct DRX_ArgParam<DRX_ArgKind::OutText> { using Type = std::string*; };
template <> struct DRX_ArgParam<DRX_ArgKind::OutRecord> { using Type = DRX_ConfigObj**; };

// One parameter: its kind, its wire name and the C++ type of the argument.
template <DRX_ArgKind Kind, DRX_WireName Name>
struct DRX_Arg {
  static constexpr DRX_ArgKind kKind = Kind;
  static constexpr const char* kName = Name.text;
  static constexpr bool kInput = Kind == DRX_ArgKind::InU32 || Kind == DRX_ArgKind::InText || Kind == DRX_ArgKind::InRecord;
  static constexpr bool kRecord = Kind == DRX_ArgKind::InRecord || Kind == DRX_ArgKind::OutRecord;
  using Param = typename DRX_ArgParam<Kind>::Type;
};

template <DRX_WireName N> using DRX_InU32 = DRX_Arg<DRX_ArgKind::InU32, N>;
template <DRX_WireName N> using DRX_InText = DRX_Arg<DRX_ArgKind::InText, N>;
template <DRX_WireName N> using DRX_InRecord = DRX_Arg<DRX_ArgKind::InRecord, N>;
template <DRX_WireName N> using DRX_OutU32 = DRX_Arg<DRX_ArgKind::OutU32, N>;
template <DRX_WireName N> using DRX_OutU64 = DRX_Arg<DRX_ArgKind::OutU64, N>;
template <DRX_WireName N> using DRX_OutText = DRX_Arg<DRX_ArgKind::OutText, N>;
template <DRX_WireName N> using DRX_OutRecord = DRX_Arg<DRX_ArgKind::OutRecord, N>;

template <class... A>
struct DRX_OpArgs {};

// What an operation's request carries besides its name: numbers alone, texts, or records.
enum class DRX_OpInput : u8 { kNumbers, kTexts, kRecords };
template <class... A>
inline constexpr DRX_OpInput DRX_OpInputOf = (false || ... || (A::kKind == DRX_ArgKind::InRecord))
                                                 ? DRX_OpInput::kRecords
                                             : (false || ... || (A::kKind == DRX_ArgKind::InText)) ? DRX_OpInput::kTexts
                                                                                                    : DRX_OpInput::kNumbers;
// The C++ signature of an operation with these parameters.
template <class... A>
using DRX_OpSignature = int(typename A::Param...);

// clang-format off
// OP(name, access, parameters...): parameters in argument order; inputs are sent in that
// order, outputs read in that order (fields first, then records).
#define DRX_CORVANTILE_OPERATIONS(OP) \
  OP(GetDebugLog, DRX_OP_LOGIN, DRX_InU32<"LastMessageId">, DRX_InU32<"Count">, DRX_OutU32<"LogSessionId">, DRX_OutRecord<"DebugLogObj">) \
  OP(ClearDebugLog, 32) \
  OP(GetStatus, DRX_OP_OPEN, DRX_OutU32<"ServerStatus">, DRX_OutU32<"CommandsStatusId">) \
  OP(GetStatusEx, DRX_OP_LOGIN, DRX_OutRecord<"ServerStatus">, DRX_OutRecord<"CommandsStatus">) \
  OP(GetStatusEx2, DRX_OP_LOGIN, DRX_OutRecord<"ServerStatus">, DRX_OutRecord<"CommandsStatus">, DRX_OutRecord<"MonitorsStatus">) \
  OP(GetServerInfo, DRX_OP_OPEN, DRX_OutU32<"ServerProductType">, DRX_OutText<"ServerVersion">, DRX_OutText<"ServerHostName">) \
  OP(GetServerInfoEx, DRX_OP_OPEN, DRX_OutU32<"ServerProductType">, DRX_OutText<"ServerVersion">, DRX_OutText<"ServerHostName">, DRX_OutU32<"EnableOsLogon">, DRX_OutU32<"ServerLogonMode">) \
  OP(GetServerStatus, DRX_OP_LOGIN, DRX_OutRecord<"StatusObj">) \
  OP(GetServiceInfo, DRX_OP_LOGIN, DRX_OutText<"ServiceHostName">, DRX_OutText<"ServiceUserName">) \
  OP(SendStatusReport, 1, DRX_InText<"EmailAddress">, DRX_InText<"Subject">, DRX_InU32<"Format">) \
  OP(ResetTasksStatistics, 32) \
  OP(GetProductConfig, DRX_OP_LOGIN, DRX_OutRecord<"Config">) \
  OP(SetProductConfig, 32, DRX_InRecord<"Config">) \
  OP(GetUserConfig, DRX_OP_LOGIN, DRX_OutRecord<"Config">) \
  OP(SetUserConfig, 32, DRX_InRecord<"Config">, DRX_InU32<"Flags">) \
  OP(GetConfigList, DRX_OP_LOGIN, DRX_OutRecord<"ConfigListObj">) \
  OP(IsConfigExists, DRX_OP_LOGIN, DRX_InText<"ConfigName">, DRX_OutU32<"Status">) \
  OP(SaveConfig, 32, DRX_InText<"ConfigName">) \
  OP(LoadConfig, 32, DRX_InText<"ConfigName">) \
  OP(GetConfig, DRX_OP_LOGIN, DRX_InText<"ConfigName">, DRX_OutRecord<"ConfigObj">) \
  OP(SetConfig, 32, DRX_InText<"ConfigName">, DRX_InRecord<"ConfigObj">) \
  OP(CheckConfigSyncState, DRX_OP_LOGIN, DRX_InText<"ConfigName">, DRX_InText<"CommandName">, DRX_OutU32<"Status">, DRX_OutText<"StatusString">) \
  OP(GetConfigStateFileName, DRX_OP_LOGIN, DRX_InText<"ConfigName">, DRX_InText<"CommandName">, DRX_InU32<"PairId">, DRX_OutU32<"Status">, DRX_OutText<"FileName">) \
  OP(DeleteConfig, 32, DRX_InText<"ConfigName">) \
  OP(GetClusterConfig, DRX_OP_LOGIN, DRX_OutRecord<"ClusterConfigObj">) \
  OP(SetClusterConfig, 32, DRX_InRecord<"ClusterConfigObj">) \
  OP(GetClusterOptions, DRX_OP_LOGIN, DRX_OutRecord<"ClusterOptionsObj">) \
  OP(SetClusterOptions, 32, DRX_InRecord<"ClusterOptionsObj">) \
  OP(GetClusterStatus, DRX_OP_LOGIN, DRX_OutU32<"ClusterEnabled">, DRX_OutU32<"ClusterStatus">, DRX_OutU32<"ServerStatus">, DRX_OutU64<"OnlineTime">, DRX_OutU64<"OfflineTime">, DRX_OutU32<"ErrorCount">) \
  OP(EnableCluster, 32) \
  OP(DisableCluster, 32) \
  OP(GetAdvancedOption, DRX_OP_OPEN, DRX_InText<"Name">, DRX_OutU32<"Value">) \
  OP(SetAdvancedOption, 32, DRX_InText<"Name">, DRX_InU32<"Value">) \
  OP(SetServerUserName, 32, DRX_InText<"UserName">) \
  OP(SetServerPassword, 32, DRX_InText<"Password">) \
  OP(SetServerPort, 32, DRX_InU32<"Port">) \
  OP(StartWebServer, 32) \
  OP(StopWebServer, 32) \
  OP(StopServer, 32) \
  OP(Suspend, 32) \
  OP(LoginEx2, DRX_OP_OPEN, DRX_InRecord<"LoginData">, DRX_OutRecord<"LoginResults">) \
  OP(GetCommandCount, DRX_OP_LOGIN, DRX_OutU32<"CommandCount">) \
  OP(GetCommandInfo, DRX_OP_LOGIN, DRX_InU32<"Index">, DRX_OutU32<"CommandId">, DRX_OutText<"Name">, DRX_OutU32<"Status">) \
  OP(GetCommandInfoByName, DRX_OP_LOGIN, DRX_InText<"CommandName">, DRX_OutU32<"CommandId">, DRX_OutU32<"Status">) \
  OP(GetCommandStatus, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_InU32<"Mode">, DRX_OutRecord<"StatusObj">) \
  OP(GetCommandStatusEx, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_OutRecord<"StatusObj">) \
  OP(GetCommandStatusLabels, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_OutRecord<"StatusLabels">) \
  OP(GetCommandStatusLabelsEx, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_InU32<"StatusMask">, DRX_OutRecord<"StatusLabels">) \
  OP(GetCommandStatusFull, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_OutU32<"SessionId">, DRX_OutU32<"ProcMode">, DRX_OutU32<"ProcStatus">, DRX_OutText<"StatusString">, DRX_OutU32<"PerfMode">, DRX_OutU32<"Progress">, DRX_OutU32<"ErrorCount">, DRX_OutRecord<"StatusObj">) \
  OP(IsCommandExists, DRX_OP_LOGIN, DRX_InText<"Name">, DRX_OutU32<"Status">) \
  OP(SetCommandStatus, 256, DRX_InU32<"CommandId">, DRX_InU32<"CommandStatus">) \
  OP(GetCommandStatusAP, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_OutU32<"CommandStatus">) \
  OP(CopyCommand, 256, DRX_InU32<"CommandId">, DRX_InText<"NewName">, DRX_OutU32<"NewCommandId">) \
  OP(RenameCommand, 256, DRX_InU32<"CommandId">, DRX_InText<"NewName">) \
  OP(GetCommandList, DRX_OP_LOGIN, DRX_OutRecord<"CommandListObj">) \
  OP(GetCommandStatusList, DRX_OP_LOGIN, DRX_OutU32<"CommandsStatusId">, DRX_OutRecord<"StatusListObj">) \
  OP(SortCommandList, 256, DRX_InU32<"Mode">) \
  OP(AddCommand, 128, DRX_InText<"Name">, DRX_OutU32<"NewCommandId">) \
  OP(DeleteCommand, 512 | DRX_OP_OWN_ADDS, DRX_InU32<"CommandId">) \
  OP(DeleteAllCommands, 512, DRX_OutU32<"CommandCount">) \
  OP(MoveCommandUp, 256, DRX_InU32<"CommandId">) \
  OP(MoveCommandDown, 256, DRX_InU32<"CommandId">) \
  OP(GetCommandObj, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_OutRecord<"CommandObj">) \
  OP(SetCommandObj, 256, DRX_InU32<"CommandId">, DRX_InRecord<"CommandObj">) \
  OP(StartCommand, 1024, DRX_InU32<"CommandId">, DRX_InU32<"ProcMode">, DRX_InU32<"StartMode">) \
  OP(PauseCommand, 1024, DRX_InU32<"CommandId">) \
  OP(ResumeCommand, 1024, DRX_InU32<"CommandId">) \
  OP(StopCommand, 1024, DRX_InU32<"CommandId">) \
  OP(StartAllCommands, 1024, DRX_InU32<"StartMode">, DRX_OutU32<"CommandCount">) \
  OP(PauseAllCommands, 1024, DRX_OutU32<"CommandCount">) \
  OP(ResumeAllCommands, 1024, DRX_OutU32<"CommandCount">) \
  OP(StopAllCommands, 1024, DRX_OutU32<"CommandCount">) \
  OP(GetActionsObj, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_InU32<"StartPos">, DRX_InU32<"MaxActions">, DRX_OutRecord<"ActionsObj">) \
  OP(UpdateActionsObj, 1024, DRX_InU32<"CommandId">, DRX_InRecord<"ActionsObj">) \
  OP(GetCommandResults, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_OutRecord<"ResultsObj">) \
  OP(GetCommandProgress, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_InU32<"AddPendingActions">, DRX_OutRecord<"StatusObj">) \
  OP(GetCommandErrors, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_OutRecord<"ErrorsObj">) \
  OP(GetCommandHistory, 1, DRX_InU32<"CommandId">, DRX_OutRecord<"ErrorsObj">) \
  OP(ClearCommandHistory, 2, DRX_InU32<"CommandId">) \
  OP(SetPerfMode, 1024, DRX_InU32<"CommandId">, DRX_InU32<"PerfMode">) \
  OP(SetSyncPriority, 1024, DRX_InU32<"CommandId">, DRX_InU32<"SyncPriority">, DRX_InU32<"SavePriority">) \
  OP(EnableCommandMonitor, 1024, DRX_InU32<"CommandId">, DRX_InU32<"MonitorMode">, DRX_InU32<"MonitorThreshold">) \
  OP(DisableCommandMonitor, 1024, DRX_InU32<"CommandId">) \
  OP(EnableCommandTimer, 1024, DRX_InU32<"CommandId">, DRX_InU32<"TimerValue">, DRX_InU32<"TimerUnits">) \
  OP(DisableCommandTimer, 1024, DRX_InU32<"CommandId">) \
  OP(EnableCommandSchedule, 1024, DRX_InU32<"CommandId">, DRX_InU32<"Mode">, DRX_InU32<"Hour">, DRX_InU32<"Min">, DRX_InU32<"Sec">) \
  OP(DisableCommandSchedule, 1024, DRX_InU32<"CommandId">) \
  OP(CheckSyncState, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_OutU32<"Status">, DRX_OutText<"StatusString">) \
  OP(GetStateFileName, DRX_OP_LOGIN, DRX_InU32<"CommandId">, DRX_InU32<"PairId">, DRX_OutU32<"Status">, DRX_OutText<"FileName">) \
  OP(ConnectNetworkDrive, 32, DRX_InText<"LocalName">, DRX_InText<"RemoteName">, DRX_InText<"UserName">, DRX_InText<"Password">, DRX_OutU32<"Status">, DRX_OutU32<"ErrorCode">) \
  OP(DisconnectNetworkDrive, 32, DRX_InText<"ResourceName">, DRX_InU32<"Force">, DRX_OutU32<"Status">, DRX_OutU32<"ErrorCode">) \
  OP(GetAvailableDiskLetters, DRX_OP_LOGIN, DRX_OutRecord<"Letters">) \
  OP(GetNetShareList, DRX_OP_LOGIN, DRX_OutRecord<"NetShareListObj">) \
  OP(SetNetShareList, 32, DRX_InRecord<"NetShareListObj">) \
  OP(GetNetUseList, DRX_OP_LOGIN, DRX_OutRecord<"NetUseList">) \
  OP(GetSpaceMonitorListObj, DRX_OP_LOGIN, DRX_OutRecord<"SpaceMonListObj">, DRX_InU32<"AddRuntimeData">) \
  OP(GetSpaceMonitorsStatusObj, DRX_OP_LOGIN, DRX_OutRecord<"MonitorsStatus">) \
  OP(AddSpaceMonitorObj, 32, DRX_InRecord<"SpaceMonObj">) \
  OP(SetSpaceMonitorObj, 32, DRX_InU32<"MonitorId">, DRX_InRecord<"SpaceMonObj">) \
  OP(GetSpaceMonitorObj, DRX_OP_LOGIN, DRX_InU32<"MonitorId">, DRX_InU32<"AddRuntimeData">, DRX_OutRecord<"SpaceMonObj">) \
  OP(EnableSpaceMonitor, 32, DRX_InU32<"MonitorId">, DRX_InU32<"Status">) \
  OP(EnableAllSpaceMonitors, 32, DRX_InU32<"Status">, DRX_OutU32<"MonitorCount">) \
  OP(MoveSpaceMonitorUp, 32, DRX_InU32<"MonitorId">) \
  OP(MoveSpaceMonitorDown, 32, DRX_InU32<"MonitorId">) \
  OP(DeleteSpaceMonitor, 32, DRX_InU32<"MonitorId">) \
  OP(DeleteAllSpaceMonitors, 32) \
  OP(GetUserListObj, DRX_OP_LOGIN, DRX_OutRecord<"UserListObj">) \
  OP(IsUserExists, DRX_OP_LOGIN, DRX_InText<"UserName">, DRX_OutU32<"Status">) \
  OP(AddUser, 64, DRX_InText<"UserName">, DRX_InText<"Password">, DRX_InU32<"Permissions">, DRX_OutU32<"UserId">) \
  OP(GetUserObj, DRX_OP_LOGIN, DRX_InText<"UserName">, DRX_OutRecord<"UserObj">) \
  OP(SetUserObj, 64, DRX_InText<"UserName">, DRX_InRecord<"UserObj">) \
  OP(MoveUserUp, 64, DRX_InText<"UserName">) \
  OP(MoveUserDown, 64, DRX_InText<"UserName">) \
  OP(DeleteUser, 64, DRX_InText<"UserName">) \
  OP(DeleteAllUsers, 64) \
  OP(GetSyncHistory, 1, DRX_OutRecord<"HistoryObj">) \
  OP(GetReportIndex, 1, DRX_OutRecord<"IndexObj">) \
  OP(GetReport, 1, DRX_InU32<"ReportId">, DRX_OutRecord<"ReportObj">) \
  OP(CommitConfig, 32, DRX_InText<"ConfigName">, DRX_InU32<"Flags">)
// clang-format on

// The operations' positions in the interface.
enum DRX_OpIndex : u32 {
#define DRX_OP_ENUM(name, access, ...) DRX_OP_##name,
  DRX_CORVANTILE_OPERATIONS(DRX_OP_ENUM)
#undef DRX_OP_ENUM
  DRX_OPERATION_COUNT
};

// The table at run time: name, access and inputs of each operation, in interface order.
struct DRX_OpInfo {
  const char* name;
  u32 access;
  DRX_OpInput input;
};
inline constexpr DRX_OpInfo DRX_OPERATIONS[] = {
#define DRX_OP_INFO(name, access, ...) {#name, access, DRX_OpInputOf<__VA_ARGS__>},
    DRX_CORVANTILE_OPERATIONS(DRX_OP_INFO)
#undef DRX_OP_INFO
};
static_assert(sizeof(DRX_OPERATIONS) / sizeof(DRX_OPERATIONS[0]) == DRX_OPERATION_COUNT);

// The row of an operation by its wire name; null for no operation.
const DRX_OpInfo* DRX_FindOperation(const std::string& name);
// The largest request body of an operation on a connection whose largest is `most`: the
// smallest (DRX_NET_SMALLEST_BODY) for a connection that may not call it and for numbers
// alone, DRX_NET_TEXT_BODY for texts and for the open operations, `most` for records.
u32 DRX_OpBodyLimit(const DRX_OpInfo& op, bool callable, u32 most);
