// Texts of the platform's error codes and the mapping of operating-system errors.

#include "libbase/drx_errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct ErrorText {
  u32 code;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {DRX_ERR_NONE, "The operation completed successfully."},
    {DRX_ERR_VERIFY_MISMATCH, "Verification failed: the copied data differ from the source."},
    {DRX_ERR_FATAL, "Disk Full"},
    {DRX_ERR_OPEN_REFUSED, "Permission denied."},
    {DRX_ERR_FILE_IN_USE, "The file is in use by another process."},
    {DRX_ERR_NOT_FOUND, "The file or directory does not exist."},
    {DRX_ERR_PATH_TOO_LONG, "The file path is too long."},
    {DRX_ERR_CRITICAL_SCAN, "A critical error occurred while scanning."},
    {DRX_ERR_STOPPED, "The operation was stopped."},
    {DRX_ERR_STOPPED_RUN, "The process was stopped."},
    {DRX_ERR_DIR_PATH_TOO_LONG, "The directory path is too long."},
    {DRX_ERR_TOO_MANY_ERRORS, "Too many errors."},
    {DRX_ERR_TOO_MANY_CONS_ERRORS, "Too many consecutive errors."},
    {DRX_ERR_ACCESS_DENIED, "Access is denied."},
    {DRX_ERR_DIR_READ, "The directory cannot be read."},
    {DRX_ERR_NO_OBJECT, "An object cannot be created (not enough memory)."},
    {DRX_ERR_SIG_OPEN, "Cannot open the file to compute its signature."},
    {DRX_ERR_SIG_SIZE, "Cannot get the size of the file to compute its signature."},
    {DRX_ERR_SIGNATURE, "Cannot compute the signature."},
    {DRX_ERR_PROBE_ANSWER, "The server did not answer as expected."},
    {DRX_ERR_PROBE_COMMAND, "The check command failed."},
    {DRX_ERR_RECORD_BUILD, "The record cannot be built."},
    {DRX_ERR_INVALID_ARGUMENT, "Invalid argument."},
    {DRX_ERR_RECORD_FORMAT, "The record data are malformed."},
    {DRX_ERR_RECORD_FILE, "The record file is damaged."},
    {DRX_ERR_RECORD_TOO_LARGE, "The record is too large."},
    {DRX_ERR_BUFFER_TOO_SMALL, "The buffer is too small."},
    {DRX_ERR_IO, "Input/output error."},
    {DRX_ERR_NOT_SUPPORTED, "The operation is not supported."},
    {DRX_ERR_TIMEOUT, "The operation timed out."},
    {DRX_ERR_THREAD_RUNNING, "The thread is already running."},
    {DRX_ERR_NO_PRIVILEGE, "The process may not change file owners and access lists."},
    {DRX_ERR_NOT_DIRECTORY, "Not a directory."},
    {DRX_ERR_ZIP_DAMAGED, "The zip archive is damaged."},
    {DRX_ERR_ZIP_UNSAFE_NAME, "The archive entry name is not safe to extract."},
};

struct FileErrorCode {
  int osError;
  u32 code;
};

// errno values the sync engine tells apart; every other error is DRX_ERR_ACCESS_DENIED.
constexpr FileErrorCode kFileErrorCodes[] = {
    {EACCES, DRX_ERR_OPEN_REFUSED},       {EPERM, DRX_ERR_OPEN_REFUSED},
    {ENOENT, DRX_ERR_NOT_FOUND},          {ENAMETOOLONG, DRX_ERR_PATH_TOO_LONG},
    {ENOSPC, DRX_ERR_FATAL},              {EDQUOT, DRX_ERR_FATAL},
    {EIO, DRX_ERR_DIR_READ},              {ESTALE, DRX_ERR_DIR_READ},
    {ENOTCONN, DRX_ERR_DIR_READ},         {EHOSTDOWN, DRX_ERR_DIR_READ},
};

}  // namespace

u32 DRX_TranslateOsError(int osError) {
  switch (osError) {
    case 0: return DRX_ERR_NONE;
    case ENOENT: return DRX_ERR_NOT_FOUND;
    case EACCES:
    case EPERM: return DRX_ERR_ACCESS_DENIED;
    case ETXTBSY:
    case EBUSY: return DRX_ERR_FILE_IN_USE;
    case ENAMETOOLONG: return DRX_ERR_PATH_TOO_LONG;
    case ENOMEM: return DRX_ERR_NO_OBJECT;
    default: return osError > 0 ? static_cast<u32>(osError) : DRX_ERR_IO;
  }
}

u32 DRX_TranslateFileError(int osError) {
  if (osError == 0) return DRX_ERR_NONE;
  for (const FileErrorCode& e : kFileErrorCodes) {
    if (e.osError == osError) return e.code;
  }
  return DRX_ERR_ACCESS_DENIED;
}

std::string DRX_GetErrorText(u32 code) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == code) return e.text;
  }
  if (code > 0 && code < 100000) {
    char buffer[256];
    // GNU strerror_r returns the text pointer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? std::string(text) : std::string("Unknown error.");
  }
  return "Unknown error (" + std::to_string(code) + ").";
}

int DRX_GetErrorDescr(u32 code, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string text = DRX_GetErrorText(code);
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  bool known = code < 100000;
  for (const ErrorText& e : kErrorTexts) known = known || e.code == code;
  return known ? 1 : 0;
}
