// Previous versions: the destination file about to be replaced is kept under the versions
// directory as the command's VersionsMode says: moved there, or compressed into a zip there
// (with the file's mode) while the file itself stays to be overwritten. A version already
// under the same name is set aside (into a directory of the store named by the temporary-name
// rule) and goes only once a try placed the file; otherwise it returns to its name. Every
// step works through descriptors of the file's directory (resolved below the pair's root) and
// of the versions directory, so a link planted at the versions directory is refused and never
// written through.

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libbase/drx_zip.h"
#include "libcore/engine/copymodes.h"
#include "libcore/engine/scanner.h"

namespace {

constexpr u32 kZipLevel = 6;
constexpr u32 kZipBuffer = 49152;

enum class Keep { kMoved, kZipped };
enum class Stamp { kDay, kMonth, kSecond };

struct VersionsModeEntry {
  u32 mode;
  Keep keep;
  Stamp stamp;
};

// Modes above the table keep a daily moved version, as mode 1.
constexpr VersionsModeEntry kVersionsModes[] = {
    {1, Keep::kMoved, Stamp::kDay},  {2, Keep::kMoved, Stamp::kMonth},  {3, Keep::kMoved, Stamp::kSecond},
    {4, Keep::kZipped, Stamp::kDay}, {5, Keep::kZipped, Stamp::kMonth}, {6, Keep::kZipped, Stamp::kSecond},
};

const VersionsModeEntry& EntryOf(u32 mode) {
  for (const VersionsModeEntry& entry : kVersionsModes) {
    if (entry.mode == mode) return entry;
  }
  return kVersionsModes[0];
}

std::string BuildStamp(Stamp stamp, const tagDRX_DATE& d, const tagDRX_TIME& t) {
  const unsigned year = d.Year, month = d.Month, day = d.Day;
  const unsigned hour = t.Hour, minute = t.Minute, second = t.Second;
  char text[32];
  switch (stamp) {
    case Stamp::kDay: std::snprintf(text, sizeof(text), "%.4u%.2u%.2u", year, month, day); break;
    case Stamp::kMonth: std::snprintf(text, sizeof(text), "%.4u%.2u", year, month); break;
    case Stamp::kSecond:
      std::snprintf(text, sizeof(text), "%.4u%.2u%.2u_%.2u%.2u%.2u", year, month, day, hour, minute, second);
      break;
  }
  return text;
}

// "<base>_<stamp>.<ext>", "<base>_<stamp>" without an extension, "<base>_<stamp>.zip" when
// zipped. Built from the file's own name only, so it names an entry of the versions
// directory and nothing else.
std::string VersionName(const std::string& fileName, const VersionsModeEntry& entry, const tagDRX_DATE& date,
                        const tagDRX_TIME& time) {
  const DRX_PathParts parts = DRX_SplitFileName(fileName);
  std::string name = parts.name + "_" + BuildStamp(entry.stamp, date, time);
  if (entry.keep == Keep::kZipped) return name + ".zip";
  return parts.extension.empty() ? name : name + "." + parts.extension;
}

// A version zip is read with the run's stop event; a stop ends it without a report.
int OnVersionStep(void* data, u64, u64, u64) {
  DRX_Event* stop = static_cast<DRX_Event*>(data);
  return stop != nullptr && stop->Wait(0) == DRX_WAIT_SIGNALED ? 0 : 1;
}

// A version that could not be kept. One whose file changed while it was read (its size or
// times, the change time too: drx_sourcecheck.h) is reported on that file as a copy's
// changed source is; nothing of it takes the version's name.
void ReportNotKept(DRX_CopyEnv* env, const char* message, const std::string& shownVersion, const std::string& shownDest,
                   u32 error) {
  if (error == DRX_ERR_SOURCE_CHANGED) {
    env->ReportError("Source File Changed During Copy", shownDest.c_str(), error);
  } else {
    env->ReportError(message, shownVersion.c_str(), error);
  }
}

// Compresses `fileName` of `dir` into `versionName` of `versions`, under the file's name.
// The archive is staged owner-only and takes the file's mode (`keep`: and owner) before it
// takes its name.
int ZipVersion(DRX_CopyEnv* env, const DRX_DirRef& dir, const DRX_DirRef& versions, const std::string& fileName,
               const std::string& versionName, u32 keep, const std::string& shownDest,
               const std::string& shownVersion) {
  DRX_Event* stop = env->GetCopyStopEvent();
  DRX_ZipFile zip(kZipLevel, kZipBuffer, 0);
  u32 error = 0;
  if (!zip.Create(versions.PathOf(versionName).c_str(), &error)) {
    env->ReportError("Cannot Create Previous Version File", shownVersion.c_str(), error);
    return 0;
  }
  const std::string file = dir.PathOf(fileName);
  u64 byteCount = 0;
  if (!zip.SetMetaDataFrom(file.c_str(), keep, &error) ||
      !zip.AddFile(file.c_str(), fileName.c_str(), stop, OnVersionStep, stop, &byteCount, &error)) {
    env->ReportError("Cannot Compress Previous Version File", shownDest.c_str(), error);
    return 0;
  }
  if (!zip.Close(&error)) {
    if (error == DRX_ERR_STOPPED) return 0;
    ReportNotKept(env, "Cannot Close Previous Version File", shownVersion, shownDest, error);
    return 0;
  }
  u32 failedSteps = 0;
  if (!zip.GetMetaDataResult(&error, &failedSteps)) {
    DRX_ReportMetaDataFailure(env, shownVersion.c_str(), error, failedSteps);
  }
  return 1;
}

}  // namespace

// ---- claims: one thread at a time per version name of a store ----

namespace {

// The names claimed in this process. A worker holds its name from the version's keeping to
// its settling (a whole copy); a put-back of a killed run's set-aside takes a name only when
// it is free, for a few renames.
class VersionClaims {
 public:
  int Take(const std::string& key, DRX_Event* stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!held_.insert(key).second) {
      if (stop != nullptr && stop->Wait(0) == DRX_WAIT_SIGNALED) return 0;
      released_.wait_for(lock, std::chrono::milliseconds(100));
    }
    return 1;
  }
  int TryTake(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.insert(key).second ? 1 : 0;
  }
  void Give(const std::string& key) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_.erase(key);
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;  // a name was given back
  std::set<std::string> held_;        // guarded by mutex_
};

VersionClaims& Claims() {
  static VersionClaims claims;
  return claims;
}

std::string ClaimKey(const std::string& store, const std::string& name) { return store + '/' + name; }

}  // namespace

DRX_VersionClaim& DRX_VersionClaim::operator=(DRX_VersionClaim&& other) noexcept {
  if (this != &other) {
    Release();
    key_ = std::move(other.key_);
    other.key_.clear();
  }
  return *this;
}

int DRX_VersionClaim::Take(const std::string& key, DRX_Event* stop) {
  Release();
  if (!Claims().Take(key, stop)) return 0;
  key_ = key;
  return 1;
}

int DRX_VersionClaim::TryTake(const std::string& key) {
  Release();
  if (!Claims().TryTake(key)) return 0;
  key_ = key;
  return 1;
}

void DRX_VersionClaim::Release() {
  if (key_.empty()) return;
  Claims().Give(key_);
  key_.clear();
}

namespace {

// The names of a destination's version: its directory's path, its own name and the path
// of the versions directory beside it.
struct VersionPlace {
  explicit VersionPlace(const std::string& dest) {
    const size_t slash = dest.rfind('/');
    dirPath = slash == std::string::npos ? "." : slash == 0 ? "/" : dest.substr(0, slash);
    fileName = slash == std::string::npos ? dest : dest.substr(slash + 1);
    versionsPath = DRX_JoinPath(dirPath, DRX_VERSIONS_DIR_NAME);
  }
  std::string dirPath;
  std::string fileName;
  std::string versionsPath;
};

// The file's directory below the pair's root; a path that no pair root holds is refused as
// one leading outside them.
int OpenFileDirectory(DRX_CopyEnv* env, const std::string& dest, DRX_DirRef* dir, u32* error) {
  DRX_RootedTree* tree = env->GetTreeOf(dest);
  *error = tree != nullptr ? 0u : static_cast<u32>(DRX_ERR_PATH_LINK);
  std::string leaf;
  return tree != nullptr && tree->OpenDirectoryOf(dest.c_str(), dir, &leaf, error) ? 1 : 0;
}

// 1 when something stands at `name` of `dir` (a link as itself); *isDirectory says whether
// it is a directory.
int Exists(const DRX_DirRef& dir, const std::string& name, int* isDirectory = nullptr) {
  tagDRX_FILE_INFO info;
  if (!DRX_GetFileInfo(dir.PathOf(name).c_str(), DRX_FILEINFO_BASIC, &info, nullptr)) return 0;
  if (isDirectory != nullptr) *isDirectory = info.isDirectory != 0 ? 1 : 0;
  return 1;
}

// Moves `name` of the store to the first free name of its own, "<base>_<stamp>_<n>.<ext>"
// from n = 2 on (never over anything); that name in *moved.
int MoveToNameOfItsOwn(const DRX_DirRef& store, const std::string& name, std::string* moved, u32* error) {
  const DRX_PathParts parts = DRX_SplitFileName(name);
  for (u32 n = 2; n < 1000; ++n) {
    std::string candidate = parts.name + "_" + std::to_string(n);
    if (!parts.extension.empty()) candidate += "." + parts.extension;
    if (Exists(store, candidate)) continue;
    if (DRX_MoveFileEx(store.PathOf(name).c_str(), store.PathOf(candidate).c_str(), 0, error)) {
      *moved = candidate;
      return 1;
    }
    if (!Exists(store, candidate)) return 0;
  }
  *error = DRX_ERR_ACCESS_DENIED;
  return 0;
}

// Sets the version under `name` of the store aside: into a new directory of the store named
// by the temporary-name rule (*setAside), under the same name, never over anything.
int SetAside(const DRX_DirRef& store, const std::string& name, std::string* setAside, u32* error) {
  const std::string directory = DRX_MakeTempName(name);
  DRX_DirRef aside;
  int made = 0;
  if (!store.OpenChild(directory.c_str(), 1, 0700, &aside, error, &made) || made == 0) {
    if (made == 0 && *error == DRX_ERR_NONE) *error = DRX_ERR_ACCESS_DENIED;
    return 0;
  }
  if (!DRX_MoveFileEx(store.PathOf(name).c_str(), aside.PathOf(name).c_str(), 0, error)) {
    DRX_DeleteDirectoryEx(store.PathOf(directory).c_str(), 0);
    return 0;
  }
  *setAside = directory;
  return 1;
}

// Puts the version set aside in `setAside` back under `name` (never over anything) and
// removes the directory.
int PutBack(const DRX_DirRef& store, const std::string& setAside, const std::string& name, u32* error) {
  DRX_DirRef aside;
  if (!store.OpenChild(setAside.c_str(), 0, 0700, &aside, error)) return 0;
  if (Exists(aside, name) && !DRX_MoveFileEx(aside.PathOf(name).c_str(), store.PathOf(name).c_str(), 0, error)) {
    return 0;
  }
  return DRX_DeleteDirectoryEx(store.PathOf(setAside).c_str(), 0, error);
}

// Deletes the version set aside in `setAside` and the directory.
int DropSetAside(const DRX_DirRef& store, const std::string& setAside, const std::string& name, u32* error) {
  DRX_DirRef aside;
  if (!store.OpenChild(setAside.c_str(), 0, 0700, &aside, error)) return 0;
  if (!DRX_DeleteFileEx(aside.PathOf(name).c_str(), DRX_DELETE_ALL, error) && *error != DRX_ERR_NOT_FOUND) return 0;
  return DRX_DeleteDirectoryEx(store.PathOf(setAside).c_str(), 0, error);
}

// The versions store of a kept version (not made when missing).
int OpenStoreOf(DRX_CopyEnv* env, const DRX_CopyJob* job, DRX_DirRef* dir, DRX_DirRef* store, u32* error) {
  return OpenFileDirectory(env, job->dest, dir, error) && dir->OpenChild(DRX_VERSIONS_DIR_NAME, 0, 0700, store, error)
             ? 1
             : 0;
}

}  // namespace

int DRX_SavePreviousVersionAt(DRX_CopyEnv* env, const DRX_CopyJob* job, u32 versionsMode, const tagDRX_DATE& date,
                              const tagDRX_TIME& time, DRX_KeptVersion* kept) {
  if (kept != nullptr) *kept = DRX_KeptVersion{};
  if (versionsMode == 0) return 1;
  const std::string& dest = job->dest;
  const VersionPlace place(dest);
  const std::string& fileName = place.fileName;
  const std::string& versionsPath = place.versionsPath;

  DRX_DirRef dir;
  u32 error = 0;
  if (!OpenFileDirectory(env, dest, &dir, &error)) {
    env->ReportError("Cannot Create Versions Directory", versionsPath.c_str(), error);
    return 0;
  }
  // Only a regular file has a version to keep.
  tagDRX_FILE_INFO info;
  if (fileName.empty() || !DRX_GetFileInfo(dir.PathOf(fileName).c_str(), DRX_FILEINFO_BASIC, &info, nullptr) ||
      !DRX_IsRegularFile(info)) {
    return 1;
  }
  // A link (or anything but a directory) standing there is refused. One made here is made
  // owner-only and then takes the mode (with OWNER, and the owner) of the directory whose
  // files it keeps.
  const u32 keep = DRX_META_PERM | (job->metaFlags & DRX_META_OWNER);
  DRX_DirRef versions;
  int made = 0;
  if (!dir.OpenChild(DRX_VERSIONS_DIR_NAME, 1, 0700, &versions, &error, &made)) {
    env->ReportError("Cannot Create Versions Directory", versionsPath.c_str(), error);
    return 0;
  }
  u32 failedSteps = 0;
  if (made != 0 && !DRX_CopyFileMetaData(dir.PathOf(".").c_str(), versions.PathOf(".").c_str(), keep, &error,
                                         &failedSteps)) {
    DRX_ReportMetaDataFailure(env, versionsPath.c_str(), error, failedSteps);
  }

  const VersionsModeEntry& entry = EntryOf(versionsMode);
  const std::string versionName = VersionName(fileName, entry, date, time);
  const std::string shownVersion = DRX_JoinPath(versionsPath, versionName);
  // The name is this thread's until the version is settled (another file may map to the same
  // zipped name); a stop meanwhile ends the action without a report.
  DRX_KeptVersion version;
  if (!version.claim.Take(ClaimKey(versionsPath, versionName), env->GetCopyStopEvent())) return 0;
  // A version already under the name waits aside until a try places the file. A directory
  // there is left alone: writing the version fails on it below.
  int isDirectory = 0;
  if (Exists(versions, versionName, &isDirectory) && isDirectory == 0 &&
      !SetAside(versions, versionName, &version.setAside, &error)) {
    env->ReportError("Cannot Move Previous Version File", shownVersion.c_str(), error);
    return 0;
  }
  // A version that could not be kept leaves the store as it was.
  auto notKept = [&]() {
    u32 ignored = 0;
    if (!version.setAside.empty()) PutBack(versions, version.setAside, versionName, &ignored);
    return 0;
  };
  version.name = versionName;
  if (entry.keep == Keep::kZipped) {
    if (!ZipVersion(env, dir, versions, fileName, versionName, keep, dest, shownVersion)) return notKept();
    version.how = DRX_KeptVersion::How::kCopied;
  } else {
    // One rename moves the file under the free name. A store on another device (a file system
    // mounted there) takes a copy instead, complete under its name (mode and times; OWNER: the
    // owner) before the file is overwritten where it stays.
    const std::string file = dir.PathOf(fileName), path = versions.PathOf(versionName);
    // A directory under the name is never replaced: the replacing move refuses it as such.
    const u32 moveFlags = isDirectory != 0 ? static_cast<u32>(DRX_MOVEFILE_REPLACE_EXISTING) : 0u;
    if (DRX_MoveFileEx(file.c_str(), path.c_str(), moveFlags, &error)) {
      version.how = DRX_KeptVersion::How::kMoved;
    } else if (error == static_cast<u32>(EXDEV) && DRX_CopyFileEx(file.c_str(), path.c_str(), 0, &error)) {
      if ((keep & DRX_META_OWNER) != 0 &&
          !DRX_CopyFileMetaData(file.c_str(), path.c_str(), DRX_META_OWNER, &error, &failedSteps)) {
        DRX_ReportMetaDataFailure(env, shownVersion.c_str(), error, failedSteps);
      }
      version.how = DRX_KeptVersion::How::kCopied;
    } else {
      ReportNotKept(env, "Cannot Move Previous Version File", shownVersion, dest, error);
      return notKept();
    }
  }
  if (kept != nullptr) {
    *kept = std::move(version);
    return 1;
  }
  // Nobody settles it later: the version of the same name is replaced now.
  DRX_CommitPreviousVersion(env, job, &version);
  return 1;
}

int DRX_SavePreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, u32 versionsMode, DRX_KeptVersion* kept) {
  if (kept != nullptr) *kept = DRX_KeptVersion{};
  if (versionsMode == 0) return 1;
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  DRX_GetDateTime(&date, &time);
  return DRX_SavePreviousVersionAt(env, job, versionsMode, date, time, kept);
}

int DRX_CommitPreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, DRX_KeptVersion* kept) {
  // The usual copy kept nothing: nothing to settle (and no claim to hand over).
  if (kept->how == DRX_KeptVersion::How::kNothing) {
    kept->claim.Release();
    return 1;
  }
  DRX_KeptVersion version = std::move(*kept);
  *kept = DRX_KeptVersion{};
  if (version.setAside.empty()) return 1;
  const VersionPlace place(job->dest);
  DRX_DirRef dir;
  DRX_DirRef store;
  u32 error = 0;
  if (OpenStoreOf(env, job, &dir, &store, &error) && DropSetAside(store, version.setAside, version.name, &error)) {
    return 1;
  }
  // Left aside, the next run puts it back beside the new version: nothing is lost.
  env->ReportError("Cannot Delete File", DRX_JoinPath(DRX_JoinPath(place.versionsPath, version.setAside), version.name).c_str(),
                   error);
  return 0;
}

int DRX_DropPreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, DRX_KeptVersion* kept, int changedInPlace) {
  DRX_KeptVersion version = std::move(*kept);
  *kept = DRX_KeptVersion{};
  if (version.how == DRX_KeptVersion::How::kNothing) return 1;
  const VersionPlace place(job->dest);
  const std::string shownVersion = DRX_JoinPath(place.versionsPath, version.name);
  DRX_DirRef dir;
  DRX_DirRef store;
  u32 error = 0;
  if (!OpenStoreOf(env, job, &dir, &store, &error)) {
    env->ReportError("Cannot Move Previous Version File", shownVersion.c_str(), error);
    return 0;
  }
  const std::string path = store.PathOf(version.name);
  int result = 1;
  // The name is free again once the version of this run has gone: deleted (a copy of a file
  // that is still there), back under the file's name (moved), or, when it is all that is left
  // of what the file held, under a name of its own beside the one put back.
  bool free = false;
  if (changedInPlace == 0 && version.how == DRX_KeptVersion::How::kCopied) {
    free = DRX_DeleteFileEx(path.c_str(), DRX_DELETE_ALL, &error) != 0 || error == DRX_ERR_NOT_FOUND;
    if (!free) env->ReportError("Cannot Delete File", shownVersion.c_str(), error);
  } else if (changedInPlace == 0) {
    // Never over a file that appeared there meanwhile: it then stays a version.
    free = DRX_MoveFileEx(path.c_str(), dir.PathOf(place.fileName).c_str(), 0, &error) != 0;
    if (!free) {
      env->ReportError("Cannot Move Previous Version File", shownVersion.c_str(), error);
      result = 0;
    }
  }
  if (version.setAside.empty()) return result;
  std::string own;
  if (!free && !MoveToNameOfItsOwn(store, version.name, &own, &error)) {
    // Both stay where they are; the next run puts the one set aside back beside it.
    env->ReportError("Cannot Move Previous Version File", shownVersion.c_str(), error);
    return 0;
  }
  if (!PutBack(store, version.setAside, version.name, &error)) {
    env->ReportError("Cannot Move Previous Version File", shownVersion.c_str(), error);
    return 0;
  }
  return result;
}

int DRX_PutBackSetAsideVersions(DRX_RootedTree* tree, const std::string& store, const std::string& setAside) {
  if (tree == nullptr || !DRX_IsTempName(setAside)) return 0;
  DRX_DirRef parent;
  DRX_DirRef versions;
  DRX_DirRef aside;
  std::string leaf;
  u32 error = 0;
  const std::string where = DRX_JoinPath(store, setAside);
  if (!tree->OpenDirectoryOf(where.c_str(), &versions, &leaf, &error)) return 0;
  if (!versions.OpenChild(setAside.c_str(), 0, 0700, &aside, &error)) return 0;
  // The names it holds (one, as a run sets versions aside).
  std::vector<std::string> names;
  DRX_DirHandle listing;
  auto collect = [](tagDRX_DIR_ENTRY* entry, u32*, void* p1, void*) -> int {
    static_cast<std::vector<std::string>*>(p1)->push_back(entry->name);
    return 1;
  };
  if (!listing.Open(aside.PathOf(".").c_str(), 0, &error) ||
      !listing.Parse("*", DRX_PARSE_FILES | DRX_PARSE_DIRECTORIES | DRX_PARSE_SYSTEM_FILES, 0, &error, collect, &names,
                     nullptr)) {
    return 0;
  }
  for (const std::string& name : names) {
    DRX_VersionClaim claim;
    if (!claim.TryTake(ClaimKey(store, name))) return 0;
    std::string own;
    if (Exists(versions, name) && !MoveToNameOfItsOwn(versions, name, &own, &error)) return 0;
    if (!DRX_MoveFileEx(aside.PathOf(name).c_str(), versions.PathOf(name).c_str(), 0, &error)) return 0;
  }
  return DRX_DeleteDirectoryEx(versions.PathOf(setAside).c_str(), 0, &error);
}
