// The preview's action view: its column table, its rows and the view widget itself.
#include "libpanes/drx_syncview.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>

#include <algorithm>
#include <iterator>

#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrlui/drx_pixmapfactory.h"
#include "libkrlui/krl_servertext.h"
#include "libpanes/drx_clientpreviewdlg.h"

namespace syncview_cells {

// Turns sync actions into rows of a tree list and lays out the list's columns. A column mask
// becomes an ordered list of bits, and a bit's position in that list is its column number in the
// view. DRX_CreateSyncActionItem sets the icon, operation and check box itself, then calls the
// cell function that kColumns holds for each remaining bit. The row keeps a bare pointer to its
// action, which DRX_GetSyncViewAction reads back, so the actions must outlive the rows. The view
// shares the width left by the other columns among the path columns, again on each resize.
constexpr const char* kNoFile = "Does not exist";
constexpr const char* kNoValue = "---";

// Tells whether the source cell shows a file path, not whether the file is there: type 2 passes
// even when the copy has yet to create it. HasSourceFile answers the other question.
bool IsSourceFile(i32 type) { return type == 1 || type == 2 || type == 5 || type == DRX_SYNC_ACTION_UPDATE_DST_ATTR; }
bool IsDestFile(i32 type) { return type == 1 || type == 2 || type == 6 || type == DRX_SYNC_ACTION_UPDATE_DST_ATTR; }

void SetText(QTreeWidgetItem* item, int column, const std::string& text) {
  item->setText(column, KRL_ServerText(text));
}

void SourcePath(const DRX_SyncViewRow& row, QTreeWidgetItem* item, int column) {
  const tagDRX_SYNC_ACTION* a = row.action;
  if (IsSourceFile(a->type)) {
    SetText(item, column, DRX_GetSyncActionPath(row.list, a->srcDirId, a->name));
  } else if (a->type == 3 || a->type == 4 || a->type == 7) {
    // Directory actions pass no name, so the cell shows the directory alone. Type 7 has a path
    // only on this side and type 8 only in DestPath; the opposite cell reads "Does not exist".
    SetText(item, column, DRX_GetSyncActionPath(row.list, a->srcDirId, nullptr));
  } else {
    SetText(item, column, kNoFile);
  }
}

void DestPath(const DRX_SyncViewRow& row, QTreeWidgetItem* item, int column) {
  const tagDRX_SYNC_ACTION* a = row.action;
  if (IsDestFile(a->type)) {
    std::string path = DRX_GetSyncActionPath(row.list, a->dstDirId, a->name);
    // The suffix shows the name the file gets when compressed: "a.txt" appears as "a.txt.zip". For
    // type 6, a deletion, the name is shown as it stands.
    if (a->type != 6 && a->zipFlag) path += ".zip";
    SetText(item, column, path);
  } else if (a->type == 3 || a->type == 4 || a->type == 8) {
    SetText(item, column, DRX_GetSyncActionPath(row.list, a->dstDirId, nullptr));
  } else {
    SetText(item, column, kNoFile);
  }
}

// The source side's size and time show for a source that exists: copies to the destination,
// source deletions and attribute updates always, copies to the source only over an existing
// file.
bool HasSourceFile(const tagDRX_SYNC_ACTION* a) {
  // dstExists speaks of the file a copy would write over, so for type 2 it describes the source
  // side despite its name.
  return a->type == 1 || a->type == 5 || a->type == DRX_SYNC_ACTION_UPDATE_DST_ATTR || (a->type == 2 && a->dstExists);
}
// A type 1 copy with dstExists 0 therefore shows its future path in the destination cell, but
// "---" for size and time.
bool HasDestFile(const tagDRX_SYNC_ACTION* a) {
  return a->type == 2 || a->type == 6 || a->type == DRX_SYNC_ACTION_UPDATE_DST_ATTR || (a->type == 1 && a->dstExists);
}

void SourceSize(const DRX_SyncViewRow& row, QTreeWidgetItem* item, int column) {
  SetText(item, column, HasSourceFile(row.action) ? DRX_FormatSize(row.action->srcSize) : kNoValue);
}
void SourceTime(const DRX_SyncViewRow& row, QTreeWidgetItem* item, int column) {
  SetText(item, column, HasSourceFile(row.action) ? DRX_FormatAbsTime(row.action->srcTime) : kNoValue);
}
void DestSize(const DRX_SyncViewRow& row, QTreeWidgetItem* item, int column) {
  SetText(item, column, HasDestFile(row.action) ? DRX_FormatSize(row.action->dstSize) : kNoValue);
}
void DestTime(const DRX_SyncViewRow& row, QTreeWidgetItem* item, int column) {
  SetText(item, column, HasDestFile(row.action) ? DRX_FormatAbsTime(row.action->dstTime) : kNoValue);
}

void Direction(const DRX_SyncViewRow& row, QTreeWidgetItem* item, int column) {
  // The delete icon is the default and serves types 5 to 8. The numbering crosses over below:
  // directory type 4 shares its icon with file type 1, and type 3 with type 2.
  const char* icon = ":/images/file_delete_16px.png";
  switch (row.action->type) {
    case 1:
    case 4:
    case DRX_SYNC_ACTION_UPDATE_DST_ATTR:
      icon = ":/images/gar_16px.png";
      break;
    case 2:
    case 3:
      icon = ":/images/bal_16px.png";
      break;
    default:
      break;
  }
  item->setIcon(column, QIcon(QString::fromUtf8(icon)));
}

// The first three entries have no cell function because DRX_CreateSyncActionItem writes them at
// fixed columns 0, 1 and 2. A mask must therefore contain bits 1, 2 and 4: with mask 13 (1, 4, 8)
// Source would land in column 2 and overwrite the operation text.
constexpr DRX_SyncViewColumn kColumns[] = {
    {1, "", 24, nullptr},  // the action's icon: column 0 of every row
    {2, "", 24, nullptr},  // the check box: column 1 of every row
    {4, "Operation", 100, nullptr, "Delete Directory"},  // the operation text: column 2 of every row
    {8, "Source", 230, SourcePath, nullptr, true},
    {16, "Size", 80, SourceSize},
    {32, "Modified", 120, SourceTime, "0000/00/00 00:00:00"},
    {64, "User", 100, nullptr},
    {128, "", 24, Direction},
    {256, "Destination", 230, DestPath, nullptr, true},
    {512, "Size", 80, DestSize},
    {1024, "Modified", 120, DestTime, "0000/00/00 00:00:00"},
    {2048, "User", 100, nullptr},
};

// Up to `columns` columns: the window's first and minimum size.
struct SizeRow {
  u32 columns;
  DRX_SyncViewSize size;
};
// Keep the rows in ascending order, as the first one that is large enough wins: 6 columns give 740
// x 460, 7 give 860 x 520.
constexpr SizeRow kSizes[] = {
    {6, {740, 460}},
    {8, {860, 520}},
    {DRX_SYNCVIEW_MAX_COLUMNS, {1080, 640}},
};

QIcon ActionIcon(const tagDRX_SYNC_ACTION* a) {
  if (DRX_IsDirAction(a->type)) return QIcon(QStringLiteral(":/images/folder_16px.png"));
  QPixmap pixmap;
  // The name is tested before the factory is called; a file action with no name, or one whose type
  // icon cannot be made, gets the general icon.
  if (a->name != nullptr && DRX_PixmapFactory::CreateFileTypeIconSmall(a->name, &pixmap)) return QIcon(pixmap);
  return QIcon(QStringLiteral(":/images/attr_16px.png"));
}

const char* Operation(const tagDRX_SYNC_ACTION* a) {
  switch (a->type) {
    case 1:
    case 2:
      // Compression is tested first, so an action with both zipFlag and dstExists set reads
      // "Compress File", not "Update File".
      return a->zipFlag ? "Compress File" : a->dstExists ? "Update File" : "Create File";
    case 3:
    case 4:
      return "Create Directory";
    case 5:
    case 6:
      return "Delete File";
    case DRX_SYNC_ACTION_UPDATE_DST_ATTR:
      return "Update Attributes";
    default:
      return "Delete Directory";
  }
}

}  // namespace syncview_cells

const DRX_SyncViewColumn* DRX_FindSyncViewColumn(u32 bit) {
  for (const DRX_SyncViewColumn& column : syncview_cells::kColumns) {
    // The match is on the whole value, so a combined mask such as 24 finds nothing and gives null.
    if (column.bit == bit) return &column;
  }
  return nullptr;
}

std::vector<u32> DRX_GetSyncViewColumnKinds(u32 mask) {
  std::vector<u32> kinds;
  // Shifting past the top bit makes the value 0, which ends the loop. Mask 45 gives {1, 4, 8, 32}.
  // Bits without a table row are returned too, and users of the list skip them when the lookup
  // gives null.
  for (u32 bit = 1; bit != 0 && kinds.size() < DRX_SYNCVIEW_MAX_COLUMNS; bit <<= 1) {
    if ((mask & bit) != 0) kinds.push_back(bit);
  }
  return kinds;
}

DRX_SyncViewSize DRX_GetSyncViewSize(u32 columnCount) {
  for (const syncview_cells::SizeRow& row : syncview_cells::kSizes) {
    if (columnCount <= row.columns) return row.size;
  }
  // A count above the last row's limit gets the largest size.
  return std::prev(std::end(syncview_cells::kSizes))->size;
}

std::string DRX_GetSyncActionPath(const DRX_SyncActionList* list, u32 dirId, const char* name) {
  const char* dir = list != nullptr && dirId != DRX_INVALID_ID ? list->GetDirPath(dirId) : nullptr;
  // A null list, an invalid id and an id the list does not know all give "NA", without the file
  // name.
  if (dir == nullptr) return "NA";
  std::string path = dir;
  if (name == nullptr) return path;
  // The slash is added only where it is missing: "/data" and "/data/" both give "/data/a.txt", and
  // an empty directory gives "/a.txt".
  if (path.empty() || path.back() != '/') path += '/';
  return path.append(name);
}

QTreeWidgetItem* DRX_CreateSyncActionItem(const DRX_SyncViewRow& row, const std::vector<u32>& columns) {
  const tagDRX_SYNC_ACTION* a = row.action;
  // Null means no row was made, so callers must test for it. The range check also lets Operation
  // treat its default case as a directory deletion.
  if (a == nullptr || a->type < 1 || a->type >= DRX_SYNC_ACTION_TYPE_COUNT) return nullptr;
  // The item is created without a parent and belongs to the caller until it is added to a tree.
  auto* item = new QTreeWidgetItem(a->type);
  item->setIcon(DRX_SYNCVIEW_ICON_COLUMN, syncview_cells::ActionIcon(a));
  item->setText(2, QString::fromUtf8(syncview_cells::Operation(a)));
  for (size_t index = 0; index < columns.size(); ++index) {
    const DRX_SyncViewColumn* column = DRX_FindSyncViewColumn(columns[index]);
    if (column != nullptr && column->cell != nullptr) column->cell(row, item, static_cast<int>(index));
  }
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  // Directory creations show as checked whatever selected holds: type 3 with selected 0 is still
  // checked. For the other types only the exact value 1 counts.
  const bool checked = a->type == 3 || a->type == 4 || a->selected == 1;
  item->setCheckState(DRX_SYNCVIEW_CHECK_COLUMN, checked ? Qt::Checked : Qt::Unchecked);
  // The const is cast away because the variant stores a plain void*; DRX_GetSyncViewAction must
  // cast back from the same role and type.
  item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(const_cast<tagDRX_SYNC_ACTION*>(a))));
  return item;
}

tagDRX_SYNC_ACTION* DRX_GetSyncViewAction(const QTreeWidgetItem* item) {
  // An item that never had the pointer set also gives null, since an empty variant converts to a
  // null pointer.
  return item != nullptr ? static_cast<tagDRX_SYNC_ACTION*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

DRX_SyncView::DRX_SyncView(QWidget* parent, DRX_ClientPreviewDlg* owner) : QTreeWidget(parent), owner_(owner) {
  // Otherwise the last column would take up the free width that SharePathWidth hands to the path
  // columns.
  header()->setStretchLastSection(false);
}

void DRX_SyncView::SetPathColumns(const std::vector<u32>& kinds) {
  path_columns_.clear();
  path_least_ = 0;
  for (size_t index = 0; index < kinds.size(); ++index) {
    const DRX_SyncViewColumn* column = DRX_FindSyncViewColumn(kinds[index]);
    if (column == nullptr || !column->path) continue;
    path_columns_.push_back(static_cast<int>(index));
    path_least_ = std::max(path_least_, column->width);
  }
  // Sharing reads the current column count and widths, so the columns must be created and sized
  // before SetPathColumns is called.
  SharePathWidth();
}

void DRX_SyncView::SharePathWidth() {
  // This also guards the division below against zero path columns.
  if (path_columns_.empty()) return;
  int others = 0;
  for (int index = 0; index < columnCount(); ++index) {
    if (std::find(path_columns_.begin(), path_columns_.end(), index) == path_columns_.end()) others += columnWidth(index);
  }
  // With a viewport of 1000, other columns taking 340 and two path columns, each gets 330. At 700
  // the share would be 180, so the floor of 230 applies and the columns run wider than the
  // viewport.
  const int share = std::max(path_least_, (viewport()->width() - others) / static_cast<int>(path_columns_.size()));
  for (int index : path_columns_) setColumnWidth(index, share);
}

void DRX_SyncView::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  // Other columns keep a width the user has dragged, since their current widths are read, but a
  // dragged path column is set back to its share here.
  SharePathWidth();
}

// Key events end here: the tree's own handling of arrows and space does not run, and because the
// event stays accepted it does not go on to the parent widget.
void DRX_SyncView::keyPressEvent(QKeyEvent* /*event*/) {}

void DRX_SyncView::contextMenuEvent(QContextMenuEvent* event) {
  if (owner_ != nullptr) owner_->ContextMenuEvent(event);
}
