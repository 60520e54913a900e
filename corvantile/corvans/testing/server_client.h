// What the whole-server tests do as a client: log in as the server account, make commands
// over temporary trees, run them to their end, and read the user configuration a stopped
// server left on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "corvans/tasks/taskmanager.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_tickcount.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/run/processmodes.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_command.h"
#include "libkrl/krl_config.h"

namespace corvans_test {

// The server account's defaults; from loopback the default password is accepted.
inline constexpr const char* kServerUser = "tulmo";
inline constexpr const char* kServerPassword = "tulmo";

// A client logged in as the server account (with `password`) on 127.0.0.1:port, or null (a
// test failure).
inline std::unique_ptr<DRX_CorvantileInterface> LoginClient(u16 port, u32 timeout = 30000,
                                                            const char* password = kServerPassword) {
  auto client = std::make_unique<DRX_CorvantileInterface>();
  u32 error = 0;
  if (client->Connect("127.0.0.1", port, timeout, &error) != 1) {
    ADD_FAILURE() << "connect to " << port << ": " << error;
    return nullptr;
  }
  u32 status = 0, userId = 0, permissions = 0;
  if (client->Login(kServerUser, password, &status, &userId, &permissions) != 1 || status != 1) {
    ADD_FAILURE() << "login refused: " << status;
    return nullptr;
  }
  return client;
}

// Writes `count` files of 100 * (i + 1) bytes into `dir` (made first); their total size.
inline u64 MakeTree(const std::string& dir, u32 count) {
  std::filesystem::create_directories(dir);
  u64 total = 0;
  for (u32 i = 0; i < count; ++i) {
    const size_t size = 100 * (i + 1);
    std::ofstream(dir + "/f" + std::to_string(i) + ".dat") << std::string(size, static_cast<char>('a' + i % 26));
    total += size;
  }
  return total;
}

// Adds a command and gives it one mirror pair src -> dst; its id, or DRX_INVALID_ID with
// `*failure` set (when `failure` is not null).
inline u32 AddPairCommand(DRX_CorvantileInterface* client, const std::string& name, const std::string& src,
                          const std::string& dst, std::string* failure) {
  u32 id = 0;
  if (!client->AddCommand(name.c_str(), &id)) {
    if (failure != nullptr) *failure = "AddCommand " + name;
    return DRX_INVALID_ID;
  }
  DRX_SyncCommand command(nullptr);
  if (!client->GetCommand(id, &command) || !command.ClearPairList() ||
      !command.AddSyncPair(src.c_str(), dst.c_str(), 1, nullptr) || !client->SetCommand(id, &command)) {
    if (failure != nullptr) *failure = "pair of " + name;
    return DRX_INVALID_ID;
  }
  return id;
}

// Renames a command through its record; 1 on success.
inline int RenameCommand(DRX_CorvantileInterface* client, u32 id, const std::string& name) {
  DRX_SyncCommand command(nullptr);
  return client->GetCommand(id, &command) && command.SetName(name.c_str()) && client->SetCommand(id, &command);
}

// The count of error messages in the server's log, as its status says it (what the network
// manager's error badge shows); 0xFFFFFFFF when the status cannot be read.
inline u32 ErrorMessageCount(DRX_CorvantileInterface* client) {
  DRX_ConfigObj* serverRecord = nullptr;
  DRX_ConfigObj* commandsRecord = nullptr;
  const int read = client->GetStatusEx(&serverRecord, &commandsRecord);
  const std::unique_ptr<DRX_ConfigObj> server(serverRecord), commands(commandsRecord);
  u32 errors = 0xFFFFFFFFu;
  if (read && server != nullptr) server->GetField("ErrorMessages", &errors);
  return errors;
}

// Polls the command's status (mode 1) until its state is neither active, pending nor
// paused; the final status, or 0xFFFFFFFF when a call failed or `timeoutMs` ran out.
inline u32 WaitRunEnd(DRX_CorvantileInterface* client, u32 id, tagDRX_SYNC_COMMAND_STATUS* status,
                      u32 timeoutMs = 60000) {
  const u64 until = DRX_GetTickCount64() + timeoutMs;
  while (DRX_GetTickCount64() < until) {
    if (!client->GetCommandStatus(id, 1, status)) return 0xFFFFFFFF;
    const u32 state = status->A;
    if (state != DRX_PROCESS_RUNNING && state != DRX_TASK_PENDING && state != DRX_TASK_PAUSED && state != 10) {
      return state;
    }
    DRX_Event().Wait(20);
  }
  return 0xFFFFFFFF;
}

// Command id -> its record, encoded: what a configuration holds of its commands.
using CommandRecordMap = std::map<u32, std::string>;

inline CommandRecordMap CommandRecords(DRX_SyncCommandList* list) {
  CommandRecordMap records;
  for (auto* item = list->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    DRX_ConfigObj record("Command");
    command->Serialize(&record);
    record.Encode(&records[command->GetId()]);
  }
  return records;
}

// The ids that are in one map only or whose records differ; "" when the maps are equal.
inline std::string Differences(const CommandRecordMap& a, const CommandRecordMap& b) {
  std::string ids;
  for (const auto& [id, record] : a) {
    if (!b.contains(id) || b.at(id) != record) ids += " " + std::to_string(id);
  }
  for (const auto& [id, record] : b) {
    if (!a.contains(id)) ids += " " + std::to_string(id);
  }
  return ids;
}

// Loads the configurations "corvan" in the current data root (with `orDefaults`, the user
// configuration's defaults when it has none) and hands them to `use`; false with a test
// failure when they do not load or `use` fails.
template <class Use>
bool LoadSavedConfig(bool orDefaults, Use use) {
  KRL_Config config(KRL_PRODUCT_SERVER);
  u32 error = 0;
  if (!config.Init("corvan", &error) || !config.LoadConfig(&error)) {
    ADD_FAILURE() << "product configuration: " << error;
    return false;
  }
  DRX_SyncConfigUser user(&config, nullptr);
  int reset = 0;
  if (!user.Init(&config, nullptr) ||
      !(orDefaults ? user.LoadOrResetConfig(&config, &reset) : user.LoadConfig(&config))) {
    ADD_FAILURE() << "the saved user configuration does not load";
    return false;
  }
  return use(&config, &user);
}

// Loads the configuration the server "corvan" saved in the current data root and hands it
// to `read`; false with a test failure when it does not load.
template <class Read>
bool ReadSavedConfig(Read read) {
  return LoadSavedConfig(false, [&](KRL_Config* config, DRX_SyncConfigUser* user) {
    read(config, user);
    return true;
  });
}

// Lets `change` change the user configuration of "corvan" (its defaults when there is none)
// and saves it, so that a server's start finds it so; false with a test failure.
template <class Change>
bool ChangeSavedConfig(Change change) {
  return LoadSavedConfig(true, [&](KRL_Config*, DRX_SyncConfigUser* user) {
    change(user);
    u32 error = 0;
    if (user->SaveConfig(&error)) return true;
    ADD_FAILURE() << "the user configuration is not saved: " << error;
    return false;
  });
}

// The commands of the saved user configuration (empty when it does not load).
inline CommandRecordMap SavedCommands() {
  CommandRecordMap records;
  ReadSavedConfig([&](KRL_Config*, DRX_SyncConfigUser* user) { records = CommandRecords(user->GetCommandList()); });
  return records;
}

// The commands as the server sees them, through the client.
inline CommandRecordMap ServerCommands(DRX_CorvantileInterface* client) {
  DRX_ConfigObj* raw = nullptr;
  if (!client->GetCommandList(&raw) || raw == nullptr) {
    ADD_FAILURE() << "GetCommandList";
    return {};
  }
  std::unique_ptr<DRX_ConfigObj> record(raw);
  DRX_SyncCommandList list(nullptr);
  if (!list.Deserialize(record.get())) ADD_FAILURE() << "the command list does not read";
  return CommandRecords(&list);
}

}  // namespace corvans_test
