// Reports: the printf-like report function of every source file, and where reports go.
// A report has a level (2 debug, 3 information, 4 warning, 5 error) and one line of text
// that begins with the class and method: control characters in the formatted text (line
// breaks of a name a client chose, terminal escapes) are shown as "?" before any sink or the
// console sees it, so a text cannot forge a line. Reports never carry secrets.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>

#include "libbase/drx_types.h"

typedef void (*DRX_ReportFunc)(u32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Gives the report function for a source position; the next call of the returned
// function on this thread reports from that position.
DRX_ReportFunc DRX_GetReportFunction(const char* source, int line);

// The report function for the caller's own position:  DRX_Report()(5, "X::Y: failed - %s", name);
// The compiler fills in the position through builtins that g++ and clang++ both have
// (clang 14 cannot use libstdc++'s std::source_location); callers never pass them.
inline DRX_ReportFunc DRX_Report(const char* source = __builtin_FILE(), int line = __builtin_LINE()) {
  return DRX_GetReportFunction(source, line);
}

struct DRX_ReportRecord {
  u32 level;
  const char* source;  // base name of the source file
  int line;
  const char* text;
};

using DRX_ReportSink = std::function<void(const DRX_ReportRecord&)>;

// Installs the sink that receives every report (the server's message log); an empty
// function removes it. Returns the previous sink.
DRX_ReportSink DRX_SetReportSink(DRX_ReportSink sink);

// Console mode: each report at or above `minLevel` is printed on one line to standard
// error with the tag " D ", " I ", " W " or "ERR". Off by default.
void DRX_SetReportConsole(int enabled, u32 minLevel = DRX_LEVEL_INFO);

// Journal mode (a service whose standard error is the journal's stream, DRX_IsStderrJournal):
// every report is also written to standard error as one line "<priority>text", the prefix
// the journal reads the line's priority from (DRX_GetLogPriority: "<3>" errors, "<4>"
// warnings, "<6>" information, "<7>" debug). Off by default.
void DRX_SetReportJournal(int enabled);
// The journal line of a report, with its line break.
std::string DRX_FormatJournalLine(u32 level, const char* text);

// The tag of a level as console mode prints it.
const char* DRX_GetReportTag(u32 level);

// Formats like vsnprintf into a std::string (no fixed buffers).
std::string DRX_FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string DRX_Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
