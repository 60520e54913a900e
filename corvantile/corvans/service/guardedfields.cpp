// The table of fields only the server-configuration right may change, and the comparison of
// two records against it.

#include "corvans/service/guardedfields.h"

#include "libbase/drx_configobj.h"

namespace {

using R = DRX_GuardedRecord;

// clang-format off
constexpr DRX_GuardedField kFields[] = {
    // A command: what runs as root around a sync, and where its logs are written.
    {R::kCommand, "ExecutePreSyncAction", "the pre-sync action"},
    {R::kCommand, "PreSyncAction", "the pre-sync action"},
    {R::kCommand, "ExecutePostSyncAction", "the post-sync action"},
    {R::kCommand, "PostSyncAction", "the post-sync action"},
    {R::kCommand, "TaskLogDirectory", "the tasks log directory"},
    {R::kCommand, "SyncLogDirectory", "the sync actions log directory"},
    {R::kCommand, "SyncErrorLogDirectory", "the errors log directory"},
    // The user configuration: log directories, certificate files read, shares and disks
    // mounted, plug-ins loaded. (Its cluster settings with their check command, the network
    // drives and the space monitors' actions are changed only by operations that need the
    // right themselves.)
    {R::kUserConfig, "ErrorLogDirectory", "the errors log directory"},
    {R::kUserConfig, "TaskLogDirectory", "the tasks log directory"},
    {R::kUserConfig, "MessageLogDirectory", "the message log directory"},
    {R::kUserConfig, "EmailCaFile", "the mail server's certificate file"},
    {R::kUserConfig, "NetDisks", "the network disks"},
    {R::kUserConfig, "NetShares", "the network shares"},
    {R::kUserConfig, "PluginList", "the classification plug-ins"},
    // The product configuration: the roots that bind the other logins, the update source.
    {R::kProductConfig, "AllowedRoots", "the allowed roots"},
    {R::kProductConfig, "UpdateCaFile", "the update server's certificate file"},
    {R::kProductConfig, "UpdateServerName", "the update server"},
    {R::kProductConfig, "UpdateResourceName", "the update server"},
    {R::kProductConfig, "UpdatePortNumber", "the update server"},
};
// clang-format on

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

}  // namespace

std::span<const DRX_GuardedField> DRX_GuardedFields() { return kFields; }

int DRX_SameRecordValue(DRX_ConfigObj* before, DRX_ConfigObj* after, const char* key) {
  int wasPresent = 0;
  int isPresent = 0;
  const std::string was = Image(before, key, &wasPresent);
  const std::string is = Image(after, key, &isPresent);
  return wasPresent == isPresent && wasPresent >= 0 && was == is ? 1 : 0;
}

const DRX_GuardedField* DRX_FindGuardedChange(DRX_GuardedRecord record, DRX_ConfigObj* before, DRX_ConfigObj* after) {
  for (const DRX_GuardedField& row : kFields) {
    if (row.record == record && !DRX_SameRecordValue(before, after, row.key)) return &row;
  }
  return nullptr;
}
