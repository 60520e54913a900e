// Where dialogs open and how boxes stack: a dialog placed or grown past its parent's screen is
// moved back into it (a larger one keeps its left and top edges in view); and under a real X server an error box raised while the message console is
// open stays the top window (the X server's own stacking order, read with xwininfo).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

#include "libbase/drx_report.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_configuser.h"
#include "libkrlui/krl_mainwindow.h"
#include "libkrlui/krl_reportqueue.h"
#include "libkrlui/krl_uiservices.h"
#include "libkrlui/krl_windowplace.h"

namespace {

QRect Available(const QWidget& parent) { return parent.screen()->availableGeometry(); }

// The frame lies within the parent's screen, or, when larger, starts at its left and top edges.
::testing::AssertionResult InScreen(const QWidget& dialog, const QRect& available) {
  const QRect frame = dialog.frameGeometry();
  const bool x = frame.width() > available.width() ? frame.left() == available.left()
                                                   : frame.left() >= available.left() && frame.right() <= available.right();
  const bool y = frame.height() > available.height() ? frame.top() == available.top()
                                                     : frame.top() >= available.top() && frame.bottom() <= available.bottom();
  if (x && y) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                       << frame.height() << " outside " << available.x() << "," << available.y() << " "
                                       << available.width() << "x" << available.height();
}

TEST(DialogPlacement, ADialogOpensAndGrowsWithinItsParentsScreen) {
  QWidget parent;
  parent.resize(300, 200);
  parent.show();
  const QRect available = Available(parent);
  struct Case {
    const char* name;
    QPoint at;   // relative to the screen's bottom right corner
    QSize size;
  } cases[] = {
      {"past the right edge", {-100, -400}, {400, 300}},
      {"past the bottom edge", {-500, -50}, {400, 300}},
      {"past the left and top edges", {-available.width() - 80, -available.height() - 60}, {400, 300}},
      {"wider and taller than the screen", {-50, -50}, {available.width() + 200, available.height() + 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDialog dialog(&parent);
    dialog.resize(c.size);
    dialog.move(available.bottomRight() + c.at);
    dialog.show();
    EXPECT_TRUE(InScreen(dialog, available));
  }

  // Shown within the screen at its right edge, then grown by the program (as a dialog widens
  // for a longer status text): moved back.
  QDialog dialog(&parent);
  dialog.resize(300, 200);
  dialog.move(available.right() - 320, available.top() + 10);
  dialog.show();
  ASSERT_TRUE(InScreen(dialog, available));
  dialog.resize(500, 200);
  EXPECT_TRUE(InScreen(dialog, available)) << "after growing";
}

// The X server's children of the root window, bottom to top, with their names
// ("xwininfo -root -children" lists them top first: id, then the name in quotes).
struct XWindow {
  WId id;
  std::string name;
};
std::vector<XWindow> StackingOrder() {
  QProcess query;
  query.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
  if (!query.waitForFinished(10000)) return {};
  std::vector<XWindow> topFirst;
  for (const QByteArray& line : query.readAllStandardOutput().split('\n')) {
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith("0x")) continue;
    bool ok = false;
    const WId id = trimmed.left(trimmed.indexOf(' ')).toULongLong(&ok, 16);
    const int open = trimmed.indexOf('"'), close = trimmed.indexOf('"', open + 1);
    if (ok) topFirst.push_back({id, open >= 0 && close > open ? trimmed.mid(open + 1, close - open - 1).toStdString() : ""});
  }
  return std::vector<XWindow>(topFirst.rbegin(), topFirst.rend());
}

int StackIndex(const std::vector<XWindow>& order, WId id) {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// The stacking order once the X server has handled every request the program made so far:
// `box` is renamed to a marker, which the X server shows only after the requests before it.
std::vector<XWindow> StackingAfterRequests(QWidget* box, const char* marker) {
  box->setWindowTitle(QString::fromUtf8(marker));
  std::vector<XWindow> order;
  const bool seen = QTest::qWaitFor([&] {
    order = StackingOrder();
    const int at = StackIndex(order, box->winId());
    return at >= 0 && order[static_cast<size_t>(at)].name == marker;
  }, 10000);
  EXPECT_TRUE(seen) << "the X server did not show the marker " << marker;
  return order;
}

// Under a real X server (scripts/xvfb-run-gui.sh, no window manager): the console is open, an
// error box is open over the main window, and a new error makes the console show itself
// again. The box stays above the console and the window in the X server's stacking order.
TEST(ConsoleStacking, AnErrorBoxRaisedWhileTheConsoleIsOpenStaysTheTopWindow) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: ctest runs it under Xvfb (ConsoleStacking.UnderXvfb)";
  }
  KRL_Config config;
  KRL_MgmConfigUser user(&config, nullptr);
  KRL_MainWindow window(&user);
  window.InstallReportSink();
  window.resize(600, 400);
  window.show();
  window.ViewMessageConsole();
  QDialog* console = window.GetMessageConsole();
  ASSERT_NE(console, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(console));

  bool inside = false;
  QTimer::singleShot(0, &window, [&] {
    inside = true;
    QWidget* box = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (box = QApplication::activeModalWidget()) != nullptr; }, 10000));
    if (box == nullptr) return;
    EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
    const WId boxId = box->winId(), consoleId = console->winId(), windowId = window.winId();
    const auto above = [&](const std::vector<XWindow>& order) {
      const int boxAt = StackIndex(order, boxId);
      return StackIndex(order, consoleId) >= 0 && boxAt > StackIndex(order, consoleId) &&
             boxAt > StackIndex(order, windowId);
    };
    EXPECT_TRUE(above(StackingAfterRequests(box, "ConsoleStacking opened"))) << "the box opened below the console";
    QSignalSpy arrived(window.GetReportQueue(), &KRL_ReportQueue::ReportsArrived);
    DRX_Report()(5, "ConsoleStacking: a new error while the box is open");
    EXPECT_TRUE(arrived.wait(10000));
    window.CheckMessageConsole(0);  // the console shows itself for the new error
    EXPECT_TRUE(console->isVisible());
    EXPECT_TRUE(above(StackingAfterRequests(box, "ConsoleStacking new error"))) << "the console covers the box";
    static_cast<QDialog*>(box)->done(0);
  });
  KRL_ErrorBox(&window, QStringLiteral("An error box"));
  EXPECT_TRUE(inside);
}

}  // namespace
