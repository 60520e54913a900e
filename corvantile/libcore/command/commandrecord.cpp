// The record form of DRX_SyncCommand: the key table (one row per stored setting, in the
// order they are written), Serialize/Deserialize with their repair or refusal of bad
// stored values, the pair list, and the last-sync record that ties a stateful pair's
// saved state to the settings it was made with.
#include <set>
#include <vector>

#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/recordreader.h"
#include "libcore/command/synccommand.h"

// One row describes one stored setting for both directions: the accessor returns the address of
// the member, which Serialize reads and Deserialize fills. A setting added to the table is
// therefore written and read without further code, as long as its kind exists. The rows use
// designated initializers, which C++ accepts only in declaration order, so the fields here cannot
// be reordered without reordering every row.
struct DRX_SyncCommand::RecordKey {
  // Each kind needs a case in the switch of Serialize and in that of Deserialize. A kind handled
  // in only one of them would be written but never read back, or the reverse.
  enum Kind { kU32, kU64, kFlag, kText, kLog, kEmail, kSchedTime };
  const char* key;
  Kind kind;
  const char* what;
  // A row sets only the accessor that fits its kind and leaves the others null. Both switches call
  // it without a test, so a row whose kind and accessor disagree would call a null pointer. The
  // schedule time has no accessor, because its cases use sched_time_ directly.
  u32* (*u32_ref)(DRX_SyncCommand*) = nullptr;
  u64* (*u64_ref)(DRX_SyncCommand*) = nullptr;
  i32* (*flag_ref)(DRX_SyncCommand*) = nullptr;
  std::string* (*text_ref)(DRX_SyncCommand*) = nullptr;
  // Counted without the terminating zero and passed to the record reader as the limit of a stored
  // text.
  u32 max_bytes = 0;      // texts
  const char* repair = "";  // texts: what a bad stored text becomes
  DRX_LogOptions* (*log_ref)(DRX_SyncCommand*) = nullptr;
  DRX_EmailOptions* (*email_ref)(DRX_SyncCommand*) = nullptr;
};

// The table is static: it is built on the first call and shared by all commands, so the returned
// span stays valid. It holds no values, only accessors that take the command as their argument.
// The name, id and shortcut have no row here; they are left to the base class.
std::span<const DRX_SyncCommand::RecordKey> DRX_SyncCommand::RecordKeys() {
  using K = RecordKey;
  // One byte less than the constant, which leaves room for the terminating zero in a buffer of
  // DRX_MAX_NAME bytes; the path limit follows the same rule.
  constexpr u32 kName = DRX_MAX_NAME - 1;
  constexpr u32 kPath = DRX_MAX_PATH - 1;
  // clang-format off
  static const RecordKey keys[] = {
      {.key = "ProcMode", .kind = K::kU32, .what = "process mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->proc_mode_; }},
      {.key = "ConfigMode", .kind = K::kU32, .what = "config mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->config_mode_; }},
      {.key = "CommandStatus", .kind = K::kU32, .what = "command status", .u32_ref = [](DRX_SyncCommand* c) { return &c->command_status_; }},
      {.key = "TotalFiles", .kind = K::kU64, .what = "total files", .u64_ref = [](DRX_SyncCommand* c) { return &c->total_files_; }},
      {.key = "TotalSpace", .kind = K::kU64, .what = "total space", .u64_ref = [](DRX_SyncCommand* c) { return &c->total_space_; }},
      {.key = "FreeSpace", .kind = K::kU64, .what = "free space", .u64_ref = [](DRX_SyncCommand* c) { return &c->free_space_; }},
      {.key = "SyncFiles", .kind = K::kU32, .what = "sync files", .u32_ref = [](DRX_SyncCommand* c) { return &c->sync_files_; }},
      {.key = "SyncSpace", .kind = K::kU64, .what = "sync space", .u64_ref = [](DRX_SyncCommand* c) { return &c->sync_space_; }},
      {.key = "SyncErrors", .kind = K::kU32, .what = "sync errors", .u32_ref = [](DRX_SyncCommand* c) { return &c->sync_errors_; }},
      {.key = "ProcessTime", .kind = K::kU64, .what = "process time", .u64_ref = [](DRX_SyncCommand* c) { return &c->process_time_; }},
      {.key = "SyncPriority", .kind = K::kU32, .what = "sync priority", .u32_ref = [](DRX_SyncCommand* c) { return &c->sync_priority_; }},
      {.key = "SyncTimeDelta", .kind = K::kU32, .what = "sync time delta", .u32_ref = [](DRX_SyncCommand* c) { return &c->sync_time_delta_; }},
      {.key = "PerfMode", .kind = K::kU32, .what = "performance mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_mode_; }},
      {.key = "FileDelay", .kind = K::kU32, .what = "file delay", .u32_ref = [](DRX_SyncCommand* c) { return &c->file_delay_; }},
      {.key = "BlockDelay", .kind = K::kU32, .what = "block delay", .u32_ref = [](DRX_SyncCommand* c) { return &c->block_delay_; }},
      {.key = "CopyMetaData", .kind = K::kU32, .what = "copy flags", .u32_ref = [](DRX_SyncCommand* c) { return &c->copy_meta_data_; }},
      {.key = "StreamCount", .kind = K::kU32, .what = "stream count", .u32_ref = [](DRX_SyncCommand* c) { return &c->stream_count_; }},
      {.key = "ScanMode", .kind = K::kU32, .what = "scan mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->scan_mode_; }},
      {.key = "ScanThreads", .kind = K::kU32, .what = "scan threads", .u32_ref = [](DRX_SyncCommand* c) { return &c->scan_threads_; }},
      {.key = "VersionsMode", .kind = K::kU32, .what = "versions mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->versions_mode_; }},
      {.key = "HistoryTasks", .kind = K::kU32, .what = "history tasks", .u32_ref = [](DRX_SyncCommand* c) { return &c->history_tasks_; }},
      {.key = "MaxPreviewActions", .kind = K::kU32, .what = "max preview actions", .u32_ref = [](DRX_SyncCommand* c) { return &c->max_preview_actions_; }},
      {.key = "CopyMode", .kind = K::kU32, .what = "copy mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.CopyMode; }},
      {.key = "BufferSize", .kind = K::kU32, .what = "buffer size", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.BufferSize; }},
      {.key = "MemoryAlignment", .kind = K::kU32, .what = "memory alignment", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.MemoryAlignment; }},
      {.key = "BlsBufferSize", .kind = K::kU32, .what = "bit-level buffer size", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.BlsBufferSize; }},
      {.key = "LFCopyThreshold", .kind = K::kU32, .what = "large file threshold", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.LFCopyThreshold; }},
      {.key = "CopyRetryCount", .kind = K::kU32, .what = "copy retry count", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.CopyRetryCount; }},
      {.key = "CopyRetryDelay", .kind = K::kU32, .what = "copy retry delay", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.CopyRetryDelay; }},
      {.key = "CopyVerifyMode", .kind = K::kU32, .what = "copy verify mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.CopyVerifyMode; }},
      {.key = "SizeVerifyDelay", .kind = K::kU32, .what = "size verify delay", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.SizeVerifyDelay; }},
      {.key = "SizeVerifyCount", .kind = K::kU32, .what = "size verify count", .u32_ref = [](DRX_SyncCommand* c) { return &c->perf_.SizeVerifyCount; }},
      {.key = "UseFilter", .kind = K::kFlag, .what = "filter flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->use_filter_; }},
      {.key = "FileFilter", .kind = K::kText, .what = "file filter", .text_ref = [](DRX_SyncCommand* c) { return &c->file_filter_; }, .max_bytes = kName, .repair = "*"},
      {.key = "SaveTaskLog", .kind = K::kFlag, .what = "tasks log flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->save_task_log_; }},
      {.key = "TaskLogDirectory", .kind = K::kText, .what = "tasks log directory", .text_ref = [](DRX_SyncCommand* c) { return &c->task_log_directory_; }, .max_bytes = kPath},
      {.key = "TaskLog", .kind = K::kLog, .what = "tasks log options", .log_ref = [](DRX_SyncCommand* c) { return &c->task_log_; }},
      {.key = "SaveSyncLog", .kind = K::kFlag, .what = "sync actions log flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->save_sync_log_; }},
      {.key = "SyncLogDirectory", .kind = K::kText, .what = "sync actions log directory", .text_ref = [](DRX_SyncCommand* c) { return &c->sync_log_directory_; }, .max_bytes = kPath},
      {.key = "SyncLog", .kind = K::kLog, .what = "sync actions log options", .log_ref = [](DRX_SyncCommand* c) { return &c->sync_log_; }},
      {.key = "SaveSyncErrorLog", .kind = K::kFlag, .what = "errors log flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->save_sync_error_log_; }},
      {.key = "SyncErrorLogDirectory", .kind = K::kText, .what = "errors log directory", .text_ref = [](DRX_SyncCommand* c) { return &c->sync_error_log_directory_; }, .max_bytes = kPath},
      {.key = "ErrorLog", .kind = K::kLog, .what = "errors log options", .log_ref = [](DRX_SyncCommand* c) { return &c->error_log_; }},
      {.key = "ExecutePreSyncAction", .kind = K::kFlag, .what = "pre-sync action flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->execute_pre_sync_action_; }},
      {.key = "PreSyncAction", .kind = K::kText, .what = "pre-sync action", .text_ref = [](DRX_SyncCommand* c) { return &c->pre_sync_action_; }, .max_bytes = kPath},
      {.key = "ExecutePostSyncAction", .kind = K::kFlag, .what = "post-sync action flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->execute_post_sync_action_; }},
      {.key = "PostSyncAction", .kind = K::kText, .what = "post-sync action", .text_ref = [](DRX_SyncCommand* c) { return &c->post_sync_action_; }, .max_bytes = kPath},
      {.key = "SendErrorNotifications", .kind = K::kFlag, .what = "error notifications flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->send_error_notifications_; }},
      {.key = "ErrorNotificationsAddress", .kind = K::kText, .what = "error notifications address", .text_ref = [](DRX_SyncCommand* c) { return &c->error_notifications_address_; }, .max_bytes = kName},
      {.key = "ErrorNotifications", .kind = K::kEmail, .what = "error notifications options", .email_ref = [](DRX_SyncCommand* c) { return &c->error_notifications_; }},
      {.key = "SendStatusNotifications", .kind = K::kFlag, .what = "status notifications flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->send_status_notifications_; }},
      {.key = "StatusNotificationsAddress", .kind = K::kText, .what = "status notifications address", .text_ref = [](DRX_SyncCommand* c) { return &c->status_notifications_address_; }, .max_bytes = kName},
      {.key = "StatusNotifications", .kind = K::kEmail, .what = "status notifications options", .email_ref = [](DRX_SyncCommand* c) { return &c->status_notifications_; }},
      {.key = "TimeSync", .kind = K::kFlag, .what = "periodic sync flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->time_sync_; }},
      {.key = "TimeValue", .kind = K::kU32, .what = "periodic sync value", .u32_ref = [](DRX_SyncCommand* c) { return &c->time_value_; }},
      {.key = "TimeUnits", .kind = K::kU32, .what = "time units", .u32_ref = [](DRX_SyncCommand* c) { return &c->time_units_; }},
      {.key = "SchedSync", .kind = K::kFlag, .what = "scheduled sync flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->sched_sync_; }},
      {.key = "SchedMode", .kind = K::kU32, .what = "schedule mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->sched_mode_; }},
      {.key = "SchedTime", .kind = K::kSchedTime, .what = "schedule time"},
      {.key = "AbsStartTime", .kind = K::kU64, .what = "next due time", .u64_ref = [](DRX_SyncCommand* c) { return &c->abs_start_time_; }},
      {.key = "AbsStopTime", .kind = K::kU64, .what = "last sync time", .u64_ref = [](DRX_SyncCommand* c) { return &c->abs_stop_time_; }},
      {.key = "EnableMonitor", .kind = K::kFlag, .what = "monitor flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->enable_monitor_; }},
      {.key = "MonitorMode", .kind = K::kU32, .what = "monitor mode", .u32_ref = [](DRX_SyncCommand* c) { return &c->monitor_mode_; }},
      {.key = "MonitorFlags", .kind = K::kU32, .what = "monitor flags", .u32_ref = [](DRX_SyncCommand* c) { return &c->monitor_flags_; }},
      {.key = "MonitorThreshold", .kind = K::kU32, .what = "monitor threshold", .u32_ref = [](DRX_SyncCommand* c) { return &c->monitor_threshold_; }},
      {.key = "CancelAfter", .kind = K::kFlag, .what = "cancel flag", .flag_ref = [](DRX_SyncCommand* c) { return &c->cancel_after_; }},
      {.key = "CancelTimeValue", .kind = K::kU32, .what = "cancel time value", .u32_ref = [](DRX_SyncCommand* c) { return &c->cancel_time_value_; }},
      {.key = "CancelTimeUnits", .kind = K::kU32, .what = "cancel time units", .u32_ref = [](DRX_SyncCommand* c) { return &c->cancel_time_units_; }},
  };
  // clang-format on
  return keys;
}

namespace {

// Pair 12 is stored under the name "12". UpdateLastSync writes its entries by this form and
// ValidateLastSync looks them up by it, so both must keep using the same function.
std::string IdText(u32 id) { return std::to_string(id); }

}  // namespace

// ---- Serialize ----

int DRX_SyncCommand::Serialize(DRX_ConfigObj* record) {
  // The base class writes its part into the same record first.
  if (record == nullptr || KRL_Command::Serialize(record) != 1) return 0;
  // Stays 1 only while each row reports success. The loop does not stop at a failure, so one
  // report after it covers all rows.
  int ok = 1;
  for (const RecordKey& row : RecordKeys()) {
    switch (row.kind) {
      case RecordKey::kU32:
        ok &= record->AddField(row.key, *row.u32_ref(this));
        break;
      case RecordKey::kU64:
        ok &= record->AddField(row.key, *row.u64_ref(this));
        break;
      case RecordKey::kFlag:
        ok &= record->AddField(row.key, static_cast<int>(*row.flag_ref(this)));
        break;
      case RecordKey::kText:
        ok &= record->AddField(row.key, *row.text_ref(this));
        break;
      case RecordKey::kLog:
        ok &= row.log_ref(this)->Serialize(record, row.key);
        break;
      case RecordKey::kEmail:
        ok &= row.email_ref(this)->Serialize(record, row.key);
        break;
      case RecordKey::kSchedTime:
        // Two digits for each part, so 7:05:09 is stored as "07:05:09"; Deserialize splits the
        // text at the colons. The fourth member of the time is not stored and comes back as 0.
        ok &= record->AddField(row.key, DRX_Format("%.2d:%.2d:%.2d", sched_time_.Hour, sched_time_.Minute,
                                                   sched_time_.Second));
        break;
    }
  }
  if (!ok) {
    DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::Serialize: cannot add the settings of command - %s", GetName());
    return 0;
  }

  // The nested records follow the plain settings: the space trend, the last-sync state and finally
  // the pair list. A failure in one of them ends the write and leaves the record incomplete.
  DRX_ConfigObj* trend = record->AddConfigObj("SpaceTrend");
  if (trend == nullptr || space_trend_.Serialize(trend) != 1) return 0;

  DRX_ConfigObj* lastSync = record->AddConfigObj("LastSync");
  if (lastSync == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot add last sync status object");
    return 0;
  }
  if (lastSync->CopyFrom(&last_sync_) != 1) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot serialize last sync status object");
    return 0;
  }
  return SerializePairList(record);
}

int DRX_SyncCommand::SerializePairList(DRX_ConfigObj* record) {
  if (record == nullptr) return 0;
  DRX_ConfigObj* list = record->AddConfigObj("PairList");
  if (list == nullptr) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync pair list config object");
    return 0;
  }
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    // The child is named by the pair's id, but reading does not use that name: the id comes from
    // the child's contents. The children follow the order of the pair list, and reading keeps that
    // order.
    DRX_ConfigObj* child = list->AddConfigObj(IdText(item->GetData()->GetId()).c_str());
    if (child == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync pair config object");
      return 0;
    }
    // The child already belongs to the list record, so a failure here needs no cleanup.
    if (item->GetData()->Serialize(child) != 1) return 0;
  }
  return 1;
}

// ---- Deserialize ----

int DRX_SyncCommand::Deserialize(DRX_ConfigObj* record) { return Deserialize(record, DRX_READ_REPAIR, nullptr, 0); }

int DRX_SyncCommand::Deserialize(DRX_ConfigObj* record, DRX_RecordReadMode mode, char* message, u32 size) {
  if (record == nullptr) return 0;
  // The old content goes first, so a failed read leaves the command partly filled and not as it
  // was before. The caller has to discard it then, as the list's Deserialize does.
  ClearAll();

  // The name and shortcut first: a stored name that cannot name a command is refused in a
  // strict read and made valid when loading (the base would refuse a long one outright).
  DRX_ConfigObj* base = record;
  // A private copy, filled only when the name or the shortcut has to change. The caller's record
  // is thus never altered, and "base" points to whichever of the two the base class should read.
  DRX_ConfigObj repaired(nullptr);
  std::string name;
  // The command's own id stands in when the record has none. The id appears in the reports and
  // goes into the replacement for an invalid name.
  u32 id = GetId();
  record->GetField("Id", &id);
  const std::string context = "command " + IdText(id);
  // An empty name is let through on purpose: the list's Deserialize deals with it, by refusing it
  // in a strict read and by making up a name otherwise.
  if (record->GetField("Name", &name) && !name.empty() && !DRX_ValidateCommandName(name)) {
    if (mode == DRX_READ_STRICT) {
      DRX_RecordReader::CopyMessage("Invalid command name - " + DRX_RecordReader::Shown(name), message, size);
      return 0;
    }
    if (repaired.CopyFrom(record) != 1) return 0;
    const std::string fixed = DRX_MakeValidCommandName(name, id);
    DRX_Field* field = nullptr;
    if (repaired.GetFieldByName("Name", &field)) field->SetValue(fixed.c_str());
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncCommand::Deserialize: %s: invalid command name - %s, using \"%s\"",
                 context.c_str(), DRX_RecordReader::Shown(name).c_str(), fixed.c_str());
    base = &repaired;
  }
  std::string shortcut;
  // DRX_MAX_NAME counts the terminating zero, so a shortcut of exactly that many bytes is already
  // one too long.
  if (base->GetField("Shortcut", &shortcut) && shortcut.size() >= DRX_MAX_NAME) {
    if (mode == DRX_READ_STRICT) {
      DRX_RecordReader::CopyMessage("Invalid shortcut - too long", message, size);
      return 0;
    }
    // If the name was repaired above, "base" is already the copy. Copying the record again would
    // bring the invalid name back.
    if (base == record) {
      if (repaired.CopyFrom(record) != 1) return 0;
      base = &repaired;
    }
    // The shortcut is removed as a whole, not cut to length, so the command is loaded without one.
    base->DeleteField("Shortcut");
    DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncCommand::Deserialize: %s: invalid shortcut - too long, ignored",
                 context.c_str());
  }
  if (KRL_Command::Deserialize(base) != 1) {
    DRX_RecordReader::CopyMessage("Cannot read the command's base settings", message, size);
    return 0;
  }

  // Reads from the caller's record and not from the repaired copy. Both give the same values,
  // because the copy differs only in the name and the shortcut, and the table has no row for
  // either.
  DRX_RecordReader in(record, mode, "DRX_SyncCommand::Deserialize", context);
  // The loop has no exit on failure; the reader remembers a refusal and Ok() is asked after the
  // last row. Cases that read from the record without going through the reader ask Ok()
  // themselves, so that they do nothing once the read has failed.
  for (const RecordKey& row : RecordKeys()) {
    switch (row.kind) {
      case RecordKey::kU32: {
        // Ranges are found by the row's key, so a renamed key must be renamed in the range table
        // as well. Without a range the value is read with no check of its size.
        const DRX_SyncSettingRange* range = DRX_FindSyncSettingRange(row.key);
        if (range == nullptr) {
          in.U32(row.key, row.what, row.u32_ref(this));
        } else {
          in.U32(
              row.key, row.what, row.u32_ref(this), [range](u32 v) { return DRX_IsSyncSettingValid(*range, v) != 0; },
              [range](u32 v) {
                // A range without the clamp flag replaces a bad value by its fixed repair value.
                // With the flag the nearest bound is taken: for bounds 1 and 10, a stored 0
                // becomes 1 and a stored 25 becomes 10.
                if ((range->flags & DRX_RANGE_CLAMP) == 0) return range->repair;
                return v < range->min ? range->min : v > range->max ? range->max : v;
              });
        }
        break;
      }
      case RecordKey::kU64:
        in.U64(row.key, row.what, row.u64_ref(this));
        break;
      case RecordKey::kFlag:
        in.Flag(row.key, row.what, row.flag_ref(this), 0);
        break;
      case RecordKey::kText:
        in.Text(row.key, row.what, row.text_ref(this), row.max_bytes, row.repair);
        break;
      case RecordKey::kLog:
        if (in.Ok() && row.log_ref(this)->Deserialize(record, row.key) != 1) in.Bad(row.what, "unreadable", "kept");
        break;
      case RecordKey::kEmail:
        if (in.Ok() && row.email_ref(this)->Deserialize(record, row.key) != 1) in.Bad(row.what, "unreadable", "kept");
        break;
      case RecordKey::kSchedTime: {
        std::string text;
        if (!in.Ok()) break;
        // A missing or empty time means midnight and counts as no error, not even in a strict
        // read.
        if (!record->GetField(row.key, &text) || text.empty()) {
          sched_time_ = tagDRX_TIME{0, 0, 0, 0};
          break;
        }
        i32 parts[3] = {0, 0, 0};
        // The highest hour, minute and second, in the order in which the text holds them.
        const i32 limits[3] = {23, 59, 59};
        u32 position = 0;
        bool bad = false;
        // Each part is cut off at a colon and limited on its own, so one bad part does not spoil
        // the others. "25:10:61" gives 23, 10 and 59 and is marked bad; the time in use then
        // becomes 23:10:59.
        for (int i = 0; i < 3; ++i) {
          char token[DRX_MAX_NAME] = "";
          DRX_GetToken2(text.c_str(), &position, token, sizeof(token), ':');
          parts[i] = DRX_AtoInt32(token);
          if (parts[i] < 0 || parts[i] > limits[i]) {
            bad = true;
            parts[i] = parts[i] < 0 ? 0 : limits[i];
          }
        }
        // When Bad answers false the read is refused, and the case is left before the time is
        // stored. When it answers true the limited parts are used, and the message has named them.
        if (bad && !in.Bad(row.what, DRX_RecordReader::Shown(text),
                           DRX_Format("using %.2d:%.2d:%.2d", parts[0], parts[1], parts[2]))) {
          break;
        }
        // The parts lie between 0 and 59 here, so the casts to 16 bits lose nothing.
        sched_time_ =
            tagDRX_TIME{static_cast<u16>(parts[0]), static_cast<u16>(parts[1]), static_cast<u16>(parts[2]), 0};
        break;
      }
    }
  }

  DRX_ConfigObj* child = nullptr;
  if (in.Ok() && record->GetField("SpaceTrend", &child) && space_trend_.Deserialize(child) != 1) {
    // A trend that cannot be read may be half filled, so it is emptied before the read goes on.
    if (in.Bad("space trend", "unreadable", "cleared")) space_trend_.ClearAll();
  }
  // The last-sync state and the pairs are read only when all settings were accepted.
  if (!in.Ok()) {
    DRX_RecordReader::CopyMessage(in.Message(), message, size);
    return 0;
  }

  child = nullptr;
  if (record->GetField("LastSync", &child)) {
    if (last_sync_.CopyFrom(child) != 1) return 0;
    // Sets the fixed name again after the copy, so that it does not depend on what the source
    // record was called.
    last_sync_.SetName("LastSync");
  } else {
    // Without stored state no pair has an entry, and ValidateLastSync then accepts each of them.
    last_sync_.Clear();
  }
  return DeserializePairList(record, mode, message, size);
}

int DRX_SyncCommand::DeserializePairList(DRX_ConfigObj* record) {
  return DeserializePairList(record, DRX_READ_REPAIR, nullptr, 0);
}

int DRX_SyncCommand::DeserializePairList(DRX_ConfigObj* record, DRX_RecordReadMode mode, char* message, u32 size) {
  if (record == nullptr) return 0;
  // The old pairs are gone from here on, whatever the result. On success the list holds the new
  // pairs in the order of the record and next_pair_id_ lies above all of their ids.
  ClearPairList();
  const std::string context = "command " + IdText(GetId());

  // Read every pair first, then settle the ids, so that order and ids survive.
  std::vector<DRX_SyncPair*> pairs;
  // The vector holds plain pointers and destroys nothing by itself. Each return taken after a pair
  // was read and before the pairs enter pair_list_ has to call this first, or the pairs leak.
  auto dropAll = [&pairs]() {
    for (DRX_SyncPair*& pair : pairs) DRX_Destroy(pair);
    pairs.clear();
  };
  auto readPair = [&](DRX_ConfigObj* source) {
    DRX_SyncPair* pair = new (std::nothrow) DRX_SyncPair();
    if (pair == nullptr || !pair->IsValid()) {
      DRX_Report()(DRX_LEVEL_ERROR, "Cannot create sync pair object");
      DRX_Destroy(pair);
      return 0;
    }
    // The mode and the message buffer go on to the pair, which gives its own reason for a refusal.
    // Only a pair that was read completely reaches the vector.
    if (pair->Deserialize(source, mode, message, size) != 1) {
      DRX_Destroy(pair);
      return 0;
    }
    pairs.push_back(pair);
    return 1;
  };

  DRX_ConfigObj* list = nullptr;
  if (record->GetField("PairList", &list)) {
    for (DRX_Field* field = list->GetHead(); field != nullptr; field = field->GetNext()) {
      // The cast gives null for a plain field, which cannot hold a pair. A strict read refuses
      // such an entry, while a repairing one skips just this entry and reads on.
      auto* child = dynamic_cast<DRX_ConfigObj*>(field);
      if (child == nullptr) {
        if (mode == DRX_READ_STRICT) {
          dropAll();
          DRX_RecordReader::CopyMessage("Invalid pair list entry", message, size);
          return 0;
        }
        DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncPair::Deserialize: %s: a pair list entry is not a record, skipped",
                     context.c_str());
        continue;
      }
      // A pair that cannot be read fails the whole command in both modes. When the list loads in
      // repair mode, it therefore skips this command and does not load it with a pair missing.
      if (!readPair(child)) {
        dropAll();
        return 0;
      }
    }
  } else {
    // An older record holds one pair as keys of the command record itself.
    DRX_ConfigObj old("SyncPair");
    // This branch depends on the PairList record being absent. A PairList that exists but is empty
    // gives a command without pairs and does not come here.
    std::string text;
    if (record->GetField("SourceDirectory", &text)) old.AddField("Source", text);
    if (record->GetField("DestDirectory", &text)) old.AddField("Dest", text);
    if (record->GetField("SyncMode", &text)) old.AddField("SyncMode", text);
    // The single pair gets id 0, so the next pair id becomes 1.
    old.AddField("Id", 0u);
    // The vector is still empty at this point, so a failure has nothing to drop.
    if (!readPair(&old)) return 0;
  }

  // Ids: the first pair with an id keeps it; a later duplicate (or the "no id" value) gets
  // a new id above every other.
  std::set<u32> seen;
  u32 next = 0;
  std::vector<bool> renumber(pairs.size(), false);
  // First pass: decide who keeps an id and find the first free one. Ids 3, 3, 7 mark the second
  // pair and set "next" to 8, since 7 + 1 is the largest value seen. The marks are kept by
  // position, because no new id can be given before the last pair was looked at.
  for (size_t i = 0; i < pairs.size(); ++i) {
    const u32 id = pairs[i]->GetId();
    // The invalid id is tested first and so never enters the set.
    if (id == DRX_INVALID_ID || !seen.insert(id).second) {
      if (mode == DRX_READ_STRICT) {
        dropAll();
        DRX_RecordReader::CopyMessage(
            id == DRX_INVALID_ID ? std::string("Invalid pair id") : "Duplicate pair id - " + IdText(id), message, size);
        return 0;
      }
      renumber[i] = true;
    } else if (id + 1 > next) {
      // The invalid id was sorted out above, so id + 1 reaches 0xFFFFFFFF at most and cannot wrap
      // to 0.
      next = id + 1;
    }
  }
  // Second pass: give the new ids and fill the list in the order of the record. In the example the
  // pairs become 3, 8, 7 and next_pair_id_ ends at 9. Giving ids already in the first pass could
  // hand out 4 while a later pair still holds it.
  for (size_t i = 0; i < pairs.size(); ++i) {
    DRX_SyncPair* pair = pairs[i];
    if (renumber[i]) {
      // Happens when a pair holds 0xFFFFFFFE, the last usable id, or when new ids have reached the
      // end. Only the pairs that need a new id are dropped; the others keep theirs.
      if (next == DRX_INVALID_ID) {
        DRX_Report()(DRX_LEVEL_WARNING, "DRX_SyncCommand::DeserializePairList: %s: no pair id left, pair skipped",
                     context.c_str());
        DRX_Destroy(pair);
        continue;
      }
      DRX_Report()(DRX_LEVEL_WARNING,
                   "DRX_SyncCommand::DeserializePairList: %s: duplicate pair id - %" PRIu32 ", using %" PRIu32,
                   context.c_str(), pair->GetId(), next);
      pair->SetId(next++);
    }
    // Ownership moves to the list pair by pair. After a failure the earlier pairs belong to the
    // list, so only this one and those behind it are destroyed here; dropAll would destroy the
    // earlier ones a second time.
    if (!pair_list_.AddItemToTail(pair, pair->GetId())) {
      DRX_Destroy(pair);
      for (size_t j = i + 1; j < pairs.size(); ++j) DRX_Destroy(pairs[j]);
      return 0;
    }
  }
  next_pair_id_ = next;
  return 1;
}

// ---- last-sync record ----

int DRX_SyncCommand::UpdateLastSync(DRX_SyncCommand* command) {
  if (command == nullptr) return 0;
  // Built aside first, so that `command` may be this command.
  DRX_ConfigObj fresh("LastSync");
  // Stores for each pair the two modes and three paths that ValidateLastSync compares later. A
  // field added here has no effect until it is compared there too.
  for (auto* item = command->pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncPair* pair = item->GetData();
    DRX_ConfigObj* child = fresh.AddConfigObj(IdText(pair->GetId()).c_str());
    if (child == nullptr) {
      DRX_Report()(DRX_LEVEL_ERROR, "DRX_SyncCommand::UpdateLastSync: cannot add sync pair object");
      return 0;
    }
    child->AddField("SyncMode", pair->GetSyncMode());
    child->AddField("Dest2Mode", pair->GetDest2Mode());
    child->AddField("Source", pair->GetSource());
    child->AddField("Dest", pair->GetDest());
    child->AddField("Dest2", pair->GetDest2());
  }
  // The swap comes last, so a failure above leaves the previous state untouched. The old children
  // move into "fresh" and are destroyed with it on return.
  last_sync_.SwapChildren(fresh);
  return 1;
}

int DRX_SyncCommand::ValidateLastSync(DRX_SyncPair* pair) {
  if (pair == nullptr) return 0;
  DRX_ConfigObj* entry = nullptr;
  // A pair without an entry has nothing to contradict it and is accepted, for example one added
  // after the last update.
  if (!last_sync_.GetField(IdText(pair->GetId()).c_str(), &entry)) return 1;
  const std::pair<const char*, u32> modes[] = {{"SyncMode", pair->GetSyncMode()}, {"Dest2Mode", pair->GetDest2Mode()}};
  for (const auto& [key, current] : modes) {
    // A mode missing from the entry is passed over, so entries that lack one of the two can still
    // be accepted.
    if (!entry->IsFieldExists(key)) continue;
    u32 stored = 0;
    // A value that is no number cannot vouch for the state.
    if (entry->GetField(key, &stored) != 1 || stored != current) return 0;
  }
  const std::pair<const char*, const char*> paths[] = {
      {"Source", pair->GetSource()}, {"Dest", pair->GetDest()}, {"Dest2", pair->GetDest2()}};
  for (const auto& [key, current] : paths) {
    std::string stored;
    // Compares the text byte by byte, so a change of case alone counts as another path. If pair 2
    // was recorded with the destination "/b" and now has "/c", the result is 0. A path missing
    // from the entry is passed over like a missing mode.
    if (entry->GetField(key, &stored) && stored != current) return 0;
  }
  return 1;
}
