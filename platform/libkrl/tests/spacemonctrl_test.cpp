// The space-monitor controller: a small tmpfs in a private mount namespace filled past an
// action's limit (status, mail, command, repeat, re-arming, trend), and monitors whose path
// cannot be measured while the others and the thread go on.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libbase/drx_stringlist.h"
#include "libbase/drx_time.h"
#include "libbase/testing/acl_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_spacemon.h"
#include "libkrl/krl_spacemonctrl.h"

namespace {

using drx_test::ReadAll;
using drx_test::TempTree;

// Drives the controller in two ways: StartProcess lets its own thread measure in real time, while
// MeasureAll runs a round at once with a time the test picks. AddMonitor and AlwaysAction build
// what the controller works on, and Show copies a monitor's state out under the list's lock. Mails
// land in RecordingMailer, a shell command leaves lines in a file and reports are captured, so
// effects can be counted. Work done by the thread is awaited through the list's ready event or
// WaitFor; after StopAll the rounds run in step with the test.
constexpr u64 kTicksPerMinute = 600000000ull;

// Keeps each mail as one text, "address | subject" followed by the body lines, so a test can
// compare a whole mail by its beginning. The controller's thread adds mails while the test reads
// them, hence the mutex.
class RecordingMailer : public DRX_SpaceMonMailer {
 public:
  int SendSpaceMonMail(const char* address, const char* subject, DRX_StringList* body) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string text = std::string(address) + " | " + subject;
    for (auto* line = body->GetHead(); line != nullptr; line = line->GetNext()) text += std::string("\n") + line->GetData();
    mails_.push_back(text);
    return 1;
  }
  // Returns a copy, so the caller can go through the mails after the lock is released, even if
  // another one arrives meanwhile.
  std::vector<std::string> Mails() {
    std::lock_guard<std::mutex> hold(mutex_);
    return mails_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> mails_;  // guarded by mutex_
};

// Adds a monitor of `path` measured every second; its id.
u32 AddMonitor(DRX_SpaceMonList* list, const std::string& path, DRX_SpaceMonAction* action = nullptr) {
  auto* monitor = new DRX_SpaceMon;
  monitor->SetPath(path.c_str());
  monitor->SetFrequency(1);
  // The action is attached before the monitor enters the list, so a running controller cannot meet
  // the monitor without it.
  if (action != nullptr) monitor->AddAction(action);
  u32 id = 0;
  EXPECT_TRUE(list->AddMonitor(monitor, &id));
  return id;
}

// A copy of what a monitor shows, taken under the list's lock.
struct Shown {
  u32 status = 0, rep = 0, errors = 0, triggers = 0;
  int enabled = 0, triggered = 0;
  u64 total = 0, free = 0;
  std::string text;
};
// Copies instead of handing out the monitor, because the controller's thread may change it as soon
// as the lock is released. The trigger fields come from the first action only and stay 0 for a
// monitor without actions.
Shown Show(DRX_SpaceMonList* list, u32 id) {
  DRX_MutexLock hold(*list->GetMutex());
  Shown shown;
  DRX_SpaceMon* monitor = nullptr;
  if (!list->GetMonitor(id, &monitor)) return shown;
  // The values are matched to the members of Shown by position, so a change of order there must be
  // made here too. The two zeros hold the places of triggers and triggered, filled in below.
  shown = {monitor->GetStatus(), monitor->GetRepStatus(), monitor->GetErrorCount(), 0, monitor->IsEnabled(), 0,
           monitor->GetTotalDiskSpace(), monitor->GetFreeDiskSpace(), monitor->GetStatusString()};
  if (auto* item = monitor->GetActionList()->GetHead()) {
    shown.triggers = item->GetData()->GetTriggerCount();
    shown.triggered = item->GetData()->IsTriggered();
  }
  return shown;
}

// An action whose condition holds on every disk (free space above 0 bytes).
DRX_SpaceMonAction* AlwaysAction() {
  auto* action = new DRX_SpaceMonAction;
  action->SetConditionType(DRX_SPACEMON_COND_FREE_ABOVE);
  action->SetConditionValue(0);
  action->SetConditionUnits(DRX_SPACEMON_UNIT_BYTES);
  return action;
}

bool Reported(const DRX_ReportCapture& reports, const std::string& part) {
  for (const std::string& text : reports.Texts()) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// Polls every 10 ms, at most 500 times, so it gives up after about 5 seconds. The condition is
// evaluated once more for the result, so it must still hold then and not just for a moment.
template <typename Ready>
bool WaitFor(Ready ready) {
  for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ready();
}

TEST(SpaceMonCtrl, ActionsFireOnceWhenATmpfsFillsPastTheLimitThenRepeatAndRearm) {
  TempTree tree;
  const std::string disk = tree.Dir("disk"), runs = tree.Path("runs");
  const std::string outcome = drx_test::RunOnPrivateMount(disk, "tmpfs", "size=4m", [&]() -> std::string {
    std::string failures;
    // Checks inside the mount are gathered as text instead of using EXPECT, because the body hands
    // back only a string. An empty result means that all of them held.
    auto expect = [&failures](bool ok, const std::string& what) {
      if (!ok) failures += what + "\n";
    };
    DRX_SpaceMonList list;
    auto* action = new DRX_SpaceMonAction;  // free below 50 %: warning, mail, command, every minute
    action->SetConditionValue(50);
    action->SetRepStatus(DRX_SPACEMON_REP_WARNING);
    action->SetSendEmail(1);
    action->SetEmailAddress("ops@example.com");
    action->SetExecuteCommand(1);
    action->SetCommandType(DRX_SPACEMON_COMMAND_SHELL);
    // Each run appends one line, so the file's content counts the runs: "run\nrun\n" is two.
    action->SetCommandName(("echo run >> '" + runs + "'").c_str());
    action->SetRepeatAction(1);
    action->SetRepeatTimeValue(1);
    const u32 id = AddMonitor(&list, disk, action);
    RecordingMailer mailer;
    // Declared after the list and the mailer it is given, so it is destroyed before them.
    DRX_SpaceMonCtrl ctrl(nullptr, nullptr, &list);
    ctrl.SetMailer(&mailer);
    ctrl.SetTickInterval(20);
    // Taken before the start, so that the first round must change the number for the check below
    // to hold.
    const u32 statusId = list.GetMonitorsStatus();
    expect(ctrl.StartProcess(1, 1, 1) == 1, "start");
    expect(list.GetReady()->Wait(5000) == DRX_WAIT_SIGNALED, "first round");
    Shown shown = Show(&list, id);
    expect(shown.status == DRX_SPACEMON_STATUS_MEASURED && shown.rep == DRX_SPACEMON_REP_READY,
           "empty disk: " + shown.text);
    expect(shown.total == 4u << 20, "total " + std::to_string(shown.total));
    expect(list.GetMonitorsStatus() != statusId, "status number not raised");

    // 3 MiB of the 4 MiB disk leaves at most 1 MiB free, about 25 % and so below the limit of 50
    // %.
    std::ofstream(disk + "/fill", std::ios::binary) << std::string(3u << 20, 'x');
    expect(WaitFor([&] { return Show(&list, id).rep == DRX_SPACEMON_REP_WARNING; }), "no warning after filling");
    expect(WaitFor([&] { return ReadAll(runs) == "run\n"; }), "command: " + ReadAll(runs));
    shown = Show(&list, id);
    expect(shown.text.rfind("Free space below 50 % - Free ", 0) == 0, "text: " + shown.text);
    // Read without a wait of its own: the check counts on the mail having been handed over by the
    // time the command's line is in the file.
    const std::vector<std::string> mails = mailer.Mails();
    expect(mails.size() == 1 && mails[0].rfind("ops@example.com | Disk Space Monitor: " + disk +
                                                   " - Free space below 50 %\nDisk space monitor: " + disk, 0) == 0,
           "mail: " + (mails.empty() ? std::string("none") : mails[0]));
    u32 trend = 0;
    expect(ctrl.GetTrend(id, &trend, nullptr) && trend == KRL_TREND_DOWN, "trend " + std::to_string(trend));
    // Still below the limit on later rounds: nothing more until the repeat time has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    expect(mailer.Mails().size() == 1 && ReadAll(runs) == "run\n", "fired again before the repeat time");
    // With the thread stopped, only the MeasureAll calls below start rounds, so the counts that
    // follow are exact.
    expect(ctrl.StopAll() == 1, "stop");

    // Two minutes ahead is past the repeat time of one minute, so this round fires again. The next
    // round is 10000000 ticks later, which is one second (600000000 / 60), and must add nothing:
    // two mails and two triggers in all.
    const u64 later = DRX_GetAbsTime() + 2 * kTicksPerMinute;
    ctrl.MeasureAll(later);
    ctrl.MeasureAll(later + 10000000ull);
    expect(mailer.Mails().size() == 2 && ReadAll(runs) == "run\nrun\n", "repeat: " + ReadAll(runs));
    expect(Show(&list, id).triggers == 2, "trigger count " + std::to_string(Show(&list, id).triggers));

    // With the space free again the condition no longer holds, which must clear the triggered mark
    // and bring the status back to ready.
    std::remove((disk + "/fill").c_str());
    ctrl.MeasureAll(later + 20000000ull);
    shown = Show(&list, id);
    expect(shown.rep == DRX_SPACEMON_REP_READY && !shown.triggered, "not re-armed: " + shown.text);
    std::ofstream(disk + "/fill", std::ios::binary) << std::string(3u << 20, 'x');
    // Only three seconds after the repeat fired, so the repeat time cannot be the cause of the
    // third mail; it comes from the re-arming.
    ctrl.MeasureAll(later + 30000000ull);
    expect(mailer.Mails().size() == 3, "a new crossing fires at once");
    return failures;
  });
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, "");
}

// Runs a monitor that fails beside one that works, first on the thread and then in direct rounds
// that count errors up to the limit.
TEST(SpaceMonCtrl, AMissingPathShowsAnErrorWhileTheOthersAndTheThreadGoOn) {
  TempTree tree;
  DRX_SpaceMonList list;
  DRX_SpaceMonAction* mail = AlwaysAction();  // no mailer is set
  mail->SetSendEmail(1);
  mail->SetEmailAddress("ops@example.com");
  const u32 missing = AddMonitor(&list, tree.Path("gone/deeper"));
  const u32 present = AddMonitor(&list, tree.Root(), mail);
  DRX_ReportCapture reports;
  DRX_SpaceMonCtrl ctrl(nullptr, nullptr, &list);
  ctrl.SetTickInterval(10);
  ASSERT_TRUE(ctrl.StartProcess(1, 1, 1));
  ASSERT_EQ(list.GetReady()->Wait(5000), DRX_WAIT_SIGNALED);
  Shown shown = Show(&list, missing);
  EXPECT_EQ(shown.status, DRX_SPACEMON_STATUS_ERROR);
  EXPECT_EQ(shown.rep, DRX_SPACEMON_REP_ERROR);
  EXPECT_NE(shown.text.find(tree.Path("gone/deeper")), std::string::npos) << shown.text;
  EXPECT_EQ(Show(&list, present).status, DRX_SPACEMON_STATUS_MEASURED);
  // Ten times the tick interval, so the thread has had time to go on after the failed measurement
  // before its status is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ctrl.GetThreadStatus(), DRX_THREAD_STATUS_RUNNING);
  ctrl.StopAll();
  // A mail that could not be handed over is reported, never passed over in silence.
  EXPECT_TRUE(Reported(reports, "Cannot send the space monitor mail to ops@example.com"));

  // With automatic disabling, the third error in a row disables the monitor.
  {
    DRX_MutexLock hold(*list.GetMutex());
    DRX_SpaceMon* monitor = nullptr;
    ASSERT_TRUE(list.GetMonitor(missing, &monitor));
    monitor->SetAutoDisable(1);
    monitor->SetMaxErrorCount(3);
    // The rounds on the thread have already counted errors, so the count starts again from 0 and
    // the limit of 3 is reached in exactly the three rounds below.
    monitor->SetErrorCount(0);
  }
  // These calls follow each other at once although the monitor's frequency is one second; each
  // still measures and adds an error.
  ctrl.MeasureAll(DRX_GetAbsTime());
  ctrl.MeasureAll(DRX_GetAbsTime());
  EXPECT_TRUE(Show(&list, missing).enabled);
  ctrl.MeasureAll(DRX_GetAbsTime());
  shown = Show(&list, missing);
  EXPECT_FALSE(shown.enabled);
  // Disabling replaces the error status by idle, while the error count stays at 3 and still shows
  // why.
  EXPECT_EQ(shown.status, DRX_SPACEMON_STATUS_IDLE);
  EXPECT_EQ(shown.errors, 3u);
}

TEST(SpaceMonCtrl, ACommandThatOutlivesItsTimeOutIsEndedAndReported) {
  TempTree tree;
  DRX_SpaceMonList list;
  DRX_SpaceMonAction* action = AlwaysAction();
  action->SetExecuteCommand(1);
  action->SetCommandType(DRX_SPACEMON_COMMAND_PROGRAM);
  action->SetCommandName("sleep 30");
  AddMonitor(&list, tree.Root(), action);
  DRX_ReportCapture reports;
  DRX_SpaceMonCtrl ctrl(nullptr, nullptr, &list);
  // Set before the round that starts the command. The report is looked for as soon as MeasureAll
  // returns, so the round has to wait for the command to end or be ended.
  ctrl.SetCommandTimeout(200);
  ctrl.MeasureAll(DRX_GetAbsTime());
  EXPECT_TRUE(Reported(reports, "sleep 30: ended after its time-out"));
}

}  // namespace
