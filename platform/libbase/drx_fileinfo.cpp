// File information from statx (lstat where the kernel has none), attribute bits from the
// mode, and the partial-copy mark.

#include "libbase/drx_fileinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_time.h"

namespace {

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

struct timespec Timespec(const struct statx_timestamp& t) {
  struct timespec value {};
  value.tv_sec = static_cast<time_t>(t.tv_sec);
  value.tv_nsec = static_cast<long>(t.tv_nsec);
  return value;
}

u64 AbsTime(const struct statx_timestamp& t) { return DRX_AbsTimeFromTimespec(Timespec(t)); }

// The last name of a path ("dir/" names "dir").
std::string BaseName(const char* path) {
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  size_t start = length;
  while (start > 0 && path[start - 1] != '/') --start;
  return std::string(path + start, length - start);
}

int ReadInfo(const char* path, u32 flags, bool withTarget, tagDRX_FILE_INFO* info, u32* error) {
  if (path == nullptr || *path == '\0' || info == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  *info = tagDRX_FILE_INFO();
  struct statx st {};
  int osError = 0;
  if (!drx_fs::StatAt(AT_FDCWD, path, false, &st, &osError)) return SetError(error, DRX_TranslateFileError(osError));
  DRX_FillFileInfo(st, BaseName(path).c_str(), info);
  if ((flags & DRX_FILEINFO_PARTIAL) && S_ISREG(st.stx_mode)) info->isPartial = drx_fs::HasPartialMark(AT_FDCWD, path);
  if (withTarget && info->isLink) {
    std::vector<char> buffer(st.stx_size + 1 > 256 ? st.stx_size + 1 : 256);
    ssize_t n = readlink(path, buffer.data(), buffer.size());
    if (n < 0) return SetError(error, DRX_TranslateFileError(errno));
    if (static_cast<size_t>(n) >= buffer.size()) return SetError(error, DRX_ERR_ACCESS_DENIED);  // changed meanwhile
    info->linkTarget.assign(buffer.data(), static_cast<size_t>(n));
  }
  return SetError(error, DRX_ERR_NONE);
}

}  // namespace

u32 DRX_ComputeFileAttributes(const char* name, u32 mode, u64 statxAttributes) {
  u32 attributes = 0;
  if (name != nullptr && name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
    attributes |= DRX_FILE_ATTRIBUTE_HIDDEN;
  }
  if (S_ISLNK(mode)) {
    attributes |= DRX_FILE_ATTRIBUTE_REPARSE_POINT;
  } else {
    if (!(mode & S_IWUSR)) attributes |= DRX_FILE_ATTRIBUTE_READONLY;
    if (S_ISDIR(mode)) {
      attributes |= DRX_FILE_ATTRIBUTE_DIRECTORY;
    } else if (!S_ISREG(mode)) {
      attributes |= DRX_FILE_ATTRIBUTE_SYSTEM;
    }
  }
  if (statxAttributes & STATX_ATTR_COMPRESSED) attributes |= DRX_FILE_ATTRIBUTE_COMPRESSED;
  return attributes;
}

void DRX_FillFileInfo(const struct statx& st, const char* name, tagDRX_FILE_INFO* info) {
  info->mode = st.stx_mode;
  info->uid = st.stx_uid;
  info->gid = st.stx_gid;
  info->size = st.stx_size;
  info->hardLinks = st.stx_nlink;
  info->device = makedev(st.stx_dev_major, st.stx_dev_minor);
  info->inode = st.stx_ino;
  info->modificationTime = AbsTime(st.stx_mtime);
  info->modificationTimeNs = DRX_AbsTimeNsFromTimespec(Timespec(st.stx_mtime));
  info->accessTime = AbsTime(st.stx_atime);
  info->changeTime = AbsTime(st.stx_ctime);
  if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec != 0) {
    info->creationTime = AbsTime(st.stx_btime);
    info->hasBirthTime = 1;
  } else {
    info->creationTime = info->changeTime;
    info->hasBirthTime = 0;
  }
  info->isLink = S_ISLNK(st.stx_mode) ? 1 : 0;
  info->isDirectory = S_ISDIR(st.stx_mode) ? 1 : 0;
  info->attributes = DRX_ComputeFileAttributes(name, st.stx_mode, st.stx_attributes & st.stx_attributes_mask);
}

int DRX_GetFileInfo(const char* path, u32 flags, tagDRX_FILE_INFO* info, u32* error) {
  return ReadInfo(path, flags, false, info, error);
}

int DRX_GetFileInfoEx(const char* path, u32 flags, tagDRX_FILE_INFO* info, u32* error) {
  return ReadInfo(path, flags, true, info, error);
}

int DRX_IsRegularFile(const tagDRX_FILE_INFO& info) { return S_ISREG(info.mode) ? 1 : 0; }
