// The server's space-monitor controller: a monitor's mail reaches the test mail server
// through the notification controller, and a mail that e-mail settings stop is reported.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "corvans/syncspacemonctrl.h"
#include "libbase/drx_time.h"
#include "libbase/testing/report_capture.h"
#include "libcore/notify/syncactionsctrl.h"
#include "libcore/notify/tests/notify_fixture.h"

namespace {

using drx_test::ParseMail;
using drx_test::SmtpTestServer;

class SyncSpaceMonCtrlTest : public DRX_EngineFixture<> {};

// The mail is checked in two phases: first the running controller measures on its own ticks and
// one mail must arrive, then the controller is stopped and a single direct measurement is made
// with e-mail turned off.
TEST_F(SyncSpaceMonCtrlTest, MonitorMailGoesThroughTheNotificationController) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Ready());
  DRX_UseTestMailServer(user_.get(), server);
  DRX_SyncActionsCtrl actions(&config_, user_.get());
  ASSERT_TRUE(actions.StartProcess());

  auto* action = new DRX_SpaceMonAction;  // holds on every disk
  action->SetConditionType(DRX_SPACEMON_COND_FREE_ABOVE);
  action->SetConditionValue(0);
  action->SetConditionUnits(DRX_SPACEMON_UNIT_BYTES);
  action->SetRepStatus(DRX_SPACEMON_REP_WARNING);
  action->SetSendEmail(1);
  action->SetEmailAddress("ops@example.com");
  // The second phase depends on this repeat: the condition still holds there, and the action has
  // to come due again for a mail to be attempted.
  action->SetRepeatAction(1);
  action->SetRepeatTimeValue(1);
  auto* monitor = new DRX_SpaceMon;
  monitor->SetPath(tree_.Root().c_str());
  monitor->AddAction(action);
  ASSERT_TRUE(user_->GetSpaceMonitors()->AddMonitor(monitor));

  DRX_SyncSpaceMonCtrl ctrl(&config_, user_.get(), nullptr, nullptr);
  // Set before the start, since the monitor's mail goes out through this controller.
  ctrl.SetActionsCtrl(&actions);
  ctrl.SetTickInterval(20);
  ASSERT_TRUE(ctrl.StartProcess(1, 1, 1));
  // Polls up to 1000 times 10 ms, about 10 seconds, and ends at the first mail.
  for (int i = 0; i < 1000 && server.Messages().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Must stop the test on failure, because the first message is indexed next.
  ASSERT_EQ(server.Messages().size(), 1u) << server.Log();
  drx_test::ParsedMail mail = ParseMail(server.Messages()[0]);
  EXPECT_EQ(mail.headers["to"], "ops@example.com");
  EXPECT_EQ(drx_test::DecodeHeaderWords(mail.headers["subject"]),
            "Disk Space Monitor: " + tree_.Root() + " - Free space above 0 bytes");
  ASSERT_EQ(mail.parts.size(), 1u);
  EXPECT_NE(mail.parts[0].headers["content-type"].find("text/plain"), std::string::npos);
  EXPECT_NE(mail.parts[0].body.find("Disk space monitor: " + tree_.Root()), std::string::npos) << mail.parts[0].body;
  DRX_ConfigObj status;
  ASSERT_TRUE(user_->GetSpaceMonitors()->BuildStatusList(&status));
  DRX_ConfigObj* shown = nullptr;
  ASSERT_TRUE(status.GetField("1", &shown));
  u32 rep = 0;
  EXPECT_TRUE(shown->GetField("RepStatus", &rep));
  EXPECT_EQ(rep, DRX_SPACEMON_REP_WARNING);
  // With the ticks stopped, the only measurement after the settings change is the direct call
  // below.
  ctrl.StopAll();

  // With e-mail turned off the repeat is not sent, and says so.
  user_->SetEnableEmail(0);
  DRX_ReportCapture reports;
  // The time passed in lies 1200000000 units ahead of now, so the repeat falls due without a real
  // wait.
  ctrl.MeasureAll(DRX_GetAbsTime() + 2 * 600000000ull);
  bool reported = false;
  for (const std::string& text : reports.Texts()) {
    reported |= text.find("Cannot send the space monitor mail to ops@example.com") != std::string::npos;
  }
  EXPECT_TRUE(reported);
  // Leaves time for a wrongly sent mail to arrive; the count must stay at the first phase's one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.Messages().size(), 1u);
}

}  // namespace
