// The sync command editor's frame: its pages in order, the title and accept button, page
// look-up by exact name, and the combos' round trip.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/drx_synccommandtab.h"

namespace {

// Opens the sync command editor over an in-memory command and checks its frame: window title,
// accept button, page tree, page look-up and the two combos. The fixture's members stand in
// dependency order: user_ is given the addresses of config_ and params_, and command_ that of
// user_, so they are built from the top down and destroyed from the bottom up. Each test makes its
// own dialog as a local, which is gone before the objects it points to.
class EditorFrame : public ::testing::Test {
 protected:
  krl_test::DataRoot root_{"panes"};
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
  DRX_SyncCommand command_{&user_};
};

TEST_F(EditorFrame, PagesTitleAndButtons) {
  struct Case {
    const char* name;
    int isSave;
    const char* title;
    const char* button;
  };
  // Name and isSave change together: the unnamed command with 1 expects the generic title and
  // "Save", "Nightly" with 0 expects its own name and "Sync".
  for (const Case& c : {Case{"", 1, "Synchronize Directories", "Save"}, Case{"Nightly", 0, "Nightly", "Sync"}}) {
    ASSERT_EQ(command_.SetName(c.name), 1);
    DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, &command_, c.isSave);
    EXPECT_EQ(dialog.windowTitle().toStdString(), c.title);
    EXPECT_EQ(dialog.GetAcceptButton()->text().toStdString(), c.button);
    QStringList names;
    for (int i = 0; i < dialog.GetTabTree()->topLevelItemCount(); ++i) {
      names << dialog.GetTabTree()->topLevelItem(i)->text(1);
    }
    // The joined text pins both the set of pages and their order; the fixed row numbers 0 and 7
    // used in these tests rest on it.
    EXPECT_EQ(names.join(',').toStdString(), "Dirs,Schedule,Advanced,Options,Speed,Rules,Exclude,Misc");
    DRX_SyncCommandTab* dirs = nullptr;
    ASSERT_EQ(dialog.GetTab("Dirs", &dirs), 1);
    EXPECT_EQ(dialog.GetPageStack()->currentWidget(), dirs);
    EXPECT_TRUE(dialog.GetTabTree()->topLevelItem(0)->isSelected());
    DRX_SyncCommandTab* none = nullptr;
    // Letter case counts in the look-up. A miss returns 0 and the out pointer is null afterwards.
    EXPECT_EQ(dialog.GetTab("dirs", &none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(dialog.GetTab(nullptr, &none), 0);
  }
}

TEST_F(EditorFrame, AtItsSmallestEveryPageRowIsInSight) {
  DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, &command_, 1);
  dialog.resize(dialog.minimumSize());
  dialog.show();
  // The geometry is read after the show and an event round, once Qt has laid out the tree.
  QCoreApplication::processEvents();
  QTreeWidget* tree = dialog.GetTabTree();
  const QTreeWidgetItem* last = tree->topLevelItem(tree->topLevelItemCount() - 1);
  EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualItemRect(last)))
      << "the last page row lies outside the tree at the dialog's minimum size " << dialog.width() << "x"
      << dialog.height();
  EXPECT_EQ(tree->verticalScrollBar()->maximum(), 0) << "the page tree scrolls at the dialog's minimum size";
}

TEST_F(EditorFrame, ChoosingAPageShowsItAndTheCombosRoundTrip) {
  DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, &command_, 1);
  QTreeWidgetItem* misc = dialog.GetTabTree()->topLevelItem(7);
  dialog.GetTabTree()->setCurrentItem(misc);
  dialog.TabSelected(misc, 0);
  DRX_SyncCommandTab* page = nullptr;
  ASSERT_EQ(dialog.GetTab("Misc", &page), 1);
  EXPECT_EQ(dialog.GetPageStack()->currentWidget(), page);

  ASSERT_EQ(command_.SetCommandStatus(1), 1);
  ASSERT_EQ(command_.SetProcMode(1), 1);
  ASSERT_EQ(dialog.FillDialog(&command_), 1);
  EXPECT_EQ(dialog.GetStatusCombo()->currentText().toStdString(), "Active Command");
  EXPECT_EQ(dialog.GetProcModeCombo()->currentText().toStdString(), "Sync Without Preview");
  // One combo moves, from 1 to 0. The processing mode must still read 1, so the update does not
  // mix up the two values.
  dialog.GetStatusCombo()->setCurrentIndex(0);
  EXPECT_EQ(dialog.UpdateCommand(&command_), 1);
  EXPECT_EQ(command_.GetCommandStatus(), 0u);
  EXPECT_EQ(command_.GetProcMode(), 1u);
  drx_test::SaveScreenshot(&dialog, "editor", "frame");
}

}  // namespace
