// The console's tools: the statistics charts and their saves after real runs on a real server,
// the history slots, the network share control function and the network drives launchers on
// the scripted agent, the update check that never ends the console, and pictures of the
// dialogs the tools open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTest>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_synccmdview.h"
#include "corvanc/tests/console_test_util.h"
#include "libbase/drx_errors.h"
#include "libbase/drx_types.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/https_server.h"
#include "libbase/testing/report_capture.h"
#include "libcore/history/chartdata.h"
#include "libkrl/krl_netdisk.h"
#include "libkrlui/drx_chartdlg.h"
#include "libpanes/drx_synclogdlg.h"

namespace console_tools_test {

// A "Save Sync Statistics To" entry of the format.
std::unique_ptr<QAction> FormatAction(u32 format) {
  // The save slot takes its format from the action's data, as the Tools menu entries carry it: 2
  // is the CSV entry, 0 the HTML one, and 14 belongs to no entry. The caller owns the action and
  // has to keep it alive through the slot call.
  auto action = std::make_unique<QAction>();
  action->setData(QVariant(static_cast<int>(format)));
  return action;
}

// ---- on the scripted agent ----

class ConsoleTools : public drx_test::ConsoleAgentTest {
 protected:
  void SetUp() override {
    ConsoleAgentTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // steps below would run on a half-built fixture.
    if (HasFatalFailure()) return;
    // The command has to be on the agent before the window connects and refreshes its list, since
    // SelectAlpha expects to find exactly one row.
    alpha_ = AddServerCommand("Alpha");
    if (window_->GetCommandView() == nullptr) window_->CreateCommandView();
    ConnectOrFail();
    ASSERT_EQ(window_->RefreshCommandList(), 1);
    // Connecting and refreshing send requests of their own. Dropping them here lets the tests
    // compare request counts with exact numbers.
    ClearCalls();
  }
  void SelectAlpha() {
    DRX_SyncCmdView* view = window_->GetCommandView();
    // Guards topLevelItem(0), which is null in an empty view. The item is then made current and
    // also marked selected, so the slots find it whichever of the two they ask for.
    ASSERT_EQ(view->topLevelItemCount(), 1);
    view->setCurrentItem(view->topLevelItem(0));
    view->topLevelItem(0)->setSelected(true);
  }
  static std::string Text(DRX_ConfigObj& record, const char* field) {
    // A field that is missing leaves this marker in place, which keeps it apart from a field sent
    // empty. The share test needs the difference: an unused LocalName must arrive as "", not be
    // left out.
    std::string value = "(absent)";
    record.GetField(field, &value);
    return value;
  }
  static u32 Number(DRX_ConfigObj& record, const char* field) {
    // Stays when the field is missing, so a lost CommandId or Force cannot pass for a real value
    // such as 0 or 1.
    u32 value = 0xFFFFFFFFu;
    record.GetField(field, &value);
    return value;
  }

  // The id the agent gave the command in SetUp, compared later with the CommandId that the clear
  // request carries.
  u32 alpha_ = 0;
};

// An empty history and a refused request must look different: the first gives one box, the second
// only a level-5 report. Each row therefore fills either box or report and leaves the other null.
TEST_F(ConsoleTools, StatisticsWithoutHistoryOrWithAFailedRequestShowNothing) {
  const auto save = FormatAction(2);
  const struct {
    const char* what;
    bool fail;
    std::function<void()> run;
    const char* box;     // the "Message" box, or null
    const char* report;  // the level-5 report, or null
  } cases[] = {
      {"view, no history", false, [&] { window_->ViewSyncStats(); }, "No sync statistics to display.", nullptr},
      {"save, no history", false, [&] { window_->SaveSyncStats(save.get()); }, "No sync statistics to save.", nullptr},
      {"view, refused", true, [&] { window_->ViewSyncStats(); }, nullptr,
       "DRX_CorvantileCln::ViewSyncStats: cannot get sync history"},
      {"save, refused", true, [&] { window_->SaveSyncStats(save.get()); }, nullptr,
       "DRX_CorvantileCln::SaveSyncStats: cannot get sync history"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fail) Fail("GetSyncHistory");
    ui_.calls.clear();
    // A fresh capture for each row, so a report of an earlier row cannot satisfy this one.
    DRX_ReportCapture reports;
    c.run();
    const auto boxes = ui_.Calls("Information");
    // The refused rows expect zero boxes here, so this also proves that a failed request is not
    // shown as an empty history. It has to be an ASSERT because boxes[0] is read next.
    ASSERT_EQ(boxes.size(), c.box != nullptr ? 1u : 0u);
    if (c.box != nullptr) {
      EXPECT_EQ(boxes[0].text, c.box);
    }
    if (c.report != nullptr) {
      EXPECT_TRUE(reports.Has(5, c.report));
    }
    EXPECT_TRUE(ui_.Calls("Dialog").empty());
    EXPECT_TRUE(ui_.Calls("SaveFile").empty()) << "no file is asked for";
    Restore("GetSyncHistory");
  }
}

TEST_F(ConsoleTools, HistorySlotsActOnTheSelectedCommandOnly) {
  // Nothing selected: the message, nothing sent.
  window_->ViewSyncHistory();
  window_->ClearSyncHistory();
  // One box for each of the two slots. The zero sum of both request counts below shows that the
  // selection is tested before anything goes to the agent.
  ASSERT_EQ(ui_.Calls("Information").size(), 2u);
  for (const auto& box : ui_.Calls("Information")) {
    EXPECT_EQ(box.text, "Select a file synchronization command.");
  }
  EXPECT_EQ(Count("GetCommandHistory") + Count("ClearCommandHistory"), 0u);

  SelectAlpha();
  // The agent's history of the command has no runs.
  ui_.calls.clear();
  window_->ViewSyncHistory();
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "There is no sync history for the selected command.");
  EXPECT_TRUE(ui_.Calls("Dialog").empty());

  {
    Fail("GetCommandHistory");
    DRX_ReportCapture reports;
    window_->ViewSyncHistory();
    EXPECT_TRUE(reports.Has(5, "Cannot get sync command history for - Alpha"));
    Restore("GetCommandHistory");
  }

  // Clear: Cancel sends nothing, Ok sends the command's id.
  ui_.calls.clear();
  // Answers are queued before the call because the box is shown and answered inside the slot, with
  // no chance to step in later.
  ui_.buttons.push_back(QMessageBox::Cancel);
  window_->ClearSyncHistory();
  ASSERT_EQ(ui_.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui_.Calls("Warning")[0].text,
            "The sync history for the selected command will be lost.\nAre you sure you want to clear the sync history?");
  EXPECT_EQ(ui_.Calls("Warning")[0].buttons, int(QMessageBox::Ok | QMessageBox::Cancel));
  EXPECT_EQ(Count("ClearCommandHistory"), 0u);
  ui_.buttons.push_back(QMessageBox::Ok);
  window_->ClearSyncHistory();
  // Exactly 1 after two calls of the slot: the cancelled one added nothing, so this request
  // belongs to the Ok.
  ASSERT_EQ(Count("ClearCommandHistory"), 1u);
  EXPECT_EQ(Number(Inputs("ClearCommandHistory")[0], "CommandId"), alpha_);

  Fail("ClearCommandHistory");
  DRX_ReportCapture reports;
  ui_.buttons.push_back(QMessageBox::Ok);
  window_->ClearSyncHistory();
  EXPECT_TRUE(reports.Has(5, "Cannot clear command history for - Alpha"));
}

TEST_F(ConsoleTools, NetShareControlSendsWhatTheShareSays) {
  // kDone answers with Status 1 and kRefused with Status 0 plus an error code, so both are replies
  // the client can read. kUnreached makes the request itself fail, which has to end in a different
  // report.
  enum class Agent { kDone, kRefused, kUnreached };
  static constexpr u32 kRefusalCode = 13;  // the system's "permission denied"
  const struct {
    const char* what;
    u32 code;
    bool letter;  // the share assigns the drive "F"
    bool custom;  // the share uses its own login
    Agent agent;
    bool noInterface;
    const char* op;            // the request sent, or null
    std::map<std::string, std::string> texts;  // its text inputs
    int result;
    const char* report;        // a level-5 report, or null
  } cases[] = {
      {"connect with letter and login", 0, true, true, Agent::kDone, false, "ConnectNetworkDrive",
       {{"LocalName", "F"}, {"RemoteName", "//srv/docs"}, {"UserName", "bob"}, {"Password", "p,w<1>"}}, 1, nullptr},
      {"connect without either", 0, false, false, Agent::kDone, false, "ConnectNetworkDrive",
       {{"LocalName", ""}, {"RemoteName", "//srv/docs"}, {"UserName", ""}, {"Password", ""}}, 1, nullptr},
      {"disconnect by letter", 1, true, true, Agent::kDone, false, "DisconnectNetworkDrive", {{"ResourceName", "F"}}, 1,
       nullptr},
      {"disconnect by share name", 1, false, false, Agent::kDone, false, "DisconnectNetworkDrive",
       {{"ResourceName", "//srv/docs"}}, 1, nullptr},
      {"connect refused", 0, true, false, Agent::kRefused, false, "ConnectNetworkDrive", {}, 0, "Cannot connect network share ("},
      {"disconnect refused", 1, true, false, Agent::kRefused, false, "DisconnectNetworkDrive", {}, 0,
       "Cannot disconnect network share ("},
      {"request failed", 0, true, false, Agent::kUnreached, false, "ConnectNetworkDrive", {}, 0,
       "Cannot communicate with the Corvantile server."},
      {"bad code", 7, true, false, Agent::kDone, false, nullptr, {}, 0,
       "CorvantileClnNetShareCtrl: invalid net share control code - 7"},
      {"no interface", 0, true, false, Agent::kDone, true, nullptr, {}, 0,
       "CorvantileClnNetShareCtrl: server control is not set"},
  };
  // Taken from the same lookup for code 13 rather than written out, so the test does not depend on
  // the system's wording of the error.
  const std::string refusalText = DRX_GetErrorText(kRefusalCode);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both requests get the same script, whichever the row expects. A control function that sent
    // the wrong one would get a normal answer and be caught by the counts below.
    for (const char* op : {"ConnectNetworkDrive", "DisconnectNetworkDrive"}) {
      if (c.agent == Agent::kUnreached) {
        Fail(op);
        continue;
      }
      const u32 status = c.agent == Agent::kDone ? 1 : 0;
      // The status is captured by value because the handler runs later, inside
      // CorvantileClnNetShareCtrl, when this loop's variable is gone.
      Answer(op, [status](DRX_ConfigObj*, DRX_ConfigObj* out, DRX_NetServerAgent*) {
        out->DeleteField("Status");
        out->DeleteField("ErrorCode");
        // The error code goes out even with Status 1, so a client that judged success by ErrorCode
        // instead of Status would fail the kDone rows.
        return out->AddField("Status", status) && out->AddField("ErrorCode", kRefusalCode);
      });
    }
    // The share holds letter F and login bob in every row, and only the two flags change. In
    // "connect without either" both flags are 0, so LocalName, UserName and Password must be sent
    // empty although the share has values for them.
    DRX_NetShareInfo share;
    ASSERT_EQ(share.SetShareName("//srv/docs"), 1);
    ASSERT_EQ(share.SetDriveLetter("F"), 1);
    share.SetAssignDriveLetter(c.letter ? 1 : 0);
    ASSERT_EQ(share.SetUserName("bob"), 1);
    // The comma and angle brackets are characters a text or markup format could treat as its own.
    // The first row checks that the password reaches the agent unchanged.
    ASSERT_EQ(share.SetPassword("p,w<1>"), 1);
    share.SetUseCustomLogin(c.custom ? 1 : 0);
    ClearCalls();
    DRX_ReportCapture reports;
    DRX_NetShareControl control{window_->GetServerLink(), nullptr};
    EXPECT_EQ(CorvantileClnNetShareCtrl(&share, c.code, c.noInterface ? nullptr : &control), c.result);
    const size_t connects = Count("ConnectNetworkDrive"), disconnects = Count("DisconnectNetworkDrive");
    if (c.op == nullptr) {
      EXPECT_EQ(connects + disconnects, 0u) << "nothing is sent";
    } else {
      ASSERT_EQ(Count(c.op), 1u);
      // With the count of c.op at 1, a total of 1 means that the opposite request was not sent as
      // well.
      EXPECT_EQ(connects + disconnects, 1u);
      // Text and Number take a non-const reference, so the request needs a named object here.
      DRX_ConfigObj sent = Inputs(c.op)[0];
      for (const auto& [field, value] : c.texts) {
        EXPECT_EQ(Text(sent, field.c_str()), value) << field;
      }
      // Checked for the refused disconnect too, since the request is built before the agent's
      // answer is known.
      if (std::string(c.op) == "DisconnectNetworkDrive") {
        EXPECT_EQ(Number(sent, "Force"), 1u);
      }
    }
    if (c.report != nullptr) {
      EXPECT_TRUE(reports.Contains(5, c.report)) << "reports: " << ::testing::PrintToString(reports.Texts());
    }
    if (c.agent == Agent::kRefused) {
      // The row's report text stops at the opening bracket. This checks the rest, so a refusal has
      // to end with the system's error text in brackets and a full stop.
      EXPECT_TRUE(reports.Contains(5, "(" + refusalText + ")."));
    }
    if (c.result == 1) {
      EXPECT_FALSE(reports.Contains(5, "")) << "a success reports nothing";
    }
    for (const char* op : {"ConnectNetworkDrive", "DisconnectNetworkDrive"}) Restore(op);
  }
}

TEST_F(ConsoleTools, ManageNetworkSharesSendsTheListOnlyWhenAccepted) {
  for (int accepted : {0, 1}) {
    SCOPED_TRACE(accepted);
    ClearCalls();
    ui_.calls.clear();
    std::string seen;
    // The handler runs inside ManageNetworkShares in place of the user, and its return value is
    // the dialog's result. Its captures by reference are good because the slot returns within the
    // same loop pass.
    ui_.dialogs.push_back([&](QDialog* dialog) {
      seen = dialog->metaObject()->className();
      if (accepted) {
        EXPECT_EQ(drx_test::SaveScreenshot(dialog, "console_tools", "network_shares"), 1);
      }
      return accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
    window_->ManageNetworkShares();
    EXPECT_EQ(seen, "DRX_NetShareListDlg");
    // The share list and the free letters are read once each whatever the user decides; only the
    // write that follows depends on acceptance.
    EXPECT_EQ(Count("GetNetShareList"), 1u);
    EXPECT_EQ(Count("GetAvailableDiskLetters"), 1u);
    EXPECT_EQ(Count("SetNetShareList"), accepted ? 1u : 0u);
  }

  // Without the free drives there is no dialog.
  Fail("GetAvailableDiskLetters");
  ClearCalls();
  ui_.calls.clear();
  DRX_ReportCapture reports;
  window_->ManageNetworkShares();
  EXPECT_TRUE(ui_.Calls("Dialog").empty());
  EXPECT_TRUE(reports.Has(5, "DRX_CorvantileCln::ManageNetworkShares: Cannot get available disk letters"));
  EXPECT_EQ(Count("SetNetShareList"), 0u);
}

TEST_F(ConsoleTools, ToolSlotsNeedAConnection) {
  window_->Disconnect();
  using Slot = void (DRX_CorvantileCln::*)();
  for (Slot slot : {&DRX_CorvantileCln::ViewSyncLog, &DRX_CorvantileCln::ViewSyncStats, &DRX_CorvantileCln::AboutServer,
                    &DRX_CorvantileCln::CheckServerUpdates, &DRX_CorvantileCln::ManageSpaceMonitors,
                    &DRX_CorvantileCln::ConnectNetworkDrive, &DRX_CorvantileCln::ManageNetworkShares}) {
    ui_.calls.clear();
    (window_.get()->*slot)();
    // Exactly one call of any kind: the slot must stop at the "not connected" box and not go on to
    // open its dialog.
    ASSERT_EQ(ui_.calls.size(), 1u);
    EXPECT_EQ(ui_.calls[0].kind, "Critical");
  }
  EXPECT_EQ(Count("GetSyncHistory") + Count("GetNetShareList"), 0u);
}

TEST_F(ConsoleTools, AcceptingTheUpdateDialogLeavesTheConsoleOpen) {
  drx_test::TempTree tree;
  drx_test::HttpsServer https(tree);
  ASSERT_GT(https.port(), 0);
  // The version is far above the console's own, so the dialog has a newer release to offer.
  https.Serve("newer.xml", "<Update><PackageType>1</PackageType><Version>99.1.2</Version></Update>");
  {
    // The server's product configuration names the update address the dialog checks.
    auto lock = Lock();
    const std::string address = "https://127.0.0.1:" + std::to_string(https.port()) + "/newer.xml";
    ASSERT_EQ(ServerProduct()->SetUpdateCaFile(https.cert().c_str()), 1);
    ASSERT_EQ(ServerProduct()->SetUpdateResourceName(address.c_str()), 1);
  }
  // The window connected in SetUp, before the update address was set, so it has to read the
  // server's configuration again to see it.
  ASSERT_EQ(window_->LoadServerConfig(), 1);
  window_->show();
  // The window must really be on screen first, otherwise the visibility check at the end would say
  // nothing about whether the slot closed it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  std::string seen;
  ui_.dialogs.push_back([&](QDialog* dialog) {
    seen = dialog->metaObject()->className();
    EXPECT_EQ(drx_test::SaveScreenshot(dialog, "console_tools", "update"), 1);
    return int(QDialog::Accepted);
  });
  window_->CheckServerUpdates();
  EXPECT_EQ(seen, "DRX_UpdateDlg");
  // Delivers events the slot may have posted, so a close that was only queued takes effect before
  // the window is looked at.
  QApplication::processEvents();
  EXPECT_TRUE(window_->isVisible()) << "the console stays open";
  EXPECT_EQ(window_->IsConnected(), 1);
}

// ---- on a real server ----

class ConsoleToolsServer : public drx_test::ConsoleServerWindowTest {
 protected:
  // Runs the command to its end; the test fails when it does not end well.
  void RunToEnd(DRX_CorvantileInterface* client, u32 id) {
    ASSERT_EQ(client->StartCommand(id, 1, 1), 1);
    tagDRX_SYNC_COMMAND_STATUS status{};
    // 0xFFFFFFFF is the wait's answer for a run that did not end. The ASSERT leaves only this
    // helper, which is why the tests ask HasFatalFailure after TwoCommandsRun.
    ASSERT_NE(corvans_test::WaitRunEnd(client, id, &status), 0xFFFFFFFFu) << "the run did not end";
  }
  // Alpha (three files, 600 bytes) run once, Beta (two files, 300 bytes) run twice.
  void TwoCommandsRun() {
    auto client = Login();
    ASSERT_NE(client, nullptr);
    std::string failure;
    const std::string base = root_.Scratch("trees");
    corvans_test::MakeTree(base + "/a-src", 3);
    corvans_test::MakeTree(base + "/b-src", 2);
    const u32 alpha = corvans_test::AddPairCommand(client.get(), "Alpha", base + "/a-src", base + "/a-dst", &failure);
    const u32 beta = corvans_test::AddPairCommand(client.get(), "Beta", base + "/b-src", base + "/b-dst", &failure);
    ASSERT_TRUE(failure.empty()) << failure;
    RunToEnd(client.get(), alpha);
    RunToEnd(client.get(), beta);
    // The second run finds the files already copied. That is why Beta's charts expect 2 operations
    // but still 2 files and 300 bytes, not 4 and 600.
    RunToEnd(client.get(), beta);
  }
};

// Command name -> value of one chart.
std::map<std::string, u64> ChartValues(DRX_ChartData* chart) {
  std::map<std::string, u64> values;
  for (auto* item = chart->GetValueList()->GetHead(); item != nullptr; item = item->GetNext()) {
    // Keyed by label, so the comparison ignores the order of the chart's items. Two items with the
    // same label would collapse into the later value.
    values[item->GetData()->Label] = item->GetData()->Value;
  }
  return values;
}

TEST_F(ConsoleToolsServer, StatisticsChartsAfterRealRuns) {
  TwoCommandsRun();
  if (HasFatalFailure()) return;
  const struct {
    const char* name;
    const char* title;
    std::map<std::string, u64> values;
  } expected[] = {
      {"Sync Operations", "File Sync Operations Per Command", {{"Alpha", 1}, {"Beta", 2}}},
      {"Sync File Count", "Sync File Count Per Command", {{"Alpha", 3}, {"Beta", 2}}},
      {"Sync Disk Space", "Sync Disk Space Per Command", {{"Alpha", 600}, {"Beta", 300}}},
      {"Total File Count", "Total File Count Per Command", {{"Alpha", 3}, {"Beta", 2}}},
      {"Total Disk Space", "Total Disk Space Per Command", {{"Alpha", 600}, {"Beta", 300}}},
      {"File Sync Errors", "File Sync Errors Per Command", {{"Alpha", 0}, {"Beta", 0}}},
  };
  // The comparisons sit in the dialog handler, which never runs if no dialog opens. Counting them
  // lets the last line fail in that case instead of passing with nothing checked.
  int checked = 0;
  ui_.dialogs.push_back([&](QDialog* dialog) {
    auto* charts = dynamic_cast<DRX_ChartDlgEx*>(dialog);
    EXPECT_NE(charts, nullptr) << dialog->metaObject()->className();
    // ASSERT macros need a function returning void, so a handler that returns the dialog's result
    // has to check and leave by hand.
    if (charts == nullptr) return 0;
    EXPECT_EQ(charts->GetChartCount(), int(std::size(expected)));
    // Bounded by both counts: a wrong number of charts fails above and is not followed by a read
    // past either end. Charts are matched by position, so their order is checked too.
    for (int i = 0; i < charts->GetChartCount() && i < int(std::size(expected)); ++i) {
      SCOPED_TRACE(expected[i].name);
      DRX_ChartData* chart = charts->GetChartData(i);
      EXPECT_STREQ(chart->GetName(), expected[i].name);
      EXPECT_STREQ(chart->GetTitle(), expected[i].title);
      EXPECT_EQ(ChartValues(chart), expected[i].values);
      ++checked;
    }
    // The chart pages take their width from the layout passes the dialog's own loop would run.
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(drx_test::SaveScreenshot(dialog, "console_tools", "statistics_charts"), 1);
    return 0;
  });
  window_->ViewSyncStats();
  EXPECT_EQ(checked, int(std::size(expected)));
}

TEST_F(ConsoleToolsServer, StatisticsSavedAndReadBackAndAFailedSaveTold) {
  TwoCommandsRun();
  if (HasFatalFailure()) return;
  const std::string file = root_.Scratch("reports") + "/statistics.csv";
  const auto csv = FormatAction(2);
  ui_.fileNames.push_back(QString::fromStdString(file));
  window_->SaveSyncStats(csv.get());
  const auto chooser = ui_.Calls("SaveFile");
  ASSERT_EQ(chooser.size(), 1u);
  EXPECT_EQ(chooser[0].title, "Enter Report File Name");
  // The suggested name is checked only at its start and its extension; what stands between them is
  // left open.
  EXPECT_NE(chooser[0].text.find("/File Sync Statistics "), std::string::npos) << chooser[0].text;
  EXPECT_TRUE(chooser[0].text.ends_with(".csv")) << chooser[0].text;
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "File synchronization statistics saved.");
  const std::string text = drx_test::ReadAll(file);
  for (const char* part : {"Alpha", "Beta"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
  }

  // A file that cannot be written: the report stays and one "Error" box says what failed.
  const std::string missing = root_.Scratch("reports") + "/no-such-dir/statistics.html";
  ui_.calls.clear();
  ui_.fileNames.push_back(QString::fromStdString(missing));
  // Created after the successful save, so it holds only the reports of the failed save and of the
  // refused format further down.
  DRX_ReportCapture reports;
  const auto html = FormatAction(0);
  window_->SaveSyncStats(html.get());
  EXPECT_TRUE(reports.Has(5, "DRX_CorvantileCln::SaveSyncStats: Cannot save sync statistics - " + missing));
  EXPECT_TRUE(ui_.Calls("Information").empty());
  ASSERT_EQ(ui_.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui_.Calls("Critical")[0].title, "Error");
  EXPECT_EQ(ui_.Calls("Critical")[0].text, "Cannot save the sync statistics report file - " + missing);

  // A format the statistics are not saved in asks for nothing.
  ui_.calls.clear();
  const auto json = FormatAction(14);
  window_->SaveSyncStats(json.get());
  // No file name is queued for this call: the format has to be rejected before the chooser would
  // open.
  EXPECT_TRUE(ui_.Calls("SaveFile").empty());
  EXPECT_TRUE(reports.Has(5, "DRX_CorvantileCln::SaveSyncStats: invalid report format - 14"));
}

TEST_F(ConsoleToolsServer, PicturesOfTheDialogsTheToolsOpen) {
  TwoCommandsRun();
  if (HasFatalFailure()) return;
  // The sync log runs exactly when its dialog could read the server's report index.
  const int logFills = [&] {
    // Built with the same configurations and interface as the window's own dialog, so its
    // FillDialog meets the same conditions. The answer becomes the expected number of dialogs, 0
    // or 1, and the probe is gone before the slots run.
    DRX_SyncLogDlg probe(nullptr, window_->GetServerProductConfig(), window_->GetServerUserConfig(),
                         window_->GetInterface());
    return probe.FillDialog() ? 1 : 0;
  }();
  const struct {
    void (DRX_CorvantileCln::*slot)();
    const char* dialog;
    const char* picture;
    size_t runs;
  } cases[] = {
      {&DRX_CorvantileCln::ViewSyncLog, "DRX_SyncLogDlg", "sync_log", size_t(logFills)},
      {&DRX_CorvantileCln::AboutServer, "DRX_ClientAboutDlg", "about", 1},
      {&DRX_CorvantileCln::ConnectNetworkDrive, "DRX_SyncNetUseDlg", "network_drives", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    ui_.calls.clear();
    // When the sync log does not open, its handler stays in the queue. Left there, it would serve
    // the next slot's dialog and write to a string of the finished pass.
    ui_.dialogs.clear();
    std::string seen;
    ui_.dialogs.push_back([&](QDialog* dialog) {
      seen = dialog->metaObject()->className();
      EXPECT_EQ(drx_test::SaveScreenshot(dialog, "console_tools", c.picture), 1);
      return 0;
    });
    (window_.get()->*c.slot)();
    EXPECT_EQ(ui_.Calls("Dialog").size(), c.runs);
    // With no dialog expected, seen stays empty and there is no class name to compare.
    if (c.runs != 0) {
      EXPECT_EQ(seen, c.dialog);
    }
  }
}

}  // namespace console_tools_test
