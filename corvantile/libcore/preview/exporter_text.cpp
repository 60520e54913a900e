// The plain-text and CSV writers of the preview exporter: the same lines, a padded label in
// text, fields separated by ", " in CSV (quoted when a field needs it, never starting a
// formula). Control characters of names and titles are shown as "?" in both.
#include <initializer_list>

#include "libbase/drx_text.h"
#include "libkrl/krl_config.h"
#include "libcore/preview/exporter_writers.h"

namespace {

class DRX_SyncExporterText : public DRX_SyncExportLineWriter {
 public:
  DRX_SyncExporterText(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job,
                       const char* className = "DRX_SyncExporterText")
      : DRX_SyncExportLineWriter(exporter, job, className) {}

 protected:
  bool TakesUtf8Header() const override { return true; }

  int WriteReport() override {
    const std::string generator =
        "GENERATOR: " + Job().editionName + " v" + KRL_PRODUCT_VERSION + " - " + Job().productUrl;
    if (!Line(Field(generator)) || !Line("") || !Line(Field(Job().title)) || !Line("") || !Line("Summary:") ||
        !Line("")) {
      return 0;
    }
    for (const auto& [name, value] : Summary()) {
      if (!Line(Row(Field(name), {Field(value)}))) return 0;
    }
    if (!Line("") || !Line(ActionsCaption()) || !Line("")) return 0;
    return WriteActions([this](const DRX_SyncExportEntry& entry, u32) {
      if (!entry.known) return 1;
      const std::string label = ActionLabel(entry.word);
      if (entry.bothPaths) return Line(Row(label, {Field(entry.source), entry.arrow, Field(entry.dest)}));
      return Line(Row(label, {Field(*entry.linePath)}));
    });
  }

  // An outside text as this format shows it.
  virtual std::string Field(std::string_view text) const { return DRX_FormatPrintable(text); }
  virtual std::string ActionLabel(const char* word) const { return std::string(word) + ":"; }
  // The label padded to 16 bytes, then the parts separated by blanks.
  virtual std::string Row(std::string_view label, std::initializer_list<std::string_view> parts) const {
    std::string line(label);
    if (line.size() < 16) line.resize(16, ' ');
    for (std::string_view part : parts) {
      line += ' ';
      line += part;
    }
    return line;
  }
};

class DRX_SyncExporterCsv : public DRX_SyncExporterText {
 public:
  DRX_SyncExporterCsv(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job)
      : DRX_SyncExporterText(exporter, job, "DRX_SyncExporterCsv") {}

 protected:
  std::string Field(std::string_view text) const override {
    return DRX_FormatCsvField(text);
  }
  std::string ActionLabel(const char* word) const override { return word; }
  std::string Row(std::string_view label, std::initializer_list<std::string_view> parts) const override {
    std::string line(label);
    for (std::string_view part : parts) {
      line += ", ";
      line += part;
    }
    return line;
  }
};

}  // namespace

DRX_SyncExportWriterPtr DRX_MakeSyncExporterText(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job) {
  return std::make_unique<DRX_SyncExporterText>(exporter, job);
}

DRX_SyncExportWriterPtr DRX_MakeSyncExporterCsv(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job) {
  return std::make_unique<DRX_SyncExporterCsv>(exporter, job);
}
