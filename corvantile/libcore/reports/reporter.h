// DRX_SyncReporter: writes saved reports out as documents - one report (a run and its errors)
// as HTML, text or CSV, and the report index (the history of all saved runs) as HTML, text,
// CSV, XML, PDF or XLSX. Every document is written beside its target under a temporary name
// and renamed over it only when complete; a failed export leaves an existing file as it was.
#pragma once

#include <string>
#include <vector>

#include "libbase/drx_object.h"
#include "libbase/drx_types.h"
#include "libcore/reports/syncreport.h"

class DRX_ConfigObj;
class DRX_PdfDocument;
class DRX_StringList;
class DRX_SyncUserSettings;
class DRX_XlsxWorkbook;
class KRL_Config;
struct lxw_format;
struct lxw_worksheet;

class DRX_SyncReporter : public DRX_Object {
 public:
  // Neither configuration is owned; either may be null.
  DRX_SyncReporter(KRL_Config* config, DRX_SyncUserSettings* userConfig);
  ~DRX_SyncReporter() override;

  // One report to a file: formats 0 (HTML), 1 (text) and 2 (CSV); any other is refused and
  // nothing is written. The option is passed on and used by no writer.
  int SaveReport(DRX_SyncReport* report, const char* title, u32 format, u32 option, const char* path);
  // The index to a file: formats 0, 1, 2, 5 (XML), 6 (PDF) and 9 (XLSX).
  int SaveReport(DRX_SyncReportIndex* index, const char* title, u32 format, u32 option, const char* path);
  // The index as lines: formats 0, 1, 2 and 5.
  int SaveReport(DRX_SyncReportIndex* index, const char* title, u32 format, u32 option, DRX_StringList* lines);

  // The names of the history chart modes 0 to 5; "INV" for any other.
  static const char* GetChartModeDescription(u32 mode);

  KRL_Config* GetConfig() const { return config_; }
  DRX_SyncUserSettings* GetUserConfig() const { return user_config_; }

  // The index as the writers see it: its entries (oldest first) and totals, taken at once.
  struct IndexData {
    std::vector<DRX_SyncReportInfo> entries;
    u64 sync_files = 0;
    u64 sync_space = 0;
    u32 sync_errors = 0;
  };

 protected:
  int SaveReport(DRX_SyncReport* report, const char* title, u32 format, u32 option, DRX_StringList* lines);
  int SaveIndexLines(const IndexData& index, const char* title, u32 format, DRX_StringList* lines);

  int SaveReportHtml(DRX_SyncReport* report, const char* title, DRX_StringList* lines);
  int SaveReportText(DRX_SyncReport* report, const char* title, DRX_StringList* lines);
  int SaveReportCsv(DRX_SyncReport* report, const char* title, DRX_StringList* lines);
  int SaveReportHtml(const IndexData& index, const char* title, DRX_StringList* lines);
  int SaveReportText(const IndexData& index, const char* title, DRX_StringList* lines);
  int SaveReportCsv(const IndexData& index, const char* title, DRX_StringList* lines);
  int SaveReportXml(const IndexData& index, const char* title, DRX_StringList* lines);

  // PDF (reporter_pdf.cpp): the document, its summary table and its task table.
  int SaveReportPdf(const IndexData& index, const char* title, const char* path);
  int SaveReportSummary(DRX_PdfDocument* document, const IndexData& index, const char* title);
  int SaveReportTasks(DRX_PdfDocument* document, const IndexData& index);

  // XLSX (reporter_xlsx.cpp).
  int SaveReportXls(const IndexData& index, const char* title, const char* path);
  int InitFormats(DRX_XlsxWorkbook* book);
  int AddWorksheet(DRX_XlsxWorkbook* book, const char* name, const char* title, lxw_worksheet** sheet);
  int SaveSummary(lxw_worksheet* sheet, const IndexData& index, const char* title);
  int SaveReportTasks(lxw_worksheet* sheet, const IndexData& index);

  int AddHtmlHeader(DRX_StringList* lines, const char* title);
  int AddHtmlTailer(DRX_StringList* lines);
  int AddSummaryHtml(const char* title, DRX_ConfigObj* summary, DRX_StringList* lines);
  int BuildSummary(const IndexData& index, DRX_ConfigObj* summary);

  static IndexData TakeIndex(DRX_SyncReportIndex* index);
  // "<size>, N File(s)": the total and synchronized cells of the PDF and XLSX task tables.
  static std::string FormatTotal(u64 space, u32 files);

 private:
  KRL_Config* config_;               // not owned
  DRX_SyncUserSettings* user_config_;  // not owned
  // XLSX state while a workbook is written (the formats belong to the workbook).
  u32 row_ = 1;
  lxw_format* title_format_ = nullptr;
  lxw_format* header_format_ = nullptr;
  lxw_format* cell_format_ = nullptr;
  lxw_format* last_row_format_ = nullptr;
  lxw_format* note_format_ = nullptr;
};
