// The action properties dialog (its texts per action kind, the marks against the other side,
// unknown directories, the viewers it starts on real files) and the preview columns dialog
// (the mask in and out); screenshots of both.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "libbase/drx_filecompare.h"
#include "libbase/drx_time.h"
#include "libbase/testing/fs_test_util.h"
#include "libcore/preview/syncactionlist.h"
#include "libkrlui/drx_filecomparedlg.h"
#include "libkrlui/drx_fileprops.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_syncpropdlg.h"
#include "libpanes/drx_syncviewcolumnsdlg.h"

namespace sync_props_test {

// The two times are 3600 seconds apart, so one side counts as newer whenever both are shown.
const u64 kOlder = DRX_AbsTimeFromTimeT(1700000000);
const u64 kNewer = DRX_AbsTimeFromTimeT(1700003600);

// One action in a list of its own, with the directories it names.
class ActionFixture {
 public:
  // Both directories are registered before an action can be added, because Add only stores the ids
  // that AddDirPath returned.
  ActionFixture(const std::string& srcDir, const std::string& dstDir) {
    srcId = list.AddDirPath(srcDir.c_str());
    dstId = list.AddDirPath(dstDir.c_str());
  }

  // The action and its name come from the list's own memory pool, so the fixture must outlive each
  // dialog that is given the returned pointer. A null name makes a directory action. The caller
  // may still change fields through the pointer before a dialog is built on it.
  tagDRX_SYNC_ACTION* Add(i32 type, i32 dstExists, const char* name, u64 srcSize, u64 dstSize, u64 srcTime,
                          u64 dstTime) {
    tagDRX_SYNC_ACTION* action = list.GetMemPool()->AllocAction();
    action->type = type;
    action->selected = 1;
    action->dstExists = dstExists;
    action->srcDirId = srcId;
    action->dstDirId = dstId;
    if (name != nullptr) action->name = list.GetMemPool()->AllocName(name, static_cast<u32>(std::strlen(name)));
    action->srcSize = srcSize;
    action->dstSize = dstSize;
    action->srcTime = srcTime;
    action->dstTime = dstTime;
    list.AppendAction(action);
    return action;
  }

  DRX_SyncActionList list;
  u32 srcId = 0;
  u32 dstId = 0;
};

// Looks the line edit up by its object name. A missing widget gives a text that matches no
// expectation, so the comparison fails with a readable message and no null pointer is followed.
std::string Field(const DRX_SyncPropDlg& dialog, const char* name) {
  auto* edit = dialog.findChild<QLineEdit*>(QString::fromUtf8(name));
  return edit != nullptr ? edit->text().toStdString() : "<no field>";
}

// Compares the whole menu text, including the trailing dots. A miss is recorded as a test failure
// here and returned as null.
QAction* MenuEntry(QToolButton* button, const char* text) {
  for (QAction* action : button->menu()->actions()) {
    if (action->text() == QString::fromUtf8(text)) return action;
  }
  ADD_FAILURE() << "no menu entry " << text;
  return nullptr;
}

// One expected outcome of FillDialog. A null name stands for a directory action, and compare tells
// whether the compare button is enabled.
struct KindCase {
  i32 type;
  i32 dstExists;
  const char* name;
  const char* label;
  const char* srcName;
  const char* dstName;
  const char* srcSize;
  const char* dstSize;
  bool compare;
};

// Each row gets the same sizes (2048 and 1024) and the same times, so the differing texts come
// from the type, the existence flag and the name alone. The destination directory ends in a slash
// and the source does not: file paths must join with exactly one slash, while directory rows show
// the path as it was registered.
TEST(SyncPropDlg, TextsPerActionKind) {
  ActionFixture f("/data/src", "/backup/dst/");
  // Size marks appear only where both sides have a file. Type 1 with an existing destination gives
  // "2.00 KB (Larger)" against "1.00 KB (Smaller)", while the same type without one gives a plain
  // "2.00 KB" against "NA". Type 42 is unknown: it gets its own label and empty sizes, but the
  // names are still filled in.
  const KindCase cases[] = {
      {0, 0, "a.txt", "Cancel Action", "/data/src/a.txt", "/backup/dst/a.txt", "", "", false},
      {1, 1, "a.txt", "Update Destination File", "/data/src/a.txt", "/backup/dst/a.txt", "2.00 KB (Larger)",
       "1.00 KB (Smaller)", true},
      {1, 0, "a.txt", "Create Destination File", "/data/src/a.txt", "/backup/dst/a.txt", "2.00 KB", "NA", false},
      {2, 1, "a.txt", "Update Source File", "/data/src/a.txt", "/backup/dst/a.txt", "2.00 KB (Larger)",
       "1.00 KB (Smaller)", true},
      {2, 0, "a.txt", "Create Source File", "/data/src/a.txt", "/backup/dst/a.txt", "NA", "1.00 KB", false},
      {3, 0, nullptr, "Create Source Directory", "/data/src", "/backup/dst/", "NA", "NA", false},
      {4, 0, nullptr, "Create Destination Directory", "/data/src", "/backup/dst/", "NA", "NA", false},
      {5, 0, "a.txt", "Delete Source File", "/data/src/a.txt", "/backup/dst/a.txt", "2.00 KB", "NA", false},
      {6, 0, "a.txt", "Delete Destination File", "/data/src/a.txt", "/backup/dst/a.txt", "NA", "1.00 KB", false},
      {7, 0, nullptr, "Delete Source Directory", "/data/src", "/backup/dst/", "NA", "NA", false},
      {8, 0, nullptr, "Delete Destination Directory", "/data/src", "/backup/dst/", "NA", "NA", false},
      {42, 1, "a.txt", "Invalid Action Type", "/data/src/a.txt", "/backup/dst/a.txt", "", "", false},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " / exists " + std::to_string(c.dstExists));
    tagDRX_SYNC_ACTION* action = f.Add(c.type, c.dstExists, c.name, 2048, 1024, kNewer, kOlder);
    DRX_SyncPropDlg dialog(nullptr, nullptr, nullptr, nullptr, &f.list, action);
    ASSERT_EQ(dialog.FillDialog(), 1);
    EXPECT_EQ(dialog.GetActionLabel()->GetText().toStdString(), c.label);
    // The status code is the same for each row, the unknown type included.
    EXPECT_EQ(dialog.GetActionLabel()->GetStatusCode(), 3u);
    EXPECT_EQ(Field(dialog, "SourceName"), c.srcName);
    EXPECT_EQ(Field(dialog, "DestName"), c.dstName);
    EXPECT_EQ(Field(dialog, "SourceSize"), c.srcSize);
    EXPECT_EQ(Field(dialog, "DestSize"), c.dstSize);
    // In the table only types 1 and 2 with an existing destination enable comparing, since both
    // files are needed for it.
    EXPECT_EQ(dialog.GetCompareButton()->isEnabled(), c.compare);
    // The dates are marked against each other on every kind.
    EXPECT_EQ(Field(dialog, "SourceDate"), KRL_FormatFileTime(kNewer) + " (Newer)");
    EXPECT_EQ(Field(dialog, "DestDate"), KRL_FormatFileTime(kOlder) + " (Older)");
    // For a directory action the source path is empty, although the SourceName field does show the
    // directory.
    EXPECT_EQ(dialog.GetSourcePath(), c.name != nullptr ? c.srcName : "");
  }
}

// The recorder has to exist before the menu entries are triggered, because the last check relies
// on it having seen every user interface call of this test.
TEST(SyncPropDlg, MarksOnlyRealDifferencesAndShowsNAForWhatIsMissing) {
  drx_test::RecordingUiServices ui;
  ActionFixture f("/data/src", "/data/dst");
  struct Case {
    u64 srcSize, dstSize, srcTime, dstTime;
    std::string srcSizeText, dstSizeText, srcDate, dstDate;
  };
  const std::string older = KRL_FormatFileTime(kOlder);
  const std::string newer = KRL_FormatFileTime(kNewer);
  // Equal values carry no mark, and unequal ones are marked on both sides: 10 against 2048 bytes
  // gives Smaller and Larger. A time of 0 counts as missing, so it shows "NA" and leaves the other
  // date unmarked, as there is nothing to compare it with.
  const Case cases[] = {
      {1024, 1024, kOlder, kOlder, "1.00 KB", "1.00 KB", older, older},
      {10, 2048, kOlder, kNewer, "10 Bytes (Smaller)", "2.00 KB (Larger)", older + " (Older)", newer + " (Newer)"},
      {10, 10, 0, kNewer, "10 Bytes", "10 Bytes", "NA", newer},
  };
  for (const Case& c : cases) {
    // The source date text differs in all three rows, so it is enough to tell which one failed.
    SCOPED_TRACE(c.srcDate);
    tagDRX_SYNC_ACTION* action = f.Add(1, 1, "f", c.srcSize, c.dstSize, c.srcTime, c.dstTime);
    DRX_SyncPropDlg dialog(nullptr, nullptr, nullptr, nullptr, &f.list, action);
    dialog.FillDialog();
    EXPECT_EQ(Field(dialog, "SourceSize"), c.srcSizeText);
    EXPECT_EQ(Field(dialog, "DestSize"), c.dstSizeText);
    EXPECT_EQ(Field(dialog, "SourceDate"), c.srcDate);
    EXPECT_EQ(Field(dialog, "DestDate"), c.dstDate);
  }

  // A directory id the list does not hold shows "NA"; its menu entries do nothing.
  tagDRX_SYNC_ACTION* lost = f.Add(1, 1, "f", 1, 1, kOlder, kOlder);
  // Only the source id is broken. The destination id stays valid, which is why DestName still
  // resolves to the full path below.
  lost->srcDirId = 999;
  DRX_SyncPropDlg dialog(nullptr, nullptr, nullptr, nullptr, &f.list, lost);
  dialog.FillDialog();
  EXPECT_EQ(Field(dialog, "SourceName"), "NA");
  EXPECT_EQ(Field(dialog, "DestName"), "/data/dst/f");
  for (const char* entry : {"View Source File Properties ...", "Open Source Directory ...", "Open Source File ..."}) {
    MenuEntry(dialog.GetSourceButton(), entry)->trigger();
  }
  // A directory action has no file: its file entries do nothing either.
  tagDRX_SYNC_ACTION* dir = f.Add(4, 0, nullptr, 0, 0, kOlder, 0);
  DRX_SyncPropDlg dirDialog(nullptr, nullptr, nullptr, nullptr, &f.list, dir);
  dirDialog.FillDialog();
  MenuEntry(dirDialog.GetDestButton(), "View Destination File Properties ...")->trigger();
  MenuEntry(dirDialog.GetDestButton(), "Open Destination File ...")->trigger();
  // One check covers all five triggers above: three on the lost source directory and two on the
  // directory action.
  EXPECT_TRUE(ui.calls.empty());
}

// Runs the dialog against files on disk, first while they exist and then after they were removed.
// The steps build on each other: the removal part needs the two openings recorded before it.
TEST(SyncPropDlg, ViewersOnRealFiles) {
  drx_test::RecordingUiServices ui;
  drx_test::TempTree tree;
  const std::string src = tree.Dir("src");
  const std::string dst = tree.Dir("dst");
  tree.File("src/report.txt", std::string(3000, 'a'));
  // Both files are 3000 bytes long and share their first 2000 bytes, so only a comparison of the
  // contents can tell them apart, and the difference is one single stretch.
  tree.File("dst/report.txt", std::string(2000, 'a') + std::string(1000, 'b'));
  ActionFixture f(src, dst);
  // The sizes match the files, but the times are the test's own constants and not the modification
  // times on disk.
  tagDRX_SYNC_ACTION* action = f.Add(1, 1, "report.txt", 3000, 3000, kNewer, kOlder);
  DRX_SyncPropDlg dialog(nullptr, nullptr, nullptr, nullptr, &f.list, action);
  dialog.FillDialog();
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "preview", "properties"), 1);

  // Properties: the platform's dialog on the source file.
  std::string shownName;
  // The handler is queued before the entry is triggered, since it must be in place when the dialog
  // opens. A dialog of another type leaves shownName empty, and the check below then fails.
  ui.dialogs.push_back([&shownName](QDialog* d) {
    auto* props = dynamic_cast<DRX_FilePropDlg*>(d);
    if (props != nullptr) shownName = props->GetValue("Location:").toStdString() + "/" + props->GetValue("Name:").toStdString();
    return 0;
  });
  MenuEntry(dialog.GetSourceButton(), "View Source File Properties ...")->trigger();
  EXPECT_EQ(shownName, src + "/report.txt");

  // Compare: the compare dialog follows the comparison of the two files.
  std::string status;
  // Starts at -1 so that a handler that never ran cannot be taken for an empty change list.
  int rows = -1;
  ui.dialogs.push_back([&status, &rows](QDialog* d) {
    auto* compare = dynamic_cast<DRX_FileCompareDlg*>(d);
    if (compare == nullptr) return 0;
    // The result is not ready when the dialog opens, so the handler waits for the comparator's
    // event and then polls once. The status text and the rows are read only after that.
    compare->GetComparator()->GetReadyEvent()->Wait(60000);
    compare->Poll();
    status = compare->GetStatusText().toStdString();
    rows = compare->GetChangeList()->topLevelItemCount();
    drx_test::SaveScreenshot(compare, "preview", "compare");
    return 0;
  });
  dialog.GetCompareButton()->click();
  EXPECT_EQ(status, "The files differ.");
  // The 1000 differing bytes at the end form one change, hence one top-level row.
  EXPECT_EQ(rows, 1);

  // Opening goes through the shell-open helper: a file and a directory reach the desktop.
  MenuEntry(dialog.GetSourceButton(), "Open Source File ...")->trigger();
  MenuEntry(dialog.GetDestButton(), "Open Destination Directory ...")->trigger();
  const std::vector<drx_test::UiCall> opened = ui.Calls("OpenUrl");
  // A fatal check, because the next lines index both entries.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].title, "file://" + src + "/report.txt");
  EXPECT_EQ(opened[1].title, "file://" + dst);

  // Gone meanwhile: the boxes say so, nothing is opened.
  ASSERT_EQ(unlink((dst + "/report.txt").c_str()), 0);
  MenuEntry(dialog.GetDestButton(), "View Destination File Properties ...")->trigger();
  MenuEntry(dialog.GetDestButton(), "Open Destination File ...")->trigger();
  // The file must go before its directory, as rmdir refuses a directory that is not empty.
  ASSERT_EQ(unlink((src + "/report.txt").c_str()), 0);
  ASSERT_EQ(rmdir(src.c_str()), 0);
  MenuEntry(dialog.GetSourceButton(), "Open Source Directory ...")->trigger();
  const std::vector<drx_test::UiCall> boxes = ui.Calls("Information");
  // Three triggers give three boxes, recorded in call order: two for the destination file, one for
  // the source directory.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "File does not exist.");
  EXPECT_EQ(boxes[1].text, "File does not exist.");
  EXPECT_EQ(boxes[2].text, "Directory does not exist.");
  // Still the two openings from before the removal, so none of the three later entries added one.
  EXPECT_EQ(ui.Calls("OpenUrl").size(), 2u);
}

TEST(SyncViewColumnsDlg, MaskInAndOut) {
  drx_test::RecordingUiServices ui;
  DRX_SyncViewColumnsDlg dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Select Sync Preview Columns");
  // 399 = 1 + 2 + 4 + 8 + 128 + 256; 0x10000 is no column either.
  ASSERT_EQ(dialog.FillDialog(399 | 0x10000), 1);
  QTreeWidget* list = dialog.GetColumnList();
  // Seven rows for seven known bits: 4, 8, 16, 32, 256, 512 and 1024.
  ASSERT_EQ(list->topLevelItemCount(), 7);
  std::vector<std::string> checked;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    // The check mark sits in column 0 and the column's name in column 1.
    if (list->topLevelItem(i)->checkState(0) == Qt::Checked) checked.push_back(list->topLevelItem(i)->text(1).toStdString());
  }
  EXPECT_EQ(checked, (std::vector<std::string>{"Sync Action Description", "Source File Name", "Destination File Name"}));
  unsigned long mask = 0;
  ASSERT_EQ(dialog.GetSelectedColumns(&mask), 1);
  EXPECT_EQ(mask, 4ul | 8ul | 256ul);  // bits 1, 2, 128 and 0x10000 are not handed back
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "preview", "columns"), 1);

  // A double click flips the current, selected row ("Source File Size").
  list->setCurrentItem(list->topLevelItem(2));
  // The item passed in is row 0, yet bit 16 of row 2 turns on and bit 4 of row 0 stays set. So the
  // list's current row decides, not the argument.
  dialog.ColumnClicked(list->topLevelItem(0), 0);
  dialog.GetSelectedColumns(&mask);
  EXPECT_EQ(mask, 4ul | 8ul | 16ul | 256ul);

  dialog.SelectAllColumns();
  dialog.GetSelectedColumns(&mask);
  // 4 + 8 + 16 + 32 + 256 + 512 + 1024 = 1852, the sum of all bits the dialog offers. The next
  // line ties that number to the library's own function.
  EXPECT_EQ(mask, 1852ul);
  EXPECT_EQ(mask, DRX_GetSyncViewColumnBits());
  dialog.UnselectAllColumns();
  dialog.GetSelectedColumns(&mask);
  EXPECT_EQ(mask, 0ul);
  EXPECT_TRUE(ui.calls.empty());
}

}  // namespace sync_props_test
