// The error notification body: the facts of the finished run are read once into RunFacts,
// then written as text lines or as an HTML page from the same facts. Outside texts pass
// through one escaping function per format.

#include "libcore/notify/syncsummary.h"

#include <cinttypes>
#include <string>
#include <string_view>

#include "libbase/drx_report.h"
#include "libbase/drx_stringlist.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/syncpair.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_processlog.h"

namespace {

// What the body says about the run, already as text.
struct RunFacts {
  // Texts are stored raw here; Plain or Markup is applied only when a line is written, so a value
  // is never escaped twice or for the wrong format.
  std::string command, status;
  // Stays false when the command yields no first pair; source and dest are then empty and the rows
  // marked pairOnly are left out.
  bool hasPair = false;
  std::string source, dest;
  std::string host, user;
  std::string start, stop, processTime;
  std::string totalFiles, totalSpace, syncFiles, syncSpace, syncErrors;
  // Taken from the process log, while syncErrors is the summary's own counter. This one decides
  // whether the error list is written and is the number in its heading; syncErrors is only
  // displayed.
  u32 errorCount = 0;
};

// The result of the call is not checked: the buffer starts zeroed, so if nothing is written the
// name is an empty string and the row still appears, with no value.
std::string HostName() {
  char text[DRX_MAX_NAME] = {};
  DRX_GetHostName(text, sizeof text);
  return text;
}

std::string UserName() {
  char text[DRX_MAX_NAME] = {};
  DRX_GetUserName(text, sizeof text);
  return text;
}

// Dereferences Command and ProcessLog without a check, so it must run after the null checks in
// BuildEmailNotification.
RunFacts ReadRun(const DRX_FinishedRun& run) {
  RunFacts facts;
  DRX_SyncCommand* command = run.Command;
  facts.command = command->GetRunName();
  facts.status = run.Summary.TaskStatusString;
  DRX_SyncPair* pair = nullptr;
  // Both the result and the pointer must be good before the pair is read. Only the first pair is
  // shown, even for a command with several.
  if (command->GetFirstPair(&pair) && pair != nullptr) {
    facts.hasPair = true;
    facts.source = pair->GetSource();
    facts.dest = pair->GetDest();
  }
  facts.host = HostName();
  facts.user = UserName();
  facts.start = DRX_FormatAbsTime(run.Summary.StartTime);
  facts.stop = DRX_FormatAbsTime(run.Summary.StopTime);
  facts.processTime = DRX_FormatTime(run.Summary.ProcessTime);
  facts.totalFiles = std::to_string(run.Summary.TotalFiles);
  facts.totalSpace = DRX_FormatSize(run.Summary.TotalSpace);
  facts.syncFiles = std::to_string(run.Summary.SyncFiles);
  facts.syncSpace = DRX_FormatSize(run.Summary.SyncSpace);
  facts.syncErrors = std::to_string(run.Summary.ErrorCount);
  facts.errorCount = run.ProcessLog->GetErrorCount();
  return facts;
}

// The outside texts of each format.
std::string Markup(std::string_view text) { return DRX_FormatXmlString(text); }
std::string Plain(std::string_view text) { return DRX_FormatPrintable(text); }

using Body = DRX_StringListWriter;

// A count of 1 gives "1 - File Synchronization Error", 2 gives "2 - File Synchronization Errors".
// The result holds only digits and fixed words, so the HTML body inserts it without Markup.
std::string ErrorHeading(u32 count) {
  return DRX_Format("%" PRIu32 " - File Synchronization Error%s", count, count == 1 ? "" : "s");
}

// Calls visit(op) for every operation of the run's process log, in order.
template <typename Visit>
void ForEachOperation(const DRX_FinishedRun& run, Visit visit) {
  // The walk takes no lock of its own, so the log must no longer change; this is why a body is
  // built after the run's end.
  DRX_List<DRX_ProcessOp*>* ops = run.ProcessLog->GetOperationList();
  for (auto* item = ops->GetHead(); item != nullptr; item = item->GetNext()) {
    // Empty entries are skipped so that visit can take a reference. The number in the heading
    // comes from GetErrorCount, not from the visits made here.
    if (item->GetData() != nullptr) visit(*item->GetData());
  }
}

// Without a configuration a fixed type value is passed instead, so the name still comes from
// KRL_GetProductName.
std::string ProductName(const KRL_Config* config) {
  return KRL_GetProductName(config != nullptr ? config->GetProductType() : 0xFFFFFFFFu);
}
std::string ProductUrl(const KRL_Config* config) { return config != nullptr ? config->GetProductUrl() : ""; }

// The text body's summary lines: label, value (only with a pair where marked).
struct TextRow {
  const char* label;
  // A pointer to member lets the table be a compile-time constant while the value comes from the
  // facts of each run, read as facts.*row.value.
  std::string RunFacts::*value;
  bool pairOnly;
};
// Rows are written in this order. A new fact needs a RunFacts string, a line in ReadRun that fills
// it, and a row here and in kHtmlRows; both tables now show the same fourteen facts.
constexpr TextRow kTextRows[] = {
    {"Sync Command:", &RunFacts::command, false},   {"Sync Status:", &RunFacts::status, false},
    {"Source Dir:", &RunFacts::source, true},       {"Dest Dir:", &RunFacts::dest, true},
    {"Host Name:", &RunFacts::host, false},         {"User Name:", &RunFacts::user, false},
    {"Start Time:", &RunFacts::start, false},       {"Stop Time:", &RunFacts::stop, false},
    {"Process Time:", &RunFacts::processTime, false}, {"Total Files:", &RunFacts::totalFiles, false},
    {"Total Space:", &RunFacts::totalSpace, false}, {"Sync Files:", &RunFacts::syncFiles, false},
    {"Sync Space:", &RunFacts::syncSpace, false},   {"Sync Errors:", &RunFacts::syncErrors, false},
};

// The HTML summary table: two label and value pairs per row.
struct HtmlRow {
  // A whole attribute with its leading space, pasted straight after "<tr": " class='fr'" gives
  // "<tr class='fr'>" and "" gives "<tr>".
  const char* rowClass;
  const char* label1;
  std::string RunFacts::*value1;
  const char* label2;
  std::string RunFacts::*value2;
  // Hides the whole row, so both of its values must depend on the pair.
  bool pairOnly;
};
// The classes fr and lr add the table's top and bottom padding, so they belong on the first and
// last rows. Neither of those is pairOnly, so the padding is there without a pair too.
constexpr HtmlRow kHtmlRows[] = {
    {" class='fr'", "Sync Command:", &RunFacts::command, "Sync Status:", &RunFacts::status, false},
    {"", "Source Dir:", &RunFacts::source, "Destination Dir:", &RunFacts::dest, true},
    {"", "Host Name:", &RunFacts::host, "User Name:", &RunFacts::user, false},
    {"", "Start Time:", &RunFacts::start, "Stop Time:", &RunFacts::stop, false},
    {"", "Total Files:", &RunFacts::totalFiles, "Total Space:", &RunFacts::totalSpace, false},
    {"", "Sync Files:", &RunFacts::syncFiles, "Sync Space:", &RunFacts::syncSpace, false},
    {" class='lr'", "Sync Errors:", &RunFacts::syncErrors, "Process Time:", &RunFacts::processTime, false},
};

// Each element becomes one line of the page. Neighbouring literals without a comma between them
// join into a single rule, so the commas mark where rules end.
constexpr const char* kStyleRules[] = {
    "body { margin: 0; padding: 0; background-color: #FFFFFF; font-family: verdana, arial; font-size: 12px; }",
    "a { color: #305070; font-weight: bold;}",
    "div.caption { margin-top: 30px; margin-bottom: 20px; color: #305070; font-size: 16px; font-weight: bold; "
    "text-align: center;}",
    "table.summary { table-layout: fixed; width: 1200px; border: 1px solid #b0c0d0; background: #f4f4f4; "
    "margin-bottom: 10px; margin-left: auto; margin-right: auto; }",
    "table.summary td { padding: 2px 20px; text-align: left; font-size: 14px; }",
    "table.summary td.fname { width: 160px; font-weight: bold; color: #305070; }",
    "table.summary td.fvalue { font-weight: bold; color: #202020; }",
    "table.log { table-layout: fixed; width: 1200px; border: 1px solid #b0c0d0; background: #f4f4f4; "
    "margin-bottom: 10px; margin-left: auto; margin-right: auto; }",
    "table.log th { padding: 12px; color: #204060; background: #d8e8f8; text-align: left; font-size: 14px; }",
    "table.log td { padding: 4px 12px; color: #202020; text-align: left; font-size: 14px; }",
    "td.c0 div { background: #B0F0B0; border: 1px solid #40B040; border-radius: 8px; width: 12px; height: 12px; "
    "padding: 0px; }",
    "td.c1 div { background: #FFB0B0; border: 1px solid #D07070; border-radius: 8px; width: 12px; height: 12px; "
    "padding: 0px; }",
    "td.c2 div { background: #FFFFA0; border: 1px solid #B08040; border-radius: 8px; width: 12px; height: 12px; "
    "padding: 0px; }",
    "td.c3 div { background: #C0E0F0; border: 1px solid #6080A0; border-radius: 8px; width: 12px; height: 12px; "
    "padding: 0px; }",
    "td.c4 div { background: #C0E0F0; border: 1px solid #6080A0; border-radius: 8px; width: 12px; height: 12px; "
    "padding: 0px; }",
    "tr.fr td { padding-top:\t12px; }",
    "tr.lr td { padding-bottom: 12px; }",
    "tr.flr td { padding-top: 12px; padding-bottom: 12px; }",
    "tr.er td { background: #fbfbfb; }",
    "div.header { border-bottom: 1px solid #b0c0d0; background: #f4f4f4; padding: 14px; font-size: 14px; }",
    "div.message { width: 380px; margin-top: 20px; text-align: center; border: 1px solid #c0c0c0; background: "
    "#f0f0f0; padding: 10px; }",
};

}  // namespace

DRX_SyncSummary::DRX_SyncSummary(KRL_Config* config, DRX_SyncConfigUser* userConfig)
    : config_(config), user_config_(userConfig) {
  // Construction only stores two pointers, either of which may be null, so nothing can fail.
  // config_ is read again for each body and must outlive this object.
  SetValid(1);
}

int DRX_SyncSummary::BuildEmailNotification(const DRX_FinishedRun& run, DRX_EmailOptions* options,
                                            DRX_StringList* body) {
  // The format methods and ReadRun rely on this check and do not repeat it. Unlike an unknown
  // format, a null argument returns 0 without a report.
  if (run.Command == nullptr || run.ProcessLog == nullptr || options == nullptr || body == nullptr) return 0;
  // The title is built unescaped because both formats share it. For a command "User <&>" that
  // could not start, HTML later shows "User &lt;&amp;&gt; - Cannot Start Sync Operation".
  const std::string title =
      DRX_Format("%s - %s", run.Command->GetRunName().c_str(), run.Summary.TaskStatusString.c_str());
  switch (options->GetFormat()) {
    case DRX_NOTIFY_FORMAT_HTML:
      return BuildEmailNotificationHtml(run, options, title.c_str(), body);
    case DRX_NOTIFY_FORMAT_TEXT:
      return BuildEmailNotificationText(run, options, title.c_str(), body);
    default:
      // Reached before anything is appended, so the caller's list is unchanged.
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncSummary::BuildEmailNotification: invalid format - %" PRIu32,
                   options->GetFormat());
      return 0;
  }
}

int DRX_SyncSummary::BuildEmailNotificationText(const DRX_FinishedRun& run, DRX_EmailOptions* options,
                                                const char* title, DRX_StringList* list) {
  const RunFacts facts = ReadRun(run);
  Body body(list);
  // Written whatever the flags are; with neither section chosen it is the whole text body.
  body.Add(DRX_Format("GENERATOR: %s v%s - %s", ProductName(config_).c_str(), KRL_PRODUCT_VERSION,
                      ProductUrl(config_).c_str()));
  if ((options->GetFlags() & DRX_EMAIL_FLAG_SUMMARY) != 0) {
    body.Add("");
    body.Add(Plain(title));
    body.Add("");
    for (const TextRow& row : kTextRows) {
      if (row.pairOnly && !facts.hasPair) continue;
      // Labels are padded to 20 characters and followed by a space, so values start in the same
      // column: "Sync Command:" has 13 characters and gets 7 of padding plus the space.
      body.Add(DRX_Format("%-20s %s", row.label, Plain(facts.*row.value).c_str()));
    }
  }
  // Both conditions are needed: a run without logged errors gets no heading and no empty list,
  // even with the flag set.
  if ((options->GetFlags() & DRX_EMAIL_FLAG_ERRORS) != 0 && facts.errorCount > 0) {
    body.Add("");
    body.Add(ErrorHeading(facts.errorCount));
    body.Add("");
    ForEachOperation(run, [&body](const DRX_ProcessOp& op) {
      // The widths are minimums: a description over 40 characters is not cut but pushes the name
      // to the right. The name comes last because its length varies and nothing has to line up
      // after it.
      body.Add(DRX_Format("%-12s %-10s %-40s %s", op.GetDate(), op.GetTime(), Plain(op.GetDescription()).c_str(),
                          Plain(op.GetName()).c_str()));
    });
  }
  // The single Add calls are not checked; the writer's Ok answers for all of them here.
  return body.Ok();
}

int DRX_SyncSummary::BuildEmailNotificationHtml(const DRX_FinishedRun& run, DRX_EmailOptions* options,
                                                const char* title, DRX_StringList* list) {
  // The header must come first in the list, as it opens the page. If it fails, the run is not read
  // at all.
  if (!AddHtmlHeader(title, list)) return 0;
  const RunFacts facts = ReadRun(run);
  Body body(list);
  // The caption does not depend on the flags, whereas the text body shows the title only as part
  // of the summary.
  body.Add(DRX_Format("<div class='caption'>%s</div>", Markup(title).c_str()));
  if ((options->GetFlags() & DRX_EMAIL_FLAG_SUMMARY) != 0) {
    body.Add("<table class='summary' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>");
    for (const HtmlRow& row : kHtmlRows) {
      if (row.pairOnly && !facts.hasPair) continue;
      // Labels and classes are fixed markup from the table and go in as they are; only the run's
      // values pass through Markup.
      body.Add(DRX_Format("<tr%s><td class='fname'>%s</td><td class='fvalue'>%s</td><td class='fname'>%s</td>"
                          "<td class='fvalue'>%s</td></tr>",
                          row.rowClass, row.label1, Markup(facts.*row.value1).c_str(), row.label2,
                          Markup(facts.*row.value2).c_str()));
    }
    body.Add("</table>");
  }
  if ((options->GetFlags() & DRX_EMAIL_FLAG_ERRORS) != 0 && facts.errorCount > 0) {
    body.Add(DRX_Format("<div class='caption'>%s</div>", ErrorHeading(facts.errorCount).c_str()));
    body.Add("<table class='log' border=0 margin=0 padding=0 cellpadding=0 cellspacing=0>");
    body.Add("<tr><th width='30px' style='padding: 0px;'></th><th width='100px'>Date</th><th width='100px'>Time</th>"
             "<th>Description</th><th>Name</th></tr>");
    // Counts the rows written, for striping: rows 0, 2 and 4 get the class er with its lighter
    // background, rows 1 and 3 do not. Skipped empty entries do not advance it, so the stripes
    // keep alternating.
    u32 index = 0;
    ForEachOperation(run, [&body, &index](const DRX_ProcessOp& op) {
      // The five cells must match the five column headings above. The first holds only an empty
      // div, which the td.c1 style turns into a red dot.
      body.Add(DRX_Format("<tr%s><td class='c1'><center><div></div></center></td><td>%s</td><td>%s</td><td>%s</td>"
                          "<td>%s</td></tr>",
                          index++ % 2 == 0 ? " class='er'" : "", Markup(op.GetDate()).c_str(),
                          Markup(op.GetTime()).c_str(), Markup(op.GetDescription()).c_str(),
                          Markup(op.GetName()).c_str()));
    });
    body.Add("</table>");
  }
  // The footer is added only if the lines above succeeded. The condition groups as (Ok && footer)
  // ? 1 : 0.
  return body.Ok() && AddHtmlFooter(list) ? 1 : 0;
}

// Leaves the body and html elements open for the content that follows; AddHtmlFooter closes them.
int DRX_SyncSummary::AddHtmlHeader(const char* title, DRX_StringList* list) {
  Body body(list);
  for (const char* line : {"<!DOCTYPE html>", "<html lang='en'>", "<head>", "<meta charset='utf-8'>"}) body.Add(line);
  // A string_view must not be built from a null pointer, so a null title becomes an empty one.
  body.Add(DRX_Format("<title>%s</title>", Markup(title != nullptr ? title : "").c_str()));
  body.Add("<style>");
  for (const char* rule : kStyleRules) body.Add(rule);
  // The table line holds a bare percent sign in "width=100%", so these lines go to Add directly
  // and not through DRX_Format.
  for (const char* line : {"</style>", "</head>", "<body>", "<div class='header'>",
                           "<table width=100% class='header' border=0 margin=0 padding=0 cellpadding=0 "
                           "cellspacing=0><tr>"}) {
    body.Add(line);
  }
  body.Add(DRX_Format("<td>Generated By: <a href='%s'>%s v%s</a></td>", Markup(ProductUrl(config_)).c_str(),
                      Markup(ProductName(config_)).c_str(), KRL_PRODUCT_VERSION));
  // The time the page is built, separate from the run's start and stop times in the summary table.
  char now[DRX_MAX_NAME] = {};
  DRX_GetDateTimeStringEx(now, sizeof now, "-", ":");
  body.Add(DRX_Format("<td></td><td align=right>%s</td>", now));
  body.Add("</tr></table></div>");
  return body.Ok();
}

// Must be the last addition to the list, since it ends the elements that AddHtmlHeader opened.
int DRX_SyncSummary::AddHtmlFooter(DRX_StringList* list) {
  Body body(list);
  body.Add("</body>");
  body.Add("</html>");
  return body.Ok();
}
