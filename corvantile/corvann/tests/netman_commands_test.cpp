// The network manager's add-command dialog, command view and command actions: the dialog on
// its own; the view and the actions against two real servers on loopback (each action must
// reach the row's own server: the servers' command ids overlap) and against the scripted
// agent (the no-server box, the busy lock).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvann/drx_addcommanddlg.h"
#include "corvann/drx_syncnetviews.h"
#include "corvann/hosts/drx_syncnetconfig.h"
#include "corvann/tests/netman_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libclient/drx_commandicons.h"
#include "libcore/command/synccommand.h"
#include "libkrl/testing/data_root.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/krl_widgets.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_synccommanddlg.h"

namespace netman_commands_test {

// ---- the add-command dialog ----

class NetmanAddCommandDlg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hosts_.AddHost("alpha.example", 5200, "admin", "pw")) GTEST_SKIP() << "the host list adds no host yet";
    ASSERT_EQ(hosts_.AddHost("Ωmega-host", 5201, "admin", "pw"), 1);
  }
  krl_test::DataRoot root_{"netman_adddlg"};
  drx_test::RecordingUiServices ui_;
  DRX_SyncNetConfig hosts_;
};

TEST_F(NetmanAddCommandDlg, ListsEveryHostAfterTheChoicePrompt) {
  DRX_AddCommandDlg dialog(nullptr);
  ASSERT_EQ(dialog.FillDialog(&hosts_), 1);
  QComboBox* combo = dialog.GetHostCombo();
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(0).toStdString(), "Select Host");
  EXPECT_EQ(combo->itemText(1).toStdString(), "alpha.example");
  EXPECT_EQ(combo->itemText(2).toStdString(), "Ωmega-host");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Select a host and enter a command name");
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "netman", "add_command_dialog"), 1);
}

// The name field has the focus, the host given is chosen, and the dialog is wide enough for
// its whole title.
TEST_F(NetmanAddCommandDlg, StartsOnTheNameWithThePreselectedHostAndTheWholeTitle) {
  DRX_SyncNetHost* omega = nullptr;
  ASSERT_TRUE(hosts_.GetHost("Ωmega-host", &omega));
  DRX_AddCommandDlg dialog(nullptr);
  ASSERT_EQ(dialog.FillDialog(&hosts_, omega->GetHostId()), 1);
  EXPECT_EQ(dialog.GetHostCombo()->currentText().toStdString(), "Ωmega-host");
  EXPECT_EQ(dialog.focusWidget(), dialog.GetNameEdit());
  EXPECT_GE(dialog.minimumWidth(), QFontMetrics(dialog.font()).horizontalAdvance(dialog.windowTitle()) + 100);
  dialog.resize(dialog.minimumSize());
  EXPECT_EQ(drx_test::SaveScreenshot(&dialog, "netman", "add_command_dialog_preselected"), 1);
}

// Add (or Enter in the name field) accepts only a name that is there and fits a command name
// (259 bytes of UTF-8: "é" is two) with a host chosen; each refusal is a box, the dialog stays.
TEST_F(NetmanAddCommandDlg, AcceptRefusesWithItsBoxAndStaysOpen) {
  struct Case {
    const char* what;
    std::string name;
    int hostIndex;
    const char* kind;  // the box's kind, "" when the dialog is accepted
    const char* box;
  };
  std::string fits;
  for (int i = 0; i < 129; ++i) fits += "é";
  const Case cases[] = {
      {"no name", "", 1, "Information", "Enter a command name."},
      {"no name, no host", "", 0, "Information", "Enter a command name."},
      {"no host", "Nightly", 0, "Information", "Select a host to add the command to."},
      {"260 bytes", fits + "é", 2, "Warning", "Command name is too long: at most 259 bytes are allowed."},
      {"259 bytes", fits + "a", 2, "", ""},
      {"blanks only", "   ", 1, "", ""},
  };
  for (const Case& c : cases) {
    for (const bool byEnter : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (byEnter ? " (Enter)" : " (Add)"));
      ui_.calls.clear();
      DRX_AddCommandDlg dialog(nullptr);
      dialog.FillDialog(&hosts_);
      dialog.GetNameEdit()->setText(QString::fromStdString(c.name));
      dialog.GetHostCombo()->setCurrentIndex(c.hostIndex);
      if (byEnter) {
        QTest::keyClick(dialog.GetNameEdit(), Qt::Key_Return);
      } else {
        QTest::mouseClick(dialog.GetAddButton(), Qt::LeftButton);
      }
      if (*c.kind == '\0') {
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(ui_.calls.empty());
        continue;
      }
      EXPECT_EQ(dialog.result(), QDialog::Rejected) << "the dialog closed";
      ASSERT_EQ(ui_.calls.size(), 1u);
      EXPECT_EQ(ui_.calls[0].kind, c.kind);
      EXPECT_EQ(ui_.calls[0].text, c.box);
    }
  }
}

TEST_F(NetmanAddCommandDlg, GetDataGivesTheListedHostAndTheWholeNameOrNothing) {
  DRX_AddCommandDlg dialog(nullptr);
  dialog.FillDialog(&hosts_);
  dialog.GetHostCombo()->setCurrentIndex(2);
  std::string name;
  for (int i = 0; i < 129; ++i) name += "é";
  dialog.GetNameEdit()->setText(QString::fromStdString(name + "a"));
  std::string host = "unchanged";
  std::string command = "unchanged";
  ASSERT_EQ(dialog.GetData(&host, &command), 1);
  EXPECT_EQ(host, "Ωmega-host");
  EXPECT_EQ(command, name + "a");

  // One byte more: refused whole, the caller's texts untouched.
  dialog.GetNameEdit()->setText(QString::fromStdString(name + "é"));
  host = command = "unchanged";
  EXPECT_EQ(dialog.GetData(&host, &command), 0);
  EXPECT_EQ(host, "unchanged");
  EXPECT_EQ(command, "unchanged");
}

TEST_F(NetmanAddCommandDlg, CancelAndEscapeReject) {
  for (const bool escape : {false, true}) {
    DRX_AddCommandDlg dialog(nullptr);
    dialog.FillDialog(&hosts_);
    dialog.show();
    dialog.setResult(-1);
    if (escape) {
      QTest::keyClick(&dialog, Qt::Key_Escape);
    } else {
      QTest::mouseClick(dialog.GetCancelButton(), Qt::LeftButton);
    }
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << (escape ? "Escape" : "Cancel");
    EXPECT_TRUE(ui_.calls.empty());
  }
}

// ---- the view and the actions against two real servers ----

using drx_test::kNetNoHost;

// The first server holds "Alpha One" and "Shared", the second "Shared" alone; both servers
// number their commands alike, so the second's "Shared" has the id of the first's "Alpha One".
class NetmanCommandsServer : public drx_test::NetManServerTest {
 protected:
  void SetUp() override {
    NetManServerTest::SetUp();
    if (HasFatalFailure()) return;
    if (host_ == kNetNoHost) GTEST_SKIP() << "the manager adds no host yet: nothing can connect";
    // The window helper's layout makes the view; a window without it gets one here.
    if (window_->GetCommandView() == nullptr) {
      ASSERT_EQ(window_->CreateCommandView(), 1);
    }
    // The second server is listed as "localhost" in place of the fixture's name for it.
    const u32 listed = StartSecondServer();
    ASSERT_NE(listed, kNetNoHost) << "the second server was not listed";
    ASSERT_TRUE(net_->WithHost(listed, [this, listed](DRX_SyncNetHost*) {
      window_->GetManager()->GetNetConfig()->DeleteHost(listed);
    }));
    second_ = net_->AddHost("localhost", port2_, corvans_test::kServerUser, corvans_test::kServerPassword);
    ASSERT_NE(second_, kNetNoHost);
    a_ = Login();
    b_ = corvans_test::LoginClient(port2_);
    ASSERT_TRUE(a_ != nullptr && b_ != nullptr);
    alpha_ = AddCommand(a_.get(), "Alpha One", "a1");
    sharedA_ = AddCommand(a_.get(), "Shared", "a2");
    sharedB_ = AddCommand(b_.get(), "Shared", "b1");
    ASSERT_EQ(sharedB_, alpha_) << "the servers number their commands differently: the test needs equal ids";
    Refresh({{host_, 2}, {second_, 1}});
  }

  // A command with one pair "<scratch>/<tree>/src" -> ".../dst" over `files` files.
  u32 AddCommand(DRX_CorvantileInterface* client, const char* name, const std::string& tree, u32 files = 3) {
    const std::string src = root_.Scratch(tree + "/src");
    corvans_test::MakeTree(src, files);
    std::string failure;
    const u32 id = corvans_test::AddPairCommand(client, name, src, root_.Scratch(tree) + "/dst", &failure);
    EXPECT_NE(id, DRX_INVALID_ID) << failure;
    return id;
  }
  std::string Dest(const std::string& tree) { return root_.Dir() + "/" + tree + "/dst"; }

  // Passes until every host listed has a status list of that many commands, then the view
  // rebuilt under the lock (as the timer's refresh does).
  void Refresh(const std::vector<std::pair<u32, u32>>& counts) {
    const bool arrived = net_->PassUntil(
        [&](DRX_SyncNetManager* manager) {
          for (const auto& [hostId, count] : counts) {
            DRX_SyncNetHost* host = nullptr;
            if (!manager->GetNetConfig()->GetHost(hostId, &host) || host->GetCommandStatus() == nullptr) return false;
            u32 records = 0;
            for (DRX_Field* f = host->GetCommandStatus()->GetHead(); f != nullptr; f = f->GetNext()) {
              records += f->IsRecord() ? 1 : 0;
            }
            if (records != count) return false;
          }
          return true;
        },
        "the command status lists did not arrive");
    ASSERT_TRUE(arrived) << "connected: " << net_->IsConnected(host_) << " and " << net_->IsConnected(second_);
    DRX_NetHostsLock lock(window_->GetManager());
    ASSERT_TRUE(lock.Locked());
    ASSERT_EQ(window_->RebuildCommandView(), 1);
  }

  QTreeWidget* View() { return window_->GetCommandView(); }
  std::vector<std::string> RowTexts() {
    std::vector<std::string> texts;
    for (int i = 0; i < View()->topLevelItemCount(); ++i) texts.push_back(View()->topLevelItem(i)->text(1).toStdString());
    return texts;
  }
  // Selects the rows "<name>\n<host>" (the first one current).
  void Select(const std::vector<std::string>& rows) {
    View()->clearSelection();
    bool first = true;
    for (const std::string& text : rows) {
      QTreeWidgetItem* row = nullptr;
      for (int i = 0; i < View()->topLevelItemCount() && row == nullptr; ++i) {
        if (View()->topLevelItem(i)->text(1).toStdString() == text) row = View()->topLevelItem(i);
      }
      ASSERT_NE(row, nullptr) << "no row " << text;
      if (first) View()->setCurrentItem(row);
      row->setSelected(true);
      first = false;
    }
  }
  static u32 State(DRX_CorvantileInterface* client, u32 id, u32* mode = nullptr, u32* session = nullptr) {
    tagDRX_SYNC_COMMAND_STATUS status;
    if (!client->GetCommandStatus(id, 0, &status)) return 0xFFFFFFFF;
    if (mode != nullptr) *mode = status.B;
    if (session != nullptr) *session = status.S;
    return status.A;
  }
  static bool ServerHas(DRX_CorvantileInterface* client, const char* name) {
    u32 exists = 0;
    return client->IsCommandExists(name, &exists) && exists == 1;
  }

  static constexpr const char* kAlphaA = "Alpha One\n127.0.0.1";
  static constexpr const char* kSharedA = "Shared\n127.0.0.1";
  static constexpr const char* kSharedB = "Shared\nlocalhost";

  drx_test::RecordingUiServices ui_;
  u32 second_ = kNetNoHost;
  std::unique_ptr<DRX_CorvantileInterface> a_, b_;
  u32 alpha_ = 0, sharedA_ = 0, sharedB_ = 0;
};

TEST_F(NetmanCommandsServer, RowsShowEachCommandOverItsServerAndGoWithTheServer) {
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{kAlphaA, kSharedA, kSharedB}));
  const u32 hosts[] = {host_, host_, second_};
  const u32 ids[] = {alpha_, sharedA_, sharedB_};
  for (int i = 0; i < 3; ++i) {
    QTreeWidgetItem* row = View()->topLevelItem(i);
    EXPECT_EQ(DRX_GetCommandRowData(row, DRX_CMD_COLUMN_ICON), ids[i]);
    EXPECT_EQ(DRX_GetCommandRowData(row, DRX_CMD_COLUMN_LAST_SYNC), hosts[i]) << "the row's host";
    EXPECT_FALSE(row->icon(DRX_CMD_COLUMN_ICON).isNull());
    EXPECT_FALSE(row->text(DRX_CMD_COLUMN_STATUS).isEmpty());
  }
  View()->resize(700, 260);
  EXPECT_EQ(drx_test::SaveScreenshot(View(), "netman", "command_list"), 1);

  // The first server stops: its rows go at the next rebuild, the other's stay.
  StopFirstServer();
  ASSERT_TRUE(net_->PassUntil([this](DRX_SyncNetManager*) { return true; }, "a pass"));
  ASSERT_TRUE(net_->PassUntil(
      [this](DRX_SyncNetManager* manager) {
        DRX_SyncNetHost* host = nullptr;
        return manager->GetNetConfig()->GetHost(host_, &host) && !host->IsConnected();
      },
      "the stopped server stays connected"));
  DRX_NetHostsLock lock(window_->GetManager());
  ASSERT_TRUE(lock.Locked());
  window_->RebuildCommandView();
  EXPECT_EQ(RowTexts(), (std::vector<std::string>{kSharedB}));
}

// Start, pause and stop act on the selected rows' own servers.
TEST_F(NetmanCommandsServer, StartPauseAndStopReachTheRowsServers) {
  DRX_ReportCapture reports;
  Select({kAlphaA, kSharedB});
  window_->StartCommand();
  tagDRX_SYNC_COMMAND_STATUS status;
  EXPECT_EQ(corvans_test::WaitRunEnd(a_.get(), alpha_, &status), 1u) << "Alpha One did not run";
  EXPECT_EQ(corvans_test::WaitRunEnd(b_.get(), sharedB_, &status), 1u) << "the second server's Shared did not run";
  EXPECT_EQ(State(a_.get(), sharedA_), 10u) << "the first server's Shared ran";
  EXPECT_TRUE(std::filesystem::exists(Dest("b1") + "/f0.dat"));
  EXPECT_TRUE(View()->selectedItems().isEmpty());

  // A run slow enough to be paused and stopped (150 files at low speed).
  const u32 slow = AddCommand(b_.get(), "Slow", "b2", 150);
  DRX_SyncCommand command(nullptr);
  ASSERT_EQ(b_->GetCommand(slow, &command), 1);
  command.SetPerfMode(2);
  ASSERT_EQ(b_->SetCommand(slow, &command), 1);
  Refresh({{host_, 2}, {second_, 2}});
  const std::string slowRow = "Slow\nlocalhost";
  Select({slowRow});
  window_->StartCommand();
  Select({slowRow});
  window_->PauseCommand();
  EXPECT_EQ(State(b_.get(), slow), 12u) << "not paused";
  Select({slowRow});
  window_->StopCommand();
  EXPECT_EQ(State(b_.get(), slow), 17u) << "not stopped";
  EXPECT_EQ(reports.Texts(), std::vector<std::string>{});
}

// Preview, accept, progress: the preview scan, the accepted list and the run on the row's
// server, the dialogs run with the lock held and the refresh suspended.
TEST_F(NetmanCommandsServer, SyncPreviewAcceptedRunsWithItsProgressDialog) {
  Select({kSharedB});
  std::vector<std::string> seen;
  auto during = [&](QDialog* dialog, int result) {
    seen.push_back(dialog->metaObject()->className());
    EXPECT_EQ(window_->GetUpdateSuspended(), 1);
    EXPECT_EQ(window_->GetManager()->TryLockHosts(0), 0) << "the lock is free while the dialog runs";
    tagDRX_SYNC_COMMAND_STATUS status;
    EXPECT_EQ(corvans_test::WaitRunEnd(b_.get(), sharedB_, &status), 1u);
    return result;
  };
  ui_.dialogs.push_back([&](QDialog* dialog) { return during(dialog, QDialog::Accepted); });
  ui_.dialogs.push_back([&](QDialog* dialog) { return during(dialog, QDialog::Rejected); });
  window_->SyncPreview();
  EXPECT_EQ(seen, (std::vector<std::string>{"DRX_ClientPreviewDlg", "DRX_ClientProcessDlg"}));
  EXPECT_EQ(window_->GetUpdateSuspended(), 0);
  u32 mode = 9;
  EXPECT_EQ(State(b_.get(), sharedB_, &mode), 1u);
  EXPECT_EQ(mode, 2u) << "the accepted list did not run";
  EXPECT_TRUE(std::filesystem::exists(Dest("b1") + "/f2.dat"));
  EXPECT_EQ(State(a_.get(), alpha_), 10u) << "the first server's command of that id ran";

  // A double click on a command whose run was a preview list opens the progress dialog.
  seen.clear();
  ui_.dialogs.push_back([&](QDialog* dialog) { return during(dialog, QDialog::Rejected); });
  Select({kSharedB});
  window_->CommandClicked(View()->currentItem(), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"DRX_ClientProcessDlg"}));
}

// Saving a paused run of an accepted preview list restarts it as a new preview.
TEST_F(NetmanCommandsServer, EditOfAPausedPreviewListRestartsAsAPreview) {
  const u32 slow = AddCommand(b_.get(), "Slow", "b2", 150);
  DRX_SyncCommand command(nullptr);
  ASSERT_EQ(b_->GetCommand(slow, &command), 1);
  command.SetPerfMode(2);
  ASSERT_EQ(b_->SetCommand(slow, &command), 1);
  ASSERT_EQ(b_->StartCommand(slow, 0, 1), 1);
  tagDRX_SYNC_COMMAND_STATUS scan;
  ASSERT_EQ(corvans_test::WaitRunEnd(b_.get(), slow, &scan, 120000), 1u) << "the preview scan did not end";
  ASSERT_EQ(b_->StartCommand(slow, 2, 1), 1);
  ASSERT_EQ(b_->PauseCommand(slow), 1);
  u32 mode = 9, session = 0;
  ASSERT_EQ(State(b_.get(), slow, &mode, &session), 12u);
  ASSERT_EQ(mode, 2u);
  Refresh({{host_, 2}, {second_, 2}});

  Select({"Slow\nlocalhost"});
  ui_.buttons.push_back(QMessageBox::Yes);
  ui_.dialogs.push_back([](QDialog* dialog) {
    auto* editor = dynamic_cast<DRX_SyncCommandDlg*>(dialog);
    if (editor == nullptr) return 0;
    // A Save without a change saves and restarts nothing.
    auto* delta = editor->findChild<QSpinBox*>("SyncTimeDelta");
    delta->setValue(delta->value() + 1);
    editor->Accept();
    return editor->result();
  });
  window_->EditCommand();
  ASSERT_EQ(ui_.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui_.Calls("Warning")[0].text,
            "The command you have requested to save is active.\nWould you like to save and restart the command?");
  u32 sessionAfter = 0;
  State(b_.get(), slow, &mode, &sessionAfter);
  EXPECT_NE(sessionAfter, session) << "not restarted";
  EXPECT_EQ(mode, 0u) << "the restart did not run as a preview";
  b_->StopCommand(slow);
}

// Copy and rename reach the row's server only; the entry dialog's checks ask that server.
TEST_F(NetmanCommandsServer, CopyAndRenameChangeTheRowsServer) {
  auto typeName = [](const char* text) {
    return [text](QDialog* dialog) {
      auto* entry = dynamic_cast<DRX_EntryDlg*>(dialog);
      if (entry == nullptr || entry->GetEntry(0) == nullptr) return 0;
      entry->GetEntry(0)->setText(QString::fromUtf8(text));
      return static_cast<int>(QDialog::Accepted);
    };
  };
  // "Alpha One" exists on the first server only: a copy so named on the second is allowed.
  Select({kSharedB});
  ui_.dialogs.push_back(typeName("Alpha One"));
  window_->CopyCommand();
  EXPECT_TRUE(ServerHas(b_.get(), "Alpha One"));
  EXPECT_TRUE(ui_.Calls("Information").empty());
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u);
  EXPECT_EQ(ui_.Calls("Dialog")[0].title, "Copy Command");

  Select({kSharedB});
  ui_.dialogs.push_back(typeName("Renamed"));
  window_->RenameCommand();
  EXPECT_TRUE(ServerHas(b_.get(), "Renamed"));
  EXPECT_FALSE(ServerHas(b_.get(), "Shared"));
  EXPECT_TRUE(ServerHas(a_.get(), "Shared"));
  EXPECT_FALSE(ServerHas(a_.get(), "Renamed"));
}

// Export writes each row's command from its own server; two commands of one name would write
// one file, so the second is refused and the box says how many were written.
TEST_F(NetmanCommandsServer, ExportWritesEachRowsCommandOnce) {
  const std::string dir = root_.Scratch("export");
  DRX_ReportCapture reports;
  Select({kAlphaA, kSharedB});
  ui_.fileNames.push_back(QString::fromStdString(dir));
  window_->ExportCommand();
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "Export Successfully Completed");
  DRX_SyncCommand exported(window_->GetLocalUserConfig());
  ASSERT_EQ(exported.ImportXml(window_->GetProductConfig(), (dir + "/Shared.xml").c_str()), 1);
  EXPECT_EQ(exported.GetPairList()->GetHead()->GetData()->GetSource(), root_.Dir() + "/b1/src")
      << "Shared.xml is not the second server's command";
  EXPECT_TRUE(std::filesystem::exists(dir + "/Alpha One.xml"));

  ui_.calls.clear();
  const std::string again = root_.Scratch("again");
  Select({kSharedA, kSharedB});
  ui_.fileNames.push_back(QString::fromStdString(again));
  window_->ExportCommand();
  ASSERT_EQ(ui_.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui_.Calls("Warning")[0].text, "1 of 2 Sync Commands Exported");
  EXPECT_FALSE(reports.Texts().empty()) << "the refused second file was not reported";

  // Rows of a disconnected server are selected but not written: they count as not exported.
  ui_.calls.clear();
  ASSERT_TRUE(net_->WithHost(second_, [](DRX_SyncNetHost* host) { host->Disconnect(1); }));
  const std::string third = root_.Scratch("third");
  Select({kSharedB});
  ui_.fileNames.push_back(QString::fromStdString(third));
  window_->ExportCommand();
  ASSERT_EQ(ui_.Calls("Warning").size(), 1u);
  EXPECT_EQ(ui_.Calls("Warning")[0].text, "0 of 1 Sync Commands Exported");
  EXPECT_TRUE(ui_.Calls("Information").empty());
}

// The add-command dialog opens on the selected connected server; without a selection, with
// one server connected, on that one.
TEST_F(NetmanCommandsServer, AddCommandPreselectsTheSelectedOrTheOnlyConnectedServer) {
  std::vector<std::string> offered;
  const auto look = [&offered](QDialog* raw) {
    auto* dialog = dynamic_cast<DRX_AddCommandDlg*>(raw);
    offered.push_back(dialog != nullptr ? dialog->GetHostCombo()->currentText().toStdString() : "?");
    return int(QDialog::Rejected);
  };
  window_->RebuildServerView();
  window_->SelectHost(second_);
  ui_.dialogs.push_back(look);
  window_->AddCommand();
  window_->ClearSelection();
  window_->GetServerView()->clearSelection();
  ASSERT_TRUE(net_->WithHost(host_, [](DRX_SyncNetHost* host) {
    host->SetAutoConnect(0);
    host->Disconnect(1);
  }));
  ASSERT_TRUE(net_->Pass());
  ui_.dialogs.push_back(look);
  window_->AddCommand();
  EXPECT_EQ(offered, (std::vector<std::string>{"localhost", "localhost"}));
}

TEST_F(NetmanCommandsServer, HistoryComesFromTheRowsServer) {
  ASSERT_EQ(b_->StartCommand(sharedB_, 1, 1), 1);
  tagDRX_SYNC_COMMAND_STATUS status;
  ASSERT_EQ(corvans_test::WaitRunEnd(b_.get(), sharedB_, &status), 1u);
  Select({kSharedB});
  window_->ViewSyncHistory();
  ASSERT_EQ(ui_.Calls("Dialog").size(), 1u) << "no history dialog";
  EXPECT_TRUE(ui_.Calls("Information").empty());
  // The first server's command of that id never ran.
  Select({kAlphaA});
  window_->ViewSyncHistory();
  ASSERT_EQ(ui_.Calls("Information").size(), 1u);
  EXPECT_EQ(ui_.Calls("Information")[0].text, "There is no sync history for the selected command.");
}

// ---- against the scripted agent ----

class NetmanCommandsAgent : public drx_test::NetManAgentTest {
 protected:
  void SetUp() override {
    NetManAgentTest::SetUp();
    if (HasFatalFailure()) return;
    if (host_ == kNetNoHost) GTEST_SKIP() << "the manager adds no host yet: nothing can connect";
    if (window_->GetCommandView() == nullptr) {
      ASSERT_EQ(window_->CreateCommandView(), 1);
    }
  }
};

TEST_F(NetmanCommandsAgent, AddWithoutAConnectedServerSaysSoAndOpensNothing) {
  window_->AddCommand();
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].kind, "Information");
  EXPECT_EQ(ui_.calls[0].text,
            "No connected Corvantile servers to add a command to.\n"
            "Connect to one or more Corvantile servers and try again.");
}

// While an action's dialog is open the action holds the host lock: a second action reports
// the busy text after its wait, and a poller pass neither runs nor sends anything.
TEST_F(NetmanCommandsAgent, AnActionsDialogHoldsTheLockAgainstOtherActionsAndThePoller) {
  ASSERT_TRUE(net_->PassUntil(
      [this](DRX_SyncNetManager* manager) { return manager->GetTotals().connectedHosts == 1; },
      "the agent's host is not counted connected"));
  DRX_ReportCapture reports;
  size_t before = 0;
  int passed = -1;
  ui_.dialogs.push_back([&](QDialog* dialog) {
    EXPECT_NE(dynamic_cast<DRX_AddCommandDlg*>(dialog), nullptr);
    before = CountAll();
    window_->AddCommand();  // a second action
    passed = net_->Pass();  // the poller's pass
    return static_cast<int>(QDialog::Rejected);
  });
  window_->AddCommand();
  EXPECT_EQ(passed, 0) << "the pass ran inside the action";
  EXPECT_EQ(CountAll(), before) << "a request reached the server while the action held the lock";
  EXPECT_TRUE(reports.Has(5, "DRX_SyncNetManager::LockHosts: Corvantile network manager is busy."))
      << (reports.Texts().empty() ? std::string("no report") : reports.Texts().front());
  EXPECT_EQ(ui_.Calls("Dialog").size(), 1u) << "the second action opened its dialog";
  EXPECT_EQ(net_->Pass(), 1) << "the lock was not released";
}

}  // namespace netman_commands_test
