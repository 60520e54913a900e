// Shared line files: open without following a final link, an open-file-description lock
// (F_OFD_SETLKW, the lock family of the file services) for the whole file, read, append, sync.

#include "libbase/drx_linefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_io.h"

namespace {

int Fail(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return 0;
}

// Waits for the lock of the whole file: shared to read, exclusive to write.
bool LockWhole(int fd, bool exclusive) { return drx_fs::LockWholeFileWaiting(fd, exclusive) == 0; }

bool ReadWhole(int fd, std::string* text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text->size()));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
}

bool HasLine(const std::string& text, const std::string& line) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, line) == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int DRX_FindLine(const char* path, const std::string& line, int* found, u32* error) {
  if (found != nullptr) *found = 0;
  if (path == nullptr || found == nullptr) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  drx_fs::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) {
    if (errno == ENOENT) return 1;
    return Fail(error, DRX_TranslateFileError(errno));
  }
  std::string text;
  if (!LockWhole(fd.Get(), false) || !ReadWhole(fd.Get(), &text)) return Fail(error, DRX_TranslateFileError(errno));
  *found = HasLine(text, line) ? 1 : 0;
  return 1;
}

int DRX_AddLine(const char* path, const std::string& line, u32* error) {
  if (path == nullptr || line.find('\n') != std::string::npos) return Fail(error, DRX_ERR_INVALID_ARGUMENT);
  drx_fs::UniqueFd fd(open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return Fail(error, DRX_TranslateFileError(errno));
  std::string text;
  if (!LockWhole(fd.Get(), true) || !ReadWhole(fd.Get(), &text)) return Fail(error, DRX_TranslateFileError(errno));
  if (HasLine(text, line)) return 1;
  // A last line left without its line break (a crash during an append) is ended first, so the
  // new line stays whole.
  std::string added = !text.empty() && text.back() != '\n' ? "\n" : "";
  added += line + "\n";
  if (!DRX_WriteAll(fd.Get(), added.data(), added.size()) || fsync(fd.Get()) != 0) {
    return Fail(error, DRX_TranslateFileError(errno));
  }
  // A new file's name reaches the device too.
  if (text.empty()) {
    if (const int code = DRX_SyncParentDirectory(path); code != 0) return Fail(error, DRX_TranslateFileError(code));
  }
  return 1;
}
