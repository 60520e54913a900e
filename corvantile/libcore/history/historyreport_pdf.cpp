// The history reports in PDF: the table of all commands with its pie charts, and a
// command's summary frame, task table and line charts, drawn with the platform's PDF
// document classes. A document is written only by its final Save (atomically).
#include <cinttypes>
#include <string>

#include "libbase/drx_path.h"
#include "libbase/drx_pdf.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/run/usersettings.h"
#include "libcore/history/chartdata.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historyreport_util.h"
#include "libkrl/krl_config.h"

using namespace drx_history_report;

namespace {

// Draws the history reports into a PDF document object, either for one command or for all of them.
// Each public entry point sets up a document, fills it and saves it as the last step, while the
// overloads and helpers that take a document pointer only draw into it. That is how the report of
// all commands, after its table and pie charts, can append each command's frame, task table and
// line charts to the same document. Tables follow a fixed order of header, rows and close, and the
// column arrays below must match the order in which the row code adds its cells.
struct PdfColumn {
  u32 Width;  // 0: sized by the column's content
  const char* Caption;
};

// One entry for each cell that DRX_SyncHistory::SaveReportPdf adds to a row, in the same order.
// The first column has no caption because it holds the status mark of AddDataStatus.
constexpr PdfColumn kCommandColumns[] = {{0, ""},           {0, "Command"},    {0, "Last Sync"}, {0, "Sync Count"},
                                         {0, "Disk Space"}, {0, "File Count"}, {0, "Errors"}};
constexpr PdfColumn kSummaryColumns[] = {{120, "Property"}, {180, "Value"}};
// Nine columns for the nine cells SaveReportPdfTasks adds to a row. A column added or moved here
// needs the same change there, since cells are matched to columns only by their order.
constexpr PdfColumn kTaskColumns[] = {{0, ""},           {0, "Date"},         {0, "Time"},
                                      {0, "Status"},     {0, "Errors"},       {0, "Total Data"},
                                      {0, "Synchronized"}, {0, "Free Space"}, {0, "Process Time"}};

// Opens the table's header with its columns and closes it; failures are reported with
// `where` ("Class::Method").
template <size_t N>
int OpenPdfTable(DRX_PdfTable* table, const PdfColumn (&columns)[N], const char* where) {
  if (!table->OpenHeader(18)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot open PDF table header.", where);
    return 0;
  }
  // N comes from the array itself, so the number of columns cannot drift from the table passed in.
  // Columns are added only while the header is open.
  for (const PdfColumn& column : columns) table->AddColumn(column.Width, column.Caption);
  if (!table->CloseHeader()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot close PDF table header.", where);
    return 0;
  }
  return 1;
}

// Closes the table and turns a failure into a report under the caller's name, so callers can
// return its result directly.
int ClosePdfTable(DRX_PdfTable* table, const char* where) {
  if (table->Close()) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: Cannot close PDF table.", where);
  return 0;
}

// The text is copied into the returned string because the buffer ends with this function.
std::string Today() {
  char date[DRX_MAX_NAME];
  DRX_GetDateStringEx(date, sizeof date, "-");
  return date;
}

// The Y labels' unit of a command's line chart.
const char* LineChartSuffix(u32 mode) {
  // The suffixes begin with a blank because they are meant to follow a number. Nothing here
  // converts values, so each unit has to agree with the scale in which BuildTasksHistory delivers
  // the series for that mode.
  switch (mode) {
    case DRX_CHART_TOTAL_SPACE:
    case DRX_CHART_SYNC_SPACE:
      return " MB";
    case DRX_CHART_TOTAL_FILES:
    case DRX_CHART_SYNC_FILES:
      return " Files";
    case DRX_CHART_SYNC_ERRORS:
      return " Errors";
    case DRX_CHART_FREE_SPACE:
      return " GB";
    default:
      return "";
  }
}

// Legend fields of a point's label "<date> <time>": time under `timeName`, then the date.
void AddPointLegend(DRX_PdfLineChart* chart, const char* label, const char* timeName) {
  // A null label is read as empty text. It then yields no tokens, and the legend gets no fields
  // for that point.
  const std::string_view text = label != nullptr ? label : "";
  size_t position = 0;
  std::string date, time;
  // The position runs on from the first token to the second. Both must be found before anything is
  // added, so a label with only a date adds neither field.
  if (DRX_GetToken1(text, &position, &date) && DRX_GetToken1(text, &position, &time)) {
    chart->AddLegendField(timeName, time.c_str());
    chart->AddLegendField("Date:", date.c_str());
  }
}

}  // namespace

// ======================= one command's history =======================

int DRX_SyncHistoryCmd::SaveReportPdf(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_SyncCommand* command,
                                      int summary, int tasks, const char* fileName) {
  // Checked first because the command's name is already needed for the page header.
  if (command == nullptr || fileName == nullptr) return 0;
  DRX_PdfDocument document;
  document.SetHeaderLeft(DRX_Format("%s - File Sync History", command->GetName()).c_str());
  document.SetHeaderRight(Today().c_str());
  document.SetFooterLeft(ProductTypeName(config).c_str());
  document.SetFooterRight(config != nullptr ? config->GetProductPageUrl() : "");
  if (!document.Init(DRX_PDF_A4_PORTRAIT, "File Synchronization History", ProductName(config).c_str(),
                     kPdfKeywords, DefaultFont(userConfig).c_str(), CaptionFont(userConfig).c_str())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SaveReportPdf: Cannot init PDF document.");
    return 0;
  }
  if (!SaveReportPdf(config, userConfig, command, summary, tasks, &document)) return 0;
  if (!document.Save(fileName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SaveReportPdf: Cannot save PDF document - %s", fileName);
    return 0;
  }
  return 1;
}

// Draws into a document the caller owns and does not save it. It serves both a command's own
// report and the detail part of the report of all commands.
int DRX_SyncHistoryCmd::SaveReportPdf(KRL_Config* /*config*/, KRL_ConfigUser* /*userConfig*/,
                                      DRX_SyncCommand* command, int summary, int tasks, DRX_PdfDocument* document) {
  if (command == nullptr || document == nullptr) return 0;
  if (summary && !SaveReportPdfSummaryExt(command, document)) return 0;
  if (tasks) {
    if (!SaveReportPdfTasks(command, document)) return 0;
    // The loop steps through the mode codes by number, so the line chart modes must stay
    // consecutive between these two ends. A new code placed between them is drawn too and needs a
    // case in LineChartSuffix for its unit.
    for (u32 mode = DRX_CHART_TOTAL_SPACE; mode <= DRX_CHART_FREE_SPACE; ++mode) {
      SaveReportPdfTasksLineChart(command, mode, document);
    }
  }
  return 1;
}

// Draws the totals as a frame with two name and value pairs to a row. It does not test its
// arguments; SaveReportPdf has done so before calling.
int DRX_SyncHistoryCmd::SaveReportPdfSummaryExt(DRX_SyncCommand* command, DRX_PdfDocument* document) {
  DRX_PdfStatusFrame frame(document, DRX_Format("%s - File Sync History", command->GetName()).c_str(), 0);
  auto row = [&frame](const char* name1, const std::string& value1, const char* name2, const std::string& value2) {
    // A row the frame cannot supply is left out, and the rest of the frame is still drawn.
    if (DRX_PdfStatusRow* added = frame.AddRow(); added != nullptr) {
      added->AddField(name1, value1.c_str(), nullptr);
      added->AddField(name2, value2.c_str(), nullptr);
    }
  };
  std::string source, destination;
  if (GetFirstPair(command, &source, &destination)) row("Source Dir:", source, "Destination Dir:", destination);
  row("Total Sync Files:", std::to_string(sync_files_), "Total Sync Space:", DRX_FormatSize(sync_space_));
  row("Total Sync Tasks:", std::to_string(sync_count_), "Total Sync Errors:", std::to_string(sync_errors_));
  if (DRX_SyncHistoryTask* newest = GetNewestTask(); newest != nullptr) {
    // The list runs from the oldest task at the head to the newest at the tail. A newest task
    // implies a head, and with a single task both columns show the same values.
    const DRX_SyncHistoryTask* oldest = tasks_.GetHead()->GetData();
    row("First Sync Time:", TaskDateTime(oldest), "Last Sync Time:", TaskDateTime(newest));
    row("First Free Space:", DRX_FormatSize(oldest->GetFreeDiskSpace()), "Last Free Space:",
        DRX_FormatSize(newest->GetFreeDiskSpace()));
  }
  if (!frame.Close()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SaveReportPdfSummaryExt: Cannot close PDF frame.");
    return 0;
  }
  return 1;
}

// The plain two-column form of the summary, filled from the same record that the text and CSV
// reports use, so a field added to that record appears here without a change.
int DRX_SyncHistoryCmd::SaveReportPdfSummary(DRX_SyncCommand* command, DRX_PdfDocument* document) {
  if (command == nullptr || document == nullptr) return 0;
  constexpr const char* kWhere = "DRX_SyncHistoryCmd::SaveReportPdfSummary";
  DRX_PdfTable table(document, DRX_Format("%s - File Sync History", command->GetName()).c_str(), 1);
  if (!OpenPdfTable(&table, kSummaryColumns, kWhere)) return 0;
  DRX_ConfigObj record("Summary");
  BuildCommandSummary(command, &record);
  ForEachSummaryField(&record, [&table](const std::string& name, const std::string& value) {
    table.AddTextRow(name.c_str(), value.c_str());
  });
  return ClosePdfTable(&table, kWhere);
}

int DRX_SyncHistoryCmd::SaveReportPdfTasks(DRX_SyncCommand* command, DRX_PdfDocument* document) {
  // No tasks is a success without a table, not an error, so the report goes on.
  if (tasks_.Count() == 0) return 1;
  constexpr const char* kWhere = "DRX_SyncHistoryCmd::SaveReportPdfTasks";
  DRX_PdfTable table(document, DRX_Format("%s - File Sync Tasks", command->GetName()).c_str(), 1);
  if (!OpenPdfTable(&table, kTaskColumns, kWhere)) return 0;
  // Walks from the tail so that the newest task stands in the top row.
  for (auto* item = tasks_.GetTail(); item != nullptr; item = item->GetPrev()) {
    DRX_SyncHistoryTask* task = item->GetData();
    if (!table.OpenRow()) return 0;
    table.AddDataStatus(task->GetRepStatus());
    table.AddDataText(task->GetDateString().c_str());
    table.AddDataText(task->GetTimeString().c_str());
    table.AddDataText(task->GetStatusString());
    table.AddDataString("%" PRIu32, task->GetErrorCount());
    table.AddDataText(SizeAndFiles(task->GetTotalSpace(), task->GetTotalFiles()).c_str());
    table.AddDataText(SizeAndFiles(task->GetSyncSpace(), task->GetSyncFiles()).c_str());
    table.AddDataText(DRX_FormatSize(task->GetFreeDiskSpace()).c_str());
    table.AddDataText(DRX_FormatTime(task->GetProcessTime()).c_str());
    if (!table.CloseRow()) return 0;
  }
  return ClosePdfTable(&table, kWhere);
}

int DRX_SyncHistoryCmd::SaveReportPdfTasksLineChart(DRX_SyncCommand* command, u32 mode, DRX_PdfDocument* document) {
  DRX_List<double> series;
  double minimum = 0, maximum = 0, average = 0;
  // A line needs at least two points. With fewer, or without a series for this mode, the chart is
  // skipped and counted as done.
  if (!BuildTasksHistory(mode, &series, &minimum, &maximum, &average) || series.Count() < 2) return 1;
  const std::string title = DRX_Format("%s - %s", command->GetName(), DRX_GetChartModeTitle(mode));
  DRX_PdfLineChart chart(document, title.c_str(), 100);
  chart.SetLegendWidth(140);
  // Leaves a margin of 10 units below and above the curve, but never starts below zero. A minimum
  // of 35 gives 25, a minimum of 4 gives 0, and a maximum of 35 gives 45.
  chart.SetMinValue(minimum - 10 < 0 ? 0 : minimum - 10);
  chart.SetMaxValue(maximum + 10);
  chart.SetYLabelsSuffix(LineChartSuffix(mode));
  chart.AddLegendField("Average:", DRX_FormatChartValue(mode, average).c_str());
  chart.AddLegendField("Minimum:", DRX_FormatChartValue(mode, minimum).c_str());
  chart.AddLegendField("Maximum:", DRX_FormatChartValue(mode, maximum).c_str());
  // Each point's name is its date and time label, so the two ends of the series give the period
  // the chart covers.
  AddPointLegend(&chart, series.GetHead()->GetName(), "From:");
  AddPointLegend(&chart, series.GetTail()->GetName(), "To:");
  for (auto* point = series.GetHead(); point != nullptr; point = point->GetNext()) {
    if (!chart.AddValue(point->GetData(), point->GetName())) return 0;
  }
  return chart.Close() ? 1 : 0;
}

// ======================= the history of all commands =======================

int DRX_SyncHistory::SaveReportPdf(const char* title, u32 details, const char* fileName) {
  if (fileName == nullptr) return 0;
  if (title == nullptr) title = "";
  KRL_ConfigUser* userConfig = user_config_;
  DRX_PdfDocument document;
  document.SetHeaderLeft(title);
  document.SetHeaderRight(Today().c_str());
  document.SetFooterLeft(ProductName(config_).c_str());
  document.SetFooterRight(config_ != nullptr ? config_->GetReportVendorInfo() : "");
  if (!document.Init(DRX_PDF_A4_PORTRAIT, title, ProductName(config_).c_str(), kPdfKeywords,
                     DefaultFont(userConfig).c_str(), CaptionFont(userConfig).c_str())) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReportPdf: Cannot init PDF document.");
    return 0;
  }
  constexpr const char* kWhere = "DRX_SyncHistory::SaveReportPdf";
  DRX_PdfTable table(&document, title, 1);
  if (!OpenPdfTable(&table, kCommandColumns, kWhere)) return 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncHistoryCmd* history = item->GetData();
    // The command may be null here when its id is not found; the history entry still gets its row.
    const CommandRow row = MakeCommandRow(*history, FindReportCommand(history->GetCommandId()));
    if (!table.OpenRow()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReportPdf: Cannot open PDF table row.");
      return 0;
    }
    table.AddDataStatus(row.RepStatus);
    table.AddDataText(DRX_BuildShortName(row.Name, 40).c_str());
    table.AddDataText((row.Date + " " + row.Time).c_str());
    table.AddDataString("%" PRIu32, history->GetSyncCount());
    table.AddDataText(row.Space.c_str());
    table.AddDataText(row.Files.c_str());
    table.AddDataText(row.Errors.c_str());
    if (!table.CloseRow()) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReportPdf: Cannot close PDF table row.");
      return 0;
    }
  }
  // The table has to be finished before the pie charts are drawn into the same document.
  if (!ClosePdfTable(&table, kWhere)) return 0;
  // Relies on consecutive mode codes, as the line charts do. Here a chart that fails ends the
  // whole report before anything is saved.
  for (u32 mode = DRX_CHART_SYNC_COUNT; mode <= DRX_CHART_SYNC_ERRORS; ++mode) {
    if (!SavePdfPieChart(&document, mode)) return 0;
  }
  // Only the value 1 asks for details; another nonzero value gives the table and pie charts alone.
  if (details == 1) {
    document.AddPage();
    for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
      // Entries without a matching command have no detail part, because the drawing code needs the
      // command for its name and directories.
      if (DRX_SyncCommand* command = FindReportCommand(item->GetData()->GetCommandId()); command != nullptr) {
        item->GetData()->SaveReportPdf(config_, userConfig, command, 1, 1, &document);
      }
    }
  }
  if (!document.Save(fileName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReportPdf: Cannot save PDF document - %s", fileName);
    return 0;
  }
  return 1;
}

int DRX_SyncHistory::SavePdfPieChart(DRX_PdfDocument* document, u32 mode) {
  // Chooses how the chart treats its values: as sizes for the two space modes, as plain numbers
  // for the others.
  const u32 kind = mode == DRX_CHART_TOTAL_SPACE || mode == DRX_CHART_SYNC_SPACE ? DRX_PDF_VALUE_SIZE
                                                                                 : DRX_PDF_VALUE_NUMBER;
  DRX_PdfPieChart chart(document, GetChartModeDescription(mode), kind, 120, 75);
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncHistoryCmd* history = item->GetData();
    const u64 value = history->GetChartValue(mode);
    // A zero value would be a slice without area, so the command is left out of this chart; it may
    // still appear in the chart of another mode.
    if (value == 0) continue;
    const DRX_SyncCommand* command = FindReportCommand(history->GetCommandId());
    if (command == nullptr) continue;
    if (!chart.AddValue(command->GetName(), static_cast<double>(value), 0.0)) return 0;
  }
  return chart.Close() ? 1 : 0;
}
