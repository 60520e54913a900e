// DRX_SyncProcessDlg: the console's progress dialog of one command running on its server. It is
// the shared progress dialog (libpanes' DRX_ClientProcessDlg: the same window, controls, 200 ms
// refresh and closing rules) under the console's own class name, which starts its reports.
#pragma once

#include "libpanes/drx_clientprocessdlg.h"

class DRX_SyncProcessDlg : public DRX_ClientProcessDlg {
  Q_OBJECT
 public:
  // Nothing passed is owned; the link gives the window's connection at each request (a bare
  // interface: one that nothing reconnects). `showProgress` 1 shows the progress bar from the
  // start (after an accepted preview).
  DRX_SyncProcessDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_ConfigObj* options,
                     KRL_DialogLink link, u32 commandId, const char* commandName, int showProgress);
};
