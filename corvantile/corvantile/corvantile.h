// DRX_Corvantile: the application object of the command-line utility. It loads the product
// and user configuration, picks the command word to run from the command table and calls
// its handler; the word handlers are its members (this file declares those of the entry).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmdtool.h"
#include "commandtable.h"
#include "serverwords.h"
#include "libcore/config/configlist.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libcore/engine/syncmanager.h"
#include "libkrl/krl_config.h"

// The report file of -save_sync_history in a directory: "<directory>/<command name> Sync History
// YYYYMMDD HHMMSS.<extension of the format>" (local time), normalised. The command name is made
// a safe file name ("/", "\", control bytes and the like become "_") and cut so that the whole
// name fits 255 bytes: the file is always directly in `directory`. 0 when it cannot be made.
int DRX_BuildHistoryReportPath(const std::string& directory, const char* commandName, u32 format, std::string* path);

// Why the utility refuses a local run before the engine starts it (a source that does not
// exist, a pair whose directories are one path, no pairs): the text the refused start's process
// log holds and the directory it names (may be empty). An empty reason refuses nothing.
struct DRX_RunRefusal {
  std::string reason;
  std::string path;
};

class DRX_Corvantile : public DRX_CmdTool {
 public:
  // Builds the tool base ("corvantile"), the product configuration (product type unknown
  // until it is loaded), the user configuration on it and the options record, and the
  // notification controller. Not valid when the user configuration cannot be built.
  DRX_Corvantile();
  ~DRX_Corvantile() override;
  // Owns configurations and controller threads.
  DRX_Corvantile(const DRX_Corvantile&) = delete;
  DRX_Corvantile& operator=(const DRX_Corvantile&) = delete;

  // Prints the banner, parses the command line, loads the product configuration
  // (-conf_name, default "corvan") and the user configuration (resetting an unusable one to
  // the defaults), then runs the first word of the command table given on the command line.
  // The handler's result; 0 (after the usage text) when the command line cannot be parsed
  // or names no word of the table, and 0 when a configuration cannot be loaded.
  int Execute(int argc, char** argv) override;
  // The words of the command line are those of the command table and the option table
  // (DRX_GetWordKind): any other word is refused before anything is loaded or run.
  DRX_OptionKind GetOptionKind(const std::string& word) const override;

  // ---- word handlers ----
  // Prints the usage text; 1. The handler of -help.
  int Usage();
  // Does nothing: the banner is the output; 1. The handler of -v.
  int Version();
  // For a word whose handler is not in this build yet: says so; 0.
  int NotAvailable();

  // ---- local sync words (localwords.cpp) ----
  int ExecuteWord();       // -execute <command name>
  int BatchExecuteWord();  // -batch_execute <directory of XML command files>
  int SyncWord();          // -sync -source <dir> -dest <dir>
  int PreviewWord();       // -preview -source <dir> -dest <dir>

  // ---- local runs (localwords.cpp) ----
  // Applies the run options of the command line (-mode, -perf, -streams, -scan_mode,
  // -scan_threads, -filter, -DACL, -SACL, -OWNER, -verify) to the command in memory. 0 after
  // printing the message of the first invalid option (the options before it stay applied);
  // -mode on a command without pairs also refuses the run (*refused, when given).
  int ApplyRunOptions(DRX_SyncCommand* command, DRX_RunRefusal* refused = nullptr);
  // The pair check of a command that a word runs, adds or sends: 1 when no pair's directories
  // are one path; else 0 after printing the check's message (" - <name>" after it for a
  // named command), with the refusal of the run in *refused when given.
  static int CheckCommandPairs(DRX_SyncCommand* command, DRX_RunRefusal* refused = nullptr);
  // One complete local run of the command on the local engine: -preview counts only,
  // -preview_actions collects the pending actions, otherwise the command is synchronized.
  // 1 when the run succeeded: it completed without errors ("Operation Successfully
  // Completed") or was canceled at the console; 0 when the engine cannot start and for a
  // run that ended with errors, failed or was aborted. A run refused before the engine
  // (`refused`, or the pair check) is a start the engine refuses (RefuseLocalRun).
  int RunLocal(DRX_SyncCommand* command, DRX_RunRefusal refused = {});
  // A run refused before the engine starts it, after its message was printed: the engine
  // ends it as a start it refused itself (DRX_SyncManager::RefuseRun), so that its error
  // actions are those of any refused start (the error notification is mailed, also without
  // the verbose option; none for a preview scan), and the mail is sent before the word ends.
  // Always 0: the word fails as it did.
  int RefuseLocalRun(DRX_SyncCommand* command, u32 processMode, const DRX_RunRefusal& refused);
  // The end of every start refused by the utility or the engine (another run writing a root
  // included): the process log that -save_process_log asks for, holding the refusal, then
  // the pending notifications. Always 0.
  int EndRefusedStart();
  // The process mode of a local run of -execute, -batch_execute or -sync: a preview scan
  // with -preview (counting only: *countOnly 1) or -preview_actions, else a stream sync.
  u32 LocalProcessMode(u32* countOnly);
  // Waits until the notification controller has handled every queued e-mail (sent or
  // failed; no time limit, but a stop request of the user ends the wait), saying so once on
  // the console, then stops the controller.
  void FinishNotifications();
  // Waits for the started engine with console progress, then prints its results and its
  // errors. 0 only when the progress display failed (DoProcess).
  int ProcessAndShowResults();
  // The report steps of a run. SaveProcessLog: -save_process_log to -dir or -file, as HTML
  // or (-format TEXT) text. SavePreviewReports: each of -save_html_report, -save_text_report
  // and -save_csv_report given, through SavePreviewReport (the option's value is the file
  // name; without one the report goes into the user's directory); the number written.
  int SaveProcessLog();
  int SavePreviewReports();
  int SavePreviewReport(u32 format, const char* name);
  // Exports the engine's pending actions with its results and command to `path` in the
  // format, waiting for the end; prints "<savedWhat> Saved To:" and the path on success,
  // the exporter's status text on failure. 1 when the report was written.
  int ExportPreview(u32 format, const std::string& path, const char* savedWhat);
  // The path of -preview -save_sync_actions: -file as given, else a file named by the time
  // in -dir (which must exist), the user's directory or the system disk. 0 after a message.
  int SyncActionsPath(u32 format, std::string* path);
  // Imports one XML command file and runs it locally with the command line's run options.
  // 1 when the run succeeded (RunLocal); 0 when the run options are refused, the run did not
  // succeed, or the file is no command ("Invalid XML command file - %s", *notCommand true).
  int ExecuteXmlCommand(const char* path, bool* notCommand = nullptr);
  // The local engine: made on first use and reused by every run of the invocation (each run
  // re-initialises it). Null when it cannot be made.
  DRX_SyncManager* GetEngine();

  // ---- local information and configuration words (localinfo_words.cpp) ----
  int ShowCommandsWord();         // -show_commands
  int ShowSyncHistoryWord();      // -show_sync_history <command name>
  int SaveSyncHistoryWord();      // -save_sync_history <command name> [-format -file -dir]
  int ExportConfigurationWord();  // -export_configuration <file>
  int ImportConfigurationWord();  // -import_configuration <file>
  // The command named by the value of `word` and its history, for the two history words: 1
  // when both are there; otherwise 0 after the message, with the word's result in *result
  // (1 for a missing or unknown name, which is only a hint; 0 when there is no history).
  int FindCommandHistory(const char* word, DRX_SyncCommand** command, DRX_SyncHistoryCmd** history, int* result);

  // ---- self tests (selftest_words.cpp, synctest2_words.cpp) ----
  int TestWord();     // -test: the engine's test catalogue
  int Test2Word();    // -test2: sync, modify, resync of whole trees
  int Test2ExWord();  // -test2ex: the same over copy modes and stream counts

  // ---- network and update words (localinfo_net.cpp) ----
  int ShowConnectedSharesWord();  // -show_connected_shares: the mounted network file systems
  int CheckUpdatesWord();         // -check_updates: asks the update address for a newer release
  int TestConnectWord();          // -test_connect -host <name> -port <n> [-hf -hs -dc -ct]

  // ---- server words: the shared conventions and the command list (serverwords.cpp) ----
  // Connects to the server of the command line (DRX_ResolveServerLogin with the connection
  // profile; `host` when not empty) and logs in. With needExplicitLogin a host other than
  // exactly "localhost" needs -user and -password on the command line. 1 with *client
  // connected and logged in (and the server's product type and the login's permissions
  // kept); 0 after the message, with *client empty. Every request of the connection that
  // fails other than by the server's refusal is noted (NoteRequestFailure).
  int ConnectServer(DRX_ServerClient* client, int needExplicitLogin, const char* host = nullptr);
  // The utility's own profile "_utility" ("<data root>/<conf name>_utility_user.tdx"): the
  // four connection defaults of the server words (ConnectHostName, ConnectControlPort,
  // ConnectUserName, ConnectPassword) live there, not in the user configuration, which on the
  // server's machine (as root) is the server's own file and is saved over by the server. Made
  // on first use; a profile that does not exist yet is seeded once from the user
  // configuration's four values (so defaults saved there by an earlier version stay) and
  // written. Null after the report when it cannot be made.
  DRX_SyncConfigUser* GetConnectProfile();
  // The reply time-out of a word's requests once it is logged in (ms; 60 s unless a test
  // shortens it). The login itself keeps the protocol's time-out.
  void SetRequestTimeout(u32 milliseconds) { request_timeout_ = milliseconds; }
  // Keeps the line "Request <name> to <host:port> failed: <cause>." for a failed request of
  // `proxy`; Execute prints the lines after the word, so that they never cut into its output.
  void NoteRequestFailure(const DRX_CorvantileProxyCore& proxy);
  // The value of the word being run, shorter than `size` bytes: 1 with *value; 0 after
  // printing `missing` when it is missing or empty, or after the too-long message.
  int ReadWordValue(const char* missing, std::string* value, u32 size = DRX_MAX_NAME);
  // The id of the server's command `name`; 0 after "Invalid command name - %s\n".
  int FindServerCommand(DRX_CorvantileInterface* client, const std::string& name, u32* id);
  // ConnectServer (no explicit login) and FindServerCommand: 1 with *client and *id; 0 after
  // the message, with *client empty.
  int ConnectToCommand(const std::string& name, DRX_ServerClient* client, u32* id);
  // ConnectToCommand and the command itself into *command (on the local user configuration);
  // 0 after the message ("Cannot get sync command - %s\n"), with *client empty.
  int FetchServerCommand(const std::string& name, DRX_ServerClient* client, DRX_SyncCommand* command, u32* id);
  int ServerShowCommandsWord();       // -server_show_commands
  int ServerAddCommandWord();         // -server_add_command <name> -source <dir> -dest <dir>
  int ServerDeleteCommandWord();      // -server_delete_command <name>
  int ServerDeleteAllCommandsWord();  // -server_delete_all_commands
  int ServerCommandInfoWord();        // -server_command_info <name>

  // ---- server command settings (server_settings_words.cpp) ----
  // The monitor, timer, schedule, speed, priority and status words: one request each, from
  // the word's row of a table.
  int ServerCommandSettingWord();
  int ServerSetCommandOptionWord();  // -server_set_command_option <name> [-sync_mode ...]

  // ---- server command export and import (server_xml_words.cpp) ----
  int ServerExportCommandWord();      // -server_export_command <name> -file <xml file>
  int ServerExportAllCommandsWord();  // -server_export_all_commands -dir <directory>
  int ServerImportCommandWord();      // -server_import_command -file <xml file>
  int ServerImportCommandsWord();     // -server_import_commands -dir <directory>

  // ---- server shares, logs, status reports, users and self test (server_admin_words.cpp) ----
  int ServerMapNetworkShareWord();         // -server_map_network_share -share_name <UNC name> ...
  int ServerDisconnectNetworkShareWord();  // -server_disconnect_network_share -share_name <...>
  int ServerShowConnectedSharesWord();     // -server_show_connected_shares
  int ServerShowSpaceMonitorsWord();       // -server_show_space_monitors
  int ServerShowDebugLogWord();            // -server_show_debug_log
  int ServerClearDebugLogWord();           // -server_clear_debug_log
  int ServerSendStatusReportWord();        // -server_send_status_report [-to -subject -format]
  int ServerSaveStatusReportWord();        // -server_save_status_report [-dir -file -title -format]
  int ServerShowUsersWord();               // -server_show_users
  int ServerAddUserWord();                 // -server_add_user -user_name <n> -user_password <p> [-permissions]
  int ServerDeleteUserWord();              // -server_delete_user -user_name <n>
  int ServerDeleteAllUsersWord();          // -server_delete_all_users
  int ServerTestWord();                    // -server_test -source <dir> -dest <dir> [-i -d -test]

  // ---- server words: run control (server_run_words.cpp) ----
  // One handler for each group of words that share their steps; the row of the word being
  // run says what differs (the operation, the run state it needs, its lines).
  int ServerControlCommandWord();      // -server_start/batch_start/pause/stop_command <name>
  int ServerControlAllCommandsWord();  // -server_start/batch_start/pause/resume/stop_all_commands
  int ServerExecuteCommandWord();      // -server_execute_command <name>: run and follow to its end
  // The value of the word as a command name ("\nCommand name is missing.\n"), the connection
  // and the command's id: 1 with all of them; 0 after the message, with *client empty.
  int OpenServerCommand(std::string* name, DRX_ServerClient* client, u32* id);
  // OpenServerCommand and the command's short
  // status. 1 with all of them; 0 after the message, with *client empty.
  int OpenServerCommandRun(std::string* name, DRX_ServerClient* client, u32* id, tagDRX_SYNC_COMMAND_STATUS* status);
  // Prints the results of the command's last run and, when errorCount is not 0, its errors.
  // 0 after "Cannot get results for command - %s\n" or "Cannot get error log ...".
  int ShowServerCommandResults(DRX_CorvantileInterface* client, u32 id, const std::string& name, u32 errorCount);

  // ---- server words: status, progress and history (server_status_words.cpp) ----
  int ServerStatusWord();               // -server_status
  int ServerCommandStatusWord();        // -server_command_status <name>
  int ServerCommandProgressWord();      // -server_command_progress <name> [-pending_actions]
  int ServerCommandDebugStatusWord();   // -server_command_debug_status <name>
  int ServerCommandHistoryWord();       // -server_command_history <name>
  int ServerClearCommandHistoryWord();  // -server_clear_command_history <name>
  int ServerSaveCommandHistoryWord();   // -server_save_command_history <name> -format [-dir -file]
  int ServerSendCommandHistoryWord();   // -server_send_command_history <name> -to -subject [-format]
  // The server's command `name` and its history; 0 after "Invalid command name" or silently
  // when either cannot be fetched.
  int FetchServerHistory(DRX_CorvantileInterface* client, const std::string& name, DRX_SyncCommand* command,
                         DRX_SyncHistoryCmd* history);

  // ---- server words: settings, configurations, cluster (server_config_words.cpp) ----
  int ServerAccountWord();              // -server_set_user / -server_set_password / -server_set_port
  int ServerSetDefaultsWord();          // -server_set_defaults [-host -port -user -password]
  int ServerExportConfigurationWord();  // -server_export_configuration <file>
  int ServerImportConfigurationWord();  // -server_import_configuration <file>
  int ServerCheckStateWord();           // -server_check_state [<name>]
  int ServerShowConfigurationsWord();   // -server_show_configurations
  int ServerSavedConfigurationWord();   // -server_save/load/delete_configuration <name>
  int ServerEnableClusterWord();        // -server_enable_cluster -monitor_host -normal_config -backup_config
  int ServerDisableClusterWord();       // -server_disable_cluster
  // A user configuration on `config` with its defaults, for a server's configuration to be
  // read into; null when it cannot be made.
  std::unique_ptr<DRX_SyncConfigUser> NewUserConfig(KRL_Config* config);
  // The server's product configuration into *config and its user configuration into a new
  // *user; 0 after "Cannot get product configuration.\n" or "Cannot get server
  // configuration.\n".
  int FetchServerConfiguration(DRX_CorvantileInterface* client, KRL_Config* config,
                               std::unique_ptr<DRX_SyncConfigUser>* user);
  // Before a server's commands are replaced: keeps its current configuration as the saved
  // configuration "<YYYYMMDD-HHMMSS>-<own part>-before-sync" (DRX_MakeCopyConfigName). The
  // name; empty after "Cannot keep the current configuration of - %s\n" (nothing may then be
  // replaced).
  std::string KeepServerConfiguration(DRX_CorvantileInterface* client, const char* host);
  // "<YYYYMMDD-HHMMSS>-<own part><suffix>" that no saved configuration of the server has. The
  // own part (this process's id and a random number, the same for every name of this run)
  // keeps the names of two utilities that work on one server at once apart.
  std::string UnusedConfigurationName(DRX_CorvantileInterface* client, const char* suffix);
  // After a replacement took place: deletes the configurations kept that way beyond the
  // newest five. A staging is never deleted here: each copy deletes its own, and the server
  // removes one whose copy was cut off.
  void TrimKeptConfigurations(DRX_CorvantileInterface* client);
  // Tells under which name the configuration before a failed replacement was kept.
  static void ShowKeptConfiguration(const std::string& kept);
  // A replacement of the server's commands failed: prints `failed`, then the server's
  // reasons (its reports since `mark`). With `refusalChangesNothing` (a request the server
  // carries out whole or not at all) a refusal deletes the kept configuration again, so that
  // the saved configurations are as they were; otherwise (and after any other failure) it
  // tells where the previous configuration waits. 0.
  static int ReplacementFailed(DRX_CorvantileInterface* client, const std::string& kept, u32 mark,
                               const char* failed, bool refusalChangesNothing);

  // ---- server words: copies between two servers (server_copy_words.cpp) ----
  int ServerCopyConfigurationWord();        // -server_copy_configuration [<name>] -from -to -as [-state]
  int ServerSyncConfigurationWord();        // -server_sync_configuration -from -to [-state]
  int ServerSyncStateWord();                // -server_sync_state <name> -from -to
  int ServerConfigurationCheckStateWord();  // -server_configuration_check_state <name> [-command]
  // Copies the saved pair states of the command `name` from one server to the other: its
  // state on the source must be usable and both servers' commands alike. 1 or 0 after the
  // message.
  int ServerSyncState(DRX_CorvantileInterface* source, DRX_CorvantileInterface* dest, const char* sourceHost,
                      const char* destHost, const char* name);
  // A required host (or name) option: 1 with *host; 0 after `missing` or the too-long message.
  int ReadHostOption(const char* word, const char* missing, std::string* host);

  // ---- members the handlers use ----
  KRL_Config* GetConfig() { return &config_; }
  DRX_SyncConfigUser* GetUserConfig() { return user_config_.get(); }
  DRX_SyncActionsCtrl* GetActionsCtrl() { return actions_ctrl_.get(); }
  // The row of the word being run (null outside Execute).
  const tagDRX_COMMAND_WORD* GetCurrentWord() const { return current_word_; }

  // The product type the server reported at the last connection (0 before one).
  u32 GetServerProductType() const { return server_product_type_; }
  void SetServerProductType(u32 type) { server_product_type_ = type; }
  // The permissions of the last login (kept, not read).
  u32 GetServerPermissions() const { return server_permissions_; }
  void SetServerPermissions(u32 permissions) { server_permissions_ = permissions; }

 private:
  // Loads both configurations as Execute describes; 0 after the report of what failed.
  int LoadConfigurations();

  // Built in this order, destroyed in the reverse one.
  KRL_Config config_{0xFFFFFFFFu};
  std::unique_ptr<DRX_SyncConfigUser> user_config_;
  // The notification controller: queues the e-mail of local runs on its own thread.
  std::unique_ptr<DRX_SyncActionsCtrl> actions_ctrl_;
  // The local engine of -execute, -batch_execute, -sync and -preview (GetEngine). Main
  // thread only; the engine's own threads run only between its StartProcess and StopProcess.
  std::unique_ptr<DRX_SyncManager> engine_;
  // The connection defaults of the server words (GetConnectProfile); made on first use.
  std::unique_ptr<DRX_SyncConfigUser> connect_profile_;
  u32 request_timeout_ = DRX_CORVANTILE_REPLY_TIMEOUT;
  // Lines of failed requests of the word being run (NoteRequestFailure).
  std::vector<std::string> request_failures_;
  u32 server_product_type_ = 0;
  u32 server_permissions_ = 0;
  const tagDRX_COMMAND_WORD* current_word_ = nullptr;
};
