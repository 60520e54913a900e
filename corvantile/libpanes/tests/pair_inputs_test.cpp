// The single-pair inputs and the pair dialog: the mode combo's order and its description box,
// the second destination's menu, the checks in their order, and what they write back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncinputsingle.h"
#include "libpanes/drx_syncpairdlg.h"
#include "libpanes/tests/pair_input_fixture.h"

namespace pair_inputs_test {

using PairInputs = pair_test::PairFixture;

TEST_F(PairInputs, ModeComboOrderAndDescriptionBox) {
  DRX_SyncInputSimple input(nullptr, &config_, &user_, &params_);
  QComboBox* combo = input.GetModeCombo();
  // Mode 8 stands at position 4, which shifts the later ones: position 5 holds mode 4 and position
  // 8 holds mode 7. setCurrentIndex takes positions, so the two must not be mixed up.
  const u32 order[] = {0, 1, 2, 3, 8, 4, 5, 6, 7};
  ASSERT_EQ(combo->count(), 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(combo->itemData(i, Qt::UserRole).toUInt(), order[i]) << "position " << i;
  EXPECT_EQ(combo->itemText(4).toStdString(), "Two-Way Stateful File Synchronization");

  // Mode 8 (position 4) and a text that must be escaped in the rich box (position 6).
  combo->setCurrentIndex(4);
  input.GetHelpButton()->click();
  combo->setCurrentIndex(6);
  input.GetHelpButton()->click();
  const auto boxes = ui_.Calls("Information");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Two-Way Stateful File Synchronization");
  EXPECT_EQ(boxes[0].text,
            "Sync Mode Description: <b>Two-Way Stateful File Synchronization</b><br><br>"
            "Newly created and modified files will be synchronized in both directions.<br>"
            "Files deleted from the source directory will be deleted from destination.<br>"
            "Files deleted from the destination directory will be deleted from source.<br>"
            "After finishing the synchronization process both locations will be identical.");
  // The title is plain text and keeps its ampersand, while the same name inside the rich text has
  // to be escaped.
  EXPECT_EQ(boxes[1].title, "Compress & Sync Destination Directory");
  EXPECT_EQ(boxes[1].text.rfind("Sync Mode Description: <b>Compress &amp; Sync Destination Directory</b>", 0), 0u);

  // No current item: nothing is shown.
  combo->setCurrentIndex(-1);
  // Called directly for its return value; the count of boxes staying at 2 shows that nothing was
  // opened.
  EXPECT_EQ(ShowSyncModeDescription(&input, combo), 0);
  EXPECT_EQ(ui_.Calls("Information").size(), 2u);
}

// The stored number is the sync mode plus one, which frees 0 to mean "off". Stateful two-way is
// mode 8 in the combo and is stored here as 9; mode 0 is stored as 1.
TEST_F(PairInputs, SecondDestinationMenuStoresModePlusOne) {
  DRX_SyncInputExtended input(nullptr, &config_, &user_, &params_);
  // A new input starts in the same state that "Disable Second Destination Directory" restores in
  // the last case: field disabled, same icon.
  EXPECT_FALSE(input.GetSecondDestEdit()->isEnabled());
  EXPECT_EQ(input.GetSecondDestIcon().toStdString(), ":/images/next_16px.png");
  struct Case {
    const char* entry;
    u32 stored;
    const char* icon;
  };
  const Case cases[] = {
      {"Synchronize Second Destination", 1, ":/images/gar_16px.png"},
      {"Two-Way Stateful Sync With Second Destination", 9, ":/images/sync_16px.png"},
      {"Two-Way Accumulation With Second Destination", 5, ":/images/sync_16px.png"},
      {"Compress and Accumulate Second Destination", 8, ":/images/gzip_copy_16px.png"},
      {"Disable Second Destination Directory", 0, ":/images/next_16px.png"},
  };
  for (const Case& c : cases) {
    ui_.menuEntries.push_back(QString::fromUtf8(c.entry));
    input.GetSecondDestButton()->click();
    EXPECT_EQ(input.GetSecondDestMode(), c.stored) << c.entry;
    EXPECT_EQ(input.GetSecondDestIcon().toStdString(), c.icon) << c.entry;
    EXPECT_EQ(input.GetSecondDestEdit()->isEnabled(), c.stored != 0) << c.entry;
  }
  const auto menus = ui_.Calls("Menu");
  ASSERT_EQ(menus.size(), 5u);
  // The entries follow the mode combo's order, with the stateful one fifth, and the entry that
  // switches the second destination off comes last.
  EXPECT_EQ(menus[0].text,
            "Synchronize Second Destination|Update Second Destination|Accumulate Files in Second Destination|"
            "Two-Way Sync With Second Destination|Two-Way Stateful Sync With Second Destination|"
            "Two-Way Accumulation With Second Destination|Compress and Sync Second Destination|"
            "Compress and Update Second Destination|Compress and Accumulate Second Destination|"
            "Disable Second Destination Directory");

  // The chosen mode reaches the pair; a cancelled menu changes nothing.
  ui_.menuEntries.push_back(QStringLiteral("Two-Way Stateful Sync With Second Destination"));
  input.GetSecondDestButton()->click();
  // No entry is queued for this second click, so the menu counts as cancelled; the 9 chosen by the
  // first click must survive it.
  input.GetSecondDestButton()->click();
  DRX_SyncPair pair;
  input.GetSourceEdit()->setText("/s");
  input.GetDestEdit()->setText("/d");
  input.GetSecondDestEdit()->setText("/d2");
  ASSERT_EQ(input.UpdateSyncPair(&pair), 1);
  EXPECT_EQ(pair.GetDest2Mode(), 9u);
  EXPECT_STREQ(pair.GetDest2(), "/d2");
}

TEST_F(PairInputs, ChecksInOrderWithWarningBoxes) {
  // 4095 bytes of UTF-8 ("/" and 2047 two-byte letters) fit a pair path; one byte more does not.
  QString fits = QStringLiteral("/") + QString(2047, QChar(0x00E9));
  // 4096 bytes but only 2049 characters, so a limit counted in characters would let it through.
  QString tooLong = fits + QStringLiteral("x");
  struct Case {
    QString source, dest, dest2;
    u32 dest2Mode;
    const char* message;  // "" when accepted
  };
  // Paths are compared after lexical clean-up: "/data/./y/../x/" becomes "/data/x", "/s/" equals
  // "/s" and "//d" equals "/d". A dest2Mode of 0 skips the comparisons with the second destination
  // but not its length check.
  const Case cases[] = {
      {"", "/d", "", 0, "Source directory is missing"},
      {"/s", "", "", 0, "Destination directory is missing"},
      {tooLong, "/d", "", 0, "Source directory is too long: at most 4095 bytes are allowed."},
      {"/s", tooLong, "", 0, "Destination directory is too long: at most 4095 bytes are allowed."},
      {fits, "/d", "", 0, ""},
      {"/data/x", "/data/./y/../x/", "", 0, "The source and destination directories are identical"},
      // Letter case counts, as it does for the engine.
      {"/data/Docs", "/data/docs", "", 0, ""},
      // Off: the second destination's text is not looked at (beyond its length).
      {"/s", "/d", "/s", 0, ""},
      {"/s", "/d", tooLong, 0, "Second destination directory is too long: at most 4095 bytes are allowed."},
      {"/s", "/d", "", 4, "Second destination directory is missing"},
      {"/s", "/d", "/s/", 4, "The source and second destination directories are identical"},
      {"/s", "/d", "//d", 9, "The specified destination directories are identical"},
      {"/s", "/d", "/D", 9, ""},
  };
  for (const Case& c : cases) {
    // Boxes joins everything recorded so far, so the warnings of the previous case have to go
    // first.
    ui_.calls.clear();
    DRX_SyncInputExtended input(nullptr, &config_, &user_, &params_);
    DRX_SyncPair pair;
    ASSERT_EQ(pair.SetDest2Mode(c.dest2Mode), 1);
    // Brings in the second destination's mode without using the menu. It comes before the texts
    // are set, because filling also loads the pair's own paths into the fields.
    ASSERT_EQ(input.FillSyncPair(&pair), 1);
    input.GetSourceEdit()->setText(c.source);
    input.GetDestEdit()->setText(c.dest);
    input.GetSecondDestEdit()->setText(c.dest2);
    const int valid = input.ValidateInputs();
    // Boxes writes "title: text", hence the prefix. For an accepted case the expected text is
    // empty, which also demands that no box appeared.
    const std::string expected = c.message[0] != '\0' ? std::string("Warning: ") + c.message : "";
    EXPECT_EQ(valid, c.message[0] == '\0') << c.source.left(20).toStdString() << " " << c.dest2.left(20).toStdString();
    EXPECT_EQ(Boxes("Warning"), expected);
  }
  // The Simple input stops after the first three checks.
  DRX_SyncInputSimple simple(nullptr, &config_, &user_, &params_);
  simple.GetSourceEdit()->setText("/s");
  simple.GetDestEdit()->setText("/s");
  EXPECT_EQ(simple.ValidateInputs(), 0);
  EXPECT_EQ(ui_.calls.back().text, "The source and destination directories are identical");
}

TEST_F(PairInputs, WriteBackTouchesOnlyTheFirstPairAndItsOwnFields) {
  DRX_SyncCommand command(&user_);
  DRX_SyncInputSimple simple(nullptr, &config_, &user_, &params_);
  // Without pairs, nothing is added until both paths are given.
  simple.GetSourceEdit()->setText("/s");
  // Succeeds although only the source is given; the unfinished input is simply not turned into a
  // pair.
  ASSERT_EQ(simple.UpdateSyncCommand(&command), 1);
  EXPECT_EQ(command.GetPairCount(), 0u);

  AddPair(&command, "/a", "/b", 3);
  AddPair(&command, "/c", "/d", 1);
  AddPair(&command, "/e", "/f", 2);
  DRX_SyncPair* first = command.GetPair(0);
  // The Simple input has no control for the second destination, so these two values must come
  // through its update unchanged, as "+4:/b2" below.
  ASSERT_EQ(first->SetDest2Mode(4), 1);
  ASSERT_EQ(first->SetDest2("/b2"), 1);
  ASSERT_EQ(simple.FillSyncCommand(&command), 1);
  EXPECT_EQ(simple.GetSourceEdit()->text().toStdString(), "/a");
  EXPECT_EQ(simple.GetModeCombo()->currentData(Qt::UserRole).toUInt(), 3u);
  // Paths are normalised lexically; a relative one stays relative.
  simple.GetSourceEdit()->setText("/data//x/./y/");
  simple.GetDestEdit()->setText("rel/../dir");
  simple.GetModeCombo()->setCurrentIndex(4);
  ASSERT_EQ(simple.UpdateSyncCommand(&command), 1);
  // Source, destination and mode of pair 0 are replaced: "/data//x/./y/" becomes "/data/x/y",
  // "rel/../dir" becomes "dir", and combo position 4 is mode 8. Pairs 1 and 2 keep their values.
  EXPECT_EQ(Pairs(&command), "0:8:/data/x/y>dir+4:/b2; 1:1:/c>/d; 2:2:/e>/f");

  // A mode the combo does not show is kept (not turned into mode 0, which mirrors).
  DRX_SyncCommand damaged(&user_);
  AddDamagedPair(&damaged, 0, "/s", "/d");
  DRX_SyncInputExtended extended(nullptr, &config_, &user_, &params_);
  ASSERT_EQ(extended.FillSyncCommand(&damaged), 1);
  // The unknown mode matches no entry, so nothing is selected. The update must read that as "leave
  // the mode alone" rather than fall back to the first entry.
  EXPECT_EQ(extended.GetModeCombo()->currentIndex(), -1);
  ASSERT_EQ(extended.UpdateSyncCommand(&damaged), 1);
  EXPECT_EQ(damaged.GetPair(0)->GetSyncMode(), DRX_INVALID_ID);

  // Extended with its second destination off still writes the text, with mode 0.
  DRX_SyncPair pair;
  ASSERT_EQ(pair.SetDest2Mode(9), 1);
  // Reuses the input that held the damaged pair; filling it again with mode 9 must switch on the
  // field and the icon of the second destination.
  ASSERT_EQ(extended.FillSyncPair(&pair), 1);
  EXPECT_TRUE(extended.GetSecondDestEdit()->isEnabled());
  EXPECT_EQ(extended.GetSecondDestIcon().toStdString(), ":/images/sync_16px.png");
  ui_.menuEntries.push_back(QStringLiteral("Disable Second Destination Directory"));
  extended.GetSecondDestButton()->click();
  extended.GetSecondDestEdit()->setText("/kept");
  ASSERT_EQ(extended.UpdateSyncPair(&pair), 1);
  EXPECT_EQ(pair.GetDest2Mode(), 0u);
  EXPECT_STREQ(pair.GetDest2(), "/kept");
}

TEST_F(PairInputs, PairDialogAcceptsOnlyValidInputs) {
  DRX_SyncCommand command(&user_);
  AddPair(&command, "/s", "/d", 1);
  DRX_SyncPair* pair = command.GetPair(0);
  ASSERT_EQ(pair->SetDest2Mode(9), 1);
  ASSERT_EQ(pair->SetDest2("/d2"), 1);

  // The last argument selects the kind of dialog: 0 adds and 1 edits, as the two titles show.
  // Although the command already has a pair, the add dialog starts empty.
  DRX_SyncPairDlg add(nullptr, &config_, &user_, &params_, &command, 0);
  EXPECT_EQ(add.windowTitle().toStdString(), "Add Directories");
  EXPECT_FALSE(add.GetInput()->GetSecondDestEdit()->isEnabled());
  add.GetOkButton()->click();
  // A dialog that was never accepted reports Rejected anyway, so it is the warning checked next
  // that shows OK was refused by the validation.
  EXPECT_EQ(add.result(), QDialog::Rejected);
  EXPECT_EQ(Boxes("Warning"), "Warning: Source directory is missing");

  DRX_SyncPairDlg edit(nullptr, &config_, &user_, &params_, &command, 1);
  EXPECT_EQ(edit.windowTitle().toStdString(), "Edit Directories");
  ASSERT_EQ(edit.FillSyncPair(pair), 1);
  EXPECT_TRUE(edit.GetInput()->GetSecondDestEdit()->isEnabled());
  EXPECT_EQ(edit.GetInput()->GetSecondDestIcon().toStdString(), ":/images/sync_16px.png");
  drx_test::SaveScreenshot(&edit, "editor", "pair_dialog");
  edit.GetInput()->GetDestEdit()->setText("/other");
  edit.GetOkButton()->click();
  EXPECT_EQ(edit.result(), QDialog::Accepted);
  // Nothing reaches the pair before the caller asks for it.
  EXPECT_EQ(Pairs(&command), "0:1:/s>/d+9:/d2");
  // Writing back is a separate step for the caller. Only the destination was edited, so the
  // source, the mode and the second destination return as they were filled in.
  ASSERT_EQ(edit.UpdateSyncPair(pair), 1);
  EXPECT_EQ(Pairs(&command), "0:1:/s>/other+9:/d2");
}

}  // namespace pair_inputs_test
