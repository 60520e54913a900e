// Metadata copies through O_PATH descriptors (so no final symlink is followed and the
// entry cannot be swapped between steps), libacl for the ACLs, the capability check and
// the partial-copy mark.

#include "libbase/drx_metadata.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"

namespace {

using drx_fs::FdPath;
using drx_fs::UniqueFd;

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

// The first failure of a sequence of steps, and which steps failed.
struct Outcome {
  u32 error = DRX_ERR_NONE;  // the first failure, translated
  int osError = 0;           // its errno, for the report
  u32 failedSteps = 0;       // DRX_META_* of the steps that failed
  // Notes errno `code` (0: nothing happened) of the step `step`.
  void Note(int code, u32 step = 0) {
    if (code == 0) return;
    Fail(DRX_TranslateFileError(code), code, step);
  }
  void Fail(u32 translated, int code, u32 step) {
    if (error == DRX_ERR_NONE) {
      error = translated;
      osError = code;
    }
    failedSteps |= step;
  }
};

struct AclDeleter {
  void operator()(void* acl) const {
    if (acl != nullptr) acl_free(acl);
  }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

bool IsUnsupported(int code) { return code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS; }

std::atomic<bool> g_noXattrReported{false};

void ReportNoUserXattrs(const char* what, const char* path) {
  if (!g_noXattrReported.exchange(true)) {
    DRX_Report()(DRX_LEVEL_WARNING, "%s: the file system has no user extended attributes, they are skipped - %s", what,
                 path);
  }
}

// Attribute calls on a descriptor; an O_PATH descriptor (which the f* calls refuse) goes
// through its /proc path instead.
ssize_t ListXattrFd(int fd, char* list, size_t size) {
  const ssize_t n = flistxattr(fd, list, size);
  return n < 0 && errno == EBADF ? listxattr(FdPath(fd).c_str(), list, size) : n;
}
ssize_t GetXattrFd(int fd, const char* name, void* value, size_t size) {
  const ssize_t n = fgetxattr(fd, name, value, size);
  return n < 0 && errno == EBADF ? getxattr(FdPath(fd).c_str(), name, value, size) : n;
}
int SetXattrFd(int fd, const char* name, const void* value, size_t size) {
  const int rc = fsetxattr(fd, name, value, size, 0);
  return rc != 0 && errno == EBADF ? setxattr(FdPath(fd).c_str(), name, value, size, 0) : rc;
}
int RemoveXattrFd(int fd, const char* name) {
  const int rc = fremovexattr(fd, name);
  return rc != 0 && errno == EBADF ? removexattr(FdPath(fd).c_str(), name) : rc;
}

// Names in an xattr list (NUL separated). A file system without extended attributes gives
// an empty list and no error; *unsupported (optional) then says so.
std::vector<std::string> ListXattrs(int fd, int* osError, bool* unsupported = nullptr) {
  std::vector<std::string> names;
  std::vector<char> buffer(1024);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = ListXattrFd(fd, buffer.data(), buffer.size());
    if (n >= 0) {
      for (size_t i = 0; i < static_cast<size_t>(n);) {
        std::string name(buffer.data() + i);
        i += name.size() + 1;
        names.push_back(std::move(name));
      }
      return names;
    }
    if (errno != ERANGE) {
      if (unsupported != nullptr) *unsupported = IsUnsupported(errno);
      *osError = IsUnsupported(errno) ? 0 : errno;
      return names;
    }
    ssize_t needed = ListXattrFd(fd, nullptr, 0);
    buffer.resize(needed > 0 ? static_cast<size_t>(needed) + 64 : buffer.size() * 2);
  }
  *osError = ERANGE;
  return names;
}

bool IsCopiedXattr(const std::string& name) {
  return name.rfind("user.", 0) == 0 && name != DRX_PARTIAL_MARK_NAME;
}

int GetXattr(int fd, const std::string& name, std::vector<char>* value) {
  value->resize(256);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t n = GetXattrFd(fd, name.c_str(), value->data(), value->size());
    if (n >= 0) {
      value->resize(static_cast<size_t>(n));
      return 0;
    }
    if (errno != ERANGE) return errno;
    ssize_t needed = GetXattrFd(fd, name.c_str(), nullptr, 0);
    value->resize(needed > 0 ? static_cast<size_t>(needed) : value->size() * 2);
  }
  return ERANGE;
}

using drx_fs::SetMode;

// user.* attributes: the destination ends with exactly the source's (the mark aside). A
// destination just created has none to remove, and is not asked. Changing attributes needs
// write permission: a read-only file of ours (*dstat) is opened up before the first change
// (the mode step afterwards sets the final bits), and only when there is one to make.
void CopyUserXattrs(int src, int dst, bool dstIsNew, struct stat* dstat, const char* dstName, Outcome* outcome) {
  int code = 0;
  std::vector<std::string> wanted = ListXattrs(src, &code);
  outcome->Note(code, DRX_META_ATTR);
  std::erase_if(wanted, [](const std::string& n) { return !IsCopiedXattr(n); });
  code = 0;
  std::vector<std::string> present;
  if (!dstIsNew) present = ListXattrs(dst, &code);
  outcome->Note(code, DRX_META_ATTR);
  std::erase_if(present, [&wanted](const std::string& n) {
    return !IsCopiedXattr(n) || std::find(wanted.begin(), wanted.end(), n) != wanted.end();
  });
  if (present.empty() && wanted.empty()) return;
  if (!(dstat->st_mode & S_IWUSR) && dstat->st_uid == geteuid()) {
    code = SetMode(dst, (dstat->st_mode & 07777) | S_IWUSR);
    outcome->Note(code, DRX_META_ATTR);
    if (code == 0) dstat->st_mode |= S_IWUSR;
  }
  for (const std::string& name : present) {
    if (RemoveXattrFd(dst, name.c_str()) != 0 && errno != ENODATA) outcome->Note(errno, DRX_META_ATTR);
  }
  std::vector<char> value;
  for (const std::string& name : wanted) {
    code = GetXattr(src, name, &value);
    if (code == ENODATA) continue;  // removed meanwhile
    if (code != 0) {
      outcome->Note(code, DRX_META_ATTR);
      continue;
    }
    if (SetXattrFd(dst, name.c_str(), value.data(), value.size()) != 0) {
      if (IsUnsupported(errno)) {
        ReportNoUserXattrs("DRX_CopyFileMetaData", dstName);
        return;
      }
      outcome->Note(errno, DRX_META_ATTR);
    }
  }
}

// An ACL the destination's file system cannot hold: the step fails as "not supported".
void NoteAclUnsupported(Outcome* outcome, int code) { outcome->Fail(DRX_ERR_NOT_SUPPORTED, code, DRX_META_DACL); }

// The access ACL, and for two directories the default ACL. Only called with DACL: a file
// system without ACLs is never asked otherwise.
void CopyAcls(int srcFd, const struct stat& sst, int dstFd, const struct stat& dst, Outcome* outcome) {
  const std::string srcPath = FdPath(srcFd);
  const std::string dstPath = FdPath(dstFd);
  AclPtr access(acl_get_file(srcPath.c_str(), ACL_TYPE_ACCESS));
  if (!access) {
    if (!IsUnsupported(errno)) {
      outcome->Note(errno, DRX_META_DACL);
      return;
    }
    // No ACLs on the source's file system: its permission bits are its whole access list.
    access.reset(acl_from_mode(sst.st_mode & 0777));
    if (!access) {
      outcome->Note(errno, DRX_META_DACL);
      return;
    }
  }
  if (acl_set_file(dstPath.c_str(), ACL_TYPE_ACCESS, access.get()) != 0) {
    const int code = errno;
    mode_t equivalent = 0;
    if (!IsUnsupported(code)) {
      outcome->Note(code, DRX_META_DACL);
    } else if (acl_equiv_mode(access.get(), &equivalent) == 0) {
      // The destination keeps no ACLs, and the source's list is plain permission bits.
      outcome->Note(SetMode(dstFd, (dst.st_mode & 07000) | (equivalent & 0777)), DRX_META_DACL);
    } else {
      NoteAclUnsupported(outcome, code);
    }
  }
  if (!S_ISDIR(sst.st_mode) || !S_ISDIR(dst.st_mode)) return;
  // A source file system without ACLs has no default list: the destination's goes.
  AclPtr inherited(acl_get_file(srcPath.c_str(), ACL_TYPE_DEFAULT));
  if (!inherited && !IsUnsupported(errno)) {
    outcome->Note(errno, DRX_META_DACL);
    return;
  }
  if (inherited && acl_entries(inherited.get()) > 0) {
    if (acl_set_file(dstPath.c_str(), ACL_TYPE_DEFAULT, inherited.get()) != 0) {
      if (IsUnsupported(errno)) {
        NoteAclUnsupported(outcome, errno);
      } else {
        outcome->Note(errno, DRX_META_DACL);
      }
    }
  } else if (acl_delete_def_file(dstPath.c_str()) != 0 && !IsUnsupported(errno) && errno != ENODATA) {
    outcome->Note(errno, DRX_META_DACL);
  }
}

std::atomic<bool> g_saclReported{false};

void ReportSaclIgnored(const char* path) {
  if (!g_saclReported.exchange(true)) {
    DRX_Report()(DRX_LEVEL_INFO,
                 "DRX_CopyFileMetaData: system access lists (SACL) have no Linux counterpart and are not copied - %s",
                 path);
  }
}

// ---- directory times ----

struct TimesRun {
  DRX_Event* stop = nullptr;
  const drx_fs::DirAtPathCheck* atItsPath = nullptr;
  bool stopped = false;
  Outcome outcome;
};

// Names of the real directories (not links) directly inside fd.
std::vector<std::string> SubDirectories(int fd, Outcome* outcome) {
  std::vector<std::string> names;
  const int dupFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* stream = dupFd >= 0 ? fdopendir(dupFd) : nullptr;
  if (stream == nullptr) {
    if (dupFd >= 0) close(dupFd);
    outcome->Note(errno);
    return names;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, closedir);
  for (;;) {
    errno = 0;
    struct dirent* d = readdir(stream);
    if (d == nullptr) {
      outcome->Note(errno);
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    struct stat st {};
    if (fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) outcome->Note(errno);
      continue;
    }
    if (S_ISDIR(st.st_mode)) names.emplace_back(d->d_name);
  }
  return names;
}

void SyncTimes(int srcFd, int dstFd, const std::string& rel, TimesRun* run) {
  if (run->stop != nullptr && run->stop->Wait(0) == DRX_WAIT_SIGNALED) {
    run->stopped = true;
    return;
  }
  for (const std::string& name : SubDirectories(srcFd, &run->outcome)) {
    UniqueFd childDst(openat(dstFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!childDst.Valid()) {
      // No counterpart (or a link, or not a directory): nothing to set.
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) run->outcome.Note(errno);
      continue;
    }
    UniqueFd childSrc(openat(srcFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!childSrc.Valid()) {
      if (errno != ENOENT) run->outcome.Note(errno);
      continue;
    }
    SyncTimes(childSrc.Get(), childDst.Get(), rel.empty() ? name : rel + "/" + name, run);
    if (run->stopped) return;
  }
  struct stat st {};
  if (fstat(srcFd, &st) != 0) {
    run->outcome.Note(errno);
    return;
  }
  // A directory moved away during the pass (out of the tree or to another name) keeps its times.
  if (*run->atItsPath && !(*run->atItsPath)(rel, dstFd)) return;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  int code = drx_fs::Fault(DRX_FaultPoint::kSetTimes);
  if (code == 0 && futimens(dstFd, times) != 0) code = errno;
  run->outcome.Note(code);
}

bool HasCapability(int capability) {
  struct __user_cap_header_struct header {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const u32 word = static_cast<u32>(capability) / 32;
  const u32 bit = static_cast<u32>(capability) % 32;
  return word < _LINUX_CAPABILITY_U32S_3 && (data[word].effective & (1u << bit)) != 0;
}

}  // namespace

tagDRX_MODE_IDENTITY DRX_GetModeIdentity() {
  tagDRX_MODE_IDENTITY identity;
  identity.uid = static_cast<u32>(geteuid());
  identity.overridesModes = HasCapability(CAP_DAC_OVERRIDE) ? 1 : 0;
  return identity;
}

u32 DRX_CopiedModeBits(u32 sourceMode, u32 sourceUid, u32 sourceGid, u32 destUid, u32 destGid, u32 flags) {
  if ((flags & (DRX_META_ATTR | DRX_META_PERM)) == 0) return 0xFFFFFFFF;
  u32 mode = sourceMode & 07777;
  if (!(flags & DRX_META_OWNER) || destUid != sourceUid) mode &= ~static_cast<u32>(S_ISUID);
  if (!(flags & DRX_META_OWNER) || destGid != sourceGid) mode &= ~static_cast<u32>(S_ISGID);
  return mode;
}

int DRX_CopyFileMetaData(const char* from, const char* to, u32 flags, u32* error, u32* failedSteps) {
  if (failedSteps != nullptr) *failedSteps = 0;
  if (from == nullptr || *from == '\0' || to == nullptr || *to == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  UniqueFd src(open(from, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!src.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  UniqueFd dst(open(to, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!dst.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  return drx_fs::CopyMetaDataFds(src.Get(), dst.Get(), to, flags, error, failedSteps);
}

int drx_fs::CopyMetaDataFds(int fromFd, int toFd, const char* to, u32 flags, u32* error, u32* failedSteps,
                            const KnownMetaData* known) {
  if (failedSteps != nullptr) *failedSteps = 0;
  struct FdView {
    int fd;
    int Get() const { return fd; }
  } src{fromFd}, dst{toFd};
  struct stat sst {};
  struct stat dstat {};
  const KnownMetaData none;
  if (known == nullptr) known = &none;
  // What the caller knows is taken as it is; the rest is asked.
  const auto statusOf = [](int fd, const struct stat* given, struct stat* out) {
    if (given == nullptr) return fstat(fd, out) == 0;
    *out = *given;
    return true;
  };
  if (!statusOf(src.Get(), known->from, &sst) || !statusOf(dst.Get(), known->to, &dstat)) {
    return SetError(error, DRX_TranslateFileError(errno));
  }
  const bool links = S_ISLNK(sst.st_mode) || S_ISLNK(dstat.st_mode);
  const u32 modeSteps = flags & (DRX_META_ATTR | DRX_META_PERM);
  Outcome outcome;

  if (flags & DRX_META_SACL) ReportSaclIgnored(to);
  if ((flags & DRX_META_OWNER) && (sst.st_uid != dstat.st_uid || sst.st_gid != dstat.st_gid)) {
    if (fchownat(dst.Get(), "", sst.st_uid, sst.st_gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
      outcome.Note(errno, DRX_META_OWNER);
    }
    if (fstat(dst.Get(), &dstat) != 0) outcome.Note(errno, DRX_META_OWNER);  // chown may clear setuid bits
  }
  if (!links && (flags & DRX_META_ATTR)) CopyUserXattrs(src.Get(), dst.Get(), known->toIsNew, &dstat, to, &outcome);
  if (!links && modeSteps != 0) {
    // The set-id bits come only with the owner they run as.
    const mode_t mode = DRX_CopiedModeBits(sst.st_mode, sst.st_uid, sst.st_gid, dstat.st_uid, dstat.st_gid, flags);
    if ((dstat.st_mode & 07777) != mode) outcome.Note(SetMode(dst.Get(), mode), modeSteps);
    dstat.st_mode = (dstat.st_mode & ~static_cast<mode_t>(07777)) | mode;
  } else if (!links && (flags & DRX_META_NEW_MODE)) {
    // A directory keeps the set-group-id bit it may have taken from its parent when made.
    const mode_t inherited = S_ISDIR(dstat.st_mode) ? (dstat.st_mode & static_cast<mode_t>(S_ISGID)) : 0;
    const mode_t mode = inherited | drx_fs::NewEntryMode(sst.st_mode);
    if ((dstat.st_mode & 07777) != mode) outcome.Note(SetMode(dst.Get(), mode), DRX_META_PERM);
    dstat.st_mode = (dstat.st_mode & ~static_cast<mode_t>(07777)) | mode;
  }
  if (!links && (flags & DRX_META_DACL)) CopyAcls(src.Get(), sst, dst.Get(), dstat, &outcome);
  if (flags & DRX_META_TIME) {
    const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    const bool leafKnown = known->toDir >= 0 && known->toLeaf != nullptr;
    int code = drx_fs::Fault(DRX_FaultPoint::kSetTimes, to != nullptr ? to : "");
    if (code == 0) {
      const int rc = !S_ISLNK(dstat.st_mode) ? utimensat(AT_FDCWD, FdPath(dst.Get()).c_str(), times, 0)
                     : leafKnown             ? utimensat(known->toDir, known->toLeaf, times, AT_SYMLINK_NOFOLLOW)
                                             : utimensat(AT_FDCWD, to, times, AT_SYMLINK_NOFOLLOW);
      if (rc != 0) code = errno;
    }
    if (code != 0) outcome.Note(code, DRX_META_TIME);
  }
  if (failedSteps != nullptr) *failedSteps = outcome.failedSteps;
  if (outcome.error != DRX_ERR_NONE) {
    DRX_Report()(DRX_LEVEL_DEBUG, "DRX_CopyFileMetaData: cannot copy all metadata (%s) - %s",
                 std::strerror(outcome.osError), to);
    return SetError(error, outcome.error);
  }
  return SetError(error, DRX_ERR_NONE);
}

int drx_fs::SyncDirTimesFds(int sourceDir, int destDir, DRX_Event* stopEvent, u32* error, u32* walkError,
                            const DirAtPathCheck& atItsPath) {
  TimesRun run;
  run.stop = stopEvent;
  run.atItsPath = &atItsPath;
  SyncTimes(sourceDir, destDir, std::string(), &run);
  if (run.stopped) return SetError(error, DRX_ERR_STOPPED);
  if (walkError != nullptr) {
    *walkError = run.outcome.error;
    return SetError(error, DRX_ERR_NONE);
  }
  if (run.outcome.error != DRX_ERR_NONE) return SetError(error, run.outcome.error);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ElevatePermissions(u32 flags, u32* error) {
  bool allowed = true;
  if (flags & DRX_META_OWNER) allowed = allowed && HasCapability(CAP_CHOWN);
  if (flags & DRX_META_DACL) allowed = allowed && HasCapability(CAP_FOWNER);
  return SetError(error, allowed ? DRX_ERR_NONE : DRX_ERR_NO_PRIVILEGE);
}

int DRX_SetPartialMark(const char* path, u32* error) {
  if (path == nullptr || *path == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (lsetxattr(path, DRX_PARTIAL_MARK_NAME, "1", 1, 0) == 0) return SetError(error, DRX_ERR_NONE);
  if (IsUnsupported(errno)) {
    ReportNoUserXattrs("DRX_SetPartialMark", path);
    return SetError(error, DRX_ERR_NOT_SUPPORTED);
  }
  return SetError(error, DRX_TranslateFileError(errno));
}

int DRX_ClearPartialMark(const char* path, u32* error) {
  if (path == nullptr || *path == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (lremovexattr(path, DRX_PARTIAL_MARK_NAME) == 0 || errno == ENODATA || IsUnsupported(errno)) {
    return SetError(error, DRX_ERR_NONE);
  }
  return SetError(error, DRX_TranslateFileError(errno));
}

int DRX_SetFileMode(const char* path, u32 mode, u32* error) {
  if (path == nullptr || *path == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  UniqueFd fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return SetError(error, DRX_TranslateFileError(errno));
  if (S_ISLNK(st.st_mode)) return SetError(error, DRX_ERR_NOT_SUPPORTED);
  const int code = SetMode(fd.Get(), static_cast<mode_t>(mode & 07777));
  return SetError(error, code == 0 ? DRX_ERR_NONE : DRX_TranslateFileError(code));
}

// ---- reading a file's properties ----

namespace {

// An ACL as text, one entry a line ("user:nobody:r--"), with the effective rights where a
// mask narrows them. *state says whether the list was read.
u32 ReadAclText(const std::string& path, acl_type_t type, std::string* text, int* extended) {
  AclPtr acl(acl_get_file(path.c_str(), type));
  if (!acl) return IsUnsupported(errno) ? DRX_PROPS_NOT_SUPPORTED : DRX_PROPS_FAILED;
  if (extended != nullptr) {
    mode_t unused = 0;
    *extended = acl_equiv_mode(acl.get(), &unused) != 0 ? 1 : 0;
  }
  if (acl_entries(acl.get()) <= 0) return DRX_PROPS_READ;
  char* written = acl_to_any_text(acl.get(), nullptr, '\n', TEXT_SOME_EFFECTIVE);
  if (written == nullptr) return DRX_PROPS_FAILED;
  text->assign(written);
  acl_free(written);
  return DRX_PROPS_READ;
}

}  // namespace

int DRX_GetFileProperties(const char* path, tagDRX_FILE_PROPERTIES* props, u32* error) {
  if (path == nullptr || *path == '\0' || props == nullptr) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  *props = tagDRX_FILE_PROPERTIES();
  // One descriptor of the entry itself: a final link is described, never followed, and every
  // answer below is about the same entry even if the name is replaced meanwhile.
  UniqueFd fd(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return SetError(error, DRX_TranslateFileError(errno));
  struct statx st {};
  int osError = 0;
  if (!drx_fs::StatAt(fd.Get(), "", false, &st, &osError)) return SetError(error, DRX_TranslateFileError(osError));
  std::string name(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name.erase(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  DRX_FillFileInfo(st, name.c_str(), &props->info);
  if (props->info.isLink) {
    std::vector<char> buffer(st.stx_size + 1 > 256 ? st.stx_size + 1 : 256);
    const ssize_t n = readlinkat(fd.Get(), "", buffer.data(), buffer.size());
    if (n < 0) return SetError(error, DRX_TranslateFileError(errno));
    props->info.linkTarget.assign(buffer.data(), static_cast<size_t>(n < static_cast<ssize_t>(buffer.size()) ? n : 0));
    // A link carries no access list and no user attributes of its own on Linux.
    props->aclState = DRX_PROPS_NOT_APPLICABLE;
    props->xattrState = DRX_PROPS_NOT_APPLICABLE;
    return SetError(error, DRX_ERR_NONE);
  }
  const std::string procPath = FdPath(fd.Get());
  props->aclState = ReadAclText(procPath, ACL_TYPE_ACCESS, &props->accessAcl, &props->aclExtended);
  if (props->aclState == DRX_PROPS_READ && props->info.isDirectory) {
    int unused = 0;
    if (ReadAclText(procPath, ACL_TYPE_DEFAULT, &props->defaultAcl, &unused) == DRX_PROPS_FAILED) {
      props->aclState = DRX_PROPS_FAILED;
    }
  }
  int code = 0;
  bool unsupported = false;
  const std::vector<std::string> names = ListXattrs(fd.Get(), &code, &unsupported);
  props->xattrState = unsupported ? DRX_PROPS_NOT_SUPPORTED : code != 0 ? DRX_PROPS_FAILED : DRX_PROPS_READ;
  std::vector<char> value;
  for (const std::string& attribute : names) {
    tagDRX_XATTR entry;
    entry.name = attribute;
    const int rc = GetXattr(fd.Get(), attribute, &value);
    if (rc == ENODATA) continue;  // removed meanwhile
    entry.readable = rc == 0 ? 1 : 0;
    if (rc == 0) entry.value.assign(value.begin(), value.end());
    props->xattrs.push_back(std::move(entry));
  }
  return SetError(error, DRX_ERR_NONE);
}
