// Time and dates: absolute times (u64 counts of 100 ns since 1601-01-01 00:00:00 UTC), the
// date and time-of-day records, conversions between them in local time or UTC, the
// date/time texts of logs and reports, and conversions to time_t and struct timespec.
// Display and schedules use local time; output forms are listed in docs/formatting.md.
#pragma once

#include <ctime>
#include <string>

#include "libbase/drx_types.h"

// A calendar date. DayOfWeek is 0 Sunday to 6 Saturday; it is filled by the conversions
// and ignored by DRX_CalcAbsTime.
struct tagDRX_DATE {
  u16 Year;
  u16 Month;  // 1 to 12
  u16 Day;    // 1 to 31
  u16 DayOfWeek;
};

// A time of day.
struct tagDRX_TIME {
  u16 Hour;    // 0 to 23
  u16 Minute;  // 0 to 59
  u16 Second;  // 0 to 59
  u16 Milliseconds;
};

using DRX_DATE = tagDRX_DATE;
using DRX_TIME = tagDRX_TIME;

// Units of the absolute-time scale.
inline constexpr u64 DRX_ABS_TIME_MILLISECOND = 10000ull;
inline constexpr u64 DRX_ABS_TIME_SECOND = 10000000ull;
inline constexpr u64 DRX_ABS_TIME_MINUTE = 600000000ull;
inline constexpr u64 DRX_ABS_TIME_HOUR = 36000000000ull;
inline constexpr u64 DRX_ABS_TIME_DAY = 864000000000ull;
// 1970-01-01 00:00:00 UTC (the time_t epoch) on the absolute scale.
inline constexpr u64 DRX_ABS_TIME_UNIX_EPOCH = 116444736000000000ull;

// ---- Now ----

// The current absolute time.
u64 DRX_GetAbsTime();
// The current local date and time (read once, so the two always belong together).
int DRX_GetDateTime(tagDRX_DATE* date, tagDRX_TIME* time);
int DRX_GetCurrentDate(tagDRX_DATE* date);
int DRX_GetCurrentTime(tagDRX_TIME* time);

// ---- Conversions ----

// The absolute time of a local date and time of day (milliseconds included). Fields past
// their range carry over the way the calendar does (25:00 is 01:00 of the next day, day 0
// is the last day of the month before). A local time that a daylight-saving change skips
// or repeats is taken as the C library's mktime takes it. 0 when the result would fall
// before 1601 or cannot be computed.
u64 DRX_CalcAbsTime(const tagDRX_DATE* date, const tagDRX_TIME* time);
// The same for a date and time given in UTC.
u64 DRX_CalcAbsTimeUtc(const tagDRX_DATE* date, const tagDRX_TIME* time);
// An absolute time as a local date and time of day; either output may be null.
int DRX_ConvertAbsTime(u64 absTime, tagDRX_DATE* date, tagDRX_TIME* time);
// An absolute time as a UTC date and time of day; either output may be null.
int DRX_ConvertAbsTimeUtc(u64 absTime, tagDRX_DATE* date, tagDRX_TIME* time);
// The UTC year of an absolute time (0 when it cannot be computed).
u32 DRX_GetAbsTimeYear(u64 absTime);
// The day of the week of a date, 0 Sunday to 6 Saturday (the date's own field is not read).
u32 DRX_GetWeekDay(const tagDRX_DATE* date);

// time_t and struct timespec (file times). Times before 1601 become 0.
u64 DRX_AbsTimeFromTimeT(time_t seconds);
time_t DRX_AbsTimeToTimeT(u64 absTime);  // whole seconds, rounded down
u64 DRX_AbsTimeFromTimespec(const struct timespec& value);
struct timespec DRX_AbsTimeToTimespec(u64 absTime);

// ---- Full resolution ----

// Nanoseconds since 1601-01-01 UTC (the absolute scale without its rounding to 100 ns; a u64
// holds it until 2185, later times saturate). Exact file-time comparisons use it.
u64 DRX_AbsTimeNsFromTimespec(const struct timespec& value);
// And back, for setting a file time (times before 1970 become the epoch).
struct timespec DRX_AbsTimeNsToTimespec(u64 absTimeNs);
// The current time on that scale (the real-time clock).
u64 DRX_GetAbsTimeNs();

// ---- Names ----

// "Jan" to "Dec" for 1 to 12, "INV" otherwise.
const char* DRX_GetMonthName(u32 month);
// 1 to 12 for "Jan" to "Dec" (exact case), 0 for any other text.
u32 DRX_GetMonthNumber(const char* name);

// ---- Texts ----
// Every form writes a terminated text into (buffer, size) and returns 1; 0 when the date
// cannot be converted or the text does not fit (the buffer then holds what fits).
// Separators are texts and may be empty; a null separator counts as empty.

// Date orders of DRX_FormatDateString.
enum : u32 {
  DRX_DATE_FORMAT_YMD = 0,      // 2024/07/15
  DRX_DATE_FORMAT_MDY = 1,      // 07/15/2024
  DRX_DATE_FORMAT_DMY = 2,      // 15/07/2024
  DRX_DATE_FORMAT_DMONY = 3,    // 15/Jul/2024
};

// A date in one of the orders above, numbers zero-padded ("%.4d", "%.2d").
int DRX_FormatDateString(const tagDRX_DATE* date, u32 format, const char* separator, char* buffer, u32 size);
// "HH:MM:SS".
int DRX_FormatTimeString(const tagDRX_TIME* time, char* buffer, u32 size);
int DRX_FormatTimeStringEx(const tagDRX_TIME* time, const char* separator, char* buffer, u32 size);
// The date, a blank, then "HH:MM:SS".
int DRX_FormatDateTimeString(const tagDRX_DATE* date, const tagDRX_TIME* time, u32 format, const char* separator,
                             char* buffer, u32 size);

// The current local date "YYYY/MM/DD" and time "HH:MM:SS"; the Ex forms with the given
// separators; DRX_GetDateTimeStringEx gives the date, a blank and the time.
int DRX_GetDateString(char* buffer, u32 size);
int DRX_GetTimeString(char* buffer, u32 size);
int DRX_GetDateStringEx(char* buffer, u32 size, const char* separator);
int DRX_GetTimeStringEx(char* buffer, u32 size, const char* separator);
int DRX_GetDateTimeStringEx(char* buffer, u32 size, const char* dateSeparator, const char* timeSeparator);

// What a text shows for a time that is not known: an absolute time of 0 is never shown as
// a date (it would read 1601/01/01).
inline constexpr char DRX_UNKNOWN_TIME_TEXT[] = "NA";

// An absolute time as local "YYYY/MM/DD HH:MM:SS"; DRX_UNKNOWN_TIME_TEXT for 0.
int DRX_FormatAbsTime(u64 absTime, char* buffer, u32 size);
std::string DRX_FormatAbsTime(u64 absTime);
// A duration in milliseconds as "HH:MM:SS" (rounded down to the second); from 24 hours on
// the whole days come first as "Nd ": 90061000 -> "1d 01:01:01".
int DRX_FormatTime(u64 milliseconds, char* buffer, u32 size);
std::string DRX_FormatTime(u64 milliseconds);
