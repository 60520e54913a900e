// Command list: ids that are never given twice, the name checks of add, copy and rename,
// deletion with the command's history and state files, moves, the six sort orders, and the
// record form (round trip, repaired duplicates, a skipped unreadable command, strict reads).

#include "libcore/command/commandlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/config/tests/userconf_fixtures.h"
#include "libcore/state/pairstate.h"

namespace {

using userconf_testing::MakeCommand;
using userconf_testing::MakeRun;
namespace fs = std::filesystem;

// Fixture whose list belongs to user_, so a test can change commands through List() and then look
// at the history and state directory of the same user. Add returns the id of the stored command,
// which the tests use for later lookups.
class CommandListTest : public userconf_testing::UserConfTest {
 protected:
  DRX_SyncCommandList* List() { return user_->GetCommandList(); }
  // The base call is qualified because this two-argument Add hides the base class's; an
  // unqualified call with three arguments would not compile.
  u32 Add(const std::string& name, u32 mode = 0) { return UserConfTest::Add(user_.get(), name, mode); }
  // Walks from head to tail, so the result is the list order. On the way it checks that the name
  // and id held by each list item agree with those of its command. EXPECT is used because ASSERT
  // cannot return from a function that has a result.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (auto* item = List()->GetHead(); item != nullptr; item = item->GetNext()) {
      EXPECT_STREQ(item->GetName(), item->GetData()->GetName());
      EXPECT_EQ(item->GetId(), item->GetData()->GetId());
      names.push_back(item->GetName());
    }
    return names;
  }
};

TEST_F(CommandListTest, AddGivesIdsThatAreNeverReusedAndKeepsTheCallersObject) {
  auto mine = MakeCommand(user_.get(), "Alpha");
  // Preset to 99 so that the 0 expected below proves AddCommand wrote the id, not that the
  // variable merely started at 0.
  u32 id = 99;
  const u32 status = List()->GetCommandsStatus();
  ASSERT_TRUE(List()->AddCommand(mine.get(), &id));
  EXPECT_EQ(id, 0u);
  // Only a difference is checked, because the counter serves to show that the list changed and its
  // step size is not part of the rule.
  EXPECT_NE(List()->GetCommandsStatus(), status);
  DRX_SyncCommand* stored = nullptr;
  ASSERT_TRUE(List()->GetCommand(0u, &stored));
  EXPECT_NE(stored, mine.get());  // a copy: the caller still owns its command
  EXPECT_EQ(stored->GetPairCount(), 1u);
  EXPECT_STREQ(stored->GetPair(0)->GetSource(), "/data/Alpha/src");

  EXPECT_EQ(Add("Beta"), 1u);
  EXPECT_EQ(Add("Gamma"), 2u);
  // Deleting id 1 leaves a gap between 0 and 2. The next command gets 3, one above the last id
  // given, and the gap stays open.
  ASSERT_TRUE(List()->DeleteCommand(1u));
  EXPECT_EQ(Add("Delta"), 3u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alpha", "Gamma", "Delta"}));
  EXPECT_TRUE(List()->GetCommand("Delta", &stored));
  EXPECT_FALSE(List()->GetCommand(static_cast<const char*>(nullptr), &stored));

  // ClearAll is the exception to the rule above: it empties the list and restarts the ids at 0.
  List()->ClearAll();
  EXPECT_EQ(Add("Again"), 0u);
}

TEST_F(CommandListTest, AddRefusesNamesThatCannotNameACommand) {
  ASSERT_EQ(Add("Alpha"), 0u);
  struct Case {
    std::string name;
    const char* report;
  };
  // The dot names are refused as whole names, and separators are refused wherever they stand. The
  // control character 0x07 is shown as a question mark, so the report stays printable.
  const std::vector<Case> cases = {
      {"", "DRX_SyncCommandList::AddCommand: command name is empty."},
      {"a/b", "DRX_SyncCommandList::AddCommand: invalid command name - a/b"},
      {"a\\b", "DRX_SyncCommandList::AddCommand: invalid command name - a\\b"},
      {"bell\x07", "DRX_SyncCommandList::AddCommand: invalid command name - bell?"},
      {".", "DRX_SyncCommandList::AddCommand: invalid command name - ."},
      {"..", "DRX_SyncCommandList::AddCommand: invalid command name - .."},
      {"Alpha", "DRX_SyncCommandList::AddCommand: duplicate command name - Alpha"},
  };
  for (const Case& c : cases) {
    DRX_SyncCommand command(user_.get());
    // SetName accepts all these names, so the refusal that follows comes from AddCommand and not
    // from the command object.
    ASSERT_TRUE(command.SetName(c.name.c_str()));
    DRX_ReportCapture reports;
    u32 id = 77;
    EXPECT_FALSE(List()->AddCommand(&command, &id)) << c.name;
    // A refused add leaves the caller's id variable as it was.
    EXPECT_EQ(id, 77u);
    EXPECT_TRUE(reports.Contains(c.report)) << c.name;
  }
  EXPECT_EQ(List()->Count(), 1u);
  // The refused adds used up no ids: Alpha has 0 and this command gets 1.
  EXPECT_EQ(Add("alpha"), 1u);  // names are case-sensitive
  // A name of 259 characters is still accepted. The record tests cut a longer stored name to this
  // same length.
  EXPECT_EQ(Add(std::string(259, 'n')), 2u);
}

TEST_F(CommandListTest, CopyAndRenameCheckIdsAndNames) {
  const u32 alpha = Add("Alpha");
  Add("Beta");
  DRX_ReportCapture reports;

  // Alpha and Beta hold 0 and 1, so the copy must be given 2. It takes the new name and its own
  // id, while its pair still points at Alpha's directories.
  u32 copy = 0;
  ASSERT_TRUE(List()->CopyCommand(alpha, "Alpha Copy", &copy));
  EXPECT_EQ(copy, 2u);
  DRX_SyncCommand* copied = nullptr;
  ASSERT_TRUE(List()->GetCommand(copy, &copied));
  EXPECT_STREQ(copied->GetName(), "Alpha Copy");
  EXPECT_EQ(copied->GetId(), copy);
  EXPECT_STREQ(copied->GetPair(0)->GetDest(), "/data/Alpha/dst");

  EXPECT_FALSE(List()->CopyCommand(42, "Other", &copy));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Invalid command ID - 42"));
  // The source id is valid here, so the refusal comes from the target name, which Beta already
  // holds.
  EXPECT_FALSE(List()->CopyCommand(alpha, "Beta", &copy));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Duplicate command name - Beta"));
  EXPECT_FALSE(List()->CopyCommand(alpha, "", &copy));
  EXPECT_FALSE(List()->CopyCommand(alpha, "../up", &copy));
  EXPECT_TRUE(reports.Contains("DRX_SyncCommandList::CopyCommand: invalid command name - ../up"));

  // The duplicate check does not leave out the command being renamed, so renaming a command to its
  // present name fails too.
  EXPECT_FALSE(List()->RenameCommand(alpha, "Alpha"));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Duplicate command name - Alpha"));
  EXPECT_FALSE(List()->RenameCommand(9, "Nine"));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Invalid command ID - 9"));
  EXPECT_FALSE(List()->RenameCommand(alpha, "x/y"));
  ASSERT_TRUE(List()->RenameCommand(alpha, "First"));
  EXPECT_FALSE(List()->IsCommandExists("Alpha"));
  // Renaming keeps the command's place at the head, and the refused copies left nothing behind in
  // the list.
  EXPECT_EQ(Names(), (std::vector<std::string>{"First", "Beta", "Alpha Copy"}));
}

TEST_F(CommandListTest, DeleteTakesTheHistoryAndStateFilesOfThatCommandOnly) {
  const u32 keep = Add("Keep", 8);
  const u32 drop = Add("Drop", 8);
  // Both commands get a history entry and a state file, so that deleting one can be seen to spare
  // the other.
  ASSERT_TRUE(user_->GetSyncHistory()->Update(MakeRun(keep, "Keep")));
  ASSERT_TRUE(user_->GetSyncHistory()->Update(MakeRun(drop, "Drop")));

  std::string keepState, dropState;
  u32 status = 0;
  ASSERT_TRUE(user_->GetStateFileName(keep, 0, &status, &keepState));
  ASSERT_TRUE(user_->GetStateFileName(drop, 0, &status, &dropState));
  userconf_testing::WriteAll(keepState, "state");
  userconf_testing::WriteAll(dropState, "state");
  // This name is built with 7 and 1, unlike the file GetStateFileName reported above. Deletion
  // therefore has to find the files by the command's id instead of removing just that one.
  const std::string dropNew = DRX_SyncPairState::GetStateFileName(user_->GetStateDirectory(), drop, 7, 1);
  const std::string dropKept =
      DRX_SyncKeptEdits::GetFileName(user_->GetStateDirectory(), DRX_SyncPairState::GetStateKey(drop), 2);
  // Starts with drop's id, 1, written as 0001, but has an extra ending. It must survive, so a
  // match on the beginning of a file name would delete too much.
  const std::string similar = std::string(user_->GetStateDirectory()) + "/0001_0000_last_state.bin.keep";
  userconf_testing::WriteAll(dropNew, "state");
  userconf_testing::WriteAll(dropKept, "kept edits");
  userconf_testing::WriteAll(similar, "not a state file");

  ASSERT_TRUE(List()->DeleteCommand(drop));
  EXPECT_EQ(user_->GetSyncHistory()->GetCommandHistory(drop), nullptr);
  EXPECT_NE(user_->GetSyncHistory()->GetCommandHistory(keep), nullptr);
  EXPECT_FALSE(fs::exists(dropState));
  EXPECT_FALSE(fs::exists(dropNew));
  EXPECT_FALSE(fs::exists(dropKept));
  EXPECT_TRUE(fs::exists(keepState));
  EXPECT_TRUE(fs::exists(similar));

  DRX_ReportCapture reports;
  // The command is already gone, so a second delete by id fails with a report instead of passing
  // silently.
  EXPECT_FALSE(List()->DeleteCommand(drop));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Invalid command ID - 1"));
  EXPECT_FALSE(List()->DeleteCommand("Nobody"));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "Invalid command name - Nobody"));
  // Deleting by name reaches the same result as deleting by id and leaves the list empty.
  ASSERT_TRUE(List()->DeleteCommand("Keep"));
  EXPECT_EQ(List()->Count(), 0u);
}

TEST_F(CommandListTest, MovesChangeTheCounterEvenAtTheEnds) {
  Add("A");
  Add("B");
  const u32 c = Add("C");
  u32 status = List()->GetCommandsStatus();
  // Id 0 is A, which is already at the head. The call still succeeds and changes the counter
  // although the order stays the same.
  EXPECT_TRUE(List()->MoveCommandUp(0u));  // already first
  EXPECT_NE(List()->GetCommandsStatus(), status);
  // Starting from A B C, moving C up gives A C B, and moving A down then gives C A B.
  EXPECT_TRUE(List()->MoveCommandUp(c));
  EXPECT_TRUE(List()->MoveCommandDown("A"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_TRUE(List()->MoveCommandDown("B"));  // already last

  DRX_ReportCapture reports;
  status = List()->GetCommandsStatus();
  // An unknown id or name makes a move return false without touching the counter. Unlike delete,
  // copy and rename, it also reports nothing, which the empty record list confirms.
  EXPECT_FALSE(List()->MoveCommandUp(17u));
  EXPECT_FALSE(List()->MoveCommandDown("Z"));
  EXPECT_EQ(List()->GetCommandsStatus(), status);
  EXPECT_TRUE(reports.Records().empty());
}

TEST_F(CommandListTest, SortOrdersByNameStopTimeAndSpaceKeepingIds) {
  struct Row {
    const char* name;
    u64 stop;
    u64 space;
  };
  // Stop times and spaces run in opposite directions: beta has the latest stop and the least
  // space, Zeta the earliest stop and the most space.
  const Row rows[] = {{"beta", 300, 10}, {"Zeta", 100, 30}, {"alpha", 200, 20}};
  for (const Row& row : rows) {
    DRX_SyncCommand* command = nullptr;
    // The values are set through the pointer to the stored command, since AddCommand keeps a copy
    // and changes to the caller's object would not reach the list.
    ASSERT_TRUE(List()->GetCommand(Add(row.name), &command));
    command->SetAbsStopTime(row.stop);
    command->SetTotalSpace(row.space);
  }
  const std::vector<std::pair<u32, std::vector<std::string>>> orders = {
      {DRX_SORT_NAME_ASC, {"Zeta", "alpha", "beta"}},  // byte order: capitals first
      {DRX_SORT_NAME_DESC, {"beta", "alpha", "Zeta"}},
      {DRX_SORT_STOP_TIME_ASC, {"Zeta", "alpha", "beta"}},
      {DRX_SORT_STOP_TIME_DESC, {"beta", "alpha", "Zeta"}},
      {DRX_SORT_SPACE_ASC, {"beta", "alpha", "Zeta"}},
      {DRX_SORT_SPACE_DESC, {"Zeta", "alpha", "beta"}},
  };
  // Each sort starts from the order the one before it left, so the expected result must not depend
  // on the order of insertion.
  for (const auto& [mode, expected] : orders) {
    ASSERT_TRUE(List()->Sort(mode)) << mode;
    EXPECT_EQ(Names(), expected) << "mode " << mode;
  }
  DRX_SyncCommand* command = nullptr;
  ASSERT_TRUE(List()->GetCommand("beta", &command));
  // beta was added first and now stands last, yet it still has id 0: sorting moves commands
  // without renumbering them.
  EXPECT_EQ(command->GetId(), 0u);

  DRX_ReportCapture reports;
  EXPECT_FALSE(List()->Sort(9));
  EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, "DRX_SyncCommandList::Sort: invalid sorting mode - 9"));
  DRX_SyncCommandList single(user_.get());
  ASSERT_TRUE(single.AddCommand(command, nullptr));
  // With a single command there is nothing to order, and Sort succeeds even for mode 9, which the
  // longer list has just refused.
  EXPECT_TRUE(single.Sort(9));
}

TEST_F(CommandListTest, RecordRoundTripKeepsOrderIdsAndContent) {
  Add("One");
  Add("Two", 8);
  Add("Three");
  // Leaves Two with id 1 and Three with id 2, then puts Three first. The order now differs from
  // the id order, so the record has to carry both.
  ASSERT_TRUE(List()->DeleteCommand(0u));
  ASSERT_TRUE(List()->MoveCommandUp(2u));
  DRX_SyncCommand* two = nullptr;
  ASSERT_TRUE(List()->GetCommand(1u, &two));
  two->SetShortcut("Ctrl+2");
  two->SetTimeSync(1);

  DRX_ConfigObj record("CommandList");
  ASSERT_TRUE(List()->Serialize(&record));
  ASSERT_EQ(record.GetFieldCount(), 2u);
  EXPECT_STREQ(record.GetHead()->GetName(), "Three");

  auto other = NewUser();
  DRX_SyncCommandList* copy = other->GetCommandList();
  ASSERT_TRUE(copy->Deserialize(&record));
  DRX_ConfigObj again("CommandList");
  ASSERT_TRUE(copy->Serialize(&again));
  // Writing the loaded list again must give an equal record, which covers the order, the ids and
  // the content of the commands in one comparison.
  EXPECT_TRUE(record.Compare(&again));
  // The next id is one above the highest stored id, 2, even though the last command in the record
  // has id 1.
  EXPECT_EQ(copy->GetNextCommandId(), 3u);
  DRX_SyncCommand* found = nullptr;
  ASSERT_TRUE(copy->GetCommandByKey("Ctrl+2", &found));
  EXPECT_EQ(found->GetId(), 1u);
  EXPECT_FALSE(copy->GetCommandByKey("", &found));
  // Only Two has timed sync switched on, so one of the two commands counts as scheduled.
  EXPECT_EQ(copy->GetScheduledCommandCount(), 1u);

  DRX_SyncCommandList third(other.get());
  // SetContent fills a list directly from another list, without a record in between.
  ASSERT_TRUE(third.SetContent(List()));
  EXPECT_EQ(third.Count(), 2u);
}

TEST_F(CommandListTest, LoadingRepairsIdsAndNamesAndSkipsOnlyAnUnreadableCommand) {
  Add("A");
  Add("B");
  Add("C");
  Add("D");
  DRX_ConfigObj record("CommandList");
  ASSERT_TRUE(List()->Serialize(&record));
  // Finds a field by the position of its command in the record, so it keeps working while the
  // tests change names and ids. It returns a pointer into the record, and a SetValue on it alters
  // what is loaded later.
  auto field = [&](u32 pos, const char* key) {
    DRX_ConfigObj* child = static_cast<DRX_ConfigObj*>(record.GetFieldList()->GetHead());
    for (u32 i = 0; i < pos; ++i) child = static_cast<DRX_ConfigObj*>(child->GetNext());
    DRX_Field* found = nullptr;
    EXPECT_TRUE(child->GetFieldByName(key, &found)) << key;
    return found;
  };
  // The stored ids become 4, 7, 4 and 3, as D keeps the 3 it was given when it was added.
  field(0, "Id")->SetValue(4);
  field(1, "Id")->SetValue(7);
  field(2, "Id")->SetValue(4);     // a duplicate of the first
  field(3, "Name")->SetValue("");   // no name
  DRX_ConfigObj* bad = static_cast<DRX_ConfigObj*>(record.GetFieldList()->GetHead()->GetNext());
  DRX_ConfigObj* rules = nullptr;
  ASSERT_TRUE(bad->GetField("Rules", &rules));
  DRX_Field* ruleType = nullptr;  // B's rules cannot be read: B is skipped
  // Either branch leaves 999 as the stored rule type, whether or not the rules were written with
  // that key.
  if (rules->GetFieldByName("RuleType", &ruleType)) {
    ruleType->SetValue(999);
  } else {
    rules->AddField("RuleType", 999u);
  }

  {
    // A strict read refuses the first problem and changes nothing.
    char message[DRX_SYNC_MESSAGE_SIZE] = "";
    DRX_ReportCapture reports;
    const u32 before = List()->Count();
    EXPECT_FALSE(List()->Deserialize(&record, DRX_READ_STRICT, message, sizeof(message)));
    EXPECT_EQ(List()->Count(), before);
    EXPECT_NE(std::string(message), "");
  }

  DRX_ReportCapture reports;
  ASSERT_TRUE(List()->Deserialize(&record));
  // B is dropped and the others keep their order. D had no name and is named after its id, 3.
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C", "Command 3"}));
  std::vector<u32> ids;
  for (auto* item = List()->GetHead(); item != nullptr; item = item->GetNext()) ids.push_back(item->GetId());
  // A keeps 4; C's duplicate 4 becomes 8 (above the record's 7, which B held).
  EXPECT_EQ(ids, (std::vector<u32>{4, 8, 3}));
  // The highest id in use is now C's 8, so the next command gets 9.
  EXPECT_EQ(List()->GetNextCommandId(), 9u);
  EXPECT_TRUE(reports.Contains("duplicate command ID 4 of C - given ID 8"));
  // The 1 in this report is B's position in the record counted from 0, not its id, which is 7
  // there.
  EXPECT_TRUE(reports.Contains("Cannot read sync command 1 (B) - skipped"));
  EXPECT_TRUE(reports.Contains("without a name - named Command 3"));
}

TEST_F(CommandListTest, StrictLoadRefusesDuplicateIds) {
  Add("A");
  Add("B");
  DRX_ConfigObj record("CommandList");
  ASSERT_TRUE(List()->Serialize(&record));
  DRX_Field* id = nullptr;
  ASSERT_TRUE(static_cast<DRX_ConfigObj*>(record.GetHead()->GetNext())->GetFieldByName("Id", &id));
  // B's stored id changes from 1 to 0, the id that A already has.
  id->SetValue(0);
  DRX_SyncCommandList fresh(user_.get());
  char message[DRX_SYNC_MESSAGE_SIZE] = "";
  DRX_ReportCapture reports;
  EXPECT_FALSE(fresh.Deserialize(&record, DRX_READ_STRICT, message, sizeof(message)));
  EXPECT_STREQ(message, "Duplicate command ID - 0");
  // A comes before the duplicate and is readable by itself, but a failed strict read must not
  // leave it in the list.
  EXPECT_EQ(fresh.Count(), 0u);
}

TEST_F(CommandListTest, StatusFlagsAndCounts) {
  Add("A");
  Add("B");
  DRX_SyncCommand* a = nullptr;
  ASSERT_TRUE(List()->GetCommand("A", &a));
  // Only A gets the running and monitor flags. B stays as it was added, so each count below must
  // be exactly 1.
  a->SetRunning(1);
  a->SetMonitorActive(1);
  a->SetEnableMonitor(1);
  EXPECT_EQ(List()->GetRunningCommandCount(), 1u);
  EXPECT_EQ(List()->GetRealTimeCommandCount(), 1u);
  const u32 status = List()->GetCommandsStatus();
  // Sets the status of the commands themselves. Despite the matching names, GetCommandsStatus
  // returns the change counter, not this value.
  ASSERT_TRUE(List()->SetCommandsStatus(DRX_COMMAND_PASSIVE));
  EXPECT_FALSE(List()->SetCommandsStatus(2));
  ASSERT_TRUE(List()->ResetCommandsStatus());
  // Neither setting the status nor resetting the run state moved the counter, so code that watches
  // it sees no change from these calls.
  EXPECT_EQ(List()->GetCommandsStatus(), status);
  EXPECT_EQ(List()->GetRunningCommandCount(), 0u);
  EXPECT_FALSE(a->IsMonitorActive());
  // The reset cleared the running and monitor state but left the passive status that was set
  // before it.
  EXPECT_EQ(a->GetCommandStatus(), DRX_COMMAND_PASSIVE);
}

}  // namespace
