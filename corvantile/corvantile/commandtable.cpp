// The rows of the command table. Dispatch order is the row order: a word higher in the table
// wins when several are given, and the winning handler may still read the others as options.

#include "commandtable.h"

#include <cstring>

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
    {"show_commands", nullptr, G::kLocalInfo, 0, 5, "",
     {"Shows the list of file synchronization commands."}, 3, X::kNone},
    {"show_sync_history", nullptr, G::kLocalInfo, 0, 6, " <Command Name>",
     {"Shows the file synchronization history for the specified sync command."}, 3, X::kNone},
    {"save_sync_history", nullptr, G::kLocalInfo, 0, 7, " <Command Name> -format <Report Format> [ -file <Report File> ]",
     {"Saves the file synchronization history to the specified report file."}, 3, X::kNone},
    {"show_connected_shares", nullptr, G::kLocalInfo, 0, 0, nullptr, {}, 0, X::kNone},
    {"export_configuration", nullptr, G::kLocalInfo, 0, 8, " <File Name>",
     {"Exports the Corvantile configuration to the specified file."}, 3, X::kNone},
    {"import_configuration", nullptr, G::kLocalInfo, 0, 9, " <File Name>",
     {"Imports the Corvantile configuration from the specified file."}, 3, X::kNone},
    {"check_updates", nullptr, G::kLocalInfo, 0, 0, nullptr, {}, 0, X::kNone},
    {"server_status", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 10, "",
     {"Shows the Corvantile server status."}, 3, X::kNone},
    {"server_show_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 11, "",
     {"Shows the list of sync commands defined in Corvantile Server."}, 3, X::kNone},
    {"server_add_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 12, " <Command Name> -source <Source Directory> -dest <Destination Directory>",
     {"Adds a new file synchronization command."}, 3, X::kNone},
    {"server_delete_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 13, " <Sync Command>",
     {"Deletes the specified file synchronization command."}, 3, X::kNone},
    {"server_delete_all_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 14, "",
     {"Deletes all configured file synchronization commands."}, 3, X::kNone},
    {"server_execute_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 15, " <Sync Command>",
     {"Executes the specified file synchronization command."}, 3, X::kNone},
    {"server_start_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 16, " <Sync Command>",
     {"Starts the specified file synchronization command."}, 3, X::kNone},
    {"server_batch_start_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_pause_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 17, " <Sync Command>",
     {"Pauses the specified file synchronization command."}, 3, X::kNone},
    {"server_stop_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 18, " <Sync Command>",
     {"Stops the specified file synchronization command."}, 3, X::kNone},
    {"server_start_all_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 19, "",
     {"Starts all configured file synchronization commands."}, 3, X::kNone},
    {"server_pause_all_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 21, "",
     {"Pauses all running file synchronization commands."}, 3, X::kNone},
    {"server_resume_all_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 22, "",
     {"Resumes all paused file synchronization commands."}, 3, X::kNone},
    {"server_batch_start_all_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_stop_all_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 20, "",
     {"Stops all running file synchronization commands."}, 3, X::kNone},
    {"server_enable_command_monitor", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 24, " <Sync Command>",
     {"Enables the disk change monitor for the specified file synchronization command.", "Optional: [ -monitor <SOURCE | DEST | ALL> ]", "Optional: [ -changes CHANGE-COUNT ]"}, 3, X::kNone},
    {"server_disable_command_monitor", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 25, " <Sync Command>",
     {"Disables the disk change monitor for the specified file synchronization command."}, 3, X::kNone},
    {"server_enable_command_timer", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 26, " <Sync Command>",
     {"Enables periodic file synchronization.", "Optional: [ -time TIME-VALUE ]", "Optional: [ -units <MIN | HOUR> ]"}, 3, X::kNone},
    {"server_disable_command_timer", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 27, " <Sync Command>",
     {"Disables periodic file synchronization."}, 3, X::kNone},
    {"server_enable_command_schedule", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 28, " <Sync Command> -day <All | Week Day> -time <HH:MM:SS>",
     {"Enables scheduled file synchronization."}, 1, X::kNone},
    {"server_disable_command_schedule", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 29, " <Sync Command>",
     {"Disables scheduled file synchronization."}, 3, X::kNone},
    {"server_set_command_option", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 34, " <Sync Command> <Option> <Value>",
     {"Sets one of the following sync command options:"}, 2, X::kCommandOptionLists},
    {"server_set_command_speed", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 30, " <Sync Command> -speed <FULL | MEDIUM | LOW>",
     {"Sets the sync command performance mode."}, 2, X::kNone},
    {"server_set_command_priority", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 31, " <Sync Command> -priority <Sync Priority> [ -save ]",
     {"Sets the file synchronization command priority.", "The priority may be set to one of the following values: LOW, NORMAL, HIGH or CRITICAL.", "The optional '-save' parameter permanently saves the specified priority for the sync command."}, 2, X::kNone},
    {"server_set_command_status", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 32, " <Sync Command> -status <Command Status>",
     {"Sets the file synchronization command status.", "The status may be set to one of the following values: ACTIVE or PASSIVE."}, 2, X::kNone},
    {"server_get_command_status", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 33, " <Sync Command>",
     {"Gets the current file synchronization command status.", "The status may be one of the following values: ACTIVE or PASSIVE."}, 2, X::kNone},
    {"server_command_info", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 35, " <Sync Command>",
     {"Shows extended information about the specified file sync command."}, 3, X::kNone},
    {"server_command_status", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 36, " <Sync Command>",
     {"Shows the status of the specified file synchronization command."}, 3, X::kNone},
    {"server_command_progress", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 23, " <Sync Command>",
     {"Shows progress of the specified file synchronization command."}, 3, X::kNone},
    {"server_command_debug_status", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_command_history", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 37, " <Sync Command>",
     {"Shows the history for the specified file synchronization command."}, 3, X::kNone},
    {"server_clear_command_history", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 42, " <Sync Command>",
     {"Clears the history for the specified file synchronization command."}, 3, X::kNone},
    {"server_save_command_history", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 40, " <Sync Command> -format <HTML | PDF | EXCEL | JSON | TEXT | CSV | XML> [ -file <Report File> | -dir <Reports Directory> ] ",
     {"Saves the sync command history to the specified report file or directory."}, 3, X::kNone},
    {"server_send_command_history", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 41, " <Sync Command> -to <Email Address> -subject <Email Subject> [ -format <HTML | PDF | EXCEL | JSON | TEXT | CSV | XML> ]",
     {"Sends the sync command history to the specified E-Mail address."}, 3, X::kNone},
    {"server_export_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 43, " <Sync Command> -file <XML File Name>",
     {"Exports the specified file synchronization command to an XML file."}, 3, X::kNone},
    {"server_export_all_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 44, " -dir <Directory Name>",
     {"Exports all configured file synchronization commands to XML files."}, 3, X::kNone},
    {"server_import_command", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 45, " -file <XML File Name>",
     {"Imports a file synchronization command from the specified XML file."}, 3, X::kNone},
    {"server_import_commands", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 46, " -dir <Directory Name>",
     {"Imports all XML file synchronization commands located in the specified directory."}, 3, X::kNone},
    {"server_sync_configuration", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 47, " -from <Host Name> -to <Host Name> [ -state ]",
     {"Synchronizes the product configuration from one Corvantile Server to another."}, 3, X::kNone},
    {"server_sync_state", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 48, " <Sync Command> -from <Host Name> -to <Host Name>",
     {"Synchronizes the file system state from one Corvantile Server to another."}, 3, X::kNone},
    {"server_check_state", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 49, " <Sync Command>",
     {"Checks the status of the file system state for a file synchronization command."}, 3, X::kNone},
    {"server_map_network_share", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 50, " -drive_letter <Drive Letter> -share_name <Share Name> -share_user <User Name> -share_password <Password>",
     {"Maps a network share for the Corvantile service."}, 3, X::kNone},
    {"server_disconnect_network_share", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 51, " -share_name <Share Name>",
     {"Disconnects a previously connected network share."}, 3, X::kNone},
    {"server_show_connected_shares", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 52, "",
     {"Shows currently connected network shares."}, 3, X::kNone},
    {"server_show_space_monitors", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 53, "",
     {"Shows configured disk space monitors."}, 3, X::kNone},
    {"server_show_debug_log", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 54, "",
     {"Shows the Corvantile Server debug message log."}, 3, X::kNone},
    {"server_clear_debug_log", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 55, "",
     {"Clears the server debug message log."}, 3, X::kNone},
    {"server_send_status_report", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 39, " [ -to <E-Mail Address> -subject <E-Mail Subject> -format <HTML | PDF | EXCEL | JSON | TEXT | CSV | XML> ]",
     {"Sends the Corvantile server status report to the specified E-Mail Address."}, 3, X::kNone},
    {"server_save_status_report", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 38, " [ -dir <Directory Name> -file <File Name> -format <HTML | PDF | EXCEL | JSON | TEXT | CSV | XML> ]",
     {"Saves the Corvantile server status report to the specified report file."}, 3, X::kNone},
    {"server_set_user", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 56, " <User Name>",
     {"Sets the server user name. Execute this command locally to reset the user name."}, 3, X::kNone},
    {"server_set_password", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 57, " <Password>",
     {"Sets the server password. Execute this command locally to reset the password."}, 3, X::kNone},
    {"server_set_port", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 58, " <Port Number>",
     {"Sets the server control port (default is 9121).", "After changing the port number restart the server to apply changes."}, 3, X::kNone},
    {"server_set_defaults", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 59, " -host <Host Name> -port <Port Number> -user <User Name> -password <Password>",
     {"Sets the default server host name, port, user name and password to connect to."}, 3, X::kNone},
    {"server_export_configuration", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 60, " <File Name>",
     {"Exports the Corvantile Server configuration to the specified file."}, 3, X::kNone},
    {"server_import_configuration", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 61, " <File Name>",
     {"Imports the Corvantile Server configuration from the specified file."}, 3, X::kNone},
    {"server_show_configurations", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 62, "",
     {"Shows the Corvantile Server saved configurations."}, 3, X::kNone},
    {"server_save_configuration", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 63, " <Configuration Name>",
     {"Saves the current Corvantile Server configuration."}, 3, X::kNone},
    {"server_load_configuration", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 64, " <Configuration Name>",
     {"Load the specified configuration as the current Corvantile Server configuration."}, 3, X::kNone},
    {"server_copy_configuration", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 65, " <Configuration Name> -from <Host Name> -to <Host Name> -as <Configuration Name>",
     {"Copies the specified configuration from one Corvantile Server to another."}, 3, X::kNone},
    {"server_configuration_check_state", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 66, " <Configuration Name> [ -command <Sync Command> ]",
     {"Checks the status of the file system state for a saved product configuration."}, 3, X::kNone},
    {"server_delete_configuration", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 67, " <Configuration Name>",
     {"Deletes the specified Corvantile Server configuration."}, 3, X::kNone},
    {"server_enable_cluster", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_disable_cluster", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_show_users", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_add_user", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_delete_user", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_delete_all_users", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"server_test", nullptr, G::kServer, DRX_WORD_NEEDS_SERVER, 0, nullptr, {}, 0, X::kNone},
    {"test", &DRX_Corvantile::TestWord, G::kSelfTest, 0, 0, nullptr, {}, 0, X::kNone},
    {"test2", &DRX_Corvantile::Test2Word, G::kSelfTest, 0, 0, nullptr, {}, 0, X::kNone},
    {"test2ex", &DRX_Corvantile::Test2ExWord, G::kSelfTest, 0, 0, nullptr, {}, 0, X::kNone},
    {"test_connect", nullptr, G::kLocalInfo, 0, 0, nullptr, {}, 0, X::kNone},
};
// clang-format on

static_assert(std::size(kCommandTable) == DRX_COMMAND_WORD_COUNT);

}  // namespace

std::span<const tagDRX_COMMAND_WORD> DRX_GetCommandTable() { return kCommandTable; }

const tagDRX_COMMAND_WORD* DRX_FindCommandWord(const char* word) {
  if (word == nullptr) return nullptr;
  for (const tagDRX_COMMAND_WORD& row : kCommandTable) {
    if (std::strcmp(row.word, word) == 0) return &row;
  }
  return nullptr;
}

const tagDRX_COMMAND_WORD* DRX_SelectCommandWord(DRX_ConfigObj* options) {
  if (options == nullptr) return nullptr;
  for (const tagDRX_COMMAND_WORD& row : kCommandTable) {
    if (options->IsFieldExists(row.word)) return &row;
  }
  return nullptr;
}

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
  return "INV";
}
