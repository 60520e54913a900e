// The main window's message console: when it opens by itself, the message limit, the log
// view's appending, and the screenshots of the window and the console.
#include <gtest/gtest.h>

#include <QDialog>
#include <QSignalSpy>

#include <string>
#include <vector>

#include "libbase/drx_report.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_configuser.h"
#include "libkrlui/drx_logviews.h"
#include "libkrlui/krl_mainwindow.h"
#include "libkrlui/krl_reportqueue.h"
#include "libkrlui/testing/gui_test_util.h"

namespace {

class MessageConsole : public ::testing::Test {
 protected:
  MessageConsole() : user_(&config_, nullptr) {}
  // Reports on this thread and waits until the window's queue moved them into the log.
  void ReportAndDrain(KRL_MainWindow* window, u32 level, const char* text) {
    QSignalSpy arrived(window->GetReportQueue(), &KRL_ReportQueue::ReportsArrived);
    DRX_Report()(level, "Test::Run: %s", text);
    ASSERT_TRUE(arrived.wait(10000));
  }
  bool ConsoleOpen(KRL_MainWindow* window) {
    return window->GetMessageConsole() != nullptr && window->GetMessageConsole()->isVisible();
  }
  KRL_Config config_;
  KRL_MgmConfigUser user_;
};

TEST_F(MessageConsole, OpensForAnErrorNotForInformation) {
  KRL_MainWindow window(&user_);
  window.InstallReportSink();
  ReportAndDrain(&window, 3, "information");
  window.CheckMessageConsole(0);
  EXPECT_FALSE(ConsoleOpen(&window));
  ReportAndDrain(&window, 5, "first error");
  window.CheckMessageConsole(0);
  EXPECT_TRUE(ConsoleOpen(&window));
  EXPECT_EQ(window.GetSeenCount(), 1u);
  EXPECT_EQ(drx_test::SaveScreenshot(window.GetMessageConsole(), "console", "message_console"), 1);
}

TEST_F(MessageConsole, TrayAndKeepClosedMarkErrorsSeenWithoutOpening) {
  KRL_MainWindow window(&user_);
  window.InstallReportSink();
  ReportAndDrain(&window, 5, "while in the tray");
  window.CheckMessageConsole(1);
  EXPECT_FALSE(ConsoleOpen(&window));
  window.CheckMessageConsole(0);  // not opened later for that error either
  EXPECT_FALSE(ConsoleOpen(&window));
  window.SetKeepConsoleClosed(1);
  ReportAndDrain(&window, 5, "kept closed");
  window.CheckMessageConsole(0);
  EXPECT_FALSE(ConsoleOpen(&window));
  EXPECT_EQ(window.GetSeenCount(), 2u);
}

TEST_F(MessageConsole, MessageLimitDropsTheOldest) {
  user_.SetMaxLogMessage(3);
  KRL_MainWindow window(&user_);
  window.InstallReportSink();
  for (const char* text : {"m1", "m2", "m3", "m4", "m5"}) ReportAndDrain(&window, 4, text);
  DRX_DebugLog* log = window.GetMessageLog();
  ASSERT_EQ(log->GetMessageCount(), 3u);
  tagDRX_ERROR_DESCR* oldest = nullptr;
  ASSERT_EQ(log->GetMessageByPos(0, &oldest), 1);
  EXPECT_EQ(oldest->text, "Test::Run: m3");
}

TEST(ClientLogView, AppendsNewMessagesAndStartsOverForANewSession) {
  drx_test::RecordingUiServices ui;
  u32 lastId = 0xFFFFFFFFu;
  DRX_ClientLogView view(nullptr, &lastId);
  DRX_DebugLog log(100);
  log.AddMessage(3, "a:1", "one");
  log.AddMessage(5, "a:2", "two");
  view.Update(&log, 7);
  EXPECT_EQ(view.topLevelItemCount(), 2);
  const u32 afterTwo = lastId;
  log.AddMessage(4, "a:3", "three");
  view.Update(&log, 7);
  ASSERT_EQ(view.topLevelItemCount(), 3);
  EXPECT_EQ(view.topLevelItem(2)->text(3), QStringLiteral("three"));
  EXPECT_GT(lastId, afterTwo);
  view.Update(&log, 8);  // a restarted server: the view starts over
  EXPECT_EQ(view.topLevelItemCount(), 3);
  // The context menu's "Clear" asks the owner to clear the log.
  QSignalSpy cleared(&view, &DRX_ClientLogView::ClearLog);
  ui.menuEntries.push_back(QStringLiteral("Clear"));
  Q_EMIT view.customContextMenuRequested(QPoint(5, 5));
  EXPECT_EQ(cleared.size(), 1);
  EXPECT_EQ(ui.Calls("Menu").at(0).text, "Clear");
}

// The view keeps the newest messages up to its limit, however many a long run brings, and
// every message can be read whole: its tooltip, and a box on a double click.
TEST(ClientLogView, KeepsTheNewestRowsUpToTheLimitAndShowsAMessageWhole) {
  drx_test::RecordingUiServices ui;
  u32 lastId = 0xFFFFFFFFu;
  DRX_ClientLogView view(nullptr, &lastId, 4);
  DRX_DebugLog log(1000);
  const std::string longText = "Cannot copy file - /data/" + std::string(300, 'x') + "/end.txt (No space left on device)";
  for (int round = 0; round < 50; ++round) {
    log.AddMessage(4, "a", ("m" + std::to_string(round)).c_str());
    view.Update(&log, 1);
    ASSERT_LE(view.topLevelItemCount(), 4) << "after message " << round;
  }
  log.AddMessage(5, "a", longText.c_str());
  view.Update(&log, 1);
  ASSERT_EQ(view.topLevelItemCount(), 4);
  EXPECT_EQ(view.topLevelItem(0)->text(3), QStringLiteral("m47")) << "the oldest rows go first";
  QTreeWidgetItem* last = view.topLevelItem(3);
  EXPECT_EQ(last->toolTip(3).toStdString(), longText);
  Q_EMIT view.itemDoubleClicked(last, 3);
  const std::vector<drx_test::UiCall> boxes = ui.Calls("Information");
  ASSERT_EQ(boxes.size(), 1u);
  // The box may break the text anywhere (zero-width spaces), but shows all of it.
  std::string shown = boxes[0].text;
  for (size_t at; (at = shown.find("\u200B")) != std::string::npos;) shown.erase(at, 3);
  EXPECT_NE(shown.find(longText), std::string::npos) << boxes[0].text;
  EXPECT_EQ(drx_test::SaveBoxScreenshot(boxes[0], "console", "message_whole_box"), 1);
  // A smaller limit applies at once.
  view.SetMaxRows(2);
  EXPECT_EQ(view.topLevelItemCount(), 2);
  EXPECT_EQ(view.topLevelItem(1)->text(3).toStdString(), longText);
}

// The console of the main window keeps what its log keeps.
TEST_F(MessageConsole, TheConsoleViewFollowsTheMessageLimit) {
  user_.SetMaxLogMessage(3);
  KRL_MainWindow window(&user_);
  window.InstallReportSink();
  window.ViewMessageConsole();
  for (const char* text : {"m1", "m2", "m3", "m4", "m5"}) ReportAndDrain(&window, 4, text);
  auto* view = window.GetMessageConsole()->findChild<DRX_ClientLogView*>();
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->topLevelItemCount(), 3);
  EXPECT_EQ(view->topLevelItem(0)->text(3), QStringLiteral("Test::Run: m3"));
}

TEST_F(MessageConsole, MainWindowScreenshotAndGeometry) {
  {
    KRL_MainWindow window(&user_);
    window.setWindowTitle(QStringLiteral("Corvantile"));
    window.resize(640, 400);
    window.SaveGeometry();
    EXPECT_EQ(drx_test::SaveScreenshot(&window, "console", "main_window"), 1);
  }
  KRL_MainWindow restored(&user_);
  EXPECT_EQ(restored.SetupGeometry(), 0);
  EXPECT_EQ(restored.size(), QSize(640, 400));
}

}  // namespace
