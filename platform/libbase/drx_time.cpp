// Absolute times, calendar conversions and the date/time texts.
// UTC conversions use exact calendar arithmetic (proleptic Gregorian calendar); local ones
// go through the C library (localtime_r, mktime) and so follow the TZ setting.

#include "libbase/drx_time.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "libbase/drx_text.h"

namespace {

constexpr i64 kSecondsFrom1601To1970 = 11644473600;
constexpr i64 kSecondsPerDay = 86400;

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds towards minus infinity, where C++ division rounds towards zero: FloorDiv(-1, 12) is -1,
// not 0. Times before 1970 and month underflow depend on this; b must not be 0.
i64 FloorDiv(i64 a, i64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
i64 DaysFromCivil(i64 year, i64 month, i64 day) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end. No later step then needs a leap-year test.
  year -= month <= 2 ? 1 : 0;
  const i64 era = FloorDiv(year, 400);
  const i64 yearOfEra = year - era * 400;
  // The months from March on repeat a pattern of 153 days in five months, which (153 * m + 2) / 5
  // reproduces: m = 1 (April) gives 31, m = 2 (May) gives 61.
  const i64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const i64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and dayOfEra is 135080, so the sum is 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// Exact inverse of DaysFromCivil, on the same March-based year. Day 0 gives dayOfEra 135080,
// yearOfEra 369, dayOfYear 306 and mp 10, which is January 1; the last step adds 1 to the year for
// January and February, giving 1970.
void CivilFromDays(i64 days, i64* year, i64* month, i64* day) {
  days += 719468;
  const i64 era = FloorDiv(days, 146097);
  const i64 dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365; without these corrections the last days of a
  // leap cycle would be counted into the following year.
  const i64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const i64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const i64 mp = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// 0 Sunday to 6 Saturday; 1970-01-01 was a Thursday.
u32 WeekDayOfDays(i64 days) {
  // The remainder is negative for days before 1970-01-01, so 7 is added back: day -5 gives -1,
  // then 6, a Saturday.
  i64 weekDay = (days + 4) % 7;
  return static_cast<u32>(weekDay < 0 ? weekDay + 7 : weekDay);
}

// Whole seconds since 1970 of an absolute time.
i64 UnixSeconds(u64 absTime) { return static_cast<i64>(absTime / DRX_ABS_TIME_SECOND) - kSecondsFrom1601To1970; }

// Absolute time of a count of seconds since 1970 plus a count of 100-ns ticks; 0 before
// 1601 or past the end of the scale.
u64 AbsFromUnix(i64 seconds, i64 ticks) {
  const i64 second = static_cast<i64>(DRX_ABS_TIME_SECOND);
  // Far outside the scale (about 58,000 years): refuse before the sums could overflow.
  constexpr i64 kLimit = 10000000000000;
  if (seconds > kLimit || seconds < -kLimit || ticks > kLimit || ticks < -kLimit) return 0;
  // Ticks beyond one second carry into the seconds, and negative ticks borrow from them: -1 tick
  // becomes second -1 with rest 9999999. The rest therefore lies between 0 and 9999999, and the
  // casts to u64 below keep its value.
  const i64 whole = seconds + kSecondsFrom1601To1970 + FloorDiv(ticks, second);
  const i64 rest = ticks - FloorDiv(ticks, second) * second;
  if (whole < 0) return 0;
  const u64 limit = std::numeric_limits<u64>::max();
  // Tests by division because the product itself could wrap around u64.
  if (static_cast<u64>(whole) > (limit - static_cast<u64>(rest)) / DRX_ABS_TIME_SECOND) return 0;
  return static_cast<u64>(whole) * DRX_ABS_TIME_SECOND + static_cast<u64>(rest);
}

// POSIX requires mktime to read the zone but not localtime_r, so the local conversions call this
// first. The once_flag sits inside the function so that a call from another static initializer
// also works.
void EnsureTimeZone() {
  static std::once_flag once;
  std::call_once(once, [] { tzset(); });
}

// The zone is first read while the program is still one thread: later reads (ours, and the C
// library's own inside gmtime_r, which OpenSSL calls) then find it set and change nothing. The
// C library's lock around that first read is invisible to ThreadSanitizer, which otherwise
// reports two threads' first reads as a race.
[[maybe_unused]] const bool kTimeZoneRead = [] {
  EnsureTimeZone();
  return true;
}();

// The milliseconds come from absTime because std::tm stops at whole seconds. tm_year counts from
// 1900 and tm_mon from 0, hence the offsets.
void FillFromTm(const std::tm& tm, u64 absTime, tagDRX_DATE* date, tagDRX_TIME* time) {
  if (date != nullptr) {
    date->Year = static_cast<u16>(tm.tm_year + 1900);
    date->Month = static_cast<u16>(tm.tm_mon + 1);
    date->Day = static_cast<u16>(tm.tm_mday);
    date->DayOfWeek = static_cast<u16>(tm.tm_wday);
  }
  if (time != nullptr) {
    time->Hour = static_cast<u16>(tm.tm_hour);
    time->Minute = static_cast<u16>(tm.tm_min);
    time->Second = static_cast<u16>(tm.tm_sec);
    time->Milliseconds = static_cast<u16>((absTime % DRX_ABS_TIME_SECOND) / DRX_ABS_TIME_MILLISECOND);
  }
}

// The precision is a minimum number of digits, so a longer value is written whole: Pad(7, 2) is
// "07" and Pad(123, 2) is "123". A u32 has at most 10 digits, which fits the array at the widths
// used here.
std::string Pad(u32 value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%.*u", width, value);
  return text;
}

// Constructing a std::string from a null pointer is undefined, so a null separator is turned into
// an empty text here.
std::string View(const char* separator) { return separator ? separator : ""; }

int Emit(const std::string& text, char* buffer, u32 size) { return DRX_StrnCpy(buffer, text.c_str(), size); }

// Leaves an empty text in the buffer on failure, so a caller that ignores the result doesn't print
// stale contents.
int Fail(char* buffer, u32 size) {
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return 0;
}

// Fields are printed as they are, without a range check: month 13 shows as "13", or as "INV" in
// the DMONY order. An unknown format gives an empty text; the public functions that take a format
// refuse it beforehand.
std::string DateText(const tagDRX_DATE& date, u32 format, const std::string& sep) {
  const std::string y = Pad(date.Year, 4);
  const std::string m = Pad(date.Month, 2);
  const std::string d = Pad(date.Day, 2);
  switch (format) {
    case DRX_DATE_FORMAT_YMD: return y + sep + m + sep + d;
    case DRX_DATE_FORMAT_MDY: return m + sep + d + sep + y;
    case DRX_DATE_FORMAT_DMY: return d + sep + m + sep + y;
    case DRX_DATE_FORMAT_DMONY: return d + sep + DRX_GetMonthName(date.Month) + sep + y;
    default: return std::string();
  }
}

std::string TimeText(const tagDRX_TIME& time, const std::string& sep) {
  return Pad(time.Hour, 2) + sep + Pad(time.Minute, 2) + sep + Pad(time.Second, 2);
}

}  // namespace

// ---- Now ----

u64 DRX_GetAbsTime() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return DRX_AbsTimeFromTimespec(now);
}

int DRX_GetDateTime(tagDRX_DATE* date, tagDRX_TIME* time) {
  return DRX_ConvertAbsTime(DRX_GetAbsTime(), date, time);
}

// The null test is needed here because DRX_GetDateTime accepts null outputs and would report
// success without delivering anything.
int DRX_GetCurrentDate(tagDRX_DATE* date) { return date ? DRX_GetDateTime(date, nullptr) : 0; }

int DRX_GetCurrentTime(tagDRX_TIME* time) { return time ? DRX_GetDateTime(nullptr, time) : 0; }

// ---- Conversions ----

u64 DRX_CalcAbsTimeUtc(const tagDRX_DATE* date, const tagDRX_TIME* time) {
  if (date == nullptr || time == nullptr) return 0;
  const i64 monthIndex = static_cast<i64>(date->Month) - 1;
  // Month overflow moves into the year before the calendar step, which needs a month from 1 to 12.
  // Month 13 becomes January of the next year; month 0 gives index -1, so December of the year
  // before.
  const i64 year = static_cast<i64>(date->Year) + FloorDiv(monthIndex, 12);
  const i64 month = monthIndex - FloorDiv(monthIndex, 12) * 12 + 1;
  // Starts from the first of the month and adds the day as a plain count, so April 31 becomes May
  // 1 and day 0 the last day of the previous month.
  const i64 days = DaysFromCivil(year, month, 1) + static_cast<i64>(date->Day) - 1;
  const i64 seconds = days * kSecondsPerDay + static_cast<i64>(time->Hour) * 3600 +
                      static_cast<i64>(time->Minute) * 60 + static_cast<i64>(time->Second);
  return AbsFromUnix(seconds, static_cast<i64>(time->Milliseconds) * static_cast<i64>(DRX_ABS_TIME_MILLISECOND));
}

u64 DRX_CalcAbsTime(const tagDRX_DATE* date, const tagDRX_TIME* time) {
  if (date == nullptr || time == nullptr) return 0;
  EnsureTimeZone();
  std::tm tm{};
  tm.tm_year = static_cast<int>(date->Year) - 1900;
  tm.tm_mon = static_cast<int>(date->Month) - 1;
  tm.tm_mday = date->Day;
  tm.tm_hour = time->Hour;
  tm.tm_min = time->Minute;
  tm.tm_sec = time->Second;
  // A negative value asks mktime to work out itself whether daylight-saving time applies.
  tm.tm_isdst = -1;
  errno = 0;
  time_t seconds = mktime(&tm);
  // -1 is also the valid time 1969-12-31 23:59:59 UTC; only errno tells them apart.
  if (seconds == static_cast<time_t>(-1) && errno != 0) return 0;
  return AbsFromUnix(static_cast<i64>(seconds),
                     static_cast<i64>(time->Milliseconds) * static_cast<i64>(DRX_ABS_TIME_MILLISECOND));
}

int DRX_ConvertAbsTimeUtc(u64 absTime, tagDRX_DATE* date, tagDRX_TIME* time) {
  // absTime is unsigned, so the division rounds down before the epoch is subtracted; seconds and
  // the sub-second remainder fit together before 1970 too. Second -1 gives day -1 and secondOfDay
  // 86399, which is 1969-12-31 23:59:59.
  const i64 seconds = UnixSeconds(absTime);
  const i64 days = FloorDiv(seconds, kSecondsPerDay);
  const i64 secondOfDay = seconds - days * kSecondsPerDay;
  if (date != nullptr) {
    i64 year = 0, month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    date->Year = static_cast<u16>(year);
    date->Month = static_cast<u16>(month);
    date->Day = static_cast<u16>(day);
    date->DayOfWeek = static_cast<u16>(WeekDayOfDays(days));
  }
  if (time != nullptr) {
    time->Hour = static_cast<u16>(secondOfDay / 3600);
    time->Minute = static_cast<u16>(secondOfDay % 3600 / 60);
    time->Second = static_cast<u16>(secondOfDay % 60);
    time->Milliseconds = static_cast<u16>((absTime % DRX_ABS_TIME_SECOND) / DRX_ABS_TIME_MILLISECOND);
  }
  return 1;
}

int DRX_ConvertAbsTime(u64 absTime, tagDRX_DATE* date, tagDRX_TIME* time) {
  EnsureTimeZone();
  const time_t seconds = static_cast<time_t>(UnixSeconds(absTime));
  std::tm tm{};
  // Fails when the year does not fit std::tm; the outputs are then left untouched.
  if (localtime_r(&seconds, &tm) == nullptr) return 0;
  FillFromTm(tm, absTime, date, time);
  return 1;
}

u32 DRX_GetAbsTimeYear(u64 absTime) {
  tagDRX_DATE date{};
  DRX_ConvertAbsTimeUtc(absTime, &date, nullptr);
  return date.Year;
}

// Goes through the UTC conversion so that out-of-range days are normalised first and no
// daylight-saving change can shift the day.
u32 DRX_GetWeekDay(const tagDRX_DATE* date) {
  if (date == nullptr) return 0;
  tagDRX_TIME midnight{};
  tagDRX_DATE day = *date;
  u64 absTime = DRX_CalcAbsTimeUtc(&day, &midnight);
  return WeekDayOfDays(FloorDiv(UnixSeconds(absTime), kSecondsPerDay));
}

u64 DRX_AbsTimeFromTimeT(time_t seconds) { return AbsFromUnix(static_cast<i64>(seconds), 0); }

time_t DRX_AbsTimeToTimeT(u64 absTime) { return static_cast<time_t>(UnixSeconds(absTime)); }

// The division drops what is below one 100-ns tick: 199 ns counts as 1 tick.
u64 DRX_AbsTimeFromTimespec(const struct timespec& value) {
  return AbsFromUnix(static_cast<i64>(value.tv_sec), static_cast<i64>(value.tv_nsec) / 100);
}

u64 DRX_AbsTimeNsFromTimespec(const struct timespec& value) {
  constexpr u64 kNsPerSecond = 1000000000ull;
  const i64 seconds = static_cast<i64>(value.tv_sec) + kSecondsFrom1601To1970;
  if (seconds < 0 || value.tv_nsec < 0 || value.tv_nsec >= static_cast<long>(kNsPerSecond)) return 0;
  const u64 whole = static_cast<u64>(seconds);
  const u64 limit = std::numeric_limits<u64>::max();
  // Saturates instead of returning 0, so a time too late for the scale still compares as later
  // than the ones that fit.
  if (whole > (limit - static_cast<u64>(value.tv_nsec)) / kNsPerSecond) return limit;
  return whole * kNsPerSecond + static_cast<u64>(value.tv_nsec);
}

struct timespec DRX_AbsTimeNsToTimespec(u64 absTimeNs) {
  constexpr u64 kNsPerSecond = 1000000000ull;
  constexpr u64 kEpochNs = static_cast<u64>(kSecondsFrom1601To1970) * kNsPerSecond;
  struct timespec value {};
  // The subtraction below is unsigned and would wrap to a huge value for times before 1970.
  if (absTimeNs <= kEpochNs) return value;
  value.tv_sec = static_cast<time_t>((absTimeNs - kEpochNs) / kNsPerSecond);
  value.tv_nsec = static_cast<long>((absTimeNs - kEpochNs) % kNsPerSecond);
  return value;
}

u64 DRX_GetAbsTimeNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return DRX_AbsTimeNsFromTimespec(now);
}

// tv_nsec stays between 0 and 999999900 before 1970 too: 5 ticks before the epoch give tv_sec -1
// and tv_nsec 999999500.
struct timespec DRX_AbsTimeToTimespec(u64 absTime) {
  struct timespec value {};
  value.tv_sec = static_cast<time_t>(UnixSeconds(absTime));
  value.tv_nsec = static_cast<long>((absTime % DRX_ABS_TIME_SECOND) * 100);
  return value;
}

// ---- Names ----

const char* DRX_GetMonthName(u32 month) { return month >= 1 && month <= 12 ? kMonthNames[month - 1] : "INV"; }

u32 DRX_GetMonthNumber(const char* name) {
  if (name == nullptr) return 0;
  for (u32 i = 0; i < 12; ++i) {
    if (std::strcmp(name, kMonthNames[i]) == 0) return i + 1;
  }
  return 0;
}

// ---- Texts ----

int DRX_FormatDateString(const tagDRX_DATE* date, u32 format, const char* separator, char* buffer, u32 size) {
  if (date == nullptr || format > DRX_DATE_FORMAT_DMONY) return Fail(buffer, size);
  return Emit(DateText(*date, format, View(separator)), buffer, size);
}

int DRX_FormatTimeStringEx(const tagDRX_TIME* time, const char* separator, char* buffer, u32 size) {
  if (time == nullptr) return Fail(buffer, size);
  return Emit(TimeText(*time, View(separator)), buffer, size);
}

int DRX_FormatTimeString(const tagDRX_TIME* time, char* buffer, u32 size) {
  return DRX_FormatTimeStringEx(time, ":", buffer, size);
}

// The separator applies to the date only; the time part is written with ":".
int DRX_FormatDateTimeString(const tagDRX_DATE* date, const tagDRX_TIME* time, u32 format, const char* separator,
                             char* buffer, u32 size) {
  if (date == nullptr || time == nullptr || format > DRX_DATE_FORMAT_DMONY) return Fail(buffer, size);
  return Emit(DateText(*date, format, View(separator)) + " " + TimeText(*time, ":"), buffer, size);
}

int DRX_GetDateStringEx(char* buffer, u32 size, const char* separator) {
  tagDRX_DATE date{};
  if (!DRX_GetCurrentDate(&date)) return Fail(buffer, size);
  return DRX_FormatDateString(&date, DRX_DATE_FORMAT_YMD, separator, buffer, size);
}

int DRX_GetTimeStringEx(char* buffer, u32 size, const char* separator) {
  tagDRX_TIME time{};
  if (!DRX_GetCurrentTime(&time)) return Fail(buffer, size);
  return DRX_FormatTimeStringEx(&time, separator, buffer, size);
}

int DRX_GetDateString(char* buffer, u32 size) { return DRX_GetDateStringEx(buffer, size, "/"); }

int DRX_GetTimeString(char* buffer, u32 size) { return DRX_GetTimeStringEx(buffer, size, ":"); }

int DRX_GetDateTimeStringEx(char* buffer, u32 size, const char* dateSeparator, const char* timeSeparator) {
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  if (!DRX_GetDateTime(&date, &time)) return Fail(buffer, size);
  return Emit(DateText(date, DRX_DATE_FORMAT_YMD, View(dateSeparator)) + " " + TimeText(time, View(timeSeparator)),
              buffer, size);
}

// An empty text means that the local conversion failed; the buffer form below relies on this to
// tell failure from "NA".
std::string DRX_FormatAbsTime(u64 absTime) {
  if (absTime == 0) return DRX_UNKNOWN_TIME_TEXT;
  tagDRX_DATE date{};
  tagDRX_TIME time{};
  if (!DRX_ConvertAbsTime(absTime, &date, &time)) return std::string();
  return DateText(date, DRX_DATE_FORMAT_YMD, "/") + " " + TimeText(time, ":");
}

int DRX_FormatAbsTime(u64 absTime, char* buffer, u32 size) {
  std::string text = DRX_FormatAbsTime(absTime);
  if (text.empty()) return Fail(buffer, size);
  return Emit(text, buffer, size);
}

// The days are split off first, so the hours stay below 24: 86399999 ms gives "23:59:59" and
// 86400000 ms gives "1d 00:00:00".
std::string DRX_FormatTime(u64 milliseconds) {
  const u64 seconds = milliseconds / 1000;
  const u64 days = seconds / 86400;
  const u64 rest = seconds % 86400;
  std::string clock = Pad(static_cast<u32>(rest / 3600), 2) + ":" + Pad(static_cast<u32>(rest % 3600 / 60), 2) + ":" +
                      Pad(static_cast<u32>(rest % 60), 2);
  return days > 0 ? std::to_string(days) + "d " + clock : clock;
}

int DRX_FormatTime(u64 milliseconds, char* buffer, u32 size) {
  return Emit(DRX_FormatTime(milliseconds), buffer, size);
}
