// DRX_SyncHistoryCmd: the task history of one sync command: running totals over every
// recorded run and the newest task records, as many as the command keeps. Also the values
// that charts and report summaries take from one command, and its reports in seven formats
// (written in historyreport_*.cpp).
#pragma once

#include <mutex>

#include "libbase/drx_configobj.h"
#include "libbase/drx_list.h"
#include "libbase/drx_object.h"
#include "libcore/history/historyreport.h"
#include "libcore/history/historytask.h"

class DRX_PdfDocument;
class DRX_StringList;
class DRX_SyncCommand;
class DRX_SyncManager;
class KRL_Config;
class KRL_ConfigUser;

// A list that owns its task records: deleting an item or clearing the list frees the task.
class DRX_SyncHistoryTaskList : public DRX_List<DRX_SyncHistoryTask*> {
 public:
  ~DRX_SyncHistoryTaskList() override { Clear(); }

 protected:
  void DestroyItemData(DRX_SyncHistoryTask*& task) override {
    delete task;
    task = nullptr;
  }
};

// Not thread-safe: the owner locks around it (in the server the user configuration's lock,
// taken by the outermost caller).
class DRX_SyncHistoryCmd : public DRX_Object {
 public:
  DRX_SyncHistoryCmd();
  ~DRX_SyncHistoryCmd() override;

  // Appends "CommandId", "NextTaskId", "SyncCount", "SyncFiles", "SyncSpace", "SyncErrors"
  // and the child "TaskList" (one child per task, oldest first, named by its TaskId).
  virtual int Serialize(DRX_ConfigObj* record);
  // Reads the fields that are present and, when the record has a "TaskList", replaces the
  // tasks by the ones it holds. 0 when a task cannot be made (the tasks read so far stay).
  virtual int Deserialize(DRX_ConfigObj* record);

  // Records a finished run of the engine. Built with the sync manager: it reads the engine
  // into a DRX_SyncRunSummary and calls the overload below.
  int Update(DRX_SyncManager* engine);
  // Records a finished run: keeps at most run.HistoryTasks tasks (always the newest one,
  // so exactly one with a setting of 0), reusing the oldest task object when the list is
  // full; numbers the new task with NextTaskId and adds the run to the totals.
  int Update(const DRX_SyncRunSummary& run);
  // Records a run that this history has not counted yet, from a copy of the task that
  // another history recorded for it (the one saved with the run's report): only when its
  // TaskId is NextTaskId or above. The tasks are trimmed to `limit` as Update does, a copy
  // of the task is appended with its own TaskId, the run is added to the totals and
  // NextTaskId continues after it. 0 when the run is counted already (or no copy can be made).
  int AddMissedTask(DRX_SyncHistoryTask* task, u32 limit);

  // Deletes every task; totals, CommandId and NextTaskId stay.
  int ClearAll();
  // Makes this history a copy of source (tasks included) through a temporary record.
  int SetContent(DRX_SyncHistoryCmd* source);
  // A new copy owned by the caller, or null.
  DRX_SyncHistoryCmd* Clone();
  // Prints the totals and the kept tasks, newest first, on standard output.
  int Show();

  // The command's value for a chart mode: the run count (0), the newest task's total
  // space, total files or free space (1, 2, 6; 0 without tasks), or the sum over the kept
  // tasks of synchronized space, synchronized files or errors (3, 4, 5); 0 for others.
  u64 GetChartValue(u32 mode) const;

  // ---- reports ----
  // Every report describes this history with `command` (its name and first pair); config
  // gives the product texts and userConfig the PDF fonts (either may be null: defaults).
  // Outside texts are escaped for the format (HTML, XML, JSON), quoted (CSV) or shown with
  // control characters as "?" (text). A report file appears under its name only when it is
  // complete; a failed or refused report leaves an existing file as it was.

  // Formats 0 HTML, 1 text, 2 CSV, 5 XML, 14 JSON (through the string-list form and its
  // Save), 6 PDF and 9 XLSX; any other format is refused.
  int SaveReport(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_SyncCommand* command, u32 format,
                 int summary, int tasks, const char* fileName);
  // The lines of the text formats (0, 1, 2, 5, 14) appended to list; others are refused.
  int SaveReport(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_SyncCommand* command, u32 format,
                 int summary, int tasks, DRX_StringList* list);
  // header 1: a document of its own; 0: a part of the report of all commands.
  int SaveReportHtml(KRL_Config* config, DRX_SyncCommand* command, int header, int summary, int tasks,
                     DRX_StringList* list);
  int SaveReportText(KRL_Config* config, DRX_SyncCommand* command, int summary, int tasks, DRX_StringList* list);
  int SaveReportCsv(KRL_Config* config, DRX_SyncCommand* command, int summary, int tasks, DRX_StringList* list);
  // The summary flag is not used: the command element always carries the totals.
  int SaveReportXml(KRL_Config* config, DRX_SyncCommand* command, int header, int summary, int tasks,
                    DRX_StringList* list);
  int SaveReportJson(KRL_Config* config, DRX_SyncCommand* command, int header, int tasks, DRX_StringList* list);
  // PDF: a document of its own saved to fileName, or the same pages added to document.
  int SaveReportPdf(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_SyncCommand* command, int summary,
                    int tasks, const char* fileName);
  int SaveReportPdf(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_SyncCommand* command, int summary,
                    int tasks, DRX_PdfDocument* document);
  // XLSX: a workbook of its own saved to fileName, or one worksheet added to workbook (named
  // after the command, made valid and unique among the workbook's sheets).
  int SaveReportXls(KRL_Config* config, DRX_SyncCommand* command, int summary, int tasks, const char* fileName);
  int SaveReportXls(KRL_Config* config, DRX_SyncCommand* command, int summary, int tasks, lxw_workbook* workbook);

  // ---- accessors ----
  u32 GetCommandId() const { return command_id_; }
  void SetCommandId(u32 id) { command_id_ = id; }
  u32 GetSyncCount() const { return sync_count_; }
  void SetSyncCount(u32 count) { sync_count_ = count; }
  u32 GetSyncErrors() const { return sync_errors_; }
  void SetSyncErrors(u32 count) { sync_errors_ = count; }
  u64 GetSyncFiles() const { return sync_files_; }
  void SetSyncFiles(u64 count) { sync_files_ = count; }
  u64 GetSyncSpace() const { return sync_space_; }
  void SetSyncSpace(u64 bytes) { sync_space_ = bytes; }
  u32 GetNextTaskId() const { return next_task_id_; }
  void SetNextTaskId(u32 id) { next_task_id_ = id; }
  u32 GetTaskCount() const { return tasks_.Count(); }
  // Oldest task at the head, newest at the tail; each item's id is the task's TaskId.
  // Owned by the history: deleting an item deletes its task.
  DRX_List<DRX_SyncHistoryTask*>* GetTaskList() { return &tasks_; }
  // The newest task, or null without tasks.
  DRX_SyncHistoryTask* GetNewestTask() const;

 protected:
  friend class DRX_SyncHistory;  // its reports embed the command reports' parts

  int SerializeTaskList(DRX_ConfigObj* list);
  int DeserializeTaskList(DRX_ConfigObj* list);

  // Appends one point per kept task, oldest first, to series: the item's name is
  // "<date> <time>" of the task, its value the task's value for the mode, its id
  // 0xFFFFFFFF. Minimum, maximum and average (each may be null) are those of the points
  // added by this call. 0, with the outputs untouched, when there is no task.
  int BuildTasksHistory(u32 mode, DRX_List<double>* series, double* minimum, double* maximum, double* average);
  // Writes a series value with the mode's unit text; 0 when it does not fit the buffer.
  int FormatHistoryValue(u32 mode, double value, char* buffer, u32 size);
  // The summary record of the history reports: "Source Dir" and "Destination Dir" when
  // the command has a pair (source and destination of its first pair; null when it has
  // none), the four totals, and with tasks "Last Sync Time" and "Free Disk Space".
  int BuildSummary(const char* firstSource, const char* firstDestination, DRX_ConfigObj* summary);

  // ---- parts of the reports ----
  int AddHeaderHtml(KRL_Config* config, const char* title, DRX_StringList* list);
  int AddFooterHtml(DRX_StringList* list);
  int AddSummaryHtmlExt(DRX_SyncCommand* command, DRX_StringList* list);
  int AddSummaryHtml(DRX_ConfigObj* summary, DRX_StringList* list);
  int AddSummaryText(DRX_ConfigObj* summary, DRX_StringList* list);
  int AddSummaryCsv(DRX_ConfigObj* summary, DRX_StringList* list);
  int SaveReportPdfSummaryExt(DRX_SyncCommand* command, DRX_PdfDocument* document);
  int SaveReportPdfSummary(DRX_SyncCommand* command, DRX_PdfDocument* document);
  int SaveReportPdfTasks(DRX_SyncCommand* command, DRX_PdfDocument* document);
  int SaveReportPdfTasksLineChart(DRX_SyncCommand* command, u32 mode, DRX_PdfDocument* document);
  int SaveSummaryXls(DRX_SyncCommand* command, lxw_worksheet* worksheet);
  int SaveReportXlsTasks(DRX_SyncCommand* command, lxw_worksheet* worksheet);
  int AddWorksheet(KRL_Config* config, const char* sheetName, const char* title, lxw_workbook* workbook,
                   lxw_worksheet** out);
  int InitFormats(lxw_workbook* workbook);
  // The summary record of the reports (BuildSummary with the command's first pair).
  int BuildCommandSummary(DRX_SyncCommand* command, DRX_ConfigObj* summary);

 private:
  // Deletes the oldest tasks until fewer than `limit` remain (one task when the limit is 0)
  // and hands out the task object that takes the next record: the oldest one when the list
  // is full, else a new one; null (reported) when none can be made.
  std::unique_ptr<DRX_SyncHistoryTask> TakeTaskSlot(u32 limit);
  // Appends the filled task under its TaskId, adds the run to the totals and sets
  // NextTaskId after it.
  int AppendTask(std::unique_ptr<DRX_SyncHistoryTask> task);

  u32 command_id_ = DRX_INVALID_ID;
  u32 sync_count_ = 0;
  u32 sync_errors_ = 0;
  u64 sync_files_ = 0;
  u64 sync_space_ = 0;
  u32 next_task_id_ = 0;
  DRX_SyncHistoryTaskList tasks_;
  // Only while an XLSX report is written: the next row and the formats of its workbook.
  // Reports run under the owner's shared (reading) lock, so two of them may run at once:
  // xls_mutex_ is held while a worksheet is written and guards both.
  std::mutex xls_mutex_;
  u32 xls_row_ = 1;                   // guarded by xls_mutex_
  DRX_HistoryXlsFormats xls_formats_;  // guarded by xls_mutex_
};
