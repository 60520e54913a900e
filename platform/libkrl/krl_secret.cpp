// Sealing of secret record fields under the machine key "<data root>/secret.key".
// The key file is made once (32 random bytes, mode 0600, published with link() so that a
// concurrent reader never sees a half-written key) and kept in memory per data root.
#include "libkrl/krl_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "libbase/drx_crypto.h"
#include "libbase/drx_io.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_paths.h"

namespace {

using Key = std::array<u8, DRX_AEAD_KEY_SIZE>;

constexpr const char* kKeyFile = "secret.key";

// Keys read so far, by key file path. Wiped when dropped.
struct KeyCache {
  std::mutex mutex;
  std::map<std::string, Key> keys;  // guarded by mutex

  ~KeyCache() { Clear(); }
  void Clear() {
    for (auto& entry : keys) DRX_Cleanse(entry.second.data(), entry.second.size());
    keys.clear();
  }
};

KeyCache& Cache() {
  static KeyCache cache;
  return cache;
}

// Reads exactly one key from an open key file. 1 on success.
int ReadKeyFile(int fd, const std::string& path, Key* key) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Secret: Machine key is not a regular file - %s", path.c_str());
    return 0;
  }
  if (info.st_uid != geteuid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Secret: Machine key belongs to another account - %s", path.c_str());
    return 0;
  }
  if ((info.st_mode & 077) != 0) {
    DRX_Report()(DRX_LEVEL_WARNING, "KRL_Secret: Machine key was readable by others; mode set to 0600 - %s",
                 path.c_str());
    if (fchmod(fd, 0600) != 0) return 0;
  }
  if (info.st_size != static_cast<off_t>(key->size())) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Secret: Machine key has a wrong size - %s", path.c_str());
    return 0;
  }
  size_t done = 0;
  while (done < key->size()) {
    ssize_t got = read(fd, key->data() + done, key->size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_Secret: Cannot read machine key - %s", path.c_str());
      return 0;
    }
    done += static_cast<size_t>(got);
  }
  return 1;
}

// Makes a new key file at path unless one appears meanwhile. 1 when a key file exists
// afterwards (ours or another process's).
int CreateKeyFile(const std::string& path) {
  std::string temp = path + ".tmp." + std::to_string(getpid());
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Secret: Cannot create machine key (errno %d) - %s", errno, path.c_str());
    return 0;
  }
  Key key{};
  int ok = DRX_RandomBytes(key.data(), key.size()) && DRX_WriteAll(fd, key.data(), key.size()) && fsync(fd) == 0;
  DRX_Cleanse(key.data(), key.size());
  close(fd);
  // link() never replaces: a key made meanwhile by another process wins.
  if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = 0;
  unlink(temp.c_str());
  if (!ok) DRX_Report()(DRX_LEVEL_ERROR, "KRL_Secret: Cannot write machine key - %s", path.c_str());
  return ok;
}

// The machine key of the current data root, made on first need.
int GetMachineKey(Key* key) {
  std::string path = KRL_GetDataPath(kKeyFile);
  if (path.empty()) return 0;
  KeyCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  auto found = cache.keys.find(path);
  if (found != cache.keys.end()) {
    *key = found->second;
    return 1;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (!CreateKeyFile(path)) return 0;
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_Secret: Cannot open machine key (errno %d) - %s", errno, path.c_str());
    return 0;
  }
  int ok = ReadKeyFile(fd, path, key);
  close(fd);
  if (!ok) return 0;
  cache.keys[path] = *key;
  return 1;
}

}  // namespace

int KRL_SealSecret(const char* name, const std::string& plain, std::string* sealed) {
  if (name == nullptr || sealed == nullptr) return 0;
  Key key{};
  if (!GetMachineKey(&key)) return 0;
  std::string bytes;
  int ok = DRX_AeadSeal(key.data(), plain.data(), plain.size(), name, std::strlen(name), &bytes);
  DRX_Cleanse(key.data(), key.size());
  if (!ok) return 0;
  *sealed = std::string(KRL_SECRET_PREFIX) + DRX_Base64Encode(bytes.data(), bytes.size());
  return 1;
}

int KRL_OpenSecret(const char* name, const std::string& sealed, std::string* plain) {
  if (name == nullptr || plain == nullptr) return 0;
  const size_t prefix = std::strlen(KRL_SECRET_PREFIX);
  if (sealed.compare(0, prefix, KRL_SECRET_PREFIX) != 0) return 0;
  std::string bytes;
  if (!DRX_Base64Decode(sealed.data() + prefix, sealed.size() - prefix, &bytes)) return 0;
  if (bytes.size() < DRX_AEAD_NONCE_SIZE + DRX_AEAD_TAG_SIZE) return 0;
  Key key{};
  if (!GetMachineKey(&key)) return 0;
  int ok = DRX_AeadOpen(key.data(), bytes.data(), bytes.size(), name, std::strlen(name), plain);
  DRX_Cleanse(key.data(), key.size());
  return ok;
}

void KRL_ForgetSecretKeys() {
  KeyCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  cache.Clear();
}

int KRL_WriteSecret(DRX_ConfigObj* record, const char* name, const char* plain, u32 secretsMode) {
  if (record == nullptr || name == nullptr) return 0;
  std::string value;
  switch (secretsMode) {
    case KRL_SECRETS_SEALED:
      if (!KRL_SealSecret(name, plain != nullptr ? plain : "", &value)) {
        DRX_Report()(DRX_LEVEL_ERROR, "KRL_WriteSecret: Cannot seal field - %s", name);
        return 0;
      }
      break;
    case KRL_SECRETS_PLAIN:
      value = plain != nullptr ? plain : "";
      break;
    case KRL_SECRETS_OMIT:
      break;
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_WriteSecret: Invalid secrets mode %" PRIu32 " for field - %s", secretsMode,
                   name);
      return 0;
  }
  int ok = record->AddField(name, value);
  KRL_WipeText(&value);
  return ok ? 1 : 0;
}

int KRL_ReadSecret(DRX_ConfigObj* record, const char* name, std::string* out, u32 secretsMode) {
  if (record == nullptr || name == nullptr || out == nullptr) return 0;
  if (secretsMode == KRL_SECRETS_OMIT) return 0;
  std::string value;
  if (!record->GetField(name, &value) || value.empty()) return 0;
  std::string plain;
  int ok = 0;
  if (secretsMode == KRL_SECRETS_SEALED) {
    ok = KRL_OpenSecret(name, value, &plain);
    if (!ok) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "KRL_ReadSecret: Cannot open the sealed value of field %s (sealed on another machine or damaged); "
                   "the current value is kept",
                   name);
    }
  } else if (secretsMode == KRL_SECRETS_PLAIN) {
    // A sealed text from a file must never become a password on another server.
    if (value.rfind(KRL_SECRET_PREFIX, 0) == 0) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "KRL_ReadSecret: Field %s holds a sealed value where a plain one is expected; "
                   "the current value is kept",
                   name);
    } else {
      plain.swap(value);
      ok = 1;
    }
  }
  if (ok && plain.find('\0') != std::string::npos) {
    DRX_Report()(DRX_LEVEL_WARNING, "KRL_ReadSecret: Invalid value of field %s; the current value is kept", name);
    ok = 0;
  }
  if (ok) out->swap(plain);
  KRL_WipeText(&plain);
  KRL_WipeText(&value);
  return ok;
}

int KRL_ReadSecret(DRX_ConfigObj* record, const char* name, char* out, u32 size, u32 secretsMode) {
  if (out == nullptr || size == 0) return 0;
  std::string plain;
  if (!KRL_ReadSecret(record, name, &plain, secretsMode)) return 0;
  int ok = 0;
  if (plain.size() < size) {
    std::memcpy(out, plain.data(), plain.size());
    out[plain.size()] = '\0';
    ok = 1;
  } else {
    DRX_Report()(DRX_LEVEL_WARNING, "KRL_ReadSecret: Value of field %s is too long; the current value is kept",
                 name);
  }
  KRL_WipeText(&plain);
  return ok;
}

void KRL_WipeText(std::string* text) {
  if (!text->empty()) DRX_Cleanse(text->data(), text->size());
  text->clear();
}
