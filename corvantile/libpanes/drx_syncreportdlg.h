// The sync report dialog: one saved sync report of the server - its outcome in the banner,
// ten summary properties and the file errors the run recorded - and the Save menu (HTML, text,
// CSV). It shows the report the caller fetched and sends nothing to the server.
//
// Also here: the pieces the sync log dialog (drx_synclogdlg.h) builds the same way - a list
// from a table of columns, the Save button with its menu of report formats, a totals label
// (the history dialog's too), and the end of a save (the "Message" box on success, one "Error" box naming what could not be saved).
#pragma once

#include <QDialog>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"

class DRX_StatusLabel;
class DRX_SyncConfigUser;
class DRX_SyncReport;
class KRL_Config;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;
class QTreeWidget;
struct DRX_ReportFormat;

// One column of a report list: its header and its least width (a column widens to its texts).
struct DRX_ReportListColumn {
  const char* header;
  int width;
};

// A list set up as the dialogs' lists are (KRL_SetupList) with these columns.
QTreeWidget* DRX_MakeReportList(QWidget* parent, const DRX_ReportListColumn* columns, size_t count);
// Widens every column but the icon column 0 to its texts, never below its designed width.
void DRX_FitReportListColumns(QTreeWidget* list, const DRX_ReportListColumn* columns, size_t count);
// The Save button (instant popup) with one menu entry per format, added to the row; choosing
// an entry calls onChoose with its format code. *menu receives the menu when not null.
QToolButton* DRX_AddReportSaveButton(QWidget* parent, QHBoxLayout* row, std::initializer_list<u32> formats,
                                     std::function<void(u32)> onChoose, QMenu** menu = nullptr);
// A totals label of a dialog's bottom row (sunken panel, height 22) with its first text,
// added to the row with stretch 1.
QLabel* DRX_AddTotalsLabel(QWidget* parent, QHBoxLayout* row, const char* text);
// The Close button (rejects the dialog, takes the focus), added to the row.
QToolButton* DRX_AddReportCloseButton(QDialog* dialog, QHBoxLayout* row);
// Asks for the file of a report in the format (proposed "<user dir>/<prefix> <date-time>.<ext>")
// and lets write() write it. On success the "Message" box "Operation Successfully Completed"
// and 1; a failed write keeps the writer's own report and shows the "Error" box
// "Cannot save the <what> to <path>.", 0. A format not among the offered ones (reported as
// "<who>: invalid report format - N") or a cancelled chooser writes nothing and gives 0.
int DRX_SaveReportFile(QWidget* parent, u32 format, std::initializer_list<u32> offered, const char* who,
                       const char* prefix, const char* what,
                       const std::function<int(const DRX_ReportFormat& format, const char* path)>& write);

class DRX_SyncReportDlg : public QDialog, public DRX_Object {
  Q_OBJECT
 public:
  // The configurations and the report are the caller's; the report outlives the dialog.
  DRX_SyncReportDlg(QWidget* parent, KRL_Config* config, DRX_SyncConfigUser* user, DRX_SyncReport* report);
  ~DRX_SyncReportDlg() override;
  DRX_SyncReportDlg(const DRX_SyncReportDlg&) = delete;
  DRX_SyncReportDlg& operator=(const DRX_SyncReportDlg&) = delete;

  // Fills the summary and the errors list. 1.
  int FillDialog();
  // Appends one summary row: the title and the value formatted printf-like. 1.
  int AddProperty(const char* title, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // One row per operation of the report's process log, first to last; the last is scrolled
  // into view. 1.
  int UpdateErrorsView();
  // Asks for a file and writes the report in the format (0 html, 1 txt, 2 csv). 1 when written.
  int SaveReport(u32 format);

  QTreeWidget* GetSummaryList() const { return summary_; }
  QTreeWidget* GetErrorsList() const { return errors_; }
  DRX_StatusLabel* GetStatusLabel() const { return status_; }
  QMenu* GetSaveMenu() const { return save_menu_; }

 private:
  KRL_Config* const config_;
  DRX_SyncConfigUser* const user_;
  DRX_SyncReport* const report_;
  DRX_StatusLabel* status_ = nullptr;
  QTreeWidget* summary_ = nullptr;
  QTreeWidget* errors_ = nullptr;
  QMenu* save_menu_ = nullptr;
};
