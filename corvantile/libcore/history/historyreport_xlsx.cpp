// The history reports in XLSX (libxlsxwriter): the "Statistics" sheet of all commands and
// one sheet per command with its summary and tasks. A workbook is written under a
// temporary name beside the target and renamed over it only when complete.
#include <xlsxwriter.h>

#include <cinttypes>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/run/usersettings.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historyreport_util.h"
#include "libcore/reports/xlsxbook.h"
#include "libkrl/krl_config.h"

using namespace drx_history_report;

namespace {

constexpr const char* kXlsSubject = "File Synchronization History";
constexpr const char* kXlsAuthor = "Corvantile File Synchronization Solution";

// The eleven cell formats of a report, made for one workbook.
int MakeXlsFormats(lxw_workbook* workbook, DRX_HistoryXlsFormats* formats) {
  // The formats are collected in a local copy and handed over only at the end, so a failed call
  // leaves the caller's formats as they were.
  DRX_HistoryXlsFormats made;
  // A format missing from this list would be used below without having been created, so a new
  // member of DRX_HistoryXlsFormats has to be added here as well.
  lxw_format** all[] = {&made.Title,     &made.Caption, &made.Header,      &made.Cell,
                        &made.LastCell,  &made.Count,   &made.LastCount,   &made.Decimal,
                        &made.LastDecimal, &made.Date,  &made.LastDate};
  for (lxw_format** format : all) {
    *format = workbook_add_format(workbook);
    // Formats added before the failure need no cleanup here, because libxlsxwriter's workbook owns
    // them and frees them with itself.
    if (*format == nullptr) return 0;
  }
  format_set_font_color(made.Title, 0x404040);
  format_set_bold(made.Caption);
  format_set_font_color(made.Caption, 0x204060);
  format_set_font_size(made.Caption, 12);
  format_set_underline(made.Caption, LXW_UNDERLINE_SINGLE);
  format_set_bold(made.Header);
  format_set_bg_color(made.Header, 0xE0E0E0);
  format_set_border(made.Header, LXW_BORDER_THIN);
  // Cells, and the same with a bottom line for a table's last row.
  struct CellKind {
    lxw_format* Cell;
    lxw_format* Last;
    const char* NumFormat;
  };
  // Each entry pairs the format of ordinary rows with that of the last row. A null number format
  // leaves the library's general format in place, as for the plain text cells.
  const CellKind kinds[] = {{made.Cell, made.LastCell, nullptr},
                            {made.Count, made.LastCount, "#,##0"},
                            {made.Decimal, made.LastDecimal, "0.00"},
                            {made.Date, made.LastDate, "dd/mm/yyyy hh:mm AM/PM"}};
  for (const CellKind& kind : kinds) {
    for (lxw_format* format : {kind.Cell, kind.Last}) {
      format_set_align(format, LXW_ALIGN_LEFT);
      format_set_left(format, LXW_BORDER_THIN);
      format_set_right(format, LXW_BORDER_THIN);
    }
    // Only the last row's format closes the table at the bottom; ordinary rows have just left and
    // right lines. Code that writes a table must therefore pick the Last variant for its final
    // row.
    format_set_bottom(kind.Last, LXW_BORDER_THIN);
    if (kind.NumFormat != nullptr) {
      format_set_num_format(kind.Cell, kind.NumFormat);
      format_set_num_format(kind.Last, kind.NumFormat);
    }
  }
  *formats = made;
  return 1;
}

// Sets the workbook's document properties.
void SetXlsProperties(lxw_workbook* workbook, const std::string& title) {
  // The library's property fields are plain char pointers, so the constant texts are copied into
  // local strings that can give writable data. They have to live until workbook_set_properties
  // returns, which makes its own copies.
  std::string titleText = title, subject = kXlsSubject, category = kXlsSubject, keywords = kXlsSubject,
              author = kXlsAuthor;
  // The braces set the fields not filled in below to null or zero, which the library takes as not
  // given.
  lxw_doc_properties properties{};
  properties.title = titleText.data();
  properties.subject = subject.data();
  properties.category = category.data();
  properties.keywords = keywords.data();
  properties.author = author.data();
  workbook_set_properties(workbook, &properties);
}

// Adds a worksheet named after `sheetName` (made valid and unique among the workbook's
// sheets) with its title row: "<date> - <title>" in column 1, `generatedBy` in column
// `generatedColumn`. The next row is 2.
int AddTitledSheet(lxw_workbook* workbook, const char* sheetName, const char* title, lxw_col_t generatedColumn,
                   const std::string& generatedBy, const DRX_HistoryXlsFormats& formats, const char* where,
                   lxw_worksheet** out, u32* row) {
  *row = 0;
  // "History" is reserved by spreadsheet programs; control characters have no place in a
  // sheet name ("?" then becomes "_").
  std::vector<std::string> used = {"History"};
  lxw_worksheet* sheet = nullptr;
  // Names already in the workbook are collected first because libxlsxwriter refuses a duplicate
  // sheet name. Two commands with the same name can thus both get a sheet in one report.
  LXW_FOREACH_WORKSHEET(sheet, workbook) { used.emplace_back(sheet->name); }
  // Control characters are replaced before the name is made valid, since the "?" put in their
  // place is itself not allowed in a sheet name.
  const std::string name = DRX_MakeXlsxSheetName(DRX_FormatPrintable(sheetName != nullptr ? sheetName : ""), used);
  sheet = workbook_add_worksheet(workbook, name.c_str());
  if (sheet == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot add worksheet - %s", where, name.c_str());
    return 0;
  }
  char date[DRX_MAX_NAME];
  DRX_GetDateStringEx(date, sizeof date, "-");
  // A null title leaves just the date and the separator. The heading goes into row 0, and row 1
  // stays empty because the caller continues at row 2.
  const std::string heading = std::string(date) + " - " + (title != nullptr ? title : "");
  worksheet_write_string(sheet, 0, 1, heading.c_str(), formats.Title);
  worksheet_write_string(sheet, 0, generatedColumn, generatedBy.c_str(), formats.Title);
  *row = 2;
  *out = sheet;
  return 1;
}

// Finishes a workbook of its own: written, then renamed over its file. Failures are
// reported with `where`.
int CommitWorkbook(DRX_XlsxWorkbook* workbook, const char* fileName, const char* where) {
  u32 error = 0;
  std::string message;
  // A successful commit ends the work on this workbook, so all sheets must have been added before
  // this function is called.
  if (workbook->Commit(&error, &message)) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: cannon close Excel workbook file (ERR:%lu) - %s", where,
               static_cast<unsigned long>(error), fileName);
  return 0;
}

}  // namespace

// ======================= one command's history =======================

int DRX_SyncHistoryCmd::InitFormats(lxw_workbook* workbook) { return MakeXlsFormats(workbook, &xls_formats_); }

// InitFormats must have run for the same workbook, because the title row is written with
// xls_formats_. On success xls_row_ is 2, where the summary or the task table then starts. The
// caller holds xls_mutex_.
int DRX_SyncHistoryCmd::AddWorksheet(KRL_Config* config, const char* sheetName, const char* title,
                                     lxw_workbook* workbook, lxw_worksheet** out) {
  return AddTitledSheet(workbook, sheetName, title, 2,
                        "Generated By: " + ProductTypeName(config) + " v" + KRL_PRODUCT_VERSION, xls_formats_,
                        "DRX_SyncHistoryCmd::AddWorksheet", out, &xls_row_);
}

// Makes a workbook with this one command in it. The overload that takes a workbook does the sheet,
// and the file is committed only if that succeeds; a failure returns before CommitWorkbook.
int DRX_SyncHistoryCmd::SaveReportXls(KRL_Config* config, DRX_SyncCommand* command, int summary, int tasks,
                                      const char* fileName) {
  if (command == nullptr || fileName == nullptr) return 0;
  DRX_XlsxWorkbook workbook(fileName);
  if (!workbook.IsOpen()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SaveReportXls: cannot create Excel workbook file - %s",
                 fileName);
    return 0;
  }
  // The command's name serves as the document title.
  SetXlsProperties(workbook.Get(), command->GetName());
  if (!SaveReportXls(config, command, summary, tasks, workbook.Get())) return 0;
  return CommitWorkbook(&workbook, fileName, "DRX_SyncHistoryCmd::SaveReportXls");
}

// Adds one sheet to a workbook that is already open and leaves the commit to the caller. It is
// used both for a command's own file and for the detail sheets of the report on all commands.
int DRX_SyncHistoryCmd::SaveReportXls(KRL_Config* config, DRX_SyncCommand* command, int summary, int tasks,
                                      lxw_workbook* workbook) {
  if (command == nullptr || workbook == nullptr) return 0;
  // xls_formats_ and xls_row_ are members that the helpers below read and change without locking,
  // so the lock has to cover the whole sheet. Two reports on the same history at once would
  // otherwise mix their rows and formats.
  const std::lock_guard<std::mutex> lock(xls_mutex_);
  // The formats are made for this workbook on every call: formats kept from an earlier
  // call could belong to a workbook that is closed by now.
  if (!InitFormats(workbook)) return 0;
  lxw_worksheet* sheet = nullptr;
  if (!AddWorksheet(config, command->GetName(), command->GetName(), workbook, &sheet)) return 0;
  // Column 0 is a narrow margin; the tables start in column 1. The summary fills columns 1 and 2,
  // the task table columns 1 to 7.
  const double widths[] = {3, 40, 20, 20, 30, 30, 20, 20};
  for (lxw_col_t column = 0; column < std::size(widths); ++column) {
    worksheet_set_column(sheet, column, column, widths[column], nullptr);
  }
  // The order sets the layout: each part starts at xls_row_ and moves it on. Without the summary
  // the task table starts at row 2, directly below the title area.
  if (summary) SaveSummaryXls(command, sheet);
  if (tasks) SaveReportXlsTasks(command, sheet);
  return 1;
}

// Writes the caption at xls_row_, the header two rows below it and the fields from the third row
// on, then moves xls_row_ past the table. The caller must hold xls_mutex_.
int DRX_SyncHistoryCmd::SaveSummaryXls(DRX_SyncCommand* command, lxw_worksheet* worksheet) {
  const u32 top = xls_row_;
  const std::string caption = std::string(command->GetName()) + " - File Sync History";
  worksheet_write_string(worksheet, top, 1, caption.c_str(), xls_formats_.Caption);
  worksheet_write_string(worksheet, top + 2, 1, "Status", xls_formats_.Header);
  worksheet_write_string(worksheet, top + 2, 2, "Value", xls_formats_.Header);
  DRX_ConfigObj record("Summary");
  BuildCommandSummary(command, &record);
  // The count is needed before the walk so that the last field can be recognized while it is being
  // written.
  const u32 count = record.GetFieldCount();
  u32 row = top + 3;
  ForEachSummaryField(&record, [&](const std::string& name, const std::string& value) {
    // With top 2 and 3 fields, the rows are 5, 6 and 7. At row 7 the test compares 8 with 2 + 3 +
    // 3, so that row gets the bottom line.
    lxw_format* format = row + 1 == top + 3 + count ? xls_formats_.LastCell : xls_formats_.Cell;
    worksheet_write_string(worksheet, row, 1, name.c_str(), format);
    worksheet_write_string(worksheet, row, 2, value.c_str(), format);
    ++row;
  });
  // The walk leaves row just behind the last field, and one more is added for an empty row before
  // the task table. In the example above, row is 8 and xls_row_ becomes 9.
  xls_row_ = row + 1;
  return 1;
}

int DRX_SyncHistoryCmd::SaveReportXlsTasks(DRX_SyncCommand* command, lxw_worksheet* worksheet) {
  // Without tasks neither caption nor header is written and xls_row_ stays put; this counts as
  // success.
  if (tasks_.Count() == 0) return 1;
  const u32 top = xls_row_;
  const std::string caption = std::string(command->GetName()) + " - Sync Tasks";
  worksheet_write_string(worksheet, top, 1, caption.c_str(), xls_formats_.Caption);
  const char* headers[] = {"Date", "Status", "Errors", "Total Data", "Synchronized", "Free Disk Space",
                           "Process Time"};
  for (lxw_col_t column = 0; column < std::size(headers); ++column) {
    worksheet_write_string(worksheet, top + 2, column + 1, headers[column], xls_formats_.Header);
  }
  u32 row = top + 3;
  // The list is walked from its tail to its head, so the last row of the table is the item without
  // a predecessor, not the one without a successor.
  for (auto* item = tasks_.GetTail(); item != nullptr; item = item->GetPrev(), ++row) {
    DRX_SyncHistoryTask* task = item->GetData();
    lxw_format* format = item->GetPrev() == nullptr ? xls_formats_.LastCell : xls_formats_.Cell;
    worksheet_write_string(worksheet, row, 1, TaskDateTime(task).c_str(), format);
    worksheet_write_string(worksheet, row, 2, task->GetStatusString(), format);
    // Written as a number, so a spreadsheet can sort and add it up; the sizes beside it are
    // formatted texts.
    worksheet_write_number(worksheet, row, 3, task->GetErrorCount(), format);
    worksheet_write_string(worksheet, row, 4, SizeAndFiles(task->GetTotalSpace(), task->GetTotalFiles()).c_str(),
                           format);
    worksheet_write_string(worksheet, row, 5, SizeAndFiles(task->GetSyncSpace(), task->GetSyncFiles()).c_str(),
                           format);
    worksheet_write_string(worksheet, row, 6, DRX_FormatSize(task->GetFreeDiskSpace()).c_str(), format);
    worksheet_write_string(worksheet, row, 7, DRX_FormatTime(task->GetProcessTime()).c_str(), format);
  }
  // Here row is already the first free row. Unlike after the summary, no empty row is added.
  xls_row_ = row;
  return 1;
}

// ======================= the history of all commands =======================

int DRX_SyncHistory::InitFormats(lxw_workbook* workbook) { return MakeXlsFormats(workbook, &xls_formats_); }

// Works like the method of the same name for one command, but with this object's own formats and
// row, the short product name and the "Generated By" text one column further right.
int DRX_SyncHistory::AddWorksheet(const char* sheetName, const char* title, lxw_workbook* workbook,
                                  lxw_worksheet** out) {
  return AddTitledSheet(workbook, sheetName, title, 3,
                        "Generated By: " + ProductName(config_) + " v" + KRL_PRODUCT_VERSION, xls_formats_,
                        "DRX_SyncHistoryCmd::AddWorksheet", out, &xls_row_);
}

int DRX_SyncHistory::SaveReportXls(const char* title, u32 details, const char* fileName) {
  if (fileName == nullptr) return 0;
  // The title is turned into a std::string for the document properties, which must not be done
  // from a null pointer.
  if (title == nullptr) title = "";
  DRX_XlsxWorkbook workbook(fileName);
  if (!workbook.IsOpen()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SaveReportXls: cannot create Excel workbook file - %s",
                 fileName);
    return 0;
  }
  SetXlsProperties(workbook.Get(), title);
  // A unique_lock is used because the lock is given up before the function ends. It covers the
  // "Statistics" sheet, which uses this object's xls_formats_.
  std::unique_lock<std::mutex> lock(xls_mutex_);
  lxw_worksheet* sheet = nullptr;
  // The formats have to exist before the sheet is added, since its title row already uses them;
  // the || keeps that order and skips the sheet when they fail.
  if (!InitFormats(workbook.Get()) || !AddWorksheet("Statistics", title, workbook.Get(), &sheet)) return 0;
  worksheet_set_column(sheet, 0, 0, 3, nullptr);
  worksheet_set_column(sheet, 1, 1, 40, nullptr);
  worksheet_set_column(sheet, 2, 5, 20, nullptr);
  worksheet_write_string(sheet, 2, 1, "File Synchronization Commands", xls_formats_.Caption);
  const char* headers[] = {"Command", "Last Sync", "Sync Count", "Disk Space", "File Count"};
  for (lxw_col_t column = 0; column < std::size(headers); ++column) {
    worksheet_write_string(sheet, 4, column + 1, headers[column], xls_formats_.Header);
  }
  // Rows are fixed here instead of taken from xls_row_: caption in row 2, header in row 4, first
  // command in row 5. An empty history leaves just the header.
  lxw_row_t row = 5;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext(), ++row) {
    const DRX_SyncHistoryCmd* history = item->GetData();
    // FindReportCommand may give null for a history whose command is not found. The row is still
    // written then, with "NA" as its name.
    const CommandRow values = MakeCommandRow(*history, FindReportCommand(history->GetCommandId()));
    lxw_format* format = item->GetNext() == nullptr ? xls_formats_.LastCell : xls_formats_.Cell;
    // The name is shortened to 40, the same figure as the width set for column 1.
    worksheet_write_string(sheet, row, 1, DRX_BuildShortName(values.Name, 40).c_str(), format);
    // A history without tasks shows "NA NA" here, because date and time are "NA" separately.
    worksheet_write_string(sheet, row, 2, (values.Date + " " + values.Time).c_str(), format);
    worksheet_write_number(sheet, row, 3, history->GetSyncCount(), format);
    worksheet_write_string(sheet, row, 4, values.Space.c_str(), format);
    worksheet_write_string(sheet, row, 5, values.Files.c_str(), format);
  }
  // The detail sheets are made by the command histories, which lock and use their own formats and
  // row. Nothing below needs this object's Excel state any more.
  lock.unlock();
  // Only the value 1 adds the detail sheets; any other value gives the statistics alone.
  if (details == 1) {
    for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
      // A history without its command is left out here although it has a row in the statistics,
      // since the sheet takes its name and captions from the command.
      if (DRX_SyncCommand* command = FindReportCommand(item->GetData()->GetCommandId()); command != nullptr) {
        // Passing the open workbook picks the overload that only adds a sheet, so everything ends
        // up in one file. The two ones ask for both summary and tasks.
        item->GetData()->SaveReportXls(config_, command, 1, 1, workbook.Get());
      }
    }
  }
  // The commit comes last because the detail sheets belong to the same workbook.
  return CommitWorkbook(&workbook, fileName, "DRX_SyncHistory::SaveReportXls");
}
