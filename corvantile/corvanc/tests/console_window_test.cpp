// The console's main window: menus, tool bar and tooltips as one table of texts, the three
// layouts with their sizes and button widths, the keyboard shortcuts, pictures of the window;
// and its refresh driven tick by tick against the scripted agent: the polling cadence, the
// messages fetched only when their id moves, the update lock, the reconnect (under any dialog
// or box but the connect dialog) and the status of a lost connection, the tray texts and the
// update button.
#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSize>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_sidebar.h"
#include "corvanc/tests/console_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/https_server.h"
#include "libkrl/krl_update.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libbase/drx_configobj.h"
#include "libkrlui/drx_logviews.h"
#include "libkrl/krl_config.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/testing/gui_test_util.h"

namespace console_window_test {

// Entries of a menu joined by "|", a separator as "-", a submenu as "<title>>" followed by
// its entries joined by ",".
std::string Describe(QMenu* menu) {
  std::string text;
  for (QAction* action : menu->actions()) {
    if (!text.empty()) text += "|";
    if (action->isSeparator()) {
      text += "-";
      continue;
    }
    text += action->text().toStdString();
    EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
    EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    if (QMenu* sub = action->menu()) {
      text += ">";
      for (QAction* entry : sub->actions()) text += entry->text().toStdString() + "=" + entry->data().toString().toStdString() + ",";
    }
  }
  return text;
}

// A window as Init leaves it: the default options of the console's profile, widgets built.
class ConsoleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_->GetLocalUserConfig()->InitDefConfig(window_->GetProductConfig()));
  }
  void Build() { ASSERT_EQ(window_->CreateGui(), 1); }
  QToolButton* Button(int n) { return drx_test::ToolBarButton(window_->GetToolBar(), n); }
  int Key(int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return window_->HandleShortcutKey(&event);
  }

  krl_test::DataRoot root_{"corvanc_window"};
  drx_test::RecordingUiServices ui_;
  std::unique_ptr<DRX_CorvantileCln> window_ = std::make_unique<DRX_CorvantileCln>();
};

TEST_F(ConsoleWindow, MenusToolBarAndTooltips) {
  Build();
  const std::vector<std::pair<std::string, std::string>> menus = {
      {"File", "Connect To Server ...|-|Backup Configuration ...|Restore Configuration ...|-|Exit"},
      {"Command",
       "Add Command ...|-|Start Command|Pause Command|Stop Command|-|Sync Preview ...|-|Edit Command ...|"
       "Copy Command ...|Rename Command ...|-|View Sync History ...|Clear History|-|Export Command ...|"
       "Import Command ...|-|Move Command Up ...|Move Command Down ...|-|Delete Command"},
      {"Tools",
       "Switch Layout|-|View Sync Log ...|View Sync Statistics ...|Save Sync Statistics To>HTML Report ...=0,"
       "PDF Report ...=6,Excel Report ...=9,Text Report ...=1,CSV Report ...=2,XML Report ...=5,|-|"
       "View Message Console ...|-|Connect Network Drive ...|Manage Network Drives ...|-|Manage Configurations ...|"
       "Configure Sync Cluster ...|Sync Configuration ...|-|Advanced Options ..."},
      {"Help",
       "About Corvantile Server|-|View Product Web Page ...|View Release Notes ...|View Online Help ...|-|"
       "Check For Updates ..."},
  };
  const QList<QAction*> bar = window_->menuBar()->actions();
  ASSERT_EQ(bar.size(), static_cast<int>(menus.size()));
  for (size_t i = 0; i < menus.size(); ++i) {
    EXPECT_EQ(bar[static_cast<int>(i)]->text().toStdString(), menus[i].first);
    ASSERT_NE(bar[static_cast<int>(i)]->menu(), nullptr);
    EXPECT_EQ(Describe(bar[static_cast<int>(i)]->menu()), menus[i].second) << menus[i].first;
  }

  std::string tools;
  for (QAction* action : window_->GetToolBar()->actions()) {
    if (!tools.empty()) tools += "|";
    tools += action->isSeparator() ? "-" : action->text().toStdString() + ":" + action->toolTip().toStdString();
  }
  EXPECT_EQ(tools,
            "Sync:Start Sync Command|-|Add:Add Sync Command|Edit:Edit Sync Command|Delete:Delete Sync Command|-|"
            "Log:View File Sync Log|-|History:View Sync History|Charts:View Sync Statistics|-|Connect:Connect|"
            "Layouts:Switch Layout|Options:Advanced Options|-|Help:Online Help");
  EXPECT_FALSE(window_->GetToolBar()->isFloatable());
  EXPECT_FALSE(window_->GetToolBar()->isMovable());
  EXPECT_FALSE(window_->GetToolBar()->isHidden()) << "\"Show Main Toolbar\" is on by default";

  // The update button waits, hidden, at the menu bar's right.
  EXPECT_EQ(window_->GetUpdateButton()->text().toStdString(), " - Update - ");
  EXPECT_TRUE(window_->GetUpdateButton()->isHidden());
  EXPECT_EQ(window_->menuBar()->cornerWidget(Qt::TopRightCorner), window_->GetUpdateButton()->parentWidget());
  EXPECT_EQ(window_->GetStatusText()->text().toStdString(), "Press the 'Connect' button to connect to Corvantile Server");
}

TEST_F(ConsoleWindow, LayoutsSizesAndButtonWidths) {
  Build();
  struct Case {
    u32 layout;
    bool sideBar;
    bool messages;
    Qt::ToolButtonStyle style;
    int icon;
    QSize size;
    std::vector<int> widths;
  };
  const std::vector<int> none(11, 0);
  const Case cases[] = {
      {0, true, true, Qt::ToolButtonTextUnderIcon, 32, {860, 620}, {57, 57, 57, 58, 56, 54, 52, 52, 52, 52, 52}},
      {1, false, true, Qt::ToolButtonTextBesideIcon, 16, {860, 620}, none},
      {2, false, false, Qt::ToolButtonIconOnly, 16, {640, 400}, none},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(window_->SetLayout(c.layout), 1);
    EXPECT_EQ(!window_->GetSideBar()->isHidden(), c.sideBar) << c.layout;
    EXPECT_EQ(!window_->GetMessageView()->isHidden(), c.messages) << c.layout;
    EXPECT_EQ(window_->GetToolBar()->toolButtonStyle(), c.style) << c.layout;
    EXPECT_EQ(window_->GetToolBar()->iconSize(), QSize(c.icon, c.icon)) << c.layout;
    EXPECT_EQ(window_->minimumSize(), c.size) << c.layout;
    EXPECT_EQ(window_->size(), c.size) << c.layout;
    for (int n = 0; n < 11; ++n) {
      ASSERT_NE(Button(n), nullptr);
      EXPECT_EQ(Button(n)->minimumWidth(), c.widths[static_cast<size_t>(n)]) << "layout " << c.layout << " button " << n;
      EXPECT_FALSE(Button(n)->icon().isNull());
      // Texts never clip: a button that shows its text is at least as wide as the text.
      if (c.style != Qt::ToolButtonIconOnly) {
        EXPECT_GE(Button(n)->sizeHint().width(), Button(n)->fontMetrics().horizontalAdvance(Button(n)->text()));
      }
    }
  }
  // Three switches come back to the first layout.
  for (int i = 0; i < 3; ++i) window_->SwitchLayout();
  EXPECT_EQ(window_->GetLayoutId(), 2u);
  window_->SwitchLayout();
  EXPECT_EQ(window_->GetLayoutId(), 0u);
  EXPECT_EQ(window_->SetLayout(7), 0);
  EXPECT_EQ(window_->GetToolBar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon) << "an id that is no layout changes nothing";
  window_->SwitchLayout();
  EXPECT_EQ(window_->GetLayoutId(), 0u);
}

TEST_F(ConsoleWindow, WithoutTheToolBarOptionNoLayoutShowsIt) {
  ASSERT_TRUE(window_->GetLocalUserConfig()->SetAdvancedOption("Show Main Toolbar", 0));
  Build();
  for (u32 layout = 0; layout < 3; ++layout) {
    window_->SetLayout(layout);
    EXPECT_TRUE(window_->GetToolBar()->isHidden()) << layout;
  }
}

TEST_F(ConsoleWindow, ShortcutKeys) {
  // The defaults plus a shortcut whose command id no action has.
  DRX_ConfigObj shortcuts("Shortcuts");
  ASSERT_TRUE(window_->GetLocalUserConfig()->SerializeShortcuts(&shortcuts));
  DRX_ConfigObj* extra = shortcuts.AddConfigObj("Shortcut");
  extra->AddField("CmdId", u32{9});
  extra->AddField("Key", "Ctrl+K");
  ASSERT_TRUE(window_->GetLocalUserConfig()->DeserializeShortcuts(&shortcuts));
  Build();
  ASSERT_EQ(window_->SetLayout(0), 1);

  EXPECT_EQ(Key(Qt::Key_L, Qt::ControlModifier), 1) << "Ctrl+L switches the layout";
  EXPECT_EQ(window_->GetLayoutId(), 1u);
  QTest::keyClick(window_.get(), Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(window_->GetLayoutId(), 2u) << "the window's own key handling";
  EXPECT_EQ(Key(Qt::Key_K, Qt::ControlModifier), 1) << "a configured key of no action is swallowed";
  EXPECT_EQ(Key(Qt::Key_J, Qt::ControlModifier), 0) << "a key that is no shortcut is left alone";
  EXPECT_EQ(window_->GetLayoutId(), 2u);
  EXPECT_TRUE(ui_.calls.empty());
  // A shortcut of the base window: F1, the online help.
  EXPECT_EQ(Key(Qt::Key_F1, Qt::NoModifier), 1);
  EXPECT_EQ(ui_.calls.size(), 1u);
}

// The answer to a second start: a minimized window comes back in the state it had before.
TEST_F(ConsoleWindow, ASecondStartRestoresAMinimizedWindowAsItWas) {
  Build();
  window_->showMaximized();
  window_->setWindowState(window_->windowState() | Qt::WindowMinimized);
  ASSERT_TRUE(window_->isMinimized());
  window_->ShowMainWindow();
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_TRUE(window_->isMaximized());
  // A window on screen keeps its state.
  window_->showNormal();
  window_->ShowMainWindow();
  EXPECT_FALSE(window_->isMaximized());
  EXPECT_EQ(window_->GetTrayStatus(), 3u) << "no tray icon was involved";
}

TEST_F(ConsoleWindow, PicturesOfTheDisconnectedWindowInEachLayout) {
  Build();
  window_->setWindowTitle(QString::fromUtf8(DRX_CorvantileCln::kWindowTitle));
  const char* names[] = {"main_disconnected_layout0", "main_disconnected_layout1", "main_disconnected_layout2"};
  for (u32 layout = 0; layout < 3; ++layout) {
    ASSERT_EQ(window_->SetLayout(layout), 1);
    EXPECT_EQ(drx_test::SaveScreenshot(window_.get(), "console", names[layout]), 1);
  }
}


// ---- the refresh, tick by tick ----

class ConsoleRefresh : public drx_test::ConsoleAgentTest {
 protected:
  // The agent's log holds the messages 1 to ServerStatus()->lastDebugMessageId; GetDebugLog
  // hands out those after the asked id (all of them for 0xFFFFFFFF).
  void ScriptDebugLog() {
    Answer("GetDebugLog", [this](DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent*) {
      u32 after = 0;
      in->GetField("LastMessageId", &after);
      u32 last = 0;
      {
        auto lock = Lock();
        last = ServerStatus()->lastDebugMessageId;
      }
      out->DeleteField("DebugLogObj");
      DRX_ConfigObj* log = out->AddConfigObj("DebugLogObj");
      log->AddField("LastMessageId", last);
      log->AddField("SessionId", u32{7});
      for (u32 id = 1; id <= last; ++id) {
        if (after != 0xFFFFFFFFu && id <= after) continue;
        DRX_ConfigObj* message = log->AddConfigObj("Message");
        message->AddField("MessageId", id);
        message->AddField("Level", u32{3});
        message->AddField("Text", "message " + std::to_string(id));
      }
      return 1;
    });
  }
  void SetLastMessageId(u32 id) {
    auto lock = Lock();
    ServerStatus()->lastDebugMessageId = id;
  }
  // The LastMessageId and Count of each GetDebugLog so far.
  std::vector<std::pair<u32, u32>> DebugLogRequests() {
    std::vector<std::pair<u32, u32>> requests;
    for (DRX_ConfigObj& in : Inputs("GetDebugLog")) {
      u32 after = 0, count = 0;
      in.GetField("LastMessageId", &after);
      in.GetField("Count", &count);
      requests.emplace_back(after, count);
    }
    return requests;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) window_->Tick();
  }
};

TEST_F(ConsoleRefresh, OneStatusRequestASecondAndMessagesOnlyWhenTheirIdMoves) {
  ScriptDebugLog();
  SetLastMessageId(3);
  ConnectOrFail();
  ClearCalls();
  using Requests = std::vector<std::pair<u32, u32>>;

  Ticks(2);  // ticks 0 and 1: one refresh, and the whole log after a connect
  EXPECT_EQ(Count("GetStatusEx2"), 1u);
  EXPECT_EQ(DebugLogRequests(), (Requests{{0xFFFFFFFFu, 500}}));
  EXPECT_EQ(window_->GetMessageView()->topLevelItemCount(), 3);
  Ticks(4);  // ticks 2 to 5: two refreshes, the message id stands
  EXPECT_EQ(Count("GetStatusEx2"), 3u);
  EXPECT_EQ(Count("GetDebugLog"), 1u);

  SetLastMessageId(5);
  Ticks(1);  // tick 6: the new messages after the last one shown
  EXPECT_EQ(Count("GetStatusEx2"), 4u);
  EXPECT_EQ(DebugLogRequests(), (Requests{{0xFFFFFFFFu, 500}, {3, 500}}));
  EXPECT_EQ(window_->GetMessageView()->topLevelItemCount(), 5);

  // A dialog that polls by itself holds the lock: the window makes no request.
  {
    DRX_ClientUpdateLock lock(window_.get());
    Ticks(6);  // ticks 7 to 12
    EXPECT_EQ(Count("GetStatusEx2"), 4u);
  }
  Ticks(2);  // ticks 13 and 14
  EXPECT_EQ(Count("GetStatusEx2"), 5u);

  // The view's own "Clear" clears the server's log; the next refresh takes it from the start.
  Q_EMIT window_->GetMessageView()->ClearLog();
  EXPECT_EQ(Count("ClearDebugLog"), 1u);
  Ticks(2);
  EXPECT_EQ(DebugLogRequests().back(), (std::pair<u32, u32>{0xFFFFFFFFu, 500}));
  EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(ConsoleRefresh, TheTrayFollowsTheServerCountersAndALostServerDisconnectsQuietly) {
  ConnectOrFail();
  struct Case {
    u32 running;
    u32 errors;
    u32 status;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 1, "Corvantile Client - No Active Commands"},
      {1, 0, 4, "Corvantile Client - 1 Active Command"},
      {3, 0, 4, "Corvantile Client - 3 Active Commands"},
      {1, 1, 5, "Corvantile Client - 1 Error Command"},
      {3, 2, 5, "Corvantile Client - 2 Error Commands"},
  };
  for (const Case& c : cases) {
    {
      auto lock = Lock();
      ServerStatus()->runningTasks = c.running;
      ServerStatus()->errorTasks = c.errors;
    }
    ASSERT_EQ(window_->UpdateStatus(), 1);
    EXPECT_EQ(window_->GetTrayStatus(), c.status) << c.text;
    EXPECT_EQ(window_->GetTrayTooltip(), c.text);
  }
  Fail("GetStatusEx2");
  EXPECT_EQ(window_->UpdateStatus(), 0);
  EXPECT_EQ(window_->IsConnected(), 0);
  EXPECT_EQ(window_->GetTrayStatus(), 3u);
  EXPECT_EQ(window_->GetTrayTooltip(), "Corvantile Client - Disconnected");
  EXPECT_TRUE(ui_.calls.empty()) << "a lost server shows no box";
}

// Every sixth tick connects again, also while a slot's box or a dialog that polls by itself is
// open; only the connect dialog holds it back.
TEST_F(ConsoleRefresh, WhileDisconnectedEverySixthTickConnectsAgainUnderAnyDialogButTheConnectDialog) {
  const auto saveSettings = [this] {
    DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
    ASSERT_TRUE(local->SetConnectHostName("127.0.0.1") && local->SetConnectUserName(kUser) &&
                local->SetConnectPassword(kPassword));
    local->SetConnectControlPort(agent_.port());
  };
  enum class Open { kNothing, kBox, kPollingDialog };
  for (Open open : {Open::kNothing, Open::kBox, Open::kPollingDialog}) {
    SCOPED_TRACE(static_cast<int>(open));
    window_ = drx_test::MakeConsoleWindow();
    saveSettings();
    ClearCalls();
    {
      // A box or dialog runs inside its slot's scope; a polling one also holds the lock.
      std::optional<DRX_ClientSlotScope> slot;
      std::optional<DRX_ClientUpdateLock> lock;
      if (open != Open::kNothing) slot.emplace(window_.get());
      if (open == Open::kPollingDialog) lock.emplace(window_.get());
      ASSERT_EQ(window_->GetAutoReconnect(), 1);
      Ticks(6);  // ticks 0 to 5: no attempt
      // A bounded look: a late timer could only hide a fault here, never fail the test.
      EXPECT_FALSE(QTest::qWaitFor([&] { return Count("LoginEx2") > 0; }, 400)) << "a connect before tick 6";
      Ticks(1);  // tick 6
      EXPECT_TRUE(QTest::qWaitFor([&] { return window_->IsConnected() == 1; }, 30000)) << "tick 6 did not connect";
      EXPECT_EQ(Count("LoginEx2"), 1u);
      EXPECT_GE(Count("GetStatusEx2"), 1u) << "a connect is followed by a refresh";
    }
  }

  // The connect dialog: no attempt while it is open, the next one after it closed.
  window_ = drx_test::MakeConsoleWindow();
  saveSettings();
  ClearCalls();
  ui_.dialogs.push_back([this](QDialog*) {
    Ticks(7);  // ticks 0 to 6
    EXPECT_FALSE(QTest::qWaitFor([&] { return Count("LoginEx2") > 0; }, 400)) << "a connect under the connect dialog";
    return static_cast<int>(QDialog::Rejected);
  });
  window_->ConnectToServer();
  EXPECT_EQ(Count("LoginEx2"), 0u);
  Ticks(6);  // ticks 7 to 12
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->IsConnected() == 1; }, 30000)) << "tick 12 did not connect";
}

// A connection lost by the refresh says so in the status bar while the timer retries (a failed
// retry too; not while the connect dialog holds the retries back), and so does the "not
// connected" box, until a retry connects or one is refused, which ends the retries.
TEST_F(ConsoleRefresh, ALostConnectionSaysItIsRetriedUntilItIsBackOrRefused) {
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  ASSERT_TRUE(local->SetConnectHostName("127.0.0.1") && local->SetConnectUserName(kUser) &&
              local->SetConnectPassword(kPassword));
  local->SetConnectControlPort(agent_.port());
  const QLabel* status = window_->GetStatusText();
  ASSERT_NE(status, nullptr);
  const std::string never = "Press the 'Connect' button to connect to Corvantile Server";
  EXPECT_EQ(status->text().toStdString(), never);
  const auto lostText = [local] {
    return "Connection to Corvantile Server @ 127.0.0.1:" + std::to_string(local->GetConnectControlPort()) +
           " lost - reconnecting ...";
  };
  const auto lose = [&] {
    ConnectOrFail();
    Fail("GetStatusEx2");
    EXPECT_EQ(window_->UpdateStatus(), 0);
    Restore("GetStatusEx2");
    EXPECT_EQ(window_->IsConnected(), 0);
    EXPECT_EQ(status->text().toStdString(), lostText());
  };

  lose();
  // No retry runs while the connect dialog is open, and the status does not say one does; a
  // cancelled dialog gives the retries back.
  std::string whileOpen;
  ui_.dialogs.push_back([&](QDialog*) {
    whileOpen = status->text().toStdString();
    return static_cast<int>(QDialog::Rejected);
  });
  window_->ConnectToServer();
  EXPECT_EQ(whileOpen, never) << "with the connect dialog open";
  EXPECT_EQ(status->text().toStdString(), lostText()) << "after the connect dialog";
  // The "not connected" box of an action taken while the retries run says so, instead of
  // sending the user to Connect (which would stop them).
  ui_.calls.clear();
  EXPECT_EQ(window_->CheckConnection(1), 0);
  ASSERT_EQ(ui_.Calls("Critical").size(), 1u);
  EXPECT_EQ("Critical|" + ui_.Calls("Critical")[0].title + "|" + ui_.Calls("Critical")[0].text,
            drx_test::ConsoleNotConnectedBox(window_.get()));
  EXPECT_EQ(drx_test::ConsoleRestoringText(window_.get()),
            "The connection to Corvantile Server @ 127.0.0.1:" + std::to_string(local->GetConnectControlPort()) +
                " was lost and is being restored.\nTry again when it is back.");
  ui_.calls.clear();
  drx_test::LoopbackPort closed(false);
  local->SetConnectControlPort(closed.port());
  window_->DefaultConnect();
  EXPECT_EQ(status->text().toStdString(), lostText()) << "a failed retry";
  local->SetConnectControlPort(agent_.port());
  window_->DefaultConnect();
  EXPECT_EQ(window_->IsConnected(), 1);
  EXPECT_EQ(status->text().toStdString(), std::string("Connected To: ") + kUser + "@127.0.0.1");

  lose();
  Fail("LoginEx2");
  window_->DefaultConnect();
  EXPECT_EQ(window_->GetAutoReconnect(), 0);
  EXPECT_EQ(status->text().toStdString(), never) << "a refused retry ends the retries";
  EXPECT_TRUE(ui_.calls.empty());
  EXPECT_EQ(window_->CheckConnection(1), 0);
  ASSERT_EQ(ui_.Calls("Critical").size(), 1u);
  EXPECT_EQ(ui_.Calls("Critical")[0].text, "Corvantile Client is not connected.\nPress the 'Connect' button to "
                                           "connect to a server.") << "without retries: the advice to connect";
}

TEST_F(ConsoleRefresh, ANewerReleaseShowsTheUpdateButtonAndAnEqualOneDoesNot) {
  drx_test::TempTree tree;
  drx_test::HttpsServer https(tree);
  ASSERT_GT(https.port(), 0);
  https.Serve("newer.xml", "<Update><PackageType>1</PackageType><Version>99.1.2</Version></Update>");
  https.Serve("same.xml", std::string("<Update><Version>") + DRX_CorvantileCln::kVersion + "</Version></Update>");
  {
    auto lock = Lock();
    ASSERT_EQ(ServerProduct()->SetUpdateCaFile(https.cert().c_str()), 1);
  }
  for (const char* file : {"same.xml", "newer.xml"}) {
    SCOPED_TRACE(file);
    const std::string address = "https://127.0.0.1:" + std::to_string(https.port()) + "/" + file;
    ASSERT_EQ(window_->GetProductConfig()->SetUpdateResourceName(address.c_str()), 1);
    ConnectOrFail();
    ASSERT_NE(window_->GetUpdateManager(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window_->GetUpdateManager()->GetProcessStatus() != KRL_UPDATE_STATUS_ACTIVE; }, 30000));
    ui_.calls.clear();
    window_->Tick();
    EXPECT_EQ(window_->GetUpdateManager(), nullptr) << "a finished check is collected once";
    const bool newer = std::string(file) == "newer.xml";
    EXPECT_EQ(!window_->GetUpdateButton()->isHidden(), newer);
    EXPECT_EQ(ui_.Calls("Dialog").size(), newer ? 1u : 0u) << "the update entry offers the newer release";
  }
  window_->Disconnect();
  EXPECT_TRUE(window_->GetUpdateButton()->isHidden());
}

TEST_F(ConsoleRefresh, PicturesOfTheConnectedWindowAndTheConnectDialog) {
  AddServerCommand("Documents");
  AddServerCommand("Photos", "/tmp/photos", "/tmp/photos-copy");
  AddServerCommand("Mail archive");
  ConnectOrFail();
  ASSERT_EQ(window_->UpdateStatus(), 1);
  window_->setWindowTitle(QString::fromUtf8(DRX_CorvantileCln::kWindowTitle));
  window_->GetToolBar()->setVisible(true);
  for (u32 layout : {1u, 2u, 0u}) {
    ASSERT_EQ(window_->SetLayout(layout), 1);
    EXPECT_EQ(drx_test::SaveScreenshot(window_.get(), "console", "main_connected_layout" + std::to_string(layout)), 1);
  }

  ui_.dialogs.push_back([](QDialog* dialog) {
    EXPECT_NE(dynamic_cast<DRX_ClientConnectDlg*>(dialog), nullptr);
    EXPECT_EQ(drx_test::SaveScreenshot(dialog, "console", "connect_dialog"), 1);
    return 0;
  });
  window_->ConnectToServer();
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  EXPECT_EQ(ui_.Calls("Dialog")[0].title, "Connect to Corvantile Server");
}

}  // namespace console_window_test
