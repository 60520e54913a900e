// The preview's selection operations and its report export, on a preview the scripted agent
// serves: the selected totals always equal a recount of the list, and every export format
// writes its file.
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "libbase/drx_path.h"
#include "libbase/drx_system.h"
#include "libbase/testing/fs_test_util.h"
#include "libkrlui/drx_progressdlg.h"
#include "libpanes/drx_syncpropdlg.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_syncview.h"
#include "libpanes/tests/preview_test_util.h"

namespace preview_selection_test {

using preview_test::ScriptedPreview;
using preview_test::Settle;

// Adds the steps that the selection and export tests share: opening a preview whose display has
// ended, finding a row by action type and opening the context menu on it.
class PreviewSelection : public ScriptedPreview {
 protected:
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. After a
  // failure the caller still receives, and owns, the dialog.
  std::unique_ptr<DRX_ClientPreviewDlg> OpenSettled(u32 count) {
    ServeActions(count);
    auto dialog = MakeDialog();
    EXPECT_EQ(dialog->UpdateDialog(), 1);
    EXPECT_TRUE(Settle(*dialog));
    return dialog;
  }
  // Makes a row current and highlighted and opens the context menu on it.
  static int ContextMenuOn(DRX_ClientPreviewDlg* dialog, int row) {
    QTreeWidget* view = dialog->GetSyncView();
    view->setCurrentItem(view->topLevelItem(row));
    // The point is arbitrary: the menu belongs to the current row, not to whatever lies under the
    // pointer.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
    return dialog->ContextMenuEvent(&event);
  }
  // Returns the row of the match that follows the first skip matches, or -1. The count drops on a
  // matching type alone, as && does not reach it otherwise: with skip = 1 the first match compares
  // 1 and is passed over, the second compares 0 and is returned.
  static int RowOfType(DRX_ClientPreviewDlg* dialog, i32 type, int skip = 0) {
    QTreeWidget* view = dialog->GetSyncView();
    for (int row = 0; row < view->topLevelItemCount(); ++row) {
      const tagDRX_SYNC_ACTION* action = DRX_GetSyncViewAction(view->topLevelItem(row));
      if (action->type == type && skip-- == 0) return row;
    }
    return -1;
  }
};

// The totals the list's flags give, as the server counts a page.
struct Totals {
  u32 files = 0, dirs = 0;
  u64 bytes = 0;
  // The member-wise comparison lets one EXPECT_EQ cover files, directories and bytes together.
  bool operator==(const Totals&) const = default;
};
// Works from the flags alone and uses none of the list's own totals, so it can serve as the
// reference for them. A selected file adds both of its sizes, 10 and 4 giving 14 bytes; a
// directory adds to the directory count and no bytes.
Totals Recount(DRX_SyncActionList* list) {
  Totals totals;
  u32 index = 0;
  for (const tagDRX_SYNC_ACTION* a = nullptr; (a = list->GetNextAction(a, index)) != nullptr; ++index) {
    if (a->selected != 1) continue;
    if (DRX_IsDirAction(a->type)) {
      ++totals.dirs;
    } else {
      ++totals.files;
      totals.bytes += a->srcSize + a->dstSize;
    }
  }
  return totals;
}
// The totals the list itself reports, in the member order of Totals: files, directories, bytes.
// Swapping the first two would still compile and make the comparison wrong.
Totals Counters(DRX_SyncActionList* list) {
  return {list->GetSelectedFiles(), list->GetSelectedDirs(), list->GetSelectedSpace()};
}
// Brings extensions to one case, so that ".txt" and ".TXT" compare as equal.
std::string Upper(const char* name) { return QString::fromUtf8(DRX_GetExtension(name)).toUpper().toStdString(); }

// Each case starts from an unselected list, runs one operation and then checks three things
// against each other: the list's totals, the flag of each action and the check box of its row.
TEST_F(PreviewSelection, EveryOperationKeepsTheTotalsEqualToARecountAndPicksItsRows) {
  struct Case {
    const char* name;
    std::function<void(PreviewSelection*, DRX_ClientPreviewDlg*)> run;
    // Whether the operation leaves an action selected (after an unselect-all first).
    std::function<bool(const tagDRX_SYNC_ACTION*, const tagDRX_SYNC_ACTION* context)> selected;
    int contextType;  // the type of the row the context menu opens on (0: none)
  };
  // These actions keep their flag through UnselectAllActions, so they are expected to be selected
  // in each case, whatever the operation picks.
  auto createDir = [](const tagDRX_SYNC_ACTION* a) { return a->type == 3 || a->type == 4; };
  // The two directory cases differ in the side they compare: types 2 and 6 go by dstDirId, types 1
  // and 5 by srcDirId. The predicate for highlighted rows returns false because those are known by
  // row number and not by a property of the action.
  const Case cases[] = {
      {"all", [](auto*, auto* d) { d->SelectAllActions(); }, [](auto*, auto*) { return true; }, 0},
      {"delete actions", [](auto*, auto* d) { d->SelectAllDeleteActions(); },
       [](auto* a, auto*) { return a->type == 5 || a->type == 6 || a->type == 8; }, 0},
      {"highlighted rows", [](auto*, auto* d) {
         for (int row = 2; row < 9; ++row) d->GetSyncView()->topLevelItem(row)->setSelected(true);
         d->SelectActions();
       },
       [](auto*, auto*) { return false; }, 0},
      {"extension of a .TXT row, any case", [](auto*, auto* d) { d->SelectActionsByExt(); },
       [](auto* a, auto* c) { return DRX_IsFileAction(a->type) && Upper(a->name) == Upper(c->name); }, 1},
      {"directory of a destination-side row", [](auto*, auto* d) { d->SelectActionsByPath(); },
       [](auto* a, auto* c) { return (a->type == 2 || a->type == 6) && a->dstDirId == c->dstDirId; }, 6},
      {"directory of a source-side row", [](auto*, auto* d) { d->SelectActionsByPath(); },
       [](auto* a, auto* c) { return (a->type == 1 || a->type == 5) && a->srcDirId == c->srcDirId; }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dialog for each case keeps the flags and the context row of one operation out of the
    // next.
    auto dialog = OpenSettled(66);
    DRX_SyncActionList* list = dialog->GetActionList();
    ASSERT_EQ(Counters(list), Recount(list)) << "as paged";
    // The list comes from the server with actions already selected. Without clearing them, an
    // operation that did nothing could still pass.
    dialog->UnselectAllActions();
    ASSERT_EQ(Counters(list), Recount(list)) << "after unselecting all";
    const tagDRX_SYNC_ACTION* context = nullptr;
    if (c.contextType != 0) {
      // Skipping one match takes the second row of the type, so an operation that always worked
      // from the first such row could be told apart.
      const int row = RowOfType(dialog.get(), c.contextType, 1);
      ASSERT_GE(row, 0);
      ASSERT_EQ(ContextMenuOn(dialog.get(), row), 1);
      // The pointer leads to the action behind the row. It can be used to the end of the case
      // because no new session refills the list here.
      context = DRX_GetSyncViewAction(dialog->GetSyncView()->topLevelItem(row));
    }
    // Opening the menu highlighted its row. Dropping that shows that the operations on extension
    // and directory use the menu's row and not the highlight, and leaves rows 2 to 8 as the only
    // ones highlighted in their case.
    dialog->GetSyncView()->clearSelection();
    c.run(this, dialog.get());
    EXPECT_EQ(Counters(list), Recount(list));
    std::set<int> highlighted;
    if (std::string(c.name) == "highlighted rows") highlighted = {2, 3, 4, 5, 6, 7, 8};
    QTreeWidget* view = dialog->GetSyncView();
    for (int row = 0; row < view->topLevelItemCount(); ++row) {
      const tagDRX_SYNC_ACTION* a = DRX_GetSyncViewAction(view->topLevelItem(row));
      // Three sources add up: what unselecting leaves, what the operation picks by action, and
      // what it picks by row.
      const bool expected = createDir(a) || c.selected(a, context) || highlighted.count(row) != 0;
      EXPECT_EQ(a->selected == 1, expected) << "row " << row << " type " << a->type;
      // The box is checked as well as the flag, since the totals would agree even if the view had
      // not been updated.
      EXPECT_EQ(view->topLevelItem(row)->checkState(DRX_SYNCVIEW_CHECK_COLUMN) == Qt::Checked, expected) << row;
    }
  }
}

// A click on a check box is imitated in two steps: the item's state is changed first, as the view
// would do, and then ActionClicked is called to carry it over to the action's flag.
TEST_F(PreviewSelection, CheckBoxesFollowTheFlagAndCreateDirectoryRowsStayChecked) {
  auto dialog = OpenSettled(11);
  DRX_SyncActionList* list = dialog->GetActionList();
  QTreeWidget* view = dialog->GetSyncView();
  const Totals before = Counters(list);
  QTreeWidgetItem* createDir = view->topLevelItem(RowOfType(dialog.get(), 3));
  createDir->setCheckState(DRX_SYNCVIEW_CHECK_COLUMN, Qt::Unchecked);
  dialog->ActionClicked(createDir, DRX_SYNCVIEW_CHECK_COLUMN);
  // The click is undone: the box returns to checked and the totals do not move.
  EXPECT_EQ(createDir->checkState(DRX_SYNCVIEW_CHECK_COLUMN), Qt::Checked);
  EXPECT_EQ(Counters(list), before);

  // Type 7 also counts as a directory but can be unselected, so this row takes the change that the
  // one above refused.
  QTreeWidgetItem* deleteDir = view->topLevelItem(RowOfType(dialog.get(), 7));
  deleteDir->setCheckState(DRX_SYNCVIEW_CHECK_COLUMN, Qt::Unchecked);
  dialog->ActionClicked(deleteDir, 2);  // another column: nothing
  // The box already shows unchecked, yet the flag must not follow until the click is reported for
  // the check column.
  EXPECT_EQ(Counters(list), before);
  dialog->ActionClicked(deleteDir, DRX_SYNCVIEW_CHECK_COLUMN);
  // One directory fewer and the same number of files shows that the action was taken off the right
  // total.
  EXPECT_EQ(list->GetSelectedDirs(), before.dirs - 1);
  EXPECT_EQ(list->GetSelectedFiles(), before.files);

  dialog->UnselectAllActions();
  EXPECT_EQ(Counters(list), Recount(list));
  EXPECT_EQ(list->GetSelectedFiles(), 0u);
  // Only the create-directory actions are left; the banner counts them.
  EXPECT_EQ(dialog->GetStatusBanner()->GetText().toStdString(), "2 Directories - Selected");
}

TEST_F(PreviewSelection, ContextMenuOnlyOnAHighlightedCurrentRowWithTheRowsEntries) {
  auto dialog = OpenSettled(11);
  QTreeWidget* view = dialog->GetSyncView();
  // The row is made current and then loses its highlight, so the refusal below can only be due to
  // the missing highlight.
  view->setCurrentItem(view->topLevelItem(0));
  view->topLevelItem(0)->setSelected(false);
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(1, 1), QPoint(1, 1));
  EXPECT_EQ(dialog->ContextMenuEvent(&event), 0);
  EXPECT_TRUE(ui_.Calls("Menu").empty());
  ASSERT_EQ(ContextMenuOn(dialog.get(), RowOfType(dialog.get(), 1)), 1);
  ASSERT_EQ(ContextMenuOn(dialog.get(), RowOfType(dialog.get(), 7)), 1);
  const std::vector<drx_test::UiCall> menus = ui_.Calls("Menu");
  ASSERT_EQ(menus.size(), 2u);
  // The file row's menu holds one Select and Unselect pair more than the menu of the type 7 row;
  // the other entries are the same.
  EXPECT_EQ(menus[0].text,
            "Select|Unselect|Select|Unselect|Select All|Unselect All|Open Source File ...|Open Destination File ..."
            "|Open Source Directory ...|Open Destination Directory ...|Properties ...");
  EXPECT_EQ(menus[1].text,
            "Select|Unselect|Select All|Unselect All|Open Source File ...|Open Destination File ..."
            "|Open Source Directory ...|Open Destination Directory ...|Properties ...");
  // A file that is not on this machine.
  ContextMenuOn(dialog.get(), RowOfType(dialog.get(), 5));
  // Both calls act on the row the menu was last opened on, so they depend on the ContextMenuOn
  // call before them. Neither path exists here, and each call must answer with its own box.
  dialog->OpenDestFile();
  dialog->OpenSourceDir();
  std::vector<drx_test::UiCall> boxes = ui_.Calls("Information");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "File does not exist.");
  EXPECT_EQ(boxes[1].text, "Directory does not exist.");
}

// Another client re-runs the preview while the properties of an action are open: the preview
// clears its list and fills it with the new session's actions, and the open dialog still shows
// and opens the file the user picked.
TEST_F(PreviewSelection, PropertiesKeepThePickedActionAcrossANewSession) {
  drx_test::TempTree tree;
  const std::string src = tree.Dir("src"), dst = tree.Dir("dst");
  // The served name gets the action's index in front, so "picked.txt" as action 0 becomes
  // "0_picked.txt", and the file on disk has to be called that. The size of 6 given below is the
  // length of its content.
  tree.File("src/0_picked.txt", "picked");
  tree.File("src/0_other.bin", "other");
  ServeActions(1, {{1, "picked.txt", src.c_str(), dst.c_str(), 6, 0, 0}});
  auto preview = MakeDialog();
  ASSERT_EQ(preview->UpdateDialog(), 1);
  ASSERT_TRUE(Settle(*preview));
  QTreeWidget* view = preview->GetSyncView();
  ASSERT_EQ(view->topLevelItemCount(), 1);
  // Properties are shown for the current row, which is also highlighted here as a user's click
  // would leave it.
  view->setCurrentItem(view->topLevelItem(0));
  view->topLevelItem(0)->setSelected(true);

  // Filled in by the handler and compared after the dialog has closed. The -1 and the empty
  // strings make the checks fail if the handler never gets that far.
  std::string shownBefore, shownAfter, pathAfter;
  int rowsAfter = -1;
  // The handler runs inside ActionProperties, in place of the user, so the new session arrives
  // while the properties dialog is still open.
  ui_.dialogs.push_back([&](QDialog* raw) {
    auto* props = dynamic_cast<DRX_SyncPropDlg*>(raw);
    if (props == nullptr) return 0;
    auto* name = props->findChild<QLineEdit*>(QStringLiteral("SourceName"));
    shownBefore = name->text().toStdString();
    // The new session: the server's list now holds another file; the preview's timer runs on.
    ServeActions(1, {{1, "other.bin", src.c_str(), dst.c_str(), 5, 0, 0}});
    // Raised after the new list is served, so the refresh that sees the change fetches
    // "0_other.bin" and not the old action.
    ChangeStatus([](tagDRX_SYNC_COMMAND_STATUS* status) { ++status->S; });
    EXPECT_TRUE(Settle(*preview));
    rowsAfter = view->topLevelItemCount();
    if (rowsAfter > 0) {
      EXPECT_STREQ(DRX_GetSyncViewAction(view->topLevelItem(0))->name, "0_other.bin");
    }
    // Filling the dialog again makes it read its action once more. If it relied on the preview's
    // list, which has been cleared and refilled by now, the picked file's name could not come
    // back.
    props->FillDialog();
    shownAfter = name->text().toStdString();
    pathAfter = props->GetSourcePath();
    // Opening goes through the dialog's own menu, which checks that the action behind it is still
    // the picked one and not just the text in the field.
    EXPECT_TRUE(preview_test::TriggerMenuEntry(props->GetSourceButton(), "Open Source File ..."));
    return 0;
  });
  preview->ActionProperties();
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  EXPECT_EQ(rowsAfter, 1);
  EXPECT_EQ(shownBefore, src + "/0_picked.txt");
  EXPECT_EQ(shownAfter, shownBefore);
  EXPECT_EQ(pathAfter, src + "/0_picked.txt");
  const std::vector<drx_test::UiCall> opened = ui_.Calls("OpenUrl");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].title, "file://" + src + "/0_picked.txt");
}

using PreviewExport = PreviewSelection;

// Each format is saved through the same steps a user would cause: a file name is asked for, a
// progress dialog runs to its end and the file is read back. A path that cannot be written then
// has to end in an error box.
TEST_F(PreviewExport, EachFormatWritesItsFileAndAFailedWriteIsTold) {
  drx_test::TempTree tree;
  auto dialog = OpenSettled(24);
  struct Case {
    u32 format;
    const char* file;
    std::function<void(const std::string& text)> check;
  };
  // The order counts, as the checks after the loop look at request number 2, the text report.
  const Case cases[] = {
      {6, "r.pdf", [](const std::string& t) { EXPECT_EQ(t.rfind("%PDF", 0), 0u); }},
      {0, "r.html", [](const std::string& t) { EXPECT_NE(t.find("Docs - File Synchronization Preview"), t.npos); }},
      {1, "r.txt", [](const std::string& t) { EXPECT_NE(t.find("Docs - File Synchronization Preview"), t.npos); }},
      {14, "r.json",
       [](const std::string& t) {
         EXPECT_TRUE(nlohmann::json::accept(t)) << t.substr(0, 200);
         EXPECT_NE(t.find("Docs - File Synchronization Preview"), t.npos);
       }},
      {2, "r.csv",
       [](const std::string& t) {
         // 24 actions need at least 24 lines. The last one has index 23, so its name starts with
         // "23_" and finding it shows that the export was not cut short.
         EXPECT_GE(std::count(t.begin(), t.end(), '\n'), 24);
         EXPECT_NE(t.find("23_"), t.npos) << "the last action's row";
       }},
  };
  // Shows the progress dialog without blocking and lets the event loop run until it finishes, for
  // at most a minute. A wrong dialog type is reported but still waited for, because the lambda has
  // to return a result.
  auto waitForProgress = [](QDialog* raw) {
    auto* progress = dynamic_cast<DRX_ProgressDlg*>(raw);
    EXPECT_NE(progress, nullptr);
    QSignalSpy finished(raw, &QDialog::finished);
    raw->open();
    EXPECT_TRUE(finished.wait(60000)) << "the export did not end";
    return raw->result();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = tree.Path(c.file);
    // The name and the handler are queued before SaveReport, which asks for them while it runs.
    ui_.fileNames.push_back(QString::fromUtf8(path.c_str()));
    ui_.dialogs.push_back(waitForProgress);
    dialog->SaveReport(c.format);
    const std::string text = drx_test::ReadAll(path);
    ASSERT_FALSE(text.empty());
    c.check(text);
  }
  const std::vector<drx_test::UiCall> asked = ui_.Calls("SaveFile");
  ASSERT_EQ(asked.size(), 5u);
  EXPECT_EQ(asked[2].title, "Save Text Report");
  std::string userDir;
  ASSERT_TRUE(DRX_GetUserDir(&userDir));
  // rfind with position 0 matches at the start alone, so this is a prefix test: the proposed file
  // lies in the user's directory and has the fixed start of its name.
  EXPECT_EQ(asked[2].text.rfind(userDir + "/Corvantile Sync Preview Report ", 0), 0u) << asked[2].text;
  EXPECT_EQ(asked[2].text.substr(asked[2].text.size() - 4), ".txt");
  EXPECT_TRUE(ui_.Calls("Critical").empty());

  // The parent directories do not exist, so the file cannot be created. The check just above found
  // no error box, which makes the one counted below belong to this export.
  const std::string unwritable = tree.Path("missing/dir/r.txt");
  ui_.fileNames.push_back(QString::fromUtf8(unwritable.c_str()));
  ui_.dialogs.push_back(waitForProgress);
  dialog->SaveReport(1);
  const std::vector<drx_test::UiCall> errors = ui_.Calls("Critical");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Error");
  EXPECT_EQ(errors[0].text, "Cannot save the report file - " + unwritable);
}

// No file name and no dialog handler are queued: SaveReport must see the empty list first and stop
// after its message.
TEST_F(PreviewExport, AnEmptyListAsksForNoFile) {
  auto dialog = OpenSettled(0);
  dialog->SaveReport(14);
  const std::vector<drx_test::UiCall> boxes = ui_.Calls("Information");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "No file sync actions to export.");
  EXPECT_TRUE(ui_.Calls("SaveFile").empty());
}

}  // namespace preview_selection_test
