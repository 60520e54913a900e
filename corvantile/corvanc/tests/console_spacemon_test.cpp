// The disk space monitors dialog: a monitor added on a real server and measured there, the
// banner by errors, warnings and active monitors, the refill against the refresh on scripted
// monitors, and the actions that change several monitors (Disable All, Enable, Delete).
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_spacemonitorsdlg.h"
#include "corvanc/tests/console_test_util.h"
#include "libbase/drx_text.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_spacemon.h"
#include "libkrlui/drx_spacemondlg.h"
#include "libkrlui/krl_widgets.h"

namespace console_spacemon_test {

using Dlg = DRX_SpaceMonitorsDlg;

// Gives a std::string so that failed comparisons print readable text and cells can be compared
// with DRX_FormatSize directly.
std::string Cell(QTreeWidgetItem* row, int column) { return row->text(column).toStdString(); }

// Collects the path column from top to bottom, so comparing the result checks the number and the
// order of the rows at once.
std::vector<std::string> Paths(Dlg* dialog) {
  std::vector<std::string> paths;
  QTreeWidget* view = dialog->GetMonitorsView();
  for (int i = 0; i < view->topLevelItemCount(); ++i) paths.push_back(Cell(view->topLevelItem(i), Dlg::kPathColumn));
  return paths;
}

// Needs at least one row, and each index must exist: the first one also becomes the current row.
// The earlier selection is dropped, so afterwards exactly the given rows are selected.
void SelectRows(Dlg* dialog, std::initializer_list<int> rows) {
  QTreeWidget* view = dialog->GetMonitorsView();
  view->clearSelection();
  // The current row is set without touching the selection (extended selection would clear it).
  view->setCurrentItem(view->topLevelItem(*rows.begin()), 0, QItemSelectionModel::NoUpdate);
  for (int row : rows) view->topLevelItem(row)->setSelected(true);
}

// ---- a real server ----

class SpaceMonitorsServer : public drx_test::ConsoleServerWindowTest {};

// The dialog is modal, so its whole life is played inside a script that runs while
// ManageSpaceMonitors is executing. The checks in there use EXPECT, since ASSERT cannot leave a
// lambda that returns int; the counter shows afterwards that the script did run.
TEST_F(SpaceMonitorsServer, AMonitorAddedOnTheServerIsMeasuredAndDeletedOnlyAfterYes) {
  const std::string watched = root_.Scratch("watched");
  int dialogs = 0;
  ui_.dialogs.push_back([&](QDialog* dialog) {
    ++dialogs;
    auto* monitors = dynamic_cast<Dlg*>(dialog);
    EXPECT_NE(monitors, nullptr) << dialog->metaObject()->className();
    if (monitors == nullptr) return 0;
    // The window takes the lock before the dialog opens and must give it back after it closes,
    // which the count of 0 at the end confirms.
    EXPECT_EQ(window_->GetUpdateLockCount(), 1) << "the window's refresh stays off";
    EXPECT_NE(monitors->GetTimerId(), -1) << "a first fill that worked starts the refresh";
    EXPECT_EQ(monitors->GetMonitorsView()->topLevelItemCount(), 0);
    EXPECT_EQ(monitors->GetStatusLabel()->GetText().toStdString(), "No Active Disk Space Monitors");

    // Add: the editor is filled with the test's directory and accepted.
    ui_.dialogs.push_back([&](QDialog* editor) {
      auto* edit = dynamic_cast<DRX_SpaceMonDlg*>(editor);
      EXPECT_NE(edit, nullptr);
      if (edit == nullptr) return 0;
      edit->GetPathEdit()->setText(QString::fromStdString(watched));
      return int(QDialog::Accepted);
    });
    monitors->AddMonitor();
    EXPECT_EQ(Paths(monitors), std::vector<std::string>{watched});
    // The refill counts the enabled monitors as active.
    EXPECT_EQ(monitors->GetStatusLabel()->GetText().toStdString(), "1 Active Disk Space Monitor");
    EXPECT_EQ(monitors->GetStatusLabel()->GetStatusCode(), 3u);

    // The server measures a new monitor at once; the refresh (what the timer runs) shows it.
    QTreeWidgetItem* row = monitors->GetMonitorsView()->topLevelItem(0);
    // The condition runs the refresh itself, so the test does not depend on the timer's interval.
    // The wait gives up after 30,000 ms.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return monitors->UpdateMonitorsStatus() == 1 && Cell(row, Dlg::kTotalColumn) != "--"; }, 30000))
        << "the monitor was not measured";
    EXPECT_EQ(monitors->GetStatusLabel()->GetStatusCode(), 3u);
    EXPECT_TRUE(Cell(row, Dlg::kPercentColumn).ends_with(" %")) << Cell(row, Dlg::kPercentColumn);
    // Checks the size columns before the percent column. "--" in one of them would mean that the
    // refresh filled the row only in part.
    for (int column = Dlg::kTotalColumn; column < Dlg::kPercentColumn; ++column) {
      EXPECT_NE(Cell(row, column), "--") << column;
    }
    EXPECT_EQ(drx_test::SaveScreenshot(monitors, "space_monitors", "space_monitors"), 1);

    // Delete asks first: No deletes nothing, Yes deletes the selected monitor.
    SelectRows(monitors, {0});
    ui_.buttons.push_back(QMessageBox::No);
    monitors->DeleteMonitor();
    const auto question = ui_.Calls("Warning");
    EXPECT_EQ(question.size(), 1u);
    // EXPECT does not stop the script, so the access to question[0] needs its own check.
    if (!question.empty()) {
      EXPECT_EQ(question[0].text, "Are you sure you want to delete selected monitors?");
      EXPECT_EQ(question[0].buttons, int(QMessageBox::Yes | QMessageBox::No));
    }
    EXPECT_EQ(Paths(monitors), std::vector<std::string>{watched});
    ui_.buttons.push_back(QMessageBox::Yes);
    monitors->DeleteMonitor();
    EXPECT_TRUE(Paths(monitors).empty());
    return 0;
  });
  window_->ManageSpaceMonitors();
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(window_->GetUpdateLockCount(), 0);

  // The server holds no monitor any more.
  auto client = Login();
  ASSERT_NE(client, nullptr);
  DRX_SpaceMonList left;
  ASSERT_EQ(client->GetSpaceMonitorList(&left, 0), 1);
  EXPECT_EQ(left.Count(), 0u);
}

// ---- scripted monitors ----

class SpaceMonitorsAgent : public drx_test::ConsoleAgentTest {
 protected:
  // One scripted monitor, used for both the list and the status answer. The two answers may differ
  // for the same id, which is how a change between refill and refresh is played.
  struct Monitor {
    u32 id;
    int enabled;
    u32 status;     // 1 measured
    u32 repStatus;
    const char* text;
    u64 total;
    u64 free;
    double percent;
  };

  void SetUp() override {
    ConsoleAgentTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before its connection is used.
    if (HasFatalFailure()) return;
    ConnectOrFail();
    Answer("GetSpaceMonitorListObj", [this](DRX_ConfigObj*, DRX_ConfigObj* out, DRX_NetServerAgent*) {
      // Copies the monitors under the lock and releases it before the list is built and
      // serialized, so the lock is held only briefly.
      std::vector<Monitor> monitors;
      {
        auto lock = Lock();
        monitors = monitors_;
      }
      DRX_SpaceMonList list;
      for (const Monitor& m : monitors) {
        auto* monitor = new DRX_SpaceMon;
        monitor->SetPath(("/srv/volume" + std::to_string(m.id)).c_str());
        monitor->SetEnabled(m.enabled);
        monitor->SetStatus(m.status);
        monitor->SetRepStatus(m.repStatus);
        monitor->SetStatusString(m.text);
        monitor->SetTotalDiskSpace(m.total);
        monitor->SetFreeDiskSpace(m.free);
        monitor->SetFreeSpacePercent(m.percent);
        u32 id = 0;
        // The list gives out the ids itself. They must match the scripted ones, so tests number
        // their monitors 1, 2, 3 in order; any other numbering makes this request fail.
        if (!list.AddMonitor(monitor, &id) || id != m.id) return 0;
      }
      // Drops a record that may already be there, so the answer holds one list and not two under
      // the same name.
      out->DeleteField("SpaceMonListObj");
      DRX_ConfigObj* record = out->AddConfigObj("SpaceMonListObj");
      return record != nullptr && list.Serialize(record, 1) ? 1 : 0;
    });
    Answer("GetSpaceMonitorsStatusObj", [this](DRX_ConfigObj*, DRX_ConfigObj* out, DRX_NetServerAgent*) {
      auto lock = Lock();
      out->DeleteField("MonitorsStatus");
      DRX_ConfigObj* record = out->AddConfigObj("MonitorsStatus");
      for (const Monitor& m : status_) {
        DRX_ConfigObj* child = record->AddConfigObj(std::to_string(m.id).c_str());
        child->AddField("Id", m.id);
        child->AddField("Status", m.status);
        child->AddField("RepStatus", m.repStatus);
        child->AddField("RepString", m.text);
        child->AddField("Total", m.total);
        child->AddField("Free", m.free);
        child->AddField("Percent", m.percent);
      }
      return 1;
    });
    // Created last, because it needs the connected window's configuration and interface. It is not
    // filled here; each test calls FillDialog itself when its monitors are set.
    dialog_ = std::make_unique<Dlg>(window_.get(), window_->GetServerProductConfig(), window_->GetInterface());
  }
  void TearDown() override {
    // The dialog uses the window and its interface, so it has to go before the base fixture takes
    // them down.
    dialog_.reset();
    ConsoleAgentTest::TearDown();
  }
  // Both lists change under one lock, so an answer running at the same time cannot combine a new
  // list with an old status.
  void SetMonitors(std::vector<Monitor> list, std::vector<Monitor> status) {
    auto lock = Lock();
    monitors_ = std::move(list);
    status_ = std::move(status);
  }
  std::string Banner() const { return dialog_->GetStatusLabel()->GetText().toStdString(); }
  u32 BannerCode() const { return dialog_->GetStatusLabel()->GetStatusCode(); }
  QTreeWidgetItem* Row(int i) const { return dialog_->GetMonitorsView()->topLevelItem(i); }

  std::unique_ptr<Dlg> dialog_;

 private:
  std::vector<Monitor> monitors_;  // guarded by the fixture's Lock()
  std::vector<Monitor> status_;    // guarded by the fixture's Lock()
};

// Errors win over warnings and warnings over active monitors, whatever the other counts are: {1,
// 2, 3} reads as one error with code 5. The number shown is that of the winning kind, with the
// singular for exactly 1.
TEST_F(SpaceMonitorsAgent, BannerByErrorsWarningsAndActiveMonitors) {
  const struct {
    int errors, warnings, active;
    const char* text;
    u32 code;
  } cases[] = {
      {1, 2, 3, "1 Disk Space Monitoring Error", 5},
      {2, 0, 0, "2 Disk Space Monitoring Errors", 5},
      {0, 2, 1, "2 Disk Space Monitoring Warnings", 4},
      {0, 1, 0, "1 Disk Space Monitoring Warning", 4},
      {0, 0, 1, "1 Active Disk Space Monitor", 3},
      {0, 0, 2, "2 Active Disk Space Monitors", 3},
      {0, 0, 0, "No Active Disk Space Monitors", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dialog_->UpdateStatusLabel(c.errors, c.warnings, c.active), 1);
    EXPECT_EQ(Banner(), c.text);
    EXPECT_EQ(BannerCode(), c.code);
  }
}

// The same three monitors give different counts. The refill counts monitors 1 and 2, which are
// enabled, and reports 2. The refresh goes by Status 1 and so counts only monitor 3, although it
// is disabled.
TEST_F(SpaceMonitorsAgent, TheRefillCountsEnabledMonitorsAndTheRefreshMeasuredOnes) {
  constexpr u64 kGiB = u64{1} << 30;
  // 1 and 2 enabled, not measured yet; 3 measured with a total of 0 (no share yet).
  SetMonitors({{1, 1, 10, 1, "Idle", 0, 0, 0.0}, {2, 1, 10, 1, "Idle", 0, 0, 0.0}, {3, 0, 1, 1, "Ready", 0, 0, 0.0}},
              {{1, 1, 10, 1, "Idle again", 0, 0, 0.0},
               {2, 1, 10, 4, "Low on space", 0, 0, 0.0},
               {3, 0, 1, 1, "Ready again", 4 * kGiB, kGiB, 25.0}});
  ASSERT_EQ(dialog_->FillDialog(), 1);
  EXPECT_NE(dialog_->GetTimerId(), -1);
  EXPECT_EQ(Banner(), "2 Active Disk Space Monitors");
  EXPECT_EQ(BannerCode(), 3u);
  EXPECT_EQ(Cell(Row(0), Dlg::kTotalColumn), "--");
  // Monitor 3 is measured, so its total of 0 is shown as a size. Monitor 1 has the same 0 but no
  // measurement and shows "--".
  EXPECT_EQ(Cell(Row(2), Dlg::kTotalColumn), DRX_FormatSize(0));
  EXPECT_EQ(Cell(Row(2), Dlg::kPercentColumn), "--") << "a total of 0 has no share";

  ASSERT_EQ(dialog_->UpdateMonitorsStatus(), 1);
  // Only the measured monitor counts; the warning comes first.
  EXPECT_EQ(Banner(), "1 Disk Space Monitoring Warning");
  EXPECT_EQ(BannerCode(), 4u);
  // The status answer carried "Idle again", but the report status is still 1, so the cell is not
  // rewritten. Monitor 2 went from 1 to 4 and takes its new text.
  EXPECT_EQ(Cell(Row(0), Dlg::kStatusColumn), "Idle") << "the same report status keeps the text";
  EXPECT_EQ(Cell(Row(1), Dlg::kStatusColumn), "Low on space");
  EXPECT_EQ(Row(1)->data(Dlg::kPathColumn, Qt::UserRole).toUInt(), 4u);
  // Columns 3 to 6 hold total, used, free and percent. Used is derived: 4 GiB total less 1 GiB
  // free gives 3 GiB.
  const std::vector<std::string> figures = {Cell(Row(2), 3), Cell(Row(2), 4), Cell(Row(2), 5), Cell(Row(2), 6)};
  EXPECT_EQ(figures, (std::vector<std::string>{DRX_FormatSize(4 * kGiB), DRX_FormatSize(3 * kGiB),
                                                DRX_FormatSize(kGiB), "25.0 %"}));

  // Without warnings the refresh counts the measured monitors only.
  SetMonitors({}, {{1, 1, 10, 1, "", 0, 0, 0.0}, {2, 1, 10, 1, "Idle", 0, 0, 0.0}, {3, 0, 10, 1, "", 0, 0, 0.0}});
  ASSERT_EQ(dialog_->UpdateMonitorsStatus(), 1);
  EXPECT_EQ(Banner(), "No Active Disk Space Monitors");
  EXPECT_EQ(BannerCode(), 7u);
  EXPECT_EQ(dialog_->GetMonitorsView()->topLevelItemCount(), 3) << "a refresh neither adds nor removes rows";
  EXPECT_EQ(Cell(Row(2), Dlg::kPercentColumn), "--");

  // A failed refresh changes nothing; a failed refill is reported and leaves the list empty.
  Fail("GetSpaceMonitorsStatusObj");
  EXPECT_EQ(dialog_->UpdateMonitorsStatus(), 0);
  EXPECT_EQ(dialog_->GetMonitorsView()->topLevelItemCount(), 3);
  Fail("GetSpaceMonitorListObj");
  DRX_ReportCapture reports;
  // A new dialog is needed because the first one was filled and its timer already runs. Here the
  // timer id must stay at -1.
  Dlg fresh(nullptr, window_->GetServerProductConfig(), window_->GetInterface());
  EXPECT_EQ(fresh.FillDialog(), 0);
  EXPECT_EQ(fresh.GetTimerId(), -1) << "no refresh after a failed first fill";
  EXPECT_TRUE(reports.Contains(5, "Cannot get disk space monitor list"));
}

// The status list stays empty, since these actions refill from the monitor list. Each part clears
// the recorded calls first, so the counts belong to the one action under test.
TEST_F(SpaceMonitorsAgent, ActionsOnSeveralMonitors) {
  SetMonitors({{1, 1, 10, 1, "", 0, 0, 0.0}, {2, 1, 10, 1, "", 0, 0, 0.0}, {3, 1, 10, 1, "", 0, 0, 0.0}}, {});
  ASSERT_EQ(dialog_->FillDialog(), 1);

  // Disable All: one request with Status 0, then the refill.
  ClearCalls();
  dialog_->DisableAllMonitors();
  ASSERT_EQ(Count("EnableAllSpaceMonitors"), 1u);
  // Starts at 99 so that a request without the Status field cannot pass for the expected 0.
  u32 status = 99;
  Inputs("EnableAllSpaceMonitors")[0].GetField("Status", &status);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Count("GetSpaceMonitorListObj"), 1u);

  // Enable on three selected monitors whose second call fails: the first is enabled, the
  // error names the second, the third is untouched and there is no refill.
  Answer("EnableSpaceMonitor", [](DRX_ConfigObj* in, DRX_ConfigObj*, DRX_NetServerAgent*) {
    u32 id = 0;
    in->GetField("MonitorId", &id);
    return id == 2 ? 0 : 1;
  });
  SelectRows(dialog_.get(), {0, 1, 2});
  ClearCalls();
  DRX_ReportCapture reports;
  dialog_->EnableMonitor();
  std::vector<u32> sent;
  for (DRX_ConfigObj& in : Inputs("EnableSpaceMonitor")) {
    u32 id = 0, on = 0;
    in.GetField("MonitorId", &id);
    in.GetField("Status", &on);
    EXPECT_EQ(on, 1u);
    sent.push_back(id);
  }
  // The refused request for 2 is recorded as well. Monitor 3 is missing because the action stops
  // at the first failure.
  EXPECT_EQ(sent, (std::vector<u32>{1, 2}));
  EXPECT_TRUE(reports.Has(5, "DRX_SpaceMonitorsDlg::EnableMonitor: Cannot enable disk space monitor - 2"));
  EXPECT_EQ(Count("GetSpaceMonitorListObj"), 0u);

  // Delete asks first; No deletes nothing.
  ClearCalls();
  // No refill followed the failed Enable, so the three rows are still selected and the deletion
  // applies to all of them.
  ui_.buttons.push_back(QMessageBox::No);
  dialog_->DeleteMonitor();
  EXPECT_EQ(ui_.Calls("Warning").size(), 1u);
  EXPECT_EQ(Count("DeleteSpaceMonitor"), 0u);
  ui_.buttons.push_back(QMessageBox::Yes);
  dialog_->DeleteMonitor();
  // One question covers the whole selection, then one request goes out per monitor, and a single
  // refill follows at the end.
  EXPECT_EQ(Count("DeleteSpaceMonitor"), 3u);
  EXPECT_EQ(Count("GetSpaceMonitorListObj"), 1u);

  // The context menu offers the dialog's actions.
  ui_.calls.clear();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
  dialog_->ShowContextMenu(&event);
  ASSERT_EQ(ui_.Calls("Menu").size(), 1u);
  // The recorded text joins the entries with "|", so this one comparison fixes their wording,
  // number and order.
  EXPECT_EQ(ui_.Calls("Menu")[0].text,
            "Add Disk Space Monitor ...|View Disk Space Monitor ...|Edit Disk Space Monitor ...|Enable "
            "Monitor|Disable Monitor|Delete Monitor");
}

}  // namespace console_spacemon_test
