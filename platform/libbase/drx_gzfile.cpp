// gzip streams through zlib's gz* functions on a descriptor this file opens itself
// (O_CLOEXEC, O_NOFOLLOW).

#include "libbase/drx_gzfile.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>

#include "libbase/drx_errors.h"
#include "libbase/drx_report.h"

namespace {

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

gzFile Gz(void* file) { return static_cast<gzFile>(file); }

// The error of the last gz call: errno's code for a system error, else DRX_ERR_IO.
u32 GzError(void* file) {
  int code = Z_OK;
  const char* text = gzerror(Gz(file), &code);
  if (code == Z_ERRNO) return DRX_TranslateFileError(errno != 0 ? errno : EIO);
  DRX_Report()(DRX_LEVEL_DEBUG, "DRX_GZFile: %s", text != nullptr ? text : "error");
  return DRX_ERR_IO;
}

// zlib reports a stream that ends too early (a cut file) as Z_BUF_ERROR next to a short
// read rather than as a failed read.
bool Damaged(void* file) {
  int code = Z_OK;
  gzerror(Gz(file), &code);
  return code != Z_OK;
}

}  // namespace

DRX_GZFile::~DRX_GZFile() { Close(); }

int DRX_GZFile::SetCompressionLevel(u32 level) {
  if (level > 9) return 0;
  level_ = level;
  return 1;
}

int DRX_GZFile::Open(const char* fileName, u32 mode, u32* error) {
  Close();
  if (fileName == nullptr || *fileName == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  int flags = O_CLOEXEC | O_NOFOLLOW;
  const char* gzMode = nullptr;
  char writeMode[4] = {'w', 'b', static_cast<char>('0' + level_), '\0'};
  char appendMode[4] = {'a', 'b', static_cast<char>('0' + level_), '\0'};
  switch (mode) {
    case DRX_GZ_READ:
      flags |= O_RDONLY;
      gzMode = "rb";
      break;
    case DRX_GZ_WRITE:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      gzMode = writeMode;
      break;
    case DRX_GZ_APPEND:
      flags |= O_WRONLY | O_CREAT | O_APPEND;
      gzMode = appendMode;
      break;
    default: return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  }
  const int fd = open(fileName, flags, 0666);
  if (fd < 0) return SetError(error, DRX_TranslateFileError(errno));
  gzFile file = gzdopen(fd, gzMode);
  if (file == nullptr) {
    close(fd);
    return SetError(error, DRX_ERR_NO_OBJECT);
  }
  file_ = file;
  mode_ = mode;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_GZFile::Read(void* buffer, u32 length, u32* done, u32* error) {
  if (done != nullptr) *done = 0;
  if (file_ == nullptr || mode_ != DRX_GZ_READ) return SetError(error, DRX_TranslateFileError(EBADF));
  if (buffer == nullptr && length > 0) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  u32 total = 0;
  while (total < length) {
    const u32 chunk = length - total > (1u << 30) ? (1u << 30) : length - total;
    const int n = gzread(Gz(file_), static_cast<char*>(buffer) + total, chunk);
    if (n < 0 || (static_cast<u32>(n) < chunk && Damaged(file_))) return SetError(error, GzError(file_));
    if (n == 0) break;
    total += static_cast<u32>(n);
  }
  if (done != nullptr) *done = total;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_GZFile::Write(const void* buffer, u32 length, u32* error) {
  if (file_ == nullptr || mode_ == DRX_GZ_READ) return SetError(error, DRX_TranslateFileError(EBADF));
  if (buffer == nullptr && length > 0) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  u32 total = 0;
  while (total < length) {
    const u32 chunk = length - total > (1u << 30) ? (1u << 30) : length - total;
    const int n = gzwrite(Gz(file_), static_cast<const char*>(buffer) + total, chunk);
    if (n <= 0) return SetError(error, GzError(file_));
    total += static_cast<u32>(n);
  }
  return SetError(error, DRX_ERR_NONE);
}

int DRX_GZFile::ReadString(char* buffer, u32 size, u32* error) {
  if (buffer == nullptr || size < 2 || size > INT_MAX) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  buffer[0] = '\0';
  if (file_ == nullptr || mode_ != DRX_GZ_READ) return SetError(error, DRX_TranslateFileError(EBADF));
  const char* got = gzgets(Gz(file_), buffer, static_cast<int>(size));
  size_t n = got != nullptr ? std::strlen(buffer) : 0;
  if (n == 0) {
    // The end (a real line holds at least its "\n"), or data that end too early.
    buffer[0] = '\0';
    SetError(error, Damaged(file_) ? GzError(file_) : DRX_ERR_NONE);
    return 0;
  }
  if (n > 0 && buffer[n - 1] == '\n') {
    buffer[--n] = '\0';
    if (n > 0 && buffer[n - 1] == '\r') buffer[--n] = '\0';
    return SetError(error, DRX_ERR_NONE);
  }
  if (n + 1 < size) return SetError(error, DRX_ERR_NONE);  // the last line, without "\n"
  // The buffer is full: the line fits only when its end comes next.
  int c = gzgetc(Gz(file_));
  if (c == -1 || c == '\n') {
    if (c == '\n' && n > 0 && buffer[n - 1] == '\r') buffer[n - 1] = '\0';
    return SetError(error, DRX_ERR_NONE);
  }
  // Too long: skip the rest of the line and hand out nothing of it.
  while (c != -1 && c != '\n') c = gzgetc(Gz(file_));
  buffer[0] = '\0';
  return SetError(error, DRX_ERR_BUFFER_TOO_SMALL);
}

int DRX_GZFile::WriteString(const char* text) {
  std::string line = text != nullptr ? text : "";
  line += '\n';
  return Write(line.data(), static_cast<u32>(line.size()));
}

int DRX_GZFile::WriteStringEx(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = DRX_FormatV(format, args);
  va_end(args);
  line += '\n';
  return Write(line.data(), static_cast<u32>(line.size()));
}

int DRX_GZFile::Close(u32* error) {
  if (file_ == nullptr) return SetError(error, DRX_ERR_NONE);
  const int rc = gzclose(Gz(file_));
  file_ = nullptr;
  mode_ = 0;
  if (rc == Z_OK) return SetError(error, DRX_ERR_NONE);
  return SetError(error, rc == Z_ERRNO ? DRX_TranslateFileError(errno != 0 ? errno : EIO) : DRX_ERR_IO);
}
