// The connection agent's saved-configuration operations through the wire: each with its
// success and refusal texts and its guard, a configuration with an e-mail password copied
// from one server to another by GetConfig and SetConfig (sealed on disk, back in clear when
// loaded, a blank secret keeping the saved one), allowed roots for the commands that come in,
// and LoadConfig that leaves running tasks alone unless it can load.
#include <gtest/gtest.h>

#include <cinttypes>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "corvans/tests/agent_fixture.h"
#include "libbase/drx_record_file.h"
#include "libbase/drx_text.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/syncconfiguser.h"
#include "libkrl/krl_secret.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMailPassword = "s3cret-Mail";

class AgentConfigsTest : public DRX_AgentFixture {
 protected:
  void SetUp() override {
    DRX_AgentFixture::SetUp();
    if (HasFatalFailure()) return;
    SetMailPassword(kMailPassword);
  }

  void SetMailPassword(const char* password) {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(user_->SetEmailPassword(password));
  }
  std::string MailPassword() {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    return user_->GetEmailPassword();
  }
  DRX_RecordHolder ConfigOf(DRX_CorvantileInterface* client, const char* name) {
    DRX_ConfigObj* raw = nullptr;
    if (!client->GetConfig(name, &raw)) return nullptr;
    return DRX_RecordHolder(raw);
  }
  // The bytes of the snapshot file of a saved configuration.
  std::string SnapshotBytes(const char* name) {
    DRX_SyncConfigInfo* info = nullptr;
    EXPECT_TRUE(config_list_->GetConfig(name, &info));
    return info != nullptr ? drx_test::ReadAll(config_list_->BuildConfigFileName(info->GetConfigId())) : "";
  }
};

TEST_F(AgentConfigsTest, OperationsWithTheirTextsAndGuards) {
  Add("Mirror");
  DRX_ConfigObj* raw = nullptr;
  u32 status = 99;
  std::string text;
  auto reader = ConnectWith(1);
  ASSERT_NE(reader, nullptr);
  const DRX_AgentCase cases[] = {
      {"save", [&] { return client_->SaveConfig("Normal"); }, 1, 0, nullptr},
      {"save hostile name", [&] { return client_->SaveConfig("../up"); }, 0, 5,
       "DRX_SyncConfigList::SaveConfig: invalid configuration name - ../up"},
      {"save without 32", [&] { return reader->SaveConfig("Other"); }, 0, 0, nullptr},
      {"list", [&] { return client_->GetConfigList(&raw); }, 1, 0, nullptr},
      {"exists", [&] { return client_->IsConfigExists("Normal", &status) && status == 1; }, 1, 0, nullptr},
      {"not there", [&] { return client_->IsConfigExists("Nope", &status) && status == 0; }, 1, 0, nullptr},
      {"get unknown", [&] { return client_->GetConfig("Nope", &raw); }, 0, 5,
       "DRX_CorvantileAgent::GetConfig: invalid configuration name - Nope"},
      {"load unknown", [&] { return client_->LoadConfig("Nope"); }, 0, 5,
       "DRX_CorvantileCtrl::LoadConfiguration: Invalid configuration name - Nope"},
      {"state",
       [&] {
         return client_->CheckConfigSyncState("Normal", "Mirror", &status, &text) && status == 10 &&
                text == "Mirror - is a stateless sync command.";
       },
       1, 0, nullptr},
      {"state file",
       [&] { return client_->GetConfigStateFileName("Normal", "Mirror", 0, &status, &text) && text == "NA"; }, 1, 0,
       nullptr},
      {"state of unknown command", [&] { return client_->CheckConfigSyncState("Normal", "Nope", &status, &text); }, 0,
       5, "DRX_SyncConfigList::CheckSyncState: Invalid command name - Nope"},
      {"load", [&] { return client_->LoadConfig("Normal"); }, 1, 3, "Product Configuration Loaded: Normal"},
      {"load without 32", [&] { return reader->LoadConfig("Normal"); }, 0, 0, nullptr},
      {"delete without 32", [&] { return reader->DeleteConfig("Normal"); }, 0, 0, nullptr},
      {"delete", [&] { return client_->DeleteConfig("Normal"); }, 1, 0, nullptr},
      {"delete unknown", [&] { return client_->DeleteConfig("Normal"); }, 0, 5,
       "DRX_SyncConfigList::LoadConfig: invalid configuration name - Normal"},
      {"stage", [&] { return client_->SaveConfig("Staged"); }, 1, 0, nullptr},
      {"commit without 32", [&] { return reader->CommitConfig("Staged", 0xC21); }, 0, 0, nullptr},
      {"commit unknown", [&] { return client_->CommitConfig("Nope", 0xC21); }, 0, 5,
       "DRX_CorvantileAgent::CommitConfig: invalid configuration name - Nope"},
      {"commit", [&] { return client_->CommitConfig("Staged", 0xC21); }, 1, 3,
       "Product Configuration Committed: Staged"},
      {"delete staging", [&] { return client_->DeleteConfig("Staged"); }, 1, 0, nullptr},
  };
  RunCases(cases, &raw);
  EXPECT_EQ(config_list_->Count(), 0u);
}

TEST_F(AgentConfigsTest, MailPasswordTravelsInClearAndIsStoredSealed) {
  ASSERT_TRUE(client_->SaveConfig("OnA"));
  // Server A hands the configuration out: in clear to a peer with permission 32 only.
  DRX_RecordHolder fromA = ConfigOf(client_.get(), "OnA");
  ASSERT_NE(fromA, nullptr);
  EXPECT_EQ(Text(fromA.get(), "EmailPassword"), kMailPassword);
  auto reader = ConnectWith(1);
  DRX_RecordHolder blank = ConfigOf(reader.get(), "OnA");
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(Text(blank.get(), "EmailPassword"), "");

  // Server B stores it: the file holds the sealed secret only.
  {
    DRX_ReportCapture reports;
    ASSERT_TRUE(client_->SetConfig("FromA", fromA.get()));
    EXPECT_TRUE(reports.Has(DRX_LEVEL_INFO, "Set Product Configuration: FromA"));
  }
  const std::string bytes = SnapshotBytes("FromA");
  EXPECT_EQ(bytes.find(kMailPassword), std::string::npos);
  EXPECT_NE(bytes.find(KRL_SECRET_PREFIX), std::string::npos);
  // Written again with the secret blank: the saved one stays.
  blank->DeleteField("EmailAccount");
  blank->AddField("EmailAccount", "ops@example.org");
  ASSERT_TRUE(client_->SetConfig("FromA", blank.get()));

  SetMailPassword("changed");
  ASSERT_TRUE(client_->LoadConfig("FromA"));
  EXPECT_EQ(MailPassword(), kMailPassword);
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  EXPECT_STREQ(user_->GetEmailAccount(), "ops@example.org");
}

// A staged configuration comes in whole or not at all: its commands under ids this server has
// not given, each with the state the staging holds for it; the replaced commands' state goes.
// A state file that cannot be placed leaves the running commands and their state as they were.
TEST_F(AgentConfigsTest, CommitTakesTheStagedCommandsWithTheirStateOrNothing) {
  std::ofstream(src_ + "/a.txt") << "alpha";
  const u32 twoWay = Add("TwoWay", nullptr, 8);
  ASSERT_TRUE(Start(twoWay));
  ASSERT_TRUE(WaitRunEnded(twoWay));
  const auto stateFile = [this](u32 id) {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    u32 status = 0;
    std::string name;
    EXPECT_TRUE(user_->GetStateFileName(id, 0, &status, &name));
    return name;
  };
  const auto commands = [this] {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    std::vector<std::pair<u32, std::string>> list;
    for (auto* item = user_->GetCommandList()->GetHead(); item != nullptr; item = item->GetNext()) {
      list.emplace_back(item->GetId(), item->GetName());
    }
    return list;
  };
  const std::string oldState = stateFile(twoWay);
  const std::string stateBytes = drx_test::ReadAll(oldState);
  ASSERT_FALSE(stateBytes.empty());
  ASSERT_TRUE(client_->SaveConfig("Staged"));
  Add("Extra");
  const auto before = commands();
  ASSERT_EQ(before.size(), 2u);
  const u32 nextId = before.back().first + 1;

  // A directory in the place of the first new command's state file.
  const std::string obstacle = DRX_Format("%s/%.4" PRIu32 "_0000_last_state.bin",
                                          fs::path(oldState).parent_path().c_str(), nextId);
  fs::create_directories(obstacle + "/inside");
  EXPECT_FALSE(client_->CommitConfig("Staged", 0xC21));
  EXPECT_EQ(commands(), before);
  EXPECT_EQ(drx_test::ReadAll(oldState), stateBytes);
  EXPECT_TRUE(config_list_->IsConfigExists("Staged"));

  fs::remove_all(obstacle);
  ASSERT_TRUE(client_->CommitConfig("Staged", 0xC21));
  const auto after = commands();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].second, "TwoWay");
  EXPECT_GE(after[0].first, nextId);
  // The state is the new id's now: valid for it, its header rewritten.
  {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    u32 status = 0;
    char text[DRX_MAX_PATH] = "";
    ASSERT_TRUE(user_->CheckSyncState(after[0].first, &status, text, sizeof text));
    EXPECT_EQ(status, 1u) << text;
  }
  EXPECT_NE(drx_test::ReadAll(stateFile(after[0].first)), stateBytes);
  EXPECT_FALSE(fs::exists(oldState));
}

// What a configuration copy cut off leaves goes without it: a staging stored by a connection
// when that connection ends (another connection's stays), and at the next start every
// staging, and the state files of the commands a cut-off commit had replaced: of those ids
// only, where the running list no longer has them, never a saved configuration's.
TEST_F(AgentConfigsTest, WhatACutOffCopyLeftGoesWithItsConnectionOrAtTheNextStart) {
  const u32 kept = Add("Kept");
  ASSERT_TRUE(client_->SaveConfig("Snap"));
  DRX_RecordHolder record = ConfigOf(client_.get(), "Snap");
  ASSERT_NE(record, nullptr);
  const std::string ownStaging = "20250101-120000-77-00abcdef-sync-staging";
  const std::string otherStaging = "20250101-120001-88-00abcdef-sync-staging";
  ASSERT_TRUE(client_->SetConfig(ownStaging.c_str(), record.get()));
  {
    auto other = ConnectWith(0xFFFFFFFFu);
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->SetConfig(otherStaging.c_str(), record.get()));
  }
  WaitFor([&] { return !config_list_->IsConfigExists(otherStaging.c_str()); });
  EXPECT_FALSE(config_list_->IsConfigExists(otherStaging.c_str()));
  EXPECT_TRUE(config_list_->IsConfigExists(ownStaging.c_str()));

  // A commit that replaced 98 and 99 and was cut off; 97 was not among them, "Kept" still runs.
  std::string stateDir, userFile;
  {
    std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
    u32 status = 0;
    std::string name;
    ASSERT_TRUE(user_->GetStateFileName(kept, 0, &status, &name));
    stateDir = user_->GetStateDirectory();
    userFile = user_->GetConfigFileName();
  }
  DRX_SyncConfigInfo* snap = nullptr;
  ASSERT_TRUE(config_list_->GetConfig("Snap", &snap));
  const std::string savedState = config_list_->BuildConfigStateDir(snap->GetConfigId()) + "/0099_0000_last_state.bin";
  fs::create_directories(fs::path(savedState).parent_path());
  ASSERT_FALSE(stateDir.empty());
  fs::create_directories(stateDir);
  const auto stateOf = [&](u32 id) { return DRX_Format("%s/%.4" PRIu32 "_0000_last_state.bin", stateDir.c_str(), id); };
  for (const std::string& file : {stateOf(97), stateOf(98), stateOf(99), stateOf(kept), savedState}) {
    std::ofstream(file) << "state";
    ASSERT_TRUE(fs::exists(file)) << file;
  }
  ASSERT_TRUE(userFile.ends_with("_user.tdx")) << userFile;
  const std::string mark = userFile.substr(0, userFile.size() - 9) + "_commit_replaced.tdx";
  DRX_ConfigObj replaced("CommitReplaced");
  for (u32 id : {98u, 99u, kept}) replaced.AddConfigObj("Command")->AddField("CommandId", id);
  u32 error = 0;
  ASSERT_TRUE(DRX_SaveRecordFile(replaced, mark.c_str(), DRX_COMMIT_REPLACED_FILE_TYPE, DRX_RECORD_VERSION, &error));

  DRX_FinishCutOffConfigCopies(&agent_host_);
  EXPECT_FALSE(config_list_->IsConfigExists(ownStaging.c_str()));
  EXPECT_TRUE(config_list_->IsConfigExists("Snap"));
  EXPECT_FALSE(fs::exists(stateOf(98)));
  EXPECT_FALSE(fs::exists(stateOf(99)));
  EXPECT_TRUE(fs::exists(stateOf(97)));
  EXPECT_TRUE(fs::exists(stateOf(kept)));
  EXPECT_TRUE(fs::exists(savedState));
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(AgentConfigsTest, LoadStopsTasksOnlyWhenItCanLoadAndRootsAreChecked) {
  const u32 id = AddLong("Long");
  ASSERT_TRUE(client_->SaveConfig("Snap"));
  DRX_RecordHolder record = ConfigOf(client_.get(), "Snap");
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(Start(id));
  ASSERT_TRUE(WaitState(id, DRX_PROCESS_RUNNING));

  // Refused loads leave the running task alone.
  EXPECT_FALSE(client_->LoadConfig("Nope"));
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(config_.SetAllowedRoots(tree_.Dir("allowed").c_str()));
  }
  DRX_ReportCapture reports;
  EXPECT_FALSE(client_->LoadConfig("Snap"));
  EXPECT_TRUE(reports.Contains("DRX_CorvantileCtrl::LoadConfiguration: Long - the directory "));
  EXPECT_FALSE(client_->SetConfig("Outside", record.get()));
  EXPECT_TRUE(reports.Contains("DRX_CorvantileAgent::SetConfig: Long - the directory "));
  EXPECT_FALSE(config_list_->IsConfigExists("Outside"));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_RUNNING);

  // A load that can go on stops every task first.
  {
    std::unique_lock<std::shared_mutex> lock(user_->GetConfigLock());
    ASSERT_TRUE(config_.SetAllowedRoots(""));
  }
  ASSERT_TRUE(client_->LoadConfig("Snap"));
  EXPECT_EQ(manager_->GetTaskState(id), DRX_PROCESS_CANCELED);
}

}  // namespace
