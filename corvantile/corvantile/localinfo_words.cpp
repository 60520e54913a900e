// The local information and configuration words: -show_commands, -show_sync_history,
// -save_sync_history, -export_configuration and -import_configuration work on the user
// configuration of this machine, without a server and without the engine.

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>

#include "corvantile.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/config/userconfigfile.h"
#include "libcore/history/historycmd.h"
#include "libkrl/krl_logoptions.h"

namespace {

// -format of -save_sync_history (case ignored); anything else, or none, is PDF.
struct HistoryFormat {
  const char* keyword;
  u32 format;
};
constexpr HistoryFormat kHistoryFormats[] = {
    {"TEXT", DRX_REPORT_FORMAT_TEXT}, {"HTML", DRX_REPORT_FORMAT_HTML}, {"PDF", DRX_REPORT_FORMAT_PDF},
    {"JSON", DRX_REPORT_FORMAT_JSON}, {"CSV", DRX_REPORT_FORMAT_CSV},   {"XML", DRX_REPORT_FORMAT_XML},
    {"XLS", DRX_REPORT_FORMAT_XLSX},
};

u32 HistoryReportFormat(const std::string& keyword) {
  const std::string upper = DRX_StrToUpper(keyword);
  for (const HistoryFormat& row : kHistoryFormats) {
    if (upper == row.keyword) return row.format;
  }
  return DRX_REPORT_FORMAT_PDF;
}

// Longest file name the report may have (a common file-system limit).
constexpr size_t kMaxFileName = 255;

// The value of a path option, made absolute: 1 with *path; 0 after the message for a value that is
// too long or cannot be a path. A missing or empty value gives 1 and an empty *path, or when the
// option is required (`missing` not null) 0 after printing `missing`.
int ReadPathOption(DRX_CmdTool* tool, const char* word, const char* missing, std::string* path) {
  path->clear();
  std::string value;
  int tooLong = 0;
  if (!tool->GetOptionValue(word, &value, DRX_MAX_PATH, &tooLong) || value.empty()) {
    if (tooLong) return 0;
    if (missing == nullptr) return 1;
    std::printf("%s", missing);
    return 0;
  }
  if (!DRX_NormalizePath(value, path, DRX_NORMALIZE_ABSOLUTE)) {
    std::printf("Invalid file name - %s\n", value.c_str());
    return 0;
  }
  return 1;
}

}  // namespace

int DRX_BuildHistoryReportPath(const std::string& directory, const char* commandName, u32 format, std::string* path) {
  DRX_DATE date{};
  DRX_TIME time{};
  if (!DRX_GetDateTime(&date, &time)) return 0;
  const std::string suffix = DRX_Format(" Sync History %.4d%.2d%.2d %.2d%.2d%.2d.%s", date.Year, date.Month, date.Day,
                                        time.Hour, time.Minute, time.Second, KRL_GetReportFileExtension(format));
  char name[kMaxFileName + 1] = {};
  if (suffix.size() >= kMaxFileName) return 0;
  // Its result 0 only says that the name was cut, as it is meant to be here.
  DRX_NormalizeFileName(commandName != nullptr ? commandName : "", name, static_cast<u32>(sizeof name - suffix.size()));
  return DRX_NormalizePath(DRX_JoinPath(directory, std::string(name) + suffix), path, DRX_NORMALIZE_ABSOLUTE);
}

int DRX_Corvantile::ShowCommandsWord() {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  DRX_SyncCommandList* commands = user_config_->GetCommandList();
  if (commands->Count() == 0) {
    std::printf("No sync commands defined in the product configuration.\n");
    return 1;
  }
  for (auto* item = commands->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncCommand* command = item->GetData();
    std::printf("%-4" PRIu32 " - %s\n", command->GetId(), command->GetName());
  }
  return 1;
}

int DRX_Corvantile::FindCommandHistory(const char* word, DRX_SyncCommand** command, DRX_SyncHistoryCmd** history,
                                       int* result) {
  std::string name;
  int tooLong = 0;
  if (!GetOptionValue(word, &name, DRX_MAX_NAME, &tooLong) || name.empty()) {
    // A missing name is only a hint: the word succeeds; a refused one fails.
    if (!tooLong) std::printf("Please, specify a sync command name.\n");
    *result = tooLong ? 0 : 1;
    return 0;
  }
  if (!user_config_->GetCommandList()->GetCommand(name.c_str(), command) || *command == nullptr) {
    std::printf("Invalid sync command name - %s\n", name.c_str());
    *result = 1;
    return 0;
  }
  *history = user_config_->GetSyncHistory()->GetCommandHistory((*command)->GetId());
  if (*history == nullptr || (*history)->GetSyncCount() == 0) {
    std::printf("There is no sync history for the specified sync command.\n");
    *result = 0;
    return 0;
  }
  return 1;
}

int DRX_Corvantile::ShowSyncHistoryWord() {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  DRX_SyncCommand* command = nullptr;
  DRX_SyncHistoryCmd* history = nullptr;
  int result = 0;
  if (!FindCommandHistory("show_sync_history", &command, &history, &result)) return result;
  std::printf("%s - File Sync History:\n\n", command->GetName());
  history->Show();
  return 1;
}

int DRX_Corvantile::SaveSyncHistoryWord() {
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  DRX_SyncCommand* command = nullptr;
  DRX_SyncHistoryCmd* history = nullptr;
  int result = 0;
  if (!FindCommandHistory("save_sync_history", &command, &history, &result)) return result;
  std::string keyword;
  GetOptionText("format", &keyword, DRX_MAX_NAME);
  const u32 format = HistoryReportFormat(keyword);

  std::string path;
  if (!ReadPathOption(this, "file", nullptr, &path)) return 0;
  if (path.empty()) {
    std::string directory;
    if (!ReadPathOption(this, "dir", nullptr, &directory)) return 0;
    if (directory.empty() && !DRX_GetUserDir(&directory)) {
      std::printf("Cannot get user directory.\n");
      return 0;
    }
    if (directory.empty()) {
      std::printf("Report file name is not set.\n");
      return 0;
    }
    if (!DRX_IsPathExists(directory.c_str())) {
      std::printf("The specified reports directory does not exist - %s\n", directory.c_str());
      return 0;
    }
    if (!DRX_BuildHistoryReportPath(directory, command->GetName(), format, &path)) {
      std::printf("Invalid directory name - %s\n", directory.c_str());
      return 0;
    }
  }
  if (!history->SaveReport(&config_, user_config_.get(), command, format, 1, 1, path.c_str())) return 0;
  std::printf("Sync History Saved To: %s\n", path.c_str());
  return 1;
}

int DRX_Corvantile::ExportConfigurationWord() {
  std::string path;
  const char* missing = "\nPlease, specify a file name to export the configuration to.\n";
  if (!ReadPathOption(this, "export_configuration", missing, &path)) return 0;
  std::shared_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  u32 error = 0;
  if (!DRX_ExportUserConfig(user_config_.get(), path.c_str(), &error)) {
    // A configuration that cannot be built has been reported where it failed.
    if (error != DRX_ERR_RECORD_BUILD) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot export product configuration file - %s", path.c_str());
    }
    return 0;
  }
  std::printf("\nCorvantile configuration exported to - %s\n", path.c_str());
  return 1;
}

int DRX_Corvantile::ImportConfigurationWord() {
  std::string path;
  const char* missing = "\nPlease, specify a file name to import the configuration from.\n";
  if (!ReadPathOption(this, "import_configuration", missing, &path)) return 0;
  // The file is read into a configuration of its own; the user configuration file is replaced only
  // when every part of it could be read, so a refused file changes nothing.
  std::unique_ptr<DRX_SyncConfigUser> fresh(new (std::nothrow) DRX_SyncConfigUser(&config_, GetOptions()));
  if (!fresh || !fresh->IsValid() || !fresh->InitDefConfig(&config_)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create DRX_SyncConfigUser");
    return 0;
  }
  DRX_ConfigImportResult read;
  DRX_ReadUserConfigExport(&config_, path.c_str(), fresh.get(), &read);
  switch (read.status) {
    case DRX_ConfigImportStatus::kRead:
      break;
    case DRX_ConfigImportStatus::kCannotLoad:
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot load configuration file - %s", path.c_str());
      return 0;
    case DRX_ConfigImportStatus::kInvalidFile:
      DRX_Report()(DRX_LEVEL_ERROR, "The specified configuration file is invalid.");
      return 0;
    case DRX_ConfigImportStatus::kProductMismatch:
      DRX_Report()(DRX_LEVEL_ERROR,
                   "The configuration file product type mismatch (expected %" PRIu32 ", actual %" PRIu32 ").",
                   config_.GetProductType(), read.fileProductType);
      return 0;
    case DRX_ConfigImportStatus::kUnreadablePart:
      DRX_Report()(DRX_LEVEL_ERROR, "The configuration file cannot be read (%s) - %s", read.part.c_str(), path.c_str());
      return 0;
    case DRX_ConfigImportStatus::kCannotSeal:
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot seal the secrets of the configuration file - %s", path.c_str());
      return 0;
  }

  std::unique_lock<std::shared_mutex> lock(user_config_->GetConfigLock());
  // Every command's pairs as the server's import checks them, each against the command of its
  // id that it replaces: a refused one refuses the file.
  for (auto* item = fresh->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncCommand* command = item->GetData();
    if (command == nullptr) continue;
    DRX_SyncCommand* replaced = nullptr;
    if (!user_config_->GetCommandList()->GetCommand(command->GetId(), &replaced)) replaced = nullptr;
    std::string reason;
    if (command->CheckEnteringPairs(replaced, &reason) <= 0) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s", reason.c_str());
      return 0;
    }
  }
  u32 error = 0;
  // Saved atomically over the user configuration file, the previous one kept as ".bak". The
  // invocation ends with this word: the next one loads what was saved.
  if (!fresh->SetConfigFileName(user_config_->GetConfigFileName()) || !fresh->SaveConfig(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot save product configuration file.");
    return 0;
  }
  std::printf("\nCorvantile configuration imported from - %s\n", path.c_str());
  if (!read.lostSecrets.empty()) {
    std::printf("\nThese secrets were sealed on another machine and are blank now; please enter them again:\n\n");
    for (const std::string& secret : read.lostSecrets) std::printf("\t%s\n", secret.c_str());
  }
  return 1;
}
