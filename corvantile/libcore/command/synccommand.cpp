// DRX_SyncCommand: construction and defaults, checked setters, pairs, checks, copies and
// the printed form; also the command-name check and the table of allowed setting values.
// The record form is in commandrecord.cpp, timer and monitor in commandtimer.cpp.
#include "libcore/command/synccommand.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/commandtimer.h"
#include "libkrl/krl_configuser.h"
#include "libkrl/krl_inputstats.h"

// ---- command names ----

namespace {

// Control bytes and both path separators are bad. Bytes from 0x80 up pass here, since they belong
// to multi-byte UTF-8 characters, which the callers check as a whole.
bool IsBadNameByte(unsigned char c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\'; }

// 1 when a direction control starts at `at` (U+200E, U+200F, U+202A-U+202E, U+2066-U+2069, each
// three bytes in UTF-8): it would reorder what a console shows around the name.
bool IsDirectionControlAt(std::string_view name, size_t at) {
  // The length test comes first so that the two reads after it stay inside the name. For example
  // U+202E is E2 80 AE: the second byte 0x80 selects the first range and 0xAE is its upper end.
  // U+2066 is E2 81 A6 and is matched by the last line.
  if (at + 3 > name.size() || static_cast<unsigned char>(name[at]) != 0xE2) return false;
  const auto second = static_cast<unsigned char>(name[at + 1]);
  const auto third = static_cast<unsigned char>(name[at + 2]);
  if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

}  // namespace

// The limit counts bytes, not characters, so a name in a non-Latin script reaches it with fewer
// characters. The UTF-8 check runs over the whole name at the end, because the byte loop lets
// every byte from 0x80 up through.
int DRX_ValidateCommandName(std::string_view name) {
  if (name.empty() || name.size() > DRX_MAX_COMMAND_NAME) return 0;
  if (name == "." || name == "..") return 0;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsBadNameByte(static_cast<unsigned char>(name[i])) || IsDirectionControlAt(name, i)) return 0;
  }
  return DRX_IsValidUtf8(name) ? 1 : 0;
}

int DRX_ValidateCommandName(const char* name) {
  return name != nullptr ? DRX_ValidateCommandName(std::string_view(name)) : 0;
}

// Repairs a name instead of refusing it, and ends with a name that passes DRX_ValidateCommandName
// or with "Command <id>". For example "a/b" becomes "a_b", and ".." with id 7, which no
// replacement changes, becomes "Command 7".
std::string DRX_MakeValidCommandName(std::string_view name, u32 id) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsDirectionControlAt(name, i)) {
      out += '_';
      // The control takes three bytes; two are skipped here and the third by the loop's own step,
      // so one "_" replaces the whole character.
      i += 2;
    } else {
      out += IsBadNameByte(static_cast<unsigned char>(name[i])) ? '_' : name[i];
    }
  }
  // When the text is not valid UTF-8, every byte from 0x80 up is replaced, not just the broken
  // ones. A valid two-byte letter elsewhere in the same name therefore becomes "__".
  if (!DRX_IsValidUtf8(out)) {
    for (char& c : out) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
    }
  }
  // Cutting comes after the replacements, since they change the length, and before the last check,
  // which also catches a name that ended up empty, "." or "..".
  out.resize(DRX_Utf8CutLength(out, DRX_MAX_COMMAND_NAME));
  if (!DRX_ValidateCommandName(out)) out = "Command " + std::to_string(id);
  return out;
}

// ---- allowed setting values ----

namespace {

// Each row holds the record key, the words used in messages, the smallest and largest value, the
// value that replaces a bad stored one, and flags. The checked setters find their row by key, so a
// key must be spelled the same here and in the setter.
constexpr DRX_SyncSettingRange kRanges[] = {
    {"ProcMode", "process mode", 0, 2, DRX_PROC_MODE_PREVIEW_SCAN, 0},
    {"ConfigMode", "config mode", 0, 2, DRX_CONFIG_MODE_SIMPLE, 0},
    // A damaged status makes the command passive: it must not start by itself.
    {"CommandStatus", "command status", 0, 1, DRX_COMMAND_PASSIVE, 0},
    {"SyncPriority", "sync priority", 0, 3, DRX_SYNC_PRIORITY_NORMAL, 0},
    {"SyncTimeDelta", "sync time delta", 1, 60, 2, DRX_RANGE_CLAMP},
    {"StreamCount", "stream count", 1, 64, 1, DRX_RANGE_CLAMP},
    {"ScanMode", "scan mode", 0, 1, 0, 0},
    {"ScanThreads", "scan threads", 0, 64, 1, DRX_RANGE_CLAMP},
    {"CopyMode", "copy mode", 0, 3, DRX_COPY_MODE_AUTO, 0},
    // Copy buffers: 4 KiB to 64 MiB each, aligned to a power of two from 512 to 4096 bytes.
    // A stored value outside that becomes the default (a stored 0 was "no choice made").
    {"BufferSize", "buffer size", DRX_MIN_COPY_BUFFER_SIZE, DRX_MAX_COPY_BUFFER_SIZE, DRX_DEFAULT_BUFFER_SIZE, 0},
    {"BlsBufferSize", "bit-level buffer size", DRX_MIN_COPY_BUFFER_SIZE, DRX_MAX_COPY_BUFFER_SIZE,
     DRX_DEFAULT_BLS_BUFFER_SIZE, 0},
    {"MemoryAlignment", "memory alignment", DRX_MIN_MEMORY_ALIGNMENT, DRX_MAX_MEMORY_ALIGNMENT,
     DRX_DEFAULT_MEMORY_ALIGNMENT, DRX_RANGE_POW2_OR_ZERO},
    {"CopyVerifyMode", "copy verify mode", 0, 7, 0, 0},
    {"MonitorMode", "monitor mode", 0, 2, DRX_MONITOR_MODE_SRC, 0},
    {"TimeUnits", "time units", 0, 2, DRX_TIME_UNITS_MIN, 0},
    {"SchedMode", "schedule mode", 0, 7, 0, 0},
};

}  // namespace

std::span<const DRX_SyncSettingRange> DRX_GetSyncSettingRanges() { return kRanges; }

// The comparison is case-sensitive, and null is returned both for a null key and for a setting
// that has no row. Callers must decide what a missing row means: SetChecked then stores the value
// without a check.
const DRX_SyncSettingRange* DRX_FindSyncSettingRange(const char* key) {
  if (key == nullptr) return nullptr;
  for (const DRX_SyncSettingRange& row : kRanges) {
    if (std::strcmp(row.key, key) == 0) return &row;
  }
  return nullptr;
}

// The second test clears the lowest set bit and expects nothing left: 4096 & 4095 is 0 and passes,
// 1536 & 1535 is 1024 and fails. Zero passes that test too, so range.min decides whether zero is
// allowed. DRX_RANGE_CLAMP is not looked at: an out-of-range value is invalid here whether or not
// a reader would clamp it.
int DRX_IsSyncSettingValid(const DRX_SyncSettingRange& range, u32 value) {
  if (value < range.min || value > range.max) return 0;
  if ((range.flags & DRX_RANGE_POW2_OR_ZERO) != 0 && (value & (value - 1)) != 0) return 0;
  return 1;
}

// ---- construction ----

DRX_SyncCommand::DRX_SyncCommand(KRL_ConfigUser* options) : KRL_Command(options) {
  // The base class's result is kept and put back, so a command whose base failed stays invalid
  // even though its defaults were set. In between, the object is marked invalid while its members
  // are being filled.
  const int baseValid = IsValid();
  SetValid(0);
  ResetAll();
  SetValid(baseValid);
}

DRX_SyncCommand::~DRX_SyncCommand() { ClearAll(); }

// Sets every setting and run figure back to its default but leaves the pairs and any running
// monitors in place. ClearAll is the one that ends those.
int DRX_SyncCommand::ResetAll() {
  sync_time_delta_ = 2;
  sync_priority_ = DRX_SYNC_PRIORITY_NORMAL;
  proc_mode_ = DRX_PROC_MODE_PREVIEW_SCAN;
  config_mode_ = DRX_CONFIG_MODE_SIMPLE;
  total_files_ = total_space_ = free_space_ = sync_space_ = process_time_ = 0;
  sync_files_ = sync_errors_ = 0;
  abs_start_time_ = abs_stop_time_ = 0;
  taken_due_time_ = 0;

  // Goes through the setter because a performance mode also sets the file and block delays;
  // assigning perf_mode_ alone would leave the old delays in force.
  SetPerfMode(0);

  copy_meta_data_ = DRX_COPY_FLAG_ATTR;
  // User options may be absent, and then only ATTR stays set. Each enabled option adds its bit to
  // the default, so the result with "Process System Files" alone is 0x200001.
  if (KRL_ConfigUser* options = GetUserOptions()) {
    if (options->GetAdvancedOption("Process System Files")) copy_meta_data_ |= DRX_COPY_FLAG_PSF;
    if (options->GetAdvancedOption("Process Directory Links and Junctions")) copy_meta_data_ |= DRX_COPY_FLAG_PDL;
    if (options->GetAdvancedOption("Disable Failed Periodic Commands")) copy_meta_data_ |= DRX_COPY_FLAG_DFPC;
  }

  stream_count_ = 1;
  scan_mode_ = 0;
  scan_threads_ = 1;
  versions_mode_ = 0;
  history_tasks_ = 10;
  max_preview_actions_ = 10000;
  use_filter_ = 0;
  file_filter_ = "*";

  save_task_log_ = save_sync_log_ = save_sync_error_log_ = 0;
  task_log_directory_.clear();
  sync_log_directory_.clear();
  sync_error_log_directory_.clear();
  execute_pre_sync_action_ = execute_post_sync_action_ = 0;
  pre_sync_action_.clear();
  post_sync_action_.clear();
  send_error_notifications_ = send_status_notifications_ = 0;
  error_notifications_address_.clear();
  status_notifications_address_.clear();

  time_sync_ = 0;
  time_value_ = 10;
  time_units_ = DRX_TIME_UNITS_MIN;
  sched_sync_ = 0;
  sched_mode_ = 0;
  sched_time_ = tagDRX_TIME{12, 0, 0, 0};

  // The whole struct is reset first, so a field that has no line below falls back to its initial
  // value and does not keep an earlier setting.
  perf_ = tagDRX_SYNC_PERF_OPTIONS{};
  perf_.BufferSize = DRX_DEFAULT_BUFFER_SIZE;
  perf_.MemoryAlignment = DRX_DEFAULT_MEMORY_ALIGNMENT;
  perf_.BlsBufferSize = DRX_DEFAULT_BLS_BUFFER_SIZE;
  perf_.LFCopyThreshold = 1048576;

  running_ = 0;
  // The pairs stay, so the next id stays above theirs (ids must never repeat).
  next_pair_id_ = 0;
  // Takes the highest id plus one, not the number of pairs: with ids 0, 1 and 4 left, the next id
  // is 5. An empty list gives 0.
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    next_pair_id_ = std::max(next_pair_id_, item->GetId() + 1);
  }
  user_data_ = nullptr;
  enable_monitor_ = 0;
  // Running monitors stay known as running; StopMonitor ends them.
  if (monitor_list_.Count() == 0) monitor_active_ = 0;
  monitor_mode_ = DRX_MONITOR_MODE_SRC;
  monitor_changes_.store(0);
  monitor_reset_time_.store(0);
  cancel_after_ = 0;
  session_id_ = 0;
  // A fresh command is active, while the table above turns a damaged stored status into passive.
  // The two defaults differ on purpose of use: one is a new command, the other an unreadable
  // setting.
  command_status_ = DRX_COMMAND_ACTIVE;
  monitor_flags_ = 383;
  monitor_threshold_ = 100;
  cancel_time_value_ = 2;
  cancel_time_units_ = 1;
  return 1;
}

// The monitors are stopped before the pairs are cleared, because they watch the directories those
// pairs name. The destructor relies on this order as well.
int DRX_SyncCommand::ClearAll() {
  StopMonitor();
  KRL_Command::ClearAll();
  space_trend_.ClearAll();
  ClearPairList();
  return 1;
}

void DRX_SyncCommand::SetPerfMode(u32 mode) {
  struct Delays {
    u32 file, block;
  };
  // Mode 1 gives delays of 5 and 1, mode 2 gives 50 and 20, and any other value gives none. The
  // mode is stored as passed in, even when it is not one of the two with delays.
  const Delays delays = mode == 1 ? Delays{5, 1} : mode == 2 ? Delays{50, 20} : Delays{0, 0};
  // The atomic store lets another thread read the mode while it is changed. Relaxed order covers
  // this one value only: a reader may see the new mode before the new delays.
  std::atomic_ref<u32>(perf_mode_).store(mode, std::memory_order_relaxed);
  SetFileDelay(delays.file);
  SetBlockDelay(delays.block);
}

// ---- copies ----

int DRX_SyncCommand::SetContent(DRX_SyncCommand* source) {
  if (source == nullptr) return 0;
  DRX_ConfigObj record("Command");
  // Reading the record stops the monitors (they watch the old settings): a monitor that ran
  // goes on with the new ones, keeping its count where it watches the same directories.
  const bool watching = monitor_active_ != 0;
  const bool read = source->Serialize(&record) == 1 && Deserialize(&record);
  // Restarting depends on both states: a monitor ran before, and the settings now in this command
  // still enable it. It happens before the failure return, so a failed copy does not leave a still
  // enabled monitor stopped.
  if (watching && enable_monitor_) StartMonitor();
  if (!read) return 0;
  // The state key is copied from the source by hand and only after a successful read, so a failed
  // copy keeps this command's own key.
  state_key_ = source->state_key_;
  // An edit of when it starts by itself forgets the occurrence used up under the old
  // settings at once, so that switching a schedule off and on again forgets it too.
  taken_due_time_ = GetTakenDueTime(DRX_GetTimerClock());
  return 1;
}

// Builds the copy through SetContent, so a setting that the record form does not carry needs its
// own line there to reach a clone. The clone uses the same user options object, and the caller
// owns the result.
DRX_SyncCommand* DRX_SyncCommand::Clone() {
  DRX_SyncCommand* command = new (std::nothrow) DRX_SyncCommand(GetUserOptions());
  if (command == nullptr || !command->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create command object");
    DRX_Destroy(command);
    return nullptr;
  }
  if (command->SetContent(this) != 1) DRX_Destroy(command);
  return command;
}

// ---- checked setters ----

int DRX_SyncCommand::SetChecked(const char* key, const char* method, u32 value, u32* member) {
  const DRX_SyncSettingRange* range = DRX_FindSyncSettingRange(key);
  if (range != nullptr && !DRX_IsSyncSettingValid(*range, value)) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::%s: invalid %s - %" PRIu32, method, range->what, value);
    return 0;
  }
  *member = value;
  return 1;
}

// The limit is in bytes without the closing NUL, which is why callers pass a buffer size minus
// one. Empty text is accepted and clears the member, whereas null is refused and a text that is
// too long is never cut.
int DRX_SyncCommand::SetText(const char* method, const char* text, u32 maxBytes, std::string* member) {
  if (text == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::%s: no text given", method);
    return 0;
  }
  const size_t length = std::strlen(text);
  if (length > maxBytes) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::%s: text too long - %zu bytes (at most %" PRIu32 ")", method,
                 length, maxBytes);
    return 0;
  }
  member->assign(text, length);
  return 1;
}

int DRX_SyncCommand::SetProcMode(u32 mode) { return SetChecked("ProcMode", "SetProcMode", mode, &proc_mode_); }
int DRX_SyncCommand::SetConfigMode(u32 mode) {
  return SetChecked("ConfigMode", "SetConfigMode", mode, &config_mode_);
}
int DRX_SyncCommand::SetCommandStatus(u32 status) {
  return SetChecked("CommandStatus", "SetCommandStatus", status, &command_status_);
}
int DRX_SyncCommand::SetSyncTimeDelta(u32 seconds) {
  return SetChecked("SyncTimeDelta", "SetSyncTimeDelta", seconds, &sync_time_delta_);
}
int DRX_SyncCommand::SetSyncPriority(u32 priority) {
  return SetChecked("SyncPriority", "SetSyncPriority", priority, &sync_priority_);
}
int DRX_SyncCommand::SetStreamCount(u32 count) {
  return SetChecked("StreamCount", "SetStreamCount", count, &stream_count_);
}
int DRX_SyncCommand::SetScanMode(u32 mode) { return SetChecked("ScanMode", "SetScanMode", mode, &scan_mode_); }
int DRX_SyncCommand::SetScanThreads(u32 count) {
  return SetChecked("ScanThreads", "SetScanThreads", count, &scan_threads_);
}
int DRX_SyncCommand::SetCopyMode(u32 mode) { return SetChecked("CopyMode", "SetCopyMode", mode, &perf_.CopyMode); }
int DRX_SyncCommand::SetBufferSize(u32 bytes) {
  return SetChecked("BufferSize", "SetBufferSize", bytes, &perf_.BufferSize);
}
int DRX_SyncCommand::SetBlsBufferSize(u32 bytes) {
  return SetChecked("BlsBufferSize", "SetBlsBufferSize", bytes, &perf_.BlsBufferSize);
}
int DRX_SyncCommand::SetMemoryAlignment(u32 bytes) {
  return SetChecked("MemoryAlignment", "SetMemoryAlignment", bytes, &perf_.MemoryAlignment);
}
int DRX_SyncCommand::SetCopyVerifyMode(u32 mode) {
  return SetChecked("CopyVerifyMode", "SetCopyVerifyMode", mode, &perf_.CopyVerifyMode);
}
int DRX_SyncCommand::SetMonitorMode(u32 mode) {
  return SetChecked("MonitorMode", "SetMonitorMode", mode, &monitor_mode_);
}
int DRX_SyncCommand::SetTimeUnits(u32 units) { return SetChecked("TimeUnits", "SetTimeUnits", units, &time_units_); }
int DRX_SyncCommand::SetSchedMode(u32 mode) { return SetChecked("SchedMode", "SetSchedMode", mode, &sched_mode_); }

// Hour, minute and second are checked as u32 before they are narrowed to u16; after the cast a
// value such as 65536 would have become 0 and passed.
int DRX_SyncCommand::SetSchedTime(u32 hour, u32 minute, u32 second) {
  if (hour > DRX_SCHED_HOUR_LAST || minute > DRX_SCHED_MINUTE_LAST || second > DRX_SCHED_SECOND_LAST) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::SetSchedTime: invalid schedule time - %" PRIu32 ":%" PRIu32
                 ":%" PRIu32, hour, minute, second);
    return 0;
  }
  sched_time_ = tagDRX_TIME{static_cast<u16>(hour), static_cast<u16>(minute), static_cast<u16>(second), 0};
  return 1;
}

// All five checked fields must pass before anything is stored, so a refused call leaves the old
// options complete. The remaining fields, such as the retry counts and delays, are taken over as
// given.
int DRX_SyncCommand::SetPerfOptions(const tagDRX_SYNC_PERF_OPTIONS* options) {
  if (options == nullptr) return 0;
  const std::pair<const char*, u32> checked[] = {
      {"CopyMode", options->CopyMode},
      {"BufferSize", options->BufferSize},
      {"BlsBufferSize", options->BlsBufferSize},
      {"MemoryAlignment", options->MemoryAlignment},
      {"CopyVerifyMode", options->CopyVerifyMode},
  };
  for (const auto& [key, value] : checked) {
    const DRX_SyncSettingRange* range = DRX_FindSyncSettingRange(key);
    // The row is used without a null test, so every key listed above must have a row in kRanges.
    if (!DRX_IsSyncSettingValid(*range, value)) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::SetPerfOptions: invalid %s - %" PRIu32, range->what, value);
      return 0;
    }
  }
  perf_ = *options;
  return 1;
}

int DRX_SyncCommand::SetFileFilter(const char* filter) {
  return SetText("SetFileFilter", filter, DRX_MAX_NAME - 1, &file_filter_);
}
int DRX_SyncCommand::SetTaskLogDirectory(const char* path) {
  return SetText("SetTaskLogDirectory", path, DRX_MAX_PATH - 1, &task_log_directory_);
}
int DRX_SyncCommand::SetSyncLogDirectory(const char* path) {
  return SetText("SetSyncLogDirectory", path, DRX_MAX_PATH - 1, &sync_log_directory_);
}
int DRX_SyncCommand::SetErrorLogDirectory(const char* path) {
  return SetText("SetErrorLogDirectory", path, DRX_MAX_PATH - 1, &sync_error_log_directory_);
}
int DRX_SyncCommand::SetPreSyncAction(const char* action) {
  return SetText("SetPreSyncAction", action, DRX_MAX_PATH - 1, &pre_sync_action_);
}
int DRX_SyncCommand::SetPostSyncAction(const char* action) {
  return SetText("SetPostSyncAction", action, DRX_MAX_PATH - 1, &post_sync_action_);
}
int DRX_SyncCommand::SetErrorNotificationsAddress(const char* address) {
  return SetText("SetErrorNotificationsAddress", address, DRX_MAX_NAME - 1, &error_notifications_address_);
}
int DRX_SyncCommand::SetStatusNotificationsAddress(const char* address) {
  return SetText("SetStatusNotificationsAddress", address, DRX_MAX_NAME - 1, &status_notifications_address_);
}

// ---- pairs ----

int DRX_SyncCommand::AppendPair(DRX_SyncPair* pair) {
  // DRX_INVALID_ID marks "no id", so it cannot be given to a pair. Stopping here also keeps the
  // counter from wrapping to 0 and repeating ids.
  if (next_pair_id_ == DRX_INVALID_ID) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::AddSyncPair: no pair id left");
    return 0;
  }
  pair->SetId(next_pair_id_);
  if (!pair_list_.AddItemToTail(pair, next_pair_id_)) return 0;
  ++next_pair_id_;
  return 1;
}

// Adds a pair whose directories and mode are still to be set by the caller. `out` may be null and
// is written only on success; the pointer it receives is the pair held in the list.
int DRX_SyncCommand::AddSyncPair(DRX_SyncPair** out) {
  DRX_SyncPair* pair = new (std::nothrow) DRX_SyncPair();
  if (pair == nullptr || !pair->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync pair object");
    DRX_Destroy(pair);
    return 0;
  }
  if (!AppendPair(pair)) {
    DRX_Destroy(pair);
    return 0;
  }
  if (out != nullptr) *out = pair;
  return 1;
}

int DRX_SyncCommand::AddSyncPair(const char* source, const char* dest, u32 syncMode, DRX_SyncPair** out) {
  DRX_SyncPair* pair = new (std::nothrow) DRX_SyncPair();
  if (pair == nullptr || !pair->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync pair object");
    DRX_Destroy(pair);
    return 0;
  }
  // The values are set before the pair is appended, so a refused directory or mode ends the chain
  // early: the list never holds a half-filled pair, and no id is used.
  if (!pair->SetSource(source) || !pair->SetDest(dest) || !pair->SetSyncMode(syncMode) || !AppendPair(pair)) {
    DRX_Destroy(pair);
    return 0;
  }
  if (out != nullptr) *out = pair;
  return 1;
}

// The id counter is left alone, so deleting pair 2 out of 0, 1 and 2 makes the next pair 3. Only
// ResetAll and ClearPairList work the counter out anew.
int DRX_SyncCommand::DeleteSyncPair(u32 id) { return pair_list_.DeleteItem(id); }

// Numbering can restart at 0 because no pair is left whose id could be repeated.
int DRX_SyncCommand::ClearPairList() {
  pair_list_.Clear();
  next_pair_id_ = 0;
  return 1;
}

int DRX_SyncCommand::GetFirstPair(DRX_SyncPair** out) { return pair_list_.GetHeadItem(out); }

// An unnamed command is shown by its first pair only, for example "/a -> /b", however many pairs
// it has. With neither name nor pairs the result is empty.
std::string DRX_SyncCommand::GetRunName() const {
  DRX_SyncPair* pair = nullptr;
  if (GetName()[0] != '\0' || !pair_list_.GetHeadItem(&pair) || pair == nullptr) return GetName();
  return std::string(pair->GetSource()) + " -> " + pair->GetDest();
}

DRX_SyncPair* DRX_SyncCommand::GetPair(u32 id) const {
  DRX_SyncPair* pair = nullptr;
  return pair_list_.GetItem(id, &pair) ? pair : nullptr;
}

// ---- checks ----

int DRX_SyncCommand::Validate(char* message, u32 size) {
  if (pair_list_.Count() == 0) {
    if (message != nullptr && size > 0) DRX_StrnCpy(message, "No source and destination directories defined", size);
    return 0;
  }
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (!item->GetData()->Validate(message, size)) return 0;
  }
  return 1;
}

// `failed` receives the first offending pair as held in the list, not a copy, and is left
// untouched when all pairs pass.
int DRX_SyncCommand::CheckPairDirs(char* message, u32 size, DRX_SyncPair** failed) {
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->CheckDistinctDirs(message, size)) continue;
    if (failed != nullptr) *failed = item->GetData();
    return 0;
  }
  return 1;
}

namespace {

// 1 when both commands' pair lists are the same record (ids, modes, directories); a list that
// cannot be written out is no other's.
bool SamePairList(DRX_SyncCommand* a, DRX_SyncCommand* b) {
  DRX_ConfigObj first("Command");
  DRX_ConfigObj second("Command");
  std::string firstImage;
  std::string secondImage;
  return a->SerializePairList(&first) && b->SerializePairList(&second) && first.Encode(&firstImage) &&
         second.Encode(&secondImage) && firstImage == secondImage;
}

}  // namespace

// Returns 1 when the pairs may enter, 0 when one is refused and -1 when a pair could not be
// cloned; `reason` is set in the last two cases. A caller that tests only for nonzero would take
// -1 as success.
int DRX_SyncCommand::CheckEnteringPairs(DRX_SyncCommand* previous, std::string* reason) {
  // With the same pair list as before, the distinct-directory check is skipped, so a command can
  // still be edited in other settings. The check for relative paths below runs either way.
  const bool distinct = previous == nullptr || !SamePairList(this, previous);
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData() == nullptr) continue;
    // Works on a clone because expanding the variables changes the pair, and the command must keep
    // its paths as they were written.
    std::unique_ptr<DRX_SyncPair> pair(item->GetData()->Clone());
    if (pair == nullptr) {
      *reason = "Cannot read the command.";
      return -1;
    }
    // Expansion has to come first: a path that begins with a variable can be absolute only once
    // the variable is replaced.
    pair->ExpandEnvStrings();
    if (const std::string relative = pair->FindRelativeDir(); !relative.empty()) {
      *reason = DRX_Format("%s - the directory of a sync pair must be an absolute path - %s", GetName(),
                           DRX_FormatPrintable(relative).c_str());
      return 0;
    }
    char message[DRX_SYNC_MESSAGE_SIZE] = "";
    if (distinct && !pair->CheckDistinctDirs(message, sizeof message)) {
      *reason = DRX_Format("%s - %s", GetName(), message);
      return 0;
    }
  }
  return 1;
}

// The pair is skipped by address, so it may be one already in the list or one not yet added. Each
// other pair is asked about it in turn, and the first 0 ends the search.
int DRX_SyncCommand::CrossCheckPair(DRX_SyncPair* pair) {
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* other = item->GetData();
    if (other != pair && other->CrossCheckDirs(pair) == 0) return 0;
  }
  return 1;
}

// Each two pairs are compared in both directions, as CrossCheckPair runs once for every pair:
// three pairs that all pass take 3 * 2 = 6 comparisons.
int DRX_SyncCommand::CrossCheckDirs() {
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (CrossCheckPair(item->GetData()) == 0) return 0;
  }
  return 1;
}

// Compares only the settings named here and the pairs; names, filters, schedules and the like may
// differ and the result is still 1.
int DRX_SyncCommand::Compare(DRX_SyncCommand* other) {
  if (other == nullptr) return 0;
  if (proc_mode_ != other->proc_mode_ || config_mode_ != other->config_mode_ ||
      GetPerfMode() != other->GetPerfMode() || sync_priority_ != other->sync_priority_ ||
      stream_count_ != other->stream_count_ || pair_list_.Count() != other->pair_list_.Count()) {
    return 0;
  }
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    // Pairs are matched by id, not by place in the list. The same directories under ids 0 and 2 on
    // one side and 0 and 1 on the other therefore count as different.
    DRX_SyncPair* theirs = other->GetPair(item->GetId());
    if (theirs == nullptr || !item->GetData()->Compare(theirs)) return 0;
  }
  return 1;
}

int DRX_SyncCommand::ProcessesNetworkLocations() {
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    if (item->GetData()->ProcessesNetworkLocations()) return 1;
  }
  return 0;
}

int DRX_SyncCommand::IsStateful() {
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncPair* pair = item->GetData();
    // The second destination stores its mode plus one, so it needs its own constant: sync mode 8
    // is stored there as 9, and a stored 8 means mode 7, which keeps no state.
    if (pair->GetSyncMode() == DRX_SYNC_MODE_TWO_WAY_STATE ||
        pair->GetDest2Mode() == DRX_DEST2_MODE_TWO_WAY_STATE) {
      return 1;
    }
  }
  return 0;
}

// One privileged bit is enough. The mask is 0x2 | 0x8 | 0x20 = 0x2A, so ATTR with DACL (0x9) gives
// 1, while the default ATTR alone gives 0.
int DRX_SyncCommand::AreAdminPrivilegesRequired() { return (copy_meta_data_ & DRX_COPY_FLAGS_ADMIN) != 0; }

// The result is in seconds: unit 0 is minutes, 1 is hours and anything else is seconds, so the
// defaults of 2 and 1 give 7200. The product is made in 64 bits and capped, since 1200000 hours is
// 4320000000 seconds and would wrap in a u32.
u32 DRX_SyncCommand::GetCancelTimeout() {
  const u64 factor = cancel_time_units_ == 0 ? 60 : cancel_time_units_ == 1 ? 3600 : 1;
  return static_cast<u32>(std::min<u64>(u64{cancel_time_value_} * factor, 0xFFFFFFFFu));
}

// ---- run data ----

int DRX_SyncCommand::UpdateInputStats(DRX_InputStats* stats, u64 first, u64 second) {
  if (stats == nullptr) return 0;
  DRX_List<u32> directories;
  auto add = [&directories](const char* path) {
    if (*path != '\0') directories.AddItemToTail(0u, path);
  };
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    DRX_SyncPair* pair = item->GetData();
    add(pair->GetSource());
    add(pair->GetDest());
    // A path may be stored while the second destination is off, so the mode decides whether it is
    // counted. Empty paths are dropped by `add` itself.
    if (pair->GetDest2Mode() != 0) add(pair->GetDest2());
  }
  stats->Update(&directories, first, second);
  return 1;
}

// Describes the command by the source of its first pair only, shortened to maxLength. Having no
// pairs is not an error: the text is "NA" and the result 1.
int DRX_SyncCommand::BuildInputDescription(u32 maxLength, char* text, u32 size) {
  if (text == nullptr || size == 0) return 0;
  DRX_SyncPair* first = nullptr;
  if (!GetFirstPair(&first)) {
    DRX_StrnCpy(text, "NA", size);
    return 1;
  }
  DRX_BuildShortName(first->GetSource(), maxLength, text, size);
  return 1;
}

std::string DRX_SyncCommand::BuildInfoText() {
  std::string out;
  // Names, paths and addresses come from outside, so every text value passes through
  // DRX_FormatPrintable before it is added. Labels are padded to 25 columns to line the values up.
  auto text = [&out](const char* label, const char* value) {
    out += DRX_Format("%-25s %s\n", label, DRX_FormatPrintable(value != nullptr ? value : "").c_str());
  };
  auto number = [&out](const char* label, u64 value) { out += DRX_Format("%-25s %" PRIu64 "\n", label, value); };
  auto word = [&out](const char* label, u32 value, const char* name) {
    out += DRX_Format("%-25s %" PRIu32 " (%s)\n", label, value, name);
  };
  auto enabled = [](int on) { return on ? "Enabled" : "Disabled"; };
  auto yes = [](int on) { return on ? "Yes" : "No"; };

  // A stop time of 0 means no sync has been recorded. In the other branch both buffers start as
  // "NA", so a time that cannot be converted is shown the same way.
  if (abs_stop_time_ == 0) {
    text("Last Sync Date", "NA");
    text("Last Sync Time", "NA");
  } else {
    tagDRX_DATE date{};
    tagDRX_TIME time{};
    char dateText[DRX_MAX_SHORT] = "NA";
    char timeText[DRX_MAX_SHORT] = "NA";
    if (DRX_ConvertAbsTime(abs_stop_time_, &date, &time)) {
      DRX_FormatDateString(&date, DRX_DATE_FORMAT_YMD, "-", dateText, sizeof(dateText));
      DRX_FormatTimeString(&time, timeText, sizeof(timeText));
    }
    text("Last Sync Date", dateText);
    text("Last Sync Time", timeText);
  }
  number("Total Files", total_files_);
  text("Total Data", DRX_FormatSize(total_space_).c_str());
  text("Free Space", DRX_FormatSize(free_space_).c_str());
  number("Sync Files", sync_files_);
  text("Sync Data", DRX_FormatSize(sync_space_).c_str());

  text("Command Running:", yes(running_));
  word("Process Mode:", proc_mode_, GetProcModeName());
  word("Config Mode:", config_mode_, GetConfigModeName());
  word("Sync Priority:", sync_priority_, DRX_GetSyncPriorityName(sync_priority_));
  word("Performance Mode:", perf_mode_, DRX_GetPerfModeName(perf_mode_));
  // The flags appear as one decimal number, so ATTR with PSF (0x200001) is shown as 2097153.
  number("Copy Meta Data:", copy_meta_data_);
  number("File Sync Streams:", stream_count_);

  text("Periodic Sync:", enabled(time_sync_));
  number("Periodic Sync Value:", time_value_);
  word("Periodic Sync Units:", time_units_, GetTimeUnitsName());
  text("Scheduled Sync:", enabled(sched_sync_));
  number("Scheduled Sync Mode:", sched_mode_);
  out += DRX_Format("%-25s %.2d:%.2d:%.2d\n", "Scheduled Sync Time:", sched_time_.Hour, sched_time_.Minute,
                    sched_time_.Second);

  text("Real-Time Monitor:", enabled(enable_monitor_));
  text("Monitor Active:", yes(monitor_active_));
  word("Monitor Mode:", monitor_mode_, GetMonitorModeName());
  number("Monitor Flags:", monitor_flags_);
  number("Monitor Threshold:", monitor_threshold_);
  number("Monitor Changes:", GetMonitorChanges());

  text("Sync Timeout:", enabled(cancel_after_));
  number("Sync Timeout Value:", cancel_time_value_);
  number("Sync Timeout Units:", cancel_time_units_);

  word("File Copy Mode:", perf_.CopyMode, GetCopyModeName());
  number("Copy Buffer Size:", perf_.BufferSize);
  number("BLS Buffer Size:", perf_.BlsBufferSize);
  number("Memory Alignment:", perf_.MemoryAlignment);
  number("LF Copy Threshold:", perf_.LFCopyThreshold);
  number("Copy Retry Count:", perf_.CopyRetryCount);
  number("Copy Retry Delay:", perf_.CopyRetryDelay);
  number("Copy Verify Mode:", perf_.CopyVerifyMode);
  number("Size Verify Delay:", perf_.SizeVerifyDelay);
  number("Size Verify Count:", perf_.SizeVerifyCount);

  // The string is taken by reference because the returned pointer leads into it. A parameter by
  // value would be destroyed on return, leaving `text` with a dangling pointer.
  auto orDisabled = [](int on, const std::string& value) { return on ? value.c_str() : "Disabled"; };
  text("Pre Sync Action:", orDisabled(execute_pre_sync_action_, pre_sync_action_));
  text("Post Sync Action:", orDisabled(execute_post_sync_action_, post_sync_action_));
  text("Sync Tasks Log:", orDisabled(save_task_log_, task_log_directory_));
  text("Sync Actions Log:", orDisabled(save_sync_log_, sync_log_directory_));
  text("Sync Errors Log:", orDisabled(save_sync_error_log_, sync_error_log_directory_));
  text("Error Notifications:", orDisabled(send_error_notifications_, error_notifications_address_));
  text("Status Notifications:", orDisabled(send_status_notifications_, status_notifications_address_));

  number("File Sync Pairs:", pair_list_.Count());
  u32 index = 1;
  // The heading shows the position counted from 1, not the pair's id, which starts at 0 and can
  // have gaps after a deletion.
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext(), ++index) {
    out += DRX_Format("\n---- File Sync Pair %" PRIu32 " -----\n\n", index);
    out += item->GetData()->BuildInfoText();
    text("Last Sync Valid:", yes(ValidateLastSync(item->GetData())));
  }
  return out;
}

int DRX_SyncCommand::ShowInfo() {
  // fputs prints the text as it is; passed to printf as a format, a "%" in a path or filter would
  // be read as a conversion.
  std::fputs(BuildInfoText().c_str(), stdout);
  return 1;
}
