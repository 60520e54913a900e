// DRX_SideBar: the left column of the console's main window, a vertical splitter of panes
// (DRX_MultiView), each showing one view type. The panes are built at start from the record
// "SideBar" of the console's own user configuration ("CustomConfigs"), one child per pane with
// its ViewMode, and written back when the window saves its GUI layout. The side bar talks to no
// server: it relays what the main window fetched (the server and monitors status of every
// refresh, the selected command, the disconnect) to the panes whose view type follows it, as
// the view-type table (drx_multiview.h) says.
#pragma once

#include <QSplitter>

#include "libbase/drx_list.h"
#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_CorvantileCln;
class DRX_MultiView;
class DRX_SyncCommand;

class DRX_SideBar : public QSplitter {
  Q_OBJECT
 public:
  DRX_SideBar(QWidget* parent, DRX_CorvantileCln* window);
  ~DRX_SideBar() override;
  DRX_SideBar(const DRX_SideBar&) = delete;
  DRX_SideBar& operator=(const DRX_SideBar&) = delete;

  // Adds a pane of the type at the bottom (record: its saved record or null; out may be null).
  // 0 when the pane cannot be made.
  int AddView(u32 type, DRX_ConfigObj* record, DRX_MultiView** out);
  // "File Sync Status", "Disk Space Monitor", "Disks and Network Shares". 1.
  int AddDefaultViews();
  // Builds the panes from the record "SideBar": the stored ones, the defaults when none, and a
  // "Disks and Network Shares" pane when fewer than three. 1.
  int LoadConfig();
  // Writes the record "SideBar" anew, the panes named 0, 1, 2... in order. 0 when a record
  // cannot be added.
  int SaveConfig();
  // The relays. 1.
  int UpdateStatus(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus);
  int UpdateCommand(DRX_SyncCommand* command);
  int ClearViews();

  // The panes in order (top to bottom).
  DRX_List<DRX_MultiView*>* GetViews() { return &views_; }

 private:
  DRX_CorvantileCln* const window_;
  DRX_List<DRX_MultiView*> views_;  // the panes (children of the splitter, not owned by the list)
};
