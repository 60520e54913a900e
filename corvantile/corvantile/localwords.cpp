// The local sync words: -execute, -batch_execute, -sync and -preview run the sync engine in
// this process, with the run options of the command line, console progress and results.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "corvantile.h"
#include "libbase/drx_dir.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_signal.h"
#include "libbase/drx_signature.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/keywords.h"
#include "libcore/command/syncpair.h"
#include "libcore/state/pairstate.h"
#include "libcore/preview/exporter.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"

namespace {

// How often the wait for pending notifications looks at the controller's counters.
constexpr u32 kNotificationPollMs = 200;

// How often a running preview export is looked at.
constexpr u32 kExportPollMs = 200;

// The process-log texts of runs the utility refuses before the engine starts them (the
// engine's own texts for the same refusals).
constexpr const char* kNoPairsReason = "Source and destination directories are not specified.";
constexpr const char* kNoSourceReason = "Source directory does not exist.";

// Subtitle of the process log report.
constexpr const char* kProcessLogSubtitle = "File Synchronization Errors";

// How the end of a sync run counts for the exit code of -sync, -execute and -batch_execute:
// a success when it completed without errors, or when it was canceled at the console (Esc,
// Ctrl+C: the user's own choice; main makes a SIGTERM or SIGHUP cancel exit with 1). Errors
// counted ("Completed With Errors"), a failed or an aborted run are not: a script or a cron
// job must see a backup that did not copy everything.
bool IsRunSuccess(u32 status) { return status == DRX_PROCESS_COMPLETED || status == DRX_PROCESS_CANCELED; }

struct NamedValue {
  const char* name;
  u32 value;
};

// -mode: the short forms of the sync modes 0 to 4; their keywords ("SYNC-DEST" ...
// "SYNC-TWO-WAY-ACC", as the usage text shows them) are taken too.
constexpr NamedValue kRunModes[] = {{"SD", 0}, {"SUD", 1}, {"SAD", 2}, {"STW", 3}, {"STA", 4}};
constexpr u32 kLastRunMode = 4;
// -perf: the performance modes.
constexpr NamedValue kPerfModes[] = {{"FULL", 0}, {"MEDIUM", 1}, {"LOW", 2}};
// The copy flags of a command that a local run keeps: never delete on either side, abort
// on an empty source or destination, verify the copies (with the command's verify mode).
constexpr u32 kKeptCopyFlags = DRX_COPY_FLAG_NDS | DRX_COPY_FLAG_NDD | DRX_COPY_FLAG_ABORT_NO_SOURCE |
                               DRX_COPY_FLAG_ABORT_NO_DEST | DRX_COPY_FLAG_VERIFY;
// Presence options that add a copy flag.
constexpr NamedValue kCopyFlagOptions[] = {{"DACL", DRX_COPY_FLAG_DACL}, {"SACL", DRX_COPY_FLAG_SACL}, {"OWNER", DRX_COPY_FLAG_OWNER}};
// The preview report options of a local run, in the order they are saved.
constexpr NamedValue kPreviewReportOptions[] = {{"save_html_report", DRX_REPORT_FORMAT_HTML},
                                                {"save_text_report", DRX_REPORT_FORMAT_TEXT},
                                                {"save_csv_report", DRX_REPORT_FORMAT_CSV}};
// -format of -preview -save_sync_actions (compared upper-cased); anything else is text.
constexpr NamedValue kSyncActionsFormats[] = {
    {"TEXT", DRX_REPORT_FORMAT_TEXT}, {"JSON", DRX_REPORT_FORMAT_JSON}, {"HTML", DRX_REPORT_FORMAT_HTML},
    {"PDF", DRX_REPORT_FORMAT_PDF},   {"EXCEL", DRX_REPORT_FORMAT_XLSX}, {"CSV", DRX_REPORT_FORMAT_CSV},
    {"XML", DRX_REPORT_FORMAT_XML}};

// Upper-cases a to z only (the option keywords are ASCII).
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The value of a keyword in a table (exact compare), or DRX_INVALID_ID.
template <size_t N>
u32 FindValue(const NamedValue (&table)[N], const std::string& keyword) {
  for (const NamedValue& row : table) {
    if (keyword == row.name) return row.value;
  }
  return DRX_INVALID_ID;
}

// The keywords of a table, in its order.
template <size_t N>
std::vector<std::string> Keywords(const NamedValue (&table)[N]) {
  std::vector<std::string> keywords;
  for (const NamedValue& row : table) keywords.emplace_back(row.name);
  return keywords;
}

// -mode: a short form or the keyword of one of the sync modes 0 to 4 (case ignored), or
// DRX_INVALID_ID.
u32 ParseRunMode(const std::string& text) {
  const u32 mode = FindValue(kRunModes, AsciiUpper(text));
  if (mode != DRX_INVALID_ID) return mode;
  const u32 keyword = DRX_GetSyncMode(text.c_str());
  return keyword <= kLastRunMode ? keyword : DRX_INVALID_ID;
}

// What -mode accepts: the short forms, then the keywords.
std::vector<std::string> RunModeWords() {
  std::vector<std::string> words = Keywords(kRunModes);
  for (u32 mode = 0; mode <= kLastRunMode; ++mode) words.emplace_back(DRX_GetSyncModeName(mode));
  return words;
}

// -streams: atol of the text; 0, negative values and values above 16 give one stream.
u32 ClampStreams(const std::string& text) {
  const long streams = std::atol(text.c_str());
  return streams >= 1 && streams <= 16 ? static_cast<u32>(streams) : 1;
}

// The title of a run's report: "<command name> - <what>", or <what> alone for a command
// without a name (the one-pair commands of -sync and -preview).
std::string ReportTitle(const char* commandName, const char* what) {
  if (commandName == nullptr || *commandName == '\0') return what;
  return std::string(commandName) + " - " + what;
}

// The normalised path "<directory>/corvantile_<kind>_YYYYMMDD_HHMMSS.<extension>" (local
// date and time); 0 when it cannot be made.
int StampedReportPath(const std::string& directory, const char* kind, const char* extension, std::string* path) {
  DRX_DATE date{};
  DRX_TIME time{};
  if (!DRX_GetDateTime(&date, &time)) return 0;
  const std::string name = directory + "/corvantile_" + kind +
                           DRX_Format("_%.4d%.2d%.2d_%.2d%.2d%.2d.", date.Year, date.Month, date.Day, time.Hour,
                                      time.Minute, time.Second) +
                           extension;
  return DRX_NormalizePath(name, path, DRX_NORMALIZE_ABSOLUTE);
}

}  // namespace

// ---- the engine ----

DRX_SyncManager* DRX_Corvantile::GetEngine() {
  // From the first local run on, SIGINT, SIGTERM and SIGHUP cancel the run cleanly (the
  // console progress polls them) instead of ending the process in the middle of a copy.
  DRX_CatchStopSignals();
  if (!engine_) {
    std::unique_ptr<DRX_SyncManager> engine(
        new (std::nothrow) DRX_SyncManager(&config_, user_config_.get(), GetOptions(), actions_ctrl_.get()));
    if (!engine || !engine->DRX_ThreadObj::IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_Corvantile::GetEngine: Cannot create sync manager object");
      return nullptr;
    }
    engine_ = std::move(engine);
  }
  return engine_.get();
}

// ---- run options ----

int DRX_Corvantile::ApplyRunOptions(DRX_SyncCommand* command, DRX_RunRefusal* refused) {
  if (command == nullptr) return 0;
  std::string text;
  if (GetOptionText("mode", &text, DRX_MAX_NAME)) {
    if (text.empty()) {
      std::printf("File synchronization mode is missing\n");
      return 0;
    }
    const u32 mode = ParseRunMode(text);
    if (mode == DRX_INVALID_ID) {
      std::printf("The specified file synchronization mode is invalid.%s\n",
                  DRX_AcceptedKeywords(RunModeWords()).c_str());
      return 0;
    }
    DRX_SyncPair* pair = nullptr;
    if (!command->GetFirstPair(&pair) || pair == nullptr) {
      std::printf("No source and destination directories defined.\n");
      if (refused != nullptr) *refused = {kNoPairsReason, ""};
      return 0;
    }
    pair->SetSyncMode(mode);
  }
  if (GetOptionText("perf", &text, DRX_MAX_NAME)) {
    if (text.empty()) {
      std::printf("Performance mode is missing\n");
      return 0;
    }
    const u32 perf = FindValue(kPerfModes, AsciiUpper(text));
    if (perf == DRX_INVALID_ID) {
      std::printf("The specified performance mode is invalid.%s\n",
                  DRX_AcceptedKeywords(Keywords(kPerfModes)).c_str());
      return 0;
    }
    command->SetPerfMode(perf);
  }
  if (GetOptionText("streams", &text, DRX_MAX_NAME)) command->SetStreamCount(ClampStreams(text));
  u32 number = 0;
  if (GetOption("scan_mode", &number) && number <= 1) command->SetScanMode(number);
  if (GetOption("scan_threads", &number) && number >= 1 && number <= 64) command->SetScanThreads(number);
  if (GetOptionText("filter", &text, DRX_MAX_NAME)) {
    if (text.empty()) {
      std::printf("File filter is missing\n");
      return 0;
    }
    command->SetFileFilter(text.c_str());
    command->SetUseFilter(1);
  }

  // The copy flags of the run: ATTR, the command's own guards (what it must never delete,
  // when it must not run at all) and its verification, plus what the options ask for. Every
  // other flag of the command is dropped for the run.
  u32 flags = DRX_COPY_FLAG_ATTR | (command->GetCopyMetaData() & kKeptCopyFlags);
  for (const NamedValue& option : kCopyFlagOptions) {
    if (IsOption(option.name)) flags |= option.value;
  }
  // A kind that -verify names replaces the command's; an unknown one leaves it as it is.
  if (GetOptionText("verify", &text, DRX_MAX_NAME) && !text.empty()) {
    const u32 type = DRX_GetSignatureType(text.c_str());
    if (type != DRX_SIGNATURE_INVALID && command->SetCopyVerifyMode(type)) flags |= DRX_COPY_FLAG_VERIFY;
  }
  command->SetCopyMetaData(flags);
  return 1;
}

int DRX_Corvantile::CheckCommandPairs(DRX_SyncCommand* command, DRX_RunRefusal* refused) {
  char message[DRX_SYNC_MESSAGE_SIZE] = "";
  DRX_SyncPair* pair = nullptr;
  if (command->CheckPairDirs(message, sizeof message, &pair)) return 1;
  if (refused != nullptr) *refused = {message, pair != nullptr ? pair->GetSource() : ""};
  const char* name = command->GetName();
  if (name != nullptr && name[0] != '\0') {
    std::printf("%s - %s\n", message, DRX_FormatPrintable(name).c_str());
  } else {
    std::printf("%s\n", message);
  }
  return 0;
}

// ---- one run ----

u32 DRX_Corvantile::LocalProcessMode(u32* countOnly) {
  *countOnly = IsOption("preview") ? 1 : 0;
  return *countOnly != 0 || IsOption("preview_actions") ? DRX_PROCESS_PREVIEW_SCAN : DRX_PROCESS_STREAM_SYNC;
}

int DRX_Corvantile::RefuseLocalRun(DRX_SyncCommand* command, u32 processMode, const DRX_RunRefusal& refused) {
  DRX_SyncManager* engine = GetEngine();
  if (command == nullptr || engine == nullptr) return 0;
  actions_ctrl_->StartProcess();  // a controller that cannot start queues nothing
  engine->RefuseRun(command, processMode, refused.path.empty() ? nullptr : refused.path.c_str(),
                    refused.reason.c_str());
  return EndRefusedStart();
}

int DRX_Corvantile::EndRefusedStart() {
  // The process log of a refused start holds why: the report a cron job reads.
  if (IsOption("save_process_log")) SaveProcessLog();
  FinishNotifications();  // a refused start has queued its error notification
  return 0;
}

int DRX_Corvantile::RunLocal(DRX_SyncCommand* command, DRX_RunRefusal refused) {
  DRX_SyncManager* engine = GetEngine();
  if (command == nullptr || engine == nullptr) return 0;
  u32 countOnly = 0;
  const u32 processMode = LocalProcessMode(&countOnly);
  if (!refused.reason.empty() || !CheckCommandPairs(command, &refused)) {
    return RefuseLocalRun(command, processMode, refused);
  }
  actions_ctrl_->StartProcess();  // a controller that cannot start queues nothing
  if (!engine->Init(command, processMode, countOnly) || !engine->StartProcess()) {
    // Another run (of this command or another, here or in a server) writes one of its roots:
    // this one has touched nothing. A command of -sync has no name: the root says which.
    if (!engine->GetBusyRoot().empty()) {
      const char* name = command->GetName();
      std::printf("Sync command is already running - %s\n",
                  name != nullptr && name[0] != '\0' ? name : engine->GetBusyRoot().c_str());
      engine->RecordBusyRefusal(command, processMode);
    }
    return EndRefusedStart();
  }
  const int result = ProcessAndShowResults() && IsRunSuccess(engine->GetProcessStatus()) ? 1 : 0;
  FinishNotifications();

  if (processMode == DRX_PROCESS_PREVIEW_SCAN && countOnly == 0 && SavePreviewReports() == 0) {
    engine->GetSyncActions()->Show();
  }
  return result;
}

void DRX_Corvantile::FinishNotifications() {
  if (actions_ctrl_->GetProcessedCount() != actions_ctrl_->GetQueuedCount()) {
    std::printf("\nPlease wait, sending E-Mail notifications ...\n\n");
    std::fflush(stdout);
    while (actions_ctrl_->GetProcessedCount() != actions_ctrl_->GetQueuedCount() &&
           DRX_GetStopRequest() == DRX_STOP_NONE) {
      DRX_Sleep(kNotificationPollMs);
    }
  }
  actions_ctrl_->StopAll();
}

int DRX_Corvantile::ProcessAndShowResults() {
  DRX_SyncManager* engine = engine_.get();
  if (engine == nullptr) return 0;
  // A run that started has its results and its process log, whether it succeeded or not: a
  // run that failed or was aborted is the one whose report is wanted most. DoProcess has
  // printed the errors of such a run already.
  const int published = DoProcess(engine);
  ShowResults(engine->GetResults());
  if (published && engine->GetProcessLog()->GetErrorCount() != 0) ShowProcessErrors(engine->GetProcessLog());
  if (IsOption("save_process_log")) SaveProcessLog();
  std::printf("\n");
  std::fflush(stdout);
  return published;
}

// ---- reports ----

int DRX_Corvantile::SaveProcessLog() {
  DRX_SyncManager* engine = engine_.get();
  if (engine == nullptr) return 0;
  std::string format;
  GetOptionText("format", &format, DRX_MAX_NAME);
  const bool text = AsciiUpper(format) == "TEXT";

  // A too long -dir or -file has been refused by the option parser with its message.
  std::string directory;
  int tooLong = 0;
  const bool inDirectory = GetOptionValue("dir", &directory, DRX_MAX_PATH, &tooLong) && !directory.empty();
  if (tooLong) return 0;
  std::string path;
  if (inDirectory) {
    if (!DRX_IsPathExists(directory.c_str())) {
      std::printf("The specified reports directory does not exist - %s\n", directory.c_str());
      return 0;
    }
    if (!StampedReportPath(directory, "process_log", text ? "txt" : "html", &path)) {
      std::printf("Invalid directory name - %s\n", directory.c_str());
      return 0;
    }
  } else if (!GetOptionValue("file", &path, DRX_MAX_PATH, &tooLong) || path.empty()) {
    if (!tooLong) std::printf("Please, specify a process log file name or directory.\n");
    return 0;
  }

  const std::string title = ReportTitle(engine->GetSyncCommand()->GetName(), "File Synchronization Report");
  u32 error = 0;
  if (!engine->GetProcessLog()->ExportReport(title.c_str(), kProcessLogSubtitle, text ? 1 : 0, engine->GetResults(),
                                             path.c_str(), &error)) {
    if (error != 0) {
      std::printf("Cannot save the process log (%s) - %s\n", DRX_GetErrorText(error).c_str(), path.c_str());
    } else {
      std::printf("Cannot save the process log - %s\n", path.c_str());
    }
    return 0;
  }
  std::printf("File Synchronization Process Log Saved To:\n\n%s\n", path.c_str());
  return 1;
}

int DRX_Corvantile::SavePreviewReports() {
  int saved = 0;
  for (const NamedValue& option : kPreviewReportOptions) {
    std::string name;
    if (!IsOption(option.name)) continue;
    if (GetOptionValue(option.name, &name, DRX_MAX_PATH) && SavePreviewReport(option.value, name.c_str())) ++saved;
  }
  return saved;
}

int DRX_Corvantile::SavePreviewReport(u32 format, const char* name) {
  char path[DRX_MAX_PATH] = {};
  if (!KRL_BuildReportFileName(format, KRL_GetFamilyNameEx(config_.GetProductType()), "Preview", name, path,
                               sizeof path)) {
    std::printf("Invalid report file name - %s\n", name);
    return 0;
  }
  return ExportPreview(format, path, "Sync Preview");
}

int DRX_Corvantile::ExportPreview(u32 format, const std::string& path, const char* savedWhat) {
  DRX_SyncManager* engine = engine_.get();
  if (engine == nullptr) return 0;
  DRX_SyncExporter exporter(&config_, user_config_.get());
  const std::string title = ReportTitle(engine->GetSyncCommand()->GetName(), "File Synchronization Preview");
  if (!exporter.StartExport(engine->GetSyncCommand(), engine->GetResults(), engine->GetSyncActions(), format,
                            path.c_str(), title.c_str())) {
    std::printf("%s\n", exporter.GetStatusString().c_str());
    return 0;
  }
  while (exporter.GetProcessStatus() == DRX_PROCESS_RUNNING) {
    // A stop signal ends the export; an existing file of that name is kept.
    if (DRX_GetStopRequest() != DRX_STOP_NONE) exporter.StopAll();
    DRX_Sleep(kExportPollMs);
  }
  if (exporter.GetProcessStatus() != DRX_PROCESS_COMPLETED) {
    std::printf("%s\n", exporter.GetStatusString().c_str());
    return 0;
  }
  std::printf("\n%s Saved To:\n\n%s\n", savedWhat, path.c_str());
  return 1;
}

// ---- the words ----

namespace {

// Reads a directory option of the local words: 1 with the normalised, absolute path; 0
// after the message for a missing or empty value (or the parser's for a too long one); with
// `missing` null, 0 without a message.
int ReadDirectoryOption(DRX_CmdTool* tool, const char* word, const char* missing, std::string* path) {
  std::string value;
  int tooLong = 0;
  if (!tool->GetOptionValue(word, &value, DRX_MAX_PATH, &tooLong) || value.empty()) {
    if (!tooLong && missing != nullptr) std::printf("%s", missing);
    return 0;
  }
  if (!DRX_NormalizePath(value, path, DRX_NORMALIZE_ABSOLUTE)) {
    if (missing != nullptr) std::printf("Invalid directory name - %s\n", value.c_str());
    return 0;
  }
  return 1;
}

// -sync and -preview: the one-pair command of -source and -dest (sync mode 0) with the run
// options applied. Null after the message of what is wrong. A source that does not exist
// refuses the run (*refused), which is a run all the same: the command is made with the
// -dest given (none made when it cannot be read), and its run options are not looked at.
std::unique_ptr<DRX_SyncCommand> BuildPairCommand(DRX_Corvantile* tool, DRX_RunRefusal* refused) {
  std::string source;
  if (!ReadDirectoryOption(tool, "source", "Source directory name is missing.\n", &source)) return nullptr;
  const bool noSource = !DRX_IsPathExists(source.c_str());
  if (noSource) std::printf("The specified source directory does not exist - %s\n", source.c_str());
  std::string dest;
  if (!ReadDirectoryOption(tool, "dest", noSource ? nullptr : "Destination directory name is missing.\n", &dest)) {
    return nullptr;
  }
  std::unique_ptr<DRX_SyncCommand> command(new (std::nothrow) DRX_SyncCommand(tool->GetUserConfig()));
  if (!command || !command->IsValid() || !command->AddSyncPair(source.c_str(), dest.c_str(), 0, nullptr)) {
    return nullptr;
  }
  if (noSource) {
    *refused = {kNoSourceReason, source};
  } else if (!tool->ApplyRunOptions(command.get())) {
    return nullptr;
  }
  return command;
}

}  // namespace

int DRX_Corvantile::ExecuteWord() {
  std::string name;
  int tooLong = 0;
  if (!GetOptionValue("execute", &name, DRX_MAX_NAME, &tooLong) || name.empty()) {
    if (!tooLong) std::printf("Sync command name is missing.\n");
    return 0;
  }
  DRX_SyncCommand* command = nullptr;
  if (!user_config_->GetCommandList()->GetCommand(name.c_str(), &command) || command == nullptr) {
    std::printf("Invalid sync command name - %s\n", name.c_str());
    return 0;
  }
  // The stored command itself: the run options change it in memory only; it is not saved.
  DRX_RunRefusal refused;
  if (!ApplyRunOptions(command, &refused) && refused.reason.empty()) return 0;
  return RunLocal(command, refused);
}

int DRX_Corvantile::SyncWord() {
  DRX_RunRefusal refused;
  std::unique_ptr<DRX_SyncCommand> command = BuildPairCommand(this, &refused);
  return command ? RunLocal(command.get(), refused) : 0;
}

int DRX_Corvantile::BatchExecuteWord() {
  std::string directory;
  int tooLong = 0;
  if (!GetOptionValue("batch_execute", &directory, DRX_MAX_PATH, &tooLong) || directory.empty()) {
    if (!tooLong) std::printf("Please, specify a directory with one or more XML file synchronization commands.\n");
    return 0;
  }
  if (!DRX_IsPathExists(directory.c_str())) {
    std::printf("The specified directory does not exist.\n");
    return 0;
  }
  DRX_Dir listing;
  u32 error = 0;
  if (!listing.Parse(directory.c_str(), "*.xml", &error)) {
    std::printf("Cannot parse (ERR:%" PRIu32 ") directory - %s\n", error, directory.c_str());
    return 0;
  }
  // The listing holds the subdirectories whatever their names: only files are commands.
  std::vector<std::string> files;
  for (const DRX_DirItem& item : listing) {
    if (item.kind == DRX_DIR_KIND_FILE) files.push_back(item.path);
  }
  if (files.empty()) {
    std::printf("No XML command files detected in the specified directory.\n");
    return 0;
  }
  int result = 1;
  bool refusedFile = false;
  for (size_t i = 0; i < files.size(); ++i) {
    // A stop signal ends the batch with the run it canceled.
    if (DRX_GetStopRequest() != DRX_STOP_NONE) {
      std::printf("Stopped: %zu XML command files not executed.\n", files.size() - i);
      break;
    }
    // One file's failure ends nothing, but a run that is not a success fails the batch.
    bool notCommand = false;
    if (!ExecuteXmlCommand(files[i].c_str(), &notCommand)) result = 0;
    refusedFile = refusedFile || notCommand;
  }
  // A file that is no command fails the batch too (a cron job must not take it for a run),
  // after the others have run. A batch the user stopped ends as its runs say.
  if (refusedFile && DRX_GetStopRequest() == DRX_STOP_NONE) result = 0;
  return result;
}

int DRX_Corvantile::ExecuteXmlCommand(const char* path, bool* notCommand) {
  if (notCommand != nullptr) *notCommand = false;
  std::unique_ptr<DRX_SyncCommand> command(new (std::nothrow) DRX_SyncCommand(user_config_.get()));
  if (!command || !command->IsValid() || !command->ImportXml(&config_, path)) {
    std::printf("Invalid XML command file - %s\n", path);
    if (notCommand != nullptr) *notCommand = true;
    return 0;
  }
  // A command from a file has no id of its own (every file's is the same): its saved state
  // goes under an identity made from the file and the command's name, which no configured
  // command and no other file shares.
  std::string absolute;
  if (!DRX_NormalizePath(path, &absolute, DRX_NORMALIZE_ABSOLUTE)) absolute = path;
  command->SetStateKey(DRX_SyncPairState::MakeXmlStateKey(absolute.c_str(), command->GetName()));
  DRX_RunRefusal refused;
  if (!ApplyRunOptions(command.get(), &refused)) return refused.reason.empty() ? 0 : RunLocal(command.get(), refused);
  std::printf("Executing Command: %s\n\n", path);
  std::fflush(stdout);
  return RunLocal(command.get()) ? 1 : 0;
}

int DRX_Corvantile::PreviewWord() {
  DRX_RunRefusal refused;
  std::unique_ptr<DRX_SyncCommand> command = BuildPairCommand(this, &refused);
  if (!command) return 0;
  if (!refused.reason.empty() || !CheckCommandPairs(command.get(), &refused)) {
    return RefuseLocalRun(command.get(), DRX_PROCESS_PREVIEW_SCAN, refused);
  }
  const bool show = IsOption("show_sync_actions") != 0;
  const bool save = IsOption("save_sync_actions") != 0;
  DRX_SyncManager* engine = GetEngine();
  if (engine == nullptr) return 0;
  if (!engine->Init(command.get(), DRX_PROCESS_PREVIEW_SCAN, show || save ? 0 : 1) || !engine->StartProcess()) {
    return EndRefusedStart();
  }
  // A scan that failed as a whole (or was canceled) fails the word after what it found.
  const int scanned = ProcessAndShowResults();
  if (show) engine->GetSyncActions()->Show();
  if (!scanned) return 0;
  if (!save) return 1;

  std::string format;
  GetOptionText("format", &format, DRX_MAX_NAME);
  u32 reportFormat = FindValue(kSyncActionsFormats, AsciiUpper(format));
  if (reportFormat == DRX_INVALID_ID) reportFormat = DRX_REPORT_FORMAT_TEXT;
  std::string path;
  if (!SyncActionsPath(reportFormat, &path)) return 0;
  return ExportPreview(reportFormat, path, "Sync Actions");
}

int DRX_Corvantile::SyncActionsPath(u32 format, std::string* path) {
  // A too long -dir or -file has been refused by the option parser with its message.
  int tooLong = 0;
  if (GetOptionValue("file", path, DRX_MAX_PATH, &tooLong) && !path->empty()) return 1;
  if (tooLong) return 0;
  std::string directory;
  if (GetOptionValue("dir", &directory, DRX_MAX_PATH, &tooLong) && !directory.empty()) {
    if (!DRX_IsPathExists(directory.c_str())) {
      std::printf("The specified directory does not exist - %s\n", directory.c_str());
      return 0;
    }
  } else if (tooLong) {
    return 0;
  } else if (!DRX_GetUserDir(&directory)) {
    char disk[DRX_MAX_PATH] = {};
    DRX_GetSystemDisk(disk, sizeof disk);
    directory = disk;
  }
  if (!StampedReportPath(directory, "sync_actions", KRL_GetReportFileExtension(format), path)) {
    std::printf("Invalid directory name - %s\n", directory.c_str());
    return 0;
  }
  return 1;
}
