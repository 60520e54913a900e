// The Dirs page: pairs survive every change of configuration mode, the mode is stored, the
// checks run in order with their "Warning" boxes, and a pair list that cannot be stored
// leaves the caller's pairs as they were.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/drx_synccommandtabg.h"
#include "libpanes/drx_syncinputexpert.h"
#include "libpanes/drx_syncinputsingle.h"
#include "libpanes/tests/pair_input_fixture.h"

namespace dirs_tab_test {

class DirsTab : public pair_test::PairFixture {
 protected:
  DRX_SyncCommandTabG page_{nullptr, &config_, &user_, &params_};

  DRX_SyncInputSingle* Single() { return dynamic_cast<DRX_SyncInputSingle*>(page_.GetInput()); }
  DRX_SyncInputExtended* Extended() { return dynamic_cast<DRX_SyncInputExtended*>(page_.GetInput()); }
  DRX_SyncInputExpert* Expert() { return dynamic_cast<DRX_SyncInputExpert*>(page_.GetInput()); }
};

TEST_F(DirsTab, ModeSwitchesKeepEveryPair) {
  DRX_SyncCommand command(&user_);
  AddPair(&command, "/a", "/b", 1);
  AddPair(&command, "/c", "/d", 3);
  AddPair(&command, "/e", "/f", 8);
  ASSERT_EQ(command.SetConfigMode(2), 1);
  ASSERT_EQ(page_.FillSyncCommand(&command), 1);
  EXPECT_TRUE(page_.GetModeButton(2)->isChecked());
  ASSERT_NE(Expert(), nullptr);
  EXPECT_EQ(Expert()->GetPairList()->topLevelItemCount(), 3);

  // Simple shows the first pair; what is typed there survives the next switches.
  page_.GetModeButton(0)->click();
  ASSERT_NE(Single(), nullptr);
  EXPECT_EQ(Single()->GetSourceEdit()->text().toStdString(), "/a");
  Single()->GetSourceEdit()->setText("/a1");
  page_.GetModeButton(1)->click();
  ASSERT_NE(Extended(), nullptr);
  EXPECT_EQ(Extended()->GetSourceEdit()->text().toStdString(), "/a1");
  ui_.menuEntries.push_back(QStringLiteral("Update Second Destination"));
  Extended()->GetSecondDestButton()->click();
  Extended()->GetSecondDestEdit()->setText("/b2");
  drx_test::SaveScreenshot(&page_, "editor", "dirs_extended");
  page_.GetModeButton(2)->click();
  ASSERT_NE(Expert(), nullptr);
  EXPECT_TRUE(Expert()->isVisible());
  EXPECT_EQ(Expert()->GetPairList()->topLevelItem(0)->text(1).toStdString(), "/a1");
  drx_test::SaveScreenshot(&page_, "editor", "dirs_expert");
  page_.GetModeButton(0)->click();
  drx_test::SaveScreenshot(&page_, "editor", "dirs_simple");

  // Nothing reached the command before the update; then every pair with its id, and the mode.
  EXPECT_EQ(Pairs(&command), "0:1:/a>/b; 1:3:/c>/d; 2:8:/e>/f");
  ASSERT_EQ(page_.UpdateSyncCommand(&command), 1);
  EXPECT_EQ(Pairs(&command), "0:1:/a1>/b+2:/b2; 1:3:/c>/d; 2:8:/e>/f");
  EXPECT_EQ(command.GetConfigMode(), 0u);
}

TEST_F(DirsTab, FillShowsTheCommandItIsGiven) {
  DRX_SyncCommand first(&user_);
  AddPair(&first, "/a", "/b");
  ASSERT_EQ(first.SetConfigMode(1), 1);
  ASSERT_EQ(page_.FillSyncCommand(&first), 1);
  EXPECT_TRUE(page_.GetModeButton(1)->isChecked());
  EXPECT_EQ(Extended()->GetSourceEdit()->text().toStdString(), "/a");

  // A second fill with a command without pairs: the inputs of the first one do not leak in.
  DRX_SyncCommand second(&user_);
  ASSERT_EQ(page_.FillSyncCommand(&second), 1);
  EXPECT_TRUE(Single()->GetSourceEdit()->text().isEmpty());
  ASSERT_EQ(page_.UpdateSyncCommand(&second), 1);
  EXPECT_EQ(second.GetPairCount(), 0u);

  // Typed into a command without pairs, the pair survives a switch to Expert.
  Single()->GetSourceEdit()->setText("/n");
  Single()->GetDestEdit()->setText("/m");
  page_.GetModeButton(2)->click();
  EXPECT_EQ(Expert()->GetPairList()->topLevelItemCount(), 1);
  ASSERT_EQ(page_.UpdateSyncCommand(&second), 1);
  EXPECT_EQ(Pairs(&second), "0:0:/n>/m");
  EXPECT_EQ(second.GetConfigMode(), 2u);
}

TEST_F(DirsTab, ChecksInOrder) {
  struct Case {
    u32 configMode;
    const char* source;
    const char* dest;
    const char* dest2;  // Extended: a second destination in mode 1 when not null
    const char* message;
  };
  const Case cases[] = {
      {0, "", "/d", nullptr, "Source directory is missing"},
      {0, "/s", "", nullptr, "Destination directory is missing"},
      {0, "/s", "/s/.", nullptr, "The source and destination directories are identical"},
      {1, "/s", "/d", "", "Second destination directory is missing"},
      {1, "/s", "/d", "/s", "The source and second destination directories are identical"},
      {1, "/s", "/d", "/d", "The specified destination directories are identical"},
      {2, nullptr, nullptr, nullptr, "No source and destination directories defined"},
  };
  for (const Case& c : cases) {
    ui_.calls.clear();
    DRX_SyncCommand command(&user_);
    ASSERT_EQ(command.SetConfigMode(c.configMode), 1);
    if (c.source != nullptr) AddPair(&command, "/x", "/y");
    ASSERT_EQ(page_.FillSyncCommand(&command), 1);
    if (c.source != nullptr) {
      Single()->GetSourceEdit()->setText(QString::fromUtf8(c.source));
      Single()->GetDestEdit()->setText(QString::fromUtf8(c.dest));
    }
    if (c.dest2 != nullptr) {
      ui_.menuEntries.push_back(QStringLiteral("Update Second Destination"));
      Extended()->GetSecondDestButton()->click();
      Extended()->GetSecondDestEdit()->setText(QString::fromUtf8(c.dest2));
    }
    EXPECT_EQ(page_.ValidateInputs(), 0) << c.message;
    EXPECT_EQ(Boxes("Warning"), std::string("Warning: ") + c.message);
  }

  // The command's own check covers the pairs Simple does not show.
  ui_.calls.clear();
  DRX_SyncCommand damaged(&user_);
  AddPair(&damaged, "/a", "/b");
  AddDamagedPair(&damaged, 5, "/c", "/d");
  ASSERT_EQ(page_.FillSyncCommand(&damaged), 1);
  EXPECT_EQ(page_.ValidateInputs(), 0);
  EXPECT_EQ(Boxes("Warning"), "Warning: Invalid sync mode");

  // A directory in two pairs asks; No refuses, Yes accepts.
  DRX_SyncCommand shared(&user_);
  AddPair(&shared, "/a", "/b");
  AddPair(&shared, "/b", "/c");
  ASSERT_EQ(shared.SetConfigMode(2), 1);
  ASSERT_EQ(page_.FillSyncCommand(&shared), 1);
  ui_.calls.clear();
  ui_.buttons = {QMessageBox::No, QMessageBox::Yes};
  EXPECT_EQ(page_.ValidateInputs(), 0);
  EXPECT_EQ(page_.ValidateInputs(), 1);
  const auto asked = ui_.Calls("Warning");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].text,
            "One or more of the specified directories are used in multiple sync\npairs. When used improperly, this "
            "may result in inconsistent file\nsynchronization results. Are you sure you want to continue?");
  EXPECT_EQ(asked[0].buttons, static_cast<int>(QMessageBox::Yes | QMessageBox::No));
}

TEST_F(DirsTab, RefusedPairListLeavesTheCallersPairs) {
  // Through the editor: a pair the strict read refuses makes UpdateCommand fail, and the
  // command keeps its pairs, in Expert and in Simple mode (where the pair is not shown).
  for (u32 mode : {2u, 0u}) {
    DRX_SyncCommand command(&user_);
    AddPair(&command, "/a", "/b", 4);
    AddDamagedPair(&command, 9, "/c", "/d");
    ASSERT_EQ(command.SetConfigMode(mode), 1);
    const std::string before = Pairs(&command);
    DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, &command, 1);
    ASSERT_EQ(dialog.FillDialog(&command), 1);
    DRX_SyncCommandTab* dirs = nullptr;
    ASSERT_EQ(dialog.GetTab("Dirs", &dirs), 1);
    auto* page = static_cast<DRX_SyncCommandTabG*>(dirs);
    if (mode == 0) dynamic_cast<DRX_SyncInputSingle*>(page->GetInput())->GetSourceEdit()->setText("/changed");
    EXPECT_EQ(dialog.UpdateCommand(&command), 0) << "mode " << mode;
    EXPECT_EQ(Pairs(&command), before) << "mode " << mode;
    EXPECT_EQ(command.GetConfigMode(), mode);
  }
}

}  // namespace dirs_tab_test
