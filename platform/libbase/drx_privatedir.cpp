// The private temporary directory: mkdtemp below TMPDIR (or /tmp), chmod of its files, and
// its removal through the tree delete of the file services.

#include "libbase/drx_privatedir.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_path.h"

namespace {

// Keeps at most one directory per object, with path_ as the only state: while it is not empty a
// directory is still to be removed, and Create, Remove and the destructor all go by it.
int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

// An unset, empty or relative TMPDIR falls back to /tmp, so the place never depends on the working
// directory.
std::string TempRoot() {
  const char* dir = getenv("TMPDIR");
  return dir != nullptr && dir[0] == '/' ? std::string(dir) : std::string("/tmp");
}

}  // namespace

DRX_PrivateTempDir::~DRX_PrivateTempDir() { Remove(); }

int DRX_PrivateTempDir::Create(const char* prefix, u32* error) {
  if (!Remove(error)) return 0;
  const std::string name = std::string(prefix != nullptr ? prefix : "") + "XXXXXX";
  if (!DRX_ValidateFileName(name.c_str())) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  std::string pattern = DRX_JoinPath(TempRoot(), name);
  // mkdtemp replaces the six X in place, so afterwards pattern is the real path.
  if (pattern.empty() || mkdtemp(pattern.data()) == nullptr) return SetError(error, DRX_TranslateFileError(errno));
  path_ = pattern;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_PrivateTempDir::MakeFilePrivate(const char* path, u32* error) {
  if (path == nullptr || path_.empty()) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (chmod(path, 0600) != 0) return SetError(error, DRX_TranslateFileError(errno));
  return SetError(error, DRX_ERR_NONE);
}

int DRX_PrivateTempDir::Remove(u32* error) {
  if (path_.empty()) return SetError(error, DRX_ERR_NONE);
  u32 code = DRX_ERR_NONE;
  // A directory that is already gone counts as removed. After any other failure path_ stays set,
  // so a later Remove can try again.
  if (!DRX_DeleteDirectoryEx(path_.c_str(), DRX_DELETE_DIR_TREE, &code) && code != DRX_ERR_NOT_FOUND) {
    return SetError(error, code);
  }
  path_.clear();
  return SetError(error, DRX_ERR_NONE);
}
