// The web interface's configuration backup and restore: the backup is written into the
// private download directory and offered to the logged-in browser; an uploaded backup goes
// to a private temporary file, is read whole and checked, and only then replaces the user
// configuration through the command service (after every running task has stopped), whose
// checks are those of the protocol's SetUserConfig: a refused backup changes nothing.

#include <cerrno>
#include <cinttypes>
#include <ctime>
#include <memory>

#include "corvans/web/websrv.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_text.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/config/userconfigfile.h"
#include "libkrl/krl_config.h"

namespace {

// Removes its file when it goes out of scope.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() {
    if (!path.empty()) DRX_DeleteFile(path.c_str());
  }
};

}  // namespace

int DRX_SyncWebSrv::BackupConfigurationPage(DRX_WebData* data) {
  time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  const std::string name = DRX_Format("%s_backup_%.4d%.2d%.2d.tdx", report_prefix_.c_str(),
                                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  u32 error = 0;
  const auto write = [this, &error](const char* path) {
    return service_->ReadConfiguration(
        [&](DRX_SyncConfigUser* user, KRL_Config*) { return DRX_ExportUserConfig(user, path, &error); });
  };
  std::string link;
  if (!PublishDownload(name, write, data->sid, &link)) {
    return ErrorPage(data, error == DRX_ERR_RECORD_BUILD ? "Cannot backup product configuration"
                                                         : "Cannot save backup configuration file");
  }
  DRX_Report()(DRX_LEVEL_INFO, "Web: configuration backup - %s", name.c_str());
  DRX_HttpPage* page = data->Page();
  if (!page->OpenPage("") || !AddPageHeader(data)) return 0;
  AddInfoMessage(page, 200, 1, "Download Backup File: <a href='%s'>%s</a>", DRX_HtmlAttr(link).c_str(),
                 DRX_HtmlText(name).c_str());
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::RestoreConfigurationPage(DRX_WebData* data) {
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, "Restore Product Configuration", "restore_configuration?sid=" + sid,
                      " enctype='multipart/form-data'")) {
      return 0;
    }
    page->AddString("<table class='dialog' style='width: 420px;'><tr><th colspan=2>Restore Product Configuration</th></tr>");
    page->AddString("<tr><td>Backup File:</td><td><input type='file' name='backup_file'></td></tr></table>");
    return CloseFormPage(data, "Restore");
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  const DRX_HttpPart* upload = nullptr;
  for (const DRX_HttpPart& part : data->request->parts) {
    if (part.name == "backup_file") {
      upload = &part;
      break;
    }
  }
  if (upload == nullptr || upload->data.empty()) return ErrorPage(data, "Cannot access backup file data.");

  // The upload goes to a private file of its own, removed once it has been read.
  std::string dir;
  TemporaryFile copy;
  if (!GetDownloadDir(&dir)) return ErrorPage(data, "Cannot create restore file.");
  // A fresh random name in the private directory, made 0600.
  copy.path = dir + "/" + DRX_MakeTempName(report_prefix_ + "_restore_file");
  if (!DRX_WriteFileAtomic(copy.path.c_str(), upload->data.data(), upload->data.size(), 0, nullptr, 0600)) {
    return ErrorPage(data, "Cannot save restore file.");
  }

  // Read whole into a configuration of its own: a refused file changes nothing.
  std::unique_ptr<DRX_SyncConfigUser> fresh = service_->NewConfiguration();
  if (fresh == nullptr) return ErrorPage(data, "Cannot restore product configuration.");
  DRX_ConfigImportResult read;
  DRX_ReadUserConfigExport(fresh->GetConfig(), copy.path.c_str(), fresh.get(), &read);
  const std::string shownName = upload->fileName.empty() ? std::string("backup_file") : upload->fileName;
  switch (read.status) {
    case DRX_ConfigImportStatus::kRead:
      break;
    case DRX_ConfigImportStatus::kCannotLoad:
      return ErrorPage(data, "Error loading configuration file - " + shownName);
    case DRX_ConfigImportStatus::kInvalidFile:
    case DRX_ConfigImportStatus::kProductMismatch:
      return ErrorPage(data, "The specified configuration file is invalid.");
    case DRX_ConfigImportStatus::kUnreadablePart:
    case DRX_ConfigImportStatus::kCannotSeal:
      DRX_Report()(DRX_LEVEL_ERROR, "Web: the configuration file cannot be read (%s) - %s", read.part.c_str(),
                   shownName.c_str());
      return ErrorPage(data, "Cannot restore product configuration.");
  }

  // The same door as the protocol's SetUserConfig: the whole file or nothing.
  DRX_ServiceOutcome outcome;
  if (!service_->ReplaceConfiguration(Caller("DRX_SyncWebSrv::RestoreConfiguration"), fresh.get(), KRL_PART_ALL, true,
                                      &outcome)) {
    switch (outcome.refusal) {
      // What the backup holds that the server takes no configuration with: the server's
      // reason, as the protocol's SetUserConfig reports it.
      case DRX_ServiceRefusal::kOutsideRoots:
      case DRX_ServiceRefusal::kBadRecord:
      case DRX_ServiceRefusal::kPermission:
      case DRX_ServiceRefusal::kDuplicateName:
        if (!outcome.text.empty()) {
          std::string reason = outcome.text;
          if (reason.back() == '.') reason.pop_back();
          return ErrorPage(data, "The backup is refused: " + reason + ". Nothing was restored.");
        }
        break;
      default:
        break;
    }
    return AnswerOutcome(data, outcome, "Cannot restore product configuration.");
  }
  DRX_Report()(DRX_LEVEL_INFO, "Web: configuration restored from %s", shownName.c_str());
  for (const std::string& secret : read.lostSecrets) {
    DRX_Report()(DRX_LEVEL_WARNING, "Web: restored secret is blank and must be entered again - %s", secret.c_str());
  }
  return page->RedirectTo("restart_server?sid=%s", sid.c_str());
}
