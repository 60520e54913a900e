// Where the product keeps its files: the data root and the paths below it (product and
// user configuration files, state/, reports/, the machine key). Every directory made
// here is private to the account (0700). Nothing else in the system chooses these places.
#pragma once

#include <string>

#include "libbase/drx_types.h"

class DRX_FileLock;

// The data root: $CORVANTILE_ROOT when set (it must be an absolute path; tests use it),
// else /var/lib/corvantile for root (the service), else $XDG_DATA_HOME/corvantile, or
// ~/.local/share/corvantile without XDG_DATA_HOME. Created 0700 (with any missing parent)
// when missing. 1 on success; 0 with a level-5 report otherwise.
int KRL_GetDataRoot(std::string* root, u32* error = nullptr);
// "<data root>/<relative>"; "" (with a report) when the data root cannot be had or the
// relative path is absolute or climbs out (".." component). Creates only the data root.
std::string KRL_GetDataPath(const char* relative);

// The kinds of directory every configuration keeps to itself in the data root: what one
// configuration writes there from its own memory (pair states, reports, saved configurations
// with their catalogue, the cluster settings and the due configuration copies, the web
// interface's downloads) belongs to it alone.
inline constexpr const char* KRL_CONF_DIR_STATE = "state";
inline constexpr const char* KRL_CONF_DIR_REPORTS = "reports";
inline constexpr const char* KRL_CONF_DIR_CONFIG = "config";
inline constexpr const char* KRL_CONF_DIR_DOWNLOADS = "web-downloads";
// The name in the data root of a configuration's own directory of `kind`: `kind` itself for
// the default configuration ("corvan"; a null or empty name is that one), so that nothing
// already on disk moves, and "<name>_<kind>" for every other, so that two configurations of
// one data root (two servers) never share one. The one rule every caller names them by.
std::string KRL_GetConfDirName(const char* confName, const char* kind);
// "<data root>/<KRL_GetConfDirName>" of the state and reports directories of the
// configuration (the default one without a name), created 0700 when missing.
int KRL_GetStateDir(std::string* dir, u32* error = nullptr, const char* confName = nullptr);
int KRL_GetReportsDir(std::string* dir, u32* error = nullptr, const char* confName = nullptr);

// 1 when the configuration name can be used as a file name: not empty, below 260 bytes,
// no "/", no leading ".", no control characters.
int KRL_IsValidConfName(const char* confName);
// "<data root>/<confName>.tdx" (the product configuration) and
// "<data root>/<confName>_user.tdx" (the user configuration); a null or empty name means
// "corvan". 0 with a report for a name that KRL_IsValidConfName refuses.
int KRL_GetProductConfigPath(const char* confName, std::string* path, u32* error = nullptr);
int KRL_GetUserConfigPath(const char* confName, std::string* path, u32* error = nullptr);
// A file that goes with the user configuration `userConfigFile`, named by `part`:
// "<dir>/<name>_user.tdx" gives "<dir>/<name>_<part>.tdx"; any other name gets ".<part>"
// appended; an empty name stays empty (a configuration without a file has none).
std::string KRL_FileBesideUserConfig(const std::string& userConfigFile, const char* part);

// The run lock of a configuration: "<data root>/<confName>.lock" (made 0600 when missing, never
// through a link) held with a write lock while a server runs on it, so that an offline step
// (corvantile-setup -reset_server_password) can tell that the server is stopped. The one
// door to it for the server, the install step and the password reset: the holder's process
// id is written into it (DRX_FileLock::RecordHolder) unless the file has other names (hard
// links), which keep their content: it is held unwritten then, with a warning. 0 with *error
// DRX_ERR_FILE_IN_USE when another holder has it, and *holder (optional) its process id when
// the holder wrote it, else 0; DRX_ERR_FOREIGN_FILE when the file is another user's (never
// read, locked or written).
int KRL_LockServerRun(const char* confName, DRX_FileLock* lock, u32* error = nullptr, u32* holder = nullptr);
// The check a running server makes every few seconds, since an administrator may delete the
// run lock's file (a "stale" lock) or put another in its place: 1 when the path `lock` was
// taken under (KRL_LockServerRun) still names the file it holds. When it does not, that path
// is taken again as KRL_LockServerRun takes it (the file made when missing, never through a
// link, locked, the process id written into it) and the old hold dropped: 1 with *retaken
// (optional) 1, so that a server started after that refuses as before. 0 with *error DRX_ERR_FILE_IN_USE (and *holder) when another process
// holds the file now at the path: the caller has lost the lock and must stop. 0 with another
// *error when the path cannot be taken (a link, a directory, another user's file, no
// permission, a read-only or full root): nobody else can take it either while that stands;
// the caller tries again at its next check.
int KRL_CheckServerRun(DRX_FileLock* lock, u32* error = nullptr, u32* holder = nullptr, int* retaken = nullptr);
// "Corvantile Server is already running with the configuration <conf> in <root> (process
// <pid>)." for a run lock held by another process; without "(process <pid>)" when the holder
// is not known (0).
std::string KRL_ServerRunningText(const char* confName, u32 holder);
// Why KRL_LockServerRun failed with `error`, as one sentence: KRL_ServerRunningText for a
// lock another process holds, else "Cannot take the run lock of the configuration <conf>
// (<lock file>): <cause>" (the lock file is a directory, no permission, a read-only root, ...).
// Whoever cannot take the lock must not go on: it could not tell whether a server runs.
std::string KRL_RunLockRefusalText(const char* confName, u32 error, u32 holder);

// Creates a directory and its missing parents, each new one with mode 0700. An existing
// directory is left as it is. 1 on success; 0 with *error (a platform code) otherwise.
int KRL_MakePrivateDir(const std::string& path, u32* error = nullptr);
