// The rows of the command table. Dispatch order is the row order: a word higher in the table
// wins when several are given, and the winning handler may still read the others as options.

#include "commandtable.h"

#include <cstring>
#include <string_view>

#include "corvantile.h"

namespace {

using G = DRX_WordGroup;
using X = DRX_UsageExtra;

// Columns: word, handler, group, flags, position of the usage block (0: none), arguments of
// the syntax line, description lines, newlines after the last line, text after the block.
// Words whose handler is null print that they are not available in this build yet.
// clang-format off
constexpr tagDRX_COMMAND_WORD kCommandTable[] = {
    {"v", &DRX_Corvantile::Version, G::kUtility, 0, 69, "",
     {"Shows Corvantile major version, minor version and revision."}, 2, X::kRunOptions},
    {"help", &DRX_Corvantile::Usage, G::kUtility, 0, 68, "",
     {"Shows the command line usage information."}, 3, X::kNone},
    {"execute", &DRX_Corvantile::ExecuteWord, G::kLocalSync, 0, 2, " <Sync Command>",
     {"Executes the specified file synchronization command."}, 3, X::kNone},
    {"batch_execute", &DRX_Corvantile::BatchExecuteWord, G::kLocalSync, 0, 3, " <Directory Containing XML Command Files>",
     {"Batch executes XML file synchronization commands located in the specified directory."}, 3, X::kNone},
    {"sync", &DRX_Corvantile::SyncWord, G::kLocalSync, 0, 1, " -source <Source Directory> -dest <Destination Directory>",
     {"Synchronizes the specified source and destination directories."}, 3, X::kNone},
    {"preview", &DRX_Corvantile::PreviewWord, G::kLocalSync, 0, 4, " -source <Source Directory> -dest <Destination Directory> [ -show_sync_actions -save_sync_actions ]",
     {"Shows sync preview for the specified source and destination directories."}, 3, X::kNone},
    {"show_commands", &DRX_Corvantile::ShowCommandsWord, G::kLocalInfo, 0, 5, "",
     {"Shows the list of file synchronization commands."}, 3, X::kNone},
    {"show_sync_history", &DRX_Corvantile::ShowSyncHistoryWord, G::kLocalInfo, 0, 6, " <Command Name>",
     {"Shows the file synchronization history for the specified sync command."}, 3, X::kNone},
    {"save_sync_history", &DRX_Corvantile::SaveSyncHistoryWord, G::kLocalInfo, 0, 7, " <Command Name> -format <Report Format> [ -file <Report File> ]",
     {"Saves the file synchronization history to the specified report file."}, 3, X::kNone},
    {"show_connected_shares", &DRX_Corvantile::ShowConnectedSharesWord, G::kLocalInfo, 0, 0, nullptr, {}, 0, X::kNone},
    {"export_configuration", &DRX_Corvantile::ExportConfigurationWord, G::kLocalInfo, 0, 8, " <File Name>",
     {"Exports the Corvantile configuration to the specified file."}, 3, X::kNone},
    {"import_configuration", &DRX_Corvantile::ImportConfigurationWord, G::kLocalInfo, 0, 9, " <File Name>",
     {"Imports the Corvantile configuration from the specified file."}, 3, X::kNone},
    {"check_updates", &DRX_Corvantile::CheckUpdatesWord, G::kLocalInfo, 0, 0, nullptr, {}, 0, X::kNone},
    {"server_status", &DRX_Corvantile::ServerStatusWord, G::kServer, DRX_WORD_NEEDS_SERVER, 10, "",
     {"Shows the Corvantile server status."}, 3, X::kNone},
    {"server_show_commands", &DRX_Corvantile::ServerShowCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 11, "",
     {"Shows the list of sync commands defined in Corvantile Server."}, 3, X::kNone},
    {"server_add_command", &DRX_Corvantile::ServerAddCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 12, " <Command Name> -source <Source Directory> -dest <Destination Directory>",
     {"Adds a new file synchronization command."}, 3, X::kNone},
    {"server_delete_command", &DRX_Corvantile::ServerDeleteCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 13, " <Sync Command>",
     {"Deletes the specified file synchronization command."}, 3, X::kNone},
    {"server_delete_all_commands", &DRX_Corvantile::ServerDeleteAllCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 14, "",
     {"Deletes all configured file synchronization commands."}, 3, X::kNone},
    {"server_execute_command", &DRX_Corvantile::ServerExecuteCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 15, " <Sync Command>",
     {"Executes the specified file synchronization command."}, 3, X::kNone},
    {"server_start_command", &DRX_Corvantile::ServerControlCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 16, " <Sync Command>",
     {"Starts the specified file synchronization command."}, 3, X::kNone},
    {"server_batch_start_command", &DRX_Corvantile::ServerControlCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_pause_command", &DRX_Corvantile::ServerControlCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 17, " <Sync Command>",
     {"Pauses the specified file synchronization command."}, 3, X::kNone},
    {"server_stop_command", &DRX_Corvantile::ServerControlCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 18, " <Sync Command>",
     {"Stops the specified file synchronization command."}, 3, X::kNone},
    {"server_start_all_commands", &DRX_Corvantile::ServerControlAllCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 19, "",
     {"Starts all configured file synchronization commands."}, 3, X::kNone},
    {"server_pause_all_commands", &DRX_Corvantile::ServerControlAllCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 21, "",
     {"Pauses all running file synchronization commands."}, 3, X::kNone},
    {"server_resume_all_commands", &DRX_Corvantile::ServerControlAllCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 22, "",
     {"Resumes all paused file synchronization commands."}, 3, X::kNone},
    {"server_batch_start_all_commands", &DRX_Corvantile::ServerControlAllCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_stop_all_commands", &DRX_Corvantile::ServerControlAllCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 20, "",
     {"Stops all running file synchronization commands."}, 3, X::kNone},
    {"server_enable_command_monitor", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 24, " <Sync Command>",
     {"Enables the disk change monitor for the specified file synchronization command.", "Optional: [ -monitor <SOURCE | DEST | ALL> ]", "Optional: [ -changes CHANGE-COUNT ]"}, 3, X::kNone},
    {"server_disable_command_monitor", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 25, " <Sync Command>",
     {"Disables the disk change monitor for the specified file synchronization command."}, 3, X::kNone},
    {"server_enable_command_timer", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 26, " <Sync Command>",
     {"Enables periodic file synchronization.", "Optional: [ -time TIME-VALUE ]", "Optional: [ -units <MIN | HOUR> ]"}, 3, X::kNone},
    {"server_disable_command_timer", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 27, " <Sync Command>",
     {"Disables periodic file synchronization."}, 3, X::kNone},
    {"server_enable_command_schedule", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 28, " <Sync Command> -day <All | Week Day> -time <HH:MM:SS>",
     {"Enables scheduled file synchronization."}, 1, X::kNone},
    {"server_disable_command_schedule", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 29, " <Sync Command>",
     {"Disables scheduled file synchronization."}, 3, X::kNone},
    {"server_set_command_option", &DRX_Corvantile::ServerSetCommandOptionWord, G::kServer, DRX_WORD_NEEDS_SERVER, 34, " <Sync Command> <Option> <Value>",
     {"Sets one of the following sync command options:"}, 2, X::kCommandOptionLists},
    {"server_set_command_speed", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 30, " <Sync Command> -speed <FULL | MEDIUM | LOW>",
     {"Sets the sync command performance mode."}, 2, X::kNone},
    {"server_set_command_priority", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 31, " <Sync Command> -priority <Sync Priority> [ -save ]",
     {"Sets the file synchronization command priority.", "The priority may be set to one of the following values: LOW, NORMAL, HIGH or CRITICAL.", "The optional '-save' parameter permanently saves the specified priority for the sync command."}, 2, X::kNone},
    {"server_set_command_status", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 32, " <Sync Command> -status <Command Status>",
     {"Sets the file synchronization command status.", "The status may be set to one of the following values: ACTIVE or PASSIVE."}, 2, X::kNone},
    {"server_get_command_status", &DRX_Corvantile::ServerCommandSettingWord, G::kServer, DRX_WORD_NEEDS_SERVER, 33, " <Sync Command>",
     {"Gets the current file synchronization command status.", "The status may be one of the following values: ACTIVE or PASSIVE."}, 2, X::kNone},
    {"server_command_info", &DRX_Corvantile::ServerCommandInfoWord, G::kServer, DRX_WORD_NEEDS_SERVER, 35, " <Sync Command>",
     {"Shows extended information about the specified file sync command."}, 3, X::kNone},
    {"server_command_status", &DRX_Corvantile::ServerCommandStatusWord, G::kServer, DRX_WORD_NEEDS_SERVER, 36, " <Sync Command>",
     {"Shows the status of the specified file synchronization command."}, 3, X::kNone},
    {"server_command_progress", &DRX_Corvantile::ServerCommandProgressWord, G::kServer, DRX_WORD_NEEDS_SERVER, 23, " <Sync Command>",
     {"Shows progress of the specified file synchronization command."}, 3, X::kNone},
    {"server_command_debug_status", &DRX_Corvantile::ServerCommandDebugStatusWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_command_history", &DRX_Corvantile::ServerCommandHistoryWord, G::kServer, DRX_WORD_NEEDS_SERVER, 37, " <Sync Command>",
     {"Shows the history for the specified file synchronization command."}, 3, X::kNone},
    {"server_clear_command_history", &DRX_Corvantile::ServerClearCommandHistoryWord, G::kServer, DRX_WORD_NEEDS_SERVER, 42, " <Sync Command>",
     {"Clears the history for the specified file synchronization command."}, 3, X::kNone},
    {"server_save_command_history", &DRX_Corvantile::ServerSaveCommandHistoryWord, G::kServer, DRX_WORD_NEEDS_SERVER, 40, " <Sync Command> -format <HTML | PDF | EXCEL | JSON | TEXT | CSV | XML> [ -file <Report File> | -dir <Reports Directory> ] ",
     {"Saves the sync command history to the specified report file or directory."}, 3, X::kNone},
    {"server_send_command_history", &DRX_Corvantile::ServerSendCommandHistoryWord, G::kServer, DRX_WORD_NEEDS_SERVER, 41, " <Sync Command> -to <Email Address> -subject <Email Subject> [ -format <HTML | PDF | EXCEL | JSON | TEXT | CSV | XML> ]",
     {"Sends the sync command history to the specified E-Mail address."}, 3, X::kNone},
    {"server_export_command", &DRX_Corvantile::ServerExportCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 43, " <Sync Command> -file <XML File Name>",
     {"Exports the specified file synchronization command to an XML file."}, 3, X::kNone},
    {"server_export_all_commands", &DRX_Corvantile::ServerExportAllCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 44, " -dir <Directory Name>",
     {"Exports all configured file synchronization commands to XML files."}, 3, X::kNone},
    {"server_import_command", &DRX_Corvantile::ServerImportCommandWord, G::kServer, DRX_WORD_NEEDS_SERVER, 45, " -file <XML File Name>",
     {"Imports a file synchronization command from the specified XML file."}, 3, X::kNone},
    {"server_import_commands", &DRX_Corvantile::ServerImportCommandsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 46, " -dir <Directory Name>",
     {"Imports all XML file synchronization commands located in the specified directory."}, 3, X::kNone},
    {"server_sync_configuration", &DRX_Corvantile::ServerSyncConfigurationWord, G::kServer, DRX_WORD_NEEDS_SERVER, 47, " -from <Host Name> -to <Host Name> [ -state ]",
     {"Synchronizes the product configuration from one Corvantile Server to another."}, 3, X::kNone},
    {"server_sync_state", &DRX_Corvantile::ServerSyncStateWord, G::kServer, DRX_WORD_NEEDS_SERVER, 48, " <Sync Command> -from <Host Name> -to <Host Name>",
     {"Synchronizes the file system state from one Corvantile Server to another."}, 3, X::kNone},
    {"server_check_state", &DRX_Corvantile::ServerCheckStateWord, G::kServer, DRX_WORD_NEEDS_SERVER, 49, " <Sync Command>",
     {"Checks the status of the file system state for a file synchronization command."}, 3, X::kNone},
    {"server_map_network_share", &DRX_Corvantile::ServerMapNetworkShareWord, G::kServer, DRX_WORD_NEEDS_SERVER, 50, " -drive_letter <Drive Letter> -share_name <Share Name> -share_user <User Name> -share_password <Password>",
     {"Maps a network share for the Corvantile service."}, 3, X::kNone},
    {"server_disconnect_network_share", &DRX_Corvantile::ServerDisconnectNetworkShareWord, G::kServer, DRX_WORD_NEEDS_SERVER, 51, " -share_name <Share Name>",
     {"Disconnects a previously connected network share."}, 3, X::kNone},
    {"server_show_connected_shares", &DRX_Corvantile::ServerShowConnectedSharesWord, G::kServer, DRX_WORD_NEEDS_SERVER, 52, "",
     {"Shows currently connected network shares."}, 3, X::kNone},
    {"server_show_space_monitors", &DRX_Corvantile::ServerShowSpaceMonitorsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 53, "",
     {"Shows configured disk space monitors."}, 3, X::kNone},
    {"server_show_debug_log", &DRX_Corvantile::ServerShowDebugLogWord, G::kServer, DRX_WORD_NEEDS_SERVER, 54, "",
     {"Shows the Corvantile Server debug message log."}, 3, X::kNone},
    {"server_clear_debug_log", &DRX_Corvantile::ServerClearDebugLogWord, G::kServer, DRX_WORD_NEEDS_SERVER, 55, "",
     {"Clears the server debug message log."}, 3, X::kNone},
    {"server_send_status_report", &DRX_Corvantile::ServerSendStatusReportWord, G::kServer, DRX_WORD_NEEDS_SERVER, 39, " [ -to <E-Mail Address> -subject <E-Mail Subject> -format <HTML | PDF | EXCEL | JSON | TEXT | CSV | XML> ]",
     {"Sends the Corvantile server status report to the specified E-Mail Address."}, 3, X::kNone},
    {"server_save_status_report", &DRX_Corvantile::ServerSaveStatusReportWord, G::kServer, DRX_WORD_NEEDS_SERVER, 38, " [ -dir <Directory Name> -file <File Name> -format <HTML | PDF | EXCEL | JSON | TEXT | CSV | XML> ]",
     {"Saves the Corvantile server status report to the specified report file."}, 3, X::kNone},
    {"server_set_user", &DRX_Corvantile::ServerAccountWord, G::kServer, DRX_WORD_NEEDS_SERVER, 56, " <User Name>",
     {"Sets the server user name. Execute this command locally to reset the user name."}, 3, X::kNone},
    {"server_set_password", &DRX_Corvantile::ServerAccountWord, G::kServer, DRX_WORD_NEEDS_SERVER, 57, " <Password>",
     {"Sets the server password. Execute this command locally to reset the password."}, 3, X::kNone},
    {"server_set_port", &DRX_Corvantile::ServerAccountWord, G::kServer, DRX_WORD_NEEDS_SERVER, 58, " <Port Number>",
     {"Sets the server control port (default is 9121).", "After changing the port number restart the server to apply changes."}, 3, X::kNone},
    {"server_set_defaults", &DRX_Corvantile::ServerSetDefaultsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 59, " -host <Host Name> -port <Port Number> -user <User Name> -password <Password>",
     {"Sets the default server host name, port, user name and password to connect to."}, 3, X::kNone},
    {"server_export_configuration", &DRX_Corvantile::ServerExportConfigurationWord, G::kServer, DRX_WORD_NEEDS_SERVER, 60, " <File Name>",
     {"Exports the Corvantile Server configuration to the specified file."}, 3, X::kNone},
    {"server_import_configuration", &DRX_Corvantile::ServerImportConfigurationWord, G::kServer, DRX_WORD_NEEDS_SERVER, 61, " <File Name>",
     {"Imports the Corvantile Server configuration from the specified file."}, 3, X::kNone},
    {"server_show_configurations", &DRX_Corvantile::ServerShowConfigurationsWord, G::kServer, DRX_WORD_NEEDS_SERVER, 62, "",
     {"Shows the Corvantile Server saved configurations."}, 3, X::kNone},
    {"server_save_configuration", &DRX_Corvantile::ServerSavedConfigurationWord, G::kServer, DRX_WORD_NEEDS_SERVER, 63, " <Configuration Name>",
     {"Saves the current Corvantile Server configuration."}, 3, X::kNone},
    {"server_load_configuration", &DRX_Corvantile::ServerSavedConfigurationWord, G::kServer, DRX_WORD_NEEDS_SERVER, 64, " <Configuration Name>",
     {"Load the specified configuration as the current Corvantile Server configuration."}, 3, X::kNone},
    {"server_copy_configuration", &DRX_Corvantile::ServerCopyConfigurationWord, G::kServer, DRX_WORD_NEEDS_SERVER, 65, " <Configuration Name> -from <Host Name> -to <Host Name> -as <Configuration Name>",
     {"Copies the specified configuration from one Corvantile Server to another."}, 3, X::kNone},
    {"server_configuration_check_state", &DRX_Corvantile::ServerConfigurationCheckStateWord, G::kServer, DRX_WORD_NEEDS_SERVER, 66, " <Configuration Name> [ -command <Sync Command> ]",
     {"Checks the status of the file system state for a saved product configuration."}, 3, X::kNone},
    {"server_delete_configuration", &DRX_Corvantile::ServerSavedConfigurationWord, G::kServer, DRX_WORD_NEEDS_SERVER, 67, " <Configuration Name>",
     {"Deletes the specified Corvantile Server configuration."}, 3, X::kNone},
    {"server_enable_cluster", &DRX_Corvantile::ServerEnableClusterWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_disable_cluster", &DRX_Corvantile::ServerDisableClusterWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_show_users", &DRX_Corvantile::ServerShowUsersWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_add_user", &DRX_Corvantile::ServerAddUserWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_delete_user", &DRX_Corvantile::ServerDeleteUserWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_delete_all_users", &DRX_Corvantile::ServerDeleteAllUsersWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_test", &DRX_Corvantile::ServerTestWord, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"test", &DRX_Corvantile::TestWord, G::kSelfTest, 0, 0, nullptr, {}, 0, X::kNone},
    {"test2", &DRX_Corvantile::Test2Word, G::kSelfTest, 0, 0, nullptr, {}, 0, X::kNone},
    {"test2ex", &DRX_Corvantile::Test2ExWord, G::kSelfTest, 0, 0, nullptr, {}, 0, X::kNone},
    {"test_connect", &DRX_Corvantile::TestConnectWord, G::kLocalInfo, 0, 0, nullptr, {}, 0, X::kNone},
};
// clang-format on

static_assert(std::size(kCommandTable) == DRX_COMMAND_WORD_COUNT);

using K = DRX_OptionKind;

// Readers shared by many rows.
constexpr const char* kLocalRuns = "execute batch_execute sync preview";
// The local runs without preview. The rows that use this list are -preview_actions and the three
// -save_*_report options, so DRX_IsOptionReadBy gives 0 for them with the preview word, which has
// its own -show_sync_actions and -save_sync_actions. The names in a list are separated by exactly
// one blank, because the reader of these lists cuts at each blank.
constexpr const char* kRunsWithReports = "execute batch_execute sync";
// Readers of the self-test options common to both words. The plain test word is not among them,
// and a list entry matches as a whole, so "test2" does not also cover "test2ex": the row of -cpm
// names test2 alone and is not read by test2ex.
constexpr const char* kSyncTests2 = "test2 test2ex";
// The words that take their two directories from -source and -dest. execute and batch_execute are
// local runs too but are absent here, so these two options do not count as read by them. A new
// command word that reads the pair has to be added to this list, otherwise DRX_IsOptionReadBy
// answers 0 for it.
constexpr const char* kPairWords = "sync preview server_add_command server_test test test2 test2ex";

// Columns: word, kind, the command words that read it, its lines in the run-options section
// of the usage text (printed in row order after the block of -v), text after those lines.
// clang-format off
constexpr tagDRX_OPTION_WORD kOptionTable[] = {
    // The run options of the local words, in the order of the usage text.
    {"mode", K::kValue, kLocalRuns, "\t-mode <Sync Mode>\n\n", X::kRunModes},
    {"perf", K::kValue, kLocalRuns,
     "\t-perf <FULL | MEDIUM | LOW>\n\n"
     "\tFULL\t- Full-speed file synchronization\n"
     "\tMEDIUM\t- Medium-speed file synchronization\n"
     "\tLOW\t- Low-speed file synchronization\n\n", X::kNone},
    {"verify", K::kValue, kLocalRuns,
     "\t-verify <MD5 | SHA1 | SHA256 | BLAKE2S | BLAKE2B>\n\n"
     "\tMD5\t- Verifies file copy by comparing MD5 signatures.\n"
     "\tSHA1\t- Verifies file copy by comparing SHA-1 signatures.\n"
     "\tSHA256\t- Verifies file copy by comparing SHA-256 signatures.\n"
     "\tBLAKE2S\t- Verifies file copy by comparing BLAKE2-S signatures.\n"
     "\tBLAKE2B\t- Verifies file copy by comparing BLAKE2-B signatures.\n"
     "\n", X::kNone},
    {"streams", K::kValue, "execute batch_execute sync preview server_set_command_option",
     "\t-streams <1 ... 16>\n\n"
     "\tSpecifies the number of parallel file synchronization streams.\n\n", X::kNone},
    {"DACL", K::kFlag, kLocalRuns, "\t-DACL\t - Instructs to synchronize DACL\n", X::kNone},
    {"SACL", K::kFlag, kLocalRuns, "\t-SACL\t - Instructs to synchronize SACL\n", X::kNone},
    {"OWNER", K::kFlag, kLocalRuns, "\t-OWNER\t - Instructs to synchronize user/group information\n\n", X::kNone},
    {"preview", K::kFlag, "execute batch_execute sync test2 test2ex",
     "\t-preview\n\n\tShows the number of files and the amount of disk space that should be synchronized.\n\n", X::kNone},
    {"preview_actions", K::kFlag, kRunsWithReports,
     "\t-preview_actions\n\n\tShows the list of file synchronization actions that should be performed.\n", X::kNone},
    {"save_html_report", K::kValue, kRunsWithReports,
     "\t-save_html_report [ File Name ]\n\n\tSaves an HTML preview report to the specified file.\n\n", X::kNone},
    {"save_text_report", K::kValue, kRunsWithReports,
     "\t-save_text_report [ File Name ]\n\n\tSaves a text preview report to the specified file.\n\n", X::kNone},
    {"save_csv_report", K::kValue, kRunsWithReports,
     "\t-save_csv_report [ File Name ]\n\n\tSaves a CSV preview report to the specified file.\n\n", X::kNone},
    // The other options of the local words.
    {"scan_mode", K::kValue, kLocalRuns, nullptr, X::kNone},
    {"scan_threads", K::kValue, kLocalRuns, nullptr, X::kNone},
    {"filter", K::kValue, kLocalRuns, nullptr, X::kNone},
    {"save_process_log", K::kFlag, kLocalRuns, nullptr, X::kNone},
    {"show_sync_actions", K::kFlag, "preview", nullptr, X::kNone},
    {"save_sync_actions", K::kFlag, "preview", nullptr, X::kNone},
    {"source", K::kValue, kPairWords, nullptr, X::kNone},
    {"dest", K::kValue, kPairWords, nullptr, X::kNone},
    // Reports.
    {"format", K::kValue, "execute batch_execute sync preview save_sync_history server_save_command_history "
     "server_send_command_history server_send_status_report server_save_status_report", nullptr, X::kNone},
    {"dir", K::kValue, "execute batch_execute sync preview save_sync_history server_set_command_option "
     "server_save_command_history server_export_all_commands server_import_commands server_save_status_report",
     nullptr, X::kNone},
    {"file", K::kValue, "execute batch_execute sync preview save_sync_history server_save_command_history "
     "server_export_command server_import_command server_save_status_report", nullptr, X::kNone},
    {"title", K::kValue, "server_save_status_report", nullptr, X::kNone},
    {"to", K::kValue, "server_send_command_history server_send_status_report server_sync_configuration "
     "server_sync_state server_copy_configuration", nullptr, X::kNone},
    {"subject", K::kValue, "server_send_command_history server_send_status_report", nullptr, X::kNone},
    // The product configuration of every word.
    {"conf_name", K::kValue, "*", nullptr, X::kNone},
    // The server connection.
    {"host", K::kValue, "server_* test_connect", nullptr, X::kNone},
    {"port", K::kValue, "server_* test_connect", nullptr, X::kNone},
    {"user", K::kValue, "server_*", nullptr, X::kNone},
    {"password", K::kValue, "server_*", nullptr, X::kNone},
    // The settings of a server's commands.
    {"monitor", K::kValue, "server_enable_command_monitor", nullptr, X::kNone},
    {"changes", K::kValue, "server_enable_command_monitor", nullptr, X::kNone},
    {"time", K::kValue, "server_enable_command_timer server_enable_command_schedule", nullptr, X::kNone},
    {"units", K::kValue, "server_enable_command_timer", nullptr, X::kNone},
    {"day", K::kValue, "server_enable_command_schedule", nullptr, X::kNone},
    {"speed", K::kValue, "server_set_command_option server_set_command_speed", nullptr, X::kNone},
    {"priority", K::kValue, "server_set_command_priority", nullptr, X::kNone},
    {"save", K::kFlag, "server_set_command_priority", nullptr, X::kNone},
    {"status", K::kValue, "server_set_command_status", nullptr, X::kNone},
    {"sync_mode", K::kValue, "server_set_command_option", nullptr, X::kNone},
    {"sync_options", K::kValue, "server_set_command_option", nullptr, X::kNone},
    {"copy_mode", K::kValue, "server_set_command_option", nullptr, X::kNone},
    {"pending_actions", K::kFlag, "server_command_progress", nullptr, X::kNone},
    // Configurations, cluster, shares and users of a server.
    {"from", K::kValue, "server_sync_configuration server_sync_state server_copy_configuration", nullptr, X::kNone},
    {"as", K::kValue, "server_copy_configuration", nullptr, X::kNone},
    {"state", K::kFlag, "server_sync_configuration server_copy_configuration", nullptr, X::kNone},
    {"command", K::kValue, "server_configuration_check_state", nullptr, X::kNone},
    {"monitor_host", K::kValue, "server_enable_cluster", nullptr, X::kNone},
    {"normal_config", K::kValue, "server_enable_cluster", nullptr, X::kNone},
    {"backup_config", K::kValue, "server_enable_cluster", nullptr, X::kNone},
    {"drive_letter", K::kValue, "server_map_network_share", nullptr, X::kNone},
    {"share_name", K::kValue, "server_map_network_share server_disconnect_network_share", nullptr, X::kNone},
    {"share_user", K::kValue, "server_map_network_share", nullptr, X::kNone},
    {"share_password", K::kValue, "server_map_network_share", nullptr, X::kNone},
    {"user_name", K::kValue, "server_add_user server_delete_user", nullptr, X::kNone},
    {"user_password", K::kValue, "server_add_user", nullptr, X::kNone},
    {"permissions", K::kValue, "server_add_user", nullptr, X::kNone},
    // The self tests.
    {"i", K::kValue, "test test2 test2ex server_test", nullptr, X::kNone},
    {"d", K::kValue, "test test2 test2ex server_test", nullptr, X::kNone},
    {"start", K::kValue, "test", nullptr, X::kNone},
    {"test", K::kValue, "server_test", nullptr, X::kNone},
    {"workers", K::kValue, kSyncTests2, nullptr, X::kNone},
    {"buffer", K::kValue, kSyncTests2, nullptr, X::kNone},
    {"vmode", K::kValue, kSyncTests2, nullptr, X::kNone},
    {"attr", K::kFlag, kSyncTests2, nullptr, X::kNone},
    {"security", K::kFlag, kSyncTests2, nullptr, X::kNone},
    {"bit", K::kFlag, kSyncTests2, nullptr, X::kNone},
    {"dtime", K::kFlag, kSyncTests2, nullptr, X::kNone},
    {"wth", K::kFlag, kSyncTests2, nullptr, X::kNone},
    {"nbf", K::kFlag, kSyncTests2, nullptr, X::kNone},
    {"cpm", K::kValue, "test2", nullptr, X::kNone},
    // The connection test.
    {"hf", K::kValue, "test_connect", nullptr, X::kNone},
    {"hs", K::kValue, "test_connect", nullptr, X::kNone},
    {"dc", K::kValue, "test_connect", nullptr, X::kNone},
    {"ct", K::kValue, "test_connect", nullptr, X::kNone},
};
// clang-format on

// ---- checks at compile time: every option word the usage text names is a word the parser
// takes, so the two cannot drift apart ----

constexpr bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Digits count only after the first character, which is what keeps "-3" a value while "test2" is
// still one whole word. The plain ASCII ranges can be evaluated at compile time and do not depend
// on the locale, unlike std::isalpha. The parser's syntax for a word is the same, letters, digits
// and "_", and the two have to stay equal for the checks below to mean anything.
constexpr bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

// Looks the word up in both tables, since a usage text may name a command word as well as an
// option. The argument is a piece cut out of a longer text and has no terminating zero, so it is
// compared as a string_view; std::strcmp, which FindRow uses at run time, could not be used in a
// constant expression either.
constexpr bool IsKnownWord(std::string_view word) {
  for (const tagDRX_OPTION_WORD& row : kOptionTable) {
    // The comparison covers the full length and the case: "stream" does not match the row
    // "streams", and "dacl" does not match "DACL".
    if (word == row.word) return true;
  }
  // The order of the two searches has no effect on the answer. A word such as "preview" that
  // stands in both tables is simply found in the first.
  for (const tagDRX_COMMAND_WORD& row : kCommandTable) {
    if (word == row.word) return true;
  }
  return false;
}

// The words a text names: "-word" after the start, a blank, a tab, "[", "'" or "\"".
constexpr bool NamesKnownWords(const char* text) {
  // A null text names nothing and so passes. Rows without a usage block have null arguments, and
  // many option rows have a null usage text.
  if (text == nullptr) return true;
  const std::string_view s(text);
  // The bound is written as i + 1 < size because size() is unsigned: for an empty text size() - 1
  // would wrap to a huge number. It also keeps s[i + 1] below inside the text; a dash in the last
  // position cannot start a word anyway.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    // The character before the dash tells an option from a hyphen inside a word. "Full-speed",
    // "E-Mail" and "BLAKE2-S" have a letter or digit there and are passed over, while "[ -file",
    // "\t-mode" and "'-save'" are taken. A usage text that introduces an option after some other
    // character needs that character added here to have the word checked.
    const bool boundary = i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t' || s[i - 1] == '[' || s[i - 1] == '\'' ||
                          s[i - 1] == '"';
    // The i == 0 case in the boundary test is what allows s[i - 1] to be read there. The last
    // condition drops dashes used as punctuation: in "\tMD5\t- Verifies" the dash follows a tab,
    // but a blank comes after it, so no word starts.
    if (s[i] != '-' || !boundary || !IsWordStart(s[i + 1])) continue;
    // Finds the end of the word, one past its last character. For " -source <Source Directory>"
    // the dash is at i = 1, the scan starts at 2 and stops at the blank at 8, so the piece looked
    // up below starts at 2 and is 8 - 1 - 1 = 6 characters long: "source".
    size_t end = i + 1;
    while (end < s.size() && IsWordChar(s[end])) ++end;
    // One unknown word decides the whole text. The scan does not jump to the end of a word it has
    // accepted; the following characters are letters, digits or "_" and not dashes, so the loop
    // walks over them without effect.
    if (!IsKnownWord(s.substr(i + 1, end - i - 1))) return false;
  }
  return true;
}

// Runs the word check over the texts held in the rows themselves: the syntax line and description
// lines of each command word, and the usage lines of each option word. It asks only whether a word
// exists in one of the tables, not whether the command that mentions it is listed among the
// option's readers; that agreement has to be kept by hand. The texts selected by a DRX_UsageExtra
// value are not in the rows and are not read here.
constexpr bool UsageNamesKnownWords() {
  for (const tagDRX_COMMAND_WORD& row : kCommandTable) {
    if (!NamesKnownWords(row.arguments)) return false;
    // Each description line is checked separately, so an option word must not be split across two
    // of them. The priority row shows why these lines are included: its third line names '-save',
    // which has to be a row of the option table.
    for (const char* line : row.lines) {
      if (!NamesKnownWords(line)) return false;
    }
  }
  for (const tagDRX_OPTION_WORD& row : kOptionTable) {
    if (!NamesKnownWords(row.usage)) return false;
  }
  return true;
}
// Evaluated by the compiler, with no cost at run time. Renaming the row "streams" while its usage
// text still says "-streams" stops the build here, as does describing a new option before its row
// exists. Both tables have to be constexpr for this to work.
static_assert(UsageNamesKnownWords(), "the usage text names an option word that is not in the option table");

// Compares each pair of rows once: j starts after i, so a row is never compared with itself, and
// four rows would need six comparisons. The cost grows with the square of the table but is paid
// only while compiling. Words shared between the two tables are allowed and not looked at here:
// "preview" and "test" are both command words and options.
constexpr bool OptionWordsAreUnique() {
  for (size_t i = 0; i < std::size(kOptionTable); ++i) {
    for (size_t j = i + 1; j < std::size(kOptionTable); ++j) {
      // The string_view on the left makes this a comparison of the characters. Two plain const
      // char* operands would compare addresses, which says nothing about the text of two literals.
      if (std::string_view(kOptionTable[i].word) == kOptionTable[j].word) return false;
    }
  }
  return true;
}
// FindRow returns the first row that matches, so a second row for the same word would never be
// reached and its kind and its readers would be ignored without any notice. An option that several
// commands read therefore has one row with all of them in its readers list, and one kind that
// holds for all of them.
static_assert(OptionWordsAreUnique(), "an option word is listed twice");

}  // namespace

// A view of the static table, not a copy: it stays valid for the whole run and the caller frees
// nothing. The rows come in dispatch order, which differs from the order of the usage text; for
// that each row carries its own position, where 0 means that the word has no block. "sync" is the
// fifth row, for example, but has position 1.
std::span<const tagDRX_COMMAND_WORD> DRX_GetCommandTable() { return kCommandTable; }

namespace {

// The row of a word in either table (exact, case-sensitive), or null.
template <typename Row, size_t N>
const Row* FindRow(const Row (&table)[N], const char* word) {
  // A null word is answered with null here, before std::strcmp, whose behavior is undefined for a
  // null pointer. The public lookups and DRX_GetWordKind rely on this and do not test for null
  // themselves.
  if (word == nullptr) return nullptr;
  // The table is taken by reference to an array, so its length N is deduced and the loop covers
  // exactly its rows. A linear search is enough for tables of this size, and it leaves the rows
  // free to stand in an order that has a meaning of its own.
  for (const Row& row : table) {
    // The returned pointer refers to the row in the static table, so it stays valid and callers
    // may keep it. An empty word gets null like any other word without a row.
    if (std::strcmp(row.word, word) == 0) return &row;
  }
  return nullptr;
}

}  // namespace

// The word is passed without its dash: "sync" finds its row, "-sync" and "Sync" give null. This
// only looks up a name; which of several given command words is to run is decided by
// DRX_SelectCommandWord.
const tagDRX_COMMAND_WORD* DRX_FindCommandWord(const char* word) { return FindRow(kCommandTable, word); }

// As with the command table, the result is a view of static rows. Their order matters to whoever
// prints the usage text, because the run options appear in row order; the rows with a null usage
// text add no lines to it.
std::span<const tagDRX_OPTION_WORD> DRX_GetOptionTable() { return kOptionTable; }

// Finds options only. A pure command word such as "execute" gives null here, while "preview" and
// "test" have a row in this table as well as in the command table. DRX_GetWordKind covers both
// tables.
const tagDRX_OPTION_WORD* DRX_FindOptionWord(const char* word) { return FindRow(kOptionTable, word); }

// Decides whether a command reads an option by walking the blank-separated names in
// option.readers. For "server_* test_connect" and the command "test_connect" the first name fails,
// the blank at index 8 is found, nine characters are dropped and the second name matches: 1. The
// command "sync" matches neither name and gives 0. The readers text must not be null, and each row
// of the option table has one.
int DRX_IsOptionReadBy(const tagDRX_OPTION_WORD& option, const char* command) {
  // No command means no reader, even for an option marked "*". The test has to come before the
  // string_view is built, which must not be made from a null pointer.
  if (command == nullptr) return 0;
  const std::string_view name(command);
  std::string_view readers(option.readers);
  while (!readers.empty()) {
    // Because the list is cut at blanks, a row whose readers are written as several adjacent
    // literals needs a blank at the end of each piece but the last. Without it the last name of
    // one piece and the first of the next would join into one name that matches no command.
    const size_t blank = readers.find(' ');
    // For the last name find returns npos, and substr(0, npos) then gives everything that is left,
    // so the end of the list needs no separate treatment.
    const std::string_view reader = readers.substr(0, blank);
    // Names are compared whole, so the reader "test2" does not accept the command "test2ex". Only
    // two patterns exist: "*" for every command and "server_*" for names that start with
    // "server_". They are recognized as these exact texts; there is no general wildcard, and an
    // entry like "test*" would match only a command spelled that way.
    if (reader == name || reader == "*" || (reader == "server_*" && name.starts_with("server_"))) return 1;
    // The loop has to end here after the last name. npos + 1 wraps to 0, so remove_prefix would
    // drop nothing and the same name would be examined forever.
    if (blank == std::string_view::npos) break;
    readers.remove_prefix(blank + 1);
  }
  return 0;
}

// Tells the command-line parser how to take a word, given without its dash. The option table is
// asked first, and that decides the words found in both tables: "preview" is a flag, although a
// command word alone would be kValue. So "-preview" never takes the argument after it, both as the
// command to run and as an option of -sync. A null word is in neither table and gives kUnknown.
DRX_OptionKind DRX_GetWordKind(const char* word) {
  if (const tagDRX_OPTION_WORD* row = DRX_FindOptionWord(word)) return row->kind;
  // A command word takes a value because many of them carry their subject there, as in "-execute
  // <Sync Command>". Words that need none, such as "help", get the same kind: kValue does not
  // demand a value, and a word given without one holds an empty value. kUnknown makes the parser
  // refuse the command line.
  return DRX_FindCommandWord(word) != nullptr ? DRX_OptionKind::kValue : DRX_OptionKind::kUnknown;
}

// Picks the one command to run from the parsed options. The table is walked rather than the
// command line, so the order of typing does not matter: "-preview -sync" and "-sync -preview" both
// select sync, whose row comes first, and preview is then left as an option of that run. Null is
// returned when the record is null or holds no command word, for example only -source and -dest.
const tagDRX_COMMAND_WORD* DRX_SelectCommandWord(DRX_ConfigObj* options) {
  if (options == nullptr) return nullptr;
  for (const tagDRX_COMMAND_WORD& row : kCommandTable) {
    // Presence alone counts, not the value, since a command word given by itself holds an empty
    // one. Moving rows changes what is selected here: server_test has to stay above test, because
    // "-server_test -test <value>" uses test as an option of server_test. With v and help on top,
    // either of them wins over any other command given with it.
    if (options->IsFieldExists(row.word)) return &row;
  }
  return nullptr;
}

// The returned names are string literals, so the caller neither copies nor frees them to keep
// them. The switch has no default branch, which lets a compiler with its enum warnings on point
// out a group added to DRX_WordGroup without a name here.
const char* DRX_GetWordGroupName(DRX_WordGroup group) {
  switch (group) {
    case DRX_WordGroup::kUtility:
      return "utility";
    case DRX_WordGroup::kLocalSync:
      return "local sync";
    case DRX_WordGroup::kLocalInfo:
      return "local information";
    case DRX_WordGroup::kServer:
      return "server";
    case DRX_WordGroup::kSelfTest:
      return "self test";
  }
  // Reached only by a value outside the listed groups, such as a number cast to the enum. The
  // caller still gets a printable text and never null, the same "INV" that GetStatusDescription
  // gives for a code it does not know.
  return "INV";
}
