// The tasks and errors logs: where they go (the command's own directory or the user
// configuration's per-command sub-directory), the summary block in text and CSV, the error
// list, and the trim of each series.
#include "libcore/logs/tasklogs.h"

#include <cinttypes>
#include <string>
#include <string_view>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libcore/run/processmodes.h"
#include "libcore/run/runsummary.h"
#include "libcore/logs/logseries.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_processlog.h"

// What differs between the two logs.
struct DRX_SyncLogManager::LogKind {
  const char* prefix;                // series prefix
  // This text and the next are format strings for DRX_Report. SaveLog passes the directory to this
  // one, and the error number followed by the path to the next, so their conversions must keep
  // that number, order and type.
  const char* missingDirectory;      // report of a missing directory
  const char* cannotCreate;          // report of a directory that cannot be made
  const char* fileMethod;            // method named in the file reports
  // Selects the writer in SaveLog and SaveLogFile. While it is false the error list is not touched
  // and may be null.
  bool errors;                       // the errors log (block + error list, only with errors)
  // The next six are pointers to members: three read the command's own settings, three the same
  // settings of the user configuration. They let SaveLog serve both logs with one body.
  int (DRX_SyncCommand::*commandKeeps)() const;
  const char* (DRX_SyncCommand::*commandDirectory)() const;
  DRX_LogOptions* (DRX_SyncCommand::*commandOptions)();
  int (KRL_ConfigUser::*userKeeps)() const;
  const char* (KRL_ConfigUser::*userDirectory)() const;
  DRX_LogOptions* (KRL_ConfigUser::*userOptions)();
};

namespace {


// Outside text in a line: control characters become "?"; a CSV field is quoted when it
// needs it and never starts a formula. The log's own values (times, sizes) keep their form.
std::string Printable(std::string_view text) { return DRX_FormatPrintable(text); }
std::string CsvField(std::string_view text) { return DRX_FormatCsvField(text); }
std::string OwnCsvField(std::string_view text) { return DRX_FormatCsvField(text, 0); }

// The values of one summary block.
struct Summary {
  std::string command;
  std::string status;
  // False leaves out both directory rows instead of showing them empty.
  bool hasPair = false;
  std::string source;
  std::string dest;
  std::string syncTime;
  u32 totalFiles = 0;
  std::string totalSpace;
  u32 syncFiles = 0;
  std::string syncSpace;
  u32 errorFiles = 0;
  double filesPerSec = 0.0;
};

// Collects and formats the values in one place, so the text and CSV blocks show the same figures.
// The command must not be null; SaveLog checks that before any writer runs.
Summary ReadSummary(const DRX_SyncRunSummary& run, DRX_SyncCommand* command) {
  Summary s;
  s.command = command->GetName();
  s.status = DRX_GetProcessStatusName(run.TaskStatus);
  DRX_SyncPair* pair = nullptr;
  // Only the first pair is shown, even if the command has more.
  if (command->GetFirstPair(&pair) && pair != nullptr) {
    s.hasPair = true;
    s.source = pair->GetSource();
    s.dest = pair->GetDest();
  }
  s.syncTime = DRX_FormatTime(run.ProcessTime);
  s.totalFiles = run.TotalFiles;
  s.totalSpace = DRX_FormatSize(run.TotalSpace);
  s.syncFiles = run.SyncFiles;
  s.syncSpace = DRX_FormatSize(run.SyncSpace);
  s.errorFiles = run.ErrorFiles;
  s.filesPerSec = run.FilesPerSec;
  return s;
}

// Stops at the first write that fails and returns 0. Rows written before that stay in the file, as
// nothing here takes them back.
int WriteTextBlock(const Summary& s, DRX_File* file) {
  char date[DRX_MAX_SHORT];
  char time[DRX_MAX_SHORT];
  DRX_GetDateStringEx(date, sizeof(date), "-");
  DRX_GetTimeStringEx(time, sizeof(time), ":");
  // Labels are padded to 16 bytes to line up the values: "Sync Status:" has 12 and gets 4 blanks.
  // The value is passed as an argument and not as the format, so a percent sign in a path is
  // harmless.
  const auto row = [file](const char* label, const std::string& value) {
    return file->WriteStringEx("%-16s%s", label, Printable(value).c_str());
  };
  if (!file->WriteStringEx("--- %s %s ---", date, time) || !file->WriteString("")) return 0;
  if (!row("Sync Command:", s.command) || !row("Sync Status:", s.status)) return 0;
  if (s.hasPair && (!row("Source Dir:", s.source) || !row("Dest Dir:", s.dest))) return 0;
  // The counts skip Printable because a number has no control characters. The rate is rounded to a
  // whole number, so 12.6 shows as "13 Files/Sec".
  return row("Sync Time:", s.syncTime) && file->WriteStringEx("%-16s%" PRIu32, "Total Files:", s.totalFiles) &&
         row("Total Space:", s.totalSpace) && file->WriteStringEx("%-16s%" PRIu32, "Sync Files:", s.syncFiles) &&
         row("Sync Space:", s.syncSpace) && file->WriteStringEx("%-16s%" PRIu32, "Sync Errors:", s.errorFiles) &&
         file->WriteStringEx("%-16s%.0f Files/Sec", "Performance:", s.filesPerSec) && file->WriteString("");
}

// Writes the same values in the same order as the text block, one "label,value" row each, so a
// block reads downwards and has no header row. It stops at the first failed write in the same way.
int WriteCsvBlock(const Summary& s, DRX_File* file) {
  char date[DRX_MAX_SHORT];
  char time[DRX_MAX_SHORT];
  DRX_GetDateStringEx(date, sizeof(date), "/");
  DRX_GetTimeStringEx(time, sizeof(time), ":");
  // For text from outside, such as the command name and the directories; the values formatted here
  // go through own below.
  const auto row = [file](const char* label, const std::string& value) {
    return file->WriteStringEx("%s,%s", label, CsvField(value).c_str());
  };
  const auto own = [file](const char* label, const std::string& value) {
    return file->WriteStringEx("%s,%s", label, OwnCsvField(value).c_str());
  };
  if (!file->WriteStringEx("Date,%s", date) || !file->WriteStringEx("Time,%s", time)) return 0;
  if (!row("Sync Command", s.command) || !row("Sync Status", s.status)) return 0;
  if (s.hasPair && (!row("Source Dir:", s.source) || !row("Dest Dir:", s.dest))) return 0;
  return own("Sync Time", s.syncTime) && file->WriteStringEx("%s,%" PRIu32, "Total Files", s.totalFiles) &&
         own("Total Space", s.totalSpace) && file->WriteStringEx("%s,%" PRIu32, "Sync Files", s.syncFiles) &&
         own("Sync Space", s.syncSpace) && file->WriteStringEx("%s,%" PRIu32, "Sync Errors", s.errorFiles) &&
         file->WriteStringEx("%s,%.0f Files/Sec", "Performance:", s.filesPerSec) && file->WriteString("");
}

// The values are matched to the fields of LogKind by position. Neighbours of the same type, such
// as the two report texts, can be swapped without a compile error, so a change of order there must
// be repeated in both tables.
const DRX_SyncLogManager::LogKind kTasks{
    DRX_TASKS_LOG_PREFIX,
    "The specified tasks log directory does not exist - %s",
    "Cannot create task log directory (ERR:%" PRIu32 ") - %s",
    "SaveTaskLogFile",
    false,
    &DRX_SyncCommand::GetSaveTaskLog,
    &DRX_SyncCommand::GetTaskLogDirectory,
    &DRX_SyncCommand::GetTaskLogOptions,
    &KRL_ConfigUser::GetSaveTaskLog,
    &KRL_ConfigUser::GetTaskLogDirectory,
    &KRL_ConfigUser::GetTaskLogOptions,
};

// The true is what brings in the error list: SaveLog then calls SaveErrorLogFile, which needs a
// non-null list.
const DRX_SyncLogManager::LogKind kErrors{
    DRX_ERRORS_LOG_PREFIX,
    "The specified error log directory does not exist - %s",
    "Cannot create error log directory (ERR:%" PRIu32 ") - %s",
    "SaveErrorLogFile",
    true,
    &DRX_SyncCommand::GetSaveErrorLog,
    &DRX_SyncCommand::GetErrorLogDirectory,
    &DRX_SyncCommand::GetErrorLogOptions,
    &KRL_ConfigUser::GetSaveErrorLog,
    &KRL_ConfigUser::GetErrorLogDirectory,
    &KRL_ConfigUser::GetErrorLogOptions,
};

const DRX_SyncLogManager::LogKind* TasksKind() { return &kTasks; }
const DRX_SyncLogManager::LogKind* ErrorsKind() { return &kErrors; }

}  // namespace

int DRX_SyncLogManager::SaveTaskLog(const DRX_SyncRunSummary& run, DRX_SyncCommand* command) {
  // The null list is allowed because the tasks kind does not read it.
  return SaveLog(*TasksKind(), run, nullptr, command);
}

int DRX_SyncLogManager::SaveErrorLog(const DRX_SyncRunSummary& run, DRX_ProcessLog* errors, DRX_SyncCommand* command) {
  // A run without errors counts as saved: it returns 1 before any directory is opened, so no file
  // is made and the series is not trimmed. A null list is treated the same way.
  if (errors == nullptr || errors->GetErrorCount() == 0) return 1;
  return SaveLog(*ErrorsKind(), run, errors, command);
}

// Picks the settings, opens the directory, names the file, has it written and then trims the
// series. It returns 1 both when the log was written and when no log is wanted.
int DRX_SyncLogManager::SaveLog(const LogKind& kind, const DRX_SyncRunSummary& run, DRX_ProcessLog* errors,
                                DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  // The command's own setting wins, and the user configuration is asked only if the command keeps
  // no log itself. If neither does, nothing is written.
  const bool own = (command->*kind.commandKeeps)() != 0;
  const bool shared = !own && user_config_ != nullptr && (user_config_->*kind.userKeeps)() != 0;
  if (!own && !shared) return 1;

  // When own is false, shared must be true after the return above, so user_config_ is not null
  // here.
  const char* configured = own ? (command->*kind.commandDirectory)() : (user_config_->*kind.userDirectory)();
  DRX_LogOptions* options = own ? (command->*kind.commandOptions)() : (user_config_->*kind.userOptions)();
  std::string directory;
  // The configured directory as it is set; what the server writes inside it is reached from
  // the open directory by name, never through a link (drx_rooted.h).
  DRX_DirRef configuredDir;
  // Null options, a path that cannot be normalised and a directory that cannot be opened all end
  // in the same report.
  if (options == nullptr || !DRX_NormalizePath(configured, &directory, DRX_NORMALIZE_ABSOLUTE) ||
      directory.empty() || !DRX_OpenLogDirectory(directory.c_str(), 0, 0, &configuredDir)) {
    DRX_Report()(DRX_LEVEL_ERROR, kind.missingDirectory, Printable(configured).c_str());
    return 0;
  }
  // Declared outside the block below because dir may point to it until the file has been written.
  DRX_DirRef commandDir;
  const DRX_DirRef* dir = &configuredDir;
  if (shared) {
    // One sub-directory per command, named after it (made safe as a directory name).
    const std::string name = DRX_MakeLogNamePart(command->GetName(), DRX_LOG_NAME_KEEP_CASE);
    std::string sub;
    // Preset for the case that DRX_BuildLogPath fails: OpenChild is then not called and cannot set
    // an error for the report.
    u32 error = DRX_ERR_INVALID_ARGUMENT;
    if (!DRX_BuildLogPath(directory, name, &sub) || !configuredDir.OpenChild(name.c_str(), 1, 0700, &commandDir, &error)) {
      DRX_Report()(DRX_LEVEL_ERROR, kind.cannotCreate, error, Printable(sub.empty() ? name : sub).c_str());
      return 0;
    }
    // The path and the handle must change together: series names and trims files by the path,
    // while the log file is opened through the handle.
    directory = std::move(sub);
    dir = &commandDir;
  }

  DRX_LogSeries series;
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  std::string path;
  DRX_GetDateTime(&date, &time);
  // No command name is given to the series. Logs under the user configuration are kept apart by
  // the sub-directory of each command instead.
  if (!series.Init(directory.c_str(), kind.prefix, nullptr, options->GetMode(), options->GetFormat()) ||
      !series.MakeFilePath(date, time, &path)) {
    DRX_Report()(DRX_LEVEL_ERROR, kind.missingDirectory, Printable(directory).c_str());
    return 0;
  }
  // The file is opened by its bare name inside dir; the full path is only used in reports.
  const std::string fileName = DRX_GetFileName(path.c_str());
  const int written = kind.errors ? SaveErrorLogFile(run, errors, command, options, *dir, fileName, path)
                                  : SaveTaskLogFile(run, command, options, *dir, fileName, path);
  // Trimming waits for a successful write, so a failed run does not cost an older log.
  if (!written) return 0;
  // The result is not used, because the log itself is saved by now.
  series.Trim(options->GetHistory(), fileName);
  return 1;
}

int DRX_SyncLogManager::SaveTaskLogFile(const DRX_SyncRunSummary& run, DRX_SyncCommand* command,
                                        DRX_LogOptions* options, const DRX_DirRef& dir, const std::string& fileName,
                                        const std::string& path) {
  return SaveLogFile(*TasksKind(), run, nullptr, command, options, dir, fileName, path);
}

int DRX_SyncLogManager::SaveErrorLogFile(const DRX_SyncRunSummary& run, DRX_ProcessLog* errors,
                                         DRX_SyncCommand* command, DRX_LogOptions* options, const DRX_DirRef& dir,
                                         const std::string& fileName, const std::string& path) {
  return SaveLogFile(*ErrorsKind(), run, errors, command, options, dir, fileName, path);
}

// Shared by both kinds: checks the format, opens the file, calls the matching writer and closes
// the file.
int DRX_SyncLogManager::SaveLogFile(const LogKind& kind, const DRX_SyncRunSummary& run, DRX_ProcessLog* errors,
                                    DRX_SyncCommand* command, DRX_LogOptions* options, const DRX_DirRef& dir,
                                    const std::string& fileName, const std::string& path) {
  const u32 format = options->GetFormat();
  // Checked before the open, so that an unknown format does not leave an empty file behind.
  if (format != DRX_REPORT_FORMAT_TEXT && format != DRX_REPORT_FORMAT_CSV) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLogManager::%s: invalid log file format - %" PRIu32, kind.fileMethod,
                 format);
    return 0;
  }
  // Appended to the file of the series, or a new file (0640); a link or a file that is not
  // the server's own at the name is refused and never written through.
  DRX_File file;
  u32 error = 0;
  if (!dir.OpenOwnFile(fileName.c_str(), DRX_FILE_WRITE | DRX_FILE_OPEN_ALWAYS | DRX_FILE_APPEND, &file, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLogManager::%s: Cannot open sync tasks log file (%s) - %s", kind.fileMethod,
                 DRX_GetErrorText(error).c_str(), Printable(path).c_str());
    return 0;
  }
  int result = 0;
  if (kind.errors) {
    result = format == DRX_REPORT_FORMAT_TEXT ? SaveErrorLogFileText(run, errors, command, &file)
                                   : SaveErrorLogFileCsv(run, errors, command, &file);
  } else {
    result = format == DRX_REPORT_FORMAT_TEXT ? SaveTaskLogFileText(run, command, &file)
                                   : SaveTaskLogFileCsv(run, command, &file);
  }
  // Runs after a failed write too. A failed close turns a good result into 0, since some write
  // errors only show when the file is closed, and SaveLog then skips the trim.
  if (!file.Close()) result = 0;
  return result;
}

int DRX_SyncLogManager::SaveTaskLogFileText(const DRX_SyncRunSummary& run, DRX_SyncCommand* command, DRX_File* file) {
  return WriteTextBlock(ReadSummary(run, command), file);
}

int DRX_SyncLogManager::SaveTaskLogFileCsv(const DRX_SyncRunSummary& run, DRX_SyncCommand* command, DRX_File* file) {
  return WriteCsvBlock(ReadSummary(run, command), file);
}

// Writes the same summary block as the tasks log and the error list after it. The first step that
// fails ends the chain, so the list does not appear without a complete block.
int DRX_SyncLogManager::SaveErrorLogFileText(const DRX_SyncRunSummary& run, DRX_ProcessLog* errors,
                                             DRX_SyncCommand* command, DRX_File* file) {
  return SaveTaskLogFileText(run, command, file) && errors->SaveTextReport(file) && file->WriteString("");
}

// Same order as the text form, with the list in its CSV form.
int DRX_SyncLogManager::SaveErrorLogFileCsv(const DRX_SyncRunSummary& run, DRX_ProcessLog* errors,
                                            DRX_SyncCommand* command, DRX_File* file) {
  return SaveTaskLogFileCsv(run, command, file) && errors->SaveCsvReport(file) && file->WriteString("");
}
