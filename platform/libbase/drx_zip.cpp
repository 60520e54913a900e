// Zip archives on libzip. libzip writes an archive into a temporary file and renames it over
// the path it was opened on, without flushing; we therefore open libzip on a staged file of
// our own beside the archive, flush that after libzip's rename and rename it over the
// archive ourselves. Added files are read through a source of our own, which takes the
// stop event and the progress function and never follows a final symlink.

#include "libbase/drx_zip.h"

#include "libbase/drx_tempname.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sourcecheck.h"
#include "libbase/drx_time.h"

namespace {

using drx_fs::UniqueFd;

constexpr u32 kMinBuffer = 4096;
constexpr u32 kMaxBuffer = 64u << 20;
constexpr u32 kDefaultBuffer = 49152;
// The final mode of a new archive no other file gives its metadata: 0666 less the umask.
constexpr u32 kNewArchiveMode = 0xFFFFFFFFu;

zip_t* Zip(void* archive) { return static_cast<zip_t*>(archive); }

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

// The platform code of a libzip error.
u32 CodeOf(const zip_error_t* e) {
  switch (zip_error_code_zip(e)) {
    case ZIP_ER_OK: return DRX_ERR_NONE;
    case ZIP_ER_CANCELLED: return DRX_ERR_STOPPED;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK: return DRX_ERR_ZIP_DAMAGED;
    case ZIP_ER_MEMORY: return DRX_ERR_NO_OBJECT;
    case ZIP_ER_NOENT:
    case ZIP_ER_DELETED: return DRX_ERR_NOT_FOUND;
    case ZIP_ER_INVAL: return DRX_ERR_INVALID_ARGUMENT;
    default: break;
  }
  const int system = zip_error_code_system(e);
  if (zip_error_system_type(e) == ZIP_ET_SYS && system != 0) return DRX_TranslateFileError(system);
  return DRX_ERR_IO;
}

u32 CodeOfZip(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  const u32 result = CodeOf(&e);
  zip_error_fini(&e);
  return result;
}

// Splits "dir/name" (a name alone is in "."); 0 for a path ending in "/".
int SplitPath(const std::string& path, std::string* dir, std::string* name) {
  const std::string_view text(path);
  const size_t slash = text.rfind('/');
  const std::string_view directory = slash == std::string_view::npos ? std::string_view(".")
                                     : slash == 0                    ? std::string_view("/")
                                                                     : text.substr(0, slash);
  const std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
  dir->assign(directory.data(), directory.size());
  name->assign(last.data(), last.size());
  return last.empty() || last == "." || last == ".." ? 0 : 1;
}

// A name for a staged file beside `name` in the same directory: the file layer's one
// temporary-name rule (drx_tempname.h), which the scanner recognises.
std::string StagedName(const std::string& name) { return DRX_MakeTempName(name); }

int FsyncDirectory(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return 0;
  return ::fsync(fd.Get()) == 0 || errno == EINVAL ? 1 : 0;
}

// Writes all bytes; 0 with errno set on failure.
int WriteAll(int fd, const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = ::write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 1;
}

// Copies the whole content of `from` into `to` (both at their start). 0 with errno set.
int CopyContent(int from, int to) {
  for (;;) {
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return 1;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return 0;
    break;  // no in-kernel copy here: read and write
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) return 1;
    if (WriteAll(to, buffer.data(), static_cast<size_t>(n)) == 0) return 0;
  }
}

// The extended timestamp: flags (bit 0: modification time) and the time as a signed 32-bit
// count of seconds since 1970 UTC, little-endian.
bool TimestampFits(time_t t) { return t >= 0 && t <= 0x7FFFFFFF; }

// Reads the modification time of an entry: the extended timestamp when present, else the
// MS-DOS time libzip converts (local time, two-second steps).
time_t EntryTime(zip_t* za, zip_uint64_t index, const zip_stat_t& st) {
  zip_uint16_t length = 0;
  const zip_uint8_t* field =
      zip_file_extra_field_get_by_id(za, index, DRX_ZIP_EXTRA_TIMESTAMP, 0, &length, ZIP_FL_CENTRAL);
  if (field == nullptr || length < 5 || (field[0] & 1) == 0) {
    field = zip_file_extra_field_get_by_id(za, index, DRX_ZIP_EXTRA_TIMESTAMP, 0, &length, ZIP_FL_LOCAL);
  }
  if (field != nullptr && length >= 5 && (field[0] & 1) != 0) {
    const u32 value = static_cast<u32>(field[1]) | static_cast<u32>(field[2]) << 8 | static_cast<u32>(field[3]) << 16 |
                      static_cast<u32>(field[4]) << 24;
    return static_cast<time_t>(static_cast<i32>(value));
  }
  return (st.valid & ZIP_STAT_MTIME) != 0 ? st.mtime : 0;
}

// The permission bits the entry `name` was stored with on a Unix system, else `fallback`.
mode_t StoredBits(zip_t* za, const char* name, mode_t fallback) {
  const zip_int64_t index = zip_name_locate(za, name, ZIP_FL_ENC_RAW);
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (index < 0 || zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(index), 0, &system, &attributes) != 0 ||
      system != ZIP_OPSYS_UNIX || ((attributes >> 16) & 0777) == 0) {
    zip_error_clear(za);
    return fallback;
  }
  return static_cast<mode_t>((attributes >> 16) & 0777);
}

}  // namespace

// ---- Entry names ----

int DRX_IsSafeZipEntryName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  const std::string_view text(name);
  if (text[0] == '/' || text[0] == '\\') return 0;
  if (text.size() >= 2 && text[1] == ':') return 0;  // a drive ("C:x", "C:\x")
  size_t start = 0;
  for (;;) {
    const size_t end = text.find_first_of("/\\", start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (end == std::string_view::npos) {
      // The last component; empty only after a final "/" (a directory entry).
      if (part.empty()) return text.back() == '/' ? 1 : 0;
      return part == "." || part == ".." ? 0 : 1;
    }
    if (part.empty() || part == "." || part == "..") return 0;
    start = end + 1;
  }
}

// ---- The source of an added file ----

// A source to compare with its entry once the archive is written: its own descriptor, its
// status after the last byte, and the entry.
struct DRX_ZipFile::Recheck {
  UniqueFd fd;
  struct stat now {};
  std::string entry;
};

// Read by libzip during Close. It owns the descriptor; libzip frees it (ZIP_SOURCE_FREE).
struct DRX_ZipFile::Source {
  UniqueFd fd;
  u64 size = 0;
  u64 position = 0;
  u64 reported = 0;  // bytes already announced to the progress function
  time_t modification = 0;
  u32 block = kDefaultBuffer;
  DRX_Event* stopEvent = nullptr;
  DRX_ZipProgressFunc progress = nullptr;
  void* progressData = nullptr;
  u32* failure = nullptr;  // the archive's first source failure
  struct stat atOpen {};   // the file's status when it was added: the check after its last byte
  bool checked = false;    // the check after the last byte was made for this reading
  std::string entry;       // the entry's name
  std::vector<std::unique_ptr<Recheck>>* rechecks = nullptr;  // the archive's
  Recheck* recheck = nullptr;  // this source's, once queued
  zip_error_t error;

  Source() { zip_error_init(&error); }
  ~Source() { zip_error_fini(&error); }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  zip_int64_t Fail(int zipCode, int osError, u32 code) {
    zip_error_set(&error, zipCode, osError);
    if (failure != nullptr && *failure == DRX_ERR_NONE) *failure = code;
    return -1;
  }

  zip_int64_t Read(void* data, zip_uint64_t length) {
    if (stopEvent != nullptr && stopEvent->Wait(0) == DRX_WAIT_SIGNALED) {
      return Fail(ZIP_ER_CANCELLED, 0, DRX_ERR_STOPPED);
    }
    const u64 wanted = std::min<u64>({length, block, size - position});
    if (wanted == 0) return End();  // the size the entry was added with is the content
    if (const int fault = drx_fs::Fault(DRX_FaultPoint::kRead); fault != 0 && fault != EINTR) {
      return Fail(ZIP_ER_READ, fault, DRX_TranslateFileError(fault));
    }
    ssize_t n;
    do {
      n = ::read(fd.Get(), data, wanted);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(ZIP_ER_READ, errno, DRX_TranslateFileError(errno));
    if (n == 0) return Fail(ZIP_ER_CHANGED, 0, DRX_ERR_SOURCE_CHANGED);  // the file shrank since AddFile
    position += static_cast<u64>(n);
    if (position > reported) {
      const u64 step = position - reported;
      reported = position;
      if (progress != nullptr && progress(progressData, step, reported, size) == 0) {
        return Fail(ZIP_ER_CANCELLED, 0, DRX_ERR_STOPPED);
      }
    }
    // Checked with the last byte, whether or not libzip asks for more.
    if (position == size && End() < 0) return -1;
    return n;
  }

  // After the last byte: the entry holds the file as it stands, or the archive is not written.
  // Where only the change time moved, the entry is compared with the source once the archive
  // is written (DRX_ZipFile::RecheckSources), so nothing is spent on the bytes of a source
  // that stayed still.
  zip_int64_t End() {
    if (checked) return 0;
    checked = true;
    struct stat now {};
    const DRX_SourceLook look = DRX_LookAtCopiedSource(fd.Get(), atOpen, &now);
    if (look == DRX_SourceLook::kChanged) return Fail(ZIP_ER_CHANGED, 0, DRX_ERR_SOURCE_CHANGED);
    if (look == DRX_SourceLook::kSame) return 0;
    if (recheck == nullptr) {
      auto queued = std::make_unique<Recheck>();
      queued->fd.Reset(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
      if (!queued->fd.Valid()) return Fail(ZIP_ER_READ, errno, DRX_TranslateFileError(errno));
      queued->entry = entry;
      recheck = queued.get();
      rechecks->push_back(std::move(queued));
    }
    recheck->now = now;  // a second reading by libzip: its status then
    return 0;
  }

  static zip_int64_t Callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    Source* self = static_cast<Source*>(user);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        if (::lseek(self->fd.Get(), 0, SEEK_SET) != 0) {
          return self->Fail(ZIP_ER_SEEK, errno, DRX_TranslateFileError(errno));
        }
        self->position = 0;
        self->checked = false;
        return 0;
      case ZIP_SOURCE_READ: return self->Read(data, length);
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        zip_stat_t* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        st->size = self->size;
        st->mtime = self->modification;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
      case ZIP_SOURCE_FREE: delete self; return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
      default: zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }
};

// ---- DRX_ZipFile ----

DRX_ZipFile::DRX_ZipFile(u32 compressionLevel, u32 bufferSize, u32 /*flags: reserved*/)
    : level_(compressionLevel <= 9 ? compressionLevel : 6),
      bufferSize_(bufferSize == 0 ? kDefaultBuffer : std::clamp(bufferSize, kMinBuffer, kMaxBuffer)) {}

DRX_ZipFile::~DRX_ZipFile() { Discard(); }

int DRX_ZipFile::SetCompressionLevel(u32 level) {
  if (level > 9) return 0;
  level_ = level;
  return 1;
}

int DRX_ZipFile::Fail(u32* error, u32 code, const char* operation) {
  char text[DRX_MAX_NAME];
  DRX_GetErrorDescr(code, text, sizeof(text));
  DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ZipFile::%s: %s - %s", operation, path_.c_str(), text);
  return SetError(error, code);
}

int DRX_ZipFile::FailZip(u32* error, const char* operation) {
  zip_error_t* e = zip_get_error(Zip(archive_));
  const u32 code = sourceError_ != DRX_ERR_NONE ? sourceError_ : CodeOf(e);
  DRX_Report()(DRX_LEVEL_DEBUG, "DRX_ZipFile::%s: %s - %s", operation, path_.c_str(), zip_error_strerror(e));
  zip_error_clear(Zip(archive_));
  return SetError(error, code);
}

// What the archive takes before Close renames it into place (SetMetaDataFrom).
struct DRX_ZipFile::Finish {
  UniqueFd from;          // O_PATH of the file the metadata come from
  struct stat status {};  // its status when it was named: owner, mode and times from then
  u32 flags = 0;          // drx_metadata.h flags
};

void DRX_ZipFile::DropTemporary() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  if (stagedLock_ >= 0) ::close(stagedLock_);
  stagedLock_ = -1;
}

void DRX_ZipFile::Discard() {
  if (archive_ != nullptr) zip_discard(Zip(archive_));
  archive_ = nullptr;
  DropTemporary();
  finish_.reset();
  rechecks_.clear();
  mode_ = 0;
  changed_ = false;
  sourceError_ = DRX_ERR_NONE;
  ready_.Set();
}

int DRX_ZipFile::Create(const char* zipName, u32* error) {
  Discard();
  path_ = zipName != nullptr ? zipName : "";
  std::string dir, name;
  if (path_.empty() || SplitPath(path_, &dir, &name) == 0) return Fail(error, DRX_ERR_INVALID_ARGUMENT, "Create");
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(error, DRX_TranslateFileError(EISDIR), "Create");
  }
  // The staged file is made here (O_EXCL) so that no one else can take its name, owner-only:
  // libzip gives the archive it writes beside it and renames over it the staged file's mode,
  // so no part of the archive is open to others before Close gives it its final mode. It is
  // write-locked while it is ours, so that a sweep of temporaries leaves it.
  metaFailed_ = 0;
  metaError_ = DRX_ERR_NONE;
  keepMode_ = kNewArchiveMode;
  std::string staged;
  for (int attempt = 0; attempt < 16 && staged.empty(); ++attempt) {
    std::string candidate = (dir == "/" ? "" : dir) + "/" + StagedName(name);
    int fd = -1;
    int code = drx_fs::Fault(DRX_FaultPoint::kCreate);
    if (code == 0) {
      fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) code = errno;
    }
    if (fd >= 0) {
      drx_fs::LockWholeFile(fd, true);
      stagedLock_ = fd;
      staged = std::move(candidate);
    } else if (code != EEXIST) {
      return Fail(error, DRX_TranslateFileError(code), "Create");
    }
  }
  if (staged.empty()) return Fail(error, DRX_TranslateFileError(EEXIST), "Create");
  temporary_ = staged;
  int zipError = ZIP_ER_OK;
  zip_t* za = zip_open(temporary_.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zipError);
  if (za == nullptr) {
    DropTemporary();
    return Fail(error, CodeOfZip(zipError), "Create");
  }
  archive_ = za;
  mode_ = DRX_ZIP_UPDATE;
  changed_ = true;  // a new archive is written even with no entries
  ready_.Reset();
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ZipFile::Open(const char* zipName, u32 mode, u32* error) {
  Discard();
  metaFailed_ = 0;
  metaError_ = DRX_ERR_NONE;
  path_ = zipName != nullptr ? zipName : "";
  std::string dir, name;
  if (path_.empty() || SplitPath(path_, &dir, &name) == 0 || (mode != DRX_ZIP_READ && mode != DRX_ZIP_UPDATE)) {
    return Fail(error, DRX_ERR_INVALID_ARGUMENT, "Open");
  }
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) return Fail(error, DRX_TranslateFileError(errno), "Open");
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return Fail(error, DRX_TranslateFileError(errno), "Open");
  if (!S_ISREG(st.st_mode)) return Fail(error, DRX_ERR_ZIP_DAMAGED, "Open");
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  keepMode_ = st.st_mode & 0777;  // an updated archive keeps its permissions

  int zipError = ZIP_ER_OK;
  zip_t* za = nullptr;
  if (mode == DRX_ZIP_READ) {
    za = zip_fdopen(fd.Get(), ZIP_CHECKCONS, &zipError);
    if (za != nullptr) fd.Release();  // libzip owns it now
  } else {
    // Stage a second name of the very file we opened (or a copy where links are not
    // possible); libzip reads it and renames its new archive over the staged name only.
    std::string staged;
    for (int attempt = 0; attempt < 16 && staged.empty(); ++attempt) {
      std::string candidate = (dir == "/" ? "" : dir) + "/" + StagedName(name);
      if (::linkat(AT_FDCWD, drx_fs::FdPath(fd.Get()).c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        staged = std::move(candidate);
        break;
      }
      if (errno == EEXIST) continue;
      UniqueFd copy(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!copy.Valid()) {
        if (errno == EEXIST) continue;
        return Fail(error, DRX_TranslateFileError(errno), "Open");
      }
      temporary_ = candidate;
      if (CopyContent(fd.Get(), copy.Get()) == 0 || ::fchmod(copy.Get(), st.st_mode & 0777) != 0) {
        const int osError = errno;
        DropTemporary();
        return Fail(error, DRX_TranslateFileError(osError), "Open");
      }
      staged = std::move(candidate);
    }
    if (staged.empty()) return Fail(error, DRX_TranslateFileError(EEXIST), "Open");
    temporary_ = staged;
    za = zip_open(temporary_.c_str(), ZIP_CHECKCONS, &zipError);
  }
  if (za == nullptr) {
    DropTemporary();
    return Fail(error, CodeOfZip(zipError), "Open");
  }
  archive_ = za;
  mode_ = mode;
  changed_ = false;
  ready_.Reset();
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ZipFile::AddSource(const char* entryName, void* source, time_t modification, u32 permissions, u32* error) {
  zip_t* za = Zip(archive_);
  zip_source_t* src = static_cast<zip_source_t*>(source);
  const zip_int64_t index = zip_file_add(za, entryName, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(src);
    return FailZip(error, "AddFile");
  }
  const zip_uint64_t i = static_cast<zip_uint64_t>(index);
  changed_ = true;
  const zip_int32_t method = level_ == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  // Unix attributes: a regular file with the permission bits (never setuid or setgid).
  const zip_uint32_t attributes = (S_IFREG | (permissions & 0777)) << 16;
  if (zip_set_file_compression(za, i, method, level_) != 0 || zip_file_set_mtime(za, i, modification, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
    return FailZip(error, "AddFile");
  }
  // A replaced entry must not keep the timestamp of the data it had.
  zip_file_extra_field_delete_by_id(za, i, DRX_ZIP_EXTRA_TIMESTAMP, ZIP_EXTRA_FIELD_ALL, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
  if (TimestampFits(modification)) {
    const u32 t = static_cast<u32>(modification);
    const zip_uint8_t field[5] = {1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                                  static_cast<zip_uint8_t>(t >> 16), static_cast<zip_uint8_t>(t >> 24)};
    if (zip_file_extra_field_set(za, i, DRX_ZIP_EXTRA_TIMESTAMP, ZIP_EXTRA_FIELD_NEW, field, sizeof(field),
                                 ZIP_FL_LOCAL | ZIP_FL_CENTRAL) != 0) {
      return FailZip(error, "AddFile");
    }
  }
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ZipFile::AddFile(const char* fileName, const char* entryName, DRX_Event* stopEvent,
                         DRX_ZipProgressFunc progress, void* progressData, u64* byteCount, u32* error) {
  if (byteCount != nullptr) *byteCount = 0;
  if (archive_ == nullptr || mode_ != DRX_ZIP_UPDATE || fileName == nullptr || *fileName == '\0') {
    return Fail(error, DRX_ERR_INVALID_ARGUMENT, "AddFile");
  }
  std::string dir, ownName;
  if (entryName == nullptr) {
    if (SplitPath(fileName, &dir, &ownName) == 0) return Fail(error, DRX_ERR_INVALID_ARGUMENT, "AddFile");
    entryName = ownName.c_str();
  }
  if (DRX_IsSafeZipEntryName(entryName) == 0 || entryName[std::strlen(entryName) - 1] == '/') {
    return Fail(error, DRX_ERR_ZIP_UNSAFE_NAME, "AddFile");
  }
  auto source = std::make_unique<Source>();
  source->fd.Reset(::open(fileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!source->fd.Valid()) return Fail(error, DRX_TranslateFileError(errno), "AddFile");
  struct stat st {};
  if (::fstat(source->fd.Get(), &st) != 0) return Fail(error, DRX_TranslateFileError(errno), "AddFile");
  if (!S_ISREG(st.st_mode)) return Fail(error, DRX_TranslateFileError(EINVAL), "AddFile");
  const int flags = ::fcntl(source->fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(source->fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  posix_fadvise(source->fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  source->size = static_cast<u64>(st.st_size);
  source->atOpen = st;
  source->modification = st.st_mtim.tv_sec;
  source->block = bufferSize_;
  source->stopEvent = stopEvent;
  source->progress = progress;
  source->progressData = progressData;
  source->failure = &sourceError_;
  source->entry = entryName;
  source->rechecks = &rechecks_;

  zip_error_t zipError;
  zip_error_init(&zipError);
  zip_source_t* src = zip_source_function_create(&Source::Callback, source.get(), &zipError);
  const u32 code = CodeOf(&zipError);
  zip_error_fini(&zipError);
  if (src == nullptr) return Fail(error, code != DRX_ERR_NONE ? code : DRX_ERR_NO_OBJECT, "AddFile");
  source.release();  // freed by libzip with the source
  if (AddSource(entryName, src, st.st_mtim.tv_sec, st.st_mode, error) == 0) return 0;
  if (byteCount != nullptr) *byteCount = static_cast<u64>(st.st_size);
  return 1;
}

int DRX_ZipFile::AddData(const char* entryName, const void* data, size_t length, u64 modificationTime, u32* error) {
  if (archive_ == nullptr || mode_ != DRX_ZIP_UPDATE || (data == nullptr && length > 0)) {
    return Fail(error, DRX_ERR_INVALID_ARGUMENT, "AddData");
  }
  if (DRX_IsSafeZipEntryName(entryName) == 0 || entryName[std::strlen(entryName) - 1] == '/') {
    return Fail(error, DRX_ERR_ZIP_UNSAFE_NAME, "AddData");
  }
  // libzip frees the copy with the source (freep 1).
  void* copy = std::malloc(length > 0 ? length : 1);
  if (copy == nullptr) return Fail(error, DRX_ERR_NO_OBJECT, "AddData");
  if (length > 0) std::memcpy(copy, data, length);
  zip_source_t* src = zip_source_buffer(Zip(archive_), copy, length, 1);
  if (src == nullptr) {
    std::free(copy);
    return FailZip(error, "AddData");
  }
  const time_t when = modificationTime != 0 ? DRX_AbsTimeToTimeT(modificationTime) : std::time(nullptr);
  return AddSource(entryName, src, when, 0644, error);
}

int DRX_ZipFile::Locate(const char* entryName, u64* index, u32* error) {
  if (archive_ == nullptr || entryName == nullptr) return Fail(error, DRX_ERR_INVALID_ARGUMENT, "Locate");
  const zip_int64_t i = zip_name_locate(Zip(archive_), entryName, ZIP_FL_ENC_RAW);
  if (i < 0) return SetError(error, DRX_ERR_NOT_FOUND);
  *index = static_cast<u64>(i);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ZipFile::DeleteEntry(const char* entryName, u32* error) {
  if (mode_ != DRX_ZIP_UPDATE) return Fail(error, DRX_ERR_INVALID_ARGUMENT, "DeleteEntry");
  u64 index = 0;
  if (Locate(entryName, &index, error) == 0) return 0;
  if (zip_delete(Zip(archive_), index) != 0) return FailZip(error, "DeleteEntry");
  changed_ = true;
  return SetError(error, DRX_ERR_NONE);
}

u32 DRX_ZipFile::GetTotalItemsInZipFile() const {
  if (archive_ == nullptr) return 0;
  const zip_int64_t n = zip_get_num_entries(Zip(archive_), 0);
  u32 live = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    if (zip_get_name(Zip(archive_), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW) != nullptr) ++live;
  }
  zip_error_clear(Zip(archive_));  // deleted entries leave an error behind
  return live;
}

namespace {

// The description of entry `index`; 0 with libzip's error set (ZIP_ER_DELETED for a deleted one).
int FillEntry(zip_t* za, zip_uint64_t index, tagDRX_ZIP_ENTRY* entry) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) return 0;
  entry->name = (st.valid & ZIP_STAT_NAME) != 0 && st.name != nullptr ? st.name : "";
  entry->size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  entry->compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : 0;
  entry->crc = (st.valid & ZIP_STAT_CRC) != 0 ? st.crc : 0;
  const time_t t = EntryTime(za, index, st);
  entry->modificationTime = t > 0 ? DRX_AbsTimeFromTimeT(t) : 0;
  entry->isDirectory = !entry->name.empty() && entry->name.back() == '/' ? 1 : 0;
  return 1;
}

}  // namespace

int DRX_ZipFile::ListEntries(std::vector<tagDRX_ZIP_ENTRY>* entries, u32* error) {
  if (archive_ == nullptr || entries == nullptr) return Fail(error, DRX_ERR_INVALID_ARGUMENT, "ListEntries");
  zip_t* za = Zip(archive_);
  std::vector<tagDRX_ZIP_ENTRY> list;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    tagDRX_ZIP_ENTRY entry;
    if (FillEntry(za, static_cast<zip_uint64_t>(i), &entry) == 0) {
      if (zip_error_code_zip(zip_get_error(za)) == ZIP_ER_DELETED) {
        zip_error_clear(za);
        continue;
      }
      return FailZip(error, "ListEntries");
    }
    list.push_back(std::move(entry));
  }
  *entries = std::move(list);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ZipFile::GetEntryInfo(const char* entryName, tagDRX_ZIP_ENTRY* entry, u32* error) {
  if (entry == nullptr) return Fail(error, DRX_ERR_INVALID_ARGUMENT, "GetEntryInfo");
  u64 index = 0;
  if (Locate(entryName, &index, error) == 0) return 0;
  if (FillEntry(Zip(archive_), index, entry) == 0) return FailZip(error, "GetEntryInfo");
  return SetError(error, DRX_ERR_NONE);
}

namespace {

// An entry opened for reading, closed when it goes.
struct EntryReader {
  zip_file_t* file = nullptr;
  ~EntryReader() {
    if (file != nullptr) zip_fclose(file);
  }
};

}  // namespace

int DRX_ZipFile::ReadEntry(const char* entryName, std::string* data, u64 maxLength, u32* error) {
  if (data == nullptr) return Fail(error, DRX_ERR_INVALID_ARGUMENT, "ReadEntry");
  u64 index = 0;
  if (Locate(entryName, &index, error) == 0) return 0;
  zip_t* za = Zip(archive_);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return FailZip(error, "ReadEntry");
  const u64 declared = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  if (declared > maxLength) return Fail(error, DRX_ERR_BUFFER_TOO_SMALL, "ReadEntry");
  EntryReader reader;
  reader.file = zip_fopen_index(za, index, 0);
  if (reader.file == nullptr) return FailZip(error, "ReadEntry");
  std::string out;
  out.resize(static_cast<size_t>(declared));
  u64 done = 0;
  for (;;) {
    // One byte of room past the declared size shows data longer than they claim.
    char extra = 0;
    void* target = done < declared ? static_cast<void*>(out.data() + done) : static_cast<void*>(&extra);
    const u64 room = done < declared ? declared - done : 1;
    const zip_int64_t n = zip_fread(reader.file, target, room);
    if (n < 0) {
      const u32 code = CodeOf(zip_file_get_error(reader.file));
      return Fail(error, code == DRX_ERR_NONE ? DRX_ERR_ZIP_DAMAGED : code, "ReadEntry");
    }
    if (n == 0) break;
    if (done >= declared) return Fail(error, DRX_ERR_ZIP_DAMAGED, "ReadEntry");
    done += static_cast<u64>(n);
  }
  if (done != declared) return Fail(error, DRX_ERR_ZIP_DAMAGED, "ReadEntry");
  *data = std::move(out);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ZipFile::ExtractEntry(const char* entryName, const char* directory, u32* error) {
  if (directory == nullptr || *directory == '\0') return Fail(error, DRX_ERR_INVALID_ARGUMENT, "ExtractEntry");
  if (DRX_IsSafeZipEntryName(entryName) == 0) return Fail(error, DRX_ERR_ZIP_UNSAFE_NAME, "ExtractEntry");
  u64 index = 0;
  if (Locate(entryName, &index, error) == 0) return 0;
  zip_t* za = Zip(archive_);
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) != 0) return FailZip(error, "ExtractEntry");

  // Walk down from the directory, one component at a time, never through a link.
  UniqueFd dir(::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return Fail(error, DRX_TranslateFileError(errno), "ExtractEntry");
  const std::string name = entryName;
  const bool isDirectory = name.back() == '/';
  std::vector<std::string> parts;
  for (size_t start = 0; start < name.size();) {
    const size_t end = std::min(name.find('/', start), name.size());
    parts.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  const size_t subdirectories = isDirectory ? parts.size() : parts.size() - 1;
  std::string prefix;
  for (size_t i = 0; i < subdirectories; ++i) {
    // Made with the bits its own entry was stored with, where the archive has one, else
    // 0777; the umask applies.
    prefix += parts[i] + "/";
    if (::mkdirat(dir.Get(), parts[i].c_str(), StoredBits(za, prefix.c_str(), 0777)) != 0 && errno != EEXIST) {
      return Fail(error, DRX_TranslateFileError(errno), "ExtractEntry");
    }
    UniqueFd next(::openat(dir.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid()) return Fail(error, DRX_TranslateFileError(errno), "ExtractEntry");
    dir = std::move(next);
  }
  if (isDirectory) return SetError(error, DRX_ERR_NONE);

  const std::string& leaf = parts.back();
  std::string staged;
  UniqueFd out;
  for (int attempt = 0; attempt < 16 && !out.Valid(); ++attempt) {
    staged = StagedName(leaf);
    // Owner-only until it has its final mode (below).
    out.Reset(::openat(dir.Get(), staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid() && errno != EEXIST) return Fail(error, DRX_TranslateFileError(errno), "ExtractEntry");
  }
  if (!out.Valid()) return Fail(error, DRX_TranslateFileError(EEXIST), "ExtractEntry");
  struct Staged {
    int dirFd;
    const std::string& name;
    bool keep = false;
    ~Staged() {
      if (!keep) ::unlinkat(dirFd, name.c_str(), 0);
    }
  } guard{dir.Get(), staged};

  EntryReader reader;
  reader.file = zip_fopen_index(za, index, 0);
  if (reader.file == nullptr) return FailZip(error, "ExtractEntry");
  const u64 declared = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  std::vector<char> buffer(bufferSize_);
  u64 done = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(reader.file, buffer.data(), buffer.size());
    if (n < 0) {
      const u32 code = CodeOf(zip_file_get_error(reader.file));
      return Fail(error, code == DRX_ERR_NONE ? DRX_ERR_ZIP_DAMAGED : code, "ExtractEntry");
    }
    if (n == 0) break;
    done += static_cast<u64>(n);
    if (done > declared) return Fail(error, DRX_ERR_ZIP_DAMAGED, "ExtractEntry");
    if (WriteAll(out.Get(), buffer.data(), static_cast<size_t>(n)) == 0) {
      return Fail(error, DRX_TranslateFileError(errno), "ExtractEntry");
    }
  }
  if (done != declared) return Fail(error, DRX_ERR_ZIP_DAMAGED, "ExtractEntry");
  // The permission bits the entry was stored with (0666 when it has none), less the umask,
  // as a new file made with them gets.
  if (::fchmod(out.Get(), drx_fs::NewEntryMode(StoredBits(za, entryName, 0666))) != 0) {
    return Fail(error, DRX_TranslateFileError(errno), "ExtractEntry");
  }
  const time_t when = EntryTime(za, index, st);
  if (when > 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    ::futimens(out.Get(), times);
  }
  if (::fsync(out.Get()) != 0) return Fail(error, DRX_TranslateFileError(errno), "ExtractEntry");
  if (::renameat(dir.Get(), staged.c_str(), dir.Get(), leaf.c_str()) != 0) {
    return Fail(error, DRX_TranslateFileError(errno), "ExtractEntry");
  }
  guard.keep = true;
  ::fsync(dir.Get());
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ZipFile::SetMetaDataFrom(const char* from, u32 flags, u32* error) {
  if (archive_ == nullptr || mode_ != DRX_ZIP_UPDATE || from == nullptr || *from == '\0') {
    return Fail(error, DRX_ERR_INVALID_ARGUMENT, "SetMetaDataFrom");
  }
  auto finish = std::make_unique<Finish>();
  finish->from.Reset(::open(from, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!finish->from.Valid() || ::fstat(finish->from.Get(), &finish->status) != 0) {
    return Fail(error, DRX_TranslateFileError(errno), "SetMetaDataFrom");
  }
  finish->flags = flags;
  finish_ = std::move(finish);
  return SetError(error, DRX_ERR_NONE);
}

int DRX_ZipFile::GetMetaDataResult(u32* error, u32* failedSteps) const {
  if (error != nullptr) *error = metaError_;
  if (failedSteps != nullptr) *failedSteps = metaFailed_;
  return metaError_ == DRX_ERR_NONE ? 1 : 0;
}

void DRX_ZipFile::FinishStaged(int fd) {
  if (finish_ != nullptr) {
    drx_fs::KnownMetaData known;
    known.from = &finish_->status;
    known.toIsNew = true;
    drx_fs::CopyMetaDataFds(finish_->from.Get(), fd, path_.c_str(), finish_->flags, &metaError_, &metaFailed_, &known);
    return;
  }
  const mode_t mode = keepMode_ == kNewArchiveMode ? drx_fs::NewEntryMode(0666) : static_cast<mode_t>(keepMode_);
  if (::fchmod(fd, mode) != 0) {
    metaError_ = DRX_TranslateFileError(errno);
    metaFailed_ = DRX_META_PERM;
  }
}

namespace {

// A zip entry as the copy of a source: its data read in order, as the source's blocks come.
class EntryMatcher final : public DRX_CopyMatcher {
 public:
  explicit EntryMatcher(zip_file_t* file) : file_(file) {}
  int Match(const u8* data, size_t length, u64 /*offset*/, u32* error) const override {
    // The end: no data past the source's.
    if (length == 0) {
      u8 extra = 0;
      const zip_int64_t n = zip_fread(file_, &extra, 1);
      return n < 0 ? Damaged(error) : n == 0 ? 1 : 0;
    }
    if (block_.size() < length) block_.resize(length);
    size_t done = 0;
    while (done < length) {
      const zip_int64_t n = zip_fread(file_, block_.data() + done, length - done);
      if (n < 0) return Damaged(error);
      if (n == 0) return 0;
      done += static_cast<size_t>(n);
    }
    return std::memcmp(block_.data(), data, length) == 0 ? 1 : 0;
  }

 private:
  int Damaged(u32* error) const {
    const u32 code = CodeOf(zip_file_get_error(file_));
    *error = code != DRX_ERR_NONE ? code : DRX_ERR_ZIP_DAMAGED;
    return -1;
  }
  zip_file_t* file_;
  mutable std::vector<u8> block_;
};

}  // namespace

// Each source whose change time alone moved while it was read, read again against its entry
// in the staged archive: DRX_ERR_NONE when every entry is its source as it stands.
u32 DRX_ZipFile::RecheckSources() {
  if (rechecks_.empty()) return DRX_ERR_NONE;
  int zipError = ZIP_ER_OK;
  zip_t* written = zip_open(temporary_.c_str(), ZIP_RDONLY, &zipError);
  if (written == nullptr) return CodeOfZip(zipError);
  u32 code = DRX_ERR_NONE;
  for (const std::unique_ptr<Recheck>& recheck : rechecks_) {
    zip_file_t* file = zip_fopen(written, recheck->entry.c_str(), 0);
    if (file == nullptr) {
      code = CodeOf(zip_get_error(written));
      if (code == DRX_ERR_NONE) code = DRX_ERR_ZIP_DAMAGED;
      break;
    }
    code = DRX_CompareCopiedSource(recheck->fd.Get(), recheck->now, EntryMatcher(file));
    zip_fclose(file);
    if (code != DRX_ERR_NONE) break;
  }
  zip_discard(written);
  rechecks_.clear();
  return code;
}

int DRX_ZipFile::Close(u32* error) {
  if (archive_ == nullptr) return SetError(error, DRX_ERR_NONE);
  if (mode_ == DRX_ZIP_READ || !changed_) {
    Discard();
    return SetError(error, DRX_ERR_NONE);
  }
  std::string dir, name;
  SplitPath(path_, &dir, &name);
  UniqueFd staged;
  if (GetTotalItemsInZipFile() == 0) {
    // libzip would remove the file; we keep an archive that holds nothing. The staged name
    // may be a second name of the old archive, so it is replaced, never written into.
    zip_discard(Zip(archive_));
    archive_ = nullptr;
    static constexpr u8 kEmptyArchive[22] = {'P', 'K', 5, 6};
    ::unlink(temporary_.c_str());
    int code = drx_fs::Fault(DRX_FaultPoint::kCreate);
    if (code == 0) {
      staged.Reset(::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!staged.Valid() || WriteAll(staged.Get(), kEmptyArchive, sizeof(kEmptyArchive)) == 0) code = errno;
    }
    if (code != 0) {
      Discard();
      return Fail(error, DRX_TranslateFileError(code), "Close");
    }
  } else if (zip_close(Zip(archive_)) != 0) {
    const int rc = FailZip(error, "Close");
    Discard();
    return rc;
  }
  archive_ = nullptr;
  if (const u32 code = RecheckSources(); code != DRX_ERR_NONE) {
    Discard();
    return Fail(error, code, "Close");
  }

  // The staged archive is complete (libzip's file has taken the staged name): locked while
  // it is finished, given its final mode, owner and times, flushed, and only then put in
  // place; the directory is flushed last.
  if (!staged.Valid()) staged.Reset(::open(temporary_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  // An updated read-only archive of ours: written by libzip with its mode, read to be flushed
  // (unlocked then: it changed since any sweep of this run began, which leaves it).
  if (!staged.Valid() && errno == EACCES) staged.Reset(::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!staged.Valid()) {
    const int osError = errno;
    Discard();
    return Fail(error, DRX_TranslateFileError(osError), "Close");
  }
  drx_fs::LockWholeFile(staged.Get(), true);
  if (stagedLock_ >= 0) ::close(stagedLock_);
  stagedLock_ = staged.Release();
  FinishStaged(stagedLock_);
  int code = ::fsync(stagedLock_) == 0 ? drx_fs::Fault(DRX_FaultPoint::kRename) : errno;
  if (code == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) code = errno;
  if (code != 0) {
    Discard();
    return Fail(error, DRX_TranslateFileError(code), "Close");
  }
  temporary_.clear();
  FsyncDirectory(dir);
  Discard();
  return SetError(error, DRX_ERR_NONE);
}
