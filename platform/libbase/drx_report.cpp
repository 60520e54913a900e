// Report routing: thread-local source position, one optional sink, optional console and
// journal echoes on standard error.

#include "libbase/drx_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "libbase/drx_syslog.h"
#include "libbase/drx_text.h"

namespace {

struct Position {
  const char* source = "";
  int line = 0;
};

thread_local Position t_position;

std::mutex g_report_mutex;            // guards g_sink, g_console, g_console_level, g_journal
DRX_ReportSink g_sink;                // guarded by g_report_mutex
bool g_console = false;               // guarded by g_report_mutex
u32 g_console_level = DRX_LEVEL_INFO; // guarded by g_report_mutex
bool g_journal = false;               // guarded by g_report_mutex
// Calls of the sink under way on all threads, and on this one (a sink that reports): a new
// sink is in place only once the old one has returned everywhere else.
u32 g_sink_calls = 0;                 // guarded by g_report_mutex
std::condition_variable g_sink_idle;  // signalled (with g_report_mutex) when g_sink_calls drops
thread_local u32 t_sink_calls = 0;

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void ReportAtPosition(u32 level, const char* format, ...) __attribute__((format(printf, 2, 3)));

void ReportAtPosition(u32 level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format != nullptr ? DRX_FormatV(format, args) : std::string();
  va_end(args);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // One report is one line wherever it goes (console, debug log, system log): a name a
  // client chose cannot start a line of its own or carry terminal controls.
  text = DRX_FormatPrintable(text);

  DRX_ReportRecord record{level, BaseName(t_position.source), t_position.line, text.c_str()};
  DRX_ReportSink sink;
  bool console;
  u32 console_level;
  bool journal;
  {
    std::lock_guard<std::mutex> lock(g_report_mutex);
    sink = g_sink;
    if (sink) ++g_sink_calls;
    console = g_console;
    console_level = g_console_level;
    journal = g_journal;
  }
  if (console && level >= console_level) {
    std::fprintf(stderr, "%s %s\n", DRX_GetReportTag(level), record.text);
  }
  if (journal) {
    // One write call per line (stdio locks the stream), so lines of threads never mix.
    const std::string line = DRX_FormatJournalLine(level, record.text);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  if (!sink) return;
  ++t_sink_calls;
  sink(record);
  --t_sink_calls;
  std::lock_guard<std::mutex> lock(g_report_mutex);
  if (--g_sink_calls == 0) g_sink_idle.notify_all();
}

}  // namespace

DRX_ReportFunc DRX_GetReportFunction(const char* source, int line) {
  t_position.source = source ? source : "";
  t_position.line = line;
  return &ReportAtPosition;
}

// The previous sink is handed back once every call of it that another thread had begun has
// returned, so its owner may go at once: a sink is never called after it was replaced. A
// sink must not wait for a thread that is replacing the sink.
DRX_ReportSink DRX_SetReportSink(DRX_ReportSink sink) {
  std::unique_lock<std::mutex> lock(g_report_mutex);
  DRX_ReportSink previous = std::move(g_sink);
  g_sink = std::move(sink);
  // Calls of the previous sink that other threads have begun end first, so that its owner
  // may go once this returns (a report capture of a test while a saver thread reports).
  g_sink_idle.wait(lock, [] { return g_sink_calls == t_sink_calls; });
  return previous;
}

void DRX_SetReportConsole(int enabled, u32 minLevel) {
  std::lock_guard<std::mutex> lock(g_report_mutex);
  g_console = enabled != 0;
  g_console_level = minLevel;
}

void DRX_SetReportJournal(int enabled) {
  std::lock_guard<std::mutex> lock(g_report_mutex);
  g_journal = enabled != 0;
}

std::string DRX_FormatJournalLine(u32 level, const char* text) {
  return "<" + std::to_string(DRX_GetLogPriority(level)) + ">" + (text != nullptr ? text : "") + "\n";
}

const char* DRX_GetReportTag(u32 level) {
  switch (level) {
    case DRX_LEVEL_DEBUG: return " D ";
    case DRX_LEVEL_INFO: return " I ";
    case DRX_LEVEL_WARNING: return " W ";
    default: return level > DRX_LEVEL_WARNING ? "ERR" : " D ";
  }
}

std::string DRX_FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string out(static_cast<size_t>(n), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string DRX_Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = DRX_FormatV(format, args);
  va_end(args);
  return out;
}
