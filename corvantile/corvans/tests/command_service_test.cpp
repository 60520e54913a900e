// The command service through the wire and real agents: a change whose save fails leaves the
// configuration as it was, whichever operation made it; a login with the edit right but not
// the server-configuration right cannot set what the server runs, reads or writes as root; a
// start asks only for the process modes that exist.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <shared_mutex>
#include <vector>

#include "corvans/tests/agent_fixture.h"
#include "libbase/drx_faults.h"
#include "libbase/drx_report.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_permissions.h"

namespace {

class CommandServiceTest : public DRX_AgentFixture {
 protected:
  void TearDown() override {
    DRX_DisarmFaults();
    DRX_AgentFixture::TearDown();
  }
  // The whole user configuration as the file would hold it, and the command order.
  std::string Configuration() {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_ConfigObj record("SyncConf");
    EXPECT_TRUE(user_->Serialize(&record, KRL_SECRETS_PLAIN));
    std::string encoded;
    record.Encode(&encoded);
    return encoded;
  }
  std::string Field(u32 id, const char* key) {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    if (!user_->GetCommand(id, &command)) return "(none)";
    DRX_ConfigObj record("Command");
    command->Serialize(&record);
    std::string value = "(missing)";
    record.GetField(key, &value);
    return value;
  }
};

TEST_F(CommandServiceTest, AChangeWhoseSaveFailsChangesNothing) {
  const u32 first = Add("First");
  const u32 second = Add("Second", [](DRX_SyncCommand* command) {
    command->SetEnableMonitor(1);
    ASSERT_TRUE(command->SetCommandStatus(1));
  });
  Add("Third");
  // A saved configuration that holds one more command than the running one.
  const u32 extra = Add("Extra");
  ASSERT_TRUE(client_->SaveConfig("Saved"));
  ASSERT_TRUE(client_->DeleteCommand(extra));
  DRX_RecordHolder renamed = EditedRecord(first, "Name", "Edited");
  DRX_ConfigObj* raw = nullptr;
  ASSERT_TRUE(client_->GetUserConfig(&raw));
  DRX_RecordHolder replacement(raw);
  replacement->DeleteField("CommandList");
  replacement->AddConfigObj("CommandList");
  u32 out = 0;
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"add", [&] { return client_->AddCommand("Fourth", &out); }},
      {"copy", [&] { return client_->CopyCommand(first, "FirstCopy", &out); }},
      {"rename", [&] { return client_->RenameCommand(first, "Renamed"); }},
      {"change record", [&] { return client_->SetCommandObj(first, renamed.get()); }},
      {"status", [&] { return client_->SetCommandStatus(second, 0); }},
      {"timer", [&] { return client_->EnableCommandTimer(first, 5, 0); }},
      {"monitor off", [&] { return client_->DisableCommandMonitor(second); }},
      {"delete", [&] { return client_->DeleteCommand(second); }},
      {"delete all", [&] { return client_->DeleteAllCommands(&out); }},
      {"move", [&] { return client_->MoveCommandDown(first); }},
      {"sort", [&] { return client_->SortCommandList(1); }},
      {"advanced option", [&] { return client_->SetAdvancedOption("Enable Crash Log File", 1); }},
      {"account", [&] { return client_->AddUser("someone", "Pa55word!", 1, &out); }},
      {"server port", [&] { return client_->SetServerPort(4242); }},
      {"whole configuration", [&] { return client_->SetUserConfig(replacement.get(), 0xFFFFFFFF); }},
      {"load saved configuration", [&] { return client_->LoadConfig("Saved"); }},
      {"load saved commands", [&] { return agent_host_.service->LoadSavedCommands("Saved"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Configuration();
    DRX_ReportCapture reports;
    DRX_ArmFault(DRX_FaultPoint::kSaveRecord, EIO, 0, 1000);
    EXPECT_EQ(c.call(), 0);
    EXPECT_GE(DRX_GetFaultHits(DRX_FaultPoint::kSaveRecord), 1u) << "the change never reached its save";
    DRX_DisarmFaults();
    EXPECT_TRUE(Configuration() == before) << "memory no longer matches the file";
    EXPECT_TRUE(reports.Contains("Cannot save product configuration file.")) << ::testing::PrintToString(reports.Texts());
  }
  // The monitor of the command whose change was undone watches again.
  EXPECT_EQ(Field(second, "EnableMonitor"), "1");
  {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    DRX_SyncCommand* command = nullptr;
    ASSERT_TRUE(user_->GetCommand(second, &command));
    EXPECT_TRUE(command->IsMonitorActive());
  }
  // With the file writable again the same change lasts.
  ASSERT_TRUE(client_->DeleteCommand(second));
  EXPECT_EQ(Field(second, "Name"), "(none)");
}

TEST_F(CommandServiceTest, AnEditRightsLoginCannotSetWhatTheServerRunsOrWritesAsRoot) {
  const u32 id = Add("Edited");
  auto editor = ConnectWith(128 | 256);
  ASSERT_NE(editor, nullptr);
  const std::string elsewhere = tree_.Dir("anywhere");
  struct Case {
    const char* key;
    std::string value;
  };
  const Case guarded[] = {
      {"ExecutePreSyncAction", "1"},      {"PreSyncAction", "touch /tmp/owned"},
      {"ExecutePostSyncAction", "1"},     {"PostSyncAction", "touch /tmp/owned"},
      {"TaskLogDirectory", elsewhere},    {"SyncLogDirectory", elsewhere},
      {"SyncErrorLogDirectory", elsewhere},
  };
  for (const Case& c : guarded) {
    SCOPED_TRACE(c.key);
    DRX_RecordHolder record = EditedRecord(id, c.key, c.value);
    const std::string before = Field(id, c.key);
    DRX_ReportCapture reports;
    EXPECT_EQ(editor->SetCommandObj(id, record.get()), 0);
    EXPECT_EQ(Field(id, c.key), before);
    EXPECT_TRUE(
        reports.Has(DRX_LEVEL_ERROR, DRX_Format("Permission to '%s' has been denied.", KRL_GetUserPermissionName(32))));
    // The server-configuration right sets it.
    EXPECT_EQ(client_->SetCommandObj(id, record.get()), 1);
    EXPECT_EQ(Field(id, c.key), c.value);
  }
  // What the editor may change, it still changes, and the guarded values stay as they were set.
  DRX_RecordHolder filter = EditedRecord(id, "FileFilter", "*.txt");
  EXPECT_EQ(editor->SetCommandObj(id, filter.get()), 1);
  EXPECT_EQ(Field(id, "FileFilter"), "*.txt");
  EXPECT_EQ(Field(id, "PreSyncAction"), "touch /tmp/owned");
  // A copy would be a new command with the action: that too needs the right.
  u32 copy = 0;
  EXPECT_EQ(editor->CopyCommand(id, "EditorCopy", &copy), 0);
  EXPECT_EQ(client_->CopyCommand(id, "AdminCopy", &copy), 1);
  // A new command carries nothing guarded: the add right is enough.
  EXPECT_EQ(editor->AddCommand("Fresh", &copy), 1);
}

TEST_F(CommandServiceTest, AStartAsksOnlyForAProcessModeThatExists) {
  const u32 id = Add("Modes");
  DRX_ReportCapture reports;
  EXPECT_EQ(client_->StartCommand(id, 7, 1), 0);
  EXPECT_TRUE(reports.Contains("Invalid process mode - 7"));
  EXPECT_FALSE(manager_->ReadTask(id, [](DRX_SyncTask*) {})) << "a refused start made a task";
}

}  // namespace

namespace {

// A preview list is built from the command as it was: a change of its pairs or its file
// selection drops the list, so a start that executes it (process mode 2) finds none; another
// change keeps it.
TEST_F(CommandServiceTest, AChangeOfWhatAPreviewWasBuiltFromDropsItsList) {
  MakeFile("a.txt");
  struct Row {
    const char* name;
    std::function<void(DRX_ConfigObj* record, const std::string& elsewhere)> edit;
    bool executes;
  };
  const Row rows[] = {
      {"pairs",
       [](DRX_ConfigObj* record, const std::string& elsewhere) {
         DRX_ConfigObj* pairs = nullptr;
         DRX_Field* pair = nullptr;
         ASSERT_TRUE(record->GetField("PairList", &pairs));
         ASSERT_TRUE(pairs->GetFieldByIndex(0, &pair) && pair->IsRecord());
         static_cast<DRX_ConfigObj*>(pair)->DeleteField("Dest");
         static_cast<DRX_ConfigObj*>(pair)->AddField("Dest", elsewhere);
       },
       false},
      {"file filter",
       [](DRX_ConfigObj* record, const std::string&) {
         record->DeleteField("FileFilter");
         record->AddField("FileFilter", "*.none");
       },
       false},
      {"priority",
       [](DRX_ConfigObj* record, const std::string&) {
         record->DeleteField("SyncPriority");
         record->AddField("SyncPriority", "2");
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string dst = tree_.Dir(std::string("dst_") + row.name);
    const std::string elsewhere = tree_.Dir(std::string("elsewhere_") + row.name);
    u32 id = 0;
    {
      std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
      id = AddCommand(row.name, 1, src_, dst)->GetId();
    }
    ASSERT_EQ(client_->StartCommand(id, DRX_PROCESS_PREVIEW_SCAN, 1), 1);
    ASSERT_TRUE(WaitState(id, DRX_PROCESS_COMPLETED));
    DRX_ConfigObj* raw = nullptr;
    ASSERT_TRUE(client_->GetCommandObj(id, &raw));
    DRX_RecordHolder record(raw);
    row.edit(record.get(), elsewhere);
    ASSERT_EQ(client_->SetCommandObj(id, record.get()), 1);
    EXPECT_EQ(client_->StartCommand(id, DRX_PROCESS_PREVIEW_SYNC, 1), row.executes ? 1 : 0);
    ASSERT_TRUE(WaitRunEnded(id));
    EXPECT_EQ(std::filesystem::exists(dst + "/a.txt"), row.executes);
    EXPECT_FALSE(std::filesystem::exists(elsewhere + "/a.txt")) << "a list built for the old pair ran on the new one";
  }
}

}  // namespace

namespace {

// An edit of a command's record.
using RecordEdit = std::function<void(DRX_ConfigObj* command)>;

RecordEdit SetTo(std::vector<std::pair<const char*, std::string>> values) {
  return [values](DRX_ConfigObj* command) {
    for (const auto& [key, value] : values) {
      command->DeleteField(key);
      command->AddField(key, value);
    }
  };
}
RecordEdit FlipCopyFlag(u32 bit) {
  return [bit](DRX_ConfigObj* command) {
    u32 flags = 0;
    command->GetField("CopyMetaData", &flags);
    command->DeleteField("CopyMetaData");
    command->AddField("CopyMetaData", flags ^ bit);
  };
}

std::string Image(DRX_ConfigObj* record) {
  std::string encoded;
  if (record != nullptr) record->Encode(&encoded);
  return encoded;
}

// The child record `name` of `record` ("CommandList", then a command's name); null if absent.
DRX_ConfigObj* Child(DRX_ConfigObj* record, const char* name) {
  DRX_ConfigObj* child = nullptr;
  return record != nullptr && record->GetField(name, &child) ? child : nullptr;
}

constexpr u32 kConfigBit = KRL_PERM_SERVER_CONFIG;
constexpr u32 kRunBit = KRL_PERM_RUN_COMMANDS;
constexpr u32 kEditBit = KRL_PERM_EDIT_COMMANDS;

class CommandServiceGuards : public CommandServiceTest {
 protected:
  static constexpr const char* kName = "Guarded";
  static constexpr const char* kSnapshot = "GuardedSnapshot";
  static constexpr const char* kEdited = "GuardedEdited";

  // The command's record as the server holds it.
  DRX_RecordHolder CommandRecord() {
    DRX_ConfigObj* raw = nullptr;
    EXPECT_TRUE(client_->GetCommandObj(id_, &raw));
    return DRX_RecordHolder(raw);
  }
  // The whole user configuration as a peer gets it, the command replaced by `command`.
  DRX_RecordHolder ConfigWith(DRX_ConfigObj* command) {
    DRX_ConfigObj* raw = nullptr;
    EXPECT_TRUE(client_->GetUserConfig(&raw));
    DRX_RecordHolder record(raw);
    DRX_ConfigObj* list = Child(record.get(), "CommandList");
    EXPECT_NE(Child(list, kName), nullptr);
    if (list != nullptr) {
      list->DeleteField(kName);
      DRX_ConfigObj* child = list->AddConfigObj(kName);
      EXPECT_TRUE(child != nullptr && child->CopyFrom(command));
    }
    return record;
  }
  // The command as the saved configuration holds it.
  DRX_RecordHolder SnapshotCommand() {
    DRX_ConfigObj* raw = nullptr;
    EXPECT_TRUE(client_->GetConfig(kSnapshot, &raw));
    DRX_RecordHolder record(raw);
    DRX_ConfigObj* command = Child(Child(record.get(), "CommandList"), kName);
    return command != nullptr ? std::make_unique<DRX_ConfigObj>(*command) : nullptr;
  }
  // Puts the command back to `baseline` with `setup` applied, by a login that holds every bit,
  // and (with `snapshot`) saves the snapshot of it.
  void Reset(DRX_ConfigObj* baseline, const RecordEdit& setup, bool snapshot) {
    DRX_ConfigObj record(*baseline);
    if (setup) setup(&record);
    ASSERT_EQ(client_->SetCommandObj(id_, &record), 1);
    if (snapshot) {
      ASSERT_TRUE(client_->SaveConfig(kSnapshot));
    }
  }
  // A connection whose login granted `bits`, made once per mask.
  DRX_CorvantileInterface* Login(u32 bits) {
    auto& client = logins_[bits];
    if (client == nullptr) client = ConnectWith(bits);
    return client.get();
  }

  u32 id_ = 0;
  std::map<u32, std::unique_ptr<DRX_CorvantileInterface>> logins_;
};

// Every way a command changes holds each guarded field to its bit: a login without it is
// refused, the refusal names the field and the bit and changes nothing, the bit lets the same
// change through; copy flags count bit by bit; run-time fields and the other copy flags are
// free.
TEST_F(CommandServiceGuards, EachFieldNeedsItsBitThroughEveryDoor) {
  id_ = Add(kName, [](DRX_SyncCommand* command) { ASSERT_TRUE(command->SetCommandStatus(0)); });
  DRX_RecordHolder baseline = CommandRecord();
  ASSERT_NE(baseline, nullptr);
  // A timer or schedule that is on never falls due during the test.
  const RecordEdit timerOn = SetTo({{"TimeSync", "1"}, {"TimeValue", "30"}, {"TimeUnits", "1"}});
  struct Row {
    const char* what;
    const char* key;
    RecordEdit setup;   // made by a login with every bit first
    RecordEdit change;  // then asked for through the door
    u32 bit;            // 0: free for every login
  };
  const Row rows[] = {
      {"timer on", "TimeSync", nullptr, SetTo({{"TimeSync", "1"}}), kRunBit},
      {"timer period", "TimeValue", nullptr, SetTo({{"TimeValue", "25"}}), kRunBit},
      {"timer units", "TimeUnits", nullptr, SetTo({{"TimeUnits", "1"}}), kRunBit},
      {"schedule on", "SchedSync", nullptr, SetTo({{"SchedSync", "1"}}), kRunBit},
      {"schedule days", "SchedMode", nullptr, SetTo({{"SchedMode", "3"}}), kRunBit},
      {"schedule time", "SchedTime", nullptr, SetTo({{"SchedTime", "03:04:05"}}), kRunBit},
      {"monitor on", "EnableMonitor", nullptr, SetTo({{"EnableMonitor", "1"}}), kRunBit},
      {"monitor directories", "MonitorMode", nullptr, SetTo({{"MonitorMode", "2"}}), kRunBit},
      {"monitor events", "MonitorFlags", nullptr, SetTo({{"MonitorFlags", "1"}}), kRunBit},
      {"monitor threshold", "MonitorThreshold", nullptr, SetTo({{"MonitorThreshold", "5"}}), kRunBit},
      {"active with its timer on", "CommandStatus", timerOn, SetTo({{"CommandStatus", "1"}}), kRunBit},
      {"active with its monitor on", "CommandStatus", SetTo({{"EnableMonitor", "1"}}), SetTo({{"CommandStatus", "1"}}),
       kRunBit},
      {"follow directory links", "CopyMetaData", nullptr, FlipCopyFlag(0x100000), kConfigBit},
      {"system files", "CopyMetaData", nullptr, FlipCopyFlag(0x200000), kConfigBit},
      {"owner", "CopyMetaData", nullptr, FlipCopyFlag(0x2), kConfigBit},
      {"DACL", "CopyMetaData", nullptr, FlipCopyFlag(0x8), kConfigBit},
      {"SACL", "CopyMetaData", nullptr, FlipCopyFlag(0x20), kConfigBit},
      {"another copy flag", "CopyMetaData", FlipCopyFlag(0x100000), FlipCopyFlag(0x4), 0},
      {"passive with its timer on", "CommandStatus",
       [&](DRX_ConfigObj* c) {
         timerOn(c);
         SetTo({{"CommandStatus", "1"}})(c);
       },
       SetTo({{"CommandStatus", "0"}}), 0},
      {"active with nothing that starts it", "CommandStatus", nullptr, SetTo({{"CommandStatus", "1"}}), 0},
      {"run-time fields", "SyncErrors", nullptr,
       SetTo({{"AbsStartTime", "1234"}, {"AbsStopTime", "5678"}, {"TotalFiles", "9"}, {"SyncErrors", "3"}}), 0},
  };
  // A door: the logins that may use it, and the change asked for through it by `who` (the
  // command's record with the change made); `stored` reads the command where the door puts it.
  struct Door {
    const char* name;
    std::vector<u32> logins;
    std::function<bool(const Row&)> takes;
    std::function<int(DRX_CorvantileInterface* who, DRX_ConfigObj* changed)> apply;
    std::function<DRX_RecordHolder()> stored;
  };
  const auto all = [](const Row&) { return true; };
  const auto running = [&] { return CommandRecord(); };
  // The configuration doors need permission 32 themselves: their rows are those of the other bits.
  const auto notConfig = [](const Row& r) { return r.bit != kConfigBit; };
  const Door doors[] = {
      {"SetCommandObj", {kEditBit, kEditBit | kRunBit, kEditBit | kConfigBit}, all,
       [&](DRX_CorvantileInterface* who, DRX_ConfigObj* changed) { return who->SetCommandObj(id_, changed); }, running},
      {"SetCommandStatus", {kEditBit, kEditBit | kRunBit}, [](const Row& r) { return std::string(r.key) == "CommandStatus"; },
       [&](DRX_CorvantileInterface* who, DRX_ConfigObj* changed) {
         return who->SetCommandStatus(id_, Number(changed, "CommandStatus"));
       },
       running},
      {"SetUserConfig", {kConfigBit, kConfigBit | kRunBit}, notConfig,
       [&](DRX_CorvantileInterface* who, DRX_ConfigObj* changed) {
         DRX_RecordHolder config = ConfigWith(changed);
         return who->SetUserConfig(config.get(), DRX_PART_COMMAND_LIST);
       },
       running},
      {"SetConfig", {kConfigBit, kConfigBit | kRunBit}, notConfig,
       [&](DRX_CorvantileInterface* who, DRX_ConfigObj* changed) {
         DRX_RecordHolder config = ConfigWith(changed);
         return who->SetConfig(kSnapshot, config.get());
       },
       [&] { return SnapshotCommand(); }},
      {"LoadConfig", {kConfigBit, kConfigBit | kRunBit}, notConfig,
       [&](DRX_CorvantileInterface* who, DRX_ConfigObj* changed) {
         DRX_RecordHolder config = ConfigWith(changed);
         if (!client_->SetConfig(kEdited, config.get())) return -1;
         return who->LoadConfig(kEdited);
       },
       running},
  };
  for (const Door& door : doors) {
    for (const Row& row : rows) {
      if (!door.takes(row)) continue;
      for (u32 bits : door.logins) {
        SCOPED_TRACE(DRX_Format("%s, %s, login bits %" PRIu32, door.name, row.what, bits));
        DRX_CorvantileInterface* who = Login(bits);
        ASSERT_NE(who, nullptr);
        ASSERT_NO_FATAL_FAILURE(Reset(baseline.get(), row.setup, std::string(door.name) == "SetConfig"));
        DRX_RecordHolder before = door.stored();
        ASSERT_NE(before, nullptr);
        DRX_ConfigObj changed(*before);
        row.change(&changed);
        const std::string wholeBefore = Configuration();
        const bool refused = row.bit != 0 && (bits & row.bit) == 0;
        DRX_ReportCapture reports;
        EXPECT_EQ(door.apply(who, &changed), refused ? 0 : 1) << ::testing::PrintToString(reports.Texts());
        DRX_RecordHolder after = door.stored();
        ASSERT_NE(after, nullptr);
        if (refused) {
          EXPECT_EQ(Image(after.get()), Image(before.get())) << "a refused change changed the command";
          EXPECT_TRUE(Configuration() == wholeBefore) << "a refused change changed the configuration";
          const char* name = KRL_GetUserPermissionName(row.bit);
          EXPECT_TRUE(reports.Has(DRX_LEVEL_ERROR, DRX_Format("Permission to '%s' has been denied.", name)));
          EXPECT_TRUE(reports.Contains(DRX_Format("(%s) may be changed only with the permission '%s' (%" PRIu32 ")",
                                                  row.key, name, row.bit)))
              << ::testing::PrintToString(reports.Texts());
        } else {
          EXPECT_EQ(Text(after.get(), row.key), Text(&changed, row.key));
        }
      }
    }
  }
  // A copy is a new command: copying one whose timer is on needs the bit as well.
  ASSERT_NO_FATAL_FAILURE(Reset(baseline.get(), timerOn, false));
  u32 copy = 0;
  EXPECT_EQ(Login(kEditBit)->CopyCommand(id_, "GuardedCopy", &copy), 0);
  EXPECT_EQ(Login(kEditBit | kRunBit)->CopyCommand(id_, "GuardedCopy", &copy), 1);
}

}  // namespace

namespace {

// The command's record with fields of its first pair set.
DRX_RecordHolder WithPairFields(DRX_CorvantileInterface* client, u32 id,
                                const std::vector<std::pair<const char*, std::string>>& values) {
  DRX_ConfigObj* raw = nullptr;
  EXPECT_TRUE(client->GetCommandObj(id, &raw));
  DRX_RecordHolder record(raw);
  DRX_ConfigObj* pairs = Child(record.get(), "PairList");
  DRX_Field* pair = nullptr;
  EXPECT_TRUE(pairs != nullptr && pairs->GetFieldByIndex(0, &pair) && pair->IsRecord());
  if (pair != nullptr) SetTo(values)(static_cast<DRX_ConfigObj*>(pair));
  return record;
}

// A pair whose directories are one path once normalised is refused wherever a command comes
// in or changes on the server, with the pair check's message, and nothing changes. A command
// stored so before still loads, may still be made passive or get other pairs, and its run is
// refused at its start with the same message.
TEST_F(CommandServiceTest, APairWhoseDirectoriesAreOnePathIsRefusedAtEveryDoor) {
  const u32 id = Add("Pairs");
  const std::string identical = "Pairs - The source and destination directories are identical";
  // The configuration with the command's pair made one path, as a peer would send it.
  DRX_RecordHolder oneDir = WithPairFields(client_.get(), id, {{"Dest", src_ + "/"}});
  DRX_ConfigObj* raw = nullptr;
  ASSERT_TRUE(client_->GetUserConfig(&raw));
  DRX_RecordHolder config(raw);
  DRX_ConfigObj* listed = Child(Child(config.get(), "CommandList"), "Pairs");
  ASSERT_NE(listed, nullptr);
  listed->DeleteField("PairList");
  DRX_ConfigObj* pairs = listed->AddConfigObj("PairList");
  ASSERT_TRUE(pairs != nullptr && pairs->CopyFrom(Child(oneDir.get(), "PairList")));
  struct Door {
    const char* what;
    std::function<int()> call;
    std::string message;
  };
  const Door doors[] = {
      {"SetCommandObj, trailing slash", [&] { return client_->SetCommandObj(id, oneDir.get()); }, identical},
      {"SetCommandObj, dot and dot-dot",
       [&] { return client_->SetCommandObj(id, WithPairFields(client_.get(), id, {{"Dest", src_ + "/x/../."}}).get()); },
       identical},
      {"SetCommandObj, second destination",
       [&] {
         return client_->SetCommandObj(
             id, WithPairFields(client_.get(), id, {{"Dest2Mode", "1"}, {"Dest2", dst_ + "//"}}).get());
       },
       "Pairs - The specified destination directories are identical"},
      {"SetUserConfig", [&] { return client_->SetUserConfig(config.get(), DRX_PART_COMMAND_LIST); }, identical},
      {"SetConfig", [&] { return client_->SetConfig("OnePath", config.get()); }, identical},
  };
  for (const Door& door : doors) {
    SCOPED_TRACE(door.what);
    const std::string before = Configuration();
    DRX_ReportCapture reports;
    EXPECT_EQ(door.call(), 0);
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, door.message)) << ::testing::PrintToString(reports.Texts());
    EXPECT_TRUE(Configuration() == before) << "a refused change changed the configuration";
  }
  u32 exists = 1;
  ASSERT_TRUE(client_->IsConfigExists("OnePath", &exists));
  EXPECT_EQ(exists, 0u) << "a refused record was saved";

  // A command stored before such pairs were refused.
  u32 stored = 0;
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    stored = AddCommand("Stored", 1, src_, src_ + "/.")->GetId();
    u32 error = 0;
    ASSERT_TRUE(user_->SaveConfig(&error)) << error;
  }
  auto reloaded = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
  ASSERT_TRUE(reloaded->Init(&config_, nullptr));
  ASSERT_TRUE(reloaded->LoadConfig(&config_));
  DRX_SyncCommand* loaded = nullptr;
  EXPECT_TRUE(reloaded->GetCommand("Stored", &loaded)) << "a stored command that fails the pair check must still load";
  reloaded.reset();
  MakeFile("a.txt");
  {
    DRX_ReportCapture reports;
    client_->StartCommand(stored, DRX_PROCESS_STREAM_SYNC, 1);
    ASSERT_TRUE(WaitRunEnded(stored));
    EXPECT_EQ(manager_->GetTaskState(stored), static_cast<u32>(DRX_PROCESS_FAILED));
    EXPECT_TRUE(reports.Contains(DRX_LEVEL_ERROR, "The source and destination directories are identical - " + src_))
        << ::testing::PrintToString(reports.Texts());
  }
  // Changes that leave its pairs as they are go through; a copy is a new command and is checked.
  EXPECT_EQ(client_->SetCommandStatus(stored, 0), 1);
  u32 copy = 0;
  EXPECT_EQ(client_->CopyCommand(stored, "StoredCopy", &copy), 0);
  EXPECT_EQ(client_->SetCommandObj(stored, WithPairFields(client_.get(), stored, {{"Dest", dst_}}).get()), 1);
}

}  // namespace
