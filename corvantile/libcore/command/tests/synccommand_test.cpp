// DRX_SyncCommand: defaults (with the advanced options), refused setter values, command
// names, pair ids, checks, copies through records and the printed form.
#include "libcore/command/synccommand.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libbase/drx_configobj.h"
#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"
#include "libkrl/krl_configuser.h"

namespace {

// One line of the printed form.
std::string Line(const char* label, const char* value) { return DRX_Format("%-25s %s\n", label, value); }

// Gives each test its own user options, so advanced options added in one test cannot change the
// defaults seen in another. The commands are locals of the test bodies and keep a pointer to these
// options, so the options must outlive them; as a fixture member they do.
class SyncCommandTest : public ::testing::Test {
 protected:
  KRL_MgmConfigUser options_{nullptr, nullptr};
};

TEST_F(SyncCommandTest, NewCommandHasTheDefaults) {
  DRX_SyncCommand command(&options_);
  EXPECT_TRUE(command.IsValid());
  EXPECT_EQ(command.GetCommandStatus(), 1u);
  EXPECT_TRUE(command.IsActive());
  EXPECT_EQ(command.GetCopyMetaData(), 0x1u);
  EXPECT_EQ(command.GetSyncTimeDelta(), 2u);
  EXPECT_EQ(command.GetSyncPriority(), 1u);
  EXPECT_EQ(command.GetStreamCount(), 1u);
  EXPECT_EQ(command.GetScanThreads(), 1u);
  EXPECT_EQ(command.GetHistoryTasks(), 10u);
  EXPECT_EQ(command.GetMaxPreviewActions(), 10000u);
  EXPECT_STREQ(command.GetFileFilter(), "*");
  EXPECT_EQ(command.GetTimeValue(), 10u);
  EXPECT_EQ(command.GetMonitorFlags(), 383u);
  EXPECT_EQ(command.GetMonitorThreshold(), 100u);
  // Value 2 with units 1 means two hours: GetCancelTimeout turns this pair into 7200 seconds, as a
  // later test shows.
  EXPECT_EQ(command.GetCancelTimeValue(), 2u);
  EXPECT_EQ(command.GetCancelTimeUnits(), 1u);
  const tagDRX_TIME* at = command.GetSchedTime();
  EXPECT_EQ(at->Hour, 12);
  EXPECT_EQ(at->Minute, 0);
  EXPECT_EQ(at->Second, 0);
  EXPECT_EQ(at->Milliseconds, 0);
  const tagDRX_SYNC_PERF_OPTIONS* perf = command.GetPerfOptions();
  EXPECT_EQ(perf->CopyMode, 0u);
  EXPECT_EQ(perf->BufferSize, 524288u);
  EXPECT_EQ(perf->BlsBufferSize, 40960u);
  EXPECT_EQ(perf->MemoryAlignment, 4096u);
  EXPECT_EQ(perf->LFCopyThreshold, 1048576u);
  EXPECT_EQ(perf->SizeVerifyCount, 0u);
  // The names come from the codes, so a fresh command with copy mode 0 reads AUTO.
  EXPECT_STREQ(command.GetCopyModeName(), "AUTO");
  EXPECT_STREQ(command.GetProcModeName(), "Preview Scan");
}

TEST_F(SyncCommandTest, AdvancedOptionsAddCopyFlags) {
  // The fields must be in place before the command is built, because its constructor turns them
  // into copy flags.
  DRX_ConfigObj* advanced = options_.GetAdvancedOptions();
  advanced->AddField("Process System Files", 1);
  advanced->AddField("Process Directory Links and Junctions", 1);
  advanced->AddField("Disable Failed Periodic Commands", 1);
  DRX_SyncCommand command(&options_);
  // Each of the three options adds one bit to the basic 0x1.
  EXPECT_EQ(command.GetCopyMetaData(), 0x1u | 0x100000u | 0x200000u | 0x400000u);
  // A changed option reaches an existing command through ResetAll, which reads the options again.
  // Turning this one off drops 0x200000 and leaves the other two bits.
  options_.SetAdvancedOption("Process System Files", 0);
  command.ResetAll();
  EXPECT_EQ(command.GetCopyMetaData(), 0x1u | 0x100000u | 0x400000u);
}

TEST_F(SyncCommandTest, PerfModeSetsTheDelays) {
  DRX_SyncCommand command(&options_);
  // Mode 7 comes right after mode 2 on purpose: the delays 50 and 20 must fall back to 0 and not
  // linger from the mode before.
  const struct {
    u32 mode, file, block;
  } cases[] = {{1, 5, 1}, {2, 50, 20}, {7, 0, 0}, {0, 0, 0}};
  for (const auto& c : cases) {
    command.SetPerfMode(c.mode);
    // An unlisted mode such as 7 is stored as given; it just gets no delays.
    EXPECT_EQ(command.GetPerfMode(), c.mode);
    EXPECT_EQ(command.GetFileDelay(), c.file);
    EXPECT_EQ(command.GetBlockDelay(), c.block);
  }
}

// Every checked setting refuses values just outside its range (and keeps the old value)
// and takes the edges of the range.
TEST_F(SyncCommandTest, CheckedSettersRefuseValuesOutsideTheirRange) {
  DRX_SyncCommand c(&options_);
  using Setter = std::function<int(u32)>;
  using Getter = std::function<u32()>;
  // The keys must match the range keys letter for letter, since they are used for the lookup and
  // also form the setter name in the expected report.
  const std::map<std::string, std::pair<Setter, Getter>> accessors = {
      {"ProcMode", {[&](u32 v) { return c.SetProcMode(v); }, [&] { return c.GetProcMode(); }}},
      {"ConfigMode", {[&](u32 v) { return c.SetConfigMode(v); }, [&] { return c.GetConfigMode(); }}},
      {"CommandStatus", {[&](u32 v) { return c.SetCommandStatus(v); }, [&] { return c.GetCommandStatus(); }}},
      {"SyncPriority", {[&](u32 v) { return c.SetSyncPriority(v); }, [&] { return c.GetSyncPriority(); }}},
      {"SyncTimeDelta", {[&](u32 v) { return c.SetSyncTimeDelta(v); }, [&] { return c.GetSyncTimeDelta(); }}},
      {"StreamCount", {[&](u32 v) { return c.SetStreamCount(v); }, [&] { return c.GetStreamCount(); }}},
      {"ScanMode", {[&](u32 v) { return c.SetScanMode(v); }, [&] { return c.GetScanMode(); }}},
      {"ScanThreads", {[&](u32 v) { return c.SetScanThreads(v); }, [&] { return c.GetScanThreads(); }}},
      {"CopyMode", {[&](u32 v) { return c.SetCopyMode(v); }, [&] { return c.GetCopyMode(); }}},
      {"BufferSize", {[&](u32 v) { return c.SetBufferSize(v); }, [&] { return c.GetBufferSize(); }}},
      {"BlsBufferSize", {[&](u32 v) { return c.SetBlsBufferSize(v); }, [&] { return c.GetBlsBufferSize(); }}},
      {"MemoryAlignment", {[&](u32 v) { return c.SetMemoryAlignment(v); }, [&] { return c.GetMemoryAlignment(); }}},
      {"CopyVerifyMode", {[&](u32 v) { return c.SetCopyVerifyMode(v); }, [&] { return c.GetCopyVerifyMode(); }}},
      {"MonitorMode", {[&](u32 v) { return c.SetMonitorMode(v); }, [&] { return c.GetMonitorMode(); }}},
      {"TimeUnits", {[&](u32 v) { return c.SetTimeUnits(v); }, [&] { return c.GetTimeUnits(); }}},
      {"SchedMode", {[&](u32 v) { return c.SetSchedMode(v); }, [&] { return c.GetSchedMode(); }}},
  };
  // Together with at(), which throws on a missing key, the equal sizes mean that a setting added
  // to the ranges must also get its accessors here.
  ASSERT_EQ(accessors.size(), DRX_GetSyncSettingRanges().size());
  for (const DRX_SyncSettingRange& range : DRX_GetSyncSettingRanges()) {
    SCOPED_TRACE(range.key);
    const auto& [set, get] = accessors.at(range.key);
    // The maximum goes in first and the minimum second, so the minimum is the old value that the
    // refused calls below must leave in place.
    EXPECT_EQ(set(range.max), 1);
    EXPECT_EQ(get(), range.max);
    EXPECT_EQ(set(range.min), 1);
    EXPECT_EQ(get(), range.min);
    DRX_ReportCapture reports;
    // With a maximum of 0xFFFFFFFF, adding 1 would wrap to 0 and test a different value. The check
    // on min avoids the same wrap below 0.
    if (range.max != 0xFFFFFFFFu) {
      EXPECT_EQ(set(range.max + 1), 0);
    }
    if (range.min > 0) {
      EXPECT_EQ(set(range.min - 1), 0);
    }
    EXPECT_EQ(get(), range.min);
    EXPECT_TRUE(reports.Contains(std::string("DRX_SyncCommand::Set") + range.key + ": invalid " + range.what));
  }
  // Alignments are powers of two.
  EXPECT_EQ(c.SetMemoryAlignment(3000), 0);
  EXPECT_EQ(c.SetMemoryAlignment(512), 1);
}

TEST_F(SyncCommandTest, CopyBufferSettingsAreRefusedWhereSetAndRepairedWhenLoaded) {
  // The accessors take the command as a parameter, because each case builds a fresh one and the
  // repair check below needs a second one for loading.
  struct BufferCase {
    const char* key;
    std::function<int(DRX_SyncCommand&, u32)> set;
    std::function<u32(DRX_SyncCommand&)> get;
    u32 byDefault;
    // 40960 and 24576 are not powers of two. The two buffer sizes accept them; only the alignment
    // has that restriction.
    std::vector<u32> good;
    // A value can be bad inside the limits too: 768 and 3000 lie between 512 and 4096 but are not
    // powers of two.
    std::vector<u32> bad;
  };
  const BufferCase cases[] = {
      {"BufferSize", [](DRX_SyncCommand& c, u32 v) { return c.SetBufferSize(v); },
       [](DRX_SyncCommand& c) { return c.GetBufferSize(); }, 524288, {4096, 65536, 40960, 64u << 20},
       {0, 4095, (64u << 20) + 1, 0xFFFFFFFFu}},
      {"BlsBufferSize", [](DRX_SyncCommand& c, u32 v) { return c.SetBlsBufferSize(v); },
       [](DRX_SyncCommand& c) { return c.GetBlsBufferSize(); }, 40960, {4096, 16384, 24576, 64u << 20},
       {0, 1, 4095, (64u << 20) + 1}},
      {"MemoryAlignment", [](DRX_SyncCommand& c, u32 v) { return c.SetMemoryAlignment(v); },
       [](DRX_SyncCommand& c) { return c.GetMemoryAlignment(); }, 4096, {512, 1024, 2048, 4096},
       {0, 1, 256, 768, 3000, 8192, 0x80000000u}},
  };
  for (const BufferCase& c : cases) {
    SCOPED_TRACE(c.key);
    DRX_SyncCommand command(&options_);
    EXPECT_EQ(c.get(command), c.byDefault);
    for (const u32 value : c.good) {
      EXPECT_EQ(c.set(command, value), 1) << value;
      EXPECT_EQ(c.get(command), value);
    }
    // This is the last good value, for example 64 MiB for the two buffer sizes, so a refused call
    // that fell back to the default would show there.
    const u32 kept = c.get(command);
    for (const u32 value : c.bad) {
      // A new capture for each value keeps a report about an earlier value from satisfying the
      // check for this one.
      DRX_ReportCapture reports;
      EXPECT_EQ(c.set(command, value), 0) << value;
      EXPECT_EQ(c.get(command), kept);
      EXPECT_TRUE(reports.Contains(std::string("DRX_SyncCommand::Set") + c.key + ": invalid ")) << value;

      // A stored value of that kind loads as the default, with a warning.
      DRX_ConfigObj record("Command");
      record.AddField("Id", 3u);
      record.AddField("Name", "Stored");
      // The same value that the setter refuses is put straight into a record. Loading must still
      // succeed and replace only this setting, so one bad number does not make a stored command
      // unreadable.
      record.AddField(c.key, value);
      DRX_SyncCommand loaded(&options_);
      ASSERT_EQ(loaded.Deserialize(&record), 1);
      EXPECT_EQ(c.get(loaded), c.byDefault) << value;
      bool warned = false;
      for (const auto& r : reports.Records()) warned |= r.first == DRX_LEVEL_WARNING;
      EXPECT_TRUE(warned) << value;
    }
  }
}

TEST_F(SyncCommandTest, SchedTimePerfOptionsAndTextsAreCheckedWhereTheyComeIn) {
  DRX_SyncCommand command(&options_);
  DRX_ReportCapture reports;
  // The latest time of the day is taken; each of the three calls after it pushes one field a
  // single step too far.
  EXPECT_EQ(command.SetSchedTime(23, 59, 59), 1);
  EXPECT_EQ(command.SetSchedTime(24, 0, 0), 0);
  EXPECT_EQ(command.SetSchedTime(1, 60, 0), 0);
  EXPECT_EQ(command.SetSchedTime(1, 0, 60), 0);
  EXPECT_EQ(command.GetSchedTime()->Hour, 23);

  // A copy of the options, so the edits below do not touch the command until SetPerfOptions takes
  // them.
  tagDRX_SYNC_PERF_OPTIONS perf = *command.GetPerfOptions();
  perf.CopyRetryCount = 3;
  perf.BlsBufferSize = 0;  // would never advance a bit-level copy
  EXPECT_EQ(command.SetPerfOptions(&perf), 0);
  // The block is taken whole or not at all: the retry count of 3 was fine by itself, but the bad
  // buffer size beside it kept it out.
  EXPECT_EQ(command.GetCopyRetryCount(), 0u);
  perf.BlsBufferSize = 16384;
  EXPECT_EQ(command.SetPerfOptions(&perf), 1);
  EXPECT_EQ(command.GetCopyRetryCount(), 3u);
  EXPECT_EQ(command.GetBlsBufferSize(), 16384u);

  // The longest accepted filter is 259 bytes. The action texts have a larger limit of 4095.
  EXPECT_EQ(command.SetFileFilter(std::string(259, 'f').c_str()), 1);
  EXPECT_EQ(command.SetFileFilter(std::string(260, 'f').c_str()), 0);
  EXPECT_EQ(command.SetErrorNotificationsAddress(std::string(260, 'a').c_str()), 0);
  EXPECT_EQ(command.SetPreSyncAction(std::string(4095, 'x').c_str()), 1);
  EXPECT_EQ(command.SetPreSyncAction(std::string(4096, 'x').c_str()), 0);
  EXPECT_EQ(command.SetTaskLogDirectory(nullptr), 0);
  // The refused filter of 260 bytes left the earlier one in place; it was not cut to fit.
  EXPECT_EQ(std::string(command.GetFileFilter()).size(), 259u);
  EXPECT_TRUE(reports.Contains("DRX_SyncCommand::SetFileFilter: text too long - 260 bytes"));
}

TEST(CommandNameTest, NamesThatCouldLeaveTheirFolderAreRefused) {
  // Names are std::string with explicit lengths so that a zero byte can sit inside one. Some
  // literals are split after a hex escape because a following letter such as b or e would be read
  // as another hex digit.
  const struct {
    std::string name;
    int valid;
  } cases[] = {
      {"Daily backup", 1},
      {"Sauvegarde \xc3\xa9t\xc3\xa9", 1},
      {std::string(259, 'n'), 1},
      {"", 0},
      {std::string(260, 'n'), 0},
      {"a/b", 0},
      {"a\\b", 0},
      {".", 0},
      {"..", 0},
      {"...", 1},
      {"tab\there", 0},
      {"del\x7f", 0},
      {std::string("nul\0byte", 8), 0},
      {"bad \xc3", 0},  // broken UTF-8
      {"\xe2\x80\xae" "exe.txt", 0},  // U+202E turns what follows around
      {"a\xe2\x80\x8e", 0},        // U+200E
      {"a\xe2\x80\x8f" "b", 0},       // U+200F
      {"a\xe2\x80\xaa" "b", 0},       // U+202A
      {"a\xe2\x81\xa6" "b", 0},       // U+2066
      {"a\xe2\x81\xa9" "b", 0},       // U+2069
      {"a\xe2\x80\x94" "b", 1},       // an em dash shares the lead bytes and stays
      {"a\xe2\x81\xa5" "b", 1},       // U+2065, next to the isolates, is no control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The string_view overload sees the whole name. Through a char pointer, the name with the zero
    // byte would end at "nul" and look valid.
    EXPECT_EQ(DRX_ValidateCommandName(std::string_view(c.name)), c.valid);
    // Whatever goes in, the result must pass the validation, and a name that is already valid must
    // come back unchanged.
    const std::string made = DRX_MakeValidCommandName(c.name, 7);
    EXPECT_EQ(DRX_ValidateCommandName(made), 1) << made;
    if (c.valid) {
      EXPECT_EQ(made, c.name);
    }
  }
  EXPECT_EQ(DRX_ValidateCommandName(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(DRX_MakeValidCommandName("a/b\\c", 1), "a_b_c");
  // Nothing usable is left of this name, so the number passed in makes the replacement.
  EXPECT_EQ(DRX_MakeValidCommandName("..", 7), "Command 7");
  // The three bytes of U+202E are replaced as one character, which gives one underscore rather
  // than three.
  EXPECT_EQ(DRX_MakeValidCommandName("\xe2\x80\xaegpj.exe", 1), "_gpj.exe");
  EXPECT_EQ(DRX_MakeValidCommandName(std::string(300, 'x'), 1).size(), 259u);
}

TEST_F(SyncCommandTest, PairIdsNeverRepeat) {
  DRX_SyncCommand command(&options_);
  DRX_SyncPair* pair = nullptr;
  ASSERT_EQ(command.AddSyncPair("/s0", "/d0", 0, &pair), 1);
  EXPECT_EQ(pair->GetId(), 0u);
  ASSERT_EQ(command.AddSyncPair("/s1", "/d1", 3, &pair), 1);
  EXPECT_EQ(pair->GetId(), 1u);
  // The first delete finds the pair; the second finds nothing and reports that with 0.
  EXPECT_EQ(command.DeleteSyncPair(1), 1);
  EXPECT_EQ(command.DeleteSyncPair(1), 0);
  ASSERT_EQ(command.AddSyncPair("/s2", "/d2", 0, &pair), 1);
  EXPECT_EQ(pair->GetId(), 2u);  // the deleted id is not given again
  // Defaults come back, the pairs and their ids stay, and new ids stay above theirs.
  command.ResetAll();
  EXPECT_EQ(command.GetPairCount(), 2u);
  ASSERT_EQ(command.AddSyncPair("/s3", "/d3", 0, &pair), 1);
  EXPECT_EQ(pair->GetId(), 3u);

  DRX_ReportCapture reports;
  EXPECT_EQ(command.AddSyncPair("/s", "/d", 9, nullptr), 0);
  EXPECT_EQ(command.AddSyncPair(std::string(4096, 's').c_str(), "/d", 0, nullptr), 0);
  // The two refused calls added nothing, which leaves /s0, /s2 and /s3.
  EXPECT_EQ(command.GetPairCount(), 3u);
  EXPECT_EQ(command.ClearPairList(), 1);
  ASSERT_EQ(command.AddSyncPair("/s", "/d", 0, &pair), 1);
  // Emptying the list starts the ids at 0 again, unlike deleting single pairs.
  EXPECT_EQ(pair->GetId(), 0u);
}

TEST_F(SyncCommandTest, ChecksOverThePairs) {
  DRX_SyncCommand command(&options_);
  char message[64];
  EXPECT_EQ(command.Validate(message, sizeof(message)), 0);
  EXPECT_STREQ(message, "No source and destination directories defined");
  EXPECT_EQ(command.IsStateful(), 0);

  // AddSyncPair hands back a pointer to the pair inside the command, so the changes made through
  // it below are what the checks see.
  DRX_SyncPair* second = nullptr;
  command.AddSyncPair("/data/a", "/backup/A", 0, nullptr);
  command.AddSyncPair("/data/b", "/backup/B", 3, &second);
  EXPECT_EQ(command.Validate(message, sizeof(message)), 1);
  EXPECT_EQ(command.CrossCheckDirs(), 1);
  second->SetDest("/backup/data/a");  // nested: no conflict
  EXPECT_EQ(command.CrossCheckDirs(), 1);
  second->SetDest("/BACKUP/a");  // another directory on Linux
  EXPECT_EQ(command.CrossCheckDirs(), 1);
  // A trailing slash does not make another directory: this is the destination of the first pair,
  // so the two pairs collide.
  second->SetDest("/backup/A/");
  EXPECT_EQ(command.CrossCheckDirs(), 0);
  second->SetDest("");
  EXPECT_EQ(command.Validate(message, sizeof(message)), 0);
  EXPECT_STREQ(message, "The destination directory is empty");

  second->SetDest2Mode(9);
  EXPECT_EQ(command.IsStateful(), 1);
  // Set back to 0 so that the next check depends on the sync mode alone.
  second->SetDest2Mode(0);
  second->SetSyncMode(8);
  EXPECT_EQ(command.IsStateful(), 1);

  EXPECT_EQ(command.AreAdminPrivilegesRequired(), 0);
  // These are the three bits of DRX_COPY_FLAGS_ADMIN. Each one is enough by itself, while the
  // default 0x1 needs no privileges.
  for (u32 bit : {0x2u, 0x8u, 0x20u}) {
    command.SetCopyMetaData(0x1 | bit);
    EXPECT_EQ(command.AreAdminPrivilegesRequired(), 1);
  }

  // Units 0 are minutes (3 gives 180) and units 1 are hours (2 gives 7200). An unknown unit such
  // as 77 counts as seconds. The last row would overflow 32 bits when multiplied by 3600, so the
  // result stops at the largest value instead of wrapping to a short timeout.
  const struct {
    u32 value, units, seconds;
  } timeouts[] = {{2, 1, 7200}, {2, 2, 2}, {3, 0, 180}, {5, 77, 5}, {0xFFFFFFFF, 1, 0xFFFFFFFF}};
  for (const auto& t : timeouts) {
    command.SetCancelTimeValue(t.value);
    command.SetCancelTimeUnits(t.units);
    EXPECT_EQ(command.GetCancelTimeout(), t.seconds);
  }
}

TEST_F(SyncCommandTest, CompareLooksAtTheRunSettingsAndThePairsById) {
  DRX_SyncCommand a(&options_);
  a.AddSyncPair("/s", "/d", 0, nullptr);
  a.AddSyncPair("/s2", "/d2", 1, nullptr);
  // The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<DRX_SyncCommand> b(a.Clone());
  ASSERT_TRUE(b);
  EXPECT_EQ(a.Compare(b.get()), 1);
  b->SetHistoryTasks(99);  // not compared
  EXPECT_EQ(a.Compare(b.get()), 1);
  b->SetStreamCount(4);
  EXPECT_EQ(a.Compare(b.get()), 0);
  // Back to the value of a, so that the changed destination is the only difference left to find.
  b->SetStreamCount(1);
  b->GetPair(1)->SetDest("/other");
  EXPECT_EQ(a.Compare(b.get()), 0);
}

TEST_F(SyncCommandTest, CloneCopiesThroughRecordsButNotTheRunState) {
  DRX_SyncCommand command(&options_);
  command.SetId(42);
  command.SetName("Nightly");
  command.AddSyncPair("/s", "/d", 4, nullptr);
  // From here three values of the run state are set, which the copy must not take over.
  command.SetRunning(1);
  command.UpdateSessionId();
  command.SetMonitorChanges(17);
  command.SetSchedTime(6, 30, 0);
  std::unique_ptr<DRX_SyncCommand> copy(command.Clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->GetId(), 42u);
  EXPECT_STREQ(copy->GetName(), "Nightly");
  // The options are shared, not copied: the clone holds the same pointer, so they must outlive it
  // as well.
  EXPECT_EQ(copy->GetUserOptions(), &options_);
  EXPECT_EQ(copy->GetPairCount(), 1u);
  // The pairs travel through the record along with the settings.
  EXPECT_EQ(copy->GetPair(0)->GetSyncMode(), 4u);
  EXPECT_EQ(copy->GetSchedTime()->Minute, 30);
  EXPECT_EQ(copy->IsRunning(), 0);
  EXPECT_EQ(copy->GetSessionId(), 0u);
  EXPECT_EQ(copy->GetMonitorChanges(), 0u);
}

// A command whose record cannot be written cannot be cloned.
class UnwritableCommand : public DRX_SyncCommand {
 public:
  using DRX_SyncCommand::DRX_SyncCommand;
  // Clone reaches this override and takes the 0 as a failed write.
  int Serialize(DRX_ConfigObj*) override { return 0; }
};

TEST_F(SyncCommandTest, CloneOfAnUnwritableCommandIsNull) {
  UnwritableCommand command(&options_);
  // Null is the only sign of the failure, so callers must check the result before using it.
  EXPECT_EQ(command.Clone(), nullptr);
}

TEST_F(SyncCommandTest, ShowInfoPrintsEveryGroupAndThePairs) {
  DRX_SyncCommand command(&options_);
  // A position of 0 means that the text begins with this line, not merely that it contains it.
  EXPECT_EQ(command.BuildInfoText().find(Line("Last Sync Date", "NA")), 0u);
  char description[64];
  command.BuildInputDescription(20, description, sizeof(description));
  EXPECT_STREQ(description, "NA");

  // At 32 characters this source path is longer than the limit of 20 used below, which forces the
  // description to be shortened.
  command.AddSyncPair("/very/long/source/directory/name", "/d", 0, nullptr);
  command.SetSchedTime(7, 5, 3);
  command.SetTimeSync(1);
  command.SetExecutePreSyncAction(1);
  // Only the action before the sync is set up. The other one is left alone and must print as
  // Disabled.
  command.SetPreSyncAction("/bin/true");
  const std::string text = command.BuildInfoText();
  // The lines are searched for one by one, so their order in the text is not checked. Note that
  // the heading counts pairs from 1, although the first pair has id 0.
  for (const std::string& line : std::initializer_list<std::string>{
           Line("Total Data", "0 Bytes"), Line("Sync Priority:", "1 (NORMAL)"),
        Line("Performance Mode:", "0 (FULL)"), Line("Periodic Sync:", "Enabled"),
        Line("Periodic Sync Units:", "0 (MIN)"), Line("Scheduled Sync:", "Disabled"),
        Line("Scheduled Sync Time:", "07:05:03"), Line("File Copy Mode:", "0 (AUTO)"),
        Line("Copy Buffer Size:", "524288"), Line("Pre Sync Action:", "/bin/true"),
        Line("Post Sync Action:", "Disabled"), Line("File Sync Pairs:", "1"),
        "\n---- File Sync Pair 1 -----\n\n", Line("Last Sync Valid:", "Yes")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  command.BuildInputDescription(20, description, sizeof(description));
  // The dots that mark the cut count towards the limit.
  EXPECT_LE(std::string(description).size(), 20u);
  EXPECT_NE(std::string(description).find("..."), std::string::npos);
}

}  // namespace
