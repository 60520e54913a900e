// Context menus written as tables: the entries in order, separators between, and a chosen
// entry's slot run exactly once (the menu emits triggered() itself inside exec).
#include <gtest/gtest.h>

#include <QWidget>

#include <string>

#include "libkrlui/krl_menutable.h"
#include "libkrlui/testing/gui_test_util.h"

namespace {

class MenuOwner : public QWidget {
 public:
  void First() { ++first; }
  void Second() { ++second; }
  void Third() { ++third; }
  int first = 0, second = 0, third = 0;
};

constexpr KRL_MenuRow<MenuOwner> kRows[] = {
    {"First", ":/images/add_blue_16px.png", &MenuOwner::First},
    {nullptr, nullptr, nullptr},
    {"Second", nullptr, &MenuOwner::Second},
    {"Third", ":/images/close_16px.png", &MenuOwner::Third},
};

TEST(MenuTable, AChosenEntryRunsItsSlotOnce) {
  const struct {
    const char* choice;  // null: the menu is closed without a choice
    int first, second, third;
  } cases[] = {
      {"First", 1, 0, 0},
      {"Second", 0, 1, 0},
      {"Third", 0, 0, 1},
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice != nullptr ? c.choice : "none");
    drx_test::RecordingUiServices ui;
    MenuOwner owner;
    if (c.choice != nullptr) ui.menuEntries.push_back(QString::fromUtf8(c.choice));
    KRL_ExecMenuTable(&owner, kRows, nullptr);
    ASSERT_EQ(ui.Calls("Menu").size(), 1u);
    EXPECT_EQ(ui.Calls("Menu")[0].text, "First|Second|Third");
    EXPECT_EQ(owner.first, c.first);
    EXPECT_EQ(owner.second, c.second);
    EXPECT_EQ(owner.third, c.third);
  }
}

}  // namespace
