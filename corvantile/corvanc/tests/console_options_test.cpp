// The console's options: the copy of its GUI options and shortcuts into the server's options
// and back.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "corvanc/drx_corvantilecln.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/krl_keycommand.h"
#include "libkrl/testing/data_root.h"

namespace console_options_test {

std::map<u32, std::string> ShortcutKeys(KRL_ConfigUser* user) {
  std::map<u32, std::string> keys;
  for (auto* item = user->GetKeyboardShortcuts()->GetHead(); item != nullptr; item = item->GetNext()) {
    keys[item->GetData()->GetCmdId()] = item->GetData()->GetKey();
  }
  return keys;
}

TEST(ConsoleGuiOptions, OnlyOptionsBothSidesHoldAreCopiedAndShortcutsFollow) {
  krl_test::DataRoot root("console");
  DRX_ConfigObj params;
  // The console's own table has the four GUI options, the server's two of them.
  KRL_Config localProduct(KRL_PRODUCT_DESKTOP);
  DRX_SyncConfigUser local(&localProduct, &params);
  ASSERT_EQ(local.InitDefConfig(&localProduct), 1);
  KRL_Config serverProduct(KRL_PRODUCT_SERVER);
  DRX_SyncConfigUser server(&serverProduct, &params);
  ASSERT_EQ(server.InitDefConfig(&serverProduct), 1);
  ASSERT_EQ(server.IsAdvancedFlag("Minimize To System Tray"), 0);

  for (const auto& [name, value] : {std::pair{"Show Main Toolbar", 0}, std::pair{"Save Last GUI Layout", 1},
                                    std::pair{"Minimize To System Tray", 1}, std::pair{"Start Minimized", 1}}) {
    ASSERT_EQ(local.SetAdvancedOption(name, value), 1) << name;
  }
  DRX_ConfigObj keys("Shortcuts");
  ASSERT_EQ(local.SerializeShortcuts(&keys), 1);
  DRX_ConfigObj* first = nullptr;
  ASSERT_EQ(keys.GetField("Shortcut", &first), 1);
  first->DeleteField("Key");
  first->AddField("Key", "Ctrl+Shift+H");
  ASSERT_EQ(local.DeserializeShortcuts(&keys), 1);

  // Into the server's options: the two it holds, none added; the shortcuts replaced.
  EXPECT_EQ(DRX_CorvantileCln::CopyGuiOptions(&local, &server), 1);
  EXPECT_EQ(server.GetAdvancedOption("Show Main Toolbar"), 0);
  EXPECT_EQ(server.GetAdvancedOption("Save Last GUI Layout"), 1);
  EXPECT_EQ(server.IsAdvancedFlag("Minimize To System Tray"), 0);
  EXPECT_EQ(server.IsAdvancedFlag("Start Minimized"), 0);
  EXPECT_EQ(ShortcutKeys(&server), ShortcutKeys(&local));
  EXPECT_EQ(ShortcutKeys(&server)[DRX_KEYCMD_HELP], "Ctrl+Shift+H");

  // And back, after the dialog: what the server's options lack keeps the console's value.
  ASSERT_EQ(server.SetAdvancedOption("Show Main Toolbar", 1), 1);
  ASSERT_EQ(server.SetAdvancedOption("Save Last GUI Layout", 0), 1);
  EXPECT_EQ(DRX_CorvantileCln::CopyGuiOptions(&server, &local), 1);
  EXPECT_EQ(local.GetAdvancedOption("Show Main Toolbar"), 1);
  EXPECT_EQ(local.GetAdvancedOption("Save Last GUI Layout"), 0);
  EXPECT_EQ(local.GetAdvancedOption("Minimize To System Tray"), 1);
  EXPECT_EQ(local.GetAdvancedOption("Start Minimized"), 1);
}

}  // namespace console_options_test
