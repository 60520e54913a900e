// The PDF writer of the preview exporter: an A4 document with the summary table and the table
// of actions (DRX_PdfDocument). The document is built in memory and saved at the end.
#include "libbase/drx_pdf.h"
#include "libbase/drx_report.h"
#include "libbase/drx_time.h"
#include "libcore/preview/exporter_writers.h"

namespace {

struct PdfColumn {
  u32 width;
  const char* title;
};

// Derives from DRX_SyncExportWriter directly, since a PDF is not written line by line; it shares
// only the walk over the actions, the summary and the job with the text formats.
class DRX_SyncExporterPdf : public DRX_SyncExportWriter {
 public:
  DRX_SyncExporterPdf(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job)
      : DRX_SyncExportWriter(exporter, job, "DRX_SyncExporterPdf") {}

  int DoExport(const std::string& path) override {
    DRX_PdfDocument document;
    char date[DRX_MAX_SHORT];
    DRX_GetDateStringEx(date, sizeof date, "-");
    document.SetHeaderLeft(Job().title.c_str());
    document.SetHeaderRight(date);
    document.SetFooterLeft(Job().productName.c_str());
    document.SetFooterRight(Job().vendorInfo.c_str());
    if (!document.Init(DRX_PDF_A4_PORTRAIT, Job().title.c_str(), Job().productName.c_str(),
                       "File Sync, File Synchronization, Backup, Data Migration", Job().defaultFont.c_str(),
                       Job().captionFont.c_str())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporterPdf::DoExport: Cannot init PDF document.");
      return 0;
    }
    // A stop during the action list still counts as success here, so the document built so far
    // goes on to be saved.
    if (!ExportSummary(&document) || !ExportActionList(&document)) return 0;
    // The document is saved under path, which the exporter chooses, while the report below names
    // Job().fileName, the target the caller asked for.
    if (!document.Save(path.c_str())) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporterPdf::DoExport: Cannot save PDF document - %s",
                   Job().fileName.c_str());
      return 0;
    }
    return 1;
  }

 private:
  // Draws a table: its header, the rows that writeRows adds, its close; each step that fails
  // is reported with the method's name.
  template <typename WriteRows>
  static int Table(DRX_PdfDocument* document, const std::string& title, u32 flag,
                   std::initializer_list<PdfColumn> columns, const char* method, WriteRows writeRows) {
    DRX_PdfTable table(document, title.c_str(), flag);
    // Returns 0 so that a failing step can report and leave in one statement.
    const auto fail = [method](const char* what) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporterPdf::%s: Cannot %s.", method, what);
      return 0;
    };
    if (!table.OpenHeader(18)) return fail("open PDF table header");
    for (const PdfColumn& column : columns) {
      if (!table.AddColumn(column.width, column.title)) return fail("open PDF table header");
    }
    if (!table.CloseHeader()) return fail("close PDF table header");
    // Handed to writeRows as its only way to add rows. It refers to table and fail by reference,
    // so it must not be kept after Table returns. An empty cell list opens and closes a row
    // without cells.
    const auto row = [&](std::initializer_list<const char*> cells) {
      if (!table.OpenRow()) return fail("open PDF table row");
      for (const char* cell : cells) {
        if (!table.AddDataText(cell)) return fail("add PDF table cell");
      }
      return table.CloseRow() ? 1 : fail("close PDF table row");
    };
    // No report is made here, because a failing row has already reported its own step; the table
    // is then left without Close.
    if (!writeRows(row)) return 0;
    return table.Close() ? 1 : fail("close PDF table");
  }

  int ExportSummary(DRX_PdfDocument* document) {
    // The c_str() pointers come from the strings held by Summary(), which stay in place while the
    // row is added.
    return Table(document, Job().title, 0, {{140, "Property"}, {160, "Value"}}, "ExportSummary", [this](auto row) {
      for (const auto& [name, value] : Summary()) {
        if (!row({name.c_str(), value.c_str()})) return 0;
      }
      return 1;
    });
  }

  int ExportActionList(DRX_PdfDocument* document) {
    return Table(document, ActionsCaption(), 1, {{0, "Action"}, {0, "Source"}, {0, "Direction"}, {0, "Destination"}},
                 "ExportActionList", [this](auto row) {
                   // The row's 1 or 0 is passed on as the result of the entry, so a failed cell
                   // ends the walk at once. A stop ends it with 1, and Table then closes the table
                   // normally.
                   return WriteActions([&](const DRX_SyncExportEntry& entry, u32) {
                     // An action of an unknown type still takes up a row, unlike in the text and
                     // CSV reports, which leave it out.
                     if (!entry.known) return row({});
                     return row({entry.word, entry.source.c_str(), entry.arrow, entry.dest.c_str()});
                   });
                 });
  }
};

}  // namespace

DRX_SyncExportWriterPtr DRX_MakeSyncExporterPdf(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job) {
  return std::make_unique<DRX_SyncExporterPdf>(exporter, job);
}
