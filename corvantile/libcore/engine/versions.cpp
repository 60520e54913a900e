// Previous versions: the destination file about to be replaced is kept under the versions
// directory as the command's VersionsMode says: moved there, or compressed into a zip there
// (with the file's mode) while the file itself stays to be overwritten. Every step works through descriptors of
// the file's directory (resolved below the pair's root) and of the versions directory, so a
// link planted at the versions directory is refused and never written through.

#include <cerrno>
#include <cstdio>
#include <string>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_rooted.h"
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
  auto keptAs = [kept, &versionName](DRX_KeptVersion::How how) {
    if (kept != nullptr) *kept = DRX_KeptVersion{how, versionName};
    return 1;
  };
  if (entry.keep == Keep::kZipped) {
    if (!ZipVersion(env, dir, versions, fileName, versionName, keep, dest, shownVersion)) return 0;
    return keptAs(DRX_KeptVersion::How::kCopied);
  }
  // One rename replaces a version of the same name and moves the file there. A store on
  // another device (a file system mounted there) takes a copy instead, complete under its name
  // (mode and times; OWNER: the owner) before the file is overwritten where it stays.
  const std::string file = dir.PathOf(fileName), version = versions.PathOf(versionName);
  if (DRX_MoveFileEx(file.c_str(), version.c_str(), DRX_MOVEFILE_REPLACE_EXISTING, &error)) {
    return keptAs(DRX_KeptVersion::How::kMoved);
  }
  if (error == static_cast<u32>(EXDEV) && DRX_CopyFileEx(file.c_str(), version.c_str(), 0, &error)) {
    if ((keep & DRX_META_OWNER) != 0 &&
        !DRX_CopyFileMetaData(file.c_str(), version.c_str(), DRX_META_OWNER, &error, &failedSteps)) {
      DRX_ReportMetaDataFailure(env, shownVersion.c_str(), error, failedSteps);
    }
    return keptAs(DRX_KeptVersion::How::kCopied);
  }
  ReportNotKept(env, "Cannot Move Previous Version File", shownVersion, dest, error);
  return 0;
}

int DRX_SavePreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, u32 versionsMode, DRX_KeptVersion* kept) {
  if (kept != nullptr) *kept = DRX_KeptVersion{};
  if (versionsMode == 0) return 1;
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  DRX_GetDateTime(&date, &time);
  return DRX_SavePreviousVersionAt(env, job, versionsMode, date, time, kept);
}

int DRX_DropPreviousVersion(DRX_CopyEnv* env, const DRX_CopyJob* job, const DRX_KeptVersion& kept) {
  if (kept.how == DRX_KeptVersion::How::kNothing) return 1;
  const VersionPlace place(job->dest);
  const std::string shownVersion = DRX_JoinPath(place.versionsPath, kept.name);
  DRX_DirRef dir;
  DRX_DirRef versions;
  u32 error = 0;
  if (!OpenFileDirectory(env, job->dest, &dir, &error) ||
      !dir.OpenChild(DRX_VERSIONS_DIR_NAME, 0, 0700, &versions, &error)) {
    env->ReportError("Cannot Move Previous Version File", shownVersion.c_str(), error);
    return 0;
  }
  const std::string version = versions.PathOf(kept.name);
  if (kept.how == DRX_KeptVersion::How::kCopied) {
    if (DRX_DeleteFileEx(version.c_str(), 0, &error) || error == DRX_ERR_NOT_FOUND) return 1;
    env->ReportError("Cannot Delete File", shownVersion.c_str(), error);
    return 0;
  }
  // Back under its name, unless something took the name meanwhile.
  if (DRX_MoveFileEx(version.c_str(), dir.PathOf(place.fileName).c_str(), 0, &error)) return 1;
  env->ReportError("Cannot Move Previous Version File", shownVersion.c_str(), error);
  return 0;
}
