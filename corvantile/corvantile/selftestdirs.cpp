// The record of directories the self tests may empty: one line "<device> <inode> <birth>"
// per directory in "<data root>/selftest-dirs", appended under an exclusive lock so that
// self tests running side by side do not lose each other's lines.

#include "selftestdirs.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "libbase/drx_dir.h"
#include "libbase/drx_dirprobe.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_linefile.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_paths.h"

namespace {

constexpr char kRecordName[] = "selftest-dirs";

// What identifies a directory: device and inode, and its birth time where the file system
// keeps one, so that a new directory reusing a deleted one's inode is not taken for it.
struct DirKey {
  u64 device = 0;  // major << 32 | minor, as the kernel reports them
  u64 inode = 0;
  i64 birth = 0;   // seconds since 1970; 0 when the file system keeps no birth time
};

// The device number of the file information (the C library's encoding of major and minor)
// as the record writes it.
u64 RecordDevice(u64 device) {
  const u64 major = ((device >> 8) & 0xFFF) | ((device >> 32) & ~u64{0xFFF});
  const u64 minor = (device & 0xFF) | ((device >> 12) & ~u64{0xFF});
  return (major << 32) | (minor & 0xFFFFFFFF);
}

// The key of an existing directory (a final link followed); 0 with *error otherwise
// (DRX_ERR_NOT_FOUND only when nothing is there).
int GetDirKey(const std::string& path, DirKey* key, u32* error) {
  DRX_FILE_INFO info;
  if (!DRX_ProbeDirectory(path.c_str(), &info, error)) return 0;
  key->device = RecordDevice(info.device);
  key->inode = info.inode;
  key->birth = info.hasBirthTime ? static_cast<i64>(DRX_AbsTimeToTimeT(info.creationTime)) : 0;
  return 1;
}

std::string FormatKey(const DirKey& key) {
  char line[80];
  std::snprintf(line, sizeof line, "%" PRIu64 " %" PRIu64 " %" PRId64, key.device, key.inode, key.birth);
  return line;
}

std::string ErrorText(u32 error) {
  char text[DRX_MAX_NAME];
  DRX_GetErrorDescr(error, text, sizeof text);
  return text;
}

// 1 when the directory could be listed, with *empty 1 when it holds no entry of any kind.
int IsEmptyDirectory(const std::string& path, int* empty, u32* error) {
  int entries = 0;
  auto count = [](tagDRX_DIR_ENTRY*, u32*, void* counter, void*) {
    ++*static_cast<int*>(counter);
    return 0;  // one is enough
  };
  constexpr u32 kEveryKind = DRX_PARSE_FILES | DRX_PARSE_DIRECTORIES | DRX_PARSE_SYSTEM_FILES;
  *error = 0;
  const int listed = DRX_ParseDirEx(path.c_str(), "*", kEveryKind, 0, error, count, &entries, nullptr);
  if (!listed && entries == 0) return 0;
  *empty = entries == 0 ? 1 : 0;
  return 1;
}

// 1 when the key is in the record; a record that is missing or cannot be read holds nothing.
int IsRecorded(const DirKey& key) {
  const std::string record = KRL_GetDataPath(kRecordName);
  int found = 0;
  return !record.empty() && DRX_FindLine(record.c_str(), FormatKey(key), &found) && found ? 1 : 0;
}

}  // namespace

int DRX_IsSelfTestDirectory(const std::string& path) {
  DirKey key;
  u32 error = 0;
  return GetDirKey(path, &key, &error) && IsRecorded(key) ? 1 : 0;
}

int DRX_ClaimSelfTestDirectory(const std::string& path, std::string* message) {
  DirKey key;
  u32 error = 0;
  if (!GetDirKey(path, &key, &error)) {
    if (error != DRX_ERR_NOT_FOUND) {
      *message = DRX_Format("Cannot use the directory %s for a self test (%s).", path.c_str(), ErrorText(error).c_str());
      return 0;
    }
    if (!KRL_MakePrivateDir(path, &error) || !GetDirKey(path, &key, &error)) {
      *message = DRX_Format("Cannot create the self test directory %s.", path.c_str());
      return 0;
    }
  } else if (IsRecorded(key)) {
    return 1;
  } else {
    int empty = 0;
    if (!IsEmptyDirectory(path, &empty, &error)) {
      *message = DRX_Format("Cannot read the directory %s (%s).", path.c_str(), ErrorText(error).c_str());
      return 0;
    }
    if (!empty) {
      *message = DRX_Format(
          "The directory %s is not empty and was not made by a self test: the self test empties its "
          "directories, so give it an empty or new directory.",
          path.c_str());
      return 0;
    }
  }
  const std::string record = KRL_GetDataPath(kRecordName);
  if (record.empty() || !DRX_AddLine(record.c_str(), FormatKey(key), &error)) {
    *message = DRX_Format("Cannot record the self test directory %s in the data root.", path.c_str());
    return 0;
  }
  return 1;
}
