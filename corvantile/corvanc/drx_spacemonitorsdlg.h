// The disk space monitors dialog: the connected server's monitors in a seven-column list with
// their live figures, a status banner that counts errors, warnings and active monitors, and the
// actions that add, view, edit, enable, disable and delete monitors on the server. The figures
// are refreshed every second from the server's monitors status record; the list itself is
// refilled after each change. Everything runs on the GUI thread, one server call at a time.
#pragma once

#include <QDialog>
#include <QTreeWidget>

#include <functional>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_ConfigObj;
class DRX_CorvantileInterface;
class DRX_SpaceMonitorsDlg;
class DRX_StatusLabel;
class KRL_Config;
class QContextMenuEvent;
class QTimerEvent;
class QVBoxLayout;

// The monitors list: its context menu is the dialog's.
class DRX_MonitorsView : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_MonitorsView(QWidget* parent, DRX_SpaceMonitorsDlg* dialog);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_SpaceMonitorsDlg* const dialog_;
};

class DRX_SpaceMonitorsDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // Columns of the list.
  static constexpr int kIconColumn = 0;     // status icon; Qt::UserRole: the monitor id
  static constexpr int kPathColumn = 1;     // path; Qt::UserRole: the report status of the icon
  static constexpr int kStatusColumn = 2;   // status text
  static constexpr int kTotalColumn = 3;    // total, used, free, free share: "--" unless measured
  static constexpr int kPercentColumn = 6;

  // The configuration and the interface stay the caller's; the interface must stay valid while
  // the dialog lives (the opener holds it, and no reconnect happens, for the dialog's whole run).
  DRX_SpaceMonitorsDlg(QWidget* parent, KRL_Config* productConfig, DRX_CorvantileInterface* server);
  ~DRX_SpaceMonitorsDlg() override;
  DRX_SpaceMonitorsDlg(const DRX_SpaceMonitorsDlg&) = delete;
  DRX_SpaceMonitorsDlg& operator=(const DRX_SpaceMonitorsDlg&) = delete;

  // Fills the list; on success starts the one-second refresh. 0 when the list cannot be read.
  int FillDialog();
  // Rebuilds the rows from the server's monitor list (with their run-time figures) and sets
  // the banner; 0 (reported, list left empty, banner unchanged) when the list cannot be read.
  int UpdateMonitorList();
  // Updates the rows in place from the server's monitors status record (rows are neither
  // added nor removed) and sets the banner by the measured monitors; 0 when the record cannot
  // be read (nothing changes).
  int UpdateMonitorsStatus();
  // The banner by the first that applies: errors (code 5), warnings (4), active monitors (3),
  // else "No Active Disk Space Monitors" (7). 1.
  int UpdateStatusLabel(int errors, int warnings, int active);
  void ShowContextMenu(QContextMenuEvent* event);

  DRX_StatusLabel* GetStatusLabel() const { return status_; }
  DRX_MonitorsView* GetMonitorsView() const { return view_; }
  int GetTimerId() const { return timer_id_; }

 public Q_SLOTS:
  void ItemDoubleClicked(QTreeWidgetItem* item, int column);
  void AddMonitor();
  void ViewMonitor();
  void EditMonitor();
  void EnableMonitor();
  void DisableMonitor();
  void EnableAllMonitors();
  void DisableAllMonitors();
  void DeleteMonitor();
  void DeleteAllMonitors();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  DRX_MonitorsView* CreateMonitorsView();
  // The current row's monitor id; 0 without a current row (or, with mustBeSelected, when it
  // is not selected).
  int GetCurrentMonitor(int mustBeSelected, u32* id) const;
  // Runs `call` for each selected monitor in list order (only when the current row is
  // selected); at the first failure reports `failure` with the id and stops without refilling;
  // refills after the last one.
  void ForSelectedMonitors(const std::function<int(u32 id)>& call, const char* failure);

  KRL_Config* const config_;               // the server's product configuration; not owned
  DRX_CorvantileInterface* const server_;  // not owned
  DRX_StatusLabel* status_ = nullptr;
  DRX_MonitorsView* view_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  int timer_id_ = -1;                      // the refresh timer; -1 while none runs
};
