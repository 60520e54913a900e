// The web interface's pages of what the sync runs left behind: a command's sync errors (shown
// and saved for download), the statistics pie over all commands and its saved report, and a
// command's sync history with its line chart. None of them changes the configuration.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <functional>
#include <cinttypes>

#include "corvans/web/websrv.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libcore/config/syncconfiguser.h"
#include "libcore/engine/syncmanager.h"
#include "libcore/history/chartdata.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historytask.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_processlog.h"

namespace {

// Builds the pages about past sync runs from two sources: a task's process log, copied out by
// CopyProcessLog, for the error pages, and the configuration's sync history, read inside
// ReadConfiguration, for the statistics and history pages. For the history chart, the posted
// chart_mode selects one value of each kept task record. BuildHistoryChartData collects these with
// their minimum, maximum and average, ScaleSpace picks a unit for disk space, and the page puts
// the points into hidden tables beside the chart. The two save pages write a report file and offer
// it for download.
struct Choice {
  u32 value;
  const char* label;
};
// The values are the chart modes that come back as chart_mode and go to the chart builders. Mode 0
// is offered only for the statistics pie; the history chart starts at 1, because a single record
// has no number of operations to plot.
constexpr Choice kStatisticsModes[] = {
    {0, "Show Total Number of Sync Operations"}, {1, "Show Total Disk Space"},       {2, "Show Total File Count"},
    {3, "Show Synchronized Disk Space"},         {4, "Show Synchronized File Count"}, {5, "Show Number of Sync Errors"},
};

// The report formats offered, in the order shown.
struct ReportFormat {
  // The form posts this number, and it is then passed to both the extension lookup and the report
  // writer, so a new entry must be a format that both know.
  u32 format;
  const char* label;
};
constexpr ReportFormat kReportFormats[] = {
    {6, "PDF Report"}, {9, "Excel Report"}, {0, "HTML Report"}, {1, "Text Report"}, {2, "CSV Report"}, {5, "XML Report"},
};

constexpr const char* kDefaultReportTitle = "File Synchronization Statistics Report";

// The selector of a chart mode that submits its form on change.
template <size_t N>
void AddModeSelect(DRX_HttpPage* page, const Choice (&choices)[N], u32 first, u32 current) {
  page->AddString("<select name='chart_mode' id='chart_mode' class='chart_mode' onchange='this.form.submit()'>");
  for (const Choice& choice : choices) {
    // Leaves out the modes below `first`. The history page passes 1, which drops mode 0, the one
    // that BuildHistoryChartData refuses.
    if (choice.value < first) continue;
    page->AddString("<option value='%" PRIu32 "'%s>%s</option>", choice.value, choice.value == current ? " selected" : "",
                    choice.label);
  }
  page->AddString("</select>");
}

// The posted "chart_mode" of a POST; `fallback` for a GET or a field that is not a number.
u32 PostedChartMode(DRX_WebData* data, u32 fallback) {
  if (data->request->method != DRX_HTTP_POST) return fallback;
  std::string text;
  // Nine digits at most, so the largest value, 999999999, fits a u32 and std::stoul cannot throw.
  // The range of modes is not checked here: the statistics page turns a mode above 5 into 0, and
  // the history chart refuses it.
  if (!data->request->form.GetField("chart_mode", &text) || text.empty() || text.size() > 9 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return fallback;
  }
  return static_cast<u32>(std::stoul(text));
}

// A copy of the process log of a command's task; 0 when the command has no task.
int CopyProcessLog(DRX_CommandService* service, u32 commandId, DRX_ProcessLog* copy) {
  // The log is carried over as a record: serialized inside the ReadTask callback, then read into
  // `copy` after it. The pages can walk the copy while they write their output, without holding on
  // to the task or its engine.
  DRX_ConfigObj record("ProcessLog");
  int serialized = 0;
  // ReadTask's own result is kept for whether the task was found, so the result of serializing is
  // stored apart, and both must hold before the record is read back.
  const int found = service->ReadTask(commandId, [&](DRX_SyncTask* task) {
    serialized = task->GetEngine()->GetProcessLog()->Serialize(&record);
  });
  return found && serialized && copy->Deserialize(&record);
}

// The icon of a kept task record by its status.
const char* TaskIcon(u32 status) {
  switch (status) {
    case 0:
    case 24: return "error_16px.png";
    case 1: return "ready_16px.png";
    case 17:
    case 22: return "warning_16px.png";
    default: return "ask_16px.png";
  }
}

std::string FilesText(u64 files, u64 bytes) {
  return DRX_Format("%" PRIu64 " Files, %s", files, DRX_FormatSize(bytes).c_str());
}

// One point of a command's history chart.
struct ChartPoint {
  std::string label;  // "<date> <time>"
  std::string date;
  std::string time;
  double value;
};

struct ChartSeries {
  std::vector<ChartPoint> points;
  // These three figures and the points share one unit, so a change of unit must divide all of them
  // alike.
  double minimum = 0;
  double maximum = 0;
  double average = 0;
  const char* unit = "";
};

// The chart modes whose values are disk space, in bytes until a unit is chosen.
bool IsSpaceMode(u32 mode) { return mode == 1 || mode == 3; }

// Puts a series of disk space (bytes) into the largest unit that keeps its maximum at or
// above 1 (bytes when the maximum is below a kilobyte), so that values below a megabyte do
// not all read "0 MB".
void ScaleSpace(ChartSeries* series) {
  static constexpr const char* kSizeUnits[] = {"Bytes", "KB", "MB", "GB", "TB"};
  size_t unit = 0;
  double divisor = 1;
  // A maximum of 5242880 bytes gives 5120, then 5, then about 0.005 on the next try, so the loop
  // stops with divisor 1048576 and MB. The first part of the test ends the search at TB, where
  // larger values simply keep a number above 1024. A maximum of 0 stays in bytes.
  while (unit + 1 < std::size(kSizeUnits) && series->maximum / (divisor * 1024) >= 1) {
    divisor *= 1024;
    ++unit;
  }
  for (ChartPoint& point : series->points) point.value /= divisor;
  series->minimum /= divisor;
  series->maximum /= divisor;
  series->average /= divisor;
  series->unit = kSizeUnits[unit];
}

}  // namespace

// The chart points of a command's kept task records, oldest first, for chart mode 1 to 5, with
// their unit (disk space in the unit that fits its maximum); 0 for any other mode. The caller
// holds the configuration lock (shared).
static int BuildHistoryChartData(DRX_SyncHistoryCmd* history, u32 mode, ChartSeries* series) {
  series->points.clear();
  // `mode` indexes both `values` and `kCountUnits`, which have six entries, so it is checked
  // before either is used. Entry 0 of both is a filler that keeps mode and index equal.
  if (mode < 1 || mode > 5) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncWebSrv::BuildHistoryChartData: invalid chart mode - %" PRIu32, mode);
    return 0;
  }
  // The first record replaces these starting values: the minimum falls from DBL_MAX, and the
  // maximum rises from 0, which is low enough because counts and sizes are not negative.
  double minimum = DBL_MAX, maximum = 0, sum = 0;
  for (auto* item = history->GetTaskList()->GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncHistoryTask* task = item->GetData();
    // The order must match the labels in kStatisticsModes: mode 4, for one, takes the count of
    // synchronized files.
    const double values[] = {0,
                             static_cast<double>(task->GetTotalSpace()),
                             static_cast<double>(task->GetTotalFiles()),
                             static_cast<double>(task->GetSyncSpace()),
                             static_cast<double>(task->GetSyncFiles()),
                             static_cast<double>(task->GetErrorCount())};
    const double value = values[mode];
    const std::string date = task->GetDateString();
    const std::string time = task->GetTimeString();
    series->points.push_back({date + " " + time, date, time, value});
    sum += value;
    minimum = std::min(minimum, value);
    maximum = std::max(maximum, value);
  }
  const size_t count = series->points.size();
  // With no records the minimum would still be DBL_MAX and the average a division by zero, so all
  // three become 0.
  series->minimum = count == 0 ? 0 : minimum;
  series->maximum = count == 0 ? 0 : maximum;
  series->average = count == 0 ? 0 : sum / static_cast<double>(count);
  static constexpr const char* kCountUnits[] = {"", "", "Files", "", "Files", "Errors"};
  // Modes 1 and 3 are blank in the table because ScaleSpace sets their unit. It has to run last,
  // once the minimum, maximum and average are there to be divided.
  series->unit = kCountUnits[mode];
  if (IsSpaceMode(mode)) ScaleSpace(series);
  return 1;
}

// Lists the entries of the task's process log from a private copy. A command without a task, a log
// that cannot be copied and a log without entries all get the same information page.
int DRX_SyncWebSrv::SyncErrorsPage(DRX_WebData* data) {
  u32 id = 0;
  std::string name;
  if (!FindCommandName(data, &id, &name)) return CommandIdRefusal(data);
  DRX_ProcessLog log(nullptr, nullptr);
  DRX_HttpPage* page = data->Page();
  // Warnings (special files passed over) are listed with the errors, each with its own icon.
  if (!CopyProcessLog(service_, id, &log) || log.GetOperationList()->Count() == 0) {
    return InfoPage(data, "No file synchronization errors to display.");
  }
  if (!page->OpenPage(name.c_str()) || !AddPageHeader(data)) return 0;
  page->AddString("<div style='margin-top: 100px;' class='caption'>File Synchronization Errors</div>");
  OpenListTable(page, "sync_errors", "sync_errors",
                {{"", 28}, {"Date", 100}, {"Time", 80}, {"Description", 350}, {"Name", 0}});
  DRX_List<DRX_ProcessOp*>* operations = log.GetOperationList();
  const size_t count = operations->Count();
  size_t i = 0;
  for (auto* item = operations->GetHead(); item != nullptr; item = item->GetNext(), ++i) {
    const DRX_ProcessOp* op = item->GetData();
    page->AddString("<tr class='%s'><td><img src='resources/%s_16px.png'></td><td>%s</td><td>%s</td>"
                    "<td>%s</td><td>%s</td></tr>",
                    RowClass(i, count, "mr"), op->IsWarning() ? "warning" : "error", DRX_HtmlText(op->GetDate()).c_str(), DRX_HtmlText(op->GetTime()).c_str(),
                    DRX_HtmlText(op->GetDescription()).c_str(), DRX_HtmlText(op->GetName()).c_str());
  }
  CloseListTable(page);
  AddToolbar(page, {{"Save", DRX_Format("save_sync_errors?sid=%s&cid=%" PRIu32, DRX_UrlEncode(data->sid).c_str(), id)},
                    {"Close", ""}});
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::SaveSyncErrorsPage(DRX_WebData* data) {
  u32 id = 0;
  std::string name;
  if (!FindCommandName(data, &id, &name)) return CommandIdRefusal(data);
  DRX_ProcessLog log(nullptr, nullptr);
  if (!CopyProcessLog(service_, id, &log) || log.GetOperationList()->Count() == 0) {
    return InfoPage(data, "No file synchronization errors to save.");
  }
  const std::string file = std::string(KRL_GetProductSName(product_type_)) + "_errors.txt";
  // The lambda writes the report to the path it is given. It refers to `log` on this stack frame,
  // so it must not be kept for use after the page has returned.
  return OfferDownload(data, file, [&log](const char* path) { return log.SaveTextReport(path); },
                       "Download the errors log file: ", "Cannot save sync errors log file.");
}

int DRX_SyncWebSrv::ViewStatisticsPage(DRX_WebData* data) {
  u32 mode = PostedChartMode(data, 0);
  if (mode > 5) mode = 0;
  DRX_HttpPage* page = data->Page();
  DRX_List<double> points;
  int commands = 0, statistics = 0;
  // Only what the page needs is taken out during the read: the two flags that choose between the
  // messages, and the chart points. The page is written after the read has ended.
  service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
    DRX_SyncHistory* history = user->GetSyncHistory();
    commands = user->GetCommandList()->Count() > 0;
    statistics = history->Count() > 0 && history->GetTotalSyncCount() > 0 && history->GetTotalTaskCount() > 0 &&
                 history->BuildChartData(mode, 52, &points);
    return 1;
  });
  if (!commands || !statistics) {
    return InfoPage(data, commands ? "No file synchronization statistics to display."
                                   : "No file synchronization commands configured.");
  }
  for (const char* script : {"resources/raphael-min.js", "resources/g.raphael-min.js", "resources/g.pie-min.js",
                             "resources/view_statistics.js"}) {
    page->AddScript(script, "text/javascript");
  }
  page->SetBodyAttributes("onload='updatePieCharts()'");
  if (!page->OpenPage("File Synchronization Statistics") || !AddPageHeader(data)) return 0;
  page->AddString("<div style='margin-top: 100px;' class='caption'>File Synchronization Statistics</div>");
  page->AddString("<div id='chart'></div>");
  if (points.Count() > 0) {
    page->AddString("<table id='chart_data' style='display: none;'>");
    for (auto* item = points.GetHead(); item != nullptr; item = item->GetNext()) {
      page->AddString("<tr><td>%s</td><td>%.2f</td></tr>",
                      DRX_HtmlText(item->GetName() != nullptr ? item->GetName() : "").c_str(), item->GetData());
    }
    page->AddString("</table>");
  }
  const std::string sid = DRX_UrlEncode(data->sid);
  page->AddString("<form method='POST' action='view_statistics?sid=%s'><div class='toolbar'>", sid.c_str());
  page->AddString("<input type='button' value='Save' onClick=\"window.location = 'save_statistics?sid=%s';\">",
                  sid.c_str());
  AddModeSelect(page, kStatisticsModes, 0, mode);
  page->AddString("<input type='button' value='Close' onClick=\"window.location = 'status?sid=%s';\">", sid.c_str());
  page->AddString("</div></form>");
  return AddPageFooter(data);
}

// A GET shows the report form; a POST checks its fields, writes the report and shows a page with
// the link. The field checks come before the file is written, so a refused form leaves no report
// behind.
int DRX_SyncWebSrv::SaveStatisticsPage(DRX_WebData* data) {
  static constexpr const char* kTitle = "Save File Synchronization Statistics Report";
  const std::string sid = DRX_UrlEncode(data->sid);
  DRX_HttpPage* page = data->Page();
  if (data->request->method == DRX_HTTP_GET) {
    if (!OpenFormPage(data, kTitle, "save_statistics?sid=" + sid)) return 0;
    page->AddString("<table class='dialog'><tr><th colspan=2>%s</th></tr>", kTitle);
    page->AddString("<tr><td>Report Title:</td><td><input type='text' class='entry' name='report_title' "
                    "maxlength=130 value='%s'></td></tr>",
                    kDefaultReportTitle);
    page->AddString("<tr><td>Report Type:</td><td><select name='report_mode'><option value='0'>Summary Report</option>"
                    "<option value='1'>Detailed Report</option></select></td></tr>");
    page->AddString("<tr><td>Report Format:</td><td><select name='report_format'>");
    for (const ReportFormat& format : kReportFormats) {
      page->AddString("<option value='%" PRIu32 "'>%s</option>", format.format, format.label);
    }
    page->AddString("</select></td></tr></table>");
    return CloseFormPage(data);
  }
  if (data->request->method != DRX_HTTP_POST) return 1;
  if (!CheckPostToken(data)) return 1;
  DRX_ConfigObj* form = &data->request->form;
  std::string title, modeText, formatText;
  // A blank title is replaced by the default, while one over the form's limit of 130 characters is
  // refused and not cut.
  if (!form->GetField("report_title", &title) || title.empty()) title = kDefaultReportTitle;
  if (title.size() > 130) return ErrorPage(data, "The report title is longer than 130 characters.");
  u32 details = 0;
  // A missing report type means the summary report; one that is sent must be exactly 0 or 1.
  if (form->GetField("report_mode", &modeText)) {
    if (modeText != "0" && modeText != "1") return ErrorPage(data, "Invalid report type - " + modeText);
    details = modeText == "1" ? 1 : 0;
  }
  if (!form->GetField("report_format", &formatText)) return ErrorPage(data, "Cannot get report format post data.");
  const ReportFormat* chosen = nullptr;
  for (const ReportFormat& format : kReportFormats) {
    // The texts are compared, so "6" selects PDF while "06" matches nothing and is refused. The
    // loop variable must stay a reference: `chosen` points into the static table and would dangle
    // if it pointed at a copy made by the loop.
    if (formatText == std::to_string(format.format)) chosen = &format;
  }
  if (chosen == nullptr) {
    if (!page->OpenPage("") || !AddPageHeader(data)) return 0;
    AddErrorMessage(page, 200, 0, "Invalid report format - %s", DRX_HtmlText(formatText).c_str());
    return AddPageFooter(data);
  }
  char host[DRX_MAX_NAME] = "";
  DRX_GetHostName(host, sizeof(host));
  std::string file = DRX_Format("%s_report_%s.%s", report_prefix_.c_str(), host, KRL_GetReportFileExtension(chosen->format));
  // One plain name: blanks (and anything else a download name cannot hold) become "_".
  for (char& c : file) {
    // The cast is needed because isalnum is undefined for negative values other than EOF, which
    // bytes above 127 become where char is signed. A host called "lab (2)" appears as "lab__2_" in
    // the file name.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
  }
  // The report is written inside ReadConfiguration, so the history stays readable until the file
  // is finished. The result is handed back so that a failed save reaches PublishDownload.
  const auto write = [&](const char* path) {
    return service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) {
      return user->GetSyncHistory()->SaveReport(title.c_str(), chosen->format, details, path);
    });
  };
  std::string link;
  if (!PublishDownload(file, write, data->sid, &link)) return ErrorPage(data, "Cannot save statistics report file.");
  DRX_Report()(DRX_LEVEL_INFO, "Web: statistics report saved - %s", file.c_str());
  if (!page->OpenPage(kTitle) || !AddPageHeader(data)) return 0;
  page->AddString("<table class='dialog'><tr><th>%s</th></tr>", kTitle);
  page->AddString("<tr><td><center><a href='%s'>%s</a></center></td></tr></table>", DRX_HtmlAttr(link).c_str(),
                  DRX_HtmlText(file).c_str());
  AddToolbar(page, {{"Close", "view_statistics?sid=" + sid}});
  return AddPageFooter(data);
}

int DRX_SyncWebSrv::SyncHistoryPage(DRX_WebData* data) {
  u32 id = 0;
  std::string name;
  if (!FindCommandName(data, &id, &name)) return CommandIdRefusal(data);
  const std::string sid = DRX_UrlEncode(data->sid);
  const u32 mode = PostedChartMode(data, 1);
  DRX_HttpPage* page = data->Page();
  // The history is read under the configuration's lock for the whole page.
  return service_->ReadConfiguration([&](DRX_SyncConfigUser* user, KRL_Config*) -> int {
    DRX_SyncHistoryCmd* history = user->GetSyncHistory()->GetCommandHistory(id);
    if (history == nullptr || history->GetSyncCount() == 0) {
      return InfoPage(data, "No file synchronization history to display.");
    }
    DRX_List<DRX_SyncHistoryTask*>* tasks = history->GetTaskList();
    // The totals do not depend on the kept records: the sync count can be above 0 while `kept` is
    // 0. The newest record may therefore be missing, and the parts below test `kept` first.
    const u32 kept = tasks->Count();
    // A single point makes no line, so the chart scripts are added from two records on. This
    // condition must agree with the one that writes the chart further down, since the scripts and
    // the onload call belong to the tables written there.
    if (kept > 1) {
      page->AddScript("resources/flotr2.min.js", "text/javascript");
      page->AddScript("resources/sync_history.js", "text/javascript");
      page->SetBodyAttributes("onload='updateHistoryChart()'");
    }
    const std::string title = "Sync History - " + DRX_BuildShortName(name, 28);
    if (!page->OpenPage(title.c_str()) || !AddPageHeader(data)) return 0;
    page->AddString("<div style='margin-top: 100px;' class='caption'>%s</div>", DRX_HtmlText(title).c_str());

    // The totals beside the newest record's values.
    const DRX_SyncHistoryTask* newest = kept > 0 ? tasks->GetTail()->GetData() : nullptr;
    // Gives NA for each latest value when no record is kept, so the lambdas passed to it can use
    // the record without a null test.
    const auto last = [newest](const std::function<std::string(const DRX_SyncHistoryTask*)>& value) {
      return newest == nullptr ? std::string("NA") : value(newest);
    };
    // Each row holds its two halves as finished HTML cells that go into the page unchanged, so
    // text that needs escaping must be escaped while the row is built.
    const std::pair<std::string, std::string> kSummary[] = {
        {DRX_Format("<td>Total Sync Tasks:</td><td>%" PRIu32 "</td>", history->GetSyncCount()),
         "<td>Last Sync Date:</td><td>" +
             DRX_HtmlText(last([](auto* t) { return t->GetDateString() + " " + t->GetTimeString(); })) + "</td>"},
        {DRX_Format("<td>Total Sync Files:</td><td>%" PRIu64 "</td>", history->GetSyncFiles()),
         "<td>Last Sync Files:</td><td>" + last([](auto* t) { return std::to_string(t->GetSyncFiles()); }) + "</td>"},
        {"<td>Total Sync Space:</td><td>" + DRX_FormatSize(history->GetSyncSpace()) + "</td>",
         "<td>Last Sync Space:</td><td>" + last([](auto* t) { return DRX_FormatSize(t->GetSyncSpace()); }) + "</td>"},
        {DRX_Format("<td>Total Sync Errors:</td><td>%" PRIu32 "</td>", history->GetSyncErrors()),
         "<td>Last Sync Errors:</td><td>" + last([](auto* t) { return std::to_string(t->GetErrorCount()); }) + "</td>"},
    };
    page->AddString("<table class='history_summary'>");
    for (const auto& [total, latest] : kSummary) page->AddString("<tr>%s%s</tr>", total.c_str(), latest.c_str());
    page->AddString("</table>");

    if (kept > 1) {
      ChartSeries series;
      // Fails for a posted mode outside 1 to 5. The page is already open with its summary written,
      // so the message is added to it and the footer closes it.
      if (!BuildHistoryChartData(history, mode, &series)) {
        AddInfoMessage(page, 200, 1, "Cannot build sync history chart data.");
        return AddPageFooter(data);
      }
      const char* unit = series.unit;
      // Both ends exist because this branch needs more than one record, and each record gives one
      // point. The list runs from oldest to newest, so they are the start and end of the period
      // shown.
      const ChartPoint& first = series.points.front();
      const ChartPoint& lastPoint = series.points.back();
      page->AddString("<form method='POST' action='sync_history?sid=%s&cid=%" PRIu32 "'>", sid.c_str(), id);
      page->AddString("<div class='toolbar'>Sync History Chart Mode: ");
      AddModeSelect(page, kStatisticsModes, 1, mode);
      page->AddString("</div></form>");
      page->AddString("<table class='history_chart'><tr><td><table>");
      page->AddString("<tr><th colspan=2>Statistics</th></tr>");
      page->AddString("<tr><td>Maximum:</td><td>%.0f %s</td></tr>", series.maximum, unit);
      page->AddString("<tr><td>Minimum:</td><td>%.0f %s</td></tr>", series.minimum, unit);
      page->AddString("<tr><td>Average:</td><td>%.0f %s</td></tr>", series.average, unit);
      page->AddString("<tr><td>From:</td><td>%s</td></tr>", DRX_HtmlText(first.time).c_str());
      page->AddString("<tr><td>Date:</td><td>%s</td></tr>", DRX_HtmlText(first.date).c_str());
      page->AddString("<tr><td>To:</td><td>%s</td></tr>", DRX_HtmlText(lastPoint.time).c_str());
      page->AddString("<tr><td>Date:</td><td>%s</td></tr>", DRX_HtmlText(lastPoint.date).c_str());
      page->AddString("</table></td><td><div id='history_chart_display'><div id='history_chart'></div></div></td></tr>");
      page->AddString("</table>");
      // The axis gets 10 units of room on each side but does not go below zero: values from 25 to
      // 55 give 15 to 65 with 40 in the middle, and values from 4 to 30 give 0 to 40 with 20. The
      // room also keeps the axis from having no height when all values are equal.
      const double lower = std::max(0.0, series.minimum - 10);
      const double upper = series.maximum + 10;
      page->AddString("<table id='yaxis_format' min='%.0f' max='%.0f' style='display: none;'>", lower, upper);
      for (const double bound : {lower, (upper - lower) * 0.5 + lower, upper}) {
        page->AddString("<tr><td>%.0f</td><td>%.0f %s</td></tr>", bound, bound, unit);
      }
      page->AddString("</table><table id='history_chart_data' style='display: none;'>");
      for (size_t i = 0; i < series.points.size(); ++i) {
        page->AddString("<tr><td>%zu</td><td>%.2f</td></tr>", i, series.points[i].value);
      }
      page->AddString("</table>");
    }

    if (kept > 0) {
      page->AddString("<div class='caption'>%" PRIu32 " Last Sync Task%s</div>", kept, kept == 1 ? "" : "s");
      page->AddString(
          "<table class='history_tasks'><tr><th width=28px></th><th width=84px>Date</th><th width=72px>Time</th>"
          "<th width=160px>Status</th><th width=72px>Errors</th><th width=180px>Total</th><th width=180px>Synchronized"
          "</th></tr>");
      size_t i = 0;
      // Walks back from the tail so that the newest record is on top, the opposite of the chart's
      // order.
      for (auto* item = tasks->GetTail(); item != nullptr; item = item->GetPrev(), ++i) {
        const DRX_SyncHistoryTask* task = item->GetData();
        page->AddString("<tr class='%s'><td><img src='resources/%s'></td><td>%s</td><td>%s</td><td>%s</td><td>%" PRIu32
                        "</td><td>%s</td><td>%s</td></tr>",
                        RowClass(i, kept, "nr"), TaskIcon(task->GetTaskStatus()), DRX_HtmlText(task->GetDateString()).c_str(),
                        DRX_HtmlText(task->GetTimeString()).c_str(), DRX_HtmlText(task->GetStatusString()).c_str(),
                        task->GetErrorCount(), FilesText(task->GetTotalFiles(), task->GetTotalSpace()).c_str(),
                        FilesText(task->GetSyncFiles(), task->GetSyncSpace()).c_str());
      }
      page->AddString("</table>");
    }
    AddToolbar(page, {{"Close", DRX_Format("command?sid=%s&cid=%" PRIu32, sid.c_str(), id)}});
    return AddPageFooter(data);
  });
}
