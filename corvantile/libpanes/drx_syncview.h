// The preview's action view: one row per pending action the display feeder let through,
// with the columns the user chose (one table: mask bit, header, width, cell writer) and the
// window size that goes with the number of columns. Selection lives in the preview dialog.
#pragma once

#include <QTreeWidget>

#include <string>
#include <vector>

#include "libbase/drx_types.h"
#include "libcore/run/syncaction.h"

class DRX_ClientPreviewDlg;
class DRX_SyncActionList;
class QContextMenuEvent;
class QKeyEvent;

// Column masks: compact (icon, check box, operation, source, direction, destination) and
// extended (also both sizes and times). Every mask the preview stores holds the compact bits.
inline constexpr u32 DRX_SYNCVIEW_COMPACT = 399;
inline constexpr u32 DRX_SYNCVIEW_EXTENDED = 1983;
// The most columns a mask can name.
inline constexpr u32 DRX_SYNCVIEW_MAX_COLUMNS = 16;
// The view's fixed columns: the action's icon and the check box of its selected flag.
inline constexpr int DRX_SYNCVIEW_ICON_COLUMN = 0;
inline constexpr int DRX_SYNCVIEW_CHECK_COLUMN = 1;

// What a cell writer reads: the action and the list whose directory table names its paths.
struct DRX_SyncViewRow {
  const tagDRX_SYNC_ACTION* action;
  const DRX_SyncActionList* list;
};

// One column kind. `cell` writes the column's contents into the item (null: the column is
// filled elsewhere or stays empty).
struct DRX_SyncViewColumn {
  u32 bit;
  const char* header;
  int width;  // the least width; the view widens a column to its widest text
  void (*cell)(const DRX_SyncViewRow& row, QTreeWidgetItem* item, int column);
  const char* widest = nullptr;  // the widest text the column shows, where it is known
  bool path = false;             // a path column: the path columns share the view's free width
};

// The column of a mask bit; null for a bit no column has.
const DRX_SyncViewColumn* DRX_FindSyncViewColumn(u32 bit);
// The kinds of the set bits of a mask, lowest bit first (at most 16).
std::vector<u32> DRX_GetSyncViewColumnKinds(u32 mask);
// The dialog's first and minimum size for a number of columns.
struct DRX_SyncViewSize {
  int width;
  int height;
};
DRX_SyncViewSize DRX_GetSyncViewSize(u32 columnCount);

// A new row for the action under the given columns, or null for a type outside 1 to 8. The
// record's address is the data of column 0 under Qt::UserRole; the list owns the record.
QTreeWidgetItem* DRX_CreateSyncActionItem(const DRX_SyncViewRow& row, const std::vector<u32>& columns);
// The record a row shows (null for none).
tagDRX_SYNC_ACTION* DRX_GetSyncViewAction(const QTreeWidgetItem* item);

// The path of a directory id joined with a file name ("/" between them unless the directory
// ends with one); the directory alone for a null name; "NA" when the table does not hold it.
std::string DRX_GetSyncActionPath(const DRX_SyncActionList* list, u32 dirId, const char* name);

// The view: a flat list that ignores key presses and hands its context menu to the dialog.
class DRX_SyncView : public QTreeWidget {
  Q_OBJECT
 public:
  DRX_SyncView(QWidget* parent, DRX_ClientPreviewDlg* owner);

  // The view's columns by kind (after their widths are set): the path columns among them
  // share the width the other columns leave, never less than their set width each.
  void SetPathColumns(const std::vector<u32>& kinds);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SharePathWidth();

  DRX_ClientPreviewDlg* const owner_;  // not owned
  std::vector<int> path_columns_;
  int path_least_ = 0;
};
