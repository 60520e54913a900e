// The report index as a PDF document (libbase's PDF layer): a summary table and, with
// entries, a table of the runs, oldest first. The document's Save writes beside the target
// and renames when complete, so a failed export leaves an existing file as it was.

#include <cinttypes>
#include <string>

#include "libcore/run/usersettings.h"
#include "libbase/drx_pdf.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libkrl/krl_config.h"
#include "libcore/reports/reporter.h"

// Builds the whole report index as one PDF in memory and writes it to disk only at the end.
// SaveReportPdf sets the page header and footer, initializes the document, then has
// SaveReportSummary and SaveReportTasks each add a table to that same document before it saves.
// Both tables follow one order: open the header, add columns, close the header, add rows, close
// the table. A 0 from either step ends the export before Save, so path is not touched.
int DRX_SyncReporter::SaveReportPdf(const IndexData& index, const char* title, const char* path) {
  // Without a configuration the document is labelled as the server product and the page URL in the
  // footer stays blank.
  const u32 productType = config_ != nullptr ? config_->GetProductType() : KRL_PRODUCT_SERVER;
  DRX_PdfDocument document;
  char today[DRX_MAX_NAME] = {};
  DRX_GetDateStringEx(today, sizeof today, "-");
  document.SetHeaderLeft(title != nullptr ? title : "");
  document.SetHeaderRight(today);
  document.SetFooterLeft(KRL_GetProductName(productType));
  document.SetFooterRight(config_ != nullptr ? config_->GetProductPageUrl() : "");
  const char* product = config_ != nullptr ? config_->GetProductName() : KRL_GetProductSName(productType);
  if (!document.Init(1, "File Synchronization Log", product, "File Sync, File Synchronization, Backup, Data Migration",
                     user_config_ != nullptr ? user_config_->GetDefaultFont() : "",
                     user_config_ != nullptr ? user_config_->GetCaptionFont() : "")) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportPdf: Cannot init PDF document.");
    return 0;
  }
  if (!SaveReportSummary(&document, index, title) || !SaveReportTasks(&document, index)) return 0;
  // The path is first used here, after both tables are complete.
  if (!document.Save(path)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportPdf: Cannot save PDF document - %s", path);
    return 0;
  }
  return 1;
}

int DRX_SyncReporter::SaveReportSummary(DRX_PdfDocument* document, const IndexData& index, const char* title) {
  DRX_PdfTable table(document, title != nullptr ? title : "", 0);
  if (!table.OpenHeader(18)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportSummary: Cannot open PDF table header.");
    return 0;
  }
  if (!table.AddColumn(140, "Property") || !table.AddColumn(160, "Value") || !table.CloseHeader()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportSummary: Cannot close PDF table header.");
    return 0;
  }
  // The && chain stops at the first row that fails, and the table is then not closed. An empty
  // index still gets these rows, with a task count of 0.
  const int rows = table.AddTextRow("Total Sync Tasks", std::to_string(index.entries.size()).c_str()) &&
                   table.AddTextRow("Total Sync Files", std::to_string(index.sync_files).c_str()) &&
                   table.AddTextRow("Total Sync Space", DRX_FormatSize(index.sync_space).c_str()) &&
                   table.AddTextRow("Total Sync Errors", std::to_string(index.sync_errors).c_str());
  if (!rows || !table.Close()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportSummary: Cannot close PDF table.");
    return 0;
  }
  return 1;
}

int DRX_SyncReporter::SaveReportTasks(DRX_PdfDocument* document, const IndexData& index) {
  const size_t count = index.entries.size();
  // An empty index is a success, not a failure: returning 0 here would make SaveReportPdf give up
  // before Save, and a document with just the summary would never be written.
  if (count == 0) return 1;
  DRX_PdfTable table(document, DRX_Format("%zu - File Synchronizatrion Task%s", count, count == 1 ? "" : "s").c_str(), 1);
  if (!table.OpenHeader(18)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportTasks: Cannot open PDF table header.");
    return 0;
  }
  // Every column sized by its content (0): dates, statuses and totals on one line, the
  // command names sharing the rest.
  bool ok = true;
  // The captions must stay in the order of the AddData calls below, which fill a row from left to
  // right. The blank one heads the status cell. Once a column fails, ok keeps the rest from being
  // added.
  for (const char* caption : {"", "Date", "Command", "Status", "Errors", "Total Data", "Synchronized"}) {
    ok = ok && table.AddColumn(0, caption);
  }
  if (!ok || !table.CloseHeader()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportTasks: Cannot close PDF table header.");
    return 0;
  }
  for (const DRX_SyncReportInfo& entry : index.entries) {
    if (!table.OpenRow()) return 0;
    // This cell and the Status text come from the same row of the status table: task status 22
    // gives 4 here and "Completed With Errors" there, an unknown one gives 5 and "INV".
    table.AddDataStatus(entry.GetRepStatus());
    table.AddDataText(DRX_FormatAbsTime(entry.GetStartTime()).c_str());
    table.AddDataText(entry.GetCommandName());
    table.AddDataText(entry.GetStatusString());
    table.AddDataText(std::to_string(entry.GetErrorCount()).c_str());
    table.AddDataText(FormatTotal(entry.GetTotalSpace(), entry.GetTotalFiles()).c_str());
    table.AddDataText(FormatTotal(entry.GetSyncSpace(), entry.GetSyncFiles()).c_str());
    if (!table.CloseRow()) return 0;
  }
  if (!table.Close()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncReporter::SaveReportTasks: Cannot close PDF table.");
    return 0;
  }
  return 1;
}
