// The console's configuration actions: the server's configurations loaded into the window's
// working copies, the backup of the server's user configuration to a file and its restore,
// the launchers of the saved-configuration, configuration-sync and cluster dialogs, and the
// console's own GUI state (the layout kept at the end, the GUI options applied). The options
// dialog is in drx_corvantileclnoptions.cpp.

#include <QMessageBox>
#include <QToolBar>

#include <string>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_sidebar.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libclient/drx_configbackup.h"
#include "libclient/drx_serveroptions.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrl/krl_debuglog.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_reportformats.h"
#include "libpanes/drx_syncclusterconfigdlg.h"
#include "libpanes/drx_syncclusteroptionsdlg.h"
#include "libpanes/drx_syncconfiglistdlg.h"

namespace corvanc_config {

// The record a backup file holds, and the chooser's filter.
constexpr const char* kBackupRecord = "ServerConfig";
constexpr const char* kBackupFilter = "(*.tdx)";

}  // namespace corvanc_config

int DRX_CorvantileCln::LoadServerConfig() {
  return DRX_LoadServerConfig(interface_.get(), &server_config_, &server_user_);
}

int DRX_CorvantileCln::SaveGuiLayout() {
  if (side_bar_ != nullptr) side_bar_->SaveConfig();
  if (local_user_.GetAdvancedOption("Save Last GUI Layout")) local_user_.SetLayoutId(layout_id_);
  SaveGeometry();
  return 1;
}

int DRX_CorvantileCln::ApplyGuiOptions() {
  minimize_to_tray_ = local_user_.GetAdvancedOption("Minimize To System Tray") ? 1 : 0;
  const u32 limit = local_user_.GetMaxLogMessage();
  GetMessageLog()->SetMaxDebugMessage(limit != 0 ? limit : DRX_DEBUG_LOG_MAX_MESSAGES);
  // The server's messages are kept within the same limit.
  if (message_view_ != nullptr) message_view_->SetMaxRows(limit);
  return 1;
}

void DRX_CorvantileCln::BackupConfiguration() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1) || !LoadServerConfig()) return;
  const QString chosen = KRL_GetUiServices()->GetSaveFileName(
      this, QStringLiteral("Backup Server Configuration"),
      QString::fromStdString(DRX_ProposedBackupPath(server_config_.GetProductType())),
      QString::fromUtf8(corvanc_config::kBackupFilter));
  if (chosen.isEmpty()) return;
  std::string path;
  u32 error = 0;
  if (!DRX_NormalizePath(chosen.toStdString(), &path, DRX_NORMALIZE_ABSOLUTE, &error) ||
      !DRX_BackupUserConfig(&server_user_, corvanc_config::kBackupRecord, path.c_str(), &error)) {
    // A configuration that cannot be serialized has reported why.
    if (error != DRX_ERR_RECORD_BUILD) {
      DRX_Report()(5, "DRX_CorvantileCln::BackupConfiguration: Cannot backup product configuration - %s (%s)",
                   path.empty() ? chosen.toUtf8().constData() : path.c_str(), DRX_GetErrorText(error).c_str());
    }
    return;
  }
  KRL_MessageBox(this, QStringLiteral("Product configuration exported."));
}

void DRX_CorvantileCln::RestoreConfiguration() {
  DRX_ClientSlotScope scope(this);
  if (!CheckConnection(1)) return;
  const QMessageBox::StandardButton answer = KRL_GetUiServices()->MessageBox(
      this, KRL_BoxKind::Warning, QStringLiteral("Warning"),
      QStringLiteral("The current server configuration will be lost.\nAre you sure you want to continue?"),
      QMessageBox::Ok | QMessageBox::Cancel, Qt::PlainText);
  if (answer != QMessageBox::Ok) return;
  const QString chosen =
      KRL_GetUiServices()->GetOpenFileName(this, QStringLiteral("Restore Server Configuration"),
                                           QString::fromStdString(DRX_GetUserStartDir()),
                                           QString::fromUtf8(corvanc_config::kBackupFilter));
  if (chosen.isEmpty() || !CheckConnection(1)) return;
  std::string path;
  if (!DRX_NormalizePath(chosen.toStdString(), &path, DRX_NORMALIZE_ABSOLUTE)) path = chosen.toStdString();

  // The backup is read onto the copy of the server's configuration, bound to the server's
  // product configuration; a file refused leaves the copy and the server as they were.
  DRX_ConfigImportResult read;
  if (!DRX_RestoreUserConfig(&server_config_, GetOptions(), path.c_str(), &server_user_, &read)) {
    switch (read.status) {
      case DRX_ConfigImportStatus::kCannotLoad:
        DRX_Report()(5, "DRX_CorvantileCln::RestoreConfiguration: Error loading server configuration file - %s (%s)",
                     path.c_str(), DRX_GetErrorText(read.error).c_str());
        break;
      case DRX_ConfigImportStatus::kInvalidFile:
      case DRX_ConfigImportStatus::kProductMismatch:
        DRX_Report()(5, "DRX_CorvantileCln::RestoreConfiguration: The specified configuration file is invalid.");
        break;
      default:
        DRX_Report()(5, "DRX_CorvantileCln::RestoreConfiguration: Cannot read server configuration file - %s (%s)",
                     path.c_str(), read.part.c_str());
        break;
    }
    return;
  }
  for (const std::string& secret : read.lostSecrets) {
    DRX_Report()(4, "DRX_CorvantileCln::RestoreConfiguration: %s was sealed on another machine; the server keeps its own",
                 secret.c_str());
  }
  if (!interface_->SetUserConfig(&server_user_, 0xFFFFFFFFu)) return;
  RefreshCommandList();
  KRL_MessageBox(this, QStringLiteral("Server configuration imported."));
}

void DRX_CorvantileCln::ManageConfigurations() {
  DRX_ClientSlotScope scope(this);
  DRX_ClientUpdateLock lock(this);
  if (!CheckConnection(1)) return;
  DRX_SyncConfigListDlg dialog(this, &server_config_, &server_user_, GetOptions(), GetServerLink());
  if (!dialog.FillDialog()) return;
  KRL_GetUiServices()->RunDialog(&dialog);
  // Both check the connection first (a configuration loaded may have replaced the commands).
  RefreshCommandList();
  UpdateStatus();
}

void DRX_CorvantileCln::SyncProductConfiguration() {
  DRX_ClientSlotScope scope(this);
  DRX_ClientUpdateLock lock(this);
  if (!CheckConnection(1)) return;
  DRX_SyncClusterOptions options;
  if (!interface_->GetClusterOptions(&options)) return;
  DRX_SyncClusterOptionsDlg dialog(this, GetProductConfig(), &local_user_, GetOptions(), GetServerLink());
  if (!dialog.FillDialog(&options)) return;
  // Ok stores the options before the dialog closes (it stays open when they cannot be stored).
  KRL_GetUiServices()->RunDialog(&dialog);
}

void DRX_CorvantileCln::ConfigureSyncCluster() {
  DRX_ClientSlotScope scope(this);
  DRX_ClientUpdateLock lock(this);
  if (!CheckConnection(1) || !LoadServerConfig()) return;
  DRX_SyncClusterConfigDlg dialog(this, &server_config_, &server_user_, GetOptions(), GetServerLink());
  if (!dialog.FillDialog()) return;
  KRL_GetUiServices()->RunDialog(&dialog);
  RefreshCommandList();
  UpdateStatus();
}
