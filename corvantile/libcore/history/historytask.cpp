// DRX_SyncHistoryTask: record form, copies, date and time texts, status names and the
// fill from a finished run. The fill from the engine itself comes with the sync manager.
#include "libcore/history/historytask.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_system.h"
#include "libbase/drx_text.h"

namespace {

// A text of a run cut to the 259 bytes of a text member, on a character boundary.
std::string CutText(const std::string& text) { return text.substr(0, DRX_Utf8CutLength(text, DRX_MAX_NAME - 1)); }

// One part of a date or time text, read the way atol reads it, kept within a 16-bit word.
u16 ParsePart(const char* token) {
  // Negative values become 0 and large ones stop at 65535: "70000" gives 65535, where a bare cast
  // would wrap it to 4464.
  const i32 value = DRX_AtoInt32(token);
  if (value < 0) return 0;
  return value > 0xFFFF ? 0xFFFF : static_cast<u16>(value);
}

// Reads up to three separator-delimited parts into the given words, storing each as soon as
// it is read. 1 when all three were read.
int ParseThreeParts(const char* text, char separator, u16* first, u16* second, u16* third) {
  // A null text leaves all three words as they were.
  if (text == nullptr) return 0;
  u16* parts[3] = {first, second, third};
  // The position is handed to each token call, so that reading goes on behind the part just taken.
  u32 position = 0;
  char token[DRX_MAX_NAME];
  for (u16* part : parts) {
    // Stopping here keeps what was already stored: "2024/07" read over 2023/12/31 leaves
    // 2024/07/31 and returns 0.
    if (!DRX_GetToken2(text, &position, token, sizeof token, separator)) return 0;
    *part = ParsePart(token);
  }
  return 1;
}

// Passes on the result of the bounded copy, which is how the Build functions tell their caller
// that a text did not fit.
int WriteText(const std::string& text, char* buffer, u32 size) {
  return DRX_StrnCpy(buffer, text.c_str(), size);
}

}  // namespace

// Unlike CutText, which shortens the texts of a run, this refuses a long text whole, so a setter
// never stores a part of what it was given.
int DRX_SetHistoryText(std::string* member, const char* text, const char* operation) {
  if (text == nullptr) text = "";
  const size_t length = std::strlen(text);
  // The terminating null counts towards the limit: 259 bytes pass, 260 are refused. A text
  // accepted here therefore fits the buffer that Deserialize reads it into.
  if (length >= DRX_MAX_NAME) {
    // The text is shortened for the report because its length has no upper bound here.
    DRX_Report()(DRX_LEVEL_ERROR, "%s: text too long - %s", operation, DRX_BuildShortName(text, 64).c_str());
    return 0;
  }
  member->assign(text, length);
  return 1;
}

// The task is only as valid as its pairs record; Clone checks this before it fills a copy.
DRX_SyncHistoryTask::DRX_SyncHistoryTask() : sync_pairs_("SyncPairs") {
  SetValid(sync_pairs_.IsValid());
}

DRX_SyncHistoryTask::~DRX_SyncHistoryTask() = default;

// Serialize and Deserialize both walk this one list, so a field added here is written and read
// alike. Members are passed by reference for the reading side. Renaming a key makes values stored
// under the old name be passed over on reading. Date, time and the pairs are not visited; both
// callers handle them separately.
template <typename Visitor>
void DRX_SyncHistoryTask::VisitFields(Visitor&& visit) {
  visit("CommandId", command_id_);
  visit("CommandName", command_name_);
  visit("HostName", host_name_);
  visit("UserName", user_name_);
  visit("TaskId", task_id_);
  visit("TaskStatus", task_status_);
  visit("TaskStatusString", task_status_string_);
  visit("ErrorCount", error_count_);
  visit("FreeSpace", free_space_);
  visit("TotalDirs", total_dirs_);
  visit("TotalFiles", total_files_);
  visit("TotalSpace", total_space_);
  visit("SyncDirs", sync_dirs_);
  visit("SyncFiles", sync_files_);
  visit("SyncSpace", sync_space_);
  visit("ExcludedDirs", excluded_dirs_);
  visit("ExcludedFiles", excluded_files_);
  visit("ExcludedSpace", excluded_space_);
  visit("StartTime", start_time_);
  visit("StopTime", stop_time_);
  visit("ProcessTime", process_time_);
  visit("FilesPerSec", files_per_sec_);
  visit("MBPerSec", mb_per_sec_);
}

int DRX_SyncHistoryTask::Serialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  VisitFields([record](const char* key, auto& member) { record->AddField(key, member); });
  // Date and time go in as texts, so the day of the week and the milliseconds are not carried by
  // the record.
  record->AddField("Date", GetDateString());
  record->AddField("Time", GetTimeString());
  DRX_ConfigObj* pairs = nullptr;
  if (record->AddConfigObj("SyncPairs", &pairs)) pairs->CopyFrom(&sync_pairs_);
  return 1;
}

int DRX_SyncHistoryTask::Deserialize(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  VisitFields([record](const char* key, auto& member) {
    // The choice must be made at compile time: the lambda is instantiated for numbers too, and
    // assigning a char array to a number would not compile.
    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
      // Text members hold 259 bytes; a longer stored text is cut on a character boundary.
      char text[DRX_MAX_NAME];
      // Reading into a local buffer first leaves the member untouched when the key is absent.
      if (record->GetField(key, text, sizeof text)) member = text;
    } else {
      record->GetField(key, &member);
    }
  });
  std::string text;
  // The parse result is not passed on: a short date sets its leading parts, and the task still
  // counts as read.
  if (record->GetField("Date", &text)) ParseDateString(text.c_str());
  if (record->GetField("Time", &text)) ParseTimeString(text.c_str());
  DRX_ConfigObj* pairs = nullptr;
  if (record->GetField("SyncPairs", &pairs)) sync_pairs_.CopyFrom(pairs);
  return 1;
}

int DRX_SyncHistoryTask::Update(const DRX_SyncRunSummary& run) {
  // The loop at the end only adds fields, so the pairs of an earlier fill have to go first.
  sync_pairs_.Clear();
  // This is the moment of the fill, taken from the clock, not the run's StopTime.
  DRX_GetDateTime(&date_, &time_);
  // The fourth words are not part of the record; keep them 0 as a record read back has them.
  date_.DayOfWeek = 0;
  time_.Milliseconds = 0;
  char name[DRX_MAX_NAME];
  // One buffer serves both names, as each is copied into its member before the next call. A failed
  // query gives an empty text, so IsHostNameSet or IsUserNameSet then returns 0.
  host_name_ = DRX_GetHostName(name, sizeof name) ? name : "";
  user_name_ = DRX_GetUserName(name, sizeof name) ? name : "";
  command_id_ = run.CommandId;
  // Cut rather than passed to SetCommandName, which would refuse a long name and leave that of an
  // earlier fill in place.
  command_name_ = CutText(run.CommandName);
  task_status_ = run.TaskStatus;
  task_status_string_ = CutText(run.TaskStatusString);
  error_count_ = run.ErrorCount;
  free_space_ = run.FreeSpace;
  total_dirs_ = run.TotalDirs;
  total_files_ = run.TotalFiles;
  total_space_ = run.TotalSpace;
  sync_dirs_ = run.SyncDirs;
  sync_files_ = run.SyncFiles;
  sync_space_ = run.SyncSpace;
  excluded_dirs_ = run.ExcludedDirs;
  excluded_files_ = run.ExcludedFiles;
  excluded_space_ = run.ExcludedSpace;
  start_time_ = run.StartTime;
  stop_time_ = run.StopTime;
  process_time_ = run.ProcessTime;
  files_per_sec_ = run.FilesPerSec;
  mb_per_sec_ = run.MBPerSec;
  for (const auto& [source, destination] : run.SyncPairs) {
    sync_pairs_.AddField(source.c_str(), destination.c_str());
  }
  return 1;
}

// Going through the record copies what the record carries and nothing else, so the fourth words of
// date and time do not reach this task. Both steps are virtual, so an override in a derived class
// takes part.
int DRX_SyncHistoryTask::SetContent(DRX_SyncHistoryTask* source) {
  if (source == nullptr) return 0;
  DRX_ConfigObj record("Command");
  if (!source->Serialize(&record)) return 0;
  return Deserialize(&record);
}

DRX_SyncHistoryTask* DRX_SyncHistoryTask::Clone() {
  // The smart pointer frees the copy on the early returns; release() at the end hands it to the
  // caller.
  std::unique_ptr<DRX_SyncHistoryTask> copy(new (std::nothrow) DRX_SyncHistoryTask());
  if (!copy || !copy->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncHistoryTask::Clone: Cannot create sync history command object");
    return nullptr;
  }
  if (!copy->SetContent(this)) return nullptr;
  return copy.release();
}

std::string DRX_SyncHistoryTask::GetDateString() const {
  // Zero-padded: year 2024, month 7, day 5 give "2024/07/05", and a task never filled gives
  // "0000/00/00".
  return DRX_Format("%.4d/%.2d/%.2d", date_.Year, date_.Month, date_.Day);
}

std::string DRX_SyncHistoryTask::GetTimeString() const {
  return DRX_Format("%.2d:%.2d:%.2d", time_.Hour, time_.Minute, time_.Second);
}

int DRX_SyncHistoryTask::BuildDateString(char* buffer, u32 size) const {
  return WriteText(GetDateString(), buffer, size);
}

int DRX_SyncHistoryTask::BuildTimeString(char* buffer, u32 size) const {
  return WriteText(GetTimeString(), buffer, size);
}

// With a four-digit year the text has 19 characters, so the buffer needs 20 bytes; the date alone
// needs 11 and the time 9.
int DRX_SyncHistoryTask::BuildDateTimeString(char* buffer, u32 size) const {
  return WriteText(GetDateString() + " " + GetTimeString(), buffer, size);
}

// Writes straight into the task's date and leaves DayOfWeek alone.
int DRX_SyncHistoryTask::ParseDateString(const char* text) {
  return ParseThreeParts(text, '/', &date_.Year, &date_.Month, &date_.Day);
}

int DRX_SyncHistoryTask::ParseTimeString(const char* text) {
  return ParseThreeParts(text, ':', &time_.Hour, &time_.Minute, &time_.Second);
}

// The name comes from the status code, not from the stored status text. It is a literal, so the
// pointer stays valid after the task is gone.
const char* DRX_SyncHistoryTask::GetStatusString() const {
  switch (task_status_) {
    case DRX_TASK_STATUS_FAILED:
    case DRX_TASK_STATUS_ABORTED:
      return "Failed";
    case DRX_TASK_STATUS_COMPLETED:
      return "Completed";
    case DRX_TASK_STATUS_IDLE:
      return "Idle";
    case DRX_TASK_STATUS_ACTIVE:
      return "Active";
    case DRX_TASK_STATUS_PAUSED:
      return "Paused";
    case DRX_TASK_STATUS_CANCELED:
      return "Canceled";
    case DRX_TASK_STATUS_COMPLETED_WITH_ERRORS:
      return "Completed With Errors";
    default:
      return "INV";
  }
}

// Failed and aborted runs have no case of their own: they share the default with unknown codes and
// count as errors. Active, paused and canceled runs are warnings, like those completed with
// errors.
u32 DRX_SyncHistoryTask::GetRepStatus() const {
  switch (task_status_) {
    case DRX_TASK_STATUS_COMPLETED:
      return DRX_REP_STATUS_READY;
    case DRX_TASK_STATUS_IDLE:
      return DRX_REP_STATUS_IDLE;
    case DRX_TASK_STATUS_ACTIVE:
    case DRX_TASK_STATUS_PAUSED:
    case DRX_TASK_STATUS_CANCELED:
    case DRX_TASK_STATUS_COMPLETED_WITH_ERRORS:
      return DRX_REP_STATUS_WARNING;
    default:
      return DRX_REP_STATUS_ERROR;
  }
}

int DRX_SyncHistoryTask::Show() {
  // The temporary strings live until printf returns, so their c_str() pointers are good for the
  // call. "Completed With Errors" has 21 characters, more than the 15 of its column, and pushes
  // the rest of the line to the right.
  std::printf("%s %s - %-15s Total: %6" PRIu32 " Files, %10s, Synchronized: %6" PRIu32
              " Files, %10s, Errors: %" PRIu32 "\n",
              GetDateString().c_str(), GetTimeString().c_str(), DRX_FormatPrintable(GetStatusString()).c_str(), total_files_,
              DRX_FormatSize(total_space_).c_str(), sync_files_, DRX_FormatSize(sync_space_).c_str(), error_count_);
  return 1;
}

// Null keeps the present date. Otherwise the whole structure is copied, DayOfWeek included.
void DRX_SyncHistoryTask::SetDate(const tagDRX_DATE* date) {
  if (date != nullptr) date_ = *date;
}

void DRX_SyncHistoryTask::SetTime(const tagDRX_TIME* time) {
  if (time != nullptr) time_ = *time;
}

int DRX_SyncHistoryTask::SetCommandName(const char* name) {
  // The last argument leads the report of a refused text, so it has to name the setter.
  return DRX_SetHistoryText(&command_name_, name, "DRX_SyncHistoryTask::SetCommandName");
}

int DRX_SyncHistoryTask::SetTaskStatusString(const char* text) {
  return DRX_SetHistoryText(&task_status_string_, text, "DRX_SyncHistoryTask::SetTaskStatusString");
}

int DRX_SyncHistoryTask::SetHostName(const char* name) {
  return DRX_SetHistoryText(&host_name_, name, "DRX_SyncHistoryTask::SetHostName");
}

int DRX_SyncHistoryTask::SetUserName(const char* name) {
  return DRX_SetHistoryText(&user_name_, name, "DRX_SyncHistoryTask::SetUserName");
}
