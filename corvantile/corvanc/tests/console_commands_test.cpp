// The console's command actions: against the scripted agent the selection messages, the name
// entry, delete, sort clicks, moves and a connection lost while a dialog of a slot is open;
// against the real server add and edit through the editor, a save the server refuses, a save
// that keeps another administrator's change, Save and OK while the server is down, a limited
// account, and export and import between two servers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvanc/drx_synccmdview.h"
#include "corvanc/tests/console_test_util.h"
#include "libbase/testing/fs_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libclient/testing/editor_meanwhile.h"
#include "libcore/protocol/commandstatus.h"
#include "libkrlui/drx_entrydlg.h"
#include "libkrlui/krl_optionsdlg.h"
#include "libkrlui/krl_optionspages.h"
#include "libpanes/drx_synccommanddlg.h"
#include "libpanes/drx_synccommandtabg.h"
#include "libpanes/drx_synccommandtabm.h"
#include "libpanes/drx_syncinputsingle.h"

namespace console_commands_test {

using Slot = void (DRX_CorvantileCln::*)();

// A scripted run of an entry dialog: types `text` and accepts (first running `before`).
std::function<int(QDialog*)> TypeName(const char* text, std::function<void()> before = {}) {
  return [text, before](QDialog* dialog) {
    auto* entry = dynamic_cast<DRX_EntryDlg*>(dialog);
    if (entry == nullptr || entry->GetEntry(0) == nullptr) return 0;
    entry->GetEntry(0)->setText(QString::fromUtf8(text));
    if (before) before();
    return static_cast<int>(QDialog::Accepted);
  };
}

// The editor's Dirs page as a single-pair input (null with a test failure otherwise).
DRX_SyncInputSingle* DirsInput(DRX_SyncCommandDlg* editor) {
  DRX_SyncCommandTab* tab = nullptr;
  EXPECT_EQ(editor->GetTab("Dirs", &tab), 1);
  auto* dirs = dynamic_cast<DRX_SyncCommandTabG*>(tab);
  auto* input = dirs != nullptr ? dynamic_cast<DRX_SyncInputSingle*>(dirs->GetInput()) : nullptr;
  EXPECT_NE(input, nullptr) << "the Dirs page has no single-pair input";
  return input;
}

DRX_SyncCommandTabM* MiscPage(DRX_SyncCommandDlg* editor) {
  DRX_SyncCommandTab* tab = nullptr;
  EXPECT_EQ(editor->GetTab("Misc", &tab), 1);
  auto* misc = dynamic_cast<DRX_SyncCommandTabM*>(tab);
  EXPECT_NE(misc, nullptr);
  return misc;
}

// The boxes shown so far: "<kind>|<title>|<text>".
std::vector<std::string> Boxes(const drx_test::RecordingUiServices& ui) {
  std::vector<std::string> boxes;
  for (const drx_test::UiCall& call : ui.calls) {
    if (call.kind == "Information" || call.kind == "Warning" || call.kind == "Critical" || call.kind == "Question") {
      boxes.push_back(call.kind + "|" + call.title + "|" + call.text);
    }
  }
  return boxes;
}

class ConsoleCommands : public drx_test::ConsoleAgentTest {
 protected:
  void SetUp() override {
    ConsoleAgentTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"Alpha", "Beta", "Gamma"}) ids_.push_back(AddServerCommand(name));
    ConnectOrFail();
    ASSERT_EQ(window_->RefreshCommandList(), 1);
    ASSERT_EQ(List()->topLevelItemCount(), 3);
    ClearCalls();
  }

  QTreeWidget* List() { return window_->GetCommandView(); }
  QTreeWidgetItem* Row(int index) { return List()->topLevelItem(index); }
  // Makes these rows selected, the first of them current.
  void Select(std::initializer_list<int> rows) {
    List()->clearSelection();
    bool first = true;
    for (int index : rows) {
      if (first) List()->setCurrentItem(Row(index));
      Row(index)->setSelected(true);
      first = false;
    }
  }
  // The command ids an operation was sent with, in order.
  std::vector<u32> SentIds(const std::string& op, const char* field = "CommandId") {
    std::vector<u32> ids;
    for (DRX_ConfigObj& inputs : Inputs(op)) {
      u32 id = 0xFFFFFFFFu;
      inputs.GetField(field, &id);
      ids.push_back(id);
    }
    return ids;
  }
  // GetCommandStatus answers task state `state` for `id` and 10 (idle) for the others.
  void TaskState(u32 id, u32 state, u32 mode = 1) {
    Answer("GetCommandStatus", [id, state, mode](DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent*) {
      u32 asked = 0;
      in->GetField("CommandId", &asked);
      tagDRX_SYNC_COMMAND_STATUS status;
      status.A = asked == id ? state : 10;
      status.B = asked == id ? mode : 1;
      out->DeleteField("StatusObj");
      DRX_ConfigObj* record = out->AddConfigObj("StatusObj");
      return record != nullptr && DRX_WriteCommandStatus(status, 0, record);
    });
  }

  std::vector<u32> ids_;
};

TEST_F(ConsoleCommands, ActionsOnRowsNameTheSelectionTheyNeed) {
  struct Case {
    Slot slot;
    const char* message;
  };
  const Case cases[] = {
      {&DRX_CorvantileCln::EditCommand, "Select a command to edit."},
      {&DRX_CorvantileCln::CopyCommand, "Select a command to copy"},
      {&DRX_CorvantileCln::RenameCommand, "Select a command to rename"},
      {&DRX_CorvantileCln::SetCommandActive, "Select one or more commands."},
      {&DRX_CorvantileCln::SetCommandPassive, "Select one or more commands."},
      {&DRX_CorvantileCln::ExportCommand, "Select one or more commands to export."},
      {&DRX_CorvantileCln::MoveCommandUp, "Select a command to move."},
      {&DRX_CorvantileCln::MoveCommandDown, "Select a command to move."},
      {&DRX_CorvantileCln::DeleteCommand, "Select one or more commands to delete."},
  };
  // No current row, then a current row that is not selected.
  for (bool current : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.message) + (current ? " (current, not selected)" : ""));
      List()->clearSelection();
      List()->setCurrentItem(current ? Row(1) : nullptr);
      List()->clearSelection();
      ui_.calls.clear();
      (window_.get()->*c.slot)();
      EXPECT_EQ(Boxes(ui_), std::vector<std::string>{std::string("Information|Message|") + c.message});
    }
  }
  for (const char* op : {"GetCommand", "SetCommandStatus", "MoveCommandUp", "MoveCommandDown", "DeleteCommand",
                         "GetCommandStatus", "IsCommandExists"}) {
    EXPECT_EQ(Count(op), 0u) << op;
  }
}

TEST_F(ConsoleCommands, NamesAreCheckedAndAskedForAgainBeforeAnythingIsSent) {
  struct Case {
    Slot slot;
    const char* title;
    const char* initial;
    const char* op;  // the operation the accepted name goes to
  };
  const Case cases[] = {
      {&DRX_CorvantileCln::CopyCommand, "Copy Sync Command", "Beta", "CopyCommand"},
      {&DRX_CorvantileCln::RenameCommand, "Rename Sync Command", "Beta", "RenameCommand"},
      {&DRX_CorvantileCln::AddCommand, "Add Sync Command", "", "AddCommand"},
  };
  Answer("IsCommandExists", [](DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent*) {
    std::string name;
    in->GetField("Name", &name);
    out->DeleteField("Status");
    return out->AddField("Status", name == "Gamma" ? 1u : 0u);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Select({1});
    ui_.calls.clear();
    std::vector<std::string> shown;
    auto typed = [&](const char* text) {
      return [&shown, text](QDialog* dialog) {
        auto* entry = dynamic_cast<DRX_EntryDlg*>(dialog);
        if (entry == nullptr) return 0;
        shown.push_back(entry->GetEntry(0)->text().toStdString());
        return TypeName(text)(dialog);
      };
    };
    // Adding has no current name: "Beta" would be a new name there.
    const bool add = std::string(c.op) == "AddCommand";
    std::vector<const char*> texts = {"", "Beta", "Gamma", "a/b"};
    if (add) texts.erase(texts.begin() + 1);
    for (const char* text : texts) ui_.dialogs.push_back(typed(text));
    ui_.dialogs.push_back([](QDialog*) { return static_cast<int>(QDialog::Rejected); });
    (window_.get()->*c.slot)();

    std::vector<std::string> expected = {"Information|Message|Command name is missing"};
    if (!add) {
      expected.push_back(
          "Information|Message|The new command name is identical to the old one.\nEnter a different command name.");
    }
    expected.push_back("Information|Message|The specified command name already exists.\nEnter a unique command name.");
    expected.push_back(
        "Information|Message|The specified command name contains one\nor more special characters: "
        "'\\/.:*?<>\"'.\n");
    EXPECT_EQ(Boxes(ui_), expected);
    // The same dialog each time, holding what was typed before.
    std::vector<std::string> expectedShown = {c.initial};
    for (size_t i = 0; i + 1 < texts.size(); ++i) expectedShown.push_back(texts[i]);
    EXPECT_EQ(shown, expectedShown);
    for (const drx_test::UiCall& call : ui_.Calls("Dialog")) EXPECT_EQ(call.title, c.title);
    EXPECT_EQ(Count(c.op), 0u);
  }

  // Accepted names reach the server with the row's id.
  Select({1});
  ui_.dialogs.push_back(TypeName("Beta copy"));
  window_->CopyCommand();
  ASSERT_EQ(Count("CopyCommand"), 1u);
  std::string sent;
  Inputs("CopyCommand")[0].GetField("NewName", &sent);
  EXPECT_EQ(sent, "Beta copy");
  EXPECT_EQ(SentIds("CopyCommand"), std::vector<u32>{ids_[1]});
  EXPECT_GE(Count("GetCommandStatusList"), 1u) << "the list is rebuilt after the copy";
}

TEST_F(ConsoleCommands, RenameRefusesARunningCommand) {
  TaskState(ids_[1], 12);
  Select({1});
  window_->RenameCommand();
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Warning|Message|Cannot rename active command - Beta"});
  EXPECT_TRUE(ui_.Calls("Dialog").empty());
}

TEST_F(ConsoleCommands, DeleteAsksWithTheCountAndSkipsTheActiveCommand) {
  TaskState(ids_[1], 11);
  DRX_ReportCapture reports;
  Select({0, 1, 2});
  ui_.buttons.push_back(QMessageBox::Ok);
  window_->DeleteCommand();
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Warning|Warning|Are you sure you want to delete 3 selected commands?"});
  EXPECT_EQ(SentIds("DeleteCommand"), (std::vector<u32>{ids_[0], ids_[2]}));
  EXPECT_TRUE(reports.Contains(5, "Cannot delete active command - Beta"));
  EXPECT_GE(Count("GetCommandStatusList"), 1u);

  // One command: no plural; Cancel sends nothing.
  ClearCalls();
  ui_.calls.clear();
  ASSERT_EQ(window_->RefreshCommandList(), 1);
  Select({0});
  ui_.buttons.push_back(QMessageBox::Cancel);
  window_->DeleteCommand();
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Warning|Warning|Are you sure you want to delete 1 selected command?"});
  EXPECT_EQ(Count("GetCommandStatus") + Count("DeleteCommand"), 0u);
}

TEST_F(ConsoleCommands, HeaderClicksSortOnTheServer) {
  struct Click {
    int column;
    std::vector<u32> sent;  // the sort modes sent so far
    bool indicator;
    Qt::SortOrder order;
  };
  const Click clicks[] = {
      {1, {0}, true, Qt::AscendingOrder},           {1, {0, 1}, true, Qt::DescendingOrder},
      {2, {0, 1, 3}, true, Qt::DescendingOrder},    {2, {0, 1, 3, 2}, true, Qt::AscendingOrder},
      {3, {0, 1, 3, 2, 5}, true, Qt::DescendingOrder}, {3, {0, 1, 3, 2, 5, 4}, true, Qt::AscendingOrder},
      {4, {0, 1, 3, 2, 5, 4}, false, Qt::AscendingOrder},  // "Status": nothing sent
      {1, {0, 1, 3, 2, 5, 4, 0}, true, Qt::AscendingOrder},
  };
  QHeaderView* header = List()->header();
  for (const Click& click : clicks) {
    SCOPED_TRACE(click.column);
    const size_t lists = Count("GetCommandStatusList");
    Q_EMIT header->sectionClicked(click.column);
    EXPECT_EQ(SentIds("SortCommandList", "Mode"), click.sent);
    EXPECT_EQ(header->isSortIndicatorShown(), click.indicator);
    if (click.indicator) {
      EXPECT_EQ(header->sortIndicatorSection(), click.column);
      EXPECT_EQ(header->sortIndicatorOrder(), click.order);
      EXPECT_EQ(Count("GetCommandStatusList"), lists + 1) << "the rows are rebuilt in the server's order";
    } else {
      EXPECT_EQ(Count("GetCommandStatusList"), lists);
    }
  }
}

TEST_F(ConsoleCommands, MovedCommandsStaySelected) {
  struct Case {
    Slot slot;
    int row;
    const char* op;
  };
  for (const Case& c : {Case{&DRX_CorvantileCln::MoveCommandUp, 2, "MoveCommandUp"},
                        Case{&DRX_CorvantileCln::MoveCommandDown, 0, "MoveCommandDown"}}) {
    SCOPED_TRACE(c.op);
    Select({c.row});
    const u32 id = ids_[static_cast<size_t>(c.row)];
    (window_.get()->*c.slot)();
    EXPECT_EQ(SentIds(c.op), std::vector<u32>{id});
    QTreeWidgetItem* current = List()->currentItem();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(DRX_SyncCmdView::GetRowCommandId(current), id);
    EXPECT_TRUE(current->isSelected());
    EXPECT_EQ(List()->selectedItems().size(), 1);
  }
}

// A run of an accepted preview list restarts as a new preview: the list belonged to the
// command before the edit. Other runs restart in their own mode. A Save that changed nothing
// sends nothing and restarts nothing.
TEST_F(ConsoleCommands, ARestartAfterAnEditRunsAPreviewListAsANewPreview) {
  Answer("GetCommandObj", [this](DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent*) {
    u32 id = 0;
    in->GetField("CommandId", &id);
    out->DeleteField("CommandObj");
    DRX_ConfigObj* record = out->AddConfigObj("CommandObj");
    auto lock = Lock();
    DRX_SyncCommand* command = nullptr;
    return record != nullptr && ServerUser()->GetCommandList()->GetCommand(id, &command) &&
           command->Serialize(record);
  });
  struct Case {
    u32 mode;  // of the paused run
    bool edited;
  };
  for (const Case c : {Case{2, true}, Case{0, true}, Case{1, true}, Case{1, false}}) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.edited ? " edited" : " untouched"));
    ClearCalls();
    ui_.calls.clear();
    TaskState(ids_[0], 12, c.mode);
    Select({0});
    ui_.buttons.push_back(QMessageBox::Yes);
    ui_.dialogs.push_back([c](QDialog* dialog) {
      auto* delta = dialog->findChild<QSpinBox*>("SyncTimeDelta");
      if (c.edited) delta->setValue(delta->value() + 1);
      return static_cast<int>(QDialog::Accepted);
    });
    window_->EditCommand();
    const std::vector<u32> sent = c.edited ? std::vector<u32>{ids_[0]} : std::vector<u32>{};
    EXPECT_EQ(SentIds("SetCommandObj"), sent);
    EXPECT_EQ(SentIds("StopCommand"), sent);
    EXPECT_EQ(SentIds("StartCommand", "ProcMode"), c.edited ? std::vector<u32>{c.mode == 2 ? 0u : c.mode}
                                                            : std::vector<u32>{});
    EXPECT_EQ(Boxes(ui_).size(), c.edited ? 1u : 0u) << "the restart question";
    if (!c.edited) ui_.buttons.clear();
  }
}

// A poll that fails while a slot's dialog is open: the dialog's own event loop would run the
// window's timer; the scripted answer drives the timer instead. The slot must not use the
// interface afterwards (AddressSanitizer sees a use after free). The editor's Save and the
// entry dialog's OK keep their dialog open with what the user entered, and the box over it
// says that the connection is being restored (never sending the user to Connect); here the
// user cancels then. A Save without a change has nothing to send and closes the editor. The
// disconnect happens when the slot returns.
TEST_F(ConsoleCommands, AConnectionLostInsideTheEditorOrTheEntryDialogKeepsWhatTheUserEntered) {
  Fail("GetStatusEx2");
  const auto lose = [this] {
    window_->Tick();
    window_->Tick();
    EXPECT_EQ(window_->IsConnected(), 0);
  };
  // The editor of EditCommand.
  Select({0});
  DRX_SyncCommand edited(nullptr);
  ASSERT_EQ(window_->GetInterface()->GetCommand(DRX_SyncCmdView::GetRowCommandId(Row(0)), &edited), 1);
  const std::string name = edited.GetName();  // as the editor names it
  ui_.dialogs.push_back([&](QDialog* dialog) {
    dialog->findChild<QSpinBox*>("SyncTimeDelta")->setValue(9);
    lose();
    return static_cast<int>(QDialog::Accepted);
  });
  int kept = 0;
  ui_.dialogs.push_back([&kept](QDialog* dialog) {
    kept = dialog->findChild<QSpinBox*>("SyncTimeDelta")->value();
    return static_cast<int>(QDialog::Rejected);
  });
  window_->EditCommand();
  EXPECT_EQ(Count("SetCommandObj") + Count("GetCommandStatus"), 0u);
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{drx_test::ConsoleUnsavedBox(window_.get(), "Cannot save sync command - " + name)});
  EXPECT_EQ(kept, 9) << "the editor came back without the user's edit";
  EXPECT_EQ(window_->GetInterface(), nullptr);

  // The name entry of AddCommand.
  Restore("GetStatusEx2");
  ConnectOrFail();
  Fail("GetStatusEx2");
  ClearCalls();
  ui_.calls.clear();
  ui_.dialogs.push_back(TypeName("Fresh", lose));
  std::string again;
  ui_.dialogs.push_back([&again](QDialog* dialog) {
    again = static_cast<DRX_EntryDlg*>(dialog)->GetEntry(0)->text().toStdString();
    return static_cast<int>(QDialog::Rejected);
  });
  window_->AddCommand();
  EXPECT_EQ(Count("IsCommandExists") + Count("AddCommand"), 0u);
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Critical|Error|Cannot check the command name.\n\n" +
                                                 drx_test::ConsoleRestoringText(window_.get())});
  EXPECT_EQ(again, "Fresh") << "the entry came back without the typed name";
  EXPECT_EQ(window_->GetInterface(), nullptr);

  // The editor's Save without a change.
  Restore("GetStatusEx2");
  ConnectOrFail();
  ASSERT_EQ(window_->RefreshCommandList(), 1);
  Fail("GetStatusEx2");
  ui_.calls.clear();
  Select({0});
  ui_.dialogs.push_back([&](QDialog*) {
    lose();
    return static_cast<int>(QDialog::Accepted);
  });
  window_->EditCommand();
  EXPECT_EQ(ui_.Calls("Dialog").size(), 1u) << "the editor stayed open";
  EXPECT_TRUE(Boxes(ui_).empty()) << testing::PrintToString(Boxes(ui_));
  EXPECT_EQ(Count("SetCommandObj"), 0u);
}

// ---- against the real server ----

class ConsoleCommandsServer : public drx_test::ConsoleServerWindowTest {
 protected:
  // The server's command of that name (a copy) through a client of the server account.
  bool ServerCommand(const char* name, DRX_SyncCommand* command, u32* id = nullptr, u16 port = 0) {
    auto client = corvans_test::LoginClient(port != 0 ? port : port_);
    u32 commandId = 0, status = 0;
    if (client == nullptr || !client->GetCommandInfoByName(name, &commandId, &status)) return false;
    if (id != nullptr) *id = commandId;
    return client->GetCommand(commandId, command) == 1;
  }
  // Adds a command through the window's own Add Command: entry, editor with one pair, save.
  void AddThroughWindow(const char* name, const std::string& src, const std::string& dst) {
    ui_.dialogs.push_back(TypeName(name));
    ui_.dialogs.push_back([src, dst](QDialog* dialog) {
      auto* editor = dynamic_cast<DRX_SyncCommandDlg*>(dialog);
      DRX_SyncInputSingle* input = editor != nullptr ? DirsInput(editor) : nullptr;
      if (input == nullptr) return 0;
      input->GetSourceEdit()->setText(QString::fromStdString(src));
      input->GetDestEdit()->setText(QString::fromStdString(dst));
      editor->Accept();
      return editor->result();
    });
    window_->AddCommand();
  }
  void SelectByName(const char* name) {
    QTreeWidget* list = window_->GetCommandView();
    ASSERT_EQ(window_->RefreshCommandList(), 1);
    list->clearSelection();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(1) == QString::fromUtf8(name)) {
        list->setCurrentItem(list->topLevelItem(i));
        list->topLevelItem(i)->setSelected(true);
        return;
      }
    }
    FAIL() << "no row " << name;
  }
  DRX_SyncConfigUser* User() { return window_->GetServerUserConfig(); }
  // The destination of the first pair of the server's command of that name ("" without one).
  std::string StoredDest(const char* name) {
    DRX_SyncCommand command(User());
    if (!ServerCommand(name, &command) || command.GetPairList()->GetHead() == nullptr) return "";
    return command.GetPairList()->GetHead()->GetData()->GetDest();
  }
};

TEST_F(ConsoleCommandsServer, AddOpensTheEditorAndTheServerKeepsTheCommand) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  AddThroughWindow("Docs", src, dst);
  EXPECT_EQ(ui_.Calls("Dialog").size(), 2u);
  DRX_SyncCommand stored(User());
  ASSERT_TRUE(ServerCommand("Docs", &stored)) << "the server has no command Docs";
  EXPECT_EQ(stored.GetProcMode(), 1u);
  ASSERT_NE(stored.GetPairList()->GetHead(), nullptr);
  EXPECT_STREQ(stored.GetPairList()->GetHead()->GetData()->GetSource(), src.c_str());
  EXPECT_STREQ(stored.GetPairList()->GetHead()->GetData()->GetDest(), dst.c_str());
  EXPECT_NE(window_->GetCommandView()->findItems(QStringLiteral("Docs"), Qt::MatchExactly, 1).size(), 0);
}

TEST_F(ConsoleCommandsServer, SavingAnActiveCommandAsksWhetherToRestartIt) {
  // 150 files at low speed (about 50 ms a file to scan and to copy): a run is paused long
  // before it could end, and stays paused while the editor is open.
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  corvans_test::MakeTree(src, 150);
  AddThroughWindow("Docs", src, dst);
  u32 id = 0;
  DRX_SyncCommand stored(User());
  ASSERT_TRUE(ServerCommand("Docs", &stored, &id));
  auto admin = Login();
  ASSERT_NE(admin, nullptr);
  stored.SetPerfMode(2);
  ASSERT_EQ(admin->SetCommand(id, &stored), 1);

  struct Case {
    QMessageBox::StandardButton answer;
    u32 runMode;  // of the paused run
    bool saved;
    bool restarted;
    u32 modeAfter;
  };
  const Case cases[] = {
      {QMessageBox::No, 1, true, false, 1},
      {QMessageBox::Cancel, 1, false, false, 1},
      {QMessageBox::Yes, 1, true, true, 1},
      // The run of an accepted preview list restarts as a new preview.
      {QMessageBox::Yes, 2, true, true, 0},
  };
  u32 timeDelta = stored.GetSyncTimeDelta();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer) + " in mode " + std::to_string(c.runMode));
    if (c.runMode == 2) {
      ASSERT_EQ(admin->StartCommand(id, 0, 1), 1);
      tagDRX_SYNC_COMMAND_STATUS scan;
      ASSERT_EQ(corvans_test::WaitRunEnd(admin.get(), id, &scan, 120000), 1u) << "the preview scan did not end";
    }
    ASSERT_EQ(admin->StartCommand(id, c.runMode, 1), 1);
    ASSERT_EQ(admin->PauseCommand(id), 1);
    tagDRX_SYNC_COMMAND_STATUS before;
    ASSERT_EQ(admin->GetCommandStatus(id, 0, &before), 1);
    ASSERT_EQ(before.A, 12u) << "the run was not paused";
    ASSERT_EQ(before.B, c.runMode);
    SelectByName("Docs");
    ui_.calls.clear();
    ui_.buttons.push_back(c.answer);
    const u32 delta = timeDelta + 1;
    ui_.dialogs.push_back([delta](QDialog* dialog) {
      auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
      editor->findChild<QSpinBox*>("SyncTimeDelta")->setValue(static_cast<int>(delta));
      editor->Accept();
      return editor->result();
    });
    window_->EditCommand();
    EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Warning|Warning|The command you have requested to save is active.\n"
                                                   "Would you like to save and restart the command?"});
    DRX_SyncCommand after(User());
    ASSERT_TRUE(ServerCommand("Docs", &after));
    EXPECT_EQ(after.GetSyncTimeDelta(), c.saved ? delta : timeDelta);
    if (c.saved) timeDelta = delta;
    tagDRX_SYNC_COMMAND_STATUS now;
    ASSERT_EQ(admin->GetCommandStatus(id, 0, &now), 1);
    EXPECT_EQ(now.S != before.S, c.restarted) << "a restart is a new run";
    EXPECT_EQ(now.B, c.modeAfter);
    if (!c.restarted) {
      EXPECT_EQ(now.A, 12u) << "the run was left paused";
    }
    ASSERT_EQ(admin->StopCommand(id), 1);
  }
}

TEST_F(ConsoleCommandsServer, ASaveTheServerRefusesShowsItsReasonsAndKeepsTheEditorOpen) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  AddThroughWindow("Docs", src, dst);
  ASSERT_EQ(LoginWithoutServerConfig(), 1);
  SelectByName("Docs");
  ui_.calls.clear();

  std::string kept;
  bool keptTicked = false;
  int firstResult = -1;
  // A pre-sync action needs the server-configuration right: refused, and the editor stays
  // open with what the user entered; without the action (its text is guarded too) the server
  // takes it.
  ui_.dialogs.push_back([&](QDialog* dialog) {
    auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
    DRX_SyncCommandTabM* misc = MiscPage(editor);
    misc->GetCheckBox(DRX_SyncCommandTabM::kPreSyncAction)->setChecked(true);
    misc->GetEdit(DRX_SyncCommandTabM::kPreSyncAction)->setText(QStringLiteral("/bin/true pre"));
    editor->findChild<QSpinBox*>("SyncTimeDelta")->setValue(7);
    editor->Accept();
    firstResult = editor->result();
    kept = misc->GetEdit(DRX_SyncCommandTabM::kPreSyncAction)->text().toStdString();
    keptTicked = misc->GetCheckBox(DRX_SyncCommandTabM::kPreSyncAction)->isChecked();
    misc->GetCheckBox(DRX_SyncCommandTabM::kPreSyncAction)->setChecked(false);
    misc->GetEdit(DRX_SyncCommandTabM::kPreSyncAction)->clear();
    editor->Accept();
    return editor->result();
  });
  window_->EditCommand();

  const std::vector<std::string> boxes = Boxes(ui_);
  ASSERT_EQ(boxes.size(), 1u) << testing::PrintToString(boxes);
  EXPECT_EQ(boxes[0].rfind("Critical|Error|Cannot save sync command - Docs\n\n", 0), 0u) << boxes[0];
  EXPECT_NE(boxes[0].find("may be changed only with the permission"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("Permission to 'Change Server Configuration' has been denied. - limited"), std::string::npos)
      << boxes[0];
  EXPECT_EQ(boxes[0].find("DRX_"), std::string::npos) << "the reasons are shown without their class: " << boxes[0];
  EXPECT_EQ(ui_.Calls("Dialog").size(), 1u);
  EXPECT_EQ(firstResult, 0) << "the editor closed on the refusal";
  EXPECT_EQ(kept, "/bin/true pre");
  EXPECT_TRUE(keptTicked);

  DRX_SyncCommand stored(User());
  ASSERT_TRUE(ServerCommand("Docs", &stored));
  EXPECT_EQ(stored.GetSyncTimeDelta(), 7u);
  EXPECT_EQ(stored.GetExecutePreSyncAction(), 0);
}

// Another administrator deletes the command under the editor, or takes the name of the one
// being added: Save keeps the editor open with the user's edits and says why over it (a
// deleted command no longer exists; a taken name is the server's reason); nothing is made
// again by itself, and Cancel closes the editor.
TEST_F(ConsoleCommandsServer, ASaveOrAddTheServerCannotTakeKeepsTheEditorOpen) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst"), moved = root_.Scratch("moved");
  auto admin = Login();
  ASSERT_NE(admin, nullptr);
  for (const drx_test::EditorMeanwhileCase& c : drx_test::EditorMeanwhileCases(admin.get(), src, dst)) {
    SCOPED_TRACE(c.name);
    if (!c.adding) {
      AddThroughWindow(c.name, src, dst);
      SelectByName(c.name);
    }
    ui_.calls.clear();
    if (c.adding) ui_.dialogs.push_back(TypeName(c.name));
    std::string kept;
    DRX_ReportCapture reports;
    ui_.dialogs.push_back(drx_test::EditorMeanwhileScript(c, src, moved, [this] { return Boxes(ui_); }, &kept));
    if (c.adding) {
      window_->AddCommand();
    } else {
      window_->EditCommand();
    }
    if (c.statusLine.empty()) {
      EXPECT_FALSE(reports.Contains(5, "Cannot get command status for"));
    } else {
      EXPECT_TRUE(reports.Has(5, "DRX_CorvantileCln::EditCommand: " + c.statusLine)) << "the status read's line is missing";
    }
    EXPECT_EQ(ui_.Calls("Dialog").size(), c.adding ? 2u : 1u);
    EXPECT_EQ(kept, moved) << "the user's edit is gone";
    EXPECT_EQ(StoredDest(c.name), c.storedDest);
    u32 exists = 0;
    ASSERT_EQ(admin->IsCommandExists(c.name, &exists), 1);
    EXPECT_EQ(exists, c.storedDest.empty() ? 0u : 1u) << "a command was made again by itself, or lost";
  }
}

// Save applies the user's changes to the command as the server has it then: what another
// administrator changed meanwhile in another field stays.
TEST_F(ConsoleCommandsServer, ASaveKeepsWhatAnotherAdministratorChangedMeanwhile) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst"), moved = root_.Scratch("moved");
  AddThroughWindow("Docs", src, dst);
  u32 id = 0;
  DRX_SyncCommand stored(User());
  ASSERT_TRUE(ServerCommand("Docs", &stored, &id));
  const u32 delta = stored.GetSyncTimeDelta() + 5;
  auto admin = Login();
  ASSERT_NE(admin, nullptr);
  SelectByName("Docs");
  ui_.dialogs.push_back([&](QDialog* dialog) {
    auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
    DRX_SyncCommand other(User());
    EXPECT_EQ(admin->GetCommand(id, &other), 1);
    other.SetSyncTimeDelta(delta);
    EXPECT_EQ(admin->SetCommand(id, &other), 1);
    DirsInput(editor)->GetDestEdit()->setText(QString::fromStdString(moved));
    editor->Accept();
    return editor->result();
  });
  window_->EditCommand();
  EXPECT_EQ(StoredDest("Docs"), moved);
  DRX_SyncCommand after(User());
  ASSERT_TRUE(ServerCommand("Docs", &after));
  EXPECT_EQ(after.GetSyncTimeDelta(), delta) << "the other administrator's change is lost";
}

// The server stops while the editor is open, then while the options dialog is: Save and OK
// keep the dialog open with the user's edits and say that the connection is being restored;
// once the timer has connected again, the user's next Save or OK stores the change.
TEST_F(ConsoleCommandsServer, SaveAndOkWhileTheServerIsDownKeepTheEditsUntilItIsBack) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst"), moved = root_.Scratch("moved");
  AddThroughWindow("Docs", src, dst);
  DRX_SyncConfigUser* local = window_->GetLocalUserConfig();
  ASSERT_TRUE(local->SetConnectHostName("127.0.0.1") && local->SetConnectUserName(corvans_test::kServerUser) &&
              local->SetConnectPassword(corvans_test::kServerPassword));
  local->SetConnectControlPort(port_);
  drx_test::TickTimer ticks(window_.get());
  const std::vector<std::string> unsavedCommand = {drx_test::ConsoleUnsavedBox(window_.get(), "Cannot save sync command - Docs")};
  const std::vector<std::string> unsavedOptions = {
      drx_test::ConsoleUnsavedBox(window_.get(), "Cannot save server configuration file")};
  // Stops the server and waits until the console has seen it; starts it again and waits until
  // the console is connected again.
  const auto stop = [this] {
    Stop(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->IsConnected() == 0; }, 60000)) << "the loss was not seen";
  };
  const auto restart = [this] {
    StartServer(ConsoleArgs());
    EXPECT_TRUE(WaitForOutput(server_, "Initialization Completed\n")) << drx_test::ReadAll(server_.errPath);
    EXPECT_TRUE(QTest::qWaitFor([this] { return window_->IsConnected() == 1; }, 60000)) << "not connected again";
  };

  SelectByName("Docs");
  ui_.calls.clear();
  ui_.dialogs.push_back([&](QDialog* dialog) {
    auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
    DirsInput(editor)->GetDestEdit()->setText(QString::fromStdString(moved));
    stop();
    editor->Accept();
    EXPECT_EQ(editor->result(), 0) << "the editor closed";
    EXPECT_EQ(Boxes(ui_), unsavedCommand);
    restart();
    editor->Accept();
    return editor->result();
  });
  window_->EditCommand();
  EXPECT_EQ(StoredDest("Docs"), moved);
  EXPECT_EQ(Boxes(ui_), unsavedCommand);

  ui_.calls.clear();
  ui_.dialogs.push_back([&](QDialog* shown) {
    auto* dialog = static_cast<KRL_OptionsDlg*>(shown);
    dialog->findChild<KRL_NumberSpinBox*>("MaxLogMessage")->SetValue(2345);
    stop();
    dialog->accept();
    EXPECT_EQ(dialog->result(), 0) << "the dialog closed";
    restart();
    dialog->accept();
    return dialog->result();
  });
  window_->AdvancedOptions();
  EXPECT_EQ(Boxes(ui_), unsavedOptions);
  auto admin = Login();
  ASSERT_NE(admin, nullptr);
  KRL_Config product;
  DRX_SyncConfigUser options(&product, nullptr);
  ASSERT_EQ(admin->GetUserConfig(&product, &options), 1);
  EXPECT_EQ(options.GetMaxLogMessage(), 2345u);
}

// An account that may read history and run commands only: its connect makes the server log no
// refusal (the server's error count, which the network manager shows, stays 0), and a save or
// an options OK it may not make names the missing permission over the dialog, also when the
// server's log no longer reports it.
TEST_F(ConsoleCommandsServer, ALimitedAccountConnectsWithoutErrorsAndARefusalNamesThePermission) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  AddThroughWindow("Docs", src, dst);
  auto admin = Login();
  ASSERT_NE(admin, nullptr);
  const u32 errors = corvans_test::ErrorMessageCount(admin.get());
  ASSERT_NE(errors, 0xFFFFFFFFu);
  ASSERT_EQ(LoginAs("runner", "Runner-pw1", KRL_PERM_READ_HISTORY | KRL_PERM_RUN_COMMANDS), 1);
  EXPECT_EQ(corvans_test::ErrorMessageCount(admin.get()), errors) << "the connect made the server log an error";

  SelectByName("Docs");
  ui_.calls.clear();
  ui_.dialogs.push_back([](QDialog* dialog) {
    auto* editor = static_cast<DRX_SyncCommandDlg*>(dialog);
    for (int value : {11, 12}) {
      editor->findChild<QSpinBox*>("SyncTimeDelta")->setValue(value);
      editor->Accept();
    }
    return editor->result();
  });
  window_->EditCommand();
  const std::string refused =
      "Critical|Error|Cannot save sync command - Docs\n\nPermission to 'Edit Commands' has been denied. - runner";
  EXPECT_EQ(Boxes(ui_), (std::vector<std::string>{refused, refused}));

  // The options the account may read but not change: OK says why over the dialog, which stays.
  ui_.calls.clear();
  ui_.dialogs.push_back([](QDialog* shown) {
    shown->findChild<KRL_NumberSpinBox*>("MaxLogMessage")->SetValue(2345);
    shown->accept();
    EXPECT_EQ(shown->result(), 0) << "the refused options closed the dialog";
    return static_cast<int>(QDialog::Rejected);
  });
  window_->AdvancedOptions();
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Critical|Error|Cannot save server configuration file\n\n"
                                                 "Permission to 'Change Server Configuration' has been denied. - runner"});

  // The list's other actions it may not take report the server's reason with their lines.
  const std::string edit = ": Permission to 'Edit Commands' has been denied. - runner";
  const struct {
    Slot slot;
    std::function<void()> script;
    std::string report;
  } actions[] = {
      {&DRX_CorvantileCln::SetCommandActive, {},
       "DRX_CorvantileCln::SetCommandActive: Cannot set command status for - Docs" + edit},
      {&DRX_CorvantileCln::MoveCommandUp, {}, "DRX_CorvantileCln::MoveCommandUp: Cannot move command - Docs" + edit},
      {&DRX_CorvantileCln::CopyCommand, [this] { ui_.dialogs.push_back(TypeName("Docs copy")); },
       "DRX_CorvantileCln::CopyCommand: Cannot copy command - Docs" + edit},
      {&DRX_CorvantileCln::RenameCommand, [this] { ui_.dialogs.push_back(TypeName("Docs renamed")); },
       "DRX_CorvantileCln::RenameCommand: Cannot rename command - Docs" + edit},
      {&DRX_CorvantileCln::DeleteCommand, [this] { ui_.buttons.push_back(QMessageBox::Ok); },
       "DRX_CorvantileCln::DeleteCommand: Cannot delete command - Docs: Permission to 'Delete Commands' has been "
       "denied. - runner"},
  };
  for (const auto& c : actions) {
    SCOPED_TRACE(c.report);
    DRX_ReportCapture reports;
    SelectByName("Docs");
    if (c.script) c.script();
    (window_.get()->*c.slot)();
    EXPECT_EQ(reports.Texts(DRX_LEVEL_ERROR), std::vector<std::string>{c.report});
  }
}

TEST_F(ConsoleCommandsServer, ExportedCommandsImportIntoAnotherServerUnchanged) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  for (const char* name : {"Alpha", "Beta", "Gamma"}) AddThroughWindow(name, src + "/" + name, dst + "/" + name);
  const std::string out = root_.Scratch("export");
  // A link where Beta's file goes: replaced, its target untouched.
  const std::string victim = root_.Scratch("outside") + "/victim.txt";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), (out + "/Beta.xml").c_str()), 0);

  ASSERT_EQ(window_->RefreshCommandList(), 1);
  window_->GetCommandView()->setCurrentItem(window_->GetCommandView()->topLevelItem(0));
  window_->GetCommandView()->selectAll();
  ui_.calls.clear();
  ui_.fileNames.push_back(QString::fromStdString(out));
  window_->ExportCommand();
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Information|Message|Export Successfully Completed"});
  ASSERT_EQ(ui_.Calls("Directory").size(), 1u);
  EXPECT_EQ(ui_.Calls("Directory")[0].title, "Select Destination Directory");
  for (const char* name : {"Alpha", "Beta", "Gamma"}) {
    struct stat info {};
    ASSERT_EQ(lstat((out + "/" + name + ".xml").c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(drx_test::ReadAll(victim), "keep");

  // The second server already has a Beta.
  const u16 second = StartSecondServer();
  ASSERT_NE(second, 0);
  {
    auto client = corvans_test::LoginClient(second);
    ASSERT_NE(client, nullptr);
    std::string failure;
    ASSERT_NE(corvans_test::AddPairCommand(client.get(), "Beta", src + "/other", dst + "/other", &failure),
              DRX_INVALID_ID)
        << failure;
  }
  ASSERT_EQ(ConnectWindow(corvans_test::kServerUser, corvans_test::kServerPassword, second), 1);
  DRX_ReportCapture reports;
  ui_.calls.clear();
  ui_.fileNames.push_back(QString::fromStdString(out + "/Alpha.xml\n" + out + "/Beta.xml\n" + out + "/Gamma.xml"));
  window_->ImportCommand();
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Information|Message|2 Sync Commands Imported"});
  ASSERT_EQ(ui_.Calls("OpenFiles").size(), 1u);
  EXPECT_EQ(ui_.Calls("OpenFiles")[0].title, "Import Sync Commands");
  EXPECT_TRUE(reports.Contains(5, "Duplicate sync command name - Beta"));
  EXPECT_EQ(window_->GetCommandView()->topLevelItemCount(), 3) << "the list is rebuilt with the imported commands";

  // What the second server holds exports to the same files.
  const std::string again = root_.Scratch("again");
  for (const char* name : {"Alpha", "Gamma"}) {
    SCOPED_TRACE(name);
    DRX_SyncCommand imported(User());
    ASSERT_TRUE(ServerCommand(name, &imported, nullptr, second));
    const std::string file = again + "/" + name + ".xml";
    ASSERT_EQ(imported.ExportXml(window_->GetServerProductConfig(), file.c_str()), 1);
    EXPECT_EQ(drx_test::ReadAll(file), drx_test::ReadAll(out + "/" + name + ".xml"));
  }
}

TEST_F(ConsoleCommandsServer, AnExportThatCannotWriteEveryFileSaysHowManyItWrote) {
  const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
  for (const char* name : {"Alpha", "Beta"}) AddThroughWindow(name, src + "/" + name, dst + "/" + name);
  const std::string out = root_.Scratch("export");
  // A directory where Alpha's file would go: the rename over it fails.
  ASSERT_EQ(mkdir((out + "/Alpha.xml").c_str(), 0700), 0);
  ASSERT_EQ(window_->RefreshCommandList(), 1);
  window_->GetCommandView()->setCurrentItem(window_->GetCommandView()->topLevelItem(0));
  window_->GetCommandView()->selectAll();
  ui_.calls.clear();
  DRX_ReportCapture reports;
  ui_.fileNames.push_back(QString::fromStdString(out));
  window_->ExportCommand();
  EXPECT_EQ(Boxes(ui_), std::vector<std::string>{"Warning|Warning|1 of 2 Sync Commands Exported"});
  EXPECT_TRUE(reports.Contains(5, "Cannot export command - Alpha"));
  struct stat info {};
  EXPECT_EQ(lstat((out + "/Beta.xml").c_str(), &info), 0);
}

}  // namespace console_commands_test
