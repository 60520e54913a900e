// The network manager's window: the totals as the status bar and tray show them, the refresh
// rule, the layouts, keys and its own options (page mask 7).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QToolBar>
#include <QToolButton>

#include <string>
#include <vector>

#include "corvann/drx_syncnetguistatus.h"
#include "corvann/tests/netman_test_util.h"
#include "libclient/drx_clienttray.h"
#include "libkrlui/krl_optionspages.h"
#include "libkrlui/krl_optionsdlg.h"

namespace netman_window_test {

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
    DRX_NetTrayStatus(c.totals, &tray, &text);
    EXPECT_EQ(tray, c.tray);
    EXPECT_EQ(text, c.trayText);
    EXPECT_STREQ(DRX_NetStatusIcon(c.totals), c.icon);
  }
  DRX_SyncNetTotals totals = Totals(1, 2, 3);
  totals.activeHosts = 4;
  const std::vector<std::string> texts = {"Hosts: 5", "Connected: 1", "Active: 4", "Failed: 2", "Errors: 3"};
  for (int i = 0; i < DRX_NET_STATUS_FIELD_COUNT; ++i) EXPECT_EQ(DRX_NetStatusText(i, totals, 5), texts[i]);
}

// A sequence of totals as passes publish them, and what each refresh redraws.
TEST(NetManStatus, RefreshRedrawsTheLeastTheTotalsAllow) {
  struct Step {
    u32 changeTotal;
    u32 statusIdTotal;
    DRX_NetRefresh expected;
  };
  const Step steps[] = {
      {0, 0, DRX_NetRefresh::kInPlace},  {0, 0, DRX_NetRefresh::kInPlace},  {1, 0, DRX_NetRefresh::kHosts},
      {1, 3, DRX_NetRefresh::kCommands}, {1, 3, DRX_NetRefresh::kInPlace},  {2, 7, DRX_NetRefresh::kHosts},
      {2, 7, DRX_NetRefresh::kInPlace},  {2, 6, DRX_NetRefresh::kCommands},
  };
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
  QToolButton* Button(int n) {
    int seen = 0;
    for (QAction* action : window_->GetToolBar()->actions()) {
      if (action->isSeparator()) continue;
      if (seen++ == n) return qobject_cast<QToolButton*>(window_->GetToolBar()->widgetForAction(action));
    }
    return nullptr;
  }
  int Key(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return window_->ProcessKey(&event);
  }
};

TEST_F(NetManWindow, StatusBarRefreshWithoutHosts) {
  if (!window_->GetManager()->TryLockHosts(100)) GTEST_SKIP() << "the host lock is not there yet";
  window_->GetManager()->UnlockHosts();
  EXPECT_EQ(net_->RefreshViews(), 1);
  ASSERT_EQ(window_->UpdateStatusBar(), 1);
  ASSERT_EQ(window_->UpdateTrayStatus(), 1);
  const std::vector<std::string> texts = {"Hosts: 0", "Connected: 0", "Active: 0", "Failed: 0", "Errors: 0"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(window_->GetStatusLabel(i + 1)->text().toStdString(), texts[i]);
  EXPECT_EQ(window_->GetTrayStatus(), DRX_TRAY_IDLE);
  EXPECT_EQ(window_->GetTrayTooltip(), "Corvantile Network\nNo Connected Hosts");
  // The refresh does not wait for a lock the caller holds.
  DRX_NetHostsLock lock(window_->GetManager());
  ASSERT_TRUE(lock.Locked());
  EXPECT_EQ(window_->RefreshViews(), 0);
}

TEST_F(NetManWindow, LayoutsAndTheirSwitch) {
  struct Case {
    u32 layout;
    Qt::ToolButtonStyle style;
    int iconSize;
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
    ASSERT_NE(Button(0), nullptr);
    if (c.firstWidth > 0) {
      EXPECT_EQ(Button(0)->minimumWidth(), c.firstWidth);
    }
    EXPECT_EQ(drx_test::SaveScreenshot(window_.get(), "netman", "main_layout" + std::to_string(c.layout)), 1);
  }
  window_->SwitchLayout();
  EXPECT_EQ(window_->GetLayoutId(), 0u) << "after layout 2 comes 0";

  // A stored id that is no layout: kept, the tool bar as it was, the next switch goes to 0.
  ASSERT_EQ(window_->SetGuiLayout(1), 1);
  EXPECT_EQ(window_->SetGuiLayout(5), 0);
  EXPECT_EQ(window_->GetLayoutId(), 5u);
  EXPECT_EQ(window_->GetToolBar()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  window_->SaveWindowState();
  EXPECT_EQ(window_->GetLocalUserConfig()->GetLayoutId(), 5u);
  window_->SwitchLayout();
  EXPECT_EQ(window_->GetLayoutId(), 0u);
}

TEST_F(NetManWindow, ShortcutKeys) {
  ASSERT_EQ(window_->SetGuiLayout(0), 1);
  EXPECT_EQ(Key(Qt::Key_L, Qt::ControlModifier), 1) << "Ctrl+L switches the layout";
  EXPECT_EQ(window_->GetLayoutId(), 1u);
  EXPECT_EQ(Key(Qt::Key_J, Qt::ControlModifier), 0) << "a key that is no shortcut is left alone";
  EXPECT_EQ(Key(Qt::Key_Shift, Qt::ShiftModifier), 0) << "a modifier alone is no key";
  EXPECT_EQ(window_->GetLayoutId(), 1u);
  EXPECT_TRUE(ui_.calls.empty());
}

// The manager's own options: General, Advanced and Keyboard Shortcuts; what the dialog shows
// is what is copied back (an advanced flag included) and saved.
TEST_F(NetManWindow, OwnOptionsKeepEveryPageShown) {
  DRX_SyncConfigUser* user = window_->GetLocalUserConfig();
  std::string flag;
  int flagWas = 0;
  ui_.dialogs.push_back([&](QDialog* shown) {
    auto* dialog = static_cast<KRL_OptionsDlg*>(shown);
    shown->resize(shown->minimumSizeHint().expandedTo(QSize(760, 500)));
    EXPECT_EQ(drx_test::SaveScreenshot(shown, "netman", "options_mask7"), 1);
    EXPECT_EQ(dialog->GetPageCount(), 3) << "General, Advanced, Keyboard Shortcuts";
    auto* limit = dialog->findChild<KRL_NumberSpinBox*>(QStringLiteral("MaxLogMessage"));
    EXPECT_NE(limit, nullptr);
    if (limit != nullptr) limit->SetValue(321);
    KRL_OptionsPage* advanced = dialog->FindPage(KRL_OptionsPageKind::Advanced);
    EXPECT_NE(advanced, nullptr);
    if (advanced != nullptr) {
      const QList<QCheckBox*> boxes = advanced->findChildren<QCheckBox*>();
      EXPECT_FALSE(boxes.isEmpty()) << "the advanced page shows the flags";
      if (!boxes.isEmpty()) {
        flag = boxes.front()->text().toStdString();
        flagWas = boxes.front()->isChecked() ? 1 : 0;
        boxes.front()->setChecked(flagWas == 0);
      }
    }
    dialog->accept();
    return dialog->result();
  });
  window_->AdvancedOptions();
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  ASSERT_FALSE(flag.empty());
  EXPECT_EQ(user->GetMaxLogMessage(), 321u);
  EXPECT_EQ(user->GetAdvancedOption(flag.c_str()), flagWas == 0 ? 1 : 0) << "the advanced page's change is kept: " << flag;

  DRX_SyncConfigUser saved(window_->GetProductConfig(), nullptr);
  ASSERT_TRUE(saved.Init(window_->GetProductConfig(), DRX_SyncNetGui::kProfile));
  ASSERT_TRUE(saved.LoadConfig(window_->GetProductConfig()));
  EXPECT_EQ(saved.GetMaxLogMessage(), 321u);
  EXPECT_EQ(saved.GetAdvancedOption(flag.c_str()), flagWas == 0 ? 1 : 0);
}

}  // namespace netman_window_test
