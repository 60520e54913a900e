// The settings of the server-to-server features: DRX_SyncClusterConfig (the fail-over
// settings of a backup server, file "config/cluster.tdx" below the product's root) and
// DRX_SyncClusterOptions (copying the configuration to a partner server, kept in the user
// configuration as "ClusterOptions"). Watching servers and copying are done elsewhere.
#pragma once

#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class KRL_Config;
class DRX_SyncConfigUser;

// Record file type of the cluster settings; Serialize writes it as "FileType".
inline constexpr u32 DRX_CLUSTER_CONFIG_FILE_TYPE = 1013;

// Load modes of switch-over and switch-back.
enum : u32 {
  DRX_CLUSTER_REPLACE_CONFIG = 0,  // "Replace Commands and Options": load the saved configuration
  DRX_CLUSTER_ADD_COMMANDS = 1,    // "Load Additional Sync Commands": merge its commands
};

// Modes of the configuration copy.
enum : u32 {
  DRX_SYNC_CONFIG_COPY_ALL = 0,       // "Copy Commands and Options"
  DRX_SYNC_CONFIG_COPY_COMMANDS = 1,  // "Copy Commands Only"
  DRX_SYNC_CONFIG_UPDATE = 2,         // "Update Commands"
};

// Not locked: the server's cluster manager reads its own copy; request handlers load, change
// and save the controller's object under the controller's serialisation.
class DRX_SyncClusterConfig : public DRX_Object {
 public:
  // Defaults: disabled, monitor port of product type 112, checks every 10 s, switch-over
  // after 30 s, switch-back after 60 s, both load modes 0, switch-back enabled, notices and
  // log off. Neither configuration is owned; the product configuration gives the root
  // directory and the product type.
  DRX_SyncClusterConfig(KRL_Config* config, DRX_SyncConfigUser* userConfig);
  // Copies every setting (and the two pointers).
  DRX_SyncClusterConfig(const DRX_SyncClusterConfig& other);
  DRX_SyncClusterConfig& operator=(const DRX_SyncClusterConfig& other);

  // ---- settings. Text setters refuse (level-5 report, 0, value kept) a text of 260 bytes
  //      or more; mode setters refuse a mode other than 0 and 1 ----
  int IsClusterEnabled() const { return d_.cluster_enabled; }
  void SetClusterEnabled(int value) { d_.cluster_enabled = value != 0; }
  const char* GetMonitorHostName() const { return d_.monitor_host_name.c_str(); }
  int SetMonitorHostName(const char* name);
  u16 GetMonitorPortNumber() const { return d_.monitor_port_number; }
  void SetMonitorPortNumber(u16 port) { d_.monitor_port_number = port; }
  int GetExecuteCustomCommand() const { return d_.execute_custom_command; }
  void SetExecuteCustomCommand(int value) { d_.execute_custom_command = value != 0; }
  const char* GetCustomCommand() const { return d_.custom_command.c_str(); }
  int SetCustomCommand(const char* command);
  // Seconds between two checks of the watched server.
  u32 GetMonitorFrequency() const { return d_.monitor_frequency; }
  void SetMonitorFrequency(u32 seconds) { d_.monitor_frequency = seconds; }
  // Seconds of silence before the backup configuration is loaded.
  u32 GetSwitchOverTime() const { return d_.switch_over_time; }
  void SetSwitchOverTime(u32 seconds) { d_.switch_over_time = seconds; }
  // Seconds the watched server must answer again before the normal configuration returns.
  u32 GetSwitchBackTime() const { return d_.switch_back_time; }
  void SetSwitchBackTime(u32 seconds) { d_.switch_back_time = seconds; }
  u32 GetSwitchOverMode() const { return d_.switch_over_mode; }
  int SetSwitchOverMode(u32 mode);
  u32 GetSwitchBackMode() const { return d_.switch_back_mode; }
  int SetSwitchBackMode(u32 mode);
  const char* GetBackupConfigName() const { return d_.backup_config_name.c_str(); }
  int SetBackupConfigName(const char* name);
  const char* GetNormalConfigName() const { return d_.normal_config_name.c_str(); }
  int SetNormalConfigName(const char* name);
  int GetEnableSwitchBack() const { return d_.enable_switch_back; }
  void SetEnableSwitchBack(int value) { d_.enable_switch_back = value != 0; }
  int GetSendNotifications() const { return d_.send_notifications; }
  void SetSendNotifications(int value) { d_.send_notifications = value != 0; }
  const char* GetEmailAddress() const { return d_.email_address.c_str(); }
  int SetEmailAddress(const char* address);
  int GetSaveErrorLog() const { return d_.save_error_log; }
  void SetSaveErrorLog(int value) { d_.save_error_log = value != 0; }
  const char* GetLogDirectory() const { return d_.log_directory.c_str(); }
  int SetLogDirectory(const char* directory);
  int GetDisableIfBackupActive() const { return d_.disable_if_backup_active; }
  void SetDisableIfBackupActive(int value) { d_.disable_if_backup_active = value != 0; }
  const char* GetBackupServerName() const { return d_.backup_server_name.c_str(); }
  int SetBackupServerName(const char* name);

  KRL_Config* GetConfig() const { return config_; }
  DRX_SyncConfigUser* GetUserConfig() const { return user_config_; }

  // ---- record "SyncClusterConfig": "FileType" 1013, "ProductType", then the settings ----
  // Always 1 for a record.
  int Serialize(DRX_ConfigObj* record);
  // Refuses (level 5, 0, nothing changed) a record whose "FileType" is missing or not 1013:
  // "DRX_SyncClusterConfig::Deserialize: file type is invalid (N)", N = 0 when missing.
  // Otherwise reads every present key; absent keys keep their values; a text that is too long
  // or a mode out of range keeps the current value (level-4 report). "ProductType" is not used.
  int Deserialize(DRX_ConfigObj* record);

  // "<product root directory>/config/cluster.tdx" (the data root when the product
  // configuration has no root directory); "" when neither can be had.
  std::string GetClusterFileName() const;
  // Saves the record atomically (the previous file kept as ".bak"), creating the config
  // directory (0700) when missing. 0 with "DRX_SyncClusterConfig::Save: Cannot save cluster
  // config file - <file>" on failure.
  int Save();
  // A missing file: 1 and the settings stay. Else loads and reads it; 0 when the file cannot
  // be loaded, is not a cluster settings file (container type 1013) or is refused by
  // Deserialize (the settings then stay).
  int Load();

  // Whether the settings can run the cluster monitor (hides the object's validity word, which
  // is always 1 for this class): 0 with an error report when the monitor host name is empty,
  // else when the backup configuration name is empty, else when switch-back is enabled and
  // the normal configuration name is empty; 1 otherwise.
  int IsValid();

 private:
  struct Data {
    int cluster_enabled = 0;
    std::string monitor_host_name;
    u16 monitor_port_number = 0;  // set by the constructor
    int execute_custom_command = 0;
    std::string custom_command;
    u32 monitor_frequency = 10;
    u32 switch_over_time = 30;
    u32 switch_back_time = 60;
    std::string backup_config_name;
    std::string normal_config_name;
    u32 switch_over_mode = DRX_CLUSTER_REPLACE_CONFIG;
    u32 switch_back_mode = DRX_CLUSTER_REPLACE_CONFIG;
    int enable_switch_back = 1;
    int send_notifications = 0;
    std::string email_address;
    int save_error_log = 0;
    std::string log_directory;
    int disable_if_backup_active = 0;
    std::string backup_server_name;
  };

  KRL_Config* config_;              // not owned
  DRX_SyncConfigUser* user_config_;  // not owned
  Data d_;
};

// Not locked: a member of the user configuration, guarded by its lock.
class DRX_SyncClusterOptions : public DRX_Object {
 public:
  // ResetAll().
  DRX_SyncClusterOptions();
  // Copy every setting.
  DRX_SyncClusterOptions(const DRX_SyncClusterOptions& other);
  DRX_SyncClusterOptions& operator=(const DRX_SyncClusterOptions& other);

  // Disabled, empty name and host, the control port of product type 112, mode 0. 1.
  int ResetAll();

  // Text setters refuse (level-5 report, 0) a text of 260 bytes or more; the mode setter a
  // mode above 2.
  int IsSyncConfigEnabled() const { return d_.enabled; }
  void SetSyncConfigEnabled(int value) { d_.enabled = value != 0; }
  // The saved configuration's name on the destination server.
  const char* GetSyncConfigName() const { return d_.name.c_str(); }
  int SetSyncConfigName(const char* name);
  const char* GetSyncConfigHost() const { return d_.host.c_str(); }
  int SetSyncConfigHost(const char* host);
  u16 GetSyncConfigPort() const { return d_.port; }
  void SetSyncConfigPort(u16 port) { d_.port = port; }
  u32 GetSyncConfigMode() const { return d_.mode; }
  int SetSyncConfigMode(u32 mode);

  // "SyncConfigEnabled", "SyncConfigName", "SyncConfigHost", "SyncConfigPort" (16-bit),
  // "SyncConfigMode". 1 for a record.
  int Serialize(DRX_ConfigObj* record);
  // Reads each present key; absent keys keep their values; a text that is too long or a mode
  // out of range keeps the current value (level-4 report). 1 for a record.
  int Deserialize(DRX_ConfigObj* record);

  // 1 when disabled; when enabled the destination configuration name and host are needed
  // (error report and 0 without them).
  int Validate();

 private:
  struct Data {
    int enabled = 0;
    std::string name;
    std::string host;
    u16 port = 0;
    u32 mode = DRX_SYNC_CONFIG_COPY_ALL;
  };
  Data d_;
};
