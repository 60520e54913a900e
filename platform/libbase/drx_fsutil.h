// Small helpers shared by libbase's file services (walks, file information, metadata,
// deletes, file lists): descriptors that close themselves, statx of one entry, the
// /proc path of a descriptor, name masks. Internal to libbase; other layers use the
// DRX_ functions built on them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_types.h"

namespace drx_fs {

// A file descriptor closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(-1); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// statx of `name` relative to dirFd (AT_FDCWD for a path), never following a final
// symlink unless follow is set. Falls back to fstatat where the kernel has no statx.
// 0 with *osError on failure.
int StatAt(int dirFd, const char* name, bool follow, struct statx* out, int* osError);

// "/proc/self/fd/N" (or "/proc/self/fd/N/name"): a path that reaches the file the
// descriptor holds, for the calls that have no descriptor form (ACLs, xattrs on O_PATH
// descriptors, times and modes without following links).
std::string FdPath(int fd, const char* name = nullptr);

// 1 when the file carries the partial-copy mark (an xattr); 0 when it does not or the mark
// cannot be read: a file is only ever called partial when the mark is surely there.
int HasPartialMark(int dirFd, const char* name);

// Name masks: one or more glob patterns separated by ";" ("*.xml;*.txt"); "*", "*.*" and an
// empty or null mask match every name. Matching is by bytes and case-sensitive; a leading
// dot is an ordinary character.
class NameMask {
 public:
  explicit NameMask(const char* mask);
  bool Matches(const char* name) const;

 private:
  bool all_ = true;
  std::vector<std::string> patterns_;
};

// Directory and name joined with one "/".
std::string Join(std::string_view directory, std::string_view name);

}  // namespace drx_fs
