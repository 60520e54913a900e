// The JSON and XML writers of the preview exporter: the summary and one object (element) per
// action with the same members ("action", "source_file", ...). Every string is escaped, and
// a stop that ends the list early still leaves a well-formed document.
#include "libbase/drx_text.h"
#include "libkrl/krl_config.h"
#include "libcore/preview/exporter_writers.h"

namespace {

// Adds the surrounding quotes as well as the escaping, so callers can join the result straight
// into a line as a complete JSON string.
std::string J(std::string_view text) { return "\"" + DRX_FormatJsonValue(text) + "\""; }
std::string X(std::string_view text) { return "\"" + DRX_FormatXmlString(text) + "\""; }

// Nothing is held back until the end: each member or brace goes out through Line as soon as its
// comma is known, and the first Line that fails ends the report with 0.
class DRX_SyncExporterJson : public DRX_SyncExportLineWriter {
 public:
  DRX_SyncExporterJson(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job)
      : DRX_SyncExportLineWriter(exporter, job, "DRX_SyncExporterJson") {}

 protected:
  bool TakesUtf8Header() const override { return true; }

  int WriteReport() override {
    // Title and generator come first in the same object as the summary fields, so all of them
    // share one list and one comma rule.
    std::vector<std::pair<std::string, std::string>> members = {
        {"title", Job().title}, {"generator", Job().productName + " v" + KRL_PRODUCT_VERSION}};
    members.insert(members.end(), Summary().begin(), Summary().end());
    if (!Line("{") || !Line("\t\"summary\": {")) return 0;
    for (size_t i = 0; i < members.size(); ++i) {
      // A comma follows each member but the last: with 4 members, i = 0 to 2 get one and i = 3
      // gets none.
      if (!Line("\t\t" + J(members[i].first) + ": " + J(members[i].second) + (i + 1 < members.size() ? "," : ""))) {
        return 0;
      }
    }
    if (!Line("\t},") || !Line("\t\"actions\": [")) return 0;
    // An object's closing brace waits for the next object, which decides its comma.
    bool open = false;
    // GetTotal() cannot decide the comma here, because a stop may end a list of 5 after 2 objects.
    // When the second object begins, the first is closed with "},"; the second is closed after the
    // walk without a comma.
    const int written = WriteActions([&](const DRX_SyncExportEntry& entry, u32) {
      if (open && !Line("\t\t},")) return 0;
      open = true;
      if (!Line("\t\t{")) return 0;
      for (size_t i = 0; i < entry.fields.size(); ++i) {
        const auto& [key, value] = entry.fields[i];
        if (!Line("\t\t\t" + J(key) + ": " + J(value) + (i + 1 < entry.fields.size() ? "," : ""))) return 0;
      }
      return 1;
    });
    // A stopped walk also returns 1, so the closing brackets are still written. With no actions
    // open stays false, and the array is closed without an object's brace.
    return written && (!open || Line("\t\t}")) && Line("\t]") && Line("}");
  }
};

class DRX_SyncExporterXml : public DRX_SyncExportLineWriter {
 public:
  DRX_SyncExporterXml(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job)
      : DRX_SyncExportLineWriter(exporter, job, "DRX_SyncExporterXml") {}

 protected:
  int WriteReport() override {
    if (!Line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") ||
        !Line("<preview title=" + X(Job().title) + " generator=" +
              X(Job().productName + " v" + KRL_PRODUCT_VERSION) + ">") ||
        !Line("\t<summary>")) {
      return 0;
    }
    for (const auto& [name, value] : Summary()) {
      if (!Line("\t\t<field name=" + X(name) + " value=" + X(value) + "/>")) return 0;
    }
    // The count is written before the walk and is the full total, so a stopped export can hold
    // fewer action elements than it states.
    if (!Line("\t</summary>") || !Line("\t<actions count=\"" + std::to_string(GetTotal()) + "\">")) return 0;
    const int written = WriteActions([this](const DRX_SyncExportEntry& entry, u32) {
      std::string element = "\t\t<action";
      // Keys become attribute names as they are and only the values pass through X, so a key in
      // entry.fields must be a valid XML name.
      for (const auto& [key, value] : entry.fields) element += std::string(" ") + key + "=" + X(value);
      return Line(element + "/>");
    });
    return written && Line("\t</actions>") && Line("</preview>");
  }
};

}  // namespace

DRX_SyncExportWriterPtr DRX_MakeSyncExporterJson(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job) {
  return std::make_unique<DRX_SyncExporterJson>(exporter, job);
}

DRX_SyncExportWriterPtr DRX_MakeSyncExporterXml(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job) {
  return std::make_unique<DRX_SyncExporterXml>(exporter, job);
}
