// DRX_ProcessOp and DRX_ProcessLog: bounded heap texts with masking, the thread-safe error
// list of a run, its record form, its text and CSV reports and the process log report.
// Report lines are built as std::string with outside text escaped for the format.

#include "libkrl/krl_processlog.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_file.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_reportlines.h"

namespace {

// Longest description kept (display text, cut on a character boundary).
constexpr u32 kMaxDescription = DRX_MAX_NAME - 1;
// Longest name kept: an object is a path.
constexpr u32 kMaxName = DRX_MAX_PATH - 1;

// A heap copy of at most maxBytes of text (cut on a character boundary); null for a null or
// empty text. *failed is set when the copy could not be made.
std::unique_ptr<char[]> CopyText(const char* text, u32 maxBytes, const char* method, bool* failed) {
  *failed = false;
  // A null or empty text is no failure: the caller gets null with *failed still 0, and the getters
  // of DRX_ProcessOp turn that null into "".
  if (text == nullptr || *text == '\0') return nullptr;
  std::string_view view(text);
  // The cut can fall below maxBytes: when the limit lands inside a multi-byte character, the whole
  // character is left out, so the copy stays valid UTF-8 if the text was.
  size_t length = DRX_Utf8CutLength(view, maxBytes);
  // The nothrow form turns a lack of memory into a null that is reported below, so a run goes on
  // logging instead of ending with an exception.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
  if (!copy) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessOp::%s: Cannot alloc %zu bytes of memory", method, length + 1);
    *failed = true;
    return nullptr;
  }
  std::memcpy(copy.get(), text, length);
  copy[length] = '\0';
  return copy;
}

// One CSV field: control characters become "?", a formula is kept from starting, then quoted
// as RFC 4180 asks.
std::string CsvField(const char* text) { return DRX_FormatCsvField(text != nullptr ? text : ""); }

// Outside text in a text report (control characters as "?") and in HTML (entities).
std::string Text(const char* text) { return DRX_FormatPrintable(text != nullptr ? text : ""); }
// Null becomes the empty text here and in Text, so a title, subtitle or field value may be null in
// a report.
std::string Html(const char* text) { return DRX_FormatXmlString(text != nullptr ? text : ""); }

// One line of a report's results table: a field's name (indented by its depth below the
// record) and its value; a child record gives its name with an empty value.
struct ResultRow {
  std::string name;
  std::string value;
};

// Records nested deeper than this are not shown (results records are flat or nearly so).
constexpr int kMaxResultDepth = 8;

// Flattens the record depth first, so the fields of a child record follow directly after the
// child's own row. A null record adds no rows, which is how a report without results is made.
void CollectResults(DRX_ConfigObj* record, int depth, std::vector<ResultRow>* rows) {
  // Fields at depths 0 to 8 get rows. A record found at depth 8 still gives its name, but the call
  // for its content arrives with depth 9 and returns at once, which also bounds the recursion.
  if (record == nullptr || depth > kMaxResultDepth) return;
  for (DRX_Field* field = record->GetHead(); field != nullptr; field = field->GetNext()) {
    // Two spaces per level: a field at depth 2 starts with four. The indent is part of the name,
    // and the HTML report keeps it visible only because its results cells are styled with
    // "white-space: pre".
    std::string name = std::string(static_cast<size_t>(depth) * 2, ' ') + (field->GetName() ? field->GetName() : "");
    if (field->IsRecord()) {
      rows->push_back({std::move(name), ""});
      CollectResults(static_cast<DRX_ConfigObj*>(field), depth + 1, rows);
    } else {
      rows->push_back({std::move(name), field->GetValue() ? field->GetValue() : ""});
    }
  }
}

// The style sheet of the HTML process log report.
constexpr const char* kHtmlStyles[] = {
    "body { margin: 0; padding: 0; background-color: #FFFFFF; font-family: verdana, arial; font-size: 12px; }",
    "div.caption { margin-top: 30px; margin-bottom: 20px; color: #305070; font-size: 16px; font-weight: bold; text-align: center; }",
    "table.results { border: 1px solid #b0c0d0; background: #f8f8f8; margin-left: auto; margin-right: auto; }",
    "table.results td { padding: 4px 12px; text-align: left; font-size: 14px; white-space: pre; }",
    "table.errors { border: 1px solid #b0c0d0; background: #f0f0f0; margin-left: auto; margin-right: auto; }",
    "table.errors th { padding: 10px; color: #202020; background: #e0e8f0; text-align: left; }",
    "table.errors td { white-space: nowrap; padding: 3px 10px; color: #000000; text-align: left; }",
    "tr.er td { background: #fbfbfb; }",
    "p.more { text-align: center; }",
};

}  // namespace

// ---- DRX_ProcessOp ----

void DRX_ProcessOp::SetDate(const char* text) { DRX_StrnCpy(date_, text != nullptr ? text : "", sizeof date_); }

void DRX_ProcessOp::SetTime(const char* text) { DRX_StrnCpy(time_, text != nullptr ? text : "", sizeof time_); }

int DRX_ProcessOp::SetName(const char* text, int mask) {
  bool failed = false;
  // The copy is complete before the assignment frees the old name, so text may point into the
  // current name. When the copy fails, the old name is gone as well.
  name_ = CopyText(text, kMaxName, "SetName", &failed);
  if (name_ && mask != 0) {
    // Only ASCII letters change, so digits, separators and multi-byte characters stay and a path
    // keeps its shape: "/home/a1" becomes "/XXXX/X1". The length does not change, so it can be
    // done in place.
    for (char* p = name_.get(); *p != '\0'; ++p) {
      if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) *p = 'X';
    }
  }
  return failed ? 0 : 1;
}

int DRX_ProcessOp::SetDescription(const char* text) {
  bool failed = false;
  description_ = CopyText(text, kMaxDescription, "SetDescription", &failed);
  return failed ? 0 : 1;
}

// ---- DRX_ProcessLog ----

DRX_ProcessLog::DRX_ProcessLog(KRL_Config* config, KRL_ConfigUser* options) : config_(config), options_(options) {
  // A constructor has no result to return, so a mutex that could not be made shows only in the
  // object's valid state.
  if (!mutex_.IsValid()) SetValid(0);
}

// Runs without taking mutex_: by now no other thread may still be using the log.
DRX_ProcessLog::~DRX_ProcessLog() { ClearLocked(); }

u32 DRX_ProcessLog::GetErrorCount() {
  DRX_MutexLock lock(mutex_);
  return error_count_;
}

u32 DRX_ProcessLog::GetNotListedCount() {
  DRX_MutexLock lock(mutex_);
  return not_listed_;
}

// Every error passed in ends up either in the list or in not_listed_. Warnings from AddOp must not
// come through here, since a full list would count them as errors not listed.
void DRX_ProcessLog::AppendLocked(std::unique_ptr<DRX_ProcessOp> op) {
  if (operations_.Count() >= KRL_PROCESS_LOG_MAX_OPS) {
    ++not_listed_;
    return;
  }
  // The list stores a bare pointer, so ownership is given up only after the item was added. If
  // adding fails, op still owns the operation and frees it on return.
  if (operations_.AddItemToTail(op.get())) {
    op.release();
  } else {
    ++not_listed_;
  }
}

void DRX_ProcessLog::ClearLocked() {
  // The list items hold bare pointers, so the operations have to be deleted before Clear drops the
  // items that lead to them.
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext()) delete item->GetData();
  operations_.Clear();
  error_count_ = 0;
  not_listed_ = 0;
}

int DRX_ProcessLog::AddError(const char* object, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int ok = AddOp(false, object, format, args);
  va_end(args);
  return ok;
}

int DRX_ProcessLog::AddWarning(const char* object, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int ok = AddOp(true, object, format, args);
  va_end(args);
  return ok;
}

// Formats the text, reads the clock and fills the operation before taking mutex_, so engine
// threads wait for each other only during the short append. A side effect is that operations are
// listed in the order they get the lock, which can differ slightly from the order of their time
// stamps.
int DRX_ProcessLog::AddOp(bool warning, const char* object, const char* format, va_list args) {
  const std::string description = format != nullptr ? DRX_FormatV(format, args) : std::string();

  DRX_DATE date{};
  DRX_TIME time{};
  char dateText[KRL_PROCESS_OP_DATE] = "";
  char timeText[KRL_PROCESS_OP_DATE] = "";
  // When the clock cannot be read, both texts stay empty and the operation is still logged.
  if (DRX_GetDateTime(&date, &time)) {
    DRX_FormatDateString(&date, DRX_DATE_FORMAT_YMD, "/", dateText, sizeof dateText);
    DRX_FormatTimeString(&time, timeText, sizeof timeText);
  }

  std::unique_ptr<DRX_ProcessOp> op(new (std::nothrow) DRX_ProcessOp());
  int ok = op != nullptr;
  if (op) {
    op->SetDate(dateText);
    op->SetTime(timeText);
    op->SetWarning(warning);
    // The single "&" is deliberate in effect: both setters run even when the first fails, so an
    // operation whose name could not be copied still carries its description. It is listed all the
    // same, and the caller gets 0.
    ok = op->SetName(object) & op->SetDescription(description.c_str());
  } else {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::AddError: Cannot create process operation object");
  }

  DRX_MutexLock lock(mutex_);
  if (warning) {
    // Tests the limit itself instead of calling AppendLocked, which would raise not_listed_. A
    // warning that finds no place is freed with op and leaves both counters alone; the result is
    // still 1 if the operation itself was made.
    if (op && operations_.Count() < KRL_PROCESS_LOG_MAX_OPS && operations_.AddItemToTail(op.get())) op.release();
    return ok;
  }
  // Counted before anything can go wrong with the list. Each error then raises either the listed
  // errors or not_listed_ by one: with 100000 operations in the list, the next error adds one to
  // error_count_ and one to not_listed_. Warnings take up places in the same list.
  ++error_count_;
  if (op) {
    AppendLocked(std::move(op));
  } else {
    ++not_listed_;
  }
  return ok;
}

int DRX_ProcessLog::Clear() {
  DRX_MutexLock lock(mutex_);
  ClearLocked();
  return 1;
}

// Holds mutex_ throughout, so the counters and the list in the record belong to the same moment.
// After a 0 the record can already hold the counters and some of the operations.
int DRX_ProcessLog::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  record->AddField("ErrorCount", error_count_);
  record->AddField("NotListed", not_listed_);
  DRX_ConfigObj* list = record->AddConfigObj("OperationList");
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::Serialize: Cannot create operation list object");
    return 0;
  }
  u32 index = 0;
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    const DRX_ProcessOp* op = item->GetData();
    // Children are named by position, "0", "1" and so on. Deserialize does not read these names;
    // it relies on the order of the children.
    std::string name = std::to_string(index);
    DRX_ConfigObj* child = list->AddConfigObj(name.c_str());
    if (child == nullptr || !child->AddField("Date", op->GetDate()) || !child->AddField("Time", op->GetTime()) ||
        !child->AddField("Name", op->GetName()) || !child->AddField("Description", op->GetDescription()) ||
        (op->IsWarning() && !child->AddField("Warning", 1u))) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::Serialize: Cannot add process operation - %" PRIu32, index);
      return 0;
    }
  }
  return 1;
}

int DRX_ProcessLog::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  // The old content goes first, so it is lost even when reading the record fails later.
  ClearLocked();
  u32 errorCount = 0;
  u32 notListed = 0;
  record->GetField("ErrorCount", &errorCount);
  record->GetField("NotListed", &notListed);

  u32 listed = 0;
  DRX_ConfigObj* list = nullptr;
  if (record->GetField("OperationList", &list)) {
    for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
      // The cast below is valid only for a record, so a plain field inside the list is passed
      // over.
      if (!field->IsRecord()) continue;
      auto* child = static_cast<DRX_ConfigObj*>(field);
      std::string date, time, name, description;
      child->GetField("Date", &date);
      child->GetField("Time", &time);
      child->GetField("Name", &name);
      child->GetField("Description", &description);
      u32 warning = 0;
      child->GetField("Warning", &warning);
      if (warning != 0 && operations_.Count() >= KRL_PROCESS_LOG_MAX_OPS) continue;  // as AddWarning drops it
      std::unique_ptr<DRX_ProcessOp> op(new (std::nothrow) DRX_ProcessOp());
      if (!op) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_ProcessLog::Deserialize: Cannot create process operation object");
        return 0;
      }
      op->SetDate(date.c_str());
      op->SetTime(time.c_str());
      op->SetName(name.c_str());
      op->SetDescription(description.c_str());
      op->SetWarning(warning != 0);
      if (warning == 0) ++listed;
      AppendLocked(std::move(op));
    }
  }
  // The counters can never say less than the list holds (its warnings aside).
  not_listed_ += notListed;
  error_count_ = errorCount > listed + not_listed_ ? errorCount : listed + not_listed_;
  return 1;
}

// A sink that returns 0 ends the report at once, and that 0 goes up to the caller as the failed
// save.
int DRX_ProcessLog::TextLinesLocked(const LineSink& sink) {
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_ProcessOp* op = item->GetData();
    // Text replaces line breaks by "?", so one operation cannot spread over two lines.
    // Descriptions are padded to a width of 32; a longer one is not cut but pushes the name to the
    // right.
    if (!sink(DRX_Format("%s %s  %-32s %s", op->GetDate(), op->GetTime(), Text(op->GetDescription()).c_str(),
                         Text(op->GetName()).c_str()))) {
      return 0;
    }
  }
  if (not_listed_ != 0 && !sink(DRX_Format("%" PRIu32 " more errors not listed", not_listed_))) return 0;
  return 1;
}

int DRX_ProcessLog::CsvLinesLocked(const LineSink& sink) {
  // The heading is written for an empty log too, so the file always has its four columns.
  if (!sink("Date,Time,Description,Name")) return 0;
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_ProcessOp* op = item->GetData();
    if (!sink(CsvField(op->GetDate()) + "," + CsvField(op->GetTime()) + "," + CsvField(op->GetDescription()) + "," +
              CsvField(op->GetName()))) {
      return 0;
    }
  }
  // The commas keep this line at four fields: empty date, empty time, the count in the Description
  // column and an empty name. The text holds no comma or quote, so it needs no CsvField.
  if (not_listed_ != 0 && !sink(DRX_Format(",,%" PRIu32 " more errors not listed,", not_listed_))) return 0;
  return 1;
}

int DRX_ProcessLog::SaveTextReport(DRX_File* file) {
  if (file == nullptr) return 0;
  // The lock is kept while the lines are written to the file, so threads that add errors wait
  // until the report is done.
  DRX_MutexLock lock(mutex_);
  return TextLinesLocked([file](const std::string& line) { return file->WriteString(line.c_str()); });
}

int DRX_ProcessLog::SaveCsvReport(DRX_File* file) {
  if (file == nullptr) return 0;
  DRX_MutexLock lock(mutex_);
  return CsvLinesLocked([file](const std::string& line) { return file->WriteString(line.c_str()); });
}

// The shared path of the saves by file name. The lock is taken inside the callback, so it covers
// producing the lines but not what KRL_SaveReportLines does before or after it. Since `lines` runs
// with mutex_ held, it must call the Locked methods and not the public ones.
int DRX_ProcessLog::SaveLinesToFile(const char* fileName, const char* method,
                                    const std::function<int(const LineSink&)>& lines, u32* error) {
  const std::string where = std::string("DRX_ProcessLog::") + method;
  return KRL_SaveReportLines(
      fileName, where.c_str(),
      [&](const KRL_LineSink& sink) {
        DRX_MutexLock lock(mutex_);
        return lines(sink);
      },
      error);
}

int DRX_ProcessLog::SaveTextReport(const char* fileName) {
  return SaveLinesToFile(fileName, "SaveTextReport", [this](const LineSink& sink) { return TextLinesLocked(sink); });
}

int DRX_ProcessLog::SaveCsvReport(const char* fileName) {
  return SaveLinesToFile(fileName, "SaveCsvReport", [this](const LineSink& sink) { return CsvLinesLocked(sink); });
}

// ---- the process log report ----

int DRX_ProcessLog::ExportReport(const char* title, const char* subtitle, int text, DRX_ConfigObj* results,
                                 const char* fileName, u32* error) {
  // The callback captures by reference and is used only during this call. mutex_ guards the log
  // but not `results`, so the caller must keep other threads from changing that record meanwhile.
  return SaveLinesToFile(
      fileName, "ExportReport",
      [&](const LineSink& sink) {
        return text ? ExportTextLocked(title, subtitle, results, sink)
                    : ExportHtmlLocked(title, subtitle, results, sink);
      },
      error);
}

int DRX_ProcessLog::ExportTextLocked(const char* title, const char* subtitle, DRX_ConfigObj* results,
                                     const LineSink& sink) {
  std::vector<ResultRow> rows;
  CollectResults(results, 0, &rows);
  if (!sink(Text(title)) || !sink("")) return 0;
  for (const ResultRow& row : rows) {
    // The indent of a nested field counts towards the 16 columns, so the colons line up until a
    // name with its indent is longer than that.
    if (!sink(DRX_Format("%-16s: %s", Text(row.name.c_str()).c_str(), Text(row.value.c_str()).c_str()))) return 0;
  }
  if (!sink("") || !sink(Text(subtitle)) || !sink("")) return 0;
  return TextLinesLocked(sink);
}

// Collects the whole document in memory and hands it to the sink only at the end, so a full list
// means some 100000 strings held at once, with mutex_ taken.
int DRX_ProcessLog::ExportHtmlLocked(const char* title, const char* subtitle, DRX_ConfigObj* results,
                                     const LineSink& sink) {
  std::vector<std::string> lines = {"<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
                                    "<title>" + Html(title) + "</title>", "<style>"};
  // The style rules are fixed text of this program and go in unescaped; everything that comes from
  // outside passes through Html.
  for (const char* rule : kHtmlStyles) lines.emplace_back(rule);
  lines.insert(lines.end(), {"</style>", "</head>", "<body>", "<div class='caption'>" + Html(title) + "</div>"});

  std::vector<ResultRow> rows;
  CollectResults(results, 0, &rows);
  // Without result rows the table is left out altogether, as an empty one would still draw its
  // border.
  if (!rows.empty()) {
    lines.emplace_back("<table class='results'>");
    for (const ResultRow& row : rows) {
      lines.push_back("<tr><td>" + Html(row.name.c_str()) + "</td><td>" + Html(row.value.c_str()) + "</td></tr>");
    }
    lines.emplace_back("</table>");
  }

  lines.push_back("<div class='caption'>" + Html(subtitle) + "</div>");
  lines.emplace_back("<table class='errors'>");
  // Name stands before Description here, the reverse of the CSV report. The cells in the loop
  // below follow this order, so change both together.
  lines.emplace_back("<tr><th>Date</th><th>Time</th><th>Name</th><th>Description</th></tr>");
  u32 row = 0;
  for (auto* item = operations_.GetHead(); item != nullptr; item = item->GetNext(), ++row) {
    const DRX_ProcessOp* op = item->GetData();
    // Rows 0, 2, 4 and so on get the class "er" and with it the lighter background, which gives
    // the striped table.
    lines.push_back(std::string("<tr") + (row % 2 == 0 ? " class='er'" : "") + "><td>" + Html(op->GetDate()) +
                    "</td><td>" + Html(op->GetTime()) + "</td><td>" + Html(op->GetName()) + "</td><td>" +
                    Html(op->GetDescription()) + "</td></tr>");
  }
  // row still 0 means that the loop met no operation at all; a single listed warning is enough to
  // suppress this line.
  if (row == 0) lines.emplace_back("<tr><td colspan=4>No errors</td></tr>");
  lines.emplace_back("</table>");
  if (not_listed_ != 0) lines.push_back(DRX_Format("<p class='more'>%" PRIu32 " more errors not listed</p>", not_listed_));
  lines.insert(lines.end(), {"</body>", "</html>"});

  for (const std::string& line : lines) {
    if (!sink(line)) return 0;
  }
  return 1;
}
