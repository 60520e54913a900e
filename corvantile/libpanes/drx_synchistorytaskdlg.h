// The history task dialog: one finished task of a command's history as a status banner, six
// counters and a list of properties (its sync pairs, times, speed, free and excluded space,
// host, user, errors); a double click shows a property in the field viewer. It reads the
// task and changes nothing.
#pragma once

#include <QDialog>

#include "libbase/drx_object.h"

class DRX_DataLabelEx;
class DRX_StatusLabelEx;
class DRX_SyncHistoryTask;
class QGridLayout;
class QHBoxLayout;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

class DRX_SyncHistoryTaskDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The banner shows "Report Info" until InitDialog.
  DRX_SyncHistoryTaskDlg(QWidget* parent, const char* title);
  ~DRX_SyncHistoryTaskDlg() override;

  // Fills the banner, the counters and the property list from the task; 1.
  int InitDialog(DRX_SyncHistoryTask* task);

  DRX_StatusLabelEx* GetBanner() const { return banner_; }
  // The counters: 0 Total Dirs, 1 Total Files, 2 Total Space, 3 Sync Dirs, 4 Sync Files,
  // 5 Sync Space.
  DRX_DataLabelEx* GetCounter(int index) const { return index >= 0 && index < 6 ? counters_[index] : nullptr; }
  QTreeWidget* GetPropertyList() const { return properties_; }

 public Q_SLOTS:
  // Shows the selected row's name and value in the field viewer.
  void PropertyClicked(QTreeWidgetItem* item);

 private:
  void CreatePropList();
  // Appends a row: the icon ":/images/<icon>", the name and the value.
  int AddProperty(const char* icon, const char* name, const std::string& value);
  void FinishDialog();

  QVBoxLayout* layout_;
  QHBoxLayout* bottom_;
  DRX_StatusLabelEx* banner_;
  QGridLayout* grid_;
  DRX_DataLabelEx* counters_[6] = {};
  QTreeWidget* properties_ = nullptr;
};
