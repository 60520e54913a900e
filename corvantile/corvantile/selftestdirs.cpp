// The record of directories the self tests may empty: one line "<device> <inode> <birth>"
// per directory in "<data root>/selftest-dirs", appended under an exclusive lock so that
// self tests running side by side do not lose each other's lines.

#include "selftestdirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "libbase/drx_report.h"
#include "libkrl/krl_paths.h"

namespace {

constexpr char kRecordName[] = "selftest-dirs";

// What identifies a directory: device and inode, and its birth time where the file system
// keeps one, so that a new directory reusing a deleted one's inode is not taken for it.
struct DirKey {
  u64 device = 0;
  u64 inode = 0;
  i64 birth = 0;
};

// The key of an existing directory; 0 with errno set otherwise (ENOTDIR for other kinds).
int GetDirKey(const std::string& path, DirKey* key) {
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) return 0;
  if (!S_ISDIR(sx.stx_mode)) {
    errno = ENOTDIR;
    return 0;
  }
  key->device = (static_cast<u64>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  key->inode = sx.stx_ino;
  key->birth = (sx.stx_mask & STATX_BTIME) != 0 ? static_cast<i64>(sx.stx_btime.tv_sec) : 0;
  return 1;
}

std::string FormatKey(const DirKey& key) {
  char line[80];
  std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRId64 "\n", key.device, key.inode, key.birth);
  return line;
}

// 1 when the directory has no entries besides "." and "..".
int IsEmptyDir(const std::string& path, int* empty) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  *empty = 1;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      *empty = 0;
      break;
    }
  }
  closedir(dir);
  return 1;
}

// The record file, opened and locked (shared to read, exclusive to add); closed by the
// destructor, which also drops the lock.
class Record {
 public:
  Record(bool write) {
    const std::string path = KRL_GetDataPath(kRecordName);
    if (path.empty()) return;
    fd_ = open(path.c_str(), (write ? O_RDWR | O_CREAT | O_APPEND : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && flock(fd_, write ? LOCK_EX : LOCK_SH) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Record() {
    if (fd_ >= 0) close(fd_);
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  bool Contains(const std::string& line) const {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      const size_t next = end == std::string::npos ? text.size() : end + 1;
      if (text.compare(start, next - start, line) == 0) return true;
      start = next;
    }
    return false;
  }

  bool Append(const std::string& line) {
    return write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd_) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace

int DRX_IsSelfTestDirectory(const std::string& path) {
  DirKey key;
  if (!GetDirKey(path, &key)) return 0;
  Record record(false);
  return record.IsOpen() && record.Contains(FormatKey(key)) ? 1 : 0;
}

int DRX_ClaimSelfTestDirectory(const std::string& path, std::string* message) {
  DirKey key;
  if (!GetDirKey(path, &key)) {
    if (errno != ENOENT) {
      *message = DRX_Format("Cannot use the directory %s for a self test (%s).", path.c_str(), std::strerror(errno));
      return 0;
    }
    u32 error = 0;
    if (!KRL_MakePrivateDir(path, &error) || !GetDirKey(path, &key)) {
      *message = DRX_Format("Cannot create the self test directory %s.", path.c_str());
      return 0;
    }
  } else if (DRX_IsSelfTestDirectory(path) != 0) {
    return 1;
  } else {
    int empty = 0;
    if (!IsEmptyDir(path, &empty)) {
      *message = DRX_Format("Cannot read the directory %s (%s).", path.c_str(), std::strerror(errno));
      return 0;
    }
    if (!empty) {
      *message = DRX_Format(
          "The directory %s is not empty and was not made by a self test: the self test empties its "
          "directories, so give it an empty or new directory.",
          path.c_str());
      return 0;
    }
  }
  Record record(true);
  const std::string line = FormatKey(key);
  if (!record.IsOpen() || (!record.Contains(line) && !record.Append(line))) {
    *message = DRX_Format("Cannot record the self test directory %s in the data root.", path.c_str());
    return 0;
  }
  return 1;
}
