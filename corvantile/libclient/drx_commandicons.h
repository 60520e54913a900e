// The command rows of the desktop programs' command lists: the large state icon by a command's
// status and status code, the small icon by the status code (one table each), and the writer
// that puts a server's command status entry into a row. Both command views share the column
// layout below; the name column's text is each program's own.
#pragma once

#include <vector>

#include "libbase/drx_types.h"

class DRX_ConfigObj;
class QTreeWidget;
class QTreeWidgetItem;

// Columns of a command row. Their data (Qt::UserRole, an unsigned number): the command id in
// the icon column, the status last applied to the icons in the name column, the status code
// last applied in the status column.
enum DRX_CommandColumn : int {
  DRX_CMD_COLUMN_ICON = 0,
  DRX_CMD_COLUMN_NAME = 1,
  DRX_CMD_COLUMN_LAST_SYNC = 2,
  DRX_CMD_COLUMN_DATA = 3,
  DRX_CMD_COLUMN_STATUS = 4,
  DRX_CMD_COLUMN_COUNT = 5,
};

// The 48 x 48 state icon (":/images/..._48px.png") of a command status and status code.
const char* DRX_GetCommandStateIcon(u32 status, u32 statusCode);
// The 16 x 16 icon (":/images/..._16px.png") of a status code.
const char* DRX_GetCommandCodeIcon(u32 statusCode);

// The unsigned number a row keeps in a column (0 when it holds none).
u32 DRX_GetCommandRowData(const QTreeWidgetItem* item, int column);

// Sets up a command list: the dialogs' list look (KRL_SetupList), extended selection, 48 x 48
// icons, and the five columns ("", "Command", "Last Sync", "Data", "Status") of the widths given.
void DRX_SetupCommandView(QTreeWidget* view, const int (&widths)[DRX_CMD_COLUMN_COUNT]);
// The row the single-command actions act on: the current row when it is also selected; null
// otherwise.
QTreeWidgetItem* DRX_GetCurrentSelectedRow(const QTreeWidget* view);
// The rows the multi-command actions act on: every selected row, in list order.
std::vector<QTreeWidgetItem*> DRX_GetSelectedRows(const QTreeWidget* view);
// Clears the selection and the focus, then selects the first row of that command id, makes it
// current, scrolls to it and gives the list the focus. 0 when no row has the id.
int DRX_SelectCommandRow(QTreeWidget* view, u32 commandId);

// Writes one entry of a command status list ("LastSync", "Data", "StatusString", "Status",
// "StatusCode") into a row: the three texts (UTF-8) whenever the entry has them; the icons,
// with the status and code stored beside them, only when the entry's status or code differs
// from the stored one or `force` is set (then a status or code the entry lacks counts as 0).
// Texts the entry lacks keep the row's. 1.
int DRX_UpdateCommandRow(QTreeWidgetItem* item, DRX_ConfigObj* entry, int force);
