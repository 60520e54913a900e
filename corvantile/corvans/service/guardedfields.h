// The fields that make the server write, read or run something as root: the actions a
// command runs before and after a sync, the directories its logs are written to, the user
// configuration's log directories, certificate files, mounted shares and disks, and the
// product configuration's allowed roots and update source. Only a login with the
// server-configuration right (permission 32) may change them; the command service compares
// records before and after a change against this table. Not for reading the values.
#pragma once

#include <span>
#include <string>

#include "libbase/drx_types.h"

class DRX_ConfigObj;

// Which record a row belongs to.
enum class DRX_GuardedRecord : u32 { kCommand, kUserConfig, kProductConfig };

struct DRX_GuardedField {
  DRX_GuardedRecord record;
  const char* key;   // a field or a child record of the record
  const char* what;  // for the refusal: "the pre-sync action", ...
};

std::span<const DRX_GuardedField> DRX_GuardedFields();

// 1 when the field or child record `key` is the same in both records (both absent counts
// as the same).
int DRX_SameRecordValue(DRX_ConfigObj* before, DRX_ConfigObj* after, const char* key);

// The first row of `record`'s kind whose field or child record differs between `before` and
// `after` (a missing one differs from a present one); null when none does.
const DRX_GuardedField* DRX_FindGuardedChange(DRX_GuardedRecord record, DRX_ConfigObj* before, DRX_ConfigObj* after);
