// The connection agent's cluster operations through the wire: the success and refusal texts,
// refused records and failed saves that change nothing, the manager's state as clients see
// it, the start and stop requests, and the permission the changes need.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <shared_mutex>

#include "corvans/tests/agent_fixture.h"
#include "libbase/testing/report_capture.h"
#include "libcore/config/clusterconfig.h"
#include "libcore/config/syncconfiguser.h"

namespace {

// Calls the cluster operations through a connected client and then looks where a change would
// show: the settings object the host points to, the settings file loaded into a fresh object, and
// the requests the host has recorded. SetUp lends cluster_ to the host and TearDown takes it back
// before the base fixture goes down. Because the server's threads work with the same host, the
// helpers copy values out under its mutexes. A running manager is played by setting the host's
// running flag and state by hand.
class AgentClusterTest : public DRX_AgentFixture {
 protected:
  void SetUp() override {
    DRX_AgentFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // code below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    cluster_ = std::make_unique<DRX_SyncClusterConfig>(&config_, user_.get());
    // The server is already up at this point, so the pointer is set under the mutex that guards
    // it.
    std::lock_guard<std::mutex> lock(agent_host_.cluster_mutex);
    agent_host_.cluster = cluster_.get();
  }
  void TearDown() override {
    {
      // The pointer is cleared because cluster_ is destroyed before the base members, and the host
      // would otherwise keep a dangling pointer. The block ends the lock before the base fixture
      // shuts down.
      std::lock_guard<std::mutex> lock(agent_host_.cluster_mutex);
      agent_host_.cluster = nullptr;
    }
    DRX_AgentFixture::TearDown();
  }

  // A settings record the way a client sends it.
  DRX_RecordHolder SettingsRecord(const char* host, u32 fileType = DRX_CLUSTER_CONFIG_FILE_TYPE) {
    // A scratch settings object writes the record, so it has the fields of real settings. It is
    // never saved, so building a record leaves the file alone.
    DRX_SyncClusterConfig settings(&config_, user_.get());
    settings.SetMonitorHostName(host);
    settings.SetBackupConfigName("backup");
    settings.SetNormalConfigName("normal");
    auto record = std::make_unique<DRX_ConfigObj>("ClusterConfig");
    settings.Serialize(record.get());
    // The type is replaced after Serialize, so a test can send a record that is complete except
    // for a foreign type such as 1012.
    record->DeleteField("FileType");
    record->AddField("FileType", fileType);
    return record;
  }
  // The settings as the file holds them now.
  std::unique_ptr<DRX_SyncClusterConfig> Saved() {
    auto saved = std::make_unique<DRX_SyncClusterConfig>(&config_, user_.get());
    // ASSERT cannot be used in a function that returns a value, so a failed load is recorded and
    // the object is still returned.
    EXPECT_TRUE(saved->Load());
    return saved;
  }
  // Returns a copy, so the caller can compare it without holding the mutex.
  std::vector<DRX_AgentRequest> Requests() {
    std::lock_guard<std::mutex> lock(agent_host_.mutex);
    return agent_host_.requests;
  }
  // The string is built before the lock is released. The mutex is not recursive, so a caller must
  // not hold cluster_mutex already.
  std::string HostInMemory() {
    std::lock_guard<std::mutex> lock(agent_host_.cluster_mutex);
    return cluster_->GetMonitorHostName();
  }

  std::unique_ptr<DRX_SyncClusterConfig> cluster_;
};

TEST_F(AgentClusterTest, EachOperationReportsItsSuccessOrRefusal) {
  DRX_ConfigObj* raw = nullptr;
  DRX_RecordHolder good = SettingsRecord("primary.example");
  DRX_RecordHolder foreign = SettingsRecord("elsewhere", 1012);
  DRX_ConfigObj options("ClusterOptions");
  options.AddField("SyncConfigEnabled", 1u);
  options.AddField("SyncConfigName", "copy");
  options.AddField("SyncConfigHost", "partner.example");
  options.AddField("SyncConfigMode", 2u);
  // The rows run in order and build on each other: the first enable must come before any settings
  // are stored, and the second one relies on the settings row. Each row gives the expected result,
  // then the report level and text, with nullptr where no text is named.
  const DRX_AgentCase cases[] = {
      {"enable without settings", [&] { return client_->EnableCluster(); }, 1, 0, nullptr},
      {"foreign record", [&] { return client_->SetClusterConfig(foreign.get()); }, 0, 5,
       "DRX_CorvantileAgent::SetClusterConfig: Cannot deserialize configuration object"},
      {"settings", [&] { return client_->SetClusterConfig(good.get()); }, 1, 3, "Cluster Configuration File Saved"},
      {"enable", [&] { return client_->EnableCluster(); }, 1, 0, nullptr},
      {"disable", [&] { return client_->DisableCluster(); }, 1, 0, nullptr},
      {"options", [&] { return client_->SetClusterOptions(&options); }, 1, 3, "Sync Cluster Options Updated"},
      {"read settings", [&] { return client_->GetClusterConfig(&raw); }, 1, 0, nullptr},
  };
  RunCases(cases, &raw);

  // Enabling settings that cannot run a manager changed nothing and asked for nothing.
  EXPECT_EQ(Requests(), (std::vector<DRX_AgentRequest>{DRX_AgentRequest::ClusterStart, DRX_AgentRequest::ClusterStop}));
  EXPECT_EQ(HostInMemory(), "primary.example");
  auto saved = Saved();
  EXPECT_STREQ(saved->GetMonitorHostName(), "primary.example");
  // Disable was the last switch, so the file has to show the flag off again after the enable
  // before it.
  EXPECT_FALSE(saved->IsClusterEnabled());

  // The options reached the user configuration's file and come back to clients.
  auto file = std::make_unique<DRX_SyncConfigUser>(&config_, nullptr);
  // A second configuration object is loaded here instead of asking user_, so the values below can
  // only come from the file.
  ASSERT_TRUE(file->Init(&config_, nullptr));
  ASSERT_TRUE(file->LoadConfig(&config_));
  EXPECT_STREQ(file->GetClusterOptions()->GetSyncConfigHost(), "partner.example");
  EXPECT_EQ(file->GetClusterOptions()->GetSyncConfigMode(), 2u);
  ASSERT_TRUE(client_->GetClusterOptions(&raw));
  DRX_RecordHolder back(raw);
  EXPECT_EQ(Text(back.get(), "SyncConfigName"), "copy");
}

TEST_F(AgentClusterTest, AFailedSaveLeavesTheSettingsAsTheyWere) {
  DRX_RecordHolder first = SettingsRecord("first.example");
  // This save has to succeed: it gives memory a known host to fall back on.
  ASSERT_TRUE(client_->SetClusterConfig(first.get()));
  // The settings file cannot be written: a plain file stands where its directory was.
  const std::string file = cluster_->GetClusterFileName();
  // Cuts at the last slash, so "/t/conf/c.tdx" would give "/t/conf".
  const std::string directory = file.substr(0, file.rfind('/'));
  ASSERT_EQ(std::rename(directory.c_str(), (directory + ".kept").c_str()), 0);
  // No path below a plain file can be opened, even by root, whom a read-only directory would not
  // stop. The temporary stream closes the file at the end of this statement.
  std::ofstream(directory) << "not a directory";

  DRX_RecordHolder second = SettingsRecord("second.example");
  DRX_ReportCapture reports;
  EXPECT_FALSE(client_->SetClusterConfig(second.get()));
  EXPECT_TRUE(reports.Has(5, "DRX_CorvantileAgent::SetClusterConfig: Cannot save cluster configuration."));
  // The settings from the first save are still in place, so what stops this enable is the save and
  // not missing settings.
  EXPECT_FALSE(client_->EnableCluster());
  EXPECT_TRUE(reports.Has(5, "DRX_CorvantileAgent::EnableCluster: cannot save cluster configuration"));
  EXPECT_EQ(HostInMemory(), "first.example");
  {
    // HostInMemory takes the same mutex, so the lock covers this check alone.
    std::lock_guard<std::mutex> lock(agent_host_.cluster_mutex);
    EXPECT_FALSE(cluster_->IsClusterEnabled());
  }
  // A start request may only follow a successful save, so none is recorded.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(AgentClusterTest, StatusShowsTheRunningManagerElseTens) {
  struct Case {
    const char* what;
    bool running;
    DRX_ClusterState state;
    u32 expect[4];  // cluster status, server status, error count, enabled
  };
  // The first state carries nonzero values on purpose: without a manager the client must see 10,
  // 10 and no errors, not the 7 left in the state. In the second row the error count 2 comes
  // through.
  const Case cases[] = {
      {"no manager", false, {0, 1, 5, 6, 7}, {10, 10, 0, 1}},
      {"backup active", true, {0, 0, 1500, 32000, 2}, {0, 0, 2, 1}},
  };
  {
    std::lock_guard<std::mutex> lock(agent_host_.cluster_mutex);
    // Set once for both rows, since the enabled flag comes from the settings and reads 1 with or
    // without a manager.
    cluster_->SetClusterEnabled(1);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> lock(agent_host_.cluster_mutex);
      agent_host_.cluster_running = c.running;
      agent_host_.cluster_state = c.state;
    }
    // No row expects a 7, so an output the call leaves unwritten fails the checks.
    u32 enabled = 7, cluster = 7, server = 7, errors = 7;
    u64 online = 7, offline = 7;
    ASSERT_TRUE(client_->GetClusterStatus(&enabled, &cluster, &server, &online, &offline, &errors));
    EXPECT_EQ(cluster, c.expect[0]);
    EXPECT_EQ(server, c.expect[1]);
    EXPECT_EQ(errors, c.expect[2]);
    EXPECT_EQ(enabled, c.expect[3]);
    EXPECT_EQ(online, c.running ? c.state.online_time : 0u);
    EXPECT_EQ(offline, c.running ? c.state.offline_time : 0u);
  }
}

TEST_F(AgentClusterTest, ChangesNeedTheServerConfigurationRight) {
  auto reader = ConnectWith(1);
  ASSERT_NE(reader, nullptr);
  // The same kind of record is accepted in the first test, so a refusal here comes from the
  // missing right and not from the content.
  DRX_RecordHolder record = SettingsRecord("primary.example");
  DRX_ConfigObj options("ClusterOptions");
  options.AddField("SyncConfigHost", "partner.example");
  EXPECT_FALSE(reader->SetClusterConfig(record.get()));
  EXPECT_FALSE(reader->SetClusterOptions(&options));
  EXPECT_FALSE(reader->EnableCluster());
  EXPECT_FALSE(reader->DisableCluster());
  DRX_ConfigObj* raw = nullptr;
  // Reading stays open to this client. The returned record belongs to the caller, which deletes it
  // below.
  EXPECT_TRUE(reader->GetClusterConfig(&raw));
  delete raw;
  EXPECT_TRUE(Requests().empty());
  // No change was accepted, so the host loads as empty. The temporary object lives until the
  // comparison is done.
  EXPECT_STREQ(Saved()->GetMonitorHostName(), "");
  std::shared_lock<std::shared_mutex> lock(user_->GetConfigLock());
  EXPECT_STREQ(user_->GetClusterOptions()->GetSyncConfigHost(), "");
}

}  // namespace
