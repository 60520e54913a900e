// Root checks of sync pairs: the parent of a root exists, a directory is not empty.
#include "libbase/drx_rootpath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "libbase/drx_path.h"

// Both checks keep no state and report every failure as 0: one works out the parent from the
// normalized text and stats it, the other reads directory entries until it meets a real one.
int DRX_IsRootPathExists(const char* path) {
  if (path == nullptr || path[0] == '\0' || std::strlen(path) >= DRX_MAX_PATH) return 0;
  std::string normal;
  if (!DRX_NormalizePath(path, &normal, DRX_NORMALIZE_ABSOLUTE)) return 0;
  const size_t slash = normal.find_last_of('/');
  // "/data/new" has its last slash at 5 and gives "/data"; "/new" has it at 0, where substr would
  // give an empty string, so "/" is used.
  const std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : normal.substr(0, slash);
  struct stat st {};
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int DRX_IsDirPopulated(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path), &::closedir);
  if (!dir) return 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return 1;
  }
  return 0;
}
