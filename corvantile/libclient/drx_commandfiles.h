// Export of a server's sync commands to XML files in a directory the user chose, one file a
// command, and import of such files into a server. Shared by the console and the network
// manager; every file is written and read through libbase.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "libbase/drx_types.h"

class DRX_CorvantileInterface;
class DRX_SyncConfigUser;
class KRL_Config;

// The file a command is exported to: "<directory>/<name>.xml", the name made safe for a file
// name (DRX_ValidateSafeFileName: "/", "\", ":" ... become "_") and cut on a character
// boundary so that the file name stays within 255 bytes. The name can hold no "/", so the
// file is always directly inside the directory. 0 when the path is too long.
int DRX_BuildCommandFilePath(const std::string& directory, const char* commandName, std::string* path);

// One export into one directory. Each command is fetched and written (ExportXml: a temporary
// file of mode 0600 in the directory, renamed over the target, so a link at the target is
// replaced, never followed). A command that is not written is reported (level 5) and the
// export goes on with the next.
class DRX_CommandExport {
 public:
  // `product` and `user` are the server's configurations (the command is read on them).
  DRX_CommandExport(KRL_Config* product, DRX_SyncConfigUser* user, std::string directory);
  DRX_CommandExport(const DRX_CommandExport&) = delete;
  DRX_CommandExport& operator=(const DRX_CommandExport&) = delete;

  // Fetches the command (`listedName` names it in a report when it cannot be fetched) and
  // writes its file. Two commands whose safe names are the same would write one file: the
  // second is refused. 1 when the file was written.
  int Export(DRX_CorvantileInterface* client, u32 commandId, const char* listedName);
  // Counts a selected command that could not be exported at all (its server is gone or
  // disconnected): the summary then tells it.
  void CountSkipped() { ++count_; }

  u32 GetCount() const { return count_; }
  u32 GetWritten() const { return written_; }
  // "Export Successfully Completed" when every command was written, else
  // "<written> of <count> Sync Commands Exported".
  std::string GetSummary() const;

 private:
  KRL_Config* const product_;
  DRX_SyncConfigUser* const user_;
  const std::string directory_;
  std::set<std::string> paths_;  // written by this export
  u32 count_ = 0;
  u32 written_ = 0;
};

// Imports command files into the server in order: each file is read (ImportXml) into a
// command on the server's configurations; a name the server has already ("Duplicate sync
// command name - <name>") or one that is no file name is reported and passed over; the
// others are added with their settings (DRX_AddServerCommand). A file that cannot be read,
// a server that cannot be asked and a refused add end the import (reported): the commands
// added before stay. 1 when every file was passed, with *imported the number added.
int DRX_ImportCommandFiles(DRX_CorvantileInterface* client, KRL_Config* product, DRX_SyncConfigUser* user,
                           const std::vector<std::string>& files, u32* imported);

// "<count> Sync Command(s) Imported".
std::string DRX_ImportSummary(u32 imported);
