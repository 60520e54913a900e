// The conventions every server word shares (the connection options, connect, login and
// their messages, secrets on standard input, a command found by name) and the words that
// list, add, delete and describe a server's sync commands.

#include "serverwords.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "corvantile.h"
#include "libbase/drx_console.h"
#include "libbase/drx_report.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_config.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int DRX_PrintTemplate(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vprintf(format, args);
  va_end(args);
  return written;
}
#pragma GCC diagnostic pop

int DRX_ReadSecretOption(DRX_CmdTool* tool, const char* word, std::string* value, u32 size) {
  value->clear();
  if (size == 0 || !tool->GetOptionText(word, value, size)) return 0;
  if (*value != DRX_SECRET_FROM_INPUT) return 1;
  std::fflush(stdout);  // the word's earlier lines first: the prompt is the user's cue
  if (!DRX_ReadSecretLine(value, size - 1)) {
    std::printf("Cannot read the value of -%s from standard input.\n", word);
    value->clear();
    return 0;
  }
  return 1;
}

int DRX_SplitHostPort(std::string* host, u32* port) {
  *port = 0;
  const size_t colon = host->rfind(':');
  // A host name or an IPv4 address has no colon; an IPv6 address with a port is bracketed.
  if (colon == std::string::npos || colon == 0 || colon + 1 == host->size()) return 0;
  const bool bracketed = (*host)[0] == '[' && (*host)[colon - 1] == ']';
  if (!bracketed && host->find(':') != colon) return 0;
  u32 value = 0;
  for (size_t i = colon + 1; i < host->size(); ++i) {
    const char c = (*host)[i];
    if (c < '0' || c > '9' || value > 0xFFFF) return 0;
    value = value * 10 + static_cast<u32>(c - '0');
  }
  if (value < 1 || value > 0xFFFF) return 0;
  *port = value;
  *host = bracketed ? host->substr(1, colon - 2) : host->substr(0, colon);
  return 1;
}

int DRX_ResolveServerLogin(DRX_CmdTool* tool, DRX_SyncConfigUser* user, const char* host,
                           tagDRX_SERVER_LOGIN* login) {
  *login = tagDRX_SERVER_LOGIN{};
  u32 hostPort = 0;
  if (host != nullptr && *host != '\0') {
    login->host = host;
    DRX_SplitHostPort(&login->host, &hostPort);
  } else if (!tool->GetOptionText("host", &login->host, DRX_MAX_NAME) || login->host.empty()) {
    login->host = user->GetConnectHostName();
  }
  // Ports are 1...65535: anything else given is taken as not given.
  u32 port = 0;
  if (hostPort != 0) {
    login->port = static_cast<u16>(hostPort);
  } else if (tool->GetOption("port", &port) && port >= 1 && port <= 0xFFFF) {
    login->port = static_cast<u16>(port);
  } else if (user->GetConnectControlPort() != 0) {
    login->port = user->GetConnectControlPort();
  } else {
    login->port = KRL_GetControlPort(KRL_PRODUCT_SERVER);
  }
  const int userGiven = tool->GetOptionText("user", &login->user, DRX_MAX_NAME) && !login->user.empty();
  if (!userGiven) login->user = user->GetConnectUserName();

  // A "-" that cannot be read ends the word: nothing else may stand in for what was asked.
  std::string password;
  if (tool->IsOption("password") && !DRX_ReadSecretOption(tool, "password", &password, DRX_MAX_NAME)) return 0;
  const char* variable = std::getenv(DRX_PASSWORD_VARIABLE);
  if (!password.empty()) {
    login->password = password;
  } else if (variable != nullptr && *variable != '\0') {
    login->password = variable;
  } else {
    login->password = user->GetConnectPassword();
  }
  login->explicitCredentials = userGiven && !password.empty() ? 1 : 0;
  return 1;
}

int DRX_Corvantile::ConnectServer(DRX_ServerClient* client, int needExplicitLogin, const char* host) {
  client->reset();
  tagDRX_SERVER_LOGIN login;
  if (!DRX_ResolveServerLogin(this, GetUserConfig(), host, &login)) return 0;
  if (needExplicitLogin && login.host != "localhost" && !login.explicitCredentials) {
    std::printf("The requested operation requires you to explicitly specify\n");
    std::printf("server user name and password or connect to the 'localhost'.\n");
    return 0;
  }
  auto server = std::make_unique<DRX_CorvantileInterface>();
  u32 error = 0;
  if (!server->IsValid() ||
      !server->Connect(login.host.c_str(), login.port, DRX_SERVER_CONNECT_TIMEOUT, &error)) {
    std::printf("\nCannot connect to Corvantile Server - %s:%ld\n", login.host.c_str(), static_cast<long>(login.port));
    return 0;
  }
  u32 status = 0, userId = 0, permissions = 0;
  if (!server->Login(login.user.c_str(), login.password.c_str(), &status, &userId, &permissions)) {
    std::printf("\nCannot login to Corvantile Server - %s@%s\n", login.user.c_str(), login.host.c_str());
    return 0;
  }
  SetServerPermissions(permissions);
  if (status != 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "Corvantile Server authentication failed.");
    DRX_Report()(DRX_LEVEL_ERROR, "Please, login with a valid user name and password.");
    // The server's own word on why, when it gave one (the built-in default password).
    if (!server->GetLoginMessage().empty()) DRX_Report()(DRX_LEVEL_ERROR, "%s", server->GetLoginMessage().c_str());
    return 0;
  }
  u32 productType = 0;
  std::string version, serverHost;
  if (!server->GetServerInfo(&productType, &version, &serverHost)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot get server info");
    return 0;
  }
  SetServerProductType(productType);
  std::printf("Connected To: %s v%s @ %s\n\n", KRL_GetProductName(productType), version.c_str(), serverHost.c_str());
  *client = std::move(server);
  return 1;
}

int DRX_Corvantile::ReadWordValue(const char* missing, std::string* value, u32 size) {
  const char* word = GetCurrentWord() != nullptr ? GetCurrentWord()->word : "";
  int tooLong = 0;
  if (GetOptionValue(word, value, size, &tooLong) && !value->empty()) return 1;
  if (!tooLong) std::printf("%s", missing);
  return 0;
}

int DRX_Corvantile::FindServerCommand(DRX_CorvantileInterface* client, const std::string& name, u32* id) {
  u32 status = 0;
  if (client->GetCommandInfoByName(name.c_str(), id, &status)) return 1;
  std::printf("Invalid command name - %s\n", name.c_str());
  return 0;
}

int DRX_Corvantile::ConnectToCommand(const std::string& name, DRX_ServerClient* client, u32* id) {
  if (ConnectServer(client, 0) && FindServerCommand(client->get(), name, id)) return 1;
  client->reset();
  return 0;
}

int DRX_Corvantile::FetchServerCommand(const std::string& name, DRX_ServerClient* client, DRX_SyncCommand* command,
                                       u32* id) {
  if (!ConnectToCommand(name, client, id)) return 0;
  if (client->get()->GetCommand(*id, command)) return 1;
  std::printf("Cannot get sync command - %s\n", name.c_str());
  client->reset();
  return 0;
}

int DRX_Corvantile::ServerShowCommandsWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 count = 0;
  if (!client->GetCommandCount(&count)) return 0;
  if (count == 0) {
    std::printf("No file synchronization commands defined.\n\n");
    return 1;
  }
  std::printf("%ld File Synchronization Command%s:\n\n", static_cast<long>(count), DRX_Plural(count));
  for (u32 index = 0; index < count; ++index) {
    u32 id = 0, status = 0;
    std::string name;
    if (!client->GetCommandInfo(index, &id, &name, &status)) return 0;
    std::printf("%-3lu %-32s %-10s\n", static_cast<unsigned long>(id), name.c_str(), GetStatusDescription(status));
  }
  return 1;
}

int DRX_Corvantile::ServerAddCommandWord() {
  std::string name, source, dest;
  if (!ReadWordValue("\nSync command name is missing.\n", &name)) return 0;
  int tooLong = 0;
  if (!GetOptionValue("source", &source, DRX_MAX_PATH, &tooLong) || source.empty()) {
    if (!tooLong) std::printf("\nSource directory is missing.\n");
    return 0;
  }
  if (!GetOptionValue("dest", &dest, DRX_MAX_PATH, &tooLong) || dest.empty()) {
    if (!tooLong) std::printf("\nDestination directory is missing.\n");
    return 0;
  }
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 exists = 0;
  if (!client->IsCommandExists(name.c_str(), &exists)) {
    std::printf("Cannot check command status.\n");
    return 0;
  }
  if (exists == 1) {
    std::printf("%s - command already exists.\n", name.c_str());
    return 0;
  }
  u32 id = 0;
  if (!client->AddCommand(name.c_str(), &id)) {
    std::printf("Cannot add sync command\n");
    return 0;
  }
  // A failed step removes the command just added: no empty command stays behind.
  const auto undo = [&](const char* message) {
    std::printf("%s", message);
    client->DeleteCommand(id);
    return 0;
  };
  DRX_SyncCommand command(GetUserConfig());
  if (!client->GetCommand(id, &command)) return undo("Cannot access sync command\n");
  if (!command.AddSyncPair(source.c_str(), dest.c_str(), 0, nullptr)) return undo("Cannot add sync pair\n");
  if (!client->SetCommand(id, &command)) return undo("Cannot update sync command\n");
  std::printf("%s - sync command added.\n", name.c_str());
  return 1;
}

int DRX_Corvantile::ServerDeleteCommandWord() {
  std::string name;
  if (!ReadWordValue("\nSync command name is missing.\n", &name)) return 0;
  DRX_ServerClient client;
  u32 id = 0;
  if (!ConnectToCommand(name, &client, &id)) return 0;
  if (!client->DeleteCommand(id)) {
    std::printf("Cannot delete sync command.\n");
    return 0;
  }
  std::printf("%s - sync command deleted.\n", name.c_str());
  return 1;
}

int DRX_Corvantile::ServerDeleteAllCommandsWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 count = 0;
  if (!client->DeleteAllCommands(&count)) {
    std::printf("Cannot delete sync commands.\n");
    return 0;
  }
  std::printf("%lu - sync command%s deleted.\n", static_cast<unsigned long>(count), DRX_Plural(count));
  return 1;
}

int DRX_Corvantile::ServerCommandInfoWord() {
  std::string name;
  if (!ReadWordValue("\nCommand name is missing.\n", &name)) return 0;
  DRX_ServerClient client;
  DRX_SyncCommand command(GetUserConfig());
  u32 id = 0;
  if (!FetchServerCommand(name, &client, &command, &id)) return 0;
  client.reset();
  std::printf("%s - Sync Command Info\n\n", name.c_str());
  command.ShowInfo();
  return 1;
}
