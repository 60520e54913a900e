// The file side of a preview action, for the classifier and the display feeder.
#include "libcore/preview/actioninfo.h"

#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_fileattr.h"
#include "libkrl/krl_filetask.h"

namespace {

// 1: the source side, 2: the destination side, 0: neither.
int FileSide(const tagDRX_SYNC_ACTION* action) {
  // Null counts as neither side, so the size and date functions return 0 without touching the
  // action.
  if (action == nullptr) return 0;
  switch (action->type) {
    case DRX_SYNC_ACTION_COPY_TO_DST:
    case DRX_SYNC_ACTION_DELETE_SRC_FILE:
    case DRX_SYNC_ACTION_UPDATE_DST_ATTR:  // the source's bits: classified by the source
      return 1;
    case DRX_SYNC_ACTION_COPY_TO_SRC:
    case DRX_SYNC_ACTION_DELETE_DST_FILE:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

u64 DRX_GetActionSize(const tagDRX_SYNC_ACTION* action) {
  const int side = FileSide(action);
  // A side of 1 or 2 implies a non-null action, which is why the fields are read without another
  // check.
  return side == 1 ? action->srcSize : side == 2 ? action->dstSize : 0;
}

u64 DRX_GetActionAbsDate(const tagDRX_SYNC_ACTION* action) {
  const int side = FileSide(action);
  return side == 1 ? action->srcTime : side == 2 ? action->dstTime : 0;
}

const char* DRX_GetActionDirName(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action) {
  if (list == nullptr || action == nullptr) return nullptr;
  u32 dirId = DRX_INVALID_ID;
  switch (action->type) {
    // The attribute update goes with the source directory, matching FileSide, so path, size and
    // date describe the same file. Types 3, 4, 7 and 8 have a directory here although they have no
    // file side.
    case 1: case 3: case 5: case 7: case DRX_SYNC_ACTION_UPDATE_DST_ATTR: dirId = action->srcDirId; break;
    case 2: case 4: case 6: case 8: dirId = action->dstDirId; break;
    default: return nullptr;
  }
  return dirId != DRX_INVALID_ID ? list->GetDirPath(dirId) : nullptr;
}

std::string DRX_GetActionFullPath(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action) {
  std::string path;
  DRX_BuildActionFullPath(list, action, &path);
  return path;
}

int DRX_BuildActionFullPath(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action, std::string* path) {
  if (path == nullptr) return 0;
  // Cleared before the checks, so a failure never leaves the path of an earlier action in a reused
  // buffer.
  path->clear();
  const char* dir = DRX_GetActionDirName(list, action);
  // A null action already gives a null directory, so the name is not reached through a null
  // pointer.
  if (dir == nullptr || action->name == nullptr || action->name[0] == '\0') return 0;
  path->assign(dir);
  // "/data" and "a.txt" give "/data/a.txt", while "/" gives "/a.txt". The empty test also keeps
  // back() from being called on an empty string.
  if (path->empty() || path->back() != '/') *path += '/';
  *path += action->name;
  return 1;
}

int DRX_FillActionFileTask(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action, u32 read,
                           DRX_FileTask* task) {
  if (task == nullptr) return 0;
  // The reset comes before the other checks so that a refused action leaves no data of the
  // previous file in the task.
  task->Reset(KRL_TASK_SCAN);
  if (action == nullptr || !DRX_IsFileAction(action->type)) return 0;
  const std::string path = DRX_GetActionFullPath(list, action);
  if (path.empty()) return 0;
  const char* dir = DRX_GetActionDirName(list, action);
  if (!task->SetFullName(path.c_str()) || !task->SetFileName(action->name) || !task->SetDirName(dir) ||
      !task->SetScanRoot(dir)) {
    // Some of the names may already be stored when a later one is refused, so the task is emptied
    // again.
    task->Reset(KRL_TASK_SCAN);
    return 0;
  }
  task->SetDirectScan(1);
  task->SetSize(DRX_GetActionSize(action));
  // The action carries one size, which stands for the size on disk as well.
  task->SetSizeOnDisk(DRX_GetActionSize(action));
  task->SetModificationDate(DRX_GetActionAbsDate(action));
  task->SetLinkFile(0);
  if ((read & DRX_ACTION_TASK_ATTRIBUTES) != 0) {
    const u32 attributes = KRL_GetFileAttributes(path.c_str());
    // 0xFFFFFFFF marks a failed read and is stored as 0, since as a bit mask it would set every
    // attribute.
    task->SetAttributes(attributes != 0xFFFFFFFFu ? attributes : 0);
  }
  if ((read & DRX_ACTION_TASK_OWNER) != 0) {
    std::string owner;
    // A failed owner lookup does not fail the fill; the user name just stays as the reset left it.
    if (KRL_GetFileOwner(path.c_str(), &owner) && !owner.empty()) task->SetUserName(owner.c_str());
  }
  // Takes no argument and works from the task itself, so it has to follow the setting of the
  // names.
  task->ExtractFileExtension();
  task->SetScanMode(1);
  task->SetLastFileInDirectory(0);
  task->SetStatus(1);
  return 1;
}
