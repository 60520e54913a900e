// The dialog that chooses which kinds of file system change a command's change monitor reacts
// to: one checkable row per change flag. It edits a mask only and stores nothing itself.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class DRX_ToolButton;

class DRX_SyncMonFlagsDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  explicit DRX_SyncMonFlagsDlg(QWidget* parent);

  // Fills the rows from a mask (bits without a row are not shown). 1.
  int SetFlags(u32 mask);
  // The OR of the ticked rows' bits.
  u32 GetFlags() const;

  QTreeWidget* GetFlagList() const { return list_; }

 public Q_SLOTS:
  // Toggles the current row when it is selected (a double click on a row).
  void FlagClicked(QTreeWidgetItem* item, int column);

 private:
  void FillFlags(u32 mask);

  QVBoxLayout* layout_;
  QTreeWidget* list_;
  DRX_ToolButton* ok_button_;
  DRX_ToolButton* cancel_button_;
};

// Toggles the check box of a flag list's current row when that row is selected: the double
// click of the editor's flag lists.
void DRX_ToggleCurrentFlag(QTreeWidget* list);
// Appends a checkable flag row: column 0 the check box and the bit (Qt::UserRole), column 1
// the label; ticked when `mask` has the bit.
void DRX_AddFlagRow(QTreeWidget* list, u32 bit, const char* label, u32 mask);
// The OR of the bits of a flag list's ticked rows.
u32 DRX_GetTickedFlags(const QTreeWidget* list);
