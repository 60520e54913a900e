// The record form of a sync command: key order, a fully set command round-tripping, absent
// keys, bad stored values (repaired with a warning on load, refused in strict reads),
// pair ids, older records and the last-sync record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libbase/testing/report_capture.h"
#include "libcore/command/synccommand.h"
#include "libkrl/krl_configuser.h"

namespace {

// Fixture for the record form of a single command, with no list or user around it. FullySet builds
// a command with settings away from their defaults for the tests of key order and round trip,
// while the other tests start from NewCommand and shape their records by hand. The commands are
// given a pointer to options_; they are locals of the tests, so they are destroyed before the
// fixture and its options.
class CommandRecordTest : public ::testing::Test {
 protected:
  std::unique_ptr<DRX_SyncCommand> NewCommand() { return std::make_unique<DRX_SyncCommand>(&options_); }

  // A command with every stored setting away from its default, each a different value.
  std::unique_ptr<DRX_SyncCommand> FullySet() {
    auto c = NewCommand();
    c->SetId(31);
    c->SetName("All <set> & \"quoted\"");
    // Where a setter reports acceptance, the result is checked here. A refused value would leave
    // the old one in place, and the round trip would then prove less than it seems to.
    EXPECT_EQ(c->SetProcMode(2), 1);
    EXPECT_EQ(c->SetConfigMode(2), 1);
    EXPECT_EQ(c->SetCommandStatus(0), 1);
    c->SetTotalFiles(5000000000ull);  // above 32 bits
    // 2 to the power 40 and, below, 3 times 2 to the power 33 also need more than 32 bits, so a
    // narrowed space field would lose its value.
    c->SetTotalSpace(1ull << 40);
    c->SetFreeDiskSpace(3ull << 33);
    // The four values from 1001 to 1004 differ by one, so keys swapped between neighbouring fields
    // show up when they are read.
    c->SetSyncFiles(1001);
    c->SetSyncSpace(1002);
    c->SetSyncErrors(1003);
    c->SetProcessTime(1004);
    EXPECT_EQ(c->SetSyncPriority(3), 1);
    EXPECT_EQ(c->SetSyncTimeDelta(17), 1);
    c->SetPerfMode(2);
    c->SetFileDelay(51);  // stored apart from the mode
    c->SetCopyMetaData(0x7FFFFF);
    EXPECT_EQ(c->SetStreamCount(9), 1);
    EXPECT_EQ(c->SetScanMode(1), 1);
    EXPECT_EQ(c->SetScanThreads(13), 1);
    c->SetVersionsMode(6);
    c->SetHistoryTasks(44);
    c->SetMaxPreviewActions(55555);
    // The structure is filled by position. Its fourth value, 512, is MemoryAlignment and its last,
    // 11, is SizeVerifyCount. The record writes MemoryAlignment third among these ten keys, so the
    // order of the members and that of the keys must not be mixed up.
    tagDRX_SYNC_PERF_OPTIONS perf{3, 1048576, 16384, 512, 2097152, 7, 1500, 7, 2500, 11};
    EXPECT_EQ(c->SetPerfOptions(&perf), 1);
    c->SetUseFilter(1);
    c->SetFileFilter("*.doc");
    c->SetSaveTaskLog(1);
    c->SetTaskLogDirectory("/logs/tasks");
    // Each nested options object gets one changed field, so its own record inside the command's
    // record is tested as well.
    c->GetTaskLogOptions()->SetHistory(3);
    c->SetSaveSyncLog(1);
    c->SetSyncLogDirectory("/logs/sync");
    c->GetSyncLogOptions()->SetMode(0);
    c->SetSaveErrorLog(1);
    c->SetErrorLogDirectory("/logs/errors");
    c->GetErrorLogOptions()->SetFormat(2);
    c->SetExecutePreSyncAction(1);
    c->SetPreSyncAction("/usr/bin/pre --x");
    c->SetExecutePostSyncAction(1);
    c->SetPostSyncAction("/usr/bin/post");
    c->SetSendErrorNotifications(1);
    c->SetErrorNotificationsAddress("ops@example.org");
    c->GetErrorNotificationsOptions()->SetSubject("Errors");
    c->SetSendStatusNotifications(1);
    c->SetStatusNotificationsAddress("status@example.org");
    c->GetStatusNotificationsOptions()->SetFlags(4);
    c->SetTimeSync(1);
    c->SetTimeValue(45);
    EXPECT_EQ(c->SetTimeUnits(2), 1);
    c->SetSchedSync(1);
    EXPECT_EQ(c->SetSchedMode(5), 1);
    // Hour, minute and second all differ, so parts written or read in the wrong order would be
    // noticed.
    EXPECT_EQ(c->SetSchedTime(6, 7, 8), 1);
    c->SetAbsStartTime(133000000000000000ull);
    // One above the start time, so the two long values cannot be exchanged without notice.
    c->SetAbsStopTime(133000000000000001ull);
    c->SetEnableMonitor(1);
    EXPECT_EQ(c->SetMonitorMode(2), 1);
    c->SetMonitorFlags(0x3);
    c->SetMonitorThreshold(77);
    c->SetCancelAfter(1);
    c->SetCancelTimeValue(19);
    c->SetCancelTimeUnits(2);
    c->GetSpaceTrend()->AddValue(100, 1);
    c->GetSpaceTrend()->AddValue(150, 2);
    DRX_SyncPair* pair = nullptr;
    // The last argument hands back the stored pair, so the changes below reach the command itself.
    // The second pair needs no changes and passes null.
    c->AddSyncPair("/src/one", "/dst/one", 8, &pair);
    pair->SetDest2Mode(9);
    pair->SetDest2("/dst2/one");
    pair->SetRecursive(0);
    c->AddSyncPair("/src/two", "/dst/two", 1, nullptr);
    // Comes last because the entries are made from the pair settings. The command serves as its
    // own finished run, which gives both pairs an entry that matches them.
    c->UpdateLastSync(c.get());
    return c;
  }

  KRL_MgmConfigUser options_{nullptr, nullptr};
};

// Lists the field names from head to tail, so a comparison of the result also checks their order.
std::vector<std::string> ChildNames(DRX_ConfigObj* record) {
  std::vector<std::string> names;
  for (DRX_Field* f = record->GetHead(); f != nullptr; f = f->GetNext()) names.emplace_back(f->GetName());
  return names;
}

TEST_F(CommandRecordTest, KeysAreWrittenInTheirOrderAfterTheBase) {
  auto command = FullySet();
  DRX_ConfigObj record("Command");
  ASSERT_EQ(command->Serialize(&record), 1);
  // The expected order of the command's own keys. Some differ from the setter names:
  // SetFreeDiskSpace is stored as FreeSpace and SetSaveErrorLog as SaveSyncErrorLog. A new key has
  // to be put in its place here and counted in the size check below.
  const std::vector<std::string> own = {
      "ProcMode", "ConfigMode", "CommandStatus", "TotalFiles", "TotalSpace", "FreeSpace", "SyncFiles",
      "SyncSpace", "SyncErrors", "ProcessTime", "SyncPriority", "SyncTimeDelta", "PerfMode", "FileDelay",
      "BlockDelay", "CopyMetaData", "StreamCount", "ScanMode", "ScanThreads", "VersionsMode", "HistoryTasks",
      "MaxPreviewActions", "CopyMode", "BufferSize", "MemoryAlignment", "BlsBufferSize", "LFCopyThreshold",
      "CopyRetryCount", "CopyRetryDelay", "CopyVerifyMode", "SizeVerifyDelay", "SizeVerifyCount", "UseFilter",
      "FileFilter", "SaveTaskLog", "TaskLogDirectory", "TaskLog", "SaveSyncLog", "SyncLogDirectory", "SyncLog",
      "SaveSyncErrorLog", "SyncErrorLogDirectory", "ErrorLog", "ExecutePreSyncAction", "PreSyncAction",
      "ExecutePostSyncAction", "PostSyncAction", "SendErrorNotifications", "ErrorNotificationsAddress",
      "ErrorNotifications", "SendStatusNotifications", "StatusNotificationsAddress", "StatusNotifications",
      "TimeSync", "TimeValue", "TimeUnits", "SchedSync", "SchedMode", "SchedTime", "AbsStartTime", "AbsStopTime",
      "EnableMonitor", "MonitorMode", "MonitorFlags", "MonitorThreshold", "CancelAfter", "CancelTimeValue",
      "CancelTimeUnits", "SpaceTrend", "LastSync", "PairList"};
  ASSERT_EQ(own.size(), 71u);
  std::vector<std::string> names = ChildNames(&record);
  // Must hold before the next line, which steps back 71 places from the end and would leave the
  // vector if it were shorter.
  ASSERT_GE(names.size(), own.size());
  // Only the tail is compared. The fields of the base class come first, and their names and number
  // are not fixed here.
  EXPECT_EQ(std::vector<std::string>(names.end() - own.size(), names.end()), own);
  std::string text;
  record.GetField("SchedTime", &text);
  // The time is stored as text with two digits for each part.
  EXPECT_EQ(text, "06:07:08");
  record.GetField("TotalFiles", &text);
  EXPECT_EQ(text, "5000000000");
  DRX_ConfigObj* pairs = nullptr;
  ASSERT_TRUE(record.GetField("PairList", &pairs));
  // The pairs have ids 0 and 1, and their records are named accordingly.
  EXPECT_EQ(ChildNames(pairs), (std::vector<std::string>{"0", "1"}));
}

TEST_F(CommandRecordTest, AFullySetCommandRoundTrips) {
  auto command = FullySet();
  DRX_ConfigObj first("Command");
  ASSERT_EQ(command->Serialize(&first), 1);
  auto loaded = NewCommand();
  {
    DRX_ReportCapture reports;
    ASSERT_EQ(loaded->Deserialize(&first), 1);
    // A warning here would mean that loading took a value for bad that Serialize had just written.
    // Reports below that level are allowed.
    for (const auto& r : reports.Records()) EXPECT_LT(r.first, DRX_LEVEL_WARNING) << r.second;
  }
  DRX_ConfigObj second("Command");
  ASSERT_EQ(loaded->Serialize(&second), 1);
  // Equal records alone are not enough: a key read into the wrong member and written back from
  // that same member would still compare equal.
  EXPECT_EQ(first.Compare(&second), 1);

  // Spot checks that each value reached its own member.
  EXPECT_STREQ(loaded->GetName(), "All <set> & \"quoted\"");
  EXPECT_EQ(loaded->GetTotalFiles(), 5000000000ull);
  EXPECT_EQ(loaded->GetFileDelay(), 51u);
  // FullySet does not set the block delay, so 20 shows that setting the file delay to 51 left it
  // alone.
  EXPECT_EQ(loaded->GetBlockDelay(), 20u);
  EXPECT_EQ(loaded->GetPerfOptions()->SizeVerifyCount, 11u);
  EXPECT_EQ(loaded->GetPerfOptions()->MemoryAlignment, 512u);
  EXPECT_EQ(loaded->GetTaskLogOptions()->GetHistory(), 3u);
  EXPECT_STREQ(loaded->GetErrorNotificationsOptions()->GetSubject(), "Errors");
  EXPECT_EQ(loaded->GetStatusNotificationsOptions()->GetFlags(), 4u);
  EXPECT_EQ(loaded->GetSchedTime()->Second, 8);
  EXPECT_EQ(loaded->GetSpaceTrend()->GetValues()->Count(), 2u);
  EXPECT_EQ(loaded->GetPairCount(), 2u);
  // The next id is not among the keys of the record. It is worked out from the highest pair id, 1.
  EXPECT_EQ(loaded->GetNextPairId(), 2u);
  EXPECT_EQ(loaded->GetPair(0)->GetDest2Mode(), 9u);
  EXPECT_EQ(loaded->GetPair(0)->GetRecursive(), 0);
  // The loaded last-sync entry must still match the loaded pair, or the pair's saved state would
  // count as outdated after every restart.
  EXPECT_EQ(loaded->ValidateLastSync(loaded->GetPair(0)), 1);
  EXPECT_EQ(loaded->GetLastSync()->Compare(command->GetLastSync()), 1);
  // Not stored: the run state and the monitor's live state.
  EXPECT_EQ(loaded->IsMonitorActive(), 0);
}

TEST_F(CommandRecordTest, AbsentKeysKeepTheDefaults) {
  DRX_ConfigObj empty("Command");
  auto loaded = NewCommand();
  ASSERT_EQ(loaded->Deserialize(&empty), 1);
  auto fresh = NewCommand();
  EXPECT_EQ(loaded->GetSyncPriority(), fresh->GetSyncPriority());
  // These defaults are written out as numbers, so a change of a default in the class fails here
  // and is noticed.
  EXPECT_EQ(loaded->GetMonitorFlags(), 383u);
  EXPECT_EQ(loaded->GetBufferSize(), 524288u);
  EXPECT_STREQ(loaded->GetFileFilter(), "*");
  EXPECT_EQ(loaded->GetCommandStatus(), 1u);
  // An older record without a pair list gives one empty pair with id 0 and mode 0 ...
  ASSERT_EQ(loaded->GetPairCount(), 1u);
  EXPECT_EQ(loaded->GetPair(0)->GetSyncMode(), 0u);
  EXPECT_STREQ(loaded->GetPair(0)->GetSource(), "");
  // ... and without a schedule time 00:00:00.
  EXPECT_EQ(loaded->GetSchedTime()->Hour, 0);

  // In the older form the single pair stands directly in the command's record. The same object is
  // loaded again, so the pair left by the empty record must give way to this one.
  DRX_ConfigObj old("Command");
  old.AddField("SourceDirectory", "/old/src");
  old.AddField("DestDirectory", "/old/dst");
  old.AddField("SyncMode", 2u);
  old.AddField("SchedTime", "09:30");
  ASSERT_EQ(loaded->Deserialize(&old), 1);
  EXPECT_STREQ(loaded->GetPair(0)->GetDest(), "/old/dst");
  EXPECT_EQ(loaded->GetPair(0)->GetSyncMode(), 2u);
  EXPECT_EQ(loaded->GetSchedTime()->Hour, 9);
  EXPECT_EQ(loaded->GetSchedTime()->Minute, 30);
  // The stored time has no seconds, and the missing part is read as 0.
  EXPECT_EQ(loaded->GetSchedTime()->Second, 0);
}

// Pairs read from a record keep their ids; a later duplicate (or the "no id" value) gets a
// new id on load and is refused in a strict read.
TEST_F(CommandRecordTest, PairIdsSurviveAndDuplicatesGetNewIds) {
  DRX_ConfigObj record("Command");
  DRX_ConfigObj* list = record.AddConfigObj("PairList");
  // 0, 5 and 2 are kept. The second 5 becomes 6, one above the highest valid id, and 0xFFFFFFFF
  // becomes 7, which makes 8 the next id.
  const u32 ids[] = {0, 5, 2, 5, 0xFFFFFFFF};
  for (u32 id : ids) {
    // All five share the name x, so the ids can only come from the Id fields.
    DRX_ConfigObj* pair = list->AddConfigObj("x");
    pair->AddField("Id", id);
    pair->AddField("Source", "/s" + std::to_string(id));
    pair->AddField("Dest", "/d");
  }
  auto loaded = NewCommand();
  DRX_ReportCapture reports;
  ASSERT_EQ(loaded->Deserialize(&record), 1);
  std::vector<u32> got;
  for (auto* item = loaded->GetPairList()->GetHead(); item != nullptr; item = item->GetNext()) {
    got.push_back(item->GetId());
    // The id is held both by the list item and by the pair, and a new id must reach both.
    EXPECT_EQ(item->GetId(), item->GetData()->GetId());
  }
  EXPECT_EQ(got, (std::vector<u32>{0, 5, 2, 6, 7}));
  // The pair that now has id 6 still has the source /s5, so only its id was changed.
  EXPECT_STREQ(loaded->GetPair(6)->GetSource(), "/s5");
  EXPECT_EQ(loaded->GetNextPairId(), 8u);
  EXPECT_TRUE(reports.Has(DRX_LEVEL_WARNING,
                          "DRX_SyncCommand::DeserializePairList: command 0: duplicate pair id - 5, using 6"));

  auto strict = NewCommand();
  char message[DRX_SYNC_MESSAGE_SIZE] = "";
  EXPECT_EQ(strict->Deserialize(&record, DRX_READ_STRICT, message, sizeof(message)), 0);
  EXPECT_STREQ(message, "Duplicate pair id - 5");

  // Without duplicates the next id follows the highest.
  list->DeleteField("x");  // drops the first of the five
  // Removes the 0xFFFFFFFF pair, and the next line the second 5. Ids 5 and 2 remain, so the next
  // id, 6, follows from the highest and not from the last one.
  list->GetFieldList()->DeleteTailItem();
  list->GetFieldList()->DeleteTailItem();
  ASSERT_EQ(loaded->Deserialize(&record), 1);
  EXPECT_EQ(loaded->GetNextPairId(), 6u);
  DRX_SyncPair* added = nullptr;
  loaded->AddSyncPair("/n", "/m", 0, &added);
  EXPECT_EQ(added->GetId(), 6u);
}

// One stored value that is out of range or unreadable, with the value expected after the repair.
struct BadValueCase {
  const char* key;
  const char* stored;
  // The setting's name as the messages give it, used for both the load warning and the strict
  // refusal.
  const char* what;
  // Returns u32 for every setting, so flags, numbers and the packed schedule time fit into one
  // table.
  std::function<u32(DRX_SyncCommand&)> get;
  u32 expected;
};

TEST_F(CommandRecordTest, BadStoredValuesAreRepairedWithAWarningAndRefusedWhenStrict) {
  // Some values move to the nearest limit: 100 streams become 64, a time delta of 0 becomes 1, and
  // 25:61:07 becomes 23:59:07, packed as 230000 + 5900 + 7 = 235907. Others get a fixed
  // replacement, such as 4096 for an alignment of 3000. The replacement need not be the default: a
  // command status of 7 becomes 0, while an absent one gives 1.
  const BadValueCase cases[] = {
      {"SyncPriority", "9", "sync priority", [](DRX_SyncCommand& c) { return c.GetSyncPriority(); }, 1},
      {"SyncPriority", "high", "sync priority", [](DRX_SyncCommand& c) { return c.GetSyncPriority(); }, 1},
      {"StreamCount", "100", "stream count", [](DRX_SyncCommand& c) { return c.GetStreamCount(); }, 64},
      {"SyncTimeDelta", "0", "sync time delta", [](DRX_SyncCommand& c) { return c.GetSyncTimeDelta(); }, 1},
      {"CommandStatus", "7", "command status", [](DRX_SyncCommand& c) { return c.GetCommandStatus(); }, 0},
      {"MemoryAlignment", "3000", "memory alignment", [](DRX_SyncCommand& c) { return c.GetMemoryAlignment(); },
       4096},
      {"BlsBufferSize", "0", "bit-level buffer size", [](DRX_SyncCommand& c) { return c.GetBlsBufferSize(); },
       40960},
      {"TimeUnits", "3", "time units", [](DRX_SyncCommand& c) { return c.GetTimeUnits(); }, 0},
      {"UseFilter", "5", "filter flag", [](DRX_SyncCommand& c) { return static_cast<u32>(c.GetUseFilter()); }, 0},
      {"SchedTime", "25:61:07", "schedule time",
       [](DRX_SyncCommand& c) { return c.GetSchedTime()->Hour * 10000u + c.GetSchedTime()->Minute * 100u +
                                        c.GetSchedTime()->Second; },
       235907},
  };
  for (const BadValueCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    DRX_ConfigObj record("Command");
    record.AddField("Id", 8u);
    record.AddField("Name", "Stored");
    record.AddField("CopyRetryCount", 4u);  // a good value beside the bad one
    record.AddField(c.key, c.stored);
    auto loaded = NewCommand();
    DRX_ReportCapture reports;
    ASSERT_EQ(loaded->Deserialize(&record), 1);
    EXPECT_EQ(c.get(*loaded), c.expected);
    EXPECT_EQ(loaded->GetCopyRetryCount(), 4u);
    // The report names command 8, so the stored id is already known when the settings are checked.
    EXPECT_TRUE(reports.Contains(std::string("DRX_SyncCommand::Deserialize: command 8: invalid ") + c.what + " - "));
    bool warned = false;
    // One report at warning level is enough; other reports may stand beside it.
    for (const auto& r : reports.Records()) warned |= r.first == DRX_LEVEL_WARNING;
    EXPECT_TRUE(warned);

    auto strict = NewCommand();
    char message[DRX_SYNC_MESSAGE_SIZE] = "";
    EXPECT_EQ(strict->Deserialize(&record, DRX_READ_STRICT, message, sizeof(message)), 0);
    // The strict message repeats the stored text unchanged, for example "Invalid stream count -
    // 100".
    EXPECT_EQ(std::string(message), std::string("Invalid ") + c.what + " - " + c.stored);
  }

  // An over-long text falls back to its default.
  DRX_ConfigObj record("Command");
  record.AddField("FileFilter", std::string(300, 'f'));
  auto loaded = NewCommand();
  DRX_ReportCapture reports;
  ASSERT_EQ(loaded->Deserialize(&record), 1);
  // The filter is replaced as a whole and not cut, since a shortened pattern would select other
  // files.
  EXPECT_STREQ(loaded->GetFileFilter(), "*");
  EXPECT_TRUE(reports.Contains("invalid file filter - too long"));
}

TEST_F(CommandRecordTest, StoredNamesThatCannotNameACommandAreMadeValid) {
  DRX_ConfigObj record("Command");
  record.AddField("Id", 4u);
  record.AddField("Name", "../etc/passwd");
  auto loaded = NewCommand();
  DRX_ReportCapture reports;
  ASSERT_EQ(loaded->Deserialize(&record), 1);
  // Each slash becomes an underscore. The two leading dots may stay, because they are no longer
  // the whole name.
  EXPECT_STREQ(loaded->GetName(), ".._etc_passwd");
  EXPECT_TRUE(reports.Contains("invalid command name"));
  DRX_Field* field = nullptr;
  ASSERT_TRUE(record.GetFieldByName("Name", &field));
  EXPECT_STREQ(field->GetValue(), "../etc/passwd");  // the caller's record is not changed

  record.DeleteField("Name");
  record.AddField("Name", std::string(400, 'n'));
  ASSERT_EQ(loaded->Deserialize(&record), 1);  // the base alone would refuse it
  // Unlike the file filter, an over-long name is cut, here from 400 characters to 259.
  EXPECT_EQ(std::string(loaded->GetName()), std::string(259, 'n'));

  auto strict = NewCommand();
  char message[DRX_SYNC_MESSAGE_SIZE] = "";
  EXPECT_EQ(strict->Deserialize(&record, DRX_READ_STRICT, message, sizeof(message)), 0);
  // rfind with position 0 tests only whether the message starts with this text; what follows it is
  // left open.
  EXPECT_EQ(std::string(message).rfind("Invalid command name - ", 0), 0u);
}

TEST_F(CommandRecordTest, LastSyncTiesTheStateToThePairSettings) {
  auto command = NewCommand();
  DRX_SyncPair* pair = nullptr;
  command->AddSyncPair("/s", "/d", 8, &pair);
  EXPECT_EQ(command->ValidateLastSync(pair), 1);  // no entry yet

  // The clone stands for the command as it ran. UpdateLastSync takes the settings from it, so
  // later edits to the original can be told apart from what was synced.
  std::unique_ptr<DRX_SyncCommand> ran(command->Clone());
  ASSERT_EQ(command->UpdateLastSync(ran.get()), 1);
  EXPECT_EQ(command->ValidateLastSync(pair), 1);
  pair->SetRecursive(0);
  // The recursive flag is not part of the comparison, so changing it keeps the state valid.
  EXPECT_EQ(command->ValidateLastSync(pair), 1);
  pair->SetDest("/elsewhere");
  EXPECT_EQ(command->ValidateLastSync(pair), 0);
  // The destination is put back first, so that the next failure can come only from the second
  // destination's mode.
  pair->SetDest("/d");
  pair->SetDest2Mode(1);
  EXPECT_EQ(command->ValidateLastSync(pair), 0);
  pair->SetDest2Mode(0);
  DRX_SyncPair* added = nullptr;
  command->AddSyncPair("/s2", "/d2", 8, &added);
  // This pair was added after the run and has no entry, so there is nothing it could contradict.
  EXPECT_EQ(command->ValidateLastSync(added), 1);

  // Absent fields are not compared; a mode that is no number cannot vouch for the state.
  DRX_ConfigObj* entry = nullptr;
  // Entry 0 belongs to the pair with id 0. The pointer leads into the command's own last-sync
  // record, so the edits below change what ValidateLastSync compares.
  ASSERT_TRUE(command->GetLastSync()->GetField("0", &entry));
  entry->DeleteField("Source");
  pair->SetSource("/changed");
  EXPECT_EQ(command->ValidateLastSync(pair), 1);
  entry->DeleteField("SyncMode");
  // The pair's mode is still 8, but the word is not read as a number and the check fails, in
  // contrast to the absent source above.
  entry->AddField("SyncMode", "eight");
  EXPECT_EQ(command->ValidateLastSync(pair), 0);

  // A record without "LastSync" clears it; ClearAll and ResetAll leave it alone.
  command->ResetAll();
  command->ClearAll();
  // The one entry is that of the first pair; the pair added after the run was not given one.
  EXPECT_EQ(command->GetLastSync()->GetFieldCount(), 1u);
  DRX_ConfigObj empty("Command");
  command->Deserialize(&empty);
  EXPECT_EQ(command->GetLastSync()->GetFieldCount(), 0u);
}

}  // namespace
