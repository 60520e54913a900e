// Writing whole buffers and syncing parent directories.

#include "libbase/drx_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Loops over write and pread until a whole buffer is moved, and flushes a file's parent directory,
// reporting failures through errno or its value.
int DRX_WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    // A write of 0 bytes sets no errno and would repeat forever, so it is turned into EIO.
    if (n == 0) {
      errno = EIO;
      return 0;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 1;
}

long DRX_ReadAllAt(int fd, void* data, size_t length, u64 offset) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < length) {
    // Each retry resumes behind the bytes already read: after 100 of 300 at offset 50, it asks for
    // 200 at 150.
    const ssize_t got = ::pread(fd, p + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<long>(done);
}

std::string DRX_GetParentDirectory(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/name" the substr below would give an empty string.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int DRX_SyncParentDirectory(const std::string& path) {
  const int fd = ::open(DRX_GetParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int code = 0;
  // errno is saved before close can overwrite it.
  if (::fsync(fd) != 0 && errno != EINVAL) code = errno;
  ::close(fd);
  return code;
}
