// The words that move sync commands between a server and XML command files here: export one
// command or all of them, import one file or every XML file of a directory (adding the
// command or replacing the one of the same name).

#include <cinttypes>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "corvantile.h"
#include "libbase/drx_dir.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/synccommand.h"

namespace {

// Reads a path option (at most 4095 bytes); 0 after `missing` when it is absent or empty, or
// after the too-long message.
int ReadPathOption(DRX_CmdTool* tool, const char* word, const char* missing, std::string* path) {
  int tooLong = 0;
  if (tool->GetOptionValue(word, path, DRX_MAX_PATH, &tooLong) && !path->empty()) return 1;
  if (!tooLong) std::printf("%s", missing);
  return 0;
}

// Fetches the server's command `id` and writes it to `path` (a new file of mode 0600 put in
// place at once: a link at `path` is replaced, never followed); 0 after the message.
int ExportServerCommand(DRX_CorvantileInterface* client, KRL_Config* product, DRX_SyncCommand* command, u32 id,
                        const char* name, const std::string& path) {
  if (!client->GetCommand(id, command)) {
    std::printf("Cannot get sync command - %s\n", DRX_FormatPrintable(name).c_str());
    return 0;
  }
  if (!command->ExportXml(product, path.c_str())) {
    std::printf("Cannot save XML file  - %s\n", DRX_FormatPrintable(path).c_str());
    return 0;
  }
  std::printf("%s - sync command exported to - %s\n", DRX_FormatPrintable(name).c_str(),
              DRX_FormatPrintable(path).c_str());
  return 1;
}

// Reads an XML command file; 0 after the message. The reader holds the command's name to the
// rule of command names, which the server applies too: a name that cannot be a file name
// ("a:b", "v1.2") is a command's name all the same, as export writes it under a safe file name.
int LoadCommandFile(KRL_Config* product, DRX_SyncCommand* command, const std::string& path) {
  if (command->ImportXml(product, path.c_str())) return 1;
  std::printf("Cannot load XML file - %s\n", path.c_str());
  return 0;
}

// Stores the command on the server: as a new command, or over the one of the same name
// (which keeps its id). 0 after the message (a pair whose directories are one path is
// refused before the server is asked); a refused store changes nothing on the server: a
// command added for it goes again, one it was to replace keeps its content.
int StoreServerCommand(DRX_Corvantile* app, DRX_CorvantileInterface* client, DRX_SyncCommand* command) {
  if (!DRX_Corvantile::CheckCommandPairs(command)) return 0;
  const char* name = command->GetName();
  u32 exists = 0, id = 0;
  if (!client->IsCommandExists(name, &exists)) {
    std::printf("Unable to communicate with Corvantile server.\n");
    return 0;
  }
  DRX_AddedServerCommand added(client);
  if (exists != 1) {
    if (!added.Add(name, &id)) {
      std::printf("Cannot add sync command - %s\n", name);
      return 0;
    }
  } else if (!app->FindServerCommand(client, name, &id)) {
    return 0;
  }
  const u32 mark = DRX_MarkServerLog(client);
  if (!client->SetCommand(id, command)) {
    std::printf("Cannot update sync command - %s\n", name);
    DRX_ShowServerReasons(client, mark);
    return 0;
  }
  added.Keep();
  std::printf("%s - sync command imported.\n", name);
  return 1;
}

}  // namespace

int DRX_Corvantile::ServerExportCommandWord() {
  std::string name, file;
  if (!ReadWordValue("Sync command name is missing.\n", &name) ||
      !ReadPathOption(this, "file", "XML File name is missing.\n", &file)) {
    return 0;
  }
  DRX_ServerClient client;
  u32 id = 0;
  if (!ConnectToCommand(name, &client, &id)) return 0;
  DRX_SyncCommand command(GetUserConfig());
  return ExportServerCommand(client.get(), GetConfig(), &command, id, name.c_str(), file);
}

int DRX_Corvantile::ServerExportAllCommandsWord() {
  std::string dir;
  if (!ReadPathOption(this, "dir", "Output directory name is missing.\n", &dir)) return 0;
  if (!DRX_IsPathExists(dir.c_str())) {
    std::printf("Output directory does not exist - %s\n", dir.c_str());
    return 0;
  }
  DRX_ServerClient client;
  u32 count = 0;
  if (!ConnectServer(&client, 0) || !client->GetCommandCount(&count) ||
      !DRX_AcceptListCount(count, "sync commands")) {
    return 0;
  }
  if (count == 0) {
    std::printf("No file synchronization commands configured.\n\n");
    return 1;
  }
  std::printf("Exporting %ld File Synchronization Command%s:\n\n", static_cast<long>(count), DRX_Plural(count));
  DRX_SyncCommand command(GetUserConfig());
  std::set<std::string> written;
  for (u32 index = 0; index < count; ++index) {
    u32 id = 0, status = 0;
    std::string name;
    if (!client->GetCommandInfo(index, &id, &name, &status)) {
      std::printf("Cannot get command info for command - %lu\n", static_cast<unsigned long>(index));
      return 0;
    }
    // The name comes from the server: made a plain file name, so the file stays in `dir`.
    // Two names that give the same file name (a:b, a_b) must not write over each other's
    // export: the later one adds its command id.
    char fileName[DRX_MAX_NAME] = {};
    DRX_NormalizeFileName((name + ".xml").c_str(), fileName, sizeof fileName);
    if (!written.insert(fileName).second) {
      DRX_NormalizeFileName(DRX_Format("%s_%" PRIu32 ".xml", name.c_str(), id).c_str(), fileName, sizeof fileName);
      written.insert(fileName);
    }
    if (!ExportServerCommand(client.get(), GetConfig(), &command, id, name.c_str(), DRX_JoinPath(dir, fileName))) {
      return 0;
    }
  }
  return 1;
}

int DRX_Corvantile::ServerImportCommandWord() {
  std::string file;
  if (!ReadPathOption(this, "file", "XML file name is missing.\n", &file)) return 0;
  if (!DRX_IsFileExists(file.c_str())) {
    std::printf("XML file does not exist - %s\n", file.c_str());
    return 0;
  }
  DRX_SyncCommand command(GetUserConfig());
  if (!LoadCommandFile(GetConfig(), &command, file)) return 0;
  DRX_ServerClient client;
  return ConnectServer(&client, 0) && StoreServerCommand(this, client.get(), &command);
}

int DRX_Corvantile::ServerImportCommandsWord() {
  std::string dir;
  if (!ReadPathOption(this, "dir", "XML commands directory name is missing.\n", &dir)) return 0;
  if (!DRX_IsPathExists(dir.c_str())) {
    std::printf("XML commands directory does not exist - %s\n", dir.c_str());
    return 0;
  }
  DRX_Dir listing;
  u32 error = 0;
  if (!listing.Parse(dir.c_str(), "*.xml", &error)) {
    std::printf("Cannot parse XML commands directory - %s\n", dir.c_str());
    return 0;
  }
  std::vector<std::string> files;
  for (u32 i = 0; i < listing.GetCount(); ++i) {
    if (listing.GetItem(i)->kind == DRX_DIR_KIND_FILE) files.push_back(listing.GetItem(i)->path);
  }
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  std::printf("Importing %ld File Synchronization Command%s:\n\n", static_cast<long>(files.size()),
              DRX_Plural(files.size()));
  // The first file that fails ends the word; the commands imported before it stay.
  for (const std::string& file : files) {
    DRX_SyncCommand command(GetUserConfig());
    if (!LoadCommandFile(GetConfig(), &command, file) || !StoreServerCommand(this, client.get(), &command)) return 0;
  }
  return 1;
}
