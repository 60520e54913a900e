// The side bar's content views that show ready-made values: the server's counters (status
// view), the selected command (command view), processor and memory load (system view), the
// free space over the enabled disk space monitors (space view) and the disk activity, transfer
// rate or IOPS (disk view). They fetch nothing: the side bar relays the records of the main
// window's status refresh and the selected command to them.
#pragma once

#include <QFrame>
#include <QString>

#include <string>

#include "corvanc/drx_multiview.h"
#include "libbase/drx_types.h"

class DRX_DataLabelEx;
class DRX_DataLabelStats;
class DRX_MultiViewSpace;
class DRX_StatusList;
class QContextMenuEvent;
class QLabel;
class QMouseEvent;
class QTreeWidgetItem;

// A data label of the side bar: a caption, the value line (coloured by its status code) and
// the statistics line below it.
class DRX_ViewDataLabel : public QFrame {
  Q_OBJECT
 public:
  DRX_ViewDataLabel(QWidget* parent, const char* caption);

  void SetValueString(u32 code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void SetStatsString(const char* format, ...) __attribute__((format(printf, 2, 3)));

  QString GetCaption() const;
  QString GetValue() const;
  QString GetStats() const;
  u32 GetValueCode() const { return code_; }

 private:
  QLabel* caption_ = nullptr;
  DRX_DataLabelEx* value_ = nullptr;
  DRX_DataLabelStats* stats_ = nullptr;
  u32 code_ = 7;
};

// The labels of the system and disk views: double click and context menu do nothing.
class DRX_SystemStatusLabel : public DRX_ViewDataLabel {
  Q_OBJECT
 public:
  using DRX_ViewDataLabel::DRX_ViewDataLabel;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
};

class DRX_DiskStatusLabel : public DRX_SystemStatusLabel {
  Q_OBJECT
 public:
  using DRX_SystemStatusLabel::DRX_SystemStatusLabel;
};

// The label of the space view: a double click opens the disk space monitors, the context menu
// offers the same.
class DRX_DiskSpaceLabel : public DRX_ViewDataLabel {
  Q_OBJECT
 public:
  DRX_DiskSpaceLabel(DRX_MultiViewSpace* view, const char* caption);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  DRX_MultiViewSpace* const view_;
};

// Base of the status and command views: a status list of rows (icon, label, value).
class DRX_MultiViewList : public DRX_MultiViewTool {
 public:
  explicit DRX_MultiViewList(DRX_MultiView* pane);

  int InitView() override { return 1; }
  // Every value becomes "-". 1.
  virtual int ClearList();
  int ClearView() override { return ClearList(); }

  DRX_StatusList* GetList() const { return list_; }
  // The value of row `index` (column 2).
  QString GetValue(int index) const;

 protected:
  // Appends a row with its icon, label and first value.
  void AddRow(const char* icon, const char* label, const char* value);
  void SetValue(int index, const std::string& value);

 private:
  DRX_StatusList* list_ = nullptr;
};

// View type 0: the server's command and task counters, eight rows.
class DRX_MultiViewStatus : public DRX_MultiViewList {
 public:
  explicit DRX_MultiViewStatus(DRX_MultiView* pane);
  int UpdateStatus(DRX_ConfigObj* serverStatus) override;
};

// View type 2: the selected command, seventeen rows; the three rows of the first sync pair
// keep their values for a command without pairs.
class DRX_MultiViewCommand : public DRX_MultiViewList {
 public:
  explicit DRX_MultiViewCommand(DRX_MultiView* pane);
  int UpdateCommand(DRX_SyncCommand* command) override;
};

// Base of the system, space and disk views: one data label.
class DRX_MultiViewLabel : public DRX_MultiViewTool {
 public:
  explicit DRX_MultiViewLabel(DRX_MultiView* pane);

  int InitView() override { return 1; }
  // "---" with status code 7, statistics "Disconnected". 1.
  int ClearView() override;

  DRX_ViewDataLabel* GetLabel() const { return label_; }

 protected:
  // Adds the label (made by the derived view) to the layout.
  void SetLabel(DRX_ViewDataLabel* label);
  // "---" with status code 7 and the statistics text.
  void ShowNoValue(const char* stats);

 private:
  DRX_ViewDataLabel* label_ = nullptr;
};

// View type 3: processor and memory load.
class DRX_MultiViewSystem : public DRX_MultiViewLabel {
 public:
  explicit DRX_MultiViewSystem(DRX_MultiView* pane);
  int UpdateStatus(DRX_ConfigObj* serverStatus) override;
};

// View types 5, 6 and 7: disk activity (mode 0), transfer rate (1) or IOPS (2).
class DRX_MultiViewDisk : public DRX_MultiViewLabel {
 public:
  DRX_MultiViewDisk(DRX_MultiView* pane, u32 mode);
  int UpdateStatus(DRX_ConfigObj* serverStatus) override;
  u32 GetMode() const { return mode_; }

 private:
  const u32 mode_;
};

// View type 1: the free space summed over the enabled disk space monitors.
class DRX_MultiViewSpace : public DRX_MultiViewLabel {
  Q_OBJECT
 public:
  explicit DRX_MultiViewSpace(DRX_MultiView* pane);
  int UpdateMonitors(DRX_ConfigObj* serverStatus, DRX_ConfigObj* monitorsStatus) override;
  // The menu with "View Disk Space Monitors ...".
  void ShowContextMenu(QContextMenuEvent* event);

 public Q_SLOTS:
  // Opens the window's disk space monitors.
  void ViewMonitors();
};
