// The server words for what surrounds a server's commands: its network shares, disk space
// monitors, debug message log, status report (mailed by the server or saved here), user
// accounts, and the server self test.

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "corvantile.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_sync.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/history/history.h"
#include "libkrl/krl_debuglog.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_netuse.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_users.h"
#include "serversynctest.h"

namespace {

// -format of the status report words (upper-cased first): the format asked of the server,
// the format saved here (its file's extension follows it). The server's mail knows no CSV or
// XML report: those ask it for PDF.
struct StatusReportFormat {
  // Must be upper case: FindStatusReportFormat upper-cases the user's text and then compares for
  // exact equality.
  const char* keyword;
  // Passed to SendStatusReport. For "CSV" this is 6 while the save code is 2, so the same -format
  // value can give different report kinds in the two words.
  u32 send;
  // Goes both to KRL_GetReportFileExtension and to SaveReport, which keeps a generated file name
  // in step with the content written under it.
  u32 save;
};
constexpr StatusReportFormat kStatusReportFormats[] = {
    {"HTML", 0, 0}, {"PDF", 6, 6}, {"EXCEL", 9, 9}, {"TEXT", 1, 1}, {"JSON", 14, 14}, {"CSV", 6, 2}, {"XML", 6, 5},
};
// Kept outside the table so that its empty keyword is never compared. It carries the same codes as
// the PDF row.
constexpr StatusReportFormat kOtherFormat = {"", 6, 6};
// Sent without -format: the server's configured status report format applies.
constexpr u32 kServerFormat = 0xFFFFFFFFu;

// Unknown text is not an error: "doc" matches no row and yields kOtherFormat, while "Csv" becomes
// "CSV" and yields {6, 2}. The reference stays valid after the return because the rows and the
// fallback have static storage.
const StatusReportFormat& FindStatusReportFormat(const std::string& text) {
  const std::string upper = DRX_StrToUpper(text);
  for (const StatusReportFormat& row : kStatusReportFormats) {
    if (upper == row.keyword) return row;
  }
  return kOtherFormat;
}

constexpr const char* kDefaultReportTitle = "File Synchronization Status Report";
constexpr u32 kDebugLogMessages = 500;
constexpr u32 kAllMessages = 0xFFFFFFFFu;

// Permission names of -permissions of -server_add_user (the bits of krl_users.h).
struct PermissionName {
  const char* keyword;
  // Must be nonzero in each row, since ParsePermissions takes 0 to mean that no row matched.
  u32 bits;
};
// ParsePermissions both matches against this table and prints it as the list of choices, so a row
// added here is accepted and shown without further changes.
constexpr PermissionName kPermissionNames[] = {
    {"HISTORY", KRL_PERM_READ_HISTORY},  {"CLEAR_HISTORY", KRL_PERM_CLEAR_HISTORY},
    {"CONFIG", KRL_PERM_SERVER_CONFIG},  {"USERS", KRL_PERM_USER_ACCOUNTS},
    {"ADD", KRL_PERM_ADD_COMMAND},       {"EDIT", KRL_PERM_EDIT_COMMANDS},
    {"DELETE", KRL_PERM_DELETE_COMMANDS}, {"RUN", KRL_PERM_RUN_COMMANDS},
    {"ALL", 0xFFFFFFFFu},
};

// A permission mask written as a whole number: decimal, or hexadecimal after "0x" (a
// leading zero is no octal prefix). 1 with *mask.
int ParsePermissionMask(const std::string& text, u32* mask) {
  // Needs at least one character after the prefix, so a bare "0x" goes to the decimal parser
  // instead.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    u32 value = 0;
    const char* begin = text.data() + 2;
    const char* end = text.data() + text.size();
    // With base 16, from_chars accepts no "0x" of its own, which is why begin skips two
    // characters. "0x1F" gives 31; "0x1FFFFFFFF" does not fit 32 bits and sets ec.
    const auto [stop, ec] = std::from_chars(begin, end, value, 16);
    // Comparing stop with end refuses trailing characters: "0x1G" parses 1 but stops at the G. The
    // result goes through a local value so that *mask is untouched on failure.
    if (ec != std::errc() || stop != end) return 0;
    *mask = value;
    return 1;
  }
  return DRX_ParseWholeNumber(text, 0, 0xFFFFFFFF, mask);
}

// -permissions: a number (decimal or 0x hex) or names separated by blanks, commas or "+"
// (case ignored). 0 after "Invalid user permission - %s" and the list of the names.
int ParsePermissions(const std::string& text, u32* permissions) {
  // The first character alone picks the form, which is unambiguous because no keyword starts with
  // a digit. "12,RUN" is therefore taken as one number, and "RUN,12" as two names, of which "12"
  // is refused.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    if (ParsePermissionMask(text, permissions)) return 1;
    return std::printf("Invalid user permission - %s\n", text.c_str()), 0;
  }
  u32 bits = 0;
  std::string name;
  size_t position = 0;
  // Works on a copy because the separators are overwritten below, while the message for a text
  // without names prints the original.
  std::string words = text;
  for (char& c : words) {
    // Turns "RUN,ADD+EDIT" into "RUN ADD EDIT", so the tokenizer has only blanks to deal with.
    if (c == ',' || c == '+') c = ' ';
  }
  int any = 0;
  while (DRX_GetToken1(words, &position, &name)) {
    u32 found = 0;
    for (const PermissionName& row : kPermissionNames) {
      // The loop can run on after a match because the keywords are distinct and at most one row
      // can set found.
      if (DRX_StrToUpper(name) == row.keyword) found = row.bits;
    }
    if (found == 0) {
      std::printf("Invalid user permission - %s\n\nSelect a number or one or more of the following permissions:\n\n",
                  name.c_str());
      for (const PermissionName& row : kPermissionNames) std::printf("%s\n", row.keyword);
      return 0;
    }
    // Bits are combined with OR, so repeated names change nothing and ALL covers whatever else is
    // listed.
    bits |= found;
    any = 1;
  }
  // Reached with no names at all, as for ", +". The caller's mask is written only after the whole
  // text has been accepted, so a refused text never leaves a partial mask.
  if (!any) return std::printf("Invalid user permission - %s\n", text.c_str()), 0;
  *permissions = bits;
  return 1;
}

// A network share name is a UNC name: it begins with two backslashes.
int CheckShareName(DRX_CmdTool* tool, const char* missing, std::string* share) {
  // An absent option and an empty one get the same answer. The caller supplies the message so that
  // mapping and disconnecting can each ask in their own words.
  if (!tool->GetOptionText("share_name", share, DRX_MAX_NAME) || share->empty()) {
    std::printf("%s", missing);
    return 0;
  }
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The escaped literal is two backslashes: \\host\data passes and \host does not.
  if (share->rfind("\\\\", 0) != 0) {
    std::printf("\nThe specified network share is invalid.\n");
    return 0;
  }
  return 1;
}

// The buffer starts zeroed, so the result is an empty string if no description is written into it.
std::string ErrorDescription(u32 code) {
  char text[DRX_MAX_NAME] = {};
  DRX_GetErrorDescr(code, text, sizeof text);
  return text;
}

// The path of a status report saved without -file: "<dir>/<product>_status_report_<date>_<time>.<ext>"
// in -dir (which must exist), the user's directory or the system disk. 0 after the message.
int StatusReportPath(DRX_CmdTool* tool, u32 productType, const char* extension, std::string* path) {
  std::string dir;
  // An empty -dir counts as not given and falls through to the user's directory; only a directory
  // that was named explicitly is checked for existence here.
  if (tool->GetOptionValue("dir", &dir, DRX_MAX_PATH) && !dir.empty()) {
    if (!DRX_IsPathExists(dir.c_str())) {
      std::printf("The specified directory does not exist - %s\n", dir.c_str());
      return 0;
    }
  } else if (!DRX_GetUserDir(&dir) || dir.empty()) {
    char disk[DRX_MAX_PATH] = {};
    DRX_GetSystemDisk(disk, sizeof disk);
    dir = disk;
  }
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  DRX_GetDateTime(&date, &time);
  // Zero-padded fields, largest unit first, make one product's reports sort by time: 7 March 2024,
  // 09:05:02 becomes 20240307_090502.
  const std::string name =
      DRX_Format("%s_status_report_%.4d%.2d%.2d_%.2d%.2d%.2d.%s", KRL_GetProductSName(productType), date.Year,
                 date.Month, date.Day, time.Hour, time.Minute, time.Second, extension);
  return DRX_NormalizePath(DRX_JoinPath(dir, name), path, 0);
}

// Prints a debug log: one line per message, oldest first.
void ShowDebugLog(const DRX_DebugLog& log) {
  for (u32 i = 0; i < log.GetMessageCount(); ++i) {
    tagDRX_ERROR_DESCR* message = nullptr;
    // An entry that cannot be fetched is skipped, and the rest of the log is still printed.
    if (!log.GetMessageByPos(i, &message) || message == nullptr) continue;
    std::printf("%s %s %s\n", DRX_FormatAbsTime(message->time).c_str(), DRX_GetReportTag(message->level),
                DRX_FormatPrintable(message->text).c_str());
  }
}

}  // namespace

// Two results are kept apart: the return value of ConnectNetworkDrive says whether the server was
// reached, and status says whether the share was connected. Drive letter, user and password are
// optional and are passed as empty strings when absent.
int DRX_Corvantile::ServerMapNetworkShareWord() {
  std::string share, drive, user, password;
  if (!CheckShareName(this, "\nPlease specify a network share to map.\n", &share)) return 0;
  GetOptionText("drive_letter", &drive, DRX_MAX_NAME);
  GetOptionText("share_user", &user, DRX_MAX_NAME);
  // The secret is read only when the option is present. A failed read stops the word before any
  // connection, so the share is not tried with an empty password.
  if (IsOption("share_password") && !DRX_ReadSecretOption(this, "share_password", &password, DRX_MAX_NAME)) return 0;
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 status = 0, error = 0;
  if (!client->ConnectNetworkDrive(drive.c_str(), share.c_str(), user.c_str(), password.c_str(), &status, &error)) {
    std::printf("\nCannot communicate with the Corvantile server.\n");
    return 0;
  }
  // The client can be released before the outcome is printed because status and error are local
  // copies.
  client.reset();
  // The server answered: the word succeeds whether or not it could connect the share.
  if (status != 1) {
    std::printf("\nCannot connect the specified network share (%s).\n", ErrorDescription(error).c_str());
  } else if (!drive.empty()) {
    std::printf("%s - mapped as - %s\n", share.c_str(), drive.c_str());
  } else {
    std::printf("%s - successfully connected\n", share.c_str());
  }
  return 1;
}

// Follows the same pattern as mapping: the share name is checked before connecting, and once the
// server has answered the word returns 1 even if status reports that the share stayed connected.
int DRX_Corvantile::ServerDisconnectNetworkShareWord() {
  std::string share;
  if (!CheckShareName(this, "\nPlease specify a network share to disconnect.\n", &share)) return 0;
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 status = 0, error = 0;
  if (!client->DisconnectNetworkDrive(share.c_str(), 1, &status, &error)) {
    std::printf("\nCannot communicate with the Corvantile server.\n");
    return 0;
  }
  client.reset();
  if (status == 1) {
    std::printf("\n%s - disconnected\n", share.c_str());
  } else {
    std::printf("\nCannot disconnect the specified network share (%s).\n", ErrorDescription(error).c_str());
  }
  return 1;
}

int DRX_Corvantile::ServerShowConnectedSharesWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  DRX_NetUseList shares;
  if (!client->GetNetUseList(&shares)) {
    std::printf("Cannot get list of connected network shares.\n");
    return 0;
  }
  // The list was filled by the call above and is a separate local, so it can be shown after the
  // client is gone.
  client.reset();
  shares.Show();
  return 1;
}

int DRX_Corvantile::ServerShowSpaceMonitorsWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  DRX_SpaceMonList monitors;
  if (!client->GetSpaceMonitorList(&monitors, 1)) {
    std::printf("Cannot get list of disk space monitors.\n");
    return 0;
  }
  client.reset();
  // An empty list is a valid answer, so it gets its own message and still counts as success.
  if (monitors.Count() == 0) {
    std::printf("No disk space monitors are configured.\n");
    return 1;
  }
  monitors.Show(1);
  return 1;
}

int DRX_Corvantile::ServerShowDebugLogWord() {
  DRX_DebugLog log(kDebugLogMessages);
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 session = 0;
  if (!client->GetDebugLog(kAllMessages, kAllMessages, &session, &log)) {
    std::printf("Cannot get server debug log.\n");
    return 0;
  }
  // The heading waits until the log has been fetched, so a failure prints only its error line.
  std::printf("Server Debug Log:\n\n");
  ShowDebugLog(log);
  return 1;
}

int DRX_Corvantile::ServerClearDebugLogWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  if (!client->ClearDebugLog()) {
    std::printf("Cannot clear server debug log.\n");
    return 0;
  }
  return 1;
}

// Missing -to and -subject are sent as empty strings. Success means that the server accepted the
// request, not that a report was delivered.
int DRX_Corvantile::ServerSendStatusReportWord() {
  std::string to, subject, format;
  GetOptionText("to", &to, DRX_MAX_NAME);
  GetOptionText("subject", &subject, DRX_MAX_NAME);
  GetOptionText("format", &format, DRX_MAX_NAME);
  // Absent and unknown formats differ here: without -format kServerFormat is sent, while an
  // unrecognized one sends 6 from kOtherFormat.
  const u32 code = format.empty() ? kServerFormat : FindStatusReportFormat(format).send;
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  if (!client->SendStatusReport(to.c_str(), subject.c_str(), code)) {
    std::printf("Cannot send server status report.\n");
    return 0;
  }
  std::printf("Status report request submitted to the Corvantile server.\n");
  return 1;
}

// Fetches the product configuration, the user configuration and the history in that order, because
// each later object is constructed with pointers to the earlier ones, then writes the report on
// this side. The declaration order also matters at the end: locals are destroyed in reverse, so
// history goes before the objects it was given.
int DRX_Corvantile::ServerSaveStatusReportWord() {
  std::string file, title, format;
  int tooLong = 0;
  // An absent -file is fine, as a path is generated later; one that is too long ends the word
  // instead of silently saving somewhere else.
  if (!GetOptionValue("file", &file, DRX_MAX_PATH, &tooLong) && tooLong) return 0;
  if (!GetOptionText("title", &title, DRX_MAX_NAME) || title.empty()) title = kDefaultReportTitle;
  GetOptionText("format", &format, DRX_MAX_NAME);
  // Without -format this word uses kOtherFormat, unlike the mailed report, which leaves the choice
  // to the server.
  const StatusReportFormat& row = format.empty() ? kOtherFormat : FindStatusReportFormat(format);

  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  KRL_Config product(KRL_PRODUCT_SERVER);
  if (!client->GetProductConfig(&product)) {
    std::printf("Cannot get product configuration.\n");
    return 0;
  }
  DRX_SyncConfigUser user(&product, GetOptions());
  if (!client->GetUserConfig(&product, &user)) {
    std::printf("Cannot get server configuration.\n");
    return 0;
  }
  DRX_SyncHistory history(&product, &user);
  if (!client->GetSyncHistory(&history)) {
    std::printf("Cannot get sync history.\n");
    return 0;
  }
  std::string path = file;
  // Only a generated path takes its extension from the format. A path from -file is used as given,
  // so its extension does not affect the content.
  if (path.empty() && !StatusReportPath(this, GetServerProductType(), KRL_GetReportFileExtension(row.save), &path)) return 0;
  // The report appears under its name only when it is complete, readable by its owner only.
  const DRX_PrivateFileMask privateFile;
  // privateFile stays in scope until the function returns and so covers this whole call; it must
  // be created before the save starts.
  if (!history.SaveReport(title.c_str(), row.save, 1, path.c_str())) {
    std::printf("Cannot save Corvantile status report to - %s\n", path.c_str());
    return 0;
  }
  std::printf("Status Report Saved To:\n\n%s\n", path.c_str());
  return 1;
}

int DRX_Corvantile::ServerShowUsersWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  DRX_KrlUserList users;
  if (!client->GetUserList(&users)) return 0;
  client.reset();
  users.Show();
  return 1;
}

// Name, password and permissions are all checked before connecting, so a bad command line never
// reaches the server. The name is then looked up first, which lets a taken name be told apart from
// a failed AddUser.
int DRX_Corvantile::ServerAddUserWord() {
  std::string name, password, permissionText;
  if (!GetOptionText("user_name", &name, DRX_MAX_NAME) || name.empty()) {
    std::printf("Please, specify a user name.\n");
    return 0;
  }
  if (IsOption("user_password") && !DRX_ReadSecretOption(this, "user_password", &password, DRX_MAX_NAME)) return 0;
  // Catches both a missing -user_password, which leaves the string empty, and one whose value is
  // empty.
  if (password.empty()) {
    std::printf("Please, specify a user password.\n");
    return 0;
  }
  u32 permissions = 0xFFFFFFFFu;  // every permission unless -permissions says otherwise
  // ParsePermissions writes the mask only on success, so without the option the full mask set
  // above stands.
  if (GetOptionText("permissions", &permissionText, DRX_MAX_NAME) && !ParsePermissions(permissionText, &permissions)) {
    return 0;
  }
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 exists = 0, userId = 0;
  if (!client->IsUserExists(name.c_str(), &exists)) {
    std::printf("Cannot communicate with the Corvantile server.\n");
    return 0;
  }
  if (exists == 1) {
    std::printf("The specified user name is already in use.\n");
    return 0;
  }
  if (!client->AddUser(name.c_str(), password.c_str(), permissions, &userId)) {
    std::printf("Cannot add user - %s\n", name.c_str());
    return 0;
  }
  std::printf("User '%s' added.\n", name.c_str());
  return 1;
}

int DRX_Corvantile::ServerDeleteUserWord() {
  std::string name;
  if (!GetOptionText("user_name", &name, DRX_MAX_NAME) || name.empty()) {
    std::printf("Please, specify a user name.\n");
    return 0;
  }
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  u32 exists = 0;
  // The return value covers only the exchange with the server; whether the account is there comes
  // back in exists.
  if (!client->IsUserExists(name.c_str(), &exists)) {
    std::printf("Cannot communicate with the Corvantile server.\n");
    return 0;
  }
  if (exists != 1) {
    std::printf("The specified user name is invalid.\n");
    return 0;
  }
  if (!client->DeleteUser(name.c_str())) {
    std::printf("Cannot delete user - %s\n", name.c_str());
    return 0;
  }
  std::printf("User '%s' deleted.\n", name.c_str());
  return 1;
}

// Acts as soon as the server is connected: it takes no user name and asks for no confirmation.
int DRX_Corvantile::ServerDeleteAllUsersWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  if (!client->DeleteAllUsers()) {
    std::printf("Cannot delete users.\n");
    return 0;
  }
  std::printf("All users deleted.\n");
  return 1;
}

// Checks the numbers, both directories and the test object before connecting, then makes all runs
// over one connection and stops at the first failure.
int DRX_Corvantile::ServerTestWord() {
  DRX_SyncServerTest test;
  u32 runs = 1, pause = 1000;
  // The defaults 1 and 1000 stay when an option is absent. If -i is refused, the || skips -d, so
  // only one message appears.
  if (!DRX_ReadNumberOption(this, "i", 0, 0xFFFFFFFF, nullptr, "Invalid -i value - %s\n", &runs) ||
      !DRX_ReadNumberOption(this, "d", 0, 0xFFFFFFFF, nullptr, "Invalid -d value - %s\n", &pause)) {
    return 0;
  }
  std::string source, dest;
  int tooLong = 0;
  if (!GetOptionValue("source", &source, DRX_MAX_PATH, &tooLong) || source.empty()) {
    // A path that is too long was given, not missing, so the "missing" message is held back in
    // that case.
    if (!tooLong) std::printf("\nSource directory is missing.\n");
    return 0;
  }
  if (!DRX_IsPathExists(source.c_str())) {
    std::printf("%s - source directory does not exist.\n", source.c_str());
    return 0;
  }
  if (!GetOptionValue("dest", &dest, DRX_MAX_PATH, &tooLong) || dest.empty()) {
    if (!tooLong) std::printf("\nDest directory is missing.\n");
    return 0;
  }
  if (!DRX_IsPathExists(dest.c_str())) {
    std::printf("%s - dest directory does not exist.\n", dest.c_str());
    return 0;
  }
  if (!test.IsValid()) return 0;
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  for (u32 run = 0; run < runs; ++run) {
    // Headings appear only for repeated tests. Runs are numbered from 0, so the first shows 0000,
    // and later ones are set off by a blank line.
    if (runs > 1) {
      std::printf("%s%.4ld Sync Server Test --------------------------\n\n", run == 0 ? "" : "\n",
                  static_cast<long>(run));
    }
    // client.get() only lends the pointer; client keeps ownership and must outlive the loop.
    if (!test.Execute(GetOptions(), client.get(), "Server Test Command", source, dest)) {
      std::printf("\nServer Test Failed.\n\n");
      return 0;
    }
    // The event is a fresh temporary that nothing else can signal, so the wait serves purely as a
    // pause. It also follows the last of several runs.
    if (runs > 1) DRX_Event().Wait(pause);
  }
  std::printf("\nServer Test Successfully Completed.\n\n");
  return 1;
}
