// The console's side bar: its record round trip, the pane header's menu, the relays to the
// panes by view type, the texts of the status, command, system, disk and space views, and the
// disk space monitor list against a real server.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_multiview.h"
#include "corvanc/drx_multiviewmonitors.h"
#include "corvanc/drx_multiviewtools.h"
#include "corvanc/drx_sidebar.h"
#include "corvanc/drx_synccmdview.h"
#include "corvanc/tests/console_test_util.h"
#include "libbase/drx_configobj.h"
#include "libbase/drx_text.h"
#include "libbase/drx_time.h"
#include "libcore/command/keywords.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_spacemon.h"
#include "libkrlui/drx_spacemondlg.h"

namespace console_sidebar_test {

// A stored pane: its record name and ViewMode (none: the field is missing).
struct StoredPane {
  // Names need not be consecutive: the bar takes the panes in stored order and numbers them from
  // "0" again when it saves, so {"4", "7", "9"} comes back as {"0", "1", "2"}.
  std::string name;
  int viewMode;  // -1: no ViewMode field
};

// Walks the bar's linked list from head to tail, so the result is the order of the panes as well
// as their types. The tests compare it as a whole, which also catches a missing or surplus pane.
std::vector<u32> PaneTypes(DRX_SideBar* bar) {
  std::vector<u32> types;
  for (auto* item = bar->GetViews()->GetHead(); item != nullptr; item = item->GetNext()) {
    types.push_back(item->GetData()->GetViewType());
  }
  return types;
}

// Counts forward from the head and gives null when the bar has fewer panes than asked for, so
// callers check the result with an assertion before using it.
DRX_MultiView* Pane(DRX_SideBar* bar, u32 index) {
  auto* item = bar->GetViews()->GetHead();
  for (u32 i = 0; i < index && item != nullptr; ++i) item = item->GetNext();
  return item != nullptr ? item->GetData() : nullptr;
}

// Null can mean three things: no pane at that index, a pane without a view, or a view of another
// class. View may also be a shared base: DRX_MultiViewLabel matches the space, system and disk
// views alike.
template <class View>
View* ViewOf(DRX_SideBar* bar, u32 index) {
  DRX_MultiView* pane = Pane(bar, index);
  return pane != nullptr ? dynamic_cast<View*>(pane->GetView()) : nullptr;
}

// A window of its own data root (not connected) whose own user configuration the side bars of
// the test read and write.
class SideBarTest : public ::testing::Test {
 protected:
  void SetUp() override { window_ = drx_test::MakeConsoleWindow(); }
  DRX_ConfigObj* Custom() { return window_->GetLocalUserConfig()->GetCustomConfigs(); }
  // Replaces the whole record, so nothing of a preceding case stays behind. The function must
  // return void because ASSERT leaves it with a plain return; a failure here ends only this
  // function, not the test that called it.
  void Store(const std::vector<StoredPane>& panes) {
    Custom()->DeleteField("SideBar");
    DRX_ConfigObj* record = Custom()->AddConfigObj("SideBar");
    ASSERT_NE(record, nullptr);
    for (const StoredPane& pane : panes) {
      DRX_ConfigObj* child = record->AddConfigObj(pane.name.c_str());
      ASSERT_NE(child, nullptr);
      // Any negative viewMode leaves the field out, which is how the cases build a child that the
      // load must skip.
      if (pane.viewMode >= 0) {
        ASSERT_TRUE(child->AddField("ViewMode", static_cast<u32>(pane.viewMode)));
      }
      // Stored sizes are not read.
      ASSERT_TRUE(child->AddField("ViewWidth", 5000) && child->AddField("ViewHeight", 7));
    }
  }
  // Uses EXPECT because ASSERT cannot leave a function that returns a value. The bar has no parent
  // widget, so the unique_ptr is its only owner, and it keeps working with the raw window pointer:
  // it must be destroyed before window_.
  std::unique_ptr<DRX_SideBar> LoadedBar() {
    auto bar = std::make_unique<DRX_SideBar>(nullptr, window_.get());
    EXPECT_EQ(bar->LoadConfig(), 1);
    return bar;
  }

  // Members are destroyed in reverse order: the window goes first, then the scripted UI services,
  // and the data root last. Keep this order, and declare anything that uses the window after it or
  // in a derived fixture.
  krl_test::DataRoot root_{"sidebar"};
  drx_test::RecordingUiServices ui_;
  std::unique_ptr<DRX_CorvantileCln> window_;
};

// Each case is a load followed by a save into the same configuration. The expected lists show how
// gaps are filled: no usable pane gives the default 0, 1, 4; one or two usable panes get a type 4
// pane appended, so {7} becomes {7, 4} and {6, 6} becomes {6, 6, 4}; three are taken as they are.
// Only children with a ViewMode count.
TEST_F(SideBarTest, RecordRoundTrip) {
  struct Case {
    const char* what;
    bool stored;
    std::vector<StoredPane> panes;
    std::vector<u32> types;  // loaded, and saved back as "0", "1", ...
  };
  const Case cases[] = {
      {"first start", false, {}, {0, 1, 4}},
      {"a record without children", true, {}, {0, 1, 4}},
      {"three stored panes renumbered", true, {{"4", 2}, {"7", 3}, {"9", 5}}, {2, 3, 5}},
      {"one stored pane", true, {{"5", 7}}, {7, 4}},
      {"two stored panes", true, {{"0", 6}, {"1", 6}}, {6, 6, 4}},
      {"a child without ViewMode skipped", true, {{"0", -1}, {"1", 3}, {"2", 0}, {"3", 2}}, {3, 0, 2}},
      {"no child with ViewMode", true, {{"0", -1}, {"1", -1}}, {0, 1, 4}},
      {"an unknown type kept", true, {{"0", 9}, {"1", 0}, {"2", 1}}, {9, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.stored) {
      Store(c.panes);
    } else {
      // The save at the end of the preceding case leaves a record behind, so a first start has to
      // remove it explicitly.
      Custom()->DeleteField("SideBar");
    }
    auto bar = LoadedBar();
    EXPECT_EQ(PaneTypes(bar.get()), c.types);
    ASSERT_EQ(bar->SaveConfig(), 1);
    DRX_ConfigObj* saved = nullptr;
    ASSERT_TRUE(Custom()->GetField("SideBar", &saved));
    u32 index = 0;
    // The cast below relies on the record holding nothing but child records. The index serves as
    // the expected child name and as the position in the expected types.
    for (DRX_Field* field = saved->GetHead(); field != nullptr; field = field->GetNext(), ++index) {
      // Guards the access to c.types[index] when more panes were saved than expected; the
      // comparison after the loop catches too few.
      ASSERT_LT(index, c.types.size());
      auto* child = static_cast<DRX_ConfigObj*>(field);
      EXPECT_EQ(std::string(child->GetName()), std::to_string(index));
      // Starts at a value that no case uses, so a ViewMode that was not read cannot pass for a
      // correct type, least of all for type 0.
      u32 mode = 0xFFFF;
      EXPECT_TRUE(child->GetField("ViewMode", &mode));
      EXPECT_EQ(mode, c.types[index]);
      int width = -1;
      int height = -1;
      EXPECT_TRUE(child->GetField("ViewWidth", &width) && child->GetField("ViewHeight", &height));
      // Store wrote a width of 5000 for its panes. Finding another number here shows that the save
      // wrote the pane's present size and did not carry the stored one through.
      EXPECT_NE(width, 5000);
      EXPECT_EQ(child->GetFieldCount(), 3u) << "only ViewMode, ViewWidth and ViewHeight";
    }
    EXPECT_EQ(index, c.types.size());
  }
}

// Type 9 is kept through load and save but has no view behind it. The pane's own ClearView reports
// 0 for that, while the bar's relays must still return 1: one pane without a view may not fail the
// refresh of the others.
TEST_F(SideBarTest, UnknownTypeHasHeaderOnlyAndGetsNoRelay) {
  Store({{"0", 9}, {"1", 0}, {"2", 4}});
  auto bar = LoadedBar();
  DRX_MultiView* pane = Pane(bar.get(), 0);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(pane->GetHeader()->GetTitle(), "INV View Mode");
  EXPECT_EQ(pane->GetHeader()->GetIconName(), ":/images/minus_16px.png");
  EXPECT_EQ(pane->GetView(), nullptr);
  EXPECT_EQ(pane->ClearView(), 0);
  // Empty records are enough, since only the return value of the relay is checked here.
  DRX_ConfigObj status("ServerStatus");
  DRX_ConfigObj monitors("MonitorsStatus");
  EXPECT_EQ(bar->UpdateStatus(&status, &monitors), 1);
  EXPECT_EQ(bar->ClearViews(), 1);
}

// Nothing is stored, so the bar starts with its defaults and pane 0 shows type 0. The test then
// works through the menu's actions the way a click would and ends by checking that the chosen type
// is what gets saved.
TEST_F(SideBarTest, HeaderMenuSwitchesTheView) {
  auto bar = LoadedBar();
  DRX_MultiView* pane = Pane(bar.get(), 0);
  ASSERT_NE(pane, nullptr);
  QMenu* menu = pane->GetHeader()->GetMenu();
  std::vector<u32> order;
  std::vector<std::string> texts;
  for (QAction* action : menu->actions()) {
    EXPECT_FALSE(action->isSeparator());
    EXPECT_TRUE(action->shortcut().isEmpty());
    // The action carries its view type as data. Position and type differ for the second and third
    // entry: the command view (2) is listed before the space view (1).
    order.push_back(action->data().toUInt());
    texts.push_back(action->text().toStdString());
  }
  EXPECT_EQ(order, (std::vector<u32>{0, 2, 1, 3, 4, 5, 6, 7}));
  EXPECT_EQ(texts, (std::vector<std::string>{"File Sync Status", "File Sync Command", "Disk Space Monitor",
                                             "System Status Monitor", "Disks and Network Shares",
                                             "Disk Activity Monitor", "Disk Transfer Rate", "Disk IOPS Monitor"}));
  EXPECT_EQ(pane->GetHeader()->GetMenuButton()->toolTip(), "Select View Type");

  // A QPointer becomes null when its widget is destroyed. Checking it right after the trigger,
  // with no event loop in between, tells an immediate delete from one that is only scheduled.
  QPointer<QWidget> old = pane->GetView();
  // Index 6 is a menu position. It matches view type 6 only because the order differs from the
  // type numbers at positions 1 and 2 alone.
  menu->actions()[6]->trigger();  // "Disk Transfer Rate"
  EXPECT_TRUE(old.isNull()) << "the old view is deleted at once";
  auto* disk = dynamic_cast<DRX_MultiViewDisk*>(pane->GetView());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->GetMode(), 1u);
  EXPECT_EQ(disk->GetLabel()->GetCaption(), "Disk Trahsfer Rate");
  EXPECT_EQ(pane->GetViewType(), 6u);
  EXPECT_EQ(pane->GetHeader()->GetTitle(), "Disk Transfer Rate");
  EXPECT_EQ(pane->GetHeader()->GetIconName(), ":/images/disk_transfer_16px.png");

  // The current type again: a fresh view of the same type.
  old = pane->GetView();
  menu->actions()[6]->trigger();
  EXPECT_TRUE(old.isNull());
  EXPECT_NE(dynamic_cast<DRX_MultiViewDisk*>(pane->GetView()), nullptr);
  // The switch must reach the record too: pane 0 began as type 0 and has to be saved as type 6
  // under the name "0".
  ASSERT_EQ(bar->SaveConfig(), 1);
  DRX_ConfigObj* saved = nullptr;
  u32 mode = 0;
  ASSERT_TRUE(Custom()->GetField("SideBar", &saved));
  DRX_ConfigObj* first = nullptr;
  ASSERT_TRUE(saved->GetField("0", &first));
  EXPECT_TRUE(first->GetField("ViewMode", &mode));
  EXPECT_EQ(mode, 6u);
}

// One pane of every type and one of type 9.
class SideBarRelayTest : public SideBarTest {
 protected:
  void SetUp() override {
    SideBarTest::SetUp();
    Store({{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"6", 6}, {"7", 7}, {"8", 9}});
    bar_ = LoadedBar();
    server_.AddField("CommandCount", 3u);
    server_.AddField("SyncErrors", 12u);
    // The monitor list compares this id with the one it showed last to choose between a rebuild
    // and an update in place, so the first status with id 1 builds the rows.
    server_.AddField("MonitorsStatusId", 1u);
    server_.AddField("SysStatus", 4u);
    DRX_ConfigObj* monitor = monitors_.AddConfigObj("1");
    monitor->AddField("Id", 1u);
    monitor->AddField("Path", "/srv/data");
    monitor->AddField("Enabled", 1);
    monitor->AddField("Status", 1u);
    // RepStatus 4 is the warning level. The space view must show it as its value code, just as the
    // system view takes its code from SysStatus.
    monitor->AddField("RepStatus", 4u);
    monitor->AddField("Total", u64{1} << 30);
    monitor->AddField("Free", u64{1} << 28);
    command_.SetName("Daily Backup");
  }
  DRX_ConfigObj server_{"ServerStatus"};
  DRX_ConfigObj monitors_{"MonitorsStatus"};
  DRX_SyncCommand command_{nullptr};
  // Declared in the derived fixture, so the bar is destroyed before the window of the base fixture
  // that it works with.
  std::unique_ptr<DRX_SideBar> bar_;
};

// Runs the three relays one after another and checks after each both the views that must change
// and one that must not. The order matters: the values put in by the first two steps are what
// ClearViews has to remove.
TEST_F(SideBarRelayTest, EachRelayReachesItsTypesOnly) {
  auto* status = ViewOf<DRX_MultiViewStatus>(bar_.get(), 0);
  auto* space = ViewOf<DRX_MultiViewSpace>(bar_.get(), 1);
  auto* command = ViewOf<DRX_MultiViewCommand>(bar_.get(), 2);
  auto* system = ViewOf<DRX_MultiViewSystem>(bar_.get(), 3);
  auto* list = ViewOf<DRX_MultiViewMonitors>(bar_.get(), 4);
  auto* iops = ViewOf<DRX_MultiViewDisk>(bar_.get(), 7);
  ASSERT_TRUE(status && space && command && system && list && iops);

  ASSERT_EQ(bar_->UpdateStatus(&server_, &monitors_), 1);
  EXPECT_EQ(status->GetValue(0), "3");
  EXPECT_EQ(status->GetValue(7), "12");
  // Row 3 belongs to a counter that SetUp did not add. After a status it reads "0"; the "-" is
  // kept for a view that has been given no data or was cleared.
  EXPECT_EQ(status->GetValue(3), "0") << "a missing counter shows 0";
  EXPECT_EQ(space->GetLabel()->GetValueCode(), 4u);
  EXPECT_EQ(system->GetLabel()->GetValueCode(), 4u);
  EXPECT_EQ(iops->GetLabel()->GetValue(), "0 IOPS");
  EXPECT_EQ(list->GetList()->topLevelItemCount(), 1);
  EXPECT_EQ(command->GetValue(0), "-") << "a status refresh does not reach the command view";

  ASSERT_EQ(bar_->UpdateCommand(&command_), 1);
  EXPECT_EQ(command->GetValue(0), "Daily Backup");
  EXPECT_EQ(status->GetValue(0), "3") << "a selection reaches only the command view";

  ASSERT_EQ(bar_->ClearViews(), 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(status->GetValue(i), "-");
  for (int i = 0; i < 17; ++i) EXPECT_EQ(command->GetValue(i), "-");
  // These three share the label base class, so one loop can check them. Code 7 with "---" is the
  // same neutral state that missing samples give; only the stats text tells a disconnect from
  // loading.
  for (DRX_MultiViewLabel* view : std::vector<DRX_MultiViewLabel*>{space, system, iops}) {
    EXPECT_EQ(view->GetLabel()->GetValue(), "---");
    EXPECT_EQ(view->GetLabel()->GetValueCode(), 7u);
    EXPECT_EQ(view->GetLabel()->GetStats(), "Disconnected");
  }
  EXPECT_EQ(list->GetList()->topLevelItemCount(), 0);
  // -1 matches no status id of the server, so the first refresh after a reconnect rebuilds the
  // list even if the server still reports the id shown before.
  EXPECT_EQ(list->GetMonitorsStatusId(), -1);
}

TEST_F(SideBarRelayTest, SystemAndDiskTexts) {
  struct Case {
    u32 pane;
    const char* caption;
    const char* value;
    u32 code;
    const char* stats;
  };
  const Case cases[] = {
      {3, "System Status", "CPU  12.3 %", 4, "Memory Usage: 45.6 %   Free: 789.0 MB"},
      {5, "Disk Activity Monitor", "7.5 %", 0, "Read: 2.5 %   Write: 5.0 %"},
      {6, "Disk Trahsfer Rate", "30.2 MB/Sec", 0, "Read: 10.1 MB/Sec   Write: 20.1 MB/Sec"},
      {7, "Disk IOPS Monitor", "150 IOPS", 0, "Read: 100 IOPS   Write: 50 IOPS"},
  };
  const std::pair<const char*, double> samples[] = {
      {"CpuUsage", 12.34}, {"MemUsage", 45.6},  {"MemFree", 789},    {"DiskAct", 7.5},    {"ReadAct", 2.5},
      {"WriteAct", 5},     {"DiskRate", 30.2},  {"ReadRate", 10.1},  {"WriteRate", 20.1}, {"DiskIops", 150.4},
      {"ReadIops", 100.2}, {"WriteIops", 49.8},
  };
  // The samples are added to the record that already holds SysStatus 4 from SetUp. That is why the
  // system view expects code 4, while the disk views expect 0 with the same record.
  for (const auto& [name, value] : samples) server_.AddField(name, value);
  DRX_ConfigObj withoutSamples("ServerStatus");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    auto* view = ViewOf<DRX_MultiViewLabel>(bar_.get(), c.pane);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetLabel()->GetCaption(), c.caption);
    // Goes to the pane and not through the bar, so the one view under test is updated without a
    // monitors record.
    ASSERT_EQ(Pane(bar_.get(), c.pane)->UpdateStatus(&withoutSamples), 1);
    EXPECT_EQ(view->GetLabel()->GetValue(), "---");
    EXPECT_EQ(view->GetLabel()->GetValueCode(), 7u);
    EXPECT_EQ(view->GetLabel()->GetStats(), "Loading, Please Wait ...");
    ASSERT_EQ(Pane(bar_.get(), c.pane)->UpdateStatus(&server_), 1);
    EXPECT_EQ(view->GetLabel()->GetValue(), c.value);
    EXPECT_EQ(view->GetLabel()->GetValueCode(), c.code);
    EXPECT_EQ(view->GetLabel()->GetStats(), c.stats);
  }
}

// Checks a command that has not run and then one that has, in the same view, so that leftovers of
// the first show up in the second.
TEST_F(SideBarRelayTest, CommandTexts) {
  auto* view = ViewOf<DRX_MultiViewCommand>(bar_.get(), 2);
  ASSERT_NE(view, nullptr);
  // The pair list is emptied first so that the added pair is the one that fills rows 10 to 12:
  // source, destination and sync mode.
  ASSERT_TRUE(command_.ClearPairList() && command_.AddSyncPair("/data/src", "/data/dst", 1, nullptr));
  command_.SetSyncErrors(2);
  ASSERT_EQ(view->UpdateCommand(&command_), 1);
  // The expected rows in order. Times that do not exist read "NA", counters and sizes read as
  // zero, and row 8 shows the 2 sync errors set above.
  const std::vector<std::string> neverRun = {
      "Daily Backup", "NA", "NA", "0", DRX_FormatSize(0), "0", DRX_FormatSize(0), DRX_FormatSize(0), "2", "NA",
      "/data/src", "/data/dst", DRX_GetSyncModeDescr(1)};
  for (size_t i = 0; i < neverRun.size(); ++i) EXPECT_EQ(view->GetValue(static_cast<int>(i)).toStdString(), neverRun[i]) << i;

  // A run's figures; a command without pairs keeps the pair rows of the one shown before.
  DRX_SyncCommand other(nullptr);
  other.SetName("Other");
  ASSERT_TRUE(other.ClearPairList());
  other.SetTotalFiles(1234);
  // Milliseconds: 3,723,000 is 3,723 seconds, that is 3,600 + 120 + 3, shown in row 9 as
  // "01:02:03".
  other.SetProcessTime(3723000);
  other.SetAbsStopTime(DRX_GetAbsTime());
  ASSERT_EQ(view->UpdateCommand(&other), 1);
  EXPECT_EQ(view->GetValue(0), "Other");
  EXPECT_EQ(view->GetValue(3), "1234");
  EXPECT_EQ(view->GetValue(9), "01:02:03");
  // Only the change from "NA" is checked, because the text depends on the time at which the test
  // runs.
  EXPECT_NE(view->GetValue(1), "NA");
  EXPECT_EQ(view->GetValue(10), "/data/src");
  EXPECT_EQ(view->GetValue(12).toStdString(), DRX_GetSyncModeDescr(1));
}

// The label takes the highest report status and the summed sizes of the enabled monitors. Disabled
// monitors, and those without an Enabled field, add neither: in the last case the disabled 100 GiB
// volume would otherwise pull the share far below 19 %.
TEST_F(SideBarRelayTest, SpaceViewSumsEnabledMonitors) {
  struct Monitor {
    int enabled;  // -1: no Enabled field
    u32 repStatus;
    u64 total;
    u64 free;
  };
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    u32 code;
    std::string value;
    std::string stats;
  };
  constexpr u64 kGiB = u64{1} << 30;
  const Case cases[] = {
      {"no monitors", {}, 7, "---", "No Active Disk Space Monitors"},
      {"all disabled", {{0, 5, kGiB, kGiB}, {-1, 5, kGiB, kGiB}}, 7, "---", "No Active Disk Space Monitors"},
      {"totals of 0", {{1, 1, 0, 0}}, 7, "---", "No Active Disk Space Monitors"},
      {"ready", {{1, 1, 4 * kGiB, kGiB}}, 7, DRX_FormatSize(kGiB), "Total: " + DRX_FormatSize(4 * kGiB) + " - Free: 25.0 %"},
      {"warnings", {{1, 4, kGiB, kGiB / 2}, {1, 1, kGiB, kGiB / 2}}, 4, DRX_FormatSize(kGiB),
       "Total: " + DRX_FormatSize(2 * kGiB) + " - Free: 50.0 %"},
      // From the sums (10 % of 9 GiB + 100 % of 1 GiB = 19 %), not the mean of 55 %.
      {"an error among warnings", {{1, 4, 9 * kGiB, 9 * kGiB / 10}, {1, 5, kGiB, kGiB}, {0, 1, 100 * kGiB, 0}}, 5,
       DRX_FormatSize(9 * kGiB / 10 + kGiB), "Total: " + DRX_FormatSize(10 * kGiB) + " - Free: 19.0 %"},
  };
  auto* view = ViewOf<DRX_MultiViewSpace>(bar_.get(), 1);
  ASSERT_NE(view, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DRX_ConfigObj record("MonitorsStatus");
    u32 id = 1;
    for (const Monitor& m : c.monitors) {
      // The child's name is taken from the id before it is incremented in the next statement, so
      // the name and the Id field agree: "1" with 1, "2" with 2.
      DRX_ConfigObj* child = record.AddConfigObj(std::to_string(id).c_str());
      ASSERT_TRUE(child->AddField("Id", id++) && child->AddField("RepStatus", m.repStatus) &&
                  child->AddField("Total", m.total) && child->AddField("Free", m.free));
      if (m.enabled >= 0) {
        ASSERT_TRUE(child->AddField("Enabled", m.enabled));
      }
    }
    ASSERT_EQ(view->UpdateMonitors(&server_, &record), 1);
    EXPECT_EQ(view->GetLabel()->GetValueCode(), c.code);
    EXPECT_EQ(view->GetLabel()->GetValue().toStdString(), c.value);
    EXPECT_EQ(view->GetLabel()->GetStats().toStdString(), c.stats);
  }
  // The last case left code 5 in the label. Finding it unchanged below shows that a null record is
  // refused before anything is written.
  EXPECT_EQ(view->UpdateMonitors(&server_, nullptr), 0) << "no monitors status leaves the view as it was";
  EXPECT_EQ(view->GetLabel()->GetValueCode(), 5u);
}

// The record still has Total and Free, but without a Status they do not count as measured, so both
// size columns must read "--". The row exists all the same and carries its id and report status
// for the slots.
TEST_F(SideBarRelayTest, MonitorRowsWithoutMeasurement) {
  auto* view = ViewOf<DRX_MultiViewMonitors>(bar_.get(), 4);
  ASSERT_NE(view, nullptr);
  DRX_ConfigObj* monitor = nullptr;
  ASSERT_TRUE(monitors_.GetField("1", &monitor));
  monitor->DeleteField("Status");
  ASSERT_EQ(view->UpdateMonitors(&server_, &monitors_), 1);
  QTreeWidgetItem* row = view->GetList()->topLevelItem(0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(1), "/srv/data");
  EXPECT_EQ(row->text(2), "--");
  EXPECT_EQ(row->text(3), "--");
  // Column 0 keeps the monitor's id under the user role and column 1 its report status, here the 4
  // set in SetUp.
  EXPECT_EQ(row->data(0, Qt::UserRole).toUInt(), 1u);
  EXPECT_EQ(row->data(1, Qt::UserRole).toUInt(), 4u);
}

// ---- against a real server ----

class SideBarServer : public drx_test::ConsoleServerWindowTest {
 protected:
  DRX_SideBar* Bar() { return window_->GetSideBar(); }
  // Looked up on every call because switching a pane's type deletes its view; a pointer kept from
  // an earlier call could dangle. Gives the first monitor list in pane order, or null if there is
  // none.
  DRX_MultiViewMonitors* List() {
    for (auto* item = Bar()->GetViews()->GetHead(); item != nullptr; item = item->GetNext()) {
      if (auto* view = dynamic_cast<DRX_MultiViewMonitors*>(item->GetData()->GetView())) return view;
    }
    return nullptr;
  }
  // Runs the window's timer until `done` holds (one status refresh every second tick); false
  // after the fixture's wait.
  template <class Done>
  bool TickUntil(Done done) {
    const u64 until = DRX_GetTickCount64() + kWaitMs;
    while (DRX_GetTickCount64() < until) {
      window_->Tick();
      if (done()) return true;
      // Nothing signals this temporary event, so the wait is a pause of 20 ms that gives the
      // server time between ticks.
      DRX_Event().Wait(20);
    }
    return false;
  }
  bool Refresh() { return window_->UpdateStatus() == 1; }
  // A scripted editor answer that enters the path and accepts.
  void AnswerEditor(const std::string& path) {
    // The path is captured by value, since the answer runs later, when the dialog opens. Both
    // returns have to be int for the lambda's return type; 0 is a rejected dialog, so an
    // unexpected dialog adds nothing.
    ui_.dialogs.push_back([path](QDialog* dialog) {
      auto* editor = dynamic_cast<DRX_SpaceMonDlg*>(dialog);
      if (editor == nullptr) return 0;
      editor->GetPathEdit()->setText(QString::fromStdString(path));
      return static_cast<int>(QDialog::Accepted);
    });
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    QTreeWidget* list = List()->GetList();
    for (int i = 0; i < list->topLevelItemCount(); ++i) paths.push_back(list->topLevelItem(i)->text(1).toStdString());
    return paths;
  }
};

// Follows one list through adding, refreshing, moving and deleting. What matters is when rows are
// kept and when they are rebuilt: an unchanged status id keeps the row items and the selection,
// while a new id or a local reset to -1 recreates them.
TEST_F(SideBarServer, MonitorListFollowsTheServer) {
  ASSERT_NE(List(), nullptr);
  QTreeWidget* list = List()->GetList();
  const std::string first = root_.Scratch("disk-a");
  const std::string second = root_.Scratch("disk-b");

  AnswerEditor(first);
  List()->AddMonitor();
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  // Waiting for the row alone is not enough: it can be listed before the server has measured the
  // volume, with "--" in its size column.
  ASSERT_TRUE(TickUntil([&] { return list->topLevelItemCount() == 1 && list->topLevelItem(0)->text(2) != "--"; }))
      << "the new monitor was not listed with its sizes";
  EXPECT_EQ(Paths(), std::vector<std::string>{first});
  EXPECT_EQ(list->topLevelItem(0)->data(1, Qt::UserRole).toUInt(), 1u) << "a measured monitor is ready";

  // The same MonitorsStatusId: updated in place, the selection kept.
  QTreeWidgetItem* row = list->topLevelItem(0);
  list->setCurrentItem(row);
  row->setSelected(true);
  const i32 statusId = List()->GetMonitorsStatusId();
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(List()->GetMonitorsStatusId(), statusId);
  // Comparing the item's address proves the update in place. A rebuilt row could show the same
  // texts but would be another object.
  EXPECT_EQ(list->topLevelItem(0), row);
  EXPECT_TRUE(row->isSelected());

  // Another monitor changes the id: rebuilt.
  AnswerEditor(second);
  List()->AddMonitor();
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(Paths(), (std::vector<std::string>{first, second}));

  // A move: the next refresh rebuilds (the server's id stays) and the selection is gone.
  list->setCurrentItem(list->topLevelItem(1));
  list->topLevelItem(1)->setSelected(true);
  // Moving changes the order but not the server's status id, so the list resets its own id to -1.
  // Without that the next refresh would update in place and keep the old order.
  List()->MoveMonitorUp();
  EXPECT_EQ(List()->GetMonitorsStatusId(), -1);
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(Paths(), (std::vector<std::string>{second, first}));
  EXPECT_TRUE(list->selectedItems().isEmpty());

  // Delete All asks first; No keeps the monitors.
  ui_.buttons.push_back(QMessageBox::No);
  List()->DeleteAllMonitors();
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(list->topLevelItemCount(), 2);
  ui_.buttons.push_back(QMessageBox::Yes);
  List()->DeleteAllMonitors();
  const auto boxes = ui_.Calls("Information");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, "Message");
  EXPECT_EQ(boxes[0].text, "Are you sure you want to delete all monitors?");
  EXPECT_EQ(boxes[0].buttons, (QMessageBox::Yes | QMessageBox::No).toInt());
  ASSERT_TRUE(Refresh());
  EXPECT_EQ(list->topLevelItemCount(), 0);
}

// The connection is lost in the middle of a slot: the editor is accepted after its own script has
// disconnected the window. The slot must check the connection again after the dialog returns, not
// only before it.
TEST_F(SideBarServer, SlotsStopWhenTheConnectionEnds) {
  ASSERT_NE(List(), nullptr);
  // A disconnect while the editor is open: nothing is added.
  ui_.dialogs.push_back([this](QDialog* dialog) {
    static_cast<DRX_SpaceMonDlg*>(dialog)->GetPathEdit()->setText(QString::fromStdString(root_.Scratch("gone")));
    window_->Disconnect();
    return static_cast<int>(QDialog::Accepted);
  });
  List()->AddMonitor();
  EXPECT_EQ(ui_.Calls("Critical").size(), 1u) << "the not-connected box after the dialog";
  EXPECT_EQ(window_->IsConnected(), 0);
  // A second connection asks the server itself, so the check does not depend on what the
  // disconnected window shows.
  auto client = Login();
  ASSERT_NE(client, nullptr);
  DRX_SpaceMonList monitors;
  ASSERT_EQ(client->GetSpaceMonitorList(&monitors, 0), 1);
  EXPECT_EQ(monitors.Count(), 0u);

  // Disconnected: every slot but the view (which finds no row) shows the box and sends nothing.
  List()->AddMonitor();
  List()->DeleteAllMonitors();
  List()->ViewMonitor();
  // One box from the first part plus one each for AddMonitor and DeleteAllMonitors. No question
  // and no second editor may appear, so the connection is checked before the user is asked
  // anything.
  EXPECT_EQ(ui_.Calls("Critical").size(), 3u);
  EXPECT_TRUE(ui_.Calls("Information").empty());
  EXPECT_EQ(ui_.Calls("Dialog").size(), 1u);
}

// Switches pane 0 through all view types with real data and saves a picture of the bar for each
// one. A monitor and a command with a pair are set up first so that the list and the command view
// have something to show.
TEST_F(SideBarServer, Screenshots) {
  const std::string disk = root_.Scratch("disk");
  AnswerEditor(disk);
  ASSERT_NE(List(), nullptr);
  List()->AddMonitor();
  ASSERT_TRUE(TickUntil([&] { return List()->GetList()->topLevelItemCount() == 1 &&
                                     List()->GetList()->topLevelItem(0)->text(2) != "--"; }));
  // A command with one pair, selected in the list.
  DRX_CorvantileInterface* client = window_->GetInterface();
  u32 id = 0;
  DRX_SyncCommand command(nullptr);
  ASSERT_TRUE(client->AddCommand("Projects", &id) && client->GetCommand(id, &command));
  ASSERT_TRUE(command.ClearPairList() && command.AddSyncPair(disk.c_str(), root_.Scratch("copy").c_str(), 1, nullptr));
  ASSERT_TRUE(client->SetCommand(id, &command));
  ASSERT_EQ(window_->RefreshCommandList(), 1);
  window_->SelectCommand(id);

  DRX_MultiView* pane = Pane(Bar(), 0);
  window_->resize(1000, 700);
  static_cast<QSplitter*>(Bar()->parentWidget())->setSizes({300, 700});
  for (const DRX_ViewType& type : DRX_GetViewTypes()) {
    SCOPED_TRACE(type.title);
    pane->SetViewType(type.type, nullptr);
    if (type.type == 2) {
      // The new command view is filled by a selection and not by the status refresh. Clearing
      // first makes selecting the same command a change again.
      window_->GetCommandView()->clearSelection();
      window_->SelectCommand(id);
    }
    // The server's system monitor samples once a second: wait for its figures.
    ASSERT_TRUE(TickUntil([&] {
      auto* label = dynamic_cast<DRX_MultiViewLabel*>(pane->GetView());
      // The command, status and list views are not label views and have no loading text, so the
      // wait ends for them after the first tick.
      return label == nullptr || label->GetLabel()->GetStats() != "Loading, Please Wait ...";
    }));
    ASSERT_TRUE(Refresh());
    if (type.type == 2) {
      EXPECT_EQ(ViewOf<DRX_MultiViewCommand>(Bar(), 0)->GetValue(0), "Projects");
    }
    EXPECT_EQ(drx_test::SaveScreenshot(Bar(), "sidebar", "view_" + std::to_string(type.type)), 1);
  }
  QMenu* menu = pane->GetHeader()->GetMenu();
  EXPECT_EQ(drx_test::SaveScreenshot(menu, "sidebar", "header_menu"), 1);
}

}  // namespace console_sidebar_test
