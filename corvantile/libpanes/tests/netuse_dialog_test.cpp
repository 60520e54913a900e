// The network-drive dialog against a scripted agent (mounting needs a share the test machine
// does not have): what the list shows, what a connect and a disconnect send and in which
// order, what the user is told, which shares are opened; then against the real server: its
// list of mounts and its refusal of a share it cannot mount.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "libbase/drx_errors.h"
#include "libkrl/krl_config.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_netuse.h"
#include "libkrlui/drx_netdrivedlg.h"
#include "libkrlui/testing/console_server.h"
#include "libkrlui/testing/gui_test_util.h"
#include "libpanes/drx_syncnetusedlg.h"

namespace netuse_dialog_test {

// One connection the agent serves.
struct Use {
  // Reaches the dialog through SetUseId and is expected back as the Qt::UserRole data of the row's
  // first column: 9 for the second row of the list test.
  u32 id;
  const char* local;
  const char* remote;
  const char* user = "";
  const char* domain = "";
  // Served through SetUseCount, while openFiles goes through SetRefCount; a use with 2 and 3 here
  // shows "2" and "3" in the last two columns.
  u32 users = 1;
  u32 openFiles = 0;
};

// One request that reached the agent: its name and a copy of its inputs.
struct Call {
  std::string op;
  // Copied because the handler in Script is given only a pointer, and the tests read the inputs
  // after the answer has gone back.
  DRX_ConfigObj inputs;
  std::string Text(const char* name) const {
    std::string value;
    const_cast<DRX_ConfigObj&>(inputs).GetField(name, &value);
    return value;
  }
  u32 Number(const char* name) const {
    // Starts at a value that none of the tests expects, so a field that GetField does not fill
    // cannot pass for the 0 that a normal disconnect must send as Force.
    u32 value = 0xFFFFFFFFu;
    const_cast<DRX_ConfigObj&>(inputs).GetField(name, &value);
    return value;
  }
};

// Replaces an output number of a scripted answer.
void SetOutput(DRX_ConfigObj* outputs, const char* name, u32 value) {
  outputs->DeleteField(name);
  outputs->AddField(name, value);
}

// Fills the connect dialog as a user would and accepts it.
std::function<int(QDialog*)> FillConnect(const char* letter, const char* share, const char* user,
                                         const char* password, std::vector<std::string>* offered = nullptr) {
  // Runs later, when Connect opens the dialog. The captures are copies of pointers, so the texts
  // and the vector behind `offered` must still exist at that time.
  return [=](QDialog* dialog) {
    auto* connect = dynamic_cast<DRX_ConnectNetworkDriveDlg*>(dialog);
    // 0 is QDialog::Rejected: any other kind of dialog is treated as cancelled, and the caller's
    // check for a connect request then fails.
    if (connect == nullptr) return 0;
    QComboBox* letters = connect->GetLetterCombo();
    if (offered != nullptr) {
      for (int i = 0; i < letters->count(); ++i) offered->push_back(letters->itemText(i).toStdString());
    }
    // findText gives -1 for a letter that is not in the list, which leaves the combo without a
    // selection instead of choosing another drive.
    letters->setCurrentIndex(letters->findText(QString::fromUtf8(letter)));
    connect->GetShareEdit()->setText(QString::fromUtf8(share));
    connect->GetUserEdit()->setText(QString::fromUtf8(user));
    connect->GetPasswordEdit()->setText(QString::fromUtf8(password));
    return static_cast<int>(QDialog::Accepted);
  };
}

class NetUseDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Default answers: the request succeeds and its outputs stay as they were prepared. A test
    // that needs more calls Script again with the same name.
    for (const char* op : {"GetAvailableDiskLetters", "ConnectNetworkDrive", "DisconnectNetworkDrive"}) {
      Script(op, [](DRX_ConfigObj*, DRX_ConfigObj*) { return 1; });
    }
    Script("GetNetUseList", [this](DRX_ConfigObj*, DRX_ConfigObj* outputs) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Read under the lock because the tests change fail_list_ and uses_ from their own code
      // while this answer runs for the server.
      if (fail_list_) return 0;
      DRX_ConfigObj* record = nullptr;
      if (!outputs->GetField("NetUseList", &record)) return 0;
      record->Clear();
      DRX_NetUseList list;
      for (const Use& u : uses_) {
        auto* use = new DRX_NetUse;
        use->SetUseId(u.id);
        use->SetLocalName(u.local);
        use->SetRemoteName(u.remote);
        use->SetUserName(u.user);
        use->SetDomainName(u.domain);
        use->SetUseCount(u.users);
        use->SetRefCount(u.openFiles);
        list.AddItemToTail(use, u.remote);
      }
      return list.Serialize(record);
    });
    // Started after the scripting above, so that no request can arrive before its answer exists. A
    // fatal failure here in SetUp keeps the test body from running without a client or a dialog.
    ASSERT_EQ(server_.Start(), 1);
    client_ = server_.Connect();
    ASSERT_NE(client_, nullptr);
    dialog_ = std::make_unique<DRX_SyncNetUseDlg>(nullptr, &config_, &user_, client_.get());
  }

  // Scripts an operation: its inputs are recorded, then `answer` may change its outputs.
  void Script(const std::string& op, std::function<int(DRX_ConfigObj*, DRX_ConfigObj*)> answer) {
    server_.script.SetAnswer(op, [this, op, answer](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs,
                                                    DRX_NetServerAgent*) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the answer is worked out, so a request that is answered with 0 is still
        // counted; the "no letters" case depends on that.
        calls_.push_back(Call{op, DRX_ConfigObj(*inputs)});
      }
      // Called once the block above has released mutex_: the GetNetUseList answer locks it again,
      // and a std::mutex must not be locked twice by the same thread.
      return answer(inputs, outputs);
    });
  }
  // The names of the requests so far, and forgets them.
  std::vector<std::string> TakeOps() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ops;
    for (const Call& call : calls_) ops.push_back(call.op);
    return ops;
  }
  // The pointers lead into calls_, so another recorded request or ForgetCalls can invalidate them.
  // Use them after the dialog's call has returned and before starting the next one.
  std::vector<Call*> CallsOf(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call*> found;
    for (Call& call : calls_) {
      if (call.op == op) found.push_back(&call);
    }
    return found;
  }
  void ForgetCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Serves these connections and shows them.
  void Show(std::vector<Use> uses) {
    // Taken before the move below, after which `uses` can no longer be relied on for its size.
    const int count = static_cast<int>(uses.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uses_ = std::move(uses);
    }
    // A failed ASSERT in a helper returns from the helper only; the test that called Show
    // continues with its next statement.
    ASSERT_EQ(dialog_->FillDialog(), 1);
    ASSERT_EQ(dialog_->GetUseView()->topLevelItemCount(), count);
    // Filling the dialog has itself asked for the list. Dropping that request lets a test compare
    // only what its own action sends.
    ForgetCalls();
  }
  void SelectRows(std::vector<int> rows) {
    QTreeWidget* view = dialog_->GetUseView();
    view->clearSelection();
    for (int row : rows) view->topLevelItem(row)->setSelected(true);
    // NoUpdate moves the current item without touching the selection; the default would select
    // this row alone and lose the others. With no rows the selection is cleared but the current
    // item is left alone.
    if (!rows.empty()) view->setCurrentItem(view->topLevelItem(rows.front()), 0, QItemSelectionModel::NoUpdate);
  }

  KRL_Config config_;
  DRX_ConfigObj params_;
  // Takes the addresses of config_ and params_, so both have to be declared above it.
  DRX_SyncConfigUser user_{&config_, &params_};
  drx_test::ProtocolServer server_;
  std::unique_ptr<DRX_CorvantileInterface> client_;
  // Declared after the configuration, the server and the client it was given: members are
  // destroyed in reverse order, so the dialog goes before them.
  std::unique_ptr<DRX_SyncNetUseDlg> dialog_;
  drx_test::RecordingUiServices ui_;
  std::mutex mutex_;
  std::vector<Use> uses_;    // guarded by mutex_: what GetNetUseList serves
  bool fail_list_ = false;   // guarded by mutex_
  std::vector<Call> calls_;  // guarded by mutex_
};

TEST_F(NetUseDialog, ListShowsEveryConnectionWithNAForAMissingDriveLetter) {
  EXPECT_EQ(dialog_->windowTitle().toStdString(), "Connect Network Drive");
  // The second use has an empty drive letter, which has to appear as "NA", while its empty user
  // and domain have to stay empty.
  Show({{7, "E", "//srv/docs", "bob", "LAB", 2, 3}, {9, "", "nfs1:/export/home", "", "", 1, 0}});
  const char* expected[][7] = {{"", "E", "//srv/docs", "bob", "LAB", "2", "3"},
                               {"", "NA", "nfs1:/export/home", "", "", "1", "0"}};
  QTreeWidget* view = dialog_->GetUseView();
  EXPECT_EQ(view->headerItem()->text(1).toStdString(), "Drive Letter");
  EXPECT_EQ(view->headerItem()->text(6).toStdString(), "Open Files");
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 7; ++column) {
      EXPECT_EQ(view->topLevelItem(row)->text(column).toStdString(), expected[row][column]) << row << "/" << column;
    }
  }
  EXPECT_EQ(view->topLevelItem(1)->data(0, Qt::UserRole).toUInt(), 9u);
  EXPECT_EQ(drx_test::SaveScreenshot(dialog_.get(), "netdrives", "netuse_dialog"), 1);

  // A list the server cannot give leaves the view empty; the dialog still opens.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From here GetNetUseList answers 0 before it writes anything. The two rows shown earlier must
    // disappear, and no box may be raised about it.
    fail_list_ = true;
  }
  EXPECT_EQ(dialog_->FillDialog(), 1);
  EXPECT_EQ(view->topLevelItemCount(), 0);
  EXPECT_TRUE(ui_.calls.empty());
}

// Each case plays one whole connect: the letters are requested, the queued FillConnect answers the
// dialog, the scripted server replies, and the recorded requests and boxes are compared in order.
TEST_F(NetUseDialog, ConnectAsksForFreeDrivesThenSendsTheFourTextsAndSaysHowItWent) {
  Script("GetAvailableDiskLetters", [](DRX_ConfigObj*, DRX_ConfigObj* outputs) {
    DRX_ConfigObj* letters = nullptr;
    outputs->GetField("Letters", &letters);
    // Empties the prepared record, so the four entries added below are the only candidates; E and
    // F are the two that may be offered.
    letters->Clear();
    letters->AddField("E", "/srv/corvantile/mnt/E");
    letters->AddField("../x", "/etc");  // no drive name: never offered
    letters->AddConfigObj("G");         // no text field either
    letters->AddField("F", "/srv/corvantile/mnt/F");
    return 1;
  });
  // Taken from the same function the message is expected to draw on, so the test does not depend
  // on the wording of the error text.
  const std::string refusal = DRX_GetErrorText(DRX_ERR_NETDRIVE_NO_HELPER);
  // Three outcomes: connected, refused by the server, and not reached. The list is asked for again
  // in the first two, even though the second connected nothing.
  const struct {
    int reached;  // the connect request came back
    u32 status;
    u32 errorCode;
    std::string message;
    bool refreshed;
  } cases[] = {
      {1, 1, 0, "Network Drive Successfully Connected", true},
      {1, 0, DRX_ERR_NETDRIVE_NO_HELPER, "Cannot connect to the specified network share (" + refusal + ").", true},
      {0, 0, 0, "Cannot communicate with the Corvantile Server.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The outputs are written in every case, but the return value comes first: when `reached` is
    // 0, the user must be told about the communication and not about a refused share, although
    // Status is 0 as well.
    Script("ConnectNetworkDrive", [&c](DRX_ConfigObj*, DRX_ConfigObj* outputs) {
      SetOutput(outputs, "Status", c.status);
      SetOutput(outputs, "ErrorCode", c.errorCode);
      return c.reached;
    });
    ui_.calls.clear();
    ForgetCalls();
    std::vector<std::string> offered;
    // The share is typed with backslashes and must be sent as //srv/docs, whereas the backslash in
    // the user name and the comma and angle brackets in the password must arrive unchanged.
    ui_.dialogs.push_back(FillConnect("F", "\\\\srv\\docs", "LAB\\bob", "p,w<1>", &offered));
    dialog_->Connect();

    EXPECT_EQ(offered, (std::vector<std::string>{"E", "F"}));
    const std::vector<Call*> connects = CallsOf("ConnectNetworkDrive");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0]->Text("LocalName"), "F");
    EXPECT_EQ(connects[0]->Text("RemoteName"), "//srv/docs");
    EXPECT_EQ(connects[0]->Text("UserName"), "LAB\\bob");
    EXPECT_EQ(connects[0]->Text("Password"), "p,w<1>");
    // The comparison covers the order and the exact number of requests, so a refresh that is
    // missing, or sent when the server was not reached, fails it.
    std::vector<std::string> ops = {"GetAvailableDiskLetters", "ConnectNetworkDrive"};
    if (c.refreshed) ops.push_back("GetNetUseList");
    EXPECT_EQ(TakeOps(), ops);
    ASSERT_EQ(ui_.calls.size(), 2u);
    EXPECT_EQ(ui_.calls[0].kind, "Dialog");
    EXPECT_EQ(ui_.calls[0].title, "Map Network Drive");
    EXPECT_EQ(ui_.calls[1].title, "Message");
    EXPECT_EQ(ui_.calls[1].text, c.message);
  }
}

TEST_F(NetUseDialog, ConnectSendsNothingWithoutFreeDrivesOrAfterCancel) {
  // The first case stops before the dialog because the letters request fails; the second opens the
  // dialog and has it rejected. Both must end with that single request and no message box.
  const struct {
    const char* what;
    int lettersAnswer;
    int dialogResult;
    size_t dialogs;
  } cases[] = {
      {"no letters", 0, 1, 0},
      {"cancelled", 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script("GetAvailableDiskLetters", [&c](DRX_ConfigObj*, DRX_ConfigObj*) { return c.lettersAnswer; });
    ui_.calls.clear();
    ForgetCalls();
    // The "no letters" case never opens the dialog, so its queued answer is still there. Left in
    // place, it would serve the "cancelled" case and return 1 instead of 0.
    ui_.dialogs.clear();
    ui_.dialogs.push_back([&c](QDialog*) { return c.dialogResult; });
    dialog_->Connect();
    EXPECT_EQ(ui_.Calls("Dialog").size(), c.dialogs);
    EXPECT_EQ(TakeOps(), std::vector<std::string>{"GetAvailableDiskLetters"});
    EXPECT_TRUE(ui_.Calls("Information").empty());
  }
}

TEST_F(NetUseDialog, DisconnectSendsEverySelectedRowAndTellsARefusalEscaped) {
  Show({{1, "E", "//srv/a"}, {2, "<b>F", "//srv/b"}, {3, "", "//srv/c"}, {4, "H", "//srv/d"}});
  // Returns 1 for the refused share too: the request did come back, and the refusal travels in
  // Status and ErrorCode. Only the second row is refused, so the test also shows that the third is
  // still sent after it.
  Script("DisconnectNetworkDrive", [](DRX_ConfigObj* inputs, DRX_ConfigObj* outputs) {
    std::string name;
    inputs->GetField("ResourceName", &name);
    const bool refused = name == "<b>F";
    SetOutput(outputs, "Status", refused ? 0 : 1);
    SetOutput(outputs, "ErrorCode", refused ? static_cast<u32>(DRX_ERR_NETDRIVE_NOT_MOUNTED) : 0u);
    return 1;
  });
  SelectRows({2, 0, 1});  // list order counts, not the order of clicking
  EXPECT_EQ(dialog_->DoDisconnect(0), 1);

  const std::vector<Call*> sent = CallsOf("DisconnectNetworkDrive");
  // Four rows are shown and three selected, so a request for "H" would make this 4.
  ASSERT_EQ(sent.size(), 3u);
  const char* names[] = {"E", "<b>F", "//srv/c"};  // no drive letter: the share's name
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i]->Text("ResourceName"), names[i]);
    EXPECT_EQ(sent[i]->Number("Force"), 0u);
  }
  // The list is read again after the last disconnect, also when one of them was refused.
  EXPECT_EQ(TakeOps().back(), "GetNetUseList");
  ASSERT_EQ(ui_.calls.size(), 1u);  // no question for a normal disconnect, one box for the refusal
  // The angle brackets of the drive name and the error text are escaped, while the line break
  // between them belongs to the message and stays markup.
  EXPECT_EQ(ui_.calls[0].text, "Cannot discopnnect network share - &lt;b&gt;F<br>" +
                                   QString::fromStdString(DRX_GetErrorText(DRX_ERR_NETDRIVE_NOT_MOUNTED))
                                       .toHtmlEscaped()
                                       .toStdString());
}

TEST_F(NetUseDialog, ForceDisconnectAsksAndSendsForceOnlyOnYes) {
  Show({{1, "E", "//srv/a"}, {2, "F", "//srv/b"}});
  // "No" must return 0 and send nothing; "Yes" must send one request with Force set to 1 for the
  // selected row, which is "F".
  const struct {
    QMessageBox::StandardButton answer;
    int result;
    size_t sent;
  } cases[] = {{QMessageBox::No, 0, 0}, {QMessageBox::Yes, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ui_.calls.clear();
    ForgetCalls();
    SelectRows({1});
    // Answers the one question this round may ask; the recording services supply it, so no real
    // box waits for a click.
    ui_.buttons.push_back(c.answer);
    EXPECT_EQ(dialog_->DoDisconnect(1), c.result);
    const std::vector<drx_test::UiCall> asked = ui_.Calls("Warning");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Warning");
    EXPECT_EQ(asked[0].text, "Are you sure you want to force disconnect of the selected network shares?");
    EXPECT_EQ(asked[0].buttons, static_cast<int>(QMessageBox::Yes | QMessageBox::No));
    const std::vector<Call*> sent = CallsOf("DisconnectNetworkDrive");
    ASSERT_EQ(sent.size(), c.sent);
    if (c.sent == 1) {
      EXPECT_EQ(sent[0]->Text("ResourceName"), "F");
      EXPECT_EQ(sent[0]->Number("Force"), 1u);
    }
  }
  // Nothing selected: told so, nothing asked or sent.
  ui_.calls.clear();
  ForgetCalls();
  SelectRows({});
  EXPECT_EQ(dialog_->DoDisconnect(1), 0);
  ASSERT_EQ(ui_.calls.size(), 1u);
  EXPECT_EQ(ui_.calls[0].text, "Select one or more network shares to disconnect.");
  EXPECT_TRUE(TakeOps().empty());
}

TEST_F(NetUseDialog, ExploreOpensOnlyServerShareNamesAsSmbOnThisMachine) {
  // Only the first row names a share on a server. The last one also starts with two slashes, but
  // has ".." where the server's name belongs, so the slashes alone must not be enough.
  Show({{1, "E", "//srv/docs"}, {2, "F", "nfs1:/export"}, {3, "G", "/etc"}, {4, "H", "//../etc"}});
  const struct {
    int row;  // -1: none selected
    const char* opened;  // the URL handed to the desktop, or null
    const char* box;
  } cases[] = {
      {0, "smb://srv/docs", nullptr},
      {1, nullptr, "Cannot open the selected network share."},
      {2, nullptr, "Cannot open the selected network share."},  // a local path of this machine
      {3, nullptr, "Cannot open the selected network share."},
      {-1, nullptr, "Select a network share to open."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ui_.calls.clear();
    SelectRows(c.row >= 0 ? std::vector<int>{c.row} : std::vector<int>{});
    // Through the context menu, as the user reaches it.
    ui_.menuEntries.push_back(QStringLiteral("Explore ..."));
    // The position is the same in every round while the expected share changes: the entry acts on
    // the selected row, not on the point that was clicked.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(50, 50));
    EXPECT_EQ(dialog_->ContextMenuEvent(&event), 1);
    ASSERT_FALSE(ui_.Calls("Menu").empty());
    EXPECT_EQ(ui_.Calls("Menu")[0].text, "Connect ...|Explore ...|Refresh|Disconnect|Force Disconnect");
    const std::vector<drx_test::UiCall> opened = ui_.Calls("OpenUrl");
    if (c.opened != nullptr) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].title, c.opened);
    } else {
      EXPECT_TRUE(opened.empty());
    }
    if (c.box != nullptr) {
      // The menu itself is the first recorded call, which puts the message box at index 1 and
      // leaves no room for an opened URL.
      ASSERT_EQ(ui_.calls.size(), 2u);
      EXPECT_EQ(ui_.calls[1].title, "Message");
      EXPECT_EQ(ui_.calls[1].text, c.box);
    }
  }
  // A double click opens the row's share too.
  ui_.calls.clear();
  SelectRows({0});
  dialog_->ItemClicked(dialog_->GetUseView()->topLevelItem(0), 2);
  ASSERT_EQ(ui_.Calls("OpenUrl").size(), 1u);
  // Show was the last to clear the requests, so this covers the menu rounds above as well as the
  // double click.
  EXPECT_TRUE(TakeOps().empty());  // opening a share asks the server nothing
}

using NetUseServer = drx_test::ConsoleServerTest;

// Here nothing is scripted except the user's side: the client logs in to a real server, and the
// expected rows are read directly from the machine.
TEST_F(NetUseServer, ShowsTheServersMountsAndItsRefusalOfAShareItCannotMount) {
  auto client = Login();
  ASSERT_NE(client, nullptr);
  KRL_Config config;
  DRX_ConfigObj params;
  DRX_SyncConfigUser user(&config, &params);
  DRX_SyncNetUseDlg dialog(nullptr, &config, &user, client.get());
  drx_test::RecordingUiServices ui;
  ASSERT_EQ(dialog.UpdateUseView(), 1);
  // The server runs on this machine: its list is this machine's network mounts.
  DRX_NetUseList mine;
  u32 error = 0;
  // A second, independent reading of the mounts. Rows are compared by position, so the mounts must
  // not change between the dialog's reading and this one.
  ASSERT_EQ(mine.Update(&error), 1);
  QTreeWidget* view = dialog.GetUseView();
  ASSERT_EQ(view->topLevelItemCount(), static_cast<int>(mine.Count()));
  int row = 0;
  for (auto* item = mine.GetHead(); item != nullptr; item = item->GetNext(), ++row) {
    EXPECT_EQ(view->topLevelItem(row)->text(2).toStdString(), item->GetData()->GetRemoteName());
    EXPECT_EQ(view->topLevelItem(row)->text(1).toStdString(), item->GetData()->GetLocalNameEx());
  }

  // Nothing answers on the loopback's SMB port (and the helper may be missing): a refusal
  // with the server's reason, then the list again.
  std::vector<std::string> offered;
  ui.dialogs.push_back(FillConnect("Q", "//127.0.0.1/none", "", "", &offered));
  dialog.Connect();
  EXPECT_FALSE(offered.empty());
  // Q has to be free on the test machine: FillConnect could not select it otherwise, and the
  // refusal below would not be about this share.
  EXPECT_NE(std::find(offered.begin(), offered.end(), "Q"), offered.end());
  const std::vector<drx_test::UiCall> boxes = ui.Calls("Information");
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 tests the beginning only. The reason in the brackets is left open, since
  // it depends on whether the helper is installed.
  EXPECT_EQ(boxes[0].text.rfind("Cannot connect to the specified network share (", 0), 0u) << boxes[0].text;
  // Compared with the count from before the attempt: the refused share must not have gained a row.
  EXPECT_EQ(view->topLevelItemCount(), static_cast<int>(mine.Count()));
}

}  // namespace netuse_dialog_test
