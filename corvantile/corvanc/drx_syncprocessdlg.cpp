// The console's progress dialog: the shared one with the console's report prefix.

#include "corvanc/drx_syncprocessdlg.h"

#include <utility>

DRX_SyncProcessDlg::DRX_SyncProcessDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user,
                                       DRX_ConfigObj* options, KRL_DialogLink link, u32 commandId,
                                       const char* commandName, int showProgress)
    : DRX_ClientProcessDlg(parent, config, user, options, std::move(link), commandId, commandName, showProgress,
                           "DRX_SyncProcessDlg") {}
