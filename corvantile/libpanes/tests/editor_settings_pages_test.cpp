// The editor's settings pages (Schedule, Advanced, Options, Speed) and the change monitor
// flags dialog: what a stored command becomes after a fill and an unchanged save, the
// schedule's triggers and next-start rule, Ctrl+M, the copy flags and the performance modes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libcore/command/synccommand.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_editorcontrols.h"
#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/tests/editor_test_util.h"
#include "libpanes/drx_synccommandtab.h"
#include "libpanes/drx_synccommandtaba.h"
#include "libpanes/drx_synccommandtabf.h"
#include "libpanes/drx_synccommandtabo.h"
#include "libpanes/drx_synccommandtabp.h"
#include "libpanes/drx_syncmonflagsdlg.h"

namespace settings_pages_test {

using editor_test::PageOf;

// Checks what the settings pages make of stored values. Load serializes a command, overwrites
// chosen keys, each given as a StoredValue, and reads the record into a new command; a page or the
// whole editor is then filled from it and updates it, and StoredU32 or a getter shows what is
// left. A value thus passes two gates, the command's own repair on load and the widget's range or
// rows on the page, and the tests keep the two apart. Further tests cover the monitor flags dialog
// and the batch that applies settings together.
struct StoredValue {
  const char* key;
  u32 value;
};

class SettingsPages : public ::testing::Test {
 protected:
  // A command loaded (as a configuration file or another client hands it over) from a record
  // whose keys hold the given values.
  std::unique_ptr<DRX_SyncCommand> Load(const std::vector<StoredValue>& values, const char* schedTime = nullptr) {
    DRX_SyncCommand base(&user_);
    EXPECT_EQ(base.AddSyncPair("/srv/a", "/srv/b", DRX_SYNC_MODE_DEST, nullptr), 1);
    EXPECT_EQ(base.AddSyncPair("/srv/c", "/srv/d", DRX_SYNC_MODE_TWO_WAY, nullptr), 1);
    // The gap in the ids is wanted: a save that built the pairs anew would number them 0 and 1,
    // and the comparison with 1 and 2 would show it.
    EXPECT_EQ(base.DeleteSyncPair(0), 1);  // the pair ids are 1 and then 2
    EXPECT_EQ(base.AddSyncPair("/srv/e", "/srv/f", DRX_SYNC_MODE_UPDATE_DEST, nullptr), 1);
    DRX_ConfigObj record("Command");
    EXPECT_EQ(base.Serialize(&record), 1);
    for (const StoredValue& stored : values) {
      // The field is deleted before it is added, so the record holds a single value under the key
      // whatever AddField does with a name already present.
      record.DeleteField(stored.key);
      EXPECT_EQ(record.AddField(stored.key, stored.value), 1) << stored.key;
    }
    if (schedTime != nullptr) {
      record.DeleteField("SchedTime");
      record.AddField("SchedTime", schedTime);
    }
    // The caller owns the command, which keeps a link to user_ and so must be gone before the
    // fixture is.
    auto command = std::make_unique<DRX_SyncCommand>(&user_);
    EXPECT_EQ(command->Deserialize(&record), 1);
    return command;
  }

  static u32 StoredU32(DRX_SyncCommand* command, const char* key) {
    DRX_ConfigObj record("Command");
    EXPECT_EQ(command->Serialize(&record), 1);
    // A marker that no test expects, so a key that was not read cannot pass for a stored 0.
    u32 value = 0xDEADBEEF;
    EXPECT_EQ(record.GetField(key, &value), 1) << key;
    return value;
  }

  krl_test::DataRoot root_{"panes"};
  KRL_Config config_{KRL_PRODUCT_SERVER};
  DRX_ConfigObj params_;
  DRX_SyncConfigUser user_{&config_, &params_};
};

// Fill and save without touching a widget: what each stored value becomes.
TEST_F(SettingsPages, UnchangedSaveKeepsOrRepairsEachStoredValue) {
  struct Row {
    StoredValue stored;
    u32 saved;
    const char* why;
  };
  // All rows go into one command, so a key can stand here once; a second entry would replace the
  // first in Load. There are three outcomes: a value is kept (VersionsMode 9 stays 9), cut to the
  // widget's range (TimeValue 5000 becomes 3600), or already repaired on load (StreamCount 100
  // becomes 64).
  const Row rows[] = {
      // Schedule page.
      {{"MonitorFlags", 0}, 383, "no change kind means every kind"},
      {{"TimeValue", 5000}, 3600, "spin box bound"},
      {{"MonitorThreshold", 0}, 1, "spin box bound"},
      {{"CancelTimeUnits", 2}, 2, "seconds: no row, kept"},
      {{"TimeUnits", 7}, 0, "the command model repairs it to minutes on load"},
      // Advanced page.
      {{"CopyVerifyMode", 7}, 7, "SHA-512, the second row"},
      {{"HistoryTasks", 5}, 10, "spin box bound"},
      {{"MaxPreviewActions", 500000}, 100000, "spin box bound"},
      {{"SyncTimeDelta", 0}, 1, "the model clamps on load"},
      {{"VersionsMode", 9}, 9, "no row, kept"},
      {{"CopyMode", 9}, 0, "the model repairs it to AUTO on load"},
      // Options page.
      {{"CopyMetaData", 0x5}, 0x5, "file times have no row and survive"},
      // Speed page.
      {{"BufferSize", 0x300000}, 0x300000, "no row, kept"},
      {{"LFCopyThreshold", 0x300000}, 0x300000, "no row, kept"},
      {{"StreamCount", 100}, 64, "the model clamps on load"},
      {{"ScanThreads", 0}, 1, "spin box bound"},
      {{"PerfMode", 5}, 5, "no row, kept with its delays"},
      {{"FileDelay", 7}, 7, "delays of a mode without a row"},
      {{"BlockDelay", 3}, 3, "delays of a mode without a row"},
      // The frame's combos.
      {{"CommandStatus", 0}, 0, "frame"},
      {{"ProcMode", 1}, 1, "frame"},
  };
  std::vector<StoredValue> stored;
  for (const Row& row : rows) stored.push_back(row.stored);
  std::unique_ptr<DRX_SyncCommand> command = Load(stored, "14:30:45");

  // The whole editor is used because the table mixes keys from four pages with the two combos of
  // the frame.
  DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, command.get(), 1);
  ASSERT_EQ(dialog.FillDialog(command.get()), 1);
  ASSERT_EQ(dialog.UpdateCommand(command.get()), 1);

  for (const Row& row : rows) {
    EXPECT_EQ(StoredU32(command.get(), row.stored.key), row.saved) << row.stored.key << ": " << row.why;
  }
  const tagDRX_TIME* time = command->GetSchedTime();
  // The 45 seconds are the point: the time field shows hours and minutes only, and an unchanged
  // save must not cut the rest to zero.
  EXPECT_EQ((std::vector<int>{time->Hour, time->Minute, time->Second}), (std::vector<int>{14, 30, 45}));
  std::vector<u32> ids;
  for (auto* item = command->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    ids.push_back(item->GetData()->GetId());
  }
  EXPECT_EQ(ids, (std::vector<u32>{1, 2}));
}

TEST_F(SettingsPages, PeriodicAndScheduledRunsExcludeEachOther) {
  std::unique_ptr<DRX_SyncCommand> command = Load({{"TimeSync", 1}, {"SchedSync", 1}});
  DRX_SyncCommandTabA page(nullptr, &config_, &user_, &params_);
  ASSERT_EQ(page.FillSyncCommand(command.get()), 1);
  auto* periodic = page.findChild<QCheckBox*>("TimeSync");
  auto* schedule = page.findChild<QCheckBox*>("SchedSync");
  auto* cancel = page.findChild<QCheckBox*>("CancelAfter");
  // The widgets are found by object name; a null pointer stops the test here before it is used.
  ASSERT_TRUE(periodic && schedule && cancel);
  // Both set elsewhere: both shown until the user clicks one.
  EXPECT_TRUE(periodic->isChecked() && schedule->isChecked());
  EXPECT_TRUE(page.findChild<QWidget*>("SchedMode")->isEnabled());
  EXPECT_EQ(page.findChild<QTimeEdit*>("SchedTime")->displayFormat().toStdString(), "H:mm");

  // Filling has ticked both boxes, so it takes two clicks to tick the timer afresh. The first
  // merely unticks it; the exclusion acts on the second.
  periodic->click();  // unticks it
  periodic->click();  // ticks it again: the schedule goes
  EXPECT_TRUE(periodic->isChecked());
  EXPECT_FALSE(schedule->isChecked());
  EXPECT_FALSE(page.findChild<QWidget*>("SchedMode")->isEnabled());
  EXPECT_FALSE(page.findChild<QWidget*>("SchedTime")->isEnabled());
  EXPECT_TRUE(page.findChild<QWidget*>("TimeValue")->isEnabled());

  // The other direction: ticking the schedule clears the timer and disables the timer's widgets,
  // while the schedule's own come back.
  schedule->click();
  EXPECT_FALSE(periodic->isChecked());
  EXPECT_FALSE(page.findChild<QWidget*>("TimeUnits")->isEnabled());
  EXPECT_TRUE(page.findChild<QWidget*>("SchedTime")->isEnabled());

  // The cancel box takes no part in the exclusion; it switches its own value field.
  EXPECT_FALSE(page.findChild<QWidget*>("CancelTimeValue")->isEnabled());
  cancel->click();
  EXPECT_TRUE(page.findChild<QWidget*>("CancelTimeValue")->isEnabled());
}

TEST_F(SettingsPages, NextStartIsRecomputedOnlyForANewOrChangedTimerOrASchedule) {
  struct Case {
    const char* what;
    std::vector<StoredValue> stored;
    std::function<void(DRX_SyncCommandTabA&)> edit;
    // Whether the update must replace the start time that the test puts into the command just
    // before it.
    bool recomputed;
    u32 timeValue;
    u32 timeUnits;
  };
  // The plus turns the lambda into a plain function pointer, which stands for "no edit" in several
  // cases.
  auto* const none = +[](DRX_SyncCommandTabA&) {};
  // The first and fourth cases both have the timer at 5 seconds when the update runs. Loaded and
  // left alone it stays at 5 and keeps its start time; entered on the page it is raised to 10 and
  // the start is worked out anew. A schedule is recomputed even when nothing was touched.
  const Case cases[] = {
      {"unchanged timer", {{"TimeSync", 1}, {"TimeValue", 5}, {"TimeUnits", DRX_TIME_UNITS_SECOND}}, none, false, 5,
       DRX_TIME_UNITS_SECOND},
      {"unchanged schedule", {{"SchedSync", 1}}, none, true, 10, DRX_TIME_UNITS_MIN},
      {"no trigger", {}, none, false, 10, DRX_TIME_UNITS_MIN},
      {"timer changed to 5 seconds: raised to the 10 s minimum",
       {{"TimeSync", 1}, {"TimeValue", 10}, {"TimeUnits", DRX_TIME_UNITS_MIN}},
       [](DRX_SyncCommandTabA& page) {
         page.findChild<QSpinBox*>("TimeValue")->setValue(5);
         page.findChild<DRX_CodedCombo*>("TimeUnits")->setCurrentText(QStringLiteral("Seconds"));
       },
       true, 10, DRX_TIME_UNITS_SECOND},
      {"timer ticked", {}, [](DRX_SyncCommandTabA& page) { page.findChild<QCheckBox*>("TimeSync")->click(); }, true,
       10, DRX_TIME_UNITS_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<DRX_SyncCommand> command = Load(c.stored);
    DRX_SyncCommandTabA page(nullptr, &config_, &user_, &params_);
    ASSERT_EQ(page.FillSyncCommand(command.get()), 1);
    c.edit(page);
    // The marker is set after the fill and the edit and right before the update, so a value other
    // than 1 afterwards can only come from the update.
    command->SetAbsStartTime(1);
    ASSERT_EQ(page.UpdateSyncCommand(command.get()), 1);
    EXPECT_EQ(command->GetAbsStartTime() != 1, c.recomputed);
    EXPECT_EQ(command->GetTimeValue(), c.timeValue);
    EXPECT_EQ(command->GetTimeUnits(), c.timeUnits);
  }
}

// Ticks every row of the flags dialog the page opens and accepts it.
int TickAllAndAccept(QDialog* dialog) {
  auto* flags = dynamic_cast<DRX_SyncMonFlagsDlg*>(dialog);
  // Another kind of dialog is rejected, which leaves the page's flags as they were and lets the
  // caller's checks fail.
  if (flags == nullptr) return QDialog::Rejected;
  QTreeWidget* list = flags->GetFlagList();
  for (int i = 0; i < list->topLevelItemCount(); ++i) list->topLevelItem(i)->setCheckState(0, Qt::Checked);
  return QDialog::Accepted;
}

TEST_F(SettingsPages, CtrlMEditsTheMonitorFlagsOnlyWhileTheMonitorIsOn) {
  drx_test::RecordingUiServices ui;
  std::unique_ptr<DRX_SyncCommand> command = Load({{"MonitorFlags", 0x3}});
  DRX_SyncCommandTabA page(nullptr, &config_, &user_, &params_);
  ASSERT_EQ(page.FillSyncCommand(command.get()), 1);

  // Queued before the first key press, although no dialog may open then. The unused answer stays
  // in the queue and serves the second press, once the monitor is ticked.
  ui.dialogs.push_back(TickAllAndAccept);
  QTest::keyClick(&page, Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(ui.Calls("Dialog").empty()) << "the monitor row is not ticked";

  page.findChild<QCheckBox*>("EnableMonitor")->click();
  QTest::keyClick(&page, Qt::Key_M, Qt::ControlModifier);
  ASSERT_EQ(ui.Calls("Dialog").size(), 1u);
  EXPECT_EQ(ui.Calls("Dialog")[0].title, "Select File System Changes To Monitor");
  // Eight ticked rows add up to 383.
  EXPECT_EQ(page.GetMonitorFlags(), 383u);

  // Cancel keeps the word, whatever the dialog showed.
  ui.dialogs.push_back([](QDialog* dialog) {
    dynamic_cast<DRX_SyncMonFlagsDlg*>(dialog)->SetFlags(0);
    return int{QDialog::Rejected};
  });
  EXPECT_EQ(page.EditMonitorFlags(), 0);
  EXPECT_EQ(page.GetMonitorFlags(), 383u);

  // Accepted with nothing ticked: the command gets every kind.
  ui.dialogs.push_back([](QDialog* dialog) {
    dynamic_cast<DRX_SyncMonFlagsDlg*>(dialog)->SetFlags(0);
    return int{QDialog::Accepted};
  });
  EXPECT_EQ(page.EditMonitorFlags(), 1);
  // The page keeps the 0 just as it was accepted; it becomes 383, every kind, only when the update
  // writes it to the command.
  EXPECT_EQ(page.GetMonitorFlags(), 0u);
  ASSERT_EQ(page.UpdateSyncCommand(command.get()), 1);
  EXPECT_EQ(command->GetMonitorFlags(), 383u);
  EXPECT_TRUE(command->GetEnableMonitor());

  QTest::keyClick(&page, Qt::Key_N, Qt::ControlModifier);  // another key: no dialog
  // One dialog from Ctrl+M and two from the direct calls; Ctrl+N must not add a fourth.
  EXPECT_EQ(ui.Calls("Dialog").size(), 3u);
}

TEST_F(SettingsPages, MonitorFlagsDialogRowsAndToggle) {
  DRX_SyncMonFlagsDlg dialog(nullptr);
  QTreeWidget* list = dialog.GetFlagList();
  struct Case {
    u32 mask;
    int ticked;
    u32 flags;
  };
  // 383 is 0x17F, which has eight bits set and 0x80 clear. A mask with 0x80 added therefore ticks
  // the same eight rows, and the extra bit is missing from what GetFlags returns. 0x10 and 0x2
  // tick two rows and come back as 0x12.
  for (const Case& c : {Case{383, 8, 383}, Case{0, 0, 0}, Case{383 | 0x80, 8, 383}, Case{0x10 | 0x2, 2, 0x12}}) {
    ASSERT_EQ(dialog.SetFlags(c.mask), 1);
    // Checked after every SetFlags on the same dialog, so rows added a second time would show.
    ASSERT_EQ(list->topLevelItemCount(), 8);
    int ticked = 0;
    for (int i = 0; i < 8; ++i) ticked += list->topLevelItem(i)->checkState(0) == Qt::Checked;
    EXPECT_EQ(ticked, c.ticked) << c.mask;
    EXPECT_EQ(dialog.GetFlags(), c.flags) << c.mask;
  }
  EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "Monitor File Name Changes");
  EXPECT_EQ(list->topLevelItem(7)->data(0, Qt::UserRole).toUInt(), 2u);

  // A double click toggles the current, selected row; without a current row nothing changes.
  dialog.SetFlags(0);
  dialog.FlagClicked(nullptr, 0);
  EXPECT_EQ(dialog.GetFlags(), 0u);
  list->setCurrentItem(list->topLevelItem(1));
  dialog.FlagClicked(list->topLevelItem(1), 1);
  // Row 1 carries the bit 8, so the two toggles take the flags from 0 to 8 and back to 0.
  EXPECT_EQ(dialog.GetFlags(), 8u);
  dialog.FlagClicked(list->topLevelItem(1), 1);
  EXPECT_EQ(dialog.GetFlags(), 0u);
  dialog.SetFlags(383);
  drx_test::SaveScreenshot(&dialog, "editor", "monitor_flags");
}

TEST_F(SettingsPages, OptionsRowsChangeOnlyTheirOwnBits) {
  DRX_SyncCommandTabF page(nullptr, &config_, &user_, &params_);
  QTreeWidget* list = page.GetFlagList();
  std::unique_ptr<DRX_SyncCommand> command = Load({{"CopyMetaData", 0x300000}});
  // Filled twice on purpose: if a fill added its rows to those already there, the count below
  // would be 36 and not 18.
  ASSERT_EQ(page.FillSyncCommand(command.get()), 1);
  ASSERT_EQ(page.FillSyncCommand(command.get()), 1);
  // The page's own texts, in its order, each on its bit.
  const std::pair<const char*, u32> rows[] = {
      {"Synchronize File Attributes", 0x1},
      {"Synchronize Protected System Files", 0x200000},
      {"Synchronize Directory Links and Junctions", 0x100000},
      {"Disable Failed Periodic Sync Commands", 0x400000},
      {"Sync User/Group Security Descriptor", 0x2},
      {"Sync Discretionary Access Control List (DACL)", 0x8},
      {"Sync System Access Control List (SACL)", 0x20},
      {"Sync Directories Timestamps", 0x100},
      {"Bit-Level File Synchronization", 0x800},
      {"Disable Buffering For Large Files", 0x80000},
      {"Enable File Write Through", 0x40000},
      {"Verify Files After Synchronization", 0x80},
      {"Abort If There Are No Files In Source", 0x8000},
      {"Abort If There Are No Files In Destination", 0x10000},
      {"Do Not Reset Monitor After Sync", 0x1000},
      {"Never Delete Source Files", 0x2000},
      {"Never Delete Destination Files", 0x4000},
      {"Invalidate Partially Copied Files", 0x20000},
  };
  ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(std::size(rows)));
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = list->topLevelItem(i);
    EXPECT_EQ(item->text(1).toStdString(), rows[i].first) << i;
    EXPECT_EQ(item->data(0, Qt::UserRole).toUInt(), rows[i].second) << rows[i].first;
    // The stored 0x300000 is 0x200000 and 0x100000 together, the bits of rows 1 and 2, so no other
    // row may be ticked.
    EXPECT_EQ(item->checkState(0) == Qt::Checked, i == 1 || i == 2) << i;  // PSF and PDL
  }

  struct Case {
    u32 stored;
    int toggleRow;  // -1: none
    u32 saved;
  };
  // In 0x5 the bit 0x1 belongs to row 0 and 0x4 has no row: unticking row 0 leaves 0x4. In the
  // third case 0x4 and 0x200 both lack a row, and ticking row 16 adds its 0x4000, which gives
  // 0x4204. An update that rebuilt the word from the ticked rows alone would lose the rowless
  // bits.
  const Case cases[] = {
      {0x5, -1, 0x5},                                         // file times survive
      {0x5, 0, 0x4},                                          // attributes off, file times stay
      {0x4 | 0x200, 16, 0x4 | 0x200 | DRX_COPY_FLAG_NDD},     // a row's bit joins the rowless ones
      {DRX_COPY_FLAG_PSF, 1, 0},
  };
  for (const Case& c : cases) {
    command->SetCopyMetaData(c.stored);
    ASSERT_EQ(page.FillSyncCommand(command.get()), 1);
    if (c.toggleRow >= 0) {
      list->setCurrentItem(list->topLevelItem(c.toggleRow));
      // The item passed is null: the toggle goes by the list's current row, set just before.
      page.FlagClicked(nullptr, 0);
    }
    ASSERT_EQ(page.UpdateSyncCommand(command.get()), 1);
    EXPECT_EQ(command->GetCopyMetaData(), c.saved) << std::hex << c.stored;
  }
}

TEST_F(SettingsPages, SpeedPerformanceModesSetTheirDelays) {
  std::unique_ptr<DRX_SyncCommand> command = Load({});
  DRX_SyncCommandTabO page(nullptr, &config_, &user_);
  ASSERT_EQ(page.FillSyncCommand(command.get()), 1);
  struct Case {
    const char* item;
    u32 mode, fileDelay, blockDelay;
  };
  // "Full Speed" comes last, so its zero delays have to overwrite the 50 and 20 of the mode
  // before; on a fresh command they might have matched by chance.
  for (const Case& c : {Case{"Medium Speed", 1, 5, 1}, Case{"Low Speed", 2, 50, 20}, Case{"Full Speed", 0, 0, 0}}) {
    page.findChild<DRX_CodedCombo*>("PerfMode")->setCurrentText(QString::fromUtf8(c.item));
    ASSERT_EQ(page.UpdateSyncCommand(command.get()), 1);
    EXPECT_EQ(command->GetPerfMode(), c.mode) << c.item;
    EXPECT_EQ(command->GetFileDelay(), c.fileDelay) << c.item;
    EXPECT_EQ(command->GetBlockDelay(), c.blockDelay) << c.item;
  }
  // Every alignment the page offers is one the command takes.
  auto* alignment = page.findChild<DRX_CodedCombo*>("MemoryAlignment");
  // Run through the page's own items, so an alignment added to the combo that the command refuses
  // fails here under its text.
  for (int i = 0; i < alignment->count(); ++i) {
    alignment->setCurrentIndex(i);
    ASSERT_EQ(page.UpdateSyncCommand(command.get()), 1) << alignment->currentText().toStdString();
    EXPECT_EQ(command->GetMemoryAlignment(), alignment->GetValue());
  }
}

TEST_F(SettingsPages, AValueWithoutARowIsShownOnceAndKept) {
  DRX_SyncCommandTabP page(nullptr, &config_, &user_);
  auto* versions = page.findChild<DRX_CodedCombo*>("VersionsMode");
  std::unique_ptr<DRX_SyncCommand> command = Load({{"VersionsMode", 9}});
  ASSERT_EQ(page.FillSyncCommand(command.get()), 1);
  // Seven rows and one extra item for the 9, which has no row and is shown as the bare number.
  EXPECT_EQ(versions->count(), 8);
  EXPECT_EQ(versions->currentText().toStdString(), "9");
  EXPECT_EQ(versions->IsRowValue(), 0);
  // Filled again with a value that has a row: the extra item is gone.
  command->SetVersionsMode(2);
  // The second fill must take the extra item away again; otherwise each unknown value would
  // lengthen the list.
  ASSERT_EQ(page.FillSyncCommand(command.get()), 1);
  EXPECT_EQ(versions->count(), 7);
  EXPECT_EQ(versions->currentText().toStdString(), "Keep Previous Versions For Each Month");
  // The verification combo lists SHA-512 (code 7) second.
  auto* verify = page.findChild<DRX_CodedCombo*>("CopyVerifyMode");
  EXPECT_EQ(verify->itemText(1).toStdString(), "Compare SHA-512 Signatures");
  EXPECT_EQ(verify->itemData(1).toUInt(), 7u);
}

TEST(SettingBatch, ARefusedValueStoresNothing) {
  std::vector<std::string> called;
  // Makes a setter that notes its key and reports success, so the list shows which settings were
  // applied and in what order. The list is declared before both batches because the setters write
  // to it by reference.
  auto setter = [&called](const char* key) {
    return [&called, key](u32) {
      called.push_back(key);
      return 1;
    };
  };
  DRX_SettingBatch refused("Test");
  refused.Add("StreamCount", 8, setter("StreamCount"));
  // The refused value stands second on purpose. The valid StreamCount before it must not have been
  // stored either, so Apply has to check every value before it calls the first setter.
  refused.Add("MemoryAlignment", 0, setter("MemoryAlignment"));
  EXPECT_EQ(refused.Apply(), 0);
  EXPECT_TRUE(called.empty());
  DRX_SettingBatch allowed("Test");
  allowed.Add("StreamCount", 8, setter("StreamCount"));
  allowed.Add("MemoryAlignment", 512, setter("MemoryAlignment"));
  EXPECT_EQ(allowed.Apply(), 1);
  // With 512 in place of 0 both setters run, in the order in which the settings were added.
  EXPECT_EQ(called, (std::vector<std::string>{"StreamCount", "MemoryAlignment"}));
}

TEST_F(SettingsPages, Screenshots) {
  // The timer and the monitor are on, so the Schedule picture shows their widgets enabled.
  std::unique_ptr<DRX_SyncCommand> command = Load({{"TimeSync", 1}, {"EnableMonitor", 1}, {"CopyMetaData", 0x5}});
  ASSERT_EQ(command->SetName("Nightly"), 1);
  DRX_SyncCommandDlg dialog(nullptr, &config_, &user_, &params_, command.get(), 1);
  ASSERT_EQ(dialog.FillDialog(command.get()), 1);
  // The frame's minimum size is below what these pages need: shown at its size hint, no text clips.
  dialog.resize(dialog.sizeHint().expandedTo(dialog.minimumSize()));
  for (const char* name : {"Schedule", "Advanced", "Options", "Speed"}) {
    DRX_SyncCommandTab* tab = PageOf<DRX_SyncCommandTab>(dialog, name);
    dialog.GetPageStack()->setCurrentWidget(tab);
    // The page name goes into the file name, as in page_Speed, and into the message if a picture
    // cannot be saved.
    EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "editor", std::string("page_") + name), 1) << name;
  }
}

}  // namespace settings_pages_test
