// The sync actions log: line builders (text, CSV, pending action), the buffer and its writes,
// and the end-of-run rotation of the command's series.

#include "libcore/logs/syncactionslog.h"

#include <cstring>
#include <new>
#include <utility>

#include "libbase/drx_errors.h"
#include "libbase/drx_file.h"
#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_rooted.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/synccommand.h"
#include "libcore/run/syncaction.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_logoptions.h"
#include "libkrl/krl_pathhash.h"

namespace {

// Largest block handed to one write.
constexpr size_t kBlockBytes = 4u << 20;

// Opened through DRX_OpenOwnFile: the server's own file or a new one (0640), never a link or
// another user's file at the name.
constexpr u32 kOpenFlags = DRX_FILE_WRITE | DRX_FILE_OPEN_ALWAYS | DRX_FILE_APPEND | DRX_FILE_SHARED;

// Outside text in a line: control characters (a file may be named with a line break) become
// "?"; a CSV field is quoted when it needs it and never starts a formula.
std::string Printable(std::string_view text) { return DRX_FormatPrintable(text); }
std::string CsvField(std::string_view text) { return DRX_FormatCsvField(text); }

// Pads to width bytes with blanks on the right (a "%-Ns" column).
std::string Column(std::string_view text, size_t width) {
  // A text longer than width is kept whole, and the blank added afterwards still separates it from
  // the next column. At width 8 a 5-byte word takes 9 bytes and a 10-byte word takes 11.
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  out += ' ';
  return out;
}

// The path of a name in a directory of the run's table. A directory the table does not hold
// shows as "?" so that the action still gets its line.
std::string ActionPath(const KRL_PathHash* paths, u32 dirId, const char* name, bool zip) {
  std::string path;
  if (!DRX_BuildActionPath(paths, dirId, name, &path)) {
    path = "?";
    // A null name means the action is on the directory itself, so an unknown directory shows as
    // "?" alone and a file "a.txt" in it as "?/a.txt".
    if (name != nullptr) {
      path += '/';
      path += name;
    }
  }
  // The suffix goes on after either form of the path, so a zipped "a.txt" in an unknown directory
  // shows as "?/a.txt.zip".
  if (zip) path += ".zip";
  return path;
}

// What every line form shows of an action.
struct ActionText {
  const char* word = nullptr;     // "Create File", ... (text and CSV)
  const char* keyword = nullptr;  // "CREATE-FILE", ... (pending line)
  bool copy = false;              // kinds 1 and 2: size, time and rate
  bool file = false;              // kinds 5 and 6: a size, no time or rate
  u64 size = 0;
  std::string from;               // copies with both names: the file copied from
  std::string path;               // the file or directory acted on (the copy's target)
};

// Fills out for the action's kind, or returns false and leaves it untouched. Each kind that
// returns true sets both word and keyword, so the line builders use them without a null check; a
// new kind has to do the same. The paths are put in raw, and the builders must pass them through
// Printable or CsvField.
bool Describe(const KRL_PathHash* paths, const tagDRX_SYNC_ACTION* a, bool bothNames, ActionText* out) {
  const bool zip = a->zipFlag != 0;
  const bool update = a->dstExists != 0;
  switch (a->type) {
    case DRX_SYNC_ACTION_COPY_TO_DST:
    case DRX_SYNC_ACTION_COPY_TO_SRC: {
      const bool toDst = a->type == DRX_SYNC_ACTION_COPY_TO_DST;
      out->word = update ? "Update File" : "Create File";
      out->keyword = update ? "UPDATE-FILE" : "CREATE-FILE";
      out->copy = true;
      // The size comes from the side that is read: srcSize for a copy to the destination, dstSize
      // for a copy back to the source.
      out->size = toDst ? a->srcSize : a->dstSize;
      // The zip file is on the destination side; the source side shows ".zip" only as the
      // file copied from, as the rest of the product names it.
      if (bothNames) out->from = ActionPath(paths, toDst ? a->srcDirId : a->dstDirId, a->name, zip);
      // With the zip flag set, a copy of "a.txt" to the destination ends in "a.txt.zip", while the
      // copy back ends in plain "a.txt".
      out->path = toDst ? ActionPath(paths, a->dstDirId, a->name, zip) : ActionPath(paths, a->srcDirId, a->name, false);
      return true;
    }
    case DRX_SYNC_ACTION_CREATE_SRC_DIR:
    case DRX_SYNC_ACTION_CREATE_DST_DIR:
      out->word = "Create Directory";
      out->keyword = "CREATE-DIR";
      out->path = ActionPath(paths, a->type == DRX_SYNC_ACTION_CREATE_SRC_DIR ? a->srcDirId : a->dstDirId, nullptr, false);
      return true;
    case DRX_SYNC_ACTION_DELETE_SRC_FILE:
    case DRX_SYNC_ACTION_DELETE_DST_FILE: {
      const bool src = a->type == DRX_SYNC_ACTION_DELETE_SRC_FILE;
      out->word = "Delete File";
      out->keyword = "DELETE-FILE";
      out->file = true;
      // The size is that of the side that loses the file.
      out->size = src ? a->srcSize : a->dstSize;
      out->path = ActionPath(paths, src ? a->srcDirId : a->dstDirId, a->name, false);
      return true;
    }
    case DRX_SYNC_ACTION_DELETE_SRC_DIR:
    case DRX_SYNC_ACTION_DELETE_DST_DIR:
      out->word = "Delete Directory";
      out->keyword = "DELETE-DIR";
      out->path = ActionPath(paths, a->type == DRX_SYNC_ACTION_DELETE_SRC_DIR ? a->srcDirId : a->dstDirId, nullptr, false);
      return true;
    case DRX_SYNC_ACTION_UPDATE_DST_ATTR:
      // No data move: the destination file (or archive) takes the source's permission bits.
      out->word = "Update Attributes";
      out->keyword = "UPDATE-ATTR";
      // Neither copy nor file is set for this kind, so the log lines show "NA" for size, time and
      // rate, and the pending line has no size.
      out->path = ActionPath(paths, a->dstDirId, a->name, zip);
      return true;
    default:
      // An unknown kind gets no line in any form: the builders return 0 and AddAction reports it.
      return false;
  }
}

// The current local date "YYYY/MM/DD" and time "HH:MM:SS", read once.
void Now(std::string* date, std::string* time) {
  tagDRX_DATE d{};
  tagDRX_TIME t{};
  // One reading serves both parts; two readings around midnight could pair the old date with the
  // new time.
  DRX_GetDateTime(&d, &t);
  char buffer[DRX_MAX_SHORT];
  DRX_FormatDateString(&d, DRX_DATE_FORMAT_YMD, "/", buffer, sizeof buffer);
  // Copied out before the next call, because the same buffer then receives the time.
  date->assign(buffer);
  DRX_FormatTimeString(&t, buffer, sizeof buffer);
  time->assign(buffer);
}

// Pads with zeros and does not cut: 42 gives "00000042", and an id of nine or ten digits keeps
// them all.
std::string Id8(u32 id) { return DRX_Format("%.8" PRIu32, id); }

// Describes the action and starts its log line with "<id><sep><date><sep><time><sep>" (the
// text form's id has eight digits, the CSV form's is plain). 0 when the action cannot be
// described.
bool StartActionLine(const KRL_PathHash* paths, const tagDRX_SYNC_ACTION* action, bool bothNames, char separator,
                     ActionText* text, std::string* line) {
  if (action == nullptr || !Describe(paths, action, bothNames, text)) return false;
  std::string date, time;
  Now(&date, &time);
  *line = separator == ' ' ? Id8(action->id) : std::to_string(action->id);
  // The line ends with a separator after the time, so the builders add their next field directly.
  for (const std::string* part : {&date, &time}) {
    *line += separator;
    *line += *part;
  }
  *line += separator;
  return true;
}

}  // namespace

// Passes the mutex's validity on to the object, since the buffer and the file name are used only
// under that lock.
DRX_SyncLog::DRX_SyncLog() { SetValid(mutex_.IsValid()); }

// Lines still buffered are lost here, so the owner has to call Flush first. The lock does not
// allow other threads to go on calling: mutex_ itself is destroyed right after this body.
DRX_SyncLog::~DRX_SyncLog() {
  DRX_MutexLock lock(mutex_);
  ClearAll();
}

// Closes the log first and stores the new names, format and history only after every check has
// passed, so each early return leaves AddAction refusing lines. The buffer, the drop counters and
// the failed-write state carry over from the run before.
int DRX_SyncLog::Init(KRL_ConfigUser* config, DRX_SyncCommand* command) {
  DRX_MutexLock lock(mutex_);
  initialized_ = false;
  log_directory_.clear();
  log_file_.clear();
  if (command == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::Init: no sync command");
    return 0;
  }
  // The three flags are stored before the directory checks, so they change even when Init fails.
  // BuildPendingActionString does not look at initialized_ and follows the new both-names setting
  // in that case too.
  display_command_name_ = config != nullptr && config->GetAdvancedOption(DRX_SYNC_LOG_OPTION_COMMAND_NAME) != 0;
  display_both_names_ = config != nullptr && config->GetAdvancedOption(DRX_SYNC_LOG_OPTION_BOTH_NAMES) != 0;
  disable_buffering_ = config != nullptr && config->GetAdvancedOption(DRX_SYNC_LOG_OPTION_NO_BUFFERING) != 0;

  const char* configured = command->GetSyncLogDirectory();
  std::string directory;
  if (!DRX_NormalizePath(configured, &directory, DRX_NORMALIZE_ABSOLUTE) || directory.empty() ||
      !DRX_IsPathExists(directory.c_str())) {
    // Shows the normalised path if there is one, otherwise the setting as it was configured.
    DRX_Report()(DRX_LEVEL_ERROR, "The specified sync log directory does not exist - %s",
                 Printable(directory.empty() ? std::string(configured) : directory).c_str());
    return 0;
  }
  DRX_LogOptions* options = command->GetSyncLogOptions();
  std::string file;
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  // The file name is fixed from this moment until the next Init, so a run that passes midnight
  // keeps writing to one file.
  DRX_GetDateTime(&date, &time);
  if (!series_.Init(directory.c_str(), DRX_SYNC_LOG_PREFIX, command->GetName(), options->GetMode(),
                    options->GetFormat()) ||
      !series_.MakeFilePath(date, time, &file)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::Init: Cannot build the sync log file name - %s",
                 Printable(directory).c_str());
    return 0;
  }
  log_directory_ = std::move(directory);
  log_file_ = std::move(file);
  // The format is not checked here. Init succeeds with one that has no line form, and AddAction
  // then refuses each action.
  format_ = options->GetFormat();
  history_ = options->GetHistory();
  initialized_ = true;
  return 1;
}

// Works in three steps: a check under the lock, the building of the line with no lock held, and
// AppendLine, which takes the lock again. The inner block ends the first lock, so that formatting
// in one thread does not hold up the others.
int DRX_SyncLog::AddAction(DRX_SyncCommand* command, KRL_PathHash* paths, tagDRX_SYNC_ACTION* action,
                           double seconds, double mbPerSec, const char* result) {
  {
    DRX_MutexLock lock(mutex_);
    if (!initialized_) {
      // Reported once in the life of the object; the flag is not cleared again, not even by Init.
      if (!uninit_reported_) {
        DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::AddAction: the sync log is not initialized");
        uninit_reported_ = true;
      }
      return 0;
    }
  }
  // Read once, so that the check, the choice of builder and the report agree even if Init changes
  // the format meanwhile.
  const u32 format = format_.load();
  if (format != DRX_SYNC_LOG_FORMAT_TEXT && format != DRX_SYNC_LOG_FORMAT_CSV) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::AddAction: invalid log format - %" PRIu32, format);
    return 0;
  }
  std::string line;
  u32 length = 0;
  // Running out of memory costs this one line and does not throw into the calling thread. The size
  // reported is what the line had reserved so far, not the request that failed.
  try {
    length = format == DRX_SYNC_LOG_FORMAT_TEXT
                 ? BuildActionStringText(command, paths, action, seconds, mbPerSec, result, &line)
                 : BuildActionStringCsv(command, paths, action, seconds, mbPerSec, result, &line);
  } catch (const std::bad_alloc&) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::AddAction: Cannot alloc %" PRIu32 " bytes of memory",
                 static_cast<u32>(line.capacity() + 1));
    return 0;
  }
  // A built line holds at least its id and separators, so a length of 0 can only mean a null
  // action or an unknown kind.
  if (length == 0) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::AddAction: BuildActionString(%" PRIu32 ") internal error", format);
    return 0;
  }
  return AppendLine(std::move(line));
}

// Returning 0 does not by itself mean the line is lost: when the write after push_back fails, the
// line stays buffered for a later try.
int DRX_SyncLog::AppendLine(std::string&& line) {
  DRX_MutexLock lock(mutex_);
  if (!initialized_) return 0;  // Init failed meanwhile
  // After a failed write the next automatic attempt waits for another block of lines, so a
  // broken disk is not tried (and reported) once per line.
  const bool due = !write_failed_ || lines_since_failure_ >= DRX_SYNC_LOG_FLUSH_LINES;
  // Counts the lines offered, dropped ones included, so the retry also comes round when the buffer
  // is full. After a failure the next 5000 calls see 0 to 4999 and do not write; the 5001st sees
  // 5000 and may try.
  if (write_failed_) ++lines_since_failure_;
  int result = 1;
  bool tried = false;
  // A full buffer is written first to make room, and the new line is dropped only if that does not
  // help.
  if (lines_.size() >= DRX_SYNC_LOG_MAX_LINES && due) {
    tried = true;
    if (!SaveLogFile()) result = 0;
  }
  // The size is tested again instead of the result, because a write that failed on a later block
  // has already removed the lines of the earlier ones.
  if (lines_.size() >= DRX_SYNC_LOG_MAX_LINES) {
    ++dropped_lines_;
    // One report per spell of dropping; SaveLogFile clears the flag once the whole buffer has been
    // written.
    if (!dropping_) {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_SyncLog::AddAction: sync log buffer is full (%" PRIu32 " lines), dropping lines - %s",
                   DRX_SYNC_LOG_MAX_LINES, Printable(log_file_).c_str());
      dropping_ = true;
    }
    return 0;
  }
  // Taken before the move, which leaves line without its text. The 1 is the line break that
  // SaveLogFile adds.
  const size_t bytes = line.size() + 1;
  try {
    lines_.push_back(std::move(line));
  } catch (const std::bad_alloc&) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::AddAction: Cannot alloc %" PRIu32 " bytes of memory",
                 static_cast<u32>(bytes));
    return 0;
  }
  // Counted only after push_back has succeeded, so the sum keeps matching the lines held.
  buffered_bytes_ += bytes;
  // The 5001st line starts a write, or each line when buffering is off. The tried flag prevents a
  // second attempt in the same call, and the wait after a failure applies with buffering off as
  // well.
  if (!tried && due && (disable_buffering_ || lines_.size() > DRX_SYNC_LOG_FLUSH_LINES)) {
    if (!SaveLogFile()) result = 0;
  }
  return result;
}

// Tries the write at once, without the wait that AppendLine keeps after a failure. With an empty
// buffer it still trims when asked to. A failed write skips the trim, so no older log is removed
// in a call that could not save the new lines.
int DRX_SyncLog::Flush(int manage) {
  DRX_MutexLock lock(mutex_);
  if (!SaveLogFile()) return 0;
  if (manage != 0 && initialized_) ManageLogFiles();
  return 1;
}

// Starts the wait that AppendLine counts off; another failure starts it again from 0.
void DRX_SyncLog::MarkWriteFailed() {
  write_failed_ = true;
  lines_since_failure_ = 0;
}

// Opens the file anew for each call, joins the lines into blocks and removes lines only after
// their block has been written. On a failed write the remaining lines keep their order and go
// first next time.
int DRX_SyncLog::SaveLogFile() {
  if (lines_.empty()) return 1;
  const std::string shown = Printable(log_file_);
  DRX_File file;
  u32 error = 0;
  // The name is empty after a failed Init. Lines left from an earlier run then stay in the buffer
  // until an Init succeeds.
  if (log_file_.empty() || !DRX_OpenOwnFile(log_file_.c_str(), kOpenFlags, &file, &error)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::SaveLogFile: Cannot create sync log file (ERR:%" PRIu32 ": %s) - %s",
                 error, DRX_GetErrorText(error).c_str(), shown.c_str());
    MarkWriteFailed();
    return 0;
  }
  std::string block;
  while (!lines_.empty()) {
    block.clear();
    size_t count = 0;
    // The first line goes in whatever its length; otherwise a line over the block limit would give
    // a count of 0 and the outer loop would not end. Lines of 100 bytes take 101 each, so 41,527
    // of them fit in one block of 4,194,304 bytes.
    while (count < lines_.size() && (block.empty() || block.size() + lines_[count].size() + 1 <= kBlockBytes)) {
      block += lines_[count];
      block += '\n';
      ++count;
    }
    u64 before = 0;
    // Read anew for each block, so that taking back a torn one keeps the blocks written before it.
    const bool knowSize = file.GetFileSize(&before, nullptr) != 0;
    u32 done = 0;
    if (!file.Write(block.data(), static_cast<u32>(block.size()), &done, &error)) {
      // Take a torn block back, so that the retry does not leave half a line in the file.
      if (knowSize) file.SetFileSize(before, nullptr);
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::SaveLogFile: Cannot write sync log file (ERR:%" PRIu32 ") - %s",
                   error, shown.c_str());
      file.Close();
      MarkWriteFailed();
      return 0;
    }
    for (size_t i = 0; i < count; ++i) {
      // Must come before pop_front and use the same length plus 1 that AppendLine added.
      buffered_bytes_ -= lines_.front().size() + 1;
      lines_.pop_front();
    }
  }
  // Reached only with the buffer empty, so the wait and the spell of dropping both end here.
  write_failed_ = false;
  lines_since_failure_ = 0;
  dropping_ = false;
  // Reports only the drops since the last report: with 120 dropped in all and 100 already
  // reported, it says 20.
  if (dropped_lines_ > dropped_reported_) {
    DRX_Report()(DRX_LEVEL_ERROR,
                 "DRX_SyncLog::SaveLogFile: %" PRIu64 " lines were dropped while the log could not be written - %s",
                 dropped_lines_ - dropped_reported_, shown.c_str());
    dropped_reported_ = dropped_lines_;
  }
  if (!file.Close()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncLog::SaveLogFile: Cannot close sync log file - %s", shown.c_str());
    return 0;
  }
  return 1;
}

int DRX_SyncLog::ManageLogFiles() {
  // Only the file name is passed as the one to keep, because series_ got the directory in Init.
  return series_.Trim(history_, DRX_GetFileName(log_file_.c_str()));
}

// Resets the byte sum together with the lines, as the two must agree. The drop counters stay.
int DRX_SyncLog::ClearAll() {
  lines_.clear();
  buffered_bytes_ = 0;
  return 1;
}

// Builds columns of fixed width in this order: id, date, time, optional command name, result,
// action, size, duration, rate. The path comes last and unpadded, because its length has no limit
// here.
u32 DRX_SyncLog::BuildActionStringText(DRX_SyncCommand* command, const KRL_PathHash* paths,
                                       const tagDRX_SYNC_ACTION* action, double seconds, double mbPerSec,
                                       const char* result, std::string* line) {
  if (line == nullptr) return 0;
  line->clear();
  ActionText text;
  if (!StartActionLine(paths, action, display_both_names_, ' ', &text, line)) return 0;
  std::string& out = *line;
  // With the option off the column is left out altogether, which moves the later ones 21 bytes to
  // the left. A null command leaves it blank.
  if (display_command_name_) out += Column(Printable(command != nullptr ? command->GetName() : ""), 20);
  out += Column(Printable(result != nullptr ? result : ""), 8);
  out += Column(text.word, 18);
  if (text.copy) {
    out += Column(DRX_FormatSize(text.size), 12);
    out += Column(DRX_FormatFixed(seconds, 2) + " Sec", 12);
    out += Column(DRX_FormatFixed(mbPerSec, 2) + " MB/Sec", 14);
  } else {
    // The "NA" entries use the same widths as the copy branch, so the path starts at the same
    // place for each kind as long as no value overflows its column.
    out += Column(text.file ? DRX_FormatSize(text.size) : std::string("NA"), 12);
    out += Column("NA", 12);
    out += Column("NA", 14);
  }
  if (!text.from.empty()) {
    out += Printable(text.from);
    out += " --> ";
  }
  out += Printable(text.path);
  return static_cast<u32>(out.size());
}

// Uses the same fields in the same order as the text form, but the id has no leading zeros and the
// size is a plain byte count.
u32 DRX_SyncLog::BuildActionStringCsv(DRX_SyncCommand* command, const KRL_PathHash* paths,
                                      const tagDRX_SYNC_ACTION* action, double seconds, double mbPerSec,
                                      const char* result, std::string* line) {
  if (line == nullptr) return 0;
  line->clear();
  ActionText text;
  if (!StartActionLine(paths, action, display_both_names_, ',', &text, line)) return 0;
  std::string& out = *line;
  if (display_command_name_) {
    out += CsvField(command != nullptr ? command->GetName() : "");
    out += ',';
  }
  out += CsvField(result != nullptr ? result : "");
  out += ',';
  // Written without CsvField because the words come from Describe and contain no comma or quote; a
  // new word must keep to that.
  out += text.word;
  out += ',';
  if (text.copy) {
    out += std::to_string(text.size) + ',' + DRX_FormatFixed(seconds, 2) + ',' + DRX_FormatFixed(mbPerSec, 2) + ',';
  } else if (text.file) {
    out += std::to_string(text.size) + ",NA,NA,";
  } else {
    // Each branch writes exactly three fields, so the path does not shift between kinds.
    out += "NA,NA,NA,";
  }
  // Present only in copy rows with both names shown. Such a row has one field more than the
  // others, and the path is the last field in both cases.
  if (!text.from.empty()) {
    out += CsvField(text.from);
    out += ',';
  }
  out += CsvField(text.path);
  return static_cast<u32>(out.size());
}

// Takes no lock and needs no Init: it reads only its arguments and the atomic both-names flag. The
// line has no date, time or result.
int DRX_SyncLog::BuildPendingActionString(const KRL_PathHash* paths, const tagDRX_SYNC_ACTION* action,
                                          std::string* line) {
  if (line == nullptr) return 0;
  line->clear();
  ActionText text;
  if (action == nullptr || !Describe(paths, action, display_both_names_, &text)) return 0;
  std::string& out = *line;
  out = Id8(action->id);
  out += ' ';
  out += text.keyword;
  out += ' ';
  // Kinds without a size leave the field out instead of showing "NA". Deleting a 10-byte file with
  // id 7 gives "00000007 DELETE-FILE 10 " and the path, creating a directory "00000007 CREATE-DIR
  // " and the path.
  if (text.copy || text.file) {
    out += std::to_string(text.size);
    out += ' ';
  }
  if (!text.from.empty()) {
    out += Printable(text.from);
    out += " --> ";
  }
  out += Printable(text.path);
  return static_cast<int>(out.size());
}

u32 DRX_SyncLog::BuildPendingActionString(KRL_PathHash* paths, tagDRX_SYNC_ACTION* action, char* buffer, u32 size) {
  if (buffer == nullptr || size == 0) return 0;
  // Emptied before anything can fail, so that each later return of 0 leaves an empty string.
  buffer[0] = '\0';
  std::string line;
  // A line that does not fit is refused, not cut. One of 10 bytes needs a size of 11, because the
  // closing zero byte is copied with it.
  if (BuildPendingActionString(paths, action, &line) == 0 || line.size() >= size) return 0;
  std::memcpy(buffer, line.data(), line.size() + 1);
  return static_cast<u32>(line.size());
}

std::string DRX_SyncLog::GetLogDirectory() {
  // Returns a copy made under the lock, since Init may replace the string at any time.
  DRX_MutexLock lock(mutex_);
  return log_directory_;
}

std::string DRX_SyncLog::GetLogFile() {
  DRX_MutexLock lock(mutex_);
  return log_file_;
}

u32 DRX_SyncLog::GetHistory() {
  DRX_MutexLock lock(mutex_);
  return history_;
}

u32 DRX_SyncLog::GetBufferedLines() {
  DRX_MutexLock lock(mutex_);
  return static_cast<u32>(lines_.size());
}

u64 DRX_SyncLog::GetBufferedBytes() {
  DRX_MutexLock lock(mutex_);
  return buffered_bytes_;
}

u64 DRX_SyncLog::GetDroppedLines() {
  DRX_MutexLock lock(mutex_);
  return dropped_lines_;
}
