// The network manager's saves to a server against a real `corvans -console` on loopback: the
// server's options and the command editor store only what the user changed (another
// administrator's change made meanwhile stays, the web interface is left alone; nothing changed
// sends nothing, also while the connection is down), keep the dialog open with the user's edits
// while the server is down and save at the next OK once the window's timer has connected the
// host again behind the dialog; a limited account connects without an error badge and a refused
// save or OK names the missing permission over the dialog; the editor's Save and Add keep the
// editor open over a command deleted or a name taken meanwhile; the run actions of a login that
// may not run commands give the server's reason. The poller does not run: the test drives its
// passes, and the window's timer while a dialog is open.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvann/drx_addcommanddlg.h"
#include "corvann/drx_syncnetviews.h"
#include "corvann/tests/netman_test_util.h"
#include "libbase/testing/net_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libclient/testing/editor_meanwhile.h"
#include "libclient/testing/tick_timer.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_users.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_optionspages.h"
#include "libpanes/drx_clientpreviewdlg.h"
#include "libpanes/drx_clientprocessdlg.h"
#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/drx_synccommandtabg.h"
#include "libpanes/drx_syncinputsingle.h"

namespace netman_save_test {

class NetmanSave : public drx_test::NetManServerTest {
 protected:
  void SetUp() override {
    NetManServerTest::SetUp();
    if (HasFatalFailure()) return;
    admin_ = Login();
    ASSERT_NE(admin_, nullptr);
    ASSERT_TRUE(net_->WithHost(host_, [this](DRX_SyncNetHost* host) { first_ = host; }));
  }

  // Starts the server again (with `extra` arguments) after a stop, on its own data root; the
  // test goes on on the manager's.
  void StartAgain(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = ConsoleArgs();
    args.insert(args.end(), extra.begin(), extra.end());
    root_.Use("root");
    StartServer(args);
    root_.Use("manager");
    KRL_ForgetSecretKeys();
    ASSERT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.errPath);
  }
  // Passes until the host is connected with its status list, then the views rebuilt under
  // the lock (as the timer's refresh does).
  void Refresh(u32 hostId) {
    ASSERT_TRUE(net_->PassUntil(
        [hostId](DRX_SyncNetManager* manager) {
          DRX_SyncNetHost* host = nullptr;
          return manager->GetNetConfig()->GetHost(hostId, &host) && host->GetCommandStatus() != nullptr;
        },
        "no status list of host " + std::to_string(hostId)));
    DRX_NetHostsLock lock(window_->GetManager());
    ASSERT_TRUE(lock.Locked());
    window_->FillViews();
  }
  // Makes the view's row of that text the only selected and current one.
  static void SelectRow(QTreeWidget* view, int column, const std::string& text) {
    view->clearSelection();
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
      if (view->topLevelItem(i)->text(column).toStdString() != text) continue;
      view->setCurrentItem(view->topLevelItem(i));
      view->topLevelItem(i)->setSelected(true);
      return;
    }
    FAIL() << "no row " << text;
  }
  // The boxes shown so far: "<kind>|<title>|<text>".
  std::vector<std::string> Boxes() const {
    std::vector<std::string> boxes;
    for (const drx_test::UiCall& call : ui_.calls) {
      if (call.kind == "Information" || call.kind == "Warning" || call.kind == "Critical") {
        boxes.push_back(call.kind + "|" + call.title + "|" + call.text);
      }
    }
    return boxes;
  }
  // The box of an OK or Save that cannot reach the first server while its connection is
  // being restored.
  std::string Unsaved(const std::string& what) const {
    return "Critical|Error|" + what + "\nYour changes are kept.\n\nThe connection to Corvantile Server @ " +
           kFirstHost + ":" + std::to_string(port_) + " was lost and is being restored.\nTry again when it is back.";
  }
  // OK (or Save) of `dialog` once the window's timer has connected the first server's host
  // again behind it (the lost connection dropped, a new one up): true when that closed the
  // dialog. Asked on the GUI thread under the dialog's action, between the timer's passes.
  bool SaveOnceBack(QDialog* dialog, const std::function<void()>& ok) {
    const bool back = QTest::qWaitFor(
        [this] { return first_->IsConnected() && !KRL_IsConnectionDown(first_->GetInterface()); }, 60000);
    if (!back) return false;
    ok();
    return dialog->result() == QDialog::Accepted;
  }
  // The first server's connection as a server that went away leaves it: closed (the host
  // still counts as connected until the timer's pass drops it).
  void CloseConnection() { first_->GetInterface()->GetNetTransport()->Close(); }
  std::unique_ptr<DRX_SyncConfigUser> StoredOptions(KRL_Config* product) {
    auto user = std::make_unique<DRX_SyncConfigUser>(product, nullptr);
    auto client = Login();
    EXPECT_TRUE(client != nullptr && client->GetUserConfig(product, user.get()));
    return user;
  }

  std::unique_ptr<DRX_CorvantileInterface> admin_;
  DRX_SyncNetHost* first_ = nullptr;  // the first server's host; its status is an atomic
};

// The Server Advanced Options of a server started with -web_access_port (its stored "Enable Web
// Server" off): OK untouched changes nothing, also on a connection that is down; a changed
// message limit is stored alone, beside the SMTP server another administrator set meanwhile,
// and the page stays; OK while the server is down keeps the dialog open and saves at the OK
// after its return.
TEST_F(NetmanSave, ServerOptionsStoreOnlyTheUsersChangesAndWaitForTheServer) {
  drx_test::LoopbackPort free(false);
  const u16 webPort = free.port();
  ASSERT_NE(webPort, 0);
  Stop(SIGTERM);
  StartAgain({"-web_access_port", std::to_string(webPort)});
  admin_ = Login();
  ASSERT_NE(admin_, nullptr);
  ASSERT_TRUE(drx_test::Eventually([webPort] { return drx_test::IsListening(webPort); })) << "the page is not served";
  ASSERT_TRUE(net_->PassUntilConnected(host_));
  window_->RebuildServerView();
  SelectRow(window_->GetServerView(), 1, kFirstHost);
  KRL_Config product;
  ASSERT_EQ(StoredOptions(&product)->GetEnableWebServer(), 0);

  const auto control = [](QDialog* dialog, const char* name) { return dialog->findChild<QWidget*>(name); };
  ui_.dialogs.push_back([this](QDialog* dialog) {
    CloseConnection();
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted) << "OK with nothing changed kept the dialog";
    return dialog->result();
  });
  window_->ShowServerOptions();
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  ASSERT_TRUE(net_->PassUntilConnected(host_));
  ui_.dialogs.push_back([&](QDialog* dialog) {
    auto other = StoredOptions(&product);
    EXPECT_EQ(other->SetEmailServer("smtp.other.example"), 1);
    EXPECT_EQ(admin_->SetUserConfig(other.get(), KRL_PART_OPTIONS), 1);
    static_cast<KRL_NumberSpinBox*>(control(dialog, "MaxLogMessage"))->SetValue(4321);
    dialog->accept();
    return dialog->result();
  });
  window_->ShowServerOptions();
  auto stored = StoredOptions(&product);
  EXPECT_STREQ(stored->GetEmailServer(), "smtp.other.example");
  EXPECT_EQ(stored->GetMaxLogMessage(), 4321u);
  EXPECT_EQ(stored->GetEnableWebServer(), 0);
  // A start of the web interface comes after any stop the OK asked for: once it is reported,
  // such a stop would have ended the page too.
  const auto starts = [this] { return CountOutput(server_, "Web Interface Started on - "); };
  const size_t before = starts();
  ASSERT_EQ(admin_->StartWebServer(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return starts() > before; }, 30000)) << "the start was not served";
  EXPECT_TRUE(drx_test::IsListening(webPort)) << "the page is gone";
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());

  drx_test::TickTimer ticks(window_.get());
  const std::vector<std::string> unsaved = {Unsaved("Cannot save server configuration file")};
  ui_.dialogs.push_back([&](QDialog* dialog) {
    static_cast<KRL_NumberSpinBox*>(control(dialog, "MaxLogMessage"))->SetValue(2345);
    Stop(SIGTERM);
    dialog->accept();
    EXPECT_EQ(dialog->result(), 0) << "the dialog closed";
    EXPECT_EQ(Boxes(), unsaved);
    StartAgain({"-web_access_port", std::to_string(webPort)});
    EXPECT_TRUE(SaveOnceBack(dialog, [dialog] { dialog->accept(); })) << "not saved once the server was back";
    return dialog->result();
  });
  window_->ShowServerOptions();
  EXPECT_EQ(StoredOptions(&product)->GetMaxLogMessage(), 2345u);
  EXPECT_EQ(Boxes(), unsaved);
}

// The editor's Save: without a change it closes the editor, also on a connection that is
// down; the destination the user changed is stored beside the time delta another administrator
// changed meanwhile; a Save while the server is down keeps the editor open, and the Save once
// the timer has connected the host again stores the change.
TEST_F(NetmanSave, EditorSavesTheUsersChangeOntoTheServersCommandOnceItIsBack) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst"), moved = root_.Scratch("moved");
  std::string failure;
  const u32 id = corvans_test::AddPairCommand(admin_.get(), "Docs", src, dst, &failure);
  ASSERT_NE(id, DRX_INVALID_ID) << failure;
  DRX_SyncCommand stored(nullptr);
  ASSERT_EQ(admin_->GetCommand(id, &stored), 1);
  const u32 delta = stored.GetSyncTimeDelta() + 5;
  Refresh(host_);
  SelectRow(window_->GetCommandView(), 1, "Docs\n127.0.0.1");
  ui_.dialogs.push_back([this](QDialog* dialog) {
    auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
    CloseConnection();
    editor->Accept();
    EXPECT_EQ(editor->result(), QDialog::Accepted) << "Save with nothing changed kept the editor";
    return editor->result();
  });
  window_->EditCommand();
  EXPECT_TRUE(Boxes().empty()) << testing::PrintToString(Boxes());
  Refresh(host_);
  SelectRow(window_->GetCommandView(), 1, "Docs\n127.0.0.1");

  drx_test::TickTimer ticks(window_.get());
  const std::vector<std::string> unsaved = {Unsaved("Cannot save sync command - Docs")};
  ui_.dialogs.push_back([&](QDialog* dialog) {
    auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
    DRX_SyncCommand other(nullptr);
    EXPECT_EQ(admin_->GetCommand(id, &other), 1);
    other.SetSyncTimeDelta(delta);
    EXPECT_EQ(admin_->SetCommand(id, &other), 1);
    DRX_SyncCommandTab* tab = nullptr;
    EXPECT_EQ(editor->GetTab("Dirs", &tab), 1);
    auto* input = dynamic_cast<DRX_SyncInputSingle*>(static_cast<DRX_SyncCommandTabG*>(tab)->GetInput());
    if (input == nullptr) return 0;
    input->GetDestEdit()->setText(QString::fromStdString(moved));
    Stop(SIGTERM);
    editor->Accept();
    EXPECT_EQ(editor->result(), 0) << "the editor closed";
    EXPECT_EQ(Boxes(), unsaved);
    StartAgain();
    EXPECT_TRUE(SaveOnceBack(editor, [editor] { editor->Accept(); })) << "not saved once the server was back";
    return editor->result();
  });
  window_->EditCommand();
  EXPECT_EQ(Boxes(), unsaved);
  admin_ = Login();
  ASSERT_NE(admin_, nullptr);
  DRX_SyncCommand after(nullptr);
  ASSERT_EQ(admin_->GetCommand(id, &after), 1);
  ASSERT_NE(after.GetPairList()->GetHead(), nullptr);
  EXPECT_STREQ(after.GetPairList()->GetHead()->GetData()->GetDest(), moved.c_str());
  EXPECT_EQ(after.GetSyncTimeDelta(), delta) << "the other administrator's change is lost";
}

// A host whose account may read history and run commands only: its connect adds no error to
// the server's count (the row's badge), and a save or an options OK it may not make names the
// permission over the dialog.
TEST_F(NetmanSave, ALimitedAccountHasNoErrorBadgeAndARefusedSaveNamesThePermission) {
  std::string failure;
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  ASSERT_NE(corvans_test::AddPairCommand(admin_.get(), "Docs", src, dst, &failure), DRX_INVALID_ID) << failure;
  u32 account = 0;
  ASSERT_EQ(admin_->AddUser("runner", "Runner-pw1", KRL_PERM_READ_HISTORY | KRL_PERM_RUN_COMMANDS, &account), 1);
  const u32 errorsBefore = corvans_test::ErrorMessageCount(admin_.get());
  ASSERT_NE(errorsBefore, 0xFFFFFFFFu);
  const u32 limited = net_->AddHost("localhost", port_, "runner", "Runner-pw1");
  ASSERT_NE(limited, drx_test::kNetNoHost);
  Refresh(limited);
  ASSERT_TRUE(net_->WithHost(limited, [&](DRX_SyncNetHost* host) {
    EXPECT_EQ(host->GetErrorMessages(), errorsBefore) << "the limited connect made the server log an error";
  }));

  SelectRow(window_->GetCommandView(), 1, "Docs\nlocalhost");
  ui_.dialogs.push_back([](QDialog* dialog) {
    auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
    auto* delta = editor->findChild<QSpinBox*>("SyncTimeDelta");
    delta->setValue(delta->value() + 1);
    editor->Accept();
    return editor->result();
  });
  window_->EditCommand();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Critical|Error|Cannot save sync command - Docs\n\n"
                                              "Permission to 'Edit Commands' has been denied. - runner"});

  // The server's options it may read but not change: OK says why over the dialog, which stays.
  ui_.calls.clear();
  window_->RebuildServerView();
  SelectRow(window_->GetServerView(), 1, "localhost");
  ui_.dialogs.push_back([](QDialog* dialog) {
    static_cast<KRL_NumberSpinBox*>(dialog->findChild<QWidget*>("MaxLogMessage"))->SetValue(2345);
    dialog->accept();
    EXPECT_EQ(dialog->result(), 0) << "the refused options closed the dialog";
    return static_cast<int>(QDialog::Rejected);
  });
  window_->ShowServerOptions();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Critical|Error|Cannot save server configuration file\n\n"
                                              "Permission to 'Change Server Configuration' has been denied. - runner"});
}

// Another administrator deletes the command under the editor, or takes the name of the one
// being added: Save keeps the editor open with the user's edits and says why over it; nothing
// is made again by itself, and Cancel closes the editor.
TEST_F(NetmanSave, ASaveOrAddTheServerCannotTakeKeepsTheEditorOpen) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst"), moved = root_.Scratch("moved");
  for (const drx_test::EditorMeanwhileCase& c : drx_test::EditorMeanwhileCases(admin_.get(), src, dst)) {
    SCOPED_TRACE(c.name);
    if (c.adding) {
      ui_.dialogs.push_back([&c](QDialog* raw) {
        static_cast<DRX_AddCommandDlg*>(raw)->GetNameEdit()->setText(QString::fromUtf8(c.name));
        return static_cast<int>(QDialog::Accepted);
      });
    } else {
      std::string failure;
      ASSERT_NE(corvans_test::AddPairCommand(admin_.get(), c.name, src, dst, &failure), DRX_INVALID_ID) << failure;
      Refresh(host_);
      SelectRow(window_->GetCommandView(), 1, std::string(c.name) + "\n127.0.0.1");
    }
    ui_.calls.clear();
    std::string kept;
    DRX_ReportCapture reports;
    ui_.dialogs.push_back(drx_test::EditorMeanwhileScript(c, src, moved, [this] { return Boxes(); }, &kept));
    if (c.adding) {
      window_->AddCommand();
    } else {
      window_->EditCommand();
    }
    if (c.statusLine.empty()) {
      EXPECT_FALSE(reports.Contains(5, "Cannot get command status for"));
    } else {
      EXPECT_TRUE(reports.Has(5, "DRX_SyncNetGui::EditCommand: " + c.statusLine)) << "the status read's line is missing";
    }
    EXPECT_EQ(kept, moved) << "the user's edit is gone";
    u32 id = 0, status = 0;
    const bool stored = admin_->GetCommandInfoByName(c.name, &id, &status) == 1;
    EXPECT_EQ(stored, !c.storedDest.empty()) << "a command was made again by itself, or lost";
    DRX_SyncCommand command(nullptr);
    if (stored && admin_->GetCommand(id, &command) && command.GetPairList()->GetHead() != nullptr) {
      EXPECT_STREQ(command.GetPairList()->GetHead()->GetData()->GetDest(), c.storedDest.c_str());
    }
  }
}

// A host whose account may read but not run commands: Start, Pause and Stop of its rows, the
// preview's start, the progress dialog's Sync and Stop and the preview dialog's Stop and Sync,
// twice on one connection (the server's log keeps only a connection's first refusal), each
// report their line with the server's reason and show one box listing each refused command
// with it.
TEST_F(NetmanSave, EachRefusedRunActionGivesTheServersReasonEveryTime) {
  std::string failure;
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  std::vector<u32> ids;
  for (const char* name : {"Beta", "Gamma"}) {
    ids.push_back(corvans_test::AddPairCommand(admin_.get(), name, src, dst, &failure));
    ASSERT_NE(ids.back(), DRX_INVALID_ID) << failure;
  }
  // Gamma's last run a preview scan: its double click opens the preview.
  ASSERT_EQ(admin_->StartCommand(ids[1], 0, 1), 1);
  tagDRX_SYNC_COMMAND_STATUS scan;
  ASSERT_EQ(corvans_test::WaitRunEnd(admin_.get(), ids[1], &scan, 120000), 1u) << "the preview scan did not end";
  u32 account = 0;
  ASSERT_EQ(admin_->AddUser("viewer", "Viewer-pw1", KRL_PERM_READ_HISTORY, &account), 1);
  const u32 limited = net_->AddHost("localhost", port_, "viewer", "Viewer-pw1");
  ASSERT_NE(limited, drx_test::kNetNoHost);
  Refresh(limited);
  QTreeWidget* view = window_->GetCommandView();
  const auto select = [view](const std::vector<std::string>& rows) {
    view->clearSelection();
    for (const std::string& text : rows) {
      const QList<QTreeWidgetItem*> found = view->findItems(QString::fromStdString(text), Qt::MatchExactly, 1);
      ASSERT_EQ(found.size(), 1) << text;
      if (text == rows.front()) view->setCurrentItem(found[0]);
      found[0]->setSelected(true);
    }
  };
  // The progress dialog of Beta (a double click on its row), one of its buttons pressed.
  const auto progress = [this, select](void (DRX_ClientProcessDlg::*press)()) {
    return [this, select, press] {
      select({"Beta\nlocalhost"});
      ui_.dialogs.push_back([press](QDialog* dialog) {
        (static_cast<DRX_ClientProcessDlg*>(dialog)->*press)();
        return static_cast<int>(QDialog::Rejected);
      });
      window_->CommandClicked(nullptr, 0);
    };
  };
  // Gamma's preview (a double click on its row), then `press` in it.
  const auto preview = [this, select](std::function<void(DRX_ClientPreviewDlg*)> press) {
    return [this, select, press] {
      select({"Gamma\nlocalhost"});
      ui_.dialogs.push_back([press](QDialog* dialog) {
        press(static_cast<DRX_ClientPreviewDlg*>(dialog));
        return dialog->result();
      });
      window_->CommandClicked(nullptr, 0);
    };
  };
  const auto rows = [this, select](const std::vector<std::string>& names, void (DRX_SyncNetGui::*slot)()) {
    return [this, select, names, slot] {
      select(names);
      (window_.get()->*slot)();
    };
  };
  const std::string denied = "Permission to 'Run Commands' has been denied. - viewer";
  const struct {
    const char* action;
    std::function<void()> run;
    std::vector<std::string> reports;  // level 5
    std::string box;
  } cases[] = {
      {"Start", rows({"Beta\nlocalhost", "Gamma\nlocalhost"}, &DRX_SyncNetGui::StartCommand),
       {"DRX_SyncNetGui::StartCommand: Cannot start command 'Beta' on host 'localhost': " + denied,
        "DRX_SyncNetGui::StartCommand: Cannot start command 'Gamma' on host 'localhost': " + denied},
       "Critical|Error|Cannot start command\n\nBeta on host localhost: " + denied + "\nGamma on host localhost: " +
           denied},
      {"Pause", rows({"Beta\nlocalhost"}, &DRX_SyncNetGui::PauseCommand),
       {"DRX_SyncNetGui::PauseCommand: Cannot pause command 'Beta' on host 'localhost': " + denied},
       "Critical|Error|Cannot pause command\n\nBeta on host localhost: " + denied},
      {"Stop", rows({"Beta\nlocalhost"}, &DRX_SyncNetGui::StopCommand),
       {"DRX_SyncNetGui::StopCommand: Cannot stop command 'Beta' on host 'localhost': " + denied},
       "Critical|Error|Cannot stop command\n\nBeta on host localhost: " + denied},
      {"Preview", rows({"Beta\nlocalhost"}, &DRX_SyncNetGui::SyncPreview),
       {"DRX_SyncNetGui::SyncPreview: Cannot start command - Beta: " + denied},
       "Critical|Error|Cannot start command\n\nBeta: " + denied},
      {"Progress Sync", progress(&DRX_ClientProcessDlg::StartProcess),
       {"DRX_ClientProcessDlg::StartProcess: Cannot start command - Beta: " + denied},
       "Critical|Error|Cannot start command\n\nBeta: " + denied},
      {"Progress Stop", progress(&DRX_ClientProcessDlg::StopProcess),
       {"DRX_ClientProcessDlg::StopProcess: Cannot stop command - Beta: " + denied},
       "Critical|Error|Cannot stop command\n\nBeta: " + denied},
      {"Preview's Stop", preview([](DRX_ClientPreviewDlg* dialog) { dialog->Stop(); }),
       {"DRX_ClientPreviewDlg::Stop: Cannot stop command - Gamma: " + denied},
       "Critical|Error|Cannot stop command\n\nGamma: " + denied},
      {"Preview's Sync", preview([](DRX_ClientPreviewDlg* dialog) { dialog->Sync(); }),
       {"DRX_CorvantileInterface::UpdateActions: Cannot set action list (ERR:0) for command - " +
            std::to_string(ids[1]),
        "DRX_SyncNetGui::ShowPreviewDialog: Cannot update action list for command - Gamma: " + denied},
       "Critical|Error|Cannot update action list for command\n\nGamma: " + denied},
  };
  DRX_ReportCapture reports;
  for (int round = 1; round <= 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.action) + ", round " + std::to_string(round));
      reports.Clear();
      ui_.calls.clear();
      c.run();
      EXPECT_EQ(reports.Texts(DRX_LEVEL_ERROR), c.reports);
      EXPECT_EQ(Boxes(), std::vector<std::string>{c.box}) << "one box per action";
    }
  }
}

}  // namespace netman_save_test
