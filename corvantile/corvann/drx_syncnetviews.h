// The two lists of the network manager's window: the commands of every connected server
// (DRX_SyncCmdView) over the servers (DRX_SyncSrvView). Both hand every key to the window's
// ProcessKey (their own key handling does not run) and their context menu to the window.
#pragma once

#include <QTreeWidget>

class DRX_SyncNetGui;
class QContextMenuEvent;
class QKeyEvent;

class DRX_SyncCmdView : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_SyncCmdView(QWidget* parent, DRX_SyncNetGui* window);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_SyncNetGui* const window_;
};

class DRX_SyncSrvView : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_SyncSrvView(QWidget* parent, DRX_SyncNetGui* window);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_SyncNetGui* const window_;
};
