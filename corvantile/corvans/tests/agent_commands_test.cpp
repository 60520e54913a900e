// The connection agent's command operations through the wire with the real task manager and
// engine runs: the success and refusal texts of every command operation, run control
// (start, pending, pause, resume, stop), the all-command operations, records from clients
// (refused records change nothing; the pre- and post-sync action needs the configuration
// right) and the allowed pair roots.
#include <gtest/gtest.h>

#include <functional>
#include <shared_mutex>

#include "corvans/tests/agent_fixture.h"
#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_permissions.h"

namespace {


// Sends command operations through a connected client and then checks behind the reply: the stored
// command, the task's state in the manager, the captured reports, or the configuration loaded
// again from its file. Commands are added first and then addressed by the ids that Add or AddLong
// returned, while kBad is an id no command has. The helpers read the stored command directly under
// the shared configuration lock, or fetch its status as a client would. Tests that need an active
// task start a long command and keep it running while they try the other calls.
class AgentCommandsTest : public DRX_AgentFixture {
 protected:
  // The stored command's record, for comparisons.
  std::string Stored(u32 id) {
    // GetCommand hands out a pointer to the live command, so the lock is held until the record has
    // been encoded.
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    if (!user_->GetCommand(id, &command)) return "(none)";
    DRX_ConfigObj record("Command");
    command->Serialize(&record);
    std::string encoded;
    // Encoding the whole record lets one comparison cover every field Serialize writes, not just
    // the ones a test thought of.
    record.Encode(&encoded);
    return encoded;
  }
  // Runs read under the lock and returns its result. The callback should return a copy, such as a
  // std::string of the name, because the command pointer is only good while the lock is held. The
  // id must belong to a stored command.
  template <class Read>
  auto ReadCommand(u32 id, Read read) {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    EXPECT_TRUE(user_->GetCommand(id, &command));
    return read(command);
  }
  u32 StatusCode(u32 id) {
    u32 statusId = 0;
    DRX_ConfigObj* raw = nullptr;
    EXPECT_TRUE(client_->GetCommandStatusList(&statusId, &raw));
    DRX_RecordHolder list(raw);
    DRX_ConfigObj* row = nullptr;
    // Rows are keyed by the command id as decimal text. A missing list or row gives a marker
    // value, so the caller's comparison with a task state fails.
    if (list == nullptr || !list->GetField(std::to_string(id).c_str(), &row)) return 0xDEADBEEF;
    return Number(row, "StatusCode");
  }
  std::string FullStatusText(u32 id) {
    u32 n = 0;
    std::string text;
    DRX_ConfigObj* raw = nullptr;
    // Only the text matters here, so one variable takes all the numbers, and the returned record
    // goes into a holder that frees it.
    EXPECT_TRUE(client_->GetCommandStatusFull(id, &n, &n, &n, &text, &n, &n, &n, &raw));
    DRX_RecordHolder values(raw);
    return text;
  }
};

TEST_F(AgentCommandsTest, EveryCommandOperationReportsItsSuccessOrRefusal) {
  // Mode 1 and threshold 7 are set beforehand so that the monitor rows can be shown to keep them.
  const u32 copy = Add("Copy", [](DRX_SyncCommand* command) {
    ASSERT_TRUE(command->SetMonitorMode(1));
    command->SetMonitorThreshold(7);
  });
  const u32 rename = Add("ToRename");
  const u32 doomed = Add("ToDelete");
  u32 out = 0;
  std::string text;
  DRX_ConfigObj* raw = nullptr;
  DRX_ConfigObj actions("Actions");
  // The rows share one server and run in order, so each sees what the earlier ones left. While
  // "Copy" has no task, reading its actions, errors or results and setting the perf mode are
  // refused, but pausing it and setting its priority succeed.
  const DRX_AgentCase cases[] = {
      {"add", [&] { return client_->AddCommand("Fresh", &out); }, 1, 3, "Add Command: Fresh"},
      {"add duplicate", [&] { return client_->AddCommand("Copy", &out); }, 0, 5,
       "DRX_CorvantileAgent::AddCommand: Duplicate command name - Copy"},
      {"copy", [&] { return client_->CopyCommand(copy, "Twin", &out); }, 1, 3, "Copy Command: 'Copy' to 'Twin'"},
      {"copy unknown", [&] { return client_->CopyCommand(kBad, "Twin2", &out); }, 0, 5,
       "DRX_CorvantileAgent::CopyCommand: Invalid command ID - 4242"},
      {"rename", [&] { return client_->RenameCommand(rename, "Renamed"); }, 1, 3,
       "Rename Command: 'ToRename' to 'Renamed'"},
      {"move unknown", [&] { return client_->MoveCommandUp(kBad); }, 0, 0, nullptr},
      {"move", [&] { return client_->MoveCommandDown(copy); }, 1, 0, nullptr},
      {"set status unknown", [&] { return client_->SetCommandStatus(kBad, 1); }, 0, 5,
       "DRX_CorvantileAgent::SetCommandStatus: invalid command ID - 4242"},
      {"delete", [&] { return client_->DeleteCommand(doomed); }, 1, 3, "Delete Command: ToDelete"},
      {"delete unknown", [&] { return client_->DeleteCommand(kBad); }, 0, 5,
       "DRX_CorvantileAgent::DeleteCommand: Invalid command ID - 4242"},
      {"info index", [&] { return client_->GetCommandInfo(99, &out, &text, &out); }, 0, 5,
       "DRX_CorvantileAgent::GetCommandInfo: Invalid command index - 99"},
      {"info name", [&] { return client_->GetCommandInfoByName("nope", &out, &out); }, 0, 5,
       "DRX_CorvantileAgent::GetCommandInfoByName: Invalid command name - nope"},
      {"object unknown", [&] { return client_->GetCommandObj(kBad, &raw); }, 0, 5,
       "DRX_CorvantileAgent::GetCommandObj: Invalid command name - 4242"},
      {"start unknown", [&] { return client_->StartCommand(kBad, 1, 1); }, 0, 5,
       "DRX_CorvantileAgent::StartCommand: Invalid command ID - 4242"},
      {"pause idle", [&] { return client_->PauseCommand(copy); }, 1, 0, nullptr},
      {"actions idle", [&] { return client_->GetActionsObj(copy, 0, 10, &raw); }, 0, 5,
       "DRX_CorvantileAgent::GetActionsObj: Copy - command is not active."},
      {"update actions idle", [&] { return client_->UpdateActionsObj(copy, &actions); }, 0, 5,
       "DRX_CorvantileAgent::UpdateActionsObj: Copy - command is not active."},
      {"errors idle", [&] { return client_->GetCommandErrors(copy, &raw); }, 0, 5,
       "DRX_CorvantileAgent::GetCommandErrors: Copy - command is not active."},
      {"results idle", [&] { return client_->GetCommandResults(copy, &raw); }, 0, 5,
       "DRX_CorvantileAgent::GetCommandResults: Copy - command is not active."},
      {"perf mode idle", [&] { return client_->SetPerfMode(copy, 1); }, 0, 5,
       "DRX_CorvantileAgent::SetPerfMode: Copy - command is not active."},
      {"priority idle", [&] { return client_->SetSyncPriority(copy, 2, 1); }, 1, 0, nullptr},
      {"monitor on", [&] { return client_->EnableCommandMonitor(copy, 0xFFFFFFFF, 0xFFFFFFFF); }, 1, 3,
       "Enable Command Monitor - Copy"},
      {"monitor off", [&] { return client_->DisableCommandMonitor(copy); }, 1, 3, "Disable Command Monitor: Copy"},
      {"timer on", [&] { return client_->EnableCommandTimer(copy, 10, 0); }, 1, 3, "Enable Periodic Sync - Copy"},
      {"timer off", [&] { return client_->DisableCommandTimer(copy); }, 1, 3, "Disable Periodic Sync: Copy"},
      {"schedule bad hour", [&] { return client_->EnableCommandSchedule(copy, 0, 25, 0, 0); }, 0, 0, nullptr},
      {"schedule on", [&] { return client_->EnableCommandSchedule(copy, 2, 1, 2, 3); }, 1, 3,
       "Enable Scheduled Sync - Copy"},
      {"schedule off", [&] { return client_->DisableCommandSchedule(copy); }, 1, 3, "Disable Scheduled Sync - Copy"},
      {"clear history", [&] { return client_->ClearCommandHistory(copy); }, 1, 3, "Clear Command History - Copy"},
      {"history unknown", [&] { return client_->GetCommandHistory(kBad, &raw); }, 0, 5,
       "DRX_CorvantileAgent::GetCommandHistory: Invalid command ID - 4242"},
  };
  RunCases(cases, &raw);

  // What the operations left: monitor settings kept, schedule and priority stored, the
  // list as edited, and all of it saved.
  ReadCommand(copy, [](DRX_SyncCommand* command) {
    EXPECT_EQ(command->GetMonitorMode(), 1u);
    // The "monitor on" row passed 0xFFFFFFFF for mode and threshold, and both kept their stored
    // values, 1 and 7.
    EXPECT_EQ(command->GetMonitorThreshold(), 7u);
    EXPECT_FALSE(command->GetEnableMonitor());
    EXPECT_EQ(command->GetSyncPriority(), 2u);
    // Turning the schedule off keeps its settings: mode 2 and the time 1:02:03 are still there,
    // and the refused hour 25 left nothing behind.
    EXPECT_EQ(command->GetSchedMode(), 2u);
    EXPECT_EQ(command->GetSchedTime()->Hour, 1);
    EXPECT_EQ(command->GetSchedTime()->Second, 3);
    return 0;
  });
  // A separate object loads the file, so the checks below see what was saved and not what the
  // server holds in memory.
  DRX_SyncConfigUser saved(&config_, nullptr);
  ASSERT_TRUE(saved.Init(&config_, nullptr));
  ASSERT_TRUE(saved.LoadConfig(&config_));
  std::vector<std::string> names;
  for (auto* item = saved.GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
    names.emplace_back(item->GetData()->GetName());
  }
  // The list starts as Copy, ToRename, ToDelete, and Fresh and Twin join at the end. Moving Copy
  // down puts it after Renamed, and the delete removes ToDelete, which gives this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Renamed", "Copy", "Fresh", "Twin"}));
  DRX_SyncCommand* stored = nullptr;
  ASSERT_TRUE(saved.GetCommand(copy, &stored));
  EXPECT_EQ(stored->GetSyncPriority(), 2u);

  // A failed login logs the connection out.
  DRX_ConfigObj login("LoginData");
  // The login record is empty and is refused. This comes last because the connection is then
  // logged out, so even a plain count fails.
  EXPECT_FALSE(client_->LoginEx2(&login, &raw));
  EXPECT_FALSE(client_->GetCommandCount(&out));
}

// Every refusal of the command service goes back in the reply as its reason, each time on one
// connection, though the log reports a connection's first refusal only: a client never has to
// read the log (which holds other clients' lines too) to say why.
TEST_F(AgentCommandsTest, EachRefusalCarriesTheServicesReasonInItsReply) {
  Add("Taken");
  const std::string missing = tree_.Path("no-such-source");
  const u32 gone = Add("Gone", [&](DRX_SyncCommand* command) {
    // Add has already given the command a pair, so it is removed first. The new pair has an
    // existing destination, which leaves the missing source as the only ground for refusal.
    command->ClearPairList();
    ASSERT_TRUE(command->AddSyncPair(missing.c_str(), tree_.Dir("gone-dst").c_str(), 0, nullptr));
  });
  u32 out = 0;
  // Saved after both commands were added, so the staged configuration contains "Taken", the
  // command the refused commit names.
  ASSERT_TRUE(client_->SaveConfig("Staged"));
  // A commit whose commands lie outside the allowed roots.
  const auto commitOutsideRoots = [&] {
    const auto roots = [&](const char* setting) {
      // The server's threads read the roots too, so they change under the exclusive lock, which is
      // released before the commit is sent.
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      return config_.SetAllowedRoots(setting);
    };
    // A failure to set the roots gives -1, not 0, so it cannot pass for the refusal the case
    // expects.
    if (!roots(tree_.Dir("allowed").c_str())) return -1;
    const int committed = client_->CommitConfig("Staged", 0xC21);
    // The roots are cleared whatever the commit returned, so the limit does not reach the cases of
    // the next round.
    return roots("") ? committed : -1;
  };
  struct Case {
    const char* what;
    std::function<int()> call;
    std::string reason;
  };
  const Case cases[] = {
      {"a name taken", [&] { return client_->AddCommand("Taken", &out); }, "Duplicate command name - Taken"},
      {"a command gone", [&] { return client_->DeleteCommand(kBad); }, "Invalid command ID - 4242"},
      {"a start the engine refuses", [&] { return client_->StartCommand(gone, 1, 1); },
       "Source directory does not exist - " + missing},
      {"a commit of a configuration that is not there", [&] { return client_->CommitConfig("Nope", 0xC21); },
       "invalid configuration name - Nope"},
      {"a commit the service refuses", commitOutsideRoots,
       "Taken - a directory of the command is outside the allowed roots (AllowedRoots)"},
  };
  // Each call is refused and leaves the server as it was, so the second round expects exactly the
  // same reasons.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (round == 0 ? ", first" : ", again"));
      EXPECT_EQ(c.call(), 0);
      // Read directly after the call, before the next one can bring a reason of its own.
      EXPECT_EQ(client_->GetRefusalReason(), c.reason);
    }
  }
}

TEST_F(AgentCommandsTest, RunControlStartsQueuesPausesResumesAndStops) {
  {
    // The block ends the lock before the first client call. The call is served on another thread,
    // which could otherwise wait for this lock while the test waits for its reply.
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    // With room for one active task, "Short" has to wait for as long as "Long" holds the place.
    user_->SetMaxActiveTasks(1);
  }
  MakeFile("a.txt");
  const u32 running = AddLong("Long");
  const u32 queued = Add("Short");
  DRX_ReportCapture reports;

  ASSERT_TRUE(client_->StartCommand(running, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));
  EXPECT_EQ(manager_->GetTaskState(running), DRX_PROCESS_RUNNING);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Start Command: Long"));
  // The manager's count of handled commands tells a start that did nothing from one that was
  // passed on, since both return success.
  const u32 handled = manager_->GetHandledCommands();
  EXPECT_TRUE(client_->StartCommand(running, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));  // already active
  EXPECT_EQ(manager_->GetHandledCommands(), handled);

  ASSERT_TRUE(client_->StartCommand(queued, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_QUEUED));
  // The waiting state is checked in three places: the manager, the status list and the full status
  // text, which must agree.
  EXPECT_EQ(manager_->GetTaskState(queued), DRX_TASK_PENDING);
  EXPECT_EQ(StatusCode(queued), DRX_TASK_PENDING);
  EXPECT_EQ(FullStatusText(queued), "Sync Operation Is Pending");

  // A running command cannot be deleted; it has to be stopped first.
  EXPECT_FALSE(client_->DeleteCommand(running));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR,
                          DRX_Format("DRX_CorvantileAgent::DeleteCommand: Cannot delete active command: %u", running)));

  ASSERT_TRUE(client_->PauseCommand(running));
  EXPECT_EQ(manager_->GetTaskState(running), DRX_TASK_PAUSED);
  EXPECT_EQ(StatusCode(running), DRX_TASK_PAUSED);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Pause Command: Long"));
  ASSERT_TRUE(client_->StartCommand(running, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));  // resumes
  EXPECT_EQ(manager_->GetTaskState(running), DRX_PROCESS_RUNNING);
  // Starting a paused command continues its task, and the report says Resume where a fresh start
  // says Start.
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Resume Command: Long"));
  // Accepted now because the command has an active task; the first test shows the refusal for an
  // idle one.
  EXPECT_TRUE(client_->SetPerfMode(running, 2));

  ASSERT_TRUE(client_->StopCommand(queued));  // a pending command stops too
  EXPECT_EQ(manager_->GetTaskState(queued), DRX_PROCESS_CANCELED);
  // "Short" is canceled while still waiting, and clients see that as a canceled run.
  EXPECT_EQ(FullStatusText(queued), "Sync Operation Canceled");

  u32 count = 0;
  ASSERT_TRUE(client_->StopAllCommands(&count));
  // Only "Long" is counted, because "Short" was already canceled above.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(manager_->GetTaskState(running), DRX_PROCESS_CANCELED);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Stop Command: Long"));
}

TEST_F(AgentCommandsTest, AllCommandOperationsCountWhatTheyActedOn) {
  MakeFile("a.txt");
  const u32 busy = AddLong("Busy");
  // Command status 0 makes this one passive, which does not keep it out of the start of all
  // commands.
  const u32 passive = Add("Passive", [](DRX_SyncCommand* command) { command->SetCommandStatus(0); });
  const std::string own = tree_.Dir("plain");  // the two runs must not share a destination
  const u32 plain = Add("Plain", [&](DRX_SyncCommand* command) {
    // The pair from Add is dropped and replaced by one with the same source and its own
    // destination.
    ASSERT_TRUE(command->ClearPairList());
    ASSERT_TRUE(command->AddSyncPair(src_.c_str(), own.c_str(), 1, nullptr));
  });
  ASSERT_TRUE(client_->StartCommand(busy, DRX_PROCESS_STREAM_SYNC, DRX_TASK_START_NOW));

  u32 count = 0;
  ASSERT_TRUE(client_->StartAllCommands(DRX_TASK_START_NOW, &count));
  EXPECT_EQ(count, 2u);  // the passive one too; the active one is skipped
  // Both short runs must end before the counts below, which take in active tasks only: the 1 for
  // pause and resume is "Busy" alone.
  ASSERT_TRUE(WaitState(passive, DRX_PROCESS_COMPLETED));
  ASSERT_TRUE(WaitState(plain, DRX_PROCESS_COMPLETED)) << manager_->GetTaskState(plain);

  ASSERT_TRUE(client_->PauseAllCommands(&count));
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(client_->ResumeAllCommands(&count));
  EXPECT_EQ(count, 1u);

  // Deleting all leaves the active command and removes the others with their tasks.
  ASSERT_TRUE(client_->DeleteAllCommands(&count));
  // The two deleted commands are "Passive" and "Plain", both finished by now; "Busy" is still
  // active and stays.
  EXPECT_EQ(count, 2u);
  u32 left = 0;
  ASSERT_TRUE(client_->GetCommandCount(&left));
  EXPECT_EQ(left, 1u);
  // One task left shows that the deleted commands' tasks went with them.
  EXPECT_EQ(manager_->GetTaskList().size(), 1u);
  ASSERT_TRUE(client_->StopAllCommands(&count));
  EXPECT_EQ(count, 1u);
}

TEST_F(AgentCommandsTest, CommandRecordsFromClientsAreCheckedBeforeTheyReplaceTheCommand) {
  const u32 id = Add("Copy");
  const u32 other = Add("Other");
  // Taken before any record is sent, so the comparison shows that a refused record changed no
  // field.
  const std::string before = Stored(id);

  // A bad value refuses the whole record: the name in it does not apply either.
  DRX_RecordHolder bad = EditedRecord(id, "SyncPriority", "9");
  // The new name is valid by itself. If fields were applied one by one, it could be stored before
  // or after the bad priority is refused.
  bad->DeleteField("Name");
  bad->AddField("Name", "Changed");
  EXPECT_FALSE(client_->SetCommandObj(id, bad.get()));
  // Compared inside EXPECT_TRUE, so a failure does not print the encoded records.
  EXPECT_TRUE(Stored(id) == before);

  // Another command's id in the record: the addressed command keeps its id.
  DRX_RecordHolder moved = EditedRecord(id, "Id", std::to_string(other));
  // The new name marks which command took the record, the one addressed by the call or the one
  // whose id stands in it.
  moved->DeleteField("Name");
  moved->AddField("Name", "Moved");
  {
    DRX_ReportCapture reports;
    ASSERT_TRUE(client_->SetCommandObj(id, moved.get()));
    EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Save Command: Moved"));
  }
  EXPECT_EQ(ReadCommand(id, [](DRX_SyncCommand* command) { return std::string(command->GetName()); }), "Moved");
  // Had the id in the record counted, this command would now carry the name "Moved".
  EXPECT_EQ(ReadCommand(other, [](DRX_SyncCommand* command) { return std::string(command->GetName()); }), "Other");
  u32 found = 0, status = 0;
  ASSERT_TRUE(client_->GetCommandInfoByName("Moved", &found, &status));
  // Looking the new name up must lead back to the addressed id, so the id in the record was not
  // taken over.
  EXPECT_EQ(found, id);

  // A new pre-sync action needs the server configuration right besides the edit right.
  DRX_RecordHolder action = EditedRecord(id, "PreSyncAction", "true");
  // This connection may edit commands but lacks the server configuration right, the one numbered
  // 32 in the message below.
  auto editor = ConnectWith(256);
  ASSERT_NE(editor, nullptr);
  {
    DRX_ReportCapture reports;
    // Taken afresh, because the command was renamed since the first copy was made.
    const std::string unchanged = Stored(id);
    EXPECT_FALSE(editor->SetCommandObj(id, action.get()));
    EXPECT_TRUE(
        reports.Has(DRX_LEVEL_ERROR, DRX_Format("Permission to '%s' has been denied.", KRL_GetUserPermissionName(32))));
    EXPECT_TRUE(Stored(id) == unchanged);
  }
  DRX_RecordHolder rename = EditedRecord(id, "Name", "ByEditor");  // no action change: the edit right is enough
  EXPECT_TRUE(editor->SetCommandObj(id, rename.get()));
  // The record refused to the editor is accepted unchanged from a client that has both rights, so
  // the refusal depended on the connection and not on the record.
  EXPECT_TRUE(client_->SetCommandObj(id, action.get()));
  EXPECT_EQ(ReadCommand(id, [](DRX_SyncCommand* command) { return std::string(command->GetPreSyncAction()); }), "true");
}

// Limits the server to one allowed directory, with src_ outside it, and otherwise uses the helpers
// of AgentCommandsTest.
class AgentAllowedRootsTest : public AgentCommandsTest {
 protected:
  // If the roots cannot be set, the fatal failure returns before the base fixture starts the
  // server, and the test body does not run.
  void SetUp() override {
    // Set before the server's threads start.
    ASSERT_TRUE(config_.SetAllowedRoots(tree_.Dir("allowed").c_str()));
    AgentCommandsTest::SetUp();
  }
};

TEST_F(AgentAllowedRootsTest, CommandsPointingOutsideTheRootsAreRefused) {
  const u32 id = Add("Outside");  // its pairs lie outside the allowed root
  const std::string before = Stored(id);
  // Priority 2 is a valid value and the only edit, so the refusal comes from the directories the
  // command already has.
  DRX_RecordHolder record = EditedRecord(id, "SyncPriority", "2");
  DRX_ReportCapture reports;
  EXPECT_FALSE(client_->SetCommandObj(id, record.get()));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_CorvantileAgent::SetCommandObj: Outside - the directory " + src_ +
                                               " is outside the allowed roots (AllowedRoots)"));
  // The refused record did not get its priority in either: the roots are checked before anything
  // is stored.
  EXPECT_TRUE(Stored(id) == before);
  u32 added = 0;
  EXPECT_TRUE(client_->AddCommand("Empty", &added));  // a new command has no pairs yet
}

}  // namespace
