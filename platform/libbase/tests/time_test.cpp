// Absolute times: the 1601 scale, calendar round trips in UTC and in a fixed local zone,
// and the date, time and duration texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "libbase/drx_time.h"
#include "libbase/testing/local_zone.h"

namespace {

// Checks times counted in 100-ns steps from the start of 1601 against calendar fields, Unix times
// and printed texts. Most tests build a date and a time with the two small helpers, turn them into
// one number and convert that back, so both directions are tested against each other. Fixed values
// and the C library serve as independent checks. The helper leaves DayOfWeek at 0, so every
// weekday expected later must come from the library. Local conversions depend on a zone set in the
// test, while the UTC ones do not.
tagDRX_DATE Date(u16 year, u16 month, u16 day) { return tagDRX_DATE{year, month, day, 0}; }
tagDRX_TIME Time(u16 hour, u16 minute, u16 second, u16 ms = 0) { return tagDRX_TIME{hour, minute, second, ms}; }

using drx_test::LocalZone;

// Central European time: UTC+1, summer UTC+2 from the last Sunday of March 02:00 to the
// last Sunday of October 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

}  // namespace

TEST(AbsTimeTest, ScaleStartsIn1601AndMeetsTheUnixEpoch) {
  tagDRX_DATE start = Date(1601, 1, 1);
  tagDRX_TIME midnight = Time(0, 0, 0);
  EXPECT_EQ(DRX_CalcAbsTimeUtc(&start, &midnight), 0u);

  tagDRX_DATE date{};
  tagDRX_TIME time{};
  ASSERT_EQ(DRX_ConvertAbsTimeUtc(0, &date, &time), 1);
  EXPECT_EQ(date.Year, 1601);
  EXPECT_EQ(date.Month, 1);
  EXPECT_EQ(date.Day, 1);
  // Weekdays count from Sunday as 0, as in the C library, so Monday is 1.
  EXPECT_EQ(date.DayOfWeek, 1);  // a Monday

  tagDRX_DATE unix = Date(1970, 1, 1);
  EXPECT_EQ(DRX_CalcAbsTimeUtc(&unix, &midnight), DRX_ABS_TIME_UNIX_EPOCH);
  // From 1601 to 1970 there are 134774 days, or 11644473600 seconds, and each second holds
  // 10,000,000 steps.
  EXPECT_EQ(DRX_AbsTimeFromTimeT(0), 116444736000000000ull);
  EXPECT_EQ(DRX_ABS_TIME_MINUTE, 600000000ull);
  EXPECT_EQ(DRX_ABS_TIME_DAY, 864000000000ull);

  tagDRX_DATE before = Date(1600, 12, 31);
  tagDRX_TIME late = Time(23, 59, 59);
  // The scale is unsigned, so a moment before its start gives 0 instead of wrapping to a date far
  // in the future. A result of 0 can therefore mean the first moment or anything earlier.
  EXPECT_EQ(DRX_CalcAbsTimeUtc(&before, &late), 0u);
}

TEST(AbsTimeTest, UtcRoundTripsKeepEveryField) {
  struct Case {
    tagDRX_DATE date;
    tagDRX_TIME time;
    // The expected weekday stands apart from the date because the input's own DayOfWeek is 0.
    u16 weekDay;
  };
  const Case cases[] = {
      {Date(2000, 2, 29), Time(12, 0, 0), 2},         // leap day of a century leap year
      {Date(1900, 2, 28), Time(23, 59, 59, 999), 3},  // 1900 is not a leap year
      {Date(2100, 3, 1), Time(0, 0, 0), 1},
      {Date(2024, 12, 31), Time(23, 59, 59, 1), 2},
      {Date(1970, 1, 1), Time(0, 0, 0), 4},
      {Date(1969, 12, 31), Time(23, 59, 59), 3},
      {Date(9999, 12, 31), Time(23, 59, 59, 999), 5},
  };
  for (const Case& c : cases) {
    u64 abs = DRX_CalcAbsTimeUtc(&c.date, &c.time);
    tagDRX_DATE date{};
    tagDRX_TIME time{};
    ASSERT_EQ(DRX_ConvertAbsTimeUtc(abs, &date, &time), 1);
    // The trace names the date in each failure message, since all rows share the same checks.
    SCOPED_TRACE(std::to_string(c.date.Year) + "-" + std::to_string(c.date.Month) + "-" + std::to_string(c.date.Day));
    EXPECT_EQ(date.Year, c.date.Year);
    EXPECT_EQ(date.Month, c.date.Month);
    EXPECT_EQ(date.Day, c.date.Day);
    EXPECT_EQ(date.DayOfWeek, c.weekDay);
    // The weekday is worked out from year, month and day; the 0 in the input's DayOfWeek must not
    // come back.
    EXPECT_EQ(DRX_GetWeekDay(&c.date), c.weekDay);
    EXPECT_EQ(time.Hour, c.time.Hour);
    EXPECT_EQ(time.Minute, c.time.Minute);
    EXPECT_EQ(time.Second, c.time.Second);
    EXPECT_EQ(time.Milliseconds, c.time.Milliseconds);
  }
}

TEST(AbsTimeTest, UtcCalendarAgreesWithTheCLibrary) {
  // Every 13th day from 1601 to 2400 against timegm, which knows the calendar on its own.
  tagDRX_TIME noon = Time(12, 34, 56);
  // The extra 7 hours shift the time of day at each step. As 7 and 24 share no factor, the samples
  // come to every hour of the day, including those next to midnight.
  for (u64 abs = 0; abs < 251ull * 365 * 4 * DRX_ABS_TIME_DAY; abs += 13 * DRX_ABS_TIME_DAY + 7 * DRX_ABS_TIME_HOUR) {
    tagDRX_DATE date{};
    tagDRX_TIME time{};
    ASSERT_EQ(DRX_ConvertAbsTimeUtc(abs, &date, &time), 1);
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0.
    tm.tm_year = date.Year - 1900;
    tm.tm_mon = date.Month - 1;
    tm.tm_mday = date.Day;
    tm.tm_hour = noon.Hour;
    tm.tm_min = noon.Minute;
    tm.tm_sec = noon.Second;
    // timegm reads the fields as UTC and also fills in tm_wday, which the weekday check below
    // relies on.
    time_t seconds = timegm(&tm);
    // The date found for this step is combined with the fixed 12:34:56, not with its own time, so
    // both sides are given the same fields.
    ASSERT_EQ(DRX_CalcAbsTimeUtc(&date, &noon), DRX_AbsTimeFromTimeT(seconds)) << date.Year << "-" << date.Month;
    ASSERT_EQ(date.DayOfWeek, tm.tm_wday);
  }
}

TEST(AbsTimeTest, FieldsPastTheirRangeCarryOver) {
  struct Case {
    tagDRX_DATE in;
    tagDRX_TIME inTime;
    tagDRX_DATE out;
    tagDRX_TIME outTime;
  };
  // The excess moves up as far as needed: 1000 ms after 23:59:59 on 31 December ends at midnight
  // of the new year. Day 0 means the last day of the month before, so 0 March 2024 is 29 February,
  // and month 13 is January of the next year.
  const Case cases[] = {
      {Date(1900, 2, 29), Time(0, 0, 0), Date(1900, 3, 1), Time(0, 0, 0)},
      {Date(2024, 2, 29), Time(0, 0, 0), Date(2024, 2, 29), Time(0, 0, 0)},
      {Date(2024, 1, 31), Time(25, 0, 0), Date(2024, 2, 1), Time(1, 0, 0)},
      {Date(2024, 13, 1), Time(0, 0, 0), Date(2025, 1, 1), Time(0, 0, 0)},
      {Date(2024, 3, 0), Time(0, 0, 0), Date(2024, 2, 29), Time(0, 0, 0)},
      {Date(2023, 12, 31), Time(23, 59, 59, 1000), Date(2024, 1, 1), Time(0, 0, 0)},
  };
  for (const Case& c : cases) {
    tagDRX_DATE date{};
    tagDRX_TIME time{};
    // The first call accepts the out-of-range fields and the second gives back a real date, so
    // this pair of calls can be used to normalize one.
    ASSERT_EQ(DRX_ConvertAbsTimeUtc(DRX_CalcAbsTimeUtc(&c.in, &c.inTime), &date, &time), 1);
    EXPECT_EQ(date.Year, c.out.Year);
    EXPECT_EQ(date.Month, c.out.Month);
    EXPECT_EQ(date.Day, c.out.Day);
    EXPECT_EQ(time.Hour, c.outTime.Hour);
    EXPECT_EQ(time.Milliseconds, c.outTime.Milliseconds);
  }
}

TEST(AbsTimeTest, LocalConversionsFollowTheZoneAndItsSummerTime) {
  // The expected hours hold only under these zone rules, so the test sets them itself and does not
  // use the machine's zone.
  LocalZone zone(kCentralEurope);
  struct Case {
    tagDRX_DATE utcDate;
    tagDRX_TIME utcTime;
    u16 localHour;
    const char* text;
  };
  // The same UTC hour is 11 in January and 12 in July because of summer time. In the last row, one
  // hour added to 23:30:05 also changes the day, the month and the year.
  const Case cases[] = {
      {Date(2024, 1, 15), Time(10, 0, 0), 11, "2024/01/15 11:00:00"},
      {Date(2024, 7, 15), Time(10, 0, 0), 12, "2024/07/15 12:00:00"},
      {Date(2024, 12, 31), Time(23, 30, 5), 0, "2025/01/01 00:30:05"},
  };
  for (const Case& c : cases) {
    // The added 250 ms must survive both conversions, while the printed text shows whole seconds
    // only.
    u64 abs = DRX_CalcAbsTimeUtc(&c.utcDate, &c.utcTime) + 250 * DRX_ABS_TIME_MILLISECOND;
    tagDRX_DATE date{};
    tagDRX_TIME time{};
    ASSERT_EQ(DRX_ConvertAbsTime(abs, &date, &time), 1);
    EXPECT_EQ(time.Hour, c.localHour);
    EXPECT_EQ(time.Milliseconds, 250);
    EXPECT_EQ(DRX_CalcAbsTime(&date, &time), abs);
    EXPECT_EQ(DRX_FormatAbsTime(abs), c.text);
  }
}

TEST(AbsTimeTest, TimespecAndTimeTConversions) {
  struct timespec value {};
  value.tv_sec = 1700000000;
  value.tv_nsec = 123456789;
  u64 abs = DRX_AbsTimeFromTimespec(value);
  // 1700000000 seconds are 17000000000000000 steps, and 123456789 ns add 1234567 more. The last 89
  // ns are smaller than one step and are dropped, not rounded.
  EXPECT_EQ(abs, DRX_ABS_TIME_UNIX_EPOCH + 17000000001234567ull);
  struct timespec back = DRX_AbsTimeToTimespec(abs);
  EXPECT_EQ(back.tv_sec, 1700000000);
  EXPECT_EQ(back.tv_nsec, 123456700);  // 100-ns resolution
  EXPECT_EQ(DRX_AbsTimeToTimeT(abs), 1700000000);

  struct timespec early {};
  // This is one second below the start of the scale, so both the 100-ns and the nanosecond form
  // give 0.
  early.tv_sec = -11644473601;  // one second before 1601
  EXPECT_EQ(DRX_AbsTimeFromTimespec(early), 0u);
  // Going back, 0 becomes a negative Unix time, so time_t must be signed and wider than 32 bits
  // here.
  EXPECT_EQ(DRX_AbsTimeToTimeT(0), -11644473600);

  // Full resolution: the same scale in nanoseconds, nothing rounded.
  EXPECT_EQ(DRX_AbsTimeNsFromTimespec(value), abs * 100 + 89);
  EXPECT_EQ(DRX_AbsTimeNsFromTimespec(early), 0u);
  struct timespec late {};
  // A u64 holds about 18446744073 seconds in nanoseconds. This time lies 8000000000 + 11644473600
  // = 19644473600 seconds after 1601, so it stops at the maximum instead of wrapping.
  late.tv_sec = 8000000000;  // past 2185: saturates
  EXPECT_EQ(DRX_AbsTimeNsFromTimespec(late), ~0ull);

  tagDRX_DATE marked = Date(1970, 6, 1);
  tagDRX_TIME noon = Time(12, 0, 0);
  EXPECT_EQ(DRX_GetAbsTimeYear(DRX_CalcAbsTimeUtc(&marked, &noon)), 1970u);
}

TEST(AbsTimeTest, NowAgreesWithTheSystemClock) {
  // The clock is read before and after the call, so the result has to lie between the two readings
  // even if a second passes in the middle.
  time_t before = time(nullptr);
  u64 now = DRX_GetAbsTime();
  time_t after = time(nullptr);
  EXPECT_GE(DRX_AbsTimeToTimeT(now), before);
  EXPECT_LE(DRX_AbsTimeToTimeT(now), after);
  const u64 nowNs = DRX_GetAbsTimeNs();
  // Dividing by 100 brings the nanoseconds to the 100-ns scale. The value was read later than now,
  // so it must not be smaller.
  EXPECT_GE(nowNs / 100, now);
  EXPECT_LE(DRX_AbsTimeToTimeT(nowNs / 100), time(nullptr));
}

TEST(TimeTextTest, DurationsPrintClockTimeWithDaysPast24Hours) {
  // Input is in milliseconds and fractions are cut off: 86399999 stays 23:59:59 and does not round
  // up to a day. 90061000 is 86400000 for one day plus 3661000 for 01:01:01. The day part appears
  // only from 24 hours on.
  const std::pair<u64, const char*> cases[] = {
      {0, "00:00:00"},
      {999, "00:00:00"},
      {3661000, "01:01:01"},
      {86399999, "23:59:59"},
      {86400000, "1d 00:00:00"},
      {90061000, "1d 01:01:01"},
      {12ull * 86400000 + 5000, "12d 00:00:05"},
  };
  for (const auto& [ms, text] : cases) {
    EXPECT_EQ(DRX_FormatTime(ms), text);
    char buffer[DRX_MAX_NAME];
    EXPECT_EQ(DRX_FormatTime(ms, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, text);
  }
}

TEST(TimeTextTest, DateOrdersAndSeparators) {
  tagDRX_DATE date = Date(2024, 7, 5);
  tagDRX_TIME time = Time(9, 3, 7);
  struct Case {
    u32 format;
    const char* separator;
    const char* text;
  };
  // Day and month are padded to two digits in each numeric order, which keeps the fields apart
  // even without a separator. A null separator works like an empty one.
  const Case cases[] = {
      {DRX_DATE_FORMAT_YMD, "/", "2024/07/05"}, {DRX_DATE_FORMAT_YMD, "-", "2024-07-05"},
      {DRX_DATE_FORMAT_YMD, "", "20240705"},    {DRX_DATE_FORMAT_MDY, "/", "07/05/2024"},
      {DRX_DATE_FORMAT_DMY, ".", "05.07.2024"}, {DRX_DATE_FORMAT_DMONY, "-", "05-Jul-2024"},
      {DRX_DATE_FORMAT_YMD, nullptr, "20240705"},
  };
  char buffer[DRX_MAX_SHORT];
  for (const Case& c : cases) {
    EXPECT_EQ(DRX_FormatDateString(&date, c.format, c.separator, buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, c.text);
  }
  EXPECT_EQ(DRX_FormatDateString(&date, 4, "/", buffer, sizeof buffer), 0);
  // An unknown format also empties the buffer, so the text of the last row cannot be taken for a
  // result.
  EXPECT_STREQ(buffer, "");

  EXPECT_EQ(DRX_FormatTimeString(&time, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "09:03:07");
  EXPECT_EQ(DRX_FormatTimeStringEx(&time, "", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "090307");
  // The separator given applies to the date alone; the time keeps its colons and one space joins
  // the two.
  EXPECT_EQ(DRX_FormatDateTimeString(&date, &time, DRX_DATE_FORMAT_YMD, "-", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "2024-07-05 09:03:07");

  // A buffer too small keeps what fits and says so.
  char small[5];
  // The full text has ten characters, and five bytes hold "2024" and the terminator.
  EXPECT_EQ(DRX_FormatDateString(&date, DRX_DATE_FORMAT_YMD, "/", small, sizeof small), 0);
  EXPECT_STREQ(small, "2024");
}

TEST(TimeTextTest, CurrentDateAndTimeTextsHaveTheirShapes) {
  // Shape only: digits where digits go and the separators given.
  auto matches = [](const std::string& text, const std::string& shape) {
    // Comparing the lengths first keeps every index in the loop inside both texts.
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
      // A "9" in the shape stands for any digit; every other character must match exactly. The
      // current time is unknown to the test, so no value is compared.
      if (shape[i] == '9' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i]) return false;
    }
    return true;
  };
  char buffer[DRX_MAX_NAME];
  ASSERT_EQ(DRX_GetDateString(buffer, sizeof buffer), 1);
  EXPECT_TRUE(matches(buffer, "9999/99/99")) << buffer;
  ASSERT_EQ(DRX_GetTimeString(buffer, sizeof buffer), 1);
  EXPECT_TRUE(matches(buffer, "99:99:99")) << buffer;
  ASSERT_EQ(DRX_GetDateStringEx(buffer, sizeof buffer, "-"), 1);
  EXPECT_TRUE(matches(buffer, "9999-99-99")) << buffer;
  ASSERT_EQ(DRX_GetDateTimeStringEx(buffer, sizeof buffer, "-", ":"), 1);
  EXPECT_TRUE(matches(buffer, "9999-99-99 99:99:99")) << buffer;
  // The two separators are independent: with an empty one for the time, its six digits run
  // together while the date keeps its dashes.
  ASSERT_EQ(DRX_GetDateTimeStringEx(buffer, sizeof buffer, "-", ""), 1);
  EXPECT_TRUE(matches(buffer, "9999-99-99 999999")) << buffer;
}

TEST(TimeTextTest, MonthNames) {
  EXPECT_STREQ(DRX_GetMonthName(1), "Jan");
  EXPECT_STREQ(DRX_GetMonthName(12), "Dec");
  // A month outside 1 to 12 gives the text "INV", not a null pointer, so the result can be printed
  // without a check.
  EXPECT_STREQ(DRX_GetMonthName(0), "INV");
  EXPECT_STREQ(DRX_GetMonthName(13), "INV");
  for (u32 month = 1; month <= 12; ++month) EXPECT_EQ(DRX_GetMonthNumber(DRX_GetMonthName(month)), month);
  // The lookup is case-sensitive. An unknown name or a null pointer gives 0, which is no month
  // number and so can serve as the failure value.
  EXPECT_EQ(DRX_GetMonthNumber("jan"), 0u);
  EXPECT_EQ(DRX_GetMonthNumber(nullptr), 0u);
}
