// Directory listings: the whole directory is read and every entry is stat'ed (fd-relative,
// without following links) before anything is handed out, then the entries are sorted by
// name. Errors fail the listing; only an entry that vanished meanwhile is passed over.

#include "libbase/drx_dir.h"

#include <dirent.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"

namespace {

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

}  // namespace

// ---- name masks ----

DRX_NameMask::DRX_NameMask(const char* mask) {
  std::string_view text = mask != nullptr ? mask : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view part = text.substr(start, end - start);
    if (!part.empty()) {
      if (part == "*" || part == "*.*") {
        patterns_.clear();
        all_ = true;
        return;
      }
      patterns_.emplace_back(part);
    }
    start = end + 1;
  }
  all_ = patterns_.empty();
}

bool DRX_NameMask::Matches(const char* name) const {
  if (all_) return true;
  for (const std::string& pattern : patterns_) {
    if (fnmatch(pattern.c_str(), name, 0) == 0) return true;
  }
  return false;
}

// One entry of a listing as read (internal to the listings).
struct DRX_DirListedEntry {
  std::string name;
  tagDRX_FILE_INFO info;  // of the entry itself
  bool linkToDirectory = false;
  u64 targetDevice = 0;
  u64 targetInode = 0;
};

using Listed = DRX_DirListedEntry;

namespace {

using DeviceInode = std::pair<u64, u64>;

// Device and inode of every directory on the walk's path to `path` (the directory itself
// included): a link to one of them would lead the walk back into itself.
std::set<DeviceInode> PathChain(const char* path) {
  std::string absolute;
  if (path[0] != '/') {
    char cwd[DRX_MAX_PATH];
    if (getcwd(cwd, sizeof cwd) != nullptr) absolute = cwd;
    absolute += '/';
  }
  absolute += path;
  std::set<DeviceInode> chain;
  auto add = [&chain](const std::string& prefix) {
    struct stat st {};
    if (stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chain.emplace(static_cast<u64>(st.st_dev), st.st_ino);
  };
  add("/");
  for (size_t i = 1; i < absolute.size(); ++i) {
    if (absolute[i] == '/' && absolute[i - 1] != '/') add(absolute.substr(0, i));
  }
  add(absolute);
  return chain;
}

// Reads the directory whole from dirFd (read from its current position: a descriptor just
// opened, or one rewound). `path` names the directory in reports and finds the directories on
// its way. partialMark: read the mark of regular files.
int ReadListingAt(int dirFd, const char* path, bool partialMark, std::vector<Listed>* out, u32* error) {
  out->clear();
  std::vector<char> buffer(32768);
  int failure = 0;
  std::string failedName;
  for (ssize_t filled = 0, offset = 0; failure == 0;) {
    if (offset >= filled) {
      filled = getdents64(dirFd, buffer.data(), buffer.size());
      offset = 0;
      if (filled < 0) failure = errno;
      if (filled <= 0) break;
    }
    const auto* d = reinterpret_cast<const struct dirent64*>(buffer.data() + offset);
    offset += d->d_reclen;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    Listed entry;
    entry.name = d->d_name;
    struct statx st {};
    int osError = 0;
    if (!drx_fs::StatAt(dirFd, d->d_name, false, &st, &osError)) {
      if (osError == ENOENT) continue;  // removed since the directory was read
      failure = osError;
      failedName = entry.name;
      break;
    }
    DRX_FillFileInfo(st, d->d_name, &entry.info);
    if (S_ISLNK(st.stx_mode)) {
      struct statx target {};
      if (drx_fs::StatAt(dirFd, d->d_name, true, &target, &osError) && S_ISDIR(target.stx_mode)) {
        entry.linkToDirectory = true;
        entry.targetDevice = makedev(target.stx_dev_major, target.stx_dev_minor);
        entry.targetInode = target.stx_ino;
      }
    } else if (partialMark && S_ISREG(st.stx_mode)) {
      entry.info.isPartial = drx_fs::HasPartialMark(dirFd, d->d_name);
    }
    out->push_back(std::move(entry));
  }
  if (failure != 0) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ParseDir: cannot read directory (%s) - %s%s%s", std::strerror(failure), path,
                 failedName.empty() ? "" : "/", failedName.c_str());
    out->clear();
    return SetError(error, DRX_TranslateFileError(failure));
  }
  std::sort(out->begin(), out->end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });

  // Links back into the walk's own path are links and nothing more: never a directory to
  // enter (only looked for when there are any).
  bool anyDirectoryLink = false;
  for (const Listed& e : *out) anyDirectoryLink = anyDirectoryLink || e.linkToDirectory;
  if (anyDirectoryLink) {
    const std::set<DeviceInode> chain = PathChain(path);
    for (Listed& e : *out) {
      if (!e.linkToDirectory || chain.count({e.targetDevice, e.targetInode}) == 0) continue;
      DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ParseDir: link leads back into the walk, reported as a link - %s/%s", path,
                   e.name.c_str());
      e.linkToDirectory = false;
    }
  }
  return SetError(error, DRX_ERR_NONE);
}

// Reads the directory `path` whole (a final link followed). With `optional` a directory that
// does not exist is an empty listing.
int ReadListing(const char* path, bool partialMark, std::vector<Listed>* out, u32* error, bool optional = false) {
  out->clear();
  if (path == nullptr || *path == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  drx_fs::UniqueFd fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) {
    const int code = errno;
    if (optional && code == ENOENT) return SetError(error, DRX_ERR_NONE);
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ParseDir: cannot open directory (%s) - %s", std::strerror(code), path);
    return SetError(error, DRX_TranslateFileError(code));
  }
  return ReadListingAt(fd.Get(), path, partialMark, out, error);
}

bool Selected(const Listed& e, u32 options, const DRX_NameMask& mask) {
  if (e.info.isDirectory || e.linkToDirectory) return (options & DRX_PARSE_DIRECTORIES) != 0;
  const bool system = !e.info.isLink && !S_ISREG(e.info.mode);
  if ((options & (system ? DRX_PARSE_SYSTEM_FILES : DRX_PARSE_FILES)) == 0) return false;
  return mask.Matches(e.name.c_str());
}

}  // namespace

namespace {

// Hands the selected entries of a listing to the callback (DRX_ParseDirEx's rules).
int Deliver(const std::vector<Listed>& listed, const char* path, const char* mask, u32 options, u32 depth, u32* err,
            DRX_ParseDirCallback callback, void* param1, void* param2) {
  const DRX_NameMask nameMask(mask);
  for (const Listed& e : listed) {
    if (!Selected(e, options, nameMask)) continue;
    tagDRX_DIR_ENTRY entry{};
    entry.directory = path;
    entry.name = e.name.c_str();
    entry.isDirectory = (e.info.isDirectory || e.linkToDirectory) ? 1 : 0;
    // A link to a directory shows the directory bit, as a directory junction does.
    entry.attributes = e.info.attributes | (e.linkToDirectory ? static_cast<u32>(DRX_FILE_ATTRIBUTE_DIRECTORY) : 0u);
    entry.size = e.info.size;
    entry.creationTime = e.info.creationTime;
    entry.modificationTime = e.info.modificationTime;
    entry.modificationTimeNs = e.info.modificationTimeNs;
    entry.changeTimeNs = e.info.changeTimeNs;
    entry.accessTime = e.info.accessTime;
    entry.isLink = e.info.isLink;
    entry.extAttributes = e.info.mode;
    entry.depth = depth;
    entry.isPartial = e.info.isPartial;
    entry.uid = e.info.uid;
    entry.gid = e.info.gid;
    entry.device = e.linkToDirectory ? e.targetDevice : e.info.device;
    entry.inode = e.linkToDirectory ? e.targetInode : e.info.inode;
    *err = DRX_ERR_NONE;
    if (!callback(&entry, err, param1, param2)) return 0;
  }
  return SetError(err, DRX_ERR_NONE);
}

// A directory that is something else, or lies below something else, says so; a link
// refused at the name is its own error; every other error is the file services' code.
u32 OpenDirError(int osError, bool linkRefused) {
  if (linkRefused) return DRX_ERR_PATH_LINK;
  return osError == ENOTDIR ? DRX_ERR_NOT_DIRECTORY : DRX_TranslateFileError(osError);
}

}  // namespace

int DRX_ParseDirEx(const char* path, const char* mask, u32 options, u32 depth, u32* error,
                   DRX_ParseDirCallback callback, void* param1, void* param2) {
  u32 local = DRX_ERR_NONE;
  u32* err = error != nullptr ? error : &local;
  *err = DRX_ERR_NONE;
  if (callback == nullptr) return SetError(err, DRX_ERR_INVALID_ARGUMENT);
  std::vector<Listed> listed;
  if (!ReadListing(path, (options & DRX_PARSE_PARTIAL_MARK) != 0, &listed, err)) return 0;
  return Deliver(listed, path, mask, options, depth, err, callback, param1, param2);
}

// ---- DRX_DirHandle ----

struct DRX_DirHandle::Listing {
  std::vector<Listed> entries;  // sorted by name
  bool marks = false;           // the partial-copy marks were read
};

DRX_DirHandle::DRX_DirHandle() = default;

DRX_DirHandle::~DRX_DirHandle() { Close(); }

void DRX_DirHandle::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

int DRX_DirHandle::Open(const char* path, u32 options, u32* error, const DRX_LinkLimit* limit) {
  Close();
  listing_.reset();
  path_.clear();
  if (path == nullptr || *path == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (!OpenAt(AT_FDCWD, path, path, options, error, nullptr)) return 0;
  // What is checked is the directory the descriptor holds, so a path changed after the open
  // cannot lead elsewhere unseen.
  if (limit != nullptr && limit->IsRestricted() && !limit->AllowsOpenDirectory(fd_)) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_DirHandle::Open: cannot open directory (it leads outside) - %s", path);
    Close();
    path_.clear();
    return SetError(error, DRX_ERR_LINK_OUTSIDE);
  }
  return 1;
}

int DRX_DirHandle::OpenBelow(DRX_RootedTree* tree, const char* path, u32 options, u32* error,
                             const DRX_LinkLimit* limit) {
  Close();
  listing_.reset();
  path_.clear();
  if (tree == nullptr || path == nullptr || *path == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (tree->GetRoot() == path) {
    // The root itself, as the tree holds it; the seam of the open comes before the root is
    // reached, as it does for a directory opened by its path.
    if (const int fault = drx_fs::Fault(DRX_FaultPoint::kOpenDir, path); fault != 0) {
      return SetError(error, OpenDirError(fault, false));
    }
    drx_fs::UniqueFd root(tree->OpenEntry(path, O_PATH, error));
    return root.Valid() && OpenAt(root.Get(), ".", path, 0, error, nullptr, false);
  }
  int dirFd = -1;
  std::string leaf;
  if (!tree->ResolveParent(path, &dirFd, &leaf, error)) return 0;
  return OpenAt(dirFd, leaf.c_str(), path, options, error, limit);
}

int DRX_DirHandle::OpenChild(const DRX_DirHandle& parent, const char* name, u32 options, u32* error,
                             const DRX_LinkLimit* limit) {
  if (&parent == this) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  Close();
  listing_.reset();
  path_.clear();
  if (!parent.IsOpen() || name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  }
  return OpenAt(parent.fd_, name, drx_fs::Join(parent.path_, name), options, error, limit);
}

int DRX_DirHandle::OpenAt(int dirFd, const char* name, std::string path, u32 options, u32* error,
                          const DRX_LinkLimit* limit, bool seam) {
  const bool noFollow = (options & DRX_DIR_NO_FOLLOW) != 0;
  const bool bounded = !noFollow && limit != nullptr && limit->IsRestricted();
  int osError = seam ? drx_fs::Fault(DRX_FaultPoint::kOpenDir, path) : 0;
  drx_fs::UniqueFd fd;
  if (osError == 0) {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // A bounded follow opens a real directory as it is; only a link there is taken, and the
    // directory it leads to is checked as opened.
    fd.Reset(openat(dirFd, name, kFlags | (noFollow || bounded ? O_NOFOLLOW : 0)));
    if (!fd.Valid() && bounded && (errno == ELOOP || errno == ENOTDIR)) {
      fd.Reset(openat(dirFd, name, kFlags));
      if (fd.Valid() && !limit->AllowsOpenDirectory(fd.Get())) {
        DRX_Report()(DRX_LEVEL_DEBUG, "DRX_DirHandle::Open: cannot open directory (a link leads outside) - %s",
                     path.c_str());
        return SetError(error, DRX_ERR_LINK_OUTSIDE);
      }
    }
    if (!fd.Valid()) osError = errno;
  }
  if (osError != 0) {
    // O_NOFOLLOW on a link gives ELOOP, or ENOTDIR together with O_DIRECTORY: say what it is.
    bool link = false;
    if (noFollow && (osError == ELOOP || osError == ENOTDIR)) {
      struct stat st {};
      link = osError == ELOOP || (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode));
    }
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_DirHandle::Open: cannot open directory (%s) - %s",
                 link ? "a link stands at its name" : std::strerror(osError), path.c_str());
    return SetError(error, OpenDirError(osError, link));
  }
  // Listing needs read permission (the open had it), looking entries up needs search permission.
  if (faccessat(fd.Get(), ".", X_OK, AT_EACCESS) != 0) return SetError(error, OpenDirError(errno, false));
  fd_ = fd.Release();
  rewind_ = false;
  path_ = std::move(path);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_DirHandle::GetEntryInfo(const char* name, u32 flags, tagDRX_FILE_INFO* info, u32* error) const {
  if (fd_ < 0 || name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr || info == nullptr) {
    return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  }
  *info = tagDRX_FILE_INFO();
  struct statx st {};
  int osError = drx_fs::Fault(DRX_FaultPoint::kLookup);
  if (osError != 0 || !drx_fs::StatAt(fd_, name, false, &st, &osError)) {
    return SetError(error, DRX_TranslateFileError(osError));
  }
  DRX_FillFileInfo(st, name, info);
  if ((flags & DRX_FILEINFO_PARTIAL) && S_ISREG(st.stx_mode)) info->isPartial = drx_fs::HasPartialMark(fd_, name);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_DirHandle::Read(u32 options, u32* error) {
  listing_.reset();
  if (fd_ < 0) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  // Read on the held descriptor itself, never through the path; a second read starts over.
  if (rewind_ && lseek(fd_, 0, SEEK_SET) < 0) return SetError(error, DRX_TranslateFileError(errno));
  rewind_ = true;
  auto listing = std::make_unique<Listing>();
  listing->marks = (options & DRX_PARSE_PARTIAL_MARK) != 0;
  if (!ReadListingAt(fd_, path_.c_str(), listing->marks, &listing->entries, error)) return 0;
  listing_ = std::move(listing);
  return 1;
}

int DRX_DirHandle::Walk(const char* mask, u32 options, u32 depth, u32* error, DRX_ParseDirCallback callback,
                        void* param1, void* param2) const {
  u32 local = DRX_ERR_NONE;
  u32* err = error != nullptr ? error : &local;
  *err = DRX_ERR_NONE;
  if (callback == nullptr || listing_ == nullptr) return SetError(err, DRX_ERR_INVALID_ARGUMENT);
  return Deliver(listing_->entries, path_.c_str(), mask, options, depth, err, callback, param1, param2);
}

int DRX_DirHandle::FindListed(const char* name, u32 flags, tagDRX_FILE_INFO* info) const {
  if (listing_ == nullptr || name == nullptr || info == nullptr) return 0;
  const bool marks = (flags & DRX_FILEINFO_PARTIAL) != 0;
  if (marks && !listing_->marks) return 0;
  const std::vector<Listed>& entries = listing_->entries;
  const auto found = std::lower_bound(entries.begin(), entries.end(), name,
                                      [](const Listed& e, const char* n) { return std::strcmp(e.name.c_str(), n) < 0; });
  if (found == entries.end() || found->name != name) return 0;
  *info = found->info;
  if (!marks) info->isPartial = 0;
  return 1;
}

int DRX_DirHandle::Parse(const char* mask, u32 options, u32 depth, u32* error, DRX_ParseDirCallback callback,
                         void* param1, void* param2) {
  if (callback == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (!Read(options, error)) return 0;
  return Walk(mask, options, depth, error, callback, param1, param2);
}

int DRX_DirHandle::ParseAndClose(const char* mask, u32 options, u32 depth, u32* error, DRX_ParseDirCallback callback,
                                 void* param1, void* param2) {
  if (callback == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  const int read = Read(options, error);
  Close();
  if (!read) return 0;
  return Walk(mask, options, depth, error, callback, param1, param2);
}

int DRX_Dir::Parse(const char* path, const char* mask, u32* error) { return Parse(path, mask, false, error); }

int DRX_Dir::ParseOptional(const char* path, const char* mask, u32* error) { return Parse(path, mask, true, error); }

int DRX_Dir::Parse(const char* path, const char* mask, bool optional, u32* error) {
  items_.clear();
  std::vector<Listed> listed;
  if (!ReadListing(path, false, &listed, error, optional)) return 0;
  const DRX_NameMask nameMask(mask);
  for (const Listed& e : listed) {
    DRX_DirItem item;
    if (e.info.isDirectory) {
      item.kind = DRX_DIR_KIND_DIRECTORY;
    } else if (e.info.isLink || S_ISREG(e.info.mode)) {
      if (!nameMask.Matches(e.name.c_str())) continue;
      item.kind = DRX_DIR_KIND_FILE;
    } else {
      continue;  // fifos, sockets and devices
    }
    item.name = e.name;
    item.path = drx_fs::Join(path, e.name);
    item.isLink = e.info.isLink;
    item.attributes = e.info.attributes | (e.linkToDirectory ? static_cast<u32>(DRX_FILE_ATTRIBUTE_DIRECTORY) : 0u);
    item.size = e.info.size;
    item.lastWriteTime = e.info.modificationTime;
    items_.push_back(std::move(item));
  }
  return SetError(error, DRX_ERR_NONE);
}

int DRX_Dir::Parse(const char* path, const char* mask, u32 /*options1*/, u32 /*options2*/, u32 /*options3*/,
                   u32* error) {
  return Parse(path, mask, error);
}
