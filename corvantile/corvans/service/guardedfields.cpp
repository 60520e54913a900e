// The table of fields that need a permission beyond the operation's own, and the comparison
// of two records against it.

#include "corvans/service/guardedfields.h"

#include <cinttypes>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libcore/command/keywords.h"
#include "libkrl/krl_permissions.h"

namespace {

using R = DRX_GuardedRecord;
using C = DRX_GuardedCompare;
constexpr u32 kConfig = KRL_PERM_SERVER_CONFIG;
constexpr u32 kRun = KRL_PERM_RUN_COMMANDS;

// clang-format off
constexpr DRX_GuardedField kFields[] = {
    // A command: what runs as root around a sync, and where its logs are written.
    {R::kCommand, "ExecutePreSyncAction", "the pre-sync action", kConfig},
    {R::kCommand, "PreSyncAction", "the pre-sync action", kConfig},
    {R::kCommand, "ExecutePostSyncAction", "the post-sync action", kConfig},
    {R::kCommand, "PostSyncAction", "the post-sync action", kConfig},
    {R::kCommand, "TaskLogDirectory", "the tasks log directory", kConfig},
    {R::kCommand, "SyncLogDirectory", "the sync actions log directory", kConfig},
    {R::kCommand, "SyncErrorLogDirectory", "the errors log directory", kConfig},
    // A command's copy flags that choose what a run follows and what it reads and sets with
    // root's rights; the other copy flags stay with the edit right.
    {R::kCommand, "CopyMetaData", "the copy flag 'follow directory links' 0x100000", kConfig, C::kBits, DRX_COPY_FLAG_PDL},
    {R::kCommand, "CopyMetaData", "the copy flag 'process system files' 0x200000", kConfig, C::kBits, DRX_COPY_FLAG_PSF},
    {R::kCommand, "CopyMetaData", "the copy flag 'copy the owner' 0x2", kConfig, C::kBits, DRX_COPY_FLAG_OWNER},
    {R::kCommand, "CopyMetaData", "the copy flag 'copy the DACL' 0x8", kConfig, C::kBits, DRX_COPY_FLAG_DACL},
    {R::kCommand, "CopyMetaData", "the copy flag 'copy the SACL' 0x20", kConfig, C::kBits, DRX_COPY_FLAG_SACL},
    // A command: what starts its runs without a client asking, as EnableCommandTimer,
    // EnableCommandSchedule and EnableCommandMonitor (and their Disable twins) need.
    {R::kCommand, "TimeSync", "the periodic timer", kRun},
    {R::kCommand, "TimeValue", "the periodic timer's period", kRun},
    {R::kCommand, "TimeUnits", "the periodic timer's units", kRun},
    {R::kCommand, "SchedSync", "the schedule", kRun},
    {R::kCommand, "SchedMode", "the schedule's days", kRun},
    {R::kCommand, "SchedTime", "the schedule's time", kRun},
    {R::kCommand, "EnableMonitor", "the change monitor", kRun},
    {R::kCommand, "MonitorMode", "the change monitor's directories", kRun},
    {R::kCommand, "MonitorFlags", "the change monitor's events", kRun},
    {R::kCommand, "MonitorThreshold", "the change monitor's threshold", kRun},
    {R::kCommand, "CommandStatus", "the active status of a command whose timer, schedule or change monitor is on", kRun, C::kActivation},
    // The user configuration: log directories, certificate files read, shares and disks
    // mounted, plug-ins loaded. (Its cluster settings with their check command, the network
    // drives and the space monitors' actions are changed only by operations that need the
    // right themselves.)
    {R::kUserConfig, "ErrorLogDirectory", "the errors log directory", kConfig},
    {R::kUserConfig, "TaskLogDirectory", "the tasks log directory", kConfig},
    {R::kUserConfig, "MessageLogDirectory", "the message log directory", kConfig},
    {R::kUserConfig, "EmailCaFile", "the mail server's certificate file", kConfig},
    {R::kUserConfig, "NetDisks", "the network disks", kConfig},
    {R::kUserConfig, "NetShares", "the network shares", kConfig},
    {R::kUserConfig, "PluginList", "the classification plug-ins", kConfig},
    // The product configuration: the roots that bind the other logins, the update source.
    {R::kProductConfig, "AllowedRoots", "the allowed roots", kConfig},
    {R::kProductConfig, "UpdateCaFile", "the update server's certificate file", kConfig},
    {R::kProductConfig, "UpdateServerName", "the update server", kConfig},
    {R::kProductConfig, "UpdateResourceName", "the update server", kConfig},
    {R::kProductConfig, "UpdatePortNumber", "the update server", kConfig},
};
// clang-format on

// What starts a command by itself once it is active.
constexpr const char* kStarters[] = {"TimeSync", "SchedSync", "EnableMonitor"};

bool Holds(u32 granted, u32 bit) { return granted == 0xFFFFFFFF || (granted & bit) != 0; }

// The field's value, or a child record's encoded image; empty with *present 0 when absent.
std::string Image(DRX_ConfigObj* record, const char* key, int* present) {
  *present = 0;
  DRX_Field* field = nullptr;
  if (record == nullptr || !record->GetFieldByName(key, &field) || field == nullptr) return {};
  *present = 1;
  if (field->IsRecord()) {
    std::string encoded;
    if (!static_cast<DRX_ConfigObj*>(field)->Encode(&encoded)) *present = -1;  // unreadable: never equal
    return encoded;
  }
  return std::string(field->GetValue() != nullptr ? field->GetValue() : "", field->GetValueLength());
}

// A number field; 0 when absent or not a number.
u32 Number(DRX_ConfigObj* record, const char* key) {
  u32 value = 0;
  return record != nullptr && record->GetField(key, &value) == 1 ? value : 0;
}

bool Changed(const DRX_GuardedField& row, DRX_ConfigObj* before, DRX_ConfigObj* after) {
  switch (row.compare) {
    case DRX_GuardedCompare::kValue:
      return !DRX_SameRecordValue(before, after, row.key);
    case DRX_GuardedCompare::kBits:
      return ((Number(before, row.key) ^ Number(after, row.key)) & row.bits) != 0;
    case DRX_GuardedCompare::kActivation: {
      if (Number(after, row.key) != DRX_COMMAND_ACTIVE || Number(before, row.key) == DRX_COMMAND_ACTIVE) return false;
      for (const char* starter : kStarters) {
        if (Number(after, starter) != 0) return true;
      }
      return false;
    }
  }
  return true;
}

}  // namespace

std::span<const DRX_GuardedField> DRX_GuardedFields() { return kFields; }

int DRX_SameRecordValue(DRX_ConfigObj* before, DRX_ConfigObj* after, const char* key) {
  int wasPresent = 0;
  int isPresent = 0;
  const std::string was = Image(before, key, &wasPresent);
  const std::string is = Image(after, key, &isPresent);
  return wasPresent == isPresent && wasPresent >= 0 && was == is ? 1 : 0;
}

const DRX_GuardedField* DRX_FindGuardedChange(DRX_GuardedRecord record, DRX_ConfigObj* before, DRX_ConfigObj* after,
                                              u32 granted) {
  for (const DRX_GuardedField& row : kFields) {
    if (row.record == record && !Holds(granted, row.permission) && Changed(row, before, after)) return &row;
  }
  return nullptr;
}

int DRX_LacksGuardedPermission(DRX_GuardedRecord record, u32 granted) {
  for (const DRX_GuardedField& row : kFields) {
    if (row.record == record && !Holds(granted, row.permission)) return 1;
  }
  return 0;
}

std::string DRX_GuardedRefusalText(const DRX_GuardedField& row) {
  return DRX_Format("%s (%s) may be changed only with the permission '%s' (%" PRIu32 ")", row.what, row.key,
                    KRL_GetUserPermissionName(row.permission), row.permission);
}
