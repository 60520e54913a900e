// The sync history dialog: a line chart of one of six measures over the tasks a command's
// history keeps (the selector on the left picks it), the kept tasks newest first, the totals
// over every run, the Save menu (the history report in seven formats, the chart as an image)
// and, on a double click, one task's properties. It works on a history and a command the
// caller fetched; it sends nothing to the server and changes neither.
#pragma once

#include <QDialog>

#include <string>

#include "libbase/drx_object.h"
#include "libkrl/krl_linechart.h"

class DRX_LineChartFrame;
class DRX_SyncCommand;
class DRX_SyncConfigUser;
class DRX_SyncHistoryCmd;
class KRL_Config;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

// One chart of the dialog. `taskField` is the history's chart mode whose task value the
// chart plots (libcore/history/chartdata.h), so the fields are named in one place.
struct DRX_HistoryChartMode {
  u32 mode;
  const char* selectorText;
  const char* icon;
  const char* title;
  u32 units;  // DRX_LINECHART_UNITS_*
  const char* description;
  u32 taskField;
};

class DRX_SyncHistoryDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // Nothing given is owned; the command and its history must outlive the dialog.
  DRX_SyncHistoryDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_SyncCommand* command,
                     DRX_SyncHistoryCmd* history);
  ~DRX_SyncHistoryDlg() override;

  // Draws the first chart, fills the task list and the totals; 0 when the chart cannot be
  // built (list and totals then stay empty).
  int FillDialog();

  // The charts in selector order (4, 3, 1, 0, 5, 2); null for a mode outside them.
  static const DRX_HistoryChartMode* FindChartMode(u32 mode);
  // The description of a chart mode; "Invalid Chart Mode" for another value.
  static const char* GetChartModeDescription(u32 mode);

  // Rebuilds the chart of a mode from the kept tasks (the newest at the chart's head) and
  // its caption "<command> - <description>". A mode outside the table draws zeros titled
  // "Sync History". 0 when a value cannot be added (caption and widget keep what they showed).
  int UpdateLineChart(u32 mode);
  // One row per kept task, newest first; each row keeps the TaskId (column 0, Qt::UserRole).
  int UpdateTasksView();
  // Asks for the file of the history report in a report format and writes it with the
  // summary and the task list. 0 for an unknown format, a cancelled chooser, or a failed
  // write ("Error" box "Cannot save the report file - <path>").
  int SaveReport(u32 format);
  // Asks for the file of the chart image (DRX_CHART_IMAGE_*) and writes the chart as shown.
  int SaveChartImage(u32 code);

  QTreeWidget* GetChartSelector() const { return selector_; }
  QTreeWidget* GetTaskList() const { return tasks_; }
  DRX_LineChartFrame* GetChartFrame() const { return frame_; }
  const DRX_LineChart* GetLineChart() const { return &chart_; }
  QMenu* GetSaveMenu() const { return save_menu_; }
  // The totals: 0 tasks, 1 data, 2 files, 3 errors.
  QLabel* GetTotalLabel(int index) const { return index >= 0 && index < 4 ? totals_[index] : nullptr; }

 public Q_SLOTS:
  // The selector's current, selected row picks the chart.
  void ChartSelected();
  // The task list's current, selected row opens that task's dialog.
  void TaskClicked();

 private:
  void CreateChartSelector();
  void AddChartToSelector(const DRX_HistoryChartMode& mode);
  QLabel* AddStatusLabel(QHBoxLayout* layout, const char* text);
  void CreateSaveButton(QHBoxLayout* layout);
  // "Corvantile History <command name made safe for a file name>".
  std::string ReportPrefix() const;

  QVBoxLayout* layout_;
  QHBoxLayout* top_;
  QTreeWidget* selector_ = nullptr;
  DRX_LineChart chart_;
  DRX_LineChartFrame* frame_ = nullptr;
  QTreeWidget* tasks_ = nullptr;
  QLabel* totals_[4] = {};
  QToolButton* save_ = nullptr;
  QMenu* save_menu_ = nullptr;
  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  DRX_SyncHistoryCmd* const history_;
  DRX_SyncCommand* const command_;
};
