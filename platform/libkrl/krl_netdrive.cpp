// Network drives as mount points under the data root: the checks of the names, the mount
// helper's argument vector and credentials file, mounting, unmounting and the free names.

#include "libkrl/krl_netdrive.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "libbase/drx_configobj.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_path.h"
#include "libbase/drx_process.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libkrl/krl_netuse.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_secret.h"

namespace {

// Turns a local name, a remote name and an optional login into a mounted share under the data
// root, and takes it off again. Connecting checks the names, builds the helper's arguments,
// readies the mount point, writes the credentials file, runs the helper and waits for it; a
// failure after the mount point was created tries to remove it again. Disconnecting first resolves
// the given name to a mount point directly under the drive root and unmounts only that. The state
// shared between calls is the helper directory, guarded by a mutex, and an atomic counter that
// keeps credentials file names apart.
constexpr size_t kMaxRemoteName = 260;
constexpr const char* kSystemHelperDirs[] = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};
// With nosuid, set-user-ID bits on files of the share give no extra rights; with nodev, its device
// files are not treated as devices.
constexpr const char* kMountOptions = "nosuid,nodev";

struct HelperOfKind {
  DRX_NetDriveKind kind;
  const char* helper;
};
// Used twice: building the command takes the bare helper name from here, and FindHelper later
// looks for that name on disk. A new kind needs a row here as well as a branch in
// DRX_ParseRemoteName.
constexpr HelperOfKind kHelpers[] = {
    {DRX_NetDriveKind::kCifs, "mount.cifs"},
    {DRX_NetDriveKind::kNfs, "mount.nfs"},
};

std::mutex helper_dir_mutex;
std::string helper_dir;  // guarded by helper_dir_mutex; empty: the system directories

// Returns 0 so that a caller can set the code and leave in one statement; a null error pointer is
// accepted.
int Fail(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return 0;
}

bool HasControlByte(const std::string& text) {
  // The bytes are read as unsigned: where char is signed, a byte of 0x80 or more would be
  // negative, count as below 0x20 and get every UTF-8 name refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool IsPlainNameByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// A user or domain name that the helper's option syntax cannot misread.
bool IsSafeLoginName(const std::string& name) {
  return !HasControlByte(name) && name.find_first_of(",=") == std::string::npos;
}

// The helper of a kind in the helper directory (or the system ones); "" when none is there.
std::string FindHelper(DRX_NetDriveKind kind) {
  const char* name = "";
  for (const HelperOfKind& row : kHelpers) {
    if (row.kind == kind) name = row.helper;
  }
  std::vector<std::string> dirs;
  {
    // The lock covers only the copy of the directory, so the file checks below run without holding
    // it.
    std::lock_guard<std::mutex> hold(helper_dir_mutex);
    if (!helper_dir.empty()) dirs.push_back(helper_dir);
  }
  // A directory that was set replaces the system ones; they are not searched as a fallback when
  // the helper is missing there.
  if (dirs.empty()) dirs.assign(std::begin(kSystemHelperDirs), std::end(kSystemHelperDirs));
  for (const std::string& dir : dirs) {
    const std::string path = dir + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// The credentials file for one helper run: made 0600 and exclusively, removed (and its text
// dropped) when the object goes.
class CredentialsFile {
 public:
  CredentialsFile() = default;
  // Two copies would hold the same path, and the first to go would delete the file while the other
  // still needs it.
  CredentialsFile(const CredentialsFile&) = delete;
  CredentialsFile& operator=(const CredentialsFile&) = delete;
  ~CredentialsFile() {
    if (!path_.empty()) DRX_DeleteFile(path_.c_str());
  }

  int Write(const std::string& path, const std::string& text, u32* error) {
    DRX_File file;
    if (!file.Open(path.c_str(), DRX_FILE_WRITE | DRX_FILE_CREATE_NEW | DRX_FILE_NO_FOLLOW | DRX_FILE_PRIVATE, error)) {
      return 0;
    }
    // Set only once the exclusive open has succeeded, so the destructor never deletes a file this
    // object did not create; set before writing, so a half-written file is still removed.
    path_ = path;
    u32 done = 0;
    if (!file.Write(text.data(), static_cast<u32>(text.size()), &done, error)) return 0;
    // Closed before the helper is started, and a failing close counts as a failed write.
    if (!file.Close()) return Fail(error, DRX_ERR_IO);
    return 1;
  }

 private:
  std::string path_;
};

// "<data root>/<name>", made private when missing; refused when it is a link or not a
// directory (a link there could lead the drive operations outside the data root).
int OwnDir(const char* name, std::string* path, u32* error) {
  std::string root;
  if (!KRL_GetDataRoot(&root, error)) return 0;
  *path = root + "/" + name;
  // Creation comes first and the check second, so an entry that was already there under this name
  // is examined as well.
  if (!KRL_MakePrivateDir(*path, error)) return 0;
  DRX_FILE_INFO info;
  if (!DRX_GetFileInfo(path->c_str(), 0, &info, error)) return 0;
  if (!info.isDirectory) return Fail(error, DRX_ERR_PATH_LINK);
  return 1;
}

// A fresh name for a credentials file in the private "<data root>/run".
int CredentialsPath(std::string* path, u32* error) {
  // One counter for the whole process, so connects running at once get different names: in process
  // 812 the first two calls give "mount-812-0.cred" and "mount-812-1.cred".
  static std::atomic<u32> counter{0};
  std::string root;
  if (!OwnDir("run", &root, error)) return 0;
  *path = root + "/mount-" + std::to_string(DRX_GetProcessId()) + "-" + std::to_string(counter.fetch_add(1)) + ".cred";
  return 1;
}

// The mount point must be a directory of its own (not a link) that nothing is mounted on.
// *made tells whether it was created here.
int PrepareMountPoint(const std::string& path, bool* made, u32* error) {
  *made = false;
  DRX_FILE_INFO info;
  u32 code = DRX_ERR_NONE;
  if (!DRX_GetFileInfo(path.c_str(), 0, &info, &code)) {
    // Only "not found" leads to creating the directory; any other error, such as a denied access,
    // is handed back as it is.
    if (code != DRX_ERR_NOT_FOUND) return Fail(error, code);
    if (!DRX_CreateDirectory(path.c_str(), 0700, error)) return 0;
    *made = true;
    return 1;
  }
  if (!info.isDirectory) return Fail(error, DRX_ERR_NOT_DIRECTORY);
  if (DRX_IsMountPoint(path)) return Fail(error, DRX_ERR_NETDRIVE_IN_USE);
  return 1;
}

// The mount point of a drive named by its local name, by its mount point (as the list of
// network mounts names it) or by its remote name; "" when none.
std::string FindDrive(const std::string& mountRoot, const char* name) {
  std::string local;
  u32 ignored = 0;
  const std::string prefix = mountRoot + "/";
  // The trailing slash in the prefix matters: with the root "/d/mnt", "/d/mnt/Z" matches but
  // "/d/mnt2/Z" does not.
  if (name != nullptr && std::strncmp(name, prefix.c_str(), prefix.size()) == 0) {
    // Only a plain name right under the drive root: no way up, nothing deeper.
    if (!DRX_NormalizeLocalName(name + prefix.size(), &local, &ignored) || local != name + prefix.size()) return "";
    return DRX_IsMountPoint(prefix + local) ? prefix + local : "";
  }
  // Trying the local name first cannot hide a remote one, since every valid remote name holds a
  // slash or backslash and those are refused in local names. A null name fails here and in the
  // remote parse, and so ends as "".
  if (DRX_NormalizeLocalName(name, &local, &ignored)) {
    const std::string path = mountRoot + "/" + local;
    return DRX_IsMountPoint(path) ? path : "";
  }
  std::string remote;
  DRX_NetDriveKind kind;
  DRX_NetUseList mounted;
  if (!DRX_ParseRemoteName(name, &remote, &kind, &ignored) || !mounted.Update(&ignored)) return "";
  for (auto* item = mounted.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_NetUse* use = item->GetData();
    const std::string point = use->GetLocalName();
    const size_t slash = point.rfind('/');
    // The remote name must match exactly, case included, and the parent of the mount point must be
    // the drive root. The same share mounted elsewhere on the machine is passed over, which keeps
    // disconnecting inside the root.
    if (use->GetRemoteName() == remote && slash != std::string::npos && point.substr(0, slash) == mountRoot) {
      return point;
    }
  }
  return "";
}

}  // namespace

// Covers the early returns of a connect, where the credentials text has not yet been wiped by the
// connect itself.
DRX_MountCommand::~DRX_MountCommand() { KRL_WipeText(&credentials); }

int DRX_NormalizeLocalName(const char* local, std::string* name, u32* error) {
  std::string text = local != nullptr ? local : "";
  // One colon goes before the length is checked, so 64 bytes plus ":" still pass. "Z::" becomes
  // "Z:" and is refused by the byte check; ":" becomes empty and is refused too.
  if (!text.empty() && text.back() == ':') text.pop_back();
  // "." and ".." consist of allowed bytes, so they need their own test; as mount points they would
  // mean the drive root itself or its parent.
  if (text.empty() || text.size() > DRX_NETDRIVE_MAX_LOCAL_NAME || text == "." || text == "..") {
    return Fail(error, DRX_ERR_NETDRIVE_LOCAL_NAME);
  }
  for (char c : text) {
    if (!IsPlainNameByte(c)) return Fail(error, DRX_ERR_NETDRIVE_LOCAL_NAME);
  }
  *name = text;
  return 1;
}

int DRX_ParseRemoteName(const char* remote, std::string* name, DRX_NetDriveKind* kind, u32* error) {
  std::string text = remote != nullptr ? remote : "";
  // The longest name accepted is 259 bytes. A leading "-" is refused because the name becomes an
  // argument of its own, which the helper could take for an option.
  if (text.empty() || text.size() >= kMaxRemoteName || text[0] == '-' || HasControlByte(text)) {
    return Fail(error, DRX_ERR_NETDRIVE_REMOTE_NAME);
  }
  if (text[0] == '/' || text[0] == '\\') {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    // "//server/share" with more path after it allowed; no empty or dot components.
    if (text.compare(0, 2, "//") != 0) return Fail(error, DRX_ERR_NETDRIVE_REMOTE_NAME);
    size_t parts = 0;
    // The bound is <= so that a trailing slash yields one last empty part and is refused.
    // "//server/share" has 14 bytes: the parts are 2 to 8 and 9 to 14, then start is 15 and the
    // loop ends with two parts.
    for (size_t start = 2; start <= text.size();) {
      size_t end = text.find('/', start);
      if (end == std::string::npos) end = text.size();
      const std::string part = text.substr(start, end - start);
      if (part.empty() || part == "." || part == "..") return Fail(error, DRX_ERR_NETDRIVE_REMOTE_NAME);
      ++parts;
      start = end + 1;
    }
    if (parts < 2) return Fail(error, DRX_ERR_NETDRIVE_REMOTE_NAME);
    *kind = DRX_NetDriveKind::kCifs;
  } else {
    // "server:/path": the host holds no "/" or blank; an IPv6 address comes in brackets.
    const size_t colon = text[0] == '[' ? text.find("]:") + 1 : text.find(':');
    if (colon == 0 || colon == std::string::npos || colon + 1 >= text.size() || text[colon + 1] != '/') {
      return Fail(error, DRX_ERR_NETDRIVE_REMOTE_NAME);
    }
    const std::string host = text.substr(0, colon);
    if (host.find_first_of("/ ,") != std::string::npos) return Fail(error, DRX_ERR_NETDRIVE_REMOTE_NAME);
    *kind = DRX_NetDriveKind::kNfs;
  }
  *name = text;
  return 1;
}

int DRX_BuildMountCommand(const char* local, const char* remote, const char* user, const char* password,
                          const std::string& mountRoot, const std::string& credentialsPath,
                          DRX_MountCommand* command, u32* error) {
  DRX_MountCommand& out = *command;
  if (!DRX_NormalizeLocalName(local, &out.local_name, error) ||
      !DRX_ParseRemoteName(remote, &out.remote_name, &out.kind, error)) {
    return 0;
  }
  std::string account = user != nullptr ? user : "";
  std::string domain;
  const std::string secret = password != nullptr ? password : "";
  // Split at the first backslash: "CORP\ann" gives the domain "CORP" and the account "ann".
  // Without a backslash the domain stays empty.
  if (const size_t cut = account.find('\\'); cut != std::string::npos) {
    domain = account.substr(0, cut);
    account.erase(0, cut + 1);
  }
  if (!IsSafeLoginName(account) || !IsSafeLoginName(domain)) return Fail(error, DRX_ERR_NETDRIVE_USER_NAME);
  // The explicit length of 3 keeps the NUL in the set. The credentials file has one setting per
  // line, so a line break in the password would start another setting.
  if (secret.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    return Fail(error, DRX_ERR_NETDRIVE_PASSWORD);
  }
  // Any one of the three makes it a login, so a password without a user name is not dropped in
  // favour of "guest".
  const bool login = !account.empty() || !domain.empty() || !secret.empty();
  if (login && out.kind == DRX_NetDriveKind::kNfs) return Fail(error, DRX_ERR_NETDRIVE_LOGIN);
  // Commas separate the options after "-o", so one in this path would cut it short and turn the
  // rest into another option.
  if (login && credentialsPath.find(',') != std::string::npos) return Fail(error, DRX_ERR_INVALID_ARGUMENT);

  std::string options = kMountOptions;
  if (out.kind == DRX_NetDriveKind::kCifs) {
    // Gives for example "credentials=/d/run/mount-812-0.cred,nosuid,nodev" with a login and
    // "guest,nosuid,nodev" without; nfs keeps just "nosuid,nodev".
    options = (login ? "credentials=" + credentialsPath : std::string("guest")) + "," + options;
  }
  if (login) {
    out.credentials = "username=" + account + "\npassword=" + secret + "\n";
    if (!domain.empty()) out.credentials += "domain=" + domain + "\n";
  }
  out.mount_point = mountRoot + "/" + out.local_name;
  for (const HelperOfKind& row : kHelpers) {
    if (row.kind == out.kind) out.argv = {row.helper, out.remote_name, out.mount_point, "-o", options};
  }
  return 1;
}

int DRX_GetNetDriveRoot(std::string* root, u32* error) { return OwnDir("mnt", root, error); }

int DRX_IsMountPoint(const std::string& path) {
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) != 0) return 0;
  // The mask says whether the kernel reports this attribute at all; without that test, an unset
  // bit on an older kernel would read as "not a mount point".
  if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  // Older kernels: a mount point sits on another device than its parent.
  struct statx parent;
  if (statx(AT_FDCWD, (path + "/..").c_str(), 0, STATX_BASIC_STATS, &parent) != 0) return 0;
  return info.stx_dev_major != parent.stx_dev_major || info.stx_dev_minor != parent.stx_dev_minor;
}

void DRX_SetNetDriveHelperDir(const char* dir) {
  // Null and "" both mean the system directories. A connect that has already looked up its helper
  // keeps the one it found.
  std::lock_guard<std::mutex> hold(helper_dir_mutex);
  helper_dir = dir != nullptr ? dir : "";
}

int DRX_ConnectNetworkDrive(const char* local, const char* remote, const char* user, const char* password,
                            u32* error) {
  static constexpr const char* kWhere = "DRX_ConnectNetworkDrive";
  std::string mountRoot, credentialsPath;
  DRX_MountCommand command;
  if (!DRX_GetNetDriveRoot(&mountRoot, error) || !CredentialsPath(&credentialsPath, error) ||
      !DRX_BuildMountCommand(local, remote, user, password, mountRoot, credentialsPath, &command, error)) {
    return 0;
  }
  bool made = false;
  // From here on a failing return has to undo the directory, but only if made is set; one that
  // existed before is left in place.
  if (!PrepareMountPoint(command.mount_point, &made, error)) return 0;
  const std::string helper = FindHelper(command.kind);
  if (helper.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: no mount helper %s for %s", kWhere, command.argv[0].c_str(),
                 command.remote_name.c_str());
    if (made) DRX_DeleteDirectoryEx(command.mount_point.c_str(), 0);
    return Fail(error, DRX_ERR_NETDRIVE_NO_HELPER);
  }
  // The bare name was needed for the report above; from here the full path that was found is what
  // gets run.
  command.argv[0] = helper;
  // Declared outside the branches so that the file lasts until the helper has finished or been
  // ended, and is removed on each return below.
  CredentialsFile credentials;
  if (!command.credentials.empty() && !credentials.Write(credentialsPath, command.credentials, error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot write the credentials file for %s", kWhere, command.remote_name.c_str());
    if (made) DRX_DeleteDirectoryEx(command.mount_point.c_str(), 0);
    return 0;
  }
  KRL_WipeText(&command.credentials);

  DRX_Process process;
  u32 code = DRX_ERR_NONE;
  if (!process.StartArgv(command.argv, nullptr, DRX_PROCESS_QUIET, &code)) {
    // A failed start that gives no code still needs one, since DRX_ERR_NONE is read as success
    // below.
    code = code != DRX_ERR_NONE ? code : DRX_ERR_NETDRIVE_MOUNT;
  } else if (process.Wait(DRX_NETDRIVE_MOUNT_TIMEOUT, 20) != DRX_WAIT_SIGNALED) {
    process.Terminate();
    code = DRX_ERR_TIMEOUT;
  } else {
    u32 exitCode = 0;
    process.GetExitCode(&exitCode);
    if (exitCode != 0) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: %s ended with %" PRIu32 " for %s on %s", kWhere, helper.c_str(), exitCode,
                   command.remote_name.c_str(), command.local_name.c_str());
      code = DRX_ERR_NETDRIVE_MOUNT;
    }
  }
  if (code != DRX_ERR_NONE) {
    if (made) DRX_DeleteDirectoryEx(command.mount_point.c_str(), 0);
    return Fail(error, code);
  }
  DRX_Report()(DRX_LEVEL_INFO, "Network drive connected: %s on %s", command.remote_name.c_str(),
               command.mount_point.c_str());
  return 1;
}

int DRX_DisconnectNetworkDrive(const char* name, int force, u32* error) {
  std::string mountRoot;
  if (!DRX_GetNetDriveRoot(&mountRoot, error)) return 0;
  const std::string point = FindDrive(mountRoot, name);
  if (point.empty()) return Fail(error, DRX_ERR_NETDRIVE_NOT_MOUNTED);
  int rc = umount2(point.c_str(), UMOUNT_NOFOLLOW | (force ? MNT_FORCE : 0));
  // Only a forced disconnect goes on to detaching: the drive leaves the directory tree at once,
  // while the system finishes the unmount when its last user is gone.
  if (rc != 0 && errno == EBUSY && force) rc = umount2(point.c_str(), UMOUNT_NOFOLLOW | MNT_DETACH);
  if (rc != 0) {
    // Saved first, because reporting may itself change errno.
    const int code = errno;
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_DisconnectNetworkDrive: cannot unmount %s - %s", point.c_str(),
                 std::strerror(code));
    return Fail(error, static_cast<u32>(code));
  }
  DRX_DeleteDirectoryEx(point.c_str(), 0);  // only when empty, as an unmounted mount point is
  return 1;
}

int DRX_GetAvailableDiskLetters(DRX_ConfigObj* record) {
  std::string mountRoot;
  if (record == nullptr || !DRX_GetNetDriveRoot(&mountRoot)) return 0;
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    const std::string name(1, letter);
    const std::string path = mountRoot + "/" + name;
    // A letter whose directory does not exist counts as free, since DRX_IsMountPoint gives 0 for
    // it. If adding a field fails, the letters added before it stay in the record.
    if (!DRX_IsMountPoint(path) && !record->AddField(name.c_str(), path.c_str())) return 0;
  }
  return 1;
}
