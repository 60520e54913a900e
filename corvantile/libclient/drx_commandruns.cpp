// Running states, restart modes and the accepted preview.
#include "libclient/drx_commandruns.h"

#include <QString>

#include "libbase/drx_report.h"
#include "libcore/history/historycmd.h"
#include "libcore/protocol/corvantileinterface.h"
#include "libkrlui/krl_refusals.h"
#include "libkrlui/krl_serverlink.h"
#include "libkrlui/krl_uiservices.h"
#include "libpanes/drx_clientpreviewdlg.h"
#include "libpanes/drx_synchistorydlg.h"

// Any value other than 11 and 12, zero included, counts as not running.
int DRX_IsCommandRunning(u32 taskStatus) { return taskStatus == 11 || taskStatus == 12 ? 1 : 0; }

// Only 2 is changed: 2 gives 0, while 0, 1 and 3 come back as they are.
u32 DRX_GetRestartProcMode(u32 procMode) { return procMode == 2 ? 0 : procMode; }

// *accepted is cleared first, so each early return leaves it 0. The return value alone does not
// say that a run started: closing the preview also returns 1.
int DRX_RunAcceptedPreview(QWidget* parent, KRL_Config* product, DRX_SyncConfigUser* user, DRX_ConfigObj* options,
                           KRL_ServerLink* link, u32 commandId, const char* name,
                           const std::function<int()>& connected, const char* reportPrefix, int* accepted) {
  *accepted = 0;
  DRX_ClientPreviewDlg preview(parent, product, user, options, link, commandId, name);
  // Only the dialog's Sync accepts it; a preview whose first refresh failed is not shown.
  if (!preview.UpdateDialog() || KRL_GetUiServices()->RunDialog(&preview) != 1) return 1;
  // Asked only after the modal dialog has ended, because the connection can change while the user
  // reads the preview.
  if (!connected()) return 0;
  // The connection as the window holds it now (it may have come back while the preview was open).
  DRX_CorvantileInterface* client = link->GetServer();
  // Serves both requests below and returns 0, so that a failed step can return its result
  // directly. The same text goes into the box and, after the prefix, into the report.
  const auto refused = [&](const char* what) {
    KRL_ActionRefusals::RefusedOne(parent, client, QString::fromUtf8(what),
                                   DRX_Format("%s: %s - %s", reportPrefix, what, name), name);
    return 0;
  };
  // The list must reach the server before the start, since mode 2 runs the accepted list. A null
  // interface takes this same path, and nothing is started then.
  if (client == nullptr || !client->UpdateActions(commandId, preview.GetActionList())) {
    return refused("Cannot update action list for command");
  }
  if (!client->StartCommand(commandId, 2, 1)) return refused("Cannot start command");
  *accepted = 1;
  return 1;
}

int DRX_ShowCommandHistory(QWidget* parent, KRL_Config* product, DRX_SyncConfigUser* user, DRX_SyncCommand* command,
                           DRX_SyncHistoryCmd* history) {
  // Tested before the dialog is built, so an empty history never opens one. Both paths return 1.
  if (history->GetSyncCount() == 0) {
    KRL_MessageBox(parent, QStringLiteral("There is no sync history for the selected command."));
    return 1;
  }
  DRX_SyncHistoryDlg dialog(parent, product, user, command, history);
  dialog.FillDialog();
  KRL_GetUiServices()->RunDialog(&dialog);
  return 1;
}
