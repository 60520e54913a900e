// The machine key file: reading it strictly, publishing a new one without a reader ever seeing
// half a key, and the AES-256-GCM seal of one value.
#include "libkrl/krl_machinekey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libbase/drx_io.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_secret.h"

KRL_MachineKey::~KRL_MachineKey() { DRX_Cleanse(bytes.data(), bytes.size()); }

int KRL_MachineKey::MakeRandom() { return DRX_RandomBytes(bytes.data(), bytes.size()); }

namespace {

void SetProblem(std::string* problem, const std::string& text) {
  if (problem != nullptr) *problem = text;
}

}  // namespace

KRL_KeyFileState KRL_ReadKeyFile(const std::string& path, KRL_MachineKey* key, std::string* problem) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      SetProblem(problem, "it is missing");
      return KRL_KeyFileState::kMissing;
    }
    SetProblem(problem, std::string("it cannot be opened (") + std::strerror(errno) + ")");
    return KRL_KeyFileState::kUnusable;
  }
  struct stat info {};
  KRL_KeyFileState state = KRL_KeyFileState::kUnusable;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    SetProblem(problem, "it is not a regular file");
  } else if (info.st_uid != geteuid()) {
    SetProblem(problem, "it belongs to another account");
  } else if (info.st_size != static_cast<off_t>(key->bytes.size())) {
    SetProblem(problem, "it has a wrong size (" + std::to_string(info.st_size) + " bytes)");
  } else {
    if ((info.st_mode & 077) != 0) {
      DRX_Report()(DRX_LEVEL_WARNING, "KRL_Secret: Machine key was readable by others; mode set to 0600 - %s",
                   path.c_str());
      fchmod(fd, 0600);
    }
    size_t done = 0;
    while (done < key->bytes.size()) {
      const ssize_t got = read(fd, key->bytes.data() + done, key->bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    bool zeroes = true;
    for (u8 byte : key->bytes) zeroes = zeroes && byte == 0;
    if (done != key->bytes.size()) {
      SetProblem(problem, "it cannot be read");
    } else if (zeroes) {
      // No random generator gives that: the file was wiped, and a key anyone can guess must
      // never seal anything.
      SetProblem(problem, "it holds only zero bytes");
    } else {
      state = KRL_KeyFileState::kReady;
    }
  }
  close(fd);
  return state;
}

int KRL_PublishKeyFile(const std::string& path, const KRL_MachineKey& key, int replace, std::string* problem) {
  const std::string temp = path + ".tmp." + std::to_string(getpid());
  unlink(temp.c_str());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetProblem(problem, std::string("it cannot be created (") + std::strerror(errno) + ")");
    return 0;
  }
  int ok = DRX_WriteAll(fd, key.bytes.data(), key.bytes.size()) && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) ok = 0;
  if (ok) {
    if (replace != 0) {
      ok = rename(temp.c_str(), path.c_str()) == 0;
    } else {
      // link() never replaces: a key made meanwhile by another process wins.
      ok = link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    }
  }
  unlink(temp.c_str());
  if (!ok) {
    SetProblem(problem, std::string("it cannot be written (") + std::strerror(errno) + ")");
    return 0;
  }
  DRX_SyncParentDirectory(path);
  return 1;
}

int KRL_SealWithKey(const KRL_MachineKey& key, const char* name, const std::string& plain, std::string* sealed) {
  if (name == nullptr || sealed == nullptr) return 0;
  std::string bytes;
  if (!DRX_AeadSeal(key.bytes.data(), plain.data(), plain.size(), name, std::strlen(name), &bytes)) return 0;
  *sealed = std::string(KRL_SECRET_PREFIX) + DRX_Base64Encode(bytes.data(), bytes.size());
  return 1;
}

int KRL_OpenWithKey(const KRL_MachineKey& key, const char* name, const std::string& sealed, std::string* plain) {
  if (name == nullptr || plain == nullptr) return 0;
  const size_t prefix = std::strlen(KRL_SECRET_PREFIX);
  if (sealed.compare(0, prefix, KRL_SECRET_PREFIX) != 0) return 0;
  std::string bytes;
  if (!DRX_Base64Decode(sealed.data() + prefix, sealed.size() - prefix, &bytes)) return 0;
  if (bytes.size() < DRX_AEAD_NONCE_SIZE + DRX_AEAD_TAG_SIZE) return 0;
  return DRX_AeadOpen(key.bytes.data(), bytes.data(), bytes.size(), name, std::strlen(name), plain);
}
