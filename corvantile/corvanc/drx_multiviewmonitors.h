// View type 4 of the side bar ("Disks and Network Shares"): the server's disk space monitors,
// one row per monitor (status icon, path, total, free), built from the monitors status that
// every status refresh relays. While the server's MonitorsStatusId stays the same the rows are
// updated in place (the selection stays); when it changes, or after a move or a disconnect,
// they are rebuilt. The context menu adds, charts, edits, moves and deletes monitors on the
// server; the results show at the next refresh.
#pragma once

#include <QTreeWidget>

#include "corvanc/drx_multiview.h"
#include "libbase/drx_types.h"

class DRX_MultiViewMonitors;
class QContextMenuEvent;
class QTreeWidgetItem;

// The list of the view: its context menu is the view's.
class DRX_MonitorsViewWidget : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_MonitorsViewWidget(QWidget* parent, DRX_MultiViewMonitors* view);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_MultiViewMonitors* const view_;
};

class DRX_MultiViewMonitors : public DRX_MultiViewTool {
  Q_OBJECT
 public:
  explicit DRX_MultiViewMonitors(DRX_MultiView* pane);

  int InitView() override { return 1; }
  // Removes the rows; the next update rebuilds them. 1.
  int ClearView() override { return ClearList(); }
  int UpdateMonitors(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus) override;
  virtual int ClearList();

  int BuildMonitorList(DRX_ConfigObj* monitorsStatus);
  int UpdateMonitorList(DRX_ConfigObj* monitorsStatus);
  int UpdateMonitorItem(QTreeWidgetItem* row, DRX_ConfigObj* monitor, int isNew);
  void ShowContextMenu(QContextMenuEvent* event);

  DRX_MonitorsViewWidget* GetList() const { return list_; }
  // The MonitorsStatusId the rows were built from; -1 when the next update rebuilds them.
  i32 GetMonitorsStatusId() const { return monitors_status_id_; }

 public Q_SLOTS:
  void MonitorClicked(QTreeWidgetItem* item, int column);
  void AddMonitor();
  void ViewMonitor();
  void EditMonitor();
  void MoveMonitorUp();
  void MoveMonitorDown();
  void DeleteMonitor();
  void DeleteAllMonitors();

 private:
  // The id of the current row; 0 without one. `selected`: the row must also be selected.
  int GetCurrentMonitor(int selected, u32* id) const;
  // The move slots' common steps (up 1: one place up, 0: down).
  void MoveMonitor(int up);

  i32 monitors_status_id_ = -1;
  DRX_MonitorsViewWidget* list_ = nullptr;
};
