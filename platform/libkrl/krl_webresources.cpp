// The web resource name rule and the install step's copy of a resource directory.
#include "libkrl/krl_webresources.h"

#include <cstring>
#include <string>

#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_paths.h"

namespace {

// A resource larger than this is not one of ours (the largest chart script has ~100 KB).
constexpr u64 kMaxResourceSize = 16u << 20;

void SetError(u32* error, u32 code) {
  // Callers may pass null when they do not want the code.
  if (error != nullptr) *error = code;
}

int ReadResource(const std::string& path, std::string* data, u32* error) {
  DRX_File file;
  u64 size = 0;
  if (!file.Open(path.c_str(), DRX_FILE_MODE_READ | DRX_FILE_NO_FOLLOW, error) || !file.GetFileSize(&size, error)) {
    return 0;
  }
  // Checked before the resize, so an oversized file costs no memory. The limit also keeps the
  // narrowing to u32 in the read loop exact.
  if (size > kMaxResourceSize) {
    SetError(error, DRX_ERR_RECORD_TOO_LARGE);
    return 0;
  }
  data->resize(size);
  u32 done = 0;
  // A read may return less than asked: 100 bytes can arrive as 60 and then 40. An empty file skips
  // the loop and succeeds with empty data.
  for (u64 at = 0; at < size; at += done) {
    if (!file.Read(data->data() + at, static_cast<u32>(size - at), &done, error)) return 0;
    if (done == 0) {  // the file shrank while it was read
      SetError(error, DRX_ERR_IO);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int KRL_IsWebResourceName(const char* name) {
  // Both dot names consist of allowed characters, so the character test below would let them
  // through.
  if (name == nullptr || *name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  const size_t length = std::strlen(name);
  if (length > 255) return 0;
  // The allowed run must span the whole name: "a/b.js" stops after 1 of 6 characters and is
  // refused.
  return std::strspn(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") == length ? 1 : 0;
}

int KRL_InstallWebResources(const KRL_Config* product, const char* fromDir, u32* copied, u32* error) {
  // Set before the first check, so the count is valid on failure too.
  if (copied != nullptr) *copied = 0;
  if (product == nullptr || fromDir == nullptr || *fromDir == '\0' || *product->GetHttpdDir() == '\0') {
    SetError(error, DRX_ERR_INVALID_ARGUMENT);
    return 0;
  }
  DRX_Dir listing;
  // Listed before the web directory is made, so an unreadable source does not create one.
  if (!listing.Parse(fromDir, "*", error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_InstallWebResources: Cannot list the resource directory - %s", fromDir);
    return 0;
  }
  const std::string webDir = product->GetHttpdDir();
  if (!KRL_MakePrivateDir(webDir, error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "KRL_InstallWebResources: Cannot create the web directory - %s", webDir.c_str());
    return 0;
  }
  for (const DRX_DirItem& item : listing) {
    if (item.kind != DRX_DIR_KIND_FILE || item.isLink || !KRL_IsWebResourceName(item.name.c_str())) {
      DRX_Report()(DRX_LEVEL_WARNING, "KRL_InstallWebResources: Not a resource file, passed over - %s",
                   item.path.c_str());
      continue;
    }
    std::string data;
    // The whole file is in memory before its target is written. A failure ends the install, but
    // files copied earlier stay and remain counted in *copied.
    if (!ReadResource(item.path, &data, error)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_InstallWebResources: Cannot read - %s", item.path.c_str());
      return 0;
    }
    // The name rule admits no slash, so the target lies directly in webDir.
    const std::string target = webDir + "/" + item.name;
    if (!DRX_WriteFileAtomic(target.c_str(), data.data(), data.size(), 0, error, 0644)) {
      DRX_Report()(DRX_LEVEL_ERROR, "KRL_InstallWebResources: Cannot write - %s", target.c_str());
      return 0;
    }
    if (copied != nullptr) ++*copied;
  }
  SetError(error, DRX_ERR_NONE);
  return 1;
}
