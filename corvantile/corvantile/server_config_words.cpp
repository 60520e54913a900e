// The server words of a server's settings and configurations: its login and port, the
// utility's own connection defaults, export and import of the server's whole configuration
// through a file, saved configurations, the saved state of stateful commands, the cluster.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "corvantile.h"
#include "libbase/drx_crypto.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/configlist.h"
#include "libcore/config/userconfigfile.h"
#include "server_word_rows.h"

namespace {

// How many of the saved configurations kept before a replacement stay.
constexpr size_t kBeforeSyncKept = 5;

// The part of this run's own in the names it gives saved configurations: the process id and a
// random number, made once.
const std::string& OwnNamePart() {
  static const std::string part = [] {
    u32 nonce = 0;
    if (!DRX_RandomBytes(&nonce, sizeof nonce)) nonce = static_cast<u32>(DRX_GetAbsTime());
    return DRX_Format("%" PRIu32 "-%08" PRIx32, DRX_GetProcessId(), nonce);
  }();
  return part;
}

// The words that change the server's account or port: the value of the word, and the
// port as a number for server_set_port.
struct AccountWord {
  const char* word;
  const char* missing;
  int (*send)(DRX_CorvantileInterface* client, const std::string& text, u16 port);
  const char* failed;
};

// clang-format off
constexpr AccountWord kAccountWords[] = {
    {"server_set_user", "\nServer user name is missing.\n",
     [](DRX_CorvantileInterface* c, const std::string& text, u16) { return c->SetServerUserName(text.c_str()); },
     "Cannot set server user name.\n"},
    {"server_set_password", "\nServer password is missing.\n",
     [](DRX_CorvantileInterface* c, const std::string& text, u16) { return c->SetServerPassword(text.c_str()); },
     "Cannot set server password.\n"},
    {"server_set_port", "\nServer port number is missing.\n",
     [](DRX_CorvantileInterface* c, const std::string&, u16 port) { return c->SetServerPort(port); },
     "Cannot set server port.\n"},
};
// clang-format on

}  // namespace

std::unique_ptr<DRX_SyncConfigUser> DRX_Corvantile::NewUserConfig(KRL_Config* config) {
  std::unique_ptr<DRX_SyncConfigUser> user(new (std::nothrow) DRX_SyncConfigUser(config, GetOptions()));
  if (!user || !user->IsValid() || !user->InitDefConfig(config)) return nullptr;
  return user;
}

int DRX_Corvantile::FetchServerConfiguration(DRX_CorvantileInterface* client, KRL_Config* config,
                                             std::unique_ptr<DRX_SyncConfigUser>* user) {
  if (!client->GetProductConfig(config)) {
    std::printf("Cannot get product configuration.\n");
    return 0;
  }
  *user = NewUserConfig(config);
  if (!*user || !client->GetUserConfig(config, user->get())) {
    std::printf("Cannot get server configuration.\n");
    return 0;
  }
  return 1;
}

int DRX_Corvantile::ServerAccountWord() {
  const AccountWord* row = DRX_FindWordRow(kAccountWords, GetCurrentWord());
  if (row == nullptr) return NotAvailable();
  const bool isPassword = row == &kAccountWords[1];
  const bool isPort = row == &kAccountWords[2];
  std::string value;
  u16 port = 0;
  if (isPort) {
    // A port of 1...65535, read whole; anything else gets the word's own refusal.
    u32 number = 0;
    if (!IsOption(row->word)) return std::printf("%s", row->missing), 0;
    if (!DRX_ReadNumberOption(this, row->word, 1, 0xFFFF, nullptr, row->missing, &number)) return 0;
    port = static_cast<u16>(number);
  } else if (isPassword) {
    // "-" reads the password from standard input (a line that cannot be read says so).
    if (!IsOption(row->word)) {
      std::printf("%s", row->missing);
      return 0;
    }
    if (!DRX_ReadSecretOption(this, row->word, &value, DRX_MAX_NAME)) return 0;
    if (value.empty()) {
      std::printf("%s", row->missing);
      return 0;
    }
  } else if (!ReadWordValue(row->missing, &value)) {
    return 0;
  }
  DRX_ServerClient client;
  if (!ConnectServer(&client, 1)) return 0;
  if (!row->send(client.get(), value, port)) {
    std::printf("%s", row->failed);
    return 0;
  }
  if (isPort) {
    std::printf("Default server port is set to - %ld\n", static_cast<long>(port));
    std::printf("Restart the server to apply changes.\n");
  } else if (isPassword) {
    // The new password is not shown.
    std::printf("Server password is set to - %s\n", "********");
  } else {
    std::printf("Server user name is set to - %s\n", DRX_FormatPrintable(value).c_str());
  }
  return 1;
}

int DRX_Corvantile::ServerSetDefaultsWord() {
  std::string host, userName, password;
  u16 port = 0;
  if (!DRX_ReadPortOption(this, &port)) return 0;
  if (IsOption("password") && !DRX_ReadSecretOption(this, "password", &password, DRX_MAX_NAME)) return 0;
  // The defaults are the utility's own (its connection profile), never the user
  // configuration that a server on this machine saves over.
  DRX_SyncConfigUser* profile = GetConnectProfile();
  if (profile == nullptr) return 0;
  if (GetOptionText("host", &host, DRX_MAX_NAME) && !host.empty()) profile->SetConnectHostName(host.c_str());
  if (port != 0) profile->SetConnectControlPort(port);
  if (GetOptionText("user", &userName, DRX_MAX_NAME) && !userName.empty()) {
    profile->SetConnectUserName(userName.c_str());
  }
  if (!password.empty()) profile->SetConnectPassword(password.c_str());
  u32 error = 0;
  if (!profile->SaveConfig(&error)) {
    std::printf("Cannot save configuration file.\n");
    return 0;
  }
  std::printf("\nDefault Server Connect Parameters Saved.\n");
  return 1;
}

int DRX_Corvantile::ServerExportConfigurationWord() {
  std::string path;
  if (!ReadWordValue("\nConfiguration file name is missing.\n", &path, DRX_MAX_PATH)) return 0;
  KRL_Config serverConfig(KRL_PRODUCT_SERVER);
  std::unique_ptr<DRX_SyncConfigUser> server;
  {
    DRX_ServerClient client;
    if (!ConnectServer(&client, 0) || !FetchServerConfiguration(client.get(), &serverConfig, &server)) return 0;
  }
  // Written 0600 through a temporary file: an earlier file of the name is kept as ".bak".
  u32 error = 0;
  if (!DRX_ExportUserConfig(server.get(), path.c_str(), &error)) {
    std::printf(error == DRX_ERR_RECORD_BUILD ? "Cannot serialize server configuration.\n"
                                              : "Cannot save server configuration file - %s\n",
                path.c_str());
    return 0;
  }
  std::printf("Corvantile configuration exported to - %s\n", path.c_str());
  return 1;
}

std::string DRX_Corvantile::UnusedConfigurationName(DRX_CorvantileInterface* client, const char* suffix) {
  // Named by the first second from now that no saved configuration has under this run's own
  // part: no other utility gives that name, and a save under a taken name would replace that
  // one.
  DRX_SyncConfigList list(&config_, user_config_.get(), GetOptions());
  std::set<std::string> taken;
  if (client->GetConfigList(&list)) {
    for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) taken.insert(item->GetData()->GetConfigName());
  }
  std::string name;
  for (u64 when = DRX_GetAbsTime(); name.empty() || taken.count(name) != 0; when += DRX_ABS_TIME_SECOND) {
    name = DRX_MakeCopyConfigName(when, OwnNamePart(), suffix);
  }
  return name;
}

std::string DRX_Corvantile::KeepServerConfiguration(DRX_CorvantileInterface* client, const char* host) {
  const std::string name = UnusedConfigurationName(client, DRX_BEFORE_SYNC_SUFFIX);
  if (!client->SaveConfig(name.c_str())) {
    std::printf("Cannot keep the current configuration of - %s\n", host);
    return "";
  }
  return name;
}

void DRX_Corvantile::TrimKeptConfigurations(DRX_CorvantileInterface* client) {
  // Only the newest kept ones stay; their names sort by their time.
  DRX_SyncConfigList list(&config_, user_config_.get(), GetOptions());
  if (!client->GetConfigList(&list)) return;
  std::vector<std::string> kept;
  for (auto* item = list.GetHead(); item != nullptr; item = item->GetNext()) {
    const std::string saved = item->GetData()->GetConfigName();
    if (DRX_IsCopyConfigName(saved, DRX_BEFORE_SYNC_SUFFIX)) kept.push_back(saved);
  }
  std::sort(kept.begin(), kept.end());
  for (size_t i = 0; i + kBeforeSyncKept < kept.size(); ++i) client->DeleteConfig(kept[i].c_str());
}

void DRX_Corvantile::ShowKeptConfiguration(const std::string& kept) {
  std::printf("The previous configuration is kept as the saved configuration - %s\n", kept.c_str());
}

int DRX_Corvantile::ReplacementFailed(DRX_CorvantileInterface* client, const std::string& kept, u32 mark,
                                      const char* failed, bool refusalChangesNothing) {
  // Read before the reasons are asked for: that request is a call of its own.
  const bool refused = client->GetLastFailure() == DRX_CallFailure::kRefused;
  std::printf("%s", failed);
  DRX_ShowServerReasons(client, mark);
  // A refusal changed nothing: the configuration kept for the replacement goes again, so the
  // saved configurations are as they were. Any other failure may have changed something.
  if (refusalChangesNothing && refused && client->DeleteConfig(kept.c_str())) return 0;
  ShowKeptConfiguration(kept);
  return 0;
}

int DRX_Corvantile::ServerImportConfigurationWord() {
  std::string path;
  if (!ReadWordValue("\nConfiguration file name is missing.\n", &path, DRX_MAX_PATH)) return 0;
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  KRL_Config serverConfig(KRL_PRODUCT_SERVER);
  if (!client->GetProductConfig(&serverConfig)) {
    std::printf("Cannot get product configuration.\n");
    return 0;
  }
  std::unique_ptr<DRX_SyncConfigUser> imported = NewUserConfig(&serverConfig);
  DRX_ConfigImportResult read;
  if (imported) DRX_ReadUserConfigExport(&serverConfig, path.c_str(), imported.get(), &read);
  switch (imported ? read.status : DRX_ConfigImportStatus::kUnreadablePart) {
    case DRX_ConfigImportStatus::kRead:
      break;
    case DRX_ConfigImportStatus::kCannotLoad:
      std::printf("Cannot load configuration file - %s\n", path.c_str());
      return 0;
    case DRX_ConfigImportStatus::kInvalidFile:
      std::printf("The specified configuration file is invalid (file type mismatch).\n");
      return 0;
    case DRX_ConfigImportStatus::kProductMismatch:
      std::printf("The specified configuration file is invalid (product type mismatch).\n");
      return 0;
    case DRX_ConfigImportStatus::kUnreadablePart:
    case DRX_ConfigImportStatus::kCannotSeal:
      std::printf("Cannot deserialize server configuration.\n");
      return 0;
  }
  const std::string kept = KeepServerConfiguration(client.get(), client->GetName());
  if (kept.empty()) return 0;
  u32 stopped = 0;
  if (!client->StopAllCommands(&stopped)) {
    std::printf("Cannot stop active commands.\n");
    return 0;
  }
  // The server takes the whole configuration or nothing (SetUserConfig), and says why not.
  const u32 mark = DRX_MarkServerLog(client.get());
  if (!client->SetUserConfig(imported.get(), 0xFFFFFFFFu)) {
    return ReplacementFailed(client.get(), kept, mark, "Cannot import server configuration.\n", true);
  }
  TrimKeptConfigurations(client.get());
  std::printf("Corvantile configuration imported from - %s\n", path.c_str());
  return 1;
}

int DRX_Corvantile::ServerCheckStateWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  const auto check = [&](u32 id, const std::string& name) {
    u32 state = 0;
    std::string text;
    if (!client->CheckSyncState(id, &state, &text)) {
      std::printf("Cannot check sync state for command - %s\n", name.c_str());
      return 0;
    }
    std::printf("%s\n", DRX_FormatPrintable(text).c_str());
    return 1;
  };
  std::string name;
  int tooLong = 0;
  if (GetOptionValue(GetCurrentWord()->word, &name, DRX_MAX_NAME, &tooLong) && !name.empty()) {
    u32 id = 0, status = 0;
    if (!client->GetCommandInfoByName(name.c_str(), &id, &status)) {
      std::printf("Cannot communicate with Corvantile Server.\n");
      return 0;
    }
    return check(id, name);
  }
  if (tooLong) return 0;
  u32 count = 0;
  if (!client->GetCommandCount(&count)) {
    std::printf("Cannot communicate with Corvantile Server.\n");
    return 0;
  }
  if (!DRX_AcceptListCount(count, "sync commands")) return 0;
  if (count == 0) {
    std::printf("No file synchronization commands defined.\n\n");
    return 1;
  }
  std::printf("%lu File Synchronization Command%s:\n\n", static_cast<unsigned long>(count), DRX_Plural(count));
  for (u32 index = 0; index < count; ++index) {
    u32 id = 0, status = 0;
    std::string commandName;
    if (!client->GetCommandInfo(index, &id, &commandName, &status)) {
      std::printf("Cannot communicate with Corvantile Server.\n");
      return 0;
    }
    if (!check(id, commandName)) return 0;
  }
  return 1;
}

int DRX_Corvantile::ServerShowConfigurationsWord() {
  DRX_SyncConfigList list(&config_, user_config_.get(), GetOptions());
  {
    DRX_ServerClient client;
    if (!ConnectServer(&client, 0) || !client->GetConfigList(&list)) return 0;
  }
  list.Show();
  return 1;
}

int DRX_Corvantile::ServerSavedConfigurationWord() {
  const std::string word = GetCurrentWord()->word;
  std::string name;
  if (!ReadWordValue("\nPlease, specify a configuration name.\n", &name)) return 0;
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  const char* done = nullptr;
  if (word == "server_save_configuration") {
    if (!client->SaveConfig(name.c_str())) return 0;
    done = "\n%s - configuration saved.\n";
  } else if (word == "server_delete_configuration") {
    if (!client->DeleteConfig(name.c_str())) return 0;
    done = "\n%s - configuration deleted.\n";
  } else {
    // A name the server does not keep changes nothing: no configuration is kept and no
    // command is stopped for it.
    u32 exists = 0;
    if (!client->IsConfigExists(name.c_str(), &exists)) return 0;
    if (!exists) {
      std::printf("Invalid configuration name - %s\n", name.c_str());
      return 0;
    }
    // Loading replaces every command: the current configuration is kept first.
    const std::string kept = KeepServerConfiguration(client.get(), client->GetName());
    if (kept.empty()) return 0;
    u32 stopped = 0;
    if (!client->StopAllCommands(&stopped)) {
      std::printf("Cannot stop active sync commands.\n");
      return 0;
    }
    const u32 mark = DRX_MarkServerLog(client.get());
    if (!client->LoadConfig(name.c_str())) return ReplacementFailed(client.get(), kept, mark, "", false);
    TrimKeptConfigurations(client.get());
    done = "\n%s - configuration loaded.\n";
  }
  client.reset();
  DRX_PrintTemplate(done, name.c_str());
  return 1;
}

int DRX_Corvantile::ServerEnableClusterWord() {
  std::string monitorHost, normalConfig, backupConfig;
  const struct {
    const char* word;
    std::string* value;
    const char* missing;
  } required[] = {
      {"monitor_host", &monitorHost, "Please, specify a monitor host name.\n"},
      {"normal_config", &normalConfig, "Please, specify a normal configuration name.\n"},
      {"backup_config", &backupConfig, "Please, specify a backup configuration name.\n"},
  };
  for (const auto& option : required) {
    int tooLong = 0;
    if (!GetOptionValue(option.word, option.value, DRX_MAX_NAME, &tooLong) || option.value->empty()) {
      if (!tooLong) std::printf("%s", option.missing);
      return 0;
    }
  }
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  DRX_SyncClusterConfig cluster(&config_, user_config_.get());
  if (!client->GetClusterConfig(&cluster)) return 0;
  if (!cluster.SetMonitorHostName(monitorHost.c_str()) || !cluster.SetBackupConfigName(backupConfig.c_str()) ||
      !cluster.SetNormalConfigName(normalConfig.c_str()) || !client->SetClusterConfig(&cluster)) {
    return 0;
  }
  if (!client->EnableCluster()) {
    std::printf("Cannot enable Corvantile cluster.\n");
    return 0;
  }
  client.reset();
  std::printf("Corvantile cluster enabled.\n");
  return 1;
}

int DRX_Corvantile::ServerDisableClusterWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  if (!client->DisableCluster()) {
    std::printf("Cannot disable Corvantile cluster.\n");
    return 0;
  }
  client.reset();
  std::printf("Corvantile cluster disabled.\n");
  return 1;
}
