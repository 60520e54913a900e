// The intent file of in-place writes (see drx_intentfile.h). Records are "+" root NUL path
// NUL and "-" path NUL, appended with one write each.

#include "libbase/drx_intentfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string_view>
#include <vector>

#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fsutil.h"
#include "libbase/drx_io.h"
#include "libbase/drx_path.h"

namespace {

constexpr char kPrefix[] = "intent_";
constexpr char kSuffix[] = ".bin";

int SetError(u32* error, u32 code) {
  if (error != nullptr) *error = code;
  return code == DRX_ERR_NONE ? 1 : 0;
}

bool IsIntentName(std::string_view name) {
  constexpr size_t prefix = sizeof(kPrefix) - 1;
  constexpr size_t suffix = sizeof(kSuffix) - 1;
  return name.size() > prefix + suffix && name.substr(0, prefix) == kPrefix &&
         name.substr(name.size() - suffix) == kSuffix;
}

}  // namespace

DRX_IntentFile::~DRX_IntentFile() { Close(); }

int DRX_IntentFile::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0 ? 1 : 0;
}

int DRX_IntentFile::Open(const char* directory, u32* error) {
  Close();
  if (directory == nullptr || *directory == '\0') return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (!DRX_CreateDirectory(directory, 0700, error)) return 0;
  u8 random[6] = {};
  DRX_RandomBytes(random, sizeof(random));
  const std::string path = drx_fs::Join(directory, std::string(kPrefix) + std::to_string(getpid()) + "_" +
                                                       DRX_HexEncode(random, sizeof(random)) + kSuffix);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SetError(error, DRX_TranslateFileError(errno));
  // Held for the run: a recovery skips a file it cannot lock.
  drx_fs::LockWholeFile(fd, true);
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
  path_ = path;
  return SetError(error, DRX_ERR_NONE);
}

int DRX_IntentFile::Add(const std::string& root, const std::string& path, u32* error) {
  std::string record = "+";
  record.append(root).push_back('\0');
  record.append(path).push_back('\0');
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return SetError(error, DRX_ERR_INVALID_ARGUMENT);
  if (!DRX_WriteAll(fd_, record.data(), record.size()) || fdatasync(fd_) != 0) {
    return SetError(error, DRX_TranslateFileError(errno));
  }
  return SetError(error, DRX_ERR_NONE);
}

void DRX_IntentFile::Remove(const std::string& path) {
  std::string record = "-";
  record.append(path).push_back('\0');
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) DRX_WriteAll(fd_, record.data(), record.size());
}

void DRX_IntentFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

u32 DRX_RecoverIntentFiles(const char* directory,
                           const std::function<void(const std::string& root, const std::string& path)>& leftover) {
  if (directory == nullptr || *directory == '\0') return 0;
  drx_fs::UniqueFd dir(open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return 0;
  std::vector<std::string> names;
  if (DIR* stream = fdopendir(dup(dir.Get()))) {
    while (const dirent* entry = readdir(stream)) {
      if (IsIntentName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    closedir(stream);
  }
  u32 passed = 0;
  for (const std::string& name : names) {
    drx_fs::UniqueFd file(openat(dir.Get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!file.Valid() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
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
    std::map<std::string, std::string> open;  // path -> root
    size_t at = 0;
    while (at < data.size()) {
      const char kind = data[at++];
      const size_t end1 = data.find('\0', at);
      if (end1 == std::string::npos) break;
      if (kind == '+') {
        const size_t end2 = data.find('\0', end1 + 1);
        if (end2 == std::string::npos) break;
        open[data.substr(end1 + 1, end2 - end1 - 1)] = data.substr(at, end1 - at);
        at = end2 + 1;
      } else if (kind == '-') {
        open.erase(data.substr(at, end1 - at));
        at = end1 + 1;
      } else {
        break;
      }
    }
    for (const auto& [path, root] : open) {
      leftover(root, path);
      ++passed;
    }
    unlinkat(dir.Get(), name.c_str(), 0);
  }
  return passed;
}
