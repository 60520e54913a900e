// The network manager's window: the totals as the status bar and tray show them, the refresh
// rule, the layouts, keys and its own options (page mask 7).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "corvann/drx_syncnetguistatus.h"
#include "corvann/drx_syncnetviews.h"
#include "libbase/testing/fs_test_util.h"
#include "corvann/tests/netman_test_util.h"
#include "libclient/drx_clienttray.h"
#include "libkrlui/krl_optionspages.h"
#include "libkrlui/krl_optionsdlg.h"

namespace netman_window_test {

// Sets three of the counters; the rest stay as the struct's own initialisation leaves them. The
// arguments share one type, so a swapped order still compiles: connected, failed, errors.
DRX_SyncNetTotals Totals(u32 connected, u32 failed, u32 errors) {
  DRX_SyncNetTotals totals;
  totals.connectedHosts = connected;
  totals.failedHosts = failed;
  totals.errorTotal = errors;
  return totals;
}

TEST(NetManStatus, TotalsAsStatusBarAndTray) {
  struct Case {
    DRX_SyncNetTotals totals;
    u32 tray;
    const char* trayText;
    const char* icon;
  };
  // The rows fix the precedence: failed commands outrank error messages, which outrank connected
  // hosts. {2, 2, 5} has five errors yet reports "2 - Failed Sync Commands", and {2, 0, 1} reports
  // the one error although two hosts are connected. Counts of 1 and above 1 both appear because
  // the noun changes between singular and plural.
  const Case cases[] = {
      {Totals(0, 0, 0), DRX_TRAY_IDLE, "Corvantile Network\nNo Connected Hosts", ":/images/idle_16px.png"},
      {Totals(1, 0, 0), DRX_TRAY_CONNECTED, "Corvantile Network\n1 - Connected Host", ":/images/ready_16px.png"},
      {Totals(3, 0, 0), DRX_TRAY_CONNECTED, "Corvantile Network\n3 - Connected Hosts", ":/images/ready_16px.png"},
      {Totals(2, 0, 1), DRX_TRAY_WARNING, "Corvantile Network\n1 - Error Message", ":/images/warning_16px.png"},
      {Totals(2, 2, 5), DRX_TRAY_ERROR, "Corvantile Network\n2 - Failed Sync Commands", ":/images/error_16px.png"},
      {Totals(2, 1, 0), DRX_TRAY_ERROR, "Corvantile Network\n1 - Failed Sync Command", ":/images/error_16px.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trayText);
    u32 tray = 0;
    std::string text;
    // The tray state and text come from one call and the icon from another, so both are checked on
    // the same totals to keep them in agreement.
    DRX_NetTrayStatus(c.totals, &tray, &text);
    EXPECT_EQ(tray, c.tray);
    EXPECT_EQ(text, c.trayText);
    EXPECT_STREQ(DRX_NetStatusIcon(c.totals), c.icon);
  }
  // Every counter gets a different value, so a label that reads the wrong field shows up as a
  // wrong number.
  DRX_SyncNetTotals totals = Totals(1, 2, 3);
  totals.activeHosts = 4;
  const std::vector<std::string> texts = {"Hosts: 5", "Connected: 1", "Active: 4", "Failed: 2", "Errors: 3"};
  // The host count, 5 here, is an argument of its own and not part of the totals. texts needs an
  // entry for every field below DRX_NET_STATUS_FIELD_COUNT, since the index is not checked.
  for (int i = 0; i < DRX_NET_STATUS_FIELD_COUNT; ++i) EXPECT_EQ(DRX_NetStatusText(i, totals, 5), texts[i]);
}

// A sequence of totals as passes publish them, and what each refresh redraws.
TEST(NetManStatus, RefreshRedrawsTheLeastTheTotalsAllow) {
  // The values are running totals, not differences: {1, 3} given twice means that nothing happened
  // in between, so the second one expects kInPlace.
  struct Step {
    u32 changeTotal;
    u32 statusIdTotal;
    DRX_NetRefresh expected;
  };
  // Each row depends on the one before it, so the order matters. {2, 7} after {1, 3} changes both
  // totals and kHosts wins; the repeated {2, 7} then gives kInPlace, which shows that the status
  // total was remembered too. The last row falls from 7 to 6 and still counts as a change, so a
  // test for growth alone would miss it.
  const Step steps[] = {
      {0, 0, DRX_NetRefresh::kInPlace},  {0, 0, DRX_NetRefresh::kInPlace},  {1, 0, DRX_NetRefresh::kHosts},
      {1, 3, DRX_NetRefresh::kCommands}, {1, 3, DRX_NetRefresh::kInPlace},  {2, 7, DRX_NetRefresh::kHosts},
      {2, 7, DRX_NetRefresh::kInPlace},  {2, 6, DRX_NetRefresh::kCommands},
  };
  // The call below updates both through its pointers. They start at 0, so the first row, {0, 0},
  // is already no change.
  u32 lastChange = 0, lastStatusId = 0;
  int n = 0;
  for (const Step& step : steps) {
    DRX_SyncNetTotals totals;
    totals.changeTotal = step.changeTotal;
    totals.statusIdTotal = step.statusIdTotal;
    EXPECT_EQ(DRX_NetRefreshOf(totals, &lastChange, &lastStatusId), step.expected) << "step " << n++;
  }
}

class NetManWindow : public drx_test::NetManWindowTest {
 protected:
  QToolButton* Button(int n) { return drx_test::ToolBarButton(window_->GetToolBar(), n); }
  // Hands the event straight to the window, so the result does not depend on keyboard focus or
  // Qt's event delivery. Returns 1 when the window took the key as a shortcut, 0 when it did not.
  int Key(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return window_->ProcessKey(&event);
  }
};

TEST_F(NetManWindow, StatusBarRefreshWithoutHosts) {
  if (!window_->GetManager()->TryLockHosts(100)) GTEST_SKIP() << "the host lock is not there yet";
  // Released at once, because RefreshViews takes the host lock itself and returns 0 when it cannot
  // get it.
  window_->GetManager()->UnlockHosts();
  EXPECT_EQ(net_->RefreshViews(), 1);
  ASSERT_EQ(window_->UpdateStatusBar(), 1);
  ASSERT_EQ(window_->UpdateTrayStatus(), 1);
  const std::vector<std::string> texts = {"Hosts: 0", "Connected: 0", "Active: 0", "Failed: 0", "Errors: 0"};
  // Status labels are numbered from 1 and the expected texts from 0: label 1 holds "Hosts: 0".
  for (int i = 0; i < 5; ++i) EXPECT_EQ(window_->GetStatusLabel(i + 1)->text().toStdString(), texts[i]);
  EXPECT_EQ(window_->GetTrayStatus(), DRX_TRAY_IDLE);
  EXPECT_EQ(window_->GetTrayTooltip(), "Corvantile Network\nNo Connected Hosts");
  // The refresh does not wait for a lock the caller holds.
  DRX_NetHostsLock lock(window_->GetManager());
  ASSERT_TRUE(lock.Locked());
  // The lock is refused even to the thread that already holds it, so code running under the host
  // lock cannot refresh the views.
  EXPECT_EQ(window_->RefreshViews(), 0);
}

TEST_F(NetManWindow, LayoutsAndTheirSwitch) {
  struct Case {
    u32 layout;
    Qt::ToolButtonStyle style;
    int iconSize;
    // -1 means that the layout's first button width is not checked.
    int firstWidth;
  };
  const Case cases[] = {{0, Qt::ToolButtonTextUnderIcon, 32, 52},
                        {1, Qt::ToolButtonTextBesideIcon, 16, -1},
                        {2, Qt::ToolButtonIconOnly, 16, -1}};
  window_->show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    ASSERT_EQ(window_->SetGuiLayout(c.layout), 1);
    EXPECT_EQ(window_->GetToolBar()->toolButtonStyle(), c.style);
    EXPECT_EQ(window_->GetToolBar()->iconSize(), QSize(c.iconSize, c.iconSize));
    // Fatal on purpose, as the width check below dereferences the button.
    ASSERT_NE(Button(0), nullptr);
    if (c.firstWidth > 0) {
      EXPECT_EQ(Button(0)->minimumWidth(), c.firstWidth);
    }
    EXPECT_EQ(drx_test::SaveScreenshot(window_.get(), "netman", "main_layout" + std::to_string(c.layout)), 1);
  }
  // Relies on the loop having ended on layout 2, the last one.
  window_->SwitchLayout();
  EXPECT_EQ(window_->GetLayoutId(), 0u) << "after layout 2 comes 0";

  // A stored id that is no layout: kept, the tool bar as it was, the next switch goes to 0.
  ASSERT_EQ(window_->SetGuiLayout(1), 1);
  // The call reports failure but still records the id. Layout 1 was set just before so that the
  // unchanged tool bar has a known style, text beside the icon, to compare with.
  EXPECT_EQ(window_->SetGuiLayout(5), 0);
  EXPECT_EQ(window_->GetLayoutId(), 5u);
  EXPECT_EQ(window_->GetToolBar()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  // Copies the window's layout id into the user configuration as it is: 5 is stored, not replaced
  // by a valid id.
  window_->SaveWindowState();
  EXPECT_EQ(window_->GetLocalUserConfig()->GetLayoutId(), 5u);
  // From 5 the switch goes to 0, not to 6.
  window_->SwitchLayout();
  EXPECT_EQ(window_->GetLayoutId(), 0u);
}

TEST_F(NetManWindow, ShortcutKeys) {
  ASSERT_EQ(window_->SetGuiLayout(0), 1);
  EXPECT_EQ(Key(Qt::Key_L, Qt::ControlModifier), 1) << "Ctrl+L switches the layout";
  EXPECT_EQ(window_->GetLayoutId(), 1u);
  EXPECT_EQ(Key(Qt::Key_J, Qt::ControlModifier), 0) << "a key that is no shortcut is left alone";
  // Qt reports the press of a modifier as a key event of its own, so holding Shift or Ctrl for a
  // shortcut reaches this code before the letter does.
  EXPECT_EQ(Key(Qt::Key_Shift, Qt::ShiftModifier), 0) << "a modifier alone is no key";
  EXPECT_EQ(window_->GetLayoutId(), 1u);
  // None of the keys led to a recorded message box or dialog.
  EXPECT_TRUE(ui_.calls.empty());
}

// The manager's own options: General, Advanced and Keyboard Shortcuts; what the dialog shows
// is what is copied back (an advanced flag included) and saved.
TEST_F(NetManWindow, OwnOptionsKeepEveryPageShown) {
  DRX_SyncConfigUser* user = window_->GetLocalUserConfig();
  std::string flag;
  int flagWas = 0;
  // Queued before AdvancedOptions, which runs it in place of the user. It captures the locals by
  // reference, so flag and flagWas carry what it saw back to the checks after the call.
  ui_.dialogs.push_back([&](QDialog* shown) {
    auto* dialog = static_cast<KRL_OptionsDlg*>(shown);
    shown->resize(shown->minimumSizeHint().expandedTo(QSize(760, 500)));
    EXPECT_EQ(drx_test::SaveScreenshot(shown, "netman", "options_mask7"), 1);
    EXPECT_EQ(dialog->GetPageCount(), 3) << "General, Advanced, Keyboard Shortcuts";
    auto* limit = dialog->findChild<KRL_NumberSpinBox*>(QStringLiteral("MaxLogMessage"));
    // Non-fatal checks with an if, because the fatal gtest assertions need a function returning
    // void and this one returns the dialog's result.
    EXPECT_NE(limit, nullptr);
    if (limit != nullptr) limit->SetValue(321);
    KRL_OptionsPage* advanced = dialog->FindPage(KRL_OptionsPageKind::Advanced);
    EXPECT_NE(advanced, nullptr);
    if (advanced != nullptr) {
      const QList<QCheckBox*> boxes = advanced->findChildren<QCheckBox*>();
      EXPECT_FALSE(boxes.isEmpty()) << "the advanced page shows the flags";
      if (!boxes.isEmpty()) {
        // The box's label is also the option's name in the configuration, so the test works with
        // whichever flag comes first.
        flag = boxes.front()->text().toStdString();
        flagWas = boxes.front()->isChecked() ? 1 : 0;
        // Inverts the flag instead of setting it, so there is a real change whatever the default:
        // 0 becomes 1 and 1 becomes 0.
        boxes.front()->setChecked(flagWas == 0);
      }
    }
    dialog->accept();
    return dialog->result();
  });
  window_->AdvancedOptions();
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  // An empty name means the dialog function never reached a check box, and the flag checks below
  // would then test nothing.
  ASSERT_FALSE(flag.empty());
  EXPECT_EQ(user->GetMaxLogMessage(), 321u);
  EXPECT_EQ(user->GetAdvancedOption(flag.c_str()), flagWas == 0 ? 1 : 0) << "the advanced page's change is kept: " << flag;

  // A separate object loaded from the file: the checks above could pass on values held in memory
  // alone.
  DRX_SyncConfigUser saved(window_->GetProductConfig(), nullptr);
  ASSERT_TRUE(saved.Init(window_->GetProductConfig(), DRX_SyncNetGui::kProfile));
  ASSERT_TRUE(saved.LoadConfig(window_->GetProductConfig()));
  EXPECT_EQ(saved.GetMaxLogMessage(), 321u);
  EXPECT_EQ(saved.GetAdvancedOption(flag.c_str()), flagWas == 0 ? 1 : 0);
}

// The host list goes out with the configuration's backup (0600, the passwords sealed, never in
// clear) and comes back whole with the restore: names, ids, logins, order; the views follow.
TEST_F(NetManWindow, BackupAndRestoreCarryTheHostList) {
  struct Host {
    const char* name;
    u16 port;
    const char* user;
    const char* password;
  };
  const Host hosts[] = {{"alpha.example", 7001, "ann", "Alpha-pw1"}, {"beta.example", 7002, "bob", "Beta-pw2"}};
  std::vector<u32> ids;
  // Ids are collected in the order of hosts, so ids[n] belongs to hosts[n] in the comparison after
  // the restore.
  for (const Host& h : hosts) ids.push_back(net_->AddHost(h.name, h.port, h.user, h.password));
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_NE(ids[1], drx_test::kNetNoHost);

  const std::string path = root_.Scratch("backup") + "/network.tdx";
  // The file dialog takes its answer from this queue, so the name has to be there before the
  // backup starts.
  ui_.fileNames.push_back(QString::fromStdString(path));
  window_->BackupConfiguration();
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "Product configuration exported.");
  struct stat info = {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string written = drx_test::ReadAll(path);
  for (const Host& h : hosts) {
    EXPECT_NE(written.find(h.name), std::string::npos) << h.name << " is in the backup";
    // Searches the raw bytes of the file: "alpha.example" has to be found and "Alpha-pw1" must not
    // be.
    EXPECT_EQ(written.find(h.password), std::string::npos) << h.name << "'s password is in clear";
  }

  // Changed after the backup: one host gone, the other's password, a third host.
  ASSERT_TRUE(window_->GetManager()->LockHosts());
  ASSERT_EQ(window_->GetManager()->GetNetConfig()->DeleteHost(ids[1]), 1);
  // Released before the next two steps, since WithHost takes the lock itself and returns false
  // when it is busy.
  window_->GetManager()->UnlockHosts();
  ASSERT_TRUE(net_->WithHost(ids[0], [](DRX_SyncNetHost* host) { host->SetPassword("Changed-pw9"); }));
  // This host is not in the backup, so a restore that merged the lists instead of replacing them
  // would leave three hosts.
  ASSERT_NE(net_->AddHost("gamma.example", 7003, "cy", "Gamma-pw3"), drx_test::kNetNoHost);

  // Drops the backup's own message, which would otherwise make the count of "Information" calls
  // below 2.
  ui_.calls.clear();
  ui_.buttons.push_back(QMessageBox::Ok);
  ui_.fileNames.push_back(QString::fromStdString(path));
  window_->RestoreConfiguration();
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "Product configuration imported.");

  // In the manager, in the server view and in the saved file alike.
  DRX_SyncConfigUser saved(window_->GetProductConfig(), nullptr);
  ASSERT_TRUE(saved.Init(window_->GetProductConfig(), DRX_SyncNetGui::kProfile));
  ASSERT_TRUE(saved.LoadConfig(window_->GetProductConfig()));
  // A second manager without a window, filled from the reloaded file, so that the saved list can
  // be compared apart from the live one.
  DRX_SyncNetManager reread(window_->GetProductConfig(), &saved, nullptr);
  ASSERT_EQ(reread.LoadHostList(&saved), 1);
  for (DRX_SyncNetManager* manager : {window_->GetManager(), &reread}) {
    SCOPED_TRACE(manager == &reread ? "saved file" : "manager");
    // Fatal, because n indexes ids and hosts below and a longer list would run past their two
    // entries.
    ASSERT_EQ(manager->GetNetConfig()->GetHostCount(), 2u);
    int n = 0;
    for (auto* item = manager->GetNetConfig()->GetHostList()->GetHead(); item != nullptr; item = item->GetNext(), ++n) {
      const DRX_SyncNetHost* host = item->GetData();
      EXPECT_EQ(host->GetHostId(), ids[n]);
      EXPECT_EQ(host->GetHostName(), hosts[n].name);
      EXPECT_EQ(host->GetPortNumber(), hosts[n].port);
      EXPECT_EQ(host->GetUserName(), hosts[n].user);
      // For the live manager this shows that "Changed-pw9" was replaced by "Alpha-pw1"; for the
      // reread one, that the sealed password opens again.
      EXPECT_EQ(host->GetPassword(), hosts[n].password);
    }
  }
  // The test calls no refresh after the restore, so these rows show that RestoreConfiguration
  // updated the view itself.
  QTreeWidget* view = window_->GetServerView();
  ASSERT_EQ(view->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(view->topLevelItem(i)->text(1).toStdString(), hosts[i].name);
}

// The status bar and the server rows against two real servers, the passes driven directly:
// both connected, then one stopped.
class NetManWindowServers : public drx_test::NetManServerTest {
 protected:
  // Takes labels 1 and 2 alone, hosts and connected; the active, failed and error counts are not
  // compared.
  std::vector<std::string> StatusTexts() {
    std::vector<std::string> texts;
    for (int i = 1; i <= 2; ++i) texts.push_back(window_->GetStatusLabel(i)->text().toStdString());
    return texts;
  }
};

TEST_F(NetManWindowServers, StatusBarCountsFollowTheServers) {
  const u32 second = StartSecondServer();
  ASSERT_NE(second, drx_test::kNetNoHost);
  // The hosts were added through the manager and not through the window's dialog, so the test asks
  // for their rows itself.
  window_->RebuildServerView();
  // With no poller running, the connection advances only through the passes made here on the test
  // thread.
  ASSERT_TRUE(net_->PassUntilConnected(host_));
  ASSERT_TRUE(net_->PassUntilConnected(second));
  ASSERT_EQ(net_->RefreshViews(), 1);
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Hosts: 2", "Connected: 2"}));
  QTreeWidget* view = window_->GetServerView();
  ASSERT_EQ(view->topLevelItemCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(view->topLevelItem(i)->text(2).toStdString(), "Connected") << i;
  window_->resize(900, 480);
  EXPECT_EQ(drx_test::SaveScreenshot(window_.get(), "netman", "two_servers_connected"), 1);

  StopFirstServer();
  // The manager notices the loss during a later pass, so passes are repeated until the host
  // reports it.
  ASSERT_TRUE(net_->PassUntil(
      [this](DRX_SyncNetManager* manager) {
        DRX_SyncNetHost* host = nullptr;
        // Asks the host directly because this already runs under the host lock. The driver's
        // IsConnected would try to take the lock again, and it returns false when the lock is
        // busy, which would look like a disconnect.
        return manager->GetNetConfig()->GetHost(host_, &host) && host != nullptr && host->IsConnected() == 0;
      },
      "the stopped server's host is still connected"));
  ASSERT_EQ(net_->RefreshViews(), 1);
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Hosts: 2", "Connected: 1"}));
  // Fetched after the refresh: an item pointer taken earlier would dangle if the refresh rebuilt
  // the rows.
  QTreeWidgetItem* stopped = view->topLevelItem(0);
  EXPECT_EQ(stopped->text(1).toStdString(), kFirstHost);
  EXPECT_EQ(stopped->text(2).toStdString(), "Disconnected");
  // A disconnected host shows "-" here, so no values from its last connection remain on display.
  for (int column = 3; column <= 6; ++column) EXPECT_EQ(stopped->text(column).toStdString(), "-") << column;
  EXPECT_EQ(view->topLevelItem(1)->text(2).toStdString(), "Connected");
  EXPECT_EQ(drx_test::SaveScreenshot(window_.get(), "netman", "one_server_stopped"), 1);
}

// The start's first fill can find the lock held by a pass: the next refresh that gets the
// lock fills the views, although the poller's totals tell of no change since.
TEST_F(NetManWindowServers, TheFirstFillWaitsForTheLockNotForAChange) {
  ASSERT_TRUE(net_->PassUntilConnected(host_));
  EXPECT_FALSE(window_->GetViewsFilled());
  // held tells the test that the thread has the lock; release tells the thread that the refused
  // refresh is over.
  DRX_Event held, release;
  std::thread pass([&] {
    if (net_->Manager()->TryLockHosts(drx_test::kNetTestWaitMs)) {
      held.Set();
      // The wait is limited, so the thread gives the lock back even if release is never set.
      release.Wait(drx_test::kNetTestWaitMs);
      net_->Manager()->UnlockHosts();
    }
  });
  ASSERT_TRUE(held.Wait(drx_test::kNetTestWaitMs)) << "the pass did not get the lock";
  // The refused refresh must not mark the views as filled, or the next one would see unchanged
  // totals and leave them empty.
  EXPECT_EQ(net_->RefreshViews(), 0);
  release.Set();
  // Joining first makes sure the lock has been given back before the next refresh tries for it.
  pass.join();
  // No pass has run since the refused refresh, so the totals are the same and the missing first
  // fill is the reason to draw the rows.
  ASSERT_EQ(net_->RefreshViews(), 1);
  EXPECT_TRUE(window_->GetViewsFilled());
  QTreeWidget* view = window_->GetServerView();
  ASSERT_EQ(view->topLevelItemCount(), 1);
  EXPECT_EQ(view->topLevelItem(0)->text(2).toStdString(), "Connected");
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Hosts: 1", "Connected: 1"}));
}

}  // namespace netman_window_test
