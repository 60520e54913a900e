// The machine key file: reading it strictly, publishing a new one without a reader ever seeing
// half a key, and the AES-256-GCM seal of one value.
#include "libkrl/krl_machinekey.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_fileinfo.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_io.h"
#include "libbase/drx_path.h"
#include "libbase/drx_system.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_secret.h"

// Reads, creates and replaces the file holding one symmetric key, and uses such a key to seal or
// open single values. Reading accepts a file only after checks on its type, owner, size and
// content, all made on the opened file. Publishing writes a complete temporary file first and then
// gives it the final name. Sealing and opening touch no file: they work on the key the caller
// passes and bind each value to its field name. Every key object wipes its bytes on destruction,
// copies included.
KRL_MachineKey::~KRL_MachineKey() { DRX_Cleanse(bytes.data(), bytes.size()); }

// The bytes start as zeros, so a caller must check the result before using or publishing the key.
int KRL_MachineKey::MakeRandom() { return DRX_RandomBytes(bytes.data(), bytes.size()); }

namespace {

void SetProblem(std::string* problem, const std::string& text) {
  if (problem != nullptr) *problem = text;
}

}  // namespace

// The key is valid only when kReady is returned; after a failed read its bytes may be partly
// overwritten.
KRL_KeyFileState KRL_ReadKeyFile(const std::string& path, KRL_MachineKey* key, std::string* problem) {
  DRX_File file;
  u32 code = DRX_ERR_NONE;
  // Never through a link; a fifo or device standing there is refused without waiting.
  if (!file.Open(path.c_str(), DRX_FILE_MODE_READ | DRX_FILE_NO_FOLLOW, &code)) {
    if (code == DRX_ERR_NOT_FOUND) {
      SetProblem(problem, "it is missing");
      return KRL_KeyFileState::kMissing;
    }
    if (code == DRX_ERR_NOT_SUPPORTED || code == static_cast<u32>(EISDIR)) {
      SetProblem(problem, "it is not a regular file");
    } else {
      SetProblem(problem, "it cannot be opened (" + DRX_GetErrorText(code) + ")");
    }
    return KRL_KeyFileState::kUnusable;
  }
  u32 mode = 0, uid = 0;
  u64 size = 0;
  // Mode, owner and size come from the open handle and not from the path, so they describe the
  // very file read below even if another process publishes a new one meanwhile.
  if (!file.GetModeAndOwner(&mode, &uid, nullptr) || !S_ISREG(mode) || !file.GetFileSize(&size, nullptr)) {
    SetProblem(problem, "it is not a regular file");
    return KRL_KeyFileState::kUnusable;
  }
  if (uid != DRX_GetProcessUserId()) {
    SetProblem(problem, "it belongs to another account");
    return KRL_KeyFileState::kUnusable;
  }
  // The size must match exactly, so a truncated or extended file is refused before any byte is
  // read.
  if (size != key->bytes.size()) {
    SetProblem(problem, "it has a wrong size (" + std::to_string(size) + " bytes)");
    return KRL_KeyFileState::kUnusable;
  }
  // The mask 077 covers all group and other bits: 0640 & 077 is 040 and triggers the change, 0600
  // gives 0.
  if ((mode & 077) != 0) {
    DRX_Report()(DRX_LEVEL_WARNING, "KRL_Secret: Machine key was readable by others; mode set to 0600 - %s",
                 path.c_str());
    file.SetMode(0600, nullptr);
  }
  u32 done = 0;
  if (!file.Read(key->bytes.data(), static_cast<u32>(key->bytes.size()), &done, nullptr) ||
      done != key->bytes.size()) {
    SetProblem(problem, "it cannot be read");
    return KRL_KeyFileState::kUnusable;
  }
  bool zeroes = true;
  for (u8 byte : key->bytes) zeroes = zeroes && byte == 0;
  if (zeroes) {
    // No random generator gives that: the file was wiped, and a key anyone can guess must
    // never seal anything.
    SetProblem(problem, "it holds only zero bytes");
    return KRL_KeyFileState::kUnusable;
  }
  return KRL_KeyFileState::kReady;
}

int KRL_PublishKeyFile(const std::string& path, const KRL_MachineKey& key, int replace, std::string* problem) {
  const std::string temp = path + ".tmp." + std::to_string(DRX_GetProcessId());
  // A leftover with the same process id would make the create-new open below fail.
  DRX_DeleteFile(temp.c_str());
  DRX_File file;
  u32 code = DRX_ERR_NONE;
  if (!file.Open(temp.c_str(), DRX_FILE_WRITE | DRX_FILE_CREATE_NEW | DRX_FILE_NO_FOLLOW | DRX_FILE_PRIVATE, &code)) {
    SetProblem(problem, "it cannot be created (" + DRX_GetErrorText(code) + ")");
    return 0;
  }
  u32 done = 0;
  // Content, mode and flush come before the move, so the final name never leads to an unfinished
  // key.
  int ok = file.Write(key.bytes.data(), static_cast<u32>(key.bytes.size()), &done, &code) &&
           file.SetMode(0600, &code) && file.Flush();
  // A close that fails also counts as a failed write, and the file is then not published.
  if (!file.Close()) ok = 0;
  if (ok) {
    // Without replace an existing key is never replaced: a key made meanwhile by another
    // process wins.
    const u32 flags = replace != 0 ? static_cast<u32>(DRX_MOVEFILE_REPLACE_EXISTING) : 0u;
    tagDRX_FILE_INFO there;
    ok = DRX_MoveFileEx(temp.c_str(), path.c_str(), flags, &code) ||
         (replace == 0 && DRX_GetFileInfo(path.c_str(), DRX_FILEINFO_BASIC, &there, nullptr));
  }
  // Cleans up after a failure or when the temporary name still exists beside the published one;
  // after a rename there is nothing left to delete.
  DRX_DeleteFile(temp.c_str());
  if (!ok) {
    SetProblem(problem, "it cannot be written (" + DRX_GetErrorText(code) + ")");
    return 0;
  }
  // Syncs the directory as well, since flushing a file does not by itself make its new name
  // survive a crash.
  DRX_SyncParentDirectory(path);
  return 1;
}

// The name is authenticated but not stored in the result, so the same name must be given to open
// it. *sealed changes only on success.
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
  // A text shorter than the prefix also compares unequal, so the subtraction below cannot wrap
  // around.
  if (sealed.compare(0, prefix, KRL_SECRET_PREFIX) != 0) return 0;
  std::string bytes;
  if (!DRX_Base64Decode(sealed.data() + prefix, sealed.size() - prefix, &bytes)) return 0;
  // Nonce and tag alone are the shortest valid input: that is a sealed empty text.
  if (bytes.size() < DRX_AEAD_NONCE_SIZE + DRX_AEAD_TAG_SIZE) return 0;
  return DRX_AeadOpen(key.bytes.data(), bytes.data(), bytes.size(), name, std::strlen(name), plain);
}
