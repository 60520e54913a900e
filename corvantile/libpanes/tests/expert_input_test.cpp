// The multi-pair input: adding and editing through the pair dialog, deleting after the
// question, moving from the context menu, the messages without a selected row, its check,
// and that only UpdateSyncCommand hands its pairs on.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "libpanes/drx_syncinputexpert.h"
#include "libpanes/drx_syncinputsingle.h"
#include "libpanes/drx_syncpairdlg.h"
#include "libpanes/tests/pair_input_fixture.h"

namespace expert_input_test {

class ExpertInput : public pair_test::PairFixture {
 protected:
  // Scripts the next pair dialog: fills its paths and presses Ok (the dialog's own check
  // decides), or Cancel when `ok` is false. The dialog's title is recorded.
  void NextDialog(const char* source, const char* dest, bool ok = true) {
    ui_.dialogs.push_back([=, this](QDialog* dialog) {
      auto* pairDialog = static_cast<DRX_SyncPairDlg*>(dialog);
      shown_.push_back(pairDialog->GetInput()->GetSourceEdit()->text().toStdString());
      pairDialog->GetInput()->GetSourceEdit()->setText(QString::fromUtf8(source));
      pairDialog->GetInput()->GetDestEdit()->setText(QString::fromUtf8(dest));
      if (ok) {
        pairDialog->Accept();
      } else {
        pairDialog->reject();
      }
      return pairDialog->result();
    });
  }

  void Select(DRX_SyncInputExpert* input, int row) {
    input->GetPairList()->setCurrentItem(input->GetPairList()->topLevelItem(row));
  }

  // The list's rows as "source>dest" joined by ", ", the selected one in brackets.
  static std::string Rows(DRX_SyncInputExpert* input) {
    std::string out;
    QTreeWidget* list = input->GetPairList();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* row = list->topLevelItem(i);
      std::string text = row->text(1).toStdString() + ">" + row->text(2).toStdString();
      if (row->isSelected()) text = "[" + text + "]";
      out += (out.empty() ? "" : ", ") + text;
    }
    return out;
  }

  std::vector<std::string> shown_;  // the source each scripted dialog opened with
};

TEST_F(ExpertInput, WithoutASelectedRowEachOperationSaysWhy) {
  DRX_SyncCommand command(&user_);
  AddPair(&command, "/a", "/b");
  DRX_SyncInputExpert input(nullptr, &config_, &user_, &params_);
  ASSERT_EQ(input.FillSyncCommand(&command), 1);
  input.GetEditButton()->click();
  input.GetDeleteButton()->click();
  input.MoveUp();
  input.MoveDown();
  EXPECT_EQ(Boxes("Information"),
            "Message: Select directories to edit | Message: Select directories to delete | "
            "Message: Select directories to move | Message: Select directories to move");
  EXPECT_TRUE(ui_.Calls("Dialog").empty());
}

TEST_F(ExpertInput, AddEditMoveDeleteWorkOnTheCopyOnly) {
  DRX_SyncCommand command(&user_);
  AddPair(&command, "/a", "/b");
  AddPair(&command, "/c", "/d", 3);
  DRX_SyncInputExpert input(nullptr, &config_, &user_, &params_);
  ASSERT_EQ(input.FillSyncCommand(&command), 1);
  EXPECT_EQ(Rows(&input), "/a>/b, /c>/d");

  // Add: a refused Ok keeps the dialog to be cancelled; an accepted one appends the pair.
  NextDialog("", "/x");
  input.GetAddButton()->click();
  NextDialog("/e", "/f");
  input.GetAddButton()->click();
  EXPECT_EQ(Boxes("Warning"), "Warning: Source directory is missing");
  EXPECT_EQ(Rows(&input), "/a>/b, /c>/d, /e>/f");

  // Edit by double-click: the dialog opens on the row's pair.
  Select(&input, 1);
  NextDialog("/c2", "/d2");
  Q_EMIT input.GetPairList()->itemDoubleClicked(input.GetPairList()->topLevelItem(1), 1);
  const auto dialogs = ui_.Calls("Dialog");
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs[0].title, "Add Directories");
  EXPECT_EQ(dialogs[2].title, "Edit Directories");
  EXPECT_EQ(shown_[2], "/c");
  // A cancelled edit changes nothing.
  Select(&input, 0);
  NextDialog("/zz", "/yy", false);
  input.EditPair();

  // Moves from the context menu; the moved row stays selected, the first row cannot go up.
  input.ShowContextMenu(QPoint());
  EXPECT_EQ(ui_.Calls("Menu").back().text, "Edit ...|Move Up ...|Move Down ...|Delete");
  ui_.menuEntries = {QStringLiteral("Move Up ..."), QStringLiteral("Move Down ...")};
  input.ShowContextMenu(QPoint());
  EXPECT_EQ(Rows(&input), "[/a>/b], /c2>/d2, /e>/f");
  input.ShowContextMenu(QPoint());
  EXPECT_EQ(Rows(&input), "/c2>/d2, [/a>/b], /e>/f");

  // Delete: No keeps the pair, Yes removes it.
  ui_.buttons = {QMessageBox::No, QMessageBox::Yes};
  input.GetDeleteButton()->click();
  EXPECT_EQ(Rows(&input), "/c2>/d2, [/a>/b], /e>/f");
  input.GetDeleteButton()->click();
  EXPECT_EQ(Rows(&input), "/c2>/d2, /e>/f");
  const auto questions = ui_.Calls("Warning");
  ASSERT_EQ(questions.size(), 3u);
  EXPECT_EQ(questions[1].title, "Warning");
  EXPECT_EQ(questions[1].text, "Are you sure you want to delete selected directories?");
  EXPECT_EQ(questions[1].buttons, static_cast<int>(QMessageBox::Yes | QMessageBox::No));

  // The command is untouched until the input hands its pairs on; then it holds exactly the
  // copy's pairs, with their ids, in the copy's order.
  EXPECT_EQ(Pairs(&command), "0:0:/a>/b; 1:3:/c>/d");
  ASSERT_EQ(input.UpdateSyncCommand(&command), 1);
  EXPECT_EQ(Pairs(&command), "1:3:/c2>/d2; 2:0:/e>/f");
  drx_test::SaveScreenshot(&input, "editor", "expert_input");
}

TEST_F(ExpertInput, CheckAndRefusedPairs) {
  DRX_SyncCommand empty(&user_);
  DRX_SyncInputExpert input(nullptr, &config_, &user_, &params_);
  ASSERT_EQ(input.FillSyncCommand(&empty), 1);
  EXPECT_EQ(input.ValidateInputs(), 0);
  EXPECT_EQ(Boxes("Warning"), "Warning: No source and destination directories defined");

  // A damaged pair: the check names it, and handing the pairs on is refused without
  // touching the command's pairs.
  DRX_SyncCommand damaged(&user_);
  AddPair(&damaged, "/a", "/b");
  AddDamagedPair(&damaged, 7, "/c", "/d");
  ASSERT_EQ(input.FillSyncCommand(&damaged), 1);
  ui_.calls.clear();
  EXPECT_EQ(input.ValidateInputs(), 0);
  EXPECT_EQ(Boxes("Warning"), "Warning: Invalid sync mode");
  DRX_SyncCommand target(&user_);
  AddPair(&target, "/keep", "/me", 2);
  EXPECT_EQ(input.UpdateSyncCommand(&target), 0);
  EXPECT_EQ(Pairs(&target), "0:2:/keep>/me");
}

}  // namespace expert_input_test
