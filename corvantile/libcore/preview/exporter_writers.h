// The writers of the preview exporter, one per file format, and what they share: the job
// the export thread hands them, the entry each action becomes (one table of wordings for
// all formats), and the walk over the actions with progress and stop. Internal to
// exporter*.cpp; callers use DRX_SyncExporter.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libbase/drx_file.h"
#include "libbase/drx_object.h"
#include "libcore/run/syncaction.h"

class DRX_ConfigObj;
class DRX_SyncActionList;
class DRX_SyncCommand;
class DRX_SyncExporter;

// What one export works on. Filled by StartExport on the caller's thread (the texts of the
// configurations are copied there), read-only on the export thread.
struct DRX_SyncExportJob {
  DRX_SyncCommand* command = nullptr;
  DRX_ConfigObj* summaryRecord = nullptr;
  DRX_SyncActionList* list = nullptr;
  u32 format = 0xFFFFFFFF;
  std::string fileName;
  std::string title;
  std::string productName;  // KRL_Config::GetProductName ("Corvantile")
  std::string editionName;  // KRL_GetProductName of the product type ("Corvantile Server")
  std::string productUrl;
  std::string vendorInfo;
  std::string defaultFont;
  std::string captionFont;
  bool utf8Header = false;  // "Add UTF-8 Header to Text and CSV Reports"
};

// One action as every format shows it.
struct DRX_SyncExportEntry {
  bool known = false;               // false: a type without words (an empty row or object)
  const char* word = "";            // "Copy File", "Update File", "Create Dir", "Delete File", "Delete Dir",
                                    // "Update Attributes"
  const char* arrow = "";           // "-->", "<--" or "" (deletions)
  const char* htmlArrow = "";       // the arrow as the HTML report writes it
  std::string source;               // the Source column ("" when the action has no source side)
  std::string dest;                 // the Destination column
  bool bothPaths = false;           // text and CSV lines show both paths (file copies)
  const std::string* linePath = nullptr;  // otherwise the one path they show
  std::vector<std::pair<const char*, std::string>> fields;  // JSON and XML members, "action" first
};

// Builds the entry of an action; a directory id without a path gives an empty directory
// text (a file path then starts with "/").
void DRX_BuildExportEntry(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action,
                          DRX_SyncExportEntry* entry);

// The base of every writer: the walk over the actions.
class DRX_SyncExportWriter : public DRX_Object {
 public:
  // className names the writer in its reports ("DRX_SyncExporterText").
  DRX_SyncExportWriter(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job, const char* className);

  // Writes the whole report to `path` (a new file). 1 when written, also when a stop ended
  // the list early (Stopped() then tells); 0 after a report of the failure.
  virtual int DoExport(const std::string& path) = 0;
  bool Stopped() const { return stopped_; }
  // The writer of a format; null for a format without one.
  static std::unique_ptr<DRX_SyncExportWriter> Create(u32 format, DRX_SyncExporter* exporter,
                                                       const DRX_SyncExportJob& job);

 protected:
  using WriteEntry = std::function<int(const DRX_SyncExportEntry& entry, u32 index)>;
  // Calls write for each action of the list, in order; after each one the progress moves
  // and the exporter's stop event is tested (a stop ends the walk with 1). 0 as soon as a
  // write fails.
  int WriteActions(const WriteEntry& write);

  const DRX_SyncExportJob& Job() const { return job_; }
  const char* ClassName() const { return class_name_; }
  u32 GetTotal() const { return total_; }
  // The summary record's text fields, in order (name, value).
  const std::vector<std::pair<std::string, std::string>>& Summary() const { return summary_; }
  // "%u - File Synchronization Actions" of the total.
  std::string ActionsCaption() const;

 private:
  DRX_SyncExporter* exporter_;
  const DRX_SyncExportJob& job_;
  const char* class_name_;
  u32 total_ = 0;
  u32 count_ = 0;
  bool stopped_ = false;
  std::vector<std::pair<std::string, std::string>> summary_;
};

// A writer of text lines into one file (HTML, text, CSV, JSON, XML). DoExport opens the
// file, adds the UTF-8 byte-order mark when the job asks and the format takes one, calls
// WriteReport and writes the lines out; lines are gathered in a buffer and written in large
// pieces.
class DRX_SyncExportLineWriter : public DRX_SyncExportWriter {
 public:
  using DRX_SyncExportWriter::DRX_SyncExportWriter;
  int DoExport(const std::string& path) final;

 protected:
  virtual int WriteReport() = 0;
  // Text, CSV and JSON take the byte-order mark; HTML and XML declare their encoding.
  virtual bool TakesUtf8Header() const { return false; }
  // Adds one line and "\n"; 0 when the buffer cannot be written out.
  int Line(std::string_view text);

 private:
  int FlushBuffer(size_t threshold);

  DRX_File file_;
  std::string buffer_;
};

// The writers of each format (exporter_text.cpp, exporter_html.cpp, exporter_json.cpp,
// exporter_pdf.cpp, exporter_xlsx.cpp).
using DRX_SyncExportWriterPtr = std::unique_ptr<DRX_SyncExportWriter>;
DRX_SyncExportWriterPtr DRX_MakeSyncExporterHtml(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job);
DRX_SyncExportWriterPtr DRX_MakeSyncExporterText(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job);
DRX_SyncExportWriterPtr DRX_MakeSyncExporterCsv(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job);
DRX_SyncExportWriterPtr DRX_MakeSyncExporterXml(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job);
DRX_SyncExportWriterPtr DRX_MakeSyncExporterPdf(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job);
DRX_SyncExportWriterPtr DRX_MakeSyncExporterXlsx(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job);
DRX_SyncExportWriterPtr DRX_MakeSyncExporterJson(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job);
