// DRX_SyncConfigUser: construction and defaults, the tables of advanced options and
// shortcuts, the record "SyncConf" with its part flags, loading, saving and resetting the
// user configuration file, copies, and the state-file queries of the commands.
#include "libcore/config/syncconfiguser.h"

#include <cinttypes>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>
#include <memory>

#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/state/pairstate.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_crashlog.h"
#include "libkrl/krl_defaultplugin.h"
#include "libkrl/krl_paths.h"
#include "libkrl/krl_recordtext.h"

namespace {

// The built-in login of a new configuration (a setting like any other; the password is
// sealed in files like every secret).
constexpr const char* kDefaultLogin = "tulmo";
constexpr const char* kDefaultConnectHost = "localhost";

// The rows are copied out in this order by GetDefaultAdvancedOptions, and the number beside each
// name is its default. The name is also the lookup key: LoadConfig asks for "Enable Crash Log
// File" by that exact text, so renaming a row means changing its readers too.
constexpr tagKRL_ADVANCED_OPTION kDesktopAdvancedOptions[] = {
    {"Show Main Toolbar", 1},
    {"Save Last GUI Layout", 0},
    {"Disable Failed Periodic Commands", 1},
    {"Show Directory and File Scanning Errors", 0},
    {"Show Error Messages in System Tray", 1},
    {"Send Verbose Error Notifications", 0},
    {"Send Errors To System Event Log", 0},
    {"Abort Operation on Critical Errors", 0},
    {"Process System Files", 0},
    {"Process Directory Links and Junctions", 0},
    {"Minimize To System Tray", 0},
    {"Start Minimized", 0},
    {"Add UTF-8 Header to Text and CSV Reports", 0},
    {"Enable Crash Log File", 0},
};

// Eleven rows are shared with the desktop table. The three tray and start-minimized rows are
// absent here, and the file priorities row and the five Sync Actions Log rows are added. A change
// to a shared row has to be made in both tables.
constexpr tagKRL_ADVANCED_OPTION kServerAdvancedOptions[] = {
    {"Show Main Toolbar", 1},
    {"Save Last GUI Layout", 0},
    {"Disable Failed Periodic Commands", 1},
    {"Show Directory and File Scanning Errors", 0},
    {"Send Verbose Error Notifications", 0},
    {"Send Errors To System Event Log", 0},
    {"Abort Operation on Critical Errors", 0},
    {"Process System Files", 0},
    {"Process Directory Links and Junctions", 0},
    {"Enable File Synchronization Priorities", 0},
    {"Display Command Name in Sync Actions Log", 0},
    {"Display Both File Names in Sync Actions Log", 0},
    {"Display Pending Actions in Sync Actions Log", 0},
    {"Display Active Actions in Sync Actions Log", 0},
    {"Disable Buffering in Sync Actions Log", 0},
    {"Add UTF-8 Header to Text and CSV Reports", 0},
    {"Enable Crash Log File", 0},
};

// Keyboard shortcuts, in registration order (the same for desktop and server products).
struct ShortcutRow {
  // Identifies the shortcut. GetKeyDescription returns the first row with a matching number, so
  // each number may appear only once in the table.
  u32 type;
  const char* key;
  const char* description;
};
constexpr ShortcutRow kShortcuts[] = {
    {21, "F1", "Open Online Help"},           {17, "F8", "Open Options Dialog"},
    {1, "F9", "Start Sync Command"},          {2, "F10", "Pause Sync Command"},
    {3, "F11", "Continue Sync Command"},      {4, "F12", "Stop Sync Command"},
    {12, "Ctrl+E", "Edit Sync Command"},      {13, "Ctrl+C", "Copy Sync Command"},
    {15, "Ctrl+N", "Rename Sync Command"},    {16, "Del", "Delete Sync Command"},
    {20, "Ctrl+L", "Switch GUI Layout"},      {22, "Ctrl+Q", "Exit Corvantile"},
};

// KRL_PRODUCT_WORKSTATION does not count as desktop here; ReadRecord tests for it separately when
// it decides whether to fill the sound list.
bool IsDesktopProduct(u32 type) { return type == KRL_PRODUCT_DESKTOP || type == KRL_PRODUCT_DESKTOP_PRO; }

// The service account: the super-user (the Windows service ran as "SYSTEM").
bool IsServiceAccount(const char* userName) { return std::strcmp(userName, "root") == 0; }

// Runs `read` on the child record `key` when it exists; 1 when absent.
template <typename Read>
int ReadChild(DRX_ConfigObj* record, const char* key, int* present, Read read) {
  DRX_ConfigObj* child = nullptr;
  *present = 0;
  // An absent child is a success and `read` is not called, so a record without this part leaves
  // the object's current value alone.
  if (!record->IsFieldExists(key)) return 1;
  *present = 1;
  // The key exists but holds no child record: `present` stays 1 and the result is 0, so the caller
  // treats the part as unreadable rather than absent.
  if (!record->GetField(key, &child) || child == nullptr) return 0;  // a text field of that name
  return read(child);
}

// Adds the child record `key` and lets `write` fill it; 0 when either fails.
template <typename Write>
int WriteChild(DRX_ConfigObj* record, const char* key, Write write) {
  DRX_ConfigObj* child = record->AddConfigObj(key);
  return child != nullptr && write(child);
}

// A state file of the command: "<id>_<pair id>_last_state.bin", "..._new_state.bin", or the
// list of kept edits "..._kept.bin" (with its "..._kept.bin.new" while it is written).
bool IsCommandStateFile(std::string_view name, const std::string& prefix) {
  // Traced with prefix "0007_" and name "0007_12_last_state.bin": the prefix is cut, two digits
  // are counted and cut, and "_last_state.bin" matches. A name shorter than the prefix is refused
  // here too, because substr then returns the shorter text.
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  // The pair id needs at least one digit, so "0007__last_state.bin" is not taken for a state file.
  if (digits == 0) return false;
  name.remove_prefix(digits);
  // The rest must match in full. DeleteCommandStateIn deletes whatever passes this test, so a name
  // such as "0007_12_last_state.bin.old" has to fail it.
  return name == "_last_state.bin" || name == "_new_state.bin" || name == "_kept.bin" || name == "_kept.bin.new";
}

}  // namespace

// ---- construction ----

DRX_SyncConfigUser::DRX_SyncConfigUser(KRL_Config* config, DRX_ConfigObj* params)
    : DRX_SyncUserSettings(config, params), sync_history_(config, this) {
  // The history keeps only the histories of commands in the list.
  sync_history_.SetCommandLookup([this](u32 commandId, std::string* name) {
    // The callback searches the live command list on each call, so it follows later additions and
    // removals. It captures `this`, which works because the history is a member of the same
    // object. `name` may be null when only the existence of the command matters.
    DRX_SyncCommand* command = nullptr;
    if (!command_list_.GetCommand(commandId, &command)) return 0;
    if (name != nullptr) *name = command->GetName();
    return 1;
  });
  // The server side and the connection side start with the same login, so the connection settings
  // of a new configuration match its own server settings. Clone clears the secrets among these
  // defaults before it copies.
  SetServerUserName(kDefaultLogin);
  SetServerPassword(kDefaultLogin);
  SetConnectUserName(kDefaultLogin);
  SetConnectPassword(kDefaultLogin);
  SetConnectHostName(kDefaultConnectHost);
  // A constructor has no result to return, so a member that failed to initialize marks the whole
  // object invalid. Whoever creates the object must check IsValid before using it, as Clone does.
  if (!command_list_.IsValid() || !cluster_options_.IsValid() || !space_monitors_.IsValid() ||
      !net_shares_.IsValid() || !sound_list_.IsValid() || !custom_configs_.IsValid() || !sync_history_.IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_SyncConfigUser");
    SetValid(0);
  }
}

DRX_SyncConfigUser::~DRX_SyncConfigUser() = default;

// Stores the path only; the directory is not created here. LoadConfig clears the value and derives
// it again, and the state-file methods derive it when they find it empty.
int DRX_SyncConfigUser::SetStateDirectory(const char* directory) {
  return KRL_StoreText(&state_directory_, directory, DRX_MAX_PATH, KRL_TEXT_REFUSE,
                       "DRX_SyncConfigUser::SetStateDirectory");
}

// The stored path can differ from the one passed in: once it is stored, KeepOwnReportsDirectory
// may replace the shared reports directory with the one of this configuration.
int DRX_SyncConfigUser::SetReportsDirectory(const char* directory) {
  if (!KRL_StoreText(&reports_directory_, directory, DRX_MAX_PATH, KRL_TEXT_REFUSE,
                     "DRX_SyncConfigUser::SetReportsDirectory")) {
    return 0;
  }
  KeepOwnReportsDirectory();
  return 1;
}

// Keeps a named configuration from writing its reports into the directory of the default
// configuration. Only an exact match with the shared directory is replaced; any other path chosen
// by the user stays. It must run after each direct change of reports_directory_ that can bring in
// a foreign path.
void DRX_SyncConfigUser::KeepOwnReportsDirectory() {
  const std::string own = KRL_GetConfDirName(ConfName(), KRL_CONF_DIR_REPORTS);
  const std::string shared = KRL_GetConfDirName(nullptr, KRL_CONF_DIR_REPORTS);
  if (own == shared) return;  // the default configuration
  // Compared as paths: "<root>/reports/", "<root>//reports" or "<root>/./reports" name it too.
  std::string dir;
  std::string sharedDir;
  const std::string root = DataRootOfConfig();
  // If either path cannot be normalized the two cannot be compared, and the setting is left as it
  // is.
  if (DRX_NormalizePath(reports_directory_, &dir, 0) != 1 ||
      DRX_NormalizePath(DRX_JoinPath(root, shared), &sharedDir, 0) != 1) {
    return;
  }
  if (dir == sharedDir) reports_directory_ = DRX_JoinPath(root, own);
}

// Removes what is stored about a command, not its entry in the command list. Both results are
// dropped, as a command without history or state files is normal; DeleteCommandStateIn reports a
// file it cannot delete.
void DRX_SyncConfigUser::DeleteCommandData(u32 commandId) {
  sync_history_.DeleteCommand(commandId);  // 0 when it has none
  DeleteCommandState(commandId);
}

int DRX_SyncConfigUser::GetCommand(const char* name, DRX_SyncCommand** out) { return command_list_.GetCommand(name, out); }

int DRX_SyncConfigUser::GetCommand(u32 id, DRX_SyncCommand** out) { return command_list_.GetCommand(id, out); }

// ---- slots ----

int DRX_SyncConfigUser::ValidateShortcuts(u32 /*productType*/, int reset) {
  // Desktop and server products register the same twelve shortcuts.
  if (reset) ClearShortcuts();
  // With `reset` the list has just been emptied, so each row is registered into a clean list.
  // Without it, ValidateShortcut works against the shortcuts already there.
  for (const ShortcutRow& row : kShortcuts) ValidateShortcut(row.type, row.key, reset);
  return 1;
}

// The list hands out a DRX_SyncCommand pointer while the slot's type is KRL_Command, so the result
// goes through a local and is converted on assignment. `command` may be null, and is set to null
// when no command has the key.
int DRX_SyncConfigUser::GetCommandByKey(const char* key, KRL_Command** command) {
  DRX_SyncCommand* found = nullptr;
  if (!command_list_.GetCommandByKey(key, &found)) {
    if (command != nullptr) *command = nullptr;
    return 0;
  }
  if (command != nullptr) *command = found;
  return 1;
}

// `count` receives the number of rows copied, not the size of the table. A desktop caller with
// room for 10 of the 14 rows gets 10 and a result of 1, so the result alone does not show that
// rows were left out.
int DRX_SyncConfigUser::GetDefaultAdvancedOptions(u32 productType, tagKRL_ADVANCED_OPTION* table, u32 max,
                                                  u32* count) {
  if (table == nullptr || count == nullptr) return 0;
  const bool server = KRL_IsServer(productType) != 0;
  const tagKRL_ADVANCED_OPTION* rows = server ? kServerAdvancedOptions : kDesktopAdvancedOptions;
  const u32 rowCount = server ? std::size(kServerAdvancedOptions) : std::size(kDesktopAdvancedOptions);
  u32 copied = 0;
  while (copied < max && copied < rowCount) {
    table[copied] = rows[copied];
    ++copied;
  }
  *count = copied;
  return 1;
}

const char* DRX_SyncConfigUser::GetKeyDescription(u32 type) {
  for (const ShortcutRow& row : kShortcuts) {
    if (row.type == type) return row.description;
  }
  // An unknown type gives an empty text, not null. The returned pointers refer to string literals,
  // so the caller must not free them.
  return "";
}

// ---- defaults ----

const char* DRX_SyncConfigUser::ConfName() const {
  // Null stands for the default configuration: KeepOwnReportsDirectory passes the same null to
  // KRL_GetConfDirName to get the shared name. Without a config object the own and shared names
  // are therefore equal.
  return GetConfig() != nullptr ? GetConfig()->GetConfName() : nullptr;
}

// The root of the configuration wins and the general data root is only the fallback. An empty
// result means that neither is known. DeriveStateDirectory follows a different rule, which depends
// on the account.
std::string DRX_SyncConfigUser::DataRootOfConfig() {
  std::string root = GetConfig() != nullptr ? GetConfig()->GetRootDir() : "";
  if (root.empty() && !KRL_GetDataRoot(&root)) return std::string();
  return root;
}

std::string DRX_SyncConfigUser::DefaultReportsDirectory() {
  return KRL_GetOwnDir(GetConfig(), KRL_CONF_DIR_REPORTS);
}

// Sets the defaults in memory only; the caller has to save them, as LoadOrResetConfig does.
// Without a product the server defaults apply. A result of 0 leaves the steps done so far in
// place, so the object is then partly reset.
int DRX_SyncConfigUser::InitDefConfig(KRL_Config* config) {
  KRL_Config* product = ProductOf(config);
  const u32 productType = product != nullptr ? product->GetProductType() : KRL_PRODUCT_SERVER;

  SetGuiGeometry("");
  SetLayoutId(0);
  // Both ports get the same value, so the default connection points at the control port this
  // product itself uses.
  const u16 controlPort = product != nullptr ? product->GetControlPort() : KRL_GetControlPort(KRL_PRODUCT_SERVER);
  SetServerControlPort(controlPort);
  SetConnectControlPort(controlPort);
  SetWebAccessPort(product != nullptr ? product->GetWebAccessPort() : KRL_DEFAULT_WEB_ACCESS_PORT);

  space_monitors_.ClearAll();
  net_shares_.ClearAll();
  // The shortcuts are rebuilt from the table, so keys changed by the user are dropped.
  if (!ValidateShortcuts(productType, 1)) return 0;
  if (!InitDefaultAdvancedOptions(productType)) return 0;
  if (IsDesktopProduct(productType)) sound_list_.Init(product);
  if (!KRL_AddDefaultPlugin(GetPluginList())) return 0;

  const std::string reports = DefaultReportsDirectory();
  u32 error = 0;
  // The order matters: an empty path is caught before it is stored, and the directory is created
  // last. A configuration whose default reports directory cannot be created is refused rather than
  // saved.
  if (reports.empty() || !SetReportsDirectory(reports.c_str()) || !KRL_MakePrivateDir(reports, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::InitDefConfig: Cannot create reports directory - %s",
                 reports.c_str());
    return 0;
  }
  SetSendStatusReports(0);
  SetStatusReportsInterval(24);
  sync_history_.ClearAll();
  return 1;
}

// ---- records ----

int DRX_SyncConfigUser::Serialize(DRX_ConfigObj* record, u32 secretsMode) {
  static constexpr const char* kWhere = "DRX_SyncConfigUser::Serialize";
  if (record == nullptr) return 0;
  // The base goes first and writes the user options, among them the "SaveTime" that SaveConfig
  // later overwrites in the finished record.
  if (!KRL_ConfigUser::Serialize(record, secretsMode)) return 0;
  // Run-time state of monitors and shares goes to peers only: a file never brings it back.
  const int runtime = secretsMode != KRL_SECRETS_SEALED;
  if (!record->AddField("ProductType", GetProductType()) || !record->AddField("ReportsDirectory", reports_directory_) ||
      !record->AddField("SyncViewColumns", sync_view_columns_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot add field", kWhere);
    return 0;
  }

  // The command list is written even when it is empty, unlike the monitors, shares and sounds
  // below.
  DRX_ConfigObj* commands = record->AddConfigObj("CommandList");
  if (commands == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Serialize: Cannot add command list config object");
    return 0;
  }
  if (!command_list_.Serialize(commands)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Serialize: Cannot serialize command list");
    return 0;
  }
  // An empty list writes no child record. On reading, ReadChild takes the missing key as success
  // and does not call the list's reader.
  if (space_monitors_.Count() > 0 &&
      !WriteChild(record, "SpaceMonitors", [&](DRX_ConfigObj* c) { return space_monitors_.Serialize(c, runtime); })) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Serialize: Cannot serialize space monitors");
    return 0;
  }
  // The shares take the secrets mode itself rather than just the run-time flag, because their
  // entries hold passwords.
  if (net_shares_.Count() > 0 &&
      !WriteChild(record, "NetShares", [&](DRX_ConfigObj* c) { return net_shares_.Serialize(c, secretsMode); })) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Serialize: Cannot serialize network shares");
    return 0;
  }
  if (sound_list_.Count() > 0 &&
      !WriteChild(record, "SoundList", [&](DRX_ConfigObj* c) { return sound_list_.Serialize(c); })) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Serialize: Cannot serialize sound list");
    return 0;
  }
  if (custom_configs_.GetFieldCount() > 0) {
    DRX_ConfigObj* custom = record->AddConfigObj("CustomConfigs");
    if (custom == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Serialize: Cannot add custom config object");
      return 0;
    }
    if (!custom->CopyFrom(&custom_configs_)) return 0;
  }
  // The history and the cluster options are written without a count check, so every complete
  // record holds both.
  if (!WriteChild(record, "History", [&](DRX_ConfigObj* c) { return sync_history_.Serialize(c); })) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Serialize: cannot serialize sync history");
    return 0;
  }
  if (!WriteChild(record, "ClusterOptions", [&](DRX_ConfigObj* c) { return cluster_options_.Serialize(c); })) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Serialize: cannot serialize cluster options");
    return 0;
  }
  return 1;
}

int DRX_SyncConfigUser::Deserialize(KRL_Config* config, DRX_ConfigObj* record, u32 flags, u32 secretsMode) {
  // The short form repairs instead of refusing and gives no message text.
  return Deserialize(config, record, flags, secretsMode, DRX_READ_REPAIR, nullptr, 0);
}

// Reading can also write the user file: when ReadRecord changed something that must be kept,
// SaveConfig runs and its result becomes the result here. A 0 can therefore mean that the record
// was read but the save failed. LoadConfig calls ReadRecord directly so it can tell the two apart.
int DRX_SyncConfigUser::Deserialize(KRL_Config* config, DRX_ConfigObj* record, u32 flags, u32 secretsMode,
                                    DRX_RecordReadMode mode, char* message, u32 size) {
  int saveNeeded = 0;
  if (!ReadRecord(config, record, flags, secretsMode, mode, message, size, &saveNeeded)) return 0;
  if (!saveNeeded) return 1;
  u32 error = 0;
  return SaveConfig(&error);
}

// Reads a record without saving it. A missing record, a command list refused in strict mode, or an
// unreadable sound list or custom config gives 0. Options, commands, monitors, shares, history and
// cluster options that fail are noted in unread_parts_ and reading goes on. `saveNeeded` is set
// when defaults were filled in or the version changed.
int DRX_SyncConfigUser::ReadRecord(KRL_Config* config, DRX_ConfigObj* record, u32 flags, u32 secretsMode,
                                   DRX_RecordReadMode mode, char* message, u32 size, int* saveNeeded) {
  static constexpr const char* kWhere = "DRX_SyncConfigUser::Deserialize";
  *saveNeeded = 0;
  // Cleared on each read, so the bits describe the latest record only.
  unread_parts_ = 0;
  if (record == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: no record", kWhere);
    return 0;
  }
  KRL_Config* product = ProductOf(config);
  const u32 productType = product != nullptr ? product->GetProductType() : KRL_PRODUCT_SERVER;
  const int runtime = secretsMode != KRL_SECRETS_SEALED;

  // In strict mode the command list is read first into a list of its own, so that a refused
  // list changes nothing at all.
  DRX_ConfigObj* commandRecord = nullptr;
  // Both the part flag and the field are needed. Without them strict mode has nothing to check,
  // and a record with no command list is accepted.
  const bool readCommands = (flags & DRX_PART_COMMAND_LIST) && record->IsFieldExists("CommandList");
  if (readCommands && mode == DRX_READ_STRICT) {
    // This list is thrown away after the check; the real list is filled from the same record
    // further down. The check stands ahead of the base options because those already change the
    // object.
    DRX_SyncCommandList check(this);
    if (!record->GetField("CommandList", &commandRecord) || commandRecord == nullptr ||
        !check.Deserialize(commandRecord, DRX_READ_STRICT, message, size)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Deserialize: Cannot deserialize command list");
      return 0;
    }
  }

  // A base part that cannot be read is reported by the base and keeps its value; the rest
  // of the configuration is still read.
  if (!KRL_ConfigUser::Deserialize(config, record, flags, secretsMode)) {
    DRX_Report()(DRX_LEVEL_WARNING, "%s: some user options could not be read and keep their values", kWhere);
    unread_parts_ |= KRL_PART_OPTIONS;
  }
  // The path is read straight into the field and not through SetReportsDirectory, which is why
  // KeepOwnReportsDirectory is called by hand on the next line. A record copied from the default
  // configuration would otherwise bring its shared directory along.
  KRL_ReadText(record, "ReportsDirectory", &reports_directory_, DRX_MAX_PATH, KRL_TEXT_REFUSE, kWhere);
  KeepOwnReportsDirectory();
  record->GetField("SyncViewColumns", &sync_view_columns_);

  // A configuration of another product version: only a record that carries its version and
  // whose options were read counts (a part copied between objects is no version change).
  const std::string savedVersion = GetSavedProductVersion();
  const bool otherVersion =
      (flags & KRL_PART_OPTIONS) && record->IsFieldExists("ProductVersion") && savedVersion != KRL_PRODUCT_VERSION;
  // Runs before the child records are read, so a change made to `record` there would still reach
  // them.
  if (otherVersion) {
    int fixed = 0;
    FixConfigVersion(savedVersion.c_str(), record, &fixed);
  }

  int present = 0;
  if (flags & DRX_PART_COMMAND_LIST) {
    // The commands come before the history, which looks them up in this list through the callback
    // set in the constructor. With the order reversed, the lookup would see the old or empty list.
    if (!ReadChild(record, "CommandList", &present, [&](DRX_ConfigObj* c) { return command_list_.Deserialize(c); })) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Deserialize: Cannot deserialize command list");
      unread_parts_ |= DRX_PART_COMMAND_LIST;
      // A failed read may have added some commands already. The list is emptied so that no partial
      // list is used, and the status is then updated to match.
      command_list_.ClearAll();
      command_list_.UpdateCommandsStatus();
    }
  }
  if (flags & DRX_PART_SPACE_MONITORS) {
    if (!ReadChild(record, "SpaceMonitors", &present,
                   [&](DRX_ConfigObj* c) { return space_monitors_.Deserialize(c, runtime); })) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Deserialize: Cannot deserialize space monitors");
      unread_parts_ |= DRX_PART_SPACE_MONITORS;
      space_monitors_.ClearAll();
    }
  }
  if (flags & DRX_PART_NET_SHARES) {
    if (!ReadChild(record, "NetShares", &present,
                   [&](DRX_ConfigObj* c) { return net_shares_.Deserialize(c, secretsMode); })) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Deserialize: Cannot deserialize network shares");
      unread_parts_ |= DRX_PART_NET_SHARES;
      net_shares_.ClearAll();
    }
  }
  // This read depends on no part flag, and a failure ends the whole read with 0 instead of setting
  // a bit in unread_parts_. When LoadConfig is the caller, the file is then moved aside as
  // damaged.
  if (!ReadChild(record, "SoundList", &present, [&](DRX_ConfigObj* c) { return sound_list_.Deserialize(c); })) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Deserialize: Cannot deserialize sound list");
    return 0;
  }
  if (flags & DRX_PART_CUSTOM_CONFIGS) {
    // The name is set again after the copy, so the object is called "CustomConfigs" whatever the
    // source record was called.
    if (!ReadChild(record, "CustomConfigs", &present, [&](DRX_ConfigObj* c) {
          return custom_configs_.CopyFrom(c) && custom_configs_.SetName("CustomConfigs");
        })) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Deserialize: Cannot deserialize custom config object");
      return 0;
    }
  }
  if (flags & DRX_PART_HISTORY) {
    if (!ReadChild(record, "History", &present, [&](DRX_ConfigObj* c) { return sync_history_.Deserialize(c); })) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::Deserialize: Cannot deserialize sync history");
      unread_parts_ |= DRX_PART_HISTORY;
      sync_history_.ClearAll();
    }
  }
  if (flags & DRX_PART_CLUSTER_OPTIONS) {
    // Unlike the lists above, the cluster options are not cleared after a failed read; only the
    // bit in unread_parts_ marks them.
    if (!ReadChild(record, "ClusterOptions", &present,
                   [&](DRX_ConfigObj* c) { return cluster_options_.Deserialize(c); })) {
      DRX_Report()(DRX_LEVEL_WARNING, "%s: Cannot deserialize cluster options", kWhere);
      unread_parts_ |= DRX_PART_CLUSTER_OPTIONS;
    }
  }

  // An empty list on these products is taken as missing and filled with the defaults. As Serialize
  // leaves out an empty sound list, the save asked for here is what puts the sounds into the file.
  if (sound_list_.Count() == 0 && (IsDesktopProduct(productType) || productType == KRL_PRODUCT_WORKSTATION)) {
    sound_list_.Init(product);
    *saveNeeded = 1;
  }
  if (otherVersion) {
    ValidateVersionChange(product);
    *saveNeeded = 1;
  }
  // Port 0 counts as not set. The replacements are the server product's control port and web port
  // 80, whatever the product is, so they can differ from what InitDefConfig would choose.
  if (GetServerControlPort() == 0) SetServerControlPort(KRL_GetControlPort(KRL_PRODUCT_SERVER));
  if (GetConnectControlPort() == 0) SetConnectControlPort(KRL_GetControlPort(KRL_PRODUCT_SERVER));
  if (GetWebAccessPort() == 0) SetWebAccessPort(80);
  return 1;
}

int DRX_SyncConfigUser::FixConfigVersion(const char* /*savedVersion*/, DRX_ConfigObj* /*record*/, int* fixed) {
  if (fixed != nullptr) *fixed = 0;
  return 1;
}

int DRX_SyncConfigUser::ValidateVersionChange(KRL_Config* /*config*/) { return 1; }

// ---- files ----

namespace {

// Sets the record's "SaveTime" (the base options write it) to `now`.
bool StampSaveTime(DRX_ConfigObj* record, u64 now) {
  DRX_Field* field = nullptr;
  // A record without the field gets a new one; otherwise the value the base wrote is replaced, so
  // the record does not end up with two save times.
  if (!record->GetFieldByName("SaveTime", &field) || field == nullptr) return record->AddField("SaveTime", now) != 0;
  return field->SetValue(DRX_Format("%" PRIu64, now).c_str()) != 0;
}

}  // namespace

// The caller must hold the lock that keeps changes out. `error` may be null; on failure it tells
// whether building the record or writing the file went wrong, and the changes stay counted as
// unsaved.
int DRX_SyncConfigUser::SaveConfig(u32* error) {
  u32 ignored = 0;
  if (error == nullptr) error = &ignored;
  // The caller's lock keeps out every change while the record is built, so the file holds
  // at least the changes counted up to here.
  const u64 counted = changes_.load(std::memory_order_acquire);
  const char* fileName = GetConfigFileName();
  // A configuration without a file name has nowhere to be written. The save then succeeds and its
  // changes count as saved.
  if (*fileName != '\0') {
    DRX_ConfigObj record("SyncConf");
    // The file's "SaveTime" is when its record was built: every run that ended before it is in
    // it, as the end of a run records it under the exclusive lock (RecordReportedRuns starts
    // there). Written into the record only: a save changes nothing in the object.
    const u64 now = DRX_GetAbsTime();
    if (!Serialize(&record) || !StampSaveTime(&record, now)) {
      *error = DRX_ERR_RECORD_BUILD;
      return 0;
    }
    if (!record.Save(fileName, KRL_USER_CONFIG_FILE_TYPE, DRX_RECORD_VERSION, error)) return 0;
  }
  // Raises saved_changes_ to the counted value and never lowers it. With 5 counted and 3 stored,
  // the exchange writes 5; if another save has already stored 7, the loop ends at once. A failed
  // exchange reloads `saved`, so the comparison is made again with the current value.
  u64 saved = saved_changes_.load(std::memory_order_acquire);
  while (saved < counted && !saved_changes_.compare_exchange_weak(saved, counted, std::memory_order_acq_rel)) {
  }
  return 1;
}

// Works out the path without creating the directory. `where` is only the caller's name for the
// messages, and `directory` is written on success only.
int DRX_SyncConfigUser::DeriveStateDirectory(const char* where, std::string* directory) {
  char user[DRX_MAX_NAME];
  if (!DRX_GetUserName(user, sizeof(user))) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::%s: Cannot get user name.", where);
    return 0;
  }
  // Only the service account uses the root of the configuration. For other users, or when that
  // root is empty, the data root from KRL_GetDataRoot is used.
  std::string root = IsServiceAccount(user) && GetConfig() != nullptr ? GetConfig()->GetRootDir() : "";
  if (root.empty() && !KRL_GetDataRoot(&root)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::%s: Cannot get user app-config directory", where);
    return 0;
  }
  std::string state =
      DRX_JoinPath(root, KRL_GetConfDirName(ConfName(), KRL_CONF_DIR_STATE));
  // One character is kept for the terminating zero, so the longest accepted path has DRX_MAX_PATH
  // - 1 characters.
  if (state.size() >= DRX_MAX_PATH) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::%s: state directory name too long - %s", where, root.c_str());
    return 0;
  }
  *directory = std::move(state);
  return 1;
}

// Returns 1 only when the file was read and the reports directory exists. On 0, load_failure_
// tells LoadOrResetConfig what it may do with the file, so each new early return must leave the
// right value there.
int DRX_SyncConfigUser::LoadConfig(KRL_Config* config) {
  const std::string fileName = GetConfigFileName();
  DRX_ConfigObj record("SyncConf");
  state_directory_.clear();
  // Set before anything can fail. A return that says nothing about the file itself, such as a
  // failed state directory, then keeps kOther, and the file is not reset.
  load_failure_ = LoadFailure::kOther;
  if (fileName.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::LoadConfig: no user config file name");
    return 0;
  }

  u32 error = 0;
  if (!record.Load(fileName.c_str(), &error)) {
    // A file that is gone while its ".bak" still exists counts as damage, not as a first start;
    // otherwise the defaults would be written without setting the backup aside.
    const bool missing = error == DRX_ERR_NOT_FOUND && !DRX_IsFileExists((fileName + ".bak").c_str());
    load_failure_ = missing ? LoadFailure::kMissing : LoadFailure::kDamaged;
    // No file at all is a first start, not an error: the caller writes the defaults.
    if (!missing) {
      DRX_Report()(DRX_LEVEL_INFO, "Error (%" PRId32 ") loading user config file - %s", static_cast<i32>(error),
                   fileName.c_str());
    }
    return 0;
  }
  int saveNeeded = 0;
  if (!ReadRecord(config, &record, KRL_PART_ALL, KRL_SECRETS_SEALED, DRX_READ_REPAIR, nullptr, 0, &saveNeeded)) {
    // Keep the file whose content cannot be used: the reset that follows must not replace it.
    u32 moveError = 0;
    if (!DRX_ConfigObj::MoveAside(fileName.c_str(), &moveError)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::LoadConfig: Cannot keep the unreadable file aside - %s",
                   fileName.c_str());
    }
    load_failure_ = LoadFailure::kDamaged;
    return 0;
  }
  if (saveNeeded) {
    // The configuration was read: a failed save of its updated form costs nothing of it.
    u32 saveError = 0;
    if (!SaveConfig(&saveError)) {
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_SyncConfigUser::LoadConfig: Cannot save the updated user configuration (ERR:%" PRIu32
                   ") - %s",
                   saveError, fileName.c_str());
    }
  }

  std::string state;
  // The file has been read by now, so a failure here leaves load_failure_ at kOther and the user's
  // settings are not replaced.
  if (!DeriveStateDirectory("LoadConfig", &state)) return 0;
  state_directory_ = std::move(state);

  const std::string fallback = DefaultReportsDirectory();
  if (reports_directory_.empty()) reports_directory_ = fallback;
  u32 dirError = 0;
  // A directory that cannot be created, for example on a drive that is not mounted, is replaced by
  // the default one. This changes only the value in memory and starts no save. The load fails only
  // if the default directory cannot be created either.
  if (reports_directory_.empty() || !KRL_MakePrivateDir(reports_directory_, &dirError)) {
    reports_directory_ = fallback;
    if (fallback.empty() || !KRL_MakePrivateDir(reports_directory_, &dirError)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::LoadConfig: Cannot create reports directory - %s",
                   reports_directory_.c_str());
      return 0;
    }
  }

  // Done near the end because the option comes from the file just read.
  if (GetAdvancedOption("Enable Crash Log File")) GetCrashLog()->Init(ProductOf(config), this);
  load_failure_ = LoadFailure::kNone;
  return 1;
}

// Returns 1 when a usable configuration is in place, loaded or reset; `wasReset` tells which. A
// missing file goes straight to the defaults, while a damaged one is set aside first.
int DRX_SyncConfigUser::LoadOrResetConfig(KRL_Config* config, int* wasReset) {
  if (wasReset != nullptr) *wasReset = 0;
  if (LoadConfig(config)) return 1;
  if (load_failure_ == LoadFailure::kOther) return 0;  // reported; the file is fine and stays

  const std::string fileName = GetConfigFileName();
  if (load_failure_ == LoadFailure::kDamaged) {
    DRX_Report()(DRX_LEVEL_WARNING, "%s", DRX_USER_CONFIG_CORRUPTED);
    // A file still in place (one that could not be read at all), or a backup whose file is
    // gone, is kept aside before the defaults are written.
    std::string keep;
    // When the content was unusable, LoadConfig has already tried to move the file aside. The file
    // is then normally gone and the ".bak", if there is one, is kept instead.
    if (DRX_IsFileExists(fileName.c_str())) {
      keep = fileName;
    } else if (DRX_IsFileExists((fileName + ".bak").c_str())) {
      keep = fileName + ".bak";
    }
    u32 error = 0;
    // If the old data cannot be moved aside, the reset stops here, because saving the defaults
    // would overwrite it.
    if (!keep.empty() && !DRX_ConfigObj::MoveAside(keep.c_str(), &error)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s", DRX_USER_CONFIG_RESET_FAILED);
      return 0;
    }
  }
  u32 error = 0;
  if (!InitDefConfig(config) || !SaveConfig(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s", DRX_USER_CONFIG_RESET_FAILED);
    return 0;
  }
  std::string state;
  // A failure here does not undo the reset: LoadConfig left the directory empty, and the
  // state-file methods try again to derive it when they need it.
  if (DeriveStateDirectory("LoadOrResetConfig", &state)) state_directory_ = std::move(state);
  if (wasReset != nullptr) *wasReset = 1;
  return 1;
}

// Starts from the save time of the loaded file, as runs that ended before it are already in the
// history. The result is the number of runs added, even when the save afterwards fails.
u32 DRX_SyncConfigUser::RecordReportedRuns(DRX_SyncReportIndex* index) {
  const u32 recorded = sync_history_.RecordReportedRuns(index, GetSaveTime());
  if (recorded == 0) return 0;
  DRX_Report()(DRX_LEVEL_WARNING,
               "DRX_SyncConfigUser::RecordReportedRuns: %" PRIu32
               " run%s missing from the saved history recorded again from %s report%s",
               recorded, recorded == 1 ? "" : "s", recorded == 1 ? "its" : "their", recorded == 1 ? "" : "s");
  // Marked before the save so that SaveConfig counts this change. If the save fails, the change
  // stays pending for a later one.
  MarkUnsaved();
  u32 error = 0;
  if (!SaveConfig(&error)) {
    DRX_Report()(DRX_LEVEL_WARNING,
                 "DRX_SyncConfigUser::RecordReportedRuns: Cannot save the user configuration (ERR:%" PRIu32 ") - %s",
                 error, GetConfigFileName());
  }
  return recorded;
}

// ---- copies ----

int DRX_SyncConfigUser::SetConfig(KRL_Config* config, DRX_SyncConfigUser* source, u32 flags) {
  if (source == nullptr) return 0;
  DRX_ConfigObj record("UserConfig");
  // The copy goes through a record, so `flags` can select parts with the same code that reads a
  // file. KRL_SECRETS_COPY is not the sealed mode, so the run-time state of monitors and shares is
  // copied too. `source` itself is not changed.
  if (!source->Serialize(&record, KRL_SECRETS_COPY)) return 0;
  return Deserialize(config, &record, flags, KRL_SECRETS_COPY);
}

// The caller owns the returned object. It is built with the same parameters as this one but with
// the given config, and null is returned when it cannot be created.
DRX_SyncConfigUser* DRX_SyncConfigUser::Clone(KRL_Config* config) {
  DRX_SyncConfigUser* copy = new (std::nothrow) DRX_SyncConfigUser(config, GetParams());
  if (copy == nullptr || !copy->IsValid()) {
    DRX_Destroy(copy);
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_SyncConfigUser");
    return nullptr;
  }
  // The copy keeps nothing of its own defaults: a secret that is empty here (say a password
  // a restore had to blank) stays empty there instead of becoming the built-in one.
  copy->ClearSecretOptions();
  copy->SetConfig(config, this, KRL_PART_ALL);
  return copy;
}

void DRX_SyncConfigUser::ListUnopenedSecrets(std::vector<std::string>* names) {
  // The base is called before the null check, so it receives a null `names` as well. Shares are
  // added with the prefix "share " to tell them from the base's entries.
  KRL_ConfigUser::ListUnopenedSecrets(names);
  if (names == nullptr) return;
  for (auto* item = net_shares_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->IsPasswordUnopened()) names->push_back(std::string("share ") + item->GetData()->GetShareName());
  }
}

// ---- state files ----

int DRX_SyncConfigUser::GetStateFileName(u32 commandId, u32 pairId, u32* status, std::string* fileName) {
  static constexpr const char* kWhere = "DRX_SyncConfigUser::GetStateFileName";
  u32 ignored = 0;
  if (status == nullptr) status = &ignored;
  std::string name;
  if (fileName != nullptr) fileName->clear();
  DRX_SyncCommand* command = nullptr;
  if (!command_list_.GetCommand(commandId, &command)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Invalid command ID - %" PRIu32, kWhere, commandId);
    return 0;
  }
  DRX_SyncPair* pair = command->GetPair(pairId);
  if (pair == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Invalid pair ID %" PRIu32 " in command - %s", kWhere, pairId,
                 command->GetName());
    return 0;
  }
  if (!DRX_SyncPairState::IsStatefulPair(pair->GetSyncMode(), pair->GetDest2Mode())) {
    if (fileName != nullptr) *fileName = "NA";
    *status = 10;
    return 1;
  }
  // Derived on first need and then kept, so later calls use the same directory.
  if (state_directory_.empty()) {
    std::string state;
    if (!DeriveStateDirectory("GetStateFileName", &state)) return 0;
    state_directory_ = std::move(state);
  }
  u32 error = 0;
  // A query can therefore create the directory. The path returned below then lies in a directory
  // that exists, even if the file does not.
  if (!DRX_IsPathExists(state_directory_.c_str()) && !KRL_MakePrivateDir(state_directory_, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot create state directory (ERR:%" PRIu32 ") - %s", kWhere, error,
                 state_directory_.c_str());
    *status = 0;
    return 0;
  }
  name = DRX_SyncPairState::GetStateFileName(state_directory_.c_str(), command->GetId(), pairId, 0);
  *status = DRX_IsFileExists(name.c_str()) ? 1 : 10;
  if (fileName != nullptr) *fileName = std::move(name);
  return 1;
}

int DRX_SyncConfigUser::GetStateFileName(u32 commandId, u32 pairId, u32* status, char* fileName, u32 size) {
  if (fileName != nullptr && size > 0) fileName[0] = '\0';
  std::string name;
  if (!GetStateFileName(commandId, pairId, status, &name)) return 0;
  // The terminating zero needs room too: the name "NA" takes a buffer of 3. When the buffer is too
  // small, `status` has already been set although the result is 0.
  if (fileName == nullptr || name.size() >= size) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncConfigUser::GetStateFileName: buffer too small for the state file name");
    return 0;
  }
  std::memcpy(fileName, name.c_str(), name.size() + 1);
  return 1;
}

int DRX_SyncConfigUser::GetStateOwner(u32 commandId, u32 pairId, tagDRX_SYNC_STATE_HEADER* owner) {
  DRX_SyncCommand* command = nullptr;
  DRX_SyncPair* pair = nullptr;
  // The order of the tests matters: `command` is set by the lookup before GetPair uses it, and
  // `pair` before its modes are read. A failure gives 0 with no report, and `owner` is left as it
  // was.
  if (owner == nullptr || !command_list_.GetCommand(commandId, &command) ||
      (pair = command->GetPair(pairId)) == nullptr ||
      !DRX_SyncPairState::IsStatefulPair(pair->GetSyncMode(), pair->GetDest2Mode())) {
    return 0;
  }
  *owner = tagDRX_SYNC_STATE_HEADER();
  owner->commandId = commandId;
  owner->pairId = pairId;
  owner->syncMode = pair->GetSyncMode();
  owner->dest2Mode = pair->GetDest2Mode();
  owner->source = pair->GetSource();
  owner->destination = pair->GetDest();
  owner->destination2 = pair->GetDest2();
  // The key depends on the command alone, so the pairs of one command share it.
  owner->stateKey = DRX_SyncPairState::GetStateKey(commandId);
  return 1;
}

// Gives one verdict for the whole command: 10 when no pair keeps state, 1 when each stateful pair
// is valid, 0 otherwise. The return value only tells whether the check could be made, so an
// invalid state still returns 1.
int DRX_SyncConfigUser::CheckSyncState(u32 commandId, u32* status, char* text, u32 size) {
  static constexpr const char* kWhere = "DRX_SyncConfigUser::CheckSyncState";
  DRX_SyncCommand* command = nullptr;
  if (!command_list_.GetCommand(commandId, &command)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Invalid command ID - %" PRIu32, kWhere, commandId);
    return 0;
  }
  if (state_directory_.empty()) {
    std::string state;
    // A failure does not end the check: with the directory still empty, no stateful pair can pass
    // the test below, and the verdict becomes "not valid".
    if (DeriveStateDirectory("CheckSyncState", &state)) state_directory_ = std::move(state);
  }
  u32 stateful = 0;
  u32 valid = 0;
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = item->GetData();
    // Stateless pairs are left out of both counts, so they cannot make the command invalid.
    if (!DRX_SyncPairState::IsStatefulPair(pair->GetSyncMode(), pair->GetDest2Mode())) continue;
    ++stateful;
    std::unique_ptr<DRX_SyncPairState> state(new (std::nothrow) DRX_SyncPairState());
    if (!state || !state->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot create sync pair state object", kWhere);
      return 0;
    }
    state->SetPairId(pair->GetId());
    // The tests run from left to right and stop at the first failure. The pair's modes and paths
    // must be set before CheckSyncState looks at the files, and the command's own check of the
    // last sync comes last.
    if (state->SetPairInfo(pair->GetSyncMode(), pair->GetDest2Mode(), pair->GetSource(), pair->GetDest(),
                           pair->GetDest2()) &&
        !state_directory_.empty() && state->CheckSyncState(state_directory_.c_str(), command->GetId()) &&
        command->ValidateLastSync(pair)) {
      ++valid;
    }
  }
  // Zero stateful pairs must be tested first, because 0 valid of 0 would otherwise read as valid.
  // With 3 stateful pairs of which 2 are valid, the verdict is "not valid" and the status 0. The
  // same order is used for `result` below.
  const char* verdict = stateful == 0       ? " - is a stateless sync command."
                        : valid == stateful ? " - sync state is valid."
                                            : " - sync state is not valid.";
  const u32 result = stateful == 0 ? 10 : valid == stateful ? 1 : 0;
  if (status != nullptr) *status = result;
  if (text != nullptr && size > 0) DRX_StrnCpy(text, DRX_Format("%s%s", command->GetName(), verdict).c_str(), size);
  return 1;
}

int DRX_SyncConfigUser::DeleteCommandState(u32 commandId) {
  if (state_directory_.empty()) {
    std::string state;
    if (!DeriveStateDirectory("DeleteCommandState", &state)) return 0;
    state_directory_ = std::move(state);
  }
  // The part that deletes takes the directory as a parameter, so it does not depend on
  // state_directory_.
  return DeleteCommandStateIn(state_directory_, commandId);
}

int DRX_SyncConfigUser::DeleteCommandStateIn(const std::string& directory, u32 commandId) {
  // Four digits at least, so command 7 gives "0007_" and command 12345 gives "12345_". The
  // underscore ends the id: the prefix "1234_" does not match files of command 12345.
  const std::string prefix = DRX_Format("%.4" PRIu32 "_", commandId);
  std::vector<std::string> doomed;
  DRX_Dir listing;
  listing.ParseOptional(directory.c_str(), "*", nullptr);  // no directory: nothing to delete
  for (const DRX_DirItem& item : listing) {
    // The paths are collected first and deleted afterwards, so nothing is removed while the
    // listing is being walked.
    if (IsCommandStateFile(item.name, prefix)) doomed.push_back(item.path);
  }
  int result = 1;
  for (const std::string& path : doomed) {
    // One file that cannot be deleted does not stop the others, but the result becomes 0. A
    // command without state files gives 1.
    if (!DRX_DeleteFile(path.c_str())) {
      DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncConfigUser::DeleteCommandState: Cannot delete state file - %s",
                   path.c_str());
      result = 0;
    }
  }
  return result;
}
