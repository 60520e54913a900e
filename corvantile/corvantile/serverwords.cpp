// The conventions every server word shares (the connection options, connect, login and
// their messages, secrets on standard input, a command found by name) and the words that
// list, add, delete and describe a server's sync commands.

#include "serverwords.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "corvantile.h"
#include "libbase/drx_console.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_config.h"

namespace {

// The profile suffix of the utility's own connection defaults (GetConnectProfile).
constexpr const char* kConnectProfileName = "_utility";

}  // namespace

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

// *value is written last, so a refusal leaves the caller's default in place. Both bounds are
// included: within 0 and 65535, "65535" is taken and "65536" refused although it fits a u32.
int DRX_ParseWholeNumber(const std::string& text, u32 low, u32 high, u32* value) {
  u32 number = 0;
  // DRX_ParseU32 takes the whole text, decimal digits only, and refuses what does not fit.
  if (!DRX_ParseU32(text, &number) || number < low || number > high) return 0;
  *value = number;
  return 1;
}

int DRX_ReadNumberOption(DRX_CmdTool* tool, const char* word, u32 low, u32 high, const char* missing,
                         const char* invalid, u32* value) {
  std::string text;
  if (!tool->GetOption(word, &text)) return 1;
  // The comma expression prints and returns 0. With a null `missing` an empty value falls through
  // and is refused with `invalid`.
  if (text.empty() && missing != nullptr) return std::printf("%s", missing), 0;
  if (DRX_ParseWholeNumber(text, low, high, value)) return 1;
  DRX_PrintTemplate(invalid, text.c_str());
  return 0;
}

int DRX_ReadPortOption(DRX_CmdTool* tool, u16* port) {
  // Stays 0 when the option is absent, because DRX_ReadNumberOption then leaves it alone. The
  // bound 0xFFFF keeps the narrowing cast below lossless.
  u32 value = 0;
  if (!DRX_ReadNumberOption(tool, "port", 0, 0xFFFF, "Port number is missing.\n", "Invalid port number - %s\n",
                            &value)) {
    return 0;
  }
  *port = static_cast<u16>(value);
  return 1;
}

int DRX_ReadSecretOption(DRX_CmdTool* tool, const char* word, std::string* value, u32 size) {
  value->clear();
  // Size 0 is refused first: `size - 1` further down would wrap to 4294967295.
  if (size == 0 || !tool->GetOptionText(word, value, size)) return 0;
  if (*value != DRX_SECRET_FROM_INPUT) return 1;
  std::fflush(stdout);  // the word's earlier lines first: the prompt is the user's cue
  if (!DRX_ReadSecretLine(value, size - 1)) {
    std::printf("Cannot read the value of -%s from standard input.\n", word);
    // Otherwise the "-" or part of a line could stay behind in *value and be taken for the secret.
    value->clear();
    return 0;
  }
  return 1;
}

std::string DRX_DescribeConnectFailure(u32 error) {
  switch (error) {
    case ECONNREFUSED:
      return "connection refused";
    case DRX_ERR_NET_HOST:
      return "host not found";
    case DRX_ERR_NET_TLS:
    case DRX_ERR_NET_HANDSHAKE:
    case DRX_ERR_NET_FRAME:
      return "not a Corvantile server";
    case DRX_ERR_NET_PIN:
      return "the server's certificate has changed";
    case DRX_ERR_TIMEOUT:
    case ETIMEDOUT:
      return "no answer within the time-out";
    case DRX_ERR_NET_CLOSED:
      return "the server closed the connection";
    case DRX_ERR_NET_UNANSWERED: {
      // The desktop programs' text of it, as the clause the other causes are (no capital).
      std::string text = DRX_CorvantileProxyCore::DescribeStatusCode(error);
      // tolower is defined only for unsigned char values and EOF, hence the inner cast; a plain
      // char may be negative. Only the first letter changes.
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
    default:
      return DRX_CorvantileProxyCore::DescribeStatusCode(error);
  }
}

// Runs on each way out between Add and Keep. It still needs the connection, so the object must be
// declared after the DRX_ServerClient it uses: locals are destroyed in reverse order.
DRX_AddedServerCommand::~DRX_AddedServerCommand() {
  if (!added_) return;
  // Marked before the delete, so only reasons for this refusal are printed and not those of the
  // step that failed earlier.
  const u32 mark = DRX_MarkServerLog(client_);
  // A connection that broke meanwhile: the server takes its unset add back itself.
  if (client_->DeleteCommand(id_) || client_->GetLastFailure() != DRX_CallFailure::kRefused) return;
  std::printf("Cannot remove the added sync command - %s\n", name_.c_str());
  DRX_ShowServerReasons(client_, mark);
}

// added_ is set only once the server has taken the command, so a refused add leaves the destructor
// nothing to do. One object guards one command: a second Add would replace id_ and leave the first
// unguarded.
int DRX_AddedServerCommand::Add(const char* name, u32* id) {
  if (!client_->AddCommand(name, id)) return 0;
  id_ = *id;
  name_ = name;
  added_ = true;
  return 1;
}

u32 DRX_ShowServerReasons(DRX_CorvantileInterface* client, u32 mark) {
  u32 shown = 0;
  for (const std::string& reason : DRX_GetServerReasons(client, mark)) {
    std::printf("Server: %s\n", DRX_FormatPrintable(reason).c_str());
    ++shown;
  }
  return shown;
}

int DRX_ResolveServerLogin(DRX_CmdTool* tool, DRX_SyncConfigUser* user, const char* host,
                           tagDRX_SERVER_LOGIN* login) {
  *login = tagDRX_SERVER_LOGIN{};
  u32 hostPort = 0;
  if (host != nullptr && *host != '\0') {
    login->host = host;
    // A host that carries its own port 7000 leaves the bare name in login->host and 7000 in
    // hostPort, which then wins over -port.
    DRX_SplitHostPort(&login->host, &hostPort);
  } else if (!tool->GetOptionText("host", &login->host, DRX_MAX_NAME) || login->host.empty()) {
    login->host = user->GetConnectHostName();
  }
  // -port 0 counts as not given; a value that is no port is refused.
  u16 port = 0;
  // Read even when hostPort will win, so a malformed -port is refused in that case too.
  if (!DRX_ReadPortOption(tool, &port)) return 0;
  // The first port that is not 0 wins: with no port in the host, -port 0 and a stored 7000 the
  // result is 7000, while -port 7100 would beat the stored one.
  if (hostPort != 0) {
    login->port = static_cast<u16>(hostPort);
  } else if (port != 0) {
    login->port = port;
  } else if (user->GetConnectControlPort() != 0) {
    login->port = user->GetConnectControlPort();
  } else {
    login->port = KRL_GetControlPort(KRL_PRODUCT_SERVER);
  }
  const int userGiven = tool->GetOptionText("user", &login->user, DRX_MAX_NAME) && !login->user.empty();
  if (!userGiven) login->user = user->GetConnectUserName();

  // A "-" that cannot be read ends the word: nothing else may stand in for what was asked.
  std::string password;
  // DRX_ReadSecretOption returns 0 both for an absent option and for an unreadable secret. Asking
  // IsOption first tells them apart; without it, a word without -password would end here and never
  // reach the environment variable or the profile.
  if (tool->IsOption("password") && !DRX_ReadSecretOption(tool, "password", &password, DRX_MAX_NAME)) return 0;
  const char* variable = std::getenv(DRX_PASSWORD_VARIABLE);
  if (!password.empty()) {
    login->password = password;
  } else if (variable != nullptr && *variable != '\0') {
    login->password = variable;
  } else {
    login->password = user->GetConnectPassword();
  }
  // Tests the local `password`, which only the command line fills, and not login->password, which
  // may hold the environment's or the profile's value.
  login->explicitCredentials = userGiven && !password.empty() ? 1 : 0;
  return 1;
}

int DRX_AcceptListCount(u32 count, const char* what) {
  if (count <= DRX_MAX_LIST_ROWS) return 1;
  std::printf("The server claims %" PRIu32 " %s; this client asks for at most %" PRIu32 " rows of a list.\n", count,
              what, DRX_MAX_LIST_ROWS);
  return 0;
}

DRX_SyncConfigUser* DRX_Corvantile::GetConnectProfile() {
  // Loaded on the first call and then reused; this object stays the owner, so callers must not
  // delete the pointer. A failed load stores nothing, so the next call tries again.
  if (connect_profile_) return connect_profile_.get();
  std::unique_ptr<DRX_SyncConfigUser> profile(new (std::nothrow) DRX_SyncConfigUser(&config_, GetOptions()));
  if (!profile || !profile->IsValid() || !profile->Init(&config_, kConnectProfileName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unable to load the connection profile of the utility.");
    return nullptr;
  }
  const std::string file = profile->GetConfigFileName();
  // A backup without its main file still counts as an existing profile: it goes to
  // LoadOrResetConfig instead of being seeded anew below.
  if (DRX_IsFileExists(file.c_str()) || DRX_IsFileExists((file + ".bak").c_str())) {
    // A damaged profile is kept aside and replaced by the defaults (reported).
    if (!profile->LoadOrResetConfig(&config_, nullptr)) return nullptr;
  } else {
    if (!profile->InitDefConfig(&config_)) {
      DRX_Report()(DRX_LEVEL_ERROR, "Unable to load the connection profile of the utility.");
      return nullptr;
    }
    // Seeded once from the user configuration: a data root whose defaults an earlier version
    // saved there keeps them. A password sealed by another machine's key is not taken.
    DRX_SyncConfigUser* user = GetUserConfig();
    profile->SetConnectHostName(user->GetConnectHostName());
    profile->SetConnectControlPort(user->GetConnectControlPort());
    profile->SetConnectUserName(user->GetConnectUserName());
    if (!user->IsSecretOptionUnopened("ConnectPassword")) profile->SetConnectPassword(user->GetConnectPassword());
    u32 error = 0;
    // A failed save is only a warning, because the seeded values are already in memory and serve
    // this run.
    if (!profile->SaveConfig(&error)) {
      DRX_Report()(DRX_LEVEL_WARNING, "Cannot save the connection profile of the utility (%s) - %s",
                   DRX_GetErrorText(error).c_str(), file.c_str());
    }
  }
  connect_profile_ = std::move(profile);
  return connect_profile_.get();
}

// The text is built at once, while `proxy` still describes this failure, and is collected in
// request_failures_ instead of being printed here.
void DRX_Corvantile::NoteRequestFailure(const DRX_CorvantileProxyCore& proxy) {
  request_failures_.push_back(DRX_Format("Request %s to %s failed: %s.\n", proxy.GetLastRequest(),
                                         DRX_FormatPrintable(proxy.GetFullName()).c_str(),
                                         proxy.DescribeLastFailure().c_str()));
}

// *client is emptied first and filled only by the move at the end, after connect, login and server
// info have all succeeded. On 0 the caller therefore holds no connection, and `server` closes a
// half-made one as it goes out of scope.
int DRX_Corvantile::ConnectServer(DRX_ServerClient* client, int needExplicitLogin, const char* host) {
  client->reset();
  DRX_SyncConfigUser* profile = GetConnectProfile();
  if (profile == nullptr) return 0;
  tagDRX_SERVER_LOGIN login;
  if (!DRX_ResolveServerLogin(this, profile, host, &login)) return 0;
  // Credentials from the environment or the profile are not enough for another host. The exemption
  // compares the exact text "localhost", so this machine under another name still needs -user and
  // -password.
  if (needExplicitLogin && login.host != "localhost" && !login.explicitCredentials) {
    std::printf("The requested operation requires you to explicitly specify\n");
    std::printf("server user name and password or connect to the 'localhost'.\n");
    return 0;
  }
  auto server = std::make_unique<DRX_CorvantileInterface>();
  u32 error = 0;
  if (!server->IsValid() ||
      !server->Connect(login.host.c_str(), login.port, DRX_SERVER_CONNECT_TIMEOUT, &error)) {
    std::printf("\nCannot connect to Corvantile Server - %s:%ld (%s)\n", login.host.c_str(),
                static_cast<long>(login.port), DRX_DescribeConnectFailure(error).c_str());
    return 0;
  }
  // Set before Login, so failed requests from the login onward are noted. The lambda keeps `this`,
  // so the client must not outlive this DRX_Corvantile.
  server->SetFailureObserver([this](const DRX_CorvantileProxyCore& proxy) { NoteRequestFailure(proxy); });
  u32 status = 0, userId = 0, permissions = 0;
  if (!server->Login(login.user.c_str(), login.password.c_str(), &status, &userId, &permissions)) {
    std::printf("\nCannot login to Corvantile Server - %s@%s\n", login.user.c_str(), login.host.c_str());
    return 0;
  }
  SetServerPermissions(permissions);
  // Two kinds of failure: Login returning 0 above means the request itself failed, while a status
  // other than 1 means the server answered and did not accept the account.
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
  server->SetReplyTimeout(request_timeout_);
  std::printf("Connected To: %s v%s @ %s\n\n", KRL_GetProductName(productType), DRX_FormatPrintable(version).c_str(),
              DRX_FormatPrintable(serverHost).c_str());
  *client = std::move(server);
  return 1;
}

int DRX_Corvantile::ReadWordValue(const char* missing, std::string* value, u32 size) {
  // A server word carries its value itself, so the option to read is the current word's own name.
  // An empty value counts as missing; one that is too long does not get the `missing` line.
  const char* word = GetCurrentWord() != nullptr ? GetCurrentWord()->word : "";
  int tooLong = 0;
  if (GetOptionValue(word, value, size, &tooLong) && !value->empty()) return 1;
  if (!tooLong) std::printf("%s", missing);
  return 0;
}

int DRX_FindCommandId(DRX_CorvantileInterface* client, const std::string& name, u32* id) {
  u32 status = 0;
  if (client->GetCommandInfoByName(name.c_str(), id, &status)) return 1;
  // Only the server's refusal says that there is no such command; any other failure is told
  // with its own cause (DRX_Corvantile::NoteRequestFailure).
  if (client->GetLastFailure() == DRX_CallFailure::kRefused) std::printf("Invalid command name - %s\n", name.c_str());
  return 0;
}

int DRX_Corvantile::FindServerCommand(DRX_CorvantileInterface* client, const std::string& name, u32* id) {
  return DRX_FindCommandId(client, name, id);
}

int DRX_Corvantile::ConnectToCommand(const std::string& name, DRX_ServerClient* client, u32* id) {
  // The && keeps the lookup away from a null client after a failed connect. On 0 the client is
  // reset, so a caller never holds a connection without a valid id.
  if (ConnectServer(client, 0) && FindServerCommand(client->get(), name, id)) return 1;
  client->reset();
  return 0;
}

int DRX_Corvantile::FetchServerCommand(const std::string& name, DRX_ServerClient* client, DRX_SyncCommand* command,
                                       u32* id) {
  // On success the connection stays open and *id belongs to it, so a word can go on to work with
  // the command it fetched.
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
  if (!client->GetCommandCount(&count) || !DRX_AcceptListCount(count, "sync commands")) return 0;
  if (count == 0) {
    std::printf("No file synchronization commands defined.\n\n");
    return 1;
  }
  std::printf("%ld File Synchronization Command%s:\n\n", static_cast<long>(count), DRX_Plural(count));
  // One request per row, counted from 0. A row that fails ends the word with 0 after the rows
  // already printed.
  for (u32 index = 0; index < count; ++index) {
    u32 id = 0, status = 0;
    std::string name;
    if (!client->GetCommandInfo(index, &id, &name, &status)) return 0;
    std::printf("%-3lu %-32s %-10s\n", static_cast<unsigned long>(id), DRX_FormatPrintable(name).c_str(),
                GetStatusDescription(status));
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
  // A pair whose directories are one path never reaches the server.
  DRX_SyncCommand probe(GetUserConfig());
  // The probe is never sent to the server. A pair that AddSyncPair itself refuses passes silently
  // here; the same call on the fetched command below reports a refusal.
  if (probe.AddSyncPair(source.c_str(), dest.c_str(), 0, nullptr) && !CheckCommandPairs(&probe)) return 0;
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
  const u32 addMark = DRX_MarkServerLog(client.get());
  DRX_AddedServerCommand added(client.get());
  if (!added.Add(name.c_str(), &id)) {
    std::printf("Cannot add sync command\n");
    DRX_ShowServerReasons(client.get(), addMark);
    return 0;
  }
  // A failed step removes the command just added (`added`): no empty command stays behind.
  DRX_SyncCommand command(GetUserConfig());
  if (!client->GetCommand(id, &command)) return std::printf("Cannot access sync command\n"), 0;
  if (!command.AddSyncPair(source.c_str(), dest.c_str(), 0, nullptr)) return std::printf("Cannot add sync pair\n"), 0;
  // The server judges the pair (absolute directories, its allowed roots) and says why.
  const u32 mark = DRX_MarkServerLog(client.get());
  if (!client->SetCommand(id, &command)) {
    std::printf("Cannot update sync command\n");
    DRX_ShowServerReasons(client.get(), mark);
    return 0;
  }
  added.Keep();
  std::printf("%s - sync command added.\n", name.c_str());
  return 1;
}

int DRX_Corvantile::ServerDeleteCommandWord() {
  std::string name;
  if (!ReadWordValue("\nSync command name is missing.\n", &name)) return 0;
  DRX_ServerClient client;
  u32 id = 0;
  // DeleteCommand takes an id, so the name has to be looked up over the same connection first; an
  // unknown name ends the word here.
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
  // One request covers all of them; `count` comes from the server's answer, so the line below
  // prints what the server reports and not a local tally.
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
  // ShowInfo works on the fetched command and is given no client, so the connection is closed
  // before the printing starts.
  client.reset();
  std::printf("%s - Sync Command Info\n\n", name.c_str());
  command.ShowInfo();
  return 1;
}
