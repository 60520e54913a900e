// DRX_SyncHistory: the sync history of all commands of one user configuration, one command
// history per command that has run, and the per-command chart values that the chart
// dialogs, the web statistics page and the reports show. Its reports in seven formats are
// written in historyreport_*.cpp.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libcore/history/chartdata.h"
#include "libcore/history/historycmd.h"

class DRX_PdfDocument;
class DRX_StringList;
class DRX_SyncReportIndex;
class DRX_SyncCommand;
class DRX_SyncUserSettings;
class DRX_SyncManager;
class KRL_Config;

// Answers whether a command id belongs to the user configuration's command list: 1 and
// the command's name in *name (when name is not null) for a command of the list, else 0.
using DRX_SyncCommandLookup = std::function<int(u32 commandId, std::string* name)>;

// The list owns its command histories (ClearAll, DeleteCommand, the list's Delete
// operations and the destructor delete them); each item's id is the history's CommandId.
//
// Which histories count is decided by the user configuration's command list, reached
// through the lookup that the user configuration installs (SetCommandLookup). Without a
// lookup every history counts and a command's name is its id in decimal.
//
// Not thread-safe: the user configuration that owns it guards it with its own lock, which
// the outermost caller takes (shared to read, exclusive to change). The lookup is called
// under that same lock.
class DRX_SyncHistory : public DRX_List<DRX_SyncHistoryCmd*> {
 public:
  DRX_SyncHistory(KRL_Config* config, DRX_SyncUserSettings* userConfig);
  ~DRX_SyncHistory() override;

  KRL_Config* GetConfig() const { return config_; }
  DRX_SyncUserSettings* GetUserConfig() const { return user_config_; }
  void SetCommandLookup(DRX_SyncCommandLookup lookup) { lookup_ = std::move(lookup); }

  // Deletes every command history.
  int ClearAll();
  // Clears the record, then writes one child per history whose command is in the command
  // list, in list order, named by the CommandId in decimal.
  int Serialize(DRX_ConfigObj* record);
  // Replaces the histories by those of the record whose command is in the command list
  // (others are dropped, and so is a second history of the same command). 0 when a
  // history cannot be made or read; those read before stay.
  int Deserialize(DRX_ConfigObj* record);
  // Deletes the history of a command; 0 when it has none.
  int DeleteCommand(u32 commandId);
  // The history of a command, or null; owned by this list.
  DRX_SyncHistoryCmd* GetCommandHistory(u32 commandId) const;

  // Records a finished run of the engine. Built with the sync manager: it reads the engine
  // into a DRX_SyncRunSummary and calls the overload below.
  int Update(DRX_SyncManager* engine);
  // Records a finished run in its command's history, creating that history first when the
  // command has none. Does not consult the command list.
  int Update(const DRX_SyncRunSummary& run);
  // Records again the runs that saved reports hold and the histories have not counted (the
  // server died before its configuration was saved): for each report of the index, oldest
  // first, that ended at `savedAt` or later (runs that ended earlier are in the configuration
  // saved at that time, or belonged to a command deleted since), its copy of the run's task
  // (DRX_SyncReport::GetHistoryTask) goes to its command's history through
  // DRX_SyncHistoryCmd::AddMissedTask, when the command is in the command list. A task the
  // history counted already is passed over, so recording twice counts nothing twice. The
  // number of runs recorded.
  u32 RecordReportedRuns(DRX_SyncReportIndex* index, u64 savedAt);

  // Sum of the run counts, and of the numbers of kept tasks, over all histories (also
  // those whose command is no longer in the list).
  u32 GetTotalSyncCount() const;
  u32 GetTotalTaskCount() const;

  // Adds to chart one value per history whose command is in the list (label: the command
  // name shortened to 40 characters; value: the history's chart value), then computes the
  // chart (no display limit, largest first). 0 when that fails.
  int GetChartData(u32 mode, DRX_ChartData* chart);
  // Appends to series one point per command of the list whose value is not 0: named by
  // BuildChartLabel, valued by its percentage of the largest value of all histories, with
  // the id 0xFFFFFFFF. Nothing is added when the largest value is 0.
  int BuildChartData(u32 mode, u32 labelLength, DRX_List<double>* series);
  // "<value> <unit text> - <name>" for the mode (the name alone for other modes),
  // shortened to labelLength characters. The percent is not used.
  int BuildChartLabel(const char* name, u32 mode, u64 value, double percent, u32 labelLength, char* buffer,
                      u32 size);
  // The title of a chart mode; "INV" for any other value.
  static const char* GetChartModeDescription(u32 mode);

  // ---- reports ----
  // A table of every command history (a command no longer in the list is named "NA"), and
  // with details exactly 1 the report of each command still in the list after it. The
  // commands come from the user configuration given to the constructor (none without one).
  // Escaping and the safe writing of files are those of the command reports (historycmd.h).

  // Formats 0 HTML, 1 text, 2 CSV, 5 XML, 14 JSON (through the string-list form and its
  // Save), 6 PDF and 9 XLSX; any other format is refused.
  int SaveReport(const char* title, u32 format, u32 details, const char* fileName);
  // The lines of the text formats (0, 1, 2, 5, 14) appended to list; others are refused.
  int SaveReport(const char* title, u32 format, u32 details, DRX_StringList* list);
  int SaveReportHtml(const char* title, u32 details, DRX_StringList* list);
  int SaveReportText(const char* title, u32 details, DRX_StringList* list);
  int SaveReportCsv(const char* title, u32 details, DRX_StringList* list);
  int SaveReportXml(const char* title, u32 details, DRX_StringList* list);
  int SaveReportJson(const char* title, u32 details, DRX_StringList* list);

 protected:
  int AddHtmlHeader(const char* title, DRX_StringList* list);
  int AddHtmlTailer(DRX_StringList* list);
  int SaveReportPdf(const char* title, u32 details, const char* fileName);
  int SavePdfPieChart(DRX_PdfDocument* document, u32 mode);
  int SaveReportXls(const char* title, u32 details, const char* fileName);
  int AddWorksheet(const char* sheetName, const char* title, lxw_workbook* workbook, lxw_worksheet** out);
  int InitFormats(lxw_workbook* workbook);

  void DestroyItemData(DRX_SyncHistoryCmd*& history) override {
    delete history;
    history = nullptr;
  }

 private:
  // The history of the command, made and appended when it has none; null (reported) when it
  // cannot be made.
  DRX_SyncHistoryCmd* FindOrAddCommandHistory(u32 commandId);
  // 1 when the command is in the command list; its name in *name when name is not null.
  int FindCommand(u32 commandId, std::string* name) const;
  // The command of the user configuration's list that the reports describe, or null.
  DRX_SyncCommand* FindReportCommand(u32 commandId) const;

  KRL_Config* config_;              // not owned
  DRX_SyncUserSettings* user_config_;  // not owned
  DRX_SyncCommandLookup lookup_;
  // Only while an XLSX report is written: the next row and the formats of its workbook.
  // Reports run under the owner's shared (reading) lock, so two of them may run at once:
  // xls_mutex_ is held while a worksheet is written and guards both.
  std::mutex xls_mutex_;
  u32 xls_row_ = 1;                   // guarded by xls_mutex_
  DRX_HistoryXlsFormats xls_formats_;  // guarded by xls_mutex_
};
