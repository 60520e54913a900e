// DRX_SyncConfigCopy: the queue of copy requests, the copy thread, the three copy modes and
// the upload of the state files.

#include "corvans/cluster/configcopy.h"

#include <cinttypes>
#include <shared_mutex>
#include <vector>

#include "libbase/drx_report.h"
#include "libcore/command/commandlist.h"
#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/state/pairstate.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libcore/protocol/syncconnector.h"
#include "libkrl/krl_config.h"

namespace {

constexpr u32 kPassMs = 100;
constexpr u32 kAllParts = 0xFFFFFFFFu;
constexpr const char* kUploadMethod = "DRX_SyncTaskManager::DoCopyConfiguration";

void DropPartner(DRX_CorvantileInterface* partner) {
  if (partner == nullptr) return;
  partner->GetNetTransport()->Close();
  partner->Destroy();
}

}  // namespace

int DRX_ReachServer(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params, const char* host,
                    u16 port, u32 timeout, const char* silentFormat, DRX_CorvantileInterface** out) {
  // The connector reads the account from a configuration of its own, never from the shared
  // one without its lock, and no lock is held while the network is waited for.
  std::unique_ptr<DRX_SyncConfigUser> account;
  {
    // The product configuration too is changed under this lock.
    std::shared_lock<std::shared_mutex> lock(userConfig->GetConfigLock());
    account = std::make_unique<DRX_SyncConfigUser>(config, params);
    if (!account->IsValid() || !account->SetServerUserName(userConfig->GetServerUserName()) ||
        !account->SetServerPassword(userConfig->GetServerPassword())) {
      return 0;
    }
  }
  DRX_SyncConnector connector(config, account.get(), params);
  u32 productType = 0;
  if (!connector.IsServerRunning(host, port, timeout, &productType)) {
    DRX_Report()(DRX_LEVEL_ERROR, silentFormat, host, static_cast<int>(port));
    return 0;
  }
  return connector.Connect(host, port, timeout, 1, out);
}

DRX_SyncConfigCopy::DRX_SyncConfigCopy(KRL_Config* config, DRX_SyncConfigUser* userConfig, DRX_ConfigObj* params)
    : config_(config), user_config_(userConfig), params_(params) {}

DRX_SyncConfigCopy::~DRX_SyncConfigCopy() { Unlock(__FILE__); }

int DRX_SyncConfigCopy::StartProcess() {
  u32 error = 0;
  return Lock(&error);
}

int DRX_SyncConfigCopy::StopProcess() { return Unlock(__FILE__); }

int DRX_SyncConfigCopy::Enqueue() {
  DRX_SyncClusterOptions options;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    options = *user_config_->GetClusterOptions();
  }
  if (!options.IsSyncConfigEnabled()) return 1;
  if (!options.Validate()) return 0;
  const std::string key = std::string(options.GetSyncConfigHost()) + ":" + std::to_string(options.GetSyncConfigPort());
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.insert_or_assign(key, options);
  }
  queued_.Set();
  return 1;
}

size_t DRX_SyncConfigCopy::GetQueuedCount() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size();
}

u32 DRX_SyncConfigCopy::ThreadFunc() {
  while (GetStopEvent()->Wait(0) != DRX_WAIT_SIGNALED) {
    queued_.Wait(kPassMs);
    std::map<std::string, DRX_SyncClusterOptions> work;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      work.swap(queue_);
    }
    for (const auto& [partner, options] : work) {
      if (GetStopEvent()->Wait(0) == DRX_WAIT_SIGNALED) return 0;
      (DoSyncConfiguration(options) ? copies_ : failures_).fetch_add(1);
    }
  }
  return 0;
}

int DRX_SyncConfigCopy::CheckServerPassword(const char* host) {
  int usable = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    usable = user_config_->IsServerPasswordUsable();
  }
  if (usable) {
    skip_reported_.store(false);
    return 1;
  }
  if (!skip_reported_.exchange(true)) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncConfigCopy: The configuration copy to %s is skipped while the server password cannot be "
                 "opened (the partner is logged in to with this server's account)",
                 host);
  }
  return 0;
}

int DRX_SyncConfigCopy::DoSyncConfiguration(const DRX_SyncClusterOptions& given) {
  DRX_SyncClusterOptions options(given);
  if (!options.IsSyncConfigEnabled()) return 1;
  if (!options.Validate()) return 0;
  const char* name = options.GetSyncConfigName();
  const char* host = options.GetSyncConfigHost();
  const u16 port = options.GetSyncConfigPort();
  if (!CheckServerPassword(host)) return 0;
  int done = 0;
  switch (options.GetSyncConfigMode()) {
    case DRX_SYNC_CONFIG_COPY_ALL: done = DoCopyConfiguration(name, host, port); break;
    case DRX_SYNC_CONFIG_COPY_COMMANDS: done = DoCopyCommands(name, host, port); break;
    case DRX_SYNC_CONFIG_UPDATE: done = DoUpdateConfiguration(name, host, port); break;
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoSyncConfiguration: invalid sync mode - %" PRIu32,
                   options.GetSyncConfigMode());
      return 0;
  }
  if (done) DRX_Report()(DRX_LEVEL_INFO, "Sync Configuration To: %s", host);
  return done;
}

DRX_SyncConfigCopy::Partner DRX_SyncConfigCopy::ConnectPartner(const char* host, u16 port) {
  DRX_CorvantileInterface* partner = nullptr;
  if (!DRX_ReachServer(config_, user_config_, params_, host, port, DRX_CONFIG_COPY_TIMEOUT_MS,
                       "Cannot connect to Corvantile server - %s:%d", &partner)) {
    return Partner(nullptr, DropPartner);
  }
  return Partner(partner, DropPartner);
}

KRL_Config DRX_SyncConfigCopy::CopyProductConfig() {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  return KRL_Config(*config_);
}

std::unique_ptr<DRX_SyncConfigUser> DRX_SyncConfigCopy::CopyOwnConfig(KRL_Config* config) {
  auto copy = std::make_unique<DRX_SyncConfigUser>(config, params_);
  if (!copy->IsValid()) return nullptr;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    if (!copy->SetConfig(config, user_config_, kAllParts)) return nullptr;
  }
  // The partner must not copy back, and no command of the copy is running there.
  copy->GetClusterOptions()->ResetAll();
  copy->GetCommandList()->ResetCommandsStatus();
  return copy;
}

int DRX_SyncConfigCopy::ReadPartnerProductConfig(DRX_CorvantileInterface* partner, KRL_Config* config,
                                                 const char* method) {
  if (partner->GetProductConfig(config)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get dest server product configuration", method);
  return 0;
}

std::unique_ptr<DRX_SyncConfigUser> DRX_SyncConfigCopy::ReadPartnerUserConfig(DRX_CorvantileInterface* partner,
                                                                              KRL_Config* config, const char* method) {
  auto user = std::make_unique<DRX_SyncConfigUser>(config, params_);
  if (user->IsValid() && partner->GetUserConfig(config, user.get())) return user;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get dest server user configuration", method);
  return nullptr;
}

int DRX_SyncConfigCopy::SendConfig(DRX_CorvantileInterface* partner, const char* name, DRX_SyncConfigUser* user,
                                   const char* failure) {
  if (partner->SetSavedConfig(name, user)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s - %s", failure, name);
  return 0;
}

int DRX_SyncConfigCopy::DoCopyConfiguration(const char* name, const char* host, u16 port) {
  Partner partner = ConnectPartner(host, port);
  if (partner == nullptr) return 0;
  KRL_Config config = CopyProductConfig();
  std::unique_ptr<DRX_SyncConfigUser> copy = CopyOwnConfig(&config);
  if (copy == nullptr) return 0;
  if (!SendConfig(partner.get(), name, copy.get(),
                  "DRX_SyncTaskManager::DoCopyConfiguration: Cannot set Corvantile server configuration")) {
    return 0;
  }
  return UploadStateFiles(partner.get(), name, copy->GetCommandList());
}

int DRX_SyncConfigCopy::DoCopyCommands(const char* name, const char* host, u16 port) {
  Partner partner = ConnectPartner(host, port);
  if (partner == nullptr) return 0;
  static constexpr const char* kMethod = "DRX_SyncTaskManager::DoCopyCommands";
  KRL_Config partnerConfig(KRL_PRODUCT_SERVER);
  if (!ReadPartnerProductConfig(partner.get(), &partnerConfig, kMethod)) return 0;
  std::unique_ptr<DRX_SyncConfigUser> target = ReadPartnerUserConfig(partner.get(), &partnerConfig, kMethod);
  if (target == nullptr) return 0;
  DRX_SyncCommandList* commands = target->GetCommandList();
  commands->ClearAll();
  int copied = 0;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    copied = commands->SetContent(user_config_->GetCommandList());
  }
  if (!copied) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoCopyCommands: Cannot copy command list.");
    return 0;
  }
  commands->ResetCommandsStatus();
  if (!SendConfig(partner.get(), name, target.get(),
                  "DRX_SyncTaskManager::DoCopyCommands: Cannot set Corvantile server configuration")) {
    return 0;
  }
  return UploadStateFiles(partner.get(), name, commands);
}

int DRX_SyncConfigCopy::DoUpdateConfiguration(const char* name, const char* host, u16 port) {
  Partner partner = ConnectPartner(host, port);
  if (partner == nullptr) return 0;
  KRL_Config config = CopyProductConfig();
  std::unique_ptr<DRX_SyncConfigUser> source = CopyOwnConfig(&config);
  if (source == nullptr) return 0;
  static constexpr const char* kMethod = "DRX_SyncTaskManager::DoUpdateConfiguration";
  KRL_Config partnerConfig(KRL_PRODUCT_SERVER);
  if (!ReadPartnerProductConfig(partner.get(), &partnerConfig, kMethod)) return 0;
  auto target = std::make_unique<DRX_SyncConfigUser>(&partnerConfig, params_);
  if (!target->IsValid()) return 0;
  if (!partner->GetSavedConfig(name, &partnerConfig, target.get())) {
    // No saved configuration of that name yet: the partner's own options, no commands.
    target = ReadPartnerUserConfig(partner.get(), &partnerConfig, kMethod);
    if (target == nullptr) return 0;
    target->GetClusterOptions()->ResetAll();
    target->GetCommandList()->ResetCommandsStatus();
    target->GetCommandList()->ClearAll();
  }
  DRX_SyncCommandList* targets = target->GetCommandList();
  DRX_SyncCommandList* sources = source->GetCommandList();
  for (auto* item = sources->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    DRX_SyncCommand* existing = nullptr;
    if (targets->GetCommand(command->GetName(), &existing) && existing != nullptr) {
      if (!existing->SetContent(command)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoUpdateConfiguration: Cannot update sync command - %s",
                     command->GetName());
        return 0;
      }
    } else if (!targets->AddCommand(command, nullptr)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncTaskManager::DoUpdateConfiguration: Cannot add sync command - %s",
                   command->GetName());
      return 0;
    }
  }
  if (!SendConfig(partner.get(), name, target.get(),
                  "DRX_SyncClusterOptionsDlg::DoUpdateConfiguration: Cannot set Corvantile server configuration")) {
    return 0;
  }
  return UploadStateFiles(partner.get(), name, sources);
}

int DRX_SyncConfigCopy::UploadStateFiles(DRX_CorvantileInterface* partner, const char* name,
                                         DRX_SyncCommandList* commands) {
  // What to upload is read under the configuration's lock first; the transfers run without it.
  struct Upload {
    std::string command;
    u32 pair_id;
    std::string local;
  };
  std::vector<Upload> uploads;
  {
    std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
    for (auto* item = commands->GetHead(); item != nullptr; item = item->GetNext()) {
      DRX_SyncCommand* command = item->GetData();
      u32 state = 0;
      char text[DRX_MAX_PATH] = "";
      if (!user_config_->CheckSyncState(command->GetId(), &state, text, sizeof text)) {
        DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot check command sync state for - %s", kUploadMethod,
                     command->GetName());
        return 0;
      }
      if (state != 1) continue;
      for (auto* pairItem = command->GetPairList()->GetHead(); pairItem != nullptr; pairItem = pairItem->GetNext()) {
        const DRX_SyncPair* pair = pairItem->GetData();
        // A stateful pair keeps its state in a file on each server.
        if (!DRX_SyncPairState::IsStatefulPair(pair->GetSyncMode(), pair->GetDest2Mode())) continue;
        u32 fileState = 0;
        std::string local;
        if (!user_config_->GetStateFileName(command->GetId(), pair->GetId(), &fileState, &local)) {
          DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get state file name for %s (Pair=%" PRIu32 ")\n", kUploadMethod,
                       command->GetName(), pair->GetId());
          return 0;
        }
        if (fileState == 1) uploads.push_back({command->GetName(), pair->GetId(), local});
      }
    }
  }
  for (const Upload& upload : uploads) {
    u32 status = 0;
    std::string remote;
    if (!partner->GetConfigStateFileName(name, upload.command.c_str(), upload.pair_id, &status, &remote)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot get state file name for %s (Pair=%" PRIu32 ")\n", kUploadMethod,
                   upload.command.c_str(), upload.pair_id);
      return 0;
    }
    u32 error = 0;
    if (!partner->GetNetTransport()->UploadFile(upload.local.c_str(), remote.c_str(), 1, &error, nullptr)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot upload state file (ERR:%" PRIu32 ") - %s", kUploadMethod, error,
                   upload.local.c_str());
      return 0;
    }
  }
  return 1;
}
