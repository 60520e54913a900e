// Shortcut keys and layout steps of the desktop programs: the key text of a key press as the
// shortcut list stores it, the lookup, the action of each command id, and the layout cycle.
#include <gtest/gtest.h>

#include <QKeyEvent>

#include "libbase/drx_configobj.h"
#include "libclient/drx_clientlayout.h"
#include "libclient/drx_clientshortcuts.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"

namespace clientshortcuts_test {

// Checks the shortcut chain link by link: a synthetic key press becomes text, a text is looked up
// in a default user configuration to give a command id, and an id gives an action. Each link has
// its own inputs, and Ctrl+E can be followed through all of them: it is a key text, finds id 12,
// and 12 means kEdit. The second test steps through the layout ids, with no configuration needed.
TEST(ShortcutKeys, KeyTextLookupAndActions) {
  struct KeyCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
  };
  const KeyCase keys[] = {
      {Qt::Key_E, Qt::ControlModifier, "Ctrl+E"},
      {Qt::Key_F9, Qt::NoModifier, "F9"},
      {Qt::Key_Delete, Qt::NoModifier, "Del"},
      {Qt::Key_5, Qt::KeypadModifier, "5"},  // the keypad's own key counts as the plain one
      {Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+L"},
      {0, Qt::NoModifier, ""},
  };
  for (const KeyCase& k : keys) {
    QKeyEvent event(QEvent::KeyPress, k.key, k.modifiers);
    EXPECT_EQ(DRX_KeyEventText(&event), k.text) << k.text;
  }

  krl_test::DataRoot root("shortcuts");
  KRL_Config product;
  DRX_ConfigObj options("Options");
  DRX_SyncConfigUser user(&product, &options);
  // The lookup works on the user's shortcuts, so the defaults must be loaded first. A failed load
  // ends the test here instead of showing up as a lookup miss.
  ASSERT_TRUE(user.InitDefConfig(&product));
  u32 id = 0;
  EXPECT_EQ(DRX_FindShortcut(&user, "Ctrl+E", &id), 1);
  EXPECT_EQ(id, 12u);
  EXPECT_EQ(DRX_FindShortcut(&user, "ctrl+e", &id), 0) << "the key text matches exactly";
  // A press without a key gives "" in the table above, so the empty text must find no command.
  EXPECT_EQ(DRX_FindShortcut(&user, "", &id), 0);

  const std::pair<u32, DRX_ShortcutAction> actions[] = {
      {1, DRX_ShortcutAction::kStart},   {2, DRX_ShortcutAction::kPause},    {3, DRX_ShortcutAction::kStart},
      {4, DRX_ShortcutAction::kStop},    {12, DRX_ShortcutAction::kEdit},    {13, DRX_ShortcutAction::kCopy},
      {15, DRX_ShortcutAction::kRename}, {16, DRX_ShortcutAction::kDelete},  {17, DRX_ShortcutAction::kOptions},
      {20, DRX_ShortcutAction::kSwitchLayout}, {21, DRX_ShortcutAction::kHelp}, {22, DRX_ShortcutAction::kExit},
      {0, DRX_ShortcutAction::kNone},    {14, DRX_ShortcutAction::kNone},    {23, DRX_ShortcutAction::kNone},
  };
  for (const auto& [cmdId, action] : actions) EXPECT_EQ(DRX_GetShortcutAction(cmdId), action) << cmdId;
}

TEST(GuiLayouts, SwitchCyclesAndLeavesAnUnknownIdForTheFirst) {
  // A plain (id + 1) % 3 would pass the first three steps but turn 7 into 2. An id outside 0 to 2
  // has to restart at 0.
  const std::pair<u32, u32> steps[] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {7, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& [from, to] : steps) EXPECT_EQ(DRX_NextGuiLayout(from), to) << from;
  EXPECT_EQ(DRX_IsGuiLayout(2), 1);
  EXPECT_EQ(DRX_IsGuiLayout(3), 0);
}

}  // namespace clientshortcuts_test
