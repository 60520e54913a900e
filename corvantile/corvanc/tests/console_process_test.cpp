// The console's process actions against the scripted agent: which requests each slot sends
// for which rows, the selection messages, the preview and progress launchers (the update lock
// held while their dialogs run, released on every way out), and the refused rows reported;
// against the real server, the run actions of a login that may not run commands.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QMessageBox>
#include <QTreeWidget>

#include <functional>
#include <string>
#include <vector>

#include "corvanc/drx_corvantilecln.h"
#include "corvanc/drx_synccmdview.h"
#include "corvanc/drx_syncprocessdlg.h"
#include "corvanc/tests/console_test_util.h"
#include "libbase/testing/report_capture.h"
#include "libcore/protocol/commandstatus.h"
#include "libkrlui/krl_widgets.h"
#include "libpanes/drx_clientpreviewdlg.h"
#include "libpanes/drx_clientprocessdlg.h"

namespace console_process_test {

using Slot = void (DRX_CorvantileCln::*)();

// The value starts at 0xFFFFFFFF and not at 0, because 0 is a real ProcMode in these tests (the
// preview scan). A field that GetField leaves unwritten thus cannot pass for mode 0.
u32 Number(DRX_ConfigObj& record, const char* field) {
  u32 value = 0xFFFFFFFFu;
  record.GetField(field, &value);
  return value;
}

// The window runs against scripted answers that tell one shared run state, run_. A test sets that
// state, queues the dialog or button answers, calls a slot, then compares the recorded requests,
// dialogs and reports. Queues come before the slot because the slot runs its dialogs before it
// returns.
class ConsoleProcess : public drx_test::ConsoleAgentTest {
 protected:
  void SetUp() override {
    ConsoleAgentTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before the window is used.
    if (HasFatalFailure()) return;
    // The tests take ids_[n] to be the command in row n of the view, so these three are added in
    // the order the rows are expected in.
    ids_ = {AddServerCommand("Alpha"), AddServerCommand("Beta – β"), AddServerCommand("Gamma")};
    // The answers are in place before the connection, so that status requests made while
    // connecting or refreshing already get them.
    ScriptRuns();
    if (window_->GetCommandView() == nullptr) window_->CreateCommandView();
    ConnectOrFail();
    ASSERT_EQ(window_->RefreshCommandList(), 1);
    view_ = window_->GetCommandView();
    ASSERT_EQ(view_->topLevelItemCount(), 3);
    // Connecting and refreshing send requests of their own. Forgetting them here lets the tests
    // compare exact counts, such as no StartCommand at all.
    ClearCalls();
  }

  // The command's run as GetCommandStatus and GetCommandStatusFull tell it; the command the
  // preview loads; the progress dialog's labels.
  void ScriptRuns() {
    Answer("GetCommandStatus", [this](DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent*) {
      u32 mode = 0;
      // The request chooses the status mode, and DRX_WriteCommandStatus writes the record for it.
      // The lock covers just the read of run_, not the building of the reply.
      in->GetField("Mode", &mode);
      auto* record = new DRX_ConfigObj("StatusObj");
      {
        auto lock = Lock();
        DRX_WriteCommandStatus(run_, mode, record);
      }
      // Whatever the reply already holds under this name goes first, so that it carries the new
      // record alone. The reply takes the record over, which is why it is not deleted here.
      out->DeleteField("StatusObj");
      out->AddField(record);
      return 1;
    });
    Answer("GetCommandStatusFull", [this](DRX_ConfigObj*, DRX_ConfigObj* out, DRX_NetServerAgent*) {
      // The lock is taken before the list is built, because the list itself copies S, B and A out
      // of run_. The three values therefore belong to the same moment.
      auto lock = Lock();
      for (const auto& [name, value] : {std::pair<const char*, u32>{"SessionId", run_.S}, {"ProcMode", run_.B},
                                        {"ProcStatus", run_.A}, {"PerfMode", 0}, {"Progress", 0xFFFFFFFFu},
                                        {"ErrorCount", 0}}) {
        out->DeleteField(name);
        out->AddField(name, value);
      }
      return 1;
    });
    // A start makes the run active in its mode, as the server does.
    Answer("StartCommand", [this](DRX_ConfigObj* in, DRX_ConfigObj*, DRX_NetServerAgent*) {
      auto lock = Lock();
      // A start counts as a new session. After SetRun(12, 1), a start with ProcMode 0 leaves S at
      // 4, A at 11 and B at 0, and the next status request tells exactly that.
      ++run_.S;
      run_.A = 11;
      run_.B = Number(*in, "ProcMode");
      return 1;
    });
    Answer("GetCommandObj", [this](DRX_ConfigObj* in, DRX_ConfigObj* out, DRX_NetServerAgent*) {
      u32 id = 0;
      in->GetField("CommandId", &id);
      auto* record = new DRX_ConfigObj("CommandObj");
      auto lock = Lock();
      DRX_SyncCommand* command = nullptr;
      // GetCommand comes first in the condition, so Serialize is reached only with a command that
      // was found. On either failure the record has not been handed to the reply and must be
      // deleted here; the 0 tells the caller that the request was refused.
      if (!ServerUser()->GetCommandList()->GetCommand(id, &command) || !command->Serialize(record)) {
        delete record;
        return 0;
      }
      out->DeleteField("CommandObj");
      out->AddField(record);
      return 1;
    });
  }
  // Drops a test's own answer of an operation: the scripted runs answer again.
  void Unfail(const std::string& op) {
    // Restore removes the test's answer, and ScriptRuns then registers its four answers again,
    // whichever operation was named. The state in run_ stays as it is, so a following round still
    // needs its own SetRun if it depends on one.
    Restore(op);
    ScriptRuns();
  }
  // The statuses used by the tests are 1 for an ended run, 10 for a command that never ran, 11 for
  // a running one and 12 for a paused one. The lock is needed because the scripted answers read
  // run_ under it.
  void SetRun(u32 status, u32 mode) {
    auto lock = Lock();
    run_.S = 3;
    run_.A = status;
    run_.B = mode;
    run_.E = "Idle";
  }

  // Makes the first row current and selects exactly the rows given (none: the current row
  // stays unselected).
  void Select(std::vector<int> rows) {
    // setCurrentItem may select the row as well, depending on the view's selection mode. Clearing
    // the selection must therefore follow it, or Select({}) would leave row 0 selected.
    view_->setCurrentItem(view_->topLevelItem(rows.empty() ? 0 : rows[0]));
    view_->clearSelection();
    for (int row : rows) view_->topLevelItem(row)->setSelected(true);
  }
  // The inputs of every call of an operation, as (CommandId, ProcMode, StartMode) where present.
  std::vector<std::vector<u32>> Sent(const std::string& op) {
    std::vector<std::vector<u32>> sent;
    for (DRX_ConfigObj& call : Inputs(op)) {
      // The length of the result tells which fields were sent: an ordinary start gives {id, 1, 1},
      // a pause just {id}. A mode sent by mistake with a pause thus breaks the comparison. With
      // one of the two modes alone, the result does not show which it was.
      std::vector<u32> fields = {Number(call, "CommandId")};
      if (call.IsFieldExists("ProcMode")) fields.push_back(Number(call, "ProcMode"));
      if (call.IsFieldExists("StartMode")) fields.push_back(Number(call, "StartMode"));
      sent.push_back(fields);
    }
    return sent;
  }
  // A scripted dialog answer that records the dialog's kind and the update lock inside it.
  std::function<int(QDialog*)> Watch(int result) {
    // The returned function runs while the launcher is inside its dialog, so the lock count it
    // stores is the one held at that moment. The result given is what the launcher gets as the
    // dialog's outcome, for instance 1 for an accepted preview.
    return [this, result](QDialog* dialog) {
      seen_.push_back({dialog->metaObject()->className(), window_->GetUpdateLockCount(), dialog->windowTitle()});
      if (auto* progress = dynamic_cast<DRX_SyncProcessDlg*>(dialog)) {
        // isHidden tells whether the bar itself was hidden. isVisible would also be false whenever
        // the dialog around it is not on the screen. Preview dialogs add nothing here, so this
        // list can be shorter than seen_.
        progress_bar_shown_.push_back(!progress->GetProgressBar()->isHidden());
      }
      return result;
    };
  }

  struct Seen {
    std::string kind;
    int lockCount;
    QString title;
  };
  std::vector<u32> ids_;
  DRX_SyncCmdView* view_ = nullptr;
  tagDRX_SYNC_COMMAND_STATUS run_;  // guarded by Lock()
  std::vector<Seen> seen_;
  std::vector<bool> progress_bar_shown_;
  DRX_ReportCapture reports_;
};

TEST_F(ConsoleProcess, WithoutASelectedRowEachSlotSaysWhatToSelect) {
  // CommandClicked takes an item and a column and does not fit the Slot type, so its case has a
  // null slot and is called by hand below.
  const struct {
    const char* slot;
    Slot run;
    const char* message;  // null: nothing is shown
  } cases[] = {
      {"StartCommand", &DRX_CorvantileCln::StartCommand, "Select one or more file sync commands to start."},
      {"BatchStart", &DRX_CorvantileCln::BatchStart, "Select one or more file sync commands to start."},
      {"PauseCommand", &DRX_CorvantileCln::PauseCommand, "Select one or more commands to pause."},
      {"StopCommand", &DRX_CorvantileCln::StopCommand, "Select one or more commands to stop."},
      {"SyncPreview", &DRX_CorvantileCln::SyncPreview, "Select a file synchronization command."},
      {"CommandClicked", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    // A current row is not a selected row. The second pass proves that the slots go by the
    // selection and do not fall back on the current row.
    for (bool currentRow : {false, true}) {  // no current row; a current row not selected
      ui_.calls.clear();
      if (currentRow) {
        Select({});
      } else {
        view_->setCurrentItem(nullptr);
        view_->clearSelection();
      }
      if (c.run != nullptr) {
        (window_.get()->*c.run)();
      } else {
        window_->CommandClicked(nullptr, 0);
      }
      if (c.message == nullptr) {
        EXPECT_TRUE(ui_.calls.empty());
      } else {
        ASSERT_EQ(ui_.calls.size(), 1u);
        EXPECT_EQ(ui_.calls[0].kind, "Information");
        EXPECT_EQ(ui_.calls[0].title, "Message");
        EXPECT_EQ(ui_.calls[0].text, c.message);
      }
    }
  }
  // The calls are not cleared between the cases, so this one check at the end covers all twelve
  // runs, six slots in two states.
  for (const char* op : {"StartCommand", "PauseCommand", "StopCommand", "GetCommandStatus"}) EXPECT_EQ(Count(op), 0u) << op;
}

TEST_F(ConsoleProcess, StartOfOneRowOpensItsProgressAndOfThreeRowsNone) {
  SetRun(11, 1);
  // The started round has to come first: reports_ is not cleared between the rounds, and the
  // refusal's report would otherwise still be found in the started one.
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "started");
    ClearCalls();
    seen_.clear();
    progress_bar_shown_.clear();
    if (refused) Fail("StartCommand");
    ui_.dialogs.push_back(Watch(0));
    Select({1});
    window_->StartCommand();
    // A refused request is recorded too, so both rounds expect the same call: ProcMode 1 and
    // StartMode 1. A batch start differs in sending StartMode 0.
    EXPECT_EQ(Sent("StartCommand"), (std::vector<std::vector<u32>>{{ids_[1], 1, 1}}));
    // The progress of the one command opens also when the server refused the start.
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].kind, "DRX_SyncProcessDlg");
    EXPECT_EQ(seen_[0].lockCount, 1);
    EXPECT_EQ(seen_[0].title, QString::fromUtf8("Beta – β"));
    // The bar is hidden in the progress of an ordinary start, while the progress after an accepted
    // preview shows it.
    EXPECT_EQ(progress_bar_shown_, std::vector<bool>{false});
    EXPECT_EQ(window_->GetUpdateLockCount(), 0);
    EXPECT_EQ(reports_.Contains(5, "Cannot start file sync command - Beta – β"), refused);
    EXPECT_GE(Count("GetCommandStatusList"), 1u) << "the rows are refreshed";
    EXPECT_TRUE(view_->GetSelectedRows().empty());
    Unfail("StartCommand");
  }

  ClearCalls();
  seen_.clear();
  ui_.calls.clear();
  // Row 2 is made current and the rows are named out of order, so that the expected order 0, 1, 2
  // can only come from the list and not from the selecting.
  Select({2, 0, 1});
  window_->StartCommand();
  EXPECT_EQ(Sent("StartCommand"),
            (std::vector<std::vector<u32>>{{ids_[0], 1, 1}, {ids_[1], 1, 1}, {ids_[2], 1, 1}}))
      << "every selected row, in list order";
  EXPECT_TRUE(ui_.Calls("Dialog").empty());
}

TEST_F(ConsoleProcess, RowActionsGoOnAfterARefusedRow) {
  const struct {
    const char* slot;
    Slot run;
    const char* op;
    // These are appended to the command id. Batch start therefore expects {id, 1, 0} per row,
    // while pause and stop expect {id}.
    std::vector<u32> modes;  // ProcMode and StartMode sent with each row
    const char* refusal;
  } cases[] = {
      {"BatchStart", &DRX_CorvantileCln::BatchStart, "StartCommand", {1, 0},
       "DRX_CorvantileCln::BatchStart: Cannot start file sync command - Beta – β"},
      {"PauseCommand", &DRX_CorvantileCln::PauseCommand, "PauseCommand", {}, "Cannot pause command - Beta – β"},
      {"StopCommand", &DRX_CorvantileCln::StopCommand, "StopCommand", {}, "Cannot stop command - Beta – β"},
  };
  const u32 refusedId = ids_[1];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    ClearCalls();
    reports_.Clear();
    ui_.calls.clear();
    // The middle row is the refused one: the request for the third row then proves that the loop
    // went on after the refusal.
    Answer(c.op, [refusedId](DRX_ConfigObj* in, DRX_ConfigObj*, DRX_NetServerAgent*) {
      return Number(*in, "CommandId") != refusedId ? 1 : 0;
    });
    Select({0, 1, 2});
    (window_.get()->*c.run)();
    std::vector<std::vector<u32>> expected;
    // The refused row is expected as well, since its request was sent before the agent said no.
    for (u32 id : ids_) {
      std::vector<u32> row = {id};
      row.insert(row.end(), c.modes.begin(), c.modes.end());
      expected.push_back(row);
    }
    EXPECT_EQ(Sent(c.op), expected);
    EXPECT_TRUE(reports_.Contains(5, c.refusal));
    // Only the refused row is reported (the agent's threads may report meanwhile at their
    // own levels; the window's reports are errors).
    std::vector<std::string> windowReports;
    for (const auto& [level, text] : reports_.Records()) {
      if (text.starts_with("DRX_CorvantileCln::")) windowReports.push_back(std::to_string(level) + " " + text);
    }
    EXPECT_EQ(windowReports.size(), 1u) << ::testing::PrintToString(windowReports);
    EXPECT_TRUE(ui_.calls.empty()) << "no box, no dialog";
    // One refresh serves the whole action, not one per row.
    EXPECT_EQ(Count("GetCommandStatusList"), 1u);
    EXPECT_TRUE(view_->GetSelectedRows().empty());
    Unfail(c.op);
  }
}

TEST_F(ConsoleProcess, SyncPreviewOfAnActiveCommandAsksBeforeStoppingIt) {
  for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    // This is set again in both rounds, with status 12 making the command active. The StartCommand
    // answer changes run_, so a state left over from an earlier start could not be relied on.
    SetRun(12, 1);
    ClearCalls();
    ui_.calls.clear();
    seen_.clear();
    ui_.buttons.push_back(answer);
    ui_.dialogs.push_back(Watch(0));
    Select({0});
    window_->SyncPreview();
    const auto boxes = ui_.Calls("Warning");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Warning");
    EXPECT_EQ(boxes[0].text, "The selected command is currently active.\nWould you like to stop the command?");
    EXPECT_EQ(boxes[0].buttons, int(QMessageBox::Yes | QMessageBox::No));
    if (answer == QMessageBox::No) {
      EXPECT_EQ(Count("StopCommand"), 0u);
      EXPECT_EQ(Count("StartCommand"), 0u);
      EXPECT_TRUE(seen_.empty());
      // After No the queued dialog answer was not used. It is dropped so that the Yes round does
      // not find it in front of its own.
      ui_.dialogs.clear();
    } else {
      EXPECT_EQ(Sent("StopCommand"), (std::vector<std::vector<u32>>{{ids_[0]}}));
      // ProcMode 0 starts a preview scan, and StartMode is 1 as in an ordinary start.
      EXPECT_EQ(Sent("StartCommand"), (std::vector<std::vector<u32>>{{ids_[0], 0, 1}}));
      ASSERT_EQ(seen_.size(), 1u);
      EXPECT_EQ(seen_[0].kind, "DRX_ClientPreviewDlg");
    }
  }
}

TEST_F(ConsoleProcess, PreviewLauncherHoldsTheLockAndStartsOnlyAnAcceptedList) {
  const struct {
    const char* what;
    int accept;
    const char* failing;  // a request the agent refuses
    std::vector<std::string> dialogs;
    // The leading 0 is a placeholder for the command id, which is filled in further down. {0, 2,
    // 1} thus stands for a start of the third command with ProcMode 2, the run of the accepted
    // list.
    std::vector<std::vector<u32>> starts;  // after the preview scan's own start
    size_t updates;                        // UpdateActions sent
    bool refreshed;                        // the status refresh and a cleared selection
  } cases[] = {
      {"cancelled", 0, nullptr, {"DRX_ClientPreviewDlg"}, {}, 0, true},
      {"accepted", 1, nullptr, {"DRX_ClientPreviewDlg", "DRX_SyncProcessDlg"}, {{0, 2, 1}}, 1, true},
      {"list refused", 1, "UpdateActionsObj", {"DRX_ClientPreviewDlg"}, {}, 1, false},
      {"start refused", 1, "StartCommand", {"DRX_ClientPreviewDlg"}, {{0, 2, 1}}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With an ended run the question about stopping an active command stays out of the way; no
    // button answer is queued for it.
    SetRun(1, 0);
    ClearCalls();
    reports_.Clear();
    seen_.clear();
    progress_bar_shown_.clear();
    ui_.dialogs.push_back(Watch(c.accept));
    // This second answer is for the progress dialog that follows an accepted preview. In the other
    // cases it stays in the queue and is cleared at the end of the round.
    ui_.dialogs.push_back(Watch(0));
    Select({2});
    if (c.failing != nullptr) {
      // The preview scan's own start (mode 0) goes through; the failing request does not.
      Answer(c.failing, [](DRX_ConfigObj* in, DRX_ConfigObj*, DRX_NetServerAgent*) {
        // A request without a ProcMode is refused as well, which is how the one function serves
        // both failing cases. For StartCommand, mode 0 gives 1 and mode 2 gives 0. It also
        // replaces the scripted start, so run_ stays at status 1 in that case.
        return in->IsFieldExists("ProcMode") && Number(*in, "ProcMode") == 0 ? 1 : 0;
      });
    }
    window_->SyncPreview();

    std::vector<std::string> kinds;
    for (const Seen& seen : seen_) {
      kinds.push_back(seen.kind);
      // The count is 1 in the progress dialog too, so the preview's lock and the progress's lock
      // do not add up.
      EXPECT_EQ(seen.lockCount, 1) << seen.kind;
    }
    EXPECT_EQ(kinds, c.dialogs);
    EXPECT_EQ(window_->GetUpdateLockCount(), 0);
    std::vector<std::vector<u32>> starts = {{ids_[2], 0, 1}};
    // The accepted case ends up as {id, 0, 1} followed by {id, 2, 1}: the scan first, then the run
    // of the list.
    for (const auto& start : c.starts) starts.push_back({ids_[2], start[1], start[2]});
    EXPECT_EQ(Sent("StartCommand"), starts);
    // The "start refused" case expects one update as well, because the list goes to the server
    // before the run is started.
    EXPECT_EQ(Count("UpdateActionsObj"), c.updates);
    if (c.dialogs.size() == 2) {
      EXPECT_EQ(progress_bar_shown_, std::vector<bool>{true});
    }
    EXPECT_EQ(Count("GetStatusEx2"), c.refreshed ? 1u : 0u);
    // After a refusal the row stays selected and no refresh is sent; a cancelled preview still
    // gets both.
    EXPECT_EQ(view_->GetSelectedRows().empty(), c.refreshed);
    EXPECT_EQ(reports_.Contains(5, "Gamma"), c.failing != nullptr);
    ui_.dialogs.clear();
    if (c.failing != nullptr) Unfail(c.failing);
  }
}

TEST_F(ConsoleProcess, DoubleClickOpensThePreviewOfAPreviewScanElseTheProgress) {
  const struct {
    u32 status, mode;
    const char* dialog;
  } cases[] = {
      {1, 0, "DRX_ClientPreviewDlg"},  // a preview scan, ended
      {10, 1, "DRX_SyncProcessDlg"},   // never ran
      {11, 2, "DRX_SyncProcessDlg"},   // the accepted preview runs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    // The cases set the last run's mode apart: mode 0 leads to the preview, modes 1 and 2 to the
    // progress.
    SetRun(c.status, c.mode);
    ClearCalls();
    seen_.clear();
    ui_.dialogs.push_back(Watch(0));
    Select({1});
    window_->CommandClicked(view_->topLevelItem(1), 1);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].kind, c.dialog);
    EXPECT_EQ(seen_[0].lockCount, 1);
    // A double click just shows the last run. SyncPreview, in contrast, starts a new scan before
    // its dialog opens.
    EXPECT_EQ(Count("StartCommand"), 0u);
    EXPECT_EQ(window_->GetUpdateLockCount(), 0);
  }

  // A status the server does not give: reported, nothing opens.
  Fail("GetCommandStatus");
  // The earlier clicks filled seen_, so it is emptied to let the check below speak of this click
  // alone. No dialog answer is queued, as none is expected to be used.
  seen_.clear();
  Select({1});
  window_->CommandClicked(view_->topLevelItem(1), 1);
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(reports_.Contains(5, "DRX_CorvantileCln::CommandClicked: Cannot get command status for - Beta – β"));
}

TEST_F(ConsoleProcess, ContextMenuEntriesReachTheirSlots) {
  const struct {
    const char* entry;
    const char* op;
    std::vector<u32> sent;  // after the command id
  } cases[] = {
      {"Batch Start", "StartCommand", {1, 0}},
      {"Pause Command", "PauseCommand", {}},
      {"Stop Command", "StopCommand", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    ClearCalls();
    Select({1});
    // The scripted menu picks its entry by this text, so it must match the menu's wording exactly.
    ui_.menuEntries.push_back(QString::fromUtf8(c.entry));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view_->mapToGlobal(QPoint(5, 5)));
    // The event goes to the viewport, because a scroll area receives its mouse and context menu
    // events through that widget. The expected id is that of the row selected above.
    QApplication::sendEvent(view_->viewport(), &event);
    std::vector<u32> expected = {ids_[1]};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(Sent(c.op), std::vector<std::vector<u32>>{expected});
  }
}

// ---- against the real server ----

// A login that may read but not run commands. Every run action, twice on one connection (the
// server's log keeps only a connection's first refusal), reports its line with the server's
// reason added, and shows one box over the window that asked, listing each refused command
// with that reason. The server account has run a preview scan of "Beta" (its double click
// opens the preview) and paused a run of "Gamma" (the preview's question stops it).
class ConsoleProcessServer : public drx_test::ConsoleServerWindowTest {
 protected:
  // The runs are prepared through a separate session that has the right to start them. The window
  // logs in as the restricted user afterwards, so that the refusals met by the tests come from the
  // window's own login.
  void SetUp() override {
    ConsoleServerWindowTest::SetUp();
    if (HasFatalFailure()) return;
    auto admin = Login();
    ASSERT_NE(admin, nullptr);
    const std::string src = root_.Scratch("src"), dst = root_.Scratch("dst");
    // 150 files at low speed: the run is paused long before it could end.
    corvans_test::MakeTree(src, 150);
    std::string failure;
    for (const char* name : {"Beta", "Gamma"}) {
      // Beta becomes ids_[0] and Gamma ids_[1]. The id is stored before it is checked, so the
      // check looks at the last element.
      ids_.push_back(corvans_test::AddPairCommand(admin.get(), name, src, dst, &failure));
      ASSERT_NE(ids_.back(), DRX_INVALID_ID) << failure;
    }
    DRX_SyncCommand gamma(nullptr);
    // The stored command is read in full first, so that writing it back changes the performance
    // mode and keeps the rest.
    ASSERT_EQ(admin->GetCommand(ids_[1], &gamma), 1);
    gamma.SetPerfMode(2);
    ASSERT_EQ(admin->SetCommand(ids_[1], &gamma), 1);
    ASSERT_EQ(admin->StartCommand(ids_[0], 0, 1), 1);
    tagDRX_SYNC_COMMAND_STATUS scan;
    // The scan has to be over before the tests begin, since Beta's double click relies on a
    // finished preview scan as its last run.
    ASSERT_EQ(corvans_test::WaitRunEnd(admin.get(), ids_[0], &scan, 120000), 1u) << "the preview scan did not end";
    ASSERT_EQ(admin->StartCommand(ids_[1], 1, 1), 1);
    ASSERT_EQ(admin->PauseCommand(ids_[1]), 1);
    ASSERT_EQ(LoginAs("viewer", "Viewer-pw1", KRL_PERM_READ_HISTORY), 1);
    ASSERT_EQ(window_->RefreshCommandList(), 1);
  }
  void Select(const std::vector<const char*>& names) {
    QTreeWidget* list = window_->GetCommandView();
    list->clearSelection();
    bool first = true;
    for (const char* name : names) {
      // Column 1 is searched for the whole name, and exactly one row must match. A failed
      // assertion here leaves just this helper, and the calling test goes on with the selection as
      // it then stands.
      const QList<QTreeWidgetItem*> rows = list->findItems(QString::fromUtf8(name), Qt::MatchExactly, 1);
      ASSERT_EQ(rows.size(), 1) << name;
      // Just the first row is made current. Doing so for a later one could drop the rows already
      // selected, depending on the selection mode.
      if (first) list->setCurrentItem(rows[0]);
      rows[0]->setSelected(true);
      first = false;
    }
  }

  std::vector<u32> ids_;
  DRX_ReportCapture reports_;
};

TEST_F(ConsoleProcessServer, EachRefusedRunActionGivesTheServersReasonEveryTime) {
  const std::string denied = "Permission to 'Run Commands' has been denied. - viewer";
  // A scripted progress dialog that presses one of its buttons.
  const auto progress = [this](void (DRX_ClientProcessDlg::*press)()) {
    // press is captured by value because the returned function runs long after progress has
    // returned, from the loop over the cases. The dialog answer is queued inside it, so that both
    // rounds get a fresh one.
    return [this, press] {
      ui_.dialogs.push_back([press](QDialog* dialog) {
        (static_cast<DRX_ClientProcessDlg*>(dialog)->*press)();
        return static_cast<int>(QDialog::Rejected);
      });
      // The dialog is opened directly by command id, so the two progress cases need no selected
      // row.
      window_->ShowProcessDialog(ids_[0], "Beta");
    };
  };
  // Beta's preview (a double click on its row), then `press` in it.
  const auto preview = [this](std::function<void(DRX_ClientPreviewDlg*)> press) {
    return [this, press] {
      ui_.dialogs.push_back([press](QDialog* dialog) {
        press(static_cast<DRX_ClientPreviewDlg*>(dialog));
        // The dialog's own result is passed on, so the button pressed decides what the launcher
        // does next. The Sync case depends on this: its action list is sent only once the preview
        // counts as accepted.
        return dialog->result();
      });
      // No item is passed, so the click acts on the selected row. That is why the preview cases
      // name Beta in their rows.
      window_->CommandClicked(nullptr, 0);
    };
  };
  const struct {
    const char* action;
    std::vector<const char*> rows;
    std::function<void()> run;
    std::vector<std::string> reports;  // level 5
    std::string box;                   // the last box
  } cases[] = {
      {"Start", {"Beta"}, [this] { window_->StartCommand(); },
       {"DRX_CorvantileCln::StartCommand: Cannot start file sync command - Beta: " + denied},
       "Critical|Error|Cannot start file sync command\n\nBeta: " + denied},
      {"Batch start", {"Beta", "Gamma"}, [this] { window_->BatchStart(); },
       {"DRX_CorvantileCln::BatchStart: Cannot start file sync command - Beta: " + denied,
        "DRX_CorvantileCln::BatchStart: Cannot start file sync command - Gamma: " + denied},
       "Critical|Error|Cannot start file sync command\n\nBeta: " + denied + "\nGamma: " + denied},
      {"Pause", {"Beta"}, [this] { window_->PauseCommand(); },
       {"DRX_CorvantileCln::PauseCommand: Cannot pause command - Beta: " + denied},
       "Critical|Error|Cannot pause command\n\nBeta: " + denied},
      {"Stop", {"Gamma"}, [this] { window_->StopCommand(); },
       {"DRX_CorvantileCln::StopCommand: Cannot stop command - Gamma: " + denied},
       "Critical|Error|Cannot stop command\n\nGamma: " + denied},
      {"Preview", {"Beta"}, [this] { window_->SyncPreview(); },
       {"DRX_CorvantileCln::SyncPreview: Cannot start command - Beta: " + denied},
       "Critical|Error|Cannot start command\n\nBeta: " + denied},
      {"Preview of a paused run, stopped", {"Gamma"},
       [this] {
         // The answer is queued inside the action, as each of the two rounds asks the question
         // once.
         ui_.buttons.push_back(QMessageBox::Yes);
         window_->SyncPreview();
       },
       {"DRX_CorvantileCln::SyncPreview: Cannot stop command - Gamma: " + denied},
       "Critical|Error|Cannot stop command\n\nGamma: " + denied},
      {"Progress Sync", {}, progress(&DRX_ClientProcessDlg::StartProcess),
       {"DRX_SyncProcessDlg::StartProcess: Cannot start command - Beta: " + denied},
       "Critical|Error|Cannot start command\n\nBeta: " + denied},
      {"Progress Stop", {}, progress(&DRX_ClientProcessDlg::StopProcess),
       {"DRX_SyncProcessDlg::StopProcess: Cannot stop command - Beta: " + denied},
       "Critical|Error|Cannot stop command\n\nBeta: " + denied},
      {"Preview's Stop", {"Beta"}, preview([](DRX_ClientPreviewDlg* dialog) { dialog->Stop(); }),
       {"DRX_ClientPreviewDlg::Stop: Cannot stop command - Beta: " + denied},
       "Critical|Error|Cannot stop command\n\nBeta: " + denied},
      {"Preview's Sync", {"Beta"}, preview([](DRX_ClientPreviewDlg* dialog) { dialog->Sync(); }),
       {"DRX_CorvantileInterface::UpdateActions: Cannot set action list (ERR:0) for command - " +
            std::to_string(ids_[0]),
        "DRX_CorvantileCln::ShowPreviewDialog: Cannot update action list for command - Beta: " + denied},
       "Critical|Error|Cannot update action list for command\n\nBeta: " + denied},
  };
  for (int round = 1; round <= 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.action) + ", round " + std::to_string(round));
      // The second round is about repeated refusals on one connection, so a connection lost in
      // between would make it prove nothing.
      ASSERT_EQ(window_->IsConnected(), 1);
      if (!c.rows.empty()) Select(c.rows);
      reports_.Clear();
      ui_.calls.clear();
      c.run();
      // The whole list is compared, so an additional error, or the same errors in another order,
      // fails as well.
      EXPECT_EQ(reports_.Texts(DRX_LEVEL_ERROR), c.reports);
      std::vector<std::string> boxes;
      for (const drx_test::UiCall& call : ui_.calls) {
        // The question about the paused run is a Warning box and is left out here; just the error
        // boxes count towards the one expected.
        if (call.kind == "Critical") boxes.push_back(call.kind + "|" + call.title + "|" + call.text);
      }
      EXPECT_EQ(boxes, std::vector<std::string>{c.box}) << "one box per action";
    }
  }
  tagDRX_SYNC_COMMAND_STATUS status;
  auto admin = Login();
  ASSERT_NE(admin, nullptr);
  ASSERT_EQ(admin->GetCommandStatus(ids_[1], 0, &status), 1);
  // Gamma was the target of refused starts and stops in both rounds. It must still have status 12,
  // read through a new session of the server account and not from what the window believes.
  EXPECT_EQ(status.A, 12u) << "the refused actions changed the paused run";
}

}  // namespace console_process_test
