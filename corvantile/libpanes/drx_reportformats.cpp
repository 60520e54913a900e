/*
 * Offers a fixed table of report formats and the steps that turn a chosen format into a file path.
 * A menu entry carries only its format code, and the caller's handler gets that code back when the
 * entry is chosen. DRX_AskReportPath then takes the table row, builds a proposed name from the
 * start directory, the prefix and the current time, shows the save chooser and normalizes the
 * answer. The table is constant, so row pointers stay valid for the whole run.
 */
#include "libpanes/drx_reportformats.h"

#include <cstring>
#include <QAction>
#include <QIcon>
#include <QMenu>

#include <iterator>

#include "libbase/drx_path.h"
#include "libbase/drx_system.h"
#include "libbase/drx_time.h"
#include "libkrlui/krl_uiservices.h"

namespace {

// The codes have gaps (2 is followed by 5, 9 by 14), so a row is found by its format field and not
// by its position.
constexpr DRX_ReportFormat kReportFormats[] = {
    {0, "HTML Report ...", ":/images/file_html_16px.png", "Save HTML Report", "HTML Files (*.html)", "html"},
    {1, "Text Report ...", ":/images/file_text_16px.png", "Save Text Report", "Text Files (*.txt)", "txt"},
    {2, "CSV Report ...", ":/images/file_csv_16px.png", "Save CSV Report", "CSV Files (*.csv)", "csv"},
    {5, "XML Report ...", ":/images/file_xml_16px.png", "Save XML Report", "XML Files (*.xml)", "xml"},
    {6, "PDF Report ...", ":/images/file_pdf_16px.png", "Save PDF Report", "PDF Files (*.pdf)", "pdf"},
    {9, "Excel Report ...", ":/images/file_excel_16px.png", "Save Excel Report", "XLSX Files (*.xlsx)", "xlsx"},
    {14, "JSON Report ...", ":/images/file_json_16px.png", "Save JSON Report", "JSON Files (*.json)", "json"},
};

}  // namespace

const DRX_ReportFormat* DRX_FindReportFormat(u32 format) {
  for (const DRX_ReportFormat& row : kReportFormats) {
    if (row.format == format) return &row;
  }
  return nullptr;
}

void DRX_AddReportMenuEntries(QMenu* menu, std::initializer_list<u32> formats, std::function<void(u32)> onChoose) {
  for (u32 format : formats) {
    const DRX_ReportFormat* row = DRX_FindReportFormat(format);
    if (row == nullptr) continue;
    QAction* action = menu->addAction(QIcon(QString::fromUtf8(row->icon)), QString::fromUtf8(row->menuText));
    // The lambda holds its own copies of the handler and the code, because it runs long after this
    // call returns. With the menu as context object, the connection ends when the menu is
    // destroyed.
    QObject::connect(action, &QAction::triggered, menu, [onChoose, format] { onChoose(format); });
  }
}

std::string DRX_GetUserStartDir() {
  std::string dir;
  if (!DRX_GetUserDir(&dir) || dir.empty()) {
    char disk[DRX_MAX_PATH] = "";
    // strnlen keeps the read inside the buffer even if no terminator was written.
    if (DRX_GetSystemDisk(disk, sizeof(disk))) dir.assign(disk, strnlen(disk, sizeof(disk)));
  }
  // The result is never empty, which DRX_ProposedReportPath relies on when it calls back().
  if (dir.empty()) dir.push_back('/');
  return dir;
}

std::string DRX_ProposedReportPath(const char* prefix, const char* extension) {
  const std::string dir = DRX_GetUserStartDir();
  char stamp[260] = "";
  // A failed call may leave part of a stamp behind, so it is cleared; the name then has no date
  // and no extra space, such as "/home/user/Report.html" for the prefix "Report".
  if (!DRX_GetDateTimeStringEx(stamp, sizeof(stamp), "-", "")) stamp[0] = '\0';
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += prefix;
  if (stamp[0] != '\0') path.append(" ").append(stamp);
  return path.append(".").append(extension);
}

int DRX_AskReportPath(QWidget* parent, const DRX_ReportFormat& format, const char* prefix, std::string* path) {
  const QString proposed = QString::fromStdString(DRX_ProposedReportPath(prefix, format.extension));
  const QString answer = KRL_GetUiServices()->GetSaveFileName(parent, QString::fromUtf8(format.caption), proposed,
                                                              QString::fromUtf8(format.filter));
  // An empty answer means the chooser was cancelled; *path is left untouched.
  if (answer.isEmpty()) return 0;
  return DRX_NormalizePath(answer.toStdString(), path, DRX_NORMALIZE_ABSOLUTE);
}
