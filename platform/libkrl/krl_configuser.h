// KRL_ConfigUser: the global options of one installation or one user (engine limits, logs,
// notifications, mail server, report limits, logins, GUI state) with its embedded records
// and lists, and the minimal KRL_MgmConfigUser. The scalar options come from the one table
// in krl_options_table.h; the sync user configuration derives from this class.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libkrl/krl_options_table.h"
#include "libkrl/krl_recordtext.h"
#include "libkrl/krl_secret.h"

class KRL_Config;
class KRL_Command;
class DRX_KeyCommand;
class DRX_ClsModuleList;
class DRX_SearchRuleList;
class DRX_InputStats;
class DRX_KrlUserList;
class DRX_NetDiskList;
class DRX_LogOptions;
class DRX_EmailOptions;
class DRX_CrashLog;

// Record file type of user configuration files; Serialize writes it as "FileType".
inline constexpr u32 KRL_USER_CONFIG_FILE_TYPE = 1011;
// 1 when `name` is one of the text settings of the advanced-options record ("WebBindAddress",
// "WebAllowedHosts"): read and written as text, never as a flag.
int KRL_IsAdvancedTextSetting(const char* name);

// Most rows a default advanced-option table may have.
inline constexpr u32 KRL_MAX_ADVANCED_OPTIONS = 64;

// One row of a default advanced-option table.
struct tagKRL_ADVANCED_OPTION {
  char name[64];
  int value;
};

class KRL_ConfigUser : public DRX_Object {
 public:
  // Keeps both pointers (the caller owns them); every option holds its table default.
  // The object is not valid when an embedded member could not be made.
  KRL_ConfigUser(KRL_Config* config, DRX_ConfigObj* params);
  ~KRL_ConfigUser() override;
  // Copies go through records (Serialize, then Deserialize): the lists are owned here.
  KRL_ConfigUser(const KRL_ConfigUser&) = delete;
  KRL_ConfigUser& operator=(const KRL_ConfigUser&) = delete;

  // ---- virtual slots 2 to 8 (0 destructor, 1 Destroy) ----
  virtual int SaveConfig(u32* error) = 0;
  virtual int InitDefConfig(KRL_Config* config) = 0;
  virtual int ValidateShortcuts(u32 productType, int reset) = 0;
  // The base has no commands: 0 and *command = null.
  virtual int GetCommandByKey(const char* key, KRL_Command** command);
  // Copies the rows of the default advanced-option table of the product type, in order,
  // until `max` rows were copied or the table ends; *count = rows copied. The base table
  // holds the GUI and crash-log options common to every program. 0 for null outputs.
  virtual int GetDefaultAdvancedOptions(u32 productType, tagKRL_ADVANCED_OPTION* table, u32 max, u32* count);
  virtual u32 GetCommandCount() = 0;
  // "" for every key in the base.
  virtual const char* GetKeyDescription(u32 key);

  // Prepares the options for a configuration: keeps the product configuration (when not
  // null) and names the file "<data root>/<conf name><name>_user.tdx", conf name being the
  // product configuration's ("corvan" without one) and name a profile suffix such as
  // "_client" (null: none). 0 with a report when the name cannot be a file name or the
  // data root cannot be had.
  int Init(KRL_Config* config, const char* name);

  // Writes "FileType", "ProductVersion" (the running version), every option of the table
  // (record key = option name) and the child records of KRL_OPTION_RECORDS. Secrets go
  // through KRL_WriteSecret with secretsMode.
  int Serialize(DRX_ConfigObj* record, u32 secretsMode = KRL_SECRETS_SEALED);
  // Reads the parts selected by `flags` (KRL_PART_*; "ProductVersion" with the options).
  // An absent key or child record keeps the current value. A child record that cannot be
  // read is reported and reading goes on with the next part; the result is then 0, else 1.
  int Deserialize(KRL_Config* config, DRX_ConfigObj* record, u32 flags, u32 secretsMode = KRL_SECRETS_SEALED);
  // The shortcut list alone, as children "Shortcut" ("CmdId", "Key") of the given record.
  // Deserialize replaces the list; entries without a command id, or repeating one, are
  // skipped with a warning.
  int SerializeShortcuts(DRX_ConfigObj* record);
  int DeserializeShortcuts(DRX_ConfigObj* record);

  // ---- identity and bookkeeping ----
  u32 GetProductType() const;
  KRL_Config* GetConfig() const { return config_; }
  DRX_ConfigObj* GetParams() const { return params_; }
  // A file name of 4096 bytes or more is refused (report, 0).
  const char* GetConfigFileName() const { return config_file_name_.c_str(); }
  int SetConfigFileName(const char* name);
  // The product version that wrote the stored options ("" until a record was read).
  const char* GetSavedProductVersion() const { return saved_product_version_.c_str(); }
  // Stores the text (a version of 260 bytes or more is refused).
  int GetSavedProductVersion(const char* version);
  void AddStartCount() { opts_.Add<u32, "StartCount">(1); }
  void AddTotalTasks() { opts_.Add<u32, "TotalTasks">(1); }
  void AddTotalFiles(u32 n) { opts_.Add<u32, "TotalFiles">(n); }
  void AddTotalSpace(u64 n) { opts_.Add<u64, "TotalSpace">(n); }

  // ---- the options of the table: getters return the value or a pointer into the object
  //      (valid while it lives); text setters return 0 when they cut or refuse (see
  //      KRL_OptionValues::SetText) ----
  int GetFirstStart() const { return opts_.Get<int, "FirstStart">(); }
  void SetFirstStart(int v) { opts_.Set<int, "FirstStart">(v); }
  u32 GetStartCount() const { return opts_.Get<u32, "StartCount">(); }
  void SetStartCount(u32 v) { opts_.Set<u32, "StartCount">(v); }
  u64 GetSaveTime() const { return opts_.Get<u64, "SaveTime">(); }
  void SetSaveTime(u64 v) { opts_.Set<u64, "SaveTime">(v); }
  u32 GetMaxLogMessage() const { return opts_.Get<u32, "MaxLogMessage">(); }
  void SetMaxLogMessage(u32 v) { opts_.Set<u32, "MaxLogMessage">(v); }
  u32 GetErrorMode() const { return opts_.Get<u32, "ErrorMode">(); }
  void SetErrorMode(u32 v) { opts_.Set<u32, "ErrorMode">(v); }
  u32 GetDebugLevel() const { return opts_.Get<u32, "DebugLevel">(); }
  void SetDebugLevel(u32 v) { opts_.Set<u32, "DebugLevel">(v); }
  int GetCheckFreeMemory() const { return opts_.Get<int, "CheckFreeMemory">(); }
  void SetCheckFreeMemory(int v) { opts_.Set<int, "CheckFreeMemory">(v); }
  u32 GetMinFreeMemory() const { return opts_.Get<u32, "MinFreeMemory">(); }
  void SetMinFreeMemory(u32 v) { opts_.Set<u32, "MinFreeMemory">(v); }
  int GetCheckDiskSpace() const { return opts_.Get<int, "CheckDiskSpace">(); }
  void SetCheckDiskSpace(int v) { opts_.Set<int, "CheckDiskSpace">(v); }
  u32 GetMinDiskSpace() const { return opts_.Get<u32, "MinDiskSpace">(); }
  void SetMinDiskSpace(u32 v) { opts_.Set<u32, "MinDiskSpace">(v); }
  u32 GetMaxTotalErrors() const { return opts_.Get<u32, "MaxTotalErrors">(); }
  void SetMaxTotalErrors(u32 v) { opts_.Set<u32, "MaxTotalErrors">(v); }
  u32 GetMaxConsErrors() const { return opts_.Get<u32, "MaxConsErrors">(); }
  void SetMaxConsErrors(u32 v) { opts_.Set<u32, "MaxConsErrors">(v); }
  u32 GetMaxBatchTasks() const { return opts_.Get<u32, "MaxBatchTasks">(); }
  void SetMaxBatchTasks(u32 v) { opts_.Set<u32, "MaxBatchTasks">(v); }
  u32 GetMaxActiveTasks() const { return opts_.Get<u32, "MaxActiveTasks">(); }
  void SetMaxActiveTasks(u32 v) { opts_.Set<u32, "MaxActiveTasks">(v); }
  u32 GetConnectMode() const { return opts_.Get<u32, "ConnectMode">(); }
  void SetConnectMode(u32 v) { opts_.Set<u32, "ConnectMode">(v); }
  const char* GetProxyServer() const { return opts_.Get<const char*, "ProxyServer">(); }
  int SetProxyServer(const char* v) { return opts_.Set<const char*, "ProxyServer">(v); }
  u16 GetProxyPort() const { return opts_.Get<u16, "ProxyPort">(); }
  void SetProxyPort(u16 v) { opts_.Set<u16, "ProxyPort">(v); }
  const char* GetDefaultFont() const { return opts_.Get<const char*, "DefaultFont">(); }
  int SetDefaultFont(const char* v) { return opts_.Set<const char*, "DefaultFont">(v); }
  const char* GetCaptionFont() const { return opts_.Get<const char*, "CaptionFont">(); }
  int SetCaptionFont(const char* v) { return opts_.Set<const char*, "CaptionFont">(v); }
  int GetEnableEmail() const { return opts_.Get<int, "EnableEmail">(); }
  void SetEnableEmail(int v) { opts_.Set<int, "EnableEmail">(v); }
  const char* GetEmailServer() const { return opts_.Get<const char*, "EmailServer">(); }
  int SetEmailServer(const char* v) { return opts_.Set<const char*, "EmailServer">(v); }
  u16 GetEmailServerPort() const { return opts_.Get<u16, "EmailServerPort">(); }
  void SetEmailServerPort(u16 v) { opts_.Set<u16, "EmailServerPort">(v); }
  const char* GetEmailAccount() const { return opts_.Get<const char*, "EmailAccount">(); }
  int SetEmailAccount(const char* v) { return opts_.Set<const char*, "EmailAccount">(v); }
  const char* GetEmailPassword() const { return opts_.Get<const char*, "EmailPassword">(); }
  int SetEmailPassword(const char* v) { return opts_.Set<const char*, "EmailPassword">(v); }
  const char* GetEmailAddress() const { return opts_.Get<const char*, "EmailAddress">(); }
  int SetEmailAddress(const char* v) { return opts_.Set<const char*, "EmailAddress">(v); }
  u32 GetEmailConnectMode() const { return opts_.Get<u32, "EmailConnectMode">(); }
  void SetEmailConnectMode(u32 v) { opts_.Set<u32, "EmailConnectMode">(v); }
  int GetEmailSecureConnect() const { return opts_.Get<int, "EmailSecureConnect">(); }
  void SetEmailSecureConnect(int v) { opts_.Set<int, "EmailSecureConnect">(v); }
  int GetEmailLogin() const { return opts_.Get<int, "EmailLogin">(); }
  void SetEmailLogin(int v) { opts_.Set<int, "EmailLogin">(v); }
  const char* GetEmailCaFile() const { return opts_.Get<const char*, "EmailCaFile">(); }
  int SetEmailCaFile(const char* v) { return opts_.Set<const char*, "EmailCaFile">(v); }
  int GetEnableOdbc() const { return opts_.Get<int, "EnableOdbc">(); }
  void SetEnableOdbc(int v) { opts_.Set<int, "EnableOdbc">(v); }
  const char* GetOdbcDataSource() const { return opts_.Get<const char*, "OdbcDataSource">(); }
  int SetOdbcDataSource(const char* v) { return opts_.Set<const char*, "OdbcDataSource">(v); }
  const char* GetOdbcUser() const { return opts_.Get<const char*, "OdbcUser">(); }
  int SetOdbcUser(const char* v) { return opts_.Set<const char*, "OdbcUser">(v); }
  const char* GetOdbcPassword() const { return opts_.Get<const char*, "OdbcPassword">(); }
  int SetOdbcPassword(const char* v) { return opts_.Set<const char*, "OdbcPassword">(v); }
  u32 GetMaxReportFiles() const { return opts_.Get<u32, "MaxReportFiles">(); }
  void SetMaxReportFiles(u32 v) { opts_.Set<u32, "MaxReportFiles">(v); }
  u32 GetMaxReportsInDatabase() const { return opts_.Get<u32, "MaxReportsInDatabase">(); }
  void SetMaxReportsInDatabase(u32 v) { opts_.Set<u32, "MaxReportsInDatabase">(v); }
  u32 GetMaxExcelLevels() const { return opts_.Get<u32, "MaxExcelLevels">(); }
  void SetMaxExcelLevels(u32 v) { opts_.Set<u32, "MaxExcelLevels">(v); }
  u32 GetMaxExcelLevelItems() const { return opts_.Get<u32, "MaxExcelLevelItems">(); }
  void SetMaxExcelLevelItems(u32 v) { opts_.Set<u32, "MaxExcelLevelItems">(v); }
  u32 GetCsvReportsDelimiter() const { return opts_.Get<u32, "CsvReportsDelimiter">(); }
  void SetCsvReportsDelimiter(u32 v) { opts_.Set<u32, "CsvReportsDelimiter">(v); }
  u32 GetReportsDateFormat() const { return opts_.Get<u32, "ReportsDateFormat">(); }
  void SetReportsDateFormat(u32 v) { opts_.Set<u32, "ReportsDateFormat">(v); }
  u32 GetTotalTasks() const { return opts_.Get<u32, "TotalTasks">(); }
  void SetTotalTasks(u32 v) { opts_.Set<u32, "TotalTasks">(v); }
  u32 GetTotalFiles() const { return opts_.Get<u32, "TotalFiles">(); }
  void SetTotalFiles(u32 v) { opts_.Set<u32, "TotalFiles">(v); }
  u64 GetTotalSpace() const { return opts_.Get<u64, "TotalSpace">(); }
  void SetTotalSpace(u64 v) { opts_.Set<u64, "TotalSpace">(v); }
  u32 GetDiskSpaceError() const { return opts_.Get<u32, "DiskSpaceError">(); }
  void SetDiskSpaceError(u32 v) { opts_.Set<u32, "DiskSpaceError">(v); }
  u32 GetDiskSpaceWarning() const { return opts_.Get<u32, "DiskSpaceWarning">(); }
  void SetDiskSpaceWarning(u32 v) { opts_.Set<u32, "DiskSpaceWarning">(v); }
  int GetSaveErrorLog() const { return opts_.Get<int, "SaveErrorLog">(); }
  void SetSaveErrorLog(int v) { opts_.Set<int, "SaveErrorLog">(v); }
  const char* GetErrorLogDirectory() const { return opts_.Get<const char*, "ErrorLogDirectory">(); }
  int SetErrorLogDirectory(const char* v) { return opts_.Set<const char*, "ErrorLogDirectory">(v); }
  int GetSaveTaskLog() const { return opts_.Get<int, "SaveTaskLog">(); }
  void SetSaveTaskLog(int v) { opts_.Set<int, "SaveTaskLog">(v); }
  const char* GetTaskLogDirectory() const { return opts_.Get<const char*, "TaskLogDirectory">(); }
  int SetTaskLogDirectory(const char* v) { return opts_.Set<const char*, "TaskLogDirectory">(v); }
  int GetSaveMessageLog() const { return opts_.Get<int, "SaveMessageLog">(); }
  void SetSaveMessageLog(int v) { opts_.Set<int, "SaveMessageLog">(v); }
  const char* GetMessageLogDirectory() const { return opts_.Get<const char*, "MessageLogDirectory">(); }
  int SetMessageLogDirectory(const char* v) { return opts_.Set<const char*, "MessageLogDirectory">(v); }
  int GetSendErrorNotifications() const { return opts_.Get<int, "SendErrorNotifications">(); }
  void SetSendErrorNotifications(int v) { opts_.Set<int, "SendErrorNotifications">(v); }
  const char* GetErrorNotificationsAddress() const { return opts_.Get<const char*, "ErrorNotificationsAddress">(); }
  int SetErrorNotificationsAddress(const char* v) { return opts_.Set<const char*, "ErrorNotificationsAddress">(v); }
  int GetSendStatusNotifications() const { return opts_.Get<int, "SendStatusNotifications">(); }
  void SetSendStatusNotifications(int v) { opts_.Set<int, "SendStatusNotifications">(v); }
  const char* GetStatusNotificationsAddress() const { return opts_.Get<const char*, "StatusNotificationsAddress">(); }
  int SetStatusNotificationsAddress(const char* v) { return opts_.Set<const char*, "StatusNotificationsAddress">(v); }
  int GetSendStatusReports() const { return opts_.Get<int, "SendStatusReports">(); }
  void SetSendStatusReports(int v) { opts_.Set<int, "SendStatusReports">(v); }
  const char* GetStatusReportsAddress() const { return opts_.Get<const char*, "StatusReportsAddress">(); }
  int SetStatusReportsAddress(const char* v) { return opts_.Set<const char*, "StatusReportsAddress">(v); }
  u32 GetStatusReportsInterval() const { return opts_.Get<u32, "StatusReportsInterval">(); }
  void SetStatusReportsInterval(u32 v) { opts_.Set<u32, "StatusReportsInterval">(v); }
  const char* GetGuiGeometry() const { return opts_.Get<const char*, "GuiGeometry">(); }
  int SetGuiGeometry(const char* v) { return opts_.Set<const char*, "GuiGeometry">(v); }
  u32 GetLayoutId() const { return opts_.Get<u32, "LayoutId">(); }
  void SetLayoutId(u32 v) { opts_.Set<u32, "LayoutId">(v); }
  u32 GetLastCatMode() const { return opts_.Get<u32, "LastCatMode">(); }
  void SetLastCatMode(u32 v) { opts_.Set<u32, "LastCatMode">(v); }
  u32 GetLastRepFormat() const { return opts_.Get<u32, "LastRepFormat">(); }
  void SetLastRepFormat(u32 v) { opts_.Set<u32, "LastRepFormat">(v); }
  u32 GetLastRepMode() const { return opts_.Get<u32, "LastRepMode">(); }
  void SetLastRepMode(u32 v) { opts_.Set<u32, "LastRepMode">(v); }
  u32 GetChartTextColor() const { return opts_.Get<u32, "ChartTextColor">(); }
  void SetChartTextColor(u32 v) { opts_.Set<u32, "ChartTextColor">(v); }
  u32 GetChartLineColor() const { return opts_.Get<u32, "ChartLineColor">(); }
  void SetChartLineColor(u32 v) { opts_.Set<u32, "ChartLineColor">(v); }
  u32 GetChartFillColor() const { return opts_.Get<u32, "ChartFillColor">(); }
  void SetChartFillColor(u32 v) { opts_.Set<u32, "ChartFillColor">(v); }
  u32 GetChartGridColor() const { return opts_.Get<u32, "ChartGridColor">(); }
  void SetChartGridColor(u32 v) { opts_.Set<u32, "ChartGridColor">(v); }
  u32 GetChartBorderColor() const { return opts_.Get<u32, "ChartBorderColor">(); }
  void SetChartBorderColor(u32 v) { opts_.Set<u32, "ChartBorderColor">(v); }
  u32 GetChartBackgroundColor() const { return opts_.Get<u32, "ChartBackgroundColor">(); }
  void SetChartBackgroundColor(u32 v) { opts_.Set<u32, "ChartBackgroundColor">(v); }
  u32 GetSearchColumns() const { return opts_.Get<u32, "SearchColumns">(); }
  void SetSearchColumns(u32 v) { opts_.Set<u32, "SearchColumns">(v); }
  u32 GetCurrentCommandId() const { return opts_.Get<u32, "CurrentCommandId">(); }
  void SetCurrentCommandId(u32 v) { opts_.Set<u32, "CurrentCommandId">(v); }
  const char* GetServerUserName() const { return opts_.Get<const char*, "ServerUserName">(); }
  int SetServerUserName(const char* v) { return opts_.Set<const char*, "ServerUserName">(v); }
  const char* GetServerPassword() const { return opts_.Get<const char*, "ServerPassword">(); }
  int SetServerPassword(const char* v) { return opts_.Set<const char*, "ServerPassword">(v); }
  u16 GetServerControlPort() const { return opts_.Get<u16, "ServerControlPort">(); }
  void SetServerControlPort(u16 v) { opts_.Set<u16, "ServerControlPort">(v); }
  u32 GetServerLogonMode() const { return opts_.Get<u32, "ServerLogonMode">(); }
  void SetServerLogonMode(u32 v) { opts_.Set<u32, "ServerLogonMode">(v); }
  int GetEnableOsLogon() const { return opts_.Get<int, "EnableOsLogon">(); }
  void SetEnableOsLogon(int v) { opts_.Set<int, "EnableOsLogon">(v); }
  u16 GetWebAccessPort() const { return opts_.Get<u16, "WebAccessPort">(); }
  void SetWebAccessPort(u16 v) { opts_.Set<u16, "WebAccessPort">(v); }
  int GetEnableWebServer() const { return opts_.Get<int, "EnableWebServer">(); }
  void SetEnableWebServer(int v) { opts_.Set<int, "EnableWebServer">(v); }
  const char* GetConnectHostName() const { return opts_.Get<const char*, "ConnectHostName">(); }
  int SetConnectHostName(const char* v) { return opts_.Set<const char*, "ConnectHostName">(v); }
  const char* GetConnectUserName() const { return opts_.Get<const char*, "ConnectUserName">(); }
  int SetConnectUserName(const char* v) { return opts_.Set<const char*, "ConnectUserName">(v); }
  const char* GetConnectPassword() const { return opts_.Get<const char*, "ConnectPassword">(); }
  int SetConnectPassword(const char* v) { return opts_.Set<const char*, "ConnectPassword">(v); }
  u16 GetConnectControlPort() const { return opts_.Get<u16, "ConnectControlPort">(); }
  void SetConnectControlPort(u16 v) { opts_.Set<u16, "ConnectControlPort">(v); }

  // Table-driven access to the same values (web pages, tests).
  KRL_OptionValues* GetOptionValues() { return &opts_; }

  // ---- secrets that could not be opened (krl_secret.h) ----
  // 1 when the server account has a password a login can match: not empty (a password that
  // could not be opened is held as "", and an empty one never logs in).
  int IsServerPasswordUsable() const { return GetServerPassword()[0] != '\0' ? 1 : 0; }
  // 1 when the secret option `name` holds a sealed text this machine cannot open.
  int IsSecretOptionUnopened(const char* name) const;
  // Every secret option to "" (nothing sealed kept): a fresh object about to receive a copy
  // keeps none of its defaults.
  void ClearSecretOptions() { opts_.ClearSecrets(); }
  // Adds a name for each secret held unopened: the secret options by name, "account <name>"
  // and "disk <share>". Derived configurations add theirs.
  virtual void ListUnopenedSecrets(std::vector<std::string>* names);

  // ---- embedded records and lists (owned by this object) ----
  DRX_List<DRX_KeyCommand*>* GetKeyboardShortcuts() { return &shortcuts_; }
  DRX_ConfigObj* GetAdvancedOptions() { return &advanced_options_; }
  DRX_ClsModuleList* GetPluginList() { return plugins_.get(); }
  DRX_ConfigObj* GetExifTags() { return &exif_tags_; }
  DRX_SearchRuleList* GetRules() { return rules_.get(); }
  DRX_ConfigObj* GetExcludeDirs() { return &exclude_dirs_; }
  DRX_InputStats* GetInputStats() { return input_stats_.get(); }
  DRX_KrlUserList* GetUserList() { return users_.get(); }
  DRX_NetDiskList* GetNetDisks() { return net_disks_.get(); }
  DRX_LogOptions* GetErrorLogOptions() { return error_log_options_.get(); }
  DRX_LogOptions* GetTaskLogOptions() { return task_log_options_.get(); }
  DRX_LogOptions* GetMessageLogOptions() { return message_log_options_.get(); }
  DRX_EmailOptions* GetErrorNotificationsOptions() { return error_notifications_options_.get(); }
  DRX_EmailOptions* GetStatusNotificationsOptions() { return status_notifications_options_.get(); }
  DRX_EmailOptions* GetStatusReportsOptions() { return status_reports_options_.get(); }
  DRX_CrashLog* GetCrashLog() { return crash_log_.get(); }

  // ---- advanced options ----
  // The advanced-options record holds flags (a decimal integer each, on when not 0) and the
  // text settings (KRL_IsAdvancedTextSetting: the web interface's bind address and host
  // names), one field per option either way. The two kinds have their own accessors, so a
  // flag's setter never writes a number over an address.
  //
  // 1 when the named flag exists and its value reads (as a decimal integer, atol-style) as
  // non-zero; 0 otherwise, also for a null or empty name and for a text setting.
  int GetAdvancedOption(const char* name);
  // Stores the value in an existing flag; 0 (nothing changed) for a null or empty name, a
  // name the record does not hold, a text setting or any option whose value is no decimal
  // integer. Never creates a field.
  int SetAdvancedOption(const char* name, int value);
  // Stores 1 when the current value reads as 0, else 0; 0 as SetAdvancedOption.
  int ToggleAdvancedOption(const char* name);
  // 1 when the option is a flag: present, no text setting, its value a decimal integer (what
  // a tick box may show and change).
  int IsAdvancedFlag(const char* name);
  // A text setting: 1 with its text when it is stored; 0 with an empty text when it is
  // absent (its default applies) or `name` is no text setting.
  int GetAdvancedText(const char* name, std::string* value);
  // Stores a text setting (added when absent; an empty text removes it, so that its default
  // applies again). 0, nothing changed, when `name` is no text setting.
  int SetAdvancedText(const char* name, const char* value);

  // The description of the first image tag whose number is `tag`; "Unknown" when none.
  const char* GetExifTagDescription(u32 tag);
  // 1 when a shortcut has that command id.
  int IsKeyboardShortcutExists(u32 cmdId);

 protected:
  // Empties the shortcut list (deleting its shortcuts).
  int ClearShortcuts();
  // Afterwards the list holds a shortcut for cmdId. A missing one is added with `key`
  // (with an empty key when another command already uses that key); an existing one keeps
  // its key unless reset is set.
  int ValidateShortcut(u32 cmdId, const char* key, int reset);
  // The advanced-options record becomes exactly the rows of slot 6 for the product type,
  // in order, each set to its default.
  int InitDefaultAdvancedOptions(u32 productType);

 private:
  DRX_List<DRX_KeyCommand*>::Item* FindShortcut(u32 cmdId);
  // Appends a shortcut; its list item has the command id as id and the key as name.
  int AddShortcut(u32 cmdId, const char* key);

  // Not locked: the owner serialises every access (the server's request handlers and task
  // manager change and save the user configuration directly, as its owner arranges).
  KRL_Config* config_;
  DRX_ConfigObj* params_;
  std::string config_file_name_;
  std::string saved_product_version_;
  KRL_OptionValues opts_;
  DRX_OwningList<DRX_KeyCommand> shortcuts_;
  DRX_ConfigObj advanced_options_;
  DRX_ConfigObj exif_tags_;
  DRX_ConfigObj exclude_dirs_;
  std::unique_ptr<DRX_ClsModuleList> plugins_;
  std::unique_ptr<DRX_SearchRuleList> rules_;
  std::unique_ptr<DRX_InputStats> input_stats_;
  std::unique_ptr<DRX_KrlUserList> users_;
  std::unique_ptr<DRX_NetDiskList> net_disks_;
  std::unique_ptr<DRX_LogOptions> error_log_options_;
  std::unique_ptr<DRX_LogOptions> task_log_options_;
  std::unique_ptr<DRX_LogOptions> message_log_options_;
  std::unique_ptr<DRX_EmailOptions> error_notifications_options_;
  std::unique_ptr<DRX_EmailOptions> status_notifications_options_;
  std::unique_ptr<DRX_EmailOptions> status_reports_options_;
  std::unique_ptr<DRX_CrashLog> crash_log_;
};

// The minimal user options of a program without commands: SaveConfig, InitDefConfig and
// ValidateShortcuts do nothing and succeed, GetCommandCount is 0.
class KRL_MgmConfigUser : public KRL_ConfigUser {
 public:
  KRL_MgmConfigUser(KRL_Config* config, DRX_ConfigObj* params) : KRL_ConfigUser(config, params) {}

  int SaveConfig(u32*) override { return 1; }
  int InitDefConfig(KRL_Config*) override { return 1; }
  int ValidateShortcuts(u32, int) override { return 1; }
  u32 GetCommandCount() override { return 0; }
};
