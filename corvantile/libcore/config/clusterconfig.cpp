// Cluster settings and configuration-copy options: defaults, checked setters, records and
// the cluster settings file.
#include "libcore/config/clusterconfig.h"

#include <cinttypes>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_recordtext.h"

namespace {

// Reads a load or copy mode: absent keeps the member; a value that is no number or above
// `max` keeps it too, with a warning.
void ReadMode(DRX_ConfigObj* record, const char* key, u32 max, u32* member, const char* where) {
  // An absent key returns before the read, so a record without it causes no warning; only a value
  // that is present but unusable is reported.
  if (!record->IsFieldExists(key)) return;
  u32 value = 0;
  // The value is read into a local first and copied only after the range test, so a number above
  // `max` never reaches the member. `max` itself is accepted.
  if (record->GetField(key, &value) == 1 && value <= max) {
    *member = value;
    return;
  }
  // Reached both when the read fails and when the number is too large. The member has not been
  // touched yet, so the warning prints the value that stays in force.
  DRX_Report()(DRX_LEVEL_WARNING, "%s: invalid %s - kept %" PRIu32, where, key, *member);
}

// Reads a 0/1 flag stored as a number; any non-zero value counts as 1.
void ReadFlag(DRX_ConfigObj* record, const char* key, int* member) {
  u32 value = 0;
  // A field that is absent or cannot be read leaves the flag alone; a stored 0 gives 0 and a
  // stored 5 gives 1.
  if (record->GetField(key, &value) == 1) *member = value != 0;
}

// Shared by the mode setters. `max` is the highest accepted mode, so a mode of max + 1 is refused
// with an error and the member keeps its old value.
int SetMode(u32 mode, u32 max, u32* member, const char* where) {
  if (mode > max) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: invalid mode - %" PRIu32, where, mode);
    return 0;
  }
  *member = mode;
  return 1;
}

// Shared by the text setters of both classes, which gives names, the command, the directory and
// the address the same DRX_MAX_NAME limit that the Deserialize methods use. The result of
// KRL_StoreText is passed on unchanged.
int SetName(std::string* member, const char* text, const char* where) {
  return KRL_StoreText(member, text, DRX_MAX_NAME, KRL_TEXT_REFUSE, where);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// DRX_SyncClusterConfig

DRX_SyncClusterConfig::DRX_SyncClusterConfig(KRL_Config* config, DRX_SyncConfigUser* userConfig)
    : config_(config), user_config_(userConfig) {
  // The port default comes from a function call, so it is set here; a later Deserialize replaces
  // it if the record carries MonitorPortNumber.
  d_.monitor_port_number = KRL_GetControlPort(KRL_PRODUCT_SERVER);
}

// The base is built fresh instead of being copied from `other`. The two configuration pointers are
// copied as pointers, so both objects refer to the same configurations, while the settings in d_
// are separate.
DRX_SyncClusterConfig::DRX_SyncClusterConfig(const DRX_SyncClusterConfig& other)
    : DRX_Object(), config_(other.config_), user_config_(other.user_config_), d_(other.d_) {}

// The configuration pointers change along with the settings, so a later Save or Load uses the
// directory of the other object's configuration. The base part is not assigned.
DRX_SyncClusterConfig& DRX_SyncClusterConfig::operator=(const DRX_SyncClusterConfig& other) {
  config_ = other.config_;
  user_config_ = other.user_config_;
  d_ = other.d_;
  return *this;
}

int DRX_SyncClusterConfig::SetMonitorHostName(const char* name) {
  return SetName(&d_.monitor_host_name, name, "DRX_SyncClusterConfig::SetMonitorHostName");
}
int DRX_SyncClusterConfig::SetCustomCommand(const char* command) {
  return SetName(&d_.custom_command, command, "DRX_SyncClusterConfig::SetCustomCommand");
}
// The upper limit has to stay the same as the one Deserialize passes to ReadMode, or a mode
// accepted here would be dropped when the saved file is read again.
int DRX_SyncClusterConfig::SetSwitchOverMode(u32 mode) {
  return SetMode(mode, DRX_CLUSTER_ADD_COMMANDS, &d_.switch_over_mode, "DRX_SyncClusterConfig::SetSwitchOverMode");
}
int DRX_SyncClusterConfig::SetSwitchBackMode(u32 mode) {
  return SetMode(mode, DRX_CLUSTER_ADD_COMMANDS, &d_.switch_back_mode, "DRX_SyncClusterConfig::SetSwitchBackMode");
}
int DRX_SyncClusterConfig::SetBackupConfigName(const char* name) {
  return SetName(&d_.backup_config_name, name, "DRX_SyncClusterConfig::SetBackupConfigName");
}
int DRX_SyncClusterConfig::SetNormalConfigName(const char* name) {
  return SetName(&d_.normal_config_name, name, "DRX_SyncClusterConfig::SetNormalConfigName");
}
int DRX_SyncClusterConfig::SetEmailAddress(const char* address) {
  return SetName(&d_.email_address, address, "DRX_SyncClusterConfig::SetEmailAddress");
}
int DRX_SyncClusterConfig::SetLogDirectory(const char* directory) {
  return SetName(&d_.log_directory, directory, "DRX_SyncClusterConfig::SetLogDirectory");
}
int DRX_SyncClusterConfig::SetBackupServerName(const char* name) {
  return SetName(&d_.backup_server_name, name, "DRX_SyncClusterConfig::SetBackupServerName");
}

// Each key read by Deserialize must be written here under the same spelling, since a key that is
// not found there silently keeps the old setting. Flags are cast to u32 because ReadFlag reads
// them as that type.
int DRX_SyncClusterConfig::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  // An object without a configuration is written as belonging to the server product.
  const u32 productType = config_ != nullptr ? config_->GetProductType() : KRL_PRODUCT_SERVER;
  // Deserialize refuses a record without this field, so it is needed even though Save also hands
  // the same type to the file itself.
  record->AddField("FileType", DRX_CLUSTER_CONFIG_FILE_TYPE);
  record->AddField("ProductType", productType);
  record->AddField("ClusterEnabled", static_cast<u32>(d_.cluster_enabled));
  record->AddField("MonitorHostName", d_.monitor_host_name);
  record->AddField("MonitorPortNumber", d_.monitor_port_number);
  record->AddField("MonitorFrequency", d_.monitor_frequency);
  record->AddField("ExecuteCustomCommand", static_cast<u32>(d_.execute_custom_command));
  record->AddField("CustomCommand", d_.custom_command);
  record->AddField("SwitchOverTime", d_.switch_over_time);
  record->AddField("SwitchBackTime", d_.switch_back_time);
  record->AddField("SwitchOverMode", d_.switch_over_mode);
  record->AddField("SwitchBackMode", d_.switch_back_mode);
  record->AddField("BackupConfigName", d_.backup_config_name);
  record->AddField("NormalConfigName", d_.normal_config_name);
  record->AddField("EnableSwitchBack", static_cast<u32>(d_.enable_switch_back));
  record->AddField("SendNotifications", static_cast<u32>(d_.send_notifications));
  record->AddField("EmailAddress", d_.email_address);
  record->AddField("SaveErrorLog", static_cast<u32>(d_.save_error_log));
  record->AddField("LogDirectory", d_.log_directory);
  record->AddField("DisableIfBackupActive", static_cast<u32>(d_.disable_if_backup_active));
  record->AddField("BackupServerName", d_.backup_server_name);
  return 1;
}

int DRX_SyncClusterConfig::Deserialize(DRX_ConfigObj* record) {
  static constexpr const char* kWhere = "DRX_SyncClusterConfig::Deserialize";
  if (record == nullptr) return 0;
  u32 fileType = 0;
  // The type is tested before anything is read, so a record of another kind leaves all settings as
  // they were.
  if (record->GetField("FileType", &fileType) != 1 || fileType != DRX_CLUSTER_CONFIG_FILE_TYPE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterConfig::Deserialize: file type is invalid (%" PRIu32 ")", fileType);
    return 0;
  }
  // The copy starts from the current settings, so keys missing from the record keep their values.
  // The fields are read into the copy and d_ is replaced in one step at the end.
  Data next = d_;
  ReadFlag(record, "ClusterEnabled", &next.cluster_enabled);
  KRL_ReadText(record, "MonitorHostName", &next.monitor_host_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  record->GetField("MonitorPortNumber", &next.monitor_port_number);
  record->GetField("MonitorFrequency", &next.monitor_frequency);
  ReadFlag(record, "ExecuteCustomCommand", &next.execute_custom_command);
  KRL_ReadText(record, "CustomCommand", &next.custom_command, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  record->GetField("SwitchOverTime", &next.switch_over_time);
  record->GetField("SwitchBackTime", &next.switch_back_time);
  ReadMode(record, "SwitchOverMode", DRX_CLUSTER_ADD_COMMANDS, &next.switch_over_mode, kWhere);
  ReadMode(record, "SwitchBackMode", DRX_CLUSTER_ADD_COMMANDS, &next.switch_back_mode, kWhere);
  KRL_ReadText(record, "BackupConfigName", &next.backup_config_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  KRL_ReadText(record, "NormalConfigName", &next.normal_config_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  ReadFlag(record, "EnableSwitchBack", &next.enable_switch_back);
  ReadFlag(record, "SendNotifications", &next.send_notifications);
  KRL_ReadText(record, "EmailAddress", &next.email_address, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  ReadFlag(record, "SaveErrorLog", &next.save_error_log);
  KRL_ReadText(record, "LogDirectory", &next.log_directory, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  ReadFlag(record, "DisableIfBackupActive", &next.disable_if_backup_active);
  KRL_ReadText(record, "BackupServerName", &next.backup_server_name, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  d_ = std::move(next);
  return 1;
}

// An empty result means there is no usable path; Save and Load both test for it and fail.
std::string DRX_SyncClusterConfig::GetClusterFileName() const {
  const std::string dir = KRL_GetOwnDir(config_, KRL_CONF_DIR_CONFIG);
  // Without this return the join would go on with an empty directory, and the file name would no
  // longer be tied to the configuration's own directory.
  if (dir.empty()) return dir;
  const std::string name = DRX_JoinPath(dir, "cluster.tdx");
  // The length must stay below DRX_MAX_PATH: a path of exactly that many characters already counts
  // as too long and gives the empty result.
  return name.size() < DRX_MAX_PATH ? name : std::string();
}

int DRX_SyncClusterConfig::Save() {
  const std::string fileName = GetClusterFileName();
  DRX_ConfigObj record("SyncClusterConfig");
  u32 error = 0;
  // The steps run left to right and stop at the first failure: the directory must exist before the
  // file is written, and the record must be filled before it is saved.
  if (fileName.empty() || !KRL_MakePrivateDir(DRX_SplitFileName(fileName).directory, &error) ||
      !Serialize(&record) ||
      !record.Save(fileName.c_str(), DRX_CLUSTER_CONFIG_FILE_TYPE, DRX_RECORD_VERSION, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterConfig::Save: Cannot save cluster config file - %s",
                 fileName.c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncClusterConfig::Load() {
  const std::string fileName = GetClusterFileName();
  if (fileName.empty()) return 0;
  // A missing file counts as success: nothing has been saved yet, and the current settings stay in
  // force.
  if (!DRX_IsFileExists(fileName.c_str())) return 1;
  DRX_ConfigObj record("SyncClusterConfig");
  u32 error = 0;
  u32 fileType = 0;
  if (!record.Load(fileName.c_str(), &error, &fileType)) return 0;
  // This checks the type stored with the file; Deserialize then checks the FileType field inside
  // the record, so both must match.
  if (fileType != DRX_CLUSTER_CONFIG_FILE_TYPE) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterConfig::Load: file type is invalid (%" PRIu32 ") - %s", fileType,
                 fileName.c_str());
    return 0;
  }
  return Deserialize(&record);
}

// Reports only the first problem found. The normal configuration name is required only when
// switching back is enabled. The cluster_enabled flag is not consulted, so a disabled cluster
// without a host name also gives 0.
int DRX_SyncClusterConfig::IsValid() {
  const char* problem = nullptr;
  if (d_.monitor_host_name.empty()) {
    problem = "Corvantile Cluster monitor host name is empty.";
  } else if (d_.backup_config_name.empty()) {
    problem = "Corvantile Cluster backup configuration name is empty.";
  } else if (d_.enable_switch_back && d_.normal_config_name.empty()) {
    problem = "Corvantile Cluster normal configuration name is empty.";
  }
  if (problem == nullptr) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s", problem);
  return 0;
}

// ---------------------------------------------------------------------------------------
// DRX_SyncClusterOptions

DRX_SyncClusterOptions::DRX_SyncClusterOptions() { ResetAll(); }

DRX_SyncClusterOptions::DRX_SyncClusterOptions(const DRX_SyncClusterOptions& other) : DRX_Object(), d_(other.d_) {}

DRX_SyncClusterOptions& DRX_SyncClusterOptions::operator=(const DRX_SyncClusterOptions& other) {
  d_ = other.d_;
  return *this;
}

// The constructor relies on this too. Assigning a fresh Data clears every option first, so the
// port must be set after it or the reset would overwrite it.
int DRX_SyncClusterOptions::ResetAll() {
  d_ = Data{};
  d_.port = KRL_GetControlPort(KRL_PRODUCT_SERVER);
  return 1;
}

int DRX_SyncClusterOptions::SetSyncConfigName(const char* name) {
  return SetName(&d_.name, name, "DRX_SyncClusterOptions::SetSyncConfigName");
}
int DRX_SyncClusterOptions::SetSyncConfigHost(const char* host) {
  return SetName(&d_.host, host, "DRX_SyncClusterOptions::SetSyncConfigHost");
}
// DRX_SYNC_CONFIG_UPDATE is the highest mode accepted, the same limit Deserialize applies to a
// stored mode.
int DRX_SyncClusterOptions::SetSyncConfigMode(u32 mode) {
  return SetMode(mode, DRX_SYNC_CONFIG_UPDATE, &d_.mode, "DRX_SyncClusterOptions::SetSyncConfigMode");
}

// No FileType is written, unlike in the cluster settings record, and Deserialize asks for none;
// the type of the record is left to the caller.
int DRX_SyncClusterOptions::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  record->AddField("SyncConfigEnabled", static_cast<u32>(d_.enabled));
  record->AddField("SyncConfigName", d_.name);
  record->AddField("SyncConfigHost", d_.host);
  record->AddField("SyncConfigPort", d_.port);
  record->AddField("SyncConfigMode", d_.mode);
  return 1;
}

// Reads straight into d_ without a working copy: after the null test no path returns 0, so there
// is never a half-read state to undo. Absent keys keep the current options.
int DRX_SyncClusterOptions::Deserialize(DRX_ConfigObj* record) {
  static constexpr const char* kWhere = "DRX_SyncClusterOptions::Deserialize";
  if (record == nullptr) return 0;
  ReadFlag(record, "SyncConfigEnabled", &d_.enabled);
  KRL_ReadText(record, "SyncConfigName", &d_.name, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  KRL_ReadText(record, "SyncConfigHost", &d_.host, DRX_MAX_NAME, KRL_TEXT_REFUSE, kWhere);
  record->GetField("SyncConfigPort", &d_.port);
  ReadMode(record, "SyncConfigMode", DRX_SYNC_CONFIG_UPDATE, &d_.mode, kWhere);
  return 1;
}

int DRX_SyncClusterOptions::Validate() {
  // Disabled options pass even with an empty name and host, so the defaults need no values filled
  // in until copying is turned on.
  if (!d_.enabled) return 1;
  if (d_.name.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterOptions::Validate: destination configuration name is missing.");
    return 0;
  }
  // Reached only when the name is present, so a caller missing both sees the message about the
  // name first. Port and mode are not examined.
  if (d_.host.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncClusterOptions::Validate: destination host name is missing.");
    return 0;
  }
  return 1;
}
