// File information from statx (lstat where the kernel has none), attribute bits from the
// mode, and the partial-copy mark.

#include "libbase/drx_fileinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_time.h"

namespace {

// Gives 1 only for DRX_ERR_NONE, so a caller can set the code and return the result in one
// statement.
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
  // "/a/dir//" is first cut to "/a/dir", then the name is taken from index 3, giving "dir". The
  // path "/" gives an empty name.
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;
  size_t start = length;
  while (start > 0 && path[start - 1] != '/') --start;
  return std::string(path + start, length - start);
}

// An invalid argument leaves *info untouched; later failures leave it reset. When only the link
// target cannot be read, the result is 0 although the other fields are already filled.
int ReadInfo(const char* path, u32 flags, bool withTarget, tagDRX_FILE_INFO* info, u32* error) {
  if (path == nullptr || *path == '\0' || info == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  *info = tagDRX_FILE_INFO();
  struct statx st {};
  int osError = 0;
  if (!drx_fs::StatAt(AT_FDCWD, path, false, &st, &osError)) return SetError(error, DRX_TranslateFileError(osError));
  DRX_FillFileInfo(st, BaseName(path).c_str(), info);
  if ((flags & DRX_FILEINFO_PARTIAL) && S_ISREG(st.stx_mode)) info->isPartial = drx_fs::HasPartialMark(AT_FDCWD, path);
  if (withTarget && info->isLink) {
    // One byte more than the reported size leaves room to notice a longer target. The minimum of
    // 256 serves links whose size is given as 0, as under /proc.
    std::vector<char> buffer(st.stx_size + 1 > 256 ? st.stx_size + 1 : 256);
    ssize_t n = readlink(path, buffer.data(), buffer.size());
    if (n < 0) return SetError(error, DRX_TranslateFileError(errno));
    // readlink cuts a long target without an error, so a completely filled buffer may hold only
    // part of it. With a size of 300 the buffer has 301 bytes, and n = 301 is refused.
    if (static_cast<size_t>(n) >= buffer.size()) return SetError(error, DRX_ERR_ACCESS_DENIED);  // changed meanwhile
    info->linkTarget.assign(buffer.data(), static_cast<size_t>(n));
  }
  return SetError(error, DRX_ERR_NONE);
}

}  // namespace

// A plain file its owner may write gives 0, not DRX_FILE_ATTRIBUTE_NORMAL. For ".cfg" with mode
// 0444 the result is hidden and read-only.
u32 DRX_ComputeFileAttributes(const char* name, u32 mode, u64 statxAttributes) {
  u32 attributes = 0;
  if (name != nullptr && name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
    attributes |= DRX_FILE_ATTRIBUTE_HIDDEN;
  }
  // The permission bits of a symbolic link say nothing about write access on Linux, so a link
  // never gets the read-only bit.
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

// Does not set isPartial or linkTarget; ReadInfo resets the structure first and fills those
// itself.
void DRX_FillFileInfo(const struct statx& st, const char* name, tagDRX_FILE_INFO* info) {
  info->mode = st.stx_mode;
  info->uid = st.stx_uid;
  info->gid = st.stx_gid;
  info->size = st.stx_size;
  // statx counts blocks in units of 512 bytes whatever the block size of the file system: 8 blocks
  // are 4096 bytes. A sparse file can take less than its size.
  info->sizeOnDisk = st.stx_blocks * 512;
  info->hardLinks = st.stx_nlink;
  info->device = makedev(st.stx_dev_major, st.stx_dev_minor);
  info->inode = st.stx_ino;
  info->modificationTime = AbsTime(st.stx_mtime);
  info->modificationTimeNs = DRX_AbsTimeNsFromTimespec(Timespec(st.stx_mtime));
  info->accessTime = AbsTime(st.stx_atime);
  info->changeTime = AbsTime(st.stx_ctime);
  info->changeTimeNs = DRX_AbsTimeNsFromTimespec(Timespec(st.stx_ctime));
  // The mask tells whether the file system gave a birth time; one with 0 seconds is taken as
  // unknown as well. The change time then stands in, so it has to be filled before this point.
  if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec != 0) {
    info->creationTime = AbsTime(st.stx_btime);
    info->hasBirthTime = 1;
  } else {
    info->creationTime = info->changeTime;
    info->hasBirthTime = 0;
  }
  info->isLink = S_ISLNK(st.stx_mode) ? 1 : 0;
  info->isDirectory = S_ISDIR(st.stx_mode) ? 1 : 0;
  // Attribute bits count only where the mask says the file system supports them.
  info->attributes = DRX_ComputeFileAttributes(name, st.stx_mode, st.stx_attributes & st.stx_attributes_mask);
}

int DRX_GetFileInfo(const char* path, u32 flags, tagDRX_FILE_INFO* info, u32* error) {
  return ReadInfo(path, flags, false, info, error);
}

// Also reads the target of a link, so unlike DRX_GetFileInfo it can fail on a link whose
// information was read.
int DRX_GetFileInfoEx(const char* path, u32 flags, tagDRX_FILE_INFO* info, u32* error) {
  return ReadInfo(path, flags, true, info, error);
}

int DRX_IsRegularFile(const tagDRX_FILE_INFO& info) { return S_ISREG(info.mode) ? 1 : 0; }

namespace {

// statfs f_type values of the file systems whose inode numbers do not stay with a file.
constexpr u64 kMsdosMagic = 0x4d44;       // vfat, msdos
constexpr u64 kExfatMagic = 0x2011BAB0;
constexpr u64 kFuseMagic = 0x65735546;    // fuse and fuseblk
constexpr u64 kCifsMagic = 0xFF534D42;
constexpr u64 kSmb2Magic = 0xFE534D42;

// 1 when the comma-separated list holds exactly `option`.
bool HasOption(std::string_view list, std::string_view option) {
  // Compares whole entries: in "rw,noserverino" it passes "rw", then matches "noserverino", while
  // "serverino" would not match.
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == option) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

int DRX_InodesStableOn(u64 fsType, const std::string& superOptions) {
  switch (fsType) {
    case kMsdosMagic:
    case kExfatMagic:
    case kFuseMagic:
      return 0;
    case kCifsMagic:
    case kSmb2Magic:
      // With noserverino the client makes up the inode numbers itself instead of using the
      // server's, so they may change for the same file.
      return HasOption(superOptions, "noserverino") ? 0 : 1;
    default:
      return 1;
  }
}

// The first line with the device decides. When none is found the result is 0 and *options is
// unchanged.
int DRX_FindMountSuperOptions(const std::string& mountinfo, u64 device, std::string* options) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue"
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string_view text(mountinfo);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Moves to the next line before any check, so each continue below goes on with fresh text.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The third field is the device.
    size_t at = 0;
    // Skips two fields: in the example line the position goes from 0 to 3 to 6, where "98:0"
    // begins.
    for (int field = 0; field < 2 && at != std::string_view::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) ++at;
    }
    // The device must be followed by a blank or the end of the line, otherwise "8:1" would also
    // match "8:17".
    if (at == std::string_view::npos || line.compare(at, wanted.size(), wanted) != 0 ||
        (line.size() > at + wanted.size() && line[at + wanted.size()] != ' ')) {
      continue;
    }
    // After the separator " - ": type, source, super options.
    size_t dash = line.find(" - ", at);
    // The separator is searched for because the number of optional fields before it varies from
    // line to line.
    if (dash == std::string_view::npos) continue;
    std::string_view rest = line.substr(dash + 3);
    for (int field = 0; field < 2; ++field) {
      const size_t blank = rest.find(' ');
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    // From "ext3 /dev/root rw,errors=continue" the loop leaves "rw,errors=continue". If fields are
    // missing the options are empty, and the result is still 1.
    options->assign(rest.substr(0, rest.find(' ')));
    return 1;
  }
  return 0;
}
