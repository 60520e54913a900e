// DRX_SyncViewColumnsDlg: chooses which optional columns the preview's action view shows. It
// edits a column mask only: the seven optional columns as a check list, preset from a mask;
// bits of the mask that no row offers are neither shown nor handed back.
#pragma once

#include <QDialog>

#include "libbase/drx_types.h"

class DRX_ToolButton;
class QHBoxLayout;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// The OR of the bits the dialog offers.
u32 DRX_GetSyncViewColumnBits();

class DRX_SyncViewColumnsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit DRX_SyncViewColumnsDlg(QWidget* parent);
  ~DRX_SyncViewColumnsDlg() override;

  // Fills the list from the mask; 1.
  int FillDialog(unsigned long mask);
  // The mask of the checked rows; 1.
  int GetSelectedColumns(unsigned long* mask);

  QTreeWidget* GetColumnList() const { return list_; }

 public Q_SLOTS:
  // Toggles the current row when it is selected (a double click; the arguments are not used).
  void ColumnClicked(QTreeWidgetItem* item, int column);
  void SelectAllColumns();
  void UnselectAllColumns();

 protected:
  int AddColumn(const char* text, unsigned long bit, unsigned long mask);
  u32 GetSelectedColumns();

 private:
  void CheckAll(bool checked);

  QVBoxLayout* layout_;
  QHBoxLayout* buttons_;
  QTreeWidget* list_;
  DRX_ToolButton* select_all_;
  DRX_ToolButton* unselect_all_;
  DRX_ToolButton* ok_;
  DRX_ToolButton* cancel_;
};
