// What the preview's classifier and display feeder read of one action of a preview list: the
// side of the file it concerns (its size, time, directory and full path) and the file task
// that classification rules are evaluated on. Safe on a list another thread appends to.
#pragma once

#include <string>

#include "libbase/drx_types.h"
#include "libcore/run/syncaction.h"

class DRX_FileTask;
class DRX_SyncActionList;

// Size and last-write time (100 ns since 1601) of the file an action concerns: the source's
// for types 1 and 5, the destination's for types 2 and 6; 0 for every other type.
u64 DRX_GetActionSize(const tagDRX_SYNC_ACTION* action);
u64 DRX_GetActionAbsDate(const tagDRX_SYNC_ACTION* action);

// The action's directory: the source directory for types 1, 3, 5 and 7, the destination
// directory for 2, 4, 6 and 8; null for other types or a directory the list does not know.
// The text stays valid until the list is cleared.
const char* DRX_GetActionDirName(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action);

// The directory, one "/" (not doubled) and the name; empty when either is missing.
std::string DRX_GetActionFullPath(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action);
// The same into *path, reusing its buffer; 0 (path empty) when either is missing.
int DRX_BuildActionFullPath(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action, std::string* path);

// What DRX_FillActionFileTask reads from the file system besides the action's own fields.
inline constexpr u32 DRX_ACTION_TASK_ATTRIBUTES = 0x1;  // attribute bits (else 0)
inline constexpr u32 DRX_ACTION_TASK_OWNER = 0x2;       // the owner's user name (else empty)

// Resets `task` and fills it with a file action's file as a direct scan would: full path,
// name, extension, directory and scan root, size and size on disk, modification time, and
// what `read` asks for. 0 (task reset) for a directory action, an action without a name or
// one whose directory is unknown.
int DRX_FillActionFileTask(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action, u32 read,
                           DRX_FileTask* task);
