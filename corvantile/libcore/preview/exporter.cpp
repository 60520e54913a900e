// The preview exporter's thread and status, the temporary file it writes and how that file
// takes the target's name, the one table of action wordings, and the parts every writer
// shares (the walk over the actions, the line buffer). The formats are in exporter_*.cpp.
#include "libcore/preview/exporter.h"

#include <cinttypes>

#include "libbase/drx_errors.h"
#include "libbase/drx_fileops.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_tempname.h"
#include "libbase/drx_time.h"
#include "libcore/preview/exporter_writers.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_configuser.h"

namespace {

// Writes a list of synchronization actions as a report in one of seven formats, on a thread of its
// own. StartExport gathers the request and the configuration texts into a job and starts the
// thread; ThreadFunc picks the writer for the format, has it write a temporary file beside the
// target and then moves that file to the target's name. WriteActions turns each action into an
// entry through the wording table, passes it to the writer, updates the progress and polls for a
// stop. The job must be in place before the thread starts, which reads it without the lock.
constexpr u32 kStatusFailed = 0;
constexpr u32 kStatusCompleted = 1;
constexpr u32 kStatusIdle = 10;
constexpr u32 kStatusRunning = 11;
constexpr u32 kStatusCanceled = 17;

// A std::string must not be built from a null pointer, so a missing text becomes an empty one.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

// ---- the wording of each action type ----

enum class EntryKind { kCopy, kCreateDir, kDeleteFile, kDeleteDir };

struct Wording {
  i32 type;
  const char* update;       // the word when the target exists (file copies)
  const char* create;       // the word otherwise
  const char* jsonUpdate;
  const char* jsonCreate;
  const char* arrow;
  const char* htmlArrow;
  EntryKind kind;
  bool sourceSide;  // the side the action changes: a copy's target, a directory or deletion's path
};

// FindWording takes the first match, so a type needs exactly one row. Types without a separate
// update form repeat the same word in both columns, because DRX_BuildExportEntry chooses between
// them by dstExists for every kind.
constexpr Wording kWordings[] = {
    {DRX_SYNC_ACTION_COPY_TO_DST, "Update File", "Copy File", "update_destination_file",
     "copy_new_file_to_destination", "-->", "--&#062;", EntryKind::kCopy, false},
    {DRX_SYNC_ACTION_COPY_TO_SRC, "Update File", "Copy File", "update_source_file", "copy_new_file_to_source", "<--",
     "--&#060;", EntryKind::kCopy, true},
    {DRX_SYNC_ACTION_CREATE_SRC_DIR, "Create Dir", "Create Dir", "create_source_directory", "create_source_directory",
     "<--", "--&#060;", EntryKind::kCreateDir, true},
    {DRX_SYNC_ACTION_CREATE_DST_DIR, "Create Dir", "Create Dir", "create_destination_directory",
     "create_destination_directory", "-->", "--&#062;", EntryKind::kCreateDir, false},
    {DRX_SYNC_ACTION_DELETE_SRC_FILE, "Delete File", "Delete File", "delete_source_file", "delete_source_file", "", "",
     EntryKind::kDeleteFile, true},
    {DRX_SYNC_ACTION_DELETE_DST_FILE, "Delete File", "Delete File", "delete_file", "delete_file", "", "",
     EntryKind::kDeleteFile, false},
    {DRX_SYNC_ACTION_DELETE_SRC_DIR, "Delete Dir", "Delete Dir", "delete_source_directory", "delete_source_directory",
     "", "", EntryKind::kDeleteDir, true},
    {DRX_SYNC_ACTION_DELETE_DST_DIR, "Delete Dir", "Delete Dir", "delete_destination_directory",
     "delete_destination_directory", "", "", EntryKind::kDeleteDir, false},
    // Both files as for an update: the destination takes the source's permission bits.
    {DRX_SYNC_ACTION_UPDATE_DST_ATTR, "Update Attributes", "Update Attributes", "update_destination_attributes",
     "update_destination_attributes", "-->", "--&#062;", EntryKind::kCopy, false},
};

const Wording* FindWording(i32 type) {
  for (const Wording& w : kWordings) {
    if (w.type == type) return &w;
  }
  return nullptr;
}

// A directory's path; "" for none or an id the table does not hold.
std::string DirPath(const DRX_SyncActionList* list, u32 dirId) {
  return dirId != DRX_INVALID_ID ? Text(list->GetDirPath(dirId)) : std::string();
}

// A trailing slash is dropped before the separator is added: "/data" and "/data/" both give
// "/data/a.txt" for a.txt, and the root "/" gives "/a.txt".
std::string FilePath(const DRX_SyncActionList* list, u32 dirId, const char* name) {
  std::string path = DirPath(list, dirId);
  if (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  path += Text(name);
  return path;
}

std::string SizeText(u64 bytes) { return DRX_Format("%" PRIu64 " Bytes", bytes); }

// The temporary name beside the target; "" when the target names no file.
std::string TempPathFor(const std::string& target) {
  // "out/report.txt" splits into "out/" and "report.txt"; the directory part is put back in front
  // of the temporary name, so the final move stays within one directory. "out/" leaves an empty
  // base and is refused.
  const size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return std::string();
  return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + DRX_MakeTempName(base);
}

}  // namespace

// Fills the words, paths and named fields for one action. The fields are added in output order:
// the action first, then each path followed by its date and size where these apply. linePath
// points at a string inside the same entry, so it is valid only as long as that entry lives and is
// not refilled.
void DRX_BuildExportEntry(const DRX_SyncActionList* list, const tagDRX_SYNC_ACTION* action,
                          DRX_SyncExportEntry* entry) {
  *entry = DRX_SyncExportEntry();
  const Wording* w = FindWording(action->type);
  // A type without a row leaves the entry freshly reset, without setting known; WriteActions still
  // passes such an entry on.
  if (w == nullptr) return;
  // For copies the flag speaks of the target in either direction, so a copy to the source with
  // dstExists set reads "Update File" and "update_source_file".
  const bool exists = action->dstExists != 0;
  entry->known = true;
  entry->word = exists ? w->update : w->create;
  entry->arrow = w->arrow;
  entry->htmlArrow = w->htmlArrow;
  entry->fields.emplace_back("action", exists ? w->jsonUpdate : w->jsonCreate);
  const bool file = w->kind == EntryKind::kCopy || w->kind == EntryKind::kDeleteFile;
  const auto path = [&](u32 dirId) { return file ? FilePath(list, dirId, action->name) : DirPath(list, dirId); };
  const auto addFileInfo = [&](const char* dateKey, const char* sizeKey, u64 time, u64 size) {
    entry->fields.emplace_back(dateKey, DRX_FormatAbsTime(time));
    entry->fields.emplace_back(sizeKey, SizeText(size));
  };
  switch (w->kind) {
    case EntryKind::kCopy:
      // The copy's own side always has date and size; the target's only when it exists.
      entry->source = path(action->srcDirId);
      entry->dest = path(action->dstDirId);
      entry->bothPaths = true;
      entry->fields.emplace_back("source_file", entry->source);
      // With dstExists 0, a copy to the source skips this block and lists only the destination's
      // date and size, while a copy to the destination lists only the source's. With 1, both sides
      // are listed.
      if (!w->sourceSide || exists) {
        addFileInfo("source_file_date", "source_file_size", action->srcTime, action->srcSize);
      }
      entry->fields.emplace_back("destination_file", entry->dest);
      if (w->sourceSide || exists) {
        addFileInfo("destination_file_date", "destination_file_size", action->dstTime, action->dstSize);
      }
      break;
    case EntryKind::kCreateDir:
      entry->source = path(action->srcDirId);
      entry->dest = path(action->dstDirId);
      // Both paths are filled, but only the directory to be created becomes the line's path and
      // the field.
      entry->linePath = w->sourceSide ? &entry->source : &entry->dest;
      entry->fields.emplace_back("directory", *entry->linePath);
      break;
    case EntryKind::kDeleteFile:
    case EntryKind::kDeleteDir: {
      // A deletion fills only the path on the side that loses the item; the other one stays empty.
      std::string* side = w->sourceSide ? &entry->source : &entry->dest;
      *side = path(w->sourceSide ? action->srcDirId : action->dstDirId);
      entry->linePath = side;
      if (!file) {
        entry->fields.emplace_back("directory", *side);
        break;
      }
      entry->fields.emplace_back("file_name", *side);
      addFileInfo("file_date", "file_size", w->sourceSide ? action->srcTime : action->dstTime,
                  w->sourceSide ? action->srcSize : action->dstSize);
      break;
    }
  }
}

// ---- DRX_SyncExportWriter ----

DRX_SyncExportWriter::DRX_SyncExportWriter(DRX_SyncExporter* exporter, const DRX_SyncExportJob& job,
                                           const char* className)
    : exporter_(exporter), job_(job), class_name_(className) {
  // A null list counts as zero actions, so a writer can be built before ThreadFunc rejects the
  // missing list, and WriteActions does not touch it.
  total_ = job.list != nullptr ? job.list->GetActionCount() : 0;
  DRX_Field* field = nullptr;
  if (job.summaryRecord != nullptr && job.summaryRecord->GetFieldByIndex(0, &field)) {
    // Keeps the record's direct values, in field order; nested records are left out.
    for (; field != nullptr; field = field->GetNext()) {
      if (!field->IsRecord()) summary_.emplace_back(Text(field->GetName()), Text(field->GetValue()));
    }
  }
}

std::string DRX_SyncExportWriter::ActionsCaption() const {
  return DRX_Format("%" PRIu32 " - File Synchronization Actions", total_);
}

// Passes the actions to `write` in list order, refilling one entry object each time, so `write`
// must not keep pointers into it. A 0 from `write` ends the walk as a failure. A stop request ends
// it too but returns 1, which lets the writer finish its document; ThreadFunc then learns of the
// stop from Stopped().
int DRX_SyncExportWriter::WriteActions(const WriteEntry& write) {
  DRX_SyncExportEntry entry;
  const tagDRX_SYNC_ACTION* action = nullptr;
  for (u32 index = 0; index < total_ && (action = job_.list->GetNextAction(action, index)) != nullptr; ++index) {
    DRX_BuildExportEntry(job_.list, action, &entry);
    if (!write(entry, index)) return 0;
    ++count_;
    // Computed in double because a 32-bit count times 100 would overflow above 42,949,672 actions.
    // The fraction is cut off, so 1 of 3 gives 33. total_ cannot be 0 inside the loop.
    exporter_->SetProgress(static_cast<u32>(static_cast<double>(count_) / total_ * 100.0));
    // Not asked after the last action: the report is complete by then and must count as finished,
    // not stopped. A wait of 0 only polls the event.
    if (count_ < total_ && exporter_->GetStopEvent()->Wait(0) != DRX_WAIT_TIMEOUT) {
      stopped_ = true;
      break;
    }
  }
  return 1;
}

std::unique_ptr<DRX_SyncExportWriter> DRX_SyncExportWriter::Create(u32 format, DRX_SyncExporter* exporter,
                                                                   const DRX_SyncExportJob& job) {
  using Make = DRX_SyncExportWriterPtr (*)(DRX_SyncExporter*, const DRX_SyncExportJob&);
  static constexpr struct {
    u32 format;
    Make make;
  } kWriters[] = {
      {DRX_REPORT_FORMAT_HTML, DRX_MakeSyncExporterHtml}, {DRX_REPORT_FORMAT_TEXT, DRX_MakeSyncExporterText},
      {DRX_REPORT_FORMAT_CSV, DRX_MakeSyncExporterCsv},   {DRX_REPORT_FORMAT_XML, DRX_MakeSyncExporterXml},
      {DRX_REPORT_FORMAT_PDF, DRX_MakeSyncExporterPdf},   {DRX_REPORT_FORMAT_XLSX, DRX_MakeSyncExporterXlsx},
      {DRX_REPORT_FORMAT_JSON, DRX_MakeSyncExporterJson},
  };
  // A format without a row gives null, which ThreadFunc reports as an invalid report type.
  for (const auto& w : kWriters) {
    if (w.format == format) return w.make(exporter, job);
  }
  return nullptr;
}

// ---- DRX_SyncExportLineWriter ----

namespace {
constexpr size_t kLineBufferSize = 64 * 1024;
// The UTF-8 byte order mark. The array also holds a terminating zero, which is why DoExport writes
// 3 bytes and not its sizeof.
constexpr char kUtf8Header[] = "\xEF\xBB\xBF";
}  // namespace

// Writes the buffer out once it holds at least `threshold` bytes; 0 writes whatever is left. An
// empty buffer succeeds without a write.
int DRX_SyncExportLineWriter::FlushBuffer(size_t threshold) {
  if (buffer_.size() < threshold || buffer_.empty()) return 1;
  u32 error = 0;
  u32 done = 0;
  const int ok = file_.Write(buffer_.data(), static_cast<u32>(buffer_.size()), &done, &error);
  // Emptied after a failed write as well: the lines are not kept for another try, so the 0 must be
  // passed up for the export to fail.
  buffer_.clear();
  if (!ok) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s::DoExport: Cannot write report file (ERR:%" PRIu32 ") - %s", ClassName(), error,
                 Job().fileName.c_str());
  }
  return ok;
}

// The line is added whole before the size is tested, so the buffer can grow past 64 KB by up to
// one line. A 0 means that a flush failed, which may concern earlier lines too.
int DRX_SyncExportLineWriter::Line(std::string_view text) {
  buffer_.append(text);
  buffer_ += '\n';
  return FlushBuffer(kLineBufferSize);
}

int DRX_SyncExportLineWriter::DoExport(const std::string& path) {
  u32 error = 0;
  // The messages name the job's target file, while `path` is the temporary name that ThreadFunc
  // passes in.
  if (!file_.Open(path.c_str(), DRX_FILE_WRITE | DRX_FILE_CREATE_NEW | DRX_FILE_NO_FOLLOW, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s::DoExport: Cannot create report file (ERR:%" PRIu32 ") - %s", ClassName(), error,
                 Job().fileName.c_str());
    return 0;
  }
  if (TakesUtf8Header() && Job().utf8Header) {
    u32 done = 0;
    if (!file_.Write(kUtf8Header, 3, &done, &error)) {
      DRX_Report()(DRX_LEVEL_ERROR, "%s::DoExport: cannot add UTF-8 header (ERR:%" PRIu32 ") to - %s", ClassName(),
                   error, Job().fileName.c_str());
      return 0;
    }
  }
  // Line leaves the last lines in the buffer while they stay under 64 KB, so they must be written
  // out here. This is skipped when the report itself failed.
  int ok = WriteReport() && FlushBuffer(0);
  if (ok && !file_.Flush()) {
    DRX_Report()(DRX_LEVEL_ERROR, "%s::DoExport: Cannot write report file - %s", ClassName(), Job().fileName.c_str());
    ok = 0;
  }
  // Close stands first so that it runs even when ok is 0; a failing close also fails the export.
  return file_.Close() && ok;
}

// ---- DRX_SyncExporter ----

DRX_SyncExporter::DRX_SyncExporter(KRL_Config* config, KRL_ConfigUser* userConfig)
    : config_(config), user_config_(userConfig) {}

DRX_SyncExporter::~DRX_SyncExporter() { StopAll(); }

int DRX_SyncExporter::StopAll() {
  // Counterpart of the Lock with which StartExport starts the thread. The destructor comes through
  // here before job_ is destroyed, because ThreadFunc works on the job by reference.
  Unlock(__FILE__);
  return 1;
}

// This and the getters below take the lock because StartExport may be installing job_ at the same
// time. Before a job exists they give null, an empty text or 0xFFFFFFFF.
DRX_SyncCommand* DRX_SyncExporter::GetSyncCommand() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return job_ != nullptr ? job_->command : nullptr;
}

std::string DRX_SyncExporter::GetOperationName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return job_ != nullptr ? "Export" : "";
}

std::string DRX_SyncExporter::GetTitle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return job_ != nullptr ? job_->title : "";
}

u32 DRX_SyncExporter::GetFormat() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return job_ != nullptr ? job_->format : 0xFFFFFFFF;
}

std::string DRX_SyncExporter::GetFileName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return job_ != nullptr ? job_->fileName : "";
}

int DRX_SyncExporter::StartExport(DRX_SyncCommand* command, DRX_ConfigObj* summary, DRX_SyncActionList* actions,
                                  u32 format, const char* fileName, const char* title) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One exporter serves one export: job_ is not cleared when the export ends or when the thread
  // cannot start, so a later call is refused.
  if (job_ != nullptr || GetProcessStatus() != kStatusIdle) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporter::StartExport: export manager is already running.");
    return 0;
  }
  auto job = std::make_unique<DRX_SyncExportJob>();
  job->command = command;
  job->summaryRecord = summary;
  // The list is kept by pointer, not copied, so it must stay alive until the thread has finished
  // with it. The file name and title are copied.
  job->list = actions;
  job->format = format;
  job->fileName = Text(fileName);
  job->title = Text(title);
  // The configuration is read here, on the caller's thread, and the writers work from the job's
  // copies. Without a configuration the job's fields keep their defaults.
  if (config_ != nullptr) {
    job->productName = Text(config_->GetProductName());
    job->editionName = Text(KRL_GetProductName(config_->GetProductType()));
    job->productUrl = Text(config_->GetProductUrl());
    job->vendorInfo = Text(config_->GetReportVendorInfo());
  }
  if (user_config_ != nullptr) {
    job->defaultFont = Text(user_config_->GetDefaultFont());
    job->captionFont = Text(user_config_->GetCaptionFont());
    job->utf8Header = user_config_->GetAdvancedOption("Add UTF-8 Header to Text and CSV Reports") != 0;
  }
  job_ = std::move(job);
  // Set before Lock: once started, the thread sets its own final status, which a later
  // kStatusRunning would overwrite.
  SetProcessStatus(kStatusRunning);
  SetProgress(0);
  SetStatusString("Export In Progress, Please Wait ...");
  u32 error = 0;
  if (!Lock(&error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporter::StartExport: Cannot start process thread (ERR:%" PRIu32 ")",
                 error);
    SetStatusString("Error");
    SetProcessStatus(kStatusFailed);
    return 0;
  }
  return 1;
}

u32 DRX_SyncExporter::ThreadFunc() {
  // job_ was made before the thread started and does not change while it runs.
  const DRX_SyncExportJob& job = *job_;
  // Shared ending of the failed exports. It removes the temporary file if one is there; callers
  // that have no name yet pass an empty string. The status is set last, so that whoever sees
  // kStatusFailed finds the matching text and progress already in place.
  const auto fail = [this](const std::string& temp) {
    if (!temp.empty() && DRX_IsFileExists(temp.c_str())) DRX_DeleteFile(temp.c_str());
    SetStatusString("Operation Failed");
    SetProgress(0);
    SetProcessStatus(kStatusFailed);
    return 0u;
  };
  std::unique_ptr<DRX_SyncExportWriter> writer = DRX_SyncExportWriter::Create(job.format, this, job);
  if (writer == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporter: invalid report type - %" PRIu32, job.format);
    return fail(std::string());
  }
  if (job.list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporter: no action list to export - %s", job.fileName.c_str());
    return fail(std::string());
  }
  const std::string temp = TempPathFor(job.fileName);
  if (temp.empty()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporter: invalid report file name - %s", job.fileName.c_str());
    return fail(std::string());
  }
  if (!writer->DoExport(temp)) return fail(temp);

  u32 error = 0;
  // DoExport returns success for a stopped report, so the stop has to be tested before the move
  // that replaces the target.
  if (writer->Stopped()) {
    // A partial report never replaces a file that is there: it takes the name only when free.
    if (!DRX_MoveFileEx(temp.c_str(), job.fileName.c_str(), 0, &error)) {
      DRX_DeleteFile(temp.c_str());
      DRX_Report()(DRX_LEVEL_INFO, "DRX_SyncExporter: export stopped, existing file kept - %s", job.fileName.c_str());
    }
    SetStatusString("Operation Canceled");
    SetProcessStatus(kStatusCanceled);
    return 0;
  }
  // Only a report that was written to the end gets here. Until this move an existing target keeps
  // its old content, so a failed export leaves it as it was.
  if (!DRX_MoveFileEx(temp.c_str(), job.fileName.c_str(), DRX_MOVEFILE_REPLACE_EXISTING, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncExporter: Cannot replace report file (ERR:%" PRIu32 ") - %s", error,
                 job.fileName.c_str());
    return fail(temp);
  }
  // As in a failure, the status comes last, after the progress and the text that belong to it.
  SetProgress(100);
  SetStatusString("Operation Successfully Completed");
  SetProcessStatus(kStatusCompleted);
  return 1;
}
