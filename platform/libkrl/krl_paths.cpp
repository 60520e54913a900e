// Where the product keeps its files: the data root and the paths below it.
// The data root is found anew on every call, so a change of CORVANTILE_ROOT takes effect
// at once (tests rely on it).
#include "libkrl/krl_paths.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "libbase/drx_errors.h"
#include "libbase/drx_filelock.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"

namespace {

// Finds the data root, builds the names of configuration files and directories below it, and
// guards a configuration with a run lock. The path builders go through KRL_GetDataRoot, which also
// creates the root, so even asking for a path can touch the disk and can fail. Configuration names
// are checked before they become part of a path, and a null or empty name stands for the default
// one. KRL_LockServerRun takes the lock first; KRL_CheckServerRun then works on that same lock
// object and takes the file again if its path no longer names the file held.
constexpr const char* kServiceRoot = "/var/lib/corvantile";
constexpr const char* kProductDir = "corvantile";
constexpr const char* kDefaultConfName = "corvan";

void SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
}

// A variable that is set but empty counts as unset, so KRL_GetDataRoot moves on to its next
// choice.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

// Drops trailing slashes (but keeps "/").
std::string TrimSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Compares whole components, so "a/../b" is caught while "a..b" passes. For "a/.." the loop tests
// "a" at 0 and then ".." at 2; the last component has no slash after it and ends at the size.
bool HasDotDotComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Unlike GetConfPath, this creates the directory it names. *dir is written only on success.
int GetSubDir(const std::string& name, std::string* dir, u32* error) {
  std::string root;
  if (!KRL_GetDataRoot(&root, error)) return 0;
  std::string path = root + "/" + name;
  if (!KRL_MakePrivateDir(path, error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetDataRoot: Cannot create directory - %s", path.c_str());
    return 0;
  }
  *dir = path;
  return 1;
}

// A configuration's own directory of that kind, made when missing.
int GetConfSubDir(const char* confName, const char* kind, std::string* dir, u32* error) {
  // Null and empty skip the check because KRL_GetConfDirName maps them to the default
  // configuration.
  if (confName != nullptr && confName[0] != '\0' && !KRL_IsValidConfName(confName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetDataRoot: Invalid configuration name");
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  return GetSubDir(KRL_GetConfDirName(confName, kind), dir, error);
}

// Only forms the file's path: the data root is created, the file is not.
int GetConfPath(const char* confName, const char* suffix, std::string* path, u32* error) {
  const char* name = (confName == nullptr || confName[0] == '\0') ? kDefaultConfName : confName;
  if (!KRL_IsValidConfName(name)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetProductConfigPath: Invalid configuration name");
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  std::string root;
  if (!KRL_GetDataRoot(&root, error)) return 0;
  *path = root + "/" + name + suffix;
  return 1;
}

}  // namespace

int KRL_MakePrivateDir(const std::string& path, u32* error) {
  if (path.empty()) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  // Each missing component is made 0700; an existing directory (or a link to one) is kept.
  return DRX_CreateDirectory(path.c_str(), 0700, error);
}

// The first match wins: CORVANTILE_ROOT, the service root for effective user 0, an absolute
// XDG_DATA_HOME, then the home directory. A relative CORVANTILE_ROOT is an error and does not fall
// through to the next choice. *root is written only once the directory exists.
int KRL_GetDataRoot(std::string* root, u32* error) {
  std::string path;
  if (const char* env = NonEmptyEnv("CORVANTILE_ROOT")) {
    if (env[0] != '/') {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetDataRoot: CORVANTILE_ROOT must be an absolute path - %s", env);
      SetError(error, DRX_ERR_INVALID_ARGUMENT);
      return 0;
    }
    path = env;
  } else if (geteuid() == 0) {
    path = kServiceRoot;
  } else if (const char* xdg = NonEmptyEnv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    // The XDG rules say a relative XDG_DATA_HOME is to be ignored.
    path = std::string(xdg) + "/" + kProductDir;
  } else {
    std::string home;
    if (!DRX_GetUserDir(&home)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetDataRoot: Cannot find the home directory");
      SetError(error, DRX_ERR_NOT_FOUND);
      return 0;
    }
    path = home + "/.local/share/" + kProductDir;
  }
  path = TrimSlashes(path);
  // With a DRX_MAX_PATH of 4096, a root of 4031 bytes passes and one of 4032 is refused.
  if (path.size() >= DRX_MAX_PATH - 64) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetDataRoot: Data root path is too long");
    SetError(error, DRX_ERR_PATH_TOO_LONG);
    return 0;
  }
  // A local code lets the report show the reason even when the caller passed no error pointer.
  u32 code = 0;
  if (!KRL_MakePrivateDir(path, &code)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetDataRoot: Cannot create data root (ERR:%" PRIu32 ") - %s", code,
                 path.c_str());
    SetError(error, code);
    return 0;
  }
  *root = path;
  return 1;
}

// An empty relative path gives the root itself, and failure gives an empty string. Nothing below
// the root is created or checked for existence.
std::string KRL_GetDataPath(const char* relative) {
  if (relative == nullptr || relative[0] == '/' || HasDotDotComponent(relative)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_GetDataPath: Invalid relative path - %s",
                 relative != nullptr ? relative : "(null)");
    return std::string();
  }
  std::string root;
  if (!KRL_GetDataRoot(&root)) return std::string();
  if (relative[0] == '\0') return root;
  return root + "/" + relative;
}

// The default configuration uses the bare kind: "corvan" with kind "x" gives "x", while "test"
// gives "test_x".
std::string KRL_GetConfDirName(const char* confName, const char* kind) {
  if (confName == nullptr || confName[0] == '\0' || std::strcmp(confName, kDefaultConfName) == 0) return kind;
  return std::string(confName) + "_" + kind;
}

int KRL_GetStateDir(std::string* dir, u32* error, const char* confName) {
  return GetConfSubDir(confName, KRL_CONF_DIR_STATE, dir, error);
}

int KRL_GetReportsDir(std::string* dir, u32* error, const char* confName) {
  return GetConfSubDir(confName, KRL_CONF_DIR_REPORTS, dir, error);
}

// The name becomes part of one file or directory name, so a slash is refused, and so is a leading
// dot, which also rules out "." and "..".
int KRL_IsValidConfName(const char* confName) {
  if (confName == nullptr || confName[0] == '\0' || confName[0] == '.') return 0;
  size_t length = std::strlen(confName);
  if (length >= DRX_MAX_NAME) return 0;
  for (size_t i = 0; i < length; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test against 0x20;
    // as unsigned they pass, so UTF-8 names are accepted.
    unsigned char c = static_cast<unsigned char>(confName[i]);
    if (c == '/' || c < 0x20 || c == 0x7F) return 0;
  }
  return 1;
}

int KRL_GetProductConfigPath(const char* confName, std::string* path, u32* error) {
  return GetConfPath(confName, ".tdx", path, error);
}

int KRL_GetUserConfigPath(const char* confName, std::string* path, u32* error) {
  return GetConfPath(confName, "_user.tdx", path, error);
}

std::string KRL_FileBesideUserConfig(const std::string& userConfigFile, const char* part) {
  static constexpr std::string_view kUserSuffix = "_user.tdx";
  if (userConfigFile.empty()) return std::string();
  // "/d/corvan_user.tdx" with part "x" gives "/d/corvan_x.tdx", and "/d/my.cfg" gives
  // "/d/my.cfg.x". A name that is nothing but the suffix has no stem to keep and takes the second
  // form.
  if (userConfigFile.size() > kUserSuffix.size() && userConfigFile.ends_with(kUserSuffix)) {
    return userConfigFile.substr(0, userConfigFile.size() - kUserSuffix.size()) + "_" + part + ".tdx";
  }
  return userConfigFile + "." + part;
}

namespace {

// Takes the run lock file at `path` (KRL_LockServerRun).
int TakeRunLock(const std::string& path, DRX_FileLock* lock, u32* error, u32* holder) {
  if (!lock->Lock(path.c_str(), error, DRX_FILELOCK_CREATE | DRX_FILELOCK_OWN, holder)) return 0;
  u32 code = DRX_ERR_NONE;
  // The lock is already held here, so failing to record the process id only warns and the result
  // stays 1.
  if (lock->RecordHolder(&code)) return 1;
  if (code == DRX_ERR_FOREIGN_FILE) {
    // A hard-link copy of the data root (cp -al) links it too: held, but never written.
    DRX_Report()(DRX_LEVEL_WARNING,
                 "KRL_LockServerRun: the run lock %s has other names (hard links); it is held without the process id "
                 "written into it",
                 path.c_str());
  } else {
    DRX_Report()(DRX_LEVEL_WARNING, "KRL_LockServerRun: Cannot write the process id into the run lock %s - %s",
                 path.c_str(), DRX_GetErrorText(code).c_str());
  }
  return 1;
}

}  // namespace

// The lock file sits beside the configuration files, so servers with different configurations or
// data roots do not exclude each other.
int KRL_LockServerRun(const char* confName, DRX_FileLock* lock, u32* error, u32* holder) {
  std::string path;
  if (lock == nullptr || !GetConfPath(confName, ".lock", &path, error)) return 0;
  return TakeRunLock(path, lock, error, holder);
}

// Needs a lock object that already has a path, as after KRL_LockServerRun. The outputs are reset
// first, so *retaken is 1 only when this call took the lock again, and *holder carries nothing
// over from an earlier call.
int KRL_CheckServerRun(DRX_FileLock* lock, u32* error, u32* holder, int* retaken) {
  SetError(error, DRX_ERR_NONE);
  if (holder != nullptr) *holder = 0;
  if (retaken != nullptr) *retaken = 0;
  if (lock == nullptr || lock->GetPath().empty()) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  if (lock->IsPathHeld()) return 1;
  // The file held is no longer the one the path names: holding it keeps out no one.
  if (!TakeRunLock(lock->GetPath(), lock, error, holder)) return 0;
  if (retaken != nullptr) *retaken = 1;
  return 1;
}

std::string KRL_ServerRunningText(const char* confName, u32 holder) {
  std::string root;
  KRL_GetDataRoot(&root);
  std::string text = std::string("Corvantile Server is already running with the configuration ") +
                     (confName != nullptr && *confName != '\0' ? confName : "corvan") + " in " + root;
  if (holder != 0) text += " (process " + std::to_string(holder) + ")";
  return text + ".";
}

std::string KRL_RunLockRefusalText(const char* confName, u32 error, u32 holder) {
  if (error == DRX_ERR_FILE_IN_USE) return KRL_ServerRunningText(confName, holder);
  const char* name = confName != nullptr && *confName != '\0' ? confName : "corvan";
  std::string path;
  std::string text = std::string("Cannot take the run lock of the configuration ") + name;
  // The path is a courtesy: when it cannot be formed, as for an invalid name, the text goes out
  // without it and still gives the caller's error.
  if (GetConfPath(name, ".lock", &path, nullptr)) text += " (" + path + ")";
  return text + ": " + DRX_GetErrorText(error);
}
