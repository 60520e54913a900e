// Runs of sync commands as both desktop programs start and watch them: which task states
// count as running, the process mode of a restart after an edit, and the preview that the
// user accepts before the accepted list runs.
#pragma once

#include <functional>

#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_SyncCommand;
class DRX_SyncConfigUser;
class DRX_SyncHistoryCmd;
class KRL_Config;
class KRL_ServerLink;
class QWidget;

// 1 for the task states of a run that goes on: active (11) and paused (12).
int DRX_IsCommandRunning(u32 taskStatus);
// The process mode a running command restarts with after its settings were saved: the mode
// of its run, except that a run of an accepted preview list (2) restarts as a new preview
// scan (0), since that list belonged to the command before the edit.
u32 DRX_GetRestartProcMode(u32 procMode);

// The preview dialog of a command (its preview scan started) on the window's connection
// (`link`), run modally when its first refresh worked. When the user accepts it (Sync),
// `connected` is asked, the chosen actions go to the server (UpdateActions) on the connection
// the link gives then and the accepted list starts (StartCommand(id, 2, 1)); a refusal is
// reported at level 5 as "<reportPrefix>: Cannot update action list for command - <name>" or
// "<reportPrefix>: Cannot start command - <name>", with the server's reason and the box of a
// refused permission over `parent` (KRL_ActionRefusals). The dialog is gone when this returns. 1
// with *accepted 1 when the accepted list started, with *accepted 0 when the preview was
// closed without it; 0 after a refusal or a lost connection.
int DRX_RunAcceptedPreview(QWidget* parent, KRL_Config* product, DRX_SyncConfigUser* user, DRX_ConfigObj* options,
                           KRL_ServerLink* link, u32 commandId, const char* name,
                           const std::function<int()>& connected, const char* reportPrefix, int* accepted);

// A command's sync history (fetched by the caller): the "Message" box "There is no sync
// history for the selected command." when it holds no sync, else the history dialog on the
// server's configurations, run modally. 1.
int DRX_ShowCommandHistory(QWidget* parent, KRL_Config* product, DRX_SyncConfigUser* user, DRX_SyncCommand* command,
                           DRX_SyncHistoryCmd* history);
