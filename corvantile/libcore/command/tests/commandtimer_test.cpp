// When a command starts by itself: timer periods, schedule due times in a fixed time zone
// across daylight-saving changes, the time-left texts, CalcTimeLeft's single reset, due times
// on a clock held still (never before their time, an occurrence used up once), and the
// change monitor counting changes on a real directory tree.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/local_zone.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/commandtimer.h"
#include "libcore/command/synccommand.h"
#include "libcore/command/tests/timer_clock.h"
#include "libkrl/krl_fsmon.h"

namespace {

namespace fs = std::filesystem;

// Central European time with its rules written out, so no time-zone data is needed:
// summer time from the last Sunday of March 02:00 to the last Sunday of October 03:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

class CommandTimerZone : public ::testing::Test {
 protected:
  drx_test::LocalZone zone_{kBerlin};

  // A local time that exists exactly once.
  static u64 Local(u16 year, u16 month, u16 day, u16 hour, u16 minute, u16 second = 0) {
    tagDRX_DATE date{year, month, day, 0};
    tagDRX_TIME time{hour, minute, second, 0};
    return DRX_CalcAbsTime(&date, &time);
  }
  static u64 Utc(u16 year, u16 month, u16 day, u16 hour, u16 minute, u16 second = 0) {
    tagDRX_DATE date{year, month, day, 0};
    tagDRX_TIME time{hour, minute, second, 0};
    return DRX_CalcAbsTimeUtc(&date, &time);
  }
  static std::string Shown(u64 absTime) { return DRX_FormatAbsTime(absTime); }

 private:
};

TEST(CommandTimer, PeriodsAndTimeValueZero) {
  struct Case {
    u32 value;
    u32 units;
    u64 expected;
  } cases[] = {
      {0, DRX_TIME_UNITS_MIN, DRX_ABS_TIME_MINUTE},      {5, DRX_TIME_UNITS_MIN, 5 * DRX_ABS_TIME_MINUTE},
      {0, DRX_TIME_UNITS_HOUR, DRX_ABS_TIME_HOUR},       {3, DRX_TIME_UNITS_HOUR, 3 * DRX_ABS_TIME_HOUR},
      {0, DRX_TIME_UNITS_SECOND, 10 * DRX_ABS_TIME_SECOND}, {5, DRX_TIME_UNITS_SECOND, 10 * DRX_ABS_TIME_SECOND},
      {45, DRX_TIME_UNITS_SECOND, 45 * DRX_ABS_TIME_SECOND}, {1, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DRX_CalcTimerPeriod(c.value, c.units), c.expected) << c.value << " " << c.units;
  }
  // The largest period does not wrap around the scale.
  const u64 end = std::numeric_limits<u64>::max();
  EXPECT_EQ(DRX_CalcTimerDueTime(end - 5, 0xFFFFFFFFu, DRX_TIME_UNITS_HOUR), end);
  EXPECT_EQ(DRX_CalcTimerDueTime(1000, 1, 7), 0u);
}

TEST_F(CommandTimerZone, ScheduleDueTimes) {
  struct Case {
    const char* what;
    u64 now;
    u32 mode;
    tagDRX_TIME at;
    u64 expected;
  } cases[] = {
      // Every day.
      {"later today", Local(2024, 7, 10, 12, 0), 0, {12, 1, 0, 0}, Local(2024, 7, 10, 12, 1)},
      {"passed today: tomorrow", Local(2024, 7, 10, 12, 0), 0, {11, 59, 0, 0}, Local(2024, 7, 11, 11, 59)},
      {"exactly now: tomorrow", Local(2024, 7, 10, 12, 0), 0, {12, 0, 0, 0}, Local(2024, 7, 11, 12, 0)},
      {"over the year's end", Local(2024, 12, 31, 23, 0), 0, {6, 0, 0, 0}, Local(2025, 1, 1, 6, 0)},
      // 2024-07-10 is a Wednesday (mode 4).
      {"today's weekday, later", Local(2024, 7, 10, 12, 0), 4, {13, 0, 0, 0}, Local(2024, 7, 10, 13, 0)},
      {"today's weekday, passed", Local(2024, 7, 10, 12, 0), 4, {11, 0, 0, 0}, Local(2024, 7, 17, 11, 0)},
      {"Thursday", Local(2024, 7, 10, 12, 0), 5, {9, 0, 0, 0}, Local(2024, 7, 11, 9, 0)},
      {"Sunday", Local(2024, 7, 10, 12, 0), 1, {9, 0, 0, 0}, Local(2024, 7, 14, 9, 0)},
      {"Tuesday", Local(2024, 7, 10, 12, 0), 3, {9, 0, 0, 0}, Local(2024, 7, 16, 9, 0)},
      // Summer time starts 2024-03-31 at 02:00 (01:00 UTC): 07:00 stays 07:00, 23 hours on.
      {"into summer time", Local(2024, 3, 30, 8, 0), 0, {7, 0, 0, 0}, Utc(2024, 3, 31, 5, 0)},
      {"weekly into summer time", Local(2024, 3, 24, 8, 0), 1, {7, 0, 0, 0}, Utc(2024, 3, 31, 5, 0)},
      // ... and ends 2024-10-27 at 03:00 (01:00 UTC): 07:00 is 25 hours on.
      {"out of summer time", Local(2024, 10, 26, 8, 0), 0, {7, 0, 0, 0}, Utc(2024, 10, 27, 6, 0)},
      // 02:30 does not exist on 2024-03-31: the first valid time after it, 03:00 CEST.
      {"in the gap", Local(2024, 3, 30, 12, 0), 0, {2, 30, 0, 0}, Utc(2024, 3, 31, 1, 0)},
      // 02:30 happens twice on 2024-10-27: the first one (CEST) ...
      {"repeated hour", Local(2024, 10, 26, 12, 0), 0, {2, 30, 0, 0}, Utc(2024, 10, 27, 0, 30)},
      // ... and once it has run, the next is the day after, not the second 02:30.
      {"after the first of two", Utc(2024, 10, 27, 0, 31), 0, {2, 30, 0, 0}, Local(2024, 10, 28, 2, 30)},
  };
  for (const Case& c : cases) {
    const u64 due = DRX_CalcScheduleDueTime(c.now, c.mode, &c.at);
    EXPECT_EQ(due, c.expected) << c.what << ": got " << Shown(due) << ", wanted " << Shown(c.expected);
  }
  const tagDRX_TIME noon{12, 0, 0, 0};
  const tagDRX_TIME bad{24, 0, 0, 0};
  EXPECT_EQ(DRX_CalcScheduleDueTime(Local(2024, 7, 10, 12, 0), 8, &noon), 0u);
  EXPECT_EQ(DRX_CalcScheduleDueTime(Local(2024, 7, 10, 12, 0), 0, &bad), 0u);
}

TEST_F(CommandTimerZone, LocalTimesAroundChanges) {
  tagDRX_DATE spring{2024, 3, 31, 0};
  tagDRX_DATE autumn{2024, 10, 27, 0};
  tagDRX_TIME before{1, 59, 59, 0};
  tagDRX_TIME gapEnd{3, 0, 0, 0};
  tagDRX_TIME repeatedEnd{2, 59, 59, 0};
  EXPECT_EQ(DRX_CalcLocalTime(&spring, &before), Utc(2024, 3, 31, 0, 59, 59));
  EXPECT_EQ(DRX_CalcLocalTime(&spring, &gapEnd), Utc(2024, 3, 31, 1, 0));
  EXPECT_EQ(DRX_CalcLocalTime(&autumn, &repeatedEnd), Utc(2024, 10, 27, 0, 59, 59));
  tagDRX_DATE leap = DRX_AddDays(tagDRX_DATE{2024, 2, 28, 0}, 2);
  EXPECT_EQ(leap.Month, 3);
  EXPECT_EQ(leap.Day, 1);
  EXPECT_EQ(leap.DayOfWeek, 5);  // a Friday
}

TEST(CommandTimer, TimeLeftTexts) {
  struct Case {
    u64 seconds;
    const char* text;
  } cases[] = {
      {90061, "1 Day, 1 Hour"},        {86401, "1 Day, 0 Hours"},   {180000, "2 Days, 2 Hours"},
      {86400, "24 Hours, 0 Mins"},     {7260, "2 Hours, 1 Min"},    {3600, "60 Mins, 0 Secs"},
      {61, "1 Min, 1 Sec"},            {60, "60 Secs"},             {1, "1 Sec"},
      {0, "0 Secs"},
  };
  for (const Case& c : cases) EXPECT_EQ(DRX_FormatTimeLeft(c.seconds), c.text) << c.seconds;

  DRX_SyncCommand command(nullptr);
  char small[6];
  EXPECT_EQ(command.FormatAbsTime(90061, small, sizeof small), 1);
  EXPECT_STREQ(small, "1 Day");
}

TEST(CommandTimer, ResetTimeOfTheTimer) {
  DRX_SyncCommand command(nullptr);
  command.SetTimeSync(1);
  command.SetTimeValue(5);
  ASSERT_TRUE(command.SetTimeUnits(DRX_TIME_UNITS_SECOND));
  const u64 before = DRX_GetAbsTime();
  ASSERT_EQ(command.ResetTime(), 1);
  const u64 after = DRX_GetAbsTime();
  EXPECT_EQ(command.GetTimeValue(), 10u);  // raised, as the member itself
  EXPECT_GE(command.GetAbsStartTime(), before + 10 * DRX_ABS_TIME_SECOND);
  EXPECT_LE(command.GetAbsStartTime(), after + 10 * DRX_ABS_TIME_SECOND);

  // Neither timer nor schedule: nothing moves.
  DRX_SyncCommand passive(nullptr);
  passive.SetAbsStartTime(42);
  EXPECT_EQ(passive.ResetTime(), 1);
  EXPECT_EQ(passive.GetAbsStartTime(), 42u);
}

TEST(CommandTimer, CalcTimeLeftResetsAtMostOnce) {
  const u64 now = DRX_GetAbsTime();
  u64 seconds = 99;

  DRX_SyncCommand command(nullptr);
  command.SetTimeSync(1);
  command.SetTimeValue(30);
  // Missed by five minutes: still due.
  command.SetAbsStartTime(now - 5 * DRX_ABS_TIME_MINUTE);
  ASSERT_EQ(command.CalcTimeLeft(&seconds), 1);
  EXPECT_EQ(seconds, 0u);
  EXPECT_EQ(command.IsTimeReady(), 1);
  // Missed by twenty minutes: moved forward by one period first.
  command.SetAbsStartTime(now - 20 * DRX_ABS_TIME_MINUTE);
  ASSERT_EQ(command.CalcTimeLeft(&seconds), 1);
  EXPECT_GE(seconds, 29u * 60);
  EXPECT_LE(seconds, 30u * 60);
  EXPECT_EQ(command.IsTimeReady(), 0);

  // A due time that cannot be moved fails instead of looping.
  DRX_SyncCommand stuck(nullptr);
  stuck.SetAbsStartTime(now - DRX_ABS_TIME_HOUR);
  EXPECT_EQ(stuck.CalcTimeLeft(&seconds), 0);
  EXPECT_EQ(stuck.IsTimeReady(), 0);
}

// On a clock held still: a due time even 100 ns ahead is a second away (the seconds left
// round up), so a command starts neither early nor more than once before its time; at its
// time and up to the grace after it, it is due.
TEST(CommandTimer, DueOnlyAtItsTime) {
  constexpr u64 kSecond = DRX_ABS_TIME_SECOND;
  const u64 due = 133650000000000000ull;  // a day in 2024, on a whole second
  struct Case {
    const char* what;
    u64 now;
    u64 left;
  } cases[] = {
      {"1.1 s ahead", due - kSecond - kSecond / 10, 2},
      {"1.0 s ahead", due - kSecond, 1},
      {"0.9 s ahead", due - kSecond * 9 / 10, 1},
      {"0.1 s ahead", due - kSecond / 10, 1},
      {"100 ns ahead", due - 1, 1},
      {"at its time", due, 0},
      {"0.5 s late", due + kSecond / 2, 0},
      {"the whole grace late", due + DRX_TIMER_GRACE_SECONDS * kSecond, 0},
  };
  DRX_HeldTimerClock clock(due);
  DRX_SyncCommand command(nullptr);
  command.SetTimeSync(1);
  command.SetTimeValue(30);
  ASSERT_TRUE(command.SetTimeUnits(DRX_TIME_UNITS_SECOND));
  for (const Case& c : cases) {
    clock.Set(c.now);
    command.SetAbsStartTime(due);
    u64 left = 99;
    ASSERT_EQ(command.CalcTimeLeft(&left), 1) << c.what;
    EXPECT_EQ(left, c.left) << c.what;
    EXPECT_EQ(command.IsTimeReady(), c.left == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(command.GetAbsStartTime(), due) << c.what;
  }
}

// An occurrence that started a run is used up: the next due time is strictly later, also
// when the run ends before the clock has passed it or after the clock went back within one
// round of the timer or schedule. A change of the settings, or a clock set back further (a
// wrong clock corrected), lets it go: the command is never stalled waiting for it, and its
// next due time still lies ahead of the clock.
TEST_F(CommandTimerZone, ATakenDueTimeNeverComesAgain) {
  const u64 noon = Local(2024, 7, 31, 12, 0);  // a Wednesday
  constexpr u64 kSecond = DRX_ABS_TIME_SECOND;
  constexpr u64 kHour = DRX_ABS_TIME_HOUR;
  using Edit = std::function<void(DRX_SyncCommand*)>;
  const Edit daily = [](DRX_SyncCommand* c) {
    c->SetSchedSync(1);
    ASSERT_TRUE(c->SetSchedTime(12, 0, 0));
  };
  const Edit wednesdays = [](DRX_SyncCommand* c) {
    c->SetSchedSync(1);
    ASSERT_TRUE(c->SetSchedMode(4));
    ASSERT_TRUE(c->SetSchedTime(12, 0, 0));
  };
  const Edit every30s = [](DRX_SyncCommand* c) {
    c->SetTimeSync(1);
    c->SetTimeValue(30);
    ASSERT_TRUE(c->SetTimeUnits(DRX_TIME_UNITS_SECOND));
  };
  // After the start, the clock is set to `clock`, `edit` changes the settings, and then the
  // run ends (ResetTime) or, with `polled`, the task manager only asks for the time left.
  struct Case {
    const char* what;
    Edit plan;
    u64 next;  // after the start at noon
    u64 clock;
    Edit edit;
    bool polled;
    u64 due;
  } cases[] = {
      {"daily, run ends an hour back", daily, Local(2024, 8, 1, 12, 0), noon - kHour, nullptr, false,
       Local(2024, 8, 1, 12, 0)},
      {"daily, 23 hours back", daily, Local(2024, 8, 1, 12, 0), noon - 23 * kHour, nullptr, false,
       Local(2024, 8, 1, 12, 0)},
      {"daily, 2 days back", daily, Local(2024, 8, 1, 12, 0), Local(2024, 7, 29, 11, 0), nullptr, false,
       Local(2024, 7, 29, 12, 0)},
      {"daily, 2 days back, polled", daily, Local(2024, 8, 1, 12, 0), Local(2024, 7, 29, 11, 0), nullptr, true,
       Local(2024, 7, 29, 12, 0)},
      // Edited as the server edits: a copy changed, then copied back.
      {"daily, an hour back, time edited", daily, Local(2024, 8, 1, 12, 0), noon - kHour,
       [](DRX_SyncCommand* c) {
         std::unique_ptr<DRX_SyncCommand> copy(c->Clone());
         ASSERT_TRUE(copy != nullptr && copy->SetSchedTime(12, 30, 0));
         ASSERT_EQ(c->SetContent(copy.get()), 1);
       },
       false, Local(2024, 7, 31, 12, 30)},
      {"weekly, 6 days back", wednesdays, Local(2024, 8, 7, 12, 0), Local(2024, 7, 25, 12, 0), nullptr, false,
       Local(2024, 8, 7, 12, 0)},
      {"weekly, 8 days back, polled", wednesdays, Local(2024, 8, 7, 12, 0), Local(2024, 7, 23, 11, 0), nullptr, true,
       Local(2024, 7, 24, 12, 0)},
      {"every 30 s, 20 s back", every30s, noon + 30 * kSecond, noon - 20 * kSecond, nullptr, false,
       noon + 30 * kSecond},
      {"every 30 s, 20 s back, polled", every30s, noon + 30 * kSecond, noon - 20 * kSecond, nullptr, true,
       noon + 30 * kSecond},
      {"every 30 s, an hour back", every30s, noon + 30 * kSecond, noon - kHour, nullptr, false,
       noon - kHour + 30 * kSecond},
      {"every 30 s, an hour back, polled", every30s, noon + 30 * kSecond, noon - kHour, nullptr, true,
       noon - kHour + 30 * kSecond},
      {"every 30 s, 20 s back, period edited", every30s, noon + 30 * kSecond, noon - 20 * kSecond,
       [](DRX_SyncCommand* c) { c->SetTimeValue(40); }, false, noon + 20 * kSecond},
      {"every 30 s, 20 s back, monitor edited", every30s, noon + 30 * kSecond, noon - 20 * kSecond,
       [](DRX_SyncCommand* c) { c->SetMonitorThreshold(5); }, false, noon + 10 * kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DRX_HeldTimerClock clock(noon - kHour);
    DRX_SyncCommand command(nullptr);
    c.plan(&command);
    command.SetAbsStartTime(noon);
    clock.Set(noon);
    ASSERT_EQ(command.IsTimeReady(), 1);
    ASSERT_EQ(command.TakeDueTime(), 1);
    EXPECT_EQ(command.GetAbsStartTime(), c.next) << Shown(command.GetAbsStartTime());
    EXPECT_EQ(command.IsTimeReady(), 0);
    clock.Set(c.clock);
    if (c.edit) c.edit(&command);
    if (!c.polled) {
      ASSERT_EQ(command.ResetTime(), 1);
    }
    u64 left = 0;
    ASSERT_EQ(command.CalcTimeLeft(&left), 1);
    EXPECT_EQ(command.GetAbsStartTime(), c.due) << Shown(command.GetAbsStartTime());
    EXPECT_GT(left, 0u);
  }
}

TEST(CommandTimer, StatusString) {
  char text[64];
  DRX_SyncCommand command(nullptr);
  EXPECT_EQ(command.BuildStatusString(text, sizeof text), 1);
  EXPECT_STREQ(text, "NA");  // neither timer nor schedule

  command.SetTimeSync(1);
  command.SetTimeValue(3);
  ASSERT_TRUE(command.SetTimeUnits(DRX_TIME_UNITS_HOUR));
  command.SetAbsStartTime(DRX_GetAbsTime() + 2 * DRX_ABS_TIME_HOUR + 30 * DRX_ABS_TIME_SECOND);
  EXPECT_EQ(command.BuildStatusString(text, sizeof text), 1);
  EXPECT_STREQ(text, "2 Hours, 0 Mins");

  ASSERT_TRUE(command.SetCommandStatus(DRX_COMMAND_PASSIVE));
  EXPECT_EQ(command.BuildStatusString(text, sizeof text), 1);
  EXPECT_STREQ(text, "NA");

  // A due time missed by more than the grace, or out of reach after the clock went back:
  // the status shows the next occurrence but stores nothing (readers share a lock); the
  // task manager's CalcTimeLeft is what moves it on.
  ASSERT_TRUE(command.SetCommandStatus(DRX_COMMAND_ACTIVE));
  const u64 now = 133650000000000000ull;
  DRX_HeldTimerClock clock(now);
  for (const u64 stored : {now - DRX_ABS_TIME_HOUR, now + 5 * DRX_ABS_TIME_HOUR}) {
    command.SetAbsStartTime(stored);
    EXPECT_EQ(command.BuildStatusString(text, sizeof text), 1);
    EXPECT_STREQ(text, "3 Hours, 0 Mins");
    EXPECT_EQ(command.GetAbsStartTime(), stored) << "the status moved the stored due time";
    u64 seconds = 0;
    ASSERT_EQ(command.CalcTimeLeft(&seconds), 1);
    EXPECT_EQ(seconds, 3u * 3600);
    EXPECT_EQ(command.GetAbsStartTime(), now + 3 * DRX_ABS_TIME_HOUR);
  }
}

TEST_F(CommandTimerZone, ResetTimeOfTheSchedule) {
  DRX_SyncCommand command(nullptr);
  command.SetSchedSync(1);
  // Two minutes from now, seconds cut (past midnight that is tomorrow's time, due as well).
  const u64 now = DRX_GetAbsTime();
  ASSERT_TRUE(command.SetSchedMode(0));
  tagDRX_DATE date{};
  tagDRX_TIME soon{};
  ASSERT_TRUE(DRX_ConvertAbsTime(now + 2 * DRX_ABS_TIME_MINUTE, &date, &soon));
  ASSERT_TRUE(command.SetSchedTime(soon.Hour, soon.Minute, 0));
  ASSERT_EQ(command.ResetTime(), 1);
  EXPECT_GT(command.GetAbsStartTime(), now);
  EXPECT_LE(command.GetAbsStartTime(), now + 2 * DRX_ABS_TIME_MINUTE);
  u64 seconds = 0;
  ASSERT_EQ(command.CalcTimeLeft(&seconds), 1);
  EXPECT_LE(seconds, 120u);
}

// ---- change monitor ----

class CommandMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"src1", "dst1", "src2", "dst2"}) tree_.Dir(dir);
  }

  std::string Dir(const char* name) const { return root_ + "/" + name; }
  void Touch(const std::string& path) const { std::ofstream(path) << "x"; }

  // Waits (at most 5 s) until the command has counted at least `count` changes.
  static bool WaitForChanges(DRX_SyncCommand& command, u32 count) {
    for (int i = 0; i < 500; ++i) {
      if (command.GetMonitorChanges() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return command.GetMonitorChanges() >= count;
  }

  // Waits (at most 3 s) until no change has come for 150 ms, so that the events of earlier
  // writes are all counted before a test resets the count.
  static void WaitQuiet(DRX_SyncCommand& command) {
    u32 last = command.GetMonitorChanges();
    int quiet = 0;
    for (int i = 0; i < 300 && quiet < 15; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const u32 now = command.GetMonitorChanges();
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
  }

  drx_test::TempTree tree_;
  const std::string root_ = tree_.Root();
};

TEST_F(CommandMonitor, CountsChangesOfTheWatchedSide) {
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(command.AddSyncPair(Dir("src1").c_str(), Dir("dst1").c_str(), 0, nullptr));
  ASSERT_TRUE(command.AddSyncPair(Dir("src2").c_str(), Dir("dst2").c_str(), 0, nullptr));
  ASSERT_EQ(command.StartMonitor(), 1);
  EXPECT_EQ(command.IsMonitorActive(), 1);
  EXPECT_LE(command.GetMonitorProcessTime(), 1u);

  Touch(Dir("src1") + "/a");
  Touch(Dir("src2") + "/b");
  fs::create_directories(Dir("src1") + "/sub");
  ASSERT_TRUE(WaitForChanges(command, 3)) << command.GetMonitorChanges();
  // A new subdirectory is watched as well.
  const u32 counted = command.GetMonitorChanges();
  Touch(Dir("src1") + "/sub/c");
  ASSERT_TRUE(WaitForChanges(command, counted + 1));

  // Started twice: the monitors run once and the count goes on.
  const u32 before = command.GetMonitorChanges();
  EXPECT_EQ(command.StartMonitor(), 1);
  EXPECT_GE(command.GetMonitorChanges(), before);

  // Destinations are not watched in mode SRC.
  WaitQuiet(command);
  ASSERT_EQ(command.ResetMonitor(0), 1);
  EXPECT_EQ(command.GetMonitorChanges(), 0u);
  Touch(Dir("dst1") + "/ignored");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(command.GetMonitorChanges(), 0u);

  ASSERT_EQ(command.StopMonitor(), 1);
  EXPECT_EQ(command.IsMonitorActive(), 0);
  EXPECT_EQ(command.GetMonitorProcessTime(), 0u);
  Touch(Dir("src1") + "/after-stop");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(command.GetMonitorChanges(), 0u);
}

// The settling time after the monitor starts, on a clock held at T and then set back while
// the changes wait (the task manager asks on each pass): a clock set back by any amount
// delays the start by the settling time at most, and never skips it.
TEST_F(CommandMonitor, AClockSetBackDelaysAStartByTheSettlingTimeAtMost) {
  constexpr u64 kSettle = 3;  // seconds, as the task manager waits
  const u64 t = DRX_GetAbsTime();
  const struct {
    const char* what;
    u64 back;
  } rows[] = {
      {"not set back", 0},
      {"set back 1 s", DRX_ABS_TIME_SECOND},
      {"set back 10 min", 10 * DRX_ABS_TIME_MINUTE},
      {"set back 1 day", 24 * DRX_ABS_TIME_HOUR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DRX_HeldTimerClock clock(t);
    DRX_SyncCommand command(nullptr);
    ASSERT_TRUE(command.AddSyncPair(Dir("src1").c_str(), Dir("dst1").c_str(), 0, nullptr));
    ASSERT_EQ(command.StartMonitor(), 1);
    const u64 setBack = t - row.back;
    clock.Set(setBack);
    EXPECT_EQ(command.GetMonitorProcessTime(), 0u);
    clock.Set(setBack + (kSettle - 1) * DRX_ABS_TIME_SECOND);
    EXPECT_EQ(command.GetMonitorProcessTime(), kSettle - 1);
    clock.Set(setBack + kSettle * DRX_ABS_TIME_SECOND);
    EXPECT_EQ(command.GetMonitorProcessTime(), kSettle);
    command.StopMonitor();
  }
}

TEST_F(CommandMonitor, ResetAfterSyncKeepsTheCountWithSNMR) {
  DRX_SyncCommand command(nullptr);
  command.MonitorCallback(nullptr);
  command.MonitorCallback(nullptr);
  ASSERT_EQ(command.GetMonitorChanges(), 2u);
  ASSERT_EQ(command.ResetMonitor(1), 1);
  EXPECT_EQ(command.GetMonitorChanges(), 0u);

  command.SetCopyMetaData(command.GetCopyMetaData() | DRX_COPY_FLAG_SNMR);
  command.MonitorCallback(nullptr);
  ASSERT_EQ(command.ResetMonitor(1), 1);
  EXPECT_EQ(command.GetMonitorChanges(), 1u);
  ASSERT_EQ(command.ResetMonitor(0), 1);
  EXPECT_EQ(command.GetMonitorChanges(), 0u);
}

TEST_F(CommandMonitor, LostEventsReachAnyThreshold) {
  DRX_SyncCommand command(nullptr);
  tagDRX_FSMON_CHANGE change{};
  change.Action = DRX_FSMON_ACTION_ADDED;
  change.Weight = 1;
  command.MonitorCallback(&change);
  change.Action = DRX_FSMON_ACTION_OVERFLOW;
  change.Weight = DRX_FSMON_ALL_CHANGES;
  command.MonitorCallback(&change);
  EXPECT_EQ(command.GetMonitorChanges(), 0xFFFFFFFFu);
  change.Weight = 1;
  command.MonitorCallback(&change);
  EXPECT_EQ(command.GetMonitorChanges(), 0xFFFFFFFFu);
}

TEST_F(CommandMonitor, MissingDirectoryStopsTheMonitorsStartedBefore) {
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(command.SetMonitorMode(DRX_MONITOR_MODE_DST));
  ASSERT_TRUE(command.AddSyncPair(Dir("src1").c_str(), Dir("dst1").c_str(), 0, nullptr));
  ASSERT_TRUE(command.AddSyncPair(Dir("src2").c_str(), Dir("missing").c_str(), 0, nullptr));
  DRX_ReportCapture capture;
  EXPECT_EQ(command.StartMonitor(), 0);
  EXPECT_EQ(command.IsMonitorActive(), 0);
  EXPECT_TRUE(capture.Has(DRX_LEVEL_ERROR, "Cannot start disk change monitor."));
  EXPECT_TRUE(capture.Has(DRX_LEVEL_ERROR, "Directory does not exist - " + Dir("missing")));
  Touch(Dir("dst1") + "/not-counted");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(command.GetMonitorChanges(), 0u);
}

TEST_F(CommandMonitor, BothSidesAndEnvironmentReferences) {
  setenv("CMDMON_TEST_DIR", root_.c_str(), 1);
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(command.SetMonitorMode(DRX_MONITOR_MODE_ALL));
  ASSERT_TRUE(command.AddSyncPair("%CMDMON_TEST_DIR%/src1", "%CMDMON_TEST_DIR%/dst1", 0, nullptr));
  ASSERT_EQ(command.StartMonitor(), 1);
  Touch(Dir("src1") + "/a");
  ASSERT_TRUE(WaitForChanges(command, 1));
  const u32 counted = command.GetMonitorChanges();
  Touch(Dir("dst1") + "/b");
  EXPECT_TRUE(WaitForChanges(command, counted + 1));
  command.StopMonitor();
  unsetenv("CMDMON_TEST_DIR");

  // A command without pairs becomes active with nothing to watch.
  DRX_SyncCommand empty(nullptr);
  EXPECT_EQ(empty.StartMonitor(), 1);
  EXPECT_EQ(empty.IsMonitorActive(), 1);
}

}  // namespace
