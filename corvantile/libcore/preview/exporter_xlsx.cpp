// The XLSX writer of the preview exporter (libxlsxwriter): one worksheet with the rows of the
// CSV report, one cell per CSV field. Rows are streamed (constant memory), so a long list does
// not grow the process; cells hold valid UTF-8 without control characters.
#include <xlsxwriter.h>

#include <cinttypes>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libkrl/krl_config.h"
#include "libcore/preview/exporter_writers.h"

namespace {

// The longest text a spreadsheet cell holds.
constexpr size_t kMaxCellBytes = 32767;

// The one sheet of a preview: a fixed, valid sheet name.
constexpr char kSheetName[] = "Sync Preview";

class DRX_SyncExporterXlsx : public DRX_SyncExportWriter {
 public:
  DRX_SyncExporterXlsx(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job)
      : DRX_SyncExportWriter(exporter, job, "DRX_SyncExporterXlsx") {}

  int DoExport(const std::string& path) override {
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    book_ = workbook_new_opt(path.c_str(), &options);
    if (book_ == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporterXlsx::DoExport: Cannot create report file - %s",
                   Job().fileName.c_str());
      return 0;
    }
    sheet_ = workbook_add_worksheet(book_, kSheetName);
    bold_ = workbook_add_format(book_);
    int ok = sheet_ != nullptr && bold_ != nullptr;
    if (ok) {
      format_set_bold(bold_);
      worksheet_set_column(sheet_, 0, 0, 16, nullptr);
      worksheet_set_column(sheet_, 1, 1, 70, nullptr);
      worksheet_set_column(sheet_, 2, 2, 10, nullptr);
      worksheet_set_column(sheet_, 3, 3, 70, nullptr);
      ok = WriteSheet();
    }
    // Closing writes the file and frees the workbook, also after a failure.
    const lxw_error closed = workbook_close(book_);
    book_ = nullptr;
    if (ok && closed != LXW_NO_ERROR) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporterXlsx::DoExport: Cannot save XLSX workbook (%s) - %s",
                   lxw_strerror(closed), Job().fileName.c_str());
      ok = 0;
    }
    return ok;
  }

 private:
  int WriteSheet() {
    const std::string generator =
        "GENERATOR: " + Job().editionName + " v" + KRL_PRODUCT_VERSION + " - " + Job().productUrl;
    if (!Row({generator}) || !Row({}) || !Row({Job().title}, bold_) || !Row({}) || !Row({"Summary:"}, bold_) ||
        !Row({})) {
      return 0;
    }
    for (const auto& [name, value] : Summary()) {
      if (!Row({name, value})) return 0;
    }
    if (!Row({}) || !Row({ActionsCaption()}, bold_) || !Row({})) return 0;
    return WriteActions([this](const DRX_SyncExportEntry& entry, u32) {
      if (!entry.known) return 1;
      if (entry.bothPaths) return Row({entry.word, entry.source, entry.arrow, entry.dest});
      return Row({entry.word, *entry.linePath});
    });
  }

  // Writes the cells of the next row (none: an empty row).
  int Row(std::initializer_list<std::string_view> cells, lxw_format* format = nullptr) {
    lxw_col_t column = 0;
    for (std::string_view cell : cells) {
      std::string text = DRX_FormatPrintable(cell);
      text.resize(DRX_Utf8CutLength(text, kMaxCellBytes));
      const lxw_error error = worksheet_write_string(sheet_, row_, column++, text.c_str(), format);
      if (error != LXW_NO_ERROR) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporterXlsx::DoExport: Cannot write XLSX row %" PRIu32 " (%s) - %s",
                     static_cast<u32>(row_) + 1, lxw_strerror(error), Job().fileName.c_str());
        return 0;
      }
    }
    ++row_;
    return 1;
  }

  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;  // owned by book_
  lxw_format* bold_ = nullptr;      // owned by book_
  lxw_row_t row_ = 0;
};

}  // namespace

DRX_SyncExportWriterPtr DRX_MakeSyncExporterXlsx(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job) {
  return std::make_unique<DRX_SyncExporterXlsx>(exporter, job);
}
