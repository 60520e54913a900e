// DRX_SyncCmdView: the console's command list, one row per sync command of the connected
// server (state icon, name, last sync, data, status). Column 0 keeps the command id under
// Qt::UserRole, column 1 the command status, column 4 the status code. The rows are built and
// refreshed by the main window; the list hands shortcut keys and its context menu to it.
#pragma once

#include <QTreeWidget>

class DRX_CorvantileCln;
class QContextMenuEvent;
class QKeyEvent;

class DRX_SyncCmdView : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_SyncCmdView(QWidget* parent, DRX_CorvantileCln* window);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_CorvantileCln* const window_;
};
