// When a sync command starts by itself: the due-time arithmetic of the periodic timer and
// the daily or weekly schedule (calendar days in local time, across daylight-saving
// changes) and the text of the time left. DRX_SyncCommand's ResetTime, CalcTimeLeft,
// FormatAbsTime, BuildStatusString and its change-monitor members (commandtimer.cpp) use
// these; they take the time "now" as an argument so that they can be checked at any date.
// The members read the time from DRX_GetTimerClock, which tests may hold still.
#pragma once

#include <string>

#include "libbase/drx_time.h"
#include "libbase/drx_types.h"

// The clock of timers, schedules and change monitors: DRX_GetAbsTime(), or the time a test
// set with DRX_SetTimerClock (0 returns to the system's clock). Any thread may read it.
void DRX_SetTimerClock(u64 absTime);
u64 DRX_GetTimerClock();

// Whole seconds from `now` until `due`, rounded up: a due time 0.1 s away is 1 s away, so
// a command is never due before its time. 0 when `due` is not after `now`.
u64 DRX_CalcSecondsLeft(u64 now, u64 due);

// A due time missed by at most this many seconds still counts as due (0 seconds left).
inline constexpr u64 DRX_TIMER_GRACE_SECONDS = 600;
// The least period of a timer in seconds; a smaller value counts as this.
inline constexpr u32 DRX_TIMER_MIN_SECONDS = 10;

// The period of a timer in 100-ns units: `value` minutes (units 0), hours (1) or seconds
// (2). A value of 0 counts as 1 for minutes and hours; seconds below 10 count as 10.
// 0 for any other unit.
u64 DRX_CalcTimerPeriod(u32 value, u32 units);
// now + the period, saturating at the end of the scale; 0 for an invalid unit.
u64 DRX_CalcTimerDueTime(u64 now, u32 value, u32 units);

// The first instant at which the local clock shows `date` at `time` (milliseconds are not
// used) or a later time: an ordinary time gives its instant, a time that a daylight-saving
// change skips gives the change itself (the first valid time after the gap), and a time
// that a change repeats gives its first occurrence. 0 when the date cannot be computed.
u64 DRX_CalcLocalTime(const tagDRX_DATE* date, const tagDRX_TIME* time);
// `date` moved by `days` calendar days (DayOfWeek filled in).
tagDRX_DATE DRX_AddDays(const tagDRX_DATE& date, u32 days);

// The next due time of a schedule, strictly after `now`: mode 0 every day, 1 to 7 Sunday to
// Saturday, at `time` of the local day. 0 for a mode above 7 or a time outside
// 0..23:0..59:0..59.
u64 DRX_CalcScheduleDueTime(u64 now, u32 mode, const tagDRX_TIME* time);

// A duration in seconds as the status column shows it: "2 Days, 3 Hours", "5 Hours, 0
// Mins", "60 Mins, 0 Secs", "1 Sec" (the largest unit first, two parts at most).
std::string DRX_FormatTimeLeft(u64 seconds);
