// The intent file of in-place writes (see drx_intentfile.h). Records are "+" root NUL path
// NUL, "=" root NUL path NUL number NUL (decimal) and "-" path NUL, appended with one write
// each.

#include "libbase/drx_intentfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_io.h"
#include "libbase/drx_path.h"

namespace {

// Keeps a crash journal for changes to files: Add appends and flushes a record before the caller
// starts a change, Remove appends a clearing record afterwards, and Close deletes the journal when
// the run ends. The descriptor and path behind these calls share one mutex, and Open must succeed
// before Add can record anything. DRX_RecoverIntentFiles works on journals left behind: it locks
// each one, replays its records into a map and passes what remains to the callback.
constexpr char kSuffix[] = ".bin";

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

bool IsIntentName(std::string_view name, std::string_view kind) {
  constexpr size_t suffix = sizeof(kSuffix) - 1;
  // At least one character must stand between "_" and the suffix: for kind "intent" the name must
  // be longer than 6 + 1 + 4 = 11, so "intent_.bin" is refused and "intent_1.bin" passes.
  return name.size() > kind.size() + 1 + suffix && name.substr(0, kind.size()) == kind && name[kind.size()] == '_' &&
         name.substr(name.size() - suffix) == kSuffix;
}

}  // namespace

DRX_IntentFile::~DRX_IntentFile() { Close(); }

int DRX_IntentFile::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0 ? 1 : 0;
}

int DRX_IntentFile::Open(const char* directory, u32* error) {
  // Drops the journal of an earlier Open with its entries, so a failure below leaves the object
  // closed.
  Close();
  if (directory == nullptr || *directory == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (!DRX_CreateDirectory(directory, 0700, error)) return 0;
  u8 random[6] = {};
  DRX_RandomBytes(random, sizeof(random));
  const std::string path = drx_fs::Join(directory, kind_ + "_" + std::to_string(getpid()) + "_" +
                                                       DRX_HexEncode(random, sizeof(random)) + kSuffix);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SetError(error, DRX_TranslateFileError(errno));
  // Held for the run: a recovery skips a file it cannot lock.
  drx_fs::LockWholeFile(fd, true);
  // Taken only here because Close above locks the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  path_ = path;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_IntentFile::Add(const std::string& root, const std::string& path, u32* error) {
  return Add(root, path, 0, error);
}

int DRX_IntentFile::Add(const std::string& root, const std::string& path, u32 value, u32* error) {
  // The marker tells the replay whether a third field follows; a value of 0 is written as "+" and
  // comes back as 0.
  std::string record = value != 0 ? "=" : "+";
  record.append(root).push_back('\0');
  record.append(path).push_back('\0');
  if (value != 0) record.append(std::to_string(value)).push_back('\0');
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  // One append under the mutex keeps the records of concurrent workers from mixing.
  if (!DRX_WriteAll(fd_, record.data(), record.size()) || fdatasync(fd_) != 0) {
    return SetError(error, DRX_TranslateFileError(errno));
  }
  return SetError(error, DRX_ERR_NONE);
}

void DRX_IntentFile::Remove(const std::string& path) {
  std::string record = "-";
  record.append(path).push_back('\0');
  std::lock_guard<std::mutex> lock(mutex_);
  // A failed write is ignored: the entry then merely stays listed for a recovery.
  if (fd_ >= 0) DRX_WriteAll(fd_, record.data(), record.size());
}

void DRX_IntentFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  // Unlinked before the descriptor is closed, since closing gives up the lock and a recovery could
  // then take the file while it still has its name.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

u32 DRX_RecoverIntentFiles(const char* directory,
                           const std::function<void(const std::string& root, const std::string& path)>& leftover) {
  return DRX_RecoverIntentFiles(directory, "intent",
                                [&leftover](const std::string& root, const std::string& path, u32) {
                                  leftover(root, path);
                                });
}

u32 DRX_RecoverIntentFiles(
    const char* directory, const char* kind,
    const std::function<void(const std::string& root, const std::string& path, u32 value)>& leftover) {
  if (directory == nullptr || *directory == '\0') return 0;
  drx_fs::UniqueFd dir(open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return 0;
  std::vector<std::string> names;
  // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and dir
  // stays usable for openat and unlinkat.
  if (DIR* stream = fdopendir(dup(dir.Get()))) {
    while (const dirent* entry = readdir(stream)) {
      if (IsIntentName(entry->d_name, kind)) names.emplace_back(entry->d_name);
    }
    closedir(stream);
  }
  u32 passed = 0;
  for (const std::string& name : names) {
    drx_fs::UniqueFd file(openat(dir.Get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Only this user's own runs write here: a file of anyone else's names nothing to change.
    if (st.st_uid != geteuid()) continue;
    if (drx_fs::LockWholeFile(file.Get(), true) != 0) continue;  // a run still going
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t have = 0;
    while (have < data.size()) {
      const ssize_t got = pread(file.Get(), data.data() + have, data.size() - have, static_cast<off_t>(have));
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    data.resize(have);
    // Replay: an entry added and not cleared is left over; a cut last record is dropped.
    std::map<std::string, std::pair<std::string, u32>> open;  // path -> root, number
    size_t at = 0;
    while (at < data.size()) {
      const char record = data[at++];
      const size_t end1 = data.find('\0', at);
      if (end1 == std::string::npos) break;
      if (record == '+' || record == '=') {
        const size_t end2 = data.find('\0', end1 + 1);
        if (end2 == std::string::npos) break;
        u32 value = 0;
        size_t next = end2 + 1;
        // For "=/srv", NUL, "a/b", NUL, "493", NUL: at is 1, end1 5, end2 9 and end3 13, so the
        // number is read from 10 and the next record starts at 14.
        if (record == '=') {
          const size_t end3 = data.find('\0', next);
          if (end3 == std::string::npos) break;
          value = static_cast<u32>(std::strtoul(data.substr(next, end3 - next).c_str(), nullptr, 10));
          next = end3 + 1;
        }
        open[data.substr(end1 + 1, end2 - end1 - 1)] = {data.substr(at, end1 - at), value};
        at = next;
      } else if (record == '-') {
        open.erase(data.substr(at, end1 - at));
        at = end1 + 1;
      } else {
        // The length of an unknown record cannot be told, so the replay stops but keeps the
        // entries gathered so far.
        break;
      }
    }
    for (const auto& [path, entry] : open) {
      leftover(entry.first, path, entry.second);
      ++passed;
    }
    // Removed only after the callbacks ran: a recovery killed midway leaves the file for the next
    // one, so leftover may see the same entry again.
    unlinkat(dir.Get(), name.c_str(), 0);
  }
  return passed;
}
