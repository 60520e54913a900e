// Error codes of the platform layer and their texts.
// Codes below 100000 are operating-system error numbers (errno); codes from 100000 up
// are the platform's own. The table of texts lives in drx_errors.cpp.
#pragma once

#include <string>

#include "libbase/drx_types.h"

enum : u32 {
  DRX_ERR_NONE = 0,
  DRX_ERR_VERIFY_MISMATCH = 100104,    // copied data differ from the source
  DRX_ERR_FATAL = 100106,              // fatal error that ends the run
  DRX_ERR_OPEN_REFUSED = 100109,       // the file system refused to open the file
  DRX_ERR_FILE_IN_USE = 100111,        // the source file is in use
  DRX_ERR_NOT_FOUND = 100113,          // the file or directory does not exist
  DRX_ERR_PATH_TOO_LONG = 100114,      // file path too long
  DRX_ERR_CRITICAL_SCAN = 100116,      // critical scan error
  DRX_ERR_STOPPED = 100120,            // stopped on request
  DRX_ERR_STOPPED_RUN = 100123,        // the run was stopped
  DRX_ERR_DIR_PATH_TOO_LONG = 100125,  // directory path too long
  DRX_ERR_TOO_MANY_ERRORS = 100130,
  DRX_ERR_TOO_MANY_CONS_ERRORS = 100131,
  DRX_ERR_ACCESS_DENIED = 100135,
  DRX_ERR_DIR_READ = 100136,           // a directory could not be read
  DRX_ERR_NO_OBJECT = 100137,          // an object was not created (no memory)
  DRX_ERR_SIG_OPEN = 100138,
  DRX_ERR_SIG_SIZE = 100139,
  DRX_ERR_SIGNATURE = 100144,
  DRX_ERR_PROBE_ANSWER = 100180,
  DRX_ERR_PROBE_COMMAND = 100181,
  DRX_ERR_RECORD_BUILD = 100221,       // a record could not be built

  // Codes of this implementation's own services.
  DRX_ERR_INVALID_ARGUMENT = 100300,
  DRX_ERR_RECORD_FORMAT = 100301,      // a record encoding is malformed
  DRX_ERR_RECORD_FILE = 100302,        // a record file is damaged (header or check)
  DRX_ERR_RECORD_TOO_LARGE = 100303,
  DRX_ERR_BUFFER_TOO_SMALL = 100304,
  DRX_ERR_IO = 100305,
  DRX_ERR_NOT_SUPPORTED = 100306,
  DRX_ERR_TIMEOUT = 100307,
  DRX_ERR_THREAD_RUNNING = 100308,    // a thread object's thread is already running
  DRX_ERR_NO_PRIVILEGE = 100309,      // the process may not change owners or access lists
  DRX_ERR_NOT_DIRECTORY = 100310,     // a path that must be a directory is something else (DRX_ProbeDirectory)
  DRX_ERR_NOT_REGULAR_FILE = 100311,  // a path that must be a regular file is something else (a directory, a pipe)
  DRX_ERR_ZIP_DAMAGED = 100320,       // a zip archive or one of its entries is damaged
  DRX_ERR_ZIP_UNSAFE_NAME = 100321,   // an entry name that would leave the extraction directory
  DRX_ERR_PATH_LINK = 100330,         // a directory of the path is a link (or leads outside its root)
  DRX_ERR_DEST_CHANGED = 100331,      // the destination appeared or changed after the scan
  DRX_ERR_SOURCE_CHANGED = 100332,    // the source changed while it was copied
  DRX_ERR_DIR_IN_USE = 100333,        // another run holds the lock of a directory this run writes
  DRX_ERR_LINK_OUTSIDE = 100334,      // a link a run follows leads outside the directories it may use
  DRX_ERR_NAME_TAKEN = 100335,        // something stands at the name of a file that is created, never replaced
  DRX_ERR_ROOT_MOVED = 100337,        // a pair's root is no longer the directory the run started with
  DRX_ERR_LINK_AT_NAME = 100338,      // a link stands where the process writes a file of its own (never followed)
  DRX_ERR_FOREIGN_FILE = 100339,      // a file that is not the process's own stands there (another user's, not regular, other names)
  DRX_ERR_MAIL_CONNECT = 100340,      // the mail server (or its proxy) could not be reached
  DRX_ERR_MAIL_LOGIN = 100341,        // the mail server refused the account
  DRX_ERR_MAIL_TLS = 100342,          // TLS with the mail server was missing or failed verification
  DRX_ERR_MAIL_REFUSED = 100343,      // the mail server refused or broke off the exchange
  DRX_ERR_NET_FRAME = 100350,         // a protocol frame is malformed or breaks a limit
  DRX_ERR_NET_CLOSED = 100351,        // the connection is closed
  DRX_ERR_NET_TLS = 100352,           // the secure channel failed (handshake, certificate, key)
  DRX_ERR_NET_PIN = 100353,           // the server's certificate differs from the pinned one
  DRX_ERR_NET_HANDSHAKE = 100354,     // the connection's opening exchange failed
  DRX_ERR_NET_HOST = 100355,          // the host name cannot be resolved
  DRX_ERR_NET_UNANSWERED = 100356,    // the server closed the connection before its first byte
  DRX_ERR_LOGON_FAILED = 100360,      // the system refused the account's logon (name, password or account state)
  DRX_ERR_LOGON_SERVICE = 100361,     // the system's logon service could not be used
  DRX_ERR_PEER_OWNER = 100362,        // the local owner of a connection's other end cannot be found
  DRX_ERR_XFER_DENIED = 100370,       // a file transfer without login or the server-configuration permission
  DRX_ERR_XFER_PATH = 100371,         // a transfer path outside the server's transfer directories, or not plain
  DRX_ERR_XFER_CHECK = 100372,        // a transferred file's size or SHA-256 differs from the sender's
  DRX_ERR_XFER_ORDER = 100373,        // a transfer message out of turn (none open, wrong offset, too much data)
  DRX_ERR_XFER_REFUSED = 100374,      // the server did not take an upload's content (its reply says why)
  DRX_ERR_STATE_OTHER_PAIR = 100375,  // a sync state file is about another pair (other modes or roots)
  DRX_ERR_NETDRIVE_LOCAL_NAME = 100380,   // a drive's local name is not a plain name
  DRX_ERR_NETDRIVE_REMOTE_NAME = 100381,  // a remote name is neither //server/share nor server:/path
  DRX_ERR_NETDRIVE_USER_NAME = 100382,    // a user or domain name holds ",", "=" or control bytes
  DRX_ERR_NETDRIVE_PASSWORD = 100383,     // a password holds a line break or NUL
  DRX_ERR_NETDRIVE_LOGIN = 100384,        // the kind of share takes no user name or password
  DRX_ERR_NETDRIVE_NO_HELPER = 100385,    // the system's mount helper is not installed
  DRX_ERR_NETDRIVE_MOUNT = 100386,        // the mount helper failed
  DRX_ERR_NETDRIVE_IN_USE = 100387,       // a drive is already mounted on the local name
  DRX_ERR_NETDRIVE_NOT_MOUNTED = 100388,  // no drive is mounted under that name
};

// Maps an errno value to the platform's code (the code itself when no platform code fits).
u32 DRX_TranslateOsError(int osError);

// Maps an errno value to the code the file services of the engine give (walks, file
// information, metadata, deletes, moves, copies, disk space), from one table (see
// docs/engine-file-services.md): EACCES/EPERM 100109, ENOENT 100113, ENAMETOOLONG 100114;
// every other errno stays itself, so that its description names the real cause; 0 stays 0.
// Only 100113 means "does not exist": every other code is an error for the item, never a
// sign that it is absent.
u32 DRX_TranslateFileError(int osError);

// What the engine does with a code: the platform code of its class. An errno code gives
// 100106 for ENOSPC/EDQUOT (the disk is full: the run ends), 100136 for EIO/ESTALE/
// ENOTCONN/EHOSTDOWN (a critical read error), 100113/100109/100114 as DRX_TranslateFileError
// and 100135 (an error of that item) for any other; a platform code is its own class.
u32 DRX_GetFileErrorClass(u32 code);

// The text of a code, at most size-1 bytes, always terminated. 1 when the code is known.
// An errno code is described by the platform's own sentence for it (the system's text for
// one the table lacks).
int DRX_GetErrorDescr(u32 code, char* buffer, u32 size);
std::string DRX_GetErrorText(u32 code);
