// For a child process of root in tests and benchmarks: become uid 65534 and hold a directory
// through many descriptors, as another user of the machine may. Needs no test framework.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

namespace drx_test {

// Becomes uid 65534 (group 65534, no other groups) with room for `descriptors` descriptors,
// opens `dir` and holds it with flock `operation` (0: no lock) through `descriptors`
// descriptors of that one open file description (the fdinfo of each shows the lock). The
// first descriptor, or -1. Only in a child process: the ids cannot be taken back.
inline int HoldAsNobody(const std::string& dir, int operation, int descriptors) {
  constexpr uid_t kNobody = 65534;
  // Root may raise the soft limit up to the hard one, and the hard one only with
  // CAP_SYS_RESOURCE (which some sandboxes take away): the hard one is kept where it suffices.
  rlimit room{};
  const rlim_t limit = static_cast<rlim_t>(descriptors) + 256;
  if (getrlimit(RLIMIT_NOFILE, &room) != 0) return -1;
  room.rlim_cur = limit;
  if (room.rlim_max != RLIM_INFINITY && room.rlim_max < limit) room.rlim_max = limit;
  if (setrlimit(RLIMIT_NOFILE, &room) != 0 || setgroups(0, nullptr) != 0 ||
      setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) {
    return -1;
  }
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0 || (operation != 0 && flock(fd, operation) != 0)) return -1;
  for (int i = 1; i < descriptors; ++i) {
    if (dup(fd) < 0) return -1;
  }
  return fd;
}

}  // namespace drx_test
