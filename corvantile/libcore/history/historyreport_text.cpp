// The history reports built as lines of text: HTML, text, CSV, XML and JSON, for one
// command's history and for the history of all commands, and the SaveReport entry points
// of every format. Lines are built in std::string; outside texts are only ever arguments.
#include <algorithm>
#include <cinttypes>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "libbase/drx_report.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_path.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/run/usersettings.h"
#include "libcore/history/history.h"
#include "libcore/history/historycmd.h"
#include "libcore/history/historyreport_util.h"
#include "libkrl/krl_config.h"

using namespace drx_history_report;

namespace {

// ---- HTML heads ----

struct StatusColors {
  // Printed into the class name of the mark's cell, so the entry 22 yields the rule for td.st22. A
  // table row prints its own status in the same way and so finds its colours. A status without an
  // entry here gets a cell that no colour rule matches.
  u32 Status;
  const char* Background;
  const char* Border;
};
constexpr StatusColors kStatusColors[] = {
    {0, "#FFB0B0", "#D07070"},  {1, "#B0F0B0", "#40B040"},  {22, "#FFFFA0", "#B08040"},
    {17, "#FFFFA0", "#B08040"}, {24, "#FFB0B0", "#D07070"},
};

// The rules both kinds of report begin with. They are copied into the rule list as they stand and
// are not used as a DRX_Format format, so a percent sign in them would need no doubling.
// Neighbouring literals without a comma between them form one rule.
constexpr const char* kPageRules[] = {
    "body { margin: 0; padding: 0; background-color: #FFFFFF; font-family: verdana, arial; font-size: 12px; }",
    "a { color: #305070; font-weight: bold;}",
    "div.caption { margin-top: 30px; margin-bottom: 20px; color: #305070; font-size: 16px; font-weight: bold; "
    "text-align: center;}",
    "table.summary { width: 400px; border: 1px solid #b0c0d0; background: #f4f4f4; margin-bottom: 10px; "
    "margin-left: auto; margin-right: auto; }",
    "table.summary td { padding: 2px 20px; text-align: left; font-size: 14px; }",
};

// The look of the four-column table that AddSummaryHtmlExt writes, where fname cells hold labels
// and fvalue cells hold values. With the fixed layout the column widths come from the table and
// its first row and not from the content, so a long path cannot widen the table.
constexpr const char* kSummaryExtRules[] = {
    "table.summary_ext { table-layout: fixed; width: 1250px; border: 1px solid #b0c0d0; background: #f4f4f4; margin-bottom: 10px; margin-left: auto; margin-right: auto; }",
    "table.summary_ext td { padding: 2px 20px; text-align: left; font-size: 14px; }",
    "table.summary_ext td.fname { width: 160px; font-weight: bold; color: #305070; }",
    "table.summary_ext td.fvalue { font-weight: bold; color: #202020; }",
};

// The classes fr, lr and flr give the first, last and only row of a table extra space at its outer
// edge, and er shades alternate rows. RowClass and the row loops below hand these classes out.
constexpr const char* kRowRules[] = {
    "tr.fr td { padding-top:\t12px; }",
    "tr.lr td { padding-bottom: 12px; }",
    "tr.flr td { padding-top: 12px; padding-bottom: 12px; }",
    "tr.er td { background: #fbfbfb; }",
    "div.header { border-bottom: 1px solid #b0c0d0; background: #f4f4f4; padding: 14px; font-size: 14px; }",
    "div.message { width: 380px; margin-top: 20px; text-align: center; border: 1px solid #c0c0c0; background: #f0f0f0; padding: 10px; }",
};

// The rules of the "commands" and "tasks" tables, `width` pixels wide.
void AddTableRules(std::vector<std::string>* rules, const char* width) {
  // Both tables get the same three rules, because the report of all commands can hold task tables
  // as well when details are asked for.
  for (const char* table : {"commands", "tasks"}) {
    rules->push_back(DRX_Format("table.%s { width: %s; border: 1px solid #b0c0d0; background: #f4f4f4; "
                                "margin-bottom: 10px; margin-left: auto; margin-right: auto; }",
                                table, width));
    rules->push_back(DRX_Format("table.%s th { padding: 12px; color: #204060; background: #d8e8f8; text-align: "
                                "left; font-size: 14px; }",
                                table));
    rules->push_back(
        DRX_Format("table.%s td { padding: 4px 12px; color: #202020; text-align: left; font-size: 14px; }", table));
  }
}

// The style rules of the report of all commands (square status marks).
std::vector<std::string> AllCommandsRules() {
  // The order of the groups matters: where two rules are equally specific, the later one wins in
  // the browser.
  std::vector<std::string> rules(std::begin(kPageRules), std::end(kPageRules));
  AddTableRules(&rules, "1200px");
  for (const StatusColors& s : kStatusColors) {
    // The colours belong to the div inside the cell and not to the cell, so the mark stays a 12px
    // square however tall the row is.
    rules.push_back(DRX_Format("td.st%" PRIu32 " div { background: %s; border: 1px solid %s; width: 12px; height: "
                               "12px; }",
                               s.Status, s.Background, s.Border));
  }
  // Must come after AddTableRules. "tr.fr td" and "table.commands td" are equally specific, so
  // with the order reversed the 4px padding of the table rule would override the 12px of the first
  // and last rows.
  rules.insert(rules.end(), std::begin(kRowRules), std::end(kRowRules));
  return rules;
}

// The style rules of a command's report (summary frame, round status marks).
std::vector<std::string> CommandRules() {
  std::vector<std::string> rules(std::begin(kPageRules), std::end(kPageRules));
  rules.insert(rules.end(), std::begin(kSummaryExtRules), std::end(kSummaryExtRules));
  AddTableRules(&rules, "1250px");
  for (const StatusColors& s : kStatusColors) {
    // Naming the table and the cell class makes this rule more specific than "table.tasks td" and
    // "tr.er td", so the narrow padding of the mark's cell holds wherever the rule stands in the
    // list.
    rules.push_back(DRX_Format("table.tasks td.st%" PRIu32 " { width: 24px; padding: 0px 0px 0px 8px; }", s.Status));
  }
  for (const StatusColors& s : kStatusColors) {
    // The box is 12px plus a 1px border on each side, 14px in all. A radius of 8px is more than
    // half of that, so the square becomes a full circle.
    rules.push_back(DRX_Format("td.st%" PRIu32 " div { width: 12px; height: 12px; background: %s; border: 1px solid "
                               "%s; border-radius: 8px; }",
                               s.Status, s.Background, s.Border));
  }
  // Last for the same reason as in AllCommandsRules: the row padding has to override the equally
  // specific padding of the table cells.
  rules.insert(rules.end(), std::begin(kRowRules), std::end(kRowRules));
  return rules;
}

// The head of an HTML report: document start, style rules and the "Generated By" band.
int AddHtmlHead(KRL_Config* config, const char* title, const std::vector<std::string>& rules,
                DRX_StringList* list) {
  // The single Add calls are not checked one by one; the function's answer is what lines.Ok() says
  // at the end.
  Lines lines(list);
  for (const char* line : {"<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">"}) {
    lines.Add(line);
  }
  lines.Add("<title>" + MarkupText(title != nullptr ? title : "") + "</title>");
  lines.Add("<style>");
  for (const std::string& rule : rules) lines.Add(rule);
  // The body stays open after this function, so each head needs AddHtmlTail at the end of the
  // report. The div, table and row opened here are closed below, after the date cell.
  for (const char* line : {"</style>", "</head>", "<body>", "<div class='header'>",
                           "<table width=100% class='header' border=0 margin=0 padding=0 cellpadding=0 "
                           "cellspacing=0><tr>"}) {
    lines.Add(line);
  }
  // Without a config the link is still written, with an empty address.
  const std::string url = config != nullptr ? config->GetProductUrl() : "";
  // The address stands inside a quoted attribute and the name in element text, so both pass
  // through MarkupText before they reach the line.
  lines.Add(DRX_Format("<td>Generated By: <a href='%s'>%s v%s</a></td>", MarkupText(url).c_str(),
                       MarkupText(ProductTypeName(config)).c_str(), KRL_PRODUCT_VERSION));
  char now[DRX_MAX_NAME];
  DRX_GetDateTimeStringEx(now, sizeof now, "-", ":");
  lines.Add(DRX_Format("<td></td><td align=right>%s</td>", now));
  lines.Add("</tr></table></div>");
  return lines.Ok();
}

// Closes the two elements AddHtmlHead left open, so it must be the last thing added to the list.
int AddHtmlTail(DRX_StringList* list) {
  Lines lines(list);
  lines.Add("</body>");
  lines.Add("</html>");
  return lines.Ok();
}

// The single row is tested first, because index 0 of 1 is both the first and the last row and
// needs the padding on both sides. For three rows the classes are fr, nr and lr; nr has no rule of
// its own and keeps the table's plain padding.
const char* RowClass(u32 index, u32 count) {
  if (count == 1) return "flr";
  if (index == 0) return "fr";
  return index + 1 == count ? "lr" : "nr";
}

// Refuses a report without a command or a list (reported with the operation's name).
int CheckReportArgs(const char* where, DRX_SyncCommand* command, const void* target) {
  if (command != nullptr && target != nullptr) return 1;
  DRX_Report()(DRX_LEVEL_ERROR, "%s: invalid command or report target", where);
  return 0;
}

}  // namespace

// ======================= one command's history =======================

int DRX_SyncHistoryCmd::SaveReport(KRL_Config* config, KRL_ConfigUser* userConfig, DRX_SyncCommand* command,
                                   u32 format, int summary, int tasks, const char* fileName) {
  // PDF and XLSX are not made of text lines, so these two formats go to writers that take the file
  // name themselves. The other formats are built in a list first and saved from there.
  if (format == DRX_REPORT_FORMAT_PDF) return SaveReportPdf(config, userConfig, command, summary, tasks, fileName);
  if (format == DRX_REPORT_FORMAT_XLSX) return SaveReportXls(config, command, summary, tasks, fileName);
  // Tested before the list is built, so an unknown format is reported under this function's name
  // and the default case of the list overload is not reached from here.
  if (format != DRX_REPORT_FORMAT_HTML && format != DRX_REPORT_FORMAT_TEXT && format != DRX_REPORT_FORMAT_CSV &&
      format != DRX_REPORT_FORMAT_XML && format != DRX_REPORT_FORMAT_JSON) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SaveReport: invalid report format - %" PRIu32, format);
    return 0;
  }
  if (fileName == nullptr) return 0;
  DRX_StringList list;
  if (!SaveReport(config, userConfig, command, format, summary, tasks, &list)) return 0;
  // The file is written only once the whole report is in the list; if building fails, the function
  // has returned before Save.
  if (!list.Save(fileName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SaveReport: cannot save command history report file - %s",
                 fileName);
    return 0;
  }
  return 1;
}

// Builds the report in the caller's list, for the line formats only; PDF and XLSX end in the
// default case here. The literal 1 passed for HTML, XML and JSON asks for a complete document with
// its head and closing lines.
int DRX_SyncHistoryCmd::SaveReport(KRL_Config* config, KRL_ConfigUser* /*userConfig*/, DRX_SyncCommand* command,
                                   u32 format, int summary, int tasks, DRX_StringList* list) {
  switch (format) {
    case DRX_REPORT_FORMAT_HTML:
      return SaveReportHtml(config, command, 1, summary, tasks, list);
    case DRX_REPORT_FORMAT_TEXT:
      return SaveReportText(config, command, summary, tasks, list);
    case DRX_REPORT_FORMAT_CSV:
      return SaveReportCsv(config, command, summary, tasks, list);
    case DRX_REPORT_FORMAT_XML:
      return SaveReportXml(config, command, 1, summary, tasks, list);
    case DRX_REPORT_FORMAT_JSON:
      // The summary switch has no counterpart in JSON: the totals are members of the command's
      // object and are written in either case.
      return SaveReportJson(config, command, 1, tasks, list);
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryCmd::SaveReport (SL): invalid report format - %" PRIu32, format);
      return 0;
  }
}

// Fills the record behind the plain summaries of the text, CSV and two-column PDF reports. A
// command without a first pair passes null for both directories, not empty strings. The pointers
// lead into local strings and hold only during the BuildSummary call.
int DRX_SyncHistoryCmd::BuildCommandSummary(DRX_SyncCommand* command, DRX_ConfigObj* summary) {
  std::string source, destination;
  const int hasPair = GetFirstPair(command, &source, &destination);
  return BuildSummary(hasPair ? source.c_str() : nullptr, hasPair ? destination.c_str() : nullptr, summary);
}

// ---- HTML ----

int DRX_SyncHistoryCmd::AddHeaderHtml(KRL_Config* config, const char* title, DRX_StringList* list) {
  // Gives a command's own page the rules with the summary frame and round marks; the report of all
  // commands takes AllCommandsRules instead.
  return AddHtmlHead(config, title, CommandRules(), list);
}

int DRX_SyncHistoryCmd::AddFooterHtml(DRX_StringList* list) { return AddHtmlTail(list); }

// Writes the totals as rows of two name and value pairs, the same content as the PDF summary
// frame. The totals come from the history's own counters, while the first and last times and free
// space come from the tasks still in the list.
int DRX_SyncHistoryCmd::AddSummaryHtmlExt(DRX_SyncCommand* command, DRX_StringList* list) {
  Lines lines(list);
  auto row = [&lines](const char* rowClass, const char* name1, const std::string& value1, const char* name2,
                      const std::string& value2) {
    // Labels are literals from this function and go in as they are. The values can hold outside
    // text such as directory names, so they are escaped here, once for all rows.
    lines.Add(DRX_Format("<tr%s><td class='fname'>%s</td><td class='fvalue'>%s</td><td class='fname'>%s</td><td "
                         "class='fvalue'>%s</td></tr>",
                         rowClass, name1, MarkupText(value1).c_str(), name2, MarkupText(value2).c_str()));
  };
  lines.Add("<table class='summary_ext' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>");
  std::string source, destination;
  if (GetFirstPair(command, &source, &destination)) {
    row(" class='fr'", "Source Dir:", source, "Destination Dir:", destination);
  }
  row("", "Total Sync Files:", std::to_string(sync_files_), "Total Sync Space:", DRX_FormatSize(sync_space_));
  row("", "Total Sync Tasks:", std::to_string(sync_count_), "Total Sync Errors:", std::to_string(sync_errors_));
  if (DRX_SyncHistoryTask* newest = GetNewestTask(); newest != nullptr) {
    // Tasks are kept oldest first, so the head is the earliest one still in the list. It is read
    // without a null check because a newest task means the list is not empty.
    DRX_SyncHistoryTask* oldest = tasks_.GetHead()->GetData();
    row("", "First Sync Time:", TaskDateTime(oldest), "Last Sync Time:", TaskDateTime(newest));
    row(" class='lr'", "First Free Space:", DRX_FormatSize(oldest->GetFreeDiskSpace()),
        "Last Free Space:", DRX_FormatSize(newest->GetFreeDiskSpace()));
  }
  lines.Add("</table>");
  return lines.Ok();
}

// Writes any summary record as a two-column table, one row for each field. It knows nothing of the
// fields themselves, so fields added to the record show up without a change here.
int DRX_SyncHistoryCmd::AddSummaryHtml(DRX_ConfigObj* summary, DRX_StringList* list) {
  if (summary == nullptr) return 0;
  Lines lines(list);
  lines.Add("<table class='summary' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>");
  const u32 count = summary->GetFieldCount();
  u32 index = 0;
  ForEachSummaryField(summary, [&](const std::string& name, const std::string& value) {
    // With four fields the rows get fr, no class, no class and lr. The last row is recognised by
    // its index alone, so the index must advance once for each field counted in count.
    const char* rowClass = count == 1 ? " class='flr'" : index == 0 ? " class='fr'" : index + 1 == count ? " class='lr'" : "";
    // An inline style beats the style sheet, so the first row's top padding is 10px and not the
    // 12px of the fr and flr rules.
    const char* cell = index == 0 ? " style='padding-top: 10px;'" : "";
    lines.Add(DRX_Format("<tr%s><td%s>%s</td><td%s>%s</td></tr>", rowClass, cell, MarkupText(name).c_str(), cell,
                         MarkupText(value).c_str()));
    ++index;
  });
  lines.Add("</table>");
  return lines.Ok();
}

// With header set the result is a whole page; without it, only the caption and tables, which is
// how the report of all commands places it inside its own page. Summary and tasks choose the parts
// in between.
int DRX_SyncHistoryCmd::SaveReportHtml(KRL_Config* config, DRX_SyncCommand* command, int header, int summary,
                                       int tasks, DRX_StringList* list) {
  // Has to come first, since the command's name is read for the head and the caption.
  if (!CheckReportArgs("DRX_SyncHistoryCmd::SaveReportHtml", command, list)) return 0;
  Lines lines(list);
  if (header && !AddHeaderHtml(config, command->GetName(), list)) return 0;
  lines.Add(DRX_Format("<div class='caption'>%s - Sync History</div>", MarkupText(command->GetName()).c_str()));
  if (summary) AddSummaryHtmlExt(command, list);
  const u32 count = tasks_.Count();
  // An empty history gets no caption and no table, so no table stands there with only a header
  // row.
  if (tasks && count > 0) {
    // The number is that of the tasks in the list, not the sync_count_ total shown in the summary.
    // Plural supplies the ending that goes with the count.
    lines.Add(DRX_Format("<div class='caption'>Last %" PRIu32 " File Sync Task%s</div>", count, Plural(count)));
    lines.Add("<table class='tasks' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>");
    lines.Add("<tr><th width='24px' style='padding: 0px;'></th><th width='84px'>Date</th><th width='72px'>Time</th>");
    lines.Add("<th>Status</th><th width='72px'>Errors</th><th width='180px'>Total</th><th "
              "width='180px'>Synchronized</th><th width='100px'>Free Space</th><th width='120px'>Process "
              "Time</th></tr>");
    u32 index = 0;
    // Runs from the tail so the newest task comes first. The index counts rows as written, not
    // positions in the list, so the top row is always a shaded one.
    for (auto* item = tasks_.GetTail(); item != nullptr; item = item->GetPrev(), ++index) {
      DRX_SyncHistoryTask* task = item->GetData();
      // The arguments follow the order of the header cells above, with the status number in front
      // for the mark's class. The files and the size share one cell. The status text is the only
      // argument here that is escaped.
      lines.Add(DRX_Format("<tr%s><td class='st%" PRIu32 "'><center><div></div></center></td><td>%s</td><td>%s</td>"
                           "<td>%s</td><td>%" PRIu32 "</td><td>%" PRIu32 " Files, %s</td><td>%" PRIu32
                           " Files, %s</td><td>%s</td><td>%s</td></tr>",
                           index % 2 == 0 ? " class='er'" : "", task->GetTaskStatus(), task->GetDateString().c_str(),
                           task->GetTimeString().c_str(), MarkupText(task->GetStatusString()).c_str(),
                           task->GetErrorCount(), task->GetTotalFiles(), DRX_FormatSize(task->GetTotalSpace()).c_str(),
                           task->GetSyncFiles(), DRX_FormatSize(task->GetSyncSpace()).c_str(),
                           DRX_FormatSize(task->GetFreeDiskSpace()).c_str(),
                           DRX_FormatTime(task->GetProcessTime()).c_str()));
    }
    lines.Add("</table>");
  }
  // The tail is written through a Lines object of its own, so its result is joined to this one
  // before Ok is asked.
  if (header) lines.Join(AddFooterHtml(list));
  return lines.Ok();
}

// ---- text and CSV ----

int DRX_SyncHistoryCmd::AddSummaryText(DRX_ConfigObj* summary, DRX_StringList* list) {
  if (summary == nullptr) return 0;
  Lines lines(list);
  ForEachSummaryField(summary, [&lines](const std::string& name, const std::string& value) {
    // The name is padded to 16 characters so that the colons line up. A longer name is not cut and
    // only pushes its own colon to the right.
    lines.Add(DRX_Format("%-16s: %s", name.c_str(), PlainText(value).c_str()));
  });
  return lines.Ok();
}

// Writes each summary field as a row of name and value. Both go through CsvField separately, and
// the separator is added outside them.
int DRX_SyncHistoryCmd::AddSummaryCsv(DRX_ConfigObj* summary, DRX_StringList* list) {
  if (summary == nullptr) return 0;
  Lines lines(list);
  ForEachSummaryField(summary, [&lines](const std::string& name, const std::string& value) {
    lines.Add(CsvField(name) + ", " + CsvField(value));
  });
  return lines.Ok();
}

// Writes a title, the summary and one padded line for each task, newest first. The closing blank
// line separates this command from the next when the report of all commands adds several in a row.
int DRX_SyncHistoryCmd::SaveReportText(KRL_Config* /*config*/, DRX_SyncCommand* command, int summary, int tasks,
                                       DRX_StringList* list) {
  if (!CheckReportArgs("DRX_SyncHistoryCmd::SaveReportText", command, list)) return 0;
  Lines lines(list);
  lines.Add(PlainText(command->GetName()) + " - Sync History");
  lines.Add("");
  if (summary) {
    // A record for this call only; the summary is built into it and then written line by line.
    DRX_ConfigObj record("Summary");
    BuildCommandSummary(command, &record);
    AddSummaryText(&record, list);
  }
  if (tasks) {
    for (auto* item = tasks_.GetTail(); item != nullptr; item = item->GetPrev()) {
      DRX_SyncHistoryTask* task = item->GetData();
      // The count and the size are joined before padding so that the column width applies to the
      // whole phrase. Padding the parts separately would leave gaps inside it.
      const std::string total = DRX_Format("Total: %" PRIu32 " Files, ", task->GetTotalFiles()) +
                                DRX_FormatSize(task->GetTotalSpace());
      const std::string synced = DRX_Format("Syncronized: %" PRIu32 " Files, ", task->GetSyncFiles()) +
                                 DRX_FormatSize(task->GetSyncSpace());
      // The widths are minimums: a longer text is kept whole and shifts the rest of its line. The
      // process time stands last without a width, so the line has no trailing blanks.
      lines.Add(DRX_Format("%-12s %-10s %-14s %-40s %-40s Free: %-12s Errors: %-4" PRIu32 " Process Time: %s",
                           task->GetDateString().c_str(), task->GetTimeString().c_str(),
                           PlainText(task->GetStatusString()).c_str(), total.c_str(), synced.c_str(),
                           DRX_FormatSize(task->GetFreeDiskSpace()).c_str(), task->GetErrorCount(),
                           DRX_FormatTime(task->GetProcessTime()).c_str()));
    }
  }
  lines.Add("");
  return lines.Ok();
}

// Has the same parts as the text report, but the task rows come with a line of column names,
// written only when there is at least one task.
int DRX_SyncHistoryCmd::SaveReportCsv(KRL_Config* /*config*/, DRX_SyncCommand* command, int summary, int tasks,
                                      DRX_StringList* list) {
  if (!CheckReportArgs("DRX_SyncHistoryCmd::SaveReportCsv", command, list)) return 0;
  Lines lines(list);
  // The title is put together first and converted as a whole, so a command name with a special
  // character still gives a single field.
  lines.Add(CsvField(std::string(command->GetName()) + " - Sync History"));
  lines.Add("");
  if (summary) {
    DRX_ConfigObj record("Summary");
    BuildCommandSummary(command, &record);
    AddSummaryCsv(&record, list);
  }
  if (tasks && tasks_.Count() > 0) {
    lines.Add("Date,Time,Status,Total Files,Total Space,Sync Files,Sync Space,Free Space,Sync Errors,Process Time");
    for (auto* item = tasks_.GetTail(); item != nullptr; item = item->GetPrev()) {
      DRX_SyncHistoryTask* task = item->GetData();
      // Ten values for the ten names in the header line, in the same order; the errors come ninth,
      // before the process time. A change to one line needs the same change to the other.
      lines.Add(DRX_Format("%s, %s, %s, %" PRIu32 ", %s, %" PRIu32 ", %s, %s, %" PRIu32 ", %s",
                           task->GetDateString().c_str(), task->GetTimeString().c_str(),
                           CsvField(task->GetStatusString()).c_str(), task->GetTotalFiles(),
                           DRX_FormatSize(task->GetTotalSpace()).c_str(), task->GetSyncFiles(),
                           DRX_FormatSize(task->GetSyncSpace()).c_str(),
                           DRX_FormatSize(task->GetFreeDiskSpace()).c_str(), task->GetErrorCount(),
                           DRX_FormatTime(task->GetProcessTime()).c_str()));
    }
  }
  lines.Add("");
  return lines.Ok();
}

// ---- XML ----

int DRX_SyncHistoryCmd::SaveReportXml(KRL_Config* config, DRX_SyncCommand* command, int header, int /*summary*/,
                                      int tasks, DRX_StringList* list) {
  // The command is needed for its name in each case, with or without the document head.
  if (!CheckReportArgs("DRX_SyncHistoryCmd::SaveReportXml", command, list)) return 0;
  Lines lines(list);
  // Escaped once and used in two attributes, the report's title and the command's name.
  const std::string name = MarkupText(command->GetName());
  if (header) {
    lines.Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // An XML comment must not contain two hyphens in a row, and entities are not resolved inside
    // it. The product name therefore goes through CommentText and not MarkupText.
    lines.Add("<!-- " + CommentText(ProductName(config)) + " v" + KRL_PRODUCT_VERSION + " -->");
    lines.Add("");
    lines.Add(DRX_Format("<report title='%s - Sync History'>", name.c_str()));
  }
  lines.Add("");
  // Sizes are written as plain numbers here, not through DRX_FormatSize as in the HTML and text
  // reports. The files and space totals are 64 bits wide and the tasks and errors 32, so each
  // macro must match its field.
  lines.Add(DRX_Format("<command name='%s' total-sync-tasks='%" PRIu32 "' total-sync-files='%" PRIu64
                       "' total-sync-space='%" PRIu64 "' total-errors='%" PRIu32 "'>",
                       name.c_str(), sync_count_, sync_files_, sync_space_, sync_errors_));
  std::string source, destination;
  // Without a first pair both elements are missing, not empty.
  if (GetFirstPair(command, &source, &destination)) {
    lines.Add("\t<source>" + MarkupText(source) + "</source>");
    lines.Add("\t<destination>" + MarkupText(destination) + "</destination>");
  }
  if (tasks && tasks_.Count() > 0) {
    lines.Add("\t<tasks>");
    for (auto* item = tasks_.GetTail(); item != nullptr; item = item->GetPrev()) {
      DRX_SyncHistoryTask* task = item->GetData();
      // For a single task the file counts are 32 bits wide and the sizes 64, unlike the command's
      // totals, whose file count is also 64. The status is the element's text; the other values
      // are attributes.
      lines.Add(DRX_Format("\t\t<task date='%s' time='%s' total-files='%" PRIu32 "' total-space='%" PRIu64
                           "' sync-files='%" PRIu32 "' sync-space='%" PRIu64 "' free-space='%" PRIu64
                           "' sync-errors='%" PRIu32 "' process-time='%s'>%s</task>",
                           task->GetDateString().c_str(), task->GetTimeString().c_str(), task->GetTotalFiles(),
                           task->GetTotalSpace(), task->GetSyncFiles(), task->GetSyncSpace(),
                           task->GetFreeDiskSpace(), task->GetErrorCount(),
                           DRX_FormatTime(task->GetProcessTime()).c_str(),
                           MarkupText(task->GetStatusString()).c_str()));
    }
    lines.Add("\t</tasks>");
  }
  lines.Add("</command>");
  // Closes the root element opened above. Without the header the caller must supply the root, as
  // an XML document may have only one and the report of all commands adds several command
  // elements.
  if (header) {
    lines.Add("");
    lines.Add("</report>");
  }
  return lines.Ok();
}

// ---- JSON ----

namespace {

using Json = nlohmann::ordered_json;

// The members of a command's history: its name and first pair, the totals, the newest run
// and, with tasks, the kept tasks newest first. Every value is a string.
void AddCommandJson(DRX_SyncHistoryCmd* history, DRX_SyncCommand* command, bool withTasks, Json* out) {
  Json& json = *out;
  // An ordered_json object keeps its members in the order they are first set, so the order of
  // these statements is the order in the report.
  json["sync_command"] = command->GetName();
  std::string source, destination;
  if (GetFirstPair(command, &source, &destination)) {
    json["source_dir"] = source;
    json["destination_dir"] = destination;
  }
  json["total_sync_tasks"] = std::to_string(history->GetSyncCount());
  json["total_sync_files"] = std::to_string(history->GetSyncFiles());
  json["total_sync_space"] = std::to_string(history->GetSyncSpace());
  DRX_SyncHistoryTask* newest = history->GetNewestTask();
  if (newest != nullptr) {
    // Starts as an empty string so that there is valid text to copy below even if nothing is
    // written to the buffer.
    char date[DRX_MAX_NAME] = "";
    // The last sync time uses a date format chosen here, while the rows of sync_tasks take theirs
    // from GetDateString, so the two can look different for the same task.
    DRX_FormatDateString(newest->GetDate(), DRX_DATE_FORMAT_DMONY, "/", date, sizeof date);
    json["last_sync_time"] = std::string(date) + " " + newest->GetTimeString();
    json["free_disk_space"] = std::to_string(newest->GetFreeDiskSpace());
  }
  json["sync_errors"] = std::to_string(history->GetSyncErrors());
  // With tasks not wanted, or none kept, the sync_tasks member is missing altogether; it is not
  // written as an empty array.
  if (!withTasks || history->GetTaskCount() == 0) return;
  // An ordered_json object stores its members in a vector, so adding a further member could move
  // the array and leave this reference dangling. The array must stay the last member set while the
  // reference is in use.
  Json& tasks = json["sync_tasks"] = Json::array();
  for (auto* item = history->GetTaskList()->GetTail(); item != nullptr; item = item->GetPrev()) {
    DRX_SyncHistoryTask* task = item->GetData();
    Json row = Json::object();
    row["date"] = task->GetDateString();
    row["time"] = task->GetTimeString();
    row["status"] = task->GetStatusString();
    row["total_files"] = std::to_string(task->GetTotalFiles());
    row["total_space"] = std::to_string(task->GetTotalSpace());
    row["sync_files"] = std::to_string(task->GetSyncFiles());
    row["sync_space"] = std::to_string(task->GetSyncSpace());
    row["free_disk_space"] = std::to_string(task->GetFreeDiskSpace());
    row["process_time"] = DRX_FormatTime(task->GetProcessTime());
    row["sync_errors"] = std::to_string(task->GetErrorCount());
    // The row is built anew in each pass, so its content can be moved into the array without a
    // copy.
    tasks.push_back(std::move(row));
  }
}

// Appends the document as lines: tab indents, one member a line; without braces, only the
// lines inside the outer object. Bytes of a text that are not UTF-8 are written as U+FFFD
// (one per malformed sequence), so a name from a foreign file system neither fails the
// report nor loses its entry. An empty array keeps the two-line form ("[" and "]").
int AddJsonLines(const Json& document, bool braces, const char* where, DRX_StringList* list) {
  std::string text;
  try {
    // One tab for each level, and characters outside ASCII stay as UTF-8 and are not turned into
    // escapes. The replace handler is what keeps a malformed text from throwing here.
    text = document.dump(1, '\t', false, Json::error_handler_t::replace);
  } catch (const std::exception& failure) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s: cannot write the JSON document - %s", where, failure.what());
    return 0;
  }
  std::vector<std::string_view> rows;
  // The last row has no line break after it, so find fails there and min takes the end of the
  // text. For "{", a line break and "}", three bytes, the rows end at 1 and 3, and the next start
  // of 4 ends the loop.
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    // The rows are views into text, so text must stay unchanged until the last line has been
    // added.
    rows.emplace_back(text.data() + start, end - start);
    start = end + 1;
  }
  size_t first = 0, last = rows.size();
  // Drops the first and last rows, which hold the braces of the outer object. The members between
  // them keep their one tab of indent.
  if (!braces && rows.size() >= 2) ++first, --last;
  Lines lines(list);
  for (size_t i = first; i < last; ++i) {
    const std::string_view row = rows[i];
    const size_t open = row.rfind("[]");
    // Matches only an empty array at the end of a row, with or without the comma after it.
    // Brackets inside a string value do not match, because such a row ends with the closing quote.
    if (open != std::string_view::npos && (open + 2 == row.size() || row.substr(open + 2) == ",")) {
      lines.Add(std::string(row.substr(0, open + 1)));
      // Repeats the row's leading tabs before the closing bracket and puts back a comma if there
      // was one. An indented "commands": [] becomes a row ending in "[" and a row with the same
      // indent and "]".
      lines.Add(std::string(row.substr(0, row.find_first_not_of('\t'))) + "]" + std::string(row.substr(open + 2)));
    } else {
      lines.Add(std::string(row));
    }
  }
  return lines.Ok();
}

// The product and version text shared by both JSON reports.
std::string GeneratorText(const KRL_Config* config) { return ProductName(config) + " v" + KRL_PRODUCT_VERSION; }

}  // namespace

// The header switch does two things: it adds the title and generator members, and it keeps the
// outer braces. Without it the lines are bare members that only make sense inside an object the
// caller writes.
int DRX_SyncHistoryCmd::SaveReportJson(KRL_Config* config, DRX_SyncCommand* command, int header, int tasks,
                                       DRX_StringList* list) {
  static const char* const kWhere = "DRX_SyncHistoryCmd::SaveReportJson";
  if (!CheckReportArgs(kWhere, command, list)) return 0;
  Json document = Json::object();
  // Set before the command's members so that they stand first in the output.
  if (header) {
    document["title"] = "File Synchronization History";
    document["generator"] = GeneratorText(config);
  }
  AddCommandJson(this, command, tasks != 0, &document);
  return AddJsonLines(document, header != 0, kWhere, list);
}

// ======================= the history of all commands =======================

DRX_SyncCommand* DRX_SyncHistory::FindReportCommand(u32 commandId) const {
  // Stays null unless the user config finds the id. Callers must allow for that: the summary
  // tables still write a row for such an entry, while the detail parts and the JSON report leave
  // it out.
  DRX_SyncCommand* command = nullptr;
  if (user_config_ == nullptr || !user_config_->GetCommand(commandId, &command)) return nullptr;
  return command;
}

// Sends a report of all commands to a file along the same path as the one for a single command:
// PDF and XLSX have their own writers, and the line formats pass through a list. A null title is
// left to the writers, which treat it as empty.
int DRX_SyncHistory::SaveReport(const char* title, u32 format, u32 details, const char* fileName) {
  if (format == DRX_REPORT_FORMAT_PDF) return SaveReportPdf(title, details, fileName);
  if (format == DRX_REPORT_FORMAT_XLSX) return SaveReportXls(title, details, fileName);
  if (format != DRX_REPORT_FORMAT_HTML && format != DRX_REPORT_FORMAT_TEXT && format != DRX_REPORT_FORMAT_CSV &&
      format != DRX_REPORT_FORMAT_XML && format != DRX_REPORT_FORMAT_JSON) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReport: invalid report format - %" PRIu32, format);
    return 0;
  }
  if (fileName == nullptr) return 0;
  DRX_StringList list;
  if (!SaveReport(title, format, details, &list)) return 0;
  // Reached only with a complete list, so a report that fails halfway does not touch the file.
  if (!list.Save(fileName)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReport: cannot save history report file - %s", fileName);
    return 0;
  }
  return 1;
}

// Handles the line formats only. PDF and XLSX are reported as invalid here because they cannot be
// put into a list of lines.
int DRX_SyncHistory::SaveReport(const char* title, u32 format, u32 details, DRX_StringList* list) {
  switch (format) {
    case DRX_REPORT_FORMAT_HTML:
      return SaveReportHtml(title, details, list);
    case DRX_REPORT_FORMAT_TEXT:
      return SaveReportText(title, details, list);
    case DRX_REPORT_FORMAT_CSV:
      return SaveReportCsv(title, details, list);
    case DRX_REPORT_FORMAT_XML:
      return SaveReportXml(title, details, list);
    case DRX_REPORT_FORMAT_JSON:
      return SaveReportJson(title, details, list);
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistory::SaveReport (SL): invalid report format - %" PRIu32, format);
      return 0;
  }
}

int DRX_SyncHistory::AddHtmlHeader(const char* title, DRX_StringList* list) {
  return AddHtmlHead(config_, title, AllCommandsRules(), list);
}

int DRX_SyncHistory::AddHtmlTailer(DRX_StringList* list) { return AddHtmlTail(list); }

// Writes one page with a row for each history entry and, when details is 1, the section of each
// command below the table.
int DRX_SyncHistory::SaveReportHtml(const char* title, u32 details, DRX_StringList* list) {
  if (list == nullptr) return 0;
  if (title == nullptr) title = "";
  if (!AddHtmlHeader(title, list)) return 0;
  Lines lines(list);
  lines.Add(DRX_Format("<div class='caption'>%s</div>", MarkupText(title).c_str()));
  lines.Add("<table class='commands' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>");
  lines.Add("<tr><th width='14px' style='padding: 0px;'></th>");
  lines.Add("<th>Command</th><th width='162px'>Last Sync</th><th width='100px'>Sync Count</th><th "
            "width='100px'>Disk Space</th><th width='100px'>File Count</th><th width='100px'>Error Count</th></tr>");
  u32 index = 0;
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    const DRX_SyncHistoryCmd* history = item->GetData();
    // Gathers the display texts of the row. The command may be null when its id is not found, and
    // the entry is listed all the same.
    const CommandRow row = MakeCommandRow(*history, FindReportCommand(history->GetCommandId()));
    // The name is shortened before it is escaped. In the other order the cut could fall inside an
    // entity such as &amp; and leave broken markup.
    lines.Add(DRX_Format("<tr class='%s'><td class='st%" PRIu32 "'><div></div></td><td>%s</td><td>%s %s</td><td>%" PRIu32
                         "</td><td>%s</td><td>%s</td><td>%s</td></tr>",
                         RowClass(index, Count()), row.TaskStatus, MarkupText(DRX_BuildShortName(row.Name, 40)).c_str(),
                         row.Date.c_str(), row.Time.c_str(), history->GetSyncCount(), row.Space.c_str(),
                         row.Files.c_str(), row.Errors.c_str()));
  }
  lines.Add("</table>");
  if (details == 1) {
    for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
      if (DRX_SyncCommand* command = FindReportCommand(item->GetData()->GetCommandId()); command != nullptr) {
        // The zero turns off the page head and tail, since the section goes into the page already
        // open; the two ones ask for the summary and the tasks.
        item->GetData()->SaveReportHtml(config_, command, 0, 1, 1, list);
      }
    }
  }
  // Must follow the detail sections, because it closes the body they belong to.
  lines.Join(AddHtmlTailer(list));
  return lines.Ok();
}

// The text and CSV tables of all commands share their shape; `line` writes one row.
template <typename MakeLine, typename CommandPart>
static int SaveCommandTable(DRX_SyncHistory* history, const std::string& title, u32 details, DRX_StringList* list,
                            MakeLine line, CommandPart part) {
  // The title arrives already converted for the target format, as only the caller knows which
  // conversion applies.
  Lines lines(list);
  lines.Add(title);
  lines.Add("");
  for (auto* item = history->GetHead(); item != nullptr; item = item->GetNext()) {
    // The row callback returns its text and leaves the adding to this function.
    lines.Add(line(*item->GetData()));
  }
  if (details == 1) {
    lines.Add("");
    // The detail callback appends to the list itself. It must use the same list as lines does, so
    // that its output follows the rows in order.
    for (auto* item = history->GetHead(); item != nullptr; item = item->GetNext()) part(item->GetData());
  }
  return lines.Ok();
}

// Supplies the text versions of the row and detail callbacks. They capture this object to look up
// commands by id; the list is captured as a pointer, so the details land in the caller's list.
int DRX_SyncHistory::SaveReportText(const char* title, u32 details, DRX_StringList* list) {
  if (list == nullptr) return 0;
  return SaveCommandTable(
      this, PlainText(title != nullptr ? title : ""), details, list,
      [this](const DRX_SyncHistoryCmd& history) {
        const CommandRow row = MakeCommandRow(history, FindReportCommand(history.GetCommandId()));
        // The name is shortened with a limit of 36 to fit the 38-character column, then cleaned by
        // PlainText. The counts at the end have no width because nothing after them needs to line
        // up.
        return DRX_Format("%-38s %-12s %-10s %-6" PRIu32 " %-16s %s Files, %s Errors",
                          PlainText(DRX_BuildShortName(row.Name, 36)).c_str(), row.Date.c_str(), row.Time.c_str(),
                          history.GetSyncCount(), row.Space.c_str(), row.Files.c_str(), row.Errors.c_str());
      },
      [this, list](DRX_SyncHistoryCmd* history) {
        if (DRX_SyncCommand* command = FindReportCommand(history->GetCommandId()); command != nullptr) {
          history->SaveReportText(config_, command, 1, 1, list);
        }
      });
}

// The CSV counterpart of SaveReportText, with the same steps but its own conversions. The table
// has no line of column names.
int DRX_SyncHistory::SaveReportCsv(const char* title, u32 details, DRX_StringList* list) {
  if (list == nullptr) return 0;
  return SaveCommandTable(
      this, CsvField(title != nullptr ? title : ""), details, list,
      [this](const DRX_SyncHistoryCmd& history) {
        const CommandRow row = MakeCommandRow(history, FindReportCommand(history.GetCommandId()));
        // Seven fields to a row. The unit is attached before the conversion, so a count of 3
        // becomes the single field "3 Files" and not a number followed by a stray word.
        return CsvField(DRX_BuildShortName(row.Name, 36)) + ", " + row.Date + ", " + row.Time + ", " +
               std::to_string(history.GetSyncCount()) + ", " + OwnCsvField(row.Space) + ", " +
               OwnCsvField(row.Files + " Files") + ", " + OwnCsvField(row.Errors + " Errors");
      },
      [this, list](DRX_SyncHistoryCmd* history) {
        if (DRX_SyncCommand* command = FindReportCommand(history->GetCommandId()); command != nullptr) {
          history->SaveReportCsv(config_, command, 1, 1, list);
        }
      });
}

// Writes one document with a status element that lists the entries, followed by a command element
// for each command when details is 1. Both kinds sit directly under the single report element.
int DRX_SyncHistory::SaveReportXml(const char* title, u32 details, DRX_StringList* list) {
  if (list == nullptr) return 0;
  Lines lines(list);
  lines.Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  lines.Add("<!-- " + CommentText(ProductName(config_)) + " v" + KRL_PRODUCT_VERSION + " -->");
  lines.Add("");
  lines.Add("<report title='" + MarkupText(title != nullptr ? title : "") + "'>");
  lines.Add("");
  lines.Add("<status>");
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncHistoryCmd* history = item->GetData();
    const CommandRow row = MakeCommandRow(*history, FindReportCommand(history->GetCommandId()));
    // The row's own Space, Files and Errors are display texts, so the plain numbers are taken from
    // the newest task instead. An entry without a task keeps the placeholder in all three
    // attributes.
    std::string space = kNotAvailable, files = kNotAvailable, errors = kNotAvailable;
    if (row.Newest != nullptr) {
      space = std::to_string(row.Newest->GetTotalSpace());
      files = std::to_string(row.Newest->GetTotalFiles());
      errors = std::to_string(row.Newest->GetErrorCount());
    }
    lines.Add(DRX_Format("\t<command last-sync='%s %s' sync-count='%" PRIu32
                         "' disk-space='%s' file-count='%s' errors='%s'>%s</command>",
                         row.Date.c_str(), row.Time.c_str(), history->GetSyncCount(), space.c_str(), files.c_str(),
                         errors.c_str(), MarkupText(row.Name).c_str()));
  }
  lines.Add("</status>");
  if (details == 1) {
    for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
      if (DRX_SyncCommand* command = FindReportCommand(item->GetData()->GetCommandId()); command != nullptr) {
        // Without the header this adds only the command element; a second XML declaration or root
        // would make the document malformed.
        item->GetData()->SaveReportXml(config_, command, 0, 1, 1, list);
      }
    }
  }
  lines.Add("");
  lines.Add("</report>");
  return lines.Ok();
}

// Unlike the other formats, there is no separate detail section: details adds the sync_tasks
// member inside each command's own object.
int DRX_SyncHistory::SaveReportJson(const char* title, u32 details, DRX_StringList* list) {
  if (list == nullptr) return 0;
  Json document = Json::object();
  document["title"] = title != nullptr ? title : "";
  document["generator"] = GeneratorText(config_);
  document["sync_commands"] = DRX_Format("%" PRIu32, Count());
  // Taken after the other members are set, because a later insertion could move the array this
  // reference points to.
  Json& commands = document["commands"] = Json::array();
  for (Item* item = GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncHistoryCmd* history = item->GetData();
    DRX_SyncCommand* command = FindReportCommand(history->GetCommandId());
    // An entry is built around its command's name and directories, so one whose command is not
    // found is left out of the array.
    if (command == nullptr) continue;
    Json entry = Json::object();
    AddCommandJson(history, command, details == 1, &entry);
    commands.push_back(std::move(entry));
  }
  // The braces are kept, as this is always a complete document. If no command was added, the empty
  // array is written as two lines.
  return AddJsonLines(document, true, "DRX_SyncHistory::SaveReportJson", list);
}
