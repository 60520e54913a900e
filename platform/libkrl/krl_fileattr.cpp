// Attribute bits, owners and times of a file on Linux (docs/file-attributes.md): statx where
// the kernel has it (birth time, compressed flag), lstat otherwise; names of uids and gids
// through the reentrant passwd/group calls, cached.
#include "libkrl/krl_fileattr.h"

#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"

namespace {

// Turns what the system reports about one path into the platform's attribute bits, times and owner
// names. KRL_GetFileAttr does the full read: one DRX_GetFileInfo call fills the numbers,
// KRL_ComputeAttributes derives the bits from name and mode, and two process-wide caches turn the
// uid and gid into names. KRL_GetFileAttributes goes through that full read, while
// KRL_GetFileOwner takes only the uid from the file information. The bit/name table below serves
// lookups in both directions, and its order is the order of names in the built text.
struct AttributeName {
  u32 bit;
  const char* name;
};

// In the order the preview classifier tests them.
constexpr AttributeName kAttributeNames[] = {
    {KRL_ATTR_ARCHIVE, "ARCHIVE"},     {KRL_ATTR_COMPRESSED, "COMPRESSED"},
    {KRL_ATTR_ENCRYPTED, "ENCRYPTED"}, {KRL_ATTR_HIDDEN, "HIDDEN"},
    {KRL_ATTR_NORMAL, "NORMAL"},       {KRL_ATTR_OFFLINE, "OFFLINE"},
    {KRL_ATTR_READONLY, "READONLY"},   {KRL_ATTR_REPARSE_POINT, "REPARSE-POINT"},
    {KRL_ATTR_SPARSE_FILE, "SPARSE-FILE"}, {KRL_ATTR_SYSTEM, "SYSTEM"},
    {KRL_ATTR_TEMPORARY, "TEMPORARY"}, {KRL_ATTR_DIRECTORY, "DIRECTORY"},
};

// The last name of a path ("" for "/").
std::string BaseName(const char* path) {
  // For "/a/dir/" the length drops from 7 to 6 and start walks back to 3, which gives "dir". For
  // "/" the length stays 1 and start stops at once, so the result is empty.
  size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') --length;  // "dir/" names "dir"
  size_t start = length;
  while (start > 0 && path[start - 1] != '/') --start;
  return std::string(path + start, length - start);
}

// Names by id, cached for the life of the process (guarded by its mutex).
class NameCache {
 public:
  explicit NameCache(int users) : users_(users) {}

  std::string Get(u32 id) {
    {
      // The lock is released before Lookup, so a slow name service does not hold up threads asking
      // for cached ids. Two threads may then look up the same id; emplace keeps the first entry.
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = names_.find(id);
      if (found != names_.end()) return found->second;
    }
    std::string name = Lookup(id);
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is evicted: once full, the cache still answers for the ids it holds, and others are
    // looked up on each call. A decimal fallback is cached like a name, so it sticks even if the
    // account appears later.
    if (names_.size() < kMaxEntries) names_.emplace(id, name);
    return name;
  }

 private:
  static constexpr size_t kMaxEntries = 4096;

  std::string Lookup(u32 id) const {
    // The entry's strings live in this buffer, so the name is copied into the returned string
    // before the buffer goes away. Doubling on ERANGE lets the six attempts use 16384 up to 524288
    // bytes.
    std::vector<char> buffer(16384);
    for (int attempt = 0; attempt < 6; ++attempt) {
      int rc = 0;
      const char* name = nullptr;
      if (users_) {
        struct passwd entry {};
        struct passwd* result = nullptr;
        rc = getpwuid_r(static_cast<uid_t>(id), &entry, buffer.data(), buffer.size(), &result);
        if (rc == 0 && result != nullptr) name = result->pw_name;
      } else {
        struct group entry {};
        struct group* result = nullptr;
        rc = getgrgid_r(static_cast<gid_t>(id), &entry, buffer.data(), buffer.size(), &result);
        if (rc == 0 && result != nullptr) name = result->gr_name;
      }
      if (name != nullptr && *name != '\0') return name;
      // Only a too-small buffer is worth another try; an unknown id or any other error ends with
      // the number.
      if (rc != ERANGE) break;
      buffer.resize(buffer.size() * 2);
    }
    return std::to_string(id);
  }

  const int users_;
  std::mutex mutex_;
  std::unordered_map<u32, std::string> names_;  // guarded by mutex_
};

NameCache& UserNames() {
  static NameCache cache(1);
  return cache;
}

NameCache& GroupNames() {
  static NameCache cache(0);
  return cache;
}

}  // namespace

u32 KRL_ComputeAttributes(const char* name, u32 mode, u64 statxAttributes) {
  u32 attributes = 0;
  // "." and ".." start with a dot but name directories themselves, so they do not count as hidden.
  // A null name just skips this test.
  if (name != nullptr && name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
    attributes |= KRL_ATTR_HIDDEN;
  }
  // A link's own permission bits say nothing about write access on Linux, so a link gets neither
  // READONLY nor DIRECTORY nor SYSTEM.
  if (S_ISLNK(mode)) {
    attributes |= KRL_ATTR_REPARSE_POINT;
  } else {
    // Only the owner's write bit counts, not whether the calling process may write. A directory
    // ".cache" with mode 0555 gives 0x2 | 0x1 | 0x10 = 0x13.
    if (!(mode & S_IWUSR)) attributes |= KRL_ATTR_READONLY;
    if (S_ISDIR(mode)) {
      attributes |= KRL_ATTR_DIRECTORY;
    } else if (!S_ISREG(mode)) {
      attributes |= KRL_ATTR_SYSTEM;
    }
  }
  if (statxAttributes & STATX_ATTR_COMPRESSED) attributes |= KRL_ATTR_COMPRESSED;
  return attributes;
}

int KRL_GetFileAttr(const char* path, tagKRL_FILE_ATTR* attr, u32* error) {
  if (error != nullptr) *error = DRX_ERR_NONE;
  if (path == nullptr || *path == '\0' || attr == nullptr) {
    if (error != nullptr) *error = DRX_ERR_INVALID_ARGUMENT;
    return 0;
  }
  *attr = tagKRL_FILE_ATTR();
  DRX_FILE_INFO info;
  // *attr was reset before this call, so after a failure the caller finds defaults, not data of an
  // earlier file.
  if (!DRX_GetFileInfo(path, 0, &info, error)) return 0;
  attr->mode = info.mode;
  attr->uid = info.uid;
  attr->gid = info.gid;
  attr->size = info.size;
  attr->sizeOnDisk = info.sizeOnDisk;
  attr->hardLinks = info.hardLinks;
  attr->modificationTime = info.modificationTime;
  attr->accessTime = info.accessTime;
  attr->changeTime = info.changeTime;
  attr->creationTime = info.creationTime;
  attr->hasBirthTime = info.hasBirthTime;
  // KRL_ComputeAttributes expects statx bits, so the one bit it tests is translated back from the
  // DRX_FILE_ATTRIBUTE_ form.
  const u64 statxAttributes = (info.attributes & DRX_FILE_ATTRIBUTE_COMPRESSED) != 0 ? STATX_ATTR_COMPRESSED : 0;
  attr->attributes = KRL_ComputeAttributes(BaseName(path).c_str(), attr->mode, statxAttributes);
  attr->owner = UserNames().Get(attr->uid);
  attr->group = GroupNames().Get(attr->gid);
  return 1;
}

u32 KRL_GetFileAttributes(const char* path) {
  tagKRL_FILE_ATTR attr;
  // The failure value has all bits set, so callers must compare against it before testing single
  // bits.
  return KRL_GetFileAttr(path, &attr) ? attr.attributes : 0xFFFFFFFFu;
}

int KRL_GetFileOwner(const char* path, std::string* owner) {
  if (path == nullptr || owner == nullptr) return 0;
  DRX_FILE_INFO info;
  if (!DRX_GetFileInfo(path, 0, &info, nullptr)) return 0;
  *owner = UserNames().Get(info.uid);
  return 1;
}

std::string KRL_GetUserNameOf(u32 uid) { return UserNames().Get(uid); }

std::string KRL_GetGroupNameOf(u32 gid) { return GroupNames().Get(gid); }

u32 KRL_GetFileAttrubute(const char* name) {
  if (name == nullptr) return 0xFFFFFFFFu;
  for (const AttributeName& row : kAttributeNames) {
    if (strcasecmp(row.name, name) == 0) return row.bit;
  }
  return 0xFFFFFFFFu;
}

const char* KRL_GetFileAttributeName(u32 bit) {
  for (const AttributeName& row : kAttributeNames) {
    // Compares the whole value, so a combination such as 0x3 finds no name and gives null.
    if (row.bit == bit) return row.name;
  }
  return nullptr;
}

std::string KRL_BuildAttributeText(u32 attributes) {
  std::string text;
  for (const AttributeName& row : kAttributeNames) {
    // Bits without a table row are dropped silently. 0x3 gives "HIDDEN READONLY", because the
    // table lists HIDDEN first.
    if (!(attributes & row.bit)) continue;
    if (!text.empty()) text += ' ';
    text += row.name;
  }
  return text;
}
