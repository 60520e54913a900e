// The console's options: the copy of its GUI options and shortcuts into the server's options
// and back; Advanced Options against the scripted agent (the parts sent, a connection lost
// inside the dialog) and against a real server (what is stored, the web interface, the port
// question, the saved port kept unless changed on the Server page and the next start, the
// saved login, a login that may not read secrets).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>

#include <sys/stat.h>

#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "corvanc/tests/console_test_util.h"
#include "corvantile/testing/program_runner.h"
#include "libbase/testing/report_capture.h"
#include "libclient/drx_clientstartup.h"
#include "libkrl/krl_keycommand.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_optionspages.h"

namespace console_options_test {

std::map<u32, std::string> ShortcutKeys(KRL_ConfigUser* user) {
  std::map<u32, std::string> keys;
  for (auto* item = user->GetKeyboardShortcuts()->GetHead(); item != nullptr; item = item->GetNext()) {
    keys[item->GetData()->GetCmdId()] = item->GetData()->GetKey();
  }
  return keys;
}

TEST(ConsoleGuiOptions, OnlyOptionsBothSidesHoldAreCopiedAndShortcutsFollow) {
  krl_test::DataRoot root("console");
  DRX_ConfigObj params;
  // The console's own table has the four GUI options, the server's two of them.
  KRL_Config localProduct(KRL_PRODUCT_DESKTOP);
  DRX_SyncConfigUser local(&localProduct, &params);
  ASSERT_EQ(local.InitDefConfig(&localProduct), 1);
  KRL_Config serverProduct(KRL_PRODUCT_SERVER);
  DRX_SyncConfigUser server(&serverProduct, &params);
  ASSERT_EQ(server.InitDefConfig(&serverProduct), 1);
  ASSERT_EQ(server.IsAdvancedFlag("Minimize To System Tray"), 0);

  for (const auto& [name, value] : {std::pair{"Show Main Toolbar", 0}, std::pair{"Save Last GUI Layout", 1},
                                    std::pair{"Minimize To System Tray", 1}, std::pair{"Start Minimized", 1}}) {
    ASSERT_EQ(local.SetAdvancedOption(name, value), 1) << name;
  }
  DRX_ConfigObj keys("Shortcuts");
  ASSERT_EQ(local.SerializeShortcuts(&keys), 1);
  DRX_ConfigObj* first = nullptr;
  ASSERT_EQ(keys.GetField("Shortcut", &first), 1);
  first->DeleteField("Key");
  first->AddField("Key", "Ctrl+Shift+H");
  ASSERT_EQ(local.DeserializeShortcuts(&keys), 1);

  // Into the server's options: the two it holds, none added; the shortcuts replaced.
  EXPECT_EQ(DRX_CorvantileCln::CopyGuiOptions(&local, &server), 1);
  EXPECT_EQ(server.GetAdvancedOption("Show Main Toolbar"), 0);
  EXPECT_EQ(server.GetAdvancedOption("Save Last GUI Layout"), 1);
  EXPECT_EQ(server.IsAdvancedFlag("Minimize To System Tray"), 0);
  EXPECT_EQ(server.IsAdvancedFlag("Start Minimized"), 0);
  EXPECT_EQ(ShortcutKeys(&server), ShortcutKeys(&local));
  EXPECT_EQ(ShortcutKeys(&server)[DRX_KEYCMD_HELP], "Ctrl+Shift+H");

  // And back, after the dialog: what the server's options lack keeps the console's value.
  ASSERT_EQ(server.SetAdvancedOption("Show Main Toolbar", 1), 1);
  ASSERT_EQ(server.SetAdvancedOption("Save Last GUI Layout", 0), 1);
  EXPECT_EQ(DRX_CorvantileCln::CopyGuiOptions(&server, &local), 1);
  EXPECT_EQ(local.GetAdvancedOption("Show Main Toolbar"), 1);
  EXPECT_EQ(local.GetAdvancedOption("Save Last GUI Layout"), 0);
  EXPECT_EQ(local.GetAdvancedOption("Minimize To System Tray"), 1);
  EXPECT_EQ(local.GetAdvancedOption("Start Minimized"), 1);
}

// A scripted answer for the options dialog: `edit` changes it, then OK is pressed; the result.
std::function<int(QDialog*)> EditAndAccept(std::function<void(KRL_OptionsDlg*)> edit) {
  return [edit](QDialog* shown) {
    auto* dialog = static_cast<KRL_OptionsDlg*>(shown);
    if (edit) edit(dialog);
    dialog->accept();
    return dialog->result();
  };
}

template <class W>
W* Control(KRL_OptionsDlg* dialog, const char* option) {
  W* widget = dialog->findChild<W*>(QString::fromUtf8(option));
  EXPECT_NE(widget, nullptr) << option;
  return widget;
}

using ConsoleOptions = drx_test::ConsoleAgentTest;

// OK sends only when the user changed one of the server's options, then the dialog's parts of
// the configuration as the server has it with the change; the web interface is switched only
// when its box changed. The agent keeps what SetUserConfig sends, as a server does.
TEST_F(ConsoleOptions, OkSendsOnlyChangesAndSwitchesTheWebInterfaceOnlyWhenItsBoxChanged) {
  Answer("SetUserConfig", [this](DRX_ConfigObj* in, DRX_ConfigObj*, DRX_NetServerAgent*) {
    DRX_ConfigObj* config = nullptr;
    if (!in->GetField("Config", &config)) return 0;
    auto lock = Lock();
    return ServerUser()->Deserialize(ServerProduct(), config, KRL_PART_ALL, KRL_SECRETS_PLAIN);
  });
  ConnectOrFail();
  struct Case {
    const char* what;
    int web;    // the box set to this, -1: left alone
    u32 limit;  // "MaxLogMessage" set to this, 0: left alone
    size_t sends, starts, stops;
  };
  const Case cases[] = {
      {"nothing touched", -1, 0, 0, 0, 0},
      {"the limit", -1, 321, 1, 0, 0},
      {"the limit set to what it is", -1, 321, 0, 0, 0},
      {"the web box on", 1, 0, 1, 1, 0},
      {"the web box off and the limit", 0, 99, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearCalls();
    ui_.dialogs.push_back(EditAndAccept([c](KRL_OptionsDlg* dialog) {
      if (c.web >= 0) Control<QCheckBox>(dialog, "EnableWebServer")->setChecked(c.web != 0);
      if (c.limit != 0) Control<KRL_NumberSpinBox>(dialog, "MaxLogMessage")->SetValue(c.limit);
    }));
    DRX_ReportCapture reports;
    window_->AdvancedOptions();
    std::vector<DRX_ConfigObj> calls = Inputs("SetUserConfig");
    ASSERT_EQ(calls.size(), c.sends);
    if (!calls.empty()) {
      u32 flags = 0, limit = 0;
      EXPECT_EQ(calls[0].GetField("Flags", &flags), 1);
      EXPECT_EQ(flags, 0x8421u);
      DRX_ConfigObj* sent = nullptr;
      ASSERT_EQ(calls[0].GetField("Config", &sent), 1);
      EXPECT_EQ(sent->GetField("MaxLogMessage", &limit), 1);
      if (c.limit != 0) {
        EXPECT_EQ(limit, c.limit);
      }
    }
    EXPECT_EQ(Count("StartWebServer"), c.starts);
    EXPECT_EQ(Count("StopWebServer"), c.stops);
    EXPECT_TRUE(reports.Has(3, "Product configuration saved."));
  }
}

// A connection lost while the dialog is open: OK with a change keeps the dialog open with it
// and sends nothing (the box says the connection is being restored); OK without one closes it.
TEST_F(ConsoleOptions, AConnectionLostInsideTheDialogKeepsItOpenAndSendsNothing) {
  ConnectOrFail();
  // A failed poll of the timer inside the dialog disconnects; OK keeps the dialog open.
  int result = -1;
  ui_.dialogs.push_back([this, &result](QDialog* shown) {
    auto* dialog = static_cast<KRL_OptionsDlg*>(shown);
    Control<KRL_NumberSpinBox>(dialog, "MaxLogMessage")->SetValue(99);
    window_->Disconnect();
    EXPECT_EQ(window_->IsConnected(), 0);
    dialog->accept();
    result = dialog->result();
    EXPECT_EQ(Control<KRL_NumberSpinBox>(dialog, "MaxLogMessage")->GetValue(), 99u);
    return result;  // then cancelled
  });
  window_->AdvancedOptions();
  EXPECT_EQ(result, 0) << "the dialog closed";
  EXPECT_EQ(Count("SetUserConfig"), 0u);
  EXPECT_EQ(Count("StartWebServer") + Count("StopWebServer"), 0u);
  ASSERT_EQ(ui_.Calls("Critical").size(), 1u) << "one box, and none that sends the user to Connect";
  const drx_test::UiCall box = ui_.Calls("Critical")[0];
  EXPECT_EQ(box.kind + "|" + box.title + "|" + box.text,
            drx_test::ConsoleUnsavedBox(window_.get(), "Cannot save server configuration file"));
  EXPECT_EQ(window_->GetInterface(), nullptr);
  // Cancel sends nothing either.
  ConnectOrFail();
  ClearCalls();
  ui_.dialogs.push_back([](QDialog*) { return 0; });
  window_->AdvancedOptions();
  EXPECT_EQ(Count("SetUserConfig"), 0u);
  // OK with nothing changed closes the dialog as ever, the connection down or not.
  ui_.calls.clear();
  ui_.dialogs.push_back([this](QDialog* dialog) {
    window_->Disconnect();
    dialog->accept();
    return dialog->result();
  });
  window_->AdvancedOptions();
  EXPECT_EQ(Count("SetUserConfig"), 0u);
  EXPECT_TRUE(ui_.Calls("Critical").empty()) << "a box for an OK that has nothing to send";
  EXPECT_EQ(ui_.Calls("Dialog").size(), 1u) << "the dialog stayed open";
}

TEST_F(ConsoleOptions, ShowMainToolbarOffHidesTheToolBar) {
  ASSERT_NE(window_->GetToolBar(), nullptr);
  // Both sides hold their tables of advanced options, as after a start.
  ASSERT_EQ(window_->GetLocalUserConfig()->InitDefConfig(window_->GetProductConfig()), 1);
  {
    auto lock = Lock();
    ASSERT_EQ(ServerUser()->InitDefConfig(ServerProduct()), 1);
  }
  ConnectOrFail();
  for (bool shown : {false, true, false}) {
    ui_.dialogs.push_back(EditAndAccept([shown](KRL_OptionsDlg* dialog) {
      auto* gui = static_cast<KRL_AdvancedOptionsPage*>(dialog->FindPage(KRL_OptionsPageKind::GuiOptions));
      ASSERT_NE(gui->FindBox("Show Main Toolbar"), nullptr);
      gui->FindBox("Show Main Toolbar")->setChecked(shown);
    }));
    window_->AdvancedOptions();
    EXPECT_EQ(window_->GetToolBar()->isHidden(), !shown);
  }
}

// A console started on its own configuration (made from the server's product type, as the
// installed programs make it): the GUI page shows all four GUI options; the two the server's
// record lacks are the console's own, changed there and never sent to the server.
TEST_F(ConsoleOptions, TheGuiPageShowsTheConsolesFourOptionsAndSendsOnlyTheServers) {
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  ASSERT_EQ(local->InitDefConfig(window_->GetProductConfig()), 1);
  ASSERT_EQ(DRX_AddClientGuiOptions(local), 1);
  {
    auto lock = Lock();
    ASSERT_EQ(ServerUser()->InitDefConfig(ServerProduct()), 1);
  }
  ConnectOrFail();
  std::vector<std::string> shown;
  ui_.dialogs.push_back(EditAndAccept([&shown](KRL_OptionsDlg* dialog) {
    auto* gui = static_cast<KRL_AdvancedOptionsPage*>(dialog->FindPage(KRL_OptionsPageKind::GuiOptions));
    ASSERT_NE(gui, nullptr);
    for (const char* name : KRL_GUI_OPTION_NAMES) {
      if (gui->FindBox(name) != nullptr) shown.push_back(name);
    }
    if (gui->FindBox("Start Minimized") != nullptr) gui->FindBox("Start Minimized")->setChecked(true);
    // One the server holds too, so that something is sent.
    if (gui->FindBox("Save Last GUI Layout") != nullptr) {
      gui->FindBox("Save Last GUI Layout")->setChecked(!gui->FindBox("Save Last GUI Layout")->isChecked());
    }
    for (int index = 0; index < dialog->GetPageCount(); ++index) {
      if (dialog->GetPage(index) == gui) dialog->ShowPage(index);
    }
    dialog->resize(dialog->minimumSize());
    drx_test::SaveScreenshot(dialog, "console", "options_gui_page");
  }));
  window_->AdvancedOptions();
  EXPECT_EQ(shown, std::vector<std::string>(std::begin(KRL_GUI_OPTION_NAMES), std::end(KRL_GUI_OPTION_NAMES)));
  EXPECT_EQ(local->GetAdvancedOption("Start Minimized"), 1);
  std::vector<DRX_ConfigObj> calls = Inputs("SetUserConfig");
  ASSERT_EQ(calls.size(), 1u);
  DRX_ConfigObj* sent = nullptr;
  DRX_ConfigObj* advanced = nullptr;
  ASSERT_EQ(calls[0].GetField("Config", &sent), 1);
  ASSERT_EQ(sent->GetField("AdvancedOptions", &advanced), 1);
  EXPECT_FALSE(advanced->IsFieldExists("Start Minimized"));
  EXPECT_FALSE(advanced->IsFieldExists("Minimize To System Tray"));
  EXPECT_TRUE(advanced->IsFieldExists("Show Main Toolbar"));
  EXPECT_EQ(window_->GetServerUserConfig()->IsAdvancedFlag("Start Minimized"), 0);
}

using ConsoleOptionsServer = drx_test::ConsoleServerWindowTest;

// The server's stored user configuration as the server account reads it.
std::unique_ptr<DRX_SyncConfigUser> ServerOptions(DRX_CorvantileInterface* client, KRL_Config* product) {
  auto user = std::make_unique<DRX_SyncConfigUser>(product, nullptr);
  EXPECT_NE(client, nullptr);
  if (client == nullptr || !client->GetUserConfig(product, user.get())) {
    ADD_FAILURE() << "the server's user configuration could not be read";
  }
  return user;
}

TEST_F(ConsoleOptionsServer, AcceptedOptionsAreStoredAndTheWindowFollowsThem) {
  KRL_Config product;
  {
    auto admin = Login();
    auto stored = ServerOptions(admin.get(), &product);
    ASSERT_EQ(stored->SetEmailPassword("mail-secret"), 1);
    ASSERT_EQ(admin->SetUserConfig(stored.get(), KRL_PART_OPTIONS), 1);
  }
  ASSERT_EQ(window_->GetLocalUserConfig()->InitDefConfig(window_->GetProductConfig()), 1);
  ASSERT_EQ(window_->GetLocalUserConfig()->GetAdvancedOption("Show Main Toolbar"), 1);
  drx_test::LoopbackPort free(false);
  const u16 webPort = free.port();
  ASSERT_NE(webPort, 0);

  // The secret arrives in clear for this login; cleared, it stays as stored.
  ui_.dialogs.push_back(EditAndAccept([webPort](KRL_OptionsDlg* dialog) {
    EXPECT_EQ(Control<QLineEdit>(dialog, "EmailPassword")->text().toStdString(), "mail-secret");
    Control<QLineEdit>(dialog, "EmailPassword")->clear();
    Control<KRL_NumberSpinBox>(dialog, "MaxLogMessage")->SetValue(4321);
    Control<KRL_NumberSpinBox>(dialog, "WebAccessPort")->SetValue(webPort);
    Control<QCheckBox>(dialog, "EnableWebServer")->setChecked(true);
    auto* gui = static_cast<KRL_AdvancedOptionsPage*>(dialog->FindPage(KRL_OptionsPageKind::GuiOptions));
    ASSERT_NE(gui->FindBox("Show Main Toolbar"), nullptr);
    gui->FindBox("Show Main Toolbar")->setChecked(false);
  }));
  DRX_ReportCapture reports;
  window_->AdvancedOptions();
  EXPECT_TRUE(reports.Has(3, "Product configuration saved.")) << testing::PrintToString(reports.Texts());
  EXPECT_EQ(window_->GetLocalUserConfig()->GetAdvancedOption("Show Main Toolbar"), 0);
  EXPECT_TRUE(WaitForOutput(server_, "Web Interface Started on - ")) << drx_test::ReadAll(server_.outPath);
  EXPECT_TRUE(drx_test::Eventually([webPort] { return drx_test::IsListening(webPort); }));
  {
    auto admin = Login();
    auto stored = ServerOptions(admin.get(), &product);
    EXPECT_EQ(stored->GetMaxLogMessage(), 4321u);
    EXPECT_STREQ(stored->GetEmailPassword(), "mail-secret");
    EXPECT_EQ(stored->GetEnableWebServer(), 1);
    EXPECT_EQ(stored->GetAdvancedOption("Show Main Toolbar"), 0);
  }

  // Turned off again: the web interface stops.
  ui_.dialogs.push_back(
      EditAndAccept([](KRL_OptionsDlg* dialog) { Control<QCheckBox>(dialog, "EnableWebServer")->setChecked(false); }));
  window_->AdvancedOptions();
  EXPECT_TRUE(drx_test::Eventually([webPort] { return !drx_test::IsListening(webPort); }))
      << "the web interface still listens";
}

// A server started with -web_access_port serves its page while its stored "Enable Web Server"
// is off. OK without a change leaves everything as it is; OK after a change of the message
// limit stores that alone: the SMTP server another administrator set while the dialog was
// open stays, and the page stays.
TEST_F(ConsoleOptionsServer, OkStoresOnlyWhatTheUserChanged) {
  drx_test::LoopbackPort free(false);
  const u16 webPort = free.port();
  ASSERT_NE(webPort, 0);
  Stop(SIGTERM);
  std::vector<std::string> args = ConsoleArgs();
  args.insert(args.end(), {"-web_access_port", std::to_string(webPort)});
  StartServer(args);
  ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.errPath);
  ASSERT_EQ(ConnectWindow(corvans_test::kServerUser, corvans_test::kServerPassword), 1);
  ASSERT_TRUE(drx_test::Eventually([webPort] { return drx_test::IsListening(webPort); })) << "the page is not served";
  auto admin = Login();
  ASSERT_NE(admin, nullptr);
  KRL_Config product;
  const std::string emailServer = ServerOptions(admin.get(), &product)->GetEmailServer();
  ASSERT_EQ(ServerOptions(admin.get(), &product)->GetEnableWebServer(), 0);

  ui_.dialogs.push_back(EditAndAccept([](KRL_OptionsDlg* dialog) {
    EXPECT_FALSE(Control<QCheckBox>(dialog, "EnableWebServer")->isChecked());
  }));
  window_->AdvancedOptions();
  ui_.dialogs.push_back(EditAndAccept([&](KRL_OptionsDlg* dialog) {
    auto other = ServerOptions(admin.get(), &product);
    EXPECT_EQ(other->SetEmailServer("smtp.other.example"), 1);
    EXPECT_EQ(admin->SetUserConfig(other.get(), KRL_PART_OPTIONS), 1);
    EXPECT_EQ(Control<QLineEdit>(dialog, "EmailServer")->text().toStdString(), emailServer);
    Control<KRL_NumberSpinBox>(dialog, "MaxLogMessage")->SetValue(4321);
  }));
  window_->AdvancedOptions();

  auto stored = ServerOptions(admin.get(), &product);
  EXPECT_STREQ(stored->GetEmailServer(), "smtp.other.example");
  EXPECT_EQ(stored->GetMaxLogMessage(), 4321u);
  EXPECT_EQ(stored->GetEnableWebServer(), 0);
  // A start of the web interface now comes after any stop the dialog's OK asked for: once it
  // is reported, a stop asked for would have ended the page too.
  const size_t starts = CountOutput(server_, "Web Interface Started on - ");
  ASSERT_EQ(admin->StartWebServer(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return CountOutput(server_, "Web Interface Started on - ") > starts; }, 30000))
      << "the start was not served";
  EXPECT_TRUE(drx_test::IsListening(webPort)) << "the page is gone";
}

// The server listens on port_ (as `-control_port` started it), its stored port is another.
TEST_F(ConsoleOptionsServer, AChangedControlPortIsStoredOnlyWhenConfirmed) {
  KRL_Config product;
  const u16 old = ServerOptions(window_->GetInterface(), &product)->GetServerControlPort();
  ASSERT_NE(old, port_);
  window_->GetLocalUserConfig()->SetConnectControlPort(port_);
  const u16 changed = static_cast<u16>(old + 7);
  struct Case {
    QMessageBox::StandardButton answer;
    u16 stored;
    u16 saved;  // the console's saved connection port afterwards
  };
  for (const Case& c : {Case{QMessageBox::Cancel, old, port_}, Case{QMessageBox::Ok, changed, changed}}) {
    SCOPED_TRACE(c.answer);
    ui_.calls.clear();
    ui_.dialogs.push_back(EditAndAccept(
        [changed](KRL_OptionsDlg* dialog) { Control<KRL_NumberSpinBox>(dialog, "ServerControlPort")->SetValue(changed); }));
    ui_.buttons.push_back(c.answer);
    window_->AdvancedOptions();
    ASSERT_EQ(ui_.Calls("Information").size(), 1u);
    EXPECT_EQ(ui_.Calls("Information")[0].title, "Message");
    EXPECT_EQ(ui_.Calls("Information")[0].text,
              "In order to apply the changed server control port, you need to restart the server.Press 'Ok' to save "
              "the new control port or press 'Cancel' to restore the last value.");
    EXPECT_EQ(ServerOptions(window_->GetInterface(), &product)->GetServerControlPort(), c.stored);
    EXPECT_EQ(window_->GetLocalUserConfig()->GetConnectControlPort(), c.saved);
  }
  // The server still answers on the port it runs on.
  EXPECT_EQ(window_->IsConnected(), 1);
}

// Connected through the connect dialog on the port the server listens on, which is not its
// stored one: the Server page shows the stored port, OK keeps the saved connection's port, and
// the next start connects with it.
TEST_F(ConsoleOptionsServer, OkWithoutAPortChangeKeepsTheSavedPortAndTheNextStartConnects) {
  const std::string runtime = root_.Scratch("runtime");
  chmod(runtime.c_str(), 0700);
  corvantile_test::ScopedVariable runtimeDir("XDG_RUNTIME_DIR", runtime.c_str());
  KRL_Config product;
  const u16 stored = ServerOptions(window_->GetInterface(), &product)->GetServerControlPort();
  ASSERT_NE(stored, port_);
  // A console as the program starts it: its own configuration loaded (and saved at its end).
  const auto start = [] {
    auto window = std::make_unique<DRX_CorvantileCln>();
    EXPECT_EQ(window->Init(), 1);
    EXPECT_EQ(window->GetProductConfig()->SetUpdateResourceName(drx_test::kConsoleTestUpdateAddress), 1);
    EXPECT_EQ(window->CreateGui(), 1);
    return window;
  };
  window_.reset();
  window_ = start();
  ui_.dialogs.push_back([this](QDialog* shown) {
    auto* dialog = static_cast<DRX_ClientConnectDlg*>(shown);
    const std::string values[] = {"127.0.0.1", std::to_string(port_), corvans_test::kServerUser,
                                  corvans_test::kServerPassword};
    for (int i = 0; i < 4; ++i) dialog->GetEntry(i)->setText(QString::fromStdString(values[i]));
    return static_cast<int>(QDialog::Accepted);
  });
  window_->ConnectToServer();
  ASSERT_EQ(window_->IsConnected(), 1);
  ASSERT_EQ(window_->GetLocalUserConfig()->GetConnectControlPort(), port_);

  u64 shownPort = 0;
  ui_.dialogs.push_back(EditAndAccept([&shownPort](KRL_OptionsDlg* dialog) {
    shownPort = Control<KRL_NumberSpinBox>(dialog, "ServerControlPort")->GetValue();
    Control<KRL_NumberSpinBox>(dialog, "MaxLogMessage")->SetValue(777);
  }));
  DRX_ReportCapture reports;
  window_->AdvancedOptions();
  EXPECT_TRUE(reports.Has(3, "Product configuration saved.")) << testing::PrintToString(reports.Texts());
  EXPECT_EQ(shownPort, stored) << "the Server page shows the stored port";
  EXPECT_TRUE(ui_.Calls("Information").empty()) << "no port question";
  EXPECT_EQ(ServerOptions(window_->GetInterface(), &product)->GetMaxLogMessage(), 777u);
  EXPECT_EQ(window_->GetLocalUserConfig()->GetConnectControlPort(), port_);

  window_.reset();
  window_ = start();
  EXPECT_EQ(window_->GetLocalUserConfig()->GetConnectControlPort(), port_);
  window_->DefaultConnect();
  EXPECT_EQ(window_->IsConnected(), 1) << window_->GetConnectFailure();
}

TEST_F(ConsoleOptionsServer, TheSavedLoginFollowsTheServerLoginOnly) {
  KRL_Config product;
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  // Connected with an account of its own: a new server login leaves the saved login alone.
  ASSERT_EQ(LoginAs("manager", "Manager-pw1", KRL_PERM_ALL), 1);
  ASSERT_EQ(local->SetConnectUserName("manager"), 1);
  ASSERT_EQ(local->SetConnectPassword("Manager-pw1"), 1);
  ui_.dialogs.push_back(EditAndAccept([](KRL_OptionsDlg* dialog) {
    EXPECT_NE(dialog->FindPage(KRL_OptionsPageKind::Accounts), nullptr) << "a login that may manage accounts";
    Control<QLineEdit>(dialog, "ServerPassword")->setText("Server-pw2");
  }));
  window_->AdvancedOptions();
  EXPECT_STREQ(ServerOptions(window_->GetInterface(), &product)->GetServerPassword(), "Server-pw2");
  EXPECT_STREQ(local->GetConnectUserName(), "manager");
  EXPECT_STREQ(local->GetConnectPassword(), "Manager-pw1");

  // Connected with the server login: the saved login takes the new one.
  ASSERT_EQ(ConnectWindow(corvans_test::kServerUser, "Server-pw2"), 1);
  ASSERT_EQ(local->SetConnectUserName(corvans_test::kServerUser), 1);
  ui_.dialogs.push_back(EditAndAccept([](KRL_OptionsDlg* dialog) {
    Control<QLineEdit>(dialog, "ServerUserName")->setText("admin2");
    Control<QLineEdit>(dialog, "ServerPassword")->setText("Admin2-pw3");
  }));
  window_->AdvancedOptions();
  EXPECT_STREQ(local->GetConnectUserName(), "admin2");
  EXPECT_STREQ(local->GetConnectPassword(), "Admin2-pw3");
  EXPECT_EQ(ConnectWindow("admin2", "Admin2-pw3"), 1);
}

TEST_F(ConsoleOptionsServer, ALoginWithoutServerConfigSeesBlankSecretsAndChangesNothing) {
  KRL_Config product;
  {
    auto admin = Login();
    auto stored = ServerOptions(admin.get(), &product);
    ASSERT_EQ(stored->SetEmailPassword("mail-secret"), 1);
    ASSERT_EQ(stored->SetEmailServer("smtp.example"), 1);
    ASSERT_EQ(admin->SetUserConfig(stored.get(), KRL_PART_OPTIONS), 1);
  }
  // Neither server configuration nor accounts: no accounts page, blank secrets.
  ASSERT_EQ(LoginAs("viewer", "Viewer-pw1", KRL_PERM_ALL & ~(KRL_PERM_SERVER_CONFIG | KRL_PERM_USER_ACCOUNTS)), 1);
  ui_.dialogs.push_back(EditAndAccept([](KRL_OptionsDlg* dialog) {
    EXPECT_EQ(dialog->FindPage(KRL_OptionsPageKind::Accounts), nullptr);
    EXPECT_EQ(Control<QLineEdit>(dialog, "EmailServer")->text().toStdString(), "smtp.example");
    EXPECT_EQ(Control<QLineEdit>(dialog, "EmailPassword")->text().toStdString(), "");
    EXPECT_EQ(Control<QLineEdit>(dialog, "ServerPassword")->text().toStdString(), "");
    Control<KRL_NumberSpinBox>(dialog, "MaxLogMessage")->SetValue(55);
  }));
  DRX_ReportCapture reports;
  window_->AdvancedOptions();
  EXPECT_TRUE(reports.Has(5, "DRX_CorvantileCln::AdvancedOptions: Cannot save server configuration file"))
      << testing::PrintToString(reports.Texts());
  EXPECT_FALSE(reports.Contains("Product configuration saved."));
  auto admin = Login();
  auto stored = ServerOptions(admin.get(), &product);
  EXPECT_STREQ(stored->GetEmailPassword(), "mail-secret");
  EXPECT_STREQ(stored->GetServerPassword(), corvans_test::kServerPassword);
  EXPECT_NE(stored->GetMaxLogMessage(), 55u);
}

}  // namespace console_options_test
