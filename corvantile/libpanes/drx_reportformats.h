// The report formats the dialogs save to: one row per format code with its menu entry, the
// file chooser's caption and filter, and the extension. Every "Save" menu of the dialogs is
// built from this table, and the proposed file names come from one helper.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "libbase/drx_types.h"

class QMenu;
class QWidget;

struct DRX_ReportFormat {
  u32 format;             // the report writers' code: 0 html, 1 txt, 2 csv, 5 xml, 6 pdf, 9 xlsx, 14 json
  const char* menuText;   // "HTML Report ..."
  const char* icon;       // ":/images/file_html_16px.png"
  const char* caption;    // "Save HTML Report"
  const char* filter;     // "HTML Files (*.html)"
  const char* extension;  // "html"
};

// The row of a format code; null for a code no dialog saves.
const DRX_ReportFormat* DRX_FindReportFormat(u32 format);

// Appends one entry per format, in the order given, to the menu; choosing an entry calls
// onChoose with its format code. Unknown codes are skipped.
void DRX_AddReportMenuEntries(QMenu* menu, std::initializer_list<u32> formats, std::function<void(u32)> onChoose);

// Where the dialogs' file choosers start: the user's directory, or the system disk when that
// cannot be read ("/" when neither can).
std::string DRX_GetUserStartDir();

// "<user dir>/<prefix> <date> <time>.<extension>": the start directory above, and the current
// date and time with "-" between the parts of the date.
std::string DRX_ProposedReportPath(const char* prefix, const char* extension);

// Asks (through the UI services) for the file of a report: the format's caption and filter, the
// proposed path above. 1 with the chosen path normalized; 0 when the user cancelled or the
// path cannot be normalized.
int DRX_AskReportPath(QWidget* parent, const DRX_ReportFormat& format, const char* prefix, std::string* path);
