// The periodic timer, the schedule and the real-time change monitor of a sync command:
// due-time arithmetic (free functions of commandtimer.h) and the DRX_SyncCommand members
// the task manager polls (ResetTime, CalcTimeLeft, IsTimeReady, BuildStatusString) or calls
// around a run (StartMonitor, StopMonitor, ResetMonitor, GetMonitorProcessTime).
#include "libcore/command/commandtimer.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <vector>

#include "libbase/drx_path.h"
#include "libbase/drx_report.h"
#include "libbase/drx_text.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_fsmon.h"

// ---- due-time arithmetic ----

namespace {
std::atomic<u64> g_timer_clock{0};  // 0: the system's clock
}  // namespace

void DRX_SetTimerClock(u64 absTime) { g_timer_clock.store(absTime, std::memory_order_relaxed); }

u64 DRX_GetTimerClock() {
  const u64 fixed = g_timer_clock.load(std::memory_order_relaxed);
  return fixed != 0 ? fixed : DRX_GetAbsTime();
}

u64 DRX_CalcSecondsLeft(u64 now, u64 due) {
  if (due <= now) return 0;
  const u64 left = due - now;
  return left / DRX_ABS_TIME_SECOND + (left % DRX_ABS_TIME_SECOND != 0 ? 1 : 0);
}

u64 DRX_CalcTimerPeriod(u32 value, u32 units) {
  switch (units) {
    case DRX_TIME_UNITS_MIN: return u64{value == 0 ? 1 : value} * DRX_ABS_TIME_MINUTE;
    case DRX_TIME_UNITS_HOUR: return u64{value == 0 ? 1 : value} * DRX_ABS_TIME_HOUR;
    case DRX_TIME_UNITS_SECOND:
      return u64{value < DRX_TIMER_MIN_SECONDS ? DRX_TIMER_MIN_SECONDS : value} * DRX_ABS_TIME_SECOND;
    default: return 0;
  }
}

u64 DRX_CalcTimerDueTime(u64 now, u32 value, u32 units) {
  const u64 period = DRX_CalcTimerPeriod(value, units);
  if (period == 0) return 0;
  const u64 limit = std::numeric_limits<u64>::max();
  return period > limit - now ? limit : now + period;
}

namespace {

// The local wall-clock time of an instant read as if it were UTC, in whole seconds on the
// absolute scale (so wall - instant is the UTC offset); 0 when it cannot be converted.
u64 WallClock(u64 instant) {
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  if (!DRX_ConvertAbsTime(instant, &date, &time)) return 0;
  time.Milliseconds = 0;
  return DRX_CalcAbsTimeUtc(&date, &time);
}

// The UTC offset in force at an instant (whole seconds of the absolute scale), and whether
// it could be had.
bool OffsetAt(u64 instant, i64* offset) {
  const u64 whole = instant - instant % DRX_ABS_TIME_SECOND;
  const u64 wall = WallClock(whole);
  if (wall == 0) return false;
  *offset = static_cast<i64>(wall) - static_cast<i64>(whole);
  return true;
}

}  // namespace

u64 DRX_CalcLocalTime(const tagDRX_DATE* date, const tagDRX_TIME* time) {
  if (date == nullptr || time == nullptr) return 0;
  tagDRX_TIME wholeSeconds = *time;
  wholeSeconds.Milliseconds = 0;
  // The wanted wall-clock time on the UTC scale; the instant lies within a day of it.
  const u64 target = DRX_CalcAbsTimeUtc(date, &wholeSeconds);
  if (target <= DRX_ABS_TIME_DAY) return 0;
  const u64 low = target - DRX_ABS_TIME_DAY;
  const u64 high = target + DRX_ABS_TIME_DAY;
  i64 before = 0;
  i64 after = 0;
  if (!OffsetAt(low, &before) || !OffsetAt(high, &after)) return DRX_CalcAbsTime(date, &wholeSeconds);

  // The wall time read with the offset before or after a change; a reading is right when
  // the offset at its instant is the one it was read with. Both right: a repeated time,
  // the earlier one wins.
  u64 best = 0;
  for (i64 offset : {before, after}) {
    const u64 candidate = static_cast<u64>(static_cast<i64>(target) - offset);
    i64 actual = 0;
    if (OffsetAt(candidate, &actual) && actual == offset && (best == 0 || candidate < best)) best = candidate;
  }
  if (best != 0) return best;
  if (before == after) return DRX_CalcAbsTime(date, &wholeSeconds);  // not a single change: the C library decides

  // Neither reading exists: the time lies in the gap of a change. The first valid time
  // after it is the change itself: the first second whose offset is no longer `before`.
  u64 lowSecond = low / DRX_ABS_TIME_SECOND;    // offset `before`
  u64 highSecond = high / DRX_ABS_TIME_SECOND;  // offset `after`
  while (highSecond - lowSecond > 1) {
    const u64 middle = lowSecond + (highSecond - lowSecond) / 2;
    i64 offset = 0;
    if (OffsetAt(middle * DRX_ABS_TIME_SECOND, &offset) && offset == before) {
      lowSecond = middle;
    } else {
      highSecond = middle;
    }
  }
  return highSecond * DRX_ABS_TIME_SECOND;
}

tagDRX_DATE DRX_AddDays(const tagDRX_DATE& date, u32 days) {
  tagDRX_DATE moved = date;
  tagDRX_TIME midnight{};
  const u64 day = DRX_CalcAbsTimeUtc(&date, &midnight) + u64{days} * DRX_ABS_TIME_DAY;
  DRX_ConvertAbsTimeUtc(day, &moved, nullptr);
  return moved;
}

u64 DRX_CalcScheduleDueTime(u64 now, u32 mode, const tagDRX_TIME* time) {
  if (time == nullptr || mode > 7 || time->Hour > 23 || time->Minute > 59 || time->Second > 59) return 0;
  tagDRX_DATE today{};
  if (!DRX_ConvertAbsTime(now, &today, nullptr)) return 0;
  u32 days = 0;
  if (mode != 0) {
    const u32 weekDay = u32{today.DayOfWeek} + 1;  // 1 Sunday to 7 Saturday, as the mode
    days = mode >= weekDay ? mode - weekDay : mode + 7 - weekDay;
  }
  tagDRX_DATE day = DRX_AddDays(today, days);
  u64 due = DRX_CalcLocalTime(&day, time);
  if (due != 0 && due <= now) {
    day = DRX_AddDays(today, days + (mode == 0 ? 1 : 7));
    due = DRX_CalcLocalTime(&day, time);
  }
  return due;
}

std::string DRX_FormatTimeLeft(u64 seconds) {
  auto part = [](u64 count, const char* unit) {
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
  };
  constexpr u64 kDay = 86400;
  constexpr u64 kHour = 3600;
  constexpr u64 kMinute = 60;
  if (seconds > kDay) return part(seconds / kDay, "Day") + ", " + part(seconds % kDay / kHour, "Hour");
  if (seconds > kHour) return part(seconds / kHour, "Hour") + ", " + part(seconds % kHour / kMinute, "Min");
  if (seconds > kMinute) return part(seconds / kMinute, "Min") + ", " + part(seconds % kMinute, "Sec");
  return part(seconds, "Sec");
}

// ---- timer and schedule of a command ----

DRX_SyncCommand::AutoStartSettings DRX_SyncCommand::GetAutoStartSettings() const {
  return {.time_sync = time_sync_,
          .period = DRX_CalcTimerPeriod(time_value_, time_units_),
          .sched_sync = sched_sync_,
          .sched_mode = sched_mode_,
          .sched_hour = sched_time_.Hour,
          .sched_minute = sched_time_.Minute,
          .sched_second = sched_time_.Second,
          .enable_monitor = enable_monitor_,
          .monitor_mode = monitor_mode_,
          .monitor_flags = monitor_flags_,
          .monitor_threshold = monitor_threshold_};
}

int DRX_SyncCommand::HasSameAutoStart(const DRX_SyncCommand& other) const {
  return GetAutoStartSettings() == other.GetAutoStartSettings() ? 1 : 0;
}

u64 DRX_SyncCommand::GetDueReach() const {
  if (time_sync_) return DRX_CalcTimerPeriod(time_value_, time_units_);
  if (sched_sync_) return sched_mode_ == 0 ? DRX_ABS_TIME_DAY : 7 * DRX_ABS_TIME_DAY;
  return 0;
}

u64 DRX_SyncCommand::GetTakenDueTime(u64 now) const {
  // A clock set back further than one round was wrong before: the occurrence it used up is
  // not waited for. A change of the settings makes other occurrences.
  const bool tooFar = taken_due_time_ > now && taken_due_time_ - now > GetDueReach();
  return tooFar || !(taken_settings_ == GetAutoStartSettings()) ? 0 : taken_due_time_;
}

u64 DRX_SyncCommand::NextDueTime(u64 now) const {
  // The next occurrence comes after the one a run used up, even when the clock went back
  // while it ran; otherwise after now.
  const u64 from = std::max(now, GetTakenDueTime(now));
  if (time_sync_) {
    const bool tooShort = time_units_ == DRX_TIME_UNITS_SECOND && time_value_ < DRX_TIMER_MIN_SECONDS;
    return DRX_CalcTimerDueTime(from, tooShort ? DRX_TIMER_MIN_SECONDS : time_value_, time_units_);
  }
  return sched_sync_ ? DRX_CalcScheduleDueTime(from, sched_mode_, &sched_time_) : 0;
}

int DRX_SyncCommand::ResetTime() {
  const u64 now = DRX_GetTimerClock();
  // An occurrence that no longer counts is forgotten for good.
  taken_due_time_ = GetTakenDueTime(now);
  if (!time_sync_ && !sched_sync_) return 1;
  if (time_sync_ && time_units_ == DRX_TIME_UNITS_SECOND && time_value_ < DRX_TIMER_MIN_SECONDS) {
    time_value_ = DRX_TIMER_MIN_SECONDS;
  }
  const u64 due = NextDueTime(now);
  if (due == 0) {
    abs_start_time_ = now;
    if (time_sync_) {
      DRX_Report()(DRX_LEVEL_ERROR, "Invalid periodic command units type - %" PRId32, static_cast<i32>(time_units_));
    } else {
      DRX_Report()(DRX_LEVEL_ERROR,
                   "DRX_SyncCommand::ResetTime: invalid schedule - mode %" PRIu32 " at %.2u:%.2u:%.2u", sched_mode_,
                   unsigned{sched_time_.Hour}, unsigned{sched_time_.Minute}, unsigned{sched_time_.Second});
    }
    return 0;
  }
  abs_start_time_ = due;
  return 1;
}

int DRX_SyncCommand::TakeDueTime() {
  taken_due_time_ = std::max(GetTakenDueTime(DRX_GetTimerClock()), abs_start_time_);
  taken_settings_ = GetAutoStartSettings();
  return ResetTime();
}

int DRX_SyncCommand::TimeLeftAt(u64 now, u64* due, u64* seconds) const {
  if (now <= *due) {
    // Further ahead than one round from where it is counted: the clock went back since (or
    // the settings changed without a reset). Computed again, never waited for. A schedule's
    // round may be an hour longer across a daylight-saving change.
    const u64 from = std::max(now, GetTakenDueTime(now));
    const u64 reach = GetDueReach();
    const u64 longest = reach + (time_sync_ ? 0 : DRX_ABS_TIME_HOUR);
    if (reach == 0 || *due <= from || *due - from <= longest) {
      *seconds = DRX_CalcSecondsLeft(now, *due);
      return 1;
    }
  } else if ((now - *due) / DRX_ABS_TIME_SECOND <= DRX_TIMER_GRACE_SECONDS) {
    *seconds = 0;
    return 1;
  }
  // Missed by more than the grace, or out of reach: the next occurrence, once; when it is
  // still not ahead (or there is none) the result is a failure, never another round.
  const u64 next = NextDueTime(now);
  if (next == 0 || next < now) return 0;
  *due = next;
  *seconds = DRX_CalcSecondsLeft(now, next);
  return 1;
}

int DRX_SyncCommand::CalcTimeLeft(u64* seconds) {
  if (seconds == nullptr) return 0;
  u64 due = abs_start_time_;
  if (TimeLeftAt(DRX_GetTimerClock(), &due, seconds) && due == abs_start_time_) return 1;
  if (!time_sync_ && !sched_sync_) return 0;
  // The due time moves on: ResetTime stores it, or reports why there is none.
  if (!ResetTime()) return 0;
  const u64 now = DRX_GetTimerClock();
  if (now > abs_start_time_) return 0;
  *seconds = DRX_CalcSecondsLeft(now, abs_start_time_);
  return 1;
}

int DRX_SyncCommand::IsTimeReady() {
  u64 seconds = 0;
  return CalcTimeLeft(&seconds) && seconds == 0 ? 1 : 0;
}

int DRX_SyncCommand::FormatAbsTime(u64 seconds, char* text, u32 size) {
  if (text == nullptr || size == 0) return 0;
  DRX_StrnCpy(text, DRX_FormatTimeLeft(seconds).c_str(), size);
  return 1;
}

int DRX_SyncCommand::BuildStatusString(char* text, u32 size) {
  if (text == nullptr || size == 0) return 0;
  if (command_status_ == DRX_COMMAND_PASSIVE || (!time_sync_ && !sched_sync_)) {
    DRX_StrnCpy(text, "NA", size);
    return 1;
  }
  // The status readers share the configuration lock: what they show is computed from the
  // stored due time and changes nothing (the task manager's CalcTimeLeft moves it on).
  u64 seconds = 0;
  u64 due = abs_start_time_;
  if (!TimeLeftAt(DRX_GetTimerClock(), &due, &seconds)) {
    DRX_StrnCpy(text, "NA", size);
    return 0;
  }
  return FormatAbsTime(seconds, text, size);
}

// ---- change monitor of a command ----

namespace {

// The platform calls this on a monitor thread for every change.
int MonitorThunk(tagDRX_FSMON_CHANGE* change, void* context) {
  return static_cast<DRX_SyncCommand*>(context)->MonitorCallback(change);
}

}  // namespace

std::string DRX_SyncCommand::GetMonitorKey() const {
  std::string key = std::to_string(monitor_mode_);
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncPair* pair = item->GetData();
    if (monitor_mode_ != DRX_MONITOR_MODE_DST) key.append("\n").append(pair->GetSource());
    if (monitor_mode_ != DRX_MONITOR_MODE_SRC) key.append("\n").append(pair->GetDest());
  }
  return key;
}

int DRX_SyncCommand::StartMonitor() {
  if (monitor_active_) return 1;
  if (monitor_mode_ > DRX_MONITOR_MODE_ALL) {
    DRX_Report()(DRX_LEVEL_ERROR, "Unsupported monitor mode - %" PRId32, static_cast<i32>(monitor_mode_));
    return 0;
  }
  // Changes seen on the same directories before a restart still count.
  const std::string key = GetMonitorKey();
  if (key != monitor_key_) SetMonitorChanges(0);
  monitor_key_ = key;
  // Sources, destinations, or for each pair its source then its destination. Second
  // destinations are never watched.
  std::vector<std::string> directories;
  for (auto* item = pair_list_.GetHead(); item != nullptr; item = item->GetNext()) {
    const DRX_SyncPair* pair = item->GetData();
    if (monitor_mode_ != DRX_MONITOR_MODE_DST) directories.emplace_back(pair->GetSource());
    if (monitor_mode_ != DRX_MONITOR_MODE_SRC) directories.emplace_back(pair->GetDest());
  }
  for (const std::string& directory : directories) {
    if (!StartMonitor(directory.c_str())) {
      StopMonitor();
      return 0;
    }
  }
  {
    DRX_MutexLock lock(monitor_mutex_);
    monitor_reset_time_.store(DRX_GetTimerClock());
  }
  monitor_active_ = 1;
  return 1;
}

int DRX_SyncCommand::StartMonitor(const char* directory) {
  if (directory == nullptr) return 0;
  std::string path(directory);
  if (path.find('%') != std::string::npos) {
    std::vector<char> expanded(DRX_MAX_PATH);
    u32 length = 0;
    if (DRX_ExpandEnvStrings(directory, expanded.data(), DRX_MAX_PATH, &length)) path = expanded.data();
  }
  if (!DRX_IsPathExists(path.c_str())) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot start disk change monitor.");
    DRX_Report()(DRX_LEVEL_ERROR, "Directory does not exist - %s", path.c_str());
    return 0;
  }
  DRX_FileSystemMonitor* monitor =
      new (std::nothrow) DRX_FileSystemMonitor(path.c_str(), nullptr, 0xFFFFFFFFu, monitor_flags_, 1, 0, 0, 0);
  if (monitor == nullptr || !monitor->IsValid()) {
    DRX_Report()(DRX_LEVEL_ERROR, "Cannot start monitor on directory - %s", path.c_str());
    DRX_Destroy(monitor);
    return 0;
  }
  monitor->SetStopTimeout(50);
  monitor->SetWaitTimeout(0);
  if (!monitor->Start(MonitorThunk, this)) {
    DRX_Destroy(monitor);
    return 0;
  }
  if (!monitor_list_.AddItemToTail(monitor)) {
    monitor->StopAll();
    DRX_Destroy(monitor);
    return 0;
  }
  return 1;
}

int DRX_SyncCommand::StopMonitor() {
  while (auto* item = monitor_list_.GetHead()) {
    DRX_FileSystemMonitor* monitor = item->GetData();
    monitor->StopAll();  // the thread has ended: no callback runs after this
    monitor_list_.DeleteListItem(item);
    DRX_Destroy(monitor);
  }
  monitor_active_ = 0;
  return 1;
}

int DRX_SyncCommand::ResetMonitor(u32 afterSync) {
  // "Do Not Reset Monitor After Sync": changes made during the run keep counting.
  if (afterSync == 1 && (copy_meta_data_ & DRX_COPY_FLAG_SNMR) != 0) return 1;
  DRX_MutexLock lock(monitor_mutex_);
  monitor_changes_.store(0);
  monitor_reset_time_.store(DRX_GetTimerClock());
  return 1;
}

int DRX_SyncCommand::MonitorCallback(tagDRX_FSMON_CHANGE* change) {
  // A lost event queue arrives as one record weighing 0xFFFFFFFF: the count saturates, so
  // any threshold counts as reached.
  const u32 weight = change != nullptr ? change->Weight : 1;
  DRX_MutexLock lock(monitor_mutex_);
  const u32 count = monitor_changes_.load();
  monitor_changes_.store(weight > 0xFFFFFFFFu - count ? 0xFFFFFFFFu : count + weight);
  return 1;
}

u64 DRX_SyncCommand::GetMonitorProcessTime() {
  if (!monitor_active_) return 0;
  const u64 now = DRX_GetTimerClock();
  const u64 reset = monitor_reset_time_.load();
  if (now >= reset) return (now - reset) / DRX_ABS_TIME_SECOND;
  // The clock was set back since the reset: the time counts again from now, so that the
  // command waits its settling time once more, never until the clock catches up.
  DRX_MutexLock lock(monitor_mutex_);
  if (monitor_reset_time_.load() > now) monitor_reset_time_.store(now);
  return 0;
}
