// DRX_SyncCmdView: the console's command list, one row per sync command of the connected
// server (state icon, name, last sync, data, status). Column 0 keeps the command id under
// Qt::UserRole, column 1 the command status, column 4 the status code (libclient's command
// rows). The rows are built and refreshed by the main window; the list hands shortcut keys
// and its context menu to it, and tells the actions which rows they act on.
#pragma once

#include <QTreeWidget>

#include <string>
#include <vector>

#include "libbase/drx_types.h"

class DRX_CorvantileCln;
class QContextMenuEvent;
class QKeyEvent;

class DRX_SyncCmdView : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_SyncCmdView(QWidget* parent, DRX_CorvantileCln* window);

  // The row the single-command actions act on: the current row when it is also selected;
  // null otherwise.
  QTreeWidgetItem* GetCurrentSelectedRow() const;
  // The rows the multi-command actions act on: every selected row, in list order.
  std::vector<QTreeWidgetItem*> GetSelectedRows() const;
  // A row's command id and name (the name as UTF-8).
  static u32 GetRowCommandId(const QTreeWidgetItem* row);
  static std::string GetRowCommandName(const QTreeWidgetItem* row);
  // The item role of the name column that holds the command's name as the server sent it
  // (the column shows it printable).
  static constexpr int kNameRole = Qt::UserRole + 1;

 protected:
  // A configured shortcut goes to the window; Escape clears the selection; any other key
  // moves the current row as in any list.
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_CorvantileCln* const window_;
};
