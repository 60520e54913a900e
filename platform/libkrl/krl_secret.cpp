// Sealing of secret record fields under the machine key "<data root>/secret.key": the keys
// kept in memory per key file, when a key may be made, reading and writing secret fields
// (also those that do not open), and the walk over the secret fields of a record tree.
#include "libkrl/krl_secret.h"

#include <cstring>
#include <string>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "libbase/drx_dir.h"
#include "libbase/drx_file.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_machinekey.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_paths.h"

namespace {

constexpr const char* kKeyFile = "secret.key";

// Keys read so far, by key file path, and the key files whose problem was reported.
struct KeyCache {
  std::mutex mutex;
  std::map<std::string, KRL_MachineKey> keys;  // guarded by mutex
  std::set<std::string> reported;              // guarded by mutex

  void Clear() {
    keys.clear();  // each key wipes itself
    reported.clear();
  }
};

KeyCache& Cache() {
  static KeyCache cache;
  return cache;
}

// 1 when the file holds the sealed prefix anywhere (a record file keeps values as bytes).
bool FileHoldsSealedValue(const std::string& file) {
  std::string content;
  return DRX_ReadWholeFile(file.c_str(), &content) && content.find(KRL_SECRET_PREFIX) != std::string::npos;
}

bool DirectoryHoldsSealedValues(const std::string& dir) {
  DRX_Dir listing;
  listing.ParseOptional(dir.c_str(), "*", nullptr);  // a missing directory holds nothing
  for (const DRX_DirItem& item : listing) {
    // Links are passed over: what is judged is this root's own files.
    if (item.name.find(".tdx") == std::string::npos || item.kind != DRX_DIR_KIND_FILE || item.isLink) continue;
    if (FileHoldsSealedValue(item.path)) return true;
  }
  return false;
}

// The machine key of the current data root. A missing key is made only when `mayCreate` is
// set and the root holds no sealed value; any other problem is reported once per key file.
int GetMachineKey(KRL_MachineKey* key, bool mayCreate) {
  const std::string path = KRL_GetDataPath(kKeyFile);
  if (path.empty()) return 0;
  KeyCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  if (auto found = cache.keys.find(path); found != cache.keys.end()) {
    *key = found->second;
    return 1;
  }
  std::string problem;
  KRL_KeyFileState state = KRL_ReadKeyFile(path, key, &problem);
  if (state == KRL_KeyFileState::kMissing && mayCreate) {
    if (KRL_DataRootHoldsSealedValues()) {
      problem = "it is missing, and a new key would not open the sealed values this data root holds";
    } else {
      KRL_MachineKey fresh;
      if (fresh.MakeRandom() && KRL_PublishKeyFile(path, fresh, 0, &problem)) {
        state = KRL_ReadKeyFile(path, key, &problem);  // ours, or one made meanwhile
      }
    }
  }
  if (state == KRL_KeyFileState::kReady) {
    cache.keys[path] = *key;
    cache.reported.erase(path);
    return 1;
  }
  if (mayCreate || state != KRL_KeyFileState::kMissing) {
    if (cache.reported.insert(path).second) {
      DRX_Report()(DRX_LEVEL_WARNING, "KRL_Secret: The machine key cannot be used (%s); sealed values stay as they are - %s",
                   problem.c_str(), path.c_str());
    }
  }
  return 0;
}

// Reads a secret as it stands in the record, before the caller's size rules.
int ReadField(DRX_ConfigObj* record, const char* name, std::string* plain, std::string* unopened, u32 mode) {
  if (record == nullptr || name == nullptr || plain == nullptr || unopened == nullptr) return KRL_SECRET_UNCHANGED;
  if (mode == KRL_SECRETS_OMIT) return KRL_SECRET_UNCHANGED;
  std::string value;
  if (!record->GetField(name, &value) || value.empty()) return KRL_SECRET_UNCHANGED;
  const bool sealed = value.rfind(KRL_SECRET_PREFIX, 0) == 0;
  int result = KRL_SECRET_UNCHANGED;
  std::string opened;
  switch (mode) {
    case KRL_SECRETS_SEALED:
      if (KRL_OpenSecret(name, value, &opened)) {
        result = KRL_SECRET_READ;
      } else if (sealed) {
        DRX_Report()(DRX_LEVEL_WARNING,
                     "KRL_ReadSecret: Cannot open the sealed value of field %s (sealed under another machine key, or "
                     "damaged); it is kept sealed and saved unchanged, and the secret is unknown until it is set again",
                     name);
        result = KRL_SECRET_UNOPENED;
      } else {
        // A value in clear in a file was never sealed here: it is not taken as a secret.
        DRX_Report()(DRX_LEVEL_WARNING, "KRL_ReadSecret: Field %s holds a value that is not sealed; the current value is kept",
                     name);
      }
      break;
    case KRL_SECRETS_PLAIN:
      // A sealed text from a file must never become a password on another server.
      if (sealed) {
        DRX_Report()(DRX_LEVEL_WARNING,
                     "KRL_ReadSecret: Field %s holds a sealed value where a plain one is expected; "
                     "the current value is kept",
                     name);
      } else {
        opened.swap(value);
        result = KRL_SECRET_READ;
      }
      break;
    case KRL_SECRETS_COPY:
      if (!sealed) {
        opened.swap(value);
        result = KRL_SECRET_READ;
      } else {
        result = KRL_OpenSecret(name, value, &opened) ? KRL_SECRET_READ : KRL_SECRET_UNOPENED;
      }
      break;
    default:
      break;
  }
  if (result == KRL_SECRET_READ && opened.find('\0') != std::string::npos) {
    DRX_Report()(DRX_LEVEL_WARNING, "KRL_ReadSecret: Invalid value of field %s; the current value is kept", name);
    result = KRL_SECRET_UNCHANGED;
  }
  if (result == KRL_SECRET_READ) plain->swap(opened);
  if (result == KRL_SECRET_UNOPENED) *unopened = value;
  KRL_WipeText(&opened);
  KRL_WipeText(&value);
  return result;
}

// The label of a record in a path: its name, and the name of the entry it holds when it has one.
std::string RecordLabel(DRX_ConfigObj* record) {
  std::string label = record->GetName() != nullptr ? record->GetName() : "";
  for (const char* key : {"ShareName", "UserName", "Name"}) {
    std::string value;
    if (record->GetField(key, &value) && !value.empty()) return label + " (" + value + ")";
  }
  return label;
}

int ForEachSecret(DRX_ConfigObj* record, const std::string& path,
                  const std::function<int(DRX_Field*, const std::string&)>& visit) {
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    if (field->IsRecord()) {
      auto* child = static_cast<DRX_ConfigObj*>(field);
      if (!ForEachSecret(child, path + RecordLabel(child) + "/", visit)) return 0;
      continue;
    }
    const char* name = field->GetName();
    const char* value = field->GetValue();
    if (name == nullptr || value == nullptr || *value == '\0' || !KRL_IsSecretFieldName(name)) continue;
    if (!visit(field, path + name)) return 0;
  }
  return 1;
}

}  // namespace

int KRL_SealSecret(const char* name, const std::string& plain, std::string* sealed) {
  if (name == nullptr || sealed == nullptr) return 0;
  KRL_MachineKey key;
  return GetMachineKey(&key, true) && KRL_SealWithKey(key, name, plain, sealed);
}

int KRL_OpenSecret(const char* name, const std::string& sealed, std::string* plain) {
  if (name == nullptr || plain == nullptr || sealed.rfind(KRL_SECRET_PREFIX, 0) != 0) return 0;
  KRL_MachineKey key;
  return GetMachineKey(&key, false) && KRL_OpenWithKey(key, name, sealed, plain);
}

int KRL_CheckMachineKey(std::string* path, std::string* problem) {
  const std::string file = KRL_GetDataPath(kKeyFile);
  if (path != nullptr) *path = file;
  KRL_MachineKey key;
  return !file.empty() && KRL_ReadKeyFile(file, &key, problem) == KRL_KeyFileState::kReady ? 1 : 0;
}

int KRL_DataRootHoldsSealedValues() {
  std::string root;
  if (!KRL_GetDataRoot(&root)) return 0;
  if (DirectoryHoldsSealedValues(root)) return 1;
  // Each configuration's saved configurations: "config" of the default one, "<name>_config"
  // of every other (KRL_GetConfDirName).
  const std::string own = std::string("_") + KRL_CONF_DIR_CONFIG;
  DRX_Dir listing;
  listing.ParseOptional(root.c_str(), "*", nullptr);
  for (const DRX_DirItem& item : listing) {
    if (item.kind != DRX_DIR_KIND_DIRECTORY || item.isLink) continue;
    if ((item.name == KRL_CONF_DIR_CONFIG || item.name.ends_with(own)) && DirectoryHoldsSealedValues(item.path)) {
      return 1;
    }
  }
  return 0;
}

void KRL_ForgetSecretKeys() {
  KeyCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.mutex);
  cache.Clear();
}

int KRL_WriteSecret(DRX_ConfigObj* record, const char* name, const char* plain, u32 secretsMode,
                    const std::string& unopened) {
  if (record == nullptr || name == nullptr) return 0;
  std::string value;
  switch (secretsMode) {
    case KRL_SECRETS_SEALED:
      if (!unopened.empty()) {
        value = unopened;  // written back as it was read
      } else if (!KRL_SealSecret(name, plain != nullptr ? plain : "", &value)) {
        DRX_Report()(DRX_LEVEL_ERROR, "KRL_WriteSecret: Cannot seal field - %s", name);
        return 0;
      }
      break;
    case KRL_SECRETS_COPY:
      value = !unopened.empty() ? unopened : std::string(plain != nullptr ? plain : "");
      break;
    case KRL_SECRETS_PLAIN:
      if (unopened.empty()) value = plain != nullptr ? plain : "";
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

int KRL_ReadSecretField(DRX_ConfigObj* record, const char* name, std::string* plain, std::string* unopened,
                        u32 secretsMode) {
  return ReadField(record, name, plain, unopened, secretsMode);
}

int KRL_ReadSecret(DRX_ConfigObj* record, const char* name, std::string* out, u32 secretsMode) {
  if (out == nullptr) return 0;
  std::string plain;
  std::string unopened;
  const int result = ReadField(record, name, &plain, &unopened, secretsMode);
  if (result == KRL_SECRET_READ) out->swap(plain);
  KRL_WipeText(&plain);
  return result == KRL_SECRET_READ ? 1 : 0;
}

int KRL_ReadHeldSecret(DRX_ConfigObj* record, const char* name, u32 size, std::string* secret, std::string* sealed,
                       u32 secretsMode, const char* where) {
  std::string plain;
  std::string unopened;
  const int result = KRL_ReadSecretField(record, name, &plain, &unopened, secretsMode);
  if (result == KRL_SECRET_READ) {
    if (plain.size() < size) {
      KRL_WipeText(secret);
      secret->swap(plain);
      sealed->clear();
    } else {
      DRX_Report()(DRX_LEVEL_WARNING, "%s: %s refused", where, name);
    }
  } else if (result == KRL_SECRET_UNOPENED) {
    KRL_WipeText(secret);
    sealed->swap(unopened);
  }
  KRL_WipeText(&plain);
  return result;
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

int KRL_IsSecretFieldName(const char* name) {
  if (name == nullptr) return 0;
  if (std::strcmp(name, "Password") == 0) return 1;
  const u32 row = KRL_FindOption(name);
  return row != DRX_INVALID_ID && KRL_OPTIONS[row].secret ? 1 : 0;
}

int KRL_ForEachSecretField(DRX_ConfigObj* record,
                           const std::function<int(DRX_Field* field, const std::string& path)>& visit) {
  return record != nullptr && ForEachSecret(record, "", visit) ? 1 : 0;
}

void KRL_WipeText(std::string* text) {
  if (!text->empty()) DRX_Cleanse(text->data(), text->size());
  text->clear();
}
