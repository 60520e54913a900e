// DRX_SideBar: the pane at the left of the console's main window. It keeps its own record
// "SideBar" in the console's user configuration and shows the server's status, the selected
// command and the space monitors.
#pragma once

#include <QWidget>

#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_CorvantileCln;
class DRX_SyncCommand;

class DRX_SideBar : public QWidget {
  Q_OBJECT
 public:
  DRX_SideBar(QWidget* parent, DRX_CorvantileCln* window);

  // Reads / writes the record "SideBar" of the console's user configuration. 1.
  int LoadConfig();
  int SaveConfig();
  // The server status and monitors status records of a refresh (not kept). 1.
  int UpdateStatus(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus);
  // The command selected in the list (not kept). 1.
  int UpdateCommand(DRX_SyncCommand* command);
  // Back to the empty views of a disconnected console. 1.
  int ClearViews();

 private:
  DRX_CorvantileCln* const window_;
};
