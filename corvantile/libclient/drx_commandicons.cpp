// The icon tables of command rows and the row writer both command lists use.

#include "libclient/drx_commandicons.h"

#include <QHeaderView>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>

#include <string>

#include "libbase/drx_configobj.h"
#include "libkrlui/krl_servertext.h"
#include "libkrlui/krl_widgets.h"

namespace drx_commandicons {

// Turns a command's status and status code into icons by table lookup and writes server status
// entries into list rows. A row stores, as item data, its command id and the status and code its
// icons were last set from; DRX_UpdateCommandRow compares a new entry with those numbers and
// leaves the icons alone when neither changed. DRX_SelectCommandRow finds a row by the stored id,
// so whoever creates a row must store the id in the icon column.
constexpr u32 kAnyCode = 0xFFFFFFFFu;

// The first row whose status (and code, unless any) matches gives the state icon.
struct StateIconRow {
  u32 status;
  u32 code;
  const char* icon;
};
constexpr const char* kCommandIcon = ":/images/sync_command_48px.png";
// Order matters: the rows for codes 50 and 51 stand before the any-code rows of the same status.
// Status 1 with code 50 gives the time icon, status 1 with code 7 goes on to the ready icon, and
// status 0 gives the error icon whatever its code.
constexpr StateIconRow kStateIcons[] = {
    {0, kAnyCode, ":/images/sync_errors_48px.png"},   // failed
    {22, kAnyCode, ":/images/sync_errors_48px.png"},  // completed with errors
    {24, kAnyCode, ":/images/sync_errors_48px.png"},  // failed
    {1, 50, ":/images/sync_time_48px.png"},           // completed, waiting for its timer or schedule
    {10, 50, ":/images/sync_time_48px.png"},          // idle, waiting for its timer or schedule
    {1, 51, ":/images/sync_mon_48px.png"},            // completed, watched by its monitor
    {10, 51, ":/images/sync_mon_48px.png"},           // idle, watched by its monitor
    {1, kAnyCode, ":/images/sync_ready_48px.png"},
    {10, kAnyCode, kCommandIcon},
    {11, kAnyCode, ":/images/sync_task_48px.png"},
    {12, kAnyCode, ":/images/sync_paused_48px.png"},
    {14, kAnyCode, ":/images/sync_pending_48px.png"},
};

struct CodeIconRow {
  u32 code;
  const char* icon;
};
constexpr const char* kOtherCodeIcon = ":/images/grnc_16px.png";  // passive (60) and anything unknown
// No code appears twice, so the order of these rows has no effect.
constexpr CodeIconRow kCodeIcons[] = {
    {0, ":/images/error_16px.png"},    {24, ":/images/error_16px.png"},   {1, ":/images/ready_16px.png"},
    {51, ":/images/ready_16px.png"},   {11, ":/images/sync_16px.png"},    {14, ":/images/bar_16px.png"},
    {17, ":/images/warning_16px.png"}, {22, ":/images/warning_16px.png"}, {50, ":/images/time_16px.png"},
    {61, ":/images/gnc_16px.png"},     {62, ":/images/gau_16px.png"},     {63, ":/images/gad_16px.png"},
};

constexpr const char* kHeaders[DRX_CMD_COLUMN_COUNT] = {"", "Command", "Last Sync", "Data", "Status"};

void SetText(QTreeWidgetItem* item, int column, DRX_ConfigObj* entry, const char* field) {
  std::string text;
  if (entry->GetField(field, &text)) item->setText(column, KRL_ServerLines(text));
}

}  // namespace drx_commandicons

const char* DRX_GetCommandStateIcon(u32 status, u32 statusCode) {
  for (const auto& row : drx_commandicons::kStateIcons) {
    if (row.status == status && (row.code == drx_commandicons::kAnyCode || row.code == statusCode)) return row.icon;
  }
  return drx_commandicons::kCommandIcon;
}

const char* DRX_GetCommandCodeIcon(u32 statusCode) {
  for (const auto& row : drx_commandicons::kCodeIcons) {
    if (row.code == statusCode) return row.icon;
  }
  return drx_commandicons::kOtherCodeIcon;
}

u32 DRX_GetCommandRowData(const QTreeWidgetItem* item, int column) {
  // 0 is also a number a row can hold, so a caller cannot tell it from missing data.
  bool ok = false;
  const u32 value = item->data(column, Qt::UserRole).toUInt(&ok);
  return ok ? value : 0;
}

void DRX_SetupCommandView(QTreeWidget* view, const int (&widths)[DRX_CMD_COLUMN_COUNT]) {
  KRL_SetupList(view);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setIconSize(QSize(48, 48));
  // The columns must exist before their widths are set, as Qt ignores a width for a column the
  // header does not have.
  view->setColumnCount(DRX_CMD_COLUMN_COUNT);
  QStringList headers;
  for (const char* header : drx_commandicons::kHeaders) headers << QString::fromUtf8(header);
  view->setHeaderLabels(headers);
  for (int i = 0; i < DRX_CMD_COLUMN_COUNT; ++i) view->setColumnWidth(i, widths[i]);
}

QTreeWidgetItem* DRX_GetCurrentSelectedRow(const QTreeWidget* view) {
  QTreeWidgetItem* row = view->currentItem();
  // Qt keeps the current item when the selection is cleared, so being current does not mean that
  // the row is selected.
  return row != nullptr && row->isSelected() ? row : nullptr;
}

std::vector<QTreeWidgetItem*> DRX_GetSelectedRows(const QTreeWidget* view) {
  std::vector<QTreeWidgetItem*> rows;
  for (int i = 0; i < view->topLevelItemCount(); ++i) {
    if (view->topLevelItem(i)->isSelected()) rows.push_back(view->topLevelItem(i));
  }
  return rows;
}

int DRX_SelectCommandRow(QTreeWidget* view, u32 commandId) {
  // The old selection is gone even when no row matches and 0 is returned.
  view->clearSelection();
  view->clearFocus();
  for (int i = 0; i < view->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = view->topLevelItem(i);
    if (DRX_GetCommandRowData(row, DRX_CMD_COLUMN_ICON) != commandId) continue;
    view->setCurrentItem(row);
    row->setSelected(true);
    view->scrollToItem(row);
    view->setFocus(Qt::OtherFocusReason);
    return 1;
  }
  return 0;
}

int DRX_UpdateCommandRow(QTreeWidgetItem* item, DRX_ConfigObj* entry, int force) {
  // A row without stored numbers reads as status 0 and code 0, so an entry with just these values
  // sets its icons only with force.
  const u32 storedStatus = DRX_GetCommandRowData(item, DRX_CMD_COLUMN_NAME);
  const u32 storedCode = DRX_GetCommandRowData(item, DRX_CMD_COLUMN_STATUS);
  drx_commandicons::SetText(item, DRX_CMD_COLUMN_LAST_SYNC, entry, "LastSync");
  drx_commandicons::SetText(item, DRX_CMD_COLUMN_DATA, entry, "Data");
  drx_commandicons::SetText(item, DRX_CMD_COLUMN_STATUS, entry, "StatusString");

  u32 status = 0;
  u32 code = 0;
  // GetField stands first in both tests, so status and code are read even when they turn out
  // unchanged.
  const bool statusChanged = entry->GetField("Status", &status) && (status != storedStatus || force);
  const bool codeChanged = entry->GetField("StatusCode", &code) && (code != storedCode || force);
  // One change sets both icons, since the state icon depends on both numbers: from 10 and 50 to 10
  // and 51 only the code differs, yet the state icon goes from the time image to the monitor
  // image.
  if (!statusChanged && !codeChanged) return 1;
  // A field the entry lacks counts as 0, as the server's status list never omits them.
  item->setData(DRX_CMD_COLUMN_NAME, Qt::UserRole, QVariant::fromValue<u32>(status));
  item->setIcon(DRX_CMD_COLUMN_ICON, KRL_CachedIcon(DRX_GetCommandStateIcon(status, code)));
  item->setData(DRX_CMD_COLUMN_STATUS, Qt::UserRole, QVariant::fromValue<u32>(code));
  item->setIcon(DRX_CMD_COLUMN_STATUS, KRL_CachedIcon(DRX_GetCommandCodeIcon(code)));
  return 1;
}
