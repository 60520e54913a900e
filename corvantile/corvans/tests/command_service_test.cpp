// The command service through the wire and real agents: a change whose save fails leaves the
// configuration as it was, whichever operation made it; a login with the edit right but not
// the server-configuration right cannot set what the server runs, reads or writes as root; a
// start asks only for the process modes that exist.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <shared_mutex>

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
