// Record file container, atomic saving with a backup, and checked loading with fall-back
// to the backup. Damaged files are never overwritten: they are kept as "*.corrupt-*".

#include "libbase/drx_record_file.h"

#include "libbase/drx_tempname.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <new>
#include <utility>

#include "libbase/drx_configobj.h"
#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_io.h"
#include "libbase/drx_record_codec.h"
#include "libbase/drx_report.h"

namespace {

constexpr size_t kHashedHeaderSize = 28;

void SetError(u32* error, u32 code) {
  if (error) *error = code;
}

u32 OsError(int osError) { return DRX_TranslateOsError(osError != 0 ? osError : EIO); }

int HashParts(const void* header, size_t headerLength, const void* payload, size_t payloadLength,
              u8 digest[DRX_SHA256_SIZE]) {
  DRX_SHA256 hash;
  return hash.Update(header, headerLength) && hash.Update(payload, payloadLength) && hash.Final(digest);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (a failed close can mean lost data).
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

void SyncDirectory(const std::string& path) {
  const int code = DRX_SyncParentDirectory(path);
  if (code != 0) {
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_WriteFileAtomic: Cannot sync directory %s - %s",
                 DRX_GetParentDirectory(path).c_str(), std::strerror(code));
  }
}

// A temporary name beside `path`, by the file layer's one rule (drx_tempname.h).
std::string TempBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return DRX_MakeTempName(path);
  return path.substr(0, slash + 1) + DRX_MakeTempName(std::string_view(path).substr(slash + 1));
}

bool LinkUnsupported(int e) { return e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == EMLINK || e == EXDEV; }

// How often a backup link is tried again when the file was replaced under it.
constexpr int kBackupLinkAttempts = 100;

// Keeps the current file as "<name>.bak": hard-linked under a temporary name and renamed
// over the old backup, so that the file itself never disappears. Several savers of one file
// may run at once (a configuration saved by many threads under its shared lock):
// - link() fails with ENOENT when another saver replaced the file between the lookup of
//   its name and the link (the old inode has no name left); the name is looked up again;
// - rename() of a link onto a backup that is already the same inode does nothing and keeps
//   the link, so the link name is removed afterwards in any case.
// Where the file system has no hard links the file is renamed instead. Returns 0 with errno
// set on failure.
int KeepBackup(const std::string& path) {
  const std::string bak = path + ".bak";
  const std::string linkName = TempBeside(bak);
  for (int attempt = 1;; ++attempt) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 1 : 0;
    if (::link(path.c_str(), linkName.c_str()) == 0) break;
    if (errno == ENOENT && attempt < kBackupLinkAttempts) continue;
    if (!LinkUnsupported(errno)) return 0;
    return ::rename(path.c_str(), bak.c_str()) == 0;
  }
  if (::rename(linkName.c_str(), bak.c_str()) != 0) {
    int saved = errno;
    ::unlink(linkName.c_str());
    errno = saved;
    return 0;
  }
  ::unlink(linkName.c_str());  // left only when it already was the backup
  return 1;
}

std::string CorruptBaseName(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return path + ".corrupt-" + stamp;
}

// Gives the file a free "<name>.corrupt-..." name. With keepOriginal the file stays under
// its own name too (hard link) where the file system allows it. errno on failure.
int PlaceAside(const std::string& path, bool keepOriginal, std::string* newName) {
  std::string base = CorruptBaseName(path);
  for (int n = 0; n < 10000; ++n) {
    std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    int rc;
    if (keepOriginal) {
      rc = ::link(path.c_str(), candidate.c_str());
      if (rc != 0 && LinkUnsupported(errno)) {
        keepOriginal = false;
        --n;
        continue;
      }
    } else {
      rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // No-replace rename unsupported here: test, then rename.
        struct stat st;
        if (::lstat(candidate.c_str(), &st) == 0) {
          errno = EEXIST;
        } else {
          rc = ::rename(path.c_str(), candidate.c_str());
        }
      }
    }
    if (rc == 0) {
      *newName = candidate;
      SyncDirectory(path);
      return 1;
    }
    if (errno != EEXIST) return 0;
  }
  errno = EEXIST;
  return 0;
}

enum class ReadState { kOk, kDamaged, kFailed };

// Reads one file whole (at most DRX_RECORD_FILE_MAX_SIZE bytes).
ReadState ReadFile(const std::string& path, std::string* data, int* osError) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    *osError = errno;
    return ReadState::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    *osError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return ReadState::kFailed;
  }
  if (static_cast<u64>(st.st_size) > DRX_RECORD_FILE_MAX_SIZE) return ReadState::kDamaged;
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(st.st_size) + 1);  // one more byte shows growth
  } catch (const std::bad_alloc&) {
    *osError = ENOMEM;
    return ReadState::kFailed;
  }
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      *osError = errno;
      return ReadState::kFailed;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got != static_cast<size_t>(st.st_size)) return ReadState::kDamaged;  // changed while read
  bytes.resize(got);
  *data = std::move(bytes);
  return ReadState::kOk;
}

// Reads, checks and decodes one file.
ReadState LoadOne(const std::string& path, std::string* file, std::unique_ptr<DRX_ConfigObj>* tree, u32* fileType,
                  u32* version, u32* error) {
  int osError = 0;
  ReadState state = ReadFile(path, file, &osError);
  if (state == ReadState::kFailed) {
    *error = OsError(osError);
    return state;
  }
  std::string_view payload;
  size_t position = 0;
  if (state == ReadState::kDamaged ||
      !DRX_ParseRecordFile(file->data(), file->size(), &payload, fileType, version, nullptr) ||
      !DRX_DecodeRecordTree(payload.data(), payload.size(), &position, tree, nullptr) ||
      position != payload.size()) {
    *error = DRX_ERR_RECORD_FILE;
    return ReadState::kDamaged;
  }
  return ReadState::kOk;
}

}  // namespace

int DRX_BuildRecordFile(std::string_view payload, u32 fileType, u32 version, std::string* file, u32* error) {
  if (file == nullptr) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  if (payload.size() > DRX_RECORD_FILE_MAX_SIZE - DRX_RECORD_FILE_HEADER_SIZE) {
    SetError(error, DRX_ERR_RECORD_TOO_LARGE);
    return 0;
  }
  try {
    std::string out;
    out.reserve(DRX_RECORD_FILE_HEADER_SIZE + payload.size());
    out.append(DRX_RECORD_FILE_MAGIC, sizeof DRX_RECORD_FILE_MAGIC);
    DRX_PutLE32(&out, DRX_RECORD_FILE_FORMAT);
    DRX_PutLE32(&out, 0);  // flags, reserved
    DRX_PutLE32(&out, fileType);
    DRX_PutLE32(&out, version);
    DRX_PutLE64(&out, payload.size());
    u8 digest[DRX_SHA256_SIZE];
    if (!HashParts(out.data(), kHashedHeaderSize, payload.data(), payload.size(), digest)) {
      SetError(error, DRX_ERR_SIGNATURE);
      return 0;
    }
    out.append(reinterpret_cast<const char*>(digest), sizeof digest);
    out.append(payload);
    *file = std::move(out);
  } catch (const std::bad_alloc&) {
    SetError(error, DRX_ERR_NO_OBJECT);
    return 0;
  }
  return 1;
}

int DRX_ParseRecordFile(const void* data, size_t length, std::string_view* payload, u32* fileType, u32* version,
                        u32* error) {
  const u8* bytes = static_cast<const u8*>(data);
  if (bytes == nullptr || payload == nullptr || length < DRX_RECORD_FILE_HEADER_SIZE ||
      std::memcmp(bytes, DRX_RECORD_FILE_MAGIC, sizeof DRX_RECORD_FILE_MAGIC) != 0 ||
      DRX_GetLE32(bytes + 4) != DRX_RECORD_FILE_FORMAT || DRX_GetLE32(bytes + 8) != 0 ||
      DRX_GetLE64(bytes + 20) != length - DRX_RECORD_FILE_HEADER_SIZE) {
    SetError(error, DRX_ERR_RECORD_FILE);
    return 0;
  }
  u8 digest[DRX_SHA256_SIZE];
  const u8* body = bytes + DRX_RECORD_FILE_HEADER_SIZE;
  size_t bodyLength = length - DRX_RECORD_FILE_HEADER_SIZE;
  if (!HashParts(bytes, kHashedHeaderSize, body, bodyLength, digest) ||
      CRYPTO_memcmp(digest, bytes + kHashedHeaderSize, sizeof digest) != 0) {
    SetError(error, DRX_ERR_RECORD_FILE);
    return 0;
  }
  *payload = std::string_view(reinterpret_cast<const char*>(body), bodyLength);
  if (fileType) *fileType = DRX_GetLE32(bytes + 12);
  if (version) *version = DRX_GetLE32(bytes + 16);
  return 1;
}

namespace {

// What becomes of a file already at the name when the new one is placed.
enum class Placement {
  kReplace,            // renamed over it
  kReplaceKeepBackup,  // kept as "<name>.bak", then renamed over
  kCreateOnly,         // never replaced: the new file is not placed (EEXIST)
};

// Renames temp to path without replacing anything there; EEXIST (errno) when the name is
// taken. Where the file system cannot rename without replacing, a hard link (which fails on
// a taken name) stands in; without hard links the name is tested first.
int PlaceNew(const std::string& temp, const std::string& path) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return 0;
  if (::link(temp.c_str(), path.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 1;
  }
  if (!LinkUnsupported(errno)) return 0;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    errno = EEXIST;
    return 0;
  }
  return ::rename(temp.c_str(), path.c_str()) == 0;
}

int WriteAtomic(const char* fileName, const void* data, size_t length, Placement placement, u32* error, u32 mode) {
  if (fileName == nullptr || *fileName == '\0' || (data == nullptr && length > 0)) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  std::string path(fileName);
  std::string temp = TempBeside(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) {
    SetError(error, OsError(errno));
    return 0;
  }
  int ok = DRX_WriteAll(fd.get(), data, length) && ::fsync(fd.get()) == 0;
  int saved = errno;
  if (fd.Close() != 0 && ok) {
    ok = 0;
    saved = errno;
  }
  if (ok && placement == Placement::kReplaceKeepBackup && !KeepBackup(path)) {
    ok = 0;
    saved = errno;
  }
  if (ok && (placement == Placement::kCreateOnly ? !PlaceNew(temp, path) : ::rename(temp.c_str(), path.c_str()) != 0)) {
    ok = 0;
    saved = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    SetError(error, placement == Placement::kCreateOnly && saved == EEXIST ? DRX_ERR_NAME_TAKEN : OsError(saved));
    return 0;
  }
  SyncDirectory(path);
  return 1;
}

}  // namespace

int DRX_WriteFileAtomic(const char* fileName, const void* data, size_t length, int keepBackup, u32* error,
                        u32 mode) {
  return WriteAtomic(fileName, data, length, keepBackup ? Placement::kReplaceKeepBackup : Placement::kReplace, error,
                     mode);
}

int DRX_WriteNewFileAtomic(const char* fileName, const void* data, size_t length, u32* error, u32 mode) {
  return WriteAtomic(fileName, data, length, Placement::kCreateOnly, error, mode);
}

int DRX_ReadRecordFile(const char* fileName, std::string* payload, u32* fileType, u32* version, u32* error) {
  if (fileName == nullptr || payload == nullptr) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  std::string file;
  int osError = 0;
  ReadState state = ReadFile(fileName, &file, &osError);
  if (state == ReadState::kFailed) {
    SetError(error, OsError(osError));
    return 0;
  }
  std::string_view body;
  if (state == ReadState::kDamaged || !DRX_ParseRecordFile(file.data(), file.size(), &body, fileType, version, error)) {
    SetError(error, DRX_ERR_RECORD_FILE);
    return 0;
  }
  payload->assign(body);
  return 1;
}

namespace {

// The container of `record` in memory, as a save writes it (the save fault point applies).
int BuildContainer(const DRX_ConfigObj& record, u32 fileType, u32 version, std::string* file, u32* error) {
  if (const int fault = drx_fs::Fault(DRX_FaultPoint::kSaveRecord); fault != 0) {
    SetError(error, OsError(fault));
    return 0;
  }
  std::string payload;
  return DRX_EncodeRecordTree(record, &payload, error) && DRX_BuildRecordFile(payload, fileType, version, file, error);
}

}  // namespace

int DRX_SaveRecordFile(const DRX_ConfigObj& record, const char* fileName, u32 fileType, u32 version, u32* error) {
  std::string file;
  if (!BuildContainer(record, fileType, version, &file, error)) return 0;
  return DRX_WriteFileAtomic(fileName, file.data(), file.size(), 1, error);
}

int DRX_SaveOrRemoveRecordFile(const DRX_ConfigObj* record, const char* fileName, u32 fileType, u32 version,
                               u32* error) {
  if (record != nullptr) return DRX_SaveRecordFile(*record, fileName, fileType, version, error);
  for (const std::string& name : {std::string(fileName), std::string(fileName) + ".bak"}) {
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
      if (error != nullptr) *error = static_cast<u32>(errno);
      return 0;
    }
  }
  return 1;
}

int DRX_SaveNewRecordFile(const DRX_ConfigObj& record, const char* fileName, u32 fileType, u32 version, u32* error) {
  std::string file;
  if (!BuildContainer(record, fileType, version, &file, error)) return 0;
  return DRX_WriteNewFileAtomic(fileName, file.data(), file.size(), error);
}

int DRX_LoadRecordFile(const char* fileName, std::unique_ptr<DRX_ConfigObj>* out, u32* fileType, u32* version,
                       u32* error) {
  if (fileName == nullptr || *fileName == '\0' || out == nullptr) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  std::string path(fileName);
  std::string file;
  std::unique_ptr<DRX_ConfigObj> tree;
  u32 type = 0, ver = 0, code = DRX_ERR_NONE;
  ReadState state = LoadOne(path, &file, &tree, &type, &ver, &code);
  if (state == ReadState::kFailed) {
    if (code != DRX_ERR_NOT_FOUND) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_ConfigObj::Load: Cannot read record file %s - %s", fileName,
                   DRX_GetErrorText(code).c_str());
    }
    SetError(error, code);
    return 0;
  }

  if (state == ReadState::kDamaged) {
    std::string bak = path + ".bak";
    std::string bakFile;
    u32 bakCode = DRX_ERR_NONE;
    if (LoadOne(bak, &bakFile, &tree, &type, &ver, &bakCode) == ReadState::kOk) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_ConfigObj::Load: Record file %s is damaged, loaded the backup %s",
                   fileName, bak.c_str());
      // Keep the damaged file for inspection and put the good content back in place.
      std::string kept;
      if (PlaceAside(path, true, &kept)) {
        DRX_Report()(DRX_LEVEL_WARNING, "DRX_ConfigObj::Load: Damaged record file kept as %s", kept.c_str());
        u32 restoreCode = DRX_ERR_NONE;
        if (!DRX_WriteFileAtomic(fileName, bakFile.data(), bakFile.size(), 0, &restoreCode)) {
          DRX_Report()(DRX_LEVEL_WARNING, "DRX_ConfigObj::Load: Cannot restore %s from its backup - %s", fileName,
                       DRX_GetErrorText(restoreCode).c_str());
        }
      } else {
        DRX_Report()(DRX_LEVEL_WARNING, "DRX_ConfigObj::Load: Cannot keep damaged record file %s - %s", fileName,
                     std::strerror(errno));
      }
    } else {
      std::string moved;
      if (PlaceAside(path, false, &moved)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_ConfigObj::Load: Record file %s is damaged and has no usable backup; "
                     "moved it aside as %s", fileName, moved.c_str());
      } else {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_ConfigObj::Load: Record file %s is damaged and has no usable backup; "
                     "cannot move it aside - %s", fileName, std::strerror(errno));
      }
      SetError(error, DRX_ERR_RECORD_FILE);
      return 0;
    }
  }
  *out = std::move(tree);
  if (fileType) *fileType = type;
  if (version) *version = ver;
  SetError(error, DRX_ERR_NONE);
  return 1;
}

int DRX_MoveRecordFileAside(const char* fileName, std::string* movedTo, u32* error) {
  if (fileName == nullptr || *fileName == '\0') {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  std::string moved;
  if (!PlaceAside(fileName, false, &moved)) {
    SetError(error, OsError(errno));
    return 0;
  }
  DRX_Report()(DRX_LEVEL_WARNING, "DRX_ConfigObj::MoveAside: Record file %s moved aside as %s", fileName,
               moved.c_str());
  if (movedTo) *movedTo = moved;
  return 1;
}

int DRX_FindMovedAsideRecordFile(const char* fileName, std::string* movedTo) {
  if (fileName == nullptr || *fileName == '\0' || movedTo == nullptr) return 0;
  const std::string path(fileName);
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + ".corrupt-";
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(directory.c_str()), ::closedir);
  if (stream == nullptr) return 0;
  // Newest by the stamp, then by the "-N" added for a name taken in the same second.
  auto key = [&prefix](const std::string& name) {
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    const unsigned long number = dash == std::string::npos ? 0 : std::strtoul(rest.c_str() + dash + 1, nullptr, 10);
    return std::make_pair(rest.substr(0, dash), number);
  };
  std::string newest;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0) continue;
    if (newest.empty() || key(name) > key(newest)) newest = name;
  }
  if (newest.empty()) return 0;
  *movedTo = slash == std::string::npos ? newest : path.substr(0, slash + 1) + newest;
  return 1;
}

int DRX_AppendRecordJournal(const DRX_ConfigObj& record, const char* fileName, u32 fileType, u32 version,
                            u64 expectedSize, u64* newSize, u32* error) {
  if (fileName == nullptr || *fileName == '\0') {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  std::string container;
  if (!BuildContainer(record, fileType, version, &container, error)) return 0;
  Fd fd(::open(fileName, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
    SetError(error, OsError(errno));
    return 0;
  }
  if (!S_ISREG(st.st_mode) || static_cast<u64>(st.st_size) != expectedSize ||
      expectedSize + container.size() > DRX_RECORD_FILE_MAX_SIZE) {
    SetError(error, DRX_ERR_RECORD_FILE);
    return 0;
  }
  if (!DRX_WriteAll(fd.get(), container.data(), container.size()) || ::fdatasync(fd.get()) != 0) {
    const int code = errno;
    // A torn container would hide every later one: the file goes back to what it held.
    if (::ftruncate(fd.get(), static_cast<off_t>(expectedSize)) == 0) ::fdatasync(fd.get());
    SetError(error, OsError(code));
    return 0;
  }
  if (expectedSize == 0) {
    if (const int code = DRX_SyncParentDirectory(fileName); code != 0) {
      SetError(error, OsError(code));
      return 0;
    }
  }
  if (newSize != nullptr) *newSize = expectedSize + container.size();
  return 1;
}

int DRX_ReadRecordJournal(const char* fileName, u32 fileType, std::vector<std::unique_ptr<DRX_ConfigObj>>* records,
                          u64* size, int* complete, u32* error) {
  if (fileName == nullptr || records == nullptr) {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  records->clear();
  if (size != nullptr) *size = 0;
  if (complete != nullptr) *complete = 1;
  std::string file;
  int osError = 0;
  const ReadState state = ReadFile(fileName, &file, &osError);
  if (state == ReadState::kFailed) {
    if (osError == ENOENT) return 1;
    SetError(error, OsError(osError));
    return 0;
  }
  if (state == ReadState::kDamaged) file.clear();  // too large or changed while read: nothing of it is used
  size_t at = 0;
  while (at + DRX_RECORD_FILE_HEADER_SIZE <= file.size()) {
    const u8* bytes = reinterpret_cast<const u8*>(file.data()) + at;
    const u64 payloadLength = DRX_GetLE64(bytes + 20);
    if (payloadLength > file.size() - at - DRX_RECORD_FILE_HEADER_SIZE) break;
    const size_t length = DRX_RECORD_FILE_HEADER_SIZE + static_cast<size_t>(payloadLength);
    std::string_view payload;
    u32 type = 0;
    auto record = std::make_unique<DRX_ConfigObj>("");
    if (!DRX_ParseRecordFile(bytes, length, &payload, &type, nullptr, nullptr) || type != fileType ||
        !record->Decode(payload.data(), payload.size(), nullptr)) {
      break;
    }
    records->push_back(std::move(record));
    at += length;
  }
  if (size != nullptr) *size = at;
  if (complete != nullptr) *complete = at == file.size() && state != ReadState::kDamaged ? 1 : 0;
  return 1;
}
