// The window pieces both desktop programs build from tables: the menus (a title that comes
// back later starts a new menu, separators, a submenu the program fills), the tool bar, the
// shortcut slots, and the boxes of the user configuration's load.
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include <string>
#include <vector>

#include "libclient/drx_clientwindow.h"
#include "libkrl/krl_keycommand.h"
#include "libkrlui/testing/gui_test_util.h"

namespace client_window_test {

// Each slot appends its name to `ran`, so one string shows which slots ran, how often and in what
// order.
class RowWindow : public QMainWindow {
 public:
  void Open() { ran += "open,"; }
  void Close() { ran += "close,"; }
  void Help() { ran += "help,"; }
  std::string ran;
};

// A row with a null text is a separator, and one with a text but no slot is a submenu handed to
// the callback. The last row names "File" again after "Help", which must give a third menu and not
// extend the first.
constexpr DRX_MenuRow<RowWindow> kMenuRows[] = {
    {"File", "Open", ":/images/add_blue_16px.png", &RowWindow::Open},
    {"File", nullptr, nullptr, nullptr},
    {"File", "Close", nullptr, &RowWindow::Close},
    {"Help", "Reports", nullptr, nullptr},
    {"Help", "Help", nullptr, &RowWindow::Help},
    {"File", "Open Again", nullptr, &RowWindow::Open},
};

// The all-null row is the separator; the others pair a text with its tooltip and slot.
constexpr DRX_ToolRow<RowWindow> kToolRows[] = {
    {"Open", "Open a file", &RowWindow::Open},
    {nullptr, nullptr, nullptr},
    {"Help", "Online Help", &RowWindow::Help},
};

// Stop is left out on purpose of the table, so that the shortcut test has a valid command without
// a slot.
constexpr DRX_ShortcutSlot<RowWindow> kShortcutSlots[] = {
    {DRX_ShortcutAction::kStart, &RowWindow::Open},
    {DRX_ShortcutAction::kExit, &RowWindow::Close},
};

// "text" per action, "-" for a separator, "text>" for a submenu followed by its entries.
std::string Describe(QMenu* menu) {
  // The first File menu gives "Open|-|Close", and a submenu with the one entry HTML gives
  // "Reports>HTML,". One comparison thus covers order, separators and nesting.
  std::string text;
  for (QAction* action : menu->actions()) {
    if (!text.empty()) text += "|";
    text += action->isSeparator() ? "-" : action->text().toStdString();
    if (QMenu* sub = action->menu()) {
      text += ">";
      for (QAction* entry : sub->actions()) text += entry->text().toStdString() + ",";
    }
  }
  return text;
}

TEST(ClientWindowRows, MenusInRowOrderConnectedToTheirSlots) {
  RowWindow window;
  int submenus = 0;
  // The callback stands in for the program that fills the submenu; its counter shows that it is
  // called once, for the Reports row, and not for separators or plain entries.
  DRX_FillMenuBar(&window, window.menuBar(), kMenuRows, [&submenus](QMenu* sub) {
    ++submenus;
    sub->addAction(QStringLiteral("HTML"));
  });
  EXPECT_EQ(submenus, 1);
  const QList<QAction*> bar = window.menuBar()->actions();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"File", "Open|-|Close"}, {"Help", "Reports>HTML,|Help"}, {"File", "Open Again"}};
  // Fatal on a mismatch, because the loop below indexes the bar by the expected size.
  ASSERT_EQ(bar.size(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    QAction* title = bar[static_cast<int>(i)];
    EXPECT_EQ(title->text().toStdString(), expected[i].first);
    // Fatal too, as Describe would dereference a null menu.
    ASSERT_NE(title->menu(), nullptr);
    EXPECT_EQ(Describe(title->menu()), expected[i].second) << i;
  }
  // Triggers every plain entry from left to right. Separators and the submenu have no slot and are
  // skipped, so five rows with "File" first, "Help" next and "File" last leave
  // "open,close,help,open,".
  for (QAction* title : bar) {
    for (QAction* action : title->menu()->actions()) {
      if (!action->isSeparator() && action->menu() == nullptr) action->trigger();
    }
  }
  EXPECT_EQ(window.ran, "open,close,help,open,");
}

TEST(ClientWindowRows, ToolBarFixedWithTooltipsAndSlots) {
  RowWindow window;
  QToolBar* toolBar = DRX_CreateToolBar(&window, kToolRows);
  ASSERT_NE(toolBar, nullptr);
  EXPECT_EQ(toolBar->objectName(), QStringLiteral("ToolBar"));
  EXPECT_FALSE(toolBar->isFloatable());
  EXPECT_FALSE(toolBar->isMovable());
  std::string seen;
  // Walks the bar once for both checks: the text and tooltip of each button go into `seen`, and
  // triggering it records its slot in `ran`. The separator leaves only a "-".
  for (QAction* action : toolBar->actions()) {
    if (action->isSeparator()) {
      seen += "-|";
      continue;
    }
    seen += action->text().toStdString() + "/" + action->toolTip().toStdString() + "|";
    action->trigger();
  }
  EXPECT_EQ(seen, "Open/Open a file|-|Help/Online Help|");
  EXPECT_EQ(window.ran, "open,help,");
}

TEST(ClientWindowRows, ShortcutRunsTheSlotOfItsAction) {
  RowWindow window;
  // Continue is a start: the same slot.
  EXPECT_EQ(DRX_RunShortcutSlot(&window, DRX_KEYCMD_START, kShortcutSlots), 1);
  // Adds a second "open," to the log, which shows that the command was mapped to the start action
  // and did not merely return 1.
  EXPECT_EQ(DRX_RunShortcutSlot(&window, DRX_KEYCMD_CONTINUE, kShortcutSlots), 1);
  EXPECT_EQ(DRX_RunShortcutSlot(&window, DRX_KEYCMD_EXIT, kShortcutSlots), 1);
  // An action the window has no slot for, and an id that is no shortcut command.
  EXPECT_EQ(DRX_RunShortcutSlot(&window, DRX_KEYCMD_STOP, kShortcutSlots), 0);
  EXPECT_EQ(DRX_RunShortcutSlot(&window, 9999, kShortcutSlots), 0);
  // The two calls that returned 0 must have left no trace here: a command without a slot runs
  // nothing.
  EXPECT_EQ(window.ran, "open,open,close,");
}

TEST(ClientConfigLoadBoxes, EachOutcomeItsBoxesAndWhetherTheStartGoesOn) {
  struct Case {
    DRX_ClientConfigLoad load;
    int goesOn;
    std::vector<std::string> boxes;  // kind: text
  };
  const std::string corrupted =
      "Warning: User configuration file is corrupted.\nReseting the current user profile to the default configuration.";
  // Only the two failures stop the start. A failed reset shows two boxes in this order, the
  // warning about the corrupted file and then the critical one, while a successful reset shows the
  // warning alone.
  const Case cases[] = {
      {DRX_ClientConfigLoad::kLoaded, 1, {}},
      {DRX_ClientConfigLoad::kDefaults, 1, {}},
      {DRX_ClientConfigLoad::kReset, 1, {corrupted}},
      {DRX_ClientConfigLoad::kResetFailed, 0, {corrupted, std::string("Critical: ") + DRX_USER_CONFIG_RESET_FAILED}},
      {DRX_ClientConfigLoad::kFailed, 0, {"Critical: Unable to load user configuration file."}},
  };
  for (const Case& c : cases) {
    // Created anew for each case, so the recorded calls are those of this outcome only.
    drx_test::RecordingUiServices ui;
    EXPECT_EQ(DRX_ShowClientConfigLoad(nullptr, c.load), c.goesOn) << static_cast<int>(c.load);
    std::vector<std::string> boxes;
    // Kind and text are joined so that a right message in the wrong sort of box fails as well.
    for (const drx_test::UiCall& call : ui.calls) boxes.push_back(call.kind + ": " + call.text);
    EXPECT_EQ(boxes, c.boxes) << static_cast<int>(c.load);
  }
}

}  // namespace client_window_test
