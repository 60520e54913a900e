// The network manager's server view and server actions against two real `corvans -console`
// on loopback and a host on a closed port: the rows and their states, the selection messages,
// moving and removing servers, the connection settings, the server's options and its saved
// login, the import into one of the two servers and the server message console. The poller
// does not run: each pass is driven directly under the host lock.
#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "corvann/drx_syncnetgui.h"
#include "corvann/drx_syncnetviews.h"
#include "corvann/hosts/drx_syncnethost.h"
#include "corvann/tests/netman_test_util.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_config.h"
#include "libkrlui/drx_clientdlgs.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_optionspages.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_clientlogdlg.h"

namespace netman_servers_test {

// The shared fixture's two real servers ("127.0.0.1" on port_ and "127.0.0.2" on port2_, both
// logged in as the server account) and a third host on a closed port ("127.0.0.3"), in that
// order.
class NetmanServers : public drx_test::NetManServerTest {
 protected:
  void SetUp() override {
    drx_test::NetManServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(host_, drx_test::kNetNoHost);
    second_ = StartSecondServer();
    ASSERT_NE(second_, drx_test::kNetNoHost);
    third_ = net_->AddHost("127.0.0.3", closed_.port(), corvans_test::kServerUser, corvans_test::kServerPassword);
    ASSERT_NE(third_, drx_test::kNetNoHost);
    window_->RebuildServerView();
  }

  // Passes until the two servers are connected (a test failure when they are not).
  bool ConnectServers() { return net_->PassUntilConnected(host_) && net_->PassUntilConnected(second_); }
  std::vector<DRX_SyncNetHost*> Hosts() {
    std::vector<DRX_SyncNetHost*> hosts;
    for (auto* item = window_->GetManager()->GetNetConfig()->GetHostList()->GetHead(); item != nullptr;
         item = item->GetNext()) {
      hosts.push_back(item->GetData());
    }
    return hosts;
  }
  std::vector<std::string> HostNames() {
    std::vector<std::string> names;
    for (DRX_SyncNetHost* host : Hosts()) names.push_back(host->GetHostName());
    return names;
  }
  std::vector<std::string> RowNames() {
    std::vector<std::string> names;
    QTreeWidget* view = window_->GetServerView();
    for (int i = 0; i < view->topLevelItemCount(); ++i) names.push_back(view->topLevelItem(i)->text(1).toStdString());
    return names;
  }
  // Makes row `index` the only selected and current row (-1: none).
  void SelectRow(int index) {
    QTreeWidget* view = window_->GetServerView();
    view->clearSelection();
    view->setCurrentItem(nullptr);
    if (index >= 0) view->setCurrentItem(view->topLevelItem(index));
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const drx_test::UiCall& call : ui_.calls) {
      if (call.kind == "Information" || call.kind == "Warning" || call.kind == "Critical") {
        boxes.push_back(call.kind + "|" + call.title + "|" + call.text);
      }
    }
    return boxes;
  }
  // A client logged in to the second server as the server account with `password`.
  std::unique_ptr<DRX_CorvantileInterface> LoginPartner(const char* password = corvans_test::kServerPassword) {
    return corvans_test::LoginClient(port2_, 30000, password);
  }

  drx_test::LoopbackPort closed_{false};
  u32 second_ = drx_test::kNetNoHost;
  u32 third_ = drx_test::kNetNoHost;
};


bool SameIcon(const QIcon& icon, const char* path) {
  return icon.pixmap(16, 16).toImage() == QIcon(QString::fromUtf8(path)).pixmap(16, 16).toImage();
}

TEST_F(NetmanServers, RowsShowEachHostsStateCountersAndIcon) {
  ASSERT_TRUE(ConnectServers());
  window_->UpdateServerView();
  QTreeWidget* view = window_->GetServerView();
  ASSERT_EQ(view->topLevelItemCount(), 3);
  EXPECT_EQ(view->headerItem()->text(1).toStdString(), "Host Name");
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    QTreeWidgetItem* row = view->topLevelItem(i);
    const DRX_SyncNetHost* host = Hosts()[i];
    EXPECT_EQ(row->text(2).toStdString(), "Connected");
    const u32 counters[] = {host->GetCommandCount(), host->GetRunningTasks(), host->GetErrorTasks(),
                            host->GetErrorMessages()};
    for (int column = 3; column <= 6; ++column) {
      EXPECT_EQ(row->text(column).toStdString(), std::to_string(counters[column - 3])) << column;
    }
    // A fresh server has no failed task; its start may have logged an error message.
    EXPECT_TRUE(SameIcon(row->icon(0), host->GetErrorMessages() != 0 ? ":/images/warning_16px.png"
                                                                      : ":/images/ready_16px.png"));
    EXPECT_EQ(row->data(0, Qt::UserRole).toUInt(), host->GetHostId());
  }
  QTreeWidgetItem* down = view->topLevelItem(2);
  EXPECT_EQ(down->text(2).toStdString(), "Disconnected");
  for (int column = 3; column <= 6; ++column) EXPECT_EQ(down->text(column).toStdString(), "-") << column;
  EXPECT_TRUE(SameIcon(down->icon(0), ":/images/idle_16px.png"));
  window_->resize(900, 420);
  EXPECT_EQ(drx_test::SaveScreenshot(window_.get(), "NetmanServers", "server_view"), 1);
}

TEST_F(NetmanServers, TheSelectedHostIsRefusedWithItsMessage) {
  ASSERT_TRUE(ConnectServers());
  struct Case {
    const char* name;
    int row;  // -1: none selected
    int needConnected;
    const char* box;  // null: none
    int result;
  };
  const Case cases[] = {
      {"nothing selected", -1, 0, "Information|Message|Select a server to perform the operation on.", 0},
      {"disconnected, connection needed", 2, 1, "Information|Message|The selected host is inactive", 0},
      {"disconnected, no connection needed", 2, 0, nullptr, 1},
      {"connected", 1, 1, nullptr, 1},
  };
  ASSERT_EQ(window_->GetManager()->LockHosts(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui_.calls.clear();
    SelectRow(c.row);
    DRX_SyncNetHost* host = nullptr;
    EXPECT_EQ(window_->GetSelectedHost(1, c.needConnected, &host), c.result);
    EXPECT_EQ(Boxes(), c.box != nullptr ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    if (c.result == 1) {
      EXPECT_EQ(host, Hosts()[c.row]);
    }
    // Asked quietly, the same answer and no box.
    ui_.calls.clear();
    EXPECT_EQ(window_->GetSelectedHost(0, c.needConnected, &host), c.result);
    EXPECT_TRUE(ui_.calls.empty());
  }
  window_->GetManager()->UnlockHosts();
}

TEST_F(NetmanServers, MovesKeepTheOrderOfListAndViewAndReselect) {
  struct Case {
    int row;
    bool up;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {0, true, {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},   // the first does not move up
      {0, false, {"127.0.0.2", "127.0.0.1", "127.0.0.3"}},
      {2, false, {"127.0.0.2", "127.0.0.1", "127.0.0.3"}},  // the last does not move down
      {2, true, {"127.0.0.2", "127.0.0.3", "127.0.0.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << (c.up ? " up" : " down"));
    SelectRow(c.row);
    const std::string moved = RowNames()[c.row];
    if (c.up) {
      window_->MoveServerUp();
    } else {
      window_->MoveServerDown();
    }
    EXPECT_EQ(HostNames(), c.order);
    EXPECT_EQ(RowNames(), c.order);
    QTreeWidgetItem* current = window_->GetServerView()->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isSelected());
    EXPECT_EQ(current->text(1).toStdString(), moved);
    EXPECT_EQ(window_->GetServerView()->selectedItems().size(), 1);
  }
  EXPECT_TRUE(ui_.calls.empty());
}

TEST_F(NetmanServers, RemovingAsksWithTheCountAndCancelRemovesNothing) {
  SelectRow(-1);
  window_->DeleteServer();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Information|Message|Select one or more servers to remove."});

  struct Case {
    std::vector<int> rows;
    QMessageBox::StandardButton answer;
    const char* question;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {{0, 2}, QMessageBox::Cancel, "Are you sure you want to remove 2 selected servers?",
       {"127.0.0.1", "127.0.0.2", "127.0.0.3"}},
      {{0, 2}, QMessageBox::Ok, "Are you sure you want to remove 2 selected servers?", {"127.0.0.2"}},
      {{0}, QMessageBox::Ok, "Are you sure you want to remove 1 selected server?", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.question);
    ui_.calls.clear();
    SelectRow(c.rows[0]);
    for (int row : c.rows) window_->GetServerView()->topLevelItem(row)->setSelected(true);
    ui_.buttons.push_back(c.answer);
    window_->DeleteServer();
    EXPECT_EQ(Boxes(), std::vector<std::string>{std::string("Warning|Warning|") + c.question});
    EXPECT_EQ(HostNames(), c.left);
    EXPECT_EQ(RowNames(), c.left);
  }
}

void FillConnectDialog(DRX_ClientConnectDlg* dialog, const std::string& host, u16 port, const std::string& user,
                       const std::string& password) {
  ASSERT_EQ(dialog->GetEntryCount(), 4);
  dialog->GetEntry(0)->setText(QString::fromStdString(host));
  dialog->GetEntry(1)->setText(QString::number(port));
  dialog->GetEntry(2)->setText(QString::fromStdString(user));
  dialog->GetEntry(3)->setText(QString::fromStdString(password));
}

// A scripted connect dialog that types these values and presses OK.
std::function<int(QDialog*)> AcceptLogin(std::string host, u16 port, std::string user, std::string password) {
  return [=](QDialog* shown) {
    auto* dialog = dynamic_cast<DRX_ClientConnectDlg*>(shown);
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return 0;
    FillConnectDialog(dialog, host, port, user, password);
    dialog->accept();
    return dialog->result();
  };
}

// A scripted connect dialog: checks what it was given, types the new values, presses OK.
std::function<int(QDialog*)> TypeLogin(std::string shownHost, u16 shownPort, std::string user, std::string password,
                                       u16 port) {
  return [=](QDialog* shown) {
    auto* dialog = dynamic_cast<DRX_ClientConnectDlg*>(shown);
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return 0;
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Connect to Corvantile Server");
    EXPECT_EQ(dialog->GetEntry(0)->text().toStdString(), shownHost);
    EXPECT_EQ(dialog->GetEntry(1)->text().toStdString(), std::to_string(shownPort));
    FillConnectDialog(dialog, "renamed.example", port, user, password);
    dialog->accept();
    return dialog->result();
  };
}

TEST_F(NetmanServers, NewConnectionSettingsDisconnectAndAreTriedAtTheNextPass) {
  ASSERT_TRUE(ConnectServers());
  DRX_SyncNetHost* host = Hosts()[1];
  ASSERT_EQ(window_->GetManager()->LockHosts(), 1);
  host->SetAutoConnect(0);
  host->SetPollCount(4);
  window_->GetManager()->UnlockHosts();
  const u32 changes = host->GetChangeCount();
  SelectRow(1);
  ui_.dialogs.push_back(TypeLogin("127.0.0.2", port2_, "someone", "Other-pw9", closed_.port()));
  window_->SetConnectInfo();
  EXPECT_EQ(host->GetStatus(), DRX_NETHOST_DISCONNECTED);
  EXPECT_EQ(host->GetInterface(), nullptr);
  EXPECT_NE(host->GetChangeCount(), changes);
  EXPECT_EQ(host->GetAutoConnect(), 1);
  EXPECT_EQ(host->GetPollCount(), 0u);
  EXPECT_EQ(host->GetHostName(), "127.0.0.2") << "the host keeps its name";
  EXPECT_EQ(host->GetUserName(), "someone");
  EXPECT_EQ(host->GetPassword(), "Other-pw9");
  EXPECT_EQ(host->GetPortNumber(), closed_.port());
  EXPECT_EQ(RowNames()[1], "127.0.0.2");
  EXPECT_EQ(window_->GetServerView()->topLevelItem(1)->text(2).toStdString(), "Disconnected");

  // Back to the right settings: the next passes connect it again.
  ui_.dialogs.push_back(
      TypeLogin("127.0.0.2", closed_.port(), corvans_test::kServerUser, corvans_test::kServerPassword, port2_));
  window_->SetConnectInfo();
  EXPECT_TRUE(net_->PassUntilConnected(host->GetHostId())) << "not connected again with the right settings";
}

// The connect the user asked for is made at once: one that fails says why in a box (here the
// server refuses the login); a name already listed is not listed again.
TEST_F(NetmanServers, WithoutASelectionTheConnectDialogAddsAServerOnce) {
  // A server listed and connected keeps its connection: no second login, no box (the
  // sanitizer's quarantine keeps a new interface from taking the old one's address).
  ASSERT_TRUE(ConnectServers());
  const DRX_CorvantileInterface* before = Hosts()[0]->GetInterface();
  ui_.dialogs.push_back(AcceptLogin("127.0.0.1", port_, corvans_test::kServerUser, corvans_test::kServerPassword));
  window_->ConnectToServer();
  EXPECT_EQ(Hosts()[0]->GetInterface(), before);
  EXPECT_EQ(Hosts()[0]->IsConnected(), 1);
  EXPECT_EQ(HostNames().size(), 3u);
  EXPECT_TRUE(Boxes().empty());

  // A server not listed is added once, and each failed connect says why in a box.
  SelectRow(-1);
  for (int i = 0; i < 2; ++i) {
    ui_.dialogs.push_back(AcceptLogin("127.0.0.4", port_, "tester", "Tester-pw1"));
    window_->SetConnectInfo();
  }
  EXPECT_EQ(HostNames(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  EXPECT_EQ(RowNames(), HostNames());
  EXPECT_EQ(Hosts()[3]->GetStatus(), DRX_NETHOST_DISCONNECTED);
  // Each connect asked for says why it failed; the name is listed once.
  const std::string box = "Critical|Error|Cannot connect to Corvantile Server @ 127.0.0.4:" + std::to_string(port_) +
                          "\nLogin refused";
  EXPECT_EQ(Boxes(), (std::vector<std::string>{box, box}));
  const std::vector<drx_test::UiCall> shown = ui_.Calls("Critical");
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(drx_test::SaveBoxScreenshot(shown.back(), "netman", "connect_failed_box"), 1);
}

template <class W>
W* OptionControl(KRL_OptionsDlg* dialog, const char* option) {
  W* widget = dialog->findChild<W*>(QString::fromUtf8(option));
  EXPECT_NE(widget, nullptr) << option;
  return widget;
}

TEST_F(NetmanServers, ServerOptionsAreSavedAndTheHostFollowsTheServerLogin) {
  ASSERT_TRUE(ConnectServers());
  DRX_SyncNetHost* host = Hosts()[1];
  SelectRow(1);
  // Cancelled: nothing is sent.
  ui_.dialogs.push_back([](QDialog*) { return static_cast<int>(QDialog::Rejected); });
  window_->ShowServerOptions();
  EXPECT_EQ(host->GetPassword(), corvans_test::kServerPassword);

  // The host logged in with the server login: it takes the new password. The server listens on
  // port2_, not on its stored port, which the Server page shows: left as it was, the host keeps
  // the port it connects on.
  int accountsShown = 0;
  u64 shownPort = 0;
  ui_.dialogs.push_back([&accountsShown, &shownPort](QDialog* shown) {
    auto* dialog = static_cast<KRL_OptionsDlg*>(shown);
    accountsShown = dialog->FindPage(KRL_OptionsPageKind::Accounts) != nullptr ? 1 : 0;
    shownPort = OptionControl<KRL_NumberSpinBox>(dialog, "ServerControlPort")->GetValue();
    OptionControl<KRL_NumberSpinBox>(dialog, "MaxLogMessage")->SetValue(4321);
    OptionControl<QLineEdit>(dialog, "ServerPassword")->setText(QStringLiteral("Tulmo-pw2"));
    EXPECT_EQ(drx_test::SaveScreenshot(dialog, "NetmanServers", "server_options"), 1);
    dialog->accept();
    return dialog->result();
  });
  DRX_ReportCapture reports;
  window_->ShowServerOptions();
  EXPECT_EQ(accountsShown, 1) << "the server login may manage accounts: page set 1999";
  EXPECT_FALSE(reports.Contains(5, "Cannot save server configuration file"));
  // The new password is the server login now.
  auto partner = LoginPartner("Tulmo-pw2");
  ASSERT_NE(partner, nullptr);
  KRL_Config product;
  ASSERT_EQ(partner->GetProductConfig(&product), 1);
  DRX_ConfigObj options("Options");
  DRX_SyncConfigUser stored(&product, &options);
  ASSERT_EQ(partner->GetUserConfig(&product, &stored), 1);
  EXPECT_EQ(stored.GetMaxLogMessage(), 4321u);
  EXPECT_STREQ(stored.GetServerPassword(), "Tulmo-pw2");
  EXPECT_EQ(host->GetUserName(), corvans_test::kServerUser);
  EXPECT_EQ(host->GetPassword(), "Tulmo-pw2");
  ASSERT_NE(stored.GetServerControlPort(), port2_);
  EXPECT_EQ(shownPort, stored.GetServerControlPort());
  EXPECT_EQ(host->GetPortNumber(), port2_);
  EXPECT_TRUE(ui_.Calls("Information").empty()) << "no port question";
  // The other server is not touched.
  EXPECT_EQ(Hosts()[0]->GetPassword(), corvans_test::kServerPassword);
  // The next connection to it connects.
  ASSERT_TRUE(net_->WithHost(host->GetHostId(), [](DRX_SyncNetHost* h) { h->Disconnect(1); }));
  EXPECT_TRUE(net_->PassUntilConnected(host->GetHostId())) << "not connected again with the kept port";
}

// A command record exported from the first server into `directory`; its path.
std::string ExportedCommand(DRX_CorvantileInterface* client, KRL_Config* product, u32 id, const std::string& directory,
                            const char* name) {
  DRX_SyncCommand command(nullptr);
  EXPECT_EQ(client->GetCommand(id, &command), 1) << name;
  const std::string path = directory + "/" + name + ".xml";
  EXPECT_EQ(command.ExportXml(product, path.c_str()), 1) << name;
  return path;
}

TEST_F(NetmanServers, ImportGoesIntoTheSelectedServerOnly) {
  ASSERT_TRUE(ConnectServers());
  auto first = Login();
  auto partner = LoginPartner();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(partner, nullptr);
  KRL_Config product;
  ASSERT_EQ(first->GetProductConfig(&product), 1);
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst"), out = root_.Scratch("export");
  std::vector<std::string> files;
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    std::string failure;
    const u32 id = corvans_test::AddPairCommand(first.get(), name, src + "/" + name, dst + "/" + name, &failure);
    ASSERT_NE(id, DRX_INVALID_ID) << failure;
    files.push_back(ExportedCommand(first.get(), &product, id, out, name));
  }
  std::string failure;
  ASSERT_NE(corvans_test::AddPairCommand(partner.get(), "Beta", src + "/b", dst + "/b", &failure), DRX_INVALID_ID)
      << failure;

  SelectRow(1);
  ui_.fileNames.push_back(QString::fromStdString(files[0] + "\n" + files[1] + "\n" + files[2]));
  DRX_ReportCapture reports;
  window_->ImportCommand();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Information|Message|2 Sync Commands Imported"});
  EXPECT_TRUE(reports.Contains(5, "Duplicate sync command name - Beta"));
  for (const char* name : {"Alpha", "Gamma"}) {
    u32 exists = 0;
    ASSERT_EQ(partner->IsCommandExists(name, &exists), 1);
    EXPECT_EQ(exists, 1u) << name;
  }
  // A disconnected server: the message after the chooser, nothing imported.
  ui_.calls.clear();
  SelectRow(2);
  ui_.fileNames.push_back(QString::fromStdString(files[0]));
  window_->ImportCommand();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Information|Message|The selected host is inactive"});
}

TEST_F(NetmanServers, TheServerMessageConsoleShowsThatServersLog) {
  ASSERT_TRUE(ConnectServers());
  SelectRow(0);
  std::string title;
  int rows = -1;
  ui_.dialogs.push_back([&title, &rows](QDialog* shown) {
    auto* dialog = dynamic_cast<DRX_ClientLogDlg*>(shown);
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return 0;
    title = dialog->windowTitle().toStdString();
    rows = dialog->GetList()->topLevelItemCount();
    EXPECT_EQ(dialog->GetThreshold(), 5u);
    EXPECT_EQ(drx_test::SaveScreenshot(dialog, "NetmanServers", "server_message_console"), 1);
    return 0;
  });
  window_->ShowServerDebugLog();
  EXPECT_EQ(title, "127.0.0.1 - Server Message Console");
  EXPECT_GE(rows, 0);
  EXPECT_TRUE(ui_.dialogs.empty()) << "the dialog ran";
}

TEST_F(NetmanServers, ADoubleClickOpensAboutOrConnectionSettingsByState) {
  ASSERT_TRUE(ConnectServers());
  struct Case {
    int row;
    const char* expected;  // the dialog's class
  };
  for (const Case& c : {Case{0, "DRX_ClientAboutDlg"}, Case{2, "DRX_ClientConnectDlg"}}) {
    SCOPED_TRACE(c.expected);
    SelectRow(c.row);
    std::string shown;
    ui_.dialogs.push_back([&shown](QDialog* dialog) {
      shown = dialog->metaObject()->className();
      return 0;
    });
    window_->HostClicked(window_->GetServerView()->topLevelItem(c.row), 1);
    EXPECT_EQ(shown, c.expected);
  }
}

}  // namespace netman_servers_test
