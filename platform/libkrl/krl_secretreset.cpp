// The offline reset of the server password: which files hold sealed values, whether the
// machine key still opens them, a new key when it does not, and every secret sealed again or
// blanked.
#include "libkrl/krl_secretreset.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string_view>

#include "libbase/drx_configobj.h"
#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_filelock.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_machinekey.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_secret.h"

namespace {

// Resets the server password of a stopped configuration by working directly on its record files.
// The files are loaded into memory first, then the old key is tried on each secret found, and the
// count of those that open decides whether the key file is replaced. A second walk over the same
// loaded records seals, blanks or leaves each secret, and the changed records are saved. The order
// matters: a user configuration that cannot be loaded ends the run before the key file is touched.
constexpr const char* kWhere = "KRL_ResetServerPassword";
constexpr const char* kServerPassword = "ServerPassword";

// Sets the code, reports and returns 0, so a failing caller can leave with a single "return
// Fail(...)". A null error is allowed.
int Fail(u32* error, u32 code, const std::string& text) {
  if (error != nullptr) *error = code;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: %s", kWhere, text.c_str());
  return 0;
}

// One record file of the data root.
struct RecordFile {
  std::string path;
  std::string shown;  // the path below the data root
  bool userConfig = false;
  // Type and version are filled by Load and handed back to Save, so a rewritten file keeps both.
  u32 type = 0;
  u32 version = 0;
  std::unique_ptr<DRX_ConfigObj> record;
};

// The user configuration and the configuration's saved configurations ("*.tdx" in its own
// config directory, KRL_GetConfDirName; backups and files kept aside are not the
// configurations and stay as they are).
int LoadFiles(const std::string& root, const char* confName, const std::string& userConfig,
              std::vector<RecordFile>* files, u32* error) {
  // The user configuration goes first: if it cannot be loaded, the run ends before a saved
  // configuration is read.
  std::vector<std::pair<std::string, bool>> paths{{userConfig, true}};
  DRX_Dir listing;
  // No directory: no saved configurations.
  listing.ParseOptional(DRX_JoinPath(root, KRL_GetConfDirName(confName, KRL_CONF_DIR_CONFIG)).c_str(), "*", nullptr);
  for (const DRX_DirItem& item : listing) {
    const std::string_view name(item.name);
    // The name must end in ".tdx" with something before it: "a.tdx" passes, ".tdx" (4 characters)
    // and "a.tdx.bak" do not.
    const bool tdx = name.size() > 4 && name.substr(name.size() - 4) == ".tdx";
    if (tdx && item.kind == DRX_DIR_KIND_FILE && !item.isLink) paths.emplace_back(item.path, false);
  }
  for (const auto& [path, isUser] : paths) {
    RecordFile file;
    file.path = path;
    // With root "/data", "/data/config/a.tdx" is shown as "config/a.tdx"; a path outside the root
    // is shown whole.
    file.shown = path.rfind(root + "/", 0) == 0 ? path.substr(root.size() + 1) : path;
    file.userConfig = isUser;
    file.record = std::make_unique<DRX_ConfigObj>("Record");
    u32 code = DRX_ERR_NONE;
    if (!file.record->Load(path.c_str(), &code, &file.type, &file.version)) {
      // Without the user configuration there is nowhere to put the new password, so this ends the
      // run, while an unreadable saved configuration is only skipped.
      if (isUser) return Fail(error, code, "Cannot load the user configuration - " + path);
      DRX_Report()(DRX_LEVEL_WARNING, "%s: Cannot load a saved configuration; it is left as it is - %s", kWhere,
                   path.c_str());
      continue;
    }
    files->push_back(std::move(file));
  }
  return 1;
}

// Seals `plain` under `key` into the field; 0 when it cannot.
int SealInto(DRX_Field* field, const KRL_MachineKey& key, const std::string& plain) {
  std::string sealed;
  // The field's own name goes in as associated data, so the value opens later only when it is read
  // under that same name.
  return KRL_SealWithKey(key, field->GetName(), plain, &sealed) && field->SetValue(sealed.c_str());
}

// Finds a free name for the old key file: first "secret.key.old-YYYYMMDDhhmmss", then the same
// with "-1", "-2" and so on while the name is taken, so a second reset within one second does not
// hit the first kept key.
std::string StampedName(const std::string& path) {
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  DRX_GetDateTime(&date, &time);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, ".old-%04u%02u%02u%02u%02u%02u", static_cast<unsigned>(date.Year),
                static_cast<unsigned>(date.Month), static_cast<unsigned>(date.Day), static_cast<unsigned>(time.Hour),
                static_cast<unsigned>(time.Minute), static_cast<unsigned>(time.Second));
  std::string name = path + stamp;
  DRX_FILE_INFO info;
  for (int i = 1; DRX_GetFileInfo(name.c_str(), 0, &info, nullptr); ++i) {
    name = path + stamp + "-" + std::to_string(i);
  }
  return name;
}

}  // namespace

int KRL_ResetServerPassword(const char* confName, const std::string& password, KRL_SecretReset* result, u32* error) {
  if (result == nullptr) return 0;
  *result = KRL_SecretReset();
  // A password starting with the sealed prefix is refused because it could be mistaken for a
  // sealed text; an embedded NUL would cut it short wherever it is handled as a C string.
  if (password.empty() || password.size() >= DRX_MAX_NAME || password.find('\0') != std::string::npos ||
      password.rfind(KRL_SECRET_PREFIX, 0) == 0) {
    return Fail(error, DRX_ERR_INVALID_ARGUMENT, "The new server password is empty, too long or invalid");
  }
  // Declared at function level so that the lock object lives until the return, through the key
  // change and the last save.
  DRX_FileLock running;
  u32 code = DRX_ERR_NONE;
  if (!KRL_LockServerRun(confName, &running, &code)) {
    if (code == DRX_ERR_FILE_IN_USE) {
      return Fail(error, code, "The server of this configuration is running; stop it first");
    }
    return Fail(error, code, "Cannot take the configuration's run lock (" + DRX_GetErrorText(code) + ")");
  }
  std::string root, userConfig;
  if (!KRL_GetDataRoot(&root, &code) || !KRL_GetUserConfigPath(confName, &userConfig, &code)) {
    return Fail(error, code, "Cannot find the data root");
  }
  if (!DRX_IsFileExists(userConfig.c_str()) && !DRX_IsPathExists(userConfig.c_str())) {
    return Fail(error, DRX_ERR_NOT_FOUND, std::string("There is no user configuration - ") + userConfig);
  }
  std::vector<RecordFile> files;
  if (!LoadFiles(root, confName, userConfig, &files, error)) return 0;

  // The key stays when it opens something; a key that opens nothing is not this root's key.
  result->keyFile = KRL_GetDataPath("secret.key");
  KRL_MachineKey oldKey;
  std::string problem;
  const KRL_KeyFileState state = KRL_ReadKeyFile(result->keyFile, &oldKey, &problem);
  // First walk: it changes nothing and only counts how many of the secrets the old key opens.
  u32 sealedValues = 0, opened = 0;
  for (RecordFile& file : files) {
    KRL_ForEachSecretField(file.record.get(), [&](DRX_Field* field, const std::string&) {
      ++sealedValues;
      std::string plain;
      // oldKey is used only when the key file was read as ready; in any other state each secret
      // counts as not opening.
      if (state == KRL_KeyFileState::kReady && KRL_OpenWithKey(oldKey, field->GetName(), field->GetValue(), &plain)) {
        ++opened;
      }
      KRL_WipeText(&plain);
      return 1;
    });
  }
  KRL_MachineKey key = oldKey;
  // One value that opens is enough to keep the key: with 5 secrets, 1 opening keeps it and 0
  // opening replaces it. A ready key also stays when the files hold no secrets at all, since
  // nothing speaks against it.
  if (state != KRL_KeyFileState::kReady || (sealedValues > 0 && opened == 0)) {
    if (!key.MakeRandom()) return Fail(error, DRX_ERR_IO, "Cannot make a machine key");
    // An existing key file is moved aside before the new one is published, so its bytes survive;
    // when it was missing there is nothing to move and keptKey stays empty.
    if (state != KRL_KeyFileState::kMissing) {
      result->keptKey = StampedName(result->keyFile);
      if (!DRX_MoveFileEx(result->keyFile.c_str(), result->keptKey.c_str(), 0)) return Fail(error, DRX_ERR_IO, std::string("Cannot keep the old machine key aside - ") + result->keyFile);
    }
    if (!KRL_PublishKeyFile(result->keyFile, key, 1, &problem)) {
      return Fail(error, DRX_ERR_IO, std::string("Cannot write the new machine key - ") + result->keyFile + ": " + problem);
    }
    result->newKey = 1;
  }
  // A key remembered by this process may be the one just replaced, so it is dropped before the
  // records are worked on.
  KRL_ForgetSecretKeys();

  for (RecordFile& file : files) {
    bool changed = false;
    bool hasServerPassword = false;
    const int walked = KRL_ForEachSecretField(file.record.get(), [&](DRX_Field* field, const std::string& path) {
      // Only the top-level field of the user configuration gets the new password, whether or not
      // its old value opens. A "ServerPassword" in a saved configuration is treated like the other
      // secrets.
      if (file.userConfig && path == kServerPassword) {
        hasServerPassword = true;
        changed = true;
        return SealInto(field, key, password);
      }
      std::string plain;
      const int opens =
          state == KRL_KeyFileState::kReady && KRL_OpenWithKey(oldKey, field->GetName(), field->GetValue(), &plain);
      int ok = 1;
      // A value the old key does not open is replaced by a sealed empty one and listed; under a
      // kept key, a value that opens is left as it stands.
      if (!opens) {
        ok = SealInto(field, key, "");
        result->blanked.push_back(file.shown + ": " + path);
        changed = true;
      } else if (result->newKey) {
        ok = SealInto(field, key, plain);
        ++result->resealed;
        changed = true;
      }
      KRL_WipeText(&plain);
      return ok;
    });
    // A seal that fails stops the walk, and returning here comes before Save, so this file stays
    // on disk as it was; files saved in earlier rounds stay saved.
    if (!walked) return Fail(error, DRX_ERR_IO, std::string("Cannot seal the secrets of - ") + file.path);
    // The walk visits only fields that have a value, so a user configuration in which it met no
    // server password gets one added here.
    if (file.userConfig && !hasServerPassword) {
      std::string sealed;
      if (!KRL_SealWithKey(key, kServerPassword, password, &sealed) || !file.record->AddField(kServerPassword, sealed)) {
        return Fail(error, DRX_ERR_IO, "Cannot seal the server password");
      }
      changed = true;
    }
    if (!changed) continue;
    if (!file.record->Save(file.path.c_str(), file.type, file.version, &code)) {
      return Fail(error, code, std::string("Cannot save - ") + file.path);
    }
    result->files.push_back(file.path);
  }
  KRL_ForgetSecretKeys();
  if (error != nullptr) *error = DRX_ERR_NONE;
  return 1;
}
