// Copying between two servers: a configuration (current or saved) as a saved configuration
// of the destination or as its current one with all its commands, and the saved pair states
// of stateful commands, which travel through a private local directory removed at the end.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "corvantile.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_privatedir.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/state/pairstate.h"

namespace {

// Pair modes that keep a state file: two-way with saved state, and the second destination's
// stateful mode.
constexpr u32 kStatefulSyncMode = 8;
constexpr u32 kStatefulDest2Mode = 9;
// SetUserConfig parts that a configuration sync copies besides the commands: the options
// (0x1), the advanced options (0x20), the accounts (0x400, where the login may set them) and
// the network shares (0x800), never the monitors, history or cluster.
constexpr u32 kSyncConfigurationParts = 0xC21;
// The state check's answer for a command whose states can be copied.
constexpr u32 kStateUsable = 1;

bool IsStatefulPair(const DRX_SyncPair* pair) {
  return pair->GetSyncMode() == kStatefulSyncMode || pair->GetDest2Mode() == kStatefulDest2Mode;
}

// One end of a state copy: a command of a server's current configuration (config empty) or
// of one of its saved configurations.
struct StateEnd {
  DRX_CorvantileInterface* client;
  const char* host;
  std::string config;
  u32 commandId;
  std::string commandName;
};

// The server's name of the state file of one pair; 0 after the message.
int StateFileName(const StateEnd& end, u32 pairId, u32* status, std::string* file) {
  const int answered = end.config.empty()
                           ? end.client->GetStateFileName(end.commandId, pairId, status, file)
                           : end.client->GetConfigStateFileName(end.config.c_str(), end.commandName.c_str(), pairId,
                                                                status, file);
  if (!answered) std::printf("%s: cannot get state file name for sync pair %lu\n", end.host, static_cast<unsigned long>(pairId));
  return answered;
}

// Copies the state files of the stateful pairs of `command` (the source's) from one end to
// the other through a file in `dir`; a pair whose file the source does not have is passed
// over. The destination makes each file the state of its own command's pair, or refuses it
// (another pair's, damaged): that pair's line goes to *refused and the other pairs go on.
// `where` names the step in the reports of a failed transfer. 0 after the message of a
// failure that ends the word.
int CopyStateFiles(const StateEnd& from, const StateEnd& to, DRX_SyncCommand* command, const std::string& dir,
                   const char* where, std::string* refused) {
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncPair* pair = item->GetData();
    if (pair == nullptr || !IsStatefulPair(pair)) continue;
    u32 status = 0;
    std::string remote;
    if (!StateFileName(from, pair->GetId(), &status, &remote)) return 0;
    if (status != 1) continue;
    const std::string local =
        DRX_JoinPath(dir, DRX_Format("%lu_%lu.bin", static_cast<unsigned long>(from.commandId),
                                     static_cast<unsigned long>(pair->GetId())));
    struct RemoveLocal {
      const std::string& path;
      ~RemoveLocal() { DRX_DeleteFile(path.c_str()); }
    } removeLocal{local};
    u32 error = 0;
    if (!from.client->GetNetTransport()->DownloadFile(remote.c_str(), local.c_str(), 1, &error, nullptr)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot download state file (ERR:%lu) - %s", where,
                   static_cast<unsigned long>(error), remote.c_str());
      return 0;
    }
    std::string target;
    if (!StateFileName(to, pair->GetId(), &status, &target)) return 0;
    DRX_NetTransport* transport = to.client->GetNetTransport();
    if (transport->UploadFile(local.c_str(), target.c_str(), 1, &error, nullptr)) continue;
    if (DRX_IsStateRefusal(error) || error == DRX_ERR_XFER_REFUSED) {
      const std::string reason = transport->GetLastErrorText().empty() ? DRX_GetErrorText(error)
                                                                       : transport->GetLastErrorText();
      *refused += DRX_Format("%s: cannot place the state file of sync pair %lu of %s - %s\n", to.host,
                             static_cast<unsigned long>(pair->GetId()),
                             DRX_FormatPrintable(command->GetName()).c_str(), DRX_FormatPrintable(reason).c_str());
      continue;
    }
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot upload state file (ERR:%lu) - %s", where,
                 static_cast<unsigned long>(error), target.c_str());
    return 0;
  }
  return 1;
}

// After the copy: the destination's own check of the command's state. When the state is not
// valid there, or the destination cannot be asked, *refused (when it says nothing yet) gets the
// line that says so.
void CheckCopiedState(const StateEnd& to, std::string* refused) {
  if (!refused->empty()) return;
  u32 state = 0;
  std::string text;
  const int checked = to.config.empty()
                          ? to.client->CheckSyncState(to.commandId, &state, &text)
                          : to.client->CheckConfigSyncState(to.config.c_str(), to.commandName.c_str(), &state, &text);
  if (!checked) {
    *refused = DRX_Format("%s: Cannot check sync state for command - %s\n", to.host,
                          DRX_FormatPrintable(to.commandName).c_str());
  } else if (state != kStateUsable) {
    *refused = DRX_Format("%s: %s\n", to.host, DRX_FormatPrintable(text).c_str());
  }
}

// The private directory the state files pass through; 0 after the message.
int MakeStateDir(DRX_PrivateTempDir* dir, const char* where) {
  if (dir->Create("corvantile-state-")) return 1;
  std::printf("%s: Cannot get temp directory.\n", where);
  return 0;
}

}  // namespace

int DRX_Corvantile::ReadHostOption(const char* word, const char* missing, std::string* host) {
  int tooLong = 0;
  if (GetOptionValue(word, host, DRX_MAX_NAME, &tooLong) && !host->empty()) return 1;
  if (!tooLong) std::printf("%s", missing);
  return 0;
}

int DRX_Corvantile::ServerSyncState(DRX_CorvantileInterface* source, DRX_CorvantileInterface* dest,
                                    const char* sourceHost, const char* destHost, const char* name) {
  static constexpr const char* kWhere = "DRX_Corvantile::ServerSyncState";
  u32 sourceId = 0, destId = 0, status = 0;
  if (!source->GetCommandInfoByName(name, &sourceId, &status)) {
    std::printf("Cannot communicate with Corvantile Server - %s\n", sourceHost);
    return 0;
  }
  if (!dest->GetCommandInfoByName(name, &destId, &status)) {
    std::printf("Cannot communicate with Corvantile Server - %s\n", destHost);
    return 0;
  }
  u32 state = 0;
  std::string text;
  if (!source->CheckSyncState(sourceId, &state, &text)) {
    std::printf("%s: Cannot check sync state for command - %s\n", sourceHost, name);
    return 0;
  }
  if (state != kStateUsable) {
    std::printf("%s: %s\n", sourceHost, DRX_FormatPrintable(text).c_str());
    return 0;
  }
  DRX_SyncCommand sourceCommand(GetUserConfig()), destCommand(GetUserConfig());
  if (!source->GetCommand(sourceId, &sourceCommand)) {
    std::printf("%s: cannot get sync command - %s\n", sourceHost, name);
    return 0;
  }
  if (!dest->GetCommand(destId, &destCommand)) {
    std::printf("%s: cannot get sync command - %s\n", destHost, name);
    return 0;
  }
  if (!sourceCommand.Compare(&destCommand)) {
    std::printf("%s - source and destination sync commands are not identical\n", name);
    return 0;
  }
  DRX_PrivateTempDir dir;
  if (!MakeStateDir(&dir, kWhere)) return 0;
  const StateEnd to{dest, destHost, "", destId, name};
  std::string refused;
  if (!CopyStateFiles({source, sourceHost, "", sourceId, name}, to, &sourceCommand, dir.GetPath(), kWhere, &refused)) {
    return 0;
  }
  CheckCopiedState(to, &refused);
  std::printf("%s", refused.c_str());
  return refused.empty() ? 1 : 0;
}

int DRX_Corvantile::ServerSyncStateWord() {
  std::string name, from, to;
  if (!ReadWordValue("Sync command name is missing.\n", &name)) return 0;
  if (!ReadHostOption("from", "From Corvantile server host name is missing.\n", &from)) return 0;
  if (!ReadHostOption("to", "To Corvantile server host name is missing.\n", &to)) return 0;
  DRX_ServerClient source, dest;
  if (!ConnectServer(&source, 0, from.c_str()) || !ConnectServer(&dest, 0, to.c_str())) return 0;
  if (!ServerSyncState(source.get(), dest.get(), from.c_str(), to.c_str(), name.c_str())) return 0;
  source.reset();
  dest.reset();
  std::printf("\n%s - state synchronized from %s to %s\n", name.c_str(), from.c_str(), to.c_str());
  return 1;
}

int DRX_Corvantile::ServerCopyConfigurationWord() {
  static constexpr const char* kWhere = "DRX_Corvantile::ServerCopyConfig";
  std::string from, to, as, configName;
  if (!ReadHostOption("from", "\nPlease, specify the source host name or an IP address.\n", &from)) return 0;
  if (!ReadHostOption("to", "\nPlease, specify the destination host name or an IP address.\n", &to)) return 0;
  if (!ReadHostOption("as", "\nPlease, specify the destination configuration name.\n", &as)) return 0;
  if (IsOption(GetCurrentWord()->word) && !GetOptionValue(GetCurrentWord()->word, &configName, DRX_MAX_NAME)) return 0;
  DRX_ServerClient source, dest;
  if (!ConnectServer(&source, 0, from.c_str()) || !ConnectServer(&dest, 0, to.c_str())) return 0;

  KRL_Config sourceConfig(KRL_PRODUCT_SERVER);
  if (!source->GetProductConfig(&sourceConfig)) {
    std::printf("Cannot get source configuration from - %s\n", from.c_str());
    return 0;
  }
  std::unique_ptr<DRX_SyncConfigUser> copy = NewUserConfig(&sourceConfig);
  if (!configName.empty()) {
    if (!copy || !source->GetSavedConfig(configName.c_str(), &sourceConfig, copy.get())) {
      std::printf("Cannot get '%s' configuration from - %s\n", configName.c_str(), from.c_str());
      return 0;
    }
  } else if (!copy || !source->GetUserConfig(&sourceConfig, copy.get())) {
    std::printf("Cannot get current server configuration from - %s\n", from.c_str());
    return 0;
  }
  // The copy neither takes over the source's cluster role nor claims runs it does not have.
  copy->GetClusterOptions()->ResetAll();
  copy->GetCommandList()->ResetCommandsStatus();
  if (!dest->SetSavedConfig(as.c_str(), copy.get())) {
    std::printf("Cannot set '%s' configuration to - %s\n", as.c_str(), to.c_str());
    return 0;
  }
  std::printf("%s - configuration copied from %s to %s as - %s\n", configName.empty() ? "CURRENT" : configName.c_str(),
              from.c_str(), to.c_str(), as.c_str());
  if (!IsOption("state")) return 1;

  std::printf("\n");
  DRX_PrivateTempDir dir;
  if (!MakeStateDir(&dir, kWhere)) return 0;
  int allPlaced = 1;
  for (auto* item = copy->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    u32 state = 0;
    std::string text;
    const int checked = configName.empty() ? source->CheckSyncState(command->GetId(), &state, &text)
                                           : source->CheckConfigSyncState(configName.c_str(), command->GetName(),
                                                                          &state, &text);
    if (!checked) {
      std::printf("Cannot check command sync state for - %s\n",
                  DRX_FormatPrintable(configName.empty() ? from.c_str() : command->GetName()).c_str());
      return 0;
    }
    if (state != kStateUsable) continue;
    const StateEnd fromEnd{source.get(), from.c_str(), configName, command->GetId(), command->GetName()};
    const StateEnd toEnd{dest.get(), to.c_str(), as, command->GetId(), command->GetName()};
    std::string refused;
    if (!CopyStateFiles(fromEnd, toEnd, command, dir.GetPath(), kWhere, &refused)) return 0;
    CheckCopiedState(toEnd, &refused);
    if (!refused.empty()) {
      std::printf("%s", refused.c_str());
      allPlaced = 0;
      continue;
    }
    std::printf("%s - File Synchronization State Updated\n", DRX_FormatPrintable(command->GetName()).c_str());
  }
  return allPlaced;
}

int DRX_Corvantile::ServerSyncConfigurationWord() {
  std::string from, to;
  if (!ReadHostOption("from", "Source Corvantile server host name is missing.\n", &from)) return 0;
  if (!ReadHostOption("to", "Destination Corvantile server host name is missing.\n", &to)) return 0;
  const int withState = IsOption("state");
  DRX_ServerClient source, dest;
  if (!ConnectServer(&source, 0, from.c_str()) || !ConnectServer(&dest, 0, to.c_str())) return 0;

  KRL_Config sourceConfig(KRL_PRODUCT_SERVER), destConfig(KRL_PRODUCT_SERVER);
  if (!source->GetProductConfig(&sourceConfig)) {
    std::printf("Cannot get source configuration from - %s\n", from.c_str());
    return 0;
  }
  std::unique_ptr<DRX_SyncConfigUser> sourceUser = NewUserConfig(&sourceConfig);
  if (!sourceUser || !source->GetUserConfig(&sourceConfig, sourceUser.get())) {
    std::printf("Cannot get source product configuration from - %s\n", from.c_str());
    return 0;
  }
  if (!dest->GetProductConfig(&destConfig)) {
    std::printf("Cannot get destination configuration from - %s\n", to.c_str());
    return 0;
  }
  std::unique_ptr<DRX_SyncConfigUser> destUser = NewUserConfig(&destConfig);
  if (!destUser || !dest->GetUserConfig(&destConfig, destUser.get())) {
    std::printf("Cannot get destination product configuration from - %s\n", to.c_str());
    return 0;
  }

  // Every later failure leaves the destination with a way back: its configuration as it was.
  const std::string kept = KeepServerConfiguration(dest.get(), to.c_str());
  if (kept.empty()) return 0;
  // The copy is staged on the destination as a saved configuration of this copy's own name,
  // with the state files of its commands, and the destination takes it in one step: cut off
  // anywhere before, the destination keeps its commands, and removes the staging itself. A
  // failure deletes this copy's staging, never another's.
  const std::string staging = UnusedConfigurationName(dest.get(), DRX_SYNC_STAGING_SUFFIX);
  const auto fail = [&](const std::string& message, u32 mark) {
    std::printf("%s", message.c_str());
    if (mark != DRX_INVALID_ID) DRX_ShowServerReasons(dest.get(), mark);
    dest->DeleteConfig(staging.c_str());
    ShowKeptConfiguration(kept);
    return 0;
  };
  sourceConfig.SetProductType(destConfig.GetProductType());
  DRX_SyncCommandList* commands = sourceUser->GetCommandList();
  commands->ResetCommandsStatus();
  if (!DRX_AcceptListCount(commands->Count(), "sync commands")) {
    ShowKeptConfiguration(kept);
    return 0;
  }
  const u32 stageMark = DRX_MarkServerLog(dest.get());
  if (!dest->SetSavedConfig(staging.c_str(), sourceUser.get())) {
    return fail(DRX_Format("Cannot stage the configuration of %s as the saved configuration %s on - %s\n",
                           from.c_str(), staging.c_str(), to.c_str()),
                stageMark);
  }
  // Per command: whether its state travelled, and the lines of the pairs the destination
  // refused.
  std::vector<bool> stateCopied;
  std::vector<std::string> stateRefused;
  if (withState) {
    DRX_PrivateTempDir dir;
    if (!MakeStateDir(&dir, "DRX_Corvantile::ServerSyncState")) return fail("", DRX_INVALID_ID);
    for (auto* item = commands->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      u32 state = 0;
      std::string text;
      if (!source->CheckSyncState(command->GetId(), &state, &text)) {
        return fail(DRX_Format("Cannot check command sync state for - %s\n", from.c_str()), DRX_INVALID_ID);
      }
      stateCopied.push_back(state == kStateUsable);
      stateRefused.emplace_back();
      if (state != kStateUsable) continue;
      const StateEnd fromEnd{source.get(), from.c_str(), "", command->GetId(), command->GetName()};
      const StateEnd toEnd{dest.get(), to.c_str(), staging, command->GetId(), command->GetName()};
      if (!CopyStateFiles(fromEnd, toEnd, command, dir.GetPath(), "DRX_Corvantile::ServerSyncState",
                          &stateRefused.back())) {
        return fail(DRX_Format("Cannot sync command state for - %s\n", command->GetName()), DRX_INVALID_ID);
      }
    }
  }
  // The commit takes this copy's staging by its own name, so a success is the list staged here.
  const u32 commitMark = DRX_MarkServerLog(dest.get());
  if (!dest->CommitConfig(staging.c_str(), kSyncConfigurationParts)) {
    return fail(DRX_Format("Cannot set product configuration to - %s\n", to.c_str()), commitMark);
  }
  dest->DeleteConfig(staging.c_str());
  std::printf("Corvantile Product Configuration Updated\n");
  // The commit numbered the commands anew and gave each its state: each is asked for by its
  // name there.
  int allPlaced = 1;
  size_t index = 0;
  for (auto* item = commands->GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    const std::string name = DRX_FormatPrintable(item->GetData()->GetName());
    std::printf("%s - File Synchronization Command Updated\n", name.c_str());
    if (index >= stateCopied.size() || !stateCopied[index]) continue;
    std::string& refused = stateRefused[index];
    StateEnd placed{dest.get(), to.c_str(), "", DRX_INVALID_ID, item->GetData()->GetName()};
    u32 status = 0;
    if (refused.empty() && !dest->GetCommandInfoByName(placed.commandName.c_str(), &placed.commandId, &status)) {
      refused = DRX_Format("Cannot communicate with Corvantile Server - %s\n", to.c_str());
    }
    CheckCopiedState(placed, &refused);
    if (refused.empty()) {
      std::printf("%s - File Synchronization State Updated\n", name.c_str());
    } else {
      std::printf("%s", refused.c_str());
      allPlaced = 0;
    }
  }
  TrimKeptConfigurations(dest.get());
  source.reset();
  dest.reset();
  std::printf("\n%s - configuration synchronized to - %s\n", from.c_str(), to.c_str());
  return allPlaced;
}

int DRX_Corvantile::ServerConfigurationCheckStateWord() {
  std::string configName, commandName;
  if (!ReadWordValue("\nPlease, specify the name of the saved configuration to check.\n", &configName)) return 0;
  if (IsOption("command") && !GetOptionValue("command", &commandName, DRX_MAX_NAME)) return 0;
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  KRL_Config serverConfig(KRL_PRODUCT_SERVER);
  if (!client->GetProductConfig(&serverConfig)) {
    std::printf("Cannot get product configuration\n");
    return 0;
  }
  std::unique_ptr<DRX_SyncConfigUser> saved = NewUserConfig(&serverConfig);
  if (!saved || !client->GetSavedConfig(configName.c_str(), &serverConfig, saved.get())) {
    std::printf("Cannot get saved configuration - %s\n", configName.c_str());
    return 0;
  }
  const auto check = [&](const char* command) {
    u32 state = 0;
    std::string text;
    if (!client->CheckConfigSyncState(configName.c_str(), command, &state, &text)) {
      std::printf("Cannot check sync state for command - %s\n", command);
      return 0;
    }
    std::printf("%s\n", DRX_FormatPrintable(text).c_str());
    return 1;
  };
  if (!commandName.empty()) {
    if (!saved->GetCommandList()->GetCommand(commandName.c_str(), nullptr)) {
      std::printf("Invalid sync command name - %s\n", commandName.c_str());
      return 0;
    }
    return check(commandName.c_str());
  }
  for (auto* item = saved->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    if (!check(item->GetData()->GetName())) return 0;
  }
  return 1;
}
