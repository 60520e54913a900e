// Texts of the platform's error codes and the mapping of operating-system errors.

#include "libbase/drx_errors.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Turns error codes into readable sentences and sorts errno values into the classes the engine
// acts on. One constant table pairs a code with its sentence; the other gives an errno its class
// and, where the class text would be too vague, a sentence of its own. The two translate functions
// take a raw errno, and the class and text functions take the code that results, be it a platform
// code or an errno that was kept. Both tables are constant and no call depends on an earlier one,
// so the functions need no locking or set order.
struct ErrorText {
  u32 code;
  const char* text;
};

// A platform code needs a row here to count as known: without one DRX_GetErrorText falls back to
// "Unknown error (n)." and DRX_GetErrorDescr returns 0. The search takes the first row with the
// code, so a second row for the same code would never be reached.
constexpr ErrorText kErrorTexts[] = {
    {DRX_ERR_NONE, "The operation completed successfully."},
    {DRX_ERR_VERIFY_MISMATCH, "Verification failed: the copied data differ from the source."},
    {DRX_ERR_FATAL, "Disk Full"},
    {DRX_ERR_OPEN_REFUSED, "Access is denied."},
    {DRX_ERR_FILE_IN_USE, "The file is in use by another process."},
    {DRX_ERR_NOT_FOUND, "The system cannot find the file specified."},
    {DRX_ERR_PATH_TOO_LONG, "The file name or path is too long."},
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
    {DRX_ERR_NOT_REGULAR_FILE, "The path is not a regular file."},
    {DRX_ERR_ZIP_DAMAGED, "The zip archive is damaged."},
    {DRX_ERR_ZIP_UNSAFE_NAME, "The archive entry name is not safe to extract."},
    {DRX_ERR_PATH_LINK, "A directory of the path is a link or leads outside the synchronized directory."},
    {DRX_ERR_DEST_CHANGED, "The destination file was created or changed after the scan."},
    {DRX_ERR_SOURCE_CHANGED, "The source file changed while it was copied."},
    {DRX_ERR_DIR_IN_USE, "Another run is writing this directory."},
    {DRX_ERR_LINK_OUTSIDE, "A link of the path leads outside the directories this server may use (AllowedRoots)."},
    {DRX_ERR_NAME_TAKEN, "A file already stands at that name; it is not replaced."},
    {DRX_ERR_ROOT_MOVED,
     "The synchronized directory is no longer the one the run started with (moved, renamed or replaced); nothing "
     "more is read or written there in this run."},
    {DRX_ERR_LINK_AT_NAME, "A symbolic link stands at the file's name; it is not written through."},
    {DRX_ERR_FOREIGN_FILE,
     "The file at that name is not this program's own (another user's, not a regular file, or one with other "
     "names); it is not written."},
    {DRX_ERR_MAIL_CONNECT, "The mail server could not be reached."},
    {DRX_ERR_MAIL_LOGIN, "The mail server refused the login."},
    {DRX_ERR_MAIL_TLS, "A secure (TLS) connection with the mail server could not be made."},
    {DRX_ERR_MAIL_REFUSED, "The mail server refused the message."},
    {DRX_ERR_NET_FRAME, "The peer sent a malformed or oversized protocol frame."},
    {DRX_ERR_NET_CLOSED, "The connection is closed."},
    {DRX_ERR_NET_TLS, "The secure channel failed."},
    {DRX_ERR_NET_PIN, "The server's certificate differs from the one pinned for it."},
    {DRX_ERR_NET_HANDSHAKE, "The connection's opening exchange failed."},
    {DRX_ERR_NET_HOST, "The host name cannot be resolved."},
    // What a server with no free connection does: the one text the utility and the desktop
    // programs show for it.
    {DRX_ERR_NET_UNANSWERED,
     "The server closed the connection before answering: it may have no free connection; try again later."},
    {DRX_ERR_LOGON_FAILED, "The user name or password is incorrect, or the account may not log on."},
    {DRX_ERR_LOGON_SERVICE, "The system's logon service (PAM service \"corvans\") is not available."},
    {DRX_ERR_PEER_OWNER, "The local owner of the connection cannot be found."},
    {DRX_ERR_XFER_DENIED, "File transfers need a login with the server configuration permission."},
    {DRX_ERR_XFER_PATH, "The path is not a plain path inside the server's transfer directories."},
    {DRX_ERR_XFER_CHECK, "The transferred file's size or checksum differs from the sender's."},
    {DRX_ERR_XFER_ORDER, "The file transfer went out of step."},
    {DRX_ERR_XFER_REFUSED, "The server did not take the file's content."},
    {DRX_ERR_STATE_OTHER_PAIR, "The sync state file belongs to another sync pair."},
    {DRX_ERR_NETDRIVE_LOCAL_NAME, "The local name of a drive must be a plain name of at most 64 bytes."},
    {DRX_ERR_NETDRIVE_REMOTE_NAME, "The remote name must be //server/share or server:/path."},
    {DRX_ERR_NETDRIVE_USER_NAME, "The user or domain name holds a comma, an equals sign or a control character."},
    {DRX_ERR_NETDRIVE_PASSWORD, "The password holds a line break or a NUL character."},
    {DRX_ERR_NETDRIVE_LOGIN, "This kind of share takes no user name or password."},
    {DRX_ERR_NETDRIVE_NO_HELPER, "The system's mount helper for this kind of share is not installed."},
    {DRX_ERR_NETDRIVE_MOUNT, "The share could not be mounted."},
    {DRX_ERR_NETDRIVE_IN_USE, "A drive is already mounted under this local name."},
    {DRX_ERR_NETDRIVE_NOT_MOUNTED, "No drive is mounted under this name."},
};

// One row per errno the file services meet: the class the engine acts on and the text.
// A row without a text gives its class code instead of the errno: that code's text
// already names the cause. An errno without a row is of class DRX_ERR_ACCESS_DENIED and
// keeps the system's text.
struct OsError {
  int osError;
  // Returned by DRX_GetFileErrorClass for this errno. If `text` is null, this code must also have
  // a row in kErrorTexts, because DRX_GetErrorText builds a std::string from what FindText gives
  // for it without a null check.
  u32 engineClass;
  // Null does more than leave out a sentence: it makes DRX_TranslateFileError replace the errno by
  // engineClass. Giving the EACCES row a text, for example, would change its translation from
  // 100109 to the errno itself.
  const char* text;
};

// Rows of class DRX_ERR_ACCESS_DENIED get the same class they would have with no row at all; they
// are here for their sentence. The rows that change what the engine does are those of the other
// classes.
constexpr OsError kOsErrors[] = {
    {ENOENT, DRX_ERR_NOT_FOUND, nullptr},
    {EACCES, DRX_ERR_OPEN_REFUSED, nullptr},
    {EPERM, DRX_ERR_OPEN_REFUSED, nullptr},
    {ENAMETOOLONG, DRX_ERR_PATH_TOO_LONG, nullptr},
    {ENOSPC, DRX_ERR_FATAL, "There is not enough space on the disk."},
    {EDQUOT, DRX_ERR_FATAL, "The disk quota has been exceeded."},
    {EIO, DRX_ERR_DIR_READ, "The request could not be performed because of an I/O device error."},
    {ESTALE, DRX_ERR_DIR_READ, "The file handle is stale: the file was changed or removed on the server."},
    {ENOTCONN, DRX_ERR_DIR_READ, "The specified network name is no longer available."},
    {EHOSTDOWN, DRX_ERR_DIR_READ, "The remote computer is not available."},
    {ENOTEMPTY, DRX_ERR_ACCESS_DENIED, "The directory is not empty."},
    {EEXIST, DRX_ERR_ACCESS_DENIED, "Cannot create a file when that file already exists."},
    {ENOTDIR, DRX_ERR_ACCESS_DENIED, "Not a directory."},
    {EISDIR, DRX_ERR_ACCESS_DENIED, "Is a directory."},
    {ELOOP, DRX_ERR_ACCESS_DENIED, "A symbolic link in the path cannot be followed."},
    {EXDEV, DRX_ERR_ACCESS_DENIED, "The system cannot move the file to a different disk drive."},
    {EROFS, DRX_ERR_ACCESS_DENIED, "The file system is read-only."},
    {EBUSY, DRX_ERR_ACCESS_DENIED, "The requested resource is in use."},
    {ETXTBSY, DRX_ERR_ACCESS_DENIED, "The process cannot access the file because it is being used by another process."},
    {EAGAIN, DRX_ERR_ACCESS_DENIED, "The resource is temporarily unavailable."},
    {EMFILE, DRX_ERR_ACCESS_DENIED, "Too many files are open in this process."},
    {ENFILE, DRX_ERR_ACCESS_DENIED, "Too many files are open in the system."},
    {ENOMEM, DRX_ERR_ACCESS_DENIED, "Not enough memory resources are available to process this command."},
    {EFBIG, DRX_ERR_ACCESS_DENIED, "The file size exceeds the limit allowed and cannot be saved."},
    {EMLINK, DRX_ERR_ACCESS_DENIED, "An attempt was made to create more links on a file than the file system supports."},
    {EINVAL, DRX_ERR_ACCESS_DENIED, "The parameter is incorrect."},
    {EBADF, DRX_ERR_ACCESS_DENIED, "The handle is invalid."},
    {EINTR, DRX_ERR_ACCESS_DENIED, "The operation was interrupted."},
    {EOPNOTSUPP, DRX_ERR_ACCESS_DENIED, "The request is not supported."},
    {ENOSYS, DRX_ERR_ACCESS_DENIED, "This function is not supported on this system."},
    {ENODATA, DRX_ERR_ACCESS_DENIED, "The extended attribute does not exist."},
    {ERANGE, DRX_ERR_ACCESS_DENIED, "The data area passed to a system call is too small."},
    {EOVERFLOW, DRX_ERR_ACCESS_DENIED, "The value is too large for the data type of the system call."},
    {EILSEQ, DRX_ERR_ACCESS_DENIED, "The filename, directory name, or volume label syntax is incorrect."},
    {EUCLEAN, DRX_ERR_ACCESS_DENIED, "The file or directory is corrupted and unreadable."},
    {ENXIO, DRX_ERR_ACCESS_DENIED, "The device is not ready."},
    {ENODEV, DRX_ERR_ACCESS_DENIED, "The device does not exist."},
    {ENOMEDIUM, DRX_ERR_ACCESS_DENIED, "The device is not ready."},
    {EHOSTUNREACH, DRX_ERR_ACCESS_DENIED, "The network location cannot be reached."},
    {ETIMEDOUT, DRX_ERR_ACCESS_DENIED, "The operation timed out."},
    {ENOLCK, DRX_ERR_ACCESS_DENIED, "No more file locks are available."},
    {ECANCELED, DRX_ERR_ACCESS_DENIED, "The operation was canceled."},
};

// Scans the table from the top and returns a pointer into it, which stays valid for the whole run.
// Null is an ordinary result, meaning that the errno has no row, and the callers each have their
// own default for it.
const OsError* FindOsError(int osError) {
  for (const OsError& e : kOsErrors) {
    if (e.osError == osError) return &e;
  }
  return nullptr;
}

// Null means the code has no sentence here. DRX_GetErrorText then goes on to the errno table, and
// DRX_GetErrorDescr uses the same answer to tell a known platform code from an unknown one.
const char* FindText(u32 code) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.code == code) return e.text;
  }
  return nullptr;
}

// Codes below this are errno values.
constexpr u32 kFirstPlatformCode = 100000;

}  // namespace

// A separate mapping from DRX_TranslateFileError, and the two are not interchangeable: EACCES
// becomes 100135 here but 100109 there, and EBUSY becomes 100111 here but stays an errno there.
// This one does not consult kOsErrors, so a change to that table has no effect on it.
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
    // A negative value is caught before the cast: as a u32, -1 would become 4294967295 and pass
    // for a platform code, since it is above kFirstPlatformCode.
    default: return osError > 0 ? static_cast<u32>(osError) : DRX_ERR_IO;
  }
}

u32 DRX_TranslateFileError(int osError) {
  // Zero and negative values are settled before the lookup, so the cast further down only sees
  // positive numbers. A negative value is no errno and counts as an error of the item.
  if (osError <= 0) return osError == 0 ? DRX_ERR_NONE : DRX_ERR_ACCESS_DENIED;
  const OsError* row = FindOsError(osError);
  // The condition reads as "a row exists and it has no text"; both other cases keep the errno.
  // ENOENT has a row without text and gives 100113. ENOSPC has a text and stays ENOSPC, so its own
  // sentence survives, and DRX_GetFileErrorClass still turns it into 100106 later.
  return row != nullptr && row->text == nullptr ? row->engineClass : static_cast<u32>(osError);
}

u32 DRX_GetFileErrorClass(u32 code) {
  // Since a platform code comes back unchanged, applying the function to its own result changes
  // nothing, and callers may pass a code without knowing whether it was already classed.
  if (code == DRX_ERR_NONE || code >= kFirstPlatformCode) return code;
  const OsError* row = FindOsError(static_cast<int>(code));
  // An errno that nobody listed is treated as a failure of the one item and does not end the run
  // as DRX_ERR_FATAL would.
  return row != nullptr ? row->engineClass : DRX_ERR_ACCESS_DENIED;
}

// Looks in three places in turn: the platform texts, the errno table, then the system's own
// message. The result is never empty for lack of a row, because unknown codes get a sentence too.
std::string DRX_GetErrorText(u32 code) {
  // This also answers code 0, which has a row in kErrorTexts, so the errno branch below never has
  // to describe success.
  if (const char* text = FindText(code)) return text;
  if (code < kFirstPlatformCode) {
    if (const OsError* row = FindOsError(static_cast<int>(code))) {
      // For a row without text the class supplies the sentence: EPERM has class
      // DRX_ERR_OPEN_REFUSED and so reads "Access is denied."
      return row->text != nullptr ? row->text : FindText(row->engineClass);
    }
    // The GNU function may return a pointer to a constant string and leave this buffer unwritten,
    // so only the returned pointer may be read. The text is copied into a std::string before the
    // buffer goes out of scope.
    char buffer[256];
    // GNU strerror_r returns the text pointer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    return text ? std::string(text) : std::string("Unknown error.");
  }
  // Reached only by codes from 100000 up that have no row; 100999 gives "Unknown error (100999)."
  return "Unknown error (" + std::to_string(code) + ").";
}

int DRX_GetErrorDescr(u32 code, char* buffer, u32 size) {
  // Besides avoiding a write to nowhere, this keeps `size - 1` below from wrapping to 4294967295
  // when size is 0.
  if (buffer == nullptr || size == 0) return 0;
  std::string text = DRX_GetErrorText(code);
  // One byte is kept for the terminator. With size 8 the nine characters of "Disk Full" are cut to
  // seven, "Disk Fu", and the NUL goes to index 7. The cut is not reported to the caller.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  // Each code below 100000 counts as known, even one that only the system's message describes. The
  // result speaks of the code, not of whether the text fitted.
  return code < kFirstPlatformCode || FindText(code) != nullptr ? 1 : 0;
}
