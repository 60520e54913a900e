// The server words that tell about a server and its sync commands: the server's status, a
// command's status, live progress (one machine-readable line per run and per copy worker),
// extended status and history; clearing the history, and saving or mailing a history report.

#include <cstdio>
#include <string>

#include "corvantile.h"
#include "libbase/drx_metadata.h"
#include "libbase/drx_path.h"
#include "libbase/drx_smtp.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/history/historycmd.h"
#include "libkrl/krl_logoptions.h"
#include "server_word_rows.h"

namespace {

// The -format keywords of the history words (case ignored).
struct ReportKeyword {
  // Keywords are stored in upper case because ReportFormat upper-cases the user's word and then
  // compares exactly; a row with lower-case letters would never match.
  const char* keyword;
  u32 format;
};
// The keyword for XLSX output is EXCEL, so a user who types XLSX gets no match.
constexpr ReportKeyword kReportKeywords[] = {
    {"TEXT", DRX_REPORT_FORMAT_TEXT}, {"HTML", DRX_REPORT_FORMAT_HTML},  {"JSON", DRX_REPORT_FORMAT_JSON},
    {"PDF", DRX_REPORT_FORMAT_PDF},   {"EXCEL", DRX_REPORT_FORMAT_XLSX}, {"CSV", DRX_REPORT_FORMAT_CSV},
    {"XML", DRX_REPORT_FORMAT_XML},
};

// 1 with *format for a keyword of the list.
int ReportFormat(const std::string& keyword, u32* format) {
  const std::string upper = DRX_StrToUpper(keyword);
  for (const ReportKeyword& row : kReportKeywords) {
    if (upper == row.keyword) {
      *format = row.format;
      return 1;
    }
  }
  // On a miss *format is left as it was, so a caller must preset it or stop on the 0.
  return 0;
}

// "<directory>/corvantile_command_history_YYYYMMDD_HHMMSS.<extension>" at the current local
// time, normalised; 0 when the time or the path cannot be had.
int HistoryReportFile(const std::string& directory, u32 format, std::string* path) {
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  if (!DRX_GetDateTime(&date, &time)) return 0;
  // The zero-padded fields make names sort by time: 5 March 2024 at 09:07:02 gives
  // 20240305_090702. The resolution is one second, so two reports of one format made in the same
  // directory within that second get the same path.
  const std::string name =
      DRX_Format("corvantile_command_history_%.4d%.2d%.2d_%.2d%.2d%.2d.%s", date.Year, date.Month, date.Day, time.Hour,
                 time.Minute, time.Second, KRL_GetReportFileExtension(format));
  return DRX_NormalizePath(DRX_JoinPath(directory, name), path, DRX_NORMALIZE_ABSOLUTE);
}

// The upper-case word of a process status ("ACTIVE", "IDLE", ...).
std::string StatusWord(u32 status) { return DRX_StrToUpper(DRX_CmdTool::GetStatusDescription(status)); }

// The result of GetField is ignored on purpose of the preset: a field that is not delivered reads
// as 0, which keeps every column of the progress lines filled.
u32 ReadU32(DRX_ConfigObj* record, const char* name) {
  u32 value = 0;
  record->GetField(name, &value);
  return value;
}

u64 ReadU64(DRX_ConfigObj* record, const char* name) {
  u64 value = 0;
  record->GetField(name, &value);
  return value;
}

// Prints each plain field of a record as `format` (name, value), in record order.
void ShowFields(DRX_ConfigObj* record, const char* format) {
  // The format must take exactly two strings, name first. A nested record or a null value still
  // gets its line, with an empty value, and both texts are made printable before they reach the
  // terminal.
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    const char* value = field->IsRecord() ? "" : field->GetValue();
    DRX_PrintTemplate(format, DRX_FormatPrintable(field->GetName()).c_str(),
                      DRX_FormatPrintable(value != nullptr ? value : "").c_str());
  }
}

// Saves the history report to `path` (which appears under its name only when complete) and
// makes it readable by its owner alone; 0 when the report cannot be written.
int SaveHistoryReport(KRL_Config* config, DRX_SyncConfigUser* user, DRX_SyncHistoryCmd* history,
                      DRX_SyncCommand* command, u32 format, const std::string& path) {
  // The mode can be set only after the save, since the file does not exist under its name before
  // that.
  if (!history->SaveReport(config, user, command, format, 1, 1, path.c_str())) return 0;
  DRX_SetFileMode(path.c_str(), 0600);
  return 1;
}

}  // namespace

int DRX_Corvantile::ServerStatusWord() {
  DRX_ServerClient client;
  if (!ConnectServer(&client, 0)) return 0;
  DRX_ConfigObj* handed = nullptr;
  // The call's result and the pointer are both checked; the record then goes straight into a
  // DRX_RecordPtr, which frees it on every later return.
  if (!client->GetServerStatus(&handed) || handed == nullptr) return 0;
  DRX_RecordPtr status(handed);
  ShowFields(status.get(), "%-28s %s\n");
  return 1;
}

int DRX_Corvantile::ServerCommandStatusWord() {
  std::string name;
  DRX_ServerClient client;
  u32 id = 0;
  if (!OpenServerCommand(&name, &client, &id)) return 0;
  tagDRX_SYNC_COMMAND_STATUS status;
  if (!client->GetCommandStatus(id, 1, &status)) return 0;
  std::printf("%-32s %-10s\n\n", DRX_FormatPrintable(name).c_str(), DRX_FormatPrintable(status.E).c_str());
  // An idle, active or paused command has no finished run to report, so the word ends here with
  // success; any other state goes on to the results.
  if (status.A == DRX_RUN_STATUS_IDLE || DRX_IsRunStatusRunning(status.A)) return 1;
  return ShowServerCommandResults(client.get(), id, name, status.G);
}

int DRX_Corvantile::ServerCommandProgressWord() {
  // The flag is used twice: it asks the server for the pending actions and later decides whether
  // they are printed.
  const u32 addPendingActions = IsOption("pending_actions") ? 1 : 0;
  std::string name;
  DRX_ServerClient client;
  u32 id = 0;
  if (!OpenServerCommand(&name, &client, &id)) return 0;
  DRX_ConfigObj* handed = nullptr;
  if (!client->GetCommandProgress(id, addPendingActions, &handed) || handed == nullptr) return 0;
  DRX_RecordPtr progress(handed);
  u32 processStatus = 0;
  // The status is the one field that must be present; the counters below fall back to 0 through
  // ReadU32 and ReadU64.
  if (!progress->GetField("ProcessStatus", &processStatus)) {
    std::printf("Cannot access sync command status field\n");
    return 0;
  }
  const std::string word = StatusWord(processStatus);
  // An idle command prints its status word alone and returns 0, the same result as a failure, so
  // only the printed word tells the two apart.
  if (processStatus == DRX_RUN_STATUS_IDLE) {
    std::printf("%s\n", word.c_str());
    return 0;
  }
  // The column order is what a reading program relies on: status, error files, workers, total
  // files, total space, synced files, synced space, as in "ACTIVE 0 2 100 5000 40 2000". The casts
  // match the printf specifiers whatever the width of u32 and u64.
  std::printf("%s %lu %lu %lu %llu %lu %llu\n\n", word.c_str(),
              static_cast<unsigned long>(ReadU32(progress.get(), "ErrorFiles")),
              static_cast<unsigned long>(ReadU32(progress.get(), "Workers")),
              static_cast<unsigned long>(ReadU32(progress.get(), "TotalFiles")),
              static_cast<unsigned long long>(ReadU64(progress.get(), "TotalSpace")),
              static_cast<unsigned long>(ReadU32(progress.get(), "SyncFiles")),
              static_cast<unsigned long long>(ReadU64(progress.get(), "SyncSpace")));
  // This pointer is not wrapped in a DRX_RecordPtr, unlike the handed record, and is used only
  // while progress is alive.
  DRX_ConfigObj* workers = nullptr;
  if (progress->GetField("WorkersProgress", &workers) && workers != nullptr) {
    for (DRX_Field* field = workers->GetHead(); field != nullptr; field = field->GetNext()) {
      // The cast on the next line is valid only for record fields, so plain fields must be skipped
      // first.
      if (!field->IsRecord()) continue;
      auto* worker = static_cast<DRX_ConfigObj*>(field);
      std::string file;
      worker->GetField("FileName", &file);
      // The name is cut before it is made printable, so the limit applies to the raw name and not
      // to its printed form.
      file = DRX_FormatPrintable(file.substr(0, DRX_Utf8CutLength(file, DRX_MAX_PATH - 1)));
      const u64 size = ReadU64(worker, "FileSize");
      const u64 completed = ReadU64(worker, "Completed");
      // A size of 0 is handled apart because the division would give a value that cannot be
      // converted to an integer. Fractions are dropped: 2 of 3 bytes gives 66.
      const unsigned long percent =
          size == 0 ? 0 : static_cast<unsigned long>(static_cast<double>(completed) / static_cast<double>(size) * 100.0);
      // A worker record named 1 prints as "STREAM_1 ACTIVE 1000 750 75 /data/a.bin". The file name
      // comes last because it may hold spaces, and NA stands in for an empty one so the column is
      // never missing.
      std::printf("STREAM_%s %s %llu %llu %lu %s\n", DRX_FormatPrintable(field->GetName()).c_str(), StatusWord(ReadU32(worker, "Status")).c_str(),
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(completed), percent,
                  file.empty() ? "NA" : file.c_str());
    }
    std::printf("\n");
  }
  DRX_ConfigObj* pending = nullptr;
  if (addPendingActions && progress->GetField("PendingActions", &pending) && pending != nullptr) {
    std::printf("PENDING ACTIONS: %lu\n\n", static_cast<unsigned long>(pending->GetFieldCount()));
    for (DRX_Field* field = pending->GetHead(); field != nullptr; field = field->GetNext()) {
      // A nested record or a null value prints as an empty line instead of being skipped.
      const char* value = field->IsRecord() ? nullptr : field->GetValue();
      std::printf("%s\n", DRX_FormatPrintable(value != nullptr ? value : "").c_str());
    }
  }
  return 1;
}

int DRX_Corvantile::ServerCommandDebugStatusWord() {
  std::string name;
  DRX_ServerClient client;
  u32 id = 0;
  if (!OpenServerCommand(&name, &client, &id)) return 0;
  DRX_ConfigObj* handed = nullptr;
  if (!client->GetCommandStatusEx(id, &handed) || handed == nullptr) return 0;
  DRX_RecordPtr status(handed);
  ShowFields(status.get(), "%-20s: %s\n");
  return 1;
}

int DRX_Corvantile::ServerCommandHistoryWord() {
  std::string name;
  DRX_ServerClient client;
  u32 id = 0;
  if (!OpenServerCommand(&name, &client, &id)) return 0;
  DRX_SyncHistoryCmd history;
  if (!client->GetCommandHistory(id, &history)) return 0;
  history.Show();
  return 1;
}

int DRX_Corvantile::ServerClearCommandHistoryWord() {
  std::string name;
  DRX_ServerClient client;
  u32 id = 0;
  if (!OpenServerCommand(&name, &client, &id)) return 0;
  if (!client->ClearCommandHistory(id)) return 0;
  std::printf("%s - clear command history.\n\n", name.c_str());
  return 1;
}

// Resolves the name to an id, then fetches the command before its history; the history is not
// requested when the command fails. On 0 the command may already be filled, so callers must drop
// both objects.
int DRX_Corvantile::FetchServerHistory(DRX_CorvantileInterface* client, const std::string& name,
                                       DRX_SyncCommand* command, DRX_SyncHistoryCmd* history) {
  u32 id = 0;
  if (!FindServerCommand(client, name, &id)) return 0;
  return client->GetCommand(id, command) && client->GetCommandHistory(id, history);
}

int DRX_Corvantile::ServerSaveCommandHistoryWord() {
  std::string name, keyword, file, dir;
  if (!ReadWordValue("\nPlease, specify a command name.\n", &name)) return 0;
  // The format is mandatory here, while the send word falls back to PDF.
  if (!GetOptionText("format", &keyword, DRX_MAX_NAME) || keyword.empty()) {
    std::printf("\nPlease, specify a report format.\n");
    return 0;
  }
  u32 format = 0;
  if (!ReportFormat(keyword, &format)) {
    std::printf("\nThe specified report format is invalid.\n");
    return 0;
  }
  int tooLong = 0;
  if (IsOption("file") && !GetOptionValue("file", &file, DRX_MAX_PATH, &tooLong)) return 0;
  // The file option wins: the directory option is not even read when a file was given.
  if (file.empty() && IsOption("dir") && !GetOptionValue("dir", &dir, DRX_MAX_PATH, &tooLong)) return 0;

  DRX_SyncCommand command(GetUserConfig());
  DRX_SyncHistoryCmd history;
  {
    // The inner block ends the client's life before the report is written; the command and history
    // live outside it because the save needs them.
    DRX_ServerClient client;
    if (!ConnectServer(&client, 0) || !FetchServerHistory(client.get(), name, &command, &history)) return 0;
  }
  std::string path = file;
  // The target is chosen in order: the given file, the given directory if it exists, the user
  // directory, and last the system disk. Only the directory cases get a generated, normalised
  // name; a given file path is used as typed.
  if (path.empty()) {
    if (!dir.empty()) {
      if (!DRX_IsPathExists(dir.c_str())) {
        std::printf("The specified directory does not exist - %s\n", dir.c_str());
        return 0;
      }
    } else if (!DRX_GetUserDir(&dir)) {
      char disk[DRX_MAX_PATH] = {};
      DRX_GetSystemDisk(disk, sizeof disk);
      dir = disk;
    }
    if (!HistoryReportFile(dir, format, &path)) {
      std::printf("Cannot save Corvantile command history report to - %s\n", dir.c_str());
      return 0;
    }
  }
  if (!SaveHistoryReport(&config_, user_config_.get(), &history, &command, format, path)) {
    std::printf("Cannot save Corvantile command history report to - %s\n", path.c_str());
    return 0;
  }
  std::printf("%s Command History Saved To:\n\n%s\n", name.c_str(), path.c_str());
  return 1;
}

int DRX_Corvantile::ServerSendCommandHistoryWord() {
  std::string name, to, subject, keyword;
  if (!ReadWordValue("\nPlease, specify a command name.\n", &name)) return 0;
  if (!GetOptionText("to", &to, DRX_MAX_PATH) || to.empty()) {
    std::printf("\nPlease, specify a destination e-mail address.\n");
    return 0;
  }
  if (!GetOptionText("subject", &subject, DRX_MAX_PATH) || subject.empty()) {
    std::printf("\nPlease, specify an e-mail subject.\n");
    return 0;
  }
  u32 format = DRX_REPORT_FORMAT_PDF;
  // An unknown keyword is not refused here; the report is simply sent as PDF.
  if (GetOptionText("format", &keyword, DRX_MAX_NAME) && !ReportFormat(keyword, &format)) {
    format = DRX_REPORT_FORMAT_PDF;
  }

  // The server's settings give the mail account (its password only for a login that may
  // read the server's configuration).
  KRL_Config serverConfig(KRL_PRODUCT_SERVER);
  DRX_SyncCommand command(GetUserConfig());
  DRX_SyncHistoryCmd history;
  // Declared outside the block because the mail settings are still read from it after the client
  // is gone.
  std::unique_ptr<DRX_SyncConfigUser> server;
  {
    DRX_ServerClient client;
    if (!ConnectServer(&client, 0)) return 0;
    if (!FetchServerConfiguration(client.get(), &serverConfig, &server)) return 0;
    // Checked before the history is fetched, so no report is made when the server has e-mail
    // disabled.
    if (!server->GetEnableEmail()) {
      std::printf("Please, open the options dialog and setup the E-Mail configuration.\n");
      return 0;
    }
    if (!FetchServerHistory(client.get(), name, &command, &history)) return 0;
  }

  std::string attachment;
  // The reports directory and report settings come from the local user configuration, the mail
  // account from the server's. The save runs only when a path was made.
  if (!HistoryReportFile(user_config_->GetReportsDirectory(), format, &attachment) ||
      !SaveHistoryReport(&config_, user_config_.get(), &history, &command, format, attachment)) {
    std::printf("Cannot save command history report - %s", attachment.c_str());
    return 0;
  }
  // The same history is rendered a second time as the message body, which is HTML whatever format
  // the attachment has.
  DRX_StringList body;
  if (!history.SaveReport(&config_, user_config_.get(), &command, DRX_REPORT_FORMAT_HTML, 1, 1, &body)) {
    std::printf("Cannot save command history summary");
    return 0;
  }
  // The attachment goes once the mail is sent or cannot be.
  struct RemoveFile {
    // A reference is enough because attachment is declared earlier and so outlives this guard.
    const std::string& path;
    // Runs on each return below, success included. The smtp object is declared later and is
    // therefore destroyed first, so the file is still there for as long as the mail client exists.
    ~RemoveFile() { DRX_DeleteFile(path.c_str()); }
  } removeAttachment{attachment};
  DRX_SmtpClient smtp;
  if (!smtp.Connect(server->GetEmailServer(), server->GetEmailServerPort(), server->GetEmailAccount(),
                    server->GetEmailPassword(), server->GetEmailLogin(), server->GetEmailSecureConnect(),
                    server->GetEmailConnectMode())) {
    std::printf("Unable to connect to the specified SMTP server.\n");
    std::printf("Please, open the options dialog and verify e-mail account settings.\n");
    return 0;
  }
  // The HTML constant goes with the body, while format goes with the attachment.
  if (!smtp.SendMessageA(server->GetEmailAddress(), to.c_str(), subject.c_str(), &body, DRX_REPORT_FORMAT_HTML,
                         attachment.c_str(), format, nullptr)) {
    std::printf("Cannot send command history report to - %s\n", to.c_str());
    std::printf("Please, open the options dialog and verify e-mail account settings.");
    return 0;
  }
  std::printf("%s Command History Sent To:\n\n%s\n", name.c_str(), to.c_str());
  return 1;
}
