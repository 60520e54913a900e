// Export and import of sync command XML files.
#include "libclient/drx_commandfiles.h"


#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libclient/drx_servercommands.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/protocol/corvantileinterface.h"

namespace drx_commandfiles {

// Writes sync commands fetched from a server to XML files, and adds commands read from such files
// to a server. An export object takes one command per Export call and keeps the counts and the set
// of written paths for the summary and the check against clashing names; a failed command does not
// stop the next call. The import is one loop over the files that passes over unusable names but
// ends at the first file or server failure.
constexpr char kExtension[] = ".xml";
// A file name takes at most 255 bytes; the name made safe leaves room for the extension.
constexpr u32 kSafeNameSize = 255 - (sizeof(kExtension) - 1) + 1;

}  // namespace drx_commandfiles

int DRX_BuildCommandFilePath(const std::string& directory, const char* commandName, std::string* path) {
  // The same rule as DRX_ValidateSafeFileName, into a buffer that keeps the file name within
  // 255 bytes with its extension (a longer name is cut on a character boundary).
  char safe[drx_commandfiles::kSafeNameSize] = "";
  // The buffer holds 252 bytes: 255 less the 4 of ".xml", plus one for the terminator, so a safe
  // name of 251 bytes still fits whole.
  DRX_NormalizeFileName(commandName, safe, sizeof(safe));
  std::string folder;
  if (!DRX_NormalizePath(directory, &folder, DRX_NORMALIZE_ABSOLUTE)) return 0;
  const std::string joined = DRX_JoinPath(folder, std::string(safe) + drx_commandfiles::kExtension);
  // The length must stay below DRX_MAX_PATH, so a path of exactly that size is refused too; *path
  // is written only on success.
  if (joined.empty() || joined.size() >= DRX_MAX_PATH) return 0;
  *path = joined;
  return 1;
}

DRX_CommandExport::DRX_CommandExport(KRL_Config* product, DRX_SyncConfigUser* user, std::string directory)
    : product_(product), user_(user), directory_(std::move(directory)) {}

int DRX_CommandExport::Export(DRX_CorvantileInterface* client, u32 commandId, const char* listedName) {
  // Counted before the first step that can fail, so the summary shows a failed command as missing.
  ++count_;
  DRX_SyncCommand command(user_);
  if (!client->GetCommand(commandId, &command)) {
    DRX_Report()(5, "DRX_CommandExport::Export: Cannot get sync command - %s", listedName);
    return 0;
  }
  std::string path;
  if (!DRX_BuildCommandFilePath(directory_, command.GetName(), &path)) {
    DRX_Report()(5, "DRX_CommandExport::Export: Cannot export command - %s: the file path is too long",
                 command.GetName());
    return 0;
  }
  // The path is claimed before the file is written: "a/b" and "a:b" both become "a_b.xml", and the
  // second must not replace the first.
  if (!paths_.insert(path).second) {
    DRX_Report()(5, "DRX_CommandExport::Export: Cannot export command - %s: another command of this export was "
                    "written to %s",
                 command.GetName(), path.c_str());
    return 0;
  }
  if (!command.ExportXml(product_, path.c_str())) {
    // Gives the claim back, so a later command with the same safe name can still be written.
    paths_.erase(path);
    DRX_Report()(5, "DRX_CommandExport::Export: Cannot export command - %s", command.GetName());
    return 0;
  }
  ++written_;
  return 1;
}

std::string DRX_CommandExport::GetSummary() const {
  // An export of nothing, 0 of 0, also counts as complete.
  if (written_ == count_) return "Export Successfully Completed";
  return std::to_string(written_) + " of " + std::to_string(count_) + " Sync Commands Exported";
}

int DRX_ImportCommandFiles(DRX_CorvantileInterface* client, KRL_Config* product, DRX_SyncConfigUser* user,
                           const std::vector<std::string>& files, u32* imported) {
  *imported = 0;
  for (const std::string& file : files) {
    std::string path;
    DRX_SyncCommand command(user);
    if (!DRX_NormalizePath(file, &path, DRX_NORMALIZE_ABSOLUTE) || !command.ImportXml(product, path.c_str())) {
      DRX_Report()(5, "DRX_ImportCommandFiles: Cannot load XML command file - %s", file.c_str());
      return 0;
    }
    const char* name = command.GetName();
    u32 exists = 0;
    if (!client->IsCommandExists(name, &exists)) {
      DRX_Report()(5, "DRX_ImportCommandFiles: Unable to communicate with Corvantile server.");
      return 0;
    }
    if (exists == 1) {
      DRX_Report()(5, "DRX_ImportCommandFiles: Duplicate sync command name - %s", name);
      continue;
    }
    if (!DRX_ValidateFileName(name)) {
      DRX_Report()(5, "DRX_ImportCommandFiles: The specified command name contains one\nor more special "
                      "characters: '\\/.:*?<>\"'. - %s",
                   name);
      continue;
    }
    u32 id = 0;
    DRX_AddRefusal refusal = DRX_AddRefusal::kNone;
    std::string reasons;
    if (!DRX_AddServerCommand(client, &command, &id, &refusal, &reasons)) {
      if (refusal == DRX_AddRefusal::kName) {
        DRX_Report()(5, "DRX_ImportCommandFiles: Cannot add sync command - %s", name);
      } else {
        // Without reasons the last three strings are empty and the text ends at the name;
        // otherwise it ends as "name (reasons)".
        DRX_Report()(5, "DRX_ImportCommandFiles: Cannot update sync command - %s%s%s%s", name,
                     reasons.empty() ? "" : " (", reasons.c_str(), reasons.empty() ? "" : ")");
      }
      return 0;
    }
    // Counted file by file, so the caller has the right number even when a later file ends the
    // import with 0.
    ++*imported;
  }
  return 1;
}

std::string DRX_ImportSummary(u32 imported) {
  return std::to_string(imported) + " Sync Command" + (imported == 1 ? "" : "s") + " Imported";
}
