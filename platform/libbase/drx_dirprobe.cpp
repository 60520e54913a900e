// DRX_ProbeDirectory: existence, kind and readability of a directory, following a final link.
#include "libbase/drx_dirprobe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"

namespace {

int Fail(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return 0;
}

// A directory that is something else, or lies below something else, says so; every other
// error is the file services' code.
u32 ProbeError(int osError) { return osError == ENOTDIR ? DRX_ERR_NOT_DIRECTORY : DRX_TranslateFileError(osError); }

}  // namespace

int DRX_ProbeDirectory(const char* path, tagDRX_FILE_INFO* info, u32* error) {
  tagDRX_FILE_INFO local;
  tagDRX_FILE_INFO* out = info != nullptr ? info : &local;
  *out = tagDRX_FILE_INFO();
  if (path == nullptr || *path == '\0') return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  struct statx st {};
  int osError = 0;
  if (!drx_fs::StatAt(AT_FDCWD, path, true, &st, &osError)) return Fail(error, ProbeError(osError));
  const char* slash = std::strrchr(path, '/');
  DRX_FillFileInfo(st, slash != nullptr && slash[1] != '\0' ? slash + 1 : path, out);
  if (!S_ISDIR(st.stx_mode)) return Fail(error, DRX_ERR_NOT_DIRECTORY);
  // Listing needs read permission, entering needs search permission.
  drx_fs::UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(error, ProbeError(errno));
  if (::faccessat(fd.Get(), ".", X_OK, AT_EACCESS) != 0) return Fail(error, ProbeError(errno));
  if (error != nullptr) *error = DRX_ERR_NONE;
  return 1;
}
