// Network drives of this machine: a drive is the mount point "<data root>/mnt/<local name>"
// on which the system's mount helper (mount.cifs for "//server/share", mount.nfs for
// "server:/path") mounts a share. Names are checked before anything runs; the helper gets an
// argument vector, never a shell line, and a password only through a 0600 credentials file.
// Mapping and limits: docs/linux.md. The share list's controller is in krl_netsharectrl.h.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_types.h"

class DRX_ConfigObj;

// The kinds of remote name.
enum class DRX_NetDriveKind { kCifs, kNfs };

// Local names are plain names of at most this many bytes.
inline constexpr size_t DRX_NETDRIVE_MAX_LOCAL_NAME = 64;
// How long the mount helper may take before it is ended.
inline constexpr u32 DRX_NETDRIVE_MOUNT_TIMEOUT = 60000;

// What connecting runs: the helper's arguments (argv[0] is the helper's name, looked up in
// the system directories only) and, for a login, the credentials file's text.
struct DRX_MountCommand {
  DRX_MountCommand() = default;
  DRX_MountCommand(const DRX_MountCommand&) = delete;
  DRX_MountCommand& operator=(const DRX_MountCommand&) = delete;
  ~DRX_MountCommand();  // wipes the credentials

  DRX_NetDriveKind kind = DRX_NetDriveKind::kCifs;
  std::string local_name;   // as normalised ("Z:" gives "Z")
  std::string remote_name;  // as normalised ("\\server\share" gives "//server/share")
  std::string mount_point;
  std::vector<std::string> argv;
  std::string credentials;  // "username=...\npassword=...\n[domain=...\n]"; empty: none
};

// A local name made plain: an optional trailing ":" goes; the rest must be 1 to 64 bytes of
// [A-Za-z0-9._-] and neither "." nor "..". 0 with *error DRX_ERR_NETDRIVE_LOCAL_NAME.
int DRX_NormalizeLocalName(const char* local, std::string* name, u32* error);
// A remote name: "//server/share[/path]" (backslashes read as slashes) or "server:/path";
// never starting with "-", no control bytes, below 260 bytes. 0 with *error
// DRX_ERR_NETDRIVE_REMOTE_NAME.
int DRX_ParseRemoteName(const char* remote, std::string* name, DRX_NetDriveKind* kind, u32* error);

// Builds the mount of `remote` on "<mountRoot>/<local>". A user name "DOMAIN\user" is split;
// user and domain with ",", "=" or control bytes are refused (DRX_ERR_NETDRIVE_USER_NAME),
// so is a password with CR, LF or NUL (DRX_ERR_NETDRIVE_PASSWORD) and any login for nfs
// (DRX_ERR_NETDRIVE_LOGIN). cifs with a user: options "credentials=<credentialsPath>" (a
// path with "," is refused); without one "guest". Both kinds mount "nosuid,nodev". Null and
// empty texts are absent. 1, or 0 with *error and nothing in *command.
int DRX_BuildMountCommand(const char* local, const char* remote, const char* user, const char* password,
                          const std::string& mountRoot, const std::string& credentialsPath,
                          DRX_MountCommand* command, u32* error);

// Mounts `remote` on the local name's mount point (made 0700 when missing). Refused when the
// mount point is already one (DRX_ERR_NETDRIVE_IN_USE) or is not a plain directory;
// DRX_ERR_NETDRIVE_NO_HELPER when the helper is not installed; DRX_ERR_NETDRIVE_MOUNT when
// it failed (its exit code reported); DRX_ERR_TIMEOUT when it took too long (it is ended).
// The credentials file is removed before this returns. 1 when mounted.
int DRX_ConnectNetworkDrive(const char* local, const char* remote, const char* user, const char* password,
                            u32* error);
// Unmounts a drive named by its local name, by its mount point "<data root>/mnt/<local name>"
// (the local name the list of network mounts gives), or by its remote name when one of the
// drive mount points holds it; nothing outside "<data root>/mnt" is touched. force: busy drives
// are forced off (detached when still busy). DRX_ERR_NETDRIVE_NOT_MOUNTED when no drive has
// the name; an errno code when the system refuses. The empty mount point is removed.
int DRX_DisconnectNetworkDrive(const char* name, int force, u32* error);
// Adds one text field per free local name "D" to "Z" (no drive is mounted there), named by
// the letter, valued with its mount point. 0 when the data root cannot be had.
int DRX_GetAvailableDiskLetters(DRX_ConfigObj* record);

// "<data root>/mnt", made 0700 when missing; 0 when the data root cannot be had or "mnt" is
// a link or no directory (DRX_ERR_PATH_LINK).
int DRX_GetNetDriveRoot(std::string* root, u32* error = nullptr);
// 1 when path is a mount point (the root of a mounted file system).
int DRX_IsMountPoint(const std::string& path);

// Where the helpers are looked for: null restores the system directories (/usr/sbin, /sbin,
// /usr/bin, /bin); tests point it at a directory of their own stand-in helpers.
void DRX_SetNetDriveHelperDir(const char* dir);
