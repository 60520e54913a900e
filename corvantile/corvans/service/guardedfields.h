// The fields that make the server write, read or run something as root, or start runs: the
// actions a command runs before and after a sync, the directories its logs are written to,
// the copy flags that choose what a run follows and what it copies with root's rights, the
// timer, schedule and change monitor that start a command, the user configuration's log
// directories, certificate files, mounted shares and disks, and the product configuration's
// allowed roots and update source. Each row names the permission bit a change of it needs;
// the command service compares records before and after a change against this table for a
// login that lacks the bit. Fields that change by themselves at run time (last run, counters,
// next due time) have no row and are never compared. Not for reading the values.
#pragma once

#include <span>
#include <string>

#include "libbase/drx_types.h"

class DRX_ConfigObj;

// Which record a row belongs to.
enum class DRX_GuardedRecord : u32 { kCommand, kUserConfig, kProductConfig };

// What counts as a change of a row's field.
enum class DRX_GuardedCompare : u32 {
  kValue,       // any difference of the field or child record (a missing one differs from a present one)
  kBits,        // a difference in one of the row's bits of a number field; its other bits are free
  kActivation,  // the field (a command's status) turning active while a timer, schedule or
                // change monitor of the record after the change is on
};

struct DRX_GuardedField {
  DRX_GuardedRecord record;
  const char* key;     // a field or a child record of the record
  const char* what;    // for the refusal: "the pre-sync action", ...
  u32 permission;      // the permission bit a change needs
  DRX_GuardedCompare compare = DRX_GuardedCompare::kValue;
  u32 bits = 0;        // kBits: the bits compared
};

std::span<const DRX_GuardedField> DRX_GuardedFields();

// 1 when the field or child record `key` is the same in both records (both absent counts
// as the same).
int DRX_SameRecordValue(DRX_ConfigObj* before, DRX_ConfigObj* after, const char* key);

// The first row of `record`'s kind whose permission `granted` lacks (0xFFFFFFFF holds every
// bit) and whose field changed between `before` and `after` as the row compares it; null
// when there is none.
const DRX_GuardedField* DRX_FindGuardedChange(DRX_GuardedRecord record, DRX_ConfigObj* before, DRX_ConfigObj* after,
                                              u32 granted);

// 1 when `granted` lacks the permission of some row of `record`'s kind: only then is a
// comparison needed.
int DRX_LacksGuardedPermission(DRX_GuardedRecord record, u32 granted);

// The refusal of a change of `row`: which field needs which permission, "<what> (<key>) may
// be changed only with the permission '<name>' (<bit>)".
std::string DRX_GuardedRefusalText(const DRX_GuardedField& row);
