// The task manager's automatic starts on a clock held still, with real runs on a temporary
// tree: a timer, a daily and a weekly schedule and a change monitor each start their command
// once per occurrence, never before its time, whether the run is shorter than a second or
// longer than the period; the next due time after a run is strictly later than the one that
// ran; a change of the command at its due second keeps that occurrence.
#include <gtest/gtest.h>

#include <functional>
#include <shared_mutex>
#include <string>

#include "corvans/service/commandservice.h"
#include "corvans/tests/task_fixture.h"
#include "libbase/drx_time.h"
#include "libbase/testing/local_zone.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/tests/timer_clock.h"
#include "libcore/config/syncconfiguser.h"

namespace {

constexpr u64 kSecond = DRX_ABS_TIME_SECOND;

class TaskManagerAutoStartTest : public DRX_TaskFixture {
 protected:
  void SetUp() override {
    DRX_TaskFixture::SetUp();
    if (HasFatalFailure()) return;
    MakeFile("a.txt");
    ASSERT_TRUE(manager_->Start());
  }

  // A local time (summer time in Berlin: no change near the dates used).
  static u64 Local(u16 year, u16 month, u16 day, u16 hour, u16 minute, u16 second) {
    tagDRX_DATE date{year, month, day, 0};
    tagDRX_TIME time{hour, minute, second, 0};
    return DRX_CalcAbsTime(&date, &time);
  }

  // Adds a command with a destination of its own whose every run waits at its pre-sync
  // action until the test opens its gate (OpenGate), so that the clock can be moved while
  // it runs. `plan` sets when it starts; its due time is computed on the held clock.
  u32 AddGated(const std::string& name, const std::function<void(DRX_SyncCommand*)>& plan) {
    const std::string gate = tree_.Path("gate_" + name);
    return Add(
        name,
        [&](DRX_SyncCommand* command) {
          command->SetExecutePreSyncAction(1);
          command->SetPreSyncAction(
              ("while [ ! -e '" + gate + "' ]; do sleep 0.02; done; rm -f '" + gate + "'").c_str());
          plan(command);
          if (command->GetTimeSync() || command->GetSchedSync()) command->ResetTime();
        },
        1, tree_.Dir("dst_" + name));
  }

  // Lets the run that waits at its gate go on and waits for its end.
  void EndRun(u32 id, const std::string& name) {
    ASSERT_TRUE(WaitState(id, DRX_PROCESS_RUNNING));
    tree_.File("gate_" + name);
    ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED)) << name;
  }

  // Returns once the manager thread has made at least one whole pass of automatic starts
  // after the call: each handled request is followed by a pass, so the second request is
  // taken only after the first one's pass has ended.
  void Pass(u32 id) {
    for (int i = 0; i < 2; ++i) Post(DRX_TASK_CMD_GET_ERRORS, id);
  }

  int Starts(const std::string& name) const {
    int starts = 0;
    for (const std::string& text : reports_.Texts()) starts += text == "Auto Start Command: " + name ? 1 : 0;
    return starts;
  }
  bool WaitStarts(const std::string& name, int count) {
    return WaitFor([&] { return Starts(name) >= count; });
  }

  template <typename Visit>
  void WithCommand(u32 id, Visit visit) {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommandList()->GetCommand(id, &command));
    visit(command);
  }
  u64 Due(u32 id) {
    u64 due = 0;
    WithCommand(id, [&](DRX_SyncCommand* command) { due = command->GetAbsStartTime(); });
    return due;
  }

  // Before the manager's thread starts, and after it ends.
  drx_test::LocalZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
  // A Monday.
  const u64 start_ = Local(2024, 7, 29, 11, 59, 50);
  DRX_HeldTimerClock clock_{start_};
  DRX_ReportCapture reports_;
};

TEST_F(TaskManagerAutoStartTest, EachOccurrenceStartsItsCommandOnceAndNeverEarly) {
  struct Plan {
    const char* name;
    std::function<void(DRX_SyncCommand*)> set;
    u64 period;  // of the timer, or the days between two occurrences of the schedule
    bool timer;  // a timer's next time counts from the run's end, a schedule's does not
  };
  auto timer = [](u32 value, u32 units) {
    return [=](DRX_SyncCommand* command) {
      command->SetTimeSync(1);
      command->SetTimeValue(value);
      ASSERT_TRUE(command->SetTimeUnits(units));
    };
  };
  auto schedule = [](u32 mode) {
    return [=](DRX_SyncCommand* command) {
      command->SetSchedSync(1);
      ASSERT_TRUE(command->SetSchedMode(mode));
      ASSERT_TRUE(command->SetSchedTime(12, 0, 0));
    };
  };
  const Plan plans[] = {
      {"Seconds", timer(30, DRX_TIME_UNITS_SECOND), 30 * kSecond, true},
      {"Minutes", timer(5, DRX_TIME_UNITS_MIN), 5 * DRX_ABS_TIME_MINUTE, true},
      {"Hours", timer(2, DRX_TIME_UNITS_HOUR), 2 * DRX_ABS_TIME_HOUR, true},
      {"Daily", schedule(0), DRX_ABS_TIME_DAY, false},
      // Wednesdays: the first at the end of July, the next ones in August.
      {"Weekly", schedule(4), 7 * DRX_ABS_TIME_DAY, false},
  };
  for (const Plan& plan : plans) {
    SCOPED_TRACE(plan.name);
    clock_.Set(start_);
    const u32 id = AddGated(plan.name, plan.set);
    const u64 first = Due(id);
    ASSERT_GT(first, start_);
    if (!plan.timer) {
      EXPECT_EQ(first, Local(2024, 7, plan.name == std::string("Daily") ? 29 : 31, 12, 0, 0));
    }

    // Not before its time: 1.0, 0.9 and 0.1 s ahead it does not start.
    for (u64 ahead : {kSecond, kSecond * 9 / 10, kSecond / 10}) {
      clock_.Set(first - ahead);
      Pass(id);
    }
    EXPECT_EQ(Starts(plan.name), 0);

    // At its time: one start. The run ends 0.3 s later, before the clock reaches the next
    // second; the occurrence does not start it again.
    clock_.Set(first);
    ASSERT_TRUE(WaitStarts(plan.name, 1));
    clock_.Set(first + kSecond * 3 / 10);
    EndRun(id, plan.name);
    Pass(id);
    EXPECT_EQ(Starts(plan.name), 1);
    const u64 second = Due(id);
    EXPECT_EQ(second, plan.timer ? first + kSecond * 3 / 10 + plan.period : first + plan.period)
        << DRX_FormatAbsTime(second);

    // A run longer than the period: the occurrences it outlasts start nothing, and the next
    // one comes after its end.
    clock_.Set(second);
    ASSERT_TRUE(WaitStarts(plan.name, 2));
    const u64 end = second + plan.period * 5 / 2;
    clock_.Set(end);
    Pass(id);
    EndRun(id, plan.name);
    Pass(id);
    EXPECT_EQ(Starts(plan.name), 2);
    const u64 third = Due(id);
    EXPECT_EQ(third, plan.timer ? end + plan.period : second + 3 * plan.period) << DRX_FormatAbsTime(third);

    clock_.Set(third - kSecond / 10);
    Pass(id);
    EXPECT_EQ(Starts(plan.name), 2);
    clock_.Set(third);
    ASSERT_TRUE(WaitStarts(plan.name, 3));
    EndRun(id, plan.name);
    Pass(id);
    EXPECT_EQ(Starts(plan.name), 3);
    EXPECT_EQ(HistoryRuns(id), 3u);
  }
}

// The changes that reach the threshold start the command once, and only after they settled;
// a change during the run is cleared at its end; the next occurrence starts it once more.
TEST_F(TaskManagerAutoStartTest, AMonitorTriggerStartsItsCommandOnce) {
  const std::string name = "Watched";
  const u32 id = AddGated(name, [](DRX_SyncCommand* command) {
    command->SetEnableMonitor(1);
    command->SetMonitorThreshold(3);
  });
  auto change = [&](int count) {
    WithCommand(id, [&](DRX_SyncCommand* command) {
      for (int i = 0; i < count; ++i) command->MonitorCallback(nullptr);
    });
  };
  WithCommand(id, [](DRX_SyncCommand* command) { ASSERT_EQ(command->StartMonitor(), 1); });

  change(2);
  clock_.Set(start_ + 10 * kSecond);
  Pass(id);
  EXPECT_EQ(Starts(name), 0);  // below the threshold

  WithCommand(id, [](DRX_SyncCommand* command) { command->ResetMonitor(0); });
  change(3);
  clock_.Set(start_ + 10 * kSecond + kSecond * 29 / 10);
  Pass(id);
  EXPECT_EQ(Starts(name), 0);  // not settled yet
  clock_.Set(start_ + 13 * kSecond);
  ASSERT_TRUE(WaitStarts(name, 1));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_RUNNING));
  change(1);
  EndRun(id, name);
  clock_.Set(start_ + DRX_ABS_TIME_HOUR);
  Pass(id);
  EXPECT_EQ(Starts(name), 1);

  change(3);
  ASSERT_TRUE(WaitStarts(name, 2));
  EndRun(id, name);
  Pass(id);
  EXPECT_EQ(Starts(name), 2);
  EXPECT_EQ(HistoryRuns(id), 2u);
}

// A change through the command service that leaves the schedule as it was, reaching the
// server at the command's due second before the manager's pass took it, neither drops nor
// moves that occurrence: the command starts once, and its next time is the next day's. A
// change of the schedule does compute the due time again.
TEST_F(TaskManagerAutoStartTest, AChangeAtTheDueSecondKeepsItsOccurrence) {
  const std::string name = "Edited";
  const u32 id = AddGated(name, [](DRX_SyncCommand* command) {
    command->SetSchedSync(1);
    ASSERT_TRUE(command->SetSchedTime(12, 0, 0));
  });
  const u64 due = Due(id);
  ASSERT_EQ(due, Local(2024, 7, 29, 12, 0, 0));
  DRX_CommandService service(&config_, user_.get(), manager_.get(), nullptr);
  const auto change = [&](const std::function<int(DRX_SyncCommand*)>& edit) {
    DRX_ServiceOutcome outcome;
    EXPECT_TRUE(service.ChangeCommand(
        {}, id, [&](DRX_SyncCommand* copy, DRX_ServiceOutcome*) { return edit(copy); },
        DRX_CommandService::kResetTimer, &outcome))
        << outcome.text;
  };
  // The clock reaches the due second while the change holds the configuration: no pass of
  // the manager sees the command due before the change is made.
  change([&](DRX_SyncCommand* copy) {
    clock_.Set(due + kSecond / 20);
    copy->SetPerfMode(2);
    return 1;
  });
  ASSERT_TRUE(WaitStarts(name, 1)) << "the change dropped the occurrence due at " << DRX_FormatAbsTime(due);
  EndRun(id, name);
  Pass(id);
  EXPECT_EQ(Starts(name), 1);
  EXPECT_EQ(Due(id), due + DRX_ABS_TIME_DAY) << DRX_FormatAbsTime(Due(id));

  change([](DRX_SyncCommand* copy) { return copy->SetSchedTime(13, 0, 0); });
  EXPECT_EQ(Due(id), Local(2024, 7, 29, 13, 0, 0)) << DRX_FormatAbsTime(Due(id));
  EXPECT_EQ(HistoryRuns(id), 1u);
}

// A command that keeps the changes seen during its run (SNMR), edited through the command
// service while a monitored run goes on: whether the edit restarts the monitor (its
// threshold changed) or not (another setting), the monitor keeps running and keeps the
// changes it counted during the run, so the run's end starts the command again.
TEST_F(TaskManagerAutoStartTest, AnEditDuringAMonitoredRunKeepsTheChangesItSaw) {
  DRX_CommandService service(&config_, user_.get(), manager_.get(), nullptr);
  struct Case {
    const char* what;
    std::function<int(DRX_SyncCommand*)> edit;
  };
  const Case cases[] = {
      {"monitor restarted", [](DRX_SyncCommand* copy) {
         copy->SetMonitorThreshold(12);
         return 1;
       }},
      {"monitor left running", [](DRX_SyncCommand* copy) {
         copy->SetPerfMode(2);
         return 1;
       }},
  };
  u64 now = start_;
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = std::string("Kept") + std::to_string(round++);
    const u32 id = AddGated(name, [](DRX_SyncCommand* command) {
      command->SetEnableMonitor(1);
      command->SetMonitorThreshold(10);
      command->SetCopyMetaData(command->GetCopyMetaData() | DRX_COPY_FLAG_SNMR);
    });
    auto change = [&](int count) {
      WithCommand(id, [&](DRX_SyncCommand* command) {
        for (int i = 0; i < count; ++i) command->MonitorCallback(nullptr);
      });
    };
    WithCommand(id, [](DRX_SyncCommand* command) { ASSERT_EQ(command->StartMonitor(), 1); });
    change(12);
    now += 10 * kSecond;
    clock_.Set(now);
    ASSERT_TRUE(WaitStarts(name, 1));
    ASSERT_TRUE(WaitState(id, DRX_PROCESS_RUNNING));
    change(12);  // seen during the run
    DRX_ServiceOutcome outcome;
    ASSERT_TRUE(service.ChangeCommand(
        {}, id, [&](DRX_SyncCommand* copy, DRX_ServiceOutcome*) { return c.edit(copy); },
        DRX_CommandService::kResetTimer, &outcome))
        << outcome.text;
    WithCommand(id, [](DRX_SyncCommand* command) {
      EXPECT_TRUE(command->IsMonitorActive()) << "the edit left the monitor stopped";
      EXPECT_EQ(command->GetMonitorChanges(), 12u) << "the edit dropped the changes seen during the run";
    });
    EndRun(id, name);
    now += 10 * kSecond;
    clock_.Set(now);
    ASSERT_TRUE(WaitStarts(name, 2)) << "the changes kept over the edit did not start the command again";
    EndRun(id, name);
  }
}

}  // namespace
