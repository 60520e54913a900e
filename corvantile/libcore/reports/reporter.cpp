// The report writer's line formats (HTML, text, CSV, XML) and its dispatch by format. Lines
// are built as std::string; every outside text (titles, command names, paths, error texts)
// passes through the escaping of its format: HTML and XML entities, CSV quoting, and "?" for
// control characters in text reports.

#include "libcore/reports/reporter.h"

#include <cinttypes>
#include <memory>
#include <string>
#include <string_view>

#include "libcore/run/usersettings.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_processlog.h"

namespace {

// The style sheet of every HTML report.
constexpr const char* kHtmlStyles[] = {
    "body { margin: 0; padding: 0; background-color: #FFFFFF; font-family: verdana, arial; font-size: 12px; }",
    "a { color: #305070; font-weight: bold;}",
    "div.caption { margin-top: 30px; margin-bottom: 20px; color: #305070; font-size: 16px; font-weight: bold; "
    "text-align: center;}",
    "table.summary { width: 400px; border: 1px solid #b0c0d0; background: #f8f8f8; margin-bottom: 10px; "
    "margin-left: auto; margin-right: auto; }",
    "table.summary th { padding: 12px; color: #204060; background: #d8e8f8; text-align: left; font-size: 14px; }",
    "table.summary td { padding: 4px 12px; text-align: left; font-size: 14px; }",
    "table.commands { width: 1280px; border: 1px solid #b0c0d0; background: #f4f4f4; margin-bottom: 10px; "
    "margin-left: auto; margin-right: auto; }",
    "table.commands th { padding: 12px; color: #204060; background: #d8e8f8; text-align: left; font-size: 14px; }",
    "table.commands td { padding: 4px 12px; color: #202020; text-align: left; font-size: 14px; }",
    "table.tasks { width: 1280px; border: 1px solid #b0c0d0; background: #f4f4f4; margin-bottom: 10px; "
    "margin-left: auto; margin-right: auto; }",
    "table.tasks th { padding: 12px; color: #204060; background: #d8e8f8; text-align: left; font-size: 14px; }",
    "table.tasks td { padding: 4px 12px; color: #202020; text-align: left; font-size: 14px; }",
    "table.sync_status_ready { width: 420px; border: 1px solid #b0d0b0; background: #f0fff0; margin-bottom: 10px;}",
    "table.sync_status_ready td { padding: 0px 10px 10px 10px; text-align: left; color: #204020; }",
    "table.sync_status_warning { width: 420px; border: 1px solid #f0c080; background: #fff0e0; margin-bottom: 10px;}",
    "table.sync_status_warning td { padding: 0px 10px 10px 10px; text-align: left; color: #804000; }",
    "table.sync_status_error { width: 420px; border: 1px solid #e0a0a0; background: #ffe8e8; margin-bottom: 10px;}",
    "table.sync_status_error td { padding: 0px 10px 10px 10px; text-align: left; color: #800000; }",
    "table.sync_status_unknown { width: 420px; border: 1px solid #b0c0d0; background: #f0f0f0; margin-bottom: 10px;}",
    "table.sync_status_unknown td { padding: 0px 10px 10px 10px; text-align: left;}",
    "table.errors { border: 1px solid #b0c0d0; background: #f0f0f0; margin-bottom: 10px; width: 1280px; }",
    "table.errors th { padding: 10px 0px 10px 10px; color: #202020; background: #e0e8f0; text-align: left;}",
    "table.errors td { white-space: nowrap; padding: 3px 0px 3px 10px; color: #000000; text-align: left; }",
    "td.st0 div { background: #FFB0B0; border: 1px solid #D07070; width: 12px; height: 12px; }",
    "td.st1 div { background: #B0F0B0; border: 1px solid #40B040; width: 12px; height: 12px; }",
    "td.st22 div { background: #FFFFA0; border: 1px solid #B08040; width: 12px; height: 12px; }",
    "td.st17 div { background: #FFFFA0; border: 1px solid #B08040; width: 12px; height: 12px; }",
    "td.st24 div { background: #FFB0B0; border: 1px solid #D07070; width: 12px; height: 12px; }",
    "tr.fr td { padding-top:\t8px; }",
    "tr.lr td { padding-bottom: 8px; }",
    "tr.flr td { padding-top: 8px; padding-bottom: 8px; }",
    "tr.er td { background: #fbfbfb; }",
    "div.header { border-bottom: 1px solid #b0c0d0; background: #f4f4f4; padding: 14px; font-size: 14px; }",
    "footer { margin-top: 40px; border-top: 1px solid #b0c0d0; background: #f4f4f4; padding: 14px; font-size: 14px; "
    "text-align: center; }",
};

// Shared by every table tag the HTML writers open. The values hold no spaces, which lets them
// stand without quotes.
constexpr const char* kTableAttributes = "border=0 margin=0 padding=0 cellpadding=0 cellspacing=0";

// The status table class of a single report, by its report status.
const char* StatusTableClass(u32 repStatus) {
  // Each name returned needs its matching "table." rule in kHtmlStyles. Whatever is not listed
  // falls to the error look, so a status of 2 is drawn like a failure and not left without a
  // style.
  switch (repStatus) {
    case 1: return "sync_status_ready";
    case 4: return "sync_status_warning";
    case 7: return "sync_status_unknown";
    default: return "sync_status_error";
  }
}

// Escaping of outside text by format.
std::string Html(std::string_view text) { return DRX_FormatXmlString(text); }
std::string Text(std::string_view text) { return DRX_FormatPrintable(text); }
// Leaves the second argument of DRX_FormatCsvField at its default, where OwnCsv passes 0. Text
// that came from outside belongs here, the report's own numbers and times in OwnCsv.
std::string Csv(std::string_view text) { return DRX_FormatCsvField(text); }
// The report's own values (times, counts, sizes) in CSV: quoted when needed, never marked as
// a possible formula.
std::string OwnCsv(std::string_view text) { return DRX_FormatCsvField(text, 0); }

// Zero takes the plural too: 0 gives "0 Files", 1 gives "1 File", 2 gives "2 Files".
const char* Plural(u64 count) { return count == 1 ? "" : "s"; }

// Adds lines to a string list; after the first failure it adds nothing and Ok() is false.
using Lines = DRX_StringListWriter;

// The values a single report's summary shows, as (label, value) in order; texts unescaped.
// `outside` marks a text that came from outside (a name, a status text).
struct SummaryLine {
  // Points at a string literal, so it needs no owner and is written without escaping in all
  // formats. The value is an owned string because most values are built on the spot.
  const char* label;
  std::string value;
  bool outside;
};

// The one source of the summary rows for HTML, text and CSV, so a row added here shows up in all
// three, in this order. The label "Sync Status" is also compared by its text in SaveReportHtml;
// renaming it here alone would bring the colon back there.
std::vector<SummaryLine> ReportSummary(DRX_SyncReport* report) {
  return {
      {"Sync Command", report->GetCommandName(), true},
      {"Sync Status", report->GetStatusStringEx(), true},
      {"Start Time", DRX_FormatAbsTime(report->GetStartTime()), false},
      {"Stop Time", DRX_FormatAbsTime(report->GetStopTime()), false},
      {"Sync Time", DRX_FormatTime(report->GetProcessTime()), false},
      {"Total Files", std::to_string(report->GetTotalFiles()), false},
      {"Total Space", DRX_FormatSize(report->GetTotalSpace()), false},
      {"Sync Files", std::to_string(report->GetSyncFiles()), false},
      {"Sync Space", DRX_FormatSize(report->GetSyncSpace()), false},
      {"Sync Errors", std::to_string(report->GetErrorCount()), false},
  };
}

// Calls fn(op) for each operation of the report's process log, under the log's lock.
template <typename Fn>
void ForEachOperation(DRX_ProcessLog* log, Fn fn) {
  // A null log or a lock that cannot be taken means fn is never called, and the caller is not
  // told. Headings written before the call then stand without rows.
  if (log == nullptr || !log->Lock()) return;
  // fn runs while the log is locked, so it should stay short. The walk has no early stop; after a
  // failed line the callers' writer simply ignores the remaining ones.
  for (auto* item = log->GetOperationList()->GetHead(); item != nullptr; item = item->GetNext()) fn(item->GetData());
  log->Unlock();
}

// What differs between the text and the CSV form of a single report.
struct LineStyle {
  // Plain function pointers are enough, since the lambdas in the tables below capture nothing and
  // convert to them. This also lets both tables be constexpr.
  std::string (*escape)(std::string_view);
  std::string (*own)(std::string_view);
  std::string (*summary)(const char* label, const char* value);
  // Description comes before name in this order, while the HTML error table puts the name first.
  // All four arguments are plain strings, so a swap would compile unnoticed.
  std::string (*operation)(const char* date, const char* time, const char* description, const char* name);
};
constexpr LineStyle kTextLines = {
    Text, Text, [](const char* label, const char* value) { return DRX_Format("%-16s: %s", label, value); },
    [](const char* date, const char* time, const char* description, const char* name) {
      // The widths are minimums and cut nothing: a description longer than 32 characters pushes
      // the name to the right. The name, often the longest, comes last so that it shifts no other
      // column.
      return DRX_Format("%-12s %-10s %-32s %s", date, time, description, name);
    }};
constexpr LineStyle kCsvLines = {
    Csv, OwnCsv, [](const char* label, const char* value) { return DRX_Format("%s, %s", label, value); },
    [](const char* date, const char* time, const char* description, const char* name) {
      // Adds only the separators; quoting has already been done by the escape functions, so a
      // comma inside a name stays within its field.
      return DRX_Format("%s, %s, %s, %s", date, time, description, name);
    }};

// The title, the summary lines and, with errors, the error lines of a single report.
int SaveReportLines(DRX_SyncReport* report, const char* title, DRX_StringList* list, const LineStyle& style) {
  // Failures need no check after each line: the writer remembers the first one, and the final Ok()
  // answers for the whole report.
  Lines lines(list);
  lines.Add(style.escape(title != nullptr ? title : ""));
  lines.Add("");
  for (const SummaryLine& line : ReportSummary(report)) {
    // Picks the function by where the text came from. In the text style both are the same; in CSV
    // a command name goes through Csv and a start time through OwnCsv. The temporary string lives
    // until the whole statement ends, so its c_str() is valid during the formatting.
    lines.Add(style.summary(line.label, (line.outside ? style.escape : style.own)(line.value).c_str()));
  }
  lines.Add("");
  DRX_ProcessLog* log = report->GetProcessLog();
  const u32 errors = log != nullptr ? log->GetErrorCount() : 0;
  // Without a log or with a count of 0 the report ends after the blank line below the summary. A
  // count of 1 gives the heading "1 File Synchronization Error", a count of 3 "3 File
  // Synchronization Errors".
  if (errors > 0) {
    lines.Add(DRX_Format("%" PRIu32 " File Synchronization Error%s", errors, Plural(errors)));
    lines.Add("");
    ForEachOperation(log, [&](DRX_ProcessOp* op) {
      // The four escaped strings are temporaries that last until style.operation has returned its
      // own string, so no pointer is kept past its text.
      lines.Add(style.operation(style.escape(op->GetDate()).c_str(), style.escape(op->GetTime()).c_str(),
                                style.escape(op->GetDescription()).c_str(), style.escape(op->GetName()).c_str()));
    });
  }
  return lines.Ok();
}

// The title and the four totals of the index in text or CSV ("label<separator>value").
void AddIndexTotals(Lines* lines, const std::string& title, const DRX_SyncReporter::IndexData& index,
                    const char* separator) {
  // Expects a title already escaped by the caller, because only the caller knows whether this is
  // text or CSV.
  lines->Add(title);
  lines->Add("");
  // With 3 entries this gives "Total Sync Reports: 3" in text, where the separator is ": ", and
  // "Total Sync Reports, 3" in CSV, where it is ", ".
  lines->Add(DRX_Format("Total Sync Reports%s%zu", separator, index.entries.size()));
  lines->Add(DRX_Format("Total Sync Files%s%" PRIu64, separator, index.sync_files));
  lines->Add(DRX_Format("Total Sync Space%s%s", separator, DRX_FormatSize(index.sync_space).c_str()));
  lines->Add(DRX_Format("Total Sync Errors%s%" PRIu32, separator, index.sync_errors));
  lines->Add("");
}

}  // namespace

// The configuration may be null: the HTML header and the XML comment both check for it and name
// the server product instead.
DRX_SyncReporter::DRX_SyncReporter(KRL_Config* config, DRX_SyncUserSettings* userConfig)
    : config_(config), user_config_(userConfig) {}

DRX_SyncReporter::~DRX_SyncReporter() = default;

// The mode is the index into the table, so the order of the texts is part of the contract. Mode 5
// gives "File Synchronization Errors"; 6 and above give "INV". The result is a literal and must
// not be freed.
const char* DRX_SyncReporter::GetChartModeDescription(u32 mode) {
  static constexpr const char* kModes[] = {
      "Total Number of Sync Operations", "Total Disk Space",        "Total File Count",
      "Synchronized Disk Space",         "Synchronized File Count", "File Synchronization Errors",
  };
  return mode < std::size(kModes) ? kModes[mode] : "INV";
}

// Adds up the totals once, before the format is chosen, so every format shows the same figures.
// The sums cover the synchronized files and space, not each task's total files and space. The
// index must not be null; both callers check this first.
DRX_SyncReporter::IndexData DRX_SyncReporter::TakeIndex(DRX_SyncReportIndex* index) {
  IndexData data;
  data.entries = index->GetEntries();
  for (const DRX_SyncReportInfo& entry : data.entries) {
    data.sync_files += entry.GetSyncFiles();
    data.sync_space += entry.GetSyncSpace();
    data.sync_errors += entry.GetErrorCount();
  }
  return data;
}

// Puts the size first and the count after it, with the plural following the count: 1 ends in "1
// File", 0 in "0 Files".
std::string DRX_SyncReporter::FormatTotal(u64 space, u32 files) {
  return DRX_Format("%s, %" PRIu32 " File%s", DRX_FormatSize(space).c_str(), files, Plural(files));
}

// ---- dispatch ----

int DRX_SyncReporter::SaveReport(DRX_SyncReport* report, const char* title, u32 format, u32 option,
                                 const char* path) {
  // Returns 0 without a report, unlike an invalid format or a failed save, which are both logged.
  if (report == nullptr || path == nullptr) return 0;
  if (format != DRX_REPORT_FORMAT_HTML && format != DRX_REPORT_FORMAT_TEXT && format != DRX_REPORT_FORMAT_CSV &&
      format != DRX_REPORT_FORMAT_XML) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReport: invalid sync log report format - %" PRIu32, format);
    return 0;
  }
  // The report is built completely in memory before the path is touched, so a failure while
  // building leaves an existing file as it was.
  DRX_StringList lines;
  // The address of the list selects the overload that fills a string list; the path overload is
  // this function itself.
  if (!SaveReport(report, title, format, option, &lines)) return 0;
  if (!lines.Save(path)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReport: cannot save sync report file - %s", path);
    return 0;
  }
  return 1;
}

int DRX_SyncReporter::SaveReport(DRX_SyncReport* report, const char* title, u32 format, u32 /*option*/,
                                 DRX_StringList* lines) {
  // Needs a real report, because the savers read from it without a check. The option is accepted
  // for the sake of the signature and has no effect.
  switch (format) {
    case DRX_REPORT_FORMAT_HTML: return SaveReportHtml(report, title, lines);
    case DRX_REPORT_FORMAT_TEXT: return SaveReportText(report, title, lines);
    case DRX_REPORT_FORMAT_CSV: return SaveReportCsv(report, title, lines);
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReport (SL): invalid sync log report format - %" PRIu32,
                   format);
      return 0;
  }
}

int DRX_SyncReporter::SaveReport(DRX_SyncReportIndex* index, const char* title, u32 format, u32 /*option*/,
                                 const char* path) {
  if (index == nullptr || path == nullptr) return 0;
  // Taken ahead of the switch because all the formats, including PDF and XLSX, work from the same
  // data and not from the index itself.
  const IndexData data = TakeIndex(index);
  switch (format) {
    case DRX_REPORT_FORMAT_HTML:
    case DRX_REPORT_FORMAT_TEXT:
    case DRX_REPORT_FORMAT_CSV:
    case DRX_REPORT_FORMAT_XML: {
      // The braces around this case give the list its own scope; without them the jump to the
      // later cases would cross its initialisation and not compile.
      DRX_StringList lines;
      if (!SaveIndexLines(data, title, format, &lines)) return 0;
      if (!lines.Save(path)) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReport: cannot save history report file - %s", path);
        return 0;
      }
      return 1;
    }
    // PDF and XLSX are not made of text lines, so these two get the path and leave the string list
    // out.
    case DRX_REPORT_FORMAT_PDF: return SaveReportPdf(data, title, path);
    case DRX_REPORT_FORMAT_XLSX: return SaveReportXls(data, title, path);
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReport: invalid report format - %" PRIu32, format);
      return 0;
  }
}

int DRX_SyncReporter::SaveReport(DRX_SyncReportIndex* index, const char* title, u32 format, u32 /*option*/,
                                 DRX_StringList* lines) {
  // PDF and XLSX cannot be delivered through this form: SaveIndexLines does not know them, reports
  // an invalid format and returns 0.
  if (index == nullptr || lines == nullptr) return 0;
  return SaveIndexLines(TakeIndex(index), title, format, lines);
}

// Shared by both index overloads, so a format made of lines is added here, and also in the case
// list of the path overload if it is to be saved to a file.
int DRX_SyncReporter::SaveIndexLines(const IndexData& index, const char* title, u32 format, DRX_StringList* lines) {
  switch (format) {
    case DRX_REPORT_FORMAT_HTML: return SaveReportHtml(index, title, lines);
    case DRX_REPORT_FORMAT_TEXT: return SaveReportText(index, title, lines);
    case DRX_REPORT_FORMAT_CSV: return SaveReportCsv(index, title, lines);
    case DRX_REPORT_FORMAT_XML: return SaveReportXml(index, title, lines);
    default:
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReport (SL): invalid report format - %" PRIu32, format);
      return 0;
  }
}

// ---- HTML ----

int DRX_SyncReporter::AddHtmlHeader(DRX_StringList* list, const char* title) {
  // Each function opens its own writer on the shared list and returns its Ok(). A caller has to
  // check that result, because a writer created afterwards starts without knowing of an earlier
  // failure.
  Lines lines(list);
  lines.Add("<!DOCTYPE html>");
  lines.Add("<html lang=\"en\">");
  lines.Add("<head>");
  lines.Add("<meta charset=\"utf-8\">");
  lines.Add("<title>" + Html(title != nullptr ? title : "") + "</title>");
  lines.Add("<style>");
  // The rules go in unescaped: browsers do not decode entities inside a style element, so escaping
  // would damage them.
  for (const char* rule : kHtmlStyles) lines.Add(rule);
  lines.Add("</style>");
  lines.Add("</head>");
  lines.Add("<body>");
  lines.Add("<div class='header'>");
  // Opens the table and its row; the line after the date cell closes both, together with the
  // header div.
  lines.Add(std::string("<table width=100% class='header' ") + kTableAttributes + "><tr>");
  const u32 productType = config_ != nullptr ? config_->GetProductType() : KRL_PRODUCT_SERVER;
  const char* url = config_ != nullptr ? config_->GetProductUrl() : "";
  // The address stands in a single-quoted attribute, so its quotes have to stay single and the
  // text has to pass through Html(). Without a configuration the link is empty, but the product
  // name and version still appear.
  lines.Add("<td>Generated By: <a href='" + Html(url) + "'>" + Html(KRL_GetProductName(productType)) + " v" +
            KRL_PRODUCT_VERSION + "</a></td>");
  // Zeroed first, so the cell is merely empty if no time is written. It has to remain an array for
  // sizeof to give the buffer's length.
  char now[DRX_MAX_NAME] = {};
  DRX_GetDateTimeStringEx(now, sizeof now, "-", ":");
  lines.Add(std::string("<td></td><td align=right>") + now + "</td>");
  lines.Add("</tr></table></div>");
  return lines.Ok();
}

// Closes the body and html elements that AddHtmlHeader left open, so it must come last, after all
// the other tables are closed.
int DRX_SyncReporter::AddHtmlTailer(DRX_StringList* list) {
  Lines lines(list);
  lines.Add("</body>");
  lines.Add("</html>");
  return lines.Ok();
}

int DRX_SyncReporter::SaveReportHtml(DRX_SyncReport* report, const char* title, DRX_StringList* list) {
  // Stops here when the header is incomplete; the writer below would otherwise go on adding lines
  // after a gap.
  if (!AddHtmlHeader(list, title)) return 0;
  Lines lines(list);
  lines.Add("<div class='caption'>" + Html(title != nullptr ? title : "") + "</div>");
  // The class comes from a fixed set of names, so it needs no escaping.
  lines.Add(DRX_Format("<table class='%s' %s>", StatusTableClass(report->GetRepStatus()), kTableAttributes));
  bool first = true;
  for (const SummaryLine& line : ReportSummary(report)) {
    // The first row has extra room above; "Sync Status" has no colon.
    const char* cell = first ? "<td style='padding-top: 10px;'>" : "<td>";
    // Wrapping the label in a string_view makes this compare characters; two const char pointers
    // would compare addresses.
    const char* colon = std::string_view(line.label) == "Sync Status" ? "" : ":";
    // Every value is escaped here, whatever its outside mark says. That mark matters only to the
    // line styles, where CSV treats the two kinds differently.
    lines.Add(std::string("<tr>") + cell + line.label + colon + "</td>" + cell + Html(line.value) + "</td></tr>");
    first = false;
  }
  lines.Add("</table>");
  DRX_ProcessLog* log = report->GetProcessLog();
  const u32 errors = log != nullptr ? log->GetErrorCount() : 0;
  if (errors > 0) {
    lines.Add(DRX_Format("<div class='caption'>%" PRIu32 " File Synchronization Error%s</div>", errors, Plural(errors)));
    lines.Add(DRX_Format("<table class='errors' %s>", kTableAttributes));
    lines.Add("<tr><th width=106>Date</th><th width=90>Time</th><th>Name</th><th>Description</th>");
    // Counts the rows written, to shade every other one: rows 0, 2 and 4 get the class "er", rows
    // 1 and 3 none. The lambda may hold it by reference because ForEachOperation finishes before
    // this block ends.
    u32 row = 0;
    ForEachOperation(log, [&](DRX_ProcessOp* op) {
      lines.Add(std::string("<tr") + (row++ % 2 == 0 ? " class='er'" : "") + "><td>" + Html(op->GetDate()) +
                "</td><td>" + Html(op->GetTime()) + "</td><td>" + Html(op->GetName()) + "</td><td>" +
                Html(op->GetDescription()) + "</td></tr>");
    });
    lines.Add("</table>");
  }
  // The closing tags are added only if every line before them went in, and their own result then
  // decides the return value.
  return lines.Ok() && AddHtmlTailer(list);
}

// The order of the fields becomes the order of the table rows in AddSummaryHtml. The chain stops
// at the first field that cannot be added. The cast gives the size_t count one definite integer
// type for AddField.
int DRX_SyncReporter::BuildSummary(const IndexData& index, DRX_ConfigObj* summary) {
  return summary->AddField("Total Sync Tasks", static_cast<u32>(index.entries.size())) &&
         summary->AddField("Total Sync Files", index.sync_files) &&
         summary->AddField("Total Sync Space", DRX_FormatSize(index.sync_space)) &&
         summary->AddField("Total Sync Errors", index.sync_errors);
}

// Draws whatever fields the object holds, one row for each, so a new total needs only a new field
// in BuildSummary and no change here.
int DRX_SyncReporter::AddSummaryHtml(const char* title, DRX_ConfigObj* summary, DRX_StringList* list) {
  Lines lines(list);
  lines.Add("<div class='caption'>" + Html(title != nullptr ? title : "") + "</div>");
  lines.Add(DRX_Format("<table class='summary' %s>", kTableAttributes));
  lines.Add("<tr><th width=140>Status</th><th>Value</th></tr>");
  for (DRX_Field* field = summary->GetHead(); field != nullptr; field = field->GetNext()) {
    // First and last are found from the neighbours and not from a counter, so the number of fields
    // need not be known.
    const bool firstRow = field->GetPrev() == nullptr;
    const bool lastRow = field->GetNext() == nullptr;
    // The classes add room at the outer edges of the table. Four fields give "fr", none, none and
    // "lr"; a single field is first and last at once and gets "flr", which pads both sides.
    const char* rowClass = firstRow && lastRow ? " class='flr'" : firstRow ? " class='fr'" : lastRow ? " class='lr'" : "";
    // A field without a value becomes an empty cell, as a null pointer may not reach the string
    // building.
    const char* value = field->GetValue() != nullptr ? field->GetValue() : "";
    lines.Add(std::string("<tr") + rowClass + "><td>" + Html(field->GetName()) + "</td><td>" + Html(value) +
              "</td></tr>");
  }
  lines.Add("</table>");
  return lines.Ok();
}

int DRX_SyncReporter::SaveReportHtml(const IndexData& index, const char* title, DRX_StringList* list) {
  DRX_ConfigObj summary("Summary");
  // The order counts: the header must open the page, and the fields must exist before
  // AddSummaryHtml walks them. A failure in any of the three ends the report.
  if (!AddHtmlHeader(list, title) || !BuildSummary(index, &summary) || !AddSummaryHtml(title, &summary, list)) {
    return 0;
  }
  Lines lines(list);
  const size_t count = index.entries.size();
  // An empty index still gives a complete page with the summary and its zeros; only the caption
  // and the task table are left out.
  if (count > 0) {
    lines.Add(DRX_Format("<div class='caption'>Last %zu File Sync Task%s</div>", count, Plural(count)));
    lines.Add(DRX_Format("<table class='tasks' %s>", kTableAttributes));
    lines.Add("<tr><th width='24px'></th><th width='160px'>Date</th><th>Command</th><th>Status</th>"
              "<th width='80px'>Errors</th><th width='200px'>Total</th><th width='200px'>Synchronized</th></tr>");
    u32 row = 0;
    // This is the only format that walks the entries backwards; text, CSV and XML keep the stored
    // order.
    for (auto it = index.entries.rbegin(); it != index.entries.rend(); ++it) {  // newest first
      const DRX_SyncReportInfo& entry = *it;
      // The status number becomes part of the class name, so status 17 gives "st17". The styles
      // have rules for 0, 1, 17, 22 and 24; for another number the empty div has no size or
      // colour, and no square is seen. The escaped texts are joined with + outside DRX_Format,
      // which gets only numbers, sizes and the fixed row class.
      lines.Add(DRX_Format("<tr%s><td class='st%" PRIu32 "'><center><div></div></center></td>",
                           row++ % 2 == 0 ? " class='er'" : "", entry.GetTaskStatus()) +
                "<td>" + Html(DRX_FormatAbsTime(entry.GetStartTime())) + "</td><td>" + Html(entry.GetCommandName()) +
                "</td><td>" + Html(entry.GetStatusString()) + "</td>" +
                DRX_Format("<td>%" PRIu32 "</td><td>%" PRIu32 " Files, %s</td><td>%" PRIu32 " Files, %s</td></tr>",
                           entry.GetErrorCount(), entry.GetTotalFiles(), DRX_FormatSize(entry.GetTotalSpace()).c_str(),
                           entry.GetSyncFiles(), DRX_FormatSize(entry.GetSyncSpace()).c_str()));
    }
    lines.Add("</table>");
  }
  return lines.Ok() && AddHtmlTailer(list);
}

// ---- text and CSV ----

int DRX_SyncReporter::SaveReportText(DRX_SyncReport* report, const char* title, DRX_StringList* list) {
  // The text and CSV forms share SaveReportLines, so a change to the layout there affects both;
  // what differs between them belongs in their LineStyle tables.
  return SaveReportLines(report, title, list, kTextLines);
}

int DRX_SyncReporter::SaveReportCsv(DRX_SyncReport* report, const char* title, DRX_StringList* list) {
  return SaveReportLines(report, title, list, kCsvLines);
}

int DRX_SyncReporter::SaveReportText(const IndexData& index, const char* title, DRX_StringList* list) {
  Lines lines(list);
  // The title is escaped here, because AddIndexTotals adds it unchanged.
  AddIndexTotals(&lines, Text(title != nullptr ? title : ""), index, ": ");
  // AddIndexTotals already ends with a blank line, so the closing blank one is added only when
  // task lines stand between the two.
  if (!index.entries.empty()) {
    for (const DRX_SyncReportInfo& entry : index.entries) {
      // The columns are start time, command, status, errors, total space, total files,
      // synchronized space and synchronized files. Widths are minimums: an error count of 7 is
      // padded to six characters, while a command longer than 20 is printed whole and moves the
      // rest of its line.
      lines.Add(DRX_Format("%-20s %-20s %-14s %-6" PRIu32 " %-10s %-10" PRIu32 " %-10s %-10" PRIu32,
                           DRX_FormatAbsTime(entry.GetStartTime()).c_str(), Text(entry.GetCommandName()).c_str(),
                           entry.GetStatusString(), entry.GetErrorCount(),
                           DRX_FormatSize(entry.GetTotalSpace()).c_str(), entry.GetTotalFiles(),
                           DRX_FormatSize(entry.GetSyncSpace()).c_str(), entry.GetSyncFiles()));
    }
    lines.Add("");
  }
  return lines.Ok();
}

int DRX_SyncReporter::SaveReportCsv(const IndexData& index, const char* title, DRX_StringList* list) {
  Lines lines(list);
  AddIndexTotals(&lines, Csv(title != nullptr ? title : ""), index, ", ");
  for (const DRX_SyncReportInfo& entry : index.entries) {
    // Keeps the column order of the text form, so the two need to be changed together. The start
    // time passes through OwnCsv as the report's own value, the command name through Csv as
    // outside text.
    lines.Add(DRX_Format("%s, %s, %s, %" PRIu32 ", %s, %" PRIu32 ", %s, %" PRIu32,
                         OwnCsv(DRX_FormatAbsTime(entry.GetStartTime())).c_str(), Csv(entry.GetCommandName()).c_str(),
                         entry.GetStatusString(), entry.GetErrorCount(), DRX_FormatSize(entry.GetTotalSpace()).c_str(),
                         entry.GetTotalFiles(), DRX_FormatSize(entry.GetSyncSpace()).c_str(), entry.GetSyncFiles()));
  }
  // Added even when there are no entries, so an empty CSV report ends with two blank lines where
  // the text form ends with one.
  lines.Add("");
  return lines.Ok();
}

// ---- XML ----

int DRX_SyncReporter::SaveReportXml(const IndexData& index, const char* title, DRX_StringList* list) {
  Lines lines(list);
  // Must stay the first line of the list, since an XML declaration is only valid at the very start
  // of a document.
  lines.Add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  // A comment may not hold "--": the address (an OEM text) is kept out of it when it does.
  std::string url = config_ != nullptr ? config_->GetProductUrl() : "";
  // An address such as "a--b" is dropped whole, as is one ending in "-"; the comment is then
  // written with the product and version only. The test for empty comes first because back() may
  // not be called on an empty string.
  if (url.find("--") != std::string::npos || (!url.empty() && url.back() == '-')) url.clear();
  // The product name comes from the configuration when there is one, otherwise from the short name
  // of the server product.
  const char* product = config_ != nullptr ? config_->GetProductName() : KRL_GetProductSName(KRL_PRODUCT_SERVER);
  lines.Add("<!-- " + Html(product) + " v" + KRL_PRODUCT_VERSION + " " + Html(url) + " -->");
  lines.Add("");
  lines.Add("<report title='" + Html(title != nullptr ? title : "") + "'>");
  // Without entries the tasks element is missing altogether and not written empty, so a reader of
  // the file has to allow for that.
  if (!index.entries.empty()) {
    lines.Add("<tasks>");
    for (const DRX_SyncReportInfo& entry : index.entries) {
      // The status text is the content of the element, everything else an attribute. disk-space
      // and file-count hold the task's totals, sync-space and sync-files the synchronized part.
      // Sizes are written in the readable form of DRX_FormatSize, not as plain byte counts.
      lines.Add("\t<task date='" + Html(DRX_FormatAbsTime(entry.GetStartTime())) + "' command='" +
                Html(entry.GetCommandName()) + "'" +
                DRX_Format(" errors='%" PRIu32 "' disk-space='%s' file-count='%" PRIu32 "' sync-space='%s' "
                           "sync-files='%" PRIu32 "'>",
                           entry.GetErrorCount(), DRX_FormatSize(entry.GetTotalSpace()).c_str(), entry.GetTotalFiles(),
                           DRX_FormatSize(entry.GetSyncSpace()).c_str(), entry.GetSyncFiles()) +
                Html(entry.GetStatusString()) + "</task>");
    }
    lines.Add("</tasks>");
  }
  lines.Add("");
  lines.Add("</report>");
  // Reports a failure of any line above, so on 0 the list may hold an incomplete document and
  // should not be used.
  return lines.Ok();
}
